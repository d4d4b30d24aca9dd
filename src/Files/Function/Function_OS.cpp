// The system variables (see the header).
#include "Files/Function/Function_OS.h"

#include "Files/Code/Code_Function.h"
#include "Platform/Console.h"

#include "Files/Option/Option_Main.h"
#include "Files/Runner/Wad.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Helpers.h"

#include <cstdlib>
#include <sys/utsname.h>

using variable_detail::PutReal;

namespace
{
bool G_os_type(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, OS_GetType());
}
bool G_os_device(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_DeviceClass);
}
bool G_os_version(CScriptObject*, int32_t, RValue* out)
{
    struct utsname u;
    return PutReal(out, uname(&u) == 0 ? OS_PackVersion(u.release) : 0);
}
bool G_os_browser(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, -1);
}
bool G_browser_width(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_WadHeader.windowWidth);
}
bool G_browser_height(CScriptObject*, int32_t, RValue* out)
{
    return PutReal(out, g_WadHeader.windowHeight);
}
} // namespace

int32_t OS_GetType()
{
    return OS_TYPE;
}

int32_t OS_PackVersion(const char* release)
{
    // Each part is a run of digits; the first character that is neither a digit
    // nor the '.' before the next part ends the version.
    long parts[3] = {0, 0, 0};
    const char* p = release ? release : "";
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i)
    {
        char* end;
        parts[i] = strtol(p, &end, 10) & 0xFFF;
        p = end;
        if (*p != '.') break;
        ++p;
    }
    return (int32_t)((uint32_t)(parts[0] & 0xFF) << 24 | (uint32_t)parts[1] << 12 | (uint32_t)parts[2]);
}

void OS_RegisterVariables()
{
    Variable_BuiltIn_Add("os_type", G_os_type, nullptr);
    Variable_BuiltIn_Add("os_device", G_os_device, nullptr);
    Variable_BuiltIn_Add("os_version", G_os_version, nullptr);
    Variable_BuiltIn_Add("os_browser", G_os_browser, nullptr);
    Variable_BuiltIn_Add("browser_width", G_browser_width, nullptr);
    Variable_BuiltIn_Add("browser_height", G_browser_height, nullptr);
}

OSPauseState g_OSPause;

namespace
{
void F_OsIsPaused(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, g_OSPause.paused ? 1.0 : 0.0);
}
} // namespace

void OS_UpdatePauseEvent()
{
    if (g_OSPause.requested)
    {
        g_ReleaseConsoleOutput.Output("Pause event has been registered for this frame\n");
        g_OSPause.paused = true;
        g_OSPause.requested = false;
    }
    else if (g_OSPause.paused)
    {
        g_ReleaseConsoleOutput.Output("Pause event has been unregistered\n");
        g_OSPause.paused = false;
    }
}

void OS_RegisterPauseFunctions()
{
    Function_Add("os_is_paused", F_OsIsPaused, 0, false);
}
