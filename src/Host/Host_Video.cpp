// The video player backends (see the header).
#include "Host/Host_Video.h"

#include "Files/Audio/Audio_Video.h"
#include "Files/IO/IO_Video.h"
#include "Files/IO/Runner_CommandLine.h"
#include "Files/Runner/Runner_Splash.h"
#include "Platform/Console.h"
#include "Platform/Support_Various.h"

#include <string>
#include <vector>

namespace
{
int64_t s_standInLength = -1;
bool s_refusalSaid = false;

// A player only moves forward through these. Play acts in Idle alone, so a finished or stopped
// player cannot be started again.
enum PlayState
{
    Idle,
    Playing,
    Finished
};

class StandInPlayer final : public HostVideoPlayer
{
  public:
    explicit StandInPlayer(int64_t length) : m_length(length) {}
    void Play() override
    {
        if (m_state != Idle) return;
        m_state = Playing;
        m_start = Timing_Time();
    }
    int32_t TimeControlStatus() override
    {
        // The end is noticed only when polled. With a length of 2000000 and a start at 5000000, a
        // query at 6999999 still says playing and one at 7000000 says paused.
        if (m_state == Playing && Timing_Time() - m_start >= m_length) m_state = Finished;
        return m_state == Playing ? HOSTVIDEO_PLAYING : HOSTVIDEO_PAUSED;
    }
    void Stop() override { m_state = Finished; }

  private:
    int64_t m_length;
    int64_t m_start = 0;
    PlayState m_state = Idle;
};

// Owns the decoder handle and closes it. Picture and sound are read separately: Draw pulls frames
// from the decoder by the clock, while the sound is opened from the path with its own reader.
class DecodedPlayer final : public HostVideoPlayer
{
  public:
    DecodedPlayer(void* decoder, std::string path) : m_decoder(decoder), m_path(std::move(path))
    {
        g_VideoDecoderOps.size(decoder, &m_width, &m_height);
        m_duration = g_VideoDecoderOps.duration(decoder);
        // Four bytes a pixel at the decoder's own size, since frameAt refuses any other: 320 x 240
        // takes 307200 bytes.
        m_frame.assign((size_t)m_width * (size_t)m_height * 4, 0);
    }
    ~DecodedPlayer() override
    {
        Stop();
        g_VideoDecoderOps.close(m_decoder);
        Splash_FreeVideoFrame();
    }
    void Play() override
    {
        if (m_state != Idle) return;
        m_state = Playing;
        // The clock starts before the sound is opened, so time spent bringing up audio counts as
        // played picture time.
        m_start = Timing_Time();
        StartSound();
    }
    int32_t TimeControlStatus() override
    {
        AudioVideo_LaunchTick();
        // The file's length when it gives one (the last frame stays up for its
        // time), else the decoder running out of frames; and the sound's last
        // block, which starts a little after the picture's clock (for half a
        // second at most).
        const double t = Seconds();
        // Without a known length the end comes from m_ended, which only Draw sets, so the caller
        // has to keep drawing.
        const bool pictureOver = m_duration > 0 ? t >= m_duration : m_ended;
        // For a 10 second file a voice still kept holds the status at playing until 10.5 at the
        // latest.
        const bool soundOver = m_voice < 0 || !g_VideoSoundOps.keep(m_voice) || t >= m_duration + 0.5;
        if (m_state == Playing && pictureOver && soundOver) Stop();
        return m_state == Playing ? HOSTVIDEO_PLAYING : HOSTVIDEO_PAUSED;
    }
    // May run more than once (status query, caller, destructor): both handles go back to -1, so
    // nothing is released twice. The voice is stopped before the sound it plays is closed.
    void Stop() override
    {
        if (m_voice >= 0 && g_VideoSoundOps.stop) g_VideoSoundOps.stop(m_voice);
        m_voice = -1;
        CloseSound();
        m_state = Finished;
    }
    void Draw() override
    {
        if (m_state == Idle) return;
        bool ended = false;
        // 1 means new pixels in m_frame, 2 that the earlier ones still stand, 0 that no frame
        // could be given. The last good picture is redrawn in the latter two cases.
        const int32_t r = g_VideoDecoderOps.frameAt(m_decoder, Seconds(), m_frame.data(), m_width, m_height, &ended);
        if (ended) m_ended = true;
        if (r == 1) m_shown = true;
        if (m_shown) Splash_DrawVideoFrame(m_frame.data(), m_width, m_height, r == 1);
    }

  private:
    double Seconds() const { return m_state == Idle ? 0.0 : (double)(Timing_Time() - m_start) / 1e6; }
    // Every failure here leaves m_voice at -1, which counts as sound over, and the video plays
    // silent.
    void StartSound()
    {
        int32_t rate = 0, channels = 0;
        double length = -1;
        if (!g_VideoSoundOps.open || !g_VideoDecoderOps.sound(m_decoder, &rate, &channels, &length)) return;
        AudioVideo_LaunchStart(g_CommandLineSettings.noAudio);
        m_sound = g_VideoSoundOps.open(m_path.c_str(), g_VideoDecoderOps.soundReader, rate, channels, length);
        if (m_sound >= 0) m_voice = g_VideoSoundOps.play(m_sound, 0.0, 1.0);
    }
    void CloseSound()
    {
        if (m_sound >= 0 && g_VideoSoundOps.close) g_VideoSoundOps.close(m_sound);
        m_sound = -1;
    }

    void* m_decoder;
    std::string m_path;
    int32_t m_width = 0, m_height = 0;
    double m_duration = 0;
    std::vector<uint8_t> m_frame;
    bool m_shown = false, m_ended = false;
    int64_t m_start = 0;
    PlayState m_state = Idle;
    // -1 for none; 0 is a valid handle.
    int32_t m_sound = -1, m_voice = -1;
};
} // namespace

void HostVideo_UseStandIn(int64_t lengthMicros)
{
    s_standInLength = lengthMicros;
    // A new choice of backend lets the next refusal be logged again.
    s_refusalSaid = false;
}

std::unique_ptr<HostVideoPlayer> HostVideo_CreatePlayer(const char* path)
{
    if (!path || !*path) return nullptr;
    if (s_standInLength >= 0) return std::make_unique<StandInPlayer>(s_standInLength);
    char error[256] = "";
    void* decoder = g_VideoDecoderOps.open ? g_VideoDecoderOps.open(path, error, (int32_t)sizeof error) : nullptr;
    // From here the player owns the decoder.
    if (decoder) return std::make_unique<DecodedPlayer>(decoder, path);
    if (!s_refusalSaid)
        g_ReleaseConsoleOutput.Output("Video splash %s cannot be played (%s): skipping it", path, error);
    s_refusalSaid = true;
    return nullptr;
}

bool HostVideo_LaunchSounding()
{
    AudioVideo_LaunchTick();
    return AudioVideo_LaunchSounding();
}

void HostVideo_EndLaunch()
{
    AudioVideo_LaunchEnd();
}
