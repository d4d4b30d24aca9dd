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
// The room's creation code makes a struct with a "@@Dispose@@" method bound to
// it and drops it; the dispose code prints and stores a struct with a tag in a
// global: the dying struct itself, or (throwing) another struct that only the
// dying one held, after which it throws.
std::string Game(bool throwing)
{
    const std::string tagged = throwing ? "    call.i @@@NewObject@@ 0\n    pop.v.v local.t\n    push.v local.t\n"
                                          "    push.v local.s\n    pop.v.v stacktop.held\n"
                                        : "    push.v local.s\n    pop.v.v local.t\n";
    return std::string(".code make\n    call.i @@@NewObject@@ 0\n    pop.v.v local.s\n") + tagged +
           "    push.s \"" + (throwing ? "kept" : "revived") +
           "\"\n    conv.s.v\n    push.v local.t\n    pop.v.v stacktop.tag\n"
           "    push.i @ondispose\n    conv.i.v\n    push.v local.s\n    call.i method 2\n"
           "    push.v local.s\n    pop.v.v stacktop.@@Dispose@@\n    exit.i\n.end\n"
           ".code ondispose\n    push.s \"dispose ran\"\n    conv.s.v\n    call.i show_debug_message 1\n"
           "    popnull.v\n    call.i @@@This@@ 0\n" +
           (throwing ? "    push.v stacktop.held\n" : "") + "    pop.v.v global.keep\n" +
           (throwing ? "    push.s \"boom\"\n    conv.s.v\n    call.i @@throw@@ 1\n    popnull.v\n" : "") +
           "    exit.i\n.end\n"
           ".code check\n    pushglobal.v keep\n    push.v stacktop.tag\n    call.i show_debug_message 1\n"
           "    popnull.v\n    exit.i\n.end\n"
           ".rooms 0\n.room Only code=make\n.endroom\n";
}

// The game's start, its frames and its end as the runner's frame loop runs them.
void RunFrames(int frames)
{
    for (int i = 0; i < frames && g_CurrentRoom; ++i)
    {
        HostClock_FrameStep();
        Run_Frame();
    }
}
void EndGame()
{
    g_PendingRoomCode = -1;
    if (g_CurrentRoom) Run_EndGame();
    g_GameRunning = false;
}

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
        auto game = std::make_unique<testgame::Game>(Game(false));
        ASSERT_TRUE(game->ok()) << game->error();
        Game_Prepare();
        g_GameRunning = false;
        Run_Start();
        ASSERT_NE(g_CurrentRoom, nullptr) << game->OutputText();
        RunFrames(8);
        // Under the stress switch the struct has grown old by then: only the
        // full collection at the game's end reaches it.
        if (!g_GCStress)
        {
            EXPECT_EQ(Count(game->OutputText(), "dispose ran"), 1) << game->OutputText();
        }
        EndGame();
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

// A dispose method that throws: the throw is reported, the dispose code does
// not run again, and what it stored before throwing is still there.
TEST(Dispose, ADisposeThatThrowsLeavesWhatItStoredAlive)
{
    HostClock_UseFake(16666);
    void (*saved)() = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = nullptr;
    {
        auto game = std::make_unique<testgame::Game>(Game(true));
        ASSERT_TRUE(game->ok()) << game->error();
        Game_Prepare();
        g_GameRunning = false;
        Run_Start();
        ASSERT_NE(g_CurrentRoom, nullptr) << game->OutputText();
        RunFrames(12);
        EndGame();
        const std::string text = game->OutputText();
        EXPECT_EQ(Count(text, "dispose ran"), 1) << text;
        EXPECT_NE(text.find("boom"), std::string::npos) << text;
        EXPECT_EQ(text.find("GC CHECK FAILED"), std::string::npos) << text;
        game->ClearOutput();
        RValue r = game->Run("check");
        RValue_Free(&r);
        EXPECT_EQ(game->OutputText(), "kept\n");
        testgame::ClearCollected();
    }
    EXPECT_EQ(testgame::CollectedText().find("GC CHECK FAILED"), std::string::npos) << testgame::CollectedText();
    g_RunnerEmbedderBuiltins = saved;
    HostClock_UseReal();
}
