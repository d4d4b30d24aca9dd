// The background table and the BGND chunk (see Background_Main.h).
#include "Files/Background/Background_Main.h"

#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstring>

namespace
{
// Keeps the tileset images in three vectors of equal length that share one index, filled from the
// archive chunk and then looked up by index or name. Background_Load checks each record before it
// reads it and lets CBackground::LoadFromChunk parse it. The objects and copied names are owned
// here, while page entries and frame tables stay pointers into the archive, which must therefore
// outlive the table. Two of the vectors hold the same object pointer, so deleting a slot has to
// clear both.
struct BackgroundTable
{
    std::vector<CBackground*> backgrounds; // null: empty slot
    std::vector<CBackground*> loaded;      // what each archive slot received
    std::vector<char*> names;              // owned; null for empty slots
};
BackgroundTable g_Backgrounds;
char g_loadError[160];

// Frees each object through the backgrounds vector only, since loaded repeats the same pointers
// and a second pass would free them twice.
void ResetTable()
{
    for (size_t i = 0; i < g_Backgrounds.backgrounds.size(); ++i)
    {
        delete g_Backgrounds.backgrounds[i];
        MemMgr_Free(g_Backgrounds.names[i]);
    }
    // Emptying all three vectors leaves no dangling pointer behind and makes a repeated call
    // harmless.
    g_Backgrounds = BackgroundTable{};
}
} // namespace

CBackground::~CBackground()
{
    FreeTexture();
}

// Resetting the id to -1 lets this run again, as the destructor does, without freeing the texture
// twice.
void CBackground::FreeTexture()
{
    if (textureId >= 0) GR_Texture_Free(textureId);
    textureId = -1;
}

// The caller must have checked that the record's first 24 bytes lie inside the archive. On failure
// some fields may already be set, so Background_Load discards the object.
bool CBackground::LoadFromChunk(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize,
                                const char** why)
{
    // Must come before the reset below, which overwrites textureId and would lose the texture.
    FreeTexture();
    *this = CBackground{};
    // A zero offset means no page entry: the size stays 0 and DrawGeneral falls back to the
    // texture id.
    const uint32_t entryOff = Words_ReadU32(record + 16);
    if (entryOff != 0)
    {
        // Entries are read in place: whole, and on their 16-bit grid.
        if ((entryOff & 1) || !Words_Fits(archiveSize, entryOff, sizeof(TPageEntry)))
        {
            *why = "page entry lies outside the archive";
            return false;
        }
        pageEntry = (const TPageEntry*)(archive + entryOff);
        width = pageEntry->frameWidth;
        height = pageEntry->frameHeight;
    }
    flagA = Words_ReadU32(record + 4) != 0;
    flagB = Words_ReadU32(record + 8) != 0;
    preload = Words_ReadU32(record + 12) != 0;
    // Below 2 the record ends here, and the tile fields keep their defaults, such as a spriteIndex
    // of -1.
    if (Words_ReadU32(record + 20) < 2) return true;
    // The caller vouched for 24 bytes only; the fixed tile fields run to byte 72, the end of the
    // 64-bit frame length at 64.
    const uint32_t at = (uint32_t)(record - archive);
    if (!Words_Fits(archiveSize, at, 72))
    {
        *why = "tile data lies outside the archive";
        return false;
    }
    tileWidth = Words_ReadI32(record + 24);
    tileHeight = Words_ReadI32(record + 28);
    tileSeparatorX = Words_ReadI32(record + 32);
    tileSeparatorY = Words_ReadI32(record + 36);
    tileBorderX = Words_ReadI32(record + 40);
    tileBorderY = Words_ReadI32(record + 44);
    tileColumns = Words_ReadI32(record + 48);
    frameCount = Words_ReadI32(record + 52);
    tileCount = Words_ReadI32(record + 56);
    spriteIndex = Words_ReadI32(record + 60);
    frameLength = (int64_t)Words_ReadU64(record + 64);
    // The frame table's size in 64 bits: a count pair whose product wraps must not
    // pass for a small table.
    const int64_t entries = (int64_t)tileCount * (int64_t)frameCount;
    // Signs are tested because two negative counts give a positive product. 65536 x 65536 would
    // wrap to 0 in 32 bits, but here it is 4294967296 and fails the limit of archiveSize / 4,
    // which also keeps entries * 4 within 32 bits.
    if (tileCount < 0 || frameCount < 0 || entries > (int64_t)(archiveSize / 4) ||
        !Words_Fits(archiveSize, at + 72, (uint32_t)(entries * 4)))
    {
        *why = "frame table lies outside the archive";
        return false;
    }
    // A null pointer makes FrameEntry answer 0 for every tile of a tileset without frames.
    frames = entries > 0 ? record + 72 : nullptr;
    return true;
}

int32_t CBackground::FrameEntry(int32_t index, int32_t frame) const
{
    if (!frames || index < 0 || index >= tileCount || frame < 0 || frame >= frameCount) return 0;
    // Frames of one tile lie side by side: with 3 frames per tile, tile 2 at frame 1 is entry 2 x
    // 3 + 1 = 7, at byte 28. The 64-bit cast keeps the product from overflowing.
    return Words_ReadI32(frames + 4 * ((int64_t)index * frameCount + frame));
}

bool CBackground::DrawGeneral(const uint32_t (&colours)[4], float left, float top, float w, float h, float x,
                              float y, float xScale, float yScale, float angle, float alpha) const
{
    const float radians = angle * 3.1415927f / 180.0f;
    if (pageEntry)
        return GR_TPE_DrawGeneral(pageEntry, colours, left, top, w, h, x, y, xScale, yScale, radians, alpha);
    return GR_Texture_DrawGeneral(textureId, colours, left, top, w, h, x, y, xScale, yScale, radians, alpha);
}

const char* Background_LoadError()
{
    return g_loadError;
}

// A failure at slot i returns at once, with the slots before it still filled and the message in
// g_loadError.
bool Background_Load(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize)
{
    g_loadError[0] = 0;
    auto fail = [](const char* what, uint32_t i)
    {
        snprintf(g_loadError, sizeof g_loadError, "Malformed archive: background %u %s", i, what);
        return false;
    };
    if (size < 4) return fail("count lies outside the chunk", 0);
    const uint32_t count = Words_ReadU32(chunk);
    // Dividing the space left avoids the wrap that 4 * count could have: a 12-byte chunk has room
    // for (12 - 4) / 4 = 2 offsets.
    if (count > (size - 4) / 4) return fail("offsets run past the chunk", count);
    // Runs only after the count has passed, so a chunk refused above leaves the previous table
    // untouched.
    ResetTable();
    g_Backgrounds.backgrounds.assign(count, nullptr);
    g_Backgrounds.loaded.assign(count, nullptr);
    g_Backgrounds.names.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t off = Words_ReadU32(chunk + 4 + 4 * i);
        // The slot stays null in all three vectors, and later indices do not shift.
        if (off == 0) continue;
        if (!Words_Fits(archiveSize, off, 24)) return fail("record lies outside the archive", i);
        const uint32_t nameOff = Words_ReadU32(archive + off);
        // The strlen and memcpy below rely on this check that the name is text inside the archive.
        if (!Words_Text(archive, archiveSize, nameOff)) return fail("name lies outside the archive", i);
        auto* b = new CBackground();
        const char* why = nullptr;
        if (!b->LoadFromChunk(archive + off, archive, archiveSize, &why))
        {
            delete b;
            return fail(why, i);
        }
        const size_t n = strlen((const char*)archive + nameOff) + 1;
        char* name = (char*)MemMgr_AllocNoClear(n);
        if (!name)
        {
            delete b;
            return fail("name could not be copied", i);
        }
        memcpy(name, archive + nameOff, n);
        // Stored only once both object and name exist, so a filled slot always has its name.
        g_Backgrounds.backgrounds[i] = b;
        g_Backgrounds.loaded[i] = b;
        g_Backgrounds.names[i] = name;
    }
    return true;
}

void Background_FreeAll()
{
    ResetTable();
}

void Background_Shutdown()
{
    ResetTable();
}

void Tileset_InitTextures()
{
    // Archive backgrounds draw from their page entries; a texture of their own is
    // only ever made from a bitmap, which none of them has.
    for (CBackground* b : g_Backgrounds.backgrounds)
        if (b) b->FreeTexture();
}

int32_t Background_Count()
{
    return (int32_t)g_Backgrounds.backgrounds.size();
}

// The table keeps ownership; the pointer is good until the slot is deleted or the table reset.
CBackground* Background_GetByIndex(int32_t index)
{
    if (index < 0 || index >= Background_Count()) return nullptr;
    return g_Backgrounds.backgrounds[(size_t)index];
}

bool Background_Exists(int32_t index)
{
    return Background_GetByIndex(index) != nullptr;
}

const char* Background_GetName(int32_t index)
{
    if (!Background_Exists(index) || !g_Backgrounds.names[(size_t)index]) return "<undefined>";
    return g_Backgrounds.names[(size_t)index];
}

// A linear, case-sensitive search; of duplicate names the lowest index wins.
int32_t Background_FindByName(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < Background_Count(); ++i)
        if (g_Backgrounds.backgrounds[(size_t)i] && g_Backgrounds.names[(size_t)i] &&
            strcmp(g_Backgrounds.names[(size_t)i], name) == 0)
            return i;
    return -1;
}

// Appends to ids without clearing what the caller already has there.
void Background_CollectIds(std::vector<int32_t>* ids)
{
    for (int32_t i = 0; i < Background_Count(); ++i)
        if (g_Backgrounds.backgrounds[(size_t)i]) ids->push_back(i);
}

int32_t Background_GetLoadedCount()
{
    return (int32_t)g_Backgrounds.loaded.size();
}

// Copies the pointer back without freeing anything, as both vectors hold the same object or null.
void Background_Restore(int32_t index)
{
    if (index < 0 || index >= Background_GetLoadedCount()) return;
    g_Backgrounds.backgrounds[(size_t)index] = g_Backgrounds.loaded[(size_t)index];
}

// False for an index out of range or an empty slot. The slot itself remains, so other indices and
// Background_Count do not change.
bool Background_Delete(int32_t index)
{
    CBackground* b = Background_GetByIndex(index);
    if (!b) return false;
    // The loaded table shares the object: a deleted slot cannot be restored.
    if (index < Background_GetLoadedCount() && g_Backgrounds.loaded[(size_t)index] == b)
        g_Backgrounds.loaded[(size_t)index] = nullptr;
    delete b;
    g_Backgrounds.backgrounds[(size_t)index] = nullptr;
    MemMgr_Free(g_Backgrounds.names[(size_t)index]);
    g_Backgrounds.names[(size_t)index] = nullptr;
    return true;
}
