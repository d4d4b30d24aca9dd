// The font table and the fonts the runner makes itself.
//
// The table holds the game's fonts by index; a slot may be empty (a deleted
// font leaves its slot empty for the rest of the run). The runner's
// own font is a fixed-advance font: every character from 32 to 127 and the
// fallback U+25AF advance by the same width and draw as a filled box with a
// one-pixel gap on each side (the space draws nothing). It is the default font
// of text drawing and the font tests measure and read back.
#pragma once
#include <cstdint>

class CFont;

int32_t Font_Count();
bool Font_IsValid(int32_t index);
CFont* Font_Get(int32_t index);
// The slot's name ("<undefined>" when it holds no font).
const char* Font_GetName(int32_t index);
// Takes ownership; the new index, or -1 (font deleted) when the table cannot
// grow. The slot is named "__newfont" and its index; the table grows by 5 slots.
int32_t Font_Append(CFont* font);
int32_t Font_Capacity();
// A scalable font from a font file (Font_FreeType) appended to the table; -1
// when it could not be made.
int32_t Font_Add(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
// Deletes the font of a slot and empties it; true when there was one.
bool Font_Delete(int32_t index);
// Deletes every font and the table.
void Font_FreeAll();

// A fixed-advance font: advance and line height in pixels (each at least 3);
// glyph boxes of (advance - 2) x (lineHeight - 2) at offset 1, y offset 1.
// Null when memory or its texture page cannot be had.
CFont* Font_CreateFixedAdvance(int32_t advance, int32_t lineHeight);
// The runner's built-in font: fixed advance 8, line height 12.
CFont* Font_CreateDefault();
