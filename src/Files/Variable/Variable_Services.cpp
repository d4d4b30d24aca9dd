// The neighbours' services the built-in variables read, as hooks (see the header).
#include "Files/Variable/Variable_Services.h"

#include "Files/Instance/Instance.h"
#include "Files/Run/Run_State.h"

VariableSpriteHooks g_VariableSpriteHooks;
void (*g_pfnVariableComputeBoundingBox)(CInstance* inst) = nullptr;
VariableLayerHooks g_VariableLayerHooks;
VariablePhysicsHooks g_VariablePhysicsHooks;
VariableRoomHooks g_VariableRoomHooks;
CVariableInputState g_VariableInput;
int32_t g_VariableEventDataMap = -1;
int32_t g_VariableIapDataMap = -1;
int32_t g_VariableDisplayAA = 0;
int32_t g_VariableFps = 0;
float g_VariableFpsReal = 0;
int64_t g_VariableDeltaTime = 0;
int32_t g_VariableEventAction = 0;
int64_t g_VariableFontTexturePageSize = 2048;
const char* g_pVariableProgramPath = nullptr;
CScriptObject* (*g_pfnVariableAudioBusMain)() = nullptr;

bool Variable_SpriteInfo(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin)
{
    *width = *height = *xorigin = *yorigin = 0;
    if (sprite < 0 || !g_VariableSpriteHooks.info) return false;
    return g_VariableSpriteHooks.info(sprite, width, height, xorigin, yorigin);
}

void Variable_ComputeBoundingBox(CInstance* inst)
{
    if (g_pfnVariableComputeBoundingBox) g_pfnVariableComputeBoundingBox(inst);
    else inst->ComputeBoundingBox(true);
    inst->m_Instflags &= ~INSTANCE_BBOX_DIRTY;
}

bool Variable_LayerFind(int32_t id, int32_t* kind, bool* dynamic)
{
    *kind = 0;
    *dynamic = false;
    return g_VariableLayerHooks.find && g_VariableLayerHooks.find(id, kind, dynamic);
}

void Variable_LayerRemoveInstance(CInstance* inst)
{
    if (g_VariableLayerHooks.removeInstance) g_VariableLayerHooks.removeInstance(inst);
    inst->m_Instflags &= ~INSTANCE_ON_LAYER;
}

void Variable_LayerAddInstance(int32_t id, CInstance* inst)
{
    if (g_VariableLayerHooks.addInstance) g_VariableLayerHooks.addInstance(id, inst);
    inst->m_Instflags |= INSTANCE_ON_LAYER;
}

bool Variable_HasRoom()
{
    return g_CurrentRoom != nullptr;
}

void Variable_Services_Reset()
{
    g_VariableSpriteHooks = {};
    g_pfnVariableComputeBoundingBox = nullptr;
    g_VariableLayerHooks = {};
    g_VariablePhysicsHooks = {};
    g_VariableRoomHooks = {};
    g_VariableInput = {};
    g_VariableEventDataMap = g_VariableIapDataMap = -1;
    g_VariableDisplayAA = 0;
    g_VariableFps = 0;
    g_VariableFpsReal = 0;
    g_VariableEventAction = 0;
    g_VariableFontTexturePageSize = 2048;
    g_pVariableProgramPath = nullptr;
    g_pfnVariableAudioBusMain = nullptr;
}
