// `with` blocks: PushEnv runs the block for every instance or struct a target
// names, with it as self; PopEnv advances to the next or leaves.
//
// The frame on the value stack, 8-byte entries from the stack pointer upward:
//   short: [pending target]? [null] [saved other] [saved self]
//   long:  [-1] [cursor] [array] [saved other] [saved self]
// The long frame's array holds a null at index 0 and the pending targets after
// it; the cursor starts at the end and moves down.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Instances.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <vector>

using namespace vm;

namespace
{
uint8_t* PushShort(uint8_t* sp, VMExecState* st, CScriptObject* pending)
{
    sp = VM_EnsureStack(sp, st, 32);
    if (!sp) return nullptr;
    sp -= 8;
    Poke(sp, st->pSelf);
    sp -= 8;
    Poke(sp, st->pOther);
    sp -= 8;
    Poke(sp, (void*)nullptr);
    if (pending)
    {
        sp -= 8;
        Poke(sp, pending);
    }
    return sp;
}

// Runs the block for the instances collected: the last first, then the others
// from the next-to-last back to the first.
uint8_t* PushCollected(uint8_t* sp, VMExecState* st, const std::vector<CScriptObject*>& found, uint32_t w)
{
    CScriptObject* oldSelf = st->pSelf;
    if (found.empty())
    {
        sp = PushShort(sp, st, nullptr);
        VM_BranchTo(w, st);
        return sp;
    }
    if (found.size() <= 2)
    {
        sp = PushShort(sp, st, found.size() == 2 ? found[1] : nullptr);
        st->pOther = oldSelf;
        st->pSelf = found[0];
        return sp;
    }
    const size_t k = found.size();
    CScriptObject** array = (CScriptObject**)MemMgr_Alloc(sizeof(CScriptObject*) * k);
    if (!array)
    {
        VM_Error("Out of memory in with statement");
        sp = PushShort(sp, st, nullptr);
        VM_BranchTo(w, st);
        return sp;
    }
    array[0] = nullptr;
    for (size_t i = 0; i + 1 < k; ++i) array[i + 1] = found[i];
    sp = VM_EnsureStack(sp, st, 40);
    if (!sp) return nullptr;
    sp -= 8;
    Poke(sp, st->pSelf);
    sp -= 8;
    Poke(sp, st->pOther);
    sp -= 8;
    Poke(sp, array);
    sp -= 8;
    Poke(sp, array + k); // cursor: one past the last pending target
    sp -= 8;
    Poke(sp, (intptr_t)-1);
    st->pOther = oldSelf;
    st->pSelf = found[k - 1];
    return sp;
}

// The instance iterator's order; an instance met again in the pending lists is
// taken once.
std::vector<CScriptObject*> Collect(int32_t objectIndex)
{
    std::vector<CScriptObject*> found;
    VM_ForEachInstance(objectIndex, nullptr, nullptr,
                       [&](CScriptObject* o, bool pending)
                       {
                           if (o->m_objectKind != OBJK_Instance || !o->InstanceActive()) return true;
                           if (pending && std::find(found.begin(), found.end(), o) != found.end()) return true;
                           found.push_back(o);
                           return true;
                       });
    return found;
}

uint8_t* EnterTarget(uint32_t w, uint8_t* sp, VMExecState* st, int32_t t)
{
    switch (t)
    {
    case -1:
    case -6:
        sp = PushShort(sp, st, nullptr);
        st->pOther = st->pSelf;
        return sp;
    case -2:
    {
        sp = PushShort(sp, st, nullptr);
        CScriptObject* s = st->pSelf;
        st->pSelf = st->pOther;
        st->pOther = s;
        return sp;
    }
    case -3: return PushCollected(sp, st, Collect(-3), w);
    case -5: VM_Error("Cannot use global in with statement"); return PushShort(sp, st, nullptr);
    case -7: VM_Error("Cannot use local in with statement"); return PushShort(sp, st, nullptr);
    default: break;
    }
    if (t >= 100000)
    {
        CScriptObject* inst = VM_InstanceById(t);
        sp = PushShort(sp, st, nullptr);
        if (inst && inst->InstanceActive())
        {
            st->pOther = st->pSelf;
            st->pSelf = inst;
        }
        else VM_BranchTo(w, st);
        return sp;
    }
    if (t >= 0) return PushCollected(sp, st, Collect(t), w);
    // -4, -8 and every other negative target: nothing to run.
    sp = PushShort(sp, st, nullptr);
    VM_BranchTo(w, st);
    return sp;
}
} // namespace

uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    if (w & 0x00800000u)
    {
        // Struct form: the value's own slot becomes the frame.
        RValue v = *Val(sp);
        if (RValue_Kind(v) != RVK_Struct || !v.pObj)
        {
            VM_Error("FOo");
            // Where the report does not end the instruction, the value's slot still
            // becomes a frame (with no target, as for global or local), so the block's
            // PopEnv finds one; the value goes.
            RValue_Free(Val(sp));
            return PushShort(sp + 16, st, nullptr);
        }
        RValue_Free(Val(sp));
        sp += 16;
        sp = PushShort(sp, st, nullptr);
        st->pOther = st->pSelf;
        st->pSelf = v.pObj;
        return sp;
    }
    int32_t t = Peek<int32_t>(sp);
    sp += 4;
    if (t != -9) return EnterTarget(w, sp, st, t);
    RValue v = *Val(sp);
    sp += 16;
    switch (RValue_Kind(v))
    {
    case RVK_Struct:
        sp = PushShort(sp, st, nullptr);
        st->pOther = st->pSelf;
        st->pSelf = v.pObj;
        return sp;
    case RVK_Undefined:
        sp = PushShort(sp, st, nullptr);
        VM_BranchTo(w, st);
        return sp;
    case RVK_Number:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Bool:
    case RVK_String:
    case RVK_Ref:
    {
        int32_t n = RValue_ToInt32(&v);
        RValue_Free(&v);
        return EnterTarget(w, sp, st, n);
    }
    default:
        RValue_Free(&v);
        VM_Error("invalid with reference");
        sp = PushShort(sp, st, nullptr);
        VM_BranchTo(w, st);
        return sp;
    }
}

uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t*, VMExecState* st)
{
    const bool breakOut = VMWord::TByte(w) == 0xF0;
    intptr_t first = Peek<intptr_t>(sp);
    if (first == -1)
    {
        CScriptObject** cursor = Peek<CScriptObject**>(sp + 8);
        CScriptObject** array = Peek<CScriptObject**>(sp + 16);
        if (!breakOut)
        {
            --cursor;
            if (cursor >= array && *cursor)
            {
                Poke(sp + 8, cursor);
                st->pSelf = *cursor;
                VM_BranchTo(w, st);
                return sp;
            }
        }
        MemMgr_Free(array);
        st->pOther = Peek<CScriptObject*>(sp + 24);
        st->pSelf = Peek<CScriptObject*>(sp + 32);
        return sp + 40;
    }
    if (first != 0)
    {
        // Short frame with one pending target.
        if (!breakOut)
        {
            st->pSelf = (CScriptObject*)first;
            VM_BranchTo(w, st);
            return sp + 8;
        }
        sp += 8;
    }
    st->pOther = Peek<CScriptObject*>(sp + 8);
    st->pSelf = Peek<CScriptObject*>(sp + 16);
    return sp + 24;
}
