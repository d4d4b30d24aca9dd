// The update passes and the pending changes between them (see the header).
//
// Index: [SECTION] pending changes, [SECTION] event passes, [SECTION] timelines,
// [SECTION] the update.
#include "Files/Run/Run_Update.h"
#include "Files/Debug/Profiler.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_Error.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/IO/Async_Event.h"
#include "Files/Run/Run_Async.h"
#include "Files/IO/IO_Input.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Object/Event_Main.h"
#include "Files/Network/Network_Table.h"
#include "Files/Object/Object_Main.h"
#include "Files/Network/Network_Manager.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Collision/Collision_Pass.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_State.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeSource/TimeSource_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstdlib>
#include <exception>

// Set by a platform layer that reports display-size changes (none does).
bool g_DisplaySizeChanged = false;

// =============================================================================
// [SECTION] pending changes
// =============================================================================

void Run_ApplyPendingChanges()
{
    ProfilerScope mark(PROF_UpdateActiveLists);
    Instance_ApplyActivationChanges();
    Instance_ApplyObjectChanges();
    Instance_ApplyDepthChanges();
    ParticleSystem_ApplyDepthChanges();
    Layer_ProcessPendingDestroy(g_CurrentRoom);
    // Not after the audio went down with a fatal error in this frame.
    if (g_AudioState == 1) Audio_SubTick();
}

void Run_ForgetInstance(CInstance* inst)
{
    if (inst) Instance_ForgetPending(inst);
}

void Run_ClearPendingLists()
{
}

// =============================================================================
// [SECTION] event passes
// =============================================================================

void Run_StepEvents(int32_t subtype)
{
    ProfilerScope mark(PROF_HandleStep);
    Event_DispatchEventList(3, subtype);
}

void Run_AlarmEvents()
{
    ProfilerScope mark(PROF_HandleAlarm);
    const int64_t round = Instance_TakeEventRound();
    for (int32_t n = 0; n < 12; ++n)
    {
        int32_t count = 0;
        const int32_t* list = Object_EventList(2, n, &count);
        for (int32_t k = 0; k < count; ++k)
        {
            CObject* obj = Object_Get(list[k]);
            if (!obj) continue;
            for (ObjectInstanceList::Node* node = obj->m_instances.first; node;)
            {
                CInstance* inst = node->instance;
                if (!(inst->m_Instflags & INSTANCE_SKIP_MASK) && inst->m_createCounter <= round)
                {
                    const int32_t value = inst->GetAlarm(n);
                    if (value >= 0) inst->SetAlarm(n, value - 1);
                    if (inst->GetAlarm(n) == 0) Event_Dispatch(inst, inst, 2, n);
                }
                node = node->next;
            }
            list = Object_EventList(2, n, &count);
        }
    }
}

void Run_TimeSources()
{
    TimeSource_FramePass(g_FrameState.deltaTime);
}

void Run_EmptyPass()
{
}

// =============================================================================
// [SECTION] timelines
// =============================================================================

namespace
{
void PerformMoment(CInstance* inst, const CTimeLine* line, int32_t timeline, int32_t moment)
{
    // Moments do not run while a room change is pending; a moment's code may also
    // have shrunk or deleted the timeline under the walk.
    if (g_PendingRoomCode != -1 || TimeLine_Get(timeline) != line) return;
    if (moment < 0 || moment >= line->GetMomentCount()) return;
    line->PerformMoment(timeline, moment, inst);
}
} // namespace

void Run_StepTimeline(CInstance* inst, int32_t timeline, int32_t count)
{
    const CTimeLine* line = TimeLine_Get(timeline);
    if (!inst || !inst->pPath || count < 1 || !line) return;
    const float pos = inst->pPath->i_timelineposition;
    const float prev = inst->pPath->i_timelineprevposition;
    const float speed = inst->pPath->i_timelinespeed;
    float next = pos;
    if (speed > 0)
    {
        const int32_t end = line->FindFirstAtOrAfter(pos + speed);
        for (int32_t i = line->FindFirstAtOrAfter(pos); i < end; ++i)
            PerformMoment(inst, line, timeline, i);
        next = pos + speed;
    }
    else if (speed == 0)
    {
        const int32_t end = line->FindFirstAtOrAfter(pos);
        for (int32_t i = line->FindFirstAtOrAfter(prev); i < end; ++i)
            PerformMoment(inst, line, timeline, i);
    }
    else
    {
        const int32_t end = line->FindLastAtOrBefore(pos + speed);
        for (int32_t i = line->FindLastAtOrBefore(pos); i > end; --i)
            PerformMoment(inst, line, timeline, i);
        next = pos + speed;
    }
    // A moment's code may have taken the state away (or moved the position).
    CPathTimelineState* st = inst->pPath;
    if (!st) return;
    if (st->i_timelineposition == pos) st->i_timelineposition = next;
    st->i_timelineprevposition = pos;
    // A moment that deleted the line ends its looping too.
    if ((inst->m_Instflags & INSTANCE_TIMELINE_LOOP) && TimeLine_Get(timeline) == line)
    {
        const float lastTime = (float)line->GetMomentTime(count - 1);
        if (speed >= 0 && st->i_timelineposition > lastTime)
            st->i_timelineposition = 0;
        else if (speed < 0 && st->i_timelineposition < 0)
            st->i_timelineposition = lastTime;
    }
}

void Run_TimelineEvents()
{
    const int64_t round = Instance_TakeEventRound();
    for (CInstance* inst = Instance_First(); inst;)
    {
        CInstance* next = inst->m_pNext;
        if (!(inst->m_Instflags & INSTANCE_SKIP_MASK) && (inst->m_Instflags & INSTANCE_TIMELINE_RUNNING) &&
            inst->m_createCounter <= round && inst->pPath && inst->pPath->i_timelineindex >= 0)
        {
            const int32_t timeline = inst->pPath->i_timelineindex;
            const CTimeLine* line = TimeLine_Get(timeline);
            const int32_t count = line ? line->GetMomentCount() : 0;
            if (count >= 1) Run_StepTimeline(inst, timeline, count);
        }
        inst = next;
    }
}

// =============================================================================
// [SECTION] deferred script calls
// =============================================================================

namespace
{
struct ScriptCall
{
    ScriptCall* next;
    RValue callable;
    RValue argument;
    CScriptObject* rooted[2]; // what this call made a root (none already was)
};
ScriptCall* g_ScriptCallQueue = nullptr;
ScriptCall** g_ScriptCallTail = &g_ScriptCallQueue;

// A queued struct stays alive through collections until its call ran; one that
// already was a root is left to whoever rooted it.
CScriptObject* Hold(const RValue& v)
{
    if (RValue_Kind(v) != RVK_Struct || !v.pObj || (v.pObj->m_flags & OBJF_ROOTED)) return nullptr;
    GC_AddRoot(v.pObj);
    return v.pObj;
}

void FreeCall(ScriptCall* call)
{
    for (CScriptObject* obj : call->rooted)
        if (obj) GC_RemoveRoot(obj);
    RValue_Free(&call->callable);
    RValue_Free(&call->argument);
    MemMgr_Free(call);
}
} // namespace

void Run_QueueScriptCall(const RValue* callable, const RValue* argument)
{
    ScriptCall* call = (ScriptCall*)MemMgr_Alloc(sizeof(ScriptCall));
    if (!call) return;
    call->callable = RValue_Undefined();
    if (callable) RValue_CopyInit(&call->callable, callable);
    call->argument = RValue_Real(0);
    if (argument) RValue_CopyInit(&call->argument, argument);
    call->rooted[0] = Hold(call->callable);
    call->rooted[1] = Hold(call->argument);
    *g_ScriptCallTail = call;
    g_ScriptCallTail = &call->next;
}

namespace
{
// Detaches the queue: calls queued while it runs wait for the next pass.
ScriptCall* TakeQueuedCalls()
{
    ScriptCall* call = g_ScriptCallQueue;
    g_ScriptCallQueue = nullptr;
    g_ScriptCallTail = &g_ScriptCallQueue;
    return call;
}

void FreeCallChain(ScriptCall* call)
{
    while (call)
    {
        ScriptCall* next = call->next;
        FreeCall(call);
        call = next;
    }
}
} // namespace

void Run_RunQueuedScriptCalls()
{
    ScriptCall* call = TakeQueuedCalls();
    while (call)
    {
        ScriptCall* next = call->next;
        // The rest of the chain is freed also when a call throws.
        struct Rest
        {
            ScriptCall* call;
            ScriptCall* next;
            ~Rest()
            {
                FreeCall(call);
                if (std::uncaught_exceptions()) FreeCallChain(next);
            }
        } rest{call, next};
        RValue result = RValue_Undefined();
        RValue* args[1] = {&call->argument};
        VM_CallCallable(g_pGlobal, g_pGlobal, &result, 1, &call->callable, args);
        RValue_Free(&result);
        call = next;
    }
}

void Run_FreeQueuedScriptCalls()
{
    FreeCallChain(TakeQueuedCalls());
}

int32_t Run_QueuedScriptCallCount()
{
    int32_t n = 0;
    for (ScriptCall* c = g_ScriptCallQueue; c; c = c->next)
        ++n;
    return n;
}

// =============================================================================
// [SECTION] the update
// =============================================================================

namespace
{
// The end of a pass: changes queued during it take effect, and a pending room
// change ends the update.
bool ApplyAndStop()
{
    Run_ApplyPendingChanges();
    return g_PendingRoomCode != -1;
}
} // namespace

void Run_Update()
{
    if (g_DisplaySizeChanged)
    {
        g_DisplaySizeChanged = false;
        if (g_CurrentRoom) g_CurrentRoom->RemoveDeadInstances(false);
        Event_DispatchAll(8, 65);
        Run_ApplyPendingChanges();
        if (g_CurrentRoom) g_CurrentRoom->RemoveDeadInstances(false);
    }

    // Previous positions and animation, over the whole active list (no flags are
    // tested: a dead instance's previous position is kept too).
    bool anyTimeline = false, anyPath = false;
    // The event lists are built once at game start: asked once, not per instance.
    const bool animationEndEvents = Run_AnyAnimationEndEvent();
    for (CInstance* inst = Instance_First(); inst;)
    {
        CInstance* next = inst->m_pNext;
        Instance_PrefetchAhead(next);
        inst->i_xprevious = inst->i_x;
        inst->i_yprevious = inst->i_y;
        if (inst->pPath) inst->pPath->i_pathpositionprevious = inst->pPath->i_pathposition;
        if (inst->i_spriteindex >= 0)
            Run_AnimateInstance(inst, animationEndEvents);
        else if (Run_StepImageWithoutSprite(inst) && animationEndEvents)
            Run_AnimationEnd(inst);
        if (inst->m_Instflags & INSTANCE_TIMELINE_RUNNING) anyTimeline = true;
        if (inst->pPath && inst->pPath->i_pathindex >= 0) anyPath = true;
        inst = next;
    }
    Layer_UpdateElements(g_CurrentRoom);

    Sequence_DispatchEvent(g_CurrentRoom, 3, 1);
    Run_StepEvents(1);
    if (ApplyAndStop()) return;
    Network_Process();
    if (ApplyAndStop()) return;
    if (anyTimeline) Run_TimelineEvents();
    if (ApplyAndStop()) return;
    Run_TimeSources();
    if (ApplyAndStop()) return;
    Run_AlarmEvents();
    if (ApplyAndStop()) return;
    Run_KeyboardEvents();
    if (ApplyAndStop()) return;
    Run_EmptyPass();
    if (ApplyAndStop()) return;
    {
        ProfilerScope mark(PROF_HandleMouse);
        Run_MouseEvents();
    }
    if (ApplyAndStop()) return;
    g_EffectsManager.Step(g_CurrentRoom);
    if (ApplyAndStop()) return;
    // Graphic tracks time sprites by the rate measured over the last whole second;
    // before one has passed, by the frame timer's.
    g_SequenceMeasuredFps = g_FrameState.framesLastSecond > 0 ? (float)g_FrameState.framesLastSecond
                                                              : (float)g_GameTimer.GetFPS();
    g_SequenceManager.UpdateRoom(g_CurrentRoom);
    Sequence_DispatchEvent(g_CurrentRoom, 3, 0);
    Run_StepEvents(0);
    if (ApplyAndStop()) return;
    // Sprite messages collected before the Step event (instance animation, sprite
    // elements, graphic tracks).
    Sprite_BroadcastMessages();
    Sprite_ClearMessageEvents();
    bool steppedPhysics;
    {
        ProfilerScope mark(PROF_HandleInstanceMovement);
        steppedPhysics = Run_MotionPass(anyPath);
    }
    if (ApplyAndStop()) return;
    {
        ProfilerScope mark(PROF_HandleOther);
        Run_BoundaryEvents();
    }
    if (ApplyAndStop()) return;
    AsyncEvent_ProcessAll();
    if (ApplyAndStop()) return;
    // A physics world's contacts stand in for the collision pass.
    if (!steppedPhysics)
    {
        ProfilerScope mark(PROF_HandleCollision);
        Collision_RunPass();
    }
    if (ApplyAndStop()) return;
    Sequence_DispatchEvent(g_CurrentRoom, 3, 2);
    Run_StepEvents(2);
    if (ApplyAndStop()) return;
    {
        ProfilerScope mark(PROF_ParticleSystem_UpdateAll);
        ParticleSystem_UpdateAll();
    }
    if (NetworkManager* link = NetworkManager::Get()) link->Process();
}

// The interpreter names the game's assets and acts on a shown error through its
// tables (g_VMNames, g_ErrorWorld), and the async pass reaches the instances and
// the deferred calls through g_AsyncEventWorld: filled in before main so that
// every text, error and async event, with or without the runner's start-up, is
// the same.
static const bool s_vmWorldFilled = []
{
    g_VMNames.objectName = Object_GetName;
    g_VMNames.objectExists = Object_Exists;
    g_VMNames.eventName = Event_GetName;
    g_VMNames.roomName = Room_GetName;
    g_VMNames.timeLineName = TimeLine_GetName;
    g_ErrorWorld.clearInput = IO_ClearAll;
    g_ErrorWorld.endGameAtRoomSwitch = [] { g_PendingRoomCode = ROOM_CODE_ERROR_END; };
    g_AsyncEventWorld.deliver = Run_AsyncEvent;
    g_AsyncEventWorld.runQueuedScriptCalls = Run_RunQueuedScriptCalls;
    g_AsyncEventWorld.freeQueuedScriptCalls = Run_FreeQueuedScriptCalls;
    return true;
}();
