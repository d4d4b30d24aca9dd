// The path and motion-planning builtins.
//
// InitPathFunctions registers the path asset builtins (path_exists ..
// path_shift, path_add among them) where the Resource family lists them;
// InitMotionPlanningFunctions registers path_start, path_end and the mp_
// builtins (mp_linear_step .. mp_grid_to_ds_grid) where the Game family lists
// them, after sphere_is_visible.
//
// Path arguments are path handles (type 0x1000004) or plain numbers. The step
// and path planners act on self as an instance; called with any other self they
// do nothing and give 0.
#pragma once

void InitPathFunctions();
void InitMotionPlanningFunctions();
