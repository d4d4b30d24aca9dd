// The state summary and the state diff (see the header).
#include "Files/Rollback/Rollback_Diff.h"

#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Rollback/Rollback_State.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Platform/Console.h"

#include <cstring>
#include <vector>

namespace
{
// The summary and the diff both write through this one accessor, so the console they print to is
// chosen in a single place.
CConsoleOutput& Out()
{
    return g_ConsoleOutput;
}

// Messages the block reader collected are passed as arguments to "%s", so a percent sign inside
// one is printed and not taken as a format.
void PrintMessages(const std::vector<std::string>& messages)
{
    for (const std::string& m : messages)
        Out().Output("%s\n", m.c_str());
}
} // namespace

// Decodes the block once into a local RollbackInspectedState and prints from that, never from the
// raw bytes. The reader's messages come last, after whatever fields it managed to fill.
void Rollback_PrintStateSummary(const uint8_t* block, int32_t length)
{
    RollbackInspectedState s;
    Rollback_InspectState(block, length, &s);
    Out().Output("** state summary **\n");
    Out().Output("current frame: %d, current room: %d\n", (int)s.frame, s.room);
    Out().Output("size: %d bytes\n\n", length);
    Out().Output("number of instances: %d\n", (int)s.instances.size());
    for (CInstance* i : s.instances)
        Out().Output("- %s, x: %4f, y: %4f\n", Object_GetName(i->i_objectindex), i->i_x, i->i_y);
    Out().Output("\n");
    std::string line;
    char hex[16];
    // Each byte takes two hex digits and a space, so bytes 1 and 255 give "01 ff ". The text is
    // gathered in one string and printed with a single call.
    for (uint8_t b : s.input)
    {
        snprintf(hex, sizeof hex, "%02x ", b);
        line += hex;
    }
    Out().Output("\ninput data:\n%s\n", line.c_str());
    Out().Output("random state:\n");
    Out().Output("seed: %d\n", s.random.seed);
    Out().Output("index: %d\n", s.random.index);
    // The same string is used again for the generator words and has to be emptied first, or the
    // input bytes would be printed in front of them.
    line.clear();
    for (uint32_t w : s.random.words)
    {
        // %04x is a minimum width: a full 32-bit word prints eight digits, which with the space
        // and the terminator still fits the 16 bytes of hex.
        snprintf(hex, sizeof hex, "%04x ", w);
        line += hex;
    }
    Out().Output("state: %s\n", line.c_str());
    PrintMessages(s.messages);
}

namespace
{
// The part of a report that stays the same while one instance pair is compared: its position in
// the list and its object name. The context travels along because nested values lead back into
// Rollback_DiffValues, which needs the visited set. It owns nothing, so it must not outlive the
// call that built it.
struct Where
{
    RollbackDiffContext* ctx;
    int32_t index;
    const char* name;
};

void DiffU(const Where& w, const char* label, uint32_t a, uint32_t b)
{
    if (a != b) Out().Output("Instance %d (%s) diff in %s: %u %u\n", w.index, w.name, label, a, b);
}
// Also used for flags, enumerations and element counts, which convert to int32_t without loss of
// meaning for a report.
void DiffD(const Where& w, const char* label, int32_t a, int32_t b)
{
    if (a != b) Out().Output("Instance %d (%s) diff in %s: %d %d\n", w.index, w.name, label, a, b);
}
// Needs both tests to fail before it prints: 0.0 and -0.0 have different bits but compare equal,
// so they are no difference either.
void DiffF(const Where& w, const char* label, float a, float b)
{
    // Bitwise, so that a NaN that stayed a NaN is no difference.
    if (a != b && memcmp(&a, &b, sizeof a) != 0)
        Out().Output("Instance %d (%s) diff in %s: %f %f\n", w.index, w.name, label, a, b);
}
// A null text counts as empty, so null against "" prints nothing. The same replacement is made for
// printing, since %s must not be given a null pointer.
void DiffS(const Where& w, const std::string& label, const char* a, const char* b)
{
    if (strcmp(a ? a : "", b ? b : "") != 0)
        Out().Output("Instance %d (%s) diff in %s: %s %s\n", w.index, w.name, label.c_str(), a ? a : "",
                     b ? b : "");
}

// Compares two curve points field by field. The six fields share one label, so a report names the
// point but not which of its fields differs.
void DiffPoints(const Where& w, const std::string& path, const CurvePoint* a, const CurvePoint* b)
{
    // Both arrays must list the fields in the same order, because the loop pairs them by position.
    const float av[6] = {a->m_posx, a->m_value, a->m_inX, a->m_inY, a->m_outX, a->m_outY};
    const float bv[6] = {b->m_posx, b->m_value, b->m_inX, b->m_inY, b->m_outX, b->m_outY};
    for (int k = 0; k < 6; ++k)
        DiffF(w, path.c_str(), av[k], bv[k]);
}

// Compares name, type and iterations, then the points pairwise. Those first reports share the
// channel's path as label; only the points extend it, as in "path.points[2]".
void DiffChannels(const Where& w, const std::string& path, const AnimationCurveChannel* a,
                  const AnimationCurveChannel* b)
{
    DiffS(w, path, a->m_name, b->m_name);
    DiffD(w, path.c_str(), a->m_type, b->m_type);
    DiffD(w, path.c_str(), a->m_iterations, b->m_iterations);
    const int32_t na = (int32_t)a->m_points.size(), nb = (int32_t)b->m_points.size();
    // With unequal counts the points cannot be paired by position, so the two counts are reported
    // and the points are left alone.
    if (na != nb)
    {
        DiffD(w, path.c_str(), na, nb);
        return;
    }
    for (int32_t i = 0; i < na; ++i)
        DiffPoints(w, path + ".points[" + std::to_string(i) + "]", a->Point((size_t)i), b->Point((size_t)i));
}

// Compares a curve's own fields and then its channels by position. Unequal channel counts are
// printed by the DiffD call above the early return, which then keeps the loop within both lists.
void DiffCurves(const Where& w, const std::string& path, const AnimationCurve* a, const AnimationCurve* b)
{
    DiffS(w, path, a->m_name, b->m_name);
    const int32_t na = (int32_t)a->m_channels.size(), nb = (int32_t)b->m_channels.size();
    DiffD(w, path.c_str(), na, nb);
    DiffD(w, path.c_str(), a->m_fromArchive, b->m_fromArchive);
    if (na != nb) return;
    for (int32_t i = 0; i < na; ++i)
        DiffChannels(w, path + ".channels[" + std::to_string(i) + "]", a->Channel((size_t)i),
                     b->Channel((size_t)i));
}

// Compares two objects in stages: presence, kind, the data particular to that kind, and last the
// script members. A mismatch in presence or kind ends the comparison, because the later stages
// read both sides as the same type.
void DiffObjects(const Where& w, const std::string& path, CScriptObject* a, CScriptObject* b)
{
    if (!a || !b)
    {
        if (a || b)
            Out().Output("Instance %d (%s) diff in %s ojbs: %d %d\n", w.index, w.name, path.c_str(),
                         a ? 1 : 0, b ? 1 : 0);
        return;
    }
    // The casts in the switch below use a's kind for both objects, so they are valid only once the
    // kinds are known to be equal.
    if (a->m_objectKind != b->m_objectKind)
    {
        Out().Output("Instance %d (%s) diff in %s kind: %u %u\n", w.index, w.name, path.c_str(),
                     (unsigned)a->m_objectKind, (unsigned)b->m_objectKind);
        return;
    }
    switch (a->m_objectKind)
    {
    case OBJK_Method:
    {
        // For a method the bound self is what gets compared. When it is unset on both sides there
        // is nothing to follow, otherwise it goes through Rollback_DiffValues, so a self already
        // visited is not walked again.
        const RValue& sa = static_cast<CMethodObject*>(a)->m_boundSelf;
        const RValue& sb = static_cast<CMethodObject*>(b)->m_boundSelf;
        if (RValue_Kind(sa) != RVK_Unset || RValue_Kind(sb) != RVK_Unset)
            Rollback_DiffValues(w.ctx, w.index, w.name, path, &sa, &sb);
        break;
    }
    // Kinds 11, 12 and 13 are handled as a curve, a channel and a point. Each helper can also be
    // reached from the level above it, so a channel held directly by a variable is compared just
    // as one inside a curve.
    case 11: DiffCurves(w, path, static_cast<AnimationCurve*>(a), static_cast<AnimationCurve*>(b)); break;
    case 12:
        DiffChannels(w, path, static_cast<AnimationCurveChannel*>(a), static_cast<AnimationCurveChannel*>(b));
        break;
    case 13: DiffPoints(w, path, static_cast<CurvePoint*>(a), static_cast<CurvePoint*>(b)); break;
    default: break;
    }
    // An object without a member map has nothing to walk. Two missing maps are equal; a single
    // missing one is reported as 1 against 0, a presence flag and not an address.
    if (!a->m_members || !b->m_members)
    {
        if (a->m_members || b->m_members)
            Out().Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", w.index, w.name,
                         path.c_str(), a->m_members ? 1u : 0u, b->m_members ? 1u : 0u);
        return;
    }
    // The suffix shows each step into a struct: member x of a struct held in variable pos is
    // reported as "varMap.pos.varMap.x".
    Rollback_DiffMemberMaps(w.ctx, w.index, w.name, path + ".varMap", a, b);
}

// Compares two arrays element by element, adding the index to the path, as in "varMap.list[2]".
// Elements may be arrays or structs themselves, so this recurses through Rollback_DiffValues.
void DiffArrays(const Where& w, const std::string& path, RefArray* a, RefArray* b)
{
    if (!a || !b)
    {
        if (a || b)
            Out().Output("Instance %d (%s) diff in %s arrays: %d %d\n", w.index, w.name, path.c_str(),
                         a ? 1 : 0, b ? 1 : 0);
        return;
    }
    // A length mismatch is reported alone: the elements are not compared, which also keeps the
    // loop from reading past the shorter array.
    if (a->length != b->length)
    {
        Out().Output("Instance %d (%s) diff in %s array lengths: %d %d\n", w.index, w.name, path.c_str(),
                     a->length, b->length);
        return;
    }
    for (int32_t i = 0; i < a->length; ++i)
        Rollback_DiffValues(w.ctx, w.index, w.name, path + "[" + std::to_string(i) + "]", &a->items[i],
                            &b->items[i]);
}

// Gives the address that stands for a value in the visited set. Two variables holding the same
// struct or array yield the same address, so the shared object is recognised; a plain value is
// known by its own cell, so equal numbers in different cells are not confused.
const void* Location(const RValue* v)
{
    const uint32_t k = RValue_Kind(*v);
    if (k == RVK_Struct && v->pObj) return v->pObj;
    if (k == RVK_Array && v->pArr) return v->pArr;
    return v;
}
} // namespace

// Compares one pair of values and is the point where all recursion meets. Arrays and structs lead
// to DiffArrays and DiffObjects, which call back here for elements, bound selves and, through
// Rollback_DiffMemberMaps, members. The visited set in ctx is what stops that recursion on cyclic
// data.
void Rollback_DiffValues(RollbackDiffContext* ctx, int32_t index, const char* name, const std::string& path,
                         const RValue* a, const RValue* b)
{
    const Where w{ctx, index, name};
    // Compares the raw kind fields, while the switch below goes by RValue_Kind. A difference here
    // is reported and the comparison carries on.
    if (a->kind != b->kind)
        Out().Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", index, name, path.c_str(),
                     (int)a->kind, (int)b->kind);
    const void* la = Location(a);
    const void* lb = Location(b);
    const bool seenA = ctx->visited.count(la) != 0, seenB = ctx->visited.count(lb) != 0;
    // If both sides were met before, the pair needs no second walk. If only one was, the two
    // states share objects differently: for example, base has two variables pointing to one struct
    // where rollback has two separate structs. That is reported as a difference in graph
    // structure, and the contents are not compared.
    if (seenA || seenB)
    {
        if (seenA && seenB) return;
        ctx->visited.insert(la);
        ctx->visited.insert(lb);
        Out().Output(
            "Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n",
            index, name, seenA ? 1u : 0u, seenB ? 1u : 0u);
        return;
    }
    // Both addresses must be entered before descending. A struct that holds itself then finds both
    // sides already seen on the way back and returns; entered afterwards, the recursion would not
    // end.
    ctx->visited.insert(la);
    ctx->visited.insert(lb);
    switch (RValue_Kind(*a))
    {
    // Reals are narrowed to float before the comparison, so a difference too small for a float to
    // hold is not reported.
    case RVK_Number: DiffF(w, path.c_str(), (float)a->val, (float)b->val); break;
    case RVK_Bool: DiffD(w, path.c_str(), (int32_t)a->val, (int32_t)b->val); break;
    case RVK_Int32: DiffD(w, path.c_str(), a->v32, b->v32); break;
    case RVK_String: DiffS(w, path, RValue_StringText(*a), RValue_StringText(*b)); break;
    case RVK_Ptr:
    case RVK_Int64:
    case RVK_Ref:
        if (a->v64 != b->v64)
            Out().Output("Instance %d (%s) diff in %s: %lu %lu\n", index, name, path.c_str(),
                         (unsigned long)a->v64, (unsigned long)b->v64);
        break;
    // These kinds carry no payload to compare; a difference between them has already shown up in
    // the kind check.
    case RVK_Undefined:
    case RVK_Null:
    case RVK_Unset: break;
    // When b is not an array, null is passed in its place, so DiffArrays reports one side as
    // missing and does not read b's payload as an array. Structs are treated the same way in the
    // next case.
    case RVK_Array: DiffArrays(w, path, a->pArr, RValue_Kind(*b) == RVK_Array ? b->pArr : nullptr); break;
    case RVK_Struct: DiffObjects(w, path, a->pObj, RValue_Kind(*b) == RVK_Struct ? b->pObj : nullptr); break;
    default: Out().Output("Type unknown\n"); break;
    }
}

// Compares the members of two objects in iteration order. Members are paired by position and not
// looked up by id, so a different order shows up as differing ids.
void Rollback_DiffMemberMaps(RollbackDiffContext* ctx, int32_t index, const char* name,
                             const std::string& path, CScriptObject* base, CScriptObject* rollback)
{
    // Both member lists are collected first because ForEachMember drives its own loop, and two
    // such loops cannot be stepped side by side. The cells are borrowed from the objects, which
    // must stay unchanged during the walk.
    std::vector<std::pair<int32_t, RValue*>> a, b;
    if (base) base->ForEachMember([&](int32_t id, RValue* cell) { a.push_back({id, cell}); });
    if (rollback) rollback->ForEachMember([&](int32_t id, RValue* cell) { b.push_back({id, cell}); });
    if (a.empty()) return;
    for (size_t k = 0;; ++k)
    {
        const bool moreA = k < a.size(), moreB = k < b.size();
        if (!moreA && !moreB) return;
        // One side ran out first. The side that still has a member prints its position counted
        // from 1 and the other prints 0: with 3 base members and 2 rollback members, k is 2 and
        // the report reads 3 and 0.
        if (!moreA || !moreB)
        {
            Out().Output(
                "Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n",
                index, moreA ? (unsigned)(k + 1) : 0u, moreB ? (unsigned)(k + 1) : 0u);
            return;
        }
        // Values of two different variables are not worth comparing, so the ids alone are reported
        // and the walk goes on with the next position.
        if (a[k].first != b[k].first)
        {
            Out().Output("Instance %d (%s) diff in variable ids %s: %d %d\n", index, name, path.c_str(),
                         a[k].first, b[k].first);
            continue;
        }
        // An id without a name is shown as "?", since a null pointer cannot be appended to a
        // string.
        const char* var = Variable_GetName(a[k].first);
        Rollback_DiffValues(ctx, index, name, path + "." + (var ? var : "?"), a[k].second, b[k].second);
    }
}

// Works from coarse to fine: the first differing byte, then frame, lengths and reader messages,
// then the instances pair by pair. The caller supplies the context, and its visited set spans all
// the instances, so a struct shared by several of them is walked once.
void Rollback_DiffStates(RollbackDiffContext* ctx, const uint8_t* base, int32_t baseLength,
                         const uint8_t* rollback, int32_t rollbackLength)
{
    Out().Output("============= Diff =============\n");
    if (baseLength < 0) baseLength = 0;
    if (rollbackLength < 0) rollbackLength = 0;
    const int32_t shorter = baseLength < rollbackLength ? baseLength : rollbackLength;
    // Starts at the shorter length, which is therefore what gets printed when no common byte
    // differs: blocks of 100 and 120 bytes with the same first 100 report position 100, and two
    // identical blocks of 100 bytes do too.
    int32_t at = shorter;
    for (int32_t i = 0; i < shorter; ++i)
        if (base[i] != rollback[i])
        {
            at = i;
            break;
        }
    Out().Output("Diff at byte position %d\n", at);
    RollbackInspectedState a, b;
    Rollback_InspectState(base, baseLength, &a);
    Rollback_InspectState(rollback, rollbackLength, &b);
    if (a.frame != b.frame)
        Out().Output("Diff in current frame: base: %llu rollback: %llu\n", (unsigned long long)a.frame,
                     (unsigned long long)b.frame);
    if (baseLength != rollbackLength)
        Out().Output("Diff in state len: base: %d rollback: %d\n", baseLength, rollbackLength);
    PrintMessages(a.messages);
    PrintMessages(b.messages);
    // Instances are paired by position in the lists, so with unequal counts the diff ends here and
    // prints its closing line before returning.
    if (a.instances.size() != b.instances.size())
    {
        Out().Output("Diff in number of instances: %d != %d\n", (int)a.instances.size(),
                     (int)b.instances.size());
        Out().Output("=========== End Diff ===========\n");
        return;
    }
    for (size_t n = 0; n < a.instances.size(); ++n)
    {
        CInstance* x = a.instances[n];
        CInstance* y = b.instances[n];
        // Reports carry the position in the list, not an instance id, and the base side's object
        // name. A differing object index is therefore shown under the base name.
        const Where w{ctx, (int32_t)n, Object_GetName(x->i_objectindex)};
        DiffU(w, "m_Instflags", x->m_Instflags, y->m_Instflags);
        DiffD(w, "i_objectindex", x->i_objectindex, y->i_objectindex);
        DiffD(w, "i_spriteindex", x->i_spriteindex, y->i_spriteindex);
        DiffF(w, "i_sequencePos", x->i_sequencePos, y->i_sequencePos);
        DiffF(w, "i_lastSequencePos", x->i_lastSequencePos, y->i_lastSequencePos);
        DiffF(w, "i_sequenceDir", x->i_sequenceDir, y->i_sequenceDir);
        DiffF(w, "i_imageindex", x->i_imageindex, y->i_imageindex);
        DiffF(w, "i_imagespeed", x->i_imagespeed, y->i_imagespeed);
        DiffF(w, "i_imagescalex", x->i_imagescalex, y->i_imagescalex);
        DiffF(w, "i_imagescaley", x->i_imagescaley, y->i_imagescaley);
        DiffF(w, "i_imageangle", x->i_imageangle, y->i_imageangle);
        DiffF(w, "i_imagealpha", x->i_imagealpha, y->i_imagealpha);
        DiffU(w, "i_imageblend", x->i_imageblend, y->i_imageblend);
        DiffD(w, "i_maskindex", x->i_maskindex, y->i_maskindex);
        DiffF(w, "i_depth", x->i_depth, y->i_depth);
        DiffF(w, "i_x", x->i_x, y->i_x);
        DiffF(w, "i_y", x->i_y, y->i_y);
        DiffF(w, "i_xstart", x->i_xstart, y->i_xstart);
        DiffF(w, "i_ystart", x->i_ystart, y->i_ystart);
        DiffF(w, "i_xprevious", x->i_xprevious, y->i_xprevious);
        DiffF(w, "i_yprevious", x->i_yprevious, y->i_yprevious);
        DiffF(w, "i_direction", x->i_direction, y->i_direction);
        DiffF(w, "i_speed", x->i_speed, y->i_speed);
        DiffF(w, "i_friction", x->i_friction, y->i_friction);
        DiffF(w, "i_gravitydir", x->i_gravitydir, y->i_gravitydir);
        DiffF(w, "i_gravity", x->i_gravity, y->i_gravity);
        DiffF(w, "i_hspeed", x->i_hspeed, y->i_hspeed);
        DiffF(w, "i_vspeed", x->i_vspeed, y->i_vspeed);
        // i_bbox is stored as left, top, right, bottom, so right is element 2 and top is element
        // 1.
        DiffF(w, "i_bbox.left", x->i_bbox[0], y->i_bbox[0]);
        DiffF(w, "i_bbox.right", x->i_bbox[2], y->i_bbox[2]);
        DiffF(w, "i_bbox.top", x->i_bbox[1], y->i_bbox[1]);
        DiffF(w, "i_bbox.bottom", x->i_bbox[3], y->i_bbox[3]);
        // The persistent bit is part of m_Instflags and was compared there already; this line
        // repeats it in readable form, so a change in it gives two reports.
        DiffD(w, "persistent", (x->m_Instflags & INSTANCE_PERSISTENT) != 0,
              (y->m_Instflags & INSTANCE_PERSISTENT) != 0);
        // The twelve timers share one label, so a report shows the differing values but not which
        // timer they belong to.
        for (int k = 0; k < 12; ++k)
            DiffD(w, "timer[]", x->timer[k], y->timer[k]);
        // The negations turn both pointers into booleans, so only presence is compared, never the
        // addresses. In the branch below x has a path and, as the flags match, so does y.
        if (!x->pPath != !y->pPath)
            Out().Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", (int)n,
                         x->pPath ? 1 : 0, y->pPath ? 1 : 0);
        else if (x->pPath)
        {
            const CPathTimelineState& p = *x->pPath;
            const CPathTimelineState& q = *y->pPath;
            DiffD(w, "pPath->i_pathindex", p.i_pathindex, q.i_pathindex);
            DiffF(w, "pPath->i_pathposition", p.i_pathposition, q.i_pathposition);
            DiffF(w, "pPath->i_pathpositionprevious", p.i_pathpositionprevious, q.i_pathpositionprevious);
            DiffF(w, "pPath->i_pathspeed", p.i_pathspeed, q.i_pathspeed);
            DiffF(w, "pPath->i_pathscale", p.i_pathscale, q.i_pathscale);
            DiffF(w, "pPath->i_pathorientation", p.i_pathorientation, q.i_pathorientation);
            DiffD(w, "pPath->i_pathend", p.i_pathend, q.i_pathend);
            DiffF(w, "pPath->i_pathxstart", p.i_pathxstart, q.i_pathxstart);
            DiffF(w, "pPath->i_pathystart", p.i_pathystart, q.i_pathystart);
            DiffD(w, "pPath->i_timelineindex", p.i_timelineindex, q.i_timelineindex);
            DiffF(w, "pPath->i_timelineprevposition", p.i_timelineprevposition, q.i_timelineprevposition);
            DiffF(w, "pPath->i_timelineposition", p.i_timelineposition, q.i_timelineposition);
            DiffF(w, "pPath->i_timelinespeed", p.i_timelinespeed, q.i_timelinespeed);
        }
        DiffD(w, "m_nMouseOver", x->m_nMouseOver, y->m_nMouseOver);
        DiffF(w, "i_lastImageNumber", x->i_lastImageNumber, y->i_lastImageNumber);
        // Presence is tested first, as for paths. The instances themselves are then passed as
        // script objects, and "varMap" becomes the root of every member path below.
        if (!x->m_members != !y->m_members)
            Out().Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", (int)n,
                         x->m_members ? 1u : 0u, y->m_members ? 1u : 0u);
        else if (x->m_members)
            Rollback_DiffMemberMaps(ctx, (int32_t)n, w.name, "varMap", x, y);
    }
    Out().Output("=========== End Diff ===========\n");
}
