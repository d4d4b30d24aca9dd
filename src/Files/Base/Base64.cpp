// Base64 (see the header).
#include "Files/Base/Base64.h"

#include "Files/Code/Code_Error.h"

#include <cstring>

namespace
{
// Converts between bytes and base64 text, three bytes to four characters, through a 24-bit group
// filled from the top. The encoder indexes this alphabet, while the validator, the length count
// and the decoder share Value, its inverse, whose -1 for '=' is what ends the data. The functions
// keep no state between calls.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for anything else.
int Value(unsigned char ch)
{
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}
} // namespace

void base64_encode(const void* bytes, size_t length, char* out, size_t outSize)
{
    const uint8_t* p = (const uint8_t*)bytes;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and the NUL needs a
    // ninth.
    size_t textLength = (length + 2) / 3 * 4;
    // Checked before writing: a block too small for the text is never overrun.
    if (!out || textLength + 1 > outSize)
    {
        VM_Error(
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer "
            "size %d\n",
            (int)textLength, (int)outSize);
        if (out && outSize > 0) out[0] = 0;
        return;
    }
    char* o = out;
    for (size_t i = 0; i < length; i += 3)
    {
        size_t left = length - i;
        // Absent bytes count as zero bits, and '=' replaces the characters that carry none of the
        // data: the single byte 'M' becomes "TQ==".
        uint32_t group = (uint32_t)p[i] << 16;
        if (left > 1) group |= (uint32_t)p[i + 1] << 8;
        if (left > 2) group |= p[i + 2];
        *o++ = kAlphabet[(group >> 18) & 63];
        *o++ = kAlphabet[(group >> 12) & 63];
        *o++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        *o++ = left > 2 ? kAlphabet[group & 63] : '=';
    }
    *o = 0;
}

bool base64_is_valid(const char* text)
{
    if (!text) return false;
    const size_t length = strlen(text);
    if (length % 4) return false;
    // Strips at most two '=' from the end; any other '=' reaches Value below and fails.
    size_t data = length;
    while (data > 0 && length - data < 2 && text[data - 1] == '=')
        --data;
    // One '=' pads three data characters of a group, two pad two: never more.
    if (data % 4 == 1) return false;
    for (size_t i = 0; i < data; ++i)
        if (Value((unsigned char)text[i]) < 0) return false;
    return true;
}

// Counts three bytes for every group before the last, then one for each valid character after the
// last group's first. "TWFuTWE=" gives 3 * 1 + 2 = 5. Only the last group is examined.
int32_t base64_decoded_length(const char* text)
{
    if (!text) return -3;
    size_t length = strlen(text);
    int64_t rounded = (int64_t)((length + 3) / 4 * 4);
    // floor((L - 1) / 4), also for L = 0.
    int64_t groups = length == 0 ? -1 : (int64_t)((length - 1) / 4);
    int64_t count = 0;
    for (int64_t i = rounded - 3; i >= 0 && i < (int64_t)length && Value((unsigned char)text[i]) >= 0; ++i)
        ++count;
    return (int32_t)(3 * groups + count);
}

void base64_decode(const char* text, size_t outSize, uint8_t* out, bool terminate)
{
    if (!text || !out) return;
    size_t position = 0;
    uint32_t group = 0;
    int have = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
    {
        int v = Value(*p);
        if (v < 0) break;
        group = (group << 6) | (uint32_t)v;
        if (++have == 4)
        {
            // position advances even when a byte does not fit, so later bytes are dropped rather
            // than shifted.
            for (int k = 2; k >= 0; --k, ++position)
                if (position < outSize) out[position] = (uint8_t)(group >> (8 * k));
            group = 0;
            have = 0;
        }
    }
    // A lone leftover character holds 6 bits, too few for a byte, and is ignored.
    if (have >= 2)
    {
        // Complete the group with zero values; keep the bytes that carry data.
        group <<= 6 * (4 - have);
        size_t limit = terminate ? (outSize > 0 ? outSize - 1 : 0) : outSize;
        // Two characters yield one byte and three yield two.
        for (int k = 0; k < have - 1; ++k, ++position)
            if (position < limit) out[position] = (uint8_t)(group >> (16 - 8 * k));
    }
    if (terminate && outSize > 0 && position < outSize - 1) out[position] = 0;
}
