// The surface builtins of the graphic family: creating, resizing, freeing and
// querying surfaces, the target stack, drawing surfaces like images, copying
// between them, reading pixels and saving them as PNG images. Each is a thin
// layer over GR_Surface and the readback of Graphics_FunctionsM.
//
// A surface argument is a surface handle (type code 0x8000004) or a plain number;
// anything else is reported and reads as -1. surface_exists reads its argument
// silently.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

inline constexpr uint32_t SURFACE_REF_TYPE = 0x8000004u;

// Registers the surface builtins in their fixed order (after the texture ones).
void InitSurfaceFunctions();

// One pixel of a surface format as a script value: 1, or 0 for a null pixel and
// -1 for a format it does not know (the result stays the number 0).
int32_t Surface_PixelToValue(RValue* result, const uint8_t* pixel, int32_t format);
