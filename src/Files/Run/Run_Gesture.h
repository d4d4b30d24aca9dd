// The touch gesture recogniser: from the fingers of the input state (finger i is
// device i, button 1) it recognises taps, double taps, drags, flicks, pinches and
// rotations and fires them as gesture events (type 13) with event_data set to a
// ds_map describing the gesture. Local events (numbers 0..12) go to the instances
// that were under the gesture's starting point, global ones (n + 64) to every
// instance with them. Runs once a frame at the start of the mouse pass, on
// Timing_Time (the frame clock under a fake host clock). Main thread only.
//
// Distances are in inches (window pixels over the display's dots per inch); times
// in microseconds.
#pragma once
#include <cstdint>

struct GestureSettings
{
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45;
    float pinchAngleAway = 45;
    float pinchOppositionAngle = 45; // no builtin sets it
    int64_t rotateTime = 160000;
    float rotateAngle = 5;
    bool tapCount = true;
};
extern GestureSettings g_GestureSettings;


void Gesture_Update();
// Deletes every recogniser and the queued events with their maps (the touch
// records stay) and forgets whether the game has gesture events; the runner's
// shutdown calls it first.
void Gesture_Reset();

// The gesture settings builtins, in their registration order.
void Gesture_RegisterFunctions();
