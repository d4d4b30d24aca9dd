// Video playback (see the header).
#include "Files/IO/IO_Video.h"

#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <string>

VideoPlayback g_Video;
VideoDecoderOps g_VideoDecoderOps;
void (*g_pfnVideoQueueAudio)(const float* samples, int32_t frames, int32_t channels, int32_t rate,
                             float volume) = nullptr;

namespace
{
void PostEvent(const char* type)
{
    const int32_t map = AsyncMap_Create(1, "type", 0.0, type);
    if (map >= 0) AsyncEvent_Post(map, 70);
}

void QueueAudio(const float* samples, int32_t frames, int32_t channels, int32_t rate)
{
    if (g_pfnVideoQueueAudio) g_pfnVideoQueueAudio(samples, frames, channels, rate, (float)g_Video.volume);
}

// Seconds played.
double Position()
{
    const VideoPlayback& v = g_Video;
    if (v.startedAt < 0) return v.basePosition;
    return v.basePosition + (double)(Timing_Time() - v.startedAt) / 1e6;
}

void StopClock()
{
    g_Video.basePosition = Position();
    g_Video.startedAt = -1;
}

void StartClock()
{
    if (g_Video.startedAt < 0) g_Video.startedAt = Timing_Time();
}

// The bundle's file as given, then under "games/", then the save area's.
std::string Resolve(const char* name)
{
    char path[LOADSAVE_PATH_MAX];
    const std::string games = std::string("games/") + name;
    if (LoadSave_BundleFileExists(name) && LoadSave_GetBundlePath(path, name) == 0 && path[0]) return path;
    if (LoadSave_BundleFileExists(games.c_str()) && LoadSave_GetBundlePath(path, games.c_str()) == 0 && path[0])
        return path;
    if (LoadSave_SaveFileExists(name) && LoadSave_GetSavePath(path, name) == 0 && path[0]) return path;
    return std::string();
}
} // namespace

void Video_Open(const char* name)
{
    VideoPlayback& v = g_Video;
    if (v.state != 0)
    {
        g_ConsoleOutput.Output(
            "Please close video player before attempting to play a new one current status %d\n", (int)v.state);
        return;
    }
    if (v.decoder) Video_Close();
    const bool loop = v.loop;
    const double volume = v.volume;
    v = VideoPlayback{};
    v.exists = true;
    v.loop = loop;
    v.volume = volume;
    v.state = 1;
    const std::string path = Resolve(name ? name : "");
    if (path.empty())
    {
        g_ConsoleOutput.Output("Error reaching video resource %s error:%s\n", name ? name : "",
                                      "not in the bundle or the save area");
        return;
    }
    g_ConsoleOutput.Output("playing asset %s\n", path.c_str());
    char error[256] = "";
    v.decoder = g_VideoDecoderOps.open ? g_VideoDecoderOps.open(path.c_str(), error, (int32_t)sizeof error,
                                                               g_pfnVideoQueueAudio ? QueueAudio : nullptr)
                                       : nullptr;
    if (!v.decoder)
    {
        g_ConsoleOutput.Output("Error reaching video resource %s error:%s\n", path.c_str(), error);
        return;
    }
    v.status = 0;
}

void Video_Close()
{
    VideoPlayback& v = g_Video;
    v.state = 0;
    if (!v.exists)
    {
        g_ConsoleOutput.Output("Video Close called without mVideo being defined, aborting\n");
        return;
    }
    if (v.decoder && g_VideoDecoderOps.close) g_VideoDecoderOps.close(v.decoder);
    v.decoder = nullptr;
    v.prepared = false;
    v.ended = false;
    v.width = v.height = 0;
    v.startedAt = -1;
    v.basePosition = 0;
    PostEvent("video_end");
}

void Video_Update()
{
    VideoPlayback& v = g_Video;
    if (!v.decoder) return;
    if (!v.prepared)
    {
        if (v.state != 1 && v.state != 2) return;
        v.prepared = true;
        int32_t w = 0, h = 0;
        if (g_VideoDecoderOps.size) g_VideoDecoderOps.size(v.decoder, &w, &h);
        v.width = w;
        v.height = h;
        v.duration = g_VideoDecoderOps.duration ? g_VideoDecoderOps.duration(v.decoder) : 0;
        g_ConsoleOutput.Output("Ready to play, adding output to item\n");
        v.status = 0;
        v.state = 2;
        StartClock();
        PostEvent("video_start");
        return;
    }
    if (v.state != 2) return;
    // The file's length when it gives one (the last frame stays up for its time),
    // else the decoder running out of frames.
    const bool pastEnd = v.duration > 0 ? Position() >= v.duration : v.ended;
    if (!pastEnd) return;
    if (v.loop)
    {
        v.basePosition = 0;
        v.startedAt = Timing_Time();
        v.ended = false;
        if (g_VideoDecoderOps.seek) g_VideoDecoderOps.seek(v.decoder, 0);
        return;
    }
    v.status = -2;
    Video_Close();
}

int32_t Video_DrawToBuffer(uint8_t* dest, int32_t width, int32_t height)
{
    VideoPlayback& v = g_Video;
    if (!v.exists) return 0;
    if (!v.prepared || !v.decoder)
    {
        g_ConsoleOutput.Output("PlayerItem status %d not allowing us to render\n", v.decoder ? 0 : 2);
        return 0;
    }
    if (height < 1 || !dest) return 0;
    bool ended = false;
    const double at = Position();
    const int32_t r = g_VideoDecoderOps.frameAt ? g_VideoDecoderOps.frameAt(v.decoder, at, dest, width, height, &ended) : 0;
    if (ended) v.ended = true;
    if (r == 0) g_ConsoleOutput.Output("Failed to retrieve pixelBuffer at time %f with status %d\n", at, 1);
    return r;
}

double Video_GetWidth()
{
    return g_Video.prepared ? g_Video.width : 0;
}
double Video_GetHeight()
{
    return g_Video.prepared ? g_Video.height : 0;
}
double Video_GetStatus()
{
    return g_Video.exists ? g_Video.status : -2;
}
double Video_GetState()
{
    return g_Video.state;
}

void Video_Pause()
{
    if (!g_Video.exists || g_Video.state == 3) return;
    g_Video.state = 3;
    StopClock();
}

void Video_Resume()
{
    if (!g_Video.exists) return;
    g_Video.state = 2;
    if (g_Video.prepared) StartClock();
}

void Video_SetLoop(double flag)
{
    g_Video.loop = flag >= 0.5;
}
double Video_IsLooping()
{
    return g_Video.loop ? 1 : 0;
}
void Video_SetVolume(double volume)
{
    g_Video.volume = volume;
}
double Video_GetVolume()
{
    return g_Video.volume;
}

void Video_SeekTo(double milliseconds)
{
    VideoPlayback& v = g_Video;
    if (!v.exists) return;
    // A timescale of 1000: whole milliseconds.
    const double seconds = (double)(int64_t)milliseconds / 1000.0;
    v.basePosition = seconds < 0 ? 0 : seconds;
    if (v.startedAt >= 0) v.startedAt = Timing_Time();
    v.ended = false;
    if (v.decoder && g_VideoDecoderOps.seek) g_VideoDecoderOps.seek(v.decoder, v.basePosition);
}

double Video_GetDuration()
{
    return g_Video.exists ? (double)((float)g_Video.duration * 1000.0f) : 0;
}
double Video_GetPosition()
{
    return g_Video.exists ? (double)((float)Position() * 1000.0f) : 0;
}
double Video_GetFormat()
{
    return 0;
}

void Video_Reset()
{
    if (g_Video.decoder && g_VideoDecoderOps.close) g_VideoDecoderOps.close(g_Video.decoder);
    g_Video = VideoPlayback{};
}
