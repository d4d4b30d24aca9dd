// The biquads against the cookbook's closed forms (steady-state sine gains at
// the frequencies where each form is known) and sample by sample against sox's
// biquad with the same coefficients; the frequency clamps and device changes;
// the equaliser's chain and bypass.
#include "VXAL/src/Audio_Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// The vector is taken by value, so its storage lives until EffectFactory returns. Index 0 stays 0
// in the filter cases; indices 1, 2 and 3 carry frequency, q and gain in the order the tests below
// pass them.
std::shared_ptr<AudioEffect> Make(int32_t kind, std::vector<double> params, int32_t rate = 48000)
{
    return EffectFactory(kind, params.data(), DeviceInfo{rate, 1});
}

// The RMS gain of a mono sine of frequency f through the effect, measured after
// it settled.
double SineGain(AudioEffect& e, double f, int32_t rate = 48000)
{
    // At 48000 Hz the first second is thrown away and the next 24000 samples are measured. A 1000
    // Hz tone fits exactly 500 cycles in there, so the phase does not bias the ratio.
    const int32_t settle = rate, measure = rate / 2;
    std::vector<float> block((size_t)(settle + measure));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (float)(0.25 * std::sin(2.0 * kPi * f * (double)i / rate));
    // Process overwrites the block, so the input is kept aside for the denominator.
    std::vector<float> in = block;
    e.Process(block.data(), 1, (int32_t)block.size());
    double a = 0, b = 0;
    for (size_t i = (size_t)settle; i < block.size(); ++i)
        a += (double)in[i] * in[i], b += (double)block[i] * block[i];
    // Both sums run over the same samples, so the count cancels and the root of the ratio is
    // already the RMS gain.
    return std::sqrt(b / a);
}

// A constant (f 0) or alternating (Nyquist) input after settling.
double EdgeGain(AudioEffect& e, bool nyquist)
{
    // SineGain cannot cover these two ends: a sine at 0 Hz is all zeros and one sampled at Nyquist
    // is almost so, which would leave 0/0. Here the settled output has constant magnitude, so the
    // last sample is enough, and fabs drops the alternating sign.
    std::vector<float> block(48000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = nyquist ? (i % 2 ? -0.25f : 0.25f) : 0.25f;
    e.Process(block.data(), 1, (int32_t)block.size());
    return std::fabs(block.back()) / 0.25;
}

TEST(AudioFilters, EachFormMeetsItsClosedFormGain)
{
    const double gain = 4.0; // +12 dB
    struct Case
    {
        int32_t kind;
        std::vector<double> params;
        double at; // Hz; 0 DC, -1 Nyquist
        double expected;
    } cases[] = {
        {AudioEffect_LPF2, {0, 1000, 2.5}, 1000, 2.5},   // |H| at cutoff is q
        {AudioEffect_HPF2, {0, 3000, 1.5}, 3000, 1.5},
        {AudioEffect_LPF2, {0, 1000, 1}, 0, 1.0},        // passes DC
        {AudioEffect_HPF2, {0, 1000, 1}, 0, 0.0},        // stops DC
        {AudioEffect_PeakEQ, {0, 2000, 1, gain}, 2000, gain},
        {AudioEffect_LoShelf, {0, 300, 1, gain}, 0, gain},
        {AudioEffect_LoShelf, {0, 300, 1, gain}, -1, 1.0},
        {AudioEffect_HiShelf, {0, 5000, 1, gain}, -1, gain},
        {AudioEffect_HiShelf, {0, 5000, 1, gain}, 0, 1.0},
    };
    for (const Case& c : cases)
    {
        std::shared_ptr<AudioEffect> e = Make(c.kind, c.params);
        // The marker picks the helper: 1000 gives a sine, 0 the constant input and -1 the
        // alternating one.
        const double g = c.at > 0 ? SineGain(*e, c.at) : EdgeGain(*e, c.at < 0);
        // The tolerance is 1% of the expected gain but not below 0.01. A gain of 4 may be off by
        // 0.04, while the expected 0 of the high-pass at DC would otherwise allow no error.
        EXPECT_NEAR(g, c.expected, 0.01 * std::max(1.0, c.expected))
            << AudioEffect_KindInfo(c.kind)->className << " at " << c.at;
    }
    // A band at gain 1 is transparent.
    for (int32_t kind : {AudioEffect_PeakEQ, AudioEffect_LoShelf, AudioEffect_HiShelf})
    {
        std::shared_ptr<AudioEffect> e = Make(kind, {0, 800, 3, 1});
        // The cast is unchecked, so it holds only for kinds the factory builds as a BiquadEffect.
        auto* b = static_cast<BiquadEffect*>(e.get());
        double k[5];
        b->Coefficients(k);
        // k holds the three feedforward terms and then two feedback terms, with the leading
        // feedback term normalised to 1. If both halves agree, numerator and denominator cancel at
        // every frequency, so no signal has to be run.
        EXPECT_NEAR(k[0], 1.0, 1e-12) << kind;
        EXPECT_NEAR(k[1], k[3], 1e-12) << kind;
        EXPECT_NEAR(k[2], k[4], 1e-12) << kind;
    }
}

TEST(AudioFilters, TheOutputMatchesSoxBiquadSampleBySample)
{
    if (system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    // The process id keeps parallel runs of the test out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("biquad-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<float> input(4800);
    uint32_t seed = 12345;
    for (float& v : input)
    {
        // A fixed seed gives the same noise in each run, and the unsigned product simply wraps at
        // 32 bits.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits give 0 up to just under 1, which is shifted and scaled to -0.4 up to
        // 0.4: a shifted value of 0 becomes -0.4 and 2^23 becomes 0.
        v = (float)((double)(seed >> 8) / (double)(1u << 24) - 0.5) * 0.8f;
    }
    {
        // The stream is a temporary that dies at the end of the statement, so the file is flushed
        // and closed before sox opens it.
        std::ofstream(dir / "in.f32", std::ios::binary).write((const char*)input.data(), input.size() * 4);
    }
    const struct
    {
        int32_t kind;
        std::vector<double> params;
    } cases[] = {{AudioEffect_LPF2, {0, 700, 4}},          {AudioEffect_HPF2, {0, 2500, 1.2}},
                 {AudioEffect_PeakEQ, {0, 1500, 2, 0.3}},  {AudioEffect_LoShelf, {0, 250, 1, 3}},
                 {AudioEffect_HiShelf, {0, 6000, 1.5, 0.5}}};
    for (const auto& c : cases)
    {
        std::shared_ptr<AudioEffect> e = Make(c.kind, c.params);
        double k[5];
        static_cast<BiquadEffect*>(e.get())->Coefficients(k);
        char cmd[1024];
        // Seventeen significant digits carry a double through text unchanged. The literal 1 is the
        // leading feedback term, which Coefficients leaves out, and -D keeps sox from adding
        // dither.
        snprintf(cmd, sizeof cmd,
                 "sox -D -t raw -e floating-point -b 32 -r 48000 -c 1 %s -t raw -e floating-point -b 32 %s "
                 "biquad %.17g %.17g %.17g 1 %.17g %.17g",
                 (dir / "in.f32").c_str(), (dir / "out.f32").c_str(), k[0], k[1], k[2], k[3], k[4]);
        ASSERT_EQ(system(cmd), 0) << cmd;
        std::vector<float> expected(input.size());
        std::ifstream(dir / "out.f32", std::ios::binary).read((char*)expected.data(), expected.size() * 4);
        // The effect is new in each case and has processed nothing yet, so its history starts at
        // zero as sox's does.
        std::vector<float> got = input;
        e->Process(got.data(), 1, (int32_t)got.size());
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::fabs((double)got[i] - expected[i]));
        // sox keeps its state in double; ours is single precision, which the
        // feedback carries along (a wrong coefficient shows as 1e-2 and more).
        EXPECT_LT(worst, 1e-5) << AudioEffect_KindInfo(c.kind)->className;
    }
    std::filesystem::remove_all(dir);
}

TEST(AudioFilters, FrequenciesAreClampedForTheirRateAndADeviceChangeReclampsOnlyWhatWouldBeUnstable)
{
    auto e = Make(AudioEffect_HPF2, {0, 1000, 1});
    auto* b = static_cast<BiquadEffect*>(e.get());
    b->SetParameter(1, 30000);
    // The upper limit is 0.45 of the rate: 48000 gives 21600, and 40000 further down gives 18000.
    EXPECT_EQ(b->Frequency(), 21600);
    b->SetParameter(1, 5);
    EXPECT_EQ(b->Frequency(), 10);
    b->SetParameter(2, 500);
    EXPECT_EQ(b->Q(), 100);

    b->SetParameter(1, 21600);
    // Half of 44100 is 22050, so 21600 stays although a fresh set at this rate would be limited to
    // 19845.
    b->SetDeviceInfo(DeviceInfo{44100, 2});
    EXPECT_EQ(b->Frequency(), 21600) << "below half the new rate: kept";
    EXPECT_EQ(b->SampleRate(), 44100);
    b->SetDeviceInfo(DeviceInfo{40000, 2});
    EXPECT_EQ(b->Frequency(), 18000) << "at or above half the new rate: clamped again";
    // q is still 100 here, the sharpest resonance allowed. An unstable filter would run off to
    // infinity or NaN over these samples.
    std::vector<float> noise(4000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (float)std::sin((double)i * 1.7);
    b->Process(noise.data(), 1, (int32_t)noise.size());
    for (float v : noise)
        ASSERT_TRUE(std::isfinite(v));

    // Made while no device is open: 10 Hz, and the block passes untouched.
    auto early = Make(AudioEffect_LPF2, {0, 500, 1}, 0);
    auto* l = static_cast<BiquadEffect*>(early.get());
    EXPECT_EQ(l->Frequency(), 10);
    std::vector<float> block = {0.5f, -0.25f, 0.125f};
    const std::vector<float> before = block;
    l->Process(block.data(), 1, 3);
    EXPECT_EQ(block, before);
    // The 500 Hz asked for at creation is not brought back; 10 Hz is stable at the new rate, so it
    // stays.
    l->SetDeviceInfo(DeviceInfo{48000, 1});
    EXPECT_EQ(l->Frequency(), 10) << "kept until set again";
}

TEST(AudioFilters, TheEqualiserChainsItsBandsAndRestoresItsInputWhenBypassed)
{
    double eqParams[1] = {0};
    EQEffect eq(eqParams);
    std::vector<float> in(2 * 256);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float)std::sin((double)i * 0.21) * 0.7f;
    std::vector<float> block = in;
    eq.Process(block.data(), 2, 256);
    EXPECT_EQ(block, in) << "no bands: unchanged";

    std::shared_ptr<AudioEffect> half = EffectFactory(AudioEffect_Gain, std::vector<double>{0, 0.5}.data(), {48000, 2});
    std::shared_ptr<AudioEffect> lpf = Make(AudioEffect_LPF2, {0, 2000, 1});
    // Slots 0 and 3 leave a gap, which the chain has to step over. If slot 8 were accepted, the
    // gain would apply twice and the comparison below would fail.
    eq.SetSubEffect(0, half);
    eq.SetSubEffect(3, lpf);
    eq.SetSubEffect(8, half); // ignored
    EXPECT_EQ(eq.GetSubEffect(3), lpf);
    block = in;
    eq.Process(block.data(), 2, 256);
    // The same chain by hand on fresh copies.
    std::shared_ptr<AudioEffect> half2 = EffectFactory(AudioEffect_Gain, std::vector<double>{0, 0.5}.data(), {48000, 2});
    // The filter keeps history between blocks, so running the used lpf again would start from the
    // wrong state. With new effects the same operations run in the same order, and exact equality
    // can be asked for.
    std::shared_ptr<AudioEffect> lpf2 = Make(AudioEffect_LPF2, {0, 2000, 1});
    std::vector<float> chain = in;
    half2->Process(chain.data(), 2, 256);
    lpf2->Process(chain.data(), 2, 256);
    EXPECT_EQ(block, chain);

    eq.SetParameter(0, 1);
    block = in;
    eq.Process(block.data(), 2, 256);
    EXPECT_EQ(block, in) << "bypassed: the input comes back exactly";
    lpf.reset(); // the link does not keep the band alive
    EXPECT_EQ(eq.GetSubEffect(3), nullptr);
}
} // namespace
