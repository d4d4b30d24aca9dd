// Events: the event record, PerformEvent with its nesting limit and the current
// event state, and the display names (error reports and the debugger). The
// dispatchers that bring events to instances under the room-transition rule are
// the instances' own (Files/Instance/Instance_Events.h).
#pragma once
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

// Static buffers, overwritten by the next call.
const char* Event_GetName(int32_t type, int32_t subtype);
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseEventName(int32_t n);
const char* Event_GetOtherEventName(int32_t n);
const char* Event_GetAsyncName(int32_t n);
