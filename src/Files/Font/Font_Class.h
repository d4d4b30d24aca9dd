// CFont: the glyph table and texture behind drawn text, with the measures the
// text layout asks of it (glyph advance, kerning, line height, text widths) and
// the routines that turn one laid-out line of 32-bit characters into glyph quads
// in the vertex batch.
//
// A font is built from a description (its glyphs, sorted by character, each
// with its kerning pairs, and an RGBA image that becomes a texture page the font
// owns, covered by a page entry the font owns too), or read from a font record
// of the archive: its glyphs and page entry then lie in place in the archive and
// only the sorted table of references to them is the font's. Glyph lookup falls
// back to U+25AF for characters the font lacks; a font without either gives no
// glyph.
//
// A sprite font draws its glyphs as frames of its sprite (the glyph's width
// field names the frame), placing the sprite's origin at the glyph position in
// every routine; spaces draw nothing, and a sprite deleted since draws nothing.
//
// Measures (TextWidth truncates after every character, TextWidthRange does
// not) and quads keep the font's own x and y scale. Glyph quads cover the
// glyph's texels with a one-texel border; a glyph is drawn only when its width
// times height is above 0, and a routine stops at the first quad the batch
// refuses. Scales apply alike in every routine: to glyph offsets, sizes and
// the border, never to the drawing position (a font drawn at its own scale 2
// draws as the transformed form at scale 2).
#pragma once
#include <cstdint>

struct TPageEntry;
struct CTexturePage;
class CTexture;
struct FontRuntime;

// One glyph: 18 bytes of little-endian 16-bit values, then kerningCount pairs of
// (previous character, amount) sorted by previous character.
struct FontGlyph
{
    uint16_t character;
    int16_t x, y;   // position on the texture (inside the page entry)
    int16_t w, h;   // size in pixels
    int16_t shift;  // horizontal advance
    int16_t offset; // horizontal bearing added to the pen
    int16_t yoffset;
    int16_t kerningCount;

    const int16_t* Kerning() const { return reinterpret_cast<const int16_t*>(this + 1); }
    // The amount added to the shift when this glyph follows previous (0: none).
    int32_t KerningFor(int32_t previous) const;
};
static_assert(sizeof(FontGlyph) == 18, "glyph records are laid out as stored");

struct FontGlyphDescription
{
    uint16_t character;
    int16_t x, y, w, h, shift, offset, yoffset;
    int16_t kerningCount;
    const int16_t* kerning; // kerningCount pairs, sorted by previous character
};

struct FontDescription
{
    const char* name;
    float size;
    bool bold, italic;
    int32_t first, last;
    float xScale, yScale;
    int32_t lineHeight; // 0: the tallest glyph's height
    int32_t glyphCount;
    const FontGlyphDescription* glyphs; // sorted by character ascending
    const uint8_t* pixels;              // RGBA8, top row first
    int32_t width, height;
};

// The runner's built-in font, rasterised at build time (tools/fontgen).
const FontDescription& Font_DefaultDescription();

// The effect parameters of a font, archive and run-time fonts alike (colours
// with red in the low byte).
struct FontEffects
{
    bool enabled = false;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    bool glowEnable = false;
    float glowStart = 0.0f, glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    bool outlineEnable = false;
    float outlineDistance = 1.0f;
    uint32_t outlineColour = 0xFF000000u;
    float outlineAlpha = 1.0f;
    bool dropShadowEnable = false;
    float dropShadowSoftness = 0.0f, dropShadowOffsetX = 0.0f, dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1.0f;
};

class CFont
{
  public:
    // An empty font (no glyphs, no texture), to be filled by a Load call.
    CFont() = default;
    // The glyph records and the texture page are made here; m_valid is 0 when
    // memory or the page could not be had (the font then has no glyphs).
    explicit CFont(const FontDescription& description);
    virtual ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Frees what the font owns and resets every field to its initial value.
    void Clear();
    // Fill the font from a font record of the archive (record lies inside the
    // archive of archiveSize bytes): LoadFromChunk reads the layout of format
    // version 17 and later, LoadLegacyRecord that of 16 and earlier. Offsets of 0
    // in the glyph list are skipped; glyphs out of order are sorted. False with
    // *why set when an offset leaves the archive (the font is then cleared).
    bool LoadFromChunk(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize, const char** why);
    bool LoadLegacyRecord(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize,
                          const char** why);
    // A font of a sprite's frames: character i of the UTF-8 text is frame i (as
    // many characters as frames; an empty text gives only the space), and a
    // space is added when the text has none. Proportional glyphs advance by
    // their frame's crop width (a frame of a sprite that is not a bitmap by its
    // bounds), others by the sprite's width; separation is added to every
    // advance, and an added space advances as the widest other glyph (alone, as
    // the sprite's width). The glyph's width field holds its frame. False (the
    // font invalid) unless the sprite exists with frames (a bitmap sprite's on
    // page entries).
    bool LoadFromSprite(int32_t sprite, const char* text, bool proportional, int32_t separation);

    char* m_name = nullptr;
    const TPageEntry* m_pageEntry = nullptr;
    const FontGlyph** m_glyphs = nullptr;
    float m_size = 12.0f;
    int32_t m_ascenderOffset = 0;
    int32_t m_ascender = 0;
    int32_t m_sdfSpread = 0;
    FontEffects m_effects;
    int32_t m_charset = 0, m_antialias = 0;
    int32_t m_first = 32, m_last = 128;
    int32_t m_spriteIndex = -1;
    int32_t m_textureWidth = 0, m_textureHeight = 0;
    int32_t m_lineHeight = 0;
    int32_t m_ownTexture = -1;
    int32_t m_glyphCount = 0;
    float m_xScale = 1.0f, m_yScale = 1.0f;
    uint8_t m_bold = 0, m_italic = 0;
    uint8_t m_valid = 1;
    uint8_t m_sdfEnabled = 0;
    // Fonts added at run time: face, glyph cache and effects (owned; null for others).
    FontRuntime* m_runtime = nullptr;

    // Lookup with the U+25AF fallback; null when neither exists. A scalable
    // font's glyph is brought into its cache (drawing); measures do not.
    const FontGlyph* FindGlyph(uint32_t character) const;
    int32_t GetGlyphShift(uint32_t character) const;
    // Shift plus kerning after previous (-1: none); 0 without a glyph.
    int32_t GetKernedShift(int32_t previous, uint32_t character) const;
    // Whole pixels of a 0-terminated line; spacing is added after every
    // character but the last.
    int32_t TextWidth(const uint32_t* text, int32_t spacing) const;
    // The float width of the first count characters (stops at a 0).
    float TextWidthRange(const uint32_t* text, int32_t count, float spacing) const;
    // Line height times the y scale, truncated.
    int32_t GetScaledHeight() const;
    bool IsSDF() const { return m_sdfEnabled != 0; }
    // An SDF font drawn without a game shader whose effects (the given ones,
    // else its own) are on with a drop shadow: only then is a shadow pass drawn.
    bool HasDropShadow(const FontEffects* effects) const;

    // One line each. Angles in degrees, counter-clockwise on screen; the
    // transformed forms take their scales as given (callers multiply in the
    // font's). Colours are 24-bit (red in the low byte); c1..c4 are the top-left,
    // top-right, bottom-right and bottom-left corners of the whole line.
    void Draw(const uint32_t* text, uint32_t colour, float x, float y, double alpha) const;
    void DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xScale, float yScale,
                         float angle, double alpha) const;
    void DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                    float y, double alpha) const;
    void DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                               float x, float y, float xScale, float yScale, float angle, double alpha) const;
    // A line of a text box: with baseline set the line moves down by (line
    // height - ascender offset - ascender) x y scale; spacing follows every
    // character and wordSpacing every space.
    void DrawWithEffects(const uint32_t* text, uint32_t colour, const FontEffects* effects, int32_t baseline,
                         float x, float y, double alpha, float spacing, float wordSpacing) const;

    // The texture page still holds the texture the font made (a device restart
    // empties the page table).
    bool PageAlive() const;

  private:
    // Sprite fonts: the frames of every glyph but the space, the sprite's origin
    // at the glyph position; colours (four corners) give the gradient of the
    // coloured forms, else colour. spacing follows every character.
    void DrawSpriteGlyphs(const uint32_t* text, uint32_t colour, const uint32_t* colours, float x, float y,
                          float sx, float sy, float angle, double alpha, float spacing) const;
    bool LoadRecord(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize, bool legacy,
                    const char** why);
    CTexturePage* Page() const;
    const FontGlyph* Search(uint32_t character) const;
    // Search with the U+25AF fallback, without touching the glyph cache.
    const FontGlyph* Lookup(uint32_t character) const;
    int32_t Contribution(int32_t previous, uint32_t character) const;
    TPageEntry* m_ownedEntry = nullptr;
    void* m_glyphBlock = nullptr;
    int32_t m_ownedPage = -1;
    CTexture* m_pageTexture = nullptr;
};
