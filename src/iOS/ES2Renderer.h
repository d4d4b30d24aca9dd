// The game view's renderer before the runner starts: the launch's splash video
// and splash images, one step per redraw of the game view.
//
// Launch states (Host/Host_Driver.h, whose launch screen this file fills in): 0
// looks for the splash video; with one it plays (5, each redraw showing its
// frame of the moment, Host/Host_Video.h) until it stops or finger slot 0 is
// touched, then the post-video image fades in over 2.33 s (6) and the
// runner starts at the first redraw after 2,350,001 us; without one the launch
// image is drawn at once (1) and the runner starts at the third redraw. 2 starts
// the runner, 3 while it starts, 7 while it runs (the host driver does those
// three).
//
// Resources, looked up in the bundle (the folder that holds games/): the launch
// image "launchscreen.png" (or "launchscreen-landscape.png"), after a video
// "games/postvideosplash/vxgpostvideo_launchscreen.png" (or its "-landscape"
// twin), and the video games/h265/ASPECT/... chosen by GetSplashVideoPath. The
// view is landscape when the display is wider than high. A missing file skips
// its stage.
//
// The background colour and fill kind come from the application's configuration,
// which on this platform is section "iOS" of the options file beside the archive
// (the runner's options.ini): "VXLaunchScreenBackgroundRed", "...Green", "...Blue"
// (floats, 1.0 each when absent) and "VXLaunchScreenBackgroundFill" (0 fill, 1
// fit, 2 stretch; 0 when absent).
#pragma once
#include "Host/Host_Driver.h" // StartupState

#include <cstdint>
#include <memory>
#include <string>

class HostVideoPlayer;

struct SplashScreen
{
    uint8_t* image = nullptr; // the PNG file's bytes (a MemoryManager block)
    int32_t imageLength = 0;
    int32_t fill = 0;
    float background[3] = {1.0f, 1.0f, 1.0f};
    int64_t startTime = 0;
    bool videoSeen = false;
    std::shared_ptr<HostVideoPlayer> player;
};
extern SplashScreen g_SplashScreen;

// The fade-in of the post-video image, and when the runner starts after it.
inline constexpr int64_t SPLASH_FADE_MICROS = 2330000;
inline constexpr int64_t SPLASH_START_MICROS = 2350001;

// One redraw of states 0, 1, 5 and 6; the state for the next redraw.
int32_t ES2Renderer_LaunchStep(int32_t state);
// Before Runner_Init: the splash image and its texture go, and the audio library
// the launch brought up for the video's sound.
void ES2Renderer_FreeSplash();
// Everything of an earlier launch goes (a new run of the host).
void ES2Renderer_Reset();
// Whether the bundle holds a launch image or a splash video folder, so that the
// launch has something to show.
bool ES2Renderer_HasLaunchResources();

// The splash image's path in the bundle for the video-seen flag and orientation;
// "" when the file is not there.
std::string GetSplashFileNameForDevice(bool portrait);
// Reads the splash image and the configuration's colour and fill, draws it once
// at full alpha and restarts the splash time.
void InitSplashScreen();
// The splash video's path for the display size (resources: the bundle folder
// without its trailing "/").
std::string GetSplashVideoPath(const std::string& resources, int32_t width, int32_t height);
std::string GetSplashVideoPath();
