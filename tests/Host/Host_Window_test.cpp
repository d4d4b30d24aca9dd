// --window under a virtual X server: the runner program shows a tiny game's
// frame (its room's background colour) in an SDL2 window, and the window's own
// contents, read back before the swap, are what the game drew; a run-time error
// opens an error box that fits the screen (KEEP_SCREENSHOT=1 keeps the screen shot
// of it). Skipped when no X server can be started.
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_Presenter.h"
#include "Host/VirtualDisplay.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
TEST(HostWindow, RunnerShowsTheRoomInAWindowUnderXvfb)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    std::string error;
    std::vector<uint8_t> archive = testgame::Assemble(R"(
.game "Window"
.window 32 16
.rooms 0
.room Only width=32 height=16
    .layer Back background id=1 depth=100
    .background colour=0xFF2080E0
.endroom
)",
                                                      &error);
    ASSERT_FALSE(archive.empty()) << error;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("runner-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "games");
    {
        std::ofstream out(dir / "games" / "game.ios", std::ios::binary);
        out.write((const char*)archive.data(), (std::streamsize)archive.size());
    }
    std::filesystem::path shot = dir / "window.png";
    // The child's leak report is off: SDL unloads libdbus with its session-bus
    // state still allocated, which the leak checker sees as lost.
    std::string cmd = "DISPLAY=" + x.Display() + " RUNNER_WINDOW_SNAPSHOT=" + shot.string() +
                      " ASAN_OPTIONS=detect_leaks=0 " + RUNNER_BINARY +
                      " --window --clock fake:16666 --frames 2 --save-dir " + (dir / "save").string() +
                      " -game " + (dir / "games" / "game.ios").string() + " >" + (dir / "log.txt").string() +
                      " 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(GraphicsTest::DecodePNG(shot.string(), &w, &h, &rgba)) << "no window snapshot";
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    const uint8_t* p = &rgba[((size_t)(h / 2) * (size_t)w + (size_t)(w / 2)) * 4];
    EXPECT_EQ(p[0], 0xE0);
    EXPECT_EQ(p[1], 0x80);
    EXPECT_EQ(p[2], 0x20);
    std::filesystem::remove_all(dir);
}

// The same frame drawn into the window (whose own frame buffer is the game view
// when it has the view's size: the application surface is flipped into it in
// one pass) and headless into the dumped game view are the same picture: a
// mark at the room's top left, drawn into the application surface, and a GUI
// mark at the bottom right, drawn over it.
TEST(HostWindow, AWindowShowsTheFrameAsTheHeadlessDumpHasIt)
{
    VirtualDisplay x;
    if (x.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    std::string error;
    std::vector<uint8_t> archive = testgame::Assemble(R"(
.game "Marks"
.window 48 32
.code marks_draw
    push.i 0x0000FF
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 5
    conv.i.v
    push.i 9
    conv.i.v
    push.i 1
    conv.i.v
    push.i 2
    conv.i.v
    call.i draw_rectangle 5
    popnull.v
    exit.i
.end
.code marks_gui
    push.i 0x00FF00
    conv.i.v
    call.i draw_set_colour 1
    popnull.v
    push.i 0
    conv.i.v
    push.i 30
    conv.i.v
    push.i 46
    conv.i.v
    push.i 24
    conv.i.v
    push.i 40
    conv.i.v
    call.i draw_rectangle 5
    popnull.v
    exit.i
.end
.object Marks
    .event draw normal marks_draw
    .event draw gui marks_gui
.endobject
.rooms 0
.room Only width=48 height=32
    .layer Back background id=1 depth=100
    .background colour=0xFF402010
    .layer Things instances id=2 depth=0
    .ids 100001
    .instance Marks 0 0 100001
.endroom
)",
                                                      &error);
    ASSERT_FALSE(archive.empty()) << error;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("runner-window-marks-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "games");
    {
        std::ofstream out(dir / "games" / "game.ios", std::ios::binary);
        out.write((const char*)archive.data(), (std::streamsize)archive.size());
    }
    const std::string common = std::string(" ASAN_OPTIONS=detect_leaks=0 ") + RUNNER_BINARY +
                               " --clock fake:16666 --frames 1 --save-dir " + (dir / "save").string() + " -game " +
                               (dir / "games" / "game.ios").string();
    std::filesystem::path shot = dir / "window.png";
    std::string windowCmd = "DISPLAY=" + x.Display() + " RUNNER_WINDOW_SNAPSHOT=" + shot.string() +
                            common + " --window >" + (dir / "window.txt").string() + " 2>&1";
    ASSERT_EQ(system(windowCmd.c_str()), 0) << windowCmd;
    std::string headlessCmd = "env -u DISPLAY" + common + " --offscreen --dump-frames " + (dir / "frames").string() +
                              " >" + (dir / "headless.txt").string() + " 2>&1";
    ASSERT_EQ(system(headlessCmd.c_str()), 0) << headlessCmd;
    int ww = 0, wh = 0, hw = 0, hh = 0;
    std::vector<uint8_t> window, headless;
    ASSERT_TRUE(GraphicsTest::DecodePNG(shot.string(), &ww, &wh, &window)) << "no window snapshot";
    ASSERT_TRUE(GraphicsTest::DecodePNG((dir / "frames" / "frame-000000.png").string(), &hw, &hh, &headless));
    ASSERT_EQ(ww, hw);
    ASSERT_EQ(wh, hh);
    // The marks are where they belong (so neither picture is upside down) ...
    const uint8_t* mark = &headless[((size_t)3 * (size_t)hw + 4) * 4];
    EXPECT_EQ(mark[0], 0xFF);
    EXPECT_EQ(mark[2], 0x00);
    const uint8_t* gui = &headless[((size_t)28 * (size_t)hw + 42) * 4];
    EXPECT_EQ(gui[1], 0xFF);
    // ... and the window shows every pixel as the dump has it (its own frame
    // buffer has no alpha to compare).
    int differing = 0;
    for (size_t i = 0; i < window.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            differing += window[i + c] != headless[i + c];
    EXPECT_EQ(differing, 0);
    std::filesystem::remove_all(dir);
}
} // namespace

namespace
{
// The few Xlib calls the error box test makes, from the library SDL loads too.
struct Xlib
{
    void* lib = dlopen("libX11.so.6", RTLD_NOW);
    template <typename F> F Get(const char* name) const { return lib ? (F)dlsym(lib, name) : nullptr; }
    decltype(&XOpenDisplay) OpenDisplay = Get<decltype(&XOpenDisplay)>("XOpenDisplay");
    decltype(&XCloseDisplay) CloseDisplay = Get<decltype(&XCloseDisplay)>("XCloseDisplay");
    decltype(&XQueryTree) QueryTree = Get<decltype(&XQueryTree)>("XQueryTree");
    decltype(&XGetWMName) GetWMName = Get<decltype(&XGetWMName)>("XGetWMName");
    decltype(&XFree) Free = Get<decltype(&XFree)>("XFree");
    decltype(&XGetWindowAttributes) GetWindowAttributes =
        Get<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    decltype(&XGetImage) GetImage = Get<decltype(&XGetImage)>("XGetImage");
    bool Ok() const { return OpenDisplay && QueryTree && GetImage && GetWMName; }
};

// The screen as a PNG, for whoever looks into a failure.
void WriteScreenshot(const Xlib& x, Display* display, const std::string& path)
{
    XWindowAttributes root{};
    x.GetWindowAttributes(display, DefaultRootWindow(display), &root);
    XImage* image = x.GetImage(display, DefaultRootWindow(display), 0, 0, (unsigned)root.width,
                               (unsigned)root.height, AllPlanes, ZPixmap);
    if (!image) return;
    std::vector<uint8_t> rgba((size_t)root.width * (size_t)root.height * 4);
    for (int y = 0; y < root.height; ++y)
        for (int xx = 0; xx < root.width; ++xx)
        {
            const unsigned long p = XGetPixel(image, xx, y);
            uint8_t* out = &rgba[((size_t)y * (size_t)root.width + (size_t)xx) * 4];
            out[0] = (uint8_t)(p >> 16), out[1] = (uint8_t)(p >> 8), out[2] = (uint8_t)p, out[3] = 255;
        }
    XDestroyImage(image);
    HostPresenter_WritePNG(path.c_str(), root.width, root.height, rgba.data());
}

// A run-time error in a window opens the error box: on a 1024x768 screen it lies
// wholly on the screen, centred across it, whatever the game's window (a 640x480
// window, whose centre SDL 2.26 misplaces by the window's offset), and a long line
// and a text taller than the screen are fitted into it.
TEST(HostWindow, TheErrorBoxFitsOnTheScreenCentred)
{
    VirtualDisplay server("1024x768x24");
    if (server.Display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    Xlib x;
    if (!x.Ok()) GTEST_SKIP() << "no libX11";

    std::string text;
    for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
    for (int i = 0; i < 150; ++i) text += "\\n" + std::to_string(i);
    std::string error;
    std::vector<uint8_t> archive = testgame::Assemble(R"(
.game "Boxed"
.window 640 480
.code main
    push.e 1
    conv.i.v
    push.s ")" + text + R"("
    conv.s.v
    call.i show_error 2
    popnull.v
    exit.i
.end
)",
                                                      &error);
    ASSERT_FALSE(archive.empty()) << error;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("runner-errorbox-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "games");
    {
        std::ofstream out(dir / "games" / "game.ios", std::ios::binary);
        out.write((const char*)archive.data(), (std::streamsize)archive.size());
    }
    const std::string cmd = "exec env DISPLAY=" + server.Display() + " ASAN_OPTIONS=detect_leaks=0 " + RUNNER_BINARY +
                            " --window --save-dir " + (dir / "save").string() + " -game " +
                            (dir / "games" / "game.ios").string() + " >" + (dir / "log.txt").string() + " 2>&1";
    const pid_t child = fork();
    if (child == 0)
    {
        setpgid(0, 0); // SDL shows the box from a child of its own: both end together
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);

    // The box is the top-level window with the error box's caption. The test
    // connects once the game is under way: a connection made the moment the
    // server starts is at times refused while other servers start beside it.
    // The run ends only if no box could be shown.
    Display* display = nullptr;
    Window box = 0;
    bool ended = false;
    while (!box && !ended)
    {
        poll(nullptr, 0, 100);
        ended = waitpid(child, nullptr, WNOHANG) == child;
        if (!display) display = x.OpenDisplay(server.Display().c_str());
        if (!display) continue;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!x.QueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) continue;
        for (unsigned i = 0; i < count && !box; ++i)
        {
            XWindowAttributes attributes{};
            XTextProperty name{}; // SDL names the box in UTF-8, which XFetchName does not read
            if (x.GetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                x.GetWMName(display, children[i], &name) && name.value)
            {
                if (std::string((const char*)name.value, name.nitems) == "Made with Ludoforge") box = children[i];
                x.Free(name.value);
            }
        }
        if (children) x.Free(children);
    }
    XWindowAttributes at{};
    if (box) x.GetWindowAttributes(display, box, &at);
    // The shot waits (a few tries) for SDL to draw the box: its pixels not all one.
    for (int tries = 0; box && tries < 50; ++tries)
    {
        XImage* image = x.GetImage(display, box, 0, 0, (unsigned)at.width, (unsigned)at.height, AllPlanes, ZPixmap);
        bool drawn = false;
        for (int y = 0; image && y < at.height && !drawn; y += 4)
            for (int xx = 0; xx < at.width && !drawn; xx += 2)
                drawn = XGetPixel(image, xx, y) != XGetPixel(image, 0, 0);
        if (image) XDestroyImage(image);
        if (drawn) break;
        poll(nullptr, 0, 100);
    }
    if (box) WriteScreenshot(x, display, (dir / "screen.png").string());
    if (!ended)
    {
        // A modal box does not heed SIGTERM.
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (display) x.CloseDisplay(display);
    std::ifstream logFile(dir / "log.txt");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    if (!box && log.find("no message box") != std::string::npos)
        GTEST_SKIP() << "SDL shows no message box here (no X fonts?): " << log.substr(log.rfind("runner:"));
    ASSERT_NE(box, 0u) << log;
    SCOPED_TRACE(std::to_string(at.width) + "x" + std::to_string(at.height) + "+" + std::to_string(at.x) + "+" +
                 std::to_string(at.y) + ", screen shot " + (dir / "screen.png").string());
    EXPECT_GE(at.x, 0);
    EXPECT_GE(at.y, 0);
    EXPECT_LE(at.x + at.width, 1024);
    EXPECT_LE(at.y + at.height, 768);
    EXPECT_LE(std::abs(at.x + at.width / 2 - 512), 1); // centred across
    if (!HasFailure() && !getenv("KEEP_SCREENSHOT")) std::filesystem::remove_all(dir);
}
} // namespace
