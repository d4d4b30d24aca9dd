// Runtime errors, warnings and the console output.
//
// CConsoleOutput is the one output object for runner diagnostics: printf-style,
// at most 1024 bytes a line, ending in the system log (standard output here).
// VM_Error reports a script runtime error; callers carry on with a neutral value.
//
// Not yet: the error report with script, line and call stack, the error box, the
// three outcomes (trapped, script exception, report) and the debugger sink — the
// runtime-errors work fills them in behind this interface.
#pragma once
#include <cstdarg>

class CConsoleOutput
{
  public:
    void Output(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void OutputV(const char* fmt, va_list args);
    // Optional log callback, called with every line before the system log.
    void (*logCallback)(const char* text) = nullptr;
};

extern CConsoleOutput g_ConsoleOutput;
extern CConsoleOutput g_ReleaseConsoleOutput;

void VM_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void VM_Warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Set by VM_Error, cleared by Code_Execute before a block runs.
extern bool g_ErrorRaised;
