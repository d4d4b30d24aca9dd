// The argument and result steps of the object runtime's builtins, shared with the
// try-block builtins of the exceptions (Code_ObjectBuiltins.cpp, Code_Exception.cpp).
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"

#include <cstdint>

namespace objectbuiltins
{
inline void SetResult(RValue& result, const RValue& v)
{
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = v;
}

inline bool IsMethodValue(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct && v.pObj && v.pObj->m_objectKind == OBJK_Method;
}

inline bool Readable(int32_t argc, int32_t i)
{
    return i >= 0 && i < argc;
}
} // namespace objectbuiltins
