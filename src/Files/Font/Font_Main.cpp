// The font table and the runner's own fonts (see the header).
#include "Files/Font/Font_Main.h"

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <new>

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
