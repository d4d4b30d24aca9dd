// The library's mixer: the main bus (handle 0) and the other buses, each with
// eight effect slots, a bypass switch and its own gain stage; the effect
// registry; the render pass's scratch blocks.
//
// Lock order everywhere: the mixer's mutex first, then the device context's
// lock (the render pass holds both for a block in that order; a bus change
// that re-points sources takes them in the same order). Registry operations run
// on the main thread only and the render pass never reads the registry.
//
// One mixer exists from VXAL_Init to VXAL_Quit (g_AudioMixer, null otherwise; it
// is the device layer's g_ALBusGraph as long);
// its bus handle counter starts again with it, so the main bus of every run is
// handle 0.
#pragma once
#include "VXAL/src/Audio_Buffer.h"
#include "VXAL/src/Audio_Effects.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/VXOpenAL/ALlayer.h"

#include <memory>
#include <unordered_map>
#include <vector>

struct AudioEmitter;

struct MixerBus
{
    explicit MixerBus(int32_t h) : handle(h) {}
    int32_t handle;
    bool bypass = false;
    GainEffect gainStage; // never registered
    std::shared_ptr<AudioEffect> slots[8];
    AudioBuffer buffer;
    std::vector<AudioEmitter*> emitters; // non-owning, in routing order
};

// The bus graph the device layer mixes a block through (ALBusGraph).
class AudioMixer final : public ALBusGraph
{
  public:
    AudioMixer();
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    VXALMutex& Mutex() override { return m_mutex; }
    MixerBus* GetMainBus() override { return m_main.get(); }
    AudioBuffer& BusBuffer(MixerBus* bus) override { return bus->buffer; }
    MixerBus* FindBus(int32_t handle);
    int32_t CreateBus(); // -1 when memory ran out
    void DestroyBus(MixerBus* bus);
    void SetEffect(MixerBus* bus, int32_t slot, std::shared_ptr<AudioEffect> effect);

    // Registry: -1 for a kind outside 0..11 or when memory ran out.
    int32_t CreateEffect(int32_t kind, const double* params);
    std::shared_ptr<AudioEffect> FindEffect(int32_t id);
    void FreeEffect(int32_t id);
    void SetDeviceInfo(const DeviceInfo& info);
    DeviceInfo CurrentDeviceInfo() const;

    // The render pass, under the mixer's mutex.
    void PrepareBlock(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) override;
    void MixBlock(float* output, int32_t deviceChannels, int32_t frames) override;
    AudioBuffer& SourceScratch() override { return m_sourceScratch; }
    AudioBuffer& DeviceScratch() override { return m_deviceScratch; }

    const std::vector<std::unique_ptr<MixerBus>>& Buses() const { return m_buses; }

  private:
    void Process(MixerBus* bus, int32_t channels, int32_t frames);
    VXALMutex m_mutex;
    int32_t m_nextHandle = 0;
    std::unique_ptr<MixerBus> m_main;
    std::vector<std::unique_ptr<MixerBus>> m_buses;
    AudioBuffer m_sourceScratch;
    AudioBuffer m_deviceScratch;
    std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> m_registry;
};

extern AudioMixer* g_AudioMixer;
// Made by VXAL_Init and taken down by VXAL_Quit; tests of the device layer that
// run without the library make one with these.
bool AudioMixer_Create();
void AudioMixer_Destroy();

// dst[i] += src[i] for n floats, eight at a time when the ranges do not overlap.
void AudioMixer_AddBlock(float* dst, const float* src, size_t n);
