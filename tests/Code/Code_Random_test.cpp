// Random generator, CRC-32, string hash and integer-to-text.
//
// Reference values were computed outside this code base: CRC-32 from zlib (the
// runner's form is its complement), MurmurHash3 and the WELL512 sequences from
// separate re-implementations, integer texts from plain repeated division.
// Every test that draws puts the generator back as it found it.
#include "Files/Code/Code_Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The state before anything seeds: the generator's state is constant-initialised,
// so this runs before any test can draw.
const CRandomState g_StateAtLoad = []
{
    CRandomState s;
    Random_SaveState(&s);
    return s;
}();

// The sixteen words expected both in the state captured at load and after Random_SetSeedHigh(0). A
// change to the generator's built-in state or to that seeding form has to keep the two in step.
const uint32_t kInitialWords[16] = {0x26,   0xA2,   0x237,  0x762,  0x1842, 0x4F5D, 0x351, 0xAFB,
                                    0x2402, 0x75BC, 0x809F, 0xA42C, 0x1844, 0x4F64, 0x368, 0xB46};

// The Random_ calls take no generator argument and work on one state for the whole process, so a
// seed set here would carry over into later tests. Saving in SetUp and restoring in TearDown
// prevents that, and googletest runs TearDown even when a fatal assertion ends the test body
// early.
class RandomTest : public ::testing::Test
{
  protected:
    void SetUp() override { Random_SaveState(&m_saved); }
    void TearDown() override { Random_RestoreState(&m_saved); }
    // Each call moves the shared generator on by n steps, so two calls in a row give different
    // values unless the state is reseeded or restored between them.
    static std::vector<uint32_t> Draw(int n)
    {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; ++i)
            v.push_back(Random_NextU32());
        return v;
    }
    CRandomState m_saved;
};

TEST_F(RandomTest, InitialStateIsSeedHighZero)
{
    EXPECT_EQ(0, memcmp(g_StateAtLoad.words, kInitialWords, sizeof kInitialWords));
    EXPECT_EQ(0, g_StateAtLoad.index);
    EXPECT_EQ(0, g_StateAtLoad.seed);

    // Another seed and one draw first disturb the state. Without them the final comparison could
    // pass even if Random_SetSeedHigh(0) did nothing.
    Random_SetSeedLow31(99);
    Random_NextU32();
    Random_SetSeedHigh(0);
    CRandomState s;
    Random_SaveState(&s);
    // The whole record is compared, so the index and the stored seed must return to their load
    // values along with the words.
    EXPECT_EQ(0, memcmp(&s, &g_StateAtLoad, sizeof s));
}

TEST_F(RandomTest, SeedingFormsFillTheWords)
{
    struct Case
    {
        bool high;
        int32_t seed;
        uint32_t words[16];
    };
    // The same seed goes through both forms to show that they fill differently: the words of the
    // high form all stay below 0x10000, those of the low-31 form below 0x80000000.
    const Case cases[] = {
        {true,
         12345,
         {0x9da0, 0x2e3, 0x993, 0x1f6a, 0x66bc, 0x4fa3, 0x435, 0xde3, 0x2d7f, 0x94b8, 0xe5cd, 0xee95, 0xb42,
          0x24ea, 0x78b2, 0x8a4a}},
        {false,
         12345,
         {0x1da03218, 0x4adc687b, 0x64c31152, 0x566d32cd, 0x16c47a5c, 0x5b6d9faf, 0x6b553bb6, 0x152543a1,
          0x719097e0, 0x5b6c5723, 0x3a6fe55a, 0x39d0d6b5, 0x4fdb2ea4, 0x54e4a2d7, 0x253ed23e, 0x36fca009}},
    };
    for (const Case& c : cases)
    {
        Random_NextU32(); // index away from 0: seeding must reset it
        c.high ? Random_SetSeedHigh(c.seed) : Random_SetSeedLow31(c.seed);
        CRandomState s;
        Random_SaveState(&s);
        EXPECT_EQ(0, memcmp(s.words, c.words, sizeof c.words)) << "high=" << c.high;
        EXPECT_EQ(0, s.index);
        // The seed is kept as it was passed in, not as the generator's arithmetic leaves it.
        EXPECT_EQ(c.seed, s.seed);
    }
}

TEST_F(RandomTest, DrawSequences)
{
    struct Case
    {
        bool high;
        int32_t seed;
        uint32_t draws[8];
    };
    // The seeds include -1 and both ends of int32_t, where sign handling or overflow while filling
    // the words would change the sequence.
    const Case cases[] = {
        {true,
         0,
         {0xcf0c5fec, 0xe6e40fce, 0x4d8d590e, 0xee447205, 0x8ca676e8, 0x53ea9f82, 0x77e5a50e, 0xa138bb3d}},
        {true,
         12345,
         {0x9f2e1bc8, 0xea6d9b00, 0x3610b680, 0x57740f7f, 0x855f164b, 0x7c933449, 0xb6eed111, 0xec909511}},
        {true,
         -1,
         {0x012963b2, 0xd56008e0, 0xa3ed13c4, 0xc68d1b96, 0x0df8cfa6, 0x81a730e8, 0x1a0d6bee, 0x4dc5de40}},
        {false,
         12345,
         {0x6f511684, 0x189b1734, 0x8411cf82, 0xa08bec05, 0x6b6d5b7d, 0x5526dbe1, 0x3bbed1e4, 0x78116d50}},
        {false,
         INT32_MIN,
         {0x5bfe1de2, 0xb7bc906e, 0x72a67321, 0x217005d8, 0x35afb4c8, 0x17f0f777, 0x8cfeb4ca, 0xb2eca379}},
        {false,
         INT32_MAX,
         {0x709aedb8, 0xf29f47bf, 0xecb73c7e, 0x6fcbbe2a, 0x5e8e5301, 0x43c86025, 0x54324e54, 0x6bf2e4e3}},
    };
    for (const Case& c : cases)
    {
        c.high ? Random_SetSeedHigh(c.seed) : Random_SetSeedLow31(c.seed);
        EXPECT_EQ(std::vector<uint32_t>(c.draws, c.draws + 8), Draw(8))
            << "high=" << c.high << " seed=" << c.seed;
    }

    // Far enough that the index has wrapped many times.
    Random_SetSeedHigh(0);
    // These values are thrown away; they only bring the generator to the thousandth draw, which
    // the next line checks.
    Draw(999);
    EXPECT_EQ(0x5eaf4a25u, Random_NextU32());
    CRandomState s;
    Random_SaveState(&s);
    // A draw moves the index by one place round the 16 words. 1000 = 62 * 16 + 8, so after
    // starting at 0 it stands at 8.
    EXPECT_EQ(8, s.index);
}

TEST_F(RandomTest, SaveAndRestoreReplay)
{
    Random_SetSeedLow31(7);
    // Five draws leave the index away from 0, so the replay works only if the record holds the
    // position as well as the words.
    Draw(5);
    CRandomState mid;
    Random_SaveState(&mid);
    // Twenty draws are more than the 16 words, so the replay goes once round the whole state and
    // beyond.
    std::vector<uint32_t> first = Draw(20);
    Random_RestoreState(&mid);
    EXPECT_EQ(first, Draw(20));

    // A damaged record (index out of range) is wrapped, never read past the words.
    CRandomState bad = mid;
    bad.index = 17;
    Random_RestoreState(&bad);
    CRandomState s;
    Random_SaveState(&s);
    // Wrapping is modulo 16: 17 becomes 1 here, and -1 becomes 15 further down.
    EXPECT_EQ(1, s.index);
    Random_NextU32();
    bad.index = -1;
    Random_RestoreState(&bad);
    Random_SaveState(&s);
    EXPECT_EQ(15, s.index);

    Random_RestoreState(nullptr); // ignored
    Random_SaveState(nullptr);
}

TEST_F(RandomTest, NextIntAndNextReal)
{
    // The six draws after SetSeedLow31(42): 0x1ea428db 0x834f648b 0xb4bc9854
    // 0x4cda81ce 0xcec4a4e9 0x8d7b2bc7.
    struct Case
    {
        int32_t n;
        uint32_t expect[6];
    };
    // The result is the draw modulo the magnitude of n. The first draw, 0x1ea428db = 514074843,
    // leaves 3 for both 6 and -6. With n = 0 the draw comes back whole, with no division.
    // INT32_MIN counts as 2147483648, so 0x834f648b becomes 0x034f648b = 55534731.
    const Case ints[] = {
        {6, {3, 5, 4, 2, 1, 5}},
        {-6, {3, 5, 4, 2, 1, 5}},
        {0, {0x1ea428db, 0x834f648b, 0xb4bc9854, 0x4cda81ce, 0xcec4a4e9, 0x8d7b2bc7}},
        {INT32_MIN, {514074843, 55534731, 884774996, 1289388494, 1321510121, 226175943}},
        {1, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : ints)
    {
        // Every row uses up six draws, so each must start again from the same seed.
        Random_SetSeedLow31(42);
        for (uint32_t e : c.expect)
            EXPECT_EQ(e, Random_NextInt(c.n)) << "n=" << c.n;
    }

    // Each value is the draw as a fraction of 2^32: 514074843 / 4294967296 is about 0.1197. The
    // comparison below is exact, so even a change in rounding shows.
    const double unit[6] = {0.11969237658195198, 0.5129301871638745, 0.7060027318075299,
                            0.3002091529779136,  0.8076880520675331, 0.5526606903877109};
    const double hundred[6] = {11.969237658195198, 51.29301871638745, 70.60027318075299,
                               30.020915297791362, 80.76880520675331, 55.26606903877109};
    Random_SetSeedLow31(42);
    for (double e : unit)
        EXPECT_EQ(e, Random_NextReal(1.0));
    Random_SetSeedLow31(42);
    for (double e : hundred)
        EXPECT_EQ(e, Random_NextReal(100.0));

    for (int i = 0; i < 1000; ++i)
    {
        double r = Random_NextReal(3.0);
        // The upper bound is excluded: a result equal to the argument would be a failure.
        ASSERT_TRUE(r >= 0.0 && r < 3.0) << r;
    }
}

TEST(CRC32Test, ComplementOfStandardCRC)
{
    std::vector<unsigned char> all(256), mixed(1000);
    for (int i = 0; i < 256; ++i)
        all[i] = (unsigned char)i;
    for (int i = 0; i < 1000; ++i)
        mixed[i] = (unsigned char)((i * 37 + 11) & 255);
    const unsigned char zeros[7] = {};

    struct Case
    {
        const void* bytes;
        int32_t length;
        uint32_t expect;
    };
    // For "a" the standard CRC-32 is 0xE8B7BE43, and its complement is 0x174841BC. A negative
    // length and a null pointer both count as empty input and give 0xFFFFFFFF.
    const Case cases[] = {
        {"", 0, 0xFFFFFFFFu},
        {"a", 1, 0x174841BCu},
        {"abc", 3, 0xCADBBE3Du},
        {"123456789", 9, 0x340BC6D9u},
        {"The quick brown fox jumps over the lazy dog", 43, 0xBEB05CC6u},
        {all.data(), 256, 0xD6FA738Cu},
        {zeros, 7, 0x62932081u},
        {mixed.data(), 1000, 0x3C6FA5E2u},
        {"abc", -3, 0xFFFFFFFFu},
        {nullptr, 10, 0xFFFFFFFFu},
    };
    CRC32_BuildTable();
    CRC32_BuildTable(); // a second build is a no-op
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, CRC32_Buffer(c.bytes, c.length)) << c.length;

    EXPECT_EQ(0xCADBBE3Du, CRC32_String("abc"));
    EXPECT_EQ(0xBEB05CC6u, CRC32_String("The quick brown fox jumps over the lazy dog"));
    EXPECT_EQ(0xFFFFFFFFu, CRC32_String(""));
    EXPECT_EQ(0xFFFFFFFFu, CRC32_String(nullptr));
}

TEST(HashTest, MurmurHash3)
{
    struct Case
    {
        const char* text;
        uint32_t expect;
    };
    // The lengths cover the empty text, tails of one to three bytes, and whole four-byte blocks
    // with and without a tail.
    const Case cases[] = {
        {"", 0x0u},
        {"a", 0x3c2569b2u},
        {"ab", 0x9bbfd75fu},
        {"abc", 0xb3dd93fau},
        {"abcd", 0x43ed676au},
        {"abcde", 0xe89b9af6u},
        {"Hello, world!", 0xc0363e43u},
        {"The quick brown fox jumps over the lazy dog", 0x2e4ff723u},
        {"\xff\xfe\x80", 0x12cb5f1fu},       // tail bytes are unsigned
        {"\xc3\xa9t\xc3\xa9!", 0xff36a798u}, // a block with high bytes
        {"global.score", 0x5da36b7du},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, Hash_CString(c.text)) << c.text;
    // 63 bytes make 15 blocks and a tail of three.
    EXPECT_EQ(0x41d0cfe1u, Hash_CString(std::string(63, 'x').c_str()));
    EXPECT_EQ(0u, Hash_CString(nullptr));

    // Not aligned: blocks are read byte by byte.
    char shifted[] = "?abcde";
    EXPECT_EQ(0xe89b9af6u, Hash_CString(shifted + 1));
}

TEST(HashTest, CStringEqual)
{
    const char* a = "tag";
    struct Case
    {
        const char* x;
        const char* y;
        bool equal;
    };
    // Null equals only null, not the empty string. The pair of a with itself passes the same
    // pointer twice.
    const Case cases[] = {
        {"tag", "tag", true}, {"tag", "tags", false},   {"Tag", "tag", false}, {"", "", true},
        {a, a, true},         {nullptr, nullptr, true}, {nullptr, "", false},  {"", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.equal, Hash_CStringEqual(c.x, c.y))
            << (c.x ? c.x : "null") << " / " << (c.y ? c.y : "null");
}

TEST(StringFromIntegerTest, Bases)
{
    struct Case
    {
        int32_t value;
        int32_t base;
        const char* expect;
    };
    // Bases outside 2 to 36 give an empty text. Negative values are a minus sign and the digits of
    // the magnitude in any valid base, so -255 in base 16 is "-ff". The magnitude of INT32_MIN,
    // 2147483648, does not fit in int32_t, so plain negation would overflow. 1295 = 35 * 36 + 35
    // gives "zz".
    const Case cases[] = {
        {-255, 16, "-ff"},
        {0, 2, "0"},
        {5, 37, ""},
        {5, 1, ""},
        {5, -10, ""},
        {INT32_MIN, 10, "-2147483648"},
        {INT32_MAX, 10, "2147483647"},
        {INT32_MAX, 36, "zik0zj"},
        {INT32_MIN, 36, "-zik0zk"},
        {INT32_MIN, 16, "-80000000"},
        {INT32_MAX, 2, "1111111111111111111111111111111"},
        {123456789, 8, "726746425"},
        {-123456789, 7, "-3026236221"},
        {1295, 36, "zz"},
        {-35, 36, "-z"},
        {-1, 2, "-1"},
    };
    for (const Case& c : cases)
    {
        char buffer[STRING_FROMINTEGER_BUFFER];
        // With no zero byte left in the buffer, the terminator has to come from the call itself,
        // also for the empty text of a refused base.
        memset(buffer, 'X', sizeof buffer);
        // The caller's buffer is returned in every case, a refused base included.
        EXPECT_EQ(buffer, String_FromInteger(c.value, buffer, c.base));
        EXPECT_STREQ(c.expect, buffer) << c.value << " base " << c.base;
    }
    EXPECT_EQ(nullptr, String_FromInteger(1, nullptr, 10));
}

TEST(StringFromIntegerTest, LongestTextFitsTheStatedBuffer)
{
    // Exactly sized on the heap: a byte too many is an overrun the sanitizer sees.
    std::unique_ptr<char[]> buffer(new char[STRING_FROMINTEGER_BUFFER]);
    String_FromInteger(INT32_MIN, buffer.get(), 2);
    EXPECT_STREQ("-10000000000000000000000000000000", buffer.get());
    // Base 2 gives the longest text: a sign, a 1 and 31 zeros make 33 characters, and the
    // terminator takes the last byte of the buffer.
    EXPECT_EQ(STRING_FROMINTEGER_BUFFER - 1, (int32_t)strlen(buffer.get()));
}
} // namespace
