// Operator instructions: arithmetic, bitwise, shifts, negation, conversion
// between stack types and the six comparisons.
//
// Index of this file
//   [SECTION] Comparison epsilon
//   [SECTION] Operands, results and messages
//   [SECTION] Binary operators
//   [SECTION] Neg and Not
//   [SECTION] Conv
//   [SECTION] Set
//
// Every handler reads its operands in place by the declared stack types of the
// instruction word (T1 = the top item, the right operand; T2 = the item beneath,
// the left one), resolves a value operand by its kind, computes, and writes the
// result over both operands. The result slot follows from the declared types:
// a 16-byte value when either operand is a value (kind set from the result; the
// flags stay when the left operand was the value whose place it takes, else 0),
// otherwise an item as wide as the result type. Stack codes 7 to 15 are not
// operated on and take no room here.
//
// Numbers: reals become integers through Real_ToInt32/Real_ToInt64 (NaN gives 0,
// out-of-range values saturate), integer arithmetic wraps in two's complement,
// the minimum integer divided by -1 is itself and its remainder 0, shift counts
// are taken modulo the width. None of it is undefined behaviour in C++.
//
// Errors go through VM_Error and the handler goes on with what it has (the
// unresolved operand makes the operator's "Execution Error" follow, results are
// 0); when errors are trapped the running code is ended at its end. A string
// operand that does not parse as a number for an operator other than Add and Mul
// stops the script through VM_ConvertStringToReal. Strings are held by guards
// while a handler runs, so an error thrown as a script exception drops them.
//
// A Struct value converts and compares as a pointer to its object; nothing here calls
// into the object model.
#include "Files/Code/VM_Handlers.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Platform/MemoryManager.h"

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

using namespace vm;

// [SECTION] Comparison epsilon ------------------------------------------------------------

double Math_Epsilon = 0.00001;
double Math_NegEpsilon = -0.00001;

bool VM_SetEpsilon(double epsilon)
{
    if (!(epsilon >= 0.0 && epsilon < 1.0)) return false; // NaN fails here too
    Math_Epsilon = epsilon == 0.0 ? 1e-11 : epsilon;
    Math_NegEpsilon = -Math_Epsilon;
    return true;
}

double VM_GetEpsilon()
{
    return Math_Epsilon;
}

// [SECTION] Operands, results and messages ------------------------------------------------------

namespace
{
constexpr uint32_t kMaxStringLength = REFSTRING_MAX_LENGTH;

// What an operand resolved to. T_None: not resolved (a value of a kind the
// operator refuses, a stack code it does not handle), which no table lists.
enum Res : uint8_t
{
    T_Real,
    T_Float,
    T_I32,
    T_I64,
    T_Bool,
    T_Str,
    T_Ptr,
    T_Undef,
    T_None,
};

struct Operand
{
    Res t;
    double d;     // T_Real, T_Float
    int64_t i;    // T_I32 (sign-extended), T_I64, T_Bool, T_Ptr, T_Undef
    RefString* s; // T_Str; owned by a StrHold while the handler runs
};

inline Operand Real(double d)
{
    return {T_Real, d, 0, nullptr};
}
inline Operand I32(int32_t i)
{
    return {T_I32, 0, i, nullptr};
}
inline Operand I64(int64_t i)
{
    return {T_I64, 0, i, nullptr};
}
inline Operand Bool(bool b)
{
    return {T_Bool, 0, b ? 1 : 0, nullptr};
}
inline Operand Str(RefString* s)
{
    return {T_Str, 0, 0, s};
}
inline Operand None()
{
    return {T_None, 0, 0, nullptr};
}

inline bool IsInt(Res t)
{
    return t == T_I32 || t == T_I64;
}
inline bool IsNum(Res t)
{
    return t == T_Real || IsInt(t);
}
inline double AsReal(const Operand& o)
{
    return o.t == T_Real || o.t == T_Float ? o.d : (double)o.i;
}
inline int64_t AsI64(const Operand& o)
{
    return o.t == T_Real ? Real_ToInt64(o.d) : o.i;
}

// One string reference, released however the handler is left.
struct StrHold
{
    RefString* s = nullptr;
    StrHold() = default;
    StrHold(const StrHold&) = delete;
    StrHold& operator=(const StrHold&) = delete;
    ~StrHold() { RefString_Release(s); }
    RefString* Take()
    {
        RefString* t = s;
        s = nullptr;
        return t;
    }
};

// One value's counted reference, released however the handler is left.
struct ValueHold
{
    RValue v;
    bool held = false;
    ValueHold() = default;
    ValueHold(const ValueHold&) = delete;
    ValueHold& operator=(const ValueHold&) = delete;
    ~ValueHold()
    {
        if (held && RValue_IsCounted(v)) RValue_Free(&v);
    }
};

void Raise(VMExecState* st, const char* message)
{
    VM_Error("%s", message);
    // Trapped errors return at once; the code block is not to go on.
    if (g_ErrorsTrapped) EndCode(st);
}

inline const char* TextOf(const RefString* s)
{
    return s ? s->Text() : "";
}
inline uint32_t LengthOf(const RefString* s)
{
    return s && s->text ? (uint32_t)s->Length() : 0;
}

// A record that owns text (length bytes and a NUL, from the memory manager).
RefString* StringOwning(char* text, uint32_t length)
{
    return RefString_CreateOwning(text, length);
}

// A value slot keeps the flags of the left value whose place it takes.
uint8_t* StoreValue(uint8_t* base, bool keepFlags, const Operand& r)
{
    uint8_t* p = base - 16;
    RValue* v = Val(p);
    const uint32_t flags = keepFlags ? v->flags : 0;
    v->v64 = 0;
    switch (r.t)
    {
    case T_Real:
        v->val = r.d;
        v->kind = RVK_Number;
        break;
    case T_I32:
        v->v32 = (int32_t)r.i;
        v->kind = RVK_Int32;
        break;
    case T_I64:
        v->v64 = r.i;
        v->kind = RVK_Int64;
        break;
    case T_Bool:
        v->val = r.i ? 1.0 : 0.0;
        v->kind = RVK_Bool;
        break;
    case T_Str:
        v->pStr = r.s;
        v->kind = RVK_String;
        break;
    default: v->kind = RVK_Number; break; // after an error
    }
    v->flags = flags;
    return p;
}

uint8_t* StoreTyped(uint8_t* base, const Operand& r)
{
    switch (r.t)
    {
    case T_I32:
    case T_Bool:
        base -= 4;
        Poke(base, (int32_t)r.i);
        return base;
    case T_I64:
        base -= 8;
        Poke(base, r.i);
        return base;
    case T_Str:
        base -= 8;
        Poke(base, r.s);
        return base;
    case T_Real:
        base -= 8;
        Poke(base, r.d);
        return base;
    default: // after an error: a real 0
        base -= 8;
        Poke(base, 0.0);
        return base;
    }
}

// Integer quotient and remainder that stay defined for every operand pair the
// callers let through (divisor not 0).
inline int32_t Div32(int32_t a, int32_t b)
{
    return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
}
inline int64_t Div64(int64_t a, int64_t b)
{
    return (a == INT64_MIN && b == -1) ? INT64_MIN : a / b;
}
inline int32_t Rem32(int32_t a, int32_t b)
{
    return b == -1 ? 0 : a % b;
}
inline int64_t Rem64(int64_t a, int64_t b)
{
    return b == -1 ? 0 : a % b;
}

enum class Op
{
    Mul,
    Div,
    Rem,
    Mod,
    Add,
    Sub,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    Count
};

// The messages of one operator; the operand lists are pointer, undefined, array,
// malformed.
struct OpText
{
    const char* right[4];
    const char* left[4];
    const char* stringRight; // a string value on the right
    const char* string;
    const char* zero;
    const char* exec;
};

#define OP_OPERANDS(N)                                                                                       \
    {N " :1: illegal pointer use", N " :1: undefined value", N " :1: illegal array use",                     \
     N " :1: Malformed variable"},                                                                           \
    {                                                                                                        \
        N " :2: illegal pointer use", N " :2: undefined value", N " :2: illegal array use",                  \
            N " :2: Malformed variable"                                                                      \
    }
#define OP_STRING(N) N " :: Execution Engine - Cannot operate on string type"

const OpText kText[(int)Op::Count] = {
    /* Mul */ {{"illegal pointer use", "undefined value", "illegal array use", "Variable is malformed"},
               {"illegal pointer use", "undefined value", "Variable is malformed", "Variable is malformed"},
               nullptr,
               nullptr,
               nullptr,
               "DoMul :: Execution Error"},
    /* Div */
    {OP_OPERANDS("DoDiv"), "DoDiv :1: Execution Engine - Cannot operate on string type", OP_STRING("DoDiv"),
     "DoDiv :: Divide by zero", "DoDiv :: Execution Error"},
    /* Rem */
    {OP_OPERANDS("DoRem"), "DoRem :1: Execution Engine - Cannot operate on string type", OP_STRING("DoRem"),
     "DoRem :: Divide by zero", "DoRem :: Execution Error"},
    /* Mod */
    {OP_OPERANDS("DoMod"), nullptr, OP_STRING("DoMod"), "DoMod :: Divide by zero",
     "DoMod :: Execution Error"},
    /* Add */ {OP_OPERANDS("DoAdd"), nullptr, nullptr, nullptr, "DoAdd :: Execution Error"},
    /* Sub */ {OP_OPERANDS("DoSub"), nullptr, OP_STRING("DoSub"), nullptr, "DoSub:: Execution Error"},
    /* And */ {OP_OPERANDS("DoAnd"), nullptr, OP_STRING("DoAnd"), nullptr, "DoAnd :: Execution Error"},
    /* Or  */ {OP_OPERANDS("DoOr"), nullptr, OP_STRING("DoOr"), nullptr, "DoOr :: Execution Error"},
    /* Xor */ {OP_OPERANDS("DoXor"), nullptr, OP_STRING("DoXor"), nullptr, "DoXor :: Execution Error"},
    /* Shl */
    {{"DoShl :: illegal pointer use", "DoShl :: undefined value", "DoShl :: illegal array use",
      "DoShl :: Malformed variable"},
     {"DoShl :2: illegal pointer use", "DoShl :2: undefined value", "DoShl :2: illegal array use",
      "DoShl :2: Malformed variable"},
     nullptr,
     OP_STRING("DoShl"),
     nullptr,
     "DoShl :: Execution Error"},
    /* Shr */ {OP_OPERANDS("DoShr"), nullptr, OP_STRING("DoShr"), nullptr, "DoShr :: Execution Error"},
};
#undef OP_OPERANDS
#undef OP_STRING

inline Operand ReadPlain(const uint8_t* p, uint32_t t)
{
    return t == VT_Double  ? Real(Peek<double>(p))
           : t == VT_Int32 ? I32(Peek<int32_t>(p))
                           : I64(Peek<int64_t>(p));
}

// Reads one operand of a binary operator; a string's reference moves into hold.
Operand ReadOperand(uint8_t* p, uint32_t t, const char* const messages[4], StrHold& hold, VMExecState* st)
{
    switch (t)
    {
    case VT_Double: return Real(Peek<double>(p));
    case VT_Float: return {T_Float, (double)Peek<float>(p), 0, nullptr};
    case VT_Int32: return I32(Peek<int32_t>(p));
    case VT_Int64: return I64(Peek<int64_t>(p));
    case VT_Bool: return {T_Bool, 0, Peek<int32_t>(p), nullptr};
    case VT_String: hold.s = Peek<RefString*>(p); return Str(hold.s);
    case VT_Variable: break;
    default: return None();
    }
    RValue* v = Val(p);
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool: return Real(v->val);
    case RVK_Int32: return I32(v->v32);
    case RVK_Int64: return I64(v->v64);
    case RVK_String: hold.s = v->pStr; return Str(hold.s);
    case RVK_Array:
    {
        // The slot is overwritten: its array reference goes now.
        RValue gone = *v;
        RValue_Free(&gone);
        Raise(st, messages[2]);
        return None();
    }
    case RVK_Ptr: Raise(st, messages[0]); return None();
    case RVK_Undefined: Raise(st, messages[1]); return None();
    default: Raise(st, messages[3]); return None();
    }
}

// Step 3 of the binary frame: a string operand becomes the real it spells. The
// conversion drops the string's reference itself; on failure it has stopped the
// script (or, with errors trapped, the operand stays unresolved).
void StringToReal(Operand& o, StrHold& hold, const char* message, VMExecState* st)
{
    RValue tmp;
    tmp.pStr = hold.Take();
    tmp.flags = 0;
    tmp.kind = RVK_String;
    o = VM_ConvertStringToReal(&tmp, nullptr, 0, st, message) ? Real(tmp.val) : None();
}

// [SECTION] Binary operators ------------------------------------------------------------------

Operand ExecError(const OpText& tx, VMExecState* st)
{
    Raise(st, tx.exec);
    return None();
}

// Add, Sub and the numeric part of Mul: a real on either side gives a real,
// int32 with int32 an int32, anything with an int64 an int64.
template <Op OP> Operand Arith(const Operand& l, const Operand& r)
{
    if (l.t == T_Real || r.t == T_Real)
    {
        const double a = AsReal(l), b = AsReal(r);
        return Real(OP == Op::Add ? a + b : OP == Op::Sub ? a - b : a * b);
    }
    const uint64_t a = (uint64_t)l.i, b = (uint64_t)r.i;
    const uint64_t v = OP == Op::Add ? a + b : OP == Op::Sub ? a - b : a * b;
    if (l.t == T_I32 && r.t == T_I32) return I32((int32_t)(uint32_t)v);
    return I64((int64_t)v);
}

// A result within the limit whose block the memory manager refused: an error
// as well, never a silent empty string.
Operand StringRefused(const char* op, uint64_t length, VMExecState* st)
{
    char message[128];
    snprintf(message, sizeof message, "%s :: out of memory for a string of %llu bytes", op,
             (unsigned long long)length);
    Raise(st, message);
    return Str(RefString_Create(""));
}

Operand Concat(const RefString* a, const RefString* b, VMExecState* st)
{
    const uint32_t la = LengthOf(a), lb = LengthOf(b);
    if ((uint64_t)la + lb > kMaxStringLength)
    {
        Raise(st, "DoAdd :: string too long");
        return Str(RefString_Create(""));
    }
    char* text = (char*)MemMgr_AllocNoClear((size_t)la + lb + 1);
    if (!text) return StringRefused("DoAdd", (uint64_t)la + lb, st);
    memcpy(text, TextOf(a), la);
    memcpy(text + la, TextOf(b), lb);
    text[la + lb] = 0;
    return Str(StringOwning(text, la + lb));
}

Operand Repeat(const RefString* s, int32_t count, VMExecState* st)
{
    const uint32_t n = LengthOf(s);
    if (count < 1 || n == 0) return Str(RefString_Create(""));
    const uint64_t total = (uint64_t)n * (uint64_t)count;
    if (total > kMaxStringLength)
    {
        Raise(st, "DoMul :: string too long");
        return Str(RefString_Create(""));
    }
    char* text = (char*)MemMgr_AllocNoClear((size_t)total + 1);
    if (!text) return StringRefused("DoMul", total, st);
    const char* src = TextOf(s);
    for (int32_t k = 0; k < count; ++k)
        memcpy(text + (size_t)k * n, src, n);
    text[total] = 0;
    return Str(StringOwning(text, (uint32_t)total));
}

Operand ComputeAdd(const Operand& l, const Operand& r, const OpText& tx, VMExecState* st)
{
    if (IsNum(l.t) && IsNum(r.t)) return Arith<Op::Add>(l, r);
    if (r.t != T_Str) return ExecError(tx, st);
    const char* text = TextOf(r.s);
    switch (l.t)
    {
    case T_Real: return Real(l.d + (double)Real_ToInt32(String_ToReal(text, true, nullptr)));
    case T_I32: return I32((int32_t)((uint32_t)l.i + (uint32_t)String_ToInt64(text, true, nullptr)));
    case T_I64: return I64((int64_t)((uint64_t)l.i + (uint64_t)String_ToInt64(text, true, nullptr)));
    case T_Str: return Concat(l.s, r.s, st);
    default: return ExecError(tx, st);
    }
}

Operand ComputeMul(const Operand& l, const Operand& r, const OpText& tx, VMExecState* st)
{
    if (IsNum(l.t) && IsNum(r.t)) return Arith<Op::Mul>(l, r);
    if (r.t == T_Str && l.t == T_I32) return Repeat(r.s, (int32_t)l.i, st);
    if (r.t == T_Str && l.t == T_Real) return Repeat(r.s, Real_ToInt32(l.d), st);
    return ExecError(tx, st);
}

Operand ComputeDiv(const Operand& l, const Operand& r, const OpText& tx, VMExecState* st)
{
    if (!IsNum(l.t) || !IsNum(r.t)) return ExecError(tx, st);
    // With a real on either side: IEEE division, no zero test.
    if (l.t == T_Real || r.t == T_Real) return Real(AsReal(l) / AsReal(r));
    const bool narrow = l.t == T_I32 && r.t == T_I32;
    if (r.i == 0)
    {
        Raise(st, tx.zero);
        return narrow ? I32(0) : I64(0);
    }
    return narrow ? I32(Div32((int32_t)l.i, (int32_t)r.i)) : I64(Div64(l.i, r.i));
}

// The integer-quotient operator (div).
Operand ComputeRem(const Operand& l, const Operand& r, const OpText& tx, VMExecState* st)
{
    if (!IsNum(l.t) || !IsNum(r.t)) return ExecError(tx, st);
    const bool zero = r.t == T_Real ? Real_ToInt32(std::fabs(r.d)) == 0 : r.i == 0;
    if (l.t == T_Real)
    {
        const int64_t a = Real_ToInt64(l.d);
        if (r.t == T_I64)
        {
            if (zero) return Raise(st, tx.zero), I64(0);
            return I64(Div64(a, r.i));
        }
        if (zero) return Raise(st, tx.zero), Real(0);
        return Real((double)Div64(a, AsI64(r)));
    }
    if (r.t == T_Real)
    {
        if (zero) return Raise(st, tx.zero), Real(0);
        if (l.t == T_I32) return Real((double)Div32((int32_t)l.i, Real_ToInt32(r.d)));
        return Real((double)Div64(l.i, Real_ToInt64(r.d)));
    }
    const bool narrow = l.t == T_I32 && r.t == T_I32;
    if (zero) return Raise(st, tx.zero), narrow ? I32(0) : I64(0);
    return narrow ? I32(Div32((int32_t)l.i, (int32_t)r.i)) : I64(Div64(l.i, r.i));
}

Operand ComputeMod(const Operand& l, const Operand& r, const OpText& tx, VMExecState* st)
{
    if (!IsNum(l.t) || !IsNum(r.t)) return ExecError(tx, st);
    if (l.t == T_Real || r.t == T_Real)
    {
        if (r.t == T_Real ? std::fabs(r.d) < 1e-10 : r.i == 0) return Raise(st, tx.zero), Real(0);
        return Real(std::fmod(AsReal(l), AsReal(r)));
    }
    const bool narrow = l.t == T_I32 && r.t == T_I32;
    if (r.i == 0) return Raise(st, tx.zero), narrow ? I32(0) : I64(0);
    return narrow ? I32(Rem32((int32_t)l.i, (int32_t)r.i)) : I64(Rem64(l.i, r.i));
}

template <Op OP> inline int64_t Bits(int64_t a, int64_t b)
{
    return OP == Op::And ? (a & b) : OP == Op::Or ? (a | b) : (a ^ b);
}

template <Op OP> Operand ComputeBits(const Operand& l, const Operand& r, const OpText& tx, VMExecState* st)
{
    if (l.t == T_Bool && r.t == T_Bool)
    {
        const bool a = l.i != 0, b = r.i != 0;
        return Bool(OP == Op::And ? (a && b) : OP == Op::Or ? (a || b) : (a != b));
    }
    if (OP != Op::Xor && ((l.t == T_Real && r.t == T_Bool) || (l.t == T_Bool && r.t == T_Real)))
    {
        const Operand& real = l.t == T_Real ? l : r;
        const Operand& flag = l.t == T_Bool ? l : r;
        return Real((double)Bits<OP>(Real_ToInt64(real.d), flag.i != 0 ? 1 : 0));
    }
    if (!IsNum(l.t) || !IsNum(r.t)) return ExecError(tx, st);
    const int64_t v = Bits<OP>(AsI64(l), AsI64(r));
    if (l.t == T_Real || r.t == T_Real) return (l.t == T_I64 || r.t == T_I64) ? I64(v) : Real((double)v);
    if (l.t == T_I32 && r.t == T_I32) return I32((int32_t)v);
    return I64(v);
}

template <Op OP> inline int64_t Shift64(int64_t v, int64_t count, bool clearSign)
{
    const uint32_t c = (uint32_t)count & 63;
    if (OP == Op::Shl) return (int64_t)((uint64_t)v << c);
    const int64_t s = v >> c;
    return clearSign ? (int64_t)((uint64_t)s & 0x7FFFFFFFFFFFFFFFull) : s;
}

template <Op OP> inline int32_t Shift32(int32_t v, int64_t count, bool clearSign)
{
    const uint32_t c = (uint32_t)count & 31;
    if (OP == Op::Shl) return (int32_t)((uint32_t)v << c);
    const int32_t s = v >> c;
    return clearSign ? (int32_t)((uint32_t)s & 0x7FFFFFFFu) : s;
}

template <Op OP>
Operand ComputeShift(uint32_t w, const Operand& l, const Operand& r, const OpText& tx, VMExecState* st)
{
    if (!IsNum(l.t) || !IsNum(r.t)) return ExecError(tx, st);
    const bool clearSign = OP == Op::Shr && (w & 0x8000) != 0;
    const int64_t count = AsI64(r);
    if (l.t == T_Real) return Real((double)Shift64<OP>(Real_ToInt64(l.d), count, clearSign));
    if (l.t == T_I32)
    {
        if (r.t == T_Real) return Real((double)Shift32<OP>((int32_t)l.i, count, clearSign));
        if (r.t == T_I32) return I32(Shift32<OP>((int32_t)l.i, count, clearSign));
        return I64(Shift64<OP>(l.i, count, clearSign));
    }
    const int64_t v = Shift64<OP>(l.i, count, clearSign);
    return r.t == T_Real ? Real((double)v) : I64(v);
}

template <Op OP> uint8_t* Binary(uint32_t w, uint8_t* sp, VMExecState* st)
{
    const OpText& tx = kText[(int)OP];
    const uint32_t tr = VMWord::T1(w), tl = VMWord::T2(w);
    uint8_t* const pl = sp + OperandWidthByType[tr];
    uint8_t* const base = pl + OperandWidthByType[tl];
    // The common case first: typed reals and integers, where nothing can fail.
    constexpr uint32_t kPlain = (1u << VT_Double) | (1u << VT_Int32) | (1u << VT_Int64);
    if ((OP == Op::Add || OP == Op::Sub || OP == Op::Mul) && ((kPlain >> tr) & (kPlain >> tl) & 1))
        return StoreTyped(base, Arith<OP>(ReadPlain(pl, tl), ReadPlain(sp, tr)));
    StrHold hr, hl;
    Operand r = ReadOperand(sp, tr, tx.right, hr, st);
    Operand l = ReadOperand(pl, tl, tx.left, hl, st);
    if (OP != Op::Add && OP != Op::Mul)
    {
        if (r.t == T_Str)
            StringToReal(r, hr, tr == VT_Variable && tx.stringRight ? tx.stringRight : tx.string, st);
        if (l.t == T_Str) StringToReal(l, hl, tx.string, st);
    }
    Operand res;
    switch (OP)
    {
    case Op::Add: res = ComputeAdd(l, r, tx, st); break;
    case Op::Sub: res = IsNum(l.t) && IsNum(r.t) ? Arith<Op::Sub>(l, r) : ExecError(tx, st); break;
    case Op::Mul: res = ComputeMul(l, r, tx, st); break;
    case Op::Div: res = ComputeDiv(l, r, tx, st); break;
    case Op::Rem: res = ComputeRem(l, r, tx, st); break;
    case Op::Mod: res = ComputeMod(l, r, tx, st); break;
    case Op::And: res = ComputeBits<Op::And>(l, r, tx, st); break;
    case Op::Or: res = ComputeBits<Op::Or>(l, r, tx, st); break;
    case Op::Xor: res = ComputeBits<Op::Xor>(l, r, tx, st); break;
    case Op::Shl: res = ComputeShift<Op::Shl>(w, l, r, tx, st); break;
    case Op::Shr: res = ComputeShift<Op::Shr>(w, l, r, tx, st); break;
    default: res = None(); break;
    }
    // The holds drop the consumed strings when this returns.
    if (tr == VT_Variable || tl == VT_Variable) return StoreValue(base, tl == VT_Variable, res);
    return StoreTyped(base, res);
}
} // namespace

uint8_t* DoMul(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Mul>(w, sp, st);
}
uint8_t* DoDiv(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Div>(w, sp, st);
}
uint8_t* DoRem(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Rem>(w, sp, st);
}
uint8_t* DoMod(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Mod>(w, sp, st);
}
uint8_t* DoAdd(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Add>(w, sp, st);
}
uint8_t* DoSub(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Sub>(w, sp, st);
}
uint8_t* DoAnd(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::And>(w, sp, st);
}
uint8_t* DoOr(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Or>(w, sp, st);
}
uint8_t* DoXor(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Xor>(w, sp, st);
}
uint8_t* DoShl(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Shl>(w, sp, st);
}
uint8_t* DoShr(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    return Binary<Op::Shr>(w, sp, st);
}

// [SECTION] Neg and Not ---------------------------------------------------------------------------

namespace
{
constexpr uint64_t kSign64 = 0x8000000000000000ull;

// A string (typed, or a value's) converted for Neg or Not; the script stops when
// it does not parse, and with errors trapped the number read so far is used.
double ConvertForUnary(RefString* s, const char* message, VMExecState* st)
{
    RValue tmp;
    tmp.pStr = s;
    tmp.flags = 0;
    tmp.kind = RVK_String;
    VM_ConvertStringToReal(&tmp, nullptr, 0, st, message);
    return tmp.val;
}

// A typed string becomes a 16-byte Number: the stack grows by 8 bytes.
uint8_t* StringToNumberValue(uint8_t* sp, double d)
{
    sp -= 8;
    RValue* v = Val(sp);
    v->val = d;
    v->flags = 0;
    v->kind = RVK_Number;
    return sp;
}

// A String value on the stack becomes the Number it spells, keeping its flags.
void NumberFromString(RValue* v, const char* message, VMExecState* st)
{
    const uint32_t flags = v->flags;
    VM_ConvertStringToReal(v, nullptr, 0, st, message);
    v->flags = flags;
}

inline double NotReal(double d)
{
    return (double)~Real_ToInt64(d);
}
} // namespace

uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    static const char kString[] = "DoNeg :: Execution Engine - Cannot operate on string type";
    switch (VMWord::T1(w))
    {
    case VT_Double: Poke(sp, Peek<uint64_t>(sp) ^ kSign64); return sp;
    case VT_Float: Poke(sp, Peek<uint32_t>(sp) ^ 0x80000000u); return sp;
    case VT_Int32:
    case VT_Bool: Poke(sp, (int32_t)(0u - Peek<uint32_t>(sp))); return sp;
    case VT_Int64: Poke(sp, (int64_t)(0 - Peek<uint64_t>(sp))); return sp;
    case VT_String:
    {
        RefString* s = Peek<RefString*>(sp);
        const double d = ConvertForUnary(s, kString, st);
        return StringToNumberValue(sp, -d);
    }
    case VT_Variable: break;
    default: return sp;
    }
    RValue* v = Val(sp);
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool: v->v64 = (int64_t)((uint64_t)v->v64 ^ kSign64); break;
    case RVK_Int32: v->v32 = (int32_t)(0u - (uint32_t)v->v32); break;
    case RVK_Int64: v->v64 = (int64_t)(0 - (uint64_t)v->v64); break;
    case RVK_String:
        NumberFromString(v, kString, st);
        v->v64 = (int64_t)((uint64_t)v->v64 ^ kSign64);
        break;
    case RVK_Array: Raise(st, "DoNeg :1: illegal array use"); break;
    case RVK_Ptr: Raise(st, "DoNeg :1: illegal pointer use"); break;
    case RVK_Undefined: Raise(st, "DoNeg :1: undefined value"); break;
    case RVK_Ref: Raise(st, "DoNeg :1: illegal reference use"); break;
    default: Raise(st, "DoNeg :1: Malformed variable"); break;
    }
    return sp;
}

uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    static const char kString[] = "DoNot :: Execution Engine - Cannot operate on string type";
    switch (VMWord::T1(w))
    {
    case VT_Double: Poke(sp, NotReal(Peek<double>(sp))); return sp;
    case VT_Float: Poke(sp, (float)~Real_ToInt32((double)Peek<float>(sp))); return sp;
    case VT_Int32: Poke(sp, ~Peek<int32_t>(sp)); return sp;
    case VT_Int64: Poke(sp, ~Peek<int64_t>(sp)); return sp;
    case VT_Bool: Poke(sp, (int32_t)(Peek<int32_t>(sp) == 0)); return sp;
    case VT_String:
    {
        RefString* s = Peek<RefString*>(sp);
        const double d = ConvertForUnary(s, kString, st);
        return StringToNumberValue(sp, NotReal(d));
    }
    case VT_Variable: break;
    default: return sp;
    }
    RValue* v = Val(sp);
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool: v->val = NotReal(v->val); break;
    case RVK_Int32: v->v32 = ~v->v32; break;
    case RVK_Int64: v->v64 = ~v->v64; break;
    case RVK_String:
        NumberFromString(v, kString, st);
        v->val = NotReal(v->val);
        break;
    case RVK_Array: Raise(st, "DoNot :: illegal array use"); break;
    default: Raise(st, "DoNot :: Malformed variable"); break;
    }
    return sp;
}

// [SECTION] Conv -------------------------------------------------------------------------------------

namespace
{
RefString* Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
RefString* Format(const char* fmt, ...)
{
    char text[64];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return RefString_Create(text);
}

// A value no entry resolves (after its error): the argument getters' conversion,
// then the value is released.
uint8_t* ConvertGeneric(uint8_t* sp, uint32_t to, VMExecState* st)
{
    uint8_t* const end = sp + 16;
    ValueHold hold;
    hold.v = *Val(sp);
    hold.held = true;
    const RValue* v = &hold.v;
    switch (to)
    {
    case VT_Double: Poke(end - 8, VXGR(v, 0)); return end - 8;
    case VT_Float: Poke(end - 4, VXGF(v, 0)); return end - 4;
    case VT_Int32: Poke(end - 4, VXGI32(v, 0)); return end - 4;
    case VT_Int64: Poke(end - 8, VXGI64(v, 0)); return end - 8;
    case VT_Bool: Poke(end - 4, (int32_t)VXGB(v, 0)); return end - 4;
    case VT_String:
    {
        TextBuffer tb;
        RefString* s = nullptr;
        if (TextBuffer_Init(&tb, 64))
        {
            RValue_AppendString(&tb, v);
            s = RefString_CreateLen(TextBuffer_Text(&tb), (size_t)TextBuffer_Length(&tb));
            TextBuffer_Free(&tb);
        }
        else
            s = RefString_Create(nullptr);
        Poke(end - 8, s);
        return end - 8;
    }
    default:
        // To a value or a code these handlers do not make: nothing to convert to.
        hold.held = false;
        Raise(st, "DoConv :: Execution Error");
        return to == VT_Variable ? sp : end - OperandWidthByType[to];
    }
}
} // namespace

uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    const uint32_t from = VMWord::T1(w), to = VMWord::T2(w);
    uint8_t* const end = sp + OperandWidthByType[from];
    StrHold hold; // a string source that becomes a number
    Operand s;
    switch (from)
    {
    case VT_Double: s = Real(Peek<double>(sp)); break;
    case VT_Float: s = {T_Float, (double)Peek<float>(sp), 0, nullptr}; break;
    case VT_Int32: s = I32(Peek<int32_t>(sp)); break;
    case VT_Int64: s = I64(Peek<int64_t>(sp)); break;
    case VT_Bool: s = {T_Bool, 0, Peek<int32_t>(sp), nullptr}; break;
    case VT_String: s = Str(Peek<RefString*>(sp)); break;
    case VT_Variable:
    {
        const RValue* v = Val(sp);
        switch (RValue_Kind(*v))
        {
        case RVK_Number:
        case RVK_Bool: s = Real(v->val); break;
        case RVK_String: s = Str(v->pStr); break;
        case RVK_Int32:
        case RVK_Ref: s = I32(v->v32); break;
        case RVK_Int64: s = I64(v->v64); break;
        case RVK_Ptr:
        case RVK_Struct: s = {T_Ptr, 0, v->v64, nullptr}; break;
        case RVK_Undefined:
        case RVK_Null:
            if (to == VT_Bool)
            {
                const int32_t b = (uint32_t)v->v64 != 0;
                Poke(end - 4, b);
                return end - 4;
            }
            Raise(st, "DoConv :1: illegal undefined/null use");
            return ConvertGeneric(sp, to, st);
        case RVK_Array: Raise(st, "DoConv :1: illegal array use"); return ConvertGeneric(sp, to, st);
        case RVK_Unset:
            Raise(st, "DoConv :1: Could not find variable");
            if (g_ErrorsTrapped) return sp; // left as it is; the code ends
            return ConvertGeneric(sp, to, st);
        default: Raise(st, "DoConv :1: Malformed variable"); return ConvertGeneric(sp, to, st);
        }
        break;
    }
    default: s = None(); break;
    }

    // A string converted to a number or a truth value is released afterwards.
    if (s.t == T_Str && to != VT_String && to != VT_Variable) hold.s = s.s;
    uint8_t* const out = end - OperandWidthByType[to];
    const double d = s.t == T_Real || s.t == T_Float ? s.d : 0;
    switch (s.t)
    {
    case T_Real:
    case T_Float:
        switch (to)
        {
        case VT_Double: Poke(out, d); return out;
        case VT_Float: Poke(out, (float)d); return out;
        case VT_Int32: Poke(out, Real_ToInt32(d)); return out;
        case VT_Int64: Poke(out, Real_ToInt64(d)); return out;
        case VT_Bool: Poke(out, (int32_t)(d > 0.5)); return out;
        case VT_Variable: *Val(out) = RValue_Real(d); return out;
        case VT_String: Poke(out, Format("%g", d)); return out;
        default: break;
        }
        break;
    case T_I32:
    case T_I64:
    {
        const int64_t i = s.i;
        const bool wide = s.t == T_I64;
        switch (to)
        {
        case VT_Double: Poke(out, (double)i); return out;
        case VT_Float: Poke(out, (float)i); return out;
        case VT_Int32: Poke(out, (int32_t)i); return out;
        case VT_Int64: Poke(out, i); return out;
        case VT_Bool: Poke(out, (int32_t)(i > 0)); return out;
        case VT_Variable:
        {
            RValue* v = Val(out);
            v->v64 = 0;
            if (wide)
                v->v64 = i;
            else
                v->val = (double)i; // an int32 becomes a Number, not an Int32
            v->flags = 0;
            v->kind = wide ? RVK_Int64 : RVK_Number;
            return out;
        }
        case VT_String: Poke(out, wide ? Format("%" PRId64, i) : Format("%d", (int32_t)i)); return out;
        default: break;
        }
        break;
    }
    case T_Bool:
    {
        const bool b = s.i != 0;
        switch (to)
        {
        case VT_Double: Poke(out, b ? 1.0 : 0.0); return out;
        case VT_Float: Poke(out, b ? 1.0f : 0.0f); return out;
        case VT_Int32:
        case VT_Bool: Poke(out, (int32_t)b); return out;
        case VT_Int64: Poke(out, (int64_t)b); return out;
        case VT_Variable:
        {
            RValue* v = Val(out);
            v->val = b ? 1.0 : 0.0;
            v->flags = 0;
            v->kind = RVK_Bool;
            return out;
        }
        case VT_String: Poke(out, RefString_Create(b ? "true" : "false")); return out;
        default: break;
        }
        break;
    }
    case T_Str:
    {
        const char* text = TextOf(s.s);
        switch (to)
        {
        case VT_Double: Poke(out, String_ToReal(text, true, nullptr)); return out;
        case VT_Float: Poke(out, (float)String_ToReal(text, true, nullptr)); return out;
        case VT_Int32: Poke(out, (int32_t)String_ToInt64(text, true, nullptr)); return out;
        case VT_Int64: Poke(out, String_ToInt64(text, true, nullptr)); return out;
        case VT_Bool: Poke(out, (int32_t)String_ToBool(text, true, nullptr)); return out;
        case VT_Variable:
            if (from == VT_Variable) return out; // already the value that holds it
            {
                RValue* v = Val(out);
                v->pStr = s.s; // the item's reference moves into the value
                v->flags = 0;
                v->kind = RVK_String;
            }
            return out;
        case VT_String: Poke(out, s.s); return out; // the reference moves
        default: break;
        }
        break;
    }
    case T_Ptr:
    {
        const uint64_t p = (uint64_t)s.i;
        switch (to)
        {
        case VT_Double: Poke(out, (double)p); return out;
        case VT_Float: Poke(out, (float)p); return out;
        case VT_Int32: Poke(out, (int32_t)(uint32_t)p); return out;
        case VT_Bool: Poke(out, (int32_t)(p != 0)); return out;
        case VT_Variable:
        {
            RValue* v = Val(out);
            v->v64 = (int64_t)p;
            v->flags = 0;
            v->kind = RVK_Int64;
            return out;
        }
        case VT_String: Poke(out, Format("%" PRId64, (int64_t)p)); return out;
        default: break;
        }
        break;
    }
    default: break;
    }
    // Any other pair. The source is consumed (a string by its hold); the
    // destination gets a neutral item of its width so that the instructions after
    // this one find their stack.
    Raise(st, "DoConv :: Execution Error");
    switch (to)
    {
    case VT_Variable: *Val(out) = RValue_Undefined(); break;
    case VT_String: Poke(out, RefString_Create(nullptr)); break;
    default: memset(out, 0, OperandWidthByType[to]); break;
    }
    return out;
}

uint8_t* DoConvInt32ToValue(uint32_t, uint8_t* sp, const uint8_t*, VMExecState*)
{
    return VM_ConvInt32ToValue(sp);
}

uint8_t* DoConvValueToInt32(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (uint8_t* const to = VM_ConvNumberToInt32(sp)) return to;
    return DoConv(w, sp, op, st);
}

// [SECTION] Set ------------------------------------------------------------------------------------------

namespace
{
// The decision on the sign of an exact comparison (strings, pointers).
int32_t DecideOrder(int32_t c, uint32_t kind)
{
    switch (kind)
    {
    case CMP_LT: return c < 0;
    case CMP_LE: return c <= 0;
    case CMP_EQ: return c == 0;
    case CMP_NE: return c != 0;
    case CMP_GE: return c >= 0;
    case CMP_GT: return c > 0;
    default: return 0;
    }
}

// The difference of two integers as a real. Where the 64-bit difference would
// wrap, the difference of the two as reals keeps the sign right.
double IntDifference(int64_t a, int64_t b)
{
    int64_t d;
    if (__builtin_sub_overflow(a, b, &d)) return (double)a - (double)b;
    return (double)d;
}

inline bool IsIntegral(Res t)
{
    return t == T_I32 || t == T_I64 || t == T_Bool;
}

int32_t CompareNumbers(const Operand& l, const Operand& r, uint32_t kind)
{
    if (IsIntegral(l.t) && IsIntegral(r.t)) return VM_DecideNumber(IntDifference(l.i, r.i), kind);
    const double a = AsReal(l), b = AsReal(r);
    double d = a - b;
    // Equal infinities: their difference is NaN, yet they are equal.
    if (std::isnan(d) && std::isinf(a) && std::isinf(b)) d = 0;
    return VM_DecideNumber(d, kind);
}

int32_t CompareStrings(const RefString* a, const RefString* b, uint32_t kind)
{
    if (kind == CMP_EQ || kind == CMP_NE)
    {
        bool equal;
        if (a && b && a->text && a->text == b->text)
            equal = true;
        else if (LengthOf(a) != LengthOf(b))
            equal = false;
        else
            equal = strcmp(TextOf(a), TextOf(b)) == 0;
        return equal == (kind == CMP_EQ);
    }
    const int c = strcmp(TextOf(a), TextOf(b));
    return DecideOrder(c < 0 ? -1 : c > 0 ? 1 : 0, kind);
}

// A string against a number or a bool: the text is read as the other side's
// kind. For equal and not equal a text that does not read makes the pair
// unequal without a message; the ordering kinds report and go on with what was
// read.
int32_t CompareStringWith(const RefString* s, const Operand& other, bool stringLeft, uint32_t kind)
{
    const char* text = TextOf(s);
    const bool equality = kind == CMP_EQ || kind == CMP_NE;
    bool failed = false;
    Operand parsed;
    if (other.t == T_Real || other.t == T_Float)
        parsed = Real(String_ToReal(text, !equality, &failed));
    else if (other.t == T_Bool)
        parsed = Bool(String_ToBool(text, !equality, &failed));
    else
        parsed = I64(String_ToInt64(text, !equality, &failed));
    if (failed && equality) return kind == CMP_NE;
    return stringLeft ? CompareNumbers(parsed, other, kind) : CompareNumbers(other, parsed, kind);
}

// One operand of Set; a value's counted reference is kept in hold and dropped
// after the comparison. Arrays are settled once both sides are known.
Operand ReadSetOperand(uint8_t* p, uint32_t t, ValueHold& hold, bool& array, const char* malformed,
                       VMExecState* st)
{
    switch (t)
    {
    case VT_Double: return Real(Peek<double>(p));
    case VT_Float: return {T_Float, (double)Peek<float>(p), 0, nullptr};
    case VT_Int32: return I32(Peek<int32_t>(p));
    case VT_Int64: return I64(Peek<int64_t>(p));
    case VT_Bool: return {T_Bool, 0, Peek<int32_t>(p), nullptr};
    case VT_String:
        hold.v.pStr = Peek<RefString*>(p);
        hold.v.flags = 0;
        hold.v.kind = RVK_String;
        hold.held = true;
        return Str(hold.v.pStr);
    case VT_Variable: break;
    default: return None();
    }
    hold.v = *Val(p);
    hold.held = true;
    const RValue& v = hold.v;
    switch (RValue_Kind(v))
    {
    case RVK_Number:
    case RVK_Bool: return Real(v.val);
    case RVK_String: return Str(v.pStr);
    case RVK_Int32:
    case RVK_Ref: return I32(v.v32);
    case RVK_Int64: return I64(v.v64);
    case RVK_Ptr:
    case RVK_Struct: return {T_Ptr, 0, v.v64, nullptr};
    case RVK_Undefined: return {T_Undef, 0, v.v64, nullptr};
    case RVK_Array: array = true; return {T_Ptr, 0, v.v64, nullptr};
    default: Raise(st, malformed); return None();
    }
}

int32_t Compare(const Operand& l, const Operand& r, uint32_t kind)
{
    const bool ln = IsNum(l.t) || l.t == T_Bool, rn = IsNum(r.t) || r.t == T_Bool;
    if (ln && rn) return CompareNumbers(l, r, kind);
    if (l.t == T_Str && r.t == T_Str) return CompareStrings(l.s, r.s, kind);
    if (l.t == T_Str && (rn || r.t == T_Float)) return CompareStringWith(l.s, r, true, kind);
    if (r.t == T_Str && (ln || l.t == T_Float)) return CompareStringWith(r.s, l, false, kind);
    if (l.t == T_Ptr && r.t == T_Ptr)
    {
        if (kind == CMP_EQ || kind == CMP_NE) return (l.i == r.i) == (kind == CMP_EQ);
        return DecideOrder(l.i < r.i ? -1 : l.i > r.i ? 1 : 0, kind);
    }
    if (l.t == T_Undef && r.t == T_Undef)
    {
        const int32_t a = (int32_t)l.i, b = (int32_t)r.i;
        return DecideOrder(a < b ? -1 : a > b ? 1 : 0, kind);
    }
    return kind == CMP_NE;
}
} // namespace

uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    const uint32_t tr = VMWord::T1(w), tl = VMWord::T2(w), kind = VMWord::CmpKind(w);
    uint8_t* const pl = sp + OperandWidthByType[tr];
    uint8_t* const base = pl + OperandWidthByType[tl];
    ValueHold hr, hl;
    bool ra = false, la = false;
    Operand r = ReadSetOperand(sp, tr, hr, ra, "DoSet :1: Malformed variable", st);
    Operand l = ReadSetOperand(pl, tl, hl, la, "DoSet :2: Malformed variable", st);
    // An array is its address for equality, against another array or against
    // undefined; ordering it against anything else is refused.
    const bool equality = kind == CMP_EQ || kind == CMP_NE;
    if (ra && !(equality || la || l.t == T_Undef))
    {
        Raise(st, "illegal array use");
        r = None();
    }
    if (la && !(equality || ra || r.t == T_Undef))
    {
        Raise(st, "illegal array use");
        l = None();
    }
    const int32_t result = Compare(l, r, kind);
    uint8_t* const out = base - 4;
    Poke(out, result);
    return out;
}
