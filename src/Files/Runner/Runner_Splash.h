// The post-video splash image, drawn by the shell before the runner starts: the
// launch image's PNG bytes over a background colour, faded in by an alpha; and
// the frames of the splash video before it.
//
// Fill kinds: 0 fill the screen keeping the image's aspect (cropped), 1 fit
// inside it (bars of the background colour), 2 stretch. The screen is the
// graphics layer's display size; without one (no OpenGL ES context) nothing is
// drawn. The image is decoded and uploaded at the first draw and kept until
// FreeSplash; the program is built once and kept for the process.
#pragma once
#include <cstdint>

// Clears to (red, green, blue) x fade and draws the image with every channel x fade.
void Splash_Draw(const uint8_t* png, int32_t length, int32_t fill, float red, float green, float blue,
                 float fade);
// The splash video's frame (RGBA, top row first) fitted inside the screen on
// black, as the player's view shows it; changed: the pixels are new since the
// last call (else the texture already holds them).
void Splash_DrawVideoFrame(const uint8_t* rgba, int32_t width, int32_t height, bool changed);
void Splash_FreeVideoFrame();
// Frees the texture, the decoded pixels and png (a MemoryManager block; null is ignored).
void FreeSplash(uint8_t* png);
// The placement of the image in normalised device coordinates: half-extents
// *x and *y of a centred quad (1 covers the screen's width or height).
void Splash_Extent(int32_t fill, float imageAspect, float screenAspect, float* x, float* y);
