// Surfaces: off-screen render targets that scripts create, draw into, draw with
// and free by id, and the stack of saved render targets behind
// surface_set_target and surface_reset_target.
//
// A surface is a colour texture page with a framebuffer plus, while the depth
// switch is on at its creation, a second page in the depth format (8) that is
// its depth and stencil buffer. The application surface is an ordinary surface
// whose id the run state keeps; its size is cached there, so its size queries
// never look at the table.
//
// The target stack holds at most 17 entries. Setting stage 0 pushes the current
// viewport, the active camera (its id, view rectangle and matrices; without one
// the view area and the current matrices), the sprite-culling switch and the
// five current targets, then shows the surface through the default camera; a
// reset pops them back and applies the saved camera again. A camera destroyed
// meanwhile is marked as gone in the entries that saved it. A set that fails
// after its entry was pushed pops it again, so every refused set leaves the
// stack as it was. Stages 1..3 replace their colour target without a push.
//
// Surface ids come from a counter that only grows (ids still in use are skipped);
// the table is emptied with the texture table (device start and end).
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"

#include <cstdint>

class TBitmap;

// The frame-draw state beside the run state's application surface id, size and
// pending resize, kept with the surfaces it chooses between: the draw pass of
// the frame (Run/GR_RoomDraw) runs it, the target stack reads whether the GUI
// pass is drawing. The settings are the builtins'; the rest is the pass's own.
struct FrameDrawState
{
    bool surfaceEnable = true;   // application_surface_enable
    bool surfaceInUse = true;    // the setting as the previous frame saw it
    int32_t rememberedWidth = -1, rememberedHeight = -1; // taken back when switched on again
    bool inGuiPass = false;
    uint64_t targetRestoreMicros = 0; // the debug overlay's statistics read and reset it
};
extern FrameDrawState g_FrameDraw;

struct CSurface
{
    int32_t id = 0;
    int32_t colourPage = 0; // texture page; -1 after its textures were released
    int32_t depthPage = 0;  // texture page; -1 without a depth buffer
    int32_t width = 0, height = 0;
};

inline constexpr int32_t SURFACE_STACK_SIZE = 17;
inline constexpr int32_t SURFACE_NO_CAMERA = -1;
inline constexpr int32_t SURFACE_CAMERA_GONE = -2;

struct SurfaceStackEntry
{
    int32_t viewport[4];
    float viewX, viewY, viewWidth, viewHeight, viewAngle;
    Matrix4 view, projection;
    int32_t cameraId;
    uint8_t spriteCull;
    int32_t colourTargets[4];
    int32_t depthTarget;
};

// ---- table and queries ----
CSurface* GR_Surface_Find(int32_t id);
bool GR_Surface_Exists(int32_t id);
int32_t GR_Surface_GetWidth(int32_t id);        // -1 without a record
int32_t GR_Surface_GetHeight(int32_t id);       // -1 without a record
int32_t GR_Surface_GetTexture(int32_t id);      // colour page or -1
int32_t GR_Surface_GetDepthTexture(int32_t id); // depth page or -1
bool GR_Surface_HasDepth(int32_t id);
int32_t GR_Surface_GetFormat(int32_t id); // 0 without a record or texture
const char* GR_Surface_GetFormatName(int32_t format);
bool GR_Surface_IsFormatValid(int32_t format);
bool GR_Surface_IsOnTargetStack(int32_t id);
int32_t GR_Surface_Count();

// ---- life cycle ----
// id < 0 asks for a new id; a non-negative id must be a record being re-created.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
bool GR_Surface_ReleaseTextures(int32_t id);
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
// The application surface only with force.
void GR_Surface_Free(int32_t id, bool force);
void GR_Surface_FreeAll();
// The table emptied without freeing pages (the texture table is going with them).
void GR_Surface_ForgetAll();
// The depth switch: new surfaces get a depth page while it is on.
void GR_Surface_SetDepthEnabled(bool enabled);
bool GR_Surface_GetDepthEnabled();

// ---- targets ----
bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId);
bool GR_Surface_ResetTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetExt(int32_t stage);
int32_t GR_Surface_GetDepthTarget();
int32_t GR_Surface_StackCount();
const SurfaceStackEntry* GR_Surface_StackEntry(int32_t index);
void GR_Surface_ForgetCamera(int32_t cameraId);

// ---- drawing a surface (its colour page) ----
bool GR_Surface_Draw(int32_t id, float x, float y);
bool GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xScale, float yScale,
                        float angle, float alpha);
// Copies the whole surface into the current target when that is the bottom
// target of exactly the surface's size, with every colour channel written and an
// identity world matrix: then a framebuffer copy gives the same pixels as a
// textured quad drawn 1:1 without blending, and on a software rasteriser it costs a
// fraction of a shaded full-screen pass. False (nothing done) whenever the quad
// could differ; the caller draws it then.
bool GR_Surface_CopyWholeToTarget(int32_t id);
bool GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height,
                              float alpha);
// A missing surface is reported ("Trying to use non-existing surface.") and gives false.
bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height,
                         float x, float y, float xScale, float yScale, float alpha);
bool GR_Surface_DrawGeneral(int32_t id, const uint32_t (&colours)[4], float left, float top, float width,
                            float height, float x, float y, float xScale, float yScale, float angle,
                            float alpha);
bool GR_Surface_DrawTiled(int32_t id, bool tileX, bool tileY, uint32_t colour, float x, float y, float xScale,
                          float yScale, float regionLeft, float regionTop, float regionWidth,
                          float regionHeight, float alpha);

// ---- capture ----
// A new 32-bit bitmap of the rectangle, top row first; the part outside the
// surface is transparent black. Null for a missing surface or a format other than
// 6. The caller deletes it.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
