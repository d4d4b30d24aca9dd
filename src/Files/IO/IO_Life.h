// The application's life cycle as the game sees it: resigning active raises the
// pause request that os_is_paused reports for one frame (OS_UpdatePauseEvent);
// becoming active again posts an "onResume" system event. The game view's layout
// is posted once its view has loaded, as a "DisplayLayoutInfo" system event with
// the safe-area insets in pixels.
#pragma once
#include <cstdint>

void Life_WillResignActive();
void Life_DidBecomeActive();
void Life_PostDisplayLayout(int32_t top, int32_t bottom, int32_t left, int32_t right);
