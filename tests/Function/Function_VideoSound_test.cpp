// A video's sound in games run through the runner's start-up with the fake clock,
// heard in the blocks the null device mixes (--dump-audio): it plays on its own
// schedule whether or not the game draws the picture, whole and at the file's
// level, it fades out at a pause and a close and back in at a resume, and its
// voice raises no "audio playback ended" event of the game's.
#include "Host/VideoFixture.h"
#include "harness/AudioDump.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
constexpr int kRate = 48000;

// The tone of the files: whole periods of 480 Hz (100 samples), so it ends on
// zero and its own largest step is known.
std::vector<int16_t> Tone(int frames, int channels, double left, double right)
{
    std::vector<int16_t> s((size_t)frames * (size_t)channels);
    for (int n = 0; n < frames; ++n)
    {
        const double v = std::sin(2.0 * M_PI * 480.0 * n / kRate);
        s[(size_t)n * channels] = (int16_t)std::lrint(v * left * 32767.0);
        if (channels == 2) s[(size_t)n * 2 + 1] = (int16_t)std::lrint(v * right * 32767.0);
    }
    return s;
}

uint32_t Grey(int, int, int)
{
    return 0xFF808080u;
}

class VideoSound : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        std::filesystem::create_directories(dir / "save");
    }
    std::string Save(const std::string& name) { return (dir / "save" / name).string(); }

    // Runs the game for the frames with step after each frame's input; the
    // dumped blocks as interleaved stereo samples.
    std::vector<int16_t> Heard(const std::string& create, const std::string& step, long long frames)
    {
        lines.clear();
        const std::string ended = Str("ended") + "    call.i show_debug_message 1\n    popnull.v\n";
        const std::string source = ".code c_create\n" + create + "    exit.i\n.end\n.code c_step\n" + step +
                                   "    exit.i\n.end\n.code c_ended\n" + ended + "    exit.i\n.end\n" +
                                   ".object Control\n    .event create 0 c_create\n    .event step 0 c_step\n"
                                   "    .event other 80 c_ended\n.endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
        const std::string dump = (dir / "blocks.bin").string();
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpAudio = dump;
        o.commandLine = "-game \"" + Write(source) + "\"";
        EXPECT_EQ(HostDriver_Run(o), 0);
        return audiodump::ReadStereo16(dump);
    }
    bool Said(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
};

// A counter n and, at the given frames, the calls.
std::string AtFrames(const std::vector<std::pair<int, std::string>>& calls)
{
    std::string s = Set("n", Get("n") + Num(1) + "    add.v.v\n");
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const std::string label = "Not" + std::to_string(i);
        s += "    push.v global.n\n    push.i " + std::to_string(calls[i].first) + "\n    set.i.v eq\n    bf " + label +
             "\n" + Do(calls[i].second) + label + ":\n";
    }
    return s;
}
} // namespace

// Nothing draws the picture: the sound is heard sample for sample as the file
// holds it (times the volume), a mono sound in both channels at its full level, to
// its last sample (the picture's end comes while the voice still has its last
// block to play).
TEST_F(VideoSound, PlaysWholeAtItsLevelWithoutBeingDrawn)
{
    struct Case
    {
        const char* name;
        int channels;
        int pictureFrames; // at 10 a second
        double volume;
    };
    for (const Case& c : {Case{"mono, as long as the picture", 1, 10, 1}, Case{"stereo, past the picture", 2, 5, 1},
                          Case{"at half the volume", 1, 10, 0.5}})
    {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> sound = Tone(kRate, c.channels, 0.5 * c.volume, 0.25 * c.volume);
        const std::vector<int16_t> file = Tone(kRate, c.channels, 0.5, 0.25);
        ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 2, 10, c.pictureFrames, Grey, &file, kRate,
                                        c.channels));
        const std::vector<int16_t> heard =
            Heard(Do(Call("video_set_volume", {Num(c.volume)})) + Do(Call("video_open", {Str("clip.mkv")})), "", 90);
        size_t start = 0;
        while (start < heard.size() && heard[start] == 0)
            start += 2;
        ASSERT_LT(start, heard.size());
        start -= 2; // the tone starts on a zero
        ASSERT_GE(heard.size(), start + (size_t)kRate * 2);
        int wrong = 0;
        for (size_t k = 0; k < (size_t)kRate; ++k)
        {
            const int16_t left = sound[k * c.channels], right = sound[k * c.channels + c.channels - 1];
            if (std::abs(heard[start + 2 * k] - left) > 1 || std::abs(heard[start + 2 * k + 1] - right) > 1) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        for (size_t i = start + (size_t)kRate * 2; i < heard.size(); ++i)
            ASSERT_EQ(heard[i], 0) << "after the sound, at " << i;
        EXPECT_FALSE(Said("ended"));
    }
}

// Pause, resume and close while the tone plays: the sound stops and starts again
// without a step larger than the tone's own, and nothing is heard after the close.
TEST_F(VideoSound, PauseResumeAndCloseFade)
{
    const std::vector<int16_t> sound = Tone(2 * kRate, 1, 0.5, 0);
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 2, 10, 20, Grey, &sound, kRate));
    const std::string step = AtFrames({{30, Call("video_pause")}, {45, Call("video_resume")}, {80, Call("video_close")}});
    const std::vector<int16_t> heard =
        Heard(Set("n", Num(0)) + Do(Call("video_open", {Str("clip.mkv")})), step + Do(Call("video_draw")), 110);
    const int own = audiodump::LargestStep(sound, 1, 0);
    EXPECT_LE(audiodump::LargestStep(heard, 2, 0), own * 102 / 100);
    EXPECT_LE(audiodump::LargestStep(heard, 2, 1), own * 102 / 100);
    // Heard, silent while paused, heard again, then silent for good.
    std::vector<std::pair<size_t, size_t>> stretches; // [first, last] loud frame
    for (size_t f = 0; f < heard.size() / 2; ++f)
        if (std::abs(heard[2 * f]) > 1000)
        {
            if (stretches.empty() || f - stretches.back().second > 2400)
                stretches.push_back({f, f});
            else
                stretches.back().second = f;
        }
    ASSERT_EQ(stretches.size(), 2u);
    // 15 frames of the clock apart, 0.25 s: the pause lasted that long.
    const double gap = (double)(stretches[1].first - stretches[0].second) / kRate;
    EXPECT_NEAR(gap, 0.25, 0.05);
    EXPECT_LT(stretches[1].second, heard.size() / 2 - kRate / 10);
}

// The sound of a seek is the file's at the new position: a sound that holds one
// level for each tenth of a second, sought to 1.5 s while it plays, is heard
// going on from the level of 1.5 s to its end.
TEST_F(VideoSound, ASeekHearsTheSoundFromTheNewPosition)
{
    std::vector<int16_t> sound(2 * kRate);
    for (size_t n = 0; n < sound.size(); ++n)
        sound[n] = (int16_t)(1000 * (1 + n / (kRate / 10)));
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 2, 10, 20, Grey, &sound, kRate));
    const std::vector<int16_t> heard =
        Heard(Set("n", Num(0)) + Do(Call("video_open", {Str("clip.mkv")})),
              AtFrames({{12, Call("video_seek_to", {Num(1500)})}}), 60);
    // The levels heard, each once, in order.
    std::vector<int> levels;
    for (size_t f = 0; f + 1 < heard.size() / 2; ++f)
        if (heard[2 * f] % 1000 == 0 && heard[2 * f] != 0 && heard[2 * f] == heard[2 * f + 2] &&
            (levels.empty() || levels.back() != heard[2 * f]))
            levels.push_back(heard[2 * f]);
    const std::vector<int> expected = {1000, 2000, 16000, 17000, 18000, 19000, 20000};
    EXPECT_EQ(levels, expected);
}

// A looping video starts its sound again from the beginning with the picture:
// each pass is heard whole, one after the other, without a click between them.
TEST_F(VideoSound, ALoopPlaysTheSoundAgainEachPass)
{
    const std::vector<int16_t> sound = Tone(kRate / 2, 1, 0.5, 0);
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 2, 10, 5, Grey, &sound, kRate));
    const std::vector<int16_t> heard =
        Heard(Do(Call("video_enable_loop", {Num(1)})) + Do(Call("video_open", {Str("clip.mkv")})), "", 100);
    const int own = audiodump::LargestStep(sound, 1, 0);
    EXPECT_LE(audiodump::LargestStep(heard, 2, 0), own * 102 / 100);
    // Each pass starts on the tone's first samples (0, then 1029) and holds the
    // whole half second.
    int passes = 0;
    for (size_t f = 1; f + (size_t)kRate / 2 < heard.size() / 2; ++f)
        if (heard[2 * f] == sound[1] && heard[2 * f - 2] == 0)
        {
            int wrong = 0;
            for (size_t k = 0; k < sound.size(); ++k)
                if (std::abs(heard[2 * (f - 1 + k)] - sound[k]) > 1) ++wrong;
            EXPECT_EQ(wrong, 0) << "pass " << passes;
            ++passes;
            f += sound.size() - 2;
        }
    EXPECT_GE(passes, 2);
}

// The game's own calls for every sound do not reach the video's: paused by
// audio_pause_all it plays on, stopped by audio_stop_all it starts again where the
// picture is, so it is heard to the end with gaps of a frame or two at most.
TEST_F(VideoSound, TheGamesCallsForEverySoundLeaveItPlaying)
{
    const std::vector<int16_t> sound = Tone(2 * kRate, 1, 0.5, 0);
    ASSERT_TRUE(videofixture::Write(Save("clip.mkv"), 2, 2, 10, 20, Grey, &sound, kRate));
    const std::vector<int16_t> heard =
        Heard(Set("n", Num(0)) + Do(Call("video_open", {Str("clip.mkv")})),
              AtFrames({{20, Call("audio_pause_all")}, {50, Call("audio_stop_all")}}), 150);
    size_t loud = 0, gap = 0, longest = 0, first = 0, last = 0;
    for (size_t f = 0; f < heard.size() / 2; ++f)
        if (std::abs(heard[2 * f]) > 2000)
        {
            if (!loud) first = f;
            if (loud) longest = std::max(longest, gap);
            ++loud;
            gap = 0;
            last = f;
        }
        else
            ++gap;
    EXPECT_LE(longest, (size_t)kRate / 20); // 50 ms
    EXPECT_GE(last - first, (size_t)kRate * 19 / 10);
}
