// The runner's top level (first form).
//
// Runner_Main: `runner -game PATH/games/game.ios [switches]` reads the archive and
// its debug companion, binds the code, and runs the code entry named "main" (or,
// when there is none, the first code entry) headless, printing through the
// console output what it returned.
//
// Runner_LoadGame / Runner_RunCode / Runner_UnloadGame are the same steps for
// in-process callers (tests, benchmarks).
//
// Not yet: the start-up sequence with its steps, options, the frame loop, rooms,
// graphics and everything else the full runner does.
#pragma once
#include <cstdint>

struct RValue;
class CCodeBlock;

int Runner_Main(int argc, char** argv);

// Takes ownership of the blocks (MemoryManager). False with a message on failure.
bool Runner_LoadGame(uint8_t* archive, uint32_t size, uint8_t* debugInfo, uint32_t debugSize);
// The code block of the code entry with this name, null when none.
CCodeBlock* Runner_FindCode(const char* name);
// Runs a block with no self and other; the result is written to result.
void Runner_RunCode(CCodeBlock* block, RValue* result);
void Runner_UnloadGame();

// The runner's first builtins (a debug print); Runner_LoadGame registers them.
void Runner_RegisterBuiltins();
// Shows a fatal message to the user ("Ludoforge: " on the console, then the
// platform's message dialog when one exists); returns to the caller.
void Runner_ShowFatalMessage(const char* text);
// The platform's modal message dialog (none when headless).
extern void (*g_pfnRunnerShowMessage)(const char* text);
// Called by Runner_RegisterBuiltins after the runner's own (tests and embedders).
extern void (*g_pfnRunnerExtraBuiltins)();
