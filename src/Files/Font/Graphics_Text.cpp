// Text layout and drawing (see the header; its section list indexes this file).
#include "Files/Font/Graphics_Text.h"

#include "Files/Base/Utf8.h"
#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

// =============================================================================
// [SECTION] state
// =============================================================================

namespace
{
// The initialisers double as the restart state, because GR_Text_Reset assigns a fresh TextState
// over this one. Both alignments pass through Alignment() in their setters, so code reading them
// meets 0, 1 or 2.
struct TextState
{
    int32_t currentFont = -1;
    int32_t hAlign = 0, vAlign = 0;
};
TextState s_text;
// Owned here. DefaultFont() makes it on demand and may replace it, so a pointer taken from
// GR_Text_GetActiveFont should be fetched again for each operation and not kept.
CFont* s_defaultFont = nullptr;

// The wrap width that selects the unwrapped path in GR_Text_SplitLines. A negative width is turned
// into it, and a caller passing exactly this number gets the same result.
constexpr int32_t kNoWrap = 10000000;

// Values outside 1 and 2 fall back to 0, so 3 or -1 reads back as 0.
int32_t Alignment(int32_t value)
{
    return value == 1 || value == 2 ? value : 0;
}

int32_t Saturate(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Returns the built-in font, making it when there is none. A failed creation leaves the pointer
// null, so the next call tries again.
CFont* DefaultFont()
{
    // A device restart empties the page table under the font: it is made again.
    if (s_defaultFont && !s_defaultFont->PageAlive())
    {
        delete s_defaultFont;
        s_defaultFont = nullptr;
    }
    if (!s_defaultFont) s_defaultFont = Font_CreateDefault();
    return s_defaultFont;
}
} // namespace

void GR_Text_SetFont(int32_t font)
{
    // The number is kept as given (draw_get_font reads it back); one that names
    // no font draws in the default font.
    if (!Font_IsValid(font)) DefaultFont();
    // Stored unchecked. GR_Text_GetActiveFont tests the index again on each use, so a font deleted
    // after this call gives way to the default font without the state being touched.
    s_text.currentFont = font;
}

int32_t GR_Text_GetFont()
{
    return s_text.currentFont;
}

void GR_Text_SetHAlign(int32_t value)
{
    s_text.hAlign = Alignment(value);
}
int32_t GR_Text_GetHAlign()
{
    return s_text.hAlign;
}
void GR_Text_SetVAlign(int32_t value)
{
    s_text.vAlign = Alignment(value);
}
int32_t GR_Text_GetVAlign()
{
    return s_text.vAlign;
}

CFont* GR_Text_GetActiveFont()
{
    return Font_IsValid(s_text.currentFont) ? Font_Get(s_text.currentFont) : DefaultFont();
}

void GR_Text_Reset()
{
    // The default font survives a reset. What goes back is the font index, the alignments and the
    // draw colour and alpha.
    s_text = TextState{};
    GR_SetDrawColour(g_Options.defaultDrawColour);
    GR_SetDrawAlpha(1.0);
}

void GR_Text_Shutdown()
{
    GR_Text_Reset();
    delete s_defaultFont;
    // Nulled so that a later request makes a new font and does not reach the deleted one.
    s_defaultFont = nullptr;
}

// =============================================================================
// [SECTION] the line list
// =============================================================================

void TStringList::Clear()
{
    // The link is read before its node is deleted, since it is gone afterwards.
    for (TStringLine* l = head; l;)
    {
        TStringLine* next = l->next;
        delete l;
        l = next;
    }
    head = tail = nullptr;
    count = 0;
    // The lines' text pointers lead into this buffer, so nodes and buffer go together. The list is
    // then empty and can be filled again.
    MemMgr_Free(buffer);
    buffer = nullptr;
}

// Keeps the pointer without copying the characters, so text has to stay inside memory that lives
// as long as the list, normally its buffer. When the node cannot be allocated, the list is
// unchanged.
TStringLine* TStringList::Add(uint32_t* text)
{
    auto* l = new (std::nothrow) TStringLine;
    if (!l) return nullptr;
    l->text = text;
    if (tail)
        tail->next = l;
    else
        head = l;
    tail = l;
    ++count;
    return l;
}

bool Text_IsBreakSpace(uint32_t c)
{
    // Counting 0 as white space matters to SplitWrapped: the terminator after the last character
    // then ends its forward search for a break.
    if (c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 133) return true;
    // Settles ordinary text early: past the first test nothing below 5760 is a break, which also
    // keeps the no-break space 160 out.
    if (c < 5760) return false;
    return c == 5760 || c == 6158 || (c >= 8192 && c <= 8198) || (c >= 8200 && c <= 8205) || c == 8232 ||
           c == 8233 || c == 8287 || c == 12288;
}

namespace
{
bool IsBreak(uint32_t c)
{
    return c == 13 || c == 10;
}

// The text as n characters and a 0 (null when memory ran out or the text is
// empty). Decoding stops at the NUL, so a cut-short last character never reads
// past the text.
uint32_t* Decode(const char* text, int32_t* n)
{
    *n = Utf8_CharCount(text);
    if (*n <= 0) return nullptr;
    // One extra element for the closing 0. The buffer passes to the caller, which hands it to a
    // list or frees it.
    auto* buf = (uint32_t*)MemMgr_Alloc(((size_t)*n + 1) * sizeof(uint32_t));
    if (!buf) return nullptr;
    const char* p = text;
    for (int32_t i = 0; i < *n; ++i)
        buf[i] = Utf8_DecodeChar(&p);
    return buf;
}

// After a line ended at the terminator at i: the index the next line starts at
// (a CR-LF or LF-CR pair is one break; the next terminator starts a new one).
int32_t AfterBreak(uint32_t* buf, int32_t n, int32_t i, uint32_t terminator)
{
    // Comparing with the terminator tells a pair from two breaks. In "a\r\nb" the CR at 1 is
    // followed by a different break, so the next line starts at 3. In "a\n\nb" the second LF is
    // the same, so the next line starts at 2 and is empty.
    if (i + 1 < n && IsBreak(buf[i + 1]) && buf[i + 1] != terminator)
    {
        buf[i + 1] = 0;
        return i + 2;
    }
    return i + 1;
}

// Cuts the buffer in place: each terminator becomes the 0 that ends its line, and the lines point
// at their first characters.
void SplitUnwrapped(uint32_t* buf, int32_t n, TStringList* list)
{
    int32_t s = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        if (!IsBreak(buf[i])) continue;
        // Saved before the 0 overwrites it, because AfterBreak needs to know which break this was.
        const uint32_t terminator = buf[i];
        buf[i] = 0;
        list->Add(buf + s);
        s = AfterBreak(buf, n, i, terminator);
        // The loop's own increment brings i back to s, so an empty line directly after this one is
        // seen too.
        i = s - 1;
    }
    // With "a\n", s is already 2 and equal to n here, so nothing follows the "a" line.
    if (s < n) list->Add(buf + s);
}

// Greedy wrapping in place. Each round measures from s until the width is reached, picks a break
// position, ends the line there with a 0 and moves s past it. The text argument is needed just for
// the console message.
void SplitWrapped(const char* text, uint32_t* buf, int32_t n, int32_t wrap, const CFont* font,
                  TStringList* list)
{
    int32_t s = 0;
    while (s < n)
    {
        // Widths add up in 64 bits: a huge wrap width over a long text cannot
        // overflow the sum.
        int64_t sum = 0;
        int32_t i = s, previous = -1;
        // A line can begin with spaces, since a wrap consumes one white-space character and leaves
        // the rest of a run to the next line. They are measured here, and previous stays 32 so the
        // first visible character is kerned against a space.
        if (wrap != 0 && buf[s] == 32)
        {
            sum += font->GetKernedShift(-1, 32);
            previous = 32;
            for (i = s + 1; i < n && buf[i] == 32 && sum < wrap; ++i)
                sum += font->GetKernedShift(32, 32);
        }
        // With wrap 0 this loop does not run, so candidate stays at s. Unless a CR or LF stands
        // there, the text ends in the report below.
        for (; sum < wrap && i < n && !IsBreak(buf[i]); ++i)
        {
            sum += font->GetKernedShift(previous, buf[i]);
            previous = (int32_t)buf[i];
        }
        // Going over the width means the last character measured did not fit, so it is given back;
        // reaching it exactly keeps the character. With characters 10 wide, wrap 25 stops at a sum
        // of 30 and steps back to two characters, while wrap 30 keeps all three.
        const int32_t candidate = sum > wrap ? i - 1 : i;
        if (candidate < n && IsBreak(buf[candidate]))
        {
            const uint32_t terminator = buf[candidate];
            buf[candidate] = 0;
            list->Add(buf + s);
            s = AfterBreak(buf, n, candidate, terminator);
            continue;
        }
        if (candidate == s)
        {
            g_ConsoleOutput.Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text,
                                   wrap, Error_CallStackText().c_str());
            // No character fitted, so s would not move on and the loop would repeat without end.
            return;
        }
        // Break positions are tried in order: the candidate itself, then back towards the line's
        // start, then forward past the width for a word too long to fit. The backward search
        // leaves out s, which would give an empty line. The forward one ends at buf[n] at the
        // latest, so at is set when it is used below.
        int32_t at = -1;
        if (candidate == n || Text_IsBreakSpace(buf[candidate])) at = candidate;
        for (int32_t j = candidate - 1; at < 0 && j > s; --j)
            if (Text_IsBreakSpace(buf[j])) at = j;
        for (int32_t j = candidate; at < 0 && j <= n; ++j)
            if (Text_IsBreakSpace(buf[j])) at = j;
        // Read before the zeroes are written, as it decides how the next line's start is found.
        const uint32_t breaker = buf[at];
        // White space before the break is trimmed from the line. For "ab  cd" with characters 10
        // wide and wrap 40, at is 3, end moves back to 2, the line is "ab" and the next one starts
        // at 4.
        int32_t end = at;
        while (end > s && Text_IsBreakSpace(buf[end - 1]))
            --end;
        if (at == s)
        {
            s += 1;
            continue;
        }
        buf[end] = 0;
        if (at < n) buf[at] = 0;
        list->Add(buf + s);
        // The forward search can stop on a CR or LF after a long word, and then a pair has to be
        // taken as one break. Other white space uses up one position.
        s = IsBreak(breaker) ? AfterBreak(buf, n, at, breaker) : at + 1;
    }
}

int32_t LineWidth(const CFont* font, const TStringLine* line, int32_t spacing)
{
    return font->TextWidth(line->text, spacing);
}

// The horizontal offset of a line of width w for the current alignment.
float AlignOffset(int32_t w)
{
    return s_text.hAlign == 1 ? (float)-(w / 2) : s_text.hAlign == 2 ? (float)-w : 0.0f;
}

// The active font with the text's lines in it; null (no lines) without a text or font.
const CFont* LaidOut(const char* text, int32_t wrap, TStringList* lines)
{
    const CFont* font = GR_Text_GetActiveFont();
    if (!font || !text) return nullptr;
    // The font alone does not tell whether there is something to draw: an empty text returns the
    // font with no lines.
    GR_Text_SplitLines(text, wrap, lines);
    return font;
}
} // namespace

// =============================================================================
// [SECTION] plain layout, measures and drawing
// =============================================================================

void GR_Text_SplitLines(const char* text, int32_t wrap, TStringList* list)
{
    if (!text || !list) return;
    list->Clear();
    int32_t n = 0;
    uint32_t* buf = Decode(text, &n);
    if (!buf) return;
    // Handed over before the lines are added, so the list frees the characters whichever way the
    // split ends.
    list->buffer = buf;
    if (wrap < 0) wrap = kNoWrap;
    // Without a font there is nothing to measure with, so a wrapped request is split at CR and LF
    // alone.
    const CFont* font = GR_Text_GetActiveFont();
    if (wrap == kNoWrap || !font)
        SplitUnwrapped(buf, n, list);
    else
        SplitWrapped(text, buf, n, wrap, font, list);
}

int32_t GR_Text_GetWidth(const char* text, int32_t, int32_t wrap, int32_t spacing)
{
    TStringList lines;
    const CFont* font = LaidOut(text, wrap, &lines);
    if (!font) return 0;
    // Starting from 0 gives 0 for a text without lines.
    int32_t widest = 0;
    for (const TStringLine* l = lines.head; l; l = l->next)
        widest = std::max(widest, LineWidth(font, l, spacing));
    return widest;
}

int32_t GR_Text_GetHeight(const char* text, int32_t separation, int32_t wrap)
{
    TStringList lines;
    const CFont* font = LaidOut(text, wrap, &lines);
    if (!font || lines.count == 0) return 0;
    // Worked in 64 bits so a large separation times many lines reaches Saturate intact. With h 20,
    // separation 25 and three lines the height is 20 + 25 x 2 = 70.
    const int64_t h = font->GetScaledHeight(), s = separation < 0 ? h : separation;
    return Saturate(h + s * (lines.count - 1));
}

namespace
{
// Every line with characters, drawn from an origin: the shadow pass first
// from shadowStart(offset x, offset y) when the font has a drop shadow, then
// the pass from (x, y).
template <typename Shadow, typename Line>
void Passes(const CFont* font, const TStringList& lines, float x, float y, Shadow shadowStart, Line drawLine)
{
    auto pass = [&](std::pair<float, float> origin)
    {
        // The index counts empty lines as well, although they are not drawn, so the lines after a
        // blank one keep their vertical place.
        int32_t index = 0;
        for (const TStringLine* l = lines.head; l; l = l->next, ++index)
            if (l->text[0]) drawLine(l, index, origin.first, origin.second);
    };
    // The shadow is a complete pass over the lines before the text, so no line's shadow falls on a
    // neighbour's characters. Each pass has its own begin and end call.
    if (font->HasDropShadow(nullptr))
    {
        Font_BeginSDFRendering(font, true);
        pass(shadowStart(font->m_effects.dropShadowOffsetX, font->m_effects.dropShadowOffsetY));
        Font_EndSDFRendering();
    }
    Font_BeginSDFRendering(font, false);
    pass({x, y});
    Font_EndSDFRendering();
}

// The separation of lines: as given, or the font's scaled height when negative.
int64_t Separation(const CFont* font, int32_t separation)
{
    return separation < 0 ? font->GetScaledHeight() : separation;
}

// Shared by the plain and coloured forms. When coloured is false, colours and alpha are ignored
// and the current draw colour and alpha are used.
void DrawUpright(const char* text, int32_t separation, int32_t wrap, float x, float y, bool coloured,
                 const uint32_t (&colours)[4], double alpha)
{
    TStringList lines;
    const CFont* font = LaidOut(text, wrap, &lines);
    if (!font) return;
    // For the middle alignment with h 20, s 30 and three lines, the plain form moves up by 20 / 2
    // + 2 x 30 / 2 = 40 and the coloured form by 3 x 30 / 2 = 45.
    const int64_t h = font->GetScaledHeight(), s = Separation(font, separation), n = lines.count;
    // The coloured forms align by n separations, the plain one by the height
    // of the first line and n - 1 separations.
    if (s_text.vAlign == 1)
        y -= coloured ? (float)(n * s / 2) : (float)(h / 2 + (n - 1) * s / 2);
    else if (s_text.vAlign == 2)
        y -= coloured ? (float)(n * s) : (float)(h + (n - 1) * s);
    Passes(
        font, lines, x, y,
        [&](float dx, float dy) {
            return std::pair{x + dx, y + dy};
        },
        [&](const TStringLine* l, int32_t index, float ox, float oy)
        {
            // Each line is aligned by its own width, so centred lines of different lengths share
            // the same middle. The shadow pass arrives with a shifted origin and uses the same
            // offsets.
            const float lx = ox + AlignOffset(LineWidth(font, l, 0)), ly = oy + (float)(index * s);
            if (coloured)
                font->DrawColour(l->text, colours[0], colours[1], colours[2], colours[3], lx, ly, alpha);
            else
                font->Draw(l->text, GR_GetDrawColour(), lx, ly, GR_GetDrawAlpha());
        });
}

// Rotated and scaled counterpart of DrawUpright. Along a line the direction is (c, -sn) and from
// line to line it is (sn, c), with y growing downwards; alignment, line steps and shadow offset
// all follow these two directions.
void DrawTurned(const char* text, int32_t separation, int32_t wrap, float x, float y, float xScale,
                float yScale, float angle, bool coloured, const uint32_t (&colours)[4], double alpha)
{
    TStringList lines;
    const CFont* font = LaidOut(text, wrap, &lines);
    if (!font) return;
    const float a = angle * 3.1415927f / 180.0f, c = std::cos(a), sn = std::sin(a);
    // The font's own scale goes into the glyphs and the shadow offset. The line step and the
    // horizontal alignment below use the call's scales alone.
    const float ex = font->m_xScale * xScale, ey = font->m_yScale * yScale;
    const float s = (float)Separation(font, separation);
    // At 90 degrees with yScale 1 and a separation of 20 the step is (20, 0), so the lines read
    // upwards and follow one another to the right.
    const float stepX = sn * yScale * s, stepY = c * yScale * s;
    // Both forms align by n whole steps here, whereas the plain form of DrawUpright counts the
    // first line's height and n - 1 separations.
    const float n = (float)lines.count;
    if (s_text.vAlign == 2)
    {
        x -= n * stepX;
        y -= n * stepY;
    }
    else if (s_text.vAlign == 1)
    {
        x -= n * stepX / 2;
        y -= n * stepY / 2;
    }
    Passes(
        font, lines, x, y,
        [&](float dx, float dy)
        {
            // The shadow offset is scaled and turned with the text. At 90 degrees an offset of (2,
            // 0) at scale 1 lands at (0, -2).
            const float sx = dx * ex, sy = dy * ey;
            return std::pair{x + c * sx + sn * sy, y - sn * sx + c * sy};
        },
        [&](const TStringLine* l, int32_t index, float ox, float oy)
        {
            const float w = (float)LineWidth(font, l, 0);
            const float d = s_text.hAlign == 1   ? -(w * xScale) / 2
                            : s_text.hAlign == 2 ? -(w * xScale)
                                                 : 0.0f;
            // The alignment shift d runs along the turned line, hence its split into c and -sn
            // parts.
            const float lx = ox + stepX * (float)index + c * d, ly = oy + stepY * (float)index - sn * d;
            if (coloured)
                font->DrawTransformedColour(l->text, colours[0], colours[1], colours[2], colours[3], lx, ly,
                                            ex, ey, angle, alpha);
            else
                font->DrawTransformed(l->text, GR_GetDrawColour(), lx, ly, ex, ey, angle, GR_GetDrawAlpha());
        });
}

// Fills the colour parameter of the shared drawing functions for the plain forms, which do not
// read it.
constexpr uint32_t kNoColours[4] = {0, 0, 0, 0};
} // namespace

void GR_Text_Draw(const char* text, int32_t separation, int32_t wrap, float x, float y)
{
    DrawUpright(text, separation, wrap, x, y, false, kNoColours, 0);
}

void GR_Text_DrawTransformed(const char* text, int32_t separation, int32_t wrap, float x, float y,
                             float xScale, float yScale, float angle)
{
    DrawTurned(text, separation, wrap, x, y, xScale, yScale, angle, false, kNoColours, 0);
}

void GR_Text_DrawColour(const char* text, int32_t separation, int32_t wrap, float x, float y, uint32_t c1,
                        uint32_t c2, uint32_t c3, uint32_t c4, double alpha)
{
    const uint32_t colours[4] = {c1, c2, c3, c4};
    DrawUpright(text, separation, wrap, x, y, true, colours, alpha);
}

void GR_Text_DrawTransformedColour(const char* text, int32_t separation, int32_t wrap, float x, float y,
                                   float xScale, float yScale, float angle, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, double alpha)
{
    const uint32_t colours[4] = {c1, c2, c3, c4};
    DrawTurned(text, separation, wrap, x, y, xScale, yScale, angle, true, colours, alpha);
}

// =============================================================================
// [SECTION] box layout
// =============================================================================

namespace
{
// The box layout writes its lines into a fresh buffer, one 0-terminated run per
// line, words of a line one space apart: room for every character, a
// terminator after each piece of a broken word and one per paragraph.
struct BoxLines
{
    // The list owns the buffer that out points to. Between calls the open line is out[start] up to
    // out[pos], and u is the y it will get when closed.
    TStringList* list;
    uint32_t* out;
    int32_t pos = 0;
    float u = 0, widest = 0;
    // The open line.
    int32_t start = 0, words = 0;
    float width = 0;
    TStringLine* previous = nullptr;

    // Ends the open line and starts an empty one, grow further down. If the node cannot be
    // allocated that line is missing, but pos and u still advance, so later lines keep their
    // places.
    void Close(bool last, float grow)
    {
        out[pos++] = 0;
        TStringLine* l = list->Add(out + start);
        if (l)
        {
            l->y = u;
            l->width = width;
            l->words = words;
            l->last = last;
            previous = l;
        }
        widest = std::max(widest, width);
        u += grow;
        start = pos;
        words = 0;
        width = 0;
    }
    // Writes no terminator; Close adds it. The space between words is also the caller's to add.
    void Append(const uint32_t* chars, int32_t count)
    {
        if (count <= 0) return;
        memcpy(out + pos, chars, sizeof(uint32_t) * (size_t)count);
        pos += count;
    }
};
} // namespace

int32_t GR_Text_LayoutBox(const char* text, TStringList* list, float boxWidth, float boxHeight,
                          int32_t alignment, bool wrap, bool breakWords, float* outWidth,
                          float characterSpacing, float lineSpacing, float paragraphSpacing, float* outHeight)
{
    // Cleared before the first early return, so a caller reads 0 whenever the layout does not run.
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (!list) return 0;
    list->Clear();
    if (!text) return 0;
    const CFont* font = GR_Text_GetActiveFont();
    if (!font) return 0;
    int32_t n = 0;
    uint32_t* in = Decode(text, &n);
    // Decode also returns null for an empty text, which is no failure: the layout goes on with n
    // 0. Unwrapped this gives one empty line; wrapped it gives no lines but a height of one line.
    if (n > 0 && !in) return 0;
    auto* out = (uint32_t*)MemMgr_Alloc(sizeof(uint32_t) * (2 * (size_t)n + 2));
    if (!out)
    {
        MemMgr_Free(in);
        return 0;
    }
    list->buffer = out;
    const float F = (float)font->m_lineHeight, space = (float)font->GetGlyphShift(32);
    const float gap = space * font->m_xScale + characterSpacing;
    BoxLines b{list, out};
    const float lineStep = F + lineSpacing, paragraphStep = F + lineSpacing + paragraphSpacing;
    const float spaceWidth = space * font->m_xScale;
    // Limited before the cast because converting a float outside the int range is undefined. The
    // fraction is cut off, so 1.5 becomes 1.
    const int32_t spacingWhole = (int32_t)std::max(-1e9f, std::min(1e9f, characterSpacing));

    // Paragraphs: runs between breaks, a CR-LF or LF-CR pair being one break.
    for (int32_t p = 0; p <= n;)
    {
        // The outer loop also runs for p equal to n, so a break at the very end opens one more,
        // empty paragraph, unlike in the plain layout.
        int32_t e = p;
        while (e < n && !IsBreak(in[e]))
            ++e;
        const bool lastParagraph = e >= n;
        if (!wrap)
        {
            b.Append(in + p, e - p);
            // Ends the run for TextWidth without moving pos; Close then writes the same position
            // and steps past it.
            out[b.pos] = 0;
            b.width = (float)font->TextWidth(out + b.start, spacingWhole);
            // The last line takes the paragraph step because the height below subtracts one line
            // spacing and one paragraph spacing. With line height 20 and spacings 5 and 10, two
            // lines give 25 + 35 - 15 = 45.
            b.Close(lastParagraph, lastParagraph ? paragraphStep : lineStep);
        }
        else
        {
            int32_t i = p;
            while (i < e && in[i] == 32)
                ++i;
            const bool blank = i == e;
            // A paragraph that is empty or all spaces adds no line to the list, just the room it
            // would take.
            if (blank) b.u += paragraphStep;
            while (i < e)
            {
                int32_t j = i;
                while (j < e && in[j] != 32)
                    ++j;
                const float q = font->TextWidthRange(in + i, j - i, characterSpacing);
                const float fit = b.words == 0 ? b.width + q : b.width + spaceWidth + q;
                if (fit <= boxWidth)
                {
                    if (b.words) out[b.pos++] = 32;
                    b.Append(in + i, j - i);
                    b.width += q + (b.words ? gap : 0.0f);
                    ++b.words;
                }
                else if (breakWords && q > boxWidth)
                {
                    // Pieces of a broken word start on a line of their own, so the line open so
                    // far is finished first.
                    if (b.words) b.Close(false, lineStep);
                    // Pieces that fit the box, at least one character each.
                    int32_t k = i;
                    while (k < j)
                    {
                        float sum = 0;
                        int32_t m = k, previous = -1;
                        while (m < j)
                        {
                            const float w = (float)font->GetKernedShift(previous, in[m]) * font->m_xScale +
                                            (float)spacingWhole;
                            // The m > k test lets the first character through even when it is
                            // wider than the box; without it k would not advance and the loop
                            // would not end.
                            if (m > k && sum + w > boxWidth) break;
                            sum += w;
                            previous = (int32_t)in[m];
                            ++m;
                        }
                        b.Append(in + k, m - k);
                        b.width = sum;
                        b.words = 1;
                        // The last piece stays open so the next word can join it. With characters
                        // 10 wide, no spacing and a box of 25, a five-letter word gives pieces of
                        // 2, 2 and 1, the last still open with width 10.
                        if (m < j) b.Close(false, lineStep);
                        k = m;
                    }
                }
                else if (b.words)
                {
                    // The word did not fit behind the others and begins the next line, which stays
                    // open for more words.
                    b.Close(false, lineStep);
                    b.Append(in + i, j - i);
                    b.width = q;
                    b.words = 1;
                }
                else
                {
                    b.Append(in + i, j - i);
                    b.width = q;
                    b.words = 1;
                    // A word too wide for the box, first on its line and not to be broken, gets
                    // the line to itself and runs over the edge.
                    b.Close(false, lineStep);
                }
                // Runs of spaces count as one.
                i = j;
                while (i < e && in[i] == 32)
                    ++i;
            }
            if (b.words)
                b.Close(true, paragraphStep);
            else if (!blank)
            {
                // The paragraph ended with a word that was closed at once as an ordinary line. It
                // is marked as the last line now, and the paragraph spacing is added to the line
                // step already taken.
                if (b.previous) b.previous->last = 1;
                b.u += paragraphSpacing;
            }
        }
        if (lastParagraph) break;
        p = e + 1;
        // Steps over the second half of a CR-LF or LF-CR pair; two equal breaks leave an empty
        // paragraph between them.
        if (p < n && IsBreak(in[p]) && in[p] != in[e]) ++p;
    }
    MemMgr_Free(in);

    // Takes off the spacing added after the last line, so the height ends with that line.
    const float height = b.u - lineSpacing - paragraphSpacing;
    if (wrap)
    {
        // Negative when the text is taller than the box, and then middle and bottom alignment move
        // lines above the box's top. A box of 100 with text of 40 leaves 60, so middle adds 30 to
        // each y.
        const float remaining = boxHeight - height;
        const int32_t vertical = (alignment >> 8) & 0xFF;
        for (TStringLine* l = list->head; l; l = l->next)
            l->y += vertical == 2 ? remaining : vertical == 1 ? remaining * 0.5f : 0.0f;
    }
    const int32_t horizontal = alignment & 0xFF;
    for (TStringLine* l = list->head; l; l = l->next)
    {
        const float free = (wrap ? boxWidth : b.widest) - l->width;
        if (horizontal == 1)
            l->x = free * 0.5f;
        else if (horizontal == 2)
            l->x = free;
        else if (horizontal == 3 && !l->last && l->words > 1)
            l->wordSpacing = free / (float)(l->words - 1);
    }
    if (outWidth) *outWidth = b.widest;
    if (outHeight) *outHeight = height;
    return list->count;
}

void GR_Text_DrawLines(const TStringList* list, const FontEffects* effects, int32_t baseline, float x,
                       float y, float characterSpacing)
{
    // The list holds positions but no font, so the font active now should be the one it was laid
    // out with.
    const CFont* font = GR_Text_GetActiveFont();
    if (!list || !font) return;
    const uint32_t colour = GR_GetDrawColour();
    const double alpha = GR_GetDrawAlpha();
    auto pass = [&](float px, float py)
    {
        for (const TStringLine* l = list->head; l; l = l->next)
            if (l->text[0])
                font->DrawWithEffects(l->text, colour, effects, baseline, px + l->x, py + l->y, alpha,
                                      characterSpacing, l->wordSpacing);
    };
    if (font->HasDropShadow(effects))
    {
        // Without effects from the caller, the font's own supply the shadow offset.
        const FontEffects& e = effects ? *effects : font->m_effects;
        Font_BeginSDFRendering(font, true, effects);
        pass(x + e.dropShadowOffsetX, y + e.dropShadowOffsetY);
        Font_EndSDFRendering();
    }
    Font_BeginSDFRendering(font, false, effects);
    pass(x, y);
    Font_EndSDFRendering();
}

void GR_Text_GetExtentsWrapped(const char* text, int32_t font, float boxWidth, bool wrap, bool breakWords,
                               float* outWidth, float* outHeight, float characterSpacing, float lineSpacing,
                               float paragraphSpacing)
{
    // The layout measures with the active font, so the requested one is made current for the call
    // and the saved index is set again afterwards.
    const int32_t previous = s_text.currentFont;
    GR_Text_SetFont(font);
    TStringList lines;
    // Alignment 0 keeps the huge box height from shifting anything. The lines are dropped on
    // return and just the two sizes reach the caller.
    GR_Text_LayoutBox(text, &lines, boxWidth, (float)0x7FFFFFFF, 0, wrap, breakWords, outWidth,
                      characterSpacing, lineSpacing, paragraphSpacing, outHeight);
    GR_Text_SetFont(previous);
}

void GR_Text_GetExtents(const char* text, int32_t font, float* outWidth, float* outHeight,
                        float characterSpacing, float lineSpacing, float paragraphSpacing)
{
    // The box width has no effect here, as the layout reads it just when wrapping.
    GR_Text_GetExtentsWrapped(text, font, (float)0x7FFFFFFF, false, false, outWidth, outHeight,
                              characterSpacing, lineSpacing, paragraphSpacing);
}
