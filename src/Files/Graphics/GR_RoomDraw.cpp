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
#include "Files/Layer/Layer_Draw.h"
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
// Two passes over the list: the first counts the instances, the second sorts them into a temporary
// array, which is then drawn from its start. With no instances, or when the array cannot be
// allocated, nothing is drawn.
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
        // The strict comparison stops at an equal depth, which keeps the list order: depths 5, 10,
        // 5 come out as 10, the first 5, the second 5.
        while (at > 0 && order[at - 1]->i_depth < i->i_depth)
        {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = i;
    }
    for (int32_t k = 0; k < count; ++k)
    {
        // The depth is set before the draw because the 2-D primitives land at whatever depth is
        // current.
        GR_SetDepth(order[k]->i_depth);
        Layer_DrawInstance(order[k]);
    }
    MemMgr_Free(order);
    Run_ApplyPendingChanges();
}
} // namespace

void Room_DrawFrame()
{
    Layer_BeginDrawRound(Instance_TakeEventRound());
    // Without a device the Draw events still run (their drawing does nothing).
    bool own = g_GR_DeviceReady && !g_GR_InScene;
    // Only a pass that opened the frame itself ends it; inside a caller's bracket own is false and
    // the end below is skipped.
    if (own) GR_D3D_StartFrame();
    int32_t w = GR_GetDisplayWidth(), h = GR_GetDisplayHeight();
    if (g_GR_DeviceReady) GR_SetViewport(0, 0, w, h);
    Camera_UpdateRoomViews();
    CRoom* room = g_CurrentRoom;
    if (room)
    {
        // Forces the alpha byte to 255, so the clear is opaque: 0x00102030 becomes 0xFF102030.
        uint32_t window = GR_Window_GetColour() | 0xFF000000u;
        if (room->clearDisplayBuffer) GR_ClearScreen(window);
        if (room->viewsEnabled && room->showColour) GR_ClearScreen(window);
        GR_SetViewArea(0.0f, 0.0f, (float)room->width, (float)room->height, 0.0f);
        if (room->layers && room->layers->head)
            Layer_DrawElements(
                LayerDrawArea{g_GR_CullRect.left, g_GR_CullRect.top, g_GR_CullRect.right, g_GR_CullRect.bottom},
                LAYER_DRAWSPACE_ROOM | LAYER_DRAWSPACE_VIEW);
        else
            DrawByDepth();
        if (g_GR_DeviceReady) GR_Batch_Flush();
    }
    // Back to the display size and depth 0, so that later drawing does not inherit the room's view
    // or the last instance's depth.
    if (g_GR_DeviceReady) GR_SetViewArea(0.0f, 0.0f, (float)w, (float)h, 0.0f);
    GR_SetDepth(0.0f);
    if (own) GR_D3D_EndFrame(true);
}

int32_t Room_DrawnInstanceCount()
{
    return Layer_DrawnEventCount();
}

