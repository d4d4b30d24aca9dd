// Variables: the names behind variable ids, and the one path that reads and
// writes a variable of an instance, a struct or the global store.
//
// Ids: built-in variables below 10000 (the built-in table's slots; instance
// built-ins below its instance count); every other named variable is 100000 plus
// its index in the name table. An array index of INT32_MIN means "no index".
//
// Two name schemes exist, chosen by the archive's variable chunk: the list scheme
// (old layout: one list, id = 100000 + position) and the table scheme (new layout:
// the object-level list, the name table and the name map).
#pragma once
#include <cstdint>

// Managed instances read-only (a rollback game's draw, its updates before the
// start): while depth is positive, writing a managed instance's variable, making
// or destroying a managed instance is refused with a message ending in the
// reason. Nested scopes raise and lower depth; rollbackActive marks a rollback
// game.
struct ManagedObjectGuard
{
    int32_t depth = 0;
    char reason[128] = {};
    bool rollbackActive = false;
};
extern ManagedObjectGuard g_ManagedObjectGuard;

struct RValue;
class CScriptObject;

// [SECTION] Names
void Variable_InitNameTables(int32_t objectNameCount, int32_t nameCount, int32_t flags);
int32_t Variable_RegisterInstanceName(const char* name);
int32_t Variable_FindOrAddGlobalName(const char* name);
int32_t Variable_FindSlot(const char* name);      // -1 when the name has no id
int32_t Variable_FindOrAddSlot(const char* name); // gives new names an id
int32_t Variable_FindSlotByKind(const char* name, int32_t kind);
int32_t Variable_FindSlotByName(const char* name);
const char* Variable_GetName(int32_t id);
int32_t Variable_NameCount();
void Variable_FreeNameTables();
// A name's id kept across calls, looked up again when the name tables change (a
// relaunched game numbers its names afresh). For names a hot path asks for often.
struct VariableSlotCache
{
    int32_t id = -1;
    uint32_t tables = 0;
};
// Counts the frees of the name tables: a cache filled under another count is stale.
extern uint32_t g_VariableTablesGeneration;
// The lookup behind a stale or empty cache, which it fills.
int32_t Variable_FillSlotCache(const char* name, VariableSlotCache& cache);
// In line: the callers are hot paths (a constructor call per struct made).
inline int32_t Variable_CachedSlot(const char* name, VariableSlotCache& cache)
{
    if (cache.id >= 0 && cache.tables == g_VariableTablesGeneration) return cache.id;
    return Variable_FillSlotCache(name, cache);
}
// Whether the cache still holds an id of the current name tables.
inline bool Variable_SlotCacheCurrent(const VariableSlotCache& cache)
{
    return cache.id >= 0 && cache.tables == g_VariableTablesGeneration;
}
// Whether the game's variables have been loaded (the name table exists).
bool Variable_NameTablesExist();

// [SECTION] Reads and writes
// The global store: the struct holding the game's global variables (while loaded).
extern CScriptObject* g_pGlobal;
void Variable_Global_CreateStore(int32_t capacity);
void Variable_Global_FreeStore();

void Variable_Global_Init();
bool Variable_Global_IsDeclared(int32_t id);
void Variable_Global_SetDeclared(int32_t id, bool declared);
void Variable_Global_FreeFlags();
// The number of declaration flags; a new, cleared set of count flags (none for 0 or
// less), false when memory ran out (the saved-globals reader).
int32_t Variable_Global_FlagCount();
bool Variable_Global_ResizeFlags(int32_t count);

bool Variable_GetValue(CScriptObject* obj, int32_t id, int32_t index, RValue* out, bool create);
bool Variable_SetValue(CScriptObject* obj, int32_t id, int32_t index, RValue* value);
// The cell a whole store of value into obj's member id may simply overwrite: a
// plain value (no reference to move; not undefined) over a plain own member, made
// when absent unless a prototype holds a property of that name. Null for any other
// store, which Variable_SetValue makes in full. Nothing it does can collect.
RValue* Variable_PlainStoreCell(CScriptObject* obj, int32_t id, const RValue& value);
bool Variable_Global_GetValue(int32_t id, int32_t index, RValue* out, bool create);
void Variable_Global_SetValue(int32_t id, int32_t index, RValue* value);
bool Variable_GetValueByScope(int32_t scope, int32_t id, int32_t index, RValue* out, bool create);
bool Variable_SetValueByScope(int32_t scope, int32_t id, int32_t index, RValue* value);
const char* Variable_GetScopeName(CScriptObject* self, CScriptObject* other, int32_t scope, int32_t id);

// Set when a scoped read or write found no instance.
extern bool g_VariableLookupFailed;
