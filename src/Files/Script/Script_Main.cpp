// The least script table (see the header).
#include "Files/Script/Script_Main.h"

#include "Platform/MemoryManager.h"

#include <cstring>

static CScriptDef* g_pScripts = nullptr;
static int32_t g_ScriptCount = 0;
static int32_t g_ScriptCapacity = 0;

int32_t Script_Add(const char* name, CCodeBlock* code)
{
    if (g_ScriptCount >= g_ScriptCapacity)
    {
        int32_t cap = g_ScriptCapacity ? g_ScriptCapacity * 2 : 16;
        CScriptDef* s = (CScriptDef*)MemMgr_ReAlloc(g_pScripts, sizeof(CScriptDef) * (size_t)cap);
        if (!s) return -1;
        g_pScripts = s;
        g_ScriptCapacity = cap;
    }
    g_pScripts[g_ScriptCount] = CScriptDef{name, code};
    return g_ScriptCount++;
}

int32_t Script_Find(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < g_ScriptCount; ++i)
        if (g_pScripts[i].name && strcmp(g_pScripts[i].name, name) == 0) return i;
    return -1;
}

CScriptDef* Script_GetEntry(int32_t index)
{
    return (index >= 0 && index < g_ScriptCount) ? &g_pScripts[index] : nullptr;
}

int32_t Script_Count() { return g_ScriptCount; }

void Script_Free()
{
    MemMgr_Free(g_pScripts);
    g_pScripts = nullptr;
    g_ScriptCount = g_ScriptCapacity = 0;
}
