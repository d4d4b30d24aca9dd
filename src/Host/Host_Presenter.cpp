// The presenter (see the header).
#include "Host/Host_Presenter.h"

#include "Files/Graphics/GR_Device.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Window.h"

#include <GLES3/gl3.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <png.h>

namespace
{
std::string s_dumpDir;
long long s_presents = 0;
long long s_dumped = 0;       // pictures written: one per frame run
long long s_launchDumped = 0; // pictures of the launch's redraws
std::string s_lastPicture;    // the last one written ("" before the first)
GLsync s_inFlight = nullptr;  // the last unseen frame's fence

// The end of a frame nobody sees: a swap or a read-back would have handed the
// frame to the driver and waited for it; here the frame before is waited for,
// so one frame is drawn while the next is made.
void SyncUnseenFrame()
{
    if (!HostGL_IsOpen() || !HostFrameBuffer_Get().Exists()) return;
    if (HostGL_ContextMajor() < 3)
    {
        glFinish();
        return;
    }
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    // A context made again since (a relaunch) knows nothing of the old fence.
    if (s_inFlight && glIsSync(s_inFlight))
    {
        glClientWaitSync(s_inFlight, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(s_inFlight);
    }
    s_inFlight = fence;
}

std::string PicturePath(const char* kind, long long index)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s-%06lld.png", s_dumpDir.c_str(), kind, index);
    return path;
}

// Reads the frame buffer back and writes it as the picture at path.
bool DumpFrameBuffer(const std::string& path)
{
    // A device left for its first need is made now: its picture is the cleared view.
    GR_DeviceReady();
    const HostFrameBuffer& fb = HostFrameBuffer_Get();
    std::vector<uint8_t> pixels;
    if (!HostPresenter_ReadFrame(fb.width, fb.height, &pixels))
    {
        fprintf(stderr, "runner: no frame to dump (no OpenGL ES frame buffer)\n");
        return false;
    }
    return HostPresenter_WritePNG(path.c_str(), fb.width, fb.height, pixels.data());
}

// A frame's picture; the next frame the game does not present repeats it. (The
// launch's pictures are not repeated: a frame's picture has the game's size.)
bool DumpFrame()
{
    std::string path = PicturePath("frame", s_dumped++);
    if (!DumpFrameBuffer(path)) return false;
    s_lastPicture = path;
    return true;
}
} // namespace

void HostPresenter_Init(const std::string& dumpDirectory)
{
    // A fence of an earlier run's context is not waited for in this one's.
    s_inFlight = nullptr;
    s_dumpDir = dumpDirectory;
    s_presents = 0;
    s_dumped = 0;
    s_launchDumped = 0;
    s_lastPicture.clear();
    if (s_dumpDir.empty()) return;
    // A missing dump directory is made; one that cannot be shows at the first present.
    std::error_code ec;
    std::filesystem::create_directories(s_dumpDir, ec);
}

long long HostPresenter_Count()
{
    return s_presents;
}

bool HostPresenter_ReadFrame(int width, int height, std::vector<uint8_t>* rgba)
{
    if (!HostGL_IsOpen() || width <= 0 || height <= 0) return false;
    size_t row = (size_t)width * 4;
    std::vector<uint8_t> bottomUp(row * (size_t)height);
    // An error left by earlier drawing is not this read's failure.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (glGetError() != GL_NO_ERROR) return false;
    // GL's first row is the bottom one.
    rgba->resize(bottomUp.size());
    for (int y = 0; y < height; ++y)
        memcpy(rgba->data() + row * (size_t)y, bottomUp.data() + row * (size_t)(height - 1 - y), row);
    return true;
}

bool HostPresenter_WritePNG(const char* path, int width, int height, const uint8_t* rgba)
{
    FILE* f = fopen(path, "wb");
    if (!f)
    {
        fprintf(stderr, "runner: cannot write %s\n", path);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // libpng reports errors by longjmp: nothing with a destructor lives in this frame.
    if (ok && setjmp(png_jmpbuf(png)))
        ok = false;
    else if (ok)
    {
        png_init_io(png, f);
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, (png_const_bytep)(rgba + (size_t)y * (size_t)width * 4));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (fclose(f) != 0) ok = false;
    if (!ok)
    {
        fprintf(stderr, "runner: failed writing %s\n", path);
        remove(path);
    }
    return ok;
}

bool HostPresenter_Present()
{
    ++s_presents;
    const HostFrameBuffer& fb = HostFrameBuffer_Get();
    if (HostWindow_IsOpen()) HostWindow_Present(fb.framebuffer, fb.width, fb.height);
    if (s_dumpDir.empty()) return true;
    return DumpFrame();
}

bool HostPresenter_PresentLaunch()
{
    const HostFrameBuffer& fb = HostFrameBuffer_Get();
    if (HostWindow_IsOpen()) HostWindow_Present(fb.framebuffer, fb.width, fb.height, false);
    if (s_dumpDir.empty() || !fb.framebuffer) return true;
    return DumpFrameBuffer(PicturePath("launch", s_launchDumped++));
}

bool HostPresenter_Watched()
{
    return HostWindow_IsOpen() || !s_dumpDir.empty();
}

bool HostPresenter_EndFrame(bool presented)
{
    if (!HostWindow_IsOpen() && s_dumpDir.empty()) SyncUnseenFrame();
    if (presented) return HostPresenter_Present();
    if (s_dumpDir.empty()) return true;
    // The screen still shows the last presented picture; before any, whatever the
    // frame buffer holds.
    if (s_lastPicture.empty()) return DumpFrame();
    std::string path = PicturePath("frame", s_dumped++);
    std::error_code ec;
    std::filesystem::copy_file(s_lastPicture, path, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
    {
        fprintf(stderr, "runner: cannot write %s\n", path.c_str());
        return false;
    }
    s_lastPicture = path;
    return true;
}
