// The interpreter's pre-decoding of a bytecode buffer: handlers, kinds, fused
// groups and local slots, verified, then shared through the buffer's cache.
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_Verify.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// Gives each local variable id that the code's local instructions name a slot and
// writes it into the instruction's kind word. Returns the number of slots; 0
// when there are none or no room to number them (the instructions then find
// their members by id).
static int32_t NumberLocals(const VMBuffer* b, VMHandler* handlers, const int32_t* map, int32_t* wordKinds)
{
    using SlotMap = CHashMap<int32_t, int32_t, HashKey::Id>;
    const int32_t words = b->m_size / 4;
    void* mem = MemMgr_Alloc(sizeof(SlotMap));
    if (!mem) return 0;
    SlotMap* ids = new (mem) SlotMap(8);
    int32_t slots = 0;
    for (int32_t i = 0; i < words; ++i)
    {
        if (map[i] < 0) continue;
        const uint32_t w = b->m_pCode[i];
        const bool whole = i * 4 + (int32_t)VMWord::Length(w) <= b->m_size;
        const int32_t id =
            VM_LocalAccessId(handlers[map[i]], w, whole ? (const uint8_t*)(b->m_pCode + i + 1) : nullptr);
        if (id < 0) continue;
        int32_t slot;
        if (int32_t* found = ids->Find(id))
            slot = *found;
        else if (slots < VM_MAX_LOCAL_SLOTS && ids->Insert(id, slots))
            slot = slots++;
        else
            continue;
        wordKinds[i] |= (slot + 1) << VM_KIND_SLOT_SHIFT;
    }
    ids->~SlotMap();
    MemMgr_Free(ids);
    return slots;
}

static void BuildClean(VMBuffer* b);

void VMBuffer_Build(VMBuffer* b)
{
    if (b->m_pHandlers || !b->m_pCode) return;
    // The decoder and the verifier see the real words, never a breakpoint's.
    if (!VM_BreakpointsApplied()) return BuildClean(b);
    VM_RestoreBreakpoints();
    BuildClean(b);
    VM_ApplyBreakpoints();
}

static void BuildClean(VMBuffer* b)
{
    if (VMBuffer_Share(b)) return;

    const int32_t words = b->m_size / 4;
    const uint8_t* code = (const uint8_t*)b->m_pCode;
    int32_t count = 0;
    for (int32_t o = 0; o < words * 4; o += (int32_t)VMWord::Length(b->m_pCode[o / 4]))
        ++count;

    // The handlers' block also holds the per-instruction kinds while they are chosen.
    VMHandler* handlers = (VMHandler*)MemMgr_Alloc(8 + 8 * (size_t)count + (size_t)count + 1);
    int32_t* map = (int32_t*)MemMgr_Alloc(((size_t)words + 1) * 8);
    if (!handlers || !map)
    {
        MemMgr_Free(handlers);
        MemMgr_Free(map);
        return;
    }
    for (int32_t i = 0; i < words; ++i)
        map[i] = -1;
    map[words] = 0;

    uint8_t* kinds = (uint8_t*)(handlers + count + 1);
    int32_t index = 0;
    for (int32_t o = 0; o < words * 4;)
    {
        uint32_t w = b->m_pCode[o / 4];
        int32_t len = (int32_t)VMWord::Length(w);
        map[o / 4] = index;
        // An operand cut off by the end of the code is never executed (the loops stop
        // at the length), so the selection does not look at it.
        const uint8_t* operand = o + len <= b->m_size ? code + o + 4 : nullptr;
        handlers[index] = VM_SelectHandler(w, operand);
        kinds[index] = VM_SelectKind(handlers[index], w, operand);
        ++index;
        o += len;
    }
    handlers[index] = nullptr; // spare entry, never dispatched
    kinds[index] = VM_KIND_END;
    // Whether the word at offset o, taken as a branch, lands on an instruction or the
    // end: the inline branches of the threaded loop are chosen only then, and do not
    // check again.
    auto targetOk = [&](int32_t o)
    {
        const int64_t t = (int64_t)o + 4 * (int64_t)VMWord::Branch(b->m_pCode[o / 4]);
        return t >= 0 && t <= (int64_t)words * 4 && (t == (int64_t)words * 4 || map[t / 4] >= 0);
    };
    for (int32_t o = 0; o < words * 4; o += (int32_t)VMWord::Length(b->m_pCode[o / 4]))
        kinds[map[o / 4]] = VM_CheckBranchKind(kinds[map[o / 4]], targetOk(o));
    for (int32_t o = 0; o + 4 < words * 4;)
    {
        const int32_t len = (int32_t)VMWord::Length(b->m_pCode[o / 4]);
        if (o + len < words * 4)
            kinds[map[o / 4]] = VM_FuseKind(kinds[map[o / 4]], b->m_pCode[(o + len) / 4], targetOk(o + len));
        o += len;
    }
    // The triples also read the words of their third instruction and the one after
    // it; without room for the starts they are left unfused.
    if (int32_t* starts = count > 2 ? (int32_t*)MemMgr_Alloc((size_t)count * 4) : nullptr)
    {
        for (int32_t i = 0; i < words; ++i)
            if (map[i] >= 0) starts[map[i]] = i;
        for (int32_t i = 0; i + 2 < count; ++i)
            kinds[i] = VM_FuseTriple(kinds[i], kinds[i + 1], kinds[i + 2], b->m_pCode[starts[i + 2]],
                                     i + 3 < count ? b->m_pCode[starts[i + 3]] : 0,
                                     i + 3 < count && targetOk(starts[i + 3] * 4));
        MemMgr_Free(starts);
    }
    // The local groups look at their own kinds only: each instruction's kind
    // already says its form and length.
    for (int32_t i = 0; i + 3 < count; ++i)
        kinds[i] = VM_FuseLocals(kinds + i);
    int32_t* wordKinds = map + words + 1;
    for (int32_t i = 0; i < words; ++i)
        wordKinds[i] = map[i] < 0 ? VM_KIND_INSIDE : kinds[map[i]];
    wordKinds[words] = VM_KIND_END;
    const int32_t slots = NumberLocals(b, handlers, map, wordKinds);
    // Code the verifier refuses keeps these arrays with every instruction pointed at
    // its refusal handler; buffers sharing them through the cache are refused too.
    VM_VerifyDecoded(b, handlers, count, map, wordKinds);

    VMBuffer_Adopt(b, handlers, map, wordKinds, count, slots);
}
