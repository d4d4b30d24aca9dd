// The gesture settings builtins: setters store one threshold of the recogniser
// (times given in seconds, stored in whole microseconds), getters return it.
#include "Files/Run/Run_Gesture.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"

namespace
{
// Turns argument 0 from seconds into whole microseconds, dropping any fraction: 0.25 becomes
// 250000, and 1.5 microseconds becomes 1. Negative times are kept. NaN becomes 0, and must be
// caught first because it would fail both limit tests below and reach the cast.
int64_t Micros(const RValue* args)
{
    const double us = VXGR(args, 0) * 1000000.0;
    // Out-of-range times saturate rather than overflow the conversion.
    if (!(us == us)) return 0;
    // The limit sits slightly below the largest int64_t, about 9.223e18, so whatever passes both
    // tests fits the cast, which would otherwise be undefined. For example, 1e13 seconds is 1e19
    // microseconds and is stored as INT64_MAX.
    if (us >= 9.2e18) return INT64_MAX;
    if (us <= -9.2e18) return INT64_MIN;
    return (int64_t)us;
}
// Inverse of Micros, apart from the dropped fraction: 250000 reads back as 0.25. A saturated time
// reads back as the limit, not as the number the script set.
double Seconds(int64_t us)
{
    return (double)us / 1000000.0;
}

// Generates the setter and getter for a time field. NAME is pasted into F_Set_ and F_Get_, the
// names registration uses, and FIELD is the member of g_GestureSettings. Both directions convert,
// so scripts see only seconds.
#define GESTURE_TIME(NAME, FIELD)                                                                            \
    void F_Set_##NAME(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)                        \
    {                                                                                                        \
        g_GestureSettings.FIELD = Micros(args);                                                              \
    }                                                                                                        \
    void F_Get_##NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)                      \
    {                                                                                                        \
        RValue_SetReal(result, Seconds(g_GestureSettings.FIELD));                                            \
    }
// Same pair for a field without a time unit: the number is stored with no scaling and no range
// check. As with the time setters, argument 0 is read without looking at argc, so a call must
// supply it.
#define GESTURE_FLOAT(NAME, FIELD)                                                                           \
    void F_Set_##NAME(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)                        \
    {                                                                                                        \
        g_GestureSettings.FIELD = VXGF(args, 0);                                                             \
    }                                                                                                        \
    void F_Get_##NAME(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)                      \
    {                                                                                                        \
        RValue_SetReal(result, g_GestureSettings.FIELD);                                                     \
    }

// Each line expands to two functions. A new setting needs a line here and both of its Function_Add
// calls below.
GESTURE_TIME(DragTime, dragTime)
GESTURE_FLOAT(DragDistance, dragDistance)
GESTURE_FLOAT(FlickSpeed, flickSpeed)
GESTURE_TIME(DoubleTapTime, doubleTapTime)
GESTURE_FLOAT(DoubleTapDistance, doubleTapDistance)
GESTURE_FLOAT(PinchDistance, pinchDistance)
GESTURE_FLOAT(PinchAngleTowards, pinchAngleTowards)
GESTURE_FLOAT(PinchAngleAway, pinchAngleAway)
GESTURE_TIME(RotateTime, rotateTime)
GESTURE_FLOAT(RotateAngle, rotateAngle)

void F_Set_TapCount(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // Handled as a yes/no value, not as a number: the argument is read as a boolean.
    g_GestureSettings.tapCount = VXGB(args, 0);
}
void F_Get_TapCount(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Reads back as 1 or 0, so a script that set 3 does not get 3 again.
    RValue_SetReal(result, g_GestureSettings.tapCount ? 1 : 0);
}
} // namespace

// Registers all the setters first, each taking one argument, then the getters in the same order
// with none. The stored settings are not touched, so registering again does not reset them.
void Gesture_RegisterFunctions()
{
    Function_Add("gesture_drag_time", F_Set_DragTime, 1, false);
    Function_Add("gesture_drag_distance", F_Set_DragDistance, 1, false);
    Function_Add("gesture_flick_speed", F_Set_FlickSpeed, 1, false);
    Function_Add("gesture_double_tap_time", F_Set_DoubleTapTime, 1, false);
    Function_Add("gesture_double_tap_distance", F_Set_DoubleTapDistance, 1, false);
    Function_Add("gesture_pinch_distance", F_Set_PinchDistance, 1, false);
    Function_Add("gesture_pinch_angle_towards", F_Set_PinchAngleTowards, 1, false);
    Function_Add("gesture_pinch_angle_away", F_Set_PinchAngleAway, 1, false);
    Function_Add("gesture_rotate_time", F_Set_RotateTime, 1, false);
    Function_Add("gesture_rotate_angle", F_Set_RotateAngle, 1, false);
    Function_Add("gesture_tap_count", F_Set_TapCount, 1, false);
    Function_Add("gesture_get_drag_time", F_Get_DragTime, 0, false);
    Function_Add("gesture_get_drag_distance", F_Get_DragDistance, 0, false);
    Function_Add("gesture_get_flick_speed", F_Get_FlickSpeed, 0, false);
    Function_Add("gesture_get_double_tap_time", F_Get_DoubleTapTime, 0, false);
    Function_Add("gesture_get_double_tap_distance", F_Get_DoubleTapDistance, 0, false);
    Function_Add("gesture_get_pinch_distance", F_Get_PinchDistance, 0, false);
    Function_Add("gesture_get_pinch_angle_towards", F_Get_PinchAngleTowards, 0, false);
    Function_Add("gesture_get_pinch_angle_away", F_Get_PinchAngleAway, 0, false);
    Function_Add("gesture_get_rotate_time", F_Get_RotateTime, 0, false);
    Function_Add("gesture_get_rotate_angle", F_Get_RotateAngle, 0, false);
    Function_Add("gesture_get_tap_count", F_Get_TapCount, 0, false);
}
