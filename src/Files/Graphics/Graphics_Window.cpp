// The current matrices (see the header).
#include "Files/Graphics/Graphics_Window.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/IO/IO_Input.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Instance/Room_Data.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

// Keeps the matrices that drawing uses and the window state that turns window positions into room
// positions. Each setter stores its inputs in s_matrices and lets Recompute rebuild the products
// from them. A window position goes through Sizes, which fills in unset sizes, Offsets for the
// letterbox, WindowToPort for the port scale and MapThroughPort, which undoes the camera's
// projection. GR_View_Set and GR_View_Disable change the ports in g_GR_Window but leave the port
// scales alone, so GR_View_UpdatePortScales has to run after them before the mapping matches the
// new layout.
int32_t g_GR_MatrixChangeCount = 0;
GR_WindowState g_GR_Window;
uint8_t g_GR_FrustumDirty = 1;
uint8_t g_GR_MatricesView2D = 0;

namespace
{
uint32_t s_windowColour = 0xFFFFFFFFu;
Matrix4 s_matrices[5] = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// Passing false reuses the world x view product already in slot 3, which holds only if neither
// world nor view changed since it was built. Slot 4 is rebuilt from slot 3 either way, so the
// order of the two lines matters.
void Recompute(bool worldView)
{
    if (worldView) Matrix4::Multiply(&s_matrices[3], &s_matrices[MATRIX_WORLD], &s_matrices[MATRIX_VIEW]);
    Matrix4::Multiply(&s_matrices[4], &s_matrices[3], &s_matrices[MATRIX_PROJECTION]);
}

void ReapplyCull()
{
    // The front winding depends on which way the projection flips y.
    if (GR_DeviceReady()) GR_GL_SetRenderState(RS_CullMode, g_FixedFunctionState.cullMode);
}
} // namespace

void GR_GetMatrix(int index, Matrix4* out)
{
    GR_DeviceReady(); // what it reports is the device's
    if (index >= 0 && index < 3)
        *out = s_matrices[index];
    else
        Matrix4::Identity(out);
}

// Reaches the two products as well, where GR_GetMatrix gives the identity for 3 and 4. The pointer
// is into the live array: later sets change what it shows, and writing through it would skip the
// flush, the products and the change counter.
Matrix4* GR_GetMatrixPtr(int index)
{
    return index >= 0 && index < 5 ? &s_matrices[index] : nullptr;
}

void GR_SetMatrix(int index, const Matrix4* matrix)
{
    if (!GR_DeviceReady() || !matrix || index < 0 || index > 2) return;
    GR_Batch_Flush();
    s_matrices[index] = *matrix;
    if (index == MATRIX_PROJECTION)
    {
        Recompute(false);
        ReapplyCull();
    }
    else
        Recompute(true);
    ++g_GR_MatrixChangeCount;
    // View and projection shape the frustum; the world matrix (2) does not.
    if (index < 2) g_GR_FrustumDirty = 1;
    g_GR_MatricesView2D = 0;
}

void GR_SetMatrices(const Matrix4* world, const Matrix4* view, const Matrix4* projection)
{
    if (!GR_DeviceReady()) return;
    GR_Batch_Flush();
    if (world) s_matrices[MATRIX_WORLD] = *world;
    if (view) s_matrices[MATRIX_VIEW] = *view;
    if (projection) s_matrices[MATRIX_PROJECTION] = *projection;
    if (view || projection) g_GR_FrustumDirty = 1;
    // The full rebuild also covers a projection passed in the same call, because slot 4 is
    // computed after all the stores.
    if (world || view)
        Recompute(true);
    else if (projection)
        Recompute(false);
    if (projection) ReapplyCull();
    ++g_GR_MatrixChangeCount;
    g_GR_MatricesView2D = 0;
}

// Needs no ready device and flushes nothing. The products are set directly, since a product of
// identities is the identity.
void GR_ResetMatrices()
{
    for (Matrix4& m : s_matrices)
        Matrix4::Identity(&m);
    ++g_GR_MatrixChangeCount;
    g_GR_FrustumDirty = 1;
    g_GR_MatricesView2D = 0;
}

// Has to be called after the matrices are set, because GR_SetMatrix and GR_SetMatrices both clear
// the flag.
void GR_MarkMatricesView2D()
{
    if (GR_DeviceReady()) g_GR_MatricesView2D = 1;
}

void GR_Window_SetColour(uint32_t colour)
{
    s_windowColour = colour | 0xFF000000u;
}

uint32_t GR_Window_GetColour()
{
    return s_windowColour & 0xFFFFFFu;
}

// =============================================================================
// [SECTION] view ports and window mapping
// =============================================================================

namespace
{
// Float to int toward zero, saturated (a huge or NaN position maps somewhere
// harmless instead of being undefined).
int32_t Trunc(float v)
{
    // Only NaN differs from itself.
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; the next one up is 2^31 itself, which an int32_t
    // cannot hold, so the cast must not see it.
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return (int32_t)v;
}
// In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(float v)
{
    return Trunc(std::nearbyint(v));
}

// The sizes the mapping works with. The window and device sizes are the
// platform's; until it gives them they are the display's, and the application
// surface is the render size until the surface code gives its own.
struct MappingSizes
{
    float windowW, windowH, deviceW, deviceH, surfaceW, surfaceH;
};
MappingSizes Sizes()
{
    const GR_WindowState& w = g_GR_Window;
    int32_t rw = 0, rh = 0;
    GR_GetRenderSize(&rw, &rh);
    // The device size further down falls back to this resolved window size, so with neither set
    // both end up as the display size.
    const int32_t ww = w.windowWidth > 0 ? w.windowWidth : GR_GetDisplayWidth();
    const int32_t wh = w.windowHeight > 0 ? w.windowHeight : GR_GetDisplayHeight();
    MappingSizes s;
    s.windowW = (float)ww;
    s.windowH = (float)wh;
    s.deviceW = (float)(w.deviceWidth > 0 ? w.deviceWidth : ww);
    s.deviceH = (float)(w.deviceHeight > 0 ? w.deviceHeight : wh);
    s.surfaceW = (float)(w.appSurfaceWidth > 0 ? w.appSurfaceWidth : rw);
    s.surfaceH = (float)(w.appSurfaceHeight > 0 ? w.appSurfaceHeight : rh);
    return s;
}

bool Letterboxed()
{
    return g_GR_KeepAspect == 1 && g_GR_Window.appSurfaceEnabled == 1;
}

// A zero-sized surface or window leaves no letterbox (nothing to divide by).
void Offsets(const MappingSizes& s, int32_t* ox, int32_t* oy)
{
    *ox = *oy = 0;
    if (!Letterboxed() || s.surfaceW <= 0 || s.surfaceH <= 0) return;
    // A window narrower than the surface's shape gets bars above and below, else left and right. A
    // 1600 x 900 surface in a 1000 x 1000 window needs 562.5 rows, so oy is 218.75 rounded to 219.
    // An 800 x 600 surface in a 2000 x 900 window needs 1200 columns, so ox is 400.
    const float a = s.surfaceW / s.surfaceH;
    if (s.windowW / a < s.windowH)
        *oy = RoundEven((s.windowH - (s.surfaceH / s.surfaceW) * s.windowW) * 0.5f);
    else
        *ox = RoundEven((s.windowW - a * s.windowH) * 0.5f);
}

// Window position to application-surface position, scaled by the port scale.
void WindowToPort(const MappingSizes& s, int32_t ox, int32_t oy, int32_t wx, int32_t wy, int32_t* px,
                  int32_t* py)
{
    // The letterbox is taken off first, then the rest is scaled to the surface and divided by the
    // port scale. With device width 1920, no offset, surface width 960 and port scale 2, window x
    // 960 gives 960 / 1920 / 2 * 960 = 240, the middle of a 480 wide port span.
    const GR_WindowState& w = g_GR_Window;
    *px = Trunc(s.surfaceW / (s.deviceW - 2.0f * (float)ox) / w.portScaleX * (float)(wx - ox));
    *py = Trunc(s.surfaceH / (s.deviceH - 2.0f * (float)oy) / w.portScaleY * (float)(wy - oy));
}

// True when both the port and the room's own view record are visible and that record has no
// surface of its own (-1). A negative index is not checked here; callers pass loop indices from 0
// up.
bool IsScreenView(int32_t i)
{
    const CRoomData* room = Run_CurrentRoomData();
    if (!room || i >= ROOM_VIEW_COUNT || !g_GR_Window.ports[i].visible) return false;
    const RoomView* v = room->views[i];
    return v && v->visible && v->surfaceId == -1;
}

bool AnyScreenView()
{
    for (int32_t i = 0; i < GR_VIEW_PORT_COUNT; ++i)
        if (IsScreenView(i)) return true;
    return false;
}

// Left and top edges belong to the port, right and bottom do not, so of two ports meeting at x 320
// only the right one holds 320.
bool Contains(const GR_ViewPort& p, int32_t px, int32_t py)
{
    return p.portX <= (float)px && (float)px < p.portX + p.portWidth && p.portY <= (float)py &&
           (float)py < p.portY + p.portHeight;
}

// A null result has two meanings: the port was unusable and the outputs are untouched, or the port
// has no camera and the outputs hold port units. The camera is returned even when convert is
// false.
CCamera* MapThroughPort(const MappingSizes& s, int32_t ox, int32_t oy, int32_t i, int32_t wx, int32_t wy,
                        int32_t* outX, int32_t* outY, bool convert)
{
    if (i < 0 || i >= GR_VIEW_PORT_COUNT) return nullptr;
    const GR_ViewPort& p = g_GR_Window.ports[i];
    if (!p.visible || p.portWidth == 0 || p.portHeight == 0) return nullptr;
    int32_t px, py;
    WindowToPort(s, ox, oy, wx, wy, &px, &py);
    int32_t x = px - Trunc(p.portX), y = py - Trunc(p.portY);
    CCamera* camera = g_CameraManager.GetCamera(p.cameraId);
    if (convert && camera)
    {
        // The inverse matrix read next is out of date while the view is dirty.
        if (camera->IsViewDirty()) camera->RebuildFromView();
        const float* m = camera->m_invViewProj.m;
        // Port units become -1..1 across the port: x 100 in a 400 wide port gives -0.5.
        const float nx = (float)x / p.portWidth * 2.0f - 1.0f, ny = (float)y / p.portHeight * 2.0f - 1.0f;
        // Transforms the point with z 0 and w 1 and without dividing by the resulting w, which
        // fits projections without perspective. The added 0.5 makes the truncation round positive
        // results to the nearest unit.
        x = Trunc(m[12] + nx * m[0] + ny * m[4] + 0.5f);
        y = Trunc(m[13] + nx * m[1] + ny * m[5] + 0.5f);
    }
    *outX = x;
    *outY = y;
    return camera;
}
} // namespace

// Port rectangles, cameras and window sizes keep their values; the cleared visible flag is what
// takes a port out of use.
void GR_Window_InitGlobals()
{
    for (GR_ViewPort& p : g_GR_Window.ports)
        p.visible = 0;
    g_GR_Window.visiblePorts = 0;
    g_GR_Window.appSurfaceEnabled = g_GR_Window.appSurfaceRequested = 1;
}

void GR_Window_SetInitialSize(int32_t width, int32_t height)
{
    GR_WindowState& w = g_GR_Window;
    w.initialWidth = w.deviceWidth = width;
    w.initialHeight = w.deviceHeight = height;
}
int32_t GR_Window_GetInitialWidth()
{
    return g_GR_Window.initialWidth;
}
int32_t GR_Window_GetInitialHeight()
{
    return g_GR_Window.initialHeight;
}
void GR_Window_SetMinWidth(int32_t value)
{
    g_GR_Window.minWidth = value;
}
void GR_Window_SetMaxWidth(int32_t value)
{
    g_GR_Window.maxWidth = value;
}
void GR_Window_SetMinHeight(int32_t value)
{
    g_GR_Window.minHeight = value;
}
void GR_Window_SetMaxHeight(int32_t value)
{
    g_GR_Window.maxHeight = value;
}
int32_t GR_Window_GetMinWidth()
{
    return g_GR_Window.minWidth;
}
int32_t GR_Window_GetMaxWidth()
{
    return g_GR_Window.maxWidth;
}
int32_t GR_Window_GetMinHeight()
{
    return g_GR_Window.minHeight;
}
int32_t GR_Window_GetMaxHeight()
{
    return g_GR_Window.maxHeight;
}

void GR_View_Set(int32_t index, int32_t surfaceId, int32_t cameraId, float portX, float portY,
                 float portWidth, float portHeight, float viewX, float viewY, float viewWidth,
                 float viewHeight, float angle)
{
    if (index < 0 || index >= GR_VIEW_PORT_COUNT) return;
    GR_ViewPort& p = g_GR_Window.ports[index];
    // Counted only on the change from hidden to visible, so setting a visible port again keeps
    // visiblePorts right. GR_View_Disable mirrors this.
    if (!p.visible) ++g_GR_Window.visiblePorts;
    p.visible = 1;
    p.surfaceId = surfaceId;
    p.cameraId = cameraId;
    p.portX = portX, p.portY = portY, p.portWidth = portWidth, p.portHeight = portHeight;
    p.viewX = viewX, p.viewY = viewY, p.viewWidth = viewWidth, p.viewHeight = viewHeight;
    p.angle = angle;
}

void GR_View_Disable(int32_t index)
{
    if (index < 0 || index >= GR_VIEW_PORT_COUNT) return;
    GR_ViewPort& p = g_GR_Window.ports[index];
    if (p.visible) --g_GR_Window.visiblePorts;
    p.visible = 0;
}

void GR_View_UpdatePortScales()
{
    GR_WindowState& w = g_GR_Window;
    float left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const GR_ViewPort& p : w.ports)
    {
        if (!p.visible) continue;
        // The first visible port seeds the bounds instead of 0: a lone port from 100 to 500 spans
        // 400, not 500.
        if (!any || p.portX < left) left = p.portX;
        if (!any || p.portY < top) top = p.portY;
        if (!any || p.portX + p.portWidth > right) right = p.portX + p.portWidth;
        if (!any || p.portY + p.portHeight > bottom) bottom = p.portY + p.portHeight;
        any = true;
    }
    const MappingSizes s = Sizes();
    // A 960 wide surface over ports spanning 480 gives 2, which WindowToPort divides by.
    w.portScaleX = any && right > left ? s.surfaceW / (right - left) : 1.0f;
    w.portScaleY = any && bottom > top ? s.surfaceH / (bottom - top) : 1.0f;
}

void GR_Window_GetLetterbox(int32_t* offsetX, int32_t* offsetY)
{
    Offsets(Sizes(), offsetX, offsetY);
}

void GR_Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    const MappingSizes s = Sizes();
    int32_t ox, oy;
    Offsets(s, &ox, &oy);
    *left = 0, *top = 0, *right = Trunc(s.windowW), *bottom = Trunc(s.windowH);
    if (!Letterboxed() || s.surfaceW <= 0 || s.surfaceH <= 0) return;
    const float a = s.surfaceW / s.surfaceH;
    // Same test as in Offsets, so the edge matches the offset. The far edge is measured from the
    // rounded offset: for the 1600 x 900 surface in a 1000 x 1000 window, top is 219 and bottom is
    // 219 + 562.5, rounded to 782.
    if (s.windowW / a < s.windowH)
    {
        *top = oy;
        *bottom = RoundEven((float)oy + (s.surfaceH / s.surfaceW) * s.windowW);
    }
    else
    {
        *left = ox;
        *right = RoundEven((float)ox + a * s.windowH);
    }
}

CCamera* GR_View_WindowToRoom(int32_t index, int32_t wx, int32_t wy, int32_t* outX, int32_t* outY,
                              bool convert)
{
    const MappingSizes s = Sizes();
    int32_t ox, oy;
    Offsets(s, &ox, &oy);
    return MapThroughPort(s, ox, oy, index, wx, wy, outX, outY, convert);
}

void GR_View_RoomToWindow(int32_t index, int32_t* outX, int32_t* outY, float rx, float ry)
{
    *outX = RoundEven(rx);
    *outY = RoundEven(ry);
    // From here on, each early return leaves the rounded room position as the answer.
    if (index < 0 || index >= GR_VIEW_PORT_COUNT) return;
    const GR_ViewPort& p = g_GR_Window.ports[index];
    if (!p.visible || p.viewWidth == 0 || p.viewHeight == 0) return;
    CCamera* camera = g_CameraManager.GetCamera(p.cameraId);
    if (!camera) return;
    const float* m = camera->m_viewProj.m;
    // Projects the room point at z 0. After the division by W, -1..1 is spread over the port: 0 in
    // a port at 100 that is 400 wide lands on 300. Letterbox and port scale are not applied.
    const float X = rx * m[0] + ry * m[4] + m[12], Y = rx * m[1] + ry * m[5] + m[13];
    const float W = rx * m[3] + ry * m[7] + m[15];
    *outX = Trunc((X / W * 0.5f + 0.5f) * p.portWidth + p.portX);
    *outY = Trunc((Y / W * 0.5f + 0.5f) * p.portHeight + p.portY);
}

namespace
{
// The ports from 31 down to 0 that show a screen view: the first whose port
// holds the position. Each one tried writes its mapping of the position.
int32_t FindPort(int32_t wx, int32_t wy, int32_t* outX, int32_t* outY, bool convert)
{
    if (!g_CurrentRoom || !AnyScreenView()) return -1;
    const MappingSizes s = Sizes();
    int32_t ox, oy;
    Offsets(s, &ox, &oy);
    for (int32_t i = GR_VIEW_PORT_COUNT - 1; i >= 0; --i)
    {
        if (!IsScreenView(i)) continue;
        MapThroughPort(s, ox, oy, i, wx, wy, outX, outY, convert);
        int32_t px, py;
        // The hit test needs its own port position, because the mapping above may already have
        // been converted to room units.
        WindowToPort(s, ox, oy, wx, wy, &px, &py);
        if (Contains(g_GR_Window.ports[i], px, py)) return i;
    }
    return -1;
}
} // namespace

int32_t GR_View_FindAtWindowPos(int32_t wx, int32_t wy)
{
    int32_t x = 0, y = 0;
    return FindPort(wx, wy, &x, &y, true);
}

RoomView* GR_View_FindRecordAtWindowPos(int32_t wx, int32_t wy, int32_t* outX, int32_t* outY, bool convert)
{
    // The outputs can be written even when null is returned, since ports are mapped before they
    // are tested.
    const int32_t i = FindPort(wx, wy, outX, outY, convert);
    const CRoomData* room = Run_CurrentRoomData();
    return room && i >= 0 && i < ROOM_VIEW_COUNT ? room->views[i] : nullptr;
}

void GR_Window_ToRoom(int32_t wx, int32_t wy, int32_t* outX, int32_t* outY, bool convert)
{
    const MappingSizes s = Sizes();
    int32_t ox, oy;
    Offsets(s, &ox, &oy);
    const CRoomData* room = Run_CurrentRoomData();
    if (room && AnyScreenView())
    {
        for (int32_t i = GR_VIEW_PORT_COUNT - 1; i >= 0; --i)
        {
            if (!IsScreenView(i)) continue;
            MapThroughPort(s, ox, oy, i, wx, wy, outX, outY, convert);
            int32_t px, py;
            WindowToPort(s, ox, oy, wx, wy, &px, &py);
            const GR_ViewPort& p = g_GR_Window.ports[i];
            // Below the bottom port edge the lowest port still answers.
            if (p.portX <= (float)px && (float)px < p.portX + p.portWidth && p.portY <= (float)py &&
                ((float)py < p.portY + p.portHeight || i == 0))
                return;
        }
        // No port held the position. The outputs keep the last mapping written, from the lowest
        // screen view that could be mapped, or the caller's values if none could.
        return;
    }
    // Without screen views the whole room is stretched over the device area inside the letterbox:
    // a 640 wide room on a 1280 wide device turns x 320 into 160. Without a room only the offset
    // is removed.
    float scaleX = 1, scaleY = 1;
    if (room)
    {
        scaleX = (float)room->width / (s.deviceW - 2.0f * (float)ox);
        scaleY = (float)room->height / (s.deviceH - 2.0f * (float)oy);
    }
    *outX = Trunc(scaleX * (float)(wx - ox));
    *outY = Trunc(scaleY * (float)(wy - oy));
}

int32_t GR_View_GetMouseX(int32_t index)
{
    int32_t x = IO_GetRawMouseX(0), y = IO_GetRawMouseY(0);
    // The position goes in by value, so x and y can also be the outputs. Both are needed for one
    // result, because a rotated camera mixes the axes.
    GR_View_WindowToRoom(index, x, y, &x, &y, true);
    return x;
}

int32_t GR_View_GetMouseY(int32_t index)
{
    int32_t x = IO_GetRawMouseX(0), y = IO_GetRawMouseY(0);
    GR_View_WindowToRoom(index, x, y, &x, &y, true);
    return y;
}

int32_t GR_Window_GetMouseX()
{
    return IO_GetRawMouseX(0);
}
int32_t GR_Window_GetMouseY()
{
    return IO_GetRawMouseY(0);
}

namespace
{
void ViewsMouse(int32_t device, int32_t* x, int32_t* y)
{
    *x = IO_GetRawMouseX(device);
    *y = IO_GetRawMouseY(device);
    // The raw position is stored first and remains the answer when there is no room or no port
    // maps it.
    if (g_CurrentRoom) GR_Window_ToRoom(*x, *y, x, y, true);
}
} // namespace

int32_t GR_Window_GetViewsMouseX(int32_t device)
{
    if (device < 0 || device > 9) return 0;
    int32_t x, y;
    ViewsMouse(device, &x, &y);
    return x;
}

int32_t GR_Window_GetViewsMouseY(int32_t device)
{
    if (device < 0 || device > 9) return 0;
    int32_t x, y;
    ViewsMouse(device, &x, &y);
    return y;
}

int32_t GR_Window_GetWidth()
{
    return Trunc(Sizes().windowW);
}
int32_t GR_Window_GetHeight()
{
    return Trunc(Sizes().windowH);
}

// The new copy is complete before the old caption is freed, so text may be the current caption,
// and a failed allocation leaves the old one in place.
void GR_Window_SetCaption(const char* text)
{
    const size_t n = text ? strlen(text) : 0;
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (!copy) return;
    if (n) memcpy(copy, text, n);
    copy[n] = 0;
    MemMgr_Free(g_GR_Window.caption);
    g_GR_Window.caption = copy;
}

void GR_Window_FreeCaption()
{
    MemMgr_Free(g_GR_Window.caption);
    g_GR_Window.caption = nullptr;
}

// The pointer is good only until the next GR_Window_SetCaption or GR_Window_FreeCaption.
const char* GR_Window_GetCaption()
{
    return g_GR_Window.caption;
}

void GR_Window_SetCursor(int32_t kind)
{
    g_GR_Window.cursor = kind;
}
