// The path table: every path of the game by index (the number scripts hold, plain
// or as a handle of asset kind 4), with its name. Slots emptied by deletion stay
// empty so that indices never shift; only Path_Assign fills one again (without a
// name). Filled from the archive's PATH chunk, grown by Path_Add and
// Path_Duplicate. Main thread only.
//
// PATH chunk: u32 N, N u32 record offsets from the archive's start (0: an empty
// slot). A record: u32 name offset (the text), i32 kind, u32 closed (not 0:
// closed), i32 precision (kept unclamped), i32 P, then P points of f32 x, y,
// speed. Every count and offset is checked against the chunk and the archive.
#pragma once
#include <cstdint>
#include <vector>

class CPath;

void Path_InitGlobals();
// False with Path_LoadError set for a malformed chunk (the table is then empty).
bool Path_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize);
const char* Path_LoadError();
void Path_Clear();
int32_t Path_Count();
int32_t Path_CountExisting();
bool Path_IsValid(int32_t index);
CPath* Path_Get(int32_t index);
// "<undefined>" for a missing slot.
const char* Path_GetName(int32_t index);
// The lowest slot holding a path of exactly this name (case-sensitive); -1.
int32_t Path_Find(const char* name);
void Path_GetIndices(std::vector<int32_t>* out);
// A new empty path named "__newpath<index>"; its index, or -1 when memory ran out.
int32_t Path_Add();
bool Path_Delete(int32_t index);
// A copy in a new slot; -1 when index holds no path.
int32_t Path_Duplicate(int32_t index);
// Copies source into target (a new path in an empty target slot); false for an
// invalid source or target, or (with the runner's error) target == source.
bool Path_Assign(int32_t target, int32_t source);
// The table's capacity (tests of its growth rule).
int32_t Path_Capacity();
