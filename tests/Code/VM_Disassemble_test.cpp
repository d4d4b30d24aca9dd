// -vmtrace prints each instruction as the assembler reads it.
#include "Files/Code/VM_Exec.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct TraceOn
{
    TraceOn() { g_VMTraceInstructions = g_VMSlowDispatch = true; }
    ~TraceOn() { g_VMTraceInstructions = g_VMSlowDispatch = false; }
};

// The trace lines of entry `main`: offset and instruction text.
std::vector<std::pair<int, std::string>> Traced(const std::vector<std::string>& output)
{
    std::vector<std::pair<int, std::string>> texts;
    for (const std::string& line : output)
        if (line.rfind("main:", 0) == 0)
        {
            std::string text = line.substr(line.find("  ") + 2);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            texts.push_back({std::stoi(line.substr(5, 4)), text});
        }
    return texts;
}
} // namespace

TEST(VMTrace, EachInstructionIsPrintedAsItsSourceLine)
{
    // Every line comes back as written, but the branch: its label is gone, and it
    // names the offset the label stood at (that of exit.i).
    const std::vector<std::string> lines = {
        "pushi.e 0",
        "pop.v.i local.i",
        "push.s \"a \\\"quoted\\\" text\"",
        "conv.s.v",
        "call.i show_debug_message 1",
        "popnull.v",
        "push.d 2.5",
        "push.b true",
        "popnull.b",
        "popnull.d",
        "pushlocal.v i",
        "push.e 1",
        "add.i.v",
        "pop.v.v global.total",
        "pushglobal.v total",
        "pushi.e 3",
        "set.i.v lt",
        "bf done",
        "push.l 9000000000",
        "popnull.l",
        "done:",
        "exit.i",
    };
    std::string source = ".code main\n";
    for (const std::string& line : lines) source += "    " + line + "\n";
    source += ".end\n";
    std::vector<std::string> output;
    {
        TraceOn trace;
        output = testgame::OutputOf(source);
    }
    const std::vector<std::pair<int, std::string>> traced = Traced(output);
    ASSERT_FALSE(traced.empty());
    std::vector<std::string> expect, got;
    for (const std::string& line : lines)
        if (line.back() != ':') expect.push_back(line == "bf done" ? "bf @" : line);
    char target[16];
    snprintf(target, sizeof target, "bf @%04d", traced.back().first);
    for (std::string& e : expect)
        if (e == "bf @") e = target;
    for (const auto& [pc, text] : traced) got.push_back(text);
    EXPECT_EQ(got, expect);
}
