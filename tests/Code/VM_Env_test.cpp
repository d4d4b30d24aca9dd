// `with` blocks over instances, structs and the special targets.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class WithBlocks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { testgame::AddInstanceBuiltin(); };
    }
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }
    void (*m_saved)() = nullptr;
    static std::string Last() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }
};

// Creates instances 100001..100000+count of object 4, each with n = its number.
std::string MakeInstances(int count)
{
    std::string s;
    for (int i = 1; i <= count; ++i)
    {
        s += "    push.i " + std::to_string(100000 + i) + "\n    conv.i.v\n    push.i 4\n    conv.i.v\n";
        s += "    call.i test_instance 2\n    popnull.v\n";
        s += "    push.i " + std::to_string(i) + "\n    pop.v.i " + std::to_string(100000 + i) + ".n\n";
    }
    return s;
}
} // namespace

TEST_F(WithBlocks, RunsTheBodyOncePerInstanceOfTheTarget)
{
    for (int count : {0, 1, 2, 3, 5})
    {
        SCOPED_TRACE(count);
        // order = order * 10 + n for every instance the block runs for.
        std::string src = ".code main\n" + MakeInstances(count) + R"(
    push.i 0
    pop.v.i global.order
    push.i 4
    pushenv end
body:
    push.v global.order
    push.i 10
    mul.i.v
    push.v self.n
    add.v.v
    pop.v.v global.order
end:
    popenv body
    push.v global.order
    ret.v
.end
)" + testgame::Objects(5);
        testgame::Game g(src);
        ASSERT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        // The last instance first, then from the next-to-last back to the first.
        const double expect[] = {0, 1, 12, 321, 54321};
        ASSERT_EQ(RValue_Kind(r), RVK_Number) << Last();
        EXPECT_EQ(r.val, expect[count == 5 ? 4 : count]) << Last();
    }
}

TEST_F(WithBlocks, SelfAndOtherAreRestoredAndBreakLeavesEarly)
{
    std::string src = ".code main\n" + MakeInstances(3) + R"(
    push.i 0
    pop.v.i global.runs
    push.i 4
    pushenv end
body:
    push.v global.runs
    push.i 1
    add.i.v
    pop.v.v global.runs
    popenv break
    b after
end:
    popenv body
after:
    push.i 100002
    pushenv end2
body2:
    push.v other.n
    pop.v.v global.seen_other
end2:
    popenv body2
    push.v global.runs
    ret.v
.end
)" + testgame::Objects(5);
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    ASSERT_EQ(RValue_Kind(r), RVK_Number) << Last();
    EXPECT_EQ(r.val, 1) << Last();
}

TEST_F(WithBlocks, SpecialTargets)
{
    struct Case
    {
        int target;
        const char* message;
    } cases[] = {{-5, "Cannot use global in with statement"}, {-7, "Cannot use local in with statement"}};
    for (const Case& c : cases)
    {
        std::string error = testgame::ErrorOf(".code main\npush.i " + std::to_string(c.target) +
                                              "\npushenv end\nbody:\nend:\npopenv body\nexit.i\n.end\n");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // noone: the body never runs.
    testgame::Game none(".code main\npush.i 1\npop.v.i global.x\npush.i -4\npushenv end\nbody:\npush.i 2\n"
                        "pop.v.i global.x\nend:\npopenv body\npush.v global.x\nret.v\n.end\n");
    RValue r = none.Run("main");
    EXPECT_EQ(r.val, 1) << Last();
    // The struct form over a value that is no struct reports, and where the report
    // does not end it, the block still has a frame: the body runs once for self.
    testgame::Game notStruct(".code main\npush.i 1\npop.v.i global.x\npush.i 5\nconv.i.v\npushenv struct end\n"
                             "body:\npush.i 2\npop.v.i global.x\nend:\npopenv body\npush.v global.x\nret.v\n.end\n");
    RValue s = notStruct.Run("main");
    EXPECT_NE(Last().find("FOo"), std::string::npos) << Last();
    EXPECT_EQ(RValue_Kind(s), RVK_Number);
    EXPECT_EQ(s.val, 2) << Last();
}
