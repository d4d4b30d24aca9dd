// The draw pass of a frame, as far as the graphics core goes: the views' ports
// are set and their cameras follow their targets, then the current room is
// drawn as one view over the window. The window is cleared to the window colour
// when the room clears the display buffer (and, with views on, when it shows
// its colour); then its room and view-space layers are drawn by
// Layer_DrawElements, culled to the view. A room with no layers draws its
// active instances by depth, greatest first, equal depths in list order.
//
// Called by the frame's draw step inside the frame bracket; it presents nothing
// itself. Called outside a bracket (tests, tools) it opens one and ends it with
// a present request. Without a device the Draw events still run. Instances
// made during the pass are drawn from the next frame on.
#pragma once
#include <cstdint>

void Room_DrawFrame();
// How many Draw events the last Room_DrawFrame dispatched (tests, statistics).
int32_t Room_DrawnInstanceCount();
