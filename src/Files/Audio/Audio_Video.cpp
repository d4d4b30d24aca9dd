// The sound of the video player (see the header).
#include "Files/Audio/Audio_Video.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/IO/IO_Video.h"
#include "Platform/Support_Various.h"
#include "VXAL/src/VXAL.h"

#include <algorithm>
#include <vector>

namespace
{
bool s_launchStarted = false; // the library is up for the splash video

// Above any priority a game gives a sound.
constexpr double kPriority = 1e30;
// A stopped voice fades out over a block of the device, and a stream freed
// under it would cut it short: a closed stream stays this long after the last
// stop of a voice that was playing.
constexpr int64_t kFadeMicros = 250000;

struct VideoStream
{
    int32_t id = -1;
    int64_t closedAt = -1; // Timing_Time of the close, -1 while open
    int64_t fadeFrom = -1; // Timing_Time of the last stop of a playing voice
    std::vector<int32_t> voices;
};
std::vector<VideoStream> s_streams;

// A player's volume as a gain: 0 to 1, and 0 for what is not a number.
float Gain(double volume)
{
    return volume > 0.0 ? (float)std::min(volume, 1.0) : 0.0f;
}

bool Up()
{
    return !g_NoAudio && g_AudioState == 1 && VXAL_EngineIsAvailable();
}

VideoStream* Find(int32_t id)
{
    for (VideoStream& s : s_streams)
        if (s.id == id && s.closedAt < 0) return &s;
    return nullptr;
}

bool Exists(int32_t voice)
{
    bool exists = false;
    return VXAL_AudioExists(voice, &exists) == AudioResult_Ok && exists;
}

int32_t Open(const char* path, const AudioStreamReader* reader, int32_t rate, int32_t channels, double seconds)
{
    if (!Up()) return -1;
    int32_t id = -1;
    if (Audio_CheckResult(VXAL_StreamCreateWithReader(path, reader, rate, channels, seconds, &id)) != AudioResult_Ok)
        return -1;
    s_streams.push_back({id, -1, -1, {}});
    return id;
}

int32_t Play(int32_t sound, double seconds, double gain)
{
    VideoStream* s = Up() ? Find(sound) : nullptr;
    if (!s) return -1;
    SoundPlayParams p;
    p.sound = sound;
    p.priority = kPriority;
    p.gain = Gain(gain);
    p.offset = seconds > 0 ? seconds : -1.0;
    p.unpanned = true;
    int32_t voice = -1;
    if (Audio_CheckResult(VXAL_AudioPlay(&p, &voice)) != AudioResult_Ok || voice < 0) return -1;
    s->voices.push_back(voice);
    return voice;
}

void Stop(int32_t voice)
{
    if (!Up()) return;
    if (Exists(voice))
        for (VideoStream& s : s_streams)
            if (std::find(s.voices.begin(), s.voices.end(), voice) != s.voices.end()) s.fadeFrom = Timing_Time();
    Audio_CheckResult(VXAL_AudioStop(voice));
}

void SetGain(int32_t voice, double gain)
{
    if (Up()) Audio_CheckResult(VXAL_AudioSetGain(voice, Gain(gain), 0));
}

bool Keep(int32_t voice)
{
    if (!Up() || !Exists(voice)) return false;
    bool paused = false;
    if (VXAL_AudioIsPaused(voice, &paused) == AudioResult_Ok && paused) Audio_CheckResult(VXAL_AudioResume(voice));
    return true;
}

void Close(int32_t sound)
{
    if (VideoStream* s = Find(sound)) s->closedAt = Timing_Time();
    AudioVideo_Tick();
}
} // namespace

void AudioVideo_Tick()
{
    if (s_streams.empty() || !Up()) return;
    for (VideoStream& s : s_streams)
        s.voices.erase(std::remove_if(s.voices.begin(), s.voices.end(), [](int32_t v) { return !Exists(v); }),
                       s.voices.end());
    // A closed stream whose voices still play or fade keeps its samples until they end.
    const int64_t now = Timing_Time();
    s_streams.erase(std::remove_if(s_streams.begin(), s_streams.end(),
                                   [now](const VideoStream& s)
                                   {
                                       if (s.closedAt < 0 || !s.voices.empty() ||
                                           (s.fadeFrom >= 0 && now - s.fadeFrom < kFadeMicros))
                                           return false;
                                       VXAL_StreamFree(s.id);
                                       return true;
                                   }),
                    s_streams.end());
}

void AudioVideo_Reset()
{
    s_streams.clear();
}

bool AudioVideo_IsVideoSound(int32_t assetIndex)
{
    for (const VideoStream& s : s_streams)
        if (s.id == assetIndex) return true;
    return false;
}

void AudioVideo_LaunchStart(bool noAudio)
{
    if (noAudio || g_AudioState != 0 || s_launchStarted) return;
    Audio_Init();
    s_launchStarted = g_AudioState == 1;
}

void AudioVideo_LaunchTick()
{
    if (!s_launchStarted || !Up()) return;
    // As in a frame: the blocks the clock made due are mixed first, then the
    // decoders of the deterministic mode refill, so a run hears the same each time.
    Audio_CheckResult(VXAL_Tick());
    Audio_CheckResult(VXAL_SubTick());
    // Only the splash's own voices end before the game: no event is due.
    PlaybackEndRecord ended{};
    while (VXAL_PlaybackEndPop(&ended) == AudioResult_Ok)
    {
    }
    AudioVideo_Tick();
}

bool AudioVideo_LaunchSounding()
{
    return s_launchStarted && Up() && !s_streams.empty();
}

void AudioVideo_LaunchEnd()
{
    if (!s_launchStarted) return;
    s_launchStarted = false;
    Audio_Quit();
    Audio_ResetForRestart();
}

static const bool s_videoSoundOpsFilled = []
{
    g_VideoSoundOps = {Open, Play, Stop, SetGain, Keep, Close};
    return true;
}();
