// Small writers of gameasm code for tests that build a game's code from calls:
// each returns lines that leave a value on the stack (or store or drop it).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace gamesrc
{
// A real, written with every digit it needs.
inline std::string Num(double d)
{
    char text[64];
    snprintf(text, sizeof text, "    push.d %.17g\n    conv.d.v\n", d);
    return text;
}
inline std::string Str(const std::string& s)
{
    return "    push.s \"" + s + "\"\n    conv.s.v\n";
}
inline std::string Get(const std::string& global)
{
    return "    push.v global." + global + "\n";
}
// name(args...), the arguments' code given first to last; the result stays on the stack.
inline std::string Call(const std::string& name, const std::vector<std::string>& args = {})
{
    std::string s;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        s += *it;
    return s + "    call.i " + name + " " + std::to_string(args.size()) + "\n";
}
inline std::string Set(const std::string& global, const std::string& value)
{
    return value + "    pop.v.v global." + global + "\n";
}
inline std::string Do(const std::string& value)
{
    return value + "    popnull.v\n";
}
// Each call's code (a value) in its own try block, in order; a catch prints the
// error as "t: " and its text form, which CaughtMessages reads back.
inline std::string CatchEach(const std::vector<std::string>& calls)
{
    std::string body;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const std::string n = std::to_string(i);
        body += "    push.i -1\n    conv.i.v\n    push.i &C" + n + "\n    conv.i.v\n    call.i @@try_hook@@ 2\n" +
                "    popnull.v\n" + Do(calls[i]) + "    call.i @@try_unhook@@ 0\n    popnull.v\n    b N" + n +
                "\nC" + n + ":\n    pop.v.v global.e\n    call.i @@finish_catch@@ 0\n    popnull.v\n" + Get("e") +
                Str("t: {0}") + "    call.i show_debug_message 2\n    popnull.v\nN" + n + ":\n";
    }
    return body;
}
// The messages of the errors CatchEach's catches printed, in order.
inline std::vector<std::string> CaughtMessages(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    const std::string head = "t: { message : \"";
    for (const std::string& l : lines)
        if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size(), l.find("\", longMessage") - head.size()));
    return out;
}
// A `.texture raw` line of w x h pixels, pixel(x, y) giving each (0xAABBGGRR).
template <class Pixel> std::string RawTexture(int w, int h, Pixel pixel)
{
    std::string s = ".texture raw " + std::to_string(w) + " " + std::to_string(h);
    char word[16];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            snprintf(word, sizeof word, " 0x%x", (unsigned)pixel(x, y));
            s += word;
        }
    return s + "\n";
}
} // namespace gamesrc
