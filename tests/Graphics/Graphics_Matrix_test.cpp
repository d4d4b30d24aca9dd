// Matrix4's conventions and builders, the light state, the culling rectangle,
// the view area from camera matrices and the lazily computed frustum.
#include "Files/Graphics/GR_Lights.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
void Apply(const Matrix4& M, float x, float y, float z, float w, float out[4])
{
    const float in[4] = {x, y, z, w};
    Matrix4::Transform(&M, in, out);
}

TEST(Matrix4Test, BuildersMapPointsAsRowVectors)
{
    Matrix4 M;
    float p[4];
    Matrix4::Ortho(&M, 640, 480, 1, 32000);
    // Half the width and height from the centre map to 1: 320 * 2 / 640. The volume is centred on
    // the origin, hence the zeros in m[12] and m[13].
    Apply(M, 320, 240, 0, 1, p);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[1], 1.0f);
    EXPECT_EQ(M.m[12], 0.0f);
    EXPECT_EQ(M.m[13], 0.0f);
    EXPECT_FLOAT_EQ(M.m[14], 1.0f / (1.0f - 32000.0f));

    Matrix4::RotationZ(&M, 90);
    // A positive angle turns +x towards -y, which is counter-clockwise on a screen whose y runs
    // down.
    Apply(M, 1, 0, 0, 1, p);
    EXPECT_NEAR(p[0], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(p[1], -1.0f);
    EXPECT_FLOAT_EQ(p[3], 1.0f);

    // T applied first: the translation is scaled too.
    Matrix4 T, S, TS;
    Matrix4::Identity(&T);
    T.m[12] = 10, T.m[13] = 20;
    Matrix4::Identity(&S);
    S.m[0] = 2, S.m[5] = 3;
    // With row vectors the left matrix acts first: 10 * 2 = 20 and 20 * 3 = 60. The other order
    // would leave 10 and 20.
    Matrix4::Multiply(&TS, &T, &S);
    EXPECT_EQ(TS.m[12], 20.0f);
    EXPECT_EQ(TS.m[13], 60.0f);

    Matrix4::Perspective(&M, 2, 4, 1, 101);
    EXPECT_FLOAT_EQ(M.m[0], 1.0f);
    EXPECT_FLOAT_EQ(M.m[5], 0.5f);
    EXPECT_EQ(M.m[11], 1.0f);
    EXPECT_EQ(M.m[15], 0.0f);
    // The angle is the vertical one: 1 / tan(45 degrees) = 1 goes to m[5], and m[0] is that
    // divided by the aspect ratio of 2.
    Matrix4::PerspectiveFov(&M, 3.14159265f / 2.0f, 2.0f, 1, 101);
    EXPECT_NEAR(M.m[5], 1.0f, 1e-6);
    EXPECT_NEAR(M.m[0], 0.5f, 1e-6);
}

TEST(Matrix4Test, DegenerateProjectionsGiveTheIdentity)
{
    Matrix4 id, M;
    Matrix4::Identity(&id);
    // This compares bits, so a -0 in place of 0 fails too. Each build below has a zero the formula
    // would divide by: the width, the depth range, the height, the angle or the aspect ratio.
    auto isIdentity = [&](const Matrix4& m) { return memcmp(m.m, id.m, sizeof id.m) == 0; };
    Matrix4::Ortho(&M, 0, 480, 1, 100);
    EXPECT_TRUE(isIdentity(M));
    Matrix4::Ortho(&M, 640, 480, 5, 5);
    EXPECT_TRUE(isIdentity(M));
    Matrix4::Perspective(&M, 640, 0, 1, 100);
    EXPECT_TRUE(isIdentity(M));
    Matrix4::PerspectiveFov(&M, 0, 1, 1, 100);
    EXPECT_TRUE(isIdentity(M));
    Matrix4::PerspectiveFov(&M, 1, 0, 1, 100);
    EXPECT_TRUE(isIdentity(M));
}

TEST(Matrix4Test, SimdProductIsBitIdenticalAndLookAtIsLeftHanded)
{
    Matrix4 a, b, r1, r2;
    // Most of these values have no exact binary form, so a product that adds its terms in another
    // order could differ in the last bits and fail the memcmp.
    for (int i = 0; i < 16; ++i)
        a.m[i] = 0.1f * (float)(i * 7 % 13) - 0.3f, b.m[i] = 1.7f / (float)(i + 1);
    Matrix4::Multiply(&r1, &a, &b);
    Matrix4::MultiplySIMD(&r2, &a, &b);
    EXPECT_EQ(memcmp(r1.m, r2.m, sizeof r1.m), 0);

    const float eye[3] = {5, 6, -10}, target[3] = {5, 6, 0}, up[3] = {0, 1, 0};
    Matrix4 V;
    Matrix4::LookAt(&V, eye, target, up);
    float p[4];
    Apply(V, 5, 6, 0, 1, p); // the target is straight ahead, 10 away
    EXPECT_NEAR(p[0], 0, 1e-5);
    EXPECT_NEAR(p[1], 0, 1e-5);
    EXPECT_NEAR(p[2], 10, 1e-5);
    Apply(V, 6, 7, 0, 1, p); // +x right, +y up
    EXPECT_NEAR(p[0], 1, 1e-5);
    EXPECT_NEAR(p[1], 1, 1e-5);
}

TEST(LightsTest, SettersWrapSlotsAndEnableRecountsKinds)
{
    GR_ResetLights();
    GR_SetLightPoint(9, 0x0000FF, 1, 2, 3, 0); // slot 1, range 0 -> 0.001
    EXPECT_EQ(g_GR_Lights.kind[1], 1);
    EXPECT_FLOAT_EQ(g_GR_Lights.range[1], 0.001f);
    EXPECT_FLOAT_EQ(g_GR_Lights.colour[1][0], 1.0f);
    EXPECT_EQ(g_GR_Lights.position[1][3], 1.0f);
    GR_SetLightPoint(2, 0xFFFFFF, 0, 0, 0, 50);
    GR_SetLightDirectional(4, 0x00FF00, 0, 0, 1);
    EXPECT_EQ(g_GR_Lights.range[4], 1000000.0f);
    EXPECT_EQ(g_GR_Lights.position[4][3], 0.0f);
    GR_EnableLight(1, true);
    GR_EnableLight(2, true);
    GR_EnableLight(12, true); // slot 4
    // Bits 1, 2 and 4 are set: 2 + 4 + 16 = 0x16. Slots wrap at 8, so 12 reached slot 4. maxCount
    // is the larger of the two counts, 2 points against 1 directional light, and must drop once
    // light 2 is off.
    EXPECT_EQ(g_GR_Lights.enabledMask, 0x16);
    EXPECT_EQ(g_GR_Lights.directionalCount, 1);
    EXPECT_EQ(g_GR_Lights.pointCount, 2);
    EXPECT_EQ(g_GR_Lights.maxCount, 2);
    EXPECT_EQ(g_GR_Lights.highestEnabled, 4);
    GR_EnableLight(2, false);
    EXPECT_EQ(g_GR_Lights.pointCount, 1);
    EXPECT_EQ(g_GR_Lights.maxCount, 1);
    GR_SetAmbientColour(0x8040FF);
    // Red sits in the low byte, so the top byte, 0x80 = 128, is blue, the third component.
    EXPECT_FLOAT_EQ(g_GR_Lights.ambient[2], 128.0f / 255.0f);
    EXPECT_EQ(g_GR_Lights.ambient[3], 1.0f);
    GR_ResetLights();
}

TEST(ViewAreaTest, CullRectangleHasAMarginUnrotatedAndBoundsTheRotatedArea)
{
    struct Case
    {
        float x, y, w, h, angle;
        GR_CullRect expect;
    } cases[] = {
        {0, 0, 640, 480, 0, {-0.999f, -0.999f, 640.999f, 480.999f}},
        {0, 0, 640, 480, 90, {80, -80, 560, 560}},
        {10, 20, 100, 100, 45, {60 - 70.710678f, 70 - 70.710678f, 60 + 70.710678f, 70 + 70.710678f}},
    };
    for (const Case& c : cases)
    {
        // The 45 degree case has its centre at (60, 70) and reaches half a diagonal, 100 * 1.41421
        // / 2 = 70.71, to each side. The margin of 0.999 belongs to the unturned area.
        GR_CullRect r = GR_SetCullRect(c.x, c.y, c.w, c.h, c.angle);
        EXPECT_NEAR(r.left, c.expect.left, 1e-3) << c.angle;
        EXPECT_NEAR(r.top, c.expect.top, 1e-3) << c.angle;
        EXPECT_NEAR(r.right, c.expect.right, 1e-3) << c.angle;
        EXPECT_NEAR(r.bottom, c.expect.bottom, 1e-3) << c.angle;
        EXPECT_EQ(g_GR_CullRect.left, r.left);
    }
}

TEST(ViewAreaTest, CameraMatricesGiveTheAreaBack)
{
    // A camera over (100, 50, 320, 240) rotated by 30 degrees, with the projection
    // a script builds (positive height).
    float a = 30.0f * 3.14159265f / 180.0f; // up turned towards +x
    // The eye stands over the area's centre: 100 + 320 / 2 = 260 and 50 + 240 / 2 = 170. The call
    // below has to work back from there to the top-left corner.
    const float eye[3] = {260, 170, -16000}, target[3] = {260, 170, 0}, up[3] = {std::sin(a), std::cos(a), 0};
    Matrix4 view, projection;
    Matrix4::LookAt(&view, eye, target, up);
    Matrix4::Ortho(&projection, 320, 240, 1, 32000);
    GR_SetViewAreaFromMatrices(&view, &projection, nullptr, nullptr);
    EXPECT_NEAR(g_GR_ViewArea.x, 100, 1e-2);
    EXPECT_NEAR(g_GR_ViewArea.y, 50, 1e-2);
    EXPECT_NEAR(g_GR_ViewArea.width, 320, 1e-2);
    EXPECT_NEAR(g_GR_ViewArea.height, 240, 1e-2);
    EXPECT_NEAR(g_GR_ViewArea.angle, 30, 1e-2);

    // A perspective camera shows the whole room (no room: 1 x 1).
    Matrix4::Perspective(&projection, 320, 240, 1, 1000);
    GR_SetViewAreaFromMatrices(&view, &projection, nullptr, nullptr);
    EXPECT_EQ(g_GR_ViewArea.x, 0);
    EXPECT_EQ(g_GR_ViewArea.width, 1);
    EXPECT_NEAR(g_GR_CullRect.right, 1.999f, 1e-5);
}

// Googletest wants one fixture class per suite, so a test that needs a device cannot join the
// plain TEST cases of ViewAreaTest.
class ViewAreaDevice : public GraphicsTest::Device
{
};

TEST_F(ViewAreaDevice, TwoDViewSetsMatricesAndTheFrustumIsRecomputedOnlyAfterAChange)
{
    GR_SetViewArea(0, 0, 640, 480, 0);
    EXPECT_TRUE(g_GR_Projection.ortho);
    EXPECT_EQ(g_GR_Projection.zFar, 32000.0f);
    // Room (0, 0) is the top-left of clip space, (640, 480) the bottom-right.
    float p[4];
    Apply(*GR_GetMatrixPtr(MATRIX_WORLD_VIEW_PROJECTION), 0, 0, 0, 1, p);
    EXPECT_NEAR(p[0], -1, 1e-5);
    EXPECT_NEAR(p[1], 1, 1e-5);
    Apply(*GR_GetMatrixPtr(MATRIX_WORLD_VIEW_PROJECTION), 640, 480, 0, 1, p);
    EXPECT_NEAR(p[0], 1, 1e-5);
    EXPECT_NEAR(p[1], -1, 1e-5);

    const GR_Frustum* f = GR_GetFrustum();
    uint32_t computed = GR_FrustumComputeCount();
    // Copied because the frustum is compared with its later state after a recomputation. The count
    // was read after the first fetch, so that computation is already in it.
    GR_Frustum before = *f;
    GR_GetFrustum();
    EXPECT_EQ(GR_FrustumComputeCount(), computed);
    // The left plane keeps x >= 0: a point inside has a positive distance.
    const GR_Plane& left = before.planes[0];
    // The point is (10, 10, 0), so the plane's c term drops out of the distance.
    EXPECT_GT(left.a * 10 + left.b * 10 + left.d, 0.0f);
    EXPECT_LT(left.a * -10 + left.b * 10 + left.d, 0.0f);
    const GR_Plane& right = before.planes[1];
    EXPECT_LT(right.a * 650 + right.b * 10 + right.d, 0.0f);

    Matrix4 moved = *GR_GetMatrixPtr(MATRIX_VIEW);
    moved.m[12] -= 100;
    // Setting the matrix makes the stored frustum stale; the next GR_GetFrustum recomputes it, and
    // the count must rise by exactly one.
    GR_SetMatrix(MATRIX_VIEW, &moved);
    f = GR_GetFrustum();
    EXPECT_EQ(GR_FrustumComputeCount(), computed + 1);
    EXPECT_NE(memcmp(&before, f, sizeof before), 0);
}
} // namespace
