// The video player behind the launch's splash video: play a file, ask how its
// playback stands, stop it.
//
// Backends, chosen once at start-up (HostVideo_UseStandIn):
// - none (the default): this machine has no video library, so no file can be
//   played; HostVideo_CreatePlayer says once on the engine's log that video splash
//   is unsupported and returns null, and the launch skips the video.
// - the stand-in: every file "plays" for a set length on the runner's clock
//   (Timing_Time, so the fake clock drives it) and then reports paused; Stop ends
//   it at once. Nothing is decoded or drawn. Tests and `--video-stand-in USEC`.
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
};

// The stand-in's length in microseconds for every later player; negative: no backend.
void HostVideo_UseStandIn(int64_t lengthMicros);
// A player for the file (not started), or null when no backend can play it.
std::unique_ptr<HostVideoPlayer> HostVideo_CreatePlayer(const char* path);
