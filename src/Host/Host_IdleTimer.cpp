// The system idle timer (see the header).
#include "Host/Host_IdleTimer.h"

#include <dlfcn.h>

namespace
{
// The kept setting and the pair of SDL calls that Apply chooses between.
struct IdleTimerState
{
    bool enabled = true;
    void (*enable)() = nullptr;
    void (*disable)() = nullptr;
};
IdleTimerState s_idle;

void Apply()
{
    // An enabled idle timer means the screen saver may run, so true picks SDL's enable call.
    void (*f)() = s_idle.enabled ? s_idle.enable : s_idle.disable;
    if (f) f();
}
} // namespace

void HostIdleTimer_Attach(void* sdlLibrary)
{
    s_idle.enable = sdlLibrary ? (void (*)())dlsym(sdlLibrary, "SDL_EnableScreenSaver") : nullptr;
    s_idle.disable = sdlLibrary ? (void (*)())dlsym(sdlLibrary, "SDL_DisableScreenSaver") : nullptr;
    // Both or neither: with only the disable call bound, the saver could be held off and never let
    // back on.
    if (!s_idle.enable || !s_idle.disable) s_idle.enable = s_idle.disable = nullptr;
    Apply();
}

void HostIdleTimer_Set(bool enabled)
{
    s_idle.enabled = enabled;
    Apply();
}

bool HostIdleTimer_Enabled()
{
    return s_idle.enabled;
}

void HostIdleTimer_Reset()
{
    s_idle.enabled = true;
    Apply();
}
