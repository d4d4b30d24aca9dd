// Audio as a game hears it, measured in the blocks the mixer renders for an
// assembled game (SoundGame: one block pulled per step): every voice's own end
// event, sources reused at once, what a non-finite position or gain leaves in
// the mix, the default falloff, loop points per voice, the start of a sound in
// its frame, gain fades on buses and effects, and the clicks of pauses, seeks
// and immediate stops.
#include "Platform/Console.h"
#include "harness/DeathTest.h"
#include "harness/SoundGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace soundgame;

class PlaybackGame : public SoundGame
{
  protected:
    // The "ended" lines of the game, parsed: voice id, was_stopped, whether the
    // voice still existed when its event came, the step it came in.
    struct End
    {
        long long voice;
        int stopped, exists, step;
    };
    std::vector<End> Ends() const
    {
        std::vector<End> out;
        for (const std::string& l : lines)
        {
            End e{};
            if (sscanf(l.c_str(), "ended %lld %d exists %d step %d", &e.voice, &e.stopped, &e.exists, &e.step) == 4)
                out.push_back(e);
        }
        return out;
    }
    // Steps counted from 1 at the first step's begin.
    static std::pair<std::string, std::string> CountSteps()
    {
        return {"step begin", Set("steps", Get("steps") + Num(1) + "    add.v.v\n")};
    }
    static std::pair<std::string, std::string> ReportEnds()
    {
        return {"async audio_playback_ended",
                Show("ended {0} {1} exists {2} step {3}", {Async("sound_id"), Async("was_stopped"),
                                                           Call("audio_exists", {Async("sound_id")}), Get("steps")})};
    }
};

// A voice whose source is taken over at once (stolen, its emitter freed, stopped
// before it started, the voice count changed) ends as stopped; the voice that
// takes the source over is reported once, when it really ends.
TEST_F(PlaybackGame, EveryVoiceGetsOneEndOfItsOwnWhenItsSourceIsReusedAtOnce)
{
    const int tone = AddSound("tone", Sine(12000, 440, 0.25)); // 15 blocks
    const std::string play = Call("audio_play_sound", {Num(tone), Num(0), Num(0)});
    const struct
    {
        const char* what;
        std::string create;
    } cases[] = {
        {"stolen", Do(Call("audio_channel_num", {Num(1)})) +
                       Set("v1", Call("audio_play_sound", {Num(tone), Num(1), Num(0)})) +
                       Set("v2", Call("audio_play_sound", {Num(tone), Num(5), Num(0)}))},
        {"emitter freed", Set("e", Call("audio_emitter_create")) +
                              Set("v1", Call("audio_play_sound_on", {Get("e"), Num(tone), Num(0), Num(0)})) +
                              Do(Call("audio_emitter_free", {Get("e")})) + Set("v2", play)},
        {"stopped at once", Set("v1", play) + Do(Call("audio_stop_sound", {Get("v1")})) + Set("v2", play)},
        // The one source goes back and comes out first again for the new count.
        {"voice count", Do(Call("audio_channel_num", {Num(1)})) + Set("v1", play) +
                            Do(Call("audio_channel_num", {Num(2)})) + Set("v2", play)},
    };
    for (const auto& c : cases)
    {
        lines.clear();
        const std::string create = Set("steps", Num(0)) + c.create + Show("v {0} {1}", {Get("v1"), Get("v2")});
        ASSERT_EQ(RunGame(Game(create, {CountSteps(), ReportEnds()}), 22), 0) << c.what << "\n" << Lines();
        long long v1 = 0, v2 = 0;
        for (const std::string& l : lines)
            sscanf(l.c_str(), "v %lld %lld", &v1, &v2);
        ASSERT_GT(v2, v1) << c.what << "\n" << Lines();
        std::map<long long, std::vector<End>> byVoice;
        for (const End& e : Ends())
            byVoice[e.voice].push_back(e);
        ASSERT_EQ(byVoice.size(), 2u) << c.what << "\n" << Lines();
        ASSERT_EQ(byVoice[v1].size(), 1u) << c.what << "\n" << Lines();
        ASSERT_EQ(byVoice[v2].size(), 1u) << c.what << "\n" << Lines();
        EXPECT_EQ(byVoice[v1][0].stopped, 1) << c.what;
        const End& last = byVoice[v2][0];
        EXPECT_EQ(last.stopped, 0) << c.what;
        EXPECT_EQ(last.exists, 0) << c.what << ": reported while it still played";
        EXPECT_GE(last.step, 15) << c.what << ": reported before its sound ran out";
    }
}

// The gain a voice plays at by the falloff model in force when it is configured
// (none until the game sets one), at distance 10 straight ahead of the listener,
// by the models' formulas; each case is the impulse played a few steps after
// the one before, so the peaks come in the cases' order.
TEST_F(PlaybackGame, PositionalVoicesTakeTheCurrentFalloffModelNoneByDefault)
{
    const struct
    {
        int model; // -1: the game sets none
        bool emitter;
        double ref, max, factor, attenuation;
    } cases[] = {
        {-1, false, 1, 100000, 1, 1.0},
        {-1, true, 100, 100000, 1, 1.0},
        {1, false, 1, 100000, 1, 1.0 / (1 + 1 * (10 - 1))},
        {2, true, 2, 100, 1, 2.0 / (2 + 1 * (10 - 2))},
        {2, false, 1, 5, 1, 1.0 / (1 + 1 * (5 - 1))},
        {3, false, 1, 20, 1, 1 - 1 * (10.0 - 1) / (20 - 1)},
        {5, false, 1, 100000, 2, std::pow(10.0 / 1, -2.0)},
        {0, true, 100, 100000, 1, 1.0},
    };
    std::string create;
    std::vector<std::pair<std::string, std::string>> events;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        const auto& c = cases[i];
        create += Alarm((int)i, 1 + 3 * (int)i);
        std::string body = c.model >= 0 ? Do(Call("audio_falloff_set_model", {Num(c.model)})) : "";
        if (c.emitter)
            body += Set("e", Call("audio_emitter_create")) +
                    Do(Call("audio_emitter_position", {Get("e"), Num(0), Num(0), Num(10)})) +
                    Do(Call("audio_emitter_falloff", {Get("e"), Num(c.ref), Num(c.max), Num(c.factor)})) +
                    Do(Call("audio_play_sound_on", {Get("e"), Num(0), Num(0), Num(0)}));
        else
            body += Do(Call("audio_play_sound_at", {Num(0), Num(0), Num(0), Num(10), Num(c.ref), Num(c.max),
                                                    Num(c.factor), Num(0), Num(0)}));
        events.push_back({"alarm " + std::to_string(i), body});
    }
    ASSERT_EQ(RunGame(Game(create, events), 28), 0) << Lines();
    const std::vector<float> left = Channel(0), right = Channel(1);
    std::vector<size_t> at;
    for (size_t f = 0; f < left.size(); ++f)
        if (std::fabs(left[f]) > 0.001f) at.push_back(f);
    ASSERT_EQ(at.size(), sizeof cases / sizeof cases[0]) << Lines();
    for (size_t i = 0; i < at.size(); ++i)
    {
        // The impulse is 0.5; ahead of the listener each side has cos(pi/4).
        const double want = 0.5 * cases[i].attenuation * 0.70710677;
        EXPECT_NEAR(left[at[i]], want, 2.0 / 32768) << "case " << i;
        EXPECT_NEAR(right[at[i]], want, 2.0 / 32768) << "case " << i;
    }
}

// A play asked for in a step starts at the sample of that step's tick at the
// device's rate, whatever the sound's rate: the same place in the block for an
// impulse at 48000, 24000 and 44100 Hz.
TEST_F(PlaybackGame, SoundsOfEveryRateStartOnTheSampleOfTheirFrame)
{
    std::vector<int16_t> impulse(64, 0);
    impulse[0] = 16384;
    const int i24 = AddSound("impulse24", impulse, 24000), i44 = AddSound("impulse44", impulse, 44100);
    const int sounds[] = {0, i24, i44};
    std::string create;
    std::vector<std::pair<std::string, std::string>> events;
    for (int i = 0; i < 3; ++i)
    {
        create += Alarm(i, 2 + 2 * i);
        events.push_back({"alarm " + std::to_string(i), Do(Call("audio_play_sound", {Num(sounds[i]), Num(0), Num(0)}))});
    }
    ASSERT_EQ(RunGame(Game(create, events), 10), 0) << Lines();
    const std::vector<float> left = Channel(0);
    std::vector<size_t> starts;
    for (size_t f = 0; f < left.size(); ++f)
        if (std::fabs(left[f]) > 0.001f && (starts.empty() || f > starts.back() + 64)) starts.push_back(f);
    ASSERT_EQ(starts.size(), 3u) << Lines();
    // The tick comes 16666 us after the block before it: 799 frames into the block.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(starts[i] % 800, 799u) << "sound " << sounds[i] << " starts at frame " << starts[i];
    EXPECT_EQ(starts[1] - starts[0], 1600u);
    EXPECT_EQ(starts[2] - starts[1], 1600u);
}

// Two looping voices of one sound, each with loop points of its own, then a
// silent one-shot of it: each voice keeps playing its own loop (the sound's
// samples count its frames from 1; one voice is heard on each side).
TEST_F(PlaybackGame, EachVoiceLoopsBetweenItsOwnLoopPoints)
{
    std::vector<int16_t> count(24000);
    for (size_t i = 0; i < count.size(); ++i)
        count[i] = (int16_t)(i + 1);
    const int sound = AddSound("count", count);
    auto at = [&](double x)
    {
        return Call("audio_play_sound_at",
                    {Num(sound), Num(x), Num(0), Num(0), Num(1), Num(100000), Num(1), Num(1), Num(0)});
    };
    const std::string create =
        Set("a", at(10)) + Do(Call("audio_sound_loop_start", {Get("a"), Num(0.1)})) +
        Do(Call("audio_sound_loop_end", {Get("a"), Num(0.2)})) + Set("b", at(-10)) +
        Do(Call("audio_sound_loop_start", {Get("b"), Num(0.25)})) +
        Do(Call("audio_sound_loop_end", {Get("b"), Num(0.3)})) +
        Do(Call("audio_play_sound", {Num(sound), Num(0), Num(0), Num(0)})) +
        Show("a {0} {1} b {2} {3}", {Call("audio_sound_get_loop_start", {Get("a")}),
                                     Call("audio_sound_get_loop_end", {Get("a")}),
                                     Call("audio_sound_get_loop_start", {Get("b")}),
                                     Call("audio_sound_get_loop_end", {Get("b")})});
    ASSERT_EQ(RunGame(Game(create, {}), 45), 0) << Lines();
    EXPECT_TRUE(Has("a 0.10 0.20 b 0.25 0.30")) << Lines();
    const struct
    {
        int channel;
        long start, end; // the frames of the loop
    } voices[] = {{0, 4800, 9600}, {1, 12000, 14400}};
    for (const auto& v : voices)
    {
        const std::vector<float> heard = Channel(v.channel);
        size_t i = 0;
        while (i < heard.size() && heard[i] == 0.0f)
            ++i;
        ASSERT_LT(i, heard.size()) << "channel " << v.channel;
        int wraps = 0;
        for (long prev = std::lround(heard[i] * 32768.0f); ++i < heard.size();)
        {
            const long now = std::lround(heard[i] * 32768.0f);
            if (prev == v.end && now == v.start + 1)
                ++wraps;
            else
                ASSERT_EQ(now, prev + 1) << "channel " << v.channel << " frame " << i;
            prev = now;
        }
        EXPECT_GE(wraps, 2) << "channel " << v.channel;
    }
}

// After a fatal error in a step the game ends with its report and the audio
// goes down; the rest of the frame's passes do not call into it any more (the
// process exits, so the child of a death test tells what it printed).
TEST_F(PlaybackGame, AFatalErrorEndsTheAudioQuietly)
{
    const std::string path = Game(Do(Call("audio_play_sound", {Num(0), Num(0), Num(0)})),
                                  {{"step begin", Do(Get("never_set"))}});
    testgame::ExitWithoutLeakCheck noLeakCheck;
    EXPECT_EXIT(
        {
            g_ConsoleOutput.logCallback = [](const char* t)
            {
                if (strstr(t, "ERROR in action number")) fprintf(stderr, "reported\n");
                if (strstr(t, "Prevented call")) fprintf(stderr, "prevented\n");
            };
            RunGame(path, 3);
            _exit(100);
        },
        testing::ExitedWithCode(1), "^reported\n$");
}

// A sound of kind 100 whose file is a WAV plays like a stream of that file: the
// file's signature, not the kind, picks its reader.
TEST_F(PlaybackGame, AStreamedSoundWhoseFileIsAWavPlays)
{
    std::vector<int16_t> impulse(4800, 0);
    impulse[0] = 16384;
    const int sound = AddStreamedSound("streamed", impulse);
    ASSERT_EQ(RunGame(Game(Do(Call("audio_play_sound", {Num(sound), Num(0), Num(0)})), {}), 6), 0) << Lines();
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("not Vorbis"), std::string::npos) << l;
    const auto peaks = Peaks();
    ASSERT_EQ(peaks.size(), 1u) << Lines();
    EXPECT_NEAR(peaks[0].second, 0.5f * 0.70710677f, 2.0f / 32768);
}

// A reverb and a low-pass on the main bus, then sounds at a NaN position and on
// an emitter at infinite x, and a NaN emitter gain: refused where they are given,
// with one message each, nothing that is not finite reaches the effects, and a
// tone played afterwards comes out as loud as in a game without them.
TEST_F(PlaybackGame, NoValueThatIsNotFiniteSilencesTheMix)
{
    const int tone = AddSound("tone", Sine(9600, 440, 0.5));
    const std::string bus = "    pushbuiltin.v audio_bus_main\n";
    auto slot = [&](int i, int kind)
    {
        return Call("audio_effect_create", {Num(kind)}) + bus + "    push.i " + std::to_string(i) +
               "\n    pop.v.v stacktop.effects!immtarget\n";
    };
    const std::string effects = slot(0, 5) + slot(1, 4) + Alarm(0, 30);
    const std::string faults =
        Do(Call("audio_play_sound_at", {Num(0), Num(NAN), Num(0), Num(0), Num(1), Num(100), Num(1), Num(0), Num(0)})) +
        Set("e", Call("audio_emitter_create")) +
        Do(Call("audio_emitter_position", {Get("e"), Num(INFINITY), Num(0), Num(0)})) +
        Do(Call("audio_emitter_gain", {Get("e"), Num(NAN)})) +
        Do(Call("audio_play_sound_on", {Get("e"), Num(0), Num(0), Num(0)}));
    const std::pair<std::string, std::string> later = {"alarm 0",
                                                       Do(Call("audio_play_sound", {Num(tone), Num(0), Num(0)}))};
    // The tone's level once the low-pass has settled, away from its ends.
    auto level = [&]
    {
        const std::vector<float> left = Channel(0);
        double sum = 0;
        size_t n = 0;
        for (size_t f = 30 * 800 + 2400; f < 30 * 800 + 8400 && f < left.size(); ++f, ++n)
            sum += (double)left[f] * left[f];
        return n ? std::sqrt(sum / (double)n) : 0.0;
    };
    ASSERT_EQ(RunGame(Game(effects, {later}), 42), 0) << Lines();
    const double clean = level();
    ASSERT_GT(clean, 0.1) << Lines();
    lines.clear();
    audiocapture::g_capture.samples.clear();
    ASSERT_EQ(RunGame(Game(effects + faults, {later}), 42), 0) << Lines();
    EXPECT_NEAR(level(), clean, clean * 0.05) << Lines();
    size_t refused = 0;
    for (const std::string& l : lines)
    {
        EXPECT_EQ(l.find("OpenAL Error"), std::string::npos) << l;
        refused += l.find("not a finite number") != std::string::npos;
    }
    EXPECT_EQ(refused, 3u) << Lines();
}

namespace
{
// The largest residual, over 2 ms windows (96 frames, every 48) of frames
// [from, to), of a 440 Hz tone at 48000 Hz fitted with one amplitude and phase
// per window: what a gain that changes inside a window smoothly leaves is tiny,
// a step is not.
double WorstResidual(const std::vector<float>& x, size_t from, size_t to)
{
    const double w = 2.0 * M_PI * 440.0 / 48000.0;
    double worst = 0;
    for (size_t at = from; at + 96 <= to && at + 96 <= x.size(); at += 48)
    {
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
        for (size_t i = at; i < at + 96; ++i)
        {
            const double s = std::sin(w * (double)i), c = std::cos(w * (double)i);
            ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
        }
        const double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        double r = 0;
        for (size_t i = at; i < at + 96; ++i)
        {
            const double e = x[i] - a * std::sin(w * (double)i) - b * std::cos(w * (double)i);
            r += e * e;
        }
        worst = std::max(worst, std::sqrt(r / 96.0));
    }
    return worst;
}
} // namespace

// A tone faded out over 40 steps, a gain change every step: by the voice's gain,
// by its bus's gain and by a gain effect on the main bus. The bus and effect
// gains ramp across each block as the voice's does, so no 2 ms of any of the
// three fades holds a step.
TEST_F(PlaybackGame, BusAndEffectGainFadesRampLikeAVoicesGain)
{
    const int tone = AddSound("tone", Sine(48000, 440, 0.5));
    const std::string fade = Set("steps", Get("steps") + Num(1) + "    add.v.v\n") +
                             Set("g", Get("steps") + Num(-0.025) + "    mul.v.v\n" + Num(1) + "    add.v.v\n");
    const std::string play = Call("audio_play_sound", {Num(tone), Num(0), Num(0)});
    const struct
    {
        const char* what;
        std::string create, step;
    } cases[] = {
        {"voice", Set("v", play), Do(Call("audio_sound_gain", {Get("v"), Get("g"), Num(0)}))},
        {"bus",
         Set("b", Call("audio_bus_create")) + Set("e", Call("audio_emitter_create")) +
             Do(Call("audio_emitter_bus", {Get("e"), Get("b")})) +
             Do(Call("audio_play_sound_on", {Get("e"), Num(tone), Num(0), Num(0)})),
         Get("g") + Get("b") + "    pop.v.v stacktop.gain\n"},
        {"effect",
         Set("fx", Call("audio_effect_create", {Num(2), Call("@@NewObject@@", {Str("gain"), Num(1)})})) +
             Get("fx") + "    pushbuiltin.v audio_bus_main\n    push.i 0\n    pop.v.v stacktop.effects!immtarget\n" +
             Do(play),
         Get("g") + Get("fx") + "    pop.v.v stacktop.gain\n"},
    };
    double worst[3] = {};
    for (size_t i = 0; i < 3; ++i)
    {
        lines.clear();
        audiocapture::g_capture.samples.clear();
        ASSERT_EQ(RunGame(Game(Set("steps", Num(0)) + cases[i].create, {{"step begin", fade + cases[i].step}}), 44),
                  0)
            << cases[i].what << "\n" << Lines();
        const std::vector<float> left = Channel(0);
        ASSERT_GT(*std::max_element(left.begin() + 1600, left.begin() + 3200), 0.3f) << cases[i].what;
        EXPECT_LT(*std::max_element(left.begin() + 33600, left.end()), 0.001f) << cases[i].what << ": faded out";
        worst[i] = WorstResidual(left, 1600, 32000);
    }
    EXPECT_LT(worst[0], 0.001) << "the voice's own fade";
    EXPECT_LE(worst[1], worst[0] * 1.5) << "bus " << worst[1] << " voice " << worst[0];
    EXPECT_LE(worst[2], worst[0] * 1.5) << "effect " << worst[2] << " voice " << worst[0];
}

// A looping 440 Hz tone cut by a pause, a pause and a resume, a seek, the free of
// its emitter and a plain stop: no sample of the output steps further from the
// one before than the tone itself does (each cut fades over a few milliseconds).
TEST_F(PlaybackGame, PausesResumesSeeksAndImmediateStopsDoNotClick)
{
    const int tone = AddSound("tone", Sine(48000, 440, 0.5));
    const std::string play = Call("audio_play_sound", {Num(tone), Num(0), Num(1)});
    const std::string onEmitter = Set("e", Call("audio_emitter_create")) +
                                  Set("v", Call("audio_play_sound_on", {Get("e"), Num(tone), Num(1), Num(0)}));
    const struct
    {
        const char* what;
        std::string create, cut, later;
    } cases[] = {
        {"stop", Set("v", play), Do(Call("audio_stop_sound", {Get("v")})), ""},
        {"pause", Set("v", play), Do(Call("audio_pause_sound", {Get("v")})), ""},
        {"pause and resume", Set("v", play), Do(Call("audio_pause_sound", {Get("v")})),
         Do(Call("audio_resume_sound", {Get("v")}))},
        {"seek", Set("v", play), Do(Call("audio_sound_set_track_position", {Get("v"), Num(0.124)})), ""},
        {"emitter freed", onEmitter, Do(Call("audio_emitter_free", {Get("e")})), ""},
    };
    for (const auto& c : cases)
    {
        lines.clear();
        audiocapture::g_capture.samples.clear();
        std::vector<std::pair<std::string, std::string>> events = {{"alarm 0", c.cut}};
        // The tone starts 799 frames into the first block and moves a third of a
        // period a block: the cut at step 11 comes near its crest.
        std::string create = c.create + Alarm(0, 11);
        if (!c.later.empty())
        {
            events.push_back({"alarm 1", c.later});
            create += Alarm(1, 14);
        }
        ASSERT_EQ(RunGame(Game(create, events), 20), 0) << c.what << "\n" << Lines();
        const std::vector<float> left = Channel(0);
        ASSERT_GE(left.size(), 16000u);
        auto largestStep = [&](size_t from, size_t to)
        {
            float most = 0;
            for (size_t i = from + 1; i < to; ++i)
                most = std::max(most, std::fabs(left[i] - left[i - 1]));
            return most;
        };
        const float own = largestStep(1600, 7200);
        ASSERT_GT(own, 0.015f) << c.what << ": the tone plays";
        EXPECT_LE(largestStep(1, left.size()), own * 1.1f) << c.what;
        if (!c.later.empty())
        {
            EXPECT_GT(largestStep(14 * 800, left.size()), own * 0.9f) << c.what << ": it plays again";
        }
    }
}

// The "layout" key of options.ini (section iOS) moves the output's speakers: with
// front-left and front-right swapped, a sound on the listener's left is heard on
// the right output; a speaker the setting does not know is named and skipped.
TEST_F(PlaybackGame, TheLayoutSettingMovesTheSpeakers)
{
    const std::string create = Do(Call("audio_play_sound_at", {Num(0), Num(10), Num(0), Num(0), Num(1), Num(100000),
                                                               Num(1), Num(0), Num(0)}));
    const std::string path = Game(create, {});
    float heard[2][2] = {};
    for (int swapped = 0; swapped < 2; ++swapped)
    {
        lines.clear();
        audiocapture::g_capture.samples.clear();
        std::ofstream((dir / "games" / "options.ini").string())
            << "[iOS]\n" << (swapped ? "layout=front-left = 90, front-right = -90, middle = 0\n" : "");
        ASSERT_EQ(RunGame(path, 3), 0) << Lines();
        for (int c = 0; c < 2; ++c)
            for (float v : Channel(c))
                heard[swapped][c] = std::max(heard[swapped][c], std::fabs(v));
        EXPECT_EQ(Lines().find("Unknown speaker for layout: \"middle\"") != std::string::npos, swapped == 1)
            << Lines();
    }
    EXPECT_NEAR(heard[0][0], 0.5f, 1e-3f);
    EXPECT_EQ(heard[0][1], 0.0f);
    EXPECT_EQ(heard[1][0], 0.0f);
    EXPECT_NEAR(heard[1][1], 0.5f, 1e-3f);
}
} // namespace
