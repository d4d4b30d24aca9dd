// The asset tag store (see the header).
#include "Files/Support/Support_Tags.h"

#include "Files/Code/Code_Random.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstring>
#include <new>

namespace
{
// Keeps two shared tables: one maps a tag text to the single pointer that stands for it, the other
// maps an asset key to an array of such pointers. TagManager_Init fills both from the archive
// payload, and TagManager_AddTags extends them later, copying texts not seen before. The queries
// first turn the caller's texts into interned pointers, dropping unknown ones, and then compare
// pointers. Ready creates the tables on demand; TagManager_Free destroys them, and with them the
// AssetTags and the copied texts that callers may still point to.
struct TagHash
{
    static uint32_t Hash(const char* text) { return Hash_CString(text); }
};
using InternMap = CHashMap<const char*, const char*, TagHash>;
using AssetMap = CHashMap<int32_t, AssetTags, HashKey::Int>;

// Key and value are the same pointer: the lookup goes by the characters, and the value hands back
// the stored pointer that stands for them.
InternMap* g_interned = nullptr;

const char* AssetName(int32_t index, int32_t kind)
{
    return g_TagAssetNames.name ? g_TagAssetNames.name(index, kind) : nullptr;
}
AssetMap* g_assets = nullptr;
// Texts interned at run time (owned); archive texts are not listed.
char** g_copies = nullptr;
// Counts the filled entries of g_copies; Intern raises it last, so a failed step leaves no
// half-made entry to free.
int32_t g_copyCount = 0;

// The map is constructed in place in MemMgr memory, so it must go through DeleteMap, which runs
// the destructor by hand; a plain delete would not match the allocation.
template <typename M> M* NewMap()
{
    void* mem = MemMgr_Alloc(sizeof(M));
    return mem ? new (mem) M(8) : nullptr;
}

template <typename M> void DeleteMap(M*& m)
{
    if (!m) return;
    m->~M();
    MemMgr_Free(m);
    m = nullptr;
}

// Creates whichever table is absent. If one allocation fails the other table stays, and the next
// call retries just the missing one.
bool Ready()
{
    if (!g_interned) g_interned = NewMap<InternMap>();
    if (!g_assets) g_assets = NewMap<AssetMap>();
    return g_interned && g_assets;
}

// Gives the stored pointer for a text, or null when it is unknown and create is false, when it is
// empty and not stored already, or when memory runs out.
const char* Intern(const char* text, bool create)
{
    if (!text || !Ready()) return nullptr;
    if (const char** found = g_interned->Find(text)) return *found;
    if (!create || !*text) return nullptr;
    // The list grows before the copy is made, so that once the text is in the map, recording its
    // ownership can no longer fail.
    char** list = (char**)MemMgr_ReAlloc(g_copies, sizeof(char*) * (size_t)(g_copyCount + 1));
    if (!list) return nullptr;
    g_copies = list;
    const size_t n = strlen(text) + 1;
    char* copy = (char*)MemMgr_Alloc(n);
    if (!copy) return nullptr;
    memcpy(copy, text, n);
    // The key must be the copy, not the caller's text: the map keeps the pointer, and the caller's
    // buffer may be gone by the next lookup.
    if (!g_interned->Insert(copy, copy))
    {
        MemMgr_Free(copy);
        return nullptr;
    }
    g_copies[g_copyCount++] = copy;
    return copy;
}

AssetTags* Find(int32_t index, int32_t kind)
{
    return g_assets ? g_assets->Find((int32_t)TagManager_Ref(index, kind)) : nullptr;
}

// Compares addresses, not characters, so tag must come from Intern; a caller's own equal text
// would not match.
bool Carries(const AssetTags& a, const char* tag)
{
    for (int32_t i = 0; i < a.count; ++i)
        if (a.tags[i] == tag) return true;
    return false;
}

bool CarriesAny(const AssetTags& a, const char* const* tags, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (Carries(a, tags[i])) return true;
    return false;
}

// The interned forms of texts, in a scratch copy (the caller's array stays).
std::vector<const char*> Interned(const char** texts, int32_t count, bool create)
{
    // A negative count is treated as 0, as the end pointer would otherwise lie before the start.
    std::vector<const char*> v(texts, texts + (count > 0 ? count : 0));
    v.resize((size_t)TagManager_InternTags(v.data(), (int32_t)v.size(), create));
    return v;
}

// An offset of an archive text (0: none); false when it lies outside the archive.
bool ArchiveText(const uint8_t* base, uint32_t archiveSize, uint32_t offset, const char** out)
{
    *out = nullptr;
    // Offset 0 is valid and means no text: the result is true with a null text, which callers must
    // allow for.
    if (offset == 0) return true;
    *out = Words_Text(base, archiveSize, offset);
    return *out != nullptr;
}
} // namespace

TagAssetNames g_TagAssetNames;

bool TagManager_Init(const uint8_t* payload, uint32_t size, const uint8_t* base, uint32_t archiveSize,
                     bool* malformed)
{
    *malformed = false;
    TagManager_Free();
    if (!Ready()) return false;
    if (size < 4) return *malformed = true, false;
    const int32_t version = Words_ReadI32(payload);
    if (version != 1)
    {
        g_ConsoleOutput.Output("unknown TAGS_VERSION:%d expected:%d\n", version, 1);
        return false;
    }
    uint32_t at = 4;
    // Every failure from here on empties both tables, so a load that breaks off halfway leaves no
    // partial set of tags behind.
    auto bad = [&] {
        TagManager_Free();
        *malformed = true;
        return false;
    };
    if (!Words_Fits(size, at, 4)) return bad();
    const uint32_t tagCount = Words_ReadU32(payload + at);
    at += 4;
    // Dividing the remaining bytes avoids the overflow that tagCount * 4 could have. With size 20
    // and at 8, 12 bytes remain and at most 3 tags pass.
    if (tagCount > (size - at) / 4) return bad();
    for (uint32_t i = 0; i < tagCount; ++i, at += 4)
    {
        const char* text = nullptr;
        if (!ArchiveText(base, archiveSize, Words_ReadU32(payload + at), &text)) return bad();
        // When a text is listed twice, the first pointer stays the interned one.
        if (text && !g_interned->Find(text) && !g_interned->Insert(text, text)) return bad();
    }
    if (!Words_Fits(size, at, 4)) return bad();
    const uint32_t assetCount = Words_ReadU32(payload + at);
    at += 4;
    if (assetCount > (size - at) / 4) return bad();
    for (uint32_t i = 0; i < assetCount; ++i, at += 4)
    {
        const uint32_t rec = Words_ReadU32(payload + at);
        if (!Words_Fits(archiveSize, rec, 8)) return bad();
        const uint32_t ref = Words_ReadU32(base + rec);
        const uint32_t n = Words_ReadU32(base + rec + 4);
        // An asset record is its reference, a count n, then n text offsets; the 8 subtracted bytes
        // are the two leading words checked above.
        if (n > (archiveSize - rec - 8) / 4) return bad();
        AssetTags a;
        if (n > 0)
        {
            a.tags = (const char**)MemMgr_Alloc(sizeof(const char*) * n);
            if (!a.tags) return bad();
        }
        a.count = a.capacity = (int32_t)n;
        for (uint32_t k = 0; k < n; ++k)
        {
            const char* text = nullptr;
            if (!ArchiveText(base, archiveSize, Words_ReadU32(base + rec + 8 + 4 * k), &text))
            {
                // This array is not in g_assets yet, so TagManager_Free, called by bad, would not
                // reach it.
                MemMgr_Free(a.tags);
                return bad();
            }
            // The record names its texts by offset: the interned pointer of an equal
            // text keeps comparison by pointer sound.
            const char** known = text ? g_interned->Find(text) : nullptr;
            a.tags[k] = known ? *known : text;
        }
        if (AssetTags* old = g_assets->Find((int32_t)ref)) MemMgr_Free(old->tags);
        if (!g_assets->Insert((int32_t)ref, a))
        {
            MemMgr_Free(a.tags);
            return bad();
        }
    }
    return true;
}

void TagManager_Free()
{
    // The arrays are released by hand while the map still exists, since AssetTags has no
    // destructor to do it.
    if (g_assets) g_assets->ForEach([](int32_t, AssetTags& a) { MemMgr_Free(a.tags); });
    DeleteMap(g_assets);
    // The map goes before the copied texts, because its keys point into them.
    DeleteMap(g_interned);
    for (int32_t i = 0; i < g_copyCount; ++i)
        MemMgr_Free(g_copies[i]);
    MemMgr_Free(g_copies);
    g_copies = nullptr;
    g_copyCount = 0;
}

// Packing in place works because kept never passes i. With "a", "x", "b" where "x" is unknown and
// create is false, the array starts "a", "b" and the result is 2. Repeated texts are kept as
// repeated pointers.
int32_t TagManager_InternTags(const char** texts, int32_t count, bool create)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (const char* t = Intern(texts[i], create)) texts[kept++] = t;
    return kept;
}

std::vector<int32_t> TagManager_GetAssetIds(const char** texts, int32_t count, int32_t kind,
                                            std::vector<int32_t>* kinds)
{
    std::vector<int32_t> out;
    const std::vector<const char*> tags = Interned(texts, count, false);
    if (tags.empty() || !g_assets) return out;
    out.reserve(256);
    g_assets->ForEach([&](int32_t key, AssetTags& a) {
        // Undoes TagManager_Ref: key 0x05000003 gives kind 5 and index 3. The unsigned cast keeps
        // the shift from spreading a sign bit into the kind.
        const int32_t k = (int32_t)((uint32_t)key >> 24);
        if ((kind != -1 && k != kind) || !CarriesAny(a, tags.data(), (int32_t)tags.size())) return;
        int32_t index = (int32_t)((uint32_t)key & 0xFFFFFFu);
        // Scripts are named by their id, as the lookup by name gives them.
        if (k == 5)
        {
            int32_t found = -1;
            // Keys hold script indices without the 100000 offset, so index 3 is looked up as
            // 100003. A script with no name, or whose name is not found, is left out.
            const char* name = AssetName(index + 100000, 5);
            index = name && g_TagAssetNames.findByName ? g_TagAssetNames.findByName(name, &found) : -1;
            if (index < 0) return;
        }
        out.push_back(index);
        // Written beside out, so that entry i of both describes the same asset, provided kinds was
        // empty on entry.
        if (kinds) kinds->push_back(k);
    });
    return out;
}

std::vector<const char*> TagManager_GetAssets(const char** texts, int32_t count)
{
    std::vector<const char*> out;
    const std::vector<const char*> tags = Interned(texts, count, false);
    if (tags.empty() || !g_assets) return out;
    out.reserve(256);
    g_assets->ForEach([&](int32_t key, AssetTags& a) {
        if (!CarriesAny(a, tags.data(), (int32_t)tags.size())) return;
        const int32_t k = (int32_t)((uint32_t)key >> 24);
        int32_t index = (int32_t)((uint32_t)key & 0xFFFFFFu);
        if (k == 5) index += 100000;
        if (const char* name = AssetName(index, k)) out.push_back(name);
    });
    return out;
}

AssetTags* TagManager_GetAssetTags(int32_t index, int32_t kind)
{
    return Find(index, kind);
}

bool TagManager_HasTags(int32_t index, int32_t kind, const char** texts, int32_t count, bool all)
{
    const AssetTags* a = Find(index, kind);
    if (!a) return false;
    // An asset with an entry meets an empty list of demands when all is set, but does not carry
    // one of none.
    if (count <= 0) return all;
    const std::vector<const char*> tags = Interned(texts, count, false);
    // Interned dropped a text here, so that text is unknown to the store and the full set cannot
    // be present.
    if (all && (int32_t)tags.size() < count) return false;
    if (a->count == 0) return false;
    if (!all) return CarriesAny(*a, tags.data(), (int32_t)tags.size());
    for (const char* t : tags)
        if (!Carries(*a, t)) return false;
    return true;
}

bool TagManager_AddTags(int32_t index, int32_t kind, const char** texts, int32_t count)
{
    // A negative index is refused because TagManager_Ref masks it to 24 bits: -1 would become the
    // key of asset 0xFFFFFF.
    if (index < 0 || count <= 0 || !Ready()) return false;
    AssetTags* a = Find(index, kind);
    if (!a)
    {
        if (!g_assets->Insert((int32_t)TagManager_Ref(index, kind), AssetTags{})) return false;
        // Insert was given a temporary, so the entry is looked up again to get the one inside the
        // table.
        a = Find(index, kind);
        if (!a) return false;
    }
    const std::vector<const char*> tags = Interned(texts, count, true);
    // Makes room for the worst case, every text being new, so the loop below needs no bounds
    // check. With 2 tags held and 3 given, capacity becomes 5 even if some are already carried.
    if (a->count + (int32_t)tags.size() > a->capacity)
    {
        const int32_t want = a->count + (int32_t)tags.size();
        const char** grown = (const char**)MemMgr_ReAlloc(a->tags, sizeof(const char*) * (size_t)want);
        if (!grown) return false;
        a->tags = grown;
        a->capacity = want;
    }
    bool added = false;
    // Carries also sees the tags added in this loop, so a text given twice is stored once.
    for (const char* t : tags)
        if (!Carries(*a, t))
        {
            a->tags[a->count++] = t;
            added = true;
        }
    return added;
}

bool TagManager_ClearTags(int32_t index, int32_t kind)
{
    AssetTags* a = index < 0 ? nullptr : Find(index, kind);
    if (!a) return false;
    // The array and its capacity stay for TagManager_AddTags to refill, and the asset keeps its
    // entry in the table.
    a->count = 0;
    return true;
}

bool TagManager_RemoveTags(int32_t index, int32_t kind, const char** texts, int32_t count)
{
    AssetTags* a = index < 0 || count <= 0 ? nullptr : Find(index, kind);
    if (!a) return false;
    const std::vector<const char*> tags = Interned(texts, count, false);
    bool removed = false;
    for (const char* t : tags)
        for (int32_t i = 0; i < a->count; ++i)
            if (a->tags[i] == t)
            {
                // The last tag fills the gap, so order is not kept: removing B from A, B, C, D
                // leaves A, D, C.
                a->tags[i] = a->tags[--a->count];
                removed = true;
                break;
            }
    return removed;
}
