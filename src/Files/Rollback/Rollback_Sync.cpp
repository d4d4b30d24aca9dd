// The saved-state ring (see the header).
#include "Files/Rollback/Rollback_Sync.h"

#include "Files/Rollback/Rollback_Log.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// The sums over one group of n words (n <= 360), in closed form: each word w_i
// adds w_i to sum1 and, through the running sum1, (n - i) w_i to sum2 besides
// n times the sum1 the group starts with. The two sums have no chain from word
// to word, so eight words go at a time (multiply-add of 16-bit pairs).
// Everything wraps as the 32-bit sums of the word-by-word form do.
void Group(const uint8_t* p, int32_t n, uint32_t* plain, uint32_t* weighted)
{
    uint32_t s = 0, t = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128(), weights = _mm_setzero_si128();
    __m128i w = _mm_setr_epi16((int16_t)n, (int16_t)(n - 1), (int16_t)(n - 2), (int16_t)(n - 3), (int16_t)(n - 4),
                               (int16_t)(n - 5), (int16_t)(n - 6), (int16_t)(n - 7));
    const __m128i ones = _mm_set1_epi16(1), eight = _mm_set1_epi16(8);
    for (; i + 8 <= n; i += 8)
    {
        const __m128i words = _mm_loadu_si128((const __m128i*)(p + 2 * i));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(words, ones));
        weights = _mm_add_epi32(weights, _mm_madd_epi16(words, w));
        w = _mm_sub_epi16(w, eight);
    }
    uint32_t lanes[4];
    _mm_storeu_si128((__m128i*)lanes, sums);
    s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    _mm_storeu_si128((__m128i*)lanes, weights);
    t = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; i < n; ++i)
    {
        const int16_t word = (int16_t)(uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
        s += (uint32_t)(int32_t)word;
        t += (uint32_t)(n - i) * (uint32_t)(int32_t)word;
    }
    *plain = s;
    *weighted = t;
}
} // namespace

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
        uint32_t plain, weighted;
        Group(p, group, &plain, &weighted);
        p += 2 * group;
        sum2 = (int32_t)((uint32_t)sum2 + (uint32_t)group * (uint32_t)sum1 + weighted);
        sum1 = (int32_t)((uint32_t)sum1 + plain);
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
