// Script exceptions (see the header for the code layout and the unwinding rules).
//
// Index of this file
//   [SECTION] State and arming
//   [SECTION] Try records
//   [SECTION] Finding a handler
//   [SECTION] Throwing and resuming
//   [SECTION] The hooks of the @@ builtins
//   [SECTION] The exception struct and the error hook
//   [SECTION] Unhandled exceptions
#include "Files/Code/Code_BuiltinSteps.h"
#include "Files/Code/Code_Exception.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vm;

// [SECTION] State and arming ------------------------------------------------------------------

VMPendingException VM_PendingException = {0, false, false, false, nullptr, 0, 0, {{0}, 0, RVK_Undefined}};
RValue g_UnhandledExceptionHandler = {{0}, 0, RVK_Undefined};
bool g_ExceptionExiting = false;

namespace
{
std::thread::id g_armingThread;
bool g_armed = false;
CScriptObject* g_pendingRoot = nullptr; // the pending value's object, held in the root set
int32_t g_outermostBlocks = 0;          // try blocks on outermost frames (never popped by a return)
int32_t g_heldFinallies = 0;            // finally blocks entered by an exception, not yet left

inline void UpdateWatch()
{
    VM_PendingException.watch =
        (VM_PendingException.pending || g_outermostBlocks > 0 || g_heldFinallies > 0) ? 1 : 0;
}

inline void SetPending(bool on)
{
    VM_PendingException.pending = on;
    UpdateWatch();
}

constexpr uint8_t RECORD_TRY = 0;
constexpr uint8_t RECORD_FINALLY = 1; // a finally entered by an exception: holds the value

void SweepFinallies(bool all);

// Objects the machinery keeps alive (the pending value, the values of finally
// blocks entered by an exception), counted: the root set itself holds an object
// once, so the last holder to let go takes it out. An object that was a root
// before the first holder (a static struct) is left as it was.
struct HeldObject
{
    CScriptObject* obj;
    int32_t count;
    bool added; // made a root by the machinery
};
std::vector<HeldObject> g_heldObjects;

inline CScriptObject* CollectedObject(const RValue* v)
{
    return v && RValue_Kind(*v) == RVK_Struct ? v->pObj : nullptr;
}

void HoldObject(CScriptObject* obj)
{
    if (!obj) return;
    for (HeldObject& h : g_heldObjects)
        if (h.obj == obj)
        {
            ++h.count;
            return;
        }
    bool add = !(obj->m_flags & OBJF_ROOTED);
    if (add) GC_AddRoot(obj);
    g_heldObjects.push_back({obj, 1, add});
}

void LetGoObject(CScriptObject* obj)
{
    if (!obj) return;
    for (size_t i = 0; i < g_heldObjects.size(); ++i)
        if (g_heldObjects[i].obj == obj)
        {
            if (--g_heldObjects[i].count > 0) return;
            if (g_heldObjects[i].added && !(obj->m_flags & OBJF_FREE)) GC_RemoveRoot(obj);
            g_heldObjects.erase(g_heldObjects.begin() + (ptrdiff_t)i);
            return;
        }
}

void HoldPending(const RValue* v)
{
    CScriptObject* obj = CollectedObject(v);
    if (obj == g_pendingRoot) return;
    LetGoObject(g_pendingRoot);
    g_pendingRoot = obj;
    HoldObject(obj);
}

void SetPendingValue(const RValue* v)
{
    HoldPending(v);
    RValue_Copy(&VM_PendingException.value, v);
}

void ClearPendingValue()
{
    RValue undef = RValue_Undefined();
    SetPendingValue(&undef);
}
} // namespace

void VM_ArmExceptions()
{
    g_armingThread = std::this_thread::get_id();
    g_armed = true;
    g_ExceptionMarker = EXCEPTION_MARKER_ARMED;
}

void VM_DisarmExceptions()
{
    g_ExceptionMarker = 0;
    g_armed = false;
}

void VM_ResetExceptions()
{
    SetPending(false);
    VM_PendingException.thrown = false;
    VM_PendingException.catchingState = nullptr;
    SweepFinallies(true);
    ClearPendingValue();
    RValue none = RValue_Undefined();
    RValue previous = VM_SetUnhandledHandler(&none);
    RValue_Free(&previous);
    g_ExceptionExiting = false;
    // No invocation runs between games: no outermost frame holds records.
    g_outermostBlocks = 0;
    UpdateWatch();
}

RValue VM_SetUnhandledHandler(const RValue* handler)
{
    static CScriptObject* s_rooted = nullptr; // the handler's object, when this made it a root
    RValue previous = g_UnhandledExceptionHandler;
    if (s_rooted && !(s_rooted->m_flags & OBJF_FREE)) GC_RemoveRoot(s_rooted);
    s_rooted = nullptr;
    g_UnhandledExceptionHandler = RValue_Undefined();
    RValue_Copy(&g_UnhandledExceptionHandler, handler);
    CScriptObject* obj = RValue_Kind(*handler) == RVK_Struct ? handler->pObj : nullptr;
    // A method that is a root already (a cached one) stays one as it was.
    if (obj && !(obj->m_flags & OBJF_ROOTED))
    {
        GC_AddRoot(obj);
        s_rooted = obj;
    }
    return previous;
}

// [SECTION] Try records -------------------------------------------------------------------------

namespace
{
inline VMCallFrame* FrameAt(VMExecState* st, int32_t pos)
{
    return pos < 0 ? nullptr : (VMCallFrame*)(Top(st) - pos);
}

inline TryBlock* BlockOf(VMCallFrame* f)
{
    return f ? (TryBlock*)f->pTry : nullptr;
}

// The values of finally blocks entered by an exception. The record owns the
// reference; this list knows where the record lives, so that the value is let go
// when its frame goes without the finally ending (a return inside it, the end of
// the invocation), since popping a frame just frees its record block.
struct HeldFinally
{
    VMExecState* state;
    int32_t framePos;
    TryBlock* block;
    RValue value; // the record's reference (a copy of its 16 bytes)
};
std::vector<HeldFinally> g_finallies;

inline bool SameValue(const RValue& a, const RValue& b)
{
    return a.kind == b.kind && a.v64 == b.v64;
}

void SyncHeldCount()
{
    g_heldFinallies = (int32_t)g_finallies.size();
    UpdateWatch();
}

void HoldFinally(VMExecState* st, int32_t framePos, TryBlock* block, const RValue& value)
{
    g_finallies.push_back({st, framePos, block, value});
    HoldObject(CollectedObject(&value));
    SyncHeldCount();
}

// The record gives its value up itself (dropped, or finish_finally took it).
void ForgetFinally(TryBlock* block, const RValue& value)
{
    for (size_t i = 0; i < g_finallies.size(); ++i)
        if (g_finallies[i].block == block && SameValue(g_finallies[i].value, value))
        {
            LetGoObject(CollectedObject(&value));
            g_finallies.erase(g_finallies.begin() + (ptrdiff_t)i);
            break;
        }
    SyncHeldCount();
}

// Whether the record of e still exists: its invocation runs, the frame is there
// with the same record block, and the block has a finally record with the value.
bool FinallyAlive(const HeldFinally& e)
{
    bool running = false;
    for (VMExecState* s = VM_CurrentState; s && !running; s = s->pOlder)
        running = s == e.state;
    if (!running || !e.state->pStack || e.framePos < 0 || e.framePos > e.state->stackSize) return false;
    VMCallFrame* f = (VMCallFrame*)(Top(e.state) - e.framePos);
    if (f->marker != VM_FRAME_MARKER || f->pTry != e.block) return false;
    for (int32_t i = 0; i < e.block->count; ++i)
        if (e.block->records[i].mode == RECORD_FINALLY && SameValue(e.block->records[i].value, e.value))
            return true;
    return false;
}

// Lets go of the values whose frames went away (or, with all set, of every one:
// no invocation runs).
void SweepFinallies(bool all)
{
    VMPendingException& p = VM_PendingException;
    for (size_t i = 0; i < g_finallies.size();)
    {
        if (!all && FinallyAlive(g_finallies[i]))
        {
            ++i;
            continue;
        }
        RValue v = g_finallies[i].value;
        g_finallies.erase(g_finallies.begin() + (ptrdiff_t)i);
        // The exception was abandoned with its finally: it is no longer in flight.
        if (!p.pending && SameValue(p.value, v))
        {
            p.thrown = false;
            ClearPendingValue();
        }
        LetGoObject(CollectedObject(&v));
        RValue_Free(&v);
    }
    SyncHeldCount();
}

// Releases what a dropped record holds.
void DropRecord(TryBlock* b, TryRecord* r)
{
    if (r->mode == RECORD_FINALLY)
    {
        ForgetFinally(b, r->value);
        RValue_Free(&r->value);
        r->value = RValue_Undefined();
    }
}

// Keeps the first n records of the frame's block; an emptied block is freed.
void TruncateRecords(VMCallFrame* f, int32_t n)
{
    TryBlock* b = BlockOf(f);
    if (!b) return;
    for (int32_t i = b->count - 1; i >= n && i >= 0; --i)
        DropRecord(b, &b->records[i]);
    if (n < b->count) b->count = n < 0 ? 0 : n;
    if (b->count == 0)
    {
        MemMgr_Free(b);
        f->pTry = nullptr;
        if (!f->pBuffer && g_outermostBlocks > 0) --g_outermostBlocks;
        UpdateWatch();
    }
}

TryRecord* PushRecord(VMCallFrame* f)
{
    TryBlock* b = BlockOf(f);
    if (!b || b->count == b->capacity)
    {
        int32_t cap = b ? b->capacity * 2 : 4;
        size_t bytes = sizeof(TryBlock) + sizeof(TryRecord) * (size_t)(cap - 1);
        TryBlock* grown = (TryBlock*)MemMgr_ReAlloc(b, bytes);
        if (!grown) return nullptr;
        if (!b)
        {
            grown->count = 0;
            if (!f->pBuffer) ++g_outermostBlocks;
            UpdateWatch();
        }
        grown->capacity = cap;
        for (HeldFinally& e : g_finallies)
            if (b && e.block == b) e.block = grown;
        b = grown;
        f->pTry = b;
    }
    TryRecord* r = &b->records[b->count++];
    memset((void*)r, 0, sizeof *r);
    r->value = RValue_Undefined();
    return r;
}

// The innermost record of the frame that is a finally entered by an exception.
int32_t InnermostFinally(TryBlock* b)
{
    if (!b) return -1;
    for (int32_t i = b->count - 1; i >= 0; --i)
        if (b->records[i].mode == RECORD_FINALLY) return i;
    return -1;
}

bool FrameOk(VMCallFrame* f)
{
    return f && f->marker == VM_FRAME_MARKER;
}
} // namespace

// [SECTION] Finding a handler -------------------------------------------------------------------

namespace
{
struct Handler
{
    VMExecState* state = nullptr;
    int32_t framePos = -1;
    int32_t record = -1;
};

// The nearest try record with a catch or finally target, innermost invocation,
// frame and record first. Nothing is changed.
bool FindHandler(Handler* out)
{
    for (VMExecState* st = VM_CurrentState; st; st = st->pOlder)
    {
        if (!st->pStack || !st->pFrame) continue; // an invocation that has ended
        uint8_t* top = Top(st);
        VMCallFrame* f = (VMCallFrame*)st->pFrame;
        for (int32_t depth = st->callDepth; f; --depth)
        {
            if (!FrameOk(f)) break; // a corrupt frame ends the search of this invocation
            if (TryBlock* b = BlockOf(f))
                for (int32_t i = b->count - 1; i >= 0; --i)
                {
                    const TryRecord& r = b->records[i];
                    if (r.mode == RECORD_TRY && (r.catchTarget != -1 || r.finallyTarget != -1))
                    {
                        out->state = st;
                        out->framePos = (int32_t)(top - (uint8_t*)f);
                        out->record = i;
                        return true;
                    }
                }
            if (depth <= 0 || f->framePos == -1) break;
            f = (VMCallFrame*)(top - f->framePos);
        }
    }
    return false;
}

// Text of a thrown value for the no-handler report.
std::string ValueText(const RValue* v)
{
    TextBuffer tb;
    if (!TextBuffer_Init(&tb, 256)) return "";
    RValue_AppendString(&tb, v);
    std::string s = TextBuffer_Text(&tb);
    TextBuffer_Free(&tb);
    return s;
}

bool IsExceptionStruct(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct && v.pObj && v.pObj->m_className &&
           strcmp(v.pObj->m_className, "VXLFLException") == 0;
}

} // namespace

// Ends an invocation whose loop a native exception leaves: its frames, locals and
// stack block, and its place in the chain (VM_Exec's own epilogue does not run).
void VM_AbandonInvocation(VMExecState* st)
{
    while (st->callDepth >= 1 && FrameOk((VMCallFrame*)st->pFrame))
        VM_PopFrame(st);
    if (st->pFrame && FrameOk((VMCallFrame*)st->pFrame)) TruncateRecords((VMCallFrame*)st->pFrame, 0);
    if (st->localsBorrowed == 0 && st->pLocals) GC_FreeObject(st->pLocals, 0);
    st->pLocals = nullptr;
    if (st->pStack)
    {
        if (g_VMStackPool.Contains(st->pStack))
            g_VMStackPool.Put(st->pStack);
        else
            MemMgr_Free(st->pStack);
        st->pStack = nullptr;
    }
    st->pFrame = nullptr;
    st->pc = st->codeLength = 0;
    VMExecState* older = st->pOlder;
    VM_CurrentState = older;
    if (older) older->pNewer = nullptr;
    VM_Args = older ? older->pArgs : nullptr;
    VM_ArgCount = older ? older->argCount : 0;
    if (g_heldFinallies > 0) SweepFinallies(false);
}

bool VM_HasTryHandler()
{
    Handler h;
    return FindHandler(&h);
}

void VM_UnwindToHandler()
{
    VMPendingException& p = VM_PendingException;
    Handler h;
    if (FindHandler(&h))
    {
        SetPending(true);
        p.catchingState = h.state;
        p.framePos = h.framePos;
        p.recordIndex = h.record;
        const TryRecord& r = BlockOf(FrameAt(h.state, h.framePos))->records[h.record];
        p.resumeAtCatch = r.catchTarget != -1;
        return;
    }
    // No handler anywhere, and nothing was changed on the way.
    SetPending(false);
    p.catchingState = nullptr;
    RValue v = p.value;
    if (IsExceptionStruct(v))
    {
        VXLFLException e;
        e.value = v;
        throw e;
    }
    std::string text = ValueText(&v);
    if (text.empty() && RValue_Kind(v) == RVK_Struct && v.pObj)
    {
        // An error struct has no prototype and so no text of its own: its name and
        // message say what was thrown.
        RValue* name = v.pObj->FindMemberByName("name");
        RValue* message = v.pObj->FindMemberByName("message");
        if (name && RValue_Kind(*name) == RVK_String) text = std::string(RValue_StringText(*name)) + ": ";
        if (message && RValue_Kind(*message) == RVK_String) text += RValue_StringText(*message);
    }
    RValue* callstack =
        RValue_Kind(v) == RVK_Struct && v.pObj ? v.pObj->FindMemberByName("callstack") : nullptr;
    if (callstack && RValue_Kind(*callstack) != RVK_Unset)
    {
        std::string stack = ValueText(callstack);
        VM_Error("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
    }
    else
        VM_Error("Unable to find a handler for exception %s\n", text.c_str());
}

// [SECTION] Throwing and resuming -----------------------------------------------------------------

void VM_Throw(const RValue* value, bool clearReadFlags)
{
    RValue copy = *value; // the value may be the pending one itself
    SetPendingValue(&copy);
    VM_PendingException.thrown = true;
    if (clearReadFlags)
    {
        g_ArrayIndexError.flag = 0;
        g_VariableLookupFailed = false;
    }
    VM_UnwindToHandler();
}

uint8_t* VM_CatchNativeException(const VXLFLException& e, uint8_t* sp, VMExecState* st)
{
    // The C++ unwinding has ended every invocation newer than this one.
    VM_CurrentState = st;
    st->pNewer = nullptr;
    if (!VM_HasTryHandler())
    {
        VM_AbandonInvocation(st);
        VXLFLException on;
        on.value = e.value;
        throw on;
    }
    RValue v = e.value;
    VM_ThrowValue(&v);
    return sp;
}

uint8_t* VM_AfterHandler(uint8_t* sp, VMExecState* st)
{
    VMPendingException& p = VM_PendingException;
    // A return inside a finally entered by an exception popped its frame.
    if (g_heldFinallies > 0) SweepFinallies(false);
    if (!p.pending)
    {
        // A return (or the end of the code) at the outermost frame leaves its try
        // blocks: nothing else pops that frame.
        if (st->callDepth == 0 && st->pc >= st->codeLength && st->pFrame && FrameOk((VMCallFrame*)st->pFrame))
            TruncateRecords((VMCallFrame*)st->pFrame, 0);
        return sp;
    }
    if (st != p.catchingState)
    {
        // A newer invocation than the catching one ends here; its native caller
        // returns into the catching invocation.
        while (st->callDepth >= 1 && FrameOk((VMCallFrame*)st->pFrame))
            VM_PopFrame(st);
        if (FrameOk((VMCallFrame*)st->pFrame)) TruncateRecords((VMCallFrame*)st->pFrame, 0);
        EndCode(st);
        return st->pFrame;
    }
    VMCallFrame* target = FrameAt(st, p.framePos);
    while ((VMCallFrame*)st->pFrame != target && st->callDepth >= 1 && FrameOk((VMCallFrame*)st->pFrame))
        VM_PopFrame(st);
    TryBlock* b = BlockOf(target);
    SetPending(false);
    if ((VMCallFrame*)st->pFrame != target || !b || p.recordIndex >= b->count)
    {
        // The catching frame went away under the unwinding (malformed code).
        p.catchingState = nullptr;
        EndCode(st);
        return sp;
    }
    // Records of try blocks nested inside the catching one are left for good.
    TruncateRecords(target, p.recordIndex + 1);
    TryRecord r = b->records[p.recordIndex];
    int32_t pc;
    uint8_t* top = Top(st);
    if (p.resumeAtCatch)
    {
        pc = r.catchTarget;
        b->records[p.recordIndex].catchTarget = -1; // a throw inside the catch goes to the finally
        if (r.finallyTarget == -1) TruncateRecords(target, p.recordIndex);
        p.thrown = false;
    }
    else
    {
        // The record becomes the finally's: it holds the value until finish_finally.
        pc = r.finallyTarget;
        TryRecord& fr = b->records[p.recordIndex];
        fr.mode = RECORD_FINALLY;
        fr.catchTarget = fr.finallyTarget = -1;
        fr.innerOpen = 0;
        fr.value = RValue_Undefined();
        RValue_Copy(&fr.value, &p.value);
        HoldFinally(st, p.framePos, b, fr.value);
        // It was counted as a try statement inside an enclosing finally.
        if (r.counted)
        {
            int32_t outer = -1;
            for (int32_t i = p.recordIndex - 1; i >= 0 && outer < 0; --i)
                if (b->records[i].mode == RECORD_FINALLY) outer = i;
            if (outer >= 0 && b->records[outer].innerOpen > 0) b->records[outer].innerOpen--;
        }
    }
    st->pSelf = r.pSelf;
    st->pOther = r.pOther;
    VM_ArgCount = st->argCount = r.argCount;
    VM_Args = st->pArgs = (RValue*)(top - r.argsPos);
    VM_ArrayOwner = (int64_t)(intptr_t)st->pSelf;
    int32_t depth = GC_RootDepth();
    if (depth > r.rootDepth) GC_PopRoots(depth - r.rootDepth);
    p.catchingState = nullptr;
    VM_CurrentState = st;
    if (pc < 0 || (pc & 3) || pc >= st->codeLength || !st->pWordMap || st->pWordMap[pc / 4] < 0)
    {
        // Malformed code: the record is gone, so the error goes to an outer handler
        // (or ends this invocation) like any error raised by a handler.
        EndCode(st);
        try
        {
            VM_Error("Invalid exception handler offset %d in %s", pc, st->pName ? st->pName : "<unknown>");
        }
        catch (const VXLFLException& e)
        {
            sp = VM_CatchNativeException(e, sp, st);
            if (VM_PendingException.pending) sp = VM_AfterHandler(sp, st);
        }
        return sp;
    }
    st->pc = pc;
    st->nextIndex = st->pWordMap[pc / 4];
    uint8_t* at = top - r.stackPos;
    if (p.resumeAtCatch)
    {
        at -= 16;
        RValue* slot = Val(at);
        *slot = p.value;
        if (RValue_IsCounted(*slot)) RValue_CopyRefPayload(slot, &p.value);
    }
    return at;
}

// [SECTION] The hooks of the @@ builtins -----------------------------------------------------------

void VM_TryHook(int32_t catchTarget, int32_t finallyTarget, CScriptObject* self, CScriptObject* other,
                RValue* args, int32_t argc)
{
    VMExecState* st = VM_CurrentState;
    if (!st || !st->pStack || !st->pFrame || !FrameOk((VMCallFrame*)st->pFrame)) return;
    uint8_t* top = Top(st);
    uint8_t* above = args ? (uint8_t*)args + 16 * (size_t)(argc > 0 ? argc : 0) : top;
    if (above < st->pStack || above > top) return; // not called from this invocation's stack
    VMCallFrame* f = (VMCallFrame*)st->pFrame;
    TryBlock* before = BlockOf(f);
    int32_t enclosing = InnermostFinally(before);
    TryRecord* r = PushRecord(f);
    if (!r) return;
    r->pSelf = self;
    r->pOther = other;
    r->stackPos = (int32_t)(top - above);
    r->catchTarget = catchTarget < 0 ? -1 : catchTarget;
    r->finallyTarget = finallyTarget < 0 ? -1 : finallyTarget;
    r->argCount = VM_ArgCount;
    r->argsPos = VM_Args ? (int32_t)(top - (uint8_t*)VM_Args) : 0;
    r->rootDepth = GC_RootDepth();
    r->mode = RECORD_TRY;
    // A try statement with a finally inside a finally that an exception entered:
    // its own finish_finally must not be taken for the enclosing one's.
    if (enclosing >= 0 && r->finallyTarget != -1)
    {
        BlockOf(f)->records[enclosing].innerOpen++;
        r->counted = 1;
    }
}

void VM_TryUnhook()
{
    VMExecState* st = VM_CurrentState;
    if (!st || !st->pFrame || !FrameOk((VMCallFrame*)st->pFrame)) return;
    VMCallFrame* f = (VMCallFrame*)st->pFrame;
    TryBlock* b = BlockOf(f);
    if (!b) return;
    // The innermost try record (a finally's record is consumed by finish_finally).
    int32_t i = b->count - 1;
    while (i >= 0 && b->records[i].mode != RECORD_TRY)
        --i;
    if (i < 0) return;
    st->pSelf = b->records[i].pSelf;
    st->pOther = b->records[i].pOther;
    if (i == b->count - 1)
        TruncateRecords(f, i);
    else
    {
        // Malformed nesting: drop just this record.
        memmove((void*)&b->records[i], (void*)&b->records[i + 1],
                sizeof(TryRecord) * (size_t)(b->count - i - 1));
        TruncateRecords(f, b->count - 1);
    }
}

void VM_FinishCatch()
{
    VM_PendingException.thrown = false;
    VM_PendingException.catchingState = nullptr;
    ClearPendingValue();
}

void VM_FinishFinally(RValue& result)
{
    VMExecState* st = VM_CurrentState;
    VMCallFrame* f =
        st && st->pFrame && FrameOk((VMCallFrame*)st->pFrame) ? (VMCallFrame*)st->pFrame : nullptr;
    TryBlock* b = BlockOf(f);
    int32_t i = InnermostFinally(b);
    if (i < 0) return; // a finally reached on the normal path
    if (b->records[i].innerOpen > 0)
    {
        // The finally of a try statement nested in this finally, reached normally.
        b->records[i].innerOpen--;
        return;
    }
    RValue v = b->records[i].value;
    ForgetFinally(b, v);
    b->records[i].value = RValue_Undefined();
    TruncateRecords(f, i);
    SetPendingValue(&v);
    RValue_Free(&v);
    VM_PendingException.thrown = true;
    VM_UnwindToHandler();
    // The value is the result only where the code goes on after the call: when a
    // handler was chosen the stack is cut back and a result there would be lost.
    if (!VM_PendingException.pending) RValue_Copy(&result, &VM_PendingException.value);
}

// [SECTION] The exception struct and the error hook -------------------------------------------------

void VM_CreateExceptionStruct(RValue* result, const char* message, const char* longMessage,
                              const char* script, int32_t line, char** stackLines, int32_t count)
{
    RValue v;
    v.flags = 0;
    v.v64 = 0;
    v.kind = RVK_Undefined;
    Struct_New(&v);
    CScriptObject* obj = v.pObj;
    if (obj)
    {
        GC_PushRoot(obj);
        CScriptObject* proto = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Prototype);
        if (proto)
        {
            proto->m_className = "[[VXLFLException]]";
            proto->m_flags |= OBJF_EXTENSIBLE;
            proto->m_getOwnHook = (void*)Struct_GetOwnProperty;
            GC_PushRoot(proto);
            if (CMethodObject* fn = Function_CreateObject(Struct_ToString, 0, 0))
                proto->AddStruct("toString", fn, 6);
            GC_PopRoots(1);
            obj->m_prototype = proto;
            GC_WriteBarrier(obj, proto);
        }
        obj->m_className = "VXLFLException";
        obj->AddString("message", message ? message : "", 7);
        obj->AddString("longMessage", longMessage ? longMessage : "", 7);
        obj->AddString("script", script ? script : "", 7);
        obj->AddReal("line", (double)line, 7);
        RValue arr;
        arr.flags = 0;
        arr.kind = RVK_Array;
        arr.pArr = RefArray_Create();
        if (arr.pArr && count > 0 && RefArray_Reserve(arr.pArr, count))
        {
            arr.pArr->length = count;
            for (int32_t i = count - 1; i >= 0; --i)
            {
                RValue* e = RefArray_GetItem(arr.pArr, i);
                e->flags = 0;
                RValue_MakeString(e, stackLines && stackLines[i] ? stackLines[i] : "");
            }
        }
        if (arr.pArr) obj->AddValue("stacktrace", &arr, 7);
        RValue_Free(&arr);
        GC_PopRoots(1);
    }
    for (int32_t i = count - 1; stackLines && i >= 0; --i)
    {
        MemMgr_Free(stackLines[i]);
        stackLines[i] = nullptr;
    }
    if (RValue_IsCounted(*result)) RValue_Free(result);
    *result = v;
}

void VM_ThrowError(const char* message, const char* longMessage, const char* script, int32_t line,
                   const char* stack)
{
    // Only the thread that armed the machinery, and only inside running script code,
    // can unwind to a handler or a top-level catch site.
    if (!g_armed || std::this_thread::get_id() != g_armingThread || !VM_CurrentState || g_ExceptionExiting)
    {
        if (!g_ExceptionExiting) Error_ShowMessage(longMessage, true);
        return;
    }
    // One entry per stack line, in the order given.
    std::vector<char*> lines;
    for (const char* p = stack ? stack : ""; *p;)
    {
        const char* nl = strchr(p, '\n');
        size_t n = nl ? (size_t)(nl - p) : strlen(p);
        char* s = (char*)MemMgr_Alloc(n + 1);
        if (s) memcpy(s, p, n);
        lines.push_back(s);
        p += n + (nl ? 1 : 0);
    }
    RValue ex = RValue_Undefined();
    VM_CreateExceptionStruct(&ex, message, longMessage, script, line, lines.data(), (int32_t)lines.size());
    SetPendingValue(&ex);
    VM_PendingException.thrown = true;
    VXLFLException e;
    e.value = ex;
    throw e;
}

// [SECTION] Unhandled exceptions ------------------------------------------------------------------

void VM_ReportUnhandledException(const RValue& value)
{
    // Every invocation has been left by the C++ unwinding.
    VM_CurrentState = nullptr;
    SetPending(false);
    int status = 1;
    RValue v = value;
    if (JS_IsCallable(&g_UnhandledExceptionHandler))
    {
        VM_PendingException.thrown = false;
        RValue result = RValue_Real(1.0);
        RValue arg = v;
        RValue* argp = &arg;
        CScriptObject* global = g_pGlobal;
        try
        {
            VM_CallCallable(global, global, &result, 1, &g_UnhandledExceptionHandler, &argp);
        }
        catch (const VXLFLException&)
        {
            // An exception inside the handler: the status stays what it was.
        }
        g_ExceptionExiting = true;
        status = RValue_ToInt32(&result);
        RValue_Free(&result);
    }
    else
    {
        std::string text;
        if (IsExceptionStruct(v))
        {
            const std::string banner(92, '#');
            text += banner + "\n";
            RValue* lm = v.pObj->FindMemberByName("longMessage");
            if (lm && RValue_Kind(*lm) == RVK_String) text += RValue_StringText(*lm);
            text += banner + "\n";
            RValue* st = v.pObj->FindMemberByName("stacktrace");
            if (st && RValue_Kind(*st) == RVK_Array && st->pArr)
                for (int32_t i = 0; i < RefArray_GetLength(st->pArr); ++i)
                {
                    RValue* e = RefArray_GetItem(st->pArr, i);
                    if (RValue_Kind(*e) == RVK_String) text += RValue_StringText(*e);
                    text += "\n";
                }
        }
        else
            text = ValueText(&v) + "\n";
        if (text.size() > 102399) text.resize(102399);
        Error_ShowMessage(text.c_str(), true);
    }
    // The runner goes down without letting another exception out.
    try
    {
        Error_EndRunner();
    }
    catch (const VXLFLException&)
    {
    }
    Error_ExitProcess(status);
}

void VM_ReportAllocationRefused()
{
    // Every invocation has been left by the C++ unwinding.
    VM_CurrentState = nullptr;
    SetPending(false);
    MemoryManager::ReportRefusedOperator(false);
    try
    {
        Error_EndRunner();
    }
    catch (...)
    {
        // The runner goes down whatever its end meets.
    }
    Error_ExitProcess(1);
}

// [SECTION] The builtins of try blocks and the unhandled-exception handler ---------------------

namespace
{
using objectbuiltins::IsMethodValue;
using objectbuiltins::Readable;
using objectbuiltins::SetResult;

void F_TryHook(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    int32_t c = Readable(argc, 0) ? VXGI32(args, 0) : -1;
    int32_t f = Readable(argc, 1) ? VXGI32(args, 1) : -1;
    VM_TryHook(c, f, self, other, args, argc);
    SetResult(result, RValue_Undefined());
}

void F_TryUnhook(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    VM_TryUnhook();
    SetResult(result, RValue_Undefined());
}

void F_Throw(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    SetResult(result, RValue_Undefined());
    RValue v = Readable(argc, 0) ? args[0] : RValue_Undefined();
    VM_Throw(&v, false);
}

void F_FinishCatch(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    VM_FinishCatch();
    SetResult(result, RValue_Undefined());
}

void F_FinishFinally(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    SetResult(result, RValue_Undefined());
    VM_FinishFinally(result);
}

void F_ExceptionUnhandledHandler(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue handler = Readable(argc, 0) ? args[0] : RValue_Undefined();
    RValue made = RValue_Undefined();
    uint32_t k = RValue_Kind(handler);
    bool ok = false;
    if (k == RVK_Undefined)
        ok = true;
    else if (IsMethodValue(handler))
        ok = true;
    else if (k == RVK_Number || k == RVK_Int32 || k == RVK_Int64 || k == RVK_Bool || k == RVK_Ref)
    {
        int32_t index = RValue_ToInt32(&handler);
        if (Function_IsValidIndex(index))
        {
            RValue margs[2] = {RValue_Undefined(), RValue_Real((double)index)};
            F_Method(made, nullptr, nullptr, 2, margs);
            handler = made;
            ok = IsMethodValue(handler);
        }
        else
        {
            VM_Error("attempting to call invalid function with script index %d", index);
            SetResult(result, RValue_Undefined());
            return;
        }
    }
    else
    {
        if (k != RVK_String && k != RVK_Null && k != RVK_Unset && k != RVK_Struct)
            VM_Error("unhandled type for JS_IsCallable %d", (int)k);
        VM_Error("argument needs to be callable");
        SetResult(result, RValue_Undefined());
        return;
    }
    if (!ok)
    {
        SetResult(result, RValue_Undefined());
        return;
    }
    RValue previous = VM_SetUnhandledHandler(&handler);
    RValue_Free(&made);
    // The previous handler's reference passes to the result.
    SetResult(result, previous);
}

// An error the error layer turns into a script exception comes here, in every
// program that links the interpreter.
[[maybe_unused]] const bool s_errorThrowFilled = []
{
    g_ErrorInterpreter.throwError = VM_ThrowError;
    g_ErrorInterpreter.throwValue = VM_ThrowValue;
    return true;
}();
} // namespace

ExceptionBuiltins Exception_Builtins()
{
    return {F_TryHook, F_TryUnhook, F_Throw, F_FinishCatch, F_FinishFinally, F_ExceptionUnhandledHandler};
}
