// The time-source tree, its frame pass and the back-ends of the builtins (see the
// header).
//
// Index: [SECTION] the callback holder, [SECTION] the tree, [SECTION] configurable
// sources, [SECTION] the roots and the index map, [SECTION] back-ends.
#include "Files/TimeSource/TimeSource_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>
#include <unordered_set>

// =============================================================================
// [SECTION] the callback holder
// =============================================================================

// Keeps a source's method callback and its copy of the arguments alive: it sits in
// the collector's root set while the source holds either.
class TimeSourceCallbackHolder : public CRootProxy
{
  public:
    // The holder points back at its source without owning it. SetCallback and SetArgs create it on
    // first need, and the two share the one holder.
    explicit TimeSourceCallbackHolder(CConfigurableTimeSource* source) : m_source(source) {}

    // Null once the source is gone. The source's destructor unroots the holder but does not delete
    // it, so a later marking must be able to see that nothing is left to mark.
    CConfigurableTimeSource* m_source;

  protected:
    void MarkHeld() override
    {
        if (!m_source) return;
        GC_RememberValue(&m_source->m_callback);
        GC_RememberValue(&m_source->m_args);
    }
};

namespace
{
struct TimeSourceGlobals
{
    CTimeSource* global = nullptr;        // index 0
    CPausableTimeSource* game = nullptr;  // index 1
    CTimeSource* selfDestructing = nullptr; // the hidden root
    std::unordered_map<int32_t, CTimeSource*>* map = nullptr;
    // Counts up for configurable and call_later sources alike, so one number never names two
    // sources until a shutdown resets it. ProcessChildren relies on this to tell a new source from
    // a deleted one at the same address. Index 2 is never handed out.
    int32_t nextIndex = 3;
};
TimeSourceGlobals g_TS;

// Does nothing for a negative index (the hidden root, or a source still being created), and
// nothing during shutdown, when the map is already gone. The entry must also point at this very
// source, so forgetting a source twice is harmless.
void Forget(CTimeSource* source)
{
    if (!g_TS.map || source->m_index < 0) return;
    auto it = g_TS.map->find(source->m_index);
    if (it != g_TS.map->end() && it->second == source) g_TS.map->erase(it);
}

// The indices of a subtree leave the map (the roots' stay).
void ForgetTree(CTimeSource* source)
{
    if (source->m_kind >= TIMESOURCE_CONFIGURABLE) Forget(source);
    for (CTimeSource* c : source->m_children)
        ForgetTree(c);
}

// The map lookup behind the back-ends: a miss prints the message here, so callers just return
// their failure value. Sources of call_later miss too, since they are not in the map.
CTimeSource* Lookup(int32_t index)
{
    CTimeSource* s = TimeSource_Find(index);
    if (!s) g_ConsoleOutput.Output("Error: Index %d does not correspond to an existing time source\n", index);
    return s;
}

bool IsConfigurable(const CTimeSource* s)
{
    return s->m_kind == TIMESOURCE_CONFIGURABLE || s->m_kind == TIMESOURCE_SELF_DESTRUCTING;
}
// The kind stands in for a runtime type check: both accepted kinds are set only on objects of
// CConfigurableTimeSource or its subclass. Another class given one of these kinds would break the
// cast.
CConfigurableTimeSource* AsConfigurable(CTimeSource* s)
{
    return IsConfigurable(s) ? static_cast<CConfigurableTimeSource*>(s) : nullptr;
}

// Deletes source now, or marks its subtree when some source of it runs its callback.
void DeleteOrMark(CTimeSource* source)
{
    // One running callback anywhere below keeps the whole subtree alive, because Fire still uses
    // its source after the callback returns.
    if (source->FindInCallback())
    {
        source->MarkForDestruction(true);
        return;
    }
    // A built-in root is its own parent, so this call becomes root->RemoveChild(root), which
    // deletes the root's children and leaves the root itself in place.
    source->GetParent()->RemoveChild(source);
}

// Clears the in-callback flag however the callback leaves.
struct InCallback
{
    explicit InCallback(CConfigurableTimeSource* s) : source(s) { source->m_inCallback = 1; }
    ~InCallback() { source->m_inCallback = 0; }
    CConfigurableTimeSource* source;
};
} // namespace

// =============================================================================
// [SECTION] the tree
// =============================================================================

namespace
{
// Every source that exists: a walk asks it whether an entry of its copy is still
// there, in constant time (a source leaves its parent's list only to be deleted).
std::unordered_set<const CTimeSource*>& Live()
{
    static std::unordered_set<const CTimeSource*> live;
    return live;
}
} // namespace

CTimeSource::CTimeSource(int32_t kind, int32_t index) : m_kind(kind), m_index(index)
{
    Live().insert(this);
}

// Children are deleted straight from the list, as a child's destructor does not touch its parent's
// list. For a configurable source the derived destructor has already run, so its callback and
// arguments are released before its children go.
CTimeSource::~CTimeSource()
{
    for (CTimeSource* c : m_children)
        delete c;
    m_children.clear();
    Forget(this);
    Live().erase(this);
}

void CTimeSource::RemoveChild(CTimeSource* child)
{
    if (child == this)
    {
        // The list is emptied before the first delete, so the root never shows an entry that is
        // already freed.
        std::vector<CTimeSource*> children;
        children.swap(m_children);
        for (CTimeSource* c : children)
            delete c;
        return;
    }
    // The pointer is deleted only when it really was a direct child; a grandchild or a stranger is
    // left alone.
    if (DetachChild(child)) delete child;
}

bool CTimeSource::DetachChild(CTimeSource* child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return false;
    // Erasing keeps the order of the others, which is the order in which siblings fire.
    m_children.erase(it);
    return true;
}

bool CTimeSource::HasChild(const CTimeSource* child) const
{
    return std::find(m_children.begin(), m_children.end(), child) != m_children.end();
}

CTimeSource* CTimeSource::FindInCallback()
{
    // A built-in has no callback of its own, so only its descendants are asked, depth first.
    for (CTimeSource* c : m_children)
        if (CTimeSource* found = c->FindInCallback()) return found;
    return nullptr;
}

void CTimeSource::MarkForDestruction(bool)
{
    // A built-in cannot be marked itself. The call is virtual, so each configurable child sets its
    // own flag and then comes back here for its children.
    for (CTimeSource* c : m_children)
        c->MarkForDestruction(true);
}

void CTimeSource::Propagate()
{
    // Time added since the last pass arrives as one amount. If a root got 8000 and then 9000
    // microseconds, its children get a single AddTime(17000), and a frame-unit source counts one
    // frame for it, not two.
    const int64_t amount = m_pendingTime;
    // A callback cannot run here, so the list holds still.
    for (CTimeSource* c : m_children)
        c->AddTime(amount);
    m_pendingTime = 0;
}

// Each source fires at most once per pass, however late it is. Sources added to this list during
// the walk are not in the copy and wait for the next pass.
void CTimeSource::ProcessChildren()
{
    // A callback may add, delete or mark children of any source: walk a copy, and
    // take an entry only while it still exists with the same index (a new source
    // at a freed address never has the old index).
    struct Entry
    {
        CTimeSource* source;
        int32_t index;
    };
    std::vector<Entry> walk;
    walk.reserve(m_children.size());
    for (CTimeSource* c : m_children)
        walk.push_back({c, c->m_index});
    for (const Entry& e : walk)
    {
        CTimeSource* child = e.source;
        // Looks the pointer up before touching what it points at.
        auto alive = [&] { return Live().count(child) != 0 && child->m_index == e.index; };
        // The callback of an earlier sibling may have deleted this entry.
        if (!alive()) continue;
        // A source marked before its turn goes straight to deletion without firing, and its
        // subtree goes with it.
        if (!child->IsMarkedForDestruction())
        {
            CConfigurableTimeSource* c = AsConfigurable(child);
            // Only an active source fires. A paused one may already have reached its period and
            // still waits until it is resumed.
            if (c && c->m_state == TIMESOURCE_ACTIVE && c->m_elapsed >= c->m_period) child->Fire();
            if (!alive()) continue;
            // The walk goes down whatever the child's own state, so an active source below a
            // paused or stopped parent still fires.
            child->ProcessChildren();
            // The mark is tested again because the child's own callback, one from its subtree or
            // the end of a call_later may have set it meanwhile. An unmarked child stays in the
            // list.
            if (!alive() || !child->IsMarkedForDestruction()) continue;
        }
        DetachChild(child);
        delete child;
    }
}

// Only active sources change, so initial and stopped ones below keep their state and a later
// resume does not start them.
void CTimeSource::PauseTree()
{
    if (GetState() == TIMESOURCE_ACTIVE) SetState(TIMESOURCE_PAUSED);
    for (CTimeSource* c : m_children)
        c->PauseTree();
}

// Wakes every paused source of the subtree, whoever paused it. A child paused on its own before
// its parent was paused also runs again once the parent is resumed.
void CTimeSource::ResumeTree()
{
    if (GetState() == TIMESOURCE_PAUSED) SetState(TIMESOURCE_ACTIVE);
    for (CTimeSource* c : m_children)
        c->ResumeTree();
}

// Unlike resuming, this also activates configurable descendants that are initial or stopped. Their
// elapsed time and repetition counts stay as they are.
void CPausableTimeSource::Start()
{
    m_state = TIMESOURCE_ACTIVE;
    for (CTimeSource* c : m_children)
        if (CConfigurableTimeSource* s = AsConfigurable(c)) s->SetTreeState(TIMESOURCE_ACTIVE);
}

// =============================================================================
// [SECTION] configurable sources
// =============================================================================

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent, int32_t index)
    : CTimeSource(TIMESOURCE_CONFIGURABLE, index), m_parent(parent)
{
}

CConfigurableTimeSource::~CConfigurableTimeSource()
{
    if (m_holder)
    {
        // The link is cut before the values below are freed, so a marking of the holder can no
        // longer reach them. The holder is registered with the collector, hence no delete here.
        m_holder->m_source = nullptr;
        GC_RemoveRoot(m_holder);
        m_holder = nullptr;
    }
    RValue_Free(&m_callback);
    RValue_Free(&m_args);
}

// There is no case for child == this as in the base: a configurable source answers GetParent with
// its real parent and so is not asked to remove itself.
void CConfigurableTimeSource::RemoveChild(CTimeSource* child)
{
    if (DetachChild(child)) delete child;
}

void CConfigurableTimeSource::AddTime(int64_t amount)
{
    m_pendingTime = amount;
    // Frame units add 1 per call whatever the amount, even 0. The children below still get the raw
    // amount: for 16667 microseconds a frame source adds 1 and passes 16667 on to a seconds-unit
    // child. The source's own state holds back only its own clock.
    if (m_state == TIMESOURCE_ACTIVE) m_elapsed += m_units == TIMESOURCE_FRAMES ? 1 : amount;
    for (CTimeSource* c : m_children)
        c->AddTime(amount);
    m_pendingTime = 0;
}

CTimeSource* CConfigurableTimeSource::FindInCallback()
{
    if (m_inCallback) return this;
    return CTimeSource::FindInCallback();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive)
{
    m_markedForDestruction = 1;
    if (recursive) CTimeSource::MarkForDestruction(true);
}

// Sets states only. Elapsed time and counts of the descendants are not touched, so callers that
// want a fresh start must reset those themselves.
void CConfigurableTimeSource::SetTreeState(int32_t state)
{
    m_state = state;
    for (CTimeSource* c : m_children)
        if (CConfigurableTimeSource* s = AsConfigurable(c)) s->SetTreeState(state);
}

void CConfigurableTimeSource::Start()
{
    // Zero remaining means the source has run out, so it begins again with its full count. A
    // paused source instead goes on from its elapsed time, and a stopped one from 0 with the
    // repetitions it had left. The completed count keeps growing in each case.
    if (m_repsRemaining == 0)
    {
        m_state = TIMESOURCE_INITIAL;
        m_elapsed = 0;
        m_repsRemaining = m_reps;
    }
    SetTreeState(TIMESOURCE_ACTIVE);
}

void CConfigurableTimeSource::Stop()
{
    // A source that never started or has run out is left as it is. A run-out source thus keeps
    // elapsed equal to its period and goes on reporting no time remaining.
    if (m_state != TIMESOURCE_INITIAL && m_repsRemaining != 0)
    {
        m_state = TIMESOURCE_STOPPED;
        m_elapsed = 0;
    }
    for (CTimeSource* c : m_children)
        if (CConfigurableTimeSource* s = AsConfigurable(c)) s->Stop();
}

// Descendants only go back to the initial state; the elapsed time and counts are reset for this
// source alone.
void CConfigurableTimeSource::Reset()
{
    SetTreeState(TIMESOURCE_INITIAL);
    m_elapsed = 0;
    m_repsRemaining = m_reps;
    m_repsCompleted = 0;
}

// All counters and the state are settled before the callback runs. The callback can therefore
// restart, reset or reconfigure this source, and nothing afterwards overwrites what it did.
void CConfigurableTimeSource::Fire()
{
    ++m_repsCompleted;
    // An endless source holds -1, which is never counted down and so never reaches 0. With 3
    // repetitions the value goes 2, 1, 0, and the third call takes the run-out branch below.
    if (m_repsRemaining >= 1) --m_repsRemaining;
    // The overshoot carries into the next period so that the timer does not drift, but whole
    // missed periods are dropped. With period 100 and elapsed 350 the source fires once and goes
    // on from 50.
    if (m_repsRemaining != 0)
        m_elapsed = m_elapsed >= m_period ? m_elapsed % m_period : m_elapsed - m_period;
    else
    {
        m_elapsed = m_period;
        RunOut();
    }
    // Declared before the copies so that it is destroyed after them: the source still counts as
    // running its callback while the argument copies are released.
    InCallback scope(this);
    RValue result = RValue_Undefined();
    // The callback may reconfigure this source: call with values of our own.
    RValue callback;
    RValue_CopyInit(&callback, &m_callback);
    // Sized once and never grown, because argList keeps pointers to these elements.
    std::vector<RValue> args(m_argList.size());
    std::vector<RValue*> argList(m_argList.size());
    for (size_t i = 0; i < m_argList.size(); ++i)
    {
        RValue_CopyInit(&args[i], m_argList[i]);
        argList[i] = &args[i];
    }
    // Frees the copies however the call is left. The callback's return value is freed with them,
    // as nothing uses it.
    struct Release
    {
        RValue* callback;
        RValue* result;
        std::vector<RValue>* args;
        ~Release()
        {
            RValue_Free(callback);
            RValue_Free(result);
            for (RValue& v : *args)
                RValue_Free(&v);
        }
    } release{&callback, &result, &args};
    VM_CallCallable(g_pGlobal, g_pGlobal, &result, (int32_t)argList.size(), &callback,
                    argList.empty() ? nullptr : argList.data());
}

// Checks run in order and stop at the first error. The period never fails: a bad one only prints a
// warning, which can appear even when a later check then refuses the settings.
bool TimeSource_ValidateConfiguration(int32_t units, const RValue* callback, const RValue* args, double period,
                                      int64_t reps, int32_t expiryType)
{
    if (units != TIMESOURCE_SECONDS && units != TIMESOURCE_FRAMES)
    {
        VM_Error("Illegal time source unit type: %d", units);
        return false;
    }
    if (units == TIMESOURCE_FRAMES)
    {
        if (period < 1.0)
            g_ConsoleOutput.Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        else if (period != std::trunc(period))
            g_ConsoleOutput.Output(
                "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    }
    else if (period < 1e-6)
        g_ConsoleOutput.Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    if (!RValue_IsCallable(callback))
    {
        VM_Error("Time source callback must be a method or function");
        return false;
    }
    if (args && (RValue_Kind(*args) != RVK_Array || !args->pArr))
    {
        VM_Error("Time source callback arguments must be an array");
        return false;
    }
    // -1 stands for endless. Zero and lower values are refused because Fire reads 0 as run out and
    // treats any other negative count as endless.
    if (reps == 0 || reps < -1)
    {
        VM_Error("Illegal time source repetition value: %d", (int)reps);
        return false;
    }
    if (expiryType != 0 && expiryType != 1)
    {
        VM_Error("Illegal time source expiry type: %d", expiryType);
        return false;
    }
    return true;
}

void CConfigurableTimeSource::Validate(int32_t units, const RValue* callback, const RValue* args, double period,
                                       int64_t reps, int32_t expiryType)
{
    TimeSource_ValidateConfiguration(units, callback, args, period, reps, expiryType);
}

namespace
{
// The period in the source's own units. A NaN period counts as the smallest one
// (converting it to an integer would be undefined).
int64_t PeriodUnits(int32_t units, double period)
{
    // The test has to be explicit: std::max with NaN as its first argument returns the NaN.
    if (std::isnan(period)) period = 0;
    // The result is at least 1, which Fire needs since it takes elapsed modulo the period. In
    // seconds 0.5 becomes 500000 and 0 becomes 1; in frames 2.7 is cut to 2 and 0.2 is raised to
    // 1.
    double p = units != TIMESOURCE_SECONDS ? std::max(period, 1.0) : std::max(period, 1e-6) * 1000000.0;
    // This limit is a double just below 2^63, so the cast stays in range for huge and infinite
    // periods.
    if (p >= 9.223372036854775e18) p = 9.223372036854775e18;
    return (int64_t)p;
}
} // namespace

void CConfigurableTimeSource::SetCallback(const RValue* callback)
{
    RValue_Free(&m_callback);
    // The field holds a valid value before anything is allocated, since a marking through an
    // existing holder reads it.
    m_callback = RValue_Undefined();
    // Only a callback that is an object needs the collector's protection. A holder made earlier is
    // kept even if the new callback does not need one.
    const bool needsHolder = RValue_Kind(*callback) == RVK_Struct && callback->pObj;
    if (needsHolder && !m_holder)
    {
        m_holder = new TimeSourceCallbackHolder(this);
        if (m_holder)
        {
            GC_RegisterObject(m_holder);
            GC_AddRoot(m_holder);
        }
    }
    // The holder on top of the temporary roots is the referrer the write barrier sees.
    const bool pushed = m_holder != nullptr;
    if (pushed) GC_PushRoot(m_holder);
    RValue_Copy(&m_callback, callback);
    m_callback.kind &= RVK_MASK;
    if (pushed) GC_PopRoots(1);
}

void CConfigurableTimeSource::SetArgs(const RValue* args)
{
    RValue_Free(&m_args);
    m_args = RValue_Undefined();
    // These pointers lead into the array just released, so they must go before any early return.
    m_argList.clear();
    if (!args || RValue_Kind(*args) != RVK_Array || !args->pArr) return;
    if (!m_holder)
    {
        m_holder = new TimeSourceCallbackHolder(this);
        if (!m_holder) return;
        GC_RegisterObject(m_holder);
        GC_AddRoot(m_holder);
    }
    RefArray* source = args->pArr;
    RefArray* copy = RefArray_Create();
    if (!copy) return;
    copy->ownerTag = VM_ArrayOwner;
    // Until m_args holds the copy, the holder cannot mark it; the temporary root keeps it alive
    // while it is filled.
    GC_PushRoot(copy->owner);
    if (source->length >= 1 && RefArray_Reserve(copy, source->length))
    {
        copy->length = source->length;
        for (int32_t i = 0; i < source->length; ++i)
            RValue_Copy(&copy->items[i], &source->items[i]);
    }
    m_args.kind = RVK_Array;
    m_args.flags = 0;
    m_args.pArr = copy;
    GC_WriteBarrier(m_holder, copy->owner); // the holder may be older than the copy
    GC_PopRoots(1);
    // Fire reads the arguments through these pointers. They stay valid only while the copy's items
    // do not move, so the list is built last and the copy must not be resized later.
    for (int32_t i = 0; i < copy->length; ++i)
        m_argList.push_back(&copy->items[i]);
}

void CConfigurableTimeSource::Configure(int32_t units, const RValue* callback, const RValue* args, double period,
                                        int64_t reps, int32_t expiryType)
{
    if (TimeSource_ValidateConfiguration(units, callback, args, period, reps, expiryType))
        Apply(units, callback, args, period, reps, expiryType);
}

void CConfigurableTimeSource::Apply(int32_t units, const RValue* callback, const RValue* args, double period,
                                    int64_t reps, int32_t expiryType)
{
    m_period = PeriodUnits(units, period);
    m_units = units;
    m_reps = reps;
    m_expiryType = expiryType;
    SetCallback(callback);
    SetArgs(args);
    // Descendants go back to the initial state as well, so reconfiguring a parent halts the timers
    // below it until they are started again.
    SetTreeState(TIMESOURCE_INITIAL);
    m_elapsed = 0;
    m_repsRemaining = reps;
    m_repsCompleted = 0;
}

// =============================================================================
// [SECTION] the roots and the index map
// =============================================================================

CTimeSource* TimeSource_Find(int32_t index)
{
    if (!g_TS.map) return nullptr;
    auto it = g_TS.map->find(index);
    return it == g_TS.map->end() ? nullptr : it->second;
}

void TimeSource_Init()
{
    if (!g_TS.global) g_TS.global = new (std::nothrow) CTimeSource(TIMESOURCE_BUILTIN, 0);
    if (!g_TS.game) g_TS.game = new (std::nothrow) CPausableTimeSource(1);
    if (!g_TS.selfDestructing) g_TS.selfDestructing = new (std::nothrow) CTimeSource(TIMESOURCE_BUILTIN, -1);
    if (!g_TS.map)
    {
        g_TS.map = new (std::nothrow) std::unordered_map<int32_t, CTimeSource*>();
        if (g_TS.map)
        {
            g_TS.map->max_load_factor(1.0f);
            if (g_TS.global) (*g_TS.map)[0] = g_TS.global;
            if (g_TS.game) (*g_TS.map)[1] = g_TS.game;
        }
    }
}

void TimeSource_Shutdown()
{
    // The map goes first so that no destructor looks an index up in it.
    delete g_TS.map;
    g_TS.map = nullptr;
    delete g_TS.global;
    delete g_TS.game;
    delete g_TS.selfDestructing;
    g_TS = TimeSourceGlobals{};
}

void TimeSource_ClearSelfDestructing()
{
    // The hidden root itself survives and can take new calls at once. If one of its sources is
    // running its callback, all are only marked and go in the next walk.
    if (g_TS.selfDestructing) DeleteOrMark(g_TS.selfDestructing);
}

void TimeSource_AdvanceRealTime(int64_t microseconds)
{
    if (g_TS.global) g_TS.global->AddTime(microseconds);
    if (g_TS.selfDestructing) g_TS.selfDestructing->AddTime(microseconds);
}

// All roots pass their time on before the first callback runs. Callbacks thus see every clock at
// the same frame, and a source created by one gets no time until the next pass.
void TimeSource_FramePass(int64_t deltaTime)
{
    if (g_TS.global) g_TS.global->Propagate();
    if (g_TS.selfDestructing) g_TS.selfDestructing->Propagate();
    if (g_TS.game)
    {
        // The game root's own state is not consulted. Pausing it works through PauseTree, which
        // pauses the active sources below it.
        g_TS.game->AddTime(deltaTime);
        g_TS.game->Propagate();
    }
    // A callback may shut the sources down (a relaunch): look each root up again.
    if (g_TS.global) g_TS.global->ProcessChildren();
    if (g_TS.selfDestructing) g_TS.selfDestructing->ProcessChildren();
    if (g_TS.game) g_TS.game->ProcessChildren();
}

// =============================================================================
// [SECTION] back-ends
// =============================================================================

int32_t TimeSource_Create(int32_t parentIndex, int32_t units, const RValue* callback, const RValue* args,
                          double period, int64_t reps, int32_t expiryType)
{
    CTimeSource* parent = Lookup(parentIndex);
    if (!parent) return -1;
    if (!TimeSource_ValidateConfiguration(units, callback, args, period, reps, expiryType)) return -1;
    // Built with index -1 and numbered only once it is kept, so a failed creation uses up no
    // index. The new source is in the initial state and does not count until it is started.
    CConfigurableTimeSource* s = new (std::nothrow) CConfigurableTimeSource(parent, -1);
    if (!s || !g_TS.map)
    {
        delete s;
        g_ConsoleOutput.Output("Error: Failed to create the time source\n");
        return -1;
    }
    s->Apply(units, callback, args, period, reps, expiryType);
    s->m_index = g_TS.nextIndex++;
    parent->AddChild(s);
    (*g_TS.map)[s->m_index] = s;
    return s->m_index;
}

void TimeSource_Destroy(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    if (!IsConfigurable(s))
    {
        g_ConsoleOutput.Output("Error: Cannot destroy a built-in time source\n");
        return;
    }
    // A child destroyed during its own callback is still in this list until the next walk, so its
    // parent is refused until then too.
    if (!s->m_children.empty())
    {
        g_ConsoleOutput.Output(
            "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", index);
        return;
    }
    // The index goes first, as the source may be freed by the next call. A source that is only
    // marked can then no longer be found by scripts either.
    Forget(s);
    DeleteOrMark(s);
}

// Roots 0 and 1 are accepted here: everything below them goes, while the root and its index stay.
void TimeSource_DestroyTree(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    ForgetTree(s);
    DeleteOrMark(s);
}

void TimeSource_Start(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    if (s->m_kind == TIMESOURCE_BUILTIN_STATE || s->m_kind == TIMESOURCE_CONFIGURABLE)
        s->Start();
    else
        g_ConsoleOutput.Output("Error: Cannot change the state of a stateless built-in time source\n");
}

void TimeSource_Stop(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    if (CConfigurableTimeSource* c = AsConfigurable(s))
        c->Stop();
    else
        g_ConsoleOutput.Output("Error: Cannot stop a built-in time source\n");
}

void TimeSource_Pause(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    if (s->m_kind == TIMESOURCE_BUILTIN_STATE || s->m_kind == TIMESOURCE_CONFIGURABLE)
        s->PauseTree();
    else
        g_ConsoleOutput.Output("Error: Cannot change the state of a stateless built-in time source\n");
}

void TimeSource_Resume(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    if (s->m_kind == TIMESOURCE_BUILTIN_STATE || s->m_kind == TIMESOURCE_CONFIGURABLE)
        s->ResumeTree();
    else
        g_ConsoleOutput.Output("Error: Cannot change the state of a stateless built-in time source\n");
}

void TimeSource_Reset(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    if (CConfigurableTimeSource* c = AsConfigurable(s))
        c->Reset();
    else
        g_ConsoleOutput.Output("Error: Cannot reset a built-in time source\n");
}

void TimeSource_Reconfigure(int32_t index, int32_t units, const RValue* callback, const RValue* args, double period,
                            int64_t reps, int32_t expiryType)
{
    CTimeSource* s = Lookup(index);
    if (!s) return;
    if (CConfigurableTimeSource* c = AsConfigurable(s))
        c->Configure(units, callback, args, period, reps, expiryType);
    else
        g_ConsoleOutput.Output("Error: Cannot reset a built-in time source\n");
}

double TimeSource_GetPeriod(int32_t index)
{
    CTimeSource* s = Lookup(index);
    CConfigurableTimeSource* c = s ? AsConfigurable(s) : nullptr;
    if (!c) return -1;
    return c->m_units == TIMESOURCE_FRAMES ? (double)c->m_period : (double)c->m_period / 1000000.0;
}

int64_t TimeSource_GetRepsCompleted(int32_t index)
{
    CTimeSource* s = Lookup(index);
    CConfigurableTimeSource* c = s ? AsConfigurable(s) : nullptr;
    return c ? c->m_repsCompleted : -1;
}

// -1 has two meanings here: no such configurable source, or one that repeats for ever.
int64_t TimeSource_GetRepsRemaining(int32_t index)
{
    CTimeSource* s = Lookup(index);
    CConfigurableTimeSource* c = s ? AsConfigurable(s) : nullptr;
    return c ? c->m_repsRemaining : -1;
}

int32_t TimeSource_GetUnits(int32_t index)
{
    CTimeSource* s = Lookup(index);
    CConfigurableTimeSource* c = s ? AsConfigurable(s) : nullptr;
    return c ? c->m_units : -1;
}

double TimeSource_GetTimeRemaining(int32_t index)
{
    CTimeSource* s = Lookup(index);
    CConfigurableTimeSource* c = s ? AsConfigurable(s) : nullptr;
    if (!c) return -1;
    // Elapsed can exceed the period between the hand-out of time and the firing: with period 100
    // and elapsed 130 the answer is 0, not -30.
    const int64_t left = std::max<int64_t>(c->m_period - c->m_elapsed, 0);
    return c->m_units == TIMESOURCE_FRAMES ? (double)left : (double)left / 1000000.0;
}

int32_t TimeSource_GetState(int32_t index)
{
    CTimeSource* s = Lookup(index);
    if (!s) return -1;
    return s->m_kind == TIMESOURCE_BUILTIN_STATE || s->m_kind == TIMESOURCE_CONFIGURABLE ? s->GetState() : -1;
}

int32_t TimeSource_GetParent(int32_t index)
{
    CTimeSource* s = Lookup(index);
    CConfigurableTimeSource* c = s ? AsConfigurable(s) : nullptr;
    return c && c->m_parent ? c->m_parent->m_index : -1;
}

// This is the live list, not a copy. It changes as children are added or deleted and dies with the
// source, so callers should not keep it across a callback.
const std::vector<CTimeSource*>* TimeSource_GetChildren(int32_t index)
{
    CTimeSource* s = Lookup(index);
    return s ? &s->m_children : nullptr;
}

bool TimeSource_Exists(int32_t index)
{
    return TimeSource_Find(index) != nullptr;
}

double TimeSource_SecondsToBPM(double seconds)
{
    // 0.5 seconds give 120 beats per minute. Zero, negative and NaN input all give infinity, here
    // and in the reverse conversion.
    return seconds > 0 ? 60.0 / seconds : INFINITY;
}

double TimeSource_BPMToSeconds(double bpm)
{
    return bpm > 0 ? 60.0 / bpm : INFINITY;
}

int32_t TimeSource_CallLater(int32_t units, const RValue* callback, bool loop, double period)
{
    if (!g_TS.selfDestructing)
    {
        g_ConsoleOutput.Output("Error: Failed to find the self-destructing time source parent\n");
        return -1;
    }
    const int64_t reps = loop ? -1 : 1;
    if (!TimeSource_ValidateConfiguration(units, callback, nullptr, period, reps, 1)) return -1;
    CSelfDestructingTimeSource* s = new (std::nothrow) CSelfDestructingTimeSource(g_TS.selfDestructing, -1);
    if (!s)
    {
        g_ConsoleOutput.Output("Error: Failed to create the time source\n");
        return -1;
    }
    s->Apply(units, callback, nullptr, period, reps, 1);
    // The base constructor set the configurable kind. State and index likewise come after Apply,
    // which would put the state back to initial; a call_later thus runs without being started.
    s->m_kind = TIMESOURCE_SELF_DESTRUCTING;
    s->m_state = TIMESOURCE_ACTIVE;
    s->m_index = g_TS.nextIndex++;
    // It is not entered in the map, so of the back-ends taking an index only
    // TimeSource_CallCancel, which searches this tree, can find it.
    g_TS.selfDestructing->AddChild(s);
    return s->m_index;
}

namespace
{
CTimeSource* FindIn(CTimeSource* s, int32_t index)
{
    for (CTimeSource* c : s->m_children)
    {
        if (c->m_index == index) return c;
        if (CTimeSource* found = FindIn(c, index)) return found;
    }
    return nullptr;
}

int32_t CountTree(const CTimeSource* s)
{
    int32_t n = 0;
    for (const CTimeSource* c : s->m_children)
        n += 1 + CountTree(c);
    return n;
}
} // namespace

void TimeSource_CallCancel(int32_t index)
{
    if (!g_TS.selfDestructing)
    {
        g_ConsoleOutput.Output("Error: Failed to find the self-destructing time source parent\n");
        return;
    }
    CTimeSource* s = FindIn(g_TS.selfDestructing, index);
    if (!s)
    {
        g_ConsoleOutput.Output("Error: Index %d does not correspond to an existing time source\n", index);
        return;
    }
    CConfigurableTimeSource* c = AsConfigurable(s);
    if (!c)
    {
        g_ConsoleOutput.Output("Error: Cannot destroy a built-in time source\n");
        return;
    }
    // A call that cancels itself is left to the walk. Any other is deleted at once, even in the
    // middle of a walk, which notices that its entry is gone.
    if (c->m_inCallback)
        c->MarkForDestruction(true);
    else
        c->GetParent()->RemoveChild(c);
}

int32_t TimeSource_Count()
{
    const int32_t selfDestructing = g_TS.selfDestructing ? CountTree(g_TS.selfDestructing) : 0;
    // The 2 stands for roots 0 and 1 in the map; CountTree already leaves out the hidden root.
    // With 3 configurable sources and 2 pending calls this is 2 + 5 - 2 = 5.
    return selfDestructing + (g_TS.map ? (int32_t)g_TS.map->size() : 0) - 2;
}
