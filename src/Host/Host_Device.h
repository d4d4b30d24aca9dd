// The device services of the platform builtins (Files/IO/IO_Device's table): the
// hardware information, locale, reachability, tilt, idle timer and URL opener of
// their own host files, and the screen's pixel scale (the window's drawable over
// its size; 1 without a window).
//
// Test double: HostDevice_UseScreenScale answers a fixed scale.
#pragma once

// Zero or less: the window's again.
void HostDevice_UseScreenScale(double scale);
