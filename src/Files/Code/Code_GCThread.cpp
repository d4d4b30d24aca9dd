// The collector thread "GC Thread" and the deferred lists between it and the
// main thread.
//
// Hand-off protocol: the main thread swaps its dead list with the thread's
// (emptied) hand-off list only while no work is pending, then increments its
// frame counter (release) under the thread's wake lock and wakes it. The thread
// frees what it was handed into the deferred lists and increments its own
// counter (release). The main thread reads the deferred lists only when the
// counters are equal (acquire): each side touches the shared lists only in its
// own phase, so no lock guards them.
//
// What the thread must not do itself comes back through the lists: string and
// array releases (counts change on the main thread), recycled blocks and value
// cells (the main thread's free lists are lock-free). Array owners and other
// deleted blocks whose elements were deferred wait on the array free list until
// the main thread has released those elements; the thread deletes them on its
// next pass.
//
// Pending dispose: an object whose own "dispose" member is a native function is
// not freed by the pass that finds it; it comes back whole on the lists, and the
// main thread calls the routine (with no arguments, the object as self and other)
// before it frees the object into the same lists.
//
// Pacing: after a pass the thread works out a smoothed sleep against a deadline
// of at most one frame period (never more than 40 ms); it sleeps that long when
// more work is already waiting, and otherwise until it is handed work. The pace
// is read on the machine's own monotonic clock, the one its sleeps run on: the
// runner's clock may be a fake one that steps a whole frame at a time while the
// frames run back to back, and a sleep worked out on it would hold the next
// young collection back for dozens of real frames.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Thread.h"
#include "Platform/Support_Various.h"

#include <atomic>
#include <ctime>
#include <sched.h>

namespace
{
CThread* g_thread = nullptr;
std::atomic<int64_t> g_mainCounter{0};
std::atomic<int64_t> g_workerCounter{0};

CScriptObject** g_handed = nullptr;
int32_t g_handedCount = 0, g_handedCap = 0;
CScriptObject** g_arrayFree = nullptr; // deleted by the thread's next pass
int32_t g_arrayFreeCount = 0, g_arrayFreeCap = 0;
GCWorkerLists g_lists; // filled by the thread

std::atomic<int64_t> g_workTime{0};
std::atomic<int32_t> g_passes{0};

template <typename T> bool Grow(T*& p, int32_t& cap, int32_t need)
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

int64_t PaceMicros()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

void DeleteBlocks(CScriptObject** list, int32_t& count)
{
    for (int32_t i = count - 1; i >= 0; --i)
    {
        CScriptObject* o = list[i];
        if (!o)
        {
            g_ConsoleOutput.Output("NULL array found in free list\n");
            continue;
        }
        if (o->m_objectKind == OBJK_ArrayOwner && !static_cast<CArrayObject*>(o)->m_array)
            g_ConsoleOutput.Output("Array in free list is malformed\n");
        delete o;
    }
    count = 0;
}

void Pass()
{
    DeleteBlocks(g_arrayFree, g_arrayFreeCount);
    for (int32_t i = 0; i < g_handedCount; ++i)
        GC_FreeObjectOnWorker(g_handed[i], 1, &g_lists); // recycled structs keep an empty map
    g_handedCount = 0;
}
} // namespace

void GCWorker_DeferRelease(GCWorkerLists* lists, RValue* value, uint8_t cell)
{
    int32_t cap = lists->releaseCapacity;
    if (!Grow(lists->release, cap, lists->releaseCount + 1)) return;
    int32_t cap2 = lists->releaseCapacity;
    if (!Grow(lists->releaseCell, cap2, lists->releaseCount + 1)) return;
    lists->releaseCapacity = cap < cap2 ? cap : cap2;
    lists->release[lists->releaseCount] = value;
    lists->releaseCell[lists->releaseCount] = cell;
    ++lists->releaseCount;
}

void GCWorker_DeleteLater(GCWorkerLists* lists, CScriptObject* obj)
{
    if (!Grow(lists->deleteLater, lists->deleteLaterCapacity, lists->deleteLaterCount + 1)) return;
    lists->deleteLater[lists->deleteLaterCount++] = obj;
}

bool GCWorker_DeferDispose(GCWorkerLists* lists, CScriptObject* obj)
{
    if (!Grow(lists->disposePending, lists->disposeCapacity, lists->disposeCount + 1)) return false;
    lists->disposePending[lists->disposeCount++] = obj;
    return true;
}

void GCWorker_RunPendingDispose(GCWorkerLists* l)
{
    // Freeing below tests the disposed flag, so nothing is listed twice; the
    // routine may free further objects into other lists, not into these.
    const int32_t id = GC_GetDisposeMethodId();
    for (int32_t i = 0; i < l->disposeCount; ++i)
    {
        CScriptObject* o = l->disposePending[i];
        l->disposePending[i] = nullptr;
        if (!o) continue;
        o->m_flags |= OBJF_DISPOSED;
        if (CMethodObject* fn = ScriptObject_NativeDispose(o, id))
        {
            RValue result = RValue_Undefined();
            Function_CallRoutine(fn->m_nativeRoutine, result, o, o, 0, nullptr);
            RValue_Free(&result);
        }
        GC_FreeObjectOnWorker(o, 1, l);
    }
    l->disposeCount = 0;
}

// Main thread: takes back what freeing produced. deleteNow deletes the waiting
// blocks at once instead of leaving them for the thread.
void GCWorker_ProcessLists(GCWorkerLists* l, bool deleteNow)
{
    for (int32_t k = 0; k < 30; ++k)
        if (l->recycledHead[k])
        {
            ScriptObject_SpliceRecycled(k, l->recycledHead[k], l->recycledTail[k], l->recycledCount[k]);
            l->recycledHead[k] = l->recycledTail[k] = nullptr;
            l->recycledCount[k] = 0;
        }
    for (int32_t i = l->releaseCount - 1; i >= 0; --i)
    {
        RValue* v = l->release[i];
        switch (RValue_Kind(*v))
        {
        case RVK_String: RValue_Free(v); break;
        case RVK_Array:
            if (g_ArrayCopyOnWrite && v->pArr) v->pArr->refCount--;
            break;
        default: g_ConsoleOutput.Output("Invalid rval found in decref list\n"); break;
        }
        v->v64 = 0;
        v->kind = RVK_Unset;
        if (l->releaseCell[i]) ValuePool_Free(v, l);
    }
    l->releaseCount = 0;
    ValuePool_SpliceFree(l->cellHead, l->cellTail, l->cellCount);
    l->cellHead = l->cellTail = nullptr;
    l->cellCount = 0;
    if (deleteNow)
        DeleteBlocks(l->deleteLater, l->deleteLaterCount);
    else
    {
        for (int32_t i = 0; i < l->deleteLaterCount; ++i)
            if (Grow(g_arrayFree, g_arrayFreeCap, g_arrayFreeCount + 1))
                g_arrayFree[g_arrayFreeCount++] = l->deleteLater[i];
        l->deleteLaterCount = 0;
    }
}

bool GC_WorkPending()
{
    return g_workerCounter.load(std::memory_order_acquire) < g_mainCounter.load(std::memory_order_acquire);
}

bool GC_ThreadRunning()
{
    return g_thread && g_thread->IsRunning();
}

bool GC_HandOff(CScriptObject*** objects, int32_t* capacity, int32_t count)
{
    if (!GC_ThreadRunning() || GC_WorkPending()) return false;
    if (count == 0 && g_arrayFreeCount == 0) return true; // nothing to do
    CScriptObject** mine = g_handed;
    int32_t mineCap = g_handedCap;
    g_handed = *objects;
    g_handedCap = *capacity;
    g_handedCount = count;
    g_lists.disposeId = GC_GetDisposeMethodId();
    *objects = mine;
    *capacity = mineCap;
    g_thread->Lock();
    g_mainCounter.fetch_add(1, std::memory_order_release);
    g_thread->Wake();
    g_thread->Unlock();
    return true;
}

void GC_WakeThread()
{
    if (!GC_ThreadRunning()) return;
    g_thread->Lock();
    g_thread->Wake();
    g_thread->Unlock();
}

void GC_WaitForThread()
{
    while (GC_ThreadRunning() && GC_WorkPending())
    {
        GC_WakeThread();
        sched_yield();
    }
}

void GC_ProcessDeferred()
{
    if (GC_WorkPending()) return;
    GCWorker_ProcessLists(&g_lists, false);
}

void GC_RunPendingDispose()
{
    if (GC_WorkPending()) return;
    GCWorker_RunPendingDispose(&g_lists);
    GC_ProcessDeferred();
}

void GC_DrainDeferredDeletes()
{
    if (GC_WorkPending()) return;
    GCWorker_RunPendingDispose(&g_lists);
    GCWorker_ProcessLists(&g_lists, true);
    DeleteBlocks(g_arrayFree, g_arrayFreeCount);
}

int64_t GC_ThreadWorkTime()
{
    return g_workTime.load(std::memory_order_relaxed);
}
int32_t GC_ThreadPasses()
{
    return g_passes.load(std::memory_order_relaxed);
}

int GC_ThreadMain(void* argument)
{
    CThread* t = static_cast<CThread*>(argument);
    int64_t previousStart = -1;
    double sleep = -1;
    while (!t->StopRequested())
    {
        const int64_t now = PaceMicros(), workStart = Timing_Time();
        bool pending = GC_WorkPending();
        int64_t deadline = -1;
        if (previousStart >= 0)
        {
            int32_t fps = (int32_t)g_GameTimer.GetFPS();
            if (fps < 2) fps = 1;
            int64_t period = 1000000 / fps;
            int64_t elapsed = pending ? now - previousStart : period;
            int64_t span = elapsed < period ? elapsed : period;
            if (span > 40000) span = 40000;
            deadline = now + span;
        }
        previousStart = now;
        if (pending)
        {
            Pass();
            g_passes.fetch_add(1, std::memory_order_relaxed);
            g_workerCounter.fetch_add(1, std::memory_order_release);
        }
        if (deadline >= 0)
        {
            const int64_t after = PaceMicros();
            g_workTime.store(Timing_Time() - workStart, std::memory_order_relaxed);
            double r = (double)(deadline - after);
            if (sleep < 0)
                sleep = 0;
            else if (0.7 * r < sleep)
                sleep = 0.7 * r;
            else
                sleep += 0.02 * (r - sleep);
            if (sleep < 0) sleep = 0;
        }
        t->Lock();
        if (t->StopRequested())
        {
            t->Unlock();
            break;
        }
        if (GC_WorkPending())
        {
            if (sleep >= 1)
                t->Sleep((int32_t)sleep);
            else
                t->Unlock();
        }
        else
            t->Sleep(-1);
    }
    return 0;
}

void GC_StartThread()
{
    if (g_thread) return;
    g_thread = CThread::Create();
    if (!g_thread) return;
    g_thread->passSelf = 1;
    if (!g_thread->Start(GC_ThreadMain, nullptr, "GC Thread"))
    {
        CThread::Destroy(g_thread);
        g_thread = nullptr;
    }
}
