// The archive's audio chunks through the runner: the readers on hand-made
// chunks (placeholders, paths, cleared data and damaged lists), the guarded
// wrappers' own names, and games assembled with sounds that the runner's
// start-up reads and prepares.
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/IO/Async_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Host_Clock.h"
#include "VXAL/src/Audio_Asset.h"
#include "harness/ConsoleLines.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// An archive image under construction: records and texts at known offsets.
struct Image
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 0); // offset 0 means "none"
    // Appends v low byte first and returns the offset of its first byte, the form in which records
    // and lists refer to it. 0x01020304 is stored as 04 03 02 01.
    uint32_t U32(uint32_t v)
    {
        const uint32_t at = (uint32_t)bytes.size();
        for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(v >> (8 * i)));
        return at;
    }
    uint32_t F32(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        return U32(v);
    }
    uint32_t Text(const char* t)
    {
        const uint32_t at = (uint32_t)bytes.size();
        // The terminating zero is copied too, and the padding then keeps whatever is appended next
        // on a multiple of 4. As the first text, "shot" takes 5 bytes from offset 16, ends at 21
        // and is padded to 24.
        bytes.insert(bytes.end(), t, t + strlen(t) + 1);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
    // Writes one record of ten words, 40 bytes, and returns its offset. name and file are offsets
    // from Text, with 0 for no file. Callers may nest the Text calls in the argument list: they
    // finish appending before the first word is written here, so the record stays in one piece.
    uint32_t Sound(uint32_t name, uint32_t kind, uint32_t file, float gain, int32_t group, int32_t data, float duration)
    {
        const uint32_t at = U32(name);
        U32(kind), U32(0), U32(file), U32(0), F32(gain), U32(0), U32((uint32_t)group), U32((uint32_t)data),
            F32(duration);
        return at;
    }
    // A chunk body: count, then the offsets.
    std::vector<uint8_t> List(const std::vector<uint32_t>& offsets)
    {
        std::vector<uint8_t> body;
        auto put = [&](uint32_t v) { for (int i = 0; i < 4; ++i) body.push_back((uint8_t)(v >> (8 * i))); };
        put((uint32_t)offsets.size());
        for (uint32_t o : offsets) put(o);
        return body;
    }
};

class AudioChunks : public ::testing::Test
{
  protected:
    void SetUp() override { Audio_ClearAssets(); }
    void TearDown() override
    {
        // Some tests here stay without Audio_Init, so quitting depends on the state, while the
        // reset that follows runs either way.
        if (g_AudioState == 1) Audio_Quit();
        Audio_ResetForRestart();
        g_NoAudio = false;
    }
    testgame::ConsoleLines console;
};

TEST_F(AudioChunks, RecordsBecomeAssetsWithPlaceholdersPathsAndData)
{
    Image im;
    const uint32_t shot = im.Sound(im.Text("shot"), 101, im.Text("shot.wav"), 0.5f, 0, 0, 1.5f);
    const uint32_t music = im.Sound(im.Text("music"), 100, im.Text("music.ogg"), 1.0f, 0, -1, 30.0f);
    // An audio data entry is a length followed by that many bytes, here 4 and one word. It has to
    // be appended before the loaders run: assets keep pointers into im.bytes, and growing the
    // vector later could move its storage.
    const uint32_t wave = im.U32(4);
    im.U32(0x01020304);
    // The 0 in the middle still takes an index, so slot 1 becomes the placeholder and music is
    // asset 2.
    std::vector<uint8_t> sond = im.List({shot, 0, music});
    bool bad = false;
    ASSERT_TRUE(Audio_LoadSounds(sond.data(), (uint32_t)sond.size(), im.bytes.data(), im.bytes.size(), &bad));
    const char* path = nullptr;
    EXPECT_EQ(VXAL_AudioGetFilePath(0, &path), AudioResult_Ok);
    EXPECT_EQ(path, nullptr) << "kind 101 passes no path although the record names a file";
    ASSERT_EQ(VXAL_AudioGetFilePath(2, &path), AudioResult_Ok);
    ASSERT_NE(path, nullptr);
    EXPECT_NE(std::string(path).find("music.ogg"), std::string::npos) << path;
    EXPECT_NE(std::string(path), "music.ogg") << "resolved in the bundle";
    const char* name = nullptr;
    VXAL_AudioGetName(1, &name);
    EXPECT_STREQ(name, "unused");
    EXPECT_TRUE(Audio_GetAsset(1)->placeholder);

    const std::vector<uint8_t> agrp = im.List({0});
    ASSERT_TRUE(Audio_LoadGroups(agrp.data(), (uint32_t)agrp.size(), im.bytes.data(), im.bytes.size(), &bad));
    std::vector<uint8_t> audo = im.List({wave});
    ASSERT_TRUE(Audio_LoadAudioData(audo.data(), (uint32_t)audo.size(), im.bytes.data(), im.bytes.size(), 0, &bad));
    // The pointer leads to the length word, not to the bytes after it.
    EXPECT_EQ(Audio_GetAsset(0)->audioData, im.bytes.data() + wave);
    audo = im.List({0});
    ASSERT_TRUE(Audio_LoadAudioData(audo.data(), (uint32_t)audo.size(), im.bytes.data(), im.bytes.size(), 0, &bad));
    EXPECT_EQ(Audio_GetAsset(0)->audioData, nullptr) << "an empty entry clears the data";
    EXPECT_FALSE(bad);

    g_NoAudio = true;
    // Without this, asset 0 from the first load would still be there and hide whether the second
    // load was skipped. A skipped load returns false just as a damaged one does; only bad tells
    // them apart.
    Audio_ClearAssets();
    EXPECT_FALSE(Audio_LoadSounds(sond.data(), (uint32_t)sond.size(), im.bytes.data(), im.bytes.size(), &bad));
    EXPECT_FALSE(bad);
    EXPECT_EQ(Audio_GetAsset(0), nullptr) << "nothing read with -noaudio";
}

TEST_F(AudioChunks, ADamagedChunkFailsWithItsMessage)
{
    Image im;
    const uint32_t shot = im.Sound(im.Text("shot"), 101, 0, 1.0f, 0, 0, 1.0f);
    const uint32_t longEntry = im.U32(1000);
    // The text ends at 24, the record fills 24 to 64 and the length 1000 sits at 64, which makes
    // end 68. The word appended next brings the image to 72 bytes.
    const uint32_t end = (uint32_t)im.bytes.size();
    const uint32_t unended = im.U32(0x41414141);
    std::vector<uint8_t> tooMany = im.List({shot});
    tooMany[0] = 9;
    struct Case
    {
        int which; // 0 SOND, 1 AGRP, 2 AUDO
        std::vector<uint8_t> body;
        // Two bytes are too few even for the count, which is then reported as 0. The sound offsets
        // 60 (end - 8) and 68 both lie inside the 72 bytes, but a 40-byte record starting there
        // does not, so the bound must cover the whole record. The audio data at 64 fails on its
        // length, as 64 + 4 + 1000 is far past 72.
        const char* message;
    } cases[] = {
        {0, tooMany, "Malformed archive: the sounds chunk lists 9 entries in 8 bytes"},
        {0, {1, 0}, "Malformed archive: the sounds chunk lists 0 entries in 2 bytes"},
        {0, im.List({end - 8}), "Malformed archive: sound 0 lies outside the archive"},
        {0, im.List({unended - 0}), "Malformed archive: sound 0 lies outside the archive"},
        {1, im.List({end + 100}), "Malformed archive: audio group 0 lies outside the archive"},
        {2, im.List({longEntry}), "Malformed archive: audio data 0 runs past the archive"},
    };
    for (const Case& c : cases)
    {
        bool bad = false;
        const uint32_t n = (uint32_t)c.body.size();
        const bool read = c.which == 0   ? Audio_LoadSounds(c.body.data(), n, im.bytes.data(), im.bytes.size(), &bad)
                          : c.which == 1 ? Audio_LoadGroups(c.body.data(), n, im.bytes.data(), im.bytes.size(), &bad)
                                         : Audio_LoadAudioData(c.body.data(), n, im.bytes.data(), im.bytes.size(), 0, &bad);
        EXPECT_FALSE(read) << c.message;
        EXPECT_TRUE(bad) << c.message;
        // Searching backwards from position 0 can match only at the start, so text after the
        // message is accepted.
        EXPECT_EQ(std::string(Audio_LoadError()).rfind(c.message, 0), 0u) << Audio_LoadError();
    }
}

TEST_F(AudioChunks, EachWrapperNamesItselfInTheGuardAndGivesItsNeutralResult)
{
    // Audio_Init is deliberately absent from this test, so the calls meet the guard. The neutral
    // value depends on the wrapper: -1 for an id, but 1 for a pitch.
    struct Case
    {
        const char* name;
        // Holds the call rather than its result, so the wrapper runs in the loop after the console
        // is cleared. Wrappers that return nothing answer true here and are judged by their
        // console line alone.
        std::function<bool()> neutral;
    } cases[] = {
        {"Audio_SoundPlay", [] { return Audio_SoundPlay(SoundPlayParams{}) == -1; }},
        {"Audio_Find", [] { return Audio_Find("x") == -1; }},
        {"Audio_SoundGetName", [] { return std::string(Audio_SoundGetName(0)) == "<undefined>"; }},
        {"Audio_SoundGetDuration", [] { return Audio_SoundGetDuration(0) == -1.0f; }},
        {"Audio_SoundGetType", [] { return Audio_SoundGetType(0) == -1; }},
        {"Audio_SoundGetPitch", [] { return Audio_SoundGetPitch(0) == 1.0f; }},
        {"Audio_SoundIsPlaying", [] { return !Audio_SoundIsPlaying(0); }},
        {"Audio_SoundGetIdFromVoice", [] { return Audio_SoundGetIdFromVoice(400001) == -1; }},
        {"Audio_LinToDb", [] { return Audio_LinToDb(1.0) < -1e300; }},
        {"Audio_SoundStop", [] { Audio_SoundStop(0); return true; }},
        {"Audio_LoopSetEnd", [] { Audio_LoopSetEnd(0, 1.0); return true; }},
        {"Audio_ListenerGetGlobalMask", [] { return Audio_ListenerGetGlobalMask() == 0; }},
    };
    for (const Case& c : cases)
    {
        console.lines.clear();
        EXPECT_TRUE(c.neutral()) << c.name;
        ASSERT_EQ(console.lines.size(), 1u) << c.name;
        EXPECT_NE(console.lines[0].find(std::string("Warning: Prevented call into an uninitialised vxal from ") +
                                        c.name),
                  std::string::npos)
            << console.lines[0];
    }
}

TEST_F(AudioChunks, APlayRequestFromAStructClampsAndLetsTheEmitterWinOverThePosition)
{
    Audio_Init();
    const int32_t emitter = Audio_EmitterCreate();
    Audio_EmitterSetListenerMask(emitter, 6);
    struct Case
    {
        std::vector<std::pair<const char*, double>> members;
        bool withPosition;
        SoundPlayParams expected;
    };
    // Starts from the defaults and lets f change them, so a row states only what should differ and
    // the rest is checked against the defaults.
    auto with = [](auto f)
    {
        SoundPlayParams p;
        f(p);
        return p;
    };
    // In the second row gain -3 and offset -0.5 are raised to 0, and pitch 0 to DBL_MIN, the
    // smallest positive normal double, so it stays above zero. The last two rows pass a position
    // as well, yet expect x and falloffMax at their defaults because of the emitter. Its mask 6
    // applies unless the request gives listener_mask itself.
    const Case cases[] = {
        {{}, false, SoundPlayParams{}},
        {{{"sound", 3}, {"gain", -3}, {"pitch", 0}, {"offset", -0.5}, {"loop", 1}, {"priority", 4}}, false,
         with([](SoundPlayParams& p) { p.sound = 3, p.gain = 0, p.pitch = DBL_MIN, p.offset = 0, p.loop = true, p.priority = 4; })},
        {{{"offset", -1}}, false, SoundPlayParams{}},
        {{}, true, with([](SoundPlayParams& p) { p.spatialMode = 1, p.x = 10, p.falloffMax = 300; })},
        {{{"emitter", (double)emitter}}, true,
         with([&](SoundPlayParams& p) { p.spatialMode = 2, p.emitter = emitter, p.listenerMask = 6; })},
        {{{"emitter", (double)emitter}, {"listener_mask", 9}}, true,
         with([&](SoundPlayParams& p) { p.spatialMode = 2, p.emitter = emitter, p.listenerMask = 9; })},
    };
    for (const Case& c : cases)
    {
        CScriptObject request, position;
        for (const auto& [name, value] : c.members)
            *request.GetOrAddMember(name) = RValue_Real(value);
        if (c.withPosition)
        {
            *position.GetOrAddMember("x") = RValue_Real(10);
            *position.GetOrAddMember("falloff_max") = RValue_Real(300);
            RValue* at = request.GetOrAddMember("position");
            at->kind = RVK_Struct;
            at->pObj = &position;
        }
        const SoundPlayParams p = SoundPlayParams_FromStruct(&request);
        const SoundPlayParams& e = c.expected;
        const std::string what = std::to_string(&c - cases);
        EXPECT_EQ(p.spatialMode, e.spatialMode) << what;
        EXPECT_EQ(p.sound, e.sound) << what;
        EXPECT_EQ(p.priority, e.priority) << what;
        EXPECT_EQ(p.loop, e.loop) << what;
        EXPECT_EQ(p.gain, e.gain) << what;
        EXPECT_EQ(p.offset, e.offset) << what;
        EXPECT_EQ(p.pitch, e.pitch) << what;
        EXPECT_EQ(p.listenerMask, e.listenerMask) << what;
        EXPECT_EQ(p.emitter, e.emitter) << what;
        EXPECT_EQ(p.x, e.x) << what;
        EXPECT_EQ(p.falloffMax, e.falloffMax) << what;
        EXPECT_EQ(p.falloffFactor, 1.0f) << what;
        // position is declared after request and is therefore destroyed first. Overwriting the
        // member keeps request from pointing at a dead object when its own destructor runs.
        if (c.withPosition) *request.GetOrAddMember("position") = RValue_Real(0);
    }
}

TEST_F(AudioChunks, APlayedSoundEndsAsAnAsyncEventAndAStreamedFileIsLookedForOnce)
{
    HostClock_UseFake(0);
    Image im;
    // 0.05 s of mono 16-bit silence at 48000 Hz.
    const uint32_t entry = im.U32(44 + 4800);
    for (uint32_t w : {0x46464952u, 36u + 4800u, 0x45564157u, 0x20746d66u, 16u, 0x00010001u, 48000u, 96000u,
                       0x00100002u, 0x61746164u, 4800u})
        im.U32(w);
    im.bytes.resize(im.bytes.size() + 4800, 0);
    const uint32_t beep = im.Sound(im.Text("beep"), 101, 0, 1.0f, 0, 0, 0.05f);
    const uint32_t music = im.Sound(im.Text("music"), 100, im.Text("nowhere.ogg"), 1.0f, 0, -1, 3.0f);
    const std::vector<uint8_t> sond = im.List({beep, music}), audo = im.List({entry});
    bool bad = false;
    ASSERT_TRUE(Audio_LoadSounds(sond.data(), (uint32_t)sond.size(), im.bytes.data(), im.bytes.size(), &bad));
    ASSERT_TRUE(Audio_LoadAudioData(audo.data(), (uint32_t)audo.size(), im.bytes.data(), im.bytes.size(), 0, &bad));
    Audio_Init();
    // Empties the queue, so the counts below include only events raised from here on.
    AsyncEvent_FreeAll();
    SoundPlayParams p;
    p.sound = 0;
    EXPECT_EQ(Audio_SoundPlay(p), 400001);
    for (int i = 0; i < 10; ++i)
    {
        // Ten steps of 16667 microseconds add up to about 0.167 s, well past the 0.05 s of the
        // sound, so its end falls within the loop.
        HostClock_Advance(16667);
        Audio_Tick();
    }
    EXPECT_EQ(AsyncEvent_PendingCount(), 1) << "the end of the sound";
    const int32_t v = Audio_SoundPlay(p);
    // A stop is reported like a natural end. Nothing takes events off the queue in between, so the
    // count grows from 1 to 2.
    Audio_SoundStop(v);
    Audio_Tick();
    EXPECT_EQ(AsyncEvent_PendingCount(), 2) << "the stop";
    EXPECT_FALSE(Audio_SoundIsPlaying(v));

    console.lines.clear();
    p.sound = 1;
    EXPECT_EQ(Audio_SoundPlay(p), -1);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_NE(console.lines[0].find("Failed to find streamed sound with path '"), std::string::npos)
        << console.lines[0];
    EXPECT_FALSE(g_StreamedSoundSet.count(1));
    // The event queue and the clock are global and the fixture's TearDown does not touch them, so
    // they are put back here.
    AsyncEvent_FreeAll();
    HostClock_UseReal();
}

TEST_F(AudioChunks, TheListenerAnswersInMaps)
{
    Audio_Init();
    Audio_ListenerSetPosition(0, 1, 2, 3);
    // Chosen to differ from the 1 expected of the info map below, which shows that the map's mask
    // is not this one.
    Audio_ListenerSetGlobalMask(12);
    const int32_t data = Audio_ListenerGetData(0);
    ASSERT_GE(data, 0);
    const struct
    {
        const char* key;
        double value;
    } entries[] = {{"x", 1}, {"z", 3}, {"vx", 0}, {"lookat_z", 1}, {"up_y", 1}, {"up_z", 0}};
    for (const auto& e : entries)
    {
        const RValue* v = DsMap_Find(data, e.key);
        ASSERT_NE(v, nullptr) << e.key;
        EXPECT_EQ(RValue_ToReal(v), e.value) << e.key;
    }
    // The map is left to the caller, who destroys it by index once the values are read.
    DsMap_DestroyIndex(data);
    const int32_t info = Audio_ListenerGetInfo(0);
    ASSERT_GE(info, 0);
    EXPECT_EQ(RValue_ToReal(DsMap_Find(info, "mask")), 1.0) << "whatever the global mask holds";
    DsMap_DestroyIndex(info);
    EXPECT_EQ(Audio_ListenerGetInfo(1), -1);
    EXPECT_EQ(Audio_ListenerGetCount(), 1);
}

class SoundGame : public testgame::HostGame
{
  protected:
    // Counts lines, not occurrences: a line that holds part twice still adds 1.
    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
};

const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Audio/fixtures/";

TEST_F(SoundGame, StartUpReadsTheSoundsAndPreparesGroupZero)
{
    const std::string path = Write(".sound \"beep\" \"" + kFixtures + "mono16.wav\" gain=0.5\n" +
                                   ".sound empty\n" +
                                   ".sound \"odd\" \"" + kFixtures + "sox_s16.wav\"\n" +
                                   ".sound \"flat\" \"" + kFixtures + "float.wav\"\n" +
                                   ".audiogroup \"audiogroup_default\"\n"
                                   ".rooms 0\n.window 32 32\n.room Only\n.endroom\n");
    // The exit code is 0 although one file yields no buffer: a sound that cannot be prepared is
    // reported and start-up goes on.
    ASSERT_EQ(Run("-game \"" + path + "\"", 3), 0);
    EXPECT_EQ(Count("Failed to create AL buffer from file image"), 1u) << "only the float image fails";
    EXPECT_EQ(Count("unknown Chunk"), 0u);
    EXPECT_EQ(Count("Malformed"), 0u);
}

TEST_F(SoundGame, ADamagedSoundChunkStopsTheLoadWithItsMessage)
{
    // The only word in the chunk is its count, so not even one offset follows it.
    const std::string path = Write(".chunk SOND\n    .u32 1000\n.endchunk\n"
                                   ".rooms 0\n.window 32 32\n.room Only\n.endroom\n");
    EXPECT_NE(Run("-game \"" + path + "\"", 3), 0);
    EXPECT_GE(Count("Malformed archive: the sounds chunk lists 1000 entries in 4 bytes"), 1u);
    // With -noaudio the chunk is not read at all.
    lines.clear();
    EXPECT_EQ(Run("-game \"" + path + "\" -noaudio", 3), 0);
    EXPECT_EQ(Count("Malformed"), 0u);
    // The switch sets this global, and SoundGame adds no TearDown to reset it as AudioChunks does.
    // Left on, it would make later sound loads in the same process skip their chunks.
    g_NoAudio = false;
}
} // namespace
