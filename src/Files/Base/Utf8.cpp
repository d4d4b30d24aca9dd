// UTF-8 helpers (see the header).
#include "Files/Base/Utf8.h"

#include <cstring>

int32_t Utf8_CharWidth(uint8_t lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xF8) == 0xF0) return 4;
    return (lead & 0x20) ? 3 : 2;
}

uint32_t Utf8_DecodeChar(const char** cursor)
{
    const auto* p = (const uint8_t*)*cursor;
    const uint8_t b0 = p[0];
    const int32_t width = Utf8_CharWidth(b0);
    if (width == 1)
    {
        if (b0) *cursor += 1;
        return b0;
    }
    // The continuation bytes are not examined, except that a NUL ends the text.
    uint32_t more[3] = {0, 0, 0};
    int32_t taken = 1;
    for (; taken < width && p[taken]; ++taken)
        more[taken - 1] = p[taken] & 0x3Fu;
    *cursor += taken;
    if (width == 4) return ((b0 & 0x07u) << 18) | (more[0] << 12) | (more[1] << 6) | more[2];
    if (width == 3) return ((b0 & 0x0Fu) << 12) | (more[0] << 6) | more[1];
    return ((b0 & 0x1Fu) << 6) | more[0];
}

void Utf8_EncodeChar(char** cursor, uint32_t c)
{
    auto* p = (uint8_t*)*cursor;
    int32_t n;
    if (c < 0x80)
    {
        p[0] = (uint8_t)c;
        n = 1;
    }
    else if (c >= 0x10000)
    {
        p[0] = (uint8_t)(0xF0 | ((c >> 18) & 0x07));
        p[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
        p[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        p[3] = (uint8_t)(0x80 | (c & 0x3F));
        n = 4;
    }
    else if (c < 0x800)
    {
        p[0] = (uint8_t)(0xC0 | (c >> 6));
        p[1] = (uint8_t)(0x80 | (c & 0x3F));
        n = 2;
    }
    else
    {
        p[0] = (uint8_t)(0xE0 | (c >> 12));
        p[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        p[2] = (uint8_t)(0x80 | (c & 0x3F));
        n = 3;
    }
    *cursor += n;
}

// Word at a time: an aligned 8-byte word never crosses a page, so reading the
// one that holds the terminator is safe even past the string's own bytes (which
// is why the address checker is told to look away here).
__attribute__((no_sanitize("address"))) int32_t Utf8_CharCount(const char* text)
{
    if (!text) return 0;
    const auto* p = (const uint8_t*)text;
    int64_t bytes = 0, continuation = 0;
    for (; ((uintptr_t)p & 7) != 0; ++p, ++bytes)
    {
        if (!*p) return (int32_t)(bytes - continuation);
        if ((*p & 0xC0) == 0x80) ++continuation;
    }
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (;;)
    {
        uint64_t w;
        memcpy(&w, p, 8);
        if (((w - ones) & ~w & highs) != 0) break;
        continuation += (int64_t)((((w >> 7) & (~w >> 6) & ones) * ones) >> 56);
        bytes += 8;
        p += 8;
    }
    for (; *p; ++p, ++bytes)
        if ((*p & 0xC0) == 0x80) ++continuation;
    return (int32_t)(bytes - continuation);
}

const char* Utf8_FindLastOfTwo(const char* text, uint32_t a, uint32_t b)
{
    if (!text) return nullptr;
    const size_t length = strlen(text);
    if (length > 0x7FFFFFFF) return nullptr;
    const auto* first = (const uint8_t*)text;
    const auto* p = first + length;
    for (;;)
    {
        uint32_t c = *p;
        if (c >= 0x80)
        {
            const char* at = (const char*)p;
            c = Utf8_DecodeChar(&at);
        }
        if (c == a || c == b) return (const char*)p;
        if (p == first) return nullptr;
        --p;
        while (p > first && (*p & 0xC0) == 0x80)
            --p;
    }
}

bool Utf8_IsSpace(const char* p)
{
    if (!p) return false;
    const uint32_t c = Utf8_DecodeChar(&p);
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200D) return true;
    switch (c)
    {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF: return true;
    default: return false;
    }
}
