// The dispatchers of events to instances (see the header).
#include "Files/Instance/Instance_Events.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Object.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Object/Event_Run.h"
#include "Files/Object/Object_Main.h"

namespace
{
// Types that still reach persistent instances while a room change is pending.
inline bool TransitionType(int32_t type)
{
    return type == 0 || type == 1 || type == 2 || type == 7 || type == 14;
}

[[gnu::always_inline]] inline bool RuleAllows(CInstance* inst, int32_t type, bool force)
{
    if (!g_CurrentRoom) return false;
    if (type == 12) return (inst->m_Instflags & INSTANCE_CREATED) && !g_ErrorRaised;
    if (g_PendingRoomCode == -1 || (inst->m_Instflags & INSTANCE_UI_LAYER) || force) return true;
    const bool roomPersistent = Instance_InPersistentRoom(inst);
    return TransitionType(type) && ((inst->m_Instflags & INSTANCE_PERSISTENT) || roomPersistent);
}

CInstance* AsInstance(CScriptObject* self)
{
    if (self->m_objectKind == OBJK_Instance) return static_cast<CInstance*>(self);
    // Going on would read an object index the object does not have.
    VM_Error("Attempt to dispatch event on non-instance object");
    return nullptr;
}
} // namespace

bool Event_DispatchObject(CScriptObject* self, CScriptObject* other, int32_t objectIndex, int32_t type,
                          int32_t subtype, bool force)
{
    if (!self) return false;
    CInstance* inst = AsInstance(self);
    if (!inst || !RuleAllows(inst, type, force)) return false;
    Event_Perform(self, other, objectIndex, type, subtype);
    return true;
}

namespace
{
// The event an instance runs: its bound object's, or the object's of its index
// when the two differ; none for an index without an object (-1 too).
[[gnu::always_inline]] inline CEvent* InstanceEvent(CInstance* inst, int32_t type, int32_t subtype)
{
    CObject* bound = inst->m_pObject;
    if (!bound) return nullptr;
    CObject* obj = bound->m_index == inst->i_objectindex ? bound : Object_Get(inst->i_objectindex);
    return obj ? obj->FindEvent(type, subtype) : nullptr;
}

// Event_Dispatch for an instance. The event comes from the object of the
// instance's index, which its bound object normally is: no lookup by index then.
[[gnu::always_inline]] inline bool DispatchToInstance(CInstance* inst, CScriptObject* other, int32_t type,
                                                      int32_t subtype)
{
    if (!RuleAllows(inst, type, false)) return false;
    CEvent* ev = InstanceEvent(inst, type, subtype);
    if (!ev) return true;
    try
    {
        Event_Run(inst, other, ev, type, subtype);
    }
    catch (const VXLFLException& e)
    {
        // Only an exception that no script catches gets here (a catching script
        // unwinds inside the interpreter): it ends with the event that raised it,
        // not in the frame pass, collision or creation that fired the event.
        VM_ReportUnhandledException(e.Value());
        return false;
    }
    return true;
}
} // namespace

bool Event_Dispatch(CScriptObject* self, CScriptObject* other, int32_t type, int32_t subtype)
{
    if (!self) return false;
    CInstance* inst = AsInstance(self);
    return inst && DispatchToInstance(inst, other, type, subtype);
}

void Event_DispatchAll(int32_t type, int32_t subtype)
{
    if (g_PendingRoomCode != -1) return;
    for (CInstance* inst = Instance_First(); inst;)
    {
        if (!(inst->m_Instflags & INSTANCE_SKIP_MASK) && RuleAllows(inst, type, false) && inst->m_pObject)
            Event_Perform(inst, inst, inst->i_objectindex, type, subtype);
        inst = inst->m_pNext;
    }
}

namespace
{
// The event state of a list walk. Between two events of the walk nothing but the
// walk runs, and each event leaves the state as it found it (Event_Run's scopes),
// so the state before the walk is saved once, each event's is set over it, and
// the saved one comes back at the end of the walk, and whenever something other
// than an event may read it: the report of an exception that no script caught.
// Every event starts from the same state as Event_Run gives it.
struct WalkScope
{
    WalkScope(int32_t type, int32_t subtype)
        : object(g_CurrentEventObject), eventType(g_CurrentEventType), number(g_CurrentEventNumber),
          depth(g_EventDepth), context(g_ErrorContext), eventContext(g_ErrorContext), type(type), subtype(subtype)
    {
        eventContext.eventType = type;
        eventContext.eventNumber = subtype;
    }
    ~WalkScope() { Restore(); }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

    [[gnu::always_inline]] void Enter(const CEvent* ev)
    {
        g_EventDepth = depth + 1;
        g_CurrentEventObject = ev->ownerObject;
        g_CurrentEventType = type;
        g_CurrentEventNumber = subtype;
        // Whole: whatever an event's code left in the context is undone, as
        // Event_Run's own restore undoes it.
        g_ErrorContext = eventContext;
        g_ErrorContext.objectIndex = ev->ownerObject;
    }
    void Restore()
    {
        g_ErrorContext = context;
        g_CurrentEventObject = object;
        g_CurrentEventType = eventType;
        g_CurrentEventNumber = number;
        g_EventDepth = depth;
    }

    const int32_t object, eventType, number, depth;
    const ErrorContext context;
    ErrorContext eventContext;
    const int32_t type, subtype;
};

// The event of the instances of one object's list that are bound to it under its
// index (InstanceEvent's answer for each of them), asked once for the walk of the
// list: an object's events are fixed once the game is loaded, and so is what their
// code's start needs (checked: the code when event_run::CheckedCode accepts it).
struct OwnEvent
{
    const CObject* object;
    CEvent* event;
    CCodeBlock* checked;
};

// DispatchToInstance within a walk whose scope is walk (its depth below the limit),
// for an instance of the list of own.object.
[[gnu::always_inline]] inline void DispatchInWalk(CInstance* inst, WalkScope& walk, const OwnEvent& own)
{
    if (!RuleAllows(inst, walk.type, false)) return;
    CEvent* ev;
    CCodeBlock* checked = nullptr;
    if (inst->m_pObject == own.object && inst->i_objectindex == own.object->m_index)
    {
        ev = own.event;
        checked = own.checked;
    }
    else
        ev = InstanceEvent(inst, walk.type, walk.subtype);
    if (!ev) return;
    walk.Enter(ev);
    try
    {
        if (checked) event_run::ExecuteChecked(checked, inst, inst);
        else event_run::ExecuteEvent(ev->code, inst, inst);
    }
    catch (const VXLFLException& e)
    {
        // As DispatchToInstance: the report sees the state from before the event.
        walk.Restore();
        VM_ReportUnhandledException(e.Value());
    }
}
} // namespace

int32_t Event_DispatchEventList(int32_t type, int32_t subtype)
{
    const int64_t round = Instance_TakeEventRound();
    int32_t count = 0, dispatched = 0;
    const int32_t* list = Object_EventList(type, subtype, &count);
    // At the nesting limit every event reports it: Event_Run's path.
    const bool nested = g_EventDepth >= EVENT_DEPTH_LIMIT;
    WalkScope walk(type, subtype);
    for (int32_t k = 0; k < count; ++k)
    {
        CObject* obj = Object_Get(list[k]);
        if (!obj || !obj->m_instances.first) continue;
        OwnEvent own{obj, obj->FindEvent(type, subtype), nullptr};
        if (own.event && event_run::CheckedCode(own.event->code)) own.checked = own.event->code;
        // Instances made during the walk join the lists at their ends; their round
        // keeps them out of it.
        for (ObjectInstanceList::Node* n = obj->m_instances.first; n;)
        {
            CInstance* inst = n->instance;
            if (ObjectInstanceList::Node* const ahead = n->next)
            {
                __builtin_prefetch(ahead->next);
                Instance_PrefetchFrameFields(ahead->instance);
            }
            if (!(inst->m_Instflags & INSTANCE_SKIP_MASK) && inst->m_createCounter <= round)
            {
                if (__builtin_expect(nested, 0)) DispatchToInstance(inst, inst, type, subtype);
                else DispatchInWalk(inst, walk, own);
                ++dispatched;
            }
            n = n->next;
        }
    }
    return dispatched;
}
