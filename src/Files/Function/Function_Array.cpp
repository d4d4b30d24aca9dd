// The array builtins of element access and of construction and editing (see the
// header); search, callbacks and sets are in Function_ArraySearch.
//
// Index of this file
//   [SECTION] Shared helpers
//   [SECTION] Access
//   [SECTION] Construction and editing
//   [SECTION] Sorting
#include "Files/Function/Function_Array.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Support/Support_Data_Structures.h"

#include <cstring>

// =============================================================================
// [SECTION] Shared helpers
// =============================================================================

void Array_Truncate(RefArray* a, int32_t n)
{
    // A negative length counts as 0, and one at or past the current length changes nothing, so
    // this can shorten an array but not extend it.
    if (n < 0) n = 0;
    // The loop is bounded by the old length, so the length may be lowered only after the dropped
    // elements have been released.
    for (int32_t i = n; i < a->length; ++i)
    {
        if (RValue_IsCounted(a->items[i])) RValue_Free(&a->items[i]);
        a->items[i] = RValue_Real(0.0); // the tail past the length holds 0
    }
    if (n < a->length) a->length = n;
}

// Resolves a pointer value to the cell it refers to. When there is no such cell, v itself comes
// back, still of pointer kind, so the callers' test for an array rejects it.
RValue* Array_Follow(RValue* v)
{
    if (RValue_Kind(*v) != RVK_Ptr) return v;
    RValue* cell = RValue_ElementCell(*v);
    return cell ? cell : v;
}

// Reads an optional offset and length pair at arguments first and first + 1. Left out, they mean
// the whole array: offset 0 and length n. The answer is that of Range_Resolve; callers do not use
// the range when it is false.
bool Array_RangeArgs(const char* name, int32_t argc, RValue* args, int32_t first, int32_t n, ArrayRange* r,
                     uint32_t options)
{
    const double offset = argc > first ? VXGR(args, first) : 0.0;
    const double length = argc > first + 1 ? VXGR(args, first + 1) : (double)n;
    return Range_Resolve(name, offset, length, n, r, options);
}

// Calls a script function with at most four arguments; further ones are dropped. False means an
// exception is pending: the caller must stop and not use the result.
bool Array_CallBack(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* callable,
                    int32_t argc, const RValue* args)
{
    // The pointers refer to the caller's own values, which have to stay alive until the call
    // returns.
    RValue* pointers[4];
    for (int32_t i = 0; i < argc && i < 4; ++i)
        pointers[i] = const_cast<RValue*>(&args[i]);
    VM_CallCallable(self, other, result, argc < 4 ? argc : 4, callable, pointers);
    return !VM_PendingException.pending;
}

namespace
{
// The current array owner for a scope; restored however the scope ends.
struct OwnerScope
{
    // This initializer runs before the constructor body, so it catches the owner from before the
    // change.
    int64_t saved = VM_ArrayOwner;
    explicit OwnerScope(int64_t owner) { VM_ArrayOwner = owner; }
    ~OwnerScope() { VM_ArrayOwner = saved; }
    // A copy would restore the owner a second time, at the end of its own scope.
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;
};

// The out-of-range record of the last element access, taken (the flag cleared).
bool TakeIndexError(int32_t* index, int32_t* length)
{
    // Callers clear the flag, do the access, then take the record; without the clearing, an error
    // left by an earlier access would be reported for this one. The two outputs are written only
    // when the answer is true.
    if (!g_ArrayIndexError.flag) return false;
    g_ArrayIndexError.flag = 0;
    *index = g_ArrayIndexError.index;
    *length = g_ArrayIndexError.length;
    return true;
}

// Releases what the result held before overwriting it, so a counted value there does not lose its
// reference unnoticed.
void SetUndefined(RValue& result)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
}

// A new array (tagged with the current owner) holding copies of elements
// start .. start + count - 1 of a.
RefArray* CopyOf(RefArray* a, int32_t start, int32_t count)
{
    // Precondition: the range lies inside a. Null means the array could not be created; when its
    // storage could not be had the copy comes back empty, so a caller that needs every element has
    // to compare the length.
    RefArray* copy = RefArray_Create();
    if (!copy) return nullptr;
    copy->ownerTag = VM_ArrayOwner;
    if (count <= 0 || !RefArray_Reserve(copy, count)) return copy;
    // Nothing else refers to the new array yet, so it is held as a root while the elements are
    // copied.
    GCTempRoot keep(copy->owner);
    copy->length = count;
    for (int32_t i = 0; i < count; ++i)
        RValue_Copy(&copy->items[i], &a->items[start + i]);
    return copy;
}

// max(8k, 1) exchanges of two positions drawn independently in items[0..k-1].
void Shuffle(RValue* items, int32_t k)
{
    if (k <= 0) return;
    // Counted in 64 bits because 8k leaves the 32-bit range for large k. For k = 3 this is 24
    // exchanges, or 48 random draws.
    const int64_t swaps = (int64_t)k * 8 > 1 ? (int64_t)k * 8 : 1;
    for (int64_t n = 0; n < swaps; ++n)
    {
        const uint32_t i = Random_NextInt(k), j = Random_NextInt(k);
        // Values change places as plain bits: each is still held exactly once afterwards, so no
        // reference is taken or released. Drawing i == j leaves the element where it is.
        const RValue t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
}
} // namespace

// =============================================================================
// [SECTION] Access
// =============================================================================

void F_ArrayLength(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Something that is not an array has length 0; this is not an error.
    const bool isArray = argc > 0 && RValue_Kind(args[0]) == RVK_Array;
    RValue_SetReal(result, isArray ? (double)RefArray_GetLength(args[0].pArr) : 0.0);
}

void F_ArrayLength2D(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    double n = 0;
    if (argc >= 2 && RValue_Kind(args[0]) == RVK_Array && args[0].pArr)
    {
        // The length of one row. A row index outside the array, or a row that is not itself an
        // array, gives 0.
        const int32_t row = VXGI32(args, 1);
        RefArray* a = args[0].pArr;
        if (row >= 0 && row < a->length && RValue_Kind(a->items[row]) == RVK_Array)
            n = RefArray_GetLength(a->items[row].pArr);
    }
    RValue_SetReal(result, n);
}

void F_ArrayHeight2D(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The number of rows, which is the length of the outer array. Any count other than one
    // argument gives 0.
    const bool isArray = argc == 1 && RValue_Kind(args[0]) == RVK_Array;
    RValue_SetReal(result, isArray ? (double)RefArray_GetLength(args[0].pArr) : 0.0);
}

namespace
{
// @@array_get@@ and array_get: the reader clears the index's sign bit, so a
// negative index reads as a large one and fails the range test.
void GetElement(RValue& result, CScriptObject* self, RValue* target, int32_t argc, RValue* args,
                bool mayWrite)
{
    // Shared by both forms of the read. The target is passed apart from args because one caller
    // follows a pointer to find it and the other does not.
    const uint32_t kind = RValue_Kind(*target);
    if (kind != RVK_Array)
    {
        VM_Error("array_get :: argument 0 is not an array %d(%08x)", (int)kind, kind);
        return;
    }
    if (!target->pArr)
    {
        VM_Error("array_get :: takes 2 arguments");
        return;
    }
    // Needs the caller's consent as well as a true third argument; array_get passes false for
    // mayWrite, so its third argument has no effect.
    const bool write = mayWrite && argc >= 3 && VXGB(args, 2);
    // For example, -1 becomes 2147483647.
    const int32_t index = VXGI32(args, 1) & 0x7FFFFFFF;
    g_ArrayIndexError.flag = 0;
    RValue_IndexArray(&result, target, self, index, write, false);
    int32_t bad, length;
    if (TakeIndexError(&bad, &length)) VM_Error("array_get :: Index [%d] out of range [%d]", bad, length);
}
} // namespace

// Differs from F_ArrayGet in two ways: a pointer in the first argument is followed to its array,
// and a third argument may ask for write access.
void F_ArrayGetInternal(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    GetElement(result, self, Array_Follow(&args[0]), argc, args, true);
}

void F_ArrayGet(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    GetElement(result, self, &args[0], argc, args, false);
}

void F_ArraySet(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    (void)result;
    // Null when there are no arguments. The test below looks at argc first, so the null pointer is
    // not read.
    RValue* target = argc > 0 ? Array_Follow(&args[0]) : nullptr;
    if (argc != 3 || RValue_Kind(*target) != RVK_Array || !target->pArr)
    {
        // Picks the message from the argument as passed: an array here means that the count was
        // wrong or the array was null.
        if (argc > 0 && RValue_Kind(args[0]) == RVK_Array)
            VM_Error("array_set :: takes 3 arguments");
        else
            VM_Error("array_set :: argument 0 is not an array");
        return;
    }
    g_ArrayIndexError.flag = 0;
    RefArray_SetEntry(target, &args[2], self, VXGI32(args, 1));
    int32_t bad, length;
    if (TakeIndexError(&bad, &length))
        VM_Error("array_set :: variable Index [%d] out of range [%d]", bad, length);
}

// Stores like F_ArraySet but also answers the new value, as a pre-increment does.
void F_ArraySetPre(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RValue* target = argc > 0 ? Array_Follow(&args[0]) : nullptr;
    if (!target || RValue_Kind(*target) != RVK_Array)
    {
        VM_Error("array_set_pre :: argument 0 is not an array");
        return;
    }
    if (argc != 3 || !target->pArr)
    {
        VM_Error("array_set_pre :: takes 3 arguments");
        return;
    }
    g_ArrayIndexError.flag = 0;
    RefArray_SetEntry(target, &args[2], self, VXGI32(args, 1));
    int32_t bad, length;
    if (TakeIndexError(&bad, &length))
    {
        VM_Error("array_set_pre :: variable Index [%d] out of range [%d]", bad, length);
        return;
    }
    // Reached after a successful store; on an index error the result stays as it was.
    RValue_Copy(&result, &args[2]);
}

// Answers the old value and then stores the new one, as a post-increment does. The old value must
// be readable, so an index past the end is reported and nothing is stored.
void F_ArraySetPost(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 3) return;
    RValue* target = Array_Follow(&args[0]);
    const int32_t index = VXGI32(args, 1);
    g_ArrayIndexError.flag = 0;
    RValue_IndexArray(&result, target, self, index, false, false);
    int32_t bad, length;
    if (TakeIndexError(&bad, &length))
    {
        VM_Error("array_set_post :: variable Index [%d] out of range [%d]", bad, length);
        return;
    }
    // The same index serves the read and the store; it was taken from the arguments once, above.
    if (RValue_Kind(*target) == RVK_Array) RefArray_SetEntry(target, &args[2], self, index);
}

void F_ArrayGet2D(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RValue* target = argc > 0 ? Array_Follow(&args[0]) : nullptr;
    if (!target || RValue_Kind(*target) != RVK_Array)
    {
        VM_Error("array_get_2D :: argument 0 is not an array");
        return;
    }
    if (argc != 3 || !target->pArr)
    {
        VM_Error("array_get_2D :: takes 3 arguments");
        return;
    }
    // Holds the fetched row for the rest of the function, as the second read works on it.
    HeldValue row;
    g_ArrayIndexError.flag = 0;
    {
        // The outer array's own tag is the current owner just for the row fetch; the previous
        // owner is back before the column is read.
        OwnerScope owner(target->pArr->ownerTag);
        RValue_IndexArray(&row.v, target, self, VXGI32(args, 1), false, false);
    }
    RValue* r = Array_Follow(&row.v);
    if (RValue_Kind(*r) == RVK_Array && r->pArr)
        RValue_IndexArray(&result, r, self, VXGI32(args, 2), false, false);
    else
        VM_Error("array_get_2D :: first referenced entry is not an array");
    // One check serves both reads: the flag was cleared once, before the first, so a bad row or a
    // bad column shows up here.
    int32_t bad, length;
    if (TakeIndexError(&bad, &length))
        VM_Error("array_get_2d :: variable Index [%d] out of range [%d]", bad, length);
}

namespace
{
// What the store answers: Plain leaves the result alone, Pre gives the new value, Post the old
// one. The values index kStore2DNames, so their order must match that table.
enum class Store2D
{
    Plain,
    Pre,
    Post
};

// The index text is a format that takes the bad index and the length, in that order; the other
// three are printed as they are through "%s".
struct Store2DNames
{
    const char* notArray;
    const char* count;
    const char* row;
    const char* index;
};

constexpr Store2DNames kStore2DNames[] = {
    {"array_set_2d :: argument 0 is not an array", "array_set_2d :: takes 4 arguments",
     "array_set_2D :: first referenced entry is not an array",
     "array_set_2d :: variable Index [%d] out of range [%d]"},
    {"array_set_2d_pre :: argument 0 is not an array", "array_set_2d_pre :: takes 4 arguments",
     "array_set_2D_pre :: first referenced entry is not an array",
     "array_set_2d_pre :: variable Index [%d] out of range [%d]"},
    {"array_set_2d_post :: argument 0 is not an array", "array_set_2d_post :: takes 4 arguments",
     "array_set_2D_post :: first referenced entry is not an array",
     "array_set_2d_post :: variable Index [%d] out of range [%d]"},
};

void SetElement2D(Store2D mode, RValue& result, CScriptObject* self, int32_t argc, RValue* args)
{
    const Store2DNames& say = kStore2DNames[(int)mode];
    // The order of checks depends on the form. Plain tests the count before it looks at the
    // target, while the other two first insist on an array, so the same bad call can give
    // different messages.
    if (mode == Store2D::Plain && argc != 4)
    {
        VM_Error("%s", say.count);
        return;
    }
    RValue* target = argc > 0 ? Array_Follow(&args[0]) : nullptr;
    if (!target || RValue_Kind(*target) != RVK_Array)
    {
        VM_Error("%s", say.notArray);
        return;
    }
    if (!target->pArr)
    {
        // A null array ends the plain form silently; the other two report the argument count.
        if (mode != Store2D::Plain) VM_Error("%s", say.count);
        return;
    }
    if (argc != 4)
    {
        VM_Error("%s", say.count);
        return;
    }
    const int32_t row = VXGI32(args, 1), column = VXGI32(args, 2);
    HeldValue fetched;
    g_ArrayIndexError.flag = 0;
    {
        // The outer array is the current owner for the fetch: it grows in place.
        OwnerScope owner(target->pArr->ownerTag);
        RValue_IndexArray(&fetched.v, target, self, row, true, true);
    }
    // The store has to reach the element inside the outer array, so the fetch must have produced a
    // pointer to its cell. A row value of any other kind is refused with an error.
    RValue* cell = RValue_Kind(fetched.v) == RVK_Ptr ? RValue_ElementCell(fetched.v) : nullptr;
    if (cell && RValue_Kind(*cell) == RVK_Array && cell->pArr)
    {
        // post reads the element and stores in any case (the store grows the row).
        if (mode == Store2D::Post) RValue_IndexArray(&result, cell, self, column, false, false);
        // Stores through the cell, not through a copy of it, so a row that is replaced or grown
        // stays attached to the outer array.
        RefArray_SetEntry(cell, &args[3], self, column);
    }
    else
        VM_Error("%s", say.row);
    // Checked after both accesses, so it covers the row as well as the column.
    int32_t bad, length;
    if (TakeIndexError(&bad, &length))
    {
        VM_Error(say.index, bad, length);
        return;
    }
    // Set last, so a failed store does not answer the new value.
    if (mode == Store2D::Pre) RValue_Copy(&result, &args[3]);
}
} // namespace

void F_ArraySet2D(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    SetElement2D(Store2D::Plain, result, self, argc, args);
}
void F_ArraySet2DPre(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    SetElement2D(Store2D::Pre, result, self, argc, args);
}
void F_ArraySet2DPost(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    SetElement2D(Store2D::Post, result, self, argc, args);
}

void F_ArraySetOwner(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Sets the owner that CopyOf stamps on new arrays and that OwnerScope saves and restores. It
    // stays in force until something else sets it.
    if (argc > 0) VM_ArrayOwner = VXGI64(args, 0);
}

// =============================================================================
// [SECTION] Construction and editing
// =============================================================================

namespace
{
// Arrays nested deeper than this compare as different: an array that holds
// itself must not recurse without end.
constexpr int32_t EQUALS_MAX_DEPTH = 1000;

// Compares length first, then elements in order, and stops at the first difference. A value that
// is not an array makes the answer false, even when both sides are the same.
bool ArraysEqual(const RValue* a, const RValue* b, int32_t depth)
{
    if (RValue_Kind(*a) != RVK_Array || RValue_Kind(*b) != RVK_Array) return false;
    const int32_t n = RefArray_GetLength(a->pArr);
    if (n != RefArray_GetLength(b->pArr)) return false;
    // The same storage is equal without a look at its elements, which also settles an array
    // compared with itself when it contains itself.
    if (a->pArr == b->pArr) return true;
    if (depth >= EQUALS_MAX_DEPTH) return false;
    for (int32_t i = 0; i < n; ++i)
    {
        const RValue* x = &a->pArr->items[i];
        const RValue* y = &b->pArr->items[i];
        // Two nested arrays are compared by content, one level deeper. Any other pair, including
        // an array beside a plain value, goes to the value comparison with the VM's epsilon.
        if (RValue_Kind(*x) == RVK_Array && RValue_Kind(*y) == RVK_Array)
        {
            if (!ArraysEqual(x, y, depth + 1)) return false;
        }
        else if (Ds_CompareValues(x, y, VM_GetEpsilon()) != 0)
            return false;
    }
    return true;
}
} // namespace

void F_ArrayEquals(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Set before the checks, so a refused call still has a definite answer.
    RValue_SetBool(result, false);
    if (argc != 2) VM_Error("array_equals :: takes 2 arguments");
    if (argc < 2) return;
    RValue_SetBool(result, ArraysEqual(&args[0], &args[1], 0));
}

void F_ArrayCreate(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The result becomes an empty array at once, so each early return below answers an array if
    // one could be made.
    RefArray* a = Array_NewResult(result);
    if (!a || argc < 1) return;
    GCTempRoot keepNew(a->owner);
    const int32_t size = VXGI32(args, 0);
    if (size <= 0) return;
    if (argc < 2)
    {
        const RValue zero = RValue_Real(0.0);
        // Storing the last element first sets the length to the full size in one step.
        Array_Put(a, size - 1, &zero); // the zero-filled storage gives 0 everywhere
        return;
    }
    // Going down from the last index makes the first store bring the array to its final size, so
    // later ones need not grow it. The length test inside the loop catches a failure there.
    for (int32_t i = size - 1; i >= 0; --i)
    {
        Array_Put(a, i, &args[1]);
        if (a->length != size) return; // the storage could not be had
    }
}

void F_ArrayCreateExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RefArray* a = Array_NewResult(result);
    if (!a || argc < 2) return;
    GCTempRoot keepNew(a->owner);
    const int32_t size = VXGI32(args, 0);
    RValue* fn = Arg_GetCallable(args, 1, self, other);
    if (!fn || size <= 0) return;
    // Elements the function has not filled yet hold the unset kind, which tells them from a real 0
    // or undefined.
    RValue unset = RValue_Undefined();
    unset.kind = RVK_Unset;
    Array_Put(a, size - 1, &unset);
    if (a->length != size) return;
    HeldValue r;
    for (int32_t i = 0; i < size; ++i)
    {
        const RValue index = RValue_Real((double)i);
        // An exception ends the fill at this element; those after it stay unset.
        if (!Array_CallBack(self, other, &r.v, fn, 1, &index)) return;
        Array_Put(a, i, &r.v);
    }
}

void F_ArrayCopy(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The arguments are destination, destination index, source, source offset and count.
    if (argc != 5)
    {
        VM_Error("array_copy :: takes 5 arguments");
        return;
    }
    RefArray* dest = Arg_GetArray(args, 0, true);
    if (!dest) return;
    RefArray* src = Arg_GetArray(args, 2, false);
    if (!src || src->length == 0) return;
    ArrayRange r;
    // The offset and count are clamped to the source, so the loop below works with what is left of
    // the requested range, possibly nothing.
    Range_Resolve("array_copy", VXGR(args, 3), VXGR(args, 4), src->length, &r, RANGE_CLAMP);
    int32_t at = VXGI32(args, 1);
    // A negative index counts from the end of the destination and stops at 0: with length 5, -2
    // becomes 3 and -9 becomes 0.
    if (at < 0) at = at + dest->length > 0 ? at + dest->length : 0;
    // The sum is made in 64 bits; a copy that would end past the largest 32-bit index is dropped
    // whole.
    if ((int64_t)at + r.count > INT32_MAX) return;
    // From the last to the first: a copy within one array towards higher indices
    // reads each element before it is overwritten.
    for (int32_t j = r.count - 1; j >= 0; --j)
    {
        const int32_t from = r.At(j);
        if (from >= src->length) continue;
        // src->items is looked up again at each step because source and destination may be one
        // array, whose storage can move when the store grows it.
        Array_Put(dest, at + j, &src->items[from]);
    }
}

void F_ArrayResize(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 2) return;
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    int32_t size = VXGI32(args, 1);
    if (size < 0) size = 0;
    // Shrinking goes through Array_Truncate, which releases the dropped elements and puts 0 in
    // their slots. That is what allows the growing path below to raise the length without filling
    // anything.
    if (size <= a->length)
    {
        Array_Truncate(a, size);
        return;
    }
    // When the storage cannot be had the array keeps its old length.
    if (!RefArray_Reserve(a, size)) return; // new elements read as 0
    a->length = size;
}

void F_ArrayPush(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    // Marks the array for the growth policy its flag names, since an array that is pushed to once
    // is likely to be pushed to again.
    a->flags |= REFARRAY_GROW_BY_HALF;
    // The array's own tag is the current owner during the stores, so they act on this array in
    // place.
    OwnerScope owner(a->ownerTag);
    // Taken before the loop, because the first store already changes a->length.
    const int32_t length = a->length;
    if ((int64_t)length + argc - 1 > INT32_MAX) return;
    // From the last value to the first, so the array reaches its final length with the first
    // store. With length 3 and two values, argc is 3: args[2] goes to index 4, then args[1] to
    // index 3.
    for (int32_t i = argc - 1; i >= 1; --i)
        Array_SetIndexed(&args[0], &args[i], self, length + i - 1);
}

void F_ArrayPop(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue* args)
{
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    if (a->length == 0)
    {
        SetUndefined(result);
        return;
    }
    // The value is fetched into the result before the truncation releases the array's own hold on
    // it.
    RValue_IndexArray(&result, &args[0], self, a->length - 1, false, false);
    Array_Truncate(a, a->length - 1);
}

void F_ArrayShift(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue* args)
{
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    if (a->length == 0)
    {
        SetUndefined(result);
        return;
    }
    RValue_IndexArray(&result, &args[0], self, 0, false, false);
    // The first element is released before the move overwrites its slot.
    if (RValue_IsCounted(a->items[0])) RValue_Free(&a->items[0]);
    memmove(a->items, a->items + 1, sizeof(RValue) * (size_t)(a->length - 1));
    // After the move the last slot still has the bits of the element now one place lower. It is
    // overwritten without a release, since that reference belongs to the moved element, and the
    // tail past the length holds 0 again.
    a->items[a->length - 1] = RValue_Real(0.0);
    a->length--;
    // The elements moved as raw memory, not through the storing functions, so the collector is
    // told.
    GC_ArrayMoved(a->owner);
}

void F_ArrayInsert(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 3)
    {
        VM_Error("array_insert :: takes at least 3 arguments.");
        return;
    }
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    // m is the number of values to insert: all arguments after the array and the index.
    const int32_t length = a->length, m = argc - 2;
    int32_t index = VXGI32(args, 1);
    // Negative indices count from the end and stop at the start: with length 4, -1 becomes 3, so
    // the values go before the last element, and -9 becomes 0.
    if (index < -length) index = -length;
    if (index < 0) index += length;
    // Inside the array the elements from index on move up by m. At or past the end nothing has to
    // move, and the stores below extend the array by themselves.
    if (index < length)
    {
        if ((int64_t)length + m > INT32_MAX || !RefArray_GrowFor(a, length + m)) return;
        memmove(a->items + index + m, a->items + index, sizeof(RValue) * (size_t)(length - index));
        // The move left old bits in the gap that also belong to the moved elements; a store there
        // would otherwise release values the array still holds.
        memset((void*)(a->items + index), 0, sizeof(RValue) * (size_t)m); // the gap reads as 0
        a->length = length + m;
        GC_ArrayMoved(a->owner);
    }
    else if ((int64_t)index + m > INT32_MAX)
        return;
    OwnerScope owner(a->ownerTag);
    // From the last value to the first, so an insert past the end grows the array with its first
    // store.
    for (int32_t i = m - 1; i >= 0; --i)
        Array_SetIndexed(&args[0], &args[2 + i], self, index + i);
}

void F_ArrayDelete(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 3)
    {
        VM_Error("array_delete :: takes 3 arguments.");
        return;
    }
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    ArrayRange r;
    if (!Range_Resolve("array_delete", VXGR(args, 1), VXGR(args, 2), a->length, &r, RANGE_NO_ZERO_EXEMPTION))
        return;
    if (r.count <= 0) return;
    // Low gives the smallest index of the range, whichever way the range runs, so what follows can
    // treat it as low .. low + n - 1.
    const int32_t low = r.Low(), n = r.count;
    for (int32_t i = low; i < low + n; ++i)
        if (RValue_IsCounted(a->items[i])) RValue_Free(&a->items[i]);
    // With length 6, low 1 and n 2, elements 3..5 move to 1..3, slots 4 and 5 are set to 0 and the
    // length becomes 4.
    memmove(a->items + low, a->items + low + n, sizeof(RValue) * (size_t)(a->length - low - n));
    // These slots hold leftover bits of elements that moved down, so they are overwritten without
    // being released.
    for (int32_t i = a->length - n; i < a->length; ++i)
        a->items[i] = RValue_Real(0.0);
    a->length -= n;
    GC_ArrayMoved(a->owner);
}

void F_ArrayFirst(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // Set first, so an empty array answers undefined.
    SetUndefined(result);
    RefArray* a = Arg_GetArray(args, 0, false);
    if (a && a->length > 0) RValue_Copy(&result, &a->items[0]);
}

void F_ArrayLast(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // As in F_ArrayFirst, undefined is the answer for an empty array.
    SetUndefined(result);
    RefArray* a = Arg_GetArray(args, 0, false);
    if (a && a->length > 0) RValue_Copy(&result, &a->items[a->length - 1]);
}

void F_ArrayShuffle(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = Arg_GetArray(args, 0, false);
    ArrayRange r;
    // An unusable array, a refused range and an empty range all answer a new empty array.
    if (!a || !Array_RangeArgs("array_shuffle", argc, args, 1, a->length, &r) || r.count <= 0)
    {
        Array_NewResult(result);
        return;
    }
    // The shuffle works on a copy of the range, so the script's array keeps its order. The
    // direction of the range does not matter to a shuffle, hence Low.
    RefArray* copy = CopyOf(a, r.Low(), r.count);
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
    if (!copy) return;
    result.kind = RVK_Array;
    result.pArr = copy;
    Shuffle(copy->items, copy->length);
}

void F_ArrayShuffleExt(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    ArrayRange r;
    if (!Array_RangeArgs("array_shuffle_ext", argc, args, 1, a->length, &r)) return;
    // Shuffles the range inside the script's own array and leaves the elements outside it in
    // place. An empty range makes no exchanges.
    Shuffle(a->items + r.Low(), r.count);
    GC_ArrayMoved(a->owner);
}

void F_ArrayReverse(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The empty result is made before the source is checked, so a refused source or range still
    // answers an array.
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    RefArray* a = Arg_GetArray(args, 0, false);
    if (!a) return;
    ArrayRange r;
    if (!Array_RangeArgs("array_reverse", argc, args, 1, a->length, &r) || r.count <= 0) return;
    if (!RefArray_Reserve(out, r.count)) return;
    out->length = r.count;
    // Step j of the range goes to the mirrored place in the result: for the range 2..4, element 2
    // goes to out[2], element 3 to out[1] and element 4 to out[0].
    for (int32_t j = 0; j < r.count; ++j)
        RValue_Copy(&out->items[r.count - 1 - j], &a->items[r.At(j)]);
}

void F_ArrayReverseExt(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, 0.0);
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    ArrayRange r;
    if (!Array_RangeArgs("array_reverse_ext", argc, args, 1, a->length, &r)) return;
    // Swaps from both ends towards the middle; with an odd count the middle element stays, so 5
    // elements take 2 swaps. The values move as plain bits, which leaves their references as they
    // were.
    for (int32_t j = 0; j < r.count / 2; ++j)
    {
        RValue& x = a->items[r.At(j)];
        RValue& y = a->items[r.At(r.count - 1 - j)];
        const RValue t = x;
        x = y;
        y = t;
    }
    GC_ArrayMoved(a->owner);
    // Answers the number of elements in the range; the 0 set at the top stands for a refused array
    // or range.
    RValue_SetReal(result, (double)r.count);
}

void F_ArrayConcat(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 2)
    {
        VM_Error("array_concat :: needs at least 2 arguments to operate on");
        return;
    }
    RefArray* out = Array_NewResult(result);
    if (!out) return;
    GCTempRoot keepNew(out->owner);
    // A first pass checks every argument and adds up the lengths in 64 bits. The copying pass
    // relies on it when it reads args[i].pArr directly.
    int64_t total = 0;
    for (int32_t i = 0; i < argc; ++i)
    {
        RefArray* a = Arg_GetArray(args, i, false);
        if (!a) return;
        total += a->length;
    }
    if (total == 0 || total > INT32_MAX || !RefArray_Reserve(out, (int32_t)total)) return;
    out->length = (int32_t)total;
    // Filled from the back: at starts at the total and drops before each store, so it reaches 0
    // with the first element of the first array.
    int64_t at = total;
    for (int32_t i = argc - 1; i >= 0; --i)
        for (int32_t e = args[i].pArr->length - 1; e >= 0; --e)
            RValue_Copy(&out->items[--at], &args[i].pArr->items[e]);
}

// =============================================================================
// [SECTION] Sorting
// =============================================================================
//
// The elements are copied out into an array of their own (held as a root, so
// a comparison function that empties the original loses nothing), merge-sorted
// there, and written back when the sort is complete. The merge sort stays in
// bounds and ends whatever a comparison function answers; one that throws
// (a runtime error, or a throw to a catch outside) leaves the array as it was.

namespace
{
// Passed through the sort to the comparison functions. callable is used by CompareByFunction,
// descending by CompareByValue.
struct SortContext
{
    const RValue* callable;
    CScriptObject* self;
    CScriptObject* other;
    bool descending;
    bool stopped; // a comparison threw to a catch outside: the rest answer 0 uncalled
};

// Orders by the VM's own comparison with its epsilon, so values that close count as equal;
// descending turns the sign round.
int32_t CompareByValue(const void* x, const void* y, void* context)
{
    const int32_t c = Ds_CompareValues((const RValue*)x, (const RValue*)y, VM_GetEpsilon());
    return static_cast<SortContext*>(context)->descending ? -c : c;
}

int32_t CompareByFunction(const void* x, const void* y, void* context)
{
    SortContext* sc = static_cast<SortContext*>(context);
    // The sort cannot be broken off from in here, so after a throw the remaining comparisons
    // answer 0 at once and run no more script code.
    if (sc->stopped) return 0;
    // Plain copies that take no references: the work array holds the values while the function
    // runs.
    const RValue pair[2] = {*(const RValue*)x, *(const RValue*)y};
    HeldValue r;
    if (!Array_CallBack(sc->self, sc->other, &r.v, sc->callable, 2, pair))
    {
        sc->stopped = true;
        return 0;
    }
    // The script's answer is taken as a 32-bit integer, so a fraction in it is not kept.
    return RValue_ToInt32(&r.v);
}
} // namespace

void F_ArraySort(RValue&, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RefArray* a = Arg_GetArray(args, 0, true);
    if (!a) return;
    SortContext sc{nullptr, self, other, false, false};
    int32_t (*compare)(const void*, const void*, void*) = CompareByValue;
    // A bool chooses the direction: true sorts ascending, false descending. Any other second
    // argument, or none, goes the way of a comparison function.
    if (argc > 1 && RValue_Kind(args[1]) == RVK_Bool)
        sc.descending = !VXGB(args, 1);
    else
    {
        sc.callable = Arg_GetCallable(args, 1, self, other);
        if (!sc.callable) return;
        compare = CompareByFunction;
    }
    const int32_t n = a->length;
    if (n < 2) return;
    RefArray* work = CopyOf(a, 0, n);
    // CopyOf answers an empty array when the storage could not be had, so the length is compared
    // too; sorting n elements needs all of them.
    if (!work || work->length != n) return;
    GCTempRoot keep(work->owner);
    if (!Ds_SortItems(work->items, n, sizeof(RValue), compare, &sc) || sc.stopped) return;
    // The comparison function may have shortened the original meanwhile, so the length is tested
    // at each step and elements past its present end are not brought back.
    for (int32_t i = 0; i < n && i < a->length; ++i)
        Array_Put(a, i, &work->items[i]);
}
