// Script exceptions: the native exception that carries a thrown value across
// native code, the try records of running functions, the pending exception, the
// unwinding to the nearest handler across nested invocations, and the end of the
// process for an exception that no handler takes.
//
// Code layout the runtime expects of a try statement (C, F: byte offsets in the
// function's code, -1 when the part is absent):
//     @@try_hook@@(C, F)        push the record
//     ...body...
//     @@try_unhook@@()          normal exit of the body
//     b F (or past the catch)
//  C: pop the exception value (the catch starts with it on the stack)
//     ...catch body...
//     @@try_unhook@@()          only when F exists (the record still guards the catch)
//     @@finish_catch@@()
//  F: ...finally body...        (entered with nothing on the stack)
//     @@finish_finally@@()      rethrows when it was entered by an exception
// The unwinding consumes what it resumes at: a catch target is cleared (a throw in
// the catch body then runs the finally), a finally target pops the record (a throw
// in the finally goes outward), and records of inner try blocks of the catching
// function are dropped. So finally blocks run on every path: normal, caught and
// rethrown.
//
// Unwinding finds the handler before it changes anything: frames are popped only
// once a handler is known, and each loop pops its own frames (the loop of a newer
// invocation ends, the catching loop pops down to the catching frame and resumes).
// With no handler anywhere, nothing was popped; an exception struct then leaves as
// a VXLFLException (C++), any other value is reported through VM_Error.
//
// A frame's records live in one block (VMCallFrame::pTry), innermost last, so that
// freeing the block when the frame is popped frees all of them. The value of a
// finally entered by an exception is held in the collector's root set while the
// finally runs and is let go on every way out: its end, a return inside it, the
// end of the invocation (the loops' after-handler step notices the frame went).
//
// Options: VM_ArmExceptions / VM_DisarmExceptions (the start-up step that
// initialises the interpreter arms; shutdown disarms). Only the arming thread throws.
//
// The values on the operand stack above a catch point that a native exception leaves
// (the arguments of a builtin it passes through) are dropped without being released.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>
#include <new>

struct VMExecState;

// The native exception: the thrown value, 16 bytes. It owns no reference (nothing
// is released when it is destroyed); the pending exception keeps the value alive.
struct VXLFLException
{
    RValue value;
    const RValue& Value() const { return value; }
};

// One active try block of a function.
struct TryRecord
{
    CScriptObject* pSelf; // at the hook call
    CScriptObject* pOther;
    int32_t stackPos;      // block top - the stack address just above the hook's arguments
    int32_t catchTarget;   // byte offset, -1 none (or consumed)
    int32_t finallyTarget; // byte offset, -1 none
    int32_t argCount;      // VM_ArgCount at the hook call
    int32_t argsPos;       // block top - VM_Args
    int32_t rootDepth;     // the collector's temporary-root depth at the hook call
    uint8_t mode;          // 0 a try block; 1 its finally, entered by an exception
    uint8_t counted;       // counted in an enclosing mode-1 record's innerOpen
    int32_t innerOpen;     // mode 1: try statements with a finally started inside it
    RValue value;          // mode 1: the exception to go on with
};

// A frame's try records, innermost last (what VMCallFrame::pTry points at).
struct TryBlock
{
    int32_t count;
    int32_t capacity;
    TryRecord records[1];
};

struct VMPendingException
{
    uint8_t watch;      // pending, or a try record on an outermost frame: the loops look
    bool pending;       // a catch point is chosen, no loop has resumed there yet
    bool thrown;        // from the throw until @@finish_catch@@
    bool resumeAtCatch; // the target is a catch (the value goes on the stack)
    VMExecState* catchingState;
    int32_t framePos;    // the catching frame: block top - frame address
    int32_t recordIndex; // the record in that frame's block
    RValue value;
};
extern VMPendingException VM_PendingException;

// ---- the machinery ---------------------------------------------------------------------
void VM_ArmExceptions();
void VM_DisarmExceptions();
// A runtime error as a script exception (Error_Report's armed path): throws the
// exception struct made of these parts. On another thread than the arming one,
// outside running script code or while the process is ending, the report is
// shown as a fatal error instead and the call returns.
void VM_ThrowError(const char* message, const char* longMessage, const char* script, int32_t line,
                   const char* stack);
// Clears the pending exception and the handler (start, end and restart of a game).
void VM_ResetExceptions();

// Whether a running invocation has a try record with a catch or finally target.
bool VM_HasTryHandler();
// Makes a copy of value the pending exception, sets the thrown flag and unwinds;
// VM_ThrowValue also clears the failure flags of the variable reads.
void VM_Throw(const RValue* value, bool clearReadFlags);
inline void VM_ThrowValue(const RValue* value)
{
    VM_Throw(value, true);
}
// The unwinding step from the current position.
void VM_UnwindToHandler();

// Builds the exception struct (class "VXLFLException") into result; the stack
// lines are freed (MemMgr_Free) and their slots cleared as they are copied.
void VM_CreateExceptionStruct(RValue* result, const char* message, const char* longMessage,
                              const char* script, int32_t line, char** stackLines, int32_t count);

// The top-level catch sites hand an uncaught exception here: the game's handler
// runs (the exit status is its result) or the report is shown (status 1); then the
// runner shuts down and the process ends (Error_EndRunner, Error_ExitProcess).
[[noreturn]] void VM_ReportUnhandledException(const RValue& value);
// The unhandled-exception handler set by exception_unhandled_handler.
extern RValue g_UnhandledExceptionHandler;
// Stores a copy of the handler (kept alive in the collector's root set) and hands
// back the previous one (the caller owns its reference).
RValue VM_SetUnhandledHandler(const RValue* handler);
// Set once the handler ran: the error report then ends the running code silently.
extern bool g_ExceptionExiting;

// The try-block family (@@try_hook@@, @@try_unhook@@, @@throw@@, @@finish_catch@@,
// @@finish_finally@@) and exception_unhandled_handler, for the start-up to hand to
// InitObjectRuntimeFunctions, which registers them in the family's order.
struct ExceptionBuiltins;
ExceptionBuiltins Exception_Builtins();

// ---- the hooks behind the @@ builtins ----------------------------------------------------
void VM_TryHook(int32_t catchTarget, int32_t finallyTarget, CScriptObject* self, CScriptObject* other,
                RValue* args, int32_t argc);
void VM_TryUnhook();
void VM_FinishCatch();
// The exception value into result when a finally was entered by an exception.
void VM_FinishFinally(RValue& result);

// ---- what the interpreter loops call around each handler -------------------------------
// The catch step after a native exception inside a handler: the stack pointer
// to go on with (catch point, or the end of this invocation); rethrows when no
// running invocation has a handler.
uint8_t* VM_CatchNativeException(const VXLFLException& e, uint8_t* sp, VMExecState* st);
// Ends an invocation that a native exception leaves (VM_Exec's own epilogue does
// not run): its frames, records, locals and stack block, and its place in the chain.
// Doing it twice does nothing more.
void VM_AbandonInvocation(VMExecState* st);
// Called when VM_PendingException.watch is set after a handler: resumes a pending
// exception, and frees the records of an outermost frame whose code has ended.
uint8_t* VM_AfterHandler(uint8_t* sp, VMExecState* st);

template <typename Handler> inline uint8_t* VM_ProtectedCall(Handler&& call, uint8_t* sp, VMExecState* st)
{
    uint8_t* next;
    try
    {
        next = call();
    }
    catch (const VXLFLException& e)
    {
        next = VM_CatchNativeException(e, sp, st);
    }
    if (__builtin_expect(VM_PendingException.watch != 0, 0) && next) next = VM_AfterHandler(next, st);
    return next;
}

// A top-level catch site: runs f; an uncaught script exception goes to
// VM_ReportUnhandledException.
// A refused allocation no builtin caught (the frame's own code, start-up): the
// runner's report, then the game ends as after any fatal error, status 1.
[[noreturn]] void VM_ReportAllocationRefused();
template <typename F> inline void VM_RunTopLevel(F&& f)
{
    try
    {
        f();
    }
    catch (const VXLFLException& e)
    {
        VM_ReportUnhandledException(e.Value());
    }
    catch (const std::bad_alloc&)
    {
        VM_ReportAllocationRefused();
    }
}
