// Console output and the first form of the runtime error reporter.
#include "Files/Code/Code_Error.h"

#include <cstdio>
#include <cstring>

CConsoleOutput g_ConsoleOutput;
CConsoleOutput g_ReleaseConsoleOutput;
bool g_ErrorRaised = false;

void CConsoleOutput::OutputV(const char* fmt, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, fmt, args);
    if (logCallback) logCallback(line);
    // The system log takes one line per message.
    size_t n = strlen(line);
    fwrite(line, 1, n, stdout);
    if (n == 0 || line[n - 1] != '\n') fputc('\n', stdout);
    fflush(stdout);
}

void CConsoleOutput::Output(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    OutputV(fmt, args);
    va_end(args);
}

void VM_Error(const char* fmt, ...)
{
    g_ErrorRaised = true;
    va_list args;
    va_start(args, fmt);
    g_ConsoleOutput.OutputV(fmt, args);
    va_end(args);
}

void VM_Warning(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    g_ConsoleOutput.OutputV(fmt, args);
    va_end(args);
}
