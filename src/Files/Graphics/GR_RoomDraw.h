// The draw pass of a frame, as far as the graphics core goes: the views' ports
// are set and their cameras follow their targets, then the current room is
// drawn as one view over the window. The window is cleared to the window colour
// when the room clears the display buffer (and, with views on, when it shows
// its colour); then its layers are walked from the greatest depth to the least:
// a background element without a sprite fills the target with its colour and
// alpha (the room's background colour), a tilemap element draws its tiles at the
// layer's depth, culled to the view (Tilemap_Draw), an instance element's instance runs its
// Draw event (8, 0) when it is drawable (visible, alive, active), or, when its
// object has no Draw event, draws its sprite (plainly while its image is
// untransformed). A room with no
// layers draws its active instances by depth, greatest first, equal depths in
// list order.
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
