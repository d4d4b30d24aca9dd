// The script table: script id = table index + 100000.
//
// Not yet: the SCPT chunk reader, the global-initialisation list and Script_Prepare
// (the script-table work). This form lets the archive reader and tests name a code
// block as a script so that calls resolve.
#pragma once
#include <cstdint>

class CCodeBlock;

struct CScriptDef
{
    const char* name;
    CCodeBlock* code;
};

int32_t Script_Add(const char* name, CCodeBlock* code); // returns the index
int32_t Script_Find(const char* name);                  // -1 when absent
CScriptDef* Script_GetEntry(int32_t index);             // null when absent
int32_t Script_Count();
void Script_Free();
