// The text builtins of the graphic family: the current font (draw_set_font,
// draw_get_font, a font handle), alignment (draw_set_halign,
// draw_get_halign, draw_set_valign, draw_get_valign), measures (string_width,
// string_height and their _ext forms) and drawing (draw_text and its _ext,
// _transformed and colour forms, each colour form under both spellings). They
// read their arguments, supply the defaults (separation and wrap width -1) and
// pass them to the text layout (Graphics_Text).
//
// Positions, scales and angles are read as floats; separations and widths of the
// drawing forms, colours and alignments as 32-bit integers; the _ext measures
// read separation and width as reals clamped to the 32-bit range and truncated.
// A missing argument reads as 0 (an empty text).
#pragma once

// Registered under the "Graphic.." label, in the family's fixed order.
void InitTextFunctions();
