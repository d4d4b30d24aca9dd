// The interpreter's breakpoints: the table's limits, a stop that still runs the
// instruction it replaced and re-arms after it, conditions at the 0.5 line, the
// suspended switch, and the call-stack text a stop sees. The debugger's pause and
// its condition evaluation are test doubles here; the link is tested end to end
// under tests/Debug.
#include "Files/Code/VM_Debug.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testgame::Game;

namespace
{
// Offsets: each push.s is 8 bytes, conv 4, the call 8, popnull 4.
const char* kSource = ".code main\n"
                      "    push.s \"a\"\n"
                      "    conv.s.v\n"
                      "    call.i show_debug_message 1\n"
                      "    popnull.v\n"
                      "    push.s \"b\"\n" // offset 24
                      "    conv.s.v\n"
                      "    call.i show_debug_message 1\n"
                      "    popnull.v\n"
                      "    exit.i\n"
                      ".end\n";

std::vector<int32_t> g_stops;
std::string g_stackText;

bool RecordStop()
{
    g_stops.push_back(VM_CurrentState ? VM_CurrentState->pc : -1);
    char* text = VM_GetCallStackText();
    g_stackText = text ? text : "";
    MemMgr_Free(text);
    return false;
}

// A condition is the double it carries; one byte stands for a failed evaluation.
bool EvaluateDouble(const uint8_t* bytes, int32_t size, double* value)
{
    if (size != 8) return false;
    memcpy(value, bytes, 8);
    return true;
}

class VMBreakpoints : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_VMDebugger;
        g_VMDebugger.pauseAndWait = RecordStop;
        g_VMDebugger.evaluateCondition = EvaluateDouble;
        g_VMDebugger.serverExists = false;
        g_VMDebuggerInterface = true;
        g_stops.clear();
        VM_ResetBreakpoints();
    }
    void TearDown() override
    {
        VM_ClearBreakpoints();
        g_VMBreakpointsSuspended = false;
        g_VMDebuggerInterface = false;
        g_VMDebugger = m_saved;
    }
    static uint64_t At(Game& g, int32_t offset)
    {
        CCodeBlock* c = g.Code("main");
        return c && c->m_pVM ? (uint64_t)(uintptr_t)c->m_pVM->m_pCode + (uint64_t)offset : 0;
    }
    VMDebugger m_saved;
};

TEST_F(VMBreakpoints, OnlyInstructionStartsOfLoadedCodeTakeASlotAnd255AtMost)
{
    Game g(kSource);
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_FALSE(VM_AddBreakpoint(At(g, 4), 0, nullptr));  // an operand word
    EXPECT_FALSE(VM_AddBreakpoint(At(g, 2), 0, nullptr));  // not on a word
    EXPECT_FALSE(VM_AddBreakpoint(At(g, 52), 0, nullptr)); // past the code
    EXPECT_FALSE(VM_AddBreakpoint(0x1234, 0, nullptr));
    EXPECT_FALSE(VM_AddBreakpoint(VM_FREE_BREAKPOINT, 0, nullptr));
    ASSERT_TRUE(VM_AddBreakpoint(At(g, 24), 0, nullptr));
    EXPECT_FALSE(VM_AddBreakpoint(At(g, 24), 0, nullptr)); // the same address keeps one slot
    EXPECT_EQ(VM_BreakpointCount(), 1);
    // Fill the table: only the first 255 slots are handed out.
    for (int32_t i = 1; i < 255; ++i)
    {
        g_VMBreakpoints[i].address = At(g, 0) + 0x100000 + 4 * (uint64_t)i; // taken, never applied
    }
    EXPECT_FALSE(VM_AddBreakpoint(At(g, 0), 0, nullptr)); // the 256th
    EXPECT_EQ(g_VMBreakpoints[255].address, VM_FREE_BREAKPOINT);
    for (int32_t i = 1; i < 255; ++i) g_VMBreakpoints[i].address = VM_FREE_BREAKPOINT;
    EXPECT_TRUE(VM_RemoveBreakpoint(At(g, 24)));
    EXPECT_EQ(g_VMBreakpoints[0].address, VM_FREE_BREAKPOINT);
}

TEST_F(VMBreakpoints, AStopRunsTheReplacedInstructionAndReArms)
{
    Game g(kSource);
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_TRUE(VM_AddBreakpoint(At(g, 24), 0, nullptr));
    VM_ApplyBreakpoints();
    for (int run = 0; run < 2; ++run)
    {
        g.ClearOutput();
        RValue r = g.Run("main");
        RValue_Free(&r);
        EXPECT_EQ(g.OutputText(), "a\nb\n");
    }
    EXPECT_EQ(g_stops, (std::vector<int32_t>{24, 24}));
    // The stop sees the running function with its line ("name:line").
    EXPECT_EQ(g_stackText.rfind("main:", 0), 0u) << g_stackText;
    EXPECT_EQ(g_stackText.back(), '\n');
    // The code reads clean once restored.
    VM_RestoreBreakpoints();
    EXPECT_NE(*(const uint32_t*)(uintptr_t)At(g, 24), VM_BREAKPOINT_WORD);
}

TEST_F(VMBreakpoints, ConditionsStopAboveOneHalfOrWhenTheyFail)
{
    struct Case
    {
        std::vector<uint8_t> condition;
        bool stops;
    };
    auto real = [](double d)
    {
        std::vector<uint8_t> b(8);
        memcpy(b.data(), &d, 8);
        return b;
    };
    const std::vector<Case> cases = {{real(0.5), false}, {real(0.51), true}, {real(-3), false}, {{1}, true}};
    for (const Case& c : cases)
    {
        Game g(kSource);
        ASSERT_TRUE(g.ok()) << g.error();
        g_stops.clear();
        VM_ResetBreakpoints();
        ASSERT_TRUE(VM_AddBreakpoint(At(g, 24), (int32_t)c.condition.size(), c.condition.data()));
        VM_ApplyBreakpoints();
        RValue r = g.Run("main");
        RValue_Free(&r);
        EXPECT_EQ(g.OutputText(), "a\nb\n");
        EXPECT_EQ(g_stops.size(), c.stops ? 1u : 0u) << c.condition.size();
        VM_ClearBreakpoints();
    }
}

TEST_F(VMBreakpoints, SuspendedBreakpointsRunTheInstructionButStayOut)
{
    Game g(kSource);
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_TRUE(VM_AddBreakpoint(At(g, 24), 0, nullptr));
    VM_ApplyBreakpoints();
    g_VMBreakpointsSuspended = true;
    for (int run = 0; run < 2; ++run)
    {
        g.ClearOutput();
        RValue r = g.Run("main");
        RValue_Free(&r);
        EXPECT_EQ(g.OutputText(), "a\nb\n");
    }
    EXPECT_EQ(g_stops.size(), 1u); // the word already there, then never again
}

TEST(VMCallStackText, OutsideBytecode)
{
    char* text = VM_GetCallStackText();
    EXPECT_STREQ(text, "allocated_outside_vm:-1");
    MemMgr_Free(text);
}
} // namespace
