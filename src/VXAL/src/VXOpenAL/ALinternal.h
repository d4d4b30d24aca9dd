// The device layer's objects as its own files and the mixer see them: devices,
// the context, sources and buffers (fields in the order the layer keeps them).
#pragma once
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/VXOpenAL/ALlayer.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The host capture's device list ("" without a host capture).
const char* ALcapture_DeviceList();

// ---- devices ---------------------------------------------------------------------------
struct ALCdevice_struct
{
    ALCdevice_struct();
    virtual ~ALCdevice_struct() = default;
    virtual void SetChannelOrder();
    virtual void DeviceOpen(const char*) {}
    virtual void DeviceClose() {}
    virtual void DeviceReset() {}
    virtual void StartPlayback() {}
    virtual void StopPlayback() {}
    virtual void Suspend() {}
    virtual void Resume() {}
    virtual void CaptureStart() {}
    virtual void CaptureStop() {}
    virtual void CaptureSamples(void*, int32_t) {}
    virtual int32_t AvailableSamples() { return 0; }
    // The null device's clock-driven blocks; nothing elsewhere.
    virtual int32_t MixDue() { return 0; }
    virtual bool IsNull() const { return false; }

    int32_t format = AL_FORMAT_STEREO16;
    uint32_t frequency = 48000;
    uint32_t updateSize = 1600;
    int32_t deviceMask = 1;
    int32_t channelCount = 2;
    int32_t channelOrder[9] = {};
    float panning[512][9] = {};
    bool catchUp = false;
};

// The speaker arrangement, channel count and panning table of the device's
// format, then its output channel order.
void InitPanning(ALCdevice_struct* device);
// The "layout" setting over an arrangement: "name = degrees" entries separated
// by commas move speakers; then the arrangement is sorted by angle.
void AL_ApplySpeakerLayout(float* angles, int32_t* channels, int32_t entries, const char* value);

// ---- buffers ------------------------------------------------------------------------------
struct ALbuffer
{
    ALbuffer* listNext = nullptr;
    ALbuffer* listPrev = nullptr;
    ALbuffer* queueNext = nullptr;
    ALbuffer* queuePrev = nullptr;
    const void* data = nullptr;
    uint32_t size = 0;
    int32_t format = 0;
    int32_t rate = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t frames = 0;
    bool ownsData = false;
    int32_t name = 0;
    std::string nameText;
    const void* markers = nullptr;
    bool queued = false; // in a source's queue: a buffer sits in at most one
};

// Loop points in frames over a buffer of frames at rate, from seconds: the start
// below the end, the end within the buffer (0 seconds: its end).
void AL_SetLoopStartSeconds(uint32_t* start, uint32_t end, uint32_t frames, int32_t rate, double seconds);
void AL_SetLoopEndSeconds(uint32_t start, uint32_t* end, uint32_t frames, int32_t rate, double seconds);

// ---- sources ----------------------------------------------------------------------------------
struct ALsource
{
    ALbuffer* queueHead = nullptr;
    ALbuffer* queueTail = nullptr;
    ALStream* stream = nullptr;
    int32_t buffersQueued = 0;
    int32_t buffersProcessed = 0;
    bool keepProcessed = false;
    int32_t listenerMask = 1;
    int32_t name = 0;
    int32_t state = AL_INITIAL;
    int32_t heldState = 0;
    bool needsInit = false;
    bool nonSpatial = false;
    float currentGains[9] = {};
    float lastDopplerRatio = 0.0f;
    int64_t playTime = 0;
    int32_t startedFrames = 0;
    float pitch = 1.0f;
    float currentGain = 1.0f;
    float targetGain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.4028235e38f;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    bool sourceRelative = false;
    bool looping = false;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t positionFrames = 0;
    uint32_t fraction = 0; // of a frame, in 1/16384
    float dopplerFactor = 1.0f;
    ALbuffer* currentBuffer = nullptr;
    int32_t sourceType = AL_UNDETERMINED;
    float stepRatio = 0.0f;
    MixerBus* outputBus = nullptr;
    ALsource* leader = nullptr;
    std::unordered_set<ALsource*> linked;
    bool inList = false; // in the context's source list (not on the free list)
    int32_t voiceTag = 0;
    bool fadeIn = false; // the next block rises from silence (after a cut)
    // The source's own loop points over loopBuffer (the buffer they were set
    // for): voices of one sound share its buffer, never their points. Any other
    // buffer (a stream's chunks) loops over its own points.
    const ALbuffer* loopBuffer = nullptr;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;

    ALsource() { linked.max_load_factor(1.0f); }
};

// The loop points the source plays buffer b with.
inline void AL_LoopOf(const ALsource* s, const ALbuffer* b, uint32_t* start, uint32_t* end)
{
    if (b == s->loopBuffer)
        *start = s->loopStart, *end = s->loopEnd;
    else
        *start = b->loopStart, *end = b->loopEnd;
}

// The last few milliseconds of a source that was cut (paused, stopped at once,
// moved by a seek), rendered when it was cut and faded out over the next blocks
// into its bus, so the cut leaves no edge; the source itself is free at once.
struct ALTail
{
    float samples[512 * 2] = {}; // frames x channels, resampled to the device rate
    int32_t channels = 0;
    int32_t length = 0; // frames of the fade
    int32_t frames = 0; // frames rendered (0: the slot is free)
    int32_t done = 0;   // frames mixed so far
    int32_t mask = 1;
    float gains[9] = {};
    MixerBus* bus = nullptr;
};

// ---- the context --------------------------------------------------------------------------------------
struct ALCcontext
{
    explicit ALCcontext(ALCdevice_struct* d);

    int32_t error = 0;
    int32_t distanceModel = 0;
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerForward[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    int32_t playMask = 1;
    VXALMutex lock;
    std::vector<ALsource*> sources;
    int32_t nextSourceName = 1;
    std::vector<ALsource*> freeSources; // the most recently freed last
    std::unordered_set<ALsource*> active;
    std::vector<int32_t> stoppedSourceNames;
    std::vector<int32_t> stoppedTags; // the voice each stopped name played for
    std::vector<int32_t> handedNames, handedTags; // the mixing thread's, while it hands them on
    std::unordered_map<int32_t, std::deque<int32_t>> processedIds;
    ALbuffer* buffersHead = nullptr;
    ALbuffer* buffersTail = nullptr;
    int32_t nextBufferName = 1;
    ALCdevice_struct* device = nullptr;

    // Lookups by name: sources by name - 1 (names are never handed out twice),
    // buffers in a map.
    std::vector<ALsource*> sourcesByName;
    std::unordered_map<int32_t, ALbuffer*> buffersByName;
    // The mixer's walk of the active set, kept between blocks so a block does not
    // allocate.
    std::vector<ALsource*> mixScratch;
    // Fading tails of cut sources; slots are reused, grown on the game thread.
    std::vector<ALTail> tails;
};

ALCcontext* AL_CurrentContext();
void AL_SetError(ALCcontext* context, int32_t code);
ALsource* AL_FindSource(ALCcontext* context, uint32_t name); // in the list only
ALbuffer* AL_FindBuffer(ALCcontext* context, uint32_t name);
// Holds the current context's lock for a scope; context() is null without one.
class ALContextLock
{
  public:
    ALContextLock();
    ~ALContextLock();
    ALContextLock(const ALContextLock&) = delete;
    ALContextLock& operator=(const ALContextLock&) = delete;
    ALCcontext* context() const { return m_context; }

  private:
    ALCcontext* m_context;
};

void StopSource(ALCcontext* context, ALsource* source);
void ALsource_UnqueueProcessed(ALCcontext* context, ALsource* source);
void ALsource_ReleaseStream(ALsource* source);
void ALsource_Hold(ALCcontext* context, ALsource* source);
void ALsource_Restart(ALCcontext* context, ALsource* source);
void ALsource_StartLinked(ALCcontext* context, ALsource* leader);
void BufferNewData(ALCcontext* context, ALsource* source);
// A heard source about to be cut leaves a tail that fades out what it would
// have played next; the cut source then rises from silence when it plays again.
void ALsource_Declick(ALCcontext* context, ALsource* source);
// The stream has nothing more to give: its decoder let go, or it reached its end
// with no seek on its way.
bool StreamEnded(ALStream* stream);
// Frees a context's sources and buffers (its destruction and the library's quit).
void AL_FreeContextObjects(ALCcontext* context);

// ---- the mixer's entries ---------------------------------------------------------------------------------
// Renders frames into out in the device's format (nothing without a context
// or the library's mixer); pan 1 pans, 0 gives every output the same gain.
void MixDevice(ALCdevice_struct* device, void* out, uint32_t frames, int32_t pan);
// After a block: moves the playing sources on by the frames rendered, handles
// loops, queues, ends and fades, and hands the stopped sources' names to the
// end-of-playback queue.
void UpdateSources(ALCdevice_struct* device, uint32_t frames);
// The step per output frame in 1/16384 of a frame.
int32_t AL_SourceStep(const ALsource* source, const ALbuffer* buffer, const ALCdevice_struct* device);
// Adds E frames of S-channel samples into C-channel dst with gains ramped from
// current to target over R frames (R 0: the current gains throughout).
void MixSource(const ALCdevice_struct* device, int32_t S, const float* src, int32_t C, float* dst,
               const float* current, const float* target, int32_t R, int32_t E);
// One gain per output channel index (9, zero past the channel count) and the
// doppler ratio of a source for the block; returns the gain before panning.
float CalcSourceParams(const ALsource* source, const ALCcontext* context, const ALCdevice_struct* device,
                       float* gains, float* dopplerRatio, int32_t pan, float gain);
