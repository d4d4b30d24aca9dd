// Delay, reverb and tremolo: the delay's impulse response, its one-frame floor,
// line length and gliding time; the reverb's line lengths, feedback and dry
// path; the tremolo's shape-3 gain curve, its stereo offset and shape clamps;
// a zero device rate.
#include "VXAL/src/Audio_TimeEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
std::shared_ptr<AudioEffect> Make(int32_t kind, std::vector<double> params, DeviceInfo info = {48000, 1})
{
    return EffectFactory(kind, params.data(), info);
}

TEST(AudioTimeEffects, TheDelayEchoesAnImpulseAtTimeTimesRatePlusOneFrame)
{
    auto e = Make(AudioEffect_Delay, {0, 0.5, 0.5, 1});
    std::vector<float> block(80000, 0.0f);
    block[0] = 1.0f;
    e->Process(block.data(), 1, (int32_t)block.size());
    for (size_t i = 0; i < block.size(); ++i)
    {
        const float want = i == 24001 ? 1.0f : i == 48002 ? 0.5f : i == 72003 ? 0.25f : 0.0f;
        ASSERT_EQ(block[i], want) << "frame " << i;
    }

    // Time 0: exactly one frame late; the ramp glides a change over 720 frames.
    auto zero = Make(AudioEffect_Delay, {0, 0, 0, 1});
    std::vector<float> ramp(50);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float)(i + 1);
    std::vector<float> out = ramp;
    zero->Process(out.data(), 1, (int32_t)out.size());
    EXPECT_EQ(out[0], 0.0f);
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ(out[i], ramp[i - 1]) << i;

    EXPECT_EQ(static_cast<DelayEffect*>(Make(AudioEffect_Delay, {0, 0.1, 0, 1}, {44100, 2}).get())->Line().Frames(),
              220501);
    // A signal that counts its frames shows the delay: a change of time glides
    // over 720 frames, so half way through the read lags by the mean.
    auto glide = Make(AudioEffect_Delay, {0, 0.1, 0, 1});
    std::vector<float> count(20000);
    for (size_t i = 0; i < count.size(); ++i)
        count[i] = (float)i;
    glide->Process(count.data(), 1, 10000);
    EXPECT_EQ(count[9999], 9999.0f - 4801.0f);
    glide->SetParameter(1, 0.2);
    glide->Process(count.data() + 10000, 1, 10000);
    EXPECT_NEAR(count[10359], 10359.0f - 7201.0f, 2.0f);
    EXPECT_NEAR(count[10730], 10730.0f - 9601.0f, 0.01f);
}

TEST(AudioTimeEffects, TheReverbTunesItsLinesForTheRateAndPassesTheDryPathAtMixZero)
{
    auto e = Make(AudioEffect_Reverb1, {0, 0.7, 0.1, 0.35}, {48000, 2});
    auto* r = static_cast<Reverb1Effect*>(e.get());
    const int32_t combs[2][8] = {{1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760},
                                 {1240, 1318, 1415, 1501, 1573, 1648, 1720, 1785}};
    const int32_t allpasses[2][4] = {{605, 480, 371, 245}, {630, 505, 396, 270}};
    ASSERT_EQ(r->Channels(), 2);
    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(r->Comb(8 * c + k).length, combs[c][k]) << c << " " << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r->Allpass(4 * c + k).length, allpasses[c][k]) << c << " " << k;
    }
    r->SetParameter(1, 1);
    EXPECT_FLOAT_EQ(r->Comb(0).feedback, 0.98f);
    r->SetParameter(1, 0);
    EXPECT_FLOAT_EQ(r->Comb(9).feedback, 0.7f);

    r->SetParameter(3, 0);
    std::vector<float> settle(2 * 800, 0.3f);
    r->Process(settle.data(), 2, 800);
    std::vector<float> in(2 * 300);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float)std::sin((double)i * 0.13);
    std::vector<float> out = in;
    r->Process(out.data(), 2, 300);
    EXPECT_EQ(out, in);

    // With wet signal it rings after the input stops.
    auto wet = Make(AudioEffect_Reverb1, {0, 0.9, 0.1, 1}, {48000, 1});
    std::vector<float> burst(9600, 0.0f);
    burst[0] = 1.0f;
    wet->Process(burst.data(), 1, (int32_t)burst.size());
    double tail = 0;
    for (size_t i = 4800; i < burst.size(); ++i)
        tail += std::fabs(burst[i]);
    EXPECT_GT(tail, 0.0);

    // No device yet: no lines, and only the mix moves.
    auto early = Make(AudioEffect_Reverb1, {0, 0.5, 0.5, 1}, {0, 0});
    EXPECT_EQ(static_cast<Reverb1Effect*>(early.get())->Channels(), 0);
    std::vector<float> untouched = {0.5f, 0.25f};
    early->Process(untouched.data(), 1, 2);
    EXPECT_EQ(untouched, (std::vector<float>{0.5f, 0.25f}));
}

TEST(AudioTimeEffects, TheTremoloFollowsItsWaveTablesPerChannel)
{
    auto e = Make(AudioEffect_Tremolo, {0, 1, 1, 0, 3}, {48000, 1});
    std::vector<float> ones(48000, 1.0f);
    e->Process(ones.data(), 1, 48000);
    for (int f = 0; f <= 23906; f += 97)
        ASSERT_EQ(ones[f], 0.0f) << f;
    EXPECT_EQ(ones[23906], 0.0f);
    EXPECT_GT(ones[23907], 0.0f);
    EXPECT_LT(ones[23999], 1.0f);
    EXPECT_NEAR(ones[23953], 0.5f, 0.02f) << "linear over the 94 frames";
    EXPECT_EQ(ones[24000], 1.0f);
    EXPECT_EQ(ones[47906], 1.0f);
    EXPECT_LT(ones[47950], 1.0f);

    // Stereo, shape 4, offset 0.5: the right channel is loud where the left is quiet.
    auto st = Make(AudioEffect_Tremolo, {0, 2, 1, 0.5, 4}, {48000, 2});
    std::vector<float> both(2 * 24000, 1.0f);
    st->Process(both.data(), 2, 24000);
    for (int f = 0; f < 24000; f += 1500)
        EXPECT_NEAR(both[2 * f] + both[2 * f + 1], 1.0f, 1e-3) << f;
    EXPECT_NEAR(both[0], 0.0f, 1e-6);
    EXPECT_NEAR(both[1], 1.0f, 1e-6);

    auto* t = static_cast<TremoloEffect*>(st.get());
    t->SetParameter(4, 7);
    EXPECT_EQ(t->Lfo(0).shape, 4);
    t->SetParameter(4, -1);
    EXPECT_EQ(t->Lfo(5).shape, 0);

    // A zero rate leaves the phase still rather than feeding it an infinity.
    auto idle = Make(AudioEffect_Tremolo, {0, 5, 1, 0, 1}, {0, 1});
    auto* i = static_cast<TremoloEffect*>(idle.get());
    EXPECT_EQ(i->Lfo(0).increment, 0.0);
    std::vector<float> b(100, 1.0f);
    idle->Process(b.data(), 1, 100);
    EXPECT_EQ(i->Lfo(0).phase, 0.0);
}
} // namespace
