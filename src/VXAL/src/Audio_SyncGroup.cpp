// Sync groups: tracks whose sources follow the first track's source as their
// leader, so the device starts, pauses and resumes them in one step under its
// lock and they stay sample-aligned.
//
// States: 0 Stopped, 1 Playing, 2 Paused, 3 Stopping (fades running).
// Refusals are log lines; the calls still succeed.
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Group.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Noise.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <memory>
#include <vector>

namespace
{
// Keeps a table of track groups that start, pause and stop as one, and offers them to the host by
// index. A group is first given its assets; Play then takes a voice for each track, ties the
// sources to the first one and hands the whole list to the device in one call. The tracks outlive
// a play, while voice ids and m_sources belong to one play. A group returns to Stopped through a
// stop call or through the tick, which has to run for fades and natural ends to be noticed.
const char* const kFile = "VXAL/src/Audio_SyncGroup";

enum SyncGroupState : int32_t
{
    Sync_Stopped = 0,
    Sync_Playing = 1,
    Sync_Paused = 2,
    Sync_Stopping = 3,
};

struct SyncTrack
{
    int32_t asset = -1;
    // Is -1 unless a play has given the track a voice.
    int32_t voiceId = -1;
};

// While the group is Playing or Paused, m_sources[i] belongs to m_tracks[i], because AddSound
// refuses new tracks in those states. When it is Stopped, m_sources is empty and the voice ids are
// -1; Clear and Abandon restore this and Play builds on it.
class SyncGroup
{
  public:
    explicit SyncGroup(bool loop) : m_loop(loop) {}
    // Freeing an index or resetting the table ends here, so a group still playing, paused or
    // fading gives its voices back before it goes.
    ~SyncGroup()
    {
        if (m_state != Sync_Stopped) ForceStop();
    }

    // Tracks may also be added while fades run: the new one has voice id -1, which Update passes
    // over, and it first sounds at the next Play.
    void AddSound(int32_t asset)
    {
        if (m_state != Sync_Stopped && m_state != Sync_Stopping)
        {
            VXAL_Log(AudioLog_Error, "Error: Cannot add assets to a sync group that isn't stopped\n");
            return;
        }
        m_tracks.push_back({asset, -1});
        m_stopFlags.push_back(0);
    }
    int32_t TrackCount() const { return (int32_t)m_tracks.size(); }

    void Play()
    {
        // A play during fades cuts them short. ForceStop ends in Clear, so the state is Stopped
        // when the next test looks at it.
        if (m_state == Sync_Stopping) ForceStop();
        if (m_state == Sync_Playing || m_state == Sync_Paused)
        {
            VXAL_Log(AudioLog_Error, "Error: Cannot play a sync group that isn't stopped\n");
            return;
        }
        if (m_tracks.empty())
        {
            VXAL_Log(AudioLog_Error, "Error: Cannot play a sync group that contains no tracks\n");
            return;
        }
        for (SyncTrack& t : m_tracks)
        {
            // The track holds just an index, so the asset is looked up afresh for each play,
            // before a voice is taken for it.
            const AudioAsset* asset = Audio_GetAsset(t.asset);
            if (!asset)
            {
                VXAL_Log(AudioLog_Error, "Error: Failed to play sync group - playback configuration was invalid\n");
                return Abandon();
            }
            uint32_t source = 0;
            const int32_t voice = AudioNoise_PrepareSyncVoice(t.asset, m_loop, &source);
            if (voice < 0)
            {
                VXAL_Log(AudioLog_Error, "Error: Failed to play sync group - could not acquire voice for channel\n");
                return Abandon();
            }
            // The list was empty when the loop began, so m_sources[0] below is this play's first
            // source, on the first pass as well.
            m_sources.push_back(source);
            // The first source is its own leader, which leaves it without one.
            vxalSourcei(source, AL_LEADER, (int32_t)m_sources[0]);
            VXAL_CheckDeviceError("Setting source sync master", kFile, "Play", __LINE__);
            t.voiceId = voice;
        }
        vxalSourcePlayv((int32_t)m_sources.size(), m_sources.data());
        VXAL_CheckDeviceError("Playing sources", kFile, "Play", __LINE__);
        // Set last, so that a return through Abandon leaves the group Stopped and able to be
        // played again.
        m_state = Sync_Playing;
    }

    void Pause()
    {
        if (m_state != Sync_Playing)
        {
            VXAL_Log(AudioLog_Error, "Error: Cannot pause a sync group that isn't playing\n");
            return;
        }
        vxalSourcePausev((int32_t)m_sources.size(), m_sources.data());
        VXAL_CheckDeviceError("Pausing sources", kFile, "Pause", __LINE__);
        m_state = Sync_Paused;
    }

    // Uses the same device call as Play on the sources Play collected; no voice is prepared again
    // and the leaders stay as they are.
    void Resume()
    {
        if (m_state != Sync_Paused)
        {
            VXAL_Log(AudioLog_Error, "Error: Cannot resume a sync group that isn't paused\n");
            return;
        }
        vxalSourcePlayv((int32_t)m_sources.size(), m_sources.data());
        VXAL_CheckDeviceError("Playing sources", kFile, "Resume", __LINE__);
        m_state = Sync_Playing;
    }

    // Asks the device for a stop that may fade. A source that reports 1 has stopped at once and
    // its voice is released here; if others are still fading, the group waits in Stopping for
    // Update. With three tracks, flags {1, 0, 1} give done = 2 and Stopping, while {1, 1, 1} give
    // 3 and the group is Stopped on return.
    void Stop()
    {
        if (m_state != Sync_Playing && m_state != Sync_Paused)
        {
            VXAL_Log(AudioLog_Error, "Error: Cannot stop a sync group that isn't playing\n");
            return;
        }
        // The marks come before the device call because voices that stop at once are released just
        // below.
        for (const SyncTrack& t : m_tracks)
            AudioNoise_MarkEndStopped(t.voiceId);
        std::vector<int32_t> stopped(m_sources.size(), 0);
        vxalSourceStopv((int32_t)m_sources.size(), m_sources.data(), stopped.data());
        VXAL_CheckDeviceError("Fading sources", kFile, "Stop", __LINE__);
        size_t done = 0;
        for (size_t i = 0; i < m_tracks.size() && i < stopped.size(); ++i)
        {
            m_stopFlags[i] = stopped[i] == 1 ? 1 : 0;
            if (m_stopFlags[i])
            {
                AudioNoise_Release(m_tracks[i].voiceId);
                ++done;
            }
        }
        if (done < m_tracks.size())
        {
            m_state = Sync_Stopping;
            return;
        }
        Clear();
    }

    void ForceStop()
    {
        if (m_state == Sync_Stopped)
        {
            VXAL_Log(AudioLog_Error, "Error: Cannot force stop a sync group that is already stopped\n");
            return;
        }
        // A group in Stopping had its voices marked by Stop already.
        if (m_state != Sync_Stopping)
            for (const SyncTrack& t : m_tracks)
                AudioNoise_MarkEndStopped(t.voiceId);
        vxalSourceStopImmediatev((int32_t)m_sources.size(), m_sources.data());
        VXAL_CheckDeviceError("Stopping sources", kFile, "ForceStop", __LINE__);
        for (const SyncTrack& t : m_tracks)
            AudioNoise_Release(t.voiceId);
        Clear();
    }

    // The first source answers for the group, since the others follow it. A stopped or fading
    // group reports 0.
    float Position() const
    {
        if ((m_state != Sync_Playing && m_state != Sync_Paused) || m_sources.empty()) return 0.0f;
        float seconds = 0.0f;
        vxalGetSourcef(m_sources[0], AL_SEC_OFFSET, &seconds);
        VXAL_CheckDeviceError("Getting source offset", kFile, "GetPlaybackPosition", __LINE__);
        return seconds;
    }

    // A group whose voices have all gone (ended, or their fades over) is
    // stopped.
    void Update()
    {
        if (m_state == Sync_Stopped) return;
        // One active voice is enough to keep the state: unlooped tracks of 2 s and 10 s leave the
        // group Playing until the longer one ends.
        for (const SyncTrack& t : m_tracks)
            if (t.voiceId >= 0 && AudioNoise_VoiceActive(t.voiceId)) return;
        Clear();
    }

    int32_t State() const { return m_state; }

  private:
    // A play that fails at a later track gives back the voices of the earlier
    // ones with their end registrations: left configured at the highest
    // priority they could never be taken, and their ends would be reported for
    // voices nobody heard.
    void Abandon()
    {
        for (SyncTrack& t : m_tracks)
        {
            if (t.voiceId >= 0) AudioNoise_Abandon(t.voiceId);
            t.voiceId = -1;
        }
        // A source that leads itself has no leader, as in Play, so these sources no longer follow
        // the failed group.
        for (uint32_t s : m_sources)
            vxalSourcei(s, AL_LEADER, (int32_t)s);
        m_sources.clear();
    }
    // Forgets the voices without releasing them: Stop and ForceStop release theirs first, and
    // Update comes here once the voices are gone. The tracks stay for the next play.
    void Clear()
    {
        for (SyncTrack& t : m_tracks)
            t.voiceId = -1;
        for (uint8_t& f : m_stopFlags)
            f = 0;
        m_sources.clear();
        m_state = Sync_Stopped;
    }

    std::vector<SyncTrack> m_tracks;
    std::vector<uint32_t> m_sources;
    // Grows in step with m_tracks; 1 marks a track whose source ended at once in Stop.
    std::vector<uint8_t> m_stopFlags;
    int32_t m_state = Sync_Stopped;
    bool m_loop = false;
};

// The slot number is the index the host holds. Slots hold pointers, so a growing table does not
// move the groups themselves, and a freed slot is null.
std::vector<std::unique_ptr<SyncGroup>>& Groups()
{
    static std::vector<std::unique_ptr<SyncGroup>> table;
    return table;
}

// Gives null both for an index out of range and for a freed slot, so callers need a single test.
SyncGroup* Find(int32_t index)
{
    auto& t = Groups();
    if (index < 0 || index >= (int32_t)t.size()) return nullptr;
    return t[(size_t)index].get();
}

AudioResult NoGroup()
{
    return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio sync group\n");
}
AudioResult NullParameter()
{
    return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
}
} // namespace

// Without this a group whose fades are over would stay in Stopping until it is played again or
// freed.
void AudioSyncGroup_Tick()
{
    for (auto& g : Groups())
        if (g) g->Update();
}

// Destroying the groups force-stops those still running. The table is then empty, so new indices
// start at 0 again.
void AudioSyncGroup_Reset()
{
    Groups().clear();
}

// With no engine available the call succeeds and leaves the index at -1, which Find later answers
// with null.
AudioResult VXAL_SyncGroupCreate(bool loop, int32_t* index)
{
    if (!index) return NullParameter();
    *index = -1;
    if (!VXAL_EngineIsAvailable()) return AudioResult_Ok;
    auto& t = Groups();
    size_t slot = t.size();
    // The lowest freed slot is taken first: after 1 is freed out of 0, 1 and 2, the next group is
    // 1 again. An index must therefore not be kept past its free.
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i])
        {
            slot = i;
            break;
        }
    if (slot == t.size()) t.emplace_back();
    t[slot] = std::make_unique<SyncGroup>(loop);
    *index = (int32_t)slot;
    return AudioResult_Ok;
}

AudioResult VXAL_SyncGroupFree(int32_t index)
{
    if (!Find(index)) return NoGroup();
    // The slot is emptied but not erased, because erasing it would shift the indices of the groups
    // behind it.
    Groups()[(size_t)index].reset();
    return AudioResult_Ok;
}

// Checks run in a fixed order: the asset, its audio group, then the sync group. With several bad
// arguments the first of these decides the error.
AudioResult VXAL_SyncGroupAddSound(int32_t index, int32_t asset, int32_t* track)
{
    if (!track) return NullParameter();
    const AudioAsset* a = asset >= 0 && asset < VOICE_ID_THRESHOLD ? Audio_GetAsset(asset) : nullptr;
    if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
    // A query installed by the host replaces AudioGroup_IsLoaded; the two are not combined.
    const bool loaded = g_AudioGroupLoadedQuery.isLoaded ? g_AudioGroupLoadedQuery.isLoaded(a->groupId)
                                                         : AudioGroup_IsLoaded(a->groupId);
    if (!loaded)
        return VXAL_SetError(AudioResult_InvalidOperation, "Audio group for asset has not been loaded\n");
    SyncGroup* g = Find(index);
    if (!g) return NoGroup();
    g->AddSound(asset);
    *track = g->TrackCount() - 1;
    return AudioResult_Ok;
}

// The methods return nothing, so the exported call can report a bad index but not a refusal caused
// by the group's state.
#define SYNC_CALL(NAME, METHOD)                                                                                \
    AudioResult NAME(int32_t index)                                                                            \
    {                                                                                                          \
        SyncGroup* g = Find(index);                                                                            \
        if (!g) return NoGroup();                                                                              \
        g->METHOD();                                                                                           \
        return AudioResult_Ok;                                                                                 \
    }
SYNC_CALL(VXAL_SyncGroupPlay, Play)
SYNC_CALL(VXAL_SyncGroupStop, Stop)
SYNC_CALL(VXAL_SyncGroupPause, Pause)
SYNC_CALL(VXAL_SyncGroupResume, Resume)
#undef SYNC_CALL

AudioResult VXAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds)
{
    if (!seconds) return NullParameter();
    const SyncGroup* g = Find(index);
    if (!g) return NoGroup();
    *seconds = g->Position();
    return AudioResult_Ok;
}

// A paused group counts as playing; one in Stopping does not, even while its fades are running.
AudioResult VXAL_SyncGroupIsPlaying(int32_t index, bool* out)
{
    if (!out) return NullParameter();
    const SyncGroup* g = Find(index);
    if (!g) return NoGroup();
    *out = g->State() == Sync_Playing || g->State() == Sync_Paused;
    return AudioResult_Ok;
}

AudioResult VXAL_SyncGroupIsPaused(int32_t index, bool* out)
{
    if (!out) return NullParameter();
    const SyncGroup* g = Find(index);
    if (!g) return NoGroup();
    *out = g->State() == Sync_Paused;
    return AudioResult_Ok;
}
