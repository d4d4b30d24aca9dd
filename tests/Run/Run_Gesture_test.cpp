// Touch gestures through the runner's start-up and frames: scripted fingers make
// taps, drags, flicks, pinches and rotations, and the gesture events print what
// their event_data map holds. The fake clock steps 16,666 microseconds a frame.
#include "IO/InputGame.h"
#include "Files/Run/Run_Gesture.h"
#include "Host/Host_Device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace
{
using inputgame::Call;
using inputgame::Num;
using inputgame::Str;
using Texts = std::vector<std::string>;

struct GestureEv
{
    int number;
    std::string label;
    std::vector<std::string> keys; // of event_data, printed after the label
};

class Gestures : public inputgame::InputGame
{
  protected:
    void TearDown() override
    {
        g_GestureSettings = GestureSettings();
        g_IO.doubleTapEnabled = 1;
        InputGame::TearDown();
    }
    // A 400 x 300 room with one Pad covering it (its gesture events as given) and a
    // Begin Step that prints "F<frame>"; stepCode runs in the Step event.
    std::string Game(const std::vector<GestureEv>& events, const std::string& stepCode = "")
    {
        std::string code = inputgame::FrameCounter() + ".code frame_mark\n" +
                           gamesrc::Do(Call("show_debug_message", {Str("F{0}"), gamesrc::Get("frame")})) +
                           inputgame::NextFrame() + "    exit.i\n.end\n.code pad_step\n" + stepCode +
                           "    exit.i\n.end\n";
        std::string eventLines;
        for (const GestureEv& e : events)
        {
            std::string format = e.label;
            std::vector<std::string> args;
            for (size_t i = 0; i < e.keys.size(); ++i)
            {
                format += " " + e.keys[i] + "={" + std::to_string(i) + "}";
                args.push_back(Call("ds_map_find_value", {inputgame::V("event_data"), Str(e.keys[i])}));
            }
            args.insert(args.begin(), Str(format));
            const std::string name = "g" + std::to_string(e.number);
            code +=
                ".code " + name + "\n" + gamesrc::Do(Call("show_debug_message", args)) + "    exit.i\n.end\n";
            eventLines += "    .event gesture " + std::to_string(e.number) + " " + name + "\n";
        }
        return ".spriteasset \"pad\" width=400 height=300 frames=1 bbox=full collision=rect\n" + code +
               ".object Clock\n    .event step 1 frame_mark\n.endobject\n.object Pad sprite=0 visible=0\n" +
               eventLines + "    .event step 0 pad_step\n.endobject\n" +
               ".window 400 300\n.rooms 0\n.room Only width=400 height=300\n    .instance Clock 0 0 100000\n"
               "    .instance Pad 0 0 100001\n.endroom\n";
    }
    Texts Trace() const
    {
        Texts out;
        for (const std::string& l : lines)
            if (!l.empty() && (l[0] == 'F' || l[0] == '<')) out.push_back(l);
        return out;
    }
    // The trace without the frame lines that no event follows.
    Texts Events() const
    {
        const Texts all = Trace();
        Texts out;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i][0] != 'F' || (i + 1 < all.size() && all[i + 1][0] == '<')) out.push_back(all[i]);
        return out;
    }
};

const std::vector<GestureEv> kTapEvents = {
    {0, "<tap>", {"tapcount", "touch", "rawposX", "rawposY", "posX", "rawdiffX", "rawstartposX"}},
    {1, "<double>", {"rawposX", "rawposY"}},
    {64, "<gtap>", {"tapcount"}},
    {65, "<gdouble>", {}},
};

// Two quick taps close together: a tap with "tapcount" 1 in the frame of the first
// release, then in the frame of the second a tap with "tapcount" 2 and a double
// tap; the global forms follow each local one. With the tap-count setting off,
// a single tap waits out the double-tap time and a double tap is only event 1.
// (The input layer's own double-tap rule, which makes a quick second press
// button 2, is off: gestures read button 1.)
TEST_F(Gestures, TapsCountAndADoubleTapFollowsTheSecond)
{
    const std::string noButton2 = gamesrc::Do(Call("device_mouse_dbclick_enable", {Num(0)}));
    const std::string script = "0 finger down 0 10 20\n1 finger up 0\n2 finger down 0 11 20\n3 finger up 0\n";
    ASSERT_EQ(RunInput(Game(kTapEvents, noButton2), script, 5), 0);
    EXPECT_EQ(Events(),
              (Texts{
                  "F1",
                  "<tap> tapcount=1 touch=0 rawposX=10 rawposY=20 posX=10 rawdiffX=10 rawstartposX=10",
                  "<gtap> tapcount=1",
                  "F3",
                  "<tap> tapcount=2 touch=0 rawposX=11 rawposY=20 posX=11 rawdiffX=1 rawstartposX=10",
                  "<gtap> tapcount=2",
                  "<double> rawposX=11 rawposY=20",
                  "<gdouble>",
              }));

    lines.clear();
    const std::string off = noButton2 + gamesrc::Do(Call("gesture_tap_count", {Num(0)}));
    const std::string single =
        "0 finger down 0 10 20\n1 finger up 0\n"
        "12 finger down 0 10 20\n13 finger up 0\n14 finger down 0 10 20\n15 finger up 0\n";
    ASSERT_EQ(RunInput(Game(kTapEvents, off), single, 18), 0);
    // 100,000 microseconds after the release in frame 1 is frame 7 (16,666 each).
    EXPECT_EQ(Events(),
              (Texts{
                  "F8",
                  "<tap> tapcount=1 touch=0 rawposX=10 rawposY=20 posX=10 rawdiffX=10 rawstartposX=10",
                  "<gtap> tapcount=1",
                  "F15",
                  "<double> rawposX=10 rawposY=20",
                  "<gdouble>",
              }));
}

// A finger held still past the drag time starts a drag with no dragging events;
// moving 20 pixels in the last frame and lifting is a drag end with "isflick" 1
// (1,200 pixels per second on 163 dpi, about 7.4 inches per second) and a flick.
TEST_F(Gestures, AHeldFingerDragsAndAFastReleaseFlicks)
{
    const std::vector<GestureEv> events = {
        {2, "<start>", {"rawposX", "rawstartposX"}},
        {3, "<dragging>", {"rawposX", "rawdiffX"}},
        {4, "<end>", {"isflick", "rawposX"}},
        {5, "<flick>", {"rawposX"}},
    };
    const std::string script = "0 finger down 0 50 50\n12 finger move 0 70 50\n13 finger up 0\n"
                               "20 finger down 0 50 50\n32 finger move 0 51 50\n33 finger up 0\n";
    ASSERT_EQ(RunInput(Game(events), script, 35), 0);
    EXPECT_EQ(Events(), (Texts{
                            "F10",
                            "<start> rawposX=50 rawstartposX=50",
                            "F12",
                            "<dragging> rawposX=70 rawdiffX=20",
                            "F13",
                            "<end> isflick=1 rawposX=70",
                            "<flick> rawposX=70",
                            "F30",
                            "<start> rawposX=50 rawstartposX=50",
                            "F32",
                            "<dragging> rawposX=51 rawdiffX=1",
                            "F33",
                            "<end> isflick=0 rawposX=51",
                        }));
}

// Inches are the display's: a release after 5 pixels in the last frame (300
// pixels per second) is no flick on a 163-dpi display and a flick on a 96-dpi one.
TEST_F(Gestures, FlickSpeedsAreInchesOfTheDisplay)
{
    const std::vector<GestureEv> events = {{4, "<end>", {"isflick"}}};
    const std::string script = "0 finger down 0 50 50\n12 finger move 0 55 50\n13 finger up 0\n";
    for (const auto& [dpi, flick] : {std::pair<double, const char*>{0, "isflick=0"}, {96, "isflick=1"}})
    {
        SCOPED_TRACE(dpi);
        lines.clear();
        HostDevice_UseDisplayDpi(dpi);
        const int status = RunInput(Game(events), script, 15);
        HostDevice_UseDisplayDpi(0);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(Events(), (Texts{"F13", std::string("<end> ") + flick}));
    }
}

// Two fingers moving apart along their line start a pinch, each frame the gap
// grows is a pinch out, and lifting a finger ends it with both scales 1.
TEST_F(Gestures, FingersMovingApartPinchOut)
{
    const std::vector<GestureEv> events = {
        {6, "<start>", {"relativescale", "absolutescale", "rawmidpointX", "touch1", "touch2"}},
        {7, "<in>", {"relativescale"}},
        {8, "<out>", {"relativescale", "absolutescale", "rawposX1", "rawposX2"}},
        {9, "<end>", {"relativescale", "absolutescale"}},
    };
    const std::string script = "0 finger down 0 180 100\n0 finger down 1 220 100\n"
                               "1 finger move 0 170 100\n1 finger move 1 230 100\n"
                               "2 finger move 0 160 100\n2 finger move 1 240 100\n"
                               "4 finger move 0 150 100\n4 finger move 1 250 100\n"
                               "5 finger up 1\n";
    ASSERT_EQ(RunInput(Game(events), script, 7), 0);
    EXPECT_EQ(Events(), (Texts{
                            "F3",
                            "<start> relativescale=1 absolutescale=1 rawmidpointX=200 touch1=0 touch2=1",
                            "F4",
                            "<out> relativescale=1.25 absolutescale=1.25 rawposX1=150 rawposX2=250",
                            "F5",
                            "<end> relativescale=1 absolutescale=1",
                        }));
}

// A finger turning steadily around another starts a rotate once the line between
// them turned by more than 5 degrees within the rotate time; the turn crosses the
// downward direction (angle 0) and the angles stay continuous: every step is the
// small turn of its frame and the total is their sum.
TEST_F(Gestures, ARotationAcrossTheDownwardLineIsContinuous)
{
    const std::vector<GestureEv> events = {
        {10, "<start>", {"absoluteangle"}},
        {11, "<rotating>", {"relativeangle", "absoluteangle"}},
        {12, "<end>", {"absoluteangle"}},
    };
    std::string script = "0 finger down 0 200 100\n";
    for (int k = 0; k <= 24; ++k)
    {
        const double t = 0.8 - 0.05 * k;
        char line[96];
        snprintf(line, sizeof line, "%d finger %s 1 %d %d\n", k, k == 0 ? "down" : "move",
                 (int)std::lround(200 + 100 * std::sin(t)), (int)std::lround(100 + 100 * std::cos(t)));
        script += line;
    }
    script += "25 finger up 1\n25 finger up 0\n";
    ASSERT_EQ(RunInput(Game(events), script, 27), 0);
    const Texts trace = Events();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0], "F11");
    EXPECT_EQ(trace[1], "<start> absoluteangle=0");
    double sum = 0, last = 0;
    int steps = 0;
    for (const std::string& l : trace)
    {
        double rel = 0, abs = 0;
        if (sscanf(l.c_str(), "<rotating> relativeangle=%lf absoluteangle=%lf", &rel, &abs) == 2)
        {
            ++steps;
            EXPECT_GT(rel, -4.0) << l; // about -2.9 degrees a frame
            EXPECT_LT(rel, -1.5) << l;
            sum += rel;
            EXPECT_NEAR(abs, sum, 0.05) << l;
            last = abs;
        }
    }
    EXPECT_EQ(steps, 13); // frames 12 .. 24
    EXPECT_NEAR(last, -0.65 * 57.29578, 1.0);
    char end[64];
    snprintf(end, sizeof end, "<end> absoluteangle=%.2f", last);
    EXPECT_EQ(trace.back().substr(0, 19), std::string(end).substr(0, 19));
}

// The settings builtins store times in whole microseconds and distances as
// floats; a real argument of tap_count is true only above 0.5.
TEST_F(Gestures, SettingsStoreMicrosecondsFloatsAndBooleans)
{
    const std::string set = gamesrc::Do(Call("gesture_drag_time", {Num(0.0000015)})) +
                            gamesrc::Do(Call("gesture_pinch_distance", {Num(0.3)})) +
                            gamesrc::Do(Call("gesture_tap_count", {Num(0.4)})) +
                            gamesrc::Do(Call("gesture_rotate_angle", {Num(12)}));
    const std::vector<std::string> getters = {"gesture_get_drag_time",
                                              "gesture_get_drag_distance",
                                              "gesture_get_flick_speed",
                                              "gesture_get_double_tap_time",
                                              "gesture_get_double_tap_distance",
                                              "gesture_get_pinch_distance",
                                              "gesture_get_pinch_angle_towards",
                                              "gesture_get_pinch_angle_away",
                                              "gesture_get_rotate_time",
                                              "gesture_get_rotate_angle",
                                              "gesture_get_tap_count"};
    std::vector<std::string> probes;
    for (const std::string& g : getters)
        probes.push_back(Call("string_format", {Call(g), Num(1), Num(9)}));
    const std::string game = Source(probes, "", "");
    std::string withSet = game;
    withSet.replace(withSet.find(".code probe_step\n") + 17, 0, set);
    ASSERT_EQ(RunInput(withSet, "", 1), 0);
    EXPECT_EQ(Probes(), (Texts{"0.000001000 0.100000001 2.000000000 0.100000000 0.100000001 0.300000012 "
                               "45.000000000 45.000000000 0.160000000 12.000000000 0.000000000"}));
}
} // namespace
