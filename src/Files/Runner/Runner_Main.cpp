// The runner's top level (see the header).
//
// Index: [SECTION] builtins, [SECTION] start-up, [SECTION] the game, [SECTION] tick
// and end, [SECTION] loading without the start-up.
#include "Files/Function/Function_Time.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeSource/TimeSource_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/FlexPanel/FlexPanel_Node.h"
#include "Files/UILayer/UILayer.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Draw.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Runner/Runner_Hooks.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_SpriteInfo.h"
#include "Files/Function/Function_Vexa.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/Physics_Fixture.h"
#include "Files/Physics/Physics_World.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_Device.h"
#include "Files/Run/Run_Gesture.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_BufferFiles.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Function/Function_Gamepad.h"
#include "Files/Function/Function_Network.h"
#include "Files/Network/Network_Table.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Debug/Debug_View.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Run/Run_Score.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/Function/Function_OS.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Bus.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Function/Function_RollbackGame.h"
#include "Files/Function/Function_Wallpaper.h"
#include "Files/Network/Network_Manager.h"
#include "Files/IO/Support_Directory.h"
#include "Files/Support/Support_Tags.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/Digest_Functions.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Source.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Path/MotionGrid.h"
#include "Files/Path/Motion_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Font/Graphics_Text.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics/VertexFormat.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Function/Function_Text.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/IO/LoadSave.h"
#include "Files/Option/Option_Main.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Run/Run_State.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Runner/Wad.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/IO/IniFile.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Sprite/NineSlice.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Support_Various.h"
#include "Files/IO/HTTPRequestHandler.h"

#include <cinttypes>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A value's text for the first form's output.
void ValueText(const RValue& v, char* out, size_t size)
{
    switch (RValue_Kind(v))
    {
    case RVK_Number: snprintf(out, size, "%.15g", v.val); break;
    case RVK_Bool: snprintf(out, size, "%s", v.val != 0 ? "true" : "false"); break;
    case RVK_Int32: snprintf(out, size, "%d", v.v32); break;
    case RVK_Int64: snprintf(out, size, "%" PRId64, v.v64); break;
    case RVK_String: snprintf(out, size, "%s", RValue_StringText(v)); break;
    case RVK_Undefined: snprintf(out, size, "undefined"); break;
    case RVK_Ref:
    {
        // The value-text layer's form: an asset handle shows the asset's name.
        TextBuffer tb;
        out[0] = '\0';
        if (!TextBuffer_Init(&tb, 64)) break;
        RValue_AppendString(&tb, &v);
        snprintf(out, size, "%s", TextBuffer_Text(&tb));
        TextBuffer_Free(&tb);
        break;
    }
    default: snprintf(out, size, "<%s>", RValue_GetKindName(&v)); break;
    }
}

// One start's state of the top level; Runner_End makes it fresh for the next.
struct StartState
{
    uint8_t* loadedArchive = nullptr; // as RunnerLoadGame read it
    uint32_t loadedSize = 0;
};
StartState s_start;

CCodeBlock** g_blocks = nullptr;
uint32_t g_blockCount = 0;
} // namespace

int Runner_ExitStatus()
{
    if (g_PendingRoomCode == ROOM_CODE_ERROR_END || g_FatalErrorShown) return 1;
    return g_GameEnd.exitCode;
}

void (*g_RunnerEmbedderBuiltins)() = nullptr;
bool g_RunnerFirstStart = true;

namespace
{
char* g_commandLine = nullptr; // owned (MemoryManager)
thread_local uint32_t t_mainThreadMarker = 0;
constexpr uint32_t MAIN_THREAD_MARKER = 0x1337C0DE;
int32_t g_tickDepth = 0;
JobManager* g_ownJobManager = nullptr;

void SetCommandLine(const char* text)
{
    MemMgr_Free(g_commandLine);
    g_commandLine = nullptr;
    if (!text) return;
    size_t n = strlen(text);
    g_commandLine = (char*)MemMgr_Alloc(n + 1);
    if (g_commandLine) memcpy(g_commandLine, text, n + 1);
}

void Step(const char* name)
{
    g_ReleaseConsoleOutput.Output("%s\n", name);
}
} // namespace

void Runner_ShowMessageDialog(const char* text)
{
    text = GR_PrepareForDialog(text);
    Message_ShowBlocking(text ? text : "");
}

void Runner_ShowFatalMessage(const char* text)
{
    g_ConsoleOutput.Output("Ludoforge: %s\n", text ? text : "");
    // Through the dialog exit, so whoever stands at it (the crash reporting of an
    // extension) sees the start-up's messages too.
    if (g_ErrorExits.showMessageDialog)
        g_ErrorExits.showMessageDialog(text);
    else
        Runner_ShowMessageDialog(text);
}

void Runner_ExitProcess(int status)
{
    exit(status);
}

void Runner_InstallErrorExits()
{
    g_ErrorExits.showMessageDialog = Runner_ShowMessageDialog;
    g_ErrorExits.endRunner = Runner_End;
    g_ErrorExits.exitProcess = Runner_ExitProcess;
}

// =============================================================================
// [SECTION] builtins
// =============================================================================

void Runner_RegisterBuiltins()
{
    // The families in their fixed order; a later registration of a name replaces
    // the earlier one. Families that do not exist register nothing.
    g_ReleaseConsoleOutput.Output("Game..");
    InitGameFunctions();
    g_ReleaseConsoleOutput.Output("Math..");
    InitMathFunctions();
    g_ReleaseConsoleOutput.Output("Graphic..");
    InitGraphicFunctions();
    g_ReleaseConsoleOutput.Output("File..");
    InitFileFunctions();
    g_ReleaseConsoleOutput.Output("Resource..");
    InitResourceFunctions();
    g_ReleaseConsoleOutput.Output("Interaction..");
    InitInteractionFunctions();
    g_ReleaseConsoleOutput.Output("3D..");
    Init3DFunctions();
    g_ReleaseConsoleOutput.Output("Particle..");
    InitParticleFunctions();
    g_ReleaseConsoleOutput.Output("Misc..");
    InitMiscFunctions();
    InitObjectRuntimeFunctions(Exception_Builtins());
    g_ReleaseConsoleOutput.Output("Time..");
    InitTimeFunctions();
    g_ReleaseConsoleOutput.Output("DS..");
    InitDSFunctions();
    g_ReleaseConsoleOutput.Output("Sound..");
    InitSoundFunctions();
    g_ReleaseConsoleOutput.Output("Physics..");
    InitPhysicsFunctions();
    g_ReleaseConsoleOutput.Output("Gamepad..");
    InitGamepadFunctions();
    g_ReleaseConsoleOutput.Output("Buffers..");
    InitBufferFunctions();
    InitBufferAsyncFunctions();
    InitBufferSurfaceFunctions();
    InitVertexBufferFunctions();
    g_ReleaseConsoleOutput.Output("Networking..");
    InitNetworkingFunctions();
    g_ReleaseConsoleOutput.Output("Shaders..");
    InitShaderFunctions();
    InitVertexFormatFunctions();
    g_ReleaseConsoleOutput.Output("Vexa..");
    InitVexaFunctions();
    InitWindowsStubFunctions();
    InitLayerFunctions();
    g_ReleaseConsoleOutput.Output("Multiplayer..");
    InitMultiplayerFunctions();
    InitWallpaperFunctions();
    // Builtins the fixed order has no place for come after every family, so that
    // no index of the order moves.
    InitFontGetEffectsFunction();
    if (g_RunnerEmbedderBuiltins) g_RunnerEmbedderBuiltins();
    g_ReleaseConsoleOutput.Output("Fini\n");
}

void InitLFLFunctions()
{
    Runner_RegisterBuiltins();
}

// =============================================================================
// [SECTION] start-up
// =============================================================================

void Runner_SetCommandLine(const char* commandLine)
{
    SetCommandLine(commandLine);
}
const char* Runner_GetCommandLine()
{
    return g_commandLine ? g_commandLine : "";
}

bool Runner_IsMainThread()
{
    return t_mainThreadMarker == MAIN_THREAD_MARKER;
}

void Runner_AssertMainThread(const char* text)
{
    if (Runner_IsMainThread()) return;
    g_ConsoleOutput.Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                           text ? text : "");
}

intptr_t Runner_EmptyHook(intptr_t x)
{
    return x;
}

const char* Runner_GetBundleDirectory()
{
    return iOS_GetBundlePath();
}
const char* Runner_GetSaveDirectory()
{
    return iOS_GetSavePath();
}

void Runner_Init()
{
    if (g_RunnerFirstStart && !g_commandLine)
    {
        char line[1024];
        snprintf(line, sizeof line, "-game \"%sgames/game.ios\"", Runner_GetBundleDirectory());
        SetCommandLine(line);
    }
    g_ReleaseConsoleOutput.Output("CommandLine: %s\n", Runner_GetCommandLine());
    MemoryManager::Init();
    g_ReleaseConsoleOutput.Output("MemoryManager allocated: %d\n", (int)MemoryManager::GetTotal());
    Runner_ParseCommandLine(g_commandLine);
    // "-debug" sets both masks, "-audiodebug" the open mask.
    if (g_CommandLineSettings.debugWindowMask[0]) g_DebugOverlay.enabled |= (uint32_t)g_CommandLineSettings.debugWindowMask[0];
    if (g_CommandLineSettings.debugWindowMask[1]) g_DebugOverlay.open = (uint32_t)g_CommandLineSettings.debugWindowMask[1];
    g_DeviceClass = Device_GetClass();
    Runner_InstallErrorExits();
    Runner_InstallHooks();
    if (Runner_InitGlobals()) VM_RunTopLevel([] { Runner_StartUp(); });
}

bool Runner_InitGlobals()
{
    BuiltinImage_Init();
    Timing_Init();
    RValue_SeedElementStamp((uint32_t)HostClock_NowMicros());
    Runner_EmptyHook(0);
    Support_InitTempDirectory();
    g_OSArgumentChecks = true;
    // The string builtins classify and map characters under a UTF-8 character
    // type; ".UTF8" names it on some C libraries, "C.UTF-8" on this one.
    if (!setlocale(LC_CTYPE, ".UTF8")) setlocale(LC_CTYPE, "C.UTF-8");
    setlocale(LC_NUMERIC, "C");
    // Dates are written in the "C" forms whatever the player's LANG or LC_TIME.
    setlocale(LC_TIME, "C");
    Run_InitState();
    GR_Window_InitGlobals();
    Path_InitGlobals();
    g_MotionSettings = MotionSettings{};
    ParticleSystem_DestroyAll();
    TimeSource_Init();
    Error_ResetForRestart();
    g_ErrorOccurred = false;
    GC_SetGameStarted(false);
    s_start = StartState{};
    g_GameEnd = GameEndRequest{};
    Variable_BuiltIn_Init();
    HighScore_Init();
    HighScore_Reset();
    InitCameraFunctions();
    Runner_EmptyHook(0);
    return true;
}

namespace
{
void SayHowToGiveAGame()
{
    g_ConsoleOutput.Output("Give the game's archive as -game BUNDLE/games/game.ios (runner --help lists the "
                           "options)\n");
}
} // namespace

int RunnerLoadGame()
{
    // The path as the command line gave it names the game in the fatal message.
    std::string given = g_CommandLineSettings.gameFileName ? g_CommandLineSettings.gameFileName : "";
    const char* game = g_CommandLineSettings.gameFileName;
    g_ReleaseConsoleOutput.Output("RunnerLoadGame: %s", game ? game : "");
    if (!game || !*game)
    {
        // No file chooser on this platform (headless or not).
        g_ConsoleOutput.Output("No game given: -game names no archive\n");
        SayHowToGiveAGame();
        Runner_ExitProcess(1);
        return 0;
    }
    char resolved[LOADSAVE_PATH_MAX];
    bool inBundle = LoadSave_BundleFileExists(game);
    if (inBundle)
        LoadSave_GetBundlePath(resolved, game);
    else
    {
        LoadSave_GetSavePath(resolved, game);
        g_ReleaseConsoleOutput.Output("not in bundle");
    }
    g_ReleaseConsoleOutput.Output("RunnerLoadGame() - %s", resolved);
    // The working directory: the archive's directory as the command line gave it.
    {
        std::string dir = game;
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? std::string("./") : dir.substr(0, slash + 1);
        if (!LoadSave_GetWorkingDirectory()) LoadSave_SetWorkingDirectory(dir.c_str());
    }
    MemMgr_Free(g_CommandLineSettings.gameFileName);
    size_t rn = strlen(resolved);
    g_CommandLineSettings.gameFileName = (char*)MemMgr_Alloc(rn + 1);
    if (g_CommandLineSettings.gameFileName) memcpy(g_CommandLineSettings.gameFileName, resolved, rn + 1);
    const char* path = g_CommandLineSettings.gameFileName ? g_CommandLineSettings.gameFileName : "";
    g_ReleaseConsoleOutput.Output("VXG Game launching. Game file: %s", path);

    // options.ini beside the archive.
    std::string options = path;
    size_t slash = options.find_last_of('/');
    if (slash == std::string::npos) slash = options.find_last_of('\\');
    options = (slash == std::string::npos ? std::string() : options.substr(0, slash)) + "/options.ini";
    g_ReleaseConsoleOutput.Output("Checking if INIFile exists at %s", options.c_str());
    Option_CloseFile();
    if (LoadSave_BundleFileExists(options.c_str()))
    {
        g_ReleaseConsoleOutput.Output("INIFile %s Exists, loading....", options.c_str());
        g_pOptionsFile = IniFile::Open(options.c_str(), true, true);
    }
    g_PlatformOptions.clickOnTap =
        g_pOptionsFile ? g_pOptionsFile->ReadInt("IPAD_OPTIONS", "CLICK_ON_TAP", 0) : 0;
    Runner_ReadOptions(g_pOptionsFile);
    if (g_PlatformOptions.debugOverlayMask) g_DebugOverlay.enabled = (uint32_t)g_PlatformOptions.debugOverlayMask;

    // The debug companion: the archive's name with ".vxdebug" for its extension.
    std::string debugPath = path;
    size_t dot = debugPath.find_last_of('.');
    if (dot != std::string::npos) debugPath.replace(dot, std::string::npos, ".vxdebug");
    if (dot != std::string::npos && LoadSave_BundleFileExists(debugPath.c_str()))
    {
        int32_t debugSize = 0;
        char* debug = LoadSave_ReadBundleFile(debugPath.c_str(), &debugSize);
        if (debug && debugSize > 0) Debug_SetDebugInfo((const uint8_t*)debug, (size_t)debugSize);
        if (debug) Wad_LoadDebugInfo((uint8_t*)debug, (uint32_t)debugSize);
    }

    int64_t start = Timing_Time();
    int32_t size = 0;
    // An archive that is in neither place is not read: the read's own failure
    // would name a save-area path the user never gave.
    char* block = nullptr;
    if (inBundle)
        block = LoadSave_ReadBundleFile(path, &size);
    else if (LoadSave_SaveFileExists(given.c_str()))
        block = LoadSave_ReadSaveFile(path, &size);
    if (!block)
        g_ReleaseConsoleOutput.Output("FAILED to load File %s\n", path);
    else
        g_ReleaseConsoleOutput.Output("Loaded File %s(%d)", path, (int)size);
    g_ReleaseConsoleOutput.Output("Reading File %s took %d ms\n", path, (int)((Timing_Time() - start) / 1000));
    if (block && size > 0)
    {
        s_start.loadedArchive = (uint8_t*)block;
        s_start.loadedSize = (uint32_t)size;
        return 0;
    }
    MemMgr_Free(block);
    char text[1024];
    snprintf(text, sizeof text, "Unable to find game!!: %s", given.c_str());
    Runner_ShowFatalMessage(text);
    SayHowToGiveAGame();
    Runner_ExitProcess(1);
    return 0;
}

bool Runner_InitGraphics()
{
    // The device stays off (draws nothing) when the host has no frame buffer.
    g_ReleaseConsoleOutput.Output("GR_D3D_Init()\n");
    GR_D3D_Init(nullptr, g_WadHeader.windowWidth, g_WadHeader.windowHeight, g_WadHeader.infoFlags);
    g_ReleaseConsoleOutput.Output("Tileset_InitTextures()\n");
    Tileset_InitTextures();
    g_ReleaseConsoleOutput.Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    return true;
}

void Runner_ShowSplashFrames()
{
    // This platform has no start-up splash frames (the shell draws the post-video
    // splash itself).
}

void Runner_StartUp()
{
    t_mainThreadMarker = MAIN_THREAD_MARKER;
    Step("Create Error Form");
    // Every named mutex exists before the first worker thread.
    Mutex_CreateGlobals();
    void* jm = MemMgr_Alloc(sizeof(JobManager));
    g_ownJobManager = jm ? new (jm) JobManager() : nullptr;
    if (g_ownJobManager) g_ownJobManager->Init();
    g_pJobManager = g_ownJobManager;
    g_TextureLoadManager.Init();
    MemoryManager::CreateMutex();
    RunnerLoadGame();
    if (!s_start.loadedArchive) return;

    Step("Get Resolution");
    bool headerOk = Wad_ReadHeader(s_start.loadedArchive, s_start.loadedSize);
    // The save area and the cache are the game's own: they follow its name.
    iOS_ClearPathsComputed();
    Step("Create Window");
    // The window is the host's; its size is the header's (800 x 480 without one).
    GR_Window_SetInitialSize(g_WadHeader.windowWidth, g_WadHeader.windowHeight);
    Step("Init Graphics");
    if (!Runner_InitGraphics()) return;
    Step("IO Init");
    IO_Init();
    Step("Process Messages");
    Runner_EmptyHook(0);
    Step("Splash!");
    Runner_ShowSplashFrames();
    Step("Start Frame");
    Step("Part Create Textures");
    ParticleShapes_CreateTextures();
    Step("Debug Init Remote Interface");
    Step("VM Init");
    VMBufferCache_Init();
    // From here until shutdown runtime errors of game code are script exceptions.
    VM_ArmExceptions();
    if (g_CommandLineSettings.wallpaper)
    {
        Step("Wallpaper Network");
        NetworkManager::CreateInstance();
    }
    VM_ResetBreakpoints();
    if (headerOk && g_WadHeader.header && g_WadHeader.debuggerDisabled == 0)
    {
        DebuggerState& d = g_DebuggerState;
        d.toolAddress = g_PlatformOptions.debugIP;
        d.toolPort = g_PlatformOptions.debugPort;
        d.bindAddress = g_PlatformOptions.debugBindIP[0] ? g_PlatformOptions.debugBindIP : "127.0.0.1";
        Debug_StartServer(g_WadHeader.debuggerPort);
    }
    Step("Create Load Form");
    Step("Do The Work");
    // A failed first pass leaves nothing to load: the second pass refuses it too.
    // A start that got as far as Run_Start set the game-started flag.
    Game_LoadAndStart();
}

// =============================================================================
// [SECTION] the game
// =============================================================================

namespace
{
// Runs "main" (or the first code entry) once, for a game without rooms.
void RunFirstRoomStandIn()
{
    CCodeBlock* entry = Runner_FindCode("main");
    if (!entry) entry = Code_GetBlock(0);
    if (!entry)
    {
        g_ConsoleOutput.Output("The game has no code to run\n");
        return;
    }
    RValue result = RValue_Undefined();
    Runner_RunCode(entry, &result);
    char text[512];
    ValueText(result, text, sizeof text);
    g_ConsoleOutput.Output("%s returned %s\n", entry->m_pName ? entry->m_pName : "code", text);
    RValue_Free(&result);
}
} // namespace

bool Game_LoadData()
{
    g_ReleaseConsoleOutput.Output("LoadGameData()");
    // The audio chunks are read (or, with -noaudio, skipped) during the load.
    g_NoAudio = g_CommandLineSettings.noAudio;
    return LoadGameData(Wad_Block(), Wad_Size());
}

int PrepareGame()
{
    g_ReleaseConsoleOutput.Output("Audio_Init()\n");
    g_NoAudio = g_CommandLineSettings.noAudio;
    Audio_Init();
    g_ReleaseConsoleOutput.Output("Game_Prepare()");
    Game_Prepare();
    Gamepad_Init();
    g_ReleaseConsoleOutput.Output("Script_Prepare() ");
    if (!Script_Prepare())
    {
        Runner_ShowFatalMessage("Failed to compile the scripts.");
        return 0;
    }
    // The tool sends its breakpoints before any game code runs.
    Debug_WaitForDebugger();
    g_ReleaseConsoleOutput.Output("TimeLine_Prepare() ");
    if (!TimeLine_Prepare()) return 0;
    g_ReleaseConsoleOutput.Output("Sequence_Prepare() ");
    Sequence_Prepare();
    g_ReleaseConsoleOutput.Output("Object_Prepare() ");
    g_ReleaseConsoleOutput.Output("Room_Prepare() ");
    g_ReleaseConsoleOutput.Output("Finished PrepareGame() ");
    return 1;
}

int Game_LoadAndStart()
{
    srand((unsigned)time(nullptr));
    if (!Game_LoadData())
    {
        g_ConsoleOutput.Output("Failed to load the game\n");
        return 0;
    }
    g_ReleaseConsoleOutput.Output("Variable_Global_Init()");
    Variable_Global_Init();
    g_ReleaseConsoleOutput.Output("PrepareGame()");
    if (!PrepareGame()) return 0;
    g_ReleaseConsoleOutput.Output("Run_Start");
    // A global initialisation that ended the game leaves nothing to run.
    if (Room_GetOrderCount() == 0 && g_PendingRoomCode != ROOM_CODE_END)
    {
        // A game without rooms runs its "main" entry once and then idles in the
        // frame loop until it ends itself.
        g_GameRunning = true;
        RunFirstRoomStandIn();
    }
    // The profiler comes with the debugger; an archive that switches the debugger
    // off has no tool to switch it on, but a dump asked for on the command line
    // profiles it all the same.
    const char* dump = g_CommandLineSettings.profileDumpFile;
    if (g_WadHeader.header && (g_WadHeader.debuggerDisabled == 0 || (dump && *dump)))
        g_Profiler.Init(dump, g_CommandLineSettings.profileDumpPeriod);
    Run_Start();
    Audio_PostSystemStatus();
    return 1;
}

void Runner_CreateGlobalScope()
{
    int32_t storeCapacity = g_VariGlobalCount > g_VariInstanceCount ? g_VariGlobalCount : g_VariInstanceCount;
    Variable_Global_CreateStore(storeCapacity);
    GC_Init(g_pGlobal);
}

void Runner_CreateCodeBlocks()
{
    // One code block per code entry, for a room-less game's entry point and tests;
    // scripts get their own blocks when the table is prepared.
    MemMgr_Free(g_blocks);
    uint32_t n = Wad_CodeCount();
    g_blocks = n ? (CCodeBlock**)MemMgr_Alloc(sizeof(CCodeBlock*) * n) : nullptr;
    for (uint32_t i = 0; i < n && g_blocks; ++i)
        g_blocks[i] = Code_GetBlock(Code_AddBlock((int32_t)i, false));
    g_blockCount = g_blocks ? n : 0;
}

// =============================================================================
// [SECTION] tick and end
// =============================================================================

void Runner_Tick()
{
    if (g_tickDepth != 0) return;
    g_tickDepth = 1;
    if (g_GameRunning) VM_RunTopLevel([] { Run_Frame(); });
    if (g_GameEnd.requested) g_GameRunning = false;
    --g_tickDepth;
}

void Runner_EndIO()
{
    IO_Shutdown();
}

void Runner_Shutdown()
{
    // The device stops pulling before anything it could reach goes.
    if (g_AudioState == 1) Audio_Quit();
    NetworkManager::DestroyInstance();
    Gesture_Reset();
    Vexa_FreeAll();
    DbgView_FreeAll();
    DbgRef_FreeAll();
    HighScore_Save();
    VB_ReleaseAllGPU();
    // An unsaved GIF's frames and buffer go with the game.
    Gif_FreeAll();
    // Fixture definitions outlive rooms; they go with the program (their ids stay used).
    PhysicsFixture_DeleteAll();
    Physics_SetDebug(false);
    // The saved words go back before the code does; a relaunch starts the link afresh.
    Debug_Shutdown();
    g_Profiler.Shutdown();
    Runner_UnloadGame();
    Option_FreeConstants();
    Option_CloseFile();
    if (g_ownJobManager)
    {
        if (g_pJobManager == g_ownJobManager) g_pJobManager = nullptr;
        g_ownJobManager->~JobManager();
        MemMgr_Free(g_ownJobManager);
        g_ownJobManager = nullptr;
    }
    // No decode can call back any more: the queued requests go.
    g_TextureLoadManager.Shutdown();
    g_VMStackPool.FreeAll();
    GR_D3D_ReleaseGL();
    GR_D3D_Shutdown();
    GR_Batch_Shutdown();
}

void Runner_RebuildCommandLine()
{
    if (!g_CommandLineSettings.exitArgument) return;
    Error_ResetForRestart();
    char* line = (char*)MemMgr_Alloc(4096);
    if (line)
    {
        snprintf(line, 4096, "-game \"%s\"", g_CommandLineSettings.exitArgument);
        MemMgr_Free(g_commandLine);
        g_commandLine = line;
    }
    MemMgr_Free(g_CommandLineSettings.exitArgument);
    g_CommandLineSettings.exitArgument = nullptr;
    // The platform paths are computed again for the new archive.
    LoadSave_SetWorkingDirectory(nullptr);
}

namespace
{
std::vector<void (*)()>& EndListeners()
{
    static std::vector<void (*)()> listeners;
    return listeners;
}
} // namespace

void Runner_End()
{
    // A game still in a room ends it first (the game-end scripts, Room End, Game End).
    if (g_CurrentRoom) Run_EndGame();
    g_GameRunning = false;
    g_Profiler.FinalDump();
    Rollback_EndRunner();
    Runner_EndIO();
    Runner_Shutdown();
    VM_DisarmExceptions();
    Runner_RebuildCommandLine();
    Run_FreeState();
    // Last: the collections of the unload and of the run state filled the
    // recycling lists, and nothing of the game points at those blocks any more.
    ScriptObject_FreeRecycled();
    s_start = StartState{};
    g_GameEnd = GameEndRequest{};
    // A relaunch brings audio up afresh.
    Audio_ResetForRestart();
    for (void (*listener)() : EndListeners())
        listener();
}

void Runner_AddEndListener(void (*listener)())
{
    if (listener) EndListeners().push_back(listener);
}

// =============================================================================
// [SECTION] loading without the start-up
// =============================================================================

bool Runner_LoadGame(uint8_t* archive, uint32_t size, uint8_t* debugInfo, uint32_t debugSize)
{
    VMBufferCache_Init();
    Error_ResetForRestart();
    g_ErrorOccurred = false;
    // The built-in variables exist before the archive's names are bound to ids;
    // the camera builtins come before the other families, as at start-up.
    Variable_BuiltIn_Init();
    InitCameraFunctions();
    TimeSource_Init();
    Wad_Free();
    Wad_LoadDebugInfo(debugInfo, debugSize);
    if (!Wad_ReadHeader(archive, size)) return false;
    if (!LoadGameData(archive, size)) return false;
    Variable_Global_Init();
    g_ReleaseConsoleOutput.Output("Script_Prepare() ");
    if (!Script_Prepare())
    {
        Runner_ShowFatalMessage("Failed to load the game");
        return false;
    }
    Sequence_Prepare();
    return true;
}

CCodeBlock* Runner_FindCode(const char* name)
{
    // A script runs through its own block (its statics live there).
    if (CScriptDef* s = Script_GetEntry(Script_Find(name)))
        if (s->code) return s->code;
    for (uint32_t i = 0; i < g_blockCount; ++i)
        if (g_blocks[i] && g_blocks[i]->m_pName && strcmp(g_blocks[i]->m_pName, name) == 0)
            return g_blocks[i];
    return nullptr;
}

void Runner_RunCode(CCodeBlock* block, RValue* result)
{
    VM_ArgCount = 0;
    VM_Args = nullptr;
    VM_RunTopLevel([&] { Code_Execute(nullptr, nullptr, block, result, 0); });
}

void Runner_UnloadGame()
{
    // No dispose code runs once the game is being taken apart: the collections
    // below free what the game made after its scripts are gone.
    GC_SetGameStarted(false);
    VM_ResetExceptions();
    // Open files and a changed INI reach the save area before the tables go.
    File_CloseAll();
    Object_ResetGlobals();
    // Results still on their way die with the game (the buffer table is emptied by
    // its own registration at the next start). Transfers stop first: the id
    // counter starts again, and a late answer must not meet the next game's request.
    HTTP_CancelAll();
    // Sockets and servers close with the game; their events still queued go below.
    Network_FreeAllSockets();
    AsyncEvent_FreeAll();
    DsAll_FreeTables();
    VB_FreeAll();
    // Layers let go of their fx structs and the hidden instance leaves the roots
    // while the rooms still stand (a game unloaded without its end).
    g_EffectsManager.Shutdown();
    g_CameraManager.DestroyAll();
    // Systems and types go before the rooms that hold their elements; the
    // shape textures and the overrides with the graphics of the game.
    ParticleSystem_Shutdown();
    ParticleAssets_FreeAll();
    Instance_FreeAll();
    // The sources hold their callbacks until the collector's teardown below.
    TimeSource_Shutdown();
    TimeLine_Free();
    // Before the curves: tracks take their embedded curves out of the curve table.
    Sequence_FreeAll();
    Sprite_ReleaseSequences();
    AnimCurve_FreeAll();
    Room_Shutdown();
    // Every layer went back to its pool with the rooms: the pools' blocks can go.
    Layer_ShutdownPools();
    // A game unloaded inside its room leaves the layer scripts' instance behind.
    Layer_FreeScriptInstance();
    // Flex panel nodes hold data structs as collector roots and key slots of the
    // game's names: they go before the collector and the name tables.
    // The UI trees go before the flex panels' shared configuration.
    UILayer_Forget();
    FlexPanel_Shutdown();
    Object_Free();
    Code_FreeTable();
    MemMgr_Free(g_blocks);
    g_blocks = nullptr;
    g_blockCount = 0;
    Script_Free();
    Function_FreeAll();
    // The builtins' registration set the caption; it goes with them.
    GR_Window_FreeCaption();
    Variable_Global_FreeStore();
    // What the game made dies with it: the collector's teardown order.
    GC_Shutdown();
    GC_CollectAll();
    GC_CollectAll();
    GC_Reset();
    // The shared prototypes of native classes died with the collector's roots.
    NineSlice_ResetPrototype();
    Sequence_ResetPrototypes();
    FilterHost_ResetPrototype();
    AudioBus_ResetForRestart();
    Sprite_ResetDrawState();
    Variable_FreeNameTables();
    Variable_BuiltIn_Free();
    RefArray_FreeAll();
    // Fonts free their own pages while the table still holds them.
    Font_FreeAll();
    GR_Text_Shutdown();
    Path_Clear();
    MotionGrid_DestroyAll();
    // Sprites free their own textures and use the archive's entries and masks in
    // place; pages use its data: both go before it.
    Sprite_FreeAll();
    Background_Shutdown();
    TagManager_Free();
    // The shaders' names and sources are the archive's texts; the descriptions
    // are read again with the next archive.
    Shader_FreeAll();
    g_EffectsManager.FreeRegistry();
    GR_Texture_FreeAll();
    GR_TextureGroups_Free();
    GR_EmbeddedImages_Free();
    Wad_Free();
    VMBufferCache_Free();
}
