// The Texture window (a texture page with a checkerboard, its alpha as grey and a
// magnifying tooltip), the Texture Groups window (each group's status, load and
// unload) and the FlexPanel window (a JSON flex-panel description laid out and
// drawn as coloured boxes).
//
// Draw-list callbacks run while the draw data is drawn: they set the batch's
// sampler and blend states, which the batch applies at its next flush (one per
// command), so they reach exactly the commands after them.
#include "Files/Debug/DebugOverlay_Window.h"
#include "Files/Debug/Debug_View.h"

#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Object.h"
#include "Files/FlexPanel/FlexPanel_Node.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics/RenderStateManager.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Clamping comes first because converting a negative or oversized float to an unsigned type is
// undefined. The product is truncated, not rounded: 0.5 gives 127 and 0.125 gives 31.
ImU32 Packed(const float c[3])
{
    auto b = [](float f) { return (ImU32)(std::clamp(f, 0.0f, 1.0f) * 255.0f); };
    return IM_COL32(b(c[0]), b(c[1]), b(c[2]), 255);
}

// Squares of side `side` over size at p, light first, each row starting with the
// other colour than the row above.
void Checkerboard(ImDrawList* dl, ImVec2 p, float w, float h, float side, ImU32 light, ImU32 dark)
{
    bool rowLight = true;
    for (float y = 0; y < h; y += side)
    {
        bool on = rowLight;
        for (float x = 0; x < w; x += side)
        {
            // The min calls cut the last square of a row or column at the edge: with side 32 and h
            // 300, the last row runs from 288 to 300.
            dl->AddRectFilled(ImVec2(p.x + x, p.y + y), ImVec2(p.x + std::min(x + side, w), p.y + std::min(y + side, h)),
                              on ? light : dark);
            on = !on;
        }
        rowLight = !rowLight;
    }
}

// Draws one texture page, chosen by slider, with Picture, and again magnified in a tooltip.
// Picture queues callbacks holding `this`, which run only when the draw data is drawn, so the
// object must outlive the frame it was rendered in.
class LFTextureView : public LFDebugWindow
{
  public:
    LFTextureView() : LFDebugWindow("Texture", DEBUGOVERLAY_TEXTURE) {}
    void Render() override;

    int32_t textureIndex = 0;
    bool grid = true, drawAlpha = false, tooltipZoom = true;
    // Filled by the callbacks at draw time, not while Render runs. One set is enough because each
    // Picture restores its states before the next one saves.
    uint32_t savedBlend[4] = {};
    uint32_t savedFilter[2] = {};
    float dark[3] = {0.125f, 0.125f, 0.125f}, light[3] = {0.5f, 0.5f, 0.5f};
    int32_t zoom = 1;

    static void setNoTexFilter(const ImDrawList*, const ImDrawCmd* c)
    {
        auto* v = (LFTextureView*)c->UserCallbackData;
        v->savedFilter[0] = g_States.GetSamplerState(0, SS_MagFilter);
        v->savedFilter[1] = g_States.GetSamplerState(0, SS_MinFilter);
        g_States.SetSamplerState(0, SS_MagFilter, 0);
        g_States.SetSamplerState(0, SS_MinFilter, 0);
    }
    static void restoreTexFilter(const ImDrawList*, const ImDrawCmd* c)
    {
        auto* v = (LFTextureView*)c->UserCallbackData;
        g_States.SetSamplerState(0, SS_MagFilter, v->savedFilter[0]);
        g_States.SetSamplerState(0, SS_MinFilter, v->savedFilter[1]);
    }
    // Separate from setDrawAlphaBlend because Picture queues this save and its restore whether or
    // not alpha is shown; the restore therefore never writes back stale values.
    static void storeDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* c)
    {
        auto* v = (LFTextureView*)c->UserCallbackData;
        v->savedBlend[0] = g_States.GetRenderState(RS_SrcBlend);
        v->savedBlend[1] = g_States.GetRenderState(RS_SrcBlendAlpha);
        v->savedBlend[2] = g_States.GetRenderState(RS_DestBlend);
        v->savedBlend[3] = g_States.GetRenderState(RS_DestBlendAlpha);
    }
    static void setDrawAlphaBlend(const ImDrawList*, const ImDrawCmd*)
    {
        // Over a white fill, the texture's alpha becomes the grey level.
        g_States.SetRenderState(RS_SrcBlend, 1);      // zero
        g_States.SetRenderState(RS_SrcBlendAlpha, 1); // zero
        g_States.SetRenderState(RS_DestBlend, 5);     // source alpha
        // Leaves the target's own alpha unchanged while the colour is scaled: white 255 under a
        // texel of alpha 0.25 ends at about 64 in each colour channel.
        g_States.SetRenderState(RS_DestBlendAlpha, 2); // one
    }
    static void restoreDrawAlphaBlend(const ImDrawList*, const ImDrawCmd* c)
    {
        auto* v = (LFTextureView*)c->UserCallbackData;
        g_States.SetRenderState(RS_SrcBlend, v->savedBlend[0]);
        g_States.SetRenderState(RS_SrcBlendAlpha, v->savedBlend[1]);
        g_States.SetRenderState(RS_DestBlend, v->savedBlend[2]);
        g_States.SetRenderState(RS_DestBlendAlpha, v->savedBlend[3]);
    }
    // Queues one picture at p. The order matters: states are saved first, the checkerboard and
    // white fill are drawn with normal blending, the alpha blend covers only the image, and the
    // restores keep later GUI commands unaffected.
    void Picture(ImDrawList* dl, ImVec2 p, float w, float h, float side, CTexture* t, ImVec2 uv0, ImVec2 uv1)
    {
        dl->AddCallback(setNoTexFilter, this);
        dl->AddCallback(storeDrawAlphaBlend, this);
        if (grid && w > 0 && h > 0) Checkerboard(dl, p, w, h, side, Packed(light), Packed(dark));
        if (drawAlpha)
        {
            dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), IM_COL32_WHITE);
            dl->AddCallback(setDrawAlphaBlend, this);
        }
        // The texture pointer itself is the GUI's texture id, so it must still be valid when the
        // draw data is drawn.
        dl->AddImage((ImTextureID)t, p, ImVec2(p.x + w, p.y + h), uv0, uv1, IM_COL32_WHITE);
        dl->AddCallback(restoreDrawAlphaBlend, this);
        dl->AddCallback(restoreTexFilter, this);
    }
};

void LFTextureView::Render()
{
    TextureLoadManager& m = g_TextureLoadManager;
    // Put back on the last line of the function. An early return added in between would leave
    // automatic loading off for the whole program.
    const uint8_t automatic = m.m_automaticLoading;
    m.m_automaticLoading = 0; // looking at a page does not load its group
    PlaceNextWindow();
    ImGui::Begin("Textures", &open);
    if (!ImGui::IsWindowCollapsed())
    {
        ImGui::Columns(2);
        const int32_t slots = GR_Texture_TableLength();
        // The table length is read anew each frame, so an index kept from earlier may be past the
        // end. With no slots both bounds are 0, which keeps the clamp valid.
        textureIndex = std::clamp(textureIndex, 0, std::max(slots - 1, 0));
        CTexturePage* page = slots > 0 ? GR_Texture_Get(textureIndex, true, false, false, false) : nullptr;
        ImGui::TextUnformatted("Texture Index");
        ImGui::NextColumn();
        // The page was already fetched above, so a new index shows from the next frame.
        ImGui::SliderInt("##1", &textureIndex, 0, std::max(slots - 1, 0), "%d");
        ImGui::NextColumn();
        if (page && page->texture)
        {
            const TextureGroupInfo* g = GR_TextureGroup_Get(page->group);
            // Fills both cells of a row and ends on NextColumn, so the next row starts at the
            // left. The value goes through variadic arguments and its type must match fmt.
            auto row = [](const char* name, const char* fmt, auto v) {
                ImGui::TextUnformatted(name);
                ImGui::NextColumn();
                ImGui::Text(fmt, v);
                ImGui::NextColumn();
            };
            row("width", "%d", (int)page->width);
            row("height", "%d", (int)page->height);
            row("group", "%s", g && g->name ? g->name : "<unknown>");
            row("index in group", "%d", page->groupSlot);
            row("num mips", "%d", page->mipLevels);
            // Ends the two-column layout so that the controls and the picture get the full window
            // width.
            ImGui::Columns(1);
            ImGui::Checkbox("Grid Enable", &grid);
            ImGui::SameLine();
            ImGui::ColorEdit3("dark", dark, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::ColorEdit3("light", light, ImGuiColorEditFlags_NoInputs);
            ImGui::SameLine();
            ImGui::Checkbox("Draw Alpha Enable", &drawAlpha);
            ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoom);
            ImGui::TextUnformatted("zoom");
            ImGui::SameLine();
            ImGui::SliderInt("##2", &zoom, 1, 5);
            // Ctrl+click on a slider lets the user type a value outside its range, and zoom is
            // used as a shift count below.
            zoom = std::clamp(zoom, 1, 5);
            const int avail = (int)(ImGui::GetContentRegionMax().x - ImGui::GetCursorPosX());
            // The picture's width is the largest power of two not above avail - 1: 600 pixels give
            // 512, while exactly 512 give 256. With no room it becomes 0.
            int A = 1;
            while (A * 2 <= avail - 1)
                A *= 2;
            if (avail - 1 < 1) A = 0;
            // Keeps the page's proportions: a 1024 by 512 page shown 512 wide is 256 high. The
            // 64-bit product avoids overflow, and a zero width gives 0 instead of a division by
            // zero.
            const int B = page->width ? (int)((int64_t)page->height * A / page->width) : 0;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImVec2 p = ImGui::GetCursorScreenPos();
            Picture(dl, p, (float)A, (float)B, 32, page->texture, ImVec2(0, 0), ImVec2(1, 1));
            // Draw-list calls do not move the layout cursor, so this reserves the picture's area
            // in the window.
            ImGui::Dummy(ImVec2((float)A, (float)B));
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            if (tooltipZoom && A > 0 && B > 0 && mouse.x >= p.x && mouse.y >= p.y && mouse.x <= p.x + A &&
                mouse.y <= p.y + B)
            {
                // Side of the square under the mouse, in pixels of the displayed picture, not of
                // the texture. Zoom 1 takes 64 and shows it at 128, twice as large; zoom 2 takes
                // 32 and shows it at 256; zoom 5 takes 4, also at 256.
                const float K = 128.0f / (float)(1 << zoom);
                // Centres the square on the mouse but holds it inside the picture. With A 512 and
                // K 64, a mouse at 10 gives 0 and one at 500 gives 448. The inner max keeps the
                // upper bound from falling below 0 when the picture is smaller than the square.
                const float L = std::clamp(mouse.x - p.x - K / 2, 0.0f, std::max((float)A - K, 0.0f));
                const float M = std::clamp(mouse.y - p.y - K / 2, 0.0f, std::max((float)B - K, 0.0f));
                const float O = std::min((float)((1 << zoom) * 64), 256.0f);
                ImGui::BeginTooltip();
                const ImVec2 q = ImGui::GetCursorScreenPos();
                // Dividing by the displayed size turns the square into texture coordinates: L 448
                // and K 64 of 512 give 0.875 to 1.
                Picture(ImGui::GetWindowDrawList(), q, O, O, 16, page->texture, ImVec2(L / A, M / B),
                        ImVec2((L + K) / A, (M + K) / B));
                ImGui::Dummy(ImVec2(O, O));
                ImGui::EndTooltip();
            }
        }
        else
        {
            ImGui::Columns(1);
            ImGui::TextUnformatted("texture is NULL");
        }
    }
    // Done before End, while this window is still the GUI's current one.
    StoreCollapsedFlag();
    ImGui::End();
    m.m_automaticLoading = automatic;
}

// Lists the texture groups and passes clicks straight to the load manager. Only the prefetch ticks
// are kept here; the rest is read again each frame.
class TextureGroupWindow : public LFDebugWindow
{
  public:
    TextureGroupWindow() : LFDebugWindow("Texture Groups", DEBUGOVERLAY_TEXTUREGROUPS) {}
    void Render() override;
    // One flag per group, indexed by group number and handed to LoadGroup when Load is pressed.
    std::vector<uint8_t> prefetch;
};

void TextureGroupWindow::Render()
{
    TextureLoadManager& m = g_TextureLoadManager;
    PlaceNextWindow();
    if (ImGui::Begin("TextureGroup", &open) && !ImGui::IsWindowCollapsed())
    {
        // The checkboxes need real bools, so the manager's flags are copied and written back only
        // on a change.
        bool automatic = m.m_automaticLoading != 0, async = m.m_async != 0;
        if (ImGui::Checkbox("Autoload textures", &automatic)) m.m_automaticLoading = automatic ? 1 : 0;
        if (ImGui::Checkbox("Async textures", &async)) m.m_async = async ? 1 : 0;
        ImGui::Text("Default Sprite : %d", m.m_defaultSprite);
        const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                      ImGuiTableFlags_Hideable | ImGuiTableFlags_BordersOuterH |
                                      ImGuiTableFlags_BordersV | ImGuiTableFlags_SizingFixedFit;
        if (ImGui::BeginTable("Texture Groups", 4, flags))
        {
            ImGui::TableSetupColumn("Name  ");
            ImGui::TableSetupColumn("Status");
            ImGui::TableHeadersRow();
            const int32_t count = GR_TextureGroup_Count();
            // Groups that appear later start ticked, while existing ticks keep their values. A
            // negative count is treated as 0.
            if ((int32_t)prefetch.size() != count) prefetch.resize((size_t)std::max(count, 0), 1);
            for (int32_t i = 0; i < count; ++i)
            {
                const TextureGroupInfo* g = GR_TextureGroup_Get(i);
                // Skipped groups still use up their index, so prefetch and the group calls stay
                // aligned. The skip comes before PushID, which keeps the push and pop balanced.
                if (!g || !g->name || !strncmp(g->name, "__VX__", 6)) continue;
                // Each row repeats the labels "prefetch", "Load" and "Unload"; without the pushed
                // index their ids would collide and clicks would go astray.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(g->name);
                ImGui::TableNextColumn();
                const int32_t status = GR_TextureGroup_GetStatus(i);
                static const char* kStatus[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
                ImGui::TextUnformatted(status >= 0 && status <= 3 ? kStatus[status] : "Unknown");
                ImGui::TableNextColumn();
                bool on = prefetch[(size_t)i] != 0;
                if (ImGui::Checkbox("prefetch", &on)) prefetch[(size_t)i] = on ? 1 : 0;
                ImGui::TableNextColumn();
                // Loaded and fetched groups can be unloaded and unloaded ones loaded; a group
                // still loading gets no button. The status was read before the click, so the row
                // changes from the next frame at the earliest.
                if (status == 2 || status == 3)
                {
                    if (ImGui::Button("Unload")) m.UnloadGroup(i);
                }
                else if (status == 0 && ImGui::Button("Load"))
                    m.LoadGroup(i, prefetch[(size_t)i] != 0, m.m_async != 0);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    StoreCollapsedFlag();
    ImGui::End();
}
const char kFlexPanelText[] =
    "{\r\n  \"width\" : 250,\r\n  \"height\" : 475,\r\n  \"padding\" : 10,\r\n  \"nodes\" : [\r\n    {\r\n"
    "      \"flex\":1,\r\n      \"rowGap\" : 10,\r\n      \"nodes\" : [\r\n        { \"height\": 60 },\r\n"
    "        { \"flex\": 1, \"marginInline\" : 10 },\r\n        { \"flex\": 2, \"marginInline\" : 10 },\r\n"
    "        {\r\n          \"position\": \"absolute\",\r\n          \"width\": \"100%\",\r\n"
    "          \"bottom\": 0,\r\n          \"height\": 64,\r\n          \"flexDirection\": \"row\",\r\n"
    "          \"alignItems\": \"center\",\r\n          \"justifyContent\": \"space-around\",\r\n"
    "          \"nodes\" : [\r\n            { \"width\": 40, \"height\" : 40 },\r\n"
    "            { \"width\": 40, \"height\" : 40 },\r\n            { \"width\": 40, \"height\" : 40 },\r\n"
    "            { \"width\": 40, \"height\" : 40 }\r\n          ]\r\n        }\r\n      ]\r\n    }\r\n  ]\r\n}\r\n";

// The top byte is the alpha, FF throughout, so a child's box hides the part of its parent beneath
// it. DrawNodes wraps its index at 14, which must match the length.
const uint32_t kPalette[14] = {0xFF808080, 0xFF000080, 0xFF008000, 0xFF800000, 0xFF008080, 0xFF808000, 0xFF800080,
                               0xFFC0C0C0, 0xFF0000C0, 0xFF00C000, 0xFFC00000, 0xFF00C0C0, 0xFFC0C000, 0xFFC000C0};

// An editor for the description beside its result. Each drawn frame parses the text into a new
// node tree, lays it out, measures it, draws it and deletes it, so an edit needs no change
// tracking.
class FlexPanelWindow : public LFDebugWindow
{
  public:
    FlexPanelWindow() : LFDebugWindow("FlexPanel", DEBUGOVERLAY_FLEXPANEL)
    {
        // The edit box works in this fixed buffer and cannot grow it, so the text is limited to
        // 16,383 characters and a terminator. The copy below includes the sample's own terminator.
        text.assign(16384, 0);
        memcpy(text.data(), kFlexPanelText, sizeof kFlexPanelText);
    }
    void Render() override;
    bool Parse();
    static void MeasureNodes(FlexNode node, float* right, float* bottom, bool skip, float px, float py);
    static void DrawNodes(FlexNode node, ImDrawList* dl, int32_t* counter, float ox, float oy, float s);

    std::vector<char> text;
    // Made for each drawn frame and deleted after it: a node kept across frames
    // could outlive the game's node table.
    FlexNode root = nullptr;
    std::string error;
    bool hasError = false;
    bool needsParse = true;
};

// Loads the text into root and returns true on an error. Render ignores the result and shows
// hasError and error instead.
bool FlexPanelWindow::Parse()
{
    if (!root) root = FlexPanel_CreateNode(nullptr);
    error.clear();
    hasError = false;
    if (!root || !g_DbgOverlayServices.loadFlexPanel) return false;
    try
    {
        hasError = !g_DbgOverlayServices.loadFlexPanel(root, text.data(), &error);
    }
    catch (VXLFLException& e)
    {
        // Half-typed text is normal here. Catching the exception lets Render go on to its EndGroup
        // and End calls, which the GUI needs to match their begins.
        hasError = true;
        const RValue& ex = e.Value();
        // The message is used only if the thrown value is a struct with a string member of that
        // name; anything else gets the fixed text below.
        const RValue* m = RValue_Kind(ex) == RVK_Struct && ex.pObj ? ex.pObj->FindMemberByName("message") : nullptr;
        error = m && RValue_Kind(*m) == RVK_String ? RValue_StringText(*m) : "flex panel error";
    }
    return hasError;
}

// Grows right and bottom to the furthest edges of the nodes. Layout positions are relative to the
// parent, so px and py carry the parent's corner down: a child at left 10 and 230 wide in a root
// at 0 gives right 240. Skip leaves out the root's own box but not its children.
void FlexPanelWindow::MeasureNodes(FlexNode node, float* right, float* bottom, bool skip, float px, float py)
{
    float l, t, w, h;
    FlexPanel_GetLayout(node, &l, &t, &w, &h);
    if (!skip)
    {
        *right = std::max(*right, px + l + w);
        *bottom = std::max(*bottom, py + t + h);
    }
    for (int32_t i = 0; i < FlexPanel_ChildCount(node); ++i)
        MeasureNodes(FlexPanel_Child(node, i), right, bottom, false, px + l, py + t);
}

// Draws a node before its children, so they land on top. ox and oy are the parent's corner on
// screen, already scaled; only the node's own offset is multiplied by s. With s 0.5, ox 100, left
// 10 and width 230, the box spans 105 to 220.
void FlexPanelWindow::DrawNodes(FlexNode node, ImDrawList* dl, int32_t* counter, float ox, float oy, float s)
{
    float l, t, w, h;
    FlexPanel_GetLayout(node, &l, &t, &w, &h);
    const ImVec2 a(ox + l * s, oy + t * s), b(a.x + w * s, a.y + h * s);
    dl->AddRectFilled(a, b, kPalette[*counter % 14]);
    dl->AddRect(a, b, 0xFF000000u, 0, 0, 1.0f);
    // Shared through the whole recursion, so colours follow drawing order, and the fifteenth box
    // has the first colour again.
    ++*counter;
    for (int32_t i = 0; i < FlexPanel_ChildCount(node); ++i)
        DrawNodes(FlexPanel_Child(node, i), dl, counter, a.x, a.y, s);
}

void FlexPanelWindow::Render()
{
    PlaceNextWindow();
    ImGui::Begin("FlexPanel", &open);
    if (!ImGui::IsWindowCollapsed())
    {
        ImGui::Columns(2);
        ImGui::BeginGroup();
        // Runs before the edit box, so typed changes reach the tree on the next frame.
        Parse();
        // The first drawn frame leaves the edit box out and only clears this flag.
        if (needsParse)
            needsParse = false;
        else
            ImGui::InputTextMultiline("##flexpanelsource", text.data(), text.size(),
                                      ImVec2(-1, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeight()),
                                      ImGuiInputTextFlags_AllowTabInput);
        // Passed through "%s" because error text may itself contain percent signs.
        ImGui::Text("%s", hasError ? error.c_str() : "ok");
        ImGui::EndGroup();
        ImGui::NextColumn();
        if (root)
        {
            // Must come before measuring and drawing, which only read the computed layout.
            FlexPanel_CalculateLayout(root, 1920, 1080, 1);
            // Stay at -1 when the root has no children; the tests below then fail and the scale
            // remains 1.
            float right = -1, bottom = -1;
            MeasureNodes(root, &right, &bottom, true, 0, 0);
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            // Only ever shrinks: a right edge of 500 in 250 pixels gives 0.5, while a layout that
            // fits keeps 1.
            float s = avail.x < right && right > 0 ? avail.x / right : 1.0f;
            if (avail.y < bottom && bottom > 0) s *= avail.y / bottom;
            int32_t counter = 0;
            const ImVec2 p = ImGui::GetCursorScreenPos();
            DrawNodes(root, ImGui::GetWindowDrawList(), &counter, p.x, p.y, s);
            FlexPanel_DeleteNode(root, true);
            // Makes the next Parse create a new node instead of using the deleted one. A collapsed
            // window skips both steps, so no tree is left over.
            root = nullptr;
        }
        ImGui::Columns(1);
    }
    StoreCollapsedFlag();
    ImGui::End();
}
} // namespace

// The window classes are local to this source, so callers see only the base type. Each call
// returns a new heap object that the caller owns, and the window's settings last as long as it
// does.
LFDebugWindow* DebugOverlay_NewTextureWindow() { return new LFTextureView(); }
LFDebugWindow* DebugOverlay_NewTextureGroupWindow() { return new TextureGroupWindow(); }
LFDebugWindow* DebugOverlay_NewFlexPanelWindow() { return new FlexPanelWindow(); }
