// The live-wallpaper builtins and variables (see the header).
#include "Files/Function/Function_Wallpaper.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Json.h"
#include "Files/Network/Network_Manager.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Helpers.h"
#include "Platform/Console.h"

namespace
{
void Unsupported()
{
    g_ConsoleOutput.Output("LiveWallpaper is not supported on the current platform!\n");
}

// The result stays as the interpreter prepared it.
void F_wallpaper_set(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Unsupported();
}

bool G_wallpaper(CScriptObject*, int32_t, RValue* out)
{
    Unsupported();
    return variable_detail::PutReal(out, 0);
}
} // namespace

// No wallpaper configuration struct exists on this platform, so an update
// changes nothing; its text is still read, so a broken one is reported.
void LiveWallpaper_ApplyConfig(const RValue*) {}
void LiveWallpaper_ApplySubscriptions(const RValue*) {}

namespace
{
void ApplyText(const char* text, void (*apply)(const RValue*))
{
    RValue parsed = RValue_Undefined();
    struct Release
    {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&parsed};
    // A console line rather than a runtime error: the link's pass runs outside any script.
    if (!JSON_ParseToValue(&parsed, text))
    {
        g_ConsoleOutput.Output("JSON parse error of LiveWallpaper config update.\n");
        return;
    }
    apply(&parsed);
}
} // namespace

void LiveWallpaper_ApplyConfigText(const char* text)
{
    ApplyText(text, LiveWallpaper_ApplyConfig);
}

void LiveWallpaper_ApplySubscriptionText(const char* text)
{
    ApplyText(text, LiveWallpaper_ApplySubscriptions);
}

void LiveWallpaper_ResetConfig() {}

bool LiveWallpaper_ConfigText(std::string*)
{
    return false; // no configuration struct
}

bool LiveWallpaper_StoredText(int32_t, std::string*)
{
    return false; // never set on this platform
}

static const bool s_wallpaperLinkFilled = []
{
    g_WallpaperLinkServices.applyConfigText = LiveWallpaper_ApplyConfigText;
    g_WallpaperLinkServices.resetConfig = LiveWallpaper_ResetConfig;
    g_WallpaperLinkServices.applySubscriptionText = LiveWallpaper_ApplySubscriptionText;
    g_WallpaperLinkServices.configText = LiveWallpaper_ConfigText;
    g_WallpaperLinkServices.storedText = LiveWallpaper_StoredText;
    return true;
}();

void InitWallpaperFunctions()
{
    Function_Add("wallpaper_set_config", F_wallpaper_set, 1, false);
    Function_Add("wallpaper_set_subscriptions", F_wallpaper_set, 1, false);
}

void Wallpaper_RegisterVariables()
{
    Variable_BuiltIn_Add("wallpaper_config", G_wallpaper, nullptr);
    Variable_BuiltIn_Add("wallpaper_subscription_data", G_wallpaper, nullptr);
}

static const bool s_wallpaperRowsFilled = (g_BuiltinVariableRows.wallpaper = Wallpaper_RegisterVariables, true);
