// The console output: the runner's one way to print diagnostics, and the channel
// through which the platform layer hands its failures to the error layer above.
//
// CConsoleOutput is the one output object for runner diagnostics: printf-style,
// at most 1024 bytes a line, mirrored to the debugger's buffer while it takes the
// output, then an optional log callback, then the system log, one line per
// message: g_ConsoleOutput (what the game prints, errors and warnings) writes to
// standard output, g_ReleaseConsoleOutput (the engine's start-up and loading log,
// silent unless switched on) to standard error. Any thread may print: a line is
// formatted in its own stack buffer, then handed to the sinks, the callbacks and
// the system log under one lock, so lines from two threads never mix and a
// callback never runs on two threads at once.
//
// The error channel: a failure the platform layer meets (memory ran out, a job
// token misused) is a runtime error of the interpreter, which sits above this
// layer. The interpreter's error layer puts its raise functions into
// g_ConsoleErrorChannel while the program starts; a program without it (or a
// failure before it is there) gets the message printed on g_ConsoleOutput.
//
// Options: none.
#pragma once
#include <cstdarg>
#include <cstdint>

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
    // The first length bytes of text (at most 1023) as the start of a line: no
    // line end follows them, the next message goes on with the same line.
    void OutputPiece(const char* text, int32_t length);
    // Optional log callback, called with every line before the system log (under
    // the console lock). Install it with SetLogCallback while other threads may print.
    void (*logCallback)(const char* text) = nullptr;
    void SetLogCallback(void (*callback)(const char* text));
    // The debug overlay's log text: every line, besides the log callback (which
    // the tests' line collectors take).
    void (*overlaySink)(const char* text) = nullptr;
    void SetOverlaySink(void (*sink)(const char* text));
    // The debugger's output buffer, while it takes the output.
    void (*debuggerSink)(const char* text) = nullptr;
    // A silent output drops every message (g_ReleaseConsoleOutput until
    // "-debugoutput" or --verbose turns it on).
    bool silent = false;
    // The engine's own log goes to standard error, so that standard output
    // carries only what the game prints.
    bool toStandardError = false;

  private:
    void Write(const char* text, bool endsLine);
};

// Collects everything printed to it in one growing text block (a block of the
// memory manager; a line that does not fit once memory ran out is dropped).
class CStringOutput : public COutputBase
{
  public:
    CStringOutput();
    ~CStringOutput() override;
    CStringOutput(const CStringOutput&) = delete;
    CStringOutput& operator=(const CStringOutput&) = delete;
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

// ---- the error channel of the platform layer -----------------------------------
struct ConsoleErrorChannel
{
    // A runtime error; may throw a script exception through the caller.
    void (*raise)(const char* message) = nullptr;
    // The same for callers that cannot unwind (a C library's allocation).
    void (*raiseNoThrow)(const char* message) = nullptr;
};
extern ConsoleErrorChannel g_ConsoleErrorChannel;
// Formats into 1024 bytes and raises the text through the channel (as text, never
// again as a format).
void Console_RaiseError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Console_RaiseErrorNoThrow(const char* message);
