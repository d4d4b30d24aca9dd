// A camera applied on the device: the current matrices become its view and its
// projection turned over for the back buffer (as given on a surface), and a
// rectangle drawn after it lands on the pixels the camera puts it on.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class CameraDraw : public GraphicsTest::Device
{
  protected:
    void TearDown() override
    {
        g_CameraManager.DestroyAll();
        GR_SetViewArea(0, 0, W, H, 0);
        GraphicsTest::Device::TearDown();
    }
};

TEST_F(CameraDraw, ApplyMakesTheCamerasMatricesCurrentFlippedForTheBackBuffer)
{
    CCamera* c = g_CameraManager.CreateCamera();
    c->m_viewX = 8, c->m_viewY = 4, c->m_viewWidth = W, c->m_viewHeight = H;
    c->m_viewDirty = 1;
    for (int32_t flag : {1, -1})
    {
        SCOPED_TRACE(flag);
        g_GR_TargetFlag = flag;
        const int32_t changes = g_GR_MatrixChangeCount;
        c->Apply();
        EXPECT_FALSE(c->IsViewDirty());
        EXPECT_EQ(g_GR_MatrixChangeCount, changes + 1);
        Matrix4 view, projection;
        GR_GetMatrix(MATRIX_VIEW, &view);
        GR_GetMatrix(MATRIX_PROJECTION, &projection);
        const Matrix4 own = c->GetProjMatrix();
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ(view.m[i], c->GetViewMatrix().m[i]) << i;
            EXPECT_EQ(projection.m[i], (flag == 1 && i % 4 == 1) ? -own.m[i] : own.m[i]) << i;
        }
    }
}

TEST_F(CameraDraw, ARectangleLandsWhereTheCameraPutsIt)
{
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 1.0f;
    g_GR_TargetNudge = 1.0f;
    GR_SetDrawAlpha(1.0);
    GR_ClearScreen(0xFF000000);
    // The camera's top-left is room (8, 4): room (10, 5)-(13, 7) covers pixels (2, 1)-(5, 3).
    CCamera* c = g_CameraManager.CreateCamera();
    c->m_viewX = 8, c->m_viewY = 4, c->m_viewWidth = W, c->m_viewHeight = H;
    c->RebuildFromView();
    c->Apply();
    GR_SetDrawColour(GR_MakeColour(200, 100, 50));
    GR_DrawRectangle(false, 10, 5, 13, 7);
    GR_Batch_Flush();
    ExpectRect(Frame(), 2, 1, 5, 3, 0xFF3264C8u, 0xFF000000u);
}
} // namespace
