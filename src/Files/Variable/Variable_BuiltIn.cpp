// The built-in variable table and the rows the interpreter itself needs.
#include "Files/Variable/Variable_BuiltIn.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

// Builds the table through which the interpreter reaches built-in variables by slot or by name,
// and supplies the rows that expose a script call's arguments. Variable_BuiltIn_Init empties the
// table, creates the name index, then adds the instance rows, the argument family and the optional
// outside groups. The running count at the moment a row is added becomes its id. The index borrows
// the name copies that the table owns, so it has to be destroyed before those copies are released.
constinit BuiltinVariableRows g_BuiltinVariableRows;

namespace
{
struct NameKey
{
    static uint32_t Hash(const char* s) { return Hash_CString(s); }
};
using NameIndex = CHashMap<const char*, int32_t, NameKey>;

BuiltinVariable g_table[BUILTIN_VARIABLE_MAX];
int32_t g_count = 0;
int32_t g_instanceCount = 0;
NameIndex* g_index = nullptr;

// [SECTION] The interpreter's own rows ----------------------------------------------------
// argument_relative is the relative flag of the running action (events set it).
int32_t g_argumentRelative = 0;

bool Get_ArgumentRelative(CScriptObject*, int32_t, RValue* out)
{
    RValue_Free(out);
    *out = RValue_Real(g_argumentRelative);
    return true;
}

bool Get_Argument(CScriptObject*, int32_t index, RValue* out)
{
    // A negative index is refused here, whereas Set_Argument turns it into argument 0.
    if (index < 0 || index >= VM_ArgCount || !VM_Args)
    {
        VM_Error("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue_Copy(out, &VM_Args[index]);
    return true;
}

// The argument array holds exactly the call's count of values: an index at or past
// it (no index included, which means argument 0) is refused, never written.
bool Set_Argument(CScriptObject*, int32_t index, RValue* value)
{
    // An index outside 0 to 15 becomes 0 before the count is tested: in a call with 3 arguments,
    // 20 writes argument 0 while 5 is refused.
    if (index < 0 || index > 15) index = 0;
    if (index >= VM_ArgCount || !VM_Args)
    {
        VM_Error("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue_Copy(&VM_Args[index], value);
    return true;
}

// Reading an argument the caller did not pass gives undefined and succeeds, while Set_ArgumentK
// reports an error. Without an index the whole value is copied; with one, the element is looked up
// in the array held by argument K.
template <int K> bool Get_ArgumentK(CScriptObject* self, int32_t index, RValue* out)
{
    if (K >= VM_ArgCount || !VM_Args)
    {
        RValue_Free(out);
        *out = RValue_Undefined();
        return true;
    }
    if (index == ARRAY_INDEX_NONE)
    {
        RValue_Copy(out, &VM_Args[K]);
        return true;
    }
    return RValue_IndexArray(out, &VM_Args[K], self, index, false, false);
}

template <int K> bool Set_ArgumentK(CScriptObject* self, int32_t index, RValue* value)
{
    if (K >= VM_ArgCount || !VM_Args)
    {
        VM_Error("illegal access of argument, argument is not provided to script");
        return false;
    }
    Array_SetIndexed(&VM_Args[K], value, self, index);
    return true;
}

bool Get_ArgumentCount(CScriptObject*, int32_t, RValue* out)
{
    RValue_Free(out);
    *out = RValue_Real(VM_ArgCount);
    return true;
}

// The comma fold runs left to right, so argument0 to argument15 land in consecutive slots in that
// order.
template <int... K> void AddArguments(std::integer_sequence<int, K...>)
{
    static const char* const names[] = {"argument0",  "argument1",  "argument2",  "argument3",
                                        "argument4",  "argument5",  "argument6",  "argument7",
                                        "argument8",  "argument9",  "argument10", "argument11",
                                        "argument12", "argument13", "argument14", "argument15"};
    (Variable_BuiltIn_Add(names[K], Get_ArgumentK<K>, Set_ArgumentK<K>), ...);
}

void RegisterGlobal()
{
    // Has to be taken before the first row below is added, while the table holds just the 93
    // instance rows. Argument_relative then gets id 93, argument 94, argument0 to argument15 95 to
    // 110, and argument_count 111.
    g_instanceCount = g_count;
    Variable_BuiltIn_Add("argument_relative", Get_ArgumentRelative, nullptr);
    Variable_BuiltIn_Add("argument", Get_Argument, Set_Argument);
    AddArguments(std::make_integer_sequence<int, 16>{});
    Variable_BuiltIn_Add("argument_count", Get_ArgumentCount, nullptr);
    for (void (*rows)() : {g_BuiltinVariableRows.global, g_BuiltinVariableRows.platform,
                           g_BuiltinVariableRows.rollback, g_BuiltinVariableRows.wallpaper})
        if (rows) rows();
}
} // namespace

void Variable_BuiltIn_Init()
{
    // Lets a repeated Init start from slot 0 again; otherwise the ids would continue after the old
    // rows.
    Variable_BuiltIn_Free();
    void* mem = MemMgr_Alloc(sizeof(NameIndex));
    if (mem) g_index = new (mem) NameIndex(8);
    Variable_BuiltIn_RegisterInstance();
    RegisterGlobal();
}

void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter)
{
    if (g_count >= BUILTIN_VARIABLE_MAX)
    {
        Error_ShowFatalMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    BuiltinVariable& e = g_table[g_count];
    MemMgr_Free(e.name);
    size_t n = strlen(name);
    e.name = (char*)MemMgr_AllocNoClear(n + 1);
    // When the copy cannot be allocated the row still takes its slot, so later ids do not shift,
    // but it stays out of the index and cannot be found by name.
    if (e.name) memcpy(e.name, name, n + 1);
    e.getter = getter;
    e.setter = setter;
    e.settable = setter != nullptr;
    e.shared = false;
    if (g_index && e.name) g_index->Insert(e.name, g_count);
    ++g_count;
}

void Variable_BuiltIn_AddShared(const char* name, BuiltinGetter getter)
{
    const int32_t at = g_count;
    Variable_BuiltIn_Add(name, getter, nullptr);
    // A full table leaves g_count unmoved; without this test the flag would be written to slot
    // 500, past the end.
    if (g_count > at) g_table[at].shared = true;
}

int32_t Variable_BuiltIn_Find(const char* name)
{
    if (!name || !g_index) return -1;
    int32_t* found = g_index->Find(name);
    return found ? *found : -1;
}

const char* Variable_BuiltIn_GetName(int32_t index)
{
    if (index < 0 || index >= g_count || !g_table[index].name) return "<unknown built-in variable>";
    return g_table[index].name;
}

BuiltinVariable* Variable_BuiltIn_Get(int32_t index)
{
    return (index >= 0 && index < g_count) ? &g_table[index] : nullptr;
}

int32_t Variable_BuiltIn_Count() { return g_count; }
int32_t Variable_BuiltIn_InstanceCount() { return g_instanceCount; }

void Variable_BuiltIn_Free()
{
    if (g_index)
    {
        // The map was built by placement new in MemMgr memory, so its destructor is called by hand
        // before the block is returned.
        g_index->~NameIndex();
        MemMgr_Free(g_index);
        g_index = nullptr;
    }
    for (BuiltinVariable& e : g_table) MemMgr_Free(e.name);
    // Clears the name pointers just released, so a later Free or Add does not release them a
    // second time.
    memset((void*)g_table, 0, sizeof g_table);
    g_count = g_instanceCount = 0;
    Variable_Global_FreeFlags();
}

// The interpreter reads the table through g_VMBuiltinVariables, filled in before main.
static const bool s_vmBuiltinsFilled =
    (g_VMBuiltinVariables = {Variable_BuiltIn_Find, Variable_BuiltIn_GetName, Variable_BuiltIn_Get,
                             Variable_BuiltIn_Count, Variable_BuiltIn_InstanceCount},
     true);
