// The window side of the graphics layer: the window colour and the
// three current matrices (view, projection, world) with their two products,
// kept contiguously as view, projection, world, world x view, world x view x
// projection.
//
// Every successful set flushes the vertex batch first (what is batched was
// meant for the old matrices), bumps the change counter (the fixed-function
// programs compare it to decide a re-upload) and, for view or projection, marks
// the frustum dirty. A set before the device is ready changes nothing.
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"

#include <cstdint>

enum
{
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
};

extern int32_t g_GR_MatrixChangeCount;
extern uint8_t g_GR_FrustumDirty;
// 1 while the current view and projection are those GR_SetView2D made; any other
// successful set clears it.
extern uint8_t g_GR_MatricesView2D;

// Copies matrix 0 (view), 1 (projection) or 2 (world); other indices give the identity.
void GR_GetMatrix(int index, Matrix4* out);
// The current matrix 0..4 (null for other indices).
Matrix4* GR_GetMatrixPtr(int index);
void GR_SetMatrix(int index, const Matrix4* matrix);
// Each non-null matrix is stored; the products are recomputed once.
void GR_SetMatrices(const Matrix4* world, const Matrix4* view, const Matrix4* projection);
// All five to the identity (device start).
void GR_ResetMatrices();
// Marks the current matrices as set by a 2-D view (when the device is ready).
void GR_MarkMatricesView2D();

// The window colour (red in the low byte; 0xFFFFFF at start): stored opaque,
// returned without the top byte.
void GR_Window_SetColour(uint32_t colour);
uint32_t GR_Window_GetColour();

// ---- view ports -------------------------------------------------------------------
// Where each view of the room is drawn (port rectangle, in application-surface
// pixels when the port scale is 1), what it shows and through which camera.
inline constexpr int32_t GR_VIEW_PORT_COUNT = 32;
struct GR_ViewPort
{
    uint8_t visible = 0;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float portX = 0, portY = 0, portWidth = 0, portHeight = 0;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

// The window side of the mapping between window pixels and the room; reset
// together by GR_Window_InitGlobals.
struct GR_WindowState
{
    GR_ViewPort ports[GR_VIEW_PORT_COUNT];
    int32_t visiblePorts = 0;
    // The drawable and the size the mouse mapping divides by; 0 = the display size.
    int32_t windowWidth = 0, windowHeight = 0;
    int32_t deviceWidth = 0, deviceHeight = 0;
    // The size given at window creation; the limits scripts set, kept for the
    // platform (which ignores them on this device).
    int32_t initialWidth = 0, initialHeight = 0;
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
    // The application surface's size; 0 = the render size.
    int32_t appSurfaceWidth = 0, appSurfaceHeight = 0;
    uint8_t appSurfaceEnabled = 1, appSurfaceRequested = 1;
    float portScaleX = 1, portScaleY = 1;
    int32_t cursor = 0;
    char* caption = nullptr; // owned
    uint8_t visible = 1;     // window_set_visible's, for a run without a window
};
extern GR_WindowState g_GR_Window;

// Clears every port and both application-surface flags to 1 (start-up).
void GR_Window_InitGlobals();
// Window creation: the initial size, which is also the device window size the
// mouse mapping divides by.
void GR_Window_SetInitialSize(int32_t width, int32_t height);
int32_t GR_Window_GetInitialWidth();
int32_t GR_Window_GetInitialHeight();
void GR_Window_SetMinWidth(int32_t value);
void GR_Window_SetMaxWidth(int32_t value);
void GR_Window_SetMinHeight(int32_t value);
void GR_Window_SetMaxHeight(int32_t value);
int32_t GR_Window_GetMinWidth();
int32_t GR_Window_GetMaxWidth();
int32_t GR_Window_GetMinHeight();
int32_t GR_Window_GetMaxHeight();
// index >= 32 does nothing.
void GR_View_Set(int32_t index, int32_t surfaceId, int32_t cameraId, float portX, float portY,
                 float portWidth, float portHeight, float viewX, float viewY, float viewWidth,
                 float viewHeight, float angle);
void GR_View_Disable(int32_t index);
// The port scales from the visible ports: application-surface size over the
// span of the ports (1 where nothing spans).
void GR_View_UpdatePortScales();
// Port units relative to the port, or (convert, with a camera) room units. The
// outputs are not written for an unused or empty port. Returns the port's camera.
class CCamera;
CCamera* GR_View_WindowToRoom(int32_t index, int32_t wx, int32_t wy, int32_t* outX, int32_t* outY,
                              bool convert);
// Room position to port units through the port's camera.
void GR_View_RoomToWindow(int32_t index, int32_t* outX, int32_t* outY, float rx, float ry);
// The topmost screen view's port under a window position, -1 none.
int32_t GR_View_FindAtWindowPos(int32_t wx, int32_t wy);
struct RoomView;
RoomView* GR_View_FindRecordAtWindowPos(int32_t wx, int32_t wy, int32_t* outX, int32_t* outY, bool convert);
// A port that maps nothing (unused, zero size) reads as the raw window position.
int32_t GR_View_GetMouseX(int32_t index);
int32_t GR_View_GetMouseY(int32_t index);

// ---- window mapping ----------------------------------------------------------------
// The letterbox offsets of the application surface inside the window (0, 0 unless
// the aspect ratio is kept and the application surface is drawn).
void GR_Window_GetLetterbox(int32_t* offsetX, int32_t* offsetY);
// Left, top, right, bottom edges of the application surface inside the window.
void GR_Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The room position under a window position (through the screen views).
void GR_Window_ToRoom(int32_t wx, int32_t wy, int32_t* outX, int32_t* outY, bool convert);
int32_t GR_Window_GetMouseX();
int32_t GR_Window_GetMouseY();
// Device 0 .. 9 (others give 0) in room terms.
int32_t GR_Window_GetViewsMouseX(int32_t device);
int32_t GR_Window_GetViewsMouseY(int32_t device);
int32_t GR_Window_GetWidth();
int32_t GR_Window_GetHeight();
// A copy of text (empty for null); GR_Window_GetCaption is null before the first set.
void GR_Window_SetCaption(const char* text);
const char* GR_Window_GetCaption();
// Frees the caption with the game (the next registration sets it again).
void GR_Window_FreeCaption();
void GR_Window_SetCursor(int32_t kind);
