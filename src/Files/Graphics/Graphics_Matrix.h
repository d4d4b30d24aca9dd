// Matrix4, the runner's 4 x 4 float matrix, and its builders.
//
// Memory order m0..m15, rows of four. Points are row vectors multiplied on the
// left (p' = p x M), so the translation sits in m12..m14 and a product a x b
// applies a first. Uploaded to GLSL unchanged (no transpose): GLSL's column-major
// reading of these bytes is the transpose, so `M * v` in a shader is p x M here.
//
// The projection builders give the identity for degenerate input (a zero size,
// near equal to far, a zero field of view or aspect). LookAt does not guard its
// input: eye equal to target or up parallel to the view direction gives NaNs.
#pragma once
#include <cstdint>

struct Matrix4
{
    float m[16];

    static void Identity(Matrix4* out);
    // out = a x b; out may not alias a or b.
    static void Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b);
    // The same product four lanes at a time, bit-identical to Multiply.
    static void MultiplySIMD(Matrix4* out, const Matrix4* a, const Matrix4* b);
    static void LookAt(Matrix4* out, const float eye[3], const float target[3], const float up[3]);
    static void RotationZ(Matrix4* out, float degrees);
    static void Perspective(Matrix4* out, float width, float height, float zNear, float zFar);
    static void PerspectiveFov(Matrix4* out, float fovY, float aspect, float zNear, float zFar);
    static void Ortho(Matrix4* out, float width, float height, float zNear, float zFar);
    // (x, y, z, w) x M.
    static void Transform(const Matrix4* M, const float in[4], float out[4]);
};
