// Operator instructions: arithmetic, logic, comparison and conversion.
//
// Not yet: this is the first form — numeric operands only. Strings, arrays, the
// exact result type of every type pair, the epsilon setting and the messages come
// with the operator layer, which replaces this file.
#include "Files/Code/VM_Handlers.h"

#include "Files/Code/Code_Error.h"

#include <cmath>
#include <cstdint>

using namespace vm;

// [SECTION] Operators (first form) ----------------------------------------------------------
// Numeric operands only; strings, arrays, the exact result types and messages of
// every type pair come with the operator layer.

namespace
{
struct Num
{
    enum Kind
    {
        Real,
        I32,
        I64,
        Bad
    } kind;
    double d;
    int64_t i;
};

Num ReadNum(const uint8_t* p, uint32_t t)
{
    switch (t)
    {
    case VT_Double: return {Num::Real, Peek<double>(p), 0};
    case VT_Float: return {Num::Real, (double)Peek<float>(p), 0};
    case VT_Int32: return {Num::I32, 0, Peek<int32_t>(p)};
    case VT_Bool: return {Num::Real, (double)Peek<int32_t>(p), 0};
    case VT_Int64: return {Num::I64, 0, Peek<int64_t>(p)};
    case VT_Variable:
    {
        const RValue* v = reinterpret_cast<const RValue*>(p);
        switch (RValue_Kind(*v))
        {
        case RVK_Number:
        case RVK_Bool: return {Num::Real, v->val, 0};
        case RVK_Int32: return {Num::I32, 0, v->v32};
        case RVK_Int64: return {Num::I64, 0, v->v64};
        default: return {Num::Bad, 0, 0};
        }
    }
    default: return {Num::Bad, 0, 0};
    }
}

inline double AsReal(const Num& n) { return n.kind == Num::Real ? n.d : (double)n.i; }

uint8_t* PushNum(uint8_t* sp, const Num& r, bool asValue)
{
    if (asValue)
    {
        RValue v;
        v.flags = 0;
        if (r.kind == Num::Real)
        {
            v.val = r.d;
            v.kind = RVK_Number;
        }
        else if (r.kind == Num::I32)
        {
            v.v64 = 0;
            v.v32 = (int32_t)r.i;
            v.kind = RVK_Int32;
        }
        else
        {
            v.v64 = r.i;
            v.kind = RVK_Int64;
        }
        return PushValue(sp, v);
    }
    if (r.kind == Num::Real)
    {
        sp -= 8;
        Poke(sp, r.d);
    }
    else if (r.kind == Num::I64)
    {
        sp -= 8;
        Poke(sp, r.i);
    }
    else
    {
        sp -= 4;
        Poke(sp, (int32_t)r.i);
    }
    return sp;
}

enum class BinOp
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
    Shr
};

uint8_t* Binary(uint32_t w, uint8_t* sp, BinOp op, const char* name)
{
    uint32_t tr = VMWord::T1(w), tl = VMWord::T2(w);
    uint8_t* pl = sp + StackSizeByType[tr];
    Num r = ReadNum(sp, tr), l = ReadNum(pl, tl);
    uint8_t* base = pl + StackSizeByType[tl];
    ReleaseItem(sp, tr);
    ReleaseItem(pl, tl);
    if (r.kind == Num::Bad || l.kind == Num::Bad)
    {
        VM_Error("%s :: Execution Error - unsupported operand types %u and %u", name, tl, tr);
        return PushNum(base, Num{Num::Real, 0, 0}, tr == VT_Variable || tl == VT_Variable);
    }
    Num res;
    bool real = l.kind == Num::Real || r.kind == Num::Real;
    bool bits = op == BinOp::And || op == BinOp::Or || op == BinOp::Xor || op == BinOp::Shl || op == BinOp::Shr;
    if (real && !bits)
    {
        double a = AsReal(l), b = AsReal(r), v = 0;
        switch (op)
        {
        case BinOp::Mul: v = a * b; break;
        case BinOp::Div: v = a / b; break;
        case BinOp::Rem: v = b != 0 ? std::trunc(a / b) : 0; break;
        case BinOp::Mod: v = std::fmod(a, b); break;
        case BinOp::Add: v = a + b; break;
        case BinOp::Sub: v = a - b; break;
        default: break;
        }
        res = {Num::Real, v, 0};
    }
    else
    {
        int64_t a = l.kind == Num::Real ? (int64_t)l.d : l.i, b = r.kind == Num::Real ? (int64_t)r.d : r.i, v = 0;
        uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
        switch (op)
        {
        case BinOp::Mul: v = (int64_t)(ua * ub); break;
        case BinOp::Div:
        case BinOp::Rem: v = (b == 0 || (a == INT64_MIN && b == -1)) ? 0 : a / b; break;
        case BinOp::Mod: v = (b == 0 || (a == INT64_MIN && b == -1)) ? 0 : a % b; break;
        case BinOp::Add: v = (int64_t)(ua + ub); break;
        case BinOp::Sub: v = (int64_t)(ua - ub); break;
        case BinOp::And: v = a & b; break;
        case BinOp::Or: v = a | b; break;
        case BinOp::Xor: v = a ^ b; break;
        case BinOp::Shl: v = (b >= 0 && b < 64) ? (int64_t)(ua << b) : 0; break;
        case BinOp::Shr: v = (b >= 0 && b < 64) ? (a >> b) : (a < 0 ? -1 : 0); break;
        }
        bool wide = l.kind == Num::I64 || r.kind == Num::I64 || real;
        res = {wide ? Num::I64 : Num::I32, 0, wide ? v : (int64_t)(int32_t)v};
    }
    return PushNum(base, res, tr == VT_Variable || tl == VT_Variable);
}
} // namespace

#define VM_BINARY_HANDLER(NAME, OP)                                                                   \
    uint8_t* Do##NAME(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)                \
    {                                                                                                 \
        return Binary(w, sp, BinOp::OP, #NAME);                                                       \
    }
VM_BINARY_HANDLER(Mul, Mul)
VM_BINARY_HANDLER(Div, Div)
VM_BINARY_HANDLER(Rem, Rem)
VM_BINARY_HANDLER(Mod, Mod)
VM_BINARY_HANDLER(Add, Add)
VM_BINARY_HANDLER(Sub, Sub)
VM_BINARY_HANDLER(And, And)
VM_BINARY_HANDLER(Or, Or)
VM_BINARY_HANDLER(Xor, Xor)
VM_BINARY_HANDLER(Shl, Shl)
VM_BINARY_HANDLER(Shr, Shr)
#undef VM_BINARY_HANDLER

uint8_t* DoNeg(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)
{
    uint32_t t = VMWord::T1(w);
    Num n = ReadNum(sp, t);
    ReleaseItem(sp, t);
    uint8_t* base = sp + StackSizeByType[t];
    if (n.kind == Num::Real) n.d = -n.d;
    else n.i = (int64_t)(0 - (uint64_t)n.i);
    if (t == VT_Float)
    {
        base -= 4;
        Poke(base, (float)n.d);
        return base;
    }
    return PushNum(base, n, t == VT_Variable);
}

uint8_t* DoNot(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)
{
    uint32_t t = VMWord::T1(w);
    Num n = ReadNum(sp, t);
    ReleaseItem(sp, t);
    uint8_t* base = sp + StackSizeByType[t];
    if (t == VT_Bool)
    {
        base -= 4;
        Poke(base, (int32_t)(Peek<int32_t>(sp) == 0));
        return base;
    }
    if (n.kind == Num::Real) n = {Num::Real, AsReal(n) > 0.5 ? 0.0 : 1.0, 0};
    else n.i = ~n.i;
    return PushNum(base, n, t == VT_Variable);
}

uint8_t* DoConv(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)
{
    uint32_t from = VMWord::T1(w), to = VMWord::T2(w);
    if (from == to) return sp;
    uint8_t* base = sp + StackSizeByType[from];
    if (from == VT_String && to == VT_Variable)
    {
        RValue v;
        v.pStr = Peek<RefString*>(sp); // the item's count moves into the value
        v.flags = 0;
        v.kind = RVK_String;
        return PushValue(base, v);
    }
    if (from == VT_Variable && to == VT_String && RValue_Kind(*Val(sp)) == RVK_String)
    {
        RefString* s = Val(sp)->pStr;
        base -= 8;
        Poke(base, s);
        return base;
    }
    Num n = ReadNum(sp, from);
    ReleaseItem(sp, from);
    if (n.kind == Num::Bad)
    {
        VM_Error("Conv :: Execution Error - cannot convert type %u to %u", from, to);
        n = {Num::Real, 0, 0};
    }
    switch (to)
    {
    case VT_Double: n = {Num::Real, AsReal(n), 0}; return PushNum(base, n, false);
    case VT_Float:
        base -= 4;
        Poke(base, (float)AsReal(n));
        return base;
    case VT_Int32:
    case VT_Bool:
    {
        int64_t i = n.kind == Num::Real ? (std::isfinite(n.d) && std::fabs(n.d) < 9.2e18 ? (int64_t)n.d : 0) : n.i;
        int32_t v = to == VT_Bool ? (n.kind == Num::Real ? (n.d > 0.5) : (i != 0)) : (int32_t)i;
        base -= 4;
        Poke(base, v);
        return base;
    }
    case VT_Int64:
    {
        int64_t i = n.kind == Num::Real ? (std::isfinite(n.d) && std::fabs(n.d) < 9.2e18 ? (int64_t)n.d : 0) : n.i;
        base -= 8;
        Poke(base, i);
        return base;
    }
    case VT_Variable:
    {
        RValue v;
        v.flags = 0;
        if (from == VT_Bool)
        {
            v.val = (double)n.d;
            v.kind = RVK_Bool;
            return PushValue(base, v);
        }
        return PushNum(base, n, true);
    }
    default: return base;
    }
}

uint8_t* DoSet(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState*)
{
    uint32_t tr = VMWord::T1(w), tl = VMWord::T2(w);
    uint8_t* pl = sp + StackSizeByType[tr];
    uint8_t* base = pl + StackSizeByType[tl];
    int32_t cmp = 0;
    bool ok = true;
    auto textOf = [](uint8_t* p, uint32_t t) -> const char* {
        if (t == VT_String) return Peek<RefString*>(p) ? Peek<RefString*>(p)->Text() : "";
        if (t == VT_Variable && RValue_Kind(*Val(p)) == RVK_String) return RValue_StringText(*Val(p));
        return nullptr;
    };
    const char* sl = textOf(pl, tl);
    const char* sr = textOf(sp, tr);
    if (sl && sr) cmp = strcmp(sl, sr);
    else
    {
        Num l = ReadNum(pl, tl), r = ReadNum(sp, tr);
        if (l.kind == Num::Bad || r.kind == Num::Bad) ok = false;
        else if (l.kind != Num::Real && r.kind != Num::Real) cmp = l.i < r.i ? -1 : l.i > r.i ? 1 : 0;
        else
        {
            double a = AsReal(l), b = AsReal(r);
            cmp = std::fabs(a - b) <= 0.00001 ? 0 : a < b ? -1 : 1;
        }
    }
    ReleaseItem(sp, tr);
    ReleaseItem(pl, tl);
    int32_t result = 0;
    if (!ok) VM_Error("Set :: Execution Error - unsupported operand types %u and %u", tl, tr);
    else
        switch (VMWord::CmpKind(w))
        {
        case CMP_LT: result = cmp < 0; break;
        case CMP_LE: result = cmp <= 0; break;
        case CMP_EQ: result = cmp == 0; break;
        case CMP_NE: result = cmp != 0; break;
        case CMP_GE: result = cmp >= 0; break;
        case CMP_GT: result = cmp > 0; break;
        default: break;
        }
    base -= 4;
    Poke(base, result);
    return base;
}


uint8_t* DoConvInt32ToValue(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st) { return DoConv(w, sp, op, st); }
