// The neighbours' services the built-in variables read (see the header).
#include "Files/Variable/Variable_Services.h"

// Constant initialisation gives these tables their empty entries before dynamic initialisers run,
// so entries installed before main are not overwritten.
constinit VariableWorld g_VariableWorld;
constinit VariablePhysics g_VariablePhysics;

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
    // The zeros above stand when the entry is unset or leaves the outputs alone for an invalid
    // sprite.
    return g_VariableWorld.spriteInfo && g_VariableWorld.spriteInfo(sprite, width, height, xorigin, yorigin);
}

bool Variable_HasRoom()
{
    return g_VariableWorld.hasRoom && g_VariableWorld.hasRoom();
}

// Repeats the initial values above, so both must change together; the entries in g_VariableWorld
// and g_VariablePhysics stay installed.
void Variable_Services_Reset()
{
    g_VariableEventDataMap = g_VariableIapDataMap = -1;
    g_VariableDisplayAA = 0;
    g_VariableEventAction = 0;
    g_VariableFontTexturePageSize = 2048;
    g_pVariableProgramPath = nullptr;
    g_pfnVariableAudioBusMain = nullptr;
}
