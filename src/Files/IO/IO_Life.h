// The application's life cycle as the game sees it: resigning active raises the
// pause request that os_is_paused reports for one frame (OS_UpdatePauseEvent);
// becoming active again posts an "onResume" system event. The game view's layout
// is posted once its view has loaded, as a "DisplayLayoutInfo" system event with
// the safe-area insets in pixels.
//
// The pause state: the request raised when the application resigns active
// becomes, at the next OS_UpdatePauseEvent (once a frame after IO_BeginFrame),
// the paused flag that os_is_paused reads for exactly one frame.
#pragma once
#include <cstdint>

struct OSPauseState
{
    bool requested = false;
    bool paused = false;
};
extern OSPauseState g_OSPause;
void OS_UpdatePauseEvent();

void Life_WillResignActive();
void Life_DidBecomeActive();
void Life_PostDisplayLayout(int32_t top, int32_t bottom, int32_t left, int32_t right);
