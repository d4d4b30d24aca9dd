// The runner's input state: the keyboard (held, pressed and released keys, the
// typed text, the last key and character), ten mouse or touch devices (buttons,
// wheel, raw positions), the key event queue that feeds the keyboard, and the
// once-a-frame step (IO_BeginFrame) that turns queued events and the game view's
// device flags into what scripts read during the frame.
//
// Producers: the game view's touch and key capture (Host_Input), the on-screen
// keyboard's text (IO_SetKeyboardText) and keyboard_key_press / _release.
// Readers: the keyboard and mouse builtins, the input variables, the input event
// passes, input recording and virtual keys. Main thread only; one instance.
//
// Key codes are 0..255; a key event whose code lies outside 1..255 only sets the
// three no-code flags. A key changes at most once per drain: its second event in a
// frame waits for the next one. Nodes of the queue are pooled on a free list.
//
// Device flags (written by the game view): bits 0..4 buttons 1..5 held, bit 30 a
// press made by a touch, bit 31 a press the double-tap rule turned into button 2.
//
// The state file of the "-record FILE" and "-playback FILE" switches holds one
// 5,138-byte record per frame (IO_STATE_FRAME_SIZE), no header; with both
// switches the file is played back and nothing is recorded.
#pragma once
#include <cstdint>
#include <cstdio>

inline constexpr int32_t IO_KEYS = 256;
inline constexpr int32_t IO_DEVICES = 10;
inline constexpr int32_t IO_BUTTONS = 5;
inline constexpr int32_t IO_STRING_MAX = 1024; // characters of keyboard_string
inline constexpr int32_t IO_TOUCH_EVENTS = 128;
inline constexpr int64_t IO_DOUBLE_TAP_WINDOW = 300000;
inline constexpr size_t IO_STATE_FRAME_SIZE = 5138;

struct InputEventNode
{
    InputEventNode* next = nullptr;
    int32_t kind = 0; // 0 down, 1 up; other kinds only mark the key handled
    int32_t key = 0;  // already remapped
    uint32_t character = 0;
    uint8_t source = 0; // 0 script, 1 hardware
};

// One touch-event entry the game view writes per redraw: flags (bit 31 written,
// bit 0 began since the last redraw), x, y (pixels), a spare word, the device slot.
struct IOTouchEvent
{
    int32_t flags = 0, x = 0, y = 0, spare = 0, device = -1;
};

struct IOState
{
    // ---- keyboard
    uint8_t keyDown[IO_KEYS] = {}, keyPressed[IO_KEYS] = {}, keyReleased[IO_KEYS] = {};
    uint8_t noCodePressed = 0, noCodeReleased = 0, noCodeDown = 0;
    int32_t lastKey = 0;                             // keyboard_lastkey
    int32_t currentKey = 0;                          // keyboard_key
    uint32_t lastChar = 0;                           // keyboard_lastchar
    uint32_t keyboardString[IO_STRING_MAX + 1] = {}; // published
    int32_t keyboardStringLength = 0;                // of the working string
    uint32_t workingString[IO_STRING_MAX + 1] = {};
    uint8_t keyHandled[IO_KEYS] = {};
    int32_t keyMap[IO_KEYS] = {};
    int32_t anchorKey = 0;
    InputEventNode *head = nullptr, *tail = nullptr, *freeList = nullptr;
    bool drainedOnce = false;
    // ---- mouse and touch devices (button b of device d at d*5 + b - 1)
    uint8_t buttonDown[IO_DEVICES * IO_BUTTONS] = {}, buttonPressed[IO_DEVICES * IO_BUTTONS] = {},
                                    buttonReleased[IO_DEVICES * IO_BUTTONS] = {};
    int32_t mouseButton[IO_DEVICES] = {}, mouseLastButton[IO_DEVICES] = {};
    uint8_t wheelUp[IO_DEVICES] = {}, wheelDown[IO_DEVICES] = {};
    float wheelAmount = 0; // positive is up, since the last frame
    int32_t deviceFlags[IO_DEVICES] = {}, previousFlags[IO_DEVICES] = {};
    uint8_t doubleTapEnabled = 1;
    int32_t tapPreviousFlags[IO_DEVICES] = {};
    // No press yet: the first press is never the second of a double tap.
    int64_t lastPressTime[IO_DEVICES] = {-IO_DOUBLE_TAP_WINDOW, -IO_DOUBLE_TAP_WINDOW, -IO_DOUBLE_TAP_WINDOW,
                                         -IO_DOUBLE_TAP_WINDOW, -IO_DOUBLE_TAP_WINDOW, -IO_DOUBLE_TAP_WINDOW,
                                         -IO_DOUBLE_TAP_WINDOW, -IO_DOUBLE_TAP_WINDOW, -IO_DOUBLE_TAP_WINDOW,
                                         -IO_DOUBLE_TAP_WINDOW};
    int32_t rawX[IO_DEVICES] = {}, rawY[IO_DEVICES] = {};
    int32_t device0X = 0, device0Y = 0;
    IOTouchEvent touchEvents[IO_TOUCH_EVENTS];
    // ---- the -record / -playback state file
    bool record = false, playback = false;
    FILE* stateFile = nullptr;
};
extern IOState g_IO;

// ---- frame and life cycle ------------------------------------------------------------
void IO_Init();
void IO_Shutdown();
void IO_ClearAll();
void IO_BeginFrame();
void IO_UpdateLive();
void IO_ProcessEventQueue();

// ---- producers ---------------------------------------------------------------------------
void IO_QueueKeyEvent(int32_t kind, int32_t key, uint32_t character, uint8_t source);
void IO_QueueDeviceKeyEvent(int32_t kind, int32_t key, uint32_t character);
// The on-screen keyboard's text after a change; at most IO_STRING_MAX code points are taken.
void IO_SetKeyboardText(const uint32_t* codePoints, int32_t count);
// The game view's capture: a device's raw position in window pixels.
void IO_SetRawMouse(int32_t device, int32_t x, int32_t y);

// ---- accessors (indices out of range read 0 and are ignored on write) -------------------
bool IO_KeyIsDown(int32_t key);
bool IO_KeyWasPressed(int32_t key);
bool IO_KeyWasReleased(int32_t key);
void IO_KeyClear(int32_t key);
int32_t IO_KeyGetMap(int32_t key);
void IO_KeySetMap(int32_t key, int32_t target);
void IO_KeyResetMap();
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
int32_t IO_GetCurrentKey();
void IO_SetCurrentKey(int32_t key);
uint32_t IO_GetLastChar();
// Where each typed character (a key-down event's code point) also goes: the
// debug overlay's text fields (filled in by the overlay before main).
extern void (*g_IO_TypedCharacter)(uint32_t character);
void IO_SetLastChar(uint32_t c);
// keyboard_lastchar as UTF-8 (a shared buffer); a value past the last code point
// (a byte a script stored, sign-extended) gives its low byte.
const char* IO_GetLastCharText();
// UTF-8 of the published string in one shared buffer the next call overwrites.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* utf8);
bool IO_MouseButtonIsDown(int32_t button, int32_t device);
bool IO_MouseButtonWasPressed(int32_t button, int32_t device);
bool IO_MouseButtonWasReleased(int32_t button, int32_t device);
void IO_MouseButtonClear(int32_t button, int32_t device);
bool IO_MouseWheelUp(int32_t device);
bool IO_MouseWheelDown(int32_t device);
int32_t IO_GetMouseButton(int32_t device);
void IO_SetMouseButton(int32_t device, int32_t button);
int32_t IO_GetMouseLastButton(int32_t device);
void IO_SetMouseLastButton(int32_t device, int32_t button);
int32_t IO_GetRawMouseX(int32_t device);
int32_t IO_GetRawMouseY(int32_t device);
// The window-to-GUI matrix the input maps raw window pixels with (column-major,
// as Matrix4): identity until the GUI display builds its transform, which keeps
// its inverse here (Display_Gui).
extern float g_GuiInverse[16];
// Raw window pixels to GUI units through the display's window-to-GUI matrix as
// its last GUI transform left it (x*m00 + y*m10 + m30, x*m01 + y*m11 + m31).
float IO_RawToGuiX(float x, float y);
float IO_RawToGuiY(float x, float y);
void IO_RawToGui(float* outX, float* outY, float x, float y);

// ---- the state file's frame record (for its writer, reader and tests) ---------------------
// Writes one frame of the state into out (IO_STATE_FRAME_SIZE bytes).
void IO_WriteStateFrame(uint8_t* out);
// Reads one frame back into the state.
void IO_ReadStateFrame(const uint8_t* in);
