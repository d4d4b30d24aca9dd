// The keyboard, mouse and on-screen-keyboard builtins of the interaction family,
// in their registration order (keyboard_get_numlock .. browser_input_capture),
// registered after its dialog builtins (Function_Interaction).
// Keys are 0..255 (0 no key, 1 any key), buttons 1..5 (0 none, -1 any) of
// device 0; other numbers read false and change nothing.
#pragma once

void InitKeyboardFunctions();
