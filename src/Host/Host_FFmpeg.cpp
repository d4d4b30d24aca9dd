// The one load of FFmpeg (see the header).
#include "Host/Host_FFmpeg.h"

#include "Platform/Console.h"

#include <dlfcn.h>
#include <mutex>

namespace
{
#define HOST_FFMPEG_TEXT(x) #x
#define HOST_FFMPEG_SONAME(lib, major) "lib" lib ".so." HOST_FFMPEG_TEXT(major)
// Each library brings its own dependencies along (libavformat brings libavcodec
// and libavutil), so a symbol is looked up through all of them.
const char* const kLibraries[] = {
    HOST_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    HOST_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    HOST_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    HOST_FFMPEG_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    HOST_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
};
constexpr int kLibraryCount = (int)(sizeof kLibraries / sizeof kLibraries[0]);

void* Find(void* const* handles, const char* name)
{
    for (int i = 0; i < kLibraryCount; ++i)
        if (void* f = handles[i] ? dlsym(handles[i], name) : nullptr) return f;
    return nullptr;
}

bool Load(HostFFmpeg* ff, std::string* why)
{
    void* handles[kLibraryCount] = {};
    for (int i = 0; i < kLibraryCount; ++i)
        if (!(handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL)))
        {
            const char* e = dlerror();
            *why = e ? e : kLibraries[i];
            return false;
        }
    HostFFmpeg f;
#define HOST_FFMPEG_LOOKUP(name)                                                                            \
    if (!(f.name = (decltype(f.name))Find(handles, #name)))                                                 \
    {                                                                                                       \
        *why = #name " is missing from the FFmpeg libraries";                                              \
        return false;                                                                                       \
    }
    HOST_FFMPEG_FUNCTIONS(HOST_FFMPEG_LOOKUP)
#undef HOST_FFMPEG_LOOKUP
    // Our own lines say what went wrong with a file; FFmpeg's would repeat it on
    // standard error.
    f.av_log_set_level(AV_LOG_FATAL);
    *ff = f;
    return true;
}
} // namespace

const HostFFmpeg* Host_FFmpeg(std::string* why)
{
    // Never destroyed: a fatal error can end the process while the load ahead
    // (Host_VideoDecoder) still fills them on its thread.
    static HostFFmpeg s_ff;
    static bool s_ready = false;
    static std::string& s_why = *new std::string;
    static std::once_flag s_once;
    std::call_once(s_once,
                   []
                   {
                       s_ready = Load(&s_ff, &s_why);
                       if (!s_ready)
                           g_ConsoleOutput.Output("Video: FFmpeg cannot be loaded (%s): no video plays\n",
                                                  s_why.c_str());
                   });
    if (!s_ready && why) *why = s_why;
    return s_ready ? &s_ff : nullptr;
}
