// Writers of small games for the language builtins' tests: array literals,
// function numbers, printing, and a few script functions the callbacks use.
#pragma once
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <string>
#include <vector>

namespace langtest
{
using gamesrc::Call;
using gamesrc::Do;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Set;
using gamesrc::Str;

inline std::string Arr(const std::vector<std::string>& elements)
{
    return Call("@@NewLFLArray@@", elements);
}
inline std::string Nums(const std::vector<double>& values)
{
    std::vector<std::string> e;
    for (double v : values)
        e.push_back(Num(v));
    return Arr(e);
}
inline std::string Fn(const std::string& name)
{
    return "    push.i @" + name + "\n    conv.i.v\n";
}
inline std::string Int64(long long v)
{
    return "    push.l " + std::to_string(v) + "\n    conv.l.v\n";
}
inline std::string Undef()
{
    return Call("array_first", {Arr({})});
}
inline std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}

// Script functions: add(a, b) = a + b; even(x) = x mod 2 == 0; echo(x, i) shows
// x and i and returns x; ascending(a, b) = a - b; sum3(acc, x, i) = acc + x.
inline const char* kFunctions = R"(
.code add args=2
    push.v argbuiltin.argument1
    push.v argbuiltin.argument0
    add.v.v
    ret.v
.end
.code sum3 args=3
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    add.v.v
    ret.v
.end
.code even args=2
    push.v argbuiltin.argument0
    push.i 2
    mod.i.v
    push.i 0
    set.i.v eq
    conv.b.v
    ret.v
.end
.code echo args=2
    push.v argbuiltin.argument0
    call.i show_debug_message 1
    popnull.v
    push.v argbuiltin.argument1
    call.i show_debug_message 1
    popnull.v
    push.v argbuiltin.argument0
    ret.v
.end
.code ascending args=2
    push.v argbuiltin.argument0
    push.v argbuiltin.argument1
    sub.v.v
    ret.v
.end
)";

// The lines main (body, then exit) printed, with kFunctions and extra code.
inline std::vector<std::string> Printed(const std::string& body, const std::string& extra = "")
{
    return testgame::OutputOf(std::string(kFunctions) + extra + ".code main\n" + body + "    exit.i\n.end\n");
}
// The last error main raised.
inline std::string Raised(const std::string& body, const std::string& extra = "")
{
    return testgame::ErrorOf(std::string(kFunctions) + extra + ".code main\n" + body + "    exit.i\n.end\n");
}
} // namespace langtest
