// MD5 (see the header). Written from RFC 1321's description: four rounds of
// sixteen steps over a little-endian 16-word block.
#include "Files/Base/Md5.h"

#include <cstdio>
#include <cstring>

namespace
{
// Computes a 16-byte digest over input that arrives in pieces of any size. Md5_Init has to come
// first; Md5_Update then gathers bytes in the context's block and hands each full 64 bytes to
// Md5_Transform, which folds them into state. Md5_Final pads through the same Md5_Update path and
// stores the digest, and only after that can Md5_HexDigest print it. All progress lives in the
// context, so separate contexts do not disturb each other.
inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Amounts run from 4 to 23, so the shift by 32 - n in Rotl stays below 32, where it would be
// undefined.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
} // namespace

void Md5_Init(Md5Context* c)
{
    memset(c, 0, sizeof *c);
    c->state[0] = 0x67452301;
    c->state[1] = 0xefcdab89;
    c->state[2] = 0x98badcfe;
    c->state[3] = 0x10325476;
}

void Md5_Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    // Building each word from single bytes gives the same value on any host byte order and needs
    // no alignment of block.
    for (int i = 0; i < 16; ++i)
        x[i] = (uint32_t)block[i * 4] | ((uint32_t)block[i * 4 + 1] << 8) |
               ((uint32_t)block[i * 4 + 2] << 16) | ((uint32_t)block[i * 4 + 3] << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        // The mask keeps the word index inside the block: step 16 gives 81 & 15 = 1, step 32 gives
        // 101 & 15 = 5.
        int g;
        if (i < 16)
            f = (b & c) | (~b & d), g = i;
        else if (i < 32)
            f = (b & d) | (c & ~d), g = (5 * i + 1) & 15;
        else if (i < 48)
            f = b ^ c ^ d, g = (3 * i + 5) & 15;
        else
            f = c ^ (b | ~d), g = (7 * i) & 15;
        // The order matters: c takes the old b before b is renewed, and the old d waits in t
        // because a is still needed for the sum.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5_Update(Md5Context* c, const void* bytes, size_t length)
{
    const uint8_t* p = (const uint8_t*)bytes;
    // Bytes waiting in block, read before the counter moves: after 70 bytes, 560 bits >> 3 is 70,
    // and 70 & 63 is 6.
    uint32_t used = (c->bits[0] >> 3) & 63;
    uint64_t bits = ((uint64_t)c->bits[1] << 32 | c->bits[0]) + ((uint64_t)length << 3);
    c->bits[0] = (uint32_t)bits;
    c->bits[1] = (uint32_t)(bits >> 32);
    while (length > 0)
    {
        size_t take = 64 - used < length ? 64 - used : length;
        memcpy(c->block + used, p, take);
        used += (uint32_t)take;
        p += take;
        length -= take;
        if (used == 64)
        {
            Md5_Transform(c->state, c->block);
            used = 0;
        }
    }
}

void Md5_Final(Md5Context* c)
{
    // The length is copied out before padding, because the Md5_Update calls below advance bits as
    // well.
    uint8_t count[8];
    for (int i = 0; i < 4; ++i)
    {
        count[i] = (uint8_t)(c->bits[0] >> (8 * i));
        count[4 + i] = (uint8_t)(c->bits[1] >> (8 * i));
    }
    uint32_t used = (c->bits[0] >> 3) & 63;
    static const uint8_t pad[64] = {0x80};
    // Pads to 56 bytes within a block so the 8 count bytes complete it: used 3 takes 53 bytes,
    // used 60 takes 60 and spills into one more block.
    Md5_Update(c, pad, used < 56 ? 56 - used : 120 - used);
    Md5_Update(c, count, 8);
    for (int i = 0; i < 16; ++i)
        c->digest[i] = (uint8_t)(c->state[i / 4] >> (8 * (i % 4)));
}

void Md5_HexDigest(const Md5Context* c, char out[33])
{
    for (int i = 0; i < 16; ++i)
        snprintf(out + i * 2, 3, "%02x", c->digest[i]);
}
