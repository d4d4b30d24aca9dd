// Interpreter throughput: an arithmetic loop, reported as instructions per second.
//
// Two loops of 100000 iterations: one keeps its counter and accumulator on the
// value stack (dup, swap, add, sub, compare, branch), the other in local variables
// (push.v local, pop.v.v local through the fast store, add, compare, branch).
#include "Assembler.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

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

bool Load(bool slow)
{
    static bool loaded = false;
    g_VMSlowDispatch = slow;
    if (loaded) return true;
    gameasm::AsmResult r = gameasm::AssembleText(kSource);
    if (!r.ok)
    {
        fprintf(stderr, "%s\n", r.error.c_str());
        return false;
    }
    uint8_t* block = (uint8_t*)MemMgr_AllocNoClear(r.archive.size());
    memcpy(block, r.archive.data(), r.archive.size());
    loaded = Runner_LoadGame(block, (uint32_t)r.archive.size(), nullptr, 0);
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

void BM_StackLoop_PreDecoded(benchmark::State& state) { Run(state, false); }
void BM_StackLoop_Switch(benchmark::State& state) { Run(state, true); }
void BM_LocalsLoop_PreDecoded(benchmark::State& state) { Run(state, false, "locals", kLocalsPerIteration); }
} // namespace

BENCHMARK(BM_StackLoop_PreDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackLoop_Switch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalsLoop_PreDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
