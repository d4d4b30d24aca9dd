// The archive word readers: little-endian words at any alignment, and the extent
// check that chunk readers make before they read.
#include "Platform/Words.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Words, ReadsLittleEndianWordsAtAnyAlignment)
{
    // One byte of padding first, so every word below sits unaligned.
    const uint8_t bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0xBF};
    EXPECT_EQ(Words_ReadU8(bytes + 1), 0x01u);
    EXPECT_EQ(Words_ReadU16(bytes + 1), 0x0201u);
    EXPECT_EQ(Words_ReadU32(bytes + 1), 0x04030201u);
    EXPECT_EQ(Words_ReadU64(bytes + 1), 0x0807060504030201ull);
    EXPECT_EQ(Words_ReadF32(bytes + 9), 1.5f);
    EXPECT_EQ(Words_ReadF64(bytes + 13), -1.5);
    const uint8_t negative[] = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Words_ReadI32(negative + 1), -2);
    uint8_t out[5] = {};
    Words_WriteU32(out + 1, 0xA1B2C3D4u);
    EXPECT_EQ(Words_ReadU32(out + 1), 0xA1B2C3D4u);
    EXPECT_EQ(out[1], 0xD4);
}

TEST(Words, FitsNeverOverflows)
{
    struct Case
    {
        uint32_t size, offset, bytes;
        bool fits;
    } cases[] = {
        {16, 0, 16, true},           {16, 12, 4, true},  {16, 13, 4, false}, {16, 16, 0, true},
        {16, 17, 0, false},          {16, 0, 17, false}, {0, 0, 0, true},    {16, 0xFFFFFFFFu, 4, false},
        {16, 8, 0xFFFFFFFCu, false}, {0xFFFFFFFFu, 0xFFFFFFFBu, 4, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Words_Fits(c.size, c.offset, c.bytes), c.fits) << c.size << " " << c.offset << " " << c.bytes;
}
