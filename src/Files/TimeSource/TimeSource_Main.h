// Time sources: timers in a tree that call a script callback after a period, a
// number of times or for ever.
//
// Three roots live for the whole run: index 0 the global source (real time),
// index 1 the game source (the game's delta_time; it can be paused), and a hidden
// root that parents the self-destructing sources of call_later. Sources made by
// time_source_create hang below a parent and get their time from it, whatever the
// parent's own state. Scripts address sources by index through the index map
// (0, 1 and every configurable source; never the hidden root or call_later
// sources); indices start at 3 and are never reused.
//
// The frame hands real microseconds to root 0 and the hidden root at its top
// (TimeSource_AdvanceRealTime) and runs TimeSource_FramePass after the timeline
// pass. A source destroyed while it (or a descendant) runs its callback is only
// marked; its parent's next walk deletes it, so no walk ever sees a freed source.
//
// Periods: microseconds for seconds units, frames for frame units. Expiry type 0
// fires like type 1, at elapsed >= period: its early-firing rule would compare
// against time already passed down, so it never holds.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>
#include <vector>

class TimeSourceCallbackHolder;

enum TimeSourceKind : int32_t
{
    TIMESOURCE_BUILTIN = 0,
    TIMESOURCE_BUILTIN_STATE = 1,
    TIMESOURCE_CONFIGURABLE = 2,
    TIMESOURCE_SELF_DESTRUCTING = 3,
};

enum TimeSourceState : int32_t
{
    TIMESOURCE_INITIAL = 0,
    TIMESOURCE_ACTIVE = 1,
    TIMESOURCE_PAUSED = 2,
    TIMESOURCE_STOPPED = 3,
};

enum TimeSourceUnits : int32_t
{
    TIMESOURCE_SECONDS = 0,
    TIMESOURCE_FRAMES = 1,
};

inline constexpr uint32_t REF_TIME_SOURCE = 0x8000005;

class CTimeSource
{
  public:
    explicit CTimeSource(int32_t kind = TIMESOURCE_BUILTIN, int32_t index = -1);
    virtual ~CTimeSource();
    // Deletes child (with its subtree) and drops it from the list; a built-in given
    // itself deletes all of its children.
    virtual void RemoveChild(CTimeSource* child);
    // The parent; a built-in answers itself.
    virtual CTimeSource* GetParent() { return this; }
    virtual void AddTime(int64_t amount) { m_pendingTime += amount; }
    // The first source of this subtree that is running its callback, or null.
    virtual CTimeSource* FindInCallback();
    virtual void MarkForDestruction(bool recursive);
    virtual void Start() {}
    virtual void Fire() {}

    // Hands the pending time to every child and clears it.
    void Propagate();
    // Fires the children that are due, parents before their children, and deletes
    // those marked for destruction.
    void ProcessChildren();
    void AddChild(CTimeSource* child) { m_children.push_back(child); }
    void PauseTree();
    void ResumeTree();
    // Erases child from the list without deleting it; false when it is not there.
    bool DetachChild(CTimeSource* child);
    bool HasChild(const CTimeSource* child) const;
    virtual bool IsMarkedForDestruction() const { return false; }
    virtual int32_t GetState() const { return -1; }
    virtual void SetState(int32_t) {}

    int64_t m_pendingTime = 0;
    std::vector<CTimeSource*> m_children;
    int32_t m_kind;
    int32_t m_index;
};

class CPausableTimeSource : public CTimeSource
{
  public:
    explicit CPausableTimeSource(int32_t index) : CTimeSource(TIMESOURCE_BUILTIN_STATE, index) {}
    void Start() override;
    int32_t GetState() const override { return m_state; }
    void SetState(int32_t state) override { m_state = state; }

    int32_t m_state = TIMESOURCE_ACTIVE;
};

class CConfigurableTimeSource : public CTimeSource
{
  public:
    CConfigurableTimeSource(CTimeSource* parent, int32_t index);
    ~CConfigurableTimeSource() override;
    void RemoveChild(CTimeSource* child) override;
    CTimeSource* GetParent() override { return m_parent; }
    void AddTime(int64_t amount) override;
    CTimeSource* FindInCallback() override;
    void MarkForDestruction(bool recursive) override;
    void Start() override;
    void Fire() override;
    // The last repetition has fired: a configurable source stops.
    virtual void RunOut() { m_state = TIMESOURCE_STOPPED; }
    bool IsMarkedForDestruction() const override { return m_markedForDestruction != 0; }
    int32_t GetState() const override { return m_state; }
    void SetState(int32_t state) override { m_state = state; }

    // Raises the validation errors (VM_Error) and prints the period warnings.
    static void Validate(int32_t units, const RValue* callback, const RValue* args, double period, int64_t reps,
                         int32_t expiryType);
    // Validates, then applies; nothing changes when the validation fails.
    void Configure(int32_t units, const RValue* callback, const RValue* args, double period, int64_t reps,
                   int32_t expiryType);
    // The configuration of already validated settings (a new source's: its
    // creation validated them, once, so each warning prints once).
    void Apply(int32_t units, const RValue* callback, const RValue* args, double period, int64_t reps,
               int32_t expiryType);
    void Stop();
    void Reset();
    void SetCallback(const RValue* callback);
    void SetArgs(const RValue* args);
    void SetTreeState(int32_t state);

    int32_t m_state = TIMESOURCE_INITIAL;
    int64_t m_elapsed = 0;
    int64_t m_period = 1;
    uint8_t m_markedForDestruction = 0;
    CTimeSource* m_parent;
    TimeSourceCallbackHolder* m_holder = nullptr;
    RValue m_callback = RValue_Undefined();
    RValue m_args = RValue_Undefined(); // the private copy (an array value) or undefined
    std::vector<RValue*> m_argList;
    int32_t m_units = TIMESOURCE_SECONDS;
    int64_t m_reps = 1;
    int64_t m_repsRemaining = 1;
    int64_t m_repsCompleted = 0;
    int32_t m_expiryType = 1;
    uint8_t m_inCallback = 0;
};

class CSelfDestructingTimeSource : public CConfigurableTimeSource
{
  public:
    using CConfigurableTimeSource::CConfigurableTimeSource;
    // The last repetition has fired: a call_later source is deleted by its parent's walk.
    void RunOut() override { m_markedForDestruction = 1; }
};

// ---- the back-ends of the builtins (an index not in the map prints its message) --------
int32_t TimeSource_Create(int32_t parent, int32_t units, const RValue* callback, const RValue* args, double period,
                          int64_t reps, int32_t expiryType);
void TimeSource_Destroy(int32_t index);
void TimeSource_DestroyTree(int32_t index);
void TimeSource_Start(int32_t index);
void TimeSource_Stop(int32_t index);
void TimeSource_Pause(int32_t index);
void TimeSource_Resume(int32_t index);
void TimeSource_Reset(int32_t index);
void TimeSource_Reconfigure(int32_t index, int32_t units, const RValue* callback, const RValue* args, double period,
                            int64_t reps, int32_t expiryType);
double TimeSource_GetPeriod(int32_t index);
int64_t TimeSource_GetRepsCompleted(int32_t index);
int64_t TimeSource_GetRepsRemaining(int32_t index);
int32_t TimeSource_GetUnits(int32_t index);
double TimeSource_GetTimeRemaining(int32_t index);
int32_t TimeSource_GetState(int32_t index);
int32_t TimeSource_GetParent(int32_t index);
// The source's children in order, or null (with the index message).
const std::vector<CTimeSource*>* TimeSource_GetChildren(int32_t index);
bool TimeSource_Exists(int32_t index);
double TimeSource_SecondsToBPM(double seconds);
double TimeSource_BPMToSeconds(double bpm);
int32_t TimeSource_CallLater(int32_t units, const RValue* callback, bool loop, double period);
void TimeSource_CallCancel(int32_t index);
int32_t TimeSource_Count();

// ---- life cycle and the frame ------------------------------------------------------------
// Creates whichever root is missing and the index map with 0 and 1 when there is none.
void TimeSource_Init();
// Deletes the roots (and so every source) and the index map; the next index is 3 again.
void TimeSource_Shutdown();
// Drops every pending call_later (the game ends or restarts).
void TimeSource_ClearSelfDestructing();
// Real microseconds since the previous frame, into root 0 and the hidden root.
void TimeSource_AdvanceRealTime(int64_t microseconds);
// The update's pass: the roots propagate (the game source after receiving
// deltaTime), then each root's children are processed.
void TimeSource_FramePass(int64_t deltaTime);
// The source at index (in the index map), or null.
CTimeSource* TimeSource_Find(int32_t index);
