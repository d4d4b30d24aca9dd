// The text_render extension class: a text drawn white on transparent by FreeType
// in DejaVu Sans (regular, bold, oblique, bold oblique), measured, then written
// as "TextRender_NAME.png" (libpng) into the host's cache directory through a
// temporary file and a rename. A name holding "/", "\\" or ".." is refused (log
// line, empty result); no name writes "default". A measured size of 0 or above
// 16384 pixels a side is refused before any bitmap is made.
#pragma once

// Adds the class to the extension class registry.
void TextRender_Register();
