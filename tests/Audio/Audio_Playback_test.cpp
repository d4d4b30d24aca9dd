// Audio as a game hears it, measured in the blocks the mixer renders for an
// assembled game (SoundGame: one block pulled per step): every voice's own end
// event, sources reused at once, what a non-finite position or gain leaves in
// the mix, the default falloff, loop points per voice, the start of a sound in
// its frame, gain fades on buses and effects, and the clicks of pauses, seeks
// and immediate stops.
#include "harness/SoundGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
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
} // namespace
