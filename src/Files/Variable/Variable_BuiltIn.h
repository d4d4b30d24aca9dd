// The built-in variable table: 500 fixed slots of (name, getter, setter).
//
// Registration order is fixed and visible to scripts (a built-in's id is its slot):
// the instance variables first (entries 0 .. instance count - 1), then the global
// variables, then the platform, rollback and wallpaper names.
//
// Lookups by name compare the text as well as the hash: a game variable whose
// name shares a hash with a built-in must never become that built-in.
//
// The instance rows live in Variable_BuiltIn_Instance, the global rows after the
// argument family in Variable_BuiltIn_Global; what they read of other
// subsystems goes through Variable_Services.
//
// The row type is the interpreter's (Code_BuiltinVariable), which reads the
// table through the functions below.
#pragma once
#include "Files/Code/Code_BuiltinVariable.h"

#include <cstdint>

struct RValue;
class CScriptObject;

inline constexpr int32_t BUILTIN_VARIABLE_MAX = 500;

void Variable_BuiltIn_Init();
void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter);
int32_t Variable_BuiltIn_Find(const char* name);
const char* Variable_BuiltIn_GetName(int32_t index);
BuiltinVariable* Variable_BuiltIn_Get(int32_t index); // null outside 0 .. count - 1
int32_t Variable_BuiltIn_Count();
int32_t Variable_BuiltIn_InstanceCount();
void Variable_BuiltIn_Free();

// The registrations, in table order (called by Variable_BuiltIn_Init).
void Variable_BuiltIn_RegisterInstance();   // ids 0 .. 92
void Variable_BuiltIn_RegisterGlobalRows(); // the globals after argument_count
// The view variables' accessors (view_camera, view_visible, view_xport ..
// view_hport, view_surface_id), shared with the view builtins.
bool GV_ViewCamera(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewCamera(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewVisible(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewVisible(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewXPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewXPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewYPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewYPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewWPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewWPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewHPort(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewHPort(CScriptObject* self, int32_t index, RValue* value);
bool GV_ViewSurfaceId(CScriptObject* self, int32_t index, RValue* out);
bool SV_ViewSurfaceId(CScriptObject* self, int32_t index, RValue* value);
