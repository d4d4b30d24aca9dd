// The live-wallpaper builtins and variables (see the header).
#include "Files/Function/Function_Wallpaper.h"

#include "Files/Code/Code_Function.h"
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
