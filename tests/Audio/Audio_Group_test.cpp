// Audio groups through the runner's interface with an archive and a group file
// that gameasm wrote: the group file read from the bundle and checked before
// the library sees it, one "audiogroup_load" event per load on the frame after
// it finished, an unload that completes after the playing voice ends, a second
// load, and the refusals with their console texts.
#include "Assembler.h"
#include "Files/Audio/Audio_Group.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Paths.h"
#include "VXAL/StreamFixtures.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// A string literal glued to the source-directory macro, so the fixtures are found whatever
// directory the test is run from.
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Audio/fixtures/";

// Drives the audio interface without starting a game: an archive is assembled in memory, two of
// its chunks go straight to their readers, and a fake clock moves time, so a load advances frame
// by frame.
class AudioGroupFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(streamfix::Dir().empty());
        HostClock_UseFake(0);
        // The process id in the name keeps test processes that run side by side out of one
        // another's files.
        dir = std::filesystem::temp_directory_path() / ("runner-audio-groups-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        HostPaths_SetBundleDirectory(dir.c_str());
        LoadSave_SetWorkingDirectory((dir.string() + "/").c_str());
        // Ids follow the order of declaration: groups 0 audiogroup_default, 1 music, 2 spare;
        // sounds 0 beep, 1 tone, 2 other. The tests below use these numbers.
        const gameasm::AsmResult r = gameasm::AssembleText(
            ".audiogroup \"audiogroup_default\"\n"
            ".audiogroup \"music\" \"music.dat\"\n"
            ".audiogroup \"spare\" \"spare.dat\"\n"
            ".sound \"beep\" \"" + kFixtures + "mono16.wav\" group=1\n"
            ".sound \"tone\" \"" + streamfix::Path("mono.ogg") + "\" group=1\n"
            ".sound \"other\" \"" + kFixtures + "mono16.wav\" group=2\n");
        ASSERT_TRUE(r.ok) << r.error;
        archive = r.archive;
        // The default group names no file, so three groups give two group files.
        ASSERT_EQ(r.groupFiles.size(), 2u);
        // The writer takes names relative to its own fixture directory, so the path climbs out of
        // it and down into this test's directory; that works while both share one parent.
        for (const auto& [name, bytes] : r.groupFiles)
            streamfix::Write("../" + dir.filename().string() + "/" + name, bytes);
        Read("SOND", &Audio_LoadSounds);
        Read("AGRP", &Audio_LoadGroups);
        VXAL_EngineSetThreadingMode(0);
        Audio_Init();
        // Start-up may queue events and print lines; dropping both here lets the tests count from
        // zero.
        AsyncEvent_FreeAll();
        console.lines.clear();
    }
    void TearDown() override
    {
        // SetUp can stop at a failed assertion before Audio_Init, and a test may leave audio down,
        // so the quit depends on the state.
        if (g_AudioState == 1) Audio_Quit();
        Audio_ResetForRestart();
        AsyncEvent_FreeAll();
        // The threading mode is library-wide; the value is put back so that later tests do not
        // inherit loading on the calling thread.
        VXAL_EngineSetThreadingMode(1);
        HostPaths_Reset();
        LoadSave_SetWorkingDirectory(nullptr);
        HostClock_UseReal();
        std::filesystem::remove_all(dir);
    }
    // Walks the archive's chunks and hands the one with this tag to its reader. The walk starts
    // after the 8-byte outer header; a chunk is a 4-byte tag, a 4-byte size and the payload, so a
    // 100-byte chunk at 8 is followed by one at 116. A failed assertion here returns from this
    // helper alone: SetUp carries on, and the test body is then skipped.
    template <typename F> void Read(const char* tag, F reader)
    {
        for (size_t at = 8; at + 8 <= archive.size();)
        {
            uint32_t size = 0;
            // Copied byte by byte because a chunk may start at an offset that is not aligned for a
            // 32-bit read.
            memcpy(&size, &archive[at + 4], 4);
            if (memcmp(&archive[at], tag, 4) == 0)
            {
                bool bad = false;
                ASSERT_TRUE(reader(&archive[at + 8], size, archive.data(), archive.size(), &bad)) << tag;
                return;
            }
            at += 8 + size;
        }
        FAIL() << tag << " missing";
    }
    // Frames until the group leaves state (threading mode 0: a load prepares a
    // slice of its sounds each tick, on this thread).
    static void FramesWhile(int32_t group, int32_t state)
    {
        // Starting from the awaited state makes at least one frame run. The limit of 1000 frames
        // turns a group that never moves on into a failed expectation in the caller instead of a
        // hang.
        int32_t s = state;
        for (int frames = 0; s == state && frames < 1000; ++frames)
        {
            Frame();
            VXAL_GroupGetState(group, &s);
        }
    }
    static void Frame()
    {
        // One frame at 60 Hz in microseconds; the clock moves first so that both ticks see the new
        // time.
        HostClock_Advance(16667);
        Audio_SubTick();
        Audio_Tick();
    }
    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        // Adds one for a line that contains the text, however often it occurs in it, so the result
        // counts lines and not occurrences.
        for (const std::string& l : console.lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    std::filesystem::path dir;
    // Kept as a member so that the bytes the readers were given stay in place for the whole test.
    std::vector<uint8_t> archive;
    testgame::ConsoleLines console;
};

TEST_F(AudioGroupFiles, AGroupLoadsPlaysUnloadsAfterItsVoiceAndLoadsAgain)
{
    EXPECT_EQ(Audio_GroupGetAssetIds(1), (std::vector<int32_t>{0, 1}));
    SoundPlayParams p;
    p.sound = 0;
    // A looping voice cannot run out by itself, so its end further down must come from the unload.
    p.loop = true;
    // The second round shows that an unload leaves the group ready to load again. Lines and events
    // are cleared at the end of a round, which is why the same counts of one hold in both.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(Audio_GroupLoad(1)) << round;
        // With threading mode 0 nothing is prepared until a tick, so progress is still zero right
        // after the call and the next load finds the group busy.
        EXPECT_EQ(Audio_GroupGetLoadProgress(1), 0.0);
        EXPECT_FALSE(Audio_GroupLoad(1));
        EXPECT_EQ(Count("audio_group_load() -> Group 'music' is currently loading"), 1u);
        console.lines.clear();
        // State 1 is loading; the loop ends on the frame that takes the group out of it.
        FramesWhile(1, 1);
        EXPECT_TRUE(Audio_GroupIsLoaded(1));
        EXPECT_EQ(AsyncEvent_PendingCount(), 1) << "one audiogroup_load event";
        Frame();
        EXPECT_EQ(AsyncEvent_PendingCount(), 1) << "and only one";
        AsyncEvent_FreeAll();
        EXPECT_FALSE(Audio_GroupLoad(1));
        EXPECT_EQ(Count("audio_group_load() -> Group 'music' is already loaded"), 1u);
        EXPECT_EQ(Audio_GroupGetLoadProgress(1), 100.0);

        const int32_t v = Audio_SoundPlay(p);
        ASSERT_GT(v, 400000);
        // These frames get the voice going, so the unload below has a live voice to wait for.
        Frame();
        Frame();
        EXPECT_TRUE(Audio_SoundIsPlaying(v));
        EXPECT_TRUE(Audio_GroupUnload(1));
        // The interface stops calling the group loaded at once, while the library still holds it
        // in state 3 until the voice has faded.
        EXPECT_FALSE(Audio_GroupIsLoaded(1));
        // No state expected here is -1, so a query that wrote nothing would fail the comparison.
        int32_t state = -1;
        VXAL_GroupGetState(1, &state);
        EXPECT_EQ(state, 3) << "unloading while the voice fades";
        FramesWhile(1, 3);
        EXPECT_FALSE(Audio_SoundIsPlaying(v));
        VXAL_GroupGetState(1, &state);
        EXPECT_EQ(state, 0);
        // An event left over from this round would spoil the count of one pending event in the
        // next.
        AsyncEvent_FreeAll();
        console.lines.clear();
    }
}

TEST_F(AudioGroupFiles, RefusedLoadsSayWhyAndKeepNothing)
{
    // Group 0 has no file to load, 3 is one past the last group and -1 lies below the first; all
    // three are refused without a console line.
    EXPECT_FALSE(Audio_GroupLoad(0));
    EXPECT_FALSE(Audio_GroupLoad(3));
    EXPECT_FALSE(Audio_GroupLoad(-1));
    EXPECT_TRUE(console.lines.empty()) << console.lines.front();
    EXPECT_STREQ(Audio_GroupGetName(7), "<undefined>");
    EXPECT_STREQ(Audio_GroupGetName(2), "spare");
    // The default group reads as complete although a load of it is refused, since there is nothing
    // to wait for.
    EXPECT_EQ(Audio_GroupGetLoadProgress(0), 100.0);

    // The intact file is the base of the damaged ones, so a case fails for its own damage and not
    // for something else.
    const std::vector<uint8_t> good = streamfix::Read("../" + dir.filename().string() + "/spare.dat");
    const auto write = [&](std::vector<uint8_t> bytes)
    { streamfix::Write("../" + dir.filename().string() + "/spare.dat", bytes); };
    // Works on a copy of the intact bytes, so damage does not add up from case to case. The
    // offsets it is given: 8 the chunk's tag, 12 its size, 16 the entry count, 20 the first
    // entry's offset, 24 that entry's length.
    auto withU32 = [&](size_t at, uint32_t v)
    {
        std::vector<uint8_t> b = good;
        memcpy(&b[at], &v, 4);
        return b;
    };
    // Flipping the lowest bit turns the tag's first byte from 41 to 40 hex, hence id=4f445540. A
    // count of 1000 needs 4000 bytes of offsets. An entry two bytes before the end has no room for
    // its 4-byte length. A length of 0xFFFFFFF0 added to data at 28 would wrap to 12 in 32 bits,
    // so a plain sum would look in range. Ten bytes cut the tag short, and the id is reported as
    // zero.
    const struct
    {
        std::vector<uint8_t> file;
        const char* text;
    } cases[] = {
        {withU32(8, 0x4F445541 ^ 1), "Format error loading spare.dat, id=4f445540, size="},
        {withU32(12, 0), "Format error loading spare.dat, id=4f445541, size=00000000"},
        {withU32(12, 0x7FFFFFFF), "Format error loading spare.dat: the chunk runs past the file"},
        {withU32(16, 1000), "Format error loading spare.dat: the chunk runs past the file"},
        {withU32(20, (uint32_t)good.size() - 2), "Format error loading spare.dat: entry 0 lies outside the file"},
        {withU32(24 + 0, 0xFFFFFFF0), "Format error loading spare.dat: entry 0 lies outside the file"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 10), "Format error loading spare.dat, id=00000000"},
    };
    for (const auto& c : cases)
    {
        write(c.file);
        console.lines.clear();
        // The return value tells that the file was read, not that it was accepted: a malformed
        // file gives true, and the refusal shows in the console, in the loaded flag and in the
        // lack of an event.
        EXPECT_TRUE(Audio_GroupLoad(2)) << c.text << ": the file was read";
        EXPECT_EQ(Count(c.text), 1u) << c.text;
        EXPECT_FALSE(Audio_GroupIsLoaded(2));
        // Gives a wrongly queued event its chance to appear before the count.
        Frame();
        EXPECT_EQ(AsyncEvent_PendingCount(), 0) << c.text;
    }
    std::filesystem::remove(dir / "spare.dat");
    console.lines.clear();
    // With the file gone there is nothing to read, so this time the call itself returns false.
    EXPECT_FALSE(Audio_GroupLoad(2));
    EXPECT_EQ(Count("Failed to load spare.dat"), 1u);
}
} // namespace

#include "harness/HostGame.h"
#include "harness/SoundGame.h"

namespace
{
class StreamingGame : public testgame::HostGame
{
  protected:
    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
};

// The runner's own start-up: group 0's compressed sounds are decoded whole when
// VXAL_Init prepares them (a damaged one says why), and the group file of group
// 1 lies beside the archive, as gameasm wrote it.
TEST_F(StreamingGame, StartUpDecodesTheSoundsOfGroupZeroAndFindsTheGroupFileBesideTheArchive)
{
    ASSERT_FALSE(streamfix::Dir().empty());
    // The sound "bad" passes a WAV file off as compressed, so the Vorbis decoder has to reject it
    // by its content.
    const std::string path = Write(".audiogroup \"audiogroup_default\"\n"
                                   ".audiogroup \"music\" \"music.dat\"\n"
                                   ".sound \"tone\" \"" + streamfix::Path("mono.ogg") + "\" kind=103\n"
                                   ".sound \"bad\" \"" + kFixtures + "mono16.wav\" kind=103\n"
                                   ".sound \"theme\" \"" + streamfix::Path("stereo.ogg") + "\" group=1\n"
                                   ".rooms 0\n.window 32 32\n.room Only\n.endroom\n");
    const std::vector<uint8_t> group = streamfix::Read("../" + dir.filename().string() + "/games/music.dat");
    // The reads below need 24 bytes: 8 of outer header, 8 of chunk header, 4 for the count and 4
    // for the first offset.
    ASSERT_GE(group.size(), 24u);
    EXPECT_EQ(std::string((const char*)group.data() + 8, 4), "AUDO");
    uint32_t count = 0, at = 0, length = 0;
    memcpy(&count, &group[16], 4);
    memcpy(&at, &group[20], 4);
    // The entry's offset counts from the start of the file, not of the chunk, so it indexes the
    // whole buffer.
    memcpy(&length, &group[at], 4);
    EXPECT_EQ(count, 1u);
    // The Ogg file is stored whole and unchanged in size, behind its length.
    EXPECT_EQ(length, streamfix::Read("stereo.ogg").size());
    verbose = true; // the decoder's notes are the engine's log
    ASSERT_EQ(Run("-game \"" + path + "\"", 3), 0);
    EXPECT_EQ(Count("Decoding tone..."), 1u);
    EXPECT_EQ(Count("Decoding bad..."), 1u);
    EXPECT_EQ(Count("Bitstream/page/packet is not Vorbis data."), 1u);
    EXPECT_EQ(Count("Decoding theme"), 0u) << "group 1 is not loaded at start-up";
}
// A game loads group 1 from its own code: audio_group_load answers at once, the
// load's async event names the group, after which the group reads as loaded; a
// streamed sound opens over a bundle file (and a missing one
// gives index -1).
TEST_F(StreamingGame, AGameLoadsAGroupAndHearsOfItAndOpensAStream)
{
    ASSERT_FALSE(streamfix::Dir().empty());
    std::filesystem::create_directories(dir / "games");
    std::filesystem::copy_file(streamfix::Path("mono.ogg"), dir / "games" / "voice.ogg",
                               std::filesystem::copy_options::overwrite_existing);
    // Builds assembly that prints a label joined to a value. The value's code must leave exactly
    // one variant on the stack: string converts it, the addition joins it to the label, and
    // popnull drops the print call's result so that the stack is level again.
    auto show = [](const std::string& label, const std::string& value)
    {
        return "    push.s \"" + label + "\"\n    conv.s.v\n" + value +
               "    call.i string 1\n    add.v.v\n    call.i show_debug_message 1\n    popnull.v\n";
    };
    const std::string create =
        show("load ", "    pushi.e 1\n    conv.i.v\n    call.i audio_group_load 1\n") +
        show("loaded at once ", "    pushi.e 1\n    conv.i.v\n    call.i audio_group_is_loaded 1\n") +
        show("name ", "    pushi.e 1\n    conv.i.v\n    call.i audio_group_name 1\n") +
        show("stream ", "    push.s \"voice.ogg\"\n    conv.s.v\n    call.i audio_create_stream 1\n") +
        show("missing ", "    push.s \"nothing.ogg\"\n    conv.s.v\n    call.i audio_create_stream 1\n");
    // Arguments are pushed last first, so the key goes on the stack before the async_load map.
    // Ending the game here also means that a missing event would show as missing lines.
    const std::string loaded =
        show("event group ", "    push.s \"group_id\"\n    conv.s.v\n    pushbuiltin.v async_load\n"
                             "    call.i ds_map_find_value 2\n") +
        show("loaded now ", "    pushi.e 1\n    conv.i.v\n    call.i audio_group_is_loaded 1\n") +
        "    call.i game_end 0\n    popnull.v\n";
    const std::string path =
        Write(".audiogroup \"audiogroup_default\"\n.audiogroup \"music\" \"music.dat\"\n"
              ".sound \"theme\" \"" + streamfix::Path("stereo.ogg") + "\" group=1\n"
              ".code create\n" + create + "    exit.i\n.end\n.code loaded\n" + loaded +
              "    exit.i\n.end\n.object Player\n    .event create 0 create\n    .event async save_load loaded\n"
              ".endobject\n.rooms 0\n.window 32 32\n.room Only\n    .instance Player 0 0 100001\n.endroom\n");
    // The load's worker takes its own time: the game ends itself once it has heard.
    ASSERT_EQ(Run("-game \"" + path + "\"", 600), 0);
    // The zero of "loaded at once" and the one of "loaded now" bracket the load: the first is
    // asked in the event that started it, the second in the async event.
    for (const char* want : {"load 1", "loaded at once 0", "name music", "stream ref sound 300000", "missing ref sound -1",
                             "event group 1", "loaded now 1"})
        EXPECT_EQ(Count(want), 1u) << want;
}

// A game loads a group of four sounds of 300 kB each and reads its progress every
// step: the runs of the fake clock prepare a sound a frame, so the game sees a
// quarter more each frame, then the group loaded and its event.
TEST_F(StreamingGame, AGroupsLoadProgressRisesAsItsSoundsArePrepared)
{
    std::string sounds;
    for (int i = 0; i < 4; ++i)
    {
        const std::string wav = (dir / ("part" + std::to_string(i) + ".wav")).string();
        // 150000 samples of 16 bits are 300000 bytes; the value i + 1 makes the four files differ.
        soundgame::WriteWave(wav, std::vector<int16_t>(150000, (int16_t)(i + 1)));
        sounds += ".sound \"part" + std::to_string(i) + "\" \"" + wav + "\" group=1\n";
    }
    using namespace gamesrc;
    // Progress and the loaded flag go into one line, so a pair comes from the same moment of the
    // game.
    const std::string report =
        soundgame::Show("progress {0} loaded {1}", {Call("audio_group_load_progress", {Num(1)}),
                                                    Call("audio_group_is_loaded", {Num(1)})});
    const std::string path = Write(
        ".audiogroup \"audiogroup_default\"\n.audiogroup \"parts\" \"parts.dat\"\n" + sounds +
        soundgame::Code("create", Do(Call("audio_group_load", {Num(1)})) + report) + soundgame::Code("step", report) +
        soundgame::Code("loaded", soundgame::Show("event {0}", {soundgame::Async("group_id")})) +
        ".object Player\n    .event create 0 create\n    .event step begin step\n    .event async save_load loaded\n"
        ".endobject\n.rooms 0\n.window 32 32\n.room Only\n    .instance Player 0 0 100001\n.endroom\n");
    ASSERT_EQ(Run("-game \"" + path + "\"", 7), 0);
    std::vector<std::string> seen;
    // Other console output is dropped while the order of create, step and async events is kept,
    // since that order is what is compared.
    for (const std::string& l : lines)
        if (l.rfind("progress ", 0) == 0 || l.rfind("event ", 0) == 0) seen.push_back(l);
    // The first line comes from the create event, the next ones from the steps at a quarter per
    // sound. Progress reaches 100 one step before the group counts as loaded, and the event
    // follows the first step that sees it loaded.
    const std::vector<std::string> want = {
        "progress 0 loaded 0",  "progress 25 loaded 0",  "progress 50 loaded 0", "progress 75 loaded 0",
        "progress 100 loaded 0", "progress 100 loaded 1", "event 1",              "progress 100 loaded 1",
    };
    // Checked before the resize, which would otherwise pad a short list with empty strings; lines
    // beyond the expected ones are cut off.
    ASSERT_GE(seen.size(), want.size());
    seen.resize(want.size());
    EXPECT_EQ(seen, want);
}
} // namespace
