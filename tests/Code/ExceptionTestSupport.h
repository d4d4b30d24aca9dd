// Shared by the exception and object-runtime tests: code offsets for try hooks,
// the armed exception machinery, a builtin that runs a named code entry as a
// nested invocation.
#pragma once
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Runner/Runner_Main.h"

#include <map>
#include <sstream>
#include <string>

namespace extest
{
// The byte size of one instruction line of the gameasm subset these tests use.
inline int InstructionSize(const std::string& line)
{
    std::istringstream in(line);
    std::string op, arg;
    in >> op >> arg;
    if (op.rfind("call.v", 0) == 0) return 4;
    if (op.rfind("call", 0) == 0) return 8;
    if (op.rfind("pushlocal", 0) == 0 || op.rfind("pushglobal", 0) == 0 || op.rfind("pushbuiltin", 0) == 0)
        return 8;
    if (op.rfind("pushi", 0) == 0 || op == "push.e") return 4;
    // A lone target is written without a reference word.
    if ((op.rfind("push.", 0) == 0 || op.rfind("pop.", 0) == 0) && (arg == "element" || arg == "stacktop")) return 4;
    if (op == "push.d" || op == "push.l") return 12;
    if (op.rfind("push.", 0) == 0) return 8;
    if (op.rfind("pop.e", 0) == 0) return 4;
    if (op.rfind("pop.", 0) == 0) return 8;
    if (op.rfind("break.e", 0) == 0) return 4;
    if (op.rfind("break.", 0) == 0) return 8;
    return 4;
}

// Replaces every %LABEL% with the byte offset of "LABEL:" in its .code block.
inline std::string ResolveOffsets(const std::string& source)
{
    std::istringstream in(source);
    std::string line, out, block;
    std::map<std::string, int> labels;
    auto flush = [&]()
    {
        for (const auto& [name, at] : labels)
        {
            std::string key = "%" + name + "%";
            for (size_t p; (p = block.find(key)) != std::string::npos;)
                block.replace(p, key.size(), std::to_string(at));
        }
        out += block;
        block.clear();
        labels.clear();
    };
    int offset = 0;
    while (std::getline(in, line))
    {
        std::string code = line.substr(0, line.find(';'));
        size_t a = code.find_first_not_of(" \t");
        std::string t = a == std::string::npos ? "" : code.substr(a);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.pop_back();
        if (t.rfind(".code", 0) == 0)
        {
            flush();
            offset = 0;
        }
        else if (!t.empty() && t.back() == ':')
            labels[t.substr(0, t.size() - 1)] = offset;
        else if (!t.empty() && t[0] != '.')
            offset += InstructionSize(t);
        block += line + "\n";
        if (t == ".end") flush();
    }
    flush();
    return out;
}

// Arms the machinery for one test and leaves it as it was.
// try { BODY } catch (e) { return e }, with "after" returned when nothing was thrown
// (resolve the %C% offset with ResolveOffsets; the block needs one local).
inline std::string CatchAll(const std::string& body)
{
    return "    push.i -1\n    conv.i.v\n    push.i %C%\n    conv.i.v\n    call.i @@@try_hook@@ 2\n    "
           "popnull.v\n" +
           body +
           "    call.i @@@try_unhook@@ 0\n    popnull.v\n    push.s \"after\"\n    conv.s.v\n    ret.v\n"
           "C:\n    pop.v.v local.e\n    call.i @@@finish_catch@@ 0\n    popnull.v\n    pushlocal.v e\n    "
           "ret.v\n";
}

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
