// The keyboard and mouse event passes of the update: this frame's input state
// (refreshed by IO_BeginFrame) becomes keyboard (5), key press (9), key release
// (10) and mouse (6) events. Main thread only, inside Run_Update.
//
// Key events use the key code as number, 0 for the no-key and 1 for the any-key
// form; codes 0..7 never fire by code. Mouse events fire on the instances under
// the mouse (their collision space decides which position: the room through the
// views, the GUI, or relative to the camera of the view under the mouse) or on
// every instance with the event (the global forms, 50 and up). The mouse pass
// runs the touch gesture recogniser first.
#pragma once
#include <cstdint>

void Run_KeyboardEvents();
void Run_MouseEvents();

void Keyboard_DispatchHeld(int32_t key);
void Keyboard_DispatchPressed(int32_t key);
void Keyboard_DispatchReleased(int32_t key);
void Mouse_DispatchGlobal(int32_t number);
void Mouse_DispatchUnderMouse(int32_t number);
// The hover test of every instance with Mouse Enter (10) or Mouse Leave (11),
// then those events for the instances whose result changed.
void Mouse_UpdateEnterLeave();
// The cached mouse position as instances of collision space 1 see it.
void Mouse_ViewRelativePosition(int32_t* x, int32_t* y);
