// The biquad effects (high-pass, low-pass, peaking band, low and high shelf) and
// the eight-band equaliser that runs other registered effects as one.
//
// Coefficients follow the Audio EQ Cookbook in double precision (the shelves use
// q where the cookbook has the shelf slope); the filter runs in direct form I
// with single-precision state per channel (up to 8). Process reads the five
// coefficients once per block. Frequencies are clamped to 10 .. 0.45 x the
// device rate. While no device is open (rate 0) the coefficients stay a pass-
// through; a device whose half rate the stored frequency reaches clamps it again.
//
// The equaliser holds non-owning links to up to eight effects and runs them in
// slot order on the block; bypassed, it still runs them (their state follows the
// signal) and then restores its input.
#pragma once
#include "VXAL/src/Audio_Buffer.h"
#include "VXAL/src/Audio_Effects.h"

#include <memory>

class BiquadEffect : public AudioEffect
{
  public:
    // params: bypass, cutoff or freq, q, and for the band kinds gain.
    BiquadEffect(int32_t kind, const double* params, const DeviceInfo& info);
    void SetDeviceInfo(const DeviceInfo& info) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return m_kind; }
    void Reset() override;

    double Frequency() const { return m_freq; }
    double Q() const { return m_q; }
    double Gain() const { return m_gain; }
    int32_t SampleRate() const { return m_rate; }
    // b0, b1, b2, a1, a2, divided by a0.
    void Coefficients(double out[5]) const;

  private:
    void Compute();
    int32_t m_kind;
    int32_t m_rate = 0;
    double m_freq = 10.0;
    double m_q = 1.0;
    double m_gain = 1.0;
    double m_b0 = 1.0, m_b1 = 0.0, m_b2 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
    float m_x1[8] = {}, m_x2[8] = {}, m_y1[8] = {}, m_y2[8] = {};
};

class EQEffect final : public AudioEffect
{
  public:
    explicit EQEffect(const double* params);
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParameter(int32_t id, double value) override;
    int32_t Kind() const override { return AudioEffect_EQ; }
    void Reset() override; // its sub-effects'
    // Index outside 0..7: nothing changes.
    void SetSubEffect(int32_t index, const std::shared_ptr<AudioEffect>& effect);
    std::shared_ptr<AudioEffect> GetSubEffect(int32_t index) const;

  private:
    std::weak_ptr<AudioEffect> m_subEffects[8];
    AudioBuffer m_saved;
};
