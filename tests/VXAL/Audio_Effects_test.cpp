// The effects: the smoothers' constants and ramps, bypass for every kind, the
// gain's jumps, the compressor and bitcrusher against a Python rendering of
// their per-frame rules, and their edge cases (settling, clamps, quantising,
// holds across blocks).
#include "VXAL/PythonOracle.h"
#include "VXAL/src/Audio_Effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace
{
// Takes the block by value, so the caller's input stays unchanged and can be compared with the
// result. Smoothers, envelopes and holds live in the effect, so successive calls behave like
// consecutive blocks of one signal.
std::vector<float> Render(AudioEffect& e, std::vector<float> block, int32_t channels)
{
    e.Process(block.data(), channels, (int32_t)block.size() / channels);
    return block;
}

TEST(AudioEffects, TheSmootherIsAOnePole200HzLowPassAt48kHzAndTheRampRestartsFromWhereItIs)
{
    OnePoleSmoother s;
    // Compared exactly, so the coefficient has to be computed from pi as a float widened to
    // double; a more precise pi would give another value. The result is about 0.97416.
    EXPECT_EQ(s.a, std::exp(-2.0 * (double)3.1415927f * 200.0 / 48000.0));
    EXPECT_EQ(s.b, 1.0 - s.a);

    LinearRamp r;
    r.Jump(0.0f);
    r.Set(1.0);
    // A ramp takes 720 frames, which is 15 ms at 48 kHz, so after 360 frames it is halfway from 0
    // to 1.
    for (int i = 0; i < 360; ++i)
        r.Next();
    EXPECT_NEAR(r.current, 0.5f, 1e-5);
    r.Set(0.0); // again, from the current value, over 720 frames
    EXPECT_EQ(r.framesLeft, 720);
    EXPECT_FLOAT_EQ(r.step, -r.current / 720.0f);
    for (int i = 0; i < 720; ++i)
        r.Next();
    EXPECT_NEAR(r.current, 0.0f, 1e-5); // float steps add up
    // With no frames left, the next step assigns the target itself, which removes the rounding
    // error the added steps have left.
    r.Next();
    EXPECT_EQ(r.current, 0.0f);
}

TEST(AudioEffects, EveryKindBypassedReturnsItsInputExactly)
{
    std::vector<float> in(2 * 500);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float)std::sin((double)i * 0.37) * 1.3f;
    for (int32_t kind = 0; kind < AudioEffect_KindCount; ++kind)
    {
        // A null record builds the effect with its defaults; parameter 0 is the bypass switch for
        // every kind.
        std::shared_ptr<AudioEffect> e = EffectFactory(kind, nullptr, DeviceInfo{48000, 2});
        ASSERT_TRUE(e) << kind;
        EXPECT_EQ(e->Kind(), kind);
        e->SetParameter(0, 1);
        EXPECT_TRUE(e->Bypassed());
        EXPECT_EQ(Render(*e, in, 2), in) << AudioEffect_KindInfo(kind)->className;
        e->SetParameter(0, 7); // clamped to 1
        EXPECT_TRUE(e->Bypassed());
    }
    // Kinds outside the known range give a null effect rather than a default one.
    EXPECT_EQ(EffectFactory(12, nullptr, DeviceInfo{}), nullptr);
    EXPECT_EQ(EffectFactory(-1, nullptr, DeviceInfo{}), nullptr);
}

TEST(AudioEffects, AGainRampsAcrossTheNextBlockAndIgnoresParametersItLacks)
{
    // The record has the same order as the parameter numbers: bypass at 0, gain at 1.
    const double record[2] = {0, 1};
    GainEffect g(record);
    const std::vector<float> in(8, 0.5f);
    // A gain set before the first block is where that block starts.
    g.SetParameter(1, 0.5);
    for (float v : Render(g, in, 2))
        EXPECT_EQ(v, 0.25f);
    g.SetParameter(1, 1);
    // Lets the gain finish its way back to 1, so that the ramp tested next starts from a known
    // value.
    Render(g, in, 2);
    g.SetParameter(1, 2);
    // Four frames of two channels: from 1 to 2 over the block, then 2 throughout.
    std::vector<float> out = Render(g, in, 2);
    // The ramp is as long as the block: the four frames get gains 1.25, 1.5, 1.75 and 2, so the
    // input of 0.5 becomes 0.625, 0.75, 0.875 and 1. Both channels of a frame share one gain.
    for (size_t f = 0; f < 4; ++f)
        for (size_t c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ(out[f * 2 + c], 0.5f * (1.0f + 0.25f * (float)(f + 1))) << f;
    for (float v : Render(g, in, 2))
        EXPECT_EQ(v, 1.0f);
    // A gain has no parameter 5, so the call must leave its value at 2.
    g.SetParameter(5, 9);
    EXPECT_EQ(g.GetGain(), 2.0);
    g.SetParameter(1, 0);
    // This block carries the ramp down to zero, so its samples are not checked; the next one must
    // be exactly silent.
    Render(g, in, 2);
    for (float v : Render(g, in, 2))
        EXPECT_EQ(v, 0.0f);
    g.SetParameter(1, -3);
    EXPECT_EQ(g.GetGain(), 0.0);
}

TEST(AudioEffects, TheCompressorSettlesAtItsReductionAndStoresItsBounds)
{
    // Full-scale square wave, threshold 0.125, ratio 4: 18.06 dB over, 13.55 dB
    // of reduction.
    const double record[7] = {0, 1, 0.125, 4, 0.05, 0.25, 1};
    CompressorEffect c(record, DeviceInfo{48000, 1});
    std::vector<float> square(48000);
    // The sign flips every 50 samples while the magnitude stays at 1, so the level detector sees a
    // constant input. One second is 20 attack times, enough for the envelope to settle.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 ? 1.0f : -1.0f;
    const std::vector<float> out = Render(c, square, 1);
    // A ratio of 4 removes three quarters of the overshoot: 18.06 dB * 0.75 = 13.55 dB, which
    // leaves about 0.21 of full scale.
    EXPECT_NEAR(std::fabs(out.back()), std::pow(10.0, -(20.0 * std::log10(8.0) * 0.75) / 20.0), 1e-4);
    EXPECT_NEAR(std::fabs(out.back()), 0.21, 0.005);

    // At ratio 1 the reduction is 0 dB for every level, so the two gains remain, and 0.5 * 2 = 1.
    const double unity[7] = {0, 0.5, 0.125, 1, 0.05, 0.25, 2};
    CompressorEffect r1(unity, DeviceInfo{48000, 1});
    EXPECT_NEAR(Render(r1, square, 1).back(), square.back(), 1e-6) << "ratio 1: ingain x outgain only";
    const double top[7] = {0, 1, 1, 8, 0.05, 0.25, 1};
    CompressorEffect t1(top, DeviceInfo{48000, 1});
    std::vector<float> quiet(4800, 0.9f);
    EXPECT_NEAR(Render(t1, quiet, 1).back(), 0.9f, 1e-6) << "threshold 1: no reduction below full scale";

    // Values outside the range are clamped when set. The threshold's lower bound also keeps its
    // logarithm finite.
    c.SetParameter(2, 0);
    c.SetParameter(4, 0);
    c.SetParameter(5, 5);
    c.SetParameter(3, 0.5);
    EXPECT_EQ(c.Threshold(), 0.001);
    EXPECT_EQ(c.Attack(), 0.001);
    EXPECT_EQ(c.Release(), 1.0);
    EXPECT_EQ(c.Ratio(), 1.0);
}

TEST(AudioEffects, TheBitcrusherQuantisesLikeASignedIntegerAndHoldsAcrossBlocks)
{
    // Order of the record: bypass, gain, hold factor in frames, resolution in bits, mix.
    const double fine[5] = {0, 1, 1, 16, 1};
    BitcrusherEffect b(fine);
    const std::vector<float> out = Render(b, {0.5f, -0.5f, 1.5f, -1.5f}, 1);
    EXPECT_EQ(out[0], (float)(16384.0 / 32767.0)) << "16383.5 rounds away from zero";
    // Negative samples are scaled by 32768 and positive ones by 32767, so -0.5 falls exactly on a
    // step while 0.5 does not.
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 1.0f) << "clipped before quantising";
    EXPECT_EQ(out[3], -1.0f);

    const double hold[5] = {0, 1, 4, 16, 1};
    BitcrusherEffect h(hold);
    std::vector<float> ramp(2 * 10);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float)i / 64.0f;
    // The first call ends after three frames, in the middle of a four-frame hold. Frame 3 opens
    // the second call and must still repeat frame 0, so the hold counter and the held samples have
    // to survive the block boundary.
    std::vector<float> got = Render(h, std::vector<float>(ramp.begin(), ramp.begin() + 6), 2);
    std::vector<float> rest = Render(h, std::vector<float>(ramp.begin() + 6, ramp.end()), 2);
    got.insert(got.end(), rest.begin(), rest.end());
    // The integer division finds the frame that started the hold: frames 0 to 3 give 0, 4 to 7
    // give 4, and 8 and 9 give 8.
    for (size_t f = 0; f < 10; ++f)
        for (size_t c = 0; c < 2; ++c)
            EXPECT_NEAR(got[f * 2 + c], ramp[(f / 4 * 4) * 2 + c], 1e-4) << "frame " << f << " channel " << c;

    // Factor 20 and 2 bits would damage the signal badly, so exact equality shows that nothing of
    // the crushed path leaks in at mix 0.
    const double dry[5] = {0, 1, 20, 2, 0};
    BitcrusherEffect d(dry);
    const std::vector<float> in = {0.123f, -0.77f, 0.5f};
    EXPECT_EQ(Render(d, in, 1), in) << "mix 0 returns the input through the dry path";
    EXPECT_EQ(d.Factor(), 20);
    // The factor is clamped up to 1 and the resolution down to 16 bits.
    d.SetParameter(2, 0.5);
    d.SetParameter(3, 99.9);
    EXPECT_EQ(d.Factor(), 1);
    EXPECT_EQ(d.Resolution(), 16);
}

TEST(AudioEffects, CompressorAndBitcrusherFollowTheirRulesFrameByFrameAgainstPython)
{
    std::vector<float> in(2 * 3000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float)(0.9 * std::sin((double)i * 0.011) * std::sin((double)i * 0.0007 + 0.3));
    const double crec[7] = {0, 1.5, 0.2, 3, 0.01, 0.1, 0.8};
    CompressorEffect c(crec, DeviceInfo{48000, 2});
    c.SetParameter(1, 0.7); // ingain and outgain glide from here
    c.SetParameter(6, 1.2);
    const std::vector<float> comp = Render(c, in, 2);
    const double brec[5] = {0, 1.2, 3, 6, 0.9};
    BitcrusherEffect b(brec);
    b.SetParameter(4, 0.4); // a mix ramp over 720 frames
    b.SetParameter(1, 0.6);
    const std::vector<float> crush = Render(b, in, 2);

    std::ostringstream text;
    // Nine significant digits are enough for a 32-bit float to survive the trip through text
    // unchanged.
    text.precision(9);
    for (float v : in)
        text << v << ' ';
    // The script keeps state in doubles and rounds to float where f32 appears. The compressor
    // takes the louder channel as its level and applies one reduction to both. The crusher mixes
    // its held value with the raw input, not the gained one. At 6 bits positive values scale by 31
    // and negative ones by 32, so 0.5 becomes 16/31.
    const std::vector<double> want = pyoracle::Run(R"(
import math, struct, sys
f32 = lambda v: struct.unpack('f', struct.pack('f', v))[0]
x = [f32(float(v)) for v in open(sys.argv[1]).read().split()]
n = len(x) // 2
A = 0.9741597840043463; B = 0.02584021599565367
def step(t, c): return t * B + c * A
# compressor
ig, ogt, og, igt = 1.5, 1.2, 0.8, 0.7
thr, ratio, att, rel = 0.2, 3.0, 0.01, 0.1
ca, cr = math.exp(-1 / (48000 * att)), math.exp(-1 / (48000 * rel))
env = 0.0
out = []
for f in range(n):
    ig = step(igt, ig)
    v = [ig * x[2 * f], ig * x[2 * f + 1]]
    lv = max(abs(v[0]), abs(v[1]))
    over = max(20 * math.log10(lv) - 20 * math.log10(thr), 0) if lv > 0 else 0.0
    c = ca if over > env else cr
    env = over + c * (env - over)
    red = 10 ** ((env / ratio - env) / 20)
    og = step(ogt, og)
    out += [f32(og * (red * v[0])), f32(og * (red * v[1]))]
# bitcrusher
L = 2.0 ** 5
q = lambda v: (lambda s: math.copysign(math.floor(abs(v * s) + 0.5), v) / s)(L - 1 if v > 0 else L)
g, gt = 1.2, 0.6
mix, mt = f32(0.9), f32(0.4)
mstep = f32((f32(mt - mix)) / 720); left = 720
held = [0.0, 0.0]; cnt = 0
for f in range(n):
    if left > 0: mix = f32(mix + mstep); left -= 1
    else: mix = mt
    g = step(gt, g)
    for ch in range(2):
        s = x[2 * f + ch]
        held[ch] = q(max(-1, min(1, g * s))) if cnt == 0 else q(held[ch])
        out.append(f32(held[ch] * mix + f32(s * (1 - mix))))
    cnt = (cnt + 1) % 3
print(' '.join(repr(v) for v in out))
)",
                                                   text.str());
    ASSERT_EQ(want.size(), comp.size() + crush.size());
    for (size_t i = 0; i < comp.size(); ++i)
        ASSERT_NEAR(comp[i], want[i], 1e-6) << "compressor sample " << i;
    // The script prints all compressor samples first, so the crusher's begin at index comp.size().
    for (size_t i = 0; i < crush.size(); ++i)
        ASSERT_NEAR(crush[i], want[comp.size() + i], 1e-6) << "bitcrusher sample " << i;
}
} // namespace
