// Variable names: the tables behind variable ids.
//
// Ids: built-in variables below 100000; every other named variable is 100000 plus
// its index in the name table.
//
// Not yet: the built-in variable lookup (names resolve to built-ins once the
// built-in table exists), the object-level list and cArray (the variables work
// replaces this body and keeps these entry points).
#pragma once
#include <cstdint>

void Variable_InitNameTables(int32_t objectNameCount, int32_t nameCount, int32_t flags);
int32_t Variable_RegisterInstanceName(const char* name);
int32_t Variable_FindOrAddGlobalName(const char* name);
const char* Variable_GetName(int32_t id);
int32_t Variable_NameCount();
void Variable_FreeNameTables();
// Whether the game's variables have been loaded (the name table exists).
bool Variable_NameTablesExist();
