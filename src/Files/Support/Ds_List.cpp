// DsList: the script's growable list of values (see Support_Data_Structures.h).
//
// Growth: appends grow by 16 slots while the capacity is below 136, then by an
// eighth of it; inserts and sets past the end grow to count + 16. Slots from
// count to capacity - 1 always hold the Number 0 (zero bytes), so a set past
// the end exposes zeros.
//
// Copying mends one thing: copied entries lose their marks, so only the source
// owns the nested containers they name (two owners would each destroy it, and
// the second would hit whatever container later took the freed slot).
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstring>

DsList::~DsList()
{
    m_destructionStamp = Ds_NextDestructionStamp();
    Clear();
    MemMgr_Free(m_items);
    m_items = nullptr;
    m_capacity = 0;
}

bool DsList::Grow(int32_t capacity)
{
    if (capacity <= m_capacity) return true;
    RValue* p = (RValue*)MemMgr_ReAlloc(m_items, sizeof(RValue) * (size_t)capacity);
    if (!p) return false;
    memset((void*)(p + m_capacity), 0, sizeof(RValue) * (size_t)(capacity - m_capacity));
    m_items = p;
    m_capacity = capacity;
    return true;
}

void DsList::Add(const RValue* v)
{
    if (m_count >= m_capacity)
    {
        int32_t step = m_capacity / 8 > 16 ? m_capacity / 8 : 16;
        if ((int64_t)m_count + step > INT32_MAX || !Grow(m_count + step)) return;
    }
    Store(&m_items[m_count], v);
    ++m_count;
}

void DsList::Insert(int32_t index, const RValue* v)
{
    if (index < 0 || index > m_count) return;
    if (m_count >= m_capacity && ((int64_t)m_count + 16 > INT32_MAX || !Grow(m_count + 16))) return;
    memmove((void*)(m_items + index + 1), (void*)(m_items + index),
            sizeof(RValue) * (size_t)(m_count - index));
    m_items[index].v64 = 0;
    m_items[index].flags = 0;
    m_items[index].kind = RVK_Unset;
    Store(&m_items[index], v);
    ++m_count;
}

void DsList::Set(int32_t index, const RValue* v, RValue* out)
{
    if (index < 0)
    {
        VM_Error("DS_LIST index is negative (%d)\n", index);
        return;
    }
    if (index >= m_count)
    {
        int64_t count = (int64_t)index + 1;
        if (count >= m_capacity && (count + 16 > INT32_MAX || !Grow((int32_t)(count + 16)))) return;
        m_count = (int32_t)count; // the exposed slots already hold the Number 0
    }
    if (out) Ds_CopyOut(out, &m_items[index]);
    Ds_FreeValue(&m_items[index]);
    Store(&m_items[index], v);
}

void DsList::Replace(int32_t index, const RValue* v)
{
    if (index < 0 || index >= m_count)
    {
        VM_Error("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    Ds_FreeValue(&m_items[index]);
    Store(&m_items[index], v);
}

void DsList::Delete(int32_t index)
{
    if (index < 0 || index >= m_count) return;
    Ds_FreeValue(&m_items[index]);
    memmove((void*)(m_items + index), (void*)(m_items + index + 1),
            sizeof(RValue) * (size_t)(m_count - index - 1));
    m_items[m_count - 1] = RValue_Real(0);
    --m_count;
}

int32_t DsList::FindIndex(const RValue* v) const
{
    double eps = Ds_GetPrecision();
    for (int32_t i = 0; i < m_count; ++i)
        if (Ds_CompareValues(&m_items[i], v, eps) == 0) return i;
    return -1;
}

namespace
{
struct SortContext
{
    double eps;
    int32_t direction;
};
int32_t CompareEntries(const void* a, const void* b, void* context)
{
    SortContext* c = (SortContext*)context;
    return Ds_CompareValues((const RValue*)a, (const RValue*)b, c->eps) * c->direction;
}
} // namespace

void DsList::Sort(bool ascending)
{
    SortContext c{Ds_GetPrecision(), ascending ? 1 : -1};
    Ds_SortItems(m_items, m_count, sizeof(RValue), CompareEntries, &c);
}

void DsList::Shuffle()
{
    for (int32_t i = 0; i < 8 * m_count; ++i)
    {
        uint32_t a = Random_NextInt(m_count);
        uint32_t b = Random_NextInt(m_count);
        RValue t = m_items[a];
        m_items[a] = m_items[b];
        m_items[b] = t;
    }
}

void DsList::Clear()
{
    DsMutexGuard lock;
    bool outermost = m_destructionStamp == 0;
    if (outermost) m_destructionStamp = Ds_NextDestructionStamp();
    for (int32_t i = 0; i < m_count; ++i)
    {
        Ds_DestroyMarked(&m_items[i]);
        Ds_FreeValue(&m_items[i]);
    }
    if (m_items) memset((void*)m_items, 0, sizeof(RValue) * (size_t)m_capacity);
    m_count = 0;
    DsGCProxy_Release(&m_proxy);
    Ds_DrainMarked(); // still busy meanwhile
    if (outermost) m_destructionStamp = 0;
}

void DsList::Copy(const DsList* source)
{
    if (!source)
    {
        Clear();
        return;
    }
    if (source == this) return;
    for (int32_t i = 0; i < m_capacity; ++i)
        Ds_FreeValue(&m_items[i]);
    if (m_items) memset((void*)m_items, 0, sizeof(RValue) * (size_t)m_capacity);
    m_count = 0;
    if (source->m_capacity > m_capacity && !Grow(source->m_capacity)) return;
    if (source->m_proxy && !m_proxy) m_proxy = DsGCProxy_Construct(DS_TYPE_LIST, this);
    for (int32_t i = 0; i < source->m_count; ++i)
    {
        Store(&m_items[i], &source->m_items[i]);
        m_items[i].kind &= ~DS_MARKS;
    }
    m_count = source->m_count;
}

char* DsList::Write() const
{
    return Ds_WriteValueRun(303, m_items, m_count);
}

bool DsList::Read(const char* text, bool legacy)
{
    return Ds_ReadValueRun(
        text, legacy, 301, 303, "ds_list", this, [](void* c) { static_cast<DsList*>(c)->Clear(); },
        [](void* c, RValue* v) { static_cast<DsList*>(c)->Add(v); });
}
