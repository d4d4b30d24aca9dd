// Game controllers (see the header).
//
// Index: [SECTION] CGamepad, [SECTION] the slot table, [SECTION] code maps,
// [SECTION] mapping strings.
#include "Files/IO/IO_Gamepad.h"

#include "Files/IO/Async_Event.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// Keeps a table of gamepad slots and refreshes it once per call of the update. Slot 0 is fed from
// arcade state bits collected between updates; the other slots are matched to the controllers the
// host lists, and gaining or losing one posts an async event. Each pad holds the current and
// previous values, from which presses and releases are worked out, so the update must run once per
// frame. Separate helpers translate constant codes to raw indices, and parse, print and list
// mapping strings, whose list outlives the slot table.
GamepadHostOps g_GamepadHostOps;

namespace
{
// Gives a zeroed array, or null for a count of zero or less and when memory runs out; callers turn
// null into a count of 0.
float* NewValues(int32_t n)
{
    if (n <= 0) return nullptr;
    float* v = (float*)MemMgr_Alloc(sizeof(float) * (size_t)n);
    if (v) memset(v, 0, sizeof(float) * (size_t)n);
    return v;
}

// Copies exactly n bytes and adds the terminator, so text need not end at n. The copy comes from
// MemMgr_Alloc and has to go back through MemMgr_Free.
char* CopyText(const char* text, size_t n)
{
    char* c = (char*)MemMgr_Alloc(n + 1);
    if (!c) return nullptr;
    memcpy(c, text, n);
    c[n] = 0;
    return c;
}

CGamepad** s_slots = nullptr;
int32_t s_count = 0;
GamepadMapping* s_list = nullptr;

// Slot 0's arrays, which the arcade controller's reader edits between frames.
struct ArcadeInput
{
    float buttons[8] = {};
    float axes[2] = {};
    int32_t held = 0; // the state bits down now
};
// Lives outside slot 0's pad, so state changes gather here and reach the pad only at the next
// Gamepad_Update.
ArcadeInput s_arcade;
} // namespace

// =============================================================================
// [SECTION] CGamepad
// =============================================================================

CGamepad::CGamepad(int32_t buttons, int32_t axes)
{
    Resize(buttons, axes);
}

CGamepad::~CGamepad()
{
    MemMgr_Free(previousButtons);
    MemMgr_Free(currentButtons);
    MemMgr_Free(currentAxes);
    MemMgr_Free(previousAxes);
    SetMapping(nullptr);
}

// Does nothing for a size already in place, which lets Gamepad_Update call it each frame without
// losing values. A changed size starts again from zeros in both frames.
void CGamepad::Resize(int32_t buttons, int32_t axes)
{
    if (buttons != buttonCount || !currentButtons)
    {
        MemMgr_Free(previousButtons);
        MemMgr_Free(currentButtons);
        previousButtons = NewValues(buttons);
        currentButtons = NewValues(buttons);
        // If either array is missing the count drops to 0, and since every access is bounded by
        // the count, the null array is never read.
        buttonCount = previousButtons && currentButtons ? buttons : 0;
    }
    if (axes != axisCount || !currentAxes)
    {
        MemMgr_Free(currentAxes);
        MemMgr_Free(previousAxes);
        currentAxes = NewValues(axes);
        previousAxes = NewValues(axes);
        axisCount = currentAxes && previousAxes ? axes : 0;
    }
}

void CGamepad::Reset()
{
    for (float* v : {previousButtons, currentButtons})
        if (v) memset(v, 0, sizeof(float) * (size_t)buttonCount);
    for (float* v : {currentAxes, previousAxes})
        if (v) memset(v, 0, sizeof(float) * (size_t)axisCount);
}

// The current values move to previous before new ones arrive; the reverse order would make both
// frames equal and hide every press. With a null array the current values stay, so the next
// comparison sees no change.
void CGamepad::Update(const float* buttons, const float* axes)
{
    if (buttonCount)
    {
        memcpy(previousButtons, currentButtons, sizeof(float) * (size_t)buttonCount);
        if (buttons) memcpy(currentButtons, buttons, sizeof(float) * (size_t)buttonCount);
    }
    if (axisCount)
    {
        memcpy(previousAxes, currentAxes, sizeof(float) * (size_t)axisCount);
        if (axes) memcpy(currentAxes, axes, sizeof(float) * (size_t)axisCount);
    }
}

namespace
{
// The slot number is what scripts receive as pad_index; AsyncMap_Create is told 2 pairs, which
// must match the arguments that follow.
void PostChange(int32_t slot, bool connected)
{
    AsyncEvent_Post(AsyncMap_Create(2, "event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost",
                                    "pad_index", (double)slot, nullptr),
                    ASYNC_EVENT_SYSTEM);
}
} // namespace

// Posts an event only on a real change, so it can be called every frame. Disconnecting also zeroes
// both frames, so a button held when the controller went away is neither down nor reported as
// released afterwards.
void CGamepad::SetConnected(bool state)
{
    const bool changed = state != connected;
    connected = state;
    if (changed)
    {
        // The pad does not know its own slot and looks itself up; -1 is posted for a pad that is
        // not in the table.
        int32_t index = -1;
        for (int32_t i = 0; i < s_count; ++i)
            if (s_slots[i] == this) index = i;
        PostChange(index, state);
    }
    if (!connected) Reset();
}

// Posts the discovery event again for connected pads without touching their state, in contrast to
// SetConnected, which stays silent when nothing changed.
void Gamepad_RepostConnected()
{
    for (int32_t i = 0; i < s_count; ++i)
        if (s_slots[i] && s_slots[i]->connected) PostChange(i, true);
}

void CGamepad::SetDescription(const char* text)
{
    if (!text || !strncmp(description, text, sizeof description)) return;
    // Copies at most one byte less than the buffer, and the last byte is then set to zero because
    // strncpy does not terminate a text that fills its limit.
    strncpy(description, text, sizeof description - 1);
    description[sizeof description - 1] = 0;
}

// Reads a button or an axis as one number. Bit 0x1000 selects an axis, 0x2000 its negative half,
// and the low 12 bits are the index: 0x3001 with axis 1 at -0.7 and a dead zone of 0.2 gives 0.7.
// A negative code or an index past the count gives 0.
float CGamepad::Value(int32_t code, bool previous) const
{
    if (code < 0) return 0;
    if (code & 0x1000)
    {
        const int32_t axis = code & 0xFFF;
        if (axis >= axisCount) return 0;
        const float v = (previous ? previousAxes : currentAxes)[axis];
        const float d = axisDeadZone;
        if (code & 0x2000) return v < -d ? std::fabs(v) : 0.0f;
        return v > -d ? v : 0.0f;
    }
    const int32_t b = code & 0xFFF;
    return b < buttonCount ? (previous ? previousButtons : currentButtons)[b] : 0.0f;
}

bool CGamepad::ButtonIsDown(int32_t code) const
{
    return code >= 0 && Value(code, false) >= buttonThreshold;
}
// A press is an edge: at or above the threshold now and below it in the previous frame. It holds
// for one update only, and raising the threshold between frames can alter the answer.
bool CGamepad::ButtonWasPressed(int32_t code) const
{
    return code >= 0 && Value(code, false) >= buttonThreshold && Value(code, true) < buttonThreshold;
}
bool CGamepad::ButtonWasReleased(int32_t code) const
{
    return code >= 0 && Value(code, false) < buttonThreshold && Value(code, true) >= buttonThreshold;
}
float CGamepad::ButtonValue(int32_t code) const
{
    return Value(code, false);
}

float CGamepad::AxisValue(int32_t code) const
{
    // Unmapped codes arrive as -1, which has all bits set, so they must be turned away before the
    // flag bits are tested.
    if (code < 0) return 0;
    // The meaning of 0x1000 is the opposite of the one in Value: here it asks for a button, and
    // masking it off makes Value read the button array.
    if (code & 0x1000) return Value(code & 0xFFF, false);
    const int32_t a = code & 0xFFF;
    if (a >= axisCount) return 0;
    // Values inside the dead zone give 0 and the rest is stretched so that the output starts from
    // 0 at its edge and still reaches 1. With a dead zone of 0.2, 0.6 becomes (0.6 - 0.2) / 0.8 =
    // 0.5. A dead zone of 1 or more is handled apart, which keeps the division away from zero.
    const float v = currentAxes[a], d = axisDeadZone;
    float r;
    if (!(d > 0))
        r = v;
    else if (std::fabs(v) < d)
        r = 0;
    else if (d >= 1)
        r = v >= 0 ? 1.0f : -1.0f;
    else
        r = (v >= 0 ? 1.0f : -1.0f) * (std::fabs(v) - d) / (1 - d);
    // Bit 0x8000 flips the sign; Gamepad_MapAxisCode sets it for the arcade pad's vertical axis.
    return (code & 0x8000) ? -r : r;
}

// Only stores the two strengths, each limited to 0..1; nothing is sent to the controller here.
void CGamepad::SetVibration(float left, float right)
{
    vibration[0] = left < 0 ? 0 : left > 1 ? 1 : left;
    vibration[1] = right < 0 ? 0 : right > 1 ? 1 : right;
}

// A pad owns its mapping unless fromList is set, in which case the list owns it and the pad merely
// points to it. The destructor relies on this by passing null.
void CGamepad::SetMapping(GamepadMapping* m)
{
    if (mapping && !mapping->fromList) delete mapping;
    mapping = m;
}

// =============================================================================
// [SECTION] the slot table
// =============================================================================

void Gamepad_SetCount(int32_t count)
{
    g_ReleaseConsoleOutput.Output("Attempting to set gamepadcount to %d\n", (int)count);
    if (count < 0) count = 0;
    // Pads beyond the new count are deleted while the old array can still be reached.
    for (int32_t i = count; i < s_count; ++i)
        delete s_slots[i];
    CGamepad** slots =
        count ? (CGamepad**)MemMgr_ReAlloc(s_slots, sizeof(CGamepad*) * (size_t)count) : nullptr;
    if (count && !slots) return;
    if (!count) MemMgr_Free(s_slots);
    // New slots start as null, so a pad has to be checked for null even when its slot number is in
    // range.
    for (int32_t i = s_count; i < count; ++i)
        slots[i] = nullptr;
    s_slots = slots;
    s_count = count;
}

// Starts afresh with five slots: slot 0 sized for the arcade arrays of 8 buttons and 2 axes, which
// Gamepad_Update copies whole, and the others at the staging size.
void Gamepad_Init()
{
    Gamepad_Quit();
    s_arcade = ArcadeInput{};
    Gamepad_SetCount(5);
    for (int32_t i = 0; i < s_count; ++i)
        s_slots[i] =
            i == 0 ? new CGamepad(8, 2) : new CGamepad(GAMEPAD_STAGING_BUTTONS, GAMEPAD_STAGING_AXES);
}

void Gamepad_ArcadeState(int32_t state, bool down)
{
    // A press of a bit already down, or a release of one that is up, changes
    // nothing: the stick's axes count presses, and must not drift.
    if (((s_arcade.held & state) != 0) == down) return;
    // Each call is meant to carry a single bit: the steps below compare for equality, so a
    // combination of bits would change held but move no button or axis.
    s_arcade.held = down ? s_arcade.held | state : s_arcade.held & ~state;
    static const struct
    {
        int32_t bit, button;
    } kButtons[] = {{0x20, 0}, {0x80, 1}, {0x10, 2}, {0x40, 3}, {0x100, 4}, {0x200, 5}, {0x400, 6}, {0x800, 7}};
    for (const auto& b : kButtons)
        if (state == b.bit) s_arcade.buttons[b.button] = down ? 1.0f : 0.0f;
    // Directions add up instead of overwriting each other. With 0x2 down the axis is 1, pressing
    // 0x8 as well brings it to 0, and releasing 0x2 then leaves -1.
    const float step = down ? 1.0f : -1.0f;
    if (state == 0x2) s_arcade.axes[0] += step;
    if (state == 0x8) s_arcade.axes[0] -= step;
    if (state == 0x1) s_arcade.axes[1] += step;
    if (state == 0x4) s_arcade.axes[1] -= step;
}

// Leaves the mapping list alone, so added mappings survive a new Gamepad_Init. Pads read their
// mapping's fromList while being deleted, so the list must not be gone from under them;
// GamepadMapping_FreeList sees to that.
void Gamepad_Quit()
{
    for (int32_t i = 0; i < s_count; ++i)
        delete s_slots[i];
    MemMgr_Free(s_slots);
    s_slots = nullptr;
    s_count = 0;
}

int32_t Gamepad_GetCount()
{
    return s_count;
}

CGamepad* Gamepad_Get(int32_t slot)
{
    return slot >= 0 && slot < s_count ? s_slots[slot] : nullptr;
}

bool Gamepad_IsSupported()
{
    return true;
}

// Works in three steps: slot 0 takes the arcade values, each listed controller is given a slot and
// its values, and slots whose controller was not seen are released.
void Gamepad_Update()
{
    if (s_count < 1) return;
    // Slot 0: the arcade controller's arrays as its reader left them.
    if (s_slots[0]) s_slots[0]->Update(s_arcade.buttons, s_arcade.axes);
    const int32_t listed = g_GamepadHostOps.count ? g_GamepadHostOps.count() : 0;
    bool seen[64] = {};
    for (int32_t p = 0; p < listed; ++p)
    {
        GamepadReading r;
        if (!g_GamepadHostOps.read || !g_GamepadHostOps.read(p, &r)) continue;
        int32_t slot = -1;
        // A controller keeps the slot it already has, whatever its place in the host's list. Only
        // when none matches does the next loop take the first unconnected slot; slot 0 is never
        // offered, and with no slot free the controller is passed over.
        for (int32_t i = 1; i < s_count && slot < 0; ++i)
            if (s_slots[i] && s_slots[i]->connected && s_slots[i]->hasController &&
                s_slots[i]->controller == r.id)
                slot = i;
        for (int32_t i = 1; i < s_count && slot < 0; ++i)
            if (s_slots[i] && !s_slots[i]->connected) slot = i;
        if (slot < 0) continue;
        CGamepad* g = s_slots[slot];
        g->controller = r.id;
        g->hasController = true;
        if (slot < 64) seen[slot] = true;
        g->kind = r.kind;
        if (r.kind == 2)
        {
            // The order matters: sizes first, so that Update copies arrays of the right length,
            // then the description and connection, and the values last.
            g->Resize(GAMEPAD_STAGING_BUTTONS, GAMEPAD_STAGING_AXES);
            g->SetDescription(r.description);
            g->SetConnected(true);
            g->Update(r.buttons, r.axes);
        }
        else if (r.kind == 1)
        {
            // This kind has 21 buttons and no axes, hence the null passed to Update.
            g->Resize(21, 0);
            g->SetDescription(r.description);
            g->SetConnected(true);
            g->Update(r.buttons, nullptr);
        }
        else if (!g->connected)
        {
            g->SetDescription("Unrecognised Controller");
            g->SetConnected(true);
        }
    }
    // Runs after all controllers have been placed, so a slot lost in this call becomes free only
    // for the next one: if A leaves slot 1 while C arrives, C goes to a later slot.
    for (int32_t i = 1; i < s_count; ++i)
    {
        CGamepad* g = s_slots[i];
        if (!g || !g->connected || (i < 64 && seen[i])) continue;
        g->kind = 0;
        g->description[0] = 0;
        g->SetConnected(false);
        g->hasController = false;
        g->controller = 0;
    }
}

// =============================================================================
// [SECTION] code maps
// =============================================================================

int32_t Gamepad_MapButtonCode(int32_t device, int32_t code)
{
    // Codes below 0x8000 are raw indices already and pass through unchanged, negative ones
    // included. For the rest, -1 means no such button, which the pad's readers treat as value 0
    // and not down.
    if (code < 0x8000) return code;
    // The arcade pad's eight buttons follow the codes in order: 0x8001 gives 0 and 0x8008 gives 7.
    if (device == 0) return code >= 0x8001 && code <= 0x8008 ? code - 0x8001 : -1;
    const CGamepad* g = Gamepad_Get(device);
    if (device < 1 || device > 4 || !g || g->kind == 0) return -1;
    const bool extended = g->kind == 2;
    switch (code)
    {
    case 0x8001: return 11;
    case 0x8002: return 12;
    case 0x8003: return 13;
    case 0x8004: return 14;
    case 0x8005: return 15;
    case 0x8006: return 16;
    // These two exist only on kind 2; other connected kinds get -1.
    case 0x8007: return extended ? 21 : -1;
    case 0x8008: return extended ? 22 : -1;
    case 0x8009: return 25;
    case 0x800A: return 6;
    case 0x800B: return 24;
    case 0x800C: return 23;
    case 0x800D: return 17;
    case 0x800E: return 18;
    case 0x800F: return 19;
    case 0x8010: return 20;
    default: return -1;
    }
}

int32_t Gamepad_MapAxisCode(int32_t device, int32_t code)
{
    if (code < 0x8000) return code;
    // The second arcade axis comes back as 0x8001, which is index 1 with the sign bit, so
    // AxisValue returns it negated.
    if (device == 0) return code == 0x8011 ? 0 : code == 0x8012 ? 0x8001 : -1;
    const CGamepad* g = Gamepad_Get(device);
    // Only kind 2 has axes to map: 0x8011..0x8014 become 0..3, without a sign flip.
    if (device >= 1 && device <= 4 && g && g->kind == 2 && code >= 0x8011 && code <= 0x8014)
        return code - 0x8011;
    return -1;
}

// =============================================================================
// [SECTION] mapping strings
// =============================================================================

namespace
{
// The order is the index into a mapping's elements, used by both parsing and printing, so a new
// name has to keep the existing positions and fit GAMEPAD_ELEMENTS.
const char* const kElementNames[GAMEPAD_ELEMENTS] = {"a",
                                                     "b",
                                                     "x",
                                                     "y",
                                                     "leftshoulder",
                                                     "rightshoulder",
                                                     "lefttrigger",
                                                     "righttrigger",
                                                     "guide",
                                                     "start",
                                                     "leftstick",
                                                     "rightstick",
                                                     "dpup",
                                                     "dpdown",
                                                     "dpleft",
                                                     "dpright",
                                                     "leftx",
                                                     "+leftx",
                                                     "-leftx",
                                                     "lefty",
                                                     "+lefty",
                                                     "-lefty",
                                                     "rightx",
                                                     "+rightx",
                                                     "-rightx",
                                                     "righty",
                                                     "+righty",
                                                     "-righty",
                                                     "back",
                                                     "misc1",
                                                     "misc2",
                                                     "misc3",
                                                     "misc4",
                                                     "paddle1",
                                                     "paddle2",
                                                     "paddle3",
                                                     "paddle4",
                                                     "touchpad",
                                                     "misc5",
                                                     "misc6"};
constexpr int32_t OS_TYPE_HERE = 6; // linux
} // namespace

GamepadMapping::~GamepadMapping()
{
    MemMgr_Free(guid);
    MemMgr_Free(name);
}

// Expects "guid,name,key:value,..." and returns null unless both leading commas are present. The
// result is a new object for the caller, with fromList left for GamepadMapping_AddFile to set.
GamepadMapping* GamepadMapping_Parse(const char* text)
{
    if (!text) return nullptr;
    const char* c1 = strchr(text, ',');
    const char* c2 = c1 ? strchr(c1 + 1, ',') : nullptr;
    if (!c2) return nullptr;
    GamepadMapping* m = new GamepadMapping();
    m->guid = CopyText(text, (size_t)(c1 - text));
    m->name = CopyText(c1 + 1, (size_t)(c2 - c1 - 1));
    // Stands until a platform pair in the text replaces it.
    m->platform = OS_TYPE_HERE;
    const char* p = c2 + 1;
    while (*p)
    {
        const char* end = strchr(p, ',');
        const size_t len = end ? (size_t)(end - p) : strlen(p);
        const char* colon = (const char*)memchr(p, ':', len);
        // A field without a colon ends the parsing, and what was read before it is kept. A
        // trailing comma ends the loop normally, as nothing follows it.
        if (!colon) break;
        const std::string key(p, (size_t)(colon - p));
        const std::string value(colon + 1, len - (size_t)(colon - p) - 1);
        if (!strcasecmp(key.c_str(), "platform"))
        {
            const char* v = value.c_str();
            m->platform = !strcasecmp(v, "mac os x")  ? 1
                          : !strcasecmp(v, "linux")   ? 6
                          : !strcasecmp(v, "android") ? 4
                                                      : 0;
        }
        else if (!value.empty())
        {
            int32_t e = -1;
            for (int32_t i = 0; i < GAMEPAD_ELEMENTS && e < 0; ++i)
                if (!strcasecmp(key.c_str(), kElementNames[i])) e = i;
            // Unknown keys are skipped without a message, and a key given twice keeps its last
            // value.
            if (e >= 0)
            {
                GamepadElement el;
                const char* v = value.c_str();
                // The leading sign is remembered as a flag and stepped over, so "+a2" goes on as
                // "a2" with flag 1.
                if (*v == '+')
                    el.flags |= 1, ++v;
                else if (*v == '-')
                    el.flags |= 2, ++v;
                if (*v == 'h')
                {
                    el.kind = 3;
                    el.index = atoi(v + 1);
                    // The mask is read from the fourth character, after a one-digit index and a
                    // separator: "h0.4" gives index 0 and mask 4, and a shorter text gives mask 0.
                    el.hatMask = strlen(v) > 3 ? atoi(v + 3) : 0;
                }
                else if (*v == 'b')
                {
                    el.kind = 2;
                    el.index = atoi(v + 1);
                }
                else if (*v == 'a')
                {
                    el.kind = 1;
                    el.index = atoi(v + 1);
                    // The mark is looked for right after a one-digit index, so "a2~" sets flag 4.
                    if (v[1] && v[2] == '~') el.flags |= 4;
                }
                else
                {
                    g_ConsoleOutput.Output("Unable to parse gamepad mapping value - %s", value.c_str());
                    // Drops a sign flag already collected, so the element is stored as kind 0 and
                    // GamepadMapping_ToText leaves it out.
                    el = GamepadElement{};
                }
                m->elements[e] = el;
            }
        }
        if (!end) break;
        p = end + 1;
    }
    return m;
}

// Writes the form GamepadMapping_Parse reads, with platform always first and unset elements left
// out. m must not be null; the caller owns the returned text, which comes from MemMgr_Alloc and is
// null if that fails.
char* GamepadMapping_ToText(const GamepadMapping* m)
{
    std::string t = std::string(m->guid ? m->guid : "") + "," + (m->name ? m->name : "") + ",platform:";
    t += m->platform == 1   ? "Mac OS X"
         : m->platform == 6 ? "linux"
         : m->platform == 4 ? "android"
                            : "Windows";
    for (int32_t i = 0; i < GAMEPAD_ELEMENTS; ++i)
    {
        const GamepadElement& e = m->elements[i];
        if (e.kind == 0) continue;
        t += std::string(",") + kElementNames[i] + ":";
        if (e.flags & 1)
            t += "+";
        else if (e.flags & 2)
            t += "-";
        t += e.kind == 1 ? "a" : e.kind == 2 ? "b" : "h";
        t += std::to_string(e.index);
        if (e.kind == 3) (t += '.') += std::to_string(e.hatMask);
        if (e.kind == 1 && (e.flags & 4)) t += "~";
    }
    return CopyText(t.c_str(), t.size());
}

int32_t GamepadMapping_AddFile(const char* text)
{
    int32_t added = 0;
    const char* p = text ? text : "";
    while (*p)
    {
        const size_t len = strcspn(p, "\r\n");
        const std::string line(p, len);
        p += len;
        // Skipping the whole run of line ends handles both "\r\n" and blank lines.
        while (*p == '\r' || *p == '\n')
            ++p;
        if (line.empty() || line[0] == '#') continue;
        GamepadMapping* m = GamepadMapping_Parse(line.c_str());
        if (!m)
        {
            g_ConsoleOutput.Output("Unable to parse mapping string - %s\n", line.c_str());
            continue;
        }
        // Marks the list as owner before the mapping is linked, so that a pad given this mapping
        // will not delete it. New entries go in front, so the list runs from the newest to the
        // oldest.
        m->fromList = 1;
        m->next = s_list;
        s_list = m;
        if (g_GamepadHostOps.addMapping) g_GamepadHostOps.addMapping(line.c_str());
        ++added;
    }
    return added;
}

GamepadMapping* GamepadMapping_List()
{
    return s_list;
}

// Pads are detached first, because a pad still pointing into the list would read a deleted mapping
// in SetMapping or its destructor. Mappings that a pad owns itself are left in place.
void GamepadMapping_FreeList()
{
    for (int32_t i = 0; i < s_count; ++i)
        if (s_slots[i] && s_slots[i]->mapping && s_slots[i]->mapping->fromList) s_slots[i]->mapping = nullptr;
    while (s_list)
    {
        // The link is saved before the node that holds it is deleted.
        GamepadMapping* next = s_list->next;
        delete s_list;
        s_list = next;
    }
}
