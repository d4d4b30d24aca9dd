// The window side of the graphics layer: the window colour and the
// three current matrices (view, projection, world) with their two products,
// kept contiguously as view, projection, world, world x view, world x view x
// projection.
//
// Every successful set flushes the vertex batch first (what is batched was
// meant for the old matrices), bumps the change counter (the fixed-function
// programs compare it to decide a re-upload) and, for view or projection, marks
// the frustum dirty. A set before the device is ready changes nothing.
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"

#include <cstdint>

enum
{
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
};

extern int32_t g_GR_MatrixChangeCount;
extern uint8_t g_GR_FrustumDirty;
// 1 while the current view and projection are those GR_SetView2D made; any other
// successful set clears it.
extern uint8_t g_GR_MatricesView2D;

// Copies matrix 0 (view), 1 (projection) or 2 (world); other indices give the identity.
void GR_GetMatrix(int index, Matrix4* out);
// The current matrix 0..4 (null for other indices).
Matrix4* GR_GetMatrixPtr(int index);
void GR_SetMatrix(int index, const Matrix4* matrix);
// Each non-null matrix is stored; the products are recomputed once.
void GR_SetMatrices(const Matrix4* world, const Matrix4* view, const Matrix4* projection);
// All five to the identity (device start).
void GR_ResetMatrices();
// Marks the current matrices as set by a 2-D view (when the device is ready).
void GR_MarkMatricesView2D();

// The window colour (red in the low byte; 0xFFFFFF at start): stored opaque,
// returned without the top byte.
void GR_Window_SetColour(uint32_t colour);
uint32_t GR_Window_GetColour();
