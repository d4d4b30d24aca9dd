// Texture groups (the archive's TGIN chunk), their status flags, and the
// archive's embedded images (EMBI) with the fallback texture (see
// Graphics_Texture.h).
//
// Group status: loaded when every page has its own device texture, fetched when
// every one is uploaded as well, failed when a page's file could not be read.
// Status values for scripts: 0 unloaded, 1 loading, 2 loaded, 3 fetched, 4 a
// page failed.
//
// Index: [SECTION] groups, [SECTION] embedded images.
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstring>
#include <strings.h>

namespace
{
TextureGroupInfo* s_groups = nullptr;
int32_t s_capacity = 0, s_count = 0;
int32_t* s_free = nullptr; // free-index stack; the next slot is s_free[s_count]

EmbeddedImage* s_images = nullptr;
int32_t s_imageCount = 0;
const EmbeddedImage* s_fallback = nullptr;

// A NUL-terminated text at an absolute offset, or null when it leaves the archive.
const char* Text(const uint8_t* archive, uint32_t size, uint32_t at)
{
    if (at == 0 || at >= size) return nullptr;
    const char* s = (const char*)archive + at;
    return memchr(s, 0, size - at) ? s : nullptr;
}

// A u32 list (count, then the values) lying whole in the archive.
bool List(const uint8_t* archive, uint32_t size, uint32_t at, int32_t* count)
{
    if (at == 0 || at > size || size - at < 4) return false;
    const uint32_t n = Words_ReadU32(archive + at);
    if (n > (size - at - 4) / 4 || n > 0x7FFFFFFF) return false;
    *count = (int32_t)n;
    return true;
}

bool Malformed(bool* malformed)
{
    *malformed = true;
    return false;
}

// What a run-time group owns beyond its page list.
void FreeRuntimeParts(TextureGroupInfo* g)
{
    if (g->loadType != 3) return;
    for (int32_t k = 0; k < g->pageCount; ++k)
    {
        if (g->sourceFiles) MemMgr_Free(g->sourceFiles[k]);
        if (g->sourceBuffers && g->sourceBuffers[k] >= 0)
            Buffer_DropUser(g->sourceBuffers[k]);
    }
    MemMgr_Free(g->sourceFiles);
    MemMgr_Free(g->sourceBuffers);
    MemMgr_Free(g->ownedSprites);
    MemMgr_Free((void*)g->name);
    g->sourceFiles = nullptr;
    g->sourceBuffers = nullptr;
    g->ownedSprites = nullptr;
    g->name = nullptr;
}

void Recompute(TextureGroupInfo* g)
{
    g->loaded = g->fetched = 1;
    g->failed = 0;
    // Every page is looked at: a failed page after one still loading fails the group.
    for (int32_t i = 0; i < g->pageCount; ++i)
    {
        CTexturePage* p = GR_Texture_GetEntry(g->pages[i]);
        if (p && p->failed) g->failed = 1;
        if (!p || !p->texture || p->borrowed)
            g->loaded = g->fetched = 0;
        else if (!(p->texture->m_flags & 0x80))
            g->fetched = 0;
    }
}
} // namespace

// =============================================================================
// [SECTION] groups
// =============================================================================

void GR_TextureGroups_Free()
{
    for (int32_t i = 0; i < s_capacity; ++i)
    {
        if (s_groups[i].live) FreeRuntimeParts(&s_groups[i]);
        MemMgr_Free(s_groups[i].pages);
    }
    MemMgr_Free(s_groups);
    MemMgr_Free(s_free);
    s_groups = nullptr;
    s_free = nullptr;
    s_capacity = s_count = 0;
}

bool GR_TextureGroups_Load(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize,
                           bool* malformed)
{
    GR_TextureGroups_Free();
    bool bad = true;
    if (!malformed) malformed = &bad;
    *malformed = true;
    if (size < 8) return false;
    const uint32_t version = Words_ReadU32(chunk), n = Words_ReadU32(chunk + 4);
    if (version >= 2)
    {
        *malformed = false; // a later layout: skipped
        return false;
    }
    if (n > (size - 8) / 4) return false;
    if (n == 0) return true;
    auto* groups = (TextureGroupInfo*)MemMgr_Alloc(sizeof(TextureGroupInfo) * n);
    auto* stack = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * n);
    if (!groups || !stack)
    {
        MemMgr_Free(groups);
        MemMgr_Free(stack);
        return false;
    }
    s_groups = groups;
    s_free = stack;
    s_capacity = s_count = (int32_t)n;
    *malformed = false;
    for (uint32_t i = 0; i < n; ++i)
    {
        stack[i] = (int32_t)i;
        const uint32_t at = Words_ReadU32(chunk + 8 + 4 * i);
        if (at == 0 || at > archiveSize || archiveSize - at < 32) return Malformed(malformed);
        const uint8_t* r = archive + at;
        TextureGroupInfo& g = groups[i];
        g.name = Text(archive, archiveSize, Words_ReadU32(r));
        g.directory = Text(archive, archiveSize, Words_ReadU32(r + 4));
        g.extension = Text(archive, archiveSize, Words_ReadU32(r + 8));
        if (!g.name || !g.directory || !g.extension) return Malformed(malformed);
        g.loadType = (int32_t)Words_ReadU32(r + 12);
        const uint32_t lists[4] = {Words_ReadU32(r + 16), Words_ReadU32(r + 20), Words_ReadU32(r + 24),
                                   Words_ReadU32(r + 28)};
        int32_t* counts[4] = {&g.pageCount, &g.spriteCount, &g.fontCount, &g.tilesetCount};
        for (int k = 0; k < 4; ++k)
            if (!List(archive, archiveSize, lists[k], counts[k])) return Malformed(malformed);
        g.sprites = archive + lists[1] + 4;
        g.fonts = archive + lists[2] + 4;
        g.tilesets = archive + lists[3] + 4;
        if (g.pageCount > 0)
        {
            g.pages = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)g.pageCount);
            if (!g.pages) return Malformed(malformed);
            for (int32_t k = 0; k < g.pageCount; ++k)
                g.pages[k] = (int32_t)Words_ReadU32(archive + lists[0] + 4 + 4 * (uint32_t)k);
        }
        g.live = 1;
        g.loaded = g.loadType == 0;
    }
    return true;
}

void GR_TextureGroups_RemapPages(const int32_t* txtrToPage, int32_t txtrCount)
{
    for (int32_t i = 0; i < s_capacity; ++i)
    {
        TextureGroupInfo& g = s_groups[i];
        if (!g.live) continue;
        for (int32_t k = 0; k < g.pageCount; ++k)
            if (g.pages[k] >= 0 && g.pages[k] < txtrCount) g.pages[k] = txtrToPage[g.pages[k]];
    }
}

void GR_TextureGroups_MarkPages()
{
    for (int32_t i = 0; i < s_capacity; ++i)
    {
        TextureGroupInfo& g = s_groups[i];
        if (!g.live) continue;
        const bool internal = g.name && strncmp(g.name, "__VX__", 6) == 0;
        for (int32_t k = 0; k < g.pageCount; ++k)
            if (CTexturePage* p = GR_Texture_GetEntry(g.pages[k]))
            {
                p->group = i;
                p->internalGroup = internal ? 1 : 0;
            }
    }
}

TextureGroupInfo* GR_TextureGroup_Get(int32_t index)
{
    return index >= 0 && index < s_capacity && s_groups[index].live ? &s_groups[index] : nullptr;
}

int32_t GR_TextureGroup_Count()
{
    return s_capacity;
}

TextureGroupInfo* GR_TextureGroup_Find(const char* name, int32_t* index)
{
    if (!name) return nullptr;
    for (int32_t i = 0; i < s_capacity; ++i)
        if (s_groups[i].live && s_groups[i].name && strcasecmp(s_groups[i].name, name) == 0)
        {
            if (index) *index = i;
            return &s_groups[i];
        }
    return nullptr;
}

TextureGroupInfo* GR_TextureGroup_FindByTexture(int32_t page)
{
    for (int32_t i = 0; i < s_capacity; ++i)
    {
        TextureGroupInfo& g = s_groups[i];
        if (!g.live) continue;
        for (int32_t k = 0; k < g.pageCount; ++k)
            if (g.pages[k] == page) return &g;
    }
    return nullptr;
}

int32_t GR_TextureGroup_GetStatus(int32_t index)
{
    TextureGroupInfo* g = GR_TextureGroup_Get(index);
    if (!g) return -1;
    if (g->fetched) return 3;
    if (!g_TextureLoadManager.m_initialised) return -1;
    if (g->loaded) return 2;
    if (g_TextureLoadManager.HasGroupRequest(index, false)) return 1;
    // Drawing a run-time group's sprite asks for its page alone, not for the
    // group: the group is loading all the same while such a page is on its way.
    if (g->loadType == 3)
        for (int32_t k = 0; k < g->pageCount; ++k)
            if (g_TextureLoadManager.HasPageRequest(g->pages[k], false)) return 1;
    return g->failed ? TEXTURE_GROUP_FAILED : 0;
}

void GR_TextureGroup_Prefetch(int32_t index)
{
    if (TextureGroupInfo* g = GR_TextureGroup_Get(index)) Recompute(g);
}

void GR_TextureGroup_UpdateStatus(int32_t page)
{
    CTexturePage* p = GR_Texture_GetEntry(page);
    if (!p) return;
    if (TextureGroupInfo* g = GR_TextureGroup_Get(p->group)) Recompute(g);
}

TextureGroupInfo* GR_TextureGroup_Alloc(int32_t* index)
{
    if (s_count == s_capacity)
    {
        const int32_t grown = s_capacity + 5;
        auto* groups = (TextureGroupInfo*)MemMgr_ReAlloc(s_groups, sizeof(TextureGroupInfo) * (size_t)grown);
        if (!groups) return nullptr;
        s_groups = groups;
        memset(s_groups + s_capacity, 0, sizeof(TextureGroupInfo) * 5);
        auto* stack = (int32_t*)MemMgr_ReAlloc(s_free, sizeof(int32_t) * (size_t)grown);
        if (!stack) return nullptr;
        s_free = stack;
        for (int32_t i = s_count; i < grown; ++i)
            s_free[i] = i;
        s_capacity = grown;
    }
    const int32_t slot = s_free[s_count];
    if (s_groups[slot].live)
    {
        // The bookkeeping never gets here; the live group is left alone.
        g_ConsoleOutput.Output("Trying to reuse texture group ID %d which is still in use!\n", slot);
        return nullptr;
    }
    ++s_count;
    TextureGroupInfo* g = &s_groups[slot];
    MemMgr_Free(g->pages);
    memset(g, 0, sizeof *g);
    g->live = 1;
    if (index) *index = slot;
    return g;
}

bool GR_TextureGroup_DeleteDynamic(int32_t index)
{
    TextureGroupInfo* g = GR_TextureGroup_Get(index);
    if (!g || g->loadType != 3 || s_count <= 0) return false;
    // A load still on its way must not land on a page given back.
    g_TextureLoadManager.CancelGroupRequests(index, true);
    for (int32_t k = 0; k < g->pageCount; ++k)
        if (CTexturePage* p = GR_Texture_GetEntry(g->pages[k]))
        {
            p->archiveIndex = -1; // lets the slot be taken again
            p->group = -1;
            GR_Texture_Free(g->pages[k]);
        }
    FreeRuntimeParts(g);
    MemMgr_Free(g->pages);
    memset(g, 0, sizeof *g);
    s_free[--s_count] = index;
    return true;
}

// =============================================================================
// [SECTION] embedded images
// =============================================================================

void GR_EmbeddedImages_Free()
{
    MemMgr_Free(s_images);
    s_images = nullptr;
    s_imageCount = 0;
    s_fallback = nullptr;
}

bool GR_EmbeddedImages_Load(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize,
                            bool* malformed)
{
    GR_EmbeddedImages_Free();
    bool bad = true;
    if (!malformed) malformed = &bad;
    *malformed = true;
    if (size < 8) return false;
    const uint32_t version = Words_ReadU32(chunk), n = Words_ReadU32(chunk + 4);
    if (version != 1)
    {
        *malformed = false; // another layout: skipped
        return false;
    }
    if (n > (size - 8) / 8) return false;
    *malformed = false;
    if (n == 0) return true;
    auto* images = (EmbeddedImage*)MemMgr_Alloc(sizeof(EmbeddedImage) * n);
    if (!images) return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        images[i].name = Text(archive, archiveSize, Words_ReadU32(chunk + 8 + 8 * i));
        const uint32_t entry = Words_ReadU32(chunk + 12 + 8 * i);
        // The page entries may come later in the archive: the entry is matched
        // against their table once every chunk is read (GR_Texture_FindFallback).
        images[i].entry = entry ? (const TPageEntry*)(archive + entry) : nullptr;
        if (!images[i].name || (entry && (entry > archiveSize || archiveSize - entry < sizeof(TPageEntry))))
        {
            MemMgr_Free(images);
            return Malformed(malformed);
        }
    }
    s_images = images;
    s_imageCount = (int32_t)n;
    return true;
}

EmbeddedImage* GR_EmbeddedImage_Find(const char* name, bool substring)
{
    if (!name) return nullptr;
    for (int32_t i = 0; i < s_imageCount; ++i)
        if (substring ? strstr(s_images[i].name, name) != nullptr : strcmp(s_images[i].name, name) == 0)
            return &s_images[i];
    return nullptr;
}

void GR_Texture_FindFallback()
{
    // Only an entry of the archive's own table is used (it carries the page).
    for (int32_t i = 0; i < s_imageCount; ++i)
        if (s_images[i].entry) s_images[i].entry = GR_TPE_FromHandle(GR_TPE_ToHandle(s_images[i].entry));
    s_fallback = GR_EmbeddedImage_Find("fallbacktexture", true);
}

const EmbeddedImage* GR_Texture_Fallback()
{
    return s_fallback;
}
