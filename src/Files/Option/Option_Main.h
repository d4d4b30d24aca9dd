// Game options: the archive's options chunk (OPTN, read in the second archive
// pass after Option_Reset) and the options file "options.ini" beside the archive
// (sections "iOS", "tvOS"; read once per start by RunnerLoadGame).
//
// OPTN: bit 31 of the first word marks the current layout; its layout version
// must be 2 (another version leaves every setting at its reset value). The
// game-constant list is sized by the constants it keeps.
//
// The bits go straight to the settings of their readers: errors fatal
// (g_AllErrorsFatal), array copy-on-write (g_ArrayCopyOnWrite), strict number
// parsing (g_StrictParse), the primitive offsets (g_GR_PrimitiveOffsetX/Y) and
// the window colour (GR_Window_SetColour); the rest are kept here for theirs.
//
// Settings that no present service reads (the window cursor, audio, platform
// extensions, orientation, the old instance functions) are stored as they
// are.
#pragma once
#include "Files/IO/Wad_Archive.h" // GameOptions, g_Options: the settings the chunk reader fills

#include <cstdint>

class IniFile;


// Platform settings from the options file.
struct PlatformOptions
{
    int32_t orientLandscape = 0, orientLandscapeFlipped = 0, orientPortrait = 0, orientPortraitFlipped = 0;
    int32_t orientationMask = 0; // 2 landscape, 1 flipped, 4 portrait, 8 flipped; 15 when none is allowed
    int32_t halfTextureFactor = 1;
    bool homeIndicatorDefer = false;
    bool broadcastEnabled = false;
    bool trace = false;
    int32_t debugOverlayMask = 0;
    char debugIP[256] = {};
    int32_t debugPort = 0;
    // Our own key: the address the debug server listens on (empty: loopback only).
    char debugBindIP[64] = {};
    int32_t clickOnTap = 0;
    // The two mixing constants of the secure ds_map signature ("SecureSaveMixOdd",
    // "SecureSaveMixEven"): files signed with other values do not load.
    int32_t secureSaveMixOdd = 0x5A, secureSaveMixEven = 0xC3;
    int32_t starts = 0; // Runner_ReadOptions calls so far (the mask is applied at once after the first)
};
extern PlatformOptions g_PlatformOptions;
// The device's model class (2 selects half-size textures with "halfipad1Textures").
extern int32_t g_DeviceClass;

void Option_Reset();
// 1, or 0 when the layout version is not 2.
int Option_Load(const uint8_t* payload, uint32_t size);
void Option_FreeConstants();
void Runner_ReadOptions(IniFile* options);
void iOS_ReadOptions(IniFile* options);
// The options file of this start (null when none); RunnerLoadGame opens it.
extern IniFile* g_pOptionsFile;
void Option_CloseFile();
