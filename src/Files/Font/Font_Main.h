// The font table and the fonts the runner makes itself.
//
// The table holds the game's fonts by index: the archive's fonts first, then
// the fonts a game adds. A slot may be empty, and a deleted font leaves its slot
// empty for the rest of the run. The runner makes two fonts of its own: the
// built-in font (DejaVu Sans Mono Bold, rasterised at build time), the default
// font of text drawing, and a fixed-advance font whose characters 32 to 127 and
// fallback U+25AF all advance by the same width and draw as a filled box with a
// one-pixel gap on each side (the space draws nothing), which tests measure and
// read back.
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
// A new font of a sprite's frames (CFont::LoadFromSprite); null when it could
// not be made.
CFont* Font_CreateFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation);
// Appended like Font_Add; -1 when the font could not be made. The plain form
// takes the characters first, first + 1, ... one per frame.
int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
// The slot's font is replaced by the sprite font (its name stays): 1, or 0 when
// the slot is out of range or the font could not be made (the slot unchanged).
int32_t Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                              int32_t separation);
int32_t Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
// Deletes the font of a slot and empties it; true when there was one.
bool Font_Delete(int32_t index);
// Deletes every font and the table.
void Font_FreeAll();

// Replaces the table with the fonts of a FONT chunk (u32 count, count u32
// absolute record offsets, 0 an empty slot), read in the record layout of the
// archive's format version; each slot is named by its record's asset name.
// False with Font_LoadError set for a malformed chunk.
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
