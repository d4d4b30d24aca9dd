// The builtin registry, the argument getters and the nursery.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The id that instance values carry in the tables. The number getters that accept an instance are
// expected to give back this number, and it is small enough for a float to hold exactly, so the
// VXGF row can compare it without rounding.
const int32_t kInstanceId = 100007;
std::vector<std::string> g_lines;
// The hook receives nothing but the text, so the captured pieces go into a vector at namespace
// scope. The fixtures install this function in SetUp and must take it out again in TearDown.
void Collect(const char* text)
{
    g_lines.push_back(text);
}

// Joins the pieces with no separator, so a message that reaches the hook in several calls can
// still be found by one substring search.
std::string AllOutput()
{
    std::string all;
    for (const std::string& l : g_lines)
        all += l;
    return all;
}

// Builds values for the tables and releases what they hold at the end.
class Values
{
  public:
    // Drops the one reference that each Str call left in m_strings, then frees the objects, then
    // all arrays. Values handed out by this class are borrowed: a test must not free them itself,
    // nor use them after this object is gone.
    ~Values()
    {
        for (RValue& v : m_strings)
            RValue_Free(&v);
        for (CScriptObject* o : m_objects)
            GC_FreeObject(o, 0);
        RefArray_FreeAll();
    }
    static RValue Num(double d) { return RValue_Real(d); }
    // Only the kind is changed after the conversion, so the payload stays a double, 1.0 or 0.0,
    // and is not an integer as in I32 or I64.
    static RValue Bool(bool b)
    {
        RValue v = RValue_Real(b ? 1 : 0);
        v.kind = RVK_Bool;
        return v;
    }
    static RValue I32(int32_t i)
    {
        RValue v = RValue_Undefined();
        v.v32 = i;
        v.kind = RVK_Int32;
        return v;
    }
    static RValue I64(int64_t i)
    {
        RValue v = RValue_Undefined();
        v.v64 = i;
        v.kind = RVK_Int64;
        return v;
    }
    // The type is looked up by its name and packed with the index into the 64-bit payload, so a
    // test can write "ds_map" and 4 without knowing the type's number.
    static RValue Ref(const char* type, int32_t index)
    {
        RValue v = RValue_Undefined();
        v.v64 = Ref_Make((uint32_t)Ref_FindType(type), index);
        v.kind = RVK_Ref;
        return v;
    }
    static RValue Ptr(void* p)
    {
        RValue v = RValue_Undefined();
        v.ptr = p;
        v.kind = RVK_Ptr;
        return v;
    }
    // Sets the tag alone and leaves the payload as an undefined value has it. That suits rows
    // where the getter decides by the kind and has no payload to read.
    static RValue Kind(uint32_t kind)
    {
        RValue v = RValue_Undefined();
        v.kind = kind;
        return v;
    }
    // The copy kept in m_strings owns the reference and the returned value shares it, so the text
    // stays valid until the destructor runs.
    RValue Str(const char* text)
    {
        RValue v = RValue_Undefined();
        RValue_MakeString(&v, text);
        m_strings.push_back(v);
        return v;
    }
    // An instance is a real one, of no object, with the id kInstanceId.
    RValue Object(int32_t objectKind)
    {
        CScriptObject* o = objectKind == OBJK_Instance ? new CInstance(kInstanceId, -1, false, 0, 0)
                                                       : CScriptObject::Alloc(0, RVK_Unset, objectKind);
        m_objects.push_back(o);
        RValue v = RValue_Undefined();
        v.pObj = o;
        v.kind = RVK_Struct;
        return v;
    }
    // Elements are plain copies; strings in them are released by RefArray_FreeAll.
    RValue Array(std::vector<RValue> items, bool immutable = false)
    {
        RefArray* a = RefArray_Create();
        // One slot more than the items need, so even an empty array has a first slot. The
        // self-containing array in the string test writes into that spare slot.
        RefArray_Reserve(a, (int32_t)items.size() + 1);
        for (size_t i = 0; i < items.size(); ++i)
        {
            a->items[i] = items[i];
            // The array releases its strings when it is freed, and m_strings releases the same
            // string once more. This extra reference balances the two; without it the second
            // release would hit a string that is already gone.
            if (RValue_Kind(items[i]) == RVK_String) RefString_AddRef(items[i].pStr);
        }
        a->length = (int32_t)items.size();
        // Flag value 1 marks the array as immutable, which Arg_GetArray turns down when its caller
        // asks for that.
        a->flags = immutable ? 1 : 0;
        RValue v = RValue_Undefined();
        v.pArr = a;
        v.kind = RVK_Array;
        return v;
    }

  private:
    std::vector<RValue> m_strings;
    std::vector<CScriptObject*> m_objects;
};


// This entry is not registered. It is only made the current builtin, so that messages from getters
// called directly by a test carry the name f_test.
BuiltinFunction g_testEntry{"f_test", nullptr, -1};

// Getters report through VM_Error, which shows one fatal error per run: each case
// starts with a fresh error state and an empty capture.
class ArgGetters : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Function_FreeAll();
        g_ConsoleOutput.logCallback = Collect;
        Fresh();
        Nursery_FrameReset();
    }
    // Unhooks the current builtin and the log callback before the rest is cleared, so later tests
    // do not report as f_test or write into g_lines.
    void TearDown() override
    {
        g_pCurrentBuiltin = nullptr;
        g_ConsoleOutput.logCallback = nullptr;
        Error_ResetForRestart();
        Function_FreeAll();
        Script_Free();
    }
    // Also makes f_test the current builtin again. A test that wants a different one, or none, has
    // to set it after this call.
    void Fresh()
    {
        Error_ResetForRestart();
        g_lines.clear();
        g_pCurrentBuiltin = &g_testEntry;
    }
    // The message with f_test and argument 1 filled in, or "" for none.
    static std::string Message(const char* fmt, const char* kind)
    {
        if (!fmt) return "";
        char text[512];
        snprintf(text, sizeof text, fmt, "f_test", 1, kind);
        return text;
    }
    // An empty expectation means that nothing at all was printed. Any other expectation is
    // searched for as a substring, because the error display may put more text around the message.
    void ExpectReport(const std::string& expected, const std::string& label)
    {
        std::string out = AllOutput();
        if (expected.empty())
            EXPECT_EQ(out, "") << label;
        else
            EXPECT_NE(out.find(expected), std::string::npos)
                << label << ": wanted \"" << expected << "\" in\n"
                << out;
    }
    // GoogleTest builds a new fixture for each test and destroys it after TearDown, so the values
    // stay alive for the whole test body and are released last.
    Values v;
};

// The three slots take the builtin's name, the argument number counted from 1, and the word for
// the kind that was passed. The formats differ only in the wanted type and the getter name at the
// end, which the int64 one does not have.
const char* kI32 = "%s argument %d incorrect type (%s) expecting a Number (VXGI32)";
const char* kU32 = "%s argument %d incorrect type (%s) expecting a Number (VXGU32)";
const char* kI64 = "%s argument %d incorrect type (%s) expecting a Number";
const char* kR = "%s argument %d incorrect type (%s) expecting a Number (VXGR)";
const char* kF = "%s argument %d incorrect type (%s) expecting a Number (VXGF)";
const char* kB = "%s argument %d incorrect type (%s) expecting a Boolean (VXGB)";
const char* kS = "%s argument %d incorrect type (%s) expecting a String (VXGS)";
} // namespace

// ---- registry -------------------------------------------------------------------

namespace
{
// The registry tests compare the addresses of these two routines to see which entry they got; they
// do not run them.
void F_One(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Real(1);
}
void F_Two(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Real(2);
}

class Registry : public ::testing::Test
{
  protected:
    // Scripts are cleared as well as builtins, since Function_Find looks through both and a script
    // left by an earlier test would hide a builtin of the same name.
    void SetUp() override
    {
        Function_FreeAll();
        Script_Free();
        g_ConsoleOutput.logCallback = Collect;
        Error_ResetForRestart();
        g_lines.clear();
    }
    void TearDown() override
    {
        g_ConsoleOutput.logCallback = nullptr;
        Error_ResetForRestart();
        Function_FreeAll();
        Script_Free();
    }
};
} // namespace

TEST_F(Registry, PositionsAreRegistrationOrderAndCapacityGrowsBy500)
{
    // The registry keeps the name pointers it is given, so the whole vector is filled before the
    // first Function_Add. Adding strings later could move them and leave registered names pointing
    // at freed memory.
    std::vector<std::string> names;
    for (int i = 0; i < 501; ++i)
        names.push_back("fn_" + std::to_string(i));
    // The argument counts cycle through -1, 0 and 1, so registration is also tried with a negative
    // count.
    for (int i = 0; i < 500; ++i)
        Function_Add(names[i].c_str(), F_One, i % 3 - 1, false);
    // Exactly 500 entries still fit in the first step; entry 501 is the one that makes the
    // capacity go to 1000. The lookups below come after that growth, so they also show that the
    // earlier positions survived it.
    EXPECT_EQ(Function_Capacity(), 500);
    Function_Add(names[500].c_str(), F_Two, 4, false);
    EXPECT_EQ(Function_Capacity(), 1000);
    EXPECT_EQ(Function_Count(), 501);
    EXPECT_EQ(AllOutput(), "");

    for (int i = 0; i < 501; i += 50)
    {
        // The index compares text: a copy of the name in another buffer finds it.
        std::string copy = names[i];
        int32_t id = -2;
        ASSERT_TRUE(Function_Find(copy.c_str(), &id));
        EXPECT_EQ(id, i);
    }
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = 0;
    Function_GetInfo(500, &name, &routine, &argc);
    EXPECT_EQ(name, names[500].c_str()); // stored as given, never copied
    EXPECT_EQ(routine, &F_Two);
    EXPECT_EQ(argc, 4);

    // Outside the registry nothing is written.
    for (int32_t pos : {-1, 501, 1000})
    {
        const char* n = "untouched";
        BuiltinRoutine r = &F_One;
        int32_t c = 77;
        Function_GetInfo(pos, &n, &r, &c);
        EXPECT_STREQ(n, "untouched");
        EXPECT_EQ(r, &F_One);
        EXPECT_EQ(c, 77);
        EXPECT_EQ(Function_Get(pos), nullptr);
    }
    EXPECT_STREQ(Function_GetName(Function_Get(3)), "fn_3");
    EXPECT_STREQ(Function_GetName(nullptr), "Unknown Function");
}

TEST_F(Registry, DuplicateNameReportsKeepsBothAndTheLaterWins)
{
    Function_Add("dup", F_One, 1, false);
    Function_Add("other", F_One, 0, false);
    EXPECT_EQ(AllOutput(), "");
    // The second "dup" is the third registration, so it gets position 2. The name then leads to
    // position 2, while position 0 stays reachable by number with its old routine.
    Function_Add("dup", F_Two, 2, false);
    EXPECT_NE(AllOutput().find("Function_Add being called twice for the same function name dup"),
              std::string::npos)
        << AllOutput();
    EXPECT_EQ(Function_Count(), 3);
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("dup", &id));
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Function_Get(0)->routine, &F_One); // the earlier entry stays
}

TEST_F(Registry, FindOrderScriptsBeforeBuiltinsAndNothingForEmptyNames)
{
    Function_Add("shared", F_One, 0, false);
    Function_Add("only_builtin", F_One, 0, false);
    // Scripts are numbered from 100000 in the order they are added, so "shared" becomes 100001.
    // The builtin "shared" sits at position 0, and the lookup must prefer the script's number over
    // it.
    Script_Add("first_script", nullptr);
    Script_Add("shared", nullptr);

    struct Case
    {
        const char* name;
        bool found;
        int32_t id;
    } cases[] = {
        {"shared", true, 100001}, {"only_builtin", true, 1}, {"first_script", true, 100000},
        {"missing", false, -1},   {"", false, -1},           {nullptr, false, -1},
        {"SHARED", false, -1}, // names are case-sensitive
    };
    for (const Case& c : cases)
    {
        // The start value differs from every expected id, so the -1 in the failing rows proves
        // that a miss writes the output too and does not just return false.
        int32_t id = 12345;
        EXPECT_EQ(Function_Find(c.name, &id), c.found) << (c.name ? c.name : "(null)");
        EXPECT_EQ(id, c.id) << (c.name ? c.name : "(null)");
    }
}

TEST_F(Registry, ReplaceThenFreeAllThenRegisterAgain)
{
    Function_Add("a", F_One, 0, false);
    Function_Add("b", F_One, 0, false);
    EXPECT_FALSE(Function_Replace("nope", F_Two));
    // Replacing swaps the routine inside the existing entry. The position stays 1 and the
    // neighbouring entry is untouched, so numbers handed out earlier remain valid.
    EXPECT_TRUE(Function_Replace("b", F_Two));
    EXPECT_EQ(Function_Get(1)->routine, &F_Two);
    EXPECT_EQ(Function_Get(0)->routine, &F_One);

    // Freeing drops the storage and the name lookup together: the capacity falls to 0, a search
    // gives -1, and a replace finds nothing to change.
    Function_FreeAll();
    EXPECT_EQ(Function_Count(), 0);
    EXPECT_EQ(Function_Capacity(), 0);
    int32_t id = 0;
    EXPECT_FALSE(Function_Find("a", &id));
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(Function_Replace("a", F_Two));

    // A second start registers from position 0 again, without duplicate reports.
    Function_Add("b", F_One, 0, false);
    // The two names come back in the opposite order. "a" was at position 0 before and must now be
    // found at 1, which a stale lookup entry would get wrong.
    Function_Add("a", F_One, 0, false);
    EXPECT_TRUE(Function_Find("a", &id));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(AllOutput(), "");
}

// ---- number getters ---------------------------------------------------------------

namespace
{
// The values index the name table in GetterName, so both lists must keep the same order.
enum Getter
{
    G_I32,
    G_U32,
    G_I64,
    G_R,
    G_F
};
const char* GetterName(Getter g)
{
    static const char* names[] = {"VXGI32", "VXGU32", "VXGI64", "VXGR", "VXGF"};
    return names[g];
}
// Every result as a double; the int64 cases compare exactly through it only where
// exact (the large ones are checked separately below).
double Call(Getter g, const RValue* args, int32_t i)
{
    switch (g)
    {
    case G_I32: return VXGI32(args, i);
    // The largest unsigned 32-bit value, 4294967295, fits a double exactly, so the U32 rows lose
    // nothing on the way through this function.
    case G_U32: return VXGU32(args, i);
    case G_I64: return (double)VXGI64(args, i);
    case G_R: return VXGR(args, i);
    case G_F: return VXGF(args, i);
    }
    return 0;
}
} // namespace

// Runs one table through all five number getters. A row with a null format demands silence as well
// as the right number; a row with a format demands both the fallback result 0 and the exact
// message.
TEST_F(ArgGetters, NumberGettersAcceptedKindsResultsAndMessages)
{
    int dummy;
    struct Case
    {
        Getter getter;
        RValue value;
        // 4294967297.0 is 2^32 + 1, whose low 32 bits are 1. For VXGU32, -5e9 first saturates to
        // the smallest int32, whose bits read as unsigned give 2147483648. The int64 maximum is
        // rounded to 2^63 both in its row and in the conversion of the result, so that comparison
        // holds.
        double expected;
        const char* fmt; // null: no message
        // Text is judged by how it starts. "12abc" begins like a number and gives 0 without a
        // message, while "x12" is refused with one. A leading minus before a digit is accepted by
        // VXGF but refused by VXGI32 and VXGR.
        const char* kind;
    } cases[] = {
        // VXGI32: truncation to 64 bits, low 32 bits kept
        {G_I32, v.Num(3.9), 3, nullptr, nullptr},
        {G_I32, v.Num(-3.9), -3, nullptr, nullptr},
        {G_I32, v.Num(4294967297.0), 1, nullptr, nullptr},
        {G_I32, v.Num(1e300), -1, nullptr, nullptr}, // saturated to INT64_MAX, low half
        {G_I32, v.Num(-1e300), 0, nullptr, nullptr},
        {G_I32, v.Num(NAN), 0, nullptr, nullptr},
        {G_I32, v.Bool(true), 1, nullptr, nullptr},
        {G_I32, v.I32(-5), -5, nullptr, nullptr},
        {G_I32, v.I64(0x100000005LL), 5, nullptr, nullptr},
        {G_I32, v.Ref("ds_list", 7), 7, nullptr, nullptr},
        {G_I32, v.Object(OBJK_Instance), kInstanceId, nullptr, nullptr},
        {G_I32, v.Str("12"), 12, nullptr, nullptr},
        {G_I32, v.Str("0x1F"), 31, nullptr, nullptr},
        {G_I32, v.Str("0xFFFFFFFF"), -1, nullptr, nullptr},
        {G_I32, v.Str("12abc"), 0, nullptr, nullptr}, // a number, but not a valid one: NaN
        {G_I32, v.Str("x12"), 0, kI32, "string"},
        {G_I32, v.Str("-3"), 0, kI32, "string"},
        {G_I32, v.Str(""), 0, kI32, "string"},
        {G_I32, v.Kind(RVK_Undefined), 0, kI32, "undefined"},
        {G_I32, v.Ptr(&dummy), 0, kI32, "ptr"},
        {G_I32, v.Array({}), 0, kI32, "array"},
        {G_I32, v.Object(OBJK_Struct), 0, kI32, "struct"},
        {G_I32, v.Object(OBJK_Method), 0, kI32, "method"},
        {G_I32, v.Kind(RVK_Null), 0, kI32, "null"},
        {G_I32, v.Kind(RVK_Unset), 0, kI32, "unknown"},
        // VXGU32: negative saturates through int32, the rest through uint32
        {G_U32, v.Num(-1.0), 4294967295.0, nullptr, nullptr},
        {G_U32, v.Num(5e9), 4294967295.0, nullptr, nullptr},
        {G_U32, v.Num(-5e9), 2147483648.0, nullptr, nullptr},
        {G_U32, v.Num(-0.5), 0, nullptr, nullptr},
        {G_U32, v.Num(NAN), 0, nullptr, nullptr},
        {G_U32, v.I32(-1), 4294967295.0, nullptr, nullptr},
        {G_U32, v.I64(0x1FFFFFFFFLL), 4294967295.0, nullptr, nullptr},
        {G_U32, v.Object(OBJK_Instance), kInstanceId, nullptr, nullptr},
        {G_U32, v.Str("7"), 7, nullptr, nullptr},
        {G_U32, v.Str("seven"), 0, kU32, "string"},
        {G_U32, v.Kind(RVK_Vec3), 0, kU32, "vec3"},
        // VXGI64: truncation toward zero, saturating
        {G_I64, v.Num(-2.5), -2, nullptr, nullptr},
        {G_I64, v.Num(1e300), 9223372036854775807.0, nullptr, nullptr},
        {G_I64, v.Num(-1e300), -9223372036854775808.0, nullptr, nullptr},
        {G_I64, v.I32(-9), -9, nullptr, nullptr},
        {G_I64, v.Object(OBJK_Instance), kInstanceId, nullptr, nullptr},
        {G_I64, v.Str("0x7FFFFFFF"), 2147483647.0, nullptr, nullptr},
        {G_I64, v.Kind(RVK_Undefined), 0, kI64, "undefined"},
        {G_I64, v.Str("abc"), 0, kI64, "string"},
        // VXGR: the double; no instances
        {G_R, v.Num(2.5), 2.5, nullptr, nullptr},
        {G_R, v.Bool(true), 1, nullptr, nullptr},
        {G_R, v.I64(1LL << 53), 9007199254740992.0, nullptr, nullptr},
        {G_R, v.Ref("sprite", 4), 4, nullptr, nullptr},
        {G_R, v.Str("1e3"), 1000, nullptr, nullptr},
        {G_R, v.Str("2.5"), 2.5, nullptr, nullptr},
        {G_R, v.Object(OBJK_Instance), 0, kR, "struct"},
        {G_R, v.Kind(RVK_Undefined), 0, kR, "undefined"},
        {G_R, v.Str("-3"), 0, kR, "string"},
        // VXGF: rounded to float; "-" and a digit is a number
        {G_F, v.Num(0.1), (double)0.1f, nullptr, nullptr},
        {G_F, v.Str("-3"), -3, nullptr, nullptr},
        {G_F, v.Str("-0.5"), -0.5, nullptr, nullptr},
        {G_F, v.Object(OBJK_Instance), (double)(float)kInstanceId, nullptr, nullptr},
        {G_F, v.Str("-"), 0, kF, "string"},
        {G_F, v.Str("-x"), 0, kF, "string"},
        {G_F, v.Kind(RVK_Accessor), 0, kF, "accessor"},
    };
    for (const Case& c : cases)
    {
        Fresh();
        // The loop variable refers into the array itself, so the pointer difference is the row
        // number, counted from 0. Iterating by value would break this.
        std::string label = std::string(GetterName(c.getter)) + " case " + std::to_string(&c - cases);
        double got = Call(c.getter, &c.value, 0);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << label;
        else
            EXPECT_EQ(got, c.expected) << label;
        ExpectReport(Message(c.fmt, c.kind), label);
    }
}

// These values would not survive a trip through a double. INT64_MIN + 1 would round to INT64_MIN,
// and 0x123456789ABCDEF0 needs more than 53 significant bits. The literal 9007199254740993.0 is
// itself rounded to 2^53 by the compiler, so its row expects the number ending in 992.
TEST_F(ArgGetters, Int64GetterKeepsAllBitsOfIntegersAndHexText)
{
    struct Case
    {
        RValue value;
        int64_t expected;
    } cases[] = {
        {v.I64(INT64_MIN + 1), INT64_MIN + 1},
        {v.Str("0xFFFFFFFFFFFFFFFF"), -1},
        {v.Str("0x123456789ABCDEF0"), 0x123456789ABCDEF0LL},
        {v.Num(9007199254740993.0), 9007199254740992LL},
    };
    for (const Case& c : cases)
    {
        Fresh();
        EXPECT_EQ(VXGI64(&c.value, 0), c.expected);
        EXPECT_EQ(AllOutput(), "");
    }
}

TEST_F(ArgGetters, MessagesNameTheBuiltinAndTheArgumentNumber)
{
    RValue args[3] = {v.Num(1), v.Num(2), v.Kind(RVK_Undefined)};
    // Index 2 must be printed as argument 3: the getters take indices from 0 and their messages
    // count from 1.
    VXGI32(args, 2);
    ExpectReport("f_test argument 3 incorrect type (undefined) expecting a Number (VXGI32)",
                 "third argument");
    Fresh();
    // Has to come after Fresh, which would put f_test back. With no current builtin the message
    // falls back to the name that Function_GetName gives for null.
    g_pCurrentBuiltin = nullptr;
    VXGR(args, 2);
    ExpectReport("Unknown Function argument 3 incorrect type (undefined) expecting a Number (VXGR)",
                 "no builtin");
}

// ---- VXGB, VXGS, pointers, structs, arrays ------------------------------------------------

TEST_F(ArgGetters, BoolGetter)
{
    int dummy;
    struct Case
    {
        RValue value;
        // A number is true only above one half: 0.5 gives false, 0.51 gives true, and negative
        // numbers give false. A handle is judged by its index, so index 0 is false. Undefined is
        // quietly false, but strings are refused, even "1" and "true".
        bool expected;
        const char* kind; // null: no message
    } cases[] = {
        {v.Num(0.5), false, nullptr},
        {v.Num(0.51), true, nullptr},
        {v.Num(-1), false, nullptr},
        {v.Bool(true), true, nullptr},
        {v.Bool(false), false, nullptr},
        {v.Ptr(nullptr), false, nullptr},
        {v.Ptr(&dummy), true, nullptr},
        {v.Object(OBJK_Struct), true, nullptr},
        {v.Kind(RVK_Undefined), false, nullptr},
        {v.I32(-1), false, nullptr},
        {v.I32(1), true, nullptr},
        {v.Ref("ds_map", 3), true, nullptr},
        {v.Ref("ds_map", 0), false, nullptr},
        {v.I64(5), true, nullptr},
        {v.I64(-5), false, nullptr},
        {v.Str("true"), false, "string"},
        {v.Str("1"), false, "string"},
        {v.Array({}), false, "array"},
        {v.Kind(RVK_Null), false, "null"},
    };
    for (const Case& c : cases)
    {
        Fresh();
        std::string label = "VXGB case " + std::to_string(&c - cases);
        EXPECT_EQ(VXGB(&c.value, 0), c.expected) << label;
        ExpectReport(Message(c.kind ? kB : nullptr, c.kind), label);
    }
}

TEST_F(ArgGetters, StringGetterGivesTextFormsInTheNursery)
{
    RValue self = v.Array({});
    // The slot exists because Array reserves one more than it was asked for. The length is raised
    // only after the slot is filled. Printing must notice the loop and stop, or it would recurse
    // without end.
    self.pArr->items[0] = self; // an array that holds itself
    self.pArr->length = 1;
    struct Case
    {
        RValue value;
        // Whole numbers within the int64 range print without decimals, other finite ones with two
        // digits: 2.5 becomes "2.50" and 1e20 ends in ".00". Inside an array, strings gain quotes
        // and nested arrays their own brackets. A refused kind gives an empty string, not null, so
        // callers can still read the result.
        const char* expected;
        const char* kind; // null: no message
    } cases[] = {
        {v.Str("abc"), "abc", nullptr},
        {v.Num(3), "3", nullptr},
        {v.Num(2.5), "2.50", nullptr},
        {v.Num(-0.0), "0", nullptr},
        {v.Num(1e15), "1000000000000000", nullptr},
        {v.Num(1e20), "100000000000000000000.00", nullptr}, // beyond the int64 range
        {v.Num(NAN), "NaN", nullptr},
        {v.Num(-INFINITY), "-inf", nullptr},
        {v.I32(-4), "-4", nullptr},
        {v.I64(-1234567890123LL), "-1234567890123", nullptr},
        {v.Bool(true), "1", nullptr},
        {v.Kind(RVK_Undefined), "undefined", nullptr},
        {v.Ptr(nullptr), "null", nullptr},
        {v.Ref("ds_map", 2), "ref ds_map 2", nullptr},
        {v.Array({v.Str("a"), v.Num(1), v.Array({v.Num(0.25)})}), "[ \"a\",1,[ 0.25 ] ]", nullptr},
        {v.Array({}), "[  ]", nullptr},
        {self, "[ \"Warning: recursive array found\" ]", nullptr},
        {v.Kind(RVK_Null), "", "null"},
        {v.Kind(RVK_Vec3), "", "vec3"},
        {v.Kind(RVK_Unset), "", "unknown"},
    };
    for (const Case& c : cases)
    {
        Fresh();
        std::string label = "VXGS case " + std::to_string(&c - cases);
        EXPECT_STREQ(VXGS(&c.value, 0), c.expected) << label;
        ExpectReport(Message(c.kind ? kS : nullptr, c.kind), label);
    }

    // Converted texts live in the nursery until the next reset.
    RValue nums[2] = {v.Num(11), v.Num(22)};
    // Both pointers are checked only after the second conversion, which shows that it did not
    // overwrite the text of the first.
    const char* a = VXGS(nums, 0);
    const char* b = VXGS(nums, 1);
    EXPECT_STREQ(a, "11");
    EXPECT_STREQ(b, "22");
    // A string's own text is handed out as it is.
    RValue s = v.Str("own");
    // The pointers are compared, not the characters: no copy is made, so the result is good only
    // as long as the string value itself is kept.
    EXPECT_EQ(VXGS(&s, 0), s.pStr->text);
}

TEST_F(ArgGetters, PointerStructAndArrayGetters)
{
    int dummy;
    RValue p = v.Ptr(&dummy);
    RValue n = v.Num(5.7);
    RValue args[] = {p, n, v.I64(-77), v.I32(-2), v.Ref("buffer", 9), v.Bool(true), v.Str("x")};
    EXPECT_EQ(Arg_GetPtrOrNumber(args, 0), (intptr_t)&dummy);
    EXPECT_EQ(Arg_GetPtrOrNumber(args, 1), 5);
    EXPECT_EQ(Arg_GetPtrOrNumber(args, 2), -77);
    EXPECT_EQ(Arg_GetPtrOrNumber(args, 3), -2);
    EXPECT_EQ(Arg_GetPtrOrNumber(args, 4), 9);
    EXPECT_EQ(AllOutput(), "");
    // A bool is neither a pointer nor a number here, although its payload is a double. The failure
    // result is -1, unlike the 0 of the number getters.
    EXPECT_EQ(Arg_GetPtrOrNumber(args, 5), -1);
    ExpectReport("f_test argument 6 incorrect type (bool) expecting a Number or Pointer", "ptr or number");

    Fresh();
    EXPECT_EQ(Arg_GetPointer(&p, 0), &dummy);
    EXPECT_EQ(Arg_GetPointer(&n, 0), nullptr);
    ExpectReport("f_test argument 1 incorrect type (number) expecting a Pointer", "pointer");

    RValue st = v.Object(OBJK_Struct);
    RValue inst = v.Object(OBJK_Instance);
    RValue flagged = st;
    // The value still points to a valid struct and its kind still prints as "struct"; only the
    // added bit makes the getter refuse it. A check on RValue_Kind alone would let it through.
    flagged.kind = RVK_Struct | 0x1000000; // the whole kind word must be Struct
    struct StructCase
    {
        RValue value;
        CScriptObject* expected;
        const char* message;
    } structCases[] = {
        {st, st.pObj, ""},
        {inst, nullptr, "f_test argument 1 cannot be an instance"},
        {n, nullptr, "f_test argument 1 incorrect type (number) needs to be a struct"},
        {flagged, nullptr, "f_test argument 1 incorrect type (struct) needs to be a struct"},
        {v.Kind(RVK_Undefined), nullptr, "f_test argument 1 incorrect type (undefined) needs to be a struct"},
    };
    for (const StructCase& c : structCases)
    {
        Fresh();
        EXPECT_EQ(Arg_GetStruct(&c.value, 0), c.expected);
        ExpectReport(c.message, "struct case " + std::to_string(&c - structCases));
    }

    RValue arr = v.Array({v.Num(1)});
    RValue frozen = v.Array({v.Num(1)}, true);
    struct ArrayCase
    {
        RValue value;
        // The same frozen array is accepted or refused depending on this argument, so a builtin
        // that only reads can still take immutable arrays.
        bool refuseImmutable;
        RefArray* expected;
        const char* message; // these two print the 0-based index
    } arrayCases[] = {
        {arr, true, arr.pArr, ""},
        {frozen, false, frozen.pArr, ""},
        {frozen, true, nullptr, "f_test :: argument 0 cannot be an immutable array"},
        {n, false, nullptr, "f_test :: argument 0 is not an array"},
        {v.Str("[1]"), false, nullptr, "f_test :: argument 0 is not an array"},
    };
    for (const ArrayCase& c : arrayCases)
    {
        Fresh();
        EXPECT_EQ(Arg_GetArray(&c.value, 0, c.refuseImmutable), c.expected);
        ExpectReport(c.message, "array case " + std::to_string(&c - arrayCases));
    }
}

TEST_F(ArgGetters, InstanceContext)
{
    RValue inst = v.Object(OBJK_Instance);
    RValue st = v.Object(OBJK_Struct);
    EXPECT_TRUE(Arg_CheckInstanceContext(inst.pObj, nullptr));
    EXPECT_EQ(AllOutput(), "");
    // Only the first argument counts. A struct as self fails even though the second argument is a
    // real instance.
    EXPECT_FALSE(Arg_CheckInstanceContext(st.pObj, inst.pObj));
    ExpectReport("f_test() must be called in an instance context", "struct self");
    Fresh();
    EXPECT_FALSE(Arg_CheckInstanceContext(nullptr, nullptr));
    ExpectReport("f_test() must be called in an instance context", "no self");
}

// ---- handles --------------------------------------------------------------------------------

TEST_F(ArgGetters, RefIndexAcceptsItsTypeAndPlainNumbers)
{
    const uint32_t dsMap = (uint32_t)Ref_FindType("ds_map");
    struct Case
    {
        RValue value;
        // Silences the complaint about a wrong type; the result is -1 either way. The getter still
        // accepts plain numbers and numeric text, so "5" gives 5 with no handle involved.
        bool quiet;
        int32_t expected;
        const char* message;
    } cases[] = {
        {v.Ref("ds_map", 4), false, 4, ""},
        {v.Num(3), false, 3, ""},
        {v.Str("5"), false, 5, ""},
        {v.Ref("ds_list", 4), false, -1, "f_test argument 1 incorrect type (ds_list) expecting a ds_map"},
        {v.Ref("ds_list", 4), true, -1, ""},
        {v.Kind(RVK_Undefined), false, -1, "f_test argument 1 incorrect type (undefined) expecting a ds_map"},
        {v.Object(OBJK_Struct), false, -1, "f_test argument 1 incorrect type (struct) expecting a ds_map"},
        {v.Object(OBJK_Method), true, -1, ""},
        // Other kinds go through VXGI32, with its message even when quiet.
        {v.Str("map"), true, 0, "f_test argument 1 incorrect type (string) expecting a Number (VXGI32)"},
    };
    for (const Case& c : cases)
    {
        Fresh();
        EXPECT_EQ(Arg_GetRefIndex(&c.value, 0, dsMap, c.quiet), c.expected);
        ExpectReport(c.message, "ref case " + std::to_string(&c - cases));
    }
}

TEST_F(ArgGetters, RefInRangeAndValidated)
{
    const uint32_t sprite = (uint32_t)Ref_FindType("sprite");
    int a, b;
    // The empty middle slot stands for an index that is in range but has nothing behind it. With
    // this table index 1 is reported like one out of range; with no table given, only the limits
    // count and the same index passes.
    const void* table[3] = {&a, nullptr, &b};
    struct Case
    {
        RValue value;
        const void* const* table;
        bool rangeQuiet, typeQuiet;
        // The requested index comes back even when it was reported: 5 against a limit of 3 still
        // returns 5. The return value alone does not tell a caller that the check failed.
        int32_t expected;
        const char* message;
    } cases[] = {
        {v.Ref("sprite", 2), table, false, false, 2, ""},
        {v.Num(5), nullptr, false, false, 5,
         "f_test argument 1 invalid reference to (sprite) - requested 5 max is 3"},
        {v.Num(-1), table, false, false, -1,
         "f_test argument 1 invalid reference to (sprite) - requested -1 max is 3"},
        {v.Num(1), table, false, false, 1,
         "f_test argument 1 invalid reference to (sprite) - requested 1 max is 3"},
        {v.Num(1), nullptr, false, false, 1, ""},
        {v.Num(99), table, true, false, 99, ""},
        // A wrong type quietly gives -1, which the range check then reports.
        {v.Ref("room", 0), table, false, true, -1,
         "f_test argument 1 invalid reference to (sprite) - requested -1 max is 3"},
    };
    for (const Case& c : cases)
    {
        Fresh();
        EXPECT_EQ(Arg_GetRefInRange(&c.value, 0, sprite, 3, c.table, c.rangeQuiet, c.typeQuiet), c.expected);
        ExpectReport(c.message, "range case " + std::to_string(&c - cases));
    }

    // The check gets the plain index. Passing null in its place accepts any index, and the quiet
    // flag drops the message but still returns the refused number.
    auto even = [](int32_t i) { return i % 2 == 0; };
    RValue four = v.Num(4), three = v.Num(3);
    Fresh();
    EXPECT_EQ(Arg_GetRefValidated(&four, 0, sprite, even, false, false), 4);
    EXPECT_EQ(Arg_GetRefValidated(&three, 0, sprite, nullptr, false, false), 3);
    EXPECT_EQ(Arg_GetRefValidated(&three, 0, sprite, even, true, false), 3);
    EXPECT_EQ(AllOutput(), "");
    EXPECT_EQ(Arg_GetRefValidated(&three, 0, sprite, even, false, false), 3);
    ExpectReport("f_test argument 1 invalid reference to (sprite) - requested 3", "validated");
}

// ---- callables ---------------------------------------------------------------------------------

namespace
{
// What F_Method saw on its last call. The record is global, so a test must clear it before relying
// on the call count.
struct MethodCall
{
    int calls = 0;
    uint32_t contextKind = 0;
    double function = 0;
    int32_t argc = 0;
    CScriptObject* self = nullptr;
    const char* current = nullptr;
} g_method;

// Records its arguments; the result is a marker value in place of a method object.
void F_Method(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // The first argument is the context the method should be bound to and the second is the
    // function number. Storing the current builtin's name shows which entry was active during the
    // nested call.
    g_method.calls++;
    g_method.argc = argc;
    g_method.contextKind = RValue_Kind(args[0]);
    g_method.function = args[1].val;
    g_method.self = self;
    g_method.current = Function_GetName(g_pCurrentBuiltin);
    result = RValue_Real(-12345);
}
} // namespace

TEST_F(ArgGetters, CallableValuesAndFunctionNumbers)
{
    g_method = {};
    // The order fixes the numbers used below: "first" is function 0 and "method" is 1, while the
    // script gets 100000. Arg_GetCallable builds a method value by running the builtin registered
    // as "method", so that entry must exist.
    Function_Add("first", F_One, 0, false);
    Function_Add("method", F_Method, 2, false);
    Script_Add("scr", nullptr);
    RValue self = v.Object(OBJK_Instance);

    RValue st = v.Object(OBJK_Method);
    // The last three are refused for different reasons: 100001 is one past the only script, a
    // sprite handle is not a script handle, and a string is not looked up as a function name.
    RValue args[] = {
        st, v.Num(0), v.Ref("script", 100000), v.Num(100001), v.Ref("sprite", 0), v.Str("first")};
    // A value that is already a method is returned in place, as a pointer into the caller's own
    // array, and no nested call is made.
    EXPECT_EQ(Arg_GetCallable(args, 0, self.pObj, nullptr), &args[0]);
    EXPECT_EQ(g_method.calls, 0);

    RValue* m = Arg_GetCallable(args, 1, self.pObj, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->val, -12345);
    EXPECT_EQ(g_method.calls, 1);
    EXPECT_EQ(g_method.argc, 2);
    EXPECT_EQ(g_method.contextKind, (uint32_t)RVK_Undefined);
    EXPECT_EQ(g_method.function, 0);
    EXPECT_EQ(g_method.self, self.pObj);
    EXPECT_STREQ(g_method.current, "method");
    EXPECT_EQ(g_pCurrentBuiltin, &g_testEntry); // restored after the nested call

    m = Arg_GetCallable(args, 2, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(g_method.function, 100000);
    EXPECT_EQ(AllOutput(), "");

    for (int32_t i : {3, 4, 5})
    {
        Fresh();
        // These messages print the index as given, counted from 0, unlike those of the number
        // getters.
        EXPECT_EQ(Arg_GetCallable(args, i, nullptr, nullptr), nullptr);
        ExpectReport("f_test :: argument " + std::to_string(i) + " is neither a method or a function",
                     "not callable " + std::to_string(i));
    }
    // Still two calls, so the refused values were turned down before the "method" builtin was run.
    EXPECT_EQ(g_method.calls, 2);
}

// ---- arguments that were not given ---------------------------------------------------------------

namespace
{
// The numbers and the bool start at values other than the expected results, so a getter that was
// not reached would show up as a failure.
struct Seen
{
    int32_t i32 = 1;
    double r = 1;
    bool b = true;
    std::string s;
    int32_t ref = 0;
    RValue* callable = nullptr;
    bool nullArgs = false;
} g_seen;

// Registered for one argument; reads the second, and at negative indices.
void F_ReadsTooFar(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // This read must stay first. Only the first fatal error of a run is shown, and the test looks
    // for the message of exactly this call.
    g_seen.i32 = VXGI32(args, 1);
    g_seen.r = VXGR(args, -1);
    g_seen.b = VXGB(args, 1);
    g_seen.s = VXGS(args, 1);
    g_seen.ref = Arg_GetRefIndex(args, 1, 0x2000001, true);
    g_seen.callable = Arg_GetCallable(args, 1, nullptr, nullptr);
    // A null argument array must be tolerated too, giving 0 and false and not being read.
    g_seen.nullArgs = VXGI32(nullptr, 0) == 0 && VXGB(nullptr, 0) == false;
    result = RValue_Real(1);
}
} // namespace

TEST_F(ArgGetters, ArgumentsBeyondTheCountReadAsUndefined)
{
    Function_Add("reads_too_far", F_ReadsTooFar, 1, false);
    // The slot after the one argument holds a number the getters must not see.
    RValue args[2] = {v.Num(1), v.Num(42)};
    RValue result = RValue_Undefined();
    g_seen = {};
    // Function_Call has to make the called entry current by itself for the message to name it, and
    // must put the earlier value back. Starting from null makes both visible.
    g_pCurrentBuiltin = nullptr;
    Function_Call(Function_Get(0), result, nullptr, nullptr, 1, args);
    EXPECT_EQ(result.val, 1);
    EXPECT_EQ(g_seen.i32, 0);
    EXPECT_EQ(g_seen.r, 0);
    EXPECT_FALSE(g_seen.b);
    EXPECT_EQ(g_seen.s, "undefined");
    EXPECT_EQ(g_seen.ref, -1);
    EXPECT_EQ(g_seen.callable, nullptr);
    EXPECT_TRUE(g_seen.nullArgs);
    // The first report names the builtin and the missing argument as undefined.
    ExpectReport("reads_too_far argument 2 incorrect type (undefined) expecting a Number (VXGI32)",
                 "beyond count");
    EXPECT_EQ(g_pCurrentBuiltin, nullptr);

    // Within the count the same getter reads the argument.
    args[0] = v.Num(1);
    Fresh();
    g_seen = {};
    // The limit is the count passed with this call, not the one argument the function was
    // registered for. With 2 passed, the second slot is readable and gives 42.
    Function_Call(Function_Get(0), result, nullptr, nullptr, 2, args);
    EXPECT_EQ(g_seen.i32, 42);
}

// ---- nursery ---------------------------------------------------------------------------------------

TEST(Nursery, OnlyTheLastBlockCanBeGivenBack)
{
    // These tests have no fixture, and the nursery is shared by the whole program, so each one
    // resets it at the start and again at the end.
    Nursery_FrameReset();
    uint8_t* a = (uint8_t*)Nursery_Alloc(24);
    uint8_t* b = (uint8_t*)Nursery_Alloc(40);
    ASSERT_TRUE(a && b);
    memset(a, 0xAA, 24);
    memset(b, 0xBB, 40);
    Nursery_Free(a); // not the most recent: ignored
    uint8_t* c = (uint8_t*)Nursery_Alloc(8);
    // The new block must lie wholly outside the range from a to the end of b. Had freeing a rolled
    // the nursery back, c would land on bytes still in use, and the patterns checked next could be
    // damaged.
    EXPECT_TRUE(c < a || c >= b + 40);
    EXPECT_EQ(a[23], 0xAA);
    EXPECT_EQ(b[0], 0xBB);
    Nursery_Free(c);
    // c was the most recent block, so freeing it moves the nursery back and a request of the same
    // size gets the same address.
    EXPECT_EQ(Nursery_Alloc(8), c); // its bytes came back
    Nursery_Free(Nursery_Alloc(16));
    Nursery_Free(nullptr);
    EXPECT_EQ(Nursery_Alloc(-1), nullptr);

    // Every block is aligned for a value, whatever lengths came before.
    Nursery_Alloc(3);
    // Three bytes would leave the next block at an odd address unless lengths are rounded up;
    // values hold 8-byte payloads.
    EXPECT_EQ((uintptr_t)Nursery_Alloc(16) % 8, 0u);
    Nursery_FrameReset();
}

TEST(Nursery, SettlesAtTheLargestFrameAndReusesItsMainBlock)
{
    Nursery_FrameReset();
    int32_t start = Nursery_Size();
    // Larger than the whole current size whatever earlier tests left behind, so this request is
    // certain not to fit the main block.
    int32_t big = start + 10000;
    uint8_t* x = (uint8_t*)Nursery_Alloc(big); // does not fit: an overflow block
    ASSERT_NE(x, nullptr);
    memset(x, 1, (size_t)big);
    int32_t grown = Nursery_Size();
    EXPECT_GE(grown, big);
    // The nursery grows to at least one and a half times the request: for 10000 bytes that is
    // 15000. The margin lets a slightly larger frame fit without growing again.
    EXPECT_GE(grown, big / 2 * 3);

    Nursery_FrameReset();
    EXPECT_EQ(Nursery_Size(), grown);
    // The next frame's blocks come out of one main block, one after the other,
    // and the size stays.
    uint8_t* p = (uint8_t*)Nursery_Alloc(grown / 2);
    // A half and a quarter of the size together leave room to spare, so both blocks must come from
    // the main block. The second starts at the first one's length rounded up to 8: with a size of
    // 15000, 7500 becomes 7504.
    uint8_t* q = (uint8_t*)Nursery_Alloc(grown / 4);
    ASSERT_TRUE(p && q);
    EXPECT_EQ(q, p + ((grown / 2 + 7) & ~7));
    memset(p, 2, (size_t)(grown / 2));
    memset(q, 3, (size_t)(grown / 4));
    Nursery_FrameReset();
    EXPECT_EQ(Nursery_Size(), grown);
    EXPECT_EQ(Nursery_Alloc(16), p); // a reset starts the main block afresh
    Nursery_FrameReset();
}

TEST(Nursery, ThreadsGetDisjointBlocks)
{
    Nursery_FrameReset();
    constexpr int kThreads = 4, kBlocks = 200;
    // Each thread appends only to its own inner vector, and the outer one has its full size before
    // any thread starts, so the bookkeeping needs no lock. The nursery is the only thing the
    // threads compete for.
    std::vector<std::vector<uint8_t*>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t, &blocks]
            {
                for (int i = 0; i < kBlocks; ++i)
                {
                    // Sizes run from 40 to 88 bytes. Every block is at least 40 long, so the fill
                    // and the later check can use 40 bytes for all of them.
                    uint8_t* p = (uint8_t*)Nursery_Alloc(40 + (i % 7) * 8);
                    // The mark differs per thread, so blocks shared by two threads would show a
                    // foreign byte. A null result is stored as well and fails the test later, on
                    // the main thread.
                    if (p) memset(p, t + 1, 40);
                    blocks[t].push_back(p);
                }
            });
    // All threads must be finished before the blocks are read, so that every write is done. The
    // nursery is reset only after the check, since a reset gives the same memory out again.
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        for (uint8_t* p : blocks[t])
        {
            ASSERT_NE(p, nullptr);
            for (int k = 0; k < 40; ++k)
                ASSERT_EQ(p[k], t + 1);
        }
    Nursery_FrameReset();
}

// ---- end to end ---------------------------------------------------------------------------------------

namespace
{
// test_kinds(int, bool, real): the sum of what its getters gave.
void F_TestKinds(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // The getters may run in any order within this sum, as C++ does not fix it. Each script below
    // has at most one wrong argument, so there is just one message to expect.
    result = RValue_Real(VXGI32(args, 0) + (VXGB(args, 1) ? 1 : 0) + VXGR(args, 2));
}
} // namespace

TEST(FunctionEndToEnd, WrongArgumentKindsPrintTheExactMessages)
{
    void (*saved)() = g_RunnerEmbedderBuiltins;
    // The hook is a plain function pointer, so the lambda cannot capture anything. It has to be
    // set before the game is built and is put back right after, so games made by later tests do
    // not register test_kinds.
    g_RunnerEmbedderBuiltins = [] { Function_Add("test_kinds", F_TestKinds, 3, false); };
    // Arguments are pushed last first. call.i show_debug_message 0 leaves undefined.
    const char* src = R"(
.code good
    push.d 1.5
    conv.d.v
    push.b 1
    conv.b.v
    push.s "40"
    conv.s.v
    call.i test_kinds 3
    ret.v
.end
.code wrong_int
    push.d 1.5
    conv.d.v
    push.b 1
    conv.b.v
    push.s "x12"
    conv.s.v
    call.i test_kinds 3
    ret.v
.end
.code wrong_bool
    push.d 1.5
    conv.d.v
    push.s "yes"
    conv.s.v
    push.i 2
    conv.i.v
    call.i test_kinds 3
    ret.v
.end
.code wrong_real
    call.i show_debug_message 0
    push.b 1
    conv.b.v
    push.i 2
    conv.i.v
    call.i test_kinds 3
    ret.v
.end
)";
    testgame::Game g(src);
    g_RunnerEmbedderBuiltins = saved;
    ASSERT_TRUE(g.ok()) << g.error();

    struct Case
    {
        const char* entry;
        // A refused argument adds 0 and the sum still goes on. The first script gives 40 + 1 + 1.5
        // = 42.5, wrong_int 0 + 1 + 1.5 = 2.5, wrong_bool 2 + 0 + 1.5 = 3.5 and wrong_real 2 + 1 +
        // 0 = 3.
        double result;
        const char* message; // null: no error
    } cases[] = {
        {"good", 42.5, nullptr},
        {"wrong_int", 2.5, "test_kinds argument 1 incorrect type (string) expecting a Number (VXGI32)"},
        {"wrong_bool", 3.5, "test_kinds argument 2 incorrect type (string) expecting a Boolean (VXGB)"},
        {"wrong_real", 3, "test_kinds argument 3 incorrect type (undefined) expecting a Number (VXGR)"},
    };
    for (const Case& c : cases)
    {
        // Clears the shown-error state and the captured text before each entry; otherwise the
        // second wrong script would stay silent, or match text left by the first.
        Error_ResetForRestart();
        g.ClearOutput();
        RValue r = g.Run(c.entry);
        EXPECT_EQ(RValue_Kind(r), (uint32_t)RVK_Number) << c.entry;
        EXPECT_EQ(r.val, c.result) << c.entry;
        RValue_Free(&r);
        std::string out = g.OutputText();
        // Without an expected message only the words "incorrect type" are ruled out, so other
        // output of the game does not fail the test.
        if (c.message)
            EXPECT_NE(out.find(c.message), std::string::npos) << c.entry << ":\n" << out;
        else
            EXPECT_EQ(out.find("incorrect type"), std::string::npos) << c.entry << ":\n" << out;
    }
    Error_ResetForRestart();
}
