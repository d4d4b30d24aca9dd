// CFont (see the header).
//
// Index of this file:
// [SECTION] construction
// [SECTION] glyphs and measures
// [SECTION] drawing
#include "Files/Font/Font_Class.h"

#include "Files/Base/Utf8.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Colour.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace
{
int32_t Saturate(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}
} // namespace

// =============================================================================
// [SECTION] construction
// =============================================================================

CFont::CFont(const FontDescription& d)
{
    // The name is copied, so the description's string need not outlive the font. A failed copy
    // only leaves the font unnamed; it does not make it invalid.
    if (d.name)
    {
        const size_t n = strlen(d.name);
        m_name = (char*)MemMgr_AllocNoClear(n + 1);
        if (m_name) memcpy(m_name, d.name, n + 1);
    }
    m_size = d.size;
    m_bold = d.bold;
    m_italic = d.italic;
    m_first = d.first;
    m_last = d.last;
    m_xScale = d.xScale;
    m_yScale = d.yScale;

    // All glyphs share one block, each followed directly by its kerning pairs at four bytes a pair
    // (two int16 values). A glyph with 3 pairs takes sizeof(FontGlyph) + 12 bytes. This sum must
    // match the steps of the fill loop below, or the loop writes past the block.
    size_t bytes = 0;
    for (int32_t i = 0; i < d.glyphCount; ++i)
        bytes +=
            sizeof(FontGlyph) + 4 * (size_t)(d.glyphs[i].kerningCount > 0 ? d.glyphs[i].kerningCount : 0);
    m_glyphBlock = d.glyphCount > 0 ? MemMgr_Alloc(bytes) : nullptr;
    m_glyphs = d.glyphCount > 0 ? (const FontGlyph**)MemMgr_Alloc(sizeof(FontGlyph*) * (size_t)d.glyphCount)
                                : nullptr;
    if (d.glyphCount > 0 && (!m_glyphBlock || !m_glyphs))
    {
        // m_glyphCount is not set on this path, so no lookup reaches the missing table. Whichever
        // block was obtained stays in its member for Clear to free.
        m_valid = 0;
        return;
    }
    auto* at = (uint8_t*)m_glyphBlock;
    int32_t tallest = 0;
    for (int32_t i = 0; i < d.glyphCount; ++i)
    {
        const FontGlyphDescription& s = d.glyphs[i];
        // A negative pair count is taken as none, just as in the size sum above.
        const int16_t pairs = s.kerningCount > 0 ? s.kerningCount : 0;
        auto* g = (FontGlyph*)at;
        *g = FontGlyph{s.character, s.x, s.y, s.w, s.h, s.shift, s.offset, s.yoffset, pairs};
        if (pairs) memcpy(g + 1, s.kerning, 4 * (size_t)pairs);
        m_glyphs[i] = g;
        at += sizeof(FontGlyph) + 4 * (size_t)pairs;
        if (s.h > tallest) tallest = s.h;
    }
    // The glyphs keep the order they came in: Search needs them ascending by character, and unlike
    // the two loaders this constructor does not sort.
    m_glyphCount = d.glyphCount;
    m_lineHeight = d.lineHeight > 0 ? d.lineHeight : tallest;

    // The page entry holds its sizes as int16, hence the limit of 0x7FFF a side. Without usable
    // pixels the font gets no page of its own here, but its metrics still work.
    if (d.pixels && d.width > 0 && d.height > 0 && d.width <= 0x7FFF && d.height <= 0x7FFF)
    {
        m_ownedPage = GR_Texture_Create(d.width, d.height, d.pixels, d.width * d.height * 4, 6, 0);
        m_ownedEntry = m_ownedPage >= 0 ? new (std::nothrow) TPageEntry{} : nullptr;
        // Catches both a page that could not be made and an entry that could not be allocated.
        if (!m_ownedEntry)
        {
            m_valid = 0;
            return;
        }
        // The entry spans the whole page from its corner at 0, 0, so glyph coordinates are page
        // texels as they stand.
        const auto w = (int16_t)d.width, h = (int16_t)d.height;
        *m_ownedEntry = TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, (int16_t)m_ownedPage};
        m_pageEntry = m_ownedEntry;
        // Kept as the page's identity: PageAlive and Clear compare it with what the index holds
        // now, since the index alone may have passed to another texture.
        m_pageTexture = GR_Texture_GetDeviceTexture(m_ownedPage);
        m_textureWidth = d.width;
        m_textureHeight = d.height;
    }
}

CFont::~CFont()
{
    Clear();
}

// Frees what the font owns and returns the fields to their defaults, so a loader can start afresh
// on a used font. It sets m_valid back to 1, so a caller that wants to mark failure must do so
// after this call.
void CFont::Clear()
{
    delete m_runtime;
    m_runtime = nullptr;
    // The page is freed only while it still holds the texture made for it: a
    // table emptied since then (device restart) may have given the index away.
    if (m_ownedPage >= 0 && m_pageTexture && GR_Texture_GetDeviceTexture(m_ownedPage) == m_pageTexture)
        GR_Texture_Free(m_ownedPage);
    delete m_ownedEntry;
    // This frees the pointer table only. Glyphs of a font loaded from an archive lie in the
    // archive itself and m_glyphBlock is null for them; other fonts keep theirs in that block.
    MemMgr_Free(m_glyphs);
    MemMgr_Free(m_glyphBlock);
    MemMgr_Free(m_name);
    m_ownedEntry = nullptr;
    m_glyphBlock = nullptr;
    m_ownedPage = -1;
    m_pageTexture = nullptr;
    m_name = nullptr;
    // Only forgotten, not freed: it points either at m_ownedEntry, deleted above, or into the
    // archive.
    m_pageEntry = nullptr;
    m_glyphs = nullptr;
    m_size = 12.0f;
    m_ascenderOffset = m_ascender = 0;
    m_sdfSpread = 0;
    m_effects = FontEffects{};
    m_sdfEnabled = 0;
    m_charset = m_antialias = 0;
    m_first = 32;
    m_last = 128;
    m_spriteIndex = -1;
    m_textureWidth = m_textureHeight = 0;
    m_lineHeight = 0;
    m_ownTexture = -1;
    m_glyphCount = 0;
    m_xScale = m_yScale = 1.0f;
    m_bold = m_italic = 0;
    m_valid = 1;
}

bool CFont::LoadFromChunk(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize, const char** why)
{
    return LoadRecord(record, archive, archiveSize, false, why);
}

// The older layout has a 44-byte head instead of 60: its size is an integer, and it has no
// ascender, SDF spread or line height fields.
bool CFont::LoadLegacyRecord(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize,
                             const char** why)
{
    return LoadRecord(record, archive, archiveSize, true, why);
}

// Glyphs and page entry are not copied but pointed to inside the archive, so the archive must stay
// in memory, unmoved, until the font is cleared or destroyed. Each failure goes through fail,
// which empties the font again, so no half-loaded state is left behind.
bool CFont::LoadRecord(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize, bool legacy,
                       const char** why)
{
    Clear();
    auto fail = [&](const char* what)
    {
        Clear();
        if (why) *why = what;
        return false;
    };
    const uint32_t at = (uint32_t)(record - archive);
    // Where the list of glyph offsets starts. The last word of the head before it is the count, at
    // byte 40 in the old layout and 56 in the new one.
    const uint32_t listAt = legacy ? 44 : 60;
    if (record < archive || !Words_Fits(archiveSize, at, listAt)) return fail("record lies outside the archive");
    const uint32_t count = Words_ReadU32(record + listAt - 4);
    // Dividing the room left avoids the overflow that count * 4 could have. With a 1000-byte
    // archive and a new-layout record at 100, at most (1000 - 100 - 60) / 4 = 210 glyphs are
    // accepted.
    if (count > (archiveSize - at - listAt) / 4) return fail("glyph list runs past the archive");

    const uint32_t nameOff = Words_ReadU32(record + 4);
    if (nameOff)
    {
        const char* face = Words_Text(archive, archiveSize, nameOff);
        if (!face) return fail("face name lies outside the archive");
        const size_t n = strlen(face);
        m_name = (char*)MemMgr_AllocNoClear(n + 1);
        if (m_name) memcpy(m_name, face, n + 1);
    }
    // The newer layout stores a float whose sign is dropped here: -16.0 becomes 16.0.
    m_size = legacy ? (float)Words_ReadI32(record + 8) : std::fabs(Words_ReadF32(record + 8));
    m_bold = Words_ReadU32(record + 12) != 0;
    m_italic = Words_ReadU32(record + 16) != 0;
    // Three values packed in one word: the first character in the low 16 bits, then a byte of
    // charset, then a byte holding antialias plus one. A zero byte leaves the default from Clear.
    // For example 0x03010020 gives first 32, charset 1 and antialias 2.
    const uint32_t range = Words_ReadU32(record + 20);
    m_first = (int32_t)(range & 0xFFFF);
    if ((range >> 16) & 0xFF) m_charset = (int32_t)((range >> 16) & 0xFF);
    if (range >> 24) m_antialias = (int32_t)(range >> 24) - 1;
    m_last = (int32_t)Words_ReadU32(record + 24);
    const uint32_t entryOff = Words_ReadU32(record + 28);
    if (entryOff)
    {
        // The entry is read in place, so an odd offset is refused: its 16-bit fields would be
        // misaligned.
        if ((entryOff & 1) || !Words_Fits(archiveSize, entryOff, sizeof(TPageEntry)))
            return fail("page entry lies outside the archive");
        m_pageEntry = (const TPageEntry*)(archive + entryOff);
        m_textureWidth = m_pageEntry->w;
        m_textureHeight = m_pageEntry->h;
    }
    m_xScale = Words_ReadF32(record + 32);
    m_yScale = Words_ReadF32(record + 36);
    int32_t lineHeight = 0;
    if (!legacy)
    {
        m_ascenderOffset = Words_ReadI32(record + 40);
        m_ascender = Words_ReadI32(record + 44);
        // A positive spread is what makes this an SDF font; zero or less leaves SDF off.
        const int32_t spread = Words_ReadI32(record + 48);
        if (spread > 0)
        {
            m_sdfSpread = spread;
            m_sdfEnabled = 1;
        }
        lineHeight = Words_ReadI32(record + 52);
    }

    m_glyphs = count ? (const FontGlyph**)MemMgr_Alloc(sizeof(FontGlyph*) * count) : nullptr;
    if (count && !m_glyphs) return fail("glyph table could not be had");
    // n counts the glyphs kept, which may be fewer than count because zero offsets are skipped.
    // m_glyphCount takes n only after the whole list has passed.
    int32_t n = 0, tallest = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t off = Words_ReadU32(record + listAt + 4 * i);
        if (off == 0) continue; // no empty entries in the table
        // The fixed part must be known to fit before kerningCount is read from it; only then can
        // the room for the pairs behind it be tested.
        if ((off & 1) || !Words_Fits(archiveSize, off, sizeof(FontGlyph)))
            return fail("glyph lies outside the archive");
        const auto* g = (const FontGlyph*)(archive + off);
        if (g->kerningCount > 0 && !Words_Fits(archiveSize, off + (uint32_t)sizeof(FontGlyph),
                                               4 * (uint32_t)g->kerningCount))
            return fail("kerning pairs run past the archive");
        m_glyphs[n++] = g;
        if (g->h > tallest) tallest = g->h;
    }
    // Lookup is a binary search: a table out of order is put in order once here.
    std::stable_sort(m_glyphs, m_glyphs + n,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->character < b->character; });
    m_glyphCount = n;
    // Old records leave lineHeight at 0, so they take the tallest glyph's height.
    m_lineHeight = lineHeight > 0 ? lineHeight : tallest;
    return true;
}

// A font without a page of its own needs only a page entry. One that made its page also needs the
// index to hold that same texture still, which fails after the texture table has been emptied.
bool CFont::PageAlive() const
{
    if (m_ownedPage < 0) return m_pageEntry != nullptr;
    return m_pageTexture && GR_Texture_GetDeviceTexture(m_ownedPage) == m_pageTexture;
}

// Makes one glyph per character of text, the i-th character showing the i-th frame. Only metrics
// are stored; the sprite is fetched again by index at each draw. The glyph's w field holds the
// frame number, not a width, so the pairing survives the sort by character.
bool CFont::LoadFromSprite(int32_t spriteIndex, const char* text, bool proportional, int32_t separation)
{
    Clear();
    const CSprite* sprite = Sprite_Get(spriteIndex);
    // Bitmap frames draw from their page entries; other kinds measure their
    // frames by their bounds.
    const bool bitmap = sprite && sprite->m_kind == SPRITE_KIND_BITMAP;
    int32_t frames = sprite ? sprite->m_numFrames : 0;
    // Bitmap frames are measured through m_frameEntries, so the count is held to the entries that
    // exist.
    if (bitmap) frames = sprite->m_frameEntries ? std::min(frames, sprite->m_frameEntryCount) : 0;
    if (frames <= 0)
    {
        // Set after Clear, which would put it back to 1.
        m_valid = 0;
        return false;
    }
    if (sprite->m_name)
    {
        const size_t n = strlen(sprite->m_name);
        m_name = (char*)MemMgr_AllocNoClear(n + 1);
        if (m_name) memcpy(m_name, sprite->m_name, n + 1);
    }
    m_spriteIndex = spriteIndex;

    // The characters: one per frame at most, then a space when none was given.
    std::vector<uint32_t> chars;
    // Text beyond the last frame is ignored: "ABCDE" on a sprite of 3 frames gives A, B, C and an
    // added space. Null text gives the space alone.
    for (const char* c = text ? text : ""; *c && (int32_t)chars.size() < frames;)
        chars.push_back(Utf8_DecodeChar(&c));
    const bool addedSpace = std::find(chars.begin(), chars.end(), 32u) == chars.end();
    if (addedSpace) chars.push_back(32);

    const int32_t count = (int32_t)chars.size();
    auto* block = (FontGlyph*)MemMgr_Alloc(sizeof(FontGlyph) * (size_t)count);
    m_glyphs = (const FontGlyph**)MemMgr_Alloc(sizeof(FontGlyph*) * (size_t)count);
    // Both pointers are stored in members before the test, so Clear frees the one that succeeded
    // when the other did not.
    m_glyphBlock = block;
    if (!block || !m_glyphs)
    {
        Clear();
        m_valid = 0;
        return false;
    }
    auto clamp16 = [](double v) { return (int16_t)std::clamp(v, -32768.0, 32767.0); };
    int16_t widest = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        FontGlyph& g = block[i];
        g = FontGlyph{(uint16_t)chars[(size_t)i], 0, 0, (int16_t)i, clamp16(sprite->m_height), 0, 0, 0, 0};
        double left = 0, right = sprite->m_width;
        // The added space may have an index equal to the frame count, for instance 3 with 3
        // frames, so it must not be used to read a frame.
        if (proportional && i < frames)
        {
            if (const TPageEntry* e = bitmap ? sprite->m_frameEntries[i] : nullptr)
            {
                left = e->xOffset;
                right = left + e->cropWidth;
            }
            else
            {
                float bounds[4];
                sprite->GetFrameBounds(bounds, i);
                left = bounds[0];
                right = bounds[2];
            }
        }
        // Proportional example: a frame with xOffset 3 and cropWidth 10 and a separation of 2 gets
        // shift 12 and offset -3, so its visible part starts at the pen. Monospaced, a 16-wide
        // sprite gives shift 18 and offset 0.
        g.shift = clamp16(std::trunc(right - left + separation));
        g.offset = proportional ? clamp16(std::trunc(-left)) : 0;
        // The added space is left out, as its own advance is set from this maximum after the loop.
        if (!(addedSpace && i == count - 1)) widest = std::max(widest, g.shift);
        m_glyphs[i] = &g;
    }
    // A space that is the only glyph has no other to take its advance from: it
    // advances as a monospaced glyph would.
    if (addedSpace)
        block[count - 1].shift =
            count > 1 ? widest : clamp16(std::trunc((double)sprite->m_width + separation));
    std::stable_sort(m_glyphs, m_glyphs + count,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->character < b->character; });
    m_glyphCount = count;
    m_first = m_glyphs[0]->character;
    m_last = m_first + count;
    m_lineHeight = sprite->m_height;
    return true;
}

// =============================================================================
// [SECTION] glyphs and measures
// =============================================================================

int32_t FontGlyph::KerningFor(int32_t previous) const
{
    // Binary search over pairs of previous character and adjustment, which must be stored in
    // ascending order of the first; nothing here sorts them. With pairs (65, -1), (84, -2), (86,
    // -1) and previous 84, the first probe hits the middle pair and returns -2. No match, or no
    // pairs, gives 0.
    const int16_t* pairs = Kerning();
    int32_t lo = 0, hi = kerningCount - 1;
    while (lo <= hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t key = pairs[2 * mid];
        if (key == previous) return pairs[2 * mid + 1];
        if (key < previous)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// Exact match only, by binary search; m_glyphs must be ascending by character. An empty table
// starts with hi at -1 and returns null.
const FontGlyph* CFont::Search(uint32_t character) const
{
    int32_t lo = 0, hi = m_glyphCount - 1;
    while (lo <= hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        const uint32_t code = m_glyphs[mid]->character;
        if (code == character) return m_glyphs[mid];
        if (code < character)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// A character the font lacks is replaced by U+25AF, the hollow box, if the font has it. Null
// therefore means that both are missing, and callers must handle it.
const FontGlyph* CFont::Lookup(uint32_t character) const
{
    const FontGlyph* g = Search(character);
    if (!g && character != 0x25AF) g = Search(0x25AF);
    return g;
}

// The lookup for drawing: with a runtime, the glyph also passes through FontRuntime_Touch, which
// the measures avoid by calling Lookup directly. Without one, both give the same glyph.
const FontGlyph* CFont::FindGlyph(uint32_t character) const
{
    const FontGlyph* g = Lookup(character);
    return g && m_runtime ? FontRuntime_Touch(*this, g) : g;
}

// Measures read the metrics only: a glyph is rendered into the cache when it is
// drawn, not when text is measured.
int32_t CFont::GetGlyphShift(uint32_t character) const
{
    const FontGlyph* g = Lookup(character);
    return g ? g->shift : 0;
}

// Advance plus kerning in unscaled font units; callers apply m_xScale. A previous of -1 stands for
// the start of a line, and a missing glyph counts 0.
int32_t CFont::Contribution(int32_t previous, uint32_t character) const
{
    const FontGlyph* g = Lookup(character);
    return g ? g->shift + g->KerningFor(previous) : 0;
}

int32_t CFont::GetKernedShift(int32_t previous, uint32_t character) const
{
    return Contribution(previous, character);
}

// Two glyphs of shift 7 at scale 1.5 with spacing 1: the first ends at 10.5, cut to 10, and
// spacing moves the pen to 11; the second ends at 21.5, so the result is 21. Changing where the
// cut happens changes measured widths.
int32_t CFont::TextWidth(const uint32_t* text, int32_t spacing) const
{
    if (!text || !*text) return 0;
    // The pen is whole pixels after every character; wide texts saturate.
    double pen = 0;
    int32_t previous = -1;
    for (const uint32_t* c = text;; ++c)
    {
        const double w = (double)(float)((float)Contribution(previous, *c) * m_xScale + (float)pen);
        // The last character returns here, before spacing is added, so spacing lies only between
        // characters.
        if (!c[1]) return Saturate(w);
        pen = (double)Saturate((double)Saturate(w) + spacing);
        previous = (int32_t)*c;
    }
}

// Measures at most count characters and stops early at the terminator. Unlike TextWidth it does
// not round to whole pixels: the example of two 7-unit glyphs at scale 1.5 with spacing 1 gives 22
// here, not 21.
float CFont::TextWidthRange(const uint32_t* text, int32_t count, float spacing) const
{
    if (!text) return 0.0f;
    float w = 0.0f;
    int32_t previous = -1;
    for (int32_t i = 0; i < count && text[i]; ++i)
    {
        w += (float)Contribution(previous, text[i]) * m_xScale;
        // The test against count comes first, so text[count] is not read.
        if (i + 1 < count && text[i + 1]) w += spacing;
        previous = (int32_t)text[i];
    }
    return w;
}

int32_t CFont::GetScaledHeight() const
{
    // Truncates: a line height of 15 at scale 1.5 gives 22.
    return Saturate((double)((float)m_lineHeight * m_yScale));
}

bool CFont::HasDropShadow(const FontEffects* effects) const
{
    // Without SDF, or under a game shader, no shadow program draws: a shadow
    // pass would only draw the text a second time, offset.
    if (!IsSDF() || ShaderManager_CurrentProgram() >= 0) return false;
    // Effects passed in replace the font's own set as a whole; the two are not merged.
    const FontEffects* e = effects ? effects : &m_effects;
    return e->enabled && e->dropShadowEnable;
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

namespace
{
bool Drawn(const FontGlyph* g)
{
    // A glyph without area, such as a blank space, is not visited by Walk but still moves the pen.
    return (int32_t)g->w * g->h > 0;
}

// Walks a line: for every glyph with pixels, visit(glyph, pen, plain) with the
// pen (kerned, scaled by sx) and the plain advance so far (unkerned, in the
// font's x scale); a false visit stops. spacing follows every character,
// wordSpacing every space, found or not.
template <typename Visit>
void Walk(const CFont& font, const uint32_t* text, float sx, float spacing, float wordSpacing, Visit visit)
{
    float pen = 0, plain = 0;
    const FontGlyph* previous = nullptr;
    for (; *text; ++text)
    {
        const float extra = spacing + (*text == 32 ? wordSpacing : 0.0f);
        const FontGlyph* g = font.FindGlyph(*text);
        if (!g)
        {
            // Kerning is not carried across a character that has no glyph.
            previous = nullptr;
            pen += extra;
            continue;
        }
        // Kerning moves the pen before the visit, so it shifts this glyph and all after it. With
        // shift 8, sx 2, spacing 1 and kerning -1, the second glyph is visited at 8 * 2 + 1 - 2 =
        // 15, while plain is 8 times the font's x scale.
        if (previous) pen += (float)g->KerningFor(previous->character) * sx;
        if (Drawn(g) && !visit(g, pen, plain)) return;
        pen += (float)g->shift * sx + extra;
        plain += (float)g->shift * font.m_xScale;
        previous = g;
    }
}

// The glyph's rectangle (left, top in the line's frame; sizes with the border
// texels) placed at (x, y), turned by the angle unless it is negligible, with
// the glyph's texels and their one-texel border.
bool GlyphQuad(const CTexturePage* p, const TPageEntry* e, const FontGlyph* g, const uint32_t* colours,
               float left, float top, float sx, float sy, float x, float y, bool turned, float c, float s)
{
    // The + 2 is one border texel on each side, and callers move left and top back by one to
    // match. A glyph 10 wide at sx 2 gives a quad 24 wide showing 12 texels.
    const float right = left + (float)(g->w + 2) * sx, bottom = top + (float)(g->h + 2) * sy;
    const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
    float cx[4], cy[4];
    for (int i = 0; i < 4; ++i)
    {
        // Since y grows downward, positive angles turn counterclockwise: at 90 degrees (c 0, s 1)
        // the point (10, 0) lands at (x, y - 10).
        cx[i] = turned ? x + px[i] * c + py[i] * s : x + px[i];
        cy[i] = turned ? y - px[i] * s + py[i] * c : y + py[i];
    }
    const float tx = (float)(e->x + g->x), ty = (float)(e->y + g->y);
    return GR_Texture_DrawQuad(p->texture, colours, cx, cy, (tx - 1) * p->texelWidth,
                               (ty - 1) * p->texelHeight, (tx + g->w + 1) * p->texelWidth,
                               (ty + g->h + 1) * p->texelHeight);
}
} // namespace

// Null means nothing can be drawn: no page entry, an owned page that is gone, or no texture on the
// page. Sprite fonts have no entry, so the draw methods branch to DrawSpriteGlyphs before they ask
// for a page.
CTexturePage* CFont::Page() const
{
    if (!m_pageEntry || !PageAlive()) return nullptr;
    CTexturePage* p = GR_Texture_Get(m_pageEntry->tp, false, false, false, true);
    return p && p->texture ? p : nullptr;
}

void CFont::DrawSpriteGlyphs(const uint32_t* text, uint32_t colour, const uint32_t* colours, float x, float y,
                             float sx, float sy, float angle, double alpha, float spacing) const
{
    CSprite* sprite = Sprite_Get(m_spriteIndex);
    if (!sprite || !text) return;
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    const float width = colours ? (float)TextWidth(text, 0) : 0.0f;
    float pen = 0, done = 0;
    for (; *text; ++text)
    {
        const FontGlyph* g = FindGlyph(*text);
        if (!g)
        {
            pen += spacing;
            continue;
        }
        // A space only moves the pen; one added by LoadFromSprite may carry a frame number past
        // the last frame.
        if (*text != 32)
        {
            const float ox = pen + (float)g->offset * sx, oy = (float)g->yoffset * sy;
            // The pen and the glyph's offset are turned together about (x, y), so a rotated line
            // stays straight.
            const float gx = x + ox * c + oy * s, gy = y - ox * s + oy * c;
            if (colours)
            {
                const float advance = (float)g->shift * sx;
                // Each glyph takes its slice of the gradient over the line. At scale 1, with a
                // width of 40, a glyph of shift 10 that starts at 10 runs from 0.25 to 0.5. Zero
                // width gives 0 for both, which keeps the left-hand colours and avoids a division
                // by zero.
                const double t0 = width > 0 ? done / width : 0.0, t1 = width > 0 ? (done + advance) / width : 0.0;
                const uint32_t merged[4] = {Colour_Merge(colours[0], colours[1], (float)t0),
                                            Colour_Merge(colours[0], colours[1], (float)t1),
                                            Colour_Merge(colours[3], colours[2], (float)t1),
                                            Colour_Merge(colours[3], colours[2], (float)t0)};
                // The general form ignores the origin: the frame moves back by it.
                const float bx = (float)sprite->m_xOrigin * sx, by = (float)sprite->m_yOrigin * sy;
                sprite->DrawGeneral(merged, (float)g->w, 0, 0, (float)sprite->m_width, (float)sprite->m_height,
                                    gx - bx * c - by * s, gy + bx * s - by * c, sx, sy, angle, (float)alpha);
            }
            else
                sprite->Draw(colour, (float)g->w, gx, gy, sx, sy, angle, (float)alpha);
        }
        pen += (float)g->shift * sx + spacing;
        done += (float)g->shift * m_xScale;
    }
}

void CFont::Draw(const uint32_t* text, uint32_t colour, float x, float y, double alpha) const
{
    // DrawWithEffects does not take off the ascender offset itself, so it is done here: an offset
    // of 3 at y scale 2 draws text given at y 100 from 94.
    DrawWithEffects(text, colour, nullptr, 0, x, y - (float)m_ascenderOffset * m_yScale, alpha, 0, 0);
}

// xScale and yScale are used in place of the font's own scales, not multiplied by them; a caller
// who wants both must pass the product.
void CFont::DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xScale,
                            float yScale, float angle, double alpha) const
{
    if (m_spriteIndex >= 0) return DrawSpriteGlyphs(text, colour, nullptr, x, y, xScale, yScale, angle, alpha, 0);
    CTexturePage* p = Page();
    if (!p || !text) return;
    const uint32_t* colours = GR_GetVertexColours(colour, alpha);
    // An SDF glyph is placed further left and up by its spread: offset 2 and spread 8 at scale 1
    // start the quad at 2 - 8 - 1 = -7 from the pen.
    const float m = IsSDF() ? (float)m_sdfSpread : 0.0f;
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    // Angles below a thousandth of a degree skip the rotation in GlyphQuad, so corners are plain
    // sums.
    const bool turned = std::fabs(angle) >= 0.001f;
    Walk(*this, text, xScale, 0, 0,
         [&](const FontGlyph* g, float pen, float)
         {
             return GlyphQuad(p, m_pageEntry, g, colours, pen + ((float)g->offset - m - 1) * xScale,
                              ((float)g->yoffset - (float)m_ascenderOffset - m - 1) * yScale, xScale, yScale,
                              x, y, turned, c, s);
         });
}

// Colours run clockwise from the top left: c1 top left, c2 top right, c3 bottom right, c4 bottom
// left.
void CFont::DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                       float y, double alpha) const
{
    DrawTransformedColour(text, c1, c2, c3, c4, x, y, m_xScale, m_yScale, 0.0f, alpha);
}

void CFont::DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                  float x, float y, float xScale, float yScale, float angle,
                                  double alpha) const
{
    if (m_spriteIndex >= 0)
    {
        const uint32_t colours[4] = {c1, c2, c3, c4};
        return DrawSpriteGlyphs(text, 0, colours, x, y, xScale, yScale, angle, alpha, 0);
    }
    if (!Page() || !text) return;
    const float m = IsSDF() ? (float)m_sdfSpread : 0.0f;
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    // Gradient positions along the line, without kerning; an empty measure
    // (glyphs of no advance) keeps the left-hand colours.
    const float width = (float)TextWidth(text, 0);
    // The ascender offset is applied along the turned line's own vertical. With an offset of 3 at
    // scale 1 and 90 degrees, the start moves to x - 3 and y is unchanged.
    const float rise = -(float)m_ascenderOffset * yScale;
    const float startX = x + rise * s, startY = y + rise * c;
    Walk(*this, text, xScale, 0, 0,
         [&](const FontGlyph* g, float pen, float done)
         {
             // When xScale equals the font's own x scale, as from DrawColour, one glyph's t1 is
             // the next one's t0 and the colours meet without a step.
             const float advance = (float)g->shift * xScale;
             const double t0 = width > 0 ? done / width : 0.0,
                          t1 = width > 0 ? (done + advance) / width : 0.0;
             const uint32_t colours[4] = {Colour_Merge(c1, c2, (float)t0), Colour_Merge(c1, c2, (float)t1),
                                          Colour_Merge(c4, c3, (float)t1), Colour_Merge(c4, c3, (float)t0)};
             const float ox = pen + ((float)g->offset - m - 1) * xScale,
                         oy = ((float)g->yoffset - m - 1) * yScale;
             // The angle goes in as radians (a) here, whereas the sprite calls in DrawSpriteGlyphs
             // take degrees.
             return GR_TPE_DrawGeneral(m_pageEntry, colours, (float)(g->x - 1), (float)(g->y - 1),
                                       (float)(g->w + 2), (float)(g->h + 2), startX + ox * c + oy * s,
                                       startY - ox * s + oy * c, xScale, yScale, a, (float)alpha);
         });
}

void CFont::DrawWithEffects(const uint32_t* text, uint32_t colour, const FontEffects*, int32_t baseline,
                            float x, float y, double alpha, float spacing, float wordSpacing) const
{
    const float sx = m_xScale, sy = m_yScale, m = IsSDF() ? (float)m_sdfSpread : 0.0f;
    // With a baseline, y is moved by what the line height leaves after the ascender offset and
    // ascender: 20 - 2 - 14 = 4 pixels down at scale 1. This comes before the sprite branch, so it
    // holds for both kinds of font.
    if (baseline) y += (float)(m_lineHeight - m_ascenderOffset - m_ascender) * sy;
    if (m_spriteIndex >= 0) return DrawSpriteGlyphs(text, colour, nullptr, x, y, sx, sy, 0, alpha, spacing);
    CTexturePage* p = Page();
    if (!p || !text) return;
    const uint32_t* colours = GR_GetVertexColours(colour, alpha);
    // Spacing and word spacing are added to the pen unscaled, in the same units as x; only shifts
    // and kerning are multiplied by sx.
    Walk(*this, text, sx, spacing, wordSpacing,
         [&](const FontGlyph* g, float pen, float)
         {
             return GlyphQuad(p, m_pageEntry, g, colours, pen + ((float)g->offset - m - 1) * sx,
                              ((float)g->yoffset - 1) * sy - m, sx, sy, x, y, false, 1, 0);
         });
}
