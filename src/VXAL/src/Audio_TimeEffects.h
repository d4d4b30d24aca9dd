// The effects that work over time: a feedback delay with an interpolated read
// position, a Schroeder-Moorer reverberator with the Freeverb comb and all-pass
// tunings, and a tremolo with one table-driven LFO per channel.
//
// Delay and reverb size their lines from the device (through the allocator
// hooks, zero-filled): the delay holds five seconds plus one frame per channel,
// the reverb eight combs and four all-passes per channel (up to 8), the odd
// channels spread by 23 samples. A device change silences the lines; the tremolo
// realigns its channels to channel 0 plus their offsets. A zero rate never
// reaches a coefficient or an LFO increment.
#pragma once
#include "VXAL/src/Audio_Buffer.h"
#include "VXAL/src/Audio_Effects.h"

// Interleaved channels x frames with one write position per channel.
class DelayLine : public AudioBuffer
{
  public:
    ~DelayLine();
    // Silences the line at the new size; positions kept while there are enough.
    bool Resize(int32_t channels, int32_t frames);
    int32_t* Positions() { return m_positions; }
    int32_t PositionCount() const { return m_positionCount; }

  private:
    bool EnsurePositions(int32_t count);
    int32_t* m_positions = nullptr;
    int32_t m_positionCount = 0;
    void (*m_release)(void*) = nullptr;
};

class DelayEffect final : public AudioEffect
{
  public:
    DelayEffect(const double* params, const DeviceInfo& info);
    void SetDeviceInfo(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return AudioEffect_Delay; }
    void Reset() override;
    const DelayLine& Line() const { return m_line; }

  private:
    LinearRamp m_time, m_feedback, m_mix;
    DelayLine m_line;
    int32_t m_rate = 0;
};

struct ReverbComb
{
    float* line = nullptr;
    int32_t length = 0;
    int32_t index = 0;
    float damp1 = 0.0f, damp2 = 0.0f, feedback = 0.0f, store = 0.0f;
};
struct ReverbAllpass
{
    float* line = nullptr;
    int32_t length = 0;
    int32_t index = 0;
    float feedback = 0.0f;
};

class Reverb1Effect final : public AudioEffect
{
  public:
    Reverb1Effect(const double* params, const DeviceInfo& info);
    ~Reverb1Effect() override;
    void SetDeviceInfo(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return AudioEffect_Reverb1; }
    void Reset() override;
    const ReverbComb& Comb(int32_t i) const { return m_combs[i]; }
    const ReverbAllpass& Allpass(int32_t i) const { return m_allpasses[i]; }
    int32_t Channels() const { return m_channels; }

  private:
    void ApplyTuning(int32_t channel);
    void FreeChannel(int32_t channel);
    bool AllocChannel(int32_t channel, double scale);
    ReverbComb m_combs[64];
    ReverbAllpass m_allpasses[32];
    LinearRamp m_mix;
    float m_roomSize = 0.0f;
    float m_damp = 0.0f;
    int32_t m_rate = 0;
    int32_t m_channels = 0;
    void (*m_release)(void*) = nullptr;
};

struct LFO
{
    int32_t sampleRate = 48000;
    int32_t shape = 0;
    double frequency = 1.0;
    double phase = 0.0;
    double increment = 0.0;
    double phaseOffset = 0.0;
    void SetSampleRate(int32_t rate);
    void SetFrequency(double f);
    void SetPhaseOffset(double x);
    void SetShape(int32_t s);
    void SetPhase(double x, bool addOffset);
    double GetPhase() const { return phase; }
    double Tick();
};

class TremoloEffect final : public AudioEffect
{
  public:
    TremoloEffect(const double* params, const DeviceInfo& info);
    void SetDeviceInfo(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return AudioEffect_Tremolo; }
    const LFO& Lfo(int32_t i) const { return m_lfos[i]; }

  private:
    OnePoleSmoother m_intensity;
    LFO m_lfos[8];
};
