// The runner's top level: start-up, the per-frame entry and shutdown.
//
// The host's shell drives it through three entry points: Runner_Init once per
// start of a game, Runner_Tick on every redraw while the game runs, Runner_End
// when the game has ended. The shell then ends the process with Runner_ExitStatus,
// or, when the run named the next archive ("-exit"), calls Runner_Init again
// with the command line Runner_End rebuilt.
//
// Runner_Init: the command line (built from the bundle on the first start unless
// the host set one), MemoryManager::Init, Runner_ParseCommandLine,
// Runner_InitGlobals, then Runner_StartUp, whose steps are logged by name on
// g_ReleaseConsoleOutput just before each runs. "print" lines go to
// g_ConsoleOutput, "log" lines to g_ReleaseConsoleOutput (silent unless
// "-debugoutput").
//
// Runner_LoadGame / Runner_FindCode / Runner_RunCode / Runner_UnloadGame are the
// archive passes and the teardown without the start-up around them, for
// in-process callers (tests, benchmarks).
//
// Runner_Tick runs one frame (Run_Frame) while a game runs. A game without rooms
// runs its "main" code entry once at the start and then idles until it ends.
#pragma once
#include <cstdint>

struct RValue;
class CScriptObject;
class CCodeBlock;

// ---- the shell's entry points ------------------------------------------------
void Runner_Init();
void Runner_Tick();
void Runner_End();
// What the host must hear of every end of a game (its glue drains and saves): called
// last in Runner_End, in the order added. The host adds them before main.
void Runner_AddEndListener(void (*listener)());
// The status of a game that has ended, read before Runner_End: 1 when an error
// ended it, else its exit code (game_end's, 0 when none was given).
int Runner_ExitStatus();

// ---- start-up and shutdown steps ---------------------------------------------
bool Runner_InitGlobals();
void Runner_StartUp();
void InitLFLFunctions();
// 1 when the game was loaded and started.
int Game_LoadAndStart();
bool Game_LoadData();
int PrepareGame();
bool Runner_InitGraphics();
void Runner_ShowSplashFrames();
void Runner_EndIO();
void Runner_Shutdown();
void Runner_RebuildCommandLine();
// Finds and reads the archive, the options file and the debug file; ends the
// process (Runner_ExitProcess) when the archive cannot be read. 0.
int RunnerLoadGame();


// ---- run state of the shell --------------------------------------------------
// The host's command line for the first start (copied); null keeps the one built
// from the bundle.
void Runner_SetCommandLine(const char* commandLine);
const char* Runner_GetCommandLine();
extern bool g_RunnerFirstStart;   // cleared by the shell after Runner_End
// Ends the process (RunnerLoadGame's failures, a fatal script error).
void Runner_ExitProcess(int status);
// Gives the interpreter its ways out (g_ErrorExits): the message dialog, the
// runner's shutdown and this exit. Runner_Init does it at every start.
void Runner_InstallErrorExits();

// ---- small platform services -------------------------------------------------
bool Runner_IsMainThread();
void Runner_AssertMainThread(const char* text);
intptr_t Runner_EmptyHook(intptr_t x);
const char* Runner_GetBundleDirectory();
const char* Runner_GetSaveDirectory();

// ---- the passes without the start-up (tests, benchmarks) -----------------------
// Takes ownership of the blocks (MemoryManager). False with a message on failure.
bool Runner_LoadGame(uint8_t* archive, uint32_t size, uint8_t* debugInfo, uint32_t debugSize);
// The code block of the code entry with this name, null when none.
CCodeBlock* Runner_FindCode(const char* name);
// Runs a block with no self and other; the result is written to result.
void Runner_RunCode(CCodeBlock* block, RValue* result);
void Runner_UnloadGame();

// Pass 2's helpers: the global scope (its capacity from the VARI counts) and one
// code block per code entry.
void Runner_CreateGlobalScope();
void Runner_CreateCodeBlocks();

// The runner's builtins in their fixed order (InitLFLFunctions registers them).
void Runner_RegisterBuiltins();
// Shows a fatal message to the user ("Ludoforge: " on the console, then the
// platform's message dialog when one exists); returns to the caller.
void Runner_ShowFatalMessage(const char* text);
// The blocking message box alone (the error box, Message_ShowBlocking): nothing on
// the console; it returns at once where no dialog host can show it.
void Runner_ShowMessageDialog(const char* text);
// Builtins an embedder adds (the test harness's probes), registered by
// Runner_RegisterBuiltins after the runner's own; a shipped runner adds none.
extern void (*g_RunnerEmbedderBuiltins)();
