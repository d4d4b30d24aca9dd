// The instruction trace in the text form gameasm reads: the same mnemonics, type
// letters, variable and function names, so a traced line can be found in (or
// pasted into) the source it came from. Names come from the loaded game; an id
// the game does not name is written as its number, as the assembler accepts it.
#include "Files/Code/VM_Exec.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Opcodes.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// The mask keeps the lookup inside the sixteen entries, whatever bits the caller passes. A type
// without a letter prints as its number, so 9 gives "9" while 15 gives "e".
std::string TypeText(uint32_t t)
{
    static const char* const names[16] = {"d", "f", "i", "l", "b", "v", "s", "x",
                                          "8", "9", "10", "11", "12", "13", "14", "e"};
    return names[t & 0xF];
}

std::string Lower(const char* s)
{
    std::string r(s);
    // tolower is undefined for negative values other than EOF, so a char above 127 has to go
    // through unsigned char first.
    for (char& c : r) c = (char)tolower((unsigned char)c);
    return r;
}

// Operands follow a 4-byte instruction word, so an 8-byte one may lie on a 4-byte boundary only.
// Copying the bytes avoids a misaligned or wrongly typed read.
template <typename T> T Peek(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

std::string TargetText(int32_t target)
{
    static const char* const named[] = {"self",    "other",   "all",        "noone",      "global",   "builtin",
                                        "local",   "localorself", "stacktop", "element", "-11",       "-12",
                                        "argument", "unreadable", "argbuiltin", "static"};
    // Negative targets map to the table by -target - 1: -1 gives "self", -7 gives "local" and -16
    // gives "static".
    if (target < 0 && target >= -16) return named[-target - 1];
    // A target of zero or more is looked up as an object. One that does not exist or has an empty
    // name falls through to its number, as does anything below -16.
    if (target >= 0)
    {
        const char* name = VM_ObjectExists(target) ? VM_ObjectName(target) : nullptr;
        if (name && *name) return name;
    }
    return std::to_string(target);
}

// A reference packs the variable's index with its access bits. The index becomes a name, or "#"
// and the number, and the access bits follow after "!" unless they are the usual pair.
std::string VariableText(uint32_t ref)
{
    const char* name = Variable_GetName((int32_t)(ref & VARREF_INDEX_MASK));
    const bool named = name && *name;
    std::string text = named ? name : "#";
    if (!named) text += std::to_string(ref & VARREF_INDEX_MASK);
    const uint32_t access = ref & VARREF_ACCESS_MASK;
    // The commonest form, a whole variable with its target in the immediate, is left unmarked.
    // Other forms must show their bits: immtarget alone prints as "x!immtarget", and no bits at
    // all as "x!none".
    if (access == (REF_NO_INDEX | REF_IMM_TARGET)) return text;
    std::string flags;
    auto add = [&](uint32_t bit, const char* flag)
    {
        if (!(access & bit)) return;
        if (!flags.empty()) flags += '|';
        flags += flag;
    };
    add(REF_NO_INDEX, "noindex");
    add(REF_INSTANCE_ID, "instid");
    add(REF_IMM_TARGET, "immtarget");
    add(REF_BIT28, "b28");
    add(0x08000000u, "b27");
    return text + "!" + (flags.empty() ? "none" : flags);
}

// The id's range decides where the name comes from: the script table for ids from FUNC_SCRIPT_BASE
// up to FUNC_EXTENSION_BASE, the builtin table for those below g_FunctionCount. Anything else, or
// an entry without a name, prints as the number.
std::string FunctionText(int32_t id)
{
    const char* name = nullptr;
    if (id >= FUNC_SCRIPT_BASE && id < FUNC_EXTENSION_BASE)
    {
        if (CScriptDef* s = Script_GetEntry(id - FUNC_SCRIPT_BASE)) name = s->name;
    }
    else if (id >= 0 && id < g_FunctionCount)
        Function_GetInfo(id, &name, nullptr, nullptr);
    if (!name || !*name) return std::to_string(id);
    // A name with a single leading @ gets a second one, so "@f" prints as "@@f"; a name that
    // already starts with "@@" is left alone.
    return name[0] == '@' && strncmp(name, "@@", 2) != 0 ? std::string("@") + name : std::string(name);
}

// At most 48 source bytes are shown. Escapes do not count towards that limit, so the result can be
// longer, and the dots of a shortened string stand inside the closing quote.
std::string Quoted(const char* s, int32_t length)
{
    constexpr int32_t kShown = 48;
    std::string r = "\"";
    for (int32_t i = 0; i < length && i < kShown; i++)
    {
        const char c = s[i];
        if (c == '"' || c == '\\') r += '\\';
        if (c == '\n') r += "\\n";
        else if (c == '\t') r += "\\t";
        else if (c == '\r') r += "\\r";
        else r += c;
    }
    r += length > kShown ? "...\"" : "\"";
    return r;
}

const char* CompareText(uint32_t kind)
{
    static const char* const names[] = {"0", "lt", "le", "eq", "ne", "ge", "gt"};
    // Null for a kind outside the table tells the caller to print the number instead.
    return kind < 7 ? names[kind] : nullptr;
}

const char* BreakText(int32_t imm)
{
    switch (imm)
    {
// Each row of VM_BREAK_OPS becomes one case returning its own name, so a new row there needs no
// change here.
#define VM_BREAK_CASE(name, value, meaning) \
    case value: return #name;
        VM_BREAK_OPS(VM_BREAK_CASE)
#undef VM_BREAK_CASE
    default: return nullptr;
    }
}
} // namespace

// The word comes separately from the operand because the loop may have replaced a breakpoint word
// with the real one. operand is null when it would run past the end of the code, and pc is the
// byte offset that branch targets count from.
void VM_DisassembleText(uint32_t w, const uint8_t* operand, int32_t pc, char* out, size_t size)
{
    if (!out || size == 0) return;
    const uint32_t op = VMWord::Opcode(w);
    const uint32_t t1 = VMWord::T1(w), t2 = VMWord::T2(w);
    const bool hasOperand = operand && VMWord::HasOperand(w);
    std::string text;
    auto mnemonic = [&](int types)
    {
        // This assigns rather than appends, so it must run before any arg call or it would wipe
        // the arguments.
        text = Lower(g_VMOpcodeNames[op]);
        if (types >= 1) (text += '.') += TypeText(t1);
        if (types >= 2) (text += '.') += TypeText(t2);
    };
    auto arg = [&](const std::string& a) { (text += ' ') += a; };
    auto operandNumber = [&]() -> std::string
    {
        // An empty result means there is no operand, or its type is neither 4 nor 8 bytes wide.
        if (!hasOperand) return "";
        switch (OperandSizeByType[t1])
        {
        case 4: return std::to_string(Peek<int32_t>(operand));
        case 8: return std::to_string(Peek<int64_t>(operand));
        default: return "";
        }
    };

    if (VMWord::IsBreak(w))
    {
        text = "break." + TypeText(t1);
        const char* name = BreakText(VMWord::Imm16(w));
        arg(name ? Lower(name) : std::to_string(VMWord::Imm16(w)));
        const std::string n = operandNumber();
        if (!n.empty()) arg(n);
    }
    else switch (op)
    {
    case OP_Push:
        mnemonic(1);
        if (!hasOperand)
        {
            // Without an operand, push.e carries its value in the immediate, and a variable push
            // can still name its target; other types print the mnemonic alone.
            if (t1 == VT_Int16 || t1 == VT_Variable) arg(t1 == VT_Int16 ? std::to_string(VMWord::Imm16(w))
                                                                       : TargetText(VMWord::Imm16(w)));
            break;
        }
        switch (t1)
        {
        case VT_Double:
        {
            char number[40];
            // Seventeen significant digits are enough to read the same double back; nine do the
            // same for a float below.
            snprintf(number, sizeof number, "%.17g", Peek<double>(operand));
            arg(number);
            break;
        }
        case VT_Float:
        {
            char number[40];
            snprintf(number, sizeof number, "%.9g", (double)Peek<float>(operand));
            arg(number);
            break;
        }
        case VT_Bool: arg(Peek<int32_t>(operand) ? "true" : "false"); break;
        case VT_Variable:
            arg(TargetText(VMWord::Imm16(w)) + "." + VariableText(Peek<uint32_t>(operand)));
            break;
        case VT_String:
        {
            int32_t length = 0;
            const char* s = Code_GetString(Peek<int32_t>(operand), &length);
            std::string index = "#";
            if (!s) index += std::to_string(Peek<int32_t>(operand));
            arg(s ? Quoted(s, length) : index);
            break;
        }
        default: arg(operandNumber()); break;
        }
        break;
    case OP_PushLocal:
    case OP_PushGlobal:
    case OP_PushBuiltin:
        mnemonic(1);
        if (hasOperand) arg(VariableText(Peek<uint32_t>(operand)));
        break;
    case OP_PushI:
        mnemonic(1);
        arg(std::to_string(VMWord::Imm16(w)));
        break;
    case OP_Pop:
        mnemonic(2);
        // This form holds two signed bytes in place of a variable, low byte first: low bits 0xFF02
        // print as "2 -1".
        if (t1 == VT_Int16)
            arg(std::to_string((int8_t)(w & 0xFF)) + " " + std::to_string((int8_t)((w >> 8) & 0xFF)));
        else if (hasOperand)
            arg(TargetText(VMWord::Imm16(w)) + "." + VariableText(Peek<uint32_t>(operand)));
        break;
    case OP_Dup:
        mnemonic(1);
        // Bit 15 selects the swap form, which splits the immediate into an 11-bit and a 4-bit
        // field: 0x8802 prints as "swap 2 1".
        if (w & 0x8000u)
            arg("swap " + std::to_string(w & 0x7FF) + " " + std::to_string((w >> 11) & 0xF));
        else
            arg(std::to_string(VMWord::UImm16(w)));
        break;
    case OP_Set:
    {
        mnemonic(2);
        const char* kind = CompareText(VMWord::CmpKind(w));
        arg(kind ? kind : std::to_string(VMWord::CmpKind(w)));
        break;
    }
    case OP_Shr:
        mnemonic(2);
        if (w & 0x8000u) arg("clearsign");
        break;
    case OP_Neg:
    case OP_Not:
    case OP_Ret:
    case OP_PopNull:
    case OP_Exit: mnemonic(1); break;
    case OP_B:
    case OP_BT:
    case OP_BF:
    case OP_PushEnv:
    case OP_PopEnv:
    {
        mnemonic(0);
        // Tested before the target is worked out, since these bits are a marker and not a
        // distance.
        if (op == OP_PopEnv && (w & 0x00FFFFFFu) == 0x00F00000u) // the word "popenv break" writes
        {
            arg("break");
            break;
        }
        if (op == OP_PushEnv && (w & 0x00800000u)) arg("struct");
        // No labels survive assembly: the target is the code offset it names.
        char target[24];
        // Branch distances count words from the branch itself: a distance of 5 at pc 16 gives
        // "@0036", padded like the offset that starts each trace line.
        snprintf(target, sizeof target, "@%04d", pc + 4 * VMWord::Branch(w));
        arg(target);
        break;
    }
    case OP_Call:
        mnemonic(1);
        // call.v has no function id in its operand, as the callee is a value on the stack, so only
        // the argument count prints. A call whose operand is cut off prints the same way.
        if (t1 == VT_Variable || !hasOperand)
            arg(std::to_string(VMWord::UImm16(w)));
        else
            arg(FunctionText(Peek<int32_t>(operand)) + " " + std::to_string(VMWord::UImm16(w)));
        break;
    default: mnemonic(2); break;
    }
    // Text that does not fit is cut and still terminated. Going through "%s" keeps percent signs
    // in names and strings from being read as formats.
    snprintf(out, size, "%s", text.c_str());
}
