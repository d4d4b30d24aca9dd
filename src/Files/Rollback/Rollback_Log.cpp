// The rollback library's log, clock and platform helpers (see the header).
#include "Files/Rollback/Rollback_Log.h"

#include "Files/IO/LoadSave.h"
#include "Platform/Support_Various.h"

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

// Writes time-stamped diagnostic lines, counts milliseconds and reports failed checks, all on the
// one shared state below. The log reads its switches when it first needs them, opens its file only
// for an enabled line, and takes its time stamps from the clock, which starts itself on first use.
// A fatal assertion goes to the log and to standard error before it ends the process.
RollbackLogState g_RollbackLog;

bool Platform_EnvFlag(const char* name)
{
    const char* v = name ? getenv(name) : nullptr;
    return v && strcasecmp(v, "true") == 0;
}

int32_t Platform_ProcessId()
{
    return (int32_t)getpid();
}

int32_t RollbackClock_Millis()
{
    RollbackLogState& s = g_RollbackLog;
    const int64_t now = Timing_Time();
    if (!s.clockStarted)
    {
        s.clockStarted = true;
        s.clockBaseMicros = now;
        return 0;
    }
    return (int32_t)(uint32_t)(uint64_t)((now - s.clockBaseMicros) / 1000);
}

// When this is the first clock call the millisecond part is 0, so the process id alone gives the
// seed.
void RollbackClock_SeedRandom()
{
    srand((unsigned)(RollbackClock_Millis() + Platform_ProcessId()));
}

void RollbackLog_Reset()
{
    // Must come before the assignment, which overwrites the only handle.
    if (g_RollbackLog.file) fclose(g_RollbackLog.file);
    g_RollbackLog = RollbackLogState{};
}

void RollbackLog_Printf(const char* fmt, ...)
{
    RollbackLogState& s = g_RollbackLog;
    if (!s.settingsRead)
    {
        // Cached, so a later change of the variable goes unseen until RollbackLog_Reset.
        s.settingsRead = true;
        s.enabled = Platform_EnvFlag("ggpo_log");
    }
    if (!s.enabled) return;
    if (!s.fileSettingRead)
    {
        s.fileSettingRead = true;
        s.toFile = Platform_EnvFlag("ggpo_log_file");
    }
    if (s.toFile && !s.file)
    {
        // Into the save area: the runner writes nowhere else.
        char name[128];
        snprintf(name, sizeof name, "log-%d.log", Platform_ProcessId());
        char path[LOADSAVE_PATH_MAX];
        // If the path or the open fails, the file stays null: this line goes to standard output
        // and the next one tries again.
        if (LoadSave_GetSavePath(path, name) == 0 && path[0]) s.file = fopen(path, "w");
    }
    if (!s.startTaken)
    {
        s.startTaken = true;
        s.startMillis = RollbackClock_Millis();
    }
    const int32_t t = RollbackClock_Millis() - s.startMillis;
    FILE* out = s.file ? s.file : stdout;
    // 1234 ms prints as "1.234 : ".
    fprintf(out, "%d.%03d : ", t / 1000, t % 1000);
    va_list args;
    va_start(args, fmt);
    vfprintf(out, fmt, args);
    va_end(args);
    if (s.file) fflush(s.file);
}

bool Platform_DebuggerAttached()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool traced = false;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "TracerPid:", 10) == 0)
        {
            // atoi skips the blank after the colon; 0 means no tracer.
            traced = atoi(line + 10) != 0;
            break;
        }
    fclose(f);
    return traced;
}

void Platform_DebugBreak()
{
    if (Platform_DebuggerAttached())
        raise(SIGTRAP);
    else
    {
        fputs("Rollback: debug break requested (no debugger attached), continuing\n", stderr);
        fflush(stderr);
    }
}

void RollbackAssert_Print(const char* text)
{
    fprintf(stderr, "%s\n", text ? text : "");
    fflush(stderr);
}

void RollbackAssert_Fail(const char* expression, const char* source, int32_t line)
{
    char text[1024];
    snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, source, line,
             Platform_ProcessId());
    RollbackLog_Printf("%s\n\n\n\n", text);
    RollbackAssert_Print(text);
    // _exit does not flush stdio, so buffered output has to go out here.
    fflush(nullptr);
    // _exit: the game is in the middle of a frame, and the process's static
    // destructors must not run over it.
    _exit(1);
}
