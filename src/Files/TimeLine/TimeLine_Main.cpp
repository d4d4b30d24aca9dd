// Time lines and the time-line table (see the header).
#include "Files/TimeLine/TimeLine_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace
{
// Holds the game's time lines in a table indexed by number, each being a list of moments that pair
// a step with an event or a script. TimeLine_LoadChunk builds the table from archive records,
// while TimeLine_Add and CTimeLine::AddMoment extend it at run time. The Find methods locate
// moments by halving, which relies on steps in ascending order, and PerformMoment runs the action
// at a position. The three vectors run in parallel and must change together. A deleted time line
// leaves a null slot, so the other indices stay valid and callers must expect null.
struct TimeLineTable
{
    std::vector<CTimeLine*> lines;
    std::vector<const char*> names;
    std::vector<bool> ownedNames; // the runner allocated the name
};
TimeLineTable g_TimeLines;

// Archive names are merely forgotten; names made by TimeLine_Add are freed. Clearing the flag as
// well makes a second call on the same slot harmless.
void FreeName(size_t i)
{
    if (g_TimeLines.ownedNames[i]) MemMgr_Free((void*)g_TimeLines.names[i]);
    g_TimeLines.names[i] = nullptr;
    g_TimeLines.ownedNames[i] = false;
}

// Counterpart of NewEvent: the event was constructed in MemMgr memory, so its destructor is run by
// hand before the block is returned.
void DeleteEvent(CEvent* ev)
{
    if (!ev) return;
    ev->~CEvent();
    MemMgr_Free(ev);
}

CEvent* NewEvent()
{
    void* mem = MemMgr_Alloc(sizeof(CEvent));
    return mem ? new (mem) CEvent() : nullptr;
}

// The text at an offset of the archive, or null when it leaves the archive.
const char* TextAt(const uint8_t* base, uint32_t size, uint32_t offset)
{
    // The length word sits in the 4 bytes before the text, so an offset below 4 would have it
    // start before the archive.
    if (offset == 0 || offset < 4 || offset >= size) return nullptr;
    const uint32_t length = Words_ReadU32(base + offset - 4);
    // Equality is refused too, which leaves room for a byte after the text: with size 100 and
    // offset 96, the length may be at most 3.
    if (length >= size - offset) return nullptr;
    return (const char*)base + offset;
}

// Restores the current event state and the error context however the action ends.
struct MomentScope
{
    MomentScope(int32_t timeline, int32_t step)
        : object(g_CurrentEventObject), type(g_CurrentEventType), number(g_CurrentEventNumber),
          context(g_ErrorContext)
    {
        // The old values were saved in the initialiser list, before these writes. An action that
        // performs another moment therefore gets its own values back when the inner scope ends.
        g_CurrentEventObject = timeline;
        g_CurrentEventType = 100000;
        g_CurrentEventNumber = step;
        g_ErrorContext.eventType = 100000;
        g_ErrorContext.eventNumber = step;
        g_ErrorContext.objectIndex = timeline;
    }
    ~MomentScope()
    {
        g_ErrorContext = context;
        g_CurrentEventObject = object;
        g_CurrentEventType = type;
        g_CurrentEventNumber = number;
    }
    MomentScope(const MomentScope&) = delete;
    MomentScope& operator=(const MomentScope&) = delete;
    const int32_t object, type, number;
    const ErrorContext context;
};
} // namespace

// =============================================================================
// [SECTION] a time line
// =============================================================================

CTimeLine::~CTimeLine()
{
    Clear();
}

// A moment holds its event by plain pointer, so emptying the vector alone would leak the events.
void CTimeLine::Clear()
{
    for (TimelineMoment& m : m_moments)
        DeleteEvent(m.event);
    m_moments.clear();
}

bool CTimeLine::LoadFromChunk(const uint8_t* record, const uint8_t* base, uint32_t size)
{
    Clear();
    const uint32_t at = (uint32_t)(record - base);
    // The record starts with two words, the name offset, which TimeLine_LoadChunk reads, and the
    // moment count.
    if (at > size || size - at < 8) return false;
    const int32_t count = (int32_t)Words_ReadU32(record + 4);
    if (count <= 0) return true;
    // The product is taken in 64 bits: a count of 536870912 times 8 would wrap to 0 in 32 bits and
    // pass.
    if ((uint64_t)count * 8 > size - at - 8) return false;
    m_moments.reserve((size_t)count);
    for (int32_t i = 0; i < count; ++i)
    {
        TimelineMoment m;
        // Each entry is 8 bytes, a step and then an event offset. Entries stay in the record's
        // order, and the searches need that order to be ascending.
        m.step = (int32_t)Words_ReadU32(record + 8 + 8 * i);
        const uint32_t eventAt = Words_ReadU32(record + 12 + 8 * i);
        m.event = NewEvent();
        if (!m.event) return false;
        // Offset 0 is allowed and leaves a newly made event in the moment.
        if (eventAt != 0 && (eventAt >= size || !m.event->LoadFromChunk(base + eventAt, base, size)))
        {
            // The event has not been pushed yet, so Clear would not free it.
            DeleteEvent(m.event);
            Clear();
            return false;
        }
        m_moments.push_back(m);
    }
    return true;
}

bool CTimeLine::Prepare()
{
    // Preparing an event's code always succeeds here: nothing is compiled ahead.
    return true;
}

// Gives 0 out of range, which is also a possible step; GetMomentEvent tells the two apart by
// returning null.
int32_t CTimeLine::GetMomentTime(int32_t position) const
{
    return position >= 0 && position < GetMomentCount() ? m_moments[(size_t)position].step : 0;
}

// The pointer leads into the vector, so adding or clearing moments can invalidate it.
const TimelineMoment* CTimeLine::GetMomentEvent(int32_t position) const
{
    return position >= 0 && position < GetMomentCount() ? &m_moments[(size_t)position] : nullptr;
}

// Returns the moment count when every step lies before time. With steps 10, 20, 30, time 15 gives
// 1, time 30 gives 2 and time 31 gives 3.
int32_t CTimeLine::FindFirstAtOrAfter(double time) const
{
    const int32_t n = GetMomentCount();
    if (n == 0) return 0;
    if (time > m_moments.back().step) return n;
    // Sorted steps: the first at or after time by halving.
    int32_t lo = 0, hi = n;
    while (lo < hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        if (m_moments[(size_t)mid].step < time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Halves towards the first step above time and returns the position before it. With steps 10, 20,
// 30, time 25 ends with lo at 2 and gives 1; time 5 gives -1.
int32_t CTimeLine::FindLastAtOrBefore(double time) const
{
    const int32_t n = GetMomentCount();
    if (n == 0 || time < m_moments.front().step) return -1;
    int32_t lo = 0, hi = n;
    while (lo < hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        if (m_moments[(size_t)mid].step <= time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

int32_t CTimeLine::FindMoment(int32_t step) const
{
    const int32_t i = FindFirstAtOrAfter(step);
    // The search may stop at a later step or at the end, so both are ruled out before the position
    // counts as a match.
    return i < GetMomentCount() && m_moments[(size_t)i].step == step ? i : -1;
}

void CTimeLine::AddMoment(int32_t step, int32_t script)
{
    // After the last step at or below the new one; none on the same step twice.
    int32_t i = GetMomentCount() - 1;
    // Scans from the end, so adding in ascending order needs no search. Adding 20 to 10, 30 stops
    // at position 0 and inserts at 1; with no smaller step, i reaches -1 and the insert goes to
    // the front.
    while (i >= 0 && m_moments[(size_t)i].step > step)
        --i;
    // An existing moment keeps its action; SetMomentScript is the way to replace it.
    if (i >= 0 && m_moments[(size_t)i].step == step) return;
    TimelineMoment m;
    m.step = step;
    m.script = script;
    m_moments.insert(m_moments.begin() + (i + 1), m);
}

void CTimeLine::SetMomentScript(int32_t step, int32_t script)
{
    const int32_t i = FindMoment(step);
    if (i < 0) return;
    TimelineMoment& m = m_moments[(size_t)i];
    DeleteEvent(m.event);
    // PerformMoment prefers an event to a script, so the pointer has to be null for the new script
    // to run.
    m.event = nullptr;
    m.script = script;
}

void CTimeLine::ClearMoment(int32_t step)
{
    const int32_t i = FindMoment(step);
    if (i < 0) return;
    // The event is freed while its moment can still be reached; erase moves later moments down by
    // one position.
    DeleteEvent(m_moments[(size_t)i].event);
    m_moments.erase(m_moments.begin() + i);
}

void CTimeLine::PerformMoment(int32_t timelineIndex, int32_t position, CInstance* inst) const
{
    const TimelineMoment* m = GetMomentEvent(position);
    if (!m) return;
    // The action may change this time line (clear it, add moments): copy what runs.
    CEvent* ev = m->event;
    const int32_t script = m->script;
    // The step is passed by value before the action runs, since m may no longer be valid
    // afterwards.
    MomentScope scope(timelineIndex, m->step);
    if (ev)
        ev->Execute(inst, inst);
    else if (script >= 0)
    {
        RValue result = RValue_Undefined();
        // Script numbers below 100000 are raised to ids, so 3 runs as 100003 while 100003 is
        // passed on unchanged. A negative script with no event does nothing.
        Script_Execute(script < 100000 ? script + 100000 : script, inst, inst, 0, &result, nullptr);
        RValue_Free(&result);
    }
}

// =============================================================================
// [SECTION] the table
// =============================================================================

bool TimeLine_LoadChunk(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size)
{
    TimeLine_Init();
    // An empty chunk is a valid game without time lines; 1 to 3 bytes cannot hold the count and
    // fail.
    if (chunkSize < 4) return chunkSize == 0;
    const uint32_t count = Words_ReadU32(chunk);
    // Tested by division so that a huge count cannot overflow: a chunk of 12 bytes has room for 2
    // offsets.
    if (count > (chunkSize - 4) / 4) return false;
    g_TimeLines.lines.assign(count, nullptr);
    g_TimeLines.names.assign(count, nullptr);
    g_TimeLines.ownedNames.assign(count, false);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 4 + 4 * i);
        // The slot stays null but keeps its number, so later time lines retain their indices.
        if (at == 0) continue;
        if (at >= size || size - at < 8)
        {
            TimeLine_Init();
            return false;
        }
        CTimeLine* line = new (std::nothrow) CTimeLine();
        if (!line || !line->LoadFromChunk(base + at, base, size))
        {
            // This line is not in the table yet, so TimeLine_Init would free the earlier ones but
            // not this one.
            delete line;
            TimeLine_Init();
            return false;
        }
        g_TimeLines.lines[i] = line;
        // The name points into the archive and its owned flag stays false, so the archive memory
        // has to outlive the table.
        g_TimeLines.names[i] = TextAt(base, size, Words_ReadU32(base + at));
    }
    return true;
}

CTimeLine* TimeLine_Get(int32_t index)
{
    return index >= 0 && index < TimeLine_Count() ? g_TimeLines.lines[(size_t)index] : nullptr;
}

// Counts slots, deleted ones included, so it bounds loops over indices; TimeLine_CountLive gives
// the number that exist.
int32_t TimeLine_Count()
{
    return (int32_t)g_TimeLines.lines.size();
}

bool TimeLine_IsValid(int32_t index)
{
    return TimeLine_Get(index) != nullptr;
}

const char* TimeLine_GetName(int32_t index)
{
    if (!TimeLine_IsValid(index)) return "<undefined>";
    const char* name = g_TimeLines.names[(size_t)index];
    return name ? name : "<undefined>";
}

int32_t TimeLine_Find(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < TimeLine_Count(); ++i)
        if (g_TimeLines.lines[(size_t)i] && g_TimeLines.names[(size_t)i] &&
            strcmp(g_TimeLines.names[(size_t)i], name) == 0)
            return i;
    return -1;
}

// Appends to ids without clearing it.
void TimeLine_GetIds(std::vector<int32_t>* ids)
{
    for (int32_t i = 0; i < TimeLine_Count(); ++i)
        if (g_TimeLines.lines[(size_t)i]) ids->push_back(i);
}

int32_t TimeLine_CountLive()
{
    int32_t n = 0;
    for (CTimeLine* line : g_TimeLines.lines)
        n += line != nullptr;
    return n;
}

int32_t TimeLine_Add()
{
    // Takes a new slot at the end and does not reuse deleted ones: after 0, 1, 2 with 1 deleted,
    // the new index is 3 and the name "__newtimeline3".
    const int32_t index = TimeLine_Count();
    char text[40];
    snprintf(text, sizeof text, "__newtimeline%d", index);
    const size_t n = strlen(text) + 1;
    char* name = (char*)MemMgr_Alloc(n);
    CTimeLine* line = new (std::nothrow) CTimeLine();
    if (!name || !line)
    {
        MemMgr_Free(name);
        delete line;
        return -1;
    }
    memcpy(name, text, n);
    g_TimeLines.lines.push_back(line);
    g_TimeLines.names.push_back(name);
    g_TimeLines.ownedNames.push_back(true);
    return index;
}

int32_t TimeLine_Delete(int32_t index)
{
    if (!TimeLine_IsValid(index)) return 0;
    delete g_TimeLines.lines[(size_t)index];
    // The slot is nulled rather than erased, because erasing would renumber the time lines after
    // it.
    g_TimeLines.lines[(size_t)index] = nullptr;
    FreeName((size_t)index);
    return 1;
}

bool TimeLine_Prepare()
{
    const int32_t object = g_CurrentEventObject;
    bool ok = true;
    for (int32_t i = 0; i < TimeLine_Count() && ok; ++i)
        if (CTimeLine* line = g_TimeLines.lines[(size_t)i])
        {
            // The index is published as the current object while its line is prepared; the old
            // value is put back after the loop, also when a line fails.
            g_CurrentEventObject = i;
            ok = line->Prepare();
        }
    g_CurrentEventObject = object;
    return ok;
}

void TimeLine_Free()
{
    for (size_t i = 0; i < g_TimeLines.lines.size(); ++i)
    {
        delete g_TimeLines.lines[i];
        // Must come before the table is reset, as the owned flags tell which names to free.
        FreeName(i);
    }
    g_TimeLines = TimeLineTable{};
}

void TimeLine_Init()
{
    TimeLine_Free();
}
