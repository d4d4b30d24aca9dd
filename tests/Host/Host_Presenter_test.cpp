// The presenter: a dumped frame decodes (libpng's reader) to the frame's bytes,
// top row first; dumps through the runner name each present; the same run makes
// the same bytes.
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Presenter.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
using Presenter = GraphicsTest::Device;

std::filesystem::path TempDir(const char* name)
{
    // Per process: other build trees may run the same suite at the same time.
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

TEST_F(Presenter, ADumpedFrameDecodesToTheSameBytesTopRowFirst)
{
    std::filesystem::path dir = TempDir("runner-presenter-dump");
    GR_ClearScreen(0xFF0000FF); // red
    GR_SetScissor(0, 0, W, 1);
    GR_ClearScreen(0xFF00FF00); // top row green
    GR_SetScissor(0, 0, W, H);
    HostPresenter_Init(dir.string());
    ASSERT_TRUE(HostPresenter_Present());
    ASSERT_TRUE(HostPresenter_Present());
    EXPECT_EQ(HostPresenter_Count(), 2);
    std::vector<uint8_t> expected = Frame(), decoded;
    int w = 0, h = 0;
    ASSERT_TRUE(GraphicsTest::DecodePNG((dir / "frame-000001.png").string(), &w, &h, &decoded));
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(Pixel(decoded, 5, 0), 0xFF00FF00u);
    EXPECT_EQ(Pixel(decoded, 5, 1), 0xFF0000FFu);
    EXPECT_TRUE(std::filesystem::exists(dir / "frame-000000.png"));
    HostPresenter_Init("");
    std::filesystem::remove_all(dir);
}

// A frame nobody sees (no window, no dump) is handed to the driver at its end
// and waited for by the end of the next: what it drew is done by then, as a
// shown frame's is, instead of queueing behind later frames.
TEST_F(Presenter, AnUnseenFrameIsDoneByTheEndOfTheNext)
{
    if (HostGL_ContextMajor() < 3) GTEST_SKIP() << "no fences before ES 3";
    HostPresenter_Init("");
    GR_ClearScreen(0xFF0000FF);
    GLsync drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ASSERT_TRUE(HostPresenter_EndFrame(true));
    GR_ClearScreen(0xFF00FF00);
    ASSERT_TRUE(HostPresenter_EndFrame(false));
    EXPECT_EQ(glClientWaitSync(drawn, 0, 0), (GLenum)GL_ALREADY_SIGNALED);
    glDeleteSync(drawn);
}

TEST_F(Presenter, AnUnwritableDumpIsAFailure)
{
    HostPresenter_Init("/proc/runner-cannot-make-this");
    EXPECT_FALSE(HostPresenter_Present());
    HostPresenter_Init("");
    EXPECT_TRUE(HostPresenter_Present());
}

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The runner program itself: each frame presents, and a run's frames are the
// same bytes run after run.
TEST_F(Presenter, TheRunnerDumpsEveryFrameTheSameWay)
{
    std::string demo = std::filesystem::path(RUNNER_BINARY).parent_path().string() + "/demo/games/game.ios";
    if (!std::filesystem::exists(demo)) GTEST_SKIP() << "demo archive not built";
    std::filesystem::path a = TempDir("runner-presenter-a"), b = TempDir("runner-presenter-b");
    for (const std::filesystem::path& d : {a, b})
    {
        std::string cmd = std::string(RUNNER_BINARY) + " --clock fake:16666 --frames 2 --save-dir " +
                          (d / "save").string() + " --dump-frames " + d.string() + " -game " + demo +
                          " >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    for (const char* name : {"frame-000000.png", "frame-000001.png"})
    {
        int w = 0, h = 0;
        std::vector<uint8_t> px;
        ASSERT_TRUE(GraphicsTest::DecodePNG((a / name).string(), &w, &h, &px)) << name;
        EXPECT_GT(w, 0);
        EXPECT_EQ(ReadAll(a / name), ReadAll(b / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(a / "frame-000002.png"));
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

// A game that changes room in its fourth frame: that frame is not presented, and
// still has its picture (the one on screen), so --frames N writes N.
TEST_F(Presenter, EveryFrameRunHasItsPictureAcrossARoomChange)
{
    std::string error;
    const std::vector<uint8_t> archive = testgame::Assemble(R"(
.code mover_create
    push.i 0
    pop.v.i self.n
    exit.i
.end
.code mover_step
    push.v self.n
    push.i 1
    add.i.v
    pop.v.v self.n
    push.v self.n
    push.i 4
    set.i.v eq
    bf done
    call.i room_goto_next 0
    popnull.v
done:
    exit.i
.end
.object Mover
    .event create 0 mover_create
    .event step 0 mover_step
.endobject
.window 32 16
.rooms 0 1
.room First width=32 height=16
    .instance Mover 0 0 100001
    .order 100001
.endroom
.room Second width=32 height=16
.endroom
)",
                                                            &error);
    ASSERT_FALSE(archive.empty()) << error;
    std::filesystem::path d = TempDir("runner-presenter-room-change");
    std::filesystem::create_directories(d / "games");
    std::ofstream(d / "games" / "game.ios", std::ios::binary)
        .write((const char*)archive.data(), (std::streamsize)archive.size());
    std::string cmd = std::string(RUNNER_BINARY) + " --clock fake:16666 --frames 8 --save-dir " +
                      (d / "save").string() + " --dump-frames " + (d / "frames").string() + " -game " +
                      (d / "games" / "game.ios").string() + " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    size_t pictures = 0;
    for (const auto& e : std::filesystem::directory_iterator(d / "frames"))
        pictures += e.path().extension() == ".png" && e.path().filename().string().rfind("frame-", 0) == 0;
    EXPECT_EQ(pictures, 8u);
    EXPECT_EQ(ReadAll(d / "frames" / "frame-000003.png"), ReadAll(d / "frames" / "frame-000002.png"));
    std::filesystem::remove_all(d);
}

// A frame the game does not present repeats the last picture written.
TEST_F(Presenter, AFrameNotPresentedRepeatsThePictureOnScreen)
{
    std::filesystem::path dir = TempDir("runner-presenter-repeat");
    HostPresenter_Init(dir.string());
    GR_ClearScreen(0xFF0000FF);
    ASSERT_TRUE(HostPresenter_EndFrame(true));
    GR_ClearScreen(0xFF00FF00); // drawn, but not presented
    ASSERT_TRUE(HostPresenter_EndFrame(false));
    EXPECT_EQ(HostPresenter_Count(), 1);
    EXPECT_EQ(ReadAll(dir / "frame-000001.png"), ReadAll(dir / "frame-000000.png"));
    HostPresenter_Init("");
    std::filesystem::remove_all(dir);
}
} // namespace
