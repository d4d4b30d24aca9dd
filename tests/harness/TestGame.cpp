/*
 * Turns gameasm source into an archive in memory, loads it with Runner_LoadGame and runs its code
 * entries by name, while a log callback gathers what the console prints. The line list and the
 * loaded flag are shared by the whole process, so one game is loaded at a time: each load first
 * unloads the one before. A Game empties the list, assembles and loads in its constructor, and
 * unloads in its destructor. ErrorOf and OutputOf wrap that cycle around a single run of the entry
 * named main.
 */
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include "Assembler.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Text.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Run/Run_State.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Runner/Wad.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace testgame
{
namespace
{
std::vector<std::string> g_lines;
bool g_loaded = false;

// Strips every trailing newline, so "a\n\n" is kept as "a" and a lone "\n" as an empty line;
// newlines inside the text stay.
void Collect(const char* text)
{
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    g_lines.push_back(line);
}

// The bytes go into a block from the runner's own allocator, which nothing here frees. Empty input
// gives null, so a game without debug info is loaded with a null pointer and size 0.
uint8_t* Copy(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return nullptr;
    uint8_t* block = (uint8_t*)MemMgr_AllocNoClear(bytes.size());
    memcpy(block, bytes.data(), bytes.size());
    return block;
}
} // namespace

// Failure is an empty result; debugInfo is then left untouched. Both out pointers may be null.
std::vector<uint8_t> Assemble(const std::string& source, std::string* error, std::vector<uint8_t>* debugInfo)
{
    // The runner's own tests feed it code it must refuse or tolerate: the
    // assembler's checks (tested with the assembler) stay off, in a source of
    // their own so that the lines of the text keep their numbers.
    gameasm::AsmResult r = gameasm::Assemble({{"<checks>", ".verify off\n"}, {"<text>", source}});
    if (!r.ok)
    {
        if (error) *error = r.error;
        return {};
    }
    if (debugInfo) *debugInfo = r.debugInfo;
    return r.archive;
}

static bool Load(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& debugInfo, std::string* error)
{
    Unload();
    g_ConsoleOutput.SetLogCallback(Collect);
    // Set before the load, so that a load that fails halfway is still unloaded by the next Unload.
    g_loaded = true;
    if (!Runner_LoadGame(Copy(archive), (uint32_t)archive.size(), Copy(debugInfo), (uint32_t)debugInfo.size()))
    {
        if (error) *error = Wad_Error();
        return false;
    }
    return true;
}

bool LoadBytes(const std::vector<uint8_t>& archive, std::string* error) { return Load(archive, {}, error); }

void Unload()
{
    if (g_loaded) Runner_UnloadGame();
    g_loaded = false;
    // Runs even when no game was loaded, so settings changed outside a game are put back too.
    ResetOptionSettings();
}

void ResetOptionSettings()
{
    g_StrictParse = true;
    g_ArrayCopyOnWrite = true;
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 1.0f;
}

Game::Game(const std::string& source)
{
    // Emptied before the load, so lines printed while loading count as this game's output.
    g_lines.clear();
    std::vector<uint8_t> debugInfo;
    std::vector<uint8_t> archive = Assemble(source, &m_error, &debugInfo);
    if (archive.empty()) return;
    m_ok = Load(archive, debugInfo, &m_error);
}

Game::Game(const std::vector<std::string>& files)
{
    g_lines.clear();
    std::vector<gameasm::AsmSource> sources;
    for (const std::string& path : files)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
        {
            m_error = "cannot read " + path;
            return;
        }
        std::stringstream text;
        text << in.rdbuf();
        sources.push_back({path, text.str()});
    }
    sources.insert(sources.begin(), {"<checks>", ".verify off\n"}); // as Assemble above
    gameasm::AsmResult r = gameasm::Assemble(sources);
    if (!r.ok)
    {
        m_error = r.error;
        return;
    }
    m_ok = Load(r.archive, r.debugInfo, &m_error);
}

Game::~Game()
{
    // The callback is detached only after the unload, so lines printed during it are still
    // collected.
    Unload();
    g_ConsoleOutput.SetLogCallback(nullptr);
}

// An unknown name gives undefined and sets the error text, but leaves ok() as it was. The callers
// below free the result with RValue_Free.
RValue Game::Run(const char* name)
{
    RValue result = RValue_Undefined();
    CCodeBlock* block = Runner_FindCode(name);
    if (block) Runner_RunCode(block, &result);
    else m_error = std::string("no code entry ") + name;
    return result;
}

CCodeBlock* Game::Code(const char* name) { return Runner_FindCode(name); }

const std::vector<std::string>& Game::Output() const { return g_lines; }

std::string Game::OutputText() const
{
    std::string all;
    for (const std::string& l : g_lines) all += l + "\n";
    return all;
}

void Game::ClearOutput() { g_lines.clear(); }

// Needs no Game: the lines outlive one, until the next Game is constructed or the list is cleared.
std::string CollectedText()
{
    std::string all;
    for (const std::string& l : g_lines) all += l + "\n";
    return all;
}

void ClearCollected() { g_lines.clear(); }

// A value of another kind gives the same empty text as an empty string.
std::string Text(const RValue& v) { return RValue_Kind(v) == RVK_String ? RValue_StringText(v) : ""; }

std::string ErrorOf(const std::string& source)
{
    Game g(source);
    if (!g.ok()) return "assembly or load failed: " + g.error();
    RValue r = g.Run("main");
    RValue_Free(&r);
    return g_pLastErrorText ? g_pLastErrorText->Text() : "";
}

std::vector<std::string> OutputOf(const std::string& source)
{
    Game g(source);
    EXPECT_TRUE(g.ok()) << g.error();
    if (!g.ok()) return {};
    // Drops what loading printed, leaving only the lines of main. The return copies them before g
    // is destroyed.
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    return g.Output();
}

// Missing arguments fall back to object 0 and id 100000; the result is the new instance's id, or
// -1 when none was created.
static void F_TestInstance(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t object = argc > 0 ? RValue_ToInt32(&args[0]) : 0;
    int32_t id = argc > 1 ? RValue_ToInt32(&args[1]) : 100000;
    CInstance* inst = Instance_Create(object, id);
    result = RValue_Real(inst ? inst->i_id : -1);
}

// Numbering starts at 0: a count of 2 declares Object0 and Object1.
std::string Objects(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) s += ".object Object" + std::to_string(i) + "\n.endobject\n";
    return s;
}

void AddInstanceBuiltin() { Function_Add("test_instance", F_TestInstance, 2, false); }

void AddCollectBuiltin()
{
    Function_Add(
        "test_collect",
        [](RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
        {
            GC_CollectAll();
            GC_CollectAll();
            r = RValue_Undefined();
        },
        0, false);
}

void StandInRoom()
{
    // A current room that is already set is kept.
    if (!g_CurrentRoom) Run_SetCurrentRoom(Instance_HomeRoom(true));
}
} // namespace testgame
