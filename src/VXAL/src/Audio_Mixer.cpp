// The mixer, its buses and the library calls on buses, effects and emitters.
//
// Index of this file:
//   [SECTION] the mixer
//   [SECTION] the render pass
//   [SECTION] library calls
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/Audio_Noise.h"

#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

// Mixes the buses' audio into the device block and serves the library calls on buses, effects and
// emitters. Audio reaches a bus's buffer, passes through its effect slots and gain, is added to
// the main bus, and from there goes through the main bus's own chain into the output. Calls find
// buses by handle and effects by id, and changes to bus lists, slots and emitter routing are made
// under the mixer's lock, because the render pass reads them. AudioMixer_Create has to run before
// buses or effects can be made, and AudioMixer_Destroy clears both global pointers before it frees
// the mixer.
AudioMixer* g_AudioMixer = nullptr;

// =============================================================================
// [SECTION] the mixer
// =============================================================================

AudioMixer::AudioMixer() : m_main(new MixerBus(m_nextHandle++))
{
    // The library calls refuse to destroy or clear handle 0 as the main bus, so m_nextHandle must
    // start at 0 and be declared ahead of m_main.
    m_registry.max_load_factor(1.0f);
}

AudioMixer::~AudioMixer() = default;

// Searches the main bus, then the others in order of creation, and takes no lock itself. The mixer
// keeps ownership, so the pointer is good only until DestroyBus removes that bus.
MixerBus* AudioMixer::FindBus(int32_t handle)
{
    if (m_main && m_main->handle == handle) return m_main.get();
    for (const std::unique_ptr<MixerBus>& b : m_buses)
        if (b->handle == handle) return b.get();
    return nullptr;
}

// Returns the new handle, or -1 when the bus cannot be allocated. Handles count upwards and are
// not reused after a bus is destroyed.
int32_t AudioMixer::CreateBus()
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    MixerBus* bus = new (std::nothrow) MixerBus(m_nextHandle);
    if (!bus) return -1;
    // The counter moves only once the bus exists, so a failed allocation uses up no handle.
    ++m_nextHandle;
    m_buses.emplace_back(bus);
    return bus->handle;
}

// Hands the bus's emitters to the main bus before freeing it. The main bus is not in m_buses, so
// passing it here changes nothing.
void AudioMixer::DestroyBus(MixerBus* bus)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    for (size_t i = 0; i < m_buses.size(); ++i)
    {
        if (m_buses[i].get() != bus) continue;
        for (AudioEmitter* e : bus->emitters)
        {
            m_main->emitters.push_back(e);
            AudioEmitter_NoteBus(e, m_main.get());
        }
        // Sources and fading tails that play into it play into the main bus from
        // the next block on; without this they would keep a pointer to a freed bus.
        vxalForgetBus(bus);
        // Erasing the owning pointer frees the bus, so this comes after the last use of its
        // emitter list and after the device layer has dropped it. The caller's pointer is dead
        // from here.
        m_buses.erase(m_buses.begin() + (ptrdiff_t)i);
        return;
    }
}

void AudioMixer::SetEffect(MixerBus* bus, int32_t slot, std::shared_ptr<AudioEffect> effect)
{
    if (slot < 0 || slot > 7) return;
    // Declared outside the locked block so that the replaced effect, if this was its last
    // reference, is destroyed after the lock is released and does not hold up the render pass.
    std::shared_ptr<AudioEffect> old;
    {
        std::lock_guard<VXALMutex> hold(m_mutex);
        old = std::move(bus->slots[slot]);
        bus->slots[slot] = std::move(effect);
    }
}

// Without a current context and device, the result keeps DeviceInfo's default values.
DeviceInfo AudioMixer::CurrentDeviceInfo() const
{
    DeviceInfo info;
    ALCcontext* c = AL_CurrentContext();
    if (c && c->device)
    {
        info.sampleRate = (int32_t)c->device->frequency;
        info.channels = c->device->channelCount;
    }
    return info;
}

int32_t AudioMixer::CreateEffect(int32_t kind, const double* params)
{
    std::shared_ptr<AudioEffect> e = EffectFactory(kind, params, CurrentDeviceInfo());
    if (!e) return -1;
    // The id is read first because the move into the registry leaves e empty.
    const int32_t id = e->GetId();
    try
    {
        m_registry[id] = std::move(e);
    }
    catch (const std::bad_alloc&)
    {
        // If the registry cannot grow, e has not been moved yet and releases the effect on return.
        // Callers take a negative id as failure.
        return -1;
    }
    return id;
}

std::shared_ptr<AudioEffect> AudioMixer::FindEffect(int32_t id)
{
    auto it = m_registry.find(id);
    return it == m_registry.end() ? nullptr : it->second;
}

// Drops only the registry's reference. A bus slot holding the effect keeps it alive and running,
// but its id no longer finds it. An unknown id does nothing.
void AudioMixer::FreeEffect(int32_t id)
{
    m_registry.erase(id);
}

void AudioMixer::SetDeviceInfo(const DeviceInfo& info)
{
    std::lock_guard<VXALMutex> hold(m_mutex);
    for (auto& entry : m_registry)
        entry.second->SetDeviceInfo(info);
}

// Calling it again keeps the existing mixer. The device layer's pointer is set along with the
// global one, so both are null if the allocation fails.
bool AudioMixer_Create()
{
    if (g_AudioMixer) return true;
    g_AudioMixer = new (std::nothrow) AudioMixer;
    g_ALBusGraph = g_AudioMixer;
    return g_AudioMixer != nullptr;
}

void AudioMixer_Destroy()
{
    AudioMixer* m = g_AudioMixer;
    if (!m) return;
    {
        // The lock is held while the device layer forgets each bus and both globals are cleared.
        // It ends with this block, before the delete, because the mutex belongs to the mixer being
        // freed.
        std::lock_guard<VXALMutex> hold(m->Mutex());
        vxalForgetBus(m->GetMainBus());
        for (const std::unique_ptr<MixerBus>& b : m->Buses())
            vxalForgetBus(b.get());
        g_AudioMixer = nullptr;
        g_ALBusGraph = nullptr;
    }
    delete m;
}

// =============================================================================
// [SECTION] the render pass
// =============================================================================

void AudioMixer_AddBlock(float* dst, const float* src, size_t n)
{
    // Overlapping ranges take the one-by-one loop: a group of four loaded ahead would miss sums
    // just written to samples it shares with dst.
    const bool overlap = dst < src + n && src < dst + n;
    size_t i = 0;
    if (!overlap)
    {
        typedef float V4 __attribute__((vector_size(16)));
        // Adds eight samples a turn as two groups of four; with n = 19 this covers 16 and leaves 3
        // to the loop below. Going through memcpy means neither pointer needs 16-byte alignment.
        for (; i + 8 <= n; i += 8)
        {
            V4 a0, a1, b0, b1;
            memcpy(&a0, dst + i, 16);
            memcpy(&a1, dst + i + 4, 16);
            memcpy(&b0, src + i, 16);
            memcpy(&b1, src + i + 4, 16);
            a0 += b0;
            a1 += b1;
            memcpy(dst + i, &a0, 16);
            memcpy(dst + i + 4, &a1, 16);
        }
    }
    for (; i < n; ++i)
        dst[i] += src[i];
}

void AudioMixer::PrepareBlock(int32_t sourceChannels, int32_t deviceChannels, int32_t frames)
{
    // Only the scratch buffers are raised to at least one channel and one frame. Bus buffers get
    // the counts as given, since Process and MixBlock compare against those exact numbers.
    const int32_t f = frames > 1 ? frames : 1;
    m_sourceScratch.Resize(sourceChannels > 1 ? sourceChannels : 1, f);
    m_deviceScratch.Resize(deviceChannels > 1 ? deviceChannels : 1, f);
    m_main->buffer.Resize(deviceChannels, frames);
    for (const std::unique_ptr<MixerBus>& b : m_buses)
        b->buffer.Resize(deviceChannels, frames);
}

void AudioMixer::Process(MixerBus* bus, int32_t channels, int32_t frames)
{
    // Bypass skips the gain as well as the effects. MixBlock still adds the untouched buffer to
    // its target, so a bypassed bus is heard dry rather than muted.
    if (bus->bypass) return;
    // The main bus runs even with no emitters of its own, because the other buses feed it.
    if (bus != m_main.get() && bus->emitters.empty()) return;
    float* data = bus->buffer.Data();
    // A bus created since the last PrepareBlock may not have a buffer of this size yet; it is left
    // out of this block.
    if (!data || bus->buffer.Channels() != channels || bus->buffer.Frames() != frames) return;
    // No sample that is not finite reaches an effect, and an effect that makes
    // one (a gain near the largest double, a filter it overflows) forgets what
    // it kept of it: one such sample would otherwise stay in its memory and
    // silence the bus for the rest of the run.
    const size_t n = (size_t)channels * (size_t)frames;
    AudioBuffer_ZeroNonFinite(data, n);
    // Effects work in place and in slot order, so each one hears the output of the one before it.
    for (const std::shared_ptr<AudioEffect>& e : bus->slots)
        if (e)
        {
            e->Process(data, channels, frames);
            if (AudioBuffer_ZeroNonFinite(data, n)) e->Reset();
        }
    // The gain comes after the effects, so changing it does not alter the level they receive.
    bus->gainStage.Process(data, channels, frames);
    AudioBuffer_ZeroNonFinite(data, n);
}

void AudioMixer::MixBlock(float* output, int32_t channels, int32_t frames)
{
    // When the main buffer does not match the block, n stays 0: the buses are still visited but
    // nothing is added. A matching block of 2 channels and 480 frames gives n = 960.
    const bool sized = channels > 0 && frames > 0 && m_main->buffer.Data() &&
                       m_main->buffer.Channels() == channels && m_main->buffer.Frames() == frames;
    const size_t n = sized ? (size_t)channels * (size_t)frames : 0;
    // Each bus is finished and added to the main bus before the main bus is processed, so the main
    // effects and gain act on the whole sum. Buses do not feed one another.
    for (const std::unique_ptr<MixerBus>& b : m_buses)
    {
        Process(b.get(), channels, frames);
        if (n && b->buffer.Data() && b->buffer.Channels() == channels && b->buffer.Frames() == frames)
            AudioMixer_AddBlock(m_main->buffer.Data(), b->buffer.Data(), n);
    }
    Process(m_main.get(), channels, frames);
    // The result is added to what output already holds, not written over it. With a null output
    // the buses are still processed, so their effects move on in time.
    if (n && output) AudioMixer_AddBlock(output, m_main->buffer.Data(), n);
}

// =============================================================================
// [SECTION] library calls
// =============================================================================

namespace
{
// These helpers record the error text and hand back its code, so a call can check and return in
// one line.
AudioResult NoMixer()
{
    return VXAL_SetError(AudioResult_NotInitialised, "Audio mixer has not been initialised\n");
}
AudioResult NoBus()
{
    return VXAL_SetError(AudioResult_InvalidIndex, "Handle did not map to an existing audio bus\n");
}
AudioResult NoEffect()
{
    return VXAL_SetError(AudioResult_InvalidIndex, "Handle did not map to an existing audio effect\n");
}
AudioResult NullParameter()
{
    return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
}
AudioResult NoEmitter()
{
    return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio emitter\n");
}
} // namespace

AudioResult VXAL_BusCreate(int32_t* handle)
{
    if (!handle) return NullParameter();
    if (!g_AudioMixer) return NoMixer();
    const int32_t h = g_AudioMixer->CreateBus();
    if (h < 0) return VXAL_SetError(AudioResult_Failed, "Out of memory creating an audio bus\n");
    *handle = h;
    return AudioResult_Ok;
}

AudioResult VXAL_BusDestroy(int32_t handle)
{
    if (handle == 0) return VXAL_SetError(AudioResult_InvalidOperation, "Cannot free main audio bus\n");
    // The buses went with the mixer, so destroying one after shutdown counts as done.
    if (!g_AudioMixer) return AudioResult_Ok;
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    g_AudioMixer->DestroyBus(bus);
    return AudioResult_Ok;
}

// Parameter 0 is the bypass switch, read as 1.0 or 0.0, and 1 is the gain. On an error out is left
// as it was.
AudioResult VXAL_BusGetParameter(int32_t handle, int32_t parameter, double* out)
{
    if (!out) return NullParameter();
    if (!g_AudioMixer) return NoMixer();
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    if (parameter == 0)
        *out = bus->bypass ? 1.0 : 0.0;
    else if (parameter == 1)
        *out = bus->gainStage.GetGain();
    else
        return VXAL_SetError(AudioResult_InvalidOperation, "Attempted to get unknown bus parameter\n");
    return AudioResult_Ok;
}

AudioResult VXAL_BusSetParameter(int32_t handle, int32_t parameter, double value)
{
    if (!g_AudioMixer) return NoMixer();
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    // Any value other than zero turns bypass on. The gain is rounded to float precision first, so
    // 0.1 is passed on as about 0.10000000149.
    if (parameter == 0)
        bus->bypass = value != 0.0;
    else if (parameter == 1)
        bus->gainStage.SetGain((double)(float)value);
    else
        return VXAL_SetError(AudioResult_InvalidOperation, "Attempted to set unknown bus parameter\n");
    return AudioResult_Ok;
}

AudioResult VXAL_BusGetEffect(int32_t handle, int32_t slot, int32_t* effectId)
{
    if (!effectId) return NullParameter();
    if (!g_AudioMixer) return NoMixer();
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    *effectId = -1;
    // An empty slot and a slot outside 0 to 7 both report -1 with an Ok result.
    if (slot >= 0 && slot <= 7 && bus->slots[slot]) *effectId = bus->slots[slot]->GetId();
    return AudioResult_Ok;
}

AudioResult VXAL_BusSetEffect(int32_t handle, int32_t slot, int32_t effectId)
{
    if (!g_AudioMixer) return NoMixer();
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    std::shared_ptr<AudioEffect> e = g_AudioMixer->FindEffect(effectId);
    // An unknown id is refused, so this call cannot empty a slot; VXAL_BusClearEffect does that.
    if (!e) return NoEffect();
    g_AudioMixer->SetEffect(bus, slot, std::move(e));
    return AudioResult_Ok;
}

AudioResult VXAL_BusClearEffect(int32_t handle, int32_t slot)
{
    if (!g_AudioMixer) return NoMixer();
    if (slot > 7)
        return VXAL_SetError(AudioResult_InvalidValue, "Attempted to clear a non-existent effect slot\n");
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    // A negative slot is reported like an empty one, while a slot above 7 has already been turned
    // away as an invalid value.
    if (slot < 0 || !bus->slots[slot])
        return VXAL_SetError(AudioResult_InvalidOperation, "Attempted to clear an empty bus slot\n");
    g_AudioMixer->SetEffect(bus, slot, nullptr);
    return AudioResult_Ok;
}

AudioResult VXAL_EffectCreate(int32_t kind, const double* params, int32_t* id)
{
    if (!id) return NullParameter();
    if (!g_AudioMixer) return NoMixer();
    // Unknown kinds are turned away here, so a negative id below can be reported as a lack of
    // memory.
    if (!AudioEffect_KindInfo(kind))
        return VXAL_SetError(AudioResult_InvalidValue, "Value does not map to an audio effect type\n");
    const int32_t e = g_AudioMixer->CreateEffect(kind, params);
    if (e < 0) return VXAL_SetError(AudioResult_Failed, "Out of memory creating an audio effect\n");
    *id = e;
    return AudioResult_Ok;
}

AudioResult VXAL_EffectFree(int32_t id)
{
    if (g_AudioMixer) g_AudioMixer->FreeEffect(id);
    return AudioResult_Ok;
}

AudioResult VXAL_EffectSetParameter(int32_t id, int32_t parameter, double value)
{
    if (!g_AudioMixer) return NoMixer();
    std::shared_ptr<AudioEffect> e = g_AudioMixer->FindEffect(id);
    if (!e) return NoEffect();
    // Bus slots share the effect object, so the change is heard on every bus that holds it.
    e->SetParameter(parameter, value);
    return AudioResult_Ok;
}

AudioResult VXAL_EffectSetSubEffect(int32_t eqId, int32_t index, int32_t subEffectId)
{
    if (!g_AudioMixer) return NoMixer();
    std::shared_ptr<AudioEffect> e = g_AudioMixer->FindEffect(eqId);
    if (!e) return NoEffect();
    // An unknown sub-effect id leaves the slot without a link. The render pass
    // may be running the equaliser: the link changes under the mixer's lock.
    std::shared_ptr<AudioEffect> sub = g_AudioMixer->FindEffect(subEffectId);
    std::lock_guard<VXALMutex> hold(g_AudioMixer->Mutex());
    if (!AudioEffect_SetSubEffect(e.get(), index, sub))
        return VXAL_SetError(AudioResult_InvalidValue,
                             "Value does not map to an equaliser sub-effect slot\n");
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterSetBus(int32_t emitter, int32_t handle)
{
    if (!g_AudioMixer) return NoMixer();
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    AudioEmitter* e = AudioEmitter_Find(emitter);
    if (!e) return NoEmitter();
    // The render pass reads a bus's emitter list, so the move between buses happens under the
    // lock.
    std::lock_guard<VXALMutex> hold(g_AudioMixer->Mutex());
    AudioEmitter_SetBus(e, bus);
    return AudioResult_Ok;
}

AudioResult VXAL_EmitterGetBus(int32_t emitter, int32_t* handle)
{
    if (!handle) return NullParameter();
    const AudioEmitter* e = AudioEmitter_Find(emitter);
    if (!e) return NoEmitter();
    const MixerBus* bus = AudioEmitter_Bus(e);
    *handle = bus ? bus->handle : 0;
    return AudioResult_Ok;
}

AudioResult VXAL_BusGetEmitterCount(int32_t handle, int32_t* count)
{
    if (!count) return NullParameter();
    if (!g_AudioMixer) return NoMixer();
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    *count = (int32_t)bus->emitters.size();
    return AudioResult_Ok;
}

// No capacity is passed: ids must have room for the number VXAL_BusGetEmitterCount gives, with no
// emitter moved onto the bus in between.
AudioResult VXAL_BusGetEmitterIds(int32_t handle, int32_t* ids)
{
    if (!ids) return NullParameter();
    if (!g_AudioMixer) return NoMixer();
    MixerBus* bus = g_AudioMixer->FindBus(handle);
    if (!bus) return NoBus();
    for (size_t i = 0; i < bus->emitters.size(); ++i)
        ids[i] = AudioEmitter_Index(bus->emitters[i]);
    return AudioResult_Ok;
}

AudioResult VXAL_BusClearEmitters(int32_t handle)
{
    if (!g_AudioMixer) return NoMixer();
    if (!g_AudioMixer->FindBus(handle)) return NoBus();
    if (handle == 0)
        return VXAL_SetError(AudioResult_InvalidOperation, "Cannot clear emitters on the main audio bus\n");
    std::lock_guard<VXALMutex> hold(g_AudioMixer->Mutex());
    // The loop walks a copy, so it stays valid when AudioEmitter_SetBus changes the bus's own
    // list.
    const std::vector<AudioEmitter*> moving = g_AudioMixer->FindBus(handle)->emitters;
    for (AudioEmitter* e : moving)
        AudioEmitter_SetBus(e, g_AudioMixer->GetMainBus());
    return AudioResult_Ok;
}

AudioResult VXAL_OutputGetSampleRate(int32_t* rate)
{
    if (!rate) return NullParameter();
    ALCcontext* c = AL_CurrentContext();
    if (!c || !c->device)
        return VXAL_SetError(AudioResult_NotInitialised, "Audio output device has not been initialised\n");
    *rate = (int32_t)c->device->frequency;
    return AudioResult_Ok;
}

// Uses the amplitude scale: 10 gives 20 dB and 0.5 about -6.02 dB. Zero gives minus infinity and a
// negative x gives NaN, both returned with Ok.
AudioResult VXAL_LinToDb(double* out, double x)
{
    if (!out) return NullParameter();
    *out = 20.0 * std::log10(x);
    return AudioResult_Ok;
}

// Undoes VXAL_LinToDb for positive values: 20 dB gives 10 and -6 dB about 0.501.
AudioResult VXAL_DbToLin(double* out, double x)
{
    if (!out) return NullParameter();
    *out = std::pow(10.0, x / 20.0);
    return AudioResult_Ok;
}
