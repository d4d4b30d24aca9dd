// Builtin calls checked against Python: each case is a builtin, its arguments and
// a Python expression over the same arguments (A[0], A[1], ...). One game holds a
// code entry per case that returns the builtin's result; one python3 run prints
// the expected value of every case. Results compare in a canonical form: strings
// and arrays exactly (as UTF-8 bytes), numbers exactly or within a number of ulps.
#pragma once
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace oracle
{
// An argument: a real, a string (UTF-8 bytes), an int64, a bool or an array.
struct V
{
    char kind = 0; // 'd' real, 's' string, 'l' int64, 'b' bool, 'a' array
    double d = 0;
    std::string s;
    int64_t l = 0;
    std::vector<V> items;
};
inline V R(double d)
{
    V v;
    v.kind = 'd';
    v.d = d;
    return v;
}
inline V S(const std::string& s)
{
    V v;
    v.kind = 's';
    v.s = s;
    return v;
}
inline V L(int64_t l)
{
    V v;
    v.kind = 'l';
    v.l = l;
    return v;
}
inline V B(bool b)
{
    V v;
    v.kind = 'b';
    v.l = b;
    return v;
}
inline V Arr(std::vector<V> items)
{
    V v;
    v.kind = 'a';
    v.items = std::move(items);
    return v;
}

struct Case
{
    const char* builtin;
    std::vector<V> args;
    std::string python; // expected value over A
    int ulps = 0;       // numbers: allowed distance (0: exact)
};

inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string AsmText(const std::string& bytes)
{
    std::string out = "\"";
    char buffer[8];
    for (unsigned char c : bytes)
    {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') out += (char)c;
        else
        {
            snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        }
    }
    return out + "\"";
}

// Pushes v as a value.
inline std::string Push(const V& v)
{
    char buffer[64];
    switch (v.kind)
    {
    case 'd': snprintf(buffer, sizeof buffer, "%a", v.d); return std::string("    push.d ") + buffer + "\n    conv.d.v\n";
    case 's': return "    push.s " + AsmText(v.s) + "\n    conv.s.v\n";
    case 'l': return "    push.l " + std::to_string(v.l) + "\n    conv.l.v\n";
    case 'b': return std::string("    push.b ") + (v.l ? "1" : "0") + "\n    conv.b.v\n";
    default:
    {
        std::string out;
        for (size_t i = v.items.size(); i-- > 0;)
            out += Push(v.items[i]);
        return out + "    call.i @@@NewLFLArray@@ " + std::to_string(v.items.size()) + "\n";
    }
    }
}

inline std::string PyValue(const V& v)
{
    char buffer[64];
    switch (v.kind)
    {
    case 'd': snprintf(buffer, sizeof buffer, "float.fromhex('%a')", v.d); return buffer;
    case 's': return "bytes.fromhex('" + Hex(v.s) + "').decode()";
    case 'l': return std::to_string(v.l);
    case 'b': return v.l ? "True" : "False";
    default:
    {
        std::string out = "[";
        for (const V& item : v.items)
            out += PyValue(item) + ",";
        return out + "]";
    }
    }
}

// The canonical form of a result (numbers as "N" and the hexadecimal form).
inline std::string Canon(const RValue& v)
{
    char buffer[64];
    switch (RValue_Kind(v))
    {
    case RVK_Number: snprintf(buffer, sizeof buffer, "N %a", v.val); return buffer;
    case RVK_Bool: return std::string("B ") + (v.val != 0 ? "1" : "0");
    case RVK_Int64: return "I " + std::to_string(v.v64);
    case RVK_String: return "S " + Hex(RValue_StringText(v));
    case RVK_Undefined: return "U";
    case RVK_Array:
    {
        std::string out = "A";
        for (int32_t i = 0; v.pArr && i < v.pArr->length; ++i)
            out += " " + Canon(v.pArr->items[i]);
        return out;
    }
    default: return "kind " + std::to_string(RValue_Kind(v));
    }
}

inline const char* kPythonCanon = R"(
import math, sys
def canon(v):
    if isinstance(v, bool): return 'B %d' % v
    if isinstance(v, (int, float)): return 'N ' + float(v).hex()
    if isinstance(v, str): return 'S ' + v.encode('utf-8', 'surrogatepass').hex()
    if isinstance(v, bytes): return 'S ' + v.hex()
    if isinstance(v, tuple) and v[0] == 'I': return 'I %d' % v[1]
    if isinstance(v, list): return 'A' + ''.join(' ' + canon(x) for x in v)
    if v is None: return 'U'
    raise TypeError(repr(v))
)";

// Runs python3 on prelude and one expression per case; the printed lines.
inline std::vector<std::string> RunPython(const std::string& prelude, const std::vector<Case>& cases,
                                          const std::string& environment = "")
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("oracle_" + std::to_string(::getpid()) + "_" + std::to_string(rand()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream script(dir / "oracle.py");
        script << kPythonCanon << prelude << "\n";
        for (const Case& c : cases)
        {
            script << "A = [";
            for (const V& a : c.args)
                script << PyValue(a) << ",";
            script << "]\n";
            script << "try:\n    print(canon(" << c.python << "))\nexcept Exception as e:\n    print('error', e)\n";
        }
    }
    const std::string out = (dir / "out.txt").string();
    const std::string command =
        environment + " python3 '" + (dir / "oracle.py").string() + "' > '" + out + "' 2>/dev/null";
    std::vector<std::string> lines;
    if (std::system(command.c_str()) == 0)
    {
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    std::filesystem::remove_all(dir);
    return lines;
}

inline bool HavePython()
{
    return std::system("command -v python3 >/dev/null 2>&1") == 0;
}

// Within ulps of each other (both the same NaN-ness or both equal infinities).
inline bool Close(const std::string& got, const std::string& want, int ulps)
{
    if (got == want) return true;
    if (got.rfind("N ", 0) != 0 || want.rfind("N ", 0) != 0) return false;
    const double a = strtod(got.c_str() + 2, nullptr), b = strtod(want.c_str() + 2, nullptr);
    if (a == b) return true;
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (ulps == 0 || std::signbit(a) != std::signbit(b)) return false;
    int64_t ia, ib;
    memcpy(&ia, &a, 8);
    memcpy(&ib, &b, 8);
    return std::llabs(ia - ib) <= ulps;
}

// The gameasm of a game with one code entry c<i> per case.
inline std::string Program(const std::vector<Case>& cases)
{
    std::string source;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        source += ".code c" + std::to_string(i) + "\n";
        for (size_t k = cases[i].args.size(); k-- > 0;)
            source += Push(cases[i].args[k]);
        source += std::string("    call.i ") + cases[i].builtin + " " + std::to_string(cases[i].args.size()) +
                  "\n    ret.v\n.end\n";
    }
    return source;
}

// Runs every case in one game and checks it against Python's value.
inline void Check(const std::vector<Case>& cases, const std::string& prelude = "",
                  const std::string& environment = "")
{
    if (!HavePython()) GTEST_SKIP() << "python3 is the oracle";
    const std::vector<std::string> expected = RunPython(prelude, cases, environment);
    ASSERT_EQ(expected.size(), cases.size()) << "the oracle failed";
    testgame::Game game(Program(cases));
    ASSERT_TRUE(game.ok()) << game.error();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        RValue r = game.Run(("c" + std::to_string(i)).c_str());
        const std::string got = Canon(r);
        RValue_Free(&r);
        EXPECT_TRUE(Close(got, expected[i], cases[i].ulps))
            << cases[i].builtin << " case " << i << " (" << cases[i].python << "): got " << got << ", Python "
            << expected[i];
    }
}
} // namespace oracle
