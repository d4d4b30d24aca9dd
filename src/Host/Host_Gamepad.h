// The host's game controllers: SDL's game-controller API, opened with the window
// (--window; SDL is loaded there). Every attached joystick SDL recognises as a
// game controller is listed in device order as an extended controller (26
// buttons, 4 axes in the staging layout of IO_Gamepad); mapping strings of the
// runner's list go to SDL_GameControllerAddMapping.
#pragma once

// Binds SDL's controller entry points from the loaded library and installs the
// controller interface; false (nothing installed) when SDL lacks them.
bool HostGamepad_Open(void* sdlLibrary);
void HostGamepad_Close();
