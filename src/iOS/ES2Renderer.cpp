// The launch's splash video and images (see the header).
#include "iOS/ES2Renderer.h"

#include "Files/IO/IniFile.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Runner/Runner_Splash.h"
#include "Host/Host_Input.h"
#include "Host/Host_Video.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Runs the launch as a state machine: the host passes the current state to ES2Renderer_LaunchStep
// on each redraw and gets the next one back. The player, image bytes, colours, fill and start time
// live in this one global, which the steps, the drawing and the cleanup share. The video-seen flag
// has to be set before InitSplashScreen runs after a video, because it selects the pair of images
// looked up. The host gets in through the functions that the static initialiser at the end stores
// in g_HostLaunchScreen.
SplashScreen g_SplashScreen;

namespace
{
bool IsFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ResourcePath()
{
    std::string bundle = iOS_GetBundlePath() ? iOS_GetBundlePath() : "";
    // Trailing slashes go so that callers can append "/name": "/a/b//" becomes "/a/b". The size
    // test keeps a lone "/".
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    return bundle;
}

// Size classes stand in as the display's shape: a view wider than high is the
// compact-height (landscape) one.
bool Portrait()
{
    // A square display, or one whose sizes are both 0, counts as portrait here, while
    // GetSplashVideoPath names a square one landscape.
    return !(GR_GetDisplayWidth() > GR_GetDisplayHeight());
}

// The options file of the archive the host will start, where the application's
// configuration lives on this platform; false when there is none.
bool ReadConfiguration(IniFile* ini)
{
    std::string dir;
    if (g_CommandLineSettings.gameFileName && *g_CommandLineSettings.gameFileName)
    {
        dir = g_CommandLineSettings.gameFileName;
        const size_t slash = dir.find_last_of('/');
        // "/a/b/game" gives "/a/b", and a bare file name gives the current folder. An archive
        // directly under the root gives "", which still forms "/options.ini" below.
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    }
    else
        dir = ResourcePath() + "/games";
    const std::string path = dir + "/options.ini";
    if (!IsFile(path)) return false;
    int32_t length = 0;
    char* text = LoadSave_ReadFile(path.c_str(), &length);
    if (!text) return false;
    ini->LoadFromString(text);
    MemMgr_Free(text);
    // True means that the file was read, not that it holds a given key; ConfigNumber reports each
    // absent key by itself.
    return true;
}

// A number of the configuration; a value wrapped in double quotes loses them.
bool ConfigNumber(const IniFile& ini, const char* key, double* out)
{
    const IniKey* k = ini.FindKey("iOS", key);
    if (!k) return false;
    std::string v = k->value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    char* end = nullptr;
    const double d = strtod(v.c_str(), &end);
    // strtod leaves end at the start when no number leads the text, and it accepts "inf" and
    // "nan", which are refused here. Text after a number is ignored, so "0.5x" reads as 0.5. On
    // failure out stays untouched, so the caller's earlier value holds.
    if (end == v.c_str() || !std::isfinite(d)) return false;
    *out = d;
    return true;
}

void SplashReset()
{
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    // Without a display width the GL calls are skipped, but the image is still looked up and the
    // splash time restarted.
    if (GR_GetDisplayWidth() > 0)
    {
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        // glClear obeys the colour mask, so a channel switched off would keep its old contents.
        // The mask is opened for the clear and then put back.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
    }
    InitSplashScreen();
}

void FreeImage()
{
    FreeSplash(g_SplashScreen.image);
    // A non-null image is the test for a loaded splash throughout, so the pointer must be cleared
    // together with its block.
    g_SplashScreen.image = nullptr;
    g_SplashScreen.imageLength = 0;
}

void DropPlayer()
{
    // The player is held by a shared pointer, so dropping this reference need not destroy it; Stop
    // ends the playback whoever else holds one.
    if (g_SplashScreen.player) g_SplashScreen.player->Stop();
    g_SplashScreen.player.reset();
}
} // namespace

// The splash images by [video seen][landscape].
const char* const kSplashNames[2][2] = {
    {"launchscreen", "launchscreen-landscape"},
    {"games/postvideosplash/vxgpostvideo_launchscreen", "games/postvideosplash/vxgpostvideo_launchscreen-landscape"}};

std::string GetSplashFileNameForDevice(bool portrait)
{
    const char* name = kSplashNames[g_SplashScreen.videoSeen ? 1 : 0][portrait ? 0 : 1];
    const std::string path = ResourcePath() + "/" + name + ".png";
    return IsFile(path) ? path : std::string();
}

void InitSplashScreen()
{
    SplashScreen& s = g_SplashScreen;
    // The decoded pixels and texture belong to the old image: they go with it.
    if (s.image) FreeImage();
    const std::string path = GetSplashFileNameForDevice(Portrait());
    if (!path.empty())
    {
        g_ReleaseConsoleOutput.Output("ES2 rendering %s", path.c_str());
        s.image = (uint8_t*)LoadSave_ReadFile(path.c_str(), &s.imageLength);
        if (s.image)
        {
            IniFile ini;
            if (ReadConfiguration(&ini))
            {
                static const char* const kColour[3] = {"VXLaunchScreenBackgroundRed",
                                                       "VXLaunchScreenBackgroundGreen",
                                                       "VXLaunchScreenBackgroundBlue"};
                double v = 0;
                // Each channel changes only when its key reads as a number; otherwise it keeps
                // what the struct already held.
                for (int i = 0; i < 3; ++i)
                    if (ConfigNumber(ini, kColour[i], &v)) s.background[i] = (float)v;
                // Truncated as a number; one beyond every kind is no kind (fill).
                if (ConfigNumber(ini, "VXLaunchScreenBackgroundFill", &v) && std::fabs(v) < 2147483647.0)
                    s.fill = (int32_t)v;
            }
            Splash_Draw(s.image, s.imageLength, s.fill, s.background[0], s.background[1], s.background[2],
                        1.0f);
        }
        else
            s.imageLength = 0;
    }
    // The time restarts even when no image was found, since Startup_SplashShown measures from it
    // either way.
    s.startTime = Timing_Time();
}

std::string GetSplashVideoPath(const std::string& resources, int32_t w, int32_t h)
{
    // Sorting the sides makes the ratio the same for both orientations; only the word in the file
    // name depends on which side is longer.
    const int32_t longer = w > h ? w : h, shorter = w > h ? h : w;
    if (shorter <= 0) return std::string();
    const char* orientation = h > w ? "portrait" : "landscape";
    const double ratio = (double)longer / (double)shorter;
    // The tolerance lets near misses in: 1366 by 768 is 1.7786 and still matches 16:9 at 1.7778.
    // The four ratios lie further apart than twice the tolerance, so the order of the tests does
    // not matter.
    auto near = [&](double r) { return std::fabs(ratio - r) < 0.01; };
    // The fallback for a ratio that matches none of the four, such as 2532 by 1170 at 2.164. It
    // has no size folder.
    const char* aspect = "19.5x9";
    const char* folder = nullptr;
    const char* name = nullptr;
    if (near(4.0 / 3.0))
        aspect = "4x3";
    else if (near(1.4316546762589928))
        aspect = "4.3x3";
    else if (near(16.0 / 9.0))
    {
        aspect = "16x9";
        if (longer > 5119)
            folder = "5120_and_higher", name = "5120";
        else if (longer > 3839)
            folder = "4096_3840", name = "4096";
        else if (longer > 2207)
            folder = "2560_2208", name = "2560";
        else
            folder = "1920_1366_1334_1136", name = "1920";
    }
    else if (near(1.6))
    {
        aspect = "16x10";
        if (longer > 2303)
            folder = "2880_2560_2304", name = "2880";
        else
            folder = "1440_1280", name = "1440";
    }
    std::string path = resources + "/games/h265/" + aspect + "/";
    // A 2560 by 1440 display gives games/h265/16x9/2560_2208/16x9_landscape_2560.mp4. A 2048 by
    // 1536 one has neither folder nor size and gives games/h265/4x3/4x3_landscape.mp4.
    if (folder) path += std::string(folder) + "/";
    path += std::string(aspect) + "_" + orientation;
    if (name) path += std::string("_") + name;
    return path + ".mp4";
}

std::string GetSplashVideoPath()
{
    return GetSplashVideoPath(ResourcePath(), GR_GetDisplayWidth(), GR_GetDisplayHeight());
}

int32_t ES2Renderer_LaunchStep(int32_t state)
{
    SplashScreen& s = g_SplashScreen;
    switch (state)
    {
    case Startup_CheckVideo:
    {
        const std::string video = GetSplashVideoPath();
        if (IsFile(video))
        {
            g_ReleaseConsoleOutput.Output("Found video splash directory - enabling flow");
            s.player = HostVideo_CreatePlayer(video.c_str());
            // When no player can be made, control falls through to the image stage, just as when
            // the video file is absent.
            if (s.player)
            {
                s.player->Play();
                s.player->Draw();
                return Startup_VideoPlaying;
            }
        }
        SplashReset();
        return Startup_NoVideo;
    }
    case Startup_NoVideo: return Startup_StartRunner;
    case Startup_VideoPlaying:
    {
        const int32_t status = s.player ? s.player->TimeControlStatus() : HOSTVIDEO_PAUSED;
        // Must be set before SplashReset below, which picks the post-video image by it.
        s.videoSeen = true;
        if (status != HOSTVIDEO_PAUSED && !HostInput_FingerSlotHeld(0))
        {
            s.player->Draw();
            return Startup_VideoPlaying;
        }
        DropPlayer();
        SplashReset();
        return Startup_SplashShown;
    }
    case Startup_SplashShown:
    {
        const int64_t elapsed = Timing_Time() - s.startTime;
        int32_t next = Startup_SplashShown;
        // The video's sound fades out meanwhile; without an image the runner
        // starts once it has (the runner's start would cut it).
        const bool sounding = HostVideo_LaunchSounding();
        if (s.image)
        {
            // Alpha grows linearly, 0.5 at 1,165,000 us, and fmin holds it at 1 from 2,330,000 us
            // on, so the image stands at full strength for the last 20,001 us.
            const double alpha = std::fmin((double)elapsed / (double)SPLASH_FADE_MICROS, 1.0);
            Splash_Draw(s.image, s.imageLength, s.fill, s.background[0], s.background[1], s.background[2],
                        (float)alpha);
        }
        else if (!sounding)
            next = Startup_StartRunner;
        // This limit holds with or without an image, so sound that is still fading cannot delay
        // the runner beyond it.
        if (elapsed >= SPLASH_START_MICROS) next = Startup_StartRunner;
        return next;
    }
    // States that the host handles itself come back unchanged.
    default: return state;
    }
}

void ES2Renderer_FreeSplash()
{
    // The runner starts the audio library itself.
    HostVideo_EndLaunch();
    FreeImage();
}

bool ES2Renderer_HasLaunchResources()
{
    const std::string resources = ResourcePath();
    for (const auto& pair : kSplashNames)
        for (const char* name : pair)
            if (IsFile(resources + "/" + name + ".png")) return true;
    // The folder alone is enough. It may hold no video for this display's shape, and the launch
    // step then goes on to the image stage.
    struct stat st;
    return stat((resources + "/games/h265").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ES2Renderer_Reset()
{
    DropPlayer();
    HostVideo_EndLaunch();
    if (g_SplashScreen.image) ES2Renderer_FreeSplash();
    // Restores the defaults, including the unseen video. It must follow the freeing, because image
    // is a raw pointer and overwriting it would leak the block.
    g_SplashScreen = SplashScreen{};
}

// The flag exists so that the lambda runs during static initialisation. The functions are given by
// position, so their order must match the fields of g_HostLaunchScreen.
static const bool s_launchScreenFilled = []
{
    g_HostLaunchScreen = {ES2Renderer_Reset, ES2Renderer_HasLaunchResources, ES2Renderer_LaunchStep,
                          ES2Renderer_FreeSplash};
    return true;
}();
