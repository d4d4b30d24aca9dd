// Runtime errors: the three outcomes, the report's header and call stack, the
// box text, warnings and the console's line handling.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Event_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"
#include "Host/Host_Dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Raises errors and warnings and checks the flags they set, the report text, the console lines and
// the dialog. In the fixture's tests the console's log callback appends each line to g_lines,
// while the finished report is read from g_pLastErrorText. All of this state is global and one
// aborting error silences the next, so the fixture resets it around each test. The later tests
// without the fixture cover the call stack of a real script, the abort of an invocation and the
// event names.
std::vector<std::string> g_lines;
void Collect(const char* text) { g_lines.push_back(text); }

class ErrorReport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_lines.clear();
        g_ConsoleOutput.logCallback = Collect;
        // Without this reset an aborting error from an earlier test would keep the next VM_Error
        // from showing anything.
        Error_ResetForRestart();
        g_ErrorContext = ErrorContext{};
        g_ErrorRaised = g_ErrorOccurred = false;
    }
    void TearDown() override
    {
        g_ConsoleOutput.logCallback = nullptr;
        // Tests turn these two switches on and leave them on, so they must be cleared here or
        // later errors would be trapped and warnings would abort.
        g_ErrorsTrapped = false;
        g_WarningsAreErrors = false;
        Error_ResetForRestart();
        g_ErrorContext = ErrorContext{};
        g_PendingRoomCode = ROOM_CODE_NONE;
    }
    static std::string Last() { return g_pLastErrorText ? g_pLastErrorText->Text() : ""; }
    static std::string All()
    {
        std::string s;
        for (auto& l : g_lines) s += l;
        return s;
    }
};
} // namespace

TEST_F(ErrorReport, TrappedErrorsOnlyRaiseTheFlag)
{
    g_ErrorsTrapped = true;
    VM_Error("quiet %d", 1);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_FALSE(g_ErrorOccurred);
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(ErrorReport, HeadersByEventKind)
{
    struct Case
    {
        // The first value picks the header: -2 is room creation, -1 a shader, 100000 a time line,
        // and 0 and 2 are object events. The fourth counts actions from zero, so 2 is reported as
        // action number 3. The final flag tells a fragment shader from a vertex shader.
        ErrorContext context;
        const char* expect;
    } cases[] = {
        {{0, 0, 5, 2, -1, "", false}, "ERROR in action number 3\nof Create Event for object <undefined>:\nboom\n"},
        {{2, 4, 5, 0, -1, "", false}, "ERROR in action number 1\nof Alarm Event for alarm 4 for object <undefined>:\nboom\n"},
        {{-2, 0, -1, 0, 7, "", false}, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nboom\n\n"},
        {{-1, 0, -1, 0, -1, "sh_glow", true}, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
        {{-1, 0, -1, 0, -1, "sh_glow", false}, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
        {{100000, 12, 3, 0, -1, "", false}, "ERROR in action number 1\nat time step12 of time line <undefined>:\nboom\n"},
        // No object's event runs, and no script: no event is made up.
        {{0, 0, -1, 0, -1, "", false}, "ERROR outside any event:\nboom\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expect);
        // Needed for each case: otherwise the second error would be silent and Last() would still
        // return the first report.
        Error_ResetForRestart();
        g_ErrorContext = c.context;
        VM_Error("%s", "boom");
        EXPECT_EQ(Last(), c.expect);
        EXPECT_TRUE(g_ErrorOccurred);
    }
}

TEST_F(ErrorReport, ASecondAbortingErrorShowsNothing)
{
    g_PendingRoomCode = ROOM_CODE_NONE;
    VM_Error("first");
    size_t lines = g_lines.size();
    EXPECT_NE(All().find("ERROR!!! :: "), std::string::npos);
    EXPECT_EQ(g_PendingRoomCode, ROOM_CODE_ERROR_END); // the frame loop ends the game
    VM_Error("second");
    EXPECT_EQ(g_lines.size(), lines);
    EXPECT_NE(Last().find("first"), std::string::npos);
}

TEST_F(ErrorReport, TheBoxGoesToTheDialogAndTheConsoleHasTheErrorOnce)
{
    // The runner's start gives the error layer its message box.
    const ErrorExits saved = g_ErrorExits;
    Runner_InstallErrorExits();
    // The console has the error before the dialog opens (a terminal shows it while
    // the dialog waits for OK).
    std::vector<std::string> linesWhenShown;
    HostDialogResponder answers = HostDialogs_Answers({{}});
    // The lambda refers to locals of this test, so the responder has to be removed before the test
    // returns.
    HostDialogs_SetResponder([&](const HostDialogShown& d, HostDialogAnswer* a)
                             {
                                 linesWhenShown = g_lines;
                                 return answers(d, a);
                             });
    Error_ShowMessage("a\tb\r\nc", false);
    const std::vector<HostDialogShown> shown = HostDialogs_Presented();
    HostDialogs_SetResponder(nullptr);
    g_ErrorExits = saved;
    // The box: underscores, the tab as 7 spaces, one break for CR LF.
    std::string box = "\r\n" + std::string(43, '_') + "\r\na       b\r\nc";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, eHostDialog_Blocking);
    EXPECT_EQ(shown[0].text, box);
    // Only the box text is reshaped; the console line keeps the tab and the CR LF as given.
    EXPECT_EQ(g_lines, std::vector<std::string>{"ERROR!!! :: a\tb\r\nc\n"});
    EXPECT_EQ(linesWhenShown, g_lines);
    EXPECT_TRUE(g_FatalErrorShown); // the box answers abort
}

TEST_F(ErrorReport, Warnings)
{
    VM_Warning("careful %d", 7);
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(g_lines.back(), "Warning! - <unknown>(0) : careful 7\n");
    EXPECT_FALSE(g_ErrorOccurred);
    g_WarningsAreErrors = true;
    // After formatting the text holds a bare percent sign, so passing it through a formatter again
    // on the way to the error report would read "% s" as a conversion.
    VM_Warning("100%% sure");
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_NE(Last().find("100% sure"), std::string::npos);
}

TEST_F(ErrorReport, ConsoleDropsOneTrailingNewline)
{
    // One trailing newline is dropped and one is written after each call: "two\n\n" keeps its
    // blank line, and "three" gains a line end.
    testing::internal::CaptureStdout();
    g_ConsoleOutput.Output("one\n");
    g_ConsoleOutput.Output("two\n\n");
    g_ConsoleOutput.Output("three");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n\nthree\n");
}

TEST_F(ErrorReport, ConsoleCutsAt1024Bytes)
{
    std::string big(3000, 'x');
    g_ConsoleOutput.Output("%s", big.c_str());
    ASSERT_FALSE(g_lines.empty());
    // One of the 1024 bytes goes to the terminating zero, so 3000 characters are cut to 1023.
    EXPECT_EQ(g_lines.back().size(), 1023u);
}

TEST(ErrorReportInScripts, CallStackWithSourceLines)
{
    const char* src = R"ASM(
.code inner
    .source "x = 1\nbad_thing()"
    .pos 0
    push.i 1
    popnull.i
    .pos 6
    break.e -50
    exit.i
.end
.code main
    .source "start()\ninner()"
    .pos 0
    push.i 0
    popnull.i
    .pos 8
    call.i inner 0
    popnull.v
    exit.i
.end
)ASM";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    std::string last = g_pLastErrorText ? g_pLastErrorText->Text() : "";
    EXPECT_NE(last.find("Unhandled break instruction ff0fffce"), std::string::npos) << last;
    EXPECT_NE(last.find(" at inner (line 2) - bad_thing()\n"), std::string::npos) << last;
}

TEST(ErrorAbort, TrappedEndsTheInvocationAndShownExits)
{
    VMExecState st{};
    st.pc = 4;
    st.codeLength = 40;
    st.callDepth = 2;
    g_ErrorsTrapped = true;
    VM_ErrorAbort(&st, "stop");
    g_ErrorsTrapped = false;
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(st.pc, 40);
    EXPECT_EQ(st.callDepth, 0);
    // Trapping must be off by now, or the call would return as above. The exit ends the whole
    // process, so it runs in a death test's child.
    EXPECT_EXIT(VM_ErrorAbort(nullptr, "fatal"), testing::ExitedWithCode(255), "");
}

TEST(EventNames, DisplayNames)
{
    struct Case
    {
        // The meaning of sub depends on type: for keys it is a key code (65 is A, 112 is F1), for
        // user events it is offset by 10, so 12 gives User Defined 2. Unknown values must still
        // yield a name.
        int type, sub;
        const char* name;
    } cases[] = {
        {0, 0, "Create Event"},         {3, 1, " Step Event1"},
        {5, 65, "Keyboard Event for A-key Key"}, {9, 13, "Key Press Event for <Enter> Key"},
        {10, 112, "Key Release Event for F1 Key"}, {6, 60, "Mouse Event for Mouse Wheel Up"},
        {7, 12, "Other Event: User Defined 2"},   {7, 62, "Async Event: HTTP"},
        {7, 64, "Async Event: <unknown>"},        {12, 0, "<Unknown Event>"},
        {8, 64, "Draw Event"},          {5, 100, "Keyboard Event for Keypad-4 Key"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.sub), c.name) << c.type << "," << c.sub;
}

// Armed, with the game's variables loaded, an error becomes a script exception
// (the exception tests follow it into catch blocks). Outside running script code
// nothing can unwind: the report is shown as a fatal error instead.
TEST_F(ErrorReport, ArmedMachineryOutsideScriptsShowsTheErrorAsFatal)
{
    // Empty tables are enough to count as loaded, so the lack of running script code is what
    // decides the outcome.
    Variable_InitNameTables(0, 0, 0);
    VM_ArmExceptions();
    VM_Error("thrown %d", 3);
    VM_DisarmExceptions();
    Variable_FreeNameTables();
    EXPECT_NE(Last().find("ERROR outside any event:\nthrown 3\n"), std::string::npos)
        << Last();
    EXPECT_EQ(g_PendingRoomCode, ROOM_CODE_ERROR_END);
}
