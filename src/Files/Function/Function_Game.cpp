// The Game family of builtins (see the header).
//
// Index of this file:
//   [SECTION] arguments and results
//   [SECTION] collision queries
//   [SECTION] motion and placement
//   [SECTION] instances
//   [SECTION] activation
//   [SECTION] rooms and game flow
//   [SECTION] registration
#include "Files/Function/Function_Game.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Collision/Collision_Query.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Shapes.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Activation.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Layer/Layer_TilemapCollision.h"
#include "Files/Object/Event_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Run/Run_State.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Script builtins for collision queries, movement, instance lifetime and activation, room
// switching and ending the game, plus the function that registers them by name. A collision
// builtin packs its arguments into a Query, Dispatch walks the target (one value or an array), and
// TestTarget sends each target to a tilemap test or an instance test. Hits come back as handles,
// or are gathered in a private list, optionally sorted by distance, and appended to the script's
// ds_list. Other builtins turn an argument into an instance or object number first and then visit
// the matching instances. The state kept here between calls is the game-end request and the
// activation region, which must be filled before the list walk that reads it.
GameEndRequest g_GameEnd;

namespace
{
// =============================================================================
// [SECTION] arguments and results
// =============================================================================

constexpr uint32_t REF_OBJECT = 0x1000000, REF_ROOM = 0x1000003, REF_TILEMAP = 0x100000C,
                   REF_INSTANCE = 0x4000001;
// The negative designators used here are -1 for self, -2 for other, -3 for every instance and -4
// for nothing. Failed lookups return this value so that the later search matches no instance.
constexpr int32_t NOONE = -4;

// The old value of r is released before its bits are overwritten, so r must already hold an
// initialised value. Type code and index are packed together in v64, which is why two handles can
// be compared through that one field.
void SetRef(RValue& r, uint32_t code, int32_t index)
{
    RValue_Free(&r);
    r.v64 = Ref_Make(code, index);
    r.flags = 0;
    r.kind = RVK_Ref;
}
// A null instance still produces an instance handle, with the index given by none. Most callers
// want the -4 default, while the creation builtins pass -1 for a refused call.
void SetInstance(RValue& r, const CInstance* inst, int32_t none = NOONE)
{
    SetRef(r, REF_INSTANCE, inst ? inst->i_id : none);
}

// Plain structs and instances share the CScriptObject base, so the kind is checked before the
// downcast. Null comes back for a null pointer as well as for a struct that is no instance, and
// callers test for both at once.
CInstance* AsInstance(CScriptObject* o)
{
    return o && o->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(o) : nullptr;
}
// An instance counts as live when none of the skip bits is set, so a deactivated instance fails
// this test even though it still exists.
bool Live(const CInstance* i)
{
    return (i->m_Instflags & INSTANCE_SKIP_MASK) == 0;
}
// This compares the whole masked value and does not just test one bit. An instance that is
// deactivated and also carries another skip bit fails, which keeps the activation builtins from
// reviving it.
bool DeactivatedOnly(const CInstance* i)
{
    return (i->m_Instflags & INSTANCE_SKIP_MASK) == INSTANCE_DEACTIVATED;
}

// The calling instance's collision space (the running self's when self is none).
int32_t SelfSpace(CScriptObject* self)
{
    // With no self the value stays undefined, and Instance_GetCollisionSpace is asked with that.
    // Otherwise self is wrapped as a struct value just for the duration of the call.
    RValue v = RValue_Undefined();
    if (self)
    {
        v.pObj = self;
        v.kind = RVK_Struct;
    }
    return Instance_GetCollisionSpace(&v);
}

// Self as an instance, else the message (raised) and null.
CInstance* SelfOrSay(CScriptObject* self, const char* message)
{
    CInstance* inst = AsInstance(self);
    // The message goes through "%s" and is not used as the format itself, so a percent sign in it
    // would be printed as it stands. Callers still have to test the returned pointer.
    if (!inst) VM_Error("%s", message);
    return inst;
}

// An instance designator: an instance struct gives its id, an instance or object
// handle its index, anything else is read as a number.
int32_t Designator(RValue* args, int32_t argc, int32_t i)
{
    // A missing argument names nothing instead of falling back to self or to object 0.
    if (i >= argc) return NOONE;
    const RValue& v = args[i];
    // A struct that is no instance names nothing (its -1 would read as self).
    if (RValue_Kind(v) == RVK_Struct) return AsInstance(v.pObj) ? Instance_IdOf(v.pObj) : NOONE;
    // Just instance and object handles are unpacked here. A handle of another type falls through
    // to the numeric read below.
    if (RValue_Kind(v) == RVK_Ref && (Ref_Code(v) == REF_INSTANCE || Ref_Code(v) == REF_OBJECT)) return Ref_Index(v);
    return VXGI32(args, i);
}

// Calls fn on every instance the designator names, in iterator order, until it
// returns false.
template <class Fn> void ForEachDesignated(int32_t id, CScriptObject* self, CScriptObject* other, Fn fn)
{
    // The iterator moves on after fn has returned, so fn runs while the iterator still stands on
    // that instance. Live and skipped instances are not told apart here: callbacks that care must
    // call Live themselves.
    CInstanceIterator it;
    it.Init(id, self, other, false);
    for (CScriptObject* o = it.Get(); o; it.Next(), o = it.Get())
        if (CInstance* inst = AsInstance(o))
            if (!fn(inst)) return;
}

// =============================================================================
// [SECTION] collision queries
// =============================================================================

enum class Shape
{
    Point,
    Rectangle,
    Ellipse,
    Line,
    Position,
    Place
};

// One collision request, filled by the builders below and read by RunTilemap and RunCore. The
// first five members are set by position in braces, so their order matters to each builder. Point,
// Position and Place use x1 and y1 alone, with x2 and y2 left at 0. The space is read for
// rectangles, lines and positions; the other shapes pass self or nothing of the kind, so their
// builders may leave it at 0.
struct Query
{
    Shape shape;
    float x1, y1, x2, y2;
    bool precise = false, notme = false;
    CScriptObject* self = nullptr;
    CScriptObject* other = nullptr;
    int32_t space = 0;
    // What a -1 or -2 target means: nothing (passed on), or self's and other's ids.
    bool selfOtherAsIds = false;
    // The wrong-handle message's leading words ("collision_point", "Collision test").
    const char* label = "";
    // FlushList measures squared distance from here. It is the point itself for point-like shapes,
    // the centre for boxes and circles, and the first end for lines.
    float refX = 0, refY = 0; // what ordered lists measure from
};

// The tilemap test of the query's shape over the element; true on a hit.
bool RunTilemap(const Query& q, int32_t element, DsList* list)
{
    // Point and Position share one tilemap test, and neither hands on the precise flag. A null
    // list asks for a yes or no answer, while a list also collects the hits.
    switch (q.shape)
    {
    case Shape::Point:
    case Shape::Position: return Tilemap_PointPlace(element, list, q.x1, q.y1);
    case Shape::Rectangle: return Tilemap_CollisionRect(element, list, q.precise, q.x1, q.y1, q.x2, q.y2);
    case Shape::Ellipse: return Tilemap_CollisionEllipse(element, list, q.precise, q.x1, q.y1, q.x2, q.y2);
    case Shape::Line: return Tilemap_CollisionLine(element, list, q.precise, q.x1, q.y1, q.x2, q.y2);
    case Shape::Place:
        // The place test moves the caller's own shape to (x1, y1), so it needs a real instance. A
        // plain struct as self raises the error and counts as a miss.
        if (!AsInstance(q.self))
        {
            VM_Error("current self is not an instance");
            return false;
        }
        return Tilemap_InstancePlace(AsInstance(q.self), element, list, true, q.x1, q.y1);
    }
    return false;
}

CInstance* RunCore(const Query& q, int32_t id, DsList* list)
{
    // The returned instance tells TestTarget whether there was a hit, also when a list is
    // collecting them. Position and Place take neither precise nor notme, so setting those on such
    // a query changes nothing here.
    switch (q.shape)
    {
    case Shape::Point: return Instance_CollisionPoint(q.self, id, q.precise, q.notme, list, q.x1, q.y1);
    case Shape::Rectangle:
        return Collision_Rectangle(q.self, q.space, id, q.precise, q.notme, list, q.x1, q.y1, q.x2, q.y2);
    case Shape::Ellipse: return Collision_Ellipse(q.self, id, q.precise, q.notme, list, q.x1, q.y1, q.x2, q.y2);
    case Shape::Line:
        return Collision_Line(q.self, q.space, id, q.precise, q.notme, list, q.x1, q.y1, q.x2, q.y2);
    case Shape::Position: return Instance_Position(q.space, id, list, q.x1, q.y1);
    case Shape::Place: return Instance_PlaceCollect(q.self, id, list, q.x1, q.y1);
    }
    return nullptr;
}

// One target (not an array): a hit is stored in *hit (an instance handle, or the
// tilemap handle as given). With a list every hit is appended and *hit stays.
// topLevel: a handle of another type is reported before it is read as a number.
bool TestTarget(const Query& q, RValue* target, bool topLevel, DsList* list, RValue* hit)
{
    int32_t id;
    if (RValue_Kind(*target) == RVK_Ref)
    {
        const uint32_t code = Ref_Code(*target);
        // Tilemap handles leave the function inside this branch, so the index of a tilemap can
        // never be mistaken for an instance or object number below.
        if (code == REF_TILEMAP)
        {
            // The hit is the very handle given.
            if (!RunTilemap(q, Ref_Index(*target), list)) return false;
            // The comparison with target guards against releasing the very value that is about to
            // be copied. If both are the same slot, it already holds the right handle.
            if (hit && hit != target)
            {
                RValue_Free(hit);
                *hit = *target;
            }
            return true;
        }
        // The type check is made for a directly passed target. Inside an array topLevel is false,
        // so a handle of another type is read by its index without a message.
        if (code != REF_INSTANCE && code != REF_OBJECT && topLevel)
            VM_Error("%s being called with handle that isn't a tilemap, instance or object %d\n", q.label,
                     (int)code);
        id = Ref_Index(*target);
    }
    else if (RValue_Kind(*target) == RVK_Struct)
        id = AsInstance(target->pObj) ? Instance_IdOf(target->pObj) : NOONE;
    else
        id = VXGI32(target, 0);
    // Here -1 and -2 are replaced by the ids of self and other before the search. If the object
    // has no id, the negative result is turned into -4, because a leftover -1 would be read as
    // self again further down. For example, a -2 target while other is a plain struct matches
    // nothing.
    if (q.selfOtherAsIds && (id == -1 || id == -2))
    {
        const int32_t resolved = Instance_IdOf(id == -1 ? q.self : q.other);
        id = resolved >= 0 ? resolved : NOONE;
    }
    // From here the target is a plain number, whatever form it came in. In list mode hit is null,
    // so the returned instance serves as the yes or no answer and the list holds the results.
    CInstance* inst = RunCore(q, id, list);
    if (!inst) return false;
    if (hit) SetInstance(*hit, inst);
    return true;
}

// The target dispatch: an array's elements in order (a single result stops at the
// first hit), anything else as one target. True on a hit.
bool Dispatch(const Query& q, RValue* target, DsList* list, RValue* hit)
{
    // A value that is no array is tested as a top-level target, which turns on the handle type
    // check in TestTarget.
    if (RValue_Kind(*target) != RVK_Array)
        return TestTarget(q, target, true, list, hit);
    RefArray* a = target->pArr;
    bool any = false;
    // Without a list the first matching element ends the loop, so the order of the array decides
    // which hit is reported. With a list the loop goes on, and an instance matched by two elements
    // can be collected by both tests.
    for (int32_t i = 0; i < RefArray_GetLength(a); ++i)
    {
        if (!TestTarget(q, RefArray_GetItem(a, i), false, list, hit)) continue;
        any = true;
        if (!list) break;
    }
    return any;
}

// The value a hit-list entry stands for: an instance handle for an instance.
RValue EntryHandle(const RValue& v)
{
    // Instance hits are collected as raw pointers and tilemap hits as handles. The pointers are
    // turned into instance handles here so that no raw pointer ends up in a list the script can
    // read.
    RValue h = v;
    if (RValue_Kind(v) == RVK_Ptr)
    {
        h = RValue_Undefined();
        SetInstance(h, static_cast<const CInstance*>(v.ptr));
    }
    return h;
}

// Appends the collected hits to the script's list (sorted by squared distance
// from the reference point when ordered); the count.
int32_t FlushList(const Query& q, DsList& hits, DsList* target, bool ordered)
{
    // Keys are worked out while the entries are still raw pointers, since a handle would first
    // have to be looked up to find its position. Each entry is then stored next to its key as a
    // script-ready handle.
    std::vector<std::pair<float, RValue>> entries;
    entries.reserve((size_t)hits.Size());
    for (int32_t i = 0; i < hits.Size(); ++i)
    {
        const RValue& v = *hits.GetItem(i);
        // Starting from the reference point gives distance 0 to an entry whose position is not
        // looked up below.
        float x = q.refX, y = q.refY;
        if (RValue_Kind(v) == RVK_Ptr)
        {
            const auto* inst = static_cast<const CInstance*>(v.ptr);
            x = inst->i_x;
            y = inst->i_y;
        }
        else if (RValue_Kind(v) == RVK_Ref && Ref_Code(v) == REF_TILEMAP)
            Tilemap_ElementPosition(Ref_Index(v), &x, &y);
        // The square root is not needed because squared distances sort the same way. With the
        // reference at (10, 10) and an instance at (13, 14), dx is 3, dy is 4 and the key is 25.
        // For instances the origin is measured, not the nearest edge of the box.
        const float dx = x - q.refX, dy = y - q.refY;
        const float key = dx * dx + dy * dy;
        entries.emplace_back(key, EntryHandle(v));
    }
    // The sort is stable, so hits at equal distance keep the order in which they were found.
    // Without ordering, the collected order is passed on unchanged.
    if (ordered)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& e : entries)
        target->Add(&e.second);
    // This counts the hits of this query, not the length of the script's list, which may have held
    // entries before.
    return hits.Size();
}

// A single-result query over args[targetIndex].
void QueryOne(RValue& r, Query& q, RValue* args, int32_t argc, int32_t targetIndex)
{
    // The result is set to the noone handle first, so a missing target argument and a query
    // without hits both report it. Dispatch overwrites it on a hit.
    SetInstance(r, nullptr);
    if (targetIndex < argc) Dispatch(q, &args[targetIndex], nullptr, &r);
}

// A list query: the ds_list at listIndex is looked up first (a missing one leaves
// the result undefined and tests nothing).
void QueryList(RValue& r, Query& q, RValue* args, int32_t argc, int32_t targetIndex, int32_t listIndex,
               bool ordered)
{
    if (listIndex >= argc || targetIndex >= argc) return;
    DsList* target = DsList_Get(VXGI32(args, listIndex));
    if (!target) return;
    SetInstance(r, nullptr);
    // Hits go to a private list first, so that sorting and counting cover this query alone.
    // Entries already in the script's list stay where they are, in front of the new ones.
    DsList hits;
    Dispatch(q, &args[targetIndex], &hits, nullptr);
    // The count replaces the noone handle set above, so a finished list query returns a number, 0
    // when nothing was hit.
    RValue_SetReal(r, FlushList(q, hits, target, ordered));
}

// Reads x, y, obj, prec, notme. The obj at index 2 is left for QueryOne or QueryList to pick up,
// and the space stays 0 because RunCore does not pass it for points.
Query PointQuery(CScriptObject* self, RValue* args, int32_t argc, const char* label)
{
    Query q{Shape::Point, ArgF(args, argc, 0), ArgF(args, argc, 1), 0, 0};
    q.precise = ArgB(args, argc, 3);
    q.notme = ArgB(args, argc, 4);
    q.self = self;
    q.label = label;
    q.refX = q.x1;
    q.refY = q.y1;
    return q;
}
// x1, y1, x2, y2, obj, prec, notme: rectangles, ellipses and lines.
Query BoxQuery(Shape shape, CScriptObject* self, RValue* args, int32_t argc, const char* label)
{
    Query q{shape, ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3)};
    q.precise = ArgB(args, argc, 5);
    q.notme = ArgB(args, argc, 6);
    q.self = self;
    q.space = SelfSpace(self);
    q.label = label;
    // Ordered line hits are measured from the line's start, while rectangles and ellipses use the
    // centre. A box from x 10 to x 30 gives refX 20, and a line between the same values gives 10.
    q.refX = shape == Shape::Line ? q.x1 : (q.x1 + q.x2) / 2;
    q.refY = shape == Shape::Line ? q.y1 : (q.y1 + q.y2) / 2;
    return q;
}
// x, y, r, obj, prec, notme: the ellipse of the circle's square.
Query CircleQuery(CScriptObject* self, RValue* args, int32_t argc)
{
    const float x = ArgF(args, argc, 0), y = ArgF(args, argc, 1), rad = ArgF(args, argc, 2);
    // The corners are the centre minus and plus the radius. A centre of (100, 50) with radius 20
    // gives the box (80, 30) to (120, 70), whose inscribed ellipse is the circle.
    Query q{Shape::Ellipse, x - rad, y - rad, x + rad, y + rad};
    q.precise = ArgB(args, argc, 4);
    q.notme = ArgB(args, argc, 5);
    q.self = self;
    q.label = "Collision test";
    q.refX = x;
    q.refY = y;
    return q;
}
// Serves both Position and Place. The space matters for Position, while Place works from self. The
// other object is kept for targets of -2 when selfOtherAsIds is switched on by the caller.
Query PlaceQuery(Shape shape, CScriptObject* self, CScriptObject* other, float x, float y, const char* label)
{
    Query q{shape, x, y, 0, 0};
    q.self = self;
    q.other = other;
    q.space = SelfSpace(self);
    q.label = label;
    q.refX = x;
    q.refY = y;
    return q;
}

void F_collision_point(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = PointQuery(self, args, argc, "collision_point");
    QueryOne(r, q, args, argc, 2);
}
// The list variants add two arguments after those of the plain query: the ds_list and then the
// ordered flag. Here they sit at 5 and 6. The circle form has them at 6 and 7, and the box and
// line forms at 7 and 8.
void F_collision_point_list(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = PointQuery(self, args, argc, "collision_point_list");
    QueryList(r, q, args, argc, 2, 5, ArgB(args, argc, 6));
}
void F_collision_rectangle(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = BoxQuery(Shape::Rectangle, self, args, argc, "collision_rectangle");
    QueryOne(r, q, args, argc, 4);
}
void F_collision_rectangle_list(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = BoxQuery(Shape::Rectangle, self, args, argc, "collision_rectangle_list");
    QueryList(r, q, args, argc, 4, 7, ArgB(args, argc, 8));
}
void F_collision_circle(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = CircleQuery(self, args, argc);
    QueryOne(r, q, args, argc, 3);
}
void F_collision_circle_list(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = CircleQuery(self, args, argc);
    QueryList(r, q, args, argc, 3, 6, ArgB(args, argc, 7));
}
void F_collision_ellipse(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = BoxQuery(Shape::Ellipse, self, args, argc, "Collision test");
    QueryOne(r, q, args, argc, 4);
}
void F_collision_ellipse_list(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = BoxQuery(Shape::Ellipse, self, args, argc, "Collision test");
    QueryList(r, q, args, argc, 4, 7, ArgB(args, argc, 8));
}
void F_collision_line(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = BoxQuery(Shape::Line, self, args, argc, "collision_line");
    QueryOne(r, q, args, argc, 4);
}
void F_collision_line_list(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Query q = BoxQuery(Shape::Line, self, args, argc, "collision_line_list");
    QueryList(r, q, args, argc, 4, 7, ArgB(args, argc, 8));
}

// There are no prec and notme arguments in this family, so the list of the _list form follows the
// target directly, at index 3, with the ordered flag at 4.
void F_instance_position(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    Query q = PlaceQuery(Shape::Position, self, other, ArgF(args, argc, 0), ArgF(args, argc, 1), "instance_position");
    QueryOne(r, q, args, argc, 2);
}
void F_instance_position_list(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    Query q = PlaceQuery(Shape::Position, self, other, ArgF(args, argc, 0), ArgF(args, argc, 1),
                         "instance_position_list");
    QueryList(r, q, args, argc, 2, 3, ArgB(args, argc, 4));
}

// The place test of self moved to (x, y) over a target argument; the hit in *hit.
bool PlaceAny(CScriptObject* self, CScriptObject* other, float x, float y, RValue* target, bool selfOtherAsIds,
              RValue* hit)
{
    Query q = PlaceQuery(Shape::Place, self, other, x, y, "Collision test");
    q.selfOtherAsIds = selfOtherAsIds;
    // TestTarget is always given somewhere to store the handle, even when the caller wants a yes
    // or no answer. The scratch value is released afterwards; if the caller supplied hit, it was
    // never written and is still undefined.
    RValue scratch = RValue_Undefined();
    const bool any = Dispatch(q, target, nullptr, hit ? hit : &scratch);
    RValue_Free(&scratch);
    return any;
}

void F_instance_place(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    SetInstance(r, nullptr);
    // selfOtherAsIds is false here, so -1 and -2 go to the place test unchanged. place_meeting
    // passes true and has them replaced by instance ids first.
    if (argc > 2) PlaceAny(self, other, ArgF(args, argc, 0), ArgF(args, argc, 1), &args[2], false, &r);
}
void F_instance_place_list(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    Query q =
        PlaceQuery(Shape::Place, self, other, ArgF(args, argc, 0), ArgF(args, argc, 1), "instance_place_list");
    QueryList(r, q, args, argc, 2, 3, ArgB(args, argc, 4));
}
void F_place_free(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, Instance_PlaceFree(self, ArgF(args, argc, 0), ArgF(args, argc, 1)) ? 1 : 0);
}
void F_place_empty(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // With a third argument the place is empty when that target is not met there. With two
    // arguments the test runs against -3, which stands for every instance.
    const float x = ArgF(args, argc, 0), y = ArgF(args, argc, 1);
    const bool empty =
        argc >= 3 ? !PlaceAny(self, other, x, y, &args[2], false, nullptr) : Instance_PlaceEmpty(self, -3, x, y);
    RValue_SetReal(r, empty ? 1 : 0);
}
void F_place_meeting(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    const bool met =
        argc >= 3 && PlaceAny(self, other, ArgF(args, argc, 0), ArgF(args, argc, 1), &args[2], true, nullptr);
    RValue_SetReal(r, met ? 1 : 0);
}
void F_position_empty(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // A found instance means not empty, so the answer is turned round: a non-null result gives 0
    // and null gives 1.
    RValue_SetReal(r, Instance_Position(SelfSpace(self), -3, nullptr, ArgF(args, argc, 0), ArgF(args, argc, 1))
                          ? 0
                          : 1);
}
void F_position_meeting(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // This is built by hand instead of through PlaceQuery because it is a precise point test.
    // notme stays false, so the caller itself is not excluded, and -1 or -2 are replaced by the
    // ids of self or other.
    Query q{Shape::Point, ArgF(args, argc, 0), ArgF(args, argc, 1), 0, 0};
    q.precise = true;
    q.self = self;
    q.other = other;
    q.selfOtherAsIds = true;
    q.label = "position_meeting";
    RValue scratch = RValue_Undefined();
    const bool met = argc >= 3 && Dispatch(q, &args[2], nullptr, &scratch);
    RValue_Free(&scratch);
    RValue_SetReal(r, met ? 1 : 0);
}

// =============================================================================
// [SECTION] motion and placement
// =============================================================================

// The bounding box brought up to date when it is marked dirty.
void RefreshBox(CInstance* inst)
{
    // i_bbox may be out of date after a move until this has run, so call it before reading the
    // box. The flag check spares the work when nothing has changed.
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
}
bool HasShape(const CInstance* inst)
{
    // A valid mask is enough even when the instance has no sprite. Without either, callers fall
    // back to the origin or to the whole room.
    return Sprite_IsValid(inst->i_spriteindex) || Sprite_IsValid(inst->i_maskindex);
}

// A draw in [low, high): a span of 0 or less (an instance as large as the room,
// or larger) has the one position low, where a draw modulo the span has none.
float DrawIn(float low, float high)
{
    const float span = high - low;
    // The negated comparison also catches a NaN span. It refuses spans below 1 as well, since
    // casting 0.5 to an integer would ask for a draw out of 0 choices. In that case no random
    // number is used up.
    if (!(span >= 1)) return low;
    return low + (float)Random_NextInt((int32_t)span);
}

void F_move_random(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = SelfOrSay(self, "move_random() can only be called from an instance\n");
    if (!inst || !g_CurrentRoom) return;
    const int32_t hsnap = ArgI(args, argc, 0), vsnap = ArgI(args, argc, 1);
    const float w = (float)g_CurrentRoom->width, h = (float)g_CurrentRoom->height;
    float lowX = 0, highX = w, lowY = 0, highY = h;
    if (HasShape(inst))
    {
        // The limits are for the origin but keep the whole box in the room. With x 100, a box from
        // 84 to 116 and a room 640 wide, lowX is 100 - 84 = 16 and highX is 100 + 640 - 116 = 624.
        // Without a shape the origin may land anywhere in the room.
        RefreshBox(inst);
        lowX = std::nearbyint(inst->i_x - inst->i_bbox[0]);
        highX = std::nearbyint(inst->i_x + w - inst->i_bbox[2]);
        lowY = std::nearbyint(inst->i_y - inst->i_bbox[1]);
        highY = std::nearbyint(inst->i_y + h - inst->i_bbox[3]);
    }
    // After 100 blocked attempts the instance simply stays where it was and the script is not
    // told. The x draw comes before the y draw, so swapping them would change the positions a
    // given random seed leads to.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        float x = DrawIn(lowX, highX);
        float y = DrawIn(lowY, highY);
        // Rounds down to a multiple of the grid: with hsnap 32 a drawn 100 becomes 96. A snap of 0
        // or less leaves that axis free. Snapping comes before the free test, so the tested
        // position is the one used.
        if (hsnap > 0) x = (float)hsnap * std::floor(x / (float)hsnap);
        if (vsnap > 0) y = (float)vsnap * std::floor(y / (float)vsnap);
        if (Instance_PlaceFree(inst, x, y))
        {
            inst->SetPosition(x, y);
            return;
        }
    }
}

void F_move_snap(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Instance_MoveSnap(self, ArgF(args, argc, 0), ArgF(args, argc, 1));
}

void F_place_snapped(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = SelfOrSay(self, "place_snapped() can only be called from an instance\n");
    if (!inst) return;
    const double hsnap = ArgR(args, argc, 0), vsnap = ArgR(args, argc, 1);
    // A coordinate counts as snapped within 0.001 of the nearest multiple, which absorbs float
    // rounding. On a grid of 32, 64.0005 passes and 64.01 does not. A snap of 0 or less never
    // fails its axis, and the check also avoids dividing by zero.
    auto off = [](double v, double snap) { return snap > 0 && std::fabs(v - snap * std::nearbyint(v / snap)) >= 0.001; };
    RValue_SetReal(r, off(inst->i_x, hsnap) || off(inst->i_y, vsnap) ? 0 : 1);
}

void F_move_towards_point(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // Unlike its neighbours that use SelfOrSay, this one ignores a self that is no instance
    // without raising a message.
    if (AsInstance(self)) Instance_MoveTowardsPoint(self, ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2));
}
void F_move_contact_solid(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // The boolean chooses between solid instances (false) and all instances (true). The contact
    // and outside helpers take it second, but Instance_MoveBounce takes it last, after the
    // script's own flag.
    Instance_MoveContact(self, false, ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_move_contact_all(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Instance_MoveContact(self, true, ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_move_outside_solid(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Instance_MoveOutside(self, false, ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_move_outside_all(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Instance_MoveOutside(self, true, ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_move_bounce_solid(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Instance_MoveBounce(self, ArgB(args, argc, 0), false);
}
void F_move_bounce_all(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    Instance_MoveBounce(self, ArgB(args, argc, 0), true);
}

void F_move_wrap(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = AsInstance(self);
    if (!inst || !g_CurrentRoom) return;
    const float margin = ArgF(args, argc, 2);
    // Leaving one side brings the instance in from beyond the other, a full room plus both margins
    // away. In a room 640 wide with margin 16, -20 becomes -20 + 672 = 652, and 660 becomes -12.
    // One lap at most is added, so the result can still lie outside after a very long jump.
    auto wrap = [margin](float v, float size)
    {
        if (v < -margin) v += size + 2 * margin;
        if (v > size + margin) v -= size + 2 * margin;
        return v;
    };
    float x = inst->i_x, y = inst->i_y;
    if (ArgB(args, argc, 0)) x = wrap(x, (float)g_CurrentRoom->width);
    if (ArgB(args, argc, 1)) y = wrap(y, (float)g_CurrentRoom->height);
    if (x != inst->i_x || y != inst->i_y) inst->SetPosition(x, y);
}

void F_motion_set(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = SelfOrSay(self, "motion_set() can only be called from an instance\n");
    if (!inst) return;
    inst->SetDirection(ArgF(args, argc, 0));
    inst->SetSpeed(ArgF(args, argc, 1));
}
void F_motion_add(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = SelfOrSay(self, "motion_add() can only be called from an instance\n");
    if (inst) inst->AddMotion(ArgF(args, argc, 0), ArgF(args, argc, 1));
}

void F_distance_to_point(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    CInstance* inst = SelfOrSay(self, "distance_to_point() can only be called from an instance\n");
    if (!inst) return;
    RefreshBox(inst);
    const double x = ArgR(args, argc, 0), y = ArgR(args, argc, 1);
    // The box is widened to double so that the gap to the double arguments is not rounded to float
    // first.
    const double b[4] = {inst->i_bbox[0], inst->i_bbox[1], inst->i_bbox[2], inst->i_bbox[3]};
    // Each axis gives the signed gap to the nearer edge, or 0 when the point lies between the
    // edges. For a box from 10 to 20, x 25 gives 5 and x 15 gives 0. A point inside the box
    // therefore has distance 0.
    const double dx = x < b[0] ? x - b[0] : x > b[2] ? x - b[2] : 0;
    const double dy = y < b[1] ? y - b[1] : y > b[3] ? y - b[3] : 0;
    RValue_SetReal(r, std::sqrt(dx * dx + dy * dy));
}

void F_distance_to_object(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // This value stands when self is no instance or nothing matches. Since best starts from the
    // same number, it is also the largest distance reported.
    RValue_SetReal(r, 1000000);
    CInstance* me = AsInstance(self);
    if (!me || argc < 1) return;
    float best = 1000000;
    ForEachDesignated(Designator(args, argc, 0), self, other,
                      [&](CInstance* o)
                      {
                          // The caller is left out because its distance to itself would be 0 and
                          // win each time. Returning true keeps the walk going, as a nearer
                          // instance may still follow.
                          if (o == me || !Live(o)) return true;
                          RefreshBox(me);
                          RefreshBox(o);
                          const float* s = me->i_bbox;
                          const float* t = o->i_bbox;
                          // The gap between two intervals, 0 where they overlap. If this box ends
                          // at x 10 and the other starts at 13, dx is 3; with a vertical gap of 4
                          // the distance is 5. Overlapping boxes give 0.
                          const float dx = t[2] < s[0] ? t[2] - s[0] : t[0] > s[2] ? t[0] - s[2] : 0;
                          const float dy = t[3] < s[1] ? t[3] - s[1] : t[1] > s[3] ? t[1] - s[3] : 0;
                          best = std::min(best, std::sqrt(dx * dx + dy * dy));
                          return true;
                      });
    RValue_SetReal(r, best);
}

// move_and_collide's result: every distinct handle met, in the order first met.
struct HitArray
{
    RValue* array; // the builtin's result
    void Push(const RValue& h)
    {
        // Duplicates are found by comparing the packed handle, type and index at once, with a
        // linear scan of what is already stored. Appending writes at the current length, which
        // makes the array grow by one.
        for (int32_t i = 0; i < RefArray_GetLength(array->pArr); ++i)
        {
            const RValue* e = RefArray_GetItem(array->pArr, i);
            if (RValue_Kind(*e) == RVK_Ref && e->v64 == h.v64) return;
        }
        RefArray_SetEntry(array, &h, nullptr, RefArray_GetLength(array->pArr));
    }
};

void F_move_and_collide(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    CInstance* inst = SelfOrSay(self, "Error:: move_and_collide::current self is not an instance");
    if (!inst || argc < 3) return;
    RefArray* a = RefArray_Create();
    if (!a) return;
    // From here the array belongs to the result, so each later return hands back whatever has been
    // gathered, possibly an empty array. HitArray writes straight into it.
    RValue_SetReal(r, 0);
    r.kind = RVK_Array;
    r.pArr = a;
    HitArray hits{&r};
    const float dx = ArgF(args, argc, 0), dy = ArgF(args, argc, 1);
    // An undefined argument counts as not given, so a script can skip one optional value and still
    // supply a later one.
    auto given = [&](int32_t i) { return i < argc && RValue_Kind(args[i]) != RVK_Undefined; };
    const int32_t iterations = given(3) ? VXGI32(args, 3) : 4;
    // The offsets are read once both positions exist in the call (six arguments), and the limits
    // once there are eight. A negative limit means no limit on that axis.
    float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
    if (argc >= 6)
    {
        if (given(4)) xoff = VXGF(args, 4);
        if (given(5)) yoff = VXGF(args, 5);
    }
    if (argc >= 8)
    {
        if (given(6)) maxX = VXGF(args, 6);
        if (given(7)) maxY = VXGF(args, 7);
    }
    RValue* target = &args[2];
    // A target given as the plain number -4 returns here with an empty array and before any
    // movement.
    if (RValue_Kind(*target) == RVK_Number && target->val == NOONE) return;
    RValue hit = RValue_Undefined();
    // Tests the instance's shape at (x, y) and leaves the obstacle in hit. The handle is cleared
    // first, so hit is meaningful just after a true result, and it must be pushed before the next
    // call.
    auto blocked = [&](float x, float y)
    {
        RValue_Free(&hit);
        hit = RValue_Undefined();
        return PlaceAny(self, other, x, y, target, true, &hit);
    };
    // An instance that already overlaps the target is not moved. The one hit is reported and no
    // attempt is made to get it out.
    if (blocked(inst->i_x, inst->i_y))
    {
        hits.Push(hit);
        return;
    }
    // This also protects the division by len below, which would otherwise be a division by zero.
    if (std::fabs(dx) < Math_Epsilon && std::fabs(dy) < Math_Epsilon) return;
    const bool slide = xoff != 0 || yoff != 0;
    float sx = 0, sy = 0;
    if (slide)
    {
        // Reduced to unit length, so the offsets give a direction and their size has no effect:
        // (3, 4) and (6, 8) both become (0.6, 0.8). The slide test guarantees that n is not 0.
        const float n = std::sqrt(xoff * xoff + yoff * yoff);
        sx = xoff / n;
        sy = yoff / n;
    }
    // Must come before the step is worked out, which divides by iterations.
    if (iterations < 1) return;
    const float len = std::sqrt(dx * dx + dy * dy);
    // The motion is cut into equal steps along its unit direction. For dx 6, dy 8 and 4
    // iterations, len is 10, the direction is (0.6, 0.8) and step is 2.5. More iterations mean
    // shorter steps and a closer approach to the obstacle.
    const float ux = dx / len, uy = dy / len, step = len / (float)iterations;
    float remaining = len;
    // The limits are measured from the starting position, so it is saved before the first
    // SetPosition. Measuring from the current position would let the total drift grow with each
    // step.
    const float x0 = inst->i_x, y0 = inst->i_y;
    // A limit of 0 holds the axis still, and a negative one leaves it free. Testing for maxX >= 0
    // also keeps the lower bound at or below the upper one, which std::clamp requires.
    auto clampX = [&](float x) { return maxX >= 0 ? std::clamp(x, x0 - maxX, x0 + maxX) : x; };
    auto clampY = [&](float y) { return maxY >= 0 ? std::clamp(y, y0 - maxY, y0 + maxY) : y; };
    // One over the square root of 2. The sum of the unit direction and a unit vector at right
    // angles to it has length 1.414, so scaling by C makes the first sideways try exactly one step
    // long. Wider tries come out longer.
    constexpr float C = 0.70710677f;
    for (int32_t i = 0; i < iterations; ++i)
    {
        if (remaining <= 0) break;
        // The number of sideways widths to try shrinks as the steps are used up. With 4 iterations
        // a blocked first step may try 4 widths and a blocked last step one.
        const int32_t j = iterations - i;
        // A wide slide may have used up more than one step, so the last move can be shorter than
        // step.
        const float s = std::min(step, remaining);
        const float cx = clampX(inst->i_x + ux * s), cy = clampY(inst->i_y + uy * s);
        if (!blocked(cx, cy))
        {
            inst->SetPosition(cx, cy);
            remaining -= s;
            continue;
        }
        // The obstacle straight ahead is recorded even if a way around it is found. The same goes
        // for obstacles met by the sideways tries.
        hits.Push(hit);
        bool moved = false;
        for (int32_t k = 1; k <= j && !moved; ++k)
        {
            const float fk = (float)k;
            auto tryAt = [&](float ax, float ay)
            {
                // The try starts from the current position and passes through the same limits as a
                // straight step. It is tested after clamping, so a try flattened by a limit is
                // checked where the instance would really end up.
                const float px = clampX(inst->i_x + ax * C * s), py = clampY(inst->i_y + ay * C * s);
                if (!blocked(px, py))
                {
                    inst->SetPosition(px, py);
                    // Sliding costs distance in proportion to its width: at k 2 with s 2.5 it uses
                    // 5 of the remaining length. Strong deflections therefore end the movement
                    // sooner.
                    remaining -= fk * s;
                    return true;
                }
                hits.Push(hit);
                return false;
            };
            // Given offsets allow sliding in that one direction. Otherwise both perpendiculars are
            // tried, the second just when the first is blocked. Moving along (1, 0) with k 1, the
            // order is (1, -1) and then (1, 1); k 2 gives the steeper (1, -2) and (1, 2).
            if (slide)
                moved = tryAt(ux + fk * sx, uy + fk * sy);
            else
                moved = tryAt(ux + fk * uy, uy - fk * ux) || tryAt(ux - fk * uy, uy + fk * ux);
        }
        // When every try at this position is blocked, a further round would start from the same
        // spot, so the remaining distance is given up.
        if (!moved) break;
    }
    RValue_Free(&hit);
}

// =============================================================================
// [SECTION] instances
// =============================================================================

void F_instance_find(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    SetInstance(r, nullptr);
    const int32_t n = ArgI(args, argc, 1);
    // The count below starts at -1, so a negative n would name a dead instance.
    if (n < 0 || argc < 1) return;
    int32_t counter = -1;
    ForEachDesignated(Designator(args, argc, 0), self, other,
                      [&](CInstance* inst)
                      {
                          // Skipped instances do not advance the counter, so n counts live ones
                          // from 0. With n 1 the walk stops at the second live instance; if there
                          // are fewer, the result stays noone.
                          if (Live(inst)) ++counter;
                          if (counter != n) return true;
                          SetInstance(r, inst);
                          return false;
                      });
}

void F_instance_exists(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    if (argc < 1) return;
    const RValue& v = args[0];
    int32_t id;
    // Arrays, undefined values, plain structs and handles of unrelated types answer 0 without a
    // search. Sending them through Designator would read some of them as numbers and could match
    // an unrelated object.
    switch (RValue_Kind(v))
    {
    case RVK_Array:
    case RVK_Undefined: return;
    case RVK_Struct:
        if (!AsInstance(v.pObj)) return;
        id = static_cast<CInstance*>(v.pObj)->i_id;
        break;
    case RVK_Ref:
        if (Ref_Code(v) != REF_INSTANCE && Ref_Code(v) != REF_OBJECT) return;
        id = Ref_Index(v);
        break;
    default: id = VXGI32(args, 0); break;
    }
    bool found = false;
    // found takes the live state of the instance at hand, and negating it stops the walk at the
    // first live one. Deactivated matches are passed over, so the answer for them is 0.
    ForEachDesignated(id, self, other, [&](CInstance* inst) { return !(found = Live(inst)); });
    RValue_SetReal(r, found ? 1 : 0);
}

void F_instance_number(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    const int32_t id = Designator(args, argc, 0);
    // Self and other are settled here because Instance_Number receives just the id and does not
    // get the two objects. The count is then 1 or 0.
    if (id == -1 || id == -2)
    {
        const CInstance* inst = AsInstance(id == -1 ? self : other);
        RValue_SetReal(r, inst && Live(inst) ? 1 : 0);
        return;
    }
    RValue_SetReal(r, Instance_Number(id));
}

void F_instance_nearest(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetInstance(r, Instance_Nearest(Designator(args, argc, 2), ArgF(args, argc, 0), ArgF(args, argc, 1)));
}
void F_instance_furthest(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetInstance(r, Instance_Furthest(Designator(args, argc, 2), ArgF(args, argc, 0), ArgF(args, argc, 1)));
}

// The optional fifth argument: a struct of variables, undefined, or refused.
CScriptObject* VariablesArgument(RValue* args, int32_t argc)
{
    if (argc < 5 || RValue_Kind(args[4]) == RVK_Undefined) return nullptr;
    if (RValue_Kind(args[4]) == RVK_Struct) return args[4].pObj;
    VM_Error("argument 5 needs to be a struct");
    return nullptr;
}

void F_instance_create_depth(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // A call with too few arguments leaves this -1 handle as the result, not the usual -4. The
    // registration accepts a varying number of arguments, so the minimum is checked here.
    SetInstance(r, nullptr, -1);
    if (argc < 4)
    {
        VM_Error("Insufficient arguments for instance_create_depth");
        return;
    }
    CScriptObject* vars = VariablesArgument(args, argc);
    CInstance* inst = Instance_CreateDepth(Designator(args, argc, 3), VXGI32(args, 2), self, vars, VXGF(args, 0),
                                           VXGF(args, 1));
    SetInstance(r, inst, -1);
}

void F_instance_create_layer(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    SetInstance(r, nullptr, -1);
    if (argc < 4)
    {
        VM_Error("Insufficient arguments for instance_create_layer");
        return;
    }
    CScriptObject* vars = VariablesArgument(args, argc);
    const int32_t object = Designator(args, argc, 3);
    const float x = VXGF(args, 0), y = VXGF(args, 1);
    // A string selects the layer by name, and anything else is read as a layer number.
    CInstance* inst = RValue_Kind(args[2]) == RVK_String
                          ? Instance_CreateLayerByName(object, RValue_StringText(args[2]), self, vars, x, y)
                          : Instance_CreateLayer(object, VXGI32(args, 2), self, vars, x, y);
    SetInstance(r, inst);
}

void F_instance_copy(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (!g_CurrentRoom)
    {
        RValue_SetReal(r, -1);
        return;
    }
    CInstance* source = SelfOrSay(self, "instance_copy : source is not an instance");
    if (!source) return;
    // The id is taken first and written again after CopyFrom, so the copy keeps its own id
    // whatever CopyFrom brought over from the source.
    const int32_t id = Instance_NextId();
    auto* copy = new CInstance(id, source->i_objectindex, true, source->i_x, source->i_y);
    copy->CopyFrom(source, true);
    // As a room's copies: the flags of the source's own layer and collision-tree
    // memberships are not the copy's (it joins a layer by depth and the index anew).
    copy->m_Instflags &= ~(INSTANCE_ON_LAYER | INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE | INSTANCE_IN_TREE);
    copy->i_id = id;
    // The copy joins the room before its events run, so script code in them finds it as a member
    // of the room.
    g_CurrentRoom->AddExistingInstance(copy);
    // With a true argument two events run on the copy as both self and other, and INSTANCE_CREATED
    // is set between them. Without it no event runs here, and this function does not set the flag.
    if (ArgB(args, argc, 0))
    {
        Event_Dispatch(copy, copy, 14, 0);
        copy->m_Instflags |= INSTANCE_CREATED;
        Event_Dispatch(copy, copy, 0, 0);
    }
    SetInstance(r, copy);
}

bool DeprecatedAllowed(const char* name)
{
    // Callers must return on false before touching an instance. The option lets older projects
    // keep using these functions.
    if (g_Options.oldInstanceFunctions) return true;
    VM_Error("Calling %s when it is marked as deprecated", name);
    return false;
}

void F_instance_change(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (!DeprecatedAllowed("instance_change")) return;
    CInstance* inst = SelfOrSay(self, "instance_change() can only be called from an instance\n");
    if (inst) Instance_Change(inst, ArgI(args, argc, 0), ArgB(args, argc, 1));
}

void F_instance_destroy(RValue&, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // A call without arguments destroys self (-1), and the destroy event runs unless the second
    // argument is given and false.
    const int32_t id = argc < 1 ? -1 : Designator(args, argc, 0);
    const bool runEvent = argc < 2 || VXGB(args, 1);
    Instance_DestroyMatching(self, other, id, runEvent, false);
}

void F_instance_id_get(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetInstance(r, nullptr);
    const int32_t n = ArgI(args, argc, 0);
    // The range is checked against the list's count before the walk. The list is linked, so each
    // call walks n nodes, and a script that loops over all indices does work that grows with the
    // square of the count.
    if (!g_CurrentRoom || n < 0 || n >= g_CurrentRoom->activeInstances.count) return;
    CInstance* inst = g_CurrentRoom->activeInstances.head;
    for (int32_t i = 0; i < n && inst; ++i)
        inst = inst->m_pNext;
    SetInstance(r, inst);
}

void F_position_destroy(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Position_Destroy(ArgF(args, argc, 0), ArgF(args, argc, 1));
}
void F_position_change(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!DeprecatedAllowed("position_change")) return;
    Position_Change(ArgI(args, argc, 2), ArgB(args, argc, 3), ArgF(args, argc, 0), ArgF(args, argc, 1));
}

// =============================================================================
// [SECTION] activation
// =============================================================================

// The space: a trailing argument beyond the registered count, else self's.
int32_t SpaceArgument(CScriptObject* self, RValue* args, int32_t argc, int32_t registered)
{
    // The argument counts as a space when the call has exactly one more than the registered
    // number. For instance_deactivate_all, registered with 1, a second argument at index 1 is the
    // space.
    return argc == registered + 1 ? VXGI32(args, registered) : SelfSpace(self);
}

struct ActivationRegion
{
    bool inside = false;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;

    // The script passes a corner and a size, and the far corner is stored: x 100 with width 50
    // gives x2 150. The size is not checked for sign.
    void Set(RValue* args, int32_t argc)
    {
        x1 = ArgF(args, argc, 0);
        y1 = ArgF(args, argc, 1);
        x2 = x1 + ArgF(args, argc, 2);
        y2 = y1 + ArgF(args, argc, 3);
        inside = ArgB(args, argc, 4);
    }
    bool BoxOutside(CInstance* i) const
    {
        // Strict comparisons make a box that just touches an edge count as within the region. The
        // box is refreshed first, which is why the instance is not const.
        RefreshBox(i);
        return i->i_bbox[2] < x1 || i->i_bbox[3] < y1 || i->i_bbox[0] > x2 || i->i_bbox[1] > y2;
    }
};
// The region callbacks capture nothing and read their bounds from here. Set must therefore run
// before the list functions are called, and each region builtin overwrites the previous bounds.
ActivationRegion g_region;

void F_instance_deactivate_all(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    const InstanceCandidateList& list = Instance_ActiveList(SpaceArgument(self, args, argc, 1), nullptr);
    // Deactivating raises the dirty flag, not a rebuild: the list stays as it is.
    const int32_t count = list.count;
    for (int32_t i = 0; i < count; ++i)
        if (Live(list.items[i])) list.items[i]->Deactivate();
    CInstance* me = AsInstance(self);
    // The caller is deactivated with the others and then brought back if notme is true, unless it
    // is dead or marked for removal.
    if (ArgB(args, argc, 0) && me && !(me->m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED))) me->Activate();
}

void F_instance_deactivate_object(RValue&, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    const int32_t space = SpaceArgument(self, args, argc, 1);
    ForEachDesignated(Designator(args, argc, 0), self, other,
                      [&](CInstance* inst)
                      {
                          // Space 3 acts as a wildcard that matches instances of any space; other
                          // values must match the instance's own.
                          if (Live(inst) && (space == 3 || inst->CollisionSpace() == space)) inst->Deactivate();
                          return true;
                      });
}

void F_instance_deactivate_region(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    g_region.Set(args, argc);
    Instance_ActiveList(SpaceArgument(self, args, argc, 6),
                        [](CInstance* i)
                        {
                            // The inequality covers both modes. With inside true, an instance
                            // within the region (BoxOutside false) is deactivated; with inside
                            // false, one outside it is.
                            if (Live(i) && g_region.BoxOutside(i) != g_region.inside) i->Deactivate();
                        });
    CInstance* me = AsInstance(self);
    // notme is applied after the sweep. DeactivatedOnly means a caller that was not deactivated,
    // or that has another skip bit as well, is left alone.
    if (ArgB(args, argc, 5) && me && DeactivatedOnly(me)) me->Activate();
}

void F_instance_activate_all(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    const InstanceCandidateList& list = Instance_DeactivatedList(SpaceArgument(self, args, argc, 0), nullptr);
    // The count is fixed before the loop, and each entry is checked again because activating one
    // does not take it out of the list being walked.
    const int32_t count = list.count;
    for (int32_t i = 0; i < count; ++i)
        if (DeactivatedOnly(list.items[i])) list.items[i]->Activate();
}

void F_instance_activate_object(RValue&, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    const int32_t id = Designator(args, argc, 0);
    auto revive = [](CScriptObject* o)
    {
        CInstance* inst = AsInstance(o);
        if (inst && !(inst->m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED))) inst->Activate();
    };
    // Self and other are at hand already, so no search of the deactivated list is needed. The
    // space argument plays no part in this case.
    if (id == -1 || id == -2) return revive(id == -1 ? self : other);
    // Numbers above 99999 are taken as instance ids and looked up directly, again without regard
    // to the space. Smaller ones are object numbers and need the list walk below.
    if (id > 99999)
    {
        CInstance* inst = VM_FindInstanceById(id);
        if (inst && DeactivatedOnly(inst)) inst->Activate();
        return;
    }
    // Besides -3, negative numbers match nothing here, including the -4 that Designator returns
    // for a missing argument.
    if (id != -3 && id < 0) return;
    const InstanceCandidateList& list = Instance_DeactivatedList(SpaceArgument(self, args, argc, 1), nullptr);
    const int32_t count = list.count;
    for (int32_t i = 0; i < count; ++i)
    {
        CInstance* inst = list.items[i];
        if (DeactivatedOnly(inst) && (id == -3 || Instance_MatchesObject(inst, id))) inst->Activate();
    }
}

void F_instance_activate_region(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    g_region.Set(args, argc);
    Instance_DeactivatedList(SpaceArgument(self, args, argc, 5),
                             [](CInstance* i)
                             {
                                 const ActivationRegion& g = g_region;
                                 // An instance without sprite or mask is judged by its origin
                                 // instead of its box. Points on the border count as inside, as
                                 // they do for boxes.
                                 const bool outside =
                                     HasShape(i) ? g.BoxOutside(i)
                                                 : i->i_y > g.y2 || i->i_x > g.x2 || i->i_x < g.x1 || i->i_y < g.y1;
                                 if (outside != g.inside && DeactivatedOnly(i)) i->Activate();
                             });
}

// =============================================================================
// [SECTION] rooms and game flow
// =============================================================================

int32_t RoomArgument(RValue* args, int32_t argc)
{
    if (argc < 1) return -1;
    return Arg_GetRefInRange(args, 0, REF_ROOM, Room_GetCount(), nullptr, false, false);
}

void F_room_goto(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Room_Goto(RoomArgument(args, argc));
}
void F_room_goto_previous(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Room_GotoPrevious();
}
void F_room_goto_next(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Room_GotoNext();
}
void F_room_restart(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Room_Restart();
}
void F_room_previous(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t room = RoomArgument(args, argc);
    // The existence test comes first, so Room_Previous is asked just for a valid room that is not
    // the first. Otherwise the result is a room handle with index -1. room_next mirrors this at
    // the other end.
    SetRef(r, REF_ROOM, Room_Exists(room) && room != Room_GetFirst() ? Room_Previous(room) : -1);
}
void F_room_next(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t room = RoomArgument(args, argc);
    SetRef(r, REF_ROOM, Room_Exists(room) && room != Room_GetLast() ? Room_Next(room) : -1);
}
// game_end: the end of the frame ends the game (the
// room switch, with its Game End events, when a room runs; else the tick), and the
// shell ends the process with the exit code. Before the game runs (its global
// initialisation) the end is the pending-room code: the rest of the initialisation
// is skipped and no first room is entered. An end already under way (an error's
// -400) stays as it is.
//
// A request made once the game is ending (an earlier game_end, an error's end, or
// one from inside the game-end scripts) is refused whole: the exit code and the
// console line stay those of the end under way.
void F_GameEnd(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Undefined();
    if (Room_IsEnding() || g_GameEnd.requested || g_RunningEndScripts) return;
    if (argc > 0) g_GameEnd.exitCode = RValue_ToInt32(&args[0]);
    // The exit code is stored before the scripts run, and the console line is written after them,
    // so anything they print appears ahead of it.
    Game_RunEndScripts();
    g_ConsoleOutput.Output("###game_end###%d\n", (int)g_GameEnd.exitCode);
    // A game-end script's own room change or error may have ended it already.
    if (Room_IsEnding()) return;
    if (g_CurrentRoom || !g_GameRunning)
        g_PendingRoomCode = ROOM_CODE_END;
    else
        g_GameEnd.requested = true;
}
void F_game_restart(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Room_RequestRestart();
}
void F_game_load(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Game_LoadFromFile(argc > 0 ? VXGS(args, 0) : nullptr);
}
void F_game_save(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Game_SaveToFile(argc > 0 ? VXGS(args, 0) : nullptr);
}
void F_game_save_buffer(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Game_SaveToBuffer(ArgI(args, argc, 0));
}
void F_game_load_buffer(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Game_LoadFromBuffer(ArgI(args, argc, 0));
}
void F_game_change(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Read as the call asks; this platform launches no other game.
    if (argc > 0) (void)VXGS(args, 0);
    if (argc > 1) (void)VXGS(args, 1);
}
void F_sleep(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Timing_Sleep sleeps 3 seconds at most: longer sleeps go in chunks, measured.
    int64_t remaining = (int64_t)ArgI(args, argc, 0) * 1000;
    // The argument is in milliseconds and the loop counts microseconds, widened to 64 bits before
    // the multiplication. 7000 ms is slept as about 3, 3 and 1 seconds. Zero or a negative value
    // does not enter the loop.
    while (remaining > 0)
    {
        const int64_t before = Timing_Time();
        Timing_Sleep(std::min<int64_t>(remaining, 3000000));
        const int64_t slept = Timing_Time() - before;
        // Subtracting the measured time makes up for a sleep that ends early or late. If the clock
        // did not advance, the rest is dropped so that the loop cannot run forever.
        remaining -= slept > 0 ? slept : remaining;
    }
}
void F_scheduler_resolution_set(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
}
void F_scheduler_resolution_get(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // The setter above ignores its argument, so this answer is the same whatever a script has set.
    RValue_SetReal(r, -1);
}
} // namespace

// =============================================================================
// [SECTION] registration
// =============================================================================

void InitGameFunctions()
{
    // Each row gives the script name, the handler and the argument count. A count of -1 leaves the
    // number open, and those handlers check argc themselves. SpaceArgument repeats the counts of
    // the activation builtins, so a count changed in a table must be changed there too.
    static const BuiltinEntry kMotion[] = {
        {"move_random", F_move_random, 2},
        {"place_free", F_place_free, 2},
        {"place_empty", F_place_empty, 2},
        {"place_meeting", F_place_meeting, 3},
        {"place_snapped", F_place_snapped, 2},
        {"move_snap", F_move_snap, 2},
        {"move_towards_point", F_move_towards_point, 3},
        {"move_contact_solid", F_move_contact_solid, 2},
        {"move_contact_all", F_move_contact_all, 2},
        {"move_outside_solid", F_move_outside_solid, 2},
        {"move_outside_all", F_move_outside_all, 2},
        {"move_and_collide", F_move_and_collide, 5},
        {"move_bounce_solid", F_move_bounce_solid, 1},
        {"move_bounce_all", F_move_bounce_all, 1},
        {"move_wrap", F_move_wrap, 3},
        {"motion_set", F_motion_set, 2},
        {"motion_add", F_motion_add, 2},
        {"distance_to_point", F_distance_to_point, 2},
        {"distance_to_object", F_distance_to_object, 1},
    };
    static const BuiltinEntry kQueriesAndInstances[] = {
        {"collision_point", F_collision_point, 5},
        {"collision_point_list", F_collision_point_list, 7},
        {"collision_rectangle", F_collision_rectangle, 7},
        {"collision_rectangle_list", F_collision_rectangle_list, 9},
        {"collision_circle", F_collision_circle, 6},
        {"collision_circle_list", F_collision_circle_list, 8},
        {"collision_ellipse", F_collision_ellipse, 7},
        {"collision_ellipse_list", F_collision_ellipse_list, 9},
        {"collision_line", F_collision_line, 7},
        {"collision_line_list", F_collision_line_list, 9},
        {"instance_find", F_instance_find, 2},
        {"instance_exists", F_instance_exists, 1},
        {"instance_number", F_instance_number, 1},
        {"instance_position", F_instance_position, 3},
        {"instance_position_list", F_instance_position_list, 4},
        {"instance_nearest", F_instance_nearest, 3},
        {"instance_furthest", F_instance_furthest, 3},
        {"instance_place", F_instance_place, 3},
        {"instance_place_list", F_instance_place_list, 5},
        {"instance_create_depth", F_instance_create_depth, -1},
        {"instance_create_layer", F_instance_create_layer, -1},
        {"instance_copy", F_instance_copy, 1},
        {"instance_change", F_instance_change, 2},
        {"instance_destroy", F_instance_destroy, -1},
        {"position_empty", F_position_empty, 2},
        {"position_meeting", F_position_meeting, 3},
        {"position_destroy", F_position_destroy, 2},
        {"position_change", F_position_change, 4},
        {"instance_id_get", F_instance_id_get, 1},
        {"instance_deactivate_all", F_instance_deactivate_all, 1},
        {"instance_deactivate_object", F_instance_deactivate_object, 1},
        {"instance_deactivate_region", F_instance_deactivate_region, 6},
        {"instance_activate_all", F_instance_activate_all, 0},
        {"instance_activate_object", F_instance_activate_object, 1},
        {"instance_activate_region", F_instance_activate_region, 5},
        {"room_goto", F_room_goto, 1},
        {"room_goto_previous", F_room_goto_previous, 0},
        {"room_goto_next", F_room_goto_next, 0},
        {"room_previous", F_room_previous, 1},
        {"room_next", F_room_next, 1},
        {"room_restart", F_room_restart, 0},
    };
    static const BuiltinEntry kFlow[] = {
        {"game_restart", F_game_restart, 0},
        {"game_load", F_game_load, 1},
        {"game_save", F_game_save, 1},
        {"game_save_buffer", F_game_save_buffer, 1},
        {"game_load_buffer", F_game_load_buffer, 1},
        {"game_change", F_game_change, 2},
        {"sleep", F_sleep, 1},
        {"scheduler_resolution_set", F_scheduler_resolution_set, 1},
        {"scheduler_resolution_get", F_scheduler_resolution_get, 0},
    };
    // A load queued by the game before a relaunch belongs to buffers that are gone.
    Game_ForgetQueuedLoad();
    Function_AddTable(kMotion);
    InitSphereVisibleFunction();
    InitMotionPlanningFunctions();
    Function_AddTable(kQueriesAndInstances);
    // Added on its own because it takes an extra false argument that the table rows do not carry.
    // Its count is open, as the exit code may be left out.
    Function_Add("game_end", F_GameEnd, -1, false);
    Function_AddTable(kFlow);
    InitShapeFunctions();
}
