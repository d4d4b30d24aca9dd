// The room draw pass (see the header).
#include "Files/Graphics/GR_RoomDraw.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{
int32_t s_drawn = 0;
int64_t s_round = 0;

// Instances made while the pass runs wait for the next frame.
bool Drawable(const CInstance* inst)
{
    return inst && (inst->m_Instflags & INSTANCE_VISIBLE) && !(inst->m_Instflags & INSTANCE_SKIP_MASK) &&
           inst->m_createCounter <= s_round;
}

void DrawInstance(CInstance* inst, float depth)
{
    if (!Drawable(inst)) return;
    GR_SetDepth(depth);
    // Without a Draw event of its own or inherited, an instance shows its sprite.
    if (inst->m_pObject && !inst->m_pObject->HasEvent(8, 0))
    {
        if (CSprite* sprite = Sprite_Get(inst->i_spriteindex))
        {
            if (inst->m_Instflags & INSTANCE_UNTRANSFORMED)
                sprite->DrawForInstanceSimple(inst);
            else
                sprite->DrawForInstance(inst);
        }
        return;
    }
    if (Event_Dispatch((CScriptObject*)inst, (CScriptObject*)inst, 8, 0)) ++s_drawn;
}

// Fills the whole target with the colour: identity matrices, no culling or fog,
// a strip over clip space at z = 1.
void FillTarget(uint32_t colour)
{
    Matrix4 saved[3], id;
    for (int i = 0; i < 3; ++i)
        GR_GetMatrix(i, &saved[i]);
    Matrix4::Identity(&id);
    g_States.SaveStates();
    GR_SetMatrices(&id, &id, &id);
    g_States.SetRenderState(RS_CullMode, 0);
    g_States.SetRenderState(RS_FogEnable, 0);
    struct V
    {
        float x, y, z;
        uint32_t c;
    };
    auto* v = (V*)GR_Batch_Alloc(5, Graphics::WhiteCTexture(), 16, 4);
    if (v)
    {
        const float xy[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        for (int i = 0; i < 4; ++i)
            v[i] = {xy[i][0], xy[i][1], 1.0f, colour};
    }
    GR_Batch_Flush();
    GR_SetMatrices(&saved[MATRIX_WORLD], &saved[MATRIX_VIEW], &saved[MATRIX_PROJECTION]);
    g_States.RestoreStates(false);
}

void DrawBackground(const CLayerBackgroundElement* e)
{
    const LayerBackgroundRecord* b = e->background;
    if (!b || !b->visible || !g_GR_DeviceReady) return;
    // Without sprites every background draws as its colour, as one
    // whose sprite is missing does.
    float a = b->alpha * 255.0f;
    uint32_t alpha = !(a > 0.0f) ? 0 : a > 255.0f ? 255 : (uint32_t)a;
    FillTarget(((uint32_t)b->blend & 0xFFFFFF) | alpha << 24);
}

void DrawLayers(CRoom* room)
{
    for (CLayer* layer = room->layers->tail; layer; layer = layer->prev)
    {
        if (!layer->visible || !(layer->drawSpace & (LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW))) continue;
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
        {
            int32_t kind = e->kind; // a pending-destroy mark makes it no known kind
            if (kind == LAYER_ELEMENT_BACKGROUND)
                DrawBackground((CLayerBackgroundElement*)e);
            else if (kind == LAYER_ELEMENT_TILEMAP && g_GR_DeviceReady)
            {
                GR_SetDepth((float)layer->depth);
                const TilemapArea area{g_GR_CullRect.left, g_GR_CullRect.top, g_GR_CullRect.right,
                                       g_GR_CullRect.bottom};
                Tilemap_Draw(area, layer, (CLayerTilemapElement*)e, 0, 0, 0);
            }
            else if (kind == LAYER_ELEMENT_INSTANCE)
            {
                CInstance* inst = ((CLayerInstanceElement*)e)->instance;
                // Deactivated instances sit at the tail of a room layer.
                if (inst && (inst->m_Instflags & INSTANCE_DEACTIVATED) &&
                    layer->drawSpace == LAYER_DRAWSPACE_ROOM)
                    break;
                DrawInstance(inst, (float)layer->depth);
            }
        }
        Run_ApplyPendingChanges();
    }
}

void DrawByDepth()
{
    int32_t n = 0;
    for (CInstance* i = Instance_First(); i; i = i->m_pNext)
        ++n;
    if (!n) return;
    auto** order = (CInstance**)MemMgr_Alloc(sizeof(CInstance*) * (size_t)n);
    if (!order) return;
    int32_t count = 0;
    // Insertion sort: stable, greatest depth first.
    for (CInstance* i = Instance_First(); i && count < n; i = i->m_pNext)
    {
        int32_t at = count++;
        while (at > 0 && order[at - 1]->i_depth < i->i_depth)
        {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = i;
    }
    for (int32_t k = 0; k < count; ++k)
        DrawInstance(order[k], order[k]->i_depth);
    MemMgr_Free(order);
    Run_ApplyPendingChanges();
}
} // namespace

void Room_DrawFrame()
{
    s_drawn = 0;
    s_round = Instance_TakeEventRound();
    // Without a device the Draw events still run (their drawing does nothing).
    bool own = g_GR_DeviceReady && !g_GR_InScene;
    if (own) GR_D3D_StartFrame();
    int32_t w = GR_GetDisplayWidth(), h = GR_GetDisplayHeight();
    if (g_GR_DeviceReady) GR_SetViewport(0, 0, w, h);
    Camera_UpdateRoomViews();
    CRoom* room = g_CurrentRoom;
    if (room)
    {
        uint32_t window = GR_Window_GetColour() | 0xFF000000u;
        if (room->clearDisplayBuffer) GR_ClearScreen(window);
        if (room->viewsEnabled && room->showColour) GR_ClearScreen(window);
        GR_SetViewArea(0.0f, 0.0f, (float)room->width, (float)room->height, 0.0f);
        if (room->layers && room->layers->head)
            DrawLayers(room);
        else
            DrawByDepth();
        if (g_GR_DeviceReady) GR_Batch_Flush();
    }
    if (g_GR_DeviceReady) GR_SetViewArea(0.0f, 0.0f, (float)w, (float)h, 0.0f);
    GR_SetDepth(0.0f);
    if (own) GR_D3D_EndFrame(true);
}

int32_t Room_DrawnInstanceCount()
{
    return s_drawn;
}

