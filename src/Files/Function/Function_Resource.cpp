// The resource builtins (see the header).
//
// Index of this file
//   [SECTION] argument resolution
//   [SECTION] sprites
//   [SECTION] scripts
//   [SECTION] objects
//   [SECTION] rooms
//   [SECTION] asset lookup
//   [SECTION] asset tags
//   [SECTION] registration
#include "Files/Function/Function_Resource.h"

#include "Files/Asset/Asset_Main.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_NineSlice.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_RoomInfo.h"
#include "Files/Function/Function_Sequence.h"
#include "Files/Function/Function_SpriteAdd.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Object/Object_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Tags.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/Console.h"

#include <algorithm>
#include <vector>

namespace
{
// =============================================================================
// [SECTION] argument resolution
// =============================================================================

constexpr uint32_t kObjectRef = ASSET_REF_BASE + 0, kSpriteRef = ASSET_REF_BASE + 1, kRoomRef = ASSET_REF_BASE + 3,
                   kScriptRef = ASSET_REF_BASE + 5;

// Quiet: a wrong kind gives -1 silently; kind-only reports a wrong kind; strict
// also reports an index outside 0 .. maximum-1.
enum class Mode
{
    // This is the mode of the exists-style builtins, whose answer for a value of the wrong kind is
    // simply "no", so a message would be out of place.
    Quiet,
    KindOnly,
    Strict
};

// Resolves argument i to an index without giving a slot table, so the result says nothing about
// whether the slot is in use; callers look the index up afterwards. A missing argument gives -1 in
// every mode, without a report. Callers in the Quiet and KindOnly modes mostly pass 0 as maximum,
// since the bound matters in Strict mode.
int32_t RefArg(const RValue* args, int32_t argc, int32_t i, uint32_t code, int32_t maximum, Mode mode)
{
    if (i >= argc) return -1;
    // The two flags are derived from the mode: Quiet passes true, true; KindOnly passes true,
    // false; Strict passes false, false.
    return Arg_GetRefInRange(args, i, code, maximum, nullptr, mode != Mode::Strict, mode == Mode::Quiet);
}

// Turns r into an asset reference. The old value of r is released first, so r must already hold an
// initialised value. An index of -1 still yields a reference, not the plain number -1.
void SetRef(RValue& r, uint32_t code, int32_t index)
{
    // A counted payload has to be released before the fields are overwritten, because the pointer
    // to it is lost afterwards.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    // The reset gives every field a defined value before the reference's own fields are filled in.
    r = RValue_Undefined();
    r.v64 = Ref_Make(code, index);
    r.flags = 0;
    r.kind = RVK_Ref;
}

// Starts from undefined so that SetRef finds nothing to release in the fresh value.
RValue RefValue(uint32_t code, int32_t index)
{
    RValue v = RValue_Undefined();
    SetRef(v, code, index);
    return v;
}

// Stores a text as element i by way of a temporary string value. The temporary's own hold on the
// string is given up after the store, so a loop of calls leaves nothing behind.
void PutString(RefArray* a, int32_t i, const char* text)
{
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    Array_Put(a, i, &v);
    RValue_Free(&v);
}

// The common stub of builtins that have no effect here.
void F_ReturnZero(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, 0);
}

// The kind is tested first, because pObj is meaningful for a struct and must not be read from
// another kind of value.
bool IsMethod(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct && Object_IsFunction(v.pObj);
}

// =============================================================================
// [SECTION] sprites
// =============================================================================

CSprite* SpriteArg(const RValue* args, int32_t argc, int32_t i, Mode mode)
{
    // Unlike RefArg, this hands the sprite slot table over together with its size. The result is
    // null when the argument is missing or no sprite is found, so callers test it before use.
    if (i >= argc) return nullptr;
    const int32_t index = Arg_GetRefInRange(args, i, kSpriteRef, Sprite_SlotCount(),
                                            (const void* const*)Sprite_Slots(), mode != Mode::Strict,
                                            mode == Mode::Quiet);
    return Sprite_Get(index);
}

// Resolved in Quiet mode, so a value of another kind ends as index -1 and answers 0 without a
// message.
void F_SpriteExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, Sprite_IsValid(RefArg(args, argc, 0, kSpriteRef, 0, Mode::Quiet)) ? 1 : 0);
}

void F_SpriteGetName(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetString(&r, Sprite_GetName(RefArg(args, argc, 0, kSpriteRef, 0, Mode::KindOnly)));
}

// A query of one sprite: the value read, -1 when there is no sprite.
template <double (*Read)(const CSprite&), bool Strict>
void F_SpriteQuery(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The template flag decides whether an index outside the table is reported: sprite_get_number
    // and sprite_get_width are registered with false, the other queries with true.
    const CSprite* s = SpriteArg(args, argc, 0, Strict ? Mode::Strict : Mode::KindOnly);
    RValue_SetReal(r, s ? Read(*s) : -1);
}

// These readers are plain functions so that they can serve as template arguments of F_SpriteQuery;
// each one becomes a builtin of its own at registration. Integer fields widen to double in the
// return.
double Frames(const CSprite& s) { return s.m_numFrames; }
double Width(const CSprite& s) { return s.m_width; }
double Height(const CSprite& s) { return s.m_height; }
double XOrigin(const CSprite& s) { return s.m_xOrigin; }
double YOrigin(const CSprite& s) { return s.m_yOrigin; }
double BoxMode(const CSprite& s) { return s.m_bboxMode; }
// Side indexes the stored box: 0 is left, 1 top, 2 right and 3 bottom, as the registration pairs
// them with the builtin names.
template <int Side> double Box(const CSprite& s) { return s.m_bbox[Side]; }

// Speed and its type; a sprite timed by a sequence would answer the sequence's.
template <bool Type> void F_SpriteGetSpeed(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Both speed getters share this body: Type true reads the type of the speed, false the speed
    // itself.
    const CSprite* s = SpriteArg(args, argc, 0, Mode::Strict);
    // The result is set before the check so that the early return below leaves -1.
    RValue_SetReal(r, -1);
    if (!s)
    {
        // The number printed is the raw argument converted to an integer, not the resolved index,
        // so the message shows what the script passed.
        g_ConsoleOutput.Output("Sprite id %d not found\n", argc > 0 ? VXGI32(args, 0) : -1);
        return;
    }
    RValue_SetReal(r, Type ? s->m_playbackSpeedType : s->m_playbackSpeed);
}

// Writes the speed (argument 1) and its type (argument 2) together. The sprite is checked before
// the argument count, so a bad sprite is reported even in a short call, and r is left as it came.
void F_SpriteSetSpeed(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* s = SpriteArg(args, argc, 0, Mode::Strict);
    if (!s)
    {
        g_ConsoleOutput.Output("Sprite id %d not found\n", argc > 0 ? VXGI32(args, 0) : -1);
        return;
    }
    if (argc < 3) return;
    s->m_playbackSpeed = VXGF(args, 1);
    s->m_playbackSpeedType = VXGI32(args, 2);
}

// Every instance of the current room (active, then deactivated) whose collision
// sprite is this one gets its box recomputed.
void MarkInstancesForBBoxUpdate(int32_t sprite)
{
    // Callers change the sprite first and call this last, because the recomputed boxes have to
    // reflect the new origin, mode or rectangle.
    Sprite_MarkInstancesForBBoxUpdate(sprite);
}

// Resolves argument 0 a second time, now as an index, for callers that already hold the sprite
// pointer. Quiet mode keeps this second look from repeating a report that the strict look has
// made.
int32_t SpriteIndexArg(const RValue* args, int32_t argc)
{
    return RefArg(args, argc, 0, kSpriteRef, 0, Mode::Quiet);
}

void F_SpriteSetOffset(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* s = SpriteArg(args, argc, 0, Mode::Strict);
    if (!s || argc < 3) return;
    // The origin is taken as whole numbers, so a fractional offset does not survive the
    // conversion.
    s->m_xOrigin = VXGI32(args, 1);
    s->m_yOrigin = VXGI32(args, 2);
    // This must follow both origin writes so that the radius is worked out from the new origin.
    s->ComputeCullingRadius();
    MarkInstancesForBBoxUpdate(SpriteIndexArg(args, argc));
}

void F_SpriteSetBboxMode(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* s = SpriteArg(args, argc, 0, Mode::Strict);
    if (!s || argc < 2) return;
    const int32_t mode = VXGI32(args, 1);
    // The refusal comes before any change, so a skeleton sprite keeps its present mode and no
    // instance is marked.
    if (s->m_kind == SPRITE_KIND_SKELETON && mode == SPRITE_BBOX_AUTOMATIC)
    {
        VM_Error("sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
        return;
    }
    s->SetBoundingBoxMode(mode);
    MarkInstancesForBBoxUpdate(SpriteIndexArg(args, argc));
}

void F_SpriteSetBbox(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* s = SpriteArg(args, argc, 0, Mode::Strict);
    if (!s || argc < 5) return;
    // The four values are passed on in argument order. Unlike F_SpriteCollisionMask, nothing here
    // swaps corners given the wrong way round.
    const float rect[4] = {VXGF(args, 1), VXGF(args, 2), VXGF(args, 3), VXGF(args, 4)};
    s->SetBoundingBox(rect);
    MarkInstancesForBBoxUpdate(SpriteIndexArg(args, argc));
}

// Sets box mode, rectangle and collision kind in one call, by different routes for skeleton and
// bitmap sprites; other sprite kinds are refused. The sprite is resolved before the argument count
// is tested, so a bad index is reported first, and the null test follows once the arguments have
// been read.
void F_SpriteCollisionMask(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CSprite* s = SpriteArg(args, argc, 0, Mode::Strict);
    if (argc < 9) return;
    // Any number of 1 or more counts as yes; 0 and negative numbers count as no.
    const bool separate = VXGI32(args, 1) > 0;
    const int32_t mode = VXGI32(args, 2);
    float rect[4] = {VXGF(args, 3), VXGF(args, 4), VXGF(args, 5), VXGF(args, 6)};
    const int32_t kind = VXGI32(args, 7);
    // Keeps the low 8 bits and moves them into the top byte: 255 becomes 0xFF000000, while 256 has
    // no low bits set and becomes 0. The cast to unsigned makes the shift well defined for values
    // of 128 and above.
    const uint32_t tolerance = ((uint32_t)VXGI32(args, 8) & 0xFF) << 24;
    // Puts the corners in order so that element 0 <= element 2 and element 1 <= element 3. A
    // rectangle given as 10, 20, 5, 8 becomes 5, 8, 10, 20.
    if (rect[1] > rect[3]) std::swap(rect[1], rect[3]);
    if (rect[0] > rect[2]) std::swap(rect[0], rect[2]);
    // A sprite without frames is left alone silently: nothing is changed and no instance is
    // marked.
    if (!s || s->m_numFrames < 1) return;
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        // Both checks of this branch come before the first change, so a refused call leaves the
        // sprite as it was.
        if (mode != SPRITE_BBOX_FULL && mode != SPRITE_BBOX_MANUAL)
            return VM_Error("sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for "
                            "Spine sprites");
        // Two kinds are accepted here: 4 selects the skeleton's own collision below, and 1 the
        // plain rectangle.
        if (kind != 1 && kind != 4)
            return VM_Error("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine "
                            "sprites");
        // Mode and rectangle are stored first, and the recomputation follows so that it sees both
        // new values.
        s->SetBoundingBoxMode(mode);
        s->SetBoundingBox(rect);
        s->ComputeBoundingBox();
        s->m_collisionKind = kind == 4 ? SPRITE_COLLISION_SKELETON : SPRITE_COLLISION_RECTANGLE;
    }
    else if (s->m_kind == SPRITE_KIND_BITMAP)
    {
        if (kind == 4) VM_Error("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
        // The field separates the rectangle (kind 1) from the rest, which all become precise. The
        // unreduced kind is passed to SetCollisionMask as well, so the finer distinction is still
        // available there.
        s->m_collisionKind = kind == 1 ? SPRITE_COLLISION_RECTANGLE : SPRITE_COLLISION_PRECISE;
        s->SetCollisionMask(separate, mode, rect, kind, tolerance);
    }
    else
        return VM_Error("sprite_collision_mask: not supported for this sprite type");
    // Reached after one of the two branches has changed the sprite; the paths that refuse the
    // sprite type or find no frames have already returned.
    MarkInstancesForBBoxUpdate(SpriteIndexArg(args, argc));
}

void F_SpriteGetTpe(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The sprite itself is not used. The call is made for the report that strict resolution gives
    // on a bad argument, and the answer is 0 either way.
    SpriteArg(args, argc, 0, Mode::Strict);
    RValue_SetReal(r, 0);
    if (argc > 1 && RValue_Kind(args[1]) != RVK_Number) VM_Error("%s argument %d should be a Real!", "sprite_get_tpe", 1);
}

// Answers 1 when the sprite was deleted and -1 in every other case. With an archive of 10 sprites,
// indexes 0 to 9 are refused without a message and 10 is the first that can be deleted.
void F_SpriteDelete(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    // The index is resolved quietly here, because the strict look below makes the report for the
    // same argument.
    const int32_t index = RefArg(args, argc, 0, kSpriteRef, 0, Mode::Quiet);
    // Archive sprites stay: instances and layers of the archive name them.
    if (SpriteArg(args, argc, 0, Mode::Strict) && index >= Sprite_ArchiveCount())
        RValue_SetReal(r, Sprite_Delete(index) ? 1 : -1);
}

// =============================================================================
// [SECTION] scripts
// =============================================================================

// Lets a constructor script run through these builtins, restored however they end.
struct ConstructorPermission
{
    // The member initialiser runs before the constructor body, so this captures the value from
    // before the change. Nested uses therefore unwind correctly: an inner object puts back the 1
    // set by the outer one, and the outer one puts back the original.
    int32_t saved = VM_ConstructorCalls;
    ConstructorPermission() { VM_ConstructorCalls = 1; }
    ~ConstructorPermission() { VM_ConstructorCalls = saved; }
};

// Gives the function index that RunCallee expects, taken from a method value or from a script
// reference or number. The maximum is the largest int32_t, so builtin indexes and script ids
// starting at 100000 both fit below it.
int32_t CalleeArg(const RValue* args, int32_t argc)
{
    if (argc < 1) return -1;
    if (IsMethod(args[0])) return Method_GetFunctionIndex(&args[0]);
    return RefArg(args, argc, 0, kScriptRef, 0x7FFFFFFF, Mode::KindOnly);
}

// Runs the builtin or script of function index id with the given arguments; a
// negative index or one naming neither is refused with the message.
void RunCallee(int32_t id, RValue& r, CScriptObject* self, CScriptObject* other, int32_t n, RValue* args,
               bool markBuiltin)
{
    // Function indexes share one number space: those below 100000 name builtins, those from 100000
    // on name scripts. With 3000 builtins, 42 runs a builtin, 100003 goes on to the script path,
    // and 5000 lies in the gap and is refused below.
    if (id >= 0 && id < 100000 && id < Function_Count())
    {
        BuiltinFunction* f = Function_Get(id);
        // The flag chooses between Function_Call and a direct call of the routine. The direct path
        // needs its own null tests, and an entry without a routine does nothing there.
        if (markBuiltin)
            Function_Call(f, r, self, other, n, args);
        else if (f && f->routine)
            f->routine(r, self, other, n, args);
        return;
    }
    // The first half catches negative ids and the gap above the builtin table, so Script_Exists is
    // asked about ids in the script range and no others.
    if (id < 100000 || !Script_Exists(id))
    {
        VM_Error("Trying to execute non-existing script.");
        return;
    }
    // The script writes its result into a separate value, so r keeps its old content while the
    // script runs.
    HeldValue out;
    Script_Execute(id, self, other, n, &out.v, args);
    // The old content of r is released, then the result is moved over field by field. Resetting
    // out.v afterwards leaves r as the one owner; without it two values would refer to the same
    // payload.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = out.v;
    out.v = RValue_Undefined();
}

void F_ScriptExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Method values are not unwrapped here, unlike in CalleeArg and F_ScriptGetName; the argument
    // goes straight to the quiet resolution.
    const int32_t id = RefArg(args, argc, 0, kScriptRef, 0, Mode::Quiet);
    RValue_SetReal(r, Script_Exists(id) ? 1 : 0);
}

void F_ScriptGetName(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A method value answers with its own name, anything else with the name its function index
    // stands for. Without arguments r is left untouched.
    if (argc < 1) return;
    if (IsMethod(args[0]))
    {
        CMethodObject* m = static_cast<CMethodObject*>(args[0].pObj);
        // The name is looked up on the first request and then kept on the method object, so later
        // calls skip the search. When no function or no name is found, the builtin returns with r
        // unchanged.
        if (!m->m_name)
        {
            const int32_t id = Method_GetFunctionIndex(&args[0]);
            if (id < 0) return;
            // 5 is the script kind, the same number that kScriptRef adds to the base.
            m->m_name = Asset_GetName(id, 5);
            if (!m->m_name) return;
        }
        RValue_SetString(&r, m->m_name);
        return;
    }
    const int32_t id = RefArg(args, argc, 0, kScriptRef, 0, Mode::KindOnly);
    // This default stands for ids between the end of the builtin table and 100000. Negative ids
    // get their own text, so the result is a string in all of these cases.
    const char* name = "<unknown>";
    if (id < 0)
        name = "<undefined>";
    else if (id >= 100000)
        name = Script_GetName(id);
    else if (id < Function_Count())
        name = Function_Get(id)->name;
    RValue_SetString(&r, name);
}

void F_ScriptExecute(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // The callee is resolved before the permission is taken, so a problem with the argument is
    // reported outside the permitted stretch.
    const int32_t id = CalleeArg(args, argc);
    ConstructorPermission permission;
    // The remaining arguments are passed on in place, without copies: with 3 arguments the callee
    // gets 2, starting at args + 1. A call that names just the callee passes a count of 0 and a
    // null pointer.
    RunCallee(id, r, self, other, argc > 0 ? argc - 1 : 0, argc > 1 ? args + 1 : nullptr, true);
}

void F_ScriptExecuteExt(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // These defaults also cover the call without an array argument, which runs the callee with no
    // arguments.
    RValue* list = nullptr;
    int32_t length = 0;
    if (argc > 1)
    {
        const bool isArray = RValue_Kind(args[1]) == RVK_Array;
        // A null or unallocated array counts as an empty one and leaves the defaults in place.
        if (isArray && args[1].pArr && args[1].pArr->items)
        {
            list = args[1].pArr->items;
            length = args[1].pArr->length;
        }
        if (argc > 2)
        {
            const int32_t offset = VXGI32(args, 2);
            // An offset equal to the length is allowed and selects nothing. With 5 elements,
            // offset 5 passes an empty list and offset 6 is an error.
            if (offset < 0 || offset > length)
            {
                VM_Error("array base offset %d is out of range 0..%d", offset, length);
                return;
            }
            // For an empty list the check above has let through no offset but 0, so the null
            // pointer is not moved.
            list += offset;
            length -= offset;
        }
        if (argc > 3)
        {
            const int32_t count = VXGI32(args, 3);
            // The count is limited to what is left after the offset: 5 elements, offset 3 and
            // count 10 give 2. Zero and negative counts give an empty list; they do not walk
            // backwards as in Range_Resolve.
            length = count < 1 ? 0 : std::min(length, count);
        }
        // The kind is tested after offset and count, so a value that is no array has length 0 up
        // to here, and a nonzero offset on it gets the range message first.
        if (!isArray)
        {
            VM_Error("script_execute_ext : argument 2 is not an array");
            return;
        }
    }
    ConstructorPermission permission;
    const int32_t id = CalleeArg(args, argc);
    // Copies, so that the callee may change the array it was given.
    RValue stackBlock[128];
    // Up to 128 arguments live on the stack; longer lists are placed in nursery memory, which
    // Release must give back.
    RValue* block = stackBlock;
    if (length > 128)
    {
        block = (RValue*)Nursery_Alloc((int32_t)sizeof(RValue) * length);
        // Without memory the builtin ends here: the callee does not run and r keeps its value.
        if (!block) return;
    }
    // An initialising copy is needed, because nursery memory holds no valid values that could be
    // released first.
    for (int32_t i = 0; i < length; ++i)
        RValue_CopyInit(&block[i], &list[i]);
    // Releases the copies and the block when the scope ends, even if the callee leaves by an
    // exception. It is declared after the permission object and is therefore destroyed before it,
    // so the copies are released while the permission is still in force.
    struct Release
    {
        RValue* block;
        int32_t n;
        bool nursery;
        ~Release()
        {
            // The elements have to be released before the block that contains them is given back.
            for (int32_t i = 0; i < n; ++i)
                if (RValue_IsCounted(block[i])) RValue_Free(&block[i]);
            if (nursery) Nursery_Free(block);
        }
    } release{block, length, block != stackBlock};
    // Passing false makes a builtin callee run through its routine directly, unlike in
    // F_ScriptExecute.
    RunCallee(id, r, self, other, length, block, false);
}

// =============================================================================
// [SECTION] paths and time lines
// =============================================================================

// The path builtins are Function_Path's; the time lines' are below, over the
// time-line table. An asset the runner does not hold: each builtin resolves its
// asset arguments in its mode, reporting what that mode
// reports, and answers as for a missing asset.
constexpr uint32_t kPathRef = ASSET_REF_BASE + 4, kTimelineRef = ASSET_REF_BASE + 7;
// Marks "leave r as it is" for F_MissingAsset. It lies far away from the small results, such as 0
// and -1, that a builtin gives for a missing asset.
constexpr int32_t kNoResult = 1 << 30;

// The refusals of the copies and deletions.
constexpr const char* kMissingMessages[] = {"Trying to duplicate non-existing path.", "Error assigning a path.",
                                            "Appending to non-existing path.", "Trying to delete non-existing path.",
                                            "Trying to delete non-existing timeline."};
// The enumerators are indexes into kMissingMessages, starting at 0 for kPathDuplicate, so the two
// lists must keep the same order and grow together. kNoRefusal is -1 and is tested before the
// array is read.
enum Refusal
{
    kNoRefusal = -1,
    kPathDuplicate,
    kPathAssign,
    kPathAppend,
    kPathDelete,
    kTimelineDelete
};

// The first Strict arguments resolved strictly; then the refusal (when given)
// raised and Result (unless kNoResult) given.
template <uint32_t Code, int Strict, int32_t Result, int Message = kNoRefusal>
void F_MissingAsset(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The resolved indexes are dropped; the loop runs for its reports. A maximum of 0 leaves no
    // index in range, so each one given counts as out of range.
    for (int32_t i = 0; i < Strict; ++i)
        RefArg(args, argc, i, Code, 0, Mode::Strict);
    // The result is stored before the refusal is raised, so r already holds its value if the error
    // ends the call.
    if (Result != kNoResult) RValue_SetReal(r, Result);
    if (Message != kNoRefusal) VM_Error("%s", kMissingMessages[Message]);
}

// The quiet resolution cannot change the answer, which is 0 for any argument.
template <uint32_t Code> void F_MissingExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArg(args, argc, 0, Code, 0, Mode::Quiet);
    RValue_SetReal(r, 0);
}

void F_TimelineGetName(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetString(&r, TimeLine_GetName(RefArg(args, argc, 0, kTimelineRef, 0, Mode::KindOnly)));
}

template <int Strict, int32_t Result, int Message = kNoRefusal>
constexpr BuiltinRoutine TimelineMissing = F_MissingAsset<kTimelineRef, Strict, Result, Message>;

// The time-line builtins over the time-line table: strict arguments are checked
// against the slot count, so a deleted slot answers as a missing time line.
CTimeLine* TimelineArg(const RValue* args, int32_t argc)
{
    return TimeLine_Get(RefArg(args, argc, 0, kTimelineRef, TimeLine_Count(), Mode::Strict));
}

void F_TimelineExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, TimeLine_IsValid(RefArg(args, argc, 0, kTimelineRef, 0, Mode::Quiet)) ? 1 : 0);
}

void F_TimelineAdd(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetRef(r, kTimelineRef, TimeLine_Add());
}

void F_TimelineDelete(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The strict check compares the index with the slot count, and the slot of a deleted time line
    // still lies inside it. That is why validity is tested separately below.
    const int32_t index = RefArg(args, argc, 0, kTimelineRef, TimeLine_Count(), Mode::Strict);
    // Set first so that the refusal of a missing time line leaves 0 as the answer.
    RValue_SetReal(r, 0);
    if (!TimeLine_IsValid(index))
    {
        VM_Error("%s", kMissingMessages[kTimelineDelete]);
        return;
    }
    RValue_SetReal(r, TimeLine_Delete(index));
}

void F_TimelineMomentClear(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CTimeLine* line = TimelineArg(args, argc);
    // The moment is named by its step, not by its position in the list.
    if (line && argc >= 2) line->ClearMoment(VXGI32(args, 1));
}

void F_TimelineClear(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CTimeLine* line = TimelineArg(args, argc)) line->Clear();
}

void F_TimelineSize(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CTimeLine* line = TimelineArg(args, argc);
    // -1 tells a missing time line apart from an existing one, which answers with its count.
    RValue_SetReal(r, line ? line->GetMomentCount() : -1);
}

void F_TimelineMaxMoment(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CTimeLine* line = TimelineArg(args, argc);
    // Takes the time of the last entry as the largest, so it depends on the moments being held in
    // ascending order. With moments at 0, 10 and 30 it reads entry 2 and answers 30.
    RValue_SetReal(r, line ? line->GetMomentTime(line->GetMomentCount() - 1) : -1);
}

void F_TimelineMomentAddScript(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CTimeLine* line = TimelineArg(args, argc);
    if (!line || argc < 3) return;
    const int32_t step = VXGI32(args, 1);
    // A struct argument is taken as a method and replaced by its function index; any other value
    // is converted to an integer and used as the script index.
    const int32_t script = RValue_Kind(args[2]) == RVK_Struct ? Method_GetFunctionIndex(&args[2]) : VXGI32(args, 2);
    // A step that already has a moment gets its script replaced instead of a second moment, so
    // adding twice at step 10 keeps the later script.
    if (line->FindMoment(step) < 0)
        line->AddMoment(step, script);
    else
        line->SetMomentScript(step, script);
}

// =============================================================================
// [SECTION] objects
// =============================================================================

CObject* ObjectArg(const RValue* args, int32_t argc, int32_t i)
{
    // The index is checked against the object count and then looked up. Null means a missing
    // argument, a bad index or no such object, and the callers below answer each of these alike.
    return Object_Get(RefArg(args, argc, i, kObjectRef, Object_Count(), Mode::Strict));
}

void F_ObjectExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The answer is a boolean value here, whereas the sprite, script, time-line and room tests
    // give the numbers 1 and 0.
    RValue_SetBool(r, Object_Exists(RefArg(args, argc, 0, kObjectRef, 0, Mode::Quiet)));
}

void F_ObjectGetName(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetString(&r, Object_GetName(RefArg(args, argc, 0, kObjectRef, 0, Mode::KindOnly)));
}

void F_ObjectGetSprite(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc, 0);
    // A missing object answers with a sprite reference of index -1, so the result has the same
    // kind in every case.
    SetRef(r, kSpriteRef, o ? o->m_spriteIndex : -1);
}

void F_ObjectGetMask(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc, 0);
    SetRef(r, kSpriteRef, o ? o->m_maskIndex : -1);
}

void F_ObjectGetParent(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc, 0);
    SetRef(r, kObjectRef, o ? o->m_parentIndex : -1);
}

template <uint32_t Bit> void F_ObjectGetFlag(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // One body serves the solid, visible and persistent getters; Bit is the flag tested. A missing
    // object answers 0, the same as a cleared flag.
    const CObject* o = ObjectArg(args, argc, 0);
    RValue_SetReal(r, o && (o->m_flags & Bit) ? 1 : 0);
}

template <uint32_t Bit> void F_ObjectSetFlag(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CObject* o = ObjectArg(args, argc, 0);
    if (!o || argc < 2) return;
    // Only Bit is changed, so the other flags in the same word survive. The change is made on the
    // object asset; no instance is touched here.
    if (VXGB(args, 1))
        o->m_flags |= Bit;
    else
        o->m_flags &= ~Bit;
}

void F_ObjectGetPhysics(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc, 0);
    // Physics has a field of its own and is not one of the bits in m_flags, so F_ObjectGetFlag
    // cannot serve it.
    RValue_SetReal(r, o && o->m_physicsEnabled ? 1 : 0);
}

// Walks up from the object's parent, so the object itself is not compared. For a chain 7 -> 4 ->
// 2, asking whether 2 is an ancestor of 7 compares 4, then 2, and answers 1.
void F_ObjectIsAncestor(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    const CObject* o = ObjectArg(args, argc, 0);
    const int32_t parent = RefArg(args, argc, 1, kObjectRef, Object_Count(), Mode::Strict);
    // Each step looks the parent up by index; a chain that loops ends after as many
    // steps as there are objects.
    for (int32_t steps = 0; o && steps <= Object_Count(); ++steps)
    {
        if (o->m_parentIndex == parent)
        {
            RValue_SetReal(r, 1);
            return;
        }
        // A negative parent index marks the top of the chain. It turns o into null, which ends the
        // loop with the 0 stored at the start.
        o = o->m_parentIndex >= 0 ? Object_Get(o->m_parentIndex) : nullptr;
    }
}

void F_ObjectSetSprite(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Changes the object asset alone; this code updates no existing instance.
    if (CObject* o = ObjectArg(args, argc, 0); o && argc > 1) o->m_spriteIndex = VXGI32(args, 1);
}

void F_ObjectSetMask(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CObject* o = ObjectArg(args, argc, 0); o && argc > 1) o->m_maskIndex = VXGI32(args, 1);
}

// =============================================================================
// [SECTION] rooms
// =============================================================================

CRoom* RoomArg(const RValue* args, int32_t argc, int32_t i)
{
    // Null stands for a missing argument, a bad index or an unused room, and callers must test for
    // it.
    return Room_GetByIndex(RefArg(args, argc, i, kRoomRef, Room_GetCount(), Mode::Strict));
}

// The view vind (0 .. 7) of the room argument; null without a room or view.
RoomView* ViewArg(const RValue* args, int32_t argc)
{
    CRoom* room = RoomArg(args, argc, 0);
    if (!room || argc < 2) return nullptr;
    const int32_t vind = VXGI32(args, 1);
    // The range test guards the array access. An entry inside the range can still be null, which
    // callers treat like a missing view.
    return vind >= 0 && vind < ROOM_VIEW_COUNT ? room->views[vind] : nullptr;
}

void F_RoomExists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, Room_Exists(RefArg(args, argc, 0, kRoomRef, 0, Mode::Quiet)) ? 1 : 0);
}

void F_RoomGetName(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetString(&r, Room_GetName(RefArg(args, argc, 0, kRoomRef, 0, Mode::KindOnly)));
}

// Shared by the width and height builtins. The conditional below selects one of the two fields as
// the target of the assignment, so both go through the same checks.
void SetRoomSize(int32_t argc, RValue* args, bool height)
{
    CRoom* room = RoomArg(args, argc, 0);
    if (!room || argc < 2) return;
    (height ? room->height : room->width) = VXGI32(args, 1);
}

void F_RoomSetWidth(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetRoomSize(argc, args, false);
}

void F_RoomSetHeight(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetRoomSize(argc, args, true);
}

void F_RoomSetPersistent(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CRoom* room = RoomArg(args, argc, 0); room && argc > 1) room->persistent = VXGB(args, 1);
}

void F_RoomSetViewEnabled(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CRoom* room = RoomArg(args, argc, 0); room && argc > 1) room->viewsEnabled = VXGB(args, 1);
}

void F_RoomSetViewport(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RoomView* v = ViewArg(args, argc);
    // All seven arguments must be present before anything is written, so a short call does not
    // leave a half-changed viewport.
    if (!v || argc < 7) return;
    v->visible = VXGB(args, 2);
    v->portX = VXGI32(args, 3);
    v->portY = VXGI32(args, 4);
    v->portWidth = VXGI32(args, 5);
    v->portHeight = VXGI32(args, 6);
}

// Gives five numbers: visible as 1 or 0, then port x, port y, width and height. Without a room or
// view the array still has five elements, all 0, so a script can index it without checking.
void F_RoomGetViewport(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const RoomView* v = ViewArg(args, argc);
    RefArray* a = Array_NewResult(r);
    if (!a) return;
    const double values[5] = {v && v->visible ? 1.0 : 0.0, v ? (double)v->portX : 0, v ? (double)v->portY : 0,
                              v ? (double)v->portWidth : 0, v ? (double)v->portHeight : 0};
    for (int32_t i = 0; i < 5; ++i)
    {
        // Each number is a local value, and the array is given its address for the duration of the
        // call.
        const RValue item = RValue_Real(values[i]);
        Array_Put(a, i, &item);
    }
}

void F_RoomGetCamera(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const RoomView* v = ViewArg(args, argc);
    RValue_SetReal(r, v ? v->cameraId : -1);
}

void F_RoomSetCamera(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (RoomView* v = ViewArg(args, argc); v && argc > 2) v->cameraId = VXGI32(args, 2);
}

void F_RoomAdd(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetRef(r, kRoomRef, Room_Add());
}

void F_RoomDuplicate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t index = RefArg(args, argc, 0, kRoomRef, Room_GetCount(), Mode::Strict);
    // The strict check covers the range of the index, and the lookup covers a slot without a room.
    // Either failure gives a room reference of index -1 instead of a copy.
    SetRef(r, kRoomRef, Room_GetByIndex(index) ? Room_Duplicate(index) : -1);
}

void F_RoomAssign(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The target is argument 0 and the source argument 1. Both are resolved before the copy, so
    // two bad arguments give two reports before the error below.
    const int32_t to = RefArg(args, argc, 0, kRoomRef, Room_GetCount(), Mode::Strict);
    const int32_t from = RefArg(args, argc, 1, kRoomRef, Room_GetCount(), Mode::Strict);
    if (!Room_Assign(to, from)) VM_Error("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CRoom* room = RoomArg(args, argc, 0);
    int32_t id = -1;
    // The script gives x, y and then the object, while AddInstanceRecord takes the object first:
    // arguments 3, 1, 2. Positions keep their fractions, the object is an index.
    if (room && argc > 3) id = room->AddInstanceRecord(VXGI32(args, 3), VXGF(args, 1), VXGF(args, 2));
    // The result is a reference even when nothing was added; its index is then -1.
    SetRef(r, 0x4000001, id);
}

void F_RoomInstanceClear(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CRoom* room = RoomArg(args, argc, 0)) room->ClearInstanceRecords();
}

// =============================================================================
// [SECTION] asset lookup
// =============================================================================

bool IsAssetRef(const RValue& v)
{
    // The low byte of the code holds the asset kind and is masked off, so ASSET_REF_BASE + 5
    // compares equal to the base. The kind of the value is tested first, because other values
    // carry no code.
    return RValue_Kind(v) == RVK_Ref && (Ref_Code(v) & 0xFFFFFF00u) == ASSET_REF_BASE;
}

void F_AssetGetIndex(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The "not found" answer is the plain number -1, whereas a name that is found gives a
    // reference.
    RValue_SetReal(r, -1);
    if (argc < 1) return;
    // An asset reference needs no search: its index is returned as a number, whatever its asset
    // kind.
    if (IsAssetRef(args[0]))
    {
        RValue_SetReal(r, Ref_Index(args[0]));
        return;
    }
    // The search covers all kinds by name and writes the kind it found here, which then becomes
    // the low byte of the reference's code.
    int32_t kind = -1;
    const int32_t index = Asset_FindByName(VXGS(args, 0), &kind);
    if (index >= 0) SetRef(r, ASSET_REF_BASE + (uint32_t)kind, index);
}

void F_AssetGetType(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (argc < 1) return;
    // A reference is settled here and never read as a name. One that does not belong to an asset
    // keeps the -1 set above.
    if (RValue_Kind(args[0]) == RVK_Ref)
    {
        if (IsAssetRef(args[0])) RValue_SetReal(r, Ref_Code(args[0]) & 0xFF);
        return;
    }
    int32_t kind = -1;
    if (Asset_FindByName(VXGS(args, 0), &kind) >= 0) RValue_SetReal(r, kind);
}

void F_AssetGetIds(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Without an argument the kind is -1. The result array is made before the search, so a kind
    // without assets answers with an empty array.
    const int32_t kind = argc > 0 ? VXGI32(args, 0) : -1;
    RefArray* a = Array_NewResult(r);
    if (!a) return;
    const std::vector<int32_t> ids = Asset_CollectIds(kind);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // The kind given by the script supplies the reference code, since all collected ids belong
        // to that one kind.
        const RValue v = RefValue(ASSET_REF_BASE + (uint32_t)kind, ids[i]);
        Array_Put(a, (int32_t)i, &v);
    }
}

// =============================================================================
// [SECTION] asset tags
// =============================================================================

// The tags argument as texts (pointers into the argument's strings, valid for
// the call); false, with the console line, for an argument of another kind.
bool TagList(const RValue* args, int32_t i, const char* builtin, std::vector<const char*>* out)
{
    const RValue& v = args[i];
    if (RValue_Kind(v) == RVK_String)
    {
        out->push_back(VXGS(args, i));
        return true;
    }
    if (RValue_Kind(v) == RVK_Array)
    {
        // An array without storage is acceptable as long as its length is 0; it gives an empty
        // list and true.
        if (!v.pArr || (!v.pArr->items && v.pArr->length > 0))
        {
            // Parameters are numbered from 1 in the messages, hence i + 1.
            g_ConsoleOutput.Output("%s: array parameter %d invalid\n", builtin, i + 1);
            return false;
        }
        // Elements that are not strings are skipped without a message, so the list can be shorter
        // than the array.
        for (int32_t k = 0; k < v.pArr->length; ++k)
            if (RValue_Kind(v.pArr->items[k]) == RVK_String) out->push_back(VXGS(v.pArr->items, k));
        return true;
    }
    g_ConsoleOutput.Output("%s: parameter %d should be string or array of strings\n", builtin, i + 1);
    return false;
}

// The asset of an asset-tag builtin: argument 0 and the optional type after the
// required arguments. False when the builtin must end (the message was given).
bool TagAsset(const char* name, const RValue* args, int32_t argc, int32_t required,
              int32_t* index, int32_t* kind)
{
    // Raises the error and gives false, so that a check can report and leave in a single return.
    auto wrong = [&](const char* text) {
        VM_Error("%s() - %s", name, text);
        return false;
    };
    // Exactly one optional argument is allowed. With required 2 the call may have 2 arguments
    // (asset, tags) or 3 (asset, tags, type).
    if (argc < required || argc > required + 1) return wrong("wrong number of arguments");
    const bool typed = argc > required;
    const RValue& a = args[0];
    const uint32_t k = RValue_Kind(a);
    // A bare number could name an asset of any kind, so it needs the type argument. Strings and
    // references carry enough to find the kind themselves.
    if (!typed && k != RVK_String && k != RVK_Ref)
        return wrong("asset type argument is required for numeric asset indexes");
    const int32_t given = typed ? VXGI32(args, required) : -1;
    *index = -1;
    *kind = given;
    // Becomes true when the asset itself told its kind. For a number it stays false, so the given
    // type is taken as it is and not compared.
    bool found = false;
    if (k == RVK_String)
    {
        *index = Asset_FindByName(VXGS(args, 0), kind);
        // An unknown name does not end the call here: the function goes on to return true with a
        // negative index, so a true result is no proof that the asset exists.
        found = *index >= 0;
    }
    else if (k == RVK_Ref)
    {
        if (IsAssetRef(a))
        {
            *index = Ref_Index(a);
            *kind = (int32_t)(Ref_Code(a) & 0xFF);
            found = true;
        }
    }
    else
        *index = VXGI32(args, 0);
    // A given type must agree with the kind found. A sprite (kind 1) named together with type 0,
    // the object kind, is refused.
    if (found && typed && given != *kind)
    {
        // The name can be null, and the fallback to an empty text keeps a null pointer out of the
        // %s format.
        const char* assetName = Asset_GetName(*index, *kind);
        VM_Error("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", name,
                 assetName ? assetName : "", Asset_KindName(*kind), Asset_KindName(given));
        return false;
    }
    // A script named by its id is kept under its table index.
    if (*kind == 5 && *index >= 100000) *index -= 100000;
    // On this path index and kind are both filled in for the tag table, with script ids already
    // reduced: 100003 has become 3.
    return true;
}

void F_TagGetAssetIds(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The array is made before the arguments are checked, so r holds an empty array even when the
    // call is refused.
    RefArray* a = Array_NewResult(r);
    if (argc != 2)
    {
        VM_Error("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!a || !TagList(args, 0, "tag_get_asset_ids", &tags)) return;
    const int32_t kind = VXGI32(args, 1);
    // Runs parallel to ids: element i of one belongs to element i of the other.
    std::vector<int32_t> kinds;
    const std::vector<int32_t> ids =
        TagManager_GetAssetIds(tags.data(), (int32_t)tags.size(), kind, &kinds);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // With kind -1 each handle carries its asset's own kind.
        const RValue v = RefValue(ASSET_REF_BASE + (uint32_t)kinds[i], ids[i]);
        Array_Put(a, (int32_t)i, &v);
    }
}

void F_TagGetAssets(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // As in F_TagGetAssetIds, the array exists before any check, so a refused call still answers
    // with an empty one.
    RefArray* a = Array_NewResult(r);
    if (argc != 1)
    {
        VM_Error("tag_get_assets() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!a || !TagList(args, 0, "tag_get_assets", &tags)) return;
    const std::vector<const char*> names = TagManager_GetAssets(tags.data(), (int32_t)tags.size());
    for (size_t i = 0; i < names.size(); ++i)
        PutString(a, (int32_t)i, names[i]);
}

void F_AssetGetTags(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = Array_NewResult(r);
    int32_t index = -1, kind = -1;
    if (!a || !TagAsset("asset_get_tags", args, argc, 1, &index, &kind)) return;
    // An asset without a tag entry gives a null pointer here and thus an empty array.
    if (const AssetTags* t = TagManager_GetAssetTags(index, kind))
        for (int32_t i = 0; i < t->count; ++i)
            PutString(a, i, t->tags[i] ? t->tags[i] : "");
}

// The builtins that take an asset, tags and an optional type.
enum class TagOp
{
    Add,
    Remove,
    HasAll,
    HasAny
};

template <TagOp Op> void F_AssetTagOp(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Indexed by the value of Op, so the names must stay in the order of the enumerators of TagOp.
    static const char* const names[] = {"asset_add_tags", "asset_remove_tags", "asset_has_tags",
                                        "asset_has_any_tag"};
    const char* name = names[(int)Op];
    const bool has = Op == TagOp::HasAll || Op == TagOp::HasAny;
    // Set before any check, so each refused or failed call answers 0.
    RValue_SetReal(r, 0);
    int32_t index = -1, kind = -1;
    if (!TagAsset(name, args, argc, 2, &index, &kind)) return;
    std::vector<const char*> tags;
    // Both query builtins share one name in the console lines of TagList, while errors from
    // TagAsset carry the builtin's own name.
    if (!TagList(args, 1, has ? "asset_has_tag" : name, &tags)) return;
    const char** t = tags.data();
    const int32_t n = (int32_t)tags.size();
    bool yes = false;
    // Op is a template argument, so each registered builtin runs a single case. The last argument
    // of HasTags separates "all of the tags" (true) from "any of them" (false).
    switch (Op)
    {
    case TagOp::Add: yes = TagManager_AddTags(index, kind, t, n); break;
    case TagOp::Remove: yes = TagManager_RemoveTags(index, kind, t, n); break;
    case TagOp::HasAll: yes = TagManager_HasTags(index, kind, t, n, true); break;
    case TagOp::HasAny: yes = TagManager_HasTags(index, kind, t, n, false); break;
    }
    RValue_SetReal(r, yes ? 1 : 0);
}

void F_AssetClearTags(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    int32_t index = -1, kind = -1;
    // One argument is required, so the optional type sits at position 1, where the tags are in the
    // add, remove and has builtins.
    if (!TagAsset("asset_clear_tags", args, argc, 1, &index, &kind)) return;
    RValue_SetReal(r, TagManager_ClearTags(index, kind) ? 1 : 0);
}
} // namespace

// Gives the strict sprite resolution of this file to other files, as an index instead of a sprite
// pointer. The two false flags match what SpriteArg passes in Strict mode, so the reports are the
// same.
int32_t Resource_StrictSpriteIndex(const RValue* args, int32_t argc, int32_t i)
{
    if (i >= argc) return -1;
    return Arg_GetRefInRange(args, i, kSpriteRef, Sprite_SlotCount(), (const void* const*)Sprite_Slots(), false,
                             false);
}

// =============================================================================
// [SECTION] registration
// =============================================================================

void InitResourceFunctions()
{
    // The number after the routine is the argument count, and -1 stands for builtins that take a
    // varying number. The bodies still test argc before they read optional or later arguments.
    Function_Add("sprite_exists", F_SpriteExists, 1, false);
    Function_Add("sprite_get_name", F_SpriteGetName, 1, false);
    Function_Add("sprite_get_number", F_SpriteQuery<Frames, false>, 1, false);
    Function_Add("sprite_get_width", F_SpriteQuery<Width, false>, 1, false);
    Function_Add("sprite_get_height", F_SpriteQuery<Height, true>, 1, false);
    Function_Add("sprite_get_xoffset", F_SpriteQuery<XOrigin, true>, 1, false);
    Function_Add("sprite_get_yoffset", F_SpriteQuery<YOrigin, true>, 1, false);
    Function_Add("sprite_get_bbox_mode", F_SpriteQuery<BoxMode, true>, 1, false);
    // The stored box runs left, top, right, bottom, so right is side 2 and top is side 1; the
    // order of these lines does not follow the indexes.
    Function_Add("sprite_get_bbox_left", F_SpriteQuery<Box<0>, true>, 1, false);
    Function_Add("sprite_get_bbox_right", F_SpriteQuery<Box<2>, true>, 1, false);
    Function_Add("sprite_get_bbox_top", F_SpriteQuery<Box<1>, true>, 1, false);
    Function_Add("sprite_get_bbox_bottom", F_SpriteQuery<Box<3>, true>, 1, false);
    Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9, false);
    // The cache settings are registered with their argument counts although they do nothing, so
    // scripts that call them run on and get 0.
    Function_Add("sprite_set_cache_size", F_ReturnZero, 2, false);
    Function_Add("sprite_set_cache_size_ext", F_ReturnZero, 3, false);
    Function_Add("font_set_cache_size", F_ReturnZero, 2, false);
    Function_Add("sprite_get_tpe", F_SpriteGetTpe, 2, false);
    Function_Add("sprite_set_offset", F_SpriteSetOffset, 3, false);
    Function_Add("sprite_set_bbox_mode", F_SpriteSetBboxMode, 2, false);
    Function_Add("sprite_set_bbox", F_SpriteSetBbox, 5, false);
    InitSpriteAddFunctions();
    Function_Add("sprite_delete", F_SpriteDelete, 1, false);
    InitSpriteSaveFunctions();
    InitSpriteTextureFunctions();
    Function_Add("sprite_get_speed", F_SpriteGetSpeed<false>, 1, false);
    Function_Add("sprite_get_speed_type", F_SpriteGetSpeed<true>, 1, false);
    Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3, false);
    InitNineSliceFunctions();

    InitTextureFunctions();
    InitFontResourceFunctions();

    Function_Add("script_exists", F_ScriptExists, 1, false);
    Function_Add("script_get_name", F_ScriptGetName, 1, false);
    Function_Add("script_execute", F_ScriptExecute, -1, false);
    Function_Add("script_execute_ext", F_ScriptExecuteExt, -1, false);

    // Time lines.
    static const BuiltinEntry kTimelines[] = {
        {"timeline_exists", F_TimelineExists, 1},
        {"timeline_get_name", F_TimelineGetName, 1},
        {"timeline_add", F_TimelineAdd, 0},
        {"timeline_delete", F_TimelineDelete, 1},
        {"timeline_moment_clear", F_TimelineMomentClear, 2},
        {"timeline_clear", F_TimelineClear, 1},
        {"timeline_size", F_TimelineSize, 1},
        {"timeline_max_moment", F_TimelineMaxMoment, 1},
        {"timeline_moment_add_script", F_TimelineMomentAddScript, 3},
    };
    InitPathFunctions();
    Function_AddTable(kTimelines);

    Function_Add("object_exists", F_ObjectExists, 1, false);
    Function_Add("object_get_name", F_ObjectGetName, 1, false);
    Function_Add("object_get_sprite", F_ObjectGetSprite, 1, false);
    // The same flag constants are used for the getters here and the setters below, so each pair
    // works on the same bit.
    Function_Add("object_get_solid", F_ObjectGetFlag<OBJECT_SOLID>, 1, false);
    Function_Add("object_get_visible", F_ObjectGetFlag<OBJECT_VISIBLE>, 1, false);
    Function_Add("object_get_persistent", F_ObjectGetFlag<OBJECT_PERSISTENT>, 1, false);
    Function_Add("object_get_mask", F_ObjectGetMask, 1, false);
    Function_Add("object_get_parent", F_ObjectGetParent, 1, false);
    Function_Add("object_get_physics", F_ObjectGetPhysics, 1, false);
    Function_Add("object_is_ancestor", F_ObjectIsAncestor, 2, false);
    Function_Add("object_set_sprite", F_ObjectSetSprite, 2, false);
    Function_Add("object_set_solid", F_ObjectSetFlag<OBJECT_SOLID>, 2, false);
    Function_Add("object_set_visible", F_ObjectSetFlag<OBJECT_VISIBLE>, 2, false);
    Function_Add("object_set_persistent", F_ObjectSetFlag<OBJECT_PERSISTENT>, 2, false);
    Function_Add("object_set_mask", F_ObjectSetMask, 2, false);

    Function_Add("room_exists", F_RoomExists, 1, false);
    Function_Add("room_get_name", F_RoomGetName, 1, false);
    Function_Add("room_get_info", F_RoomGetInfo, -1, false);
    Function_Add("room_set_width", F_RoomSetWidth, 2, false);
    Function_Add("room_set_height", F_RoomSetHeight, 2, false);
    Function_Add("room_set_persistent", F_RoomSetPersistent, 2, false);
    Function_Add("room_set_view_enabled", F_RoomSetViewEnabled, 2, false);
    Function_Add("room_set_viewport", F_RoomSetViewport, 7, false);
    Function_Add("room_get_viewport", F_RoomGetViewport, 2, false);
    Function_Add("room_get_camera", F_RoomGetCamera, 2, false);
    Function_Add("room_set_camera", F_RoomSetCamera, 3, false);
    Function_Add("room_add", F_RoomAdd, 0, false);
    Function_Add("room_duplicate", F_RoomDuplicate, 1, false);
    Function_Add("room_assign", F_RoomAssign, 2, false);
    Function_Add("room_instance_add", F_RoomInstanceAdd, 4, false);
    Function_Add("room_instance_clear", F_RoomInstanceClear, 1, false);
    // Both spellings share the stub that answers 0.
    Function_Add("room_set_background_color", F_ReturnZero, 3, false);
    Function_Add("room_set_background_colour", F_ReturnZero, 3, false);

    Function_Add("asset_get_index", F_AssetGetIndex, 1, false);
    Function_Add("asset_get_type", F_AssetGetType, 1, false);
    Function_Add("asset_get_ids", F_AssetGetIds, 1, false);

    InitSequenceFunctions();
    InitEffectFunctions();

    Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2, false);
    Function_Add("tag_get_assets", F_TagGetAssets, 1, false);
    // The tag builtins with an optional type are registered with -1 because TagAsset checks the
    // count itself and names the builtin in its error.
    Function_Add("asset_get_tags", F_AssetGetTags, -1, false);
    Function_Add("asset_add_tags", F_AssetTagOp<TagOp::Add>, -1, false);
    Function_Add("asset_remove_tags", F_AssetTagOp<TagOp::Remove>, -1, false);
    Function_Add("asset_has_tags", F_AssetTagOp<TagOp::HasAll>, -1, false);
    Function_Add("asset_has_any_tag", F_AssetTagOp<TagOp::HasAny>, -1, false);
    Function_Add("asset_clear_tags", F_AssetClearTags, -1, false);
}
