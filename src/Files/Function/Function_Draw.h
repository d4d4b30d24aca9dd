// The drawing builtins of colour, clearing and primitives, the colour helpers
// they share, and InitGraphicFunctions, the registration of the whole "Graphic.."
// family in its fixed order (the display and window, font, texture, text,
// sprite, surface and vector-sprite runs come from their own files).
//
// Colours are 0xBBGGRR (red in the low byte); hue, saturation and value are on
// 0..255. All colour arithmetic is single precision, as scripts see it.
#pragma once
#include <cstdint>

int32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue);
int32_t Colour_GetRed(uint32_t colour);
int32_t Colour_GetGreen(uint32_t colour);
int32_t Colour_GetBlue(uint32_t colour);
void Colour_ToHSV(uint32_t colour, float* hue, float* saturation, float* value);
// Each of h, s, v clamped to 0..255 first.
uint32_t Colour_HSVToRGB(float h, float s, float v);
// Per channel c1 (1 - amount) + c2 amount, rounded to even; the amount is not
// clamped and only the low byte of each channel is kept.
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float amount);

void InitGraphicFunctions();
