// The collector on the main thread: slot table, roots, barrier, marking, sweep,
// ageing, statistics (see the header for the scheme and its invariants).
//
// Index of this file
//   [SECTION] State
//   [SECTION] Object slot table
//   [SECTION] Finding objects from untyped words
//   [SECTION] Roots and remembered sets
//   [SECTION] Write barrier and grey list
//   [SECTION] Collection step
//   [SECTION] Frame step, collect-all, reset, shutdown
//   [SECTION] Generation checks and the stress mode
#include "Files/Code/Code_GC.h"

#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/Console.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <cstdlib>
#include <pthread.h>

// [SECTION] State -------------------------------------------------------------------------

bool g_GCReady = false;
int32_t g_GCPhase = 0;
__thread bool g_GCOnMainThread = false;

bool g_GCActive = true;
GCWorld g_GCWorld;
GCInterpreter g_GCInterpreter;
bool g_GCAutomatic = true;
bool g_GCFreeOnThread = true;
bool g_GCTouchedRule = true;
int64_t g_GCFrameBudget = 100;
// RUNNER_GC_STRESS=N in the environment turns the stress mode on for a whole run
// (a step at every Nth stress point; a failed check then aborts the process), and
// RUNNER_GC_STRESS_SEED picks the sequence of its choices.
static int32_t EnvInt(const char* name, int32_t fallback)
{
    const char* e = getenv(name);
    if (!e || !*e) return fallback;
    char* end = nullptr;
    long v = strtol(e, &end, 10);
    return end && *end == 0 && v >= 0 && v <= INT32_MAX ? (int32_t)v : fallback;
}
int32_t g_GCStress = EnvInt("RUNNER_GC_STRESS", 0);
uint32_t g_GCStressSeed = (uint32_t)EnvInt("RUNNER_GC_STRESS_SEED", 1);
bool g_GCStressAbort = g_GCStress > 0;
bool g_GCCollectAtEnd = true;
bool g_GameStarted = false;
bool g_GCYoungDue = false;
int32_t g_GCYoungBudgetMin = 8192;

namespace
{
constexpr int32_t TIME_CHECK_INTERVAL = 32;
constexpr int32_t CAP_CHECK_UNITS = 1024;
constexpr int64_t BUDGET_MARGIN = 2000;
constexpr double MIN_COUNT_CAP = TIME_CHECK_INTERVAL;

using ObjSet = CHashMap<CScriptObject*, uint8_t, HashKey::PtrSet>;

struct GenerationRecord
{
    ObjSet* remembered;
    CScriptObject** pinned;
    int32_t pinnedCount, pinnedCap;
    int32_t number;
    int32_t low, high;
    int32_t lastCollection, marked, freed, refMarked, refFreed;
    double ratio;
    int64_t markTime;
    int32_t collections; // finished since the reset
};

// force: 0 traced only within the collected generations, 1 a root (marked
// whatever its generation), 2 a referrer from a remembered set (marked as a root,
// its references noted so that it is filed again by the youngest it still holds).
struct GreyEntry
{
    CScriptObject* obj;
    uint8_t force;
};
constexpr uint8_t GREY_REMEMBERED = 2;

// An array longer than ARRAY_SLICE elements is marked a slice at a time, each
// slice a step may stop after, so that no step waits for a million elements.
// Its record is marked first (so a store into it from then on greys what it
// stores); the slices wait here, one entry per array, and a slice is taken when
// the grey list is empty (what the slice queued is marked before the next).
// Code that moves elements without the barrier (insert, delete, shuffle) calls
// GC_ArrayMoved, which queues all of them at once.
constexpr int32_t ARRAY_SLICE = 512;
struct ArraySlice
{
    CArrayObject* owner;
    int32_t next;     // the first element not yet queued
    uint8_t force;    // the entry's (GREY_REMEMBERED: a referrer traced from the sets)
    int32_t youngest; // a referrer's youngest generation seen so far
};

struct ObjectTable
{
    CScriptObject** slots;
    int32_t size, used, hint;
    int32_t* ranges; // pairs first, last
    int32_t rangeCount, rangeCap;
    uint32_t* usedBits;
    int32_t usedWords;
    // Each slot's object's generation, beside the table: the compaction walks every
    // slot of its range and, where nothing moves, needs no more than this of the
    // object, so a long run of live objects (a room's instances) is not fetched.
    uint8_t* generations;
};

ObjectTable g_table;
GenerationRecord g_gen[GC_GENERATIONS];
bool& g_ready = g_GCReady;
pthread_t g_mainThread = pthread_self(); // static initialisation runs on the main thread

GreyEntry* g_grey = nullptr;
int32_t g_greyCount = 0, g_greyCap = 0;
ArraySlice* g_slices = nullptr;
int32_t g_sliceCount = 0, g_sliceCap = 0;
uint32_t* g_markBits = nullptr;
int32_t g_markWords = 0, g_markBitCount = 0;

uint32_t g_epoch = 1; // 0 is "never marked"
int32_t g_collectionCount = 0;
int32_t g_collectGen = 0;
int32_t& g_state = g_GCPhase; // the phase (see the collection step)
int32_t g_markLimit = 5;
int32_t g_rangeLow = 0, g_rangeHigh = -1;
int32_t g_highestTouched = -1;
int32_t g_allocGen = 0;
int32_t g_chosenGen = 0;
bool g_pendingRequest = false;
bool g_force = false;
bool g_inCollection = false;
bool g_freeOnThreadApplied = true;
int32_t g_markedNow = 0;
int32_t g_lastCollectedGen = 0;
bool g_stepRanThisFrame = false;
bool g_inScript = false; // a collection step runs at a safe point of a running script

struct InScriptScope
{
    explicit InScriptScope(bool on) : saved(g_inScript) { g_inScript = on; }
    ~InScriptScope() { g_inScript = saved; }
    bool saved;
};
double g_minCount = 0;
int32_t g_prevUsed = 0;
int64_t g_lastStepTime = 0, g_worstStepTime = 0;
// Collected objects made since the last collection started, against the budget
// set when the last one finished (see g_GCYoungDue).
int32_t g_youngAllocated = 0;
int32_t g_youngBudget = 8192;
// The allocation count (g_allocTotal, below) at which the next safe point steps:
// while idle, the young budget from the last collection's start; while one runs,
// when PACED_UNITS units of work are owed. A running collection owes PACED_RATE
// units (a mark, a slot swept or compacted, a release) for every allocation, and
// every step pays off what it did: so a collection keeps pace with what is
// allocated, the frame steps' budget aside, and young garbage cannot pile up
// behind an old collection that the frame budget alone would spread over
// thousands of frames. A paced step stops after PACED_CAP microseconds whatever
// it owes.
int64_t g_nextStepAt = 8192;
constexpr int32_t PACED_RATE = 32; // units of work owed per allocation while a collection runs
constexpr int32_t PACED_UNITS = 16384; // the debt a safe point pays off
constexpr int64_t PACED_CAP = 400;
int64_t g_debt = 0;   // units owed
int64_t g_debtAt = 0; // g_allocTotal when the debt was last brought up to date

CScriptObject**& g_temp = g_GCTempRoots.items;
int32_t& g_tempCount = g_GCTempRoots.count;
int32_t& g_tempCap = g_GCTempRoots.capacity;
template <typename T> bool GrowArray(T*& p, int32_t& cap, int32_t need);

// The root set: dense lists in the order their roots came (a room's instances in
// list order, near the order their blocks were handed out, so that a walk over
// them runs through memory as it lies rather than in hash order) and the place
// of each in it, for removal. Instance roots are listed by generation: one stays
// in its list from GC_AddRoot to GC_RemoveRoot and moves up with its generation
// when a compaction promotes it, and a collection of generation g walks the
// lists 0..g only: an older instance is an old object like any other (what it
// holds of the collected generations is in their remembered sets, as the
// barrier puts it there), so a room of still, old instances costs a young
// collection nothing. The few other roots (holders that native code fills, a
// sequence, a camera's script struct) share one list that every collection
// walks, as their stores need not tell the barrier.
struct RootList
{
    CScriptObject** items = nullptr;
    int32_t count = 0, cap = 0;
    CHashMap<CScriptObject*, int32_t, HashKey::PtrSet>* place = nullptr;

    int32_t Count() const { return count; }
    bool Holds(CScriptObject* o) const { return place->Find(o) != nullptr; }
    bool Insert(CScriptObject* o)
    {
        if (place->Find(o)) return true;
        if (!GrowArray(items, cap, count + 1) || !place->InsertNew(o, count)) return false;
        items[count++] = o;
        return true;
    }
    bool Delete(CScriptObject* o)
    {
        int32_t* at = place->Find(o);
        if (!at) return false;
        const int32_t i = *at;
        place->Delete(o);
        CScriptObject* last = items[--count];
        if (i != count)
        {
            items[i] = last;
            if (int32_t* lastAt = place->Find(last)) *lastAt = i;
        }
        return true;
    }
    template <typename F> void ForEach(F&& f)
    {
        for (int32_t i = 0; i < count; ++i)
            f(items[i], (uint8_t)1);
    }
    void Clear()
    {
        count = 0;
        place->Clear();
    }
};
constexpr int32_t OTHER_ROOTS = GC_GENERATIONS;
RootList g_roots[GC_GENERATIONS + 1];

// The list of a root: its generation's for an instance, else the shared one.
inline int32_t RootGeneration(const CScriptObject* o)
{
    if (o->m_objectKind != OBJK_Instance) return OTHER_ROOTS;
    const int32_t gen = o->m_generation;
    return gen >= 0 && gen < GC_GENERATIONS ? gen : 0;
}

// A root whose generation a promotion raised joins the list of the new one.
void MoveRoot(CScriptObject* o, int32_t from)
{
    const int32_t to = RootGeneration(o);
    if (from == to || from < 0 || from >= GC_GENERATIONS || to == OTHER_ROOTS) return;
    if (g_roots[from].Delete(o)) g_roots[to].Insert(o);
}
ObjSet* g_locals = nullptr;
CScriptObject* g_gcGlobal = nullptr;
bool g_globalRooted = true;

CScriptObject** g_dead = nullptr;
int32_t g_deadCount = 0, g_deadCap = 0;

// The generation check walks references through the objects' own Mark, with
// what Mark queues handed to it instead of the grey list.
struct GenerationCheck
{
    bool active = false;
    CScriptObject* parent = nullptr; // null while the roots are gathered
    ObjSet* roots = nullptr;         // traced from by every collection: exempt as referrers
    bool repair = false;             // the barrier is run for each reference instead
    int32_t misses = 0;
};
GenerationCheck g_check;
void CheckReference(CScriptObject* child);
// A referrer from a remembered set being traced: the youngest generation among
// what its Mark queues (GC_GENERATIONS when none is younger than it).
struct RememberedScan
{
    CScriptObject* parent = nullptr;
    int32_t youngest = GC_GENERATIONS;
};
RememberedScan g_scan;
// Set while the check or a remembered scan runs: every reference a Mark queues
// goes through GC_RememberObject, even those the grey list would refuse.
bool g_noteReferences = false;
void NoteScannedReference(CScriptObject* child);
int32_t WalkReferences(bool repair);

// The stress mode: a step at every Nth point, each ending after a drawn number
// of work units instead of a time budget (0: the time budget).
int32_t g_stressUnits = 0;
int32_t g_stressCount = 0;
uint32_t g_stressRandom = 0;
bool g_inStress = false;
int32_t g_stressFailures = 0;

enum Phase
{
    PH_IDLE = 0,
    PH_MARK = 1,
    PH_DISPOSED = 2,
    PH_SWEEP = 3,
    PH_RELEASE = 4,
    PH_COMPACT = 5,
};
// GC_WriteBarrierInline (Code_GC.h) names these two by number.
static_assert(PH_MARK == 1 && PH_COMPACT == 5, "the in-line barrier's phases");

// Phase cursors.
int32_t g_sweepPos = 0, g_sweepLive = 0, g_sweepDispose = 0;
// What the sweep found alive of the collected generations (made before the
// collection): in all of them, and in generations 0 and 1 on their own.
int32_t g_sweepSurvivors = 0, g_sweepYoung[2] = {0, 0};

// The schedule (ChooseNext). A generation is collected again when enough was
// allocated since its last collection to pay for tracing what it held then, or
// when what young collections keep finding alive should be promoted out of
// their way; a young collection that frees nothing is no reason to collect an
// older generation.
//   g_allocTotal       collected objects made since the reset;
//   g_allocAt[k]       g_allocTotal when the last collection covering k ended
//                      (what was made while it ran is young: young collections
//                      see to it first, and a long collection does not make
//                      itself due again);
//   g_survivorsAt[k]   what that collection found alive of generations 0..k;
//   g_youngLive[k]     objects of generation 0 and 1 that lived through their
//                      last collection and are still there (the estimate of
//                      what the next young collection re-marks).
int64_t g_allocTotal = 0;
int64_t g_allocAt[GC_GENERATIONS] = {};
int32_t g_survivorsAt[GC_GENERATIONS] = {};
int32_t g_youngLive[2] = {0, 0};
//   g_droppedRoots[k]  instance roots of generation k let go of since the last
//                      collection covering k: old garbage, as a room's end makes
//                      it, that no allocation volume may follow.
int32_t g_droppedRoots[GC_GENERATIONS] = {};
// Survivors of generation 0 (1) beyond this are promoted by the next
// collection: a collection of 2 moves generation 0 up, one of 3 generation 1.
constexpr int32_t SURVIVOR_LIMIT = 1024;
// Dropped instance roots of a generation that make it due.
constexpr int32_t DROPPED_LIMIT = 256;
int32_t g_releasePos = 0;
bool g_releaseBegun = false, g_releaseToThread = false;
// The released list once it is known who frees it: handed to the thread, or
// freed here from g_freeLeft down, a budget at a time.
bool g_releaseHanded = false;
int32_t g_freeLeft = 0;
int32_t g_compactPos = 0, g_compactEnd = -1, g_compactNext = 0, g_compactLast = -1;
bool g_compactPromote = false;

// The dispose state of the running game: names are looked up once per game (an
// id of -1 is looked up again, since code may give the name an id later).
struct DisposeState
{
    int32_t disposeId = -1;       // "@@Dispose@@"
    int32_t disposeMethodId = -1; // "dispose"
};
DisposeState g_dispose;

int32_t DisposeId(int32_t& id, const char* name)
{
    if (!g_GameStarted) return -1;
    if (id < 0) id = Variable_FindSlot(name);
    return id;
}

template <typename T> bool GrowArray(T*& p, int32_t& cap, int32_t need)
{
    if (need <= cap) return true;
    int32_t n = cap ? cap : 1;
    while (n < need)
        n *= 2;
    T* q = (T*)MemMgr_ReAlloc(p, sizeof(T) * (size_t)n);
    if (!q) return false;
    p = q;
    cap = n;
    return true;
}

ObjSet* NewSet(int32_t capacity)
{
    void* m = MemMgr_Alloc(sizeof(ObjSet));
    return m ? new (m) ObjSet(capacity) : nullptr;
}

void EnsureReady()
{
    if (g_ready) return;
    g_ready = true;
    g_table.size = 128;
    g_table.slots = (CScriptObject**)MemMgr_Alloc(sizeof(CScriptObject*) * 128);
    g_table.usedWords = 4;
    g_table.usedBits = (uint32_t*)MemMgr_Alloc(sizeof(uint32_t) * 4);
    g_table.generations = (uint8_t*)MemMgr_Alloc(128);
    GrowArray(g_table.ranges, g_table.rangeCap, 256);
    g_table.ranges[0] = 0;
    g_table.ranges[1] = 127;
    g_table.rangeCount = 1;
    for (int32_t i = 0; i < GC_GENERATIONS; ++i)
    {
        GenerationRecord& r = g_gen[i];
        r.remembered = NewSet(16);
        r.number = i;
        r.low = INT_MAX;
        r.high = -1;
        r.lastCollection = -1;
        r.ratio = 4096.0;
        r.markTime = -1;
    }
    {
        for (RootList& list : g_roots)
        {
            void* m = MemMgr_Alloc(sizeof(*list.place));
            list.place = m ? new (m) CHashMap<CScriptObject*, int32_t, HashKey::PtrSet>(8) : nullptr;
        }
    }
    g_locals = NewSet(8);
}

void ThreadCheck(const char* what)
{
    // Asked once per thread: the check sits on every allocation and barrier.
    static thread_local const bool s_main = pthread_equal(pthread_self(), g_mainThread) != 0;
    if (s_main)
    {
        g_GCOnMainThread = true; // the barrier's line may skip this check from now on
        return;
    }
    g_ConsoleOutput.Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                           what);
}

inline bool MarkedNow(const CScriptObject* o)
{
    return o->m_markEpoch == g_epoch;
}
inline bool MadeNow(const CScriptObject* o)
{
    return o->m_createEpoch == g_epoch;
}

// The generation an object has once the running compaction is over. A
// compaction that promotes spreads over frame steps; an object it has not reached
// yet (slots from its cursor on) and that was made before the ageing is promoted
// when reached. The barrier and the checks use this generation, so a reference
// stored meanwhile is remembered in the set it needs after the promotion, and the
// sets are exact the moment the compaction ends.
inline int32_t FinalGeneration(const CScriptObject* o)
{
    int32_t gen = o->m_generation;
    if (g_state == PH_COMPACT && g_compactPromote && gen < g_collectGen - 1 && !MadeNow(o) &&
        o->m_tableSlot >= g_compactPos && o->m_tableSlot <= g_compactEnd)
        return gen + 1;
    return gen;
}

void Widen(GenerationRecord& r, int32_t slot)
{
    if (slot < 0) return;
    if (slot < r.low) r.low = slot;
    if (slot > r.high) r.high = slot;
}
} // namespace

uint32_t GC_GetEpoch()
{
    return g_epoch;
}
int32_t GC_GetGeneration()
{
    return g_allocGen;
}
bool GC_GetForceFlag()
{
    return g_force;
}
void GC_ClearForceFlag()
{
    g_force = false;
}
int32_t GC_GetMarkLimit()
{
    return g_markLimit;
}
void GC_NoteMarked()
{
    ++g_markedNow;
}

// [SECTION] Object slot table ----------------------------------------------------------------

// The mark bits grow with the table, so that starting a collection never waits
// for a large allocation.
static void GrowMarkBits()
{
    int32_t words = (g_table.size + 31) / 32;
    if (words <= g_markWords) return;
    uint32_t* b = (uint32_t*)MemMgr_ReAlloc(g_markBits, sizeof(uint32_t) * (size_t)words);
    if (!b) return; // the next start tries again; slots beyond the bits count as unmarked
    g_markBits = b;
    g_markWords = words;
}

static bool TableGrow()
{
    int32_t n = g_table.size;
    int32_t size = (n * 3 + 3) / 2;
    CScriptObject** slots =
        (CScriptObject**)MemMgr_ReAlloc(g_table.slots, sizeof(CScriptObject*) * (size_t)size);
    if (!slots) return false;
    g_table.slots = slots;
    int32_t words = (size + 31) / 32;
    uint32_t* bits = (uint32_t*)MemMgr_ReAlloc(g_table.usedBits, sizeof(uint32_t) * (size_t)words);
    if (!bits) return false;
    g_table.usedBits = bits;
    g_table.usedWords = words;
    uint8_t* generations = (uint8_t*)MemMgr_ReAlloc(g_table.generations, (size_t)size);
    if (!generations) return false;
    g_table.generations = generations;
    if (!GrowArray(g_table.ranges, g_table.rangeCap, (g_table.rangeCount + 1) * 2)) return false;
    g_table.ranges[g_table.rangeCount * 2] = n;
    g_table.ranges[g_table.rangeCount * 2 + 1] = size - 1;
    ++g_table.rangeCount;
    // The size goes last: a reader never sees a size larger than its arrays.
    __atomic_store_n(&g_table.size, size, __ATOMIC_RELEASE);
    GrowMarkBits();
    return true;
}

namespace
{
const char* const ALLOC_THREAD_MESSAGE =
    "You are allocating a struct/array on a thread - this can also be caused by putting an "
    "object\\array into "
    "a data structure (i.e. a ds_map) on a thread";

// A free slot for obj, entered: the first of the top free range (the slots a
// sweep freed, or the table's unused end), else the first empty one from the
// hint; -1 when the table is full and cannot grow.
inline int32_t TakeSlot(CScriptObject* obj)
{
    if (g_table.used >= g_table.size && !TableGrow()) return -1;
    int32_t slot = -1;
    while (g_table.rangeCount > 0 && slot < 0)
    {
        int32_t* r = &g_table.ranges[(g_table.rangeCount - 1) * 2];
        int32_t s = r[0];
        if (++r[0] > r[1]) --g_table.rangeCount;
        if (s >= 0 && s < g_table.size && !g_table.slots[s]) slot = s;
    }
    for (int32_t i = 0; slot < 0 && i < g_table.size; ++i)
    {
        int32_t s = (g_table.hint + i) % g_table.size;
        if (!g_table.slots[s]) slot = s;
    }
    if (slot < 0) return -1;
    g_table.slots[slot] = obj;
    g_table.hint = slot;
    g_table.usedBits[slot >> 5] |= 1u << (slot & 31);
    ++g_table.used;
    return slot;
}

// Empties an occupied slot and lists it as free (in line in the release loop,
// which gives back every dead object's slot).
__attribute__((always_inline)) inline void GiveSlot(int32_t slot)
{
    g_table.slots[slot] = nullptr;
    // A sweep releases in falling slot order: a run of slots extends the top range.
    int32_t* top = g_table.rangeCount > 0 ? &g_table.ranges[(g_table.rangeCount - 1) * 2] : nullptr;
    if (top && top[0] == slot + 1 && top[0] <= top[1])
        top[0] = slot;
    else if (GrowArray(g_table.ranges, g_table.rangeCap, (g_table.rangeCount + 1) * 2))
    {
        g_table.ranges[g_table.rangeCount * 2] = slot;
        g_table.ranges[g_table.rangeCount * 2 + 1] = slot;
        ++g_table.rangeCount;
    }
    if (slot < g_table.hint) g_table.hint = slot;
    g_table.usedBits[slot >> 5] &= ~(1u << (slot & 31));
    --g_table.used;
}
} // namespace

int32_t ObjectTable_AllocSlot(CScriptObject* obj)
{
    EnsureReady();
    ThreadCheck(ALLOC_THREAD_MESSAGE);
    return TakeSlot(obj);
}

void ObjectTable_ReleaseSlot(int32_t slot)
{
    if (!g_ready || slot < 0 || slot >= g_table.size || !g_table.slots[slot]) return;
    GiveSlot(slot);
}

int32_t ObjectTable_Size()
{
    return g_ready ? g_table.size : 128;
}
int32_t ObjectTable_Used()
{
    return g_table.used;
}
CScriptObject* ObjectTable_Get(int32_t slot)
{
    return g_ready && slot >= 0 && slot < g_table.size ? g_table.slots[slot] : nullptr;
}

void GC_NoteSlotInGeneration(CScriptObject* obj)
{
    if (!obj || obj->m_generation < 0 || obj->m_generation >= GC_GENERATIONS) return;
    if (obj->m_tableSlot >= 0 && obj->m_tableSlot < g_table.size)
        g_table.generations[obj->m_tableSlot] = (uint8_t)obj->m_generation;
    Widen(g_gen[obj->m_generation], obj->m_tableSlot);
}

void GC_RegisterObject(CScriptObject* obj)
{
    if (!obj) return;
    EnsureReady();
    ThreadCheck(ALLOC_THREAD_MESSAGE);
    // Every collected object comes through here: the slot is taken and noted in
    // its generation in line.
    const int32_t slot = TakeSlot(obj);
    const int32_t gen = g_allocGen;
    obj->m_tableSlot = slot;
    obj->m_generation = gen;
    obj->m_createEpoch = g_epoch;
    if (slot >= 0)
    {
        g_table.generations[slot] = (uint8_t)gen;
        if (g_GCActive) Widen(g_gen[gen], slot);
    }
    ++g_youngAllocated;
    if (++g_allocTotal >= g_nextStepAt) g_GCYoungDue = true;
}

// [SECTION] Finding objects from untyped words -------------------------------------------------
//
// The conservative scan of the value stacks meets words that may or may not be
// object pointers. A word counts only when it is the start of a memory-manager
// block big enough for an object (a pool block, or a block listed here when the
// pools did not serve it) whose slot-table entry points back at it. Memory at an
// unknown address is never read; a block read may be a free one, which is
// harmless (its table entry does not match) but must not trip the address
// sanitizer's poisoning of free pool blocks.

namespace
{
using BlockSet = CHashMap<const void*, uint32_t, HashKey::PtrSet>;
std::mutex g_heapBlocksLock; // the collector thread deletes blocks too
BlockSet* g_heapBlocks = nullptr;
std::atomic<int32_t> g_heapBlockCount{0};
uintptr_t g_blockLow = UINTPTR_MAX, g_blockHigh = 0;

bool IsBlockOf(const void* p, size_t size)
{
    int32_t pool = MemoryManager::GetPoolBlockSize(p);
    if (pool > 0) return (size_t)pool >= size;
    if (g_heapBlockCount.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(g_heapBlocksLock);
    uint32_t* known = g_heapBlocks ? g_heapBlocks->Find(p) : nullptr;
    return known && *known >= size;
}
} // namespace

void GC_NoteBlock(const void* block, size_t size, bool live)
{
    if (!block) return;
    if (live)
    {
        uintptr_t a = (uintptr_t)block;
        if (a < g_blockLow) g_blockLow = a;
        if (a + size > g_blockHigh) g_blockHigh = a + size;
        if (MemoryManager::GetPoolBlockSize(block) > 0) return;
        std::lock_guard<std::mutex> lock(g_heapBlocksLock);
        if (!g_heapBlocks)
        {
            void* m = MemMgr_Alloc(sizeof(BlockSet));
            if (!m) return;
            g_heapBlocks = new (m) BlockSet(64);
        }
        if (g_heapBlocks->Insert(block, (uint32_t)size)) g_heapBlockCount.store(g_heapBlocks->Count());
        return;
    }
    if (g_heapBlockCount.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(g_heapBlocksLock);
    if (g_heapBlocks && g_heapBlocks->Delete(block)) g_heapBlockCount.store(g_heapBlocks->Count());
}

// A candidate is any word of a scanned block: its slot field is read before the
// table says whether an object lies there, so neither the address checks nor the
// dynamic-type check of that member read apply (the table decides).
__attribute__((no_sanitize("address", "vptr"))) CScriptObject* GC_FindCollected(const void* p)
{
    uintptr_t a = (uintptr_t)p;
    if (!g_ready || (a & 7) || a < g_blockLow || a >= g_blockHigh) return nullptr;
    if (!IsBlockOf(p, sizeof(CScriptObject))) return nullptr;
    const CScriptObject* o = static_cast<const CScriptObject*>(p);
    int32_t slot = o->m_tableSlot;
    if (slot < 0 || slot >= g_table.size || g_table.slots[slot] != o) return nullptr;
    return g_table.slots[slot];
}

__attribute__((no_sanitize("address"))) CScriptObject* GC_FindArrayOwner(const void* p)
{
    uintptr_t a = (uintptr_t)p;
    if (!g_ready || (a & 7) || a < g_blockLow || a >= g_blockHigh) return nullptr;
    if (!IsBlockOf(p, sizeof(RefArray))) return nullptr;
    CScriptObject* owner = GC_FindCollected(static_cast<const RefArray*>(p)->owner);
    if (!owner || owner->m_objectKind != OBJK_ArrayOwner) return nullptr;
    return static_cast<CArrayObject*>(owner)->m_array == p ? owner : nullptr;
}

void GC_QueueRoot(CScriptObject* obj)
{
    if (obj && (g_state == 1 || g_check.active)) GC_RememberObject(obj, true);
}

// [SECTION] Roots and remembered sets ------------------------------------------------------------

GCTempRoots g_GCTempRoots;

void GC_PushRootGrowing(CScriptObject* obj)
{
    if (!g_GCActive) return;
    if (!GrowArray(g_temp, g_tempCap, g_tempCount + 1)) return;
    g_temp[g_tempCount++] = obj;
}

CScriptObject* GC_TopRoot()
{
    return g_tempCount > 0 ? g_temp[g_tempCount - 1] : nullptr;
}
CScriptObject* GC_PeekRoot()
{
    return GC_TopRoot();
}
int32_t GC_RootDepth()
{
    return g_tempCount;
}

void GC_AddRoot(CScriptObject* obj)
{
    if (!obj) return;
    EnsureReady();
    g_roots[RootGeneration(obj)].Insert(obj);
    obj->m_flags |= OBJF_ROOTED;
    // The root set stands for an old holder: what is made a root while a
    // collection runs is queued at once.
    if (g_state == 1 && !MarkedNow(obj)) GC_RememberObject(obj, true);
}

void GC_RemoveRoot(CScriptObject* obj)
{
    if (!obj || !g_ready) return;
    const int32_t list = RootGeneration(obj);
    if (g_roots[list].Delete(obj))
    {
        if (list < GC_GENERATIONS) ++g_droppedRoots[list];
    }
    else
        for (RootList& other : g_roots)
            if (other.Delete(obj)) break;
    obj->m_flags &= ~OBJF_ROOTED;
}

void GC_AddLocals(CScriptObject* obj)
{
    if (!obj) return;
    EnsureReady();
    g_locals->Insert(obj, 1);
    obj->m_flags |= OBJF_LOCALS;
}

void GC_RemoveLocals(CScriptObject* obj)
{
    if (!obj || !g_ready || !(obj->m_flags & OBJF_LOCALS)) return;
    g_locals->Delete(obj);
    obj->m_flags &= ~OBJF_LOCALS;
}

static_assert(OBJF_REMEMBERED == ((OBJF_REMEMBERED_GEN0 << GC_GENERATIONS) - OBJF_REMEMBERED_GEN0),
              "a remembered-set bit per generation");

namespace
{
inline uint32_t RememberedBit(int32_t k)
{
    return OBJF_REMEMBERED_GEN0 << k;
}

// Files a referrer in generation k's set (its bit says so: no lookup when filed).
inline void RememberIn(CScriptObject* referrer, int32_t k)
{
    if (referrer->m_flags & RememberedBit(k)) return;
    referrer->m_flags |= RememberedBit(k);
    g_gen[k].remembered->Insert(referrer, 1);
}

// A referrer traced from the remembered sets now holds nothing younger than
// youngest: it leaves the sets below that and is filed there.
void Refile(CScriptObject* referrer, int32_t youngest)
{
    for (int32_t k = 0; k < youngest && k < GC_GENERATIONS; ++k)
        if (referrer->m_flags & RememberedBit(k))
        {
            g_gen[k].remembered->Delete(referrer);
            referrer->m_flags &= ~RememberedBit(k);
        }
    if (youngest < FinalGeneration(referrer)) RememberIn(referrer, youngest);
}
} // namespace

void GC_ForgetObject(CScriptObject* obj)
{
    if (!obj || !g_ready) return;
    for (int32_t k = 0; k < GC_GENERATIONS; ++k)
        if (obj->m_flags & RememberedBit(k)) g_gen[k].remembered->Delete(obj);
    obj->m_flags &= ~OBJF_REMEMBERED;
}

void GC_Unlink(CScriptObject* obj)
{
    if (!obj || !g_ready) return;
    if (obj->m_flags & OBJF_ROOTED) GC_RemoveRoot(obj);
    if (obj->m_flags & OBJF_LOCALS) GC_RemoveLocals(obj);
    GC_ForgetObject(obj);
    if (obj->m_flags & OBJF_QUEUED)
    {
        for (int32_t i = 0; i < g_greyCount; ++i)
            if (g_grey[i].obj == obj) g_grey[i].obj = nullptr;
        obj->m_flags &= ~OBJF_QUEUED;
    }
    if (obj->m_flags & OBJF_SLICED)
    {
        for (int32_t i = 0; i < g_sliceCount; ++i)
            if (g_slices[i].owner == obj) g_slices[i] = g_slices[--g_sliceCount];
        obj->m_flags &= ~OBJF_SLICED;
    }
    if (obj->m_flags & OBJF_DYING)
    {
        // Freed by native code between the sweep and the release of its collection.
        for (int32_t i = 0; i < g_deadCount; ++i)
            if (g_dead[i] == obj) g_dead[i] = nullptr;
        obj->m_flags &= ~OBJF_DYING;
    }
    for (int32_t i = 0; i < g_tempCount; ++i)
        if (g_temp[i] == obj) g_temp[i] = nullptr;
    for (auto& r : g_gen)
        for (int32_t i = 0; i < r.pinnedCount; ++i)
            if (r.pinned[i] == obj) r.pinned[i] = nullptr;
    if (obj == g_gcGlobal) g_gcGlobal = nullptr;
}

// [SECTION] Write barrier and grey list ---------------------------------------------------------

namespace
{
// What a traced referrer refers to (its own weak references aside, as the check
// has them).
void NoteScannedReference(CScriptObject* child)
{
    CScriptObject* parent = g_scan.parent;
    if (!child || !parent || child == parent) return;
    if (child->m_objectKind == OBJK_WeakRef && static_cast<CWeakRef*>(child)->m_target == parent) return;
    const int32_t gen = FinalGeneration(child);
    if (gen >= 0 && gen < g_scan.youngest) g_scan.youngest = gen;
}
} // namespace

void GC_RememberObject(CScriptObject* obj, bool force)
{
    if (__builtin_expect(g_noteReferences, 0))
    {
        if (g_check.active)
        {
            CheckReference(obj);
            return;
        }
        NoteScannedReference(obj);
    }
    if (!obj || (obj->m_flags & OBJF_QUEUED) || MarkedNow(obj)) return;
    if (!force && obj->m_generation > g_markLimit) return;
    if (!GrowArray(g_grey, g_greyCap, g_greyCount + 1)) return;
    g_grey[g_greyCount++] = GreyEntry{obj, (uint8_t)(force ? 1 : 0)};
    obj->m_flags |= OBJF_QUEUED;
}

static CScriptObject* ValueObject(const RValue* v)
{
    if (!v) return nullptr;
    switch (RValue_Kind(*v))
    {
    case RVK_Array: return v->pArr ? v->pArr->owner : nullptr;
    case RVK_Struct:
    case RVK_Accessor: return v->pObj;
    default: return nullptr;
    }
}

namespace
{
// GC_RememberObject's quick refusals, taken inline by the marking loops (the
// generation check and a remembered scan see every reference).
inline void Grey(CScriptObject* obj)
{
    if (obj && (g_noteReferences || !((obj->m_flags & OBJF_QUEUED) || MarkedNow(obj)))) GC_RememberObject(obj, false);
}

inline bool MarkRecord(CScriptObject* obj, uint32_t* bits, int32_t bitCount)
{
    const bool force = g_force;
    g_force = false;
    if (!force && obj->m_generation > g_markLimit) return false;
    if (obj->m_markEpoch >= g_epoch) return false;
    obj->m_markEpoch = g_epoch;
    ++g_markedNow;
    const uint32_t slot = (uint32_t)obj->m_tableSlot;
    if (bits && slot < (uint32_t)bitCount) bits[slot >> 5] |= 1u << (slot & 31);
    Grey(obj->m_prototype);
    // An instance's map is sized for every instance variable of the game and
    // mostly holds numbers: an empty map is not walked, and only values that
    // are objects go to the grey list.
    if (obj->m_members && obj->m_members->Count())
        obj->m_members->ForEach([](int32_t, RValue* cell) { Grey(ValueObject(cell)); });
    for (uint32_t i = 0; i < obj->m_weakRefCount; ++i)
        GC_RememberObject((CScriptObject*)obj->m_weakRefs[i], false);
    return true;
}
} // namespace

bool GC_MarkObject(CScriptObject* obj, uint32_t* bits, int32_t bitCount)
{
    return MarkRecord(obj, bits, bitCount);
}

// Values are resolved to their object at once: a value's address may move (an
// array grows) before the grey list is drained.
void GC_RememberValue(const RValue* value)
{
    GC_RememberObject(ValueObject(value), false);
}
void GC_RememberValueObject(const RValue* value)
{
    GC_RememberObject(ValueObject(value), false);
}

void GC_WriteBarrierValue(CScriptObject* container, const RValue* value)
{
    if (CScriptObject* child = ValueObject(value)) GC_WriteBarrier(container, child);
}

void GC_TouchObject(CScriptObject* obj)
{
    if (obj && obj->m_generation > g_highestTouched) g_highestTouched = obj->m_generation;
}

CScriptObject* GC_HolderOrGlobal(CScriptObject* holder)
{
    return holder ? holder : g_pGlobal;
}

namespace
{
// The referrer is filed by the generation of what it now refers to: collections
// of that generation and above trace it, and a trace that finds it holding
// nothing as young files it higher again (MarkLoop). The referrer, not the
// referred: what an old holder once held and has let go of is not kept alive.
__attribute__((noinline)) void RecordReference(CScriptObject* parent, CScriptObject* child)
{
    bool marking = g_state == 1;
    bool childWhite = marking && !MarkedNow(child) && !MadeNow(child) && child->m_generation <= g_collectGen;
    if (childWhite && (MarkedNow(parent) || MadeNow(parent))) GC_RememberObject(child, false);
    int32_t pg = FinalGeneration(parent), cg = FinalGeneration(child);
    if (pg > cg && cg >= 0 && pg < GC_GENERATIONS)
    {
        RememberIn(parent, cg);
        // The running collection took its referrers from the sets when it began.
        if (childWhite) GC_RememberObject(child, false);
        // A referrer traced a slice at a time is filed by what its slices saw:
        // this may lie in a slice already done.
        if (parent->m_flags & OBJF_SLICED)
            for (int32_t i = 0; i < g_sliceCount; ++i)
                if (g_slices[i].owner == parent && g_slices[i].youngest > cg) g_slices[i].youngest = cg;
    }
}
} // namespace

void GC_WriteBarrier(CScriptObject* parent, CScriptObject* child)
{
    if (!g_GCActive) return;
    ThreadCheck("You are copying a struct/array to another struct/array or a data structure on a thread");
    if (!parent || !child || !g_ready) return;
    // Outside marking and compaction (where generations may be about to change) a
    // reference to an object no younger than its holder needs nothing: the common
    // case, a new object referring to an older one, stops here; so does one to a
    // younger object whose generation's set already holds the referrer (an old
    // holder given a new struct every frame).
    if (g_state != 1 && g_state != PH_COMPACT)
    {
        const int32_t cg = child->m_generation;
        if (parent->m_generation <= cg || (cg >= 0 && cg < GC_GENERATIONS && (parent->m_flags & RememberedBit(cg))))
            return;
    }
    RecordReference(parent, child);
}

// [SECTION] Collection step ---------------------------------------------------------------------
//
// A collection runs as phases, each resumable across frame steps (the clock read
// every 32 units of work):
//   mark     the roots queued again at the start of every step, then the grey
//            list drained; marking ends in the step that empties it;
//   sweep    the collected slot range scanned for the dead; they get OBJF_DYING
//            (a weak reference read treats them as gone) and are listed;
//   dispose  (only when a dead object has a dispose member) the members are
//            called and the collection starts again;
//   release  the dead leave the table and the remembered sets, their weak
//            references are cleared; then they go to the thread (or are freed);
//   compact  survivors move down to close the holes, below g-1 promoted.
// What the mutator does between phases is safe: objects it makes carry the
// collection's epoch and are spared; it cannot reach the dead (weak references
// refuse dying targets); no other collection starts before the running one has
// finished its release and compaction (a forced one completes it first).

namespace
{

// One frame step's time: every 32 units a clock read; the step stops when two
// more intervals at the pace of the last one would overrun (one is not enough:
// the pace of cache-cold objects varies from one interval to the next), keeping
// a tenth of the budget for the step's own ending.
struct StepClock
{
    int64_t start, budget, lastCheck;
    int32_t n;
    bool forced;
    int32_t units; // the stress mode's count of work units per step; 0: the clock decides
    // A paced step (at a safe point) does at least this many units, the budget
    // aside, unless it has run for cap microseconds.
    int32_t minUnits = 0;
    int64_t cap = 0;
    int32_t readAt = 0; // n at the last clock read
    bool Check()
    {
        // Short of its minimum a paced step only watches its cap, and a read per
        // CAP_CHECK_UNITS watches it closely enough: one per 32 units costs as
        // much as the work where the clock is a system call (the CPU clock).
        if (n < minUnits && n - readAt < CAP_CHECK_UNITS) return false;
        readAt = n;
        int64_t now = Timing_Time();
        bool over = n < minUnits ? now - start > cap
                                 : now - start + 2 * (now - lastCheck) > budget - budget / 10;
        lastCheck = now;
        return over;
    }
    // Every step does at least one unit of its phase: a step is never empty.
    bool Over()
    {
        if (forced) return false;
        if (units) return n++ >= units;
        return ++n % TIME_CHECK_INTERVAL == 0 && Check();
    }
};

void ClearSlices();
void ClearGrey()
{
    for (int32_t i = 0; i < g_greyCount; ++i)
        if (g_grey[i].obj) g_grey[i].obj->m_flags &= ~OBJF_QUEUED;
    g_greyCount = 0;
    ClearSlices();
}

void ClearDying()
{
    for (int32_t i = 0; i < g_deadCount; ++i)
        if (g_dead[i]) g_dead[i]->m_flags &= ~OBJF_DYING;
    g_deadCount = 0;
}

void RegisterGlobal(CScriptObject* global)
{
    g_gcGlobal = global;
    if (!global) return;
    const int32_t was = RootGeneration(global);
    global->m_generation = GC_GENERATIONS - 1;
    if (global->m_flags & OBJF_ROOTED) MoveRoot(global, was);
    GC_NoteSlotInGeneration(global);
}

void QueueRoots()
{
    // The global struct is a root whoever made it, until the shutdown forgets it.
    if (g_globalRooted && g_pGlobal && g_pGlobal != g_gcGlobal) RegisterGlobal(g_pGlobal);
    if (g_gcGlobal) GC_RememberObject(g_gcGlobal, true);
    // Most roots are instances: while marking, each root of a collected
    // generation is marked as it is reached (what the grey list would do with a
    // root entry) instead of a trip through the grey list. Instances of older
    // generations are not walked (see RootList), nor gathered by the generation
    // check: their references are checked as any old object's. The other roots
    // are walked by every collection, and exempt from the check.
    if (g_state == PH_MARK && !g_check.active)
    {
        const int32_t bitCount = g_markBits ? g_markBitCount : 0;
        auto markRoot = [bitCount](CScriptObject* o)
        {
            if ((o->m_flags & OBJF_QUEUED) || MarkedNow(o)) return;
            g_force = true;
            // Instances are most roots: their Mark without the virtual calls.
            if (o->m_objectKind == OBJK_Instance)
            {
                if (MarkRecord(o, g_markBits, bitCount)) o->QueueOwnReferences();
            }
            else
                o->Mark(g_markBits, bitCount);
            g_force = false;
        };
        // Each list is in the order the roots came, mostly their order in memory:
        // each root's record is fetched sixteen roots ahead of its mark and its
        // member map eight ahead, so the walk seldom waits on memory.
        constexpr int32_t AHEAD = 16;
        const int32_t last = g_collectGen < GC_GENERATIONS ? g_collectGen : GC_GENERATIONS - 1;
        for (int32_t k = 0; k <= OTHER_ROOTS; ++k)
        {
            if (k > last && k != OTHER_ROOTS) continue;
            CScriptObject** items = g_roots[k].items;
            const int32_t count = g_roots[k].count;
            for (int32_t i = 0; i < count; ++i)
            {
                if (i + AHEAD < count)
                {
                    const char* next = (const char*)items[i + AHEAD];
                    __builtin_prefetch(next);
                    __builtin_prefetch(next + 64);
                    __builtin_prefetch(next + 128);
                }
                if (i + AHEAD / 2 < count) __builtin_prefetch(items[i + AHEAD / 2]->m_members);
                markRoot(items[i]);
            }
        }
    }
    else
        g_roots[OTHER_ROOTS].ForEach([](CScriptObject* o, uint8_t) { GC_RememberObject(o, true); });
    g_locals->ForEach([](CScriptObject* o, uint8_t) { GC_RememberObject(o, true); });
    for (int32_t i = 0; i < g_tempCount; ++i)
        GC_RememberObject(g_temp[i], true);
    // The runner-wide pinned roots are the instances, and a room puts every
    // instance it lists into the root set when it links it: the walk above has
    // those of the collected generations (the generation check verifies that
    // every listed one is rooted), so the pinned list stays empty.
    // What running scripts hold: their states, frames and value stacks.
    if (g_GCInterpreter.queueRoots) g_GCInterpreter.queueRoots();
}

void StartCollection(int32_t g)
{
    ++g_epoch;
    GrowMarkBits(); // normally done already as the table grew
    g_markBitCount = g_markWords * 32 < g_table.size ? g_markWords * 32 : g_table.size;
    g_rangeLow = INT_MAX;
    g_rangeHigh = -1;
    for (int32_t k = 0; k <= g; ++k)
    {
        if (g_gen[k].low < g_rangeLow) g_rangeLow = g_gen[k].low;
        if (g_gen[k].high > g_rangeHigh) g_rangeHigh = g_gen[k].high;
    }
    if (g_rangeHigh >= g_table.size) g_rangeHigh = g_table.size - 1;
    // Only the bits of the swept range are read by this collection: a young
    // collection clears a few words, not the whole table's.
    if (g_markBits && g_rangeLow <= g_rangeHigh)
    {
        int32_t first = g_rangeLow >> 5, last = g_rangeHigh >> 5;
        if (last >= g_markWords) last = g_markWords - 1;
        if (first <= last) memset(g_markBits + first, 0, sizeof(uint32_t) * (size_t)(last - first + 1));
    }
    ClearGrey();
    // What this collection covers is not counted against the next one.
    g_youngAllocated = 0;
    for (int32_t k = 0; k <= g && k < GC_GENERATIONS; ++k)
        g_droppedRoots[k] = 0;
    g_GCYoungDue = false;
    g_debt = 0;
    g_debtAt = g_allocTotal;
    g_nextStepAt = g_allocTotal + PACED_UNITS / PACED_RATE;
    g_state = PH_MARK;
    g_collectGen = g;
    g_markLimit = g;
    g_markedNow = 0;
    // The referrers of the collected generations' objects that lie above them:
    // traced as roots, each filed again by what it holds when traced. The sets
    // keep them until then, so an abandoned collection loses nothing.
    for (int32_t k = 0; k <= g; ++k)
        g_gen[k].remembered->ForEach(
            [g](CScriptObject* o, uint8_t)
            {
                if (FinalGeneration(o) <= g || (o->m_flags & OBJF_QUEUED) || MarkedNow(o)) return;
                if (!GrowArray(g_grey, g_greyCap, g_greyCount + 1)) return;
                g_grey[g_greyCount++] = GreyEntry{o, GREY_REMEMBERED};
                o->m_flags |= OBJF_QUEUED;
            });
    QueueRoots();
}

int64_t Budget()
{
    if (g_GCFrameBudget >= 0) return g_GCFrameBudget;
    int64_t least = -g_GCFrameBudget;
    double fps = g_GameTimer.GetFPS();
    if (fps < 1) return least;
    int64_t period = (int64_t)(1000000.0 / fps);
    int64_t used = Timing_Time() - g_GameTimer.GetLastTick();
    int64_t left = period - used - BUDGET_MARGIN;
    return left > least ? left : least;
}

// True when the grey list is exhausted. The list is a stack: a long chain keeps
// it short instead of growing it by the chain's length.
// Marks an entry's array record and lists its elements as slices; false when
// the array needs no slices (short, or marked already).
bool StartSlices(const GreyEntry& e)
{
    if (e.obj->m_objectKind != OBJK_ArrayOwner) return false;
    CArrayObject* owner = static_cast<CArrayObject*>(e.obj);
    if (!owner->m_array || owner->m_array->length <= ARRAY_SLICE) return false;
    if (!GrowArray(g_slices, g_sliceCap, g_sliceCount + 1)) return false; // marked whole instead
    const bool remembered = e.force == GREY_REMEMBERED;
    if (remembered)
    {
        g_scan = RememberedScan{owner, GC_GENERATIONS};
        g_noteReferences = true;
    }
    g_force = true;
    const bool marked = GC_MarkObject(owner, g_markBits, g_markBits ? g_markBitCount : 0);
    g_force = false;
    g_noteReferences = false;
    g_scan.parent = nullptr;
    if (!marked) return true; // nothing to do: as Mark would have found
    g_slices[g_sliceCount++] = ArraySlice{owner, 0, e.force, remembered ? g_scan.youngest : GC_GENERATIONS};
    owner->m_flags |= OBJF_SLICED;
    return true;
}

// Queues the next slice of the last listed array, and when it was the last,
// takes the array off the list (a referrer traced from the sets is filed again).
void MarkSlice()
{
    ArraySlice& sl = g_slices[g_sliceCount - 1];
    CArrayObject* owner = sl.owner;
    RefArray* a = owner->m_array;
    const int32_t length = a ? a->length : 0;
    const int32_t end = length - sl.next > ARRAY_SLICE ? sl.next + ARRAY_SLICE : length;
    const bool remembered = sl.force == GREY_REMEMBERED;
    if (remembered)
    {
        g_scan = RememberedScan{owner, sl.youngest};
        g_noteReferences = true;
    }
    for (int32_t i = sl.next; i < end; ++i)
        GC_RememberValue(&a->items[i]);
    if (remembered)
    {
        sl.youngest = g_scan.youngest;
        g_noteReferences = false;
        g_scan.parent = nullptr;
    }
    sl.next = end;
    if (end < length) return;
    const int32_t youngest = sl.youngest;
    --g_sliceCount;
    owner->m_flags &= ~OBJF_SLICED;
    if (remembered) Refile(owner, youngest);
}

// Every element of a sliced array queued now; later slices find them marked.
void FinishSlices(CScriptObject* owner)
{
    for (int32_t i = 0; i < g_sliceCount; ++i)
        if (g_slices[i].owner == owner)
        {
            ArraySlice& sl = g_slices[i];
            sl.next = 0;
            if (sl.force == GREY_REMEMBERED)
            {
                g_scan = RememberedScan{owner, sl.youngest};
                g_noteReferences = true;
            }
            RefArray* a = static_cast<CArrayObject*>(owner)->m_array;
            for (int32_t k = 0; a && k < a->length; ++k)
                GC_RememberValue(&a->items[k]);
            if (sl.force == GREY_REMEMBERED)
            {
                sl.youngest = g_scan.youngest;
                g_noteReferences = false;
                g_scan.parent = nullptr;
            }
            sl.next = a ? a->length : 0;
            return;
        }
}

void ClearSlices()
{
    for (int32_t i = 0; i < g_sliceCount; ++i)
        g_slices[i].owner->m_flags &= ~OBJF_SLICED;
    g_sliceCount = 0;
}

} // namespace

void GC_ArrayMoved(CScriptObject* owner)
{
    if (owner && (owner->m_flags & OBJF_SLICED)) FinishSlices(owner);
}

namespace
{
bool MarkLoop(StepClock& c)
{
    int32_t n = 0;
    for (;;)
    {
        if (g_greyCount == 0)
        {
            if (g_sliceCount == 0) break;
            MarkSlice();
            if (c.forced) continue;
            // A slice touches as many objects as 32 marks do: the clock is read after each.
            if (c.units ? (c.n += 32) >= c.units : (c.n += 32, c.Check())) return false;
            continue;
        }
        GreyEntry e = g_grey[--g_greyCount];
        if (!e.obj) continue;
        e.obj->m_flags &= ~OBJF_QUEUED;
        if (StartSlices(e)) continue;
        g_force = e.force != 0;
        if (e.force == GREY_REMEMBERED)
        {
            g_scan = RememberedScan{e.obj, GC_GENERATIONS};
            g_noteReferences = true;
            const bool traced = e.obj->Mark(g_markBits, g_markBits ? g_markBitCount : 0);
            g_noteReferences = false;
            g_scan.parent = nullptr;
            // Marked already (a root reached it first): its sets stay as they are.
            if (traced) Refile(e.obj, g_scan.youngest);
        }
        else
            e.obj->Mark(g_markBits, g_markBits ? g_markBitCount : 0);
        g_force = false;
        if (c.forced) continue;
        if (c.units)
        {
            if (++c.n >= c.units) return false;
            continue;
        }
        ++c.n;
        // With cache-cold objects 32 marks cost tens of microseconds.
        if (++n % TIME_CHECK_INTERVAL == 0 && n >= (int32_t)g_minCount && c.Check()) return false;
    }
    return true;
}

inline bool BitSet(int32_t s)
{
    return g_markBits && s < g_markBitCount && (g_markBits[s >> 5] >> (s & 31)) & 1;
}

// Freeing on the main thread goes through deferred lists as on the thread, so
// that objects dying together never touch each other's freed memory: the blocks
// are deleted (and recycled blocks become reusable) only when the lists are
// processed, after every release.
GCWorkerLists g_mainLists;

void FreeNow(CScriptObject** list, int32_t count, GCWorkerLists* lists = &g_mainLists)
{
    lists->disposeId = lists == &g_mainLists ? GC_GetDisposeMethodId() : -1;
    for (int32_t i = count - 1; i >= 0; --i)
        if (list[i]) GC_FreeObjectOnWorker(list[i], 1, lists); // recycled structs keep an empty map
    GCWorker_RunPendingDispose(lists);
    GCWorker_ProcessLists(lists, true);
}

// The compaction promotes generations 0..g-2 by one: their referrers' sets move
// with them. Set g-2 joins g-1; 0..g-3 move up one; the emptied set is
// generation 0's. Each referrer's bits follow its sets (highest first, so a bit
// set for the new place is not cleared as the old place of the set below).
void Age(int32_t g)
{
    const int32_t top = g - 2;
    ObjSet* src = g_gen[top].remembered;
    src->ForEach(
        [&](CScriptObject* o, uint8_t)
        {
            o->m_flags &= ~RememberedBit(top);
            RememberIn(o, top + 1);
        });
    src->Clear();
    for (int32_t k = top; k > 0; --k)
    {
        g_gen[k].remembered = g_gen[k - 1].remembered;
        g_gen[k].remembered->ForEach(
            [k](CScriptObject* o, uint8_t)
            { o->m_flags = (o->m_flags & ~RememberedBit(k - 1)) | RememberedBit(k); });
    }
    g_gen[0].remembered = src;
}

// Room for every object of a range to die, made before its sweep: grown there
// a doubling at a time, the list would be copied whole in the middle of a step
// (a million entries at once). Empty now, so nothing is copied, and the new
// block is not cleared: its pages are touched as the sweep fills them.
void ReserveDead(int32_t range)
{
    if (range <= g_deadCap || g_deadCount != 0) return;
    int32_t cap = g_deadCap ? g_deadCap : 1;
    while (cap < range && cap < INT32_MAX / 2)
        cap *= 2;
    auto* fresh = (CScriptObject**)MemMgr_AllocNoClear(sizeof(CScriptObject*) * (size_t)cap);
    if (!fresh) return; // the sweep grows it as it goes
    MemMgr_Free(g_dead);
    g_dead = fresh;
    g_deadCap = cap;
}

// The sweep: true when the range is done.
bool SweepLoop(int32_t g, StepClock& c)
{
    const bool dispose = GC_GetDisposeId() >= 0;
    // The generation beside the table: a live old object in the range is not fetched.
    const uint8_t* generations = g_table.generations;
    for (; g_sweepPos <= g_rangeHigh; ++g_sweepPos)
    {
        if (c.Over()) return false;
        int32_t s = g_sweepPos;
        if (s >= g_table.size) break;
        // A dead object's record is read below: the one eight slots on is fetched
        // now, so that a range of young garbage is not walked at memory's pace.
        if (s + 8 < g_table.size) __builtin_prefetch(g_table.slots[s + 8]);
        CScriptObject* o = g_table.slots[s];
        if (!o) continue;
        const int32_t gen = generations[s];
        if (BitSet(s))
        {
            ++g_sweepLive;
            if (gen <= g)
            {
                ++g_sweepSurvivors;
                if (gen < 2) ++g_sweepYoung[gen];
            }
            continue;
        }
        if (gen > g || MadeNow(o))
        {
            ++g_sweepLive;
            continue;
        }
        if (!GrowArray(g_dead, g_deadCap, g_deadCount + 1))
        {
            ++g_sweepLive; // kept until a later collection has room
            continue;
        }
        o->m_flags |= OBJF_DYING;
        g_dead[g_deadCount++] = o;
        if (dispose && !(o->m_flags & OBJF_DISPOSED) && o->GetDisposeMember()) ++g_sweepDispose;
    }
    return true;
}

// Calls the dispose members of the dead; true when any ran (the collection then
// starts again, so that what they revived survives).
bool RunDispose()
{
    int32_t disposed = 0;
    for (int32_t i = 0; i < g_deadCount; ++i)
    {
        CScriptObject* o = g_dead[i];
        if (!o) continue; // freed by the dispose code of an earlier one
        o->m_flags &= ~OBJF_DYING;
        g_dead[i] = nullptr;
        if (o->m_flags & OBJF_DISPOSED) continue;
        RValue* member = o->GetDisposeMember();
        if (!member) continue;
        o->m_flags |= OBJF_DISPOSED;
        ++disposed;
        // The flag is set before the call and never cleared: dispose runs at
        // most once, however often the object is marked during or after it.
        GCTempRoot root(o);
        try
        {
            Method_CallDispose(o, member);
        }
        catch (...)
        {
            // The error leaves the frame. This collection ends as if its dispose
            // calls had all run: the dead not yet visited are not freed here (the
            // code that threw may have stored them), and the next collection marks
            // afresh, then disposes or frees them.
            ClearDying();
            g_state = PH_DISPOSED;
            g_chosenGen = g_collectGen;
            ++g_collectionCount;
            throw;
        }
    }
    ClearDying();
    return disposed > 0;
}

// A collection inside a running script (a young one at a safe point) calls no
// dispose member: script code would run in the middle of another script's
// instruction stream. The dead that have one are made roots of this collection
// instead, which goes back to marking (so what they hold lives too) and sweeps
// again; a frame step collects them and calls their members as before. True when
// any was kept.
bool KeepDisposable(int32_t g)
{
    bool kept = false;
    for (int32_t i = 0; i < g_deadCount; ++i)
    {
        CScriptObject* o = g_dead[i];
        if (!o || (o->m_flags & OBJF_DISPOSED) || !o->GetDisposeMember()) continue;
        o->m_flags &= ~OBJF_DYING;
        GC_RememberObject(o, true);
        kept = true;
    }
    ClearDying();
    if (!kept) return false;
    g_state = PH_MARK;
    g_markLimit = g;
    return true;
}

// The release: the dead leave the table in falling slot order (the freed runs
// join the table's free ranges whole). Without the thread each is freed in the
// same pass, into the main deferred lists (processed when the release ends).
// True when done.
bool ReleaseLoop(StepClock& c)
{
    GenerationRecord& rec = g_gen[g_collectGen];
    const bool freeHere = !g_releaseToThread;
    for (; g_releasePos > 0; --g_releasePos)
    {
        if (c.Over()) return false;
        CScriptObject*& entry = g_dead[g_releasePos - 1];
        CScriptObject* o = entry;
        // Freeing reads each record, its map and the map's entries, one through the
        // other: fetched in stages ahead (twelve on the record, eight on the map,
        // four on the entries), each stage reading what the one before fetched.
        if (g_releasePos > 12) __builtin_prefetch(g_dead[g_releasePos - 13]);
        if (g_releasePos > 8)
            if (CScriptObject* ahead = g_dead[g_releasePos - 9]) __builtin_prefetch(ahead->m_members);
        if (g_releasePos > 4)
            if (CScriptObject* ahead = g_dead[g_releasePos - 5])
                if (ahead->m_members) __builtin_prefetch(ahead->m_members->Storage());
        if (!o) continue; // freed by native code meanwhile
        o->m_flags &= ~OBJF_DYING;
        if (o->m_flags & OBJF_REMEMBERED) GC_ForgetObject(o);
        o->ClearWeakRefs();
        const int32_t slot = o->m_tableSlot;
        if (slot >= 0 && slot < g_table.size && g_table.slots[slot]) GiveSlot(slot);
        o->m_tableSlot = -1;
        ++rec.freed;
        if (freeHere)
        {
            GC_FreeObjectOnWorker(o, 1, &g_mainLists);
            entry = nullptr;
        }
    }
    return true;
}

// What the release loop left of the released list (the thread could not take
// it), freed into the main lists last first; true when done.
bool FreeLeftLoop(StepClock& c)
{
    g_mainLists.disposeId = GC_GetDisposeMethodId();
    for (; g_freeLeft > 0; --g_freeLeft)
    {
        CScriptObject*& entry = g_dead[g_freeLeft - 1];
        if (!entry) continue; // freed by the release loop, or by native code meanwhile
        if (c.Over()) return false;
        GC_FreeObjectOnWorker(entry, 1, &g_mainLists); // recycled structs keep an empty map
        entry = nullptr;
    }
    return true;
}

void BeginCompact(int32_t g)
{
    // Objects made from here on carry a new epoch: they are made after the ageing
    // moved the remembered sets, so they are not promoted.
    ++g_epoch;
    // Objects made during this collection may lie outside the range it started
    // with; the generations' ranges are rebuilt from what the pass visits.
    int32_t low = g_rangeLow, high = g_rangeHigh;
    for (int32_t k = 0; k <= g; ++k)
    {
        if (g_gen[k].low < low) low = g_gen[k].low;
        if (g_gen[k].high > high) high = g_gen[k].high;
        g_gen[k].low = INT_MAX;
        g_gen[k].high = -1;
    }
    if (high >= g_table.size) high = g_table.size - 1;
    g_compactPos = g_compactNext = low;
    g_compactEnd = high;
    g_compactLast = low - 1;
    g_compactPromote = g >= 2;
    g_state = PH_COMPACT;
}

bool CompactLoop(int32_t g, StepClock& c)
{
    uint8_t* generations = g_table.generations;
    for (; g_compactPos <= g_compactEnd; ++g_compactPos)
    {
        if (c.Over()) return false;
        int32_t s = g_compactPos;
        if (s >= g_table.size) break;
        CScriptObject* o = g_table.slots[s];
        if (!o) continue;
        int32_t gen = generations[s];
        if (g_compactPromote && gen < g - 1 && !MadeNow(o))
        {
            o->m_generation = ++gen;
            if ((o->m_flags & OBJF_ROOTED) && o->m_objectKind == OBJK_Instance) MoveRoot(o, gen - 1);
        }
        int32_t next = g_compactNext;
        while (next < s && g_table.slots[next])
            ++next;
        int32_t dest = s;
        if (next < s)
        {
            dest = next;
            g_table.slots[dest] = o;
            g_table.slots[s] = nullptr;
            g_table.usedBits[dest >> 5] |= 1u << (dest & 31);
            g_table.usedBits[s >> 5] &= ~(1u << (s & 31));
            o->m_tableSlot = dest;
        }
        generations[dest] = (uint8_t)gen;
        if (gen >= 0 && gen < GC_GENERATIONS) Widen(g_gen[gen], dest);
        g_compactLast = dest;
        g_compactNext = dest + 1;
    }
    return true;
}

void EndCompact()
{
    g_table.rangeCount = 0;
    int32_t first = g_compactLast + 1 > 0 ? g_compactLast + 1 : 0;
    if (first <= g_table.size - 1)
    {
        g_table.ranges[0] = first;
        g_table.ranges[1] = g_table.size - 1;
        g_table.rangeCount = 1;
    }
    g_table.hint = first < g_table.size ? first : 0;
}

void Statistics(int32_t g, int64_t stepTime)
{
    GenerationRecord& r = g_gen[g];
    if (r.lastCollection == -1)
    {
        r.refMarked = g_markedNow;
        r.refFreed = r.freed;
    }
    else if (g <= 3)
    {
        for (int32_t k = g + 1; k < GC_GENERATIONS; ++k)
            if (g_gen[k].lastCollection > r.lastCollection)
            {
                r.refMarked = g_markedNow;
                r.ratio = g_markedNow ? (double)r.freed / g_markedNow : 4096.0;
                break;
            }
    }
    r.lastCollection = g_collectionCount;
    ++r.collections;
    r.marked = g_markedNow;
    if (r.markTime < 0) r.markTime = 0;
    r.markTime += stepTime;
    g_lastCollectedGen = g;
}

// What the finished collection of g tells the schedule (see g_allocTotal).
// Its compaction promoted, when g >= 2, generation 0 and (g >= 3) 1.
void NoteSurvivors(int32_t g)
{
    for (int32_t k = 0; k <= g && k < GC_GENERATIONS; ++k)
    {
        g_survivorsAt[k] = g_sweepSurvivors;
        g_allocAt[k] = g_allocTotal;
    }
    if (g <= 1)
    {
        g_youngLive[0] = g_sweepYoung[0];
        if (g == 1) g_youngLive[1] = g_sweepYoung[1];
    }
    else
    {
        g_youngLive[1] = g == 2 ? g_sweepYoung[1] + g_sweepYoung[0] : g_sweepYoung[0];
        g_youngLive[0] = 0;
    }
}

// Allocations since the last collection covering k that make k due: its share of
// the young budget grows fourfold a generation, and what it held alive then is
// paid for once per as many allocations.
int64_t AllocationsDue(int32_t k)
{
    return ((int64_t)g_GCYoungBudgetMin << (2 * k)) + g_survivorsAt[k];
}

void ChooseNext(int32_t)
{
    int32_t next = 0;
    if (g_youngLive[0] >= SURVIVOR_LIMIT) next = 2;
    if (g_youngLive[1] >= SURVIVOR_LIMIT) next = 3;
    // Generation 4 only when asked for (gc_collect, the end of the run).
    // A generation that holds nothing of its own (objects reach generation 3 only
    // through full collections) is not collected for its volume: that would trace
    // what the generation below holds for nothing more.
    for (int32_t k = 3; k > next; --k)
        if ((g_allocTotal - g_allocAt[k] >= AllocationsDue(k) && g_gen[k].low <= g_gen[k].high) ||
            g_droppedRoots[k] >= DROPPED_LIMIT)
        {
            next = k;
            break;
        }
    g_chosenGen = next;
}

enum StepResult
{
    STEP_UNFINISHED,
    STEP_DISPOSED,
    STEP_FINISHED,
};

// The allocations since the debt was last brought up to date are owed for.
void AccrueDebt()
{
    if (g_state == PH_IDLE || g_state == PH_DISPOSED) return;
    g_debt += PACED_RATE * (g_allocTotal - g_debtAt);
    g_debtAt = g_allocTotal;
}

// A step of the running collection did units of work: they pay off its debt,
// and the next safe point is due when a paced step's worth is owed again.
void PayDebt(int32_t units)
{
    if (g_state == PH_IDLE || g_state == PH_DISPOSED) return;
    AccrueDebt();
    g_debt -= units;
    if (g_debt < 0) g_debt = 0;
    g_nextStepAt = g_allocTotal + (PACED_UNITS > g_debt ? (PACED_UNITS - g_debt) / PACED_RATE : 0);
    if (g_allocTotal >= g_nextStepAt) g_GCYoungDue = true;
}

StepResult Unfinished(int32_t g, int64_t start)
{
    GenerationRecord& r = g_gen[g];
    if (r.markTime < 0) r.markTime = 0;
    r.markTime += Timing_Time() - start;
    return STEP_UNFINISHED;
}

// One step of the collection of g: the frame step's (its time budget), a forced
// one (the whole collection) or a paced one (what the allocations owe).
StepResult CollectStep(int32_t g, bool forced, int64_t start, bool paced = false)
{
    if (g < 0 || g >= GC_GENERATIONS) return STEP_FINISHED;
    const bool started = g_state == PH_IDLE;
    if (started) StartCollection(g);
    StepClock c{start, paced ? 0 : Budget(), start, 0, forced, forced ? 0 : g_stressUnits};
    if (paced)
    {
        AccrueDebt();
        c.minUnits = (int32_t)(g_debt > PACED_UNITS ? (g_debt < INT32_MAX ? g_debt : INT32_MAX) : PACED_UNITS);
        c.cap = PACED_CAP;
    }
    // What the step did is paid off the debt however it returns.
    struct Payment
    {
        StepClock& c;
        ~Payment() { PayDebt(c.n); }
    } payment{c};
    g_stepRanThisFrame = true;

    for (bool remark = false;; remark = true)
    {
        if (g_state == PH_MARK)
        {
            // The roots change only between steps (no script or native code runs
            // inside one): one look at them per step, before it marks, takes in
            // what was rooted since the last step, and an exhausted grey list
            // then ends the marking. A collection started here has just looked.
            if (!started && !remark) QueueRoots();
            if (!MarkLoop(c)) return Unfinished(g, start);
            g_markLimit = 5;
            g_state = PH_SWEEP;
            g_sweepPos = g_rangeLow;
            g_sweepLive = g_sweepDispose = 0;
            g_sweepSurvivors = g_sweepYoung[0] = g_sweepYoung[1] = 0;
            ClearDying();
            ReserveDead(g_rangeHigh - g_rangeLow + 1);
        }

        if (g_state == PH_SWEEP)
        {
            if (!SweepLoop(g, c)) return Unfinished(g, start);
            if (g_sweepDispose && g_inScript)
            {
                if (!remark && KeepDisposable(g)) continue; // marks what they hold
                if (remark)
                {
                    // Still some (the grey list could not grow): nothing is freed
                    // this time rather than what they hold.
                    ClearDying();
                    g_state = PH_IDLE;
                    return STEP_FINISHED;
                }
            }
            if (g_sweepDispose && RunDispose())
            {
                g_state = PH_DISPOSED;
                return STEP_DISPOSED;
            }
            g_state = PH_RELEASE;
            g_releasePos = g_deadCount;
            g_releaseBegun = false;
            g_releaseHanded = false;
        }
        break;
    }

    if (g_state == PH_RELEASE)
    {
        if (!g_releaseBegun)
        {
            // A step inside a script frees here (the thread meets the frames, and
            // a long script has none): it need not wait for the thread's batch.
            bool thread = g_freeOnThreadApplied && GC_ThreadRunning() && !g_inScript;
            if (thread && GC_WorkPending())
            {
                // The thread paces itself against the frame; a collection held
                // up by it has nothing to gain from that sleep.
                if (!forced && !g_GCStress)
                {
                    GC_WakeThread();
                    return Unfinished(g, start);
                }
                GC_WaitForThread();
            }
            if (GC_ThreadRunning()) GC_RunPendingDispose();
            g_freeOnThreadApplied = g_GCFreeOnThread;
            // The stress mode frees here: its runs repeat exactly for a seed.
            g_releaseToThread = g_freeOnThreadApplied && GC_ThreadRunning() && !forced && !g_GCStress && !g_inScript;
            g_gen[g].freed = 0;
            g_mainLists.disposeId = GC_GetDisposeMethodId();
            g_releaseBegun = true;
        }
        if (!ReleaseLoop(c)) return Unfinished(g, start);
        if (!g_releaseHanded)
        {
            // The thread takes the list itself (the buffers swap): no copy of a
            // long list. When it cannot (still busy), the list is freed here,
            // over as many steps as it takes, not in one.
            if (g_releaseToThread && GC_HandOff(&g_dead, &g_deadCap, g_deadCount)) g_deadCount = 0;
            g_releaseHanded = true;
            g_freeLeft = g_deadCount;
        }
        if (g_deadCount)
        {
            if (!FreeLeftLoop(c)) return Unfinished(g, start);
            GCWorker_RunPendingDispose(&g_mainLists);
            GCWorker_ProcessLists(&g_mainLists, true);
        }
        g_deadCount = 0;
        if (g >= 2) Age(g);
        int32_t range = g_rangeHigh - g_rangeLow + 1;
        if (range > 0 && (g >= 2 || range > 2 * g_sweepLive))
            BeginCompact(g);
        else
            g_state = PH_IDLE;
    }

    if (g_state == PH_COMPACT)
    {
        if (!CompactLoop(g, c)) return Unfinished(g, start);
        EndCompact();
    }
    Statistics(g, Timing_Time() - start);
    NoteSurvivors(g);
    g_youngBudget = g_table.used > g_GCYoungBudgetMin ? g_table.used : g_GCYoungBudgetMin;
    g_nextStepAt = g_allocTotal - g_youngAllocated + g_youngBudget;
    g_GCYoungDue = g_allocTotal >= g_nextStepAt;
    g_state = PH_IDLE;
    return STEP_FINISHED;
}

// Completes a collection past its marking (a forced collection, a reset or the
// shutdown must not drop a half-released one).
void FinishPending()
{
    if (g_state < PH_SWEEP) return;
    bool inside = g_inCollection;
    g_inCollection = true;
    while (g_state >= PH_SWEEP)
        if (CollectStep(g_collectGen, true, Timing_Time()) == STEP_DISPOSED) break;
    g_inCollection = inside;
}

// Drops an unfinished collection: one still marking is simply forgotten, one
// past its marking is completed.
void AbandonCollection()
{
    FinishPending();
    if (g_state != PH_IDLE)
    {
        ClearGrey();
        ClearDying();
        g_state = PH_IDLE;
    }
}
} // namespace

// [SECTION] Frame step, collect-all, reset, shutdown ----------------------------------------------

void GC_SetGameStarted(bool started)
{
    g_GameStarted = started;
    g_dispose = DisposeState{};
}

int32_t GC_GetDisposeId()
{
    return DisposeId(g_dispose.disposeId, "@@Dispose@@");
}

int32_t GC_GetDisposeMethodId()
{
    return DisposeId(g_dispose.disposeMethodId, "dispose");
}

namespace
{
StepResult g_lastResult = STEP_FINISHED;

// Dispose code may leave a step with a script exception: the collector must not
// stay marked as collecting.
struct CollectingScope
{
    CollectingScope() { g_inCollection = true; }
    ~CollectingScope() { g_inCollection = false; }
};

// The frame step's bookkeeping after a collection step of gen.
void AfterStep(int32_t gen, StepResult r)
{
    g_lastResult = r;
    if (r == STEP_DISPOSED)
    {
        g_chosenGen = gen; // the same generation again, from the start
        ++g_collectionCount;
        g_state = PH_IDLE;
        g_nextStepAt = g_allocTotal + PACED_UNITS / PACED_RATE;
    }
    else if (r == STEP_FINISHED)
    {
        ChooseNext(gen);
        ++g_collectionCount;
    }
}
} // namespace

void GC_FrameStep(int32_t g)
{
    g_stepRanThisFrame = false;
    if (!g_GCActive || g_inCollection) return;
    EnsureReady();
    int64_t start = Timing_Time();
    bool forcedGen = g >= 0 && g < GC_GENERATIONS;
    bool request = g_pendingRequest;
    g_pendingRequest = false;
    int32_t gen;
    bool fresh = false;
    if (request && !forcedGen && g_state >= PH_SWEEP)
    {
        // A requested collection waits until the running one has released and
        // compacted incrementally, instead of completing it in one long step.
        g_pendingRequest = true;
        request = false;
    }
    if (g_GCAutomatic && (forcedGen || request))
    {
        AbandonCollection();
        gen = forcedGen ? g : g_chosenGen;
        fresh = true;
    }
    else if (g_GCAutomatic || g_state >= PH_SWEEP)
    {
        if (g_state == PH_DISPOSED) g_state = PH_IDLE;
        fresh = g_state == PH_IDLE;
        gen = fresh ? g_chosenGen : g_collectGen;
    }
    else if (request)
    {
        AbandonCollection();
        gen = g_chosenGen;
        fresh = true;
    }
    else
        return;
    if (fresh && !forcedGen && g_GCTouchedRule)
    {
        int32_t least = (g_highestTouched < 2 ? g_highestTouched : 2) + 1;
        if (gen < least) gen = least;
        g_highestTouched = -1;
    }
    int32_t used = g_table.used;
    g_minCount = g_minCount * 0.98 + 0.02 * 3.0 * (used > g_prevUsed ? used - g_prevUsed : 0);
    // A burst of allocation (a level loading 10^6 objects) would
    // otherwise hold the clock check off for tens of thousands of objects for
    // many frames; the minimum never exceeds what fits a budget.
    if (g_minCount > MIN_COUNT_CAP) g_minCount = MIN_COUNT_CAP;
    g_prevUsed = used;

    StepResult r;
    {
        CollectingScope collecting;
        r = CollectStep(gen, forcedGen, start);
    }
    AfterStep(gen, r);
    g_lastStepTime = Timing_Time() - start;
    if (g_lastStepTime > g_worstStepTime) g_worstStepTime = g_lastStepTime;
}

void GC_FreeObjectsNow(CScriptObject** objects, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        CScriptObject* o = objects[i];
        GC_Unlink(o);
        o->ClearWeakRefs();
        if (o->m_tableSlot >= 0) ObjectTable_ReleaseSlot(o->m_tableSlot);
        o->m_tableSlot = -1;
    }
    // Lists of their own: a collection's release may have half filled the main ones.
    static GCWorkerLists lists;
    FreeNow(objects, count, &lists);
}

void GC_Collect(int32_t generation)
{
    g_pendingRequest = true;
    g_chosenGen = generation >= 0 && generation < GC_GENERATIONS ? generation : 3;
}

void GC_CollectAll()
{
    if (!g_GCActive || !g_GCCollectAtEnd) return;
    bool automatic = g_GCAutomatic;
    g_GCAutomatic = true;
    // A step that ran dispose members collects again, so that a full collection
    // really frees what died (bounded: dispose code may keep reviving).
    for (int32_t i = 0; i < 16; ++i)
    {
        GC_FrameStep(4);
        if (g_lastResult != STEP_DISPOSED) break;
    }
    if (GC_ThreadRunning())
    {
        GC_WaitForThread();
        GC_RunPendingDispose();
    }
    g_GCAutomatic = automatic;
}

void GC_Reset()
{
    EnsureReady();
    AbandonCollection();
    if (GC_ThreadRunning())
    {
        GC_WaitForThread();
        GC_RunPendingDispose();
    }
    GC_DrainDeferredDeletes();
    g_chosenGen = 0;
    g_collectionCount = 0;
    g_highestTouched = -1;
    g_pendingRequest = false;
    g_youngAllocated = 0;
    g_youngBudget = g_GCYoungBudgetMin;
    g_GCYoungDue = false;
    g_allocTotal = 0;
    g_nextStepAt = g_youngBudget;
    g_youngLive[0] = g_youngLive[1] = 0;
    for (int32_t k = 0; k < GC_GENERATIONS; ++k)
    {
        GenerationRecord& r = g_gen[k];
        r.remembered->ForEach([](CScriptObject* o, uint8_t) { o->m_flags &= ~OBJF_REMEMBERED; });
        r.remembered->Clear();
        r.low = INT_MAX;
        r.high = -1;
        r.lastCollection = -1;
        r.marked = r.freed = r.refMarked = r.refFreed = 0;
        r.collections = 0;
        g_allocAt[k] = 0;
        g_survivorsAt[k] = 0;
        g_droppedRoots[k] = 0;
        r.ratio = 4096.0;
        r.markTime = -1;
        r.pinnedCount = 0;
    }
    // Objects that outlive a reset keep their generation: their slots go back
    // into the ranges so later collections still see them.
    for (int32_t s = 0; s < g_table.size; ++s)
        if (CScriptObject* o = g_table.slots[s]) GC_NoteSlotInGeneration(o);
    // ... and the references among them are remembered again: emptied sets with
    // old survivors holding younger ones would let a young collection free those.
    WalkReferences(true);
    g_worstStepTime = g_lastStepTime = 0;
}

void GC_Shutdown()
{
    EnsureReady();
    AbandonCollection();
    if (GC_ThreadRunning())
    {
        GC_WaitForThread();
        GC_RunPendingDispose();
    }
    if (g_gcGlobal) GC_ForgetObject(g_gcGlobal);
    g_gcGlobal = nullptr;
    g_globalRooted = false;
    for (RootList& list : g_roots)
    {
        list.ForEach([](CScriptObject* o, uint8_t) { o->m_flags &= ~OBJF_ROOTED; });
        list.Clear();
    }
}

void GC_Init(CScriptObject* global)
{
    EnsureReady();
    g_globalRooted = true;
    RegisterGlobal(global);
    GC_StartThread();
}

void GC_GetStats(GCStats* out)
{
    if (!out) return;
    EnsureReady();
    *out = GCStats{};
    const GenerationRecord& r = g_gen[g_lastCollectedGen];
    out->objectsTouched = g_stepRanThisFrame ? r.marked : 0;
    out->objectsCollected = g_stepRanThisFrame ? r.freed : 0;
    out->traversalTime = g_stepRanThisFrame ? r.markTime : 0;
    out->collectionTime = GC_ThreadWorkTime();
    out->gcFrame = g_collectionCount;
    out->generationCollected = g_lastCollectedGen;
    out->numGenerations = GC_GENERATIONS;
    for (int32_t s = 0; s < g_table.size; ++s)
        if (CScriptObject* o = g_table.slots[s])
            if (o->m_generation >= 0 && o->m_generation < GC_GENERATIONS)
                ++out->objectsInGeneration[o->m_generation];
    out->state = g_state;
    out->nextGeneration = g_chosenGen;
    out->epoch = g_epoch;
    out->lastStepTime = g_lastStepTime;
    out->worstStepTime = g_worstStepTime;
    out->budget = g_GCFrameBudget;
}

int32_t GC_GetState()
{
    return g_state;
}

void GC_GetGenerationStats(int32_t g, GCGenerationStats* out)
{
    if (!out || g < 0 || g >= GC_GENERATIONS) return;
    EnsureReady();
    const GenerationRecord& r = g_gen[g];
    *out = GCGenerationStats{r.lastCollection, r.marked,   r.freed, r.refMarked, r.refFreed,
                             r.ratio,          r.markTime, r.low,   r.high,      r.remembered->Count(),
                             r.collections};
}

// [SECTION] Generation checks and the stress mode ---------------------------------------------------
//
// The check: for every reference from an object to one of a younger generation,
// the younger one is in its generation's remembered set and the older one in the
// sets of the generations between (what a collection of any generation needs to
// find it without tracing older objects). Referrers that every collection traces
// from anyway (the global struct, live locals, temporary roots, what running
// scripts hold, the roots that are not instances) are exempt, as is the list of
// weak references an object keeps; instance roots are not (a collection walks
// only those of the collected generations). The instances a room lists must be
// in the root set. During a
// compaction the generations are those the compaction gives (FinalGeneration).

namespace
{
const char* KindName(const CScriptObject* o)
{
    if (o->m_className) return o->m_className;
    switch (o->m_objectKind)
    {
    case OBJK_Struct: return "struct";
    case OBJK_Instance: return "instance";
    case OBJK_ArrayOwner: return "array";
    case OBJK_Method: return "method";
    case OBJK_WeakRef: return "weak reference";
    case OBJK_Proxy: return "data structure";
    default: return "object";
    }
}

// child is read only when the table still holds it (held false: only its address).
void ReportMiss(const CScriptObject* parent, const CScriptObject* child, bool held, const char* what,
                int32_t gen)
{
    ++g_check.misses;
    if (held)
        g_ConsoleOutput.Output(
            "GC CHECK FAILED: %s %p (generation %d, slot %d) refers to %s %p (generation %d, slot "
            "%d), %s %d's remembered set\n",
            KindName(parent), (const void*)parent, FinalGeneration(parent), parent->m_tableSlot,
            KindName(child), (const void*)child, FinalGeneration(child), child->m_tableSlot, what, gen);
    else
        g_ConsoleOutput.Output("GC CHECK FAILED: %s %p (generation %d, slot %d) refers to %p, %s\n",
                               KindName(parent), (const void*)parent, FinalGeneration(parent),
                               parent->m_tableSlot, (const void*)child, what);
}

void CheckReference(CScriptObject* child)
{
    if (!child) return;
    if (!g_check.parent)
    {
        g_check.roots->Insert(child, 1);
        return;
    }
    CScriptObject* parent = g_check.parent;
    if (child == parent) return;
    // The child is read only once the table vouches for it: a missed barrier shows
    // as a reference to a freed object, which is reported, not followed.
    CScriptObject* c = GC_FindCollected(child);
    if (!c)
    {
        ReportMiss(parent, child, false, "an object the collector no longer holds", 0);
        return;
    }
    if (c->m_objectKind == OBJK_WeakRef && static_cast<CWeakRef*>(c)->m_target == parent) return;
    int32_t pg = FinalGeneration(parent), cg = FinalGeneration(c);
    if (pg <= cg || cg < 0 || pg >= GC_GENERATIONS) return;
    if (g_check.repair)
    {
        GC_WriteBarrier(parent, c);
        return;
    }
    for (int32_t k = 0; k <= cg; ++k)
        if (parent->m_flags & RememberedBit(k)) return; // the bits agree with the sets (checked apart)
    ReportMiss(parent, c, true, "and the referrer is in no remembered set up to generation", cg);
}

// Every set's members carry its bit, and every bit has its set's entry.
void CheckRememberedBits(CScriptObject* o)
{
    for (int32_t k = 0; k < GC_GENERATIONS; ++k)
    {
        const bool bit = (o->m_flags & RememberedBit(k)) != 0;
        if (bit == (g_gen[k].remembered->Find(o) != nullptr)) continue;
        ++g_check.misses;
        g_ConsoleOutput.Output("GC CHECK FAILED: %s %p (generation %d, slot %d) %s generation %d's remembered set\n",
                               KindName(o), (const void*)o, o->m_generation, o->m_tableSlot,
                               bit ? "carries the bit of but is not in" : "is in but lacks the bit of", k);
    }
}

void StressFailed(const char* when)
{
    ++g_stressFailures;
    g_ConsoleOutput.Output("GC CHECK FAILED %s (stress seed %u)\n", when, g_GCStressSeed);
    if (g_GCStressAbort) abort();
    // In-process tests read the count; stepping on would free what the miss left
    // unremembered.
    g_GCStress = 0;
}

uint32_t StressNext()
{
    if (!g_stressRandom) g_stressRandom = g_GCStressSeed ? g_GCStressSeed : 1;
    uint32_t x = g_stressRandom; // xorshift32: the same choices for the same seed
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return g_stressRandom = x;
}

// Young collections most often, as in play; now and then a full forced one that
// frees at once what died.
void StressStep()
{
    uint32_t r = StressNext();
    bool automatic = g_GCAutomatic;
    g_GCAutomatic = true;
    if ((g_state == PH_IDLE || g_state == PH_DISPOSED) && r % 8 == 0)
        GC_FrameStep(4);
    else
    {
        if (g_state == PH_IDLE || g_state == PH_DISPOSED)
        {
            static const int8_t kGen[16] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4};
            g_chosenGen = kGen[(r >> 3) & 15];
        }
        g_stressUnits = 1 + (int32_t)((r >> 8) % 64);
        GC_FrameStep(-1);
        g_stressUnits = 0;
    }
    g_GCAutomatic = automatic;
}

void StressPoint()
{
    if (!g_GCStress || !g_GCActive || g_inCollection || g_inStress || !g_ready) return;
    if (++g_stressCount < g_GCStress) return;
    g_stressCount = 0;
    g_inStress = true;
    // Steps inside a running script leave dispose members to the frame loop's
    // points, as the young collections do.
    InScriptScope inScript(g_GCInterpreter.running && g_GCInterpreter.running());
    // Before: a store that skipped the barrier; after: the collector's own moves.
    if (GC_CheckGenerations()) StressFailed("before a collection step");
    if (g_GCStress) StressStep();
    if (g_GCStress && GC_CheckGenerations()) StressFailed("after a collection step");
    g_inStress = false;
}
} // namespace

namespace
{
// Every reference of every object, checked (or repaired: the remembered sets made
// to hold what the references need).
int32_t WalkReferences(bool repair)
{
    if (!g_ready || g_check.active) return 0;
    if (!g_check.roots && !(g_check.roots = NewSet(64))) return 0;
    g_check.roots->Clear();
    g_check.active = true;
    g_noteReferences = true;
    g_check.repair = repair;
    g_check.parent = nullptr;
    g_check.misses = 0;
    if (!repair)
    {
        QueueRoots(); // gathered into the exempt set
        // Collections find instances only through the root set.
        if (g_GCWorld.forEachListedInstance)
            g_GCWorld.forEachListedInstance(
                [](CScriptObject* inst, int32_t id)
                {
                    if (inst->m_flags & OBJF_ROOTED) return;
                    ++g_check.misses;
                    g_ConsoleOutput.Output("GC CHECK FAILED: instance %p (id %d) is listed by its room but is not a root\n",
                                           (const void*)inst, id);
                });
    }
    const int32_t marked = g_markedNow;
    const bool force = g_force;
    for (int32_t s = 0; s < g_table.size; ++s)
    {
        CScriptObject* o = g_table.slots[s];
        if (!o) continue;
        if (!repair && g_table.generations[s] != (uint8_t)o->m_generation)
        {
            ++g_check.misses;
            g_ConsoleOutput.Output("GC CHECK FAILED: %s %p (slot %d) is of generation %d, its slot says %d\n",
                                   KindName(o), (const void*)o, s, o->m_generation, g_table.generations[s]);
        }
        if (!repair) CheckRememberedBits(o);
        if ((o->m_flags & OBJF_DYING) || g_check.roots->Find(o)) continue;
        // Mark's own bookkeeping is put back: the walk leaves no trace.
        const uint32_t markEpoch = o->m_markEpoch, flags = o->m_flags;
        g_check.parent = o;
        o->m_markEpoch = 0;
        g_force = true;
        o->Mark(nullptr, 0);
        o->m_markEpoch = markEpoch;
        o->m_flags = (o->m_flags & ~OBJF_DISPOSED) | (flags & OBJF_DISPOSED);
    }
    g_force = force;
    g_markedNow = marked;
    g_check.parent = nullptr;
    g_check.active = false;
    g_noteReferences = g_scan.parent != nullptr;
    g_check.repair = false;
    return g_check.misses;
}
} // namespace

int32_t GC_CheckGenerations()
{
    return WalkReferences(false);
}

int32_t GC_StressFailures()
{
    return g_stressFailures;
}

void GC_StressSeed(uint32_t seed)
{
    g_GCStressSeed = seed;
    g_stressRandom = 0;
    g_stressCount = 0;
}

void GC_BeforeAllocation()
{
    if (g_GCStress) StressPoint(); // off, an allocation asks no more than this
}

namespace
{
// A paced step (see g_nextStepAt): of the collection in progress, or of a new
// one of the chosen generation once the young budget is spent. It frees what it
// releases at once, so the next allocations reuse the blocks; the dead with a
// dispose member wait for a frame step (KeepDisposable).
void PacedStep()
{
    g_GCYoungDue = false;
    if (!g_GCActive || !g_GCAutomatic || g_inCollection || g_inStress || !g_ready) return;
    CollectingScope collecting;
    InScriptScope inScript(true);
    if (g_state == PH_DISPOSED) g_state = PH_IDLE;
    const int32_t gen = g_state == PH_IDLE ? g_chosenGen : g_collectGen;
    const int64_t start = Timing_Time();
    AfterStep(gen, CollectStep(gen, false, start, true));
    const int64_t took = Timing_Time() - start;
    if (took > g_worstStepTime) g_worstStepTime = took;
}
} // namespace

void GC_SafePoint()
{
    StressPoint();
    if (g_GCYoungDue) PacedStep();
}

int32_t GC_YoungAllocated()
{
    return g_youngAllocated;
}

int32_t GC_YoungBudget()
{
    return g_youngBudget;
}
