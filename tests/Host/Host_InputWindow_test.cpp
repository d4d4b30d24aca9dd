// The window path of input under a virtual X server: SDL events pushed into the
// window's queue (SDL_PushEvent, as the system would deliver them) reach the
// keyboard and mouse builtins of a game run through the runner's start-up with
// --window; a virtual game controller reaches the gamepad builtins there and in a
// run without a window or display (--gamepads). The run happens in a child
// process, so SDL's process-wide state ends with it. The window cases are skipped
// when no X server can be started.
#include "Graphics/GraphicsTestSupport.h"
#include "Host/VirtualDisplay.h"
#include "Host/Host_DialogWindow.h"
#include "Host/Host_Window.h"
#include "IO/InputGame.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using inputgame::Call;
using inputgame::Num;
using Texts = std::vector<std::string>;

std::vector<SDL_Event> s_events; // pushed one per call of test_push
size_t s_next = 0;

// test_push(): pushes the next prepared event into SDL's queue.
void F_TestPush(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    static auto push =
        (int (*)(SDL_Event*))dlsym(dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD), "SDL_PushEvent");
    if (push && s_next < s_events.size()) push(&s_events[s_next++]);
}

SDL_Event Key(Uint32 type, SDL_Scancode code, SDL_Keycode sym)
{
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    return e;
}
SDL_Event Button(Uint32 type, Uint8 button, int x, int y)
{
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return e;
}
SDL_Event Motion(int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
SDL_Event Wheel(int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    return e;
}

// test_pad(): every second call, the next step of a virtual game controller's
// life: attached, A pressed and the left stick at 0.6, A released, detached.
int s_padStep = 0;
SDL_Joystick* s_pad = nullptr;
int s_padIndex = -1;
template <typename F> F Sdl(const char* name)
{
    return (F)dlsym(dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD), name);
}
void F_TestPad(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    static auto attach = Sdl<int (*)(SDL_JoystickType, int, int, int)>("SDL_JoystickAttachVirtual");
    static auto detach = Sdl<int (*)(int)>("SDL_JoystickDetachVirtual");
    static auto open = Sdl<SDL_Joystick* (*)(int)>("SDL_JoystickOpen");
    static auto close = Sdl<void (*)(SDL_Joystick*)>("SDL_JoystickClose");
    static auto button = Sdl<int (*)(SDL_Joystick*, int, Uint8)>("SDL_JoystickSetVirtualButton");
    static auto axis = Sdl<int (*)(SDL_Joystick*, int, Sint16)>("SDL_JoystickSetVirtualAxis");
    // Each state is held for two frames: SDL takes a virtual controller's new
    // state at its next event pump, which a loaded machine can put a frame later.
    const int step = s_padStep++;
    if (step % 2) return;
    switch (step / 2)
    {
    case 0:
        s_padIndex =
            attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
        s_pad = s_padIndex >= 0 ? open(s_padIndex) : nullptr;
        break;
    case 1:
        button(s_pad, SDL_CONTROLLER_BUTTON_A, 1);
        axis(s_pad, SDL_CONTROLLER_AXIS_LEFTX, (Sint16)(0.6 * 32767));
        break;
    case 2: button(s_pad, SDL_CONTROLLER_BUTTON_A, 0); break;
    case 3:
        close(s_pad);
        detach(s_padIndex);
        break;
    default: break;
    }
}

// test_title(): the title of the window the runner draws into.
void F_TestTitle(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    static auto current = Sdl<SDL_Window* (*)()>("SDL_GL_GetCurrentWindow");
    static auto title = Sdl<const char* (*)(SDL_Window*)>("SDL_GetWindowTitle");
    SDL_Window* w = current ? current() : nullptr;
    RValue_MakeString(&r, w && title ? title(w) : "<no window>");
}

class InputWindow : public inputgame::InputGame
{
  protected:
    void SetUp() override
    {
        s_moreBuiltins = []
        {
            Function_Add("test_push", F_TestPush, 0, false);
            Function_Add("test_pad", F_TestPad, 0, false);
            Function_Add("test_title", F_TestTitle, 0, false);
        };
        InputGame::SetUp();
    }
    void TearDown() override
    {
        InputGame::TearDown();
        s_moreBuiltins = nullptr;
    }
};

// Runs the game in a child with a window on the display (prepare runs in the
// child first); its console lines. Without a display the child has no window and
// opens the game controllers alone.
Texts RunInWindow(const std::string& display, const std::string& path, const std::filesystem::path& out,
                  int frames, const std::vector<std::string>* lines, void (*prepare)() = nullptr)
{
    const pid_t child = fork();
    if (child == 0)
    {
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        // SDL drops controller input while its window lacks focus, and a bare X
        // server gives focus only when it gets round to it.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        if (prepare) prepare();
        HostOptions o;
        o.window = !display.empty();
        o.gamepads = display.empty();
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (out.parent_path() / "save").string();
        o.commandLine = "-game \"" + path + "\"";
        const int status = HostDriver_Run(o);
        {
            std::ofstream f(out);
            for (const std::string& l : *lines)
                f << l << "\n";
        }
        _exit(status);
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the windowed run failed: " << status;
    std::ifstream in(out);
    Texts seen;
    for (std::string l; std::getline(in, l);)
        seen.push_back(l);
    return seen;
}

TEST_F(InputWindow, AVirtualGameControllerReachesTheGamepadBuiltins)
{
    for (const bool window : {true, false})
    {
        SCOPED_TRACE(window ? "in a window" : "without a window");
        std::unique_ptr<VirtualDisplay> x;
        std::string display;
        if (window)
        {
            x = std::make_unique<VirtualDisplay>();
            display = x->Display();
            if (display.empty()) continue; // no X server (Xvfb) could be started
        }
        lines.clear();
        const std::string async =
            ".code pad_async\n" +
            gamesrc::Do(Call(
                "show_debug_message",
                {inputgame::Str("pad {0} {1}"),
                 Call("ds_map_find_value", {inputgame::V("async_load"), inputgame::Str("event_type")}),
                 Call("ds_map_find_value", {inputgame::V("async_load"), inputgame::Str("pad_index")})})) +
            "    exit.i\n.end\n";
        std::string game = Source(
            {Call("gamepad_is_connected", {Num(1)}), Call("gamepad_button_check", {Num(1), Num(0x8001)}),
             Call("gamepad_button_check_released", {Num(1), Num(0x8001)}),
             Call("gamepad_axis_value", {Num(1), Num(0x8011)}), Call("gamepad_axis_count", {Num(1)})},
            gamesrc::Do(Call("test_pad")), async);
        game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event other 75 pad_async\n");
        s_padStep = 0;
        const Texts seen = RunInWindow(display, Write(game), dir / "pad.txt", 10, &lines);
        Texts probes, pads;
        for (const std::string& l : seen)
            if (l.rfind("@", 0) == 0)
                probes.push_back(l.substr(1));
            else if (l.rfind("pad gamepad", 0) == 0)
                pads.push_back(l);
        ASSERT_EQ(probes.size(), 10u);
        EXPECT_EQ(probes[0], "0 0 0 0 0");
        // The states in their order, each seen in some frame: connected at rest, A
        // down with the stick at 0.6, A released in the frame it comes up, gone.
        size_t at = 0;
        const auto next = [&](const std::string& prefix)
        {
            while (at < probes.size() && probes[at].rfind(prefix, 0) != 0)
                ++at;
            return at < probes.size();
        };
        ASSERT_TRUE(next("1 0 0 0 4")) << "never connected at rest";
        ASSERT_TRUE(next("1 1 0 ")) << "A never seen down";
        EXPECT_NEAR(std::stod(probes[at].substr(6)), 0.6, 0.001);
        ASSERT_TRUE(next("1 0 1 ")) << "A never seen released";
        ASSERT_TRUE(next("0 0 0 0 0")) << "never seen gone";
        EXPECT_EQ(pads, (Texts{"pad gamepad discovered 1", "pad gamepad lost 1"}));
    }
}

TEST_F(InputWindow, PushedSdlKeyAndMouseEventsReachTheBuiltins)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    const std::string game =
        Source({Call("keyboard_check", {Num(65)}), Call("keyboard_check_pressed", {Num(37)}),
                inputgame::V("keyboard_string"), Call("mouse_check_button", {Num(1)}),
                Call("mouse_check_button", {Num(2)}), inputgame::V("mouse_x"), inputgame::V("mouse_y"),
                Call("mouse_wheel_up")},
               gamesrc::Do(Call("test_push")));
    // The first event puts the pointer where the X server's own did not.
    s_events = {Motion(1, 2),
                Key(SDL_KEYDOWN, SDL_SCANCODE_A, 'a'),
                Key(SDL_KEYUP, SDL_SCANCODE_A, 'a'),
                Key(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT),
                Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 12, 9),
                Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 12, 9),
                Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 3, 4),
                Wheel(1)};
    s_next = 0;
    Texts seen;
    for (const std::string& l : RunInWindow(x.Display(), Write(game), dir / "probes.txt", 9, &lines))
        if (l.rfind("@", 0) == 0) seen.push_back(l.substr(1));
    // Each frame pushes one event; the next frame's pump delivers it.
    ASSERT_EQ(seen.size(), 9u);
    seen.erase(seen.begin());
    EXPECT_EQ(seen, (Texts{
                        "0 0  0 0 1 2 0",
                        "1 0 a 0 0 1 2 0",
                        "0 0 a 0 0 1 2 0",
                        "0 1 a 0 0 1 2 0",
                        "0 0 a 1 0 12 9 0",
                        "0 0 a 0 0 12 9 0",
                        "0 0 a 0 1 12 9 0",
                        "0 0 a 0 1 12 9 1",
                    }));
}

// The window shows the game: its name as the title until the game gives a caption
// (window_set_caption), the visible flag hides and shows it, and the display's dots
// per inch are the X screen's.
TEST_F(InputWindow, TheWindowShowsTheGamesCaptionVisibilityAndDisplay)
{
    VirtualDisplay x(120);
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    const std::string frame = "    pushglobal.v frame\n";
    const std::string before =
        inputgame::InFrame(1, gamesrc::Do(Call("window_set_caption", {inputgame::Str("Level 2")})), "caption") +
        inputgame::InFrame(2, gamesrc::Do(Call("window_set_visible", {Num(0)})), "hide") +
        inputgame::InFrame(3, gamesrc::Do(Call("window_set_visible", {Num(1)})), "show");
    const std::string game =
        ".game \"Window Game\"\n" +
        Source({frame, Call("test_title"), Call("window_get_caption"), Call("window_get_visible"),
                Call("display_get_dpi_x"), Call("display_get_dpi_y")},
               before + inputgame::NextFrame(), inputgame::FrameCounter());
    Texts seen;
    for (const std::string& l : RunInWindow(x.Display(), Write(game), dir / "window.txt", 5, &lines))
        if (l.rfind("@", 0) == 0) seen.push_back(l.substr(1));
    // (The frame is counted before the probes print.)
    EXPECT_EQ(seen, (Texts{"1 Window Game Made with Ludoforge 1 120 120", "2 Level 2 Level 2 1 120 120",
                           "3 Level 2 Level 2 0 120 120", "4 Level 2 Level 2 1 120 120",
                           "5 Level 2 Level 2 1 120 120"}));
}

// The window's events as a script for the dialogs, one a pump, through the
// window's pump double (the keys of a player at the dialog).
std::vector<SDL_Event> s_dialogEvents;
size_t s_dialogNext = 0;
void DialogPump()
{
    // Only a dialog up hears them: the launch's and the game's own pumps wait.
    if (s_dialogNext < s_dialogEvents.size() && HostDialogWindow_Active())
        HostDialogWindow_HandleEvent(&s_dialogEvents[s_dialogNext++]);
}
SDL_Event Typed(const char* text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}
// A key's press and release, a pump each; some pumps of nothing first.
void AddKey(std::vector<SDL_Event>* to, SDL_Scancode code)
{
    to->push_back(Key(SDL_KEYDOWN, code, 0));
    to->push_back(Key(SDL_KEYUP, code, 0));
}
void AddIdle(std::vector<SDL_Event>* to, int pumps)
{
    for (int i = 0; i < pumps; ++i)
        to->push_back(Motion(0, 0));
}

// A game that asks for a name and a login gets them from the dialogs the window
// draws over its frame (their keys driven here), as async events 63; a file
// chooser drawn in the window gives the name typed into it, inside the save area.
TEST_F(InputWindow, DialogsInTheWindowAnswerTheGame)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    using gamesrc::Do;
    const std::string async_load = "    pushbuiltin.v async_load\n";
    auto field = [&](const char* key) { return Call("ds_map_find_value", {async_load, inputgame::Str(key)}); };
    const std::string text = Call("get_string_async", {inputgame::Str("Your name?"), inputgame::Str("Bo")});
    // The login opens when the name's answer has come.
    const std::string async =
        ".code dialog_async\n" +
        Do(Call("show_debug_message", {inputgame::Str("answer {0} {1} {2} {3} {4}"), field("result"),
                                        field("username"), field("password"), field("status"),
                                        field("value")})) +
        field("username") + "    call.i is_undefined 1\n    conv.v.b\n    bf done\n" +
        Do(Call("get_login_async", {inputgame::Str("ann"), inputgame::Str("")})) +
        "done:\n    exit.i\n.end\n";
    const std::string chooser =
        Call("get_save_filename", {inputgame::Str("Text|*.txt|All|*.*"), inputgame::Str("")});
    std::string game = Source({inputgame::Str("frame")}, "",
                              ".code ctl_create\n" + Do(Call("show_debug_message", {chooser})) + Do(text) +
                                  "    exit.i\n.end\n" + async);
    game.replace(game.find("    .event step 0 probe_step\n"), 0,
                 "    .event create 0 ctl_create\n    .event other 63 dialog_async\n");
    // The chooser first (it is modal: a name outside the save area typed and
    // refused, rubbed out, the name typed, Return), then the name's dialog (the
    // default kept at its end, "b" typed, Return), then the login (Tab to the
    // password, "pw" typed, Return).
    s_dialogEvents.clear();
    s_dialogNext = 0;
    AddIdle(&s_dialogEvents, 3);
    s_dialogEvents.push_back(Typed("../out.txt"));
    AddKey(&s_dialogEvents, SDL_SCANCODE_RETURN);
    AddIdle(&s_dialogEvents, 4);
    for (int i = 0; i < 10; ++i)
        AddKey(&s_dialogEvents, SDL_SCANCODE_BACKSPACE);
    s_dialogEvents.push_back(Typed("notes.txt"));
    AddKey(&s_dialogEvents, SDL_SCANCODE_RETURN);
    AddIdle(&s_dialogEvents, 4);
    AddKey(&s_dialogEvents, SDL_SCANCODE_END);
    s_dialogEvents.push_back(Typed("b"));
    AddKey(&s_dialogEvents, SDL_SCANCODE_RETURN);
    AddIdle(&s_dialogEvents, 6);
    AddKey(&s_dialogEvents, SDL_SCANCODE_TAB);
    AddIdle(&s_dialogEvents, 4);
    s_dialogEvents.push_back(Typed("pw"));
    AddKey(&s_dialogEvents, SDL_SCANCODE_RETURN);
    // The window's first game frame, read back: the name's dialog over the game's
    // (black) picture.
    static std::string s_snapshot;
    s_snapshot = (dir / "dialog.png").string();
    const Texts seen = RunInWindow(x.Display(), Write(game), dir / "dialogs.txt", 40, &lines,
                                   []
                                   {
                                       HostWindow_UsePumpDouble(DialogPump);
                                       setenv("RUNNER_WINDOW_SNAPSHOT", s_snapshot.c_str(), 1);
                                   });
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(GraphicsTest::DecodePNG(s_snapshot, &w, &h, &rgba)) << "no window snapshot";
    int drawn = 0, bright = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    {
        drawn += rgba[i] + rgba[i + 1] + rgba[i + 2] > 0;
        bright += rgba[i] > 200 && rgba[i + 1] > 200 && rgba[i + 2] > 200;
    }
    EXPECT_GT(drawn, w * h / 4) << "the dialog's panel over the game";
    EXPECT_GT(bright, 0) << "its text";
    Texts answers, chosen;
    for (const std::string& l : seen)
    {
        if (l.rfind("answer ", 0) == 0) answers.push_back(l);
        if (l.find("/save/") != std::string::npos && l.rfind("@", 0) != 0) chosen.push_back(l);
    }
    // The name in the save area, as the file builtins take it.
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], (dir / "save" / "notes.txt").string());
    EXPECT_EQ(answers, (Texts{"answer Bob undefined undefined 1 0", "answer undefined ann pw 4 undefined"}));
}

// In a window the program ends with its game, and when the window is closed: a
// relaunch, or a close request left unheeded, would run on to all 60 frames.
TEST_F(InputWindow, TheProgramEndsWithItsGameOrWhenTheWindowIsClosed)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    const std::string frame = "    pushglobal.v frame\n";
    auto probes = [](const Texts& seen)
    {
        Texts out;
        for (const std::string& l : seen)
            if (l.rfind("@", 0) == 0) out.push_back(l.substr(1));
        return out;
    };
    // game_end in the third frame: the game's end is the program's.
    const std::string ends = Source(
        {frame}, inputgame::InFrame(2, gamesrc::Do(Call("game_end")), "go_on") + inputgame::NextFrame(),
        inputgame::FrameCounter());
    EXPECT_EQ(probes(RunInWindow(x.Display(), Write(ends), dir / "ends.txt", 60, &lines)),
              (Texts{"1", "2", "3"}));

    // The second frame asks SDL to quit, as the window's close button does; the
    // window's events are pumped again when that frame is presented, so the run
    // ends with it.
    lines.clear();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    s_events = {quit};
    s_next = 0;
    const std::string closes = Source(
        {frame}, inputgame::InFrame(1, gamesrc::Do(Call("test_push")), "go_on") + inputgame::NextFrame(),
        inputgame::FrameCounter());
    EXPECT_EQ(probes(RunInWindow(x.Display(), Write(closes), dir / "closes.txt", 60, &lines)),
              (Texts{"1", "2"}));
}

// The bundled demo played by a game controller: its A button, down from the
// start, takes the title menu's START, and the left stick, held right, walks the
// hero through the yard to its first gem.
TEST_F(InputWindow, TheDemosHeroWalksByAGameControllersStick)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    const std::filesystem::path demo =
        std::filesystem::path(RUNNER_BINARY).parent_path() / "demo" / "games" / "game.ios";
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << "demo archive not built";
    // The controller is there before the runner starts, as one plugged in is.
    const Texts seen =
        RunInWindow(x.Display(), demo.string(), dir / "demo.txt", 90, &lines,
                    []
                    {
                        dlopen("libSDL2-2.0.so.0", RTLD_NOW); // kept loaded for the host
                        auto init = Sdl<int (*)(Uint32)>("SDL_Init");
                        auto attach =
                            Sdl<int (*)(SDL_JoystickType, int, int, int)>("SDL_JoystickAttachVirtual");
                        auto open = Sdl<SDL_Joystick* (*)(int)>("SDL_JoystickOpen");
                        auto axis = Sdl<int (*)(SDL_Joystick*, int, Sint16)>("SDL_JoystickSetVirtualAxis");
                        auto button = Sdl<int (*)(SDL_Joystick*, int, Uint8)>("SDL_JoystickSetVirtualButton");
                        if (!init || !attach || !open || !axis || !button) return;
                        init(SDL_INIT_GAMECONTROLLER);
                        const int index = attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
                        if (SDL_Joystick* pad = index >= 0 ? open(index) : nullptr)
                        {
                            axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
                            button(pad, SDL_CONTROLLER_BUTTON_A, 1);
                        }
                    });
    EXPECT_NE(std::find(seen.begin(), seen.end(), "A gem: score 10"), seen.end());
}
} // namespace
