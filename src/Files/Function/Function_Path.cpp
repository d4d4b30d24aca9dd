// The path and motion-planning builtins (see the header).
//
// Index of this file:
//   [SECTION] arguments
//   [SECTION] path assets
//   [SECTION] following paths
//   [SECTION] step and path planners
//   [SECTION] motion-planning grids
//   [SECTION] registration
#include "Files/Function/Function_Path.h"

#include "Files/Asset/Asset_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Args.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Path/MotionGrid.h"
#include "Files/Path/Motion_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
// =============================================================================
// [SECTION] arguments
// =============================================================================

constexpr uint32_t kPathRef = ASSET_REF_BASE + 4, kObjectRef = ASSET_REF_BASE + 0, kInstanceRef = 0x4000001;
// kAll is the obstacle the plain planner forms pass on; kNoone is what Designator falls back to
// when the argument is missing or is a struct that is no instance.
constexpr int32_t kAll = -3, kNoone = -4;

// Quiet: a wrong kind gives -1 silently; kind-only reports a wrong kind; strict
// also reports an index outside the table.
enum class Mode
{
    // Used by path_exists, where an argument of the wrong kind is simply an answer of 0 and not a
    // mistake to report.
    Quiet,
    // Used by path_get_name.
    KindOnly,
    // Used where a real path is needed: the getters, the editors, path_duplicate, path_assign,
    // path_append, path_delete and path_start.
    Strict
};

// Turns argument i into a path index by mapping the mode to the two trailing flags of
// Arg_GetRefInRange: Quiet passes true and true, KindOnly true and false, Strict false and false.
// Both flags are bools, so swapping them still compiles but changes which mistakes are reported.
int32_t PathArg(const RValue* args, int32_t argc, int32_t i, Mode mode)
{
    // A missing argument becomes -1 before args[i] is touched, since the array holds just argc
    // values.
    if (i >= argc) return -1;
    return Arg_GetRefInRange(args, i, kPathRef, Path_Count(), nullptr, mode != Mode::Strict,
                             mode == Mode::Quiet);
}
// Joins the strict index lookup to Path_Get. The result can be null, so callers test it before
// use; F_PathGet turns null into its Missing value and F_PathEdit skips the edit.
CPath* StrictPath(const RValue* args, int32_t argc, int32_t i)
{
    return Path_Get(PathArg(args, argc, i, Mode::Strict));
}

// Overwrites r with a typed handle by hand: free the old value, clear it, then write payload,
// flags and kind.
void SetRef(RValue& r, uint32_t code, int32_t index)
{
    // A counted value has to be released before its payload is overwritten, because afterwards the
    // pointer is gone and the reference would leak.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Undefined();
    r.v64 = Ref_Make(code, index);
    r.flags = 0;
    // The kind is what makes later readers treat v64 as a packed type code and index instead of a
    // number.
    r.kind = RVK_Ref;
}

// Checks the object's kind tag before the static_cast, which has no run-time check of its own.
// Null input and any object that is not an instance both give null, so callers need a single test.
CInstance* AsInstance(CScriptObject* o)
{
    return o && o->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(o) : nullptr;
}

// An instance designator: an instance struct gives its id, an instance or object
// handle its index, anything else is read as a number.
int32_t Designator(const RValue* args, int32_t argc, int32_t i)
{
    // Gives -4 here rather than a number read from past the end of the arguments.
    if (i >= argc) return kNoone;
    const RValue& v = args[i];
    // The kind test comes first because pObj is meaningful just for a struct. A struct that is not
    // an instance must not fall through to the numeric read below, so it ends as kNoone.
    if (RValue_Kind(v) == RVK_Struct) return AsInstance(v.pObj) ? Instance_IdOf(v.pObj) : kNoone;
    // The type code is dropped and the bare index goes on, so an instance handle and an object
    // handle are told apart later by the index value alone. A handle with any other code falls
    // through to VXGI32.
    if (RValue_Kind(v) == RVK_Ref && (Ref_Code(v) == kInstanceRef || Ref_Code(v) == kObjectRef))
        return Ref_Index(v);
    // Plain numbers pass unchanged, so a script can hand in special values such as -3 or -4
    // directly.
    return VXGI32(args, i);
}

// =============================================================================
// [SECTION] path assets
// =============================================================================

void F_path_exists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A wrong kind or a missing argument arrives here as -1 and goes through the same validity
    // test as any other index.
    RValue_SetReal(r, Path_IsValid(PathArg(args, argc, 0, Mode::Quiet)) ? 1 : 0);
}
// Passes the index on without testing it, so the name given for an index with no path is decided
// by Path_GetName.
void F_path_get_name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetString(&r, Path_GetName(PathArg(args, argc, 0, Mode::KindOnly)));
}

// The getters: the path's answer, or the missing value.
template <double (*Get)(const CPath&, const RValue*, int32_t), int Missing>
void F_PathGet(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Get and Missing are template arguments, so each table entry below makes its own builtin from
    // one small reader. Missing is 0 for path_get_closed, where the answer is a yes or no, and -1
    // for the other getters.
    const CPath* p = StrictPath(args, argc, 0);
    RValue_SetReal(r, p ? Get(*p, args, argc) : Missing);
}
// The readers share one signature so that F_PathGet can call them alike; the arguments stay
// unnamed where a reader needs nothing beyond the path.
double GetLength(const CPath& p, const RValue*, int32_t)
{
    return p.GetLength();
}
double GetKind(const CPath& p, const RValue*, int32_t)
{
    return p.GetKind();
}
double GetClosed(const CPath& p, const RValue*, int32_t)
{
    // The bool becomes 1 or 0 because the script result is written as a real.
    return p.GetClosed() ? 1 : 0;
}
double GetPrecision(const CPath& p, const RValue*, int32_t)
{
    return p.GetPrecision();
}
double GetNumber(const CPath& p, const RValue*, int32_t)
{
    return p.GetCount();
}
// Argument 0 is the path itself, so the point index is argument 1. It is not checked here; an
// index outside the path is left to GetPoint, as in the next two readers.
double PointX(const CPath& p, const RValue* a, int32_t n)
{
    return p.GetPoint(ArgI(a, n, 1)).x;
}
double PointY(const CPath& p, const RValue* a, int32_t n)
{
    return p.GetPoint(ArgI(a, n, 1)).y;
}
double PointSpeed(const CPath& p, const RValue* a, int32_t n)
{
    return p.GetPoint(ArgI(a, n, 1)).speed;
}
// Unlike PointX, argument 1 is read as a float: it is a position along the path, not the index of
// a stored point.
double PositionX(const CPath& p, const RValue* a, int32_t n)
{
    return p.GetPositionX(ArgF(a, n, 1));
}
double PositionY(const CPath& p, const RValue* a, int32_t n)
{
    return p.GetPositionY(ArgF(a, n, 1));
}
double PositionSpeed(const CPath& p, const RValue* a, int32_t n)
{
    return p.GetPositionSpeed(ArgF(a, n, 1));
}

// The setters and editors: nothing without a path, no result.
template <void (*Edit)(CPath&, const RValue*, int32_t)>
void F_PathEdit(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // StrictPath runs before Edit, so the editors below can take a reference and need no null
    // test. The result value is unnamed and stays as the caller set it.
    if (CPath* p = StrictPath(args, argc, 0)) Edit(*p, args, argc);
}
void SetKind(CPath& p, const RValue* a, int32_t n)
{
    p.SetKind(ArgI(a, n, 1));
}
void SetClosed(CPath& p, const RValue* a, int32_t n)
{
    p.SetClosed(ArgB(a, n, 1));
}
void SetPrecision(CPath& p, const RValue* a, int32_t n)
{
    p.SetPrecision(ArgI(a, n, 1));
}
// Reads x, y and speed from arguments 1 to 3, the order the point readers above expose them in.
void AddPoint(CPath& p, const RValue* a, int32_t n)
{
    p.AddPoint(ArgF(a, n, 1), ArgF(a, n, 2), ArgF(a, n, 3));
}
// The point index takes argument 1 and pushes x, y and speed to arguments 2 to 4, one place later
// than in AddPoint.
void InsertPoint(CPath& p, const RValue* a, int32_t n)
{
    p.InsertPoint(ArgI(a, n, 1), ArgF(a, n, 2), ArgF(a, n, 3), ArgF(a, n, 4));
}
// Same argument layout as InsertPoint, but an existing point is changed instead of a new one being
// put in.
void ChangePoint(CPath& p, const RValue* a, int32_t n)
{
    p.ChangePoint(ArgI(a, n, 1), ArgF(a, n, 2), ArgF(a, n, 3), ArgF(a, n, 4));
}
void DeletePoint(CPath& p, const RValue* a, int32_t n)
{
    p.DeletePoint(ArgI(a, n, 1));
}
void ClearPoints(CPath& p, const RValue*, int32_t)
{
    p.Clear();
}
void Reverse(CPath& p, const RValue*, int32_t)
{
    p.Reverse();
}
void Mirror(CPath& p, const RValue*, int32_t)
{
    p.Mirror();
}
void Flip(CPath& p, const RValue*, int32_t)
{
    p.Flip();
}
void Rotate(CPath& p, const RValue* a, int32_t n)
{
    p.Rotate(ArgF(a, n, 1));
}
// Takes separate x and y factors from arguments 1 and 2, so the two axes can be scaled
// differently.
void Rescale(CPath& p, const RValue* a, int32_t n)
{
    p.Scale(ArgF(a, n, 1), ArgF(a, n, 2));
}
void Shift(CPath& p, const RValue* a, int32_t n)
{
    p.Shift(ArgF(a, n, 1), ArgF(a, n, 2));
}

// Gives a typed path handle through SetRef, whereas path_duplicate below gives its new index as a
// plain real. PathArg is the reader for both when they come back as arguments.
void F_path_add(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetRef(r, kPathRef, Path_Add());
}
void F_path_duplicate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t index = PathArg(args, argc, 0, Mode::Strict);
    if (!Path_IsValid(index))
    {
        // The result is written before the error is raised, so it holds 0 whatever the error
        // handling does next. VM_Error gives nothing back, which lets it stand in the return
        // statement.
        RValue_SetReal(r, 0);
        return VM_Error("Trying to duplicate non-existing path.");
    }
    RValue_SetReal(r, Path_Duplicate(index));
}
void F_path_assign(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The target comes first and the source second. Both are resolved before Path_Assign runs, so
    // a bad source is reported by PathArg even when the target is bad as well.
    const int32_t target = PathArg(args, argc, 0, Mode::Strict);
    const int32_t source = PathArg(args, argc, 1, Mode::Strict);
    if (!Path_Assign(target, source)) VM_Error("Error assigning a path.");
}
void F_path_append(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Both lookups run before either null test, so argument mistakes in both are reported first.
    // If neither path exists, the message below is the one for the target.
    CPath* target = StrictPath(args, argc, 0);
    const CPath* source = StrictPath(args, argc, 1);
    if (!target) return VM_Error("Appending to non-existing path.");
    if (!source) return VM_Error("Appending a non-existing path.");
    target->Append(source);
}
void F_path_delete(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The index is kept rather than a CPath pointer because Path_Delete works on the table slot.
    const int32_t index = PathArg(args, argc, 0, Mode::Strict);
    if (!Path_IsValid(index))
    {
        RValue_SetReal(r, 0);
        return VM_Error("Trying to delete non-existing path.");
    }
    RValue_SetReal(r, Path_Delete(index) ? 1 : 0);
}

// =============================================================================
// [SECTION] following paths
// =============================================================================

void F_path_start(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // The path is followed by the calling instance, so self must be one; a struct or a global
    // scope as self is an error here, not a silent 0 as in the planners.
    CInstance* inst = AsInstance(self);
    if (!inst)
        return VM_Error("path_start :: function cannot be called from outside the scope of an instance");
    // The index itself goes to StartPath, and whether it names a path is not tested here.
    const int32_t path = PathArg(args, argc, 0, Mode::Strict);
    // The script order is path, speed, end action, absolute, but StartPath wants the flag second
    // and inverted: a script value of true for argument 3 passes false. The parameters convert
    // into one another silently, so a swap would still compile.
    inst->StartPath(path, !ArgB(args, argc, 3), ArgI(args, argc, 2), ArgF(args, argc, 1), 1, 0);
}
void F_path_end(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    CInstance* inst = AsInstance(self);
    if (!inst) return VM_Error("path_end :: function cannot be called from outside the scope of an instance");
    // Ending a path is a start with index -1 and zeros for the other script values; the last two
    // arguments match those of path_start.
    inst->StartPath(-1, false, 0, 0, 1, 0);
}

// =============================================================================
// [SECTION] step and path planners
// =============================================================================

// The plain forms block on all instances (checkall) or the solid ones; the
// object forms on what obj designates.
template <bool (*Step)(CInstance*, int32_t, bool, float, float, float), bool Object>
void F_Step(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // Writing 0 first covers the early return, so a call from outside an instance answers 0
    // without an error.
    RValue_SetReal(r, 0);
    CInstance* inst = AsInstance(self);
    if (!inst) return;
    // Argument 3 has two meanings. In the plain form it is the checkall flag and the obstacle is
    // kAll; in the object form it is the designator and checkall is fixed to true. So a plain call
    // with true for argument 3 steps with -3 and true.
    const int32_t obstacle = Object ? Designator(args, argc, 3) : kAll;
    const bool checkall = Object ? true : ArgB(args, argc, 3);
    RValue_SetReal(
        r, Step(inst, obstacle, checkall, ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2)) ? 1
                                                                                                         : 0);
}

// The path argument of the planners: a valid path, else the message and null.
CPath* PlannedPath(const RValue* args, int32_t argc)
{
    // Reads argument 0, which is why mp_grid_path, whose path is argument 1, repeats these steps
    // itself. With no arguments the index is -1.
    const int32_t index = argc > 0 ? Arg_GetRefIndex(args, 0, kPathRef, true) : -1;
    CPath* path = Path_Get(index);
    if (!path) VM_Error("Trying to assign to a non-existing path.");
    return path;
}

// The path is filled in by Motion_LinearPath; the script result just says whether that call gave
// true.
template <bool Object>
void F_LinearPath(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = AsInstance(self);
    if (!inst)
    {
        RValue_SetReal(r, 0);
        return;
    }
    // PlannedPath has already reported the failure, so a null path needs no second message.
    CPath* path = PlannedPath(args, argc);
    if (!path) return;
    // One place later than in F_Step, since the path takes argument 0 and moves the goal and step
    // size along.
    const int32_t obstacle = Object ? Designator(args, argc, 4) : kAll;
    const bool checkall = Object ? true : ArgB(args, argc, 4);
    RValue_SetReal(r, Motion_LinearPath(inst, path, ArgF(args, argc, 1), ArgF(args, argc, 2),
                                        ArgF(args, argc, 3), obstacle, checkall)
                          ? 1
                          : 0);
}

// Has one float more than F_LinearPath, so the flag or designator sits at argument 5.
// Motion_PotentialPath also takes obstacle and checkall before the floats, while Motion_LinearPath
// takes them last; numbers and bools convert silently, so a mix-up would compile.
template <bool Object>
void F_PotentialPath(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = AsInstance(self);
    if (!inst)
    {
        RValue_SetReal(r, 0);
        return;
    }
    CPath* path = PlannedPath(args, argc);
    if (!path) return;
    const int32_t obstacle = Object ? Designator(args, argc, 5) : kAll;
    const bool checkall = Object ? true : ArgB(args, argc, 5);
    RValue_SetReal(r, Motion_PotentialPath(inst, path, obstacle, checkall, ArgF(args, argc, 1),
                                           ArgF(args, argc, 2), ArgF(args, argc, 3), ArgF(args, argc, 4))
                          ? 1
                          : 0);
}

// The flag is the last script argument but the first parameter. No instance is involved: the
// settings go to the motion module, not to the caller.
void F_mp_potential_settings(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Motion_PotentialSettings(ArgB(args, argc, 3), ArgF(args, argc, 0), ArgF(args, argc, 1),
                             ArgF(args, argc, 2));
}

// =============================================================================
// [SECTION] motion-planning grids
// =============================================================================

void F_mp_grid_create(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Six integers in script order; the result is a plain number, which the other grid builtins
    // read back with ArgI.
    RValue_SetReal(r, MotionGrid_Create(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2),
                                        ArgI(args, argc, 3), ArgI(args, argc, 4), ArgI(args, argc, 5)));
}
void F_mp_grid_destroy(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MotionGrid_Destroy(ArgI(args, argc, 0));
}
void F_mp_grid_clear_all(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MotionGrid_ClearAll(ArgI(args, argc, 0));
}
// Shared by mp_grid_clear_cell and mp_grid_add_cell, which differ just in the function given as
// Cell: arguments are the grid, then the two cell indices.
template <void (*Cell)(int32_t, int32_t, int32_t)>
void F_GridCell(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Cell(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2));
}
void F_mp_grid_get_cell(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, MotionGrid_GetCell(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2)));
}
// Same scheme as F_GridCell for the two rectangle builtins, with the grid followed by four
// integers.
template <void (*Rect)(int32_t, int32_t, int32_t, int32_t, int32_t)>
void F_GridRectangle(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Rect(ArgI(args, argc, 0), ArgI(args, argc, 1), ArgI(args, argc, 2), ArgI(args, argc, 3),
         ArgI(args, argc, 4));
}
void F_mp_grid_add_instances(RValue&, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    const int32_t grid = ArgI(args, argc, 0);
    // An unknown grid ends the call quietly, before the designator is resolved and any instance is
    // walked.
    if (!MotionGrid_Get(grid)) return;
    const bool precise = ArgB(args, argc, 2);
    CInstanceIterator it;
    it.Init(Designator(args, argc, 1), self, other, false);
    // The step expression advances and then fetches again, and a null object ends the loop.
    // Instances with a bit of INSTANCE_SKIP_MASK set are passed over, so they never block a cell.
    for (CScriptObject* o = it.Get(); o; it.Next(), o = it.Get())
        if (CInstance* inst = AsInstance(o))
            if ((inst->m_Instflags & INSTANCE_SKIP_MASK) == 0) MotionGrid_AddInstances(grid, inst, precise);
}
void F_mp_grid_path(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The grid is argument 0 and the path argument 1, hence the argc > 1 test before the read.
    const int32_t index = argc > 1 ? Arg_GetRefIndex(args, 1, kPathRef, true) : -1;
    CPath* path = Path_Get(index);
    if (!path) return VM_Error("Trying to assign to a non-existing path.");
    // Arguments 2 to 5 are whole numbers here, unlike the float goals of the planners above;
    // argument 6 is the flag.
    RValue_SetReal(r, MotionGrid_Path(ArgI(args, argc, 0), path, ArgI(args, argc, 2), ArgI(args, argc, 3),
                                      ArgI(args, argc, 4), ArgI(args, argc, 5), ArgB(args, argc, 6))
                          ? 1
                          : 0);
}
void F_mp_grid_draw(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MotionGrid_Draw(ArgI(args, argc, 0));
}
// Registered with one argument; reads the ds_grid only when it was given.
void F_mp_grid_to_ds_grid(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Without the second argument the grid index is -1, which is passed on as it stands.
    const int32_t dsgrid = argc > 1 ? Arg_GetRefIndex(args, 1, DS_REF_GRID, true) : -1;
    MotionGrid_ToDsGrid(ArgI(args, argc, 0), dsgrid);
}
} // namespace

// =============================================================================
// [SECTION] registration
// =============================================================================

void InitPathFunctions()
{
    // The last column is the registered argument count and includes the path: path_insert_point
    // has 5, for path, index, x, y and speed. It has to agree with the highest argument index its
    // function reads. The second template argument of F_PathGet is the value given when there is
    // no path.
    static const BuiltinEntry kPaths[] = {
        {"path_exists", F_path_exists, 1},
        {"path_get_name", F_path_get_name, 1},
        {"path_get_length", F_PathGet<GetLength, -1>, 1},
        {"path_get_kind", F_PathGet<GetKind, -1>, 1},
        {"path_get_closed", F_PathGet<GetClosed, 0>, 1},
        {"path_get_precision", F_PathGet<GetPrecision, -1>, 1},
        {"path_get_number", F_PathGet<GetNumber, -1>, 1},
        {"path_get_point_x", F_PathGet<PointX, -1>, 2},
        {"path_get_point_y", F_PathGet<PointY, -1>, 2},
        {"path_get_point_speed", F_PathGet<PointSpeed, -1>, 2},
        {"path_get_x", F_PathGet<PositionX, -1>, 2},
        {"path_get_y", F_PathGet<PositionY, -1>, 2},
        {"path_get_speed", F_PathGet<PositionSpeed, -1>, 2},
        {"path_set_kind", F_PathEdit<SetKind>, 2},
        {"path_set_closed", F_PathEdit<SetClosed>, 2},
        {"path_set_precision", F_PathEdit<SetPrecision>, 2},
        {"path_add", F_path_add, 0},
        {"path_duplicate", F_path_duplicate, 1},
        {"path_assign", F_path_assign, 2},
        {"path_append", F_path_append, 2},
        {"path_delete", F_path_delete, 1},
        {"path_add_point", F_PathEdit<AddPoint>, 4},
        {"path_insert_point", F_PathEdit<InsertPoint>, 5},
        {"path_change_point", F_PathEdit<ChangePoint>, 5},
        {"path_delete_point", F_PathEdit<DeletePoint>, 2},
        {"path_clear_points", F_PathEdit<ClearPoints>, 1},
        {"path_reverse", F_PathEdit<Reverse>, 1},
        {"path_mirror", F_PathEdit<Mirror>, 1},
        {"path_flip", F_PathEdit<Flip>, 1},
        {"path_rotate", F_PathEdit<Rotate>, 2},
        {"path_rescale", F_PathEdit<Rescale>, 3},
        {"path_shift", F_PathEdit<Shift>, 3},
    };
    Function_AddTable(kPaths);
}

// Keeps the builtins that need a running instance or a grid apart from the path asset table, which
// is why path_start and path_end are listed here.
void InitMotionPlanningFunctions()
{
    // The counts follow the argument layouts above: mp_linear_path reads up to index 4 and has 5,
    // mp_potential_path reads up to index 5 and has 6. Plain and object forms have equal counts
    // because the flag and the designator share a position.
    static const BuiltinEntry kMotion[] = {
        {"path_start", F_path_start, 4},
        {"path_end", F_path_end, 0},
        {"mp_linear_step", F_Step<Motion_LinearStep, false>, 4},
        {"mp_linear_path", F_LinearPath<false>, 5},
        {"mp_linear_step_object", F_Step<Motion_LinearStep, true>, 4},
        {"mp_linear_path_object", F_LinearPath<true>, 5},
        {"mp_potential_settings", F_mp_potential_settings, 4},
        {"mp_potential_step", F_Step<Motion_PotentialStep, false>, 4},
        {"mp_potential_path", F_PotentialPath<false>, 6},
        {"mp_potential_step_object", F_Step<Motion_PotentialStep, true>, 4},
        {"mp_potential_path_object", F_PotentialPath<true>, 6},
        {"mp_grid_create", F_mp_grid_create, 6},
        {"mp_grid_destroy", F_mp_grid_destroy, 1},
        {"mp_grid_clear_all", F_mp_grid_clear_all, 1},
        {"mp_grid_clear_cell", F_GridCell<MotionGrid_ClearCell>, 3},
        {"mp_grid_clear_rectangle", F_GridRectangle<MotionGrid_ClearRectangle>, 5},
        {"mp_grid_add_cell", F_GridCell<MotionGrid_AddCell>, 3},
        {"mp_grid_get_cell", F_mp_grid_get_cell, 3},
        {"mp_grid_add_rectangle", F_GridRectangle<MotionGrid_AddRectangle>, 5},
        {"mp_grid_add_instances", F_mp_grid_add_instances, 3},
        {"mp_grid_path", F_mp_grid_path, 7},
        {"mp_grid_draw", F_mp_grid_draw, 1},
        {"mp_grid_to_ds_grid", F_mp_grid_to_ds_grid, 1},
    };
    Function_AddTable(kMotion);
}
