// The code chunks of the game archive: VARI and FUNC patching, old-bytecode
// conversion.
//
// The archive's code runs in place; loading binds names to run-time ids by walking
// each name's occurrence chain and writing the id into the operand words. Two
// layouts exist, chosen by the bytecode version (15 and later: new).
//
// Every offset, count and chain read here is checked against the CODE chunk: a
// malformed chunk fails the load with a message (Code_LoadError), it never reads
// or writes outside the archive. A name that cannot be resolved is fatal for the
// game, as it always was: "Error on load" and exit status 1.
#pragma once
#include <cstdint>

// Where the CODE chunk's payload lies (offsets from the archive start); the reader
// sets it before calling the loaders. Occurrences must lie inside it.
struct CodeChunkRange
{
    uint32_t begin = 0;
    uint32_t end = 0;
};
extern CodeChunkRange g_CodeChunkRange;

// Counts noted by VARI_Load (0 for the old layout).
extern int32_t g_VariGlobalCount;
extern int32_t g_VariInstanceCount;
extern int32_t g_VariMaxLocals;

bool VARI_Load(uint8_t* chunk, uint32_t size, uint8_t* base);
bool FUNC_Load(uint8_t* chunk, uint32_t size, uint8_t* base);
bool Code_ConvertOldBytecode(uint8_t* chunk, uint8_t* base);

// Why the last load step failed (empty when it did not).
const char* Code_LoadError();
void Code_ClearLoadError();

