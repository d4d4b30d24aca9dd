// The overlay's backend over Dear ImGui 1.86: set-up, the input feed, the font
// atlas and the fonts scripts merge into it, the drawing of the GUI's draw data
// through the vertex batch, the log text every console line reaches, and the
// screen-space helpers.
//
// Index
//   [SECTION] state
//   [SECTION] set-up
//   [SECTION] input
//   [SECTION] fonts
//   [SECTION] drawing
//   [SECTION] log text
//   [SECTION] screen drawing
//
// 1.86 has no key events: engine key codes index io.KeysDown directly and
// io.KeyMap points the GUI's keys at them. The gamepad reaches the GUI through
// io.NavInputs, which has no Start, Back, stick clicks or right stick: each goes
// to the input that does its job there. Start is the menu button (a tap opens
// the menu bar, holding it moves and resizes windows), Back cancels like the
// right face button, the stick clicks slow and speed up tweaks like L2 and R2,
// and the right stick scrolls like the left one.
#include "Files/Debug/DebugOverlay.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/IO/IO_Clipboard.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_Input.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

// =============================================================================
// [SECTION] state
// =============================================================================

DebugOverlayState g_DebugOverlay;

namespace
{
// The input layer hands every typed character to the overlay.
[[maybe_unused]] const bool s_charactersWired = (g_IO_TypedCharacter = DebugOverlay_AddInputCharacter, true);
} // namespace

namespace
{
struct RendererData
{
    CTexture* fontTexture = nullptr;
};
RendererData s_renderer;
uint8_t s_platformData = 0;

struct FontGlyphRequest
{
    FontGlyphRequest* next = nullptr;
    void* data = nullptr;
    int32_t size = 0;
    int32_t pixelSize = 0;
    int32_t rangeKind = -1;
};
FontGlyphRequest* s_fontRequests = nullptr;

// The saved matrices of the overlay's drawing and of the screen helpers.
Matrix4 s_savedView, s_savedProjection;
struct SavedStates
{
    uint32_t depth = 0, lighting = 0, fog = 0, cull = 0;
};
SavedStates s_saved;

// The log text. Held as a std::string under the text mutex: its size and
// capacity are the string's own.
std::string s_logText;
constexpr size_t kLogLimit = 10240;
// A text without line ends cannot be trimmed by lines; past this it is cut at a
// character boundary so that the text stays bounded.
constexpr size_t kLogHardCap = 4 * kLogLimit;

std::string s_clipboard;
const char* GetClipboard(void*)
{
    s_clipboard.clear();
    if (!Clipboard_GetText(&s_clipboard)) s_clipboard.clear();
    return s_clipboard.c_str();
}
void SetClipboard(void*, const char* text) { Clipboard_SetText(text); }

Mutex& LogMutex()
{
    Mutex_CreateGlobals();
    return *g_pImGuiTextMutex;
}
} // namespace

// =============================================================================
// [SECTION] set-up
// =============================================================================

void DebugOverlay_Init()
{
    if (g_DebugOverlay.initialised) return;
    // The context is never destroyed: a state reset by assignment finds it again.
    if (ImGui::GetCurrentContext())
    {
        g_DebugOverlay.initialised = true;
        return;
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing is written outside the save area: no settings file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformUserData = &s_platformData;
    io.BackendPlatformName = "imgui_impl_LF";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendRendererUserData = &s_renderer;
    io.BackendRendererName = "imgui_impl_lf_gfx";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    io.GetClipboardTextFn = GetClipboard;
    io.SetClipboardTextFn = SetClipboard;
    io.ClipboardUserData = nullptr;
    static const int kKeys[][2] = {
        {ImGuiKey_Tab, 9},         {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
        {ImGuiKey_DownArrow, 40},  {ImGuiKey_PageUp, 33},    {ImGuiKey_PageDown, 34},   {ImGuiKey_Home, 36},
        {ImGuiKey_End, 35},        {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},     {ImGuiKey_Backspace, 8},
        {ImGuiKey_Space, 32},      {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},     {ImGuiKey_KeyPadEnter, 13},
        {ImGuiKey_A, 'A'},         {ImGuiKey_C, 'C'},        {ImGuiKey_V, 'V'},         {ImGuiKey_X, 'X'},
        {ImGuiKey_Y, 'Y'},         {ImGuiKey_Z, 'Z'},
    };
    for (const auto& k : kKeys)
        io.KeyMap[k[0]] = k[1];
    g_DebugOverlay.initialised = true;
    g_ConsoleOutput.SetOverlaySink(DebugOverlay_AppendLog);
}

// =============================================================================
// [SECTION] input
// =============================================================================

namespace
{
// The engine key codes that reach the GUI (the others send nothing).
bool KeyIsMapped(int code)
{
    switch (code)
    {
    case 8: case 9: case 13: case 19: case 27: case 32: case 33: case 34: case 35: case 36: case 37: case 38:
    case 39: case 40: case 44: case 45: case 46: case 91: case 92: case 106: case 107: case 109: case 110:
    case 111: case 160: case 161: case 162: case 163: case 164: case 165: case 186: case 187: case 188:
    case 189: case 190: case 191: case 192: case 219: case 220: case 221: case 222:
        return true;
    default:
        return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 96 && code <= 105) ||
               (code >= 112 && code <= 123);
    }
}

void FeedGamepad(ImGuiIO& io)
{
    const DebugOverlayState& o = g_DebugOverlay;
    if (!Gamepad_IsSupported() || !o.gamepadInput) return;
    int32_t slot = -1;
    if (o.gamepadIndex == -1)
    {
        for (int32_t i = 0; i < Gamepad_GetCount(); ++i)
            if (CGamepad* g = Gamepad_Get(i); g && g->connected)
            {
                slot = i;
                break;
            }
    }
    else if (CGamepad* g = Gamepad_Get(o.gamepadIndex); g && g->connected)
        slot = o.gamepadIndex;
    if (slot < 0)
    {
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    CGamepad* pad = Gamepad_Get(slot);
    auto button = [&](int32_t code) { return pad->ButtonIsDown(Gamepad_MapButtonCode(slot, code)) ? 1.0f : 0.0f; };
    auto either = [&](int32_t a, int32_t b) { return std::max(button(a), button(b)); };
    float* nav = io.NavInputs;
    nav[ImGuiNavInput_Menu] = either(0x8003, 0x800A);   // face left, Start
    nav[ImGuiNavInput_Cancel] = either(0x8002, 0x8009); // face right, Back
    nav[ImGuiNavInput_Input] = button(0x8004);          // face up
    nav[ImGuiNavInput_Activate] = button(0x8001);       // face down
    nav[ImGuiNavInput_DpadLeft] = button(0x800F);
    nav[ImGuiNavInput_DpadRight] = button(0x8010);
    nav[ImGuiNavInput_DpadUp] = button(0x800D);
    nav[ImGuiNavInput_DpadDown] = button(0x800E);
    nav[ImGuiNavInput_FocusPrev] = button(0x8005);          // L1
    nav[ImGuiNavInput_FocusNext] = button(0x8006);          // R1
    nav[ImGuiNavInput_TweakSlow] = either(0x8007, 0x800B); // L2, L3
    nav[ImGuiNavInput_TweakFast] = either(0x8008, 0x800C); // R2, R3
    auto axis = [&](int32_t code) {
        float v = pad->AxisValue(Gamepad_MapAxisCode(slot, code));
        return std::fabs(v) <= 0.1f ? 0.0f : v;
    };
    const float lx = axis(0x8011), ly = axis(0x8012), rx = axis(0x8013), ry = axis(0x8014);
    nav[ImGuiNavInput_LStickLeft] = lx < 0 || rx < 0 ? 1.0f : 0.0f;
    nav[ImGuiNavInput_LStickRight] = lx > 0 || rx > 0 ? 1.0f : 0.0f;
    nav[ImGuiNavInput_LStickUp] = ly < 0 || ry < 0 ? 1.0f : 0.0f;
    nav[ImGuiNavInput_LStickDown] = ly > 0 || ry > 0 ? 1.0f : 0.0f;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
}
} // namespace

void DebugOverlay_UpdateInput()
{
    if (!g_DebugOverlay.initialised) return;
    ImGuiIO& io = ImGui::GetIO();
    const float scale = g_DebugOverlay.scale > 0 ? g_DebugOverlay.scale : 1.0f;
    io.DisplaySize = ImVec2((float)GR_Window_GetWidth() / scale, (float)GR_Window_GetHeight() / scale);
    // The library refuses a zero time step; a first frame has none yet.
    const double dt = (double)g_DebugOverlay.deltaTime / 1000000.0;
    io.DeltaTime = dt > 0 ? (float)dt : 1.0f / 60.0f;
    io.MousePos = ImVec2((float)GR_Window_GetMouseX() / scale, (float)GR_Window_GetMouseY() / scale);
    for (int b = 0; b < 3; ++b)
        io.MouseDown[b] = IO_MouseButtonIsDown(b + 1, 0);
    io.MouseWheelH = 0;
    io.MouseWheel = IO_MouseWheelUp(0) ? 1.0f : IO_MouseWheelDown(0) ? -1.0f : 0.0f;
    io.KeyCtrl = IO_KeyIsDown(17);
    io.KeyShift = IO_KeyIsDown(16);
    io.KeyAlt = IO_KeyIsDown(18);
    io.KeySuper = IO_KeyIsDown(91) || IO_KeyIsDown(92);
    for (int code = 0; code < 256; ++code)
        io.KeysDown[code] = KeyIsMapped(code) && IO_KeyIsDown(code);
    FeedGamepad(io);
}

void DebugOverlay_AddInputCharacter(uint32_t character)
{
    if (!g_DebugOverlay.initialised) return;
    ImGui::GetIO().AddInputCharacter(character);
}

// =============================================================================
// [SECTION] fonts
// =============================================================================

bool DebugOverlay_CreateFontTexture()
{
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    CTexture* t = Graphics::CreateTextureFromPixels(pixels, width * height * 4, width, height, nullptr, 6, 0);
    s_renderer.fontTexture = t;
    io.Fonts->SetTexID((ImTextureID)t);
    return true;
}

void DebugOverlay_AddFontGlyphs(void* data, int32_t size, int32_t pixelSize, int32_t rangeKind)
{
    if (!data) return;
    auto* r = (FontGlyphRequest*)MemMgr_Alloc(sizeof(FontGlyphRequest));
    if (!r)
    {
        MemMgr_Free(data);
        return;
    }
    new (r) FontGlyphRequest{s_fontRequests, data, size, pixelSize, rangeKind};
    s_fontRequests = r;
}

namespace
{
// 1.86 has no Greek table of its own.
const ImWchar kGreekRanges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};

const ImWchar* RangesOf(ImFontAtlas* atlas, int32_t kind)
{
    switch (kind)
    {
    case 0: return kGreekRanges;
    case 1: return atlas->GetGlyphRangesKorean();
    case 2: return atlas->GetGlyphRangesJapanese();
    case 3: return atlas->GetGlyphRangesChineseFull();
    case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return atlas->GetGlyphRangesCyrillic();
    case 6: return atlas->GetGlyphRangesThai();
    case 7: return atlas->GetGlyphRangesVietnamese();
    default: return atlas->GetGlyphRangesDefault();
    }
}

// The GUI library's rasteriser trusts its input; FreeType checks the file first.
bool IsUsableFont(const void* data, int32_t size)
{
    if (size <= 0) return false;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) return false;
    FT_Face face = nullptr;
    bool ok = FT_New_Memory_Face(lib, (const FT_Byte*)data, size, 0, &face) == 0 && FT_IS_SFNT(face);
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}
} // namespace

void DebugOverlay_ProcessFontRequests()
{
    while (FontGlyphRequest* r = s_fontRequests)
    {
        s_fontRequests = r->next;
        if (!IsUsableFont(r->data, r->size))
            g_ConsoleOutput.Output("dbg_add_font_glyphs: not a usable font file\n");
        else if (g_DebugOverlay.initialised)
        {
            ImFontAtlas* atlas = ImGui::GetIO().Fonts;
            if (atlas->Fonts.empty()) atlas->AddFontDefault();
            // Every later build reads every merged file again, so the atlas keeps
            // a copy of its own: the request's block is freed below.
            void* copy = IM_ALLOC((size_t)r->size);
            memcpy(copy, r->data, (size_t)r->size);
            ImFontConfig config;
            config.MergeMode = true;
            config.FontDataOwnedByAtlas = true;
            // A script's size is bounded: the atlas grows with its square.
            const float pixels = (float)std::clamp(r->pixelSize, 1, 256);
            atlas->AddFontFromMemoryTTF(copy, r->size, pixels, &config, RangesOf(atlas, r->rangeKind));
            atlas->Build();
            if (s_renderer.fontTexture)
            {
                Graphics::FreeTexture(s_renderer.fontTexture);
                s_renderer.fontTexture = nullptr;
                atlas->SetTexID(nullptr);
                DebugOverlay_CreateFontTexture();
            }
        }
        MemMgr_Free(r->data);
        r->~FontGlyphRequest();
        MemMgr_Free(r);
    }
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

namespace
{
void OverlayMatrices(Matrix4* view, Matrix4* projection)
{
    const int32_t w = GR_Window_GetWidth(), h = GR_Window_GetHeight();
    Matrix4::Identity(view);
    view->m[12] = (float)(-(w / 2)) - (w ? 1.0f / (float)w : 0.0f);
    view->m[13] = (float)(-(h / 2)) + (h ? 1.0f / (float)h : 0.0f);
    view->m[14] = 16000.0f;
    Matrix4::Ortho(projection, (float)w, (float)-h, 1.0f, 32000.0f);
}

void RememberStates()
{
    s_saved.depth = g_States.GetRenderState(RS_ZEnable);
    s_saved.lighting = g_States.GetRenderState(RS_Lighting);
    s_saved.fog = g_States.GetRenderState(RS_FogEnable);
    s_saved.cull = g_States.GetRenderState(RS_CullMode);
}

void OverlayStates()
{
    g_States.SetRenderState(RS_CullMode, 0); // none
    g_States.SetRenderState(RS_ZEnable, 0);
    g_States.SetRenderState(RS_Lighting, 0);
    g_States.SetRenderState(RS_FogEnable, 0);
    g_States.SetRenderState(RS_AlphaBlendEnable, 1);
}

void RestoreRememberedStates()
{
    g_States.SetRenderState(RS_Lighting, s_saved.lighting);
    g_States.SetRenderState(RS_FogEnable, s_saved.fog);
    g_States.SetRenderState(RS_ZEnable, s_saved.depth);
    g_States.SetRenderState(RS_CullMode, s_saved.cull);
    g_States.SetRenderState(RS_AlphaBlendEnable, 1);
    GR_SetMatrices(nullptr, &s_savedView, &s_savedProjection);
}

struct OverlayVertex
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(OverlayVertex) == 24);
} // namespace

void DebugOverlay_SetupRenderState()
{
    GR_GetMatrix(0, &s_savedView);
    GR_GetMatrix(1, &s_savedProjection);
    Matrix4 view, projection, world;
    OverlayMatrices(&view, &projection);
    Matrix4::Identity(&world);
    GR_SetMatrices(&world, &view, &projection);
    OverlayStates();
}

void DebugOverlay_RenderDrawData(void* data)
{
    ImDrawData* d = (ImDrawData*)data;
    if (!d) return;
    const ImVec2 fb = d->FramebufferScale;
    if ((int)(d->DisplaySize.x * fb.x) == 0 || (int)(d->DisplaySize.y * fb.y) == 0) return;
    g_States.SaveStates();
    RememberStates();
    DebugOverlay_SetupRenderState();
    const ImVec2 pos = d->DisplayPos;
    for (int n = 0; n < d->CmdListsCount; ++n)
    {
        const ImDrawList* list = d->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer)
        {
            if (cmd.UserCallback)
            {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
                {
                    // The matrices saved first are the ones to restore at the end.
                    const Matrix4 view = s_savedView, projection = s_savedProjection;
                    DebugOverlay_SetupRenderState();
                    s_savedView = view;
                    s_savedProjection = projection;
                }
                else
                    cmd.UserCallback(list, &cmd);
                continue;
            }
            const float x0 = (cmd.ClipRect.x - pos.x) * fb.x, y0 = (cmd.ClipRect.y - pos.y) * fb.y;
            const float x1 = (cmd.ClipRect.z - pos.x) * fb.x, y1 = (cmd.ClipRect.w - pos.y) * fb.y;
            if (!(x0 < x1 && y0 < y1)) continue;
            GR_Batch_Flush();
            GR_SetScissor((int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0));
            const uint32_t count = cmd.ElemCount;
            if (cmd.IdxOffset + (size_t)count > (size_t)list->IdxBuffer.Size) continue;
            auto* out = (OverlayVertex*)GR_Batch_Alloc(4, (CTexture*)cmd.TextureId, 24, (int32_t)count);
            if (!out) continue;
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list->VtxBuffer.Data;
            const size_t vcount = (size_t)list->VtxBuffer.Size;
            for (uint32_t i = 0; i < count; ++i)
            {
                const size_t at = (size_t)cmd.VtxOffset + idx[i];
                // An index past the vertices draws a degenerate point, never a read outside.
                const ImDrawVert& v = at < vcount ? vtx[at] : vtx[0];
                out[i] = {v.pos.x * fb.x, v.pos.y * fb.y, 0.0f, v.col, v.uv.x, v.uv.y};
            }
        }
    }
    RestoreRememberedStates();
    g_States.RestoreStates(false);
    GR_Batch_Flush();
    GR_SetScissor(0, 0, GR_Window_GetWidth(), GR_Window_GetHeight());
}

// =============================================================================
// [SECTION] log text
// =============================================================================

namespace
{
// The offset just past the line end that starts at i (one of "\n", "\r",
// "\r\n", "\n\r").
size_t PastLineEnd(const std::string& s, size_t i)
{
    const char c = s[i];
    if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r') && s[i + 1] != c) return i + 2;
    return i + 1;
}

void TrimLog(std::string& s)
{
    if (s.size() <= kLogLimit) return;
    const size_t excess = s.size() - kLogLimit;
    for (size_t i = 0; i < s.size();)
    {
        if (s[i] == '\n' || s[i] == '\r')
        {
            const size_t start = PastLineEnd(s, i);
            if (start > excess)
            {
                s.erase(0, start);
                return;
            }
            i = start;
        }
        else
            ++i;
    }
    // One line longer than the limit stays whole, up to the hard cap; beyond it
    // the front goes at a UTF-8 character boundary.
    if (s.size() <= kLogHardCap) return;
    size_t cut = s.size() - kLogLimit;
    while (cut < s.size() && ((unsigned char)s[cut] & 0xC0) == 0x80)
        ++cut;
    s.erase(0, cut);
}
} // namespace

void DebugOverlay_AppendLog(const char* text)
{
    if (!text) return;
    std::lock_guard<Mutex> lock(LogMutex());
    s_logText += text;
    TrimLog(s_logText);
}

int32_t DebugOverlay_LogLength()
{
    std::lock_guard<Mutex> lock(LogMutex());
    return (int32_t)s_logText.size();
}

void DebugOverlay_LogCopy(char* out, int32_t capacity)
{
    if (!out || capacity <= 0) return;
    std::lock_guard<Mutex> lock(LogMutex());
    const size_t n = std::min(s_logText.size(), (size_t)capacity - 1);
    memcpy(out, s_logText.data(), n);
    out[n] = 0;
}

void DebugOverlay_LogClear()
{
    std::lock_guard<Mutex> lock(LogMutex());
    s_logText.clear();
}

// =============================================================================
// [SECTION] screen drawing
// =============================================================================

void DebugOverlay_ResetGraphics()
{
    g_DebugOverlayTiming.fullScale = 66666.664f;
    g_DebugOverlayTiming.depth = 0;
    g_DebugOverlayTiming.started = false;
    if (!g_DebugOverlay.overlayImage) g_DebugOverlay.overlayImage = BuiltinImage_CreateTexture(15);
}

void DebugOverlay_ForgetTextures() { g_DebugOverlay.overlayImage = nullptr; }

void DebugOverlay_BeginScreenDraw()
{
    g_States.SaveStates();
    RememberStates();
    GR_GetMatrix(0, &s_savedView);
    GR_GetMatrix(1, &s_savedProjection);
    Matrix4 view, projection;
    OverlayMatrices(&view, &projection);
    GR_SetMatrices(nullptr, &view, &projection);
    g_GR_Projection.ortho = 1;
    g_GR_Projection.zNear = 1.0f;
    g_GR_Projection.zFar = 32000.0f;
    OverlayStates();
    Graphics::SetTexture(0, g_DebugOverlay.overlayImage);
}

void DebugOverlay_EndScreenDraw()
{
    Graphics::SetTexture(0, nullptr);
    RestoreRememberedStates();
    g_States.RestoreStates(false);
}
