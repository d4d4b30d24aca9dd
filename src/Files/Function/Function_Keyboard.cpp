// The keyboard and mouse builtins (see the header).
#include "Files/Function/Function_Keyboard.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Run/Run_Gesture.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Keyboard.h"

namespace
{
// Turns script arguments into integers and hands them to the input layer, which owns the key,
// button and wheel state. A check goes from its macro-made builtin through KeyState or ButtonState
// to CodeState, which settles the codes for none and any by scanning a range. The commands hold no
// state of their own: they queue key events, change the key map, clear input, set the double-tap
// switch or toggle the on-screen keyboard. InitKeyboardFunctions ties the script names to these
// functions, and several names share one function that does nothing.
int32_t IntArg(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGI32(args, i) : 0;
}

// One state of code c: `none` is true when no code of first..last is set, `any`
// when one is, first..last reads that code itself, anything else false.
template <typename State>
bool CodeState(State state, int32_t c, int32_t none, int32_t any, int32_t first, int32_t last)
{
    // The two special codes need a scan of the range. For buttons (none 0, any -1, range 1..5)
    // with button 2 down, the scan stops at 2, so -1 gives true and 0 gives false.
    if (c == none || c == any)
    {
        bool set = false;
        for (int32_t i = first; i <= last && !set; ++i)
            set = state(i);
        return c == none ? !set : set;
    }
    // The range test comes first, so state is not called here with a code outside first..last;
    // button 9 reads false without a lookup.
    return c >= first && c <= last && state(c);
}
// Keys: 0 none held, 1 any held, 2..255 that key (the scan covers 0..255).
bool KeyState(bool (*state)(int32_t), int32_t k)
{
    // The scan starts at 0, so a state set at entry 0 or 1 also counts as a held key.
    if (k == 0 || k == 1) return CodeState(state, k, 0, 1, 0, IO_KEYS - 1);
    // Negative numbers stop here; numbers past the last key are passed on, and the state function
    // answers for them.
    return k >= 2 && state(k);
}
// Buttons of device 0: 0 none held, -1 any held, 1..5 that button.
bool ButtonState(bool (*state)(int32_t, int32_t), int32_t b)
{
    // The lambda pins the device to 0, because CodeState passes one number while the button
    // functions take a button and a device.
    return CodeState([state](int32_t i) { return state(i, 0); }, b, 0, -1, 1, IO_BUTTONS);
}

// A missing argument becomes 0 through IntArg, so the builtin then asks whether no key is set. The
// answer is a real 1 or 0, not a bool.
#define KEY_CHECK(NAME, STATE)                                                                               \
    void NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                    \
    {                                                                                                        \
        RValue_SetReal(result, KeyState(STATE, IntArg(args, argc, 0)) ? 1.0 : 0.0);                          \
    }
// The codes 0 and 1 work on the state each line names: keyboard_check_pressed(0) asks whether no
// key was pressed, not whether none is held.
KEY_CHECK(F_KeyboardCheck, IO_KeyIsDown)
KEY_CHECK(F_KeyboardCheckPressed, IO_KeyWasPressed)
KEY_CHECK(F_KeyboardCheckReleased, IO_KeyWasReleased)
#undef KEY_CHECK

#define BUTTON_CHECK(NAME, STATE)                                                                            \
    void NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                    \
    {                                                                                                        \
        RValue_SetReal(result, ButtonState(STATE, IntArg(args, argc, 0)) ? 1.0 : 0.0);                       \
    }
BUTTON_CHECK(F_MouseCheckButton, IO_MouseButtonIsDown)
BUTTON_CHECK(F_MouseCheckButtonPressed, IO_MouseButtonWasPressed)
BUTTON_CHECK(F_MouseCheckButtonReleased, IO_MouseButtonWasReleased)
#undef BUTTON_CHECK

void F_Nothing(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*) {}

// The event goes into the queue, not straight into the key state; the first number, 0 here and 1
// in the release builtin, tells the two apart.
void F_KeyboardKeyPress(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t key = IntArg(args, argc, 0);
    IO_QueueKeyEvent(0, key, (uint32_t)key, 0);
}
void F_KeyboardKeyRelease(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t key = IntArg(args, argc, 0);
    IO_QueueKeyEvent(1, key, (uint32_t)key, 0);
}
void F_KeyboardSetMap(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    IO_KeySetMap(IntArg(args, argc, 0), IntArg(args, argc, 1));
}
void F_KeyboardGetMap(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, IO_KeyGetMap(IntArg(args, argc, 0)));
}
void F_KeyboardUnsetMap(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    IO_KeyResetMap();
}
void F_MouseWheelUp(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, IO_MouseWheelUp(0) ? 1.0 : 0.0);
}
void F_MouseWheelDown(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, IO_MouseWheelDown(0) ? 1.0 : 0.0);
}
void F_KeyboardVirtualShow(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The keyboard starts with the current keyboard string as its text.
    const uint32_t* text = g_IO.keyboardString;
    // The length counts 32-bit units, not bytes. The limit is tested before the unit is read, so a
    // full string without a closing zero stops at IO_STRING_MAX.
    int32_t length = 0;
    while (length < IO_STRING_MAX && text[length])
        ++length;
    // The fourth argument is optional: without it the flag is false and args[3] is not read.
    Keyboard_ToggleVirtual(true, IntArg(args, argc, 0), IntArg(args, argc, 1), IntArg(args, argc, 2),
                           argc > 3 && VXGB(args, 3), text, length);
}
void F_KeyboardVirtualHide(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Keyboard_ToggleVirtual(false, 0, 0, 0, false, nullptr, 0);
}
void F_KeyboardVirtualStatus(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetBool(result, Keyboard_GetVirtualStatus());
}
void F_KeyboardVirtualHeight(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Keyboard_GetVirtualHeight());
}
void F_KeyboardClear(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    IO_KeyClear(IntArg(args, argc, 0));
}
void F_MouseClear(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t b = IntArg(args, argc, 0);
    // Button -1 clears the whole range one by one, in line with its meaning in the checks; another
    // number goes to the input layer as it is.
    if (b == -1)
        for (int32_t i = 1; i <= IO_BUTTONS; ++i)
            IO_MouseButtonClear(i, 0);
    else
        IO_MouseButtonClear(b, 0);
}
void F_IoClear(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    IO_ClearAll();
}
void F_DeviceMouseDbclickEnable(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Testing argc first keeps args from being read in a call without arguments, which turns
    // double tap off.
    g_IO.doubleTapEnabled = argc > 0 && VXGB(args, 0);
}
} // namespace

void InitKeyboardFunctions()
{
    Function_Add("keyboard_get_numlock", F_Nothing, 0, false);
    Function_Add("keyboard_set_numlock", F_Nothing, 1, false);
    Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1, false);
    Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1, false);
    Function_Add("keyboard_set_map", F_KeyboardSetMap, 2, false);
    Function_Add("keyboard_get_map", F_KeyboardGetMap, 1, false);
    Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0, false);
    Function_Add("keyboard_check", F_KeyboardCheck, 1, false);
    Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1, false);
    Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1, false);
    // The direct check is the same function as keyboard_check, so both see the same state and the
    // same special codes.
    Function_Add("keyboard_check_direct", F_KeyboardCheck, 1, false);
    Function_Add("mouse_check_button", F_MouseCheckButton, 1, false);
    Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1, false);
    Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1, false);
    Function_Add("mouse_wheel_up", F_MouseWheelUp, 0, false);
    Function_Add("mouse_wheel_down", F_MouseWheelDown, 0, false);
    Function_Add("keyboard_virtual_show", F_KeyboardVirtualShow, 4, false);
    Function_Add("keyboard_virtual_hide", F_KeyboardVirtualHide, 0, false);
    Function_Add("keyboard_virtual_status", F_KeyboardVirtualStatus, 0, false);
    Function_Add("keyboard_virtual_height", F_KeyboardVirtualHeight, 0, false);
    Function_Add("keyboard_virtual_set_position", F_Nothing, 2, false);
    Function_Add("keyboard_clear", F_KeyboardClear, 1, false);
    Function_Add("mouse_clear", F_MouseClear, 1, false);
    Function_Add("io_clear", F_IoClear, 0, false);
    Function_Add("device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0, false);
    Function_Add("browser_input_capture", F_Nothing, 1, false);
    Gesture_RegisterFunctions();
}
