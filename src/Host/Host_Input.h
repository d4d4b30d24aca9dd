// The game view's touch and key capture, and the scripted input source.
//
// Touches (fingers and the mouse's primary button) live in 64 touch records and
// take the first free of ten finger slots, which are the devices 0..9 of the input
// state; a press of another mouse button sets device 0's button bits without the
// touch bit. At the start of every redraw (HostInput_UpdateTouches) the live
// records become the frame's touch-event list and ended touches free their slots.
// Keys arrive as HID usages (SDL scancodes are HID usages) and become key events
// through the HID key table (HostInput_MapUsage).
//
// Producers: the SDL window (Host_Window) and, for headless runs, a script given
// with --input FILE. The script is text, one event a line:
//
//     FRAME VERB ARGS...      ; FRAME: the frame (0 = the first) before which it happens
//     # a comment; blank lines are skipped
//
// FRAME may also be "launch:N": the Nth redraw (0 = the first) of the launch,
// before the runner starts (the splash video and image).
//
// Verbs: "key down USAGE [CHAR]" and "key up USAGE [CHAR]" (HID usage, the key's
// own character as a code point), "press X Y [BUTTON]" and "release [BUTTON]"
// (mouse buttons 1 primary, 2 right, 3 middle, 4 and 5; the primary is a touch),
// "move X Y" (the pointer; drags a held primary button), "finger down ID X Y",
// "finger move ID X Y", "finger up ID", "tap X Y", "wheel AMOUNT" (up is positive),
// "text UTF8..." (typed into the on-screen keyboard: the rest of the line),
// "backspace", "link URL" (a universal link: the web page URL of a continued
// browsing activity, delivered at the next activation), "open URL [SOURCE]" (a URL
// of the application's own scheme opens it, from the application SOURCE), "focus
// lost", "focus gained" (the application resigns or becomes active), "background",
// "foreground" (it leaves the screen, it comes back), "tilt X Y Z" (the device's
// tilt in g, until the next). Positions are window pixels.
#pragma once
#include <cstdint>
#include <string>

inline constexpr int32_t HOST_TOUCH_RECORDS = 64;
inline constexpr int32_t HOST_FINGER_SLOTS = 10;
inline constexpr int32_t HOST_MOUSE_TOUCH = -1; // the touch id of the mouse's primary button

// ---- touch capture --------------------------------------------------------------------
// buttonMask: 0 or 1 a finger or the primary button; else the mouse buttons as bits
// (bit 1 button 2 .. bit 4 button 5).
void HostInput_TouchBegan(int64_t id, double x, double y, int32_t buttonMask);
void HostInput_TouchMoved(int64_t id, double x, double y);
void HostInput_TouchEnded(int64_t id);
void HostInput_Tap(double x, double y);
// The pointer moved without a touch: device 0's position.
void HostInput_PointerMoved(double x, double y);
void HostInput_Wheel(float amount);
// The start of a redraw: the frame's touch-event list.
void HostInput_UpdateTouches();
// Whether a touch with this id is held.
bool HostInput_TouchHeld(int64_t id);
// Whether a touch holds the finger slot (0..9).
bool HostInput_FingerSlotHeld(int32_t slot);

// ---- keys -----------------------------------------------------------------------------
// The HID key table: key code and character of a usage whose own character is
// ownChar (0 none); false for a usage that is not mapped.
bool HostInput_MapUsage(int32_t usage, uint32_t ownChar, int32_t* key, uint32_t* character);
void HostInput_Key(bool down, int32_t usage, uint32_t ownChar);
// Text typed into the window (UTF-8); it edits the on-screen keyboard's field while shown.
void HostInput_Text(const char* utf8);
void HostInput_Backspace();

// ---- the application's focus and life --------------------------------------------------
void HostInput_Focus(bool active);
// The application leaves the screen (the window minimised: true) or comes back.
void HostInput_Background(bool background);

// ---- the scripted source --------------------------------------------------------------
// Loads the script; false with the reason in *error (the line at fault).
bool HostInput_LoadScript(const char* path, std::string* error);
// Delivers the script's events of this frame.
void HostInput_RunScript(int64_t frame);
// Delivers the script's events of this redraw of the launch.
void HostInput_RunLaunchScript(int64_t redraw);
// Forgets the script and every touch (tests).
void HostInput_Reset();
