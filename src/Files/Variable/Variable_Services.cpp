// The neighbours' services the built-in variables read, as hooks (see the header).
#include "Files/Variable/Variable_Services.h"

#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Current.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

int32_t g_VariableEventDataMap = -1;
int32_t g_VariableIapDataMap = -1;
int32_t g_VariableDisplayAA = 0;
int32_t g_VariableEventAction = 0;
int64_t g_VariableFontTexturePageSize = 2048;
const char* g_pVariableProgramPath = nullptr;
CScriptObject* (*g_pfnVariableAudioBusMain)() = nullptr;

bool Variable_SpriteInfo(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin)
{
    *width = *height = *xorigin = *yorigin = 0;
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    *width = (float)s->m_width;
    *height = (float)s->m_height;
    *xorigin = (float)s->m_xOrigin;
    *yorigin = (float)s->m_yOrigin;
    return true;
}

bool Variable_HasRoom()
{
    return g_CurrentRoom != nullptr;
}

void Variable_Services_Reset()
{
    g_VariableEventDataMap = g_VariableIapDataMap = -1;
    g_VariableDisplayAA = 0;
    g_VariableEventAction = 0;
    g_VariableFontTexturePageSize = 2048;
    g_pVariableProgramPath = nullptr;
    g_pfnVariableAudioBusMain = nullptr;
}
