// SHA-1 (see the header): 80 steps over a big-endian 16-word block expanded to 80.
#include "Files/Base/Sha1.h"

#include <cstdio>
#include <cstring>

namespace
{
// Computes a 20-byte digest from input fed byte by byte. Sha1_Reset prepares the context,
// Sha1_Input fills block and runs Sha1_ProcessBlock at every 64th byte, and the first Sha1_Result
// pads through Sha1_PadMessage and leaves the digest in hash. The computed flag makes later
// Sha1_Result calls return the same digest without padding again.
inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}
} // namespace

void Sha1_Reset(Sha1Context* c)
{
    memset(c, 0, sizeof *c);
    c->hash[0] = 0x67452301;
    c->hash[1] = 0xEFCDAB89;
    c->hash[2] = 0x98BADCFE;
    c->hash[3] = 0x10325476;
    c->hash[4] = 0xC3D2E1F0;
}

void Sha1_ProcessBlock(Sha1Context* c)
{
    static const uint32_t k[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = ((uint32_t)c->block[t * 4] << 24) | ((uint32_t)c->block[t * 4 + 1] << 16) |
               ((uint32_t)c->block[t * 4 + 2] << 8) | c->block[t * 4 + 3];
    // Each new word depends only on words up to 16 places back, so filling w in ascending order is
    // required.
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = c->hash[0], b = c->hash[1], cc = c->hash[2], d = c->hash[3], e = c->hash[4];
    for (int t = 0; t < 80; ++t)
    {
        uint32_t f;
        if (t < 20)
            f = (b & cc) | (~b & d);
        else if (t < 40)
            f = b ^ cc ^ d;
        else if (t < 60)
            f = (b & cc) | (b & d) | (cc & d);
        else
            f = b ^ cc ^ d;
        // t / 20 selects the constant of the current group of twenty steps; step 45 uses k[2].
        uint32_t temp = Rotl(a, 5) + f + e + w[t] + k[t / 20];
        e = d;
        d = cc;
        cc = Rotl(b, 30);
        b = a;
        a = temp;
    }
    c->hash[0] += a;
    c->hash[1] += b;
    c->hash[2] += cc;
    c->hash[3] += d;
    c->hash[4] += e;
    c->blockIndex = 0;
}

void Sha1_Input(Sha1Context* c, const void* bytes, size_t length)
{
    // Empty input is accepted even after the result, so it does not corrupt the context.
    if (length == 0) return;
    if (c->computed || c->corrupted)
    {
        c->corrupted = 1;
        return;
    }
    const uint8_t* p = (const uint8_t*)bytes;
    while (length-- && !c->corrupted)
    {
        c->block[c->blockIndex++] = *p++;
        c->lengthLow += 8;
        // The low word returns to 0 after 2^29 bytes, and that wrap is the carry into lengthHigh.
        if (c->lengthLow == 0)
        {
            c->lengthHigh++;
            if (c->lengthHigh == 0) c->corrupted = 1; // the message is too long
        }
        // A full block is processed at once, so blockIndex is at most 63 between calls and
        // Sha1_PadMessage has room for its 0x80.
        if (c->blockIndex == 64) Sha1_ProcessBlock(c);
    }
}

void Sha1_PadMessage(Sha1Context* c)
{
    // A length that does not fit behind the 0x80 in this block takes a further one.
    c->block[c->blockIndex++] = 0x80;
    // With 55 message bytes the index is now 56 and the length still fits; with 56 it is 57 and
    // this block is closed with zeros. Sha1_ProcessBlock resets the index, so the next loop fills
    // a fresh block.
    if (c->blockIndex > 56)
    {
        while (c->blockIndex < 64)
            c->block[c->blockIndex++] = 0;
        Sha1_ProcessBlock(c);
    }
    while (c->blockIndex < 56)
        c->block[c->blockIndex++] = 0;
    for (int i = 0; i < 4; ++i)
    {
        c->block[56 + i] = (uint8_t)(c->lengthHigh >> (24 - 8 * i));
        c->block[60 + i] = (uint8_t)(c->lengthLow >> (24 - 8 * i));
    }
    Sha1_ProcessBlock(c);
}

int Sha1_Result(Sha1Context* c)
{
    if (c->corrupted) return 0;
    if (!c->computed)
    {
        // Padding writes the length words into the block, so they can be cleared only afterwards.
        Sha1_PadMessage(c);
        memset(c->block, 0, sizeof c->block); // the message is not kept
        c->lengthLow = c->lengthHigh = 0;
        c->computed = 1;
    }
    return 1;
}

void Sha1_HexDigest(const Sha1Context* c, char out[41])
{
    for (int i = 0; i < 5; ++i)
        snprintf(out + i * 8, 9, "%08x", c->hash[i]);
}
