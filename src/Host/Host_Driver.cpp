// The host driver's redraw loop and options (see the header).
#include "Host/Host_Driver.h"
#include "Host/Host_AppDelegate.h"
#include "Host/Host_Glue.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FunctionUse.h"
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/IO/IO_Life.h"
#include "Files/IO/Wad_Archive.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Run/Run_State.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Runner/Runner_Main.h"
#include "Host/Host_AudioFileInput.h"
#include "Host/Host_AudioOutput.h"
#include "VXAL/src/VXAL.h"
#include "Host/Host_Clock.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Gamepad.h"
#include "Host/Host_Http.h"
#include "Host/Host_Input.h"
#include "Host/Host_Paths.h"
#include "Host/Host_Presenter.h"
#include "Host/Host_Video.h"
#include "Host/Host_VideoDecoder.h"
#include "Host/Host_Window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

HostLaunchScreen g_HostLaunchScreen;

namespace
{
void Usage(FILE* to)
{
    fprintf(to, "usage: runner [host options] -game BUNDLE/games/game.ios [runner switches]\n"
                "host options (two dashes, anywhere on the line):\n"
                "  --offscreen         no window: frames are drawn into an offscreen buffer (EGL,\n"
                "                      no display needed); the default\n"
                "  --window            an SDL2 window (needs DISPLAY); closing it, or the game's end,\n"
                "                      ends the runner\n"
                "  --frames N          stop after N frames and exit with the game's status\n"
                "  --dump-frames DIR   one PNG per frame, DIR/frame-000000.png on (--frames N writes N;\n"
                "                      a frame the game does not present, such as the one that\n"
                "                      changes room, repeats the picture on screen); the launch's\n"
                "                      redraws before the game starts as DIR/launch-000000.png on\n"
                "  --save-dir DIR      the save area (default $XDG_DATA_HOME/<game name>/)\n"
                "  --clock real|cpu|fake:USEC  the clock; cpu is the process's CPU time (benchmarks),\n"
                "                      fake advances USEC microseconds per frame\n"
                "  --input FILE        input events from a script (\"FRAME VERB ARGS\" lines: key,\n"
                "                      press, release, move, finger, tap, wheel, text, backspace,\n"
                "                      focus, tilt; docs/runner.md lists them)\n"
                "  --ca-file FILE      trust the CA certificates of FILE (PEM) for HTTPS as well as\n"
                "                      the system's (default: $RUNNER_CA_FILE when set)\n"
                "  --display WxH       the screen's size in pixels (default 640x480): the launch's\n"
                "                      splash images are drawn at it and it picks the splash video\n"
                "  --video-stand-in USEC  splash videos \"play\" for USEC microseconds on the runner's\n"
                "                      clock, nothing decoded (tests; without it they are decoded)\n"
                "  --gamepads          game controllers without a window too (SDL; no display needed)\n"
                "  --audio NAME        the audio backend: sdl (output and capture devices) or null\n"
                "                      (default: sdl with a window, else null)\n"
                "  --audio-input FILE  record from FILE (16-bit PCM WAVE) as the one capture device,\n"
                "                      paced by the runner's clock\n"
                "  --dump-audio FILE   what the null audio device mixes, as a WAVE file (16-bit PCM\n"
                "                      at the device's rate and channels), for any audio tool\n"
                "  --verbose           the engine's own log (start-up steps, loading, the GL driver)\n"
                "                      on standard error; without it standard output carries only\n"
                "                      what the game prints and its errors\n"
                "  --help              this text\n"
                "runner switches:\n"
                "  -game PATH          the game's archive (BUNDLE/games/game.ios)\n"
                "  -trace              print every script entered\n"
                "  -vmtrace            print every instruction\n"
                "  -noerrors           no error box\n"
                "  -exit PATH          the archive to start when this game ends\n"
                "  -debugoutput FILE   the engine's log, as --verbose (FILE is not written)\n"
                "  -headless, -noaudio, -inawindow, -sleepmargin N and the other switches of the\n"
                "  runner are taken as well; every token is kept for parameter_string\n");
}

bool NeedsQuotes(const std::string& t)
{
    if (t.empty()) return true;
    for (unsigned char c : t)
        if (c <= 0x20 || c >= 0x80) return true;
    return false;
}

// The platform paths follow the archive of this start: the bundle is the folder
// that holds its games/ directory (a relaunch through "-exit" may name another).
void FollowTheArchive()
{
    Runner_ParseCommandLine(Runner_GetCommandLine());
    if (!g_CommandLineSettings.gameFileName || !*g_CommandLineSettings.gameFileName) return;
    std::string game = g_CommandLineSettings.gameFileName;
    char* argv[] = {(char*)"runner", (char*)"-game", game.data(), nullptr};
    HostPaths_ParseCommandLine(3, argv);
}

// 63620 as "63,620".
std::string Grouped(unsigned long long n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The runner refuses a damaged archive in its own words when it loads it; this
// says on standard error, in plain ones, which file it is, what is wrong with it
// and what to do. A file that is not there is left to the runner's own message
// (it also looks in the save area); one that looks whole says nothing.
void ExplainADamagedArchive()
{
    const char* path = g_CommandLineSettings.gameFileName;
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0) return;
    const char* fix = "assemble it again (gameasm SOURCE... -o PATH) or copy it whole";
    if (S_ISDIR(st.st_mode))
    {
        fprintf(stderr, "runner: %s is a folder, not a game archive: give the game's games/game.ios\n", path);
        return;
    }
    if (st.st_size == 0)
    {
        fprintf(stderr, "runner: %s is empty (0 bytes), so it holds no game: %s\n", path, fix);
        return;
    }
    unsigned char head[8] = {};
    FILE* f = fopen(path, "rb");
    const size_t got = f ? fread(head, 1, sizeof head, f) : 0;
    if (f) fclose(f);
    if (got < 8 || memcmp(head, "FORM", 4) != 0)
    {
        fprintf(stderr, "runner: %s is not a game archive (one starts with \"FORM\" and its size): give the game's "
                        "games/game.ios, or %s\n",
                path, fix);
        return;
    }
    const unsigned long long said =
        8ull + (head[4] | (unsigned long long)head[5] << 8 | (unsigned long long)head[6] << 16 |
                (unsigned long long)head[7] << 24);
    const unsigned long long size = (unsigned long long)st.st_size;
    if (said == size) return;
    if (size < said)
        fprintf(stderr, "runner: %s is cut short: it is %s bytes, but its header says %s (8 + FORM size %s); "
                        "the file was not written whole: %s\n",
                path, Grouped(size).c_str(), Grouped(said).c_str(), Grouped(said - 8).c_str(), fix);
    else
        fprintf(stderr, "runner: %s is %s bytes, %s more than its header says (%s): it is damaged: %s\n", path,
                Grouped(size).c_str(), Grouped(size - said).c_str(), Grouped(said).c_str(), fix);
}

constexpr int64_t LAUNCH_REDRAW_MICROS = 16667;

// The game view's frame buffer from the first redraw, at the display's size; the
// device remakes it at the game's window size when it starts.
// The end of the run is the application's end: its delegate hears of it while
// the game still stands (the extension objects' onStop), then the runner ends.
void EndApplication()
{
    AppDelegate_Current().WillTerminate();
    Runner_End();
}

void OpenLaunchFrameBuffer(const HostOptions& options)
{
    if (!HostGL_Open()) return;
    HostFrameBuffer_Create(options.displayWidth, options.displayHeight);
    GR_SetPlatformHook([](int32_t w, int32_t h) { return HostFrameBuffer_Create(w, h); });
}

bool ParseCount(const char* option, const char* v, const char* what, long long* out)
{
    char* end = nullptr;
    errno = 0;
    long long n = strtoll(v, &end, 10);
    if (!*v || *end || errno || n < 0)
    {
        fprintf(stderr, "runner: %s takes %s, not \"%s\"\n", option, what, v);
        return false;
    }
    *out = n;
    return true;
}

bool ParseSize(const char* v, int* width, int* height)
{
    char* end = nullptr;
    errno = 0;
    const long w = strtol(v, &end, 10);
    long h = 0;
    bool ok = end != v && (*end == 'x' || *end == 'X') && !errno;
    if (ok)
    {
        const char* p = end + 1;
        h = strtol(p, &end, 10);
        ok = end != p && !*end && !errno && w > 0 && h > 0 && w <= 65536 && h <= 65536;
    }
    if (!ok)
    {
        fprintf(stderr, "runner: --display takes WIDTHxHEIGHT in pixels, not \"%s\"\n", v);
        return false;
    }
    *width = (int)w;
    *height = (int)h;
    return true;
}
} // namespace

std::string HostDriver_JoinCommandLine(const std::vector<std::string>& tokens)
{
    std::string line;
    for (const std::string& t : tokens)
    {
        if (!line.empty()) line += ' ';
        // A double quote inside a token cannot be written: the tokenizer drops it.
        if (NeedsQuotes(t))
            line += '"' + t + '"';
        else
            line += t;
    }
    return line;
}

namespace
{
// The runner's switches that take the next token as their value: a host option
// there is misplaced (the switch would swallow it as a path or a number).
bool TakesValue(const std::string& t)
{
    static const char* const kValued[] = {"-game",        "-exit",   "-record", "-playback",   "-debugoutput",
                                          "-profiledump", "-sleepmargin", "-minidumpdir", "-dir", "-vxdebugpath",
                                          "-output",      "-monitor"};
    for (const char* v : kValued)
        if (t == v) return true;
    return false;
}

// The host options, for the check that a one-dash spelling is a mistake.
const char* const kHostOptions[] = {"help",    "offscreen", "window",  "verbose",  "gamepads",
                                    "frames",  "dump-frames", "save-dir", "input", "ca-file",
                                    "display", "video-stand-in", "clock"};
} // namespace

bool HostDriver_ParseOptions(int argc, char** argv, HostOptions* out)
{
    *out = HostOptions{};
    out->window = false;
    std::vector<std::string> rest;
    // Host options have two dashes and may stand anywhere; every other token is
    // the runner's, in its order.
    for (int i = 1; i < argc; ++i)
    {
        const char* o = argv[i];
        if (strncmp(o, "--", 2) != 0)
        {
            const std::string t = o;
            for (const char* h : kHostOptions)
                if (t.size() > 1 && t[0] == '-' && t.compare(1, std::string::npos, h) == 0)
                {
                    fprintf(stderr, "runner: %s is a host option: write --%s\n", o, h);
                    return false;
                }
            rest.push_back(t);
            if (TakesValue(t))
            {
                if (i + 1 >= argc || strncmp(argv[i + 1], "--", 2) == 0)
                {
                    fprintf(stderr, "runner: %s needs its value%s%s\n", o, i + 1 < argc ? " before " : " after it",
                            i + 1 < argc ? argv[i + 1] : "");
                    return false;
                }
                rest.push_back(argv[++i]);
            }
            continue;
        }
        auto value = [&](const char* what) -> const char*
        {
            if (i + 1 >= argc || strncmp(argv[i + 1], "--", 2) == 0)
            {
                fprintf(stderr, "runner: %s needs %s\n", o, what);
                return nullptr;
            }
            return argv[++i];
        };
        if (!strcmp(o, "--help"))
            out->help = true;
        else if (!strcmp(o, "--offscreen"))
            out->window = false;
        else if (!strcmp(o, "--window"))
            out->window = true;
        else if (!strcmp(o, "--verbose"))
            out->verbose = true;
        else if (!strcmp(o, "--gamepads"))
            out->gamepads = true;
        else if (!strcmp(o, "--audio-input"))
        {
            const char* v = value("a WAVE file");
            if (!v) return false;
            out->audioInput = v;
        }
        else if (!strcmp(o, "--dump-audio"))
        {
            const char* v = value("a file");
            if (!v) return false;
            out->dumpAudio = v;
        }
        else if (!strcmp(o, "--audio"))
        {
            const char* v = value("an audio backend");
            if (!v) return false;
            out->audio = v;
        }
        else if (!strcmp(o, "--frames"))
        {
            const char* v = value("a frame count");
            if (!v || !ParseCount(o, v, "a count of frames", &out->frames)) return false;
        }
        else if (!strcmp(o, "--dump-frames"))
        {
            const char* v = value("a directory");
            if (!v) return false;
            out->dumpFrames = v;
        }
        else if (!strcmp(o, "--save-dir"))
        {
            const char* v = value("a directory");
            if (!v) return false;
            out->saveDir = v;
        }
        else if (!strcmp(o, "--input"))
        {
            const char* v = value("a file of input events");
            if (!v) return false;
            out->input = v;
        }
        else if (!strcmp(o, "--ca-file"))
        {
            const char* v = value("a file of CA certificates");
            if (!v) return false;
            out->caFile = v;
        }
        else if (!strcmp(o, "--display"))
        {
            const char* v = value("WIDTHxHEIGHT");
            if (!v || !ParseSize(v, &out->displayWidth, &out->displayHeight)) return false;
        }
        else if (!strcmp(o, "--video-stand-in"))
        {
            const char* v = value("a length in microseconds");
            if (!v || !ParseCount(o, v, "a length in microseconds", &out->videoStandIn)) return false;
        }
        else if (!strcmp(o, "--clock"))
        {
            const char* v = value("real or fake:USEC");
            if (!v) return false;
            out->clock = v;
        }
        else
        {
            fprintf(stderr, "runner: unknown option %s\n", o);
            return false;
        }
    }
    for (const std::string& t : rest)
        if (t == "-game") out->gameGiven = true;
    // The runner resolves the archive against the bundle: give it an absolute path.
    for (size_t k = 0; k + 1 < rest.size(); ++k)
        if (rest[k] == "-game" && !rest[k + 1].empty() && rest[k + 1][0] != '/')
        {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) rest[k + 1] = std::string(cwd) + "/" + rest[k + 1];
        }
    out->commandLine = HostDriver_JoinCommandLine(rest);
    return true;
}

int HostDriver_Run(const HostOptions& options)
{
    // The frames drawn outside a run (tools, tests) are read back as before.
    struct ViewWatched
    {
        ~ViewWatched() { g_GR_GameViewWatched = true; }
    } viewWatched;
    if (!HostClock_Select(options.clock.c_str())) return 1;
    // Under the fake clock the audio decoders run in the frame (VXAL_SubTick), so
    // a run renders the same samples every time.
    VXAL_EngineSetThreadingMode(HostClock_IsFake() ? 0 : 1);
    if (options.verbose) Console_EnableReleaseLog();
    HostGL_UseWindow(options.window);
    // Dumped frames are read from the game view's own RGBA frame buffer.
    HostGL_DrawIntoWindow(options.dumpFrames.empty());
    // A window shows the launch from its first redraw: its frame buffer is made
    // now at the display's size and remade at the game's window size when the
    // device starts. Offscreen the choice waits until the bundle is known.
    if (options.window) OpenLaunchFrameBuffer(options);
    HostPresenter_Init(options.dumpFrames);
    HostVideo_UseStandIn(options.videoStandIn);
    HostAudioOutput_Install(!options.audio.empty() ? options.audio.c_str() : options.window ? "sdl" : "null");
    HostAudioFileInput_Reset();
    if (!HostAudioOutput_DumpBlocks(options.dumpAudio.c_str()))
    {
        fprintf(stderr, "runner: --dump-audio %s: the file cannot be made\n", options.dumpAudio.c_str());
        return 1;
    }
    if (!options.audioInput.empty())
    {
        std::string error;
        if (!HostAudioFileInput_Install(options.audioInput.c_str(), &error))
        {
            fprintf(stderr, "runner: --audio-input %s: %s\n", options.audioInput.c_str(), error.c_str());
            return 1;
        }
    }
    if (g_HostLaunchScreen.reset) g_HostLaunchScreen.reset();
    if (!options.saveDir.empty()) HostPaths_SetSaveDirectory(options.saveDir.c_str());
    if (!options.commandLine.empty()) Runner_SetCommandLine(options.commandLine.c_str());
    HostInput_Reset();
    if (!options.input.empty())
    {
        std::string error;
        if (!HostInput_LoadScript(options.input.c_str(), &error))
        {
            fprintf(stderr, "runner: --input: %s\n", error.c_str());
            return 1;
        }
    }

    // A decoder load started ahead ends with the run, whichever way it ends.
    struct DecoderLoad
    {
        ~DecoderLoad() { HostVideoDecoder_JoinLoadAhead(); }
    } decoderLoad;
    // Transfers of this run stop with it, whichever way it ends.
    struct HttpClient
    {
        explicit HttpClient(const std::string& caFile) { HostHttp_Open(caFile); }
        ~HttpClient() { HostHttp_Close(); }
    } http(options.caFile);
    // A window brings the controllers with it; without one they are opened alone
    // when asked for, and closed with the run.
    struct Gamepads
    {
        explicit Gamepads(bool open) : opened(open && !HostWindow_IsOpen() && HostGamepad_OpenWithoutWindow())
        {
        }
        ~Gamepads()
        {
            if (opened) HostGamepad_Close();
        }
        bool opened;
    } gamepads(options.gamepads);

    // The launch finds its images and video in the bundle of the first archive.
    FollowTheArchive();
    ExplainADamagedArchive();
    if (!options.window)
    {
        // With a launch image or video to show, the frame buffer is there from the
        // first redraw. Without one nothing is drawn before the game, so the
        // device starts at its first need and a game that never draws never loads
        // the driver.
        if (g_HostLaunchScreen.hasResources && g_HostLaunchScreen.hasResources())
            OpenLaunchFrameBuffer(options);
        else
            GR_SetPlatformHook([](int32_t w, int32_t h) { return HostGL_Open() && HostFrameBuffer_Create(w, h); },
                               true);
    }
    int state = Startup_CheckVideo;
    bool layoutPosted = false;
    long long frames = 0, launchRedraws = 0;
    int status = 0;
    bool dumpFailed = false;
    for (;;)
    {
        switch (state)
        {
        case Startup_CheckVideo:
        case Startup_NoVideo:
        case Startup_VideoPlaying:
        case Startup_SplashShown:
        {
            const int64_t redrawStart = Timing_Time();
            HostClock_FrameStep();
            HostInput_RunLaunchScript(launchRedraws++);
            HostWindow_PumpEvents();
            HostInput_UpdateTouches();
            if (const HostFrameBuffer& fb = HostFrameBuffer_Get(); fb.Exists())
                Graphics::SetDefaultTarget((int32_t)fb.framebuffer, fb.width, fb.height, 6);
            state = g_HostLaunchScreen.step ? g_HostLaunchScreen.step(state) : Startup_StartRunner;
            if (!HostPresenter_PresentLaunch()) dumpFailed = true;
            if (HostWindow_CloseRequested()) return 0;
            // The screen drives the launch's redraws at its own rate (60 Hz).
            if (!HostClock_IsFake()) Timing_Sleep(LAUNCH_REDRAW_MICROS - (Timing_Time() - redrawStart));
            break;
        }
        case Startup_StartRunner:
            HostClock_FrameStep();
            state = Startup_Starting;
            FollowTheArchive();
            g_ReleaseConsoleOutput.Output("InitRunner");
            if (g_HostLaunchScreen.freeSplash) g_HostLaunchScreen.freeSplash();
            // The first start is the application's launch, through the delegate the
            // application config names; a relaunch starts the runner alone.
            if (g_RunnerFirstStart)
            {
                AppDelegate_Install(AppDelegate_FromConfig());
                AppDelegate_Current().DidFinishLaunching();
            }
            else
                Runner_Init();
            // A window shows the game's name until the game gives a caption.
            HostWindow_SetTitle(*g_WadHeader.displayName ? g_WadHeader.displayName : g_WadHeader.projectName, false);
            state = Startup_Running;
            // A start that never reached Run_Start has no game to tick.
            if (!g_GameStarted)
            {
                Runner_End();
                return 1;
            }
            // A window closed during the start (the debugger's start-up wait
            // pumps its events) ends the run before the game's first frame.
            if (HostWindow_CloseRequested())
            {
                Runner_End();
                return 0;
            }
            // A game that can open a video has its decoder's libraries loaded
            // while it runs its first frames.
            if (Function_Reached("video_open")) HostVideoDecoder_LoadAhead();
            // The view has loaded before the first start: its layout reaches the
            // game's first frame. A window here has no safe area (insets 0).
            if (!layoutPosted) Life_PostDisplayLayout(0, 0, 0, 0);
            layoutPosted = true;
            break;
        case Startup_Running:
            HostClock_FrameStep();
            HostInput_RunScript(frames);
            HostWindow_PumpEvents();
            HostInput_UpdateTouches();
            // Results that arrived reach this frame's async pass.
            HostHttp_Pump();
            // The glue's queued tasks that are due run before the frame.
            HostQueue_Pump();
            // What the clock says was recorded since the last frame.
            HostAudioFileInput_Pump();
            // Every frame starts drawing into the game view's framebuffer.
            if (const HostFrameBuffer& fb = HostFrameBuffer_Get(); fb.Exists())
                Graphics::SetDefaultTarget((int32_t)fb.framebuffer, fb.width, fb.height, 6);
            g_GR_GameViewWatched = HostPresenter_Watched();
            Runner_Tick();
            if (!HostPresenter_EndFrame(g_GR_PresentRequested != 0)) dumpFailed = true;
            ++frames;
            // A frame that could not be dumped is a failed run.
            status = g_ErrorOccurred || dumpFailed ? 1 : 0;
            // A person closing the window ends the run, whatever the game does.
            if (HostWindow_CloseRequested())
            {
                EndApplication();
                return status;
            }
            if (!g_GameRunning)
            {
                // The program ends with its game, in a window or not, with the
                // game's exit code (1 after an error ended it), unless the game
                // names the archive to start next ("-exit").
                const bool relaunch = g_CommandLineSettings.exitArgument != nullptr;
                if (!dumpFailed) status = Runner_ExitStatus();
                if (!relaunch)
                {
                    EndApplication();
                    return status;
                }
                Runner_End();
                g_RunnerFirstStart = false;
                state = Startup_StartRunner;
            }
            if (options.frames >= 0 && frames >= options.frames)
            {
                if (state == Startup_Running) EndApplication();
                return status;
            }
            break;
        default: state = Startup_StartRunner; break;
        }
    }
}

int HostDriver_Main(int argc, char** argv)
{
    HostOptions options;
    // A command line the runner cannot take is a usage error (status 2): the
    // message names the option; the usage is one --help away.
    if (!HostDriver_ParseOptions(argc, argv, &options))
    {
        fprintf(stderr, "runner: see runner --help\n");
        return 2;
    }
    if (options.help)
    {
        Usage(stdout);
        return 0;
    }
    // Without -game the runner looks for games/game.ios in the current directory:
    // when there is none, the user needs the usage, not a start that fails.
    if (!options.gameGiven && access("games/game.ios", R_OK) != 0)
    {
        fprintf(stderr, "runner: no game given (and no games/game.ios here)\n");
        Usage(stderr);
        return 1;
    }
    // Without a display SDL cannot open a window: say so once, rather than run
    // headless with nothing to end the run.
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (options.window && !(x11 && *x11) && !(wayland && *wayland))
    {
        fprintf(stderr, "runner: --window needs a display (DISPLAY is not set); --offscreen runs without one\n");
        return 1;
    }
    return HostDriver_Run(options);
}
