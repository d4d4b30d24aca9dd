// Watches and breakpoint conditions (see the header).
#include "Files/Debug/Debug_Watch.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>

namespace
{
constexpr uint32_t kStopWord = 0xC0070000u;
// A GC root for as long as it is set, so it has to be unregistered before the pointer is cleared.
CInstance* s_watchInstance = nullptr;

// The code word at byte offset at, when it lies wholly inside the code.
uint32_t* WordAt(DebugExpression* e, uint64_t at)
{
    // The sum is done in 64 bits so that a large offset cannot wrap to a low one. With size 12, at
    // 8 gives code[2] and at 12 is refused, although the vector holds one spare word there.
    if ((at & 3) || at + 4 > (uint64_t)e->size) return nullptr;
    return &e->code[(size_t)(at / 4)];
}

// Made on first need and reused by later evaluations that find no script frame.
CScriptObject* WatchInstance()
{
    if (!s_watchInstance)
    {
        s_watchInstance = new CInstance(0, Object_InternalIndex(), false, 0, 0);
        if (s_watchInstance) GC_AddRoot(s_watchInstance);
    }
    return s_watchInstance;
}
} // namespace

// The lists follow each other without markers, so each is read to its end even once the expression
// is known to be unevaluable. That state is only flagged in e; the return value speaks of a short
// request alone.
bool Debug_LoadExpression(DebugRequest& in, bool forWatch, DebugExpression* e)
{
    *e = DebugExpression{};
    in.String(); // the expression's text
    const uint32_t size = in.U32();
    const uint8_t* code = in.Take(size);
    if (in.shortRead) return false;
    // Whole words only: the interpreter reads nothing else.
    e->size = (int32_t)(size & ~3u);
    // A size of 10 rounds down to 8 and no longer matches, so a cut expression is loaded but not
    // run.
    if (size != (uint32_t)e->size || size > 0x7FFFFFF0u) e->evaluable = false;
    e->code.assign((size_t)e->size / 4 + 1, 0);
    if (e->size) memcpy(e->code.data(), code, (size_t)e->size);

    const uint32_t variables = in.U32();
    for (uint32_t i = 0; i < variables && !in.shortRead; ++i)
    {
        const std::string name = in.String();
        const uint32_t m = in.U32();
        for (uint32_t k = 0; k < m && !in.shortRead; ++k)
        {
            const int32_t kind = in.S32();
            const uint32_t offset = in.U32();
            if (in.shortRead) break;
            int32_t slot = Variable_FindSlotByKind(name.c_str(), kind);
            if (slot < 0)
            {
                // A condition stays evaluable here and keeps the all-ones slot.
                if (forWatch) e->evaluable = false;
                slot = (int32_t)VARREF_INDEX_MASK;
            }
            // The patched word is the one after the offset: offset 8 changes code[3]. Its access
            // bits stay as compiled, and an offset outside the code is skipped.
            if (uint32_t* w = WordAt(e, (uint64_t)offset + 4))
                *w = (*w & VARREF_ACCESS_MASK) | ((uint32_t)slot & VARREF_INDEX_MASK);
        }
    }
    const uint32_t functions = in.U32();
    for (uint32_t i = 0; i < functions && !in.shortRead; ++i)
    {
        const std::string name = in.String();
        int32_t id = -1;
        if (!Function_Find(name.c_str(), &id)) e->evaluable = false; // an unknown function
        const uint32_t m = in.U32();
        for (uint32_t k = 0; k < m && !in.shortRead; ++k)
        {
            const uint32_t offset = in.U32();
            if (in.shortRead) break;
            if (uint32_t* w = WordAt(e, (uint64_t)offset + 4)) *w = (uint32_t)id;
        }
    }
    const uint32_t strings = in.U32();
    for (uint32_t i = 0; i < strings && !in.shortRead; ++i)
    {
        std::string s = in.String();
        // The order must be kept, because evaluation passes the strings on as an array in this
        // order.
        if (!in.shortRead) e->strings.push_back(std::move(s));
    }
    const uint32_t stops = in.U32();
    for (uint32_t i = 0; i < stops && !in.shortRead; ++i)
    {
        const uint32_t offset = in.U32();
        // Needed before the subtraction: offset 0 would become 2^64 - 4, and adding 4 in WordAt
        // would wrap to 0 and pass its range check.
        if (in.shortRead || offset < 4) continue;
        if (uint32_t* w = WordAt(e, (uint64_t)offset - 4)) *w = kStopWord;
    }
    return !in.shortRead;
}

bool Debug_EvaluateCode(const DebugExpression& e, RValue* result)
{
    *result = RValue_Undefined();
    bool ok = false;
    if (e.evaluable && e.size > 0)
    {
        // A code block of no archive entry, over a copy of the words it owns.
        void* mem = MemMgr_Alloc(sizeof(CCodeBlock));
        CCodeBlock* block = mem ? new (mem) CCodeBlock(0x7FFFFFFF, false) : nullptr;
        // e stays untouched and can be evaluated again. The spare word is not cleared by this
        // allocation, so it is zeroed by hand below.
        uint32_t* words = block ? (uint32_t*)MemMgr_AllocNoClear((size_t)e.size + 4) : nullptr;
        void* vm = words ? MemMgr_Alloc(sizeof(VMBuffer)) : nullptr;
        if (vm)
        {
            memcpy(words, e.code.data(), (size_t)e.size);
            words[e.size / 4] = 0;
            block->m_pVM = new (vm) VMBuffer(e.size, 0, 0, words, true);
            block->m_pName = "watch";
            words = nullptr;
        }
        else if (words)
            MemMgr_Free(words);
        // The break words are no part of what the watch may run into.
        const bool applied = VM_BreakpointsApplied();
        if (block && block->m_pVM)
        {
            VMBuffer_Build(block->m_pVM);
            // Both tests depend on the build just done; without handlers, or when refused, the
            // code does not run and the failure string is returned.
            if (block->m_pVM->m_pHandlers && !VM_VerifyRefused(block->m_pVM))
            {
                std::vector<const char*> texts;
                std::vector<int32_t> lengths;
                for (const std::string& s : e.strings)
                {
                    // These pointers lead into e.strings, so e must stay unchanged until the run
                    // is over.
                    texts.push_back(s.c_str());
                    lengths.push_back((int32_t)s.size());
                }
                const CodeStringOverride strings{texts.data(), lengths.data(), (int32_t)texts.size()};
                VMExecState* st = VM_CurrentState;
                CScriptObject *self, *other, *locals = nullptr;
                if (st && st->pLocals)
                {
                    self = st->pSelf;
                    other = st->pOther;
                    locals = st->pLocals;
                }
                else self = other = WatchInstance();
                // A script may be halted halfway while the watch runs, so the settings it relies
                // on are saved first.
                const bool savedTrapped = g_ErrorsTrapped, savedRaised = g_ErrorRaised;
                const bool savedUnset = g_VMUnsetReadsUndefined;
                const int32_t savedStep = g_VMDebugger.stepMode;
                const bool savedConnected = g_VMDebugger.connected;
                const CodeStringOverride* savedStrings = g_pCodeStringOverride;
                g_ErrorsTrapped = true;
                g_ErrorRaised = false;
                g_VMUnsetReadsUndefined = true;
                g_VMDebugger.stepMode = -1;
                g_VMDebugger.connected = false; // no service step from inside the watch
                g_pCodeStringOverride = &strings;
                VM_RestoreBreakpoints();
                bool raised = false;
                try
                {
                    VM_Exec(block, self, other, result, locals, 0, nullptr);
                }
                catch (...)
                {
                    // Swallowed here so that the restoring lines below run whatever was thrown.
                    raised = true;
                }
                // An error can arrive as an exception or as the flag, and the flag must be read
                // before its saved value returns.
                raised = raised || g_ErrorRaised;
                g_pCodeStringOverride = savedStrings;
                g_VMDebugger.connected = savedConnected;
                g_VMDebugger.stepMode = savedStep;
                g_ErrorsTrapped = savedTrapped;
                g_ErrorRaised = savedRaised;
                g_VMUnsetReadsUndefined = savedUnset;
                ok = !raised;
            }
        }
        // Breakpoints that were not in place on entry are not switched on by an evaluation.
        if (applied) VM_ApplyBreakpoints();
        if (block)
        {
            // The block was built by placement new in memory manager storage, so it is destroyed
            // and freed in two steps.
            block->~CCodeBlock();
            MemMgr_Free(block);
        }
    }
    if (!ok)
    {
        // A failed run may have left a counted value behind, which is released before the message
        // overwrites it.
        if (RValue_IsCounted(*result)) RValue_Free(result);
        RValue_MakeString(result, "Unable to evaluate");
    }
    return ok;
}

bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, double* value)
{
    DebugRequest in{bytes, size > 0 ? (size_t)size : 0};
    DebugExpression e;
    if (!Debug_LoadExpression(in, false, &e)) return false;
    RValue r = RValue_Undefined();
    const bool ok = Debug_EvaluateCode(e, &r);
    if (ok && value) *value = RValue_ToReal(&r);
    // Also needed after a failure, when r holds the message string.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    return ok;
}

void Debug_FreeWatchInstance()
{
    // Only the root is dropped, which leaves the object to the collector; a later evaluation
    // without a script frame makes a new one.
    if (s_watchInstance) GC_RemoveRoot(s_watchInstance);
    s_watchInstance = nullptr;
}
