// The interpreter's side of the remote debugger: the breakpoint table, the
// break handler and the checks VM_RunLoop makes before each instruction, and the
// call-stack text.
//
// Breakpoints are written into the code words VM_RunLoop reads (word 0xFFFF0000
// over the instruction); the saved word goes back whenever anything else reads
// the code: the decoder and the verifier (VMBuffer_Build restores and re-applies
// around itself), and the debugger around its own reads. The fast loop never runs
// while a debugger exists (g_VMDebuggerInterface picks VM_RunLoop), so it pays
// nothing for any of this.
//
// The debugger link lives above (Files/Debug): it fills g_VMDebugger in before
// main, and keeps the step state here where the loop reads it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class CScriptObject;
struct RValue;
class VMBuffer;
struct VMExecState;

inline constexpr int32_t VM_BREAKPOINT_SLOTS = 256;
inline constexpr uint64_t VM_FREE_BREAKPOINT = ~0ull; // all ones: never a real address
inline constexpr uint32_t VM_BREAKPOINT_WORD = 0xFFFF0000u;
inline constexpr uint32_t VM_STEP_BREAK_WORD = 0xFF0F0000u;

struct BreakpointSlot
{
    uint32_t savedWord = 0;
    uint64_t address = VM_FREE_BREAKPOINT;
    int32_t conditionLength = 0;
    uint8_t* condition = nullptr; // owned; null: unconditional
};

// What the loop asks of the debugger, and the step state it reads.
struct VMDebugger
{
    // Halts until the tool resumes (false) or asks for a step (true).
    bool (*pauseAndWait)() = nullptr;
    // One service step of the link.
    void (*service)() = nullptr;
    // Runs a breakpoint condition; false when it could not be evaluated.
    bool (*evaluateCondition)(const uint8_t* bytes, int32_t size, double* value) = nullptr;
    // A runtime error while the tool is connected: keeps the text and pauses;
    // false when no tool is connected (the dialog shows as usual).
    bool (*errorPause)(const char* text) = nullptr;
    // The frame in progress was interrupted by a stop (the profiler's timing).
    void (*frameInterrupted)() = nullptr;

    bool serverExists = false; // the poll runs only with a link
    bool connected = false;
    int64_t lastService = 0;   // µs of the last service step

    int32_t stepMode = -1;     // -1 none, 0 into, 1 over, 2 out
    int32_t stepLine = -1;
    const void* stepCode = nullptr;
    const CScriptObject* stepSelf = nullptr;
    int32_t stepDepth = 0;
    bool breakNow = false;
};
extern VMDebugger g_VMDebugger;

// The frame profiler's markers (Files/Debug/Profiler fills push and pop in before
// main). `active` is the profiler's public active byte itself: every marker tests
// it first, so an idle profiler costs one byte test per region.
//
// The interpreter's other switches that take an invocation off its common path
// (VM_Exec.h names them g_VMTrace, g_VMSlowDispatch and g_VMDebuggerInterface)
// share the active byte's word: VM_Exec tests the four with one load (VM_AnySwitch).
struct VMProfilerMarks
{
    bool active = false;
    bool trace = false;
    bool slowDispatch = false;
    bool debuggerInterface = false;
    void (*push)(int32_t kind, int32_t id) = nullptr;
    void (*pop)() = nullptr;
};
extern VMProfilerMarks g_VMProfiler;
static_assert(offsetof(VMProfilerMarks, debuggerInterface) == 3, "the switches fill one word");
inline bool VM_AnySwitch()
{
    uint32_t word;
    memcpy(&word, &g_VMProfiler, sizeof word);
    return word != 0;
}
inline constexpr int32_t VM_PROFILE_BUILTIN = 0;
inline constexpr int32_t VM_PROFILE_CODE = 1;
inline constexpr int32_t VM_PROFILE_ENGINE = 6;

// The engine sections (kind 6), named here so that every floor can time its own.
enum ProfilerEngineSection : int32_t
{
    PROF_HandleCollision = 0,
    PROF_Collision_Instance,
    PROF_Compute_BoundingBox,
    PROF_PreciseCollision,
    PROF_HandleStep,
    PROF_HandleInstanceMovement,
    PROF_PhysicsWorldUpdate,
    PROF_UpdateActiveLists,
    PROF_HandleAlarm,
    PROF_HandleMouse,
    PROF_HandleOther,
    PROF_ParticleSystem_UpdateAll,
    PROF_DrawRoom,
    PROF_DrawTheRoom,
    PROF_GraphicsFlush,
    PROF_SpriteDraw,
    PROF_SpriteDrawSimple,
    PROF_SoundTick,
    PROF_ProcessMessages,
    PROF_Mainloop_Process,
    PROF_RoomSpeedSync,
    PROF_DoAStep,
    PROF_RoundTrip,
    PROF_ProfileCode,
    PROF_TickDebugger,
    PROF_Start_Frame,
    PROF_End_Frame,
    PROF_SECTION_COUNT
};


// A marker held for a scope; it pops only while the profiler is still active.
struct VMProfilerScope
{
    bool pushed;
    VMProfilerScope(int32_t kind, int32_t id) : pushed(g_VMProfiler.active)
    {
        if (pushed) g_VMProfiler.push(kind, id);
    }
    ~VMProfilerScope()
    {
        if (pushed && g_VMProfiler.active) g_VMProfiler.pop();
    }
    VMProfilerScope(const VMProfilerScope&) = delete;
    VMProfilerScope& operator=(const VMProfilerScope&) = delete;
};

extern BreakpointSlot g_VMBreakpoints[VM_BREAKPOINT_SLOTS];
extern bool g_VMBreakpointsSuspended;
extern bool g_VMBreakpointsHeldOut; // a restart is in progress: nothing is applied

void VM_ResetBreakpoints();
void VM_ClearBreakpoints();
// Takes the condition bytes (copies them); a 4-aligned instruction start in a
// loaded block only. False when nothing changed.
bool VM_AddBreakpoint(uint64_t address, int32_t conditionLength, const uint8_t* condition);
bool VM_RemoveBreakpoint(uint64_t address);
void VM_ApplyBreakpoints();
void VM_RestoreBreakpoints();
bool VM_BreakpointsApplied();
int32_t VM_BreakpointCount();
// The block's buffer holding the address at an instruction start; null when none.
VMBuffer* VM_FindCodeAt(uint64_t address, int32_t* offset);

// The sum over the running invocations of (call depth + 1).
int32_t VM_DebugDepth();
// The source line of the instruction at offset in the state's running function; -1 without positions.
int32_t VM_DebugLine(const VMExecState* st, int32_t offset);

// The loop's checks before each instruction (poll, step); true: stop here.
bool VM_DebugBeforeInstruction(VMExecState* st);
// A break word was reached at the state's pc: condition, pause; returns the real word to run.
uint32_t VM_DebugBreakHit(VMExecState* st, bool stepStop);

// "name:line\n" per running function and frame, innermost first; a new block the
// caller frees (MemMgr_Free). "allocated_outside_vm:-1" when no bytecode runs.
char* VM_GetCallStackText();

// ---- the debugger's views of the interpreter (its packets' sections) ----
// Little-endian, unaligned, appended to out.
#include <vector>
using DebugBytes = std::vector<uint8_t>;
void VM_WriteU32(DebugBytes& out, uint32_t v);
void VM_WriteU64(DebugBytes& out, uint64_t v);
void VM_WriteF64(DebugBytes& out, double v);
// A u32 count with the NUL, the bytes, the NUL; "<null>" for a missing text.
void VM_WriteString(DebugBytes& out, const char* text);
void VM_WriteValue(DebugBytes& out, const RValue& v);
// Counted (s32 variable id, value) pairs of an object's members; u32 0 for none.
void VM_WriteMembers(DebugBytes& out, CScriptObject* object);
// The break state of the current frame: code identity, pc, self, other, locals
// (flags bit 4), the self record (flags bit 5: u32 1 and what selfRecord writes
// of an instance self, else u32 0), the call stack (flags bit 6); u64 all ones
// when no bytecode runs.
void VM_WriteBreakState(DebugBytes& out, int32_t flags, void (*selfRecord)(DebugBytes&, CScriptObject*) = nullptr);
