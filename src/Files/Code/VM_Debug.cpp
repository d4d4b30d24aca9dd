// The breakpoint table, the break handler and the loop's debugger checks.
#include "Files/Code/VM_Debug.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Source.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstdio>
#include <cstring>
#include <string>

// Keeps a table of breakpoints whose code words are swapped for a break word, decides when running
// code must stop, and turns the interpreter's state into text or bytes for a debugger. A
// breakpoint is added with the real word saved in its slot, goes into the code at the next
// VM_ApplyBreakpoints and comes out again through VM_RestoreBreakpoints, with s_applied telling
// which of the two states the code is in. Stepping needs no break word: VM_DebugBeforeInstruction
// compares position and depth with the values held in g_VMDebugger. The stack walks start at
// VM_CurrentState and follow pOlder, so the innermost invocation comes first.
VMDebugger g_VMDebugger;
VMProfilerMarks g_VMProfiler;
BreakpointSlot g_VMBreakpoints[VM_BREAKPOINT_SLOTS];
bool g_VMBreakpointsSuspended = false;
bool g_VMBreakpointsHeldOut = false;

namespace
{
// Whether the break words are in the code now (so a restore has something to do).
bool s_applied = false;
int32_t s_count = 0;
// Counts instructions only while a debugger is connected, and restarts at each service check.
int32_t s_instructions = 0;

// The slot owns its copy of the condition. The whole slot is reset because the other functions
// recognise a free slot by its address alone.
void FreeSlot(BreakpointSlot& s)
{
    if (s.condition) MemMgr_Free(s.condition);
    s = BreakpointSlot{};
}

uint32_t* WordAt(uint64_t address) { return (uint32_t*)(uintptr_t)address; }
} // namespace

// Writes nothing to the code, so it also suits a table whose code memory is gone. Where the code
// lives on, VM_ClearBreakpoints puts the real words back first.
void VM_ResetBreakpoints()
{
    for (BreakpointSlot& s : g_VMBreakpoints) FreeSlot(s);
    s_count = 0;
    s_applied = false;
}

void VM_ClearBreakpoints()
{
    // Must come before the slots are freed, since they hold the only saved copy of the real words.
    VM_RestoreBreakpoints();
    for (BreakpointSlot& s : g_VMBreakpoints) FreeSlot(s);
    s_count = 0;
}

VMBuffer* VM_FindCodeAt(uint64_t address, int32_t* offset)
{
    // Only an address the code table can vouch for is ever written through.
    for (CCodeBlock* c = g_pFirstCodeBlock; c; c = c->m_pNext)
    {
        VMBuffer* b = c->m_pVM;
        if (!b || !b->m_pCode || b->m_size <= 0) continue;
        const uint64_t start = (uint64_t)(uintptr_t)b->m_pCode;
        // The test against start comes first so that the unsigned subtraction cannot wrap. With
        // code at 0x1000 and a size of 12, the addresses 0x1000, 0x1004 and 0x1008 pass, 0x100C
        // lies past the end and 0x1002 is not on a word.
        if (address < start || address - start >= (uint64_t)b->m_size || ((address - start) & 3)) continue;
        const int32_t at = (int32_t)(address - start);
        // The word map exists only after a build, and code that has not run yet may not have one.
        if (!b->m_pHandlers) VMBuffer_Build(b);
        if (!b->m_pWordMap || b->m_pWordMap[at / 4] < 0) return nullptr; // inside an operand
        if (offset) *offset = at;
        return b;
    }
    return nullptr;
}

// Returns false for an address that starts no instruction, a duplicate, a full table, failed
// memory or a word that is already the break word. The new breakpoint takes effect at the next
// VM_ApplyBreakpoints, even when the others are in the code now.
bool VM_AddBreakpoint(uint64_t address, int32_t conditionLength, const uint8_t* condition)
{
    if (!VM_FindCodeAt(address, nullptr)) return false;
    // The last slot is left out here and in VM_RemoveBreakpoint, though applying and restoring
    // walk the whole table.
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS - 1; ++i)
        if (g_VMBreakpoints[i].address == address) return false;
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS - 1; ++i)
    {
        BreakpointSlot& s = g_VMBreakpoints[i];
        if (s.address != VM_FREE_BREAKPOINT) continue;
        uint8_t* copy = nullptr;
        if (condition && conditionLength > 0)
        {
            // Copied before the slot is touched, so running out of memory leaves the table as it
            // was.
            copy = (uint8_t*)MemMgr_AllocNoClear((size_t)conditionLength);
            if (!copy) return false;
            memcpy(copy, condition, (size_t)conditionLength);
        }
        // The word saved is the real one even while the others are applied.
        const uint32_t word = *WordAt(address);
        s.savedWord = word == VM_BREAKPOINT_WORD ? 0 : word;
        // A break word must not be saved as the real one: restoring it would leave the code
        // stopping there for good.
        if (word == VM_BREAKPOINT_WORD)
        {
            FreeSlot(s);
            if (copy) MemMgr_Free(copy);
            return false;
        }
        s.address = address;
        s.conditionLength = copy ? conditionLength : 0;
        s.condition = copy;
        ++s_count;
        return true;
    }
    return false;
}

bool VM_RemoveBreakpoint(uint64_t address)
{
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS - 1; ++i)
    {
        BreakpointSlot& s = g_VMBreakpoints[i];
        if (s.address != address) continue;
        // While the words are out, the code already holds the real one and needs no write.
        if (s_applied) *WordAt(address) = s.savedWord;
        FreeSlot(s);
        --s_count;
        return true;
    }
    return false;
}

void VM_ApplyBreakpoints()
{
    // Either flag only keeps break words from going in. Words already in the code stay until
    // VM_RestoreBreakpoints is called.
    if (g_VMBreakpointsSuspended || g_VMBreakpointsHeldOut) return;
    for (const BreakpointSlot& s : g_VMBreakpoints)
        if (s.address != VM_FREE_BREAKPOINT) *WordAt(s.address) = VM_BREAKPOINT_WORD;
    s_applied = true;
}

void VM_RestoreBreakpoints()
{
    if (!s_applied) return;
    for (const BreakpointSlot& s : g_VMBreakpoints)
        if (s.address != VM_FREE_BREAKPOINT) *WordAt(s.address) = s.savedWord;
    s_applied = false;
}

bool VM_BreakpointsApplied() { return s_applied; }
int32_t VM_BreakpointCount() { return s_count; }

// Each invocation counts its saved frames plus the code it is running. A state with callDepth 2
// above an older one with callDepth 0 gives 3 + 1 = 4.
int32_t VM_DebugDepth()
{
    int32_t depth = 0;
    for (VMExecState* st = VM_CurrentState; st; st = st->pOlder) depth += st->callDepth + 1;
    return depth;
}

// Gives -1 when the state carries no positions or source, or no entry covers the offset.
int32_t VM_DebugLine(const VMExecState* st, int32_t offset)
{
    if (!st || !st->pDebugPositions || !st->pDebugSource) return -1;
    const SourcePosEntry* e = Source_FindEntry(st->pDebugPositions->m_pCode, st->pDebugPositions->m_size, offset);
    return e ? Source_GetLine(e, st->pDebugSource, nullptr) : -1;
}

bool VM_DebugBeforeInstruction(VMExecState* st)
{
    VMDebugger& d = g_VMDebugger;
    if (d.serverExists && d.connected && ++s_instructions >= 20001)
    {
        // A long-running script keeps the link alive, at most about twice a second.
        s_instructions = 0;
        // The clock is read only once per 20001 instructions, which keeps this check cheap in the
        // loop.
        if (Timing_Time() - d.lastService >= 500001 && d.service) d.service();
    }
    if (d.stepMode >= 0 && st->pBuffer)
    {
        const int32_t line = VM_DebugLine(st, st->pc);
        const bool moved = st->pBuffer != d.stepCode || line != d.stepLine || st->pSelf != d.stepSelf;
        // Checked before the depth, so the walk over all states is spared while execution stays on
        // one line of the same code and self.
        if (moved)
        {
            const int32_t depth = VM_DebugDepth();
            bool stop = false;
            // Mode 0 stops at any move; mode 1 only at the starting depth or shallower; mode 2
            // also needs other code or another self. Starting at depth 3, a call to depth 4 stops
            // mode 0 alone, the next line at depth 3 also stops mode 1, and a return to different
            // code at depth 2 stops all three.
            if (d.stepMode == 0) stop = true;
            else if (d.stepMode == 1) stop = d.stepDepth >= depth;
            else if (d.stepMode == 2)
                stop = d.stepDepth >= depth && (st->pBuffer != d.stepCode || st->pSelf != d.stepSelf);
            if (stop) d.breakNow = true;
        }
    }
    if (!d.breakNow) return false;
    // A stop uses up both the request and the step, so the debugger has to ask again for the next
    // one.
    d.breakNow = false;
    d.stepMode = -1;
    return true;
}

// Returns the real word at pc, so the instruction can run although a break word stood there. The
// break words are out of the whole code afterwards, until VM_ApplyBreakpoints is called.
uint32_t VM_DebugBreakHit(VMExecState* st, bool stepStop)
{
    VMDebugger& d = g_VMDebugger;
    const uint64_t address = (uint64_t)(uintptr_t)(st->pCodeWords + (uint32_t)st->pc / 4);
    bool stop = true;
    if (!stepStop)
    {
        for (const BreakpointSlot& s : g_VMBreakpoints)
        {
            if (s.address != address) continue;
            if (s.condition && d.evaluateCondition)
            {
                // The condition must exceed 0.5: 1 stops, while 0.5 and NaN run on.
                double value = 0;
                // An evaluation error stops, as a breakpoint without condition would.
                if (d.evaluateCondition(s.condition, s.conditionLength, &value) && !(value > 0.5)) stop = false;
            }
            break;
        }
    }
    if (stop && d.frameInterrupted) d.frameInterrupted();
    // Done even when the condition says to run on, because the word returned below must be the
    // real one.
    VM_RestoreBreakpoints();
    if (stop && d.pauseAndWait) d.pauseAndWait();
    return st->pCodeWords[(uint32_t)st->pc / 4];
}

namespace
{
// A frame's saved pc is its return address, the end of the call that made the
// frame: the call's own position is the one at or before its last byte.
int32_t CallSite(const VMCallFrame* f)
{
    // For a call of 8 bytes at offset 8 the saved pc is 16, which may already belong to the next
    // line; 15 still falls within the call.
    return f->pc > 0 ? f->pc - 1 : f->pc;
}

// Visits each state's running code first and then its callers, until visit returns false.
void WalkStack(bool (*visit)(const ErrorStackEntry& entry, void* context), void* context)
{
    for (VMExecState* st = VM_CurrentState; st; st = st->pOlder)
    {
        if (!visit({st->pName, st->pDebugPositions, st->pDebugSource, st->currentOffset, false}, context))
            return;
        uint8_t* top = st->pStack ? st->pStack + st->stackSize : nullptr;
        const VMCallFrame* f = (const VMCallFrame*)st->pFrame;
        for (int32_t n = 0; n < st->callDepth && f && top; ++n)
        {
            if (f->marker != VM_FRAME_MARKER) break;
            if (!visit({f->pName, f->pDebugPositions, f->pDebugSource, CallSite(f), true}, context)) return;
            // framePos is a distance down from the top of the stack, not an address, and -1 marks
            // the outermost frame.
            f = f->framePos == -1 ? nullptr : (const VMCallFrame*)(top - f->framePos);
        }
    }
}

// The error layer below reads the running stack and hands errors to the debugger
// through here, in every program that links the interpreter.
[[maybe_unused]] const bool s_errorInterpreterFilled = []
{
    g_ErrorInterpreter.walkStack = WalkStack;
    g_ErrorInterpreter.callStackText = VM_GetCallStackText;
    // Without an errorPause handler this yields false, so errors can be raised with no debugger
    // attached.
    g_ErrorInterpreter.debuggerPause = [](const char* text)
    { return g_VMDebugger.errorPause && g_VMDebugger.errorPause(text); };
    // The rest of the invocation is skipped: its loop ends at the next instruction.
    g_ErrorInterpreter.endInvocation = [](VMExecState* st)
    {
        st->pc = st->codeLength;
        // With no depth left, the stack walks see only this state's current code and none of its
        // saved frames.
        st->callDepth = 0;
    };
    return true;
}();
} // namespace

// Gives one "name:line" row per frame, innermost first, with line -1 where no position is known.
// The caller owns the block, which is null when memory ran out.
char* VM_GetCallStackText()
{
    std::string text;
    WalkStack(
        [](const ErrorStackEntry& e, void* context)
        {
            int32_t line = -1;
            if (e.positions && e.source)
            {
                const SourcePosEntry* p = Source_FindEntry(e.positions->m_pCode, e.positions->m_size, e.offset);
                if (p) line = Source_GetLine(p, e.source, nullptr);
            }
            char buf[1400];
            snprintf(buf, sizeof buf, "%s:%d\n", e.name ? e.name : "<unknown>", line);
            *(std::string*)context += buf;
            return true;
        },
        &text);
    if (text.empty()) text = "allocated_outside_vm:-1";
    char* out = (char*)MemMgr_AllocNoClear(text.size() + 1);
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// [SECTION] The debugger's views ---------------------------------------------------------------------------

void VM_WriteU32(DebugBytes& out, uint32_t v)
{
    // Low byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

void VM_WriteU64(DebugBytes& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

void VM_WriteF64(DebugBytes& out, double v)
{
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    VM_WriteU64(out, bits);
}

void VM_WriteString(DebugBytes& out, const char* text)
{
    if (!text) text = "<null>";
    const size_t n = strlen(text);
    // The length includes the terminating zero, so "ab" is written as 3 followed by three bytes.
    VM_WriteU32(out, (uint32_t)(n + 1));
    out.insert(out.end(), text, text + n + 1);
}

void VM_WriteValue(DebugBytes& out, const RValue& v)
{
    // The kind goes out whole, while the switch ignores its top four bits. A reader must derive
    // the payload's size from the kind: 8 bytes for a number, 4 for an int32, 12 for a struct,
    // none for kinds that reach the default.
    VM_WriteU32(out, v.kind);
    switch (v.kind & 0x0FFFFFFF)
    {
    case RVK_Number:
    case RVK_Bool: VM_WriteF64(out, v.val); break;
    case RVK_String: VM_WriteString(out, v.pStr && v.pStr->text ? v.pStr->text : "<null>"); break;
    case RVK_Array:
    case RVK_Ptr:
    case RVK_Int64:
    case RVK_Ref: VM_WriteU64(out, (uint64_t)v.v64); break;
    case RVK_Struct:
        // Only the address and object kind are written, never the members, so structs that refer
        // to each other cannot cause endless output.
        VM_WriteU64(out, (uint64_t)(uintptr_t)v.pObj);
        VM_WriteU32(out, v.pObj ? (uint32_t)v.pObj->m_objectKind : 0);
        break;
    case RVK_Int32: VM_WriteU32(out, (uint32_t)v.v32); break;
    default: break;
    }
}

void VM_WriteMembers(DebugBytes& out, CScriptObject* object)
{
    // The count is known only after the visit, so a zero holds its place and is overwritten at the
    // end. An offset stays valid while out grows, which a pointer might not.
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    if (!object) return;
    uint32_t n = 0;
    object->ForEachMember(
        [&](int32_t id, RValue* cell)
        {
            VM_WriteU32(out, (uint32_t)id);
            VM_WriteValue(out, *cell);
            ++n;
        });
    for (int i = 0; i < 4; ++i) out[countAt + i] = (uint8_t)(n >> (8 * i));
}

namespace
{
// An instance as its id; anything else as all ones and the value (unset when none).
void WriteInstanceRef(DebugBytes& out, CScriptObject* o)
{
    const int32_t id = VM_InstanceIdOf(o);
    if (id >= 0)
    {
        VM_WriteU32(out, (uint32_t)id);
        return;
    }
    VM_WriteU32(out, 0xFFFFFFFFu);
    RValue v = RValue_Undefined();
    if (o)
    {
        v.kind = RVK_Struct;
        v.pObj = o;
    }
    else v.kind = RVK_Unset;
    VM_WriteValue(out, v);
}

void WriteArgs(DebugBytes& out, const RValue* args, int32_t count)
{
    if (!args || count < 0) count = 0;
    VM_WriteU32(out, (uint32_t)count);
    for (int32_t i = 0; i < count; ++i) VM_WriteValue(out, args[i]);
}
} // namespace

// Writes the running code first, then locals, self record, arguments and callers as flags 16, 32
// and 64 ask. The parts have no tags, so a reader must take them in exactly this order.
void VM_WriteBreakState(DebugBytes& out, int32_t flags, void (*selfRecord)(DebugBytes&, CScriptObject*))
{
    VMExecState* st = VM_CurrentState;
    if (!st)
    {
        // An address of all ones stands for "nothing is running" and is the whole record.
        VM_WriteU64(out, ~0ull);
        return;
    }
    VM_WriteU64(out, (uint64_t)(uintptr_t)st->pCodeWords);
    VM_WriteU32(out, (uint32_t)st->currentOffset);
    WriteInstanceRef(out, st->pSelf);
    WriteInstanceRef(out, st->pOther);
    if (flags & 16) VM_WriteMembers(out, st->pLocals);
    else VM_WriteU32(out, 0);
    if ((flags & 32) && selfRecord && st->pSelf && VM_InstanceIdOf(st->pSelf) >= 0)
    {
        VM_WriteU32(out, 1);
        selfRecord(out, st->pSelf);
    }
    else VM_WriteU32(out, 0);
    if (!(flags & 64))
    {
        // All ones in place of the argument count tells the reader that neither arguments nor
        // frames follow.
        VM_WriteU32(out, 0xFFFFFFFFu);
        return;
    }
    WriteArgs(out, st->pArgs, st->argCount);
    const size_t countAt = out.size();
    VM_WriteU32(out, 0);
    uint32_t frames = 0;
    for (VMExecState* s = st; s; s = s->pOlder)
    {
        // The newest state's own code already opens the record, so only older states add an entry
        // for theirs. A newest state with two saved frames above an older one with none gives a
        // count of 3.
        if (s != st)
        {
            VM_WriteU64(out, (uint64_t)(uintptr_t)s->pCodeWords);
            VM_WriteU32(out, (uint32_t)s->currentOffset);
            WriteInstanceRef(out, s->pSelf);
            WriteInstanceRef(out, s->pOther);
            WriteArgs(out, s->pArgs, s->argCount);
            VM_WriteMembers(out, s->pLocals);
            ++frames;
        }
        uint8_t* top = s->pStack ? s->pStack + s->stackSize : nullptr;
        const VMCallFrame* f = (const VMCallFrame*)s->pFrame;
        // At most 100 saved frames per state are written, which bounds the record under deep
        // recursion.
        for (int32_t n = 0; n < s->callDepth && n < 100 && f && top; ++n)
        {
            if (f->marker != VM_FRAME_MARKER || !f->pBuffer) break; // a native caller ends the walk
            VM_WriteU64(out, (uint64_t)(uintptr_t)(f->pBuffer ? f->pBuffer->m_pCode : nullptr));
            // This is the raw return address, just past the call, unlike the position WalkStack
            // reports through CallSite.
            VM_WriteU32(out, (uint32_t)f->pc);
            WriteInstanceRef(out, f->pSelf);
            WriteInstanceRef(out, f->pOther);
            WriteArgs(out, f->argsPos > 0 ? (const RValue*)(top - f->argsPos) : nullptr, f->argCount);
            VM_WriteMembers(out, f->pLocals);
            ++frames;
            f = f->framePos == -1 ? nullptr : (const VMCallFrame*)(top - f->framePos);
        }
    }
    for (int i = 0; i < 4; ++i) out[countAt + i] = (uint8_t)(frames >> (8 * i));
}
