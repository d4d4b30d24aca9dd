// Drawing a room's layers: the per-layer frame (depth, begin and end scripts)
// and the drawers of the element kinds a layer holds.
//
// Options: none. Main thread only, inside the room draw.
#pragma once
#include "Files/Code/Code_Main.h"
#include <cstdint>

struct CLayer;
struct CLayerElement;
class CInstance;

// The visible area (left, top, right, bottom in room units) the drawers cull against.
struct LayerDrawArea
{
    float left, top, right, bottom;
};

// A layer's effect around its drawing: begin and end with the draw event being
// run published, and abandon after an error thrown between the two, which gives a
// filter's target back. The effects sit on the floor above, so
// Files/Effect/Effect_FilterHost.cpp fills this in before main; left empty, a
// layer draws without its effect.
struct LayerEffects
{
    void (*begin)(CLayer* layer, int32_t eventType, int32_t eventNumber) = nullptr;
    void (*end)(CLayer* layer, int32_t eventType, int32_t eventNumber) = nullptr;
    void (*abandon)(CLayer* layer) = nullptr;
};
extern LayerEffects g_LayerEffects;

// Draws every visible layer of the current room whose draw space has a bit in
// spaceMask, from the tail of the room's layer list to its head. A layer's
// scripts and draw events change the world as a step does; the frame that calls
// the pass knows how to apply those changes and hands that in as
// applyPendingChanges, run after each layer (null: none are applied).
void Layer_DrawElements(const LayerDrawArea& area, int32_t spaceMask, void (*applyPendingChanges)());

// The drawing depth of a layer pass: the forced depth when a script forces one
// (already clamped when it was set), else the layer's own depth.
void Layer_SetDrawDepth(const CLayer* layer);

// Brackets the drawing of a UI layer drawn in a view (draw space 2; other
// layers: nothing): the active camera's begin script runs and the layer's
// elements are laid out in the view's own units, from (0, 0) at the port's
// corner; the end restores the viewport and the camera's view.
void Layer_BeginViewSpace(CLayer* layer);
void Layer_EndViewSpace(CLayer* layer);

// Runs one layer script (a script index, -1 none, or a method) with the layer id
// and the event published; the published event values are restored afterwards.
void Layer_RunScript(int32_t layerId, const RValue& value, int32_t eventType, int32_t eventSubtype);
// The instance layer scripts given as indices run on (id 0, at 0, 0); made on
// first use, let go of when the room's elements are finalised.
CInstance* Layer_ScriptInstance();
void Layer_FreeScriptInstance();

// 1 when the instance is deactivated and was not drawn, else 0.
int32_t Layer_DrawInstanceElement(CLayerElement* element);
// An instance by its Draw event, or else by its sprite; instances made after
// Layer_BeginDrawRound (round) wait for the next round.
void Layer_DrawInstance(CInstance* inst);
void Layer_BeginDrawRound(int64_t round);
int32_t Layer_DrawnEventCount(); // Draw events run since the round began

void Layer_DrawBackgroundElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element);
void Layer_DrawLegacyTilesElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element);
void Layer_DrawSpriteElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element);
void Layer_DrawTileElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element);
// A text element: its origin (or anchor point) placed at (x, y) through its
// scale and angle, then drawn as a text block.
void Layer_DrawTextElement(CLayerElement* element);

// Text laid out in a frame at the origin of the world transform. Wrapped text
// that overflows its frame by more than 2 units is clipped to the frame through
// the stencil (clips nest, up to LAYER_TEXT_CLIP_DEPTH); the touched render
// states are put back afterwards.
struct FontEffects;
void Layer_DrawTextBlock(const char* text, int32_t font, uint32_t colour, int32_t alignment, bool wrap,
                         int32_t wrapMode, const FontEffects* effects, int32_t effectFlags, float alpha,
                         float frameWidth, float frameHeight, float charSpacing, float lineSpacing,
                         float paragraphSpacing);
// Nine render states: stencil reference, enable, function, pass operation,
// colour write, depth write, alpha test, alpha reference, alpha function;
// 0xCAFEBABE leaves a state unchanged.
inline constexpr int32_t LAYER_TEXT_CLIP_STATES = 9, LAYER_TEXT_CLIP_DEPTH = 32;
struct LayerTextClipBlock
{
    uint32_t states[LAYER_TEXT_CLIP_STATES];
};
void Layer_ApplyStateBlock(const LayerTextClipBlock& block);
int32_t Layer_TextClipCount(); // clips active (0 between texts)

// Fills the whole render target with colour (alpha in the top byte).
void Layer_FillTarget(uint32_t colour);
