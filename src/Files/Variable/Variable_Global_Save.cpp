// The saved-globals section (see the header for its layout and checks).
#include "Files/Variable/Variable_Global_Save.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"

#include <cstring>

namespace
{
void WriteS32(IBuffer* b, int32_t n)
{
    RValue v = RValue_Real(n);
    b->Write(eBuffer_S32, &v);
}

int32_t ReadS32(IBuffer* b)
{
    RValue v = RValue_Real(0);
    b->Read(eBuffer_S32, &v);
    return VXGI32(&v, 0);
}

// A walk over the raw bytes of the section, in the writer's packed layout, that
// says whether every count and value fits before anything is read for real.
class CSectionCheck
{
  public:
    CSectionCheck(const uint8_t* data, uint32_t end, uint32_t pos) : m_data(data), m_end(end), m_pos(pos) {}

    bool S32(int32_t* out)
    {
        if (Left() < 4) return false;
        memcpy(out, m_data + m_pos, 4);
        m_pos += 4;
        return true;
    }
    bool Skip(uint32_t n)
    {
        if (Left() < n) return false;
        m_pos += n;
        return true;
    }
    uint32_t Left() const { return m_end > m_pos ? m_end - m_pos : 0; }

    // One value of the binary form; arrays nest at most 64 deep.
    bool Value(int depth, uint32_t* kind)
    {
        int32_t word;
        if (!S32(&word)) return false;
        *kind = (uint32_t)word & RVK_MASK;
        switch (*kind)
        {
        case RVK_Number:
        case RVK_Bool:
        case RVK_Ptr:
        case RVK_Int64:
        case RVK_Ref: return Skip(8);
        case RVK_Int32: return Skip(4);
        case RVK_String:
        {
            const void* nul = memchr(m_data + m_pos, 0, Left());
            if (!nul) return false;
            m_pos = (uint32_t)((const uint8_t*)nul - m_data) + 1;
            return true;
        }
        case RVK_Array:
        {
            int32_t count;
            if (!S32(&count) || count < 0 || (uint32_t)count > Left() / 4 || depth >= 64) return false;
            for (int32_t i = 0; i < count; ++i)
            {
                uint32_t k;
                if (!Value(depth + 1, &k)) return false;
            }
            return true;
        }
        default: return true; // the kind word alone
        }
    }

  private:
    const uint8_t* m_data;
    uint32_t m_end;
    uint32_t m_pos;
};

// The bytes that hold data: what was written, or the whole block of a buffer
// made over existing bytes.
uint32_t DataEnd(IBuffer* b)
{
    return b->UsedSize() ? b->UsedSize() : b->Size();
}
} // namespace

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

bool Variable_Global_Load(IBuffer* buffer, bool restoreAll)
{
    if (!buffer || !buffer->Data()) return false;
    const uint32_t end = DataEnd(buffer);
    if (buffer->Alignment() != 1 || buffer->Position() > end)
    {
        VM_Error("Save game is damaged");
        return false;
    }
    CSectionCheck check(buffer->Data(), end, buffer->Position());
    int32_t vari;
    if (!check.S32(&vari))
    {
        VM_Error("Save game is damaged");
        return false;
    }
    if (vari != g_VariGlobalCount)
    {
        VM_Error("Save game format has changed");
        return false;
    }
    // Counts are judged against the bytes left: each flag takes 4 bytes, each
    // member at least 8 (its id and its kind word).
    int32_t n, m;
    bool whole = check.S32(&n) && (n <= 0 || (uint32_t)n <= check.Left() / 4) &&
                 check.Skip(n > 0 ? 4u * n : 0) && check.S32(&m) && m >= 0 && (uint32_t)m <= check.Left() / 8;
    for (int32_t i = 0; whole && i < m; ++i)
    {
        int32_t id;
        uint32_t kind;
        whole = check.S32(&id) && check.Value(0, &kind);
    }
    if (!whole)
    {
        VM_Error("Save game is damaged");
        return false;
    }

    ReadS32(buffer);
    n = ReadS32(buffer);
    if (!Variable_Global_ResizeFlags(n))
    {
        VM_Error("Save game is damaged");
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        RValue v = RValue_Real(0);
        buffer->Read(eBuffer_S32, &v);
        Variable_Global_SetDeclared(100000 + i, VXGB(&v, 0));
    }
    m = ReadS32(buffer);
    if (m != (g_pGlobal ? g_pGlobal->MemberCount() : 0)) VM_Error("Save game format has changed");
    for (int32_t i = 0; i < m; ++i)
    {
        const int32_t id = ReadS32(buffer);
        RValue v = RValue_Undefined();
        RValue_ReadBinary(&v, buffer);
        const uint32_t k = RValue_Kind(v);
        const bool object = k == RVK_Struct || k == RVK_Accessor;
        // A queued load keeps its own structs and accessors. The binary form carries
        // no object either way, so one read back without its object is never stored
        // (nor are the vector kinds, which it does not carry at all).
        const bool carried = !(object && !restoreAll) && !(object && !v.pObj) && k != RVK_Vec3 &&
                             k != RVK_Vec4 && k != RVK_Vec44 && k != RVK_Iterator;
        if (carried && g_pGlobal)
        {
            GC_PushRoot(g_pGlobal);
            Variable_Global_SetValue(id, ARRAY_INDEX_NONE, &v);
            GC_PopRoots(1);
        }
        if (RValue_IsCounted(v)) RValue_Free(&v);
    }
    return true;
}
