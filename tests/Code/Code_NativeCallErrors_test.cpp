// An error that leaves a script method called from native code: the native
// caller's temporary roots go with the unwinding, so the collector's walk at the
// game's end finds every object it holds still there. The optimised build is where
// a lost pop shows (the runner program runs in both configurations).
#include "harness/RunnerProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A struct whose "@@Dispose@@" method stores what the struct held in a global and
// then throws, uncaught: the collector's frame step runs it.
const char kDisposeThrows[] = R"(
.code make
    call.i @@@NewObject@@ 0
    pop.v.v local.s
    call.i @@@NewObject@@ 0
    pop.v.v local.t
    push.v local.t
    push.v local.s
    pop.v.v stacktop.held
    push.i @ondispose
    conv.i.v
    push.v local.s
    call.i method 2
    push.v local.s
    pop.v.v stacktop.@@Dispose@@
    exit.i
.end
.code ondispose
    call.i @@@This@@ 0
    push.v stacktop.held
    pop.v.v global.keep
    push.s "boom"
    conv.s.v
    call.i @@throw@@ 1
    popnull.v
    exit.i
.end
.rooms 0
.room Only code=make
.endroom
)";

// 2 - "abc": the error of the two event methods below.
const std::string kFailingBody = "    push.i 2\n    push.s \"abc\"\n    sub.s.i\n    pop.v.d global.x\n    exit.i\n.end\n";

// A sequence on a room layer whose step event method fails.
const std::string kSequenceStepFails = ".code on_step\n" + kFailingBody + R"(.sequence Walk length=60
    .event 3 on_step
    .track GMRealTrack rotation
        .keyframe 0
            .data 0 90 0 -1
    .endtrack
.endsequence
.rooms 0
.room Only
.layer Seqs assets depth=0
    .sequence W 0 10 10
.endroom
)";

// A script effect on an instance layer whose layer_begin method fails.
const std::string kEffectBeginFails = R"(
.window 32 16
.script _effect_glow glow constructor
.script glow_begin glow_begin
.code glow
    push.i @glow_begin
    conv.i.v
    call.i show_debug_message 0
    call.i method 2
    pop.v.v self.layer_begin
    exit.i
.end
)" ".code glow_begin args=1\n" + kFailingBody + R"(.code probe_draw
    exit.i
.end
.object Probe
    .event draw 0 probe_draw
.endobject
.rooms 0
.room Only width=32 height=16
    .instance Probe 0 0 100001
    .layer effect_glow instances id=1 depth=0
    .ids 100001
.endroom
)";
} // namespace

TEST(NativeCallErrors, TheHeapStaysWholeAfterAnErrorLeavesAMethodCalledFromNativeCode)
{
    const struct
    {
        const char* name;
        std::string source;
        const char* error;
    } cases[] = {
        {"dispose", kDisposeThrows, "Unable to find a handler for exception boom"},
        {"sequence event", kSequenceStepFails, "unable to convert string \"abc\" to float"},
        {"layer_begin", kEffectBeginFails, "unable to convert string \"abc\" to float"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const testgame::ProgramRun r = testgame::RunProgram(testgame::WriteProgramGame(c.source), "--frames 20");
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("GC CHECK FAILED"), std::string::npos) << r.out;
        // The error ends the game: status 1, never a signal.
        EXPECT_EQ(r.status, 1) << r.out;
    }
}
