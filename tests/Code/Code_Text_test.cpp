// Value text and conversions: the text form of every kind, arrays and the print
// guard, the text buffers' growth, the conversion tables with their messages, the
// parsers' accepted and refused texts, and the same conversions seen by a script.
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Method.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Instance/Instance.h"
#include "ExceptionTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using testgame::Game;

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills in the fields directly, so no constructor runs and no reference is counted. That lets the
// tests build values no script would normally hold, such as a null string record, or kind 20,
// which has no name in the conversion messages.
RValue Make(uint32_t kind, int64_t payload)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}
RValue Real(double d)
{
    return RValue_Real(d);
}
// Bools carry their payload as a double, so only the kind is changed. That also allows a bool of
// 0.25, which TextOfEveryKind expects to print as 1.
RValue BoolV(double d)
{
    RValue v = RValue_Real(d);
    v.kind = RVK_Bool;
    return v;
}
RValue I32(int32_t i)
{
    // The cast through uint32_t leaves the upper half of the payload zero: -5 is stored as
    // 0x00000000FFFFFFFB. Code reading the value must therefore use the 32-bit field and extend
    // the sign itself, as the hash of I32(-1) shows with all 64 bits set.
    return Make(RVK_Int32, (int64_t)(uint32_t)i);
}
RValue I64(int64_t i)
{
    return Make(RVK_Int64, i);
}
RValue Ref(uint32_t code, int32_t index)
{
    // The packed form has the type code in the upper 32 bits and the index in the lower 32, so
    // code 0x2000002 with index 3 is 0x0200000200000003, the value HashesByKind expects.
    return Make(RVK_Ref, Ref_Make(code, index));
}
RValue PtrV(const void* p)
{
    RValue v = Make(RVK_Ptr, 0);
    v.ptr = const_cast<void*>(p);
    return v;
}
RValue Str(const char* text)
{
    // The value starts as a string with a null record and is then filled. The caller owns the
    // result and must pass it to RValue_Free; copies made by NewArray hold references of their
    // own.
    RValue v = Make(RVK_String, 0);
    RValue_MakeString(&v, text);
    return v;
}
// Borrows the object: no reference or root is taken. The test that allocated it frees it with
// GC_FreeObject and must not use the value afterwards.
RValue StructV(CScriptObject* obj)
{
    RValue v = Make(RVK_Struct, 0);
    v.pObj = obj;
    return v;
}
// Borrows the array without raising its count, so a value made here must not be passed to
// RValue_Free. Only an RValue_Copy of it, such as an element of another array, counts as a
// reference.
RValue ArrayV(RefArray* a)
{
    RValue v = Make(RVK_Array, 0);
    v.pArr = a;
    return v;
}

// An array record holding copies of the given values.
RefArray* NewArray(std::initializer_list<RValue> items)
{
    RefArray* a = RefArray_Create();
    // One slot more than needed is reserved. Tests that build self-containing or nested arrays
    // append one element straight through items[length++], which would write past the storage
    // without this slot.
    RefArray_Reserve(a, (int32_t)items.size() + 1);
    for (const RValue& v : items)
        RValue_Copy(&a->items[a->length++], &v);
    return a;
}

// Starts with only 16 bytes, so longer texts also go through the buffer's growth. The text is
// copied into the std::string before the buffer is freed, because TextBuffer_Text points into the
// buffer.
std::string TextOf(const RValue& v)
{
    TextBuffer tb;
    TextBuffer_Init(&tb, 16);
    RValue_AppendString(&tb, &v);
    std::string s = TextBuffer_Text(&tb);
    TextBuffer_Free(&tb);
    return s;
}

// Console lines caught by Collect since the last Fresh(). It is a global because the log callback
// is a plain function with no context argument.
std::vector<std::string> g_lines;
void Collect(const char* text)
{
    g_lines.push_back(text);
}

// Errors are shown (not trapped) and each case starts with a fresh error state,
// so the message of every conversion can be read back from error_last.
class ValueText : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_ConsoleOutput.logCallback = Collect;
        g_ShowErrors = false;
        g_StrictParse = true;
        Fresh();
    }
    // The settings are process-wide, so they are put back for tests outside this fixture, and
    // g_ErrorsTrapped is cleared here in case a failed assertion left a test early. Tests don't
    // release the arrays they get from NewArray; they leave them to RefArray_FreeAll.
    void TearDown() override
    {
        g_ConsoleOutput.logCallback = nullptr;
        g_ShowErrors = true;
        g_StrictParse = true;
        g_ErrorsTrapped = false;
        Error_ResetForRestart();
        RefArray_FreeAll();
    }
    // Must run before each conversion whose message is checked, since Error() would otherwise
    // still report an earlier failure.
    static void Fresh()
    {
        g_lines.clear();
        Error_ResetForRestart();
        g_ErrorOccurred = false;
    }
    // The message of the one error raised since Fresh(), "" when none.
    static std::string Error()
    {
        if (!g_ErrorOccurred) return "";
        std::string last = g_pLastErrorText ? g_pLastErrorText->Text() : "";
        // The report ends in "<message>\n" after the header's ":\n".
        size_t colon = last.rfind(":\n");
        // The search runs from the end, so only what follows the last \":\\n\" is kept, and the 2
        // skips those two characters. A report without that mark is returned whole. Only one
        // closing newline is removed, so a message that ends in its own newline would keep it.
        std::string msg = colon == std::string::npos ? last : last.substr(colon + 2);
        if (!msg.empty() && msg.back() == '\n') msg.pop_back();
        return msg;
    }
};
} // namespace

// [SECTION] Text form -------------------------------------------------------------------

TEST_F(ValueText, TextOfEveryKind)
{
    char ptrText[64];
    int local = 0;
    // The address differs from run to run, so the expected text is made with the same %p form
    // instead of being written into the table.
    snprintf(ptrText, sizeof ptrText, "%p", (void*)&local);
    // 1e300 has 301 digits before the point; with \".00\" and the terminator it needs 305 bytes.
    char big[512];
    snprintf(big, sizeof big, "%.2f", 1e300);
    CScriptObject* obj = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);

    // Two different empty strings: one has no record at all, the other has a record whose text
    // pointer is null. Both must print as nothing.
    RValue nullString = Make(RVK_String, 0);
    RefString nullText;
    nullText.text = nullptr;
    // The record lives on the stack. Its count of 1 belongs to the test, and the cleanup in the
    // loop below leaves it out so that it is never released as if it were on the heap.
    nullText.refCount = 1;
    nullText.length = 0;
    RValue nullTextString = Make(RVK_String, 0);
    nullTextString.pStr = &nullText;

    // Whole numbers that fit in int64_t print without a fraction, everything else finite with two
    // decimals. 2^63 is whole but one too large for int64_t, so it ends in \".00\", while -2^63
    // just fits and doesn't. Negative zero is whole and loses its sign.
    struct Case
    {
        RValue value;
        std::string text;
    } cases[] = {
        {Real(3.0), "3"},
        {Real(3.25), "3.25"},
        {Real(1.0 / 3.0), "0.33"},
        {Real(-2.5), "-2.50"},
        {Real(-0.0), "0"},
        {Real(1e300), big},
        {Real(9223372036854775808.0), "9223372036854775808.00"},
        {Real(-9223372036854775808.0), "-9223372036854775808"},
        {Real(kNaN), "NaN"},
        {Real(-kNaN), "NaN"},
        {Real(kInf), "inf"},
        {Real(-kInf), "-inf"},
        {Str("abc"), "abc"},
        {nullString, ""},
        {nullTextString, ""},
        {PtrV(nullptr), "null"},
        {PtrV(&local), ptrText},
        {Make(RVK_Undefined, 0), "undefined"},
        {StructV(nullptr), "null"},
        {StructV(obj), ""}, // no callable "toString"
        {I32(-5), "-5"},
        {I64(INT64_MIN), "-9223372036854775808"},
        {BoolV(1), "1"},
        {BoolV(0.25), "1"},
        {BoolV(0), "0"},
        {Ref(0x2000002, 7), "ref ds_map 7"},
        {Ref(0x1000001, 3), "ref sprite 3"}, // no sprite names yet
        {Ref(0x1000005, -1), "ref script -1"},
        {Ref(0x7777, 2), "ref unknown 2"},
        {Make(RVK_Vec3, 1), ""},
        {Make(RVK_Vec4, 1), ""},
        {Make(RVK_Vec44, 1), ""},
        {Make(RVK_Accessor, 0), ""},
        {Make(RVK_Null, 0), ""},
        {Make(RVK_Iterator, 0), ""},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Fresh();
        EXPECT_EQ(TextOf(c.value), c.text);
        EXPECT_EQ(Error(), "");
        if (RValue_Kind(c.value) == RVK_String && c.value.pStr != &nullText) RValue_Free(&c.value);
    }
    GC_FreeObject(obj, 0);

    // Unset is kept out of the table because it is the one kind here that raises an error, and the
    // loop above demands that none was raised.
    Fresh();
    EXPECT_EQ(TextOf(Make(RVK_Unset, 0)), "");
    EXPECT_EQ(Error(), "STRING argument is unset");
}

// The integer and fraction forms are printf's "%lld" and "%.2f" digit for digit.
TEST_F(ValueText, NumbersMatchPrintfAcrossMagnitudes)
{
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 gen(7);
    // The exponents run from values that round to 0.00 up to about 1e25, well past the int64_t
    // limit near 9.2e18, so both text forms and the switch between them are covered.
    std::uniform_real_distribution<double> exp10(-8.0, 25.0);
    // Hand-picked edges: 0.125 and 0.375 are exact ties at two decimals, 2.675 is stored slightly
    // below its written value, 1e15 + 0.5 still holds its half exactly, and the last two are the
    // smallest and largest positive doubles.
    std::vector<double> values = {
        0.125, 0.375, 2.675, 1e15 + 0.5, 4503599627370497.0, 5e-324, 1.7976931348623157e308};
    for (int i = 0; i < 3000; ++i)
    {
        double d = std::pow(10.0, exp10(gen)) * ((gen() & 1) ? 1 : -1);
        values.push_back(d);
        // Rounding adds whole numbers of every size, which random values would hardly ever hit. A
        // small negative value rounds to -0.0, for which the integer form below expects \"0\".
        values.push_back(std::round(d));
    }
    for (double d : values)
    {
        char expect[512];
        // The range is tested before the cast because converting a double outside int64_t is
        // undefined. The lower bound is included and the upper one is not, since 2^63 itself
        // doesn't fit. -0.001 passes the range but casts to 0, which differs from it, so \"-0.00\"
        // is expected.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && (double)(int64_t)d == d)
            snprintf(expect, sizeof expect, "%lld", (long long)(int64_t)d);
        else
            snprintf(expect, sizeof expect, "%.2f", d);
        // Stops at the first mismatch instead of listing thousands of them.
        ASSERT_EQ(TextOf(Real(d)), expect) << d;
    }
}

TEST_F(ValueText, RefsToScriptsAndBuiltinsShowTheirNames)
{
    // Script references count from 100000 in the order of the code entries: 100000 is scr_move and
    // 100001 is the second entry, whose \"lfl_Script_\" prefix is dropped from the shown name. An
    // index with no entry, such as 100099, falls back to its number.
    Game g(".code scr_move\nexit.i\n.end\n.code lfl_Script_scr_jump\nexit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    int32_t builtin = -1;
    ASSERT_TRUE(Function_Find("show_debug_message", &builtin));
    EXPECT_EQ(TextOf(Ref(0x1000005, 100000)), "ref script scr_move");
    EXPECT_EQ(TextOf(Ref(0x1000005, 100001)), "ref script scr_jump");
    EXPECT_EQ(TextOf(Ref(0x1000005, builtin)), "ref script show_debug_message");
    EXPECT_EQ(TextOf(Ref(0x1000005, 100099)), "ref script 100099");
    // Only asset types (top byte 1) are named.
    EXPECT_EQ(TextOf(Ref(0x4000001, 100000)), "ref instance 100000");
}

TEST_F(ValueText, ArraysQuoteTheirStringsAndStopAtRecursion)
{
    RValue a = Str("a");
    RefArray* plain = NewArray({a, Real(1)});
    RefArray* empty = NewArray({});
    RefArray* inner = NewArray({Real(1), Real(2)});
    // inner appears twice side by side. The guard must forget it after the first visit, or the
    // second would be taken for recursion.
    RefArray* nested = NewArray({ArrayV(inner), ArrayV(empty), ArrayV(inner)});
    RefArray* self = NewArray({Real(5)});
    RValue selfValue = ArrayV(self);
    // The array becomes its own second element, using the spare slot from NewArray. The copy also
    // counts as a reference, so the array holds one on itself.
    RValue_Copy(&self->items[self->length++], &selfValue);
    CScriptObject* obj = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    RefArray* withStruct = NewArray({StructV(obj), Make(RVK_Undefined, 0), StructV(nullptr)});
    // A null array gives the same text as recursion. That agrees with PrintGuard_Insert, which
    // refuses a null address just as the walk must refuse an array already open.
    RefArray* withNull = NewArray({ArrayV(nullptr)});

    struct Case
    {
        RefArray* array;
        const char* text;
    } cases[] = {
        {plain, "[ \"a\",1 ]"},
        {empty, "[  ]"},
        {nested, "[ [ 1,2 ],[  ],[ 1,2 ] ]"}, // the same array twice is not recursion
        {self, "[ 5,\"Warning: recursive array found\" ]"},
        {withStruct, "[ ,undefined,null ]"},
        {withNull, "[ \"Warning: recursive array found\" ]"},
        {nullptr, "\"Warning: recursive array found\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The count is noted before printing, since the walk may hold references while it runs but
        // has to give each one back. The null case has no record to read.
        int32_t count = c.array ? c.array->refCount : 0;
        EXPECT_EQ(TextOf(ArrayV(c.array)), c.text);
        EXPECT_EQ(PrintGuard_Count(), 0);
        if (c.array)
        {
            EXPECT_EQ(c.array->refCount, count);
        }
    }
    // The quoting ends with the array.
    EXPECT_EQ(TextOf(a), "a");
    EXPECT_EQ(Error(), "");
    RValue_Free(&a);
    GC_FreeObject(obj, 0);
}

// Scripts can nest arrays without limit; the text is made without native recursion.
TEST_F(ValueText, DeeplyNestedArraysPrint)
{
    const int depth = 10000;
    RefArray* leaf = NewArray({Real(1)});
    RefArray* top = leaf;
    for (int i = 0; i < depth; ++i)
    {
        // Starts empty and takes the level below in its spare slot, so each round wraps one more
        // array around the leaf.
        RefArray* outer = NewArray({});
        RValue v = ArrayV(top);
        RValue_Copy(&outer->items[outer->length++], &v);
        top = outer;
    }
    std::string text = TextOf(ArrayV(top));
    // There are depth + 1 arrays, the leaf included, and each adds the four characters \"[ \" and
    // \" ]\"; the number 1 adds one more. For 10000 levels that is 10001 × 4 + 1 = 40005.
    EXPECT_EQ(text.size(), (size_t)(depth + 1) * 4 + 1);
    EXPECT_EQ(text.substr(0, 6), "[ [ [ ");
    // The 10000 outer arrays each put two characters before the leaf, so the leaf's own bracket
    // starts at position 20000.
    EXPECT_EQ(text.substr(2 * (size_t)depth, 9), "[ 1 ] ] ]");
    EXPECT_EQ(PrintGuard_Count(), 0);
}

// An unset element raises a script exception in the middle of the text; the
// walk unwinds with the guard, the quoting and every reference restored.
namespace
{
// Handed over through a global because the script calls test_append without arguments. It only
// borrows the array, so it is reset by assignment and never freed.
RValue g_appended = RValue_Undefined();
// test_append(): builds g_appended's text, so the error unwinds into the script.
void F_Append(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // The builder is a local, so its storage is released by its destructor when the append throws.
    // The assignment to result is then not reached.
    CStringBuilder sb;
    sb.AppendValue(&g_appended);
    result = RValue_Undefined();
}
} // namespace

TEST_F(ValueText, ScriptExceptionInsideArrayTextLeavesNothingOpen)
{
    auto saved = g_RunnerEmbedderBuiltins;
    // The hook has to be in place before the Game is built, since the built-ins are registered
    // while it loads. It is put back right afterwards, so later games don't get test_append.
    g_RunnerEmbedderBuiltins = [] { Function_Add("test_append", F_Append, 0, false); };
    Game g(".code main locals=1\n" + extest::CatchAll("    call.i test_append 0\n    popnull.v\n") +
                                  ".end\n");
    g_RunnerEmbedderBuiltins = saved;
    ASSERT_TRUE(g.ok()) << g.error();

    // The arrays are reachable only from this test, so they are collector roots
    // while the game runs: its safe points may collect.
    RValue s = Str("s");
    // The unset element sits in the middle of the inner array, so when the error is raised two
    // arrays are open in the guard and quoting is active at two levels. The \"s\" after it is
    // never reached.
    RefArray* inner = NewArray({Real(1), Make(RVK_Unset, 0), s});
    GC_AddRoot(inner->owner);
    RefArray* outer = NewArray({s, ArrayV(inner)});
    GC_AddRoot(outer->owner);
    g_appended = ArrayV(outer);
    // Read once all references are in place: s is held by the test and by both arrays. After the
    // run the counts must match exactly, because a walk cut short by the exception still has to
    // return what it took.
    int32_t innerCount = inner->refCount, outerCount = outer->refCount, sCount = s.pStr->refCount;
    RValue caught = RValue_Undefined();
    {
        extest::Armed armed;
        caught = g.Run("main");
    }
    // Cleared before the first ASSERT, which would leave the test at once and let the global point
    // at an array that TearDown frees.
    g_appended = RValue_Undefined();
    ASSERT_EQ(RValue_Kind(caught), (uint32_t)RVK_Struct) << "the error reached the catch";
    EXPECT_STREQ(caught.pObj->m_className, "VXLFLException");
    RValue_Free(&caught);

    EXPECT_EQ(PrintGuard_Count(), 0);
    EXPECT_EQ(inner->refCount, innerCount);
    EXPECT_EQ(outer->refCount, outerCount);
    EXPECT_EQ(s.pStr->refCount, sCount);
    EXPECT_EQ(TextOf(s), "s"); // the quoting depth is back to 0
    GC_RemoveRoot(outer->owner);
    GC_RemoveRoot(inner->owner);
    RValue_Free(&s);
}

TEST_F(ValueText, PrintGuardHoldsAddressesAndRefusesStrangers)
{
    std::vector<uintptr_t> addresses;
    std::mt19937 gen(3);
    for (int i = 0; i < 200; ++i)
        addresses.push_back(((uintptr_t)gen() << 4) | 8);
    for (uintptr_t a : addresses)
        ASSERT_TRUE(PrintGuard_Insert((const void*)a));
    for (uintptr_t a : addresses)
        EXPECT_TRUE(PrintGuard_Contains((const void*)a));
    EXPECT_FALSE(PrintGuard_Contains((const void*)(uintptr_t)4));
    g_lines.clear();
    // Removing an address that was never put in reports one line and changes nothing: the count
    // checked below is still 200.
    PrintGuard_Remove((const void*)(uintptr_t)4);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "This should not happen\n");
    EXPECT_EQ(PrintGuard_Count(), 200);
    // An address put in twice stays until it was taken out twice.
    ASSERT_TRUE(PrintGuard_Insert((const void*)addresses[7]));
    for (size_t i = 0; i < addresses.size(); i += 2)
        PrintGuard_Remove((const void*)addresses[i]);
    // Half of the entries are gone. The others must still be found, so a removal may not cut off
    // the search for its neighbours.
    for (size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(PrintGuard_Contains((const void*)addresses[i]), i % 2 == 1) << i;
    // Index 7 is odd, so the even loop above left both of its copies alone. This loop takes out
    // one, and the checks below find the second and remove it.
    for (size_t i = 1; i < addresses.size(); i += 2)
        PrintGuard_Remove((const void*)addresses[i]);
    EXPECT_TRUE(PrintGuard_Contains((const void*)addresses[7]));
    PrintGuard_Remove((const void*)addresses[7]);
    EXPECT_FALSE(PrintGuard_Contains((const void*)addresses[7]));
    EXPECT_FALSE(PrintGuard_Insert(nullptr));
    EXPECT_EQ(PrintGuard_Count(), 0);
    PrintGuard_Free();
}

TEST_F(ValueText, TextBuffersGrowByTheirRules)
{
    TextBuffer tb;
    ASSERT_TRUE(TextBuffer_Init(&tb, 4));
    TextBuffer_Append(&tb, "abcdef"); // needs 7: max(2 × 4, 0 + 6 + 2)
    EXPECT_EQ(tb.size, 8);
    TextBuffer_Append(&tb, "gh"); // needs 9: max(16, 10)
    EXPECT_EQ(tb.size, 16);
    EXPECT_STREQ(TextBuffer_Text(&tb), "abcdefgh");
    EXPECT_EQ(TextBuffer_Length(&tb), 8);
    TextBuffer_Free(&tb);

    // An empty buffer grows from nothing.
    TextBuffer none;
    // Used without TextBuffer_Init. Twice a size of 0 is still 0, so the other term decides: 0 + 2
    // + 2 = 4.
    TextBuffer_Append(&none, "xy");
    EXPECT_EQ(none.size, 4);
    EXPECT_STREQ(TextBuffer_Text(&none), "xy");
    TextBuffer_Free(&none);

    CStringBuilder sb;
    sb.Append("abc"); // capacity 0: (3 + 1) × 3 / 2
    EXPECT_EQ(sb.Capacity(), 6);
    sb.Append("defgh"); // 6 × 3 / 2 = 9 is too small: (6 + 3) × 3 / 2
    // 9 × 3 / 2 is 13.5, cut to 13 by integer division.
    EXPECT_EQ(sb.Capacity(), 13);
    RValue q = Str("q");
    RValue arr = ArrayV(NewArray({Real(1.5), q}));
    // The array took its own reference when q was copied, so q can go before the text is made and
    // still shows up in it.
    RValue_Free(&q);
    sb.AppendValue(&arr);
    RValue unset = Make(RVK_Unset, 0);
    // An unset value adds nothing to the text but raises the error. The length stays at 8 for
    // \"abcdefgh\" plus 12 for the array, which is 20.
    sb.AppendValue(&unset);
    EXPECT_STREQ(sb.Text(), "abcdefgh[ 1.50,\"q\" ]");
    EXPECT_EQ(sb.Length(), 20);
    EXPECT_EQ(Error(), "STRING argument is unset");
}

TEST_F(ValueText, MethodTextIsFunction)
{
    // The result starts out holding a string, so the method meets a value it has to replace. With
    // no method object there is no name, and the text is the bare word.
    RValue result = Str("old");
    Method_ToString(result, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(RValue_Kind(result), RVK_String);
    EXPECT_STREQ(RValue_StringText(result), "function");
    RValue_Free(&result);
}

TEST_F(ValueText, MethodTextNamesTheFunction)
{
    // A short name fits the first block; a long one makes it grow.
    for (const char* name : {"fib", "a_function_with_a_rather_long_name_for_the_block"})
    {
        RValue holder = RValue_Undefined();
        // The object belongs to holder and is released through it at the end of the round, after
        // the text made from its name has been compared.
        CMethodObject* m = RValue_NewMethodObject(&holder);
        ASSERT_NE(m, nullptr);
        m->m_name = name;
        RValue result = RValue_Undefined();
        Method_ToString(result, m, nullptr, 0, nullptr);
        ASSERT_EQ(RValue_Kind(result), RVK_String);
        EXPECT_EQ(std::string(RValue_StringText(result)), std::string("function ") + name);
        RValue_Free(&result);
        RValue_Free(&holder);
    }
}

// [SECTION] Conversions -------------------------------------------------------------------

namespace
{
// Expected outcome of one conversion. The value counts even when an error is given, because a
// failed conversion still returns something defined, such as the 7 read from \"7.5x\".
template <typename T> struct Want
{
    T value;
    const char* error; // null: no error
};
} // namespace

TEST_F(ValueText, ConversionTables)
{
    int local = 0;
    CScriptObject* obj = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    RefArray* arr = NewArray({});
    // Addresses are known only at run time, so the expected pointer results are worked out here
    // from the objects themselves.
    const intptr_t localBits = (intptr_t)&local;
    const intptr_t objBits = (intptr_t)obj;

    // Each value goes through all five conversions. Reals are cut toward zero and held at the
    // target's limits, so 1e300 becomes INT32_MAX, and NaN becomes 0. Narrowing an int64 keeps the
    // low 32 bits instead: 0x100000005 gives 5. As bool, 0.5 and negative numbers are false.
    // Undefined is a quiet false but an error for the other four.
    struct Case
    {
        const char* name;
        RValue value;
        Want<double> real;
        Want<int32_t> i32;
        Want<int64_t> i64;
        Want<bool> b;
        // A string converted to a pointer is read as hexadecimal with or without a prefix: \"12\"
        // gives 0x12, which is 18, and \"7.5x\" stops after the 7. Text with no such digits gives
        // 0 and raises no error, unlike the other conversions.
        Want<intptr_t> ptr;
    } cases[] = {
        {"2.9", Real(2.9), {2.9, nullptr}, {2, nullptr}, {2, nullptr}, {true, nullptr}, {2, nullptr}},
        {"-2.9", Real(-2.9), {-2.9, nullptr}, {-2, nullptr}, {-2, nullptr}, {false, nullptr}, {-2, nullptr}},
        {"0.5", Real(0.5), {0.5, nullptr}, {0, nullptr}, {0, nullptr}, {false, nullptr}, {0, nullptr}},
        {"1e300",
         Real(1e300),
         {1e300, nullptr},
         {INT32_MAX, nullptr},
         {INT64_MAX, nullptr},
         {true, nullptr},
         {INT64_MAX, nullptr}},
        {"-1e300",
         Real(-1e300),
         {-1e300, nullptr},
         {INT32_MIN, nullptr},
         {INT64_MIN, nullptr},
         {false, nullptr},
         {INT64_MIN, nullptr}},
        {"inf",
         Real(kInf),
         {kInf, nullptr},
         {INT32_MAX, nullptr},
         {INT64_MAX, nullptr},
         {true, nullptr},
         {INT64_MAX, nullptr}},
        {"-inf",
         Real(-kInf),
         {-kInf, nullptr},
         {INT32_MIN, nullptr},
         {INT64_MIN, nullptr},
         {false, nullptr},
         {INT64_MIN, nullptr}},
        {"NaN", Real(kNaN), {kNaN, nullptr}, {0, nullptr}, {0, nullptr}, {false, nullptr}, {0, nullptr}},
        {"2^31",
         Real(2147483648.0),
         {2147483648.0, nullptr},
         {INT32_MAX, nullptr},
         {2147483648LL, nullptr},
         {true, nullptr},
         {2147483648LL, nullptr}},
        {"bool", BoolV(1), {1, nullptr}, {1, nullptr}, {1, nullptr}, {true, nullptr}, {1, nullptr}},
        {"string 12",
         Str("12"),
         {12, nullptr},
         {12, nullptr},
         {12, nullptr},
         {true, nullptr},
         {0x12, nullptr}},
        {"string ff",
         Str("0xff"),
         {255, nullptr},
         {255, nullptr},
         {255, nullptr},
         {true, nullptr},
         {255, nullptr}},
        {"string yes",
         Str("yes"),
         {0, "unable to convert string \"yes\" to number"},
         {0, "unable to convert string \"yes\" to integer"},
         {0, "unable to convert string \"yes\" to int64"},
         {false, "unable to convert string \"yes\" to bool"},
         {0, nullptr}},
        {"string 7.5x",
         Str("7.5x"),
         {7.5, "unable to convert string \"7.5x\" to number"},
         {7, "unable to convert string \"7.5x\" to integer"},
         {7, "unable to convert string \"7.5x\" to int64"},
         {false, "unable to convert string \"7.5x\" to bool"},
         {0x7, nullptr}},
        {"string TRUE",
         Str("TRUE"),
         {0, "unable to convert string \"TRUE\" to number"},
         {0, "unable to convert string \"TRUE\" to integer"},
         {0, "unable to convert string \"TRUE\" to int64"},
         {true, nullptr},
         {0, nullptr}},
        {"string null",
         Make(RVK_String, 0),
         {0, nullptr},
         {0, nullptr},
         {0, nullptr},
         {false, nullptr},
         {0, nullptr}},
        {"array",
         ArrayV(arr),
         {0, "REAL argument incorrect type array"},
         {0, "I32 argument is array"},
         {0, "INT64 argument is array"},
         {false, "bool argument is array"},
         {(intptr_t)arr, nullptr}},
        {"ptr",
         PtrV(&local),
         {0, "REAL argument incorrect type ptr"},
         {(int32_t)(uint32_t)localBits, nullptr},
         {localBits, nullptr},
         {true, nullptr},
         {localBits, nullptr}},
        {"null ptr",
         PtrV(nullptr),
         {0, "REAL argument incorrect type ptr"},
         {0, nullptr},
         {0, nullptr},
         {false, nullptr},
         {0, nullptr}},
        {"undefined",
         Make(RVK_Undefined, 0),
         {0, "REAL argument incorrect type undefined"},
         {0, "I32 argument is undefined"},
         {0, "I64 argument is undefined"},
         {false, nullptr},
         {0, "PTR argument is undefined"}},
        {"struct",
         StructV(obj),
         {0, "REAL argument incorrect type struct"},
         {0, "I32 argument incorrect type 6"},
         {0, "I64 argument incorrect type 6"},
         {true, nullptr},
         {objBits, nullptr}},
        {"null struct",
         StructV(nullptr),
         {0, "REAL argument incorrect type struct"},
         {0, "I32 argument incorrect type 6"},
         {0, "I64 argument incorrect type 6"},
         {false, nullptr},
         {0, nullptr}},
        {"int32 -3", I32(-3), {-3, nullptr}, {-3, nullptr}, {-3, nullptr}, {false, nullptr}, {-3, nullptr}},
        {"ref",
         Ref(0x2000002, -4),
         {-4, nullptr},
         {-4, nullptr},
         {-4, nullptr},
         {false, nullptr},
         {-4, nullptr}},
        {"ref 9", Ref(0x2000002, 9), {9, nullptr}, {9, nullptr}, {9, nullptr}, {true, nullptr}, {9, nullptr}},
        {"int64",
         I64(0x100000005LL),
         {4294967301.0, nullptr},
         {5, nullptr},
         {0x100000005LL, nullptr},
         {true, nullptr},
         {0x100000005LL, nullptr}},
        {"int64 -1", I64(-1), {-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {false, nullptr}, {-1, nullptr}},
        {"unset",
         Make(RVK_Unset, 0),
         {0, "REAL argument is unset"},
         {0, "I32 argument is unset"},
         {0, "I64 argument is unset"},
         {false, "bool argument is unset"},
         {0, "PTR argument is unset"}},
        {"vec3",
         Make(RVK_Vec3, 0),
         {0, "REAL argument incorrect type vec3"},
         {0, "I32 argument incorrect type 4"},
         {0, "I64 argument incorrect type 4"},
         {false, "bool argument incorrect type 4"},
         {0, "PTR argument incorrect type 4"}},
        {"kind 20",
         Make(20, 0),
         {0, "REAL argument incorrect type unknown"},
         {0, "I32 argument incorrect type 20"},
         {0, "I64 argument incorrect type 20"},
         {false, "bool argument incorrect type 20"},
         {0, "PTR argument incorrect type 20"}},
    };
    // Compares the message raised since the last Fresh(), which is why the loop resets before each
    // conversion. A null expectation means no error at all may have been raised.
    auto check = [](const char* what, const char* want)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(Error(), want ? want : "");
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fresh();
        double real = RValue_ToReal(&c.value);
        // NaN compares unequal even to itself, so it needs a test of its own.
        if (std::isnan(c.real.value))
            EXPECT_TRUE(std::isnan(real));
        else
            EXPECT_EQ(real, c.real.value);
        check("real", c.real.error);
        Fresh();
        EXPECT_EQ(RValue_ToInt32(&c.value), c.i32.value);
        check("int32", c.i32.error);
        Fresh();
        EXPECT_EQ(RValue_ToInt64(&c.value), c.i64.value);
        check("int64", c.i64.error);
        Fresh();
        EXPECT_EQ(RValue_ToBool(&c.value), c.b.value);
        check("bool", c.b.error);
        Fresh();
        EXPECT_EQ(RValue_ToPtr(&c.value), c.ptr.value);
        check("ptr", c.ptr.error);
        // Only the strings are owned by the table. The array is left to TearDown, and the struct
        // is freed after the loop because two conversions and their expected pointer refer to it.
        if (RValue_Kind(c.value) == RVK_String) RValue_Free(&c.value);
    }
    GC_FreeObject(obj, 0);
}

TEST_F(ValueText, InstancesConvertToTheirIds)
{
    // A plain block that only carries the instance kind has no id: noone.
    CScriptObject* plain = CScriptObject::Alloc(0, RVK_Unset, OBJK_Instance);
    RValue p = StructV(plain);
    // No error is expected for the instance kind, unlike a plain struct, for which the integer
    // conversions report an incorrect type.
    EXPECT_EQ(RValue_ToInt32(&p), -1);
    GC_FreeObject(plain, 0);
    CScriptObject* inst = new CInstance(100007, -1, false, 0, 0);
    RValue v = StructV(inst);
    EXPECT_EQ(RValue_ToReal(&v), 100007.0);
    EXPECT_EQ(RValue_ToInt32(&v), 100007);
    EXPECT_EQ(RValue_ToInt64(&v), 100007);
    EXPECT_TRUE(RValue_ToBool(&v));
    // Only the pointer conversion yields the address of the object; the numeric ones all give its
    // id.
    EXPECT_EQ(RValue_ToPtr(&v), (intptr_t)inst);
    EXPECT_EQ(Error(), "");
    GC_FreeObject(inst, 0);
}

TEST_F(ValueText, HashesByKind)
{
    RValue abc = Str("abc"), empty = Str("");
    // Numbers hash to their own 64 bits, a real to its IEEE pattern and an int32 after sign
    // extension. Undefined is always 1, whatever its payload of 77. A string with no record gives
    // 0 and so differs from an empty one, whose complemented crc of 0 is 0xFFFFFFFF.
    struct Case
    {
        RValue value;
        uint64_t hash;
    } cases[] = {
        {abc, 0xCADBBE3Du}, // zlib's crc32 of "abc", complemented (no final inversion)
        {empty, 0xFFFFFFFFu},
        {Make(RVK_String, 0), 0},
        {Make(RVK_Undefined, 77), 1},
        {I32(-1), 0xFFFFFFFFFFFFFFFFull},
        {Real(1.0), 0x3FF0000000000000ull},
        {Ref(0x2000002, 3), 0x0200000200000003ull},
        {I64(-2), 0xFFFFFFFFFFFFFFFEull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RValue_Hash(&c.value), c.hash);
    EXPECT_EQ(Error(), "");
    // Unset reports an error and still returns its raw payload as the hash.
    RValue unset = Make(RVK_Unset, 0x1234);
    EXPECT_EQ(RValue_Hash(&unset), 0x1234u);
    EXPECT_EQ(Error(), "HASH argument is unset");
    RValue_Free(&abc);
    RValue_Free(&empty);
}

// [SECTION] Parsers -----------------------------------------------------------------------------

namespace
{
// Expected result of one parser. The value is checked even when ok is false, because a refusing
// parser still writes what it had read up to that point.
template <typename T> struct Parsed
{
    bool ok;
    T value;
};
struct ParseCase
{
    const char* text;
    // Strict parsing refuses text left over after the number; otherwise it is ignored, so
    // \"12abc\" gives 12 either way and only the verdict changes. Text without a single digit
    // read, such as \"--7\" or \"0x_1\", is refused in both modes.
    bool strict;
    // Underscores are taken between hexadecimal or binary digits but end a decimal number here:
    // \"1_000\" reads as 1 and leaves \"_000\" over. Overflow and underflow aren't failures:
    // \"1e400\" is infinity and \"1e-400\" is 0.
    Parsed<double> number;
    // Accepts underscores between decimal digits too, so \"1_000\" is 1000, but stops at a point
    // or an exponent: \"1e3\" reads as 1 and is refused when strict. Decimal values beyond the
    // range are held at INT64_MIN or INT64_MAX and still accepted.
    Parsed<int64_t> i64;
    // Refuses left-over text even when parsing isn't strict, unlike the 64-bit parser. Decimals
    // are held at the 32-bit limits, so \"2147483648\" gives INT32_MAX, while hexadecimal keeps
    // the low 32 bits, so \"0xFFFFFFFF\" gives -1.
    Parsed<int32_t> i32;
    // Takes \"true\" and \"false\" in any letter case, and otherwise a number, which is true above
    // one half: \"0.6\" is true and \"0.5\" is false. When the text is refused the value is false,
    // whatever number was read.
    Parsed<bool> b;
};
} // namespace

TEST_F(ValueText, ParsersAcceptAndRefuse)
{
    const ParseCase cases[] = {
        {"42", true, {true, 42}, {true, 42}, {true, 42}, {true, true}},
        {"0x1F_ff", true, {true, 8191}, {true, 8191}, {true, 8191}, {true, true}},
        {"0xAb__cD", true, {true, 0xABCD}, {true, 0xABCD}, {true, 0xABCD}, {true, true}},
        {"0b1_01", true, {true, 5}, {true, 5}, {true, 5}, {true, true}},
        {"0b0", true, {true, 0}, {true, 0}, {true, 0}, {true, false}},
        {"1_000", true, {false, 1}, {true, 1000}, {true, 1000}, {false, false}},
        {"1_000", false, {true, 1}, {true, 1000}, {true, 1000}, {true, true}},
        {"-1_500", true, {false, -1}, {true, -1500}, {true, -1500}, {false, false}},
        {"12abc", true, {false, 12}, {false, 12}, {false, 12}, {false, false}},
        {"12abc", false, {true, 12}, {true, 12}, {false, 12}, {true, true}},
        {"ref 12", true, {true, 12}, {false, 0}, {false, 0}, {true, true}},
        {"ref sprite 3", true, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"ref sprite 3", false, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"", true, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"0x", true, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"0x_1", false, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"0x1_", true, {false, 1}, {false, 1}, {false, 1}, {false, false}},
        {"0x1_", false, {true, 1}, {true, 1}, {false, 1}, {true, true}},
        {"0b102", true, {false, 2}, {false, 2}, {false, 2}, {false, false}},
        {"0b_1", true, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"0X1F", true, {false, 0}, {false, 0}, {false, 0}, {false, false}}, // only 0x is hexadecimal
        {"0X1F", false, {true, 0}, {true, 0}, {false, 0}, {true, false}},
        {" \t42", true, {true, 42}, {true, 42}, {true, 42}, {true, true}},
        {"42 ", true, {false, 42}, {false, 42}, {false, 42}, {false, false}},
        {"+7", true, {true, 7}, {true, 7}, {true, 7}, {true, true}},
        {"--7", false, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"-", false, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {".5", true, {true, 0.5}, {false, 0}, {false, 0}, {true, false}},
        {"5.", true, {true, 5}, {false, 5}, {false, 5}, {true, true}},
        {"1e3", true, {true, 1000}, {false, 1}, {false, 1}, {true, true}},
        {"-2.5e-1", true, {true, -0.25}, {false, -2}, {false, -2}, {true, false}},
        {"1e400", true, {true, kInf}, {false, 1}, {false, 1}, {true, true}},
        {"-1e400", true, {true, -kInf}, {false, -1}, {false, -1}, {true, false}},
        {"1e-400", true, {true, 0}, {false, 1}, {false, 1}, {true, false}},
        {"4.9e-324", true, {true, 5e-324}, {false, 4}, {false, 4}, {true, false}},
        {"inf", true, {true, kInf}, {false, 0}, {false, 0}, {true, true}},
        {"-Infinity", true, {true, -kInf}, {false, 0}, {false, 0}, {true, false}},
        {"0.6", true, {true, 0.6}, {false, 0}, {false, 0}, {true, true}},
        {"0.5", true, {true, 0.5}, {false, 0}, {false, 0}, {true, false}},
        {"TRUE", true, {false, 0}, {false, 0}, {false, 0}, {true, true}},
        {"fAlSe", true, {false, 0}, {false, 0}, {false, 0}, {true, false}},
        {"truex", false, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"yes", true, {false, 0}, {false, 0}, {false, 0}, {false, false}},
        {"9223372036854775807",
         true,
         {true, 9223372036854775807.0},
         {true, INT64_MAX},
         {true, INT32_MAX},
         {true, true}},
        {"9223372036854775808",
         true,
         {true, 9223372036854775808.0},
         {true, INT64_MAX},
         {true, INT32_MAX},
         {true, true}},
        {"-9223372036854775808",
         true,
         {true, -9223372036854775808.0},
         {true, INT64_MIN},
         {true, INT32_MIN},
         {true, false}},
        {"-9_223_372_036_854_775_809",
         true,
         {false, -9},
         {true, INT64_MIN},
         {true, INT32_MIN},
         {false, false}},
        {"2147483648", true, {true, 2147483648.0}, {true, 2147483648LL}, {true, INT32_MAX}, {true, true}},
        {"-2147483648", true, {true, -2147483648.0}, {true, -2147483648LL}, {true, INT32_MIN}, {true, false}},
        {"0xFFFFFFFF", true, {true, 4294967295.0}, {true, 4294967295LL}, {true, -1}, {true, true}},
        {"0xFFFF_FFFF_FFFF_FFFF", true, {true, 18446744073709551615.0}, {true, -1}, {true, -1}, {true, true}},
        // Beyond 64 bits: the number saturates, the integers keep the low bits.
        {"0x1_0000_0000_0000_0001", true, {true, 18446744073709551615.0}, {true, 1}, {true, 1}, {true, true}},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.text + "\" strict " + (c.strict ? "on" : "off"));
        g_StrictParse = c.strict;
        // No case expects -99, so a parser that returns without writing its output is caught. The
        // bool further down starts as true for the same reason, as refused texts must write false.
        double d = -99;
        EXPECT_EQ(String_ParseNumber(c.text, &d), c.number.ok);
        EXPECT_EQ(d, c.number.value);
        int64_t i64 = -99;
        EXPECT_EQ(String_ParseInt64(c.text, &i64), c.i64.ok);
        EXPECT_EQ(i64, c.i64.value);
        int32_t i32 = -99;
        EXPECT_EQ(String_ParseInt32(c.text, &i32), c.i32.ok);
        EXPECT_EQ(i32, c.i32.value);
        bool b = true;
        EXPECT_EQ(String_ParseBool(c.text, &b), c.b.ok);
        EXPECT_EQ(b, c.b.value);
    }
    g_StrictParse = true;

    // NaN can't go through the table, whose check uses equality.
    double nan = 0;
    EXPECT_TRUE(String_ParseNumber("nan", &nan));
    EXPECT_TRUE(std::isnan(nan));
    // The outputs start with other values because null text must not only fail but also set them
    // to 0 or false.
    double d = -1;
    int64_t i = -1;
    int32_t i32 = -1;
    bool b = true;
    EXPECT_FALSE(String_ParseNumber(nullptr, &d));
    EXPECT_FALSE(String_ParseInt64(nullptr, &i));
    EXPECT_FALSE(String_ParseInt32(nullptr, &i32));
    EXPECT_FALSE(String_ParseBool(nullptr, &b));
    EXPECT_EQ(d, 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(i32, 0);
    EXPECT_FALSE(b);
}

TEST_F(ValueText, StrictParseFollowsOptionBit31)
{
    String_SetStrictParseFromOptions(0);
    EXPECT_TRUE(g_StrictParse);
    // The bit turns strict parsing off, so a game without it parses strictly. The last value sets
    // every bit except this one, to show that no other bit has a say.
    String_SetStrictParseFromOptions(1ull << 31);
    EXPECT_FALSE(g_StrictParse);
    String_SetStrictParseFromOptions(~(1ull << 31));
    EXPECT_TRUE(g_StrictParse);
}

// The flag is set on failure whether or not an error is reported, so a caller can stay silent and
// still learn that the text was bad. The messages name \"float\" here, where RValue_ToReal says
// \"number\".
TEST_F(ValueText, ReportedParsesSetTheFlagAndNameTheText)
{
    struct Case
    {
        const char* text;
        bool report;
        double real;
        int64_t i64;
        bool b;
        bool failed;
        const char* realError;
        const char* i64Error;
        const char* boolError;
    } cases[] = {
        {"3", true, 3, 3, true, false, "", "", ""},
        {"4x", true, 4, 4, false, true, "unable to convert string \"4x\" to float",
         "unable to convert string \"4x\" to int64", "unable to convert string \"4x\" to bool"},
        {"4x", false, 4, 4, false, true, "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        bool failed = false;
        Fresh();
        EXPECT_EQ(String_ToReal(c.text, c.report, &failed), c.real);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(Error(), c.realError);
        // Has to be cleared by hand before each call, since a successful parse leaves the flag as
        // it was.
        failed = false;
        Fresh();
        EXPECT_EQ(String_ToInt64(c.text, c.report, &failed), c.i64);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(Error(), c.i64Error);
        failed = false;
        Fresh();
        EXPECT_EQ(String_ToBool(c.text, c.report, &failed), c.b);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(Error(), c.boolError);
    }
    // The flag gathers failures: a later success does not clear it.
    bool failed = true;
    EXPECT_EQ(String_ToReal("1", true, &failed), 1);
    EXPECT_TRUE(failed);
    // The flag is optional.
    EXPECT_EQ(String_ToReal("1", true, nullptr), 1);
}

TEST_F(ValueText, StringOperandBecomesARealAndReleasesItsString)
{
    RValue op = Str("2.5");
    RefString* s = op.pStr;
    RefString_AddRef(s); // watch the count
    // The filler differs from both bytes of 0x0500, so the checks below prove that each byte was
    // written: the low byte goes to types[0] and the high one to types[1].
    uint8_t types[2] = {0xEE, 0xEE};
    EXPECT_TRUE(VM_ConvertStringToReal(&op, types, 0x0500, nullptr, "Cannot operate on string type"));
    EXPECT_EQ(RValue_Kind(op), RVK_Number);
    EXPECT_EQ(op.val, 2.5);
    EXPECT_EQ(types[0], 0x00);
    EXPECT_EQ(types[1], 0x05);
    // The test's own reference is the only one left, so the conversion gave up the one the operand
    // held.
    EXPECT_EQ(s->refCount, 1);
    EXPECT_EQ(Error(), "");
    RefString_Release(s);

    // Trapped: the invocation is told to end; the number read so far stays.
    g_ErrorsTrapped = true;
    // A made-up invocation in the middle of its code. After the failure pc must equal codeLength
    // and the call depth must be 0, so nothing further is run and no caller is returned to.
    VMExecState state{};
    state.pc = 8;
    state.codeLength = 40;
    state.callDepth = 2;
    RValue bad = Str("12abc");
    s = bad.pStr;
    RefString_AddRef(s);
    EXPECT_FALSE(VM_ConvertStringToReal(&bad, types, 0x0000, &state, "Cannot operate on string type"));
    EXPECT_EQ(RValue_Kind(bad), RVK_Number);
    EXPECT_EQ(bad.val, 12);
    EXPECT_EQ(state.pc, 40);
    EXPECT_EQ(state.callDepth, 0);
    EXPECT_EQ(types[1], 0x05); // untouched on failure
    // The string is released on failure as well, because the operand has already been turned into
    // a number.
    EXPECT_EQ(s->refCount, 1);
    RefString_Release(s);
    g_ErrorsTrapped = false;
}

TEST(ValueTextDeath, UnconvertibleOperandReportsThenEndsTheProcess)
{
    // The block runs in a child process, so its settings don't reach other tests and no fixture is
    // needed. The callback writes to stderr because that is the stream EXPECT_EXIT matches the
    // message against. With no state to end and errors not trapped, the failed conversion ends the
    // process.
    EXPECT_EXIT(
        {
            g_ShowErrors = false;
            g_ConsoleOutput.logCallback = [](const char* text) { fputs(text, stderr); };
            RValue op = Str("abc");
            VM_ConvertStringToReal(&op, nullptr, 0, nullptr, "Cannot operate on string type");
        },
        testing::ExitedWithCode(255), "unable to convert string \"abc\" to float");
}

TEST(ValueTextBounds, StrLenBounded)
{
    // Eight bytes with a terminator in the middle and one at the end. A limit of 8 stops at the
    // first terminator, giving 3, and a limit of 2 stops earlier. Zero, negative limits and null
    // text all count as length 0.
    const char text[] = "abc\0def";
    struct Case
    {
        const char* text;
        int32_t n;
        int32_t expect;
    } cases[] = {{text, 8, 3},  {text, 3, 3},    {text, 2, 2}, {text, 0, 0},
                 {text, -1, 0}, {nullptr, 5, 0}, {"", 4, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(StrLenBounded(c.text, c.n), c.expect);
}

// [SECTION] Seen by a script ----------------------------------------------------------------------

namespace
{
void SetResult(RValue& result, uint32_t kind, int64_t payload)
{
    // The old value is freed first, while its kind still tells what it holds. The payload is
    // stored as it is, so this suits only kinds that own nothing.
    RValue_Free(&result);
    result.flags = 0;
    result.kind = kind;
    result.v64 = payload;
}
void F_Text(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CStringBuilder sb;
    // The texts are joined without a separator, so the arguments -7 and 1 come out as \"-71\".
    for (int32_t i = 0; i < argc; ++i)
        sb.AppendValue(&args[i]);
    RValue_SetString(&result, sb.Text());
}
void F_Real(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    RValue_Free(&result);
    result = RValue_Real(RValue_ToReal(&args[0]));
}
void F_Int32(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // The cast to uint32_t keeps the upper half of the payload zero, the same layout I32 builds.
    SetResult(result, RVK_Int32, (uint32_t)RValue_ToInt32(&args[0]));
}
void F_Int64(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    SetResult(result, RVK_Int64, RValue_ToInt64(&args[0]));
}
void F_Bool(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    RValue_Free(&result);
    result = RValue_Real(RValue_ToBool(&args[0]) ? 1 : 0);
    result.kind = RVK_Bool;
}
void F_Undefined(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetResult(result, RVK_Undefined, 0);
}
void F_Array(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = RefArray_Create();
    // If the array can't be made or grown nothing is copied, and the result holds whatever array
    // there is, empty or null.
    if (a && RefArray_Reserve(a, argc))
        for (int32_t i = 0; i < argc; ++i)
            RValue_Copy(&a->items[a->length++], &args[i]);
    RValue_Free(&result);
    result.flags = 0;
    result.kind = RVK_Array;
    // The new array is handed to the result as it is, with no extra reference. The elements are
    // copies, so the script's arguments stay its own.
    result.pArr = a;
}

void (*g_pfnPreviousBuiltins)() = nullptr;
void RegisterTextBuiltins()
{
    // The earlier hook is called first, so the built-ins it adds are there as well as these.
    if (g_pfnPreviousBuiltins) g_pfnPreviousBuiltins();
    // The count of -1 leaves the number of arguments open; the other entries take exactly the
    // number given.
    Function_Add("test_text", F_Text, -1, false);
    Function_Add("test_real", F_Real, 1, false);
    Function_Add("test_int32", F_Int32, 1, false);
    Function_Add("test_int64", F_Int64, 1, false);
    Function_Add("test_bool", F_Bool, 1, false);
    Function_Add("test_array", F_Array, -1, false);
    Function_Add("test_undefined", F_Undefined, 0, false);
}

class ScriptText : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_pfnPreviousBuiltins = g_RunnerEmbedderBuiltins;
        // Installed before a test builds its Game, since that is when the hook is run. The old
        // hook is saved first because RegisterTextBuiltins calls it.
        g_RunnerEmbedderBuiltins = RegisterTextBuiltins;
        g_ShowErrors = false;
        g_StrictParse = true;
        Error_ResetForRestart();
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = g_pfnPreviousBuiltins;
        g_ShowErrors = true;
        Error_ResetForRestart();
    }
};
} // namespace

// A script's values go through the builtins' conversions; a failed conversion's
// message reaches standard output and the script carries on with the value read.
TEST_F(ScriptText, ConversionsAndTextFromScripts)
{
    struct Case
    {
        // Arguments are pushed last first. In the final case 0.3333333, 1 and \"a\" become the
        // array [ \"a\",1,0.33 ], which stays on the stack; 1 and -7 go on top of it, so test_text
        // receives -7, 1 and the array and returns them joined.
        const char* code;
        uint32_t kind;
        // Holds the expectation for numbers and bools, which both keep a double; integer below
        // serves the two integer kinds and text serves strings. Fields that don't apply to a kind
        // are not looked at.
        double number;
        int64_t integer;
        const char* text;
        const char* message;
    } cases[] = {
        {"push.s \"0x1F_ff\"\nconv.s.v\ncall.i test_real 1", RVK_Number, 8191, 0, nullptr, nullptr},
        {"push.s \"-1_500\"\nconv.s.v\ncall.i test_int64 1", RVK_Int64, 0, -1500, nullptr, nullptr},
        {"push.s \"12abc\"\nconv.s.v\ncall.i test_int32 1", RVK_Int32, 0, 12, nullptr,
         "unable to convert string \"12abc\" to integer"},
        {"push.s \"yes\"\nconv.s.v\ncall.i test_bool 1", RVK_Bool, 0, 0, nullptr,
         "unable to convert string \"yes\" to bool"},
        {"push.d 1e300\nconv.d.v\ncall.i test_int64 1", RVK_Int64, 0, INT64_MAX, nullptr, nullptr},
        {"call.i test_undefined 0\ncall.i test_real 1", RVK_Number, 0, 0, nullptr,
         "REAL argument incorrect type undefined"},
        {"push.d 0.3333333\nconv.d.v\npush.i 1\nconv.i.v\npush.s \"a\"\nconv.s.v\ncall.i test_array 3\n"
         "push.b 1\nconv.b.v\npush.l -7\nconv.l.v\ncall.i test_text 3",
         RVK_String, 0, 0, "-71[ \"a\",1,0.33 ]", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Several cases raise an error on purpose, and the next game must not start with that
        // state.
        Error_ResetForRestart();
        Game g(std::string(".code main\n") + c.code + "\nret.v\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        // Has to stop here on a mismatch, because the switch reads the payload field that belongs
        // to the expected kind.
        ASSERT_EQ(RValue_Kind(r), c.kind);
        switch (c.kind)
        {
        case RVK_Number: EXPECT_EQ(r.val, c.number); break;
        case RVK_Bool: EXPECT_EQ(r.val, c.number); break;
        case RVK_Int32: EXPECT_EQ(r.v32, c.integer); break;
        case RVK_Int64: EXPECT_EQ(r.v64, c.integer); break;
        case RVK_String: EXPECT_STREQ(RValue_StringText(r), c.text); break;
        }
        // A case without a message must print no error report at all, so the output is searched
        // for the word that marks one.
        if (c.message)
            EXPECT_NE(g.OutputText().find(c.message), std::string::npos) << g.OutputText();
        else
            EXPECT_EQ(g.OutputText().find("ERROR"), std::string::npos) << g.OutputText();
        RValue_Free(&r);
    }
}
