// The library mixer: the bus and effect calls' codes and texts before and after
// the mixer exists, bus handles across a relaunch, parameters and slots, effect
// lifetimes, the render pass through bypassed and unrouted buses, the grow-only
// blocks, the overlap-safe adds, and the lock order under two threads.
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The call is stored rather than its result, so that CheckAll can reset the error text right
// before it runs. Cases run in list order and may build on earlier ones.
struct Expect
{
    const char* what;
    std::function<AudioResult()> call;
    AudioResult code;
    const char* text; // null: not checked
};

void CheckAll(const std::vector<Expect>& cases)
{
    for (const Expect& e : cases)
    {
        // Without the reset, a text left by the case before could satisfy a call that set none.
        VXAL_SetError(AudioResult_Ok, "%s", "");
        EXPECT_EQ(e.call(), e.code) << e.what;
        if (e.text)
        {
            EXPECT_STREQ(VXAL_GetLastError(), e.text) << e.what;
        }
    }
}

TEST(AudioBuses, CallsBeforeTheMixerExistsFailOrDoNothingAsEachSays)
{
    // This test needs the mixer to be absent, so it stops at once if another test left one behind.
    ASSERT_EQ(g_AudioMixer, nullptr);
    int32_t h = 0;
    double d = 0;
    const char* noMixer = "Audio mixer has not been initialised\n";
    // The cases also pin the order of the checks: a null pointer and the main bus's handle are
    // refused before the mixer is looked for, and an emitter index likewise. Destroying or freeing
    // an unknown handle counts as done, since there is nothing to release.
    CheckAll({
        {"create", [&] { return VXAL_BusCreate(&h); }, AudioResult_NotInitialised, noMixer},
        {"create null", [&] { return VXAL_BusCreate(nullptr); }, AudioResult_NullParameter,
         "A given parameter was nullptr\n"},
        {"destroy main", [] { return VXAL_BusDestroy(0); }, AudioResult_InvalidOperation,
         "Cannot free main audio bus\n"},
        {"destroy other", [] { return VXAL_BusDestroy(3); }, AudioResult_Ok, nullptr},
        {"free effect", [] { return VXAL_EffectFree(7); }, AudioResult_Ok, nullptr},
        {"get parameter", [&] { return VXAL_BusGetParameter(0, 0, &d); }, AudioResult_NotInitialised,
         noMixer},
        {"set parameter", [] { return VXAL_BusSetParameter(0, 1, 0.5); }, AudioResult_NotInitialised,
         noMixer},
        {"effect create", [&] { return VXAL_EffectCreate(2, nullptr, &h); }, AudioResult_NotInitialised,
         noMixer},
        {"emitter bus", [&] { return VXAL_EmitterGetBus(0, &h); }, AudioResult_InvalidIndex,
         "Index did not map to an existing audio emitter\n"},
    });
}

class Buses : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        AudioMixer_Create();
        device = vxalcOpenTestDevice(48000, AL_FORMAT_MONO_FLOAT32);
        context = vxalcCreateContext(device);
        vxalcMakeContextCurrent(context);
    }
    void TearDown() override
    {
        // The mixer goes first, while the context and its sources still exist; context and device
        // follow in the reverse order of their opening.
        AudioMixer_Destroy();
        vxalcDestroyContext(context);
        vxalcCloseDevice(device);
    }
    uint32_t PlayConstant(float value, MixerBus* bus = nullptr)
    {
        uint32_t b = 0, s = 0;
        vxalGenBuffers(1, &b);
        // The samples come from malloc and are not freed here, because vxalBufferOwnData below
        // hands the block over to the buffer.
        float* data = (float*)malloc(48000 * sizeof(float));
        for (int i = 0; i < 48000; ++i)
            data[i] = value;
        vxalBufferData(b, AL_FORMAT_MONO_FLOAT32, data, 48000 * 4, 48000);
        vxalBufferOwnData(b);
        vxalGenSources(1, &s);
        vxalSourcei(s, AL_BUFFER, (int32_t)b);
        // Without spatial processing the constant reaches the output unscaled, which is what lets
        // the tests compare with exact sums such as 0.5 + 0.25.
        vxalSourcei(s, AL_NON_SPATIAL, 1);
        // Without a bus the source plays into the main bus.
        if (bus) vxalSourcePointer(s, AL_OUTPUT_BUS, bus);
        vxalSourcePlay(s);
        return s;
    }
    std::vector<float> Pump(uint32_t frames)
    {
        // The device was opened as mono float, so there is one float per frame. The block is
        // copied because the storage is the device's own, and a test may pump again while it still
        // holds earlier output.
        const float* p = (const float*)vxalcTestDevicePump(device, frames);
        return std::vector<float>(p, p + frames);
    }
    ALCdevice_struct* device = nullptr;
    ALCcontext* context = nullptr;
};

using AudioBusCalls = Buses;

TEST_F(AudioBusCalls, CodesAndTextsOfTheBusAndEffectCalls)
{
    int32_t bus = -1, effect = -1, out = 0;
    double d = 0;
    ASSERT_EQ(VXAL_BusCreate(&bus), AudioResult_Ok);
    ASSERT_EQ(VXAL_EffectCreate(AudioEffect_Gain, nullptr, &effect), AudioResult_Ok);
    const char* noBus = "Handle did not map to an existing audio bus\n";
    const char* noEffect = "Handle did not map to an existing audio effect\n";
    // Slots run from 0 to 7, but the calls differ outside that range: getting or setting slot 9
    // reports success, clearing it is an invalid value, and clearing slot -1 is treated like an
    // empty slot.
    CheckAll({
        {"unknown bus", [&] { return VXAL_BusGetParameter(99, 0, &d); }, AudioResult_InvalidIndex, noBus},
        {"get parameter 2", [&] { return VXAL_BusGetParameter(bus, 2, &d); }, AudioResult_InvalidOperation,
         "Attempted to get unknown bus parameter\n"},
        {"set parameter 2", [&] { return VXAL_BusSetParameter(bus, 2, 1); }, AudioResult_InvalidOperation,
         "Attempted to set unknown bus parameter\n"},
        {"empty slot", [&] { return VXAL_BusGetEffect(bus, 3, &out); }, AudioResult_Ok, nullptr},
        {"slot 8", [&] { return VXAL_BusGetEffect(bus, 8, &out); }, AudioResult_Ok, nullptr},
        {"slot -1", [&] { return VXAL_BusGetEffect(bus, -1, &out); }, AudioResult_Ok, nullptr},
        {"set slot 9", [&] { return VXAL_BusSetEffect(bus, 9, effect); }, AudioResult_Ok, nullptr},
        {"set unknown effect", [&] { return VXAL_BusSetEffect(bus, 0, 12345); }, AudioResult_InvalidIndex,
         noEffect},
        {"clear slot 9", [&] { return VXAL_BusClearEffect(bus, 9); }, AudioResult_InvalidValue,
         "Attempted to clear a non-existent effect slot\n"},
        {"clear slot -1", [&] { return VXAL_BusClearEffect(bus, -1); }, AudioResult_InvalidOperation,
         "Attempted to clear an empty bus slot\n"},
        {"clear empty slot", [&] { return VXAL_BusClearEffect(bus, 2); }, AudioResult_InvalidOperation,
         "Attempted to clear an empty bus slot\n"},
        {"kind 12", [&] { return VXAL_EffectCreate(12, nullptr, &out); }, AudioResult_InvalidValue, nullptr},
        {"parameter of unknown effect", [&] { return VXAL_EffectSetParameter(4321, 1, 1); },
         AudioResult_InvalidIndex, noEffect},
        {"sub-effect of a gain", [&] { return VXAL_EffectSetSubEffect(effect, 0, effect); },
         AudioResult_InvalidValue, nullptr},
        {"clear main emitters", [&] { return VXAL_BusClearEmitters(0); }, AudioResult_InvalidOperation,
         "Cannot clear emitters on the main audio bus\n"},
        {"route an emitter", [&] { return VXAL_EmitterSetBus(-1, bus); }, AudioResult_InvalidIndex,
         "Index did not map to an existing audio emitter\n"},
        {"emitter count", [&] { return VXAL_BusGetEmitterCount(0, &out); }, AudioResult_Ok, nullptr},
        {"lin to db null", [&] { return VXAL_LinToDb(nullptr, 1); }, AudioResult_NullParameter, nullptr},
    });
    for (int32_t slot : {3, 8, -1, 9})
    {
        // Starting from 0 shows that the call really writes -1. Slot 9 is in the list because
        // setting it above returned Ok and still must have stored nothing.
        out = 0;
        VXAL_BusGetEffect(bus, slot, &out);
        EXPECT_EQ(out, -1) << slot;
    }
    // An equaliser links its bands without keeping them alive.
    int32_t eq = -1, band = -1;
    VXAL_EffectCreate(AudioEffect_EQ, nullptr, &eq);
    VXAL_EffectCreate(AudioEffect_PeakEQ, nullptr, &band);
    EXPECT_EQ(VXAL_EffectSetSubEffect(eq, 2, band), AudioResult_Ok);
    EXPECT_EQ(VXAL_EffectSetSubEffect(eq, 8, band), AudioResult_InvalidValue);
    EXPECT_EQ(AudioEffect_GetSubEffect(g_AudioMixer->FindEffect(eq).get(), 2)->GetId(), band);
    // The registry held the only owning reference to the band, so freeing it destroys the band and
    // the link reads as null. A bus slot behaves differently and keeps its effect alive.
    VXAL_EffectFree(band);
    EXPECT_EQ(AudioEffect_GetSubEffect(g_AudioMixer->FindEffect(eq).get(), 2), nullptr);
    int32_t rate = 0;
    EXPECT_EQ(VXAL_OutputGetSampleRate(&rate), AudioResult_Ok);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(VXAL_LinToDb(&d, 0.5), AudioResult_Ok);
    // Twenty times the base-10 logarithm of 0.5 is about -6.0206; the call after it takes the way
    // back.
    EXPECT_NEAR(d, -6.0205999, 1e-6);
    EXPECT_EQ(VXAL_DbToLin(&d, -6.0205999132796239), AudioResult_Ok);
    EXPECT_NEAR(d, 0.5, 1e-12);
}

TEST_F(AudioBusCalls, HandlesCountFromOneAndStartAgainWithTheMixerOfTheNextRun)
{
    int32_t a = -1, b = -1, c = -1;
    VXAL_BusCreate(&a);
    VXAL_BusCreate(&b);
    // Handle 0 belongs to the main bus, so the first created bus gets 1.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(VXAL_BusDestroy(a), AudioResult_Ok);
    EXPECT_EQ(VXAL_BusDestroy(a), AudioResult_InvalidIndex);
    VXAL_BusCreate(&c);
    EXPECT_EQ(c, 3) << "handles are never reused";
    // The counter lives in the mixer, so a new one starts at 1 again although the device stayed
    // open. TearDown destroys this second mixer.
    AudioMixer_Destroy();
    AudioMixer_Create();
    EXPECT_EQ(g_AudioMixer->GetMainBus()->handle, 0);
    VXAL_BusCreate(&a);
    EXPECT_EQ(a, 1);
}

TEST_F(AudioBusCalls, TheGainIsStoredInSinglePrecisionAndBypassReadsBackAsZeroOrOne)
{
    int32_t bus = -1;
    VXAL_BusCreate(&bus);
    double d = -1;
    EXPECT_EQ(VXAL_BusSetParameter(bus, 1, 0.1), AudioResult_Ok);
    VXAL_BusGetParameter(bus, 1, &d);
    // The float nearest to 0.1, widened back to double; comparing with 0.1 itself would fail.
    EXPECT_EQ(d, 0.10000000149011612);
    VXAL_BusSetParameter(bus, 0, 0.3);
    VXAL_BusGetParameter(bus, 0, &d);
    // Any value other than 0 switches bypass on, so 0.3 comes back as 1 and not as 0.3.
    EXPECT_EQ(d, 1.0);
    VXAL_BusSetParameter(bus, 1, -4);
    VXAL_BusGetParameter(bus, 1, &d);
    EXPECT_EQ(d, 0.0) << "the gain stage clamps at 0";
}

TEST_F(AudioBusCalls, EffectIdsSkipOneForEveryBusAndAFreedEffectLivesOnInItsSlot)
{
    int32_t first = -1, second = -1, bus = -1;
    VXAL_EffectCreate(AudioEffect_Gain, nullptr, &first);
    VXAL_BusCreate(&bus);
    VXAL_EffectCreate(AudioEffect_Gain, nullptr, &second);
    // If the first effect has id n, the bus's gain stage takes n + 1 and the second effect n + 2.
    // Checking the difference keeps the test independent of where ids start.
    EXPECT_EQ(second - first, 2) << "the bus's gain stage drew an id";

    // Main bus, slot 0: a gain of 0.5; freed from the registry, it still works.
    const double record[2] = {0, 0.5};
    int32_t half = -1;
    VXAL_EffectCreate(AudioEffect_Gain, record, &half);
    ASSERT_EQ(VXAL_BusSetEffect(0, 0, half), AudioResult_Ok);
    // The weak pointer watches the effect without owning it. The registry and the slot are then
    // its two owners, and the effect has to outlast the loss of the first.
    std::weak_ptr<AudioEffect> watch = g_AudioMixer->FindEffect(half);
    VXAL_EffectFree(half);
    EXPECT_EQ(VXAL_EffectSetParameter(half, 1, 1), AudioResult_InvalidIndex);
    int32_t inSlot = -1;
    VXAL_BusGetEffect(0, 0, &inSlot);
    EXPECT_EQ(inSlot, half);
    PlayConstant(1.0f);
    std::vector<float> out = Pump(64);
    EXPECT_NEAR(out[63], 0.5, 1e-6);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(VXAL_BusClearEffect(0, 0), AudioResult_Ok);
    EXPECT_TRUE(watch.expired()) << "clearing the slot destroyed it";
    out = Pump(64);
    // With the slot empty nothing scales the constant any more, so the comparison can be exact.
    EXPECT_EQ(out[0], 1.0f);
}

TEST_F(AudioBusCalls, ABypassedBusPassesAtUnityAndABusWithoutEmittersIsSummedUnprocessed)
{
    PlayConstant(0.5f);
    VXAL_BusSetParameter(0, 1, 0.25);
    std::vector<float> out = Pump(32);
    EXPECT_NEAR(out[31], 0.125, 1e-7) << "the main bus's gain stage";
    VXAL_BusSetParameter(0, 0, 1);
    out = Pump(32);
    for (float v : out)
        ASSERT_EQ(v, 0.5f) << "bypassed: untouched";
    // The main bus is put back to unity and out of bypass, so that whatever changes next comes
    // from the second bus.
    VXAL_BusSetParameter(0, 0, 0);
    VXAL_BusSetParameter(0, 1, 1);

    int32_t bus = -1;
    VXAL_BusCreate(&bus);
    // Gain 0 makes the difference visible: if the bus were processed, only the main bus's 0.5
    // would be heard instead of 0.5 + 0.25 = 0.75.
    VXAL_BusSetParameter(bus, 1, 0);
    PlayConstant(0.25f, g_AudioMixer->FindBus(bus));
    out = Pump(32);
    EXPECT_NEAR(out[31], 0.75, 1e-6) << "the unrouted bus is neither processed nor gained";
    // Its source goes to the main bus with it.
    EXPECT_EQ(VXAL_BusDestroy(bus), AudioResult_Ok);
    // A source lost together with its bus would bring the sum down to 0.5.
    out = Pump(32);
    EXPECT_NEAR(out[31], 0.75, 1e-6);
}

TEST_F(AudioBusCalls, BlockBuffersGrowAndNeverShrinkAndAddsSurviveOverlap)
{
    g_AudioMixer->PrepareBlock(2, 2, 1600);
    const size_t grown = g_AudioMixer->GetMainBus()->buffer.Capacity();
    const float* storage = g_AudioMixer->GetMainBus()->buffer.Data();
    // A smaller request changes the frame count but must leave capacity and address alone; a
    // changed address would mean the block was allocated anew.
    g_AudioMixer->PrepareBlock(1, 2, 100);
    EXPECT_EQ(g_AudioMixer->GetMainBus()->buffer.Capacity(), grown);
    EXPECT_EQ(g_AudioMixer->GetMainBus()->buffer.Data(), storage);
    EXPECT_EQ(g_AudioMixer->GetMainBus()->buffer.Frames(), 100);

    for (size_t shift : {0u, 1u, 3u, 9u})
    {
        std::vector<float> a(40), b;
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = (float)i;
        b = a;
        // Source and destination overlap by design. The result must equal a plain forward loop in
        // which each sum feeds later ones: with shift 1 the values 0, 1, 2, 3 become 0, 1, 3, 6.
        // Adding several samples at once from the old values would give 5 at the end. The largest
        // shift reaches index 38 of 40.
        AudioMixer_AddBlock(a.data() + shift, a.data(), 30);
        for (size_t i = 0; i < 30; ++i)
            b[i + shift] += b[i];
        EXPECT_EQ(a, b) << "shift " << shift;
    }
    // Nineteen is no multiple of four or eight, so an add that works in such groups also has to
    // handle the three samples left over.
    std::vector<float> x(19, 1.0f), y(19, 2.0f);
    AudioMixer_AddBlock(x.data(), y.data(), 19);
    EXPECT_EQ(x, std::vector<float>(19, 3.0f));
}

// Atomic, so that the count stays right whichever thread allocates.
std::atomic<int> g_hookAllocations{0};

TEST_F(AudioBusCalls, ABlockAllocatesNothingOnceItsBuffersHaveGrown)
{
    static const AudioAllocatorHooks counting{[](size_t n)
                                              {
                                                  ++g_hookAllocations;
                                                  // A request for zero bytes still asks for one, so
                                                  // that a null result can only mean failure.
                                                  return calloc(1, n ? n : 1);
                                              },
                                              [](size_t alignment, size_t n)
                                              {
                                                  ++g_hookAllocations;
                                                  // aligned_alloc wants a size that is a multiple of
                                                  // the alignment, so 100 bytes at alignment 64 become
                                                  // 128. The memset then gives zeroed memory, as
                                                  // calloc does above.
                                                  void* p = aligned_alloc(
                                                      alignment, (n + alignment - 1) / alignment * alignment);
                                                  if (p) memset(p, 0, n);
                                                  return p;
                                              },
                                              [](void* p) { free(p); }};
    ASSERT_EQ(VXAL_SetAllocator(&counting), AudioResult_Ok);
    int32_t bus = -1, crusher = -1;
    VXAL_BusCreate(&bus);
    VXAL_EffectCreate(AudioEffect_Bitcrusher, nullptr, &crusher);
    // An effect in the main bus's slot brings whatever storage the effect itself needs into the
    // count.
    VXAL_BusSetEffect(0, 0, crusher);
    PlayConstant(0.5f);
    PlayConstant(0.25f, g_AudioMixer->FindBus(bus));
    // The first block is expected to allocate; its size of 1600 frames is the mark that the later
    // ones stay within.
    Pump(1600);
    const int grown = g_hookAllocations.load();
    EXPECT_GT(grown, 0);
    // Going down to 1 frame and back up to 1600 would allocate again if the short block had given
    // storage back.
    for (uint32_t frames : {1600u, 800u, 1u, 1600u})
        Pump(frames);
    EXPECT_EQ(g_hookAllocations.load(), grown) << "smaller and equal blocks reuse the storage";
    // This is the counter-check: the hooks do see growth, so the equal counts above mean
    // something.
    Pump(3200);
    EXPECT_GT(g_hookAllocations.load(), grown) << "a larger block grows it";
    VXAL_SetAllocator(nullptr);
}

TEST_F(AudioBusCalls, TheRenderThreadAndBusChangesTakeTheLocksInOneOrder)
{
    PlayConstant(0.5f);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // The render thread pumps blocks throughout, while this thread takes the locks in the ways the
    // API does. A wrong order would show as a hang rather than as a failed check.
    std::thread render(
        [&]
        {
            while (!stop.load())
            {
                vxalcTestDevicePump(device, 64);
                ++blocks;
            }
        });
    // Main thread: the context lock alone, then calls that take mixer then
    // context (destroying a bus re-points its sources).
    for (int i = 0; i < 200; ++i)
    {
        // Holding the context lock alone is allowed as long as nothing under it asks for the
        // mixer's lock. Source 1 is the one PlayConstant made.
        vxalLockContext();
        int32_t queued = 0;
        vxalGetSourcei(1, AL_BUFFERS_QUEUED, &queued);
        vxalUnlockContext();
        int32_t bus = -1;
        VXAL_BusCreate(&bus);
        {
            // Mixer first, then the context lock inside vxalSourcef. If the render thread held the
            // context while waiting for the mixer, both threads would stop here.
            std::lock_guard<VXALMutex> hold(g_AudioMixer->Mutex());
            vxalSourcef(1, AL_GAIN, (float)(i % 2));
        }
        VXAL_BusDestroy(bus);
    }
    // The loop above could finish before the thread has got going, so the test waits until at
    // least ten blocks have been rendered.
    while (blocks.load() < 10)
        std::this_thread::yield();
    stop = true;
    // The thread has to be gone before TearDown closes the device it pumps.
    render.join();
    SUCCEED();
}
} // namespace
