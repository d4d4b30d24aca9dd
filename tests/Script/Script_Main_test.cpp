// The script table: SCPT and GLOB from the archive, names, lookups, execution.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Script/Script_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

// init stores 5 through self and main reads it back through global, so the sum 7 + 5 = 12 comes
// out only if both names reach the same store.
TEST(ScriptTable, GlobalInitRunsWithTheGlobalStoreAsSelf)
{
    const char* src = R"(
.code init
    push.i 7
    pop.v.i global.answer
    push.i 5
    pop.v.i self.other_answer
    exit.i
.end
.glob init
.code main
    push.v global.answer
    push.v global.other_answer
    add.v.v
    ret.v
.end
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), RVK_Number) << (g_pLastErrorText ? g_pLastErrorText->Text() : "");
    EXPECT_EQ(r.val, 12);
}

TEST(ScriptTable, NamesPrefixesAndLookups)
{
    const char* src = R"(
.script lfl_Script_walk walk
.script plain walk
.script lfl_Script_walk run
.code walk
    push.i 1
    ret.i
.end
.code run
    push.i 2
    ret.i
.end
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(Script_GetCount(), 3);
    EXPECT_STREQ(Script_GetName(0), "walk");
    // A script id is its table index plus 100000, and the name lookup takes either form. With
    // three entries the last valid id is 100002.
    EXPECT_STREQ(Script_GetName(100000), "walk");
    EXPECT_STREQ(Script_GetName(1), "plain");
    EXPECT_STREQ(Script_GetName(7), "<undefined>");
    EXPECT_FALSE(Script_Exists(100003));
    EXPECT_TRUE(Script_Exists(100002));
    // The later of two equal names wins, with or without the prefix.
    EXPECT_EQ(Script_FindIdByName("walk"), 100002);
    EXPECT_EQ(Script_FindIdByName("lfl_Script_walk"), 100002);
    // Script_Find compares the stored name as it is and returns a bare index, whereas
    // Script_FindIdByName accepts the name without the prefix and returns an id.
    EXPECT_EQ(Script_Find("walk"), -1);
    EXPECT_EQ(Script_Find("lfl_Script_walk"), 2);
    // Asked twice so that a miss is shown to stay a miss when the lookup is repeated.
    EXPECT_EQ(Script_FindByCodeIndex(99), nullptr);
    EXPECT_EQ(Script_FindByCodeIndex(99), nullptr);
    // Code entry 1 is run, which only the third script uses.
    EXPECT_EQ(Script_FindByCodeIndex(1), Script_GetEntry(2));

    RValue r = RValue_Undefined();
    EXPECT_TRUE(Script_Execute(100002, nullptr, nullptr, 0, &r, nullptr));
    EXPECT_EQ(RValue_Kind(r), RVK_Int32);
    EXPECT_EQ(r.v32, 2);
    // Neither -1 nor the first id past the table runs anything; both give false.
    EXPECT_FALSE(Script_Execute(-1, nullptr, nullptr, 0, &r, nullptr));
    EXPECT_FALSE(Script_Execute(100003, nullptr, nullptr, 0, &r, nullptr));
}

namespace
{
// Shared with the builtin below, so a test must reset it before it loads its game.
int g_globRuns = 0;
void F_CountGlob(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue*)
{
    // The global-initialisation code runs with the global store as self and other.
    if (self == g_pGlobal && other == g_pGlobal) ++g_globRuns;
    result = RValue_Undefined();
}
} // namespace

TEST(ScriptTable, GlobalInitRunsOnceAtPreparation)
{
    // The hook is a global that outlives the test. It must be set before the game is built,
    // because the assembled code calls test_count_glob, and put back once that game is gone.
    void (*saved)() = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = [] { Function_Add("test_count_glob", F_CountGlob, 0, false); };
    g_globRuns = 0;
    {
        testgame::Game g(".code init\n    call.i test_count_glob 0\n    popnull.v\n    exit.i\n.end\n.glob init\n"
                         ".code main\n    push.i 1\n    ret.i\n.end\n");
        ASSERT_TRUE(g.ok()) << g.error();
        EXPECT_EQ(g_globRuns, 1);
        RValue r = g.Run("main");
        EXPECT_EQ(r.v32, 1);
        // Running main must not start the initialisation again.
        EXPECT_EQ(g_globRuns, 1);
    }
    g_RunnerEmbedderBuiltins = saved;
}

// A global initialisation that ends the game stops the ones after it; the first
// room is then never entered.
TEST(ScriptTable, GlobalInitStopsOnceTheGameEnds)
{
    // Yields code that pushes the text, converts it to a value, prints it and pops the call's
    // result, leaving the stack as it was.
    auto say = [](const char* text)
    {
        return std::string("    push.s \"") + text + "\"\n    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n";
    };
    struct Case
    {
        const char* name;
        std::string first;
        const char* expect;
    } cases[] = {
        {"ends", say("glob 1") + "    call.i game_end 0\n    popnull.v\n", "glob 1\n"},
        {"runs on", say("glob 1"), "glob 1\nglob 2\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testgame::Game g(".code one\n" + c.first + "    exit.i\n.end\n.code two\n" + say("glob 2") +
                         "    exit.i\n.end\n.glob one\n.glob two\n");
        // Ending the game from initialisation code is not a load failure.
        ASSERT_TRUE(g.ok()) << g.error();
        std::string out;
        // Keeps just the lines that begin with "glob ", so other console output cannot disturb the
        // comparison.
        for (const std::string& line : g.Output())
            if (line.rfind("glob ", 0) == 0) out += line + "\n";
        EXPECT_EQ(out, c.expect);
        // game_end leaves its request in this global; cleared, it cannot end the next case's game
        // early.
        g_PendingRoomCode = ROOM_CODE_NONE;
    }
}
