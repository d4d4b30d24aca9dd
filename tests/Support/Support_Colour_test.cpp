// The colour helpers against the worked values of their rules.
#include "Files/Support/Support_Colour.h"

#include <gtest/gtest.h>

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
} // namespace
