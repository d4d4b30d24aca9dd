// The visible virtual keys over the frame (see the header).
#include "Files/Graphics/GR_VirtualKeys.h"

#include "Files/Graphics/Display_Gui.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/IO/IO_VirtualKeys.h"

// Draws each key whose flag bit 2 is set as two white triangles, in one batch over the whole
// window. It counts the visible keys first, and returns before touching any state when there are
// none or the device is not ready. Key positions are in GUI units and are scaled into the
// application surface's part of the window.
void VirtualKeys_Draw()
{
    const VirtualKey* keys = VirtualKeys_Table();
    if (!keys) return;
    int32_t visible = 0;
    for (int32_t i = 0; i < VIRTUAL_KEY_SLOTS; ++i)
        if (keys[i].flags & 2) ++visible;
    if (visible == 0 || !GR_DeviceReady()) return;

    // Window pixels, with no depth test or culling; the game's states come back after.
    const int32_t W = GR_Window_GetWidth(), H = GR_Window_GetHeight();
    RenderStateEntry saved;
    g_States.SaveEntry(saved);
    g_States.SetRenderState(RS_ZEnable, 0);
    g_States.SetRenderState(RS_CullMode, 0);
    GR_SetViewArea(0.0f, 0.0f, (float)W, (float)H, 0.0f);

    // GUI units to window pixels over the application surface's place in the window.
    const float gw = (float)(g_GuiSettings.width >= 0 ? g_GuiSettings.width : W);
    const float gh = (float)(g_GuiSettings.height >= 0 ? g_GuiSettings.height : H);
    int32_t ox = 0, oy = 0, right = 0, bottom = 0;
    GR_Window_GetAppSurfaceRect(&ox, &oy, &right, &bottom);
    // Only the left offset is used, taken off both sides, so the surface is treated as centred.
    // With W = 1920, ox = 240 and gw = 640, x = 320 maps to 320 / 640 x 1440 + 240 = 960.
    auto toX = [&](int32_t x) { return gw > 0 ? (float)x / gw * (float)(W - 2 * ox) + (float)ox : (float)x; };
    auto toY = [&](int32_t y) { return gh > 0 ? (float)y / gh * (float)(H - 2 * oy) + (float)oy : (float)y; };

    struct Vertex
    {
        float x, y, z;
        uint32_t colour;
        float u, v;
    };
    static_assert(sizeof(Vertex) == 24, "the batch's 24-byte layout");
    // Room for six vertices per visible key; the loop below must test the same flag as the count
    // above, or it would write a different number.
    auto* v = (Vertex*)GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 24, 6 * visible);
    if (v)
        for (int32_t i = 0; i < VIRTUAL_KEY_SLOTS; ++i)
        {
            const VirtualKey& k = keys[i];
            if (!(k.flags & 2)) continue;
            const float l = toX(k.left), t = toY(k.top), r = toX(k.right), b = toY(k.bottom);
            const uint32_t white = 0xFFFFFFFFu;
            *v++ = Vertex{l, t, 0.5f, white, 0, 0};
            *v++ = Vertex{r, t, 0.5f, white, 0, 0};
            *v++ = Vertex{r, b, 0.5f, white, 0, 0};
            *v++ = Vertex{r, b, 0.5f, white, 0, 0};
            *v++ = Vertex{l, b, 0.5f, white, 0, 0};
            *v++ = Vertex{l, t, 0.5f, white, 0, 0};
        }
    // Flushed before the states go back, so the rectangles are drawn under the ones set above.
    GR_Batch_Flush();
    g_States.RestoreEntry(saved);
    g_States.ApplyAllStates();
}
