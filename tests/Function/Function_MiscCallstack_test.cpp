// The script call stack as an array from nested scripts, and the clipboard
// builtins over the host's pasteboard (the process's own text when headless), in
// games run through the runner's whole start-up.
#include "Host/Host_Clipboard.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using Lines = std::vector<std::string>;

std::string Say(const std::string& format, const std::string& value)
{
    return value + "    push.s \"t: " + format + "\"\n    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";
}

class MiscHostGame : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        HostClipboard_Reset();
        HostGame::TearDown();
    }
    Lines Traced(const std::string& body, const std::string& more = "")
    {
        const std::string source = more + ".code control_create\n" + body + "    exit.i\n.end\n" +
                                   ".object Control\n    .event create 0 control_create\n.endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
        Lines out;
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0) out.push_back(l.substr(3));
        return out;
    }
};
} // namespace

// control_create calls outer (at line 22 of the .asm), which calls inner (line 2
// of its source), which asks for the whole stack and for its innermost entry
// alone: each caller is named at the line of its call.
TEST_F(MiscHostGame, TheCallstackListsNestedScriptsInnermostFirst)
{
    const std::string scripts = R"asm(
.code inner
    .source "a = 1\nstack = debug_get_callstack()\nshort = debug_get_callstack(1)"
    .pos 6
    call.i debug_get_callstack 0
    pop.v.v global.stack
    .pos 36
    push.i 1
    conv.i.v
    call.i debug_get_callstack 1
    pop.v.v global.short
    exit.i
.end
.code outer
    .source "b = 2\ninner()"
    .pos 6
    call.i inner 0
    popnull.v
    exit.i
.end
)asm";
    const Lines traced = Traced(Call("outer") + "    popnull.v\n" + Say("stack {0}", Get("stack")) +
                                    Say("short {0}", Get("short")),
                                scripts);
    EXPECT_EQ(traced, (Lines{"stack [ \"inner:2\",\"outer:2\",\"control_create:22\",0 ]", "short [ \"inner:3\",0 ]"}));
}

TEST_F(MiscHostGame, TheClipboardKeepsTheTextSet)
{
    const Lines traced =
        Traced(Say("has {0}", Call("clipboard_has_text")) + Say("none {0}", Call("clipboard_get_text")) +
               Say("set {0}", Call("clipboard_set_text", {Str("h\xc3\xa9llo \xe2\x9c\x93")})) +
               Say("has {0}", Call("clipboard_has_text")) + Say("text {0}", Call("clipboard_get_text")));
    EXPECT_EQ(traced, (Lines{"has 0", "none undefined", "set 0", "has 1", "text h\xc3\xa9llo \xe2\x9c\x93"}));
    std::string text;
    ASSERT_TRUE(HostClipboard_GetText(&text));
    EXPECT_EQ(text, "h\xc3\xa9llo \xe2\x9c\x93");
}
