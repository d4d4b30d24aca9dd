// The bytecode interpreter: invocations, the value stack, call frames and the two
// dispatch loops.
//
// Value stack: each invocation owns one block; the stack grows downward from the
// block's top and holds packed items of 4, 8 or 16 bytes (see StackSizeByType).
// The stack pointer points at the top item, the lowest used address. A block of
// 16 KiB comes from the stack pool; growth moves the used part into a larger
// block from the memory manager (call frames keep positions relative to the
// block top, so they stay valid).
//
// Layout of one invocation's block, from the top down:
//   [16 bytes spare] [arguments, argument 0 lowest] [outermost VMCallFrame] [items…]
//
// Transitions that can allocate, throw or re-enter are named in the loops:
//   PROTECT(...), CALL_HANDLER(...)   a handler call: may raise VM_Error, allocate,
//                                     run nested code
//   SYNC_DERIVED(), reload            fill in or re-read the state's code words,
//                                     handlers, map and arguments after a frame change
//
// Dispatch: VM_RunLoopThreaded (needs GCC's or Clang's labels as values) jumps
// through the pre-decoded kind array (one kind per code word) with the position
// and stack pointer in locals, runs the common forms, builtin calls, script calls
// (to callees a checked call has vetted) and plain returns inline, and calls the
// pre-decoded handler of anything else; VM_RunLoop goes through the 32-entry
// opcode table (used when the debugger interface exists, or when g_VMSlowDispatch
// is set).
// g_VMTraceInstructions prints every instruction executed by VM_RunLoop.
//
// Calls: script calls build their frame on the same stack (no allocation); a
// locals struct comes from a small pool of emptied ones when the callee needs
// one. Callable values (the value form of Call, VM_CallCallable) resolve to
// method objects (Code_Method); function numbers become cached unbound methods.
// Common instruction forms get fast handlers at pre-decoding (argument reads,
// int32 pushes, real arithmetic and comparisons) that defer to the general ones
// for anything else.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Platform/Mutex.h"

#include <cstddef>
#include <cstdint>

// A locals struct made for a method call whose code keeps its locals (a closure
// may still reach them): not freed at return, only handed to the collector.
inline constexpr int32_t LOCALS_KEPT = 2;

// One running VM_Exec.
struct VMExecState
{
    VMExecState* pNewer;        // the invocation started from this one, while it runs
    VMExecState* pOlder;        // towards the outermost
    uint8_t* pStack;            // block base
    int32_t localsBorrowed;     // 1: the running function's locals belong to a caller; LOCALS_KEPT: see there
    CScriptObject* pLocals;
    CScriptObject* pSelf;
    CScriptObject* pOther;
    CCodeBlock* pCode;
    RValue* pArgs;
    int32_t argCount;
    const uint32_t* pCodeWords;
    uint8_t* pFrame;            // VMCallFrame of the running function
    VMBuffer* pBuffer;
    int32_t scratch;
    const char* pName;
    VMBuffer* pDebugPositions;  // the debug pair
    const char* pDebugSource;
    int32_t stackSize;
    int32_t pc;                 // byte offset of the next instruction word
    int32_t nextIndex;          // next entry of the handler array
    int32_t callDepth;
    int32_t codeLength;
    int32_t currentOffset;      // offset of the instruction being executed
    VMHandler* pHandlers;
    int32_t* pWordMap;
};

// The 120-byte call-frame record, stored just below a function's first argument.
// Positions are distances from the block top: a block can be replaced while
// frames live in it.
struct __attribute__((packed, aligned(4))) VMCallFrame
{
    uint32_t marker;            // 0xAABBCCDD
    int32_t pc;                 // caller's return address
    int32_t scratch;
    int32_t argCount;           // caller's VM_ArgCount
    int32_t framePos;           // caller's frame: top - address, -1 for none
    int32_t localsBorrowed;
    int32_t argsPos;            // top - caller's VM_Args
    int32_t reserved;
    CScriptObject* pSelf;
    CScriptObject* pOther;
    CCodeBlock* pCode;
    VMBuffer* pBuffer;          // null: this frame does not return into bytecode
    VMBuffer* pDebugPositions;
    const char* pDebugSource;
    const char* pName;
    void* pTry;                 // try record of this function, null when none
    CScriptObject* pLocals;
    uint8_t returnSlot[16];
};
static_assert(sizeof(VMCallFrame) == 120, "the call frame is a stack format");
static_assert(offsetof(VMCallFrame, pSelf) == 32 && offsetof(VMCallFrame, pCode) == 48 &&
              offsetof(VMCallFrame, pBuffer) == 56 && offsetof(VMCallFrame, pDebugPositions) == 64 &&
              offsetof(VMCallFrame, pName) == 80 && offsetof(VMCallFrame, pTry) == 88 &&
              offsetof(VMCallFrame, pLocals) == 96 && offsetof(VMCallFrame, returnSlot) == 104);

// Interpreter globals for the innermost running code (main thread only).
extern VMExecState* VM_CurrentState;
extern int32_t VM_ArgCount;
extern RValue* VM_Args;
// The switches VM_Exec checks at every start live beside the profiler's active
// byte, so that one word test covers them (VM_AnySwitch).
inline constexpr bool& g_VMTrace = g_VMProfiler.trace;                         // "script = %s" lines
inline constexpr bool& g_VMSlowDispatch = g_VMProfiler.slowDispatch;           // run VM_RunLoop instead of the fast loop
inline constexpr bool& g_VMDebuggerInterface = g_VMProfiler.debuggerInterface; // the runner was started for debugging
extern bool g_VMTraceInstructions; // every instruction (slow loop)
// A method called through a value gets the caller's self as its other (an option
// of the game; the option reader sets it).
extern bool g_VMMethodCallSelf;

// Limits that turn runaway recursion into a script error. Script-to-script calls
// push frames on the value stack (VM_MAX_CALL_DEPTH frames per invocation, checked
// where a frame is pushed); every native call into a script (events, new, method
// calls, callbacks) is a nested VM_Exec on the C stack, and at most
// VM_MAX_NESTED_EXECS of those run at once, well inside the main thread's 8 MiB
// even in the sanitizer build. The value stack never exceeds VM_MAX_STACK_BYTES
// (frame positions are int32 distances from the block top).
constexpr int32_t VM_MAX_CALL_DEPTH = 65536;
constexpr int32_t VM_MAX_NESTED_EXECS = 1000;
constexpr int32_t VM_MAX_STACK_BYTES = 0x40000000;
// Bytes kept free below the stack pointer before every instruction: the widest
// fixed push of one instruction fits without a check of its own.
constexpr int32_t VM_STACK_MARGIN = 1024;
extern int32_t VM_ExecNesting; // VM_Exec invocations running now

void VM_Exec(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* locals,
             int32_t argc, RValue* args);
// VM_Exec(block, self, other, result, nullptr, VM_ArgCount, VM_Args) for a block
// that has code (m_pVM): what every event runs, without the arguments to pass.
void VM_ExecEvent(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result);
// Whether the block itself lets VM_ExecEvent take its common start (it has code,
// takes no arguments and starts where ValidStart allows): fixed once the game is
// loaded, so a walk that runs one block for many instances asks once.
bool VM_EventStartsCommon(const CCodeBlock* block);
// VM_ExecEvent for a block that VM_EventStartsCommon accepted: the start checks
// only what may change between two events.
void VM_ExecCheckedEvent(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result);
// The computed-goto loop over the kind array. fresh: VM_Exec's common start, which
// leaves the state's fields that follow its buffer and arguments (code words,
// handlers, arguments and their count; not the length and map, which the loop's
// first reload checks the start with) to be filled, as an inline call does: the
// loop fills them before any handler or anything else reads them. (Entering past
// the reload's checks was tried: it saved an event call 25 instructions but changed
// the register allocation of the whole loop, and every script instruction after it
// paid for it.)
void VM_RunLoopThreaded(VMExecState* state, RValue* result, bool fresh = false);
void VM_RunLoop(VMExecState* state, RValue* result, int32_t freeLocals);

// Pops the innermost call frame without a result; returns the address just above
// the popped function's arguments.
uint8_t* VM_PopFrame(VMExecState* state);

// Makes sure at least `amount` bytes (and never less than the 1,024-byte margin)
// are free below sp; returns sp, moved if the stack moved. Null when memory ran out.
uint8_t* VM_GrowStack(uint8_t* sp, VMExecState* state, int32_t amount);
// Handlers that push a computed number of bytes call this first.
inline uint8_t* VM_EnsureStack(uint8_t* sp, VMExecState* state, size_t bytes)
{
    if ((size_t)(sp - state->pStack) >= bytes + VM_STACK_MARGIN) return sp;
    return VM_GrowStack(sp, state, (int32_t)(bytes + VM_STACK_MARGIN));
}

// Switches the state to a script callee (bytecode-to-bytecode call).
uint8_t* VM_CallScript(CCodeBlock* callee, const char* name, int32_t argc, uint8_t* sp, VMExecState* state,
                       CScriptObject* locals);

// Ends the running code of the state now (after an unrecoverable error in a handler).
void VM_AbortCode(VMExecState* state);

// Queues every active invocation's roots for the collector (VM_Roots.cpp).
void VM_QueueRoots();

// Pre-decodes the buffer before it first runs (VMBuffer.h says what it builds);
// a buffer already built is left as it is.
void VMBuffer_Build(VMBuffer* buffer);

// Handler selection for the pre-decoded array.
VMHandler VM_SelectHandler(uint32_t word, const uint8_t* operand);
extern const VMHandler g_VMHandlerTable[32];
// The local variable id a selected handler reads or stores as a whole member of
// the locals struct (the forms that take a slot); -1 for any other instruction.
int32_t VM_LocalAccessId(VMHandler handler, uint32_t word, const uint8_t* operand);
// The form the threaded loop runs inline for an instruction whose handler was
// selected as given (VM_KIND_CALL: it calls the handler); VM_KIND_END marks the end
// and VM_KIND_INSIDE the operand words.
inline constexpr uint8_t VM_KIND_CALL = 0;
inline constexpr uint8_t VM_KIND_END = 1;
inline constexpr uint8_t VM_KIND_INSIDE = 2;
uint8_t VM_SelectKind(VMHandler handler, uint32_t word, const uint8_t* operand);
// A branch kind stays only when its target is an instruction or the end.
uint8_t VM_CheckBranchKind(uint8_t kind, bool targetOk);
// The kind of an instruction given the word of the instruction after it and
// whether that word's branch target is sound (a comparison followed by a branch
// runs as one pair).
uint8_t VM_FuseKind(uint8_t kind, uint32_t nextWord, bool nextTargetOk);
// The kind of the first of three consecutive instructions of the given kinds
// (after VM_FuseKind), given the words of the third and of the one after it: an
// argument push, a constant push and an operation on them run as one.
uint8_t VM_FuseTriple(uint8_t first, uint8_t second, uint8_t third, uint32_t thirdWord, uint32_t fourthWord,
                      bool fourthTargetOk);
// The kind of the first of four consecutive instructions whose kinds (after
// VM_FuseTriple) start at k: a local read that opens a comparison with a constant,
// a constant step or a sum of two locals stored to a local runs as one.
uint8_t VM_FuseLocals(const uint8_t* k);
extern const char* const g_VMOpcodeNames[32];

// The stack pool: 32 KiB-aligned blocks of 32 KiB carved out of large chunks.
// Each thread keeps up to four blocks it gave back and takes them again without
// the lock; handedOut and freeCount count those as free, and the block a thread
// keeps for its invocations one after another (its resident) as handed out.
class VMStackPool
{
  public:
    virtual void Validate();
    virtual int32_t BlockSize() const { return 0x8000; }
    virtual void Put(uint8_t* block);
    uint8_t* Get();
    bool Contains(const uint8_t* p);
    void FreeAll(); // process exit only
    int32_t handedOut = 0;
    int32_t freeCount = 0;

  private:
    struct Chunk
    {
        Chunk* next;
        uint8_t* start;
    };
    Chunk* m_chunks = nullptr;
    uint8_t* m_free = nullptr;
    RWLock m_lock;
};
extern VMStackPool g_VMStackPool;

// Calls a callable value (a method value, or a number or script handle naming a
// function) from native code. The arguments are given by pointer and copied, so
// the callee cannot change the caller's values. Returns result.
RValue* VM_CallCallable(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                        const RValue* callable, RValue** args);
// A locals struct of n members for a native call into a script, from the pool the
// interpreter's calls use (null for n <= 0), and its release once nothing can
// reach it any more (a callee that keeps its locals hands them to the collector
// instead).
CScriptObject* VM_AcquireLocals(int32_t n);
void VM_ReleaseLocals(CScriptObject* locals);
// The static struct of script function id (100000 + code index), made on first
// use; null for builtins and ids whose code does not exist. Cached per id until
// the game is unloaded.
CScriptObject* VM_GetStaticStruct(int32_t id);
// A copy of text in a memory-manager block; null for null.
char* VM_StrDup(const char* text);
// Empties the interpreter's caches (static structs, methods): the script table
// calls it when it is freed, so a relaunched game starts clean.
void VM_ClearCaches();

// Instruction trace text of one word.
void VM_DisassembleWord(uint32_t word, const uint8_t* operand, char* out, size_t size);
// The same word as gameasm writes it (mnemonic, type letters, names of the loaded
// game's variables and functions); pc is the word's own offset, for branch targets.
void VM_DisassembleText(uint32_t word, const uint8_t* operand, int32_t pc, char* out, size_t size);
