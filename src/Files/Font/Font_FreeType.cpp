// Scalable fonts, the glyph cache, SDF rendering and effects (see the header).
//
// Index of this file:
// [SECTION] FreeType state
// [SECTION] the glyph cache
// [SECTION] scalable fonts
// [SECTION] SDF and effects
#include "Files/Font/Font_FreeType.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_FixedFunction.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/IO/LoadSave.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Variable/Variable_Services.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// =============================================================================
// [SECTION] FreeType state
// =============================================================================

namespace
{
// Null until Font_InitFreeType succeeds and again after Font_ShutdownFreeType; Font_GiveSpread
// does nothing while it is null.
FT_Library s_library = nullptr;
// Stays 8 when the property cannot be read. New scalable fonts start with this spread.
int32_t s_defaultSpread = 8;
int32_t s_givenSpread = 8; // the value FreeType's "bsdf" module has now
// Read once per font, in Font_CreateScalable, so a change reaches only fonts created afterwards.
bool s_addAntialias = true;

// 26.6 fixed point to whole pixels, rounding towards positive infinity: 64 gives 1, 65 gives 2,
// and -65 gives -1.
int32_t RoundUp26(FT_Pos v)
{
    return (int32_t)((v + 63) >> 6);
}
} // namespace

// Repeated calls return at once, so Font_CreateScalable can call it for every font. A failure
// leaves s_library null and the next call tries again; failing to read the spread is only logged.
bool Font_InitFreeType()
{
    if (s_library) return true;
    const FT_Error e = FT_Init_FreeType(&s_library);
    if (e)
    {
        g_ConsoleOutput.Output("Error while initialising FreeType %d\n", (int)e);
        s_library = nullptr;
        return false;
    }
    FT_Int spread = 0;
    const FT_Error s = FT_Property_Get(s_library, "bsdf", "spread", &spread);
    if (s)
        g_ConsoleOutput.Output("Couldn't get SDF spread value from FreeType %d\n", (int)s);
    else
        s_defaultSpread = (int32_t)spread;
    s_givenSpread = s_defaultSpread;
    return true;
}

void Font_ShutdownFreeType()
{
    // FT_Done_FreeType also destroys the faces still open on the library, so scalable fonts, whose
    // runtimes call FT_Done_Face, have to be deleted first.
    if (s_library) FT_Done_FreeType(s_library);
    s_library = nullptr;
}

// Changes the process-wide spread only when it differs from the last one accepted. After a refusal
// s_givenSpread keeps the old value, so the next call with the same spread tries again.
void Font_GiveSpread(int32_t spread, const char* fontName)
{
    if (spread == s_givenSpread || !s_library) return;
    FT_Int value = spread;
    if (FT_Property_Set(s_library, "bsdf", "spread", &value))
        g_ConsoleOutput.Output("Could not set spread value of %d for SDF rendering of font %s\n", spread,
                               fontName ? fontName : "unknown");
    else
        s_givenSpread = spread;
}

int32_t Font_DefaultSDFSpread()
{
    return s_defaultSpread;
}

void Font_SetTexturePageSize(int32_t size)
{
    // Consulted when a scalable font is created; pages that already exist keep their size.
    g_VariableFontTexturePageSize = size;
}

int32_t Font_GetTexturePageSize()
{
    return (int32_t)g_VariableFontTexturePageSize;
}

void Font_SetAddAntialias(bool on)
{
    s_addAntialias = on;
}

bool Font_GetAddAntialias()
{
    return s_addAntialias;
}

// =============================================================================
// [SECTION] the glyph cache
// =============================================================================

namespace
{
// White with alpha 0. Glyph texels are white too and differ only in alpha, so filtering at a
// glyph's edge blends no dark colour in.
constexpr uint32_t kClearTexel = 0x00FFFFFFu;

CTexture* PageTexture(int32_t page)
{
    return page >= 0 ? GR_Texture_GetDeviceTexture(page) : nullptr;
}
} // namespace

// Null when the page has no texture, no pixels in memory or another format; AddGlyph then reports
// an error and leaves the glyph without a position.
uint32_t* GlyphCache::Pixels() const
{
    CTexture* t = PageTexture(texturePage);
    return t && t->m_pixels && t->m_format == 6 ? (uint32_t*)t->m_pixels : nullptr;
}

bool GlyphCache::Init(int32_t page, FT_FaceRec_* f, int32_t s)
{
    face = f;
    spread = s;
    texturePage = page;
    CTexture* t = PageTexture(page);
    if (!t || !t->m_pixels) return false;
    textureWidth = t->m_width;
    textureHeight = t->m_height;
    // With both at -1 the first rendered bitmap exceeds them, which makes AddGlyph call Rebuild.
    // No slots exist before that.
    maxGlyphWidth = maxGlyphHeight = -1;
    std::fill_n((uint32_t*)t->m_pixels, (size_t)textureWidth * textureHeight, kClearTexel);
    return true;
}

void GlyphCache::Clear()
{
    // Position -1,-1 means "not in the cache", so FontRuntime_Touch renders these glyphs again
    // when they are next drawn. The runtime's glyphSlots entries now point at freed slots, but an
    // entry is read only while its glyph has a position.
    for (int32_t i = 0; i < slotCount; ++i)
        if (slots[i].glyph) slots[i].glyph->x = slots[i].glyph->y = -1;
    delete[] slots;
    slots = nullptr;
    front = back = nullptr;
    slotCount = 0;
}

// Divides the page into equal cells big enough for the largest glyph seen so far and links them
// into a list from front to back. Every cached glyph loses its cell and is rendered again on
// demand.
void GlyphCache::Rebuild()
{
    // The new cells start unused, so nothing would flush before they are
    // written: quads batched from the old layout are drawn first.
    GR_Batch_Flush();
    Clear();
    if (maxGlyphWidth <= 0 || maxGlyphHeight <= 0) return;
    const int32_t cw = maxGlyphWidth + 2 * marginX, ch = maxGlyphHeight + 2 * marginY;
    // A 256x256 page with cells of 20x24 gives 10 rows of 12, so 120 slots. The minimum of 1 gives
    // even an oversized glyph a slot, and the bounds test in AddGlyph then reports it.
    const int64_t count = std::max<int64_t>((int64_t)(textureHeight / ch) * (textureWidth / cw), 1);
    slots = new (std::nothrow) GlyphCacheSlot[(size_t)count];
    if (!slots) return;
    slotCount = (int32_t)count;
    int32_t x = marginX, y = marginY;
    for (int32_t i = 0; i < slotCount; ++i)
    {
        GlyphCacheSlot& s = slots[i];
        s.x = x;
        s.y = y;
        s.previous = back;
        if (back) back->next = &s;
        back = &s;
        if (!front) front = &s;
        // Wraps when the next cell, margins included, would pass the right edge. With a 256 wide
        // page and 20 wide cells the twelfth ends at 240 and a thirteenth would end at 260, so
        // rows hold the same 12 columns that the slot count assumes.
        if (textureWidth - maxGlyphWidth - marginX < cw + x)
        {
            x = marginX;
            y += ch;
        }
        else
            x += cw;
    }
}

// Renders a glyph into the slot at the back of the list and moves that slot to the front. Since
// FontRuntime_Touch renews only the stamp and not the list order, the glyph replaced is the one
// placed longest ago. Returns null only when there are no slots; a returned slot may still hold a
// glyph whose position is -1,-1.
GlyphCacheSlot* GlyphCache::AddGlyph(FontGlyph* glyph, int32_t stamp, bool antialias)
{
    auto* f = (FT_Face)face;
    bool rendered = false;
    if (f)
    {
        const FT_UInt index = FT_Get_Char_Index(f, glyph->character);
        rendered = !FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) &&
                   !FT_Render_Glyph(f->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
        // The spread is FreeType's process-wide setting: a glyph cached outside
        // a drawing pass (a measure, another font's pass) takes this font's.
        if (rendered && sdf) Font_GiveSpread(spread, nullptr);
        // The glyph is already a bitmap here, so FreeType converts it with its "bsdf" module, the
        // one Font_GiveSpread sets. If this fails, the glyph still takes a slot, but its cell
        // stays clear.
        if (rendered && sdf) rendered = !FT_Render_Glyph(f->glyph, FT_RENDER_MODE_SDF);
    }
    int32_t topRaw = 0, top = 0;
    const FT_Bitmap* bitmap = rendered ? &f->glyph->bitmap : nullptr;
    if (bitmap)
    {
        // Pixels from the font's ascender down to the top of the bitmap. An ascender of 960 and a
        // bearing of 704 (15 and 11 pixels) give 4 blank rows, stored as part of the glyph. A
        // glyph rising above the ascender gives a negative value, which becomes its yoffset
        // instead.
        topRaw = RoundUp26(f->size->metrics.ascender - f->glyph->metrics.horiBearingY);
        top = std::max(0, topRaw);
        const int32_t w = (int32_t)bitmap->width, h = top + (int32_t)bitmap->rows;
        // The maxima only grow: from 10x20, a glyph of 12x18 makes the cells fit 12x20. Rebuilding
        // leaves the face's bitmap alone, so it can still be copied below.
        if (w > maxGlyphWidth || h > maxGlyphHeight)
        {
            maxGlyphWidth = std::max(maxGlyphWidth, w);
            maxGlyphHeight = std::max(maxGlyphHeight, h);
            Rebuild();
        }
    }
    GlyphCacheSlot* s = back;
    // Without slots the glyph keeps its position of -1,-1, so the next draw tries again.
    if (!s) return nullptr;
    // A lone slot is both front and back and needs no relinking.
    if (s != front)
    {
        back = s->previous;
        back->next = nullptr;
        s->previous = nullptr;
        s->next = front;
        front->previous = s;
        front = s;
    }
    if (s->glyph)
    {
        // Quads of this frame may still sample the cell: draw them first.
        if (s->stamp == stamp) GR_Batch_Flush();
        // The glyph that loses this cell is marked as not cached; otherwise it would go on being
        // drawn from texels that now show another glyph.
        s->glyph->x = s->glyph->y = -1;
    }
    s->glyph = glyph;
    glyph->x = (int16_t)s->x;
    glyph->y = (int16_t)s->y;

    const int32_t cw = maxGlyphWidth + 2 * marginX, ch = maxGlyphHeight + 2 * marginY;
    // The slot's position is that of the glyph itself; the cell starts one margin further up and
    // to the left.
    const int32_t x0 = s->x - marginX, y0 = s->y - marginY;
    uint32_t* pixels = Pixels();
    if (x0 < 0 || y0 < 0 || x0 + cw > textureWidth || y0 + ch > textureHeight || !pixels)
    {
        g_ConsoleOutput.Output("ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds "
                               "are %d,%d to %d,%d\n",
                               textureWidth, textureHeight, x0, y0, x0 + cw, y0 + ch);
        // Back to "not cached", although the slot keeps pointing to the glyph. Each later draw
        // therefore tries, and reports, again.
        glyph->x = glyph->y = -1;
        return s;
    }
    // Clears the whole cell, margins included, because the glyph before may have been larger and
    // the border drawn around each glyph samples the margin.
    for (int32_t r = 0; r < ch; ++r)
        std::fill_n(pixels + (size_t)(y0 + r) * textureWidth + x0, cw, kClearTexel);
    if (bitmap)
    {
        const FT_Glyph_Metrics& m = f->glyph->metrics;
        // The rendered bitmap's measures replace those Font_CreateScalable worked out from the
        // outline; an SDF bitmap, for one, is wider and taller by the spread on each side.
        glyph->w = (int16_t)bitmap->width;
        glyph->shift = (int16_t)RoundUp26(f->glyph->advance.x);
        glyph->offset = (int16_t)RoundUp26(m.horiBearingX);
        if (topRaw < 0) glyph->yoffset = (int16_t)topRaw;
        glyph->h = (int16_t)(top + (int32_t)bitmap->rows);
        const int32_t rows = std::min((int32_t)bitmap->rows, maxGlyphHeight - top);
        const int32_t pitch = bitmap->pitch;
        for (int32_t r = 0; r < rows; ++r)
        {
            // A negative pitch means the rows are stored bottom first: with 10 rows, row 0 is read
            // from the tenth row in memory.
            const uint8_t* src =
                pitch >= 0 ? bitmap->buffer + (size_t)r * pitch
                           : bitmap->buffer + (size_t)((int32_t)bitmap->rows - 1 - r) * (size_t)(-pitch);
            uint32_t* dst = pixels + (size_t)(s->y + top + r) * textureWidth + s->x;
            for (uint32_t c = 0; c < bitmap->width; ++c)
            {
                uint32_t a;
                // Brings each pixel format to an alpha of 0 to 255. Packed formats hold the
                // leftmost pixel in the high bits, so mono pixel 5 is bit 2 of its byte; two-bit
                // values scale by 85 (3 becomes 255) and four-bit values by 17 (15 becomes 255).
                switch (bitmap->pixel_mode)
                {
                case FT_PIXEL_MODE_MONO: a = (src[c >> 3] >> (7 - (c & 7))) & 1 ? 255 : 0; break;
                case FT_PIXEL_MODE_GRAY2: a = ((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 85; break;
                case FT_PIXEL_MODE_GRAY4: a = ((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 17; break;
                case FT_PIXEL_MODE_GRAY:
                case FT_PIXEL_MODE_LCD:
                case FT_PIXEL_MODE_LCD_V: a = src[c]; break;
                // No real alpha exceeds 255, so this value can mark a format that is not handled,
                // whose texels stay clear.
                default: a = 0xFFFFFFFFu; break;
                }
                if (a != 0xFFFFFFFFu) dst[c] = (a << 24) | 0xFFFFFFu;
            }
        }
    }
    Graphics::UpdateTextureRegion(PageTexture(texturePage), x0, y0, cw, ch);
    return s;
}

// =============================================================================
// [SECTION] scalable fonts
// =============================================================================

FontRuntime::~FontRuntime()
{
    // Writes -1 into the records of the cached glyphs, so the font's glyph block must still exist
    // when the runtime is deleted.
    cache.Clear();
    delete[] glyphSlots;
    // FT_New_Memory_Face reads the file bytes in place, so the face has to be closed before they
    // are freed.
    if (face) FT_Done_Face((FT_Face)face);
    MemMgr_Free(fileBytes);
}

namespace
{
// A relative name that stays relative: no leading separator or drive, no ".." part.
bool PlainRelativeName(const char* name)
{
    if (!name || !*name || name[0] == '/' || name[0] == '\\' || strchr(name, ':')) return false;
    for (const char* p = name; *p;)
    {
        const char* e = p;
        while (*e && *e != '/' && *e != '\\')
            ++e;
        // Only a part that is exactly ".." is refused: "fonts/../a.ttf" fails, while "a..b.ttf"
        // passes.
        if (e - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *e ? e + 1 : e;
    }
    return true;
}

// A file in the save area takes precedence over a bundled one of the same name. The caller frees
// the buffer with MemMgr_Free. Null when the name is refused or neither place has the file.
uint8_t* ReadFontFile(const char* name, int32_t* length)
{
    if (!PlainRelativeName(name)) return nullptr;
    if (LoadSave_SaveFileExists(name)) return (uint8_t*)LoadSave_ReadSaveFile(name, length);
    if (LoadSave_BundleFileExists(name)) return (uint8_t*)LoadSave_ReadBundleFile(name, length);
    return nullptr;
}

// Values in font tables are big-endian.
uint16_t U16(const uint8_t* p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

// Left and right are glyph indices, not characters, and the value is in unscaled font units.
// Font_CreateScalable converts both.
struct KernPair
{
    uint16_t right, left;
    int16_t value;
};

// The horizontal, not-minimum format-0 pairs of the face's 'kern' table, by right glyph.
std::vector<KernPair> ReadKernTable(FT_Face face)
{
    std::vector<KernPair> pairs;
    FT_ULong length = 0;
    // With no buffer and a length of 0, FT_Load_Sfnt_Table only reports the table's size; the
    // second call below reads the data.
    if (!FT_HAS_KERNING(face) || FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) || length < 4)
        return pairs;
    std::vector<uint8_t> t(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, t.data(), &length)) return pairs;
    const size_t size = t.size();
    const uint16_t tables = U16(&t[2]);
    size_t at = 4;
    for (uint16_t i = 0; i < tables && at + 6 <= size; ++i)
    {
        const size_t subLength = U16(&t[at + 2]);
        // A subtable is at least its 6-byte header. A length of 0 would otherwise leave the offset
        // standing still and read the same header again.
        if (subLength < 6) break;
        const uint8_t format = t[at + 4], coverage = t[at + 5];
        // The stored length may run past the table, so pairs are read only up to the nearer of the
        // two ends.
        const size_t end = std::min(at + subLength, size);
        if (format == 0 && (coverage & 3) == 1 && at + 8 <= end)
        {
            const uint16_t count = U16(&t[at + 6]);
            // Skips the 6-byte subtable header and the 8 bytes of pair count and search fields;
            // each pair then takes 6 bytes: left, right, value.
            size_t p = at + 14;
            for (uint16_t k = 0; k < count && p + 6 <= end; ++k, p += 6)
                pairs.push_back(KernPair{U16(&t[p + 2]), U16(&t[p]), (int16_t)U16(&t[p + 4])});
        }
        at += subLength;
    }
    // Font_CreateScalable looks pairs up by right glyph with equal_range, which needs this order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const KernPair& a, const KernPair& b) { return a.right < b.right; });
    return pairs;
}

// One glyph index may serve several characters, so the same glyph can appear in more than one
// entry.
struct Partner
{
    FT_UInt glyph;
    uint32_t character;
};

// Kerning is kept flat as previous character, amount, previous character, amount, the layout the
// description expects. The glyph's own kerning pointer stays null until the last loop, when the
// vectors have stopped growing.
struct GlyphBuild
{
    FontGlyphDescription glyph;
    std::vector<int16_t> kerning;
};
} // namespace

// Opens the file, measures every character the face maps, collects kerning and builds a CFont over
// a blank page; the glyph images are rendered later, as FontRuntime_Touch meets them. Returns null
// on failure with everything acquired so far released.
CFont* Font_CreateScalable(const char* fileName, float size, bool bold, bool italic, int32_t first,
                           int32_t last)
{
    if (!Font_InitFreeType()) return nullptr;
    first = std::max(first, 0);
    (void)last; // replaced by the largest code the face maps
    int32_t length = 0;
    uint8_t* bytes = ReadFontFile(fileName, &length);
    if (!bytes)
    {
        g_ConsoleOutput.Output("FreeType :: unable to find font file %s\n", fileName ? fileName : "");
        return nullptr;
    }
    auto* runtime = new (std::nothrow) FontRuntime;
    if (!runtime)
    {
        MemMgr_Free(bytes);
        return nullptr;
    }
    // From here deleting the runtime also frees the bytes, and the face too once it is stored
    // below.
    runtime->fileBytes = bytes;
    runtime->antialias = s_addAntialias ? 3 : 0;
    FT_Face face = nullptr;
    FT_Error e = FT_New_Memory_Face(s_library, bytes, length, 0, &face);
    if (e)
    {
        g_ConsoleOutput.Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", (unsigned)e, (int)e,
                               fileName);
        delete runtime;
        return nullptr;
    }
    runtime->face = (FT_FaceRec_*)face;
    // Points in 26.6 form: a size of 12 becomes 768, which at 96 dpi gives 16 pixels per em.
    const FT_F26Dot6 height = (FT_F26Dot6)(size * 64.0f);
    // Sizes FreeType could not scale to are refused as it refuses its own.
    e = size > 0.0f && size < 10000.0f ? FT_Set_Char_Size(face, 0, height, 96, 96) : FT_Err_Invalid_Pixel_Size;
    if (e)
    {
        g_ConsoleOutput.Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", (unsigned)e, (int)e);
        delete runtime;
        return nullptr;
    }
    if ((e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0)
    {
        g_ConsoleOutput.Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                               (unsigned)e, (int)e);
        delete runtime;
        return nullptr;
    }

    // The characters below 0x10000 the face maps, with their glyph indices.
    std::vector<Partner> mapped;
    // FreeType yields the codes in ascending order and sets the glyph index to 0 after the last.
    // Codes from 0x10000 up do not fit the 16-bit character field and are left out.
    FT_UInt gi = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi))
        if (c < 0x10000) mapped.push_back(Partner{gi, (uint32_t)c});
    int32_t largest = 0;
    for (const Partner& p : mapped)
        largest = std::max(largest, (int32_t)p.character);
    // With this upper limit the range tests below exclude only characters under first, and only
    // from kerning: every mapped character still gets a glyph.
    last = largest;

    // Kerning partners: the characters within [first, last], by glyph index.
    std::vector<Partner> partners;
    for (const Partner& p : mapped)
        if ((int32_t)p.character >= first && (int32_t)p.character <= last) partners.push_back(p);
    std::stable_sort(partners.begin(), partners.end(),
                     [](const Partner& a, const Partner& b) { return a.glyph < b.glyph; });
    const std::vector<KernPair> kern = ReadKernTable(face);

    // One more than the mapped characters, for a space that exists even if the face maps none.
    // When it does map one, the table holds character 32 twice.
    std::vector<GlyphBuild> glyphs(mapped.size() + 1);
    const FT_Pos ascender = face->size->metrics.ascender;
    int16_t spaceShift = 0;
    if (!FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT))
        spaceShift = (int16_t)RoundUp26(face->glyph->advance.x);
    // Only an advance and no size: FontRuntime_Touch passes over glyphs of zero area, so this one
    // takes no cell.
    glyphs[0].glyph = FontGlyphDescription{32, 0, 0, 0, 0, spaceShift, 0, 0, 0, nullptr};
    for (size_t i = 0; i < mapped.size(); ++i)
    {
        GlyphBuild& b = glyphs[i + 1];
        const Partner& p = mapped[i];
        // Starts at -1,-1, outside the cache. If the glyph cannot be loaded, its size and advance
        // stay 0.
        b.glyph = FontGlyphDescription{(uint16_t)p.character, -1, -1, 0, 0, 0, 0, 0, 0, nullptr};
        if (!FT_Load_Glyph(face, p.glyph, FT_LOAD_DEFAULT))
        {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            b.glyph.w = (int16_t)RoundUp26(m.width);
            // Height from the ascender line to the glyph's bottom, rounded up. An ascender of 960,
            // a bearing of 704 and a height of 704 give 15: the 4 blank rows and 11 glyph rows
            // that AddGlyph also arrives at.
            b.glyph.h = (int16_t)((m.height + ascender + 63 - m.horiBearingY) >> 6);
            b.glyph.shift = (int16_t)RoundUp26(face->glyph->advance.x);
            b.glyph.offset = (int16_t)RoundUp26(m.horiBearingX);
        }
        if (kern.empty() || (int32_t)p.character < first || (int32_t)p.character > last) continue;
        auto range = std::equal_range(kern.begin(), kern.end(), KernPair{(uint16_t)p.glyph, 0, 0},
                                      [](const KernPair& a, const KernPair& c) { return a.right < c.right; });
        for (auto k = range.first; k != range.second; ++k)
        {
            // A pair names its left glyph by index, so it yields one entry for every character
            // that glyph serves.
            auto left = std::equal_range(partners.begin(), partners.end(), Partner{k->left, 0},
                                         [](const Partner& a, const Partner& c) { return a.glyph < c.glyph; });
            for (auto q = left.first; q != left.second; ++q)
            {
                if (b.kerning.empty()) b.kerning.reserve(256);
                b.kerning.push_back((int16_t)q->character);
                // The scale turns font units into 26.6 pixels, and adding 32 rounds to the nearest
                // pixel. At 16 pixels per em and 2048 units, a value of -100 becomes -50, which
                // rounds to -1.
                b.kerning.push_back((int16_t)((FT_MulFix(k->value, face->size->metrics.x_scale) + 32) >> 6));
            }
        }
    }
    // Being stable, the sort keeps the added space ahead of one the face maps itself.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const GlyphBuild& a, const GlyphBuild& b) { return a.glyph.character < b.glyph.character; });
    std::vector<FontGlyphDescription> table(glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        GlyphBuild& b = glyphs[i];
        // Pairs sorted by previous character for the font's search.
        const size_t n = b.kerning.size() / 2;
        std::vector<std::pair<uint16_t, int16_t>> sorted(n);
        for (size_t k = 0; k < n; ++k)
            sorted[k] = {(uint16_t)b.kerning[2 * k], b.kerning[2 * k + 1]};
        // Compares as unsigned: character 0x9000 is negative as int16_t but still sorts after
        // 0x0041.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (size_t k = 0; k < n; ++k)
        {
            b.kerning[2 * k] = (int16_t)sorted[k].first;
            b.kerning[2 * k + 1] = sorted[k].second;
        }
        table[i] = b.glyph;
        // The count is a 16-bit signed field; pairs past 32767, those with the highest previous
        // characters, are dropped.
        table[i].kerningCount = (int16_t)std::min<size_t>(n, 0x7FFF);
        table[i].kerning = n ? b.kerning.data() : nullptr;
    }

    const int32_t lineHeight = RoundUp26(face->size->metrics.height);
    const int32_t cellW = RoundUp26(face->size->metrics.max_advance) + 4, cellH = lineHeight + 4;
    int64_t page = std::max(Font_GetTexturePageSize(), 1);
    const int64_t entries = (int64_t)mapped.size() + 1;
    // Halves the page while its area would hold more than four cells per glyph. From 2048 with
    // cells of 20x24 and 101 entries it goes to 256: 512 still holds 546 cells, above the limit of
    // 404, while 256 holds 136.
    while (page > 1 && page * page / std::max<int64_t>((int64_t)cellW * cellH, 1) > 4 * entries)
        page /= 2;
    // A page is at most 4096 texels square whatever the variable asks.
    page = std::min<int64_t>(page, 4096);
    std::vector<uint32_t> blank((size_t)(page * page), kClearTexel);

    // The description points into vectors local to this function, so they have to stay unchanged
    // until the constructor has made the font's own records.
    const FontDescription d{.name = fileName,
                            .size = size,
                            .bold = bold,
                            .italic = italic,
                            .first = first,
                            .last = last,
                            .xScale = 1.0f,
                            .yScale = 1.0f,
                            .lineHeight = lineHeight,
                            .glyphCount = (int32_t)table.size(),
                            .glyphs = table.data(),
                            .pixels = (const uint8_t*)blank.data(),
                            .width = (int32_t)page,
                            .height = (int32_t)page};
    auto* font = new (std::nothrow) CFont(d);
    if (!font || !font->m_valid || !font->m_pageEntry)
    {
        delete font;
        delete runtime;
        return nullptr;
    }
    font->m_sdfSpread = s_defaultSpread;
    font->m_ascender = (int32_t)(ascender >> 6);
    runtime->glyphCount = font->m_glyphCount;
    // Runs parallel to m_glyphs by index and starts as all null.
    runtime->glyphSlots = new (std::nothrow) GlyphCacheSlot*[(size_t)std::max(font->m_glyphCount, 1)]();
    if (!runtime->glyphSlots || !runtime->cache.Init(font->m_pageEntry->tp, runtime->face, s_defaultSpread))
    {
        delete font;
        delete runtime;
        return nullptr;
    }
    // Handed over last: until here the font does not know the runtime, which is why the failure
    // paths delete the two separately.
    font->m_runtime = runtime;
    return font;
}

namespace
{
// Finds the first entry with the glyph's character, then steps through its equals comparing
// pointers, so each of two spaces gets its own index. Gives -1 for a glyph outside this font's
// table.
int32_t GlyphIndex(const CFont& font, const FontGlyph* glyph)
{
    // The table is sorted by character; equal characters (the space) sit together.
    int32_t lo = 0, hi = font.m_glyphCount - 1;
    while (lo <= hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        if (font.m_glyphs[mid]->character < glyph->character)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    for (int32_t i = lo; i < font.m_glyphCount && font.m_glyphs[i]->character == glyph->character; ++i)
        if (font.m_glyphs[i] == glyph) return i;
    return -1;
}
} // namespace

// Makes sure a glyph about to be drawn has a cell, and records the frame of its use. Adding
// another glyph may take the cell away or rebuild the page, so the position should be read before
// the next call.
const FontGlyph* FontRuntime_Touch(const CFont& font, const FontGlyph* glyph)
{
    FontRuntime* rt = font.m_runtime;
    if (!rt || (int32_t)glyph->w * glyph->h <= 0) return glyph;
    const int32_t index = GlyphIndex(font, glyph);
    if (index < 0) return glyph;
    // The glyph records are the font's own heap block: the cache places them.
    auto* g = const_cast<FontGlyph*>(glyph);
    const auto stamp = (int32_t)g_GR_FrameCount;
    if (g->x == -1 && g->y == -1) rt->glyphSlots[index] = rt->cache.AddGlyph(g, stamp, rt->antialias != 0);
    // Renewed on every use, not just on placement: AddGlyph flushes the batch only when the cell
    // it takes carries the current frame's stamp, and quads still waiting would otherwise sample
    // the new glyph.
    if (g->x != -1 || g->y != -1)
        if (GlyphCacheSlot* s = rt->glyphSlots[index]) s->stamp = stamp;
    return glyph;
}

// FindGlyph brings a scalable font's glyph into the cache, and the page entry's origin turns its
// position into one on the texture page. False only without a font or glyph; the outputs are then
// left alone.
bool Font_CacheGlyph(CFont* font, uint32_t character, int32_t* x, int32_t* y)
{
    const FontGlyph* g = font ? font->FindGlyph(character) : nullptr;
    if (!g) return false;
    const int32_t ex = font->m_pageEntry ? font->m_pageEntry->x : 0;
    const int32_t ey = font->m_pageEntry ? font->m_pageEntry->y : 0;
    *x = g->x + ex;
    *y = g->y + ey;
    return true;
}

// =============================================================================
// [SECTION] SDF and effects
// =============================================================================

bool Font_IsScalable(const CFont* font)
{
    return font && font->m_runtime;
}

bool Font_EnableSDF(CFont* font, bool on)
{
    if (!Font_IsScalable(font)) return false;
    font->m_sdfEnabled = on ? 1 : 0;
    GlyphCache& c = font->m_runtime->cache;
    // Cells hold either coverage or distances, so a change of mode discards them all. The glyphs
    // are rendered anew when next drawn.
    if (c.sdf != on)
    {
        c.sdf = on;
        c.Rebuild();
    }
    return true;
}

bool Font_SetSDFSpread(CFont* font, int32_t spread)
{
    if (!Font_IsScalable(font)) return false;
    font->m_sdfSpread = spread;
    GlyphCache& c = font->m_runtime->cache;
    if (c.spread != spread)
    {
        c.spread = spread;
        // Cells without SDF do not depend on the spread, so the new value is just kept for when
        // SDF is turned on.
        if (c.sdf) c.Rebuild();
    }
    return true;
}

// Points into the font itself, so it is valid only as long as the font is.
FontEffects* Font_GetEffects(CFont* font)
{
    return font ? &font->m_effects : nullptr;
}

namespace
{
// Tries the second spelling only when the first is absent. Without either, the output is left as
// it was.
bool Member(CScriptObject* params, const char* name, const char* other, double* out)
{
    RValue* v = params->FindMemberByName(name);
    if (!v && other) v = params->FindMemberByName(other);
    if (!v) return false;
    *out = RValue_ToReal(v);
    return true;
}

// The test of d against itself fails for NaN, so the old value stays; infinities end up at a
// limit.
void Number(CScriptObject* params, const char* name, float lo, float hi, float* out)
{
    double d;
    if (Member(params, name, nullptr, &d) && d == d) *out = (float)std::clamp(d, (double)lo, (double)hi);
}

void Flag(CScriptObject* params, const char* name, bool* out)
{
    double d;
    // A NaN compares false and so turns the flag off.
    if (Member(params, name, nullptr, &d)) *out = d > 0.5;
}

void Colour(CScriptObject* params, const char* name, const char* other, uint32_t* out)
{
    double d;
    // Going through int64_t keeps the low 32 bits: both 4294967295 and -1 give 0xFFFFFFFF.
    if (Member(params, name, other, &d) && d == d) *out = (uint32_t)(int64_t)d;
}

float Unclamped(CScriptObject* params, const char* name, float keep)
{
    double d;
    return Member(params, name, nullptr, &d) && d == d ? (float)d : keep;
}
} // namespace

// Members missing from params keep their current values, so effects can be changed a few at a
// time. The enabled field is not changed here.
void Font_SetEffects(CFont* font, CScriptObject* params)
{
    FontEffects* e = Font_GetEffects(font);
    if (!e || !params) return;
    Number(params, "thickness", -32, 32, &e->thickness);
    Colour(params, "coreColour", "coreColor", &e->coreColour);
    Number(params, "coreAlpha", 0, 1, &e->coreAlpha);
    Flag(params, "glowEnable", &e->glowEnable);
    Number(params, "glowStart", 0, 64, &e->glowStart);
    Number(params, "glowEnd", 0, 64, &e->glowEnd);
    Colour(params, "glowColour", "glowColor", &e->glowColour);
    Number(params, "glowAlpha", 0, 1, &e->glowAlpha);
    Flag(params, "outlineEnable", &e->outlineEnable);
    Number(params, "outlineDistance", 0, 64, &e->outlineDistance);
    Colour(params, "outlineColour", "outlineColor", &e->outlineColour);
    Number(params, "outlineAlpha", 0, 1, &e->outlineAlpha);
    Flag(params, "dropShadowEnable", &e->dropShadowEnable);
    Number(params, "dropShadowSoftness", 0, 64, &e->dropShadowSoftness);
    e->dropShadowOffsetX = Unclamped(params, "dropShadowOffsetX", e->dropShadowOffsetX);
    e->dropShadowOffsetY = Unclamped(params, "dropShadowOffsetY", e->dropShadowOffsetY);
    Colour(params, "dropShadowColour", "dropShadowColor", &e->dropShadowColour);
    Number(params, "dropShadowAlpha", 0, 1, &e->dropShadowAlpha);
}

namespace
{
// The kind of the running pass: 0 plain, 1 effects, 2 drop shadow, -1 for none.
// Font_BeginSDFRendering sets it once all is in place and Font_EndSDFRendering resets it.
int32_t s_activeProgram = -1;
bool s_gameSdfShader = false; // the active program is the game's own shader
// The sampler filters of stage 0 from before the pass, put back when it ends.
uint32_t s_savedMag = 0, s_savedMin = 0;

// The game's own SDF shader of a kind (plain, effects, drop shadow), when its
// archive has one that compiled: it stands in for the runner's program.
CShader* GameSdfShader(int n)
{
    static const char* const kNames[GR_FF_TEXT_PROGRAM_COUNT] = {"__vx_sdf_shader", "__vx_sdf_effect_shader",
                                                                 "__vx_sdf_blur_shader"};
    CShader* s = Shader_Get(Shader_FindByName(kNames[n]));
    return s && ShaderManager_GetProgram(s->programIndex) ? s : nullptr;
}

// Keeps thresholds strictly between 0 and 1. At spread 8 an outline distance of 64 works out at
// -3.5 and becomes 0.001.
float Clamp01(float v)
{
    return std::clamp(v, 0.001f, 0.9999f);
}

void SetColour(GLuint program, const char* name, uint32_t colour, float alpha)
{
    // Red is the low byte: 0xFF8000 gives red 0, green about 0.5 and blue 1.
    const float v[4] = {(float)(colour & 0xFF) / 255.0f, (float)((colour >> 8) & 0xFF) / 255.0f,
                        (float)((colour >> 16) & 0xFF) / 255.0f, alpha};
    glUniform4fv(glGetUniformLocation(program, name), 1, v);
}
} // namespace

// Selects the text program for an SDF font and sets its uniforms and filters until
// Font_EndSDFRendering. Every early return leaves s_activeProgram as it was, so when no pass was
// running the matching end does nothing.
void Font_BeginSDFRendering(const CFont* font, bool shadow, const FontEffects* params)
{
    if (!font || !font->IsSDF() || !font->m_pageEntry || !GR_DeviceReady()) return;
    CTexturePage* page = GR_Texture_Get(font->m_pageEntry->tp, false, false, false, true);
    if (!page || !page->deviceWidth || !page->deviceHeight) return;
    const int32_t spread = std::max(font->m_sdfSpread, 1);
    // Done before the game shader test, since text drawn with a game's shader renders its glyphs
    // with this spread too.
    if (font->m_runtime) Font_GiveSpread(spread, font->m_name ? font->m_name : "unknown");
    // A game shader draws the text itself.
    if (ShaderManager_CurrentProgram() >= 0 || s_activeProgram >= 0) return;
    const FontEffects& p = params ? *params : font->m_effects;
    const int n = p.enabled ? (shadow && p.dropShadowEnable ? 2 : 1) : 0;
    // Quads batched so far belong to the earlier program and filters, so they are drawn before
    // either changes.
    GR_Batch_Flush();
    ShaderProgram* program = nullptr;
    if (CShader* own = GameSdfShader(n))
    {
        // Made current as shader_set makes a game's shader current.
        Shader_SetPending(own);
        Shader_Apply();
        program = ShaderManager_GetProgram(own->programIndex);
        s_gameSdfShader = true;
    }
    else
    {
        GR_FF_SetTextProgram(n);
        program = ShaderManager_GetProgram(GR_FF_TextProgram());
        if (!program)
        {
            GR_FF_SetTextProgram(-1);
            return;
        }
    }
    // glUniform calls act on the program in use, so it has to be bound before the values below are
    // set.
    ShaderManager_UseProgram(program->program);
    const GLuint gp = program->program;
    // The g factor maps a distance in pixels onto the field's 0 to 1 range, where 0.5 is the
    // glyph's edge. At spread 8 it is 1/16, so with no thickness the core threshold is 0.5 and an
    // outline distance of 2 gives 0.375.
    const float k = 0.4f / (float)spread, g = 1.0f / (2.0f * (float)spread);
    const float dist[2] = {k * page->deviceWidth, k * page->deviceHeight};
    glUniform2fv(glGetUniformLocation(gp, "lf_SDF_Dist_UV"), 1, dist);
    if (n == 1)
    {
        glUniform1i(glGetUniformLocation(gp, "lf_SDF_DrawGlow"), p.glowEnable ? 1 : 0);
        // The end comes first because a greater distance gives a lower threshold: at spread 8 the
        // default range of 0 to 32 becomes 0.001 to 0.5.
        const float glow[2] = {Clamp01(1.0f - ((p.thickness + p.glowEnd) * g + 0.5f)),
                               Clamp01(1.0f - ((p.thickness + p.glowStart) * g + 0.5f))};
        glUniform2fv(glGetUniformLocation(gp, "lf_SDF_Glow_MinMax"), 1, glow);
        SetColour(gp, "lf_SDF_Glow_Col", p.glowColour, p.glowAlpha);
        glUniform1i(glGetUniformLocation(gp, "lf_SDF_DrawOutline"), p.outlineEnable ? 1 : 0);
        glUniform1f(glGetUniformLocation(gp, "lf_SDF_Outline_Thresh"),
                    Clamp01(1.0f - ((p.thickness + p.outlineDistance) * g + 0.5f)));
        SetColour(gp, "lf_SDF_Outline_Col", p.outlineColour, p.outlineAlpha);
        glUniform1f(glGetUniformLocation(gp, "lf_SDF_Core_Thresh"), Clamp01(1.0f - (p.thickness * g + 0.5f)));
        SetColour(gp, "lf_SDF_Core_Col", p.coreColour, p.coreAlpha);
    }
    if (n == 2)
    {
        // Half the softness falls on each side of the edge: a softness of 4 at spread 8 with no
        // thickness gives 0.375 and 0.625.
        const float blur[2] = {Clamp01(1.0f - ((p.thickness + p.dropShadowSoftness / 2) * g + 0.5f)),
                               1.0f - ((p.thickness - p.dropShadowSoftness / 2) * g + 0.5f)};
        glUniform2fv(glGetUniformLocation(gp, "lf_SDF_Blur_MinMax"), 1, blur);
        SetColour(gp, "lf_SDF_Blur_Col", p.dropShadowColour, p.dropShadowAlpha);
    }
    s_savedMag = g_States.GetSamplerState(0, SS_MagFilter);
    s_savedMin = g_States.GetSamplerState(0, SS_MinFilter);
    g_States.SetSamplerState(0, SS_MagFilter, 1);
    g_States.SetSamplerState(0, SS_MinFilter, 1);
    s_activeProgram = n;
}

void Font_EndSDFRendering()
{
    if (s_activeProgram < 0) return;
    // The text still in the batch needs the SDF program and filters, so it is drawn before they
    // are undone.
    GR_Batch_Flush();
    g_States.SetSamplerState(0, SS_MagFilter, s_savedMag);
    g_States.SetSamplerState(0, SS_MinFilter, s_savedMin);
    if (s_gameSdfShader)
    {
        // Undoes the game shader that Font_BeginSDFRendering made current; the runner's own text
        // programs need only the reset below.
        Shader_SetPending(nullptr);
        Shader_Apply();
        s_gameSdfShader = false;
    }
    GR_FF_SetTextProgram(-1);
    s_activeProgram = -1;
}

int32_t Font_ActiveSDFProgram()
{
    return s_activeProgram;
}
