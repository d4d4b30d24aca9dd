// Games that read input, run through the whole start-up with a scripted input
// source: one object whose Step event prints one line per frame, "@" and the
// texts of the probes (values read by gameasm lines) joined by spaces.
#pragma once
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "Files/Base/Utf8.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_Input.h"

#include <fstream>
#include <string>
#include <vector>

namespace inputgame
{
using gamesrc::Call;
using gamesrc::Num;
using gamesrc::Str;

// test_kind(value): the name of the value's kind.
inline void F_TestKind(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_MakeString(&result, argc > 0 ? RValue_GetKindName(&args[0]) : "");
}

// Games that act in given frames count them in global.frame: FrameCounter is its
// initialisation (extra source), InFrame code that runs only in frame `frame`,
// NextFrame the count's step at the end of the Step event.
inline std::string FrameCounter()
{
    return ".code init\n" + gamesrc::Set("frame", gamesrc::Num(0)) + "    exit.i\n.end\n.glob init\n";
}
inline std::string InFrame(int frame, const std::string& code, const std::string& label)
{
    return "    pushglobal.v frame\n" + gamesrc::Num(frame) + "    set.v.v eq\n    bf " + label + "\n" +
           code + label + ":\n";
}
inline std::string NextFrame()
{
    return "    pushglobal.v frame\n" + gamesrc::Num(1) + "    add.v.v\n    pop.v.v global.frame\n";
}

// A built-in variable's value.
inline std::string V(const std::string& builtin)
{
    return "    pushbuiltin.v " + builtin + "\n";
}

// test_length(text): its length in characters.
inline void F_TestLength(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(result, argc > 0 ? Utf8_CharCount(VXGS(args, 0)) : 0);
}

class InputGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        m_savedExtra = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_kind", F_TestKind, 1, false);
            Function_Add("test_length", F_TestLength, 1, false);
            if (s_moreBuiltins) s_moreBuiltins();
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_savedExtra;
        HostGame::TearDown();
    }
    void (*m_savedExtra)() = nullptr;
    // More test builtins of a suite.
    static inline void (*s_moreBuiltins)() = nullptr;
    // A game whose Step event runs before (code) and then prints the probes.
    std::string Source(const std::vector<std::string>& probes, const std::string& before = "",
                       const std::string& extra = "")
    {
        std::string format = "@";
        for (size_t i = 0; i < probes.size(); ++i)
            format += (i ? " {" : "{") + std::to_string(i) + "}";
        std::vector<std::string> args = {Str(format)};
        args.insert(args.end(), probes.begin(), probes.end());
        return extra + ".code probe_step\n" + before + gamesrc::Do(Call("show_debug_message", args)) +
               "    exit.i\n.end\n.object Probe\n    .event step 0 probe_step\n.endobject\n"
               ".window 64 48\n.rooms 0\n.room Only width=64 height=48\n    .instance Probe 0 0 100001\n    "
               ".order 100001\n.endroom\n";
    }
    // Runs the game for frames with the input script (none when empty); the status.
    int RunInput(const std::string& source, const std::string& script, long long frames,
                 const std::string& switches = "", const std::string& dumpFrames = "")
    {
        HostOptions o;
        o.frames = frames;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = dumpFrames;
        if (!script.empty())
        {
            o.input = (dir / "input.txt").string();
            std::ofstream(o.input) << script;
        }
        o.commandLine = "-game \"" + Write(source) + "\"" + (switches.empty() ? "" : " " + switches);
        return HostDriver_Run(o);
    }
    // The probe lines, without their "@".
    std::vector<std::string> Probes() const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("@", 0) == 0) out.push_back(l.substr(1));
        return out;
    }
};
} // namespace inputgame
