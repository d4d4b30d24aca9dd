// What the six data structures share: the tables and the lock, the value
// comparison, the collector proxy, the value codec, nested destruction and the
// table-wide services (see the header). The containers are in Ds_List, Ds_Map,
// Ds_Grid and Ds_Stack.
#include "Files/Support/Support_Data_Structures.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Support_Various.h"

#include <atomic>
#include <cmath>
#include <cstring>

// [SECTION] Lock and handles ---------------------------------------------------------------

void DsMutex_Lock()
{
    // The first lock creates the mutex if it does not exist yet, so callers need no set-up step.
    // Locks nest: DsAll_FreeTables holds this one while DsAll_Destroy and then DsMap_DestroyIndex
    // take it again, so the mutex must let its owner re-enter.
    if (!g_pDsMutex) Mutex_CreateGlobals();
    g_pDsMutex->Lock();
}

void DsMutex_Unlock()
{
    if (g_pDsMutex) g_pDsMutex->Unlock();
}

// The code and the index share one 64-bit payload. Ds_DestroyMarked takes the low 32 bits of such
// a payload as the index, and the comparison with plain numbers looks at the same half.
RValue Ds_MakeHandle(uint32_t code, int32_t index)
{
    RValue v;
    v.v64 = Ref_Make(code, index);
    v.flags = 0;
    v.kind = RVK_Ref;
    return v;
}

// [SECTION] Tables -------------------------------------------------------------------------

DsTable<DsList> g_DsLists;
DsTable<DsMap> g_DsMaps;
DsTable<DsGrid> g_DsGrids;
DsTable<DsStack> g_DsStacks;
DsTable<DsQueue> g_DsQueues;
DsTable<DsPriority> g_DsPriorities;
int32_t g_AsyncLoad = -1;

// Gives the lowest empty slot, else the next one past the end, or -1 when memory runs out. With
// used at 3 and slot 1 empty the answer is 1; with all three filled it is 3 and used becomes 4.
// The slot stays null until the caller stores a container there, so a second call before that
// returns the same index.
template <typename T> int32_t DsTable<T>::AllocIndex()
{
    for (int32_t i = 0; i < used; ++i)
        if (!slots[i]) return i;
    if (used >= capacity)
    {
        T** grown = (T**)MemMgr_ReAlloc(slots, sizeof(T*) * (size_t)(used + DS_TABLE_GROWTH));
        if (!grown) return -1;
        // Null is what marks a slot as free, so the new part must be cleared before the scan above
        // or a lookup can see it. The table's fields change only after the growth has succeeded.
        for (int32_t i = used; i < used + DS_TABLE_GROWTH; ++i)
            grown[i] = nullptr;
        slots = grown;
        capacity = used + DS_TABLE_GROWTH;
    }
    return used++;
}

// The highest live index is reported as -1 when no slot is filled.
template <typename T> int32_t DsTable<T>::CountLive(int32_t* highest) const
{
    int32_t n = 0, top = -1;
    for (int32_t i = 0; i < used; ++i)
        if (slots[i])
        {
            ++n;
            top = i;
        }
    if (highest) *highest = top;
    return n;
}

// Releases the pointer array and not the containers it names, so they must be destroyed first, as
// DsAll_FreeTables does.
template <typename T> void DsTable<T>::FreeSlots()
{
    MemMgr_Free(slots);
    slots = nullptr;
    capacity = 0;
    used = 0;
}

// The member bodies live in this source file, so other files can link only to the instantiations
// listed here. A new container type needs its own line.
template struct DsTable<DsList>;
template struct DsTable<DsMap>;
template struct DsTable<DsGrid>;
template struct DsTable<DsStack>;
template struct DsTable<DsQueue>;
template struct DsTable<DsPriority>;

// The table getters hand out the raw slot array without taking the lock. Entries may be null, the
// array itself is null before the first allocation, and the pointer goes stale when AllocIndex
// grows the table.
DsStack** DsStack_GetTable(int32_t* used)
{
    if (used) *used = g_DsStacks.used;
    return g_DsStacks.slots;
}
DsQueue** DsQueue_GetTable(int32_t* used)
{
    if (used) *used = g_DsQueues.used;
    return g_DsQueues.slots;
}
DsPriority** DsPriority_GetTable(int32_t* used)
{
    if (used) *used = g_DsPriorities.used;
    return g_DsPriorities.slots;
}
DsGrid** DsGrid_GetTable(int32_t* used)
{
    if (used) *used = g_DsGrids.used;
    return g_DsGrids.slots;
}

namespace
{
// Here used is the extent of the table, not the number of live containers. With slots 0 and 2
// filled and slot 1 freed, the result is 2, the highest index 2 and used 3.
template <typename T> int32_t CountUsed(const DsTable<T>& t, int32_t* highest, int32_t* used)
{
    if (used) *used = t.used;
    return t.CountLive(highest);
}
} // namespace

int32_t DsStack_CountUsed(int32_t* highest, int32_t* used)
{
    return CountUsed(g_DsStacks, highest, used);
}
int32_t DsQueue_CountUsed(int32_t* highest, int32_t* used)
{
    return CountUsed(g_DsQueues, highest, used);
}
int32_t DsList_CountUsed(int32_t* highest, int32_t* used)
{
    return CountUsed(g_DsLists, highest, used);
}
int32_t DsMap_CountUsed(int32_t* highest, int32_t* used)
{
    return CountUsed(g_DsMaps, highest, used);
}
int32_t DsPriority_CountUsed(int32_t* highest, int32_t* used)
{
    return CountUsed(g_DsPriorities, highest, used);
}
int32_t DsGrid_CountUsed(int32_t* highest, int32_t* used)
{
    return CountUsed(g_DsGrids, highest, used);
}

int32_t DsList_AllocIndex()
{
    return g_DsLists.AllocIndex();
}

int32_t DsMap_AllocIndex()
{
    // This lock covers the search alone. A caller that goes on to fill the slot must hold the lock
    // across both steps, as DsMap_Create does, or another thread can be given the same index.
    DsMutexGuard lock;
    return g_DsMaps.AllocIndex();
}

DsList* DsList_Get(int32_t index)
{
    DsList* l = g_DsLists.Get(index);
    if (!l) VM_Error("Data structure with index does not exist.");
    return l;
}

// [SECTION] Comparison ---------------------------------------------------------------------

namespace
{
inline bool IsNumberLike(uint32_t k)
{
    return k == RVK_Number || k == RVK_Bool;
}
inline bool IsInt32Like(uint32_t k)
{
    return k == RVK_Int32 || k == RVK_Ref;
}
// Reads an int32 or a reference as a signed 32-bit number. A reference loses its upper half here,
// so it can equal a plain index.
inline int32_t Low32(const RValue* v)
{
    return (int32_t)(uint32_t)v->v64;
}
template <typename T> inline int32_t Sign(T a, T b)
{
    // Two tests instead of a subtraction, which could overflow for integers far apart.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Within epsilon: 0; else the sign, a NaN difference giving 1.
int32_t CompareDoubles(double a, double b, double epsilon)
{
    double d = a - b;
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

const char* RawText(const RValue* v)
{
    return v->pStr ? v->pStr->text : nullptr;
}

// A text against a non-string value b; reversed when the text was the second
// value. Unparsable text gives 1 whatever the order.
int32_t CompareTextWith(const RValue* s, const RValue* other, bool textFirst, double epsilon)
{
    const char* text = RawText(s);
    uint32_t k = RValue_Kind(*other);
    if (k == RVK_Number)
    {
        double d;
        if (!String_ParseNumber(text ? text : "", &d)) return 1;
        return textFirst ? CompareDoubles(d, other->val, epsilon) : CompareDoubles(other->val, d, epsilon);
    }
    if (k == RVK_Int32 || k == RVK_Int64 || k == RVK_Ref)
    {
        int64_t i;
        if (!String_ParseInt64(text ? text : "", &i)) return 1;
        if (k == RVK_Int64) return textFirst ? Sign(i, other->v64) : Sign(other->v64, i);
        // The text is parsed as 64 bits and then cut to the low 32, matching how the other side is
        // read: "4294967297" compares as 1.
        int32_t lo = (int32_t)(uint32_t)i;
        return textFirst ? Sign(lo, Low32(other)) : Sign(Low32(other), lo);
    }
    // Bool
    bool b;
    if (!String_ParseBool(text ? text : "", &b)) return 1;
    // The caller passes numbers, the integer kinds, references and bools, so bool is what remains
    // at this point. Its payload is a double, hence the conversion before the two integers are
    // compared.
    int32_t t = b ? 1 : 0, o = Real_ToInt32(other->val);
    return textFirst ? Sign(t, o) : Sign(o, t);
}

bool IsScalarForArray(uint32_t k)
{
    return k == RVK_Number || k == RVK_Struct || k == RVK_Int32 || k == RVK_Int64 || k == RVK_Bool ||
           k == RVK_Ref;
}

// Strings, undefined values and raw pointers are not listed, so against an unset value they raise
// no error and fall through to the last return of Ds_CompareValues, which gives 1.
bool ComparesWithUnset(uint32_t k)
{
    return k == RVK_Number || k == RVK_Array || k == RVK_Struct || k == RVK_Int32 || k == RVK_Int64 ||
           k == RVK_Bool || k == RVK_Ref || k == RVK_Unset;
}
} // namespace

// Returns -1, 0 or 1, and -2 for pairs without an order, such as NaN against a number or undefined
// against a number. The tests run from specific kinds to general ones, and later lines rely on
// earlier ones having returned. For several pairs 1 means merely "different" and comes back in
// either order, so the result is not a strict ordering over mixed kinds.
int32_t Ds_CompareValues(const RValue* a, const RValue* b, double epsilon)
{
    uint32_t ka = RValue_Kind(*a), kb = RValue_Kind(*b);

    if ((ka == RVK_Unset && ComparesWithUnset(kb)) || (kb == RVK_Unset && ComparesWithUnset(ka)))
    {
        VM_Error("Cannot compare unset variables");
        return 0;
    }
    if (IsNumberLike(ka) && IsNumberLike(kb))
    {
        double d = a->val - b->val;
        // Infinity minus the same infinity is NaN, so two equal infinities have to be recognised
        // here to give 0. Opposite infinities leave an infinite difference and are settled by the
        // sign below.
        if (std::isnan(d)) return std::isinf(a->val) && std::isinf(b->val) ? 0 : -2;
        if (std::fabs(d) <= epsilon) return 0;
        return d < 0 ? -1 : 1;
    }
    if (ka == RVK_Number && kb == RVK_Int64) return CompareDoubles(a->val, (double)b->v64, epsilon);
    if (ka == RVK_Int64 && kb == RVK_Number) return CompareDoubles((double)a->v64, b->val, epsilon);
    if ((ka == RVK_Number && IsInt32Like(kb)) || (IsInt32Like(ka) && kb == RVK_Number))
    {
        // Single precision, as the comparison always was for this pair.
        float fa = ka == RVK_Number ? (float)a->val : (float)Low32(a);
        // Large integers lose their low bits in this conversion: the int32 16777217 becomes
        // 16777216 and so equals the number 16777216, even with an epsilon of 0.
        float fb = kb == RVK_Number ? (float)b->val : (float)Low32(b);
        float diff = fa - fb;
        if ((double)std::fabs(diff) <= epsilon) return 0;
        return diff < 0 ? -1 : 1;
    }
    // Two references are kept out of this test because they compare on all 64 bits in the next
    // one. Cutting them to 32 bits would make handles with the same low half but different upper
    // halves equal.
    if (IsInt32Like(ka) && IsInt32Like(kb) && !(ka == RVK_Ref && kb == RVK_Ref))
        return Sign(Low32(a), Low32(b));
    if ((ka == RVK_Ref && kb == RVK_Ref) || (ka == RVK_Int64 && kb == RVK_Int64)) return Sign(a->v64, b->v64);
    if (ka == RVK_Int64 && IsInt32Like(kb)) return Sign(a->v64, (int64_t)Low32(b));
    if (IsInt32Like(ka) && kb == RVK_Int64) return Sign((int64_t)Low32(a), b->v64);
    if (ka == RVK_Bool && IsInt32Like(kb)) return Sign(Real_ToInt32(a->val), Low32(b));
    if (IsInt32Like(ka) && kb == RVK_Bool) return Sign(Low32(a), Real_ToInt32(b->val));
    if (ka == RVK_Bool && kb == RVK_Int64) return Sign(Real_ToInt64(a->val), b->v64);
    if (ka == RVK_Int64 && kb == RVK_Bool) return Sign(a->v64, Real_ToInt64(b->val));
    if (ka == RVK_String && kb == RVK_String)
    {
        const char* ta = RawText(a);
        const char* tb = RawText(b);
        if (ta && tb)
        {
            int c = strcmp(ta, tb);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        // At least one text is null here. Null counts as equal to an empty text, and against any
        // other text the result is 1, whichever side is null.
        const char* other = ta ? ta : tb;
        return !other || !*other ? 0 : 1;
    }
    bool numericB = kb == RVK_Number || kb == RVK_Int32 || kb == RVK_Int64 || kb == RVK_Ref || kb == RVK_Bool;
    bool numericA = ka == RVK_Number || ka == RVK_Int32 || ka == RVK_Int64 || ka == RVK_Ref || ka == RVK_Bool;
    if (ka == RVK_String && numericB) return CompareTextWith(a, b, true, epsilon);
    if (kb == RVK_String && numericA) return CompareTextWith(b, a, false, epsilon);
    // Arrays are compared by identity and their elements are not looked at. Two separate arrays
    // with the same contents give 1.
    if (ka == RVK_Array && kb == RVK_Array) return a->pArr && a->pArr == b->pArr ? 0 : 1;
    if ((ka == RVK_Array && IsScalarForArray(kb)) || (kb == RVK_Array && IsScalarForArray(ka))) return 1;
    // An array value without an array behind it counts as equal to undefined.
    if (ka == RVK_Array && kb == RVK_Undefined) return a->pArr ? 1 : 0;
    if (kb == RVK_Array && ka == RVK_Undefined) return b->pArr ? 1 : 0;
    if (ka == RVK_Undefined && kb == RVK_Undefined) return 0;
    if ((ka == RVK_Undefined && IsScalarForArray(kb)) || (kb == RVK_Undefined && IsScalarForArray(ka)))
        return -2;
    if ((ka == RVK_Ptr && kb == RVK_Ptr) || (ka == RVK_Struct && kb == RVK_Struct))
    {
        // The same object gives 0. Otherwise the address decides, with the lower address counting
        // as the greater value.
        uintptr_t pa = (uintptr_t)a->ptr, pb = (uintptr_t)b->ptr;
        if (pa == pb) return 0;
        return pa < pb ? 1 : -1;
    }
    return ka == RVK_Number ? -1 : 1;
}

// [SECTION] Collector proxy ----------------------------------------------------------------

namespace
{
// A statistic that no other data depends on, so relaxed ordering is enough.
std::atomic<int32_t> g_ProxyCount{0};

// Calls f on the address of each value the container holds at this moment, choosing the layout by
// type. An unknown type visits nothing. The type must match the real class of the container, since
// the pointer is cast without a check.
template <typename F> void ForEachHeldValue(int32_t type, void* container, F&& f)
{
    switch (type)
    {
    case DS_TYPE_MAP:
    {
        // Maps are walked under the lock because other threads may add to them during the walk.
        // Keys are visited as well as values.
        DsMutexGuard lock;
        ((DsMap*)container)
            ->ForEach(
                [&](DsMapEntry* e)
                {
                    f(&e->key);
                    f(&e->value);
                });
        break;
    }
    case DS_TYPE_LIST:
    {
        DsList* l = (DsList*)container;
        for (int32_t i = 0; i < l->m_count; ++i)
            f(&l->m_items[i]);
        break;
    }
    case DS_TYPE_STACK:
    {
        DsStack* s = (DsStack*)container;
        for (int32_t i = 0; i < s->m_count; ++i)
            f(&s->m_items[i]);
        break;
    }
    case DS_TYPE_QUEUE:
    {
        DsQueue* q = (DsQueue*)container;
        // Elements before m_head have already left the queue, so the walk starts there and not at
        // 0.
        for (int32_t i = q->m_head; i < q->m_end; ++i)
            f(&q->m_items[i]);
        break;
    }
    case DS_TYPE_GRID:
    {
        DsGrid* g = (DsGrid*)container;
        if (g->m_cells)
        {
            int64_t n = DsGrid::CellCount(g->m_width, g->m_height);
            for (int64_t i = 0; i < n; ++i)
                f(&g->m_cells[i]);
        }
        break;
    }
    case DS_TYPE_PRIORITY:
    {
        DsPriority* p = (DsPriority*)container;
        for (int32_t i = 0; i < p->m_count; ++i)
        {
            f(&p->m_values[i]);
            f(&p->m_priorities[i]);
        }
        break;
    }
    default: break;
    }
}
} // namespace

DsGCProxy::DsGCProxy(int32_t type, void* container) : m_dsType(type), m_container(container)
{
    g_ProxyCount.fetch_add(1, std::memory_order_relaxed);
}

// Passes what the container holds to the collector. A released proxy has type -1 and no container,
// so it reports nothing even if it is asked after its container has gone.
void DsGCProxy::MarkHeld()
{
    if (m_dsType > 0 && m_container)
        ForEachHeldValue(m_dsType, m_container, [](const RValue* v) { GC_RememberValue(v); });
}

DsGCProxy::~DsGCProxy()
{
    g_ProxyCount.fetch_sub(1, std::memory_order_relaxed);
}

// Registers the proxy as a collector object and then makes it a root, so what the container holds
// stays reachable though no script variable refers to it. The root lasts until DsGCProxy_Release.
DsGCProxy* DsGCProxy_Construct(int32_t type, void* container)
{
    DsGCProxy* p = new DsGCProxy(type, container);
    if (!p) return nullptr;
    GC_RegisterObject(p);
    GC_AddRoot(p);
    return p;
}

void DsGCProxy_Release(DsGCProxy** proxy)
{
    DsGCProxy* p = *proxy;
    if (!p) return;
    // The link to the container is cut before the root is removed, so a later MarkHeld cannot
    // follow it into freed memory. The proxy object is not deleted here. Clearing the caller's
    // pointer makes a second release do nothing.
    p->m_dsType = -1;
    p->m_container = nullptr;
    GC_RemoveRoot(p);
    *proxy = nullptr;
}

int32_t DsGCProxy_LiveCount()
{
    return g_ProxyCount.load(std::memory_order_relaxed);
}

void Ds_StoreValue(RValue* slot, const RValue* v, DsGCProxy** proxy, int32_t type, void* container)
{
    // The proxy is made when the first value that needs one arrives, so a container of plain
    // numbers goes without. It must exist before the copy below, which uses it as the holder.
    if (!*proxy && Ds_NeedsProxy(v)) *proxy = DsGCProxy_Construct(type, container);
    // The proxy on top of the temporary roots is the holder the write barrier
    // sees; the depth check keeps the stack balanced when nothing was pushed.
    // Async producers on other threads store only strings and numbers into
    // maps without a proxy: they never touch the collector's state here.
    if (!*proxy)
    {
        RValue_Copy(slot, v);
        return;
    }
    int32_t depth = GC_RootDepth();
    GC_PushRoot(*proxy);
    RValue_Copy(slot, v);
    if (GC_RootDepth() > depth) GC_PopRoots(1);
}

void Ds_CopyOut(RValue* out, const RValue* stored)
{
    RValue_Copy(out, stored);
    // The marks for nested containers sit in the upper bits of kind and belong to the stored slot.
    // Masking them keeps them out of the value handed to the caller.
    out->kind &= RVK_MASK;
}

void Ds_FreeValue(RValue* v)
{
    v->kind &= 0xFFFF; // marks go with the value
    if (RValue_IsCounted(*v)) RValue_Free(v);
    *v = RValue_Undefined();
}

// Keeps the object behind a value alive for the length of a scope; an array is held through its
// owner object. The depth is recorded before the push, and the destructor unwinds to it, so these
// objects must end in the reverse order of their creation, as locals do.
DsTempRoot::DsTempRoot(const RValue* v) : m_depth(GC_RootDepth())
{
    CScriptObject* obj = nullptr;
    switch (RValue_Kind(*v))
    {
    case RVK_Array: obj = v->pArr ? v->pArr->owner : nullptr; break;
    case RVK_Struct:
    case RVK_Accessor: obj = v->pObj; break;
    default: break;
    }
    if (obj) GC_PushRoot(obj);
}

DsTempRoot::~DsTempRoot()
{
    if (GC_RootDepth() > m_depth) GC_PopRoots(GC_RootDepth() - m_depth);
}

namespace
{
// Frees both blocks on every way out of the sort, including when just one of them could be
// allocated or when the comparison throws.
struct SortBlocks
{
    uint8_t* work = nullptr;
    uint8_t* scratch = nullptr;
    ~SortBlocks()
    {
        MemMgr_Free(work);
        MemMgr_Free(scratch);
    }
};
} // namespace

// A stable merge sort on raw bytes: elements change places by memcpy, so no reference counts move.
// All work is done in copies and items is written once at the end, so a false return for lack of
// memory leaves the original order. The indexes are bounded by the run limits whatever cmp
// answers, which matters because Ds_CompareValues is not a consistent ordering.
bool Ds_SortItems(void* items, int32_t n, size_t size, int32_t (*cmp)(const void*, const void*, void*),
                  void* context)
{
    if (n < 2) return true;
    SortBlocks b;
    size_t bytes = size * (size_t)n;
    b.work = (uint8_t*)MemMgr_AllocNoClear(bytes);
    b.scratch = (uint8_t*)MemMgr_AllocNoClear(bytes);
    if (!b.work || !b.scratch) return false;
    memcpy(b.work, items, bytes);
    // Bottom-up merge sort between the two blocks.
    uint8_t* from = b.work;
    uint8_t* to = b.scratch;
    // Each pass merges neighbouring sorted runs of width elements. With 5 elements the widths are
    // 1, 2 and 4, and the last pass merges elements 0-3 with element 4. The counters are 64-bit so
    // that doubling cannot overflow for a large n.
    for (int64_t width = 1; width < n; width *= 2)
    {
        for (int64_t lo = 0; lo < n; lo += 2 * width)
        {
            int64_t mid = lo + width < n ? lo + width : n;
            int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
            {
                // A tie takes the left element, which keeps equal elements in their original
                // order.
                if (cmp(from + i * size, from + j * size, context) <= 0)
                    memcpy(to + (k++) * size, from + (i++) * size, size);
                else
                    memcpy(to + (k++) * size, from + (j++) * size, size);
            }
            // One side at most has elements left after the loop. A run without a right-hand
            // neighbour has mid equal to hi and is copied whole here.
            if (i < mid) memcpy(to + k * size, from + i * size, (size_t)(mid - i) * size), k += mid - i;
            if (j < hi) memcpy(to + k * size, from + j * size, (size_t)(hi - j) * size);
        }
        uint8_t* t = from;
        from = to;
        to = t;
    }
    // The blocks swap roles after each pass, so the finished order is in from, which may be either
    // block.
    memcpy(items, from, bytes);
    return true;
}

// [SECTION] Value codec --------------------------------------------------------------------

namespace
{
// Deeper arrays are cut: each level costs a native frame on both sides.
constexpr int32_t CODEC_MAX_DEPTH = 512;

// Writes a 4-byte kind tag and then the payload for that kind; an array is its length followed by
// its elements in this same form. READVALUE_CURRENT is the mode that reads it back.
void WriteValueAt(CStream* s, const RValue* v, int32_t depth)
{
    uint32_t kind = RValue_Kind(*v);
    s->WriteInteger((int32_t)kind);
    switch (kind)
    {
    case RVK_Number:
    case RVK_Bool: s->WriteReal(v->val); break;
    case RVK_String:
    {
        const char* text = RawText(v);
        int32_t n = text ? v->pStr->Length() : 0;
        s->WriteInteger(n);
        if (n > 0) s->WriteBuffer(text, n);
        break;
    }
    case RVK_Array:
    {
        RefArray* a = v->pArr;
        // A recursive or too deep array is written empty: the form has no
        // way to say "the same array again".
        bool cut = !a || depth >= CODEC_MAX_DEPTH || PrintGuard_Contains(a) || !PrintGuard_Insert(a);
        int32_t n = cut ? 0 : a->length;
        s->WriteInteger(n);
        for (int32_t i = 0; i < n; ++i)
            WriteValueAt(s, &a->items[i], depth + 1);
        // The guard holds the arrays being written at this moment. An array that was cut is not
        // removed, because its entry may belong to an outer call. An array that appears twice side
        // by side is written in full both times.
        if (!cut) PrintGuard_Remove(a);
        break;
    }
    case RVK_Ptr:
    case RVK_Int64:
    case RVK_Ref: s->WriteLong(v->v64); break;
    case RVK_Int32: s->WriteInteger(v->v32); break;
    case RVK_Undefined: break;
    default:
        // The tag is already in the stream with no payload after it. The current reader likewise
        // consumes nothing for such a tag, so the values that follow stay in step.
        g_ConsoleOutput.Output("Attempting to WriteValue for unsupported type %d\n", (int32_t)v->kind);
        break;
    }
}

int64_t Remaining(CStream* s)
{
    int64_t r = s->GetSize() - s->GetPosition();
    return r > 0 ? r : 0;
}

// A string value from an int32 length and what remains of its bytes.
void ReadStringValue(RValue* dst, CStream* s)
{
    int32_t n = s->ReadInteger();
    int64_t left = Remaining(s);
    // The length is trusted no further than the data goes: a length of 10 with 4 bytes left gives
    // 4 bytes, and a negative one gives an empty string.
    int64_t take = n > 0 ? (n < left ? n : left) : 0;
    dst->kind = RVK_String;
    dst->pStr = RefString_CreateLen(take ? (const char*)s->GetData() + s->GetPosition() : "", (size_t)take);
    // The bytes were taken straight from the buffer, which does not move the position, so it is
    // advanced by hand.
    s->Seek(take, 1);
}

// A count read from the stream that the remaining bytes can hold (each value
// takes at least its 4-byte tag); -1 when they cannot.
int32_t CheckedCount(CStream* s)
{
    int32_t n = s->ReadInteger();
    // With 40 bytes left a count of 10 passes and 11 is refused. The check comes before memory is
    // reserved, so a short stream cannot ask for a huge array. Dividing the remainder avoids
    // overflow in a multiplication.
    if (n < 0 || (int64_t)n > Remaining(s) / 4) return -1;
    return n;
}

void ReadValueAt(RValue* dst, CStream* s, int32_t mode, int32_t depth);

// A new array of n elements read in mode; pushed as a temporary root while its
// elements are read. Leaves dst Undefined when memory ran out.
RefArray* ReadArrayElements(RValue* dst, CStream* s, int32_t mode, int32_t n, int32_t depth)
{
    RefArray* a = RefArray_Create();
    if (!a) return nullptr;
    dst->kind = RVK_Array;
    dst->pArr = a;
    // When the space cannot be had, dst keeps an empty array rather than becoming Undefined.
    if (n > 0 && !RefArray_Reserve(a, n)) return a;
    int32_t depthBefore = GC_RootDepth();
    GC_PushRoot(a->owner);
    a->length = n;
    for (int32_t i = 0; i < n; ++i)
    {
        ReadValueAt(&a->items[i], s, mode, depth + 1);
        GC_WriteBarrierValue(a->owner, &a->items[i]); // an element made after the array
    }
    if (GC_RootDepth() > depthBefore) GC_PopRoots(1);
    return a;
}

// r rows, each an int32 length and that many values: an array of r arrays.
void ReadRows(RValue* dst, CStream* s, int32_t mode, int32_t rows, int32_t depth)
{
    // Called with a count of 0 to get just the empty outer array, which is then sized and filled
    // row by row.
    RefArray* outer = ReadArrayElements(dst, s, mode, 0, depth);
    if (!outer || rows <= 0) return;
    if (!RefArray_Reserve(outer, rows)) return;
    int32_t depthBefore = GC_RootDepth();
    GC_PushRoot(outer->owner);
    outer->length = rows;
    for (int32_t r = 0; r < rows; ++r)
    {
        int32_t m = CheckedCount(s);
        ReadArrayElements(&outer->items[r], s, mode, m < 0 ? 0 : m, depth + 1);
        GC_WriteBarrierValue(outer->owner, &outer->items[r]);
        // A bad count leaves this row empty and stops the reading, since the position of the next
        // row is unknown.
        if (m < 0) break;
    }
    if (GC_RootDepth() > depthBefore) GC_PopRoots(1);
}

void ReadValueAt(RValue* dst, CStream* s, int32_t mode, int32_t depth)
{
    // The old value is released first, so dst must hold a valid value on entry. It is then set to
    // Undefined, which is what remains when the data below cannot be read.
    if (RValue_IsCounted(*dst)) RValue_Free(dst);
    *dst = RValue_Undefined();
    int32_t tag = s->ReadInteger();
    if (mode == READVALUE_LEGACY)
    {
        // Each legacy value carries both a real and a string. The real is read to move past it,
        // and the string becomes the result whatever the tag says.
        s->ReadReal();
        ReadStringValue(dst, s);
        return;
    }
    if (depth >= CODEC_MAX_DEPTH)
    {
        g_ConsoleOutput.Output("Attempting to ReadValue for unsupported type %d\n", tag);
        return;
    }
    if (mode == READVALUE_FIRST)
    {
        switch (tag)
        {
        case RVK_Number: *dst = RValue_Real(s->ReadReal()); break;
        case RVK_String: ReadStringValue(dst, s); break;
        case RVK_Array:
        {
            int32_t rows = CheckedCount(s);
            // In this form an array is a count of rows, each with its own length, so the result is
            // an array of arrays even for one row.
            if (rows >= 0) ReadRows(dst, s, mode, rows, depth);
            break;
        }
        // Kinds without a payload here keep the kind with a zero payload; kinds
        // whose payload is a pointer become Undefined rather than a null object.
        case RVK_Int32:
        case RVK_Int64:
        case RVK_Bool:
        case RVK_Ref:
        case RVK_Ptr: dst->kind = (uint32_t)tag; break;
        default: break;
        }
        return;
    }
    switch (tag)
    {
    case RVK_Number:
    case RVK_Bool:
        dst->val = s->ReadReal();
        dst->kind = (uint32_t)tag;
        break;
    case RVK_String: ReadStringValue(dst, s); break;
    case RVK_Ptr:
    case RVK_Int64:
    case RVK_Ref:
        dst->v64 = s->ReadLong();
        dst->kind = (uint32_t)tag;
        break;
    case RVK_Int32:
        // Setting v32 fills half of the payload, so the whole is cleared first to leave no old
        // bits in the other half.
        dst->v64 = 0;
        dst->v32 = s->ReadInteger();
        dst->kind = RVK_Int32;
        break;
    case RVK_Undefined: break;
    case RVK_Array:
    {
        int32_t n = CheckedCount(s);
        if (n < 0) break;
        // The second form also stores rows, but a single row is read as a flat array. Counts 1
        // then 3 with values a, b, c give [a, b, c], while 2 rows of a, b and c give [[a, b],
        // [c]].
        if (mode == READVALUE_SECOND && n != 1)
            ReadRows(dst, s, mode, n, depth);
        else
        {
            if (mode == READVALUE_SECOND) n = CheckedCount(s);
            if (n >= 0) ReadArrayElements(dst, s, mode, n, depth);
        }
        break;
    }
    default: g_ConsoleOutput.Output("Attempting to ReadValue for unsupported type %d\n", tag); break;
    }
}
} // namespace

void WriteValue(CStream* stream, const RValue* value)
{
    WriteValueAt(stream, value, 0);
}

void ReadValue(RValue* dst, CStream* stream, int32_t mode)
{
    ReadValueAt(dst, stream, mode, 0);
}

// The last two digits of the version choose the form: 301 reads as the first, 302 as the second
// and 303 as the current one. The legacy flag overrides the version.
int32_t Ds_ReadMode(int32_t version, bool legacy)
{
    if (legacy) return READVALUE_LEGACY;
    switch (version % 100)
    {
    case 1: return READVALUE_FIRST;
    case 2: return READVALUE_SECOND;
    default: return READVALUE_CURRENT;
    }
}

// The text is the hex form of version, count and values, in the order Ds_ReadValueRun takes them
// apart.
char* Ds_WriteValueRun(int32_t version, const RValue* items, int32_t count)
{
    CStream s(0);
    s.WriteInteger(version);
    s.WriteInteger(count);
    for (int32_t i = 0; i < count; ++i)
        WriteValue(&s, &items[i]);
    return s.ToHexString();
}

// Replaces the contents of a container with the values in the text. Version and count are checked
// before clear is called, so a text refused for either leaves the container as it was.
bool Ds_ReadValueRun(const char* text, bool legacy, int32_t firstVersion, int32_t lastVersion,
                     const char* what, void* container, void (*clear)(void*),
                     void (*add)(void*, RValue*))
{
    CStream s(0);
    s.FromHexString(text);
    const int32_t version = s.ReadInteger();
    if (version < firstVersion || version > lastVersion) return false;
    const int32_t count = s.ReadInteger();
    // Every value takes at least its 4-byte tag: a larger count is a forged or cut text.
    if (count < 0 || count > (s.GetSize() - s.GetPosition()) / 4)
    {
        g_ConsoleOutput.Output("%s_read: the text holds fewer values than its count %d\n", what, count);
        return false;
    }
    clear(container);
    const int32_t mode = Ds_ReadMode(version, legacy);
    RValue v = RValue_Undefined();
    for (int32_t i = 0; i < count; ++i)
    {
        ReadValue(&v, &s, mode);
        // The root protects the value just read while add may allocate, and it ends with each
        // pass. One variable serves the whole loop: the next ReadValue releases its old content
        // and Ds_FreeValue the last, so add must take its own reference.
        DsTempRoot root(&v);
        add(container, &v);
    }
    Ds_FreeValue(&v);
    return true;
}

// [SECTION] Nested destruction and teardown ------------------------------------------------

void DsMap_DestroyIndex(int32_t index)
{
    DsMutexGuard lock;
    DsMap* m = g_DsMaps.Get(index);
    if (!m) return;
    // The slot is emptied before the delete. Marks inside the map can lead back to this index, and
    // they must then find nothing instead of deleting the map again.
    g_DsMaps.slots[index] = nullptr;
    delete m;
}

void DsList_DestroyIndex(int32_t index)
{
    DsMutexGuard lock;
    DsList* l = g_DsLists.Get(index);
    if (!l) return;
    g_DsLists.slots[index] = nullptr;
    delete l;
}

namespace
{
uint32_t g_DsDestructionCounter = 1;
}

uint32_t Ds_NextDestructionStamp()
{
    // Zero is skipped when the counter wraps, because a stamp of 0 means that the container is not
    // being cleared.
    if (++g_DsDestructionCounter == 0) ++g_DsDestructionCounter;
    return g_DsDestructionCounter;
}

namespace
{
// Nested containers waiting to be destroyed. A clear queues what its marks
// name and the outermost clear destroys the queue (whose destructions queue
// more) before it ends, so a chain of marks of any length costs no native
// stack. While it drains, the clear that started it is still busy, and every
// container destroyed earlier in the chain has a free slot, so what the
// recursive form would skip is skipped here too. Guarded by "DsMutex".
struct PendingDestroy
{
    bool map;
    int32_t index;
};
PendingDestroy* g_Pending = nullptr;
int32_t g_PendingCount = 0, g_PendingCapacity = 0;
bool g_Draining = false;

// Destroys a container unless its slot is empty or its stamp shows that a clear is already at work
// on it. The second case is what stops a container that holds itself, directly or through others,
// from being deleted in the middle of its own clear.
void DestroyNow(bool map, int32_t index)
{
    if (map)
    {
        DsMap* m = g_DsMaps.Get(index);
        if (m && m->m_destructionStamp == 0) DsMap_DestroyIndex(index);
    }
    else
    {
        DsList* l = g_DsLists.Get(index);
        if (l && l->m_destructionStamp == 0) DsList_DestroyIndex(index);
    }
}
} // namespace

// Queues the container that a marked value names, without destroying it yet. The caller must hold
// the lock and call Ds_DrainMarked before its clear ends. When both marks are set the map mark
// wins.
void Ds_DestroyMarked(const RValue* v)
{
    uint32_t marks = v->kind & DS_MARKS;
    if (!marks) return;
    // The index is read without a report: a mark set on an entry that holds no
    // number names nothing, and a clear must not stop half-way on it.
    int32_t index;
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool: index = Real_ToInt32(v->val); break;
    case RVK_Int32:
    case RVK_Ref:
    case RVK_Int64: index = (int32_t)(uint32_t)v->v64; break;
    default: return;
    }
    bool map = (marks & DS_MARK_MAP) != 0;
    if (g_PendingCount == g_PendingCapacity)
    {
        int32_t cap = g_PendingCapacity ? g_PendingCapacity * 2 : 64;
        PendingDestroy* grown =
            (PendingDestroy*)MemMgr_ReAlloc(g_Pending, sizeof(PendingDestroy) * (size_t)cap);
        if (!grown)
        {
            DestroyNow(map, index); // no room to queue: the nested form
            return;
        }
        g_Pending = grown;
        g_PendingCapacity = cap;
    }
    g_Pending[g_PendingCount++] = PendingDestroy{map, index};
}

void Ds_DrainMarked()
{
    if (g_Draining) return; // an outer clear is draining: it sees what was queued
    g_Draining = true;
    // The count and the array are read afresh on every pass, because a destruction can append
    // entries and move the array. If map 3 names list 5 and that names map 7, destroying list 5
    // queues map 7, the nested drain returns at once, and this loop reaches map 7 next.
    for (int32_t i = 0; i < g_PendingCount; ++i)
        DestroyNow(g_Pending[i].map, g_Pending[i].index);
    g_PendingCount = 0;
    g_Draining = false;
}

// Empties all six tables but keeps their slot arrays, so indexes are handed out again from 0.
// Destroying one map or list may take others with it; their slots are null by the time the loops
// arrive and are passed over.
void DsAll_Destroy()
{
    DsMutexGuard lock;
    for (int32_t i = 0; i < g_DsMaps.used; ++i)
        DsMap_DestroyIndex(i);
    for (int32_t i = 0; i < g_DsLists.used; ++i)
        DsList_DestroyIndex(i);
    auto destroyAll = [](auto& table)
    {
        for (int32_t i = 0; i < table.used; ++i)
            if (auto* c = table.slots[i])
            {
                table.slots[i] = nullptr;
                delete c;
            }
    };
    destroyAll(g_DsStacks);
    destroyAll(g_DsQueues);
    destroyAll(g_DsGrids);
    destroyAll(g_DsPriorities);
    g_AsyncLoad = -1;
}

void DsAll_FreeTables()
{
    DsMutexGuard lock;
    // The containers go first, since the slot arrays are the way to find them.
    DsAll_Destroy();
    g_DsMaps.FreeSlots();
    g_DsLists.FreeSlots();
    g_DsStacks.FreeSlots();
    g_DsQueues.FreeSlots();
    g_DsGrids.FreeSlots();
    g_DsPriorities.FreeSlots();
}

// [SECTION] Services for other subsystems -------------------------------------------------

int32_t DsMap_Create()
{
    DsMutexGuard lock;
    int32_t index = g_DsMaps.AllocIndex();
    if (index < 0) return -1;
    DsMap* m = new DsMap();
    // The slot is still null on this path, so the index stays free for the next allocation.
    if (!m || !m->Ready())
    {
        delete m;
        return -1;
    }
    g_DsMaps.slots[index] = m;
    return index;
}

// The lock ends with this call, so a caller that uses the returned map must hold it from before
// the lookup until it is done. Testing against capacity is enough, as slots past used are null.
DsMap* DsMap_Lookup(int32_t index)
{
    DsMutexGuard lock;
    return index >= 0 && index < g_DsMaps.capacity ? g_DsMaps.slots[index] : nullptr;
}

namespace
{
// The lock is held from the lookup to the end of the add, so the map cannot be destroyed in
// between. The key is a temporary string released after the add, so the map has to keep its own
// reference.
bool AddKeyed(int32_t index, const char* key, const RValue* value)
{
    if (!key) return false;
    DsMutexGuard lock;
    DsMap* m = DsMap_Lookup(index);
    if (!m) return false;
    RValue k;
    k.flags = 0;
    RValue_MakeString(&k, key);
    bool added = m->Add(&k, value);
    RValue_Free(&k);
    return added;
}
} // namespace

bool DsMap_AddReal(int32_t index, const char* key, double value)
{
    RValue v = RValue_Real(value);
    return AddKeyed(index, key, &v);
}

bool DsMap_AddString(int32_t index, const char* key, const char* value)
{
    RValue v;
    v.flags = 0;
    RValue_MakeString(&v, value ? value : "");
    bool added = AddKeyed(index, key, &v);
    RValue_Free(&v);
    return added;
}

// Returns 1 when the map exists, whether or not the entry was added. The outer lock keeps the map
// in place between the check and the add.
int32_t DsMap_AddRealChecked(int32_t index, const char* key, double value)
{
    if (!key) return 0;
    DsMutexGuard lock;
    if (!DsMap_Lookup(index)) return 0;
    DsMap_AddReal(index, key, value);
    return 1;
}

void DestroyDsMap(int32_t index, bool quiet)
{
    DsMutexGuard lock;
    if (g_DsMaps.Get(index))
        DsMap_DestroyIndex(index);
    else if (!quiet)
        g_ConsoleOutput.Output("DestroyDsMap Attempting to destroy map that has already been destroyed %d\n",
                               index);
}

bool DsMap_Exists(int32_t index)
{
    return DsMap_Lookup(index) != nullptr;
}

// The result points into the map's own entry, and the lock is released on return. It holds good
// only while that entry stays in the map, so a caller that shares the map with other threads must
// hold the lock around its use.
const RValue* DsMap_Find(int32_t index, const char* key)
{
    if (!key) return nullptr;
    DsMutexGuard lock;
    DsMap* m = DsMap_Lookup(index);
    if (!m) return nullptr;
    RValue k;
    k.flags = 0;
    RValue_MakeString(&k, key);
    DsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    return e ? &e->value : nullptr;
}

int32_t DsMap_Count(int32_t index)
{
    DsMutexGuard lock;
    DsMap* m = DsMap_Lookup(index);
    // An empty map gives 0 and a missing one -1, so the two can be told apart.
    return m ? m->Size() : -1;
}

// Positions count every entry in ForEach order, including those whose key is not a string, and for
// these the result is null. With keys "a", 5 and "b", position 1 gives null and position 2 gives
// "b". The text belongs to the map's key.
const char* DsMap_KeyAt(int32_t index, int32_t position)
{
    DsMutexGuard lock;
    DsMap* m = DsMap_Lookup(index);
    if (!m || position < 0) return nullptr;
    const char* found = nullptr;
    int32_t i = 0;
    m->ForEach(
        [&](DsMapEntry* e)
        {
            if (i++ == position && RValue_Kind(e->key) == RVK_String) found = RValue_StringText(e->key);
        });
    return found;
}

int32_t DsMap_LiveCount()
{
    DsMutexGuard lock;
    return g_DsMaps.CountLive(nullptr);
}
