// What the interpreter needs of the extension layer above it (Files/Extension):
// the id of an extension function by name (-1 when none), its name (null when
// none), and a call into it (one that is not callable gives 0 and leaves the
// result as it was). The extension layer fills the table in when the program
// starts; left null, there are no extension functions.
#pragma once
#include <cstdint>

class CScriptObject;
struct RValue;

struct VMExtensions
{
    int32_t (*find)(const char* name) = nullptr;
    const char* (*name)(int32_t index) = nullptr;
    int32_t (*call)(CScriptObject* self, CScriptObject* other, int32_t index, int32_t argc, RValue* args,
                    RValue* result) = nullptr;
};
extern VMExtensions g_VMExtensions;

inline int32_t VM_FindExtensionFunction(const char* name) { return g_VMExtensions.find ? g_VMExtensions.find(name) : -1; }
inline const char* VM_ExtensionFunctionName(int32_t index)
{
    return g_VMExtensions.name ? g_VMExtensions.name(index) : nullptr;
}
inline int32_t VM_CallExtensionFunction(CScriptObject* self, CScriptObject* other, int32_t index, int32_t argc,
                                        RValue* args, RValue* result)
{
    return g_VMExtensions.call ? g_VMExtensions.call(self, other, index, argc, args, result) : 0;
}
