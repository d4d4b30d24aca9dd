// The runner's audio interface over the library: the guard in each state, the
// result table, the host hooks it hands in (recursive mutexes, threads that see
// their stop request, files only from the save area and the bundle), and games
// that reach the audio start-up through the runner's own: the status event with
// and without -noaudio, and a relaunch that brings audio up again.
#include "Files/Audio/Audio_Interface.h"
#include "Host/Host_Paths.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"
#include "harness/ConsoleLines.h"
#include "harness/HostGame.h"

#include "VXAL/src/Audio_Main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// The tests leave the interface in different states (0 not started, 1 running, 2 quit), so the
// teardown brings it back to 0 and clears the global switches they set.
class AudioInterface : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        if (g_AudioState == 1) Audio_Quit();
        Audio_ResetForRestart();
        g_NoAudio = false;
        g_AudioThrowOnError = false;
    }
    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& l : console.lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    testgame::ConsoleLines console;
};

// The wrapper's own name follows this prefix in the console line.
const char kGuard[] = "Warning: Prevented call into an uninitialised vxal from ";

TEST_F(AudioInterface, NoAudioIsSilentAndEveryWrapperNeutral)
{
    // Set before Audio_Init, which then leaves the state at 0. In that state the wrappers return
    // without a warning, unlike after a quit.
    g_NoAudio = true;
    Audio_Init();
    EXPECT_EQ(g_AudioState, 0);
    Audio_Tick();
    Audio_Suspend();
    Audio_DevicePause();
    Audio_SubTick();
    Audio_GenerateQueueEvents();
    EXPECT_FALSE(Audio_EngineIsAvailable());
    Audio_Quit();
    // The streamed operand is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(console.lines.empty()) << console.lines.front();
    EXPECT_FALSE(VXAL_EngineIsAvailable()) << "the library was never touched";
}

TEST_F(AudioInterface, InitFallsBackToTheNullDeviceAndQuitLeavesEachWrapperWarning)
{
    vxalcSetHostOutput(nullptr); // no backend to open: the fallback, with its notices
    Audio_Init();
    ASSERT_EQ(g_AudioState, 1);
    EXPECT_EQ(Count("Warning: Could not initialize audio output device. Falling back to dummy device."), 1u);
    EXPECT_EQ(Count("Note: No audio will be heard."), 1u);
    EXPECT_TRUE(Audio_EngineIsAvailable());
    // Goes from the current context to its device, which proves the fallback by the device in use
    // and not just by the notices.
    EXPECT_TRUE(vxalcDeviceIsNull(vxalcGetContextsDevice(vxalcGetCurrentContext())));
    Audio_Tick();
    EXPECT_EQ(Count(kGuard), 0u);

    Audio_Quit();
    EXPECT_EQ(g_AudioState, 2);
    console.lines.clear();
    Audio_Quit(); // the second time does nothing
    EXPECT_TRUE(console.lines.empty());
    // Pairs a wrapper with the name its warning must carry. Audio_EngineIsAvailable returns a
    // value, so a captureless lambda adapts it to the pointer type. Audio_Quit is left out because
    // a repeated quit stays silent.
    const std::pair<void (*)(), const char*> wrappers[] = {
        {Audio_Tick, "Audio_Tick"},
        {Audio_Suspend, "Audio_Suspend"},
        {Audio_Unsuspend, "Audio_Unsuspend"},
        {Audio_DevicePause, "Audio_DevicePause"},
        {Audio_DeviceResume, "Audio_DeviceResume"},
        {Audio_SubTick, "Audio_SubTick"},
        {Audio_GenerateQueueEvents, "Audio_GenerateQueueEvents"},
        {[] { Audio_EngineIsAvailable(); }, "Audio_EngineIsAvailable"},
    };
    for (const auto& [call, name] : wrappers)
    {
        console.lines.clear();
        call();
        ASSERT_EQ(console.lines.size(), 1u) << name;
        EXPECT_NE(console.lines[0].find(std::string(kGuard) + name), std::string::npos) << console.lines[0];
    }
    EXPECT_FALSE(Audio_EngineIsAvailable());

    // A relaunch starts again from state 0 and initialises the library afresh.
    Audio_ResetForRestart();
    Audio_Init();
    EXPECT_EQ(g_AudioState, 1);
    EXPECT_TRUE(Audio_EngineIsAvailable());
}

TEST_F(AudioInterface, ResultsAreSilentWarnedOrReportedByTheirGroup)
{
    // A refused table leaves a known last-error text.
    AudioLoggerHooks none{};
    VXAL_SetLogger(&none);
    const std::string last = "Error: Required logging function was not supplied";
    struct Case
    {
        AudioResult code;
        std::string printed; // empty: nothing
    } cases[] = {
        {AudioResult_Ok, ""},
        {AudioResult_NothingPending, ""},
        {AudioResult_Failed, last},
        {AudioResult_NullParameter, last},
        {AudioResult_InvalidInstance, last},
        {AudioResult_InvalidIndex, last},
        {AudioResult_InvalidValue, last},
        {(AudioResult)42, "Error: Unknown vxal error - please report this as a bug!"},
    };
    // Ok and NothingPending print nothing, the known failures print the library's last error, and
    // a number outside the enumeration gets a text of its own.
    for (const Case& c : cases)
    {
        console.lines.clear();
        // The code comes back unchanged whether or not something was printed, so a caller can wrap
        // a call and still test its result.
        EXPECT_EQ(Audio_CheckResult(c.code), c.code);
        if (c.printed.empty())
        {
            EXPECT_TRUE(console.lines.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(console.lines.size(), 1u) << c.code;
        EXPECT_EQ(console.lines[0], "Warning! - <unknown>(0) : " + c.printed) << c.code;
    }
    VXAL_SetLogger(nullptr);
}

TEST_F(AudioInterface, TheHostHooksLockRecursivelyStopThreadsAndConfineFiles)
{
    const AudioMutexHooks* m = AudioHost_GetMutexHooks();
    void* mutex = m->create();
    m->lock(mutex);
    // A mutex that is not recursive would block here for good; the two unlocks below match the two
    // locks.
    m->lock(mutex); // the same thread again
    m->unlock(mutex);
    m->unlock(mutex);
    m->destroy(mutex);
    m->destroy(nullptr);

    const AudioThreadHooks* t = AudioHost_GetThreadHooks();
    // Shared between this test and the thread: the body needs the handle to ask about its own stop
    // request, which is why create receives the handle's address. It must outlive the join.
    struct Loop
    {
        void* handle = nullptr;
        std::atomic<int> rounds{0};
    } loop;
    t->create(
        &loop.handle,
        [](void* p)
        {
            Loop* l = (Loop*)p;
            // The loop has no other way out, so a stop request that did not reach the thread would
            // hang the join.
            while (!AudioHost_GetThreadHooks()->shouldStop(l->handle))
            {
                l->rounds.fetch_add(1);
                AudioHost_GetThreadHooks()->sleep(1);
            }
            return 0;
        },
        &loop);
    ASSERT_NE(loop.handle, nullptr);
    t->join(loop.handle); // returns only once the loop saw its stop request

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("runner-audio-files-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "save");
    std::filesystem::create_directories(dir / "outside");
    std::ofstream(dir / "save" / "music.ogg") << "OggS";
    std::ofstream(dir / "outside" / "secret.ogg") << "no";
    HostPaths_SetSaveDirectory((dir / "save").c_str());
    const AudioFileSystemHooks* f = AudioHost_GetFileSystemHooks();
    // Starts with neither a handle nor a failure, so a callback that was not called can be told
    // from one that was.
    struct Outcome
    {
        void* handle = nullptr;
        bool failed = false;
    };
    // The outcome is a local returned by value right after the call, which works because the hooks
    // report before open returns.
    auto open = [&](const std::string& name)
    {
        Outcome o;
        // The callbacks are plain function pointers and cannot capture, so the outcome travels as
        // the context argument.
        f->open(
            name.c_str(), &o, [](void* h, void* c) { ((Outcome*)c)->handle = h; },
            [](void* c) { ((Outcome*)c)->failed = true; });
        return o;
    };
    Outcome in = open("music.ogg");
    ASSERT_NE(in.handle, nullptr);
    char bytes[4] = {};
    // Item size and count as in fread: four items of one byte, and the result is the number of
    // items read.
    EXPECT_EQ(f->read(bytes, 1, 4, in.handle), 4u);
    EXPECT_EQ(std::string(bytes, 4), "OggS");
    EXPECT_EQ(f->seek(in.handle, 1, SEEK_SET), 0);
    EXPECT_EQ(f->tell(in.handle), 1);
    EXPECT_EQ(f->close(in.handle), 0);
    // The first two files exist, so what fails them is their place outside the save directory,
    // reached once by an absolute path and once by climbing; the third is simply absent. All of
    // them end in the failure callback.
    for (const std::string& name : {(dir / "outside" / "secret.ogg").string(),
                                    std::string("../outside/secret.ogg"), std::string("missing.ogg")})
    {
        Outcome o = open(name);
        EXPECT_TRUE(o.failed) << name;
        EXPECT_EQ(o.handle, nullptr) << name;
    }
    // The save directory is reset before it is deleted, so that later tests do not look into a
    // removed folder.
    HostPaths_Reset();
    std::filesystem::remove_all(dir);
}

// ---- games ------------------------------------------------------------------------------

class AudioGame : public testgame::HostGame
{
  protected:
    // A game that prints the audio status event it receives and then ends itself.
    std::string StatusGame()
    {
        // Arguments are pushed last first: the status becomes {1}, the event type {0}, and the
        // format string goes on top, which prints "async audio_system_status available".
        return Write(R"(
.code async
    push.s "status"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "event_type"
    conv.s.v
    pushbuiltin.v async_load
    call.i ds_map_find_value 2
    push.s "async {0} {1}"
    conv.s.v
    call.i show_debug_message 3
    popnull.v
    call.i game_end 0
    popnull.v
    exit.i
.end
.object Watcher
    .event other 75 async
.endobject
.rooms 0
.window 32 32
.room Only
    .instance Watcher 0 0 100001
.endroom
)");
    }
    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(AudioGame, TheGameSeesTheAudioSystemAvailableOnTheNullDevice)
{
    ASSERT_EQ(Run("-game \"" + StatusGame() + "\"", 10), 0);
    // The space before "available" keeps a line that says "unavailable" from matching.
    EXPECT_EQ(Count("async audio_system_status available"), 1u);
    // Headless chose the null device: it is no failure to report.
    EXPECT_EQ(Count("Falling back to dummy device."), 0u);
    EXPECT_EQ(Count("No audio will be heard."), 0u);
    EXPECT_EQ(Count(kGuard), 0u) << "the frames ticked an initialised library";
    EXPECT_FALSE(VXAL_EngineIsAvailable()) << "the end of the game quit it";
}

TEST_F(AudioGame, WithNoAudioTheGameSeesItUnavailableAndNothingIsPrinted)
{
    ASSERT_EQ(Run("-game \"" + StatusGame() + "\" -noaudio", 10), 0);
    EXPECT_EQ(Count("async audio_system_status unavailable"), 1u);
    EXPECT_EQ(Count("audio"), 1u) << "only the game's own line mentions audio";
    EXPECT_EQ(Count("vxal"), 0u);
    // The command-line switch sets a process-wide flag; clearing it lets later games in this
    // process start with audio.
    g_NoAudio = false;
}

TEST_F(AudioGame, ARelaunchBringsAudioUpAgain)
{
    const std::string path = StatusGame();
    // The game is named twice, to run and to launch when it ends, so one call goes through two
    // complete starts and two status events.
    ASSERT_EQ(Run("-game \"" + path + "\" -exit \"" + path + "\"", 20), 0);
    EXPECT_EQ(Count("async audio_system_status available"), 2u) << "both starts";
    EXPECT_EQ(Count("Falling back to dummy device."), 0u) << "the null device is chosen at each start";
    EXPECT_EQ(Count(kGuard), 0u);
    // State 0 and not 2: a quit alone would leave the guard warning, whereas the end of a run also
    // resets it.
    EXPECT_EQ(g_AudioState, 0) << "ready for the next start";
}

TEST_F(AudioGame, TheNullDeviceMixesBlocksThroughTheLibrarysMixerAsTheGameRuns)
{
    // The device mixer renders only through the library's mixer and its main
    // bus: frames mixed mean start-up made them.
    const std::string path = Write(R"(
.rooms 0
.window 32 32
.room Only
.endroom
)");
    // The room holds no sound, so the mixer is shown to run on the device's clock and not because
    // a voice plays.
    ASSERT_EQ(Run("-game \"" + path + "\"", 12), 0);
    // Twelve frames last about 200 ms, or 9600 audio frames at 48000 Hz. Asking for five blocks,
    // 8000, leaves one block of slack for where the run stops.
    EXPECT_GE(VXAL_MixedFrames(), 1600u * 5) << "12 frames of 16.666 ms are six blocks of 1600";
}
} // namespace
