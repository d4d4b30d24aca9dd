// The font table and the fonts the runner makes itself.
//
// The table holds the game's fonts by index; a slot may be empty. The runner
// makes two fonts of its own: the built-in font (DejaVu Sans Mono Bold,
// rasterised at build time), the default font of text drawing, and a
// fixed-advance font whose characters 32 to 127 and fallback U+25AF all advance
// by the same width and draw as a filled box with a one-pixel gap on each side
// (the space draws nothing), which tests measure and read back.
#pragma once
#include <cstdint>

class CFont;

int32_t Font_Count();
bool Font_IsValid(int32_t index);
CFont* Font_Get(int32_t index);
// Takes ownership; the new index, or -1 (font deleted) when the table cannot grow.
int32_t Font_Append(CFont* font);
// Deletes the font of a slot and empties it; true when there was one.
bool Font_Delete(int32_t index);
// Deletes every font and the table.
void Font_FreeAll();

// Replaces the table with the fonts of a FONT chunk (u32 count, count u32
// absolute record offsets, 0 an empty slot), read in the record layout of the
// archive's format version. False with Font_LoadError set for a malformed chunk.
bool Font_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize,
                    uint8_t version);
const char* Font_LoadError();
// Number of fonts the archive declared.
int32_t Font_ArchiveCount();
// Puts the archive's font of a slot back into the table (a font in its place is
// deleted); nothing when that font was deleted since.
void Font_RestoreArchiveFont(int32_t index);

// A fixed-advance font: advance and line height in pixels (each at least 3);
// glyph boxes of (advance - 2) x (lineHeight - 2) at offset 1, y offset 1.
// Null when memory or its texture page cannot be had.
CFont* Font_CreateFixedAdvance(int32_t advance, int32_t lineHeight);
// The runner's built-in font; null when its texture page cannot be had.
CFont* Font_CreateDefault();
