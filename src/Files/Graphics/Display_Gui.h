// The GUI space: the size a game gives it (display_set_gui_size) or its
// placement by offset and scale (display_set_gui_maximise), the view transform
// that maps GUI units onto the window, its inverse, and the GUI visible
// rectangle that GUI-space layers and the GUI pass cull against.
//
// The GUI pass projects onto the whole window centred on its middle, so the
// transform's translations are relative to the window centre. Without a
// maximise the GUI space is stretched over the rectangle the application
// surface is drawn into. Main thread only.
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"

#include <cstdint>

// 2147483648.0: no offset given.
inline constexpr float GUI_NO_OFFSET = 2147483648.0f;

struct GuiSettings
{
    int32_t width = -1, height = -1; // negative: the application surface's size
    bool maximise = false;
    float xOffset = GUI_NO_OFFSET, yOffset = GUI_NO_OFFSET;
    float xScale = 1, yScale = 1;
};
extern GuiSettings g_GuiSettings;

struct GuiTransform
{
    float sx, sy, ox, oy;
};
// Either matrix may be null.
GuiTransform Display_GetGuiMatrices(Matrix4* matrix, Matrix4* inverse);
// Left, top, right, bottom in whole GUI units.
void Display_GetGuiVisibleRect(Matrix4* matrix, Matrix4* inverse, float out[4]);
// The GUI size as display_get_gui_width and display_get_gui_height report it.
int32_t Display_GetGuiWidth();
int32_t Display_GetGuiHeight();
// Start of the GUI pass: window viewport, a projection centred on the window,
// the GUI view matrix and the GUI visible rectangle as the visible area.
void Display_BeginGui();
// The transform again (viewport and projection untouched), after a GUI setting
// changed while the GUI pass runs.
void Display_SetGuiTransform();
