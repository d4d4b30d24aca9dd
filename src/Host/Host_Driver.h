// The host driver: the redraw loop that stands in for the game view's start-up
// state machine. Each redraw runs one step: the launch's states (the splash video
// and images, iOS/ES2Renderer.h) until the runner is due, then 2 starts the runner
// (Runner_Init) and goes to 7, and 7 runs one frame (Runner_Tick); when the game
// stops running the same redraw calls Runner_End and the program ends with the
// game's exit status (Runner_ExitStatus), in a window or not. Only a game that
// named the archive to start next with "-exit" starts again (relaunch in-process,
// the next redraw). Closing the window ends the run after the frame in progress.
//
// Host options have two dashes and may stand anywhere: --offscreen (the default),
// --window, --frames N (stop after N frames: end the game, Runner_End, exit with
// its status), --dump-frames DIR (one picture per frame run), --save-dir DIR,
// --clock real|fake:USEC, --verbose (the engine's log on standard error),
// --input FILE (the scripted input source, Host_Input.h), --ca-file FILE (extra
// CA certificates the HTTP client trusts, Host_Http.h), --display WxH (the
// screen's pixel size, 640x480 by default: the game view's frame buffer has it
// from the first redraw until the game's window size replaces it),
// --video-stand-in USEC (splash videos "play" for USEC on the runner's clock,
// Host_Video.h), --gamepads (SDL's game controllers without a window; a window
// has them anyway), --help.
// Every other token, in its order, becomes the runner's own command line. An
// unknown option, a host option written with one dash, a missing value, or a
// host option where a runner switch wants its value ("-game --frames 3") is
// named on standard error and the program exits with status 2. Without a
// "-game" and without games/game.ios in the current directory the program
// prints its usage and exits with status 1; so does --window without a display.
//
// Decision: a start that fails to load the game ends the process with status 1
// after Runner_End, instead of relaunching the same failure for ever.
//
// Before every frame the input capture gets its events (the script's for this
// frame, the window's), the touch-event list is made and the HTTP client moves its
// transfers on (their results reach the frame's async pass).
//
// The frame itself brackets its drawing (Run_Frame); a present it requested goes
// to the presenter. The OpenGL ES context and the game view's frame buffer (at the
// display size) are made before the first redraw, so the launch images have
// something to be drawn on; the device takes the frame buffer over at the game's
// window size when the runner starts it. Every redraw of the launch is presented.
// Without a context the run goes on with nothing drawn.
//
// --window opens an SDL2 window with an OpenGL ES context (SDL2 is loaded at run
// time) and falls back to offscreen when it cannot open one on the display it has.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The redraw loop's states: 0, 1, 5 and 6 are the launch screen's (below), 2
// starts the runner, 3 while it starts, 7 while it runs.
enum StartupState : int32_t
{
    Startup_CheckVideo = 0,
    Startup_NoVideo = 1,
    Startup_StartRunner = 2,
    Startup_Starting = 3,
    Startup_VideoPlaying = 5,
    Startup_SplashShown = 6,
    Startup_Running = 7,
};

// The launch screen the redraws show until the runner is due (the splash video
// and images, filled in by iOS/ES2Renderer.cpp); empty entries show nothing and
// start the runner at the first redraw.
struct HostLaunchScreen
{
    void (*reset)();                // everything of an earlier launch goes (a new run)
    bool (*hasResources)();         // the bundle holds something to show
    int32_t (*step)(int32_t state); // one redraw of a launch state; the next state
    void (*freeSplash)();           // before the runner starts
};
extern HostLaunchScreen g_HostLaunchScreen;

struct HostOptions
{
    bool window = false;
    long long frames = -1; // -1: until the process is stopped
    std::string dumpFrames;
    std::string saveDir;
    std::string clock = "real";
    std::string input; // the scripted input source
    std::string caFile; // extra CA certificates for HTTPS (Host_Http.h)
    int displayWidth = 640, displayHeight = 480;
    long long videoStandIn = -1; // microseconds a splash video plays; -1: no video backend
    bool help = false;
    bool gamepads = false;  // SDL's game controllers without a window
    // The audio backend ("sdl", "null"); empty: SDL with a window, else null (the
    // library's null device, paced by the host clock).
    std::string audio;
    std::string audioInput; // a WAVE file recorded as the one capture device (Host_AudioFileInput.h)
    std::string dumpAudio;  // the null device's mixed blocks go there (Host_AudioOutput.h)
    bool verbose = false;   // the engine's log (g_ReleaseConsoleOutput) on standard error
    bool gameGiven = false; // the runner's tokens hold "-game"
    std::string commandLine; // the runner's own tokens, quoted where needed
};

// Parses argv (argv[0] is the program). False with a message on standard error.
bool HostDriver_ParseOptions(int argc, char** argv, HostOptions* out);
// Joins tokens into one command line, quoting those that hold separators
// (bytes <= 0x20 or >= 0x80) or are empty.
std::string HostDriver_JoinCommandLine(const std::vector<std::string>& tokens);
// Runs the redraw loop; the process status.
int HostDriver_Run(const HostOptions& options);
// Program entry: parse, then run.
int HostDriver_Main(int argc, char** argv);
