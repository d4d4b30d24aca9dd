// Rollback games through the whole start-up (fake clock): a controller defines the
// player object and creates the game; the managed player objects count their
// steps. Sync-test games save, roll back and replay every frame through the ring
// (each update twice); a value outside the saved state shows as a checksum line,
// the two dumps and the diff, and the game goes on.
#include "Files/Function/Function_RollbackGame.h"
#include "Files/Instance/Instance.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Rollback/Rollback_Session.h"
#include "harness/HostGame.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
struct GameParts
{
    std::string create = "    push.i 2\n    conv.i.v\n    call.i rollback_create_game 1\n    popnull.v\n";
    std::string step; // extra code of the player's step
    std::string layer = "Instances";
    std::string ctlStep;
};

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
    exit.i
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
.object Ctl
    .event create 0 ctl_create
    .event step 0 ctl_step
    .event other 77 ctl_start
.endobject
.object Player managed=1
    .event create 0 player_create
    .event step 0 player_step
.endobject
.rooms 0
.room Main width=200 height=200
    .instance Ctl 0 0 100001
    .layer )" + p.layer + R"( instances id=1 depth=0
    .ids 100001
.endroom
)";
}

class RollbackGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        RollbackInput_InitStatics();
    }
    void TearDown() override
    {
        RollbackInput_InitStatics();
        HostGame::TearDown();
    }
    int RunGame(const GameParts& p, long long frames, std::string* err = nullptr)
    {
        const std::string path = Write(Source(p));
        testing::internal::CaptureStderr();
        const int status = Run("-game \"" + path + "\"", frames);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return status;
    }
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
    for (int players : {2, 4})
    {
        SCOPED_TRACE(players);
        lines.clear();
        GameParts p;
        p.create = "    push.i " + std::to_string(players) + "\n    conv.i.v\n    call.i rollback_create_game 1\n    popnull.v\n";
        std::string err;
        const int frames = 300;
        ASSERT_EQ(RunGame(p, frames, &err), 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(Count("Starting in local synctest mode, all events will fire twice."), 1);
        EXPECT_EQ(Count("Warning: Function rollback_create_game is called from an unmanaged instance."), 1);
        EXPECT_EQ(Count("start first=1 players=" + std::to_string(players)), 1) << All();
        EXPECT_EQ(Count("player 0 player 0 local=1"), 1) << All();
        EXPECT_EQ(Count("player 1 player 1 local=0"), 1);
        // Every frame from the second on is simulated twice.
        EXPECT_EQ(Count("step "), players * (2 * frames - 1));
        // The replay starts from the restored count: the last frame's count twice
        // per player, and never one beyond.
        EXPECT_EQ(Count("step 300"), 2 * players);
        EXPECT_EQ(Count("step 301"), 0);
    }
}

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
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
    EXPECT_NE(err.find("Checksum for frame 5 does not match saved ("), std::string::npos) << err;
    EXPECT_GE(Count("--------------------------"), 4 * 4) << "two dumps per mismatch";
    EXPECT_EQ(Count("step "), 2 * (2 * 6 - 1)) << "the game keeps running";
}

TEST_F(RollbackGame, ASinglePlayerGameRunsEachUpdateOnce)
{
    GameParts p;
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
    EXPECT_EQ(Count("step "), 10);
    EXPECT_EQ(Count("step 10"), 1);
    EXPECT_EQ(Count("player 0 player 0 local=1"), 1);
}

TEST_F(RollbackGame, WithoutThePlayerLayerNoPlayerIsMadeAndTheGameGoesOn)
{
    GameParts p;
    p.layer = "Other";
    ASSERT_EQ(RunGame(p, 3), 0);
    EXPECT_EQ(Count("Could not get the layer to create players. You should pass layer name to the "
                    "rollback_define_player function or create Instances layer."),
              1)
        << All();
    EXPECT_EQ(Count("step "), 0);
}

TEST_F(RollbackGame, TheTwentyBuiltinsAreRegisteredInTheirOrderAndARunEndsClean)
{
    ASSERT_EQ(RunGame(GameParts{}, 1), 0);
    // The run ended: no session, and a relaunch starts from the settings' start values.
    EXPECT_EQ(g_RollbackSession, nullptr);
    EXPECT_EQ(g_RollbackGame.created, 0);
    EXPECT_EQ(g_RollbackGame.playerObject, -1);
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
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
