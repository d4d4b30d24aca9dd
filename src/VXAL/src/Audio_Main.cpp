// The library's state and life: VXAL_Init and VXAL_Quit, suspension and device
// pause, the engine-wide settings, the debug queries and the per-frame tick.
//
// Index of this file:
//   [SECTION] state
//   [SECTION] life cycle
//   [SECTION] engine settings
//   [SECTION] debug
//   [SECTION] the tick
#include "VXAL/src/Audio_Main.h"

#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Group.h"

#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Listener.h"
#include "VXAL/src/Audio_Noise.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

// =============================================================================
// [SECTION] state
// =============================================================================

namespace
{
constexpr int32_t kDefaultVoices = 128;
// The most voices the mixer takes: every playing source is mixed into each
// device block, and half as many stream queues (32 KB each) come with them. A
// larger count from a script is set to this one.
constexpr int32_t kMaxVoices = 256;

// The engine's share of the library state: what lives from VXAL_Init to
// VXAL_Quit. Reset by assignment, so a second VXAL_Init starts from the
// counters a fresh process has.
struct VXALState
{
    bool initialised = false;
    ALCdevice_struct* device = nullptr;
    ALCcontext* context = nullptr;
    std::vector<uint32_t> sources;
    int32_t numVoices = kDefaultVoices;
    int32_t voiceIdCounter = 400001;
    int32_t listenerMask = 1;
    int32_t falloffModel = 0;
    float defaultMaxDistance = 100000.0f;
    bool ticked = false;
    int64_t firstTickTime = 0;
    int64_t latestTickTime = 0;
    bool debugMode = false;
    bool debugHeld = false;
    std::vector<QueueEvent> queueEvents;
};
VXALState s_state;
// Read by the device's thread and the tick.
std::atomic<int32_t> s_running{0};
std::atomic<uint64_t> s_mixedFrames{0};

// The end-of-playback intake: written by the device's thread, read by the main
// thread. Its own lock, never taken with the context lock held the other way.
std::mutex& EndedLock()
{
    static std::mutex m;
    return m;
}
std::vector<int32_t>& Ended()
{
    static std::vector<int32_t> names;
    return names;
}

// The debug tap: the device's thread writes the latest block, the main thread
// copies it out on acquire and holds the copy until release.
struct DebugTap
{
    std::mutex lock;
    std::atomic<bool> on{false};
    std::vector<float> latest;
    int32_t frames = 0, channels = 0;
    std::vector<float> held;
};
DebugTap& Tap()
{
    static DebugTap tap;
    return tap;
}

AudioResult CreateSources(int32_t count)
{
    s_state.sources.assign((size_t)count, 0u);
    if (count > 0) vxalGenSources(count, s_state.sources.data());
    VXAL_CheckDeviceError("Generating sources", "VXAL/src/Audio_Main", "Audio_CreateSources", __LINE__);
    return AudioResult_Ok;
}

void DeleteSources(const char* function)
{
    if (s_state.sources.empty()) return;
    vxalSourceStopImmediatev((int32_t)s_state.sources.size(), s_state.sources.data());
    vxalDeleteSources((int32_t)s_state.sources.size(), s_state.sources.data());
    VXAL_CheckDeviceError("Deleting sources", "VXAL/src/Audio_Main", function, __LINE__);
    s_state.sources.clear();
}

// The device distance model of each falloff model.
constexpr int32_t kDistanceModels[9] = {0, 0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006, 0xD007, 0xD008};
} // namespace

int64_t VXAL_FirstTickTime()
{
    return s_state.firstTickTime;
}
int64_t VXAL_LatestTickTime()
{
    return s_state.latestTickTime;
}

void VXAL_MarkSourcesEnded(const int32_t* names, const int32_t* tags, int32_t count)
{
    PlaybackEndQueue_MarkEnded(tags, count);
    // The end-of-playback queue is what the library reads; this record of the
    // latest names serves the device's own checks and must not grow with a
    // game that nobody asks it of.
    constexpr size_t kKept = 1024;
    std::lock_guard<std::mutex> hold(EndedLock());
    std::vector<int32_t>& e = Ended();
    e.insert(e.end(), names, names + count);
    if (e.size() > kKept) e.erase(e.begin(), e.end() - (ptrdiff_t)kKept);
}

int32_t VXAL_TakeEndedSources(int32_t* out, int32_t capacity)
{
    std::lock_guard<std::mutex> hold(EndedLock());
    std::vector<int32_t>& e = Ended();
    const int32_t n = (int32_t)e.size() < capacity ? (int32_t)e.size() : capacity;
    for (int32_t i = 0; i < n; ++i)
        out[i] = e[(size_t)i];
    e.erase(e.begin(), e.begin() + n);
    return n;
}

void VXAL_DebugTapFloats(const float* block, uint32_t frames, int32_t channels)
{
    DebugTap& t = Tap();
    if (!t.on.load(std::memory_order_relaxed) || !block) return;
    const size_t n = (size_t)frames * (size_t)channels;
    std::lock_guard<std::mutex> hold(t.lock);
    t.latest.assign(block, block + n);
    t.frames = (int32_t)frames;
    t.channels = channels;
}

bool VXAL_DebugMode()
{
    return Tap().on.load(std::memory_order_relaxed);
}

void VXAL_NoteBlockMixed(uint32_t frames)
{
    s_mixedFrames.fetch_add(frames, std::memory_order_relaxed);
}
uint64_t VXAL_MixedFrames()
{
    return s_mixedFrames.load(std::memory_order_relaxed);
}

namespace
{
// The device layer below tells the library of its blocks and ended sources, and
// stamps a starting source, through here in every program that links the library.
[[maybe_unused]] const bool s_layerNotesFilled = []
{
    g_ALLayerNotes.tapBlock = [](const float* block, uint32_t frames, int32_t channels)
    {
        if (VXAL_DebugMode()) VXAL_DebugTapFloats(block, frames, channels);
    };
    g_ALLayerNotes.blockMixed = VXAL_NoteBlockMixed;
    g_ALLayerNotes.sourcesEnded = VXAL_MarkSourcesEnded;
    g_ALLayerNotes.latestTickTime = VXAL_LatestTickTime;
    return true;
}();
} // namespace

const uint32_t* VXAL_SourceArray(int32_t* count)
{
    if (count) *count = (int32_t)s_state.sources.size();
    return s_state.sources.data();
}

int32_t VXAL_CurrentFalloffModel()
{
    if (s_state.falloffModel >= 9 || s_state.falloffModel < 0)
    {
        VXAL_Log(AudioLog_Error, "Audio falloff is an unknown model\n");
        return -1;
    }
    return kDistanceModels[s_state.falloffModel];
}

ALCdevice_struct* VXAL_OutputDevice()
{
    return s_state.device;
}

bool VXAL_EngineIsAvailable()
{
    return s_state.initialised;
}

// =============================================================================
// [SECTION] life cycle
// =============================================================================

AudioResult VXAL_SetConfigString(const char* key, const char* value)
{
    if (!key) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    vxalcSetConfigString(nullptr, key, value);
    return AudioResult_Ok;
}

AudioResult VXAL_Init()
{
    if (s_state.initialised) return AudioResult_Ok;
    s_mixedFrames.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(EndedLock());
        Ended().clear();
    }
    if (!AudioMixer_Create()) return VXAL_SetError(AudioResult_Failed, "Audio mixer could not be created\n");
    s_state.device = vxalcOpenDevice();
    s_state.context = s_state.device ? vxalcCreateContext(s_state.device) : nullptr;
    if (!s_state.context)
    {
        vxalcCloseDevice(s_state.device);
        AudioMixer_Destroy();
        s_state = VXALState{};
        return VXAL_SetError(AudioResult_NotInitialised, "Audio output device has not been initialised\n");
    }
    s_state.context->mixScratch.reserve(256);
    vxalcMakeContextCurrent(s_state.context);
    s_state.initialised = true;
    s_running.store(1);
    CreateSources(kDefaultVoices);
    AudioEngine_Get();
    vxalDistanceModel(AL_INVERSE_DISTANCE);
    VXAL_CHECK_DEVICE("Setting distance model", "VXAL_Init");
    vxalListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    const float orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    vxalListenerfv(AL_ORIENTATION, orientation);
    AudioNoise_Reset();
    AudioListener_Reset(true);
    Audio_PrepareGroup(0);
    return AudioResult_Ok;
}

AudioResult VXAL_Quit()
{
    if (!s_state.initialised) return AudioResult_Ok;
    // The device stops pulling first, then the sources and buffers go while
    // their context is still current, then the context itself.
    if (s_state.device) s_state.device->StopPlayback();
    // A group still loading prepares its sounds into this device.
    AudioGroup_JoinLoads();
    AudioSyncGroup_Reset();
    AudioInput_Reset();
    AudioNoise_Reset();
    AudioListener_Reset(false);
    DeleteSources("Audio_DeleteSources");
    // The decoders let go of their queues, then the queues' device buffers go
    // while the context is still current.
    AudioEngine_Destroy();
    Audio_FreeAllBuffers();
    AudioMixer_Destroy();
    vxalcMakeContextCurrent(nullptr);
    vxalcDestroyContext(s_state.context);
    vxalcCloseDevice(s_state.device);
    // The settings were the host's for this start; the next gives its own.
    vxalcSetConfigString(nullptr, nullptr, nullptr);
    s_state = VXALState{};
    s_running.store(0);
    {
        DebugTap& t = Tap();
        std::lock_guard<std::mutex> hold(t.lock);
        t.on.store(false);
        t.latest.clear();
        t.held.clear();
        t.frames = t.channels = 0;
    }
    {
        std::lock_guard<std::mutex> hold(EndedLock());
        Ended().clear();
    }
    return AudioResult_Ok;
}

AudioResult VXAL_Suspend()
{
    s_running.store(0);
    AudioEngine_Suspend();
    return AudioResult_Ok;
}

AudioResult VXAL_Unsuspend()
{
    AudioEngine_Unsuspend();
    if (s_state.initialised) s_running.store(1);
    return AudioResult_Ok;
}

AudioResult VXAL_DevicePause()
{
    vxalcDeviceSuspend();
    return AudioResult_Ok;
}

AudioResult VXAL_DeviceResume()
{
    vxalcDeviceResume();
    return AudioResult_Ok;
}

AudioResult VXAL_SubTick()
{
    // Decoders without threads of their own (threading mode 0) decode here.
    AudioEngine_ProcessDecoders();
    return AudioResult_Ok;
}

// =============================================================================
// [SECTION] engine settings
// =============================================================================

AudioResult VXAL_EngineSetNumVoices(int32_t count)
{
    if (count < 0) count = 0;
    if (count > kMaxVoices) count = kMaxVoices;
    if (count == s_state.numVoices) return AudioResult_Ok;
    VXAL_Log(AudioLog_Info, "Setting audio channel count to %d\n", count);
    s_state.numVoices = count;
    if (!s_state.initialised) return AudioResult_Ok;
    AudioNoise_DeleteAll();
    DeleteSources("VXAL_EngineSetNumVoices");
    AudioEngine_SetNumVoices(count);
    CreateSources(count);
    return AudioResult_Ok;
}

AudioResult VXAL_EngineSetFalloffModel(int32_t model)
{
    if (model < 0 || model > 8)
        return VXAL_SetError(AudioResult_InvalidValue, "Value does not map to an audio falloff model\n");
    vxalDistanceModel(kDistanceModels[model]);
    VXAL_CHECK_DEVICE("Setting distance model", "VXAL_EngineSetFalloffModel");
    s_state.falloffModel = model;
    return AudioResult_Ok;
}

AudioResult VXAL_EngineGetNumEmitters(int32_t* highestIndex, int32_t* tableSize, uint32_t* liveCount)
{
    if (!highestIndex || !tableSize || !liveCount)
        return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    AudioEmitter_Counts(highestIndex, tableSize, liveCount);
    return AudioResult_Ok;
}

// =============================================================================
// [SECTION] debug
// =============================================================================

AudioResult VXAL_EngineSetDebugMode(bool on)
{
    s_state.debugMode = on;
    Tap().on.store(on);
    return AudioResult_Ok;
}

AudioResult VXAL_EngineAcquireDebugSignal(AudioDebugSignal* signal)
{
    if (!signal) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (!s_state.debugMode) return VXAL_SetError(AudioResult_InvalidOperation, "Debug mode is not enabled\n");
    DebugTap& t = Tap();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        // A held block stays as it was until it is released.
        if (!s_state.debugHeld) t.held = t.latest;
        *signal = AudioDebugSignal{t.held.empty() ? nullptr : t.held.data(), t.frames, t.channels};
    }
    s_state.debugHeld = true;
    return AudioResult_Ok;
}

AudioResult VXAL_EngineReleaseDebugSignal(const AudioDebugSignal*)
{
    if (!s_state.debugMode) return VXAL_SetError(AudioResult_InvalidOperation, "Debug mode is not enabled\n");
    s_state.debugHeld = false;
    return AudioResult_Ok;
}

AudioResult VXAL_EngineGetDebugSourceCount(int32_t* count)
{
    if (!count) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    ALContextLock hold;
    if (!hold.context())
        return VXAL_SetError(AudioResult_NotInitialised, "Audio context has not been initialised\n");
    *count = (int32_t)hold.context()->sources.size();
    return AudioResult_Ok;
}

AudioResult VXAL_EngineGetDebugInfo(AudioDebugSourceInfo* rows)
{
    if (!rows) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    ALContextLock hold;
    ALCcontext* c = hold.context();
    if (!c) return VXAL_SetError(AudioResult_NotInitialised, "The audio context has not been initialised\n");
    for (size_t i = 0; i < c->sources.size(); ++i)
    {
        const ALsource* s = c->sources[i];
        AudioDebugSourceInfo& r = rows[i];
        const ALbuffer* b = s->currentBuffer;
        r.name = s->name;
        r.bufferId = b ? b->name : -1;
        r.bufferName = b && !b->nameText.empty() ? b->nameText.c_str() : "none";
        r.busId = s->outputBus ? s->outputBus->handle : -1;
        r.sourceType = s->sourceType;
        r.gain = (int32_t)(s->currentGain * 65535.0f);
        r.position = s->positionFrames;
        r.progress = b && b->frames ? (float)s->positionFrames / (float)b->frames : 0.0f;
        switch (s->state)
        {
        case AL_INITIAL: r.state = 0; break;
        case AL_WAITING: r.state = 1; break;
        case AL_PLAYING: r.state = 2; break;
        case AL_PAUSED: r.state = 3; break;
        case AL_STOPPING: r.state = 4; break;
        case AL_STOPPED: r.state = 5; break;
        default: break;
        }
    }
    return AudioResult_Ok;
}

// =============================================================================
// [SECTION] the tick
// =============================================================================

AudioResult VXAL_Tick()
{
    if (s_running.load() == 0) return AudioResult_Ok;
    const int64_t now = VXAL_SteadyNowNs();
    if (!s_state.ticked) s_state.firstTickTime = now;
    s_state.ticked = true;
    s_state.latestTickTime = now;
    // The blocks the clock has made due are mixed by now, whichever thread gets
    // there: under a fake clock a frame sees the same mix every run.
    vxalcDeviceMixDue(s_state.device);
    AudioListener_Update();
    // Played queue blocks are released before the voices are reaped: a queue
    // voice that ran dry still has its finished blocks on record.
    AudioQueue_Tick();
    AudioNoise_Tick();
    AudioNoise_CollectDecoders();
    AudioSyncGroup_Tick();
    AudioGroup_TickAll();
    return AudioResult_Ok;
}

int32_t VXAL_GlobalListenerMask()
{
    return s_state.listenerMask;
}

AudioResult VXAL_ListenerGetGlobalMask(int32_t* mask)
{
    if (!mask) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *mask = s_state.listenerMask;
    return AudioResult_Ok;
}

AudioResult VXAL_ListenerSetGlobalMask(int32_t mask)
{
    s_state.listenerMask = mask;
    return AudioResult_Ok;
}

void VXAL_PushQueueEvent(const QueueEvent& event)
{
    s_state.queueEvents.push_back(event);
}

AudioResult VXAL_QueueGetEventCount(int32_t* count)
{
    if (!count) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *count = (int32_t)s_state.queueEvents.size();
    return AudioResult_Ok;
}

AudioResult VXAL_QueueGetEvents(QueueEvent* events)
{
    if (!events) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    for (size_t i = 0; i < s_state.queueEvents.size(); ++i)
        events[i] = s_state.queueEvents[i];
    s_state.queueEvents.clear();
    return AudioResult_Ok;
}
