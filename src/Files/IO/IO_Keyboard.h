// The on-screen keyboard's services (Keyboard_*): on this host the "on-screen
// keyboard" is the window's text input. Shown, it goes hidden -> showing ->
// visible (hiding -> hidden when hidden again), each step posting a "virtual
// keyboard status" system event; while it is visible the text typed into the
// window edits its text field, whose every change reaches keyboard_string through
// IO_SetKeyboardText. The field holds at most IO_STRING_MAX code points: text
// beyond that is dropped, never written past the field. The window's keyboard
// covers none of the game view, so its height is 0.
#pragma once
#include <cstdint>

enum KeyboardStatus : int32_t
{
    KEYBOARD_HIDING = 0,
    KEYBOARD_HIDDEN = 1,
    KEYBOARD_SHOWING = 2,
    KEYBOARD_VISIBLE = 3,
};

void Keyboard_ToggleVirtual(bool show, int32_t keyboardType, int32_t returnKey, int32_t capitalisation,
                            bool predictive, const uint32_t* text, int32_t length);
bool Keyboard_GetVirtualStatus();
int32_t Keyboard_GetVirtualHeight();
int32_t Keyboard_GetStatus();
// Replaces the field's text (a script set keyboard_string).
void Keyboard_SetVirtualText(const char* utf8);
// Text typed into the window while the keyboard is visible; false when it is not.
bool Keyboard_TypeText(const char* utf8);
// Backspace typed into the window while the keyboard is visible.
bool Keyboard_TypeBackspace();
// Back to hidden with an empty field (start-up).
void Keyboard_Reset();
