// Runtime errors, the error report with its call stack, the error box, warnings,
// the platform's error channel and the fatal exits.
#include "Files/Code/Code_Error.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Source.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Opcodes.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Takes a failure from the code that met it to one of four ends: a raised flag, a console line, a
// script exception or a shown report. A raised error is formatted first, then sorted by thread and
// by whether errors are trapped; only an untrapped one on the main thread gets a report. The
// report walks the running call stack, builds a heading from the error context, and then either
// throws through the interpreter's hook or shows the text. Showing it records the last error and,
// when fatal, sets a flag that silences later messages until a restart clears it. The neighbours
// are reached through tables of function pointers, tested for null before use.
bool g_ErrorsTrapped = false;
bool g_ErrorRaised = false;
bool g_VMUnsetReadsUndefined = false;
bool g_ErrorOccurred = false;
RefString* g_pLastErrorText = nullptr;
bool g_FatalErrorShown = false;
bool g_WarningsAreErrors = false;
bool g_ShowErrors = true;
bool g_ErrorDialogsOff = false;
bool g_AllErrorsFatal = false;
uint32_t g_ExceptionMarker = 0;
ErrorContext g_ErrorContext;
ErrorHooks g_ErrorHooks;
ErrorWorld g_ErrorWorld;
ErrorInterpreter g_ErrorInterpreter;
// constinit makes the compiler refuse a run-time initialiser, so the entries are already null
// before other static initialisation runs and cannot be reset after being filled.
constinit ErrorExits g_ErrorExits;

// [SECTION] Error box ---------------------------------------------------------------------

// Returns whether the game is to be aborted.
static bool ShowErrorBox(const char* text, bool)
{
    // Room for the text with each character doubled, as a lone "\n" becomes "\r\n", plus 256 for
    // the 47 characters of the ruled line and its breaks.
    const size_t cap = 2 * strlen(text) + 256;
    std::string box;
    box.reserve(cap);
    box += "\r\n";
    box += std::string(43, '_');
    box += "\r\n";
    for (const char* p = text; *p; ++p)
    {
        if (*p == '\t') box += "       ";
        else if (*p == '\r' || *p == '\n')
        {
            box += "\r\n";
            // Two break characters in a row are taken as one break, so "\r\n" does not come out
            // doubled; "\n\n" also gives a single break.
            if (p[1] == '\r' || p[1] == '\n') ++p;
        }
        else box += *p;
    }
    // Tabs grow to seven characters, more than the doubling allows for: 100 tabs give a cap of 456
    // but a box of 747 characters, which is cut to 455.
    if (box.size() > cap - 1) box.resize(cap - 1);
    // The console gets the error once, as the "ERROR!!! ::" line: the box goes to
    // the message dialog alone.
    if (g_ErrorExits.showMessageDialog) g_ErrorExits.showMessageDialog(box.c_str());
    return true;
}

// Shows one error and records it. After a fatal one, further calls return at once, without even a
// console line, so the first fatal error stays the recorded one.
void Error_ShowMessage(const char* text, bool abort)
{
    if (g_FatalErrorShown) return;
    if (!text) text = "";
    abort = abort || g_AllErrorsFatal;
    // The console has the error before a window's dialog opens: whoever started
    // the game from a terminal reads it there while the dialog waits for OK.
    if (!g_ErrorsTrapped) g_ConsoleOutput.Output("ERROR!!! :: %s\n", text);
    // A connected debugger holds the game on the error in place of any dialog
    // (headless or not), and the game goes on when the tool resumes it.
    if (g_ErrorInterpreter.debuggerPause && g_ErrorInterpreter.debuggerPause(text))
        abort = false;
    else if (!g_ErrorDialogsOff)
    {
        // The box's answer replaces the caller's abort, and it is true, so an error shown in the
        // box is fatal even when abort came in false. With g_ShowErrors off the caller's choice
        // stands.
        if (g_ShowErrors) abort = ShowErrorBox(text, abort);
    }
    if (g_ErrorWorld.clearInput) g_ErrorWorld.clearInput();
    // The new string is made before the old one is released, so a text that points into the old
    // one can still be read here.
    RefString* last = RefString_Create(text);
    RefString_Release(g_pLastErrorText);
    g_pLastErrorText = last;
    g_ErrorOccurred = true;
    if (abort)
    {
        g_FatalErrorShown = true;
        if (g_ErrorWorld.endGameAtRoomSwitch) g_ErrorWorld.endGameAtRoomSwitch();
        if (g_ErrorHooks.shutdownAudio) g_ErrorHooks.shutdownAudio();
    }
}

void Error_ResetForRestart()
{
    // Without this reset Error_ShowMessage would stay silent for the restarted game.
    // g_ErrorOccurred is left as it is.
    g_FatalErrorShown = false;
    RefString_Release(g_pLastErrorText);
    g_pLastErrorText = nullptr;
}

// [SECTION] Error report ---------------------------------------------------------------------

namespace
{
// The line number for a code offset; 0 stands for unknown, whether the table, the source or the
// entry is absent or the line comes back negative.
int LineOf(VMBuffer* positions, const char* source, int32_t offset)
{
    if (!positions || !source) return 0;
    const SourcePosEntry* e = Source_FindEntry(positions->m_pCode, positions->m_size, offset);
    if (!e) return 0;
    int line = Source_GetLine(e, source, nullptr);
    return line < 0 ? 0 : line;
}

// Null when the line cannot be found, which Error_Report uses to choose the layout without source
// text.
const char* LineText(VMBuffer* positions, const char* source, int32_t offset)
{
    if (!positions || !source) return nullptr;
    const SourcePosEntry* e = Source_FindEntry(positions->m_pCode, positions->m_size, offset);
    return e ? Source_GetLineText(e, source) : nullptr;
}

// A name "lfl_Object…" ends in the action number.
void NoteAction(const char* name, int32_t* action)
{
    if (!name || strncmp(name, "lfl_Object", 10) != 0) return;
    size_t n = strlen(name), i = n;
    while (i > 0 && isdigit((unsigned char)name[i - 1])) --i;
    // Scanning back over the digits of "lfl_ObjectA_12" stops at i = 12 of 14, giving action 12. A
    // name without trailing digits leaves the action unchanged.
    if (i < n) *action = atoi(name + i);
}

const char* TimeLineName(int32_t index)
{
    return g_VMNames.timeLineName ? g_VMNames.timeLineName(index) : "<undefined>";
}

const char* EventName(int32_t type, int32_t subtype)
{
    return g_VMNames.eventName ? g_VMNames.eventName(type, subtype) : "<undefined>";
}

// The running call stack, innermost first; empty when no script runs.
std::vector<ErrorStackEntry> RunningStack(size_t cap = SIZE_MAX)
{
    // The visitor is a plain function pointer and cannot capture, so the list and its limit travel
    // through the context pointer.
    struct Walk
    {
        std::vector<ErrorStackEntry> entries;
        size_t cap;
    } walk{{}, cap};
    // A cap of 0 has to be caught here, because the visitor stores an entry before it compares the
    // size and would return one.
    if (g_ErrorInterpreter.walkStack && cap > 0)
        g_ErrorInterpreter.walkStack(
            [](const ErrorStackEntry& e, void* context)
            {
                Walk* w = static_cast<Walk*>(context);
                w->entries.push_back(e);
                return w->entries.size() < w->cap;
            },
            &walk);
    // entries is a member of a local, not a local itself, so without the move the vector would be
    // copied.
    return std::move(walk.entries);
}
} // namespace

void VM_GetCallstack(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // A negative maximum counts as 0, which gives an array holding only the closing 0.
    const int32_t maximum = argc >= 1 ? std::max(VXGI32(args, 0), 0) : 100;
    const std::vector<ErrorStackEntry> stack = RunningStack((size_t)maximum);
    if (RValue_IsCounted(result)) RValue_Free(&result);
    // The result is a valid undefined before the array is created, so a failed creation can simply
    // return.
    result = RValue_Undefined();
    RefArray* a = RefArray_Create();
    if (!a) return;
    a->ownerTag = VM_ArrayOwner;
    result.kind = RVK_Array;
    result.pArr = a;
    GCTempRoot hold(a->owner);
    auto store = [&](int32_t i, const RValue* v) { RefArray_SetEntry(&result, v, nullptr, i); };
    int32_t n = 0;
    for (const ErrorStackEntry& e : stack)
    {
        char text[1400];
        const char* name = e.name ? e.name : "<unknown>";
        if (e.positions && e.source)
            snprintf(text, sizeof text, "%s:%d", name, LineOf(e.positions, e.source, e.offset));
        else
            snprintf(text, sizeof text, "%s", name);
        RValue v = RValue_Undefined();
        RValue_MakeString(&v, text);
        store(n++, &v);
        RValue_Free(&v);
    }
    RValue zero = RValue_Real(0);
    // n is now the number of texts stored, so two entries at 0 and 1 put the closing 0 at index 2.
    store(n, &zero);
}

std::string Error_CallStackText()
{
    char* text = g_ErrorInterpreter.callStackText ? g_ErrorInterpreter.callStackText() : nullptr;
    std::string out = text ? text : "";
    if (text) MemMgr_Free(text);
    return out;
}

// Gathers the stack text, the innermost position and a heading, then decides between showing and
// throwing. abort matters only when the report is shown.
void Error_Report(const char* message, bool abort, bool noThrow)
{
    if (!message) message = "";
    // The context's index plus one is the fallback; a stack name accepted by NoteAction overrides
    // it, and as the walk goes outwards the outermost such name wins.
    int32_t action = g_ErrorContext.actionIndex + 1;
    std::string stack;
    const char* script = nullptr;
    int32_t scriptLine = 0;
    std::string scriptText;
    bool haveDebug = false;
    const std::vector<ErrorStackEntry> running = RunningStack();
    const char* outermost = nullptr;
    char buf[1400];
    for (const ErrorStackEntry& e : running)
    {
        if (!e.frame)
        {
            const char* name = e.name ? e.name : "<unknown>";
            // Overwritten by each invocation, so after the loop it names the last one visited, the
            // outermost.
            outermost = name;
            int line = LineOf(e.positions, e.source, e.offset);
            snprintf(buf, sizeof buf, "%s (line %d)\n", name, line);
            stack += buf;
            NoteAction(name, &action);
            // Only the first entry supplies the script, line and source text that stand for the
            // place of the error.
            if (&e == &running.front())
            {
                script = name;
                scriptLine = line;
                const char* text = LineText(e.positions, e.source, e.offset);
                haveDebug = text != nullptr;
                if (text) scriptText = text;
            }
            continue;
        }
        // The call frames of an invocation follow it, innermost first.
        const char* caller = e.name ? e.name : "<unknown>";
        const char* text = LineText(e.positions, e.source, e.offset);
        if (text)
            snprintf(buf, sizeof buf, "%s (line %d) - %s\n", caller, LineOf(e.positions, e.source, e.offset),
                     text);
        else
            snprintf(buf, sizeof buf, "%s\n", caller);
        stack += buf;
        NoteAction(caller, &action);
    }

    std::string header(32768, '\0');
    const ErrorContext& c = g_ErrorContext;
    // The special event types are tested before objectIndex because they give the context another
    // meaning: for a time line, objectIndex holds the time line's index.
    if (c.eventType == 100000)
        snprintf(header.data(), header.size(), "%sERROR in action number %d\nat time step%d of time line %s:\n%s", "",
                 action, c.eventNumber, TimeLineName(c.objectIndex), message);
    else if (c.eventType == -1)
        snprintf(header.data(), header.size(), "%s%s\n\n\n%s\n",
                 c.fragmentShader ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                  : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                 c.shaderName ? c.shaderName : "", message);
    else if (c.eventType == -2)
        snprintf(header.data(), header.size(), "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                 VM_RoomName(c.roomIndex), message);
    else if (c.objectIndex >= 0)
        snprintf(header.data(), header.size(), "%sERROR in action number %d\nof %s for object %s:\n%s", "", action,
                 EventName(c.eventType, c.eventNumber), VM_ObjectName(c.objectIndex), message);
    else if (outermost)
        // No object's event runs (every event names its object): the code the
        // runner started heads the report, not an event that is not running.
        snprintf(header.data(), header.size(), "%sERROR in %s:\n%s", "", outermost, message);
    else
        snprintf(header.data(), header.size(), "%sERROR outside any event:\n%s", "", message);
    // Drops the unused zeros after the text; snprintf has already limited it to 32767 characters.
    header.resize(strlen(header.c_str()));

    CStringOutput longMessage;
    longMessage.Output("%s\n", header.c_str());
    if (!running.empty())
    {
        if (haveDebug) longMessage.Output(" at %s (line %d) - %s\n", script, scriptLine, scriptText.c_str());
        else longMessage.Output("at %s\n", script);
    }

    // Throwing needs all of these: a caller that can unwind, existing name tables, the armed
    // marker and an installed throwError. If one is missing, the report is shown.
    bool show = noThrow || !Variable_NameTablesExist() || g_ExceptionMarker != EXCEPTION_MARKER_ARMED ||
                !g_ErrorInterpreter.throwError;
    if (show)
    {
        Error_ShowMessage(longMessage.Text(), abort);
        return;
    }
    // The full stack text goes only to the exception; a shown report carries just the innermost
    // position.
    g_ErrorInterpreter.throwError(message, longMessage.Text(), script ? script : "unknown", scriptLine,
                                  stack.c_str());
}

// [SECTION] VM_Error, VM_ErrorAbort, VM_Warning ---------------------------------------------------

namespace
{
const std::thread::id g_mainThreadId = std::this_thread::get_id(); // static initialisation

// The platform layer's failures are raised here from the start, before main
// too: a failed allocation is a runtime error as soon as there is an error layer.
[[maybe_unused]] const bool g_platformChannelSet = []
{
    // The message is passed as an argument, not as the format, so a percent sign in it is printed
    // as it stands.
    g_ConsoleErrorChannel.raise = [](const char* message) { VM_Error("%s", message); };
    g_ConsoleErrorChannel.raiseNoThrow = Error_RaiseNoThrow;
    return true;
}();

// The message is formatted by the caller (its argument list ends before a
// report can throw).
void Raise(const char* message, bool noThrow)
{
    // The thread is tested first, so a worker's error is only printed and never touches the main
    // thread's error flags.
    if (!Error_OnMainThread())
        g_ConsoleOutput.Output("%s", message);
    else if (g_ErrorsTrapped)
        g_ErrorRaised = true;
    else
        Error_Report(message, true, noThrow);
}
} // namespace

bool Error_OnMainThread()
{
    return std::this_thread::get_id() == g_mainThreadId;
}

void VM_Error(const char* fmt, ...)
{
    // Trapped errors leave before any formatting, since only the flag is wanted. Other threads go
    // on to Raise, which prints their message.
    if (g_ErrorsTrapped && Error_OnMainThread())
    {
        g_ErrorRaised = true;
        return;
    }
    // Longer messages are cut to 1023 characters.
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    Raise(message, false);
}

void Error_RaiseNoThrow(const char* message)
{
    Raise(message ? message : "", true);
}

void VM_ErrorAbort(VMExecState* state, const char* fmt, ...)
{
    // Set even when errors are not trapped, unlike in VM_Error.
    g_ErrorRaised = true;
    if (g_ErrorsTrapped)
    {
        // In the trapped case the function returns to its caller, so code after a call to it can
        // still run.
        if (state && g_ErrorInterpreter.endInvocation) g_ErrorInterpreter.endInvocation(state);
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    Error_Report(message, true, false);
    // Reached only when the report returns; one that leaves as a script exception skips the exit.
    Error_ExitProcess(-1);
}

void Error_ThrowValue(const RValue* value)
{
    if (g_ErrorInterpreter.throwValue) g_ErrorInterpreter.throwValue(value);
}

void VM_Warning(const char* fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // The text is already formatted here, so it goes on through "%s", and the error replaces the
    // warning line.
    if (g_WarningsAreErrors)
    {
        VM_Error("%s", text);
        return;
    }
    // A cap of 1 stops the walk after the innermost entry, the only one the warning names.
    const std::vector<ErrorStackEntry> innermost = RunningStack(1);
    const ErrorStackEntry* e = innermost.empty() ? nullptr : &innermost.front();
    const char* name = e && e->name ? e->name : "<unknown>";
    int line = e ? LineOf(e->positions, e->source, e->offset) : 0;
    g_ConsoleOutput.Output("Warning! - %s(%d) : %s\n", name, line, text);
}

// [SECTION] Fatal exits -----------------------------------------------------------------------

void Error_ShowFatalMessage(const char* text)
{
    // Writes no error state: the last error text and the fatal flag stay as they were.
    g_ConsoleOutput.Output("Ludoforge: %s\n", text ? text : "");
    if (g_ErrorExits.showMessageDialog) g_ErrorExits.showMessageDialog(text);
}

void Error_EndRunner()
{
    if (g_ErrorExits.endRunner) g_ErrorExits.endRunner();
}

void Error_ExitProcess(int status)
{
    if (g_ErrorExits.exitProcess) g_ErrorExits.exitProcess(status);
    // Covers both an empty hook and one that returns, which keeps the [[noreturn]] promise of the
    // declaration.
    exit(status);
}
