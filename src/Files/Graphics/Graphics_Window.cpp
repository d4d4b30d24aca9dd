// The current matrices (see the header).
#include "Files/Graphics/Graphics_Window.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/RenderStateManager.h"

int32_t g_GR_MatrixChangeCount = 0;
uint8_t g_GR_FrustumDirty = 1;
uint8_t g_GR_MatricesView2D = 0;

namespace
{
uint32_t s_windowColour = 0xFFFFFFFFu;
Matrix4 s_matrices[5] = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

void Recompute(bool worldView)
{
    if (worldView) Matrix4::Multiply(&s_matrices[3], &s_matrices[MATRIX_WORLD], &s_matrices[MATRIX_VIEW]);
    Matrix4::Multiply(&s_matrices[4], &s_matrices[3], &s_matrices[MATRIX_PROJECTION]);
}

void ReapplyCull()
{
    // The front winding depends on which way the projection flips y.
    if (g_GR_DeviceReady) GR_GL_SetRenderState(RS_CullMode, g_FixedFunctionState.cullMode);
}
} // namespace

void GR_GetMatrix(int index, Matrix4* out)
{
    if (index >= 0 && index < 3)
        *out = s_matrices[index];
    else
        Matrix4::Identity(out);
}

Matrix4* GR_GetMatrixPtr(int index)
{
    return index >= 0 && index < 5 ? &s_matrices[index] : nullptr;
}

void GR_SetMatrix(int index, const Matrix4* matrix)
{
    if (!g_GR_DeviceReady || !matrix || index < 0 || index > 2) return;
    GR_Batch_Flush();
    s_matrices[index] = *matrix;
    if (index == MATRIX_PROJECTION)
    {
        Recompute(false);
        ReapplyCull();
    }
    else
        Recompute(true);
    ++g_GR_MatrixChangeCount;
    if (index < 2) g_GR_FrustumDirty = 1;
    g_GR_MatricesView2D = 0;
}

void GR_SetMatrices(const Matrix4* world, const Matrix4* view, const Matrix4* projection)
{
    if (!g_GR_DeviceReady) return;
    GR_Batch_Flush();
    if (world) s_matrices[MATRIX_WORLD] = *world;
    if (view) s_matrices[MATRIX_VIEW] = *view;
    if (projection) s_matrices[MATRIX_PROJECTION] = *projection;
    if (view || projection) g_GR_FrustumDirty = 1;
    if (world || view)
        Recompute(true);
    else if (projection)
        Recompute(false);
    if (projection) ReapplyCull();
    ++g_GR_MatrixChangeCount;
    g_GR_MatricesView2D = 0;
}

void GR_ResetMatrices()
{
    for (Matrix4& m : s_matrices)
        Matrix4::Identity(&m);
    ++g_GR_MatrixChangeCount;
    g_GR_FrustumDirty = 1;
    g_GR_MatricesView2D = 0;
}

void GR_MarkMatricesView2D()
{
    if (g_GR_DeviceReady) g_GR_MatricesView2D = 1;
}

void GR_Window_SetColour(uint32_t colour)
{
    s_windowColour = colour | 0xFF000000u;
}

uint32_t GR_Window_GetColour()
{
    return s_windowColour & 0xFFFFFFu;
}
