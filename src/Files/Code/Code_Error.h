// Runtime errors and warnings.
//
// VM_Error has three outcomes:
//   - errors trapped (the debugger reading state, is_nan's probe): only the
//     error-raised flag is set;
//   - the exception machinery armed (marker 0x1337C0DE) and the variable table
//     loaded: the error becomes a script exception (VM_ThrowError in
//     Code_Exception);
//   - otherwise the runner's error report is shown: "ERROR!!! :: …" on the console
//     (once: the error box goes to the host's message dialog, when there is one,
//     not to the console again), and the game ends at the next room switch.
// Callers of VM_Error carry on with a neutral result.
// The error state belongs to the thread that runs scripts (the main thread): an
// error raised on any other thread (a job worker, the collector thread) is only
// printed through the console output, which any thread may use.
//
// Errors and warnings print through the console output (Platform/Console), and
// this layer is the platform's error channel: a failure the memory manager or
// the job system reports is raised here.
//
// The neighbours this layer calls (input clearing, the audio shutdown, the
// debugger's error hand-over) are hooks that those subsystems install; a null hook
// does nothing. The runner above is reached through g_ErrorExits, which it fills
// when it starts: the message dialog of the error box, its own shutdown and the
// end of the process.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Platform/Console.h"

#include <cstdarg>
#include <cstdint>
#include <string>

class CScriptObject;

struct RefString;
struct VMExecState;
class VMBuffer;

void VM_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// VM_Error of a formatted message for callers that cannot unwind (an allocation
// inside a C library or a non-throwing operator): on the main thread the report
// is shown, never thrown.
void Error_RaiseNoThrow(const char* message);
// True on the thread that ran the program's static initialisation (the one that
// runs scripts).
bool Error_OnMainThread();
void VM_ErrorAbort(VMExecState* state, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void VM_Warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Error_Report(const char* message, bool abort, bool noThrow);
// The names of the running code, innermost first, each followed by a newline.
std::string Error_CallStackText();
// debug_get_callstack ([maximum = 100]): a new array of "name:line" texts (the
// name alone without a position table), innermost first, at most maximum of
// them, then the real 0.
void VM_GetCallstack(RValue& result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void Error_ShowMessage(const char* text, bool abort);

// Error state.
extern bool g_ErrorsTrapped;
extern bool g_ErrorRaised;     // trapped errors and VM_ErrorAbort; cleared by Code_Execute
// A variable read before it was set gives undefined, no error (the debugger's watches).
extern bool g_VMUnsetReadsUndefined;
extern bool g_ErrorOccurred;   // every shown error (error_occurred)
extern RefString* g_pLastErrorText; // error_last
extern bool g_FatalErrorShown;
extern bool g_WarningsAreErrors;
extern bool g_ShowErrors;      // the error box (a command-line switch turns it off)
extern bool g_ErrorDialogsOff;
extern bool g_AllErrorsFatal;  // option bit 21
extern uint32_t g_ExceptionMarker; // 0x1337C0DE while the exception machinery is armed
inline constexpr uint32_t EXCEPTION_MARKER_ARMED = 0x1337C0DE;

// Error context, set by the code that runs scripts.
struct ErrorContext
{
    int32_t eventType = 0;   // 100000 time line, -1 shader, -2 room creation code
    int32_t eventNumber = 0; // or the time-line step
    int32_t objectIndex = -1;
    int32_t actionIndex = 0;
    int32_t roomIndex = -1;
    const char* shaderName = "";
    bool fragmentShader = false;
};
extern ErrorContext g_ErrorContext;

struct ErrorHooks
{
    void (*shutdownAudio)() = nullptr;
};
extern ErrorHooks g_ErrorHooks;

// What a shown error does to the game above the interpreter: it clears the input
// and, when fatal, ends the game at the next room switch (the heading's names come
// through g_VMNames). The frame fills it in when the program starts (Run_Update);
// a member left null does nothing.
struct ErrorWorld
{
    void (*clearInput)() = nullptr;
    void (*endGameAtRoomSwitch)() = nullptr;
};
extern ErrorWorld g_ErrorWorld;

// The interpreter's ways out, which the runner provides (Runner_Init fills them).
struct ErrorExits
{
    // The platform's message dialog that shows the error box; none: no dialog.
    void (*showMessageDialog)(const char* text) = nullptr;
    // Shuts the runner down before the process ends; none: nothing to shut down.
    void (*endRunner)() = nullptr;
    // Ends the process; none: the process exits with the status.
    void (*exitProcess)(int status) = nullptr;
};
extern ErrorExits g_ErrorExits;

// One entry of the running call stack: an invocation's own position, or one of
// the call frames inside it (frame), which follow it innermost first.
struct ErrorStackEntry
{
    const char* name;
    VMBuffer* positions; // the code's position table, or null
    const char* source;
    int32_t offset;
    bool frame;
};
// What the error layer asks of the interpreter above it: the running call stack,
// its text, the debugger's hold on an error and an error turned into a script
// exception or a value thrown, and an invocation ended where a trapped error
// aborts it. VM_Debug.cpp
// and Code_Exception.cpp fill it in before main; left empty no script runs, no
// debugger holds the game and every error is shown.
struct ErrorInterpreter
{
    // Visits the entries innermost first while visit says true.
    void (*walkStack)(bool (*visit)(const ErrorStackEntry& entry, void* context), void* context) = nullptr;
    char* (*callStackText)() = nullptr;                // a memory-manager block, or null
    bool (*debuggerPause)(const char* text) = nullptr; // true: the debugger held the game on it
    void (*throwError)(const char* message, const char* longMessage, const char* script, int32_t line,
                       const char* stack) = nullptr;
    void (*endInvocation)(VMExecState* state) = nullptr;
    void (*throwValue)(const RValue* value) = nullptr;
};
extern ErrorInterpreter g_ErrorInterpreter;
// Throws a copy of value as a script exception (a builtin's own error struct);
// without an interpreter nothing is thrown.
void Error_ThrowValue(const RValue* value);
// A fatal message of the runner's own ("Ludoforge: " and the text on the console,
// then the message dialog through g_ErrorExits); returns to the caller.
void Error_ShowFatalMessage(const char* text);
// The runner's shutdown, then the end of the process, through g_ErrorExits.
void Error_EndRunner();
[[noreturn]] void Error_ExitProcess(int status);

// Restart clears the fatal-error-shown flag.
void Error_ResetForRestart();
