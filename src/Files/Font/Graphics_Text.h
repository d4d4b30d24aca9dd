// Text layout and drawing: a UTF-8 string becomes lines of 32-bit characters,
// placed by the current alignment and line separation and drawn with the
// current font (glyph measures and quads are the font's, Font_Class).
//
// Two layouts. The plain one (draw_text, string_width and their forms) breaks
// lines at CR and LF (a CR-LF or LF-CR pair is one break; a terminator at the
// very end makes no empty last line) and, with a wrap width, at white space: a
// word wider than the width is not split and overflows; a wrap width of 0 or
// one narrower than a character reports "unable to fit" on the console and
// keeps the lines laid out so far. The box layout (text elements of layers)
// wraps words inside a box, can break over-long words, adds line and paragraph
// spacing, aligns the block vertically and justifies lines.
//
// State: the current font (a font index as set; an index that names no live
// font, -1 at start, stands for the built-in default font, which is made the
// first time it is needed and owned here) and the horizontal
// (0 left, 1 centre, 2 right) and vertical (0 top, 1 middle, 2 bottom)
// alignment; the setters keep 1 and 2 and store anything else as 0.
//
// Index of this file:
// [SECTION] state
// [SECTION] the line list
// [SECTION] plain layout, measures and drawing
// [SECTION] box layout
#pragma once
#include <cstdint>

class CFont;
struct FontEffects;

// [SECTION] state
void GR_Text_SetFont(int32_t font);
int32_t GR_Text_GetFont();
void GR_Text_SetHAlign(int32_t value);
int32_t GR_Text_GetHAlign();
void GR_Text_SetVAlign(int32_t value);
int32_t GR_Text_GetVAlign();
// The font of the next operation: the current font when it is live, else the
// default font (null only when it cannot be made).
CFont* GR_Text_GetActiveFont();
// Current font -1, alignments 0, the draw colour and alpha back to their
// defaults (game restart).
void GR_Text_Reset();
// GR_Text_Reset, then the default font is deleted (before the page table goes).
void GR_Text_Shutdown();

// [SECTION] the line list
struct TStringLine
{
    TStringLine* next = nullptr;
    uint32_t* text = nullptr; // 0-terminated, inside the list's buffer
    float x = 0, y = 0;       // box layout
    float wordSpacing = 0;    // box layout: extra space after each word (justify)
    float width = 0;          // box layout
    uint8_t last = 0;         // box layout: the last line of its paragraph
    int32_t words = 0;        // box layout
};

// One per layout call; frees its lines and buffer when emptied or destroyed.
struct TStringList
{
    TStringLine* head = nullptr;
    TStringLine* tail = nullptr;
    int32_t count = 0;
    uint32_t* buffer = nullptr;

    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    ~TStringList() { Clear(); }
    void Clear();
    // Appends a line starting at text; null when memory ran out.
    TStringLine* Add(uint32_t* text);
};

// White space for line breaking: 0, 9..13, 32, 133, 5760, 6158, 8192..8198,
// 8200..8205, 8232, 8233, 8287, 12288 (the no-break spaces 160, 8199, 8239 are not).
bool Text_IsBreakSpace(uint32_t c);

// [SECTION] plain layout, measures and drawing
// wrap < 0: no wrapping. A null text leaves the list as it is.
void GR_Text_SplitLines(const char* text, int32_t wrap, TStringList* list);
// The widest line in the active font (separation unused).
int32_t GR_Text_GetWidth(const char* text, int32_t separation, int32_t wrap, int32_t spacing);
// h + s x (lines - 1), h the active font's scaled height, s the separation or h
// when it is negative; 0 for no lines. Saturates instead of overflowing.
int32_t GR_Text_GetHeight(const char* text, int32_t separation, int32_t wrap);
void GR_Text_Draw(const char* text, int32_t separation, int32_t wrap, float x, float y);
void GR_Text_DrawTransformed(const char* text, int32_t separation, int32_t wrap, float x, float y,
                             float xScale, float yScale, float angle);
// c1..c4: top-left, top-right, bottom-right, bottom-left of each line.
void GR_Text_DrawColour(const char* text, int32_t separation, int32_t wrap, float x, float y, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, double alpha);
void GR_Text_DrawTransformedColour(const char* text, int32_t separation, int32_t wrap, float x, float y,
                                   float xScale, float yScale, float angle, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, double alpha);

// [SECTION] box layout
// alignment: low byte horizontal (0 left, 1 centre, 2 right, 3 justify), next
// byte vertical (0 top, 1 middle, 2 bottom; applied only with wrap). The
// number of lines; a null text gives 0 and no lines.
int32_t GR_Text_LayoutBox(const char* text, TStringList* list, float boxWidth, float boxHeight,
                          int32_t alignment, bool wrap, bool breakWords, float* outWidth,
                          float characterSpacing, float lineSpacing, float paragraphSpacing,
                          float* outHeight);
// Draws a box-laid-out list at (x, y) in the draw colour and alpha; baseline and
// characterSpacing go to the font unchanged.
void GR_Text_DrawLines(const TStringList* list, const FontEffects* effects, int32_t baseline, float x,
                       float y, float characterSpacing);
// The unwrapped size of the text in a font (an invalid index: the default
// font); the current font is put back afterwards (-1 when no longer valid).
void GR_Text_GetExtents(const char* text, int32_t font, float* outWidth, float* outHeight,
                        float characterSpacing, float lineSpacing, float paragraphSpacing);
void GR_Text_GetExtentsWrapped(const char* text, int32_t font, float boxWidth, bool wrap, bool breakWords,
                               float* outWidth, float* outHeight, float characterSpacing, float lineSpacing,
                               float paragraphSpacing);
