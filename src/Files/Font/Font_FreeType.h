// Fonts added at run time from TrueType and OpenType files through FreeType,
// their glyph cache, signed-distance-field (SDF) rendering and font effects.
//
// A scalable font is an ordinary CFont whose glyphs start uncached (x and y
// -1) and whose own texture page is the cache page; its FontRuntime holds the
// FreeType face, the cache, the per-glyph cache slots and the effect
// parameters. CFont::FindGlyph hands every glyph with pixels to
// FontRuntime_Touch, which renders it into a cell on first use.
//
// The cache is a grid of equal cells sized by the largest glyph seen so far,
// kept on a list from most to least recently taken; a new glyph takes the
// least recently taken cell in constant time. A glyph larger than every
// earlier one rebuilds the grid (every glyph uncached). A cell whose glyph was
// used in the current frame may sit in vertices not drawn yet: the batch is
// flushed before that cell is overwritten. Only the changed cell is uploaded.
//
// In SDF mode FreeType's SDF renderer turns the rendered glyph into distances
// (0.5 on the edge, more inside) over "spread" pixels on each side; the text
// programs of the fixed-function code turn them into edges, with glow,
// outline and a soft drop shadow when the font's effects are on.
//
// File names are looked up in the save area, then in the bundle; absolute
// names and names with a ".." part are refused.
#pragma once
#include <cstdint>

struct FT_FaceRec_;
struct FontGlyph;
class CFont;
struct FontEffects;
class CScriptObject;

struct GlyphCacheSlot
{
    GlyphCacheSlot* next = nullptr;
    GlyphCacheSlot* previous = nullptr;
    FontGlyph* glyph = nullptr;
    int32_t x = 0, y = 0; // the glyph's top-left texel; the cell starts 2 up and left
    int32_t stamp = -1;   // frame it was last used in
};

class GlyphCache
{
  public:
    GlyphCache() = default;
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;
    ~GlyphCache() { Clear(); }

    // Over an existing RGBA8 page (its pixels become 0x00FFFFFF); no cells yet.
    bool Init(int32_t page, FT_FaceRec_* face, int32_t spread);
    // Uncaches every glyph and lays the cells out again for the largest glyph.
    void Rebuild();
    // Renders the glyph into the least recently taken cell; null when there
    // are no cells (the glyph stays uncached).
    GlyphCacheSlot* AddGlyph(FontGlyph* glyph, int32_t stamp, bool antialias);
    void Clear();

    GlyphCacheSlot* front = nullptr; // most recently taken
    GlyphCacheSlot* back = nullptr;  // least recently taken
    GlyphCacheSlot* slots = nullptr; // the cells, one block
    FT_FaceRec_* face = nullptr;
    int32_t texturePage = -1;
    int32_t slotCount = 0;
    int32_t maxGlyphWidth = -1, maxGlyphHeight = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t marginX = 2, marginY = 2;
    bool sdf = false;
    int32_t spread = 8;

  private:
    uint32_t* Pixels() const;
};

// What a font added at run time carries beyond CFont (CFont::m_runtime).
struct FontRuntime
{
    FontRuntime() = default;
    FontRuntime(const FontRuntime&) = delete;
    FontRuntime& operator=(const FontRuntime&) = delete;
    ~FontRuntime();

    FT_FaceRec_* face = nullptr;
    uint8_t* fileBytes = nullptr; // the face reads from them while it lives
    GlyphCache cache;
    GlyphCacheSlot** glyphSlots = nullptr; // per glyph of the font, in table order
    int32_t glyphCount = 0;
    uint8_t antialias = 3;
};

// ---- FreeType start-up -----------------------------------------------------
// Opens the FreeType library (once) and reads the default SDF spread.
bool Font_InitFreeType();
// Closes the library; every scalable font must be gone.
void Font_ShutdownFreeType();
// Sets FreeType's SDF spread unless it has it already (a failure is printed
// with the font's name).
void Font_GiveSpread(int32_t spread, const char* fontName);
// FreeType's SDF spread before any font changed it (8 when unknown).
int32_t Font_DefaultSDFSpread();
// The page size scalable fonts start from: the font_texture_page_size variable.
void Font_SetTexturePageSize(int32_t size);
int32_t Font_GetTexturePageSize();
// The anti-aliasing switch for fonts added later (default on).
void Font_SetAddAntialias(bool on);
bool Font_GetAddAntialias();

// ---- scalable fonts --------------------------------------------------------
// A new scalable font from a font file of the save area or the bundle, or
// null (the reason on the console).
CFont* Font_CreateScalable(const char* fileName, float size, bool bold, bool italic, int32_t first,
                           int32_t last);
// The glyph is put into the cache when it is not there, and marked used in
// this frame. Returns the glyph.
const FontGlyph* FontRuntime_Touch(const CFont& font, const FontGlyph* glyph);
// The glyph's position on the font's page after caching it (false: none).
bool Font_CacheGlyph(CFont* font, uint32_t character, int32_t* x, int32_t* y);

// ---- SDF and effects -------------------------------------------------------
bool Font_IsScalable(const CFont* font);
// Scalable fonts only (false otherwise): switches SDF, rebuilding the cache on a change.
bool Font_EnableSDF(CFont* font, bool on);
// Scalable fonts only: the spread used from now on (rebuilds an SDF cache on a change).
bool Font_SetSDFSpread(CFont* font, int32_t spread);
// The effect parameters of any font (null for none).
FontEffects* Font_GetEffects(CFont* font);
// Applies the members a struct has (see the key table in the source).
void Font_SetEffects(CFont* font, CScriptObject* params);
// The text programs around one pass of glyph quads of an SDF font (shadow:
// the drop-shadow pass; params: the effects to draw with, null for the font's
// own); End is harmless when Begin chose nothing. The game's own shaders
// "__vx_sdf_shader", "__vx_sdf_effect_shader" and "__vx_sdf_blur_shader", when
// its archive has them, stand in for the runner's programs of the same kind.
void Font_BeginSDFRendering(const CFont* font, bool shadow, const FontEffects* params = nullptr);
void Font_EndSDFRendering();
// The SDF program a Begin left active (-1 none).
int32_t Font_ActiveSDFProgram();
