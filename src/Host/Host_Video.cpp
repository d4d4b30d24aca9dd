// The video player backends (see the header).
#include "Host/Host_Video.h"

#include "Platform/Console.h"
#include "Platform/Support_Various.h"

namespace
{
int64_t s_standInLength = -1;
bool s_unsupportedSaid = false;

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
        if (m_state == Playing && Timing_Time() - m_start >= m_length) m_state = Finished;
        return m_state == Playing ? HOSTVIDEO_PLAYING : HOSTVIDEO_PAUSED;
    }
    void Stop() override { m_state = Finished; }

  private:
    enum State
    {
        Idle,
        Playing,
        Finished
    };
    int64_t m_length;
    int64_t m_start = 0;
    State m_state = Idle;
};
} // namespace

void HostVideo_UseStandIn(int64_t lengthMicros)
{
    s_standInLength = lengthMicros;
    s_unsupportedSaid = false;
}

std::unique_ptr<HostVideoPlayer> HostVideo_CreatePlayer(const char* path)
{
    if (!path || !*path) return nullptr;
    if (s_standInLength >= 0) return std::make_unique<StandInPlayer>(s_standInLength);
    if (!s_unsupportedSaid)
        g_ReleaseConsoleOutput.Output(
            "Video splash is unsupported on this platform (no video library): skipping %s", path);
    s_unsupportedSaid = true;
    return nullptr;
}
