// The gamepad builtins (see the header).
#include "Files/Function/Function_Gamepad.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <string>

namespace
{
// Reads argument i as an integer, or gives 0 when the call brought fewer arguments. A missing
// device number therefore means device 0, not a bad device.
int32_t IntArg(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGI32(args, i) : 0;
}
// The slot of argument 0, or null (a bad device).
CGamepad* Pad(const RValue* args, int32_t argc)
{
    // Every builtin here that takes a device must allow for null, because the slot lookup is the
    // only range check on the script's number.
    return Gamepad_Get(IntArg(args, argc, 0));
}

void F_IsSupported(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Gamepad_IsSupported() ? 1 : 0);
}
void F_DeviceCount(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Gamepad_GetCount());
}
// Gives 0 both for a bad device and for a valid slot with nothing connected, so a script cannot
// tell the two apart here.
void F_IsConnected(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CGamepad* g = Pad(args, argc);
    RValue_SetReal(result, g && g->connected ? 1 : 0);
}
// Leaves the result untouched for a bad device, so the caller sees whatever default it held before
// the call.
void F_Description(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CGamepad* g = Pad(args, argc);
    if (g) RValue_SetString(&result, g->description);
}
// The threshold and the dead zone: read, and set only within 0..1.
template <float CGamepad::*Field>
void F_GetSetting(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Field is a pointer to member fixed at compile time, so this one body serves both the button
    // threshold and the axis dead zone.
    const CGamepad* g = Pad(args, argc);
    RValue_SetReal(result, g ? g->*Field : 0);
}
// The setter twin of F_GetSetting: Field picks the member to write and Refusal the error text for
// a value outside the range.
template <float CGamepad::*Field, const char* Refusal>
void F_SetSetting(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CGamepad* g = Pad(args, argc);
    // A bad device is ignored without an error, and this comes before the range test, so even an
    // out-of-range value raises nothing there.
    if (!g) return;
    const double v = argc > 1 ? VXGR(args, 1) : 0;
    // Written as a negated in-range test so that NaN, which fails both comparisons, is refused
    // too. Both ends are allowed: 0 and 1 are stored, 1.01 is an error and the old setting stays.
    if (!(v >= 0 && v <= 1))
        VM_Error("%s", Refusal);
    else
        g->*Field = (float)v;
}
// Named arrays rather than literals at the point of use, because a string literal cannot be a
// template argument.
constexpr char kThresholdRange[] = "Button threshold is outside the accepted range";
constexpr char kDeadZoneRange[] = "Axis dead zone is outside the accepted range";
void F_ButtonCount(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CGamepad* g = Pad(args, argc);
    RValue_SetReal(result, g ? g->ButtonCount() : 0);
}

// Test is the CGamepad query to run (down, pressed or released), so the three button checks share
// the same device lookup and code mapping.
template <bool (CGamepad::*Test)(int32_t) const>
void F_ButtonTest(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The device number is kept as well as the slot, since the button code is mapped per device
    // before the slot is asked about it.
    const int32_t device = IntArg(args, argc, 0);
    const CGamepad* g = Gamepad_Get(device);
    // The && stops at a null slot, so neither the mapping nor the query runs for a bad device.
    RValue_SetReal(result, g && (g->*Test)(Gamepad_MapButtonCode(device, IntArg(args, argc, 1))) ? 1 : 0);
}
void F_ButtonValue(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t device = IntArg(args, argc, 0);
    const CGamepad* g = Gamepad_Get(device);
    // Same path as F_ButtonTest, but the slot's value is returned as it is instead of being
    // reduced to 0 or 1.
    RValue_SetReal(result, g ? g->ButtonValue(Gamepad_MapButtonCode(device, IntArg(args, argc, 1))) : 0);
}
void F_AxisCount(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CGamepad* g = Pad(args, argc);
    RValue_SetReal(result, g ? g->AxisCount() : 0);
}
void F_AxisValue(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t device = IntArg(args, argc, 0);
    const CGamepad* g = Gamepad_Get(device);
    // Axis codes have their own mapping function; sending them through the button one would look
    // up the wrong table of codes.
    RValue_SetReal(result, g ? g->AxisValue(Gamepad_MapAxisCode(device, IntArg(args, argc, 1))) : 0);
}
void F_HatCount(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CGamepad* g = Pad(args, argc);
    RValue_SetReal(result, g ? g->HatCount() : 0);
}
void F_HatValue(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CGamepad* g = Pad(args, argc);
    // Unlike buttons and axes, the hat index goes to the slot as the script gave it, with no
    // mapping step.
    RValue_SetReal(result, g ? g->HatValue(IntArg(args, argc, 1)) : 0);
}
void F_SetVibration(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CGamepad* g = Pad(args, argc);
    // A strength the script left out counts as 0. Nothing is clamped here, so values pass on to
    // the slot as given.
    if (g) g->SetVibration(argc > 1 ? VXGF(args, 1) : 0, argc > 2 ? VXGF(args, 2) : 0);
}
// Shared body for builtins that are registered so scripts can call them but have no effect; the
// result is left untouched.
void F_Nothing(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*) {}
// Gives the option name for the console messages, or an empty text when the argument is missing or
// not a string, so a wrong type is not read as text.
const char* OptionName(const RValue* args, int32_t argc)
{
    return argc > 1 && RValue_Kind(args[1]) == RVK_String ? RValue_StringText(args[1]) : "";
}
void F_SetOption(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // No controller here has options.
    g_ConsoleOutput.Output("Failed to set option '%s' for gamepad %d.\n", OptionName(args, argc),
                           (int)IntArg(args, argc, 0));
    // Always false, whatever the device or option, so a script can detect the failure without
    // reading the console.
    RValue_SetBool(result, false);
}
void F_GetOption(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    g_ConsoleOutput.Output("Could not get option '%s' for gamepad %d.\n", OptionName(args, argc),
                           (int)IntArg(args, argc, 0));
    // Whatever the result holds is released before being overwritten, since plain assignment of
    // the undefined value is not relied on to do it.
    RValue_Free(&result);
    result = RValue_Undefined();
}
void F_TestMapping(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CGamepad* g = Pad(args, argc);
    if (!g || argc < 2) return;
    // The mapping is replaced only when the text parses; a bad text leaves the current one in
    // place. The parsed object is handed to the slot and not deleted here, unlike in
    // AddOneMapping.
    if (GamepadMapping* m = GamepadMapping_Parse(VXGS(args, 1))) g->SetMapping(m);
}
void F_RemoveMapping(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A null mapping is how a slot is told it has none; F_GetMapping then answers "no mapping".
    if (CGamepad* g = Pad(args, argc)) g->SetMapping(nullptr);
}
void F_GetMapping(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const CGamepad* g = Pad(args, argc);
    if (!g)
        RValue_SetString(&result, "device index out of range");
    else if (!g->mapping)
        RValue_SetString(&result, "no mapping");
    else
    {
        // The text is a separate allocation that must go back through MemMgr_Free, and only after
        // the result has been set from it.
        char* text = GamepadMapping_ToText(g->mapping);
        RValue_SetString(&result, text ? text : "");
        MemMgr_Free(text);
    }
}
void F_GetGuid(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // No GUID is ever set on this platform.
    RValue_SetString(&result, Pad(args, argc) ? "none" : "device index out of range");
}
// Parsing serves only as a check here: the host receives the original text, not the parsed object,
// which is deleted at the end. Without a host hook a valid mapping has no further effect.
void AddOneMapping(const char* text)
{
    GamepadMapping* m = GamepadMapping_Parse(text);
    if (!m)
        g_ConsoleOutput.Output("Unable to parse mapping string - %s\n", text ? text : "");
    else if (g_GamepadHostOps.addMapping)
        g_GamepadHostOps.addMapping(text);
    // Only a file adds to the list; the host keeps what it was given.
    delete m;
}
void F_AddMappingFromString(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    AddOneMapping(argc > 0 ? VXGS(args, 0) : "");
}
// Loads a mapping file and returns the count reported by the list, or 0 when nothing could be
// read.
int32_t AddMappingFile(const char* name)
{
    int32_t length = 0;
    char* text = nullptr;
    // A save file wins over a bundled one of the same name. The choice rests on existence, so a
    // save file that exists but cannot be read gives 0 and does not fall back to the bundle.
    if (name && LoadSave_SaveFileExists(name))
        text = LoadSave_ReadSaveFile(name, &length);
    else if (name && LoadSave_BundleFileExists(name))
        text = LoadSave_ReadBundleFile(name, &length);
    if (!text) return 0;
    const int32_t added = GamepadMapping_AddFile(text);
    MemMgr_Free(text);
    return added;
}
void F_AddMappingFromFile(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, AddMappingFile(argc > 0 ? VXGS(args, 0) : nullptr));
}
void F_GetHardwareMappings(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    std::string all;
    // Each mapping is followed by a newline, the last one included, so two entries give two
    // terminated lines and an empty list gives an empty string.
    for (const GamepadMapping* m = GamepadMapping_List(); m; m = m->next)
    {
        char* text = GamepadMapping_ToText(m);
        all += std::string(text ? text : "") + "\n";
        MemMgr_Free(text);
    }
    RValue_SetString(&result, all.c_str());
}
} // namespace

// Registers the names, then rebuilds the mapping list. The list must be emptied before the file is
// loaded, or a relaunch would add the same entries again.
void InitGamepadFunctions()
{
    Function_Add("gamepad_is_supported", F_IsSupported, 0, false);
    Function_Add("gamepad_get_device_count", F_DeviceCount, 0, false);
    Function_Add("gamepad_is_connected", F_IsConnected, 1, false);
    Function_Add("gamepad_get_description", F_Description, 1, false);
    Function_Add("gamepad_get_button_threshold", F_GetSetting<&CGamepad::buttonThreshold>, 1, false);
    Function_Add("gamepad_set_button_threshold", F_SetSetting<&CGamepad::buttonThreshold, kThresholdRange>, 2,
                 false);
    Function_Add("gamepad_get_axis_deadzone", F_GetSetting<&CGamepad::axisDeadZone>, 1, false);
    Function_Add("gamepad_set_axis_deadzone", F_SetSetting<&CGamepad::axisDeadZone, kDeadZoneRange>, 2,
                 false);
    Function_Add("gamepad_button_count", F_ButtonCount, 1, false);
    Function_Add("gamepad_button_check", F_ButtonTest<&CGamepad::ButtonIsDown>, 2, false);
    Function_Add("gamepad_button_check_pressed", F_ButtonTest<&CGamepad::ButtonWasPressed>, 2, false);
    Function_Add("gamepad_button_check_released", F_ButtonTest<&CGamepad::ButtonWasReleased>, 2, false);
    Function_Add("gamepad_button_value", F_ButtonValue, 2, false);
    Function_Add("gamepad_axis_count", F_AxisCount, 1, false);
    Function_Add("gamepad_axis_value", F_AxisValue, 2, false);
    Function_Add("gamepad_hat_count", F_HatCount, 1, false);
    Function_Add("gamepad_hat_value", F_HatValue, 2, false);
    Function_Add("gamepad_set_vibration", F_SetVibration, 3, false);
    // Both spellings share the empty body.
    Function_Add("gamepad_set_color", F_Nothing, 2, false);
    Function_Add("gamepad_set_colour", F_Nothing, 2, false);
    Function_Add("gamepad_set_option", F_SetOption, 3, false);
    Function_Add("gamepad_get_option", F_GetOption, 2, false);
    Function_Add("gamepad_enumerate", F_Nothing, 0, false);
    Function_Add("gamepad_test_mapping", F_TestMapping, 2, false);
    Function_Add("gamepad_remove_mapping", F_RemoveMapping, 1, false);
    Function_Add("gamepad_get_mapping", F_GetMapping, 1, false);
    Function_Add("gamepad_get_guid", F_GetGuid, 1, false);
    Function_Add("gamepad_add_hardware_mapping_from_string", F_AddMappingFromString, 1, false);
    Function_Add("gamepad_add_hardware_mapping_from_file", F_AddMappingFromFile, 1, false);
    Function_Add("gamepad_get_hardware_mappings", F_GetHardwareMappings, 0, false);
    // A relaunch reads the list again.
    GamepadMapping_FreeList();
    AddMappingFile("gamecontrollerdb.txt");
    // An unset variable is skipped. A set one goes through AddOneMapping, so the host hook has to
    // be in place before registration for it to be passed on.
    if (const char* env = getenv("SDL_GAMECONTROLLERCONFIG")) AddOneMapping(env);
}
