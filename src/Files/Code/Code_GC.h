// The garbage collector's entry points that value code calls.
//
// Not yet: the generational collector itself. Until it exists these are the
// neutral forms — barriers and touches record nothing, the temporary-root stack is
// a real stack (so callers can already pair pushes and pops), and nothing is
// collected.
#pragma once
#include <cstdint>

class CScriptObject;

void GC_WriteBarrier(CScriptObject* container, CScriptObject* referenced);
void GC_TouchObject(CScriptObject* obj);
void GC_PushRoot(CScriptObject* obj);
void GC_PopRoots(int32_t count);
CScriptObject* GC_TopRoot();
int32_t GC_RootDepth();
