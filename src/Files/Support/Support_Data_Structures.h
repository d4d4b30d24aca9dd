// The ds_map table, as far as the asynchronous request list needs it.
//
// Stand-in: this is not the data-structures layer. It holds only what the async
// events use (create a map, add a string or a number under a string key where an
// existing key keeps its first value, look one up, destroy a map by index), so
// that the data-structures work can replace the body with the real ds_map and
// keep these entry points. Maps keep their entries in insertion order; a
// destroyed map's slot is reused by the next map. Every operation takes
// "DsMutex" (lock order: "HttpMutex" before it).
//
// Depends on: Files/Code/Code_Main (values), Platform/Mutex, Platform/MemoryManager.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

// The index of a new, empty map in the ds_map table; -1 when memory ran out.
int32_t DsMap_Create();
// False for an index that names no map, a null key, or when memory ran out; an
// existing key keeps its value and gives true.
bool DsMap_AddString(int32_t map, const char* key, const char* value);
bool DsMap_AddNumber(int32_t map, const char* key, double value);
bool DsMap_Exists(int32_t map);
// The value under key (valid until the map changes), null when there is none.
const RValue* DsMap_Find(int32_t map, const char* key);
// Entries of the map, -1 for an index that names no map.
int32_t DsMap_Count(int32_t map);
// The key of the entry at position (insertion order), null outside.
const char* DsMap_KeyAt(int32_t map, int32_t position);
// Frees the map and clears its slot; unknown indices are ignored.
void DsMap_Destroy(int32_t map);
// Live maps in the table (tests, leak checks).
int32_t DsMap_LiveCount();
void DsMap_FreeAll();
