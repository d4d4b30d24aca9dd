// The device services of the platform builtins (Files/IO/IO_Device's table): the
// hardware information, locale, reachability, tilt, idle timer and URL opener of
// their own host files, the screen's pixel scale (the window's drawable over its
// size; 1 without a window), and the window's title, visibility and display's
// dots per inch (Host_Window).
//
// Test doubles: HostDevice_UseScreenScale answers a fixed scale,
// HostDevice_UseDisplayDpi a display of fixed dots per inch.
#pragma once

// Zero or less: the window's again.
void HostDevice_UseScreenScale(double scale);
void HostDevice_UseDisplayDpi(double dpi);
