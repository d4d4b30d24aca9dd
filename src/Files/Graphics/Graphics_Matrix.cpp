// Matrix4 (see the header).
#include "Files/Graphics/Graphics_Matrix.h"

#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Builds and combines 4x4 matrices for points held as row vectors, so in a product of a and b the
// effect of a comes first and translation sits in elements 12 to 14. View space looks along +z,
// and the projections map zNear to depth 0 and zFar to depth 1. A projection asked for with a zero
// size, angle or aspect, or with equal planes, becomes the identity instead of dividing by zero.
void Matrix4::Identity(Matrix4* out)
{
    memset(out->m, 0, sizeof out->m);
    out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
}

// out must be neither a nor b, because its elements are written while both are still being read.
void Matrix4::Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    const float* A = a->m;
    const float* B = b->m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r * 4 + c] = A[r * 4] * B[c] + A[r * 4 + 1] * B[4 + c] + A[r * 4 + 2] * B[8 + c] +
                                A[r * 4 + 3] * B[12 + c];
}

// Where SSE is absent this is plain Multiply, so the rule that out is a separate matrix holds here
// too.
void Matrix4::MultiplySIMD(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
#if defined(__SSE__)
    // Each output row is a sum of b's rows scaled by a's row elements, added in
    // the same order as Multiply so both round identically.
    const __m128 b0 = _mm_loadu_ps(b->m), b1 = _mm_loadu_ps(b->m + 4), b2 = _mm_loadu_ps(b->m + 8),
                 b3 = _mm_loadu_ps(b->m + 12);
    for (int r = 0; r < 4; ++r)
    {
        const float* A = a->m + r * 4;
        __m128 s = _mm_mul_ps(_mm_set1_ps(A[0]), b0);
        s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(A[1]), b1));
        s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(A[2]), b2));
        s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(A[3]), b3));
        _mm_storeu_ps(out->m + r * 4, s);
    }
#else
    Multiply(out, a, b);
#endif
}

namespace
{
// The vector must not be zero: its length is the divisor.
void Normalise(float v[3])
{
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= len, v[1] /= len, v[2] /= len;
}
void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
} // namespace

// eye and target must differ, and up must not be parallel to the line between them, or a zero
// vector reaches Normalise.
void Matrix4::LookAt(Matrix4* out, const float eye[3], const float target[3], const float up[3])
{
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(z);
    float u[3] = {up[0], up[1], up[2]};
    Normalise(u);
    float x[3], y[3];
    Cross(u, z, x);
    Normalise(x);
    Cross(z, x, y);
    Normalise(y);
    float* m = out->m;
    // The axes fill the columns, so multiplying a row vector gives its distance along each. With
    // the eye at (0, 0, -10), looking at the origin with up (0, 1, 0), m[14] is 10 and the origin
    // lands at z = 10.
    m[0] = x[0], m[4] = x[1], m[8] = x[2];
    m[1] = y[0], m[5] = y[1], m[9] = y[2];
    m[2] = z[0], m[6] = z[1], m[10] = z[2];
    m[3] = m[7] = m[11] = 0.0f;
    m[12] = -Dot(x, eye), m[13] = -Dot(y, eye), m[14] = -Dot(z, eye), m[15] = 1.0f;
}

// At 90 degrees the point (1, 0) moves to (0, -1), which is upwards where y grows downwards.
void Matrix4::RotationZ(Matrix4* out, float degrees)
{
    float a = degrees * 0.017453292f;
    memset(out->m, 0, sizeof out->m);
    out->m[0] = std::cos(a), out->m[1] = -std::sin(a);
    out->m[4] = std::sin(a), out->m[5] = std::cos(a);
    out->m[10] = out->m[15] = 1.0f;
}

void Matrix4::Perspective(Matrix4* out, float width, float height, float zNear, float zFar)
{
    if (width == 0.0f || height == 0.0f || zNear == zFar) return Identity(out);
    memset(out->m, 0, sizeof out->m);
    // width and height are measured at the near plane.
    out->m[0] = 2.0f * zNear / width;
    out->m[5] = 2.0f * zNear / height;
    out->m[10] = zFar / (zFar - zNear);
    // m[11] copies z into w for the later divide. With planes 1 and 3, m[10] is 1.5 and m[14] is
    // -1.5, so z = 3 gives 3 / 3 = 1 and z = 1 gives 0.
    out->m[11] = 1.0f;
    out->m[14] = -zNear * zFar / (zFar - zNear);
}

void Matrix4::PerspectiveFov(Matrix4* out, float fovY, float aspect, float zNear, float zFar)
{
    if (fovY == 0.0f || aspect == 0.0f || zNear == zFar) return Identity(out);
    // fovY is in radians, unlike the degrees of RotationZ; a right angle gives s = 1, and an
    // aspect of 2 then halves the x scale.
    float s = 1.0f / std::tan(fovY / 2.0f);
    memset(out->m, 0, sizeof out->m);
    out->m[0] = s / aspect;
    out->m[5] = s;
    out->m[10] = zFar / (zFar - zNear);
    out->m[11] = 1.0f;
    out->m[14] = -zNear * zFar / (zFar - zNear);
}

void Matrix4::Ortho(Matrix4* out, float width, float height, float zNear, float zFar)
{
    if (width == 0.0f || height == 0.0f || zNear == zFar) return Identity(out);
    memset(out->m, 0, sizeof out->m);
    out->m[0] = 2.0f / width;
    out->m[5] = 2.0f / height;
    // With planes 1 and 5, m[10] is 0.25 and m[14] is -0.25, so z = 1 gives 0 and z = 5 gives 1.
    out->m[10] = 1.0f / (zFar - zNear);
    out->m[14] = zNear / (zNear - zFar);
    out->m[15] = 1.0f;
}

// No divide by w is made, and in and out must be separate arrays.
void Matrix4::Transform(const Matrix4* M, const float in[4], float out[4])
{
    for (int c = 0; c < 4; ++c)
        out[c] = in[0] * M->m[c] + in[1] * M->m[4 + c] + in[2] * M->m[8 + c] + in[3] * M->m[12 + c];
}
