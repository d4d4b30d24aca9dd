// What the device layer (the mixer) asks of the audio layer above it, declared here
// so that the mixer calls nothing of that layer: the chunks of decoded samples a
// streamed source plays and the stream that hands them over, the bus graph a
// device's block is mixed through, and the notes the layer takes of the mixing.
// The layer fills them in (Audio_BufferQueue, Audio_Mixer, Audio_Main); the mixer
// needs only the library's base below both (the host hooks, the sample buffers).
#pragma once
#include "VXAL/src/Audio_Buffer.h"
#include "VXAL/src/Audio_Hooks.h"

#include <cstdint>
#include <vector>

struct MixerBus;

// The frame at offset (within the block) is the stream frame at position.
struct StreamMarker
{
    uint64_t frameOffset;
    int64_t position;
};

// One block of decoded samples over memory it does not own.
struct StreamBuffer
{
    uint8_t* data = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;
    std::vector<StreamMarker> markers;
    int32_t deviceBuffer = -1; // the device buffer that carries it; -1 standalone
    int32_t sampleRate = 0;
    int32_t format = -1;

    StreamBuffer() = default;
    StreamBuffer(uint8_t* block, uint64_t bytes, int32_t device);
    StreamBuffer(StreamBuffer&& other) noexcept;
    StreamBuffer& operator=(StreamBuffer&& other) noexcept;
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    void Reset()
    {
        used = 0;
        markers.clear();
    }
    uint8_t* WritePointer() { return data + used; }
    uint64_t FreeSpace() const { return capacity - used; }
    void Advance(uint64_t bytes) { used += bytes; }
    void AddMarker(uint64_t frameOffset, int64_t position) { markers.push_back({frameOffset, position}); }
    // The AL format for the channel count and sample width (-1, with a logged
    // error, for a combination no format has).
    void SetFormat(int32_t rate, int32_t channels, int32_t bytesPerSample);
};

// The stream a streamed source plays: the layer's buffer queue, filled by its
// decoder. The source takes the filled chunks, gives back the device buffers it is
// done with, restarts it for a seek and reads and adds its state bits.
class ALStream
{
  public:
    enum : int32_t
    {
        State_EndOfStream = 1,
        State_DecoderDone = 2,
        State_SourceDone = 4,
    };
    virtual StreamBuffer* PopFilled() = 0;
    // The source is done with the buffer carried by that device buffer.
    virtual void ReleaseByName(int32_t deviceBuffer) = 0;
    // The source restarts (seek): every filled buffer goes back to the free list.
    virtual void ReclaimFilled() = 0;
    virtual int32_t GetState() = 0;
    virtual void AddState(int32_t bits) = 0;
    // A seek the source has restarted for and the decoder has not applied yet.
    virtual void NoteSeekPending() = 0;
    virtual bool SeekPending() = 0;

  protected:
    ~ALStream() = default;
};

// The bus graph a device's block is mixed through: the layer's mixer, which makes
// itself the graph while it exists (g_ALBusGraph, null otherwise: nothing is
// mixed). Its lock is taken before the context's; a source without a bus of its
// own plays into the main bus.
class ALBusGraph
{
  public:
    virtual VXALMutex& Mutex() = 0;
    virtual MixerBus* GetMainBus() = 0;
    virtual AudioBuffer& BusBuffer(MixerBus* bus) = 0;
    virtual void PrepareBlock(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) = 0;
    virtual void MixBlock(float* output, int32_t deviceChannels, int32_t frames) = 0;
    virtual AudioBuffer& SourceScratch() = 0;
    virtual AudioBuffer& DeviceScratch() = 0;
    // The device mixer's clock: steady-clock ns of the last block of the
    // mask-1 device, 0 before the first.
    int64_t lastMixTime = 0;

  protected:
    ~ALBusGraph() = default;
};
extern ALBusGraph* g_ALBusGraph;

// What the layer notes of the mixing: a finished main block for the debug tap,
// the frames of a mixed block, the sources that stopped (each with the voice tag
// it had when it stopped), and the latest tick time a starting source is stamped
// with. Audio_Main fills it in before main; left
// empty nothing is noted and the tick time is 0.
struct ALLayerNotes
{
    void (*tapBlock)(const float* block, uint32_t frames, int32_t channels) = nullptr;
    void (*blockMixed)(uint32_t frames) = nullptr;
    void (*sourcesEnded)(const int32_t* names, const int32_t* tags, int32_t count) = nullptr;
    int64_t (*latestTickTime)() = nullptr;
};
extern ALLayerNotes g_ALLayerNotes;
