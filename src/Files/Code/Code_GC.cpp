// Neutral collector entry points (see the header).
#include "Files/Code/Code_GC.h"

namespace
{
constexpr int32_t MAX_ROOTS = 4096;
CScriptObject* g_roots[MAX_ROOTS];
int32_t g_rootDepth = 0;
} // namespace

void GC_WriteBarrier(CScriptObject*, CScriptObject*) {}
void GC_TouchObject(CScriptObject*) {}

void GC_PushRoot(CScriptObject* obj)
{
    if (g_rootDepth < MAX_ROOTS) g_roots[g_rootDepth] = obj;
    ++g_rootDepth;
}

void GC_PopRoots(int32_t count)
{
    g_rootDepth -= count;
    if (g_rootDepth < 0) g_rootDepth = 0;
}

CScriptObject* GC_TopRoot()
{
    if (g_rootDepth <= 0 || g_rootDepth > MAX_ROOTS) return nullptr;
    return g_roots[g_rootDepth - 1];
}

int32_t GC_RootDepth() { return g_rootDepth; }
