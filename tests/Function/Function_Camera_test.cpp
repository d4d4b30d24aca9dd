// The camera and view builtins from games: one run through the runner's own
// start-up and frames (ids reused, matrices, the view of a room following its
// object), and the builtins' error texts.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_GLContext.h"
#include "harness/HostGame.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace gamesrc;
// show_debug_message(format, value)
std::string Say(const std::string& format, const std::string& value)
{
    // Arguments go on the stack last first, so the value is pushed before the format, which
    // becomes argument 0. The value must be code that leaves exactly one variable on the stack.
    // popnull.v drops the builtin's result, so statements can be joined without the stack growing.
    // The format is pasted between quotes as it is, so it must hold no quote itself.
    return value + "    push.s \"" + format +
           "\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}
// x == y as a value (1 or 0).
std::string Equal(const std::string& x, const std::string& y)
{
    // The comparison leaves a boolean, and conv.b.v makes it the variable that Say and Call expect
    // as an argument.
    return x + y + "    set.v.v eq\n    conv.b.v\n";
}
// The closing exit.i is added here, so a body may be empty: Code("player_step", "") still defines
// the entry that kFollowRoom's Step event names.
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}

// A 1000 x 800 room whose view 0 (200 x 100, border 32, no speed limit) follows
// Player at (500, 400); Control's Create runs control_create, Player's Step
// player_step.
const char kFollowRoom[] = R"(
.object Player
    .event step 0 player_step
.endobject
.object Control
    .event create 0 control_create
.endobject
.rooms 0
.room Start width=1000 height=800 views=1
    .view 1 0 0 200 100 0 0 200 100 32 32 -1 -1 0
    .instance Player 500 400 100001
    .instance Control 0 0 100002
    .order 100001 100002
.endroom
)";

// Runs a game source through the runner and keeps only the lines the test itself printed, so that
// other output cannot upset the exact comparisons below.
class CameraGame : public testgame::HostGame
{
  protected:
    // Returns the text after "cam: " of each matching line, in printing order. Every format given
    // to Say in this fixture therefore has to start with that prefix, or its line is silently
    // dropped.
    std::vector<std::string> Lines(const std::string& source, long long frames)
    {
        // EXPECT rather than ASSERT: a bad exit status fails the test but the printed lines are
        // still collected, so the comparison also shows how far the game came.
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", frames), 0);
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the line, and substr(5) removes the
        // five characters of "cam: ".
        for (const std::string& l : lines)
            if (l.rfind("cam: ", 0) == 0) out.push_back(l.substr(5));
        return out;
    }
};
} // namespace

// Control's Create prints the first 18 lines once, and Player's Step then adds one "follow" line
// in each of the three frames.
TEST_F(CameraGame, BuiltinsCreateDriveAndReadCamerasAndTheRoomsViewFollowsItsObject)
{
    // The ids show how freed ones are reused. c takes 10 and the unnamed camera 11; destroying c
    // frees 10, the next camera gets it, and v becomes 12. The variable c still holds 10, so the
    // later camera_copy_transforms writes to that newer camera. The view matrix holds minus the
    // view's centre: a 640 x 480 view at (100, 50) has its centre at (100 + 320, 50 + 240) = (420,
    // 290). Destroying v while it is active turns the active camera back to -1, and reading its x
    // then gives -1 too.
    const std::string create =
        Set("c", Call("camera_create")) + Say("cam: create {0}", Get("c")) + Do(Call("camera_create")) +
        Do(Call("camera_destroy", {Get("c")})) + Say("cam: again {0}", Call("camera_create")) +
        Set("v", Call("camera_create_view", {Num(10), Num(20), Num(640), Num(480)})) +
        Say("cam: view {0}", Get("v")) + Say("cam: speed {0}", Call("camera_get_view_speed_x", {Get("v")})) +
        Say("cam: border {0}", Call("camera_get_view_border_y", {Get("v")})) +
        Do(Call("camera_set_view_pos", {Get("v"), Num(100), Num(50)})) +
        Say("cam: view mat {0}", Call("camera_get_view_mat", {Get("v")})) +
        Say("cam: proj mat {0}", Call("camera_get_proj_mat", {Get("v")})) +
        Do(Call("camera_set_view_target", {Get("v"), Num(0)})) +
        Say("cam: target {0}", Call("camera_get_view_target", {Get("v")})) +
        Say("cam: default {0}", Call("camera_get_default")) + Do(Call("camera_set_default", {Get("v")})) +
        Say("cam: default {0}", Call("camera_get_default")) +
        Say("cam: active {0}", Call("camera_get_active")) + Do(Call("camera_apply", {Get("v")})) +
        Say("cam: active {0}", Call("camera_get_active")) +
        Do(Call("camera_copy_transforms", {Get("c"), Get("v")})) +
        Say("cam: copied {0}", Call("camera_get_view_x", {Get("c")})) +
        Set("w", Call("view_get_camera", {Num(0)})) + Say("cam: room view {0}", Get("w")) +
        Say("cam: room view width {0}", Call("camera_get_view_width", {Get("w")})) +
        Do(Call("view_set_wport", {Num(0), Num(321)})) +
        Say("cam: wport {0}", Call("view_get_wport", {Num(0)})) + Do(Call("camera_destroy", {Get("v")})) +
        Say("cam: active {0}", Call("camera_get_active")) +
        Say("cam: gone {0}", Call("camera_get_view_x", {Get("v")}));
    // Step prints before the frame's view update, so each line shows what the frame before left.
    // Frame 1 still sees the room's own x of 0; after that x is 500 - (200 - 32) = 332, and it
    // stays there because Player never moves.
    const std::string step =
        Say("cam: follow {0}", Call("camera_get_view_x", {Call("view_get_camera", {Num(0)})}));
    // kFollowRoom names control_create and player_step, so the source has to define both code
    // entries under exactly these names.
    const std::string source = Code("control_create", create) + Code("player_step", step) + kFollowRoom;
    // Camera 0 is the default one, 1 the room's own view camera and 2 .. 9 the
    // played room's copies of its eight views; scripts' cameras come after.
    const std::vector<std::string> want = {
        "create 10",
        "again 10",
        "view 12",
        "speed -1",
        "border 0",
        "view mat [ 1,0,0,0,0,1,0,0,0,0,1,0,-420,-290,16000,1 ]",
        "proj mat [ 0.00,0,0,0,0,-0.00,0,0,0,0,0.00,0,0,0,0,1 ]",
        "target ref instance 0",
        "default 0",
        "default 12",
        "active -1",
        "active 12",
        "copied 100",
        "room view 2",
        "room view width 200",
        "wport 321",
        "active -1",
        "gone -1",
        // The view keeps its object inside the 32-unit border: (500, 400) with the
        // view's far edges at x + 200 - 32 and y + 100 - 32 after the first draw.
        "follow 0",
        "follow 332",
        "follow 332",
    };
    // The whole list is compared, so a missing, extra or reordered line fails as well as a wrong
    // value.
    EXPECT_EQ(Lines(source, 3), want);
}

// An update script stands in for the follow rule: it runs once per frame with
// event_object set to the camera, and the view stays where the script leaves it.
TEST_F(CameraGame, AnUpdateScriptRunsInsteadOfTheFollowRule)
{
    // This is code, not an id: every place it is pasted into calls view_get_camera again, in the
    // script that runs there.
    const std::string view = Call("view_get_camera", {Num(0)});
    // push.i @upd puts the script's own index on the stack, and the conversion makes it a variable
    // like any other argument. The .script line further down is what gives the name upd its
    // meaning.
    const std::string create =
        Do(Call("camera_set_update_script", {view, "    push.i @upd\n    conv.i.v\n"})) +
        Say("cam: stored {0}", Call("camera_get_update_script", {view}));
    // The script moves the camera event_object names: the view's own.
    const std::string update =
        Say("cam: update {0}", Num(1)) +
        Do(Call("camera_set_view_pos", {"    pushbuiltin.v event_object\n", Num(7), Num(0)}));
    const std::string step = Say("cam: x {0}", Call("camera_get_view_x", {view}));
    const std::string source = Code("control_create", create) + Code("upd_code", update) +
                               Code("player_step", step) + ".script upd upd_code\n" + kFollowRoom;
    // Five lines are expected: one from Create and, in each of the two frames, one from Step and
    // one from the update script.
    const std::vector<std::string> lines = Lines(source, 2);
    // ASSERT, because lines[0] and begin() + 1 below need at least one line.
    ASSERT_EQ(lines.size(), 5u);
    // The text after "stored " is not fixed here. It only has to differ from -1, which is what the
    // getter gives when no script is set.
    EXPECT_EQ(lines[0].rfind("stored ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0], "stored -1");
    // Step comes before the update in each frame, so x is 0 first and 7 in the second frame. Had
    // the follow rule run as well, it would have moved x to 332.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"x 0", "update 1", "x 7", "update 1"}));
}

// An update script that destroys its own camera: the camera goes once the script
// is done, its id reads as no camera, and the frames go on.
TEST_F(CameraGame, AnUpdateScriptMayDestroyItsOwnCamera)
{
    const std::string view = Call("view_get_camera", {Num(0)});
    // The script is set on the room's own view camera, which no test variable holds, so the id has
    // to come from view_get_camera each time.
    const std::string create =
        Do(Call("camera_set_update_script", {view, "    push.i @upd\n    conv.i.v\n"}));
    // The read comes straight after the destroy, inside the same script run, so it shows that the
    // id stops working at once and not only when the script has returned.
    const std::string update = Do(Call("camera_destroy", {"    pushbuiltin.v event_object\n"})) +
                               Say("cam: destroyed {0}", Call("camera_get_view_x", {view}));
    const std::string step = Say("cam: x {0}", Call("camera_get_view_x", {view}));
    const std::string source = Code("control_create", create) + Code("upd_code", update) +
                               Code("player_step", step) + ".script upd upd_code\n" + kFollowRoom;
    // "destroyed" appears once in three frames: with the camera gone its script is not run again,
    // while Step goes on printing -1.
    EXPECT_EQ(Lines(source, 3), (std::vector<std::string>{"x 0", "destroyed -1", "x -1", "x -1"}));
}

// A method stored only in a camera survives collections and runs bound to its
// struct.
TEST_F(CameraGame, AMethodHeldOnlyByACameraStaysAliveAndRuns)
{
    // The hook is a global shared by all tests in the process, so the old value is kept and put
    // back after the run.
    auto* saved = g_RunnerEmbedderBuiltins;
    // It has to be set before Lines starts the runner, because the scripts below call test_collect
    // and the builtin must exist by then.
    g_RunnerEmbedderBuiltins = testgame::AddCollectBuiltin;
    const std::string view = Call("view_get_camera", {Num(0)});
    // Arguments are pushed last first. The script index goes down first and waits; then 5 and "v"
    // are taken by @@@NewObject@@, which makes a struct with v = 5. That struct and the waiting
    // index are the two arguments of method, giving upd bound to the struct.
    const std::string bound = "    push.i @upd\n    conv.i.v\n    push.i 5\n    conv.i.v\n    push.s \"v\"\n"
                              "    conv.s.v\n    call.i @@@NewObject@@ 2\n    call.i method 2\n";
    // The method goes straight from the stack into the camera and into no variable, so when
    // test_collect runs the camera is the only thing that can keep it and its struct alive.
    const std::string create = Do(Call("camera_set_update_script", {view, bound})) + Do(Call("test_collect"));
    // self.v reads 5 only if self is the bound struct. The collection at the end happens while the
    // method is running, and the next frame shows whether it outlived that too.
    const std::string update = Say("cam: method {0}", "    push.v self.v\n") + Do(Call("test_collect"));
    // This room has no Player and ends its view line with -1 where kFollowRoom has 0, so no object
    // is followed and the script alone concerns the camera.
    const std::string source = Code("control_create", create) + Code("upd_code", update) + R"(
.script upd upd_code
.object Control
    .event create 0 control_create
.endobject
.rooms 0
.room Start views=1
    .view 1 0 0 200 100 0 0 200 100 32 32 -1 -1 -1
    .instance Control 0 0 100002
    .order 100002
.endroom
)";
    const std::vector<std::string> lines = Lines(source, 3);
    // Put back before the comparison, so that the next test finds the hook as it was whatever the
    // result here.
    g_RunnerEmbedderBuiltins = saved;
    EXPECT_EQ(lines, (std::vector<std::string>{"method 5", "method 5", "method 5"}));
}

// Each camera setter is read back by its getters; the view builtins read and
// write the room's views as the view variables do.
TEST_F(CameraGame, SettersAreReadBackByTheirGetters)
{
    const std::string c = Get("c");
    std::string body = Set("c", Call("camera_create"));
    // Each row makes one setter call with two values and reads them back through two getters. The
    // values of a row differ, so getters that were swapped would show. 3.5 and -4 also cover a
    // fraction, printed with two decimals as 3.50, and a negative number.
    const struct
    {
        const char* setter;
        double a, b;
        const char *getA, *getB;
    } pairs[] = {
        {"camera_set_view_pos", 3.5, -4, "camera_get_view_x", "camera_get_view_y"},
        {"camera_set_view_size", 320, 200, "camera_get_view_width", "camera_get_view_height"},
        {"camera_set_view_speed", 6, 7, "camera_get_view_speed_x", "camera_get_view_speed_y"},
        {"camera_set_view_border", 8, 9, "camera_get_view_border_x", "camera_get_view_border_y"},
    };
    // The getter's name is used as the label, so a failing line says which getter gave it.
    for (const auto& p : pairs)
        body += Do(Call(p.setter, {c, Num(p.a), Num(p.b)})) +
                Say(std::string("cam: ") + p.getA + " {0}", Call(p.getA, {c})) +
                Say(std::string("cam: ") + p.getB + " {0}", Call(p.getB, {c}));
    body += Do(Call("camera_set_view_angle", {c, Num(45)})) +
            Say("cam: angle {0}", Call("camera_get_view_angle", {c}));
    // The update script is left unset on purpose, so its getter has to give -1 while begin and end
    // give the numbers just stored.
    body += Do(Call("camera_set_begin_script", {c, Num(4)})) +
            Do(Call("camera_set_end_script", {c, Num(5)})) +
            Say("cam: begin {0}", Call("camera_get_begin_script", {c})) +
            Say("cam: end {0}", Call("camera_get_end_script", {c})) +
            Say("cam: update {0}", Call("camera_get_update_script", {c}));
    // The names complete both view_set_ and view_get_, so each must exist in both forms.
    const char* views[] = {"visible", "xport", "yport", "wport", "hport", "camera"};
    // Entry i is written as 20 + i, so xport reads 21 and hport 24. visible is given 20 but reads
    // back as 1, a truth value. The last entry needs a real camera and gets 10, the id that c
    // received as the first camera made by a script.
    for (int i = 0; i < 6; ++i)
        body += Do(Call(std::string("view_set_") + views[i], {Num(1), Num(i == 5 ? 10 : 20 + i)})) +
                Say(std::string("cam: ") + views[i] + " {0}",
                    Call(std::string("view_get_") + views[i], {Num(1)}));
    // No surface was set for view 1, so the getter gives a surface reference holding -1 instead of
    // a plain number.
    body += Say("cam: surface {0}", Call("view_get_surface_id", {Num(1)}));
    const std::string source = Code("control_create", body) + Code("player_step", "") + kFollowRoom;
    EXPECT_EQ(Lines(source, 1),
              (std::vector<std::string>{
                  "camera_get_view_x 3.50", "camera_get_view_y -4", "camera_get_view_width 320",
                  "camera_get_view_height 200", "camera_get_view_speed_x 6", "camera_get_view_speed_y 7",
                  "camera_get_view_border_x 8", "camera_get_view_border_y 9", "angle 45", "begin 4", "end 5",
                  "update -1", "visible 1", "xport 21", "yport 22", "wport 23", "hport 24", "camera 10",
                  "surface ref surface -1"}));
}

TEST(CameraBuiltins, MisuseIsReportedWithTheBuiltinsOwnText)
{
    // Gives code that fills global.m with n ones. The highest index is written first, so the array
    // has its full length after the first store; array(15) starts at index 14 and ends one entry
    // short of a 4 x 4 matrix.
    auto array = [](int n)
    {
        std::string s;
        for (int i = n - 1; i >= 0; --i)
            s += "    push.i 1\n    push.i " + std::to_string(i) + "\n    pop.v.i global.m!immtarget\n";
        return s;
    };
    const std::string cam = Set("c", Call("camera_create")) + Set("d", Call("camera_create"));
    struct Case
    {
        // The message is the part of the error text that must appear. In the
        // camera_copy_transforms rows the first argument is the camera written to and the second
        // the one read, so 99, an id no camera has here, gives a different message in each place.
        std::string body, message;
    } cases[] = {
        {Do(Call("camera_create", {Num(1)})), "camera_create() - doesn't take any arguments"},
        {Do(Call("camera_create_view", {Num(0), Num(0), Num(640)})),
         "camera_create_view() - must have at least 4 arguments"},
        {cam + Do(Call("camera_apply", {Get("c"), Num(1)})), "camera_apply() - wrong number of arguments"},
        {cam + Do(Call("camera_get_view_border_y")),
         "camera_get_view_border_y() - wrong number of arguments"},
        {cam + array(15) + Do(Call("camera_set_view_mat", {Get("c"), Get("m")})),
         "camera_set_view_mat() - must be 16 entries in array"},
        {cam + Do(Call("camera_set_proj_mat", {Get("c"), Num(3)})),
         "camera_set_proj_mat() - array invalid (has it been created properly?)"},
        {cam + Do(Call("camera_copy_transforms", {Num(99), Get("c")})),
         "camera_copy_transforms() - camera to copy to doesn't exist"},
        {cam + Do(Call("camera_copy_transforms", {Get("c"), Num(99)})),
         "camera_copy_transforms() - camera to copy from doesn't exist"},
        {cam + Do(Call("camera_copy_transforms", {Get("c"), Get("c")})),
         "camera_copy_transforms() - source and destination cameras are the same"},
        {cam + Do(Call("camera_set_update_script", {Get("c"), "    push.s \"no\"\n    conv.s.v\n"})),
         "camera_set_update_script :: invalid script reference"},
    };
    for (const Case& c : cases)
    {
        // Names the row in a failure, since all rows share the same EXPECT line.
        SCOPED_TRACE(c.message);
        const std::string err = testgame::ErrorOf(Code("main", c.body));
        // Searched for, not compared, because the error may have more text around the builtin's
        // own message.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(CameraBuiltins, AFailedMatrixSetLeavesTheCameraAndAGoodOneIsReadBack)
{
    // Entry i gets i + 1, so all sixteen differ and a transposed matrix would show, as it would
    // begin 1, 5, 9.
    std::string fill;
    for (int i = 15; i >= 0; --i)
        fill += "    push.i " + std::to_string(i + 1) + "\n    push.i " + std::to_string(i) +
                "\n    pop.v.i global.m!immtarget\n";
    // The position is set before the matrix. If the rebuild for the new position came afterwards
    // it would overwrite the matrix, and the view's centre (10 + 320, 10 + 240) would appear in it
    // as -330 and -250. The x read back at the end stays 10, so storing a matrix leaves the
    // position alone.
    const std::vector<std::string> out = testgame::OutputOf(
        Code("main", Set("c", Call("camera_create_view", {Num(0), Num(0), Num(640), Num(480)})) + fill +
                         Do(Call("camera_set_view_pos", {Get("c"), Num(10), Num(10)})) +
                         Do(Call("camera_set_view_mat", {Get("c"), Get("m")})) +
                         Say("{0}", Call("camera_get_view_mat", {Get("c")})) +
                         Say("{0}", Call("camera_get_view_x", {Get("c")}))));
    // The pending rebuild of the new position ran before the given matrix was
    // stored, so the matrix stays as given.
    EXPECT_EQ(out, (std::vector<std::string>{"[ 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 ]", "10"}));
}

// Cameras and the surface target stack in one game. Camera a shows room
// (0, 0)-(16, 16) on surface u; inside it camera b shows room (10, 20)-(18, 28) on
// surface s, where a red 2 x 2 sprite lands at room (12, 21): pixels (2, 1)-(3, 2)
// of s, not turned over. The reset gives a back, and s drawn at room (4, 4)
// through it covers u's pixels (4, 4)-(11, 11).
TEST_F(CameraGame, ASurfaceDrawnThroughACameraAndTheResetGivesTheSavedCameraBack)
{
    // Surfaces need a graphics context, so on a machine without one the test is skipped and not
    // failed.
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    // The surface argument is the name of the global that holds it and is used for the label as
    // well.
    auto pixel = [](const std::string& surface, int x, int y)
    {
        return Say("cam: " + surface + " " + std::to_string(x) + "," + std::to_string(y) + " {0}",
                   Call("surface_getpixel", {Get(surface), Num(x), Num(y)}));
    };
    // The order matters: surface_set_target(s) saves the camera active at that moment, so a has to
    // be applied before it and b after it. The first reset returns to u with a, where s is drawn,
    // and the second leaves u.
    std::string create =
        Set("a", Call("camera_create_view", {Num(0), Num(0), Num(16), Num(16)})) +
        Set("b", Call("camera_create_view", {Num(10), Num(20), Num(8), Num(8)})) +
        Set("u", Call("surface_create", {Num(16), Num(16)})) +
        Set("s", Call("surface_create", {Num(8), Num(8)})) + Do(Call("surface_set_target", {Get("u")})) +
        Do(Call("camera_apply", {Get("a")})) + Do(Call("surface_set_target", {Get("s")})) +
        Do(Call("camera_apply", {Get("b")})) + Do(Call("draw_sprite", {Num(0), Num(0), Num(12), Num(21)})) +
        Do(Call("surface_reset_target")) +
        Say("cam: a is back {0}", Equal(Get("a"), Call("camera_get_active"))) +
        Do(Call("draw_surface", {Get("s"), Num(4), Num(4)})) + Do(Call("surface_reset_target"));
    // The first two points are opposite corners of the red square; the next three lie just left
    // of, below and right of it. (2, 6) would be red if s were upside down, since row 1 of 8 would
    // become row 7 - 1 = 6.
    for (auto [x, y] : {std::pair{2, 1}, {3, 2}, {1, 1}, {2, 3}, {4, 1}, {2, 6}})
        create += pixel("s", x, y);
    // The same points moved by (4, 4), the place where s is drawn: (2, 1) becomes (6, 5), and the
    // upside-down check (2, 6) becomes (6, 10).
    for (auto [x, y] : {std::pair{6, 5}, {7, 6}, {5, 5}, {6, 7}, {6, 10}})
        create += pixel("u", x, y);
    // Four opaque red pixels make sprite 0, the one draw_sprite is given. surface_getpixel has red
    // in its lowest byte, so a hit reads 255 and an untouched pixel 0.
    const std::string source = ".texture raw 2 2 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF\n.tpage 0\n"
                               ".spriteasset \"spr_red\" 0\n" +
                               Code("control_create", create) + Code("player_step", "") + kFollowRoom;
    EXPECT_EQ(Lines(source, 1), (std::vector<std::string>{"a is back 1", "s 2,1 255", "s 3,2 255", "s 1,1 0",
                                                          "s 2,3 0", "s 4,1 0", "s 2,6 0", "u 6,5 255",
                                                          "u 7,6 255", "u 5,5 0", "u 6,7 0", "u 6,10 0"}));
}

// A camera destroyed while a stack entry holds its id: a new camera takes the id,
// and the pop leaves it alone (neither made active nor given the old matrices).
TEST_F(CameraGame, ACameraDestroyedWhileSavedOnTheTargetStackIsNotRestored)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    // c is active when surface_set_target saves it, and d is made only after c is destroyed, so
    // the saved id now names d. d stands at (100, 50) and c stood at (0, 0), so c's matrices put
    // into d would be visible. m keeps d's matrix from before the reset for the comparison.
    const std::string create =
        Set("c", Call("camera_create_view", {Num(0), Num(0), Num(8), Num(8)})) +
        Set("s", Call("surface_create", {Num(8), Num(8)})) + Do(Call("camera_apply", {Get("c")})) +
        Do(Call("surface_set_target", {Get("s")})) + Do(Call("camera_destroy", {Get("c")})) +
        Set("d", Call("camera_create_view", {Num(100), Num(50), Num(8), Num(8)})) +
        Say("cam: same id {0}", Equal(Get("c"), Get("d"))) +
        Set("m", Call("camera_get_view_mat", {Get("d")})) +
        Say("cam: reset {0}", Call("surface_reset_target")) +
        Say("cam: d active {0}", Equal(Get("d"), Call("camera_get_active"))) +
        Say("cam: d view {0}", Call("camera_get_view_mat", {Get("d")})) + Say("cam: d view {0}", Get("m"));
    const std::string source = Code("control_create", create) + Code("player_step", "") + kFollowRoom;
    const std::vector<std::string> got = Lines(source, 1);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "same id 1");
    // The reset still succeeds although the camera it saved is gone.
    EXPECT_EQ(got[1], "reset 1");
    // The ids are equal, so this shows that the pop does not go by the number alone.
    EXPECT_EQ(got[2], "d active 0");
    // Both lines print d's view matrix, before and after the reset, so no literal matrix is needed
    // here.
    EXPECT_EQ(got[3], got[4]);
}
