// The saved-globals section (see the header for its layout and checks).
#include "Files/Variable/Variable_Global_Save.h"

#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance_Save.h"

namespace
{
// The value passes through a double, which holds each 32-bit integer exactly, so nothing is lost
// before the buffer stores it as an s32.
void WriteS32(IBuffer* b, int32_t v)
{
    RValue r = RValue_Real(v);
    b->Write(eBuffer_S32, &r);
}
} // namespace

// The order written here is the one CheckSave and ApplySave read back, so a change to it must be
// made in all three.
void Variable_Global_Save(IBuffer* buffer)
{
    if (!buffer) return;
    WriteS32(buffer, g_VariGlobalCount);
    const int32_t n = Variable_Global_FlagCount();
    WriteS32(buffer, n);
    for (int32_t i = 0; i < n; ++i)
        WriteS32(buffer, Variable_Global_IsDeclared(100000 + i) ? 1 : 0);
    WriteS32(buffer, g_pGlobal ? g_pGlobal->MemberCount() : 0);
    if (!g_pGlobal) return;
    g_pGlobal->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            WriteS32(buffer, id);
            RValue_WriteBinary(cell, buffer);
        });
}

int32_t Variable_Global_CheckSave(IBuffer* buffer)
{
    if (!buffer || !buffer->Data()) return SAVED_GLOBALS_DAMAGED;
    SaveReader r{buffer};
    // A failed read also lands here when its result differs, so r.ok separates a short buffer from
    // a real mismatch.
    if (r.S32() != g_VariGlobalCount) return r.ok ? SAVED_GLOBALS_OTHER_BUILD : SAVED_GLOBALS_DAMAGED;
    // Counts are judged against the bytes left: each flag takes 4 bytes, each
    // member at least 8 (its id and its kind word).
    // Any flag value reads as a flag: only that they are all there counts (packed
    // without alignment, as files are, they are one block).
    const int32_t n = r.ReadCount(4);
    // With 3 flags the position moves 12 bytes at once; under a wider alignment each read may skip
    // padding, so the flags are stepped through singly.
    if (r.ok && buffer->Alignment() == 1)
        buffer->Seek(buffer->Position() + 4u * (uint32_t)n);
    else
        for (int32_t i = 0; i < n && r.ok; ++i)
            r.S32();
    const int32_t m = r.ReadCount(8);
    if (r.ok)
        for (int32_t i = 0; i < m && r.ok; ++i)
        {
            r.S32();
            r.SkipValue();
        }
    if (!r.ok) return SAVED_GLOBALS_DAMAGED;
    return m != (g_pGlobal ? g_pGlobal->MemberCount() : 0) ? SAVED_GLOBALS_OTHER_COUNT : SAVED_GLOBALS_OK;
}

// Expects a section that CheckSave accepted and the position back at its start: flags and members
// are stored as they are read, and a failure midway undoes none of them.
bool Variable_Global_ApplySave(IBuffer* buffer, bool restoreAll)
{
    SaveReader r{buffer};
    r.S32();
    const int32_t n = r.S32();
    if (!r.ok || !Variable_Global_ResizeFlags(n)) return false;
    for (int32_t i = 0; i < n; ++i)
        Variable_Global_SetDeclared(100000 + i, r.S32() != 0);
    const int32_t m = r.S32();
    for (int32_t i = 0; i < m && r.ok; ++i)
    {
        const int32_t id = r.S32();
        RValue v = RValue_Undefined();
        RValue_ReadBinary(&v, buffer);
        // A dropped value has been read all the same, which leaves the position at the next
        // member's id.
        if (SavedValue_Kept(&v, restoreAll) && g_pGlobal)
        {
            GC_PushRoot(g_pGlobal);
            Variable_Global_SetValue(id, ARRAY_INDEX_NONE, &v);
            GC_PopRoots(1);
        }
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
    return r.ok;
}

bool Variable_Global_Load(IBuffer* buffer, bool restoreAll)
{
    if (!buffer || !buffer->Data()) return false;
    const uint32_t start = buffer->Position();
    const int32_t check = Variable_Global_CheckSave(buffer);
    // CheckSave has moved the position, and ApplySave needs the section from its first number
    // again.
    buffer->Seek(start);
    if (check == SAVED_GLOBALS_DAMAGED || check == SAVED_GLOBALS_OTHER_BUILD)
    {
        VM_Error(check == SAVED_GLOBALS_DAMAGED ? "Save game is damaged" : "Save game format has changed");
        return false;
    }
    // Only reported: once VM_Error returns the members are still loaded, so 12 saved against 10
    // live ones give a message and no refusal.
    if (check == SAVED_GLOBALS_OTHER_COUNT) VM_Error("Save game format has changed");
    if (!Variable_Global_ApplySave(buffer, restoreAll))
    {
        VM_Error("Save game is damaged");
        return false;
    }
    return true;
}
