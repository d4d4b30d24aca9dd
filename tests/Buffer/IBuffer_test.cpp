// The buffer class: kinds, data types, alignment and its phase, peek and poke,
// seeks, half floats, raw transfers and the whole-buffer operations.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Platform/MemoryManager.h"
#include "../IO/IOTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Fills in the fields directly, so the U64 case hands over -5 as an integer and does not pass
// through a double on its way to the buffer.
RValue Int(int64_t v)
{
    RValue r;
    r.v64 = v;
    r.flags = 0;
    r.kind = RVK_Int64;
    return r;
}
// The string belongs to the returned value; each test that calls this releases it with
// RValue_Free.
RValue Str(const char* t)
{
    RValue r;
    r.flags = 0;
    RValue_MakeString(&r, t);
    return r;
}

// Copies from the start of the storage, whatever the position or used size are, so n must not
// exceed the buffer's size.
std::vector<uint8_t> Bytes(const IBuffer& b, uint32_t n)
{
    return std::vector<uint8_t>(b.Data(), b.Data() + n);
}

// Takes the value's bytes as the host holds them, through memcpy, so the expected bytes do not
// come from the buffer code under test.
template <typename T> std::vector<uint8_t> Pack(T v)
{
    std::vector<uint8_t> out(sizeof(T));
    memcpy(out.data(), &v, sizeof(T));
    return out;
}

// Brings the integer and real kinds to a double, so that one comparison serves all rows of a
// table.
double NumberOf(const RValue& v)
{
    return RValue_ToReal(&v);
}
} // namespace

// Every fixed-size type: its bytes against independently packed ones, the kind a
// read gives back, at an aligned position after a one-byte value, and across the
// end of a wrap buffer.
TEST(IBufferTypes, BytesKindsAlignmentAndWrapEdge)
{
    // Here readBack is what the stored bytes mean, not what was passed in: 300 as U8 keeps 300 -
    // 256 = 44, and 0.7 as Bool is stored as 1. A U32 reads back as Int64 because 4000000000 does
    // not fit a signed 32-bit value.
    struct Case
    {
        int32_t type;
        RValue value;
        std::vector<uint8_t> bytes;
        uint32_t readKind;
        double readBack;
    } cases[] = {
        {eBuffer_U8, RValue_Real(300), Pack<uint8_t>(44), RVK_Int32, 44},
        {eBuffer_S8, RValue_Real(-2), Pack<int8_t>(-2), RVK_Int32, -2},
        {eBuffer_U16, RValue_Real(65535), Pack<uint16_t>(65535), RVK_Int32, 65535},
        {eBuffer_S16, RValue_Real(-300), Pack<int16_t>(-300), RVK_Int32, -300},
        {eBuffer_U32, RValue_Real(4000000000.0), Pack<uint32_t>(4000000000u), RVK_Int64, 4000000000.0},
        {eBuffer_S32, RValue_Real(-70000), Pack<int32_t>(-70000), RVK_Int32, -70000},
        {eBuffer_F16, RValue_Real(1.5), Pack<uint16_t>(0x3E00), RVK_Number, 1.5},
        {eBuffer_F32, RValue_Real(0.1), Pack<float>(0.1f), RVK_Number, (double)0.1f},
        {eBuffer_F64, RValue_Real(0.1), Pack<double>(0.1), RVK_Number, 0.1},
        {eBuffer_Bool, RValue_Real(0.7), Pack<uint8_t>(1), RVK_Int32, 1},
        {eBuffer_U64, Int(-5), Pack<int64_t>(-5), RVK_Int64, -5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        int32_t n = Buffer_TypeSize(c.type);
        ASSERT_EQ((size_t)n, c.bytes.size());
        // The one-byte write leaves the position at 1, so every alignment above 1 forces a gap.
        // With alignment 4 a U16 lands at 4 and ends at 6, and the used size counts the gap as
        // well.
        for (int32_t alignment : {1, 2, 4, 8})
        {
            IBuffer b;
            b.Allocate(32, eBuffer_Fixed, alignment);
            RValue one = RValue_Real(7);
            ASSERT_EQ(b.Write(eBuffer_U8, &one), 0);
            ASSERT_EQ(b.Write(c.type, &c.value), 0);
            // Rounding position 1 up to the next multiple of the alignment gives the alignment
            // itself; with alignment 1 it stays 1.
            uint32_t at = (uint32_t)alignment > 1 ? (uint32_t)alignment : 1;
            EXPECT_EQ(b.Position(), at + (uint32_t)n);
            EXPECT_EQ(std::vector<uint8_t>(b.Data() + at, b.Data() + at + n), c.bytes);
            EXPECT_EQ(b.UsedSize(), at + (uint32_t)n);
            // Goes back to 1, not to the value's own offset, so the read has to skip the same gap
            // that the write did.
            b.Seek(eBuffer_SeekStart, 1);
            RValue out;
            ASSERT_EQ(b.Read(c.type, &out), 0);
            EXPECT_EQ(RValue_Kind(out), c.readKind);
            EXPECT_EQ(NumberOf(out), c.readBack);
        }
        // Across the wrap edge: the value starts two bytes before the end.
        IBuffer w;
        // Size 9 is one more than the widest type, so no value overwrites its own start. From
        // offset 7 an 8-byte value fills 7, 8 and then 0 to 5, leaving the position at 15 % 9 = 6;
        // a one-byte value stays inside and ends at 8.
        w.Allocate(9, eBuffer_Wrap, 1);
        w.Seek(eBuffer_SeekStart, 7);
        ASSERT_EQ(w.Write(c.type, &c.value), 0);
        std::vector<uint8_t> got;
        for (int32_t i = 0; i < n; ++i)
            got.push_back(w.Data()[(7 + i) % 9]);
        EXPECT_EQ(got, c.bytes);
        EXPECT_EQ(w.Position(), (7u + (uint32_t)n) % 9u);
        w.Seek(eBuffer_SeekStart, 7);
        RValue out;
        ASSERT_EQ(w.Read(c.type, &out), 0);
        EXPECT_EQ(NumberOf(out), c.readBack);
        // The peek names offset 7 itself, as the read before it has already moved the position
        // past the value.
        RValue peeked = RValue_Undefined();
        w.Peek(7, c.type, &peeked);
        EXPECT_EQ(NumberOf(peeked), c.readBack);
    }
}

TEST(IBufferTypes, StringsAndTexts)
{
    IBuffer b;
    b.Allocate(16, eBuffer_Fixed, 1);
    RValue s = Str("ab");
    // The string type stores its terminating zero and the text type does not, so "ab" takes three
    // bytes and then two.
    EXPECT_EQ(b.Write(eBuffer_String, &s), 0);
    EXPECT_EQ(b.Write(eBuffer_Text, &s), 0);
    EXPECT_EQ(Bytes(b, 5), (std::vector<uint8_t>{'a', 'b', 0, 'a', 'b'}));
    EXPECT_EQ(b.UsedSize(), 5u);
    b.Seek(eBuffer_SeekStart, 0);
    // ReadString returns a block that the caller must release with MemMgr_Free.
    char* t = b.ReadString();
    EXPECT_STREQ(t, "ab");
    MemMgr_Free(t);
    // The text has no terminator: the read runs into the zeros after it.
    RValue out = RValue_Undefined();
    ASSERT_EQ(b.Read(eBuffer_Text, &out), 0);
    EXPECT_STREQ(RValue_StringText(out), "ab");
    RValue_Free(&out);
    EXPECT_EQ(b.Position(), 6u); // past the text and the zero that ended it
    b.Seek(eBuffer_SeekStart, 5);
    // A null pointer is not refused: it stores the byte 4 followed by a terminating zero, here at
    // offsets 5 and 6.
    EXPECT_EQ(b.WriteString(nullptr), 0);
    EXPECT_EQ(b.Data()[5], 4);
    EXPECT_EQ(b.Data()[6], 0);
    RValue_Free(&s);

    // Without a NUL the string runs to the size and the position to size + 1.
    IBuffer f;
    // Three characters fill the buffer exactly, so no zero inside it can end the read.
    f.Allocate(3, eBuffer_Fixed, 1);
    RValue x = Str("xyz");
    f.Write(eBuffer_Text, &x);
    f.Seek(eBuffer_SeekStart, 0);
    ASSERT_EQ(f.Read(eBuffer_String, &out), 0);
    EXPECT_STREQ(RValue_StringText(out), "xyz");
    EXPECT_EQ(f.Position(), 4u);
    RValue_Free(&out);
    RValue_Free(&x);
}

// The edge cases that pin the kinds' behaviour at their ends.
TEST(IBufferKinds, EndsOfTheBuffer)
{
    RValue one = RValue_Real(1), two = RValue_Real(2);
    {
        IBuffer b;
        // After the U8 the position is 1, and aligning for the U32 moves it to 4, where nothing
        // fits. The write fails with -2 but the aligned position stays; the used size does not
        // change.
        b.Allocate(4, eBuffer_Fixed, 4);
        EXPECT_EQ(b.Write(eBuffer_U8, &one), 0);
        EXPECT_EQ(b.Write(eBuffer_U32, &two), -2);
        EXPECT_EQ(b.UsedSize(), 1u);
        EXPECT_EQ(b.Position(), 4u);
    }
    {
        IBuffer b; // the default: an empty grow buffer
        EXPECT_EQ(b.Write(eBuffer_U16, &one), 0);
        EXPECT_EQ(b.Size(), 4u);
        // Seeking past the end does not grow the buffer; the next write does. One byte at 100
        // needs 101 bytes, and the size goes from 4 to 128, the first doubling of 4 that holds
        // them. The skipped bytes count as used.
        b.Seek(eBuffer_SeekStart, 100);
        EXPECT_EQ(b.Write(eBuffer_U8, &one), 0);
        EXPECT_EQ(b.Size(), 128u);
        EXPECT_EQ(b.UsedSize(), 101u);
    }
    {
        IBuffer b;
        b.Allocate(8, eBuffer_Wrap, 1);
        RValue three = RValue_Real(3);
        // Two 4-byte writes fill the buffer exactly, and the position returns to 0 at once instead
        // of resting at 8. The third write then replaces the first value and leaves the second
        // alone.
        b.Write(eBuffer_U32, &one);
        b.Write(eBuffer_U32, &two);
        EXPECT_EQ(b.Position(), 0u);
        EXPECT_EQ(b.UsedSize(), 8u);
        b.Write(eBuffer_U32, &three);
        EXPECT_EQ(b.Data()[0], 3);
        EXPECT_EQ(b.Data()[4], 2);
    }
    {
        // Alignment phase: offsets 0, 4, 2 (stream offsets 0, 4, 8).
        IBuffer b;
        // Size 6 is not a multiple of alignment 4, so each lap shifts where aligned values fall.
        // The second write ends at 6, which becomes position 0 with phase 6 % 4 = 2. For the
        // third, 0 + 2 rounds up to 4, and taking the phase off again gives offset 2.
        b.Allocate(6, eBuffer_Wrap, 4);
        RValue v[3] = {RValue_Real(0x1111), RValue_Real(0x2222), RValue_Real(0x3333)};
        b.Write(eBuffer_U16, &v[0]);
        b.Write(eBuffer_U16, &v[1]);
        EXPECT_EQ(b.Position(), 0u);
        EXPECT_EQ(b.m_AlignPhase, 2u);
        b.Write(eBuffer_U16, &v[2]);
        EXPECT_EQ(Bytes(b, 6), (std::vector<uint8_t>{0x11, 0x11, 0x33, 0x33, 0x22, 0x22}));
        // An absolute seek drops the phase again.
        b.Seek(eBuffer_SeekStart, 1);
        EXPECT_EQ(b.m_AlignPhase, 0u);
        b.Write(eBuffer_U16, &v[0]);
        EXPECT_EQ(b.Position(), 0u);
    }
    {
        IBuffer b;
        b.Allocate(4, eBuffer_Fixed, 1);
        b.Seek(eBuffer_SeekStart, 2);
        RValue out;
        // Four bytes from offset 2 would pass the size of 4. A failed read still sets its result,
        // here to the number -3, and an unknown type also leaves a number there.
        EXPECT_EQ(b.Read(eBuffer_U32, &out), -1);
        EXPECT_EQ(out.val, -3.0);
        EXPECT_EQ(b.Read(99, &out), -1);
        EXPECT_EQ(RValue_Kind(out), RVK_Number);
    }
    {
        // Vertex kind behaves as fixed; a zero-size wrap buffer refuses and never loops.
        IBuffer v;
        v.Allocate(2, eBuffer_VBuffer, 1);
        EXPECT_EQ(v.Write(eBuffer_U16, &one), 0);
        EXPECT_EQ(v.Write(eBuffer_U8, &one), -2);
        IBuffer z;
        // With no bytes there is no position to wrap to. Typed writes and reads return their
        // failure codes, a seek gives 0 and a raw write reports 0 bytes; the peek and the poke
        // only have to return.
        z.Allocate(0, eBuffer_Wrap, 4);
        RValue out = RValue_Undefined();
        EXPECT_EQ(z.Write(eBuffer_U8, &one), -2);
        EXPECT_EQ(z.Read(eBuffer_U8, &out), -1);
        z.Peek(3, eBuffer_U8, &out);
        z.Poke(3, eBuffer_U8, &one);
        EXPECT_EQ(z.Seek(eBuffer_SeekRelative, -7), 0);
        EXPECT_EQ(z.WriteRaw("ab", 1, 2), 0);
    }
}

TEST(IBufferKinds, FastBufferTakesBytesOnly)
{
    CFastBuffer f;
    // Alignment 8 is asked for but has no effect: after one byte the position is 1, not 8.
    f.Allocate(2, eBuffer_Fast, 8);
    RValue v = RValue_Real(513);
    EXPECT_EQ(f.Write(eBuffer_S8, &v), -4);
    // 513 is 0x201, and only its low byte, 1, is stored.
    EXPECT_EQ(f.Write(eBuffer_U8, &v), 0);
    EXPECT_EQ(f.Position(), 1u); // no alignment
    EXPECT_EQ(f.Data()[0], 1);
    f.Seek(eBuffer_SeekStart, 0);
    RValue out;
    // The fast buffer returns a byte as a real number, where the general class gives an Int32 for
    // the same type.
    EXPECT_EQ(f.Read(eBuffer_U8, &out), 0);
    EXPECT_EQ(RValue_Kind(out), RVK_Number);
    EXPECT_EQ(out.val, 1);
    f.Seek(eBuffer_SeekStart, 2);
    // Reading at the end fails with -2 and a result of 0; the general class reports -1 and -3 for
    // a read that does not fit.
    EXPECT_EQ(f.Read(eBuffer_U8, &out), -2);
    EXPECT_EQ(out.val, 0);
    // A poke counts toward the used size: offset 1 plus one byte makes 2.
    f.Poke(1, eBuffer_U8, &v);
    EXPECT_EQ(f.UsedSize(), 2u);
    // A peek out of range sets the result to 0, whereas the general class leaves the result as it
    // was.
    f.Peek(5, eBuffer_U8, &out);
    EXPECT_EQ(out.val, 0);
}

TEST(IBufferPositions, SeekPeekPokeAndAlignmentRounding)
{
    IBuffer b;
    b.Allocate(10, eBuffer_Fixed, 1);
    // An end seek counts backwards from the size, not from the used size, which is still 0 here:
    // 10 - 3 = 7. Results below zero are clamped to 0.
    EXPECT_EQ(b.Seek(eBuffer_SeekEnd, 3), 7);
    EXPECT_EQ(b.Seek(eBuffer_SeekEnd, 20), 0);
    EXPECT_EQ(b.Seek(eBuffer_SeekRelative, -5), 0);
    EXPECT_EQ(b.Seek(eBuffer_SeekStart, 50), 50); // no upper limit
    // An unknown seek base leaves the position alone and returns it.
    EXPECT_EQ(b.Seek(9, 3), 50);

    // These rows fit a request that is taken modulo 512 and then rounded up to a power of two: 515
    // leaves 3 and gives 4, while 512 and 1024 leave 0 and give 1.
    struct
    {
        int32_t request, alignment;
    } rounding[] = {{0, 1},     {1, 1},     {2, 2},   {3, 4},    {5, 8},
                    {300, 512}, {511, 512}, {512, 1}, {1024, 1}, {515, 4}};
    for (auto r : rounding)
        EXPECT_EQ(Buffer_RoundAlignment(r.request), r.alignment) << r.request;

    // Peek and poke: no alignment, no position change, bounded by the size.
    IBuffer p;
    p.Allocate(8, eBuffer_Grow, 4);
    RValue v = RValue_Real(0x0102);
    p.Poke(1, eBuffer_U16, &v);
    EXPECT_EQ(p.Data()[1], 0x02);
    EXPECT_EQ(p.UsedSize(), 3u);
    EXPECT_EQ(p.Position(), 0u);
    // Bytes 7 and 8 are needed but the size is 8. Even a grow buffer does not grow for a poke, and
    // the byte that would fit is not written either.
    p.Poke(7, eBuffer_U16, &v); // would pass the end: nothing
    EXPECT_EQ(p.Size(), 8u);
    EXPECT_EQ(p.Data()[7], 0);
    RValue out = RValue_Undefined();
    p.Peek(7, eBuffer_U16, &out);
    EXPECT_EQ(RValue_Kind(out), RVK_Undefined);
    p.Peek(-1, eBuffer_U8, &out);
    EXPECT_EQ(RValue_Kind(out), RVK_Undefined);
    // A string peek at the end yields an empty string, while the numeric peeks above leave the
    // result undefined.
    p.Peek(8, eBuffer_String, &out);
    EXPECT_STREQ(RValue_StringText(out), "");
    RValue_Free(&out);
    // An unknown type sets the result to a number, unlike a bad offset, which leaves it untouched.
    p.Peek(1, 77, &out);
    EXPECT_EQ(RValue_Kind(out), RVK_Number);

    // A wrap buffer takes offsets modulo its size and pokes circularly.
    IBuffer w;
    w.Allocate(4, eBuffer_Wrap, 1);
    RValue word = RValue_Real(0x04030201);
    // Offset 7 % 4 = 3 takes the low byte 1, and 2, 3, 4 follow at 0, 1, 2. The peek at 11 also
    // starts at 3, two laps on.
    w.Poke(7, eBuffer_U32, &word);
    EXPECT_EQ(Bytes(w, 4), (std::vector<uint8_t>{2, 3, 4, 1}));
    w.Peek(11, eBuffer_U32, &out);
    EXPECT_EQ(NumberOf(out), 0x04030201);

    // Relative seeks of a wrap buffer carry the phase across laps.
    IBuffer r;
    r.Allocate(6, eBuffer_Wrap, 4);
    // Moving 8 from 0 passes the end once: position 8 - 6 = 2 and phase 6 % 4 = 2, whose sum 4 is
    // aligned just as stream offset 8 is. Moving back by 8 undoes both.
    EXPECT_EQ(r.Seek(eBuffer_SeekRelative, 8), 2);
    EXPECT_EQ(r.m_AlignPhase, 2u);
    EXPECT_EQ(r.Seek(eBuffer_SeekRelative, -8), 0);
    EXPECT_EQ(r.m_AlignPhase, 0u);
}

// Every half pattern against the compiler's own binary16 type; NaN-ness, not payloads.
TEST(IBufferHalf, AllPatternsAgainstAnIndependentConversion)
{
    // There are only 65536 half values, so the loop covers them all, with subnormals, infinities
    // and both zeros among them.
    for (uint32_t h = 0; h < 65536; ++h)
    {
        _Float16 x;
        uint16_t bits = (uint16_t)h;
        memcpy(&x, &bits, 2);
        float expect = (float)x;
        float got = HalfToFloat((uint16_t)h);
        if (std::isnan(expect))
        {
            ASSERT_TRUE(std::isnan(got)) << h;
            continue;
        }
        // Compares the bits and not the values, because -0.0f == 0.0f would hide a lost sign.
        ASSERT_EQ(memcmp(&expect, &got, 4), 0) << h;
        ASSERT_EQ(FloatToHalf(got), (uint16_t)h) << h; // exact values come back unchanged
    }
    // Pins the rounding. 65520 lies halfway between 65504, the largest finite half, and 65536, and
    // becomes infinity. 1.00048828125 is 1 + 2^-11, a tie that goes up to 0x3C01 and not to the
    // even 0x3C00. Below the normal range the rest is cut off: 3e-8 is just over half of 2^-24 yet
    // gives 0, and 1.5 * 2^-24 gives 1.
    struct
    {
        float value;
        uint16_t half;
    } cases[] = {{65504.0f, 0x7BFF}, {65520.0f, 0x7C00},
                 {70000.0f, 0x7C00}, {1e-9f, 0},
                 {-0.0f, 0x8000},    {1.00048828125f, 0x3C01},
                 {3e-8f, 0},         {1.5f * std::ldexp(1.0f, -24), 0x0001},
                 {INFINITY, 0x7C00}, {-INFINITY, 0xFC00},
                 {NAN, 0x7E00}};
    for (auto c : cases)
        EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    EXPECT_EQ(HalfToFloat(1), std::ldexp(1.0f, -24));
}

TEST(IBufferRaw, WriteRawAndReadRawPerKind)
{
    IBuffer w;
    w.Allocate(4, eBuffer_Wrap, 1);
    w.Seek(eBuffer_SeekStart, 3);
    EXPECT_EQ(w.WriteRaw("abcdef", 1, 6), 6);
    EXPECT_EQ(Bytes(w, 4), (std::vector<uint8_t>{'f', 'c', 'd', 'e'})); // a at 3, b at 0, ..., f at 0 again
    EXPECT_EQ(w.Position(), 1u);
    char out[8] = {};
    w.Seek(eBuffer_SeekStart, 3);
    // Three items of two bytes give 6, so the result counts bytes and not items. Reading six bytes
    // from a size of 4 goes round the ring and returns some of them twice.
    EXPECT_EQ(w.ReadRaw(out, 2, 3), 6);
    EXPECT_STREQ(out, "efcdef");

    IBuffer f;
    f.Allocate(4, eBuffer_Fixed, 1);
    f.Seek(eBuffer_SeekStart, 2);
    // Only two bytes are left, so a fixed buffer stores the part that fits and reports 2; at the
    // end the next call reports 0.
    EXPECT_EQ(f.WriteRaw("xyz", 1, 3), 2);
    EXPECT_EQ(f.WriteRaw("xyz", 1, 3), 0);
    EXPECT_EQ(f.UsedSize(), 4u);

    IBuffer g; // grows to exactly what is needed
    g.Seek(eBuffer_SeekStart, 3);
    EXPECT_EQ(g.WriteRaw("xyz", 1, 3), 3);
    EXPECT_EQ(g.Size(), 6u);
    EXPECT_EQ(g.WriteBytes(eBuffer_S8, "a", 1), -4);
    // The position is 6, so 7 more bytes need 13, which is above twice the size, 12.
    EXPECT_EQ(g.WriteBytes(eBuffer_U8, "abcdefg", 7), 0);
    EXPECT_EQ(g.Size(), 13u); // the larger of twice the size and what is needed
}

// ---- whole-buffer operations --------------------------------------------------------------------------

namespace
{
// Writes straight into the storage, so the position does not move and the used size has to be set
// by hand. The caller must have allocated at least as many bytes as the list holds.
void FillBytes(IBuffer& b, std::initializer_list<uint8_t> bytes)
{
    uint32_t i = 0;
    for (uint8_t v : bytes)
        b.Data()[i++] = v;
    b.m_UsedSize = i;
}
} // namespace

TEST(IBufferBulk, CopiesPerKind)
{
    IBuffer w;
    w.Allocate(4, eBuffer_Wrap, 1);
    FillBytes(w, {0, 1, 2, 3});
    IBuffer g;
    // The length exceeds the source's size, so a wrap source repeats from its start, and the empty
    // grow destination is enlarged to take all 10 bytes.
    w.CopyTo(0, 10, &g, 0, true);
    ASSERT_EQ(g.Size(), 10u);
    EXPECT_EQ(Bytes(g, 10), (std::vector<uint8_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(g.UsedSize(), 10u);

    const uint8_t file[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    IBuffer f;
    f.Allocate(4, eBuffer_Fixed, 1);
    // The result is the offset after the last byte stored, not a count: two bytes at offset 2 give
    // 4. The grow buffer below takes all ten and gives 12, and the wrap buffer gives 12 % 4 = 0,
    // keeping only the last four bytes.
    EXPECT_EQ(f.CopyMemoryToBuffer(file, 10, 0, -1, 2, false, false, false), 4);
    EXPECT_EQ(Bytes(f, 4), (std::vector<uint8_t>{0, 0, 1, 2}));
    IBuffer gr;
    gr.Allocate(4, eBuffer_Grow, 1);
    EXPECT_EQ(gr.CopyMemoryToBuffer(file, 10, 0, -1, 2, true, false, false), 12);
    EXPECT_EQ(gr.Size(), 12u);
    IBuffer wr;
    wr.Allocate(4, eBuffer_Wrap, 1);
    EXPECT_EQ(wr.CopyMemoryToBuffer(file, 10, 0, -1, 2, false, true, false), 0);
    EXPECT_EQ(Bytes(wr, 4), (std::vector<uint8_t>{7, 8, 9, 10}));
    // A source offset equal to the source's length is refused, and so, in the next call, is a
    // destination offset equal to the fixed buffer's size.
    EXPECT_EQ(f.CopyMemoryToBuffer(file, 10, 10, -1, 0, false, false, false), -1);
    EXPECT_EQ(f.CopyMemoryToBuffer(file, 10, 0, -1, 4, false, false, false), -1);

    uint8_t block[3] = {};
    EXPECT_EQ(IBuffer::CopyToMemory(block, 3, file, 10, 20, -1, 0, false, false), 1);
    EXPECT_EQ(block[0], 10); // an offset past the source takes its last byte
    EXPECT_EQ(IBuffer::CopyToMemory(nullptr, 3, file, 10, 0, -1, 0, false, false), -1);
}

TEST(IBufferBulk, FillWithGapsAndStrides)
{
    IBuffer a;
    a.Allocate(16, eBuffer_Fixed, 4);
    RValue ff = RValue_Real(255);
    memset(a.Data(), 0xEE, 16);
    // Values start at multiples of the alignment, so a U8 with alignment 4 leaves three gap bytes
    // after it. The 0xEE put in beforehand shows whether gaps are cleared, as the last argument
    // asks here, or left alone.
    a.Fill(0, 16, eBuffer_U8, &ff, -1, true);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a.Data()[i], i % 4 == 0 ? 0xFF : 0) << i;
    EXPECT_EQ(a.UsedSize(), 16u);

    IBuffer one;
    one.Allocate(16, eBuffer_Fixed, 1);
    one.Fill(0, -1, eBuffer_U8, &ff, -1, true);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(one.Data()[i], 0xFF);

    // An unaligned offset starts with a gap; gaps left as they are still count as used.
    IBuffer g;
    g.Allocate(12, eBuffer_Fixed, 4);
    memset(g.Data(), 0xEE, 12);
    RValue v = RValue_Real(0x0101);
    // The range is 2 to 11. Aligned starts are 4 and 8, so bytes 2 and 3 form the leading gap and
    // 10 and 11 the trailing one.
    g.Fill(2, 10, eBuffer_U16, &v, -1, false);
    EXPECT_EQ(Bytes(g, 12),
              (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 1, 1, 0xEE, 0xEE, 1, 1, 0xEE, 0xEE}));
    EXPECT_EQ(g.UsedSize(), 12u); // the trailing gap up to the next start counts

    // Strides, and a wrap buffer that runs over its end.
    IBuffer s;
    s.Allocate(6, eBuffer_Wrap, 1);
    RValue seven = RValue_Real(7);
    // The stride of 3 replaces the alignment as the spacing: values go to 4 and 7 % 6 = 1, and the
    // cleared gaps to 5, 0, 2 and 3.
    s.Fill(4, 6, eBuffer_U8, &seven, 3, true);
    EXPECT_EQ(Bytes(s, 6), (std::vector<uint8_t>{0, 7, 0, 0, 7, 0}));
    EXPECT_EQ(s.UsedSize(), 6u);
}

TEST(IBufferBulk, DigestsAndCrcOfRanges)
{
    IBuffer b;
    b.Allocate(8, eBuffer_Fixed, 1);
    // The letters around "abc" make a digest over the wrong offset or length come out different.
    memcpy(b.Data(), "xabcxxxx", 8);
    RValue out = RValue_Undefined();
    b.MD5(&out, 1, 3);
    EXPECT_STREQ(RValue_StringText(out), "900150983cd24fb0d6963f7d28e17f72");
    b.SHA1(&out, 1, 3);
    EXPECT_STREQ(RValue_StringText(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    b.CRC32(&out, 1, 3);
    EXPECT_EQ(out.val, (double)CRC32_Buffer("abc", 3));
    // Whole-size range: the unused tail counts too.
    b.CRC32(&out, 0, -1);
    EXPECT_EQ(out.val, (double)CRC32_Buffer("xabcxxxx", 8));

    // A wrap buffer's range runs circularly and as often as the length asks.
    IBuffer w;
    w.Allocate(3, eBuffer_Wrap, 1);
    memcpy(w.Data(), "abc", 3);
    // Seven bytes from offset 1 of "abc" read as "bcabcab", which the linear buffer below holds in
    // full for comparison.
    w.MD5(&out, 1, 7);
    RValue expect = RValue_Undefined();
    IBuffer lin;
    lin.Allocate(7, eBuffer_Fixed, 1);
    memcpy(lin.Data(), "bcabcab", 7);
    lin.MD5(&expect, 0, -1);
    EXPECT_STREQ(RValue_StringText(out), RValue_StringText(expect));
    // A negative offset wraps as well: -2 in a size of 3 is offset 1, so the bytes are the same as
    // for the MD5.
    w.CRC32(&out, -2, 7);
    EXPECT_EQ(out.val, (double)CRC32_Buffer("bcabcab", 7));

    // The three differ on an empty buffer: MD5 leaves its result untouched, SHA1 gives the digest
    // of no bytes, and CRC32 gives 2^32 - 1.
    IBuffer empty;
    RValue keep = RValue_Real(42);
    empty.MD5(&keep, 0, -1);
    EXPECT_EQ(keep.val, 42);
    empty.SHA1(&out, 0, -1);
    EXPECT_STREQ(RValue_StringText(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    empty.CRC32(&out, 0, -1);
    EXPECT_EQ(out.val, 4294967295.0);
    RValue_Free(&expect);
}

TEST(IBufferBulk, Base64OfUsedBytes)
{
    IBuffer b;
    b.Allocate(16, eBuffer_Fixed, 1);
    RValue t = Str("Many");
    b.Write(eBuffer_Text, &t);
    RValue out = RValue_Undefined();
    b.Base64Encode(&out, 0, 3);
    EXPECT_STREQ(RValue_StringText(out), "TWFu");
    b.Base64Encode(&out, 0, -1); // used bytes only, not the 16 of the size
    EXPECT_STREQ(RValue_StringText(out), "TWFueQ==");
    b.Base64Encode(&out, 99, -1); // an offset past the end takes the last byte
    EXPECT_STREQ(RValue_StringText(out), "eQ==");

    IBuffer d;
    // Decoding replaces the buffer's size with the decoded length, 4. An empty or null text
    // returns 0.
    EXPECT_EQ(d.Base64Decode("TWFueQ==", 0, -1), 1);
    EXPECT_EQ(d.Size(), 4u);
    EXPECT_EQ(memcmp(d.Data(), "Many", 4), 0);
    EXPECT_EQ(d.Base64Decode("", 0, -1), 0);
    EXPECT_EQ(d.Base64Decode(nullptr, 0, -1), 0);
    RValue_Free(&out);
    RValue_Free(&t);
}

TEST(IBufferBulk, CompressAndDecompress)
{
    IBuffer b;
    b.Allocate(1000, eBuffer_Fixed, 1);
    // Nothing was written through the buffer, so its used size is still 0 and has to be set by
    // hand.
    b.m_UsedSize = 1000;
    int32_t n = -1;
    uint8_t* z = b.Compress(0, -1, &n);
    ASSERT_NE(z, nullptr);
    EXPECT_LT(n, 100);
    IBuffer c;
    // The last argument hands the block over to c, which is why the test frees the decompressed
    // output but not z.
    c.Wrap(z, n, eBuffer_Grow, 1, true);
    c.m_UsedSize = (uint32_t)n;
    int32_t m = -1;
    uint8_t* back = c.Decompress(&m);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(m, 1000);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 1000), std::vector<uint8_t>(1000, 0));
    MemMgr_Free(back);

    // Streams made elsewhere, at other levels, and large enough to grow the output.
    std::vector<uint8_t> text(200000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = (uint8_t)("0123456789abcdef"[i % 16] ^ (i / 977));
    for (int level : {0, 1, 9})
    {
        // compress2 takes the capacity in cap and puts the packed length there, so the buffer
        // sized from it afterwards holds exactly the stream.
        uLongf cap = compressBound(text.size());
        std::vector<uint8_t> packed(cap);
        ASSERT_EQ(compress2(packed.data(), &cap, text.data(), text.size(), level), Z_OK);
        IBuffer p;
        p.Allocate((int32_t)cap, eBuffer_Fixed, 1);
        memcpy(p.Data(), packed.data(), cap);
        p.m_UsedSize = (uint32_t)cap;
        int32_t len = 0;
        uint8_t* out = p.Decompress(&len);
        ASSERT_NE(out, nullptr) << level;
        EXPECT_EQ(std::vector<uint8_t>(out, out + len), text) << level;
        MemMgr_Free(out);
    }

    IBuffer junk;
    junk.Allocate(8, eBuffer_Fixed, 1);
    memcpy(junk.Data(), "notzlib!", 8);
    junk.m_UsedSize = 8;
    // Starts at 5 so that the check for 0 proves a failed call resets the length.
    int32_t len = 5;
    EXPECT_EQ(junk.Decompress(&len), nullptr);
    EXPECT_EQ(len, 0);
    // A stream cut short is a failure, not a short success.
    IBuffer cut;
    cut.Allocate(n / 2, eBuffer_Fixed, 1);
    // The first packed block belongs to c, so the test makes another. This call overwrites n, and
    // the same input gives the same length, so n / 2 still matches the size allocated above.
    uint8_t* again = b.Compress(0, -1, &n);
    memcpy(cut.Data(), again, (size_t)(n / 2));
    MemMgr_Free(again);
    cut.m_UsedSize = (uint32_t)(n / 2);
    EXPECT_EQ(cut.Decompress(&len), nullptr);
    IBuffer empty;
    EXPECT_EQ(empty.Decompress(&len), nullptr);
    EXPECT_EQ(empty.Compress(0, -1, &len), nullptr);
}

TEST(IBufferBulk, ResizeKeepsContentsAndClampsPosition)
{
    IBuffer b;
    b.Allocate(8, eBuffer_Fixed, 8);
    memcpy(b.Data(), "abcdefgh", 8);
    b.m_UsedSize = 8;
    b.Seek(eBuffer_SeekStart, 6);
    // Position 6 lies past the new size and goes back to 0, not to the new end. The used size is
    // cut to 4, and the new storage must keep the alignment of 8.
    b.Resize(4);
    EXPECT_EQ(b.Size(), 4u);
    EXPECT_EQ(b.Position(), 0u);
    EXPECT_EQ(b.UsedSize(), 4u);
    EXPECT_EQ(memcmp(b.Data(), "abcd", 4), 0);
    EXPECT_EQ((uintptr_t)b.Data() % 8, 0u);
    // A negative size is ignored; growing afterwards fills the added bytes with zeros.
    b.Resize(-1);
    EXPECT_EQ(b.Size(), 4u);
    b.Resize(6);
    EXPECT_EQ(b.Data()[5], 0);

    // A wrapped block that is not owned is left to its owner.
    uint8_t block[4] = {1, 2, 3, 4};
    {
        IBuffer w;
        w.Wrap(block, 4, eBuffer_Fixed, 16, false);
        // The block size is the 4 data bytes plus the alignment of 16.
        EXPECT_EQ(w.m_BlockSize, 20u);
        // Set just before w goes out of scope, so clearing a block w does not own would show up in
        // block[3].
        IBuffer::s_ZeroOnFree = true;
    }
    // The flag is static and shared by all buffers, so it must be reset before other tests run.
    IBuffer::s_ZeroOnFree = false;
    EXPECT_EQ(block[3], 4);
}

// ---- files ---------------------------------------------------------------------------------------------

class IBufferFiles : public iotest::Roots
{
};

TEST_F(IBufferFiles, SaveAndLoadRanges)
{
    IBuffer b;
    b.Allocate(16, eBuffer_Fixed, 1);
    // A save covers the used bytes only, so a buffer of size 16 with nothing written gives an
    // empty file that does exist. Likewise the length 100 below is cut to the 5 used bytes after
    // offset 5.
    EXPECT_EQ(b.Save("empty.bin", 0, -1), 1);
    EXPECT_TRUE(Exists(save + "empty.bin"));
    EXPECT_EQ(Get(save + "empty.bin"), "");
    RValue t = Str("0123456789");
    b.Write(eBuffer_Text, &t);
    RValue_Free(&t);
    EXPECT_EQ(b.Save("part.bin", 5, 100), 1);
    EXPECT_EQ(Get(save + "part.bin"), "56789");
    EXPECT_EQ(b.Save("dir/all.bin", 0, -1), 1);
    EXPECT_EQ(Get(save + "dir/all.bin"), "0123456789");
    EXPECT_EQ(b.Save("../escape.bin", 0, -1), 0); // outside the save area: refused, reported

    Put(save + "ten.bin", "ABCDEFGHIJ");
    IBuffer f;
    f.Allocate(4, eBuffer_Fixed, 1);
    EXPECT_EQ(f.Load("ten.bin", 0, -1, 2), 1);
    EXPECT_EQ(Bytes(f, 4), (std::vector<uint8_t>{0, 0, 'A', 'B'}));
    // Destination offset 9 lies past the fixed size of 4.
    EXPECT_EQ(f.Load("ten.bin", 0, -1, 9), 0); // the copy is refused: a failure
    IBuffer g;
    g.Allocate(4, eBuffer_Grow, 1);
    EXPECT_EQ(g.Load("ten.bin", 0, -1, 2), 1);
    EXPECT_EQ(g.Size(), 12u);
    IBuffer w;
    w.Allocate(4, eBuffer_Wrap, 1);
    EXPECT_EQ(w.Load("ten.bin", 0, -1, 2), 1);
    EXPECT_EQ(Bytes(w, 4), (std::vector<uint8_t>{'G', 'H', 'I', 'J'}));

    // Puts a file where the URL would lead if its double slash were read as one, so the load must
    // fail because of the name and not for want of a file.
    Put(save + "https:/x", "zz");
    EXPECT_EQ(f.Load("https://x", 0, -1, 0), 0);
    EXPECT_EQ(f.Load("missing.bin", 0, -1, 0), 0);
    // This file exists only under games, so the load has to look beyond the save directory; the
    // length of 1 copies just the 'Q'.
    Put(games + "bundled.bin", "QR");
    EXPECT_EQ(f.Load("bundled.bin", 0, 1, 0), 1);
    EXPECT_EQ(f.Data()[0], 'Q');
    EXPECT_EQ(f.Data()[1], 0);
}

// Without the file layer's entries a save writes nothing and a load finds nothing,
// and neither touches the buffer.
TEST_F(IBufferFiles, WithoutTheFileLayerNothingIsSavedOrLoaded)
{
    const BufferFiles filled = g_BufferFiles;
    // The table is global, so it is emptied only around the two calls and put back before any
    // result is checked.
    g_BufferFiles = {};
    Put(save + "ten.bin", "ABCDEFGHIJ");
    IBuffer b;
    b.Allocate(4, eBuffer_Grow, 1);
    const int32_t saved = b.Save("none.bin", 0, -1), loaded = b.Load("ten.bin", 0, -1, 0);
    g_BufferFiles = filled;
    EXPECT_EQ(saved, 0);
    EXPECT_FALSE(Exists(save + "none.bin"));
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(Bytes(b, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(b.Load("ten.bin", 0, -1, 0), 1); // the entries back: the same file loads
}
