// The bytecode's instruction set, written once.
//
// Every instruction starts with one 32-bit little-endian instruction word:
//   bits  0-15  16-bit immediate (signed where the instruction says so)
//   bits  0-22  23-bit signed branch offset in words (B, BT, BF, PushEnv, PopEnv)
//   bits  8-11  comparison kind of Set (12-15 are written as zero)
//   bits 16-19  first type code T1        bits 20-23  second type code T2
//   bits 24-28  opcode, the index 0-31 into the handler table
//   bit  30     operand words follow (OperandSizeByType[T1] bytes)
//   bits 29,31  part of the stored opcode byte, never used for dispatch
//
// VM_OPCODES(X) expands X(name, index, stack effect, meaning) for the 32 handler
// indices; the enum, the names, the disassembler, the assembler's mnemonics and the
// interpreter's handler table are all generated from it.
#pragma once
#include <cstdint>

#define VM_OPCODES(X)                                                                      \
    X(Push, 0, "+T1", "push a constant or variable of type T1 (T1=15: the immediate)")    \
    X(PushLocal, 1, "+16", "push a local variable")                                       \
    X(PushGlobal, 2, "+16", "push a global variable")                                     \
    X(PushBuiltin, 3, "+16", "push a built-in variable")                                  \
    X(PushI, 4, "+4", "push the signed immediate as an int32")                            \
    X(Pop, 5, "-T2", "store into a variable (T1 destination, T2 source, imm target)")     \
    X(Dup, 6, "+n", "duplicate the top items, or swap two groups (bit 15)")               \
    X(Conv, 7, "T1>T2", "convert the top item from T1 to T2")                             \
    X(Mul, 8, "-2+1", "multiply")                                                         \
    X(Div, 9, "-2+1", "divide")                                                           \
    X(Rem, 10, "-2+1", "integer remainder (div)")                                         \
    X(Mod, 11, "-2+1", "remainder")                                                       \
    X(Add, 12, "-2+1", "add or concatenate")                                              \
    X(Sub, 13, "-2+1", "subtract")                                                        \
    X(And, 14, "-2+1", "bitwise and")                                                     \
    X(Or, 15, "-2+1", "bitwise or")                                                       \
    X(Xor, 16, "-2+1", "bitwise exclusive or")                                            \
    X(Neg, 17, "0", "negate the top item")                                                \
    X(Not, 18, "0", "logical or bitwise not of the top item")                             \
    X(Shl, 19, "-2+1", "shift left")                                                      \
    X(Shr, 20, "-2+1", "shift right")                                                     \
    X(Set, 21, "-2+4", "compare (kind in bits 8-11), push a bool")                        \
    X(B, 22, "0", "branch always")                                                        \
    X(BT, 23, "-4", "pop a bool, branch when true")                                       \
    X(BF, 24, "-4", "pop a bool, branch when false")                                      \
    X(Call, 25, "-n+16", "call a function (imm = argument count)")                        \
    X(PushEnv, 26, "0", "enter a with block")                                             \
    X(PopEnv, 27, "0", "advance or leave a with block")                                   \
    X(Ret, 28, "-frame", "return the top item of type T1")                                \
    X(Exit, 29, "-frame", "return undefined")                                             \
    X(PopNull, 30, "-T1", "discard the top item")                                         \
    X(Break, 31, "op", "extended operation selected by the signed immediate")

enum VMOpcode : uint32_t
{
#define VM_OPCODE_ENUM(name, index, effect, meaning) OP_##name = index,
    VM_OPCODES(VM_OPCODE_ENUM)
#undef VM_OPCODE_ENUM
};

// One row per value of the 5-bit opcode field, in index order: tables generated
// from the rows are indexed by the field.
#define VM_OPCODE_ROW(name, index, effect, meaning) +1
inline constexpr uint32_t VM_OPCODE_COUNT = 0 VM_OPCODES(VM_OPCODE_ROW);
#undef VM_OPCODE_ROW
namespace VMOpcodeRows
{
#define VM_OPCODE_INDEX(name, index, effect, meaning) index,
inline constexpr uint32_t kIndex[] = {VM_OPCODES(VM_OPCODE_INDEX)};
#undef VM_OPCODE_INDEX
constexpr bool InOrder()
{
    for (uint32_t i = 0; i < VM_OPCODE_COUNT; ++i)
        if (kIndex[i] != i) return false;
    return true;
}
} // namespace VMOpcodeRows
static_assert(VM_OPCODE_COUNT == 32 && VMOpcodeRows::InOrder(), "a row for every opcode index, in order");

// The stack types of T1/T2.
enum VMType : uint32_t
{
    VT_Double = 0,
    VT_Float = 1,
    VT_Int32 = 2,
    VT_Int64 = 3,
    VT_Bool = 4,
    VT_Variable = 5, // a full 16-byte RValue on the stack
    VT_String = 6,   // an 8-byte RefString reference that owns one count
    VT_DebugString = 7,
    VT_Int16 = 15, // the immediate, pushed as a 4-byte int32
};

// Operand bytes after an instruction word whose bit 30 is set, by T1.
inline constexpr uint8_t OperandSizeByType[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// Size of an item of each stack type on the value stack.
inline constexpr uint8_t StackSizeByType[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};

// The widths the operator, conversion and stack-move forms give the type codes:
// 7 and up are not operated on and take no room there (unlike StackSizeByType).
inline constexpr uint8_t OperandWidthByType[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Comparison kinds of Set.
enum VMCompare : uint32_t
{
    CMP_LT = 1,
    CMP_LE = 2,
    CMP_EQ = 3,
    CMP_NE = 4,
    CMP_GE = 5,
    CMP_GT = 6,
};

// Extended operations of Break (the signed immediate).
#define VM_BREAK_OPS(X)                                                                    \
    X(Breakpoint, 0, "debugger breakpoint")                                               \
    X(CheckIndex, -1, "check the int32 array index on top of the stack")                  \
    X(ArrayGet, -2, "read an array element")                                              \
    X(ArraySet, -3, "write an array element")                                             \
    X(ArrayRef, -4, "make an array element writable in place")                            \
    X(SetOwner, -5, "pop an int32 and make it the array owner")                           \
    X(StaticInited, -6, "push whether the static struct is initialised")                  \
    X(StaticDone, -7, "mark the static struct initialised")                               \
    X(RestoreAref, -8, "restore the saved array reference")                               \
    X(SaveAref, -9, "save the array reference and clear it")                              \
    X(IsNullish, -10, "push whether the top value is undefined or a null pointer")        \
    X(PushRef, -11, "push a typed reference built from the operand")

enum VMBreakOp : int32_t
{
#define VM_BREAK_ENUM(name, imm, meaning) BRK_##name = imm,
    VM_BREAK_OPS(VM_BREAK_ENUM)
#undef VM_BREAK_ENUM
};

// Field access on instruction words.
namespace VMWord
{
inline constexpr uint32_t Opcode(uint32_t w) { return (w >> 24) & 0x1F; }
inline constexpr uint32_t T1(uint32_t w) { return (w >> 16) & 0xF; }
inline constexpr uint32_t T2(uint32_t w) { return (w >> 20) & 0xF; }
inline constexpr uint32_t TByte(uint32_t w) { return (w >> 16) & 0xFF; }
inline constexpr bool HasOperand(uint32_t w) { return (w & 0x40000000u) != 0; }
inline constexpr int32_t Imm16(uint32_t w) { return (int16_t)(w & 0xFFFF); }
inline constexpr uint32_t UImm16(uint32_t w) { return w & 0xFFFF; }
inline constexpr int32_t Branch(uint32_t w) { return ((int32_t)(w << 9)) >> 9; }
inline constexpr uint32_t CmpKind(uint32_t w) { return (w >> 8) & 0xF; }
// A Break word: opcode byte 0xFF (any other word of index 30 or 31 is a PopNull).
inline constexpr bool IsBreak(uint32_t w) { return w >= 0xFF000000u; }
// Instruction length in bytes.
inline constexpr uint32_t Length(uint32_t w) { return 4 + (HasOperand(w) ? OperandSizeByType[T1(w)] : 0); }
// The stored opcode byte: bit 30 marks an operand; the top byte of Break is 0xFF.
inline constexpr uint32_t Make(uint32_t op, uint32_t t1, uint32_t t2, uint32_t low16, bool operand)
{
    return (op << 24) | (operand ? 0x40000000u : 0) | ((t2 & 0xF) << 20) | ((t1 & 0xF) << 16) | (low16 & 0xFFFF);
}
} // namespace VMWord

// VariableRef operand: bits 0-26 the variable index, 27-31 access bits.
inline constexpr uint32_t VARREF_INDEX_MASK = 0x07FFFFFF;
inline constexpr uint32_t VARREF_ACCESS_MASK = 0xF8000000;
// The access bits: no index word on the stack, the target an instance id (plus
// 100000), the target in the instruction's immediate, and bit 28.
inline constexpr uint32_t REF_NO_INDEX = 0x80000000u;
inline constexpr uint32_t REF_INSTANCE_ID = 0x40000000u;
inline constexpr uint32_t REF_IMM_TARGET = 0x20000000u;
inline constexpr uint32_t REF_BIT28 = 0x10000000u;

// Function operand of Call: function ids.
inline constexpr int32_t FUNC_SCRIPT_BASE = 100000;
inline constexpr int32_t FUNC_SCRIPT_FROM_STACK = 499999;
inline constexpr int32_t FUNC_EXTENSION_BASE = 500000;

// Marker of a VMCallFrame record on the value stack.
inline constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDD;
