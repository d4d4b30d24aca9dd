// CFont (see the header).
//
// Index of this file:
// [SECTION] construction
// [SECTION] glyphs and measures
// [SECTION] drawing
#include "Files/Font/Font_Class.h"

#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <new>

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

    size_t bytes = 0;
    for (int32_t i = 0; i < d.glyphCount; ++i)
        bytes +=
            sizeof(FontGlyph) + 4 * (size_t)(d.glyphs[i].kerningCount > 0 ? d.glyphs[i].kerningCount : 0);
    m_glyphBlock = d.glyphCount > 0 ? MemMgr_Alloc(bytes) : nullptr;
    m_glyphs = d.glyphCount > 0 ? (const FontGlyph**)MemMgr_Alloc(sizeof(FontGlyph*) * (size_t)d.glyphCount)
                                : nullptr;
    if (d.glyphCount > 0 && (!m_glyphBlock || !m_glyphs))
    {
        m_valid = 0;
        return;
    }
    auto* at = (uint8_t*)m_glyphBlock;
    int32_t tallest = 0;
    for (int32_t i = 0; i < d.glyphCount; ++i)
    {
        const FontGlyphDescription& s = d.glyphs[i];
        const int16_t pairs = s.kerningCount > 0 ? s.kerningCount : 0;
        auto* g = (FontGlyph*)at;
        *g = FontGlyph{s.character, s.x, s.y, s.w, s.h, s.shift, s.offset, s.yoffset, pairs};
        if (pairs) memcpy(g + 1, s.kerning, 4 * (size_t)pairs);
        m_glyphs[i] = g;
        at += sizeof(FontGlyph) + 4 * (size_t)pairs;
        if (s.h > tallest) tallest = s.h;
    }
    m_glyphCount = d.glyphCount;
    m_lineHeight = d.lineHeight > 0 ? d.lineHeight : tallest;

    if (d.pixels && d.width > 0 && d.height > 0 && d.width <= 0x7FFF && d.height <= 0x7FFF)
    {
        m_ownedPage = GR_Texture_Create(d.width, d.height, d.pixels, d.width * d.height * 4, 6, 0);
        m_ownedEntry = m_ownedPage >= 0 ? new (std::nothrow) TPageEntry{} : nullptr;
        if (!m_ownedEntry)
        {
            m_valid = 0;
            return;
        }
        const auto w = (int16_t)d.width, h = (int16_t)d.height;
        *m_ownedEntry = TPageEntry{0, 0, w, h, 0, 0, w, h, w, h, (int16_t)m_ownedPage};
        m_pageEntry = m_ownedEntry;
        m_pageTexture = GR_Texture_GetDeviceTexture(m_ownedPage);
        m_textureWidth = d.width;
        m_textureHeight = d.height;
    }
}

CFont::~CFont()
{
    delete m_runtime;
    // The page is freed only while it still holds the texture made for it: a
    // table emptied since then (device restart) may have given the index away.
    if (m_ownedPage >= 0 && m_pageTexture && GR_Texture_GetDeviceTexture(m_ownedPage) == m_pageTexture)
        GR_Texture_Free(m_ownedPage);
    delete m_ownedEntry;
    MemMgr_Free(m_glyphs);
    MemMgr_Free(m_glyphBlock);
    MemMgr_Free(m_name);
}

bool CFont::PageAlive() const
{
    if (m_ownedPage < 0) return m_pageEntry != nullptr;
    return m_pageTexture && GR_Texture_GetDeviceTexture(m_ownedPage) == m_pageTexture;
}

// =============================================================================
// [SECTION] glyphs and measures
// =============================================================================

int32_t FontGlyph::KerningFor(int32_t previous) const
{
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

const FontGlyph* CFont::FindGlyph(uint32_t character) const
{
    const FontGlyph* g = Search(character);
    if (!g && character != 0x25AF) g = Search(0x25AF);
    return g && m_runtime ? FontRuntime_Touch(*this, g) : g;
}

int32_t CFont::GetGlyphShift(uint32_t character) const
{
    const FontGlyph* g = FindGlyph(character);
    return g ? g->shift : 0;
}

int32_t CFont::Contribution(int32_t previous, uint32_t character) const
{
    const FontGlyph* g = FindGlyph(character);
    return g ? g->shift + g->KerningFor(previous) : 0;
}

int32_t CFont::GetKernedShift(int32_t previous, uint32_t character) const
{
    return Contribution(previous, character);
}

int32_t CFont::TextWidth(const uint32_t* text, int32_t spacing) const
{
    if (!text || !*text) return 0;
    // The pen is whole pixels after every character; wide texts saturate.
    double pen = 0;
    int32_t previous = -1;
    for (const uint32_t* c = text;; ++c)
    {
        const double w = (double)(float)((float)Contribution(previous, *c) * m_xScale + (float)pen);
        if (!c[1]) return Saturate(w);
        pen = (double)Saturate((double)Saturate(w) + spacing);
        previous = (int32_t)*c;
    }
}

float CFont::TextWidthRange(const uint32_t* text, int32_t count, float spacing) const
{
    if (!text) return 0.0f;
    float w = 0.0f;
    int32_t previous = -1;
    for (int32_t i = 0; i < count && text[i]; ++i)
    {
        w += (float)Contribution(previous, text[i]) * m_xScale;
        if (i + 1 < count && text[i + 1]) w += spacing;
        previous = (int32_t)text[i];
    }
    return w;
}

int32_t CFont::GetScaledHeight() const
{
    return Saturate((double)((float)m_lineHeight * m_yScale));
}

bool CFont::HasDropShadow(const FontEffects* effects) const
{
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
            previous = nullptr;
            pen += extra;
            continue;
        }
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
    const float right = left + (float)(g->w + 2) * sx, bottom = top + (float)(g->h + 2) * sy;
    const float px[4] = {left, right, right, left}, py[4] = {top, top, bottom, bottom};
    float cx[4], cy[4];
    for (int i = 0; i < 4; ++i)
    {
        cx[i] = turned ? x + px[i] * c + py[i] * s : x + px[i];
        cy[i] = turned ? y - px[i] * s + py[i] * c : y + py[i];
    }
    const float tx = (float)(e->x + g->x), ty = (float)(e->y + g->y);
    return GR_Texture_DrawQuad(p->texture, colours, cx, cy, (tx - 1) * p->texelWidth,
                               (ty - 1) * p->texelHeight, (tx + g->w + 1) * p->texelWidth,
                               (ty + g->h + 1) * p->texelHeight);
}
} // namespace

CTexturePage* CFont::Page() const
{
    if (!m_pageEntry || !PageAlive()) return nullptr;
    CTexturePage* p = GR_Texture_Get(m_pageEntry->tp, false, false, false, true);
    return p && p->texture ? p : nullptr;
}

void CFont::Draw(const uint32_t* text, uint32_t colour, float x, float y, double alpha) const
{
    DrawWithEffects(text, colour, nullptr, 0, x, y - (float)m_ascenderOffset * m_yScale, alpha, 0, 0);
}

void CFont::DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xScale,
                            float yScale, float angle, double alpha) const
{
    CTexturePage* p = Page();
    if (!p || !text) return;
    const uint32_t* colours = GR_GetVertexColours(colour, alpha);
    const float m = IsSDF() ? (float)m_sdfSpread : 0.0f;
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    const bool turned = std::fabs(angle) >= 0.001f;
    Walk(*this, text, xScale, 0, 0,
         [&](const FontGlyph* g, float pen, float)
         {
             return GlyphQuad(p, m_pageEntry, g, colours, pen + ((float)g->offset - m - 1) * xScale,
                              ((float)g->yoffset - (float)m_ascenderOffset - m - 1) * yScale, xScale, yScale,
                              x, y, turned, c, s);
         });
}

void CFont::DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                       float y, double alpha) const
{
    DrawTransformedColour(text, c1, c2, c3, c4, x, y, m_xScale, m_yScale, 0.0f, alpha);
}

void CFont::DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                  float x, float y, float xScale, float yScale, float angle,
                                  double alpha) const
{
    if (!Page() || !text) return;
    const float m = IsSDF() ? (float)m_sdfSpread : 0.0f;
    const float a = angle * 0.017453292f, c = std::cos(a), s = std::sin(a);
    // Gradient positions along the line, without kerning; an empty measure
    // (glyphs of no advance) keeps the left-hand colours.
    const float width = (float)TextWidth(text, 0);
    const float rise = -(float)m_ascenderOffset * yScale;
    const float startX = x + rise * s, startY = y + rise * c;
    Walk(*this, text, xScale, 0, 0,
         [&](const FontGlyph* g, float pen, float done)
         {
             const float advance = (float)g->shift * xScale;
             const double t0 = width > 0 ? done / width : 0.0,
                          t1 = width > 0 ? (done + advance) / width : 0.0;
             const uint32_t colours[4] = {GR_MergeColour(c1, c2, t0), GR_MergeColour(c1, c2, t1),
                                          GR_MergeColour(c4, c3, t1), GR_MergeColour(c4, c3, t0)};
             const float ox = pen + ((float)g->offset - m - 1) * xScale,
                         oy = ((float)g->yoffset - m - 1) * yScale;
             return GR_TPE_DrawGeneral(m_pageEntry, colours, (float)(g->x - 1), (float)(g->y - 1),
                                       (float)(g->w + 2), (float)(g->h + 2), startX + ox * c + oy * s,
                                       startY - ox * s + oy * c, xScale, yScale, a, (float)alpha);
         });
}

void CFont::DrawWithEffects(const uint32_t* text, uint32_t colour, const FontEffects*, int32_t baseline,
                            float x, float y, double alpha, float spacing, float wordSpacing) const
{
    CTexturePage* p = Page();
    if (!p || !text) return;
    const uint32_t* colours = GR_GetVertexColours(colour, alpha);
    const float sx = m_xScale, sy = m_yScale, m = IsSDF() ? (float)m_sdfSpread : 0.0f;
    if (baseline) y += (float)(m_lineHeight - m_ascenderOffset - m_ascender) * sy;
    Walk(*this, text, sx, spacing, wordSpacing,
         [&](const FontGlyph* g, float pen, float)
         {
             return GlyphQuad(p, m_pageEntry, g, colours, pen + ((float)g->offset - m - 1) * sx,
                              ((float)g->yoffset - 1) * sy - m, sx, sy, x, y, false, 1, 0);
         });
}
