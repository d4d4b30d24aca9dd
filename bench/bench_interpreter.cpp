// Interpreter throughput: an arithmetic loop, reported as instructions per second.
//
// The loop keeps its counter and accumulator on the value stack (dup, swap, add,
// sub, compare, branch); once the variable instructions exist the same loop over
// locals is measured beside it.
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
)";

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

void Run(benchmark::State& state, bool slow)
{
    if (!Load(slow))
    {
        state.SkipWithError("archive did not load");
        return;
    }
    CCodeBlock* block = Runner_FindCode("loop");
    int64_t instructions = 0;
    for (auto _ : state)
    {
        RValue result = RValue_Undefined();
        Runner_RunCode(block, &result);
        benchmark::DoNotOptimize(result);
        instructions += (int64_t)kIterations * kPerIteration + 8;
    }
    state.counters["instr/s"] = benchmark::Counter((double)instructions, benchmark::Counter::kIsRate);
    g_VMSlowDispatch = false;
}

void BM_StackLoop_PreDecoded(benchmark::State& state) { Run(state, false); }
void BM_StackLoop_Switch(benchmark::State& state) { Run(state, true); }
} // namespace

BENCHMARK(BM_StackLoop_PreDecoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackLoop_Switch)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
