// Internal to the interpreter: the value-stack accessors every instruction handler
// uses, and the general handlers the handler table and selection name.
//
// Items on the value stack are packed at multiples of 4; every 8-byte access goes
// through memcpy, and RValue itself has alignment 4 (see Code_Main.h).
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"

#include <cmath>
#include <cstring>

namespace vm
{
template <typename T> inline T Peek(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T> inline void Poke(uint8_t* p, const T& v) { memcpy(p, &v, sizeof(T)); }

inline RValue* Val(uint8_t* p) { return reinterpret_cast<RValue*>(p); }
inline uint8_t* Top(VMExecState* st) { return st->pStack + st->stackSize; }

inline uint8_t* PushValue(uint8_t* sp, const RValue& v)
{
    sp -= 16;
    *Val(sp) = v;
    return sp;
}

// Releases what one stack item of type t owns.
inline void ReleaseItem(uint8_t* p, uint32_t t)
{
    if (t == VT_Variable) RValue_Free(Val(p));
    else if (t == VT_String || t == VT_DebugString) RefString_Release(Peek<RefString*>(p));
}

// The code of the running function ends here (after an unrecoverable error).
inline void EndCode(VMExecState* st)
{
    st->pc = st->codeLength;
    st->nextIndex = st->pWordMap ? st->pWordMap[st->codeLength / 4] : 0;
}
} // namespace vm

// The general handler of every opcode is Do<opcode> (the handler table is made
// from the opcode rows). Constants, stack moves, discards, breaks and branches
// (VM_Exec.cpp):
uint8_t* DoPush(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPushI(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoBreak(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoB(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoBT(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoBF(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
// Calls and returns (VM_Frames.cpp), and the fast calls chosen at pre-decoding
// for call.i of a builtin id and of a script id.
uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoExit(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoCallBuiltinFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoCallScriptFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);

// Operator handlers (VM_Operators.cpp).
uint8_t* DoMul(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoDiv(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoRem(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoMod(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoAdd(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoSub(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoAnd(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoOr(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoXor(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoShl(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoShr(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
// The fast int32-to-value conversion chosen at pre-decoding.
uint8_t* DoConvInt32ToValue(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
// conv.i.v itself: the int32 on top becomes a real value in place.
inline uint8_t* VM_ConvInt32ToValue(uint8_t* sp)
{
    const int32_t i = vm::Peek<int32_t>(sp);
    sp -= 12;
    RValue* v = vm::Val(sp);
    v->val = (double)i;
    v->flags = 0;
    v->kind = RVK_Number;
    return sp;
}

// The fast value-to-int32 conversion chosen at pre-decoding (the index of an
// element access): a number or a bool in place, any other kind through DoConv.
uint8_t* DoConvValueToInt32(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
// conv.v.i of a number or a bool, truncated and saturated as Real_ToInt32 does;
// null for any other kind, which only DoConv converts (and reports).
inline uint8_t* VM_ConvNumberToInt32(uint8_t* sp)
{
    const RValue* v = vm::Val(sp);
    const uint32_t k = RValue_Kind(*v);
    if (k != RVK_Number && k != RVK_Bool) return nullptr;
    const double d = v->val;
    // Inside the open range the cast truncates exactly as Real_ToInt32 does; NaN
    // and the saturated ends are its own.
    const int32_t i = d > -2147483649.0 && d < 2147483648.0 ? (int32_t)d : Real_ToInt32(d);
    sp += 12;
    vm::Poke(sp, i);
    return sp;
}

// A whole store that moves no reference: a plain value (a number, a bool, an
// int, a pointer) over a cell that holds none and is no property. It is the copy
// the general store makes, without its roots and barriers, which only references
// need.
inline bool VM_PlainStore(const RValue& value, const RValue& cell)
{
    return !RValue_IsCounted(value) && RValue_Kind(value) != RVK_Undefined && !RValue_IsCounted(cell) &&
           RValue_Kind(cell) != RVK_Accessor;
}

// A whole store of a struct value that is a move: the cell holds nothing counted
// but perhaps a struct that is no property, so releasing it is nothing. The
// caller records the reference (GC_WriteBarrier) and copies the fields.
inline bool VM_StructMove(const RValue& value, const RValue& cell)
{
    if (RValue_Kind(value) != RVK_Struct || RValue_Kind(cell) == RVK_Accessor) return false;
    if (!RValue_IsCounted(cell)) return true;
    return RValue_Kind(cell) == RVK_Struct && !Property_IsObject(&cell);
}

// The element cell an indexed store of value may write in place: the array is
// this code's own (or has no other holder), is writable, and the index is in range
// or one past the end within the capacity, with a plain value over a plain
// element. Null sends the store to the general path, which copies a shared array,
// grows, makes an array of a non-array and reports bad indices.
inline RValue* VM_InPlaceElement(const RValue& holder, int32_t index, const RValue& value)
{
    if (RValue_Kind(holder) != RVK_Array) return nullptr;
    RefArray* const a = holder.pArr;
    if (!a || (a->flags & REFARRAY_IMMUTABLE) || index < 0 || index > a->length || index >= a->capacity)
        return nullptr;
    if (g_ArrayCopyOnWrite && a->ownerTag != VM_ArrayOwner && a->refCount != 1) return nullptr;
    RValue* const e = &a->items[index];
    if (!VM_PlainStore(value, *e)) return nullptr;
    if (a->ownerTag == 0) a->ownerTag = VM_ArrayOwner;
    if (index == a->length) a->length = index + 1;
    return e;
}

// The element an indexed read of a local may copy as it is: the local holds an
// array and the index is in range, with a plain element (no reference, not unset).
// Its array is marked as met by this code, as every element read marks it. Null
// sends the read to the general path, which reports bad indices.
inline const RValue* VM_PlainElement(const RValue& holder, int32_t index)
{
    if (RValue_Kind(holder) != RVK_Array) return nullptr;
    RefArray* const a = holder.pArr;
    if (!a || !a->items || index < 0 || index >= a->length) return nullptr;
    const RValue* const e = &a->items[index];
    if (RValue_IsCounted(*e) || RValue_Kind(*e) == RVK_Unset) return nullptr;
    if (a->ownerTag == 0) a->ownerTag = VM_ArrayOwner;
    return e;
}

// Variable-access handlers (VM_Variables.cpp).
// push.v local.x[i] with the target in the immediate (no array building).
uint8_t* DoPushLocalElem(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPushVariable(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPushLocalFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPushLocal(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPushGlobal(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPushBuiltin(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPop(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPopLocalFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
// pop.v.T local.x with T real, int32, int64, bool or string, no index word and the
// target in the immediate (VM_PopLocalTypedForm).
uint8_t* DoPopLocalTyped(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
inline bool VM_PopLocalTypedForm(uint32_t w, uint32_t refWord)
{
    // Destination variable, target -7 in the immediate, operand present; a source
    // of a fixed type; a reference with no index word and no instance id.
    const uint32_t src = (w >> 20) & 0xF;
    return (w & 0x400FFFFFu) == 0x4005FFF9u && (src == 0 || src == 2 || src == 3 || src == 4 || src == 6) &&
           (refWord & (REF_NO_INDEX | REF_INSTANCE_ID | REF_IMM_TARGET)) == (REF_NO_INDEX | REF_IMM_TARGET);
}
// Break -2, -3, -4, -6, -7, -8, -9.
uint8_t* VM_BreakArrayOp(int32_t op, uint8_t* sp, VMExecState* st);
extern bool g_VMIgnoreBadRefs;

// The comparison epsilon of Set (0.00001 at start). VM_SetEpsilon accepts
// 0 <= epsilon < 1 and stores 0 as 1e-11; false when the value was refused.
extern double Math_Epsilon;
extern double Math_NegEpsilon; // its negation, kept with it
bool VM_SetEpsilon(double epsilon);
double VM_GetEpsilon();

// The decisions of Set on a number difference d (the epsilon rule; NaN is only
// unequal). Every ordered comparison is false for NaN, so NaN needs no test of its
// own: only NE, written as the negation of EQ, comes out true.
inline bool VM_IsLT(double d) { return d < Math_NegEpsilon; }
inline bool VM_IsLE(double d) { return d <= Math_Epsilon; }
inline bool VM_IsEQ(double d) { return d >= Math_NegEpsilon && d <= Math_Epsilon; }
inline bool VM_IsNE(double d) { return !VM_IsEQ(d); }
inline bool VM_IsGE(double d) { return d >= Math_NegEpsilon; }
inline bool VM_IsGT(double d) { return d > Math_Epsilon; }
inline int32_t VM_DecideNumber(double d, uint32_t kind)
{
    switch (kind)
    {
    case CMP_LT: return VM_IsLT(d);
    case CMP_LE: return VM_IsLE(d);
    case CMP_EQ: return VM_IsEQ(d);
    case CMP_NE: return VM_IsNE(d);
    case CMP_GE: return VM_IsGE(d);
    case CMP_GT: return VM_IsGT(d);
    default: return 0;
    }
}

// Branches by the word's 23-bit offset (counted from the instruction itself),
// refusing targets outside the code or inside an operand.
void VM_BranchTo(uint32_t w, VMExecState* st);

// `with` blocks (VM_Env.cpp).
uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st);
