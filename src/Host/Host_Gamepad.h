// The host's game controllers: SDL's game-controller API, opened with the window
// (--window; SDL is loaded there) or, in a run without a window, on request
// (--gamepads: SDL is loaded for its controllers alone; it needs no display). Every attached joystick SDL recognises as a
// game controller is listed in device order as an extended controller (26
// buttons, 4 axes in the staging layout of IO_Gamepad); mapping strings of the
// runner's list go to SDL_GameControllerAddMapping.
#pragma once

// Binds SDL's controller entry points from the loaded library and installs the
// controller interface; false (nothing installed) when SDL lacks them.
bool HostGamepad_Open(void* sdlLibrary);
// Loads SDL for its controllers alone (no window, no display); false with a
// message on standard error when SDL or its controller support is missing.
bool HostGamepad_OpenWithoutWindow();
void HostGamepad_Close();
