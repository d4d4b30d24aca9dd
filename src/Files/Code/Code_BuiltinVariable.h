// The built-in variables as the interpreter reads them: one row (name, getter,
// setter) per id, the instance rows first (ids 0 .. instance count - 1). The table
// and its rows live above, with what they read (Variable_BuiltIn); the interpreter
// reaches the table through g_VMBuiltinVariables, which the table fills in when the
// program starts. Left null, there are no built-in variables.
#pragma once
#include <cstdint>

struct RValue;
class CScriptObject;

typedef bool (*BuiltinGetter)(CScriptObject* instance, int32_t index, RValue* out);
typedef bool (*BuiltinSetter)(CScriptObject* instance, int32_t index, RValue* value);

struct BuiltinVariable
{
    char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
    bool settable;
    // An instance row whose value is the world's, not the instance's (async_load,
    // event_data, delta_time, ...): read whatever self is, a struct's method too.
    bool shared;
};

struct VMBuiltinVariables
{
    int32_t (*find)(const char* name) = nullptr;   // the id, or -1
    const char* (*name)(int32_t id) = nullptr;     // a placeholder text for an unknown id
    BuiltinVariable* (*row)(int32_t id) = nullptr; // null outside 0 .. count - 1
    int32_t (*count)() = nullptr;
    int32_t (*instanceCount)() = nullptr;
};
extern VMBuiltinVariables g_VMBuiltinVariables;

inline int32_t VM_BuiltinFind(const char* name) { return g_VMBuiltinVariables.find ? g_VMBuiltinVariables.find(name) : -1; }
inline const char* VM_BuiltinName(int32_t id)
{
    return g_VMBuiltinVariables.name ? g_VMBuiltinVariables.name(id) : "<unknown built-in variable>";
}
inline BuiltinVariable* VM_BuiltinRow(int32_t id) { return g_VMBuiltinVariables.row ? g_VMBuiltinVariables.row(id) : nullptr; }
inline int32_t VM_BuiltinCount() { return g_VMBuiltinVariables.count ? g_VMBuiltinVariables.count() : 0; }
inline int32_t VM_BuiltinInstanceCount()
{
    return g_VMBuiltinVariables.instanceCount ? g_VMBuiltinVariables.instanceCount() : 0;
}
