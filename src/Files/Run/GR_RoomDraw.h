// The frame's draw pass: the application surface kept in step with its
// settings, the pre-draw event over the window, each visible view of the room
// (or the whole room as one view) through its camera and port, the post-draw
// event, the application surface copied onto the back buffer, the GUI pass in
// GUI units, the surface-stack check and the cursor sprite.
//
// Draw event subtypes: 76 pre-draw, 72 draw begin, 0 draw, 73 draw end, 77
// post-draw, 74 GUI begin, 64 GUI draw, 75 GUI end.
//
// Called by the frame's draw step inside the frame bracket; it presents nothing
// itself. Called outside a bracket (tests, tools) it opens one and ends it with
// a present request. Without a device the events still run (their drawing does
// nothing) and no application surface is made. Instances made during the pass
// are drawn from the next frame on.
#pragma once
#include "Files/Graphics/GR_Surface.h" // FrameDrawState, g_FrameDraw: the settings the pass runs with

#include <cstdint>

struct LayerDrawArea;


// At archive load: the settings and the GUI size back to their start values.
void Room_ResetFrameDraw();
void Room_DrawFrame();
// How many Draw events the last Room_DrawFrame dispatched (tests, statistics).
int32_t Room_DrawnInstanceCount();

// One view's layers: the visible area, depth and stencil cleared when the room
// clears its display buffer, then draw begin, the elements of room and
// view-space layers, draw end.
void View_DrawLayers(const LayerDrawArea& area, float width, float height);
// Event (type, subtype) layer by layer over the layers whose draw space has a
// bit in spaceMask (3: room and view-space layers, 4: GUI-space layers), with
// the visible area set to area. Returns early when no live instance has it.
void Layer_DrawEventPass(const LayerDrawArea& area, int32_t type, int32_t subtype, int32_t spaceMask);
// The pre-draw form: every visible layer, no view-space set-up, no depth; the
// target cleared to the window colour just before the first dispatch when
// clearFirst is set. True when an instance ran the event.
bool Layer_PreDrawEventPass(const LayerDrawArea& area, int32_t type, int32_t subtype, bool clearFirst);
// The application surface stretched into the rectangle (letterboxed by its
// aspect with keepAspect), with culling, depth, blending, alpha test, fog and
// stencil off and no shader for the copy when setStates.
void Display_DrawAppSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                            bool setStates);
// Whether anything outside the game sees the game view's pixels (a window shows
// them, frames are dumped). True unless the platform says otherwise; with it
// false, and no builtin that reads the game view reachable by the game, the
// frame leaves the application surface where it is instead of copying it into
// a game view nobody reads (the surface itself is drawn as always).
extern bool g_GR_GameViewWatched;
