// Animated GIF capture from surfaces: gif_open starts an image of a fixed size,
// gif_add_surface appends a surface's pixels as one frame, gif_save and
// gif_save_buffer encode the frames (giflib) into a save-area file or a new grow
// buffer. A GIF's handle is its slot in a table that doubles when full; a saved
// GIF frees its slot. A canvas is at most 8192 pixels a side, like a surface.
//
// Each frame is reduced to 256 colours: by the fixed 3-3-2 palette that is every
// GIF's global colour map, or (the default) by NeuQuant, Dekker's neural-net
// quantiser, in its floating-point form with three reserved entries (black,
// white and the first sampled pixel), trained on every 30th pixel.
//
// The learning schedule shrinks its step every hundredth of the samples; a frame
// of fewer than 100 samples still gets a step of one sample (the published
// algorithm divides by zero there).
#pragma once
#include <cstdint>

// gif_add_surface, gif_save, gif_save_buffer, gif_open (the misc family's run).
void InitGifFunctions();
// Every open GIF discarded unsaved (the game ends).
void Gif_FreeAll();

// The fixed palette's index of a colour (red in the low byte).
int32_t Gif_FixedPaletteIndex(uint32_t colour);

// The quantiser on pixels (red in the low byte; alpha ignored): fills map
// (256 x red, green, blue) and the index of every pixel. False, with its message,
// for a sample factor outside 1..30 or fewer than 503 pixels.
bool Gif_Quantise(const uint32_t* pixels, int32_t count, int32_t sampleFactor, uint8_t (&map)[256][3],
                  uint8_t* indices);
