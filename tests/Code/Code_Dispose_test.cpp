// Dispose members in a running game: a dying struct's "@@Dispose@@" method runs
// once when the frames' collector finds it, what it revives lives on, and nothing
// runs while the game is taken apart.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// The room's creation code makes a struct with a tag and a "@@Dispose@@" method
// bound to it and drops it; the dispose code prints and stores the struct in a
// global.
const char* kGame = R"(
.code make
    call.i @@@NewObject@@ 0
    pop.v.v local.s
    push.s "revived"
    conv.s.v
    push.v local.s
    pop.v.v stacktop.tag
    push.i @ondispose
    conv.i.v
    push.v local.s
    call.i method 2
    push.v local.s
    pop.v.v stacktop.@@Dispose@@
    exit.i
.end
.code ondispose
    push.s "dispose ran"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    call.i @@@This@@ 0
    pop.v.v global.keep
    exit.i
.end
.code check
    pushglobal.v keep
    push.v stacktop.tag
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.rooms 0
.room Only code=make
.endroom
)";

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
} // namespace

TEST(Dispose, DyingStructsDisposeOnceAndWhatTheyReviveLives)
{
    HostClock_UseFake(16666);
    void (*saved)() = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = nullptr;
    {
        auto game = std::make_unique<testgame::Game>(kGame);
        ASSERT_TRUE(game->ok()) << game->error();
        Game_Prepare();
        g_GameRunning = false;
        Run_Start();
        ASSERT_NE(g_CurrentRoom, nullptr) << game->OutputText();
        for (int i = 0; i < 8; ++i)
        {
            HostClock_FrameStep();
            Run_Frame();
        }
        // Under the stress switch the struct has grown old by then: only the
        // full collection at the game's end reaches it.
        if (!g_GCStress)
        {
            EXPECT_EQ(Count(game->OutputText(), "dispose ran"), 1) << game->OutputText();
        }
        g_PendingRoomCode = -1;
        if (g_CurrentRoom) Run_EndGame();
        g_GameRunning = false;
        EXPECT_EQ(Count(game->OutputText(), "dispose ran"), 1) << game->OutputText();
        game->ClearOutput();
        RValue r = game->Run("check");
        RValue_Free(&r);
        EXPECT_EQ(game->OutputText(), "revived\n");
        testgame::ClearCollected();
    }
    // The revived struct dies with the game, after its scripts: no dispose then.
    EXPECT_EQ(Count(testgame::CollectedText(), "dispose ran"), 0) << testgame::CollectedText();
    EXPECT_FALSE(g_GameStarted);
    g_RunnerEmbedderBuiltins = saved;
    HostClock_UseReal();
}
