// The console output objects, the string output and the platform's error channel.
#include "Platform/Console.h"

#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <mutex>

CConsoleOutput g_ConsoleOutput;
CConsoleOutput g_ReleaseConsoleOutput = []
{
    CConsoleOutput silent;
    silent.silent = true;
    return silent;
}();
// Constant-initialised: the memory manager may report before main.
constinit ConsoleErrorChannel g_ConsoleErrorChannel;

namespace
{
// One lock for every console: the sinks, the callbacks (a test's collector) and
// the system log see one line at a time, whichever thread prints. Lock order: the
// console lock before the memory manager's (a callback may allocate; the manager
// prints only outside its own locks). A thread that prints again while it holds
// the lock (an allocation in a callback that reports running out) does not wait
// for itself.
constinit std::mutex s_consoleLock;
thread_local bool t_holdsConsoleLock = false;

class ConsoleLockGuard
{
  public:
    ConsoleLockGuard() : m_taken(!t_holdsConsoleLock)
    {
        if (!m_taken) return;
        s_consoleLock.lock();
        t_holdsConsoleLock = true;
    }
    ~ConsoleLockGuard()
    {
        if (!m_taken) return;
        t_holdsConsoleLock = false;
        s_consoleLock.unlock();
    }
    ConsoleLockGuard(const ConsoleLockGuard&) = delete;
    ConsoleLockGuard& operator=(const ConsoleLockGuard&) = delete;

  private:
    bool m_taken;
};
} // namespace

void CConsoleOutput::SetLogCallback(void (*callback)(const char* text))
{
    ConsoleLockGuard guard;
    logCallback = callback;
}

void CConsoleOutput::SetOverlaySink(void (*sink)(const char* text))
{
    ConsoleLockGuard guard;
    overlaySink = sink;
}

void CConsoleOutput::Write(const char* text, bool endsLine)
{
    ConsoleLockGuard guard;
    if (debuggerSink) debuggerSink(text);
    if (overlaySink)
    {
        // The overlay's text keeps the line ends the system log adds.
        const size_t len = strlen(text);
        if (endsLine && (len == 0 || text[len - 1] != '\n'))
        {
            char line[1026];
            snprintf(line, sizeof line, "%s\n", text);
            overlaySink(line);
        }
        else
            overlaySink(text);
    }
    if (logCallback) logCallback(text);
    // The system log takes one line per message: one trailing newline is the line end.
    size_t n = strlen(text);
    if (endsLine && n && text[n - 1] == '\n') --n;
    FILE* log = toStandardError ? stderr : stdout;
    fwrite(text, 1, n, log);
    if (endsLine) fputc('\n', log);
    fflush(log);
}

void CConsoleOutput::OutputV(const char* fmt, va_list args)
{
    if (silent) return;
    char line[1024];
    vsnprintf(line, sizeof line, fmt, args);
    Write(line, true);
}

void CConsoleOutput::OutputPiece(const char* text, int32_t length)
{
    if (silent) return;
    char piece[1024];
    snprintf(piece, sizeof piece, "%.*s", (int)length, text);
    Write(piece, false);
}

void Console_EnableReleaseLog()
{
    ConsoleLockGuard guard;
    g_ReleaseConsoleOutput = g_ConsoleOutput;
    g_ReleaseConsoleOutput.toStandardError = true;
}

void CConsoleOutput::Output(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    OutputV(fmt, args);
    va_end(args);
}

CStringOutput::CStringOutput()
{
    m_text = (char*)MemMgr_Alloc(102400);
    m_size = m_text ? 102400 : 0;
}

CStringOutput::~CStringOutput() { MemMgr_Free(m_text); }

void CStringOutput::Output(const char* fmt, ...)
{
    char scratch[16384];
    va_list args;
    va_start(args, fmt);
    vsnprintf(scratch, sizeof scratch, fmt, args);
    va_end(args);
    int32_t n = (int32_t)strlen(scratch);
    if (m_length + n + 2 >= m_size)
    {
        char* grown = (char*)MemMgr_ReAlloc(m_text, (size_t)(m_size + n + 1024));
        if (!grown) return;
        m_text = grown;
        m_size += n + 1024;
    }
    memcpy(m_text + m_length, scratch, (size_t)n + 1);
    m_length += n;
}

void Console_RaiseError(const char* fmt, ...)
{
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    if (g_ConsoleErrorChannel.raise)
        g_ConsoleErrorChannel.raise(message);
    else
        g_ConsoleOutput.Output("%s", message);
}

void Console_RaiseErrorNoThrow(const char* message)
{
    if (!message) message = "";
    if (g_ConsoleErrorChannel.raiseNoThrow)
        g_ConsoleErrorChannel.raiseNoThrow(message);
    else
        g_ConsoleOutput.Output("%s", message);
}
