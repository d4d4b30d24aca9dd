// Voices: the play request's validation, the choice of a source with priority
// stealing, the source's configuration, stop with and without fade, pause and
// resume, gains, pitch clamps, loop points, the end-of-playback queue and the
// emitters voices are played on.
//
// Index of this file:
//   [SECTION] end-of-playback queue
//   [SECTION] voices
//   [SECTION] playing
//   [SECTION] handle operations
//   [SECTION] the tick
//   [SECTION] emitters
#include "VXAL/src/Audio_Noise.h"

#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Decoder.h"
#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Group.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <algorithm>
#include <cfloat>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// =============================================================================
// [SECTION] end-of-playback queue
// =============================================================================

namespace
{
// The voices whose end is still to be reported, by voice id. An end report
// names the voice (the game thread's stops by the voice, the mixing thread's by
// the tag the source carried when it stopped), so each voice gets exactly one
// event however often its source is reported, and a source reused at once by a
// later voice never reports the later voice for the earlier one's end.
struct PlaybackEndQueue
{
    // One started voice whose end has not been handed out yet, keyed by voice id. A reported entry
    // stays in the map until EndCollect moves its record to output, so a second report finds
    // reported set and changes nothing.
    struct Pending
    {
        PlaybackEndRecord record;
        uint32_t source; // the device source it was started on
        uint64_t order;  // registration order
        bool reported;
    };
    // Held by the functions that touch pending and ended, since the mixing thread reports into
    // both. VXAL_PlaybackEndPop reads output without it, so output belongs to the thread that
    // pops; PlaybackEndQueue_MarkEnded leaves output alone.
    std::mutex lock;
    std::unordered_map<int32_t, Pending> pending;
    std::deque<int32_t> ended; // voices reported and not yet collected
    // Records ready for VXAL_PlaybackEndPop, oldest first. EndCollect and EndFlush fill it, as
    // does EndRegister when an id comes round again.
    std::deque<PlaybackEndRecord> output;
    // Running count that gives each entry its order; EndFlush sorts voices of one source by it.
    uint64_t registered = 0;

    // Marks the voice reported (stopped or not); false when it was already.
    bool Report(int32_t voiceId, bool stopped)
    {
        // The caller must hold lock. The first report decides the record: a stop followed by the
        // mixing thread's end keeps wasStopped true, and a natural end followed by a late stop
        // keeps it false.
        auto it = pending.find(voiceId);
        if (it == pending.end() || it->second.reported) return false;
        it->second.reported = true;
        if (stopped) it->second.record.wasStopped = true;
        // The id alone is queued here; the record follows in EndCollect, so events appear in the
        // order the ends were reported.
        ended.push_back(voiceId);
        return true;
    }
};
// Built on first use. Its std::mutex is not recursive, so a function that holds the lock must not
// call another one that takes it.
PlaybackEndQueue& Q()
{
    static PlaybackEndQueue q;
    return q;
}

// Looks up the device source name for a voice's source index. On false *name is left as it was,
// which is why callers preset it to 0.
bool SourceName(int32_t slot, uint32_t* name)
{
    int32_t n = 0;
    const uint32_t* sources = VXAL_SourceArray(&n);
    if (!sources || slot < 0 || slot >= n) return false;
    *name = sources[slot];
    return true;
}

// Opens the entry that will yield the voice's one end event. A voice that is not registered, such
// as a queue voice, gets no event: Report finds no entry for its id.
void EndRegister(int32_t slot, int32_t voiceId, int32_t asset)
{
    uint32_t name = 0;
    if (!SourceName(slot, &name)) return;
    PlaybackEndQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    // An id the counter came round to again while its old end waited: the old
    // one is out first.
    if (auto it = q.pending.find(voiceId); it != q.pending.end())
    {
        // The older voice's record goes out as stopped here, even if a natural end had been
        // reported for it.
        it->second.record.wasStopped = true;
        q.output.push_back(it->second.record);
        // The old id must leave ended as well; otherwise the next EndCollect would find the new
        // entry under the same id and report the new voice as ended while it plays.
        q.ended.erase(std::remove(q.ended.begin(), q.ended.end(), voiceId), q.ended.end());
        q.pending.erase(it);
    }
    // The record starts with wasStopped false and reported false, so a sound that simply runs out
    // ends with wasStopped still false.
    q.pending[voiceId] = {{voiceId, asset, false}, name, q.registered++, false};
}

// Marks the voice as ended by a stop. The event does not reach output here but in the next
// EndCollect, which the tick runs.
void EndMarkStopped(int32_t voiceId)
{
    PlaybackEndQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    q.Report(voiceId, true);
}

// Drops a voice without an event. One already reported is kept, because its end has been noted and
// EndCollect will hand it out.
void EndForget(int32_t voiceId)
{
    PlaybackEndQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    auto it = q.pending.find(voiceId);
    if (it == q.pending.end() || it->second.reported) return;
    q.pending.erase(it);
}

// Moves the reported voices to output and drops their entries, which frees their ids for a new
// registration.
void EndCollect()
{
    PlaybackEndQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    for (int32_t voiceId : q.ended)
    {
        auto it = q.pending.find(voiceId);
        // An id whose entry has gone has nothing left to hand out.
        if (it == q.pending.end()) continue;
        q.output.push_back(it->second.record);
        q.pending.erase(it);
    }
    q.ended.clear();
}

// Every voice still waiting ends as stopped: by source name, then in the order
// the voices started on it.
void EndFlush()
{
    // Entries already reported but not collected are flushed too, and also as stopped. The
    // function leaves output filled, so the events can still be popped afterwards.
    PlaybackEndQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    // These pointers refer into the map's nodes, so pending must stay unchanged until the records
    // have been copied out below.
    std::vector<const PlaybackEndQueue::Pending*> all;
    all.reserve(q.pending.size());
    for (const auto& [voiceId, p] : q.pending)
        all.push_back(&p);
    // Example: entries (source 5, order 9), (source 3, order 10) and (source 5, order 2) come out
    // as 3/10, 5/2, 5/9. The sort is needed because an unordered_map has no order of its own.
    std::stable_sort(all.begin(), all.end(),
                     [](const PlaybackEndQueue::Pending* a, const PlaybackEndQueue::Pending* b)
                     { return a->source != b->source ? a->source < b->source : a->order < b->order; });
    for (const PlaybackEndQueue::Pending* p : all)
    {
        PlaybackEndRecord r = p->record;
        r.wasStopped = true;
        q.output.push_back(r);
    }
    // Cleared after the loop, since the sorted pointers refer to these entries.
    q.pending.clear();
    q.ended.clear();
}
} // namespace

// The mixing thread's way in: it passes the tags its sources carried when they ran out. An id of 0
// is skipped as no voice's tag, and an id without a waiting entry is ignored by Report.
void PlaybackEndQueue_MarkEnded(const int32_t* voiceIds, int32_t count)
{
    if (!voiceIds || count <= 0) return;
    PlaybackEndQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    for (int32_t i = 0; i < count; ++i)
        if (voiceIds[i] != 0) q.Report(voiceIds[i], false);
}

// Hands out one event per call; a caller repeats it until AudioResult_NothingPending. Events
// become visible here after a tick, because AudioNoise_Tick is what collects the reported ends.
AudioResult VXAL_PlaybackEndPop(PlaybackEndRecord* record)
{
    if (!record) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (Q().output.empty()) return AudioResult_NothingPending;
    *record = Q().output.front();
    Q().output.pop_front();
    return AudioResult_Ok;
}

// =============================================================================
// [SECTION] voices
// =============================================================================

struct AudioNoise;

// A point voices are played on; its objects live until shutdown, a freed one
// waits inactive for the next create.
struct AudioEmitter
{
    // Position and velocity are only stored by the setters; AudioNoise_Tick copies them to the
    // sources of the attached voices.
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    bool active = false;
    // Sent to a source when a voice starts on the emitter and again by VXAL_EmitterSetFalloff. The
    // tick does not send them, so any other change to these fields would not be heard by playing
    // voices.
    float falloffRef = 100.0f, falloffMax = 100000.0f, falloffFactor = 1.0f;
    // One factor in EffectiveGain. Its current value moves during a fade, and the tick passes it
    // on.
    GainFader gain{1.0f};
    float pitch = 1.0f;
    int32_t listenerMask = 1;
    // Non-owning, and may hold null entries: Detach nulls a voice's place rather than erasing it,
    // and Attach fills the gaps. Each walk over the list must test for null.
    std::vector<AudioNoise*> voices;
    // Non-owning. AudioEmitter_SetBus keeps it in step with the bus's own emitter list.
    MixerBus* bus = nullptr;
    // The emitter's place in the table, which is also its public handle. It is kept when a freed
    // slot is used again.
    int32_t index = -1;
};

namespace
{
// The priority of a voice that is fading out: any request with a higher one may take its source
// before the fade is over.
constexpr float kLowestPriority = -FLT_MAX;

// Held through unique_ptr because voices and buses keep raw AudioEmitter pointers: growing the
// vector moves the pointers and not the emitters.
std::vector<std::unique_ptr<AudioEmitter>>& Emitters()
{
    static std::vector<std::unique_ptr<AudioEmitter>> table;
    return table;
}

// Treats a freed slot like an index out of range, so callers see null for both.
AudioEmitter* FindEmitter(int32_t index)
{
    auto& t = Emitters();
    if (index < 0 || index >= (int32_t)t.size() || !t[(size_t)index]->active) return nullptr;
    return t[(size_t)index].get();
}

} // namespace

// The playback state bound to one device source. A record is made once, keeps its sourceIndex, and
// serves one voice after another, each under a new voiceId. It is free when active is false,
// playing or paused when active alone is set, and fading out when stopping is set too.
struct AudioNoise
{
    bool active = false;
    // Set by StopNoise while the device fades the source. The record still counts as active so
    // that its source is not handed out as free, but FindVoice no longer returns it.
    bool stopping = false;
    // True when a decoding task feeds the source. Loop, loop point and seek changes then go to the
    // task as messages and not to the source.
    bool streamed = false;
    int32_t sourceIndex = -1;
    int32_t voiceId = 0;
    int32_t assetIndex = 0;
    float priority = 1.0f;
    bool loop = false;
    GainFader gain{1.0f};
    // Start position in seconds; -1 means none was given and the asset's startPosition applies.
    float offset = 0.0f;
    float pitch = 1.0f;
    int32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
    // Copied from the asset at the start of a play, after which a voice's points can differ from
    // its asset's. A loopEnd of 0 counts as not set.
    double loopStart = 0.0;
    double loopEnd = 0.0;

    // Looks the name up on each call; 0 when the index has no source in the device's array.
    uint32_t Source() const
    {
        uint32_t name = 0;
        SourceName(sourceIndex, &name);
        return name;
    }
};

namespace
{

// The voice table and the id counter. A record's position in the table equals its sourceIndex,
// because ChooseVoice appends at the index it assigns and nothing removes a single record.
struct Voices
{
    std::vector<std::unique_ptr<AudioNoise>> table;
    // The next id to hand out, not the last one used.
    int32_t counter = 400001;
};
Voices& V()
{
    static Voices v;
    return v;
}

// Queue handles run from 200000 to 299999; 300000 is already outside.
bool IsQueueHandle(int32_t asset)
{
    return asset >= 200000 && asset < 300000;
}

// Blocks still on a queue voice's source: such a voice is neither reaped nor
// stolen, or its blocks would never be reported.
bool HoldsQueuedBlocks(const AudioNoise& n)
{
    // Other voices answer false without asking the device, so blocks a decoder has queued do not
    // keep a streamed voice from being reaped or stolen.
    if (!IsQueueHandle(n.assetIndex)) return false;
    int32_t queued = 0;
    vxalGetSourcei(n.Source(), AL_BUFFERS_QUEUED, &queued);
    return queued > 0;
}

int32_t SourceState(const AudioNoise& n)
{
    int32_t state = 0;
    vxalGetSourcei(n.Source(), AL_SOURCE_STATE, &state);
    return state;
}

// A paused source or one still waiting to start counts as live, as opposed to one that has stopped
// or was never started.
bool SourceLive(const AudioNoise& n)
{
    const int32_t s = SourceState(n);
    return s == AL_PLAYING || s == AL_PAUSED || s == AL_WAITING;
}

// Clears both sides of the link. The list entry is nulled and kept in place, so the list does not
// shrink under a loop that is walking it.
void Detach(AudioNoise& n)
{
    if (!n.emitter) return;
    for (AudioNoise*& slot : n.emitter->voices)
        if (slot == &n) slot = nullptr;
    n.emitter = nullptr;
}

// Links the voice to one emitter at a time, which is why it is detached from the former one first.
// Places left by null or inactive voices are used before the list grows, so repeated plays do not
// lengthen it without end.
void Attach(AudioNoise& n, AudioEmitter* e)
{
    Detach(n);
    n.emitter = e;
    for (AudioNoise*& slot : e->voices)
        if (!slot || !slot->active)
        {
            slot = &n;
            return;
        }
    e->voices.push_back(&n);
}

// The voice with that id that is active and not fading out.
AudioNoise* FindVoice(int32_t id)
{
    // A fading voice is skipped, so once VXAL_AudioStop has begun a fade the caller's handle
    // behaves as if the voice had gone.
    for (auto& n : V().table)
        if (n->active && !n->stopping && n->voiceId == id) return n.get();
    return nullptr;
}

AudioResult NoVoice()
{
    return VXAL_SetError(AudioResult_InvalidInstance, "Index did not map to an existing sound instance\n");
}

// The voice's gain times those of the asset, the emitter and the group. For example a voice at
// 0.5, an asset at 0.8, an emitter at 0.5 and a group at 1.0 give 0.2. Without an asset only the
// voice and emitter factors remain.
float EffectiveGain(const AudioNoise& n)
{
    const AudioAsset* a = Audio_GetAsset(n.assetIndex);
    const float emitter = n.emitter ? n.emitter->gain.current : 1.0f;
    if (!a) return n.gain.current * emitter;
    return n.gain.current * a->gain.current * emitter * AudioGroup_Gain(a->groupId);
}

// Multiplies the pitches of asset, emitter and voice, then clamps to 1/256 at the bottom and to 4
// (streamed) or 256 (other) at the top. An asset at 2, an emitter at 2 and a voice at 1.5 make 6:
// a buffered sound plays at 6, a streamed one at 4 with a warning.
float EffectivePitch(const AudioNoise& n)
{
    const AudioAsset* a = Audio_GetAsset(n.assetIndex);
    const float p = (a ? a->pitch : 1.0f) * (n.emitter ? n.emitter->pitch : 1.0f) * n.pitch;
    const float limit = n.streamed ? 4.0f : 256.0f;
    const float clamped = std::clamp(p, 0.00390625f, limit);
    // Logged only when the clamp changed something; a streamed pitch of exactly 4 passes without a
    // message.
    if (clamped != p)
    {
        VXAL_Log(AudioLog_Warning, "Warning: Source pitch was clipped to %f\n", clamped);
        if (n.streamed && clamped == 4.0f)
            VXAL_Log(AudioLog_Info, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
    }
    return clamped;
}

// Sends the gain at once. The tick would send it too, but only when it next runs.
void PushGain(const AudioNoise& n)
{
    vxalSourcef(n.Source(), AL_GAIN, EffectiveGain(n));
    VXAL_CheckDeviceError("Setting source gain", "VXAL/src/Audio_Noise", "setGainForNoiseImmediate", __LINE__);
}

// Must be called after any change to an asset's, emitter's or voice's pitch, because the tick
// refreshes gain and position but not pitch.
void PushPitch(const AudioNoise& n)
{
    vxalSourcef(n.Source(), AL_PITCH, EffectivePitch(n));
    VXAL_CheckDeviceError("Setting source pitch", "VXAL/src/Audio_Noise", "VXAL_AudioSetPitch", __LINE__);
}

// Ends a voice in one of two ways: immediate cuts the source and frees the record now, otherwise
// the device is asked to fade and the record may stay active until the tick sees the source
// stopped. tellDecoder is false when the decoding task has already finished.
void StopNoise(AudioNoise& n, bool immediate, bool tellDecoder = true)
{
    if (!n.active) return;
    // A second request to fade is ignored, while an immediate stop goes on and cuts a fade that is
    // running.
    if (n.stopping && !immediate) return;
    // The stop is reported before the device is touched, so an end the mixing thread reports
    // afterwards cannot turn it into a natural one.
    if (!n.stopping) EndMarkStopped(n.voiceId);
    // Message 4 tells the decoding task to stop. It is sent on the first stop only, not again when
    // a fade is cut short.
    if (!n.stopping && n.streamed && tellDecoder) AudioEngine_PostDecoderMessage(n.voiceId, 4, 1.0);
    const uint32_t source = n.Source();
    if (immediate)
    {
        vxalSourceStopImmediate(source);
        VXAL_CheckDeviceError("Stopping source", "VXAL/src/Audio_Noise", "Audio_StopSoundNoise", __LINE__);
        n.active = n.stopping = false;
        Detach(n);
        return;
    }
    // Preset to 1, so the voice is freed at once unless the device answers 0, meaning that the
    // source is still fading.
    int32_t stopped = 1;
    vxalSourceStop(source, &stopped);
    VXAL_CheckDeviceError("Fading source", "VXAL/src/Audio_Noise", "Audio_StopSoundNoise", __LINE__);
    if (stopped == 0)
    {
        // The voice stays active and attached while it fades. The lowest priority makes it the
        // first choice for ChooseVoice when no free source is left.
        n.stopping = true;
        n.priority = kLowestPriority;
    }
    else
    {
        n.active = n.stopping = false;
        Detach(n);
    }
}

// Besides a plainly paused source, this counts one that is still waiting to start but is held in
// the paused state; looking at AL_PAUSED alone would miss it.
bool NoisePaused(const AudioNoise& n)
{
    if (!n.active) return false;
    const int32_t s = SourceState(n);
    if (s == AL_PAUSED) return true;
    if (s == AL_WAITING)
    {
        int32_t held = 0;
        vxalGetSourcei(n.Source(), AL_HELD_STATE, &held);
        return held == AL_PAUSED;
    }
    return false;
}

// Runs f on one voice, or on each playing voice of an asset. A voice id that is not found is an
// error, while an asset with no voices playing still returns Ok.
template <typename F> AudioResult ForHandle(int32_t handle, F f)
{
    if (handle >= VOICE_ID_THRESHOLD)
    {
        AudioNoise* n = FindVoice(handle);
        if (!n) return NoVoice();
        f(*n);
        return AudioResult_Ok;
    }
    for (auto& n : V().table)
        if (n->active && !n->stopping && n->assetIndex == handle) f(*n);
    return AudioResult_Ok;
}

// Hands out an id that no active or fading voice carries. Callers set it on a record that is still
// inactive, so that record's former id does not count as taken.
int32_t NextVoiceId()
{
    Voices& v = V();
    // Ids are not reused while the counter climbs; past the largest int32 it
    // starts again above the threshold, stepping over ids still playing.
    for (;;)
    {
        const int32_t id = v.counter;
        // After the largest int32 the counter goes to VOICE_ID_THRESHOLD + 1, which keeps ids out
        // of the range of asset handles and avoids signed overflow.
        v.counter = id == std::numeric_limits<int32_t>::max() ? VOICE_ID_THRESHOLD + 1 : id + 1;
        bool live = false;
        for (auto& n : v.table)
            if ((n->active || n->stopping) && n->voiceId == id) live = true;
        if (!live) return id;
    }
}
} // namespace

// Takes the finished tasks from the pool and ends the voices whose decoding failed. A task that
// finished normally needs nothing here: its voice plays out the blocks it has and is reaped by the
// tick.
void AudioNoise_CollectDecoders()
{
    std::unique_ptr<DecoderPool>& pool = AudioEngine_DecoderPoolSlot();
    if (!pool) return;
    for (auto& task : pool->CollectFinished())
    {
        if (task->GetState() != DecodingTaskState::Failed) continue;
        VXAL_Log(AudioLog_Error, "Error: %s", task->ErrorText().c_str());
        // The task is gone: its voice ends as stopped without a message to it.
        for (auto& n : V().table)
            if (n->active && n->streamed && n->voiceId == task->VoiceId()) StopNoise(*n, true, false);
    }
}

// Cuts the asset's voices at once, fading ones included, so none of them is still active when this
// returns.
void AudioNoise_StopAsset(int32_t assetIndex)
{
    for (auto& n : V().table)
        if (n->active && n->assetIndex == assetIndex) StopNoise(*n, true);
}

// Counts voices that are still fading out, since their sources may still be playing the group's
// sounds.
bool AudioNoise_GroupHasVoices(int32_t group)
{
    for (auto& n : V().table)
        if (n->active)
            if (const AudioAsset* a = Audio_GetAsset(n->assetIndex); a && a->groupId == group) return true;
    return false;
}

// Lets the group's voices fade. They can stay active for some time, and AudioNoise_GroupHasVoices
// tells when they are gone.
void AudioNoise_StopGroup(int32_t group)
{
    for (auto& n : V().table)
        if (n->active && !n->stopping)
            if (const AudioAsset* a = Audio_GetAsset(n->assetIndex); a && a->groupId == group) StopNoise(*n, false);
}

// Discards the voice records and turns the ends still waiting into stopped events. The device
// sources are not touched here.
void AudioNoise_DeleteAll()
{
    // The lists hold raw pointers to the records about to be destroyed, so they are emptied first.
    // The emitters themselves remain.
    for (auto& e : Emitters())
        e->voices.clear();
    V().table.clear();
    EndFlush();
}

// Returns the voices, emitters, id counter and end queue to their starting state. Unlike
// AudioNoise_DeleteAll it drops the events nobody has popped.
void AudioNoise_Reset()
{
    V().table.clear();
    Emitters().clear();
    V().counter = 400001;
    PlaybackEndQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    q.pending.clear();
    q.ended.clear();
    q.output.clear();
    q.registered = 0;
}

// For tests of the counter's wrap.
void AudioNoise_SetNextVoiceId(int32_t id)
{
    V().counter = id;
}

// =============================================================================
// [SECTION] playing
// =============================================================================

namespace
{
// Finds a record for a new voice in three steps: a free record, then a new one while the device
// has sources left, then the voice of lowest priority. Null means that none may be taken. The
// caller gets an inactive record and has to set it up in full, since it can hold the values of an
// earlier voice.
AudioNoise* ChooseVoice(const AudioAsset& asset, float priority)
{
    Voices& v = V();
    for (auto& n : v.table)
        if (!n->active && !n->stopping) return n.get();
    int32_t sourceCount = 0;
    VXAL_SourceArray(&sourceCount);
    // The table grows with demand up to the number of device sources, each new record taking the
    // next source index.
    if ((int32_t)v.table.size() < sourceCount)
    {
        auto n = std::make_unique<AudioNoise>();
        n->sourceIndex = (int32_t)v.table.size();
        n->listenerMask = VXAL_GlobalListenerMask();
        v.table.push_back(std::move(n));
        return v.table.back().get();
    }
    // A streamed request may take the place of either kind of voice, but a buffered one may not
    // push out a streamed voice.
    const bool streamedAsset = asset.streamedFromFile || asset.decodeWhilePlaying;
    AudioNoise* best = nullptr;
    for (auto& n : v.table)
    {
        // Only a strictly lower priority gives way. With all voices at 1.0, another request at 1.0
        // gets none and does not play.
        if (n->priority >= priority) continue;
        if (!streamedAsset && n->streamed) continue;
        if (HoldsQueuedBlocks(*n)) continue;
        // On equal priorities the earlier record wins: among voices at 1.0, 0.5 and 0.5 a request
        // at 1.0 takes the second.
        if (!best || n->priority < best->priority) best = n.get();
    }
    if (!best) return nullptr;
    // Stopped at once, which marks the old voice's end as a stop under its own id before the
    // record gets a new one.
    StopNoise(*best, true);
    best->active = best->stopping = false;
    return best;
}
} // namespace

namespace
{
// A queue plays on the voice its first block reserved; it has one instance.
AudioResult PlayQueue(AudioAsset& queue, int32_t* voiceId)
{
    // The request's gain, pitch, priority and emitter are not passed in; the queue voice keeps the
    // settings it got in AudioNoise_ReserveQueueVoice. When nothing can be played the result is Ok
    // and *voiceId stays at -1, as PlayRequest set it.
    AudioNoise* n = queue.queueVoice >= VOICE_ID_THRESHOLD ? FindVoice(queue.queueVoice) : nullptr;
    if (n && SourceLive(*n))
    {
        VXAL_Log(AudioLog_Error, "Error: Can only play one instance of each audio queue\n");
        return AudioResult_Ok;
    }
    int32_t queued = 0, processed = 0;
    if (n)
    {
        vxalGetSourcei(n->Source(), AL_BUFFERS_QUEUED, &queued);
        vxalGetSourcei(n->Source(), AL_BUFFERS_PROCESSED, &processed);
        VXAL_CheckDeviceError("Getting buffers queued", "VXAL/src/Audio_Noise", "Audio_StartSoundNoise", __LINE__);
    }
    // Processed blocks still count as queued, so three queued and three processed leave nothing to
    // play, while three and one leave two.
    if (!n || queued <= processed)
    {
        VXAL_Log(AudioLog_Error, "Error: Audio queue has no queued buffers\n");
        return AudioResult_Ok;
    }
    vxalSourcei(n->Source(), AL_SOURCE_TYPE, AL_STREAMING);
    vxalSetPlayMask(n->listenerMask);
    vxalSourcePlay(n->Source());
    VXAL_CheckDeviceError("Playing source", "VXAL/src/Audio_Noise", "Audio_StartSoundNoise", __LINE__);
    *voiceId = n->voiceId;
    return AudioResult_Ok;
}
} // namespace

// Prepares a source for a queue's blocks without starting it, and returns its voice id or -1 when
// the queue is unknown or no voice could be had. The voice is not registered in the end queue.
int32_t AudioNoise_ReserveQueueVoice(int32_t queueId, uint32_t* source)
{
    const AudioAsset* queue = Audio_GetAsset(queueId);
    if (!queue) return -1;
    // The same priority of 10 is used to choose the voice and is then kept by it, so a later
    // request needs more than 10 to take it.
    AudioNoise* n = ChooseVoice(*queue, 10.0f);
    if (!n) return -1;
    n->stopping = false;
    n->voiceId = NextVoiceId();
    n->assetIndex = queueId;
    n->priority = 10.0f;
    n->loop = false;
    n->gain.Jump(1.0f);
    n->offset = -1.0f;
    n->pitch = 1.0f;
    n->listenerMask = VXAL_GlobalListenerMask();
    n->loopStart = n->loopEnd = 0.0;
    n->streamed = false;
    Detach(*n);
    const uint32_t s = n->Source();
    const char* file = "VXAL/src/Audio_Noise";
    // Stopping and then removing the buffer clears what an earlier voice left on the source, so
    // the queue starts empty.
    vxalSourceStopImmediate(s);
    vxalSourcei(s, AL_VOICE_TAG, n->voiceId);
    vxalSourcei(s, AL_BUFFER, 0);
    VXAL_CheckDeviceError("Setting source buffer", file, "ConfigureSource", __LINE__);
    vxalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
    VXAL_CheckDeviceError("Setting source type", file, "ConfigureSource", __LINE__);
    // PlayRequest sets this back to 0. Both set it explicitly because a source can serve a queue
    // and an ordinary sound in turn.
    vxalSourcei(s, AL_KEEP_PROCESSED, 1);
    VXAL_CheckDeviceError("Setting buffer notifications", file, "ConfigureSource", __LINE__);
    vxalSourcef(s, AL_GAIN, EffectiveGain(*n));
    vxalSourcef(s, AL_PITCH, EffectivePitch(*n));
    vxalSourcePointer(s, AL_OUTPUT_BUS, g_AudioMixer ? g_AudioMixer->GetMainBus() : nullptr);
    vxalSourcef(s, AL_MAX_DISTANCE, 100000.0f);
    // Relative to the listener at offset zero: the queue plays at the listener's own place,
    // without a position in the world.
    vxalSourcei(s, AL_SOURCE_RELATIVE, 1);
    vxalSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
    vxalSource3f(s, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    vxalSourcei(s, AL_NON_SPATIAL, 0);
    VXAL_CheckDeviceError("Setting source position", file, "ConfigureSource", __LINE__);
    // Active although the source is not playing. Once blocks are queued, HoldsQueuedBlocks keeps
    // the tick from reaping the voice; with none queued the next tick frees it.
    n->active = true;
    if (source) *source = s;
    return n->voiceId;
}

// Answers false for a voice that is fading out as well as for an unknown id, because FindVoice
// skips both. The source may be null when only the answer is wanted.
bool AudioNoise_VoiceSource(int32_t voiceId, uint32_t* source)
{
    AudioNoise* n = voiceId >= VOICE_ID_THRESHOLD ? FindVoice(voiceId) : nullptr;
    if (!n) return false;
    if (source) *source = n->Source();
    return true;
}

void AudioNoise_StopAllOfAsset(int32_t asset)
{
    for (auto& n : V().table)
        if ((n->active || n->stopping) && n->assetIndex == asset) StopNoise(*n, true);
}

void AudioNoise_StopVoiceImmediate(int32_t voiceId)
{
    if (AudioNoise* n = voiceId >= VOICE_ID_THRESHOLD ? FindVoice(voiceId) : nullptr) StopNoise(*n, true);
}

namespace
{
// A play request configured onto a voice; started unless start is off (a sync
// group starts all its sources in one call). The source through source.
AudioResult PlayRequest(const SoundPlayParams* p, int32_t* voiceId, bool start, uint32_t* source);
} // namespace

// Only null arguments are errors. A request that cannot be played returns Ok with *voiceId at -1,
// so callers must check the id and not the result.
AudioResult VXAL_AudioPlay(const SoundPlayParams* p, int32_t* voiceId)
{
    if (!p || !voiceId) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    return PlayRequest(p, voiceId, true, nullptr);
}

// Configures a voice of a sync group and leaves its source unstarted. It returns -1 when the voice
// could not be had. The group has to start the source before the next tick, which frees an active
// voice whose source is in its initial or stopped state.
int32_t AudioNoise_PrepareSyncVoice(int32_t asset, bool loop, uint32_t* source)
{
    SoundPlayParams p;
    p.sound = asset;
    p.loop = loop;
    // The highest float priority: the voice can take the place of any voice below it, and no later
    // request can be above it.
    p.priority = FLT_MAX;
    int32_t voice = -1;
    PlayRequest(&p, &voice, false, source);
    return voice;
}

// Unlike FindVoice this also counts a voice that is fading out.
bool AudioNoise_VoiceActive(int32_t voiceId)
{
    for (auto& n : V().table)
        if (n->active && n->voiceId == voiceId) return true;
    return false;
}

// Notes the end as a stop without touching the source or the record, for a caller that stops the
// source by other means.
void AudioNoise_MarkEndStopped(int32_t voiceId)
{
    for (auto& n : V().table)
        if (n->active && n->voiceId == voiceId) EndMarkStopped(voiceId);
}

// Drops a voice as if it had not been played: no end event unless one was already reported, and
// the record is free again. The source is not stopped here.
void AudioNoise_Abandon(int32_t voiceId)
{
    for (auto& n : V().table)
        if (n->active && n->voiceId == voiceId)
        {
            EndForget(voiceId);
            n->active = n->stopping = false;
            Detach(*n);
        }
}

// Frees the record but leaves its end waiting, so the event still comes once the end is reported.
// That is the difference from AudioNoise_Abandon.
void AudioNoise_Release(int32_t voiceId)
{
    for (auto& n : V().table)
        if (n->active && n->voiceId == voiceId)
        {
            n->active = n->stopping = false;
            Detach(*n);
        }
}

namespace
{
AudioResult PlayRequest(const SoundPlayParams* p, int32_t* voiceId, bool start, uint32_t* source)
{
    *voiceId = -1;
    // From here on each early return leaves *voiceId at -1, which tells the caller that nothing
    // was started.
    if (!VXAL_EngineIsAvailable()) return AudioResult_Ok;
    // A voice id is not a sound: handles at or above the threshold are turned away without a
    // lookup.
    AudioAsset* asset = p->sound < VOICE_ID_THRESHOLD ? Audio_GetAsset(p->sound) : nullptr;
    if (!asset) return AudioResult_Ok;
    if (!AudioGroup_IsLoaded(asset->groupId))
    {
        VXAL_Log(AudioLog_Error, "Error: Audio group for %s (%d) is not loaded\n", asset->name.c_str(),
                 asset->groupId);
        return AudioResult_Ok;
    }
    // A value that is not finite plays nothing: it would reach the mixer.
    const double values[] = {p->priority, p->gain, p->pitch, p->offset};
    bool finite = true;
    for (double v : values)
        finite = finite && VXAL_Finite(v);
    // The position and falloff in the request are used in mode 1 only, so they are not checked in
    // the other modes. Mode 2 takes them from the emitter.
    if (p->spatialMode == 1)
        for (double v : {(double)p->x, (double)p->y, (double)p->z, (double)p->falloffRef, (double)p->falloffMax,
                         (double)p->falloffFactor})
            finite = finite && VXAL_Finite(v);
    if (!finite)
    {
        VXAL_Log(AudioLog_Error, "Error: A play request for %s holds a value that is not a finite number\n",
                 asset->name.c_str());
        return AudioResult_Ok;
    }
    AudioEmitter* emitter = nullptr;
    if (p->spatialMode == 2)
    {
        // The table is read directly rather than through FindEmitter so that an unknown index and
        // a freed emitter get different messages.
        auto& t = Emitters();
        if (p->emitter < 0 || p->emitter >= (int32_t)t.size())
        {
            VXAL_Log(AudioLog_Error, "Error: No emitter found for index %d\n", p->emitter);
            return AudioResult_Ok;
        }
        emitter = t[(size_t)p->emitter].get();
        if (!emitter->active)
        {
            VXAL_Log(AudioLog_Error, "Error: Emitter %d is inactive\n", p->emitter);
            return AudioResult_Ok;
        }
    }
    if (asset->isQueue) return PlayQueue(*asset, voiceId);
    const bool streamed = asset->streamedFromFile || asset->decodeWhilePlaying;
    // A buffered asset needs its device buffer; without one there is nothing to put on the source.
    if (!streamed && asset->alBuffer < 1) return AudioResult_Ok;
    AudioNoise* n = ChooseVoice(*asset, (float)p->priority);
    if (!n) return AudioResult_Ok;

    // The record is filled while active is still false. A failure further down can then return
    // without undoing anything but the emitter link, and NextVoiceId does not see the record's old
    // id as in use.
    n->stopping = false;
    n->voiceId = NextVoiceId();
    n->assetIndex = p->sound;
    n->priority = (float)p->priority;
    n->loop = p->loop;
    n->gain.Jump((float)p->gain);
    n->offset = (float)p->offset;
    n->pitch = (float)p->pitch;
    n->listenerMask = p->listenerMask;
    n->loopStart = asset->loopStart;
    n->loopEnd = asset->loopEnd;
    n->streamed = streamed;
    // A voice without an emitter is detached explicitly, because the record may still be linked
    // from an earlier voice.
    if (emitter) Attach(*n, emitter);
    else Detach(*n);

    const uint32_t s = n->Source();
    const char* file = "VXAL/src/Audio_Noise";
    // The tag is set before the play, so that an end reported by the mixing thread carries this
    // voice's id and not that of the source's former voice.
    vxalSourcei(s, AL_VOICE_TAG, n->voiceId);
    VXAL_CheckDeviceError("Setting source voice", file, "ConfigureSource", __LINE__);
    if (streamed)
    {
        // The decoder does the looping and the start offset; the source only
        // plays what the queue hands it.
        vxalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
        VXAL_CheckDeviceError("Setting source type", file, "ConfigureSource", __LINE__);
        vxalSourcei(s, AL_LOOPING, 0);
        VXAL_CheckDeviceError("Setting source loop state", file, "ConfigureSource", __LINE__);
        vxalSourcei(s, AL_BUFFER, 0);
        VXAL_CheckDeviceError("Setting source buffer", file, "ConfigureSource", __LINE__);
    }
    else
    {
        vxalSourcei(s, AL_SOURCE_TYPE, AL_STATIC);
        VXAL_CheckDeviceError("Setting source type", file, "ConfigureSource", __LINE__);
        // The buffer goes on before the offset and the loop points, which are positions within it.
        vxalSourcei(s, AL_BUFFER, asset->alBuffer);
        VXAL_CheckDeviceError("Setting source buffer", file, "ConfigureSource", __LINE__);
        vxalSourcef(s, AL_SEC_OFFSET, n->offset != -1.0f ? n->offset : asset->startPosition);
        VXAL_CheckDeviceError("Setting source offset", file, "ConfigureSource", __LINE__);
        vxalSourcei(s, AL_LOOPING, n->loop ? 1 : 0);
        VXAL_CheckDeviceError("Setting source loop state", file, "ConfigureSource", __LINE__);
        vxalSourced(s, AL_LOOP_START_SECONDS, n->loopStart);
        VXAL_CheckDeviceError("Setting source loop start", file, "ConfigureSource", __LINE__);
        vxalSourced(s, AL_LOOP_END_SECONDS, n->loopEnd);
        VXAL_CheckDeviceError("Setting source loop end", file, "ConfigureSource", __LINE__);
    }
    vxalSourcei(s, AL_KEEP_PROCESSED, 0);
    VXAL_CheckDeviceError("Setting buffer notifications", file, "ConfigureSource", __LINE__);
    vxalSourcef(s, AL_GAIN, EffectiveGain(*n));
    VXAL_CheckDeviceError("Setting source gain", file, "ConfigureSource", __LINE__);
    vxalSourcef(s, AL_PITCH, EffectivePitch(*n));
    VXAL_CheckDeviceError("Setting source pitch", file, "ConfigureSource", __LINE__);
    // The emitter's bus if it has one, else the main bus, else null when there is no mixer.
    MixerBus* bus = emitter && emitter->bus ? emitter->bus : g_AudioMixer ? g_AudioMixer->GetMainBus() : nullptr;
    vxalSourcePointer(s, AL_OUTPUT_BUS, bus);
    VXAL_CheckDeviceError("Setting source bus", file, "ConfigureSource", __LINE__);
    if (emitter)
    {
        vxalSourcef(s, AL_MAX_DISTANCE, emitter->falloffMax);
        vxalSourcei(s, AL_SOURCE_RELATIVE, 0);
        vxalSource3f(s, AL_POSITION, emitter->x, emitter->y, emitter->z);
        vxalSource3f(s, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
        vxalSourcef(s, AL_REFERENCE_DISTANCE, emitter->falloffRef);
        vxalSourcef(s, AL_ROLLOFF_FACTOR, emitter->falloffFactor);
        // The falloff model is read at the moment of the play and stored on the source.
        vxalSourcei(s, AL_DISTANCE_MODEL, VXAL_CurrentFalloffModel());
    }
    else if (p->spatialMode == 1)
    {
        vxalSourcef(s, AL_MAX_DISTANCE, p->falloffMax);
        vxalSourcei(s, AL_SOURCE_RELATIVE, 0);
        vxalSource3f(s, AL_POSITION, p->x, p->y, p->z);
        vxalSource3f(s, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        vxalSourcef(s, AL_REFERENCE_DISTANCE, p->falloffRef);
        vxalSourcef(s, AL_ROLLOFF_FACTOR, p->falloffFactor);
        vxalSourcei(s, AL_DISTANCE_MODEL, VXAL_CurrentFalloffModel());
    }
    else
    {
        // With neither emitter nor position the voice sits at the listener. The distance values
        // are written over so that those of an earlier positioned voice do not carry on.
        vxalSourcef(s, AL_MAX_DISTANCE, 100000.0f);
        vxalSourcei(s, AL_SOURCE_RELATIVE, 1);
        vxalSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
        vxalSource3f(s, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    }
    // Set on every play: the source may have carried an unpanned voice before.
    vxalSourcei(s, AL_NON_SPATIAL, !emitter && p->spatialMode != 1 && p->unpanned ? 1 : 0);
    VXAL_CheckDeviceError("Setting source position", file, "ConfigureSource", __LINE__);

    if (streamed)
    {
        // A file named by the sound is read by the reader its signature names,
        // as a stream's is: a WAV file of a compressed kind plays too.
        if (asset->streamedFromFile && !asset->probed)
        {
            bool isOgg = false;
            StreamInfo info;
            std::string reason;
            // Done once per asset. When the probe fails, probed stays false and the next play
            // tries again, with compressed left as it was.
            if (Stream_ProbeFile(asset->filePath.c_str(), &isOgg, &info, &reason))
            {
                asset->compressed = isOgg;
                asset->probed = true;
            }
        }
        const double offset = n->offset != -1.0f ? (double)n->offset : (double)asset->startPosition;
        std::unique_ptr<DecodingTask> task =
            DecodingTask::Create(*asset, n->voiceId, s, n->loop, n->loopStart, n->loopEnd, offset);
        // The end has not been registered and active is still false, so a failed task leaves a
        // free record and no end event behind.
        if (!task || !AudioEngine_AddDecodingTask(task))
        {
            VXAL_Log(AudioLog_Error, "Error: Failed to create decoding task for %s\n", asset->name.c_str());
            n->streamed = false;
            Detach(*n);
            return AudioResult_Ok;
        }
    }
    else
    {
        vxalBufferSetName((uint32_t)asset->alBuffer, asset->name.c_str());
        VXAL_CheckDeviceError("Setting source buffer name", file, "Audio_StartSoundNoise", __LINE__);
    }
    // Registered before the source starts: a sound shorter than a block may
    // end on the mixing thread before this thread gets past the play.
    EndRegister(n->sourceIndex, n->voiceId, n->assetIndex);
    n->active = true;
    *voiceId = n->voiceId;
    if (source) *source = s;
    // A sync group's voice returns here, registered and active but silent until the group starts
    // its source.
    if (!start) return AudioResult_Ok;
    // The play call takes no mask itself, so the voice's mask has to be set just before it.
    // Resuming does the same.
    vxalSetPlayMask(n->listenerMask);
    vxalSourcePlay(s);
    VXAL_CheckDeviceError("Playing source", file, "Audio_StartSoundNoise", __LINE__);
    return AudioResult_Ok;
}
} // namespace

// =============================================================================
// [SECTION] handle operations
// =============================================================================

AudioResult VXAL_AudioStop(int32_t handle)
{
    // Fades rather than cuts. Stopping a voice that is already gone is not an error, unlike
    // pausing it.
    if (handle >= VOICE_ID_THRESHOLD)
    {
        if (AudioNoise* n = FindVoice(handle)) StopNoise(*n, false);
        return AudioResult_Ok;
    }
    // No test for active is needed, since StopNoise returns at once for a free or already fading
    // record.
    for (auto& n : V().table)
        if (n->assetIndex == handle) StopNoise(*n, false);
    return AudioResult_Ok;
}

// With immediate set this also cuts voices that are already fading out.
AudioResult VXAL_AudioStopAll(bool immediate)
{
    for (auto& n : V().table)
        StopNoise(*n, immediate);
    return AudioResult_Ok;
}

AudioResult VXAL_AudioPause(int32_t handle)
{
    return ForHandle(handle,
                     [](AudioNoise& n)
                     {
                         vxalSourcePause(n.Source());
                         VXAL_CheckDeviceError("Pausing source", "VXAL/src/Audio_Noise", "Audio_PauseSoundNoise",
                                               __LINE__);
                     });
}

AudioResult VXAL_AudioResume(int32_t handle)
{
    return ForHandle(handle,
                     [](AudioNoise& n)
                     {
                         // A play call on a source that is already playing would start it again
                         // from the beginning, so only paused voices go on.
                         if (!NoisePaused(n)) return;
                         vxalSetPlayMask(n.listenerMask);
                         vxalSourcePlay(n.Source());
                         VXAL_CheckDeviceError("Playing source", "VXAL/src/Audio_Noise", "Audio_ResumeSoundNoise",
                                               __LINE__);
                     });
}

AudioResult VXAL_AudioPauseAll()
{
    for (auto& n : V().table)
        if (n->active && !n->stopping)
        {
            vxalSourcePause(n->Source());
            VXAL_CheckDeviceError("Pausing source", "VXAL/src/Audio_Noise", "Audio_PauseSoundNoise", __LINE__);
        }
    return AudioResult_Ok;
}

// NoisePaused answers false for a free record, so no separate test for active is made.
AudioResult VXAL_AudioResumeAll()
{
    for (auto& n : V().table)
        if (NoisePaused(*n))
        {
            vxalSetPlayMask(n->listenerMask);
            vxalSourcePlay(n->Source());
        }
    return AudioResult_Ok;
}

// An unknown voice is simply not playing: the result is Ok and *out is false.
AudioResult VXAL_AudioIsPlaying(int32_t handle, bool* out)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *out = false;
    if (handle >= VOICE_ID_THRESHOLD)
    {
        const AudioNoise* n = FindVoice(handle);
        *out = n && SourceLive(*n);
        return AudioResult_Ok;
    }
    for (auto& n : V().table)
        if (n->active && !n->stopping && n->assetIndex == handle && SourceLive(*n)) *out = true;
    return AudioResult_Ok;
}

// Unlike VXAL_AudioIsPlaying, an unknown voice id is an error here, though *out has been set to
// false.
AudioResult VXAL_AudioIsPaused(int32_t handle, bool* out)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *out = false;
    if (handle >= VOICE_ID_THRESHOLD)
    {
        const AudioNoise* n = FindVoice(handle);
        if (!n) return NoVoice();
        *out = NoisePaused(*n);
        return AudioResult_Ok;
    }
    for (auto& n : V().table)
        if (n->assetIndex == handle && NoisePaused(*n)) *out = true;
    return AudioResult_Ok;
}

// For a sound this asks whether the asset is there; for a voice, whether its source is playing,
// paused or waiting to start.
AudioResult VXAL_AudioExists(int32_t handle, bool* out)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (handle < VOICE_ID_THRESHOLD)
        *out = Audio_GetAsset(handle) != nullptr;
    else
    {
        const AudioNoise* n = FindVoice(handle);
        *out = n && SourceLive(*n);
    }
    return AudioResult_Ok;
}

// Returns the handle's own gain as it stands now, which during a fade lies between start and
// target. The other factors of EffectiveGain are left out.
AudioResult VXAL_AudioGetGain(int32_t handle, float* out)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (handle < VOICE_ID_THRESHOLD)
    {
        const AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        *out = a->gain.current;
        return AudioResult_Ok;
    }
    const AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    *out = n->gain.current;
    return AudioResult_Ok;
}

// Sets the gain of a sound or of one voice, at once or over timeMs. Negative gains become 0.
AudioResult VXAL_AudioSetGain(int32_t handle, float gain, uint32_t timeMs)
{
    if (!VXAL_Finite(gain)) return VXAL_NotFinite();
    gain = std::max(gain, 0.0f);
    // The fader takes a signed count, so long times are capped: 3000000000 becomes 2147483647
    // instead of turning negative.
    const int32_t ms = (int32_t)std::min<uint32_t>(timeMs, (uint32_t)INT32_MAX);
    if (handle < VOICE_ID_THRESHOLD)
    {
        AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        a->gain.Start(ms, gain);
        // A change without a fade is sent now. A fade needs no push, because the tick advances it
        // and sends each step.
        if (ms < 1)
            for (auto& n : V().table)
                if (n->active && !n->stopping && n->assetIndex == handle) PushGain(*n);
        return AudioResult_Ok;
    }
    AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    n->gain.Start(ms, gain);
    if (ms < 1) PushGain(*n);
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetPitch(int32_t handle, float* out)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (handle < VOICE_ID_THRESHOLD)
    {
        const AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        *out = a->pitch;
        return AudioResult_Ok;
    }
    const AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    *out = n->pitch;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioSetPitch(int32_t handle, float pitch)
{
    if (!VXAL_Finite(pitch)) return VXAL_NotFinite();
    // Zero and negative pitches become the smallest normal float, and EffectivePitch then raises
    // the product to at least 1/256 if it is still too low.
    pitch = std::max(pitch, FLT_MIN);
    if (handle < VOICE_ID_THRESHOLD)
    {
        AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        a->pitch = pitch;
        // The voices keep their own pitch; pushing recomputes the product with the asset's new
        // one.
        return ForHandle(handle, [](AudioNoise& n) { PushPitch(n); });
    }
    AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    n->pitch = pitch;
    PushPitch(*n);
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetListenerMask(int32_t handle, int32_t* out)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (handle < VOICE_ID_THRESHOLD) return AudioResult_Ok;
    const AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    *out = n->listenerMask;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioSetListenerMask(int32_t handle, int32_t mask)
{
    if (handle < VOICE_ID_THRESHOLD) return NoVoice();
    AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    // Stored as well as sent, because resuming the voice hands this mask to the device again.
    n->listenerMask = mask;
    vxalSourceSetMask(n->Source(), mask);
    VXAL_CheckDeviceError("Setting source listener mask", "VXAL/src/Audio_Noise", "VXAL_AudioSetListenerMask",
                          __LINE__);
    return AudioResult_Ok;
}

// For a sound this is the position at which new plays start; for a voice it is where its source is
// now.
AudioResult VXAL_AudioGetPlaybackPosition(int32_t handle, float* seconds)
{
    if (!seconds) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (handle < 0) return NoVoice();
    if (handle < VOICE_ID_THRESHOLD)
    {
        const AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        *seconds = a->startPosition;
        return AudioResult_Ok;
    }
    const AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    // A source that is still waiting has no running position, so the one it will start from is
    // returned, chosen as in PlayRequest.
    if (SourceState(*n) == AL_WAITING)
    {
        const AudioAsset* a = Audio_GetAsset(n->assetIndex);
        *seconds = n->offset != -1.0f ? n->offset : (a ? a->startPosition : 0.0f);
        return AudioResult_Ok;
    }
    vxalGetSourcef(n->Source(), AL_SEC_OFFSET, seconds);
    VXAL_CheckDeviceError("Getting source offset", "VXAL/src/Audio_Noise", "VXAL_AudioGetPlaybackPosition",
                          __LINE__);
    return AudioResult_Ok;
}

AudioResult VXAL_AudioSetPlaybackPosition(int32_t handle, float seconds)
{
    if (!VXAL_Finite(seconds)) return VXAL_NotFinite();
    seconds = std::max(seconds, 0.0f);
    if (handle < VOICE_ID_THRESHOLD)
    {
        AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        if (a->isQueue)
            return VXAL_SetError(AudioResult_InvalidIndex, "Audio queues do not support seek operations\n");
        // The duration itself is refused too: with a length of 2.0 seconds, 1.99 is accepted and
        // 2.0 is not.
        if (seconds >= a->duration)
            return VXAL_SetError(AudioResult_InvalidValue,
                                 "Audio playback position cannot be greater than its duration\n");
        // Affects later plays that give no offset; voices already playing go on where they are.
        a->startPosition = seconds;
        return AudioResult_Ok;
    }
    AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    n->offset = seconds;
    if (n->streamed)
    {
        // The blocks decoded before the seek are dropped first, then message 3 sends the decoder
        // to the new position. Without the first step the old audio would be heard before the
        // jump.
        vxalSourceInvalidateBuffers(n->Source());
        VXAL_CheckDeviceError("Invalidating source buffers", "VXAL/src/Audio_Noise", "VXAL_AudioSetPlaybackPosition",
                              __LINE__);
        AudioEngine_PostDecoderMessage(n->voiceId, 3, (double)seconds);
        return AudioResult_Ok;
    }
    vxalSourcef(n->Source(), AL_SEC_OFFSET, seconds);
    VXAL_CheckDeviceError("Setting source offset", "VXAL/src/Audio_Noise", "VXAL_AudioSetPlaybackPosition",
                          __LINE__);
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetLoopState(int32_t handle, bool* out)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *out = false;
    if (handle < VOICE_ID_THRESHOLD) return NoVoice();
    const AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    int32_t looping = 0;
    vxalGetSourcei(n->Source(), AL_LOOPING, &looping);
    // A streamed voice loops in its decoder, not in its source.
    *out = n->streamed ? n->loop : looping != 0;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioSetLoopState(int32_t handle, bool loop)
{
    if (handle < VOICE_ID_THRESHOLD)
    {
        // Loop state belongs to a voice, so a sound handle is refused in any case; a queue only
        // gets a message of its own.
        const AudioAsset* a = Audio_GetAsset(handle);
        if (a && a->isQueue)
            return VXAL_SetError(AudioResult_InvalidIndex, "Audio queues do not support looping operations\n");
        return NoVoice();
    }
    AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    // Kept on the voice too, since VXAL_AudioGetLoopState reads it from there for a streamed
    // voice.
    n->loop = loop;
    if (n->streamed)
    {
        AudioEngine_PostDecoderMessage(n->voiceId, 0, loop ? 1.0 : 0.0);
        return AudioResult_Ok;
    }
    vxalSourcei(n->Source(), AL_LOOPING, loop ? 1 : 0);
    VXAL_CheckDeviceError("Setting source loop state", "VXAL/src/Audio_Noise", "SetLoopState", __LINE__);
    return AudioResult_Ok;
}

namespace
{
// Keeps the loop start between 0 and the loop end, or the duration when no end is set. With a
// duration of 10 and an end of 4, a start of 6 becomes 4; with an end of 0 it stays 6, and 12
// becomes 10.
double ClipLoopStart(double s, double loopEnd, double duration)
{
    if (s < 0.0)
    {
        VXAL_Log(AudioLog_Warning, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, s);
        return 0.0;
    }
    const double limit = loopEnd > 0.0 ? loopEnd : duration;
    if (s > limit)
    {
        VXAL_Log(AudioLog_Warning,
                 "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n", s,
                 limit, limit);
        return limit;
    }
    return s;
}

// Keeps the loop end between the loop start and the duration, while 0 is let through as no end
// set. With a start of 3 and a duration of 10, 2 becomes 3, 12 becomes 10, and 0 stays 0. A
// negative value becomes 0.
double ClipLoopEnd(double s, double loopStart, double duration)
{
    const double lower = s > 0.0 ? loopStart : 0.0;
    if (s < lower)
    {
        VXAL_Log(AudioLog_Warning,
                 "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", s,
                 lower, lower);
        return lower;
    }
    if (s > duration)
    {
        VXAL_Log(AudioLog_Warning, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n",
                 s, duration);
        return duration;
    }
    return s;
}

void ApplyLoopStart(AudioNoise& n, double s, double duration)
{
    n.loopStart = ClipLoopStart(s, n.loopEnd, duration);
    // Message 1 carries the clipped start to the decoder, since a streamed source does not loop by
    // itself.
    if (n.streamed) return AudioEngine_PostDecoderMessage(n.voiceId, 1, n.loopStart);
    vxalSourced(n.Source(), AL_LOOP_START_SECONDS, n.loopStart);
    VXAL_CheckDeviceError("Setting source loop start", "VXAL/src/Audio_Noise", "SetLoopStart", __LINE__);
}

void ApplyLoopEnd(AudioNoise& n, double s, double duration)
{
    n.loopEnd = ClipLoopEnd(s, n.loopStart, duration);
    // Message 2 is the counterpart for the loop end.
    if (n.streamed) return AudioEngine_PostDecoderMessage(n.voiceId, 2, n.loopEnd);
    vxalSourced(n.Source(), AL_LOOP_END_SECONDS, n.loopEnd);
    VXAL_CheckDeviceError("Setting source loop end", "VXAL/src/Audio_Noise", "SetLoopEnd", __LINE__);
}

// Shared by the setters of both loop points. A sound handle changes the asset and its playing
// voices; a voice handle changes that voice only.
AudioResult SetLoopPoint(int32_t handle, double s, bool isStart)
{
    if (!VXAL_Finite(s)) return VXAL_NotFinite();
    if (handle < VOICE_ID_THRESHOLD)
    {
        AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        if (a->isQueue)
            return VXAL_SetError(AudioResult_InvalidIndex, "Audio queues do not support looping operations\n");
        // Written as a negation so that a duration that is not a number is refused along with zero
        // and negative ones.
        if (!(a->duration > 0.0))
            return VXAL_SetError(AudioResult_Failed, "Audio asset did not have a valid duration\n");
        if (isStart)
            a->loopStart = ClipLoopStart(s, a->loopEnd, a->duration);
        else
            a->loopEnd = ClipLoopEnd(s, a->loopStart, a->duration);
        const double v = isStart ? a->loopStart : a->loopEnd;
        const double d = a->duration;
        // The value is clipped again for each voice, whose points may differ from the asset's.
        // With a duration of 10, an asset end of 8 and a voice end of 4, a new start of 6 is
        // stored as 6 in the asset and as 4 in the voice.
        return ForHandle(handle, [&](AudioNoise& n) { isStart ? ApplyLoopStart(n, v, d) : ApplyLoopEnd(n, v, d); });
    }
    AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    const AudioAsset* a = Audio_GetAsset(n->assetIndex);
    if (!a) return VXAL_SetError(AudioResult_Failed, "Sound instance did not map to a valid audio asset\n");
    if (isStart)
        ApplyLoopStart(*n, s, a->duration);
    else
        ApplyLoopEnd(*n, s, a->duration);
    return AudioResult_Ok;
}

AudioResult GetLoopPoint(int32_t handle, double* out, bool isStart)
{
    if (!out) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (handle < VOICE_ID_THRESHOLD)
    {
        const AudioAsset* a = Audio_GetAsset(handle);
        if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
        *out = isStart ? a->loopStart : a->loopEnd;
        return AudioResult_Ok;
    }
    const AudioNoise* n = FindVoice(handle);
    if (!n) return NoVoice();
    *out = isStart ? n->loopStart : n->loopEnd;
    return AudioResult_Ok;
}
} // namespace

AudioResult VXAL_AudioSetLoopStart(int32_t handle, double seconds)
{
    return SetLoopPoint(handle, seconds, true);
}
AudioResult VXAL_AudioSetLoopEnd(int32_t handle, double seconds)
{
    return SetLoopPoint(handle, seconds, false);
}
AudioResult VXAL_AudioGetLoopStart(int32_t handle, double* out)
{
    return GetLoopPoint(handle, out, true);
}
AudioResult VXAL_AudioGetLoopEnd(int32_t handle, double* out)
{
    return GetLoopPoint(handle, out, false);
}

AudioResult VXAL_AudioGetSoundId(int32_t voiceId, int32_t* assetIndex)
{
    if (!assetIndex) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioNoise* n = FindVoice(voiceId);
    if (!n) return NoVoice();
    *assetIndex = n->assetIndex;
    return AudioResult_Ok;
}

// The pointer refers to the asset's own string, so it is good only as long as the asset and its
// name stay unchanged. An unnamed or missing asset gives null with an Ok result.
AudioResult VXAL_AudioGetName(int32_t handle, const char** name)
{
    if (!name) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    int32_t index = handle;
    if (handle >= VOICE_ID_THRESHOLD)
    {
        const AudioNoise* n = FindVoice(handle);
        if (!n) return NoVoice();
        index = n->assetIndex;
    }
    const AudioAsset* a = Audio_GetAsset(index);
    *name = a && !a->name.empty() ? a->name.c_str() : nullptr;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetDuration(int32_t handle, float* seconds)
{
    if (!seconds) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    int32_t index = handle;
    if (handle >= VOICE_ID_THRESHOLD)
    {
        const AudioNoise* n = FindVoice(handle);
        if (!n) return NoVoice();
        index = n->assetIndex;
        // A live voice whose asset has gone gets a different error from a sound handle that does
        // not exist.
        if (!Audio_GetAsset(index))
            return VXAL_SetError(AudioResult_Failed, "Sound instance did not map to a valid audio asset\n");
    }
    const AudioAsset* a = Audio_GetAsset(index);
    if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
    *seconds = (float)a->duration;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetGroupId(int32_t handle, int32_t* group)
{
    if (!group) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    int32_t index = handle;
    if (handle >= VOICE_ID_THRESHOLD)
    {
        const AudioNoise* n = FindVoice(handle);
        if (!n) return NoVoice();
        index = n->assetIndex;
    }
    const AudioAsset* a = Audio_GetAsset(index);
    if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
    *group = a->groupId;
    return AudioResult_Ok;
}

// =============================================================================
// [SECTION] the tick
// =============================================================================

void AudioNoise_Tick()
{
    // The fades advance first, so the gains sent in the loop below are this tick's values.
    GainFader_UpdateAll(VXAL_SteadyNowNs());
    for (auto& n : V().table)
    {
        if (!n->active) continue;
        // Frees voices whose sources have run out or finished fading. The end event does not come
        // from here but from the report made when the voice was stopped or its source ran out.
        if ((SourceState(*n) == AL_STOPPED || SourceState(*n) == AL_INITIAL) && !HoldsQueuedBlocks(*n))
        {
            n->active = n->stopping = false;
            Detach(*n);
            continue;
        }
        // While a source fades out, its gain and position are no longer sent from here, so the
        // normal gain does not override the fade.
        if (n->stopping) continue;
        vxalSourcef(n->Source(), AL_GAIN, EffectiveGain(*n));
        if (const AudioEmitter* e = n->emitter)
        {
            // This is where a moved emitter becomes audible, as the setters only store the new
            // values.
            vxalSource3f(n->Source(), AL_POSITION, e->x, e->y, e->z);
            vxalSource3f(n->Source(), AL_VELOCITY, e->vx, e->vy, e->vz);
        }
    }
    // Ends reported since the last tick become available to VXAL_PlaybackEndPop here.
    EndCollect();
}

// =============================================================================
// [SECTION] emitters
// =============================================================================

namespace
{
AudioResult NoEmitter()
{
    return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio emitter\n");
}

// Takes the emitter out of each bus's list without relying on e->bus. The bus pointer and the
// sources are left for the caller to update.
void RemoveFromBuses(AudioEmitter* e)
{
    if (!g_AudioMixer) return;
    auto drop = [e](MixerBus* b)
    {
        if (b) b->emitters.erase(std::remove(b->emitters.begin(), b->emitters.end(), e), b->emitters.end());
    };
    // The mixer holds the main bus apart from the list that Buses returns, so it is handled on its
    // own.
    drop(g_AudioMixer->GetMainBus());
    for (auto& b : g_AudioMixer->Buses())
        drop(b.get());
}

// Skips empty places in the list as well as free and fading voices. f must not add voices to this
// emitter, since that could grow the list during the walk.
template <typename F> void ForLiveVoices(AudioEmitter* e, F f)
{
    for (AudioNoise* n : e->voices)
        if (n && n->active && !n->stopping && n->sourceIndex >= 0) f(*n);
}
} // namespace

AudioEmitter* AudioEmitter_Find(int32_t index)
{
    return FindEmitter(index);
}

int32_t AudioEmitter_Index(const AudioEmitter* e)
{
    return e ? e->index : -1;
}

MixerBus* AudioEmitter_Bus(const AudioEmitter* e)
{
    return e ? e->bus : nullptr;
}

// Changes the emitter's own pointer and nothing else. The bus lists and the sources' output stay
// as they are, so the caller has to deal with them.
void AudioEmitter_NoteBus(AudioEmitter* e, MixerBus* bus)
{
    if (e) e->bus = bus;
}

// Moves the emitter and its voices to another bus. It leaves the old lists before joining the new
// one, so setting the same bus twice does not enter it twice, though it does move it to the end of
// the routing order.
void AudioEmitter_SetBus(AudioEmitter* e, MixerBus* bus)
{
    if (!e || !bus) return;
    RemoveFromBuses(e);
    bus->emitters.push_back(e);
    e->bus = bus;
    // Fading voices are included, so that none of the emitter's active sources keeps feeding the
    // former bus.
    for (AudioNoise* n : e->voices)
        if (n && n->active) vxalSourcePointer(n->Source(), AL_OUTPUT_BUS, bus);
}

// Example: of three slots, 0 and 2 are active, which gives highest 2, size 3 and live 2. With none
// active highest is -1, while size still counts the freed slots.
void AudioEmitter_Counts(int32_t* highest, int32_t* size, uint32_t* live)
{
    auto& t = Emitters();
    *highest = -1;
    *size = (int32_t)t.size();
    *live = 0;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i]->active)
        {
            *highest = (int32_t)i;
            ++*live;
        }
}

AudioResult VXAL_EmitterCreate(int32_t* index)
{
    if (!index) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    auto& t = Emitters();
    AudioEmitter* e = nullptr;
    // The lowest freed index is used first, so the table grows only when each slot is taken.
    for (auto& slot : t)
        if (!slot->active)
        {
            const int32_t i = slot->index;
            // A new object brings the position, falloff, gain and pitch back to their defaults;
            // the index is carried over because it is the slot's place in the table.
            slot = std::make_unique<AudioEmitter>();
            slot->index = i;
            e = slot.get();
            break;
        }
    if (!e)
    {
        t.push_back(std::make_unique<AudioEmitter>());
        e = t.back().get();
        e->index = (int32_t)t.size() - 1;
    }
    e->active = true;
    e->listenerMask = VXAL_GlobalListenerMask();
    if (g_AudioMixer) AudioEmitter_SetBus(e, g_AudioMixer->GetMainBus());
    *index = e->index;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterFree(int32_t index)
{
    AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    // Works on a copy, because each stop goes through Detach, which writes to the emitter's own
    // list.
    std::vector<AudioNoise*> voices = e->voices;
    for (AudioNoise* n : voices)
        if (n && n->active && !n->stopping) StopNoise(*n, true);
    RemoveFromBuses(e);
    e->bus = nullptr;
    // The slot stays in the table for a later create, so a handle kept after this call may come to
    // name a different emitter.
    e->active = false;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterExists(int32_t index, bool* exists)
{
    if (!exists) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *exists = FindEmitter(index) != nullptr;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterSetPosition(int32_t index, float x, float y, float z)
{
    AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    // All three are checked before any is stored, so a refused call leaves the old position whole.
    if (!VXAL_Finite(x) || !VXAL_Finite(y) || !VXAL_Finite(z)) return VXAL_NotFinite();
    e->x = x, e->y = y, e->z = z;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterGetPosition(int32_t index, float* x, float* y, float* z)
{
    if (!x || !y || !z) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    *x = e->x, *y = e->y, *z = e->z;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterSetVelocity(int32_t index, float x, float y, float z)
{
    AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    if (!VXAL_Finite(x) || !VXAL_Finite(y) || !VXAL_Finite(z)) return VXAL_NotFinite();
    e->vx = x, e->vy = y, e->vz = z;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterGetVelocity(int32_t index, float* x, float* y, float* z)
{
    if (!x || !y || !z) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    *x = e->vx, *y = e->vy, *z = e->vz;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor)
{
    AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    if (!VXAL_Finite(reference) || !VXAL_Finite(maximum) || !VXAL_Finite(factor)) return VXAL_NotFinite();
    e->falloffRef = (float)reference, e->falloffMax = (float)maximum, e->falloffFactor = (float)factor;
    const char* file = "VXAL/src/Audio_Noise";
    // Sent to the playing voices here, because the tick does not send falloff values.
    ForLiveVoices(e,
                  [&](AudioNoise& n)
                  {
                      vxalSourcef(n.Source(), AL_REFERENCE_DISTANCE, e->falloffRef);
                      VXAL_CheckDeviceError("Setting source reference distance", file, "VXAL_EmitterSetFalloff",
                                            __LINE__);
                      vxalSourcef(n.Source(), AL_MAX_DISTANCE, e->falloffMax);
                      VXAL_CheckDeviceError("Setting source max distance", file, "VXAL_EmitterSetFalloff", __LINE__);
                      vxalSourcef(n.Source(), AL_ROLLOFF_FACTOR, e->falloffFactor);
                      VXAL_CheckDeviceError("Setting source rolloff factor", file, "VXAL_EmitterSetFalloff",
                                            __LINE__);
                  });
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterSetGain(int32_t index, double gain, int32_t timeMs)
{
    AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    if (!VXAL_Finite(gain)) return VXAL_NotFinite();
    // Negative times count as no fade and negative gains as silence.
    e->gain.Start(std::max(timeMs, 0), (float)std::max(gain, 0.0));
    // Pushed whether or not there is a fade; with one, this sends the gain as it stands and the
    // tick carries the rest.
    ForLiveVoices(e, [](AudioNoise& n) { PushGain(n); });
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterGetGain(int32_t index, float* gain)
{
    if (!gain) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    *gain = e->gain.current;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterSetPitch(int32_t index, double pitch)
{
    AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    if (!VXAL_Finite(pitch)) return VXAL_NotFinite();
    e->pitch = (float)std::max(pitch, DBL_MIN);
    // Each voice's product is worked out anew, so the clamp in EffectivePitch applies to it
    // separately.
    ForLiveVoices(e, [](AudioNoise& n) { PushPitch(n); });
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterGetPitch(int32_t index, float* pitch)
{
    if (!pitch) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    *pitch = e->pitch;
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterSetListenerMask(int32_t index, int32_t mask)
{
    AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    e->listenerMask = mask;
    ForLiveVoices(e,
                  [mask](AudioNoise& n)
                  {
                      // The voices take the mask over as their own, so resuming one uses the new
                      // value. Voices played later carry the mask of their request.
                      n.listenerMask = mask;
                      vxalSourceSetMask(n.Source(), mask);
                      VXAL_CheckDeviceError("Setting source listener mask", "VXAL/src/Audio_Noise",
                                            "VXAL_EmitterSetListenerMask", __LINE__);
                  });
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterGetListenerMask(int32_t index, int32_t* mask)
{
    if (!mask) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioEmitter* e = FindEmitter(index);
    if (!e) return NoEmitter();
    *mask = e->listenerMask;
    return AudioResult_Ok;
}
