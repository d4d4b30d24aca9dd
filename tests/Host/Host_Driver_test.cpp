// The start-up sequence through the host driver, in-process: the logged steps in
// their order, the print and log pair, relaunch for "-exit", run-state values,
// and a header window size the GL driver cannot hold.
#include "Assembler.h"
#include "Platform/Console.h"
#include "harness/ConsoleLines.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Driver.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Paths.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

namespace
{
class StartUp : public testgame::HostGame
{
  protected:
    // The lines that belong to the given set, in order.
    std::vector<std::string> Only(const std::set<std::string>& keep) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (keep.count(l)) out.push_back(l);
        return out;
    }
};

const std::vector<std::string> kSequence = {"Create Error Form",
                                            "Get Resolution",
                                            "Get Header Information",
                                            "InitLFLFunctions",
                                            "Game..",
                                            "Fini",
                                            "Create Window",
                                            "Init Graphics",
                                            "GR_D3D_Init()",
                                            "IO Init",
                                            "Process Messages",
                                            "Splash!",
                                            "Start Frame",
                                            "Part Create Textures",
                                            "Debug Init Remote Interface",
                                            "VM Init",
                                            "Create Load Form",
                                            "Do The Work",
                                            "LoadGameData()",
                                            "Variable_Global_Init()",
                                            "PrepareGame()",
                                            "Script_Prepare() ",
                                            "Finished PrepareGame() ",
                                            "Run_Start",
                                            "the game runs"};

const char kEndingGame[] = R"(
.code main
    push.s "the game runs"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    call.i game_end 0
    popnull.v
    push.i 0
    ret.i
.end
)";
} // namespace

TEST_F(StartUp, StepsAreLoggedInTheirOrderAndTheGameRelaunchesForExit)
{
    std::string path = Write(kEndingGame);
    EXPECT_EQ(Run("-game \"" + path + "\" -debugoutput out.txt -exit \"" + path + "\"", 3), 0);
    std::set<std::string> keep(kSequence.begin(), kSequence.end());
    std::vector<std::string> expected = kSequence;
    // The game ended in its first frame: the start "-exit" asked for is the same
    // sequence, and its end is the program's.
    expected.insert(expected.end(), kSequence.begin(), kSequence.end());
    EXPECT_EQ(Only(keep), expected);
    // The second start parses the command line made from "-exit".
    EXPECT_EQ(Only({"CommandLine: -game \"" + path + "\" -debugoutput out.txt -exit \"" + path + "\"",
                    "CommandLine: -game \"" + path + "\""})
                  .size(),
              2u);
    EXPECT_FALSE(g_RunnerFirstStart);
}

TEST_F(StartUp, LogLinesAreSilentWithoutDebugOutput)
{
    std::string path = Write(".code main\n    push.i 5\n    ret.i\n.end\n");
    EXPECT_EQ(Run("-game " + path, 1), 0);
    // The engine's log, start-up steps and banners alike, is silent; what the game
    // computed prints.
    EXPECT_TRUE(Only({"Create Error Form", "Get Resolution", "LoadGameData()", "PrepareGame()", "Run_Start",
                      "CommandLine: -game " + path, "Entering main loop."})
                    .empty());
    EXPECT_EQ(Only({"main returned 5"}), (std::vector<std::string>{"main returned 5"}));
}

TEST_F(StartUp, ALoadFailureStopsAfterTheSecondPass)
{
    gameasm::AsmResult r =
        gameasm::AssembleText(".chunk QQQQ\n    .u32 1\n.endchunk\n.code main\n    exit.i\n.end\n");
    ASSERT_TRUE(r.ok) << r.error;
    std::string path = (dir / "games" / "game.ios").string(), error;
    ASSERT_TRUE(gameasm::WriteArchive(r, path, &error)) << error;
    EXPECT_EQ(Run("-game " + path, 5), 1);
    EXPECT_EQ(Only({"Failed to load the game", "Run_Start"}),
              (std::vector<std::string>{"Failed to load the game"}));
}

TEST_F(StartUp, AWindowSizeBeyondTheDriversLimitDrawsNothingAndTheGameRuns)
{
    // The header's window size becomes the frame buffer's: sizes the driver cannot
    // hold are refused before they reach it (llvmpipe overran its stack on them).
    for (const char* window : {".window 1000000 480\n", ".window 640 2147483647\n"})
    {
        SCOPED_TRACE(window);
        lines.clear();
        // Asking the display's size makes the device: there is none, so it is 0.
        std::string path =
            Write(std::string(window) + ".code main\n    call.i display_get_width 0\n    ret.v\n.end\n");
        EXPECT_EQ(Run("-game " + path, 1), 0);
        EXPECT_EQ(Only({"main returned 0"}).size(), 1u);
    }
    if (!HostGL_Open()) return;
    ASSERT_TRUE(HostFrameBuffer_Create(16, 8));
    EXPECT_FALSE(HostFrameBuffer_Create(1 << 20, 8));
    EXPECT_EQ(GR_GetDisplayWidth(), 0);
    HostFrameBuffer_Destroy();
}

TEST_F(StartUp, TheDeviceIsMadeAtItsFirstNeedAsItWouldHaveBeenAtTheStart)
{
    if (HostGL_IsOpen()) GTEST_SKIP() << "this process holds a GL context already";
    // A game that neither draws nor asks about the device never loads the driver.
    const std::string ending = Write(kEndingGame);
    EXPECT_EQ(Run("-game \"" + ending + "\"", 2), 0);
    EXPECT_FALSE(HostGL_IsOpen());

    // Its presented frames, start after start, are the picture of a new device.
    const std::filesystem::path frames = dir / "frames";
    HostOptions o;
    o.frames = 3;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.dumpFrames = frames.string();
    // "-exit" starts the same game again after each end, one start a frame.
    o.commandLine = "-game \"" + ending + "\" -exit \"" + ending + "\"";
    EXPECT_EQ(HostDriver_Run(o), 0);
    if (!HostGL_IsOpen()) GTEST_SKIP() << "no headless OpenGL ES context";
    // The frames presented across the relaunches (a start's frame that ends the
    // game hands over to the next start before it is presented).
    for (int n = 0; n < 2; ++n)
    {
        SCOPED_TRACE(n);
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        char name[32];
        snprintf(name, sizeof name, "frame-%06d.png", n);
        ASSERT_TRUE(GraphicsTest::DecodePNG((frames / name).string(), &w, &h, &rgba));
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(std::count(rgba.begin(), rgba.end(), 0), (std::ptrdiff_t)rgba.size());
    }

    // The first question made the device of the header's size, and a matrix the
    // game reads before drawing is the 2-D view of that size.
    lines.clear();
    const std::string asking = Write(R"(
.window 64 32
.code main
    push.i 1
    conv.i.v
    call.i matrix_get 1
    call.i show_debug_message 1
    popnull.v
    call.i display_get_height 0
    ret.v
.end
)");
    EXPECT_EQ(Run("-game \"" + asking + "\"", 1), 0);
    const std::vector<std::string> expected = {"[ 0.03,0,0,0,0,-0.06,0,0,0,0,0.00,0,0,0,-0.00,1 ]",
                                               "main returned 32"};
    EXPECT_EQ(Only({expected.begin(), expected.end()}), expected);
}

TEST(RunState, StartValuesAndAFreshStartAfterARun)
{
    Run_InitState();
    EXPECT_STREQ(g_RunState.captionScore->Text(), "Score: '");
    EXPECT_STREQ(g_RunState.captionLives->Text(), "Lives: ");
    EXPECT_STREQ(g_RunState.captionHealth->Text(), "Health: ");
    EXPECT_EQ(g_RunState.lives, -1);
    EXPECT_EQ(g_RunState.health, 100.0);
    EXPECT_TRUE(g_RunState.showScore);
    EXPECT_FALSE(g_RunState.showLives);
    EXPECT_EQ(g_DrawTargets.applicationSurface, RUN_NO_SURFACE);
    g_RunState.score = 50;
    RefString_Release(g_RunState.captionScore);
    g_RunState.captionScore = RefString_Create("Points: ");
    Run_FreeState();
    EXPECT_EQ(g_RunState.captionScore, nullptr);
    Run_InitState();
    EXPECT_STREQ(g_RunState.captionScore->Text(), "Score: '");
    EXPECT_EQ(g_RunState.score, 0);
    Run_FreeState();
}

// The frame figures belong to the run: the relaunched game's first Create event
// reads delta_time of its own frames (none yet), not the last frame of the game
// before. The game ends in its second frame, once a frame has measured a delta.
TEST_F(StartUp, ARelaunchedGameStartsWithoutTheLastRunsFrameFigures)
{
    std::string path = Write(R"(
.object Ball
    .event create 0 ball_create
    .event step 0 ball_step
.endobject
.code ball_create
    pushbuiltin.v delta_time
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.code ball_step
    pushbuiltin.v delta_time
    pushi.e 0
    set.i.v gt
    bf done
    call.i game_end 0
    popnull.v
done:
    exit.i
.end
.rooms 0
.room Start
    .instance Ball 0 0 100001
.endroom
)");
    EXPECT_EQ(Run("-game \"" + path + "\" -exit \"" + path + "\"", 4), 0);
    EXPECT_EQ(Only({"0", "16666"}), (std::vector<std::string>{"0", "0"}));
}

// The blocks of dead structs wait for reuse while a game runs; the end of the run
// deletes them, and dispose members stay off until the next game starts.
TEST_F(StartUp, TheEndOfARunDeletesTheRecycledStructBlocks)
{
    std::string path = Write(R"(
.code main
    call.i @@@NewObject@@ 0
    popnull.v
    call.i @@@NewObject@@ 0
    popnull.v
    push.i 0
    ret.i
.end
)");
    EXPECT_EQ(Run("-game \"" + path + "\"", 2), 0);
    EXPECT_EQ(ScriptObject_RecycledCount(OBJK_Struct), 0);
    EXPECT_FALSE(g_GameStarted);
}
