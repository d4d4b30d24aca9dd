// Video playback (see the header).
#include "Files/IO/IO_Video.h"

#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <string>

VideoPlayback g_Video;
VideoDecoderOps g_VideoDecoderOps;
VideoSoundOps g_VideoSoundOps;

namespace
{
void PostEvent(const char* type)
{
    const int32_t map = AsyncMap_Create(1, "type", 0.0, type);
    if (map >= 0) AsyncEvent_Post(map, 70);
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

// The sound's length in seconds: its own, else the file's; -1 when neither is known.
double SoundLength()
{
    const VideoPlayback& v = g_Video;
    return v.soundLength >= 0 ? v.soundLength : v.duration > 0 ? v.duration : -1;
}

// The sound from the picture's position, unless it is past the sound's end.
void StartSound()
{
    VideoPlayback& v = g_Video;
    if (v.sound < 0 || v.voice >= 0 || !g_VideoSoundOps.play) return;
    const double at = Position();
    if (SoundLength() >= 0 && at >= SoundLength()) return;
    v.voice = g_VideoSoundOps.play(v.sound, at, v.volume);
    v.voiceFrom = at;
}

void StopSound()
{
    VideoPlayback& v = g_Video;
    if (v.voice >= 0 && g_VideoSoundOps.stop) g_VideoSoundOps.stop(v.voice);
    v.voice = -1;
}

// At the picture's end the voice plays out what it has left (its start lags the
// picture's clock by up to a block of the device); one beyond the sound's own
// length is faded out.
void LetSoundEnd()
{
    VideoPlayback& v = g_Video;
    if (v.voice < 0) return;
    if (SoundLength() >= 0 && Position() < SoundLength() + 0.25)
        v.voice = -1;
    else
        StopSound();
}

void CloseSound()
{
    StopSound();
    if (g_Video.sound >= 0 && g_VideoSoundOps.close) g_VideoSoundOps.close(g_Video.sound);
    g_Video.sound = -1;
}

void OpenSound(const std::string& path)
{
    VideoPlayback& v = g_Video;
    int32_t rate = 0, channels = 0;
    double seconds = -1;
    if (!g_VideoSoundOps.open || !g_VideoDecoderOps.sound || !g_VideoDecoderOps.soundReader ||
        !g_VideoDecoderOps.sound(v.decoder, &rate, &channels, &seconds))
        return;
    v.sound = g_VideoSoundOps.open(path.c_str(), g_VideoDecoderOps.soundReader, rate, channels, seconds);
    v.soundLength = seconds;
}

// A voice that went while the picture plays: at the sound's end it stays gone;
// stopped by the game's own sound calls it starts again where the picture is. One
// that went within half a second of its start is not tried again (it cannot
// play), so a failing sound is not restarted every frame.
void KeepSound()
{
    VideoPlayback& v = g_Video;
    if (v.voice < 0 || !g_VideoSoundOps.keep || g_VideoSoundOps.keep(v.voice)) return;
    v.voice = -1;
    const double at = Position();
    if (at - v.voiceFrom < 0.5) return;
    if (SoundLength() < 0 || at + 0.1 >= SoundLength()) return;
    StartSound();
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
    v.decoder = g_VideoDecoderOps.open ? g_VideoDecoderOps.open(path.c_str(), error, (int32_t)sizeof error) : nullptr;
    if (!v.decoder)
    {
        g_ConsoleOutput.Output("Error reaching video resource %s error:%s\n", path.c_str(), error);
        return;
    }
    v.duration = g_VideoDecoderOps.duration ? g_VideoDecoderOps.duration(v.decoder) : 0;
    OpenSound(path);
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
    CloseSound();
    if (v.decoder && g_VideoDecoderOps.close) g_VideoDecoderOps.close(v.decoder);
    v.decoder = nullptr;
    v.prepared = false;
    v.ended = false;
    v.width = v.height = 0;
    v.duration = 0;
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
        g_ConsoleOutput.Output("Ready to play, adding output to item\n");
        v.status = 0;
        v.state = 2;
        StartClock();
        StartSound();
        PostEvent("video_start");
        return;
    }
    if (v.state != 2) return;
    KeepSound();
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
        LetSoundEnd();
        StartSound();
        return;
    }
    v.status = -2;
    LetSoundEnd();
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
    StopSound();
}

void Video_Resume()
{
    if (!g_Video.exists) return;
    g_Video.state = 2;
    if (!g_Video.prepared) return;
    StartClock();
    StartSound();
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
    if (g_Video.voice >= 0 && g_VideoSoundOps.setGain) g_VideoSoundOps.setGain(g_Video.voice, volume);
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
    // Paused, the sound waits for the resume.
    StopSound();
    if (v.state == 2 && v.prepared) StartSound();
}

double Video_GetDuration()
{
    return g_Video.decoder ? (double)((float)g_Video.duration * 1000.0f) : 0;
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
    CloseSound();
    if (g_Video.decoder && g_VideoDecoderOps.close) g_VideoDecoderOps.close(g_Video.decoder);
    g_Video = VideoPlayback{};
}
