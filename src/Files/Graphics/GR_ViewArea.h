// The room area the current view shows (position, size, angle), the culling
// rectangle around it that room drawing skips against, and the six planes of
// the current view volume for sphere culling.
//
// A 2-D view sets the view and projection matrices too (an orthographic camera
// looking down +z from z = -16000 at the area's centre, up rotated by the
// angle); a camera's matrices give the area back (GR_SetViewAreaFromMatrices).
// The frustum is recomputed lazily when the current view or projection changed.
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"

#include <cstdint>

struct GR_ViewAreaState
{
    float x, y, width, height, angle;
};
struct GR_ProjectionInfo
{
    uint8_t ortho;
    float zNear, zFar;
};
struct GR_CullRect
{
    float left, top, right, bottom;
};
struct GR_Plane
{
    float a, b, c, d;
};
// Planes in the order left, right, top, bottom, near, far.
struct GR_Frustum
{
    GR_Plane planes[6];
};

extern GR_ViewAreaState g_GR_ViewArea;
extern GR_ProjectionInfo g_GR_Projection;
extern GR_CullRect g_GR_CullRect;

void GR_SetViewArea(float x, float y, float width, float height, float angle);
// The 2-D view matrices alone (no view area, no culling rectangle), as the
// surface copy wants them; the matrices are then marked as a 2-D view's.
void GR_SetView2D(float x, float y, float width, float height, float angle);
// The view and projection of a 2-D view over (x, y, width, height) turned by angle
// degrees, flipped by the render-target direction; records the orthographic
// projection description (near 1, far 32000).
void GR_BuildView2D(float x, float y, float width, float height, float angle, Matrix4* view, Matrix4* projection);
GR_CullRect GR_SetCullRect(float x, float y, float width, float height, float angle);
// Null inverses are computed from the given matrices.
void GR_SetViewAreaFromMatrices(const Matrix4* view, const Matrix4* projection, const Matrix4* inverseView,
                                const Matrix4* inverseViewProjection);
const GR_Frustum* GR_GetFrustum();
// Whether a sphere meets the volume: outside only when it lies wholly behind a
// plane (a sphere touching a plane is inside).
bool Frustum_SphereVisible(const GR_Frustum* frustum, const float (&centre)[3], float radius);
// Nonzero: sprite draws skip the visibility test (gpu_set_sprite_cull's switch).
extern uint8_t GR_SpriteCullDisabled;
// How many times the planes were computed (tests).
uint32_t GR_FrustumComputeCount();
// The general inverse; false (and the identity) when the matrix is singular.
bool GR_InvertMatrix(const Matrix4* in, Matrix4* out);
