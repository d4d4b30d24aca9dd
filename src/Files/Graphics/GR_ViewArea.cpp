// The view area, culling rectangle and frustum (see the header).
#include "Files/Graphics/GR_ViewArea.h"

#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Instance/Room_Data.h"

#include <cmath>
#include <cstring>

// Keeps the room area, the culling rectangle round it and the frustum planes in line with the
// current view. A 2-D view starts from the area and derives the rectangle and matrices from it; a
// camera starts from its matrices, and the area is worked back out of them. Neither path touches
// the planes: GR_GetFrustum rebuilds them from the device's current view and projection when
// g_GR_FrustumDirty is set, then clears that flag. Vectors are rows here, so a matrix's
// translation sits in m[12] to m[14].
GR_ViewAreaState g_GR_ViewArea = {0, 0, 0, 0, 0};
GR_ProjectionInfo g_GR_Projection = {1, 1.0f, 32000.0f};
GR_CullRect g_GR_CullRect = {0, 0, 0, 0};
uint8_t GR_SpriteCullDisabled = 0;

namespace
{
GR_Frustum s_frustum = {{{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}};
uint32_t s_frustumComputes = 0;
} // namespace

GR_CullRect GR_SetCullRect(float x, float y, float width, float height, float angle)
{
    GR_CullRect r;
    // An unturned area gets a margin of just under one unit on each side: (0, 0, 320, 240) gives
    // -0.999, -0.999, 320.999, 240.999.
    if (std::fabs(angle) < 0.001f)
        r = {x - 0.999f, y - 0.999f, x + width + 0.999f, y + height + 0.999f};
    else
    {
        float a = angle * 3.14159265f / 180.0f;
        float c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
        // W and H are the sides of the upright box round the turned area, kept on the same centre.
        // A 200 x 100 area at (0, 0) turned by 90 degrees has W = 100 and H = 200, so the
        // rectangle runs from (50, -50) to (150, 150).
        float W = c * width + s * height, H = s * width + c * height;
        r = {x + (width - W) / 2.0f, y + (height - H) / 2.0f, x + (width + W) / 2.0f,
             y + (height + H) / 2.0f};
    }
    g_GR_CullRect = r;
    return r;
}

void GR_BuildView2D(float x, float y, float width, float height, float angle, Matrix4* view, Matrix4* projection)
{
    float a = -angle * 3.14159265f / 180.0f;
    float cx = x + width / 2.0f, cy = y + height / 2.0f;
    // With the eye at -16000, near 1 and far 32000, depths from -15999 to 16000 are in range. Only
    // the up vector carries the angle; at 0 it is (0, 1, 0).
    float eye[3] = {cx, cy, -16000.0f}, target[3] = {cx, cy, 0.0f}, up[3] = {std::sin(a), std::cos(a), 0.0f};
    Matrix4::LookAt(view, eye, target, up);
    // A surface target is drawn the other way up (-1), the screen flips y (1).
    Matrix4::Ortho(projection, width, -(height * (float)g_GR_TargetFlag), 1.0f, 32000.0f);
    // Recorded here and not in the callers, so GR_SetView2D changes this description too, although
    // it leaves the area and the culling rectangle alone.
    g_GR_Projection = {1, 1.0f, 32000.0f};
}

void GR_SetViewArea(float x, float y, float width, float height, float angle)
{
    g_GR_ViewArea = {x, y, width, height, angle};
    GR_SetCullRect(x, y, width, height, angle);
    Matrix4 view, projection;
    GR_BuildView2D(x, y, width, height, angle, &view, &projection);
    GR_SetMatrices(nullptr, &view, &projection);
}

void GR_SetView2D(float x, float y, float width, float height, float angle)
{
    Matrix4 view, projection;
    GR_BuildView2D(x, y, width, height, angle, &view, &projection);
    GR_SetMatrix(MATRIX_VIEW, &view);
    GR_SetMatrix(MATRIX_PROJECTION, &projection);
    GR_MarkMatricesView2D();
}

// out may be the same matrix as in: nothing is written to it until the last read of the input is
// done.
bool GR_InvertMatrix(const Matrix4* in, Matrix4* out)
{
    // Cofactor expansion in double, so near-singular camera matrices keep their digits.
    const float* m = in->m;
    // inv holds the adjugate, and the division by the determinant comes last. For a diagonal
    // matrix of 2, 4, 5, 1, inv[0] is 20 and det is 2 x 20 = 40, so out->m[0] becomes 0.5.
    double inv[16];
    inv[0] = (double)m[5] * m[10] * m[15] - (double)m[5] * m[11] * m[14] - (double)m[9] * m[6] * m[15] +
             (double)m[9] * m[7] * m[14] + (double)m[13] * m[6] * m[11] - (double)m[13] * m[7] * m[10];
    inv[4] = -(double)m[4] * m[10] * m[15] + (double)m[4] * m[11] * m[14] + (double)m[8] * m[6] * m[15] -
             (double)m[8] * m[7] * m[14] - (double)m[12] * m[6] * m[11] + (double)m[12] * m[7] * m[10];
    inv[8] = (double)m[4] * m[9] * m[15] - (double)m[4] * m[11] * m[13] - (double)m[8] * m[5] * m[15] +
             (double)m[8] * m[7] * m[13] + (double)m[12] * m[5] * m[11] - (double)m[12] * m[7] * m[9];
    inv[12] = -(double)m[4] * m[9] * m[14] + (double)m[4] * m[10] * m[13] + (double)m[8] * m[5] * m[14] -
              (double)m[8] * m[6] * m[13] - (double)m[12] * m[5] * m[10] + (double)m[12] * m[6] * m[9];
    inv[1] = -(double)m[1] * m[10] * m[15] + (double)m[1] * m[11] * m[14] + (double)m[9] * m[2] * m[15] -
             (double)m[9] * m[3] * m[14] - (double)m[13] * m[2] * m[11] + (double)m[13] * m[3] * m[10];
    inv[5] = (double)m[0] * m[10] * m[15] - (double)m[0] * m[11] * m[14] - (double)m[8] * m[2] * m[15] +
             (double)m[8] * m[3] * m[14] + (double)m[12] * m[2] * m[11] - (double)m[12] * m[3] * m[10];
    inv[9] = -(double)m[0] * m[9] * m[15] + (double)m[0] * m[11] * m[13] + (double)m[8] * m[1] * m[15] -
             (double)m[8] * m[3] * m[13] - (double)m[12] * m[1] * m[11] + (double)m[12] * m[3] * m[9];
    inv[13] = (double)m[0] * m[9] * m[14] - (double)m[0] * m[10] * m[13] - (double)m[8] * m[1] * m[14] +
              (double)m[8] * m[2] * m[13] + (double)m[12] * m[1] * m[10] - (double)m[12] * m[2] * m[9];
    inv[2] = (double)m[1] * m[6] * m[15] - (double)m[1] * m[7] * m[14] - (double)m[5] * m[2] * m[15] +
             (double)m[5] * m[3] * m[14] + (double)m[13] * m[2] * m[7] - (double)m[13] * m[3] * m[6];
    inv[6] = -(double)m[0] * m[6] * m[15] + (double)m[0] * m[7] * m[14] + (double)m[4] * m[2] * m[15] -
             (double)m[4] * m[3] * m[14] - (double)m[12] * m[2] * m[7] + (double)m[12] * m[3] * m[6];
    inv[10] = (double)m[0] * m[5] * m[15] - (double)m[0] * m[7] * m[13] - (double)m[4] * m[1] * m[15] +
              (double)m[4] * m[3] * m[13] + (double)m[12] * m[1] * m[7] - (double)m[12] * m[3] * m[5];
    inv[14] = -(double)m[0] * m[5] * m[14] + (double)m[0] * m[6] * m[13] + (double)m[4] * m[1] * m[14] -
              (double)m[4] * m[2] * m[13] - (double)m[12] * m[1] * m[6] + (double)m[12] * m[2] * m[5];
    inv[3] = -(double)m[1] * m[6] * m[11] + (double)m[1] * m[7] * m[10] + (double)m[5] * m[2] * m[11] -
             (double)m[5] * m[3] * m[10] - (double)m[9] * m[2] * m[7] + (double)m[9] * m[3] * m[6];
    inv[7] = (double)m[0] * m[6] * m[11] - (double)m[0] * m[7] * m[10] - (double)m[4] * m[2] * m[11] +
             (double)m[4] * m[3] * m[10] + (double)m[8] * m[2] * m[7] - (double)m[8] * m[3] * m[6];
    inv[11] = -(double)m[0] * m[5] * m[11] + (double)m[0] * m[7] * m[9] + (double)m[4] * m[1] * m[11] -
              (double)m[4] * m[3] * m[9] - (double)m[8] * m[1] * m[7] + (double)m[8] * m[3] * m[5];
    inv[15] = (double)m[0] * m[5] * m[10] - (double)m[0] * m[6] * m[9] - (double)m[4] * m[1] * m[10] +
              (double)m[4] * m[2] * m[9] + (double)m[8] * m[1] * m[6] - (double)m[8] * m[2] * m[5];
    double det =
        (double)m[0] * inv[0] + (double)m[1] * inv[4] + (double)m[2] * inv[8] + (double)m[3] * inv[12];
    // Only an exact zero, an infinity or a NaN is refused; a very small determinant still gives an
    // inverse.
    if (det == 0.0 || !std::isfinite(det))
    {
        Matrix4::Identity(out);
        return false;
    }
    for (int i = 0; i < 16; ++i)
        out->m[i] = (float)(inv[i] / det);
    return true;
}

void GR_SetViewAreaFromMatrices(const Matrix4* view, const Matrix4* projection, const Matrix4* inverseView,
                                const Matrix4* inverseViewProjection)
{
    if (!view || !projection) return;
    // A nonzero m[11] makes clip w depend on depth, as in a perspective projection, so no single
    // room rectangle matches the view. The whole room is taken instead, or 1 x 1 when there is no
    // current room.
    if (projection->m[11] != 0.0f)
    {
        float w = 1.0f, h = 1.0f;
        if (const CRoomData* room = Run_CurrentRoomData())
            w = (float)room->width, h = (float)room->height;
        g_GR_ViewArea = {0, 0, w, h, 0};
        g_GR_CullRect = {-0.999f, -0.999f, w + 0.999f, h + 0.999f};
        return;
    }
    // Declared at this level because the inverse pointers may refer to them for the rest of the
    // function.
    Matrix4 iv, ivp;
    if (!inverseView)
    {
        GR_InvertMatrix(view, &iv);
        inverseView = &iv;
    }
    if (!inverseViewProjection)
    {
        Matrix4 vp;
        Matrix4::Multiply(&vp, view, projection);
        GR_InvertMatrix(&vp, &ivp);
        inverseViewProjection = &ivp;
    }
    const float* I = inverseViewProjection->m;
    // Clip space runs from -1 to 1, so twice row 0 of the inverse is the room vector across the
    // view, and its length is the width; row 1 gives the height the same way. With I[0] = 160 and
    // I[1] and I[2] zero, w is 320.
    float w = std::sqrt(4.0f * I[0] * I[0] + 4.0f * I[1] * I[1] + 4.0f * I[2] * I[2]);
    float h = std::sqrt(4.0f * I[4] * I[4] + 4.0f * I[5] * I[5] + 4.0f * I[6] * I[6]);
    // The inverse view's translation is the camera position, taken as the centre of the area.
    float x = inverseView->m[12] - w / 2.0f, y = inverseView->m[13] - h / 2.0f;
    float c = h != 0.0f ? 2.0f * I[5] / h : 1.0f;
    // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
    c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
    float angle = std::acos(c);
    // acos covers only 0 to 180 degrees, and the sign of I[4] picks the other half: a cosine of 0
    // means 90, or 270 when I[4] is negative.
    if (h != 0.0f && 2.0f * I[4] / h < 0.0f) angle = 2.0f * 3.14159265f - angle;
    angle = angle / (2.0f * 3.14159265f) * 360.0f;
    g_GR_ViewArea = {x, y, w, h, angle};
    GR_SetCullRect(x, y, w, h, angle);
}

// The result points to one shared object that the next rebuild overwrites, so copy it to keep
// planes across a view change.
const GR_Frustum* GR_GetFrustum()
{
    if (g_GR_FrustumDirty)
    {
        Matrix4 M;
        Matrix4::MultiplySIMD(&M, GR_GetMatrixPtr(MATRIX_VIEW), GR_GetMatrixPtr(MATRIX_PROJECTION));
        const float* m = M.m;
        float C[4][4];
        // C[c] is column c of the product: a row vector's clip x, y, z and w are its dot products
        // with columns 0 to 3.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                C[c][r] = m[r * 4 + c];
        auto plane = [](const float* p, const float* q, float sign)
        {
            GR_Plane out = {p[0] + sign * q[0], p[1] + sign * q[1], p[2] + sign * q[2], p[3] + sign * q[3]};
            return out;
        };
        const float zero[4] = {0, 0, 0, 0};
        GR_Plane* P = s_frustum.planes;
        // A point is inside when -w <= x <= w, so w + x >= 0 is the left plane and w - x >= 0 the
        // right; y works the same way. The near plane is z alone because clip depth starts at 0,
        // not at -w.
        P[0] = plane(C[3], C[0], 1.0f);
        P[1] = plane(C[3], C[0], -1.0f);
        P[2] = plane(C[3], C[1], -1.0f);
        P[3] = plane(C[3], C[1], 1.0f);
        P[4] = plane(C[2], zero, 1.0f);
        P[5] = plane(C[3], C[2], -1.0f);
        for (GR_Plane& p : s_frustum.planes)
        {
            // Unit normals turn the plane value into a distance, which Frustum_SphereVisible can
            // compare with a radius.
            float len = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
            p.a /= len, p.b /= len, p.c /= len, p.d /= len;
        }
        g_GR_FrustumDirty = 0;
        ++s_frustumComputes;
    }
    return &s_frustum;
}

uint32_t GR_FrustumComputeCount()
{
    return s_frustumComputes;
}

bool Frustum_SphereVisible(const GR_Frustum* frustum, const float (&centre)[3], float radius)
{
    if (!frustum) return true;
    // A sphere of radius 5 whose centre is 4 behind a plane still counts as visible; at 6 behind
    // it does not. Planes are tested one at a time, so a sphere just off a corner of the volume
    // can pass although it lies outside.
    for (const GR_Plane& p : frustum->planes)
        if (p.a * centre[0] + p.b * centre[1] + p.c * centre[2] + p.d < -radius) return false;
    return true;
}
