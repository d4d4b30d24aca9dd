// Game options from the OPTN chunk and options.ini (see the header).
#include "Files/Option/Option_Main.h"
#include "Files/Extension/Extension_Main.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/IO/IniFile.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/IO/Wad_Archive.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstdlib>
#include <cstring>

// Turns two sources into the runner's global settings: a binary options payload and a parsed ini
// file. Option_Reset sets a few defaults, and Option_Load then overwrites them from the payload's
// flag bits, colour word and name/value list. Runner_ReadOptions fills g_PlatformOptions from the
// ini file and calls iOS_ReadOptions first. Some results stay in g_Options or g_PlatformOptions,
// while others go straight to the globals and setters of the audio, graphics and VM code.
PlatformOptions g_PlatformOptions;
int32_t g_DeviceClass = 0;
IniFile* g_pOptionsFile = nullptr;

namespace
{

// The copy comes from MemMgr_Alloc because Option_FreeConstants releases it with MemMgr_Free. Null
// means the allocation was refused.
char* Copy(const char* text)
{
    size_t n = strlen(text);
    char* c = (char*)MemMgr_Alloc(n + 1);
    if (c) memcpy(c, text, n + 1);
    return c;
}

// A null ini and a missing key both give null, so callers need a single test. The result is the
// key's own pointer, not a copy.
const char* Value(IniFile* ini, const char* section, const char* key)
{
    IniKey* k = ini ? ini->FindKey(section, key) : nullptr;
    return k ? k->value : nullptr;
}

// A missing key leaves the slot as it was. "True" and "False" are matched with exact case; other
// text goes through atoi, so "1" gives 1 and "0" gives 0.
void Orientation(IniFile* ini, const char* key, int32_t* slot)
{
    const char* v = Value(ini, "iOS", key);
    if (!v) return;
    if (!strcmp(v, "True"))
        *slot = 1;
    else if (!strcmp(v, "False"))
        *slot = 0;
    else
        *slot = atoi(v) != 0;
}
} // namespace

void Option_FreeConstants()
{
    for (int32_t i = 0; i < g_Options.constantCount; ++i)
    {
        MemMgr_Free(g_Options.constants[i].name);
        MemMgr_Free(g_Options.constants[i].value);
    }
    MemMgr_Free(g_Options.constants);
    // Clearing the pointer and count makes a second call find nothing to free, and lets
    // Option_Load use constantCount as its write index from 0.
    g_Options.constants = nullptr;
    g_Options.constantCount = 0;
}

// Must run before Option_Load, not after it: these values are what remains when the load returns
// early on a short payload or an older layout.
void Option_Reset()
{
    g_Options.cursorShown = true;
    g_AllErrorsFatal = false;
    g_ShowErrors = true;
    g_Options.windowColour = 0xFFFFFF;
    GR_Window_SetColour(g_Options.windowColour);
    Option_FreeConstants();
}

int Option_Load(const uint8_t* payload, uint32_t size)
{
    if (!payload || size < 4) return 1;
    // An older layout carries no constants this runner reads.
    if (!(Words_ReadU32(payload) & 0x80000000u)) return 1;
    // The fixed part takes 64 bytes. This test comes before any setting is touched, so a refused
    // payload changes nothing.
    if (size < 64 || Words_ReadU32(payload + 4) != 2) return 0;
    // The flags form one 64-bit word, so bits 32 to 35 are the low bits of its upper half. Bits
    // 30, 32 and 33 are stored inverted: a clear bit turns the setting on.
    const uint64_t bits = Words_ReadU64(payload + 8);
    auto bit = [&](int n) { return (bits >> n & 1) != 0; };
    g_Options.cursorShown = bit(4);
    g_AllErrorsFatal = bit(21);
    g_Options.collisionCompatibility = bit(27);
    g_ArrayCopyOnWrite = bit(29);
    g_Options.strictJSON = !bit(30);
    String_SetStrictParseFromOptions(bits);
    g_VMMethodCallSelf = !bit(32);
    g_Options.audioThrowOnError = !bit(33);
    Audio_SetThrowOnError(g_Options.audioThrowOnError);
    g_Options.oldInstanceFunctions = bit(34);
    // A set bit leaves the offsets at their present values; only a clear bit writes them.
    if (!bit(35)) g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 0.0f;
    g_Options.windowColour = Words_ReadU32(payload + 20);
    GR_Window_SetColour(g_Options.windowColour);

    uint32_t count = Words_ReadU32(payload + 60);
    // Count and references come from the archive: both are checked before use.
    if (count > (size - 64) / 8) count = (size - 64) / 8;
    const uint8_t* list = payload + 64;
    auto name = [&](uint32_t i) { return Wad_TextAt(Words_ReadU32(list + 8 * i)); };
    auto value = [&](uint32_t i) { return Wad_TextAt(Words_ReadU32(list + 8 * i + 4)); };
    int32_t kept = 0;
    // The first pass applies the sleep margin and draw colour and counts the ordinary constants,
    // which sizes the array. With @@DrawColour, @@VersionMajor and two plain names, kept is 2.
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* n = name(i);
        const char* v = value(i);
        if (!n || !v) continue;
        if (!strcmp(n, "@@SleepMargin"))
            g_CommandLineSettings.sleepMargin = atoi(v);
        else if (!strcmp(n, "@@DrawColour"))
            g_Options.drawColour = g_Options.defaultDrawColour = (uint32_t)strtoul(v, nullptr, 0);
        else if (strcmp(n, "@@VersionMajor") && strcmp(n, "@@VersionMinor") && strcmp(n, "@@VersionBuild") &&
                 strcmp(n, "@@VersionRevision"))
            ++kept;
    }
    // The old list must go before the second pass, which appends from constantCount and would
    // otherwise continue after the earlier entries.
    Option_FreeConstants();
    g_Options.constants =
        kept ? (OptionConstant*)MemMgr_Alloc(sizeof(OptionConstant) * (size_t)kept) : nullptr;
    // The second pass skips the same unresolved pairs as the first, so the plain names it meets
    // match kept. Version numbers are still stored when the array could not be allocated.
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* n = name(i);
        const char* v = value(i);
        if (!n || !v || !strcmp(n, "@@SleepMargin") || !strcmp(n, "@@DrawColour")) continue;
        if (!strcmp(n, "@@VersionMajor"))
            g_Options.versionMajor = atoi(v);
        else if (!strcmp(n, "@@VersionMinor"))
            g_Options.versionMinor = atoi(v);
        else if (!strcmp(n, "@@VersionBuild"))
            g_Options.versionBuild = atoi(v);
        else if (!strcmp(n, "@@VersionRevision"))
            g_Options.versionRevision = atoi(v);
        else if (g_Options.constants && g_Options.constantCount < kept)
        {
            OptionConstant& c = g_Options.constants[g_Options.constantCount++];
            c.name = Copy(n);
            c.value = Copy(v);
        }
    }
    return 1;
}

// Accepts a null file, since Value does. The texture factor and home indicator setting keep their
// earlier values when their keys are absent, whereas broadcastEnabled is rewritten on each call
// and becomes false.
void iOS_ReadOptions(IniFile* options)
{
    const char* half = Value(options, "tvOS", "halfipad1Textures");
    if (half && !strcmp(half, "-1") && g_DeviceClass == 2) g_PlatformOptions.halfTextureFactor = 2;
    // The splash times are read for completeness; this runner shows no timed splash.
    (void)Value(options, "tvOS", "SplashTime");
    (void)Value(options, "iOS", "iosSplashTime");
    if (const char* v = Value(options, "iOS", "iosHomeIndicatorDefer"))
        g_PlatformOptions.homeIndicatorDefer = atoi(v) != 0;
    const char* b = Value(options, "iOS", "BroadcastEnabled");
    g_PlatformOptions.broadcastEnabled = b && !strcmp(b, "True");
}

void Runner_ReadOptions(IniFile* options)
{
    iOS_ReadOptions(options);
    // The extension objects exist before the archive is read: the files'
    // initialisation functions call into them when the game starts.
    if (g_ExtensionHostOps.setupFromOptions) g_ExtensionHostOps.setupFromOptions();
    ++g_PlatformOptions.starts;
    // The speakers' directions for the audio output ("layout", a key of our own:
    // "front-left = -30, front-right = 30" ...), given before the audio starts.
    Audio_SetConfigString("layout", Value(options, "iOS", "layout"));
    // The steps above run on every start, even without an options file; everything below needs
    // one. Without it, the orientation mask keeps its earlier value.
    if (!options) return;
    PlatformOptions& o = g_PlatformOptions;
    Orientation(options, "OrientLandscape", &o.orientLandscape);
    Orientation(options, "OrientLandscapeFlipped", &o.orientLandscapeFlipped);
    Orientation(options, "OrientPortrait", &o.orientPortrait);
    Orientation(options, "OrientPortraitFlipped", &o.orientPortraitFlipped);
    // Landscape and portrait together give 2 | 4 = 6. With all four slots at 0 the mask would be
    // empty, so 15 allows every direction.
    int32_t mask = (o.orientLandscape ? 2 : 0) | (o.orientLandscapeFlipped ? 1 : 0) |
                   (o.orientPortrait ? 4 : 0) | (o.orientPortraitFlipped ? 8 : 0);
    o.orientationMask = mask ? mask : 15;
    if (const char* v = Value(options, "iOS", "Debug"))
        if (atoi(v) != 0) o.debugOverlayMask = 0x40000002;
    if (const char* v = Value(options, "iOS", "Trace"))
    {
        o.trace = atoi(v) != 0;
        // Tracing is only switched on here: a zero value clears o.trace but leaves g_VMTrace
        // alone.
        if (o.trace) g_VMTrace = true;
    }
    // Only the low byte is kept, so "300" is stored as 44.
    if (const char* v = Value(options, "iOS", "SecureSaveMixOdd")) o.secureSaveMixOdd = atoi(v) & 0xFF;
    if (const char* v = Value(options, "iOS", "SecureSaveMixEven")) o.secureSaveMixEven = atoi(v) & 0xFF;
    if (const char* v = Value(options, "iOS", "debugIP"))
    {
        char address[sizeof o.debugIP];
        // strncpy fills the rest of the buffer with zeros, so the full-size memcpy below copies no
        // uninitialised bytes. The last byte is set by hand because a longer text arrives without
        // a terminator.
        strncpy(address, v, sizeof address - 1);
        address[sizeof address - 1] = 0;
        // The last colon splits host and port: "host:6502" gives "host" and 6502. Without a colon
        // debugPort keeps its earlier value.
        if (char* colon = strrchr(address, ':'))
        {
            o.debugPort = atoi(colon + 1);
            *colon = 0;
        }
        memcpy(o.debugIP, address, sizeof address);
        g_ConsoleOutput.Output("debugIP=%s Port=%d\n", o.debugIP, o.debugPort);
    }
    if (const char* v = Value(options, "iOS", "debugBindIP"))
    {
        strncpy(o.debugBindIP, v, sizeof o.debugBindIP - 1);
        o.debugBindIP[sizeof o.debugBindIP - 1] = 0;
    }
}

void Option_CloseFile()
{
    delete g_pOptionsFile;
    g_pOptionsFile = nullptr;
}
