// The display DPI, GUI-size and application-surface builtins (see the header).
#include "Files/Function/Function_Display.h"

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_3D.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Device.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Run/Run_State.h"

namespace
{
// The draw pass frees or makes the surface at its next frame; switching off
// keeps the size to make it with when switched on again.
void F_application_surface_enable(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const bool on = VXGB(args, 0);
    // The size is saved just on the change from on to off. A second call while already off leaves
    // the remembered size alone, so it cannot be replaced by whatever the targets hold by then.
    if (!on && g_FrameDraw.surfaceEnable)
    {
        g_FrameDraw.rememberedWidth = g_DrawTargets.applicationWidth;
        g_FrameDraw.rememberedHeight = g_DrawTargets.applicationHeight;
    }
    g_FrameDraw.surfaceEnable = on;
}

// Reports the switch, not whether a surface exists at this moment: after a change the two can
// differ until the draw pass has acted on it.
void F_application_surface_is_enabled(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetBool(result, g_FrameDraw.surfaceEnable);
}

// A separate switch from the one above, kept with the draw targets. Turning it off leaves
// surfaceEnable as it was.
void F_application_surface_draw_enable(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    g_DrawTargets.applicationSurfaceDraw = VXGB(args, 0);
}

void F_application_surface_is_draw_enabled(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetBool(result, g_DrawTargets.applicationSurfaceDraw);
}

void F_application_get_position(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    GR_Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    const double rect[4] = {(double)left, (double)top, (double)(right - left), (double)(bottom - top)};
    Function_SetRealArray(result, rect, 4);
}

void F_display_get_dpi_x(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Device_GetDPIX());
}
void F_display_get_dpi_y(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Device_GetDPIY());
}

// Inside the GUI pass the transform is already in use, so new settings are applied at once.
// Outside it they just stay in g_GuiSettings. Call this last, after all the fields are written.
void Reapply()
{
    if (g_FrameDraw.inGuiPass) Display_SetGuiTransform();
}

void F_display_set_gui_size(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    GuiSettings& g = g_GuiSettings;
    g.width = VXGI32(args, 0);
    g.height = VXGI32(args, 1);
    // Takes back an earlier display_set_gui_maximise: its flag, offsets and scales are all reset,
    // so none of them mixes with the fixed size.
    g.maximise = false;
    g.xOffset = g.yOffset = GUI_NO_OFFSET;
    g.xScale = g.yScale = 1.0f;
    Reapply();
}

// Arguments (all optional): x scale, y scale, x offset, y offset. The pair -1, -1
// asks for the plain maximise: the scales stay 1 (a scale of -1 would mirror the GUI).
void F_display_set_gui_maximise(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GuiSettings& g = g_GuiSettings;
    g.maximise = true;
    // No fixed size applies while maximised. The fields are reset before the arguments are read,
    // so an omitted one gets its default and not the value of an earlier call: after (2, 2) the
    // scales are 2 and the offsets GUI_NO_OFFSET.
    g.width = g.height = -1;
    g.xScale = g.yScale = 1.0f;
    g.xOffset = g.yOffset = GUI_NO_OFFSET;
    // Matches exactly two arguments. With offsets added, the scales are taken as passed.
    const bool plain = argc == 2 && VXGR(args, 0) == -1 && VXGR(args, 1) == -1;
    if (!plain)
    {
        // Each position is tested against argc because the builtin is registered with a free
        // argument count.
        if (argc > 0) g.xScale = VXGF(args, 0);
        if (argc > 1) g.yScale = VXGF(args, 1);
        if (argc > 2) g.xOffset = VXGF(args, 2);
        if (argc > 3) g.yOffset = VXGF(args, 3);
    }
    Reapply();
}

void F_display_get_gui_width(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Asks the display code instead of returning the stored field, which is -1 while the GUI is
    // maximised. The height below works the same way.
    RValue_SetReal(result, Display_GetGuiWidth());
}

void F_display_get_gui_height(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Display_GetGuiHeight());
}
} // namespace

void InitDisplayFunctions()
{
    Function_Add("display_get_dpi_x", F_display_get_dpi_x, 0, false);
    Function_Add("display_get_dpi_y", F_display_get_dpi_y, 0, false);
    Function_Add("display_set_gui_size", F_display_set_gui_size, 2, false);
    // The count of -1 leaves the number of arguments open, and F_display_set_gui_maximise checks
    // argc itself. Both spellings share one function but are separate registry entries.
    Function_Add("display_set_gui_maximise", F_display_set_gui_maximise, -1, false);
    Function_Add("display_set_gui_maximize", F_display_set_gui_maximise, -1, false);
    Function_Add("display_get_gui_width", F_display_get_gui_width, 0, false);
    Function_Add("display_get_gui_height", F_display_get_gui_height, 0, false);
    Function_Add("application_surface_enable", F_application_surface_enable, 1, false);
    Function_Add("application_surface_is_enabled", F_application_surface_is_enabled, 0, false);
    Function_Add("application_surface_draw_enable", F_application_surface_draw_enable, 1, false);
    Function_Add("application_surface_is_draw_enabled", F_application_surface_is_draw_enabled, 0, false);
    Function_Add("application_get_position", F_application_get_position, 0, false);
}
