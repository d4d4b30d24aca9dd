// The keyboard and mouse event passes through the runner's start-up and frames:
// a scripted input source drives them, and every event prints a line, so the
// console is the trace of what fired and in which order.
#include "IO/InputGame.h"

#include <gtest/gtest.h>

namespace
{
using inputgame::Call;
using inputgame::Num;
using inputgame::Str;
using Texts = std::vector<std::string>;

struct Ev
{
    std::string type;
    int number;
    std::string label;
};

// One code entry per event: it prints the label and the instance's id.
std::string EventCode(const std::string& object, const std::vector<Ev>& events, std::string* eventLines)
{
    std::string code;
    for (const Ev& e : events)
    {
        const std::string name = object + "_" + e.type + "_" + std::to_string(e.number);
        code += ".code " + name + "\n" +
                gamesrc::Do(Call("show_debug_message", {Str(e.label + " {0}"), "    push.v self.id\n"})) +
                "    exit.i\n.end\n";
        *eventLines += "    .event " + e.type + " " + std::to_string(e.number) + " " + name + "\n";
    }
    return code;
}

class InputEvents : public inputgame::InputGame
{
  protected:
    // A game whose Begin Step prints "F<frame>", with the given objects
    // (name, header extras, events) and room instances.
    std::string Game(const std::vector<std::pair<std::string, std::vector<Ev>>>& objects,
                     const std::string& instances, const std::string& extra = "")
    {
        std::string code = inputgame::FrameCounter() + ".code frame_mark\n" +
                           gamesrc::Do(Call("show_debug_message", {Str("F{0}"), gamesrc::Get("frame")})) +
                           inputgame::NextFrame() + "    exit.i\n.end\n";
        std::string objs = ".object Clock\n    .event step 1 frame_mark\n.endobject\n";
        for (const auto& [name, events] : objects)
        {
            std::string eventLines;
            code += EventCode(name, events, &eventLines);
            objs += ".object " + name + (name == "Box" ? " sprite=0 visible=0" : "") + "\n" + eventLines +
                    ".endobject\n";
        }
        return extra + code + objs +
               ".window 64 48\n.rooms 0\n.room Only width=64 height=48\n    .instance Clock 0 0 100000\n" +
               instances + ".endroom\n";
    }
    Texts Trace() const
    {
        Texts out;
        for (const std::string& l : lines)
            if (!l.empty() && (l[0] == 'F' || l[0] == '<' || l[0] == '[')) out.push_back(l);
        return out;
    }
};

// No key fires the no-key forms every frame; a held key fires its keyboard event
// and the any-key form every frame and its press only in the first; codes below 8
// fire nothing of their own, and a code outside 1..255 only the any-key forms.
TEST_F(InputEvents, KeyboardPassFiresHeldPressedAndReleasedWithTheirNoKeyAndAnyKeyForms)
{
    std::vector<Ev> events;
    for (int n : {0, 1, 3, 65})
    {
        events.push_back({"keyboard", n, "[kb" + std::to_string(n) + "]"});
        events.push_back({"keypress", n, "[kp" + std::to_string(n) + "]"});
        events.push_back({"keyrelease", n, "[kr" + std::to_string(n) + "]"});
    }
    const std::string step =
        ".code presses\n" + inputgame::InFrame(3, gamesrc::Do(Call("keyboard_key_press", {Num(3)})), "k3") +
        inputgame::InFrame(5, gamesrc::Do(Call("keyboard_key_press", {Num(300)})), "k300") +
        "    exit.i\n.end\n";
    std::string game = Game({{"Keys", events}}, "    .instance Keys 0 0 100001\n", step);
    game.replace(game.find("    .event step 1 frame_mark\n"), 0, "    .event step 2 presses\n");
    ASSERT_EQ(RunInput(game, "1 key down 4 97\n3 key up 4 97\n", 6), 0);
    const std::string id = " ref instance 100001";
    EXPECT_EQ(Trace(), (Texts{
                           "F0",
                           "[kb0]" + id,
                           "[kp0]" + id,
                           "[kr0]" + id,
                           "F1",
                           "[kb65]" + id,
                           "[kp65]" + id,
                           "[kb1]" + id,
                           "[kp1]" + id,
                           "[kr0]" + id,
                           "F2",
                           "[kb65]" + id,
                           "[kb1]" + id,
                           "[kp0]" + id,
                           "[kr0]" + id,
                           "F3",
                           "[kr65]" + id,
                           "[kb0]" + id,
                           "[kp0]" + id,
                           "[kr1]" + id,
                           // key 3 (pressed by the script at the end of frame 2) is down
                           "F4",
                           "[kb0]" + id,
                           "[kp0]" + id,
                           "[kr0]" + id,
                           // key 300 (pressed at the end of frame 4)
                           "F5",
                           "[kb1]" + id,
                           "[kp1]" + id,
                           "[kr0]" + id,
                       }));
}

// Two boxes, A at 0,0 and B at 32,0 (16 pixels square): the under-the-mouse events
// reach the box under the mouse, the global ones both, in the pass's order; enter
// and leave fire once per crossing, and "No Button" only while no button is held.
TEST_F(InputEvents, MousePassFiresInItsOrderUnderTheMouseAndGlobally)
{
    const std::vector<Ev> events = {
        {"mouse", 0, "<left>"},      {"mouse", 3, "<none>"},       {"mouse", 4, "<lpressed>"},
        {"mouse", 7, "<lreleased>"}, {"mouse", 10, "<enter>"},     {"mouse", 11, "<leave>"},
        {"mouse", 50, "<gleft>"},    {"mouse", 53, "<glpressed>"}, {"mouse", 56, "<glreleased>"},
        {"mouse", 60, "<wheelup>"},  {"mouse", 61, "<wheeldown>"},
    };
    const std::string sprite = ".spriteasset \"box\" width=16 height=16 frames=1 bbox=full collision=rect\n";
    const std::string game =
        Game({{"Box", events}}, "    .instance Box 0 0 100001\n    .instance Box 32 0 100002\n", sprite);
    const std::string script = "0 move 40 40\n"
                               "1 move 5 5\n"
                               "2 press 5 5\n"
                               "3 move 36 5\n"
                               "4 release\n"
                               "5 wheel 1\n"
                               "6 wheel -1\n";
    ASSERT_EQ(RunInput(game, script, 7), 0);
    const std::string a = " ref instance 100001", b = " ref instance 100002";
    EXPECT_EQ(Trace(), (Texts{
                           "F0",
                           "F1",
                           "<none>" + a,
                           "<enter>" + a,
                           "F2",
                           "<lpressed>" + a,
                           "<glpressed>" + a,
                           "<glpressed>" + b,
                           "<left>" + a,
                           "<gleft>" + a,
                           "<gleft>" + b,
                           "F3",
                           "<left>" + b,
                           "<gleft>" + a,
                           "<gleft>" + b,
                           "<enter>" + b,
                           "<leave>" + a,
                           "F4",
                           "<none>" + b,
                           "<lreleased>" + b,
                           "<glreleased>" + a,
                           "<glreleased>" + b,
                           "F5",
                           "<none>" + b,
                           "<wheelup>" + a,
                           "<wheelup>" + b,
                           "F6",
                           "<none>" + b,
                           "<wheeldown>" + a,
                           "<wheeldown>" + b,
                       }));
}
} // namespace
