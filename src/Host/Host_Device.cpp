// The device services' table (see the header).
#include "Host/Host_Device.h"

#include "Files/IO/IO_Device.h"
#include "Host/Host_Hardware.h"
#include "Host/Host_IdleTimer.h"
#include "Host/Host_Locale.h"
#include "Host/Host_Motion.h"
#include "Host/Host_Reachability.h"
#include "Host/Host_UrlOpener.h"
#include "Host/Host_Window.h"

namespace
{
// Gathers the host's device services into one table of function pointers, filled during static
// initialization. Most entries are the services' own functions; the small adapters here fit a
// signature or let a test's value come first. A double counts only while it is above zero, so
// setting zero gives the window's answer again.
double s_scaleDouble = 0, s_dpiDouble = 0;

double ScreenScale()
{
    return s_scaleDouble > 0 ? s_scaleDouble : HostWindow_PixelScale();
}
int32_t NetworkStatus(bool)
{
    return HostReachability_Status();
}
void WindowCaption(const char* caption)
{
    HostWindow_SetTitle(caption, true);
}
int32_t WindowVisible(int32_t show)
{
    return HostWindow_Visible(show);
}
bool DisplayDpi(double* x, double* y)
{
    // One number serves both axes: a double of 96 reports 96 across and 96 down.
    if (s_dpiDouble > 0)
    {
        *x = *y = s_dpiDouble;
        return true;
    }
    return HostWindow_DisplayDPI(x, y);
}
} // namespace

void HostDevice_UseDisplayDpi(double dpi)
{
    s_dpiDouble = dpi;
}

void HostDevice_UseScreenScale(double scale)
{
    s_scaleDouble = scale;
}

// Before main, so that every program that links the host reports this machine.
static const bool s_deviceHostOpsFilled = []
{
    g_DeviceHostOps = {
        HostHardware_Read, HostLocale_Language, HostLocale_Region, NetworkStatus, HostMotion_Read,
        HostIdleTimer_Set, HostUrlOpener_Open,  ScreenScale,  WindowCaption, WindowVisible,
        DisplayDpi,
    };
    return true;
}();
