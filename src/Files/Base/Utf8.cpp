// UTF-8 helpers (see the header).
#include "Files/Base/Utf8.h"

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

int32_t Utf8_CharCount(const char* text)
{
    if (!text) return 0;
    int32_t n = 0;
    for (const auto* p = (const uint8_t*)text; *p; ++p)
        if ((*p & 0xC0) != 0x80) ++n;
    return n;
}
