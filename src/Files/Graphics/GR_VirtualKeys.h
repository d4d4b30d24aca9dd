// The virtual keys that are visible (Files/IO/IO_VirtualKeys keeps the table and
// their input) drawn as white rectangles in window pixels over the frame, after
// the frame's drawing and before it is presented; the game's render states come
// back after.
#pragma once

void VirtualKeys_Draw();
