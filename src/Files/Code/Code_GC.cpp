// The collector on the main thread: slot table, roots, barrier, marking, sweep,
// ageing, statistics (see the header for the scheme and its invariants).
//
// Index of this file
//   [SECTION] State
//   [SECTION] Object slot table
//   [SECTION] Roots and remembered sets
//   [SECTION] Write barrier and grey list
//   [SECTION] Collection step
//   [SECTION] Frame step, collect-all, reset, shutdown
#include "Files/Code/Code_GC.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Support/Support_Various.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <climits>
#include <cstdlib>
#include <pthread.h>

// [SECTION] State -------------------------------------------------------------------------

bool g_GCActive = true;
bool g_GCAutomatic = true;
bool g_GCFreeOnThread = true;
bool g_GCTouchedRule = true;
int64_t g_GCFrameBudget = 100;
// RUNNER_GC_STRESS=1 in the environment turns the stress switch on for a whole
// test run.
bool g_GCStress = [] {
    const char* e = getenv("RUNNER_GC_STRESS");
    return e && *e == '1';
}();
bool g_GCCollectAtEnd = true;
bool g_GameStarted = false;
int64_t (*g_pfnGCClock)() = Timing_Time;
void (*g_pfnGCCallDispose)(CScriptObject*, RValue*) = nullptr;

namespace
{
constexpr int32_t TIME_CHECK_INTERVAL = 32;
constexpr int64_t BUDGET_MARGIN = 2000;
constexpr double MIN_COUNT_CAP = 256;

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
};

struct GreyEntry
{
    CScriptObject* obj;
    uint8_t force;
};

struct ObjectTable
{
    CScriptObject** slots;
    int32_t size, used, hint;
    int32_t* ranges; // pairs first, last
    int32_t rangeCount, rangeCap;
    uint32_t* usedBits;
    int32_t usedWords;
};

ObjectTable g_table;
GenerationRecord g_gen[GC_GENERATIONS];
bool g_ready = false;
pthread_t g_mainThread = pthread_self(); // static initialisation runs on the main thread

GreyEntry* g_grey = nullptr;
int32_t g_greyCount = 0, g_greyCap = 0, g_greyPos = 0;
uint32_t* g_markBits = nullptr;
int32_t g_markWords = 0, g_markBitCount = 0;

uint32_t g_epoch = 1; // 0 is "never marked"
int32_t g_collectionCount = 0;
int32_t g_collectGen = 0;
int32_t g_state = 0; // 0 idle, 1 marking, 2 disposal ran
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
double g_minCount = 0;
int32_t g_prevUsed = 0;
int64_t g_lastStepTime = 0, g_worstStepTime = 0;

CScriptObject** g_temp = nullptr;
int32_t g_tempCount = 0, g_tempCap = 0;
ObjSet* g_rootSet = nullptr;
ObjSet* g_locals = nullptr;
CScriptObject* g_gcGlobal = nullptr;
bool g_globalRooted = true;

CScriptObject** g_dead = nullptr;
int32_t g_deadCount = 0, g_deadCap = 0;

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
    g_rootSet = NewSet(8);
    g_locals = NewSet(8);
}

void ThreadCheck(const char* what)
{
    if (pthread_equal(pthread_self(), g_mainThread)) return;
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
    if (!GrowArray(g_table.ranges, g_table.rangeCap, (g_table.rangeCount + 1) * 2)) return false;
    g_table.ranges[g_table.rangeCount * 2] = n;
    g_table.ranges[g_table.rangeCount * 2 + 1] = size - 1;
    ++g_table.rangeCount;
    // The size goes last: a reader never sees a size larger than its arrays.
    __atomic_store_n(&g_table.size, size, __ATOMIC_RELEASE);
    return true;
}

int32_t ObjectTable_AllocSlot(CScriptObject* obj)
{
    EnsureReady();
    ThreadCheck("You are allocating a struct/array on a thread - this can also be caused by putting an "
                "object\\array into "
                "a data structure (i.e. a ds_map) on a thread");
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

void ObjectTable_ReleaseSlot(int32_t slot)
{
    if (!g_ready || slot < 0 || slot >= g_table.size || !g_table.slots[slot]) return;
    g_table.slots[slot] = nullptr;
    if (GrowArray(g_table.ranges, g_table.rangeCap, (g_table.rangeCount + 1) * 2))
    {
        g_table.ranges[g_table.rangeCount * 2] = slot;
        g_table.ranges[g_table.rangeCount * 2 + 1] = slot;
        ++g_table.rangeCount;
    }
    if (slot < g_table.hint) g_table.hint = slot;
    g_table.usedBits[slot >> 5] &= ~(1u << (slot & 31));
    --g_table.used;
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
    Widen(g_gen[obj->m_generation], obj->m_tableSlot);
}

void GC_RegisterObject(CScriptObject* obj)
{
    if (!obj) return;
    EnsureReady();
    obj->m_tableSlot = ObjectTable_AllocSlot(obj);
    obj->m_generation = g_allocGen;
    obj->m_createEpoch = g_epoch;
    if (g_GCActive) GC_NoteSlotInGeneration(obj);
}

// [SECTION] Roots and remembered sets ------------------------------------------------------------

void GC_PushRoot(CScriptObject* obj)
{
    if (!g_GCActive) return;
    if (!GrowArray(g_temp, g_tempCap, g_tempCount + 1)) return;
    g_temp[g_tempCount++] = obj;
}

void GC_PopRoots(int32_t count)
{
    g_tempCount -= count;
    if (g_tempCount < 0) g_tempCount = 0;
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
    g_rootSet->Insert(obj, 1);
    obj->m_flags |= OBJF_ROOTED;
    // The root set stands for an old holder: what is made a root while a
    // collection runs is queued at once.
    if (g_state == 1 && !MarkedNow(obj)) GC_RememberObject(obj, true);
}

void GC_RemoveRoot(CScriptObject* obj)
{
    if (!obj || !g_ready) return;
    g_rootSet->Delete(obj);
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

void GC_ForgetObject(CScriptObject* obj)
{
    if (!obj || !g_ready) return;
    if (obj->m_flags & (OBJF_REMEMBERED | OBJF_REMEMBERED_MANY))
    {
        // Every set: ageing moves whole sets up, so an entry may sit above the
        // generation it was remembered for.
        for (int32_t k = 0; k < GC_GENERATIONS; ++k)
            g_gen[k].remembered->Delete(obj);
    }
    obj->m_flags &= ~(OBJF_REMEMBERED | OBJF_REMEMBERED_MANY);
}

void GC_Unlink(CScriptObject* obj)
{
    if (!obj || !g_ready) return;
    if (obj->m_flags & OBJF_ROOTED) GC_RemoveRoot(obj);
    if (obj->m_flags & OBJF_LOCALS) GC_RemoveLocals(obj);
    GC_ForgetObject(obj);
    if (obj->m_flags & OBJF_QUEUED)
    {
        for (int32_t i = g_greyPos; i < g_greyCount; ++i)
            if (g_grey[i].obj == obj) g_grey[i].obj = nullptr;
        obj->m_flags &= ~OBJF_QUEUED;
    }
    for (int32_t i = 0; i < g_tempCount; ++i)
        if (g_temp[i] == obj) g_temp[i] = nullptr;
    for (auto& r : g_gen)
        for (int32_t i = 0; i < r.pinnedCount; ++i)
            if (r.pinned[i] == obj) r.pinned[i] = nullptr;
    if (obj == g_gcGlobal) g_gcGlobal = nullptr;
}

// [SECTION] Write barrier and grey list ---------------------------------------------------------

void GC_RememberObject(CScriptObject* obj, bool force)
{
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

void GC_TouchObject(CScriptObject* obj)
{
    if (obj && obj->m_generation > g_highestTouched) g_highestTouched = obj->m_generation;
}

void GC_WriteBarrier(CScriptObject* parent, CScriptObject* child)
{
    if (!g_GCActive) return;
    ThreadCheck("You are copying a struct/array to another struct/array or a data structure on a thread");
    if (!parent || !child || !g_ready) return;
    bool marking = g_state == 1;
    bool childWhite = marking && !MarkedNow(child) && !MadeNow(child) && child->m_generation <= g_collectGen;
    if (childWhite && (MarkedNow(parent) || MadeNow(parent))) GC_RememberObject(child, false);
    int32_t pg = parent->m_generation, cg = child->m_generation;
    if (pg > cg && cg >= 0 && pg < GC_GENERATIONS)
    {
        child->m_flags |= OBJF_REMEMBERED;
        g_gen[cg].remembered->Insert(child, 1);
        if (childWhite) GC_RememberObject(child, false);
        if (pg - cg > 1)
        {
            parent->m_flags |= OBJF_REMEMBERED | OBJF_REMEMBERED_MANY;
            for (int32_t k = cg + 1; k < pg; ++k)
                g_gen[k].remembered->Insert(parent, 1);
        }
    }
}

// [SECTION] Collection step ---------------------------------------------------------------------

namespace
{
void ClearGrey()
{
    for (int32_t i = g_greyPos; i < g_greyCount; ++i)
        if (g_grey[i].obj) g_grey[i].obj->m_flags &= ~OBJF_QUEUED;
    g_greyCount = g_greyPos = 0;
}

void RegisterGlobal(CScriptObject* global)
{
    g_gcGlobal = global;
    if (!global) return;
    global->m_generation = GC_GENERATIONS - 1;
    GC_NoteSlotInGeneration(global);
    global->m_flags |= OBJF_REMEMBERED | OBJF_REMEMBERED_MANY;
    g_gen[GC_GENERATIONS - 1].remembered->Insert(global, 1);
}

void QueueRoots()
{
    // The global struct is a root whoever made it, until the shutdown forgets it.
    if (g_globalRooted && g_pGlobal && g_pGlobal != g_gcGlobal) RegisterGlobal(g_pGlobal);
    if (g_gcGlobal) GC_RememberObject(g_gcGlobal, true);
    g_rootSet->ForEach([](CScriptObject* o, uint8_t) { GC_RememberObject(o, true); });
    g_locals->ForEach([](CScriptObject* o, uint8_t) { GC_RememberObject(o, true); });
    for (int32_t i = 0; i < g_tempCount; ++i)
        GC_RememberObject(g_temp[i], true);
    // The instance list stands in for the runner-wide pinned roots.
    GenerationRecord& r = g_gen[g_collectGen];
    r.pinnedCount = 0;
    for (CInstance* inst = Instance_First(); inst; inst = inst->m_pNext)
        if (GrowArray(r.pinned, r.pinnedCap, r.pinnedCount + 1)) r.pinned[r.pinnedCount++] = inst;
    for (int32_t i = 0; i < r.pinnedCount; ++i)
        GC_RememberObject(r.pinned[i], true);
    r.pinnedCount = 0;
}

void StartCollection(int32_t g)
{
    ++g_epoch;
    g_markBitCount = g_table.size;
    int32_t words = (g_markBitCount + 31) / 32;
    if (words > g_markWords)
    {
        uint32_t* b = (uint32_t*)MemMgr_ReAlloc(g_markBits, sizeof(uint32_t) * (size_t)words);
        if (b)
        {
            g_markBits = b;
            g_markWords = words;
        }
    }
    if (g_markBits) memset(g_markBits, 0, sizeof(uint32_t) * (size_t)g_markWords);
    g_rangeLow = INT_MAX;
    g_rangeHigh = -1;
    for (int32_t k = 0; k <= g; ++k)
    {
        if (g_gen[k].low < g_rangeLow) g_rangeLow = g_gen[k].low;
        if (g_gen[k].high > g_rangeHigh) g_rangeHigh = g_gen[k].high;
    }
    if (g_rangeHigh >= g_table.size) g_rangeHigh = g_table.size - 1;
    ClearGrey();
    g_state = 1;
    g_collectGen = g;
    g_markLimit = g;
    g_markedNow = 0;
    g_gen[g].remembered->ForEach([](CScriptObject* o, uint8_t) { GC_RememberObject(o, true); });
    QueueRoots();
}

int64_t Budget()
{
    if (g_GCFrameBudget >= 0) return g_GCFrameBudget;
    int64_t least = -g_GCFrameBudget;
    double fps = g_GameTimer.GetFPS();
    if (fps < 1) return least;
    int64_t period = (int64_t)(1000000.0 / fps);
    int64_t used = g_pfnGCClock() - g_GameTimer.GetLastTick();
    int64_t left = period - used - BUDGET_MARGIN;
    return left > least ? left : least;
}

// True when the grey list is exhausted.
bool MarkLoop(bool forced, int64_t budget, int64_t start)
{
    int32_t n = 0;
    int64_t lastCheck = start;
    while (g_greyPos < g_greyCount)
    {
        GreyEntry e = g_grey[g_greyPos++];
        if (!e.obj) continue;
        e.obj->m_flags &= ~OBJF_QUEUED;
        g_force = e.force != 0;
        uint32_t* bits = g_markBits;
        e.obj->Mark(bits, g_markBits ? g_markBitCount : 0);
        g_force = false;
        if (!forced && ++n % TIME_CHECK_INTERVAL == 0 && n >= (int32_t)g_minCount)
        {
            // Stop when the next 32 objects, at the pace of the last 32, would
            // overrun: with cache-cold objects 32 marks cost tens of microseconds.
            int64_t now = g_pfnGCClock();
            if (now - start + (now - lastCheck) > budget) return false;
            lastCheck = now;
        }
    }
    g_greyCount = g_greyPos = 0;
    return true;
}

inline bool BitSet(int32_t s)
{
    return g_markBits && s < g_markBitCount && (g_markBits[s >> 5] >> (s & 31)) & 1;
}

void FreeNow(CScriptObject** list, int32_t count)
{
    static GCWorkerLists lists;
    for (int32_t i = count - 1; i >= 0; --i)
        GC_FreeObjectOnWorker(list[i], 0, &lists);
    GCWorker_ProcessLists(&lists, true);
}

void Age(int32_t g)
{
    // Set g-2 joins g-1; 0..g-3 move up one; the emptied set is generation 0's.
    ObjSet* src = g_gen[g - 2].remembered;
    src->ForEach([&](CScriptObject* o, uint8_t) { g_gen[g - 1].remembered->Insert(o, 1); });
    src->Clear();
    for (int32_t k = g - 2; k > 0; --k)
        g_gen[k].remembered = g_gen[k - 1].remembered;
    g_gen[0].remembered = src;
}

void Compact(int32_t g, bool promote)
{
    for (int32_t k = 0; k <= g; ++k)
    {
        g_gen[k].low = INT_MAX;
        g_gen[k].high = -1;
    }
    int32_t next = g_rangeLow, last = g_rangeLow - 1;
    for (int32_t s = g_rangeLow; s <= g_rangeHigh; ++s)
    {
        CScriptObject* o = g_table.slots[s];
        if (!o) continue;
        if (promote && o->m_generation < g - 1) ++o->m_generation;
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
        if (o->m_generation >= 0 && o->m_generation < GC_GENERATIONS) Widen(g_gen[o->m_generation], dest);
        last = dest;
        next = dest + 1;
    }
    g_table.rangeCount = 0;
    int32_t first = last + 1 > 0 ? last + 1 : 0;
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
    r.marked = g_markedNow;
    if (r.markTime < 0) r.markTime = 0;
    r.markTime += stepTime;
    g_lastCollectedGen = g;
}

void ChooseNext(int32_t g)
{
    GenerationRecord& r = g_gen[g];
    int32_t next = 0;
    if (r.marked <= 200 && r.markTime <= 500)
        next = 0;
    else
    {
        double div = (double)r.refMarked - r.refFreed;
        double e = div < 1 ? 0 : ((double)r.marked - r.freed) / div;
        bool raise = false, timeTest = (g == 1 || g == 2);
        if (e > 2.0)
            raise = true;
        else if (g <= 2 && r.marked >= 1)
        {
            double s = (double)r.freed / r.marked;
            if (r.ratio == 0)
                raise = true;
            else if (r.ratio > 0)
            {
                if (s < 4.0 && s / r.ratio < 0.5) raise = true;
                r.ratio *= 1.1;
                timeTest = !raise;
            }
        }
        if (!raise && timeTest && g >= 1 && g_gen[g - 1].markTime >= 1 &&
            r.markTime > 2.0 * g_gen[g - 1].markTime)
            raise = true;
        if (raise)
        {
            next = g + 1;
            if (next >= 3)
            {
                next = 3;
                g_gen[3].refMarked = g_gen[3].marked;
            }
        }
    }
    g_chosenGen = next;
}

enum StepResult
{
    STEP_UNFINISHED,
    STEP_DISPOSED,
    STEP_FINISHED,
};

StepResult CollectStep(int32_t g, bool forced, int64_t start)
{
    if (g < 0 || g >= GC_GENERATIONS) return STEP_FINISHED;
    if (g_state == 0) StartCollection(g);
    int64_t budget = Budget();
    QueueRoots();
    g_stepRanThisFrame = true;
    if (!MarkLoop(forced, budget, start))
    {
        GenerationRecord& r = g_gen[g];
        if (r.markTime < 0) r.markTime = 0;
        r.markTime += g_pfnGCClock() - start;
        return STEP_UNFINISHED;
    }
    bool thread = g_freeOnThreadApplied && GC_ThreadRunning();
    if (thread && GC_WorkPending())
    {
        if (!forced) return STEP_UNFINISHED;
        GC_WaitForThread();
    }
    if (GC_ThreadRunning()) GC_ProcessDeferred();
    g_freeOnThreadApplied = g_GCFreeOnThread;
    thread = g_freeOnThreadApplied && GC_ThreadRunning();
    // What native code rooted since the start is taken in before the sweep.
    QueueRoots();
    MarkLoop(true, 0, start);
    g_markLimit = 5;

    g_deadCount = 0;
    int32_t live = 0;
    for (int32_t s = g_rangeLow; s <= g_rangeHigh; ++s)
    {
        CScriptObject* o = g_table.slots[s];
        if (!o) continue;
        if (BitSet(s) || o->m_generation > g || MadeNow(o))
        {
            ++live;
            continue;
        }
        if (!GrowArray(g_dead, g_deadCap, g_deadCount + 1))
        {
            ++live; // kept until a later collection has room
            continue;
        }
        g_dead[g_deadCount++] = o;
    }

    int32_t disposed = 0;
    if (g_pfnGCCallDispose)
        for (int32_t i = 0; i < g_deadCount; ++i)
        {
            CScriptObject* o = g_dead[i];
            if (o->m_flags & OBJF_DISPOSED) continue;
            RValue* member = o->GetDisposeMember();
            if (!member) continue;
            o->m_flags |= OBJF_DISPOSED;
            GC_PushRoot(o);
            g_pfnGCCallDispose(o, member);
            GC_PopRoots(1);
            ++disposed;
        }
    if (disposed)
    {
        g_state = 2;
        return STEP_DISPOSED;
    }

    GenerationRecord& rec = g_gen[g];
    rec.freed = 0;
    for (int32_t i = g_deadCount - 1; i >= 0; --i)
    {
        CScriptObject* o = g_dead[i];
        GC_ForgetObject(o);
        o->ClearWeakRefs();
        ObjectTable_ReleaseSlot(o->m_tableSlot);
        o->m_tableSlot = -1;
        ++rec.freed;
    }
    if (g_deadCount || thread)
    {
        if (thread && !forced)
            GC_HandOff(g_dead, g_deadCount);
        else
            FreeNow(g_dead, g_deadCount);
    }
    g_deadCount = 0;

    if (g >= 2) Age(g);
    int32_t range = g_rangeHigh - g_rangeLow + 1;
    if (range > 0 && (g >= 2 || range > 2 * live)) Compact(g, g >= 2);
    Statistics(g, g_pfnGCClock() - start);
    g_state = 0;
    return STEP_FINISHED;
}
} // namespace

// [SECTION] Frame step, collect-all, reset, shutdown ----------------------------------------------

namespace
{
StepResult g_lastResult = STEP_FINISHED;
}

void GC_FrameStep(int32_t g)
{
    g_stepRanThisFrame = false;
    if (!g_GCActive || g_inCollection) return;
    EnsureReady();
    int64_t start = g_pfnGCClock();
    bool forcedGen = g >= 0 && g < GC_GENERATIONS;
    bool request = g_pendingRequest;
    g_pendingRequest = false;
    int32_t gen;
    bool fresh = false;
    if (g_GCAutomatic && (forcedGen || request))
    {
        if (g_state != 0)
        {
            ClearGrey();
            g_state = 0;
        }
        gen = forcedGen ? g : g_chosenGen;
        fresh = true;
    }
    else if (g_GCAutomatic)
    {
        fresh = g_state == 0;
        gen = fresh ? g_chosenGen : g_collectGen;
        if (g_state == 2) g_state = 0;
    }
    else if (request)
    {
        if (g_state != 0)
        {
            ClearGrey();
            g_state = 0;
        }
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
    // Deviation: a burst of allocation (a level loading 10^6 objects) would
    // otherwise hold the clock check off for tens of thousands of objects for
    // many frames; the minimum never exceeds what fits a budget.
    if (g_minCount > MIN_COUNT_CAP) g_minCount = MIN_COUNT_CAP;
    g_prevUsed = used;

    g_inCollection = true;
    StepResult r = CollectStep(gen, forcedGen, start);
    g_lastResult = r;
    g_inCollection = false;
    if (r == STEP_DISPOSED)
    {
        g_chosenGen = gen; // the same generation again, from the start
        ++g_collectionCount;
        g_state = 0;
    }
    else if (r == STEP_FINISHED)
    {
        ChooseNext(gen);
        ++g_collectionCount;
    }
    g_lastStepTime = g_pfnGCClock() - start;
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
    FreeNow(objects, count);
}

void GC_Collect(int32_t generation)
{
    g_pendingRequest = true;
    g_chosenGen = generation >= 0 && generation < GC_GENERATIONS ? generation : 3;
}

void GC_BeforeAllocation()
{
    if (!g_GCStress || !g_GCActive || g_inCollection) return;
    bool automatic = g_GCAutomatic;
    g_GCAutomatic = true;
    GC_FrameStep(4);
    g_GCAutomatic = automatic;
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
        GC_ProcessDeferred();
    }
    g_GCAutomatic = automatic;
}

void GC_Reset()
{
    EnsureReady();
    if (GC_ThreadRunning())
    {
        GC_WaitForThread();
        GC_ProcessDeferred();
    }
    GC_DrainDeferredDeletes();
    ClearGrey();
    g_state = 0;
    g_chosenGen = 0;
    g_collectionCount = 0;
    g_highestTouched = -1;
    g_pendingRequest = false;
    for (int32_t k = 0; k < GC_GENERATIONS; ++k)
    {
        GenerationRecord& r = g_gen[k];
        r.remembered->ForEach([](CScriptObject* o, uint8_t)
                              { o->m_flags &= ~(OBJF_REMEMBERED | OBJF_REMEMBERED_MANY); });
        r.remembered->Clear();
        r.low = INT_MAX;
        r.high = -1;
        r.lastCollection = -1;
        r.marked = r.freed = r.refMarked = r.refFreed = 0;
        r.ratio = 4096.0;
        r.markTime = -1;
        r.pinnedCount = 0;
    }
    // Objects that outlive a reset keep their generation: their slots go back
    // into the ranges so later collections still see them.
    for (int32_t s = 0; s < g_table.size; ++s)
        if (CScriptObject* o = g_table.slots[s]) GC_NoteSlotInGeneration(o);
    g_worstStepTime = g_lastStepTime = 0;
}

void GC_Shutdown()
{
    EnsureReady();
    if (GC_ThreadRunning())
    {
        GC_WaitForThread();
        GC_ProcessDeferred();
    }
    if (g_gcGlobal) GC_ForgetObject(g_gcGlobal);
    g_gcGlobal = nullptr;
    g_globalRooted = false;
    g_rootSet->ForEach([](CScriptObject* o, uint8_t) { o->m_flags &= ~OBJF_ROOTED; });
    g_rootSet->Clear();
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
                             r.ratio,          r.markTime, r.low,   r.high,      r.remembered->Count()};
}
