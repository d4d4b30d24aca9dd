// Random generator, CRC-32, string hash and integer-to-text (see Code_Random.h).
#include "Files/Code/Code_Random.h"

#include "Platform/Support_Various.h"

#include <cstring>

// ---- random ------------------------------------------------------------------

namespace
{
// The state SetSeedHigh(0) produces: a game that never seeds still draws the
// sequence it always drew.
CRandomState g_Random = {{0x26, 0xA2, 0x237, 0x762, 0x1842, 0x4F5D, 0x351, 0xAFB, 0x2402, 0x75BC, 0x809F,
                          0xA42C, 0x1844, 0x4F64, 0x368, 0xB46},
                         0,
                         0};

// The LCG step both seeding forms share, modulo 2^32.
inline uint32_t SeedStep(uint32_t x)
{
    return x * 214013u + 2531011u;
}
} // namespace

void Random_SetSeedHigh(int32_t seed)
{
    g_Random.seed = seed;
    uint32_t x = (uint32_t)seed;
    for (uint32_t& w : g_Random.words)
    {
        x = SeedStep(x) >> 16;
        w = x;
    }
    g_Random.index = 0;
}

void Random_SetSeedLow31(int32_t seed)
{
    g_Random.seed = seed;
    uint32_t x = (uint32_t)seed;
    for (uint32_t& w : g_Random.words)
    {
        x = SeedStep(x);
        w = x & 0x7FFFFFFFu;
    }
    g_Random.index = 0;
}

uint32_t Random_NextU32()
{
    uint32_t* s = g_Random.words;
    uint32_t i = (uint32_t)g_Random.index & 15u;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = s[i] = b ^ c;
    uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    i = (i + 15) & 15;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_Random.index = (int32_t)i;
    return s[i];
}

double Random_NextReal(double x)
{
    // d × 2^-32 is exact; only the scaling by x rounds.
    return (double)Random_NextU32() * (1.0 / 4294967296.0) * x;
}

uint32_t Random_NextInt(int32_t n)
{
    uint32_t d = Random_NextU32();
    if (n == 0) return d;
    // Negate in unsigned arithmetic: |INT32_MIN| is 2^31, not an overflow.
    uint32_t m = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    return d % m;
}

void Random_SaveState(CRandomState* out)
{
    if (out) *out = g_Random;
}

void Random_RestoreState(const CRandomState* state)
{
    if (!state) return;
    g_Random = *state;
    g_Random.index &= 15;
}

// ---- CRC-32 ------------------------------------------------------------------

namespace
{
uint32_t g_CRCTable[256];
bool g_CRCTableBuilt = false;

inline uint32_t CRC32_Update(uint32_t c, const unsigned char* p, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        c = g_CRCTable[(c ^ p[k]) & 0xFFu] ^ (c >> 8);
    return c;
}
} // namespace

void CRC32_BuildTable()
{
    if (g_CRCTableBuilt) return;
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        g_CRCTable[i] = c;
    }
    g_CRCTableBuilt = true;
}

uint32_t CRC32_Buffer(const void* bytes, int32_t length)
{
    CRC32_BuildTable();
    if (!bytes || length <= 0) return 0xFFFFFFFFu;
    return CRC32_Update(0xFFFFFFFFu, (const unsigned char*)bytes, (size_t)length);
}

uint32_t CRC32_String(const char* text)
{
    CRC32_BuildTable();
    if (!text) return 0xFFFFFFFFu;
    return CRC32_Update(0xFFFFFFFFu, (const unsigned char*)text, strlen(text));
}

// ---- string hashing ------------------------------------------------------------

uint32_t Hash_CString(const char* text)
{
    return text ? Hash_Murmur3Bytes(text, strlen(text), 0) : 0;
}

bool Hash_CStringEqual(const char* a, const char* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    return strcmp(a, b) == 0;
}

// ---- integer to text -----------------------------------------------------------

char* String_FromInteger(int32_t value, char* buffer, int32_t base)
{
    if (!buffer) return nullptr;
    if (base < 2 || base > 36)
    {
        buffer[0] = '\0';
        return buffer;
    }
    // Centred on '0' so a negative remainder (division truncates toward zero)
    // picks the same digit as its magnitude: INT32_MIN needs no negation.
    static const char kDigits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    char* p = buffer;
    int32_t v = value;
    do
    {
        int32_t q = v / base;
        *p++ = kDigits[35 + (v - q * base)];
        v = q;
    } while (v != 0);
    if (value < 0) *p++ = '-';
    *p = '\0';
    for (char *lo = buffer, *hi = p - 1; lo < hi; ++lo, --hi)
    {
        char t = *lo;
        *lo = *hi;
        *hi = t;
    }
    return buffer;
}
