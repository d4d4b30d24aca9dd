// The vertex batch (see the header).
#include "Files/Graphics/GR_Batch.h"

#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/RenderStateManager.h"

namespace
{
uint64_t s_flushes = 0;
}

void GR_Batch_Flush()
{
    ++s_flushes;
    if (!g_GR_DeviceReady) return;
    g_States.ApplyDirtyStates();
}

void GR_Batch_Reset() {}

uint64_t GR_Batch_FlushCount()
{
    return s_flushes;
}
