// The script slots the interpreter calls by index (script id = slot + 100000): a
// call, a method value and the text of a script reference read them in place. The
// script table above (Script_Main) loads, names and fills them; the interpreter
// finds a script by its code block or its name through g_VMScripts, which that
// table fills in when the program starts (left null: no script is found).
#pragma once
#include <cstdint>

class CCodeBlock;

class CScriptDef
{
  public:
    virtual ~CScriptDef();
    bool Prepare();

    CCodeBlock* code = nullptr;     // owned; made by Prepare
    void* function = nullptr;       // native function record (none for bytecode scripts)
    uint32_t codeIndex = 0;
    const char* name = nullptr;     // in the archive
    char* copiedText = nullptr;     // the entry's text when the archive has no CODE chunk
};

// The table itself, read in place by the interpreter's call path.
extern CScriptDef** g_ScriptSlots;
extern int32_t g_ScriptSlotCount;
inline CScriptDef* Script_GetEntry(int32_t index)
{
    return (uint32_t)index < (uint32_t)g_ScriptSlotCount ? g_ScriptSlots[index] : nullptr;
}

struct VMScripts
{
    CScriptDef* (*findByCodeIndex)(int32_t codeIndex) = nullptr;
    int32_t (*findByName)(const char* name) = nullptr; // the slot, or -1
};
extern VMScripts g_VMScripts;
inline CScriptDef* VM_FindScriptByCodeIndex(int32_t codeIndex)
{
    return g_VMScripts.findByCodeIndex ? g_VMScripts.findByCodeIndex(codeIndex) : nullptr;
}
inline int32_t VM_FindScript(const char* name) { return g_VMScripts.findByName ? g_VMScripts.findByName(name) : -1; }
