// The colour helpers (see the header).
#include "Files/Support/Support_Colour.h"

#include <algorithm>
#include <cmath>

int32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue)
{
    return (int32_t)((uint32_t)red + (uint32_t)green * 256u + (uint32_t)blue * 65536u);
}
int32_t Colour_GetRed(uint32_t colour)
{
    return (int32_t)(colour & 0xFF);
}
int32_t Colour_GetGreen(uint32_t colour)
{
    return (int32_t)((colour >> 8) & 0xFF);
}
int32_t Colour_GetBlue(uint32_t colour)
{
    return (int32_t)((colour >> 16) & 0xFF);
}

namespace
{
float Clamp255(float v)
{
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f);
}
} // namespace

void Colour_ClampRGB(float* a, float* b, float* c)
{
    *a = Clamp255(*a);
    *b = Clamp255(*b);
    *c = Clamp255(*c);
}

uint32_t Colour_HSVToRGB(float hue, float saturation, float value)
{
    const float s = saturation / 255.0f, v = value / 255.0f;
    float rgb[3] = {v, v, v};
    if (s != 0.0f)
    {
        const float angle = hue * 360.0f / 255.0f;
        const float sector = angle == 360.0f ? 0.0f : angle / 60.0f;
        const int i = std::isfinite(sector) ? (int)std::clamp(sector, -1.0f, 6.0f) : 5;
        const float f = sector - (float)i;
        const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
        const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
        const float* c = table[i >= 0 && i < 5 ? i : 5];
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
    }
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k)
        out |= (uint32_t)Clamp255(std::fmaf(rgb[k], 255.0f, 0.5f)) << (8 * k);
    return out;
}

void Colour_RGBToHSV(uint32_t word, float* hue, float* saturation, float* value)
{
    const float r = (float)((word >> 16) & 0xFF) / 255.0f, g = (float)((word >> 8) & 0xFF) / 255.0f,
                b = (float)(word & 0xFF) / 255.0f;
    const float max = std::max(r, std::max(g, b)), min = std::min(r, std::min(g, b));
    const float delta = max - min;
    const float s = max == 0.0f ? 0.0f : delta / max;
    float angle = 0.0f;
    if (s != 0.0f)
    {
        if (r == max)
            angle = (g - b) * 60.0f / delta;
        else if (g == max)
            angle = (b - r) * 60.0f / delta + 120.0f;
        else
            angle = (r - g) * 60.0f / delta + 240.0f;
        if (angle < 0.0f) angle += 360.0f;
    }
    *hue = Clamp255(angle * 255.0f / 360.0f);
    *saturation = Clamp255(s * 255.0f);
    *value = std::min(max * 255.0f, 255.0f);
}

void Colour_ToHSV(uint32_t colour, float* hue, float* saturation, float* value)
{
    const uint32_t swapped = (colour & 0xFF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
    Colour_RGBToHSV(swapped, hue, saturation, value);
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, float amount)
{
    // Particles merge every step with an amount in 0..1. There each channel's
    // fused multiply-add of bytes is made in double, exactly (a byte times
    // 1 - amount is a multiple of 2^-24 below 2^8, and adding a float that is 0 or
    // at least 2^-21 needs at most 53 bits), then rounded to float once as the
    // fused form rounds; the rounding to a whole number of a float below 2^23 is
    // adding and taking away 2^23 (nearest, ties to even, as nearbyintf does). A
    // smaller addend takes the library's fmaf. The results are the same bits.
    if (amount >= 0 && amount <= 1)
    {
        const float keep = 1.0f - amount;
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8)
        {
            const float ca = (float)((a >> shift) & 0xFF), cb = (float)((b >> shift) & 0xFF);
            const float added = cb * amount;
            const float fused = added == 0 || added >= 0x1p-21f ? (float)((double)ca * (double)keep + (double)added)
                                                                : std::fmaf(ca, keep, added);
            const float whole = (fused + 8388608.0f) - 8388608.0f;
            out |= ((uint32_t)whole & 0xFF) << shift;
        }
        return out;
    }
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
    {
        const float ca = (float)((a >> shift) & 0xFF), cb = (float)((b >> shift) & 0xFF);
        const float rounded = std::nearbyintf(std::fmaf(ca, 1.0f - amount, cb * amount));
        // An amount far outside 0..1 still keeps only the low byte.
        const int64_t whole = std::isfinite(rounded) && std::fabs(rounded) < 9.2e18f ? (int64_t)rounded : 0;
        out |= (uint32_t)(whole & 0xFF) << shift;
    }
    return out;
}

uint32_t Colour_Multiply(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= (((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) / 255) << shift;
    return out;
}

uint32_t Colour_Pack(uint32_t first, uint32_t second, uint32_t third)
{
    return first << 16 | (second & 0xFF) << 8 | (third & 0xFF);
}

uint32_t Colour_PackBytes(const uint8_t* bytes)
{
    return (uint32_t)bytes[0] << 16 | (uint32_t)bytes[1] << 8 | bytes[2];
}
