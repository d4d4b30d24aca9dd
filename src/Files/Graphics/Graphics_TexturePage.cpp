// The texture-page table, the archive's TPAG and TXTR chunks, the on-demand
// loading check every draw goes through, the fallback while a page loads, and
// the textured quads of pages and page entries (see Graphics_Texture.h).
//
// Page records are never moved (the table holds pointers), so a pointer to a
// record stays valid while the table grows. Slots are never removed; the lowest
// free one is reused.
//
// Index: [SECTION] the table, [SECTION] loading and the fallback,
// [SECTION] archive chunks, [SECTION] handles, [SECTION] drawing.
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Platform/Words.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Indexed by page number, the value the rest of the program holds. A slot whose inUse is 0 still
// has its record, so code that walks the table may dereference every pointer below s_pageCount
// without a null test.
CTexturePage** s_pages = nullptr;
// Counts slots, free ones included; a number at or above it can only be an entry handle.
int32_t s_pageCount = 0;

// The archive's page entries, and their addresses sorted for handle lookups.
TPageEntry** s_entries = nullptr;
// Length of both entry arrays. The arrays are owned here, but the entries they point to lie inside
// the archive's memory, which must outlive them.
int32_t s_entryCount = 0;
// The same pointers as s_entries in address order. s_entries itself keeps the archive's order,
// because entries are also looked up by index.
const TPageEntry** s_sortedEntries = nullptr;

// Finds a slot but does not claim it: inUse is still 0 on return, so the caller has to run
// SetPageTexture before anything else asks for a slot, or both get the same one. Returns -1 when
// memory runs out.
int32_t AllocSlot()
{
    int32_t index = 0;
    while (index < s_pageCount && s_pages[index]->inUse)
        ++index;
    if (index == s_pageCount)
    {
        auto** grown = (CTexturePage**)MemMgr_ReAlloc(s_pages, sizeof(CTexturePage*) * (size_t)(s_pageCount + 1));
        if (!grown) return -1;
        // Stored before the record is allocated, since the old array may already be gone. If the
        // record then fails, the count has not changed and the extra element is simply not used.
        s_pages = grown;
        auto* page = (CTexturePage*)MemMgr_Alloc(sizeof(CTexturePage));
        if (!page) return -1;
        s_pages[s_pageCount++] = page;
    }
    CTexturePage* p = s_pages[index];
    // A reused slot loses everything its former page left behind, such as the failed and borrowed
    // marks. Archive index and group need -1 because 0 would name a real one.
    memset(p, 0, sizeof *p);
    p->archiveIndex = -1;
    p->group = -1;
    return index;
}

// Ties the texture and the record to each other and claims the slot, also when t is null, which
// makes a page that has a number and a size but nothing to draw yet.
void SetPageTexture(CTexturePage* p, int32_t index, CTexture* t, int32_t width, int32_t height)
{
    if (t) t->m_page = index;
    p->texture = t;
    p->inUse = 1;
    p->borrowed = 0;
    p->width = (uint16_t)width;
    p->height = (uint16_t)height;
    // The device texture may be larger than the image, and texture coordinates count in device
    // texels. An image 100 wide on a texture 128 wide gets texelWidth 1/128, so its right edge
    // lies at 100/128 = 0.78125.
    const int32_t dw = t && t->m_width > 0 ? t->m_width : width, dh = t && t->m_height > 0 ? t->m_height : height;
    p->deviceWidth = (uint16_t)dw;
    p->deviceHeight = (uint16_t)dh;
    p->texelWidth = dw > 0 ? 1.0f / (float)dw : 1.0f;
    p->texelHeight = dh > 0 ? 1.0f / (float)dh : 1.0f;
}

// A new page for t (null: no page); t is freed when no slot can be had, its
// source data left to the caller.
int32_t AddPage(CTexture* t, int32_t width, int32_t height)
{
    if (!t) return -1;
    const int32_t index = AllocSlot();
    if (index < 0)
    {
        t->m_sourceData = nullptr;
        Graphics::FreeTexture(t);
        return -1;
    }
    SetPageTexture(s_pages[index], index, t, width, height);
    return index;
}

// A borrowed texture belongs to another page, so it is neither freed nor cleared here; only a
// page's own texture goes, and its pointer is nulled so that a second call does nothing.
void FreeOwnTexture(CTexturePage* p)
{
    if (p->texture && !p->borrowed) Graphics::FreeTexture(p->texture);
    if (!p->borrowed) p->texture = nullptr;
}

// With one page gone the group is no longer complete. While loaded stays set,
// GR_Texture_EnsureLoaded answers true for the group's pages without requesting anything.
void ClearGroupLoaded(const CTexturePage* p)
{
    if (TextureGroupInfo* g = GR_TextureGroup_Get(p->group)) g->loaded = 0;
}
} // namespace

// =============================================================================
// [SECTION] the table
// =============================================================================

int32_t GR_Texture_CreateEmpty(int32_t width, int32_t height, bool renderTarget, bool, int32_t format)
{
    uint32_t flags = renderTarget ? 2 : 0;
    if (format == 7 || format == 8) flags |= 4;
    CTexture* t = Graphics::NewTexture(width, height, 0, flags, format, nullptr);
    return AddPage(t, width, height);
}

// Null data does not fail here: it yields a page without a texture, as in
// GR_Texture_CreateForGroup.
int32_t GR_Texture_CreateFromFileData(const void* data, uint32_t size)
{
    return GR_Texture_CreateForGroup(data, size, 0, false);
}

int32_t GR_Texture_Create(int32_t width, int32_t height, const void* pixels, int32_t bytes, int32_t format,
                          uint32_t flags)
{
    // Unless flag 0x80 is set, a byte count that does not match the raw size means the data is an
    // encoded image file. At 4 bytes per pixel a 4 by 4 image needs exactly 64 bytes; 50 bytes go
    // to the file decoder. The product is taken in 64 bits so that large sizes cannot wrap into a
    // match.
    if (!(flags & 0x80) && (int64_t)width * height * Graphics::BytesPerPixel(format) != bytes)
        return GR_Texture_CreateFromFileData(pixels, (uint32_t)std::max(bytes, 0));
    CTexture* t = Graphics::CreateTextureFromPixels(pixels, bytes, width, height, nullptr, format, flags);
    return AddPage(t, width, height);
}

int32_t GR_Texture_CreateForGroup(const void* data, uint32_t size, int32_t, bool scalable)
{
    if (data)
    {
        TextureInfo info;
        CTexture* t = Graphics::CreateTextureFromFileData(data, size, &info, 6, scalable);
        return AddPage(t, info.width, info.height);
    }
    // Without data the page is a placeholder of 1 by 1. It holds the slot, and the texture comes
    // later through GR_Texture_EnsureLoaded.
    const int32_t index = AllocSlot();
    if (index < 0) return -1;
    SetPageTexture(s_pages[index], index, nullptr, 1, 1);
    return index;
}

// Turns coverage into white pixels with the coverage as alpha, so the draw colour alone decides
// the tint. The pixel buffer is temporary and is freed on success and on failure.
int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* coverage)
{
    if (width <= 0 || height <= 0 || !coverage) return -1;
    auto* pixels = (uint32_t*)MemMgr_AllocNoClear((size_t)width * height * 4);
    if (!pixels) return -1;
    // Coverage 0x80 becomes 0x80FFFFFF. The index is 64-bit so that the product of the two sizes
    // does not overflow the loop test.
    for (int64_t i = 0; i < (int64_t)width * height; ++i)
        pixels[i] = ((uint32_t)coverage[i] << 24) | 0xFFFFFFu;
    int32_t page = GR_Texture_CreateEmpty(width, height, false, false, 6);
    CTexturePage* p = GR_Texture_Get(page, false, true, true, true);
    // Writing through a borrowed pointer would overwrite the image of the page that owns it. A
    // failed creation also lands here: page is then -1, GR_Texture_Get gives null and
    // GR_Texture_Free ignores the number.
    if (!p || p->borrowed ||
        !Graphics::CopySurface(p->texture, 0, p->width, p->height, pixels, width * height * 4, 6))
    {
        GR_Texture_Free(page);
        page = -1;
    }
    MemMgr_Free(pixels);
    return page;
}

void GR_Texture_ForgetBorrowed(const CTexture* texture)
{
    for (int32_t i = 0; i < s_pageCount; ++i)
        if (s_pages[i]->borrowed && s_pages[i]->texture == texture)
        {
            s_pages[i]->texture = nullptr;
            s_pages[i]->borrowed = 0;
        }
}

// A plain lookup that starts no load. The record may have no texture, or a borrowed one.
CTexturePage* GR_Texture_GetEntry(int32_t index)
{
    return index >= 0 && index < s_pageCount && s_pages[index]->inUse ? s_pages[index] : nullptr;
}

int32_t GR_Texture_TableLength()
{
    return s_pageCount;
}

void GR_Texture_Free(int32_t index)
{
    if (index < 0 || index >= s_pageCount) return;
    CTexturePage* p = s_pages[index];
    FreeOwnTexture(p);
    ClearGroupLoaded(p);
    // Only pages made at run time give their slot back. An archive page keeps its number and
    // record, since page entries refer to it, and can be loaded again on demand.
    if (p->archiveIndex == -1) p->inUse = 0;
}

// The textures must go first: GR_Texture_ClearTable frees the records that hold the only pointers
// to them used here.
void GR_Texture_FreeAll()
{
    for (int32_t i = 0; i < s_pageCount; ++i)
    {
        CTexturePage* p = s_pages[i];
        FreeOwnTexture(p);
        ClearGroupLoaded(p);
        if (p->archiveIndex == -1) p->inUse = 0;
    }
    GR_Texture_ClearTable();
}

// Releases records and lookup arrays but no textures. After it every page number and entry handle
// is void until the archive chunks are loaded again.
void GR_Texture_ClearTable()
{
    // Surfaces are pages of this table: they go with it.
    GR_Surface_ForgetAll();
    for (int32_t i = 0; i < s_pageCount; ++i)
        MemMgr_Free(s_pages[i]);
    MemMgr_Free(s_pages);
    s_pages = nullptr;
    s_pageCount = 0;
    // The entries belong to the archive that filled the table.
    MemMgr_Free(s_entries);
    MemMgr_Free(s_sortedEntries);
    s_entries = nullptr;
    s_sortedEntries = nullptr;
    s_entryCount = 0;
}

// =============================================================================
// [SECTION] loading and the fallback
// =============================================================================

bool GR_Texture_EnsureLoaded(int32_t index, bool acceptUnready, bool force, bool synchronous, bool viaGroup)
{
    CTexturePage* p = GR_Texture_GetEntry(index);
    if (!p) return false;
    TextureLoadManager& m = g_TextureLoadManager;
    auto ready = [p] { return p->texture && !p->borrowed; };
    // With automatic loading off, only pages of internal groups and forced calls may start a load;
    // for the rest this merely reports the present state.
    if (!force && !p->internalGroup && !m.m_automaticLoading) return ready() || acceptUnready;
    TextureGroupInfo* g = GR_TextureGroup_Get(p->group);
    const bool async = !synchronous && m.m_async;
    // A page or group whose file could not be had is not asked for again by
    // drawing (it would be read, and reported, every other frame): the fallback
    // stands in until a script loads it again.
    if (viaGroup && g && g->loadType == 1)
    {
        if (g->loaded) return true;
        if (g->failed && !force) return ready() || acceptUnready;
        // Drawing asks again each frame while a load is under way, so a request already in the
        // queue must not be doubled.
        if (m.HasGroupRequest(p->group, true)) return ready() || acceptUnready;
        TextureGroupRequest* r = m.NewGroupRequest(p->group, true);
        if (!r) return ready() || acceptUnready;
        m.ProcessGroupRequest(r, async);
        // An asynchronous request stays with the manager's queue and must not be touched here. A
        // synchronous one belongs to this function, and since a group request owns no buffers a
        // plain free is enough.
        if (!async) MemMgr_Free(r);
        return ready() || acceptUnready;
    }
    if (ready()) return true;
    if (p->failed && !force) return acceptUnready;
    if (m.HasPageRequest(index, true)) return acceptUnready;
    TexturePageRequest* r = m.NewPageRequest(index, true);
    if (!r) return acceptUnready;
    m.ProcessPageRequest(r, async);
    // A page request owns its file name, so it goes through its own free function, unlike the
    // group request above.
    if (!async) TextureLoadManager::FreePageRequest(r);
    return ready() || acceptUnready;
}

CTexturePage* GR_Texture_Get(int32_t index, bool acceptUnready, bool force, bool synchronous, bool viaGroup)
{
    CTexturePage* p = GR_Texture_GetEntry(index);
    if (!p) return nullptr;
    if (GR_Texture_EnsureLoaded(index, acceptUnready, force, synchronous, viaGroup)) return p;
    // While the page loads, the page of the default sprite's first frame stands
    // in, else the embedded "fallbacktexture" image.
    if (g_TextureSprites.firstFramePage)
    {
        const int32_t other = g_TextureSprites.firstFramePage(g_TextureLoadManager.m_defaultSprite);
        CTexturePage* f = GR_Texture_GetEntry(other);
        // A page cannot stand in for itself, and the lender must own its texture: lending a
        // borrowed one would build chains that hide the owner. The call is forced, so the lender
        // is requested even with automatic loading off, and unready is accepted because the
        // texture is tested right after.
        if (other != index && f && GR_Texture_EnsureLoaded(other, true, true, false, false) && f->texture &&
            !f->borrowed)
        {
            // Nothing is lost by overwriting the pointer, since a page that is not ready has
            // either no texture or a borrowed one. Only the pointer is taken over; size and texel
            // size stay this page's own.
            p->texture = f->texture;
            p->borrowed = 1;
            return p;
        }
    }
    const EmbeddedImage* fallback = GR_Texture_Fallback();
    if (fallback && fallback->entry)
    {
        // Same rules as for the sprite's page: a different page, with a texture of its own.
        const int32_t other = fallback->entry->tp;
        CTexturePage* f = GR_Texture_GetEntry(other);
        if (other != index && GR_Texture_EnsureLoaded(other, false, true, false, false) && f && f->texture &&
            !f->borrowed)
        {
            p->texture = f->texture;
            p->borrowed = 1;
            return p;
        }
    }
    return nullptr;
}

CTexture* GR_Texture_GetDeviceTexture(int32_t index)
{
    CTexturePage* p = GR_Texture_Get(index, false, false, false, true);
    return p && !p->borrowed ? p->texture : nullptr;
}

// Does its work only once the page is ready. Before that it returns null, having requested the
// page if automatic loading allows it, and a later call does the prefetch.
CTexture* GR_Texture_Preload(int32_t index)
{
    if (!GR_Texture_EnsureLoaded(index, false, false, false, true)) return nullptr;
    CTexturePage* p = GR_Texture_Get(index, false, true, false, true);
    if (!p || p->borrowed) return nullptr;
    Graphics::PrefetchTexture(p->texture);
    return p->texture;
}

namespace
{
// The share of the device texture that the image covers, as a texture coordinate: an image 100
// wide on a texture 128 wide gives 0.78125. Unknown handles and pages not in use give 1. The size
// comes from the record, so a page that is not loaded yet answers too.
float Extent(int64_t handle, bool width)
{
    if (handle == -1) return 1.0f;
    int32_t page = GR_Texture_PageFromHandle(handle);
    if (page < 0) return 1.0f;
    if (!GR_Texture_EnsureLoaded(page, true, false, false, true) && handle < s_pageCount) return 1.0f;
    CTexturePage* p = GR_Texture_Get(page, true, false, false, true);
    if (!p) return 1.0f;
    return width ? (float)p->width * p->texelWidth : (float)p->height * p->texelHeight;
}
} // namespace

float GR_Texture_GetWidth(int64_t handle)
{
    return Extent(handle, true);
}

float GR_Texture_GetHeight(int64_t handle)
{
    return Extent(handle, false);
}

// =============================================================================
// [SECTION] archive chunks
// =============================================================================

bool GR_Texture_LoadPageEntries(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize)
{
    MemMgr_Free(s_entries);
    MemMgr_Free(s_sortedEntries);
    s_entries = nullptr;
    s_sortedEntries = nullptr;
    s_entryCount = 0;
    if (size < 4) return false;
    const uint32_t n = Words_ReadU32(chunk);
    // Dividing the space instead of multiplying the count avoids overflow: a chunk of 12 bytes can
    // hold 2 offsets at most.
    if (n > (size - 4) / 4) return false;
    if (n == 0) return true;
    auto** entries = (TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*) * n);
    auto** sorted = (const TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*) * n);
    if (!entries || !sorted)
    {
        MemMgr_Free(entries);
        MemMgr_Free(sorted);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 4 + 4 * i);
        // Entries are used in place as i16 fields: they must lie in the archive
        // and on a 2-byte boundary.
        if (at == 0 || (at & 1) || at > archiveSize || archiveSize - at < sizeof(TPageEntry))
        {
            MemMgr_Free(entries);
            MemMgr_Free(sorted);
            return false;
        }
        // The const is cast away because entries are changed in place: tp is renumbered by
        // GR_Texture_LoadChunk and zero crop sizes become 1 when drawn. The archive must therefore
        // be in writable memory.
        entries[i] = (TPageEntry*)(const_cast<uint8_t*>(archive) + at);
        sorted[i] = entries[i];
    }
    // GR_TPE_FromHandle does a binary search by address and depends on this order.
    std::stable_sort(sorted, sorted + n, [](const TPageEntry* a, const TPageEntry* b) { return a < b; });
    // Published only after every offset has passed, so a bad one in the middle never leaves half a
    // table.
    s_entries = entries;
    s_sortedEntries = sorted;
    s_entryCount = (int32_t)n;
    return true;
}

int32_t GR_Texture_PageEntryCount()
{
    return s_entryCount;
}

const TPageEntry* GR_Texture_PageEntry(int32_t index)
{
    return index >= 0 && index < s_entryCount ? s_entries[index] : nullptr;
}

// Makes one page per texture record, then rewrites the page entries and groups from archive
// texture numbers to table slots. The two differ as soon as the table already holds pages: with
// slots 0 to 2 taken, textures 0 and 1 land in 3 and 4, and an entry with tp 1 becomes 4.
bool GR_Texture_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize)
{
    if (size < 4) return false;
    const uint32_t n = Words_ReadU32(chunk);
    // Page entries name a page in a signed 16-bit field, so no entry could name a texture above
    // 0x7FFF.
    if (n > (size - 4) / 4 || n > 0x7FFF) return false;
    // Every record and its data are checked before a page is made.
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 4 + 4 * i);
        // A record is seven 32-bit words: flags, mip levels, byte count, width, height, slot in
        // the group and data offset. The offset is compared with the archive size first, so the
        // subtraction cannot wrap.
        if (at == 0 || at > archiveSize || archiveSize - at < 28) return false;
        const uint8_t* r = archive + at;
        const uint32_t bytes = Words_ReadU32(r + 8), data = Words_ReadU32(r + 24);
        // A data offset of 0 means that the pixels are not in the archive; the byte count is then
        // not checked or used.
        if (data != 0 && (data > archiveSize || archiveSize - data < bytes)) return false;
    }
    // At least one element is requested, so that an empty chunk is not taken for a failed
    // allocation.
    auto* map = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (n ? n : 1));
    if (!map) return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint8_t* r = archive + Words_ReadU32(chunk + 4 + 4 * i);
        const uint32_t flags = Words_ReadU32(r), mips = Words_ReadU32(r + 4), bytes = Words_ReadU32(r + 8);
        const uint32_t data = Words_ReadU32(r + 24);
        const int32_t page =
            GR_Texture_CreateForGroup(data ? archive + data : nullptr, data ? bytes : 0, 0, (flags & 1) != 0);
        // A page that could not be made leaves -1 here. Entries that used it then get tp -1, for
        // which the table lookup returns null and the draw functions return false.
        map[i] = page;
        CTexturePage* p = GR_Texture_GetEntry(page);
        if (!p) continue;
        // From here on the slot is permanent: GR_Texture_Free drops the texture but keeps the
        // record in use.
        p->archiveIndex = (int32_t)i;
        p->groupSlot = (int32_t)Words_ReadU32(r + 20);
        p->mipLevels = (int32_t)mips;
        if (!data)
        {
            // The placeholder was made as 1 by 1. The record's size replaces that, so sizes are
            // right before the texture has been loaded; a zero size keeps a texel size of 1
            // instead of dividing by zero.
            const uint16_t w = (uint16_t)Words_ReadU32(r + 12), h = (uint16_t)Words_ReadU32(r + 16);
            p->width = p->deviceWidth = w;
            p->height = p->deviceHeight = h;
            p->texelWidth = w ? 1.0f / (float)w : 1.0f;
            p->texelHeight = h ? 1.0f / (float)h : 1.0f;
        }
        else if (mips != 0 && p->texture)
        {
            p->texture->m_flags |= 0x10;
            p->texture->m_mipLevels = (int32_t)mips;
        }
    }
    // The renumbering is written into the archive's memory. Running it a second time over the same
    // entries would map numbers that are already mapped.
    for (int32_t e = 0; e < s_entryCount; ++e)
    {
        TPageEntry* entry = s_entries[e];
        if (entry->tp < 0 || (uint32_t)entry->tp >= n)
        {
            g_ConsoleOutput.Output("what!!!!\n");
            continue;
        }
        entry->tp = (int16_t)map[entry->tp];
    }
    // The groups go through the same map as the entries, so that both speak of table slots; this
    // has to happen before the map is freed.
    GR_TextureGroups_RemapPages(map, (int32_t)n);
    GR_TextureGroups_MarkPages();
    MemMgr_Free(map);
    return true;
}

// =============================================================================
// [SECTION] handles
// =============================================================================

const TPageEntry* GR_TPE_FromHandle(int64_t handle)
{
    if (s_entryCount == 0 || handle < s_pageCount) return nullptr;
    const auto* wanted = (const TPageEntry*)(uintptr_t)handle;
    const TPageEntry** end = s_sortedEntries + s_entryCount;
    const TPageEntry** at = std::lower_bound(s_sortedEntries, end, wanted,
                                             [](const TPageEntry* a, const TPageEntry* b) { return a < b; });
    return at != end && *at == wanted ? *at : nullptr;
}

// The handle is the entry's address, so it holds only as long as the archive stays where it is in
// memory.
int64_t GR_TPE_ToHandle(const TPageEntry* entry)
{
    return (int64_t)(uintptr_t)entry;
}

// Accepts both kinds of handle. With 10 pages in the table, 7 is page 7 and leaves *entry null; a
// larger value must be an entry's address, gives that entry's tp and sets *entry. Anything else
// gives -1.
int32_t GR_Texture_PageFromHandle(int64_t handle, const TPageEntry** entry)
{
    if (entry) *entry = nullptr;
    if (handle >= 0 && handle < s_pageCount) return (int32_t)handle;
    const TPageEntry* e = GR_TPE_FromHandle(handle);
    if (!e) return -1;
    if (entry) *entry = e;
    return e->tp;
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

namespace
{
// One vertex as the batch takes it: 3 floats, a colour and 2 floats make 24 bytes, the stride
// passed to each GR_Batch_Alloc here. Changing the fields means changing that number and the
// vertex format together.
struct V24
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// The most tiles one tiled draw of an entry emits.
constexpr int64_t kMaxTiles = 1 << 20;

// Six vertices of a quad: corners (top-left, top-right, bottom-right,
// bottom-left) with their colours, the texel rectangle of the page.
bool Quad(CTexturePage* p, const float (&cx)[4], const float (&cy)[4], const uint32_t* colours, float tx, float ty,
          float tw, float th)
{
    // Texels become texture coordinates by multiplying with the texel size: on a page 256 texels
    // wide, tx 64 and tw 32 give u from 0.25 to 0.375.
    return GR_Texture_DrawQuad(p->texture, colours, cx, cy, p->texelWidth * tx, p->texelHeight * ty,
                               p->texelWidth * (tx + tw), p->texelHeight * (ty + th));
}

// The local rectangle (left, top, right, bottom) placed at (x, y) and turned by
// angle (radians, counter-clockwise on screen).
void Place(float left, float top, float right, float bottom, float x, float y, float angle, float (&cx)[4],
           float (&cy)[4], float threshold)
{
    const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
    // Below the threshold the corners are plain sums, so unrotated images keep exact positions
    // free of rounding from sine and cosine.
    if (std::fabs(angle) < threshold)
    {
        for (int i = 0; i < 4; ++i)
        {
            cx[i] = x + px[i];
            cy[i] = y + py[i];
        }
        return;
    }
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 4; ++i)
    {
        // Screen y grows downwards, hence the minus in the y line. At a quarter turn (c = 0, s =
        // 1) the local point (10, 0) lands at (x, y - 10), above the anchor.
        cx[i] = x + px[i] * c + py[i] * s;
        cy[i] = y - px[i] * s + py[i] * c;
    }
}

CTexturePage* PageToDraw(int32_t page)
{
    if (!GR_Texture_EnsureLoaded(page, false, false, false, true)) return nullptr;
    CTexturePage* p = GR_Texture_Get(page, false, false, false, true);
    return p && p->texture ? p : nullptr;
}

CTexturePage* EntryPage(const TPageEntry* e)
{
    if (!e) return nullptr;
    CTexturePage* p = GR_Texture_Get(e->tp, false, false, false, true);
    return p && p->texture ? p : nullptr;
}
} // namespace

bool GR_Texture_Draw(int32_t page, float x, float y)
{
    CTexturePage* p = PageToDraw(page);
    if (!p) return false;
    const float cx[4] = {x, x + p->width, x + p->width, x}, cy[4] = {y, y, y + p->height, y + p->height};
    return Quad(p, cx, cy, GR_GetVertexColours(0xFFFFFF, GR_GetDrawAlpha()), 0, 0, p->width, p->height);
}

bool GR_TPE_Draw(const TPageEntry* e, float x, float y)
{
    CTexturePage* p = EntryPage(e);
    if (!p) return false;
    // The archive's zero crop sizes draw one texel wide.
    auto* entry = const_cast<TPageEntry*>(e);
    if (entry->cropWidth == 0) entry->cropWidth = 1;
    if (entry->cropHeight == 0) entry->cropHeight = 1;
    // The image was trimmed before it was packed; the offsets put it back at its place inside the
    // full frame.
    const float l = x + e->xOffset, t = y + e->yOffset;
    const float cx[4] = {l, l + e->cropWidth, l + e->cropWidth, l};
    const float cy[4] = {t, t, t + e->cropHeight, t + e->cropHeight};
    // Screen size comes from the crop size and the texture rectangle from w and h. An image
    // cropped to 64 but stored 32 wide is stretched back to 64 on screen.
    return Quad(p, cx, cy, GR_GetVertexColours(0xFFFFFF, GR_GetDrawAlpha()), e->x, e->y, e->w, e->h);
}

bool GR_Texture_DrawExt(int32_t page, uint32_t colour, float xOrigin, float yOrigin, float x, float y, float xScale,
                        float yScale, float angle, float alpha)
{
    CTexturePage* p = PageToDraw(page);
    if (!p) return false;
    // A page of size zero is given a nominal 8 by 8 with texels of 1/8, so it covers an area and
    // spans the whole texture. The record keeps these values.
    if (p->width == 0 || p->height == 0)
    {
        p->width = p->height = p->deviceWidth = p->deviceHeight = 8;
        p->texelWidth = p->texelHeight = 0.125f;
    }
    // The scaled origin is subtracted so that it falls on (x, y) and is the point the image turns
    // about. With origin 16, scale 2 and width 32, the quad runs from -32 to 32 around x.
    const float left = -xScale * xOrigin, top = -yScale * yOrigin;
    float cx[4], cy[4];
    Place(left, top, left + xScale * p->width, top + yScale * p->height, x, y, angle, cx, cy, 0.001f);
    return Quad(p, cx, cy, GR_GetVertexColours(colour, alpha), 0, 0, p->width, p->height);
}

bool GR_TPE_DrawExt(const TPageEntry* e, uint32_t colour, float xOrigin, float yOrigin, float x, float y,
                    float xScale, float yScale, float angle, float alpha)
{
    CTexturePage* p = EntryPage(e);
    if (!p) return false;
    auto* entry = const_cast<TPageEntry*>(e);
    if (entry->cropWidth == 0) entry->cropWidth = 1;
    if (entry->cropHeight == 0) entry->cropHeight = 1;
    // The origin is measured in the full frame, while the quad starts at the trimmed image. With
    // origin 16, offset 4 and scale 2, the left edge is at -2 * (16 - 4) = -24.
    const float left = -xScale * (xOrigin - e->xOffset), top = -yScale * (yOrigin - e->yOffset);
    float cx[4], cy[4];
    Place(left, top, left + xScale * e->cropWidth, top + yScale * e->cropHeight, x, y, angle, cx, cy, 0.001f);
    return Quad(p, cx, cy, GR_GetVertexColours(colour, alpha), e->x, e->y, e->w, e->h);
}

bool GR_Texture_DrawPart(int32_t page, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xScale, float yScale, float angle, float alpha)
{
    CTexturePage* p = PageToDraw(page);
    if (!p) return false;
    float cx[4], cy[4];
    // The part's own top-left corner is placed at (x, y) and is the pivot; there is no origin
    // here. The rectangle is not clipped to the page.
    Place(0, 0, xScale * width, yScale * height, x, y, angle, cx, cy, 0.001f);
    return Quad(p, cx, cy, GR_GetVertexColours(colour, alpha), left, top, width, height);
}

namespace
{
// Four corner colours with alpha in the top byte (truncated or rounded), and
// the corner numbers in bits 0 and 16 while corner marking is on.
void CornerColours(const uint32_t (&in)[4], float alpha, bool rounded, uint32_t (&out)[4])
{
    float a = alpha * 255.0f;
    a = a < 0 ? 0 : a > 255 ? 255 : a;
    // Half alpha is 127.5, which gives 127 truncated and 128 rounded. GR_Texture_DrawGeneral
    // truncates and GR_TPE_DrawGeneral rounds, so the two can differ by one step.
    const uint32_t byte = rounded ? (uint32_t)std::lround(a) : (uint32_t)a;
    static const uint32_t marks[4] = {0, 0x1, 0x10000, 0x10001};
    for (int i = 0; i < 4; ++i)
    {
        out[i] = (in[i] & 0xFFFFFFu) | byte << 24;
        // Both bits are cleared before the mark is set; otherwise low bits of the caller's colour
        // could pass for another corner's number.
        if (g_GR_CornerMarking) out[i] = (out[i] & ~0x10001u) | marks[i];
    }
}

// The part (left, top, width, height) of an entry's full frame, clipped to its
// cropped image: where the clipped part starts in the image, its size, and the
// drawn position moved along the rotated axes. False when nothing is left.
bool ClipPart(const TPageEntry* e, float& left, float& top, float& width, float& height, float& x, float& y,
              float xScale, float yScale, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    // Unrotated example: left 2, width 20, xOffset 10, cropWidth 10, xScale 2. The first 8 columns
    // lie in the trimmed margin, so width drops to 12, x moves right by 16 and left becomes 0; the
    // next test then cuts width to 10.
    if (left < e->xOffset)
    {
        const float d = e->xOffset - left;
        width -= d;
        x += d * c * xScale;
        y -= d * s * yScale;
        left = 0;
    }
    else
        left -= e->xOffset;
    // Must come after the left edge is settled, since it compares a position already counted from
    // the trimmed image.
    if (left + width > e->cropWidth) width = e->cropWidth - left;
    if (top < e->yOffset)
    {
        const float d = e->yOffset - top;
        height -= d;
        x += d * s * xScale;
        y += d * c * yScale;
        top = 0;
    }
    else
        top -= e->yOffset;
    if (top + height > e->cropHeight) height = e->cropHeight - top;
    // A part lying wholly in the trimmed margin ends with a size of zero or less.
    return width > 0 && height > 0;
}
} // namespace

bool GR_TPE_DrawPart(const TPageEntry* e, uint32_t colour, float left, float top, float width, float height, float x,
                     float y, float xScale, float yScale, float angle, float alpha)
{
    CTexturePage* p = EntryPage(e);
    if (!p) return false;
    // An empty part counts as drawn: there was nothing to show, and false is kept for a page that
    // could not be used or a batch that gave no room.
    if (!ClipPart(e, left, top, width, height, x, y, xScale, yScale, angle)) return true;
    // Converts cropped pixels to stored texels. An image cropped to 64 and stored 32 wide has rx
    // 0.5, so a part at 10 with width 20 reads texels 5 to 15.
    const float rx = e->cropWidth ? (float)e->w / e->cropWidth : 1.0f, ry = e->cropHeight ? (float)e->h / e->cropHeight : 1.0f;
    float cx[4], cy[4];
    Place(0, 0, xScale * width, yScale * height, x, y, angle, cx, cy, 0.001f);
    return Quad(p, cx, cy, GR_GetVertexColours(colour, alpha), e->x + left * rx, e->y + top * ry, width * rx,
                height * ry);
}

bool GR_Texture_DrawGeneral(int32_t page, const uint32_t (&colours)[4], float left, float top, float width,
                            float height, float x, float y, float xScale, float yScale, float angle, float alpha)
{
    CTexturePage* p = PageToDraw(page);
    if (!p) return false;
    uint32_t c[4];
    CornerColours(colours, alpha, false, c);
    float cx[4], cy[4];
    Place(0, 0, xScale * width, yScale * height, x, y, angle, cx, cy, 0.0001f);
    return Quad(p, cx, cy, c, left, top, width, height);
}

bool GR_TPE_DrawGeneral(const TPageEntry* e, const uint32_t (&colours)[4], float left, float top, float width,
                        float height, float x, float y, float xScale, float yScale, float angle, float alpha)
{
    CTexturePage* p = EntryPage(e);
    if (!p) return false;
    if (!ClipPart(e, left, top, width, height, x, y, xScale, yScale, angle)) return true;
    uint32_t c[4];
    CornerColours(colours, alpha, true, c);
    float cx[4], cy[4];
    Place(0, 0, xScale * width, yScale * height, x, y, angle, cx, cy, 0.0001f);
    return Quad(p, cx, cy, c, e->x + left, e->y + top, width, height);
}

bool GR_Texture_DrawTiled(int32_t page, bool tileX, bool tileY, uint32_t colour, float xOrigin, float yOrigin,
                          float x, float y, float xScale, float yScale, float regionLeft, float regionTop,
                          float regionWidth, float regionHeight, float alpha)
{
    CTexturePage* p = PageToDraw(page);
    if (!p) return false;
    // Positions past the float range of whole numbers name no texel grid (and
    // would not convert to integers).
    for (float v : {x, y, xScale, yScale, regionLeft, regionTop, regionWidth, regionHeight})
        if (!(std::fabs(v) < 1e9f)) return false;
    // Tiles advance by whole pixels, the size being truncated: a width of 33 at scale 0.5 steps by
    // 16 while each tile is still drawn 16.5 wide.
    const int32_t tw = (int32_t)(p->width * xScale), th = (int32_t)(p->height * yScale);
    // A step of zero would divide by zero below and never advance the loops, so scales that give
    // less than a pixel, or are negative, are refused.
    if (tw <= 0 || th <= 0) return false;
    // The first column (row) at or before the region's edge, stepping from the
    // position rounded half to even.
    auto first = [](float at, int32_t step, float edge)
    {
        const int64_t m = (int64_t)std::nearbyint(at);
        const int64_t w = m % step;
        // C++ keeps the sign of the dividend in a remainder, so -10 with step 32 gives -10 and
        // becomes 22 here.
        int64_t b = w > 0 ? w : step + w;
        if (b < edge) b += ((int64_t)std::ceil(edge) - b + step - 1) / step * step;
        return (float)(b - step);
    };
    const float x0 = tileX ? first(x, tw, regionLeft) : (float)std::nearbyint(x);
    const float y0 = tileY ? first(y, th, regionTop) : (float)std::nearbyint(y);
    const float right = regionLeft + regionWidth, bottom = regionTop + regionHeight;
    const uint32_t* colours = GR_GetVertexColours(colour, alpha);
    const float w = xScale * p->width, h = yScale * p->height;
    const float z = GR_GetDepth();
    for (float row = y0; row < bottom; row += th)
    {
        for (float col = x0; col < right; col += tw)
        {
            V24* v = (V24*)GR_Batch_Alloc(6, p->texture, 24, 4);
            // Tiles already put in the batch stay there; false only says that the rest is missing.
            if (!v) return false;
            const float l = col - xScale * xOrigin, t = row - yScale * yOrigin;
            const float u1 = p->texelWidth * p->width, v1 = p->texelHeight * p->height;
            v[0] = {l, t, z, colours[0], 0, 0};
            v[1] = {l + w, t, z, colours[1], u1, 0};
            v[2] = {l + w, t + h, z, colours[2], u1, v1};
            v[3] = {l, t + h, z, colours[3], 0, v1};
            // An axis that is not tiled gets one pass, and that only when its position lies before
            // the region's far edge.
            if (!tileX) break;
        }
        if (!tileY) break;
    }
    return true;
}

bool GR_TPE_DrawPos(const TPageEntry* e, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                    float x4, float y4, float alpha)
{
    CTexturePage* p = EntryPage(e);
    if (!p) return false;
    // The caller's points are used as they are, clockwise from the top left. The entry's offset
    // and crop size play no part, so the stored image is stretched over the whole quad.
    const float cx[4] = {x1, x2, x3, x4}, cy[4] = {y1, y2, y3, y4};
    return Quad(p, cx, cy, GR_GetVertexColours(colour, alpha), e->x, e->y, e->w, e->h);
}

bool GR_TPE_DrawTiled(const TPageEntry* e, bool tileX, bool tileY, uint32_t colour, float xOrigin, float yOrigin,
                      float x, float y, float xScale, float yScale, float areaLeft, float areaTop, float areaWidth,
                      float areaHeight, float alpha)
{
    CTexturePage* p = EntryPage(e);
    if (!p) return false;
    // At such a scale nothing would be visible, and the tile step used as a divisor below would be
    // close to zero.
    if (std::fabs(xScale) < 0.0001f || std::fabs(yScale) < 0.0001f) return true;
    // Tiles fill the culling rectangle, a flat view's: a camera that is not 2-D
    // gets the one frame.
    if (const CCamera* camera = g_CameraManager.GetActiveCamera(); camera && !camera->Is2D())
        tileX = tileY = false;
    if (!tileX && !tileY) return GR_TPE_DrawExt(e, colour, xOrigin, yOrigin, x, y, xScale, yScale, 0, alpha);
    for (float v : {x, y, xScale, yScale, areaLeft, areaTop, areaWidth, areaHeight})
        if (!std::isfinite(v)) return false;
    // The area, cut to what the view shows when a view set its culling rectangle.
    float left = areaLeft, top = areaTop, right = areaLeft + areaWidth, bottom = areaTop + areaHeight;
    const GR_CullRect& cull = g_GR_CullRect;
    // An empty or inverted rectangle means that none is set, and the given area is used uncut.
    if (cull.right > cull.left && cull.bottom > cull.top)
    {
        left = std::max(left, cull.left);
        top = std::max(top, cull.top);
        right = std::min(right, cull.right);
        bottom = std::min(bottom, cull.bottom);
    }
    if (!(right > left) || !(bottom > top)) return true;
    auto* entry = const_cast<TPageEntry*>(e);
    if (entry->cropWidth == 0) entry->cropWidth = 1;
    if (entry->cropHeight == 0) entry->cropHeight = 1;
    // The grid advances by the size of the scale and the sign stays in w and h, so a negative
    // scale mirrors each tile while the columns still run left to right.
    const float ax = std::fabs(xScale), ay = std::fabs(yScale);
    // The step is the full frame, not the trimmed image, so transparent margins reappear as gaps
    // between the tiles.
    const float stepX = ax * e->frameWidth, stepY = ay * e->frameHeight;
    // Two more than the area needs along a tiled axis: the first tile starts a
    // step before the area so that the grid through (x, y) covers its edge.
    auto count = [](bool tiled, float extent, float step) -> double
    {
        if (!tiled) return 1;
        if (!(step > 0)) return 0;
        // An extent of 100 with step 32 gives 131 / 32 + 2 = 6.09, so 6 tiles. The result stays a
        // double so that a huge count can be compared with the limit before it is turned into an
        // integer.
        return std::trunc((extent + step - 1) / step + 2);
    };
    const double nx = count(tileX, right - left, stepX), ny = count(tileY, bottom - top, stepY);
    // A frame scaled to a sliver over a whole view would be millions of tiles.
    if (nx <= 0 || ny <= 0 || nx * ny > (double)kMaxTiles) return false;
    // fmod keeps the sign of x - left, so the start lies less than two steps before the area. With
    // left 0 and step 32, x 70 starts at -26 and x -10 at -42; six tiles from -42 reach 150, past
    // an extent of 100.
    const float x0 = tileX ? left + std::fmod(x - left, stepX) - stepX : x;
    const float y0 = tileY ? top + std::fmod(y - top, stepY) - stepY : y;
    const uint32_t* colours = GR_GetVertexColours(colour, alpha);
    const float u0 = p->texelWidth * e->x, v0 = p->texelHeight * e->y;
    const float u1 = p->texelWidth * (e->x + e->w), v1 = p->texelHeight * (e->y + e->h);
    const float w = e->cropWidth * xScale, h = e->cropHeight * yScale;
    const float z = GR_GetDepth();
    // Whole quads per allocation, so that no quad is split between two batches.
    const int32_t perBatch = GR_Batch_GetMaxVertices() / 6;
    // Tiles not yet written. It caps the last allocation, so every vertex reserved is also filled:
    // 2500 tiles at 1000 per batch take 1000, 1000 and 500.
    int64_t left64 = (int64_t)nx * (int64_t)ny;
    V24* v = nullptr;
    int32_t room = 0;
    for (int32_t row = 0; row < (int32_t)ny; ++row)
    {
        const float ty = y0 + row * stepY + e->yOffset * ay;
        for (int32_t col = 0; col < (int32_t)nx; ++col, --left64)
        {
            if (room == 0)
            {
                room = (int32_t)std::min<int64_t>(left64, perBatch);
                v = (V24*)GR_Batch_Alloc(4, p->texture, 24, room * 6);
                if (!v) return false;
            }
            const float tx = x0 + col * stepX + e->xOffset * ax;
            const V24 tl{tx, ty, z, colours[0], u0, v0}, tr{tx + w, ty, z, colours[1], u1, v0};
            const V24 br{tx + w, ty + h, z, colours[2], u1, v1}, bl{tx, ty + h, z, colours[3], u0, v1};
            // Two triangles that share the diagonal from top left to bottom right.
            v[0] = tl, v[1] = tr, v[2] = br, v[3] = tl, v[4] = br, v[5] = bl;
            v += 6;
            --room;
        }
    }
    return true;
}

namespace
{
// Read by GR_Texture_DrawQuad and GR_TPE_DrawTransformed when they write vertices. It is separate
// from g_GR_CornerMarking, which CornerColours tests.
bool s_cornerIds = false;
}

void GR_Texture_SetCornerIds(bool enabled)
{
    s_cornerIds = enabled;
}
bool GR_Texture_GetCornerIds()
{
    return s_cornerIds;
}

// The common end of the single-quad draws above. colours must hold four values in corner order:
// top left, top right, bottom right, bottom left. False means no texture or no room in the batch,
// and nothing has been written then.
bool GR_Texture_DrawQuad(CTexture* texture, const uint32_t* colours, const float (&cx)[4], const float (&cy)[4],
                         float leftU, float topV, float rightU, float bottomV)
{
    if (!texture) return false;
    V24* v = (V24*)GR_Batch_Alloc(4, texture, 24, 6);
    if (!v) return false;
    const float us[4] = {leftU, rightU, rightU, leftU}, vs[4] = {topV, topV, bottomV, bottomV};
    // Corners 0 and 2 are used twice, which splits the quad into two triangles along that
    // diagonal.
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    // Corner 0 neither bit, 1 red's, 2 blue's, 3 both.
    static const uint32_t cornerBits[4] = {0, 0x1, 0x10000, 0x10001};
    const float z = GR_GetDepth();
    for (int i = 0; i < 6; ++i)
    {
        const int c = order[i];
        // White at corner 1: 0xFFFFFFFF with both bits cleared is 0xFFFEFFFE, and the mark makes
        // it 0xFFFEFFFF. A channel changes by one step at most.
        const uint32_t colour = s_cornerIds ? (colours[c] & ~0x10001u) | cornerBits[c] : colours[c];
        v[i] = {cx[c], cy[c], z, colour, us[c], vs[c]};
    }
    return true;
}

// Places the image unscaled around (x, y) and leaves scale and rotation to the matrix, which also
// acts on that position. False when the page has no texture or the batch no room.
bool GR_TPE_DrawTransformed(const TPageEntry* e, uint32_t colour, float xOrigin, float yOrigin, float x,
                            float y, float alpha, const float (&m)[16])
{
    CTexturePage* p = EntryPage(e);
    if (!p || !p->texture) return false;
    auto* entry = const_cast<TPageEntry*>(e);
    if (entry->cropWidth == 0) entry->cropWidth = 1;
    if (entry->cropHeight == 0) entry->cropHeight = 1;
    V24* v = (V24*)GR_Batch_Alloc(4, p->texture, 24, 6);
    if (!v) return false;
    const float left = x - (xOrigin - e->xOffset), top = y - (yOrigin - e->yOffset);
    const float px[4] = {left, left + e->cropWidth, left + e->cropWidth, left};
    const float py[4] = {top, top, top + e->cropHeight, top + e->cropHeight};
    const float tx = p->texelWidth * e->x, ty = p->texelHeight * e->y;
    const float tr = p->texelWidth * (e->x + e->w), tb = p->texelHeight * (e->y + e->h);
    const float us[4] = {tx, tr, tr, tx}, vs[4] = {ty, ty, tb, tb};
    const uint32_t* colours = GR_GetVertexColours(colour, alpha);
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    static const uint32_t cornerBits[4] = {0, 0x1, 0x10000, 0x10001};
    const float z = GR_GetDepth();
    V24 corner[4];
    for (int c = 0; c < 4; ++c)
    {
        const uint32_t col = s_cornerIds ? (colours[c] & ~0x10001u) | cornerBits[c] : colours[c];
        // The point is a row vector: m[12] to m[14] hold the translation and the current depth
        // enters as z. The fourth column is not read, so there is no perspective divide and the
        // matrix has to be affine.
        corner[c] = {px[c] * m[0] + py[c] * m[4] + z * m[8] + m[12],
                     px[c] * m[1] + py[c] * m[5] + z * m[9] + m[13],
                     px[c] * m[2] + py[c] * m[6] + z * m[10] + m[14],
                     col,
                     us[c],
                     vs[c]};
    }
    // Each corner is transformed once and then copied, so both triangles meet in identical points
    // along the diagonal.
    for (int i = 0; i < 6; ++i)
        v[i] = corner[order[i]];
    return true;
}
