// The straight-line and potential-field planners: one step of an instance towards
// a goal around other instances, or a whole path built by repeating such steps
// while the instance stays where it was (its position and direction are put back
// however the planning ends).
//
// Obstacles: an object index or instance id blocks where Instance_PlaceMeeting
// meets it; -3 (all) with checkall blocks on any instance (Instance_PlaceEmpty),
// without it on solid instances only (Instance_PlaceFree). Directions are degrees,
// counter-clockwise from the right, y growing downwards.
//
// The potential-field settings are shared by all instances and persist for the run.
#pragma once
#include <cstdint>

class CInstance;
class CPath;

struct MotionSettings
{
    float maxRotation = 30;  // the largest turn of one step, in degrees
    float rotationStep = 10; // between the headings tried
    float ahead = 3;         // the look-ahead point, in steps
    uint8_t onSpot = 1;      // turn by maxRotation when no heading works
};
extern MotionSettings g_MotionSettings;

bool Motion_LinearStep(CInstance* inst, int32_t obstacle, bool checkall, float xgoal, float ygoal,
                       float stepsize);
bool Motion_LinearPath(CInstance* inst, CPath* path, float xgoal, float ygoal, float stepsize,
                       int32_t obstacle, bool checkall);
// Values below 1 become 1.
void Motion_PotentialSettings(bool onspot, float maxrot, float rotstep, float ahead);
bool Motion_PotentialStep(CInstance* inst, int32_t obstacle, bool checkall, float xgoal, float ygoal,
                          float stepsize);
bool Motion_PotentialPath(CInstance* inst, CPath* path, int32_t obstacle, bool checkall, float xgoal,
                          float ygoal, float stepsize, float factor);
// The direction from (ax, ay) to (bx, by), 0 up to 360.
float Motion_Direction(float ax, float ay, float bx, float by);
