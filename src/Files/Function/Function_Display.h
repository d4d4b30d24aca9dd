// The application-surface switches and the GUI-size builtins:
// application_surface_enable, application_surface_is_enabled,
// application_surface_draw_enable, display_set_gui_size,
// display_set_gui_maximise, display_get_gui_width, display_get_gui_height.
#pragma once

void InitDisplayFunctions();
