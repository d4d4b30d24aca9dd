// The script table (see the header).
#include "Files/Script/Script_Main.h"
#include "Platform/Words.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Instance/Room_Current.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// Loads the script table from archive data, gives the scripts their code blocks, runs the global
// initialisers, and resolves and runs scripts. The slot array and g_names run in parallel, so slot
// i and name i must be added together; g_index maps names to slot indices, and g_byCode remembers
// answers to code index lookups. Script_Load and Script_SetGlobalInit have to come before
// Script_Prepare, which turns what they recorded into code blocks. Script_Free then tears down the
// table, the names, the global blocks and the lookup maps together.
struct NameKey
{
    static uint32_t Hash(const char* s) { return Hash_CString(s); }
};
using NameIndex = CHashMap<const char*, int32_t, NameKey>;
using CodeCache = CHashMap<int32_t, CScriptDef*, HashKey::Int>;

char** g_names = nullptr; // one per slot: a copy of the name, or "Missing Func"
int32_t g_nameCount = 0;
NameIndex* g_index = nullptr;
CodeCache* g_byCode = nullptr;
// Points into the chunk given to Script_SetGlobalInit, past its count word. Nothing is copied, so
// that memory must stay readable until Script_Prepare has gone through the list.
const uint8_t* g_globList = nullptr;
int32_t g_globCount = 0;
// Owned here: Script_Prepare creates the blocks and Script_Free destroys them.
CCodeBlock** g_globBlocks = nullptr;


char* Copy(const char* text)
{
    size_t n = strlen(text);
    char* c = (char*)MemMgr_AllocNoClear(n + 1);
    if (c) memcpy(c, text, n + 1);
    return c;
}

// The maps are built with placement new in MemMgr memory, so the destructor is called by hand
// before the memory goes back. The pointer is taken by reference and nulled, which lets the
// create-on-demand code build a new map later.
template <typename T> void FreeMap(T*& map)
{
    if (!map) return;
    map->~T();
    MemMgr_Free(map);
    map = nullptr;
}

// g_index was filled from these strings and is not touched here, so both callers drop it as well.
void ClearNames()
{
    for (int32_t i = 0; i < g_nameCount; ++i) MemMgr_Free(g_names[i]);
    MemMgr_Free(g_names);
    g_names = nullptr;
    g_nameCount = 0;
}

// The new pointer is stored only when it is not null, so a failed growth leaves g_names and
// g_nameCount as they were.
void AppendName(const char* text)
{
    char** n = (char**)MemMgr_ReAlloc(g_names, sizeof(char*) * (size_t)(g_nameCount + 1));
    if (!n) return;
    g_names = n;
    g_names[g_nameCount++] = Copy(text);
}

// Offset 0 means no text. The limits come from g_CodeArchive, so base has to be the start of that
// same archive. The terminator must also lie inside it: in a 100-byte archive, offset 96 followed
// by four non-zero bytes gives null.
const char* TextAt(const uint8_t* base, uint32_t off)
{
    if (!off || !g_CodeArchive.base || off >= (uint32_t)(g_CodeArchive.end - g_CodeArchive.base)) return nullptr;
    const char* s = (const char*)base + off;
    return memchr(s, 0, (size_t)((const char*)g_CodeArchive.end - s)) ? s : nullptr;
}

void FreeDef(CScriptDef* d)
{
    if (!d) return;
    d->~CScriptDef();
    MemMgr_Free(d);
}

CScriptDef* NewDef()
{
    void* mem = MemMgr_Alloc(sizeof(CScriptDef));
    return mem ? new (mem) CScriptDef() : nullptr;
}
} // namespace

// A definition owns its code block and copiedText, both from MemMgr. The name is not freed: it
// points into the archive, or at the string given to Script_Add.
CScriptDef::~CScriptDef()
{
    if (code)
    {
        code->~CCodeBlock();
        MemMgr_Free(code);
    }
    MemMgr_Free(copiedText);
}

// A second call keeps the block already made. Without code in the archive it fails, even for a
// slot whose source text was copied.
bool CScriptDef::Prepare()
{
    if (!g_CodeArchive.haveCode) return false;
    if (code) return true;
    void* mem = MemMgr_Alloc(sizeof(CCodeBlock));
    if (!mem) return false;
    code = new (mem) CCodeBlock((int32_t)codeIndex, false);
    return true;
}

void Script_Init()
{
    if (g_ScriptSlots) g_ReleaseConsoleOutput.Output("Script_Init called with Script_Main_number %d\n", g_ScriptSlotCount);
    ClearNames();
    MemMgr_Free(g_ScriptSlots);
    g_ScriptSlots = nullptr;
    g_ScriptSlotCount = 0;
    FreeMap(g_index);
}

// The chunk is a count followed by that many archive offsets. Each offset leads to an 8-byte
// record: the name's offset, then a code index or, in an archive without code, the offset of the
// source text. A chunk under 4 bytes counts as having no scripts and succeeds.
bool Script_Load(const uint8_t* chunk, uint32_t size, const uint8_t* base)
{
    if (size < 4) return true;
    uint32_t n = Words_ReadU32(chunk);
    // Each slot takes a 4-byte offset: a count larger than the chunk cannot be real.
    if (n > (size - 4) / 4)
    {
        VM_Error("Malformed script chunk: %u scripts in %u bytes", n, size);
        return false;
    }
    // At least one element is requested, so an empty table still has an array and null can mean
    // failure.
    g_ScriptSlots = (CScriptDef**)MemMgr_Alloc(sizeof(CScriptDef*) * (n ? n : 1));
    if (!g_ScriptSlots) return false;
    g_ScriptSlotCount = (int32_t)n;
    if (!g_index)
    {
        void* mem = MemMgr_Alloc(sizeof(NameIndex));
        if (mem) g_index = new (mem) NameIndex(8);
    }
    const uint32_t archiveSize = (uint32_t)(g_CodeArchive.end - g_CodeArchive.base);
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t off = Words_ReadU32(chunk + 4 + 4 * i);
        CScriptDef* def = nullptr;
        // Offset 0 leaves the slot empty. The limit keeps the whole record inside: in a 100-byte
        // archive the last accepted offset is 92.
        if (off && off <= archiveSize - 8 && (def = NewDef()))
        {
            const char* name = TextAt(base, Words_ReadU32(base + off));
            uint32_t second = Words_ReadU32(base + off + 4);
            def->name = name;
            if (g_CodeArchive.haveCode) def->codeIndex = second;
            else if (const char* text = TextAt(base, second)) def->copiedText = Copy(text);
        }
        g_ScriptSlots[i] = def;
        if (g_nameCount != (int32_t)i) VM_Error("Script_Main_names mismatch");
        if (def)
        {
            AppendName(def->name ? def->name : "");
            if (g_index && g_nameCount > 0) g_index->Insert(g_names[g_nameCount - 1], (int32_t)i);
        }
        else
            AppendName("Missing Func");
    }
    return true;
}

// The old list is dropped first, so a short chunk or an impossible count leaves no global
// initialisers rather than the previous ones.
void Script_SetGlobalInit(const uint8_t* chunk, uint32_t size)
{
    g_globList = nullptr;
    g_globCount = 0;
    if (size < 4) return;
    uint32_t n = Words_ReadU32(chunk);
    if (n > (size - 4) / 4) return;
    g_globList = chunk + 4;
    g_globCount = (int32_t)n;
}

bool Script_Prepare()
{
    // The shared prototype of method values; function objects made from now on
    // link to it.
    Method_SetFunctionPrototype(Method_GetPrototype());
    // The scripts get their blocks before the first global initialiser runs, because
    // Script_Execute skips an entry without a block. Empty slots are passed over.
    for (int32_t i = 0; i < g_ScriptSlotCount; ++i)
    {
        CScriptDef* d = g_ScriptSlots[i];
        if (d && !d->Prepare())
        {
            char text[1024];
            snprintf(text, sizeof text, "COMPILATION ERROR in Script: %s\n%s", g_names[i],
                     g_pLastErrorText ? g_pLastErrorText->Text() : "");
            // Passed as an argument, not as the format, so a percent sign in a script name or
            // error text is printed as it stands.
            VM_Error("%s", text);
            return false;
        }
    }
    if (g_globCount > 0)
    {
        g_globBlocks = (CCodeBlock**)MemMgr_Alloc(sizeof(CCodeBlock*) * (size_t)g_globCount);
        // A global initialisation that ends the game leaves the rest unrun (their
        // blocks stay null).
        for (int32_t i = 0; i < g_globCount && g_globBlocks && g_PendingRoomCode != ROOM_CODE_END; ++i)
        {
            void* mem = MemMgr_Alloc(sizeof(CCodeBlock));
            if (!mem) break;
            g_globBlocks[i] = new (mem) CCodeBlock((int32_t)Words_ReadU32(g_globList + 4 * i), false);
            RValue result = RValue_Undefined();
            Code_Execute(g_pGlobal, g_pGlobal, g_globBlocks[i], &result, 0);
            RValue_Free(&result);
        }
    }
    return true;
}

void Script_Free()
{
    if (g_ScriptSlotCount || g_globCount)
        g_ReleaseConsoleOutput.Output("Script_Free called with %d and global %d\n", g_ScriptSlotCount, g_globCount);
    for (int32_t i = 0; i < g_ScriptSlotCount; ++i) FreeDef(g_ScriptSlots[i]);
    MemMgr_Free(g_ScriptSlots);
    g_ScriptSlots = nullptr;
    g_ScriptSlotCount = 0;
    ClearNames();
    for (int32_t i = 0; i < g_globCount && g_globBlocks; ++i)
        if (g_globBlocks[i])
        {
            g_globBlocks[i]->~CCodeBlock();
            MemMgr_Free(g_globBlocks[i]);
        }
    MemMgr_Free(g_globBlocks);
    g_globBlocks = nullptr;
    g_globList = nullptr;
    g_globCount = 0;
    FreeMap(g_index);
    // The caches must not outlive the table and the objects they point into.
    FreeMap(g_byCode);
    VM_ClearCaches();
}

int32_t Script_GetCount() { return g_ScriptSlotCount; }
CCodeBlock* Script_GetCode(CScriptDef* entry) { return entry ? entry->code : nullptr; }

// Takes an index or an id: 5 and 100005 both mean slot 5. An empty slot does not exist.
bool Script_Exists(int32_t i)
{
    if (i > 99999) i -= 100000;
    return i >= 0 && i < g_ScriptSlotCount && g_ScriptSlots[i];
}

// Strips the 11-character prefix by returning a pointer into the stored copy, so "lfl_Script_jump"
// gives "jump". The text is not the caller's to free and lasts until the names are cleared.
const char* Script_GetName(int32_t i)
{
    if (i > 99999) i -= 100000;
    if (i < 0 || i >= g_ScriptSlotCount || !g_ScriptSlots[i] || i >= g_nameCount) return "<undefined>";
    const char* n = g_names[i];
    return strncmp(n, "lfl_Script_", 11) == 0 ? n + 11 : n;
}

// Returns the slot index, not the id; Script_Execute needs 100000 added to it.
int32_t Script_Find(const char* name)
{
    if (!name || !g_index) return -1;
    int32_t* found = g_index->Find(name);
    return found ? *found : -1;
}

bool Script_CheckRef(const RValue* value, const char* builtin)
{
    switch (RValue_Kind(*value))
    {
    case RVK_Number:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Bool: return true;
    case RVK_Struct:
        if (Object_IsFunction(value->pObj)) return true;
        break;
    case RVK_Ref:
        if (Ref_Code(*value) == 0x1000005u) return true;
        break;
    default: break;
    }
    VM_Error("%s :: invalid script reference", builtin);
    return false;
}

// Searches from the end, so the latest of several equal names wins. With "lfl_Script_jump" in slot
// 3, "jump" gives 100003.
int32_t Script_FindIdByName(const char* name)
{
    if (!name) return -1;
    char prefixed[1024];
    snprintf(prefixed, sizeof prefixed, "lfl_Script_%s", name);
    for (int32_t i = g_nameCount - 1; i >= 0; --i)
        if (strcmp(g_names[i], prefixed) == 0 || strcmp(g_names[i], name) == 0) return i + 100000;
    return -1;
}

// Scans the slots once per code index and remembers the answer, including null for a miss. The
// lowest matching slot wins, and slots without a block are skipped. If the cache cannot be
// allocated, each call scans.
CScriptDef* Script_FindByCodeIndex(int32_t codeIndex)
{
    if (!g_byCode)
    {
        void* mem = MemMgr_Alloc(sizeof(CodeCache));
        if (mem) g_byCode = new (mem) CodeCache(8);
    }
    if (g_byCode)
        if (CScriptDef** hit = g_byCode->Find(codeIndex)) return *hit;
    CScriptDef* found = nullptr;
    for (int32_t i = 0; i < g_ScriptSlotCount && !found; ++i)
        if (g_ScriptSlots[i] && g_ScriptSlots[i]->code && g_ScriptSlots[i]->code->m_codeIndex == codeIndex) found = g_ScriptSlots[i];
    if (g_byCode) g_byCode->Insert(codeIndex, found);
    return found;
}

// Ids up to 99999 are builtin functions, higher ones are scripts. The interpreter's argument
// pointer and count are swapped for the call and put back afterwards, so a nested call does not
// lose its caller's arguments.
bool Script_Execute(int32_t id, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* result, RValue* args)
{
    RValue* savedArgs = VM_Args;
    int32_t savedCount = VM_ArgCount;
    VM_Args = args;
    VM_ArgCount = argc;
    bool ok = false;
    if (id <= 99999)
    {
        if (BuiltinFunction* f = Function_Get(id))
        {
            Function_Call(f, *result, self, other, argc, args);
            ok = true;
        }
    }
    else if (CScriptDef* d = Script_GetEntry(id - 100000))
    {
        ok = true;
        // A script with no instructions still counts as executed; result is then left untouched.
        if (d->code && d->code->m_pVM && d->code->m_pVM->m_size > 0) Code_Execute(self, other, d->code, result, argc);
    }
    VM_Args = savedArgs;
    VM_ArgCount = savedCount;
    return ok;
}

// Returns the slot index, not the id. The table takes over code, which the definition's destructor
// destroys, while name must outlive the definition. The grown array is stored before NewDef can
// fail because the old one may have moved; the count rises last, so a failure adds no visible
// slot.
int32_t Script_Add(const char* name, CCodeBlock* code)
{
    CScriptDef** s = (CScriptDef**)MemMgr_ReAlloc(g_ScriptSlots, sizeof(CScriptDef*) * (size_t)(g_ScriptSlotCount + 1));
    if (!s) return -1;
    g_ScriptSlots = s;
    CScriptDef* d = NewDef();
    if (!d) return -1;
    d->name = name;
    d->code = code;
    d->codeIndex = code ? (uint32_t)code->m_codeIndex : 0;
    g_ScriptSlots[g_ScriptSlotCount] = d;
    AppendName(name ? name : "");
    if (!g_index)
    {
        void* mem = MemMgr_Alloc(sizeof(NameIndex));
        if (mem) g_index = new (mem) NameIndex(8);
    }
    if (g_index) g_index->Insert(g_names[g_nameCount - 1], g_ScriptSlotCount);
    return g_ScriptSlotCount++;
}

// The interpreter finds scripts through g_VMScripts, filled in before main.
static const bool s_vmScriptsFilled = (g_VMScripts = {Script_FindByCodeIndex, Script_Find}, true);
