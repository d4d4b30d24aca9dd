// Dialogs drawn in the window (see the header).
//
// Index: [SECTION] the GUI's context and input, [SECTION] drawing, [SECTION] the
// queue's dialogs, [SECTION] the file chooser.
#include "Host/Host_DialogWindow.h"

#include "Files/Debug/InputQuery.h"
#include "Files/IO/IO_Paths.h"
#include "Host/Host_Clock.h"
#include "Host/Host_Window.h"

#include <imgui/imgui.h>

#include <GLES3/gl3.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

// =============================================================================
// [SECTION] the GUI's context and input
// =============================================================================

namespace
{
// Draws text, login and file dialogs over the game's picture with an ImGui context and a small
// OpenGL ES 3 renderer of their own, one dialog at a time. Window events are first recorded in
// static state; each drawn frame feeds them to the GUI, lays the dialog out and renders it, with
// the GL state saved before and put back after. The text and login dialogs hand their answer to
// the input queue from inside the draw, while the file chooser blocks in its own loop until the
// draw marks it done.
enum class Shown
{
    None,
    Text,
    Login,
    File,
};

// One instance serves all the dialog kinds. A show function fills only the fields its kind reads,
// so the others may still hold values of an earlier dialog.
struct DialogState
{
    Shown shown = Shown::None;
    // The first field takes the keys when the dialog appears; the keys and text
    // that come before it has them wait (the GUI takes a frame or two).
    bool focusFirst = false;
    bool measured = false; // the GUI has laid the dialog out once (it hides a new window's first frame)
    std::string prompt;
    char text[1024] = {};
    char user[512] = {};
    char password[512] = {};
    // The file chooser.
    bool save = false;
    std::string title, root, folder;                          // folder: below root, "" or ending in '/'
    // Holds at least one pair while the chooser is up, as ParseFilter adds a catch-all to an empty
    // list; FileDialog indexes it without a check.
    std::vector<std::pair<std::string, std::string>> filters; // (name, patterns)
    int filter = 0;
    // The text of the name field while the chooser is up; Choose replaces it with the whole path
    // below root.
    char name[512] = {};
    // done ends the chooser's loop; cancelled keeps the name from being handed back.
    bool done = false, cancelled = false;
};
DialogState s_dialog;

// Made by the first InContext and kept from then on, also when HostDialogWindow_Close drops the GL
// objects.
ImGuiContext* s_context = nullptr;
// Presses that came up again before the GUI's next frame saw them: held for that
// frame (1.86 reads the keys' and buttons' state once a frame, not their events).
bool s_keysDown[512] = {}, s_keysUpNext[512] = {}, s_keysSeen[512] = {};
// Index 0 is the left button, 1 the right and 2 the middle one, as the GUI counts them.
bool s_mouseDown[3] = {}, s_mouseUpNext[3] = {}, s_mouseSeen[3] = {};
float s_mouseX = -1, s_mouseY = -1, s_wheel = 0;
std::string s_typed;
uint16_t s_mod = 0;

// Runs body with the dialogs' context current, the overlay's (or none) after.
template <typename F> void InContext(F body)
{
    ImGuiContext* previous = ImGui::GetCurrentContext();
    if (!s_context)
    {
        s_context = ImGui::CreateContext();
        ImGui::SetCurrentContext(s_context);
        ImGuiIO& io = ImGui::GetIO();
        // Nothing is written outside the save area: no settings file.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.BackendRendererName = "runner_dialogs";
        // The GUI has its own key names, while its KeysDown array is indexed here by SDL scancode.
        // This table joins the two, which is why the Escape tests below go through GetKeyIndex.
        static const int kKeys[][2] = {
            {ImGuiKey_Tab, SDL_SCANCODE_TAB},
            {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
            {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
            {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
            {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
            {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
            {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
            {ImGuiKey_Home, SDL_SCANCODE_HOME},
            {ImGuiKey_End, SDL_SCANCODE_END},
            {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
            {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
            {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
            {ImGuiKey_Space, SDL_SCANCODE_SPACE},
            {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
            {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
            {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
            {ImGuiKey_A, SDL_SCANCODE_A},
            {ImGuiKey_C, SDL_SCANCODE_C},
            {ImGuiKey_V, SDL_SCANCODE_V},
            {ImGuiKey_X, SDL_SCANCODE_X},
            {ImGuiKey_Y, SDL_SCANCODE_Y},
            {ImGuiKey_Z, SDL_SCANCODE_Z},
        };
        for (const auto& k : kKeys)
            io.KeyMap[k[0]] = k[1];
        ImGui::StyleColorsDark();
    }
    ImGui::SetCurrentContext(s_context);
    body();
    ImGui::SetCurrentContext(previous);
}

// Drops held keys, buttons, wheel and text, but leaves the pointer's position, so a new dialog
// knows where the mouse is before it moves.
void ClearInput()
{
    memset(s_keysDown, 0, sizeof s_keysDown);
    memset(s_keysUpNext, 0, sizeof s_keysUpNext);
    memset(s_keysSeen, 0, sizeof s_keysSeen);
    memset(s_mouseDown, 0, sizeof s_mouseDown);
    memset(s_mouseUpNext, 0, sizeof s_mouseUpNext);
    memset(s_mouseSeen, 0, sizeof s_mouseSeen);
    s_wheel = 0;
    s_typed.clear();
}

// Down and up between two frames leaves down set and marks upNext; the next frame fed sees the
// press, and AfterFrame lifts it. If a frame has already seen the press, the release takes effect
// at once. A new press clears both marks, so an old release cannot end it.
void Press(bool* down, bool* upNext, bool* seen, int i, bool press)
{
    if (press)
    {
        down[i] = true;
        upNext[i] = false;
        seen[i] = false;
    }
    else if (down[i] && !seen[i])
        upNext[i] = true; // lifted before a frame saw it: it comes up after the next
    else
        down[i] = false;
}

// The input of one GUI frame, then what it has seen; the keys and text only once
// the dialog's first field has taken the keys.
void FeedFrame(float width, float height, float scale, bool keys, bool pointer = true)
{
    ImGuiIO& io = ImGui::GetIO();
    // Sizes are in window units, like the mouse positions: at scale 2 a framebuffer 1600 pixels
    // wide arrives here as 800.
    io.DisplaySize = ImVec2(width, height);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    // A fixed step, so the GUI times double clicks and key repeats by frames fed and not by a
    // clock.
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(s_mouseX, s_mouseY);
    for (int i = 0; i < 3; ++i)
    {
        io.MouseDown[i] = pointer && s_mouseDown[i];
        s_mouseSeen[i] = s_mouseSeen[i] || pointer;
    }
    io.MouseWheel = s_wheel;
    s_wheel = 0;
    for (int i = 0; i < 512; ++i)
    {
        // Keys held back look released to the GUI and are not marked as seen, so a tap made before
        // the field has the focus is still delivered later.
        io.KeysDown[i] = keys && s_keysDown[i];
        s_keysSeen[i] = s_keysSeen[i] || keys;
    }
    io.KeyShift = (s_mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (s_mod & KMOD_CTRL) != 0;
    io.KeyAlt = (s_mod & KMOD_ALT) != 0;
    io.KeySuper = (s_mod & KMOD_GUI) != 0;
    // Leaves s_typed alone, so text typed early goes to the field in the first frame that passes
    // keys.
    if (!keys) return;
    if (!s_typed.empty()) io.AddInputCharactersUTF8(s_typed.c_str());
    s_typed.clear();
}

// Lifts what was released too early to be seen. A key must first have been fed, which may take
// several frames; the buttons need no such test, because the drawn frame before this call feeds
// the pointer.
void AfterFrame()
{
    for (int i = 0; i < 512; ++i)
        if (s_keysUpNext[i] && s_keysSeen[i]) s_keysDown[i] = s_keysUpNext[i] = false;
    for (int i = 0; i < 3; ++i)
        if (s_mouseUpNext[i]) s_mouseDown[i] = s_mouseUpNext[i] = false;
}
} // namespace

bool HostDialogWindow_Active()
{
    return s_dialog.shown != Shown::None;
}

// True means the dialog has taken the event; false leaves it to the caller, as for window events
// or when no dialog is up. It only records state, and the GUI reads that at the next draw.
bool HostDialogWindow_HandleEvent(const void* sdlEvent)
{
    if (!HostDialogWindow_Active() || !sdlEvent) return false;
    const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
    switch (e.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        s_mod = e.key.keysym.mod;
        // The key arrays have 512 places; a scancode outside them is swallowed without being
        // recorded.
        if (e.key.keysym.scancode >= 0 && e.key.keysym.scancode < 512)
            Press(s_keysDown, s_keysUpNext, s_keysSeen, e.key.keysym.scancode, e.type == SDL_KEYDOWN);
        return true;
    case SDL_TEXTINPUT: s_typed += e.text.text; return true;
    case SDL_MOUSEMOTION:
        s_mouseX = (float)e.motion.x;
        s_mouseY = (float)e.motion.y;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
        s_mouseX = (float)e.button.x;
        s_mouseY = (float)e.button.y;
        // SDL numbers the middle button 2 and the right one 3, the GUI right 1 and middle 2. Other
        // buttons become -1: kept from the game, but not passed to the dialog either.
        const int b = e.button.button == SDL_BUTTON_LEFT     ? 0
                      : e.button.button == SDL_BUTTON_RIGHT  ? 1
                      : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                             : -1;
        if (b >= 0) Press(s_mouseDown, s_mouseUpNext, s_mouseSeen, b, e.type == SDL_MOUSEBUTTONDOWN);
        return true;
    }
    // Steps add up until a frame takes them: two notches up between frames arrive as 2.
    case SDL_MOUSEWHEEL: s_wheel += (float)e.wheel.y; return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: return true; // touches stay away from the game behind the dialog
    default: return false;
    }
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

namespace
{
// Names of objects that live in the window's GL context. A program of 0 with failed unset means
// nothing has been built yet; failed is remembered so that the shaders are not compiled again in
// every frame.
struct Renderer
{
    GLuint program = 0, vao = 0, vbo = 0, ibo = 0, font = 0;
    GLint projection = -1, texture = -1;
    bool failed = false;
};
Renderer s_gl;

// Gives 0 when the source does not compile, after deleting the shader, so Prepare need only test
// the two names.
GLuint Compile(GLenum kind, const char* source)
{
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Builds the program, buffers and font texture at the first draw and is a quick test afterwards.
// It needs the GL context and the dialogs' GUI context current, because the font atlas belongs to
// the latter; Frame calls it inside InContext for that.
bool Prepare()
{
    if (s_gl.program || s_gl.failed) return !s_gl.failed;
    static const char* kVertex = "#version 300 es\n"
                                 "uniform mat4 u_projection;\n"
                                 "in vec2 a_position; in vec2 a_uv; in vec4 a_colour;\n"
                                 "out vec2 v_uv; out vec4 v_colour;\n"
                                 "void main() { v_uv = a_uv; v_colour = a_colour;\n"
                                 "  gl_Position = u_projection * vec4(a_position, 0.0, 1.0); }\n";
    static const char* kFragment = "#version 300 es\nprecision mediump float;\n"
                                   "uniform sampler2D u_texture; in vec2 v_uv; in vec4 v_colour;\n"
                                   "out vec4 o_colour;\n"
                                   "void main() { o_colour = v_colour * texture(u_texture, v_uv); }\n";
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, kFragment);
    GLuint p = vs && fs ? glCreateProgram() : 0;
    if (p)
    {
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        // Locations take effect when the program is linked, so they are bound before it. The
        // pointers set up further down rely on 0, 1 and 2.
        glBindAttribLocation(p, 0, "a_position");
        glBindAttribLocation(p, 1, "a_uv");
        glBindAttribLocation(p, 2, "a_colour");
        glLinkProgram(p);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        if (!ok)
        {
            glDeleteProgram(p);
            p = 0;
        }
    }
    // The linked program keeps its shaders alive; GL frees them once the program goes as well.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!p)
    {
        // From here on HostDialogWindow_Available answers false, until HostDialogWindow_Close
        // resets the renderer.
        s_gl.failed = true;
        return false;
    }
    s_gl.program = p;
    s_gl.projection = glGetUniformLocation(p, "u_projection");
    s_gl.texture = glGetUniformLocation(p, "u_texture");
    glGenVertexArrays(1, &s_gl.vao);
    glGenBuffers(1, &s_gl.vbo);
    glGenBuffers(1, &s_gl.ibo);
    glBindVertexArray(s_gl.vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_gl.vbo);
    // The index buffer's binding is part of the vertex array, so Render gets it back by binding
    // the array. The vertex buffer's binding is not, and Render binds that again before it
    // uploads.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_gl.ibo);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, pos));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), (void*)offsetof(ImDrawVert, uv));
    // The colour is four bytes, normalised so that 255 reaches the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          (void*)offsetof(ImDrawVert, col));
    glBindVertexArray(0);
    // The font atlas, once.
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    glGenTextures(1, &s_gl.font);
    glBindTexture(GL_TEXTURE_2D, s_gl.font);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The atlas rows follow each other without padding, whatever alignment was set before.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The GUI puts this id into its draw commands, and Render reads it back through GetTexID to
    // bind the texture.
    ImGui::GetIO().Fonts->SetTexID((ImTextureID)(intptr_t)s_gl.font);
    return true;
}

// What the runner's caches believe of the GL state, put back after the draw.
struct SavedState
{
    GLint program, vao, arrayBuffer, activeTexture, texture, framebuffer, unpack;
    GLint viewport[4], scissorBox[4], blendSrcRgb, blendDstRgb, blendSrcA, blendDstA, blendEqRgb, blendEqA;
    GLboolean blend, cull, depth, scissor, stencil;
    SavedState()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        // The dialogs draw with unit 0, so that unit's texture is the one to save. The former unit
        // must be read before this switch.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcA);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstA);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEqRgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEqA);
        blend = glIsEnabled(GL_BLEND);
        cull = glIsEnabled(GL_CULL_FACE);
        depth = glIsEnabled(GL_DEPTH_TEST);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        stencil = glIsEnabled(GL_STENCIL_TEST);
    }
    ~SavedState()
    {
        glUseProgram((GLuint)program);
        // Brings its own index buffer binding back with it, so that one needs no field here.
        glBindVertexArray((GLuint)vao);
        glBindBuffer(GL_ARRAY_BUFFER, (GLuint)arrayBuffer);
        // Bound while unit 0 is still active, the unit it was read from; the next line then
        // returns to the former unit.
        glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
        glActiveTexture((GLenum)activeTexture);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)framebuffer);
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
        glBlendFuncSeparate((GLenum)blendSrcRgb, (GLenum)blendDstRgb, (GLenum)blendSrcA, (GLenum)blendDstA);
        glBlendEquationSeparate((GLenum)blendEqRgb, (GLenum)blendEqA);
        auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_BLEND, blend);
        set(GL_CULL_FACE, cull);
        set(GL_DEPTH_TEST, depth);
        set(GL_SCISSOR_TEST, scissor);
        set(GL_STENCIL_TEST, stencil);
    }
};

// Uploads each draw list whole and replays its commands in order, so later ones cover earlier
// ones. Prepare must have succeeded, and the caller must hold a SavedState, since nothing is put
// back here.
void Render(ImDrawData* d, int fbWidth, int fbHeight)
{
    glViewport(0, 0, fbWidth, fbHeight);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(s_gl.program);
    const float l = d->DisplayPos.x, r = d->DisplayPos.x + d->DisplaySize.x, t = d->DisplayPos.y,
                b = d->DisplayPos.y + d->DisplaySize.y;
    // Column by column, this maps window units to GL's range with y turned over. On an 800 by 600
    // display x = 0 gives -1 and x = 800 gives 1, while y = 0 gives 1, the top, and y = 600 gives
    // -1.
    const float projection[16] = {
        2.0f / (r - l),    0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1, 0, (r + l) / (l - r),
        (t + b) / (b - t), 0, 1};
    glUniformMatrix4fv(s_gl.projection, 1, GL_FALSE, projection);
    glUniform1i(s_gl.texture, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(s_gl.vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_gl.vbo);
    const ImVec2 scale = d->FramebufferScale;
    for (int n = 0; n < d->CmdListsCount; ++n)
    {
        const ImDrawList* list = d->CmdLists[n];
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)list->VtxBuffer.Size * (GLsizeiptr)sizeof(ImDrawVert),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     (GLsizeiptr)list->IdxBuffer.Size * (GLsizeiptr)sizeof(ImDrawIdx), list->IdxBuffer.Data,
                     GL_STREAM_DRAW);
        for (const ImDrawCmd& c : list->CmdBuffer)
        {
            // Callback commands carry nothing to draw here; they are skipped and not run.
            if (c.UserCallback) continue;
            // Clip rectangles count from the top in window units, the scissor from the bottom in
            // pixels. With scale 2 and a framebuffer 600 high, a clip from y 50 to 125 becomes 100
            // to 250, so the box starts at 600 - 250 = 350 and is 150 high.
            const float x0 = (c.ClipRect.x - l) * scale.x, y0 = (c.ClipRect.y - t) * scale.y,
                        x1 = (c.ClipRect.z - l) * scale.x, y1 = (c.ClipRect.w - t) * scale.y;
            // An empty clip shows nothing, and GL refuses a scissor of negative size.
            if (x1 <= x0 || y1 <= y0) continue;
            glScissor((GLint)x0, (GLint)((float)fbHeight - y1), (GLsizei)(x1 - x0), (GLsizei)(y1 - y0));
            glBindTexture(GL_TEXTURE_2D, (GLuint)(intptr_t)c.GetTexID());
            // The index type follows the width ImGui was built with, and the offset is in bytes:
            // IdxOffset 6 with 16-bit indices starts at byte 12.
            glDrawElements(GL_TRIANGLES, (GLsizei)c.ElemCount,
                           sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                           (void*)(intptr_t)(c.IdxOffset * sizeof(ImDrawIdx)));
        }
    }
}

// One GUI frame of the dialog up (its content from body) drawn into the bound
// framebuffer.
template <typename F> void Frame(int width, int height, double pixelScale, F body)
{
    InContext(
        [&]
        {
            // Must come before Prepare, which changes bindings as well; its destructor also
            // restores them on the early return.
            const SavedState saved;
            if (!Prepare()) return;
            // Scale divides the size below, so zero or less becomes 1.
            const float scale = pixelScale > 0 ? (float)pixelScale : 1.0f;
            const auto layout = [&]
            {
                const ImVec2 centre(ImGui::GetIO().DisplaySize.x / 2, ImGui::GetIO().DisplaySize.y / 2);
                // The pivot of one half puts the dialog's middle on the centre: 200 units wide on
                // an 800 unit display, it starts at 300.
                ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
                ImGui::SetNextWindowFocus();
                body(ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
            };
            // A new dialog is laid out once unseen, without input, so that it shows at once.
            if (!s_dialog.measured)
            {
                // Neither keys nor buttons are marked as seen here, so no press is used up by a
                // pass that nobody sees.
                FeedFrame((float)width / scale, (float)height / scale, scale, false, false);
                ImGui::NewFrame();
                layout();
                // Ends the frame without calling Render, so the measuring pass gives no draw data
                // and leaves the picture as it was.
                ImGui::EndFrame();
                s_dialog.measured = true;
            }
            // While focusFirst is set the keys and text stay recorded for a later frame; the
            // pointer works from the start.
            FeedFrame((float)width / scale, (float)height / scale, scale, !s_dialog.focusFirst);
            ImGui::NewFrame();
            // The game behind the dialog, dimmed.
            ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize,
                                                          IM_COL32(0, 0, 0, 110));
            layout();
            ImGui::Render();
            Render(ImGui::GetDrawData(), width, height);
            // Only after the frame that was fed: called before it, a quick click would be lifted
            // before the GUI saw it.
            AfterFrame();
        });
}
} // namespace

// =============================================================================
// [SECTION] the queue's dialogs
// =============================================================================

namespace
{
// Null becomes an empty string, and text too long for the buffer is cut, with its end mark kept.
void CopyText(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text ? text : "");
}

void Begin(const char* caption, ImGuiWindowFlags flags)
{
    // The window's id stays one while its caption changes.
    const std::string title = std::string(caption && *caption ? caption : " ") + "###runner_dialog";
    ImGui::Begin(title.c_str(), nullptr, flags);
}

// Lays out the prompt, the field and OK, and answers on Enter or OK. It offers no cancel;
// HostDialogWindow_Close stands in for one by answering with empty text.
void TextDialog(ImGuiWindowFlags flags)
{
    Begin(nullptr, flags | ImGuiWindowFlags_NoTitleBar);
    ImGui::TextUnformatted(s_dialog.prompt.c_str());
    if (s_dialog.focusFirst) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320);
    const bool entered =
        ImGui::InputText("##text", s_dialog.text, sizeof s_dialog.text, ImGuiInputTextFlags_EnterReturnsTrue);
    // The focus is asked for in each frame until the field really is active. Clearing the flag
    // then lets FeedFrame pass the keys that were waiting.
    if (ImGui::IsItemActive()) s_dialog.focusFirst = false;
    const bool ok = ImGui::Button("OK", ImVec2(80, 0));
    ImGui::End();
    if (entered || ok)
    {
        // Taken down before the answer goes out, so a dialog asked for from within that call is
        // not refused as a second one.
        s_dialog.shown = Shown::None;
        InputQuery_AnswerText(s_dialog.text);
    }
}

void LoginDialog(ImGuiWindowFlags flags)
{
    Begin(nullptr, flags | ImGuiWindowFlags_NoTitleBar);
    ImGui::TextUnformatted("User name");
    if (s_dialog.focusFirst) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(260);
    bool entered =
        ImGui::InputText("##user", s_dialog.user, sizeof s_dialog.user, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemActive()) s_dialog.focusFirst = false;
    ImGui::TextUnformatted("Password");
    ImGui::SetNextItemWidth(260);
    // The field stands before the ||, so it is drawn even when the user name's Enter has already
    // set entered.
    entered = ImGui::InputText("##password", s_dialog.password, sizeof s_dialog.password,
                               ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_Password) ||
              entered;
    const bool ok = ImGui::Button("OK", ImVec2(80, 0));
    ImGui::SameLine();
    // The false asks for a fresh press only, so an Escape that is held down does not count again
    // by repeating.
    const bool cancel = ImGui::Button("Cancel", ImVec2(80, 0)) ||
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    ImGui::End();
    // Tested first, so a cancel wins when Enter arrives in the same frame.
    if (cancel)
    {
        s_dialog.shown = Shown::None;
        InputQuery_CancelLogin();
    }
    else if (entered || ok)
    {
        s_dialog.shown = Shown::None;
        InputQuery_AnswerLogin(s_dialog.user, s_dialog.password);
    }
}

// Declared ahead because HostDialogWindow_Draw calls it before the chooser's section defines it.
void FileDialog(ImGuiWindowFlags flags);

// Call it after the fields are filled. Clearing the input keeps the key or click that led to the
// dialog from answering it, and resetting measured gives each dialog its own unseen layout pass.
void Show(Shown kind)
{
    ClearInput();
    s_dialog.shown = kind;
    s_dialog.focusFirst = true;
    s_dialog.measured = false;
}
} // namespace

bool HostDialogWindow_Available()
{
    // The shaders are written for OpenGL ES 3, hence the test of the major version. A renderer
    // that failed once also counts as unavailable.
    return HostWindow_IsOpen() && HostWindow_ContextMajor() >= 3 && !s_gl.failed;
}

// Returns at once; the answer comes later from the draw, through InputQuery_AnswerText. On false
// nothing has changed, and a dialog already up keeps its text.
bool HostDialogWindow_ShowText(const char* prompt, const char* defaultText)
{
    if (!HostDialogWindow_Available() || HostDialogWindow_Active()) return false;
    s_dialog.prompt = prompt ? prompt : "";
    CopyText(s_dialog.text, sizeof s_dialog.text, defaultText);
    Show(Shown::Text);
    return true;
}

// Both arguments may be null and then leave their field empty. The answer comes through
// InputQuery_AnswerLogin or InputQuery_CancelLogin.
bool HostDialogWindow_ShowLogin(const char* userName, const char* password)
{
    if (!HostDialogWindow_Available() || HostDialogWindow_Active()) return false;
    CopyText(s_dialog.user, sizeof s_dialog.user, userName);
    CopyText(s_dialog.password, sizeof s_dialog.password, password);
    Show(Shown::Login);
    return true;
}

// width and height are pixels of the framebuffer and pixelScale is pixels per window unit. The
// dialog may be answered within this call, and is then already down when it returns.
void HostDialogWindow_Draw(int width, int height, double pixelScale)
{
    if (!HostDialogWindow_Active() || width <= 0 || height <= 0) return;
    Frame(width, height, pixelScale,
          [](ImGuiWindowFlags flags)
          {
              switch (s_dialog.shown)
              {
              case Shown::Text: TextDialog(flags); break;
              case Shown::Login: LoginDialog(flags); break;
              case Shown::File: FileDialog(flags); break;
              default: break;
              }
          });
}

// Has to run while the GL context is still current, as it deletes objects that live there.
// Resetting the renderer also forgets an earlier failure, so the next context gets a new attempt.
void HostDialogWindow_Close()
{
    // A queue dialog still up has no window to answer it any more: its cancel.
    const Shown was = s_dialog.shown;
    s_dialog.shown = Shown::None;
    if (was == Shown::Text) InputQuery_AnswerText("");
    if (was == Shown::Login) InputQuery_CancelLogin();
    // The chooser answers no queue; the two flags stop its loop and make it give back no name.
    if (was == Shown::File) s_dialog.cancelled = s_dialog.done = true;
    if (s_gl.program)
    {
        glDeleteProgram(s_gl.program);
        glDeleteVertexArrays(1, &s_gl.vao);
        glDeleteBuffers(1, &s_gl.vbo);
        glDeleteBuffers(1, &s_gl.ibo);
        glDeleteTextures(1, &s_gl.font);
    }
    s_gl = Renderer{};
}

// =============================================================================
// [SECTION] the file chooser
// =============================================================================

namespace
{
// "Name|*.a;*.b|Other|*.c" as (name, patterns) pairs; a filter without '|' is one
// pattern list; none lets everything through.
std::vector<std::pair<std::string, std::string>> ParseFilter(const char* filter)
{
    std::vector<std::string> parts;
    std::string f = filter ? filter : "";
    // The <= lets an empty rest count as a part: "" gives one empty part, and "Text|" gives "Text"
    // and "".
    for (size_t at = 0; at <= f.size();)
    {
        size_t end = f.find('|', at);
        if (end == std::string::npos) end = f.size();
        parts.push_back(f.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> out;
    // With more parts they are taken in twos: "Text|*.txt|Other" gives one pair, and the last
    // name, having no patterns, is dropped.
    if (parts.size() == 1)
    {
        if (!parts[0].empty()) out.push_back({parts[0], parts[0]});
    }
    else
        for (size_t i = 0; i + 1 < parts.size(); i += 2)
            out.push_back({parts[i], parts[i + 1]});
    if (out.empty()) out.push_back({"All files", "*"});
    return out;
}

// Tries the patterns between the semicolons in turn, ignoring case: for "*.png;*.jpg" the name
// "A.JPG" fails the first and passes the second. An empty pattern matches nothing.
bool Matches(const std::string& name, const std::string& patterns)
{
    for (size_t at = 0; at <= patterns.size();)
    {
        size_t end = patterns.find(';', at);
        if (end == std::string::npos) end = patterns.size();
        const std::string p = patterns.substr(at, end - at);
        if (!p.empty() && fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
        at = end + 1;
    }
    return false;
}

// A name the player typed, inside the save area: no absolute name, no "..", no
// backslash, no empty part.
bool SafeRelative(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
    for (size_t at = 0; at <= name.size();)
    {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(at, end - at);
        // Whole parts are compared, so "a/../b" is refused and "a..b" passes. Both "a//b" and "a/"
        // fail because of an empty part.
        if (part.empty() || part == "..") return false;
        at = end + 1;
    }
    return true;
}

struct Entry
{
    std::string name;
    bool folder;
};

// dir must end in '/', since names are put straight behind it. A folder that cannot be opened
// gives an empty list.
std::vector<Entry> List(const std::string& dir, const std::string& patterns)
{
    std::vector<Entry> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
    {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        // stat follows links, so a link to a folder is listed as a folder, and one that leads
        // nowhere is left out.
        if (stat((dir + n).c_str(), &st) != 0) continue;
        const bool folder = S_ISDIR(st.st_mode);
        // Folders pass whatever the patterns, or the player could not walk down to a matching
        // file.
        if (folder || Matches(n, patterns)) out.push_back({n, folder});
    }
    closedir(d);
    // readdir promises no order. Folders come first, then names by byte value, so "Z" stands
    // before "a".
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b)
              { return a.folder != b.folder ? a.folder : a.name < b.name; });
    return out;
}

// A name that cannot be taken leaves the chooser up, its field taking the keys again.
void Choose()
{
    // The folder and the typed name are checked as one path: "levels/" and "one.txt" give
    // "levels/one.txt". The typed part may hold folders of its own.
    const std::string name = s_dialog.folder + s_dialog.name;
    s_dialog.focusFirst = true;
    if (!s_dialog.name[0] || !SafeRelative(name)) return;
    struct stat st;
    // An open dialog takes only a file that is there.
    if (!s_dialog.save && (stat((s_dialog.root + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))) return;
    // From here the field's buffer holds the whole path below root, which is what
    // HostDialogWindow_ChooseFile hands back.
    snprintf(s_dialog.name, sizeof s_dialog.name, "%s", name.c_str());
    s_dialog.done = true;
}

void FileDialog(ImGuiWindowFlags flags)
{
    Begin(s_dialog.title.empty() ? (s_dialog.save ? "Save As" : "Open") : s_dialog.title.c_str(), flags);
    ImGui::Text("/%s", s_dialog.folder.c_str());
    // Read again in every frame, so new files appear by themselves, and a folder or filter changed
    // further down shows in the next frame.
    const std::vector<Entry> entries =
        List(s_dialog.root + s_dialog.folder, s_dialog.filters[(size_t)s_dialog.filter].second);
    ImGui::BeginChild("##entries", ImVec2(360, 180), true);
    if (!s_dialog.folder.empty() && ImGui::Selectable("../"))
    {
        // Starts the search before the closing slash: for "a/b/" it begins at index 2, finds the
        // slash at 1 and leaves "a/". For "a/" there is none, and the root is shown.
        const size_t cut = s_dialog.folder.find_last_of('/', s_dialog.folder.size() - 2);
        s_dialog.folder = cut == std::string::npos ? std::string() : s_dialog.folder.substr(0, cut + 1);
    }
    for (const Entry& e : entries)
    {
        const std::string label = e.folder ? e.name + "/" : e.name;
        if (ImGui::Selectable(label.c_str(), !e.folder && e.name == s_dialog.name,
                              ImGuiSelectableFlags_AllowDoubleClick))
        {
            if (e.folder)
                s_dialog.folder += e.name + "/";
            else
            {
                // Copied before the double-click test, because Choose takes the name from the
                // field.
                snprintf(s_dialog.name, sizeof s_dialog.name, "%s", e.name.c_str());
                if (ImGui::IsMouseDoubleClicked(0)) Choose();
            }
        }
    }
    ImGui::EndChild();
    if (s_dialog.focusFirst) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(360);
    const bool entered =
        ImGui::InputText("##name", s_dialog.name, sizeof s_dialog.name, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemActive()) s_dialog.focusFirst = false;
    // With a single filter there is nothing to pick, so the list is left out.
    if (s_dialog.filters.size() > 1)
    {
        ImGui::SetNextItemWidth(360);
        if (ImGui::BeginCombo("##filter", s_dialog.filters[(size_t)s_dialog.filter].first.c_str()))
        {
            for (size_t i = 0; i < s_dialog.filters.size(); ++i)
                if (ImGui::Selectable(s_dialog.filters[i].first.c_str(), (int)i == s_dialog.filter))
                    s_dialog.filter = (int)i;
            ImGui::EndCombo();
        }
    }
    const bool ok = ImGui::Button(s_dialog.save ? "Save" : "Open", ImVec2(80, 0));
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", ImVec2(80, 0)) ||
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    ImGui::End();
    if (cancel)
        s_dialog.cancelled = s_dialog.done = true;
    else if (entered || ok)
        Choose();
}
} // namespace

// Blocks until the player is done. False means the chooser could not be shown; true with an empty
// chosen means it was cancelled. A name given back is relative to the save area, not a full path.
bool HostDialogWindow_ChooseFile(bool save, const char* title, const char* filter, const char* defaultName,
                                 const char* directory, std::string* chosen)
{
    chosen->clear();
    const char* savePath = iOS_GetSavePath();
    if (!HostDialogWindow_Available() || HostDialogWindow_Active() || !savePath) return false;
    s_dialog.save = save;
    s_dialog.title = title ? title : "";
    s_dialog.root = savePath;
    // Folder and file names are appended directly to root, so it has to end in a slash.
    if (!s_dialog.root.empty() && s_dialog.root.back() != '/') s_dialog.root += '/';
    // The folder may exist already, so the result is not looked at.
    mkdir(s_dialog.root.c_str(), 0777);
    // The directory given, when it names a folder inside the save area.
    std::string folder = directory ? directory : "";
    // SafeRelative would refuse a closing slash as an empty part, so "levels/" is checked as
    // "levels" and gets its slash back below. A directory of "/" becomes empty and opens the root.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    struct stat st;
    s_dialog.folder = !folder.empty() && SafeRelative(folder) &&
                              stat((s_dialog.root + folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                          ? folder + "/"
                          : std::string();
    s_dialog.filters = ParseFilter(filter);
    s_dialog.filter = 0;
    CopyText(s_dialog.name, sizeof s_dialog.name, defaultName);
    // Flags left over from an earlier chooser would end the loop before its first pass.
    s_dialog.done = s_dialog.cancelled = false;
    Show(Shown::File);
    // Its own loop: the window's events reach it, and each pass shows the game's
    // picture with the chooser over it.
    while (!s_dialog.done)
    {
        HostWindow_PumpEvents();
        // No one can answer any more once the window is closing or gone, so this counts as a
        // cancel.
        if (HostWindow_CloseRequested() || !HostWindow_IsOpen())
        {
            s_dialog.cancelled = true;
            break;
        }
        // Unless the chooser was finished during this redraw, done is still false here, and chosen
        // stays empty.
        if (!HostWindow_Redraw()) break;
        // The screen's pace; a fake clock's runs never wait on the real one.
        if (!HostClock_IsFake()) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    s_dialog.shown = Shown::None;
    if (!s_dialog.cancelled && s_dialog.done) *chosen = s_dialog.name;
    return true;
}
