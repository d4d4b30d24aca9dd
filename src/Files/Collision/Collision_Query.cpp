// The collision and placement queries (see Collision_Query.h).
//
// Index of this file
//   [SECTION] Shared helpers
//   [SECTION] Choosing the index
//   [SECTION] Point, ellipse and position walks
//   [SECTION] Rectangle and line
//   [SECTION] Placement
//   [SECTION] Counting and ranking
//   [SECTION] Moves
//   [SECTION] Rollback exclusion
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Collision/Collision_Query.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Collision/CollisionTree.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Object/Object_Main.h"
#include "Files/IO/Wad_Archive.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cmath>

// [SECTION] Shared helpers -------------------------------------------------------------------

namespace
{
constexpr float kPi = 3.1415927f;

// Yields null both for a null object and for one of another kind, so callers need a single null
// test.
inline CInstance* AsInstance(CScriptObject* o)
{
    return o && o->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(o) : nullptr;
}

inline bool Excluded(const CInstance* inst)
{
    return (inst->m_Instflags & INSTANCE_SKIP_MASK) != 0;
}

inline bool HasRoom()
{
    return g_CurrentRoom != nullptr;
}

// The null result still reaches the caller after the report, so each caller has to test it before
// use.
CInstance* SelfOrReport(CScriptObject* self)
{
    CInstance* inst = AsInstance(self);
    if (!inst) VM_Error("current self is not an instance");
    return inst;
}

void Append(DsList* list, CInstance* inst)
{
    // The whole payload is zeroed before the pointer is stored, so no stray bytes remain where a
    // pointer is narrower than 64 bits.
    RValue v;
    v.v64 = 0;
    v.ptr = inst;
    v.flags = 0;
    v.kind = RVK_Ptr;
    list->Add(&v);
}

// Whether a tree candidate matches the target id (-3, an object with descendants, an id).
inline bool MatchesTarget(const CInstance* inst, int32_t id)
{
    // The order matters: -3 is taken before the range tests. Above 99999 the number is an instance
    // id, from 0 to 99999 an object index, and other negative numbers match nothing.
    if (id == -3) return true;
    if (id > 99999) return inst->i_id == id;
    return id >= 0 && Instance_MatchesObject(inst, id);
}

// The mask sprite decides when one is set; the drawn sprite counts only while i_maskindex is
// negative.
bool HasMaskSprite(const CInstance* inst)
{
    return Sprite_IsValid(inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex);
}

// Puts an instance into the tree of its space with its current box, as a query marks
// its objects; the exclusion mask (which holds the in-tree flag) keeps it from going in twice.
void IndexForQuery(CInstance* inst)
{
    if (inst->m_Instflags & g_CollisionRebuildExcludeMask) return;
    // The box is recomputed without re-indexing: this insertion is the indexing.
    if (inst->m_Instflags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(false);
    RTree* tree = CollisionTree_Get(inst->CollisionSpace());
    // A busy tree is in the middle of a search and must not change under it. The in-tree flag
    // stays unset then, so a later call can still insert the instance.
    if (!tree || tree->busy) return;
    RTreeBranch branch{RTree_RectFromBox(inst->i_bbox), nullptr, inst};
    RTree_InsertRect(tree, branch, &tree->root, 0);
    inst->m_Instflags |= INSTANCE_IN_TREE;
}

// Marks the tree busy for one search so that re-indexing waits.
struct BusyTree
{
    RTree* tree;
    // The destructor clears the flag on every way out of the scope. It writes false rather than
    // the earlier value, so two guards on the same tree must not overlap.
    explicit BusyTree(RTree* t) : tree(t) { tree->busy = true; }
    ~BusyTree() { tree->busy = false; }
    BusyTree(const BusyTree&) = delete;
    BusyTree& operator=(const BusyTree&) = delete;
};

// The level of the root, or 0 without a tree or root; CollisionTree_Prepare weighs it against the
// number of instances.
int32_t TreeHeight(int32_t space)
{
    RTree* t = CollisionTree_Get(space);
    return t && t->root ? t->root->level : 0;
}

// The walk of an object's own-and-descendants list; an entry without an instance ends it.
template <typename F> void ForEachOfObject(CObject* object, F&& f)
{
    for (ObjectInstanceList::Node* n = object ? object->m_instancesRecursive.first : nullptr;
         n && n->instance;)
    {
        // The next node is read before f runs, so the walk does not depend on the current node
        // afterwards. f returns false to stop; a null object gives an empty walk.
        ObjectInstanceList::Node* next = n->next;
        if (!f(n->instance)) return;
        n = next;
    }
}
} // namespace

// [SECTION] Choosing the index ------------------------------------------------------------------

int32_t CollisionTree_Prepare(int32_t id, CObject** objectOut)
{
    // Result: 1 means search the tree, 2 means walk the instances directly, -1 means there is
    // nothing to find. The object is handed out because callers need it for the direct walk in
    // mode 2.
    if (objectOut) *objectOut = nullptr;
    // An instance id names at most one instance, so callers look it up instead of searching a
    // tree.
    if (id > 99999) return 2;
    // While rollback is active the managed instances are kept out of the trees, so a tree search
    // would miss them; their objects have to be walked.
    if (g_CollisionRollbackActive && id >= 0)
    {
        CObject* o = Object_Get(id);
        if (o && (o->m_flags & OBJECT_MANAGED))
        {
            if (objectOut) *objectOut = o;
            return 2;
        }
    }
    if (id == -3)
    {
        if (g_CollisionAllObjectsIndexed) return 1;
        g_CollisionAllObjectsIndexed = true;
        // The object table's order: 512 buckets by index, each in insertion order.
        const int32_t count = Object_Count();
        // With 1000 objects the order is 0, 512, 1, 513 and so on up to 487, 999, then 488, 489 to
        // 511 alone. The insertion order shapes the tree and with it which hit a search meets
        // first.
        for (int32_t bucket = 0; bucket < 512 && bucket < count; ++bucket)
            for (int32_t i = bucket; i < count; i += 512)
            {
                CObject* o = Object_Get(i);
                // Objects with collision events or with the in-tree flag count as indexed already
                // and are passed over.
                if (!o || (o->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE))) continue;
                o->m_flags |= OBJECT_IN_TREE;
                // The plain list is enough here, because descendants are objects of the table too
                // and get their own turn.
                for (ObjectInstanceList::Node* n = o->m_instances.first; n && n->instance; n = n->next)
                    if (HasMaskSprite(n->instance)) IndexForQuery(n->instance);
            }
        return 1;
    }
    // Negative ids other than -3 leave the object null and end in -1, as does an object without
    // instances.
    CObject* object = id >= 0 ? Object_Get(id) : nullptr;
    if (objectOut) *objectOut = object;
    if (!object || !object->m_instancesRecursive.first) return -1;
    const int32_t n = object->m_instancesRecursive.count;
    // Walking a handful of instances beats descending a deeper tree: 2 instances against a root
    // level of 3 give mode 2, while 3 instances go on to the tree. This comes before the marking,
    // so small objects are not indexed for nothing.
    if (n < TreeHeight(0) || n < TreeHeight(1)) return 2;
    if ((object->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE)) || g_CollisionAllObjectsIndexed)
        return 1;
    // Descendants are indexed along with the object's own instances, since a search for this
    // object has to find them as well.
    object->MarkInCollisionTree();
    ForEachOfObject(object,
                    [](CInstance* inst)
                    {
                        IndexForQuery(inst);
                        return true;
                    });
    return 1;
}

// [SECTION] Point, ellipse and position walks -----------------------------------------------------

namespace
{
// The walk of the point, ellipse and position queries over id; test(inst) decides a
// hit. Returns the first hit without a list, else appends them all and returns null.
template <typename Test>
CInstance* WalkTargets(int32_t id, CInstance* self, bool notme, DsList* list, Test&& test)
{
    if (!HasRoom()) return nullptr;
    CInstance* found = nullptr;
    // Returns true to go on and false to stop. With a list it never stops early and found stays
    // null, so callers with a list must look there for the hits.
    auto visit = [&](CInstance* inst)
    {
        if (notme && inst == self) return true;
        if (Excluded(inst) || !test(inst)) return true;
        if (!list)
        {
            found = inst;
            return false;
        }
        Append(list, inst);
        return true;
    };
    if (id == -3)
    {
        for (CInstance* i = Instance_First(); i;)
        {
            // Read before the test runs, so the walk does not rely on i afterwards.
            CInstance* next = i->m_pNext;
            if (!visit(i)) break;
            i = next;
        }
    }
    else if (id > 99999)
    {
        // Skips the lookup when the only possible target is the caller itself, which visit would
        // reject anyway.
        if (!(notme && self && self->i_id == id))
            if (CInstance* inst = VM_FindInstanceById(id)) visit(inst);
    }
    else if (id >= 0)
        ForEachOfObject(Object_Get(id), visit);
    return found;
}
} // namespace

// self matters only for notme. If it is not an instance it becomes null without a report, and then
// nobody is left out. This query and the ellipse one go through all spaces.
CInstance* Instance_CollisionPoint(CScriptObject* self, int32_t id, bool precise, bool notme, DsList* list,
                                   float x, float y)
{
    return WalkTargets(id, AsInstance(self), notme, list,
                       [&](CInstance* i) { return i->CollisionPoint(precise, x, y); });
}

CInstance* Collision_Ellipse(CScriptObject* self, int32_t id, bool precise, bool notme, DsList* list,
                             float x1, float y1, float x2, float y2)
{
    return WalkTargets(id, AsInstance(self), notme, list,
                       [&](CInstance* i) { return i->CollisionEllipse(precise, x1, y1, x2, y2); });
}

// Unlike the point and ellipse queries this one keeps to a single space, is always precise and
// leaves no instance out as the caller.
CInstance* Instance_Position(int32_t space, int32_t id, DsList* list, float x, float y)
{
    return WalkTargets(id, nullptr, false, list,
                       [&](CInstance* i)
                       { return i->CollisionSpace() == space && i->CollisionPoint(true, x, y); });
}

bool Position_HasInstance(int32_t space, int32_t objectOrId, float x, float y)
{
    // Passing no list makes the walk stop at the first hit, which is all a yes or no needs.
    return Instance_Position(space, objectOrId, nullptr, x, y) != nullptr;
}

// [SECTION] Rectangle and line ----------------------------------------------------------------------

namespace
{
// The state of one rectangle or line query, passed through the tree's untyped context pointer. The
// test function is the part that differs, so both shapes share the search and the walk; found is
// set only when there is no list.
struct ShapeSearch
{
    CInstance* self;
    int32_t id;
    bool notme;
    DsList* list;
    CInstance* found;
    bool (*test)(CInstance* inst, const ShapeSearch& s);
    bool precise;
    float x1, y1, x2, y2;
};

bool TestRectangle(CInstance* inst, const ShapeSearch& s)
{
    return inst->CollisionRectangle(s.precise, s.x1, s.y1, s.x2, s.y2);
}
bool TestLine(CInstance* inst, const ShapeSearch& s)
{
    return inst->CollisionLine(s.precise, s.x1, s.y1, s.x2, s.y2);
}

// A hit: false when the search should stop.
bool Hit(ShapeSearch& s, CInstance* inst)
{
    if (!s.list)
    {
        s.found = inst;
        return false;
    }
    Append(s.list, inst);
    return true;
}

// The tree's callback: true asks for the next candidate, false ends the search. The tree holds
// instances of many objects and compares boxes only, so target and exact shape are checked here,
// with the simple tests first.
bool ShapeCandidate(void* data, void* context)
{
    ShapeSearch& s = *static_cast<ShapeSearch*>(context);
    CInstance* inst = AsInstance(static_cast<CScriptObject*>(data));
    if (!inst || Collision_SkipCandidate(inst) || Excluded(inst)) return true;
    if (!MatchesTarget(inst, s.id) || (s.notme && inst == s.self)) return true;
    if (!s.test(inst, s)) return true;
    return Hit(s, inst);
}

CInstance* ShapeQuery(ShapeSearch& s, int32_t space, bool segment)
{
    if (!HasRoom()) return nullptr;
    CObject* object = nullptr;
    const int32_t mode = CollisionTree_Prepare(s.id, &object);
    if (mode == -1) return nullptr;
    if (mode == 1)
    {
        // Has to come before the tree is marked busy: re-indexing waits while it is, and the
        // search would then meet moved instances at their old boxes.
        Instance_UpdateMovedBBoxes();
        RTree* tree = CollisionTree_Get(space);
        if (!tree) return nullptr;
        BusyTree busy(tree);
        int32_t count = 0;
        // Compatibility boxes are stored one less on the right and bottom and tested one
        // unit wider. The segment search clips at the stored right edge, so it can miss a
        // steep line through that last unit: in that mode lines search their bounding
        // rectangle instead, and every shape search reaches one unit further left and up.
        const bool compat = g_Options.collisionCompatibility;
        if (segment && !compat)
        {
            // The segment is passed as its left end plus the offset to the other end, so the x
            // offset is never negative. A line from (10, 0) to (4, 6) becomes start (4, 6) with
            // offset (6, -6).
            const bool leftFirst = s.x1 <= s.x2;
            const float sx = leftFirst ? s.x1 : s.x2, sy = leftFirst ? s.y1 : s.y2;
            const float ex = leftFirst ? s.x2 : s.x1, ey = leftFirst ? s.y2 : s.y1;
            const float seg[4] = {sx, sy, ex - sx, ey - sy};
            RTree_SearchSegment(tree, tree->root, seg, &count, ShapeCandidate, &s);
        }
        else
        {
            const float widen = compat ? 1.0f : 0.0f;
            // The corners may come in any order. In compatibility mode (20, 30) and (10, 10)
            // search the box 9, 9, 20, 30.
            const RTreeRect r{std::min(s.x1, s.x2) - widen, std::min(s.y1, s.y2) - widen,
                              std::max(s.x1, s.x2), std::max(s.y1, s.y2)};
            RTree_SearchRect(tree, tree->root, r, &count, ShapeCandidate, &s);
        }
        return s.found;
    }
    auto visit = [&](CInstance* inst)
    {
        // A tree belongs to one space, but the object lists and the id lookup do not, so the
        // direct walk has to compare the space itself.
        if ((s.notme && inst == s.self) || Excluded(inst) || inst->CollisionSpace() != space) return true;
        if (!s.test(inst, s)) return true;
        return Hit(s, inst);
    };
    if (s.id > 99999)
    {
        if (!(s.notme && s.self && s.self->i_id == s.id))
            if (CInstance* inst = VM_FindInstanceById(s.id)) visit(inst);
    }
    else
        ForEachOfObject(object, visit);
    return s.found;
}
} // namespace

CInstance* Collision_Rectangle(CScriptObject* self, int32_t space, int32_t id, bool precise, bool notme,
                               DsList* list, float x1, float y1, float x2, float y2)
{
    ShapeSearch s{AsInstance(self), id, notme, list, nullptr, TestRectangle, precise, x1, y1, x2, y2};
    return ShapeQuery(s, space, false);
}

CInstance* Collision_Line(CScriptObject* self, int32_t space, int32_t id, bool precise, bool notme,
                          DsList* list, float x1, float y1, float x2, float y2)
{
    ShapeSearch s{AsInstance(self), id, notme, list, nullptr, TestLine, precise, x1, y1, x2, y2};
    return ShapeQuery(s, space, true);
}

// [SECTION] Placement ----------------------------------------------------------------------------------

namespace
{
struct PlaceSearch
{
    CInstance* self;
    int32_t id;
    DsList* list;
    CInstance* found;
    bool solidOnly;
    bool collect; // collect hits (PlaceCollect) or stop at the first (PlaceEmpty)
};

// Tree callback of the placement queries, run while self stands at the tested position. Self is
// ruled out by pointer and by id, because the tree still holds its entry.
bool PlaceCandidate(void* data, void* context)
{
    PlaceSearch& s = *static_cast<PlaceSearch*>(context);
    CInstance* inst = AsInstance(static_cast<CScriptObject*>(data));
    if (!inst || inst == s.self || Collision_SkipCandidate(inst) || Excluded(inst)) return true;
    if (inst->i_id == s.self->i_id || !MatchesTarget(inst, s.id)) return true;
    if (s.solidOnly && !(inst->m_Instflags & INSTANCE_SOLID)) return true;
    // No recomputing is asked for: the moved list was emptied and self's box refreshed before the
    // search. The direct walks skip those steps and pass true instead.
    if (!inst->CollisionInstance(s.self, false)) return true;
    if (s.collect && s.list)
    {
        Append(s.list, inst);
        return true;
    }
    s.found = inst;
    return false;
}

// Searches self's tree with self's current box.
void SearchAroundSelf(PlaceSearch& s)
{
    RTree* tree = CollisionTree_Get(s.self->CollisionSpace());
    if (!tree) return;
    BusyTree busy(tree);
    int32_t count = 0;
    RTree_SearchRect(tree, tree->root, RTree_RectFromBox(s.self->i_bbox), &count, PlaceCandidate, &s);
}

// The test box at the moved position; the tree keeps the entry of the real position.
inline void RefreshMovedBox(CInstance* self)
{
    if (self->m_Instflags & INSTANCE_BBOX_DIRTY) self->ComputeBoundingBox(false);
}

// Place empty (solidOnly false) and place free (true): whether nothing blocks (x, y).
bool PlaceClear(CInstance* self, int32_t id, float x, float y, bool solidOnly)
{
    if (!HasRoom()) return true;
    CObject* object = nullptr;
    const int32_t mode = CollisionTree_Prepare(id, &object);
    if (mode == -1) return true;
    const int32_t space = self->CollisionSpace();
    if (mode == 1)
    {
        // Must run before self is moved. Afterwards it could index self at the test position,
        // which is only meant to last for this query.
        Instance_UpdateMovedBBoxes();
        // Self really stands at (x, y) until this object goes out of scope; its destructor puts
        // self back on each return path.
        CollisionMovedSelf moved(self, x, y, false);
        RefreshMovedBox(self);
        PlaceSearch s{self, id, nullptr, nullptr, solidOnly, false};
        SearchAroundSelf(s);
        return s.found == nullptr;
    }
    CollisionMovedSelf moved(self, x, y, false);
    bool clear = true;
    // The direct walk for mode 2: the first blocking instance settles the answer and stops it.
    auto visit = [&](CInstance* inst)
    {
        if (Excluded(inst) || inst->CollisionSpace() != space) return true;
        if (solidOnly && !(inst->m_Instflags & INSTANCE_SOLID)) return true;
        if (!inst->CollisionInstance(self, true)) return true;
        clear = false;
        return false;
    };
    if (id > 99999)
    {
        if (CInstance* inst = VM_FindInstanceById(id)) visit(inst);
    }
    else
        ForEachOfObject(object, visit);
    return clear;
}
} // namespace

CInstance* Instance_PlaceCollect(CScriptObject* selfObject, int32_t id, DsList* list, float x, float y)
{
    if (!HasRoom()) return nullptr;
    CInstance* self = SelfOrReport(selfObject);
    if (!self) return nullptr;
    CObject* object = nullptr;
    const int32_t mode = CollisionTree_Prepare(id, &object);
    if (mode == -1) return nullptr;
    // collect is on, but without a list PlaceCandidate still stops at the first hit. With a list
    // the result is null and the hits are in the list.
    PlaceSearch s{self, id, list, nullptr, false, true};
    if (mode == 1)
    {
        Instance_UpdateMovedBBoxes();
        // Comes before the move because CollisionMovedSelf copies the box when it is built, and
        // that copy is written back later.
        self->SyncSkeletonBBox(true);
        // The box can be restored here because the moved list has just been brought up to date.
        CollisionMovedSelf moved(self, x, y, true);
        RefreshMovedBox(self);
        SearchAroundSelf(s);
        return s.found;
    }
    const int32_t space = self->CollisionSpace();
    // The moved list was not processed on this path, so self's box may be out of date already and
    // must not be restored as a current one.
    CollisionMovedSelf moved(self, x, y, false);
    auto visit = [&](CInstance* inst)
    {
        if (Excluded(inst) || inst->CollisionSpace() != space) return true;
        if (!inst->CollisionInstance(self, true)) return true;
        if (list)
        {
            Append(list, inst);
            return true;
        }
        s.found = inst;
        return false;
    };
    if (id > 99999)
    {
        if (CInstance* inst = VM_FindInstanceById(id)) visit(inst);
    }
    else
        ForEachOfObject(object, visit);
    return s.found;
}

bool Instance_PlaceMeeting(CScriptObject* selfObject, int32_t id, float x, float y)
{
    // Checked here first so that a wrong self is reported even without a room, where PlaceCollect
    // would return before looking at it.
    if (!SelfOrReport(selfObject)) return false;
    return Instance_PlaceCollect(selfObject, id, nullptr, x, y) != nullptr;
}

bool Instance_PlaceEmpty(CScriptObject* selfObject, int32_t id, float x, float y)
{
    if (!HasRoom()) return true;
    CInstance* self = SelfOrReport(selfObject);
    // With no instance to place, nothing can be blocked, so the answer is true, as it is without a
    // room.
    return !self || PlaceClear(self, id, x, y, false);
}

bool Instance_PlaceFree(CScriptObject* selfObject, float x, float y)
{
    CInstance* self = SelfOrReport(selfObject);
    if (!self || !HasRoom()) return true;
    if (g_CollisionRollbackActive)
    {
        // Managed instances are out of the trees: walk everything.
        const int32_t space = self->CollisionSpace();
        CollisionMovedSelf moved(self, x, y, false);
        // The flag and space tests come before the shape test, which has to recompute boxes. The
        // early return is fine for self: moved puts it back.
        for (CInstance* i = Instance_First(); i; i = i->m_pNext)
            if ((i->m_Instflags & INSTANCE_SOLID) && !Excluded(i) && i->CollisionSpace() == space &&
                i->CollisionInstance(self, true))
                return false;
        return true;
    }
    return PlaceClear(self, -3, x, y, true);
}

// [SECTION] Counting and ranking -------------------------------------------------------------------------

int32_t Instance_Number(int32_t id)
{
    if (!HasRoom()) return 0;
    int32_t n = 0;
    if (id == -3)
    {
        for (CInstance* i = Instance_First(); i; i = i->m_pNext)
            if (!Excluded(i)) ++n;
        return n;
    }
    if (id > 99999)
    {
        CInstance* inst = VM_FindInstanceById(id);
        return inst && !Excluded(inst) ? 1 : 0;
    }
    if (id < 0) return 0;
    ForEachOfObject(Object_Get(id),
                    [&](CInstance* i)
                    {
                        // An instance waiting with a changed object is passed over here and
                        // counted by the change loop below, which asks Instance_MatchesObject;
                        // this way it does not count twice.
                        if (!Excluded(i) && !(i->m_Instflags & INSTANCE_OBJECT_CHANGED)) ++n;
                        return true;
                    });
    for (int32_t k = 0; k < Instance_ObjectChangeCount(); ++k)
    {
        CInstance* i = Instance_ObjectChangeAt(k);
        if (i && !Excluded(i) && Instance_MatchesObject(i, id)) ++n;
    }
    for (int32_t k = 0; k < Instance_ActivationSetCount(); ++k)
    {
        CInstance* i = Instance_ActivationSetAt(k);
        // Only members of the activation set still flagged as on the deactivated list are added;
        // the others are left to the walk above.
        if (i && (i->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST) && !Excluded(i) &&
            Instance_MatchesObject(i, id))
            ++n;
    }
    return n;
}

namespace
{
// Squared distance in single precision; among equal distances the first walked wins.
// A distance that overflowed to infinity still ranks: the first such instance is the
// nearest when no finite one exists (a start value of FLT_MAX alone would find none).
CInstance* Rank(int32_t id, float x, float y, bool nearest)
{
    if (!HasRoom() || id > 99999 || (id < 0 && id != -3)) return nullptr;
    CInstance* best = nullptr;
    // The start value for the furthest is below any squared distance, so an instance exactly at
    // the point, with distance 0, can still win.
    float bestDistance = nearest ? 3.4028235e38f : -1.0f;
    auto visit = [&](CInstance* i)
    {
        if (Excluded(i)) return true;
        const float dx = i->i_x - x, dy = i->i_y - y;
        // Squares rank the same as distances and save the root. An offset of 2e19 already squares
        // to more than a float holds and gives infinity.
        const float d = dx * dx + dy * dy;
        // Strict comparisons keep the first of equals. A distance that is not a number fails every
        // test here and is never chosen.
        const bool better = nearest ? (d < bestDistance || (!best && d == INFINITY)) : d > bestDistance;
        if (better)
        {
            bestDistance = d;
            best = i;
        }
        return true;
    };
    if (id == -3)
    {
        for (CInstance* i = Instance_First(); i; i = i->m_pNext)
            visit(i);
    }
    else
        ForEachOfObject(Object_Get(id), visit);
    return best;
}
} // namespace

// No self is passed in, so an instance asking for its own object can get itself back at distance
// 0.
CInstance* Instance_Nearest(int32_t id, float x, float y)
{
    return Rank(id, x, y, true);
}

CInstance* Instance_Furthest(int32_t id, float x, float y)
{
    return Rank(id, x, y, false);
}

// [SECTION] Moves ------------------------------------------------------------------------------------------

void Instance_MoveSnap(CScriptObject* selfObject, float hsnap, float vsnap)
{
    CInstance* self = SelfOrReport(selfObject);
    if (!self) return;
    float x = self->i_x, y = self->i_y;
    // Halves go to the even multiple in the default rounding mode: with a snap of 16, both 24 (1.5
    // steps) and 40 (2.5 steps) land on 32. A snap of zero or less leaves that axis alone.
    if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}

void Instance_MoveTowardsPoint(CScriptObject* selfObject, float x, float y, float speed)
{
    CInstance* self = AsInstance(selfObject);
    if (!self) return;
    // The offset to the point only sets the direction, and SetSpeed then sets the length, so it
    // must come last. From (0, 0) towards (30, 40) at speed 5 the parts become 3 and 4.
    self->SetHSpeed(x - self->i_x);
    self->SetVSpeed(y - self->i_y);
    self->SetSpeed(speed);
}

namespace
{
// all chooses what blocks: any instance, or solid ones only.
inline bool Free(CInstance* self, bool all, float x, float y)
{
    return all ? Instance_PlaceEmpty(self, -3, x, y) : Instance_PlaceFree(self, x, y);
}

inline int32_t StepLimit(float maxDistance)
{
    // Zero or less means 1000 steps rather than none. Other distances are rounded, so 2.6 allows 3
    // steps and 0.4 allows none.
    if (maxDistance <= 0) return 1000;
    const float r = std::nearbyint(maxDistance);
    // The constant becomes 2147483648 as a float. Converting that or more to int32_t is undefined,
    // so it is capped first.
    return r >= 2147483647.0f ? INT32_MAX : (int32_t)r;
}

// One unit along direction (degrees, y pointing down).
inline void UnitStep(float direction, float* dx, float* dy)
{
    // Direction 90 gives a dx of about 0 and a dy of -1, which is up on the screen.
    const float d = direction * kPi / 180.0f;
    *dx = std::cos(d);
    *dy = -std::sin(d);
}
} // namespace

void Instance_MoveContact(CScriptObject* selfObject, bool all, float direction, float maxDistance)
{
    CInstance* self = SelfOrReport(selfObject);
    // An instance that is already blocked where it stands does not move at all.
    if (!self || !Free(self, all, self->i_x, self->i_y)) return;
    float dx, dy;
    UnitStep(direction, &dx, &dy);
    const int32_t limit = StepLimit(maxDistance);
    for (int32_t step = 0; step < limit; ++step)
    {
        const float nx = self->i_x + dx, ny = self->i_y + dy;
        // The next place is tested before the move, so self ends on the last free place, with less
        // than one step left to the obstacle.
        if (!Free(self, all, nx, ny)) break;
        self->SetPosition(nx, ny);
    }
}

void Instance_MoveOutside(CScriptObject* selfObject, bool all, float direction, float maxDistance)
{
    CInstance* self = SelfOrReport(selfObject);
    if (!self) return;
    float dx, dy;
    UnitStep(direction, &dx, &dy);
    const int32_t limit = StepLimit(maxDistance);
    // The reverse of the contact move: self steps while it is blocked. If the limit runs out
    // first, it stays at the last place reached, free or not.
    for (int32_t step = 0; step < limit && !Free(self, all, self->i_x, self->i_y); ++step)
        self->SetPosition(self->i_x + dx, self->i_y + dy);
}

void Instance_MoveBounce(CScriptObject* selfObject, bool advanced, bool all)
{
    CInstance* self = SelfOrReport(selfObject);
    if (!self) return;
    bool movedBack = false;
    if (!Free(self, all, self->i_x, self->i_y))
    {
        self->SetPosition(self->i_xprevious, self->i_yprevious);
        movedBack = true;
    }
    // Taken after the possible step back, so the probes below start from the previous position
    // when the current one was blocked.
    const float px = self->i_x, py = self->i_y;
    if (!advanced)
    {
        const float hs = self->i_hspeed, vs = self->i_vspeed;
        // Three probes one step ahead: horizontal, vertical and both. Against a wall on the right
        // only the vertical one is free, and just the horizontal speed turns round.
        const bool h = Free(self, all, px + hs, py);
        const bool v = Free(self, all, px, py + vs);
        const bool d = Free(self, all, px + hs, py + vs);
        bool flipH = false, flipV = false;
        if (!h && !v)
            flipH = flipV = true;
        else if (h && v && !d)
            flipH = flipV = true;
        else if (!h)
            flipH = true;
        else if (!v)
            flipV = true;
        if (flipH) self->SetHSpeed(-self->i_hspeed);
        if (flipV) self->SetVSpeed(-self->i_vspeed);
        return;
    }
    const float speed = self->i_speed;
    // The search works in steps of ten degrees from the rounded direction: 47 becomes 50.
    const float m = std::nearbyint(self->i_direction / 10.0f) * 10.0f;
    auto freeAt = [&](float a)
    {
        float dx, dy;
        UnitStep(a, &dx, &dy);
        return Free(self, all, px + speed * dx, py + speed * dy);
    };
    bool needed = movedBack;
    // Turns away from m in both directions until a full step at the current speed is free. The
    // first probe and 34 more reach as far as 350 degrees from m on each side.
    float a1 = m - 10;
    if (!freeAt(a1))
    {
        needed = true;
        for (int32_t k = 0; k < 34; ++k)
        {
            a1 -= 10;
            if (freeAt(a1)) break;
        }
    }
    float a2 = m + 10;
    if (!freeAt(a2))
    {
        needed = true;
        for (int32_t k = 0; k < 34; ++k)
        {
            a2 += 10;
            if (freeAt(a2)) break;
        }
    }
    // The two free angles stand for the surface, and the direction is mirrored on it. With m at
    // 320 and 190 to 350 blocked by a floor, a1 is 180 and a2 is 360, giving 400, that is 40
    // degrees. If no angle is free, the sum comes to m + 180, straight back. Without a step back
    // or a blocked side the direction stays.
    if (needed) self->SetDirection(a1 + a2 + 180 - m);
}

// [SECTION] Rollback exclusion -----------------------------------------------------------------------------

void Collision_ExcludeManaged()
{
    // The mask has to change before the rebuild, which goes by it. IndexForQuery reads the same
    // mask, so later queries do not put managed instances back.
    g_CollisionRebuildExcludeMask |= INSTANCE_MANAGED;
    CollisionTree_Rebuild(true);
}

void Collision_IncludeManaged()
{
    g_CollisionRebuildExcludeMask &= ~INSTANCE_MANAGED;
    CollisionTree_Rebuild(true);
}

// [SECTION] Moved self ----------------------------------------------------------------------

CollisionMovedSelf::CollisionMovedSelf(CInstance* inst, float tx, float ty, bool keepBox)
    : self(inst), x(inst->i_x), y(inst->i_y), restoreBox(keepBox)
{
    // The box is copied before the move. With keepBox the caller must make sure that it is current
    // at this moment, since the destructor declares it so.
    std::copy(inst->i_bbox, inst->i_bbox + 4, box);
    inst->SetPosition(tx, ty);
}

CollisionMovedSelf::~CollisionMovedSelf()
{
    // The position goes back first: moving can mark the box dirty, and that mark must be cleared
    // after it, not before.
    self->SetPosition(x, y);
    if (restoreBox)
    {
        // The remembered box is the one of this position: it is current again.
        std::copy(box, box + 4, self->i_bbox);
        self->m_Instflags &= ~INSTANCE_BBOX_DIRTY;
    }
}
