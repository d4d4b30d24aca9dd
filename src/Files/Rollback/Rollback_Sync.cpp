// The saved-state ring (see the header).
#include "Files/Rollback/Rollback_Sync.h"

#include "Files/Rollback/Rollback_Log.h"

uint32_t RollbackSync_Checksum(const uint8_t* bytes, int32_t size)
{
    if (!bytes || size < 0) size = 0;
    int32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    int32_t words = size / 2;
    const uint8_t* p = bytes;
    // Unsigned arithmetic for the additions (wrapping as the 32-bit sums do),
    // arithmetic shifts for the folds.
    while (words)
    {
        const int32_t group = words < 360 ? words : 360;
        words -= group;
        for (int32_t i = 0; i < group; ++i, p += 2)
        {
            const int16_t w = (int16_t)(uint16_t)(p[0] | (p[1] << 8));
            sum1 = (int32_t)((uint32_t)sum1 + (uint32_t)(int32_t)w);
            sum2 = (int32_t)((uint32_t)sum2 + (uint32_t)sum1);
        }
        sum1 = (sum1 >> 16) + (sum1 & 0xFFFF);
        sum2 = (sum2 >> 16) + (sum2 & 0xFFFF);
    }
    if (size & 1)
    {
        sum1 = (int32_t)((uint32_t)sum1 + bytes[size - 1]);
        sum2 = (int32_t)((uint32_t)sum2 + (uint32_t)sum1);
    }
    const uint32_t low = (uint32_t)((sum1 >> 16) + (sum1 & 0xFFFF));
    const uint32_t high = (uint32_t)((sum2 >> 16) + (sum2 & 0xFFFF)) & 0xFFFF;
    return (high << 16) | low;
}

RollbackSync::RollbackSync() = default;

RollbackSync::~RollbackSync()
{
    for (RollbackSavedFrame& f : frames)
    {
        if (callbacks && f.state) callbacks->FreeStateBuffer(f.state);
        if (callbacks && f.ids) callbacks->FreeStateBuffer(f.ids);
        f.state = f.ids = nullptr;
    }
    RollbackInputQueue_Release(&queues);
}

bool RollbackSync::Configure(const RollbackSyncConfig& c)
{
    config = c;
    callbacks = c.callbacks;
    frameCount = 0;
    flag = false;
    counterA = counterB = 0;
    maxPredictionFrames = c.predictionWindow;
    return BuildQueues();
}

bool RollbackSync::BuildQueues()
{
    return RollbackInputQueue_Configure(&queues, config.players, config.inputSize);
}

void RollbackSync::StoreFrame()
{
    RollbackSavedFrame& e = frames[frameCount % ROLLBACK_SYNC_FRAMES];
    if (e.state)
    {
        if (callbacks) callbacks->FreeStateBuffer(e.state);
        e.state = nullptr;
    }
    if (e.ids)
    {
        if (callbacks) callbacks->FreeStateBuffer(e.ids);
        e.ids = nullptr;
    }
    e.stateSize = e.idsSize = 0;
    e.frame = frameCount;
    e.reserved = reservedFrameValue;
    if (callbacks) callbacks->SaveGameState(&e.state, &e.stateSize, &e.ids, &e.idsSize);
    if (!e.state || e.stateSize < 0) e.stateSize = 0;
    e.checksum = RollbackSync_Checksum(e.state, e.stateSize);
    RollbackLog_Printf("=== Saved frame info %d (size: %d  checksum: %08x).\n", e.frame, e.stateSize,
                       e.checksum);
    lastSavedFrame = frameCount;
}

void RollbackSync::StepFrame()
{
    ++frameCount;
    StoreFrame();
}

void RollbackSync::RestoreFrame(int32_t frame)
{
    // A negative frame names no entry: the same failure as a frame gone.
    const int32_t slot = ((frame % ROLLBACK_SYNC_FRAMES) + ROLLBACK_SYNC_FRAMES) % ROLLBACK_SYNC_FRAMES;
    RollbackSavedFrame& e = frames[slot];
    if (e.frame != frame) RollbackAssert_Fail("state->frame == frame", "multiplayer/lib/sync", 273);
    RollbackLog_Printf("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, e.stateSize,
                       e.checksum);
    if (!e.state || !e.stateSize)
        RollbackAssert_Fail("state->state && state->state_size", "multiplayer/lib/sync", 277);
    if (callbacks) callbacks->LoadGameState(e.state, e.stateSize, e.ids, e.idsSize);
    frameCount = lastSavedFrame = e.frame;
}

RollbackSavedFrame* RollbackSync::NewestFrame()
{
    if (lastSavedFrame < 0) return &frames[0];
    return &frames[lastSavedFrame % ROLLBACK_SYNC_FRAMES];
}
