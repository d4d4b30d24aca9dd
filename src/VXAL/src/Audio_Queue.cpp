// Buffer sounds and play queues: sounds whose samples stay in a script buffer,
// and queues that play such blocks back to back and report each finished block.
//
// A queued block is a buffer sound of its own that names its queue; the release
// of finished blocks reads every source's record of finished buffers and finds
// the block by its device buffer, so a block is reported once, by its own queue,
// whichever voice played it and whenever the voice was reaped.
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Noise.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kBufferSoundBase = 100000;
constexpr int32_t kQueueBase = 200000;
const char* const kFile = "VXAL/src/Audio_Queue";

AudioResult NullParameter()
{
    return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
}

// The first null entry, else a new one at the end.
size_t TakeEntry(std::vector<std::unique_ptr<AudioAsset>>& table)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return i;
    table.emplace_back();
    return table.size() - 1;
}

AudioAsset* QueueAt(int32_t id)
{
    auto& table = Audio_QueueTable();
    const int64_t slot = (int64_t)id - kQueueBase;
    if (id < kQueueBase || slot >= (int64_t)table.size()) return nullptr;
    return table[(size_t)slot].get();
}

// Finished device buffers of one source: each block's buffer sound goes and its
// queue (when it has events on) gets an event.
void ReleaseSource(uint32_t source, int32_t shutdownQueue)
{
    uint32_t names[64];
    vxalLockContext();
    for (;;)
    {
        const int32_t n = vxalTakeProcessedBuffers(source, names, 64);
        for (int32_t i = 0; i < n; ++i)
        {
            auto& table = Audio_BufferSoundTable();
            int32_t owner = -1, bufferId = -1;
            bool found = false;
            for (size_t k = 0; k < table.size(); ++k)
                if (table[k] && table[k]->alBuffer == (int32_t)names[i])
                {
                    owner = table[k]->ownerQueue;
                    VXAL_BufferSoundFree(kBufferSoundBase + (int32_t)k, &bufferId);
                    found = true;
                    break;
                }
            if (!found) continue;
            const AudioAsset* q = owner >= 0 ? QueueAt(owner) : nullptr;
            if (q && q->queueEvents) VXAL_PushQueueEvent({owner, bufferId, owner == shutdownQueue});
        }
        if (n < 64) break;
    }
    vxalUnlockContext();
}

void ReleaseAll(int32_t shutdownQueue)
{
    int32_t count = 0;
    const uint32_t* sources = VXAL_SourceArray(&count);
    for (int32_t i = 0; sources && i < count; ++i)
        ReleaseSource(sources[i], shutdownQueue);
}
} // namespace

void AudioQueue_Tick()
{
    if (!Audio_QueueTable().empty()) ReleaseAll(-1);
}

AudioResult VXAL_BufferSoundCreate(const void* base, int32_t sourceBufferId, int32_t format, int32_t sampleRate,
                                   int32_t offset, int32_t length, int32_t channels, int32_t* id)
{
    if (!id) return NullParameter();
    auto& table = Audio_BufferSoundTable();
    const size_t slot = TakeEntry(table);
    table[slot] = std::make_unique<AudioAsset>();
    AudioAsset& a = *table[slot];
    uint32_t name = 0;
    vxalGenBuffers(1, &name);
    if (VXAL_CheckDeviceError("Generating buffer", kFile, "VXAL_BufferSoundCreate", __LINE__) != 0 || name == 0)
    {
        table[slot].reset();
        return VXAL_SetError(AudioResult_Failed, "Failed to generate an audio buffer for a buffer sound\n");
    }
    const int32_t channelCount = channels == 1 ? 2 : 1;
    const int32_t bytes = format != 1 ? 2 : 1;
    const int32_t deviceFormat = AL_FORMAT_MONO8 + (format != 1 ? 1 : 0) + (channels == 1 ? 2 : 0);
    // Whole frames only: a trailing partial frame is not played.
    const int32_t frames = length > 0 ? length / (channelCount * bytes) : 0;
    vxalBufferData(name, deviceFormat, (const uint8_t*)base + offset, frames * channelCount * bytes, sampleRate);
    if (VXAL_CheckDeviceError("Buffering data", kFile, "VXAL_BufferSoundCreate", __LINE__) != 0)
    {
        vxalDeleteBuffers(1, &name);
        table[slot].reset();
        return VXAL_SetError(AudioResult_Failed, "Failed to buffer the given data\n");
    }
    a.alBuffer = (int32_t)name;
    a.channels = channelCount;
    a.sampleRate = sampleRate;
    a.duration = (double)((float)frames / (float)sampleRate);
    a.sourceBufferId = sourceBufferId;
    *id = kBufferSoundBase + (int32_t)slot;
    a.name = "buffer sound: " + std::to_string(*id);
    vxalBufferSetName(name, a.name.c_str());
    return AudioResult_Ok;
}

AudioResult VXAL_BufferSoundFree(int32_t id, int32_t* sourceBufferId)
{
    if (!sourceBufferId) return NullParameter();
    auto& table = Audio_BufferSoundTable();
    const int64_t slot = (int64_t)id - kBufferSoundBase;
    if (id < kBufferSoundBase || slot >= (int64_t)table.size() || !table[(size_t)slot])
        return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing buffer sound\n");
    AudioAsset* a = table[(size_t)slot].get();
    // Every voice goes at once: no source may read the data past this call.
    AudioNoise_StopAllOfAsset(id);
    *sourceBufferId = a->sourceBufferId;
    Audio_FreeALBuffer(a);
    table[(size_t)slot].reset();
    return AudioResult_Ok;
}

AudioResult VXAL_QueueCreate(int32_t format, int32_t sampleRate, int32_t channels, bool events, int32_t* id)
{
    if (!id) return NullParameter();
    // Any other format would be read as 16-bit data of whatever the script gave.
    if (format != 1 && format != 2)
        return VXAL_SetError(AudioResult_InvalidValue, "Audio queue format %d is neither 1 (u8) nor 2 (s16)\n", format);
    auto& table = Audio_QueueTable();
    const size_t slot = TakeEntry(table);
    table[slot] = std::make_unique<AudioAsset>();
    AudioAsset& q = *table[slot];
    q.alBuffer = -1;
    q.sampleRate = sampleRate;
    q.sampleFormat = format;
    q.channels = channels;
    q.queueVoice = -1;
    q.isQueue = true;
    q.queueEvents = events;
    *id = kQueueBase + (int32_t)slot;
    q.name = "queue: " + std::to_string(*id);
    VXAL_Log(AudioLog_Debug, "create queue %d\n", *id);
    return AudioResult_Ok;
}

AudioResult VXAL_QueueBuffer(int32_t queueId, const void* base, int32_t sourceBufferId, int32_t offset,
                             int32_t length, int32_t* voiceId)
{
    if (!voiceId) return NullParameter();
    AudioAsset* q = QueueAt(queueId);
    if (!q) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio queue\n");
    int32_t sound = -1;
    if (VXAL_BufferSoundCreate(base, sourceBufferId, q->sampleFormat, q->sampleRate, offset, length, q->channels,
                               &sound) != AudioResult_Ok ||
        sound < 0)
        return VXAL_SetError(AudioResult_Failed, "Failed to create a buffer sound from a given buffer\n");
    AudioAsset* block = Audio_GetAsset(sound);
    uint32_t source = 0;
    if (!AudioNoise_VoiceSource(q->queueVoice, &source))
    {
        const int32_t voice = AudioNoise_ReserveQueueVoice(queueId, &source);
        if (voice < 0)
        {
            // No orphan may point into a buffer the script can delete once the
            // call has failed.
            int32_t ignored = -1;
            VXAL_BufferSoundFree(sound, &ignored);
            return VXAL_SetError(AudioResult_Failed, "Failed to reserve a voice for an audio queue\n");
        }
        q->queueVoice = voice;
    }
    block->ownerQueue = queueId;
    const uint32_t name = (uint32_t)block->alBuffer;
    vxalSourcei(source, AL_SOURCE_TYPE, AL_STREAMING);
    vxalSourceQueueBuffers(source, 1, &name);
    VXAL_CheckDeviceError("Queueing source buffer", kFile, "VXAL_QueueBuffer", __LINE__);
    vxalSourcei(source, AL_LOOPING, 0);
    VXAL_CheckDeviceError("Setting source loop state", kFile, "VXAL_QueueBuffer", __LINE__);
    *voiceId = q->queueVoice;
    return AudioResult_Ok;
}

AudioResult VXAL_QueueFree(int32_t queueId)
{
    AudioAsset* q = QueueAt(queueId);
    if (!q) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio queue\n");
    uint32_t source = 0;
    if (AudioNoise_VoiceSource(q->queueVoice, &source))
    {
        // Played and stopped at once, every block still queued counts as finished.
        vxalSourcePlay(source);
        VXAL_CheckDeviceError("Playing source", kFile, "VXAL_QueueFree", __LINE__);
        vxalSourceStopImmediate(source);
        VXAL_CheckDeviceError("Stopping source", kFile, "VXAL_QueueFree", __LINE__);
    }
    ReleaseAll(queueId);
    AudioNoise_StopVoiceImmediate(q->queueVoice);
    // Blocks of this queue that no source holds any more (a voice taken over
    // before they were queued) go too, without an event.
    auto& table = Audio_BufferSoundTable();
    for (size_t k = 0; k < table.size(); ++k)
        if (table[k] && table[k]->ownerQueue == queueId)
        {
            int32_t bufferId = -1;
            VXAL_BufferSoundFree(kBufferSoundBase + (int32_t)k, &bufferId);
            if (q->queueEvents) VXAL_PushQueueEvent({queueId, bufferId, true});
        }
    Audio_QueueTable()[(size_t)(queueId - kQueueBase)].reset();
    return AudioResult_Ok;
}
