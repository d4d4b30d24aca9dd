// The matrix, matrix stack, flush and light builtins and the "3D.." family's
// registration (see the header).
#include "Files/Function/Function_3D.h"
#include "Files/Debug/Debug_NetworkInterface.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_GPU.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Lights.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// =============================================================================
// [SECTION] shared pieces
// =============================================================================

bool Matrix_Inverse(float m[16])
{
    // Cofactor c(i, j) of element (i, j): the signed determinant of the 3 x 3 minor.
    auto cofactor = [m](int row, int col)
    {
        // The nine elements outside the given row and column land in s in row-major order, so
        // s[0..2] is the first row of the minor and the expansion below runs along it.
        float s[9];
        int k = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (r != row && c != col) s[k++] = m[r * 4 + c];
        const float d = s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
                        s[2] * (s[3] * s[7] - s[4] * s[6]);
        // An odd row + col flips the sign: element (0, 1) gives -d, element (1, 1) gives d.
        return ((row + col) & 1) ? -d : d;
    };
    // The transposed cofactors: the cofactor of (r, c) is stored at row c, column r. The lambda
    // reads m through a pointer, so all sixteen must be ready before the last loop starts to
    // overwrite m.
    float adjugate[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            adjugate[c * 4 + r] = cofactor(r, c);
    // Expansion along row 0 of m. Because adjugate is transposed, its elements 0, 4, 8 and 12 are
    // the cofactors of m[0], m[1], m[2] and m[3].
    const float det = m[0] * adjugate[0] + m[1] * adjugate[4] + m[2] * adjugate[8] + m[3] * adjugate[12];
    // The test is for exact zero, so a nearly singular matrix goes on and yields very large
    // elements.
    if (det == 0.0f) return false;
    const float reciprocal = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        m[i] = adjugate[i] * reciprocal;
    return true;
}

// Shared body of the two public overloads. The new array is filled completely before r is touched,
// so when creation or reservation fails r keeps its old value.
template <typename T> void SetRealArray(RValue& r, const T* values, int32_t n)
{
    RefArray* a = RefArray_Create();
    if (!a || !RefArray_Reserve(a, n)) return;
    a->length = n;
    for (int32_t i = 0; i < n; ++i)
        *RefArray_GetItem(a, i) = RValue_Real((double)values[i]);
    // The old value gives up its reference before the fields are overwritten; after that nothing
    // would remember it.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.flags = 0;
    r.kind = RVK_Array;
    r.pArr = a;
}
void Function_SetRealArray(RValue& r, const double* values, int32_t n)
{
    SetRealArray(r, values, n);
}
void Function_SetRealArray(RValue& r, const float* values, int32_t n)
{
    SetRealArray(r, values, n);
}

namespace
{

bool IsArray(const RValue& v)
{
    return RValue_Kind(v) == RVK_Array && v.pArr;
}
bool IsArrayOf(const RValue& v, int32_t n)
{
    return IsArray(v) && RefArray_GetLength(v.pArr) == n;
}
// Precondition: v is an array with at least n elements. Callers establish it with IsArrayOf or by
// limiting n to the length. Values narrow to single precision here.
void ReadFloats(const RValue& v, float* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = (float)RValue_ToReal(RefArray_GetItem(v.pArr, i));
}
// Overwrites the elements of an array of n in place.
void WriteFloats(RValue& v, const float* values, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        // A cell may hold a string, an array or another counted value; its reference is released
        // before the number replaces it.
        RValue* cell = RefArray_GetItem(v.pArr, i);
        if (RValue_IsCounted(*cell)) RValue_Free(cell);
        *cell = RValue_Real(values[i]);
    }
}

// A builder's result: into the optional out argument at index `at` when the call
// has it (checked first: an array of 16, else the message), or a new array.
bool CheckOut(int32_t argc, RValue* args, int32_t at, const char* name)
{
    // argc > at means the optional argument was given. For matrix_build at is 9: a call with 9
    // arguments passes at once, a call with 10 needs args[9] to be an array of 16.
    if (argc > at && !IsArrayOf(args[at], 16))
    {
        VM_Error("%s::Illegal result matrix, expecting an array with 16 elements", name);
        return false;
    }
    return true;
}
// Call it after CheckOut with the same index: WriteFloats relies on the 16 elements checked there.
// When the result goes into the caller's array, r is left as it was.
void PutMatrix(RValue& r, int32_t argc, RValue* args, int32_t at, const float m[16])
{
    if (argc > at)
        WriteFloats(args[at], m, 16);
    else
        Function_SetRealArray(r, m, 16);
}
// For builders whose one optional argument is the result array, so a and b are the counts without
// and with it.
bool CountIs(int32_t argc, int32_t a, int32_t b, const char* name)
{
    if (argc == a || argc == b) return true;
    VM_Error("%s::Illegal argument count expected %d or %d got %d", name, a, b, argc);
    return false;
}

// Pi / 180; 180 degrees gives about 3.14159.
constexpr float kDegToRad = 0.017453292f;

// =============================================================================
// [SECTION] matrices
// =============================================================================

void F_MatrixGet(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 1 && argc != 2)
        return VM_Error("matrix_get::Illegal argument count expected 1 or 2 got %d", argc);
    // Valid kinds are 0 to 2, the range the MATRIX_ constants are used in; the test comes before
    // the graphics core sees the number.
    const int32_t kind = VXGI32(args, 0);
    if (kind < 0 || kind > 2) return VM_Error("Illegal matrix type");
    if (!CheckOut(argc, args, 1, "matrix_get")) return;
    Matrix4 m;
    GR_GetMatrix(kind, &m);
    PutMatrix(r, argc, args, 1, m.m);
}

// Changing the view or the projection also recomputes the view area, which depends on both, so
// each branch fetches the matrix that is not being set. The world matrix has no part in the view
// area and is simply stored.
void F_MatrixSet(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t kind = ArgI(args, argc, 0);
    if (kind < 0 || kind > 2) return VM_Error("Illegal matrix type");
    if (argc < 2 || !IsArray(args[1])) return VM_Error("Illegal argument type, expecting matrix");
    if (!IsArrayOf(args[1], 16)) return VM_Error("Illegal matrix");
    Matrix4 m;
    ReadFloats(args[1], m.m, 16);
    if (kind == MATRIX_VIEW)
    {
        Matrix4 projection;
        GR_GetMatrix(MATRIX_PROJECTION, &projection);
        // Negates elements 1, 5, 9 and 13, the column that yields y for a row vector, so the view
        // area is computed from a projection with y flipped back. This touches the local copy; the
        // projection held by the graphics core stays as it is.
        if (g_GR_TargetFlag != -1)
            for (int row = 0; row < 4; ++row)
                projection.m[row * 4 + 1] = -projection.m[row * 4 + 1];
        GR_SetMatrix(MATRIX_VIEW, &m);
        GR_SetViewAreaFromMatrices(&m, &projection, nullptr, nullptr);
    }
    else if (kind == MATRIX_PROJECTION)
    {
        // The script's projection is passed to the view area exactly as given, since it does not
        // come from the graphics core as in the branch above.
        Matrix4 view;
        GR_GetMatrix(MATRIX_VIEW, &view);
        GR_SetMatrix(MATRIX_PROJECTION, &m);
        GR_SetViewAreaFromMatrices(&view, &m, nullptr, nullptr);
    }
    else
        GR_SetMatrix(MATRIX_WORLD, &m);
}

// Has no optional result array, unlike the other builders; the answer is a new array.
void F_MatrixBuildIdentity(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Matrix4 m;
    Matrix4::Identity(&m);
    Function_SetRealArray(r, m.m, 16);
}

// Arguments 0..2 are the translation, 3..5 the angles in degrees about x, y and z, 6..8 the
// scales, and 9 the optional result array.
void F_MatrixBuild(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!CountIs(argc, 9, 10, "matrix_build") || !CheckOut(argc, args, 9, "matrix_build")) return;
    float v[9];
    for (int i = 0; i < 9; ++i)
        v[i] = VXGF(args, i);
    // The angles are negated as well as converted: 90 degrees about z becomes c = -pi/2, so sc =
    // -1 and cc = 0.
    const float a = -v[3] * kDegToRad, b = -v[4] * kDegToRad, c = -v[5] * kDegToRad;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                cc = std::cos(c);
    const float xs = v[6], ys = v[7], zs = v[8];
    // For a row vector the order is rotation about y, then x, then z, then scale, then
    // translation: each scale multiplies a whole column of the rotation part, and row 3 holds the
    // unscaled translation. With only 90 degrees about z, m[0] is 0, m[1] is -ys and m[4] is xs,
    // so point (1, 0, 0) goes to (0, -ys, 0) plus the translation.
    const float m[16] = {xs * (cc * cb - sb * sa * sc),
                         ys * (sc * cb + sb * sa * cc),
                         -zs * sb * ca,
                         0.0f,
                         -xs * sc * ca,
                         ys * ca * cc,
                         zs * sa,
                         0.0f,
                         xs * (cc * sb + cb * sa * sc),
                         ys * (sc * sb - cb * sa * cc),
                         zs * ca * cb,
                         0.0f,
                         v[0],
                         v[1],
                         v[2],
                         1.0f};
    PutMatrix(r, argc, args, 9, m);
}

// The nine numbers go to LookAt as three consecutive triples: arguments 0..2, 3..5 and 6..8.
void F_MatrixBuildLookAt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!CountIs(argc, 9, 10, "matrix_build_lookat") || !CheckOut(argc, args, 9, "matrix_build_lookat"))
        return;
    float v[9];
    for (int i = 0; i < 9; ++i)
        v[i] = VXGF(args, i);
    Matrix4 m;
    Matrix4::LookAt(&m, v, v + 3, v + 6);
    PutMatrix(r, argc, args, 9, m.m);
}

// kind 0 orthographic, 1 perspective, 2 perspective from a field of view.
void BuildProjection(RValue& r, int32_t argc, RValue* args, int kind, const char* name)
{
    // The count check comes first because the next line reads four arguments without testing argc.
    if (!CountIs(argc, 4, 5, name)) return;
    const float a = VXGF(args, 0), b = VXGF(args, 1), zn = VXGF(args, 2), zf = VXGF(args, 3);
    // A zero in either of the first two arguments is refused for both perspective kinds, each with
    // its own message, before the result array is looked at.
    if (kind == 1 && (a == 0.0f || b == 0.0f))
        return VM_Error("matrix_build_projection_perspective() - can't have width or height of zero");
    if (kind == 2 && (a == 0.0f || b == 0.0f))
        return VM_Error("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    if (!CheckOut(argc, args, 4, name)) return;
    Matrix4 m;
    // For kind 2 the first argument is an angle in degrees and is converted on the way: 60 becomes
    // about 1.0472. The other kinds pass all four numbers unchanged.
    if (kind == 0)
        Matrix4::Ortho(&m, a, b, zn, zf);
    else if (kind == 1)
        Matrix4::Perspective(&m, a, b, zn, zf);
    else
        Matrix4::PerspectiveFov(&m, a * kDegToRad, b, zn, zf);
    PutMatrix(r, argc, args, 4, m.m);
}
void F_MatrixBuildProjectionOrtho(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    BuildProjection(r, argc, args, 0, "matrix_build_projection_ortho");
}
void F_MatrixBuildProjectionPerspective(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    BuildProjection(r, argc, args, 1, "matrix_build_projection_perspective");
}
void F_MatrixBuildProjectionPerspectiveFov(RValue& r, CScriptObject*, CScriptObject*, int32_t argc,
                                           RValue* args)
{
    BuildProjection(r, argc, args, 2, "matrix_build_projection_perspective_fov");
}

// Both operands are read into local matrices before the result is written, so the result array may
// be the same array as either operand.
void F_MatrixMultiply(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 2 && argc != 3) return VM_Error("Illegal argument count expected 2 or 3 got %d", argc);
    if (!IsArray(args[0]) || !IsArray(args[1])) return VM_Error("Illegal argument type expected array");
    if (!IsArrayOf(args[0], 16) || !IsArrayOf(args[1], 16))
        return VM_Error("Illegal matrix expected array with 16 elements");
    if (!CheckOut(argc, args, 2, "matrix_multiply")) return;
    Matrix4 a, b, out;
    ReadFloats(args[0], a.m, 16);
    ReadFloats(args[1], b.m, 16);
    Matrix4::Multiply(&out, &a, &b);
    PutMatrix(r, argc, args, 2, out.m);
}

// Four arguments (matrix, x, y, z) give three numbers; five or six add w, a result array or both,
// and give four. With any other count it returns without setting r.
void F_MatrixTransformVertex(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 4 || argc > 6) return;
    if (!IsArray(args[0])) return VM_Error("Illegal argument type");
    // A matrix array of fewer than 16 elements reads its missing elements as 0.
    float m[16] = {};
    ReadFloats(args[0], m, std::min<int32_t>(RefArray_GetLength(args[0].pArr), 16));
    const float x = VXGF(args, 1), y = VXGF(args, 2), z = VXGF(args, 3);
    // The short form takes w as 1 and leaves out the matrix's last column, so no fourth component
    // is computed and nothing is divided by it. An identity matrix with translation (10, 20, 30)
    // takes (1, 2, 3) to (11, 22, 33).
    if (argc == 4)
    {
        const float out[3] = {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                              x * m[2] + y * m[6] + z * m[10] + m[14]};
        return Function_SetRealArray(r, out, 3);
    }
    // A fifth argument that is the result array (no w given) counts as w = 1, as
    // an undefined one does, rather than being read as a number.
    const uint32_t fifth = RValue_Kind(args[4]);
    // With five arguments, a number here is w and an array is the result array. With six, this one
    // is w and the next may be the result array.
    const float w = fifth == RVK_Undefined || (argc == 5 && IsArray(args[4])) ? 1.0f : VXGF(args, 4);
    const float out[4] = {
        x * m[0] + y * m[4] + z * m[8] + w * m[12], x * m[1] + y * m[5] + z * m[9] + w * m[13],
        x * m[2] + y * m[6] + z * m[10] + w * m[14], x * m[3] + y * m[7] + z * m[11] + w * m[15]};
    // An array in last place receives the result and must have exactly 4 elements; anything else
    // there leads to a new array in r.
    const RValue& last = args[argc - 1];
    if (IsArray(last))
    {
        if (RefArray_GetLength(last.pArr) != 4)
            return VM_Error(
                "matrix_transform_vertex::Illegal result matrix, expecting an array with 4 elements");
        return WriteFloats(args[argc - 1], out, 4);
    }
    Function_SetRealArray(r, out, 4);
}

// A matrix with no inverse is not an error: the answer is undefined, and a result array given by
// the caller is left unwritten.
void F_MatrixInverse(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 1 && argc != 2)
        return VM_Error("matrix_inverse: Illegal argument count expected 1 got %d", argc);
    if (!IsArray(args[0])) return VM_Error("matrix_inverse: Illegal argument type expected array");
    if (!IsArrayOf(args[0], 16))
        return VM_Error("matrix_inverse: Illegal matrix expected array with 16 elements");
    if (!CheckOut(argc, args, 1, "matrix_inverse")) return;
    // Inverting a local copy keeps the argument intact, and lets the caller pass the same array as
    // both input and result.
    float m[16];
    ReadFloats(args[0], m, 16);
    if (!Matrix_Inverse(m))
    {
        if (RValue_IsCounted(r)) RValue_Free(&r);
        r = RValue_Undefined();
        return;
    }
    PutMatrix(r, argc, args, 1, m);
}

// =============================================================================
// [SECTION] the matrix stack
// =============================================================================

constexpr int32_t kStackTop = 50;
// Slot 0 is the base and slots 1 to 50 take the pushes, hence the extra slot.
float s_stack[kStackTop + 1][16];
// Index of the current top, from 0 to kStackTop. Push and pop keep it in that range, so
// s_stack[s_stackDepth] is a valid slot at any time.
int32_t s_stackDepth = 0;

// Writes slot 0 alone and leaves the depth alone; callers use it when the depth is 0.
void ResetBase()
{
    Matrix4 identity;
    Matrix4::Identity(&identity);
    memcpy(s_stack[0], identity.m, sizeof s_stack[0]);
}

void F_MatrixStackPush(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Both the depth and the argument are checked before anything moves: a
    // refused push leaves the stack as it was.
    if (s_stackDepth >= kStackTop) return VM_Error("matrix_stack_push() - stack is full");
    // Without an argument the top is duplicated, so a later matrix_stack_set can change the copy
    // and a pop brings the old matrix back.
    if (argc < 1)
    {
        memcpy(s_stack[s_stackDepth + 1], s_stack[s_stackDepth], sizeof s_stack[0]);
        ++s_stackDepth;
        return;
    }
    if (!IsArray(args[0])) return VM_Error("matrix_stack_push() - argument must be matrix");
    if (!IsArrayOf(args[0], 16)) return VM_Error("matrix_stack_push() - matrix not valid");
    Matrix4 m, top, out;
    ReadFloats(args[0], m.m, 16);
    memcpy(top.m, s_stack[s_stackDepth], sizeof top.m);
    // The new top is the product of the argument and the old top, so transformations accumulate
    // down the stack. The depth is raised only after the old top has been read.
    Matrix4::Multiply(&out, &m, &top);
    ++s_stackDepth;
    memcpy(s_stack[s_stackDepth], out.m, sizeof out.m);
}
void F_MatrixStackPop(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Popping an empty stack is not an error. It puts the identity back in the base slot, which
    // matrix_stack_set may have changed.
    if (s_stackDepth > 0)
        --s_stackDepth;
    else
        ResetBase();
}
void F_MatrixStackSet(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 1 || !IsArray(args[0])) return VM_Error("matrix_stack_set() - expects matrix");
    if (!IsArrayOf(args[0], 16)) return VM_Error("matrix_stack_set() - Illegal matrix");
    // Replaces the top without multiplying and without changing the depth; on an empty stack this
    // overwrites the base slot.
    ReadFloats(args[0], s_stack[s_stackDepth], 16);
}
void F_MatrixStackClear(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // The slots above the base keep their old numbers, which does no harm: a push fills a slot
    // before it becomes the top.
    s_stackDepth = 0;
    ResetBase();
}
void F_MatrixStackTop(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // On an empty stack this is the base slot: the identity, unless matrix_stack_set replaced it.
    Function_SetRealArray(r, s_stack[s_stackDepth], 16);
}
void F_MatrixStackIsEmpty(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Judged by the depth alone, so a stack whose base was changed by matrix_stack_set still
    // counts as empty.
    RValue_SetReal(r, s_stackDepth == 0 ? 1 : 0);
}

// =============================================================================
// [SECTION] flushes
// =============================================================================

void F_DrawFlush(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, 0);
    GR_Batch_Flush();
}
void F_DrawTextureFlush(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, 0);
    // The batch goes out first, so draws still waiting in it are submitted before the textures are
    // flushed.
    GR_Batch_Flush();
    GR_Texture_FlushAll(false);
    Debug_LogEvent(4, "Flushed all textures");
}

// =============================================================================
// [SECTION] lights
// =============================================================================

// What scripts defined, for draw_light_get.
struct LightEntry
{
    // The negated unit direction of a directional light, with 1 in the last element; all zero for
    // a point light.
    float direction[4];
    // x, y, z and, in the last element, the range of a point light; all zero for a directional
    // one.
    float position[4];
    float colour[4];
    // 1 or 0, kept as a float because draw_light_get returns it as a number.
    float enabled;
    // 0 for directional, 1 for point. A zeroed entry therefore reads as a directional light that
    // is off.
    int32_t type;
};
LightEntry s_lights[8];
uint32_t s_ambient = 0;
bool s_lighting = false;

// Reports the error itself, so callers just return on false.
bool LightIndex(int32_t index)
{
    if (index >= 0 && index < 8) return true;
    VM_Error("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}
void SetColour(LightEntry& e, uint32_t colour)
{
    // 1 / 255, which maps a byte to 0..1. The lowest byte goes to colour[0], so 0x0000FF becomes
    // {1, 0, 0, 1}; the top byte of the argument is ignored and alpha is 1.
    const float k = 0.003921569f;
    e.colour[0] = (float)(colour & 0xFF) * k;
    e.colour[1] = (float)((colour >> 8) & 0xFF) * k;
    e.colour[2] = (float)((colour >> 16) & 0xFF) * k;
    e.colour[3] = 1.0f;
}

// The flag is kept here as well as in the render state, so draw_get_lighting can answer without
// asking the renderer.
void F_DrawSetLighting(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    s_lighting = ArgB(args, argc, 0);
    g_States.SetRenderState(RS_Lighting, s_lighting ? 1 : 0);
}
void F_DrawGetLighting(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, s_lighting ? 1 : 0);
}
void F_DrawLightDefineAmbient(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Stored as the script gave it; the forced opaque top byte goes to the graphics core alone, so
    // the getter returns the original number.
    s_ambient = ArgColour(args, argc, 0);
    GR_SetAmbientColour(s_ambient | 0xFF000000u);
}
void F_DrawLightGetAmbient(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // The signed cast mirrors how the argument was read: a script value of -1 is stored as
    // 0xFFFFFFFF and comes back as -1, not 4294967295.
    RValue_SetReal(r, (double)(int32_t)s_ambient);
}
void F_DrawLightDefineDirection(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t i = ArgI(args, argc, 0);
    if (!LightIndex(i)) return;
    const float dx = ArgF(args, argc, 1), dy = ArgF(args, argc, 2), dz = ArgF(args, argc, 3);
    const uint32_t colour = ArgColour(args, argc, 4);
    // Scales the direction to unit length: (0, 3, 4) has length 5, so k is 0.2 and n is (0, 0.6,
    // 0.8).
    const float k = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
    const float n[3] = {dx * k, dy * k, dz * k};
    LightEntry& e = s_lights[i];
    // The copy kept here is negated while the graphics core gets n itself. draw_light_get negates
    // once more, so a script reads back its own direction at unit length.
    e.direction[0] = -n[0], e.direction[1] = -n[1], e.direction[2] = -n[2], e.direction[3] = 1.0f;
    // Clears what an earlier point definition of this slot left. The enabled field is not touched,
    // so redefining a light does not switch it on or off.
    memset(e.position, 0, sizeof e.position);
    SetColour(e, colour);
    e.type = 0;
    GR_SetLightDirectional(i, colour | 0xFF000000u, n[0], n[1], n[2]);
}
void F_DrawLightDefinePoint(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t i = ArgI(args, argc, 0);
    if (!LightIndex(i)) return;
    const float x = ArgF(args, argc, 1), y = ArgF(args, argc, 2), z = ArgF(args, argc, 3),
                range = ArgF(args, argc, 4);
    const uint32_t colour = ArgColour(args, argc, 5);
    LightEntry& e = s_lights[i];
    // The range shares the array as its fourth element, which lets draw_light_get copy all four at
    // once.
    e.position[0] = x, e.position[1] = y, e.position[2] = z, e.position[3] = range;
    memset(e.direction, 0, sizeof e.direction);
    SetColour(e, colour);
    e.type = 1;
    GR_SetLightPoint(i, colour | 0xFF000000u, x, y, z, range);
}
void F_DrawLightEnable(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t i = ArgI(args, argc, 0);
    if (!LightIndex(i)) return;
    const bool enable = ArgB(args, argc, 1);
    // Independent of the definition: a slot may be enabled before or after its light is defined.
    s_lights[i].enabled = enable ? 1.0f : 0.0f;
    GR_EnableLight(i, enable);
}
void F_DrawLightGet(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc != 1) return VM_Error("draw_light_get() - wrong number of arguments - should take light index");
    const int32_t i = VXGI32(args, 0);
    if (i < 0 || i > 7) return VM_Error("draw_light_get() - light index out of range");
    const LightEntry& e = s_lights[i];
    float xyzw[4];
    // The meaning of the four numbers depends on the type: position and range for a point light,
    // direction and a constant 1 for a directional one.
    if (e.type == 1)
        memcpy(xyzw, e.position, sizeof xyzw);
    else
        xyzw[0] = -e.direction[0], xyzw[1] = -e.direction[1], xyzw[2] = -e.direction[2], xyzw[3] = 1.0f;
    // The reverse of SetColour. A light defined with 0x0000FF comes back as 0xFF0000FF, because
    // the stored alpha of 1 fills the top byte.
    auto byte = [](float c) { return (uint32_t)(uint8_t)(c * 255.0f); };
    const uint32_t colour =
        byte(e.colour[0]) | byte(e.colour[1]) << 8 | byte(e.colour[2]) << 16 | byte(e.colour[3]) << 24;
    // The order is what scripts index by: enabled, type, four position or direction numbers,
    // colour. The colour is converted from unsigned, so it comes back positive (4278190335 for
    // 0xFF0000FF), unlike the ambient colour.
    const double values[7] = {e.enabled, (double)e.type, xyzw[0], xyzw[1], xyzw[2], xyzw[3], (double)colour};
    Function_SetRealArray(r, values, 7);
}

// The table order is the registration order. The entries with -1 here check argc in their own
// bodies, since they accept more than one count.
constexpr BuiltinEntry kMatrixEntries[] = {
    {"matrix_get", F_MatrixGet, -1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, -1},
    {"matrix_build_lookat", F_MatrixBuildLookAt, -1},
    {"matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, -1},
    {"matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, -1},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, -1},
    {"matrix_multiply", F_MatrixMultiply, -1},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"matrix_inverse", F_MatrixInverse, -1},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},
};
// The four light and two matrix-stack conventions differ: these routines test their arguments
// directly and report a bad matrix by name.
constexpr BuiltinEntry kStackEntries[] = {
    {"matrix_stack_push", F_MatrixStackPush, 0}, {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},   {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},   {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},
};
// The setters here read through the Arg helpers, so an argument that was not given counts as 0 or
// false.
constexpr BuiltinEntry kLightEntries[] = {
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_light_get", F_DrawLightGet, 1},
};
} // namespace

// The tables and InitGPUFunctions run in a fixed sequence that decides the order of registration;
// keep it when adding builtins.
void Init3DFunctions()
{
    Function_AddTable(kMatrixEntries);
    GR_SetDrawColour(0xFFFFFFFFu);
    GR_SetDrawAlpha(1.0);
    Function_AddTable(kStackEntries);
    InitGPUFunctions();
    Function_AddTable(kLightEntries);
    // A new game starts with an empty stack and no lights of its own.
    s_stackDepth = 0;
    // Needed even at first start: static storage is all zero, and a zero matrix as the base would
    // turn each product pushed on it into zero.
    ResetBase();
    memset(s_lights, 0, sizeof s_lights);
    s_ambient = 0;
    s_lighting = false;
}
