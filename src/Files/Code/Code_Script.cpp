// The script slots and the script lookups: plain state the script table above
// fills, read in place by the interpreter and the object base alike.
#include "Files/Code/Code_Script.h"

CScriptDef** g_ScriptSlots = nullptr;
int32_t g_ScriptSlotCount = 0;
VMScripts g_VMScripts;
