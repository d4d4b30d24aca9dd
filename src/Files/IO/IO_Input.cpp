// The input state and the key event queue (see the header).
//
// Index: [SECTION] state, [SECTION] life cycle, [SECTION] the frame, [SECTION] the
// queue, [SECTION] accessors, [SECTION] the state file.
#include "Files/IO/IO_Input.h"

#include "Files/Base/Utf8.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstring>

// =============================================================================
// [SECTION] state
// =============================================================================

IOState g_IO;
// Matrix from raw mouse space to GUI space, read by IO_RawToGuiX and IO_RawToGuiY with the
// translation in elements 12 and 13. It starts as the identity, so raw coordinates pass through
// unchanged until it is replaced.
float g_GuiInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

namespace
{
bool KeyInRange(int32_t key)
{
    return key >= 0 && key < IO_KEYS;
}
// Buttons count from 1 and devices from 0, so button 2 of device 1 is slot IO_BUTTONS + 1. Callers
// must test for -1 before indexing the flat button arrays.
int32_t ButtonSlot(int32_t button, int32_t device)
{
    if (button < 1 || button > IO_BUTTONS || device < 0 || device >= IO_DEVICES) return -1;
    return device * IO_BUTTONS + button - 1;
}

// Appends the UTF-8 form of c to out (at most 4 bytes).
size_t EncodeUtf8(uint32_t c, char* out)
{
    // No terminator is written; callers add it at the returned length. Example: 0x20AC takes the
    // three-byte branch and gives E2 82 AC.
    if (c < 0x80)
    {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000)
    {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | ((c >> 18) & 0x07));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

// The queue drain types into workingString, while the getters and the state file use
// keyboardString. Both share keyboardStringLength, and the two arrays must be the same size
// because each copy uses its destination's size.
void PublishWorkingString()
{
    memcpy(g_IO.keyboardString, g_IO.workingString, sizeof g_IO.keyboardString);
}
void CopyPublishedOverWorking()
{
    memcpy(g_IO.workingString, g_IO.keyboardString, sizeof g_IO.workingString);
}

void OpenStateFile()
{
    IOState& s = g_IO;
    // Closing a file left open lets this run again on a new start without leaking the handle.
    if (s.stateFile) fclose(s.stateFile);
    s.stateFile = nullptr;
    s.record = g_CommandLineSettings.record;
    s.playback = g_CommandLineSettings.playback;
    const char* name = g_CommandLineSettings.recordFileName;
    if (!name || !*name || (!s.record && !s.playback)) return;
    // Playback wins when both are asked for; otherwise the file would be opened with "w+b", which
    // empties the recording to be played.
    if (s.record && s.playback) s.record = false;
    s.stateFile = fopen(name, s.record ? "w+b" : "rb");
    // Unbuffered, so each recorded frame goes straight to the file and is not held back in the C
    // library.
    if (s.stateFile) setvbuf(s.stateFile, nullptr, _IONBF, 0);
}
} // namespace

// =============================================================================
// [SECTION] life cycle
// =============================================================================

void IO_Init()
{
    for (IOTouchEvent& e : g_IO.touchEvents)
        e = IOTouchEvent{};
    IO_ClearAll();
    // A new start has had no tap yet.
    for (int32_t d = 0; d < IO_DEVICES; ++d)
    {
        // With the last press one whole window in the past, a first tap at time 0 gives since ==
        // IO_DOUBLE_TAP_WINDOW and counts as a first tap, not a second one.
        g_IO.lastPressTime[d] = -IO_DOUBLE_TAP_WINDOW;
        g_IO.tapPreviousFlags[d] = 0;
    }
    // IO_QueueKeyEvent sends keys through this map, so it must be the identity before events
    // arrive.
    IO_KeyResetMap();
    // Reads g_CommandLineSettings, so the command line has to be parsed before IO_Init.
    OpenStateFile();
    VirtualKeys_Create();
    InputRecord_Reset();
}

void IO_Shutdown()
{
    Gamepad_Quit();
    if (g_IO.stateFile) fclose(g_IO.stateFile);
    // Cleared so that OpenStateFile on a later start does not close the same handle twice.
    g_IO.stateFile = nullptr;
    VirtualKeys_Free();
}

// Resets the keyboard and the mouse button and wheel state of device 0. Queued events, the key
// map, deviceFlags and previousFlags stay, so a mouse button still held reads as down again after
// the next drain but not as newly pressed.
void IO_ClearAll()
{
    IOState& s = g_IO;
    s.keyboardString[0] = 0;
    s.keyboardStringLength = 0;
    CopyPublishedOverWorking();
    s.lastChar = 0;
    s.lastKey = 0;
    s.currentKey = 0;
    s.noCodePressed = s.noCodeReleased = s.noCodeDown = 0;
    memset(s.keyDown, 0, sizeof s.keyDown);
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    s.mouseLastButton[0] = 0;
    s.mouseButton[0] = 0;
    for (int32_t b = 0; b < IO_BUTTONS; ++b)
        s.buttonDown[b] = s.buttonPressed[b] = s.buttonReleased[b] = 0;
    s.wheelUp[0] = s.wheelDown[0] = 0;
}

// =============================================================================
// [SECTION] the frame
// =============================================================================

void IO_BeginFrame()
{
    IOState& s = g_IO;
    // Pressed, released and wheel flags last one frame. They are cleared before either source
    // runs, so when a playback file ends, held keys stay down but the last frame's presses do not
    // repeat.
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(s.buttonPressed, 0, sizeof s.buttonPressed);
    memset(s.buttonReleased, 0, sizeof s.buttonReleased);
    memset(s.wheelUp, 0, sizeof s.wheelUp);
    memset(s.wheelDown, 0, sizeof s.wheelDown);
    if (s.playback)
    {
        uint8_t frame[IO_STATE_FRAME_SIZE];
        // At the end of the file the last frame's state stays.
        if (s.stateFile && fread(frame, 1, sizeof frame, s.stateFile) == sizeof frame)
            IO_ReadStateFrame(frame);
    }
    else
        IO_UpdateLive();
    if (s.record && s.stateFile)
    {
        uint8_t frame[IO_STATE_FRAME_SIZE];
        // Written after the live update, so the file holds the state the game sees in this frame.
        IO_WriteStateFrame(frame);
        fwrite(frame, 1, sizeof frame, s.stateFile);
        fflush(s.stateFile);
    }
}

void IO_UpdateLive()
{
    IOState& s = g_IO;
    // Turns a quick second press of button 1 into a press of button 2. It must run before
    // IO_ProcessEventQueue, which derives the button state from deviceFlags.
    if (s.doubleTapEnabled)
        for (int32_t d = 0; d < IO_DEVICES; ++d)
        {
            const int32_t flags = s.deviceFlags[d];
            const int32_t previous = s.tapPreviousFlags[d];
            // Keeps the flags as they were before the rewrite below, so a button 1 that stays down
            // is not taken for another tap in the next frame.
            s.tapPreviousFlags[d] = flags;
            if ((flags & (1 << 30)) && (flags & 1) && !(previous & 1))
            {
                const int64_t now = Timing_Time();
                const int64_t since = now - s.lastPressTime[d];
                // A first tap, a late one or a clock that ran backwards starts a new window. A
                // second tap does not move lastPressTime, so the window is measured from the
                // first.
                if (since < 0 || since >= IO_DOUBLE_TAP_WINDOW)
                    s.lastPressTime[d] = now;
                else
                    s.deviceFlags[d] = (int32_t)(((uint32_t)flags & ~3u) | 2u | 0x80000000u);
            }
        }
    VirtualKeys_Apply();
    IO_ProcessEventQueue();
    Gamepad_Update();
    InputRecord_Step();
}

// Drains the key events into key state and typed text, then derives the combined modifiers, mouse
// button edges and wheel flags. It handles at most one event per key code 1..255 in a call, so a
// key that goes down and up within one frame shows as pressed in this frame and released in the
// next.
void IO_ProcessEventQueue()
{
    IOState& s = g_IO;
    if (!s.drainedOnce)
    {
        s.drainedOnce = true;
        CopyPublishedOverWorking();
    }
    memset(s.keyHandled, 0, sizeof s.keyHandled);
    s.noCodePressed = s.noCodeReleased = s.noCodeDown = 0;
    InputEventNode* node = s.head;
    // The list is detached before the walk. Events put off below, or queued by the typed character
    // callback, land in the new list and wait for the next drain.
    s.head = s.tail = nullptr;
    while (node)
    {
        InputEventNode* next = node->next;
        node->next = nullptr;
        const int32_t key = node->key;
        // Events without a usable key code set only the shared no-code flags, but their character
        // still reaches the text below. These events are not limited to one per frame.
        if (key < 1 || key > 255)
        {
            if (node->kind == 0)
                s.noCodePressed = s.noCodeDown = 1;
            else if (node->kind == 1)
                s.noCodeReleased = 1;
        }
        else if (s.keyHandled[key])
        {
            // The key's second event this frame waits for the next drain.
            if (s.tail)
                s.tail->next = node;
            else
                s.head = node;
            s.tail = node;
            node = next;
            continue;
        }
        else
        {
            if (node->kind == 0)
            {
                // A repeated down event for a held key is not a new press, though it still updates
                // lastKey and adds its character to the text.
                if (!s.keyDown[key]) s.keyPressed[key] = 1;
                s.lastKey = key;
                s.currentKey = key;
                s.keyDown[key] = 1;
            }
            else if (node->kind == 1)
            {
                if (s.keyDown[key]) s.keyReleased[key] = 1;
                s.keyDown[key] = 0;
                // keyboard_key follows the held key: back to the one held before, or none.
                if (s.currentKey == key)
                    s.currentKey = s.anchorKey != key && KeyInRange(s.anchorKey) && s.keyDown[s.anchorKey]
                                       ? s.anchorKey
                                       : 0;
            }
            s.keyHandled[key] = 1;
        }
        s.lastChar = node->character;
        // Called before the character joins the string. The node is not yet on the free list, so a
        // callback that queues an event cannot be handed this same node.
        if (node->kind == 0 && node->character && g_IO_TypedCharacter) g_IO_TypedCharacter(node->character);
        if (node->kind == 0)
        {
            int32_t& n = s.keyboardStringLength;
            // A full string restarts with just its last character, and a typed character then goes
            // after it. This keeps n below IO_STRING_MAX, so the terminator written at n fits.
            if (n >= IO_STRING_MAX - 1)
            {
                s.workingString[0] = s.workingString[n > 0 ? n - 1 : 0];
                n = 1;
            }
            // Backspace counts once per event, whether it comes as the character, as the mapped
            // key or as both. Other characters below 32 are not stored.
            if (node->character == 8 || key == 8)
            {
                if (n > 0) --n;
            }
            else if (node->character >= 32)
                s.workingString[n++] = node->character;
            s.workingString[n] = 0;
        }
        node->next = s.freeList;
        s.freeList = node;
        node = next;
    }
    // The combined modifiers from their left and right keys.
    for (int32_t k = 16; k <= 18; ++k)
    {
        // Code 16 combines 160 and 161, 17 combines 162 and 163, and 18 combines 164 and 165. The
        // results replace whatever events with codes 16 to 18 set directly.
        const int32_t l = 160 + 2 * (k - 16), r = l + 1;
        s.keyDown[k] = s.keyDown[l] | s.keyDown[r];
        s.keyPressed[k] = s.keyPressed[l] | s.keyPressed[r];
        // Released only once neither side is held: letting go of 160 while 161 is down gives no
        // release of 16.
        s.keyReleased[k] = (s.keyReleased[l] | s.keyReleased[r]) && !s.keyDown[k];
    }
    PublishWorkingString();
    for (int32_t d = 0; d < IO_DEVICES; ++d)
    {
        // Edges come from comparing this drain's flags with the last one's. If several buttons go
        // down together, the highest number ends up in mouseButton and mouseLastButton.
        const int32_t flags = s.deviceFlags[d], previous = s.previousFlags[d];
        for (int32_t b = 1; b <= IO_BUTTONS; ++b)
        {
            const int32_t bit = 1 << (b - 1), i = d * IO_BUTTONS + b - 1;
            if (flags & bit)
            {
                s.buttonDown[i] = 1;
                if (!(previous & bit))
                {
                    s.buttonPressed[i] = 1;
                    s.mouseButton[d] = s.mouseLastButton[d] = b;
                }
            }
            else
            {
                s.buttonDown[i] = 0;
                if (previous & bit)
                {
                    s.buttonReleased[i] = 1;
                    // Only the release of the current button resets it to 0; mouseLastButton keeps
                    // its value.
                    if (s.mouseButton[d] == b) s.mouseButton[d] = 0;
                }
            }
        }
        s.previousFlags[d] = flags;
    }
    // Only the sign of the amount counts, and only for device 0. Zeroing it afterwards makes one
    // movement show for one frame.
    s.wheelUp[0] = s.wheelAmount > 0;
    s.wheelDown[0] = s.wheelAmount < 0;
    s.wheelAmount = 0;
}

// =============================================================================
// [SECTION] the queue
// =============================================================================

void IO_QueueKeyEvent(int32_t kind, int32_t key, uint32_t character, uint8_t source)
{
    IOState& s = g_IO;
    // Nodes are recycled through the free list that the drain fills, so memory is allocated only
    // when that list is empty. If the allocation fails, the event is dropped.
    InputEventNode* node = s.freeList;
    if (node)
        s.freeList = node->next;
    else
    {
        void* block = MemMgr_Alloc(sizeof(InputEventNode));
        if (!block) return;
        node = new (block) InputEventNode();
    }
    node->next = nullptr;
    node->kind = kind;
    // The map is applied here and not in the drain, so changing it later does not affect events
    // already queued.
    node->key = IO_KeyGetMap(key);
    node->character = character;
    node->source = source;
    // Remembers the key that was current before this press, for the fallback when the new key is
    // released.
    if (kind == 0) s.anchorKey = s.currentKey;
    if (s.tail)
        s.tail->next = node;
    else
        s.head = node;
    s.tail = node;
}

void IO_QueueDeviceKeyEvent(int32_t kind, int32_t key, uint32_t character)
{
    IO_QueueKeyEvent(kind, key, character, 1);
}

// Replaces the text being typed with a whole string of code points. It writes the working string
// only, so IO_GetKeyboardString shows the text after the next drain publishes it.
void IO_SetKeyboardText(const uint32_t* codePoints, int32_t count)
{
    IOState& s = g_IO;
    memset(s.workingString, 0, sizeof s.workingString);
    // The string holds IO_STRING_MAX characters and its terminator: never more.
    if (count > IO_STRING_MAX) count = IO_STRING_MAX;
    if (count < 1 || !codePoints)
    {
        s.keyboardStringLength = 0;
        return;
    }
    memcpy(s.workingString, codePoints, sizeof(uint32_t) * (size_t)count);
    s.workingString[count] = 0;
    s.keyboardStringLength = count;
    // The last character also stands in as the last and current key. Empty or null text returns
    // earlier and leaves those three values alone.
    const uint32_t last = codePoints[count - 1];
    s.lastChar = last;
    s.lastKey = (int32_t)last;
    s.currentKey = (int32_t)last;
}

void IO_SetRawMouse(int32_t device, int32_t x, int32_t y)
{
    if (device < 0 || device >= IO_DEVICES) return;
    g_IO.rawX[device] = x;
    g_IO.rawY[device] = y;
    // The state file stores only this copy of device 0's position, and IO_ReadStateFrame passes it
    // back through this function.
    if (device == 0)
    {
        g_IO.device0X = x;
        g_IO.device0Y = y;
    }
}

// =============================================================================
// [SECTION] accessors
// =============================================================================

bool IO_KeyIsDown(int32_t key)
{
    return KeyInRange(key) && g_IO.keyDown[key];
}
bool IO_KeyWasPressed(int32_t key)
{
    return KeyInRange(key) && g_IO.keyPressed[key];
}
bool IO_KeyWasReleased(int32_t key)
{
    return KeyInRange(key) && g_IO.keyReleased[key];
}
void IO_KeyClear(int32_t key)
{
    if (!KeyInRange(key)) return;
    // A held key counts as up from here on: its next down event is a new press, and its release is
    // not reported. The combined codes 16 to 18 are rebuilt from their sides at the next drain.
    g_IO.keyDown[key] = g_IO.keyPressed[key] = g_IO.keyReleased[key] = 0;
}
int32_t IO_KeyGetMap(int32_t key)
{
    // Codes above 255 pass through unmapped and negative ones become 0. The drain treats both as
    // events without a key code.
    if (key > 255) return key;
    return KeyInRange(key) ? g_IO.keyMap[key] : 0;
}
void IO_KeySetMap(int32_t key, int32_t target)
{
    // The target is stored unchecked; one outside 1..255 makes the key act as a no-code event.
    if (KeyInRange(key)) g_IO.keyMap[key] = target;
}
void IO_KeyResetMap()
{
    for (int32_t k = 0; k < IO_KEYS; ++k)
        g_IO.keyMap[k] = k;
}
int32_t IO_GetLastKey()
{
    return g_IO.lastKey;
}
void IO_SetLastKey(int32_t key)
{
    g_IO.lastKey = key;
}
int32_t IO_GetCurrentKey()
{
    return g_IO.currentKey;
}
void IO_SetCurrentKey(int32_t key)
{
    if (KeyInRange(key)) g_IO.currentKey = key;
}
// Optional hook, run by the drain for each handled key-down event with a nonzero character.
void (*g_IO_TypedCharacter)(uint32_t character) = nullptr;

uint32_t IO_GetLastChar()
{
    return g_IO.lastChar;
}
void IO_SetLastChar(uint32_t c)
{
    g_IO.lastChar = c;
}

const char* IO_GetLastCharText()
{
    // Room for four UTF-8 bytes and the terminator. The buffer is shared, so the next call
    // overwrites the returned text.
    static char s_text[5];
    const uint32_t c = g_IO.lastChar;
    size_t n = 0;
    // Beyond the Unicode range only the low byte is kept, so 0x110041 gives "A".
    if (c > 0x10FFFF)
        s_text[n++] = (char)(c & 0xFF);
    else
        n = EncodeUtf8(c, s_text);
    s_text[n] = 0;
    return s_text;
}

const char* IO_GetKeyboardString()
{
    // Sized for four bytes per character plus the terminator. The returned pointer stays valid,
    // but its text changes with the next call.
    static char s_text[IO_STRING_MAX * 4 + 1];
    size_t n = 0;
    for (int32_t i = 0; i < IO_STRING_MAX && g_IO.keyboardString[i]; ++i)
        n += EncodeUtf8(g_IO.keyboardString[i], s_text + n);
    s_text[n] = 0;
    return s_text;
}

void IO_SetKeyboardString(const char* utf8)
{
    IOState& s = g_IO;
    int32_t count = 0;
    if (utf8)
    {
        count = Utf8_CharCount(utf8);
        // The limit counts characters, not bytes; the array has one more element for the
        // terminator. Null text leaves count at 0 and empties the string.
        if (count > IO_STRING_MAX) count = IO_STRING_MAX;
        const char* p = utf8;
        for (int32_t i = 0; i < count; ++i)
            s.keyboardString[i] = Utf8_DecodeChar(&p);
    }
    s.keyboardString[count] = 0;
    s.keyboardStringLength = count;
    // Without this copy the next drain would publish the old working string over the new text.
    CopyPublishedOverWorking();
}

bool IO_MouseButtonIsDown(int32_t button, int32_t device)
{
    const int32_t i = ButtonSlot(button, device);
    return i >= 0 && g_IO.buttonDown[i];
}
bool IO_MouseButtonWasPressed(int32_t button, int32_t device)
{
    const int32_t i = ButtonSlot(button, device);
    return i >= 0 && g_IO.buttonPressed[i];
}
bool IO_MouseButtonWasReleased(int32_t button, int32_t device)
{
    const int32_t i = ButtonSlot(button, device);
    return i >= 0 && g_IO.buttonReleased[i];
}
void IO_MouseButtonClear(int32_t button, int32_t device)
{
    const int32_t i = ButtonSlot(button, device);
    // Lasts until the next drain, which sets buttonDown again from deviceFlags if the button is
    // still held. It does not count as a new press, since previousFlags still has the bit.
    if (i >= 0) g_IO.buttonDown[i] = g_IO.buttonPressed[i] = g_IO.buttonReleased[i] = 0;
}
bool IO_MouseWheelUp(int32_t device)
{
    return device >= 0 && device < IO_DEVICES && g_IO.wheelUp[device];
}
bool IO_MouseWheelDown(int32_t device)
{
    return device >= 0 && device < IO_DEVICES && g_IO.wheelDown[device];
}
int32_t IO_GetMouseButton(int32_t device)
{
    return device >= 0 && device < IO_DEVICES ? g_IO.mouseButton[device] : 0;
}
void IO_SetMouseButton(int32_t device, int32_t button)
{
    // Button 0 is refused here, so this cannot set the value to "none".
    if (device >= 0 && device < IO_DEVICES && button >= 1 && button <= IO_BUTTONS)
        g_IO.mouseButton[device] = button;
}
int32_t IO_GetMouseLastButton(int32_t device)
{
    return device >= 0 && device < IO_DEVICES ? g_IO.mouseLastButton[device] : 0;
}
void IO_SetMouseLastButton(int32_t device, int32_t button)
{
    if (device >= 0 && device < IO_DEVICES && button >= 1 && button <= IO_BUTTONS)
        g_IO.mouseLastButton[device] = button;
}
int32_t IO_GetRawMouseX(int32_t device)
{
    return device >= 0 && device < IO_DEVICES ? g_IO.rawX[device] : 0;
}
int32_t IO_GetRawMouseY(int32_t device)
{
    return device >= 0 && device < IO_DEVICES ? g_IO.rawY[device] : 0;
}
float IO_RawToGuiX(float x, float y)
{
    const float* m = g_GuiInverse;
    // Treats the point as z = 0 and does not divide by w. With m[0] = 0.5, m[4] = 0 and m[12] =
    // 10, x = 100 gives 60.
    return x * m[0] + y * m[4] + m[12];
}
float IO_RawToGuiY(float x, float y)
{
    const float* m = g_GuiInverse;
    return x * m[1] + y * m[5] + m[13];
}
void IO_RawToGui(float* outX, float* outY, float x, float y)
{
    // Either output may be null when the caller needs just one coordinate.
    if (outX) *outX = IO_RawToGuiX(x, y);
    if (outY) *outY = IO_RawToGuiY(x, y);
}

// =============================================================================
// [SECTION] the state file
// =============================================================================

namespace
{
// Native little-endian fields in the record's order; one walker for both ways.
template <bool Write> struct FrameWalker
{
    // Cursor into the frame buffer, moved on by Field. The buffer must hold everything that All
    // passes.
    uint8_t* p;
    template <typename T> void Field(T* v, size_t n = 1)
    {
        // memcpy lets a field start at any byte, because fields are packed without padding between
        // them.
        if constexpr (Write)
            memcpy(p, v, sizeof(T) * n);
        else
            memcpy(v, p, sizeof(T) * n);
        p += sizeof(T) * n;
    }
    // The order, types and counts here are the file format. Frames carry no version or field tags,
    // so any change makes existing recordings read wrongly, and the total must stay equal to
    // IO_STATE_FRAME_SIZE.
    void All()
    {
        IOState& s = g_IO;
        Field(&s.lastChar);
        Field(s.keyboardString, IO_STRING_MAX + 1);
        Field(&s.lastKey);
        Field(&s.currentKey);
        Field(s.keyDown, IO_KEYS);
        Field(s.keyReleased, IO_KEYS);
        Field(s.keyPressed, IO_KEYS);
        Field(s.mouseLastButton, IO_DEVICES);
        Field(s.mouseButton, IO_DEVICES);
        Field(s.buttonDown, IO_DEVICES * IO_BUTTONS);
        Field(s.buttonReleased, IO_DEVICES * IO_BUTTONS);
        Field(s.buttonPressed, IO_DEVICES * IO_BUTTONS);
        Field(s.wheelUp, IO_DEVICES);
        Field(s.wheelDown, IO_DEVICES);
        Field(&s.device0X);
        Field(&s.device0Y);
    }
};
} // namespace

void IO_WriteStateFrame(uint8_t* out)
{
    FrameWalker<true>{out}.All();
}

void IO_ReadStateFrame(const uint8_t* in)
{
    // The cast is harmless because the reading walker copies only out of the buffer.
    FrameWalker<false>{const_cast<uint8_t*>(in)}.All();
    IOState& s = g_IO;
    // The string is read as stored; its terminator is the state's, not the file's.
    s.keyboardString[IO_STRING_MAX] = 0;
    // The length is not stored in the frame, so it is counted again up to the first zero.
    int32_t n = 0;
    while (n < IO_STRING_MAX && s.keyboardString[n])
        ++n;
    s.keyboardStringLength = n;
    CopyPublishedOverWorking();
    // Any nonzero byte from the file becomes 1, the value the live update uses for a set flag.
    for (uint8_t* flags : {s.keyDown, s.keyReleased, s.keyPressed})
        for (int32_t k = 0; k < IO_KEYS; ++k)
            flags[k] = flags[k] != 0;
    // Only device0X and device0Y were loaded; this brings rawX and rawY of device 0 in line with
    // them.
    IO_SetRawMouse(0, s.device0X, s.device0Y);
}
