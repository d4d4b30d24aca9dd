// The application's life cycle as the game sees it: resigning active raises the
// pause request that os_is_paused reports for one frame (OS_UpdatePauseEvent);
// becoming active again posts an "onResume" system event.
#pragma once

void Life_WillResignActive();
void Life_DidBecomeActive();
