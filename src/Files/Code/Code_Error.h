// Runtime errors, warnings and the console output.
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
// CConsoleOutput is the one output object for runner diagnostics: printf-style,
// at most 1024 bytes a line, mirrored to the debugger's buffer while it takes the
// output, then an optional log callback, then the system log, one line per
// message: g_ConsoleOutput (what the game prints, errors and warnings) writes to
// standard output, g_ReleaseConsoleOutput (the engine's start-up and loading log,
// silent unless switched on) to standard error.
//
// The neighbours this layer calls (graphics' pre-dialog hook, input clearing, the
// audio shutdown, the pending room, the debugger's error hand-over, the script
// exception) are hooks that those subsystems install; a null hook does nothing.
#pragma once
#include <cstdarg>
#include <cstdint>

struct RefString;
struct VMExecState;

class COutputBase
{
  public:
    virtual ~COutputBase() = default;
    virtual int32_t IsValid() { return 1; }
    virtual void Output(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class CConsoleOutput : public COutputBase
{
  public:
    void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* fmt, va_list args);
    // Optional log callback, called with every line before the system log.
    void (*logCallback)(const char* text) = nullptr;
    // The debugger's output buffer, while it takes the output.
    void (*debuggerSink)(const char* text) = nullptr;
    // A silent output drops every message (g_ReleaseConsoleOutput until
    // "-debugoutput" or --verbose turns it on).
    bool silent = false;
    // The engine's own log goes to standard error, so that standard output
    // carries only what the game prints.
    bool toStandardError = false;
};

// Collects everything printed to it in one growing text block.
class CStringOutput : public COutputBase
{
  public:
    CStringOutput();
    ~CStringOutput() override;
    void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
    const char* Text() const { return m_text ? m_text : ""; }

  private:
    char* m_text = nullptr;
    int32_t m_size = 0;
    int32_t m_length = 0;
};

extern CConsoleOutput g_ConsoleOutput;
extern CConsoleOutput g_ReleaseConsoleOutput;
// Turns the engine's log on: g_ReleaseConsoleOutput becomes a copy of
// g_ConsoleOutput that writes to standard error.
void Console_EnableReleaseLog();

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
void Error_ShowMessage(const char* text, bool abort);

// Error state.
extern bool g_ErrorsTrapped;
extern bool g_ErrorRaised;     // trapped errors and VM_ErrorAbort; cleared by Code_Execute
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
    void (*clearInput)() = nullptr;
    void (*shutdownAudio)() = nullptr;
    // The debugger takes the box text and pauses; returns false when none is connected.
    bool (*debuggerError)(const char* boxText) = nullptr;
};
extern ErrorHooks g_ErrorHooks;

// Restart clears the fatal-error-shown flag.
void Error_ResetForRestart();
