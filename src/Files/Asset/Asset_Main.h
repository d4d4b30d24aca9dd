// The asset kinds every part of the runner numbers alike, the lookup of an asset
// by name, the name of an asset by index and kind, and the ids of a kind.
//
// Kinds: 0 object, 1 sprite, 2 sound, 3 room, 4 path, 5 script (and builtins:
// below 100000 a builtin's registry position, from 100000 script index + 100000),
// 6 font, 7 timeline, 8 shader, 9 sequence, 10 animation curve, 11 particle
// system, 12 tilemap (never looked up), 13 tileset. The handle type code of an
// asset is 0x1000000 plus its kind.
#pragma once
#include <cstdint>
#include <vector>

inline constexpr uint32_t ASSET_REF_BASE = 0x1000000;

// The kind's name in messages ("object", "tile set", ...; "unknown" for others).
const char* Asset_KindName(int32_t kind);
// The first asset with that name, trying the kinds in the lookup's order; -1 and
// kind untouched when none.
int32_t Asset_FindByName(const char* name, int32_t* kind);
// The asset's name; null for a negative index, a missing asset, kind 12 or an
// unknown kind.
const char* Asset_GetName(int32_t index, int32_t kind);
// The ids of every asset of the kind, ascending (scripts as ids from 100000).
std::vector<int32_t> Asset_CollectIds(int32_t kind);
// The registry position of the builtin of that name ("@@" names never); -1.
int32_t Function_FindBuiltinIndex(const char* name);
