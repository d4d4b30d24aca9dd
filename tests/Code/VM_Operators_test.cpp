// The operator instructions end to end: every case is a small assembled program
// run through the interpreter. The program pushes a sentinel, the operands, runs
// the instruction, reads the result item by the type it must have, hands it to a
// builtin that records it, and returns the sentinel: a result of the wrong width
// shows as a wrong sentinel. Values that no constant makes (undefined, arrays,
// pointers, Int32, structs, odd kinds) come from test builtins.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using testgame::Game;

namespace
{
// What test_keep last received.
struct Kept
{
    // Proof that the program reached test_keep. RunCases asserts it before it looks at the other
    // fields, since a case that never got there would leave just the defaults to compare.
    bool called = false;
    // Decides which of the fields below means anything: number for Number and Bool, integer for
    // Int32 and Int64, text for String.
    uint32_t kind = 0;
    // The payload read as a double whatever the kind is, so for an integer or a string it holds
    // meaningless bits and is not compared.
    double number = 0;
    int64_t integer = 0;
    // A copy of the characters, because the argument's own text block need not outlive the call,
    // while the comparison happens after the program has ended.
    std::string text;
} g_kept;

// The two structs behind the vS operands. They stay alive across the cases of one test, so naming
// the same index twice gives the same pointer, and naming both gives two different ones.
CScriptObject* g_structs[2] = {nullptr, nullptr};

// Reads the payload as a double without looking at the kind, so the argument must be a Number. The
// operand specs ensure this by pushing with push.d and conv.d.v before the call.
double ArgNumber(int32_t argc, const RValue* args)
{
    return argc > 0 ? args[0].val : 0;
}

// Ends the measured part of a program: it stores what the operator left in g_kept, where RunCases
// finds it once the interpreter has returned.
void F_Keep(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    g_kept.called = true;
    if (argc > 0)
    {
        g_kept.kind = RValue_Kind(args[0]);
        g_kept.number = args[0].val;
        // An Int32 fills just half of the payload, so it is read through v32 and sign-extended: -4
        // arrives as -4 in 64 bits. Reading v64 would mix in the other half.
        g_kept.integer = g_kept.kind == RVK_Int32 ? args[0].v32 : args[0].v64;
        g_kept.text = g_kept.kind == RVK_String ? RValue_StringText(args[0]) : "";
    }
    // The program drops this with popnull.v, which leaves the sentinel on top again.
    result = RValue_Undefined();
}

void F_Undefined(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Undefined();
}

// Makes a new array on each call, so two va operands are never the same array. The cases that need
// one array twice duplicate the item instead.
void F_Array(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result.pArr = RefArray_Create();
    result.flags = 0;
    result.kind = RVK_Array;
}

// The number goes through a signed cast, so vp:-1 makes a payload with every bit set; the
// comparison cases use it to show that pointers order as signed numbers.
void F_Ptr(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result.v64 = (int64_t)ArgNumber(argc, args);
    result.flags = 0;
    result.kind = RVK_Ptr;
}

// The way to an Int32 value on the stack: conv.i.v turns a typed int into a Number, so no push and
// conversion would make one.
void F_Int32(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Clears the whole payload first, because the next line writes 32 of its 64 bits and would
    // leave the rest undefined.
    result.v64 = 0;
    result.v32 = (int32_t)ArgNumber(argc, args);
    result.flags = 0;
    result.kind = RVK_Int32;
}

// A value of the given kind word with payload 0 (Vec3, Null, Unset, ...).
void F_Kind(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A zero payload keeps odd kinds harmless when the value is copied or freed, and gives
    // conversions that look at the payload, such as null to bool, a known answer: false.
    result.v64 = 0;
    result.flags = 0;
    result.kind = (uint32_t)ArgNumber(argc, args);
}

// Hands out one of two lasting structs instead of a new one, so that equality by identity can be
// tested both ways.
void F_Struct(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The mask keeps the index at 0 or 1. The reference matters: the object made on the next line
    // has to land in the global slot, or each call would make another and TearDown could not free
    // it.
    CScriptObject*& obj = g_structs[(int)ArgNumber(argc, args) & 1];
    if (!obj) obj = CScriptObject::Alloc(2, RVK_Unset, OBJK_Struct);
    result.pObj = obj;
    result.flags = 0;
    result.kind = RVK_Struct;
}

// A constant-text string (length word with the top bit set).
void F_Const(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result.flags = 0;
    RValue_MakeConstString(&result, "abc");
}

// Lets a script change the comparison epsilon and tells it with 1 or 0 whether the value was
// accepted. The epsilon test drops that answer and checks the stored value from C++.
void F_Epsilon(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(VM_SetEpsilon(ArgNumber(argc, args)) ? 1 : 0);
}

// Gives each test the extra builtins and puts the global state back afterwards: the builtin hook,
// the epsilon and the two structs. Tests build their own Game, one per program, after SetUp has
// installed the hook.
class Operators : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Kept so that TearDown can put back whatever hook was there, null included, and other
        // suites in the same process do not get these builtins.
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            // The names and argument counts must agree with the calls that Make and Program write,
            // such as call.i test_keep 1.
            Function_Add("test_keep", F_Keep, 1, false);
            Function_Add("test_undefined", F_Undefined, 0, false);
            Function_Add("test_array", F_Array, 0, false);
            Function_Add("test_ptr", F_Ptr, 1, false);
            Function_Add("test_i32", F_Int32, 1, false);
            Function_Add("test_kind", F_Kind, 1, false);
            Function_Add("test_struct", F_Struct, 1, false);
            Function_Add("test_const", F_Const, 0, false);
            Function_Add("test_epsilon", F_Epsilon, 1, false);
        };
        g_kept = Kept();
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        // The epsilon is global to the interpreter and outlives a Game, so a test that changed it
        // would otherwise shift the comparisons of later tests.
        VM_SetEpsilon(0.00001);
        for (CScriptObject*& obj : g_structs)
        {
            // The slot must be cleared after the object is freed: F_Struct creates an object just
            // for a null slot, and would hand out the freed one in the next test.
            if (obj) GC_FreeObject(obj, 0);
            obj = nullptr;
        }
    }

  private:
    void (*m_saved)() = nullptr;
};

// [SECTION] Operand specs ----------------------------------------------------------------------------
//
//   d:X f:X i:X l:X b:X s:TEXT   typed constants
//   vd:X  Number value           vb:X  Bool value        vi:X  Int32 value
//   vl:X  Int64 value            vs:TEXT String value    vc    constant-text String "abc"
//   vu    undefined              va    a new array       vp:X  Ptr with payload X
//   vr:X  Ref sprite X           vk:X  payload 0, kind word X
//   vS:N  one of two structs
//   =T:ASM  raw instructions leaving one item of type T
struct Operand
{
    // The stack type letter of the item, which Program puts into the operator's suffix. It is what
    // the instruction will believe, even where raw code pushed something else.
    char type;
    // One or more instructions without a final newline. It may be empty when the other operand's
    // code already pushed both items.
    std::string code;
};

Operand Make(const std::string& spec)
{
    // The first colon splits the spec, so the text after it may hold more of them. A spec without
    // one, such as vu, is all tag: substr with npos takes the whole string.
    const size_t colon = spec.find(':');
    const std::string tag = spec.substr(0, colon);
    const std::string x = colon == std::string::npos ? "" : spec.substr(colon + 1);
    // Takes the type on trust. With =b:push.i 2 the operator is told it has a bool while the item
    // holds 2, which is how the tests make bools other than 0 and 1.
    if (tag[0] == '=') return {tag[1], x};
    if (tag.size() == 1)
    {
        // Strings alone need quotes. An empty text still gives a valid instruction, push.s with an
        // empty literal.
        if (tag == "s") return {'s', "push.s \"" + x + "\""};
        return {tag[0], "push." + tag + " " + x};
    }
    if (tag == "vd") return {'v', "push.d " + x + "\nconv.d.v"};
    if (tag == "vb") return {'v', "push.b " + x + "\nconv.b.v"};
    // Goes through a builtin, since a converted typed int would arrive as a Number and test the
    // wrong kind pair.
    if (tag == "vi") return {'v', "push.d " + x + "\nconv.d.v\ncall.i test_i32 1"};
    if (tag == "vl") return {'v', "push.l " + x + "\nconv.l.v"};
    if (tag == "vs") return {'v', "push.s \"" + x + "\"\nconv.s.v"};
    if (tag == "vc") return {'v', "call.i test_const 0"};
    if (tag == "vu") return {'v', "call.i test_undefined 0"};
    if (tag == "va") return {'v', "call.i test_array 0"};
    if (tag == "vp") return {'v', "push.d " + x + "\nconv.d.v\ncall.i test_ptr 1"};
    if (tag == "vr") return {'v', "break.i pushref 1 " + x};
    if (tag == "vk") return {'v', "push.d " + x + "\nconv.d.v\ncall.i test_kind 1"};
    if (tag == "vS") return {'v', "push.d " + x + "\nconv.d.v\ncall.i test_struct 1"};
    // A misspelt spec fails the test but still yields code that assembles, so the report names the
    // spec rather than an assembler error.
    ADD_FAILURE() << "bad operand spec " << spec;
    return {'i', "push.i 0"};
}

// The position in the string is the type's number in an instruction word: d 0, f 1, i 2, l 3, b 4,
// v 5, s 6. The order of the letters therefore must not change. Just the hand-built shift word
// needs it; other instructions are written by name.
int TypeCode(char t)
{
    return (int)std::string("dfilbvs").find(t);
}

// What the result item must be: `read` is the stack type the program reads it
// as (conv.read.v, or the value itself for 'v'); kind is what test_keep sees.
struct Want
{
    // Has to match the width the operator leaves. Reading an 8-byte result as a 16-byte value
    // would eat into the sentinel and show up in the return value.
    char read;
    uint32_t kind;
    double number;
    int64_t integer;
    const char* text;
    // Set where an error leaves no defined result: the width of the item and the message are still
    // checked, its kind and payload are not.
    bool shapeOnly;
};
// Also serves typed ints and floats, as conv.i.v and conv.f.v both make a Number: the int result
// -2147483648 is expected as the double -2147483648.0.
Want Num(char read, double d)
{
    return {read, RVK_Number, d, 0, nullptr, false};
}
// Has no read parameter because an Int32 reaches test_keep just from an item that is already a
// value; a typed int would be turned into a Number on the way.
Want Int(int64_t i)
{
    return {'v', RVK_Int32, 0, i, nullptr, false};
}
Want Long(char read, int64_t i)
{
    return {read, RVK_Int64, 0, i, nullptr, false};
}
// A Bool carries its truth as a double in val, so the expectation is 1.0 or 0.0 and goes through
// CheckNumber.
Want Flag(char read, bool b)
{
    return {read, RVK_Bool, b ? 1.0 : 0.0, 0, nullptr, false};
}
Want Text(char read, const char* t)
{
    return {read, RVK_String, 0, 0, t, false};
}
// For results after an error: read still names the stack type, since the item must have the right
// width even when its content means nothing.
Want Shape(char read)
{
    return {read, 0, 0, 0, nullptr, true};
}

// One row of a table: operands, instruction, expected result and expected message. The strings are
// plain pointers, so whatever they point to must live until RunCases is done.
struct Case
{
    const char* left;  // null for the one-operand instructions
    const char* right; // the top item
    const char* op;    // "add", "set lt", "shr!" (bit 15 set), "neg", "conv d"
    Want want;
    // Must be the full text of the message line, as RunCases looks for it with a line break on
    // both sides.
    const char* error; // the first message shown, or null
};

std::string Program(const Case& c)
{
    // The sentinel lies below the operands. If the operator leaves more or fewer bytes than the
    // type it is read as, the final ret.i picks up something other than 777.
    std::string src = ".code main\npush.i 777\n";
    Operand l{}, r = Make(c.right);
    if (c.left)
    {
        l = Make(c.left);
        src += l.code + "\n";
    }
    src += r.code + "\n";
    const std::string op = c.op;
    // Without a left operand lt holds a single zero character; the one-operand branches below do
    // not use it.
    const std::string rt(1, r.type), lt(1, l.type);
    if (op == "shr!")
    {
        char word[32];
        // Writes the shift as a raw word, with bit 15 asking for the unsigned shift. For l:-8 and
        // i:1 the word is 0x14328000: opcode 20 is 0x14, then 3 for the int64 on the left, 2 for
        // the int on the right, and 0x8000.
        snprintf(word, sizeof word, ".word 0x%08x\n",
                 (20u << 24) | ((unsigned)TypeCode(l.type) << 20) | ((unsigned)TypeCode(r.type) << 16) |
                     0x8000u);
        src += word;
    }
    else if (op.rfind("set ", 0) == 0)
        src += "set." + rt + "." + lt + " " + op.substr(4) + "\n";
    else if (op.rfind("conv ", 0) == 0)
        src += "conv." + rt + "." + op.substr(5) + "\n";
    else if (!c.left)
        src += op + "." + rt + "\n";
    else
        src += op + "." + rt + "." + lt + "\n";
    // The builtin takes a value, so typed results are converted first. A result that is a value
    // already is passed as it is: converting it again would raise an error of its own for the
    // malformed kinds.
    if (c.want.read != 'v') src += std::string("conv.") + c.want.read + ".v\n";
    // popnull.v removes the builtin's undefined, which must leave exactly the int sentinel for
    // ret.i.
    src += "call.i test_keep 1\npopnull.v\nret.i\n.end\n";
    return src;
}

std::string LastError()
{
    return g_pLastErrorText ? g_pLastErrorText->Text() : "";
}

// A plain comparison misses two things: NaN is unequal to itself, and -0.0 equals 0.0. The sign
// check is what makes the negation of 0 prove that it gives -0.0.
void CheckNumber(double got, double want)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
    {
        EXPECT_EQ(got, want);
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << got;
    }
}

// Runs each row in a Game of its own. A failed assertion returns from here and skips the rest of
// the table, while failed expectations let it go on; the calling test continues in both cases.
void RunCases(const Case* cases, size_t n)
{
    for (size_t k = 0; k < n; ++k)
    {
        const Case& c = cases[k];
        const std::string src = Program(c);
        SCOPED_TRACE(src);
        // Without the reset, a program that never reached test_keep could pass on the value kept
        // from the row before.
        g_kept = Kept();
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        EXPECT_EQ(RValue_Kind(r), (uint32_t)RVK_Int32);
        // The kind alone is not enough, as ret.i labels whatever bytes it finds as an int; the
        // number 777 shows that the stack was level.
        EXPECT_EQ(r.v32, 777) << "the result item has the wrong width";
        RValue_Free(&r);
        // Rows with an error look for the whole line after a line ending in a colon, so a longer
        // or differently numbered message does not match. Rows without one require that no error
        // text exists, which also relies on none being carried over from an earlier row.
        if (c.error)
            EXPECT_NE(LastError().find(std::string(":\n") + c.error + "\n"), std::string::npos)
                << LastError();
        else
            EXPECT_EQ(g_pLastErrorText, nullptr) << LastError();
        // Holds for the error rows too: these errors are reported and the code goes on, so the
        // operator's result still gets to the builtin.
        ASSERT_TRUE(g_kept.called);
        if (c.want.shapeOnly) continue;
        // Has to stop here on a mismatch, because the switch below picks the field to compare by
        // the expected kind.
        ASSERT_EQ(g_kept.kind, c.want.kind);
        switch (c.want.kind)
        {
        case RVK_Number:
        case RVK_Bool: CheckNumber(g_kept.number, c.want.number); break;
        case RVK_Int32:
        case RVK_Int64: EXPECT_EQ(g_kept.integer, c.want.integer); break;
        case RVK_String: EXPECT_EQ(g_kept.text, c.want.text); break;
        default: break;
        }
    }
}

// Takes the row count from the array's size, so it needs the array itself; a pointer would give a
// wrong count.
#define RUN(table) RunCases(table, sizeof(table) / sizeof(table[0]))

// The macro is used because the smallest int64 cannot be written as one literal: the minus sign
// applies to 9223372036854775808, which does not fit.
constexpr int64_t kMin64 = INT64_MIN;
constexpr int64_t kMax64 = INT64_MAX;
} // namespace

// [SECTION] Arithmetic ------------------------------------------------------------------------------

TEST_F(Operators, Add)
{
    // Overflow wraps, so 2147483647 + 1 is -2147483648. A string on the right follows the type on
    // its left: 4294967299 is 2^32 + 3 and adds 3 to an int, and 12x still counts as 12 after its
    // error, giving 16. In the messages, :1: is the right operand, on top of the stack, and :2:
    // the left.
    const Case cases[] = {
        {"d:2.5", "d:1.25", "add", Num('d', 3.75), nullptr},
        {"i:7", "d:0.5", "add", Num('d', 7.5), nullptr},
        {"d:0.5", "i:7", "add", Num('d', 7.5), nullptr},
        {"i:2147483647", "i:1", "add", Num('i', -2147483648.0), nullptr},
        {"i:5", "l:7", "add", Long('l', 12), nullptr},
        {"l:7", "i:-5", "add", Long('l', 2), nullptr},
        {"l:9223372036854775807", "l:1", "add", Long('l', kMin64), nullptr},
        {"d:1", "l:2", "add", Num('d', 3), nullptr},
        {"d:inf", "d:-inf", "add", Num('d', NAN), nullptr},
        {"vi:3", "vd:0.5", "add", Num('v', 3.5), nullptr},
        {"vi:3", "vi:4", "add", Int(7), nullptr},
        {"vi:3", "vl:4", "add", Long('v', 7), nullptr},
        {"vb:1", "d:2", "add", Num('v', 3), nullptr},
        {"i:2", "vi:3", "add", Int(5), nullptr},
        // A string on the right of a number: parsed, a real truncated first.
        {"d:4", "s:2.9", "add", Num('d', 6), nullptr},
        {"d:4", "s:3", "add", Num('d', 7), nullptr},
        {"vd:4", "vs:2.9", "add", Num('v', 6), nullptr},
        {"i:4", "s:3", "add", Num('i', 7), nullptr},
        {"i:4", "s:4294967299", "add", Num('i', 7), nullptr},
        {"l:4", "s:-1_500", "add", Long('l', -1496), nullptr},
        {"d:4", "s:x", "add", Num('d', 4), "unable to convert string \"x\" to float"},
        {"i:4", "s:12x", "add", Num('i', 16), "unable to convert string \"12x\" to int64"},
        {"s:ab", "s:cd", "add", Text('s', "abcd"), nullptr},
        {"vs:ab", "s:", "add", Text('v', "ab"), nullptr},
        {"vs:ab", "vs:cd", "add", Text('v', "abcd"), nullptr},
        // Pairs the operator does not list.
        {"s:3", "d:4", "add", Shape('d'), "DoAdd :: Execution Error"},
        {"vs:3", "vd:4", "add", Shape('v'), "DoAdd :: Execution Error"},
        {"b:1", "b:1", "add", Shape('d'), "DoAdd :: Execution Error"},
        {"d:1", "b:1", "add", Shape('d'), "DoAdd :: Execution Error"},
        {"f:1", "f:1", "add", Shape('d'), "DoAdd :: Execution Error"},
        {"l:1", "vs:1", "add", Long('v', 2), nullptr},
        {"d:1", "vu", "add", Shape('v'), "DoAdd :1: undefined value"},
        {"d:1", "va", "add", Shape('v'), "DoAdd :1: illegal array use"},
        {"d:1", "vp:5", "add", Shape('v'), "DoAdd :1: illegal pointer use"},
        {"d:1", "vk:4", "add", Shape('v'), "DoAdd :1: Malformed variable"},
        {"d:1", "vS:0", "add", Shape('v'), "DoAdd :1: Malformed variable"},
        {"d:1", "vr:3", "add", Shape('v'), "DoAdd :1: Malformed variable"},
        {"vu", "d:1", "add", Shape('v'), "DoAdd :2: undefined value"},
        {"va", "d:1", "add", Shape('v'), "DoAdd :2: illegal array use"},
        {"vp:5", "d:1", "add", Shape('v'), "DoAdd :2: illegal pointer use"},
        {"vk:12", "d:1", "add", Shape('v'), "DoAdd :2: Malformed variable"},
    };
    RUN(cases);
}

// Unlike in Add, a string on either side becomes a real and keeps its fraction: 10 - "2.5" is 7.5,
// and "0x10" reads as 16. Integers wrap here too: -2147483648 - 1 is 2147483647.
TEST_F(Operators, Sub)
{
    const Case cases[] = {
        {"d:1", "d:2.5", "sub", Num('d', -1.5), nullptr},
        {"i:-2147483648", "i:1", "sub", Num('i', 2147483647), nullptr},
        {"l:-9223372036854775808", "l:1", "sub", Long('l', kMax64), nullptr},
        {"i:1", "l:3", "sub", Long('l', -2), nullptr},
        {"l:3", "d:0.5", "sub", Num('d', 2.5), nullptr},
        {"vl:3", "vi:1", "sub", Long('v', 2), nullptr},
        // Strings become reals first; a typed string makes the slot a real.
        {"s:5", "i:2", "sub", Num('d', 3), nullptr},
        {"i:10", "s:2.5", "sub", Num('d', 7.5), nullptr},
        {"vs:0x10", "vi:1", "sub", Num('v', 15), nullptr},
        {"b:1", "b:0", "sub", Shape('d'), "DoSub:: Execution Error"},
        {"d:1", "vu", "sub", Shape('v'), "DoSub :1: undefined value"},
        {"d:1", "va", "sub", Shape('v'), "DoSub :1: illegal array use"},
        {"d:1", "vp:1", "sub", Shape('v'), "DoSub :1: illegal pointer use"},
        {"d:1", "vk:14", "sub", Shape('v'), "DoSub :1: Malformed variable"},
        {"vu", "d:1", "sub", Shape('v'), "DoSub :2: undefined value"},
        {"va", "d:1", "sub", Shape('v'), "DoSub :2: illegal array use"},
        {"vp:1", "d:1", "sub", Shape('v'), "DoSub :2: illegal pointer use"},
        {"vk:4", "d:1", "sub", Shape('v'), "DoSub :2: Malformed variable"},
    };
    RUN(cases);
}

// A number times a string repeats the string, but just in that order and not with an int64 count.
// The count is truncated, so 3.9 gives three copies; zero, negative and NaN counts give an empty
// string. Integer products keep their low bits: 65536 * 65536 is 2^32, which leaves 0 in an int.
TEST_F(Operators, MulAndStringRepetition)
{
    // The two refused repetitions meet different limits: 2147483647 copies of two characters make
    // 4294967294, beyond an int32 length, while 1073741823 copies make 2147483646, which still
    // fits one. The messages for bad kinds carry no operand number here.
    const Case cases[] = {
        {"d:1.5", "d:4", "mul", Num('d', 6), nullptr},
        {"i:65536", "i:65536", "mul", Num('i', 0), nullptr},
        {"i:-3", "l:4", "mul", Long('l', -12), nullptr},
        {"l:4294967296", "l:4294967296", "mul", Long('l', 0), nullptr},
        {"vi:6", "vi:7", "mul", Int(42), nullptr},
        {"i:3", "s:ab", "mul", Text('s', "ababab"), nullptr},
        {"d:3.9", "s:ab", "mul", Text('s', "ababab"), nullptr},
        {"i:0", "s:ab", "mul", Text('s', ""), nullptr},
        {"i:-2", "s:ab", "mul", Text('s', ""), nullptr},
        {"d:nan", "s:ab", "mul", Text('s', ""), nullptr},
        {"i:1000000", "s:", "mul", Text('s', ""), nullptr},
        {"vd:3", "vs:ab", "mul", Text('v', "ababab"), nullptr},
        {"vi:2", "vs:xy", "mul", Text('v', "xyxy"), nullptr},
        {"s:ab", "i:3", "mul", Shape('d'), "DoMul :: Execution Error"},
        {"l:3", "s:ab", "mul", Shape('d'), "DoMul :: Execution Error"},
        {"s:ab", "s:cd", "mul", Shape('d'), "DoMul :: Execution Error"},
        // A repetition that would pass the longest string is refused.
        {"i:2147483647", "s:ab", "mul", Text('s', ""), "DoMul :: string too long"},
        // So is one the memory manager could not serve in one block.
        {"i:1073741823", "s:ab", "mul", Text('s', ""), "DoMul :: string too long"},
        {"d:1", "va", "mul", Shape('v'), "illegal array use"},
        {"d:1", "vp:1", "mul", Shape('v'), "illegal pointer use"},
        {"d:1", "vu", "mul", Shape('v'), "undefined value"},
        {"d:1", "vk:4", "mul", Shape('v'), "Variable is malformed"},
        {"va", "d:1", "mul", Shape('v'), "Variable is malformed"},
        {"vp:1", "d:1", "mul", Shape('v'), "illegal pointer use"},
        {"vu", "d:1", "mul", Shape('v'), "undefined value"},
        {"vk:4", "d:1", "mul", Shape('v'), "Variable is malformed"},
    };
    RUN(cases);
}

// A string result whose block the memory manager refuses is an error too.
TEST_F(Operators, RefusedStringResultsAreErrors)
{
    // Named, not built inside the table, because the rows keep its c_str pointer and need it alive
    // until they have run.
    const std::string half = "s:" + std::string(300, 'a'); // beyond the pools' sizes when joined
    const Case cases[] = {
        {"i:1000", "s:ab", "mul", Text('s', ""), "Memory allocation failed: Attempting to allocate 2001 bytes"},
        {half.c_str(), half.c_str(), "add", Text('s', ""), "Memory allocation failed: Attempting to allocate 601 bytes"},
    };
    // Requests of the results' sizes fail; the rest are served.
    MemoryManager::SetSystemFailHook([](size_t size) { return size == 2001 || size == 601; });
    // The sizes are text plus terminator: 1000 * 2 + 1 = 2001 and 300 + 300 + 1 = 601. After the
    // refusal the operator must still leave a string item, an empty one.
    RUN(cases);
    // The hook is global; left in place it would fail later requests of these two sizes anywhere
    // in the process. It is also cleared after a failed assertion, which returns just from
    // RunCases.
    MemoryManager::SetSystemFailHook(nullptr);
}

// A real on the left makes it a real division, so 7.0 / 0 is infinity even with an int zero.
// Between integers a zero divisor is an error with result 0. Quotients truncate toward zero, -9 /
// 2 being -4, and the smallest integer over -1 stays itself, a case that plain C++ division leaves
// undefined.
TEST_F(Operators, Div)
{
    const Case cases[] = {
        {"d:7", "d:2", "div", Num('d', 3.5), nullptr},
        {"d:7", "d:0", "div", Num('d', INFINITY), nullptr},
        {"d:-7", "d:0", "div", Num('d', -INFINITY), nullptr},
        {"d:0", "d:0", "div", Num('d', NAN), nullptr},
        {"d:7", "i:0", "div", Num('d', INFINITY), nullptr},
        {"i:7", "i:2", "div", Num('i', 3), nullptr},
        {"i:-7", "i:2", "div", Num('i', -3), nullptr},
        {"i:-2147483648", "i:-1", "div", Num('i', -2147483648.0), nullptr},
        {"l:-9223372036854775808", "l:-1", "div", Long('l', kMin64), nullptr},
        {"i:-9", "l:2", "div", Long('l', -4), nullptr},
        {"i:7", "i:0", "div", Num('i', 0), "DoDiv :: Divide by zero"},
        {"l:7", "i:0", "div", Long('l', 0), "DoDiv :: Divide by zero"},
        {"vi:7", "vl:0", "div", Long('v', 0), "DoDiv :: Divide by zero"},
        {"s:9", "i:2", "div", Num('d', 4.5), nullptr},
        {"vs:9", "vi:2", "div", Num('v', 4.5), nullptr},
        {"b:1", "b:1", "div", Shape('d'), "DoDiv :: Execution Error"},
        {"d:1", "vu", "div", Shape('v'), "DoDiv :1: undefined value"},
        {"d:1", "va", "div", Shape('v'), "DoDiv :1: illegal array use"},
        {"d:1", "vp:1", "div", Shape('v'), "DoDiv :1: illegal pointer use"},
        {"d:1", "vk:4", "div", Shape('v'), "DoDiv :1: Malformed variable"},
        {"vu", "d:1", "div", Shape('v'), "DoDiv :2: undefined value"},
        {"va", "d:1", "div", Shape('v'), "DoDiv :2: illegal array use"},
        {"vp:1", "d:1", "div", Shape('v'), "DoDiv :2: illegal pointer use"},
        {"vk:4", "d:1", "div", Shape('v'), "DoDiv :2: Malformed variable"},
    };
    RUN(cases);
}

// rem is the integer-quotient operator (div in scripts).
TEST_F(Operators, IntegerQuotient)
{
    // Both operands are cut to integers before the division: 7 by 2.9 gives 7 / 2 = 3, where the
    // real quotient 2.41 would give 2. For the same reason 0.5 and -0.99 count as zero divisors,
    // and -1e30 saturates to the smallest int64, which divided by -1 stays there.
    const Case cases[] = {
        {"d:7.9", "i:2", "rem", Num('d', 3), nullptr},
        {"d:7.9", "d:2.5", "rem", Num('d', 3), nullptr},
        {"d:-7.9", "l:2", "rem", Long('l', -3), nullptr},
        {"i:7", "d:2.9", "rem", Num('d', 3), nullptr},
        {"l:7", "d:2", "rem", Num('d', 3), nullptr},
        {"i:7", "i:2", "rem", Num('i', 3), nullptr},
        {"i:7", "l:2", "rem", Long('l', 3), nullptr},
        {"l:-9223372036854775808", "i:-1", "rem", Long('l', kMin64), nullptr},
        {"d:-1e30", "d:-1", "rem", Num('d', -9223372036854775808.0), nullptr},
        {"vd:7", "vd:2", "rem", Num('v', 3), nullptr},
        {"d:7", "d:0.5", "rem", Num('d', 0), "DoRem :: Divide by zero"},
        {"d:7", "d:-0.99", "rem", Num('d', 0), "DoRem :: Divide by zero"},
        {"d:7", "d:nan", "rem", Num('d', 0), "DoRem :: Divide by zero"},
        {"i:7", "i:0", "rem", Num('i', 0), "DoRem :: Divide by zero"},
        {"d:7", "i:0", "rem", Num('d', 0), "DoRem :: Divide by zero"},
        {"d:7", "l:0", "rem", Long('l', 0), "DoRem :: Divide by zero"},
        {"s:9", "i:2", "rem", Num('d', 4), nullptr},
        {"b:1", "b:1", "rem", Shape('d'), "DoRem :: Execution Error"},
        {"d:1", "vu", "rem", Shape('v'), "DoRem :1: undefined value"},
        {"vp:1", "d:1", "rem", Shape('v'), "DoRem :2: illegal pointer use"},
    };
    RUN(cases);
}

// The remainder takes the sign of the left operand: -7 by 3 is -1, 7 by -3 is 1. Real divisors
// have a threshold: 1e-10 still divides and 1e-11 is treated as zero. Unlike in Div, a real over
// an int zero is an error.
TEST_F(Operators, Mod)
{
    const Case cases[] = {
        {"i:-7", "i:3", "mod", Num('i', -1), nullptr},
        {"i:7", "i:-3", "mod", Num('i', 1), nullptr},
        {"i:-2147483648", "i:-1", "mod", Num('i', 0), nullptr},
        {"l:-9223372036854775808", "l:-1", "mod", Long('l', 0), nullptr},
        {"l:7", "i:3", "mod", Long('l', 1), nullptr},
        {"d:5.5", "d:2", "mod", Num('d', 1.5), nullptr},
        {"d:-5.5", "d:2", "mod", Num('d', -1.5), nullptr},
        {"d:7", "l:3", "mod", Num('d', 1), nullptr},
        {"d:5.5", "d:1e-10", "mod", Num('d', std::fmod(5.5, 1e-10)), nullptr},
        {"d:5.5", "d:1e-11", "mod", Num('d', 0), "DoMod :: Divide by zero"},
        {"i:7", "i:0", "mod", Num('i', 0), "DoMod :: Divide by zero"},
        {"d:7", "i:0", "mod", Num('d', 0), "DoMod :: Divide by zero"},
        {"vs:7", "vd:4", "mod", Num('v', 3), nullptr},
        {"b:1", "b:1", "mod", Shape('d'), "DoMod :: Execution Error"},
        {"d:1", "va", "mod", Shape('v'), "DoMod :1: illegal array use"},
        {"vk:4", "d:1", "mod", Shape('v'), "DoMod :2: Malformed variable"},
    };
    RUN(cases);
}

// [SECTION] Bitwise and shifts ---------------------------------------------------------------------------

TEST_F(Operators, AndOrXor)
{
    // Reals are truncated first: 6.9 and 3 give 6 & 3 = 2, and -1.5 becomes -1. An int is
    // sign-extended beside an int64, so -1 keeps bit 32 of 4294967296. Typed bools combine by
    // truth, not by bits: 2 and 1 give 1, where 2 & 1 would be 0; reading that result as an int
    // shows the stored word is exactly 1.
    const Case cases[] = {
        {"d:6", "d:3", "and", Num('d', 2), nullptr},
        {"d:6.9", "i:3", "and", Num('d', 2), nullptr},
        {"i:6", "d:3", "or", Num('d', 7), nullptr},
        {"d:-1.5", "d:3", "and", Num('d', 3), nullptr},
        {"d:6", "l:3", "xor", Long('l', 5), nullptr},
        {"l:6", "d:3", "and", Long('l', 2), nullptr},
        {"i:6", "i:3", "xor", Num('i', 5), nullptr},
        {"i:-1", "l:4294967296", "and", Long('l', 4294967296), nullptr},
        {"l:4294967296", "i:-1", "or", Long('l', -1), nullptr},
        {"l:12", "l:10", "xor", Long('l', 6), nullptr},
        {"b:1", "b:0", "and", Flag('b', false), nullptr},
        {"=b:push.i 2", "b:0", "or", Flag('b', true), nullptr},
        {"=b:push.i 2", "b:1", "xor", Flag('b', false), nullptr},
        {"=b:push.i 2", "b:1", "and", Num('i', 1), nullptr},
        {"d:5", "b:1", "and", Num('d', 1), nullptr},
        {"b:1", "d:4", "or", Num('d', 5), nullptr},
        {"d:5", "b:1", "xor", Shape('d'), "DoXor :: Execution Error"},
        {"i:5", "b:1", "and", Shape('d'), "DoAnd :: Execution Error"},
        {"vd:12", "vi:10", "and", Num('v', 8), nullptr},
        {"vl:12", "vd:10", "or", Long('v', 14), nullptr},
        {"s:6", "i:3", "and", Num('d', 2), nullptr},
        {"d:1", "vu", "and", Shape('v'), "DoAnd :1: undefined value"},
        {"d:1", "vp:1", "or", Shape('v'), "DoOr :1: illegal pointer use"},
        {"va", "d:1", "xor", Shape('v'), "DoXor :2: illegal array use"},
        {"vk:4", "d:1", "or", Shape('v'), "DoOr :2: Malformed variable"},
    };
    RUN(cases);
}

TEST_F(Operators, Shifts)
{
    // An int shifted by a real stays 32 bits wide although the result is a real: a count of 35
    // acts as 3 and gives 8. The unsigned form fills with zeros, so -8 by 1 is 2147483644 in an
    // int and 9223372036854775804 in an int64.
    const Case cases[] = {
        {"i:1", "i:4", "shl", Num('i', 16), nullptr},
        {"i:1", "i:33", "shl", Num('i', 2), nullptr},
        {"i:1", "i:-1", "shl", Num('i', -2147483648.0), nullptr},
        {"i:1", "l:33", "shl", Long('l', 8589934592), nullptr},
        {"l:1", "i:33", "shl", Long('l', 8589934592), nullptr},
        {"l:1", "l:65", "shl", Long('l', 2), nullptr},
        {"d:1", "i:40", "shl", Num('d', 1099511627776.0), nullptr},
        {"i:1", "d:35", "shl", Num('d', 8), nullptr},
        {"i:1", "d:31", "shl", Num('d', -2147483648.0), nullptr},
        {"l:1", "d:3", "shl", Num('d', 8), nullptr},
        {"i:-8", "i:1", "shr", Num('i', -4), nullptr},
        {"l:-8", "i:1", "shr", Long('l', -4), nullptr},
        {"d:-8", "i:1", "shr", Num('d', -4), nullptr},
        {"l:-8", "i:1", "shr!", Long('l', 9223372036854775804), nullptr},
        {"i:-8", "i:1", "shr!", Num('i', 2147483644), nullptr},
        {"vi:-8", "vi:1", "shr", Int(-4), nullptr},
        {"s:16", "i:2", "shr", Num('d', 4), nullptr},
        {"b:1", "i:1", "shl", Shape('d'), "DoShl :: Execution Error"},
        {"b:1", "i:1", "shr", Shape('d'), "DoShr :: Execution Error"},
        {"i:1", "vu", "shl", Shape('v'), "DoShl :: undefined value"},
        {"i:1", "va", "shl", Shape('v'), "DoShl :: illegal array use"},
        {"i:1", "vp:1", "shl", Shape('v'), "DoShl :: illegal pointer use"},
        {"i:1", "vk:4", "shl", Shape('v'), "DoShl :: Malformed variable"},
        {"vu", "i:1", "shl", Shape('v'), "DoShl :2: undefined value"},
        {"i:1", "vu", "shr", Shape('v'), "DoShr :1: undefined value"},
        {"vp:1", "i:1", "shr", Shape('v'), "DoShr :2: illegal pointer use"},
    };
    RUN(cases);
}

// [SECTION] Neg and Not ----------------------------------------------------------------------------

TEST_F(Operators, Neg)
{
    // The smallest integers negate to themselves. A typed bool turns into an int, which is why it
    // is read as i, while a Bool value keeps its kind and holds -1; that row is written out
    // because Flag can express just 1 and 0.
    const Case cases[] = {
        {nullptr, "d:2", "neg", Num('d', -2), nullptr},
        {nullptr, "d:0", "neg", Num('d', -0.0), nullptr},
        {nullptr, "d:nan", "neg", Num('d', NAN), nullptr},
        {nullptr, "f:1.5", "neg", Num('f', -1.5), nullptr},
        {nullptr, "i:-2147483648", "neg", Num('i', -2147483648.0), nullptr},
        {nullptr, "b:1", "neg", Num('i', -1), nullptr},
        {nullptr, "l:-9223372036854775808", "neg", Long('l', kMin64), nullptr},
        {nullptr, "vd:2", "neg", Num('v', -2), nullptr},
        {nullptr, "vb:1", "neg", {'v', RVK_Bool, -1, 0, nullptr, false}, nullptr},
        {nullptr, "vi:3", "neg", Int(-3), nullptr},
        {nullptr, "vl:3", "neg", Long('v', -3), nullptr},
        {nullptr, "vs:2.5", "neg", Num('v', -2.5), nullptr},
        // A typed string becomes a 16-byte Number.
        {nullptr, "s:2.5", "neg", Num('v', -2.5), nullptr},
        {nullptr, "va", "neg", Shape('v'), "DoNeg :1: illegal array use"},
        {nullptr, "vp:1", "neg", Shape('v'), "DoNeg :1: illegal pointer use"},
        {nullptr, "vu", "neg", Shape('v'), "DoNeg :1: undefined value"},
        {nullptr, "vr:3", "neg", Shape('v'), "DoNeg :1: illegal reference use"},
        {nullptr, "vk:4", "neg", Shape('v'), "DoNeg :1: Malformed variable"},
    };
    RUN(cases);
}

// For numbers this is the complement of the truncated value: 5.7 becomes 5 and then -6, and NaN
// counts as 0 and gives -1. A typed bool is negated logically instead, so one that holds 5 becomes
// 0.
TEST_F(Operators, Not)
{
    const Case cases[] = {
        {nullptr, "d:5.7", "not", Num('d', -6), nullptr},
        {nullptr, "d:nan", "not", Num('d', -1), nullptr},
        {nullptr, "f:5", "not", Num('f', -6), nullptr},
        {nullptr, "i:0", "not", Num('i', -1), nullptr},
        {nullptr, "l:0", "not", Long('l', -1), nullptr},
        {nullptr, "b:0", "not", Flag('b', true), nullptr},
        {nullptr, "=b:push.i 5", "not", Num('i', 0), nullptr},
        {nullptr, "vd:5", "not", Num('v', -6), nullptr},
        {nullptr, "vi:0", "not", Int(-1), nullptr},
        {nullptr, "vl:-1", "not", Long('v', 0), nullptr},
        {nullptr, "vs:5", "not", Num('v', -6), nullptr},
        {nullptr, "s:5", "not", Num('v', -6), nullptr},
        {nullptr, "va", "not", Shape('v'), "DoNot :: illegal array use"},
        {nullptr, "vu", "not", Shape('v'), "DoNot :: Malformed variable"},
        {nullptr, "vp:1", "not", Shape('v'), "DoNot :: Malformed variable"},
    };
    RUN(cases);
    // A Bool value keeps its kind: the bitwise rule of reals.
    const Case boolValue[] = {{nullptr, "vb:1", "not", {'v', RVK_Bool, -2, 0, nullptr, false}, nullptr}};
    // The complement of 1 is -2, stored under the Bool kind: a value takes the path of reals, not
    // the logical one of a typed bool.
    RUN(boolValue);
}

// [SECTION] Conv ------------------------------------------------------------------------------------

TEST_F(Operators, ConvFromTypedItems)
{
    // A real saturates on its way to an int, so 1e10 becomes 2147483647, but an int64 keeps its
    // low 32 bits: 4294967297 becomes 1, also when it comes from text. A number is true above 0.5,
    // which makes 0.5 and -1 false. A bool holding 5 converts to exactly 1.
    const Case cases[] = {
        {nullptr, "d:1.5", "conv f", Num('f', 1.5), nullptr},
        {nullptr, "d:-2.9", "conv i", Num('i', -2), nullptr},
        {nullptr, "d:1e10", "conv i", Num('i', 2147483647), nullptr},
        {nullptr, "d:nan", "conv i", Num('i', 0), nullptr},
        {nullptr, "d:-1e300", "conv l", Long('l', kMin64), nullptr},
        {nullptr, "d:0.5", "conv b", Flag('b', false), nullptr},
        {nullptr, "d:0.6", "conv b", Flag('b', true), nullptr},
        {nullptr, "d:1.5", "conv v", Num('v', 1.5), nullptr},
        {nullptr, "d:1.5", "conv s", Text('s', "1.5"), nullptr},
        {nullptr, "d:1e20", "conv s", Text('s', "1e+20"), nullptr},
        {nullptr, "f:1.5", "conv d", Num('d', 1.5), nullptr},
        {nullptr, "f:2.75", "conv l", Long('l', 2), nullptr},
        {nullptr, "f:0.75", "conv b", Flag('b', true), nullptr},
        {nullptr, "f:0.25", "conv s", Text('s', "0.25"), nullptr},
        {nullptr, "f:0.25", "conv v", Num('v', 0.25), nullptr},
        {nullptr, "i:-3", "conv d", Num('d', -3), nullptr},
        {nullptr, "i:16777217", "conv f", Num('f', 16777216), nullptr},
        {nullptr, "i:-1", "conv l", Long('l', -1), nullptr},
        {nullptr, "i:-1", "conv b", Flag('b', false), nullptr},
        {nullptr, "i:5", "conv v", Num('v', 5), nullptr},
        {nullptr, "i:-5", "conv s", Text('s', "-5"), nullptr},
        {nullptr, "l:9007199254740993", "conv d", Num('d', 9007199254740992.0), nullptr},
        {nullptr, "l:4294967297", "conv i", Num('i', 1), nullptr},
        {nullptr, "l:-1", "conv b", Flag('b', false), nullptr},
        {nullptr, "l:-9223372036854775808", "conv v", Long('v', kMin64), nullptr},
        {nullptr, "l:-9223372036854775808", "conv s", Text('s', "-9223372036854775808"), nullptr},
        {nullptr, "=b:push.i 5", "conv d", Num('d', 1), nullptr},
        {nullptr, "=b:push.i 5", "conv i", Num('i', 1), nullptr},
        {nullptr, "=b:push.i 5", "conv b", Num('i', 1), nullptr},
        {nullptr, "b:1", "conv l", Long('l', 1), nullptr},
        {nullptr, "b:1", "conv v", Flag('v', true), nullptr},
        {nullptr, "b:1", "conv s", Text('s', "true"), nullptr},
        {nullptr, "b:0", "conv s", Text('s', "false"), nullptr},
        {nullptr, "s:2.5", "conv d", Num('d', 2.5), nullptr},
        {nullptr, "s:2.5", "conv f", Num('f', 2.5), nullptr},
        {nullptr, "s:4294967297", "conv i", Num('i', 1), nullptr},
        {nullptr, "s:-1_500", "conv l", Long('l', -1500), nullptr},
        {nullptr, "s:TRUE", "conv b", Flag('b', true), nullptr},
        {nullptr, "s:0.6", "conv b", Flag('b', true), nullptr},
        {nullptr, "s:abc", "conv v", Text('v', "abc"), nullptr},
        {nullptr, "s:abc", "conv s", Text('s', "abc"), nullptr},
        {nullptr, "s:abc", "conv d", Num('d', 0), "unable to convert string \"abc\" to float"},
        {nullptr, "s:abc", "conv l", Long('l', 0), "unable to convert string \"abc\" to int64"},
        {nullptr, "s:yes", "conv b", Flag('b', false), "unable to convert string \"yes\" to bool"},
    };
    RUN(cases);
}

TEST_F(Operators, ConvFromValues)
{
    // To an int, a Number is truncated and then held at the ends of the range, while an Int64
    // wraps: 1e12 gives 2147483647 but 4294967297 gives 1. A refused conversion still leaves an
    // item of the target type, mostly 0, so the stack stays level for the code that follows.
    const Case cases[] = {
        {nullptr, "vd:-2.5", "conv i", Num('i', -2), nullptr},
        {nullptr, "vb:1", "conv d", Num('d', 1), nullptr},
        {nullptr, "vs:7", "conv d", Num('d', 7), nullptr},
        {nullptr, "vs:abc", "conv s", Text('s', "abc"), nullptr},
        {nullptr, "vs:abc", "conv v", Text('v', "abc"), nullptr},
        {nullptr, "vi:-4", "conv l", Long('l', -4), nullptr},
        {nullptr, "vr:3", "conv i", Num('i', 3), nullptr},
        {nullptr, "vl:4294967297", "conv i", Num('i', 1), nullptr},
        // A number or a bool to int32 (an index): truncated toward zero, NaN 0, the
        // ends saturated.
        {nullptr, "vd:3.7", "conv i", Num('i', 3), nullptr},
        {nullptr, "vd:-3.7", "conv i", Num('i', -3), nullptr},
        {nullptr, "vd:2147483647.9", "conv i", Num('i', 2147483647), nullptr},
        {nullptr, "vd:1e12", "conv i", Num('i', 2147483647), nullptr},
        {nullptr, "vd:-2147483648.9", "conv i", Num('i', -2147483648.0), nullptr},
        {nullptr, "vd:-1e12", "conv i", Num('i', -2147483648.0), nullptr},
        {nullptr, "vd:nan", "conv i", Num('i', 0), nullptr},
        {nullptr, "vb:1", "conv i", Num('i', 1), nullptr},
        {nullptr, "vs:12", "conv i", Num('i', 12), nullptr},
        {nullptr, "vu", "conv i", Num('i', 0), "DoConv :1: illegal undefined/null use"},
        // Pointers: the payload as an unsigned integer.
        {nullptr, "vp:4660", "conv d", Num('d', 4660), nullptr},
        {nullptr, "vp:4660", "conv i", Num('i', 4660), nullptr},
        {nullptr, "vp:4660", "conv b", Flag('b', true), nullptr},
        {nullptr, "vp:0", "conv b", Flag('b', false), nullptr},
        {nullptr, "vp:4660", "conv v", Long('v', 4660), nullptr},
        {nullptr, "vp:4660", "conv s", Text('s', "4660"), nullptr},
        {nullptr, "vp:4660", "conv l", Long('l', 0), "DoConv :: Execution Error"},
        {nullptr, "vS:0", "conv b", Flag('b', true), nullptr},
        // Undefined and null: only to bool, by the payload.
        {nullptr, "vu", "conv b", Flag('b', false), nullptr},
        {nullptr, "vk:12", "conv b", Flag('b', false), nullptr},
        {nullptr, "vu", "conv d", Num('d', 0), "DoConv :1: illegal undefined/null use"},
        {nullptr, "vk:12", "conv i", Num('i', 0), "DoConv :1: illegal undefined/null use"},
        // After the error the generic conversion still yields an item of the
        // right type: the array's text form here.
        {nullptr, "va", "conv s", Text('s', "[  ]"), "DoConv :1: illegal array use"},
        {nullptr, "va", "conv d", Num('d', 0), "DoConv :1: illegal array use"},
        {nullptr, "vk:16777215", "conv d", Num('d', 0), "DoConv :1: Could not find variable"},
        {nullptr, "vk:4", "conv i", Num('i', 0), "DoConv :1: Malformed variable"},
        {nullptr, "vk:4", "conv v", Shape('v'), "DoConv :1: Malformed variable"},
    };
    RUN(cases);
}

// [SECTION] Set ----------------------------------------------------------------------------------------

TEST_F(Operators, SetOnNumbers)
{
    // With the default epsilon of 0.00001, 1 and 1.000009 are equal and 1 and 1.00002 are not; lt
    // and gt need a larger gap than the epsilon, and le and ge accept a smaller one. Equal
    // infinities need care, since their difference is NaN. The int64 pair above 2^53 would be the
    // same number as doubles.
    const Case cases[] = {
        {"=d:push.d 0.1\npush.d 0.2\nadd.d.d", "d:0.3", "set eq", Flag('b', true), nullptr},
        {"d:1", "d:1.000009", "set eq", Flag('b', true), nullptr},
        {"d:1", "d:1.00002", "set eq", Flag('b', false), nullptr},
        {"d:1", "d:1.00002", "set ne", Flag('b', true), nullptr},
        {"d:1", "d:1.000009", "set ne", Flag('b', false), nullptr},
        {"d:1", "d:1.000009", "set lt", Flag('b', false), nullptr},
        {"d:1", "d:1.00002", "set lt", Flag('b', true), nullptr},
        {"d:1.000009", "d:1", "set le", Flag('b', true), nullptr},
        {"d:1.00002", "d:1", "set le", Flag('b', false), nullptr},
        {"d:1", "d:1.000009", "set ge", Flag('b', true), nullptr},
        {"d:1", "d:1.00002", "set ge", Flag('b', false), nullptr},
        {"d:1.00002", "d:1", "set gt", Flag('b', true), nullptr},
        {"d:1.000009", "d:1", "set gt", Flag('b', false), nullptr},
        {"d:nan", "d:nan", "set eq", Flag('b', false), nullptr},
        {"d:nan", "d:1", "set ne", Flag('b', true), nullptr},
        {"d:1", "d:nan", "set le", Flag('b', false), nullptr},
        {"d:nan", "d:1", "set ge", Flag('b', false), nullptr},
        {"d:inf", "d:inf", "set eq", Flag('b', true), nullptr},
        {"d:-inf", "d:-inf", "set ge", Flag('b', true), nullptr},
        {"d:inf", "d:inf", "set gt", Flag('b', false), nullptr},
        {"d:-inf", "d:inf", "set eq", Flag('b', false), nullptr},
        {"d:inf", "d:1", "set gt", Flag('b', true), nullptr},
        {"i:3", "l:4", "set lt", Flag('b', true), nullptr},
        {"i:3", "d:3.000001", "set eq", Flag('b', true), nullptr},
        {"l:9007199254740993", "l:9007199254740992", "set gt", Flag('b', true), nullptr},
        // Integers compare exactly even where their difference leaves int64.
        {"l:9223372036854775807", "l:-9223372036854775808", "set gt", Flag('b', true), nullptr},
        {"l:-9223372036854775808", "i:1", "set lt", Flag('b', true), nullptr},
        {"b:1", "i:1", "set eq", Flag('b', true), nullptr},
        {"b:1", "d:0.5", "set gt", Flag('b', true), nullptr},
        {"vb:1", "d:1", "set eq", Flag('b', true), nullptr},
        {"vi:3", "vl:3", "set eq", Flag('b', true), nullptr},
        {"vr:3", "i:3", "set eq", Flag('b', true), nullptr},
        // A float pairs only with a string.
        {"f:1.5", "f:1.5", "set eq", Flag('b', false), nullptr},
        {"f:1.5", "f:1.5", "set ne", Flag('b', true), nullptr},
        {"f:1.5", "d:1.5", "set eq", Flag('b', false), nullptr},
        {"f:1.5", "s:1.5", "set eq", Flag('b', true), nullptr},
        {"s:2", "f:1.5", "set gt", Flag('b', true), nullptr},
    };
    RUN(cases);
}

TEST_F(Operators, SetOnStrings)
{
    // Strings order by their characters before their length, so b is greater than abc. In the
    // shared-block row the left spec pushes both items and the right one adds no code, just its
    // type letter. Unreadable text never equals a number, not even 0, yet for an ordering it
    // counts as 0 after the error: x is less than 1.
    const Case cases[] = {
        {"s:abc", "s:abd", "set eq", Flag('b', false), nullptr},
        {"s:abc", "s:abd", "set lt", Flag('b', true), nullptr},
        {"s:b", "s:abc", "set gt", Flag('b', true), nullptr},
        {"s:abc", "s:abcd", "set ne", Flag('b', true), nullptr},
        {"s:abc", "s:abc", "set ge", Flag('b', true), nullptr},
        {"s:", "vs:", "set eq", Flag('b', true), nullptr},
        {"s:abc", "vs:abc", "set eq", Flag('b', true), nullptr},
        // A constant-text string and a string made at run time.
        {"vc", "s:abc", "set eq", Flag('b', true), nullptr},
        {"vs:abc", "vc", "set le", Flag('b', true), nullptr},
        // Two values sharing one text block.
        {"=v:push.s \"q\"\nconv.s.v\ndup.v 0", "=v:", "set eq", Flag('b', true), nullptr},
        {"s:2.5", "d:2.5", "set eq", Flag('b', true), nullptr},
        {"d:2.5", "vs:2.5", "set eq", Flag('b', true), nullptr},
        {"s:10", "i:9", "set gt", Flag('b', true), nullptr},
        {"l:-1500", "s:-1_500", "set eq", Flag('b', true), nullptr},
        {"s:true", "b:1", "set eq", Flag('b', true), nullptr},
        {"s:0.2", "b:1", "set lt", Flag('b', true), nullptr},
        // Text that does not read: unequal without a message for eq and ne.
        {"s:x", "d:0", "set eq", Flag('b', false), nullptr},
        {"s:x", "i:0", "set ne", Flag('b', true), nullptr},
        {"d:0", "s:x", "set eq", Flag('b', false), nullptr},
        {"s:x", "d:1", "set lt", Flag('b', true), "unable to convert string \"x\" to float"},
        {"i:1", "s:x", "set gt", Flag('b', true), "unable to convert string \"x\" to int64"},
        {"s:maybe", "b:1", "set lt", Flag('b', true), "unable to convert string \"maybe\" to bool"},
        // Strings with anything else are simply unequal.
        {"s:abc", "vp:1", "set ne", Flag('b', true), nullptr},
        {"s:abc", "vu", "set eq", Flag('b', false), nullptr},
    };
    RUN(cases);
}

TEST_F(Operators, SetOnPointersArraysAndUndefined)
{
    // Pointers, structs and arrays are equal when they are the same object, so two fresh arrays
    // differ and a duplicated one matches itself. The order of two arrays is not fixed, hence just
    // the shape is checked there. Undefined equals undefined but not 0, and ordering an array
    // against a number is an error that yields false.
    const Case cases[] = {
        {"vp:5", "vp:5", "set eq", Flag('b', true), nullptr},
        {"vp:5", "vp:6", "set lt", Flag('b', true), nullptr},
        {"vp:-1", "vp:6", "set lt", Flag('b', true), nullptr},
        {"vS:0", "vS:0", "set eq", Flag('b', true), nullptr},
        {"vS:0", "vS:1", "set ne", Flag('b', true), nullptr},
        {"va", "va", "set eq", Flag('b', false), nullptr},
        {"=v:call.i test_array 0\ndup.v 0", "=v:", "set eq", Flag('b', true), nullptr},
        {"va", "va", "set lt", Shape('b'), nullptr},
        {"va", "d:1", "set eq", Flag('b', false), nullptr},
        {"va", "vu", "set ne", Flag('b', true), nullptr},
        {"vu", "va", "set lt", Flag('b', false), nullptr},
        {"va", "d:1", "set lt", Flag('b', false), "illegal array use"},
        {"d:1", "va", "set ge", Flag('b', false), "illegal array use"},
        {"vu", "d:0", "set eq", Flag('b', false), nullptr},
        {"vu", "d:0", "set ne", Flag('b', true), nullptr},
        {"vu", "vu", "set eq", Flag('b', true), nullptr},
        {"vu", "vu", "set le", Flag('b', true), nullptr},
        {"vu", "vu", "set lt", Flag('b', false), nullptr},
        {"vp:1", "d:1", "set eq", Flag('b', false), nullptr},
        {"vk:4", "d:1", "set eq", Flag('b', false), "DoSet :2: Malformed variable"},
        {"d:1", "vk:9", "set ne", Flag('b', true), "DoSet :1: Malformed variable"},
    };
    RUN(cases);
}

// Each program sets the epsilon from the script, then compares 1 with a number near it. An epsilon
// of 0 is accepted but stored as 1e-11, so a gap of 1e-9 already counts as different.
TEST_F(Operators, SetUsesTheEpsilonSetting)
{
    struct
    {
        // Kept as text because it is pasted into the assembled source, as is the right operand.
        const char* epsilon;
        const char* right;
        bool equal;
        // What VM_GetEpsilon must report afterwards: the requested value, the smallest one
        // allowed, or the default when the request was refused.
        double stored;
    } cases[] = {
        {"0.1", "1.09", true, 0.1},
        {"0.1", "1.11", false, 0.1},
        {"0", "1.000000001", false, 1e-11},
        // Refused values leave the epsilon as it was.
        {"1", "1.000009", true, 0.00001},
        {"-0.5", "1.000009", true, 0.00001},
    };
    for (const auto& c : cases)
    {
        const std::string src = std::string(".code main\npush.d ") + c.epsilon +
                                "\nconv.d.v\ncall.i test_epsilon 1\npopnull.v\npush.d 1\npush.d " + c.right +
                                "\nset.d.d eq\nret.b\n.end\n";
        SCOPED_TRACE(src);
        // The setting survives from one row to the next, and the refused rows expect to find the
        // default untouched.
        VM_SetEpsilon(0.00001);
        Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        EXPECT_EQ(RValue_Kind(r), (uint32_t)RVK_Bool);
        EXPECT_EQ(r.val, c.equal ? 1.0 : 0.0);
        EXPECT_EQ(VM_GetEpsilon(), c.stored);
    }
}

// [SECTION] Errors that stop the code ---------------------------------------------------------------

// A string that does not spell a number, for an operator that needs one, stops
// the script: the conversion message is the one shown, then the program ends.
TEST_F(Operators, UnreadableStringOperandStopsTheProgram)
{
    struct
    {
        // The body of main. In each of them the bad string meets the operator before the ret, so
        // reaching the ret would mean that the program went on.
        const char* code;
        const char* message;
    } cases[] = {
        {"push.i 2\npush.s \"abc\"\nsub.s.i\nret.d", "unable to convert string \"abc\" to float"},
        {"push.d 2\npush.s \"4x\"\nconv.s.v\ndiv.v.d\nret.v", "unable to convert string \"4x\" to float"},
        {"push.s \"zz\"\nneg.s\nret.v", "unable to convert string \"zz\" to float"},
        {"push.s \"zz\"\nconv.s.v\nnot.v\nret.v", "unable to convert string \"zz\" to float"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        const std::string src = std::string(".code main\n") + c.code + "\n.end\n";
        // The program ends the process, so it runs in a child. The expression is matched against
        // stderr, which is why the console output is sent there. If the script went on, the child
        // would leave with status 0 instead of 255 and the test would fail.
        EXPECT_EXIT(
            {
                Game g(src);
                g_ConsoleOutput.logCallback = [](const char* text) { fprintf(stderr, "%s\n", text); };
                RValue r = g.Run("main");
                RValue_Free(&r);
                fprintf(stderr, "program went on\n");
                _exit(0);
            },
            testing::ExitedWithCode(255), std::string("ERROR!!! :: .*") + c.message);
    }
}

// With errors trapped an operator error ends the running code at once: the value
// slot the failed Add left (kind Number) is the result, not the 5 after it.
TEST_F(Operators, TrappedErrorEndsTheCode)
{
    // The undefined value is the left operand and 1 the right, on top, so the Add fails. The code
    // after it would return a Number as well, which is why the value, 0 or 5, has to be checked
    // and not the kind alone.
    Game g(".code main\ncall.i test_undefined 0\npush.d 1\nadd.d.v\npopnull.v\npush.i "
           "5\nconv.i.v\nret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Set after the Game is built, so that just the run is trapped, and cleared right after it, as
    // the flag is global and would change how later tests see errors.
    g_ErrorsTrapped = true;
    RValue r = g.Run("main");
    g_ErrorsTrapped = false;
    // A trapped error is signalled through this flag alone; the error text stays null, where the
    // untrapped cases find their message.
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(RValue_Kind(r), (uint32_t)RVK_Number);
    EXPECT_EQ(r.val, 0.0);
    EXPECT_EQ(g_pLastErrorText, nullptr);
}
