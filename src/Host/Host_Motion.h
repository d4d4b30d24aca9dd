// The device's tilt: the first accelerometer SDL lists (SDL's sensor API, opened
// with the window, which pumps its events), in g along the device's axes. The
// scripted input source sets a reading with its verb `tilt X Y Z`; a set reading
// stands until the next one, and is what a run without a sensor reports.
//
// Test double: HostMotion_Set is also how tests give a reading.
#pragma once

// Binds SDL's sensor entry points from the loaded library and opens the first
// accelerometer; false when there is none (the set reading stays).
bool HostMotion_Open(void* sdlLibrary);
void HostMotion_Close();
// The reading; false when there is none.
bool HostMotion_Read(double xyz[3]);
void HostMotion_Set(double x, double y, double z);
// No reading again, no sensor (tests).
void HostMotion_Reset();
