// Interpreter throughput: an arithmetic loop, reported as instructions per second,
// and the call path: recursive fib(30) through script calls, and loops of script
// and builtin calls, reported in nanoseconds per call.
//
// Two loops of 100000 iterations: one keeps its counter and accumulator on the
// value stack (dup, swap, add, sub, compare, branch), the other in local variables
// (push.v local, pop.v.v local through the fast store, add, compare, branch).
//
// Calls: fib(30) makes 2,692,537 script calls. The call loops run 1,000,000
// iterations of a counting loop with one call each (a script that returns at once,
// one that writes a local, a builtin with one argument); the empty loop is the same
// loop without the call, so a call costs the difference. BM_Fib30_VsLua54 runs the
// same recursive fib(30) in `lua5.4` (timed inside Lua with os.clock, so its start-
// up is not counted) next to ours and prints the ratio; without lua5.4 it is
// skipped with a message. Both run on one core (the benchmark pins itself, and Lua
// inherits it) and each keeps its best run: the cores of a shared machine differ.
// BM_CallCosts times the empty loop and the two call loops in one run and prints
// the cost of one script call and one builtin call net of the loop around them.
// BM_ProfilerPushPop is the frame profiler's own cost while it measures: one push
// and pop of a builtin marker under a code node (the tree lookup and the clock
// reads included), in nanoseconds per pair; with the profiler off every marker
// is only its byte test, which the call loops above carry.
#include "BenchGame.h"
#include "Files/Debug/Profiler.h"
#include "Assembler.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr int kIterations = 100000;
// Instructions per loop iteration: dup push set bf dup dup add dup push sub b.
constexpr int kPerIteration = 11;

const char* kSource = R"(
.code loop
    push.i 0
    push.i 100000
top:
    dup.i 0
    push.i 0
    set.i.i gt
    bf done
    dup.i 0
    dup.i swap 2 1
    add.i.i
    dup.i swap 1 1
    push.i 1
    sub.i.i
    b top
done:
    popnull.i
    ret.i
.end
.code locals
    push.i 0
    pop.v.i local.acc
    push.i 100000
    pop.v.i local.n
top:
    push.v local.n
    push.i 0
    set.i.v gt
    bf done
    push.v local.acc
    push.v local.n
    add.v.v
    pop.v.v local.acc
    push.v local.n
    push.i 1
    sub.i.v
    pop.v.v local.n
    b top
done:
    push.v local.acc
    ret.v
.end
)";
// Instructions per iteration of the locals loop: push push set bf push push add pop
// push push sub pop b.
constexpr int kLocalsPerIteration = 13;

constexpr int kFibCalls = 2692537; // calls made by fib(30), the outermost included
constexpr int kCallLoop = 1000000;

const char* kCallSource = R"(
.code fib args=1
    push.v argbuiltin.argument0
    push.i 2
    set.i.v lt
    bf recurse
    push.v argbuiltin.argument0
    ret.v
recurse:
    push.v argbuiltin.argument0
    push.i 1
    sub.i.v
    call.i fib 1
    push.v argbuiltin.argument0
    push.i 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
.end
.code fib30
    push.i 30
    conv.i.v
    call.i fib 1
    ret.v
.end
.code nop
    exit.i
.end
.code with_local
    push.i 1
    pop.v.i local.x
    exit.i
.end
.code locals_loop
    push.i 1000000
top:
    dup.i 0
    push.i 0
    set.i.i gt
    bf done
    call.i with_local 0
    popnull.v
    push.i 1
    sub.i.i
    b top
done:
    ret.i
.end
.code script_loop
    push.i 1000000
top:
    dup.i 0
    push.i 0
    set.i.i gt
    bf done
    call.i nop 0
    popnull.v
    push.i 1
    sub.i.i
    b top
done:
    ret.i
.end
.code builtin_loop
    push.i 1000000
top:
    dup.i 0
    push.i 0
    set.i.i gt
    bf done
    push.i 1
    conv.i.v
    call.i bench_identity 1
    popnull.v
    push.i 1
    sub.i.i
    b top
done:
    ret.i
.end
.code empty_loop
    push.i 1000000
top:
    dup.i 0
    push.i 0
    set.i.i gt
    bf done
    push.i 1
    sub.i.i
    b top
done:
    ret.i
.end
)";

void F_Identity(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = argc > 0 ? args[0] : RValue_Undefined();
}

bool Load(bool slow)
{
    static bool loaded = false;
    g_VMSlowDispatch = slow;
    if (loaded) return true;
    g_RunnerEmbedderBuiltins = [] { Function_Add("bench_identity", F_Identity, 1, false); };
    loaded = BenchGame_Load(std::string(kSource) + kCallSource);
    return loaded;
}

void Run(benchmark::State& state, bool slow, const char* entry = "loop", int perIteration = kPerIteration)
{
    if (!Load(slow))
    {
        state.SkipWithError("archive did not load");
        return;
    }
    CCodeBlock* block = Runner_FindCode(entry);
    int64_t instructions = 0;
    for (auto _ : state)
    {
        RValue result = RValue_Undefined();
        Runner_RunCode(block, &result);
        benchmark::DoNotOptimize(result);
        RValue_Free(&result);
        instructions += (int64_t)kIterations * perIteration + 8;
    }
    state.counters["instr/s"] = benchmark::Counter((double)instructions, benchmark::Counter::kIsRate);
    g_VMSlowDispatch = false;
}

// Runs one code entry per iteration and reports the nanoseconds per call.
void RunCalls(benchmark::State& state, const char* entry, int calls)
{
    if (!Load(false))
    {
        state.SkipWithError("archive did not load");
        return;
    }
    CCodeBlock* block = Runner_FindCode(entry);
    for (auto _ : state)
    {
        RValue result = RValue_Undefined();
        Runner_RunCode(block, &result);
        benchmark::DoNotOptimize(result);
        RValue_Free(&result);
    }
    state.counters["ns/call"] = benchmark::Counter((double)calls * (double)state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double TimeOurFib30()
{
    CCodeBlock* block = Runner_FindCode("fib30");
    auto t0 = std::chrono::steady_clock::now();
    RValue result = RValue_Undefined();
    Runner_RunCode(block, &result);
    auto t1 = std::chrono::steady_clock::now();
    if (RValue_Kind(result) != RVK_Number || result.val != 832040) return -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

// Lua's own time for fib(30), or a negative number when lua5.4 cannot run.
double TimeLuaFib30()
{
    FILE* p = popen(
        "lua5.4 -e 'local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end "
        "local t = os.clock() local r = fib(30) io.write(string.format(\"%.6f %d\", os.clock() - t, r))' "
        "2>/dev/null",
        "r");
    if (!p) return -1;
    double seconds = -1;
    long long r = 0;
    if (fscanf(p, "%lf %lld", &seconds, &r) != 2 || r != 832040) seconds = -1;
    pclose(p);
    return seconds;
}

void BM_Fib30_VsLua54(benchmark::State& state)
{
    if (!Load(false))
    {
        state.SkipWithError("archive did not load");
        return;
    }
    if (TimeLuaFib30() < 0)
    {
        state.SkipWithError("lua5.4 is not installed (scripts/bench installs it): no comparison");
        return;
    }
    cpu_set_t saved, one;
    const bool pinned = sched_getaffinity(0, sizeof saved, &saved) == 0 && sched_getcpu() >= 0;
    if (pinned)
    {
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    double ours = 1e9, lua = 1e9;
    for (auto _ : state)
    {
        double o = TimeOurFib30(), l = TimeLuaFib30();
        if (o < 0 || l <= 0)
        {
            state.SkipWithError("fib(30) gave a wrong result");
            break;
        }
        ours = std::min(ours, o);
        lua = std::min(lua, l);
    }
    if (pinned) sched_setaffinity(0, sizeof saved, &saved);
    state.counters["runner_ms"] = 1000 * ours;
    state.counters["lua54_ms"] = 1000 * lua;
    state.counters["runner_ns/call"] = 1e9 * ours / kFibCalls;
    state.counters["lua54_ns/call"] = 1e9 * lua / kFibCalls;
    state.counters["runner/lua54"] = ours / lua;
}

// One run of a code entry in seconds.
double TimeEntry(const char* entry)
{
    CCodeBlock* block = Runner_FindCode(entry);
    auto t0 = std::chrono::steady_clock::now();
    RValue result = RValue_Undefined();
    Runner_RunCode(block, &result);
    auto t1 = std::chrono::steady_clock::now();
    RValue_Free(&result);
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_CallCosts(benchmark::State& state)
{
    if (!Load(false))
    {
        state.SkipWithError("archive did not load");
        return;
    }
    // The best of the runs of each loop: the machine may be shared.
    double empty = 1e9, script = 1e9, builtin = 1e9;
    for (auto _ : state)
    {
        empty = std::min(empty, TimeEntry("empty_loop"));
        script = std::min(script, TimeEntry("script_loop"));
        builtin = std::min(builtin, TimeEntry("builtin_loop"));
    }
    state.counters["loop_ns/iter"] = 1e9 * empty / kCallLoop;
    state.counters["script_ns/call"] = 1e9 * (script - empty) / kCallLoop;
    state.counters["builtin_ns/call"] = 1e9 * (builtin - empty) / kCallLoop;
}

void BM_Fib30_ScriptCalls(benchmark::State& state)
{
    RunCalls(state, "fib30", kFibCalls);
}
void BM_ScriptCallLoop(benchmark::State& state)
{
    RunCalls(state, "script_loop", kCallLoop);
}
void BM_ScriptCallWithLocalLoop(benchmark::State& state)
{
    RunCalls(state, "locals_loop", kCallLoop);
}
void BM_BuiltinCallLoop(benchmark::State& state)
{
    RunCalls(state, "builtin_loop", kCallLoop);
}
void BM_EmptyLoop(benchmark::State& state)
{
    RunCalls(state, "empty_loop", kCallLoop);
}

void BM_StackLoop_PreDecoded(benchmark::State& state)
{
    Run(state, false);
}
void BM_StackLoop_Switch(benchmark::State& state)
{
    Run(state, true);
}
// The loop a debugging run takes (its checks before each instruction, no tool
// attached), against the two above: a game started without the debugger never
// runs it.
void BM_StackLoop_DebuggerHooks(benchmark::State& state)
{
    g_VMDebuggerInterface = true;
    Run(state, true);
    g_VMDebuggerInterface = false;
}
void BM_LocalsLoop_PreDecoded(benchmark::State& state)
{
    Run(state, false, "locals", kLocalsPerIteration);
}
} // namespace

static void BM_ProfilerPushPop(benchmark::State& state)
{
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetActive(true);
    g_Profiler.BeginFrame();
    g_Profiler.Push(PROFILER_CODE, 1);
    int32_t id = 0;
    for (auto _ : state)
    {
        g_Profiler.Push(PROFILER_BUILTIN, id);
        g_Profiler.Pop();
        id = (id + 1) & 15;
    }
    g_Profiler.Pop();
    g_Profiler.EndFrame();
    g_Profiler.Shutdown();
    state.counters["ns/pair"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_StackLoop_PreDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfilerPushPop);
BENCHMARK(BM_StackLoop_Switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackLoop_DebuggerHooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalsLoop_PreDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fib30_ScriptCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallWithLocalLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinCallLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallCosts)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Fib30_VsLua54)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_MAIN();
