// Running an object's event: its lookup, the nesting limit, the current event
// state and the event's code, inline so that neither PerformEvent nor the
// dispatchers of the instances (Files/Instance/Instance_Events) pay a call for
// them on every event's path. Only the event runners include this; everyone else
// calls PerformEvent or a dispatcher.
#pragma once
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"

// How many events run inside each other now, and how many may: an event at the
// limit reports the recursion instead of running.
extern int32_t g_EventDepth;
inline constexpr int32_t EVENT_DEPTH_LIMIT = 32;

namespace event_run
{
// The current event state, put back however the event's code is left: an
// exception that passes through must leave neither the thrown event current (the
// game's unhandled-exception handler reads it) nor its level counted.
struct EventScope
{
    EventScope(const CEvent* ev, int32_t type, int32_t subtype)
        : object(g_CurrentEventObject), eventType(g_CurrentEventType), number(g_CurrentEventNumber),
          context(g_ErrorContext)
    {
        g_CurrentEventObject = ev->ownerObject;
        g_CurrentEventType = type;
        g_CurrentEventNumber = subtype;
        // The error report names the running event.
        g_ErrorContext.eventType = type;
        g_ErrorContext.eventNumber = subtype;
        g_ErrorContext.objectIndex = ev->ownerObject;
    }
    ~EventScope()
    {
        g_ErrorContext = context;
        g_CurrentEventObject = object;
        g_CurrentEventType = eventType;
        g_CurrentEventNumber = number;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
    const int32_t object, eventType, number;
    const ErrorContext context;
};

struct DepthScope
{
    DepthScope() : outer(g_EventDepth++) {}
    ~DepthScope() { --g_EventDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
    const int32_t outer; // the depth before this event
};

// CEvent::Execute: what Code_Execute does for code, without its call.
[[gnu::always_inline]] inline void ExecuteEvent(CCodeBlock* code, CScriptObject* self, CScriptObject* other)
{
    if (!code) return;
    RValue result = RValue_Undefined();
    g_ErrorRaised = false;
    if (code->m_kind == 1 || code->m_kind == 2)
    {
        if (code->m_pVM && code->m_pVM->m_size >= 1) VM_ExecEvent(code, self, other, &result);
    }
    else
        Code_Execute(self, other, code, &result, 0);
    // Event code mostly ends without a value: only a counted one has anything to release.
    if (RValue_IsCounted(result)) RValue_Free(&result);
}
// Code that ExecuteEvent runs through VM_ExecEvent and whose start the block alone
// lets be the common one: what ExecuteChecked runs, asked once for a walk of many
// instances with the same event.
inline bool CheckedCode(const CCodeBlock* code)
{
    return code && (code->m_kind == 1 || code->m_kind == 2) && code->m_pVM && code->m_pVM->m_size >= 1 &&
           VM_EventStartsCommon(code);
}

// ExecuteEvent for code that CheckedCode accepted.
[[gnu::always_inline]] inline void ExecuteChecked(CCodeBlock* code, CScriptObject* self, CScriptObject* other)
{
    RValue result = RValue_Undefined();
    g_ErrorRaised = false;
    VM_ExecCheckedEvent(code, self, other, &result);
    if (RValue_IsCounted(result)) RValue_Free(&result);
}
} // namespace event_run

// PerformEvent once the event is found.
[[gnu::always_inline]] inline void Event_Run(CScriptObject* self, CScriptObject* other, CEvent* ev, int32_t type, int32_t subtype)
{
    event_run::DepthScope depth;
    if (depth.outer >= EVENT_DEPTH_LIMIT)
    {
        VM_Error(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    event_run::EventScope scope(ev, type, subtype);
    event_run::ExecuteEvent(ev->code, self, other);
}

// PerformEvent, for the dispatchers that walk many instances.
inline void Event_Perform(CScriptObject* self, CScriptObject* other, int32_t objectIndex, int32_t type,
                          int32_t subtype)
{
    CObject* obj = Object_Get(objectIndex);
    if (!obj) return;
    if (CEvent* ev = obj->FindEvent(type, subtype)) Event_Run(self, other, ev, type, subtype);
}
