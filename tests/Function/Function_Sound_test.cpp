// The audio builtins from games: the family's fixed order, playback with its
// end-of-playback events, emitters and the listener, buses and effect structs,
// and the audio blocks the mixer renders for what the game plays (pulled from a
// capturing host output, one block per frame, on the game's own thread).
#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_Main.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"
#include "harness/RegistryOrder.h"
#include "harness/SoundGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using namespace soundgame;

// Takes stack code as text: obj must leave one struct on top of the stack, and the emitted push
// replaces it with the member's value. The result is again code that leaves one value, so calls
// nest, as in Member(Member(..., "locut"), "cutoff").
std::string Member(const std::string& obj, const std::string& prop)
{
    return obj + "    push.v stacktop." + prop + "\n";
}
// The value is pushed before the object because the pop takes its target from the top of the stack
// and the value from beneath it. Unlike Member, this leaves nothing behind, so a caller that needs
// an expression has to push something afterwards.
std::string SetMember(const std::string& obj, const std::string& prop, const std::string& value)
{
    return value + obj + "    pop.v.v stacktop." + prop + "\n";
}
// Reads one array element of a member. The index goes on top of the object, and the !immtarget
// form of the push takes both. No range check happens here, so a test can ask for index 9 of an
// eight-slot array and see the runtime's own error.
std::string Indexed(const std::string& obj, const std::string& prop, int index)
{
    return obj + "    push.i " + std::to_string(index) + "\n    push.v stacktop." + prop + "!immtarget\n";
}
// Stack order is value, object, index, with the index on top for the pop. Like SetMember it
// consumes everything it pushes, so several stores can be joined one after another without leaving
// anything on the stack.
std::string SetIndexed(const std::string& obj, const std::string& prop, int index, const std::string& value)
{
    return value + obj + "    push.i " + std::to_string(index) + "\n    pop.v.v stacktop." + prop + "!immtarget\n";
}

// Adds nothing to SoundGame; it gives these tests their suite name and serves as the base of
// AudioBusGame.
class SoundBuiltins : public SoundGame
{
};

// Pins the position and declared argument count of each builtin in the family. Inserting, removing
// or swapping an entry in the registry has to be matched here. A count of -1 marks the builtins
// that the tests below call with differing numbers of arguments, such as audio_play_sound with
// three, four, seven or eight.
TEST_F(SoundBuiltins, TheFamilyKeepsItsFixedOrderAndCounts)
{
    const std::vector<std::pair<const char*, int32_t>> order = {
        {"audio_play_sound", -1}, {"audio_play_sound_on", -1}, {"audio_play_sound_at", -1},
        {"audio_play_sound_ext", 1}, {"audio_stop_sound", 1}, {"audio_pause_sound", 1}, {"audio_resume_sound", 1},
        {"audio_pause_all", 0}, {"audio_resume_all", 0}, {"audio_stop_all", 0}, {"audio_exists", 1},
        {"audio_sound_is_playable", 1}, {"audio_is_playing", 1}, {"audio_is_paused", 1}, {"audio_get_type", 1},
        {"audio_get_name", 1}, {"audio_sound_gain", 2}, {"audio_sound_pitch", 2}, {"audio_sound_length", 1},
        {"audio_sound_get_gain", 1}, {"audio_sound_get_pitch", 1}, {"audio_sound_set_track_position", 2},
        {"audio_sound_get_track_position", 1}, {"audio_sound_loop", 2}, {"audio_sound_get_loop", 1},
        {"audio_sound_loop_start", 2}, {"audio_sound_get_loop_start", 1}, {"audio_sound_loop_end", 2},
        {"audio_sound_get_loop_end", 1}, {"audio_sound_get_audio_group", 1}, {"audio_sound_get_asset", 1},
        {"audio_sound_get_listener_mask", 1}, {"audio_sound_set_listener_mask", 2}, {"audio_emitter_create", 0},
        {"audio_emitter_free", 1}, {"audio_emitter_exists", 1}, {"audio_emitter_position", 4},
        {"audio_emitter_velocity", 4}, {"audio_emitter_gain", 2}, {"audio_emitter_pitch", 2},
        {"audio_emitter_falloff", 4}, {"audio_emitter_get_gain", 1}, {"audio_emitter_get_pitch", 1},
        {"audio_emitter_get_x", 1}, {"audio_emitter_get_y", 1}, {"audio_emitter_get_z", 1},
        {"audio_emitter_get_vx", 1}, {"audio_emitter_get_vy", 1}, {"audio_emitter_get_vz", 1},
        {"audio_emitter_get_listener_mask", 1}, {"audio_emitter_set_listener_mask", 2},
        {"audio_listener_position", 3}, {"audio_listener_velocity", 3}, {"audio_listener_orientation", 6},
        {"audio_listener_set_position", 4}, {"audio_listener_set_velocity", 4},
        {"audio_listener_set_orientation", 7}, {"audio_listener_get_data", 1}, {"audio_master_gain", 1},
        {"audio_get_master_gain", 1}, {"audio_set_master_gain", 2}, {"audio_get_listener_mask", 0},
        {"audio_set_listener_mask", 1}, {"audio_get_listener_info", 0}, {"audio_get_listener_count", 0},
        {"audio_group_load", 1}, {"audio_group_unload", 1}, {"audio_group_is_loaded", 1},
        {"audio_group_load_progress", 1}, {"audio_group_name", 1}, {"audio_group_stop_all", 1},
        {"audio_group_set_gain", 2}, {"audio_group_get_gain", 1}, {"audio_group_get_assets", 1},
        {"audio_system", 0}, {"audio_system_is_available", 0}, {"audio_system_is_initialised", 0},
        {"audio_channel_num", 1}, {"audio_falloff_set_model", 1}, {"audio_play_music", 2},
        {"audio_stop_music", 0}, {"audio_pause_music", 0}, {"audio_resume_music", 0}, {"audio_music_gain", 2},
        {"audio_music_is_playing", 0}, {"audio_bus_create", 0}, {"audio_effect_create", -1},
        {"audio_emitter_bus", 2}, {"audio_emitter_get_bus", 1}, {"audio_bus_get_emitters", 1},
        {"audio_bus_clear_emitters", 1}, {"audio_create_sync_group", 1}, {"audio_destroy_sync_group", 1},
        {"audio_play_in_sync_group", 4}, {"audio_start_sync_group", 1}, {"audio_stop_sync_group", 1},
        {"audio_pause_sync_group", 1}, {"audio_resume_sync_group", 1}, {"audio_sync_group_get_track_pos", 1},
        {"audio_sync_group_is_playing", 1}, {"audio_sync_group_is_paused", 1}, {"audio_sync_group_debug", 1},
        {"audio_create_buffer_sound", 6}, {"audio_free_buffer_sound", 1}, {"audio_create_play_queue", 3},
        {"audio_free_play_queue", 0}, {"audio_queue_sound", 4}, {"audio_start_recording", 1},
        {"audio_stop_recording", 1}, {"audio_get_recorder_count", 0}, {"audio_get_recorder_info", 1},
        {"audio_create_stream", 1}, {"audio_destroy_stream", 1}, {"lin_to_db", 1}, {"db_to_lin", 1},
        {"audio_debug", 1}, {"audio_throw_on_error", 1},
    };
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    testgame::ExpectRegisteredInOrder(order);
    // The physics family follows right after.
    int32_t last = -1;
    // An assertion rather than an expectation, since the id found here is the base for the lookup
    // of the next entry; without it, last would still be -1 and the check would look at id 0.
    ASSERT_TRUE(Function_Find("audio_throw_on_error", &last));
    const char* name = nullptr;
    Function_GetInfo(last + 1, &name, nullptr, nullptr);
    ASSERT_NE(name, nullptr);
    // rfind with start 0 can match only at the very beginning, so it gives 0 for a name with the
    // prefix and npos for one without. A new audio_ builtin appended after the table's last row
    // would fail here even though the table itself still matched.
    EXPECT_NE(std::string(name).rfind("audio_", 0), 0u) << name;
}

// One create event drives most of the family and prints what each call answers; the async event
// then reports the ends. Voice handles count up in play order: v1 is 400001, v3 is 400002 and v2,
// started on the emitter, is 400003.
TEST_F(SoundBuiltins, AGamePlaysSoundsHearsThemInTheBlocksAndGetsTheirEnds)
{
    // Some of the expected values are worked out rather than stored. The gain of -2 given to v2 is
    // held at 0, lin_to_db(0.5) is 20 * log10(0.5) = -6.02, and db_to_lin(-6) is 10^(-0.3), shown
    // as 0.50.
    const std::string create =
        Set("v1", Call("audio_play_sound", {Num(0), Num(0), Num(0)})) + Show("v1 {0}", {Get("v1")}) +
        // Eight arguments: none of the optional ones is read (gain stays 1).
        Set("v3", Call("audio_play_sound", {Num(0), Num(0), Num(0), Num(0.1), Num(0), Num(1), Num(1), Num(1)})) +
        Show("v3 gain {0}", {Call("audio_sound_get_gain", {Get("v3")})}) +
        Do(Call("audio_stop_sound", {Get("v3")})) +
        Show("v3 playing {0}", {Call("audio_is_playing", {Get("v3")})}) +
        Show("asset {0}", {Call("audio_get_name", {Call("audio_sound_get_asset", {Get("v1")})})}) +
        Set("e", Call("audio_emitter_create")) +
        Do(Call("audio_emitter_position", {Get("e"), Num(3), Num(4), Num(5)})) +
        Show("emitter y {0} exists {1}", {Call("audio_emitter_get_y", {Get("e")}),
                                          Call("audio_emitter_exists", {Get("e")})}) +
        Set("v2", Call("audio_play_sound_on", {Get("e"), Num(0), Num(0), Num(0), Num(-2)})) +
        Show("v2 gain {0}", {Call("audio_sound_get_gain", {Get("v2")})}) +
        Do(Call("audio_listener_position", {Num(1), Num(2), Num(3)})) +
        Show("listener x {0}", {Call("ds_map_find_value", {Call("audio_listener_get_data", {Num(0)}), Str("x")})}) +
        Show("db {0} lin {1}", {Call("lin_to_db", {Num(0.5)}), Call("db_to_lin", {Num(-6)})}) +
        Show("music {0}", {Call("audio_music_is_playing")}) +
        Show("main bus gain {0} bypass {1}", {Member("    pushbuiltin.v audio_bus_main\n", "gain"),
                                              Member("    pushbuiltin.v audio_bus_main\n", "bypass")}) +
        Show("group {0}", {Call("audio_group_load", {Num(1)})}) +
        Show("sync {0} buffer sound {1}", {Call("audio_create_sync_group", {Num(1)}),
                                           Call("audio_exists", {Call("audio_create_buffer_sound",
                                                                      {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)})})}) +
        Show("groups {0} {1} assets {2} {3}",
             {Call("audio_group_is_loaded", {Num(0)}), Call("audio_group_is_loaded", {Num(1)}),
              Call("array_length", {Call("audio_group_get_assets", {Num(0)})}),
              Call("array_length", {Call("audio_group_get_assets", {Num(5)})})});
    // Prints the event's data first and then asks for the asset of the same handle. The answer has
    // to be undefined, which shows that the voice is already gone when its end event runs.
    const std::string ended = Show("ended {0} {1} {2}", {Async("sound_id"), Async("asset_id"), Async("was_stopped")}) +
                              Show("gone {0}", {Call("audio_sound_get_asset", {Async("sound_id")})});
    ASSERT_EQ(Run("-game \"" + Game(create, {{"async audio_playback_ended", ended}}) + "\"", 4), 0) << Lines();
    // Each line is looked up on its own, so the order of the list says nothing about the order of
    // printing. Stopping v3 still raises an end event, with was_stopped 1 (400002 0 1), while v1
    // and v2 run out by themselves and report 0.
    for (const char* want :
         {"v1 400001", "v3 gain 1", "v3 playing 0", "asset impulse", "emitter y 4 exists 1", "v2 gain 0",
          "listener x 1", "db -6.02 lin 0.50", "audio_music_is_playing :: deprecated function", "music 0",
          "main bus gain 1 bypass 0", "group 0", "groups 1 0 assets 1 0", "sync 0 buffer sound 0",
          "gone undefined", "ended 400002 0 1", "ended 400001 0 0", "ended 400003 0 0"})
        EXPECT_TRUE(Has(want)) << want << "\n" << Lines();
    EXPECT_NE(Lines().find("Error: audio_create_buffer_sound: invalid buffer id: 0"), std::string::npos) << Lines();
    // The one voice on the main bus without a position is the impulse itself,
    // heard once; the emitter's voice plays at gain 0.
    ASSERT_EQ(audiocapture::g_capture.frequency, 48000u);
    // Each peak is a pair of sample position and height.
    const auto peaks = Peaks();
    ASSERT_EQ(peaks.size(), 1u) << "impulses heard";
    // The tolerance is 30 percent of 0.5, so a height from 0.35 to 0.65 passes. A second audible
    // voice would show in the count above or push the height out of this range.
    EXPECT_NEAR(peaks[0].second, 0.5f, 0.5f * 0.3f);
}
} // namespace

namespace
{
// Shares everything with SoundBuiltins; the separate name groups the tests about buses, effects
// and audio being off.
class AudioBusGame : public SoundBuiltins
{
};

// Flattens the pairs into the alternating name and value arguments of @@NewObject@@: {{"time",
// 0.5}, {"mix", 1}} becomes "time", 0.5, "mix", 1. The comma operator in the loop fixes the order,
// name before value. An empty list gives a call without arguments.
std::string Struct(const std::vector<std::pair<std::string, double>>& members)
{
    std::vector<std::string> args;
    for (const auto& [name, value] : members)
        args.push_back(Str(name)), args.push_back(Num(value));
    return Call("@@NewObject@@", args);
}
// Code that leaves the main bus struct on the stack, so it can stand wherever Member, SetMember or
// a call argument expects an object.
const std::string kMainBus = "    pushbuiltin.v audio_bus_main\n";

// Two emitters play the same impulse in the same event, one through a bus with a delay and one on
// the main bus. The dry one marks the start and the reference height against which the echoes are
// measured.
TEST_F(AudioBusGame, ADelayInABusSlotEchoesWhatItsEmitterPlays)
{
    // The mix of 1 leaves only the delayed signal on the bus, so the wet emitter adds nothing at
    // the start. With any dry share, the first peak would be higher than the dry impulse alone and
    // the first echo would no longer equal it.
    const std::string create =
        Set("wet", Call("audio_emitter_create")) + Set("dry", Call("audio_emitter_create")) +
        Set("bus", Call("audio_bus_create")) +
        Set("d", Call("audio_effect_create", {Num(1), Struct({{"time", 0.5}, {"feedback", 0.5}, {"mix", 1}})})) +
        SetIndexed(Get("bus"), "effects", 0, Get("d")) + Do(Call("audio_emitter_bus", {Get("wet"), Get("bus")})) +
        Show("slot type {0} emitters {1} bus gain {2}",
             {Member(Indexed(Get("bus"), "effects", 0), "type"),
              Call("array_length", {Call("audio_bus_get_emitters", {Get("bus")})}),
              Member(Call("audio_emitter_get_bus", {Get("wet")}), "gain")}) +
        Do(Call("audio_play_sound_on", {Get("wet"), Num(0), Num(0), Num(0)})) +
        Do(Call("audio_play_sound_on", {Get("dry"), Num(0), Num(0), Num(0)}));
    // The second echo lies just over 48000 samples after the impulse, so the run has to render
    // more than a second of sound at 48000 Hz. A shorter run would lose the last peak.
    ASSERT_EQ(Run("-game \"" + Game(create, {}, 4800) + "\"", 12), 0) << Lines();
    EXPECT_TRUE(Has("slot type 1 emitters 1 bus gain 1")) << Lines();
    const auto peaks = Peaks(0.002f);
    // Stops the test on any other count, because the lines below index up to peaks[2].
    ASSERT_EQ(peaks.size(), 3u) << "the dry impulse and two echoes";
    const size_t t0 = peaks[0].first;
    const float p = peaks[0].second;
    // Half a second at 48000 Hz is 24000 samples, and the delay line adds one more per pass. The
    // second echo has gone through twice, hence 2 * 24001 = 48002.
    EXPECT_EQ(peaks[1].first, t0 + 24001);
    EXPECT_EQ(peaks[2].first, t0 + 48002);
    // The first echo comes back at full height and the second is halved once by the feedback of
    // 0.5. The allowance of 2/32768 is two steps of a 16-bit sample, enough for rounding but not
    // for a wrong gain.
    EXPECT_NEAR(peaks[1].second, p, 2.0f / 32768);
    EXPECT_NEAR(peaks[2].second, p / 2, 2.0f / 32768);
}

// Runs in three parts within one create event: setup makes a bus and an effect of kind 0, errors
// collects the calls that must throw, and members shows what out-of-range values turn into. The
// later parts use the variables set by the first, so the order matters.
TEST_F(AudioBusGame, BusAndEffectMembersClampAndRefuseWhatTheyCannotHold)
{
    const std::string setup = Set("bus", Call("audio_bus_create")) +
                              Set("d", Call("audio_effect_create", {Num(0)}));
    // The entries must stay in step with the want list below, which is compared by position.
    // Stores leave nothing on the stack, so each is followed by Num(0) to give the case a value
    // like the calls and reads beside it. Index 8 is the first past the end for a write, and index
    // 9 tests a read.
    const std::string errors = CatchEach({
        SetIndexed(Get("bus"), "effects", 8, kUndefined) + Num(0),
        SetMember(Get("bus"), "effects", Call("@@NewLFLArray@@")) + Num(0),
        SetIndexed(Get("bus"), "effects", 0, Num(5)) + Num(0),
        Indexed(Get("bus"), "effects", 9),
        Call("audio_emitter_bus", {Num(0), Num(3)}),
        Call("audio_bus_get_emitters", {Get("d")}),
        Call("audio_effect_create"),
        Call("audio_play_sound", {Num(0)}),
        Call("audio_play_sound_at", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}),
        Call("audio_play_sound_ext", {Num(0)}),
        SetMember(Get("d"), "type", Num(5)) + Num(0), // read-only
    });
    // Values are adjusted on the store, and the read shows the result. Bypass 0.7 becomes 1 and
    // 0.3 becomes 0, a bus gain of -1 becomes 0, factor 3.7 becomes 3, resolution 40 becomes 16
    // and mix -1 becomes 0. An unknown effect kind, 12, yields undefined and does not throw.
    // Clearing slot 0 must leave the same struct in place in slot 1.
    const std::string members =
        SetMember(Get("bus"), "bypass", Num(0.7)) + Show("bypass {0}", {Member(Get("bus"), "bypass")}) +
        SetMember(Get("bus"), "bypass", Num(0.3)) + Show("bypass {0}", {Member(Get("bus"), "bypass")}) +
        SetMember(Get("bus"), "gain", Num(-1)) + Show("gain {0}", {Member(Get("bus"), "gain")}) +
        Show("effects {0} empty {1}", {Call("array_length", {Member(Get("bus"), "effects")}),
                                       Indexed(Get("bus"), "effects", 1)}) +
        Show("kind 12 {0}", {Call("audio_effect_create", {Num(12)})}) +
        SetMember(Get("d"), "factor", Num(3.7)) + SetMember(Get("d"), "resolution", Num(40)) +
        SetMember(Get("d"), "mix", Num(-1)) +
        Show("crusher {0} {1} {2} {3} {4}", {Member(Get("d"), "factor"), Member(Get("d"), "resolution"),
                                              Member(Get("d"), "mix"), Member(Get("d"), "type"),
                                              Member(Get("d"), "gain")}) +
        // The same struct twice in one slot, then in a second one.
        SetIndexed(Get("bus"), "effects", 0, Get("d")) + SetIndexed(Get("bus"), "effects", 0, Get("d")) +
        SetIndexed(Get("bus"), "effects", 1, Get("d")) + SetIndexed(Get("bus"), "effects", 0, kUndefined) +
        Show("slots {0} {1}", {Indexed(Get("bus"), "effects", 0), Member(Indexed(Get("bus"), "effects", 1), "type")}) +
        Do(Call("audio_bus_clear_emitters", {kMainBus}));
    ASSERT_EQ(Run("-game \"" + Game(setup + errors + members, {}) + "\"", 1), 0) << Lines();
    const std::vector<std::string> want = {
        "Invalid index 8 for array of size 8.",
        "Cannot overwrite Struct.AudioBus.effects - access elements by index.",
        "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.",
        "Invalid index 9 for array of size 8.",
        "audio_emitter_bus :: argument 2 must be an AudioBus struct",
        "audio_bus_get_emitters :: argument 1 must be an AudioBus struct",
        "audio_effect_create requires at least 1 argument",
        "audio_play_sound requires at least 3 arguments",
        "audio_play_sound_at requires at least 9 arguments",
        "Error: audio_play_sound_ext -> argument must be a struct",
        "Unable to set property",
    };
    std::vector<std::string> caught;
    // Picks the caught exceptions out of the captured output; each is printed as a struct on a
    // line starting with "t: {".
    for (const std::string& l : lines)
        if (l.rfind("t: {", 0) == 0)
        {
            // The 11 is the length of the searched text, message : " with its opening quote, so at
            // points to the first character of the message. The text is then cut where the
            // longMessage member begins.
            const size_t at = l.find("message : \"") + 11;
            caught.push_back(l.substr(at, l.find("\", longMessage") - at));
        }
    // Comparing whole vectors also catches a case that threw nothing, an extra exception or a
    // changed order, which separate lookups would miss.
    EXPECT_EQ(caught, want) << Lines();
    for (const char* line : {"bypass 1", "bypass 0", "gain 0", "effects 8 empty undefined", "kind 12 undefined",
                             "crusher 3 16 0 0 1", "slots undefined 0"})
        EXPECT_TRUE(Has(line)) << line << "\n" << Lines();
    // Counts lines, not matches: a line containing both wordings adds one. Clearing the main bus's
    // emitters at the end of the script must be refused with exactly one message.
    size_t refusals = 0;
    for (const std::string& l : lines)
        refusals += l.find("main audio bus") != std::string::npos || l.find("main bus") != std::string::npos;
    EXPECT_EQ(refusals, 1u) << Lines();
}

// Being routed to a bus must not keep that bus alive. Once the script drops its last reference, a
// collection frees the bus and the emitter falls back to the main one. The kept bus checks the
// opposite: effects reachable only through its slots must survive the same collection.
TEST_F(AudioBusGame, ACollectedBusGivesItsEmittersBackToTheMainBus)
{
    // A second bus keeps effects that nothing else holds: an equaliser (whose
    // bands only it holds) and a delay.
    const std::string create =
        Set("keep", Call("audio_bus_create")) +
        SetIndexed(Get("keep"), "effects", 1, Call("audio_effect_create", {Num(10)})) +
        SetIndexed(Get("keep"), "effects", 2,
                   Call("audio_effect_create", {Num(1), Call("@@NewObject@@", {Str("time"), Num(0.25)})})) +
        Set("e", Call("audio_emitter_create")) + Set("bus", Call("audio_bus_create")) +
        Do(Call("audio_emitter_bus", {Get("e"), Get("bus")})) +
        Show("routed {0} main {1}", {Call("array_length", {Call("audio_bus_get_emitters", {Get("bus")})}),
                                     Call("array_length", {Call("audio_bus_get_emitters", {kMainBus})})}) +
        Set("bus", kUndefined) + Alarm(0, 4);
    // Alarm 0 requests the collection once and starts the counter; alarm 1 then does the polling,
    // rearming itself until the emitter is back or the tries run out.
    const std::string alarm = Do(Call("gc_collect")) + Set("tries", Num(0)) + Alarm(1, 1);
    // The collector's worker frees the bus on its own time, so the check waits
    // (a frame at a time, up to a bound) for the emitter to come back.
    const std::string emittersOnMain = Call("array_length", {Call("audio_bus_get_emitters", {kMainBus})});
    // Goes to report as soon as the main bus has an emitter (the comparison with 0 fails) or when
    // tries is no longer below 200. Otherwise it adds one to tries, sets alarm 1 again and jumps
    // over the report to done. The bound means that a bus which is not freed prints a count of 0
    // and fails the check, where an open wait would print nothing.
    const std::string wait = emittersOnMain + Num(0) + "    set.v.v eq\n    bf report\n" + Get("tries") + Num(200) +
                             "    set.v.v lt\n    bf report\n" + Set("tries", Get("tries") + Num(1) + "    add.v.v\n") +
                             Alarm(1, 1) + "    b done\nreport:\n";
    // Supplies the rest of the code that wait begins: the report label ends that text, and done,
    // the target of its jump, has to come last here. Reading the bus gain through the emitter
    // shows that it has a live bus again.
    const std::string later =
        wait +
        Show("after main {0} bus {1}", {Call("array_length", {Call("audio_bus_get_emitters", {kMainBus})}),
                                        Member(Call("audio_emitter_get_bus", {Get("e")}), "gain")}) +
        Show("kept {0} {1}", {Member(Member(Indexed(Get("keep"), "effects", 1), "locut"), "cutoff"),
                              Member(Indexed(Get("keep"), "effects", 2), "time")}) +
        "done:\n";
    // The 240 leaves room for the 4 and 1 steps of the first alarms and up to 200 tries, so even
    // the slowest case reaches its report.
    ASSERT_EQ(Run("-game \"" + Game(create, {{"alarm 0", alarm}, {"alarm 1", later}}) + "\"", 240), 0) << Lines();
    EXPECT_TRUE(Has("routed 1 main 0")) << Lines();
    EXPECT_TRUE(Has("after main 1 bus 1")) << Lines();
    EXPECT_TRUE(Has("kept 10 0.25")) << Lines();
}
} // namespace

namespace
{
// Each case plays with a different argument list and reads back the gain and listener mask, the
// two values that show which optional arguments were used. Defaults are gain 1 and mask 1, and
// undefined in an optional place selects the default.
TEST_F(SoundBuiltins, ThePlayBuiltinsReadTheirOptionalArgumentsByTheCount)
{
    const std::string u = kUndefined;
    const struct
    {
        const char* name;
        // The gain and mask places shift with the builtin: fourth and seventh for
        // audio_play_sound, fifth and eighth with an emitter, tenth and thirteenth with a
        // position. An eighth argument to audio_play_sound makes it ignore the optional ones, so
        // that case expects "1 1" although 0.5 and 6 are passed.
        std::vector<std::string> args;
        const char* expect; // "gain mask"
    } cases[] = {
        {"audio_play_sound", {Num(0), Num(0), Num(0), Num(-2)}, "0 1"},
        {"audio_play_sound", {Num(0), Num(0), Num(0), Num(0.5), Num(-1), Num(0), Num(6)}, "0.50 6"},
        {"audio_play_sound", {Num(0), Num(0), Num(0), u, u, u, u}, "1 1"},
        {"audio_play_sound", {Num(0), Num(0), Num(0), Num(0.5), Num(0), Num(1), Num(6), Num(1)}, "1 1"},
        {"audio_play_sound_on", {Num(0), Num(0), Num(0), Num(0), Num(0.25), u, u, Num(12)}, "0.25 12"},
        {"audio_play_sound_on", {Num(0), Num(0), Num(0), Num(0)}, "1 3"}, // the emitter's mask
        {"audio_play_sound_at",
         {Num(0), Num(1), Num(2), Num(3), Num(10), Num(100), Num(1), Num(0), Num(0), Num(0.75), u, u, Num(9)},
         "0.75 9"},
    };
    // The emitter's mask is 3 so that it differs from the default of 1; otherwise an inherited
    // mask could not be told from an untouched one.
    std::string create = Set("e", Call("audio_emitter_create")) +
                         Do(Call("audio_emitter_set_listener_mask", {Get("e"), Num(3)}));
    // The case number is put in front of each printed line because two cases expect the same "1
    // 1", and without it one could pass on the other's output.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        std::vector<std::string> args = cases[i].args;
        // The table holds Num(0) as the first argument of these cases; the emitter made at the top
        // of the script takes its place here.
        if (std::string(cases[i].name) == "audio_play_sound_on") args[0] = Get("e");
        create += Set("v", Call(cases[i].name, args)) +
                  Show(std::to_string(i) + ": {0} {1}", {Call("audio_sound_get_gain", {Get("v")}),
                                                         Call("audio_sound_get_listener_mask", {Get("v")})});
    }
    // The struct request: the emitter wins over a position.
    create += Set("req", Call("@@NewObject@@", {Str("sound"), Num(0), Str("emitter"), Get("e"), Str("position"),
                                                Call("@@NewObject@@", {Str("x"), Num(5)}), Str("gain"), Num(0.5)})) +
              Set("v", Call("audio_play_sound_ext", {Get("req")})) +
              Show("ext: {0} {1}", {Call("audio_sound_get_gain", {Get("v")}),
                                    Call("audio_sound_get_listener_mask", {Get("v")})}) +
              // Registered with no arguments, it still reads the one it is given.
              Show("info {0} {1}", {Call("ds_map_find_value", {Call("audio_get_listener_info", {Num(0)}), Str("index")}),
                                    Call("audio_get_listener_info", {Num(3)})});
    ASSERT_EQ(Run("-game \"" + Game(create, {}) + "\"", 1), 0) << Lines();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_TRUE(Has(std::to_string(i) + ": " + cases[i].expect)) << i << "\n" << Lines();
    // The gain comes from the request, but the mask of 3 can only have come from the emitter,
    // which proves that it was used.
    EXPECT_TRUE(Has("ext: 0.50 3")) << Lines();
    // Listener 0 answers with a map whose index is 0, while listener 3 does not exist and gives
    // -1.
    EXPECT_TRUE(Has("info 0 -1")) << Lines();
}
} // namespace

#include "VXAL/PythonOracle.h"

namespace
{
// Calls the two conversions directly from C++, without script code, and compares them with
// Python's results for the same doubles. The inputs include zero, which gives minus infinity in
// decibels, and negative numbers, which give NaN.
TEST(SoundConversions, DecibelsMatchPythonsLog10AndPower)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The flag is global to the process, so it is set before Audio_Init and does not depend on
    // which tests ran earlier.
    g_NoAudio = false;
    Audio_Init();
    const std::vector<double> values = {1, 0.5, 0, 2, 1e-9, 123.456, -1, -6, 300};
    std::string input;
    for (double v : values)
    {
        char word[32];
        // Seventeen significant digits are enough to bring any double back exactly, so Python
        // starts from the same bits as the builtins. The trailing space separates the words for
        // split().
        snprintf(word, sizeof word, "%.17g ", v);
        input += word;
    }
    const std::vector<double> oracle = pyoracle::Run(
        "import math, sys\n"
        "for w in open(sys.argv[1]).read().split():\n"
        "    x = float(w)\n"
        "    db = float('-inf') if x == 0 else (float('nan') if x < 0 else 20 * math.log10(x))\n"
        "    print(repr(db), repr(10 ** (x / 20)))\n",
        input);
    // The script prints two numbers per input, so value i has its decibels at 2 * i and its linear
    // gain at 2 * i + 1.
    ASSERT_EQ(oracle.size(), 2 * values.size());
    // Looks the builtin up by name and calls it with one real argument. The lookup uses EXPECT
    // because a fatal assertion cannot be used in a function that returns a value.
    auto call = [](const char* name, double x)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id));
        RValue arg = RValue_Real(x), result = RValue_Undefined();
        Function_Call(Function_Get(id), result, nullptr, nullptr, 1, &arg);
        return result.val;
    };
    for (size_t i = 0; i < values.size(); ++i)
    {
        const double x = values[i];
        const double db = call("lin_to_db", x), lin = call("db_to_lin", x);
        // NaN compares unequal even to itself, so it needs a branch of its own. Minus infinity
        // does not: EXPECT_DOUBLE_EQ accepts two equal infinities.
        if (std::isnan(oracle[2 * i]))
            EXPECT_TRUE(std::isnan(db)) << x;
        else
            EXPECT_DOUBLE_EQ(db, oracle[2 * i]) << x;
        EXPECT_DOUBLE_EQ(lin, oracle[2 * i + 1]) << x;
    }
    // Audio was started by hand here, outside a game run, so it is also shut down and reset by
    // hand before another test starts it.
    Audio_Quit();
    Audio_ResetForRestart();
}
} // namespace

namespace
{
// Builtins that create something still answer with audio off: -1 for a voice or an emitter,
// undefined for a bus or an effect. The main bus variable reads as undefined too.
TEST_F(AudioBusGame, WithAudioOffTheBuiltinsAnswerTheirNeutralValuesQuietly)
{
    const std::string create =
        Show("play {0} bus {1} effect {2} main {3}",
             {Call("audio_play_sound", {Num(0), Num(0), Num(0)}), Call("audio_bus_create"),
              Call("audio_effect_create", {Num(1)}), kMainBus}) +
        Show("emitter {0} available {1}", {Call("audio_emitter_create"), Call("audio_system_is_available")});
    ASSERT_EQ(Run("-game \"" + Game(create, {}) + "\" -noaudio", 2), 0) << Lines();
    // The -noaudio option acts through this process-wide flag, so it is cleared again for the
    // tests that follow.
    g_NoAudio = false;
    EXPECT_TRUE(Has("play -1 bus undefined effect undefined main undefined")) << Lines();
    EXPECT_TRUE(Has("emitter -1 available 0")) << Lines();
    // The values alone do not show that the calls were quiet, so the whole output is searched for
    // the message as well.
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("Prevented call"), std::string::npos) << l;
}
} // namespace

namespace
{
// Fails if storing into a slot takes a copy of the effect's values: the wet sound would then keep
// the gain of 1 and match the dry one.
TEST_F(AudioBusGame, AnEffectMemberChangedAfterPlacementReachesTheSlot)
{
    // The gain struct goes into the slot at 1 and is turned down afterwards: what
    // its emitter plays is heard at a quarter of the same sound played dry later.
    const std::string create =
        Set("wet", Call("audio_emitter_create")) + Set("dry", Call("audio_emitter_create")) +
        Set("bus", Call("audio_bus_create")) +
        Set("g", Call("audio_effect_create", {Num(2), Call("@@NewObject@@", {Str("gain"), Num(1)})})) +
        SetIndexed(Get("bus"), "effects", 4, Get("g")) + SetMember(Get("g"), "gain", Num(0.25)) +
        Do(Call("audio_emitter_bus", {Get("wet"), Get("bus")})) +
        Do(Call("audio_play_sound_on", {Get("wet"), Num(0), Num(0), Num(0)})) + Alarm(0, 2);
    // Played from an alarm so that the two impulses are apart in time. Started together they would
    // land on the same sample and be heard as a single peak, leaving nothing to compare.
    const std::string later = Do(Call("audio_play_sound_on", {Get("dry"), Num(0), Num(0), Num(0)}));
    ASSERT_EQ(Run("-game \"" + Game(create, {{"alarm 0", later}}) + "\"", 5), 0) << Lines();
    const auto peaks = Peaks(0.002f);
    ASSERT_EQ(peaks.size(), 2u) << Lines();
    // The wet sound was started first, so it is peaks[0], and the dry one is peaks[1]. Both pass
    // through the same output, so their ratio tests the effect without depending on the absolute
    // level.
    EXPECT_NEAR(peaks[0].second, peaks[1].second * 0.25f, 2.0f / 32768);
}
} // namespace

namespace
{
// Runs the same game file twice in one process. State left over from the first run, such as the
// main bus or effect structs, must not keep the second from building its own; both have to show
// the equaliser's default high cut of 21600 and a main bus gain of 1.
TEST_F(AudioBusGame, ASecondStartInTheProcessBringsBusesAndEffectsUpAfresh)
{
    const std::string create =
        Set("bus", Call("audio_bus_create")) + SetIndexed(Get("bus"), "effects", 0, Call("audio_effect_create", {Num(10)})) +
        Show("eq {0} main {1}", {Member(Member(Indexed(Get("bus"), "effects", 0), "hicut"), "cutoff"),
                                 Member(kMainBus, "gain")});
    const std::string path = Game(create, {});
    for (int run = 0; run < 2; ++run)
    {
        // Without this, the second pass could find its expected line in the output of the first.
        lines.clear();
        ASSERT_EQ(Run("-game \"" + path + "\"", 2), 0) << Lines();
        EXPECT_TRUE(Has("eq 21600 main 1")) << run << "\n" << Lines();
    }
}
} // namespace
