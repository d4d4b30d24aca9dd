// The command-line tokenizer, the parameter list and the switch table (see the header).
#include "Files/IO/Runner_CommandLine.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

// Turns one command line into a list of token copies and a set of switch settings. The parse loop
// and the switches that take arguments both read through ReadToken, which puts its result in the
// shared s_token and returns the new position, so a token that must outlast the next read has to
// be copied. The settings own their strings, and the list owns its entries. A new parse replaces
// the list but only part of the settings, while Runner_FreeCommandLineSettings releases both.
constinit CommandLineSettings g_CommandLineSettings;

namespace
{
char s_token[RUNNER_TOKEN_BUFFER];
// The tokens parameter_count and parameter_string read.
struct ParameterList
{
    char* entries[RUNNER_MAX_PARAMETERS] = {};
    int32_t count = 0;
    bool toldExcess = false; // the console line about tokens beyond the list is out
};
ParameterList s_parameters;

char* Copy(const char* text)
{
    size_t n = strlen(text);
    char* c = (char*)MemMgr_Alloc(n + 1);
    if (c) memcpy(c, text, n + 1);
    return c;
}

// Replaces an owned string. When a switch is repeated, the last argument wins, and the slot
// becomes null if the copy fails. The old string is freed first, so text must not point into it.
void Keep(char** slot, const char* text)
{
    MemMgr_Free(*slot);
    *slot = Copy(text);
}

void ClearParameters()
{
    for (int32_t i = 0; i < s_parameters.count; ++i)
        MemMgr_Free(s_parameters.entries[i]);
    // Besides zeroing the count, this clears toldExcess, so the next parse can print its own line
    // about excess tokens.
    s_parameters = ParameterList{};
}

// One token into s_token; the position after it. An empty read (only separators
// before the end) adds nothing.
const char* ReadToken(const char* p)
{
    s_token[0] = 0;
    while (*p && (signed char)*p < 0x21)
        ++p;
    if (!*p) return p;
    size_t n = 0;
    bool quoted = false;
    for (; *p; ++p)
    {
        // Outside quotes a separator ends the token and p stays on it; the next read skips it.
        // Quotes may open in mid-token: a"b c"d is read as the single token ab cd.
        if (!quoted && (signed char)*p <= 0x20) break;
        if (*p == '"')
        {
            quoted = !quoted;
            continue;
        }
        // At most 4095 bytes are stored, leaving one for the NUL. The loop still consumes the rest
        // of a longer token, so its tail does not come back as a token of its own.
        if (n + 1 < sizeof s_token) s_token[n++] = *p;
    }
    s_token[n] = 0;
    if (s_parameters.count < RUNNER_MAX_PARAMETERS)
    {
        // The count grows only when the copy succeeded, so the entries below it are never null.
        if (char* c = Copy(s_token)) s_parameters.entries[s_parameters.count++] = c;
    }
    else if (!s_parameters.toldExcess)
    {
        // The runner's own command lines have a handful of tokens; more than the
        // list holds are read (so switches keep their arguments) but not kept.
        s_parameters.toldExcess = true;
        g_ConsoleOutput.Output("Command line has more than %d tokens: the rest are ignored\n",
                               RUNNER_MAX_PARAMETERS);
    }
    return p;
}

// Switches recognised for compatibility whose settings nothing reads; the number
// of argument tokens each takes.
struct Ignored
{
    const char* name;
    int args;
};
const Ignored kIgnored[] = {{"-vmtrace", 0},
                            {"-oldexec", 0},
                            {"-minidump", 0},
                            {"-fullminidump", 0},
                            {"-outputdebugstring", 0},
                            {"-minidumpdir", 1},
                            {"-dir", 1},
                            {"-vxdebugpath", 1},
                            {"-software", 0},
                            {"-vanillaGFX", 0},
                            {"-output", 1},
                            {"-multivb", 0},
                            {"-novb", 0},
                            {"-compresstextures", 0},
                            {"-manualvsync", 0},
                            {"-nodirectinput", 0},
                            {"-runTest", 0},
                            {"-nosteamrestart", 0},
                            {"-monitor", 1}};
} // namespace

const char* Runner_Token()
{
    // Points at the shared buffer, so the text changes with the next token read.
    return s_token;
}

const char* Runner_NextArgument(const char* position, const char* commandLine)
{
    (void)commandLine;
    return ReadToken(position);
}

int32_t Parameter_GetCount()
{
    return s_parameters.count;
}

const char* Parameter_GetString(int32_t index)
{
    return index >= 0 && index < s_parameters.count ? s_parameters.entries[index] : nullptr;
}

const char* Parameter_GetValue(const char* key)
{
    size_t n = key ? strlen(key) : 0;
    // Entry 0 is passed over. An entry that begins with key but has no "=" does not end the
    // search; a later one may still match.
    for (int32_t i = 1; i < s_parameters.count; ++i)
    {
        const char* p = s_parameters.entries[i];
        if (!p || strncmp(p, key, n) != 0) continue;
        if (const char* eq = strchr(p, '=')) return eq + 1;
    }
    return "";
}

void Runner_ParseCommandLine(const char* commandLine)
{
    CommandLineSettings& c = g_CommandLineSettings;
    // These resets happen even for a null command line. Globals such as g_VMTrace and g_ShowErrors
    // are not among them: a switch sets them, and a later parse without that switch leaves them as
    // they are.
    c.extensionTrace = false;
    c.record = c.playback = false;
    c.noAudio = false;
    c.inAWindow = false;
    c.debugWindowMask[0] = 0;
    if (!commandLine) return;
    ClearParameters();
    bool sawGame = false;
    const char* p = commandLine;
    // Captures p by reference, so the main loop goes on after the argument. Whatever token comes
    // next is taken, even one that looks like a switch: "-game -debug" makes "-debug" the file
    // name. At the end of the line the argument is an empty string.
    auto arg = [&]() -> const char*
    {
        p = Runner_NextArgument(p, commandLine);
        return s_token;
    };
    while (*p)
    {
        p = ReadToken(p);
        const char* t = s_token;
        // Empty after trailing separators or for a bare pair of quotes. In both cases p has moved
        // on, so the loop still ends.
        if (!*t) continue;
        if (!strcmp(t, "-game"))
        {
            Keep(&c.gameFileName, arg());
            sawGame = true;
        }
        else if (!strcmp(t, "-exit"))
            Keep(&c.exitArgument, arg());
        else if (!strcmp(t, "-debug"))
        {
            // Counts only before any "-game". It assigns the mask where "-audiodebug" adds bits,
            // so "-debug -audiodebug" leaves 0x40000012 in the first word, and the reverse order
            // leaves 0x40000002.
            if (!sawGame) c.debugWindowMask[0] = c.debugWindowMask[1] = 0x40000002;
        }
        else if (!strcmp(t, "-trace"))
            g_VMTrace = true;
        else if (!strcmp(t, "-ext"))
            c.extensionTrace = true;
        else if (!strcmp(t, "-noerrors"))
            g_ShowErrors = false;
        else if (!strcmp(t, "-noaudio"))
            c.noAudio = true;
        else if (!strcmp(t, "-inawindow"))
            c.inAWindow = true;
        else if (!strcmp(t, "-record"))
        {
            c.record = true;
            // Record and playback share one file-name slot.
            Keep(&c.recordFileName, arg());
        }
        else if (!strcmp(t, "-playback"))
        {
            c.playback = true;
            Keep(&c.recordFileName, arg());
        }
        else if (!strcmp(t, "-steam"))
            c.steam = true;
        else if (!strcmp(t, "-intel"))
            c.intel = c.intelClear = true;
        else if (!strcmp(t, "-audiodebug"))
            c.debugWindowMask[0] |= 0x40000010;
        else if (!strcmp(t, "-networkdebug"))
            c.networkDebug = true;
        else if (!strcmp(t, "-debugoutput"))
        {
            Keep(&c.debugOutputFile, arg());
            c.debugOutput = true;
            Console_EnableReleaseLog();
        }
        else if (!strcmp(t, "-headless"))
        {
            c.headless = true;
            g_GCAutomatic = false; // the collector is off in headless runs
        }
        else if (!strcmp(t, "-profiledump"))
        {
            Keep(&c.profileDumpFile, arg());
            // The name is already copied when this second read overwrites s_token. Text that is no
            // number gives 0.
            c.profileDumpPeriod = atoi(arg());
        }
        else if (!strcmp(t, "-sleepmargin"))
            c.sleepMargin = atoi(arg());
        else if (!strcmp(t, "-wallpaper"))
            c.wallpaper = true;
        else
        {
            for (const Ignored& i : kIgnored)
                if (!strcmp(t, i.name))
                {
                    // Our own addition: the interpreter's instruction trace.
                    if (!strcmp(t, "-vmtrace")) g_VMTraceInstructions = g_VMSlowDispatch = true;
                    // Reads the arguments away so that the main loop does not take them for
                    // switches. A token that matches nothing in the table has no effect beyond its
                    // place in the parameter list.
                    for (int k = 0; k < i.args; ++k)
                        arg();
                    break;
                }
        }
    }
}

void Runner_FreeCommandLineSettings()
{
    ClearParameters();
    CommandLineSettings& c = g_CommandLineSettings;
    for (char* s : {c.gameFileName, c.exitArgument, c.recordFileName, c.profileDumpFile, c.debugOutputFile})
        MemMgr_Free(s);
    // The strings were just freed, so the reset also drops the pointers to them.
    c = CommandLineSettings{};
}
