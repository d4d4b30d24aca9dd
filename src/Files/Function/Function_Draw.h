// The drawing builtins of colour, clearing and primitives, and
// InitGraphicFunctions, the registration of the whole "Graphic.." family in its
// fixed order (the display and window, font, texture, text, sprite, surface and
// vector-sprite runs come from their own files).
#pragma once
#include "Files/Support/Support_Colour.h"

void InitGraphicFunctions();
