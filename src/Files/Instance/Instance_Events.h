// Events brought to instances: the dispatchers of the frame passes, creation,
// collisions and the builtins, over the event records of the objects
// (Files/Object/Event_Main.h).
//
// The dispatchers apply the room-transition rule: while a room change is pending
// only some events reach some instances, and with no current room none do.
// Event_Dispatch ends a script exception of the event as unhandled; the other
// dispatchers let it pass to their caller.
#pragma once
#include "Files/Instance/Room_Current.h" // g_PendingRoomCode, read by the transition rule

#include <cstdint>

class CScriptObject;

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
