// The application-surface and GUI-size builtins (see the header).
#include "Files/Function/Function_Display.h"

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/Graphics/GR_RoomDraw.h"
#include "Files/Run/Run_State.h"

namespace
{
// The draw pass frees or makes the surface at its next frame; switching off
// keeps the size to make it with when switched on again.
void F_application_surface_enable(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const bool on = VXGB(args, 0);
    if (!on && g_FrameDraw.surfaceEnable)
    {
        g_FrameDraw.rememberedWidth = g_RunState.applicationWidth;
        g_FrameDraw.rememberedHeight = g_RunState.applicationHeight;
    }
    g_FrameDraw.surfaceEnable = on;
}

void F_application_surface_is_enabled(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetBool(result, g_FrameDraw.surfaceEnable);
}

void F_application_surface_draw_enable(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    g_RunState.applicationSurfaceDraw = VXGB(args, 0);
}

void Reapply()
{
    if (g_FrameDraw.inGuiPass) Display_SetGuiTransform();
}

void F_display_set_gui_size(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    GuiSettings& g = g_GuiSettings;
    g.width = VXGI32(args, 0);
    g.height = VXGI32(args, 1);
    g.maximise = false;
    g.xOffset = g.yOffset = GUI_NO_OFFSET;
    g.xScale = g.yScale = 1.0f;
    Reapply();
}

// Arguments (all optional): x scale, y scale, x offset, y offset.
void F_display_set_gui_maximise(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GuiSettings& g = g_GuiSettings;
    g.maximise = true;
    g.xScale = argc > 0 ? VXGF(args, 0) : 1.0f;
    g.yScale = argc > 1 ? VXGF(args, 1) : 1.0f;
    g.xOffset = argc > 2 ? VXGF(args, 2) : GUI_NO_OFFSET;
    g.yOffset = argc > 3 ? VXGF(args, 3) : GUI_NO_OFFSET;
    Reapply();
}

void F_display_get_gui_width(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Display_GetGuiWidth());
}

void F_display_get_gui_height(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Display_GetGuiHeight());
}
} // namespace

void InitDisplayFunctions()
{
    Function_Add("application_surface_enable", F_application_surface_enable, 1, false);
    Function_Add("application_surface_is_enabled", F_application_surface_is_enabled, 0, false);
    Function_Add("application_surface_draw_enable", F_application_surface_draw_enable, 1, false);
    Function_Add("display_set_gui_size", F_display_set_gui_size, 2, false);
    Function_Add("display_set_gui_maximise", F_display_set_gui_maximise, -1, false);
    Function_Add("display_get_gui_width", F_display_get_gui_width, 0, false);
    Function_Add("display_get_gui_height", F_display_get_gui_height, 0, false);
}
