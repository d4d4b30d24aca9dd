// The update passes that move, animate and place instances: the animation step
// run for every instance ahead of begin step, the motion pass (friction, gravity,
// path stepping, speed) and the boundary pass (Outside Room, Intersect Boundary,
// Outside View n, Boundary View n).
//
// The per-instance arithmetic (friction and gravity, path following, position
// setting) is CInstance's; these passes fix when it runs, in which order, and
// which events it raises.
//
// Sprite playback settings come from the sprite table. The view events see each
// view through its camera; a view without one has an empty area.
//
// In a room with a physics world the motion pass steps the world instead (its
// path steps, bodies and collision events) and says so.
#pragma once
#include "Files/Instance/Instance.h"

#include <cstdint>

struct RoomView;

// m_Instflags bit the boundary pass owns: the last Outside Room test found the
// instance outside, so Outside Room fires once per exit.
inline constexpr uint32_t RUN_INSTANCE_OUTSIDE_ROOM = 0x2000;

// One animation step: image_index advances by image_speed (scaled by the sprite's
// playback speed), wrapping by the frame count with Animation End; a sprite timed
// by its own sequence moves the instance's head along it instead.
void Run_AnimateInstance(CInstance* inst);
// The same, with whether any object has Animation End asked once by the caller
// (Run_AnyAnimationEndEvent) for a whole pass.
void Run_AnimateInstance(CInstance* inst, bool endEvents);
// The step of an instance without a sprite (most of them), inline for the
// frame's pass over every instance: one frame per game frame over no frames, the
// arithmetic of the sprite case with a frame count of 0 (each operation kept,
// for the sign of zero). True when it wrapped (Animation End is due): always,
// but for a NaN index.
inline bool Run_StepImageWithoutSprite(CInstance* inst)
{
    inst->i_imageindex = inst->i_imageindex + inst->i_imagespeed;
    if (inst->i_imageindex >= 0.0f)
    {
        inst->i_pendingImageAdvance += 0.0f;
        inst->i_imageindex = inst->i_imageindex - 0.0f;
        return true;
    }
    if (inst->i_imageindex < 0.0f)
    {
        inst->i_pendingImageAdvance -= 0.0f;
        inst->i_imageindex = 0.0f + inst->i_imageindex;
        return true;
    }
    return false;
}
bool Run_AnyAnimationEndEvent();
// A sprite timed by its own sequence: moves the instance's head to position under
// the sequence's playback mode (a ping-pong turn reverses its direction), shows the
// frame there, collects the messages the head crossed (unless silent) and raises
// Animation End (when endEvents) where the head wrapped or ended.
void Run_SetSpriteSequencePos(CInstance* inst, bool silent, float position, bool endEvents);
// The head position that shows image index x on the instance's sprite-frames track
// (x itself when its sprite has none).
float Run_ImageIndexToSequencePos(CInstance* inst, float imageIndex);
// Dispatches Animation End to the instance.
void Run_AnimationEnd(CInstance* inst);
// Friction, gravity, path and speed for the instances of the room's active list that
// may move (the motion list, in the active list's order), End Of Path where a path
// ended. True when it stepped a physics world instead.
bool Run_MotionPass(bool anyInstanceOnPath);
// The room and view boundary events; nothing without a current room.
void Run_BoundaryEvents();

// The playhead position that shows image index x on a frames track whose keyframes
// start at keyPosition[i] and last keyLength[i]; imageNumber is the sprite's frame
// count. A frame count or key count of 0 gives the first key's position (0 with no
// keys) rather than dividing by it.
float Run_FramesTrackPosition(float x, int32_t imageNumber, const float* keyPosition, const float* keyLength,
                              int32_t keyCount);

