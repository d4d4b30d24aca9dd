// Variable names, ids, and reads and writes by id.
//
// Index of this file
//   [SECTION] Name tables
//   [SECTION] Declared globals and the global store
//   [SECTION] Reads and writes
#include "Files/Code/Code_Variable.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Code/Code_BuiltinVariable.h"
#include "Platform/Hash.h"

#include <cstring>
#include <new>

// [SECTION] Name tables ------------------------------------------------------------------

VMBuiltinVariables g_VMBuiltinVariables;

namespace
{
// The table hashes a name by its characters, not its address, so a lookup made with a caller's own
// string can meet the entry keyed by the stored copy.
struct NameKey
{
    static uint32_t Hash(const char* s) { return Hash_CString(s); }
};
using NameMap = CHashMap<const char*, int32_t, NameKey>;

// The name table: copies of the names, indexed by id - 100000 (both schemes).
char** g_names = nullptr;
// Doubles as the next free slot: the next name appended gets the id 100000 + g_count. Ids are not
// handed out again until the tables are freed.
int32_t g_count = 0;
int32_t g_capacity = 0;
// Maps a name to its full id (100000 and up). Its keys are the copies held in g_names, not copies
// of their own, so the map must go no later than those strings.
NameMap* g_map = nullptr;
bool g_tablesExist = false;
// The object-level list of the table scheme (filled by the loader).
char** g_objectNames = nullptr;
int32_t g_objectNameCount = 0;

// The block returned includes the terminating NUL and belongs to the caller; null when memory ran
// out.
char* Copy(const char* name)
{
    size_t n = strlen(name);
    char* c = (char*)MemMgr_AllocNoClear(n + 1);
    if (c) memcpy(c, name, n + 1);
    return c;
}

// Makes the map on first use. It is built by placement new in a memory manager block, so it has to
// be ended by an explicit destructor call and MemMgr_Free, never by delete.
NameMap* Map()
{
    if (!g_map)
    {
        void* mem = MemMgr_Alloc(sizeof(NameMap));
        if (mem) g_map = new (mem) NameMap(8);
    }
    return g_map;
}

// Gives name the next id without looking for a duplicate; callers search first, or one name would
// own two ids. Returns -1 when memory ran out.
int32_t Append(const char* name)
{
    if (g_count >= g_capacity)
    {
        // Capacities run 16, 25, 38, 58. The + 2 matters for a table reserved with room for one
        // name: (1 * 3 + 2) / 2 is 2, while 3 / 2 would stay at 1 and leave no room for the new
        // entry.
        int32_t cap = g_capacity ? (g_capacity * 3 + 2) / 2 : 16;
        char** n = (char**)MemMgr_ReAlloc(g_names, sizeof(char*) * (size_t)cap);
        if (!n) return -1;
        // The resize moves the array of pointers and not the strings, so map keys and names handed
        // out earlier stay valid.
        g_names = n;
        g_capacity = cap;
    }
    char* copy = Copy(name);
    NameMap* map = Map();
    if (!copy || !map) return -1;
    g_names[g_count] = copy;
    map->Insert(copy, 100000 + g_count);
    g_tablesExist = true;
    return 100000 + g_count++;
}

// Gives -1 for an absent name and does not create the map, so a plain search leaves the tables as
// they were.
int32_t FromMap(const char* name)
{
    if (!g_map) return -1;
    int32_t* id = g_map->Find(name);
    return (id && *id >= 0) ? *id : -1;
}
} // namespace

// Drops any earlier tables and reserves room for the expected names. The counts are capacities: no
// name exists afterwards. A count that is zero, negative or too large reserves nothing, and Append
// then grows the name table on demand.
void Variable_InitNameTables(int32_t objectNameCount, int32_t nameCount, int32_t)
{
    Variable_FreeNameTables();
    g_tablesExist = true;
    if (objectNameCount > 0 && objectNameCount < (1 << 20))
    {
        g_objectNames = (char**)MemMgr_Alloc(sizeof(char*) * (size_t)objectNameCount);
        g_objectNameCount = 0;
    }
    if (nameCount > 0 && nameCount < (1 << 24))
    {
        g_names = (char**)MemMgr_Alloc(sizeof(char*) * (size_t)nameCount);
        g_capacity = g_names ? nameCount : 0;
    }
    Map();
}

// A name already in the table wins over a builtin of the same name here, the reverse of
// Variable_FindOrAddGlobalName. The two give different ids for a name that is in both.
int32_t Variable_RegisterInstanceName(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < g_objectNameCount; ++i)
        if (strcmp(g_objectNames[i], name) == 0) return i;
    int32_t id = FromMap(name);
    if (id >= 0) return id;
    int32_t builtin = VM_BuiltinFind(name);
    if (builtin >= 0) return builtin;
    return Append(name);
}

// Builtins are asked first, so a builtin's name never adds an entry to the name table through this
// call.
int32_t Variable_FindOrAddGlobalName(const char* name)
{
    if (!name) return -1;
    int32_t builtin = VM_BuiltinFind(name);
    if (builtin >= 0) return builtin;
    int32_t id = FromMap(name);
    return id >= 0 ? id : Append(name);
}

// Searches without adding: the name table first, then the builtins. A result below 0 means the
// name is unknown to both.
int32_t Variable_FindSlot(const char* name)
{
    if (!name) return -1;
    int32_t id = FromMap(name);
    return id >= 0 ? id : VM_BuiltinFind(name);
}

// A null name gives -1 and must not reach Append, which reads its characters.
int32_t Variable_FindOrAddSlot(const char* name)
{
    int32_t id = Variable_FindSlot(name);
    return id >= 0 ? id : (name ? Append(name) : -1);
}

// Builtins are found whatever the kind is; a name from the table is given for kinds 0, 1, 2 and 4,
// and other kinds get -1.
int32_t Variable_FindSlotByKind(const char* name, int32_t kind)
{
    int32_t builtin = VM_BuiltinFind(name);
    if (builtin >= 0) return builtin;
    if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return FromMap(name);
    return -1;
}

int32_t Variable_FindSlotByName(const char* name) { return name ? FromMap(name) : -1; }

// Ids below 100000, negative ones included, are passed to the builtin table. With three names
// stored, 100002 gives the third and 100003 gives "<unknown variable>". A stored name is the
// table's own string, valid until Variable_FreeNameTables.
const char* Variable_GetName(int32_t id)
{
    if (id < 100000) return VM_BuiltinName(id);
    int32_t i = id - 100000;
    if (i < g_count) return g_names[i];
    return "<unknown variable>";
}

int32_t Variable_NameCount() { return g_count; }

// The map goes first because its keys point into the strings freed after it. Pointers and counts
// are reset together, so the next Append starts again from id 100000.
void Variable_FreeNameTables()
{
    if (g_map)
    {
        g_map->~NameMap();
        MemMgr_Free(g_map);
        g_map = nullptr;
    }
    for (int32_t i = 0; i < g_count; ++i) MemMgr_Free(g_names[i]);
    MemMgr_Free(g_names);
    for (int32_t i = 0; i < g_objectNameCount; ++i) MemMgr_Free(g_objectNames[i]);
    MemMgr_Free(g_objectNames);
    g_names = g_objectNames = nullptr;
    g_count = g_capacity = g_objectNameCount = 0;
    g_tablesExist = false;
    // The same id may mean another name from here on; the new number lets a holder of a
    // VariableSlotCache see that its id is stale.
    ++g_VariableTablesGeneration;
}

// Goes up with each Variable_FreeNameTables, and so with each Variable_InitNameTables too, which
// calls it.
uint32_t g_VariableTablesGeneration = 0;

// Adds the name when it is new, so filling a cache can grow the table. A failed lookup is stored
// as well, as a negative id under the current generation.
int32_t Variable_FillSlotCache(const char* name, VariableSlotCache& cache)
{
    cache.id = Variable_FindOrAddSlot(name);
    cache.tables = g_VariableTablesGeneration;
    return cache.id;
}

bool Variable_NameTablesExist() { return g_tablesExist; }

// [SECTION] Declared globals and the global store ----------------------------------------------

CScriptObject* g_pGlobal = nullptr;
// Tells "no object for that scope" from other failures. Variable_GetValueByScope clears it on
// entry; Variable_GetScopeName sets it but does not clear it, so a caller of that one has to clear
// it beforehand.
bool g_VariableLookupFailed = false;

namespace
{
// One byte for each id, at id - 100000; bit 0 means declared.
uint8_t* g_declared = nullptr;
int32_t g_declaredCount = 0;
} // namespace

// Replaces the current store, whose variables are lost. At least one slot is asked for because the
// global read and write below refuse a store whose slot count is 0.
void Variable_Global_CreateStore(int32_t capacity)
{
    Variable_Global_FreeStore();
    g_pGlobal = CScriptObject::Alloc(capacity > 0 ? capacity : 1, RVK_Unset, OBJK_Struct);
    if (g_pGlobal) g_pGlobal->m_className = "global";
}

void Variable_Global_FreeStore()
{
    GC_FreeObject(g_pGlobal, 0);
    // With the pointer null, global reads and writes return early until a store is created again.
    g_pGlobal = nullptr;
}

// Covers ids 100000 to 109999. Flags set earlier are dropped.
void Variable_Global_Init()
{
    Variable_Global_FreeFlags();
    g_declared = (uint8_t*)MemMgr_Alloc(10000);
    g_declaredCount = g_declared ? 10000 : 0;
}

bool Variable_Global_IsDeclared(int32_t id)
{
    // Builtin ids and ids past the array count as undeclared. The count is 0 whenever the array is
    // null, so the range test also covers that case.
    return id >= 100000 && id - 100000 < g_declaredCount && (g_declared[id - 100000] & 1);
}

// An id outside the array is ignored without a report. The other seven bits are kept: 0x06 becomes
// 0x07 when declared and 0x06 again when cleared.
void Variable_Global_SetDeclared(int32_t id, bool declared)
{
    if (id >= 100000 && id - 100000 < g_declaredCount)
        g_declared[id - 100000] = (uint8_t)((g_declared[id - 100000] & ~1) | (declared ? 1 : 0));
}

void Variable_Global_FreeFlags()
{
    MemMgr_Free(g_declared);
    g_declared = nullptr;
    g_declaredCount = 0;
}

int32_t Variable_Global_FlagCount() { return g_declaredCount; }

// The old flags are freed, not copied, so each global has to be declared again afterwards. A count
// of 0 or less leaves no array and still succeeds.
bool Variable_Global_ResizeFlags(int32_t count)
{
    Variable_Global_FreeFlags();
    if (count <= 0) return true;
    g_declared = (uint8_t*)MemMgr_Alloc((size_t)count);
    g_declaredCount = g_declared ? count : 0;
    return g_declared != nullptr;
}

// [SECTION] Reads and writes ----------------------------------------------------------------------

namespace
{
// Structs never qualify, even for a builtin's id, so on them such an id is looked up as an
// ordinary member.
bool IsInstanceBuiltIn(CScriptObject* obj, int32_t id)
{
    return obj && obj->m_objectKind == OBJK_Instance && id >= 0 && id <= 9999 && id < VM_BuiltinInstanceCount();
}

// The holder is the object that has the member (an inherited one lives on a
// prototype); self is the object read, which an unbound property's getter works on.
bool Index(CScriptObject* holder, CScriptObject* self, RValue* cell, int32_t index, RValue* out, bool create)
{
    // The old container is put back rather than cleared, because a property's getter may read
    // variables itself and the outer read must find its own container again.
    CScriptObject* saved = VM_IndexContainer;
    VM_IndexContainer = holder;
    bool ok = RValue_IndexArray(out, cell, self, index, create, create);
    VM_IndexContainer = saved;
    return ok;
}
} // namespace

// Tries in turn the instance's builtin row, the object's own member, the prototype chain and the
// shared builtin rows. The first that has the id decides the result, even when its getter or index
// fails. With create set, a variable found nowhere becomes an empty array member; otherwise out is
// set to Unset and false comes back.
bool Variable_GetValue(CScriptObject* obj, int32_t id, int32_t index, RValue* out, bool create)
{
    if (!obj) return false;
    if (IsInstanceBuiltIn(obj, id))
    {
        BuiltinVariable* e = VM_BuiltinRow(id);
        return e && e->getter(obj, index, out);
    }
    if (RValue* cell = obj->FindMemberById(id)) return Index(obj, obj, cell, index, out, create);
    // An object without a prototype falls back to the static object of the code now running, so
    // static variables resolve there.
    CScriptObject* start = obj->m_prototype;
    if (!start)
        if (CCodeBlock* running = Object_RunningCode()) start = running->m_pStatic;
    if (start)
    {
        CScriptObject* holder = nullptr;
        if (RValue* cell = start->FindMemberInChain(id, &holder)) return Index(holder, obj, cell, index, out, create);
    }
    // A struct without a member of that name reads a shared instance row
    // (async_load, event_data, ...) as an instance would.
    if (id >= 0 && id <= 9999 && id < VM_BuiltinInstanceCount())
        if (BuiltinVariable* e = VM_BuiltinRow(id); e && e->shared) return e->getter(nullptr, index, out);
    if (create)
    {
        RValue* cell = obj->GetOrAddMemberById(id);
        if (!cell) return false;
        // The new member may start with a counted default value, which has to be released before
        // the fields are overwritten.
        if (RValue_IsCounted(*cell)) RValue_Free(cell);
        cell->flags = 0;
        cell->kind = RVK_Array;
        cell->pArr = RefArray_Create();
        // The object now refers to the array's owner, and the collector has to be told of that new
        // link.
        if (cell->pArr) GC_WriteBarrier(obj, cell->pArr->owner);
        return Index(obj, obj, cell, index, out, create);
    }
    if (RValue_IsCounted(*out)) RValue_Free(out);
    out->v64 = 0;
    out->kind = RVK_Unset;
    return false;
}

namespace
{
// The property object's cell a prototype holds for id (a store runs its setter).
RValue* InheritedProperty(CScriptObject* obj, int32_t id)
{
    if (!obj->m_prototype) return nullptr;
    // An inherited plain value gives null on purpose: a store then makes a member on the object
    // itself and leaves the prototype's value alone.
    RValue* inherited = obj->m_prototype->FindMemberById(id);
    return inherited && inherited->kind == RVK_Struct && inherited->pObj && inherited->pObj->m_objectKind == OBJK_Property
               ? inherited
               : nullptr;
}
} // namespace

ManagedObjectGuard g_ManagedObjectGuard;

// Finds a cell that may be overwritten by plain assignment: neither the old nor the new value is
// counted and no accessor is involved, so nothing needs releasing and no setter is skipped. Null
// is no failure; it sends the caller down the full path.
RValue* Variable_PlainStoreCell(CScriptObject* obj, int32_t id, const RValue& value)
{
    // While managed instances are read-only every write takes the checked path.
    if (!obj || g_ManagedObjectGuard.depth > 0 || RValue_IsCounted(value) || RValue_Kind(value) == RVK_Undefined || IsInstanceBuiltIn(obj, id))
        return nullptr;
    RValue* cell = obj->FindMemberById(id);
    // An inherited property blocks the add, since a new member on the object would hide it and its
    // setter would not run.
    if (!cell && !InheritedProperty(obj, id)) cell = obj->AddNewMemberById(id); // holding the default kind
    return cell && !RValue_IsCounted(*cell) && RValue_Kind(*cell) != RVK_Accessor ? cell : nullptr;
}

bool Variable_SetValue(CScriptObject* obj, int32_t id, int32_t index, RValue* value)
{
    if (!obj) return false;
    // Tested before the builtin branch so that builtin variables of a managed instance are
    // read-only too.
    if (g_ManagedObjectGuard.depth > 0 && obj->InstanceManaged())
    {
        VM_Error("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(id),
                 VM_ObjectName(obj->InstanceObjectIndex()), g_ManagedObjectGuard.reason);
        return false;
    }
    if (IsInstanceBuiltIn(obj, id))
    {
        BuiltinVariable* e = VM_BuiltinRow(id);
        if (e && e->settable) return e->setter(obj, index, value);
        VM_Error("unable to set built in variable %s\n", VM_BuiltinName(id));
        return false;
    }
    // The short path is for whole-variable stores; a store to an element has to go through
    // Array_SetIndexed.
    if (index == ARRAY_INDEX_NONE)
        if (RValue* cell = Variable_PlainStoreCell(obj, id, *value))
        {
            *cell = *value;
            return true;
        }
    // Keeps the object alive while the store allocates or runs a setter. Each push needs its pop,
    // so no return may be added between here and GC_PopRoots.
    GC_PushRoot(obj);
    RValue* cell = obj->FindMemberById(id);
    if (!cell) cell = InheritedProperty(obj, id);
    if (!cell) cell = obj->GetOrAddMemberById(id);
    if (cell) Array_SetIndexed(cell, value, obj, index);
    GC_PopRoots(1);
    // True means that a cell was found, not that the indexed store into it succeeded.
    return cell != nullptr;
}

void Variable_Global_SetValue(int32_t id, int32_t index, RValue* value)
{
    if (!g_pGlobal || g_pGlobal->m_slotCount == 0) return;
    GC_PushRoot(g_pGlobal);
    RValue* cell = g_pGlobal->GetOrAddMemberById(id);
    if (cell)
    {
        // Taken before the store, which may change the cell's flags. An existing variable gets its
        // old flags back; one that was Unset gets 7.
        uint32_t flags = cell->flags;
        bool wasUnset = RValue_Kind(*cell) == RVK_Unset;
        Array_SetIndexed(cell, value, g_pGlobal, index);
        cell->flags = wasUnset ? 7 : flags;
    }
    GC_PopRoots(1);
}

bool Variable_Global_GetValue(int32_t id, int32_t index, RValue* out, bool create)
{
    if (!g_pGlobal || g_pGlobal->m_slotCount == 0) return false;
    // Even a read adds the member when it is absent, so reading unknown globals makes the store
    // grow.
    RValue* cell = g_pGlobal->GetOrAddMemberById(id);
    if (!cell) return false;
    // For a nested write the global must hold an array, so any other value it holds is released
    // and replaced by an empty one.
    if (create && RValue_Kind(*cell) != RVK_Array)
    {
        if (RValue_IsCounted(*cell)) RValue_Free(cell);
        cell->kind = RVK_Array;
        cell->pArr = RefArray_Create();
        if (cell->pArr) GC_WriteBarrier(g_pGlobal, cell->pArr->owner);
    }
    VM_IndexContainer = g_pGlobal;
    bool ok = RValue_IndexArray(out, cell, g_pGlobal, index, create, create);
    VM_IndexContainer = nullptr;
    if (RValue_Kind(*out) == RVK_Unset)
    {
        // An unset global named like a builtin reads as a method value of it.
        int32_t fid;
        if (Function_Find(Variable_GetName(id), &fid) && fid >= 0 && fid < Function_Count())
        {
            const BuiltinFunction* b = Function_Get(fid);
            // Each such read makes a new method object; it goes to out and is not stored in the
            // global, which stays Unset.
            if (CMethodObject* m = Function_CreateObject(b->routine, b->argCount, 0))
            {
                m->m_name = b->name;
                out->pObj = m;
                out->flags = 0;
                out->kind = RVK_Struct;
                return true;
            }
        }
    }
    return ok;
}

bool Variable_GetValueByScope(int32_t scope, int32_t id, int32_t index, RValue* out, bool create)
{
    // Cleared first, so that after a false result the caller can tell a missing instance from a
    // missing variable.
    g_VariableLookupFailed = false;
    CScriptObject* found = nullptr;
    if (scope == -3 || (scope >= 0 && scope <= 99999))
    {
        VM_ForEachInstance(scope, nullptr, nullptr,
                           [&](CScriptObject* o, bool)
                           {
                               if (o->m_objectKind == OBJK_Instance && o->InstanceInPlay()) found = o;
                               // Returning false ends the walk, so the first instance in play
                               // supplies the value.
                               return !found;
                           });
    }
    else if (scope >= 100000)
    {
        CScriptObject* i = VM_InstanceById(scope);
        // A deactivated instance is still read by id.
        if (i && i->InstanceAlive()) found = i;
    }
    if (!found)
    {
        g_VariableLookupFailed = true;
        return false;
    }
    return Variable_GetValue(found, id, index, out, create);
}

// Writes to every matching instance in play, where the read stops at the first. The result is that
// of the last write: if the second of three fails and the third succeeds, true comes back.
// Negative scopes other than -3 give false without an error message.
bool Variable_SetValueByScope(int32_t scope, int32_t id, int32_t index, RValue* value)
{
    bool result = false, any = false;
    auto setAll = [&]()
    {
        VM_ForEachInstance(scope, nullptr, nullptr,
                           [&](CScriptObject* o, bool)
                           {
                               if (o->m_objectKind == OBJK_Instance && o->InstanceInPlay())
                               {
                                   any = true;
                                   result = Variable_SetValue(o, id, index, value);
                               }
                               return true;
                           });
    };
    if (scope == -3)
    {
        setAll();
        if (!any) VM_Error("Unable to find any instance for object index '%d'", -3);
        return result;
    }
    if (scope < 0) return false;
    if (scope >= 100000)
    {
        CScriptObject* i = VM_InstanceById(scope);
        // By id an instance need only be alive, so a deactivated one can be written although the
        // walk over an object's instances passes it by.
        if (i && i->InstanceAlive()) return Variable_SetValue(i, id, index, value);
        VM_Error("Unable to find any instance for object index '%d'", scope);
        return false;
    }
    setAll();
    if (!any)
        VM_Error("Unable to find any instance for object index '%d' name '%s'", scope,
                 VM_ObjectExists(scope) ? VM_ObjectName(scope) : "(null)");
    return result;
}

const char* Variable_GetScopeName(CScriptObject* self, CScriptObject* other, int32_t scope, int32_t id)
{
    // Scopes -6 and -8 are settled from the id. Declared globals become -5. With 200 instance
    // builtins, an undeclared id of 150 becomes -1, 5000 becomes -5 and 100003 becomes -1.
    if (scope == -6 || scope == -8)
    {
        if (Variable_Global_IsDeclared(id)) scope = -5;
        else scope = (id < VM_BuiltinInstanceCount() || id > 9999) ? -1 : -5;
    }
    CScriptObject* obj = nullptr;
    VM_ForEachInstance(scope, self, other,
                       [&](CScriptObject* o, bool)
                       {
                           obj = o;
                           return false;
                       });
    if (obj && obj->m_objectKind == OBJK_Instance)
    {
        const int32_t index = obj->InstanceObjectIndex();
        if (VM_ObjectExists(index)) return VM_ObjectName(index);
        // An instance whose object does not exist is treated like no object at all and takes the
        // unknown path below.
        obj = nullptr;
    }
    if (!obj)
    {
        g_VariableLookupFailed = true;
        return "<unknown_object>";
    }
    if (obj->m_objectKind == OBJK_Method) return "function";
    if (obj->m_objectKind == OBJK_Accessor) return "accessor";
    const char* name = obj->m_className;
    if (!name)
    {
        g_VariableLookupFailed = true;
        return "<unknown_object>";
    }
    // Cuts the 11-character prefix, so "lfl_Script_move" reads "move". The result points into the
    // class name and must not be freed.
    if (strncmp(name, "lfl_Script_", 11) == 0) return name + 11;
    // Any class name with this prefix reads simply "struct", whatever follows it.
    if (strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}
