// Events: the event record, PerformEvent with its nesting limit and the current
// event state, and the display names (error reports and the debugger).
//
// The dispatchers apply the room-transition rule: while a room change is pending
// only some events reach some instances, and with no current room none do.
// Event_Dispatch ends a script exception of the event as unhandled; the other
// dispatchers let it pass to their caller.
#pragma once
#include "Files/Instance/Room_Current.h" // g_PendingRoomCode, read by the transition rule

#include <cstdint>

class CCodeBlock;
class CInstance;
class CScriptObject;

class CEvent
{
  public:
    // The first action's code index from the archive's action list; false when the
    // list lies outside the archive.
    bool LoadFromChunk(const uint8_t* actionList, const uint8_t* base, uint32_t archiveSize);
    void Execute(CScriptObject* self, CScriptObject* other);
    ~CEvent();

    CCodeBlock* code = nullptr; // owned
    int32_t ownerObject = -1;
};

// The current event state scripts read.
extern int32_t g_CurrentEventObject;
extern int32_t g_CurrentEventType;
extern int32_t g_CurrentEventNumber;

// Runs event (type, subtype) of object objectIndex with self and other.
void PerformEvent(CScriptObject* self, CScriptObject* other, int32_t objectIndex, int32_t type, int32_t subtype);


// An event of the named object on self; false when the transition rule refused it.
bool Event_DispatchObject(CScriptObject* self, CScriptObject* other, int32_t objectIndex, int32_t type,
                          int32_t subtype, bool force);
// An event of self's own object on self; false for a null or non-instance self, when
// the rule refused it, or when the event's code threw (reported as unhandled). An
// instance without an object runs nothing.
bool Event_Dispatch(CScriptObject* self, CScriptObject* other, int32_t type, int32_t subtype);
// The event on every active instance of the room, each through its own object.
void Event_DispatchAll(int32_t type, int32_t subtype);
// The event-list walk of the frame passes: takes an event round, walks the objects
// listed for (type, subtype) and each one's own instances, skipping those dead,
// deactivated, scheduled or made during the walk. Object_BuildEventLists must have
// run. Returns how many events were dispatched.
int32_t Event_DispatchEventList(int32_t type, int32_t subtype);

// Static buffers, overwritten by the next call.
const char* Event_GetName(int32_t type, int32_t subtype);
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseEventName(int32_t n);
const char* Event_GetOtherEventName(int32_t n);
const char* Event_GetAsyncName(int32_t n);
