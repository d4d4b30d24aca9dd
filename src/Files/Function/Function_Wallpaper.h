// The live-wallpaper builtins and variables. This platform runs no live
// wallpaper: each builtin and each variable read logs
// "LiveWallpaper is not supported on the current platform!" and changes nothing
// (the variables read 0), so a game that names them still loads and runs.
#pragma once

// wallpaper_set_config, wallpaper_set_subscriptions (the "Multiplayer.." family).
void InitWallpaperFunctions();
// wallpaper_config, wallpaper_subscription_data, read-only (the last rows of the table).
void Wallpaper_RegisterVariables();
