// The audio library's effects: the base class every bus slot runs, the two
// parameter smoothers, the one table of the twelve kinds with their parameter
// ids, defaults and ranges, and the gain, compressor and bitcrusher effects
// (the filters are in Audio_Filters, delay, reverb and tremolo in
// Audio_TimeEffects; the factory makes every kind).
//
// Processing contract: Process gets frames x channels interleaved floats and
// transforms them in place; frames <= 0 changes nothing. Smoothed and ramped
// parameters advance once per frame before the frame is processed, also while
// the effect is bypassed; a bypassed effect returns its input exactly.
// Samples and per-channel state are single precision, coefficient and gain
// arithmetic double, rounded to single precision where a sample is stored.
//
// SetParameter runs on the game thread without the mixer lock while Process runs
// on the render thread under it: every parameter is one word written whole, the
// compressor's time and level settings are atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

struct DeviceInfo
{
    int32_t sampleRate = 0; // 0 while no output device is open
    int32_t channels = 0;
};

class DeviceDependent
{
  public:
    virtual void SetDeviceInfo(const DeviceInfo& info) = 0;
    virtual ~DeviceDependent() = default;
};

// Every effect object ever constructed, of any kind, draws the next id (a
// process-wide counter that is never reset), the bus gain stages too.
class AudioEffect : public DeviceDependent
{
  public:
    AudioEffect();
    void SetDeviceInfo(const DeviceInfo&) override {}
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    // Id 0 is bypass for every kind; an id the kind lacks changes nothing.
    virtual void SetParameter(int32_t id, double value) = 0;
    // Forgets the past samples the effect keeps (lines, filter memory, held
    // values, envelopes): the mixer calls it when a block it processed came out
    // with a sample that is not finite, so none stays in the effect.
    virtual void Reset() {}
    // The kind's number in the table below.
    virtual int32_t Kind() const = 0;

    int32_t GetId() const { return m_id; }
    void SetBypass(double value);
    bool Bypassed() const { return m_bypass; }

  protected:
    int32_t m_id;
    bool m_bypass = false;
};

// A one-pole 200 Hz low-pass at 48 kHz over a parameter, stepped once per frame;
// the constants do not follow the device rate.
struct OnePoleSmoother
{
    double target = 0.0;
    double b = 0.02584021599565367;
    double a = 0.9741597840043463;
    double current = 0.0;
    void Jump(double v) { target = current = v; }
    void Next();
};

// A parameter ramped linearly over 720 frames, whatever the device rate.
struct LinearRamp
{
    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    int32_t framesLeft = 0;
    int32_t length = 720;
    void Jump(float v);
    void Set(double clamped);
    void Next();
};

// ---- the kinds -----------------------------------------------------------------------------
enum AudioEffectKind : int32_t
{
    AudioEffect_Bitcrusher = 0,
    AudioEffect_Delay = 1,
    AudioEffect_Gain = 2,
    AudioEffect_HPF2 = 3,
    AudioEffect_LPF2 = 4,
    AudioEffect_Reverb1 = 5,
    AudioEffect_Tremolo = 6,
    AudioEffect_PeakEQ = 7,
    AudioEffect_HiShelf = 8,
    AudioEffect_LoShelf = 9,
    AudioEffect_EQ = 10,
    AudioEffect_Compressor = 11,
    AudioEffect_KindCount = 12,
};

struct AudioEffectParamInfo
{
    const char* name;
    double defaultValue;
    double lo, hi; // the runner's clamp; the library's unless a kind says otherwise
    bool integer;  // the runner floors the value
};

struct AudioEffectKindInfo
{
    const char* className;
    const char* prototype; // the script struct's prototype name
    int32_t paramCount;    // bypass (id 0) included
    AudioEffectParamInfo params[7];
};

// Indexed by kind; null outside 0..11.
const AudioEffectKindInfo* AudioEffect_KindInfo(int32_t kind);

// Creates an effect of a kind from its parameter record (paramCount doubles in
// id order, bypass first; null: the table's defaults) with its reference-count
// block in one allocation. Null for a kind outside 0..11 or when memory runs out.
std::shared_ptr<AudioEffect> EffectFactory(int32_t kind, const double* params, const DeviceInfo& info);
// Links sub-effect index 0..7 of an equaliser to an effect (null: none). The
// link never keeps the effect alive. False when eq is not an equaliser or the
// index is outside 0..7.
bool AudioEffect_SetSubEffect(AudioEffect* eq, int32_t index, const std::shared_ptr<AudioEffect>& sub);
// The effect that sub-effect index of an equaliser links to (null when none or gone).
std::shared_ptr<AudioEffect> AudioEffect_GetSubEffect(AudioEffect* eq, int32_t index);

// ---- gain, compressor, bitcrusher ---------------------------------------------------------------
// A gain set while it plays ramps linearly across the next block it processes,
// from the gain the last block ended at to the new one (as a voice's gain
// does), so a fade made of a change every step has no steps at the block edges;
// a block with no change since the last one is scaled at the one gain, and the
// first block the effect processes starts at the gain it has by then.
class GainEffect final : public AudioEffect
{
  public:
    GainEffect(); // unity, the bus gain stage
    explicit GainEffect(const double* params);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return AudioEffect_Gain; }
    void SetGain(double value);
    double GetGain() const { return m_target.load(std::memory_order_relaxed); }

  private:
    std::atomic<double> m_target{1.0}; // written by the game thread
    double m_current = 1.0;            // the render thread's: where the last block ended
    bool m_processed = false;          // the render thread's
};

// A coefficient for time t at rate r is exp(-1 / (r t)).
struct EnvelopeFollower
{
    double attackCoefficient = 0.0;
    int32_t attackRate = 0;
    double releaseCoefficient = 0.0;
    int32_t releaseRate = 0;
    double attackTime = 0.0;
    double releaseTime = 0.0;
    void Init(int32_t rate, double attack, double release);
    void SetAttack(double t);
    void SetRelease(double t);
    double Next(double x, double previous) const;
};

// Feed-forward hard-knee peak compressor; the envelope is the overshoot in dB,
// followed per frame. The follower keeps the rate it was built with.
class CompressorEffect final : public AudioEffect
{
  public:
    CompressorEffect(const double* params, const DeviceInfo& info);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return AudioEffect_Compressor; }
    void Reset() override { m_envelope = 0.0; }
    double Threshold() const { return m_threshold.load(); }
    double Ratio() const { return m_ratio.load(); }
    double Attack() const { return m_attack.load(); }
    double Release() const { return m_release.load(); }
    double Envelope() const { return m_envelope; }

  private:
    void Apply(int32_t id, double value, bool jump);
    OnePoleSmoother m_ingain;
    std::atomic<double> m_threshold{0.125};
    std::atomic<double> m_ratio{4.0};
    std::atomic<double> m_attack{0.05};
    std::atomic<double> m_release{0.25};
    OnePoleSmoother m_outgain;
    double m_envelope = 0.0;
    EnvelopeFollower m_follower;
};

// Quantises to resolution bits and holds every factor-th frame, with a dry/wet
// mix; factor and resolution are read once per block, holds span blocks.
class BitcrusherEffect final : public AudioEffect
{
  public:
    explicit BitcrusherEffect(const double* params);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return AudioEffect_Bitcrusher; }
    void Reset() override;
    int32_t Factor() const { return m_factor; }
    int32_t Resolution() const { return m_resolution; }

  private:
    void Apply(int32_t id, double value, bool jump);
    OnePoleSmoother m_gain;
    int32_t m_factor = 20;
    int32_t m_resolution = 8;
    LinearRamp m_mix;
    double m_held[8] = {};
    int32_t m_holdCounter = 0;
};
