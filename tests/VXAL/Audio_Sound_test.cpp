// Sound assets and voices through the library's own calls on the null device
// under the fake clock: WAVE images from the standard tools, the asset table,
// voice ids and their wrap, priority stealing, wall-clock fades, pitch and loop
// point clamps, and the end-of-playback queue's counting rule.
#include "Host/Host_Clock.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Buffer.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/Audio_Noise.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// RUNNER_SOURCE_DIR has to be a string literal for this concatenation. The trailing slash lets a
// bare file name be appended.
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Audio/fixtures/";

// Opened in binary mode so no byte is translated. A file that cannot be opened gives an empty
// vector, not a failure, so a caller that expects a refusal has to rule that out itself.
std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream f(kFixtures + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// At file scope because the logger hook is a plain function with no way to reach the fixture.
// SetUp empties it, and tests clear it again when only the next call's lines matter.
std::vector<std::string> g_logged;
// Joins level and text with one space and keeps the text's newline: level 2 with "Error: x\n" is
// stored as "2 Error: x\n". Expected lines must be spelled the same way.
void Capture(int32_t level, const char* text, const char*)
{
    g_logged.push_back(std::to_string(level) + " " + text);
}
// Static storage, so the pointer handed to VXAL_SetLogger stays valid until TearDown takes it
// back.
const AudioLoggerHooks kCapture{Capture};

// A mono 16-bit WAVE image of constant samples.
std::vector<uint8_t> ConstantWave(uint32_t frames, uint32_t rate, int16_t value)
{
    std::vector<uint8_t> w;
    // Bytes are pushed lowest first, as WAVE requires, whatever the host's own byte order.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back((uint8_t)(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { w.push_back((uint8_t)v); w.push_back((uint8_t)(v >> 8)); };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own first 8 bytes: 36 bytes of header plus 2 per
    // frame, so 48000 frames give 96036.
    u32(36 + frames * 2);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // A 16-byte format body: PCM, one channel, the rate, the byte rate (rate x 2), 2 bytes per
    // frame, 16 bits.
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) u16((uint16_t)value);
    return w;
}

// VXAL_Init is left to each test, so sounds can be registered before it or the asset table used
// without it. The logger, the clock and the asset table are process-wide, which is why SetUp and
// TearDown both reset them.
class AudioSounds : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // From here on time moves only through HostClock_Advance, which makes fades, positions and
        // voice ends repeatable.
        HostClock_UseFake(0);
        g_logged.clear();
        VXAL_SetLogger(&kCapture);
        Audio_ClearAssets();
    }
    void TearDown() override
    {
        // Quit runs first, while the assets, the sound data in blocks and the logger still exist.
        // Some tests have already called it themselves, so it has to accept being called again.
        VXAL_Quit();
        Audio_ClearAssets();
        VXAL_SetLogger(nullptr);
        HostClock_UseReal();
    }
    // A sound of group 0 whose data is image (kept by the fixture); its index.
    int32_t AddSound(const char* name, const std::vector<uint8_t>& image, float duration)
    {
        // The data call takes a pointer and no size, so the block starts with the image's length
        // in 4 bytes. Growing the outer vector moves the inner ones without moving their bytes, so
        // pointers handed over earlier stay valid.
        auto& block = blocks.emplace_back(4 + image.size());
        const uint32_t n = (uint32_t)image.size();
        memcpy(block.data(), &n, 4);
        memcpy(block.data() + 4, image.data(), n);
        // Group 0 and dataIndex here must match the pair passed to VXAL_AudioSetData below; that
        // pair is what ties the record to its data.
        AudioAssetRecord r{name, nullptr, 101, 1.0f, 0, dataIndex, duration};
        int32_t index = -1;
        EXPECT_EQ(VXAL_AudioCreate(&r, &index), AudioResult_Ok);
        // The increment comes after use: this call gets the index written into the record, and the
        // next sound gets a slot of its own.
        EXPECT_EQ(VXAL_AudioSetData(0, dataIndex++, block.data()), AudioResult_Ok);
        return index;
    }
    // Returns the voice id, or -1 when no voice was started. A refused play still reports
    // AudioResult_Ok, so the id is the only sign of it; the start value -2 would expose a call
    // that never wrote the id.
    static int32_t Play(int32_t sound, double priority = 0.0, bool loop = false)
    {
        SoundPlayParams p;
        p.sound = sound;
        p.priority = priority;
        p.loop = loop;
        int32_t id = -2;
        EXPECT_EQ(VXAL_AudioPlay(&p, &id), AudioResult_Ok);
        return id;
    }
    // The clock moves before each tick, so a tick sees the time of its own frame. Frames(20,
    // 16667) covers 333340 microseconds.
    static void Frames(int count, int64_t stepUs)
    {
        for (int i = 0; i < count; ++i)
        {
            HostClock_Advance(stepUs);
            VXAL_Tick();
        }
    }
    // Pops until the queue reports something other than Ok. This empties it, so a later call
    // returns just the events queued since.
    static std::vector<PlaybackEndRecord> Ends()
    {
        std::vector<PlaybackEndRecord> out;
        PlaybackEndRecord r{};
        while (VXAL_PlaybackEndPop(&r) == AudioResult_Ok) out.push_back(r);
        return out;
    }
    // The gain the source is moving to (the device ramps towards it).
    static float SourceGain(int32_t slot)
    {
        // The array getter needs somewhere to write its count, which is not used here. The slot is
        // not checked against it, so it must lie below the voice count.
        int32_t n = 0;
        const ALsource* src = AL_FindSource(vxalcGetCurrentContext(), VXAL_SourceArray(&n)[slot]);
        return src ? src->targetGain : -1.0f;
    }
    // Compares the whole line, level prefix and newline included; a partial match does not count.
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : g_logged)
            if (l == line) return true;
        return false;
    }
    // Members are destroyed after TearDown, so the sound data outlives VXAL_Quit.
    std::vector<std::vector<uint8_t>> blocks;
    int32_t dataIndex = 0;
};

// Each line of expected.txt holds a file name, a frame count and a rate, which are compared with
// the buffer that the loader registers in the current context.
TEST_F(AudioSounds, WaveImagesOfTheStandardToolsLoadWithTheirFramesAndRate)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    std::ifstream list(kFixtures + "expected.txt");
    std::string line;
    int checked = 0;
    while (std::getline(list, line))
    {
        std::istringstream in(line);
        std::string name;
        uint32_t frames = 0;
        int32_t rate = 0;
        in >> name >> frames >> rate;
        const std::vector<uint8_t> image = ReadFixture(name);
        const int32_t buffer = Wav_CreateBuffer(image.data(), image.size());
        // A result of 0 means refused. This has to stop the test, because the lookup by name below
        // throws for a buffer that does not exist.
        ASSERT_GT(buffer, 0) << name;
        const ALbuffer* b = vxalcGetCurrentContext()->buffersByName.at(buffer);
        EXPECT_EQ(b->frames, frames) << name;
        EXPECT_EQ(b->rate, rate) << name;
        ++checked;
    }
    // Without this count a missing or shortened list would let the loop above pass with nothing
    // checked.
    EXPECT_EQ(checked, 8) << "python's and sox's images";
    for (const char* name : {"float.wav", "pcm24.wav", "three.wav", "databeforefmt.wav"})
    {
        const std::vector<uint8_t> image = ReadFixture(name);
        // An empty image is refused too, so a missing fixture would otherwise look like the
        // expected refusal.
        ASSERT_FALSE(image.empty()) << name;
        EXPECT_EQ(Wav_CreateBuffer(image.data(), image.size()), 0) << name;
    }
}

TEST_F(AudioSounds, ATruncatedImageIsRefusedWithoutReadingPastItsEnd)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    for (const char* name : {"extra.wav", "mono8.wav", "sox_s16.wav"})
    {
        const std::vector<uint8_t> image = ReadFixture(name);
        // Each cut in its own block of exactly that size, so a read beyond
        // it is a heap overflow.
        for (size_t n = 0; n + 1 < image.size(); ++n)
        {
            std::vector<uint8_t> cut(image.begin(), image.begin() + (long)n);
            const int32_t b = Wav_CreateBuffer(cut.data(), cut.size());
            // Only a missing final pad byte leaves a whole image.
            EXPECT_EQ(b, 0) << name << " cut to " << n;
        }
    }
    EXPECT_EQ(Wav_CreateBuffer("RIFF", 4), 0) << "no form type to read";
    EXPECT_EQ(Wav_CreateBuffer(nullptr, 100), 0);
}

// Runs without VXAL_Init: creating, finding, listing and reading the gain of assets all work on
// the table alone.
TEST_F(AudioSounds, TheAssetTableNamesIndicesAndHidesPlaceholders)
{
    AudioAssetRecord a{"shot", nullptr, 101, 0.5f, 0, 0, 1.0f};
    // Group -1 and data index -1 mark a placeholder. It still takes index 1, so the record after
    // it gets 2, but counting and listing pass over it.
    AudioAssetRecord unused{"unused", nullptr, 104, 1.0f, -1, -1, -1.0f};
    AudioAssetRecord again{"shot", nullptr, 0, 1.0f, 0, 1, -1.0f};
    int32_t i0 = -1, i1 = -1, i2 = -1, found = -1;
    ASSERT_EQ(VXAL_AudioCreate(&a, &i0), AudioResult_Ok);
    ASSERT_EQ(VXAL_AudioCreate(&unused, &i1), AudioResult_Ok);
    ASSERT_EQ(VXAL_AudioCreate(&again, &i2), AudioResult_Ok);
    EXPECT_EQ(std::vector<int32_t>({i0, i1, i2}), std::vector<int32_t>({0, 1, 2}));
    ASSERT_EQ(VXAL_AudioFind("shot", &found), AudioResult_Ok);
    EXPECT_EQ(found, 0) << "the first of two with one name";
    EXPECT_EQ(VXAL_AudioFind("none", &found), AudioResult_InvalidValue);
    int32_t count = 0;
    VXAL_AudioGetCount(&count);
    EXPECT_EQ(count, 2) << "the placeholder is not counted";
    // Sized by the count of 2, not by the highest index: the list holds 0 and 2.
    int32_t listed[2] = {-1, -1};
    VXAL_AudioList(listed);
    EXPECT_EQ(listed[1], 2);
    EXPECT_EQ(Audio_GetAsset(-1), nullptr);
    EXPECT_EQ(Audio_GetAsset(200003), nullptr) << "an empty queue table";
    // The records above use data indices 0, 1 and -1; 7 belongs to none of them.
    EXPECT_EQ(VXAL_AudioSetData(0, 7, nullptr), AudioResult_InvalidIndex);
    float gain = 0.0f;
    EXPECT_EQ(VXAL_AudioGetGain(0, &gain), AudioResult_Ok);
    EXPECT_FLOAT_EQ(gain, 0.5f);
}

// The clock never advances in this test, so every voice started stays alive and keeps its id
// taken.
TEST_F(AudioSounds, VoiceIdsCountFrom400001AndWrapPastTheLargestInt)
{
    const int32_t s = AddSound("beep", ConstantWave(48000, 48000, 1000), 1.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    EXPECT_EQ(Play(s), 400001);
    EXPECT_EQ(Play(s), 400002);
    // Winds the counter back onto ids in use: 400001 and 400002 are both still playing, so the
    // search ends at 400003.
    AudioNoise_SetNextVoiceId(400001);
    EXPECT_EQ(Play(s), 400003) << "ids still playing are stepped over";
    AudioNoise_SetNextVoiceId(INT32_MAX);
    EXPECT_EQ(Play(s), INT32_MAX);
    // One past INT32_MAX would overflow, so the counter returns to 400001. The first three ids are
    // still playing, which makes 400004 the next free one.
    EXPECT_EQ(Play(s), 400004);
    EXPECT_EQ(Play(AddSound("broken", {1, 2, 3}, 1.0f)), -1) << "prepared after Init: no buffer";
    // 12345 is below the voice range and names no asset.
    EXPECT_EQ(Play(12345), -1);
}

TEST_F(AudioSounds, PauseResumeAndPositionWorkOnAVoiceOrEveryVoiceOfAnAsset)
{
    const int32_t s = AddSound("beep", ConstantWave(96000, 48000, 1000), 2.0f);
    // Belongs to group 1, which is never loaded here; it serves the refusal checked at the end.
    AudioAssetRecord other{"elsewhere", nullptr, 101, 1.0f, 1, 0, 1.0f};
    int32_t inGroupOne = -1;
    VXAL_AudioCreate(&other, &inGroupOne);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const int32_t a = Play(s), b = Play(s);
    bool paused = false, playing = false;
    VXAL_AudioPause(a);
    VXAL_AudioIsPaused(a, &paused);
    VXAL_AudioIsPlaying(a, &playing);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(playing) << "a paused voice still counts as playing";
    VXAL_AudioIsPaused(b, &paused);
    EXPECT_FALSE(paused);
    // The same call takes either kind of handle: an asset index such as s reaches every voice of
    // that asset, an id from 400001 up reaches one voice.
    VXAL_AudioPause(s);
    VXAL_AudioIsPaused(b, &paused);
    EXPECT_TRUE(paused) << "the asset's handle pauses every voice of it";
    VXAL_AudioResume(s);
    VXAL_AudioIsPaused(s, &paused);
    EXPECT_FALSE(paused);
    VXAL_AudioPauseAll();
    VXAL_AudioIsPaused(a, &paused);
    EXPECT_TRUE(paused);
    VXAL_AudioResumeAll();
    VXAL_AudioIsPaused(a, &paused);
    EXPECT_FALSE(paused);

    // The sound lasts exactly 2 seconds, so a position equal to the duration is already refused.
    EXPECT_EQ(VXAL_AudioSetPlaybackPosition(s, 2.0f), AudioResult_InvalidValue);
    EXPECT_STREQ(VXAL_GetLastError(), "Audio playback position cannot be greater than its duration\n");
    EXPECT_EQ(VXAL_AudioSetPlaybackPosition(s, 0.5f), AudioResult_Ok);
    const int32_t c = Play(s);
    // One microsecond is enough for a tick while leaving the position practically where the voice
    // started.
    Frames(1, 1);
    float at = 0.0f;
    VXAL_AudioGetPlaybackPosition(c, &at);
    EXPECT_NEAR(at, 0.5f, 0.01f) << "new voices start at the asset's position";
    // Lies in the range of voice ids, but no voice has that id.
    EXPECT_EQ(VXAL_AudioPause(999999), AudioResult_InvalidInstance);

    EXPECT_EQ(Play(inGroupOne), -1);
    EXPECT_TRUE(Logged("2 Error: Audio group for elsewhere (1) is not loaded\n"));
}

// Each case fills both voices, may stop one with a fade, then asks for a third. The victim must be
// a voice already fading, else the first with the lowest priority below the request.
TEST_F(AudioSounds, StealingTakesTheStrictlyLowestEarliestPriorityFadingOutFirst)
{
    const int32_t s = AddSound("beep", ConstantWave(48000, 48000, 1000), 1.0f);
    struct Case
    {
        // Priorities of the two voices in slot order. {10, 10} against 10 fails since equal is not
        // lower; {10, 5} gives up slot 1; {3, 3} ties, so slot 0 goes. In {1, 2} slot 1 goes
        // although slot 0 is lower, because it is already fading.
        std::vector<double> busy;
        double request;
        int32_t stolenSlot; // -1: the play fails
        int32_t fadingSlot; // a voice stopped with a fade first, -1 none
    } cases[] = {
        {{10, 10}, 10, -1, -1},
        {{10, 5}, 10, 1, -1},
        {{3, 3}, 10, 0, -1},
        {{1, 2}, 10, 1, 1},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
        // With two voices, the third play has to steal or fail.
        VXAL_EngineSetNumVoices(2);
        std::vector<int32_t> ids;
        for (double p : c.busy) ids.push_back(Play(s, p));
        // No tick follows, so the stopped voice is still fading and still holds its slot when the
        // next play arrives.
        if (c.fadingSlot >= 0) VXAL_AudioStop(ids[(size_t)c.fadingSlot]);
        const int32_t id = Play(s, c.request);
        if (c.stolenSlot < 0)
            EXPECT_EQ(id, -1);
        else
        {
            bool exists = true;
            VXAL_AudioExists(ids[(size_t)c.stolenSlot], &exists);
            EXPECT_FALSE(exists) << "slot " << c.stolenSlot << " stolen";
            VXAL_AudioExists(id, &exists);
            EXPECT_TRUE(exists);
        }
        // Ends the case with its voices gone. The asset table survives this, so s is still valid
        // after the next VXAL_Init.
        VXAL_Quit();
    }
}

TEST_F(AudioSounds, AFadeFollowsTheClockAtAnyFrameRate)
{
    const int32_t s = AddSound("beep", ConstantWave(480000, 48000, 1000), 10.0f);
    for (const int64_t step : {33333, 16667})
    {
        ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
        const int32_t v = Play(s);
        VXAL_AudioSetGain(v, 0.0f, 1000);
        // The division truncates: 500000 / 33333 gives 15 frames or 499995 us, 500000 / 16667
        // gives 29 frames or 483343 us. The second leaves a gain near 0.517, which is why the
        // tolerance is 0.02.
        Frames((int)(500000 / step), step);
        float gain = -1.0f;
        VXAL_AudioGetGain(v, &gain);
        EXPECT_NEAR(gain, 0.5f, 0.02f) << "half a second at a frame of " << step << " us";
        // Takes the total past one second at both rates (1099989 and 1066688 us), so the gain must
        // have settled on its target exactly.
        Frames((int)(600000 / step), step);
        VXAL_AudioGetGain(v, &gain);
        EXPECT_EQ(gain, 0.0f);
        // The asset's gain reaches its voices at once with no fade time.
        VXAL_AudioSetGain(v, 1.0f, 0);
        // The voice itself is back at 1.0, so the source's target shows the asset's 0.25 alone.
        // Slot 0 is right because v is the only voice since Init.
        VXAL_AudioSetGain(s, 0.25f, 0);
        EXPECT_FLOAT_EQ(SourceGain(0), 0.25f);
        VXAL_Quit();
    }
}

TEST_F(AudioSounds, PitchAndLoopPointsAreClippedWithTheirWarnings)
{
    const int32_t s = AddSound("beep", ConstantWave(96000, 48000, 1000), 2.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const int32_t v = Play(s, 0, true);
    VXAL_AudioSetPitch(v, 1000.0f);
    int32_t n = 0;
    float pitch = 0.0f;
    // Asks the source rather than the voice, so the value seen is the one the device works with.
    vxalGetSourcef(VXAL_SourceArray(&n)[0], AL_PITCH, &pitch);
    EXPECT_EQ(pitch, 256.0f);
    EXPECT_TRUE(Logged("3 Warning: Source pitch was clipped to 256.000000\n"));
    // The cases run in order on one voice, and each meets the loop points left by those before.
    // The end set to 1.5 is what clips the start of 1.8 to 1.5, so reordering them changes the
    // expected results.
    struct Case
    {
        bool start;
        double value, stored;
        const char* warning; // null: none
    } cases[] = {
        {false, 0.0, 0.0, nullptr},
        {false, -1.0, 0.0, "3 Warning: Loop end (-1.000000) was clipped to 0.000000 as it cannot be less than the loop start (0.000000)\n"},
        {false, 5.0, 2.0, "3 Warning: Loop end (5.000000) was clipped to 2.000000 as it cannot be greater than the duration\n"},
        {false, 1.5, 1.5, nullptr},
        {true, -0.5, 0.0, "3 Warning: Loop start was clipped to 0.000000 as it cannot be negative (-0.500000)\n"},
        {true, 1.8, 1.5, "3 Warning: Loop start (1.800000) was clipped to 1.500000 as it cannot be greater than the loop end (1.500000)\n"},
        {true, 0.5, 0.5, nullptr},
    };
    for (const Case& c : cases)
    {
        // Cleared per case so that a case without a warning can demand an empty log.
        g_logged.clear();
        if (c.start) VXAL_AudioSetLoopStart(v, c.value);
        else VXAL_AudioSetLoopEnd(v, c.value);
        // Starts at a value that no case stores, so a getter that writes nothing is noticed.
        double got = -1.0;
        if (c.start) VXAL_AudioGetLoopStart(v, &got);
        else VXAL_AudioGetLoopEnd(v, &got);
        EXPECT_EQ(got, c.stored) << c.value;
        if (c.warning) EXPECT_TRUE(Logged(c.warning)) << c.warning;
        else EXPECT_TRUE(g_logged.empty()) << g_logged.front();
    }
    bool looping = false;
    VXAL_AudioGetLoopState(v, &looping);
    EXPECT_TRUE(looping);
}

TEST_F(AudioSounds, EveryVoiceGetsOneEndOfPlaybackEventWithHowItEnded)
{
    // 0.1 s of sound: the null device mixes blocks of 1600 frames.
    const int32_t s = AddSound("beep", ConstantWave(4800, 48000, 1000), 0.1f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    // What counts is whether the sound had reached its end when the stop came, not whether a stop
    // was called: the third case is stopped and still reports false.
    struct Case
    {
        const char* what;
        int stopAfterFrames; // -1: never stopped
        bool wasStopped;
    } cases[] = {
        {"ran out by itself", -1, false},
        {"stopped while playing", 1, true},
        {"ran out, then stopped before the tick", 20, false},
    };
    for (const Case& c : cases)
    {
        const int32_t v = Play(s);
        ASSERT_GE(v, 400001);
        if (c.stopAfterFrames == 20)
        {
            // Mixes 0.2 s directly, without a tick. The source has run out by then, but the voice
            // has not been collected, which is the gap the stop has to fall into.
            HostClock_Advance(200000);
            vxalcDeviceMixDue(VXAL_OutputDevice());
            VXAL_AudioStop(v);
        }
        else if (c.stopAfterFrames >= 0)
        {
            // After one frame of about 17 ms the 100 ms sound is still playing, so the stop really
            // cuts it short.
            Frames(c.stopAfterFrames, 16667);
            VXAL_AudioStop(v);
        }
        // About a third of a second, more than the sound's length, so each case has ended and its
        // event is queued before the queue is read.
        Frames(20, 16667);
        const std::vector<PlaybackEndRecord> ends = Ends();
        ASSERT_EQ(ends.size(), 1u) << c.what;
        EXPECT_EQ(ends[0].voiceId, v) << c.what;
        EXPECT_EQ(ends[0].assetIndex, s);
        EXPECT_EQ(ends[0].wasStopped, c.wasStopped) << c.what;
    }
    // Two voices on one source one after the other: two events in order.
    const int32_t a = Play(s);
    Frames(20, 16667);
    // The first voice has ended, so its source is free to be used again; its event must not be
    // lost or merged with the new voice's.
    const int32_t b = Play(s);
    Frames(20, 16667);
    std::vector<PlaybackEndRecord> ends = Ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].voiceId, a);
    EXPECT_EQ(ends[1].voiceId, b);
    Frames(2, 16667);
    EXPECT_TRUE(Ends().empty()) << "collecting with nothing reported adds nothing";
    // A new voice count ends every registered voice as stopped.
    const int32_t c1 = Play(s), c2 = Play(s);
    // No tick lies between this and reading the queue: the events are queued by the call itself,
    // in the order the voices were started.
    VXAL_EngineSetNumVoices(4);
    ends = Ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].voiceId, c1);
    EXPECT_EQ(ends[1].voiceId, c2);
    EXPECT_TRUE(ends[0].wasStopped && ends[1].wasStopped);
    PlaybackEndRecord* none = nullptr;
    EXPECT_EQ(VXAL_PlaybackEndPop(none), AudioResult_NullParameter);
}

TEST_F(AudioSounds, EmittersComeBackWithDefaultsAndRefuseFreedIndices)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    int32_t e = -1, again = -1;
    ASSERT_EQ(VXAL_EmitterCreate(&e), AudioResult_Ok);
    // Moves falloff, pitch and gain off their defaults, so that the values read after the second
    // create show a reset.
    VXAL_EmitterSetFalloff(e, 5, 6, 7);
    VXAL_EmitterSetPitch(e, 3.0);
    VXAL_EmitterSetGain(e, 0.5, 0);
    ASSERT_EQ(VXAL_EmitterFree(e), AudioResult_Ok);
    EXPECT_EQ(VXAL_EmitterSetFalloff(e, 1, 2, 3), AudioResult_InvalidIndex);
    EXPECT_STREQ(VXAL_GetLastError(), "Index did not map to an existing audio emitter\n");
    ASSERT_EQ(VXAL_EmitterCreate(&again), AudioResult_Ok);
    // The freed index is handed out again, so a handle kept from before the free would now reach
    // the new emitter.
    EXPECT_EQ(again, e);
    float pitch = 0.0f, gain = 0.0f;
    VXAL_EmitterGetPitch(e, &pitch);
    VXAL_EmitterGetGain(e, &gain);
    EXPECT_EQ(pitch, 1.0f);
    EXPECT_EQ(gain, 1.0f);
    VXAL_EmitterSetGain(e, 0.25, -5);
    VXAL_EmitterGetGain(e, &gain);
    EXPECT_EQ(gain, 0.25f) << "a negative time is immediate";
    int32_t highest = 0, size = 0;
    uint32_t live = 0;
    // After create, free and create the highest index is still 0 and one emitter is live, so the
    // freed one is not counted twice.
    VXAL_EngineGetNumEmitters(&highest, &size, &live);
    EXPECT_EQ(highest, 0);
    EXPECT_EQ(live, 1u);
    bool exists = true;
    VXAL_EmitterExists(-1, &exists);
    EXPECT_FALSE(exists);
}

TEST_F(AudioSounds, VoicesOnAnEmitterFollowItAndFallOffWithDistance)
{
    // Ten seconds outlast both measurements, and an amplitude of 16000, about half of full scale,
    // gives a peak well above the 0.1 asserted below.
    const int32_t s = AddSound("hum", ConstantWave(480000, 48000, 16000), 10.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    VXAL_EngineSetFalloffModel(2); // inverse distance, clamped
    VXAL_EngineSetDebugMode(true);
    int32_t e = -1;
    VXAL_EmitterCreate(&e);
    SoundPlayParams p;
    p.sound = s;
    p.spatialMode = 2;
    // No emitter 7 exists, so the play gives -1 and an error; a freed index is reported with a
    // different text further down.
    p.emitter = 7;
    int32_t v = 0;
    VXAL_AudioPlay(&p, &v);
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(Logged("2 Error: No emitter found for index 7\n"));
    p.emitter = e;
    VXAL_AudioPlay(&p, &v);
    ASSERT_GE(v, 400001);
    // Returns the loudest absolute sample after six frames, about 0.1 s, in which the new position
    // reaches the device and the gain ramp runs. The samples are read before the signal is
    // released.
    auto peak = [&]
    {
        Frames(6, 16667);
        AudioDebugSignal sig{};
        EXPECT_EQ(VXAL_EngineAcquireDebugSignal(&sig), AudioResult_Ok);
        float m = 0.0f;
        for (int32_t i = 0; sig.samples && i < sig.frames * sig.channels; ++i)
            m = std::max(m, std::fabs(sig.samples[i]));
        VXAL_EngineReleaseDebugSignal(&sig);
        return m;
    };
    // Straight ahead, so the panning stays the same: at the reference distance
    // the full gain, 1000 away (reference 100, factor 1) 100 / 1000 of it.
    VXAL_EmitterSetPosition(e, 0.0f, 0.0f, 100.0f);
    // At the reference distance the inverse model gives 100 / (100 + 1 x (100 - 100)) = 1.
    // Dividing far by near cancels the sample level and the panning, leaving the distance gain
    // alone.
    const float near = peak();
    ASSERT_GT(near, 0.1f);
    VXAL_EmitterSetPosition(e, 0.0f, 0.0f, 1000.0f);
    const float far = peak();
    EXPECT_NEAR(far / near, 0.1f, 0.02f);
    int32_t n = 0;
    const ALsource* src = AL_FindSource(vxalcGetCurrentContext(), VXAL_SourceArray(&n)[0]);
    EXPECT_EQ(src->position[2], 1000.0f) << "the tick pushed the emitter's position";
    // The emitter's pitch of 0 is clamped on its voices with the warning.
    g_logged.clear();
    // 1/256 is 0.00390625, printed as 0.003906: the lower bound mirrors the upper one of 256.
    VXAL_EmitterSetPitch(e, 0.0);
    EXPECT_TRUE(Logged("3 Warning: Source pitch was clipped to 0.003906\n"));
    // Freeing the emitter stops its voices at once, as stopped.
    VXAL_EmitterFree(e);
    // Checked before any tick, so the voice has to be gone when the free returns; the tick after
    // it is there to collect the event.
    bool exists = true;
    VXAL_AudioExists(v, &exists);
    EXPECT_FALSE(exists);
    Frames(1, 16667);
    const std::vector<PlaybackEndRecord> ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].wasStopped);
    p.emitter = e;
    VXAL_AudioPlay(&p, &v);
    EXPECT_TRUE(Logged("2 Error: Emitter 0 is inactive\n"));
}

TEST_F(AudioSounds, AnEmitterMovesBetweenBusesAndItsVoicesFollow)
{
    const int32_t s = AddSound("hum", ConstantWave(48000, 48000, 1000), 1.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    int32_t e = -1, bus = -1, handle = -1, count = -1;
    VXAL_EmitterCreate(&e);
    ASSERT_EQ(VXAL_BusCreate(&bus), AudioResult_Ok);
    ASSERT_EQ(VXAL_EmitterSetBus(e, bus), AudioResult_Ok);
    VXAL_EmitterGetBus(e, &handle);
    EXPECT_EQ(handle, bus);
    VXAL_BusGetEmitterCount(bus, &count);
    // Stops the test on a mismatch, because the array below has room for just one id.
    ASSERT_EQ(count, 1);
    int32_t ids[1] = {-1};
    VXAL_BusGetEmitterIds(bus, ids);
    EXPECT_EQ(ids[0], e);
    SoundPlayParams p;
    p.sound = s;
    p.spatialMode = 2;
    p.emitter = e;
    int32_t v = -1;
    VXAL_AudioPlay(&p, &v);
    ASSERT_GE(v, 400001);
    int32_t n = 0;
    // The pointer is kept across the bus changes, so the later check sees the same source being
    // rerouted. No tick runs in between, so the route changes within the call.
    const ALsource* src = AL_FindSource(vxalcGetCurrentContext(), VXAL_SourceArray(&n)[0]);
    EXPECT_EQ(src->outputBus, g_AudioMixer->FindBus(bus));
    VXAL_BusClearEmitters(bus);
    VXAL_EmitterGetBus(e, &handle);
    EXPECT_EQ(handle, 0) << "cleared back to the main bus";
    EXPECT_EQ(src->outputBus, g_AudioMixer->GetMainBus());
    // Puts the emitter back on the bus, so that destroying the bus has an emitter to hand over.
    VXAL_EmitterSetBus(e, bus);
    VXAL_BusDestroy(bus);
    VXAL_EmitterGetBus(e, &handle);
    EXPECT_EQ(handle, 0) << "a destroyed bus hands its emitters to the main bus";
}

TEST_F(AudioSounds, TheOneListenerIsIndexZero)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    EXPECT_EQ(VXAL_ListenerSetPosition(1, 1, 2, 3), AudioResult_InvalidIndex);
    EXPECT_STREQ(VXAL_GetLastError(), "Index did not map to an existing audio listener\n");
    // A negative gain is stored as 0. The variable starts at 1 so that an unwritten result fails.
    VXAL_ListenerSetGain(0, -2.0f);
    float gain = 1.0f;
    VXAL_ListenerGetGain(0, &gain);
    EXPECT_EQ(gain, 0.0f);
    // The global mask is separate from the listener's own mask, which still reads 1 below.
    VXAL_ListenerSetGlobalMask(4);
    AudioListenerInfo info{};
    ASSERT_EQ(VXAL_ListenerGetInfo(0, &info), AudioResult_Ok);
    EXPECT_STREQ(info.name, "default");
    EXPECT_EQ(info.mask, 1);
    VXAL_ListenerSetPosition(0, 5, 6, 7);
    Frames(1, 16667);
    float at[3] = {};
    vxalGetListenerfv(AL_POSITION, at);
    EXPECT_EQ(at[2], 7.0f) << "the tick hands the position to the device";
    VXAL_Quit();
    // Reading a listener needs a running library, unlike the asset table.
    EXPECT_EQ(VXAL_ListenerGetGain(0, &gain), AudioResult_NotInitialised);
}

// A plain test without the fixture: the buffer needs neither the library nor a device.
TEST(AudioSampleBuffer, SamplesInterleaveByChannelAndReadZeroOutsideTheSize)
{
    AudioBuffer b;
    ASSERT_TRUE(b.Resize(2, 3));
    b.Set(1, 2, 0.5f);
    EXPECT_EQ(b.Data()[1 + 2 * 2], 0.5f) << "channel + frame x channels";
    EXPECT_EQ(b.Get(1, 2), 0.5f);
    // One channel too many and a negative frame: both writes are dropped, so neighbouring samples
    // keep their values.
    b.Set(2, 0, 9.0f);
    b.Set(0, -1, 9.0f);
    EXPECT_EQ(b.Get(2, 0), 0.0f);
    EXPECT_EQ(b.Get(0, 3), 0.0f);
    const float* before = b.Data();
    // 1 x 6 needs the same six samples as 2 x 3. Frame 5 now falls on index 5, the cell that held
    // 0.5, so reading 0 there proves the clearing.
    ASSERT_TRUE(b.Resize(1, 6));
    EXPECT_EQ(b.Data(), before) << "within the storage: no new block";
    EXPECT_EQ(b.Get(0, 5), 0.0f) << "zeroed again";
    ASSERT_TRUE(b.Resize(2, 40));
    EXPECT_GE(b.Capacity(), 80u);
}
} // namespace
