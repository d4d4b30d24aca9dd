// Sound assets: the asset tables and the name map, creation from the runner's
// records, the embedded data and its preparation into device buffers, the
// asset queries, the WAVE image reader and the gain fader.
//
// Index of this file:
//   [SECTION] gain fader
//   [SECTION] tables
//   [SECTION] WAVE images
//   [SECTION] preparation
//   [SECTION] library calls
#include "VXAL/src/Audio_Asset.h"

#include "VXAL/src/Audio_Group.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

// =============================================================================
// [SECTION] gain fader
// =============================================================================

namespace
{
// Head of an intrusive list of the faders in mid-ramp, linked through their own next field. The
// list owns nothing, so a fader has to leave it before its memory goes away.
GainFader* s_movingFaders = nullptr;

// Walking a pointer to the link lets the head and a middle node be removed the same way. A fader
// that is not on the list is left alone, so callers need not check first.
void Unlink(GainFader* f)
{
    for (GainFader** p = &s_movingFaders; *p;)
    {
        if (*p == f)
        {
            *p = f->next;
            f->next = nullptr;
        }
        else
            p = &(*p)->next;
    }
}
} // namespace

GainFader::~GainFader()
{
    Unlink(this);
}

// A fade begins at the present gain, so restarting in mid-ramp causes no jump. Only a timed fade
// joins the list; GainFader_UpdateAll then moves it on.
void GainFader::Start(int32_t durationMs, float value)
{
    // Linking a fader that is already on the list would overwrite its next and could close the
    // list into a loop.
    Unlink(this);
    const int64_t now = VXAL_SteadyNowNs();
    // Zero and negative durations take effect at once and never reach the division for rate below.
    if (durationMs < 1)
    {
        current = target = value;
        endTime = now;
        return;
    }
    start = current;
    target = value;
    delta = target - start;
    startTime = now;
    // Widened before multiplying: 3000 ms is 3,000,000,000 ns, more than 32 bits signed can hold.
    endTime = now + (int64_t)durationMs * 1000000;
    rate = 1.0f / ((float)durationMs * 1000000.0f);
    next = s_movingFaders;
    s_movingFaders = this;
}

// Returns true while the ramp still runs. From endTime on, current is set to target itself, so
// float rounding leaves no remainder.
bool GainFader::Update(int64_t now)
{
    if (now < endTime)
    {
        // From 0.2 to 1.0 over 400 ms, 100 ms in: t is 0.25 and current becomes 0.2 + 0.8 * 0.25 =
        // 0.4. The clamp holds t at 0 if now lies before startTime.
        const float t = std::clamp(rate * (float)(now - startTime), 0.0f, 1.0f);
        current = start + delta * t;
        return true;
    }
    current = target;
    return false;
}

// Expects now from the same nanosecond clock that Start reads. A finished fader is unlinked during
// the walk; p then stays put because it already leads to the following one.
void GainFader_UpdateAll(int64_t now)
{
    for (GainFader** p = &s_movingFaders; *p;)
    {
        GainFader* f = *p;
        if (f->Update(now))
            p = &f->next;
        else
        {
            *p = f->next;
            f->next = nullptr;
        }
    }
}

// Tests list membership, not time: a fader past its endTime still counts as moving until the next
// GainFader_UpdateAll.
bool GainFader_IsMoving(const GainFader* fader)
{
    for (const GainFader* f = s_movingFaders; f; f = f->next)
        if (f == fader) return true;
    return false;
}

// =============================================================================
// [SECTION] tables
// =============================================================================

namespace
{
// The position in a table is the low part of an asset's handle, and a null entry is a free slot.
// names runs parallel to sounds, and nameMap leads from a name to a slot in sounds.
struct Tables
{
    std::vector<std::unique_ptr<AudioAsset>> sounds, bufferSounds, queues, streams;
    std::vector<std::string> names;
    std::unordered_map<std::string, int32_t> nameMap;
};
Tables& T()
{
    static Tables t;
    return t;
}

// Splits a handle into table and slot: 200007 gives 2, the queues, and slot 7, while 42 gives
// sounds and slot 42. The slot is not checked against the table's size here.
std::vector<std::unique_ptr<AudioAsset>>* TableOf(int32_t handle, int32_t* slot)
{
    if (handle < 0) return nullptr;
    *slot = handle % 100000;
    switch (handle / 100000)
    {
    case 1: return &T().bufferSounds;
    case 2: return &T().queues;
    case 3: return &T().streams;
    default: return &T().sounds;
    }
}
} // namespace

// Null for a negative handle, a slot past the end or an empty slot. The table keeps ownership, so
// the pointer is good only until that slot is cleared.
AudioAsset* Audio_GetAsset(int32_t handle)
{
    int32_t slot = 0;
    auto* table = TableOf(handle, &slot);
    if (!table || slot >= (int32_t)table->size()) return nullptr;
    return (*table)[(size_t)slot].get();
}

std::vector<std::unique_ptr<AudioAsset>>& Audio_BufferSoundTable()
{
    return T().bufferSounds;
}

std::vector<std::unique_ptr<AudioAsset>>& Audio_QueueTable()
{
    return T().queues;
}

// Fills the first empty slot before growing, so ids of removed streams are used again. When the
// table is full it returns -1 and the asset passed in is destroyed.
int32_t Audio_StreamAdd(std::unique_ptr<AudioAsset> asset)
{
    auto& t = T().streams;
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i])
        {
            t[i] = std::move(asset);
            return 300000 + (int32_t)i;
        }
    // Slot 100000 would give id 400000, which no longer decodes to the stream table.
    if (t.size() >= 100000) return -1;
    t.push_back(std::move(asset));
    return 300000 + (int32_t)t.size() - 1;
}

bool Audio_StreamRemove(int32_t id)
{
    auto& t = T().streams;
    const int32_t i = id - 300000;
    if (i < 0 || i >= (int32_t)t.size() || !t[(size_t)i]) return false;
    // The slot is emptied, not erased; erasing would shift later streams and change their ids.
    t[(size_t)i].reset();
    return true;
}

// Counts empty slots too, so it is a bound for indices rather than the number of sounds.
int32_t Audio_SoundTableSize()
{
    return (int32_t)T().sounds.size();
}

void Audio_ClearAssets()
{
    Tables& t = T();
    if (VXAL_EngineIsAvailable())
    {
        // Voices stop before any buffer is deleted, since OpenAL refuses to delete a buffer still
        // attached to a source. Without an engine the device calls are skipped and only the tables
        // are emptied.
        VXAL_AudioStopAll(true);
        for (auto* table : {&t.sounds, &t.bufferSounds, &t.queues, &t.streams})
            for (auto& a : *table)
                Audio_FreeALBuffer(a.get());
    }
    t.sounds.clear();
    t.bufferSounds.clear();
    t.queues.clear();
    t.streams.clear();
    t.names.clear();
    t.nameMap.clear();
    AudioGroup_Clear();
}

// =============================================================================
// [SECTION] WAVE images
// =============================================================================

namespace
{
// Reads little-endian bytes one at a time, so neither alignment nor host byte order matters. The
// casts keep the shift by 24 out of signed arithmetic.
uint32_t U32At(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t U16At(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
} // namespace

// Returns the new buffer's name, or 0 for any failure. Only mono or stereo at 8 or 16 bits is
// accepted.
int32_t Wav_CreateBufferFromPcm(const void* samples, size_t bytes, int32_t channels, int32_t bits,
                                uint32_t sampleRate)
{
    int32_t format = 0;
    if (channels == 1 && bits == 8) format = AL_FORMAT_MONO8;
    else if (channels == 1 && bits == 16) format = AL_FORMAT_MONO16;
    else if (channels == 2 && bits == 8) format = AL_FORMAT_STEREO8;
    else if (channels == 2 && bits == 16) format = AL_FORMAT_STEREO16;
    else return 0;
    // Both values are cast to int32_t below, so larger ones must be turned away here.
    if (bytes > (size_t)INT32_MAX || sampleRate == 0 || sampleRate > (uint32_t)INT32_MAX) return 0;
    uint32_t name = 0;
    vxalGenBuffers(1, &name);
    if (vxalGetError() != AL_NO_ERROR || name == 0) return 0;
    vxalBufferData(name, format, samples, (int32_t)bytes, (int32_t)sampleRate);
    if (vxalGetError() != AL_NO_ERROR)
    {
        // The name was already generated; without this a failed upload would leak it.
        vxalDeleteBuffers(1, &name);
        return 0;
    }
    return (int32_t)name;
}

// Walks the chunks until the first data chunk, which needs a fmt chunk before it; other chunks are
// skipped. Bounds come from length, and the size stored in the RIFF header is not consulted.
// Returns 0 on failure.
int32_t Wav_CreateBuffer(const void* image, size_t length)
{
    const uint8_t* p = (const uint8_t*)image;
    // The whole RIFF header must be there before its form type is read.
    if (!p || length < 12 || memcmp(p, "RIFF", 4) != 0 || memcmp(p + 8, "WAVE", 4) != 0) return 0;
    bool haveFormat = false;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t at = 12;
    // at never exceeds length here, so the unsigned subtraction cannot wrap. Fewer than 8 bytes
    // left cannot hold a chunk header.
    while (length - at >= 8)
    {
        const uint8_t* h = p + at;
        const uint32_t size = U32At(h + 4);
        // Compared by subtraction because adding a size near 4 GiB to at could overflow a 32-bit
        // size_t.
        if (size > length - at - 8) return 0;
        const uint8_t* body = h + 8;
        if (memcmp(h, "fmt ", 4) == 0)
        {
            // 16 bytes reach just past the bits field at offset 14, and format tag 1 is plain PCM.
            if (size < 16 || U16At(body) != 1) return 0;
            channels = U16At(body + 2);
            rate = U32At(body + 4);
            bits = U16At(body + 14);
            haveFormat = true;
        }
        else if (memcmp(h, "data", 4) == 0)
        {
            if (!haveFormat) return 0;
            return Wav_CreateBufferFromPcm(body, size, channels, bits, rate);
        }
        // The pad byte of an odd body may be missing at the very end.
        at += 8 + (size_t)size + (size & 1);
        // With a 5-byte chunk at 12 in a 25-byte image, the pad takes at to 26. Going on would
        // wrap length - at to a huge value.
        if (at > length) return 0;
    }
    return 0;
}

// =============================================================================
// [SECTION] preparation
// =============================================================================

void Audio_FreeALBuffer(AudioAsset* a)
{
    // Both 0, set at creation, and -1 mean no buffer. Repeated calls are harmless, and null is
    // accepted because Audio_ClearAssets passes empty slots through.
    if (!a || a->alBuffer <= 0)
    {
        if (a) a->alBuffer = -1;
        return;
    }
    const uint32_t name = (uint32_t)a->alBuffer;
    vxalDeleteBuffers(1, &name);
    VXAL_CheckDeviceError("Deleting buffer", "VXAL/src/Audio_Asset", "FreeALBuffer", __LINE__);
    a->alBuffer = -1;
}

namespace
{
// A compressed sound decoded whole into a device buffer that owns the samples.
void DecodeMemoryStream(AudioAsset* a)
{
    // Needs data and dataSize set by Audio_Prepare. alBuffer is written only on success, so after
    // a failure a later prepare tries again.
    VXAL_Log(AudioLog_Info, "Decoding %s...\n", a->name.c_str());
    uint32_t name = 0;
    vxalGenBuffers(1, &name);
    VXAL_CheckDeviceError("Generating buffer", "VXAL/src/Audio_Asset", "DecodeMemoryStream", __LINE__);
    if (name == 0) return;
    StreamBuffer* decoded = VorbisMemoryStream::DecodeAll(a->data, a->dataSize, a->name.c_str());
    if (!decoded)
    {
        vxalDeleteBuffers(1, &name);
        return;
    }
    // An image that decodes to nothing leaves nothing to play.
    if (decoded->used == 0)
    {
        VXAL_Free(decoded->data);
        delete decoded;
        vxalDeleteBuffers(1, &name);
        return;
    }
    vxalBufferData(name, decoded->format, decoded->data, (int32_t)decoded->used, decoded->sampleRate);
    VXAL_CheckDeviceError("Buffering data", "VXAL/src/Audio_Asset", "DecodeMemoryStream", __LINE__);
    // The buffer owns the block from here on.
    vxalBufferOwnData(name);
    VXAL_CheckDeviceError("Flagging buffer", "VXAL/src/Audio_Asset", "Prepare", __LINE__);
    // Only the descriptor goes; its data block now belongs to the device buffer and must not be
    // freed here.
    delete decoded;
    a->alBuffer = (int32_t)name;
    vxalBufferSetName(name, a->name.c_str());
}
} // namespace

void Audio_Prepare(AudioAsset* a)
{
    // Files streamed from disk and placeholders have no embedded data to prepare. The rest are
    // either left compressed for the voices, decoded whole, or read as a WAVE image.
    if (!a || !a->audioData || a->streamedFromFile || a->placeholder) return;
    // The block opens with a little-endian payload length: bytes 10 27 00 00 mean 10000 bytes
    // starting at offset 4.
    const uint32_t size = U32At(a->audioData);
    if (a->decodeWhilePlaying)
    {
        // Compressed data stays in place; each voice's decoder reads it.
        a->data = a->audioData + 4;
        a->dataSize = size;
        return;
    }
    if (a->decodeIntoMemory)
    {
        a->data = a->audioData + 4;
        a->dataSize = size;
        // An existing buffer is kept, so preparing a group twice does not decode or leak anything.
        if (a->alBuffer > 0) return;
        DecodeMemoryStream(a);
        return;
    }
    if (a->alBuffer > 0) return;
    a->alBuffer = Wav_CreateBuffer(a->audioData + 4, size);
    VXAL_CheckDeviceError("Creating buffer from image", "VXAL/src/Audio_Asset", "Prepare", __LINE__);
    if (a->alBuffer <= 0)
    {
        a->alBuffer = -1;
        VXAL_Log(AudioLog_Error, "Error: Failed to create AL buffer from file image\n");
    }
    else
        vxalBufferSetName((uint32_t)a->alBuffer, a->name.c_str());
}

void Audio_PrepareGroup(int32_t group)
{
    for (auto& a : T().sounds)
        if (a && a->groupId == group) Audio_Prepare(a.get());
}

void Audio_FreeAllBuffers()
{
    // Only forgets the names; no device call is made, unlike in Audio_FreeALBuffer. With alBuffer
    // at -1, the next Audio_Prepare builds a new buffer.
    for (auto* table : {&T().sounds, &T().bufferSounds, &T().queues, &T().streams})
        for (auto& a : *table)
            if (a) a->alBuffer = -1;
}

// =============================================================================
// [SECTION] library calls
// =============================================================================

AudioResult VXAL_AudioCreate(const AudioAssetRecord* r, int32_t* index)
{
    // The new asset takes the first empty slot or goes at the end, and that slot becomes its
    // public index. sounds and names must grow together.
    if (!r || !index) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    auto a = std::make_unique<AudioAsset>();
    a->name = r->name ? r->name : "";
    if (r->filePath) a->filePath = r->filePath;
    a->gain.Jump(r->gain);
    a->groupId = r->group;
    a->groupDataIndex = r->audioDataIndex;
    a->duration = (double)r->duration;
    // 1 to 100 streams from a file, 102 decodes from memory while playing, 103 decodes whole
    // beforehand and 104 is a placeholder. Other values leave every flag false, so Audio_Prepare
    // treats the data as a WAVE image.
    const int32_t k = r->kind;
    a->streamedFromFile = (k >= 1 && k <= 100);
    a->decodeWhilePlaying = (k >= 1 && k <= 100) || k == 102;
    a->decodeIntoMemory = k == 103;
    a->placeholder = k == 104;
    a->compressed = (k >= 1 && k <= 100) || k == 102 || k == 103;
    a->alBuffer = 0;
    Tables& t = T();
    int32_t slot = -1;
    for (size_t i = 0; i < t.sounds.size(); ++i)
        if (!t.sounds[i])
        {
            slot = (int32_t)i;
            break;
        }
    // Copied now because a is moved into the table before the name is stored.
    const std::string name = a->name;
    if (slot >= 0)
    {
        if (slot < (int32_t)t.names.size() && !t.names[(size_t)slot].empty())
            return VXAL_SetError(AudioResult_Failed, "Audio index already contains asset data\n");
        t.sounds[(size_t)slot] = std::move(a);
        if (slot >= (int32_t)t.names.size()) t.names.resize((size_t)slot + 1);
        t.names[(size_t)slot] = name;
    }
    else
    {
        // Index 100000 would decode as slot 0 of the buffer sounds.
        if (t.sounds.size() >= 100000)
            return VXAL_SetError(AudioResult_Failed, "The sound table is full\n");
        slot = (int32_t)t.sounds.size();
        t.sounds.push_back(std::move(a));
        t.names.resize(t.sounds.size());
        t.names[(size_t)slot] = name;
    }
    // emplace keeps an existing entry, so with duplicate names the lookup still finds the first
    // sound.
    t.nameMap.emplace(name, slot);
    AudioGroup_AdoptAsset(slot, t.sounds[(size_t)slot].get());
    *index = slot;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioSetData(int32_t group, int32_t audioDataIndex, const void* block)
{
    // Stores the pointer without copying, so the block must outlive its use by the sound.
    // Audio_Prepare has to run afterwards to make the new data playable.
    for (auto& a : T().sounds)
        if (a && a->groupId == group && a->groupDataIndex == audioDataIndex)
        {
            // A buffer left in place would make Audio_Prepare return early and keep the old sound.
            Audio_FreeALBuffer(a.get());
            a->audioData = (const uint8_t*)block;
            a->data = nullptr;
            a->dataSize = 0;
            return AudioResult_Ok;
        }
    return VXAL_SetError(AudioResult_InvalidIndex,
                         "An audio asset from the given audio group with the given index could not be found\n");
}

AudioResult VXAL_AudioFind(const char* name, int32_t* index)
{
    // The match is exact, including case. A name whose slot is now empty counts as not found, and
    // index is left untouched on failure.
    if (!name || !index) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    auto it = T().nameMap.find(name);
    if (it == T().nameMap.end() || !Audio_GetAsset(it->second))
        return VXAL_SetError(AudioResult_InvalidValue, "Name did not map to an existing audio asset\n");
    *index = it->second;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetType(int32_t index, uint32_t* streamed)
{
    if (!streamed) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    // Ids from the voice range are refused first; Audio_GetAsset keeps only the remainder by
    // 100000 and could land on an unrelated sound.
    const AudioAsset* a = index < VOICE_ID_THRESHOLD ? Audio_GetAsset(index) : nullptr;
    if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
    *streamed = a->streamedFromFile ? 1u : 0u;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetFilePath(int32_t index, const char** path)
{
    // The returned string belongs to the asset and lasts no longer than it does. An asset without
    // a path still succeeds, with null.
    if (!path) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioAsset* a = index < VOICE_ID_THRESHOLD ? Audio_GetAsset(index) : nullptr;
    if (!a) return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio asset\n");
    *path = a->filePath.empty() ? nullptr : a->filePath.c_str();
    return AudioResult_Ok;
}

AudioResult VXAL_AudioGetCount(int32_t* count)
{
    // Has to skip the same entries as VXAL_AudioList, because this count tells a caller how large
    // an array that call fills.
    if (!count) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    int32_t n = 0;
    for (auto& a : T().sounds)
        if (a && !a->placeholder) ++n;
    for (auto* table : {&T().bufferSounds, &T().queues, &T().streams})
        for (auto& a : *table)
            if (a) ++n;
    *count = n;
    return AudioResult_Ok;
}

AudioResult VXAL_AudioList(int32_t* handles)
{
    // The array must have room for the count from VXAL_AudioGetCount. With sounds in slots 0 and 2
    // and a stream in slot 1, it receives 0, 2, 300001.
    if (!handles) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    int32_t n = 0;
    for (size_t i = 0; i < T().sounds.size(); ++i)
        if (T().sounds[i] && !T().sounds[i]->placeholder) handles[n++] = (int32_t)i;
    int32_t base = 100000;
    // The table order must match TableOf, since base rises by 100000 for each one.
    for (auto* table : {&T().bufferSounds, &T().queues, &T().streams})
    {
        for (size_t i = 0; i < table->size(); ++i)
            if ((*table)[i]) handles[n++] = base + (int32_t)i;
        base += 100000;
    }
    return AudioResult_Ok;
}
