// The runner's top level, first form (see the header).
#include "Files/Runner/Runner_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Source.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Wad.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Various.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// A value's text for the first form's output; the full text forms of every kind
// come with the value-text layer.
void ValueText(const RValue& v, char* out, size_t size)
{
    switch (RValue_Kind(v))
    {
    case RVK_Number: snprintf(out, size, "%.15g", v.val); break;
    case RVK_Bool: snprintf(out, size, "%s", v.val != 0 ? "true" : "false"); break;
    case RVK_Int32: snprintf(out, size, "%d", v.v32); break;
    case RVK_Int64: snprintf(out, size, "%" PRId64, v.v64); break;
    case RVK_String: snprintf(out, size, "%s", RValue_StringText(v)); break;
    case RVK_Undefined: snprintf(out, size, "undefined"); break;
    case RVK_Ref: snprintf(out, size, "ref %s %d", Ref_GetTypeName((int32_t)Ref_Code(v)), Ref_Index(v)); break;
    default: snprintf(out, size, "<%s>", RValue_GetKindName(&v)); break;
    }
}

void F_ShowDebugMessage(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    std::string line;
    char text[512];
    for (int32_t i = 0; i < argc; ++i)
    {
        ValueText(args[i], text, sizeof text);
        if (i) line += ' ';
        line += text;
    }
    g_ConsoleOutput.Output("%s\n", line.c_str());
    result = RValue_Undefined();
}

CCodeBlock** g_blocks = nullptr;
uint32_t g_blockCount = 0;
} // namespace

void (*g_pfnRunnerExtraBuiltins)() = nullptr;
void (*g_pfnRunnerShowMessage)(const char* text) = nullptr;

void Runner_ShowFatalMessage(const char* text)
{
    g_ConsoleOutput.Output("Ludoforge: %s\n", text ? text : "");
    if (g_pfnRunnerShowMessage) g_pfnRunnerShowMessage(text ? text : "");
}

void Runner_RegisterBuiltins()
{
    Function_Add("show_debug_message", F_ShowDebugMessage, -1, false);
    if (g_pfnRunnerExtraBuiltins) g_pfnRunnerExtraBuiltins();
}

bool Runner_LoadGame(uint8_t* archive, uint32_t size, uint8_t* debugInfo, uint32_t debugSize)
{
    VMBufferCache_Init();
    Error_ResetForRestart();
    g_ErrorOccurred = false;
    // The built-in variables exist before the archive's names are bound to ids.
    Variable_BuiltIn_Init();
    if (!Wad_ReadHeader(archive, size))
    {
        MemMgr_Free(debugInfo);
        return false;
    }
    int32_t storeCapacity = g_VariGlobalCount > g_VariInstanceCount ? g_VariGlobalCount : g_VariInstanceCount;
    Variable_Global_CreateStore(storeCapacity);
    Variable_Global_Init();
    Wad_LoadDebugInfo(debugInfo, debugSize);
    Runner_RegisterBuiltins();
    // One code block per code entry, for the first form's entry point and tests;
    // scripts get their own blocks when the table is prepared.
    uint32_t n = Wad_CodeCount();
    g_blocks = n ? (CCodeBlock**)MemMgr_Alloc(sizeof(CCodeBlock*) * n) : nullptr;
    for (uint32_t i = 0; i < n && g_blocks; ++i) g_blocks[i] = Code_GetBlock(Code_AddBlock((int32_t)i, false));
    g_blockCount = g_blocks ? n : 0;
    if (!Wad_LoadGameData()) return false;
    g_ReleaseConsoleOutput.Output("Script_Prepare() ");
    if (!Script_Prepare())
    {
        Runner_ShowFatalMessage("Failed to load the game");
        return false;
    }
    return true;
}

CCodeBlock* Runner_FindCode(const char* name)
{
    // A script runs through its own block (its statics live there).
    if (CScriptDef* s = Script_GetEntry(Script_Find(name)))
        if (s->code) return s->code;
    for (uint32_t i = 0; i < g_blockCount; ++i)
        if (g_blocks[i] && g_blocks[i]->m_pName && strcmp(g_blocks[i]->m_pName, name) == 0) return g_blocks[i];
    return nullptr;
}

void Runner_RunCode(CCodeBlock* block, RValue* result)
{
    VM_ArgCount = 0;
    VM_Args = nullptr;
    Code_Execute(nullptr, nullptr, block, result, 0);
}

void Runner_UnloadGame()
{
    Instance_FreeAll();
    Object_Free();
    Code_FreeTable();
    MemMgr_Free(g_blocks);
    g_blocks = nullptr;
    g_blockCount = 0;
    Script_Free();
    Function_FreeAll();
    Variable_Global_FreeStore();
    Variable_FreeNameTables();
    Variable_BuiltIn_Free();
    RefArray_FreeAll();
    Wad_Free();
    VMBufferCache_Free();
}

static void Usage()
{
    fprintf(stderr, "usage: runner -game PATH/games/game.ios [-debugoutput] [-vmtrace]\n"
                    "  runs the archive's code entry \"main\" (or its first code entry) headless\n");
}

int Runner_Main(int argc, char** argv)
{
    const char* game = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "-game") && i + 1 < argc) game = argv[++i];
        else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h"))
        {
            Usage();
            return 0;
        }
        else if (!strcmp(argv[i], "-trace")) g_VMTrace = true;
        else if (!strcmp(argv[i], "-vmtrace")) g_VMTraceInstructions = g_VMSlowDispatch = true;
    }
    if (!game || !*game)
    {
        Usage();
        return 1;
    }
    MemoryManager::Init();
    // Every named mutex exists before any thread starts.
    Mutex_CreateGlobals();
    Timing_Init();
    g_ConsoleOutput.Output("MemoryManager allocated: %d\n", (int)MemoryManager::GetTotal());
    g_ReleaseConsoleOutput.Output("Create Error Form\n");
    JobManager jobs;
    jobs.Init();
    g_pJobManager = &jobs;
    g_ReleaseConsoleOutput.Output("RunnerLoadGame: %s", game);
    uint32_t size = 0;
    uint8_t* archive = Wad_ReadFile(game, &size);
    if (!archive)
    {
        g_ConsoleOutput.Output("FAILED to load File %s\n", game);
        char text[1024];
        snprintf(text, sizeof text, "Unable to find game!!: %s", game);
        Runner_ShowFatalMessage(text);
        g_pJobManager = nullptr;
        return 1;
    }
    g_ReleaseConsoleOutput.Output("Loaded File %s(%d)", game, (int)size);
    std::string debugPath = game;
    size_t dot = debugPath.find_last_of('.');
    size_t slash = debugPath.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) debugPath.replace(dot, std::string::npos, ".vxdebug");
    else debugPath += ".vxdebug";
    uint32_t debugSize = 0;
    uint8_t* debugInfo = Wad_ReadFile(debugPath.c_str(), &debugSize);

    if (!Runner_LoadGame(archive, size, debugInfo, debugSize))
    {
        fprintf(stderr, "Failed to load the game: %s\n", Wad_Error());
        Runner_UnloadGame();
        g_pJobManager = nullptr;
        return 1;
    }
    CCodeBlock* entry = Runner_FindCode("main");
    if (!entry) entry = Code_GetBlock(0);
    int status = 0;
    if (!entry) g_ConsoleOutput.Output("The game has no code to run\n");
    else
    {
        RValue result = RValue_Undefined();
        Runner_RunCode(entry, &result);
        char text[512];
        ValueText(result, text, sizeof text);
        g_ConsoleOutput.Output("%s returned %s\n", entry->m_pName ? entry->m_pName : "code", text);
        RValue_Free(&result);
        if (g_ErrorOccurred) status = 1;
    }
    Runner_UnloadGame();
    g_pJobManager = nullptr;
    g_VMStackPool.FreeAll();
    return status;
}
