// The audio library through its own interface: the hook installers, start-up on
// the null device and shutdown (twice in one process), the engine settings, the
// debug queries, the tick's time stamps and the null device's pacing under the
// fake clock, the byte ring and the frame pacer.
#include "Host/Host_Clock.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Utils.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Drives the audio library on a fake clock, so the frames it mixes and the lines it logs can be
// compared exactly. Hooks, clock and engine are process-wide state: the fixture puts them back
// around its tests, and each test that needs the engine calls VXAL_Init itself. Time moves by
// HostClock_Advance in microseconds, and the next VXAL_Tick mixes the blocks that have become due.
// The last two tests use no fixture and no engine; they exercise the ring and the pacer directly,
// and the pacer test restores the clock and hooks by hand.
std::vector<std::string> g_logged;

// Stores the level, a space and the text with its trailing newline, so an expected line reads like
// "4 Setting audio channel count to 4\n". The third argument is dropped.
void Capture(int32_t level, const char* text, const char*)
{
    g_logged.push_back(std::to_string(level) + " " + text);
}
// Static storage keeps this table valid for as long as a test has it installed.
const AudioLoggerHooks kCapture{Capture};

class AudioLibrary : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HostClock_UseFake(0);
        g_logged.clear();
        // Must come before the logger is installed, because Defaults also resets the logger and
        // would undo the capture.
        Defaults();
        VXAL_SetLogger(&kCapture);
    }
    void TearDown() override
    {
        // Quits before the hooks are reset, so shutdown still runs on the hooks the test ran with.
        // It is also reached when a test never called VXAL_Init or has already quit.
        VXAL_Quit();
        Defaults();
        HostClock_UseReal();
    }
    static void Defaults()
    {
        VXAL_SetAllocator(nullptr);
        VXAL_SetFileSystem(nullptr);
        VXAL_SetLogger(nullptr);
        VXAL_SetMutexFunctions(nullptr);
        VXAL_SetThreadFunctions(nullptr);
    }
    // Matches a whole stored line, level prefix and newline included, at any position; order and
    // repeats are not checked.
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : g_logged)
            if (l == line) return true;
        return false;
    }
};

// Returns null so that a wrongly accepted table would show itself: the ring made later in the test
// could not get its storage.
void* NoAlloc(size_t)
{
    return nullptr;
}

TEST_F(AudioLibrary, AnInstallerRefusesATableWithAHoleAndKeepsThePreviousOne)
{
    // Only the second function is missing here, so one hole among filled entries must be enough
    // for a refusal. The four tables below are entirely empty.
    AudioAllocatorHooks alloc{NoAlloc, nullptr, free};
    AudioFileSystemHooks files{};
    AudioLoggerHooks logger{};
    AudioMutexHooks mutex{};
    AudioThreadHooks thread{};
    // The installers take different table types; lambdas without captures convert to one function
    // pointer type taking const void*, which lets a single loop drive all five.
    struct Case
    {
        AudioResult (*install)(const void*);
        const void* table;
        const char* text;
    } cases[] = {
        {[](const void* t) { return VXAL_SetAllocator((const AudioAllocatorHooks*)t); }, &alloc,
         "Required allocator function was not supplied\n"},
        {[](const void* t) { return VXAL_SetFileSystem((const AudioFileSystemHooks*)t); }, &files,
         "Required filesystem function was not supplied\n"},
        {[](const void* t) { return VXAL_SetLogger((const AudioLoggerHooks*)t); }, &logger,
         "Required logging function was not supplied\n"},
        {[](const void* t) { return VXAL_SetMutexFunctions((const AudioMutexHooks*)t); }, &mutex,
         "Required mutex function was not supplied\n"},
        {[](const void* t) { return VXAL_SetThreadFunctions((const AudioThreadHooks*)t); }, &thread,
         "Required thread function was not supplied\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.install(c.table), AudioResult_NullParameter) << c.text;
        EXPECT_STREQ(VXAL_GetLastError(), c.text);
    }
    // The logger that was there still logs, and the allocator still allocates.
    VXAL_EngineSetNumVoices(4);
    // The first 4 is the log level and the last is the count. The line arrives only if the empty
    // logger table did not replace the capturing one.
    EXPECT_TRUE(Logged("4 Setting audio channel count to 4\n"));
    ByteRingBuffer ring(8);
    EXPECT_EQ(ring.write("abc", 3), 3u);
    // A null table installs the stdio defaults.
    for (const Case& c : cases)
        EXPECT_EQ(c.install(nullptr), AudioResult_Ok);
    // The text is that of the last refusal, which came from the final entry of cases; reordering
    // the array changes the string expected here.
    EXPECT_STREQ(VXAL_GetLastError(), "Required thread function was not supplied\n")
        << "a success keeps the text";
}

TEST_F(AudioLibrary, InitFallsBackToTheNullDeviceAndComesUpAgainAfterQuit)
{
    vxalcSetHostOutput(nullptr); // no backend to open: the fallback, with its notices
    for (int start = 0; start < 2; ++start)
    {
        // Emptied on each pass, so the second start must log the fallback notices itself rather
        // than pass on the first start's lines.
        g_logged.clear();
        ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
        EXPECT_TRUE(VXAL_EngineIsAvailable());
        EXPECT_TRUE(
            Logged("3 Warning: Could not initialize audio output device. Falling back to dummy device.\n"));
        EXPECT_TRUE(Logged("3 Note: No audio will be heard.\n"));
        ALCdevice_struct* d = VXAL_OutputDevice();
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(vxalcDeviceIsNull(d));
        EXPECT_EQ(vxalcDeviceFrequency(d), 48000u);
        EXPECT_EQ(vxalcDeviceFormat(d), AL_FORMAT_STEREO16);
        // 1600 frames at 48000 Hz is a thirtieth of a second, about 33.3 ms; the clock steps in
        // the later tests are chosen around this length.
        EXPECT_EQ(vxalcDeviceUpdateSize(d), 1600u);
        int32_t count = 0;
        const uint32_t* sources = VXAL_SourceArray(&count);
        ASSERT_EQ(count, 128);
        EXPECT_EQ(sources[0], 1u) << "fresh names at every start";
        EXPECT_EQ(sources[127], 128u);
        EXPECT_EQ(vxalGetDistanceModel(), AL_INVERSE_DISTANCE);
        // OpenAL's order is the forward vector, then the up vector: forward is +Z here, where
        // OpenAL's own default is -Z, and up is +Y.
        float orientation[6];
        vxalGetListenerfv(AL_ORIENTATION, orientation);
        EXPECT_EQ(std::vector<float>(orientation, orientation + 6), (std::vector<float>{0, 0, 1, 0, 1, 0}));
        EXPECT_EQ(VXAL_Quit(), AudioResult_Ok);
        EXPECT_FALSE(VXAL_EngineIsAvailable());
        EXPECT_EQ(vxalcGetCurrentContext(), nullptr);
    }
}

TEST_F(AudioLibrary, FalloffModelsMapToDistanceModelsAndNineIsRefused)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    // Indexed by falloff model: 0 stays 0, and m from 1 to 8 becomes 0xD000 + m.
    const int32_t models[9] = {0, 0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006, 0xD007, 0xD008};
    for (int32_t m = 0; m <= 8; ++m)
    {
        EXPECT_EQ(VXAL_EngineSetFalloffModel(m), AudioResult_Ok);
        EXPECT_EQ(vxalGetDistanceModel(), models[m]);
        EXPECT_EQ(VXAL_CurrentFalloffModel(), models[m]);
    }
    // Picks a model other than the one VXAL_Init leaves, so a refusal that fell back to the
    // default would be caught.
    VXAL_EngineSetFalloffModel(3);
    for (int32_t bad : {9, -1})
    {
        EXPECT_EQ(VXAL_EngineSetFalloffModel(bad), AudioResult_InvalidValue);
        EXPECT_STREQ(VXAL_GetLastError(), "Value does not map to an audio falloff model\n");
        EXPECT_EQ(VXAL_CurrentFalloffModel(), 0xD003) << "the previous model stays";
    }
}

TEST_F(AudioLibrary, SettingTheVoiceCountRegeneratesSources)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    // Drops the lines logged by VXAL_Init, so the emptiness check below sees only the call under
    // test.
    g_logged.clear();
    EXPECT_EQ(VXAL_EngineSetNumVoices(128), AudioResult_Ok);
    EXPECT_TRUE(g_logged.empty()) << "the current count changes nothing";
    int32_t count = 0;
    EXPECT_EQ(VXAL_EngineSetNumVoices(16), AudioResult_Ok);
    VXAL_SourceArray(&count);
    EXPECT_EQ(count, 16);
    EXPECT_TRUE(Logged("4 Setting audio channel count to 16\n"));
    int32_t listed = -1;
    ASSERT_EQ(VXAL_EngineGetDebugSourceCount(&listed), AudioResult_Ok);
    // Had the 128 old sources stayed in the list beside the 16 new ones, this would be 144.
    EXPECT_EQ(listed, 16) << "the old sources left the context's list";
    EXPECT_EQ(VXAL_EngineSetNumVoices(-5), AudioResult_Ok);
    VXAL_SourceArray(&count);
    EXPECT_EQ(count, 0) << "a negative count is 0";
    // A count past what the mixer takes is its bound, and the log says so.
    g_logged.clear();
    EXPECT_EQ(VXAL_EngineSetNumVoices(INT32_MAX), AudioResult_Ok);
    VXAL_SourceArray(&count);
    EXPECT_EQ(count, 256);
    // The log carries the bounded count, not the INT32_MAX that was asked for.
    EXPECT_TRUE(Logged("4 Setting audio channel count to 256\n"));
}

TEST_F(AudioLibrary, DebugQueriesNeedDebugModeAndAContext)
{
    AudioDebugSignal signal{};
    int32_t count = 0;
    EXPECT_EQ(VXAL_EngineGetDebugSourceCount(&count), AudioResult_NotInitialised);
    EXPECT_STREQ(VXAL_GetLastError(), "Audio context has not been initialised\n");
    AudioDebugSourceInfo one{};
    EXPECT_EQ(VXAL_EngineGetDebugInfo(&one), AudioResult_NotInitialised);
    EXPECT_STREQ(VXAL_GetLastError(), "The audio context has not been initialised\n");
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    EXPECT_EQ(VXAL_EngineAcquireDebugSignal(&signal), AudioResult_InvalidOperation);
    EXPECT_STREQ(VXAL_GetLastError(), "Debug mode is not enabled\n");
    EXPECT_EQ(VXAL_EngineReleaseDebugSignal(&signal), AudioResult_InvalidOperation);
    // Debug mode is still off, so this result also fixes the order of the checks: the null pointer
    // is reported ahead of the disabled mode.
    EXPECT_EQ(VXAL_EngineAcquireDebugSignal(nullptr), AudioResult_NullParameter);
    VXAL_EngineSetDebugMode(true);
    EXPECT_EQ(VXAL_EngineAcquireDebugSignal(&signal), AudioResult_Ok);
    EXPECT_EQ(signal.frames, 0) << "no block yet";
    EXPECT_EQ(VXAL_EngineReleaseDebugSignal(&signal), AudioResult_Ok);
    // The tap holds the device's latest block (silence from an idle mix).
    HostClock_Advance(40000);
    VXAL_Tick();
    ASSERT_EQ(VXAL_EngineAcquireDebugSignal(&signal), AudioResult_Ok);
    // The 40 ms advance covers one 33.3 ms block but not two, hence 1600 frames. With two
    // interleaved channels that is 3200 samples, and index 3199 is the last.
    ASSERT_EQ(signal.frames, 1600);
    ASSERT_EQ(signal.channels, 2);
    ASSERT_NE(signal.samples, nullptr);
    EXPECT_EQ(signal.samples[0], 0.0f);
    EXPECT_EQ(signal.samples[3199], 0.0f);
    VXAL_EngineReleaseDebugSignal(&signal);

    ASSERT_EQ(VXAL_EngineGetDebugSourceCount(&count), AudioResult_Ok);
    ASSERT_EQ(count, 128);
    int32_t n = 0;
    const uint32_t* sources = VXAL_SourceArray(&n);
    uint32_t buffer = 0;
    vxalGenBuffers(1, &buffer);
    static int16_t pcm[200];
    vxalBufferData(buffer, AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
    vxalBufferSetName(buffer, "blip");
    vxalSourcei(sources[1], AL_BUFFER, (int32_t)buffer);
    vxalSourcePlay(sources[1]);
    // VXAL_EngineGetDebugInfo takes no length, so the caller must size the array from the source
    // count first. Rows follow the order of the source array: row 0 is the idle source, row 1 the
    // one just played.
    std::vector<AudioDebugSourceInfo> rows((size_t)count);
    ASSERT_EQ(VXAL_EngineGetDebugInfo(rows.data()), AudioResult_Ok);
    EXPECT_EQ(rows[0].bufferId, -1);
    EXPECT_STREQ(rows[0].bufferName, "none");
    EXPECT_EQ(rows[0].state, 0);
    EXPECT_EQ(rows[1].bufferId, (int32_t)buffer);
    EXPECT_STREQ(rows[1].bufferName, "blip");
    // No tick has run since the play call, so the source has not reached a block yet.
    EXPECT_EQ(rows[1].state, 1) << "waiting for the next block";
    EXPECT_EQ(rows[1].gain, 65535);
}

TEST_F(AudioLibrary, TheNullDeviceMixesWhatTheClockMadeDueAndSourcesFinishInTime)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    int32_t n = 0;
    const uint32_t source = VXAL_SourceArray(&n)[0];
    uint32_t buffer = 0;
    vxalGenBuffers(1, &buffer);
    // 4000 frames at 48000 Hz: three blocks of 1600 reach its end.
    static int16_t pcm[4000];
    vxalBufferData(buffer, AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
    vxalSourcei(source, AL_BUFFER, (int32_t)buffer);
    vxalSourcePlay(source);

    EXPECT_EQ(VXAL_Tick(), AudioResult_Ok);
    EXPECT_EQ(VXAL_MixedFrames(), 0u) << "no block is due at the start";
    // A block is 33333.3 us; the period t0 moves by is truncated to 33333 us.
    HostClock_Advance(66666);
    VXAL_Tick();
    // 66666 us times 48000 / 1000000 is 3199.968 frames, and only whole blocks are mixed. The next
    // microsecond leaves 33334 us since t0, or 1600.03 frames, which releases the second block.
    EXPECT_EQ(VXAL_MixedFrames(), 1600u) << "3199.97 frames are one block";
    HostClock_Advance(1);
    VXAL_Tick();
    EXPECT_EQ(VXAL_MixedFrames(), 3200u);
    int32_t state = 0;
    vxalGetSourcei(source, AL_SOURCE_STATE, &state);
    // 3200 of the buffer's 4000 frames are played, so the source is still running.
    EXPECT_EQ(state, AL_PLAYING);
    // Fallen behind by three blocks: three back to back.
    HostClock_Advance(100000);
    VXAL_Tick();
    // t0 stands at 66666 us and the clock at 166667, so 100001 us are owed: 4800.05 frames, three
    // blocks on top of the 3200.
    EXPECT_EQ(VXAL_MixedFrames(), 8000u);
    vxalGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    int32_t ended[4];
    // Returns how many names it wrote, at most the capacity passed in; the source that stopped is
    // listed once.
    EXPECT_EQ(VXAL_TakeEndedSources(ended, 4), 1);
    EXPECT_EQ(ended[0], (int32_t)source);
}

TEST_F(AudioLibrary, ATickWhileSuspendedChangesNothing)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    HostClock_Advance(1000);
    VXAL_Tick();
    const int64_t first = VXAL_FirstTickTime();
    // The clock is advanced in microseconds, while tick times are in nanoseconds.
    EXPECT_EQ(first, 1000 * 1000);
    VXAL_Suspend();
    HostClock_Advance(100000);
    VXAL_Tick();
    EXPECT_EQ(VXAL_LatestTickTime(), first);
    // The 100 ms that passed would have made three blocks due.
    EXPECT_EQ(VXAL_MixedFrames(), 0u) << "the suspended tick mixed nothing";
    VXAL_Unsuspend();
    VXAL_Tick();
    EXPECT_EQ(VXAL_FirstTickTime(), first);
    EXPECT_GT(VXAL_LatestTickTime(), first);
    int32_t events = -1;
    EXPECT_EQ(VXAL_QueueGetEventCount(&events), AudioResult_Ok);
    EXPECT_EQ(events, 0);
}

TEST_F(AudioLibrary, APausedDeviceMixesNothingAndResumesFromItsResumption)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    VXAL_DevicePause();
    HostClock_Advance(100000);
    VXAL_Tick();
    EXPECT_EQ(VXAL_MixedFrames(), 0u);
    VXAL_DeviceResume();
    // Ticks at the very instant of the resume, so a device still counting from before the pause
    // would mix three blocks here.
    VXAL_Tick();
    EXPECT_EQ(VXAL_MixedFrames(), 0u) << "the paused time is not made up";
    // Just enough for one block: 33334 us is 1600.03 frames, while 33333 us would be 1599.98 and
    // mix nothing.
    HostClock_Advance(33334);
    VXAL_Tick();
    EXPECT_EQ(VXAL_MixedFrames(), 1600u);
}

TEST_F(AudioLibrary, ADeviceErrorIsReportedOnceWithItsPlace)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    g_logged.clear();
    int32_t n = 0;
    vxalSourcef(VXAL_SourceArray(&n)[0], AL_GAIN, -2.0f);
    EXPECT_EQ(VXAL_CheckDeviceError("Setting source gain", "VXAL/src/Audio_Main", "VXAL_Tick", 77),
              AL_INVALID_VALUE);
    // The first check took the pending error, so this one finds none and adds no log line; the
    // size check below relies on that.
    EXPECT_EQ(VXAL_CheckDeviceError("Setting source gain", "VXAL/src/Audio_Main", "VXAL_Tick", 78), 0);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], "2 OpenAL Error: 40963 (Invalid value)\n    After: Setting source gain\n"
                           "    In file: VXAL/src/Audio_Main\n    In function: VXAL_Tick\n    On line: 77\n");
    // The device layer's notices are critical ones.
    vxalcGetIntegerv(VXAL_OutputDevice(), 0x1234, 1, &n);
    // 4660 is 0x1234 in decimal.
    EXPECT_TRUE(Logged("1 VXOpenAl vxalcGetIntegerv currently does not support parameter 4660\n"));
}

// One byte of the block stays unused, so equal read and write indices can only mean empty, never
// full.
TEST(AudioUtilities, ARingOfEightHoldsSevenBytesAndWraps)
{
    ByteRingBuffer ring(8);
    char out[8] = {};
    EXPECT_EQ(ring.read(out, 4), 0u) << "empty";
    EXPECT_EQ(ring.readIndex(), 0);
    EXPECT_EQ(ring.writeIndex(), 0);
    // A write that does not fit is cut short, and the return value tells how much was taken.
    EXPECT_EQ(ring.write("abcdefgh", 8), 7u);
    EXPECT_EQ(ring.write("h", 1), 0u) << "the eighth byte waits for a read";
    EXPECT_EQ(ring.available(), 7u);
    EXPECT_EQ(ring.read(out, 5), 5u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    // This write crosses the end of the block.
    EXPECT_EQ(ring.write("wxyz", 4), 4u);
    // "fg" was left over: w fills the last slot, and x, y and z go to the start of the block.
    EXPECT_EQ(ring.available(), 6u);
    EXPECT_EQ(ring.read(out, 8), 6u);
    EXPECT_EQ(std::string(out, 6), "fgwxyz");
}

// Turns the pacer's sleeps into clock time. With an ordinary sleep the fake clock would stand
// still and a wait for frames would not end.
void SleepAdvancesTheFakeClock(int32_t ms)
{
    HostClock_Advance((int64_t)ms * 1000);
}

TEST(AudioUtilities, TheFramePacerHandsOutDueFramesAndWaitsForTheRest)
{
    HostClock_UseFake(0);
    // Starts from the installed table and replaces only sleep, because a table with a hole is
    // refused.
    AudioThreadHooks hooks = VXAL_Hooks().thread;
    hooks.sleep = SleepAdvancesTheFakeClock;
    VXAL_SetThreadFunctions(&hooks);
    const int64_t start = VXAL_SteadyNowNs();
    FramePacer_Reset(start);
    FramePacer_SetStart(&start, 100, 48000);
    HostClock_Advance(10000); // 480 frames due
    // 480 due less the 400 asked for leaves 80, and no sleep is needed.
    EXPECT_EQ(FramePacer_WaitDue(400, 48000), 80u) << "due at once: the surplus";
    // 960 frames are due only after another 10 ms of sleeps.
    EXPECT_EQ(FramePacer_WaitDue(960, 48000), 0u);
    // 960 frames at 48000 Hz take 20 ms, counted from start and not from this call.
    EXPECT_GE(VXAL_SteadyNowNs() - start, 20000000);
    // The start moves by the count's whole seconds only: 2 s here, not 2.002 s.
    const int64_t now = VXAL_SteadyNowNs();
    FramePacer_Reset(now);
    FramePacer_SetStart(&now, 48000 * 2 + 100, 48000);
    // Even zero frames wait until the start time is reached. 96100 / 48000 is 2 whole seconds and
    // the remaining 100 frames are dropped, so the sleeps add up to exactly 2 s.
    EXPECT_EQ(FramePacer_WaitDue(0, 48000), 0u);
    EXPECT_EQ(VXAL_SteadyNowNs() - now, 2000000000LL);
    VXAL_SetThreadFunctions(nullptr);
    HostClock_UseReal();
}
} // namespace
