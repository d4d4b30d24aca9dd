// The high-score table: ten places in descending score order, each a player name
// and a signed 32-bit score, kept in the save area as "hiscore.dat".
//
// File layout (little-endian): "HISC", u32 total file size, then ten records best
// first, each u32 name length n (0: no name), the n name bytes, padding to a
// multiple of 4 with bytes 0xF0, i32 score.
//
// Every start clears the table; the high-score builtins load the file on their
// first use and the shutdown saves it when a score was added since the last load
// or save. A missing, short, foreign or truncated file leaves the table as it
// was; a record with a name above 256 bytes or past the end of the file ends the
// reading (the places after it keep what they held).
#pragma once
#include <cstdint>

inline constexpr int32_t HIGHSCORE_PLACES = 10;

// The default name "<nobody>" (once, at program start; later calls do nothing).
void HighScore_Init();
// Every place gets the default name and score 0; the changed flag stays.
void HighScore_Clear();
void HighScore_Reset();
// Inserts the pair before the first place with a lower score (an equal score
// stays ahead); the tenth place falls off. Nothing when no place is lower.
void HighScore_Add(const char* name, int32_t score);
// Place 1..10; other places give 0 and the empty name.
int32_t HighScore_GetValue(int32_t place);
const char* HighScore_GetName(int32_t place);
void HighScore_Load();
// Writes the file when the table changed (a failed write says so on the console).
void HighScore_Save();
bool HighScore_Changed();
