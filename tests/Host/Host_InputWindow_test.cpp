// The window path of input under a virtual X server: SDL events pushed into the
// window's queue (SDL_PushEvent, as the system would deliver them) reach the
// keyboard and mouse builtins of a game run through the runner's start-up with
// --window. The run happens in a child process, so SDL's process-wide state ends
// with it. Skipped when no X server can be started.
#include "Host/VirtualDisplay.h"
#include "IO/InputGame.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fstream>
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

class InputWindow : public inputgame::InputGame
{
  protected:
    void SetUp() override
    {
        s_moreBuiltins = [] { Function_Add("test_push", F_TestPush, 0, false); };
        InputGame::SetUp();
    }
    void TearDown() override
    {
        InputGame::TearDown();
        s_moreBuiltins = nullptr;
    }
};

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
    const std::string path = Write(game);
    const std::string out = (dir / "probes.txt").string();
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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        setenv("DISPLAY", x.Display().c_str(), 1);
        HostOptions o;
        o.window = true;
        o.frames = 9;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + path + "\"";
        const int status = HostDriver_Run(o);
        {
            std::ofstream f(out);
            for (const std::string& p : Probes())
                f << p << "\n";
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(out);
    Texts seen;
    for (std::string l; std::getline(in, l);)
        seen.push_back(l);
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
} // namespace
