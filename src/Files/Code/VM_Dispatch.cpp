// The interpreter's dispatch: the fast handlers chosen at pre-decoding, the
// handler table and handler selection, the threaded loop's kinds, and the two
// loops, VM_RunLoop (through the opcode table, with the instruction trace) and
// VM_RunLoopThreaded (computed goto over the pre-decoded kinds).
//
// Index of this file
//   [SECTION] Fast handlers
//   [SECTION] Handler table and selection
//   [SECTION] Kinds of the threaded loop
//   [SECTION] Dispatch loops
//
// Transitions that can allocate, throw or re-enter are named in the loops:
//   PROTECT(...)      a handler call in VM_RunLoop
//   CALL_HANDLER(...) a handler call in the threaded loop
//   SYNC_DERIVED()    the threaded loop's deferred state filled in before one
// Calls and returns follow the frame protocol of VM_Internal.h, inlined here for
// the threaded loop's plain cases and called through the handlers otherwise.
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Debug.h"

#include "Files/Code/VM_Internal.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/Code_BuiltinVariable.h"

#include <cstring>

#if !defined(__GNUC__)
#error "the threaded loop needs labels as values (GCC or Clang)"
#endif

using namespace vm;

// A handler call: may raise an error, allocate or run nested code. The guard is the
// catch step of script exceptions (Code_Exception): a native exception inside the
// handler resumes at a catch point or leaves this invocation, and a pending
// exception resumes here or ends this invocation.
#define PROTECT(expr) VM_ProtectedCall([&]() -> uint8_t* { return (expr); }, sp, st)
// The collector's safe point before a handler (its stress steps, and the young
// collection a long script's allocations ask for): between instructions every
// value the code holds is on its stack or in its state, where the root scan finds it.
#define VM_SAFE_POINT() (__builtin_expect((g_GCStress | (int32_t)g_GCYoungDue) != 0, 0) ? GC_SafePoint() : (void)0)

// [SECTION] Fast handlers ------------------------------------------------------------------------
//
// Chosen at pre-decoding for the commonest forms; each takes the general handler
// for anything but the plain case, so messages and conversions stay in one place.

// push.v argbuiltin.argumentK (K < 8, FAST_ARGUMENTS): the argument slot is fixed by
// the handler.
template <int K> static uint8_t* H_PushArgument(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (K < VM_ArgCount && VM_Args)
    {
        const RValue* a = &VM_Args[K];
        if (RValue_Kind(*a) != RVK_Unset)
        {
            sp -= 16;
            RValue* slot = Val(sp);
            slot->flags = a->flags;
            slot->kind = a->kind;
            if (RValue_IsCounted(*a)) RValue_CopyRefPayload(slot, a);
            else slot->v64 = a->v64;
            return sp;
        }
    }
    return DoPushVariable(w, sp, op, st);
}
static const VMHandler kPushArgument[] = {H_PushArgument<0>, H_PushArgument<1>, H_PushArgument<2>,
                                           H_PushArgument<3>, H_PushArgument<4>, H_PushArgument<5>,
                                           H_PushArgument<6>, H_PushArgument<7>};

static uint8_t* H_PushInt32(uint32_t, uint8_t* sp, const uint8_t* op, VMExecState*)
{
    sp -= 4;
    memcpy(sp, op, 4);
    return sp;
}

// A comparison whose next instruction is bt or bf takes that branch itself: the
// branch is not dispatched (the commonest pair in compiled conditions). slot is
// where the comparison's int32 result goes when it stays on the stack.
static inline uint8_t* PushOrBranch(int32_t r, uint8_t* slot, VMExecState* st)
{
    const int32_t at = st->pc;
    if (at < st->codeLength)
    {
        const uint32_t next = st->pCodeWords[(uint32_t)at / 4];
        const uint32_t top = next >> 24;
        if (top == OP_BF || top == OP_BT)
        {
            st->currentOffset = at;
            st->pc = at + 4;
            st->nextIndex++; // past the branch's own entry
            if ((r != 0) == (top == OP_BT)) BranchTo(next, st);
            return slot + 4;
        }
    }
    Poke(slot, r);
    return slot;
}

// set.i.v with a real value beneath the int32.
static uint8_t* H_SetIntValue(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    const RValue* l = Val(sp + 4);
    if (RValue_Kind(*l) != RVK_Number) return DoSet(w, sp, op, st);
    const int32_t r = VM_DecideNumber(l->val - (double)Peek<int32_t>(sp), VMWord::CmpKind(w));
    return PushOrBranch(r, sp + 16, st);
}

// set.i.i: two int32s (their difference never overflows 64 bits).
static uint8_t* H_SetInts(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    const int64_t d = (int64_t)Peek<int32_t>(sp + 4) - (int64_t)Peek<int32_t>(sp);
    return PushOrBranch(VM_DecideNumber((double)d, VMWord::CmpKind(w)), sp + 4, st);
}

// add.i.i and sub.i.i: int32 arithmetic wraps.
template <bool SUB> static uint8_t* H_ArithInts(uint32_t, uint8_t* sp, const uint8_t*, VMExecState*)
{
    const uint32_t a = (uint32_t)Peek<int32_t>(sp + 4), b = (uint32_t)Peek<int32_t>(sp);
    Poke(sp + 4, (int32_t)(SUB ? a - b : a + b));
    return sp + 4;
}

// sub.i.v and add.i.v with a real value beneath the int32: the value's slot takes
// the result and keeps its flags.
template <bool SUB> static uint8_t* H_ArithIntValue(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    RValue* l = Val(sp + 4);
    if (RValue_Kind(*l) != RVK_Number) return SUB ? DoSub(w, sp, op, st) : DoAdd(w, sp, op, st);
    const double b = (double)Peek<int32_t>(sp);
    l->val = SUB ? l->val - b : l->val + b;
    l->kind = RVK_Number;
    return sp + 4;
}

// add.v.v and sub.v.v of two reals.
template <bool SUB> static uint8_t* H_ArithValues(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    const RValue* r = Val(sp);
    RValue* l = Val(sp + 16);
    if (RValue_Kind(*r) != RVK_Number || RValue_Kind(*l) != RVK_Number)
        return SUB ? DoSub(w, sp, op, st) : DoAdd(w, sp, op, st);
    l->val = SUB ? l->val - r->val : l->val + r->val;
    l->kind = RVK_Number;
    return sp + 16;
}

// An instruction whose operand runs past the end of the code.
static uint8_t* H_Truncated(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    VM_Error("Malformed code in %s: instruction %08x at %d runs past the end", st->pName ? st->pName : "<unknown>", w,
             st->currentOffset);
    EndCode(st);
    return sp;
}

// [SECTION] Plain reads -----------------------------------------------------------------------------
//
// The value reads the threaded loop copies inline; the handlers keep the rest.

namespace
{
// A value a local read copies as it is: anything but unset (an error) and an
// array (its copy tags the array's owner from the argument state).
VM_ALWAYS_INLINE bool PlainRead(const RValue& v)
{
    const uint32_t k = RValue_Kind(v);
    return k != RVK_Unset && k != RVK_Array;
}

// Copies the plain value at from into slot, taking its reference.
VM_ALWAYS_INLINE void PushPlain(RValue* slot, const RValue* from)
{
    slot->flags = from->flags;
    slot->kind = from->kind;
    if (RValue_IsCounted(*from)) RValue_CopyRefPayload(slot, from);
    else slot->v64 = from->v64;
}

// The own member id of the struct that holder names, when reading it is a plain
// copy: not an instance (its built-ins), not a property (its getter runs), a
// member that is set; null for anything else.
VM_ALWAYS_INLINE const RValue* PlainMember(const RValue& holder, int32_t id)
{
    if (RValue_Kind(holder) != RVK_Struct) return nullptr;
    CScriptObject* const obj = holder.pObj;
    if (!obj || obj->m_objectKind == OBJK_Instance) return nullptr;
    const RValue* const cell = obj->FindMemberById(id);
    if (!cell || !PlainRead(*cell)) return nullptr;
    if (RValue_Kind(*cell) == RVK_Struct && cell->pObj && cell->pObj->m_objectKind == OBJK_Property) return nullptr;
    return cell;
}

// ScriptCalleeOf for the commonest member call, s.f() with f a real naming a
// script the `method` builtin made no object for and s a struct: the script runs
// bare on s. It answers as ScriptCalleeOf would, which decides everything else.
VM_ALWAYS_INLINE bool ScriptCalleeQuick(const RValue& callee, const RValue& context, VMExecState* st,
                                        ScriptCallee* out)
{
    if (RValue_Kind(callee) == RVK_Number && RValue_Kind(context) == RVK_Struct &&
        callee.val >= FUNC_SCRIPT_BASE && callee.val < FUNC_EXTENSION_BASE)
    {
        const int32_t index = (int32_t)callee.val;
        CScriptDef* const entry = Script_GetEntry(index - FUNC_SCRIPT_BASE);
        if (entry && !Method_FindCached(index))
        {
            BareScriptCallee(entry, context.pObj, st, out);
            return true;
        }
    }
    return ScriptCalleeOf(callee, context, st, out);
}
} // namespace

// [SECTION] Handler table and selection ------------------------------------------------------------

const VMHandler g_VMHandlerTable[32] = {
#define VM_HANDLER_ENTRY(name, index, effect, meaning) Do##name,
    VM_OPCODES(VM_HANDLER_ENTRY)
#undef VM_HANDLER_ENTRY
};
static_assert(sizeof g_VMHandlerTable / sizeof g_VMHandlerTable[0] == VM_OPCODE_COUNT, "a handler per opcode");

namespace
{
// Instruction forms the selection recognises by their whole word (under a mask):
// the target -7 (the running function's locals) in the immediate and an operand.
constexpr uint32_t FORM_MASK_WITH_OPERAND = 0x40FFFFFFu;
constexpr uint32_t FORM_POP_VV_LOCAL = 0x4055FFF9u;  // pop.v.v local.x
constexpr uint32_t FORM_POP_VV_SELF = 0x4055FFFFu;   // pop.v.v self.x
constexpr uint32_t FORM_PUSH_V_LOCAL = 0x4005FFF9u;  // push.v local.x
// conv.i.v with a zero bits-8-to-11 field.
constexpr uint32_t FORM_CONV_MASK = 0x00FF0F00u;
constexpr uint32_t FORM_CONV_I_V = 0x00520000u;
constexpr uint32_t FORM_CONV_V_I = 0x00250000u;
// dup.i 0: the whole low 24 bits.
constexpr uint32_t FORM_LOW_MASK = 0x00FFFFFFu;
constexpr uint32_t FORM_DUP_I_0 = 0x00020000u;
// The access bits of a whole variable read: no index word, the target in the immediate.
constexpr uint32_t REF_WHOLE_IMM = REF_NO_INDEX | REF_IMM_TARGET;
// The target of the argument built-ins (argument0 … argumentN).
constexpr int32_t TARGET_ARGUMENT = -15;
// The target of a member of the value on top (which the read consumes).
constexpr int32_t TARGET_STACKTOP = -9;
// Arguments the fast argument pushes cover.
constexpr int32_t FAST_ARGUMENTS = 8;
// call.i: the word and the function id; a script call returns after it.
constexpr int32_t CALL_I_BYTES = 4 + OperandSizeByType[VT_Int32];
// call.v: the word alone.
constexpr int32_t CALL_V_BYTES = 4;
// The offset of call.v in a LocalMethodCall group: after two local reads and a
// member read, each a word and its operand.
constexpr int32_t LOCAL_METHOD_CALL_AT = 3 * 8;
} // namespace

VMHandler VM_SelectHandler(uint32_t w, const uint8_t* operand)
{
    if (VMWord::HasOperand(w) && !operand && OperandSizeByType[VMWord::T1(w)] != 0) return H_Truncated;
    const uint32_t index = VMWord::Opcode(w);
    if (index == OP_Pop && (w & FORM_MASK_WITH_OPERAND) == FORM_POP_VV_LOCAL) return DoPopLocalFast;
    if (index == OP_Pop && operand && VM_PopLocalTypedForm(w, Peek<uint32_t>(operand))) return DoPopLocalTyped;
    // A whole local read with the target in the immediate.
    if (index == OP_Push && (w & FORM_MASK_WITH_OPERAND) == FORM_PUSH_V_LOCAL && operand &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == REF_WHOLE_IMM)
        return DoPushLocalFast;
    // An element of a local read with the target in the immediate.
    if (index == OP_Push && (w & FORM_MASK_WITH_OPERAND) == FORM_PUSH_V_LOCAL && operand &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == REF_IMM_TARGET)
        return DoPushLocalElem;
    if (index == OP_Conv && (w & FORM_CONV_MASK) == FORM_CONV_I_V) return DoConvInt32ToValue;
    if (index == OP_Conv && (w & FORM_CONV_MASK) == FORM_CONV_V_I) return DoConvValueToInt32;
    if (index == OP_Push && VMWord::T1(w) == VT_Int32 && operand) return H_PushInt32;
    // A whole argumentK built-in with the target in the immediate.
    if (index == OP_Push && VMWord::T1(w) == VT_Variable && VMWord::Imm16(w) == TARGET_ARGUMENT && operand &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == REF_WHOLE_IMM)
    {
        // argument0 comes two rows after the instance built-ins.
        const int32_t slot = (int32_t)(Peek<uint32_t>(operand) & VARREF_INDEX_MASK) - (VM_BuiltinInstanceCount() + 2);
        if (slot >= 0 && slot < FAST_ARGUMENTS) return kPushArgument[slot];
    }
    if (VMWord::T1(w) == VT_Int32 && VMWord::T2(w) == VT_Variable)
    {
        if (index == OP_Set) return H_SetIntValue;
        if (index == OP_Sub) return H_ArithIntValue<true>;
        if (index == OP_Add) return H_ArithIntValue<false>;
    }
    if (VMWord::T1(w) == VT_Int32 && VMWord::T2(w) == VT_Int32)
    {
        if (index == OP_Set) return H_SetInts;
        if (index == OP_Sub) return H_ArithInts<true>;
        if (index == OP_Add) return H_ArithInts<false>;
    }
    if (VMWord::T1(w) == VT_Variable && VMWord::T2(w) == VT_Variable)
    {
        if (index == OP_Add) return H_ArithValues<false>;
        if (index == OP_Sub) return H_ArithValues<true>;
    }
    if (index == OP_Call && VMWord::T1(w) == VT_Int32 && operand)
    {
        int32_t f = Peek<int32_t>(operand);
        if (f >= 0 && f < FUNC_SCRIPT_BASE) return DoCallBuiltinFast;
        if (f >= FUNC_SCRIPT_BASE && f <= FUNC_EXTENSION_BASE && f != FUNC_SCRIPT_FROM_STACK) return DoCallScriptFast;
    }
    return g_VMHandlerTable[index];
}

int32_t VM_LocalAccessId(VMHandler h, uint32_t w, const uint8_t* operand)
{
    if (!operand || !VMWord::HasOperand(w)) return -1;
    if (h == DoPushLocal || h == DoPushLocalFast || h == DoPushLocalElem || h == DoPopLocalFast || h == DoPopLocalTyped)
        return (int32_t)(Peek<uint32_t>(operand) & VARREF_INDEX_MASK);
    return -1;
}

// [SECTION] Kinds of the threaded loop --------------------------------------------------------

// Each kind is chosen only for the instruction's canonical length (an operand
// exactly where the form has one), so the loop steps by a constant; anything else
// calls the selected handler. The list makes both the enum and the loop's label
// table, in this order: a kind cannot lack its label.
//   PushInt32     push.i with its operand          PushI        pushi.e, push.e
//   PushArgK      push.v argbuiltin.argumentK, K < FAST_ARGUMENTS
//   SetIntValue   set.i.v                          SetInts      set.i.i
//   CallScript    call.i of a script id            CallBuiltin  call.i of a builtin id
//   CallValue     call.v
//   RetV          ret.v                            Exit         exit without an operand
//   Dup4          dup.i 0
//   SetIntValueBr, SetIntsBr: the comparison followed by bt or bf, run as one pair
//   ArgCmpK<cmp><bt>, ArgSubK, ArgAddK: push.v argumentK (K < 4), push.i N and then
//     a fused set.i.v with its branch (comparison cmp, bt 1 for bt), a sub.i.v or an
//     add.i.v: the commonest tests and steps of an argument
//   PushLocal     push.v local.x, whole, target in the immediate
//   PushLocalV    pushlocal.v x                    PopLocal     pop.v.v local.x, whole
//   ConvV2I       conv.v.i                         PopLocalElem pop.v.v local.x[i]
//   PopSelf       pop.v.v self.x, whole
//   LocalCmp<c>   a local read (either form), a constant (Imm: push.e or pushi.e,
//     Op: push.i) and a fused set.i.v with its branch
//   LocalAdd<c>, LocalSub<c>: a local read, a constant, add.i.v or sub.i.v and a
//     whole pop.v.v to a local (x = y + k)
//   LocalAddLocal, LocalSubLocal: two local reads, add.v.v or sub.v.v and a whole
//     pop.v.v to a local (x = y + z)
//   PushMember    push.v stacktop.x, whole         LocalMember  a local read and then
//     PushMember (s.x)
//   LocalMethodCall  two local reads, PushMember and call.v (s.f(...))
#define VM_ARG_CMP_KINDS(X, k_)                                                                                       \
    X(ArgCmp##k_##LT0) X(ArgCmp##k_##LT1) X(ArgCmp##k_##LE0) X(ArgCmp##k_##LE1) X(ArgCmp##k_##EQ0)                    \
    X(ArgCmp##k_##EQ1) X(ArgCmp##k_##NE0) X(ArgCmp##k_##NE1) X(ArgCmp##k_##GE0) X(ArgCmp##k_##GE1)                    \
    X(ArgCmp##k_##GT0) X(ArgCmp##k_##GT1)
#define VM_THREADED_KINDS(X)                                                                                          \
    X(Call) X(End) X(Inside) X(PushInt32) X(PushI)                                                                    \
    X(PushArg0) X(PushArg1) X(PushArg2) X(PushArg3) X(PushArg4) X(PushArg5) X(PushArg6) X(PushArg7)                   \
    X(ConvI2V) X(ConvV2I) X(SetIntValue) X(SetInts) X(AddInts) X(SubInts) X(AddIntValue) X(SubIntValue)               \
    X(AddValues) X(SubValues) X(B) X(BT) X(BF) X(CallScript) X(CallBuiltin) X(CallValue) X(RetV) X(Exit) X(PopNullV)  \
    X(PopNull4) X(PopNull8) X(Dup4) X(SetIntValueBr) X(SetIntsBr)                                                     \
    VM_ARG_CMP_KINDS(X, 0) VM_ARG_CMP_KINDS(X, 1) VM_ARG_CMP_KINDS(X, 2) VM_ARG_CMP_KINDS(X, 3)                       \
    X(ArgSub0) X(ArgSub1) X(ArgSub2) X(ArgSub3) X(ArgAdd0) X(ArgAdd1) X(ArgAdd2) X(ArgAdd3)                           \
    X(PushLocal) X(PushLocalV) X(PopLocal) X(PopLocalElem) X(PopSelf) X(LocalCmpImm) X(LocalCmpOp) X(LocalAddImm)     \
    X(LocalAddOp) X(LocalSubImm) X(LocalSubOp) X(LocalAddLocal) X(LocalSubLocal) X(PushMember) X(LocalMember)         \
    X(LocalMethodCall)

namespace
{
enum : uint8_t
{
#define VM_KIND_ENUM(name) K_##name,
    VM_THREADED_KINDS(VM_KIND_ENUM)
#undef VM_KIND_ENUM
    K_Count
};
// The fused argument comparisons: K_ArgCmpBr0 + (K * 6 + comparison - 1) * 2 + (1 for bt).
constexpr uint8_t K_ArgCmpBr0 = K_ArgCmp0LT0;
constexpr int32_t FUSED_ARGUMENTS = 4; // arguments the fused forms cover
constexpr int32_t COMPARISONS = CMP_GT - CMP_LT + 1;
static_assert(K_Call == VM_KIND_CALL && K_End == VM_KIND_END && K_Inside == VM_KIND_INSIDE, "the kinds VMBuffer names");
static_assert(K_PushArg7 == K_PushArg0 + FAST_ARGUMENTS - 1 && K_ArgSub3 == K_ArgSub0 + FUSED_ARGUMENTS - 1 &&
                  K_ArgAdd3 == K_ArgAdd0 + FUSED_ARGUMENTS - 1 &&
                  K_ArgCmp3GT1 == K_ArgCmpBr0 + FUSED_ARGUMENTS * COMPARISONS * 2 - 1,
              "the kinds computed by offset lie in order");
static_assert(K_Count <= 256, "a kind is a byte");
} // namespace

uint8_t VM_SelectKind(VMHandler h, uint32_t w, const uint8_t* operand)
{
    const bool withOperand = VMWord::HasOperand(w) && operand;
    const bool bare = !VMWord::HasOperand(w);
    if (h == H_PushInt32) return withOperand ? K_PushInt32 : K_Call;
    if (h == DoPushI) return bare ? K_PushI : K_Call;
    if (h == DoPush && VMWord::T1(w) == VT_Int16) return bare ? K_PushI : K_Call; // push.e: the same push
    for (int32_t k = 0; k < FAST_ARGUMENTS; ++k)
        if (h == kPushArgument[k]) return withOperand ? (uint8_t)(K_PushArg0 + k) : (uint8_t)K_Call;
    if (h == DoConvInt32ToValue) return bare ? K_ConvI2V : K_Call;
    if (h == DoConvValueToInt32) return bare ? K_ConvV2I : K_Call;
    if (h == DoPushLocalFast) return withOperand ? K_PushLocal : K_Call;
    if (h == DoPushLocal) return withOperand ? K_PushLocalV : K_Call;
    if (h == DoPush && VMWord::T1(w) == VT_Variable && VMWord::Imm16(w) == TARGET_STACKTOP && withOperand &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == REF_WHOLE_IMM)
        return K_PushMember;
    if (h == DoPopLocalFast && withOperand)
    {
        const uint32_t access = Peek<uint32_t>(operand) & VARREF_ACCESS_MASK & ~REF_BIT28;
        if (access == REF_WHOLE_IMM) return K_PopLocal;
        if (access == REF_IMM_TARGET) return K_PopLocalElem;
    }
    if (h == DoPopLocalFast) return K_Call;
    if (h == DoPop && withOperand && (w & FORM_MASK_WITH_OPERAND) == FORM_POP_VV_SELF &&
        (Peek<uint32_t>(operand) & VARREF_ACCESS_MASK) == REF_WHOLE_IMM)
        return K_PopSelf;
    if (!bare && h != DoCallScriptFast && h != DoCallBuiltinFast) return K_Call;
    if (h == H_SetIntValue) return K_SetIntValue;
    if (h == H_SetInts) return K_SetInts;
    if (h == H_ArithInts<false>) return K_AddInts;
    if (h == H_ArithInts<true>) return K_SubInts;
    if (h == H_ArithIntValue<false>) return K_AddIntValue;
    if (h == H_ArithIntValue<true>) return K_SubIntValue;
    if (h == H_ArithValues<false>) return K_AddValues;
    if (h == H_ArithValues<true>) return K_SubValues;
    if (h == DoB) return K_B;
    if (h == DoBT) return K_BT;
    if (h == DoBF) return K_BF;
    if (h == DoCallScriptFast) return withOperand ? K_CallScript : K_Call;
    if (h == DoCallBuiltinFast) return withOperand ? K_CallBuiltin : K_Call;
    if (h == DoCall && VMWord::T1(w) == VT_Variable) return K_CallValue; // bare here
    if (h == DoRet && VMWord::TByte(w) == VT_Variable) return K_RetV;
    if (h == DoExit) return K_Exit; // bare here
    if ((h == DoPopNull || h == DoBreak) && !VMWord::IsBreak(w))
    {
        switch (VMWord::TByte(w))
        {
        case VT_Variable: return K_PopNullV;
        case VT_Float:
        case VT_Int32:
        case VT_Bool: return K_PopNull4;
        case VT_Double:
        case VT_Int64: return K_PopNull8;
        default: return K_Call;
        }
    }
    if (h == DoDup && (w & FORM_LOW_MASK) == FORM_DUP_I_0) return K_Dup4;
    return K_Call;
}

uint8_t VM_CheckBranchKind(uint8_t kind, bool targetOk)
{
    return (kind == K_B || kind == K_BT || kind == K_BF) && !targetOk ? (uint8_t)K_Call : kind;
}

uint8_t VM_FuseTriple(uint8_t first, uint8_t second, uint8_t third, uint32_t thirdWord, uint32_t fourthWord,
                      bool fourthTargetOk)
{
    if (first < K_PushArg0 || first >= K_PushArg0 + FUSED_ARGUMENTS || second != K_PushInt32) return first;
    const uint8_t k = (uint8_t)(first - K_PushArg0);
    const uint32_t cmp = VMWord::CmpKind(thirdWord);
    if (third == K_SetIntValueBr && cmp >= CMP_LT && cmp <= CMP_GT && fourthTargetOk)
        return (uint8_t)(K_ArgCmpBr0 + (k * COMPARISONS + cmp - CMP_LT) * 2 + ((fourthWord >> 24) == OP_BT ? 1 : 0));
    if (third == K_SubIntValue) return (uint8_t)(K_ArgSub0 + k);
    if (third == K_AddIntValue) return (uint8_t)(K_ArgAdd0 + k);
    return first;
}

uint8_t VM_FuseLocals(const uint8_t* k)
{
    if (k[0] != K_PushLocal && k[0] != K_PushLocalV) return k[0];
    if (k[1] == K_PushMember) return K_LocalMember;
    // The two reads name the same local when the group runs (the loop compares them).
    if ((k[1] == K_PushLocal || k[1] == K_PushLocalV) && k[2] == K_PushMember && k[3] == K_CallValue)
        return K_LocalMethodCall;
    const bool imm = k[1] == K_PushI;
    if (imm || k[1] == K_PushInt32)
    {
        if (k[2] == K_SetIntValueBr) return imm ? K_LocalCmpImm : K_LocalCmpOp;
        if (k[3] == K_PopLocal && k[2] == K_AddIntValue) return imm ? K_LocalAddImm : K_LocalAddOp;
        if (k[3] == K_PopLocal && k[2] == K_SubIntValue) return imm ? K_LocalSubImm : K_LocalSubOp;
    }
    if ((k[1] == K_PushLocal || k[1] == K_PushLocalV) && k[3] == K_PopLocal)
    {
        if (k[2] == K_AddValues) return K_LocalAddLocal;
        if (k[2] == K_SubValues) return K_LocalSubLocal;
    }
    return k[0];
}

uint8_t VM_FuseKind(uint8_t kind, uint32_t next, bool nextTargetOk)
{
    const uint32_t top = next >> 24;
    if ((top != OP_BF && top != OP_BT) || !nextTargetOk) return kind;
    if (kind == K_SetIntValue) return K_SetIntValueBr;
    if (kind == K_SetInts) return K_SetIntsBr;
    return kind;
}

// [SECTION] Dispatch loops ---------------------------------------------------------------------------

namespace
{
// The end step shared by both loops. The stack block and the locals stay with
// the state, and the argument globals as they are, for VM_Exec to give back and
// restore: the resident block, every event's, without a call.
VM_ALWAYS_INLINE void EndInvocation(VMExecState* st, uint8_t* sp, RValue* result)
{
    uint8_t* frame = st->pFrame;
    // A value is handed on only when a whole, well-formed 16-byte item lies on top.
    if (result && frame && sp <= frame - VALUE_BYTES)
    {
        RValue* v = Val(sp);
        uint32_t k = RValue_Kind(*v);
        if (k <= RVK_Ref || k == RVK_Unset)
        {
            if (RValue_IsCounted(*result)) RValue_Free(result);
            *result = *v;
        }
    }
}

// The stack could not grow: unwind every frame of this invocation and give back
// its block; VM_Exec frees the locals it made.
void Abandon(VMExecState* st)
{
    while (st->callDepth >= 1) VM_PopFrame(st);
    ReturnBlock(st->pStack);
    st->pStack = nullptr;
}

// Looks up the instruction at pc; -1 when pc is not an instruction boundary.
inline int32_t InstructionAt(VMExecState* st)
{
    int32_t pc = st->pc;
    if (pc < 0 || (pc & 3) || pc > st->codeLength || !st->pWordMap) return -1;
    return st->pWordMap[pc / 4];
}
} // namespace


void VM_RunLoop(VMExecState* st, RValue* result, int32_t freeLocals)
{
    uint8_t* sp = st->pFrame;
    VM_CurrentState = st;
    for (;;)
    {
        if (st->pc < st->codeLength && InstructionAt(st) < 0)
        {
            VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
            EndCode(st);
        }
        else if (st->pc < st->codeLength && VM_VerifyRefused(st->pBuffer)) // it dispatches by opcode
            sp = VM_RefusedCode(0, sp, nullptr, st);
        while (st->pc < st->codeLength)
        {
            if (sp - st->pStack < VM_STACK_MARGIN && !(sp = VM_GrowStack(sp, st, VM_STACK_MARGIN))) goto out_of_memory;
            const int32_t pc = st->pc;
            st->currentOffset = pc;
            const uint32_t* at = st->pCodeWords + (uint32_t)pc / 4; // pc >= 0 here
            uint32_t w = *at;
            bool rearm = false;
            if (g_VMDebuggerInterface)
            {
                // Nothing to count or check without a tool, a step or a stop request.
                const VMDebugger& d = g_VMDebugger;
                const bool stepStop =
                    (d.connected || d.stepMode >= 0 || d.breakNow) && VM_DebugBeforeInstruction(st);
                if (stepStop || w == VM_BREAKPOINT_WORD)
                {
                    w = VM_DebugBreakHit(st, stepStop);
                    rearm = true;
                }
            }
            const int32_t len = (int32_t)VMWord::Length(w);
            VMHandler handler = pc + len <= st->codeLength ? g_VMHandlerTable[VMWord::Opcode(w)] : H_Truncated;
            if (g_VMTraceInstructions)
            {
                char text[128];
                VM_DisassembleText(w, pc + len <= st->codeLength ? (const uint8_t*)(at + 1) : nullptr, pc, text,
                                   sizeof text);
                g_ConsoleOutput.Output("%s:%04d  %s\n", st->pName ? st->pName : "?", pc, text);
            }
            st->pc = pc + len;
            st->nextIndex = st->pWordMap[pc / 4] + 1;
            sp = PROTECT((VM_SAFE_POINT(), handler(w, sp, (const uint8_t*)(at + 1), st)));
            if (!sp) goto out_of_memory;
            VM_CurrentState = st;
            if (rearm) VM_ApplyBreakpoints();
        }
        if (st->callDepth >= 1)
        {
            sp = VM_PopFrame(st);
            sp = PushValue(sp, RValue_Real(0.0));
            continue;
        }
        break;
    }
    EndInvocation(st, sp, result);
    if (freeLocals && st->localsBorrowed == 1 && st->pLocals)
    {
        FreeLocals(st->pLocals, 1);
        st->pLocals = nullptr;
    }
    return;
out_of_memory:
    Abandon(st);
}

// The threaded loop: computed-goto dispatch over the per-word kind array, with the
// position (ip), the code and the stack pointer in locals. The kind of the word at
// ip lies kindDelta bytes after it, so dispatch is one load off ip; the
// instruction index is looked up only where the state needs it. Forms with a kind run
// inline; the rest call their handler through CALL_HANDLER, which stores the
// position into the state first (handlers and error reports read it) and reloads
// everything after (a handler may branch, call, return or resume at a catch).
//
// Exceptions: one try around the loop in place of one per handler. handlerSp is
// the stack pointer at the start of the handler that is running, null outside
// one: an exception raised outside a handler (stack growth, the loop's own
// checks) leaves the loop as the other loops let it. The pending-exception watch
// is tested after handlers, calls, returns and at the end of the code: the inline
// forms neither raise nor change what the machinery watches.
// Whether the running threaded loop has left the state's derived fields and the
// argument globals to be filled (see there).
static constinit thread_local bool t_VMDerivedStale = false;

void VM_RunLoopThreaded(VMExecState* st, RValue* result, bool fresh)
{
    static const void* const kLabels[] = {
#define VM_KIND_LABEL(name) &&L_##name,
        VM_THREADED_KINDS(VM_KIND_LABEL)
#undef VM_KIND_LABEL
    };
    static_assert(sizeof kLabels / sizeof kLabels[0] == K_Count, "one label per kind");
    uint8_t* sp = st->pFrame;
    uint8_t* handlerSp = nullptr;
    const uint32_t* words = nullptr;
    const uint32_t* ip = nullptr;
    ptrdiff_t kindDelta = 0;
    // The state's code words, length, handlers and map follow its buffer, and the
    // argument globals follow args and argc. Inline calls and returns leave them to
    // be filled when something may read them: before a handler and wherever the
    // loop leaves its inline forms. The flag lives in memory (every path out of the
    // loop clears it, so a nested loop finds it clear): a register is worth more to
    // dispatch than to a flag read only on the way to a handler.
    t_VMDerivedStale = fresh; // a fresh start leaves them to the first handler
    const uint8_t* stackBase = nullptr; // the block spFloor and top were taken from
    uint8_t* spFloor = nullptr;
    uint8_t* top = nullptr; // the stack block's top, which frame positions count from
    // The instruction word, read where a form needs it.
#define w (*ip)
    // VM_Args and VM_ArgCount change only in handlers, calls and returns: copies,
    // refreshed wherever the loop reloads (argc is 0 when args is null).
    RValue* args = nullptr;
    int32_t argc = 0;
    // The running code's local cells (TAKE_CELLS); none until the first reload.
    RValue* const* cells = nullptr;
    uint32_t cellCount = 0;

    // The instruction's own offset, and the state a handler expects to see.
#define CUR_OFFSET() ((int32_t)((ip - words) * 4))
#define CUR_INDEX() (st->pWordMap[ip - words])
#define KIND_AT(p_) (*(const uint8_t*)((const char*)(p_) + kindDelta))
#define KIND_WORD(p_) (*(const int32_t*)((const char*)(p_) + kindDelta))
    // The cached member cell of the local that the instruction at ip names (its
    // slot in the kind word's upper bits), or null: the handler resolves and
    // caches it. A cell is cached only for a usable locals struct.
#define CACHED_LOCAL_CELL() CACHED_LOCAL_CELL_AT(ip)
#define CACHED_LOCAL_CELL_AT(p_)                                                                                      \
    ({                                                                                                                \
        const uint32_t s_ = (uint32_t)((KIND_WORD(p_) >> VM_KIND_SLOT_SHIFT) - 1);                                    \
        s_ < cellCount ? cells[s_] : (RValue*)nullptr;                                                                \
    })
    // The cells of the running code's locals struct, taken wherever the locals or
    // the code may have changed: at a reload, after a handler that the loop steps on
    // from (it may have cached a first cell, grown the block or given the struct to
    // other code), and at an inline call and return. Between those points only
    // handlers touch the block, so the inline forms read a slot off two registers
    // instead of walking the state, the struct and the block on every local.
#define TAKE_CELLS()                                                                                                  \
    do                                                                                                                \
    {                                                                                                                 \
        const CScriptObject* const l_ = st->pLocals;                                                                  \
        const LocalCells* c_;                                                                                         \
        if (l_ && (c_ = l_->m_pLocalCells) && c_->owner == (const char*)words + kindDelta)                             \
        {                                                                                                             \
            cells = c_->cells;                                                                                        \
            cellCount = (uint32_t)c_->capacity;                                                                       \
        }                                                                                                             \
        else                                                                                                          \
            cellCount = 0;                                                                                            \
    } while (0)
    // Whether the instructions at p_ and q_ name one local: their slots agree (a slot
    // names one local id throughout its code; a cell is cached for numbered slots
    // only, so the cell of p_ is that of q_ once one is found).
#define SAME_LOCAL(p_, q_) (((KIND_WORD(p_) ^ KIND_WORD(q_)) >> VM_KIND_SLOT_SHIFT) == 0)
    // The code of buffer b_ (decoded): its words and their kinds.
#define SYNC_DERIVED()                                                                                                \
    do                                                                                                                \
    {                                                                                                                 \
        if (__builtin_expect(t_VMDerivedStale, 0))                                                                    \
        {                                                                                                             \
            LoadDerived(st, args, argc);                                                                              \
            t_VMDerivedStale = false;                                                                                 \
        }                                                                                                             \
    } while (0)
#define LOAD_CODE(b_)                                                                                                 \
    do                                                                                                                \
    {                                                                                                                 \
        words = (b_)->m_pCode;                                                                                        \
        kindDelta = (const char*)(b_)->m_pKinds - (const char*)words;                                                 \
    } while (0)
#define DISPATCH()                                                                                                    \
    do                                                                                                                \
    {                                                                                                                 \
        if (__builtin_expect(sp < spFloor, 0)) goto grow;                                                             \
        goto* kLabels[KIND_AT(ip)];                                                                                   \
    } while (0)
    // After a form that did not lower sp: the margin still holds.
#define DISPATCH_UP() goto* kLabels[KIND_AT(ip)]
    // Moves on by words_ with the stack pointer sp_, checking the margin (STEP) or
    // not (STEP_UP, after a form that did not lower sp).
#define STEP_THEN(words_, sp_, dispatch_)                                                                             \
    do                                                                                                                \
    {                                                                                                                 \
        sp = (sp_);                                                                                                   \
        ip += (words_);                                                                                               \
        dispatch_;                                                                                                    \
    } while (0)
#define STEP(words_, sp_) STEP_THEN(words_, sp_, DISPATCH())
#define STEP_UP(words_, sp_) STEP_THEN(words_, sp_, DISPATCH_UP())
#define AFTER_HANDLER()                                                                                               \
    do                                                                                                                \
    {                                                                                                                 \
        handlerSp = nullptr;                                                                                          \
        if (__builtin_expect(VM_PendingException.watch != 0, 0) && sp) sp = VM_AfterHandler(sp, st);                 \
        if (!sp) goto out_of_memory;                                                                                  \
        goto reload;                                                                                                  \
    } while (0)
    // A handler that went on to the next instruction of the same code on the same
    // stack block (most do) needs no reload: the loop steps on as an inline form does.
#define CALL_HANDLER(expr)                                                                                            \
    do                                                                                                                \
    {                                                                                                                 \
        SYNC_DERIVED();                                                                                               \
        const int32_t at_ = CUR_OFFSET();                                                                             \
        const int32_t next_ = at_ + (int32_t)VMWord::Length(w);                                                       \
        st->currentOffset = at_;                                                                                      \
        st->pc = next_;                                                                                               \
        st->nextIndex = st->pWordMap[(uint32_t)at_ / 4] + 1;                                                          \
        const VMBuffer* const before_ = st->pBuffer;                                                                  \
        handlerSp = sp;                                                                                               \
        sp = (VM_SAFE_POINT(), (expr));                                                                               \
        if (__builtin_expect(VM_PendingException.watch != 0 || !sp, 0)) AFTER_HANDLER();                              \
        handlerSp = nullptr;                                                                                          \
        if (__builtin_expect(st->pc == next_ && st->pBuffer == before_ && st->pStack == stackBase, 1))                \
        {                                                                                                             \
            ip = (const uint32_t*)((const char*)words + next_);                                                       \
            args = VM_Args;                                                                                           \
            argc = args ? VM_ArgCount : 0;                                                                            \
            TAKE_CELLS();                                                                                             \
            DISPATCH();                                                                                               \
        }                                                                                                             \
        goto reload;                                                                                                  \
    } while (0)
    // The branch of word w_ at ip (the offset counts from the branch itself). The
    // inline branch kinds are chosen only for targets that are instructions or the
    // end (its kind is K_End), so nothing is checked here.
#define BRANCH(w_)                                                                                                    \
    do                                                                                                                \
    {                                                                                                                 \
        ip += VMWord::Branch(w_);                                                                                     \
        DISPATCH_UP();                                                                                                \
    } while (0)
    // A comparison result r that stays on the stack (in slot_): a bt or bf after it
    // with a sound target would have been fused with it.
#define PUSH_RESULT(r_, slot_)                                                                                        \
    do                                                                                                                \
    {                                                                                                                 \
        Poke((slot_), (int32_t)(r_));                                                                                 \
        STEP_UP(1, (slot_));                                                                                          \
    } while (0)

    // The decoded pair of a comparison and the bt or bf after it.
#define FUSED_BRANCH(r_, slot_)                                                                                       \
    do                                                                                                                \
    {                                                                                                                 \
        const uint32_t next_ = ip[1];                                                                                 \
        sp = (slot_) + 4;                                                                                             \
        ++ip;                                                                                                         \
        if (((r_) != 0) == ((next_ >> 24) == OP_BT)) BRANCH(next_);                                                   \
        STEP_UP(1, sp);                                                                                               \
    } while (0)

    bool returnsTop = false; // plain_return: ret.v (true) or exit

    // A start offset inside an operand is refused at the first reload.
resume:
    try
    {
        goto reload;

    reload:
        if (st->pc >= st->codeLength) goto code_end;
        stackBase = st->pStack;
        spFloor = st->pStack + VM_STACK_MARGIN;
        top = st->pStack + st->stackSize;
        args = VM_Args;
        argc = args ? VM_ArgCount : 0;
        if (__builtin_expect(!st->pBuffer->m_pKinds || st->pc < 0 || (st->pc & 3) || st->pWordMap[(uint32_t)st->pc / 4] < 0,
                             0))
        {
            // A start or return offset inside an operand, or code that could not be
            // decoded.
            handlerSp = nullptr;
            VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
            EndCode(st);
            goto code_end;
        }
        LOAD_CODE(st->pBuffer);
        TAKE_CELLS();
        ip = words + (uint32_t)st->pc / 4; // not negative: checked above
        DISPATCH();

    grow:
        SYNC_DERIVED();
        handlerSp = nullptr;
        if (!(sp = VM_GrowStack(sp, st, VM_STACK_MARGIN))) goto out_of_memory;
        // The arguments moved with the stack.
        stackBase = st->pStack;
        spFloor = st->pStack + VM_STACK_MARGIN;
        top = st->pStack + st->stackSize;
        args = VM_Args;
        goto* kLabels[KIND_AT(ip)];

    L_Call:
        CALL_HANDLER(st->pHandlers[CUR_INDEX()](w, sp, (const uint8_t*)(ip + 1), st));

    L_End:
        SYNC_DERIVED();
        st->pc = CUR_OFFSET();
        st->nextIndex = CUR_INDEX();
        goto code_end;

    L_Inside:
        // Branches check their targets and returns come back to instruction starts:
        // only a corrupt position gets here.
        SYNC_DERIVED();
        handlerSp = nullptr;
        st->pc = CUR_OFFSET();
        VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
        EndCode(st);
        goto code_end;

    L_PushInt32:
        sp -= 4;
        memcpy(sp, ip + 1, 4);
        STEP(2, sp);

    L_PushI:
        sp -= 4;
        Poke(sp, (int32_t)VMWord::Imm16(w));
        STEP(1, sp);

#define PUSH_ARG(k_)                                                                                                  \
    L_PushArg##k_:                                                                                                    \
    if ((uint32_t)(k_) < (uint32_t)argc)                                                                              \
    {                                                                                                                 \
        const RValue* a = &args[k_];                                                                                  \
        if (RValue_Kind(*a) != RVK_Unset)                                                                             \
        {                                                                                                             \
            sp -= 16;                                                                                                 \
            RValue* slot = Val(sp);                                                                                   \
            slot->flags = a->flags;                                                                                   \
            slot->kind = a->kind;                                                                                     \
            if (RValue_IsCounted(*a)) RValue_CopyRefPayload(slot, a);                                                 \
            else slot->v64 = a->v64;                                                                                  \
            STEP(2, sp);                                                                                              \
        }                                                                                                             \
    }                                                                                                                 \
    CALL_HANDLER(DoPushVariable(w, sp, (const uint8_t*)(ip + 1), st));
    PUSH_ARG(0)
    PUSH_ARG(1)
    PUSH_ARG(2)
    PUSH_ARG(3)
    PUSH_ARG(4)
    PUSH_ARG(5)
    PUSH_ARG(6)
    PUSH_ARG(7)
#undef PUSH_ARG

    L_ConvI2V:
        STEP(1, VM_ConvInt32ToValue(sp));

    L_ConvV2I:
        if (uint8_t* const to_ = VM_ConvNumberToInt32(sp)) STEP_UP(1, to_);
        goto L_Call;

    L_SetIntValue:
    {
        const RValue* l = Val(sp + 4);
        if (RValue_Kind(*l) != RVK_Number) CALL_HANDLER(DoSet(w, sp, (const uint8_t*)(ip + 1), st));
        const int32_t r = VM_DecideNumber(l->val - (double)Peek<int32_t>(sp), VMWord::CmpKind(w));
        PUSH_RESULT(r, sp + 16);
    }

    L_SetIntValueBr:
    {
        const RValue* l = Val(sp + 4);
        if (RValue_Kind(*l) != RVK_Number) CALL_HANDLER(DoSet(w, sp, (const uint8_t*)(ip + 1), st));
        const int32_t r = VM_DecideNumber(l->val - (double)Peek<int32_t>(sp), VMWord::CmpKind(w));
        FUSED_BRANCH(r, sp + 16);
    }

    // The fused argument forms: ip[0..1] the argument push, ip[2..3] push.i N,
    // ip[4] the set, sub or add, ip[5] the branch of a set. An argument that is
    // not a real runs the three instructions one by one.
    // The comparison and the branch sense (1: bt) are part of the kind. The loop's
    // argc is 0 whenever args is null.
#define ARG_CMP(k_, c_, bt_)                                                                                          \
    L_ArgCmp##k_##c_##bt_:                                                                                            \
    if ((uint32_t)(k_) < (uint32_t)argc && RValue_Kind(args[k_]) == RVK_Number)                                      \
    {                                                                                                                 \
        const double d_ = args[k_].val - (double)(int32_t)ip[3];                                                     \
        ip += 5;                                                                                                      \
        if (VM_Is##c_(d_) == (bt_)) BRANCH(*ip);                                                                      \
        STEP_UP(1, sp);                                                                                               \
    }                                                                                                                 \
    goto L_PushArg##k_;
#define ARG_CMPS(k_)                                                                                                  \
    ARG_CMP(k_, LT, 0) ARG_CMP(k_, LT, 1) ARG_CMP(k_, LE, 0) ARG_CMP(k_, LE, 1) ARG_CMP(k_, EQ, 0)                   \
    ARG_CMP(k_, EQ, 1) ARG_CMP(k_, NE, 0) ARG_CMP(k_, NE, 1) ARG_CMP(k_, GE, 0) ARG_CMP(k_, GE, 1)                   \
    ARG_CMP(k_, GT, 0) ARG_CMP(k_, GT, 1)
    ARG_CMPS(0)
    ARG_CMPS(1)
    ARG_CMPS(2)
    ARG_CMPS(3)
#undef ARG_CMPS
#undef ARG_CMP
#define ARG_FORMS(k_)                                                                                                 \
    L_ArgSub##k_:                                                                                                     \
    if ((uint32_t)(k_) < (uint32_t)argc && RValue_Kind(args[k_]) == RVK_Number)                                      \
    {                                                                                                                 \
        sp -= 16;                                                                                                     \
        RValue* slot_ = Val(sp);                                                                                      \
        slot_->val = args[k_].val - (double)(int32_t)ip[3];                                                          \
        slot_->flags = args[k_].flags;                                                                                \
        slot_->kind = RVK_Number;                                                                                     \
        STEP(5, sp);                                                                                                  \
    }                                                                                                                 \
    goto L_PushArg##k_;                                                                                               \
    L_ArgAdd##k_:                                                                                                     \
    if ((uint32_t)(k_) < (uint32_t)argc && RValue_Kind(args[k_]) == RVK_Number)                                      \
    {                                                                                                                 \
        sp -= 16;                                                                                                     \
        RValue* slot_ = Val(sp);                                                                                      \
        slot_->val = args[k_].val + (double)(int32_t)ip[3];                                                          \
        slot_->flags = args[k_].flags;                                                                                \
        slot_->kind = RVK_Number;                                                                                     \
        STEP(5, sp);                                                                                                  \
    }                                                                                                                 \
    goto L_PushArg##k_;
    ARG_FORMS(0)
    ARG_FORMS(1)
    ARG_FORMS(2)
    ARG_FORMS(3)
#undef ARG_FORMS

    L_SetIntsBr:
    {
        const int64_t d = (int64_t)Peek<int32_t>(sp + 4) - (int64_t)Peek<int32_t>(sp);
        const int32_t r = VM_DecideNumber((double)d, VMWord::CmpKind(w));
        FUSED_BRANCH(r, sp + 4);
    }

    L_SetInts:
    {
        const int64_t d = (int64_t)Peek<int32_t>(sp + 4) - (int64_t)Peek<int32_t>(sp);
        const int32_t r = VM_DecideNumber((double)d, VMWord::CmpKind(w));
        PUSH_RESULT(r, sp + 4);
    }

    // The inline arithmetic: int32 pairs wrap; a real with an int32 or a real, and
    // anything else goes to the operator handler.
#define ARITH_INTS(label_, op_)                                                                                       \
    label_:                                                                                                           \
    {                                                                                                                 \
        const uint32_t a = (uint32_t)Peek<int32_t>(sp + 4), b = (uint32_t)Peek<int32_t>(sp);                          \
        Poke(sp + 4, (int32_t)(a op_ b));                                                                             \
        STEP_UP(1, sp + 4);                                                                                           \
    }
#define ARITH_INT_VALUE(label_, op_, handler_)                                                                        \
    label_:                                                                                                           \
    {                                                                                                                 \
        RValue* l = Val(sp + 4);                                                                                      \
        if (RValue_Kind(*l) != RVK_Number) CALL_HANDLER(handler_(w, sp, (const uint8_t*)(ip + 1), st));               \
        l->val = l->val op_(double)Peek<int32_t>(sp);                                                                 \
        l->kind = RVK_Number;                                                                                         \
        STEP_UP(1, sp + 4);                                                                                           \
    }
#define ARITH_VALUES(label_, op_, handler_)                                                                           \
    label_:                                                                                                           \
    {                                                                                                                 \
        const RValue* r = Val(sp);                                                                                    \
        RValue* l = Val(sp + 16);                                                                                     \
        if (RValue_Kind(*r) != RVK_Number || RValue_Kind(*l) != RVK_Number)                                           \
            CALL_HANDLER(handler_(w, sp, (const uint8_t*)(ip + 1), st));                                              \
        l->val = l->val op_ r->val;                                                                                   \
        l->kind = RVK_Number;                                                                                         \
        STEP_UP(1, sp + 16);                                                                                          \
    }
    ARITH_INTS(L_AddInts, +)
    ARITH_INTS(L_SubInts, -)
    ARITH_INT_VALUE(L_AddIntValue, +, DoAdd)
    ARITH_INT_VALUE(L_SubIntValue, -, DoSub)
    ARITH_VALUES(L_AddValues, +, DoAdd)
    ARITH_VALUES(L_SubValues, -, DoSub)
#undef ARITH_INTS
#undef ARITH_INT_VALUE
#undef ARITH_VALUES

    L_B:
        BRANCH(w);

    L_BT:
        sp += 4;
        if (Peek<int32_t>(sp - 4) != 0) BRANCH(w);
        STEP_UP(1, sp);

    L_BF:
        sp += 4;
        if (Peek<int32_t>(sp - 4) == 0) BRANCH(w);
        STEP_UP(1, sp);

    // The inline entry of a vetted callee whose n arguments lie at argsAt_ without
    // padding, with room for its frame, from the call at offset callAt_ (callBytes_
    // long). then_ runs once the state is the callee's.
#define ENTER_VETTED(callee_, name_, n_, argsAt_, callAt_, callBytes_, locals_, then_)                                \
    do                                                                                                                \
    {                                                                                                                 \
        uint8_t* const at_ = (argsAt_);                                                                               \
        const int32_t cur_ = (callAt_);                                                                               \
        /* Running code always has a frame: the invocation starts with its outermost. */                             \
        VMCallFrame* const f_ =                                                                                       \
            PushFrame(st, at_, CallerLinks{cur_ + (callBytes_), argc, args, top, (int32_t)(top - st->pFrame)});       \
        VMBuffer* const b_ = (callee_)->m_pVM;                                                                        \
        const int32_t start_ = (callee_)->m_startOffset;                                                              \
        if (b_ != st->pBuffer) LOAD_CODE(b_); /* recursion and calls within one chunk keep it */                      \
        /* The position (pc, next index, current offset) is the callee's to store: it                                 \
           does so before any handler runs, and nothing else reads it meanwhile. */                                   \
        EnterCallee(st, f_, (callee_), b_, (name_), (callee_)->m_entryLocals, (locals_));                            \
        then_;                                                                                                        \
        TAKE_CELLS();                                                                                                 \
        t_VMDerivedStale = true;                                                                                      \
        args = (RValue*)at_;                                                                                          \
        argc = (n_);                                                                                                  \
        sp = (uint8_t*)f_;                                                                                            \
        if (__builtin_expect(VM_PendingException.watch != 0, 0))                                                      \
        {                                                                                                             \
            SYNC_DERIVED();                                                                                           \
            st->currentOffset = cur_;                                                                                 \
            st->pc = start_;                                                                                          \
            st->nextIndex = (callee_)->m_entryIndex;                                                                  \
            AFTER_HANDLER();                                                                                          \
        }                                                                                                             \
        ip = (const uint32_t*)((const char*)words + start_); /* a word boundary */                                    \
        DISPATCH_UP(); /* the frame check left more than the margin */                                                \
    } while (0)
    // The plain case of a call: a callee that a checked call has vetted (never while
    // tracing), enough arguments that none need padding (both in m_fastArgs) and room
    // for the frame. VM_CallScript has the messages, growth and padding for the rest.
#define VETTED_CALL(callee_, n_)                                                                                      \
    ((callee_) && (callee_)->m_fastArgs <= (n_) &&                                                                    \
     sp - spFloor >= CALL_ROOM - VM_STACK_MARGIN &&                                                                   \
     st->callDepth < VM_MAX_CALL_DEPTH)
    // A script callee sc_ of call.v at callAt_ started as CallValue would start it:
    // its locals struct linked to the method's scope, its self and other. The
    // struct is taken while the caller still holds the callee and the context (a
    // collection there sees them); release_ then lets go of what the caller held.
#define ENTER_METHOD(sc_, callee_, n_, argsAt_, callAt_, release_)                                                    \
    do                                                                                                                \
    {                                                                                                                 \
        CScriptObject* const locals_ = (callee_)->m_entryLocals >= 1 ? AcquireLocals((callee_)->m_localsCount) : nullptr; \
        if (locals_ && (sc_).scope) locals_->m_prevFree = (sc_).scope;                                                \
        release_;                                                                                                     \
        const char* const name_ = (sc_).entry->name ? (sc_).entry->name : (callee_)->m_pName;                         \
        ENTER_VETTED(callee_, name_, n_, argsAt_, callAt_, CALL_V_BYTES, locals_, ({                                  \
                         if (locals_)                                                                                 \
                             st->localsBorrowed = ((callee_)->m_flags & CODE_KEEPS_LOCALS) ? LOCALS_KEPT : 0;         \
                         st->pSelf = (sc_).self;                                                                      \
                         st->pOther = (sc_).other;                                                                    \
                     }));                                                                                             \
    } while (0)
    // A callee of call.v that starts inline: a script, vetted, given enough arguments.
#define PLAIN_METHOD(callee_value_, context_, n_, sc_, callee_)                                                       \
    (ScriptCalleeQuick((callee_value_), (context_), st, &(sc_)) && ((callee_) = (sc_).entry->code) &&                    \
     VETTED_CALL((callee_), (n_)) && (sc_).length <= (n_))

    L_CallScript:
    {
        const int32_t n = (int32_t)VMWord::UImm16(w);
        CScriptDef* const s = Script_GetEntry((int32_t)ip[1] - FUNC_SCRIPT_BASE);
        CCodeBlock* const callee = s ? s->code : nullptr;
        if (__builtin_expect(!VETTED_CALL(callee, n), 0))
            CALL_HANDLER(VM_CallScript(callee, s ? s->name : nullptr, n, sp, st, nullptr));
        ENTER_VETTED(callee, callee->m_entryName, n, sp, CUR_OFFSET(), CALL_I_BYTES, nullptr, (void)0);
    }

    L_CallValue:
    {
        // [callee][context][arguments]; the frame overwrites the first two.
        const int32_t n = (int32_t)VMWord::UImm16(w);
        ScriptCallee sc;
        CCodeBlock* callee = nullptr;
        if (__builtin_expect(!PLAIN_METHOD(*Val(sp), *Val(sp + VALUE_BYTES), n, sc, callee), 0))
            CALL_HANDLER(DoCall(w, sp, nullptr, st));
        // A struct value (the usual context, and a method object) holds no count.
        ENTER_METHOD(sc, callee, n, sp + 2 * VALUE_BYTES, CUR_OFFSET(), ({
                         for (RValue* v = Val(sp); v != Val(sp + 2 * VALUE_BYTES); ++v)
                             if (RValue_IsCounted(*v) && RValue_Kind(*v) != RVK_Struct) RValue_Free(v);
                     }));
    }

    L_LocalMethodCall:
    {
        // s.f(...) as the compiler writes it: the local s read twice (the context, then
        // the holder of f), the member read and call.v (ip[0..6]). With s a struct,
        // neither copy of it goes on the stack: the call takes the member and the
        // context from the local itself, with the arguments already in place.
        const RValue* const cell = CACHED_LOCAL_CELL();
        const RValue* member;
        const int32_t n = (int32_t)VMWord::UImm16(ip[6]);
        ScriptCallee sc;
        CCodeBlock* callee = nullptr;
        if (cell && SAME_LOCAL(ip, ip + 2) &&
            (member = PlainMember(*cell, (int32_t)(ip[5] & VARREF_INDEX_MASK))) &&
            PLAIN_METHOD(*member, *cell, n, sc, callee))
            ENTER_METHOD(sc, callee, n, sp, CUR_OFFSET() + LOCAL_METHOD_CALL_AT, (void)0);
        goto L_Call;
    }
#undef PLAIN_METHOD
#undef ENTER_METHOD
#undef ENTER_VETTED
#undef VETTED_CALL

    L_CallBuiltin:
        CALL_HANDLER(CallBuiltin((int32_t)ip[1], (int32_t)VMWord::UImm16(w), sp, st));

    L_RetV:
        returnsTop = true;
        goto plain_return;

    L_Exit:
        // The end of the invocation's own code (an event's commonest last word): what
        // DoExit and the end step do there, without the handler call.
        if (st->callDepth == 0 && VM_PendingException.watch == 0)
        {
            // The state ends with the invocation: nothing reads where its code stopped,
            // nor its derived fields, and VM_Exec puts the argument globals back. Of
            // what a sync would load only the array owner outlives it.
            if (__builtin_expect(t_VMDerivedStale, 0))
            {
                VM_ArrayOwner = (int64_t)(intptr_t)st->pSelf;
                t_VMDerivedStale = false;
            }
            goto finished;
        }
        returnsTop = false;
        goto plain_return;

    plain_return:
    {
        VMCallFrame* const f = (VMCallFrame*)st->pFrame;
        VMBuffer* b;
        int32_t pc;
        // The plain case: a frame returning into decoded code (the outermost frame
        // has no buffer, and the caller's code ran in this loop) inside it or at its
        // end, without a try record. DoRet and DoExit have the rest. Return
        // addresses are instruction starts: every frame records the offset after its
        // call.
        if (__builtin_expect(f->marker != VM_FRAME_MARKER || !(b = f->pBuffer) || f->pTry ||
                                 (uint32_t)(pc = f->pc) > (uint32_t)b->m_size,
                             0))
        {
            if (returnsTop) CALL_HANDLER(DoRet(w, sp, nullptr, st));
            CALL_HANDLER(DoExit(w, sp, nullptr, st));
        }
        const int32_t calleeArgc = argc;
        if (b != st->pBuffer) LOAD_CODE(b);
        const CallerArgs caller = LeaveFrame(st, f, top, args, calleeArgc, false, true);
        TAKE_CELLS();
        t_VMDerivedStale = true;
        args = caller.args;
        argc = caller.argCount;
        // The callee's items lie below its frame: the result lands on its last
        // argument (or the return slot) and never overlaps the item it comes from.
        // Field by field: the value on top was mostly written that way (a payload
        // and a kind word), and one 16-byte read of parts stored apart waits for the
        // stores to retire instead of taking them from the store buffer.
        uint8_t* const dst = ResultSlot(f, calleeArgc);
        ip = (const uint32_t*)((const char*)words + pc); // the end has the kind K_End
        // A call made as a statement (f(); popnull.v after it) drops a result that
        // holds nothing to release: the result and the discard are skipped together.
        // An unset or counted result still takes popnull.v, with its error and release.
        if (KIND_AT(ip) == K_PopNullV && VM_PendingException.watch == 0 &&
            (!returnsTop || (!RValue_IsCounted(*Val(sp)) && RValue_Kind(*Val(sp)) != RVK_Unset)))
            STEP_UP(1, dst + VALUE_BYTES);
        if (returnsTop) CopyValueFields(dst, sp);
        else *Val(dst) = RValue_Undefined();
        sp = dst;
        // As at a call, the position is stored by the next handler.
        if (__builtin_expect(VM_PendingException.watch != 0, 0))
        {
            SYNC_DERIVED();
            st->pc = pc;
            st->nextIndex = b->m_pWordMap[(uint32_t)pc / 4];
            AFTER_HANDLER();
        }
        DISPATCH_UP();
    }

    L_PopNullV:
        // Counted kinds are released; an unset value throws (both in the handler).
        if (RValue_IsCounted(*Val(sp)) || RValue_Kind(*Val(sp)) == RVK_Unset)
            CALL_HANDLER(DoPopNull(w, sp, nullptr, st));
        STEP_UP(1, sp + 16);

    L_PopNull4:
        STEP_UP(1, sp + 4);

    L_PopNull8:
        STEP_UP(1, sp + 8);

    // The commonest reads. An uncounted value (a real, a bool, an int), a struct
    // and a string are copied here; an array (its owner rule reads the argument
    // state), a missing or unset member, a local not cached yet and a function
    // without a usable locals struct take the handler and its messages.
#define PUSH_CACHED_LOCAL(handler_)                                                                                   \
    {                                                                                                                 \
        const RValue* const cell = CACHED_LOCAL_CELL();                                                               \
        if (cell && PlainRead(*cell))                                                                                 \
        {                                                                                                             \
            sp -= 16;                                                                                                 \
            PushPlain(Val(sp), cell);                                                                                 \
            STEP(2, sp);                                                                                              \
        }                                                                                                             \
        CALL_HANDLER(handler_(w, sp, (const uint8_t*)(ip + 1), st));                                                  \
    }
    L_PushLocal:
        PUSH_CACHED_LOCAL(DoPushLocalFast)

    L_PushLocalV:
        PUSH_CACHED_LOCAL(DoPushLocal)

#undef PUSH_CACHED_LOCAL

    L_PushMember:
    {
        // The holder on top gives way to its member; a struct value releases nothing.
        const RValue* const member = PlainMember(*Val(sp), (int32_t)(ip[1] & VARREF_INDEX_MASK));
        if (member)
        {
            PushPlain(Val(sp), member);
            STEP_UP(2, sp);
        }
        CALL_HANDLER(DoPush(w, sp, (const uint8_t*)(ip + 1), st));
    }

    L_LocalMember:
    {
        // The struct in the local is read in place: it never goes on the stack.
        const RValue* const cell = CACHED_LOCAL_CELL();
        const RValue* member;
        if (cell && (member = PlainMember(*cell, (int32_t)(ip[3] & VARREF_INDEX_MASK))))
        {
            sp -= 16;
            PushPlain(Val(sp), member);
            STEP(4, sp);
        }
        goto L_Call;
    }

    L_PopLocal:
    {
        // A plain value over a plain cell, or a struct moved in; the rest (other
        // references, properties, bit 28, a local not cached yet) in the handler.
        RValue* const cell = CACHED_LOCAL_CELL();
        const RValue* const value = Val(sp);
        if (cell && !(ip[1] & REF_BIT28) && !RValue_IsCounted(*value) && RValue_Kind(*value) != RVK_Undefined &&
            !RValue_IsCounted(*cell) && RValue_Kind(*cell) != RVK_Accessor)
        {
            CopyValueFields((uint8_t*)cell, (const uint8_t*)value);
            STEP_UP(2, sp + 16);
        }
        if (cell && !(ip[1] & REF_BIT28) && VM_StructMove(*value, *cell))
        {
            if (value->pObj) GC_WriteBarrier(st->pLocals, value->pObj);
            CopyValueFields((uint8_t*)cell, (const uint8_t*)value);
            STEP_UP(2, sp + 16);
        }
        CALL_HANDLER(DoPopLocalFast(w, sp, (const uint8_t*)(ip + 1), st));
    }

    L_PopSelf:
    {
        // A plain value into a member of self; the rest (references, properties,
        // built-ins) in the handler.
        const RValue* const value = Val(sp);
        if (RValue* const cell = Variable_PlainStoreCell(st->pSelf, (int32_t)(ip[1] & VARREF_INDEX_MASK), *value))
        {
            CopyValueFields((uint8_t*)cell, (const uint8_t*)value);
            STEP_UP(2, sp + 16);
        }
        goto L_Call;
    }

    L_PopLocalElem:
    {
        // A plain value into an element of the code's own array, in range or one
        // past the end; the rest (growth, copy-on-write, references, bad indices,
        // bit 28) in the handler.
        RValue* const cell = CACHED_LOCAL_CELL();
        const RValue* const value = Val(sp + 4);
        if (cell && !(ip[1] & REF_BIT28))
            if (RValue* const e_ = VM_InPlaceElement(*cell, Peek<int32_t>(sp), *value))
            {
                CopyValueFields((uint8_t*)e_, (const uint8_t*)value);
                STEP_UP(2, sp + 20);
            }
        CALL_HANDLER(DoPopLocalFast(w, sp, (const uint8_t*)(ip + 1), st));
    }

    // The local groups. Each runs only in the plain case: the cells cached, reals
    // where the operators want them, a store of a real over a plain cell without
    // bit 28. Anything else runs the first instruction through its handler and
    // goes on from the second, which keeps its own kind.
#define PLAIN_TARGET(c_, ref_) ((c_) && !((ref_) & REF_BIT28) && !RValue_IsCounted(*(c_)) && RValue_Kind(*(c_)) != RVK_Accessor)
#define LOCAL_CMP(label_, k_)                                                                                         \
    label_:                                                                                                           \
    {                                                                                                                 \
        const RValue* const x_ = CACHED_LOCAL_CELL();                                                                 \
        if (x_ && RValue_Kind(*x_) == RVK_Number)                                                                     \
        {                                                                                                             \
            const int32_t n_ = (k_) ? (int32_t)ip[3] : VMWord::Imm16(ip[2]);                                          \
            ip += 3 + (k_);                                                                                           \
            const int32_t r_ = VM_DecideNumber(x_->val - (double)n_, VMWord::CmpKind(*ip));                          \
            ++ip;                                                                                                     \
            if ((r_ != 0) == ((*ip >> 24) == OP_BT)) BRANCH(*ip);                                                     \
            STEP_UP(1, sp);                                                                                           \
        }                                                                                                             \
        goto L_Call;                                                                                                  \
    }
#define LOCAL_STEP(label_, k_, op_)                                                                                   \
    label_:                                                                                                           \
    {                                                                                                                 \
        const RValue* const x_ = CACHED_LOCAL_CELL();                                                                 \
        RValue* const y_ = CACHED_LOCAL_CELL_AT(ip + 4 + (k_));                                                       \
        if (x_ && RValue_Kind(*x_) == RVK_Number && PLAIN_TARGET(y_, ip[5 + (k_)]))                                   \
        {                                                                                                             \
            const int32_t n_ = (k_) ? (int32_t)ip[3] : VMWord::Imm16(ip[2]);                                          \
            const double v_ = x_->val op_(double) n_;                                                                 \
            y_->flags = x_->flags;                                                                                    \
            y_->val = v_;                                                                                             \
            y_->kind = RVK_Number;                                                                                    \
            STEP_UP(6 + (k_), sp);                                                                                    \
        }                                                                                                             \
        goto L_Call;                                                                                                  \
    }
#define LOCAL_PAIR(label_, op_)                                                                                       \
    label_:                                                                                                           \
    {                                                                                                                 \
        const RValue* const a_ = CACHED_LOCAL_CELL();                                                                 \
        const RValue* const b_ = CACHED_LOCAL_CELL_AT(ip + 2);                                                        \
        RValue* const y_ = CACHED_LOCAL_CELL_AT(ip + 5);                                                              \
        if (a_ && b_ && RValue_Kind(*a_) == RVK_Number && RValue_Kind(*b_) == RVK_Number && PLAIN_TARGET(y_, ip[6]))  \
        {                                                                                                             \
            const double v_ = a_->val op_ b_->val;                                                                    \
            y_->flags = a_->flags;                                                                                    \
            y_->val = v_;                                                                                             \
            y_->kind = RVK_Number;                                                                                    \
            STEP_UP(7, sp);                                                                                           \
        }                                                                                                             \
        goto L_Call;                                                                                                  \
    }
    LOCAL_CMP(L_LocalCmpImm, 0)
    LOCAL_CMP(L_LocalCmpOp, 1)
    LOCAL_STEP(L_LocalAddImm, 0, +)
    LOCAL_STEP(L_LocalAddOp, 1, +)
    LOCAL_STEP(L_LocalSubImm, 0, -)
    LOCAL_STEP(L_LocalSubOp, 1, -)
    LOCAL_PAIR(L_LocalAddLocal, +)
    LOCAL_PAIR(L_LocalSubLocal, -)
#undef PLAIN_TARGET

    L_Dup4:
        if (sp - st->pStack < VM_STACK_MARGIN + 4) CALL_HANDLER(DoDup(w, sp, nullptr, st)); // as VM_EnsureStack
        sp -= 4;
        memcpy(sp, sp + 4, 4);
        STEP(1, sp);

    code_end:
        if (__builtin_expect(VM_PendingException.watch != 0, 0) && !VM_PendingException.pending)
            sp = VM_AfterHandler(sp, st);
        if (st->callDepth >= 1)
        {
            // A caller whose call was its last instruction pops in turn.
            handlerSp = nullptr;
            sp = VM_PopFrame(st);
            sp = PushValue(sp, RValue_Real(0.0));
            if (st->pc < st->codeLength && InstructionAt(st) < 0)
            {
                VM_Error("Invalid code offset %d in %s", st->pc, st->pName ? st->pName : "<unknown>");
                EndCode(st);
            }
            goto reload;
        }
        goto finished;
    }
    catch (const VXLFLException& e)
    {
        uint8_t* at = handlerSp;
        if (!at) throw;
        handlerSp = nullptr;
        sp = VM_CatchNativeException(e, at, st);
        if (VM_PendingException.watch != 0 && sp) sp = VM_AfterHandler(sp, st);
        if (!sp) goto out_of_memory;
        goto resume;
    }
#undef CUR_OFFSET
#undef w
#undef DISPATCH_UP
#undef STEP_UP
#undef STEP_THEN
#undef DISPATCH
#undef STEP
#undef AFTER_HANDLER
#undef CALL_HANDLER
#undef BRANCH
#undef PUSH_RESULT
#undef LOAD_CODE
#undef SYNC_DERIVED
#undef KIND_AT
#undef KIND_WORD
#undef CACHED_LOCAL_CELL
#undef CACHED_LOCAL_CELL_AT
#undef TAKE_CELLS
#undef SAME_LOCAL
#undef LOCAL_CMP
#undef LOCAL_STEP
#undef LOCAL_PAIR
#undef CUR_INDEX
#undef FUSED_BRANCH
#undef VM_ARG_CMP_KINDS
#undef VM_THREADED_KINDS
finished:
    EndInvocation(st, sp, result);
    return;
out_of_memory:
    Abandon(st);
}