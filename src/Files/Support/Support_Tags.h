// The asset tag store: tag texts an asset carries, from the archive's TAGS chunk
// and from scripts.
//
// An asset is keyed by its reference, kind << 24 | (index & 0xFFFFFF). Tag texts
// are interned (one stored pointer per distinct text) so that tags compare by
// pointer: exactly and case-sensitively. Archive texts are used in place; texts
// interned at run time are copied and live until TagManager_Free.
#pragma once
#include <cstdint>
#include <vector>

struct AssetTags
{
    int32_t count = 0;
    int32_t capacity = 0;
    const char** tags = nullptr; // capacity entries, the first count in use
};

inline uint32_t TagManager_Ref(int32_t index, int32_t kind)
{
    return (uint32_t)kind << 24 | ((uint32_t)index & 0xFFFFFFu);
}

// Reads the TAGS payload (archive offsets against base, archive size bytes).
// Both tables start empty; an unknown version prints its line and reads nothing.
// False for the unknown version and for a payload that does not hold what its
// counts say (malformed is then set).
bool TagManager_Init(const uint8_t* payload, uint32_t size, const uint8_t* base, uint32_t archiveSize,
                     bool* malformed);
// Forgets every tag and frees the copied texts (unload).
void TagManager_Free();

// Replaces each text by its interned pointer, packing the kept ones first; with
// create, a new non-empty text is copied and interned, otherwise dropped.
int32_t TagManager_InternTags(const char** texts, int32_t count, bool create);
// The asset names the store turns its keys into, and back: the asset registry
// (Files/Asset) fills it in before main. Empty, no asset has a name.
struct TagAssetNames
{
    const char* (*name)(int32_t index, int32_t kind) = nullptr; // null when none
    int32_t (*findByName)(const char* name, int32_t* kind) = nullptr; // -1 when none
};
extern TagAssetNames g_TagAssetNames;

// Indices (script ids for kind 5) of the assets of kind (-1: any) carrying any tag.
std::vector<int32_t> TagManager_GetAssetIds(const char** texts, int32_t count, int32_t kind,
                                            std::vector<int32_t>* kinds = nullptr);
// Names of the assets carrying any tag, in table order.
std::vector<const char*> TagManager_GetAssets(const char** texts, int32_t count);
AssetTags* TagManager_GetAssetTags(int32_t index, int32_t kind);
bool TagManager_HasTags(int32_t index, int32_t kind, const char** texts, int32_t count, bool all);
bool TagManager_AddTags(int32_t index, int32_t kind, const char** texts, int32_t count);
bool TagManager_ClearTags(int32_t index, int32_t kind);
bool TagManager_RemoveTags(int32_t index, int32_t kind, const char** texts, int32_t count);
