// The UTF-8 helpers against byte sequences worked out by hand (and checked
// with Python's own UTF-8 codec for the well-formed ones).
#include "Files/Base/Utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

// Drives the UTF-8 helpers with well-formed, malformed and truncated text and checks both the
// values and where the pointers end up. Encoding and decoding take a pointer to the caller's
// pointer and advance it, so a round trip compares positions as well as codes. Searches return
// byte positions, while counts are in characters.
TEST(Utf8, EncodeDecodeAndCountRoundTrip)
{
    struct Case
    {
        uint32_t code;
        const char* bytes;
    } cases[] = {
        {0x41, "A"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x3FFFFF, "\xF7\xBF\xBF\xBF"}, // above 0x1FFFFF the high bits are lost
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        char out[8] = {};
        char* w = out;
        Utf8_EncodeChar(&w, c.code);
        EXPECT_EQ(std::string(out, w), c.bytes);
        const char* r = c.bytes;
        // Four bytes carry 3 + 6 + 6 + 6 = 21 bits of a code, so 0x3FFFFF comes back as 0x1FFFFF.
        EXPECT_EQ(Utf8_DecodeChar(&r), c.code & 0x1FFFFF);
        EXPECT_EQ(r, c.bytes + strlen(c.bytes));
        EXPECT_EQ(Utf8_CharWidth((uint8_t)c.bytes[0]), (int32_t)strlen(c.bytes));
    }
    EXPECT_EQ(Utf8_CharCount(""), 0);
    EXPECT_EQ(Utf8_CharCount("\xC3\xA9"), 1);
    EXPECT_EQ(Utf8_CharCount(nullptr), 0);
    // Long texts go through the word-at-a-time count: every offset and length.
    for (int start = 0; start < 8; ++start)
        for (int n = 0; n < 40; ++n)
        {
            // The prefix just shifts where the counted text begins. Behind it, characters of 3, 1
            // and 2 bytes take turns, so word boundaries also fall inside characters.
            std::string text(start, 'x');
            for (int i = 0; i < n; ++i)
                text += (i % 3 == 0) ? "\xE2\x82\xAC" : (i % 3 == 1 ? "a" : "\xC3\xA9");
            EXPECT_EQ(Utf8_CharCount(text.c_str() + start), n) << start << " " << n;
        }
}

TEST(Utf8, MalformedBytesFollowTheBitRules)
{
    EXPECT_EQ(Utf8_CharWidth(0x80), 2); // a stray continuation byte
    EXPECT_EQ(Utf8_CharWidth(0xA0), 3);
    EXPECT_EQ(Utf8_CharWidth(0xF8), 3);
    const char* p = "\x80\x41";
    EXPECT_EQ(Utf8_DecodeChar(&p), 0x01u); // (0x80 & 0x1F) << 6 | (0x41 & 0x3F)
    EXPECT_EQ(*p, '\0');
    // A lead byte cut short by the terminator stops there, not past it.
    for (const char* cut : {"\xE2\x82", "\xF0\x9F\x98", "\xF0", "\xC3"})
    {
        SCOPED_TRACE(cut);
        const size_t n = strlen(cut);
        // A heap block of the exact size lets a memory checker notice a read beyond the NUL, which
        // could go unseen in a string literal.
        auto heap = std::make_unique<char[]>(n + 1); // exactly the bytes and the NUL
        memcpy(heap.get(), cut, n + 1);
        const char* r = heap.get();
        Utf8_DecodeChar(&r);
        EXPECT_EQ(r, heap.get() + n);
        // Decoding at the terminator gives 0 and does not advance, so repeating the call stays
        // inside the text.
        EXPECT_EQ(Utf8_DecodeChar(&r), 0u);
        EXPECT_EQ(r, heap.get() + n);
    }
}

TEST(Utf8, FindLastOfTwoAndWhiteSpace)
{
    const char* path = "a/b\\c";
    EXPECT_EQ(Utf8_FindLastOfTwo(path, '/', '\\'), path + 3);
    EXPECT_EQ(Utf8_FindLastOfTwo(path, '/', '/'), path + 1);
    EXPECT_EQ(Utf8_FindLastOfTwo(path, 'z', 'y'), nullptr);
    EXPECT_EQ(Utf8_FindLastOfTwo(path, 0, 'y'), path + 5); // the terminator
    EXPECT_EQ(Utf8_FindLastOfTwo("", 'a', 'b'), nullptr);
    const char* accents = "\xC3\xA9x\xC3\xA9y";
    // The result points at the lead byte and is counted in bytes: the second accent starts after 2
    // + 1 = 3.
    EXPECT_EQ(Utf8_FindLastOfTwo(accents, 0xE9, 0xE9), accents + 3);
    EXPECT_EQ(Utf8_FindLastOfTwo(accents, 'x', 0x1F600), accents + 2);

    // Several false cases are direct neighbours of true ones: the sequence ending in 8E follows
    // the one ending in 8D, and 0x08 comes just before the tab.
    struct Case
    {
        const char* text;
        bool space;
    } cases[] = {
        {"\t", true},
        {" ", true},
        {"\r", true},
        {"\xC2\x85", true},
        {"\xC2\xA0", true},
        {"\xE1\x9A\x80", true},
        {"\xE1\xA0\x8E", true},
        {"\xE2\x80\x80", true},
        {"\xE2\x80\x8D", true},
        {"\xE2\x80\xA8", true},
        {"\xE2\x80\xAF", true},
        {"\xE2\x81\xA0", true},
        {"\xE3\x80\x80", true},
        {"\xEF\xBB\xBF", true},
        {"\xE2\x80\x8E", false},
        {"\xE1\xA0\x8F", false},
        {"", false},
        {"a", false},
        {"\x08", false},
        {"\x0E", false},
    };
    for (const Case& c : cases)
    {
        // PrintToString escapes the unprintable bytes, so a failure shows which case it was.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(Utf8_IsSpace(c.text), c.space);
    }
}
