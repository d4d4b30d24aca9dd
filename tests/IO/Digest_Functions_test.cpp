// The digest and base64 builtins run from assembled scripts, against references
// computed independently (Python's hashlib and base64).
#include "Files/Code/Code_Main.h"
#include "IO/IOTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testgame::Game;

namespace
{
// A program whose main returns builtin(argument).
std::string Call(const char* builtin, const std::string& argument)
{
    return "\n.code main\npush.s \"" + argument + "\"\nconv.s.v\ncall.i " + builtin + " 1\nret.v\n.end\n";
}

std::string CallBuiltin(const char* builtin, const std::string& argument)
{
    Game g(Call(builtin, argument));
    EXPECT_TRUE(g.ok()) << g.error();
    if (!g.ok()) return "<no game>";
    RValue r = g.Run("main");
    std::string text = testgame::Text(r);
    RValue_Free(&r);
    return text;
}

struct Case
{
    const char* argument; // gameasm text (\xHH escapes)
    const char* md5;
    const char* sha1;
    const char* md5Unicode;
    const char* sha1Unicode;
    const char* base64;
};

const Case kCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709", ""},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ce1473cf80c6b3fda8e3dfc006adc315", "9f04f41a848514162050e3d68c1a7abb441dc2b5", "YWJj"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
     "6f9ab83227f65f9b86c380e2c9c33031", "ce9447feaaca66056d358ee229cb80b9805020a7", "bWVzc2FnZSBkaWdlc3Q="},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "b84c2f44b898f0a934d0c41d885ddb1c",
     "51d7d8769ac72c409c5b0e3f69c60adc9a039014",
     "YWJjZGJjZGVjZGVmZGVmZ2VmZ2hmZ2hpZ2hpamhpamtpamtsamtsbWtsbW5sbW5vbW5vcG5vcHE="},
    // é, the euro sign and an emoji (a character above U+FFFF: two 16-bit units).
    {"h\\xc3\\xa9llo \\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80", "4e2a2b927c97e95b189b57bcf55c3803",
     "64fc72f9c244b8bcc8b67669077e4e13bbf0d2b1", "79bc8ef89b6d08401aa550b377e5523c",
     "16e502df6656e609ce230c3b814fcda627ac1684", "aMOpbGxvIOKCrPCfmIA="},
};
} // namespace

TEST(DigestBuiltins, StringsAgreeWithTheReference)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(CallBuiltin("md5_string_utf8", c.argument), c.md5);
        EXPECT_EQ(CallBuiltin("sha1_string_utf8", c.argument), c.sha1);
        EXPECT_EQ(CallBuiltin("md5_string_unicode", c.argument), c.md5Unicode);
        EXPECT_EQ(CallBuiltin("sha1_string_unicode", c.argument), c.sha1Unicode);
        EXPECT_EQ(CallBuiltin("base64_encode", c.argument), c.base64);
    }
}

TEST(DigestBuiltins, Base64DecodeGivesText)
{
    EXPECT_EQ(CallBuiltin("base64_decode", "aMOpbGxvIOKCrPCfmIA="),
              "h\xc3\xa9llo \xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(CallBuiltin("base64_decode", "Zm9vYmFy"), "foobar");
    EXPECT_EQ(CallBuiltin("base64_decode", "Zm9vYg"), "foob"); // unpadded
    EXPECT_EQ(CallBuiltin("base64_decode", ""), "");
    EXPECT_EQ(CallBuiltin("base64_decode", "Zm 9v"), "f"); // what the decoder produced before the blank
    EXPECT_EQ(CallBuiltin("base64_decode", "AGJj"), "");   // a decoded NUL ends the text
    EXPECT_EQ(CallBuiltin("base64_decode", "!!!!"), "");
}

TEST(DigestBuiltins, TruncatedUtf8NeverReadsPastTheText)
{
    // A 4-byte lead at the very end: digested from the bytes that are there.
    std::string md5 = CallBuiltin("md5_string_unicode", "a\\xf0");
    EXPECT_EQ(md5.size(), 32u);
}

class DigestFileBuiltins : public iotest::Roots
{
};

TEST_F(DigestFileBuiltins, SaveAreaFirstThenBundle)
{
    std::string big;
    for (int i = 0; i < 50; ++i)
        big += "0123456789";        // 500 bytes
    std::string huge(1000000, 'a'); // many 2048-byte chunks
    Put(games + "bundled.txt", big);
    Put(save + "huge.bin", huge);
    EXPECT_EQ(CallBuiltin("md5_file", "Bundled.txt"), "a65d3aa5a434f44ec9cdb75c16978033");
    EXPECT_EQ(CallBuiltin("sha1_file", "bundled.txt"), "4f5e70e50b2581e5edfbe0925209488bfb05f2e8");
    EXPECT_EQ(CallBuiltin("md5_file", "huge.bin"), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(CallBuiltin("sha1_file", "huge.bin"), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // A saved file of the same name wins over the bundle's.
    Put(save + "bundled.txt", "abc");
    EXPECT_EQ(CallBuiltin("md5_file", "bundled.txt"), "900150983cd24fb0d6963f7d28e17f72");
    Put(games + "empty.txt", "");
    EXPECT_EQ(CallBuiltin("md5_file", "empty.txt"), "d41d8cd98f00b204e9800998ecf8427e");
    // Missing files and names outside the roots give "".
    Put(root + "/outside.txt", "secret");
    const char* refused[] = {"missing.txt", "../../outside.txt", "../outside.txt"};
    for (const char* name : refused)
    {
        EXPECT_EQ(CallBuiltin("md5_file", name), "") << name;
        EXPECT_EQ(CallBuiltin("sha1_file", name), "") << name;
    }
    EXPECT_EQ(CallBuiltin("md5_file", (root + "/outside.txt").c_str()), "");
}
