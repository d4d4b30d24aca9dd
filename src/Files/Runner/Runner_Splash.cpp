// The post-video splash image (see the header).
#include "Files/Runner/Runner_Splash.h"

#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/ShaderManager.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <vector>

namespace
{
// State kept between splash draws: the still image's texture and decoded pixels, the video frame's
// texture and size, and the one shader program both share. A texture of -1 means none has been
// made, while 0 marks a missing program or shader. The two draw functions fill it lazily; the two
// free functions reset the image or video part and leave the program in place.
struct SplashDrawState
{
    int32_t texture = -1;
    // Owned here: comes from ReadPNGFile and goes back through FreePNGFile in FreeSplash. Non-null
    // also means width and height are valid.
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    uint32_t program = 0, vertexShader = 0, fragmentShader = 0;
    int32_t linked = 0;
    // -1 is what GL returns for a name that is not active in the program, so DrawQuad tests the
    // attribute locations before using them.
    int32_t positionLoc = -1, texcoordLoc = -1, colourLoc = -1, samplerLoc = -1;
    int32_t videoTexture = -1; // the splash video's frame
    int32_t videoWidth = 0, videoHeight = 0;
};
SplashDrawState s_splash;

// Positions are already in normalised device coordinates, so no matrix is needed and DrawQuad's
// extents reach the screen unchanged.
const char kVertex[] = "attribute vec2 i_vPosition;\n"
                       "attribute vec2 i_vTexcoord;\n"
                       "attribute vec4 i_vColour;\n"
                       "varying vec2 o_vTexcoord;\n"
                       "varying vec4 o_vColour;\n"
                       "void main()\n"
                       "{\n"
                       "    gl_Position = vec4(i_vPosition, 0.0, 1.0);\n"
                       "    o_vTexcoord = i_vTexcoord;\n"
                       "    o_vColour = i_vColour;\n"
                       "}\n";
const char kFragment[] = "precision mediump float;\n"
                         "varying vec2 o_vTexcoord;\n"
                         "varying vec4 o_vColour;\n"
                         "uniform sampler2D s_TexSampler;\n"
                         "void main()\n"
                         "{\n"
                         "    gl_FragColor = texture2D(s_TexSampler, o_vTexcoord) * o_vColour;\n"
                         "}\n";

// Called on every draw; returns at once when the program is already linked. After a failure it
// starts over at the next draw, first deleting whatever the failed attempt left behind.
bool BuildProgram()
{
    SplashDrawState& s = s_splash;
    if (s.program && s.vertexShader && s.fragmentShader && s.linked) return true;
    if (s.program) glDeleteProgram(s.program);
    if (s.vertexShader) glDeleteShader(s.vertexShader);
    if (s.fragmentShader) glDeleteShader(s.fragmentShader);
    s.program = s.vertexShader = s.fragmentShader = 0;
    s.linked = 0;
    s.vertexShader = ShaderManager_CompileShader(GL_VERTEX_SHADER, kVertex, nullptr);
    s.fragmentShader = ShaderManager_CompileShader(GL_FRAGMENT_SHADER, kFragment, nullptr);
    s.program = glCreateProgram();
    // Names made so far stay in the state on this path, so the deletes at the top of the next call
    // release them.
    if (!s.program || !s.vertexShader || !s.fragmentShader) return false;
    glAttachShader(s.program, s.vertexShader);
    glAttachShader(s.program, s.fragmentShader);
    glLinkProgram(s.program);
    GLint linked = 0;
    glGetProgramiv(s.program, GL_LINK_STATUS, &linked);
    s.linked = linked;
    if (!linked)
    {
        GLint length = 0;
        glGetProgramiv(s.program, GL_INFO_LOG_LENGTH, &length);
        // The reported length counts the terminating zero, so 1 means an empty log.
        if (length > 1)
        {
            std::vector<char> log((size_t)length);
            glGetProgramInfoLog(s.program, length, nullptr, log.data());
            g_ConsoleOutput.Output("Error linking program:\n%s\n", log.data());
        }
        glDeleteProgram(s.program);
        // Zeroed so that the next call neither takes the deleted program as ready nor deletes it
        // twice.
        s.program = 0;
        return false;
    }
    s.positionLoc = glGetAttribLocation(s.program, "i_vPosition");
    s.texcoordLoc = glGetAttribLocation(s.program, "i_vTexcoord");
    s.colourLoc = glGetAttribLocation(s.program, "i_vColour");
    s.samplerLoc = glGetUniformLocation(s.program, "s_TexSampler");
    return true;
}
} // namespace

void Splash_Extent(int32_t fill, float ai, float as, float* x, float* y)
{
    *x = 1.0f;
    *y = 1.0f;
    // Stretch keeps both extents at 1, as does an aspect that is not positive, which also keeps
    // the divisions below away from zero.
    if (fill == 2 || ai <= 0.0f || as <= 0.0f) return;
    // Fit shows the whole image (bars); fill covers the screen (cropped).
    const bool wider = fill == 1 ? ai < as : ai > as;
    // Example with a square image (1.0) on a 2:1 screen. Fit takes the first branch: x = 0.5, y =
    // 1, so bars appear left and right. Fill takes the second: x = 1, y = 2, so the quad runs past
    // the top and bottom and half the height is cropped.
    if (wider)
        *x = ai / as;
    else
        *y = as / ai;
}

namespace
{
// The device states the splash's own drawing needs, over whatever an earlier run
// of the device (or a test) left: the fade is the vertex colour alone. The device
// sends all of its states again when it starts.
void Prepare(int32_t sw, int32_t sh, float red, float green, float blue, float fade)
{
    GR_TargetContents::Forget(); // drawn outside the device's own calls
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    glViewport(0, 0, sw, sh);
    // glClear obeys the scissor box and the depth mask, so both are opened fully before the clear.
    glScissor(0, 0, sw, sh);
    glDepthMask(GL_TRUE);
    // The background fades by the same factor as the image: at fade 0.5 a red of 0.8 clears to
    // 0.4.
    glClearColor(red * fade, green * fade, blue * fade, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Uploads w x h RGBA pixels into *texture (made at the first call) as the top-left
// of a texture of at most the driver's size: an image beyond the limit keeps its
// top-left part, and the upload never reads or writes past either block. False
// when nothing fits.
bool Upload(int32_t* texture, const uint8_t* pixels, int32_t w, int32_t h, bool made, int32_t* tw, int32_t* th)
{
    *tw = Graphics::ClampTextureSize(w);
    *th = Graphics::ClampTextureSize(h);
    if (*tw <= 0 || *th <= 0) return false;
    glActiveTexture(GL_TEXTURE0);
    if (*texture == -1)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        *texture = (int32_t)name;
        // A new texture has no contents, so the upload below must run whatever the caller passed.
        made = false;
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)*texture);
    if (made) return true;
    // The default minifying filter expects mipmaps, which are never made here, and OpenGL ES 2
    // samples sizes that are not powers of two only with clamped edges. Without these settings the
    // texture could sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, *tw, *th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Rows are packed with no padding. A larger alignment left by other code, say 8, would make GL
    // read a 3-pixel row of 12 bytes as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // OpenGL ES 2 has no row length setting for unpacking, so when the width was clamped each row
    // is sent alone, stepping through the source by its full width.
    if (*tw == w)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, *tw, std::min(*th, h), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    else
        for (int32_t row = 0; row < std::min(*th, h); ++row)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, *tw, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels + (size_t)row * (size_t)w * 4);
    return true;
}

// The bound texture's w x h image (in a tw x th texture) placed by the fill kind.
void DrawQuad(int32_t w, int32_t h, int32_t tw, int32_t th, int32_t fill, int32_t sw, int32_t sh, float fade)
{
    const SplashDrawState& s = s_splash;
    float ex = 1.0f, ey = 1.0f;
    Splash_Extent(fill, (float)w / (float)h, (float)sw / (float)sh, &ex, &ey);
    // The part of the texture the image covers: 300 pixels in a 512 texture give u = 0.586. For an
    // image larger than its texture the ratio exceeds 1 and is held at 1.
    const float u = std::min(1.0f, (float)w / (float)tw), v = std::min(1.0f, (float)h / (float)th);
    // (left, top), (right, top), (left, bottom), (right, bottom); the image's first
    // row at the top of the screen.
    const float quad[4][8] = {{-ex, ey, 0.0f, 0.0f, fade, fade, fade, fade},
                              {ex, ey, u, 0.0f, fade, fade, fade, fade},
                              {-ex, -ey, 0.0f, v, fade, fade, fade, fade},
                              {ex, -ey, u, v, fade, fade, fade, fade}};
    // With no buffer bound, the pointers below are read as client memory, straight from quad. Each
    // vertex is 8 floats, hence the stride of 32 bytes, with position at float 0, texture
    // coordinate at 2 and colour at 4.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (s.positionLoc >= 0)
    {
        glEnableVertexAttribArray((GLuint)s.positionLoc);
        glVertexAttribPointer((GLuint)s.positionLoc, 2, GL_FLOAT, GL_FALSE, 32, &quad[0][0]);
    }
    if (s.texcoordLoc >= 0)
    {
        glEnableVertexAttribArray((GLuint)s.texcoordLoc);
        glVertexAttribPointer((GLuint)s.texcoordLoc, 2, GL_FLOAT, GL_FALSE, 32, &quad[0][2]);
    }
    if (s.colourLoc >= 0)
    {
        glEnableVertexAttribArray((GLuint)s.colourLoc);
        glVertexAttribPointer((GLuint)s.colourLoc, 4, GL_FLOAT, GL_FALSE, 32, &quad[0][4]);
    }
    glUniform1i(s.samplerLoc, 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // quad lives on this function's stack, so no enabled array may still point at it after the
    // return.
    for (int32_t loc : {s.positionLoc, s.texcoordLoc, s.colourLoc})
        if (loc >= 0) glDisableVertexAttribArray((GLuint)loc);
}
} // namespace

void Splash_Draw(const uint8_t* png, int32_t length, int32_t fill, float red, float green, float blue,
                 float fade)
{
    const int32_t sw = GR_GetDisplayWidth(), sh = GR_GetDisplayHeight();
    if (sw <= 0 || sh <= 0) return;
    // Clearing comes before anything that can fail, so a missing program or image still leaves the
    // faded background on screen.
    Prepare(sw, sh, red, green, blue, fade);
    if (!BuildProgram()) return;
    ShaderManager_UseProgram(s_splash.program);
    SplashDrawState& s = s_splash;
    // Only the first successful decode reads png; later calls draw the kept pixels even if given
    // other bytes, until FreeSplash drops them. A failed decode is tried again at the next draw.
    if (!s.pixels)
    {
        if (!png || length <= 0) return;
        s.pixels = ReadPNGFile(png, length, &s.width, &s.height, false);
        if (!s.pixels) return;
    }
    int32_t tw = 0, th = 0;
    if (!Upload(&s.texture, s.pixels, s.width, s.height, s.texture != -1, &tw, &th)) return;
    DrawQuad(s.width, s.height, tw, th, fill, sw, sh, fade);
}

void Splash_DrawVideoFrame(const uint8_t* rgba, int32_t width, int32_t height, bool changed)
{
    const int32_t sw = GR_GetDisplayWidth(), sh = GR_GetDisplayHeight();
    if (sw <= 0 || sh <= 0) return;
    Prepare(sw, sh, 0.0f, 0.0f, 0.0f, 1.0f);
    // Without a usable frame the screen stays black from the clear above.
    if (!rgba || width <= 0 || height <= 0 || !BuildProgram()) return;
    ShaderManager_UseProgram(s_splash.program);
    SplashDrawState& s = s_splash;
    // A frame of another size needs a texture of its own size.
    const bool made = s.videoTexture != -1 && !changed && width == s.videoWidth && height == s.videoHeight;
    int32_t tw = 0, th = 0;
    if (!Upload(&s.videoTexture, rgba, width, height, made, &tw, &th)) return;
    // Recorded only after a successful upload, since the next call compares against this size to
    // decide whether the texture can be reused.
    s.videoWidth = width;
    s.videoHeight = height;
    DrawQuad(width, height, tw, th, 1, sw, sh, 1.0f);
}

void Splash_FreeVideoFrame()
{
    SplashDrawState& s = s_splash;
    // Texture names can be deleted only while a context exists, which a positive display width
    // stands for. Otherwise the name is just forgotten, and the next frame makes a new texture.
    if (s.videoTexture != -1 && GR_GetDisplayWidth() > 0)
    {
        const GLuint name = (GLuint)s.videoTexture;
        glDeleteTextures(1, &name);
    }
    s.videoTexture = -1;
    s.videoWidth = s.videoHeight = 0;
}

void FreeSplash(uint8_t* png)
{
    g_ReleaseConsoleOutput.Output("FreeSplash\n");
    if (s_splash.texture != -1 && GR_GetDisplayWidth() > 0)
    {
        const GLuint name = (GLuint)s_splash.texture;
        glDeleteTextures(1, &name);
    }
    g_ReleaseConsoleOutput.Output("FreePNGFile()\n");
    FreePNGFile(s_splash.pixels);
    // Resetting both fields lets a later Splash_Draw decode and upload afresh, and keeps a second
    // call from releasing the same texture or pixels again.
    s_splash.texture = -1;
    s_splash.pixels = nullptr;
    // Ownership of png passes to this call, so the caller must not use the block afterwards.
    if (png) MemMgr_Free(png);
    g_ReleaseConsoleOutput.Output("FreeSplash - finished\n");
}
