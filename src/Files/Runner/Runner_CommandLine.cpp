// The command-line tokenizer, the parameter list and the switch table (see the header).
#include "Files/Runner/Runner_CommandLine.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Option/Option_Main.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

// Splits the runner's command line into tokens and turns the switches it knows into global
// settings that other code reads. One reader fills a shared token buffer, moves the position
// forward and appends a copy of the token to a parameter list, so switches and their arguments all
// end up in that list. The parse loop compares each token with the switch names and pulls further
// tokens through the same reader for switches that take arguments. Lookups by index or by key work
// on the list left by the latest parse. File names are owned copies, held until replaced or freed
// at the end.
char* g_pGameFileName = nullptr;
char* g_pExitArgument = nullptr;
char* g_pRecordFileName = nullptr;
char* g_pProfileDumpFile = nullptr;
char* g_pDebugOutputFile = nullptr;
int32_t g_ProfileDumpFrames = 0;
int32_t g_SleepMargin = 0;
int32_t g_DebugWindowMask[2] = {0, 0};
bool g_bExtensionTrace = false, g_bRecord = false, g_bPlayback = false, g_bNoAudio = false,
     g_bInAWindow = false, g_bSteam = false, g_bIntel = false, g_bIntelClear = false, g_bNetworkDebug = false,
     g_bHeadless = false, g_bWallpaper = false, g_bDebugOutput = false;

namespace
{
char g_token[RUNNER_TOKEN_BUFFER];
char* g_parameters[RUNNER_MAX_PARAMETERS];
int32_t g_parameterCount = 0;
bool g_toldExcess = false;

// The caller owns the copy and releases it with MemMgr_Free; null means the allocation failed. The
// text itself must not be null.
char* Copy(const char* text)
{
    size_t n = strlen(text);
    char* c = (char*)MemMgr_Alloc(n + 1);
    if (c) memcpy(c, text, n + 1);
    return c;
}

// When a switch is repeated, the last one wins. The old string is freed before the copy is made,
// so text must not point into the slot's own string.
void Keep(char** slot, const char* text)
{
    MemMgr_Free(*slot);
    *slot = Copy(text);
}

void ClearParameters()
{
    for (int32_t i = 0; i < g_parameterCount; ++i)
        MemMgr_Free(g_parameters[i]);
    // The freed pointers stay in the array; the zero count is what keeps readers away from them.
    g_parameterCount = 0;
}

// One token into g_token; the position after it. An empty read (only separators
// before the end) adds nothing.
const char* ReadToken(const char* p)
{
    g_token[0] = 0;
    // The skip stops before a quote as well, so a token may begin with one.
    while (*p && (signed char)*p < 0x21)
        ++p;
    if (!*p) return p;
    size_t n = 0;
    bool quoted = false;
    for (; *p; ++p)
    {
        if (!quoted && (signed char)*p <= 0x20) break;
        // Quotes are dropped and only switch the splitting off and on: -game "my games/a.ios"
        // gives the tokens -game and my games/a.ios. Without a closing quote the token runs to the
        // end of the line.
        if (*p == '"')
        {
            quoted = !quoted;
            continue;
        }
        // Characters that do not fit are consumed but dropped, which leaves room for the
        // terminator and keeps the rest of an overlong token from being read as a new one.
        if (n + 1 < sizeof g_token) g_token[n++] = *p;
    }
    g_token[n] = 0;
    if (g_parameterCount < RUNNER_MAX_PARAMETERS)
    {
        // A failed copy is not counted, so the list has no null entries below the count.
        if (char* c = Copy(g_token)) g_parameters[g_parameterCount++] = c;
    }
    else if (!g_toldExcess)
    {
        // The runner's own command lines have a handful of tokens; more than the
        // list holds are read (so switches keep their arguments) but not kept.
        g_toldExcess = true;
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
    // Must match what the switch really takes: with a count too low, its argument would be read as
    // a switch of its own.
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

// Points into the shared buffer, so the next token read overwrites the text; copy it to keep it.
const char* Runner_Token()
{
    return g_token;
}

const char* Runner_NextArgument(const char* position, const char* commandLine)
{
    (void)commandLine;
    return ReadToken(position);
}

int32_t Parameter_GetCount()
{
    return g_parameterCount;
}

// The list owns the string, which lasts until the next parse or the final free. An index out of
// range gives null.
const char* Parameter_GetString(int32_t index)
{
    return index >= 0 && index < g_parameterCount ? g_parameters[index] : nullptr;
}

// Compares the key as a prefix and returns what follows the first equals sign: key "speed" on the
// token speed=60 gives "60". The search starts at index 1, passes over matches without an equals
// sign, and gives an empty string, not null, when nothing is found.
const char* Parameter_GetValue(const char* key)
{
    size_t n = key ? strlen(key) : 0;
    for (int32_t i = 1; i < g_parameterCount; ++i)
    {
        const char* p = g_parameters[i];
        if (!p || strncmp(p, key, n) != 0) continue;
        if (const char* eq = strchr(p, '=')) return eq + 1;
    }
    return "";
}

void Runner_ParseCommandLine(const char* commandLine)
{
    // Only these settings go back to their defaults on a new parse; others, such as g_bSteam and
    // the file names, keep their earlier values until a switch changes them.
    g_bExtensionTrace = false;
    g_bRecord = g_bPlayback = false;
    g_bNoAudio = false;
    g_bInAWindow = false;
    g_DebugWindowMask[0] = 0;
    // A null line stops here, with the previous parameter list still in place.
    if (!commandLine) return;
    ClearParameters();
    g_toldExcess = false;
    bool sawGame = false;
    const char* p = commandLine;
    // Takes whatever token comes next, even one starting with a dash. At the end of the line the
    // token is empty, so a file name becomes "" and a number becomes 0.
    auto arg = [&]() -> const char*
    {
        p = Runner_NextArgument(p, commandLine);
        return g_token;
    };
    while (*p)
    {
        p = ReadToken(p);
        const char* t = g_token;
        if (!*t) continue;
        if (!strcmp(t, "-game"))
        {
            Keep(&g_pGameFileName, arg());
            sawGame = true;
        }
        else if (!strcmp(t, "-exit"))
            Keep(&g_pExitArgument, arg());
        else if (!strcmp(t, "-debug"))
        {
            // Counts only ahead of -game; after it the switch leaves the masks alone.
            if (!sawGame) g_DebugWindowMask[0] = g_DebugWindowMask[1] = 0x40000002;
        }
        else if (!strcmp(t, "-trace"))
            g_VMTrace = true;
        else if (!strcmp(t, "-ext"))
            g_bExtensionTrace = true;
        else if (!strcmp(t, "-noerrors"))
            g_ShowErrors = false;
        else if (!strcmp(t, "-noaudio"))
            g_bNoAudio = true;
        else if (!strcmp(t, "-inawindow"))
            g_bInAWindow = true;
        else if (!strcmp(t, "-record"))
        {
            g_bRecord = true;
            // Record and playback share one file-name slot.
            Keep(&g_pRecordFileName, arg());
        }
        else if (!strcmp(t, "-playback"))
        {
            g_bPlayback = true;
            Keep(&g_pRecordFileName, arg());
        }
        else if (!strcmp(t, "-steam"))
            g_bSteam = true;
        else if (!strcmp(t, "-intel"))
            g_bIntel = g_bIntelClear = true;
        else if (!strcmp(t, "-audiodebug"))
            g_DebugWindowMask[0] |= 0x40000010;
        else if (!strcmp(t, "-networkdebug"))
            g_bNetworkDebug = true;
        else if (!strcmp(t, "-debugoutput"))
        {
            Keep(&g_pDebugOutputFile, arg());
            g_bDebugOutput = true;
            Console_EnableReleaseLog();
        }
        else if (!strcmp(t, "-headless"))
        {
            g_bHeadless = true;
            g_GCAutomatic = false; // the collector is off in headless runs
        }
        else if (!strcmp(t, "-profiledump"))
        {
            Keep(&g_pProfileDumpFile, arg());
            // The second argument: -profiledump out.csv 60 stores the file name first, then 60.
            g_ProfileDumpFrames = atoi(arg());
        }
        else if (!strcmp(t, "-sleepmargin"))
            g_SleepMargin = atoi(arg());
        else if (!strcmp(t, "-wallpaper"))
            g_bWallpaper = true;
        else
        {
            // A token found in neither place changes no setting and remains only in the parameter
            // list.
            for (const Ignored& i : kIgnored)
                if (!strcmp(t, i.name))
                {
                    // Our own addition: the interpreter's instruction trace.
                    if (!strcmp(t, "-vmtrace")) g_VMTraceInstructions = g_VMSlowDispatch = true;
                    for (int k = 0; k < i.args; ++k)
                        arg();
                    break;
                }
        }
    }
}

void Runner_FreeCommandLineSettings()
{
    // The list goes too, so strings obtained from the parameter lookups end here.
    ClearParameters();
    for (char** s :
         {&g_pGameFileName, &g_pExitArgument, &g_pRecordFileName, &g_pProfileDumpFile, &g_pDebugOutputFile})
    {
        MemMgr_Free(*s);
        *s = nullptr;
    }
}
