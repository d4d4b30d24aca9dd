// Runtime errors raised by the platform layer in a loaded game: a failed
// allocation on the main thread is a runtime error (a script exception a try
// block catches, or the shown report), and on a worker thread, like a misused
// job token there, it is only printed: no exception, no error state touched.
#include "Code/ExceptionTestSupport.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "PlatformTestSupport.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
// try { buffer_create(2147483640, buffer_fixed, 1); show_debug_message("went on") }
// catch (e) { return e.message }; "after" when nothing was thrown. The size and
// its alignment do not fit a block header, so the allocation fails for certain.
const char* kGame = R"(
.code main locals=1
    push.i -1
    conv.i.v
    push.i &C
    conv.i.v
    call.i @@@try_hook@@ 2
    popnull.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 2147483640
    conv.i.v
    call.i buffer_create 3
    popnull.v
    push.s "went on"
    conv.s.v
    call.i show_debug_message 1
    popnull.v
    call.i @@@try_unhook@@ 0
    popnull.v
    push.s "after"
    conv.s.v
    ret.v
C:
    pop.v.v local.e
    call.i @@@finish_catch@@ 0
    popnull.v
    pushlocal.v e
    push.v stacktop.message
    ret.v
.end
)";

const char* kFailed = "Memory allocation failed: Attempting to allocate 2147483641 bytes";

std::string LastError()
{
    return g_pLastErrorText ? g_pLastErrorText->Text() : "";
}

struct ErrorState
{
    ErrorState()
    {
        g_ErrorOccurred = false;
        RefString_Release(g_pLastErrorText);
        g_pLastErrorText = nullptr;
    }
    ~ErrorState() { Error_ResetForRestart(); }
};
} // namespace

TEST(PlatformErrors, AFailedAllocationOnTheMainThreadIsARuntimeError)
{
    for (bool armed : {true, false})
    {
        SCOPED_TRACE(armed ? "armed" : "not armed");
        testgame::Game g(kGame);
        ASSERT_TRUE(g.ok()) << g.error();
        ErrorState errors;
        if (armed) VM_ArmExceptions();
        RValue r = g.Run("main");
        if (armed)
        {
            VM_DisarmExceptions();
            VM_ResetExceptions();
            // Caught by the game's try block, which went no further.
            EXPECT_NE(testgame::Text(r).find(kFailed), std::string::npos) << testgame::Text(r);
            EXPECT_EQ(g.OutputText().find("went on"), std::string::npos) << g.OutputText();
        }
        else
        {
            // Shown as the runner's error report; the builtin's neutral result lets
            // the code go on.
            EXPECT_NE(LastError().find(kFailed), std::string::npos) << LastError();
            EXPECT_TRUE(g_ErrorOccurred);
            EXPECT_EQ(testgame::Text(r), "after");
        }
        // The usage lines come first either way.
        EXPECT_NE(g.OutputText().find("Total memory used = "), std::string::npos) << g.OutputText();
        RValue_Free(&r);
    }
}

namespace
{
struct WorkerCase
{
    JobManager* jobs;
    int32_t token;
    bool allocate; // else: release the job's token twice, so the worker's release fails
    std::atomic<bool> done{false};
};

void FailingJob(void* arg)
{
    WorkerCase* c = (WorkerCase*)arg;
    if (c->allocate)
        EXPECT_EQ(MemMgr_Alloc(2147483640), nullptr);
    else
    {
        c->jobs->ReleaseTaskToken(c->token);
        c->jobs->ReleaseTaskToken(c->token);
    }
    c->done = true;
}
} // namespace

TEST(PlatformErrors, ErrorsOnAWorkerThreadAreOnlyPrinted)
{
    testgame::Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    struct Case
    {
        const char* name;
        bool allocate;
        const char* printed;
    } cases[] = {
        {"allocation", true, "Memory allocation failed: Attempting to allocate 2147483640 bytes"},
        {"token", false, "JobManager::ReleaseTaskToken() - token 0 doesn't exist"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ErrorState errors;
        PlatformTest::ConsoleCapture console;
        JobManager jobs;
        jobs.Init(1);
        WorkerCase wc;
        wc.jobs = &jobs;
        wc.token = jobs.CreateTaskToken();
        wc.allocate = c.allocate;
        VM_ArmExceptions();
        jobs.SubmitJob(FailingJob, nullptr, &wc, wc.token);
        if (c.allocate) jobs.ReleaseTaskToken(wc.token); // the job holds the only reference left
        ASSERT_TRUE(PlatformTest::WaitFor([&] { return wc.done.load() && console.Contains(c.printed); }));
        VM_DisarmExceptions();
        VM_ResetExceptions();
        EXPECT_FALSE(g_ErrorOccurred);
        EXPECT_EQ(LastError(), "");
        EXPECT_FALSE(g_FatalErrorShown);
    }
}
