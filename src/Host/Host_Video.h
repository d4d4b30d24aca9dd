// The video player behind the launch's splash video: play a file, ask how its
// playback stands, show its frame of the moment, stop it.
//
// Backends, chosen once at start-up (HostVideo_UseStandIn):
// - the decoder (the default): the video decoder of the video builtins
//   (Host_VideoDecoder) reads the file; its frames follow the runner's clock
//   (Timing_Time, so the fake clock drives them) and Draw shows the frame of the
//   moment fitted inside the screen on black, as the system's player view does.
//   Its sound plays through the audio library, which the launch brings up for it
//   (unless the runner's switches say -noaudio) and takes down again before the
//   runner starts (HostVideo_EndLaunch). It reports paused once the file's length
//   has played (its sound then plays out its last block); Stop fades the sound
//   out, which the launch lets play (HostVideo_LaunchSounding) before the runner
//   starts. A file the decoder cannot read makes no player: HostVideo_CreatePlayer
//   says so once on the engine's log and returns null, and the launch skips the
//   video.
// - the stand-in: every file "plays" for a set length on the runner's clock and
//   then reports paused; Stop ends it at once. Nothing is decoded or drawn. Tests
//   and `--video-stand-in USEC`.
#pragma once
#include <cstdint>
#include <memory>

// The player's time-control status, as the system's.
inline constexpr int32_t HOSTVIDEO_PAUSED = 0;
inline constexpr int32_t HOSTVIDEO_WAITING = 1;
inline constexpr int32_t HOSTVIDEO_PLAYING = 2;

class HostVideoPlayer
{
  public:
    virtual ~HostVideoPlayer() = default;
    virtual void Play() = 0;
    virtual int32_t TimeControlStatus() = 0;
    virtual void Stop() = 0;
    // The frame of the moment over the whole screen (nothing for the stand-in).
    virtual void Draw() {}
};

// The stand-in's length in microseconds for every later player; negative: the
// decoder.
void HostVideo_UseStandIn(int64_t lengthMicros);
// A player for the file (not started), or null when no backend can play it.
std::unique_ptr<HostVideoPlayer> HostVideo_CreatePlayer(const char* path);
// After the video, once a redraw: the sound it stopped plays its fade out; false
// once nothing of it is left to hear (at once without a decoded video).
bool HostVideo_LaunchSounding();
// Before the runner starts: the audio the launch brought up for a video goes.
void HostVideo_EndLaunch();
