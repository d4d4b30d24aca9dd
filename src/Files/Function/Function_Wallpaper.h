// The live-wallpaper builtins and variables. This platform runs no live
// wallpaper: each builtin and each variable read logs
// "LiveWallpaper is not supported on the current platform!" and changes nothing
// (the variables read 0), so a game that names them still loads and runs.
//
// The host link (Network_Manager.h) hands its messages to the services below;
// with no wallpaper configuration struct here they change nothing, and there is
// no configuration or stored text to send back.
#pragma once
#include <cstdint>
#include <string>

struct RValue;

// wallpaper_set_config, wallpaper_set_subscriptions (the "Multiplayer.." family).
void InitWallpaperFunctions();
// wallpaper_config, wallpaper_subscription_data, read-only (the last rows of the table).
void Wallpaper_RegisterVariables();

void LiveWallpaper_ApplyConfig(const RValue* value);
void LiveWallpaper_ApplySubscriptions(const RValue* value);
// JSON text, parsed, to the two above ("JSON parse error of LiveWallpaper config update." otherwise).
void LiveWallpaper_ApplyConfigText(const char* text);
void LiveWallpaper_ApplySubscriptionText(const char* text);
void LiveWallpaper_ResetConfig();
bool LiveWallpaper_ConfigText(std::string* out);
bool LiveWallpaper_StoredText(int32_t which, std::string* out);
