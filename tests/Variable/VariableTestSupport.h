// Shared pieces of the built-in variable tests: gameasm snippets that assign and
// read a variable (optionally with an array index) inside `with (instance)`, and
// reading the globals a run left behind.
#pragma once
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"

#include <cmath>
#include <string>

namespace vartest
{
inline constexpr int32_t kNoIndex = (int32_t)0x80000000;

inline std::string Num(double d)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}
// var = value (a gameasm push line), with an index when given. TARGET is self, builtin...
inline std::string Set(const std::string& target, const std::string& var, const std::string& push,
                       int32_t index = kNoIndex)
{
    const std::string type = push.substr(5, 1);
    if (index == kNoIndex) return "    " + push + "\n    pop.v." + type + " " + target + "." + var + "\n";
    return "    " + push + "\n    push.i " + std::to_string(index) + "\n    pop.v." + type + " " + target +
           "." + var + "!immtarget\n";
}
inline std::string SetD(const std::string& var, double d, int32_t index = kNoIndex)
{
    return Set("self", var, "push.d " + Num(d), index);
}
// global.G = var
inline std::string Get(const std::string& target, const std::string& var, const std::string& global,
                       int32_t index = kNoIndex)
{
    if (index == kNoIndex)
        return "    push.v " + target + "." + var + "\n    pop.v.v global." + global + "\n";
    return "    push.i " + std::to_string(index) + "\n    push.v " + target + "." + var +
           "!immtarget\n    pop.v.v global." + global + "\n";
}
inline std::string GetS(const std::string& var, const std::string& global, int32_t index = kNoIndex)
{
    return Get("self", var, global, index);
}
// A code entry whose body runs with self = the instance with that id.
inline std::string With(const std::string& entry, int32_t id, const std::string& body)
{
    return ".code " + entry + "\n    push.i " + std::to_string(id) + "\n    pushenv " + entry + "_end\n" +
           entry + "_body:\n" + body + entry + "_end:\n    popenv " + entry + "_body\n    exit.i\n.end\n";
}
// A code entry that runs body with self the global scope.
inline std::string Plain(const std::string& entry, const std::string& body)
{
    return ".code " + entry + "\n" + body + "    exit.i\n.end\n";
}

inline RValue* Global(const char* name)
{
    return g_pGlobal ? g_pGlobal->FindMemberByName(name) : nullptr;
}
inline double GlobalReal(const char* name)
{
    RValue* v = Global(name);
    if (!v) return NAN;
    const uint32_t k = RValue_Kind(*v);
    // Only kinds that convert without a report: the conversion of others is an error.
    if (k == RVK_Number || k == RVK_Bool || k == RVK_Int32 || k == RVK_Int64 || k == RVK_Ref)
        return RValue_ToReal(v);
    return NAN;
}
inline std::string LastError()
{
    return g_pLastErrorText ? g_pLastErrorText->Text() : "";
}
} // namespace vartest
