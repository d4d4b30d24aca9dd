// The built-in variable table and the name lookups.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// One getter serves every filler entry of the overflow test, which only counts entries and looks
// up names, so the constant 0 is never read there.
bool GetZero(CScriptObject*, int32_t, RValue* out)
{
    *out = RValue_Real(0);
    return true;
}
} // namespace

TEST(BuiltInTable, RegistrationOrderLookupsAndNames)
{
    Variable_BuiltIn_Init();
    // The argument variables follow the instance ones, so this count is the index of the first of
    // them. Offsets from it still hold when an instance variable is added: argumentN sits at first
    // + 2 + N, so argument15 is at first + 17.
    const int32_t first = Variable_BuiltIn_InstanceCount();
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), first);
    EXPECT_EQ(Variable_BuiltIn_Find("argument"), first + 1);
    EXPECT_EQ(Variable_BuiltIn_Find("argument0"), first + 2);
    EXPECT_EQ(Variable_BuiltIn_Find("argument15"), first + 17);
    EXPECT_EQ(Variable_BuiltIn_Find("argument_count"), first + 18);
    EXPECT_EQ(Variable_BuiltIn_Find("never_registered"), -1);
    EXPECT_STREQ(Variable_BuiltIn_GetName(-1), "<unknown built-in variable>");
    // The count is one past the last index; both ends of the range give a placeholder text, not
    // null.
    EXPECT_STREQ(Variable_BuiltIn_GetName(Variable_BuiltIn_Count()), "<unknown built-in variable>");
    EXPECT_FALSE(Variable_BuiltIn_Get(first + 18)->settable);
    EXPECT_TRUE(Variable_BuiltIn_Get(first + 1)->settable);
    Variable_BuiltIn_Free();
    EXPECT_EQ(Variable_BuiltIn_Count(), 0);
}

TEST(BuiltInTable, FiveHundredSlotsThenTheOverflowMessage)
{
    Variable_BuiltIn_Init();
    std::string out;
    testing::internal::CaptureStdout();
    // Init has already filled part of the table, so the loop starts at the current count and ends
    // with it exactly full.
    for (int i = Variable_BuiltIn_Count(); i < BUILTIN_VARIABLE_MAX; ++i)
        Variable_BuiltIn_Add(("filler_" + std::to_string(i)).c_str(), GetZero, nullptr);
    EXPECT_EQ(Variable_BuiltIn_Count(), BUILTIN_VARIABLE_MAX);
    // A full table drops the entry and prints the message to stdout, hence the capture around the
    // calls.
    Variable_BuiltIn_Add("one_too_many", GetZero, nullptr);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Variable_BuiltIn_Count(), BUILTIN_VARIABLE_MAX);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
    EXPECT_NE(out.find("Ludoforge: INTERNAL ERROR: Adding too many variables"), std::string::npos) << out;
    Variable_BuiltIn_Free();
}

TEST(VariableNames, SchemesAndLookupsByKind)
{
    Variable_BuiltIn_Init();
    Variable_InitNameTables(0, 4, 0);
    int32_t speed = Variable_RegisterInstanceName("speedy");
    EXPECT_EQ(Variable_RegisterInstanceName("speedy"), speed);
    // New ids start far above any built-in index, so one number tells which table a name belongs
    // to.
    EXPECT_GE(speed, 100000);
    // A built-in's name gives its index, not a new id.
    EXPECT_EQ(Variable_RegisterInstanceName("argument_count"), Variable_BuiltIn_Find("argument_count"));
    EXPECT_STREQ(Variable_GetName(speed), "speedy");
    EXPECT_STREQ(Variable_GetName(999999), "<unknown variable>");
    // Kind 3 searches the built-ins and kind 1 the instance names; neither falls back to the
    // other.
    EXPECT_EQ(Variable_FindSlotByKind("argument_count", 3), Variable_BuiltIn_Find("argument_count"));
    EXPECT_EQ(Variable_FindSlotByKind("speedy", 3), -1);
    EXPECT_EQ(Variable_FindSlotByKind("speedy", 1), speed);
    EXPECT_EQ(Variable_FindSlotByName("argument_count"), -1);
    EXPECT_EQ(Variable_FindSlot("nobody"), -1);
    // Only this call creates the slot; the plain lookup before it added nothing.
    int32_t added = Variable_FindOrAddSlot("nobody");
    EXPECT_EQ(Variable_FindSlot("nobody"), added);
    Variable_FreeNameTables();
    Variable_BuiltIn_Free();
}

TEST(VariableAccessBits, PoppedTargetsAndArrayBuildingReads)
{
    // The first pop stores 3 in n of the instance. The second stores 5 in grid[0], the array made
    // by the array-building read. The sum is n + grid[0] = 3 + 5 = 8.
    const char* src = R"(
.code main
    ; target from the stack: -7 pushed as an int32 beneath the reference
    push.i 3
    push.i -7
    pop.v.i local.n!noindex
    ; array-building read of a fresh local, then an element store and read
    push.i 0
    push.v local.grid!immtarget|arraybuild
    popnull.v
    push.i 5
    push.i 0
    pop.v.i local.grid!immtarget
    push.i -7
    push.v local.n!noindex
    push.i 0
    push.v local.grid!immtarget
    add.v.v
    ret.v
.end
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    std::string last = g_pLastErrorText ? g_pLastErrorText->Text() : "";
    ASSERT_EQ(RValue_Kind(r), RVK_Number) << last;
    EXPECT_EQ(r.val, 8) << last;
}
