// The game view's touch and key capture and the scripted input source (see the header).
#include "Host/Host_AppDelegate.h"
#include "Host/Host_Input.h"
#include "Host/Host_ArcadeReader.h"

#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/IO/IO_Life.h"
#include "Host/Host_Motion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace
{
// A touch goes from Began to Stationary at its first redraw and to Moved with each move. Ended and
// Cancelled both count as its end in HostInput_UpdateTouches, which then gives up its slot and
// record.
enum TouchPhase
{
    Phase_Began = 0,
    Phase_Moved = 1,
    Phase_Stationary = 2,
    Phase_Ended = 3,
    Phase_Cancelled = 4,
};

// One pressed touch, tap or secondary mouse button. Touches and taps also take a slot when one is
// empty; a secondary button keeps flags at 0, takes no slot and is known by its pointerButtons.
struct TouchRecord
{
    int32_t flags = 0; // bit 31 live, bit 1 a touch, bit 0 began since the last redraw, bit 2 a tap
    double x = 0, y = 0;
    bool hasTouch = false; // the system touch this record holds
    int64_t touchId = 0;
    int32_t phase = Phase_Began;
    int32_t stationaryFrames = 0;
    int32_t pointerButtons = 0;
    // Bit 31 is not asked: an ended touch leaves flags at 0x80000002 though its record can be
    // reused. A tap holds no system touch, so bit 2 keeps its record taken.
    bool Free() const { return !hasTouch && !(flags & 4); }
};

struct CaptureState
{
    TouchRecord records[HOST_TOUCH_RECORDS];
    // The index is the device number in g_IO. Entries point into records of this same object, so a
    // copy of the state would still point at the original's records.
    TouchRecord* slots[HOST_FINGER_SLOTS] = {};
};
CaptureState s_capture;

struct ScriptEvent
{
    int64_t frame = 0;
    std::vector<std::string> words;
    std::string rest; // the text after the verb (for "text")
};
std::vector<ScriptEvent> s_script, s_launchScript;
size_t s_scriptNext = 0, s_launchNext = 0;

int32_t SlotOf(const TouchRecord* r)
{
    for (int32_t i = 0; i < HOST_FINGER_SLOTS; ++i)
        if (s_capture.slots[i] == r) return i;
    return -1;
}

TouchRecord* FirstFree()
{
    for (TouchRecord& r : s_capture.records)
        if (r.Free()) return &r;
    return nullptr;
}

// Takes the lowest empty slot, and a held slot never shifts: with fingers in 0 and 1, lifting the
// first lets the next finger take 0 while the other stays in 1. -1 when all are held.
int32_t TakeSlot(TouchRecord* r)
{
    for (int32_t i = 0; i < HOST_FINGER_SLOTS; ++i)
        if (!s_capture.slots[i])
        {
            s_capture.slots[i] = r;
            return i;
        }
    return -1;
}

void FreeSlot(TouchRecord* r)
{
    const int32_t slot = SlotOf(r);
    if (slot < 0) return;
    s_capture.slots[slot] = nullptr;
    g_IO.deviceFlags[slot] &= ~0x1F;
}

void PressDevice(int32_t slot, double x, double y)
{
    if (!(g_IO.deviceFlags[slot] & 0x1F)) g_IO.deviceFlags[slot] |= (1 << 30) | 1;
    IO_SetRawMouse(slot, (int32_t)x, (int32_t)y);
}

TouchRecord* Holding(int64_t id)
{
    for (TouchRecord& r : s_capture.records)
        if (r.hasTouch && r.touchId == id && r.phase != Phase_Ended && r.phase != Phase_Cancelled) return &r;
    return nullptr;
}
} // namespace

// =============================================================================
// touch capture
// =============================================================================

void HostInput_TouchBegan(int64_t id, double x, double y, int32_t buttonMask)
{
    TouchRecord* r = FirstFree();
    if (!r) return;
    *r = TouchRecord{};
    r->hasTouch = true;
    r->touchId = id;
    r->phase = Phase_Began;
    // Masks 0 (a finger) and 1 (the primary button) are touches; from 2 up it is another mouse
    // button.
    if (buttonMask < 2)
    {
        r->flags = (int32_t)0x80000003;
        r->x = x;
        r->y = y;
        const int32_t slot = TakeSlot(r);
        if (slot < 0) return;
        PressDevice(slot, x, y);
        return;
    }
    r->flags = 0;
    // Keeps bits 1 to 4: button 3 arrives as mask 4 and is stored as 4. They go to device 0 only
    // when it has no button down, and bit 30 is cleared with them.
    r->pointerButtons = buttonMask & 0x1E;
    if (!(g_IO.deviceFlags[0] & 0x1F))
        g_IO.deviceFlags[0] = (g_IO.deviceFlags[0] | r->pointerButtons) & ~(1 << 30);
}

void HostInput_TouchMoved(int64_t id, double x, double y)
{
    for (int32_t slot = 0; slot < HOST_FINGER_SLOTS; ++slot)
    {
        // Searches the slots, not the records, since the slot is the device to move; a secondary
        // button has none, so its moves do nothing here.
        TouchRecord* r = s_capture.slots[slot];
        if (!r || !r->hasTouch || r->touchId != id) continue;
        r->stationaryFrames = 0;
        r->phase = Phase_Moved;
        r->x = (int32_t)x;
        r->y = (int32_t)y;
        IO_SetRawMouse(slot, (int32_t)r->x, (int32_t)r->y);
    }
}

void HostInput_TouchEnded(int64_t id)
{
    // The end is found at the next redraw, as the touch's phase.
    for (TouchRecord& r : s_capture.records)
        if (r.hasTouch && r.touchId == id) r.phase = Phase_Ended;
}

bool HostInput_TouchHeld(int64_t id)
{
    return Holding(id) != nullptr;
}

// Stays true after HostInput_TouchEnded until the next redraw frees the slot, whereas
// HostInput_TouchHeld turns false at once.
bool HostInput_FingerSlotHeld(int32_t slot)
{
    return slot >= 0 && slot < HOST_FINGER_SLOTS && s_capture.slots[slot] != nullptr;
}

void HostInput_Tap(double x, double y)
{
    // A tap needs every record idle, even those of touches that ended but await the redraw. No
    // slot is held then, so the tap always takes slot 0.
    for (const TouchRecord& r : s_capture.records)
        if (r.hasTouch || (r.flags & 4)) return;
    TouchRecord* r = FirstFree();
    if (!r) return;
    *r = TouchRecord{};
    // The tap's life is told by its flags: 0x80000007 here, 0x80000006 at the first redraw, which
    // reports it, and 0 at the second, which lifts the button. So the press lasts from one redraw
    // to the next with no release call.
    r->flags = (int32_t)0x80000007;
    r->x = x;
    r->y = y;
    const int32_t slot = TakeSlot(r);
    if (slot < 0) return;
    g_IO.deviceFlags[slot] |= (1 << 30) | 1;
    IO_SetRawMouse(slot, (int32_t)x, (int32_t)y);
}

void HostInput_PointerMoved(double x, double y)
{
    IO_SetRawMouse(0, (int32_t)x, (int32_t)y);
}

void HostInput_Wheel(float amount)
{
    g_IO.wheelAmount += amount;
}

// Reports the live touches in g_IO.touchEvents and carries out the ends marked since the last
// redraw. Buttons are released here and not in HostInput_TouchEnded, so a press and release
// between two redraws still leaves the button down until this call.
void HostInput_UpdateTouches()
{
    int32_t w = 0;
    auto write = [&](const TouchRecord& r)
    {
        if (w >= IO_TOUCH_EVENTS) return;
        IOTouchEvent& e = g_IO.touchEvents[w];
        e.flags = r.flags;
        e.x = (int32_t)r.x;
        e.y = (int32_t)r.y;
        e.device = SlotOf(&r);
    };
    for (TouchRecord& r : s_capture.records)
    {
        if (r.flags & 4)
        {
            if (r.flags & 1)
            {
                r.flags &= ~1;
                write(r);
            }
            else
            {
                FreeSlot(&r);
                r.flags = 0;
            }
            continue;
        }
        const bool ended = r.phase == Phase_Ended || r.phase == Phase_Cancelled;
        // A secondary button was pressed on device 0 without a slot, so FreeSlot would find
        // nothing; the bits are cleared directly.
        if (r.pointerButtons && r.hasTouch && ended)
        {
            g_IO.deviceFlags[0] &= ~0x1F;
            r.pointerButtons = 0;
            r.hasTouch = false;
            continue;
        }
        if (!r.hasTouch) continue;
        if (r.phase == Phase_Stationary)
            ++r.stationaryFrames;
        else
            r.stationaryFrames = 0;
        if (!ended)
        {
            write(r);
            // A touch that did not move by the next redraw is stationary.
            r.phase = Phase_Stationary;
        }
        else
        {
            FreeSlot(&r);
            r.hasTouch = false;
        }
        ++w;
        // Bit 0 goes after the write, so at most one report carries it: 0x80000003 first, then
        // 0x80000002.
        r.flags &= ~1;
    }
}

// =============================================================================
// keys
// =============================================================================

bool HostInput_MapUsage(int32_t usage, uint32_t own, int32_t* key, uint32_t* character)
{
    int32_t k = -1;
    // The caller's character stands unless a branch sets one: 0 for keys that pass on no
    // character, or a fixed one that does not depend on the caller, as 9 for usage 43.
    uint32_t c = own;
    // Runs of usages map by offset: 4 to 29 give 65 to 90, 30 to 38 give 49 to 57, 58 to 69 give
    // 112 to 123, and 89 to 97 give keys 97 to 105 with characters 49 to 57.
    if (usage >= 4 && usage <= 29)
        k = 65 + usage - 4;
    else if (usage >= 30 && usage <= 38)
        k = 49 + usage - 30;
    else if (usage >= 58 && usage <= 69)
        k = 112 + usage - 58, c = 0;
    else if (usage >= 89 && usage <= 97)
        k = 97 + usage - 89, c = 49 + (uint32_t)(usage - 89);
    else
        switch (usage)
        {
        case 39: k = 48; break;
        case 40:
        case 158: k = 13, c = 0; break;
        case 41: k = 27, c = 0; break;
        case 42: k = 8, c = 0; break;
        case 43: k = 9, c = 9; break;
        case 44: k = 32; break;
        case 49:
        case 100: k = 220; break;
        case 51: k = 186; break;
        case 52: k = 192; break;
        case 54: k = 188; break;
        case 55: k = 190; break;
        case 56: k = 191; break;
        case 73: k = 45, c = 0; break;
        case 74: k = 36, c = 0; break;
        case 75: k = 33, c = 0; break;
        case 76: k = 46, c = 0; break;
        case 77: k = 35, c = 0; break;
        case 78: k = 34, c = 0; break;
        case 79: k = 39, c = 0; break;
        case 80: k = 37, c = 0; break;
        case 81: k = 40, c = 0; break;
        case 82: k = 38, c = 0; break;
        case 84: k = 111; break;
        case 85: k = 106; break;
        case 86: k = 109; break;
        case 87: k = 107; break;
        case 88: k = 13, c = 13; break;
        case 98: k = 96, c = 48; break;
        case 99: k = 110; break;
        case 224: k = 162, c = 0; break;
        case 225: k = 160, c = 0; break;
        case 226: k = 164, c = 0; break;
        case 228: k = 163, c = 0; break;
        case 229: k = 161, c = 0; break;
        case 230: k = 165, c = 0; break;
        default:
            // An unknown usage still passes with key 0 when it has a character; with none, false
            // leaves both outputs untouched.
            if (!own) return false;
            k = 0;
            break;
        }
    *key = k;
    *character = c;
    return true;
}

void HostInput_Key(bool down, int32_t usage, uint32_t ownChar)
{
    // While the on-screen keyboard is up the keys type into its field, not the game.
    if (Keyboard_GetStatus() == KEYBOARD_VISIBLE) return;
    int32_t key = 0;
    uint32_t c = 0;
    if (HostInput_MapUsage(usage, ownChar, &key, &c)) IO_QueueDeviceKeyEvent(down ? 0 : 1, key, c);
    // An arcade controller types its letters as a keyboard does.
    if (down) HostArcade_Type(ownChar);
}

void HostInput_Text(const char* utf8)
{
    Keyboard_TypeText(utf8);
}

void HostInput_Backspace()
{
    Keyboard_TypeBackspace();
}

void HostInput_Focus(bool active)
{
    if (active)
        AppDelegate_Current().DidBecomeActive();
    else
        AppDelegate_Current().WillResignActive();
}

void HostInput_Background(bool background)
{
    if (background)
        AppDelegate_Current().DidEnterBackground();
    else
        AppDelegate_Current().WillEnterForeground();
}

// =============================================================================
// the scripted source
// =============================================================================

namespace
{
// True when the whole word is a number. The check for an empty word is needed since strtod then
// stops at the terminator, which alone would pass as a full match.
bool Number(const std::string& w, double* out)
{
    char* end = nullptr;
    *out = strtod(w.c_str(), &end);
    return !w.empty() && end && !*end;
}

// The event's arity and numbers are checked at load: a run never meets a bad line.
bool Valid(const ScriptEvent& e)
{
    const std::vector<std::string>& w = e.words;
    if (w.empty()) return false;
    const std::string& v = w[0];
    // Allows min to max numbers, starting at word index from: press uses (1, 2, 3), so press 10 20
    // and press 10 20 2 pass, and press 10 does not.
    auto numbers = [&](size_t from, size_t min, size_t max)
    {
        if (w.size() < from + min || w.size() > from + max) return false;
        double d;
        for (size_t i = from; i < w.size(); ++i)
            if (!Number(w[i], &d)) return false;
        return true;
    };
    if (v == "key") return w.size() >= 2 && (w[1] == "down" || w[1] == "up") && numbers(2, 1, 2);
    if (v == "press") return numbers(1, 2, 3);
    if (v == "release") return numbers(1, 0, 1);
    if (v == "move" || v == "tap") return numbers(1, 2, 2);
    if (v == "wheel") return numbers(1, 1, 1);
    if (v == "finger")
        return w.size() >= 2 && ((w[1] == "down" || w[1] == "move") ? numbers(2, 3, 3)
                                 : w[1] == "up"                     ? numbers(2, 1, 1)
                                                                    : false);
    if (v == "text") return true;
    if (v == "link") return w.size() == 2;
    if (v == "open") return w.size() == 2 || w.size() == 3;
    if (v == "background" || v == "foreground") return w.size() == 1;
    if (v == "backspace") return w.size() == 1;
    if (v == "focus") return w.size() == 2 && (w[1] == "lost" || w[1] == "gained");
    if (v == "tilt") return numbers(1, 3, 3);
    return false;
}

// The fallback is for a word left out; one that is there was proved a number by Valid.
double N(const ScriptEvent& e, size_t i, double fallback = 0)
{
    double d = fallback;
    if (i < e.words.size()) Number(e.words[i], &d);
    return d;
}

// Mouse button b (1..5) as a touch id and mask: the primary is the mouse touch.
void Press(int32_t b, double x, double y)
{
    // Buttons 2 to 5 get masks 2, 4, 8 and 16 and a touch id of their own, so each can be released
    // apart from the primary; above 5 nothing is pressed.
    if (b <= 1)
        HostInput_TouchBegan(HOST_MOUSE_TOUCH, x, y, 1);
    else if (b <= 5)
        HostInput_TouchBegan(HOST_MOUSE_TOUCH - b, x, y, 1 << (b - 1));
}

void Deliver(const ScriptEvent& e)
{
    const std::string& v = e.words[0];
    if (v == "key")
        HostInput_Key(e.words[1] == "down", (int32_t)N(e, 2), (uint32_t)N(e, 3));
    else if (v == "press")
        Press((int32_t)N(e, 3, 1), N(e, 1), N(e, 2));
    else if (v == "release")
    {
        // Must form the same id as Press, or the button would stay down; without a number button 1
        // is released.
        const int32_t b = (int32_t)N(e, 1, 1);
        HostInput_TouchEnded(b <= 1 ? HOST_MOUSE_TOUCH : HOST_MOUSE_TOUCH - b);
    }
    else if (v == "move")
    {
        if (HostInput_TouchHeld(HOST_MOUSE_TOUCH))
            HostInput_TouchMoved(HOST_MOUSE_TOUCH, N(e, 1), N(e, 2));
        else
            HostInput_PointerMoved(N(e, 1), N(e, 2));
    }
    else if (v == "tap")
        HostInput_Tap(N(e, 1), N(e, 2));
    else if (v == "wheel")
        HostInput_Wheel((float)N(e, 1));
    else if (v == "finger")
    {
        const int64_t id = (int64_t)N(e, 2);
        if (e.words[1] == "down")
            HostInput_TouchBegan(id, N(e, 3), N(e, 4), 0);
        else if (e.words[1] == "move")
            HostInput_TouchMoved(id, N(e, 3), N(e, 4));
        else
            HostInput_TouchEnded(id);
    }
    else if (v == "text")
        HostInput_Text(e.rest.c_str());
    else if (v == "backspace")
        HostInput_Backspace();
    else if (v == "focus")
        HostInput_Focus(e.words[1] == "gained");
    else if (v == "link")
        AppDelegate_Current().ContinueUserActivity(kActivityTypeBrowsingWeb, e.words[1]);
    else if (v == "open")
        AppDelegate_Current().OpenURL(e.words[1], e.words.size() > 2 ? e.words[2] : std::string(), std::string());
    else if (v == "background" || v == "foreground")
        HostInput_Background(v == "background");
    else if (v == "tilt")
        HostMotion_Set(N(e, 1), N(e, 2), N(e, 3));
}
} // namespace

bool HostInput_LoadScript(const char* path, std::string* error)
{
    s_script.clear();
    s_launchScript.clear();
    s_scriptNext = s_launchNext = 0;
    std::ifstream in(path ? path : "");
    if (!in)
    {
        *error = std::string("cannot read ") + (path ? path : "");
        return false;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
    {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::istringstream words(line);
        std::string frame;
        words >> frame;
        double f = 0;
        ScriptEvent e;
        const bool launch = frame.rfind("launch:", 0) == 0;
        // The cast drops a fraction, so 2.5 becomes 2, differs and is refused. The 7 is the length
        // of the launch: prefix, whose lines are counted in redraws by HostInput_RunLaunchScript.
        if (!Number(launch ? frame.substr(7) : frame, &f) || f < 0 || f != (double)(int64_t)f)
        {
            *error = std::string(path) + ":" + std::to_string(n) + ": a line starts with its frame number";
            return false;
        }
        e.frame = (int64_t)f;
        std::string w;
        while (words >> w)
            e.words.push_back(w);
        if (!e.words.empty() && e.words[0] == "text")
        {
            // The search starts behind the frame word, and the 5 skips the verb and one separator,
            // so a second blank after the verb is kept as part of the text. Splitting into words
            // would lose such spacing.
            const size_t at = line.find("text", start + frame.size());
            e.rest = at + 5 <= line.size() ? line.substr(at + 5) : std::string();
        }
        if (!Valid(e))
        {
            *error = std::string(path) + ":" + std::to_string(n) + ": not an input event: " + line;
            return false;
        }
        (launch ? s_launchScript : s_script).push_back(e);
    }
    // Events keep their order within a frame; frames may come in any order.
    for (std::vector<ScriptEvent>* list : {&s_script, &s_launchScript})
        std::stable_sort(list->begin(), list->end(),
                         [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
    return true;
}

void HostInput_RunScript(int64_t frame)
{
    // Sorting makes one index enough. The test is <=, so events of a skipped frame come late and
    // are not lost. Deliver reads the event in place, so nothing it calls may clear or reload the
    // list.
    while (s_scriptNext < s_script.size() && s_script[s_scriptNext].frame <= frame)
        Deliver(s_script[s_scriptNext++]);
}

void HostInput_RunLaunchScript(int64_t redraw)
{
    while (s_launchNext < s_launchScript.size() && s_launchScript[s_launchNext].frame <= redraw)
        Deliver(s_launchScript[s_launchNext++]);
}

void HostInput_Reset()
{
    s_script.clear();
    s_launchScript.clear();
    s_scriptNext = s_launchNext = 0;
    // Records and slots go together, so no slot is left pointing at a record that counts as free.
    s_capture = CaptureState{};
    // The view's touches are gone, and with them their buttons.
    for (int32_t& flags : g_IO.deviceFlags)
        flags &= ~0x1F;
}
