// Shared by the exception and object-runtime tests: a catch-all try block, the
// armed exception machinery, a builtin that runs a named code entry as a nested
// invocation.
#pragma once
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/Console.h"

#include <string>

namespace extest
{
// try { BODY } catch (e) { return e }, with "after" returned when nothing was thrown
// (the block needs one local).
inline std::string CatchAll(const std::string& body)
{
    return "    push.i -1\n    conv.i.v\n    push.i &C\n    conv.i.v\n    call.i @@try_hook@@ 2\n    "
           "popnull.v\n" +
           body +
           "    call.i @@try_unhook@@ 0\n    popnull.v\n    push.s \"after\"\n    conv.s.v\n    ret.v\n"
           "C:\n    pop.v.v local.e\n    call.i @@finish_catch@@ 0\n    popnull.v\n    pushlocal.v e\n    "
           "ret.v\n";
}

// Arms the machinery for one test and leaves it as it was.
struct Armed
{
    Armed() { VM_ArmExceptions(); }
    ~Armed()
    {
        VM_DisarmExceptions();
        VM_ResetExceptions();
    }
};

// test_run(name): runs the code entry as a nested invocation with the caller's self.
inline void F_TestRun(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    CCodeBlock* block = argc > 0 ? Runner_FindCode(VXGS(args, 0)) : nullptr;
    RValue r = RValue_Undefined();
    if (block) VM_Exec(block, self, other, &r, nullptr, 0, nullptr);
    result = r;
}
} // namespace extest
