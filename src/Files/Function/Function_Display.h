// The display DPI, GUI-size and application-surface builtins, the tail of the
// device builtins' order (Function_OS's InitOSFunctions calls this):
// display_get_dpi_x, display_get_dpi_y (the display's, as the window's display
// tells them, else the device table's, else by the screen's density),
// display_set_gui_size, display_set_gui_maximise and
// display_set_gui_maximize, display_get_gui_width, display_get_gui_height, the
// application_surface_* switches and application_get_position.
#pragma once

void InitDisplayFunctions();
