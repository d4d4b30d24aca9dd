// The builtin function registry.
//
// Function ids: a builtin's registry position (below 100000), a script's index +
// 100000, an extension function's index + 500000. Scripts shadow extension
// functions, which shadow builtins.
//
// Not yet: the argument getters and their messages, Function_Replace and the
// nursery (the registry work fills them in behind this interface).
#pragma once
#include "Files/Code/Code_Main.h"

typedef void (*BuiltinRoutine)(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

struct BuiltinFunction
{
    const char* name; // the caller's text, never copied
    BuiltinRoutine routine;
    int32_t argCount; // -1: any
};

void Function_Add(const char* name, BuiltinRoutine routine, int32_t argc, bool unused);
bool Function_Find(const char* name, int32_t* id);
BuiltinFunction* Function_Get(int32_t position);
int32_t Function_Count();
const char* Function_GetName(const BuiltinFunction* entry);
void Function_FreeAll();

// The builtin being executed, for error messages.
extern BuiltinFunction* g_pCurrentBuiltin;
