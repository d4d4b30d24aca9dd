// The built-in variable table: 500 fixed slots of (name, getter, setter).
//
// Registration order is fixed and visible to scripts (a built-in's id is its slot):
// the instance variables first (entries 0 .. instance count - 1), then the global
// variables, then the platform, rollback and wallpaper names.
//
// Lookups by name compare the text as well as the hash: a game variable whose
// name shares a hash with a built-in must never become that built-in.
//
// The instance rows live in Variable_BuiltIn_Instance, what they read of other
// subsystems goes through Variable_Services; the global rows after the argument
// family read the room, its views and the frame, so they live with the frame
// (Files/Run/Run_Variables) and come in through g_BuiltinVariableRows.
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
// A read-only instance row whose getter reads no instance (BuiltinVariable::shared).
void Variable_BuiltIn_AddShared(const char* name, BuiltinGetter getter);
int32_t Variable_BuiltIn_Find(const char* name);
const char* Variable_BuiltIn_GetName(int32_t index);
BuiltinVariable* Variable_BuiltIn_Get(int32_t index); // null outside 0 .. count - 1
int32_t Variable_BuiltIn_Count();
int32_t Variable_BuiltIn_InstanceCount();
void Variable_BuiltIn_Free();

// The instance rows, ids 0 .. 92 (called by Variable_BuiltIn_Init).
void Variable_BuiltIn_RegisterInstance();

// The rows whose owners stand above the table: each owner fills its slot before
// main, and Variable_BuiltIn_Init calls the slots in this order after the
// argument family. An empty slot (its owner not linked) adds no rows.
struct BuiltinVariableRows
{
    void (*global)() = nullptr;    // the globals after argument_count (Files/Run/Run_Variables)
    void (*platform)() = nullptr;  // os_type .. browser_height (Files/Function/Function_OS)
    void (*rollback)() = nullptr;  // the rollback names (Files/Function/Function_Rollback)
    void (*wallpaper)() = nullptr; // the wallpaper names (Files/Function/Function_Wallpaper)
};
extern constinit BuiltinVariableRows g_BuiltinVariableRows;
