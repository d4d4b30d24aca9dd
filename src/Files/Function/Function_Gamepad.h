// The gamepad builtins of the "Gamepad.." family, in their registration order
// (gamepad_is_supported .. gamepad_get_hardware_mappings), over the controller
// slots of IO_Gamepad. A device outside 0..count-1 gives the default result (0,
// or "device index out of range" for the two text queries). Controllers here
// have no options, colours or hats. Registration also reads the mapping list
// from "gamecontrollerdb.txt" and parses SDL_GAMECONTROLLERCONFIG.
#pragma once

void InitGamepadFunctions();
