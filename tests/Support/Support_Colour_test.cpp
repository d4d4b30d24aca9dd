// The colour helpers against the worked values of their rules.
#include "Files/Support/Support_Colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
TEST(Colour, HSVToRGBAndBack)
{
    struct Case
    {
        float h, s, v;
        uint32_t rgb;
    } cases[] = {
        {0, 255, 255, 0x0000FF},   // red
        {85, 255, 255, 0x00FF00},  // green, within rounding
        {170, 255, 255, 0xFF0000}, // blue
        {0, 0, 128, 0x808080},     // grey
        {255, 255, 255, 0x0000FF}, // a full turn is hue 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_HSVToRGB(c.h, c.s, c.v), c.rgb) << c.h << " " << c.s << " " << c.v;
    float h = 0, s = 0, v = 0;
    Colour_ToHSV(0xFF0000, &h, &s, &v);
    EXPECT_FLOAT_EQ(h, 170.0f);
    EXPECT_FLOAT_EQ(s, 255.0f);
    EXPECT_FLOAT_EQ(v, 255.0f);
    // The red-high word form gives the same for the same colour.
    Colour_RGBToHSV(0x0000FF, &h, &s, &v);
    EXPECT_FLOAT_EQ(h, 170.0f);
    float a = -3, b = 300, c = 12.5f;
    Colour_ClampRGB(&a, &b, &c);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 255.0f);
    EXPECT_EQ(c, 12.5f);
}

TEST(Colour, MergeMultiplyAndPack)
{
    EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, 0.5f), 0x808080u); // 127.5 to even 128
    EXPECT_EQ(Colour_Merge(0x000010, 0x000020, 2.0f), 0x000030u); // not clamped
    EXPECT_EQ(Colour_Multiply(0xFFFFFF, 0x123456), 0x123456u);
    EXPECT_EQ(Colour_Multiply(0x808080, 0x0000FF), 0x000080u);
    EXPECT_EQ(Colour_Pack(0x1FF, 0x22, 0x33), 0x1FF2233u);
    const uint8_t bytes[3] = {0x11, 0x22, 0x33};
    EXPECT_EQ(Colour_PackBytes(bytes), 0x112233u);
}

// A merge with an amount in 0..1 is each channel's fused multiply-add, rounded
// to a whole number: every pair of bytes at amounts where the sum is exact and
// where it is not (tiny amounts, amounts next to 0.5 and 1) gives the bits the
// fused form gives.
TEST(Colour, MergeInZeroToOneIsTheFusedMultiplyAddOfEachChannel)
{
    auto reference = [](uint32_t ca, uint32_t cb, float amount)
    {
        const float r = std::nearbyintf(std::fmaf((float)ca, 1.0f - amount, (float)cb * amount));
        return (uint32_t)(int64_t)r & 0xFF;
    };
    std::vector<float> amounts = {0, 1, 0.5f, std::nextafterf(0.5f, 0), std::nextafterf(0.5f, 1),
                                  std::nextafterf(1, 0), 1e-30f, 1e-10f, 3e-8f, 1.0f / 3, 0.999f, 1e-45f};
    std::mt19937 random(7);
    for (int i = 0; i < 12; ++i)
    {
        uint32_t bits = random() & 0x3FFFFFFF;
        float f;
        std::memcpy(&f, &bits, 4);
        amounts.push_back(std::fmod(std::fabs(f), 1.0f));
    }
    for (float amount : amounts)
        for (uint32_t ca = 0; ca < 256; ++ca)
            for (uint32_t cb = 0; cb < 256; ++cb)
                ASSERT_EQ(Colour_Merge(ca << 8, cb << 8, amount), reference(ca, cb, amount) << 8)
                    << ca << " " << cb << " " << amount;
}
} // namespace
