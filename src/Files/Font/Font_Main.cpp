// The font table and the runner's own fonts (see the header).
#include "Files/Font/Font_Main.h"

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace
{
// Keeps the table of fonts that the rest of the program names by index, with a parallel table of
// names and a record of which font each archive slot was loaded with. Font_LoadChunk empties
// everything and refills the three tables from the archive; later additions are built first and
// then go through Font_Append, which takes ownership and gives out the next index. A deleted font
// leaves a null slot behind, so other indices stay valid. Sprite fonts, the fixed-advance box font
// and the default font are also built here, and their creators return an unowned object that the
// caller must place or delete.
CFont** s_fonts = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
// Allocated length of both s_fonts and s_names; only the first s_count entries hold defined
// values.
int32_t s_capacity = 0;
// What each archive slot received; emptied when that font is destroyed, so a
// restore never brings back a freed object.
CFont** s_archiveFonts = nullptr;
int32_t s_archiveCount = 0;
char s_loadError[128];

// Clears by pointer, so a slot holding a font added at run time matches nothing, and a null font
// only rewrites entries that are already null.
void ForgetArchiveFont(const CFont* font)
{
    for (int32_t i = 0; i < s_archiveCount; ++i)
        if (s_archiveFonts[i] == font) s_archiveFonts[i] = nullptr;
}

// Destroys the font of a slot (the slot keeps its name).
void DestroySlotFont(int32_t index)
{
    // Has to come before the delete, while the archive table may still hold this pointer.
    ForgetArchiveFont(s_fonts[index]);
    delete s_fonts[index];
    s_fonts[index] = nullptr;
}

// Returns null when memory runs out; Font_GetName then falls back to "<undefined>", so a missing
// name does not make the font unusable.
char* CopyName(const char* name)
{
    const size_t n = strlen(name);
    auto* copy = (char*)MemMgr_AllocNoClear(n + 1);
    if (copy) memcpy(copy, name, n + 1);
    return copy;
}
} // namespace

int32_t Font_Count()
{
    return s_count;
}

// An index inside the table can still be invalid: deleted fonts and archive records with offset 0
// leave null slots.
bool Font_IsValid(int32_t index)
{
    return index >= 0 && index < s_count && s_fonts[index] != nullptr;
}

CFont* Font_Get(int32_t index)
{
    return Font_IsValid(index) ? s_fonts[index] : nullptr;
}

const char* Font_GetName(int32_t index)
{
    return Font_IsValid(index) && s_names[index] ? s_names[index] : "<undefined>";
}

// Takes ownership of the font even on failure, when it is deleted and -1 returned. Passing null
// also gives -1, so the result of a creator can be handed over unchecked.
int32_t Font_Append(CFont* font)
{
    if (!font) return -1;
    // A loaded table is exactly full, so with 12 archive fonts the first addition grows the
    // capacity from 12 to 17 and the next four need no allocation.
    if (s_count == s_capacity)
    {
        // The table grows by 5 slots at a time.
        const int32_t capacity = s_capacity + 5;
        auto** fonts = (CFont**)MemMgr_ReAlloc(s_fonts, sizeof(CFont*) * (size_t)capacity);
        // The pointer is stored at once because the old block may have moved. If the names then
        // fail to grow, s_capacity keeps its old value and the next call tries both again.
        if (fonts) s_fonts = fonts;
        auto** names = fonts ? (char**)MemMgr_ReAlloc(s_names, sizeof(char*) * (size_t)capacity) : nullptr;
        if (names) s_names = names;
        if (!fonts || !names)
        {
            delete font;
            return -1;
        }
        s_capacity = capacity;
    }
    s_fonts[s_count] = font;
    char name[32];
    // The name carries the slot's own index: the font put in slot 7 is "__newfont7".
    snprintf(name, sizeof name, "__newfont%d", (int)s_count);
    s_names[s_count] = CopyName(name);
    return s_count++;
}

int32_t Font_Capacity()
{
    return s_capacity;
}

int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    return Font_Append(Font_CreateScalable(fileName, size, bold, italic, first, last));
}

// The slot is emptied but s_count stays, so the index is not handed out again by Font_Append.
bool Font_Delete(int32_t index)
{
    if (!Font_IsValid(index)) return false;
    DestroySlotFont(index);
    MemMgr_Free(s_names[index]);
    s_names[index] = nullptr;
    return true;
}

// Also used to reset before a load and after a failed allocation, so it must leave counts and
// pointers in the empty state.
void Font_FreeAll()
{
    for (int32_t i = 0; i < s_count; ++i)
    {
        delete s_fonts[i];
        MemMgr_Free(s_names[i]);
    }
    MemMgr_Free(s_fonts);
    MemMgr_Free(s_names);
    MemMgr_Free(s_archiveFonts);
    s_fonts = nullptr;
    s_names = nullptr;
    s_archiveFonts = nullptr;
    s_count = s_capacity = s_archiveCount = 0;
    // Comes last because the scalable fonts deleted above must be gone before the library closes.
    Font_ShutdownFreeType();
}

// The chunk is a 32-bit count followed by that many 32-bit offsets into the archive. A failure in
// the middle returns false but keeps the fonts loaded so far in the table, where Font_FreeAll can
// release them.
bool Font_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize,
                    uint8_t version)
{
    s_loadError[0] = 0;
    auto fail = [](const char* what, uint32_t i)
    {
        snprintf(s_loadError, sizeof s_loadError, "Malformed archive: font %u %s", i, what);
        return false;
    };
    if (size < 4) return fail("count lies outside the chunk", 0);
    const uint32_t count = Words_ReadU32(chunk);
    // Dividing avoids the overflow that count * 4 could produce. A 20-byte chunk has room for (20
    // - 4) / 4 = 4 offsets, so a count of 5 is refused, and this happens before the old fonts are
    // freed.
    if (count > (size - 4) / 4) return fail("offsets run past the chunk", count);
    Font_FreeAll();
    if (count == 0) return true;
    // The tables must start out zeroed, since skipped records and unnamed fonts never write their
    // entries.
    s_fonts = (CFont**)MemMgr_Alloc(sizeof(CFont*) * count);
    s_names = (char**)MemMgr_Alloc(sizeof(char*) * count);
    s_archiveFonts = (CFont**)MemMgr_Alloc(sizeof(CFont*) * count);
    if (!s_fonts || !s_names || !s_archiveFonts)
    {
        // s_count is still 0 here, so this frees whichever tables were obtained without walking
        // them.
        Font_FreeAll();
        return fail("table could not be had", count);
    }
    s_count = s_capacity = s_archiveCount = (int32_t)count;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t off = Words_ReadU32(chunk + 4 + 4 * i);
        // Offset 0 marks an empty slot; it still takes up its index, which keeps later fonts at
        // their archive positions.
        if (off == 0) continue;
        if (off >= archiveSize) return fail("record lies outside the archive", i);
        auto* font = new (std::nothrow) CFont();
        if (!font) return fail("could not be had", i);
        const char* why = nullptr;
        const bool ok = version >= 17 ? font->LoadFromChunk(archive + off, archive, archiveSize, &why)
                                      : font->LoadLegacyRecord(archive + off, archive, archiveSize, &why);
        if (!ok)
        {
            delete font;
            return fail(why ? why : "record does not fit the archive", i);
        }
        // From here the table owns the font, so the name failure below returns without deleting
        // it.
        s_fonts[i] = s_archiveFonts[i] = font;
        // The slot's name is the asset name at the record's start (the record
        // was found to fit by the load above).
        if (const uint32_t nameOff = Words_ReadU32(archive + off))
        {
            const char* name = Words_Text(archive, archiveSize, nameOff);
            if (!name) return fail("name lies outside the archive", i);
            s_names[i] = CopyName(name);
        }
    }
    return true;
}

const char* Font_LoadError()
{
    return s_loadError;
}

int32_t Font_ArchiveCount()
{
    return s_archiveCount;
}

// Puts the font loaded from the archive back into its slot and deletes whatever replaced it. The
// slot's name is left alone.
void Font_RestoreArchiveFont(int32_t index)
{
    if (index < 0 || index >= s_archiveCount || index >= s_count) return;
    CFont* font = s_archiveFonts[index];
    if (!font || s_fonts[index] == font) return; // destroyed since, or still in place
    delete s_fonts[index];
    s_fonts[index] = font;
}

CFont* Font_CreateFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    auto* font = new (std::nothrow) CFont();
    if (font && !font->LoadFromSprite(sprite, characters, proportional, separation))
    {
        delete font;
        font = nullptr;
    }
    return font;
}

namespace
{
// The characters first, first + 1, ... one per frame of the sprite, as UTF-8.
std::string SpriteCharacters(int32_t sprite, int32_t first)
{
    const CSprite* s = Sprite_Get(sprite);
    std::string text;
    for (int32_t i = 0; s && i < s->m_numFrames; ++i)
    {
        // The lower bound of 1 keeps a NUL out of the text, which is passed on as a C string and
        // would end there.
        const uint32_t c = (uint32_t)std::clamp(first + i, 1, 0x10FFFF);
        if (c < 0x80)
            text += (char)c;
        else if (c < 0x800)
            text += {(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            text += {(char)(0xE0 | (c >> 12)), (char)(0x80 | ((c >> 6) & 0x3F)), (char)(0x80 | (c & 0x3F))};
        else
            text += {(char)(0xF0 | (c >> 18)), (char)(0x80 | ((c >> 12) & 0x3F)), (char)(0x80 | ((c >> 6) & 0x3F)),
                     (char)(0x80 | (c & 0x3F))};
    }
    return text;
}
} // namespace

int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    return Font_Append(Font_CreateFromSprite(sprite, characters, proportional, separation));
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    // The temporary string lives until the full call returns, so the pointer is good for as long
    // as the font is being built.
    return Font_AddSpriteExt(sprite, SpriteCharacters(sprite, first).c_str(), proportional, separation);
}

// Returns 1 on success and 0 otherwise. Unlike Font_Delete it accepts an empty slot, and the slot
// keeps its name.
int32_t Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                              int32_t separation)
{
    if (index < 0 || index >= s_count) return 0;
    // The new font is built before the old one is destroyed, so a failure leaves the slot as it
    // was.
    CFont* font = Font_CreateFromSprite(sprite, characters, proportional, separation);
    if (!font) return 0;
    DestroySlotFont(index);
    s_fonts[index] = font;
    return 1;
}

int32_t Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    return Font_ReplaceSpriteExt(index, sprite, SpriteCharacters(sprite, first).c_str(), proportional, separation);
}

CFont* Font_CreateFixedAdvance(int32_t advance, int32_t lineHeight)
{
    // Below 3 the one-pixel ring would leave no box inside it; the upper limit keeps the sizes
    // within the int16_t glyph fields.
    if (advance < 3 || lineHeight < 3 || advance > 1024 || lineHeight > 1024) return nullptr;
    // One box on a transparent ring: every glyph but the space samples it.
    const size_t pixelCount = (size_t)advance * lineHeight;
    auto* pixels = (uint32_t*)MemMgr_Alloc(pixelCount * 4);
    constexpr int32_t kGlyphs = 96 + 1; // 32..127, then U+25AF
    auto* glyphs = (FontGlyphDescription*)MemMgr_Alloc(sizeof(FontGlyphDescription) * kGlyphs);
    CFont* font = nullptr;
    if (pixels && glyphs)
    {
        for (int32_t y = 1; y < lineHeight - 1; ++y)
            for (int32_t x = 1; x < advance - 1; ++x)
                pixels[(size_t)y * advance + x] = 0xFFFFFFFFu;
        for (int32_t i = 0; i < kGlyphs; ++i)
        {
            const auto ch = (uint16_t)(i < 96 ? 32 + i : 0x25AF);
            // The space gets a zero-sized glyph but the same shift, so it still advances the pen.
            // With advance 8 and line height 16 the other glyphs are 6 by 14 boxes, one pixel in
            // from each side.
            const bool box = ch != 32;
            glyphs[i] = FontGlyphDescription{.character = ch,
                                             .x = 1,
                                             .y = 1,
                                             .w = (int16_t)(box ? advance - 2 : 0),
                                             .h = (int16_t)(box ? lineHeight - 2 : 0),
                                             .shift = (int16_t)advance,
                                             .offset = 1,
                                             .yoffset = 1,
                                             .kerningCount = 0,
                                             .kerning = nullptr};
        }
        const FontDescription d{.name = "fixed",
                                .size = (float)lineHeight,
                                .bold = false,
                                .italic = false,
                                .first = 32,
                                .last = 127,
                                .xScale = 1.0f,
                                .yScale = 1.0f,
                                .lineHeight = lineHeight,
                                .glyphCount = kGlyphs,
                                .glyphs = glyphs,
                                .pixels = (const uint8_t*)pixels,
                                .width = advance,
                                .height = lineHeight};
        font = new (std::nothrow) CFont(d);
        // A constructor cannot return failure, so m_valid is checked and a half-built font is
        // turned into null.
        if (font && !font->m_valid)
        {
            delete font;
            font = nullptr;
        }
    }
    // Both buffers are released on success and failure alike, so the finished font must not depend
    // on them.
    MemMgr_Free(glyphs);
    MemMgr_Free(pixels);
    return font;
}

CFont* Font_CreateDefault()
{
    auto* font = new (std::nothrow) CFont(Font_DefaultDescription());
    if (font && !font->m_valid)
    {
        delete font;
        font = nullptr;
    }
    return font;
}
