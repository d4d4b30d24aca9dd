// The system idle timer (os_powersave_enable): SDL's screen-saver switch while the
// window is open; the setting is kept and applied when a window opens. Without a
// window there is no screen saver to hold off, and only the setting is kept.
#pragma once

// Binds SDL's screen-saver switch from the loaded library (null: none) and applies
// the kept setting.
void HostIdleTimer_Attach(void* sdlLibrary);
void HostIdleTimer_Set(bool enabled);
// The kept setting (true at start, as the system's).
bool HostIdleTimer_Enabled();
void HostIdleTimer_Reset();
