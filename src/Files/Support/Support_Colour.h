// The colour helpers: small pure functions on the runner's 24-bit colour words
// (red in bits 0-7, green 8-15, blue 16-23; alpha is not theirs), shared by the
// colour builtins, draw_healthbar, font gradients and the particle colours.
//
// Hue, saturation and value are floats on 0..255 (a hue of 255 is a full turn).
// All arithmetic is single precision, as scripts see it.
#pragma once
#include <cstdint>

// Wrapping 32-bit arithmetic: the excess of a channel spills into the next.
int32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue);
int32_t Colour_GetRed(uint32_t colour);
int32_t Colour_GetGreen(uint32_t colour);
int32_t Colour_GetBlue(uint32_t colour);

// Each of the three clamped to 0..255 (NaN becomes 0).
void Colour_ClampRGB(float* a, float* b, float* c);
// A colour word; callers clamp the three first (make_colour_hsv does).
uint32_t Colour_HSVToRGB(float hue, float saturation, float value);
// From a word with red in bits 16-23 and blue in 0-7.
void Colour_RGBToHSV(uint32_t word, float* hue, float* saturation, float* value);
// From a colour word (red in the low byte).
void Colour_ToHSV(uint32_t colour, float* hue, float* saturation, float* value);
// Per channel a (1 - amount) + b amount, rounded to even; the amount is not
// clamped and only the low byte of each channel is kept.
uint32_t Colour_Merge(uint32_t a, uint32_t b, float amount);
// Per channel a b / 255, truncated (tinting).
uint32_t Colour_Multiply(uint32_t a, uint32_t b);
// first << 16 | second << 8 | third (the first is not masked).
uint32_t Colour_Pack(uint32_t first, uint32_t second, uint32_t third);
// bytes[0] into bits 16-23, bytes[1] into 8-15, bytes[2] into 0-7.
uint32_t Colour_PackBytes(const uint8_t* bytes);
