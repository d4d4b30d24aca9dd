// A small statement form for driving the ds_* builtins through assembled
// programs, and a few test builtins that make values the assembler cannot
// write directly (undefined, arrays, structs, int64) or run the collector.
//
// Statements, one per entry, assembled in order into the code entry "main":
//   "g = fn(a, b)"   the result goes to global g
//   "fn(a, b)"       the result is printed with show_debug_message
//   "!fn(a, b)"      the result is discarded
// Arguments: $g global g, "text" a string, anything else a real; an argument
// may itself be a call "fn(...)" (test_int32(5), test_int64(5), test_bool(1)
// make the other number kinds). A statement "$g" prints global g.
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dstest
{
inline std::vector<std::string> SplitArgs(const std::string& s)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    int depth = 0;
    for (char c : s)
    {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '(') ++depth;
        if (!quoted && c == ')') --depth;
        if (c == ',' && !quoted && depth == 0)
        {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        if (c == ' ' && !quoted && cur.empty()) continue;
        cur += c;
    }
    while (!cur.empty() && cur.back() == ' ')
        cur.pop_back();
    if (!cur.empty()) out.push_back(cur);
    return out;
}

inline std::string Call(const std::string& s);

inline std::string Push(const std::string& a)
{
    if (a[0] == '$') return "pushglobal.v " + a.substr(1) + "\n";
    if (a[0] == '"') return "push.s " + a + "\nconv.s.v\n";
    if (a.find('(') != std::string::npos) return Call(a);
    return "push.d " + a + "\nconv.d.v\n";
}

// The code of a call; its result is left on the stack.
inline std::string Call(const std::string& s)
{
    size_t open = s.find('(');
    std::string fn = s.substr(0, open);
    std::vector<std::string> args = SplitArgs(s.substr(open + 1, s.rfind(')') - open - 1));
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += Push(args[i]);
    return code + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}

inline std::string Statement(std::string s)
{
    std::string target;
    bool discard = false;
    if (s[0] == '!')
    {
        discard = true;
        s = s.substr(1);
    }
    size_t eq = s.find(" = ");
    if (eq != std::string::npos && eq < s.find('('))
    {
        target = s.substr(0, eq);
        s = s.substr(eq + 3);
    }
    std::string code = s[0] == '$' ? Push(s) : Call(s);
    if (!target.empty())
        code += "pop.v.v global." + target + "\n";
    else if (discard)
        code += "popnull.v\n";
    else
        code += "call.i show_debug_message 1\npopnull.v\n";
    return code;
}

inline std::string Program(const std::vector<std::string>& statements)
{
    std::string body;
    for (const std::string& s : statements)
        body += Statement(s);
    return ".code main\n" + body + "exit.i\n.end\n";
}

// ---- test builtins ---------------------------------------------------------------

inline void F_TestUndefined(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Undefined();
}

// An array of the arguments.
inline void F_TestArray(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = RefArray_Create();
    result = RValue_Undefined();
    if (!a) return;
    result.kind = RVK_Array;
    result.pArr = a;
    for (int32_t i = 0; i < argc; ++i)
        Array_SetIndexed(&result, &args[i], self, i);
}

inline void F_TestStruct(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    CScriptObject* s = CScriptObject::Alloc(0, RVK_Unset, OBJK_Struct);
    result = RValue_Undefined();
    if (!s) return;
    result.kind = RVK_Struct;
    result.pObj = s;
}

// Element i of an array argument (undefined outside).
inline void F_TestArrayGet(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Undefined();
    if (argc < 2 || RValue_Kind(args[0]) != RVK_Array || !args[0].pArr) return;
    int32_t i = RValue_ToInt32(&args[1]);
    if (i >= 0 && i < args[0].pArr->length) RValue_Copy(&result, &args[0].pArr->items[i]);
}

inline void F_TestInt32(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(0);
    result.v64 = 0;
    result.v32 = argc > 0 ? RValue_ToInt32(&args[0]) : 0;
    result.kind = RVK_Int32;
}
inline void F_TestInt64(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(0);
    result.v64 = argc > 0 ? RValue_ToInt64(&args[0]) : 0;
    result.kind = RVK_Int64;
}
inline void F_TestBool(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    result = RValue_Real(argc > 0 && RValue_ToReal(&args[0]) != 0 ? 1 : 0);
    result.kind = RVK_Bool;
}

// A full collection now.
inline void F_TestCollect(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    GC_CollectAll();
    result = RValue_Real(RefArray_LiveCount());
}

// Live collector proxies of the data structures.
inline void F_TestProxies(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    result = RValue_Real(DsGCProxy_LiveCount());
}

inline void AddBuiltins()
{
    Function_Add("test_proxies", F_TestProxies, 0, false);
    Function_Add("test_undefined", F_TestUndefined, 0, false);
    Function_Add("test_array", F_TestArray, -1, false);
    Function_Add("test_struct", F_TestStruct, 0, false);
    Function_Add("test_array_get", F_TestArrayGet, 2, false);
    Function_Add("test_collect", F_TestCollect, 0, false);
    Function_Add("test_int32", F_TestInt32, 1, false);
    Function_Add("test_int64", F_TestInt64, 1, false);
    Function_Add("test_bool", F_TestBool, 1, false);
}

// Installs the test builtins for the fixture's games.
class DsGame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = AddBuiltins;
    }
    void TearDown() override { g_RunnerEmbedderBuiltins = m_saved; }

    // Runs the statements in a fresh game; the console lines that are not
    // start-up chatter.
    std::vector<std::string> Run(const std::vector<std::string>& statements)
    {
        return testgame::OutputOf(Program(statements));
    }

    // The printed values only (lines without the error and warning texts).
    std::vector<std::string> Printed(const std::vector<std::string>& statements)
    {
        std::vector<std::string> out;
        for (const std::string& l : Run(statements))
            if (!IsMessage(l)) out.push_back(l);
        return out;
    }

    static bool IsMessage(const std::string& l)
    {
        return l.find("ERROR") != std::string::npos || l.find("WARNING") != std::string::npos ||
               l.find("Warning") != std::string::npos || l.find("___") != std::string::npos ||
               l.find("Grid ") == 0 || l.find("ds_") == 0 || l.find("Attempting") == 0 ||
               l.find("LIST ") == 0 || l.find("at ") == 0 || l.empty();
    }

    static bool Has(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    void (*m_saved)() = nullptr;
};

inline std::string Join(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}
} // namespace dstest
