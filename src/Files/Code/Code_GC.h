// The generational, incremental garbage collector of script objects.
//
// Five generations (0 young .. 4 old). Every collected object sits in one slot of
// the object slot table; each generation keeps the slot range of its objects, a
// remembered set and a pinned list. A collection of generation g runs in phases,
// each resumable across frame steps (the clock read every 32 units of work, the
// step ending when two more intervals would overrun 9/10 of the budget):
//   start   epoch + 1, mark bits of the collected range cleared, slot range =
//           union of gens 0..g, the roots queued (the referrers older than g in
//           the remembered sets of gens 0..g, the pinned list, the global struct,
//           the root set's instances of gens 0..g (it lists every instance a room
//           lists, by generation) and its other roots, the temporary roots, live
//           locals, what running scripts hold); an older instance root is an old
//           object like any other, its references to younger ones remembered;
//   mark    (state 1) grey entries are marked from a stack; what a marked object
//           refers to is queued when its generation is <= g; a referrer from the
//           sets, once traced, leaves the sets below the youngest generation it
//           still refers to and is filed in that one's; every step first queues
//           the roots again (they change only between steps), and marking ends
//           in the step whose stack empties;
//   sweep   (state 3) unmarked objects of gens <= g not made in this collection
//           are listed as dying (OBJF_DYING: a weak reference reads them as gone);
//   dispose (state 2) when a dying object has a "@@Dispose@@" member they are
//           called once and the collection restarts, so what they revived lives;
//   release (state 4) the dying leave the table, the remembered sets and their
//           weak references; the list then goes to "GC Thread" whole (or is
//           freed at once when forced or when the thread is off);
//   compact (state 5) after g >= 2 the remembered sets age first and survivors
//           made before that below g - 1 are promoted; the table is compacted
//           when g >= 2 or the range is more than twice the live count.
// The next generation (ChooseNext): 0, unless generation k (1..3) has seen more
// allocations since its last collection than its share plus what it held alive
// then, or lost a few hundred instance roots since, or more than a thousand
// survivors sit in generation 0 (then 2, which promotes them) or 1 (then 3).
// Invariants: a referrer of an object younger than itself is in the remembered
// set of that object's generation or of a younger one (the write barrier puts it
// there; bit 0x10000 << k of its flags says it is in k's set), so a collection
// of g traces from the sets 0..g the old objects that hold young ones and never
// keeps alive what an old object held once and let go of. While a compaction that promotes is spread over
// steps, generations count as what it will make them (an object it has not
// reached yet is one up), so the sets are exact when it ends; a reset refills the
// sets from the references of the objects that outlive it. Objects made during a
// collection are spared by it. No collection starts while one is past its marking: a forced one
// (and reset, shutdown) completes it first, a requested one waits for it.
// Everything here is main-thread only except the hand-off to the collector
// thread (two frame counters, each written by one thread) and GC_NoteBlock.
//
// Options: g_GCStress, the stress mode (RUNNER_GC_STRESS=N sets it, and
// RUNNER_GC_STRESS_SEED its seed): at every Nth stress point (each allocation of a
// collected object, each interpreter handler, the frame loop between update, draw
// and after the frame step) one collection step runs, of a drawn number of work
// units (young collections most often, now and then a full forced one), with
// GC_CheckGenerations before and after it; a failed check names the two objects
// and aborts. Budgets are measured on Timing_Time (the host clock).
// Dispose: while the game runs (Run_Start sets g_GameStarted, the game's unload
// clears it) a dying struct's "@@Dispose@@" member is called as a method of it
// (Method_CallDispose) in the sweep; a collection at a safe point of a running
// script (a young one, or a stress step) calls none and keeps those objects and
// what they hold for a later step outside scripts. Separately, an object whose own "dispose"
// member is a native function is not freed by the freeing pass that finds it:
// it waits on the pending-dispose list of its deferred lists until the main
// thread has called that routine, and is freed then. Only native routines are
// deferred this way: by then the objects that died with it are freed, so no
// script code may see it.
//
// The remembered sets shrink themselves on removal. With the thread off, a non-forced
// collection frees its dead at the end of the release in one go.
#pragma once
#include <cstddef>
#include <cstdint>

class CScriptObject;
struct RValue;
class CThread;

inline constexpr int32_t GC_GENERATIONS = 5;

// ---- settings ---------------------------------------------------------------------
extern bool g_GCActive;       // off: barriers, roots and frame steps do nothing
extern bool g_GCAutomatic;    // gc_enable
extern bool g_GCFreeOnThread; // requested; applied when a sweep begins
extern bool g_GCTouchedRule;
extern int64_t g_GCFrameBudget; // microseconds; -t means at least t
// The stress mode: 0 off; N a collection step at every Nth stress point (each
// allocation of a collected object, and the safe points of the interpreter and the
// frame loop), with the generation check before and after it.
extern int32_t g_GCStress;
extern uint32_t g_GCStressSeed; // the choices of the steps (generation, units of work)
extern bool g_GCStressAbort;    // a failed check aborts (set when the environment turned it on)
extern bool g_GCCollectAtEnd;   // the runner switch that turns end-of-run collection off clears it
// Set when more collected objects were made since the last collection started
// than the young budget allows, or, while a collection runs, every thousand or
// so allocations: the interpreter's next safe point runs a collection step paced
// by those allocations (GC_SafePoint), so that a long script does not hold every
// object it made until the frame step and a collection keeps pace with what is
// made beside it. The budget is the larger of g_GCYoungBudgetMin and the objects
// the table held after that collection, so a script that keeps what it makes
// pays for each survivor a bounded number of times.
extern bool g_GCYoungDue;
extern int32_t g_GCYoungBudgetMin; // 8192
// The game-started flag, the one answer to "has this start's game started": set by
// Run_Start, cleared by the next start's Runner_InitGlobals and by the game's unload
// (GC_SetGameStarted). Dispose members are called only while it is set; the shell
// reads it after Runner_Init.
extern bool g_GameStarted;

// ---- dispose ---------------------------------------------------------------------------
// Sets g_GameStarted; the variable ids of "@@Dispose@@" and "dispose" are looked
// up again for the game that starts (an in-process relaunch renumbers names).
void GC_SetGameStarted(bool started);
// The variable id of "@@Dispose@@" / "dispose"; -1 while no game runs or the name
// has no id.
int32_t GC_GetDisposeId();
int32_t GC_GetDisposeMethodId();

// ---- what value and object code call -------------------------------------------------
void GC_WriteBarrier(CScriptObject* container, CScriptObject* referenced);
// What the barrier's common case reads, for its in-line form below: the
// collector set up, its phase (as GCStats::state), and whether the calling
// thread has passed the main-thread check.
extern bool g_GCReady;
extern int32_t g_GCPhase;
extern __thread bool g_GCOnMainThread;
// GC_WriteBarrier with its common case in line, for hot paths that store an
// older object into a newer one (a new struct's prototype): outside marking (1)
// and compaction (5), on the checked main thread, a referrer no older than what
// it refers to needs nothing; anything else takes the full barrier, which also
// says when the thread is the wrong one. A template only so that the object
// type is complete where it is used.
template <typename Object> inline void GC_WriteBarrierInline(Object* parent, Object* child)
{
    if (g_GCActive && g_GCOnMainThread && g_GCReady && parent && child && g_GCPhase != 1 && g_GCPhase != 5 &&
        parent->m_generation <= child->m_generation)
        return;
    GC_WriteBarrier(parent, child);
}
// The barrier for the object behind a value (an array's owner, a struct, an
// accessor's object) that container now holds; other values need none.
void GC_WriteBarrierValue(CScriptObject* container, const RValue* value);
// Elements of owner's array moved to other indices without the barrier (an
// insertion, a deletion, a shuffle): a collection marking it a slice at a time
// queues all of them now, as it may have passed the indices they moved to.
void GC_ArrayMoved(CScriptObject* owner);
// The referrer to tell the barrier: holder, or the global object when the holder
// is not known (an old holder then still remembers its young child).
CScriptObject* GC_HolderOrGlobal(CScriptObject* holder);
void GC_TouchObject(CScriptObject* obj);
// The temporary roots: a stack that native code pushes what it holds onto while
// it may allocate. In line: a constructor call pushes and pops one per struct.
struct GCTempRoots
{
    CScriptObject** items = nullptr;
    int32_t count = 0, capacity = 0;
};
extern GCTempRoots g_GCTempRoots;
void GC_PushRootGrowing(CScriptObject* obj); // the push when the stack is full
inline void GC_PushRoot(CScriptObject* obj)
{
    if (!g_GCActive) return;
    GCTempRoots& r = g_GCTempRoots;
    if (r.count < r.capacity)
        r.items[r.count++] = obj;
    else
        GC_PushRootGrowing(obj);
}
// One store of the clamped difference, never a decrement followed by a clamp: GCC
// 12 drops the decrement on an exception's landing pad after a catch that
// rethrows (a scope's GCTempRoot left by a script error kept its entry).
inline void GC_PopRoots(int32_t count)
{
    GCTempRoots& r = g_GCTempRoots;
    const int32_t left = r.count - count;
    r.count = left < 0 ? 0 : left;
}
// Drops every entry above depth. A native call into scripts restores the depth it
// started at when an error unwinds through it: the pairs of GC_PushRoot and
// GC_PopRoots that the error skipped would otherwise leave stale entries, and every
// later pop would take the wrong one.
inline void GC_PopRootsTo(int32_t depth)
{
    GCTempRoots& r = g_GCTempRoots;
    if (r.count > depth) r.count = depth < 0 ? 0 : depth;
}
// Holds obj on the temporary-root stack for a scope (an error thrown through it
// pops the entry too).
struct GCTempRoot
{
    explicit GCTempRoot(CScriptObject* obj) { GC_PushRoot(obj); }
    ~GCTempRoot() { GC_PopRoots(1); }
    GCTempRoot(const GCTempRoot&) = delete;
    GCTempRoot& operator=(const GCTempRoot&) = delete;
};
CScriptObject* GC_TopRoot();
CScriptObject* GC_PeekRoot();
int32_t GC_RootDepth();
void GC_AddRoot(CScriptObject* obj);
void GC_RemoveRoot(CScriptObject* obj);
void GC_RememberObject(CScriptObject* obj, bool force);
void GC_RememberValue(const RValue* value);
void GC_RememberValueObject(const RValue* value);
// Leaves every remembered set it is in.
void GC_ForgetObject(CScriptObject* obj);
int32_t GC_GetGeneration();
uint32_t GC_GetEpoch();
bool GC_GetForceFlag();
void GC_ClearForceFlag();
int32_t GC_GetMarkLimit();
void GC_NoteMarked();
// The record part of every object's Mark: the epoch and the mark bit, what the
// object refers to (prototype, members, weak references) queued; true when marked
// now. Takes the force flag as Mark does.
bool GC_MarkObject(CScriptObject* obj, uint32_t* bits, int32_t bitCount);

// ---- object table -----------------------------------------------------------------
// Enters obj (slot, generation, epoch, generation range); every creator of
// collected objects calls it.
void GC_RegisterObject(CScriptObject* obj);
int32_t ObjectTable_AllocSlot(CScriptObject* obj);
void ObjectTable_ReleaseSlot(int32_t slot);
int32_t ObjectTable_Size();
int32_t ObjectTable_Used();
CScriptObject* ObjectTable_Get(int32_t slot);
void GC_NoteSlotInGeneration(CScriptObject* obj);
// The live-locals roots (Locals_Create / GC_FreeObject).
void GC_AddLocals(CScriptObject* obj);
void GC_RemoveLocals(CScriptObject* obj);
// Called by GC_FreeObject: drops obj from every collector list that could keep a
// stale pointer to it.
void GC_Unlink(CScriptObject* obj);
// Stress points: before every allocation of a collected object, and where the
// interpreter and the frame loop may let a collection run. GC_SafePoint also runs
// the step that g_GCYoungDue asks for: of the collection in progress, or of a new
// one of the chosen generation, some thousands of units of work whatever the
// frame budget (at most 0.8 ms), the dead freed at once (nothing while automatic
// collection is off or a collection is running).
void GC_BeforeAllocation();
void GC_SafePoint();
// The objects made since the last collection started, and the budget they are
// measured against.
int32_t GC_YoungAllocated();
int32_t GC_YoungBudget();
// Walks the object table and reports (to the console, naming both objects) every
// reference from an older to a younger object that the remembered sets miss; the
// count of misses.
int32_t GC_CheckGenerations();
int32_t GC_StressFailures();       // failed checks of the stress mode in this process
void GC_StressSeed(uint32_t seed); // restarts the stress mode's sequence of choices

// ---- untyped words (the conservative scan of the value stacks) ---------------------
// Object blocks and array records report their birth and death here: the scan
// then knows which addresses are blocks it may read (any thread).
void GC_NoteBlock(const void* block, size_t size, bool live);
// The object when p is an object in the slot table, else null. Reads memory at p
// only after knowing it is a block of an object's size.
CScriptObject* GC_FindCollected(const void* p);
// The owner when p is the record of a live array owner, else null.
CScriptObject* GC_FindArrayOwner(const void* p);
// Queues obj as a root while a collection marks (what VM_QueueRoots finds).
void GC_QueueRoot(CScriptObject* obj);
// What the collector asks of the interpreter above it: every active invocation's
// roots, queued whenever the collector queues its roots, and whether script code
// runs now. VM_Roots.cpp fills it in before main; left empty no script holds
// anything and none runs.
struct GCInterpreter
{
    void (*queueRoots)() = nullptr;
    bool (*running)() = nullptr;
};
extern GCInterpreter g_GCInterpreter;
// What the reference check needs of the object model above the collector: every
// instance a room lists, active or deactivated, to report one that is not a root.
// The object model fills it in when the program starts (Instance.cpp); left null,
// no instance is listed.
struct GCWorld
{
    void (*forEachListedInstance)(void (*visit)(CScriptObject* instance, int32_t id)) = nullptr;
};
extern GCWorld g_GCWorld;

// ---- collection ---------------------------------------------------------------------
// -1 the normal per-frame step; 0..4 force a collection of that generation now.
void GC_FrameStep(int32_t generation);
void GC_CollectAll();
void GC_Collect(int32_t generation); // gc_collect: a request for the next step
void GC_Reset();
void GC_Shutdown();
// Registers the global struct (generation 4, traced by every collection) and starts the thread.
void GC_Init(CScriptObject* global);

struct GCGenerationStats
{
    int32_t lastCollection;
    int32_t marked;
    int32_t freed;
    int32_t refMarked;
    int32_t refFreed;
    double ratio;
    int64_t markTime;
    int32_t lowSlot;
    int32_t highSlot;
    int32_t rememberedCount;
    int32_t collections; // finished since the last reset
};
struct GCStats
{
    int32_t objectsTouched;   // marked by the last collection of the last collected generation
    int32_t objectsCollected; // freed by it
    int64_t traversalTime;
    int64_t collectionTime; // the collector thread's last working time
    int32_t gcFrame;        // the collection count
    int32_t generationCollected;
    int32_t numGenerations;
    int32_t objectsInGeneration[GC_GENERATIONS];
    int32_t state; // 0 idle, 1 marking, 3 sweeping, 4 releasing, 5 compacting
    int32_t nextGeneration;
    uint32_t epoch;
    int64_t lastStepTime; // the last frame step's own time
    int64_t worstStepTime;
    int64_t budget;
};
void GC_GetStats(GCStats* out);
int32_t GC_GetState(); // the phase, as GCStats::state (cheap; GC_GetStats counts the table)
void GC_GetGenerationStats(int32_t generation, GCGenerationStats* out);

// ---- the collector thread and its deferred lists (Code_GCThread.cpp) ----------------------
struct GCWorkerLists
{
    CScriptObject* recycledHead[30];
    CScriptObject* recycledTail[30];
    int32_t recycledCount[30];
    RValue** release;     // values to release on the main thread
    uint8_t* releaseCell; // 1: the value's cell goes back to the cell pool
    int32_t releaseCount, releaseCapacity;
    RValue* cellHead; // local value-cell pool
    RValue* cellTail;
    int32_t cellCount;
    CScriptObject** deleteLater; // array owners: deleted after their elements were released
    int32_t deleteLaterCount, deleteLaterCapacity;
    // Objects waiting for their native "dispose" routine, whole (members intact);
    // disposeId is the variable id of "dispose" the freeing pass tests (-1: none),
    // set by the main thread before it hands the lists work.
    CScriptObject** disposePending;
    int32_t disposeCount, disposeCapacity;
    int32_t disposeId = -1;
};
void GCWorker_DeferRelease(GCWorkerLists* lists, RValue* value, uint8_t cell);
void GCWorker_DeleteLater(GCWorkerLists* lists, CScriptObject* obj);
// Lists obj as waiting for its "dispose" call (false when the list cannot grow:
// the caller then frees it without the call).
bool GCWorker_DeferDispose(GCWorkerLists* lists, CScriptObject* obj);
// Main thread: calls the "dispose" routine of every listed object (only while the
// game runs), sets its disposed flag, frees it into the same lists and empties
// the list.
void GCWorker_RunPendingDispose(GCWorkerLists* lists);
// Main thread: takes back what freeing produced (deleteNow: waiting blocks too).
void GCWorker_ProcessLists(GCWorkerLists* lists, bool deleteNow);
// Frees objects on the main thread now, releases first and blocks after, so that
// objects dying together never touch each other's freed memory.
void GC_FreeObjectsNow(CScriptObject** objects, int32_t count);

void GC_StartThread();
bool GC_ThreadRunning();
int GC_ThreadMain(void* thread);
// Hands the objects queued by a sweep to the thread (true when something went).
// The lists swap: *objects receives the thread's emptied buffer.
bool GC_HandOff(CScriptObject*** objects, int32_t* capacity, int32_t count);
bool GC_WorkPending();
void GC_WaitForThread();
// Ends the thread's pacing sleep over work it holds: for a collection waiting to hand more.
void GC_WakeThread();
void GC_ProcessDeferred();
// The thread's pending dispose calls, then GC_ProcessDeferred (only when the
// thread has no work pending).
void GC_RunPendingDispose();
// Frees, on the main thread, whatever is still waiting for the thread's next
// pass (teardown).
void GC_DrainDeferredDeletes();
int64_t GC_ThreadWorkTime();
int32_t GC_ThreadPasses();
