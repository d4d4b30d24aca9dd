// The memory stream: growth, reads past the end, strings, views, the hex form,
// and the inflation of a length-prefixed zlib block.
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::string Hex(const CStream& s)
{
    char* t = s.ToHexString();
    std::string r = t ? t : "";
    MemMgr_Free(t);
    return r;
}

TEST(CStream, GrowsToTheFirstWriteThenDoubles)
{
    CStream s(0);
    EXPECT_EQ(s.GetSize(), 0);
    s.WriteInteger(1);
    EXPECT_EQ(s.GetSize(), 4);
    s.WriteInteger(2); // 8 < 2 × 4 is false: exactly what is needed
    EXPECT_EQ(s.GetSize(), 8);
    s.WriteInteger(3); // 12 < 16
    EXPECT_EQ(s.GetSize(), 16);
    s.WriteLong(-2);
    s.WriteReal(1.0);
    EXPECT_EQ(s.GetPosition(), 28);
    EXPECT_EQ(Hex(s), "010000000200000003000000FEFFFFFFFFFFFFFF000000000000F03F");
    EXPECT_EQ(s.WriteBuffer(nullptr, 4), 0);
    EXPECT_EQ(s.WriteBuffer("x", 0), 0);
}

TEST(CStream, ReadsPastTheEndGiveZeros)
{
    CStream s(0);
    s.FromHexString("0102030405");
    EXPECT_EQ(s.ReadInteger(), 0x04030201);
    EXPECT_EQ(s.ReadInteger(), 5); // one byte left: the rest reads as 0
    EXPECT_EQ(s.ReadInteger(), 0); // at the end: 0 and the position stays
    EXPECT_EQ(s.ReadLong(), 0);
    EXPECT_EQ(s.ReadReal(), 0.0);
    char buf[4];
    EXPECT_EQ(s.ReadBuffer(buf, 4), 0);
    EXPECT_EQ(s.Seek(1, 0), 1);
    EXPECT_EQ(s.ReadBuffer(buf, 100), 4);
    EXPECT_EQ(s.Seek(-2, 2), 3);
    EXPECT_EQ(s.Seek(5, 7), 3); // unknown origin: nothing changes
}

TEST(CStream, StringsTakeOnlyTheBytesThatAreThere)
{
    CStream s(0);
    s.WriteString("abc");
    s.WriteString(nullptr);
    s.WriteString("");
    EXPECT_EQ(Hex(s), "03000000616263"
                      "00000000"
                      "00000000");
    CStream r(0); // exactly the written bytes (growth leaves slack)
    r.FromHexString(Hex(s).c_str());
    char* t = r.ReadString();
    EXPECT_STREQ(t, "abc");
    MemMgr_Free(t);
    EXPECT_EQ(r.ReadString(), nullptr); // length 0
    EXPECT_EQ(r.ReadString(), nullptr);
    t = r.ReadString(); // nothing left at all: an empty text
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    MemMgr_Free(t);

    // A length far beyond the data does not size the block.
    CStream big(0);
    big.FromHexString("FFFFFF7F6869");
    t = big.ReadString();
    EXPECT_STREQ(t, "hi");
    MemMgr_Free(t);
}

TEST(CStream, HexForm)
{
    struct Case
    {
        const char* text;
        const char* bytes; // re-encoded
    } cases[] = {
        {"0a0B", "0A0B"}, {"0A0", "0A"}, {"GG", ""}, {"12x456", "12"}, {"", ""}, {"abCDef01", "ABCDEF01"},
    };
    for (const Case& c : cases)
    {
        CStream s(8);
        s.FromHexString(c.text);
        EXPECT_EQ(s.GetPosition(), 0) << c.text;
        EXPECT_EQ(s.GetSize(), (int64_t)strlen(c.bytes) / 2) << c.text;
        s.Seek(0, 2);
        EXPECT_EQ(Hex(s), c.bytes) << c.text;
    }
    CStream empty(0);
    EXPECT_EQ(empty.ToHexString(), nullptr);
}

TEST(CStream, CopyFromSharesOrCopies)
{
    CStream src(0);
    src.FromHexString("0102030405060708");
    src.Seek(2, 0);
    CStream view(0);
    EXPECT_EQ(view.CopyFrom(&src, 3, true), 3);
    EXPECT_EQ(src.GetPosition(), 5);
    EXPECT_EQ(view.GetSize(), 3);
    EXPECT_EQ(Hex(view), "030405");
    // A view asking for more than remains sees only what is there.
    CStream tail(0);
    EXPECT_EQ(tail.CopyFrom(&src, 100, true), 3);
    EXPECT_EQ(Hex(tail), "060708");

    src.Seek(6, 0);
    CStream copy(0);
    EXPECT_EQ(copy.CopyFrom(&src, 10, false), 2);
    EXPECT_EQ(Hex(copy), "0708");
    CStream all(0);
    EXPECT_EQ(all.CopyFrom(&src, 0, false), 8);
    EXPECT_EQ(src.GetPosition(), 8);
    EXPECT_EQ(Hex(all), "0102030405060708");
}

// A source stream holding an int32 length and that many compressed bytes.
CStream* Compressed(const std::vector<uint8_t>& plain, bool truncate)
{
    uLongf n = compressBound(plain.size());
    std::vector<uint8_t> z(n);
    compress(z.data(), &n, plain.data(), plain.size());
    if (truncate) n /= 2;
    CStream* s = new CStream(0);
    s->WriteInteger((int32_t)n);
    s->WriteBuffer(z.data(), (int64_t)n);
    s->Seek(0, 0);
    return s;
}

TEST(CStream, ZDecompressStreamInflatesAcrossChunks)
{
    std::vector<uint8_t> plain(70000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (uint8_t)(i * 7 + i / 300);
    CStream* src = Compressed(plain, false);
    CStream* out = ZDecompressStream(src);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetPosition(), 0);
    ASSERT_GE(out->GetSize(), (int64_t)plain.size());
    EXPECT_EQ(memcmp(out->GetData(), plain.data(), plain.size()), 0);
    for (int64_t i = (int64_t)plain.size(); i < out->GetSize(); ++i)
        ASSERT_EQ(out->GetData()[i], 0); // growth slack is zero
    delete out;
    delete src;

    CStream* cut = Compressed(plain, true);
    EXPECT_EQ(ZDecompressStream(cut), nullptr);
    delete cut;
    CStream junk(0);
    junk.FromHexString("0400000001020304");
    EXPECT_EQ(ZDecompressStream(&junk), nullptr);
    CStream nothing(0);
    EXPECT_EQ(ZDecompressStream(&nothing), nullptr);
}
} // namespace
