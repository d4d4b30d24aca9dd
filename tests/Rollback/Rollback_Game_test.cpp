// Rollback games through the whole start-up (fake clock): a controller defines the
// player object and creates the game; the managed player objects count their
// steps. Sync-test games save, roll back and replay every frame through the ring
// (each update twice); a value outside the saved state shows as a checksum line,
// the two dumps and the diff, and the game goes on.
#include "Files/Function/Function_RollbackGame.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Rollback/Rollback_Session.h"
#include "Platform/Console.h"
#include "harness/DeathTest.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Each field is instruction text, or a piece of the room table, that Source splices into a fixed
// game. The defaults give a two-player sync test in one room. Code fields land just before their
// block's exit.i or ahead of further instructions, so a fragment has to end in a newline and leave
// the stack as it found it; an empty field adds nothing.
struct GameParts
{
    // Assigning this replaces the default text rather than adding to it, so a test that sets it
    // has to call rollback_create_game itself if it wants a game.
    std::string create = "    push.i 2\n    conv.i.v\n    call.i rollback_create_game 1\n    popnull.v\n";
    // Spliced in after n has been raised and before the "step" line is printed, so the fragment
    // sees the new count, and any change it makes to n shows in the output.
    std::string step; // extra code of the player's step
    // Names the instance layer of room Main. The default is the layer the player creation looks
    // for, so another name leaves the players without a place.
    std::string layer = "Instances";
    std::string ctlStep;
    std::string start; // extra code of the controller's start handler
    // Joined straight onto the ".object Ctl" line, so a value needs its own leading space, as in "
    // persistent=1".
    std::string ctlFlags;
    // Whole .room blocks placed after Main. They also have to be listed in the order field: with
    // one extra room that is "0 1".
    std::string rooms;
    std::string order = "0";
    std::string ctlDraw, playerDraw;
};

// Builds one call as instruction text. Each argument is itself a fragment that leaves one value on
// the stack. The call's result stays on the stack, so the caller has to consume it or wrap the
// text in Drop.
std::string Call(const std::string& name, const std::vector<std::string>& args = {})
{
    std::string code;
    // Arguments are pushed last to first, so the first one ends on top. For {Int(2), Flag(false)}
    // the text pushes false, then 2, then calls with a count of 2.
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "    call.i " + name + " " + std::to_string(args.size()) + "\n";
}
std::string Int(int v)
{
    // The conversion to a variant is part of the fragment, because the arguments of a call are
    // pushed as variants.
    return "    push.i " + std::to_string(v) + "\n    conv.i.v\n";
}
std::string Flag(bool v)
{
    return std::string("    push.b ") + (v ? "true" : "false") + "\n    conv.b.v\n";
}
std::string Drop(const std::string& call)
{
    return call + "    popnull.v\n";
}
// The fragment must leave exactly one value. It is turned into a string and printed alone, so the
// output line equals the text of the value and can be compared whole.
std::string Print(const std::string& value)
{
    return value + "    call.i string 1\n    call.i show_debug_message 1\n    popnull.v\n";
}

// Assembles the game source in the order the tests depend on. The controller sets global.g to 0
// and defines Player before the create fragment runs, so a fragment may create the game at once.
// The start handler prints its line before the start fragment, so the line appears even if that
// fragment changes room or ends the game. Ctl is unmanaged, while Player is managed and therefore
// belongs to the saved state.
std::string Source(const GameParts& p)
{
    return R"(
.code ctl_create
    push.i 0
    conv.i.v
    pop.v.v global.g
    push.i Player
    conv.i.v
    call.i rollback_define_player 1
    popnull.v
)" + p.create + R"(    exit.i
.end
.code ctl_step
)" + p.ctlStep + R"(    exit.i
.end
.code ctl_start
    push.s "start first="
    conv.s.v
    pushbuiltin.v rollback_event_param
    push.v stacktop.first_start
    call.i string 1
    add.v.v
    push.s " players="
    conv.s.v
    add.v.v
    pushbuiltin.v rollback_event_param
    push.v stacktop.num_players
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popnull.v
)" + p.start + R"(    exit.i
.end
.code player_create
    push.s "player "
    conv.s.v
    push.v self.player_id
    call.i string 1
    add.v.v
    push.s " "
    conv.s.v
    add.v.v
    push.v self.player_name
    add.v.v
    push.s " local="
    conv.s.v
    add.v.v
    push.v self.player_local
    call.i string 1
    add.v.v
    push.s " room="
    conv.s.v
    add.v.v
    pushbuiltin.v room
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popnull.v
    push.i 0
    conv.i.v
    pop.v.v self.n
    exit.i
.end
.code player_step
    push.v self.n
    push.e 1
    add.i.v
    pop.v.v self.n
)" + p.step + R"(    push.s "step "
    conv.s.v
    push.v self.n
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.code ctl_draw
)" + p.ctlDraw + R"(    exit.i
.end
.code player_draw
)" + p.playerDraw + R"(    exit.i
.end
.object Ctl)" + p.ctlFlags + R"(
    .event draw 0 ctl_draw
    .event create 0 ctl_create
    .event step 0 ctl_step
    .event other 77 ctl_start
.endobject
.code player_destroy
    push.s "gone "
    conv.s.v
    push.v self.player_id
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.object Player managed=1
    .event create 0 player_create
    .event step 0 player_step
    .event destroy 0 player_destroy
    .event draw 0 player_draw
.endobject
.rooms )" + p.order + R"(
.room Main width=200 height=200
    .instance Ctl 0 0 100001
    .layer )" + p.layer + R"( instances id=1 depth=0
    .ids 100001
.endroom
)" + p.rooms;
}

// Runs generated games through the host and inspects the lines they print. The lines pile up
// across runs within one test, so a test that loops over several games clears them before each
// one.
class RollbackGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        // The input statics are set up after the base fixture and again before its teardown, so
        // input definitions made by one test do not carry over into the next.
        RollbackInput_InitStatics();
    }
    void TearDown() override
    {
        RollbackInput_InitStatics();
        HostGame::TearDown();
    }
    // Writes the source, runs it for the given number of frames and returns the host's status.
    // Mismatch reports arrive on stderr and not in the printed lines, so stderr is captured; a
    // caller that passes no err pointer discards it.
    int RunGame(const GameParts& p, long long frames, std::string* err = nullptr)
    {
        const std::string path = Write(Source(p));
        testing::internal::CaptureStderr();
        const int status = Run("-game \"" + path + "\"", frames);
        // The capture is ended before anything can return, since googletest allows just one stderr
        // capture at a time.
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return status;
    }
    // Counts lines that contain the text, not occurrences within a line. The match is by
    // substring, so "step 1" would also count "step 10"; tests that look for a number choose one
    // that is no prefix of another printed number.
    int Count(const std::string& text) const
    {
        return (int)std::count_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::string All() const
    {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
};
} // namespace

TEST_F(RollbackGame, ASyncTestOfTwoOrFourPlayersRunsEveryUpdateTwiceAndFindsNoDifference)
{
    // The same game with two and with four players, so the expected totals have to scale with the
    // player count and nothing else.
    for (int players : {2, 4})
    {
        SCOPED_TRACE(players);
        lines.clear();
        GameParts p;
        p.create = "    push.i " + std::to_string(players) + "\n    conv.i.v\n    call.i rollback_create_game 1\n    popnull.v\n";
        // The game's generator is part of the state: a replay draws the same numbers.
        p.step = Call("irandom", {Int(1000)}) + "    pop.v.v self.r\n";
        std::string err;
        const int frames = 300;
        ASSERT_EQ(RunGame(p, frames, &err), 0);
        // A replay that differed from the saved frame would write its checksum line here, so an
        // empty stderr is the proof that both passes agreed.
        EXPECT_EQ(err, "");
        EXPECT_EQ(Count("Starting in local synctest mode, all events will fire twice."), 1);
        // The controller that calls rollback_create_game is not a managed object, so this warning
        // is expected in a sound run.
        EXPECT_EQ(Count("Warning: Function rollback_create_game is called from an unmanaged instance."), 1);
        EXPECT_EQ(Count("start first=1 players=" + std::to_string(players)), 1) << All();
        // Player ids count from 0 and player 0 is the local one. One line per player also shows
        // that creation is not repeated by the replays.
        EXPECT_EQ(Count("player 0 player 0 local=1"), 1) << All();
        EXPECT_EQ(Count("player 1 player 1 local=0"), 1);
        // Every frame from the second on is simulated twice.
        EXPECT_EQ(Count("step "), players * (2 * frames - 1));
        // The replay starts from the restored count: the last frame's count twice
        // per player, and never one beyond.
        EXPECT_EQ(Count("step 300"), 2 * players);
        // A replay that kept the count of the first pass instead of restoring it would go one step
        // too far and print 301.
        EXPECT_EQ(Count("step 301"), 0);
    }
}

// Five players: the range is reported (caught here, as a game would) and the
// game is made with five; the bound on the count refuses 17.
TEST_F(RollbackGame, CountsOutsideOneToFourAreReportedAndTheGameGoesOnWithThem)
{
    struct Case
    {
        int players;
        // Tells whether a game still comes into being after the range report: with 5 it does, with
        // 17 it does not.
        bool made;
    } cases[] = {{5, true}, {17, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.players);
        lines.clear();
        GameParts p;
        // Uncaught, the range report ends the game, as the misuse test below relies on. Catching
        // it lets the remaining frames run, so the outcome of the call can be observed.
        p.create = gamesrc::CatchEach({Call("rollback_create_game", {Int(c.players)})});
        const int frames = 20;
        ASSERT_EQ(RunGame(p, frames), 0);
        EXPECT_EQ(Count("rollback_create_game, number of players set to " + std::to_string(c.players) +
                        " but must be in the range 1 to 4."),
                  1)
            << All();
        EXPECT_EQ(Count("Starting in local synctest mode, all events will fire twice."), c.made ? 1 : 0);
        EXPECT_EQ(Count("start first=1 players=" + std::to_string(c.players)), c.made ? 1 : 0) << All();
        // Ids start at 0, so player 4 is the fifth player; the line proves that the count was not
        // cut down to four.
        EXPECT_EQ(Count("player 4 player 4 local=0"), c.made ? 1 : 0);
        // With five players and 20 frames this is 5 * (2 * 20 - 1) = 195 steps. For the refused
        // count no player object exists, so there are none.
        EXPECT_EQ(Count("step "), c.made ? c.players * (2 * frames - 1) : 0);
    }
}

// Numbers for the two players, whose n is restored by a rollback while global.g is not: frame 1
// leaves n at 1 and 2 and g at 2. The first pass of frame 2 gives n = 4 and 6 and leaves g at 4.
// The replay starts from n = 1 and 2 again but meets g = 4, so it ends with 6 and 8, and the
// checksums differ.
TEST_F(RollbackGame, AValueOutsideTheSavedStateGivesTheChecksumLineBothDumpsAndTheDiffAndTheGameGoesOn)
{
    GameParts p;
    // n += global.g; global.g += 1: the global is not in the state.
    p.step = R"(    push.v self.n
    push.v global.g
    add.v.v
    pop.v.v self.n
    push.v global.g
    push.e 1
    add.i.v
    pop.v.v global.g
)";
    std::string err;
    ASSERT_EQ(RunGame(p, 6, &err), 0);
    // Frame 2 is the first one simulated twice, so it is the first that can mismatch. Finding
    // frame 5 as well shows that the checking goes on after a mismatch.
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
    EXPECT_NE(err.find("Checksum for frame 5 does not match saved ("), std::string::npos) << err;
    EXPECT_GE(Count("--------------------------"), 4 * 4) << "two dumps per mismatch";
    // The diff names the variable that diverged: n is in the saved state, whereas global.g, the
    // cause, is not and cannot be named.
    EXPECT_GE(Count("diff in varMap.n"), 2);
    // Both dumps are in the save area too (the last mismatch's).
    for (const char* name : {"state-original.log", "state-rollback.log"})
    {
        std::filesystem::path found;
        // The files are found by name anywhere below the save folder, so the test does not depend
        // on the subfolder the game writes to.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "save"))
            if (e.path().filename() == name) found = e.path();
        std::ifstream f(found);
        std::string first;
        // If no such file was written, the path stays empty, the stream does not open and getline
        // fails, so this one check covers both existence and the length of the first line, 96
        // characters.
        EXPECT_TRUE(std::getline(f, first) && first.size() == 32 * 3) << name << " " << found;
    }
    // Two players over six frames make 2 * 11 = 22 steps, the same total as in a run without
    // mismatches.
    EXPECT_EQ(Count("step "), 2 * (2 * 6 - 1)) << "the game keeps running";
}

TEST_F(RollbackGame, ASinglePlayerGameRunsEachUpdateOnce)
{
    GameParts p;
    // The count is pushed last and so is the first argument; false is the second. Call with
    // {Int(1), Flag(false)} would produce the same text.
    p.create = R"(    push.b false
    conv.b.v
    push.i 1
    conv.i.v
    call.i rollback_create_game 2
    popnull.v
)";
    std::string err;
    ASSERT_EQ(RunGame(p, 10, &err), 0);
    EXPECT_EQ(Count("Starting in single player mode."), 1) << All();
    // Ten frames give ten steps, where a sync test would give 2 * 10 - 1 = 19.
    EXPECT_EQ(Count("step "), 10);
    EXPECT_EQ(Count("step 10"), 1);
    EXPECT_EQ(Count("player 0 player 0 local=1"), 1);
}

TEST_F(RollbackGame, WithoutThePlayerLayerNoPlayerIsMadeAndTheGameGoesOn)
{
    GameParts p;
    // Main now has no layer named Instances, and the controller passes no layer name when it
    // defines the player, so neither way of finding a layer works.
    p.layer = "Other";
    ASSERT_EQ(RunGame(p, 3), 0);
    // Expected once although three frames run: the failed creation is not tried again on each
    // frame.
    EXPECT_EQ(Count("Could not get the layer to create players. You should pass layer name to the "
                    "rollback_define_player function or create Instances layer."),
              1)
        << All();
    // The run still ends with status 0, but with no player object there is nothing to step.
    EXPECT_EQ(Count("step "), 0);
}

TEST_F(RollbackGame, TheTwentyBuiltinsAreRegisteredInTheirOrderAndARunEndsClean)
{
    ASSERT_EQ(RunGame(GameParts{}, 1), 0);
    // The run ended: no session, and a relaunch starts from the settings' start values.
    EXPECT_EQ(g_RollbackSession, nullptr);
    // The default game had both created a game and defined Player, so these start values show that
    // the end of the run reset them.
    EXPECT_EQ(g_RollbackGame.created, 0);
    EXPECT_EQ(g_RollbackGame.playerObject, -1);
    // A second, minimal game is launched in the same process after the first has ended, and the
    // function registry is read from it.
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The order is part of what is checked, not just the presence of the names. The twenty
    // rollback functions are followed by wallpaper_set_config, which also pins down where the
    // block ends.
    testgame::ExpectRegisteredInOrder({{"rollback_use_manual_start", 0},
                                       {"rollback_use_late_join", 0},
                                       {"rollback_chat", 2},
                                       {"rollback_use_player_prefs", 1},
                                       {"rollback_set_player_prefs", 1},
                                       {"rollback_get_player_prefs", 1},
                                       {"rollback_define_player", 1},
                                       {"rollback_define_input", 1},
                                       {"rollback_define_mock_input", 1},
                                       {"rollback_define_input_frame_delay", 1},
                                       {"rollback_define_extra_network_latency", 1},
                                       {"rollback_create_game", 1},
                                       {"rollback_join_game", 1},
                                       {"rollback_start_game", 1},
                                       {"rollback_leave_game", 1},
                                       {"rollback_get_input", 1},
                                       {"rollback_get_info", 1},
                                       {"rollback_use_random_input", 1},
                                       {"rollback_display_events", 1},
                                       {"rollback_sync_on_frame", 1},
                                       {"wallpaper_set_config", 1}});
}

TEST_F(RollbackGame, ARoomChangeGoesThroughTheSyncMarkAndRaisesTheStartEventAgain)
{
    GameParts p;
    // Room Second holds no controller of its own. Only a persistent one is carried over and can
    // print the second start line.
    p.ctlFlags = " persistent=1";
    // The branch skips the call unless the current frame is exactly 5, so the room is left once,
    // in the middle of a running game.
    p.ctlStep = R"(    pushbuiltin.v rollback_current_frame
    pushi.e 5
    set.i.v eq
    bf skip
    call.i room_goto_next 0
    popnull.v
skip:
)";
    p.order = "0 1";
    // Second needs an Instances layer as well, because the players are created afresh there and
    // would otherwise have no place.
    p.rooms = R"(.room Second width=200 height=200
    .layer Instances instances id=2 depth=0
.endroom
)";
    std::string err;
    ASSERT_EQ(RunGame(p, 12, &err), 0);
    EXPECT_EQ(err, "") << "the frames around the switch are not verified";
    // first_start tells the two events apart: 1 when the game begins, 0 when the event is raised
    // again after the room change.
    EXPECT_EQ(Count("start first=1 players=2"), 1);
    EXPECT_EQ(Count("start first=0 players=2"), 1) << All();
    EXPECT_EQ(Count("player 1 player 1 local=0"), 2) << "made again in the new room";
}

// Each misuse gives its report (which ends the game: one child process a case).
TEST_F(RollbackGame, BuiltinMisuseGivesItsMessage)
{
    // Creates a two-player sync test, for cases where the misuse needs an existing game. Placing a
    // call before or after this text decides which side of the creation it falls on.
    const std::string create2 = Drop(Call("rollback_create_game", {Int(2)}));
    // The create text runs in the controller's create event and the start text in its start
    // handler, which covers calls made before and after the game has started.
    struct Case
    {
        const char* what;
        std::string create, start;
        // Matched as a regular expression by EXPECT_EXIT, which is why the parentheses in some of
        // the messages are escaped.
        const char* expected;
    } cases[] = {
        {"define input after create", create2 + Drop(Call("rollback_define_input", {Int(0)})), "",
         "rollback_define_input must be called before rollback_create_game and rollback_join_game."},
        {"manual start after create", create2 + Drop(Call("rollback_use_manual_start")), "",
         "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game."},
        {"late join after create", create2 + Drop(Call("rollback_use_late_join")), "",
         "rollback_use_late_join must be called before rollback_create_game and rollback_join_game."},
        {"prefs after create", create2 + Drop(Call("rollback_use_player_prefs")), "",
         "rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game."},
        {"mock after create", create2 + Drop(Call("rollback_define_mock_input", {Int(1), Int(0)})), "",
         "rollback_define_mock_input must be called before rollback_create_game and rollback_join_game."},
        {"another player after create", create2 + Drop(Call("rollback_define_player", {Int(0)})), "",
         "rollback_define_player must be called before rollback_create_game and rollback_join_game."},
        {"input before the start", create2 + Drop(Call("rollback_get_input", {Int(0)})), "",
         "Do not read player input before the game has started. Call to rollback_get_input\\(\\)."},
        {"info before the start", create2 + Drop(Call("rollback_get_info", {Int(0)})), "",
         "Do not read player info before the game has started. Call to rollback_get_info\\(\\)."},
        {"input without player_id", create2, Drop(Call("rollback_get_input")),
         "Could not find player_id on this instance, you need to pass it in to rollback_get_input\\(\\)."},
        {"info without player_id", create2, Drop(Call("rollback_get_info")),
         "Could not find player_id on this instance, you need to pass it in to rollback_get_info\\(\\)."},
        {"info out of range", create2, Drop(Call("rollback_get_info", {Int(2)})), "Info player_id 2 is out of range."},
        {"prefs not wanted", create2, Drop(Call("rollback_get_player_prefs", {Int(0)})),
         "rollback_use_player_prefs must be called before rollback_get_player_prefs."},
        {"set prefs not wanted", create2, Drop(Call("rollback_set_player_prefs", {Int(0)})),
         "rollback_use_player_prefs must be called before rollback_set_player_prefs."},
        {"set prefs after the start", Drop(Call("rollback_use_player_prefs", {Int(5)})) + create2 +
             Drop(Call("rollback_start_game")), Drop(Call("rollback_set_player_prefs", {Int(0)})),
         "rollback_set_player_prefs has to be called before rollback_start_game."},
        {"prefs beyond 800 bytes", Drop(Call("rollback_use_player_prefs")) + create2 +
             Drop(Call("rollback_set_player_prefs",
                       {Call("string_repeat", {"    push.s \"x\"\n    conv.s.v\n", Int(900)})})),
         "", "rollback_set_player_prefs failed to set the preferences."},
        {"five players", Drop(Call("rollback_create_game", {Int(5)})), "",
         "rollback_create_game, number of players set to 5 but must be in the range 1 to 4."},
        {"no players", Drop(Call("rollback_create_game", {Int(0)})), "",
         "rollback_create_game, number of players set to 0 but must be in the range 1 to 4."},
        {"network", Drop(Call("rollback_create_game", {Int(2), Flag(false)})), "",
         "Multiplayer rollback is only supported in the zephyrweb target."},
    };
    // Declared outside the loop so that it is in force for each child process started there.
    testgame::ExitWithoutLeakCheck noLeakCheck;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameParts p;
        p.create = c.create;
        p.start = c.start;
        // The game file is written in the parent, before the child starts, so the child has
        // nothing to do but run it.
        const std::string game = Write(Source(p));
        EXPECT_EXIT(
            {
                g_ConsoleOutput.logCallback = [](const char* t) { fprintf(stderr, "%s\n", t); };
                Run("-game \"" + game + "\"", 3);
                _exit(100);
            },
            [](int) { return true; }, c.expected);
    }
}

// What a game reads without a session, before the start, and for preferences
// sent and never sent.
TEST_F(RollbackGame, ReadsWithoutASessionOrBeforeTheStartAreNeutral)
{
    // Used both alone and joined with other calls; the position in the joined text decides whether
    // a call precedes or follows the creation of the game.
    const std::string create2 = Drop(Call("rollback_create_game", {Int(2)}));
    struct Case
    {
        const char* what;
        std::string create, start;
        // Each entry has to equal a whole output line, unlike Count, which accepts a part of one.
        // Short values such as "0" would otherwise match almost anything.
        std::vector<std::string> expected;
        // Appended directly after the closing quote of the game path, so it brings its own leading
        // space.
        std::string commandLine;
    } cases[] = {
        {"no session", Print(Call("rollback_sync_on_frame")) + Print("    pushbuiltin.v rollback_confirmed_frame\n"),
         "", {"0", "-1"}, ""},
        {"running before the start", create2 + Print("    pushbuiltin.v rollback_game_running\n"), "", {"0"},
         ""},
        {"running after", create2, Print("    pushbuiltin.v rollback_game_running\n"), {"1"}, ""},
        {"prefs sent and not", Drop(Call("rollback_use_player_prefs", {Int(5)})) + create2 +
             Drop(Call("rollback_start_game")),
         Print(Call("rollback_get_player_prefs", {Int(1)})) + Print(Call("rollback_get_player_prefs", {Int(3)})),
         {"5", "undefined"}, ""},
        {"join", Drop(Call("rollback_join_game")), "",
         {"Warning: You can only join multiplayer games in the zephyrweb target."}, ""},
        {"the same player object after create",
         create2 + Drop(Call("rollback_define_player", {"    push.i Player\n    conv.i.v\n"})), "",
         {"start first=1 players=2"}, ""},
        {"a leave before any game", Drop(Call("rollback_leave_game")) + create2, "",
         {"start first=1 players=2"}, ""},
        {"api_env", Print("    pushbuiltin.v rollback_api_server\n"), "", {"https://api.example.test"},
         " api_env=api.example.test"},
        {"empty api_env", Print("    pushbuiltin.v rollback_api_server\n"), "", {"https://api.ludoforge.org"},
         " api_env="},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        lines.clear();
        GameParts p;
        p.create = c.create;
        p.start = c.start;
        // Run is called directly, because RunGame has no way to pass the extra command line.
        ASSERT_EQ(Run("-game \"" + Write(Source(p)) + "\"" + c.commandLine, 3), 0);
        // Presence is checked, not order. For the preferences case, the 5 given at the start comes
        // back for player 1, and player 3, who never sent any, reads as undefined.
        for (const std::string& e : c.expected)
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), e) != lines.end()) << e << "\n" << All();
    }
}

TEST_F(RollbackGame, ASinglePlayerReadsItsDecodedInputWithPressesAndReleases)
{
    GameParts p;
    // rollback_define_input({fire: vk_space}); rollback_create_game(1, false)
    p.create = Drop(Call("rollback_define_input", {Int(32) + "    push.s \"fire\"\n    conv.s.v\n    call.i @@NewObject@@ 2\n"})) +
               Drop(Call("rollback_create_game", {Int(1), Flag(false)}));
    // Reads the input without an argument, so the player_id of the calling instance is used. The
    // three digits printed are held, pressed and released, in that order: "110" is the update in
    // which the key goes down.
    p.step = R"(    call.i rollback_get_input 0
    pop.v.v self.inp
    push.s "input "
    conv.s.v
    push.v self.inp
    push.v stacktop.fire
    call.i string 1
    add.v.v
    push.v self.inp
    push.v stacktop.fire_pressed
    call.i string 1
    add.v.v
    push.v self.inp
    push.v stacktop.fire_released
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popnull.v
)";
    // The run is set up by hand instead of through RunGame, since it needs an input script.
    const std::string path = Write(Source(p));
    HostOptions o;
    o.frames = 8;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.commandLine = "-game \"" + path + "\"";
    o.input = (dir / "input.txt").string();
    // Space (HID 44) down from the script's frame 3 to 6: the game sees it in
    // the updates of frames 4 to 6.
    std::ofstream(o.input) << "3 key down 44\n6 key up 44\n";
    ASSERT_EQ(HostDriver_Run(o), 0);
    std::vector<std::string> got;
    // rfind with position 0 accepts lines that begin with the prefix and no others; cutting six
    // characters leaves the three digits.
    for (const std::string& l : lines)
        if (l.rfind("input ", 0) == 0) got.push_back(l.substr(6));
    // One entry per frame, because a single-player game runs its updates once. Update 4 has the
    // press, 5 and 6 hold the key, 7 has the release without the key being held, and 8 is idle
    // again.
    const std::vector<std::string> expected = {"000", "000", "000", "110", "100", "100", "001", "000"};
    EXPECT_EQ(got, expected) << All();
}

TEST_F(RollbackGame, AGameLeftIsResetAtTheNextFrameAndANewOneStartsClean)
{
    GameParts p;
    // Frame 3 leaves the game. From then on, controller steps taken while no game is running raise
    // global.g, and the step that brings it to 3 creates the new game. The test is for equality,
    // so further steps of this kind would not create another.
    p.ctlStep = R"(    pushbuiltin.v rollback_current_frame
    pushi.e 3
    set.i.v eq
    bf a
    call.i rollback_leave_game 0
    popnull.v
a:
    pushbuiltin.v rollback_game_running
    pushi.e 0
    set.i.v eq
    bf b
    push.v global.g
    push.e 1
    add.i.v
    pop.v.v global.g
    push.v global.g
    pushi.e 3
    set.i.v eq
    bf b
)" + Drop(Call("rollback_create_game", {Int(2)})) + "b:\n";
    std::string err;
    ASSERT_EQ(RunGame(p, 14, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Count("Starting in local synctest mode"), 2) << All();
    // The second game counts as a first start too: leaving resets that mark, unlike a room change,
    // which gives 0.
    EXPECT_EQ(Count("start first=1 players=2"), 2);
    // Player is defined in the controller's create event alone, so the second game can make its
    // objects only because that definition outlives the one that was left.
    EXPECT_EQ(Count("Creating 2 player objects in room."), 2);
}

// A managed instance destroyed in a sync test is only scheduled at its frame: the
// replays agree, and its destroy event runs once, when the frame is confirmed.
TEST_F(RollbackGame, ADestroyedManagedInstanceWaitsForItsFrameAndTheReplaysAgree)
{
    // The step goes on after the destroy call and still prints "step 4", so player 1 has its
    // fourth line in both passes.
    GameParts p;
    // if (n == 4 && player_id == 1) instance_destroy()
    p.step = R"(    push.v self.n
    pushi.e 4
    set.i.v eq
    bf keep
    push.v self.player_id
    pushi.e 1
    set.i.v eq
    bf keep
    call.i instance_destroy 0
    popnull.v
keep:
)";
    std::string err;
    ASSERT_EQ(RunGame(p, 10, &err), 0);
    EXPECT_EQ(err, "");
    // The destroy call is made twice, in the first pass of the frame and in its replay, yet the
    // event is expected once.
    EXPECT_EQ(Count("gone 1"), 1) << All();
    EXPECT_EQ(Count("gone 0"), 0);
    // Player 0 steps every frame (twice from the second on); player 1 stops after
    // its fourth frame (and that frame's replay).
    EXPECT_EQ(Count("step 10"), 2);
    // Both lines come from player 0, one per pass. If player 1 were still stepping there would be
    // four.
    EXPECT_EQ(Count("step 5"), 2);
}

// While managed instances are read-only (the draw, the updates before the start)
// each kind of change is refused with its message and the reason.
TEST_F(RollbackGame, TheReadOnlyGuardRefusesWritesCreationAndDestructionWithTheReason)
{
    // Creates a Player, which is a managed object, from whichever event the text is put into. The
    // controller running it is unmanaged, so the refusal depends on what is created and not on who
    // asks.
    const std::string makePlayer = Drop(Call("instance_create_depth", {Int(0), Int(0), Int(0), "    push.i Player\n    conv.i.v\n"}));
    struct Case
    {
        const char* what;
        GameParts parts;
        const char* expected;
    } cases[4];
    // Here the instance writes to itself: player_draw sets its own n, which the draw event forbids
    // even to the owner.
    cases[0].what = "write in the draw";
    cases[0].parts.playerDraw = Int(1) + "    pop.v.v self.n\n";
    cases[0].expected = "Writing to variable 'n' in managed object 'Player' which is read-only. Managed object can't be "
                        "changed during the draw event";
    cases[1].what = "create in the draw";
    cases[1].parts.ctlDraw = makePlayer;
    cases[1].expected = "Unable to create managed object during draw or destroy event and before the rollback start "
                        "event. Managed object can't be changed during the draw event";
    // Passes the object rather than one instance, so the call addresses the Player instances from
    // the controller's draw event.
    cases[2].what = "destroy in the draw";
    cases[2].parts.ctlDraw = Drop(Call("instance_destroy", {"    push.i Player\n    conv.i.v\n"}));
    cases[2].expected = "Unable to destroy managed object during draw or destroy event and before the rollback start "
                        "event.";
    cases[3].what = "create before the start";
    // Manual start holds the game back after its creation. The controller's step therefore runs in
    // the time before the start event, which is the situation the message describes.
    cases[3].parts.create = Drop(Call("rollback_use_manual_start")) + Drop(Call("rollback_create_game", {Int(2)}));
    cases[3].parts.ctlStep = makePlayer;
    cases[3].expected = "Unable to create managed object during draw or destroy event and before the rollback start "
                        "event. Managed object can't be changed before the game has started";
    testgame::ExitWithoutLeakCheck noLeakCheck;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string game = Write(Source(c.parts));
        EXPECT_EXIT(
            {
                g_ConsoleOutput.logCallback = [](const char* t) { fprintf(stderr, "%s\n", t); };
                Run("-game \"" + game + "\"", 3);
                _exit(100);
            },
            [](int) { return true; }, c.expected);
    }
}

TEST(RollbackCallbacks, CompressionRoundTripsAndDamagedInputHandsOutNothing)
{
    RollbackGameCallbacks* c = Rollback_GetCallbacks();
    std::vector<uint8_t> state(5000);
    // The bytes repeat with a period of 7, so the data must compress and the size check below
    // cannot fail by chance, as it could with random bytes.
    for (size_t i = 0; i < state.size(); ++i) state[i] = (uint8_t)(i % 7);
    uint8_t *z = nullptr, *back = nullptr;
    int32_t zl = 0, bl = 0;
    ASSERT_EQ(c->CompressState(state.data(), (int32_t)state.size(), &z, &zl), 1);
    EXPECT_LT(zl, (int32_t)state.size());
    ASSERT_EQ(c->DecompressState(z, zl, &back, &bl), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + bl), state);
    // Blocks handed out by the callbacks go back through FreeStateBuffer. The compressed one is
    // kept until the end, because the cut stream is taken from it.
    c->FreeStateBuffer(back);
    // A cut stream, garbage and nothing at all: 0 and no block.
    for (int32_t len : {zl / 2, 0})
    {
        // A non-null value is put in first, so the null check proves that the failed call cleared
        // the pointer and did not just leave it alone.
        back = (uint8_t*)1;
        EXPECT_EQ(c->DecompressState(z, len, &back, &bl), 0);
        EXPECT_EQ(back, nullptr);
    }
    const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(c->DecompressState(junk, 8, &back, &bl), 0);
    // An empty state is refused as well: compressing nothing returns 0.
    EXPECT_EQ(c->CompressState(nullptr, 0, &back, &bl), 0);
    c->FreeStateBuffer(z);
}

// Each backend event: its log line and its effect on the game state; the ones
// that stop the game stop it, and none divides by a zero it is handed.
TEST(RollbackEvents, EachCodeLogsAndChangesTheStateAsItSays)
{
    testgame::Game game(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(game.ok()) << game.error();
    RollbackGameCallbacks* c = Rollback_GetCallbacks();
    // Clears the whole event before setting the code, so union fields a case does not fill in are
    // zero and not stack leftovers.
    auto event = [](int32_t code)
    {
        RollbackEvent e;
        memset(&e, 0, sizeof e);
        e.code = code;
        return e;
    };
    struct Case
    {
        RollbackEvent e;
        // Null means that no particular line is expected; such an event is still checked for its
        // return value.
        const char* line;
    };
    std::vector<Case> cases;
    RollbackEvent e = event(ROLLBACK_EVENT_CONNECTED);
    e.u.connected.player = 2;
    cases.push_back({e, "Connected to player 2."});
    e = event(ROLLBACK_EVENT_SYNCHRONIZING);
    e.u.synchronizing = {1, 1, 0}; // a total of 0: no progress figure to divide
    cases.push_back({e, "Synchronizing with player 1, progress: 0%"});
    // One of four steps done gives the 25% in the line; together with the zero total above it
    // covers both ways through the progress figure.
    e.u.synchronizing = {1, 1, 4};
    cases.push_back({e, "Synchronizing with player 1, progress: 25%"});
    e = event(ROLLBACK_EVENT_INTERRUPTED);
    e.u.interrupted = {1, 500};
    cases.push_back({e, "Connection to player 1 interrupted, timeout: 500"});
    e = event(ROLLBACK_EVENT_CHAT);
    e.u.chat.sender = 1;
    e.u.chat.target = -1;
    memset(e.u.chat.text, 'a', sizeof e.u.chat.text); // no terminator: cut at 128
    cases.push_back({e, "Received chat message from player 1 to everyone: \""});
    e = event(ROLLBACK_EVENT_SEAT_ASSIGNED);
    e.u.seat = {1, 99, -1}; // a count no game can have is not taken
    cases.push_back({e, "Server says you are player 1 of total 99 players."});
    e = event(ROLLBACK_EVENT_WAIT);
    e.u.wait.frames = 3;
    cases.push_back({e, nullptr});
    e = event(ROLLBACK_EVENT_PREFERENCES);
    e.u.preferences.player = 1;
    e.u.preferences.size = 5000; // beyond the record: not kept
    cases.push_back({e, "Preferences set for player 1."});
    cases.push_back({event(1234), nullptr});
    // Set before the events are sent, so that the check after the loop can tell a rejected seat
    // count of 99 from an accepted one.
    g_RollbackGame.playerCount = 2;
    for (Case& k : cases)
    {
        game.ClearOutput();
        // The callback answers 1 for each of these events, including the unknown code 1234 and the
        // ones whose contents are not taken over.
        EXPECT_EQ(c->OnRollbackEvent(&k.e), 1);
        if (k.line)
        {
            EXPECT_NE(game.OutputText().find(k.line), std::string::npos) << k.line << game.OutputText();
        }
    }
    // Effects are read after the whole sequence: the connected event added player 2, and the seat
    // event set the local player to 1 although its player count was refused.
    EXPECT_EQ(g_RollbackGame.players.count(2), 1u);
    EXPECT_EQ(g_RollbackGame.playerCount, 2);
    EXPECT_EQ(g_RollbackGame.localPlayer, 1);
    // The event logged its line, but the size of 5000 kept the preferences from being stored.
    EXPECT_EQ(g_RollbackGame.playerPrefs.count(1), 0u);
    // Code 1234 was sent last, so even an unknown event records its id.
    EXPECT_EQ(g_RollbackGame.eventId, 1234u);
    EXPECT_EQ(std::string(game.OutputText()).find(std::string(129, 'a')), std::string::npos);
    for (int32_t code : {ROLLBACK_EVENT_GAME_FULL, ROLLBACK_EVENT_CLIENT_VERSION, ROLLBACK_EVENT_LATENCY,
                         ROLLBACK_EVENT_GAME_ENDED, ROLLBACK_EVENT_PROTOCOL_VERSION})
    {
        // Both flags are put back for each code; otherwise the first stopping event would make the
        // later checks pass on its behalf.
        g_RollbackGame.stopped = 0;
        g_RollbackGame.running = 1;
        e = event(code);
        memset(e.u.ended.text, 'x', sizeof e.u.ended.text); // no terminator
        c->OnRollbackEvent(&e);
        EXPECT_EQ(g_RollbackGame.stopped, 1) << code;
        EXPECT_EQ(g_RollbackGame.running, 0) << code;
    }
    // Players are ready once each has its info and a real avatar image.
    g_RollbackGame = RollbackGameState{};
    EXPECT_EQ(c->ArePlayersReady(), 1) << "no players";
    // From here the player list has two entries without info. Readiness has to stay 0 until both
    // have it, so the infos are added one at a time with a check in between.
    g_RollbackGame.players[0] = -1;
    g_RollbackGame.players[1] = -1;
    EXPECT_EQ(c->ArePlayersReady(), 0) << "no info";
    Rollback_AddPlayerInfo(0, false);
    EXPECT_EQ(c->ArePlayersReady(), 0) << "player 1 has no info";
    Rollback_AddPlayerInfo(1, true);
    EXPECT_EQ(c->ArePlayersReady(), 1);
    EXPECT_EQ(g_RollbackGame.playerInfos[1].name, "player 1");
    EXPECT_EQ(g_RollbackGame.playerInfos[1].status, "JOINED");
    // With info present for both, the placeholder image alone turns the answer back to 0.
    g_RollbackGame.playerInfos[1].avatarSprite = Sprite_AddEmpty(nullptr); // 1 x 1 until an image arrives
    EXPECT_EQ(c->ArePlayersReady(), 0);
    // Once the game is running the answer is 1 regardless, even with the placeholder still in
    // place.
    g_RollbackGame.running = 1;
    EXPECT_EQ(c->ArePlayersReady(), 1) << "running";
    // The rollback state was filled by hand here, so the test ends the runner itself and leaves no
    // players or flags behind.
    Rollback_EndRunner();
}

// A start handler that changes room ends that frame at once; the runner's own
// switch changes the room and the players are made in the next frame, there.
TEST_F(RollbackGame, AStartHandlerChangingRoomGetsItsPlayersInTheNewRoom)
{
    GameParts p;
    // The fragment follows the printing of the start line, so that line appears before the room is
    // left.
    p.start = Drop(Call("room_goto_next"));
    p.order = "0 1";
    p.rooms = R"(.room Second width=200 height=200
    .layer Instances instances id=2 depth=0
.endroom
)";
    std::string err;
    ASSERT_EQ(RunGame(p, 6, &err), 0);
    // Matches either value of first_start: the controller is not persistent and stays behind in
    // Main, so no second start line is printed.
    EXPECT_EQ(Count("start first="), 1) << All();
    // A single creation line means that no players were made in Main before the switch.
    EXPECT_EQ(Count("Creating 2 player objects in room."), 1);
    // The room is printed by the player's own create event, so it is the room that was current
    // when the object was made.
    EXPECT_EQ(Count("player 0 player 0 local=1 room=ref room Second"), 1) << All();
    EXPECT_EQ(Count("player 1 player 1 local=0 room=ref room Second"), 1);
}

// A persistent managed instance holding a reference to an instance that is not
// in the state gets the warning once per reference.
TEST_F(RollbackGame, APersistentManagedInstanceReferringOutsideTheStateIsWarnedOf)
{
    GameParts p;
    p.ctlFlags = " persistent=1";
    // Keeper (managed, persistent) holds the controller (unmanaged) in "who",
    // inside a struct member "box.inner" and in an array "list".
    p.create = R"(    push.i 100001
    conv.i.v
    call.i real 1
    pop.v.v global.unused
    push.i 100002
    conv.i.v
    pop.v.v global.keeper
)" + Drop(Call("rollback_create_game", {Int(2)}));
    p.rooms = "";
    // GameParts has no field for another object or for a second instance in Main, so the finished
    // text is edited instead. The edits search for the first match, which is Main's because its
    // block comes before other rooms.
    std::string src = Source(p);
    // The keeper and its references, set in its create event.
    const std::string keeper = R"(
.code keeper_create
    pushbuiltin.v id
    pop.v.v self.me
    push.i Ctl
    conv.i.v
    call.i instance_find 1
    pop.v.v self.who
    push.i Ctl
    conv.i.v
    call.i instance_find 1
    push.s "inner"
    conv.s.v
    call.i @@NewObject@@ 2
    pop.v.v self.box
    push.i Ctl
    conv.i.v
    call.i instance_find 1
    call.i @@NewLFLArray@@ 1
    pop.v.v self.list
    exit.i
.end
.object Keeper managed=1 persistent=1
    .event create 0 keeper_create
.endobject
)";
    // Inserted ahead of the room table, so the Keeper object is defined before Main's instance
    // refers to it.
    src.insert(src.find(".rooms"), keeper);
    src.insert(src.find("    .layer Instances"), "    .instance Keeper 0 0 100002\n");
    // The new instance also has to appear in Main's id list, next to the controller's.
    src.replace(src.find("    .ids 100001"), std::string("    .ids 100001").size(), "    .ids 100001 100002");
    const std::string path = Write(src);
    ASSERT_EQ(Run("-game \"" + path + "\"", 2), 0);
    // Three ways of holding the same controller are each reported under the nearest variable name:
    // the plain variable, the struct member "inner" rather than "box", and the array's own name
    // "list".
    EXPECT_EQ(Count("Warning! Object referenced in variable 'who' does not exist in the current room."), 1) << All();
    EXPECT_EQ(Count("Warning! Object referenced in variable 'inner' does not exist in the current room."), 1);
    EXPECT_EQ(Count("Warning! Object referenced in variable 'list' does not exist in the current room."), 1);
    // The variable "me" holds the keeper itself, so a reference to a managed instance has to pass
    // without a warning.
    EXPECT_EQ(Count("Warning! Object referenced in variable 'me'"), 0) << "a managed instance of the state";
}
