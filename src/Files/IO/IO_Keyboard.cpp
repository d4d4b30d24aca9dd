// The on-screen keyboard's services (see the header).
#include "Files/IO/IO_Keyboard.h"

#include "Files/Base/Utf8.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/IO_Input.h"

namespace
{
// Keeps the on-screen keyboard's status and text field together in s_field, which starts hidden
// and empty. Show and hide requests walk the status through its steps, and Become posts an event
// for each one. Typed text and backspaces are taken only while the status is visible, and then the
// whole field goes to IO_SetKeyboardText. Text that arrives with a show request or through
// Keyboard_SetVirtualText changes the field alone and is not sent on.
struct KeyboardField
{
    int32_t status = KEYBOARD_HIDDEN;
    int32_t type = 0, returnKey = 0, capitalisation = 0;
    bool predictive = false;
    uint32_t text[IO_STRING_MAX] = {};
    int32_t length = 0;
};
KeyboardField s_field;

const char* StatusName(int32_t status)
{
    // Indexed by KeyboardStatus, so the order must follow the enum: 0 gives "hiding", 3 gives
    // "visible".
    static const char* const names[] = {"hiding", "hidden", "showing", "visible"};
    return status >= 0 && status <= 3 ? names[status] : "unknown";
}

void Become(int32_t status)
{
    s_field.status = status;
    AsyncEvent_Post(AsyncMap_Create(3, "event_type", 0.0, "virtual keyboard status", "screen_height",
                                    (double)Keyboard_GetVirtualHeight(), nullptr, "keyboard_status", 0.0,
                                    StatusName(status)),
                    ASYNC_EVENT_SYSTEM);
}

void TextChanged()
{
    IO_SetKeyboardText(s_field.text, s_field.length);
}
} // namespace

void Keyboard_ToggleVirtual(bool show, int32_t keyboardType, int32_t returnKey, int32_t capitalisation,
                            bool predictive, const uint32_t* text, int32_t length)
{
    if (!show)
    {
        if (s_field.status == KEYBOARD_HIDDEN) return;
        Become(KEYBOARD_HIDING);
        Become(KEYBOARD_HIDDEN);
        return;
    }
    s_field.type = keyboardType;
    s_field.returnKey = returnKey;
    s_field.capitalisation = capitalisation >= 1 && capitalisation <= 3 ? capitalisation : 0;
    s_field.predictive = predictive;
    // Null text keeps what the field already holds; a zero or negative length empties it.
    if (text)
    {
        if (length > IO_STRING_MAX) length = IO_STRING_MAX;
        s_field.length = length > 0 ? length : 0;
        for (int32_t i = 0; i < s_field.length; ++i)
            s_field.text[i] = text[i];
    }
    // Already up: the new settings and text are kept, but no status event is posted again.
    if (s_field.status == KEYBOARD_VISIBLE || s_field.status == KEYBOARD_SHOWING) return;
    Become(KEYBOARD_SHOWING);
    Become(KEYBOARD_VISIBLE);
}

bool Keyboard_GetVirtualStatus()
{
    return s_field.status == KEYBOARD_SHOWING || s_field.status == KEYBOARD_VISIBLE;
}

int32_t Keyboard_GetVirtualHeight()
{
    return 0;
}

int32_t Keyboard_GetStatus()
{
    return s_field.status;
}

void Keyboard_SetVirtualText(const char* utf8)
{
    s_field.length = 0;
    if (!utf8) return;
    // The limit counts code points, not bytes; each decode moves utf8 on to the next character.
    while (*utf8 && s_field.length < IO_STRING_MAX)
        s_field.text[s_field.length++] = Utf8_DecodeChar(&utf8);
}

bool Keyboard_TypeText(const char* utf8)
{
    if (s_field.status != KEYBOARD_VISIBLE || !utf8) return false;
    // A full field takes nothing more.
    while (*utf8 && s_field.length < IO_STRING_MAX)
        s_field.text[s_field.length++] = Utf8_DecodeChar(&utf8);
    TextChanged();
    return true;
}

bool Keyboard_TypeBackspace()
{
    if (s_field.status != KEYBOARD_VISIBLE) return false;
    // Removes one code point, however many UTF-8 bytes it had. An empty field stays at 0 and is
    // still sent on.
    if (s_field.length > 0) --s_field.length;
    TextChanged();
    return true;
}

void Keyboard_Reset()
{
    s_field = KeyboardField{};
}
