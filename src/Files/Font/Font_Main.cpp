// The font table and the runner's own fonts (see the header).
#include "Files/Font/Font_Main.h"

#include "Files/Font/Font_Class.h"
#include "Files/Base/Utf8.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace
{
CFont** s_fonts = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;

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

int32_t Font_Append(CFont* font)
{
    if (!font) return -1;
    if (s_count == s_capacity)
    {
        // The table grows by 5 slots at a time.
        const int32_t capacity = s_capacity + 5;
        auto** fonts = (CFont**)MemMgr_ReAlloc(s_fonts, sizeof(CFont*) * (size_t)capacity);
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

bool Font_Delete(int32_t index)
{
    if (!Font_IsValid(index)) return false;
    delete s_fonts[index];
    s_fonts[index] = nullptr;
    MemMgr_Free(s_names[index]);
    s_names[index] = nullptr;
    return true;
}

void Font_FreeAll()
{
    for (int32_t i = 0; i < s_count; ++i)
    {
        delete s_fonts[i];
        MemMgr_Free(s_names[i]);
    }
    MemMgr_Free(s_fonts);
    MemMgr_Free(s_names);
    s_fonts = nullptr;
    s_names = nullptr;
    s_count = s_capacity = 0;
    Font_ShutdownFreeType();
}

CFont* Font_CreateFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s || s->m_numFrames <= 0 || (s->m_kind == SPRITE_KIND_BITMAP && !s->m_frameEntries)) return nullptr;
    std::vector<uint32_t> codes;
    for (const char* c = characters ? characters : ""; *c;)
        codes.push_back(Utf8_DecodeChar(&c));
    bool addedSpace = false;
    if (codes.empty())
    {
        codes.push_back(32);
        addedSpace = true;
    }
    else
    {
        if ((int32_t)codes.size() > s->m_numFrames) codes.resize((size_t)s->m_numFrames);
        if (std::find(codes.begin(), codes.end(), 32u) == codes.end())
        {
            codes.push_back(32);
            addedSpace = true;
        }
    }
    auto truncate = [](double v) { return (int16_t)std::clamp(std::trunc(v), -32768.0, 32767.0); };
    std::vector<FontGlyphDescription> glyphs(codes.size());
    int16_t widest = 0;
    for (size_t i = 0; i < codes.size(); ++i)
    {
        FontGlyphDescription& g = glyphs[i];
        g = FontGlyphDescription{(uint16_t)codes[i], 0, 0, (int16_t)i, (int16_t)s->m_height, 0, 0, 0, 0, nullptr};
        if (proportional)
        {
            double left = 0, right = s->m_width;
            if ((int32_t)i < s->m_numFrames)
            {
                const TPageEntry* e = s->m_frameEntries ? s->m_frameEntries[i] : nullptr;
                if (e && s->m_kind == SPRITE_KIND_BITMAP)
                {
                    left = e->xOffset;
                    right = left + e->cropWidth;
                }
                else
                {
                    float bounds[4];
                    s->GetFrameBounds(bounds, (int32_t)i);
                    left = bounds[0];
                    right = bounds[2];
                }
            }
            g.shift = truncate(right - left + separation);
            g.offset = truncate(-left);
        }
        else
            g.shift = truncate((double)s->m_width + separation);
        if (!(addedSpace && i + 1 == codes.size())) widest = std::max(widest, g.shift);
    }
    // A supplied space advances as the widest glyph (as the sprite's width
    // when it is the only glyph).
    if (addedSpace)
        glyphs.back().shift = codes.size() > 1 ? widest : truncate((double)s->m_width + separation);
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const FontGlyphDescription& a, const FontGlyphDescription& b)
                     { return a.character < b.character; });
    const FontDescription d{.name = s->m_name,
                            .size = (float)s->m_height,
                            .bold = false,
                            .italic = false,
                            .first = glyphs.front().character,
                            .last = glyphs.front().character + (int32_t)glyphs.size(),
                            .xScale = 1.0f,
                            .yScale = 1.0f,
                            .lineHeight = s->m_height,
                            .glyphCount = (int32_t)glyphs.size(),
                            .glyphs = glyphs.data(),
                            .pixels = nullptr,
                            .width = 0,
                            .height = 0};
    auto* font = new (std::nothrow) CFont(d);
    if (font && !font->m_valid)
    {
        delete font;
        return nullptr;
    }
    if (font) font->m_spriteIndex = sprite;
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
    return Font_AddSpriteExt(sprite, SpriteCharacters(sprite, first).c_str(), proportional, separation);
}

int32_t Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                              int32_t separation)
{
    if (index < 0 || index >= s_count) return 0;
    CFont* font = Font_CreateFromSprite(sprite, characters, proportional, separation);
    if (!font) return 0;
    delete s_fonts[index];
    s_fonts[index] = font;
    return 1;
}

int32_t Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    return Font_ReplaceSpriteExt(index, sprite, SpriteCharacters(sprite, first).c_str(), proportional, separation);
}

CFont* Font_CreateFixedAdvance(int32_t advance, int32_t lineHeight)
{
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
        if (font && !font->m_valid)
        {
            delete font;
            font = nullptr;
        }
    }
    MemMgr_Free(glyphs);
    MemMgr_Free(pixels);
    return font;
}

CFont* Font_CreateDefault()
{
    return Font_CreateFixedAdvance(8, 12);
}
