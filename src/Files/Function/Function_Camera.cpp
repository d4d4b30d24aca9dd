// The camera and view builtins (see the header).
#include "Files/Function/Function_Camera.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Run/Run_Variables.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Helpers.h"

namespace
{
using variable_detail::PutRef;
using variable_detail::REF_INSTANCE;

// The common start of a camera builtin: result -1, the count check, the camera
// of argument 0 (null when the count is wrong or there is no such camera).
bool CountOk(const char* name, int32_t argc, int32_t expected)
{
    // The count must match exactly: for a builtin expecting 2, both 1 and 3 arguments are refused.
    // The builtin's script name goes into the message, so callers pass it as scripts know it.
    if (argc == expected) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}

// Besides finding the camera, this sets the builtin's default answer. A null return therefore
// means the caller can simply leave: result already holds -1 and a wrong count has been reported.
// An id without a camera adds no message here.
CCamera* CameraArg(RValue& result, const char* name, int32_t argc, RValue* args, int32_t expected)
{
    // Written before the checks so that both ways of failing leave a number in result. Setters
    // that write no result of their own also answer with this -1 after they succeed.
    result = RValue_Real(-1.0);
    if (!CountOk(name, argc, expected)) return nullptr;
    // args is read after the count check has passed, so args[0] exists here for the callers, whose
    // expected count is at least 1.
    return g_CameraManager.GetCamera(VXGI32(args, 0));
}

// The id of the new camera is the answer. If the manager hands back no camera, the -1 from the
// first line stays and nothing is reported here.
void F_camera_create(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    result = RValue_Real(-1.0);
    if (argc != 0)
    {
        VM_Error("camera_create() - doesn't take any arguments");
        return;
    }
    if (CCamera* c = g_CameraManager.CreateCamera()) result = RValue_Real(c->GetID());
}

// Takes four required numbers and up to six optional ones, in a fixed order: an optional argument
// can be given only together with those before it. Arguments beyond the tenth are ignored.
void F_camera_create_view(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(-1.0);
    if (argc < 4)
    {
        VM_Error("camera_create_view() - must have at least 4 arguments");
        return;
    }
    // The arguments are converted into locals before the camera is created, so the fields below
    // are filled from finished values and no camera exists while the conversions run.
    const float x = VXGF(args, 0), y = VXGF(args, 1), w = VXGF(args, 2), h = VXGF(args, 3);
    // Each optional argument is read only if the count reaches it. With 6 arguments, angle and
    // target come from the call, while both speeds stay -1 and both borders 0.
    const float angle = argc > 4 ? VXGF(args, 4) : 0.0f;
    const int32_t target = argc > 5 ? VXGI32(args, 5) : -1;
    const float speedX = argc > 6 ? VXGF(args, 6) : -1.0f, speedY = argc > 7 ? VXGF(args, 7) : -1.0f;
    const float borderX = argc > 8 ? VXGF(args, 8) : 0.0f, borderY = argc > 9 ? VXGF(args, 9) : 0.0f;
    CCamera* c = g_CameraManager.CreateCamera();
    // Without a camera the answer stays -1, and no message is given here.
    if (!c) return;
    c->m_viewX = x, c->m_viewY = y, c->m_viewWidth = w, c->m_viewHeight = h;
    c->m_angle = angle;
    c->m_target = target;
    c->m_speedX = speedX, c->m_speedY = speedY;
    c->m_borderX = borderX, c->m_borderY = borderY;
    // The matrices are built around the middle of the view, while m_viewX and m_viewY keep its
    // corner. A view at 100, 50 of size 640 by 360 is centred on 420, 230.
    c->BuildOrthographic(x + w * 0.5f, y + h * 0.5f);
    result = RValue_Real(c->GetID());
}

// Answers -1 whether or not a camera was destroyed, so a script can't tell the two apart by the
// result.
void F_camera_destroy(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CCamera* c = CameraArg(result, "camera_destroy", argc, args, 1);
    if (!c) return;
    // The id comes from the camera that was found, not from the argument again, so the argument is
    // converted once.
    g_CameraManager.DestroyCamera(c->GetID());
}

// Applies the camera first and then records it with the manager as the active one, which is the
// state camera_get_active asks for. The result stays -1.
void F_camera_apply(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CCamera* c = CameraArg(result, "camera_apply", argc, args, 1);
    if (!c) return;
    c->Apply();
    g_CameraManager.SetActiveCamera(c->GetID());
}

// Copies the view rectangle, speeds, borders, angle and both matrices between two different
// cameras. The target and the three scripts are not copied, so the destination keeps its own. The
// checks run before the first field is written, so a refused call changes nothing.
void F_camera_copy_transforms(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(-1.0);
    if (!CountOk("camera_copy_transforms", argc, 2)) return;
    // Argument 0 is the destination and argument 1 the source. CameraArg is not used, because this
    // builtin needs two lookups and reports a missing camera with a message for each side.
    const int32_t to = VXGI32(args, 0), from = VXGI32(args, 1);
    CCamera* dst = g_CameraManager.GetCamera(to);
    if (!dst)
    {
        VM_Error("camera_copy_transforms() - camera to copy to doesn't exist");
        return;
    }
    CCamera* src = g_CameraManager.GetCamera(from);
    if (!src)
    {
        VM_Error("camera_copy_transforms() - camera to copy from doesn't exist");
        return;
    }
    // Compares the cameras that were found rather than the numbers passed in.
    if (src == dst)
    {
        VM_Error("camera_copy_transforms() - source and destination cameras are the same");
        return;
    }
    dst->m_viewX = src->m_viewX, dst->m_viewY = src->m_viewY;
    dst->m_viewWidth = src->m_viewWidth, dst->m_viewHeight = src->m_viewHeight;
    dst->m_speedX = src->m_speedX, dst->m_speedY = src->m_speedY;
    dst->m_borderX = src->m_borderX, dst->m_borderY = src->m_borderY;
    dst->m_angle = src->m_angle;
    // The matrices are copied as they stand instead of being built anew from the copied fields, so
    // a matrix given to the source through camera_set_view_mat is carried over too.
    dst->SetViewMatrix(src->GetViewMatrix());
    dst->SetProjMatrix(src->GetProjMatrix());
}

// Having no active camera is an ordinary case, not an error: the answer is -1 without a message.
void F_camera_get_active(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    result = RValue_Real(-1.0);
    if (!CountOk("camera_get_active", argc, 0)) return;
    if (CCamera* c = g_CameraManager.GetActiveCamera()) result = RValue_Real(c->GetID());
}

// The default is kept as an id, not as a pointer, and is looked up on each call. An id that no
// longer finds a camera therefore gives -1 and not a stale camera.
void F_camera_get_default(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue*)
{
    result = RValue_Real(-1.0);
    if (!CountOk("camera_get_default", argc, 0)) return;
    if (CCamera* c = g_CameraManager.GetCamera(g_DefaultCameraId)) result = RValue_Real(c->GetID());
}

// Stores an id only after a camera was found for it, so a bad argument leaves the earlier default
// in force. The result is -1 in both cases; the earlier default is not handed back.
void F_camera_set_default(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CCamera* c = CameraArg(result, "camera_set_default", argc, args, 1)) g_DefaultCameraId = c->GetID();
}

// Shared body of the two matrix setters. It checks the camera, then the array, then its length,
// and fills a local matrix before it touches the camera, so a refused array leaves the camera as
// it was.
void SetMatrix(RValue& result, const char* name, int32_t argc, RValue* args, bool view)
{
    CCamera* c = CameraArg(result, name, argc, args, 2);
    if (!c) return;
    const RValue& a = args[1];
    // The kind is tested before pArr is used, since the field holds an array pointer only for that
    // kind. An array value with a null pointer is refused with the same message.
    if (RValue_Kind(a) != RVK_Array || !a.pArr)
    {
        VM_Error("%s() - array invalid (has it been created properly?)", name);
        return;
    }
    // The length must be exactly 16, a full 4 by 4 matrix. This also keeps the loop below inside
    // the array's items.
    if (RefArray_GetLength(a.pArr) != 16)
    {
        VM_Error("%s() - must be 16 entries in array", name);
        return;
    }
    // The entries are taken in index order without transposing: array entry 5 becomes m.m[5].
    // PutMatrix writes them in the same order.
    Matrix4 m;
    for (int32_t i = 0; i < 16; ++i)
        m.m[i] = VXGF(a.pArr->items, i);
    // A pending rebuild would otherwise overwrite the given matrix later.
    if (c->IsViewDirty()) c->RebuildFromView();
    // The pending rebuild has to come before this store. One dirty flag stands for both matrices,
    // which is why the rebuild happens whichever of the two is being set.
    if (view)
        c->SetViewMatrix(m);
    else
        c->SetProjMatrix(m);
}

// The two wrappers differ in the flag that picks the matrix and in the name, which ends up in the
// error messages.
void F_camera_set_view_mat(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetMatrix(result, "camera_set_view_mat", argc, args, true);
}
void F_camera_set_proj_mat(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetMatrix(result, "camera_set_proj_mat", argc, args, false);
}

// NAME is used twice: pasted into the function's name and turned into text for the messages. The
// setter gets the address of the script argument together with that text. A missing camera or
// wrong count ends in CameraArg, and the result stays -1.
#define CAMERA_SCRIPT_SETTER(NAME, SETTER)                                                                   \
    void F_##NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                \
    {                                                                                                        \
        if (CCamera* c = CameraArg(result, #NAME, argc, args, 2)) c->SETTER(&args[1], #NAME);                \
    }
// The camera has separate scripts for update, begin and end. Each line here makes one builtin that
// replaces one of them and leaves the other two alone.
CAMERA_SCRIPT_SETTER(camera_set_update_script, SetUpdateScript)
CAMERA_SCRIPT_SETTER(camera_set_begin_script, SetBeginScript)
CAMERA_SCRIPT_SETTER(camera_set_end_script, SetEndScript)
#undef CAMERA_SCRIPT_SETTER

// Setters of two floats; the dirty ones change what the matrices are built from.
#define CAMERA_PAIR_SETTER(NAME, A, B, DIRTY)                                                                \
    void F_##NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                \
    {                                                                                                        \
        CCamera* c = CameraArg(result, #NAME, argc, args, 3);                                                \
        if (!c) return;                                                                                      \
        c->A = VXGF(args, 1);                                                                                \
        c->B = VXGF(args, 2);                                                                                \
        if (DIRTY) c->m_viewDirty = 1;                                                                       \
    }
CAMERA_PAIR_SETTER(camera_set_view_pos, m_viewX, m_viewY, true)
CAMERA_PAIR_SETTER(camera_set_view_size, m_viewWidth, m_viewHeight, true)
CAMERA_PAIR_SETTER(camera_set_view_speed, m_speedX, m_speedY, false)
CAMERA_PAIR_SETTER(camera_set_view_border, m_borderX, m_borderY, false)
#undef CAMERA_PAIR_SETTER

void F_camera_set_view_angle(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CCamera* c = CameraArg(result, "camera_set_view_angle", argc, args, 2);
    if (!c) return;
    c->m_angle = VXGF(args, 1);
    // The angle goes into the matrices, so they are out of date now. Setting the flag puts the
    // work off until a matrix is asked for, and several setters in a row cost one rebuild.
    c->m_viewDirty = 1;
}

// Stores the target as a whole number without checking that it exists. Like speed and border, it
// leaves the matrices valid, so the dirty flag is not set.
void F_camera_set_view_target(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CCamera* c = CameraArg(result, "camera_set_view_target", argc, args, 2))
        c->m_target = VXGI32(args, 1);
}

// Makes a script array of 16 reals from a matrix. Callers come here after CameraArg, so result
// holds the plain real -1: it needs no release before being overwritten, and it remains the answer
// if the array can't be made.
void PutMatrix(RValue& result, const Matrix4& m)
{
    RefArray* arr = RefArray_Create();
    if (!arr || !RefArray_Reserve(arr, 16)) return;
    // Reserving makes room for the items, and the length is set here by hand. The loop then fills
    // all 16, so no item is left unset in the array a script receives.
    arr->length = 16;
    for (int32_t i = 0; i < 16; ++i)
        *RefArray_GetItem(arr, i) = RValue_Real(m.m[i]);
    // The result turns into an array only after the items are filled, so the early return above
    // can't leave it half changed.
    result.kind = RVK_Array;
    result.flags = 0;
    result.pArr = arr;
}

// Rebuilds first if a position, size or angle setter left the camera dirty. After
// camera_set_view_pos, for instance, this returns a matrix for the new position and not the
// earlier one.
void F_camera_get_view_mat(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CCamera* c = CameraArg(result, "camera_get_view_mat", argc, args, 1);
    if (!c) return;
    if (c->IsViewDirty()) c->RebuildFromView();
    PutMatrix(result, c->GetViewMatrix());
}

// Works like the view getter, but may change signs in what it returns, depending on the current
// render target. The same camera can thus give two different arrays at different times.
void F_camera_get_proj_mat(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CCamera* c = CameraArg(result, "camera_get_proj_mat", argc, args, 1);
    if (!c) return;
    if (c->IsViewDirty()) c->RebuildFromView();
    // A local copy, because the sign change below is meant for the returned array and must not
    // reach the camera's own matrix.
    Matrix4 m = c->GetProjMatrix();
    // Negates entries 1, 5, 9 and 13, the second of each group of four, when the target is not a
    // surface. With a column vector order of four per row, these are what feeds the y output, so y
    // is flipped.
    if (!Camera_TargetIsSurface())
        for (int32_t r = 0; r < 4; ++r)
            m.m[r * 4 + 1] = -m.m[r * 4 + 1];
    PutMatrix(result, m);
}

// The copy goes to result first and the bits outside RVK_MASK are then cleared from its kind, so a
// script sees the plain kind. Clearing them on the result leaves the camera's field untouched.
#define CAMERA_SCRIPT_GETTER(NAME, FIELD)                                                                    \
    void F_##NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                \
    {                                                                                                        \
        CCamera* c = CameraArg(result, #NAME, argc, args, 1);                                                \
        if (!c) return;                                                                                      \
        RValue_Copy(&result, &c->FIELD);                                                                     \
        result.kind &= RVK_MASK;                                                                             \
    }
CAMERA_SCRIPT_GETTER(camera_get_update_script, m_updateScript)
CAMERA_SCRIPT_GETTER(camera_get_begin_script, m_beginScript)
CAMERA_SCRIPT_GETTER(camera_get_end_script, m_endScript)
#undef CAMERA_SCRIPT_GETTER

#define CAMERA_FLOAT_GETTER(NAME, FIELD)                                                                     \
    void F_##NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                \
    {                                                                                                        \
        if (CCamera* c = CameraArg(result, #NAME, argc, args, 1)) result = RValue_Real(c->FIELD);            \
    }
CAMERA_FLOAT_GETTER(camera_get_view_x, m_viewX)
CAMERA_FLOAT_GETTER(camera_get_view_y, m_viewY)
CAMERA_FLOAT_GETTER(camera_get_view_width, m_viewWidth)
CAMERA_FLOAT_GETTER(camera_get_view_height, m_viewHeight)
CAMERA_FLOAT_GETTER(camera_get_view_speed_x, m_speedX)
CAMERA_FLOAT_GETTER(camera_get_view_speed_y, m_speedY)
CAMERA_FLOAT_GETTER(camera_get_view_border_x, m_borderX)
CAMERA_FLOAT_GETTER(camera_get_view_border_y, m_borderY)
CAMERA_FLOAT_GETTER(camera_get_view_angle, m_angle)
#undef CAMERA_FLOAT_GETTER

void F_camera_get_view_target(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CCamera* c = CameraArg(result, "camera_get_view_target", argc, args, 1);
    if (!c) return;
    // A negative target is returned as the plain number, for example the -1 that
    // camera_create_view uses as its default. Zero and above come back as an instance reference,
    // not as a number.
    if (c->m_target < 0)
        result = RValue_Real(c->m_target);
    else
        PutRef(&result, REF_INSTANCE, c->m_target);
}

// The view builtins pass the index (and value) through to the view variables'
// accessors, so they and assignments to the variables behave alike.
int32_t ViewIndex(int32_t argc, RValue* args)
{
    // A call without arguments means view 0, so view_get_xport() reads the first view instead of
    // failing.
    return argc > 0 ? VXGI32(args, 0) : 0;
}

// These builtins don't check their count. A getter answers -1 unless the accessor writes
// something, and a setter called without a value stores 0. The value is converted to a real first,
// so the accessor receives a number whatever kind the script passed. Only self is handed on.
#define VIEW_BUILTINS(NAME, GETTER, SETTER)                                                                  \
    void F_view_get_##NAME(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)  \
    {                                                                                                        \
        result = RValue_Real(-1.0);                                                                          \
        GETTER(self, ViewIndex(argc, args), &result);                                                        \
    }                                                                                                        \
    void F_view_set_##NAME(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)  \
    {                                                                                                        \
        result = RValue_Real(-1.0);                                                                          \
        RValue v = RValue_Real(argc > 1 ? VXGR(args, 1) : 0.0);                                              \
        SETTER(self, ViewIndex(argc, args), &v);                                                             \
    }
// Each line makes a getter and a setter from one pair of variable accessors. A new view property
// needs a line here and two registrations below.
VIEW_BUILTINS(camera, GV_ViewCamera, SV_ViewCamera)
VIEW_BUILTINS(visible, GV_ViewVisible, SV_ViewVisible)
VIEW_BUILTINS(xport, GV_ViewXPort, SV_ViewXPort)
VIEW_BUILTINS(yport, GV_ViewYPort, SV_ViewYPort)
VIEW_BUILTINS(wport, GV_ViewWPort, SV_ViewWPort)
VIEW_BUILTINS(hport, GV_ViewHPort, SV_ViewHPort)
VIEW_BUILTINS(surface_id, GV_ViewSurfaceId, SV_ViewSurfaceId)
#undef VIEW_BUILTINS
} // namespace

// Ties script names to the functions above. The number agrees with the count each camera builtin
// tests for itself, except for camera_create_view, where 4 is the minimum and up to 10 are used.
void InitCameraFunctions()
{
    Function_Add("camera_create", F_camera_create, 0, false);
    Function_Add("camera_create_view", F_camera_create_view, 4, false);
    Function_Add("camera_destroy", F_camera_destroy, 1, false);
    Function_Add("camera_apply", F_camera_apply, 1, false);
    Function_Add("camera_copy_transforms", F_camera_copy_transforms, 2, false);
    Function_Add("camera_get_active", F_camera_get_active, 0, false);
    Function_Add("camera_get_default", F_camera_get_default, 0, false);
    Function_Add("camera_set_default", F_camera_set_default, 1, false);
    Function_Add("camera_set_view_mat", F_camera_set_view_mat, 2, false);
    Function_Add("camera_set_proj_mat", F_camera_set_proj_mat, 2, false);
    Function_Add("camera_set_update_script", F_camera_set_update_script, 2, false);
    Function_Add("camera_set_begin_script", F_camera_set_begin_script, 2, false);
    Function_Add("camera_set_end_script", F_camera_set_end_script, 2, false);
    Function_Add("camera_set_view_pos", F_camera_set_view_pos, 3, false);
    Function_Add("camera_set_view_size", F_camera_set_view_size, 3, false);
    Function_Add("camera_set_view_speed", F_camera_set_view_speed, 3, false);
    Function_Add("camera_set_view_border", F_camera_set_view_border, 3, false);
    Function_Add("camera_set_view_angle", F_camera_set_view_angle, 2, false);
    Function_Add("camera_set_view_target", F_camera_set_view_target, 2, false);
    Function_Add("camera_get_view_mat", F_camera_get_view_mat, 1, false);
    Function_Add("camera_get_proj_mat", F_camera_get_proj_mat, 1, false);
    Function_Add("camera_get_update_script", F_camera_get_update_script, 1, false);
    Function_Add("camera_get_begin_script", F_camera_get_begin_script, 1, false);
    Function_Add("camera_get_end_script", F_camera_get_end_script, 1, false);
    Function_Add("camera_get_view_x", F_camera_get_view_x, 1, false);
    Function_Add("camera_get_view_y", F_camera_get_view_y, 1, false);
    Function_Add("camera_get_view_width", F_camera_get_view_width, 1, false);
    Function_Add("camera_get_view_height", F_camera_get_view_height, 1, false);
    Function_Add("camera_get_view_speed_x", F_camera_get_view_speed_x, 1, false);
    Function_Add("camera_get_view_speed_y", F_camera_get_view_speed_y, 1, false);
    Function_Add("camera_get_view_border_x", F_camera_get_view_border_x, 1, false);
    Function_Add("camera_get_view_border_y", F_camera_get_view_border_y, 1, false);
    Function_Add("camera_get_view_angle", F_camera_get_view_angle, 1, false);
    Function_Add("camera_get_view_target", F_camera_get_view_target, 1, false);
    // The F_view_ names registered from here on are made by VIEW_BUILTINS, so searching for their
    // definitions by full name finds nothing.
    Function_Add("view_get_camera", F_view_get_camera, 1, false);
    Function_Add("view_get_visible", F_view_get_visible, 1, false);
    Function_Add("view_get_xport", F_view_get_xport, 1, false);
    Function_Add("view_get_yport", F_view_get_yport, 1, false);
    Function_Add("view_get_wport", F_view_get_wport, 1, false);
    Function_Add("view_get_hport", F_view_get_hport, 1, false);
    Function_Add("view_get_surface_id", F_view_get_surface_id, 1, false);
    Function_Add("view_set_camera", F_view_set_camera, 2, false);
    Function_Add("view_set_visible", F_view_set_visible, 2, false);
    Function_Add("view_set_xport", F_view_set_xport, 2, false);
    Function_Add("view_set_yport", F_view_set_yport, 2, false);
    Function_Add("view_set_wport", F_view_set_wport, 2, false);
    Function_Add("view_set_hport", F_view_set_hport, 2, false);
    Function_Add("view_set_surface_id", F_view_set_surface_id, 2, false);
}
