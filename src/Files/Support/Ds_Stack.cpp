// DsStack, DsQueue and DsPriority: the three small containers (see
// Support_Data_Structures.h).
//
// All three grow by 16 slots when an append finds them full; slots outside the
// live range always hold the Number 0, so a popped or dequeued value is moved
// out at once (the caller owns it) and nothing stale is ever released twice.
// A queue compacts after a dequeue that took a position of at least 16 that is
// at least half its end index. DsPriority is an unsorted pair of arrays: a
// selection is a linear scan, ties going to the earlier entry, and a removal
// moves the last pair into the freed position.
//
// Reading a queue text accepts only 0 <= head <= end <= slot count; values in
// the dequeued slots before the head are read and dropped.
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstring>

namespace
{
// Grows a slot array to capacity slots (new ones zero: the Number 0).
bool GrowSlots(RValue** items, int32_t* cap, int32_t capacity)
{
    // Slots are never given up here; a smaller request counts as met.
    if (capacity <= *cap) return true;
    RValue* p = (RValue*)MemMgr_ReAlloc(*items, sizeof(RValue) * (size_t)capacity);
    // The caller's array and capacity are still the old ones, so the container stays usable.
    if (!p) return false;
    // Clears just the added part, slots 16 to 31 when going from 16 to 32, so it needs the old
    // capacity, which is updated afterwards.
    memset((void*)(p + *cap), 0, sizeof(RValue) * (size_t)(capacity - *cap));
    *items = p;
    *cap = capacity;
    return true;
}

// Slots from live on hold the Number 0 and need no release. The array goes too, so the next append
// starts again from capacity 0.
void FreeSlots(RValue** items, int32_t* cap, int32_t live)
{
    for (int32_t i = 0; i < live; ++i)
        Ds_FreeValue(&(*items)[i]);
    MemMgr_Free(*items);
    *items = nullptr;
    *cap = 0;
}

// Moves a slot's value into out (out's old value released); the slot becomes 0.
void MoveOut(RValue* out, RValue* slot)
{
    // out must hold a valid value on entry, as its old content is released.
    if (RValue_IsCounted(*out)) RValue_Free(out);
    *out = *slot;
    // Drops the bits outside the kind, so marks kept by the container do not travel with the
    // value. Resetting the slot then leaves out as the sole holder.
    out->kind &= RVK_MASK;
    *slot = RValue_Real(0);
}

// The layout's count, checked against what the text really holds.
bool CountFits(CStream& s, int64_t values)
{
    // Counts at least 4 bytes for a value: 40 remaining bytes allow 10. The count is 64-bit so
    // that a caller can double it without overflow.
    return values >= 0 && values <= (s.GetSize() - s.GetPosition()) / 4;
}
} // namespace

// [SECTION] DsStack ------------------------------------------------------------------------

DsStack::~DsStack()
{
    Clear();
}

bool DsStack::Grow(int32_t capacity)
{
    return GrowSlots(&m_items, &m_capacity, capacity);
}

void DsStack::Clear()
{
    FreeSlots(&m_items, &m_capacity, m_count);
    m_count = 0;
    DsGCProxy_Release(&m_proxy);
}

void DsStack::Copy(const DsStack* source)
{
    // Must come before Clear, which would destroy the values about to be copied.
    if (source == this) return;
    Clear();
    if (!source) return;
    if (!Grow(source->m_capacity)) return;
    if (source->m_proxy) m_proxy = DsGCProxy_Construct(DS_TYPE_STACK, this);
    for (int32_t i = 0; i < source->m_count; ++i)
        Ds_StoreValue(&m_items[i], &source->m_items[i], &m_proxy, DS_TYPE_STACK, this);
    m_count = source->m_count;
}

// Stores its own copy of the value. If the array cannot grow, the value is dropped and the stack
// stays as it was.
void DsStack::Push(const RValue* v)
{
    // The sum is made in 64 bits because near INT32_MAX the 32-bit one would overflow before it
    // could be refused.
    if (m_count >= m_capacity && ((int64_t)m_count + 16 > INT32_MAX || !Grow(m_count + 16))) return;
    Ds_StoreValue(&m_items[m_count], v, &m_proxy, DS_TYPE_STACK, this);
    ++m_count;
}

// On an empty stack out is left untouched and the result is false.
bool DsStack::Pop(RValue* out)
{
    if (m_count == 0) return false;
    --m_count;
    MoveOut(out, &m_items[m_count]);
    return true;
}

char* DsStack::Write() const
{
    return Ds_WriteValueRun(103, m_items, m_count);
}

// Hands over the accepted versions 101 to 103 and two callbacks, so the values arrive through Push
// and the array grows in its usual steps.
bool DsStack::Read(const char* text, bool legacy)
{
    return Ds_ReadValueRun(
        text, legacy, 101, 103, "ds_stack", this, [](void* c) { static_cast<DsStack*>(c)->Clear(); },
        [](void* c, RValue* v) { static_cast<DsStack*>(c)->Push(v); });
}

// [SECTION] DsQueue ------------------------------------------------------------------------

DsQueue::~DsQueue()
{
    Clear();
}

bool DsQueue::Grow(int32_t capacity)
{
    return GrowSlots(&m_items, &m_capacity, capacity);
}

void DsQueue::Clear()
{
    // Runs from slot 0 rather than the head; dequeued slots hold the Number 0, so releasing them
    // does nothing.
    FreeSlots(&m_items, &m_capacity, m_end);
    m_end = m_head = 0;
    DsGCProxy_Release(&m_proxy);
}

void DsQueue::Copy(const DsQueue* source)
{
    if (source == this) return;
    Clear();
    if (!source) return;
    if (!Grow(source->m_capacity)) return;
    if (source->m_proxy) m_proxy = DsGCProxy_Construct(DS_TYPE_QUEUE, this);
    // The live values keep their positions, and the slots before the head are already 0 from Grow.
    for (int32_t i = source->m_head; i < source->m_end; ++i)
        Ds_StoreValue(&m_items[i], &source->m_items[i], &m_proxy, DS_TYPE_QUEUE, this);
    m_end = source->m_end;
    m_head = source->m_head;
}

void DsQueue::Enqueue(const RValue* v)
{
    // Fullness is judged by the end index, not by the number of live values. Room at the front
    // comes back only when Dequeue compacts.
    if (m_end >= m_capacity && ((int64_t)m_end + 16 > INT32_MAX || !Grow(m_end + 16))) return;
    Ds_StoreValue(&m_items[m_end], v, &m_proxy, DS_TYPE_QUEUE, this);
    ++m_end;
}

// Takes the value at the head; an empty queue returns false and leaves out alone. Compaction moves
// no more slots than were passed since the head was last 0, so its cost spreads over those calls.
bool DsQueue::Dequeue(RValue* out)
{
    if (m_head == m_end) return false;
    int32_t taken = m_head;
    MoveOut(out, &m_items[taken]);
    ++m_head;
    // With 32 as the end, taking slot 16 compacts: slots 17 to 31 move to 0 to 14, the end becomes
    // 15 and the head 0. With 40 as the end it waits until slot 20 is taken.
    if (taken >= 16 && taken >= m_end / 2)
    {
        // Every slot below the head was dequeued (holds 0): a raw move is exact.
        int32_t live = m_end - m_head;
        memmove((void*)m_items, (void*)(m_items + m_head), sizeof(RValue) * (size_t)live);
        // The move leaves bitwise copies behind; without this they would be released a second
        // time.
        memset((void*)(m_items + live), 0, sizeof(RValue) * (size_t)(m_end - live));
        m_end = live;
        m_head = 0;
    }
    return true;
}

// Writes every slot up to the capacity, not just the live ones, so a queue of 3 values with 16
// slots gives 16 values. The order end, head, slot count is the one Read expects.
char* DsQueue::Write() const
{
    CStream s(0);
    s.WriteInteger(203);
    s.WriteInteger(m_end);
    s.WriteInteger(m_head);
    s.WriteInteger(m_capacity);
    for (int32_t i = 0; i < m_capacity; ++i)
        WriteValue(&s, &m_items[i]);
    return s.ToHexString();
}

bool DsQueue::Read(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHexString(text);
    int32_t version = s.ReadInteger();
    if (version < 201 || version > 203) return false;
    int32_t end = s.ReadInteger(), head = s.ReadInteger(), slots = s.ReadInteger();
    // Checked before Clear, so a rejected text leaves the queue as it was.
    if (head < 0 || head > end || end > slots || !CountFits(s, slots))
    {
        g_ConsoleOutput.Output(
            "ds_queue_read: the text's indices (head %d, end %d, %d slots) do not fit its data\n", head, end,
            slots);
        return false;
    }
    Clear();
    if (!Grow(slots)) return true;
    // The indices may be set before the values arrive, since Grow has filled the slots with zeros.
    m_end = end;
    m_head = head;
    int32_t mode = Ds_ReadMode(version, legacy);
    RValue v = RValue_Undefined();
    for (int32_t i = 0; i < slots; ++i)
    {
        // Each slot has to be read, even one that is not kept, because the next value starts where
        // this one ends.
        ReadValue(&v, &s, mode);
        DsTempRoot root(&v);
        if (i >= head && i < end) Ds_StoreValue(&m_items[i], &v, &m_proxy, DS_TYPE_QUEUE, this);
    }
    Ds_FreeValue(&v);
    return true;
}

// [SECTION] DsPriority -----------------------------------------------------------------------

DsPriority::~DsPriority()
{
    Clear();
}

bool DsPriority::Grow(int32_t capacity)
{
    return GrowSlots(&m_values, &m_valueCapacity, capacity) &&
           GrowSlots(&m_priorities, &m_priorityCapacity, capacity);
}

void DsPriority::Clear()
{
    FreeSlots(&m_values, &m_valueCapacity, m_count);
    FreeSlots(&m_priorities, &m_priorityCapacity, m_count);
    m_count = 0;
    DsGCProxy_Release(&m_proxy);
}

void DsPriority::Copy(const DsPriority* source)
{
    if (source == this) return;
    Clear();
    if (!source) return;
    if (!Grow(source->m_valueCapacity)) return;
    if (source->m_proxy) m_proxy = DsGCProxy_Construct(DS_TYPE_PRIORITY, this);
    for (int32_t i = 0; i < source->m_count; ++i)
    {
        Ds_StoreValue(&m_values[i], &source->m_values[i], &m_proxy, DS_TYPE_PRIORITY, this);
        Ds_StoreValue(&m_priorities[i], &source->m_priorities[i], &m_proxy, DS_TYPE_PRIORITY, this);
    }
    m_count = source->m_count;
}

// Appends the pair without looking for an equal value, so a value may appear more than once.
void DsPriority::Add(const RValue* value, const RValue* priority)
{
    if (m_count >= m_valueCapacity && ((int64_t)m_count + 16 > INT32_MAX || !Grow(m_count + 16))) return;
    Ds_StoreValue(&m_values[m_count], value, &m_proxy, DS_TYPE_PRIORITY, this);
    Ds_StoreValue(&m_priorities[m_count], priority, &m_proxy, DS_TYPE_PRIORITY, this);
    ++m_count;
}

// Returns the first equal value by position, so with duplicates the methods built on it act on
// just one of them.
int32_t DsPriority::FindValue(const RValue* value) const
{
    double eps = Ds_GetPrecision();
    for (int32_t i = 0; i < m_count; ++i)
        if (Ds_CompareValues(&m_values[i], value, eps) == 0) return i;
    return -1;
}

// The pair keeps its position, and with it its rank among equal priorities. An unknown value is
// ignored.
void DsPriority::ChangePriority(const RValue* value, const RValue* priority)
{
    int32_t i = FindValue(value);
    if (i < 0) return;
    Ds_FreeValue(&m_priorities[i]);
    Ds_StoreValue(&m_priorities[i], priority, &m_proxy, DS_TYPE_PRIORITY, this);
}

// The pointer leads into the array, so it must not be kept across an Add, which may move the
// array, or a removal, which may refill the slot.
RValue* DsPriority::FindPriority(const RValue* value) const
{
    int32_t i = FindValue(value);
    return i < 0 ? nullptr : &m_priorities[i];
}

int32_t DsPriority::Select(bool max) const
{
    if (m_count == 0) return -1;
    double eps = Ds_GetPrecision();
    int32_t best = 0;
    for (int32_t i = 1; i < m_count; ++i)
    {
        int32_t c = Ds_CompareValues(&m_priorities[i], &m_priorities[best], eps);
        // The strict comparison keeps the earlier entry on a tie: priorities 2, 5, 5 give index 1
        // for the maximum.
        if (max ? c > 0 : c < 0) best = i;
    }
    return best;
}

RValue* DsPriority::FindMin() const
{
    int32_t i = Select(false);
    return i < 0 ? nullptr : &m_values[i];
}

RValue* DsPriority::FindMax() const
{
    int32_t i = Select(true);
    return i < 0 ? nullptr : &m_values[i];
}

// Removing index 1 of 4 puts pair 3 in its place. The order of the entries changes, and with it
// which of several equal priorities is selected later.
void DsPriority::RemoveAt(int32_t i)
{
    Ds_FreeValue(&m_values[i]);
    Ds_FreeValue(&m_priorities[i]);
    int32_t last = m_count - 1;
    if (i != last)
    {
        m_values[i] = m_values[last];
        m_priorities[i] = m_priorities[last];
    }
    // The last pair now lives at i as well, so its old slots are reset without a release.
    m_values[last] = RValue_Real(0);
    m_priorities[last] = RValue_Real(0);
    --m_count;
}

void DsPriority::DeleteValue(const RValue* value)
{
    int32_t i = FindValue(value);
    if (i >= 0) RemoveAt(i);
}

void DsPriority::DeleteSelected(RValue* out, bool max)
{
    RValue zero = RValue_Real(0);
    // Gives the caller the Number 0 when the queue is empty.
    RValue_Copy(out, &zero);
    int32_t i = Select(max);
    if (i < 0) return;
    // Leaves 0 in the value slot, so RemoveAt releases the priority but not the value just handed
    // out.
    MoveOut(out, &m_values[i]);
    RemoveAt(i);
}

// All priorities come first, then all values, and Read has to follow the same order.
char* DsPriority::Write() const
{
    CStream s(0);
    s.WriteInteger(503);
    s.WriteInteger(m_count);
    for (int32_t i = 0; i < m_count; ++i)
        WriteValue(&s, &m_priorities[i]);
    for (int32_t i = 0; i < m_count; ++i)
        WriteValue(&s, &m_values[i]);
    return s.ToHexString();
}

bool DsPriority::Read(const char* text, bool legacy)
{
    CStream s(0);
    s.FromHexString(text);
    int32_t version = s.ReadInteger();
    if (version < 501 || version > 503) return false;
    int32_t count = s.ReadInteger();
    // Two values per entry. The doubling is done in 64 bits, as a count of 2^30 would overflow 32.
    // The test precedes Clear, so a refused text changes nothing.
    if (!CountFits(s, 2 * (int64_t)count))
    {
        g_ConsoleOutput.Output("ds_priority_read: the text holds fewer values than its count %d\n", count);
        return false;
    }
    Clear();
    if (!Grow(count)) return true;
    m_count = count; // the slots hold zeros until read, and the proxy sees them all
    int32_t mode = Ds_ReadMode(version, legacy);
    RValue v = RValue_Undefined();
    for (int32_t i = 0; i < count; ++i)
    {
        ReadValue(&v, &s, mode);
        DsTempRoot root(&v);
        Ds_StoreValue(&m_priorities[i], &v, &m_proxy, DS_TYPE_PRIORITY, this);
    }
    for (int32_t i = 0; i < count; ++i)
    {
        ReadValue(&v, &s, mode);
        DsTempRoot root(&v);
        Ds_StoreValue(&m_values[i], &v, &m_proxy, DS_TYPE_PRIORITY, this);
    }
    Ds_FreeValue(&v);
    return true;
}
