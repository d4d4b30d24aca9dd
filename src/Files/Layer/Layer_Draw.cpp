// Layer drawing and the element drawers (see the header).
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_DrawSequence.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Font/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Data.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Graphics/GR_DrawTargets.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include <algorithm>
#include <cmath>
#include <exception>

// Draws the running room's layers from the tail of the layer list to its head, passing each
// layer's elements to the drawer for their kind. Layer_BeginDrawRound sets the round that
// instances are checked against, then Layer_DrawElements brackets each layer with view space,
// effects, shader and scripts. Scripts and events may remove layers or cameras, so these are
// looked up again by id after such calls. Layer scripts share one hidden instance, and clipped
// text shares a stack of stencil levels. Batched drawing is flushed before the scissor or stencil
// state it depends on changes.
LayerEffects g_LayerEffects;

namespace
{
// Counts the Draw events that ran this round; an instance that merely shows its sprite is not
// counted.
int32_t s_drawn = 0;
// An instance whose m_createCounter is above this round is left out of the pass.
int64_t s_round = 0;
// Made on first use and kept as a collector root until Layer_FreeScriptInstance.
CInstance* s_scriptInstance = nullptr;

// The alpha byte of a 0..1 alpha: truncated, NaN 0.
uint32_t AlphaByte(float alpha)
{
    // 0.5 gives 127.5 and so 127, while 1.5 gives 382.5 and is held at 255. The test below is
    // written as !(a > 0) because NaN fails every comparison, and casting NaN to an integer is
    // undefined.
    float a = alpha * 255.0f;
    return !(a > 0.0f) ? 0 : a > 255.0f ? 255 : (uint32_t)a;
}

uint32_t Blend(int32_t blend)
{
    // Clears the top byte so that a caller can put an alpha there: a blend of -1 becomes 0xFFFFFF.
    return (uint32_t)blend & 0xFFFFFF;
}

// Tiles are culled on the span they cover, whichever way their scale points.
bool TileVisible(const LayerDrawArea& area, float x1, float y1, float w, float h)
{
    // At x 100 a width of -32 covers 68 to 100, so both ends are sorted before the comparison. A
    // tile that only touches the area's edge still counts as visible.
    float x2 = x1 + w, y2 = y1 + h;
    return std::min(x1, x2) <= area.right && std::min(y1, y2) <= area.bottom && std::max(x1, x2) >= area.left &&
           std::max(y1, y2) >= area.top;
}

// A clip rectangle (left, top, right, bottom, inclusive) as the scissor, offset
// to the viewport while the room's views are on; a view-space layer's rectangle
// is in view units, scaled to the viewport through the active camera.
void SetClip(const CLayer* layer, const float* r)
{
    // A scale of 1 stands unless a view-space layer has a camera with a non-zero size, which also
    // keeps the division off zero. A 1280 wide viewport over a 640 wide view gives sx = 2, so a
    // clip from 10 to 19 starts at 20 and is 20 wide.
    float ox = 0, oy = 0, sx = 1, sy = 1;
    int32_t vx, vy, vw, vh;
    GR_GetViewport(&vx, &vy, &vw, &vh);
    if (layer->drawSpace == LAYER_DRAWSPACE_VIEW)
        if (const CCamera* c = g_CameraManager.GetActiveCamera())
            if (c->GetViewWidth() != 0 && c->GetViewHeight() != 0)
                sx = (float)vw / c->GetViewWidth(), sy = (float)vh / c->GetViewHeight();
    if (g_CurrentRoom && RoomData(g_CurrentRoom)->viewsEnabled) ox = (float)vx, oy = (float)vy;
    // What is already batched belongs to the old scissor and must be drawn before it changes.
    GR_Batch_Flush();
    // The right and bottom edges are inclusive, hence the + 1: 10 to 19 is 10 units.
    GR_SetScissor((int32_t)(r[0] * sx + ox), (int32_t)(r[1] * sy + oy), (int32_t)((r[2] - r[0] + 1) * sx),
                  (int32_t)((r[3] - r[1] + 1) * sy));
}
} // namespace

// ---- instances -------------------------------------------------------------------

void Layer_BeginDrawRound(int64_t round)
{
    // The round must be set before the layers are drawn, since DrawInstance compares each
    // instance's creation counter with it.
    s_round = round;
    s_drawn = 0;
}

int32_t Layer_DrawnEventCount()
{
    return s_drawn;
}

namespace
{
// The walk's own copy of the draw of one instance: the layer pass runs it for
// every instance element, most of them with nothing to draw.
inline __attribute__((always_inline)) void DrawInstance(CInstance* inst)
{
    // Instances made while the pass runs wait for the next frame.
    if (!inst || !(inst->m_Instflags & INSTANCE_VISIBLE) || (inst->m_Instflags & INSTANCE_SKIP_MASK) ||
        inst->m_createCounter > s_round)
        return;
    // Without a Draw event of its own or inherited, an instance shows its sprite.
    if (inst->m_pObject && !inst->m_pObject->FindEvent(8, 0))
    {
        // No sprite index (most instances): nothing to look up or draw.
        if (CSprite* sprite = inst->i_spriteindex >= 0 ? Sprite_Get(inst->i_spriteindex) : nullptr)
        {
            if (inst->m_Instflags & INSTANCE_UNTRANSFORMED)
                sprite->DrawForInstanceSimple(inst);
            else
                sprite->DrawForInstance(inst);
        }
        // The sprite stands in for the event, so nothing is dispatched or counted, even when the
        // sprite index was negative or unknown.
        return;
    }
    // Reached with a Draw event found, or with no object at all. Only a dispatch that returns true
    // counts.
    if (Event_Dispatch((CScriptObject*)inst, (CScriptObject*)inst, 8, 0)) ++s_drawn;
}
} // namespace

void Layer_DrawInstance(CInstance* inst)
{
    DrawInstance(inst);
}

namespace
{
// Layer_DrawInstanceElement, inline for the layer walk, which meets one per instance.
inline __attribute__((always_inline)) int32_t DrawInstanceElement(CLayerElement* element)
{
    // The element may have no instance; that returns 0, so the walk goes on to the next element.
    CInstance* inst = ((CLayerInstanceElement*)element)->instance;
    if (!inst) return 0;
    const uint32_t flags = inst->m_Instflags;
    // The 1 tells Layer_DrawElements that it may end a room layer's walk here; each other outcome
    // returns 0.
    if (flags & INSTANCE_DEACTIVATED) return 1;
    // A sequence's instance track draws the instances it drives.
    const uint32_t bySequence = INSTANCE_IN_SEQUENCE | INSTANCE_DRAWN_BY_SEQUENCE;
    // Both bits must be set: an instance in a sequence that does not draw it is still drawn here.
    if ((flags & bySequence) == bySequence) return 0;
    DrawInstance(inst);
    return 0;
}
} // namespace

int32_t Layer_DrawInstanceElement(CLayerElement* element)
{
    return DrawInstanceElement(element);
}

// ---- layer scripts ---------------------------------------------------------------

CInstance* Layer_ScriptInstance()
{
    if (!s_scriptInstance)
    {
        // No object: the instance runs no events of its own and joins no list.
        s_scriptInstance = new CInstance(0, -1, false, 0.0f, 0.0f);
        // The static pointer alone would not keep the instance alive through a collection, so it
        // is registered as a root.
        GC_AddRoot(s_scriptInstance);
    }
    return s_scriptInstance;
}

void Layer_FreeScriptInstance()
{
    if (!s_scriptInstance) return;
    // The collector frees it once nothing else holds it.
    GC_RemoveRoot(s_scriptInstance);
    // With the pointer cleared, the next Layer_ScriptInstance call makes a fresh instance, and a
    // Layer_RunScript still under way can tell that its own was let go.
    s_scriptInstance = nullptr;
}

void Layer_RunScript(int32_t layerId, const RValue& value, int32_t eventType, int32_t eventSubtype)
{
    const uint32_t kind = value.kind & RVK_MASK;
    // A layer without a script returns before the event globals are touched or the script instance
    // is made.
    if (kind == RVK_Undefined || kind == RVK_Unset) return;
    // The script runs as if it were an event, with the layer id in the object slot. The previous
    // values are kept because this call may itself happen inside an event.
    const int32_t savedObject = g_CurrentEventObject, savedType = g_CurrentEventType,
                  savedNumber = g_CurrentEventNumber;
    g_CurrentEventObject = layerId, g_CurrentEventType = eventType, g_CurrentEventNumber = eventSubtype;
    RValue result = RValue_Undefined();
    if (kind == RVK_Struct)
    {
        // A struct value is called as a method with the script instance as self; unlike the
        // numeric path, this does not put the instance on the layer.
        Method_CallOnSelf((CScriptObject*)Layer_ScriptInstance(), &result, &value, 0, nullptr);
    }
    else
    {
        // Any other kind is read as a script index, where -1 means no script.
        int32_t index = RValue_ToInt32(&value);
        if (index != -1)
        {
            CInstance* inst = Layer_ScriptInstance();
            // For the length of the call the instance counts as being on this layer, so the script
            // can find its layer through it.
            inst->m_Instflags |= INSTANCE_ON_LAYER;
            inst->i_layer = layerId;
            // Indexes below 100000 are moved up into the script range: 5 becomes 100005, while
            // 100005 is passed as it is.
            Script_Execute(index < 100000 ? index + 100000 : index, inst, inst, 0, &result, nullptr);
            // The script may have ended the room and let the instance go.
            if (s_scriptInstance == inst)
            {
                inst->m_Instflags &= ~INSTANCE_ON_LAYER;
                inst->i_layer = -1;
            }
        }
    }
    // The script's return value is unused but may own storage, so it is released.
    RValue_Free(&result);
    g_CurrentEventObject = savedObject, g_CurrentEventType = savedType, g_CurrentEventNumber = savedNumber;
}

// ---- view space ----------------------------------------------------------------

void Layer_BeginViewSpace(CLayer* layer)
{
    // Layer_EndViewSpace makes the same test, so a layer in any other space passes through both
    // untouched.
    if (!layer || layer->drawSpace != LAYER_DRAWSPACE_VIEW) return;
    // Saved before anything changes, in left, top, width, height order, for Layer_EndViewSpace to
    // put back.
    GR_GetViewport(&layer->savedViewport[0], &layer->savedViewport[1], &layer->savedViewport[2],
                   &layer->savedViewport[3]);
    CCamera* c = g_CameraManager.GetActiveCamera();
    // The id is taken before the begin script runs, because afterwards the pointer may be dead and
    // only a lookup by id can tell.
    const int32_t id = c ? c->GetID() : -1;
    if (c)
    {
        c->RunBeginScript();
        // The script may have destroyed its camera.
        c = g_CameraManager.GetCamera(id);
        if (c)
        {
            c->Apply();
            // Read after the begin script, so Layer_EndViewSpace goes back to the view that the
            // script chose and not the one before it.
            layer->savedView[0] = c->GetViewX(), layer->savedView[1] = c->GetViewY();
            layer->savedView[2] = c->GetViewWidth(), layer->savedView[3] = c->GetViewHeight();
        }
    }
    CRoom* room = g_CurrentRoom;
    // With views off, the viewport and camera stay as they are, though the camera's begin script
    // has already run.
    if (!room || !RoomData(room)->viewsEnabled) return;
    const int32_t v = g_DrawTargets.viewCurrent;
    if (v >= 0 && v < ROOM_VIEW_COUNT && RoomData(room)->views[v])
    {
        const RoomView* rv = RoomData(room)->views[v];
        const float sx = g_GR_Window.portScaleX, sy = g_GR_Window.portScaleY;
        // Ports are scaled to the window: at a port scale of 2, a port 320 wide gives a viewport
        // 640 wide.
        GR_SetViewport((int32_t)(sx * (float)rv->portX), (int32_t)(sy * (float)rv->portY),
                       (int32_t)(sx * (float)rv->portWidth), (int32_t)(sy * (float)rv->portHeight));
    }
    // Moves the view's corner to (0, 0) at its own size, so the layer's coordinates count from the
    // corner of the view and not from the room's origin.
    if (c) View_SetupCamera(c, 0.0f, 0.0f, layer->savedView[2], layer->savedView[3], 0.0f);
}

void Layer_EndViewSpace(CLayer* layer)
{
    if (!layer || layer->drawSpace != LAYER_DRAWSPACE_VIEW) return;
    // Matches Layer_BeginViewSpace, which sets a viewport only while views are on.
    if (g_CurrentRoom && RoomData(g_CurrentRoom)->viewsEnabled)
        GR_SetViewport(layer->savedViewport[0], layer->savedViewport[1], layer->savedViewport[2],
                       layer->savedViewport[3]);
    CCamera* c = g_CameraManager.GetActiveCamera();
    if (!c) return;
    // The end script may destroy the camera too, so it is found again by id before its view is
    // restored.
    const int32_t id = c->GetID();
    c->RunEndScript();
    if ((c = g_CameraManager.GetCamera(id)))
        View_SetupCamera(c, layer->savedView[0], layer->savedView[1], std::trunc(layer->savedView[2]),
                         std::trunc(layer->savedView[3]), 0.0f);
}

// ---- the layer pass ---------------------------------------------------------------

void Layer_SetDrawDepth(const CLayer* layer)
{
    // While a depth is forced, it replaces the depth of every layer drawn.
    if (g_LayerForcedDepth.forced)
        GR_SetDepth(g_LayerForcedDepth.depth);
    else
        GR_SetDepth((float)layer->depth);
}

namespace
{
// No instance DrawsSomething, and none is deactivated, so no instance element
// would draw or end a room layer's walk (deactivated instances sit at its tail):
// the walk passes instance elements without reading their instances.
bool InstanceElementsIdle()
{
    return g_InstanceDrawCount == 0 && !Instance_FirstDeactivated() && Instance_ActivationSetCount() == 0;
}
} // namespace

void Layer_DrawElements(const LayerDrawArea& area, int32_t spaceMask, void (*applyPendingChanges)())
{
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    // Even with no layers, whatever was batched before the pass is sent out.
    if (!RoomData(room)->layers || !RoomData(room)->layers->head)
    {
        if (GR_DeviceReady()) GR_Batch_Flush();
        return;
    }
    // The scissor found on entry is what clipped elements and layers go back to, whatever it was.
    int32_t restore[4];
    GR_GetScissor(&restore[0], &restore[1], &restore[2], &restore[3]);
    for (CLayer* layer = RoomData(room)->layers->tail; layer; layer = layer->prev)
    {
        // The draw space is tested as a bit, so one mask can select several spaces for one pass.
        if (!layer->visible || !(layer->drawSpace & spaceMask)) continue;
        // Kept apart from the layer, since after a script the pointer may be stale; a lookup that
        // returns the same pointer for this id shows that the layer is still there.
        const int32_t layerId = layer->id;
        Layer_SetDrawDepth(layer);
        Layer_BeginViewSpace(layer);
        // A filter's layer_begin may push a target; an error thrown before its
        // layer_end gives it back.
        struct FxGuard
        {
            CLayer* layer;
            ~FxGuard()
            {
                // Acts only while an exception unwinds the stack; leaving the loop body in the
                // normal way, even early, abandons nothing.
                if (layer && std::uncaught_exceptions() > 0 && g_LayerEffects.abandon) g_LayerEffects.abandon(layer);
            }
        } fxGuard{layer};
        if (g_LayerEffects.begin) g_LayerEffects.begin(layer, 8, 0);
        // Remembered so that the reset after the end script matches what was set here, even if the
        // layer's shader field changes meanwhile.
        const bool layerShader = Shader_Exists(layer->shader);
        if (layerShader) Shader_Set(layer->shader);
        Layer_RunScript(layerId, layer->beginScript, 8, 0);
        // The begin script may have removed the layer.
        if (Layer_FindById(room, layerId) != layer) continue;
        // The rectangle now set as the scissor, or null while the entry scissor is in force.
        const float* clip = nullptr;
        // Worked out once per layer and again after a sequence element, so the element loop need
        // not ask each time.
        bool instancesIdle = InstanceElementsIdle();
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
        {
            // Idle instance elements outside a clip ask for nothing, not even a
            // scissor change: a run of them is passed over in one go.
            if (instancesIdle && !clip)
            {
                // The run stops at the last element at the latest, because the loop needs a next
                // one to step to.
                while (e->kind == LAYER_ELEMENT_INSTANCE && !e->clipRect && e->next)
                    e = e->next;
                // The run reached the end of the list and its last element is idle as well, so
                // nothing is left to draw.
                if (e->kind == LAYER_ELEMENT_INSTANCE && !e->clipRect) break;
            }
            if (const CLayerElement* const ahead = e->next)
            {
                // Only a hint to the processor, so a null address does no harm. It fetches the
                // element after next, and below it the fields of the next instance unless
                // instances are idle.
                __builtin_prefetch(ahead->next);
                if (ahead->kind == LAYER_ELEMENT_INSTANCE && !instancesIdle)
                    if (const CInstance* const i = ((const CLayerInstanceElement*)ahead)->instance)
                        Instance_PrefetchFrameFields(i);
            }
            // A disabled element is passed before the clip is looked at, so it causes no scissor
            // change.
            if (!e->enabled) continue;
            if (!e->clipRect && clip)
            {
                // The elements batched so far were clipped, so they are drawn before the entry
                // scissor returns.
                GR_Batch_Flush();
                GR_SetScissor(restore[0], restore[1], restore[2], restore[3]);
                clip = nullptr;
            }
            else if (e->clipRect && (!clip || !std::equal(clip, clip + 4, e->clipRect)))
            {
                // Rectangles are compared by their four values, so neighbours with equal clips
                // share one scissor and stay in one batch.
                SetClip(layer, e->clipRect);
                clip = e->clipRect;
            }
            // A pending-destroy mark makes the kind none of these.
            switch (e->kind)
            {
            case LAYER_ELEMENT_BACKGROUND: Layer_DrawBackgroundElement(area, layer, e); break;
            case LAYER_ELEMENT_LEGACY_TILES: Layer_DrawLegacyTilesElement(area, layer, e); break;
            case LAYER_ELEMENT_SPRITE: Layer_DrawSpriteElement(area, layer, e); break;
            case LAYER_ELEMENT_TILE: Layer_DrawTileElement(area, layer, e); break;
            case LAYER_ELEMENT_TEXT: Layer_DrawTextElement(e); break;
            case LAYER_ELEMENT_SEQUENCE:
                Layer_DrawSequenceElement(area, layer, e);
                // Its tracks may run code that gives an instance something to draw.
                instancesIdle = InstanceElementsIdle();
                break;
            case LAYER_ELEMENT_PARTICLE:
            {
                const auto* p = (const CLayerParticleElement*)e;
                ParticleSystem_DrawElement(p->system, p->blend, p->alpha);
                break;
            }
            case LAYER_ELEMENT_TILEMAP:
                if (GR_DeviceReady())
                    Tilemap_Draw(TilemapArea{area.left, area.top, area.right, area.bottom}, layer,
                                 (CLayerTilemapElement*)e, 0, 0, 0);
                break;
            case LAYER_ELEMENT_INSTANCE:
                // Idle instances inside a clip, or that follow a clipped element, were not passed
                // over above and are dropped here.
                if (instancesIdle) break;
                // Deactivated instances (1) sit at the tail of a room layer.
                if (DrawInstanceElement(e) && layer->drawSpace == LAYER_DRAWSPACE_ROOM) goto walked;
                break;
            default: break;
            }
        }
    walked:
        // Both the loop's end and the jump arrive here. The last element's clip must not reach the
        // end script or the next layer.
        if (clip)
        {
            GR_Batch_Flush();
            GR_SetScissor(restore[0], restore[1], restore[2], restore[3]);
        }
        if (Layer_FindById(room, layerId) == layer)
        {
            // The end script still draws with the layer's shader, which is reset only afterwards;
            // the effect ends after that.
            Layer_RunScript(layerId, layer->endScript, 8, 0);
            if (layerShader) Shader_Set(-1);
            // The end script may itself remove the layer, so it is looked up once more before the
            // effect sees it.
            if (Layer_FindById(room, layerId) == layer && g_LayerEffects.end) g_LayerEffects.end(layer, 8, 0);
            // The effect is over, so an error thrown from here on, for example in the camera's end
            // script, must not abandon it again.
            fxGuard.layer = nullptr;
            Layer_EndViewSpace(layer);
        }
        // Runs between layers, when no element of this one is being walked, so pending changes
        // cannot pull an element from under the loop.
        if (applyPendingChanges) applyPendingChanges();
        // Pending changes may free the layer; the pass then ends with this layer.
        if (Layer_FindById(room, layerId) != layer) break;
    }
    if (GR_DeviceReady()) GR_Batch_Flush();
}

// ---- element drawers ----------------------------------------------------------------

void Layer_FillTarget(uint32_t colour)
{
    if (!GR_DeviceReady()) return;
    // With all three matrices set to identity, vertex positions are already in clip space, where
    // -1 to 1 spans the whole viewport.
    Matrix4 saved[3], id;
    for (int i = 0; i < 3; ++i)
        GR_GetMatrix(i, &saved[i]);
    Matrix4::Identity(&id);
    // Pairs with RestoreStates below, so the cull and fog changes end with this fill.
    g_States.SaveStates();
    GR_SetMatrices(&id, &id, &id);
    g_States.SetRenderState(RS_CullMode, 0);
    g_States.SetRenderState(RS_FogEnable, 0);
    struct V
    {
        float x, y, z;
        uint32_t c;
    };
    // A vertex is 16 bytes: three floats and a colour. Without room for the four, the fill draws
    // nothing, but the matrices and states are still restored.
    auto* v = (V*)GR_Batch_Alloc(5, Graphics::WhiteCTexture(), 16, 4);
    if (v)
    {
        const float xy[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        for (int i = 0; i < 4; ++i)
            v[i] = {xy[i][0], xy[i][1], 1.0f, colour};
    }
    // The quad must be drawn before the saved matrices return, or it would be transformed by them.
    GR_Batch_Flush();
    GR_SetMatrices(&saved[MATRIX_WORLD], &saved[MATRIX_VIEW], &saved[MATRIX_PROJECTION]);
    g_States.RestoreStates(false);
}

void Layer_DrawBackgroundElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element)
{
    const LayerBackgroundRecord* b = ((CLayerBackgroundElement*)element)->background;
    if (!b || !b->visible || !GR_DeviceReady()) return;
    CSprite* sprite = Sprite_Get(b->sprite);
    if (!sprite)
    {
        // No sprite means a plain colour over the whole target, with the alpha in the top byte:
        // blend 0x0000FF at alpha 1 gives 0xFF0000FF.
        Layer_FillTarget(Blend(b->blend) | AlphaByte(b->alpha) << 24);
        return;
    }
    float sx = b->xscale, sy = b->yscale;
    if (b->stretch && g_CurrentRoom)
    {
        // Stretching replaces the background's own scale: a sprite 320 wide in a room 1280 wide
        // gets an x scale of 4.
        sx = (float)RoomData(g_CurrentRoom)->width / (float)sprite->m_width;
        sy = (float)RoomData(g_CurrentRoom)->height / (float)sprite->m_height;
    }
    SpriteNineSliceView ns;
    if (sprite->GetNineSliceView(&ns) && ns.enabled)
        VM_Error("Background can't draw sprites that have nine-slice drawing enabled\n");
    // A background tiles from the layer offset whatever the sprite's origin.
    const int32_t ox = sprite->m_xOrigin, oy = sprite->m_yOrigin;
    // The sprite is shared, so its origin is cleared only for this one draw and put back straight
    // after.
    sprite->m_xOrigin = sprite->m_yOrigin = 0;
    // The image index is cut to a whole frame, so 2.7 draws frame 2.
    sprite->DrawTiled(b->htiled, b->vtiled, Blend(b->blend), std::trunc(b->imageIndex), layer->x, layer->y, sx, sy,
                      area.left, area.top, area.right - area.left, area.bottom - area.top, b->alpha);
    sprite->m_xOrigin = ox, sprite->m_yOrigin = oy;
}

void Layer_DrawLegacyTilesElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element)
{
    auto* e = (CLayerLegacyTilesElement*)element;
    // Tiles sit in a chain of fixed-size blocks; the second bound keeps the index inside the array
    // whatever count says.
    for (LegacyTileBlock* block = e->blockHead; block; block = block->next)
        for (int32_t i = 0; i < block->count && i < LEGACY_TILES_PER_BLOCK; ++i)
        {
            const LegacyTile& t = block->tiles[i];
            if (!t.visible) continue;
            const float x1 = t.x + layer->x, y1 = t.y + layer->y;
            // The covered size includes the scale, and a negative scale gives a span running left
            // or up, which TileVisible handles.
            if (!TileVisible(area, x1, y1, t.xscale * (float)t.width, t.yscale * (float)t.height)) continue;
            if (CSprite* sprite = Sprite_Get(t.sprite))
                sprite->DrawPart(Blend(t.blend), 0, (float)t.left, (float)t.top, (float)t.width, (float)t.height, x1,
                                 y1, t.xscale, t.yscale, t.alpha);
        }
}

void Layer_DrawSpriteElement(const LayerDrawArea&, const CLayer* layer, CLayerElement* element)
{
    auto* e = (CLayerSpriteElement*)element;
    CSprite* sprite = Sprite_Get(e->sprite);
    if (!sprite) return;
    const float x = e->x + layer->x, y = e->y + layer->y;
    // Tiling on either axis takes a path without rotation: the element's angle is used only when
    // it draws once.
    if (e->htiled || e->vtiled)
        sprite->DrawTiled(e->htiled, e->vtiled, Blend(e->blend), e->imageIndex, x, y, e->xscale, e->yscale,
                          e->tilingRect[0], e->tilingRect[1], e->tilingRect[2], e->tilingRect[3], e->alpha);
    else
        sprite->Draw(Blend(e->blend), e->imageIndex, x, y, e->xscale, e->yscale, e->angle, e->alpha);
}

void Layer_DrawTileElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element)
{
    auto* e = (CLayerTileElement*)element;
    if (!e->visible) return;
    // A tile at x 84 on a layer offset by 16 is drawn at 100; 16 wide at scale 2, it is culled as
    // the span 100 to 132.
    const float x1 = e->x + layer->x, y1 = e->y + layer->y;
    if (!TileVisible(area, x1, y1, e->xscale * (float)e->width, e->yscale * (float)e->height)) return;
    if (CSprite* sprite = Sprite_Get(e->sprite))
        sprite->DrawPart(Blend(e->blend), 0, (float)e->left, (float)e->top, (float)e->width, (float)e->height, x1, y1,
                         e->xscale, e->yscale, e->alpha);
}

// ---- text ------------------------------------------------------------------------

namespace
{
constexpr uint32_t kKeep = 0xCAFEBABE; // a slot that leaves its state alone
// The render states a text clip touches, in the order of a state block.
constexpr int kClipStates[LAYER_TEXT_CLIP_STATES] = {RS_StencilRef,       RS_StencilEnable, RS_StencilFunc,
                                                     RS_StencilPass,      RS_ColorWriteEnable, RS_ZWriteEnable,
                                                     RS_AlphaTestEnable, RS_AlphaRef,      RS_AlphaFunc};
// These slots index both a state block and kClipStates, so the two must keep the same order.
enum
{
    kRef,
    kEnable,
    kFunc,
    kPass,
    kColourWrite,
    kDepthWrite,
    kAlphaTest,
    kAlphaRef,
    kAlphaFunc
};
constexpr uint32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5, kOpZero = 2, kOpReplace = 3,
                   kOpIncrementWrap = 7;

// The states in force before the outermost clip; they return once the last clip ends.
LayerTextClipBlock s_savedClip;
LayerTextClipBlock s_clips[LAYER_TEXT_CLIP_DEPTH];
// Also the stencil level of the innermost clip, since each clip takes its depth as its reference
// value.
int32_t s_clipCount = 0;

void Set(LayerTextClipBlock& b, int slot, uint32_t value)
{
    b.states[slot] = value;
}

// The frame rectangle (0, 0)-(w + 1, h + 1) in white at the drawing depth.
void DrawFrame(float w, float h)
{
    struct V
    {
        float x, y, z;
        uint32_t c;
    };
    auto* v = (V*)GR_Batch_Alloc(5, Graphics::WhiteCTexture(), 16, 4);
    if (v)
    {
        // The frame takes the current drawing depth, so it meets the depth test as the text at
        // that depth does.
        const float z = GR_GetDepth();
        const float xy[4][2] = {{0, 0}, {w + 1, 0}, {0, h + 1}, {w + 1, h + 1}};
        for (int i = 0; i < 4; ++i)
            v[i] = {xy[i][0], xy[i][1], z, 0xFFFFFFFFu};
    }
    GR_Batch_Flush();
}
} // namespace

void Layer_ApplyStateBlock(const LayerTextClipBlock& block)
{
    // A slot holding kKeep is skipped: a clip's own entry, for example, does not touch the stencil
    // enable.
    for (int i = 0; i < LAYER_TEXT_CLIP_STATES; ++i)
        if (block.states[i] != kKeep) g_States.SetRenderState(kClipStates[i], block.states[i]);
}

int32_t Layer_TextClipCount()
{
    return s_clipCount;
}

void Layer_DrawTextBlock(const char* text, int32_t font, uint32_t colour, int32_t alignment, bool wrap,
                         int32_t wrapMode, const FontEffects* effects, int32_t effectFlags, float alpha,
                         float frameWidth, float frameHeight, float charSpacing, float lineSpacing,
                         float paragraphSpacing)
{
    // Font, colour and alpha are global drawing state, so they are put back at the end for whoever
    // draws next.
    const int32_t savedFont = GR_Text_GetFont();
    const uint32_t savedColour = GR_GetDrawColour();
    const double savedAlpha = GR_GetDrawAlpha();
    GR_Text_SetFont(font);
    GR_SetDrawColour(colour);
    GR_SetDrawAlpha(alpha);
    TStringList lines;
    float width = 0, height = 0;
    // Layout uses whole units, so a frame of 100.7 wraps at 100; the overflow test and the clip
    // frame keep the exact size.
    const float fw = (float)(int32_t)frameWidth, fh = (float)(int32_t)frameHeight;
    GR_Text_LayoutBox(text, &lines, fw, fh, alignment, wrap, wrapMode != 0, &width, charSpacing, lineSpacing,
                      paragraphSpacing, &height);
    // Text that overflows its frame is clipped through the stencil, so clips
    // nest and follow any transform, which a scissor rectangle could not.
    const bool clip = GR_DeviceReady() && wrap && (width > frameWidth + 2 || height > frameHeight + 2) &&
                      s_clipCount < LAYER_TEXT_CLIP_DEPTH;
    bool alphaTestWasOff = false;
    if (clip)
    {
        // Earlier batched drawing must go out before the stencil states change, or it would be
        // clipped as well.
        GR_Batch_Flush();
        // Only the outermost clip reads the real states; a nested one would read those of the clip
        // around it.
        if (s_clipCount == 0)
        {
            for (int i = 0; i < LAYER_TEXT_CLIP_STATES; ++i)
                s_savedClip.states[i] = g_States.GetRenderState(kClipStates[i]);
            g_States.SetRenderState(RS_StencilEnable, 1);
        }
        alphaTestWasOff = s_savedClip.states[kAlphaTest] == 0;
        // The count is raised first, so the outermost clip gets reference 1.
        LayerTextClipBlock& entry = s_clips[s_clipCount++];
        for (uint32_t& v : entry.states)
            v = kKeep;
        Set(entry, kRef, (uint32_t)s_clipCount);
        // The frame passes where its reference is greater than the stencil, and writes the
        // reference there: the first clip turns 0 into 1 across its frame.
        Set(entry, kFunc, kCmpGreater);
        Set(entry, kPass, kOpReplace);
        // With colour and depth writes off, the frame leaves its mark in the stencil alone.
        Set(entry, kColourWrite, 0);
        Set(entry, kDepthWrite, 0);
        Layer_ApplyStateBlock(entry);
        // Transparent pixels must not mark the stencil.
        if (alphaTestWasOff)
        {
            g_States.SetRenderState(RS_AlphaTestEnable, 1);
            g_States.SetRenderState(RS_AlphaRef, 0);
            g_States.SetRenderState(RS_AlphaFunc, kCmpGreater);
        }
        DrawFrame(frameWidth, frameHeight);
        const bool only = s_clipCount == 1;
        g_States.SetRenderState(RS_StencilPass, kOpIncrementWrap);
        // For a lone clip the reference is 1, so the text passes where the stencil holds 1 or
        // more, and the area outside the frame, at 0, rejects it.
        g_States.SetRenderState(RS_StencilFunc, only ? kCmpLessEqual : kCmpEqual);
        g_States.SetRenderState(RS_ColorWriteEnable, only ? s_savedClip.states[kColourWrite] : 0);
        g_States.SetRenderState(RS_ZWriteEnable, only ? s_savedClip.states[kDepthWrite] : 0);
        // The alpha test was on only for marking, so the text is drawn with the caller's own
        // settings.
        if (alphaTestWasOff)
        {
            g_States.SetRenderState(RS_AlphaTestEnable, s_savedClip.states[kAlphaTest]);
            g_States.SetRenderState(RS_AlphaRef, s_savedClip.states[kAlphaRef]);
            g_States.SetRenderState(RS_AlphaFunc, s_savedClip.states[kAlphaFunc]);
        }
    }
    // Lines start at (0, 0), so the world matrix must already carry the position.
    GR_Text_DrawLines(&lines, effects, effectFlags, 0, 0, charSpacing);
    if (clip)
    {
        // The text has to be drawn while its clip is still in force.
        GR_Batch_Flush();
        if (alphaTestWasOff)
        {
            g_States.SetRenderState(RS_AlphaTestEnable, 1);
            g_States.SetRenderState(RS_AlphaRef, 0);
            g_States.SetRenderState(RS_AlphaFunc, kCmpGreater);
        }
        // Zero the stencil where it holds this clip's level.
        g_States.SetRenderState(RS_StencilPass, kOpZero);
        g_States.SetRenderState(RS_StencilFunc, kCmpEqual);
        g_States.SetRenderState(RS_ColorWriteEnable, 0);
        g_States.SetRenderState(RS_ZWriteEnable, 0);
        DrawFrame(frameWidth, frameHeight);
        --s_clipCount;
        // After the last clip, the saved block brings back the nine states, the stencil enable
        // among them.
        if (s_clipCount > 0)
            Layer_ApplyStateBlock(s_clips[s_clipCount - 1]);
        else
            Layer_ApplyStateBlock(s_savedClip);
    }
    GR_Text_SetFont(savedFont);
    GR_SetDrawColour(savedColour);
    GR_SetDrawAlpha(savedAlpha);
}

void Layer_DrawTextElement(CLayerElement* element)
{
    auto* e = (CLayerTextElement*)element;
    if (!e || !e->text) return;
    float ox = e->xorigin, oy = e->yorigin;
    // Anchors number a grid of three by three from the top left. Anchor 0 adds nothing, so it
    // needs no measuring.
    if (e->originAnchor > 0 && e->originAnchor <= 8)
    {
        float w, h;
        if (e->wrap)
            w = (float)(int32_t)e->frameWidth, h = (float)(int32_t)e->frameHeight;
        else
            GR_Text_GetExtents(e->text, e->font, &w, &h, e->charSpacing, e->lineSpacing, e->paragraphSpacing);
        // Column is anchor % 3 and row is anchor / 3, in half sizes. Anchor 5 on a 200 by 40 text
        // has column 2 and row 1, so it adds 200 to the x origin and 20 to the y origin.
        ox += w * (float)(e->originAnchor % 3) * 0.5f;
        oy += h * (float)(e->originAnchor / 3) * 0.5f;
    }
    // Row vectors: translate by -origin, scale, rotate, translate to (x, y), then the world.
    Matrix4 m, part, t;
    Matrix4::Identity(&m);
    bool any = false;
    auto apply = [&](const Matrix4& p)
    {
        // The product goes to t first, because m is an input and must not be overwritten while it
        // is read.
        Matrix4::Multiply(&t, &m, &p);
        m = t;
        any = true;
    };
    // Each step that would change nothing is left out, so a plain element at (0, 0) never touches
    // the world matrix and needs no flush.
    if (ox != 0 || oy != 0)
    {
        Matrix4::Identity(&part);
        part.m[12] = -ox, part.m[13] = -oy;
        apply(part);
    }
    if (e->xscale != 1 || e->yscale != 1)
    {
        Matrix4::Identity(&part);
        part.m[0] = e->xscale, part.m[5] = e->yscale;
        apply(part);
    }
    if (e->angle != 0)
    {
        Matrix4::RotationZ(&part, e->angle);
        apply(part);
    }
    if (e->x != 0 || e->y != 0)
    {
        Matrix4::Identity(&part);
        part.m[12] = e->x, part.m[13] = e->y;
        apply(part);
    }
    Matrix4 world;
    GR_GetMatrix(MATRIX_WORLD, &world);
    if (any)
    {
        // With row vectors the left matrix acts first, so the element's own transform comes before
        // the world's.
        Matrix4::Multiply(&t, &m, &world);
        GR_SetMatrix(MATRIX_WORLD, &t);
    }
    // Horizontal alignment goes in the low byte and vertical in the next: 1 and 2 pack to 0x0201.
    const int32_t alignment = (int32_t)e->halign | (int32_t)e->valign << 8;
    Layer_DrawTextBlock(e->text, e->font, Blend(e->blend), alignment, e->wrap, e->wrapMode, nullptr, 0, e->alpha,
                        e->frameWidth, e->frameHeight, e->charSpacing, e->lineSpacing, e->paragraphSpacing);
    if (any)
    {
        // The text may still be batched, and must be drawn under the element's matrix before the
        // old one returns.
        GR_Batch_Flush();
        GR_SetMatrix(MATRIX_WORLD, &world);
    }
}
