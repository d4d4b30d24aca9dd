// The launch before the runner starts, through the host driver headless with the
// fake clock: the launch image and its configuration, the splash video on the
// stand-in player (ended by a touch or by its own end), the post-video image's
// fade and the redraw the runner starts at, stages skipped for missing files, and
// the splash video's path by display size.
#include "Files/Runner/Runner_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_Driver.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Input.h"
#include "Host/Host_Presenter.h"
#include "Host/Host_Video.h"
#include "harness/HostGame.h"
#include "iOS/ES2Renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace
{
using Rgba = std::array<int, 4>;

// What the frame buffer held while Runner_Init ran (read from the builtins'
// registration, which start-up reaches before the device starts).
std::vector<uint8_t> s_duringInit;
int s_duringInitWidth = 0, s_duringInitHeight = 0;

class Launch : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        s_duringInit.clear();
        g_RunnerEmbedderBuiltins = []
        {
            const HostFrameBuffer& fb = HostFrameBuffer_Get();
            s_duringInitWidth = fb.width;
            s_duringInitHeight = fb.height;
            if (!HostPresenter_ReadFrame(fb.width, fb.height, &s_duringInit)) s_duringInit.clear();
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostInput_Reset();
        HostVideo_UseStandIn(-1);
        ES2Renderer_Reset();
        HostGame::TearDown();
    }
    // A solid image of w x h in the bundle at name (below the test's folder).
    void Image(const std::string& name, int w, int h, Rgba c)
    {
        std::filesystem::create_directories((dir / name).parent_path());
        std::vector<uint8_t> px((size_t)w * (size_t)h * 4);
        for (size_t i = 0; i < px.size(); i += 4)
            for (int k = 0; k < 4; ++k)
                px[i + (size_t)k] = (uint8_t)c[(size_t)k];
        ASSERT_TRUE(HostPresenter_WritePNG((dir / name).string().c_str(), w, h, px.data()));
    }
    void File(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << text;
    }
    // Runs the game of one frame on a display of w x h, dumping every picture; the
    // driver's status.
    int RunLaunch(int w, int h, long long clockStep, long long videoLength = -1)
    {
        const std::string game = Write(".code main\n    push.i 5\n    ret.i\n.end\n");
        HostOptions o;
        o.frames = 1;
        o.clock = "fake:" + std::to_string(clockStep);
        o.saveDir = (dir / "save").string();
        o.dumpFrames = (dir / "frames").string();
        o.displayWidth = w;
        o.displayHeight = h;
        o.videoStandIn = videoLength;
        if (std::filesystem::exists(dir / "input.txt")) o.input = (dir / "input.txt").string();
        o.commandLine = "-game \"" + game + "\" -debugoutput out.txt";
        return HostDriver_Run(o);
    }
    // The pictures of the launch's redraws, in order.
    int LaunchPictures() const
    {
        int n = 0;
        while (std::filesystem::exists(dir / "frames" / ("launch-" + Index(n) + ".png")))
            ++n;
        return n;
    }
    static std::string Index(int n)
    {
        char b[16];
        snprintf(b, sizeof b, "%06d", n);
        return b;
    }
    // The pixel at (x, y) of the launch's picture n.
    Rgba Pixel(int n, int x, int y)
    {
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(GraphicsTest::DecodePNG((dir / "frames" / ("launch-" + Index(n) + ".png")).string(), &w,
                                            &h, &rgba));
        if (x >= w || y >= h) return {-1, -1, -1, -1};
        const uint8_t* p = rgba.data() + ((size_t)y * (size_t)w + (size_t)x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    size_t Count(const std::string& prefix) const
    {
        return (size_t)std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // Where the line comes among the lines (-1: absent).
    long Position(const std::string& prefix) const
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return (long)i;
        return -1;
    }

  private:
    void (*m_saved)() = nullptr;
};

void ExpectNear(Rgba got, Rgba want, int tolerance = 1)
{
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], tolerance) << "channel " << k;
}
} // namespace

// No video: the launch image is drawn at the first redraw, fitted inside the
// screen over the configured background, and stays while Runner_Init runs, which
// the third redraw calls (two launch pictures). A landscape display takes the
// landscape image.
TEST_F(Launch, WithoutAVideoTheLaunchImageShowsAndTheRunnerStartsAtTheThirdRedraw)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no OpenGL ES context";
    const Rgba red = {255, 0, 0, 255}, blue = {0, 0, 255, 255}, green = {0, 255, 0, 255};
    Image("launchscreen.png", 2, 1, red);
    Image("launchscreen-landscape.png", 1, 1, blue);
    File("games/options.ini", "[iOS]\nVXLaunchScreenBackgroundRed=0\nVXLaunchScreenBackgroundGreen=\"1\"\n"
                              "VXLaunchScreenBackgroundBlue=0\nVXLaunchScreenBackgroundFill=1.9\n");
    struct Case
    {
        int w, h;
        const char* image;
        Rgba centre, top;
    };
    for (const Case& c : {Case{40, 40, "launchscreen.png", red, green},
                          Case{60, 40, "launchscreen-landscape.png", blue, blue}})
    {
        SCOPED_TRACE(c.image);
        lines.clear();
        std::filesystem::remove_all(dir / "frames");
        ASSERT_EQ(RunLaunch(c.w, c.h, 16666), 0);
        EXPECT_EQ(LaunchPictures(), 2);
        // Fit: a 2:1 image on a square screen leaves bars above and below; the
        // square image on the wide screen leaves them left and right.
        ExpectNear(Pixel(0, c.w / 2, c.h / 2), c.centre);
        ExpectNear(Pixel(0, c.w / 2, 1), c.top);
        ExpectNear(Pixel(1, c.w / 2, c.h / 2), c.centre);
        if (c.w > c.h) ExpectNear(Pixel(0, 1, c.h / 2), green);
        ASSERT_EQ(s_duringInit.size(), (size_t)c.w * (size_t)c.h * 4);
        const uint8_t* centre =
            s_duringInit.data() + ((size_t)(c.h / 2) * (size_t)c.w + (size_t)(c.w / 2)) * 4;
        ExpectNear({centre[0], centre[1], centre[2], centre[3]}, c.centre);
        EXPECT_EQ(Count("ES2 rendering " + (dir / c.image).string()), 1u);
        EXPECT_LT(Position("ES2 rendering"), Position("InitRunner"));
        EXPECT_LT(Position("FreeSplash - finished"), Position("CommandLine:"));
        EXPECT_EQ(Count("main returned 5"), 1u);
    }
}

// With a video the stand-in plays it until finger slot 0 is touched (or until its
// own end); the post-video image then fades in from black over 2.33 s, and the
// runner starts at the first redraw after 2,350,001 us: with a 50,000 us clock
// step, 2,350,000 us is not yet enough, so 48 redraws after the video.
TEST_F(Launch, AfterTheVideoThePostVideoImageFadesInAndTheRunnerStartsAfterItsTime)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no OpenGL ES context";
    const Rgba colour = {200, 100, 50, 255};
    File("games/h265/4x3/4x3_landscape.mp4", "stand-in");
    Image("games/postvideosplash/vxgpostvideo_launchscreen-landscape.png", 4, 3, colour);
    Image("launchscreen.png", 4, 3, {0, 0, 255, 255}); // never shown after a video
    struct Case
    {
        const char* name;
        long long videoLength;
        const char* input;
        int videoEndsAt; // the redraw whose step ends the video
    };
    for (const Case& c :
         {Case{"touched", 10000000, "launch:3 finger down 0 5 5\n", 3}, Case{"played out", 100000, "", 2}})
    {
        SCOPED_TRACE(c.name);
        lines.clear();
        std::filesystem::remove_all(dir / "frames");
        File("input.txt", c.input);
        ASSERT_EQ(RunLaunch(40, 30, 50000, c.videoLength), 0);
        EXPECT_EQ(Count("Found video splash directory - enabling flow"), 1u);
        EXPECT_EQ(LaunchPictures(), c.videoEndsAt + 48 + 1);
        // The image is drawn once at full alpha by the reset, then faded in: half
        // way (1,200,000 us) its channels are 0.515 of their own.
        const int first = c.videoEndsAt + 1;
        const Rgba early = Pixel(first, 20, 15), middle = Pixel(first + 23, 20, 15);
        EXPECT_LT(early[0], 10);
        const double alpha = 1200000.0 / 2330000.0;
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(middle[k], colour[k] * alpha, 1.5) << "channel " << k;
        ExpectNear(Pixel(c.videoEndsAt + 48, 20, 15), colour);
        EXPECT_EQ(Count("ES2 rendering " +
                        (dir / "games/postvideosplash/vxgpostvideo_launchscreen-landscape.png").string()),
                  1u);
        EXPECT_EQ(Count("main returned 5"), 1u);
    }
}

// A missing image draws nothing (offscreen, a bundle with nothing to show before
// the game has no frame buffer until the device's first need, so no launch redraw
// is pictured); a video without a player, or a missing post-video image, skips
// its stage.
TEST_F(Launch, MissingFilesSkipTheirStages)
{
    struct Case
    {
        const char* name;
        bool video;
        long long videoLength;
        int pictures;
        size_t unsupported;
    };
    for (const Case& c : {Case{"nothing", false, -1, 0, 0}, Case{"no video player", true, -1, 2, 1},
                          Case{"no post-video image", true, 100000, 4, 0}})
    {
        SCOPED_TRACE(c.name);
        lines.clear();
        std::filesystem::remove_all(dir / "frames");
        std::filesystem::remove_all(dir / "games" / "h265");
        if (c.video) File("games/h265/4x3/4x3_landscape.mp4", "stand-in");
        ASSERT_EQ(RunLaunch(40, 30, 50000, c.videoLength), 0);
        if (HostGL_Open())
        {
            EXPECT_EQ(LaunchPictures(), c.pictures);
        }
        EXPECT_EQ(Count("ES2 rendering"), 0u);
        EXPECT_EQ(Count("Video splash is unsupported"), c.unsupported);
        EXPECT_EQ(Count("main returned 5"), 1u);
    }
}

TEST(SplashVideoPath, AspectAndResolutionByDisplaySize)
{
    struct Case
    {
        int w, h;
        const char* path;
    };
    for (const Case& c : {Case{1668, 2388, "R/games/h265/4.3x3/4.3x3_portrait.mp4"},
                          Case{2048, 2732, "R/games/h265/4x3/4x3_portrait.mp4"},
                          Case{2560, 1440, "R/games/h265/16x9/2560_2208/16x9_landscape_2560.mp4"},
                          Case{1080, 1920, "R/games/h265/16x9/1920_1366_1334_1136/16x9_portrait_1920.mp4"},
                          Case{7680, 4320, "R/games/h265/16x9/5120_and_higher/16x9_landscape_5120.mp4"},
                          Case{3840, 2160, "R/games/h265/16x9/4096_3840/16x9_landscape_4096.mp4"},
                          Case{2560, 1600, "R/games/h265/16x10/2880_2560_2304/16x10_landscape_2880.mp4"},
                          Case{1440, 900, "R/games/h265/16x10/1440_1280/16x10_landscape_1440.mp4"},
                          Case{1170, 2532, "R/games/h265/19.5x9/19.5x9_portrait.mp4"},
                          Case{500, 500, "R/games/h265/19.5x9/19.5x9_landscape.mp4"}})
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(GetSplashVideoPath("R", c.w, c.h), c.path);
    }
    EXPECT_EQ(GetSplashVideoPath("R", 0, 0), "");
}
