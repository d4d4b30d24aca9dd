// The script table: one CScriptDef per entry of the archive's SCPT chunk.
//
// Script id = table index + 100000. Names in the archive carry the prefix
// "lfl_Script_"; Script_Find matches the stored text only, Script_FindIdByName
// accepts the name with or without the prefix.
//
// CScriptDef and the slots the interpreter reads are Code_Script's.
//
// Script_Prepare makes the shared prototype of method values first; Script_Free
// empties the interpreter's caches with the table (a relaunch starts clean).
//
// Struct_InitObject lives with the object runtime (Code_ObjectBuiltins).
#pragma once
#include "Files/Code/Code_Script.h"

#include <cstdint>

class CCodeBlock;
class CScriptObject;
struct RValue;

void Script_Init();
bool Script_Load(const uint8_t* chunk, uint32_t size, const uint8_t* base);
// The GLOB list: count and code indices (read in place).
void Script_SetGlobalInit(const uint8_t* chunk, uint32_t size);
bool Script_Prepare();
void Script_Free();

int32_t Script_GetCount();
inline int32_t Script_Count() { return Script_GetCount(); }
CCodeBlock* Script_GetCode(CScriptDef* entry);
bool Script_Exists(int32_t indexOrId);
const char* Script_GetName(int32_t indexOrId);
int32_t Script_Find(const char* name);
int32_t Script_FindIdByName(const char* name);
// A script reference is a number (real, int32, int64, bool: a script index), a
// function value (a method object) or a script handle (type 0x1000005). Anything
// else is reported as "<builtin> :: invalid script reference" through VM_Error.
bool Script_CheckRef(const RValue* value, const char* builtin);
CScriptDef* Script_FindByCodeIndex(int32_t codeIndex);
bool Script_Execute(int32_t id, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* result, RValue* args);

// For callers that have no archive (tests of the table itself).
int32_t Script_Add(const char* name, CCodeBlock* code);
