// The pieces InitMiscFunctions registers in its order, and the state the debug
// builtins keep for the overlay, which draws from it.
#pragma once
#include "Files/Debug/DebugOverlay.h"
#include "Files/Code/Code_Main.h"

#include <cstdint>

class CScriptObject;

void Misc_AddEventFunctions();          // event_inherited .. event_perform_object
void Misc_AddExternalFunctions();       // external_define, external_call, external_free
void Misc_AddWindowAndDebugFunctions(); // window_handle .. debug_get_callstack
void Misc_AddAlarmFunctions();          // alarm_set, alarm_get
void Misc_AddVariableFunctions();       // variable_global_exists .. gc_get_target_frame_time
void Misc_AddClipboardFunctions();      // clipboard_has_text .. clipboard_get_text
void Misc_AddSpeedFunctions();          // game_set_speed, game_get_speed
void Misc_AddExtensionFunctions();      // extension_exists .. extension_get_option_value

// A builtin's result released and made undefined.
inline void Misc_SetUndefined(RValue& r)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = RValue_Undefined();
}

void F_VariableClone(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Prints the format with its "{n}" placeholders replaced by the texts of the
// array's elements, as show_debug_message does for its further arguments.
void Misc_ShowDebugFormat(const RValue& format, RefArray* values);

// The debugger connection's switches that debug_event sets.
extern bool g_DebugOutputMirror;
extern bool g_BreakOnError;
