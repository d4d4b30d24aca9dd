// The "3D.." family of builtins: script matrices (the three current matrices of
// the graphics core, builders, products, inverses, transformed points), the
// script's matrix stack, the batch and texture flushes, the lights, and through
// Function_GPU the GPU state builtins. Init3DFunctions registers them in the
// family's fixed order.
//
// Script matrices are arrays of 16 numbers, row-major, for row vectors (the
// translation in elements 12..14); all arithmetic is single precision. The
// matrix stack (a base slot and 50 pushes) is script state only: the graphics
// core never reads it.
//
// The lights keep their own copy of what scripts defined (draw_light_get
// answers from it) and pass each definition on to GR_Lights.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

// Inverts in place by cofactors; false, m unchanged, when the determinant is exactly 0.
bool Matrix_Inverse(float m[16]);
// The result becomes a new array of n reals.
void Function_SetRealArray(RValue& r, const double* values, int32_t n);
void Function_SetRealArray(RValue& r, const float* values, int32_t n);

void Init3DFunctions();
