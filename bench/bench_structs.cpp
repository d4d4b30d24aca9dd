// Structs made in one long script: each iteration runs a script whose loop makes
// 1,000,000 structs {a: i, b: i} (the struct literal builtin with two name and
// value pairs) and keeps only the last, through the interpreter, with no frame
// step in between. Counters: the time per struct (per_struct), the objects the
// collector's table held when the script ended (table_at_end) and how far the
// memory manager's bytes in use grew over the whole run (growth_mb; the pools
// keep their chunks, so this is their high-water mark). The argument is the young
// budget's minimum (g_GCYoungBudgetMin).
#include "BenchGame.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
constexpr int kStructs = 1000000;

const std::string kSource = R"(
.code main locals=2
    pushi.e 0
    pop.v.i local.i
loop:
    pushlocal.v i
    push.i )" + std::to_string(kStructs) + R"(
    set.i.v lt
    bf done
    pushlocal.v i
    push.s "b"
    conv.s.v
    pushlocal.v i
    push.s "a"
    conv.s.v
    call.i @@@NewObject@@ 4
    pop.v.v local.s
    pushlocal.v i
    push.e 1
    add.i.v
    pop.v.v local.i
    b loop
done:
    pushlocal.v s
    ret.v
.end
)";

void StructsInOneScript(benchmark::State& state)
{
    static bool loaded = false;
    if (!loaded)
    {
        g_ConsoleOutput.silent = true;
        loaded = BenchGame_Load(kSource);
    }
    CCodeBlock* block = loaded ? Runner_FindCode("main") : nullptr;
    if (!block)
    {
        state.SkipWithError("the game did not load");
        return;
    }
    g_GCYoungBudgetMin = (int32_t)state.range(0);
    GC_CollectAll(); // the budget from here
    const int64_t bytes = MemoryManager::GetTotal();
    int32_t atEnd = 0;
    for (auto _ : state)
    {
        RValue result = RValue_Undefined();
        Runner_RunCode(block, &result);
        atEnd = ObjectTable_Used();
        benchmark::DoNotOptimize(result);
        RValue_Free(&result);
    }
    state.counters["per_struct"] = benchmark::Counter((double)kStructs, benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
    state.counters["table_at_end"] = atEnd;
    state.counters["growth_mb"] = (double)(MemoryManager::GetTotal() - bytes) / (1 << 20);
}
BENCHMARK(StructsInOneScript)->Arg(8192)->Arg(32768)->ArgName("budget")->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
