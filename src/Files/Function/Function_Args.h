// Argument readers for builtins registered with more arguments than a call may
// give (an argument past the count is never read; it gives the neutral value),
// and tables of builtins registered in their order.
#pragma once
#include "Files/Code/Code_Function.h"

#include <cstddef>
#include <cstdint>

inline float ArgF(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGF(args, i) : 0.0f;
}
inline int32_t ArgI(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGI32(args, i) : 0;
}
inline uint32_t ArgColour(const RValue* args, int32_t argc, int32_t i)
{
    return (uint32_t)ArgI(args, argc, i);
}
inline double ArgR(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGR(args, i) : 0.0;
}
inline bool ArgB(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc && VXGB(args, i);
}

struct BuiltinEntry
{
    const char* name;
    BuiltinRoutine routine;
    int32_t argc;
};
template <size_t N> void Function_AddTable(const BuiltinEntry (&entries)[N])
{
    for (const BuiltinEntry& e : entries)
        Function_Add(e.name, e.routine, e.argc, false);
}
