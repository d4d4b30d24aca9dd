// The frame's draw pass (see the header).
#include "Files/Debug/Profiler.h"
#include "Files/Run/GR_RoomDraw.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FunctionUse.h"
#include "Files/Code/Code_Text.h"
#include "Files/Effect/Effect_Manager.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/UILayer/UILayer.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <exception>


namespace
{
// Subtypes of the draw event. A frame sends 76 first, then 72 and 73 around the elements of each
// view, then 77. The GUI pass follows with 72 for GUI layers, 74, the GUI elements, 64, 73 for GUI
// layers and 75.
constexpr int32_t EV_DRAW = 8, DRAW_BEGIN = 72, DRAW_END = 73, PRE_DRAW = 76, POST_DRAW = 77, GUI_BEGIN = 74,
                  GUI_DRAW = 64, GUI_END = 75;
// One of these flags is enough to keep an instance from getting a draw event. Alive tests a
// smaller set, without the deactivated flag.
constexpr uint32_t NOT_DRAWABLE = INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_MARKED;

uint32_t WindowColour()
{
    // The top byte is forced on so that the clear is opaque: 0x00112233 becomes 0xFF112233.
    return GR_Window_GetColour() | 0xFF000000u;
}

// DrawViews and DrawWholeRoom read this after the camera's begin script has run and hand it to
// View_DrawLayers, which stores it again through SetVisibleArea.
LayerDrawArea CullArea()
{
    return LayerDrawArea{g_GR_CullRect.left, g_GR_CullRect.top, g_GR_CullRect.right, g_GR_CullRect.bottom};
}

void SetVisibleArea(const LayerDrawArea& a)
{
    g_GR_CullRect = {a.left, a.top, a.right, a.bottom};
}

// Draws a room that has no layers. The instances are copied into an array first, so an event that
// changes the list or a depth does not disturb the order of this round.
void DrawByDepth()
{
    int32_t n = 0;
    for (CInstance* i = Instance_First(); i; i = i->m_pNext)
        ++n;
    if (!n) return;
    auto** order = (CInstance**)MemMgr_Alloc(sizeof(CInstance*) * (size_t)n);
    // Without memory nothing is drawn here. The pending changes are not lost, as View_DrawLayers
    // applies them itself after this call.
    if (!order) return;
    int32_t count = 0;
    // Insertion sort: stable, greatest depth first.
    for (CInstance* i = Instance_First(); i && count < n; i = i->m_pNext)
    {
        int32_t at = count++;
        // The comparison is strict, so equal depths keep their list order. Depths 0, 100a, 100b
        // become [0], then [100a, 0], then [100a, 100b, 0]: 100b moves past 0 but stops at 100a.
        while (at > 0 && order[at - 1]->i_depth < i->i_depth)
        {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = i;
    }
    for (int32_t k = 0; k < count; ++k)
    {
        GR_SetDepth(order[k]->i_depth);
        Layer_DrawInstance(order[k]);
    }
    MemMgr_Free(order);
    // Comes after the last use of the array, because applying the changes may alter the instances
    // it points to.
    Run_ApplyPendingChanges();
}

bool Drawable(const CInstance* inst)
{
    return inst && (inst->m_Instflags & INSTANCE_VISIBLE) && !(inst->m_Instflags & NOT_DRAWABLE);
}

// Neither visibility nor deactivation counts here, so QuickInstance can return an instance that
// Drawable then refuses. The run step of EventWalk makes that final test.
bool Alive(const CInstance* inst)
{
    return inst && !(inst->m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED));
}

// Whether a layer of the room has a begin or end script (they must run even
// when no instance has the event).
bool AnyLayerScript(const CRoom* room)
{
    // A script value counts as set when it is a struct or a number other than -1. Undefined and
    // unset values count as none.
    auto set = [](const RValue& v)
    {
        const uint32_t k = v.kind & RVK_MASK;
        if (k == RVK_Undefined || k == RVK_Unset) return false;
        return k == RVK_Struct || RValue_ToInt32(&v) != -1;
    };
    if (!room->layers) return false;
    for (const CLayer* l = room->layers->head; l; l = l->next)
        if (set(l->beginScript) || set(l->endScript)) return true;
    return false;
}

// The one instance the pass can go straight to, null when the full walk is
// needed, or the marker "nothing to do".
CInstance* const NOTHING = (CInstance*)1;
// A shortcut that spares EventWalk the visit to each layer and element. The caller must compare
// the result with NOTHING before it uses it as a pointer, since that marker is the address 1.
CInstance* QuickInstance(CRoom* room, int32_t type, int32_t subtype)
{
    // Layer scripts run around a layer even when nothing on it draws, so this test has to come
    // before the event list can end the pass.
    if (AnyLayerScript(room)) return nullptr;
    int32_t count = 0;
    const int32_t* objects = Object_EventList(type, subtype, &count);
    if (count == 0) return NOTHING;
    if (count > 1)
    {
        for (int32_t i = 0; i < count; ++i)
        {
            CObject* o = Object_Get(objects[i]);
            if (o && o->m_instances.first && Alive(o->m_instances.first->instance)) return nullptr;
        }
        return NOTHING;
    }
    CObject* o = Object_Get(objects[0]);
    if (!o || !o->m_instances.first || !Alive(o->m_instances.first->instance)) return NOTHING;
    // Several instances may sit on different layers, and only the full walk puts them in layer
    // order.
    if (o->m_instances.count > 1) return nullptr;
    return o->m_instances.first->instance;
}

// Whether an event pass may draw anything: an object has the event, or a
// layer's scripts run around it.
bool PassMayDraw(CRoom* room, int32_t type, int32_t subtype)
{
    // This counts objects that have the event, not their instances, so true may still be followed
    // by a pass that draws nothing. Room_DrawFrame only needs the false answer to be certain
    // before it puts off a clear.
    int32_t count = 0;
    Object_EventList(type, subtype, &count);
    return count > 0 || AnyLayerScript(room);
}

// Runs the event on the instance when it is drawable and has it.
bool Dispatch(CInstance* inst, int32_t type, int32_t subtype, bool setDepth)
{
    // The result tells whether the event was sent, which EventWalk gathers to report whether the
    // pass ran at all.
    if (!Drawable(inst) || !inst->m_pObject || !inst->m_pObject->HasEvent(type, subtype)) return false;
    if (setDepth) GR_SetDepth(inst->i_depth);
    Event_Dispatch((CScriptObject*)inst, (CScriptObject*)inst, type, subtype);
    return true;
}

// Around a layer in an event pass: its effect's "layer_begin"/"layer_end" with the
// pass's event published and its shader; a thrown error gives a filter's target back.
struct LayerFx
{
    // Also serves as the open mark: End sets it to null, and the destructor acts only while it is
    // still set and an exception is unwinding. Leaving the scope early because the layer is gone
    // therefore does not touch the layer.
    CLayer* layer;
    int32_t type, subtype;
    // Remembers whether the constructor set a shader, so that End resets only what was set here,
    // even if the layer's shader field changed in between.
    bool shader;
    LayerFx(CLayer* l, int32_t t, int32_t s) : layer(l), type(t), subtype(s), shader(Shader_Exists(l->shader))
    {
        Effect_LayerBegin(layer, type, subtype);
        if (shader) Shader_Set(layer->shader);
    }
    void End()
    {
        // The reverse of the constructor's order: the shader was set inside the effect, so it goes
        // before the effect ends.
        if (shader) Shader_Set(-1);
        Effect_LayerEnd(layer, type, subtype);
        layer = nullptr;
    }
    ~LayerFx()
    {
        if (layer && std::uncaught_exceptions() > 0) Effect_AbandonLayer(layer);
    }
};

// The walk shared by the layer event passes. pre: the pre-draw form (visibility
// only, no view-space set-up, no depth, the scripts always run, the clear before
// the first dispatch).
bool EventWalk(int32_t type, int32_t subtype, int32_t mask, bool pre, bool clearFirst)
{
    // The room is held for the whole walk and compared with g_CurrentRoom later, since an event or
    // script can change it.
    CRoom* room = g_CurrentRoom;
    if (!room) return false;
    bool ran = false;
    auto run = [&](CInstance* inst)
    {
        // Dispatch makes the same test, but it is needed here too: the clear below may happen only
        // when this instance is certain to run.
        if (!Drawable(inst) || !inst->m_pObject || !inst->m_pObject->HasEvent(type, subtype)) return;
        // Runs once at most, as ran becomes true with the first dispatch. If no instance runs, no
        // clear is made and the false result tells the caller that it still owes one.
        if (clearFirst && !ran) GR_ClearScreen(WindowColour());
        ran |= Dispatch(inst, type, subtype, false);
    };
    if (!room->layers || !room->layers->head)
    {
        // A room without layers: its instances in list order.
        for (CInstance* i = Instance_First(); i; i = i->m_pNext)
            run(i);
        return ran;
    }
    CInstance* quick = QuickInstance(room, type, subtype);
    if (quick == NOTHING) return false;
    if (quick)
    {
        // The id is kept beside the pointer because the event may destroy the layer. Looking the
        // id up again and comparing pointers shows whether the layer may still be used.
        const int32_t layerId = quick->i_layer;
        CLayer* layer = Layer_FindById(room, layerId);
        // An instance on a hidden layer, or on a layer of another draw space, ends the pass at
        // once, since it is the only one that could have run.
        if (!layer || !layer->visible || (!pre && !(layer->drawSpace & mask))) return false;
        if (!pre) Layer_BeginViewSpace(layer);
        LayerFx fx(layer, type, subtype);
        if (!pre && Drawable(quick)) Layer_SetDrawDepth(layer);
        run(quick);
        if (Layer_FindById(room, layerId) == layer) fx.End();
        if (!pre) Layer_EndViewSpace(layer);
        return ran;
    }
    const bool scripted = pre || AnyLayerScript(room);
    for (CLayer* layer = room->layers->tail; layer; layer = layer->prev)
    {
        if (!layer->visible || (!pre && !(layer->drawSpace & mask))) continue;
        const int32_t layerId = layer->id;
        if (!pre) Layer_BeginViewSpace(layer);
        LayerFx fx(layer, type, subtype);
        if (scripted) Layer_RunScript(layerId, layer->beginScript, type, subtype);
        // The begin script may have destroyed this layer. The walk ends instead of going on to the
        // next layer, because that step would read the link from the destroyed one.
        if (Layer_FindById(room, layerId) != layer) break;
        if (!pre) Layer_SetDrawDepth(layer);
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
        {
            if (e->kind != LAYER_ELEMENT_INSTANCE)
            {
                // In a room layer the first element of another kind ends the search, which relies
                // on instance elements standing at the front of the list. Layers of other spaces
                // may mix kinds, so there the element is only skipped.
                if (layer->drawSpace == LAYER_DRAWSPACE_ROOM) break;
                continue;
            }
            CInstance* inst = ((CLayerInstanceElement*)e)->instance;
            // Deactivated instances sit at the tail of a room layer.
            if (inst && (inst->m_Instflags & INSTANCE_DEACTIVATED))
            {
                if (layer->drawSpace == LAYER_DRAWSPACE_ROOM) break;
                continue;
            }
            run(inst);
        }
        // An instance's event may have removed the layer, so this is asked again before its end
        // script is read.
        if (Layer_FindById(room, layerId) != layer) break;
        if (scripted) Layer_RunScript(layerId, layer->endScript, type, subtype);
        if (Layer_FindById(room, layerId) == layer) fx.End();
        if (!pre) Layer_EndViewSpace(layer);
        // The loop step reads layer->prev, so the layer must still exist after its end script. A
        // room change also stops the walk, as the remaining layers belong to the old room.
        if (Layer_FindById(room, layerId) != layer || g_CurrentRoom != room) break;
    }
    return ran;
}

int32_t WindowW()
{
    return GR_Window_GetWidth();
}
int32_t WindowH()
{
    return GR_Window_GetHeight();
}

// Keeps the application surface in step with its setting and a pending resize.
void SurfaceUpkeep()
{
    DrawTargets& r = g_DrawTargets;
    FrameDrawState& f = g_FrameDraw;
    if (!GR_DeviceReady())
    {
        // Only the in-use flag is dropped. The surface id and the sizes stay as they are for when
        // a device is ready.
        f.surfaceInUse = false;
        return;
    }
    if (f.surfaceEnable)
    {
        // While the surface is switched off, the branch below overwrites the application size with
        // the window's. The remembered size is put back before a surface is made from it again.
        if (!f.surfaceInUse && f.rememberedWidth > 0 && f.rememberedHeight > 0)
            r.applicationWidth = f.rememberedWidth, r.applicationHeight = f.rememberedHeight;
        if (r.applicationSurface < 0 || !GR_Surface_Exists(r.applicationSurface))
        {
            int32_t w = r.applicationWidth, h = r.applicationHeight;
            // If either side is zero or less, both are taken from the render size.
            if (w <= 0 || h <= 0) GR_GetRenderSize(&w, &h);
            const int32_t id = GR_Surface_Create(w, h, -1, 6);
            // A failed creation leaves RUN_NO_SURFACE, which makes surfaceInUse false below, and
            // the frame then draws straight to the window.
            r.applicationSurface = id >= 0 ? id : RUN_NO_SURFACE;
            if (id >= 0)
            {
                r.applicationWidth = w, r.applicationHeight = h;
                GR_SetRenderSize(w, h);
            }
        }
        if (r.applicationResizePending && r.applicationSurface != RUN_NO_SURFACE)
        {
            // Cleared before the attempt, so a resize that fails is not repeated each frame. The
            // recorded size changes only on success and thus keeps matching the surface.
            r.applicationResizePending = false;
            if (GR_Surface_Resize(r.applicationSurface, r.pendingApplicationWidth, r.pendingApplicationHeight))
                r.applicationWidth = r.pendingApplicationWidth, r.applicationHeight = r.pendingApplicationHeight;
        }
    }
    else
    {
        // With the surface off, the application size follows the window on each frame.
        r.applicationWidth = WindowW(), r.applicationHeight = WindowH();
        if (r.applicationSurface != RUN_NO_SURFACE && GR_Surface_Exists(r.applicationSurface))
            GR_Surface_Free(r.applicationSurface, true);
        r.applicationSurface = RUN_NO_SURFACE;
    }
    // The later steps of the frame ask this flag and not surfaceEnable, since a surface can be
    // wanted and still not exist.
    f.surfaceInUse = f.surfaceEnable && r.applicationSurface != RUN_NO_SURFACE;
    // The window mapping (letterbox, view scale, mouse) works from this size.
    g_GR_Window.appSurfaceEnabled = f.surfaceInUse ? 1 : 0;
    g_GR_Window.appSurfaceRequested = f.surfaceEnable ? 1 : 0;
    g_GR_Window.appSurfaceWidth = r.applicationWidth;
    g_GR_Window.appSurfaceHeight = r.applicationHeight;
}

void TimeRestore(int64_t start)
{
    // Adds up the time spent on clears and target resets over the frame, apart from the drawing
    // itself.
    g_FrameDraw.targetRestoreMicros += (uint64_t)(Timing_Time() - start);
}

CCamera* ActiveCamera()
{
    return g_CameraManager.GetActiveCamera();
}

// The camera with id made active; its begin script run and the camera
// applied. False when there is none (or its script destroyed it).
bool BeginCamera(int32_t id, float* w, float* h)
{
    // The camera has to be active before its script runs. The sizes are written only on success,
    // so on false the caller falls back to its own.
    g_CameraManager.SetActiveCamera(id);
    CCamera* c = ActiveCamera();
    if (!c) return false;
    c->RunBeginScript();
    // The script may have destroyed the camera.
    c = g_CameraManager.GetCamera(id);
    // Set again because the begin script may have made another camera active.
    g_CameraManager.SetActiveCamera(id);
    if (!c) return false;
    c->Apply();
    *w = c->GetViewWidth(), *h = c->GetViewHeight();
    return true;
}

void EndCamera(int32_t id)
{
    // Drawing may have switched cameras, so the one whose begin script ran is made active again
    // for its end script. Afterwards no camera is active.
    g_CameraManager.SetActiveCamera(id);
    if (CCamera* c = ActiveCamera()) c->RunEndScript();
    g_CameraManager.SetActiveCamera(-1);
}

void DrawViews(CRoom* room)
{
    ProfilerScope mark(PROF_DrawTheRoom);
    // One clear for all views, before the first of them. Inside the loop it would wipe out the
    // views already drawn.
    if (room->showColour) GR_ClearScreen(WindowColour());
    // A room change during one view ends the loop, as the other views belong to a room that is no
    // longer current.
    for (int32_t i = 0; i < ROOM_VIEW_COUNT && g_CurrentRoom == room; ++i)
    {
        const RoomView* v = room->views[i];
        if (!v || !v->visible) continue;
        g_DrawTargets.viewCurrent = i;
        // Kept for each view, so that a scale changed while drawing to a surface or by an event
        // does not reach the next view's port.
        const float savedX = g_GR_Window.portScaleX, savedY = g_GR_Window.portScaleY;
        bool onSurface = false;
        float fw, fh;
        const int32_t cameraId = v->cameraId;
        if (v->surfaceId != -1 && GR_Surface_Exists(v->surfaceId) && GR_DeviceReady())
        {
            // Batched drawing still belongs to the current target and must be sent before the
            // target changes.
            GR_Batch_Flush();
            g_CameraManager.SetActiveCamera(cameraId);
            onSurface = GR_Surface_SetTarget(0, v->surfaceId, -1);
            const int32_t sw = GR_Surface_GetWidth(v->surfaceId), sh = GR_Surface_GetHeight(v->surfaceId);
            // A view on a surface fills all of it, and its port rectangle is not used.
            GR_SetViewport(0, 0, sw, sh);
            fw = (float)sw, fh = (float)sh;
        }
        else
        {
            const float sx = g_GR_Window.portScaleX, sy = g_GR_Window.portScaleY;
            // Adding 0.5 before the cast rounds to the nearest pixel: a port width of 333 at scale
            // 1.5 is 499.5 and becomes 500, where the plain cast would give 499.
            GR_SetViewport((int32_t)((float)v->portX * sx + 0.5f), (int32_t)((float)v->portY * sy + 0.5f),
                           (int32_t)((float)v->portWidth * sx + 0.5f), (int32_t)((float)v->portHeight * sy + 0.5f));
            // The size without the port scale, used for the UI layout when the view has no camera.
            fw = (float)v->portWidth, fh = (float)v->portHeight;
        }
        float w = fw, h = fh;
        if (!BeginCamera(cameraId, &w, &h)) w = fw, h = fh;
        const float uiArea[4] = {0.0f, 0.0f, w, h};
        // Laid out anew for each view and only after the camera has begun, since its script may
        // change the view size.
        UILayer_LayoutAll(uiArea, LAYER_DRAWSPACE_VIEW);
        View_DrawLayers(CullArea(), w, h);
        EndCamera(cameraId);
        if (onSurface)
        {
            // Sends what this view batched while its surface is still the target. After the reset
            // it would land on the target below.
            GR_Batch_Flush();
            GR_Surface_ResetTarget();
        }
        g_GR_Window.portScaleX = savedX, g_GR_Window.portScaleY = savedY;
    }
    if (GR_DeviceReady()) GR_Batch_Flush();
}

void DrawWholeRoom(CRoom* room)
{
    ProfilerScope mark(PROF_DrawTheRoom);
    g_DrawTargets.viewCurrent = 0;
    if (GR_DeviceReady()) GR_Batch_Flush();
    // The application size can still be zero, for instance without a device, and then the window's
    // size is used.
    const int32_t aw = g_DrawTargets.applicationWidth > 0 ? g_DrawTargets.applicationWidth : WindowW();
    const int32_t ah = g_DrawTargets.applicationHeight > 0 ? g_DrawTargets.applicationHeight : WindowH();
    GR_SetViewport(0, 0, aw, ah);
    // The default camera covers the whole room while the viewport covers the whole target, so the
    // room is scaled to fit: 640 by 480 on a 1280 by 960 target appears at double size.
    View_SetupDefaultCamera(0.0f, 0.0f, (float)room->width, (float)room->height, 0.0f);
    float w = (float)aw, h = (float)ah;
    CCamera* c = ActiveCamera();
    const int32_t id = c ? c->GetID() : -1;
    if (!c || !BeginCamera(id, &w, &h)) w = (float)aw, h = (float)ah;
    const float uiArea[4] = {0.0f, 0.0f, w, h};
    UILayer_LayoutAll(uiArea, LAYER_DRAWSPACE_VIEW);
    View_DrawLayers(CullArea(), w, h);
    EndCamera(id);
}

void WindowSetUp()
{
    // Camera and viewport get the same size, so one unit is one window pixel.
    const int32_t w = WindowW(), h = WindowH();
    GR_SetViewport(0, 0, w, h);
    View_SetupDefaultCamera(0.0f, 0.0f, (float)w, (float)h, 0.0f);
}

// A script that left surface targets set: reported, and every one of them reset
// so that the next frame starts on the back buffer.
bool CheckSurfaceStack()
{
    const int32_t depth = GR_Surface_StackCount();
    if (depth == 0) return true;
    VM_Error("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n", depth);
    // Stops when a reset is refused, so a count that does not fall cannot hold the frame in this
    // loop.
    while (GR_Surface_StackCount() > 0)
        if (!GR_Surface_ResetTarget()) break;
    // False also makes the caller leave out the cursor for this frame.
    return false;
}

void DrawCursor()
{
    CSprite* sprite = Sprite_Get(g_RunState.cursorSprite);
    if (!sprite || !GR_DeviceReady()) return;
    const int32_t w = WindowW(), h = WindowH();
    Matrix4 view;
    Matrix4::Identity(&view);
    // Moves the window's centre to the origin, so that mouse positions can be used as window
    // pixels: at 1280 by 720 the shift is -640 and -360.
    view.m[12] = -(float)w / 2.0f, view.m[13] = -(float)h / 2.0f, view.m[14] = 16000.0f;
    GR_SetMatrix(MATRIX_VIEW, &view);
    // The cursor is drawn with culling disabled, and the previous setting is put back for the
    // game's own sprites.
    const uint8_t cull = GR_SpriteCullDisabled;
    GR_SpriteCullDisabled = 1;
    sprite->Draw(0xFFFFFF, (float)g_RunState.drawCounter, (float)GR_Window_GetMouseX(), (float)GR_Window_GetMouseY(),
                 1.0f, 1.0f, 0.0f, 1.0f);
    GR_SpriteCullDisabled = cull;
}
} // namespace

void Layer_DrawEventPass(const LayerDrawArea& area, int32_t type, int32_t subtype, int32_t spaceMask)
{
    SetVisibleArea(area);
    EventWalk(type, subtype, spaceMask, false, false);
}

bool Layer_PreDrawEventPass(const LayerDrawArea& area, int32_t type, int32_t subtype, bool clearFirst)
{
    SetVisibleArea(area);
    // The mask is 0 because the pre-draw form does not look at draw spaces. The result tells the
    // caller whether the window has already been cleared.
    return EventWalk(type, subtype, 0, true, clearFirst);
}

// Draws one view: begin events, elements, end events. Pending changes are applied after each step,
// so an instance made or destroyed in one step is settled before the next.
void View_DrawLayers(const LayerDrawArea& area, float, float)
{
    CRoom* room = g_CurrentRoom;
    if (!room) return;
    SetVisibleArea(area);
    if (room->clearDisplayBuffer && GR_DeviceReady())
    {
        const int64_t start = Timing_Time();
        // Clears depth and stencil but no colour. It runs for each view, so depths left by one
        // view cannot hide parts of the next where their ports overlap.
        GR_Clear(0, 0, 6, 1.0f);
        TimeRestore(start);
    }
    Layer_DrawEventPass(area, EV_DRAW, DRAW_BEGIN, LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW);
    Run_ApplyPendingChanges();
    // Pending changes may have switched rooms. The rest of this view is dropped, since the area
    // and the camera were set up for the old room.
    if (g_CurrentRoom != room) return;
    if (room->layers && room->layers->head)
        Layer_DrawElements(area, LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW, Run_ApplyPendingChanges);
    else
        DrawByDepth();
    Run_ApplyPendingChanges();
    if (g_CurrentRoom != room) return;
    Layer_DrawEventPass(area, EV_DRAW, DRAW_END, LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW);
    Run_ApplyPendingChanges();
}

// When false, the copy of the application surface to the window is skipped unless the game has
// reached a function that reads pixels back.
bool g_GR_GameViewWatched = true;

namespace
{
// The game reads the game view back only through these.
bool GameViewRead()
{
    for (const char* name : {"screen_save", "screen_save_part", "draw_getpixel", "draw_getpixel_ext"})
        if (Function_Reached(name)) return true;
    return false;
}
} // namespace

namespace
{
// pendingClear: the target's clear to the window colour is still owed. A copy
// that covers the whole target overwrites its colour, so only its depth and
// stencil are cleared then: on a software rasteriser that colour clear is a
// full-screen pass nobody sees.
void DrawAppSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect, bool setStates,
                    bool* pendingClear)
{
    if (!GR_DeviceReady()) return;
    GR_Batch_Flush();
    const int32_t page = GR_Surface_GetTexture(surface);
    // The early returns leave the owed clear untouched, so Room_DrawFrame still finds it set and
    // makes it itself.
    if (page < 0 || !GR_Texture_GetDeviceTexture(page)) return;
    const float sw = (float)GR_Surface_GetWidth(surface), sh = (float)GR_Surface_GetHeight(surface);
    if (sw <= 0 || sh <= 0) return;
    RenderStateEntry saved;
    if (setStates)
    {
        // The copy must replace the target's pixels, so blending, depth and the other tests are
        // switched off and the game's own values are kept for afterwards.
        g_States.SaveEntry(saved);
        for (int state : {RS_CullMode, RS_ZEnable, RS_Lighting, RS_FogEnable, RS_AlphaBlendEnable,
                          RS_AlphaTestEnable, RS_StencilEnable})
            g_States.SetRenderState(state, 0);
    }
    // Without an aspect to keep, the surface is stretched over the whole rectangle.
    float left = 0, top = 0, dw = width, dh = height;
    if (keepAspect)
    {
        const float aspect = sw / sh;
        if (width / aspect < height)
        {
            // The rectangle is too tall, so bars go above and below: 640 by 480 in 1000 by 1000
            // gives a height of 750 and a top of 125.
            dh = (sh / sw) * width;
            top = (height - dh) * 0.5f;
        }
        else if (width / aspect > height)
        {
            // The rectangle is too wide, so bars go left and right: 640 by 480 in 1920 by 1080
            // gives a width of 1440 and a left of 240.
            dw = aspect * height;
            left = (width - dw) * 0.5f;
        }
    }
    // 1:1 with blending off and no shader of the game's: a copy, not a shaded pass.
    const bool oneToOne = setStates && x + left == 0.0f && y + top == 0.0f && dw == sw && dh == sh &&
                          !g_Shaders.current && !g_Shaders.pending;
    // A copy that cannot be made leaves the target as it was, so the owed clear
    // can still come before the draw that stands in for it.
    const bool copied = oneToOne && GR_Surface_CopyWholeToTarget(surface);
    // Has to come before the stretched draw, which it would otherwise erase, but after the copy
    // attempt, whose result decides how much must be cleared.
    if (pendingClear && *pendingClear)
    {
        if (copied)
            GR_Clear(0, 0, 6, 1.0f);
        else
            GR_ClearScreen(WindowColour());
        *pendingClear = false;
    }
    if (!copied) GR_Surface_DrawStretched(surface, 0xFFFFFF, x + left, y + top, dw, dh, 1.0f);
    // The batch must go out while the states above are still switched off, as restoring them first
    // would apply them to this draw.
    GR_Batch_Flush();
    if (setStates)
    {
        g_States.RestoreEntry(saved);
        g_States.ApplyAllStates();
    }
}
} // namespace

void Display_DrawAppSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                            bool setStates)
{
    // The null says that no clear is owed, so the target outside the drawn rectangle keeps its
    // content.
    DrawAppSurface(surface, x, y, width, height, keepAspect, setStates, nullptr);
}

void Room_ResetFrameDraw()
{
    g_FrameDraw = FrameDrawState{};
    g_GuiSettings = GuiSettings{};
    // Set by itself because g_DrawTargets is not reset as a whole: the application surface and its
    // size live there and are kept.
    g_DrawTargets.applicationSurfaceDraw = true;
}

// Draws one frame: pre-draw on the window, the views or the whole room on the application surface
// if there is one, post-draw on the window, the surface's copy, then the GUI and the cursor. Each
// step can change the room, which before the GUI pass leads to the shared ending at done.
void Room_DrawFrame()
{
    ProfilerScope mark(PROF_DrawRoom);
    Layer_BeginDrawRound(Instance_TakeEventRound());
    CRoom* room = g_CurrentRoom;
    if (!room)
    {
        // Nothing is drawn without a room: a device still to be made is not needed.
        if (g_GR_DeviceReady && !g_GR_InScene)
        {
            GR_D3D_StartFrame();
            GR_D3D_EndFrame(true);
        }
        return;
    }
    // Without a device the events still run (their drawing does nothing).
    const bool own = GR_DeviceReady() && !g_GR_InScene;
    // The scene is opened and closed here only if the caller has not opened one already. A scene
    // opened by the caller stays open at the end.
    if (own) GR_D3D_StartFrame();
    FrameDrawState& f = g_FrameDraw;
    // Must come before the sizes and targets are used, as it may create, resize or free the
    // application surface.
    SurfaceUpkeep();
    const bool inUse = f.surfaceInUse;
    const int32_t W = WindowW(), H = WindowH();
    const LayerDrawArea window{0.0f, 0.0f, (float)W, (float)H};

    // The window, for the pre-draw event.
    WindowSetUp();
    // Window passes work in plain window pixels, so the port scale must be 1 for them.
    g_GR_Window.portScaleX = g_GR_Window.portScaleY = 1.0f;
    const bool ranPre = Layer_PreDrawEventPass(window, EV_DRAW, PRE_DRAW, room->clearDisplayBuffer);
    Run_ApplyPendingChanges();
    if (g_CurrentRoom != room) goto done;
    {
        // True while the window still needs its clear but the application surface is in use. If
        // the pre-draw pass ran an event it has cleared already, and without an application
        // surface the clear is made at once.
        bool deferredClear = false;
        if (room->clearDisplayBuffer && !ranPre)
        {
            if (!inUse)
                GR_ClearScreen(WindowColour());
            else
                deferredClear = true;
        }
        if (inUse) GR_Surface_SetTarget(0, g_DrawTargets.applicationSurface, -1);

        View_UpdateRoomViews();
        if (g_CurrentRoom == room)
        {
            if (room->viewsEnabled)
                DrawViews(room);
            else
                DrawWholeRoom(room);
        }
        g_DrawTargets.viewCurrent = 0;
        // The count is asked first because an unbalanced reset in an event may already have
        // removed this target.
        if (inUse && GR_Surface_StackCount() > 0)
        {
            const int64_t start = Timing_Time();
            GR_Surface_ResetTarget();
            TimeRestore(start);
        }
        if (g_CurrentRoom != room) goto done;

        // The window again, for the post-draw event.
        GR_SetViewport(0, 0, W, H);
        GR_SetView2D(0.0f, 0.0f, (float)W, (float)H, 0.0f);
        View_SetupDefaultCamera(0.0f, 0.0f, (float)W, (float)H, 0.0f);
        const float savedX = g_GR_Window.portScaleX, savedY = g_GR_Window.portScaleY;
        g_GR_Window.portScaleX = g_GR_Window.portScaleY = 1.0f;
        // With nothing to draw in the post-draw pass the window's clear waits for
        // the copy of the application surface, which may make most of it needless.
        if (deferredClear && PassMayDraw(room, EV_DRAW, POST_DRAW))
        {
            // The clear cannot wait if post-draw may draw, since a later one would wipe out that
            // drawing.
            GR_ClearScreen(WindowColour());
            deferredClear = false;
        }
        Layer_DrawEventPass(window, EV_DRAW, POST_DRAW, LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW);
        Run_ApplyPendingChanges();
        g_GR_Window.portScaleX = savedX, g_GR_Window.portScaleY = savedY;
        GR_SetDepth(0.0f);
        if (g_CurrentRoom != room)
        {
            // The copy that would have dealt with the owed clear is skipped on this path, so it is
            // made here.
            if (deferredClear) GR_ClearScreen(WindowColour());
            goto done;
        }

        // The copy into the game view is a full-screen pass: a view nobody sees
        // goes without it.
        if (g_DrawTargets.applicationSurfaceDraw && inUse && (g_GR_GameViewWatched || GameViewRead()))
            DrawAppSurface(g_DrawTargets.applicationSurface, 0.0f, 0.0f, (float)W, (float)H, g_GR_KeepAspect != 0, true,
                           &deferredClear);
        // Still owed when the copy was switched off, not needed or given up early.
        if (deferredClear) GR_ClearScreen(WindowColour());

        // The GUI pass, in GUI units.
        f.inGuiPass = true;
        Display_BeginGui();
        {
            float uiArea[4];
            Display_GetGuiVisibleRect(nullptr, nullptr, uiArea);
            UILayer_LayoutAll(uiArea, LAYER_DRAWSPACE_GUI);
        }
        // Read after Display_BeginGui, so that the passes below cull in GUI units and not in
        // window pixels.
        const LayerDrawArea gui = CullArea();
        // The order matters: GUI layers get the plain draw begin and end events, while instances
        // on room and view layers get the GUI subtypes in between. Later passes therefore draw
        // over earlier ones.
        Layer_DrawEventPass(gui, EV_DRAW, DRAW_BEGIN, LAYER_DRAWSPACE_GUI);
        Run_ApplyPendingChanges();
        Layer_DrawEventPass(gui, EV_DRAW, GUI_BEGIN, LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW);
        Run_ApplyPendingChanges();
        // The event passes look up the current room themselves and go on in a new room, but the
        // elements are drawn only if the room is unchanged.
        if (g_CurrentRoom == room)
            Layer_DrawElements(CullArea(), LAYER_DRAWSPACE_GUI, Run_ApplyPendingChanges);
        Run_ApplyPendingChanges();
        Layer_DrawEventPass(gui, EV_DRAW, GUI_DRAW, LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW);
        Run_ApplyPendingChanges();
        Layer_DrawEventPass(gui, EV_DRAW, DRAW_END, LAYER_DRAWSPACE_GUI);
        Run_ApplyPendingChanges();
        Layer_DrawEventPass(gui, EV_DRAW, GUI_END, LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW);
        Run_ApplyPendingChanges();
        f.inGuiPass = false;
        if (GR_DeviceReady()) GR_Batch_Flush();

        // The cursor comes last so that it lies over the GUI, and only with a balanced stack, when
        // the window is the target.
        if (CheckSurfaceStack()) DrawCursor();
        g_DrawTargets.viewCurrent = 0;
    }
done:
    f.inGuiPass = false;
    // Later drawing outside the pass (tools, tests) sees the whole window.
    if (GR_DeviceReady())
    {
        // Whatever is still batched must be sent before the viewport changes beneath it.
        GR_Batch_Flush();
        GR_SetViewport(0, 0, W, H);
        GR_SetViewArea(0.0f, 0.0f, (float)W, (float)H, 0.0f);
    }
    if (own) GR_D3D_EndFrame(true);
}

int32_t Room_DrawnInstanceCount()
{
    return Layer_DrawnEventCount();
}
