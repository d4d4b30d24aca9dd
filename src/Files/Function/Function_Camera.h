// The camera builtins (camera_create … camera_get_view_target) and the view
// builtins (view_get_* and view_set_* of the view ports' camera, visibility,
// port rectangle and surface).
//
// A camera argument without a camera makes a builtin do nothing; results are the
// real -1 unless a builtin gives something else. Every camera builtin but
// camera_create and camera_create_view checks its argument count and reports
// "<name>() - wrong number of arguments". The view builtins pass through to the
// view variables' accessors, so they and assignments behave alike.
#pragma once

// Registered once at start-up, before the other families.
void InitCameraFunctions();
