// The runner's command line: one string the runner builds itself (see Runner_Init),
// split into tokens, every token kept in the parameter list that parameter_count
// and parameter_string read, and the known switches turned into settings.
//
// Tokens: bytes whose signed value is below 0x21 separate tokens (so blanks,
// control characters and bytes 0x80..0xFF do); double quotes group and are not
// copied. The token buffer holds 4096 bytes (a longer token is cut there); the
// parameter list holds 100 entries: further tokens are still read (a switch
// still takes its arguments) but not kept, with one console line.
//
// Most settings (input recording, the profiler, audio, the overlay, networking) are
// kept without a reader.
#pragma once
#include <cstdint>

inline constexpr int32_t RUNNER_MAX_PARAMETERS = 100;
inline constexpr int32_t RUNNER_TOKEN_BUFFER = 4096;

// What the switches set. A parse resets only the trace, record, playback,
// audio-off and in-a-window switches and the first overlay mask; the rest keep
// the values of the process's earlier runs (a later start's command line
// normally carries the same switches). Runner_FreeCommandLineSettings releases
// the strings and makes the whole struct fresh.
struct CommandLineSettings
{
    // Owned strings (MemoryManager), null when not given.
    char* gameFileName = nullptr;    // "-game"
    char* exitArgument = nullptr;    // "-exit"
    char* recordFileName = nullptr;  // "-record" / "-playback" share it
    char* profileDumpFile = nullptr; // "-profiledump"
    char* debugOutputFile = nullptr; // "-debugoutput"
    int32_t profileDumpPeriod = 0; // its second word: seconds between dumps (0 or less: only the final one)
    int32_t sleepMargin = 0; // the options chunk's "@@SleepMargin" replaces it
    int32_t debugWindowMask[2] = {0, 0};
    bool extensionTrace = false, record = false, playback = false, noAudio = false, inAWindow = false;
    bool steam = false; // the header's info flag 0x1000 sets it too
    bool intel = false, intelClear = false, networkDebug = false, headless = false, wallpaper = false,
         debugOutput = false;
};
extern constinit CommandLineSettings g_CommandLineSettings;

// Splits the command line (may be null: nothing is parsed, the list is kept).
void Runner_ParseCommandLine(const char* commandLine);
// Reads the next token into the token buffer, appends it to the parameter list
// and returns the position just past it.
const char* Runner_NextArgument(const char* position, const char* commandLine);
// The current token (the token buffer).
const char* Runner_Token();

int32_t Parameter_GetCount();
// Null outside 0 .. count-1.
const char* Parameter_GetString(int32_t index);
// The text after the first "=" of the first parameter (from index 1) that begins
// with key and holds a "="; "" when none does. A prefix test: "api_env2=x"
// matches "api_env".
const char* Parameter_GetValue(const char* key);
// Frees the parameter list and every string setting, and makes every setting
// fresh (process end, tests).
void Runner_FreeCommandLineSettings();
