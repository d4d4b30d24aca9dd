// Time lines: assets that list moments, whole steps at which an instance running
// the time line performs an action, and the process-wide time-line table.
//
// A moment's action is either an event of the archive (compiled code, owned) or a
// script added by timeline_moment_add_script (a function index). Moments are kept
// in ascending step order, never two on one step. Table slots are never reused
// or compacted: a deleted time line leaves a null slot that lookups answer with
// null, so instances that name it by index simply stop finding it.
//
// The TMLN chunk: u32 count, count u32 offsets of records (0: an empty slot). A
// record: u32 name (text offset), i32 moment count n, then n pairs of i32 step and
// u32 offset of the moment's event record (0: an event without code). Counts and
// offsets are checked against the archive; a negative count reads no moments.
#pragma once
#include <cstdint>
#include <vector>

class CEvent;
class CInstance;

struct TimelineMoment
{
    int32_t step = 0;
    CEvent* event = nullptr; // owned; null for a script action
    int32_t script = -1;     // function index of a script action
};

class CTimeLine
{
  public:
    virtual ~CTimeLine();
    // False for a record that leaves the archive (nothing is kept of it then).
    bool LoadFromChunk(const uint8_t* record, const uint8_t* base, uint32_t size);
    void Clear();
    bool Prepare();
    int32_t GetMomentCount() const { return (int32_t)m_moments.size(); }
    // Step of the moment at position; 0 for a position out of range.
    int32_t GetMomentTime(int32_t position) const;
    // The moment at position, or null.
    const TimelineMoment* GetMomentEvent(int32_t position) const;
    // Position of the first moment at or after time (the count when none).
    int32_t FindFirstAtOrAfter(double time) const;
    // Position of the last moment at or before time (-1 when none).
    int32_t FindLastAtOrBefore(double time) const;
    // Position of the moment on exactly that step, or -1.
    int32_t FindMoment(int32_t step) const;
    // A new moment with a script action (nothing when the step has a moment).
    void AddMoment(int32_t step, int32_t script);
    // The moment on that step gets the script as its action.
    void SetMomentScript(int32_t step, int32_t script);
    void ClearMoment(int32_t step);
    // Runs the action of the moment at position on inst, under the time line's
    // error context (timeline index, event kind 100000, the step).
    void PerformMoment(int32_t timelineIndex, int32_t position, CInstance* inst) const;

  private:
    std::vector<TimelineMoment> m_moments;
};

// ---- the table ------------------------------------------------------------------------
// False (with nothing kept) when the chunk or a record lies outside the archive.
bool TimeLine_LoadChunk(const uint8_t* chunk, uint32_t chunkSize, const uint8_t* base, uint32_t size);
CTimeLine* TimeLine_Get(int32_t index);
int32_t TimeLine_Count();
bool TimeLine_IsValid(int32_t index);
const char* TimeLine_GetName(int32_t index); // "<undefined>" when there is no such time line
int32_t TimeLine_Find(const char* name);
void TimeLine_GetIds(std::vector<int32_t>* ids);
int32_t TimeLine_CountLive();
// A new empty time line named "__newtimeline<index>" at the end of the table.
int32_t TimeLine_Add();
// 1 when a live time line was deleted, else 0.
int32_t TimeLine_Delete(int32_t index);
bool TimeLine_Prepare();
void TimeLine_Init();
void TimeLine_Free();
