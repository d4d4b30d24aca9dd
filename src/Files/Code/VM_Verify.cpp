// The bytecode verifier (what it checks and why: VM_Verify.h).
//
// Index of this file
//   [SECTION] Abstract stack
//   [SECTION] Operator result types
//   [SECTION] The verifier
//   [SECTION] Instructions
//   [SECTION] Worklist
//   [SECTION] Buffers and the refusal handler
//
// The walk: the stack is stored only at instruction starts that something other
// than the instruction before can reach (entries, branch targets, catch and finally
// targets); every other instruction is reached by falling through from the one
// before, so a straight run from a stored start models it exactly. Where two stacks
// meet, items of one kind at one depth from the base stay; from the first
// difference up the stack is one merged item, which nothing may read. A catch or
// finally target found while walking that a straight run already passed starts the
// walk again with it stored (rare: compiled catch blocks follow a branch or a
// return).
#include "Files/Code/VM_Verify.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Opcodes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// [SECTION] Abstract stack ---------------------------------------------------------------

enum ItemKind : uint8_t
{
    IK_Plain,  // 4 bytes of number data
    IK_String, // 8 bytes: a RefString reference
    IK_Value,  // 16 bytes: an RValue
    IK_With,   // a with frame, of the size PushEnv chose
    IK_Merged, // whatever paths meeting with different stacks left
};

struct Item
{
    uint8_t kind;
    uint8_t type;   // the type code it was pushed as (for messages)
    uint8_t known;  // the int32 value (plain) or the integral number (value) is known
    uint8_t parted; // merged: the kind of the item one path has there and another not
    int32_t value;  // known: that number; merged: the offset where the paths met
    int32_t from;   // the instruction that pushed it (merged: the parted item's); -1 none
    // Merged where both paths have an item, of different kinds: the other one.
    uint8_t otherKind;
    uint8_t otherType;
    int32_t otherFrom; // -1: the other path has no item there
};

inline Item MakeItem(uint8_t kind, uint32_t type, bool known = false, int32_t value = 0)
{
    return Item{kind, (uint8_t)type, (uint8_t)(known ? 1 : 0), 0, value, -1, 0, 0, -1};
}

// Bytes of an item of a known size.
inline int32_t ItemBytes(const Item& i)
{
    return i.kind == IK_Plain ? 4 : i.kind == IK_String ? 8 : 16;
}

// What an item of type code t is on the stack, by StackSizeByType: plain cells
// (one or two), a string, a value, or nothing.
enum Shape
{
    SH_None,
    SH_Plain1,
    SH_Plain2,
    SH_String,
    SH_Value
};
inline Shape ShapeOf(uint32_t t)
{
    switch (t)
    {
    case VT_Double:
    case VT_Int64: return SH_Plain2;
    case VT_Float:
    case VT_Int32:
    case VT_Bool:
    case VT_Int16: return SH_Plain1;
    case VT_Variable: return SH_Value;
    case VT_String:
    case VT_DebugString: return SH_String;
    default: return SH_None;
    }
}

// The instruction as the assembler writes it: the opcode, then the type letters
// of the forms that carry them.
struct InstructionText
{
    char text[40];
};

// The assembler's letter for a type code, or its number when it has none.
const char* TypeLetter(uint32_t t)
{
    static const char* const kLetters[16] = {"d", "f", "i",  "l",  "b",  "v",  "s",  "x",
                                             "8", "9", "10", "11", "12", "13", "14", "e"};
    return kLetters[t & 15];
}

InstructionText NameOf(uint32_t w)
{
    static const char* const kNames[32] = {
#define VM_OPCODE_NAME(name, index, effect, meaning) #name,
        VM_OPCODES(VM_OPCODE_NAME)
#undef VM_OPCODE_NAME
    };
    InstructionText out{};
    const uint32_t op = VMWord::Opcode(w);
    size_t n = 0;
    for (const char* p = kNames[op]; *p && n < 20; ++p)
        out.text[n++] = (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    out.text[n] = 0;
    const char *t1 = TypeLetter(VMWord::T1(w)), *t2 = TypeLetter(VMWord::T2(w));
    if (op == OP_Break && w > 0xFEFFFFFFu)
        snprintf(out.text + n, sizeof out.text - n, " %d", (int)VMWord::Imm16(w));
    else if (op == OP_Pop || op == OP_Conv || (op >= OP_Mul && op <= OP_Xor) || op == OP_Shl ||
             op == OP_Shr || op == OP_Set)
        snprintf(out.text + n, sizeof out.text - n, ".%s.%s", t1, t2);
    else if (op == OP_PushI)
        snprintf(out.text + n, sizeof out.text - n, ".e");
    else if (op != OP_B && op != OP_BT && op != OP_BF && op != OP_PushEnv && op != OP_PopEnv)
        snprintf(out.text + n, sizeof out.text - n, ".%s", t1);
    return out;
}

const char* TypeName(uint32_t t)
{
    switch (t)
    {
    case VT_Double: return "a double";
    case VT_Float: return "a float";
    case VT_Int32: return "an int32";
    case VT_Int64: return "an int64";
    case VT_Bool: return "a bool";
    case VT_Variable: return "a value";
    case VT_String: return "a string";
    case VT_DebugString: return "a debugger string";
    case VT_Int16: return "an int16 immediate";
    default: return "an item";
    }
}

// [SECTION] Operator result types ---------------------------------------------------------
//
// Binary in VM_Operators resolves each typed operand to a class, computes, and
// stores the result as wide as its class (StoreTyped), or as a value when either
// operand is one. What follows mirrors its decisions on the classes alone. A string
// operand of an operator other than Add and Mul becomes a real or, when it does not
// read as one, nothing: both give an 8-byte result, so the real is taken.

enum Res : uint8_t
{
    R_Real,
    R_Float,
    R_I32,
    R_I64,
    R_Bool,
    R_Str,
    R_None,
};

Res ResOf(uint32_t t)
{
    switch (t)
    {
    case VT_Double: return R_Real;
    case VT_Float: return R_Float;
    case VT_Int32: return R_I32;
    case VT_Int64: return R_I64;
    case VT_Bool: return R_Bool;
    case VT_String: return R_Str;
    default: return R_None;
    }
}

inline bool IsNum(Res r)
{
    return r == R_Real || r == R_I32 || r == R_I64;
}

Res Arith(Res l, Res r)
{
    if (l == R_Real || r == R_Real) return R_Real;
    return l == R_I32 && r == R_I32 ? R_I32 : R_I64;
}

// The type code of the item a binary operator pushes (l = T2, beneath; r = T1, top).
uint32_t BinaryResult(uint32_t op, uint32_t tl, uint32_t tr)
{
    if (tl == VT_Variable || tr == VT_Variable) return VT_Variable;
    Res l = ResOf(tl), r = ResOf(tr);
    if (op != OP_Add && op != OP_Mul)
    {
        if (l == R_Str) l = R_Real;
        if (r == R_Str) r = R_Real;
    }
    const bool nums = IsNum(l) && IsNum(r);
    const bool narrow = l == R_I32 && r == R_I32;
    Res res = R_None;
    switch (op)
    {
    case OP_Add:
        if (nums)
            res = Arith(l, r);
        else if (r == R_Str && (l == R_Real || l == R_I32 || l == R_I64 || l == R_Str))
            res = l;
        break;
    case OP_Sub: res = nums ? Arith(l, r) : R_None; break;
    case OP_Mul:
        if (nums)
            res = Arith(l, r);
        else if (r == R_Str && (l == R_I32 || l == R_Real))
            res = R_Str;
        break;
    case OP_Div:
        if (nums) res = (l == R_Real || r == R_Real) ? R_Real : narrow ? R_I32 : R_I64;
        break;
    case OP_Rem:
        if (nums)
        {
            if (l == R_Real)
                res = r == R_I64 ? R_I64 : R_Real;
            else if (r == R_Real)
                res = R_Real;
            else
                res = narrow ? R_I32 : R_I64;
        }
        break;
    case OP_Mod:
        if (nums) res = (l == R_Real || r == R_Real) ? R_Real : narrow ? R_I32 : R_I64;
        break;
    case OP_And:
    case OP_Or:
    case OP_Xor:
        if (l == R_Bool && r == R_Bool)
            res = R_Bool;
        else if (op != OP_Xor && ((l == R_Real && r == R_Bool) || (l == R_Bool && r == R_Real)))
            res = R_Real;
        else if (nums)
        {
            if (l == R_Real || r == R_Real)
                res = (l == R_I64 || r == R_I64) ? R_I64 : R_Real;
            else
                res = narrow ? R_I32 : R_I64;
        }
        break;
    case OP_Shl:
    case OP_Shr:
        if (nums)
        {
            if (l == R_Real || r == R_Real)
                res = R_Real;
            else
                res = narrow ? R_I32 : R_I64;
        }
        break;
    default: break;
    }
    switch (res)
    {
    case R_I32:
    case R_Bool: return VT_Int32;
    case R_I64: return VT_Int64;
    case R_Str: return VT_String;
    default: return VT_Double; // a real, or the real 0 an error leaves
    }
}

// [SECTION] The verifier -------------------------------------------------------------------

// Items the modelled stack may hold (1 MiB of values); deeper code is refused.
constexpr size_t kMaxItems = 1 << 16;
// Work units (instructions stepped, items copied and stored) before the code counts
// as too complex: far above what compiled code needs, and a bound on the memory the
// stored stacks take (8 bytes an item).
constexpr int64_t kBudgetBase = int64_t(1) << 22;
constexpr int64_t kBudgetPerWord = 64;

constexpr int32_t TARGET_STACKTOP = -9;

class Verifier
{
  public:
    Verifier(const uint32_t* code, int32_t size, VMVerifyResult* out, bool balanced = false)
        : m_code(code), m_size(size > 0 ? size & ~3 : 0), m_words(m_size / 4), m_out(out), m_balanced(balanced)
    {
        m_budget = kBudgetBase + kBudgetPerWord * (int64_t)m_words;
    }
    bool Run(const int32_t* entries, int32_t count);

  private:
    // Decoding.
    bool IsStart(int64_t offset) const
    {
        return offset >= 0 && offset < m_size && (offset & 3) == 0 && m_index[offset / 4] >= 0;
    }
    uint32_t WordAt(int32_t offset) const { return m_code[offset / 4]; }
    int32_t Operand32(int32_t at) const
    {
        int32_t v;
        memcpy(&v, (const uint8_t*)m_code + at + 4, 4);
        return v;
    }

    // The abstract stack of the instruction being stepped.
    bool Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Refuses at the instruction that parted the paths behind a merged item: what
    // it left on one path and not on another, then what the reader (text) does.
    bool FailParted(const Item& merged, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    InstructionText Here() const { return NameOf(WordAt(m_at)); }
    // " (pushed by NAME at offset N)" for an item with a known pusher, else "".
    std::string PushedBy(const Item& i) const;
    bool Spend(int64_t units);
    const char* Describe(const Item& i) const;
    bool CheckItem(size_t depth, uint8_t kind, uint32_t type);
    bool Take(uint8_t kind, uint32_t type, Item* out = nullptr);
    bool Pop(uint32_t type, Item* out = nullptr);
    bool PopOperand(uint32_t type, Item* out = nullptr)
    {
        return OperandWidthByType[type & 15] ? Pop(type, out) : true;
    }
    bool Push(uint32_t type, bool known = false, int32_t value = 0);
    bool PushItem(const Item& i);
    bool Region(int32_t bytes, size_t* items);
    bool OperandInCode(int32_t bytes);

    // Flow.
    bool End(const std::vector<Item>& s);
    bool Balanced(const char* what);
    bool Branch(uint32_t w, const std::vector<Item>& s);
    bool Flow(int32_t instruction, const std::vector<Item>& s);
    bool Join(std::vector<Item>& into, const std::vector<Item>& from, int32_t at);
    void Process(int32_t instruction);

    // Instructions: false when refused; *falls tells whether the next one follows.
    bool Step(int32_t instruction, bool* falls);
    bool StepPush(uint32_t w, bool* falls);
    bool StepPop(uint32_t w, bool* falls);
    bool StepStackMove(uint32_t w);
    bool StepDup(uint32_t w);
    bool StepCall(uint32_t w, bool* falls);
    bool StepBreak(uint32_t w);
    bool TakeRef(uint32_t w, uint32_t ref, int32_t* target, bool* known);

    const uint32_t* m_code;
    int32_t m_size;
    int32_t m_words;
    VMVerifyResult* m_out;
    bool m_balanced; // ret and exit must find nothing but with frames beneath them
    int64_t m_budget;
    bool m_failed = false;
    bool m_restart = false;

    std::vector<int32_t> m_index;   // word -> instruction, -1 inside operands
    std::vector<int32_t> m_start;   // instruction -> offset
    std::vector<uint8_t> m_marked;  // its stack is stored (something jumps there)
    std::vector<uint8_t> m_visited; // a straight run passed it
    std::vector<uint8_t> m_queued;
    std::vector<int32_t> m_slot; // instruction -> stored stack, -1 none
    std::vector<std::vector<Item>> m_states;
    std::vector<int32_t> m_queue;

    int32_t m_at = 0; // offset of the instruction being stepped
    std::vector<Item> m_s;
};

bool Verifier::Fail(const char* fmt, ...)
{
    if (!m_failed)
    {
        m_failed = true;
        if (m_out)
        {
            m_out->offset = m_at;
            va_list args;
            va_start(args, fmt);
            vsnprintf(m_out->reason, sizeof m_out->reason, fmt, args);
            va_end(args);
        }
    }
    return false;
}

bool Verifier::FailParted(const Item& merged, const char* fmt, ...)
{
    if (m_failed) return false;
    m_failed = true;
    if (!m_out) return false;
    const bool known = merged.from >= 0 && merged.from < m_size;
    m_out->offset = known ? merged.from : m_at;
    Item parted = MakeItem(merged.parted, merged.type);
    int n;
    if (known && merged.otherFrom >= 0 && merged.otherFrom < m_size)
        n = snprintf(
            m_out->reason, sizeof m_out->reason,
            "%s leaves %s on one path to offset %d where another leaves %s (pushed by %s at offset %d); ",
            NameOf(WordAt(merged.from)).text, Describe(parted), (int)merged.value,
            Describe(MakeItem(merged.otherKind, merged.otherType)), NameOf(WordAt(merged.otherFrom)).text,
            (int)merged.otherFrom);
    else if (known)
        n = snprintf(m_out->reason, sizeof m_out->reason,
                     "%s leaves %s on one path to offset %d and not on another; ",
                     NameOf(WordAt(merged.from)).text, Describe(parted), (int)merged.value);
    else
        n = snprintf(m_out->reason, sizeof m_out->reason,
                     "the paths that meet at offset %d leave different stacks; ", (int)merged.value);
    if (n < 0 || n >= (int)sizeof m_out->reason) return false;
    va_list args;
    va_start(args, fmt);
    vsnprintf(m_out->reason + n, sizeof m_out->reason - (size_t)n, fmt, args);
    va_end(args);
    return false;
}

std::string Verifier::PushedBy(const Item& i) const
{
    if (i.from < 0 || i.from >= m_size) return "";
    char text[80];
    snprintf(text, sizeof text, " (pushed by %s at offset %d)", NameOf(WordAt(i.from)).text, (int)i.from);
    return text;
}

bool Verifier::Spend(int64_t units)
{
    m_budget -= units;
    return m_budget >= 0 || Fail("the code is too complex to verify");
}

// Merged items are named by the callers, with the offset where the paths meet.
const char* Verifier::Describe(const Item& i) const
{
    switch (i.kind)
    {
    case IK_Plain: return TypeName(i.type);
    case IK_String: return TypeName(i.type == VT_DebugString ? VT_DebugString : VT_String);
    case IK_Value: return "a value";
    case IK_With: return "a with frame";
    default: return "an item";
    }
}

// The item depth places below the top must be of kind (the handler reads it as type).
bool Verifier::CheckItem(size_t depth, uint8_t kind, uint32_t type)
{
    const char* wanted = kind == IK_With ? "a with frame" : TypeName(type);
    if (depth >= m_s.size())
        return Fail("%s takes %s from below its own stack, where its call frame lies", Here().text, wanted);
    const Item& i = m_s[m_s.size() - 1 - depth];
    if (i.kind == IK_Merged)
        return FailParted(i, "%s at offset %d takes %s from there", Here().text, (int)m_at, wanted);
    if (i.kind == kind) return true;
    return Fail("%s takes %s, but its stack holds %s there%s", Here().text, wanted, Describe(i),
                PushedBy(i).c_str());
}

bool Verifier::Take(uint8_t kind, uint32_t type, Item* out)
{
    if (!CheckItem(0, kind, type)) return false;
    if (out) *out = m_s.back();
    m_s.pop_back();
    return true;
}

bool Verifier::Pop(uint32_t type, Item* out)
{
    switch (ShapeOf(type))
    {
    case SH_Plain2:
        if (!CheckItem(0, IK_Plain, type) || !CheckItem(1, IK_Plain, type)) return false;
        m_s.resize(m_s.size() - 2);
        return true;
    case SH_Plain1: return Take(IK_Plain, type, out);
    case SH_String: return Take(IK_String, type, out);
    case SH_Value: return Take(IK_Value, type, out);
    default: return true;
    }
}

bool Verifier::PushItem(const Item& i)
{
    if (m_s.size() >= kMaxItems)
        return Fail("%s lets its stack grow past %d items", Here().text, (int)kMaxItems);
    m_s.push_back(i);
    if (m_s.back().from < 0) m_s.back().from = m_at;
    return true;
}

bool Verifier::Push(uint32_t type, bool known, int32_t value)
{
    switch (ShapeOf(type))
    {
    case SH_Plain2: return PushItem(MakeItem(IK_Plain, type)) && PushItem(MakeItem(IK_Plain, type));
    case SH_Plain1: return PushItem(MakeItem(IK_Plain, type, known, value));
    case SH_String: return PushItem(MakeItem(IK_String, type));
    case SH_Value: return PushItem(MakeItem(IK_Value, type, known, value));
    default: return true;
    }
}

// The number of top items that make up exactly the top `bytes` bytes (for the
// byte-wise moves and copies): an item may not be split, and a with frame or a
// merged item has no size to count.
bool Verifier::Region(int32_t bytes, size_t* items)
{
    int32_t sum = 0;
    size_t n = 0;
    while (sum < bytes)
    {
        if (n >= m_s.size())
            return Fail("%s moves %d bytes of its stack, which holds fewer", Here().text, bytes);
        const Item& i = m_s[m_s.size() - 1 - n];
        if (i.kind == IK_Merged)
            return FailParted(i, "%s at offset %d moves bytes from there", Here().text, (int)m_at);
        if (i.kind == IK_With) return Fail("%s moves a with frame byte by byte", Here().text);
        sum += ItemBytes(i);
        ++n;
    }
    if (sum != bytes)
    {
        const Item& i = m_s[m_s.size() - n];
        return Fail("%s splits %s%s", Here().text, Describe(i), PushedBy(i).c_str());
    }
    *items = n;
    return true;
}

// A handler that reads its operand whether or not bit 30 says it has one reads the
// words after the instruction: they must lie inside the code.
bool Verifier::OperandInCode(int32_t bytes)
{
    if ((int64_t)m_at + 4 + bytes <= m_size) return true;
    return Fail("%s reads its operand past the end of the code", Here().text);
}

// [SECTION] Instructions ----------------------------------------------------------------------

// The end step of an outermost run (EndInvocation) takes the top 16 bytes as the
// result value when the stack holds that many: they must be one value. A with frame
// on top passes (exit inside a with block): the kind word the end step reads is the
// high half of the frame's second 8-byte entry, null (a number) or a heap address,
// whose high half lies far above every kind, so the end step takes no value. (A
// nested run pops its frame instead and reads nothing.)
bool Verifier::End(const std::vector<Item>& s)
{
    if (s.empty() || s.back().kind == IK_Value || s.back().kind == IK_With) return true;
    int32_t sum = 0;
    for (size_t n = 0; n < s.size(); ++n)
    {
        const Item& i = s[s.size() - 1 - n];
        if (i.kind == IK_Merged)
            return FailParted(i, "the code can end with it at %s at offset %d", Here().text, (int)m_at);
        if (i.kind == IK_With || (sum += ItemBytes(i)) >= 16)
        {
            // The item left on top is the fault, not the end that finds it.
            const Item& top = s.back();
            const int32_t end = m_at;
            const InstructionText at = Here();
            if (top.from >= 0 && top.from < m_size) m_at = top.from;
            return Fail("%s leaves %s on top of its stack where the code can end (%s at offset %d), and the "
                        "end step takes a value there",
                        NameOf(WordAt(m_at)).text, Describe(top), at.text, (int)end);
        }
    }
    return true;
}

// The strict form's check at a ret (after its value) or an exit: an item left
// there is named by the instruction that pushed it.
bool Verifier::Balanced(const char* what)
{
    if (!m_balanced) return true;
    for (size_t n = m_s.size(); n-- > 0;)
    {
        const Item& i = m_s[n];
        if (i.kind == IK_With) continue;
        const InstructionText at = Here();
        const std::string by = PushedBy(i);
        return Fail("the stack is unbalanced at %s: %s is left on it%s%s", at.text, Describe(i), by.c_str(), what);
    }
    return true;
}

// A branch by the word's offset, counted from the branch itself (BranchTo): a target
// outside the code or inside an operand is reported by the handler and ends the code.
bool Verifier::Branch(uint32_t w, const std::vector<Item>& s)
{
    const int64_t target = (int64_t)m_at + 4 * (int64_t)VMWord::Branch(w);
    if (target == m_size || !IsStart(target)) return End(s);
    return Flow(m_index[target / 4], s);
}

bool Verifier::TakeRef(uint32_t w, uint32_t ref, int32_t* target, bool* known)
{
    // The reference word's order (TakeRef in VM_Variables): the index on top, the
    // target beneath it.
    if (!(ref & REF_NO_INDEX) && !Take(IK_Plain, VT_Int32)) return false;
    *known = true;
    *target = VMWord::Imm16(w);
    if (!(ref & REF_IMM_TARGET))
    {
        Item t = {};
        if (!Take(IK_Plain, VT_Int32, &t)) return false;
        // A target computed at run time is taken to name an instance or object, not
        // the stack top: compilers write -9 as a constant. Not decided here.
        *known = t.known != 0;
        *target = t.value;
    }
    if (ref & REF_INSTANCE_ID) *target += 100000;
    return true;
}

bool Verifier::StepPush(uint32_t w, bool* falls)
{
    const uint32_t t = VMWord::T1(w);
    switch (t)
    {
    case VT_Double:
    case VT_Int64: return OperandInCode(8) && Push(t);
    case VT_Float: return OperandInCode(4) && Push(t);
    case VT_Int32:
    case VT_Bool: return OperandInCode(4) && Push(t, true, Operand32(m_at));
    case VT_String: return OperandInCode(4) && Push(t);
    case VT_DebugString: return Push(t);
    case VT_Int16: return Push(t, true, VMWord::Imm16(w));
    case VT_Variable: break;
    default: return true; // DoPush does nothing
    }
    // DoPushVariable.
    if (!VMWord::HasOperand(w))
    {
        if (VMWord::Imm16(w) == -10) // an element: the container on top, the key beneath
            return Take(IK_Value, VT_Variable) && Take(IK_Value, VT_Variable) && Push(VT_Variable);
        *falls = false; // VM_ErrorAbort: the process ends (or, errors trapped, the code)
        return true;
    }
    int32_t target;
    bool known;
    if (!TakeRef(w, (uint32_t)Operand32(m_at), &target, &known)) return false;
    if (known && target == TARGET_STACKTOP && !Take(IK_Value, VT_Variable)) return false;
    return Push(VT_Variable);
}

// DoPop. Destination T1 (a value or an int32 slot; 15 moves items), source T2.
bool Verifier::StepPop(uint32_t w, bool* falls)
{
    const uint32_t dest = VMWord::T1(w), src = VMWord::T2(w);
    if (dest == VT_Int16) return StepStackMove(w);
    // TakeValue's types; others, and other destinations, end in VM_ErrorAbort.
    const bool srcOk = src <= VT_String || src == 9;
    if (dest != VT_Variable && dest != VT_Int32)
    {
        *falls = false;
        return true;
    }
    const bool deleteMode = src == 8 && dest == VT_Variable;
    if (!VMWord::HasOperand(w))
    {
        // An element store: container on top, key beneath, then the value; a
        // delete takes no value and leaves a bool in their place.
        if (VMWord::Imm16(w) != -10 || !(srcOk || deleteMode))
        {
            *falls = false;
            return true;
        }
        if (!Take(IK_Value, VT_Variable) || !Take(IK_Value, VT_Variable)) return false;
        return deleteMode ? Push(VT_Bool) : Pop(src);
    }
    const uint32_t ref = (uint32_t)Operand32(m_at);
    int32_t target;
    bool known;
    if (dest == VT_Int32)
    {
        // [holder for -9][target][index][value], the value on top.
        if (!srcOk)
        {
            *falls = false;
            return true;
        }
        if (!Pop(src) || !TakeRef(w, ref, &target, &known)) return false;
        return !(known && target == TARGET_STACKTOP) || Take(IK_Value, VT_Variable);
    }
    // [value][holder for -9][target][index], the index on top.
    if (!TakeRef(w, ref, &target, &known)) return false;
    // The pre-decoded loops run this form as DoPopLocalFast, which never takes a
    // holder; the opcode-table loop runs DoPop, which does for a popped -9.
    const bool localFast = (w & 0x40FFFFFFu) == 0x4055FFF9u;
    if (localFast && !(ref & REF_IMM_TARGET) && known && target == TARGET_STACKTOP)
        return Fail("%s stores to a local through a stack-top target, which the two loops read differently",
                    Here().text);
    if (deleteMode)
    {
        // Only target -7 goes on (a bool is pushed); any other ends in VM_ErrorAbort.
        if (known && target != -7) *falls = false;
        return !*falls || Push(VT_Bool);
    }
    if (!srcOk)
    {
        *falls = false;
        return true;
    }
    if (known && target == TARGET_STACKTOP && !Take(IK_Value, VT_Variable)) return false;
    return Pop(src);
}

// StackMove (pop.e.T2): the top item of T2's width moves N bytes down (the N bytes
// beneath it come up), then the stack pointer moves by M cells.
bool Verifier::StepStackMove(uint32_t w)
{
    const int32_t width = OperandWidthByType[VMWord::T2(w)];
    const int32_t n = 4 * (int32_t)(int8_t)(w & 0xFF);
    const int32_t m = (int32_t)(int8_t)((w >> 8) & 0xFF);
    if (n > 0 && width)
    {
        size_t top, all;
        if (!Region(width, &top) || !Region(width + n, &all)) return false;
        std::rotate(m_s.end() - (ptrdiff_t)all, m_s.end() - (ptrdiff_t)top, m_s.end());
    }
    if (m > 0)
    {
        // Dropped as they are (nothing released: a leak, not a misread).
        size_t items;
        if (!Region(4 * m, &items)) return false;
        m_s.resize(m_s.size() - items);
    }
    // Moving down exposes stale bytes of the stack block: plain data to the model.
    for (int32_t k = 0; k < -m; ++k)
        if (!PushItem(MakeItem(IK_Plain, VT_Int32))) return false;
    return true;
}

// DoDup, by the T byte (bits 16-23 as a whole).
bool Verifier::StepDup(uint32_t w)
{
    const uint32_t imm = VMWord::UImm16(w), t = VMWord::TByte(w);
    if ((imm & 0x8000) == 0)
    {
        const size_t n = (imm & 0x7FFF) + 1;
        size_t cells; // items copied
        uint8_t kind;
        switch (t)
        {
        case VT_Double:
        case VT_Int64: cells = 2 * n, kind = IK_Plain; break;
        case VT_Float:
        case VT_Int32:
        case VT_Bool: cells = n, kind = IK_Plain; break;
        case VT_Variable: cells = n, kind = IK_Value; break; // each value takes a reference
        case VT_String: cells = n, kind = IK_String; break;  // each string is copied
        default: return true;                                // nothing happens
        }
        if (!Spend((int64_t)cells)) return false;
        // The plain forms are block copies: only plain bytes may be copied so.
        for (size_t k = 0; k < cells; ++k)
            if (!CheckItem(k, kind, t)) return false;
        if (m_s.size() + cells > kMaxItems)
            return Fail("%s lets its stack grow past %d items", Here().text, (int)kMaxItems);
        m_s.reserve(m_s.size() + cells); // so the copies below never move the items they read
        const size_t from = m_s.size() - cells;
        for (size_t k = 0; k < cells; ++k)
            m_s.push_back(m_s[from + k]);
        return true;
    }
    // Swap form: the group of A items on top and the B items beneath change places.
    const int32_t a = (int32_t)(imm & 0x7FF), b = (int32_t)((imm >> 11) & 0xF);
    int32_t item;
    switch (t)
    {
    case VT_Int32: item = 4; break;
    case VT_Variable:
    case VT_Int16: item = 16; break;
    default: return true; // reported ("currently unhandled"), or nothing: the stack stays
    }
    // T byte 15: the group of A values beneath the top B values comes to the top.
    const int32_t topBytes = t == VT_Int16 ? b * item : a * item;
    const int32_t lowBytes = t == VT_Int16 ? a * item : b * item;
    if (topBytes == 0 || lowBytes == 0) return true;
    size_t top, all;
    if (!Region(topBytes, &top) || !Region(topBytes + lowBytes, &all)) return false;
    // Whole items only change places: no reference is made or lost.
    std::rotate(m_s.end() - (ptrdiff_t)all, m_s.end() - (ptrdiff_t)top, m_s.end());
    return true;
}

// DoCall: the int32 form with a function id, the value form with the callee and its
// context beneath the arguments; every argument is a value, and so is the result
// (whatever the callee returns lands in a 16-byte slot).
bool Verifier::StepCall(uint32_t w, bool* falls)
{
    const int32_t n = (int32_t)VMWord::UImm16(w);
    const uint32_t t = VMWord::T1(w);
    if (t != VT_Int32 && t != VT_Variable) return true; // reported; the stack stays
    if (t == VT_Int32 && !OperandInCode(4)) return false;
    const int32_t id = t == VT_Int32 ? Operand32(m_at) : -1;
    const int32_t count = n + (t == VT_Variable ? 2 : 0);
    if (!Spend(count)) return false;
    for (int32_t k = 0; k < count; ++k)
        if (!CheckItem((size_t)k, IK_Value, VT_Variable)) return false;
    Item args[2] = {};
    for (int32_t k = 0; k < count; ++k)
    {
        if (k < 2) args[k] = m_s.back();
        m_s.pop_back();
    }
    // @@try_hook@@(catch, finally): each target resumes with the stack as it was
    // before the hook's arguments, the catch with the exception value on it. Targets
    // that are not constants here cannot be followed: the code there is not checked.
    const BuiltinFunction* f = t == VT_Int32 ? Function_Get(id) : nullptr;
    const char* name = f && f->name ? f->name : "";
    // @@throw@@ does not come back: the loop resumes at a handler, or the exception
    // leaves as a script exception or the error report. (Unarmed, with no handler,
    // the report returns and the code goes on after it: not modelled.)
    if (strcmp(name, "@@throw@@") == 0) *falls = false;
    if (n == 2 && strcmp(name, "@@try_hook@@") == 0)
    {
        if (args[1].known && IsStart(args[1].value) && !Flow(m_index[args[1].value / 4], m_s)) return false;
        if (args[0].known && IsStart(args[0].value))
        {
            std::vector<Item> atCatch = m_s;
            atCatch.push_back(MakeItem(IK_Value, VT_Variable));
            atCatch.back().from = m_at;
            if (!Flow(m_index[args[0].value / 4], atCatch)) return false;
        }
    }
    return Push(VT_Variable);
}

// H_Break and VM_BreakArrayOp, by the signed immediate.
bool Verifier::StepBreak(uint32_t w)
{
    switch (VMWord::Imm16(w))
    {
    case BRK_CheckIndex: return CheckItem(0, IK_Plain, VT_Int32);
    case BRK_ArrayGet:
    case BRK_ArrayRef: // the index goes, the holder's slot takes the element
        if (!Take(IK_Plain, VT_Int32) || !CheckItem(0, IK_Value, VT_Variable)) return false;
        m_s.back().known = 0;
        return true;
    case BRK_ArraySet: // [value][array reference][index]
        return Take(IK_Plain, VT_Int32) && Take(IK_Value, VT_Variable) && Take(IK_Value, VT_Variable);
    case BRK_SetOwner: return Take(IK_Plain, VT_Int32);
    case BRK_StaticInited: return Push(VT_Bool);
    case BRK_IsNullish: return CheckItem(0, IK_Value, VT_Variable) && Push(VT_Bool);
    case BRK_PushRef: return OperandInCode(4) && Push(VT_Variable);
    default: return true; // the breakpoint, the static and array-reference marks; others reported
    }
}

bool Verifier::Step(int32_t instruction, bool* falls)
{
    m_at = m_start[instruction];
    *falls = true;
    if (!Spend(1)) return false;
    const uint32_t w = WordAt(m_at);
    // An operand cut off by the end runs H_Truncated: reported, the code ends.
    if ((int64_t)m_at + VMWord::Length(w) > m_size)
    {
        *falls = false;
        return End(m_s);
    }
    const uint32_t op = VMWord::Opcode(w), t1 = VMWord::T1(w), t2 = VMWord::T2(w);
    switch (op)
    {
    case OP_Push: return StepPush(w, falls);
    case OP_PushLocal:
    case OP_PushGlobal:
    case OP_PushBuiltin: // these read the reference word whatever bit 30 says
        return OperandInCode(4) && Push(VT_Variable);
    case OP_PushI: return Push(VT_Int32, true, VMWord::Imm16(w));
    case OP_Pop: return StepPop(w, falls);
    case OP_Dup: return StepDup(w);
    case OP_Conv:
    {
        // DoConv: the source as wide as OperandWidthByType says, the result likewise.
        Item from = {};
        if (!PopOperand(t1, &from)) return false;
        if (!OperandWidthByType[t2]) return true;
        const bool known = t1 == VT_Int32 && from.known && (t2 == VT_Int32 || t2 == VT_Variable);
        return Push(t2, known, from.value);
    }
    case OP_Mul:
    case OP_Div:
    case OP_Rem:
    case OP_Mod:
    case OP_Add:
    case OP_Sub:
    case OP_And:
    case OP_Or:
    case OP_Xor:
    case OP_Shl:
    case OP_Shr: return PopOperand(t1) && PopOperand(t2) && Push(BinaryResult(op, t2, t1));
    case OP_Neg:
    case OP_Not:
        // In place by T1, except a typed string, which becomes a value.
        if (t1 == VT_String) return Pop(t1) && Push(VT_Variable);
        if (!OperandWidthByType[t1]) return true;
        return Pop(t1) && Push(t1);
    case OP_Set: return PopOperand(t1) && PopOperand(t2) && Push(VT_Bool);
    case OP_B: *falls = false; return Branch(w, m_s);
    case OP_BT:
    case OP_BF: return Take(IK_Plain, VT_Bool) && Branch(w, m_s);
    case OP_Call: return StepCall(w, falls);
    case OP_PushEnv:
        if (w & 0x00800000u)
        {
            // The struct form: the value's slot becomes the frame, also for a value
            // that is not a struct (reported, "FOo").
            return Take(IK_Value, VT_Variable) && PushItem(MakeItem(IK_With, 0));
        }
        else
        {
            // The int32 target; -9 takes the value beneath it as the target. A target
            // computed at run time is taken not to be -9 (compilers write it as a
            // constant): not decided here.
            Item target = {};
            if (!Take(IK_Plain, VT_Int32, &target)) return false;
            if (target.known && target.value == TARGET_STACKTOP && !Take(IK_Value, VT_Variable)) return false;
            // Both the body and the skip to the block end start with the frame.
            return PushItem(MakeItem(IK_With, 0)) && Branch(w, m_s);
        }
    case OP_PopEnv:
        // Advance (branch back with the frame) or leave (pop it); the break-out form
        // only leaves.
        if (!CheckItem(0, IK_With, 0)) return false;
        if (VMWord::TByte(w) != 0xF0 && !Branch(w, m_s)) return false;
        m_s.pop_back();
        return true;
    case OP_Ret:
    {
        // DoRet by the T byte: the returned item is read (8, 4 bytes, a string or a
        // value) and becomes a value, or undefined is pushed (15); any other T byte
        // gives a caller undefined, and an outermost run then ends as at Exit.
        *falls = false;
        const uint32_t t = VMWord::TByte(w);
        if (t == VT_Int16) return Balanced("");
        if (t < 16 && ShapeOf(t) != SH_None) return Pop(t) && Balanced(" beneath the returned value");
        return Balanced("") && End(m_s);
    }
    case OP_Exit: *falls = false; return Balanced("") && End(m_s);
    case OP_PopNull:
    case OP_Break:
        if (w > 0xFEFFFFFFu) return StepBreak(w);
        return Pop(t1); // DoPopNull: StackSizeByType[T1] bytes
    default: return true;
    }
}

// [SECTION] Worklist ----------------------------------------------------------------------------

bool Verifier::Join(std::vector<Item>& into, const std::vector<Item>& from, int32_t at)
{
    const size_t n = std::min(into.size(), from.size());
    size_t k = 0;
    while (k < n && into[k].kind == from[k].kind)
        ++k;
    bool changed = false;
    for (size_t i = 0; i < k; ++i)
        if (into[i].kind != IK_Merged && into[i].known && (!from[i].known || into[i].value != from[i].value))
        {
            into[i].known = 0;
            changed = true;
        }
    if (k == into.size() && k == from.size()) return changed;
    // The stacks part at k: from there up the item is known on neither path.
    if (k > 0 && into[k - 1].kind == IK_Merged)
    {
        if (into.size() == k) return changed;
        into.resize(k);
        return true;
    }
    if (into.size() == k + 1 && into[k].kind == IK_Merged) return changed;
    // The item one path has where the other has none or another: its pusher is
    // where the paths part.
    const Item* d = k < from.size() ? &from[k] : k < into.size() ? &into[k] : nullptr;
    const Item* o = k < from.size() && k < into.size() ? &into[k] : nullptr;
    Item m = MakeItem(IK_Merged, 0, false, at);
    if (d && d->kind == IK_Merged)
        m = *d, m.value = at;
    else if (d)
    {
        m.parted = d->kind, m.type = d->type, m.from = d->from;
        if (o && o->kind != IK_Merged) m.otherKind = o->kind, m.otherType = o->type, m.otherFrom = o->from;
    }
    into.resize(k);
    into.push_back(m);
    return true;
}

bool Verifier::Flow(int32_t instruction, const std::vector<Item>& s)
{
    if (!Spend((int64_t)s.size() + 1)) return false;
    if (!m_marked[instruction])
    {
        // A catch or finally target: a straight run that already passed it holds no
        // stack for it.
        m_marked[instruction] = 1;
        if (m_visited[instruction]) m_restart = true;
    }
    bool queue;
    if (m_slot[instruction] < 0)
    {
        m_slot[instruction] = (int32_t)m_states.size();
        m_states.push_back(s);
        queue = true;
    }
    else
        queue = Join(m_states[(size_t)m_slot[instruction]], s, m_start[instruction]);
    if (queue && !m_queued[instruction])
    {
        m_queued[instruction] = 1;
        m_queue.push_back(instruction);
    }
    return true;
}

void Verifier::Process(int32_t instruction)
{
    m_s = m_states[(size_t)m_slot[instruction]];
    if (!Spend((int64_t)m_s.size())) return;
    for (int32_t i = instruction;;)
    {
        m_visited[i] = 1;
        bool falls;
        if (!Step(i, &falls) || !falls || m_restart) return;
        const int32_t next = m_start[i] + (int32_t)VMWord::Length(WordAt(m_start[i]));
        if (next >= m_size)
        {
            m_at = m_start[i];
            End(m_s); // the code ends here
            return;
        }
        const int32_t j = m_index[next / 4];
        if (m_marked[j])
        {
            Flow(j, m_s);
            return;
        }
        i = j;
    }
}

bool Verifier::Run(const int32_t* entries, int32_t count)
{
    if (m_out)
    {
        m_out->offset = -1;
        m_out->reason[0] = 0;
    }
    if (m_words == 0 || !m_code) return true;
    m_index.assign((size_t)m_words, -1);
    for (int32_t o = 0; o < m_size; o += (int32_t)VMWord::Length(WordAt(o)))
    {
        m_index[(size_t)o / 4] = (int32_t)m_start.size();
        m_start.push_back(o);
    }
    const size_t n = m_start.size();
    m_marked.assign(n, 0);
    // Every static target of a branch, PushEnv and PopEnv stores its stack.
    for (size_t i = 0; i < n; ++i)
    {
        const uint32_t w = WordAt(m_start[i]);
        const uint32_t op = VMWord::Opcode(w);
        const bool branches = op == OP_B || op == OP_BT || op == OP_BF || op == OP_PushEnv ||
                              (op == OP_PopEnv && VMWord::TByte(w) != 0xF0);
        const int64_t target = (int64_t)m_start[i] + 4 * (int64_t)VMWord::Branch(w);
        if (branches && IsStart(target)) m_marked[(size_t)m_index[target / 4]] = 1;
    }
    std::vector<int32_t> starts;
    for (int32_t e = 0; e < count; ++e)
        if (IsStart(entries[e])) // others run nothing, or are refused by the loops
        {
            m_marked[(size_t)m_index[entries[e] / 4]] = 1;
            starts.push_back(m_index[entries[e] / 4]);
        }
    do
    {
        m_restart = false;
        m_visited.assign(n, 0);
        m_queued.assign(n, 0);
        m_slot.assign(n, -1);
        m_states.clear();
        m_queue.clear();
        const std::vector<Item> empty;
        for (int32_t s : starts)
            Flow(s, empty);
        while (!m_queue.empty() && !m_failed && !m_restart)
        {
            const int32_t i = m_queue.back();
            m_queue.pop_back();
            m_queued[(size_t)i] = 0;
            Process(i);
        }
    } while (m_restart && !m_failed);
    return !m_failed;
}

// [SECTION] Buffers and the refusal handler -------------------------------------------------------

// The start offsets of every code block running b's words with b's length.
std::vector<int32_t> EntriesOf(const VMBuffer* b)
{
    std::vector<int32_t> entries;
    for (const CCodeBlock* c = g_pFirstCodeBlock; c; c = c->m_pNext)
    {
        const VMBuffer* v = c->m_pVM;
        if (v && v->m_pCode == b->m_pCode && v->m_size == b->m_size &&
            std::find(entries.begin(), entries.end(), c->m_startOffset) == entries.end())
            entries.push_back(c->m_startOffset);
    }
    if (entries.empty()) entries.push_back(0);
    return entries;
}

void Report(const char* name, const VMVerifyResult& r)
{
    VM_Error("Invalid bytecode in %s at offset %d: %s", name ? name : "<unknown>", r.offset, r.reason);
}
} // namespace

bool VM_Verify(const uint32_t* code, int32_t size, const int32_t* entries, int32_t entryCount,
               VMVerifyResult* result, bool balancedEnds)
{
    Verifier v(code, size, result, balancedEnds);
    return v.Run(entries, entryCount);
}

bool VM_VerifyBuffer(const VMBuffer* b, VMVerifyResult* result)
{
    if (!b || !b->m_pCode) return true;
    const std::vector<int32_t> entries = EntriesOf(b);
    return VM_Verify(b->m_pCode, b->m_size, entries.data(), (int32_t)entries.size(), result);
}

void VM_VerifyDecoded(const VMBuffer* b, VMHandler* handlers, int32_t count, const int32_t* map,
                      int32_t* wordKinds)
{
    VMVerifyResult r;
    if (VM_VerifyBuffer(b, &r)) return;
    for (int32_t i = 0; i < count; ++i)
        handlers[i] = VM_RefusedCode;
    for (int32_t i = 0; i < b->m_size / 4; ++i)
        if (map[i] >= 0) wordKinds[i] = VM_KIND_CALL;
}

bool VM_VerifyRefused(const VMBuffer* b)
{
    return b && b->m_pHandlers && b->m_numInstructions > 0 && b->m_pHandlers[0] == VM_RefusedCode;
}

uint8_t* VM_RefusedCode(uint32_t, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    VMVerifyResult r;
    if (VM_VerifyBuffer(st->pBuffer, &r))
    {
        // Refused at decode against code blocks that have changed since.
        r.offset = st->currentOffset;
        snprintf(r.reason, sizeof r.reason, "refused when it was decoded");
    }
    // The code ends before the report, which may leave as a script exception.
    vm::EndCode(st);
    Report(st->pName, r);
    return sp;
}

bool VM_VerifyRefuseCall(CCodeBlock* callee, const char* name)
{
    VMBuffer* b = callee ? callee->m_pVM : nullptr;
    if (!b) return false;
    if (!b->m_pHandlers) VMBuffer_Build(b);
    if (!VM_VerifyRefused(b)) return false;
    VMVerifyResult r;
    if (VM_VerifyBuffer(b, &r))
    {
        r.offset = callee->m_startOffset;
        snprintf(r.reason, sizeof r.reason, "refused when it was decoded");
    }
    Report(name ? name : callee->m_pName, r);
    return true;
}
