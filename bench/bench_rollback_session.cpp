// A sync-test rollback frame beside the plain update it wraps: 1,000 managed
// instances (reals, a string, a shared array, a struct each), one frame = the
// inputs, the update, the save into the ring and, from the second frame on, the
// restore of the previous frame and its replay. And the zlib compression and
// inflation of one state block. Microseconds per frame or per state.
#include "BenchGame.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Function/Function_RollbackGame.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Rollback/Rollback_Input.h"
#include "Files/Rollback/Rollback_Session.h"
#include "Files/Rollback/Rollback_State.h"
#include "Files/Run/Run_Frame.h"

#include <benchmark/benchmark.h>

namespace
{
// The smallest game that gives Populate what it needs: one managed object, which becomes object 0,
// and one empty room.
const char* kSource = R"(
.object Mover managed=1
.endobject
.rooms 0
.room Main width=200 height=200
.endroom
)";

// The harness enters each benchmark function several times while it settles the iteration count,
// so a successful load is kept. A failed one leaves the flag false and is tried again on the next
// call.
bool Load()
{
    static bool loaded = false;
    if (!loaded) loaded = BenchGame_Load(kSource);
    return loaded;
}

// Adds n instances to those already there, so each caller deletes its instances before it returns;
// otherwise a second run would measure 2,000 instead of 1,000.
void Populate(int n)
{
    // One array of four reals, made once outside the loop and put under "path" in every instance,
    // so the saved state has many references to one array.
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
        inst->AddReal("vx", 1.5, 0);
        inst->AddString("tag", "mover", 0);
        inst->AddValue("path", &shared, 0);
        // Made inside the loop, unlike the array, so every instance has a struct of its own.
        RValue s = RValue_Undefined();
        CScriptObject* st = Struct_New(&s);
        st->AddReal("cool", 0.25, 0);
        inst->AddValue("timer", &s, 0);
    }
}

void BM_PlainUpdate(benchmark::State& state)
{
    if (!Load()) return state.SkipWithError("archive did not load");
    Populate(1000);
    for (auto _ : state) Run_UpdateForRollback();
    Instance_DeleteAll();
}

// The order of the setup matters: the input is defined before StartSyncTest, which takes its size,
// and the session is started before Service and the timed frames.
void BM_SyncTestFrame(benchmark::State& state)
{
    if (!Load()) return state.SkipWithError("archive did not load");
    Populate(1000);
    RollbackInput_InitStatics();
    RollbackInput_DefineDefault();
    g_RollbackSession = RollbackSession::Create();
    g_RollbackSession->StartSyncTest(Rollback_GetCallbacks(), "", 2, RollbackInput_GetSize(), false, false);
    g_RollbackSession->SetRandomInput(false);
    g_RollbackGame.playerCount = 2;
    g_RollbackGame.sessionMode = 1;
    g_RollbackGame.localPlayer = 0;
    g_RollbackGame.created = 1;
    g_RollbackSession->Service(); // the start
    for (auto _ : state) Rollback_AdvanceFrame();
    Rollback_ResetGameState();
    Instance_DeleteAll();
}

void BM_CompressAndInflateState(benchmark::State& state)
{
    if (!Load()) return state.SkipWithError("archive did not load");
    Populate(1000);
    RollbackInput_InitStatics();
    uint8_t *block, *ids;
    int32_t length, idsLength;
    // The state is saved once, before the timing. Both blocks belong to this function from here on
    // and go back through Rollback_FreeBlock at the end.
    Rollback_SaveState(0, &block, &length, &ids, &idsLength, nullptr);
    RollbackGameCallbacks* c = Rollback_GetCallbacks();
    int32_t packed = 0;
    for (auto _ : state)
    {
        // These two buffers come from the callbacks and are returned through FreeStateBuffer in
        // the same iteration, so the figure includes their release and memory does not grow with
        // the iteration count.
        uint8_t *z, *back;
        int32_t zl, bl;
        c->CompressState(block, length, &z, &zl);
        c->DecompressState(z, zl, &back, &bl);
        packed = zl;
        c->FreeStateBuffer(z);
        c->FreeStateBuffer(back);
    }
    state.counters["state bytes"] = (double)length;
    state.counters["compressed bytes"] = (double)packed;
    Rollback_FreeBlock(block);
    Rollback_FreeBlock(ids);
    Instance_DeleteAll();
}
} // namespace

BENCHMARK(BM_PlainUpdate)->Unit(benchmark::kMicrosecond);
// From the second frame on this row holds the update twice, live and replayed, so its excess over
// the plain row is more than the save and the restore.
BENCHMARK(BM_SyncTestFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressAndInflateState)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
