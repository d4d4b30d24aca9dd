// The arcade controller's reader (see the header).
#include "Host/Host_ArcadeReader.h"

#include "Files/IO/IO_Gamepad.h"

#include <cstring>

namespace
{
// The letter of state bit 1 << i going down, and coming up.
const char kDown[] = "wdxayhujikol";
const char kUp[] = "eczqtrfnmpgv";
} // namespace

bool HostArcade_Type(uint32_t character)
{
    if (character < 'a' || character > 'z') return false;
    if (const char* at = strchr(kDown, (int)character))
    {
        Gamepad_ArcadeState(1 << (at - kDown), true);
        return true;
    }
    if (const char* at = strchr(kUp, (int)character))
    {
        Gamepad_ArcadeState(1 << (at - kUp), false);
        return true;
    }
    return false;
}
