// The rollback library's own small platform layer: its diagnostic log (switched
// on through the environment), its millisecond clock on the runner's clock, the
// process id, the environment flag reader, the debugger break and the output of
// its fatal assertions. None of this goes through the runner's console: the log
// has a file of its own ("log-<pid>.log" in the save area) or standard output.
//
// Options (environment, each read once per process): "ggpo_log" = true (any
// letter case) turns the log on; "ggpo_log_file" = true sends it to the file.
#pragma once
#include <cstdint>
#include <cstdio>

// Settings, file and clock base: read lazily, kept for the process. Tests reset
// them with RollbackLog_Reset.
struct RollbackLogState
{
    bool settingsRead = false;
    bool enabled = false;
    bool fileSettingRead = false;
    bool toFile = false;
    bool startTaken = false;
    int32_t startMillis = 0;
    FILE* file = nullptr;
    bool clockStarted = false;
    int64_t clockBaseMicros = 0;
};
extern RollbackLogState g_RollbackLog;

// printf-style; the line starts with "<s>.<ms> : " (time since the first line);
// no line end is added.
void RollbackLog_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Closes the file and forgets the settings and the clock base.
void RollbackLog_Reset();
// Milliseconds since the first clock call (that call gives 0), truncated to 32 bits.
int32_t RollbackClock_Millis();
// srand(RollbackClock_Millis() + the process id).
void RollbackClock_SeedRandom();
int32_t Platform_ProcessId();
// True when the variable exists and equals "true" in any letter case.
bool Platform_EnvFlag(const char* name);
// Raises SIGTRAP when a debugger is attached (TracerPid in /proc/self/status);
// else a line on standard error, so a failed check never ends the runner.
void Platform_DebugBreak();
// True when /proc/self/status names a tracer.
bool Platform_DebuggerAttached();
// The text and a line end on standard error, flushed.
void RollbackAssert_Print(const char* text);
// The library's fatal assertion: "Assertion: <expr> @ <source>:<line> (pid:<pid>)"
// logged, printed on standard error, and the process ends with status 1 (a
// failure, never reported as success).
[[noreturn]] void RollbackAssert_Fail(const char* expression, const char* source, int32_t line);
