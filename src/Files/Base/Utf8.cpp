// UTF-8 helpers (see the header).
#include "Files/Base/Utf8.h"

#include <cstring>

// Converts between UTF-8 bytes and code points, and counts, validates and searches text.
// Utf8_DecodeChar gets its width from Utf8_CharWidth and moves the caller's cursor; Utf8_IsSpace
// and Utf8_FindLastOfTwo call it on a copy of their position, so their own pointer stays put.
// Decoding tolerates malformed bytes, while Utf8_IsValid does its own strict decoding and is the
// one to ask before relying on the form. Nothing is remembered between calls.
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
    // Counts the bytes really used. For E2 82 and then a NUL the width is 3 but taken ends at 2,
    // the result is 0x2080, and the cursor rests on the NUL.
    int32_t taken = 1;
    for (; taken < width && p[taken]; ++taken)
        more[taken - 1] = p[taken] & 0x3Fu;
    *cursor += taken;
    if (width == 4) return ((b0 & 0x07u) << 18) | (more[0] << 12) | (more[1] << 6) | more[2];
    if (width == 3) return ((b0 & 0x0Fu) << 12) | (more[0] << 6) | more[1];
    return ((b0 & 0x1Fu) << 6) | more[0];
}

// The length first (the C library's word-wise scan, which never reads past the
// text's block), then the continuation bytes 8 at a time: a byte 10xxxxxx has
// bit 7 set and bit 6 clear, and the multiply sums the eight flags into the top
// byte.
int32_t Utf8_CharCount(const char* text)
{
    if (!text) return 0;
    const size_t n = strlen(text);
    const auto* p = (const uint8_t*)text;
    size_t continuation = 0, i = 0;
    for (; i + 8 <= n; i += 8)
    {
        uint64_t w;
        // Copying into w avoids an unaligned read. Host byte order does not matter, since only the
        // number of flagged bytes is used, and that is at most 8.
        memcpy(&w, p + i, 8);
        continuation += (((w >> 7) & (~w >> 6) & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56;
    }
    for (; i < n; ++i)
        if ((p[i] & 0xC0) == 0x80) ++continuation;
    return (int32_t)(n - continuation);
}

bool Utf8_IsValid(const char* text, size_t length)
{
    const auto* p = (const uint8_t*)text;
    for (size_t i = 0; i < length;)
    {
        const uint8_t b = p[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        size_t n;
        // least is the smallest code point that needs n bytes. C0 80 decodes to 0, below 0x80, and
        // is refused as an overlong form.
        uint32_t c, least;
        if ((b & 0xE0) == 0xC0) n = 2, c = b & 0x1F, least = 0x80;
        else if ((b & 0xF0) == 0xE0) n = 3, c = b & 0x0F, least = 0x800;
        else if ((b & 0xF8) == 0xF0) n = 4, c = b & 0x07, least = 0x10000;
        else return false;
        // i is below length here, so the subtraction cannot wrap, and the loop below stays inside
        // the text.
        if (length - i < n) return false;
        for (size_t k = 1; k < n; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        // Leads F5 to F7 pass the lead test above and are caught here by the upper bound.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// The caller must provide room for up to four bytes. Surrogates are encoded like other values, not
// refused; 0x20AC becomes E2 82 AC.
void Utf8_EncodeChar(char** cursor, uint32_t c)
{
    auto* p = (uint8_t*)*cursor;
    if (c < 0x80)
    {
        *p++ = (uint8_t)c;
    }
    else if (c >= 0x10000)
    {
        *p++ = (uint8_t)(0xF0 | ((c >> 18) & 0x07));
        *p++ = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
        *p++ = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (uint8_t)(0x80 | (c & 0x3F));
    }
    else if (c < 0x800)
    {
        *p++ = (uint8_t)(0xC0 | (c >> 6));
        *p++ = (uint8_t)(0x80 | (c & 0x3F));
    }
    else
    {
        *p++ = (uint8_t)(0xE0 | (c >> 12));
        *p++ = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        *p++ = (uint8_t)(0x80 | (c & 0x3F));
    }
    *cursor = (char*)p;
}

bool Utf8_IsSpace(const char* text)
{
    if (!text) return false;
    const char* p = text;
    const uint32_t c = Utf8_DecodeChar(&p);
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200D) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x2060 || c == 0x3000 || c == 0xFEFF;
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
        // Moves from the last byte of a character to its lead byte. The p > first test stops at
        // the start even when the text opens with a continuation byte.
        while (p > first && (*p & 0xC0) == 0x80)
            --p;
    }
}
