// MD5, SHA-1 and base64 against independently computed references (Python's
// hashlib and base64; RFC 1321 and FIPS 180-1 messages).
#include "Files/Base/Base64.h"
#include "Files/Base/Md5.h"
#include "Files/Base/Sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Feeds fixed inputs to the digest and base64 routines and compares the text that comes back with
// known answers. Md5Hex, Sha1Hex and Encode each wrap one complete call sequence, in which a
// digest context is set up, fed, finished and only then turned into hex, so the tests deal in
// strings alone. Cases supplies the messages shared by both digests. Other tests cut the input
// into pieces, add input after a result, and hold the base64 functions to the size of the block
// they are given.
std::string Md5Hex(const std::string& s)
{
    Md5Context c;
    Md5_Init(&c);
    Md5_Update(&c, s.data(), s.size());
    Md5_Final(&c);
    char out[33];
    Md5_HexDigest(&c, out);
    return out;
}

// Sha1_Result reports a status as well as finishing the digest, so the hex is preceded by a check
// that it returned 1. The 41 bytes hold 40 hex digits and the NUL.
std::string Sha1Hex(const std::string& s)
{
    Sha1Context c;
    Sha1_Reset(&c);
    Sha1_Input(&c, s.data(), s.size());
    EXPECT_EQ(Sha1_Result(&c), 1);
    char out[41];
    Sha1_HexDigest(&c, out);
    return out;
}

std::string Encode(const std::string& s)
{
    // Room for the padded text and its NUL: one input byte gives 1 + 4 = 5, exactly "Zg==" and the
    // NUL, and an empty input still gets 4 bytes.
    std::vector<char> out(s.size() * 4 / 3 + 4);
    base64_encode(s.data(), s.size(), out.data(), out.size());
    return out.data();
}

struct DigestCase
{
    std::string text;
    const char* md5;
    const char* sha1;
};

std::vector<DigestCase> Cases()
{
    return {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
        // 56 bytes: the length no longer fits behind the padding byte.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"h\xc3\xa9llo \xe2\x82\xac\xf0\x9f\x98\x80", "4e2a2b927c97e95b189b57bcf55c3803",
         "64fc72f9c244b8bcc8b67669077e4e13bbf0d2b1"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
}
} // namespace

TEST(Digest, ReferenceMessages)
{
    for (const DigestCase& c : Cases())
    {
        // Cut to 20 characters so that a failure does not print the message of a million letters.
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(Md5Hex(c.text), c.md5);
        EXPECT_EQ(Sha1Hex(c.text), c.sha1);
    }
    // The first of the 256 bytes is zero, so a routine that took its input as a C string would
    // digest an empty message here.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += (char)i;
    EXPECT_EQ(Md5Hex(all), "e2c865db4162bed963bfaa9ef6ac18f0");
    EXPECT_EQ(Sha1Hex(all), "4916d6bdb7f78e6803698cab32d1586ea457dfc8");
}

TEST(Digest, PiecesGiveTheSameDigest)
{
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "0123456789";
    // 63, 64 and 65 lie just below, on and just above the 64-byte block of both digests. With 63,
    // the second piece fills the first block with one byte and carries 62 over.
    const size_t pieces[] = {1, 3, 63, 64, 65, 127};
    for (size_t piece : pieces)
    {
        SCOPED_TRACE(piece);
        Md5Context m;
        Md5_Init(&m);
        Sha1Context s;
        Sha1_Reset(&s);
        for (size_t at = 0; at < text.size(); at += piece)
        {
            // The last piece is whatever is left: 500 bytes in pieces of 127 end with one of 119.
            size_t n = std::min(piece, text.size() - at);
            Md5_Update(&m, text.data() + at, n);
            Sha1_Input(&s, text.data() + at, n);
        }
        Md5_Final(&m);
        ASSERT_EQ(Sha1_Result(&s), 1);
        char mh[33], sh[41];
        Md5_HexDigest(&m, mh);
        Sha1_HexDigest(&s, sh);
        EXPECT_STREQ(mh, "a65d3aa5a434f44ec9cdb75c16978033");
        EXPECT_STREQ(sh, "4f5e70e50b2581e5edfbe0925209488bfb05f2e8");
    }
}

// The context remembers that its result was taken. Real input after that makes both later
// Sha1_Result calls return 0.
TEST(Digest, Sha1InputAfterResultCorrupts)
{
    Sha1Context c;
    Sha1_Reset(&c);
    Sha1_Input(&c, "abc", 3);
    ASSERT_EQ(Sha1_Result(&c), 1);
    EXPECT_EQ(Sha1_Result(&c), 1); // asking again is fine
    Sha1_Input(&c, "", 0);         // nothing at all is not input
    EXPECT_EQ(Sha1_Result(&c), 1);
    Sha1_Input(&c, "d", 1);
    EXPECT_EQ(Sha1_Result(&c), 0);
    EXPECT_EQ(Sha1_Result(&c), 0);
}

TEST(Base64, EncodesAsRfc4648)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"h\xc3\xa9llo \xe2\x82\xac\xf0\x9f\x98\x80", "aMOpbGxvIOKCrPCfmIA="},
    };
    for (auto& c : cases)
        EXPECT_EQ(Encode(c.first), c.second) << c.first;
    // The length is passed because the third byte is zero; without it the string would end after
    // two bytes.
    std::string bytes("\xff\xfe\x00\x01", 4);
    EXPECT_EQ(Encode(bytes), "//4AAQ==");
}

TEST(Base64, TooSmallBlockIsNeverOverrun)
{
    char out[8];
    memset(out, 'X', sizeof out);
    base64_encode("foobar", 6, out, 8); // 8 characters need a ninth byte for the NUL
    EXPECT_STREQ(out, "");
    base64_encode("foobar", 6, out, 0); // nothing may be written at all
    // The first call already put a NUL in out[0], so the next byte is the one compared with the
    // fill.
    EXPECT_EQ(out[1], 'X');
}

TEST(Base64, DecodedLength)
{
    // Missing padding does not change the count: "Zm9vYm" is a full group and two characters, 3 +
    // 1 = 4 bytes. The empty text gives a negative number, so the result needs a check before it
    // serves as a size.
    const std::pair<const char*, int> cases[] = {
        {"Zm9v", 3}, {"Zm8=", 2}, {"Zg==", 1},     {"Zm9vYm", 4},    {"", -3},
        {"Z", 0},    {"Zm", 1},   {"Zm9vYmFy", 6}, {"Zm 9vYmFy", 6}, // an outsider in an earlier group does
                                                                     // not lower the count
    };
    for (auto& c : cases)
        EXPECT_EQ(base64_decoded_length(c.first), c.second) << c.first;
}

TEST(Base64, DecodeBlockLimits)
{
    struct Case
    {
        const char* text;
        size_t size;
        bool terminate;
        std::vector<int> expect; // the block afterwards (-1: untouched)
    } cases[] = {
        {"Zm9v", 2, false, {'f', 'o'}},
        {"Zm9v", 5, true, {'f', 'o', 'o', 0, -1}},
        {"Zm9v", 4, true, {'f', 'o', 'o', -1}},
        {"Zm9", 2, true, {'f', -1}},
        {"Zm9", 3, true, {'f', 'o', -1}},
        {"Zm9", 2, false, {'f', 'o'}},
        {"Zm 9v", 4, true, {'f', 0, -1, -1}}, // a blank ends decoding: "Zm" is the final group
        {"Zm9v\nYmFy", 8, true, {'f', 'o', 'o', 0, -1, -1, -1, -1}},
        {"Z\xc3\xa9", 4, true, {0, -1, -1, -1}}, // a high-bit byte is outside the alphabet
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        uint8_t block[16];
        // 0xAA marks untouched bytes; none of the expected values equals it.
        memset(block, 0xAA, sizeof block);
        // The terminate flag leaves one byte less for data: "Zm9" in a block of 2 gives 'f' and
        // 'o' without it, but just 'f' with it.
        base64_decode(c.text, c.size, block, c.terminate);
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_EQ(block[i], c.expect[i] < 0 ? 0xAA : c.expect[i]) << "byte " << i;
        EXPECT_EQ(block[c.size], 0xAA); // never beyond the block
    }
}

TEST(Base64, RoundTripOfEveryByte)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += (char)i;
    std::string text = Encode(all);
    int32_t n = base64_decoded_length(text.c_str());
    // 256 bytes fill 85 groups and one byte of another, so the padded text decodes to 86 * 3 - 2 =
    // 256. The check also comes before n is cast to an unsigned size.
    ASSERT_EQ(n, 256);
    std::vector<uint8_t> back((size_t)n);
    base64_decode(text.c_str(), back.size(), back.data(), false);
    EXPECT_EQ(std::string(back.begin(), back.end()), all);
}
