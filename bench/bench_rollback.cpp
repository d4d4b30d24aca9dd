// The rollback state of every simulated frame: saving the managed instances
// (each with 8 members: reals, a string, an array shared by all, a struct of its
// own) into a state block plus its checksum, and restoring that block into the
// same instances by their id list. 100, 1,000 and 5,000 instances; reported in
// microseconds per save or restore, with the heap allocations of one save.
#include "BenchGame.h"
#include "CountedNew.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Rollback/Rollback_State.h"
#include "Files/Rollback/Rollback_Sync.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
const char* kSource = R"(
.object Mover managed=1
.endobject
)";

bool Load()
{
    static bool loaded = false;
    if (!loaded) loaded = BenchGame_Load(kSource);
    return loaded;
}

void Populate(int n)
{
    RValue shared = RValue_Undefined();
    RefArray* a = Array_NewResult(shared);
    for (int32_t i = 0; i < 4; ++i)
    {
        RValue e = RValue_Real(i);
        Array_Put(a, i, &e);
    }
    for (int i = 0; i < n; ++i)
    {
        CInstance* inst = Instance_Create(0, -1);
        inst->m_Instflags |= INSTANCE_MANAGED;
        inst->i_x = (float)i;
        inst->AddReal("hp", 100, 0);
        inst->AddReal("mp", 50, 0);
        inst->AddReal("vx", 1.5, 0);
        inst->AddReal("vy", -2.5, 0);
        inst->AddInt("state", 3, 0);
        inst->AddString("tag", "mover", 0);
        inst->AddValue("path", &shared, 0);
        RValue s = RValue_Undefined();
        CScriptObject* st = Struct_New(&s);
        st->AddReal("cool", 0.25, 0);
        inst->AddValue("timer", &s, 0);
    }
}

void BM_RollbackSaveAndChecksum(benchmark::State& state)
{
    if (!Load())
    {
        state.SkipWithError("archive did not load");
        return;
    }
    Populate((int)state.range(0));
    RollbackInput_InitStatics();
    long allocations = 0;
    int64_t saves = 0, bytes = 0;
    for (auto _ : state)
    {
        uint8_t *block, *ids;
        int32_t length, idsLength;
        const long before = g_news.load();
        Rollback_SaveState(0, &block, &length, &ids, &idsLength, nullptr);
        benchmark::DoNotOptimize(RollbackSync_Checksum(block, length));
        allocations += g_news.load() - before;
        ++saves;
        bytes = length;
        Rollback_FreeBlock(block);
        Rollback_FreeBlock(ids);
    }
    state.counters["heap allocations/save"] = saves ? (double)allocations / (double)saves : 0;
    state.counters["state bytes"] = (double)bytes;
    Instance_DeleteAll();
}

void BM_RollbackRestore(benchmark::State& state)
{
    if (!Load())
    {
        state.SkipWithError("archive did not load");
        return;
    }
    Populate((int)state.range(0));
    RollbackInput_InitStatics();
    uint8_t *block, *ids;
    int32_t length, idsLength;
    Rollback_SaveState(0, &block, &length, &ids, &idsLength, nullptr);
    for (auto _ : state)
        Rollback_LoadState(block, length, ids, idsLength, nullptr, nullptr, nullptr);
    Rollback_FreeBlock(block);
    Rollback_FreeBlock(ids);
    Instance_DeleteAll();
}
} // namespace

BENCHMARK(BM_RollbackSaveAndChecksum)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RollbackRestore)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
