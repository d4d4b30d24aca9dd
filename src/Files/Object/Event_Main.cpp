// Display names of events, keys, mouse, other and asynchronous events; the event
// record and PerformEvent with its nesting limit.
#include "Files/Object/Event_Main.h"

#include "Files/Object/Object_Main.h"

#include <cstdio>

namespace
{
// Turns numeric event types and subtypes into readable text, and loads, runs and frees the code
// block tied to an event. Event_GetName chooses the wording by type and passes the subtype to the
// key, mouse, other or async lookup, whose answer it formats into its own buffer. Names built at
// run time sit in one static buffer per function, so a returned pointer keeps its text only until
// that function builds another name, and threads must not share these functions. Separately,
// CEvent::LoadFromChunk checks offsets before reading and creates the block, Execute hands it to
// event_run, and the destructor releases it.
const char* const kMouse[62] = {
    "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed", "Middle Pressed",
    "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave", "<unknown>", "<unknown>",
    "<unknown>", "<unknown>", "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up", "Joystick 1 Down", "<unknown>",
    "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3", "Joystick 1 Button 4", "Joystick 1 Button 5",
    "Joystick 1 Button 6", "Joystick 1 Button 7", "Joystick 1 Button 8", "<unknown>", "<unknown>", "Joystick 2 Left",
    "Joystick 2 Right", "Joystick 2 Up", "Joystick 2 Down", "<unknown>", "Joystick 2 Button 1", "Joystick 2 Button 2",
    "Joystick 2 Button 3", "Joystick 2 Button 4", "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7",
    "Joystick 2 Button 8", "<unknown>", "<unknown>", "<unknown>", "<unknown>", "<unknown>", "<unknown>",
    "Glob Left Button", "Glob Right Button", "Glob Middle Button", "Glob Left Pressed", "Glob Right Pressed",
    "Glob Middle Pressed", "Glob Left Released", "Glob Right Released", "Glob Middle Released", "<unknown>",
    "Mouse Wheel Up", "Mouse Wheel Down"};
} // namespace

const char* Event_GetKeyName(int32_t key)
{
    // Only the formatted names use this buffer; the fixed ones are literals. Copy a result before
    // asking for a second key, or both pointers may show the later name.
    static char buf[64];
    switch (key)
    {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // These codes equal the ASCII digits and capitals, so the cast gives the character itself: 65
    // becomes "A-key". The other ranges subtract a base: 101 gives "Keypad-5" and 123 gives "F12".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) snprintf(buf, sizeof buf, "%c-key", (char)key);
    else if (key >= 96 && key <= 105) snprintf(buf, sizeof buf, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123) snprintf(buf, sizeof buf, "F%d", key - 111);
    else return "<unknown>";
    return buf;
}

// The subtype is the table index, so the "<unknown>" fillers must stay to keep later names in
// place: 60 has to land on "Mouse Wheel Up".
const char* Event_GetMouseEventName(int32_t n) { return (n >= 0 && n <= 61) ? kMouse[n] : "<unknown>"; }

const char* Event_GetOtherEventName(int32_t n)
{
    static char buf[32];
    switch (n)
    {
    case 0: return "Outside Room";
    case 1: return "Intersect Boundary";
    case 2: return "Game Start";
    case 3: return "Game End";
    case 4: return "Room Start";
    case 5: return "Room End";
    case 6: return "No More Lives";
    case 7: return "Animation End";
    case 8: return "End Of Path";
    case 9: return "No More Health";
    case 30: return "Close Button";
    case 58: return "Animation Update";
    default: break;
    }
    // Numbering restarts at 0 in each range: 10 is "User Defined 0", 25 is "User Defined 15" and
    // 47 is "Outside View 7".
    if (n >= 10 && n <= 25) snprintf(buf, sizeof buf, "User Defined %d", n - 10);
    else if (n >= 40 && n <= 47) snprintf(buf, sizeof buf, "Outside View %d", n - 40);
    else if (n >= 50 && n <= 57) snprintf(buf, sizeof buf, "Boundary View %d", n - 50);
    else return "<unknown>";
    return buf;
}

const char* Event_GetAsyncName(int32_t n)
{
    switch (n)
    {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
    }
}

const char* Event_GetName(int32_t type, int32_t subtype)
{
    // Kept apart from the helpers' buffers, because snprintf must not read its arguments from the
    // buffer it writes.
    static char buf[512];
    switch (type)
    {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 14: return "PreCreate Event";
    case 8: return "Draw Event";
    case 2: snprintf(buf, sizeof buf, "Alarm Event for alarm %d", subtype); break;
    case 3: snprintf(buf, sizeof buf, " Step Event%d", subtype); break;
    case 4: snprintf(buf, sizeof buf, " Step Event%s", Object_GetName(subtype)); break;
    case 5: snprintf(buf, sizeof buf, "%s%s%s", "Keyboard Event for ", Event_GetKeyName(subtype), " Key"); break;
    case 9: snprintf(buf, sizeof buf, "%s%s%s", "Key Press Event for ", Event_GetKeyName(subtype), " Key"); break;
    case 10: snprintf(buf, sizeof buf, "%s%s%s", "Key Release Event for ", Event_GetKeyName(subtype), " Key"); break;
    case 6: snprintf(buf, sizeof buf, "%s%s", "Mouse Event for ", Event_GetMouseEventName(subtype)); break;
    case 7:
        // Type 7 covers two families split by subtype: 58 is still "Animation Update", while 62
        // becomes "Async Event: HTTP".
        if (subtype > 59) snprintf(buf, sizeof buf, "Async Event: %s", Event_GetAsyncName(subtype));
        else snprintf(buf, sizeof buf, "%s%s", "Other Event: ", Event_GetOtherEventName(subtype));
        break;
    default: return "<Unknown Event>";
    }
    return buf;
}

// [SECTION] Event record and PerformEvent --------------------------------------------------

#include "Files/Object/Event_Run.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstring>
#include <new>

int32_t g_CurrentEventObject = -1;
int32_t g_CurrentEventType = 0;
int32_t g_CurrentEventNumber = 0;

int32_t g_EventDepth = 0;

// False means an offset or record falls outside the chunk. An event with no actions is valid: it
// returns true and creates no block.
bool CEvent::LoadFromChunk(const uint8_t* list, const uint8_t* base, uint32_t size)
{
    const uint32_t at = (uint32_t)(list - base);
    // Testing at > size first keeps the unsigned subtraction from wrapping. With size 100 and at
    // 98, two bytes remain, too few for the count, so loading fails.
    if (at > size || size - at < 4) return false;
    uint32_t actions = Words_ReadU32(list);
    if (actions == 0) return true;
    if (size - at < 8) return false;
    uint32_t action = Words_ReadU32(list + 4);
    if (action == 0) return true;
    // The action offset counts from base, not from list. 0x24 is the index field's offset 0x20
    // plus its four bytes.
    if (action > size || size - action < 0x24) return false;
    int32_t codeIndex = (int32_t)Words_ReadU32(base + action + 0x20);
    if (codeIndex != -1 && g_CodeArchive.haveCode)
    {
        void* mem = MemMgr_Alloc(sizeof(CCodeBlock));
        if (mem) code = new (mem) CCodeBlock(codeIndex, false);
    }
    return true;
}

CEvent::~CEvent()
{
    if (code)
    {
        // The block was built by placement new in MemMgr_Alloc memory, so it is destroyed by hand
        // and then returned to that allocator; delete would not match.
        code->~CCodeBlock();
        MemMgr_Free(code);
    }
}

void CEvent::Execute(CScriptObject* self, CScriptObject* other)
{
    event_run::ExecuteEvent(code, self, other);
}

void PerformEvent(CScriptObject* self, CScriptObject* other, int32_t objectIndex, int32_t type, int32_t subtype)
{
    Event_Perform(self, other, objectIndex, type, subtype);
}
