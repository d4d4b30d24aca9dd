// What running scripts hold, as roots of the collector: every active interpreter
// invocation (the VMExecState chain from the innermost one), its self, other and
// locals, and everything on its value stack.
//
// The value stack packs items of 4, 8 and 16 bytes at multiples of 4 without any
// record of their types, and call frames and `with` frames on it hold bare object
// pointers. So the stack block is scanned conservatively: at every 4-byte
// position, the 8 bytes there count as an object pointer and the 16 bytes there
// as a value holding an array, but only when the collector's own table confirms
// the object (GC_FindCollected, GC_FindArrayOwner: an unknown address is never
// dereferenced). The whole block is scanned, not only the part above the stack
// pointer (which the state does not keep while a handler runs): stale words below
// it can only keep garbage alive until a later collection, never free a live
// object. Call frames are found by that same scan; the state's own fields are
// queued directly.
//
// Native callers' argument arrays and result slots are not scanned here: native code
// roots what it holds, with GC_PushRoot.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Exec.h"

#include <cstring>

namespace
{
// The stack block's memory is the interpreter's (reads of bytes it never wrote
// are intended), hence no address-sanitizer checks here.
__attribute__((no_sanitize("address"))) void ScanBlock(const uint8_t* base, int32_t size)
{
    if (!base || size < 16) return;
    const uint8_t* end = base + size;
    for (const uint8_t* p = base; p + 8 <= end; p += 4)
    {
        const void* word;
        memcpy(&word, p, sizeof word);
        if (word) GC_QueueRoot(GC_FindCollected(word));
        if (p + 16 > end) continue;
        uint32_t kind;
        memcpy(&kind, p + 12, sizeof kind);
        if ((kind & RVK_MASK) == RVK_Array && word) GC_QueueRoot(GC_FindArrayOwner(word));
    }
}
} // namespace

void VM_QueueRoots()
{
    // The chain is bounded by the nesting limit of invocations; the guard only
    // protects against a corrupt link.
    int32_t guard = 0;
    for (VMExecState* st = VM_CurrentState; st && guard < 100000; st = st->pOlder, ++guard)
    {
        GC_QueueRoot(GC_FindCollected(st->pSelf));
        GC_QueueRoot(GC_FindCollected(st->pOther));
        GC_QueueRoot(GC_FindCollected(st->pLocals));
        ScanBlock(st->pStack, st->stackSize);
    }
}

namespace
{
// The collector below queues the running scripts' roots and asks whether one runs
// through here, in every program that links the interpreter.
[[maybe_unused]] const bool s_gcInterpreterFilled = []
{
    g_GCInterpreter.queueRoots = VM_QueueRoots;
    g_GCInterpreter.running = [] { return VM_CurrentState != nullptr; };
    return true;
}();
} // namespace
