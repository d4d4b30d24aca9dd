// A game of stepping planners, run frame by frame on the fake clock: one instance
// walks straight to its goal a step a frame (mp_linear_step), one steers round a
// wall (mp_potential_step_object under its own mp_potential_settings), and a
// controller marks a grid by the wall's instance and clears it again.
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Host/Host_Clock.h"
#include "Platform/Support_Various.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using gamesrc::Call;
using gamesrc::Do;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Set;
using gamesrc::Str;

const std::string kX = "    push.v self.x\n", kY = "    push.v self.y\n";

std::string Show(const std::string& format, const std::vector<std::string>& values)
{
    std::vector<std::string> args{Str(format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do(Call("show_debug_message", args));
}
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
std::string Cell(int h, int v)
{
    return Call("mp_grid_get_cell", {Get("grid"), Num(h), Num(v)});
}

std::string Source()
{
    const std::string grid = Get("grid");
    return ".spriteasset \"box\" width=16 height=16 frames=1 bbox=full collision=rect\n" +
           Code("stepper_step", Set("r", Call("mp_linear_step", {Num(100), Num(10), Num(5), Num(0)})) +
                                    Show("stepper {0} {1} {2}", {kX, kY, Get("r")})) +
           Code("dodger_step",
                Set("d", Call("mp_potential_step_object",
                              {Num(150), Num(100), Num(3), "    push.i Wall\n    conv.i.v\n"})) +
                    Show("dodger {0} {1} {2}", {kX, kY, Get("d")})) +
           Code(
               "controller_create",
               Do(Call("mp_potential_settings", {Num(45), Num(15), Num(2), Num(1)})) +
                   Set("grid", Call("mp_grid_create", {Num(0), Num(0), Num(10), Num(10), Num(16), Num(16)})) +
                   Do(Call("mp_grid_add_instances", {grid, "    push.i Wall\n    conv.i.v\n", Num(0)})) +
                   Show("marked {0} {1} {2} {3} {4}",
                        {Cell(3, 5), Cell(4, 5), Cell(3, 6), Cell(4, 6), Cell(5, 5)}) +
                   Do(Call("mp_grid_clear_cell", {grid, Num(3), Num(5)})) +
                   Do(Call("mp_grid_clear_rectangle", {grid, Num(64), Num(80), Num(64), Num(80)})) +
                   Show("cleared {0} {1} {2}", {Cell(3, 5), Cell(4, 5), Cell(3, 6)}) +
                   Do(Call("mp_grid_clear_all", {grid})) + Show("all clear {0}", {Cell(4, 6)}) +
                   Do(Call("mp_grid_add_rectangle", {grid, Num(0), Num(0), Num(200), Num(200)})) +
                   Show("all blocked {0}", {Cell(9, 9)}) + Do(Call("mp_grid_destroy", {grid})) +
                   Show("destroyed {0}", {Cell(0, 0)})) +
           ".object Wall sprite=0 solid=1\n.endobject\n"
           ".object Stepper\n    .event step normal stepper_step\n.endobject\n"
           ".object Dodger sprite=0\n    .event step normal dodger_step\n.endobject\n"
           ".object Controller\n.endobject\n"
           ".rooms 0\n.room Field width=200 height=200\n"
           "    .instance Wall 60 92 100001\n"
           "    .instance Stepper 10 10 100002\n"
           "    .instance Dodger 10 100 100003\n"
           "    .instance Controller 0 0 100004 code=controller_create\n"
           "    .order 100001 100002 100003 100004\n"
           "    .layer Instances instances id=1 depth=0\n"
           "    .ids 100001 100002 100003 100004\n"
           ".endroom\n";
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

TEST(PlannerGame, PlannersStepInstancesToTheirGoalsAndGridsFollowTheirEdits)
{
    HostClock_UseFake(0);
    g_GameTimer.SetFixedStep(true);
    g_GameTimer.SetTargetFPS(60);
    testgame::Game g(Source());
    ASSERT_TRUE(g.ok()) << g.error();
    g_GameRunning = false;
    g_PendingRoomCode = -1;
    Run_Start();
    // The wall's box 60..76 x 92..108, shrunk a little: columns 3 and 4, rows 5 and 6.
    const std::vector<std::string> start = g.Output();
    EXPECT_TRUE(Has(start, "marked -1 -1 -1 -1 0")) << g.OutputText();
    EXPECT_TRUE(Has(start, "cleared 0 0 -1")) << g.OutputText();
    EXPECT_TRUE(Has(start, "all clear 0")) << g.OutputText();
    EXPECT_TRUE(Has(start, "all blocked -1")) << g.OutputText();
    EXPECT_TRUE(Has(start, "destroyed -1")) << g.OutputText();
    for (int frame = 0; frame < 200; ++frame)
        Run_Frame();
    const std::vector<std::string> out = g.Output();
    // 90 pixels at 5 a frame: the 18th step lands on the goal.
    EXPECT_TRUE(Has(out, "stepper 95 10 0")) << g.OutputText();
    EXPECT_TRUE(Has(out, "stepper 100 10 1")) << g.OutputText();
    EXPECT_FALSE(Has(out, "stepper 100 10 0"));
    EXPECT_TRUE(Has(out, "dodger 150 100 1")) << g.OutputText();
    // On the way its box never entered the wall's (60..76 x 92..108) by a pixel (the
    // rectangle test rounds edges to whole pixels).
    int steps = 0;
    for (const std::string& l : out)
    {
        float x, y;
        int done;
        if (sscanf(l.c_str(), "dodger %f %f %d", &x, &y, &done) != 3) continue;
        ++steps;
        EXPECT_FALSE(x + 16 > 61 && x < 75 && y + 16 > 93 && y < 107) << l;
    }
    EXPECT_EQ(steps, 200);
    g_PendingRoomCode = -1;
    Run_DiscardRoomStates();
    g_GameTimer.SetTargetFPS(0);
    HostClock_UseReal();
}

// A diagonal step needs both cells beside it free when the search takes the cell
// it starts from: on this grid (# blocked)
//     . S .
//     . # .
//     . . .
//     # G .
// the cell west of the last diagonal (1, 2) was reached first, so the route runs
// down the east column and steps west into the goal: six points, not five.
TEST(PlannerGame, AGridPathTakesNoDiagonalBesideACellAlreadyReached)
{
    const std::string grid = Get("grid"), path = Get("path");
    std::string body = Set("grid", Call("mp_grid_create", {Num(0), Num(0), Num(3), Num(4), Num(16), Num(16)})) +
                       Do(Call("mp_grid_add_cell", {grid, Num(0), Num(3)})) +
                       Do(Call("mp_grid_add_cell", {grid, Num(1), Num(1)})) + Set("path", Call("path_add")) +
                       Show("found {0}", {Call("mp_grid_path", {grid, path, Num(24), Num(8), Num(24), Num(56),
                                                                 Num(1)})}) +
                       Show("points {0}", {Call("path_get_number", {path})});
    for (int i = 0; i < 6; ++i)
        body += Show("{0},{1}", {Call("path_get_point_x", {path, Num(i)}), Call("path_get_point_y", {path, Num(i)})});
    const std::vector<std::string> out = testgame::OutputOf(Code("main", body));
    EXPECT_EQ(out, (std::vector<std::string>{"found 1", "points 6", "24,8", "40,8", "40,24", "40,40", "40,56",
                                             "24,56"}));
}
} // namespace
