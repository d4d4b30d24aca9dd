// The array builtins that search, run a script function over a range of
// elements, and build sets of values (see Function_Array.h).
//
// Index of this file
//   [SECTION] Search
//   [SECTION] Callbacks
//   [SECTION] Sets
//
// Sets: values are keyed by RValue_Hash, and two values with one hash are the
// same only when they also compare equal (texts byte for byte; reals and bools
// by their bits; everything else by kind and payload), so strings whose CRC-32
// collide, or undefined and the int32 1, stay apart.
#include "Files/Function/Function_Array.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

#include <cstring>
#include <unordered_map>

namespace
{

bool Equal(const RValue* x, const RValue* y)
{
    return Ds_CompareValues(x, y, VM_GetEpsilon()) == 0;
}

} // namespace

// =============================================================================
// [SECTION] Search
// =============================================================================

namespace
{
// The index of the first element of the range equal to value, -1 for none.
int32_t FindEqual(const char* name, int32_t argc, RValue* args, bool* ranged)
{
    *ranged = false;
    RefArray* a = Arg_GetArray(args, 0, false);
    if (!a) return -1;
    ArrayRange r;
    if (!Array_RangeArgs(name, argc, args, 2, a->length, &r)) return -1;
    *ranged = true;
    const RValue value = argc > 1 ? args[1] : RValue_Undefined();
    for (int32_t j = 0; j < r.count; ++j)
        if (Equal(&a->items[r.At(j)], &value)) return r.At(j);
    return -1;
}
} // namespace

void F_ArrayGetIndex(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    bool ranged;
    RValue_SetReal(result, (double)FindEqual("array_get_index", argc, args, &ranged));
}

void F_ArrayContains(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    bool ranged;
    RValue_SetBool(result, FindEqual("array_contains", argc, args, &ranged) >= 0);
}

void F_ArrayContainsExt(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(result, false);
    RefArray* a = Arg_GetArray(args, 0, false);
    if (!a) return;
    RefArray* values = Arg_GetArray(args, 1, false);
    if (!values) return;
    if (values->length == 0)
    {
        RValue_SetBool(result, true);
        return;
    }
    const bool all = argc > 2 && VXGB(args, 2);
    ArrayRange r;
    if (!Array_RangeArgs("array_contains_ext", argc, args, 3, a->length, &r)) return;
    auto inRange = [&](const RValue* v)
    {
        for (int32_t j = 0; j < r.count; ++j)
            if (Equal(&a->items[r.At(j)], v)) return true;
        return false;
    };
    for (int32_t i = 0; i < values->length; ++i)
    {
        const bool found = inRange(&values->items[i]);
        if (found && !all)
        {
            RValue_SetBool(result, true);
            return;
        }
        if (!found && all) return;
    }
    RValue_SetBool(result, all);
}

// =============================================================================
// [SECTION] Callbacks
// =============================================================================
//
// One loop for all: for each element of the walk, call the function with the
// element and its index (copies, made by the call), then test or store the
// result. A function that shortens the array ends the walk at the new end.

namespace
{
struct Walk
{
    RefArray* a = nullptr;
    RValue* fn = nullptr;
    ArrayRange r;
    CScriptObject* self = nullptr;
    CScriptObject* other = nullptr;

    // Takes the array, the function and the range (offset and length from
    // argument rangeFirst); false leaves the builtin's default result.
    bool Take(const char* name, CScriptObject* s, CScriptObject* o, int32_t argc, RValue* args,
              bool refuseImmutable, int32_t rangeFirst = 2)
    {
        self = s;
        other = o;
        a = Arg_GetArray(args, 0, refuseImmutable);
        if (!a) return false;
        fn = Arg_GetCallable(args, 1, s, o);
        if (!fn) return false;
        return Array_RangeArgs(name, argc, args, rangeFirst, a->length, &r);
    }
    // The element at walk position j still exists.
    bool Has(int32_t j) const { return r.At(j) >= 0 && r.At(j) < a->length; }
    // fn(element j, its index) into *out; false when the element is gone or the
    // call threw to a catch outside (the walk ends either way).
    bool Call(int32_t j, RValue* out) const
    {
        if (!Has(j)) return false;
        const int32_t index = r.At(j);
        const RValue pair[2] = {a->items[index], RValue_Real((double)index)};
        return Array_CallBack(self, other, out, fn, 2, pair);
    }
};

// The index of the first element of the walk whose call gives want, -1 for none.
int32_t FirstWhere(const Walk& w, bool want)
{
    HeldValue r;
    for (int32_t j = 0; j < w.r.count; ++j)
    {
        if (!w.Call(j, &r.v)) break;
        if (RValue_ToBool(&r.v) == want) return w.r.At(j);
    }
    return -1;
}
} // namespace

void F_ArrayFindIndex(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue_SetReal(result, -1.0);
    Walk w;
    if (!w.Take("array_find_index", self, other, argc, args, false)) return;
    RValue_SetReal(result, (double)FirstWhere(w, true));
}

void F_ArrayAny(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue_SetBool(result, false);
    Walk w;
    if (!w.Take("array_any", self, other, argc, args, false)) return;
    RValue_SetBool(result, FirstWhere(w, true) >= 0);
}

void F_ArrayAll(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue_SetBool(result, true);
    Walk w;
    if (!w.Take("array_all", self, other, argc, args, false)) return;
    RValue_SetBool(result, FirstWhere(w, false) < 0);
}

void F_ArrayForeach(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
    Walk w;
    if (!w.Take("array_for_each", self, other, argc, args, false)) return;
    HeldValue r;
    for (int32_t j = 0; j < w.r.count; ++j)
        if (!w.Call(j, &r.v)) break;
}

void F_ArrayReduce(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
    Walk w;
    w.self = self;
    w.other = other;
    w.a = Arg_GetArray(args, 0, false);
    if (!w.a) return;
    w.fn = Arg_GetCallable(args, 1, self, other);
    if (!w.fn) return;
    if (!Array_RangeArgs("array_reduce", argc, args, 3, w.a->length, &w.r, RANGE_QUIET))
    {
        g_ConsoleOutput.Output("array_reduce :: index is not within the array bounds.\n");
        return;
    }
    HeldValue acc;
    int32_t j = 0;
    if (argc >= 3)
        RValue_Copy(&acc.v, &args[2]);
    else
    {
        if (w.r.count <= 0)
        {
            VM_Error("array_reduce :: called with both empty array and no initial value");
            return;
        }
        RValue_Copy(&acc.v, &w.a->items[w.r.At(0)]);
        j = 1;
    }
    HeldValue next;
    for (; j < w.r.count && w.Has(j); ++j)
    {
        const int32_t index = w.r.At(j);
        const RValue three[3] = {acc.v, w.a->items[index], RValue_Real((double)index)};
        if (!Array_CallBack(self, other, &next.v, w.fn, 3, three)) return;
        std::swap(acc.v, next.v); // the old accumulator is released by the next call
    }
    std::swap(result, acc.v);
}

void F_ArrayFilter(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    Walk w;
    if (!w.Take("array_filter", self, other, argc, args, false) || w.r.count <= 0) return;
    RefArray_Reserve(out, w.r.count);
    HeldValue r, element;
    int32_t kept = 0;
    for (int32_t j = 0; j < w.r.count && w.Has(j); ++j)
    {
        RValue_Copy(&element.v, &w.a->items[w.r.At(j)]);
        if (!w.Call(j, &r.v)) return;
        if (RValue_ToBool(&r.v)) Array_Put(out, kept++, &element.v);
    }
}

void F_ArrayFilterExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0.0);
    Walk w;
    if (!w.Take("array_filter_ext", self, other, argc, args, true)) return;
    HeldValue r, element;
    int32_t kept = 0;
    for (int32_t j = 0; j < w.r.count && w.Has(j); ++j)
    {
        RValue_Copy(&element.v, &w.a->items[w.r.At(j)]);
        if (!w.Call(j, &r.v)) return;
        if (!RValue_ToBool(&r.v)) continue;
        const int32_t at = w.r.At(kept++);
        if (at < w.a->length) Array_Put(w.a, at, &element.v);
    }
    RValue_SetReal(result, (double)kept);
}

void F_ArrayMap(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    if (argc < 2)
    {
        VM_Error("array_map : requires at least 2 arguments");
        return;
    }
    Walk w;
    if (!w.Take("array_map", self, other, argc, args, false) || w.r.count <= 0) return;
    RefArray_Reserve(out, w.r.count);
    HeldValue r;
    for (int32_t j = 0; j < w.r.count && w.Call(j, &r.v); ++j)
        Array_Put(out, j, &r.v);
}

void F_ArrayMapExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0.0);
    Walk w;
    if (!w.Take("array_map_ext", self, other, argc, args, true)) return;
    HeldValue r;
    for (int32_t j = 0; j < w.r.count && w.Call(j, &r.v); ++j)
        if (w.Has(j)) Array_Put(w.a, w.r.At(j), &r.v);
    RValue_SetReal(result, (double)w.r.count);
}

void F_ArrayCopyWhile(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    Walk w;
    if (!w.Take("array_copy_while", self, other, argc, args, false) || w.r.count <= 0) return;
    RefArray_Reserve(out, w.r.count);
    HeldValue r, element;
    for (int32_t j = 0; j < w.r.count && w.Has(j); ++j)
    {
        RValue_Copy(&element.v, &w.a->items[w.r.At(j)]);
        if (!w.Call(j, &r.v) || !RValue_ToBool(&r.v)) break;
        Array_Put(out, j, &element.v);
    }
}

// =============================================================================
// [SECTION] Sets
// =============================================================================

namespace
{
bool IsNumberLike(uint32_t kind)
{
    return kind == RVK_Number || kind == RVK_Bool;
}

// Called only for values whose hashes are equal.
bool SameValue(const RValue* x, const RValue* y)
{
    const uint32_t kx = RValue_Kind(*x), ky = RValue_Kind(*y);
    if (kx == RVK_String || ky == RVK_String)
        return kx == ky && strcmp(RValue_StringText(*x), RValue_StringText(*y)) == 0;
    if (kx == ky) return kx == RVK_Undefined || kx == RVK_Null || x->v64 == y->v64;
    return IsNumberLike(kx) && IsNumberLike(ky) && x->v64 == y->v64;
}

// Values by hash, each with a counter; the values stay where they are (no
// callback runs while a set is in use, so the arrays do not change).
class ValueSet
{
  public:
    // The counter of v, or null when v is not in the set.
    int32_t* Find(const RValue* v)
    {
        auto [first, last] = m_entries.equal_range(RValue_Hash(v));
        for (auto it = first; it != last; ++it)
            if (SameValue(it->second.value, v)) return &it->second.count;
        return nullptr;
    }
    // True when v was new (its counter starts at count).
    bool Insert(const RValue* v, int32_t count = 0)
    {
        const uint64_t hash = RValue_Hash(v);
        auto [first, last] = m_entries.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (SameValue(it->second.value, v)) return false;
        m_entries.emplace(hash, Entry{v, count});
        return true;
    }

  private:
    struct Entry
    {
        const RValue* value;
        int32_t count;
    };
    std::unordered_multimap<uint64_t, Entry> m_entries;
};
} // namespace

void F_ArrayUnique(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    RefArray* a = Arg_GetArray(args, 0, false);
    if (!a) return;
    ArrayRange r;
    if (!Array_RangeArgs("array_unique", argc, args, 1, a->length, &r) || r.count <= 0) return;
    RefArray_Reserve(out, r.count);
    ValueSet seen;
    int32_t n = 0;
    for (int32_t j = 0; j < r.count; ++j)
        if (seen.Insert(&a->items[r.At(j)])) Array_Put(out, n++, &a->items[r.At(j)]);
}

void F_ArrayUniqueExt(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0.0);
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    ArrayRange r;
    if (!Array_RangeArgs("array_unique_ext", argc, args, 1, a->length, &r) || r.count <= 0) return;
    // The distinct values are gathered as copies first: writing them back
    // overwrites elements of the range.
    HeldValue list;
    RefArray* distinct = Array_NewResult(list.v);
    if (!distinct) return;
    GCTempRoot keepNew(distinct->owner);
    {
        ValueSet seen;
        for (int32_t j = 0; j < r.count; ++j)
            if (seen.Insert(&a->items[r.At(j)])) Array_Put(distinct, distinct->length, &a->items[r.At(j)]);
    }
    for (int32_t i = 0; i < distinct->length; ++i)
        Array_Put(a, r.At(i), &distinct->items[i]);
    RValue_SetReal(result, (double)distinct->length);
}

void F_ArrayUnion(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    if (argc < 2)
    {
        VM_Error("array_union :: needs at least 2 arguments to operate on");
        return;
    }
    ValueSet seen;
    int64_t total = 0;
    for (int32_t i = 0; i < argc; ++i)
        if (!Arg_GetArray(args, i, false)) return;
    for (int32_t i = 0; i < argc; ++i)
        for (int32_t e = 0; e < args[i].pArr->length; ++e)
            if (seen.Insert(&args[i].pArr->items[e])) ++total;
    if (total == 0 || total > INT32_MAX || !RefArray_Reserve(out, (int32_t)total)) return;
    // The distinct values were counted first, so the storage is allocated once;
    // now each is copied in order of first appearance.
    out->length = (int32_t)total;
    ValueSet again;
    int32_t at = 0;
    for (int32_t i = 0; i < argc; ++i)
        for (int32_t e = 0; e < args[i].pArr->length; ++e)
            if (again.Insert(&args[i].pArr->items[e]))
                RValue_Copy(&out->items[at++], &args[i].pArr->items[e]);
}

void F_ArrayIntersection(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    if (argc < 2)
    {
        VM_Error("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    for (int32_t i = 0; i < argc; ++i)
        if (!Arg_GetArray(args, i, false)) return;
    // Counter i: the value was in arguments 1 to i (duplicates within one
    // argument count once; a value missing from one can never catch up).
    ValueSet counts;
    int32_t smallest = args[0].pArr->length;
    for (int32_t i = 1; i < argc; ++i)
    {
        RefArray* a = args[i].pArr;
        if (a->length < smallest) smallest = a->length;
        for (int32_t e = 0; e < a->length; ++e)
        {
            const RValue* v = &a->items[e];
            int32_t* c = counts.Find(v);
            if (i == 1)
            {
                if (c)
                    *c = 1;
                else
                    counts.Insert(v, 1);
            }
            else if (c && *c == i - 1)
                *c = i;
        }
    }
    if (smallest <= 0 || !RefArray_Reserve(out, smallest)) return;
    int32_t n = 0;
    for (int32_t e = 0; e < args[0].pArr->length && n < smallest; ++e)
    {
        int32_t* c = counts.Find(&args[0].pArr->items[e]);
        if (!c || *c != argc - 1) continue;
        Array_Put(out, n++, &args[0].pArr->items[e]);
        *c = -1;
    }
}
