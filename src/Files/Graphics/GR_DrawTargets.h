// What the frame draws into: the application surface (its id, size, whether it is
// drawn to the window, a resize asked for by surface_resize that the draw pass
// applies) and the view being drawn. The draw pass, the surfaces, the GUI and
// their builtins read and set them; the run state's resets (Run_InitState,
// Run_FreeState) make them fresh with the rest of the run, so nothing carries
// over a relaunch.
#pragma once
#include <cstdint>

inline constexpr int32_t RUN_NO_SURFACE = (int32_t)0xFEEEDEAD;

struct DrawTargets
{
    int32_t viewCurrent = 0;
    int32_t applicationSurface = RUN_NO_SURFACE;
    int32_t applicationWidth = -1, applicationHeight = -1;
    bool applicationSurfaceDraw = true;
    // surface_resize on the application surface; the draw pass applies it.
    int32_t pendingApplicationWidth = -1, pendingApplicationHeight = -1;
    bool applicationResizePending = false;
};
extern DrawTargets g_DrawTargets;
