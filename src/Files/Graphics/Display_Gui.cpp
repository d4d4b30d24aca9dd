// The GUI transform (see the header).
#include "Files/Graphics/Display_Gui.h"

#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Input.h"
#include "Files/Graphics/GR_DrawTargets.h"

#include <cmath>
#include <cstring>

// Works out how GUI units map onto the window from g_GuiSettings and installs the result as the
// view matrix. Display_GetGuiMatrices chooses scale and offset, Display_GetGuiVisibleRect maps the
// window edges back through them, and Apply publishes both to the renderer and the input.
// Display_BeginGui sets viewport and projection before it calls Apply; Display_SetGuiTransform
// runs Apply alone and so relies on an earlier Display_BeginGui.
GuiSettings g_GuiSettings;

namespace
{
// The application surface's size, the window's while there is none.
void SurfaceSize(int32_t* w, int32_t* h)
{
    const int32_t id = g_DrawTargets.applicationSurface;
    if (id != RUN_NO_SURFACE && g_DrawTargets.applicationWidth > 0 && g_DrawTargets.applicationHeight > 0)
    {
        *w = GR_Surface_GetWidth(id), *h = GR_Surface_GetHeight(id);
        return;
    }
    *w = GR_Window_GetWidth(), *h = GR_Window_GetHeight();
}

void Build(float sx, float sy, float ox, float oy, float W, float H, Matrix4* matrix, Matrix4* inverse)
{
    if (matrix)
    {
        Matrix4::Identity(matrix);
        matrix->m[0] = sx, matrix->m[5] = sy;
        matrix->m[12] = ox, matrix->m[13] = oy, matrix->m[14] = 16000.0f;
    }
    if (inverse)
    {
        // Not the plain inverse of the view matrix: it takes pixels counted from the window's top
        // left, hence the added half window. With W 800, sx 2 and ox -400 the translation is 0,
        // and pixel 100 becomes GUI unit 50.
        Matrix4::Identity(inverse);
        inverse->m[0] = 1.0f / sx, inverse->m[5] = 1.0f / sy;
        inverse->m[12] = -(ox + W * 0.5f) / sx, inverse->m[13] = -(oy + H * 0.5f) / sy, inverse->m[14] = -1.0f;
    }
}

void Apply()
{
    Matrix4 matrix, inverse;
    float r[4];
    Display_GetGuiVisibleRect(&matrix, &inverse, r);
    // Window positions to GUI units: the input maps the mouse and touches with it.
    memcpy(g_GuiInverse, inverse.m, sizeof g_GuiInverse);
    g_GR_ViewArea = {r[0], r[1], r[2] - r[0], r[3] - r[1], 0.0f};
    g_GR_CullRect = {r[0], r[1], r[2], r[3]};
    GR_SetMatrix(MATRIX_VIEW, &matrix);
}
} // namespace

namespace
{
// A size not given is the window's while maximised (or without an application
// surface), else the application surface's; either is in GUI units through the scale.
int32_t GuiSize(bool wantWidth)
{
    const GuiSettings& g = g_GuiSettings;
    int32_t size = wantWidth ? g.width : g.height;
    // Only a negative size falls back; zero counts as given and is reported as 0.
    if (size < 0)
    {
        int32_t w, h;
        if (g.maximise)
            w = GR_Window_GetWidth(), h = GR_Window_GetHeight();
        else
            SurfaceSize(&w, &h);
        size = wantWidth ? w : h;
    }
    const float scale = wantWidth ? g.xScale : g.yScale;
    // A size of 800 at scale 2 reports 400 units; a scale of 0 counts as 1, and fractions are cut
    // off.
    return (int32_t)((float)size / (scale == 0 ? 1.0f : scale));
}
} // namespace

int32_t Display_GetGuiWidth()
{
    return GuiSize(true);
}

int32_t Display_GetGuiHeight()
{
    return GuiSize(false);
}

GuiTransform Display_GetGuiMatrices(Matrix4* matrix, Matrix4* inverse)
{
    const GuiSettings& g = g_GuiSettings;
    const float W = (float)GR_Window_GetWidth(), H = (float)GR_Window_GetHeight();
    GuiTransform t;
    if (g.maximise)
    {
        // Rounded down so that an odd window, say 801 wide, shifts by whole pixels (400) and not
        // by half a pixel.
        const float hw = std::floor(W * 0.5f), hh = std::floor(H * 0.5f);
        t.ox = g.xOffset == GUI_NO_OFFSET ? -hw : g.xOffset - hw;
        t.oy = g.yOffset == GUI_NO_OFFSET ? -hh : g.yOffset - hh;
        t.sx = g.xScale, t.sy = g.yScale;
    }
    else
    {
        int32_t left, top, right, bottom;
        GR_Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
        const float gw = (float)Display_GetGuiWidth(), gh = (float)Display_GetGuiHeight();
        const float dw = (float)(right - left), dh = (float)(bottom - top);
        // A zero GUI size would divide by zero: one GUI unit per pixel instead.
        t.sx = gw > 0 ? dw / gw : 1.0f;
        t.sy = gh > 0 ? dh / gh : 1.0f;
        t.ox = -dw * 0.5f, t.oy = -dh * 0.5f;
    }
    // A scale of 0 from the settings would otherwise divide by zero in Build and in the visible
    // rectangle.
    if (t.sx == 0) t.sx = 1.0f;
    if (t.sy == 0) t.sy = 1.0f;
    Build(t.sx, t.sy, t.ox, t.oy, W, H, matrix, inverse);
    return t;
}

void Display_GetGuiVisibleRect(Matrix4* matrix, Matrix4* inverse, float out[4])
{
    const GuiTransform t = Display_GetGuiMatrices(matrix, inverse);
    const float W = (float)GR_Window_GetWidth(), H = (float)GR_Window_GetHeight();
    // Solves edge = unit * scale + offset for the unit. Rounding goes outwards so partly visible
    // units are not culled: W 800, sx 3 and ox -400 give 0 to 267.
    out[0] = std::floor((-W * 0.5f - t.ox) / t.sx);
    out[1] = std::floor((-H * 0.5f - t.oy) / t.sy);
    out[2] = std::ceil((W * 0.5f - t.ox) / t.sx);
    out[3] = std::ceil((H * 0.5f - t.oy) / t.sy);
}

void Display_BeginGui()
{
    const int32_t W = GR_Window_GetWidth(), H = GR_Window_GetHeight();
    // This also flushes the batch, so pending vertices are drawn before the matrices change.
    GR_SetViewport(0, 0, W, H);
    Matrix4 projection;
    Matrix4::Ortho(&projection, (float)W, -(float)H * (float)g_GR_TargetFlag, 1.0f, 32000.0f);
    GR_SetMatrix(MATRIX_PROJECTION, &projection);
    g_GR_Projection = {1, 1.0f, 32000.0f};
    Apply();
}

void Display_SetGuiTransform()
{
    Apply();
}
