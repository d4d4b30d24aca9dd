// Video playback: one video at a time, decoded by the host's decoder (the
// VideoDecoderOps table, Host/Host_VideoDecoder over FFmpeg) and timed by the
// runner's clock (Timing_Time, so the fake clock drives it). Scripts draw its
// frames themselves: Video_DrawToBuffer writes the frame for the play position as
// RGBA rows, top row first, into a buffer of exactly the video's size.
//
// State: 0 closed, 1 opening, 2 playing, 3 paused. Status: -2 when no frame can be
// delivered (at start, while opening, after a failed open and after the end of a
// non-looping video), 0 once opened. Open: the file is found only in the bundle
// (as given, or under "games/") or in the save area; it becomes ready at the next
// frame (Video_Update), which starts the clock and posts {"type": "video_start"}
// as an async event of kind 70. A non-looping video that reaches its end closes,
// which posts {"type": "video_end"}; a looping one starts again without an event.
// A file that cannot be decoded is logged and never becomes ready. Duration and
// position are 0 once the video has closed.
//
// Sound: the file's sound plays on the audio library's own schedule, apart from
// the picture (whether or not the game draws it): a stream whose samples the
// host decoder's reader hands over (VideoDecoderOps::soundReader), started with
// the picture's clock from its position. Pause, close, a seek and the end of the
// video fade it out (the audio library's stop); a resume or a seek starts it
// again from the picture's position, fading in. The volume is the voice's gain.
// The game's own sound calls do not reach it: paused by them it plays on, and
// stopped by them (audio_stop_all) it starts again from the picture's position.
// Without audio the video plays silent.
// Main thread only.
#pragma once
#include <cstdint>

struct AudioStreamReader;

inline constexpr int32_t VIDEO_MAX_SIDE = 8192;

// The host's decoder of one file.
struct VideoDecoderOps
{
    // A decoder of the file's picture, or null with the reason in error (at most
    // errorSize bytes).
    void* (*open)(const char* path, char* error, int32_t errorSize);
    void (*close)(void* decoder);
    // The first video stream's size (checked: 1..VIDEO_MAX_SIDE a side).
    void (*size)(void* decoder, int32_t* width, int32_t* height);
    // Seconds; 0 when the file does not say.
    double (*duration)(void* decoder);
    // Decodes up to the frame shown at `seconds`. When that frame is newer than the
    // one last written and width x height is the video's size, writes it as RGBA
    // into dest (width * height * 4 bytes; a frame of another size is scaled to it)
    // and returns 1; 2 when no newer frame; 0 when the size differs or decoding
    // failed (logged). *ended: the stream has no frame after the one shown.
    int32_t (*frameAt)(void* decoder, double seconds, uint8_t* dest, int32_t width, int32_t height, bool* ended);
    // The next frameAt starts from the frame shown at `seconds`.
    bool (*seek)(void* decoder, double seconds);
    // The file's sound as soundReader hands it over: its rate, channel count and
    // length in seconds (-1 when the file does not say); false when the file has
    // no sound this system decodes.
    bool (*sound)(void* decoder, int32_t* rate, int32_t* channels, double* seconds);
    const AudioStreamReader* soundReader;
};
// The host's decoder fills this before main; without an opener no video opens.
extern VideoDecoderOps g_VideoDecoderOps;

// The audio interface's side of a video's sound, filled in before main by
// Files/Audio (empty: videos are silent).
struct VideoSoundOps
{
    // A sound of the file as the reader hands it over; -1 when it cannot play.
    int32_t (*open)(const char* path, const AudioStreamReader* reader, int32_t rate, int32_t channels,
                    double seconds);
    // A voice playing it from `seconds` at gain; -1 when none starts.
    int32_t (*play)(int32_t sound, double seconds, double gain);
    // The voice fades out and goes.
    void (*stop)(int32_t voice);
    void (*setGain)(int32_t voice, double gain);
    // The voice still plays (or waits for its samples); paused by the game's own
    // sound calls (audio_pause_all) it plays on. False once it has gone.
    bool (*keep)(int32_t voice);
    // The sound goes once its voices have faded out.
    void (*close)(int32_t sound);
};
extern VideoSoundOps g_VideoSoundOps;

struct VideoPlayback
{
    void* decoder = nullptr;
    int32_t state = 0;
    int32_t status = -2;
    bool prepared = false;
    bool ended = false;
    int32_t width = 0, height = 0;
    bool loop = false;
    double volume = 1.0;
    double duration = 0;       // seconds
    double basePosition = 0;   // seconds played before startedAt
    int64_t startedAt = -1;    // Timing_Time of the last start; -1 while the clock stands
    bool exists = false;       // opened once: the video object of the process
    int32_t sound = -1;        // the file's sound (VideoSoundOps), -1 without one
    double soundLength = -1;   // seconds, -1 when not known
    int32_t voice = -1;        // the voice playing it while the picture plays
    double voiceFrom = 0;      // the position it started from
};
extern VideoPlayback g_Video;

// Logs the refusal when a video is open (state not 0).
void Video_Open(const char* name);
void Video_Close();
// 1 when a frame was copied, 2 when no newer frame was ready, 0 otherwise (not
// ready, no player, or width x height is not the video's size).
int32_t Video_DrawToBuffer(uint8_t* dest, int32_t width, int32_t height);
double Video_GetWidth();
double Video_GetHeight();
double Video_GetStatus();
double Video_GetState();
void Video_Pause();
void Video_Resume();
void Video_SetLoop(double flag);
double Video_IsLooping();
void Video_SetVolume(double volume);
double Video_GetVolume();
void Video_SeekTo(double milliseconds);
double Video_GetDuration(); // ms
double Video_GetPosition(); // ms
double Video_GetFormat();
// Once a frame after the frame's input: readiness, and the end of playback.
void Video_Update();
// The player's state freed without events (shutdown, tests).
void Video_Reset();
