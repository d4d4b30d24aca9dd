// The array builtins: element access, construction and editing, search,
// callbacks and sets, and the helpers their files share.
//
// New arrays take the current array owner (VM_ArrayOwner) as their owner tag, so
// a later write by code running under another owner copies them first. Builtins
// that change an array in place work on the record the argument holds: no copy.
// Callbacks and comparison functions run through VM_CallCallable, the
// interpreter's path for callable values, with copies of the elements.
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Range.h"

// ---- shared helpers --------------------------------------------------------------
// A value a builtin holds across calls that may throw: released however it ends.
struct HeldValue
{
    RValue v = RValue_Undefined();
    HeldValue() = default;
    ~HeldValue()
    {
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
};
// Releases the elements from n on and makes n the length (n <= length).
void Array_Truncate(RefArray* a, int32_t n);
// The value an argument designates: the element a pointer argument names (only
// pointers the value model handed out), else the argument itself.
RValue* Array_Follow(RValue* v);
// The range of the offset and length arguments at positions first and first + 1
// (read only when given) over n elements; false after the range warning.
bool Array_RangeArgs(const char* name, int32_t argc, RValue* args, int32_t first, int32_t n, ArrayRange* r,
                     uint32_t options = 0);
// Calls callable with argc arguments (copied by the call) for self and other;
// the call's result goes into *result. False when the call left a script
// exception pending (thrown to a catch outside): the builtin then stops at once.
bool Array_CallBack(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* callable,
                    int32_t argc, const RValue* args);

// ---- access -----------------------------------------------------------------------
void F_ArrayLength(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayLength2D(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayHeight2D(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayGetInternal(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_ArrayGet(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySet(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySetPre(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySetPost(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayGet2D(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySet2D(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySet2DPre(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySet2DPost(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySetOwner(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// ---- construction and editing -------------------------------------------------------
void F_ArrayEquals(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCreate(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCopy(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayResize(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayPush(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayPop(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayShift(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayInsert(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayDelete(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySort(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayShuffle(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayShuffleExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayFirst(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayLast(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCreateExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayReverse(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayReverseExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayConcat(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// ---- search, callbacks and sets (Function_ArraySearch) --------------------------------
void F_ArrayFindIndex(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayGetIndex(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayContains(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayContainsExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_ArrayAny(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayAll(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayForeach(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayReduce(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayFilter(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayFilterExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayMap(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayMapExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCopyWhile(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayUnique(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayUniqueExt(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayUnion(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayIntersection(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
