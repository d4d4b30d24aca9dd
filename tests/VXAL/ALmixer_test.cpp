// The device mixer's blocks on the manual-pump device against independent
// oracles: resampling against audioop.ratecv, two sources summed, and the pan
// law (stereo, quad, 5.1), distance models, cone and doppler written again in
// Python; then the edge cases:
// 16-bit clipping, the tick offset, stereo sources per speaker, loops past the
// loop end, streams that wait and end, formats without a fetcher, gain ramps
// and fades.
#include "Host/Host_Clock.h"
#include "VXAL/PythonOracle.h"
#include "VXAL/src/Audio_BufferQueue.h"
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Fixture for driving the device mixer by hand: a block is mixed when the test pumps one, so a
// source can be played, adjusted and inspected between blocks. It holds one device and one context
// at a time, stereo float at 48 kHz to begin with; a test that wants another output format calls
// Close and then Open. Sources and buffers are made through the public calls, while Internal
// reaches the state behind a source, such as its position in frames.
class DeviceMixer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The mixer is created before the device opens and destroyed after it closes, so it is
        // there for blocks pumped in between. TearDown mirrors this order.
        AudioMixer_Create();
        Open(48000, AL_FORMAT_STEREO_FLOAT32);
    }
    void TearDown() override
    {
        Close();
        AudioMixer_Destroy();
    }
    // Overwrites both members, so an open device has to go through Close first. The vxalGetError
    // at the end reads off an error left by the set-up, so that a later check in a test sees its
    // own.
    void Open(uint32_t rate, int32_t format)
    {
        device = vxalcOpenTestDevice(rate, format);
        context = vxalcCreateContext(device);
        vxalcMakeContextCurrent(context);
        vxalGetError();
    }
    void Close()
    {
        vxalcDestroyContext(context);
        vxalcCloseDevice(device);
        context = nullptr;
        device = nullptr;
    }
    // Copies the samples into a malloc'd block, so what the buffer is given does not depend on the
    // caller's vector, which is often a temporary. The size passed on is in bytes, not frames. The
    // helper does not free the block itself.
    template <typename T> uint32_t Buffer(int32_t format, const std::vector<T>& samples, int32_t rate = 48000)
    {
        uint32_t b = 0;
        vxalGenBuffers(1, &b);
        void* data = malloc(samples.size() * sizeof(T));
        memcpy(data, samples.data(), samples.size() * sizeof(T));
        vxalBufferData(b, format, data, (int32_t)(samples.size() * sizeof(T)), rate);
        vxalBufferOwnData(b);
        return b;
    }
    // Starts the source at once, yet callers go on to set position, pitch or loop points: nothing
    // is mixed until the next pump, so those settings already hold for the first block.
    uint32_t Play(uint32_t buffer, bool nonSpatial = true)
    {
        uint32_t s = 0;
        vxalGenSources(1, &s);
        vxalSourcei(s, AL_BUFFER, (int32_t)buffer);
        vxalSourcei(s, AL_NON_SPATIAL, nonSpatial ? 1 : 0);
        vxalSourcePlay(s);
        return s;
    }
    // Returns a copy of the pumped block as interleaved samples: 390 frames on a mono device give
    // 390 values, 800 on a stereo one give 1600. The cast is right only on a float device;
    // PumpShorts is the counterpart for 16-bit output.
    std::vector<float> PumpFloats(uint32_t frames)
    {
        const float* p = (const float*)vxalcTestDevicePump(device, frames);
        return std::vector<float>(p, p + frames * FormatChannels(vxalcDeviceFormat(device)));
    }
    std::vector<int16_t> PumpShorts(uint32_t frames)
    {
        const int16_t* p = (const int16_t*)vxalcTestDevicePump(device, frames);
        return std::vector<int16_t>(p, p + frames * FormatChannels(vxalcDeviceFormat(device)));
    }
    int32_t State(uint32_t s)
    {
        // Starts at -1 so that a query which writes nothing does not look like a state.
        int32_t v = -1;
        vxalGetSourcei(s, AL_SOURCE_STATE, &v);
        return v;
    }
    ALsource* Internal(uint32_t s) { return AL_FindSource(context, s); }

    ALCdevice_struct* device = nullptr;
    ALCcontext* context = nullptr;
};

// Writes a space after the last number too, so two joined lists can be appended to each other
// without the numbers at the seam running together.
std::string Join(const std::vector<int16_t>& v)
{
    std::ostringstream o;
    for (int16_t x : v)
        o << x << ' ';
    return o.str();
}

// Doubling the rate puts each source frame on an even output frame and the midpoint of two
// neighbours on the odd one. The step is in units of 1/16384 frame: 24000 / 48000 gives 8192, and
// 390 steps of 8192 are exactly 195 frames, hence the zero fraction.
TEST_F(DeviceMixer, ResamplingTwentyFourToFortyEightKilohertzIsLinearAndHalfwayOnOddFrames)
{
    Close();
    Open(48000, AL_FORMAT_MONO_FLOAT32);
    std::vector<int16_t> x(200);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] =
            (int16_t)(16000.0 * std::sin(2.0 * M_PI * 440.0 * (double)i / 24000.0) + 0.5 * (double)(i % 7));
    const uint32_t s = Play(Buffer(AL_FORMAT_MONO16, x, 24000));
    const std::vector<float> out = PumpFloats(390);
    EXPECT_EQ(AL_SourceStep(Internal(s), Internal(s)->currentBuffer, device), 8192);
    EXPECT_EQ(Internal(s)->positionFrames, 195u);
    EXPECT_EQ(Internal(s)->fraction, 0u);
    // For example x[0] = 0 and x[1] = 1839, so out[1] has to be (0 + 1839) / 65536, about 0.02806.
    // The sum is taken in int, so two large samples cannot overflow 16 bits.
    for (size_t k = 0; k + 1 < 195; ++k)
    {
        ASSERT_EQ(out[2 * k], (float)x[k] / 32768.0f) << k;
        ASSERT_EQ(out[2 * k + 1], (float)((double)(x[k] + x[k + 1]) / 65536.0)) << k;
    }
    // A second opinion from Python's own converter. It returns whole 16-bit values, so the
    // midpoints lose their half and the comparison below allows one unit.
    const std::vector<double> ratecv = pyoracle::Run(R"(
import audioop, struct, sys
x = [int(w) for w in open(sys.argv[1]).read().split()]
o, _ = audioop.ratecv(struct.pack('<%dh' % len(x), *x), 2, 1, 24000, 48000, None)
print(' '.join(str(v) for v in struct.unpack('<%dh' % (len(o) // 2), o)))
)",
                                                     Join(x));
    ASSERT_GE(ratecv.size(), 390u);
    for (size_t i = 0; i < 388; ++i)
        ASSERT_NEAR(out[i] * 32768.0, ratecv[i], 1.0) << i;
}

// Both sources are spatial and sit at the listener, where no direction exists, so each output gets
// 1/sqrt(2) of each source. The peak is at most (20000 + 18000) / sqrt(2), about 26870, so the sum
// stays inside 16 bits and clipping plays no part here.
TEST_F(DeviceMixer, TwoSourcesAtTheListenerSumWithTheStereoGainsOfOneOverRootTwo)
{
    Close();
    Open(48000, AL_FORMAT_STEREO16);
    // The last frame of a buffer is never heard (its step finds no partner):
    // one frame more than the block.
    std::vector<int16_t> a(801), b(801);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = (int16_t)(20000.0 * std::sin((double)i * 0.05));
        b[i] = (int16_t)(18000.0 * std::sin((double)i * 0.013 + 1.0));
    }
    Play(Buffer(AL_FORMAT_MONO16, a), false);
    Play(Buffer(AL_FORMAT_MONO16, b), false);
    const std::vector<int16_t> out = PumpShorts(800);
    // Reads both lists as one and splits them in the middle, so a and b must have equal length. It
    // prints 800 rows of two equal values, matching the 1600 interleaved samples; int() truncates,
    // which the tolerance of one unit covers.
    const std::vector<double> sum = pyoracle::Run(R"(
import math, sys
w = [int(v) for v in open(sys.argv[1]).read().split()]
n = len(w) // 2
g = 1 / math.sqrt(2)
for i in range(n - 1):
    v = (w[i] / 32768 * g + w[n + i] / 32768 * g) * 32768
    v = max(-32768.0, min(32767.0, v))
    print(int(v), int(v))
)",
                                                  Join(a) + Join(b));
    ASSERT_EQ(sum.size(), out.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], sum[i], 1.0) << i;
}

// One case: a device, a listener, a source; the first frame of a constant 1.0
// source carries the output gains.
struct SpatialCase
{
    int32_t format;
    int32_t model;
    // Reference distance, maximum distance and rolloff factor, in the order in which they are set
    // on the source and written out for the oracle.
    float r, M, k;
    float pos[3];
    float dir[3];
    // Angles are in degrees. With 360 for both, the cone has no effect: the angle between two
    // vectors is at most 180, so it never reaches the inner angle.
    float inner, outer, outerGain;
    int32_t nonSpatial;
    float forward[3], up[3];
    // Zero by default, so the cases that are not about doppler can leave both out and expect a
    // ratio of 1.
    float vel[3] = {0, 0, 0}, listenerVel[3] = {0, 0, 0};
};

// Each case is played on a device of its own and yields n + 1 values: the first frame's n outputs,
// then the doppler ratio. The oracle prints the same n + 1 per input line, and the two flat lists
// are compared. To trace a failing index, count in those steps: the eleven stereo positions take
// values 0 to 32, the quad ones 33 to 87, the six-channel ones 88 to 164.
TEST_F(DeviceMixer, PanLawDistanceModelsConeAndDopplerMatchTheFormulasOverATableOfPositions)
{
    const float ahead[3] = {0, 0, -1}, up[3] = {0, 1, 0}, back[3] = {0, 0, 1};
    std::vector<SpatialCase> cases;
    // Covers the axes, the quadrants, the listener's own place and a point inside the reference
    // distance. That point, (0.3, 0, -0.2), is 0.361 away, so only this share is panned and the
    // rest is spread evenly: on stereo 0.288 * 0.361 + 0.452 = 0.556 on the left and 0.958 * 0.361
    // + 0.452 = 0.797 on the right.
    const float positions[][3] = {{0, 0, -10}, {10, 0, 0},     {-10, 0, 0},     {0, 0, 10},
                                  {3, 0, -4},  {-2.2f, 1, 5},  {0, 0, 0},       {0.3f, 0, -0.2f},
                                  {7, 3, -1},  {-6, 0, -6.5f}, {1.5f, -2, 2.5f}};
    for (int32_t format : {(int32_t)AL_FORMAT_STEREO_FLOAT32, (int32_t)0x1206, (int32_t)0x120C})
        for (const auto& p : positions)
            cases.push_back({format,
                             AL_INVERSE_DISTANCE_CLAMPED,
                             1,
                             1000,
                             1,
                             {p[0], p[1], p[2]},
                             {0, 0, 0},
                             360,
                             360,
                             0,
                             0,
                             {ahead[0], ahead[1], ahead[2]},
                             {up[0], up[1], up[2]}});
    // A listener facing +z (the library's own orientation) mirrors x and z.
    cases.push_back({AL_FORMAT_STEREO_FLOAT32,
                     AL_INVERSE_DISTANCE_CLAMPED,
                     1,
                     1000,
                     1,
                     {4, 0, -3},
                     {0, 0, 0},
                     360,
                     360,
                     0,
                     0,
                     {back[0], back[1], back[2]},
                     {up[0], up[1], up[2]}});
    // The distances lie below, at, between and beyond the limits 1 and 10, and the sources are
    // non-spatial so that the outputs show the attenuation alone. With rolloff 1.5, model 0xD001
    // at 0.5 gives 1 / (1 - 0.75) = 4, so gains above 1 have to come through; model 0xD003 at 9
    // gives 1 - 1.5 * 8 / 9, which is negative and has to end at 0.
    for (int32_t model : {0, 0xD001, 0xD002, 0xD003, 0xD004, 0xD005, 0xD006, 0xD007, 0xD008})
        for (float d : {0.5f, 1.0f, 4.0f, 9.0f, 20.0f})
            cases.push_back({AL_FORMAT_STEREO_FLOAT32,
                             model,
                             1,
                             10,
                             1.5f,
                             {0, 0, -d},
                             {0, 0, 0},
                             360,
                             360,
                             0,
                             1,
                             {ahead[0], ahead[1], ahead[2]},
                             {up[0], up[1], up[2]}});
    // The cone: a source ahead facing away, sideways and towards the listener.
    const float facings[][3] = {{0, 0, 1}, {1, 0, 0}, {0.5f, 0, 1}, {0, 0, -1}, {0.2f, 0, 1}};
    // The listener lies towards +z from the source, and the angle off that line is compared with
    // 30 and 120 as they stand, not with their halves. Facing (1, 0, 0) is 90 degrees off: 1 -
    // 0.75 * (90 - 30) / (120 - 30) = 0.5. Facing (0.5, 0, 1) is 26.6 degrees off and keeps the
    // full gain; (0, 0, -1) is 180 off and gets 0.25.
    for (const auto& f : facings)
        cases.push_back({AL_FORMAT_STEREO_FLOAT32,
                         0,
                         1,
                         10,
                         1,
                         {0, 0, -5},
                         {f[0], f[1], f[2]},
                         30,
                         120,
                         0.25f,
                         1,
                         {ahead[0], ahead[1], ahead[2]},
                         {up[0], up[1], up[2]}});

    // Doppler: a source approaching and receding, up to and past the speed of
    // sound, with the listener moving too; a non-spatial one has none.
    for (float v : {0.0f, 50.0f, 343.3f, 400.0f, -400.0f, -120.0f})
        for (int32_t nonSpatial : {0, 1})
        {
            // Positive v approaches the listener, who moves towards the source at 20. For v = 50
            // the ratio is 363.3 / 293.3, about 1.239. Speeds at or past 343.3 are held one unit
            // below it, so 343.3 and 400 both give 363.3 / 1, and -400 gives 363.3 / 685.6, about
            // 0.53.
            SpatialCase c{AL_FORMAT_STEREO_FLOAT32,
                          0,
                          1,
                          1000,
                          1,
                          {0, 0, -10},
                          {0, 0, 0},
                          360,
                          360,
                          0,
                          nonSpatial,
                          {ahead[0], ahead[1], ahead[2]},
                          {up[0], up[1], up[2]}};
            c.vel[2] = v;
            c.listenerVel[2] = -20.0f;
            cases.push_back(c);
        }

    std::ostringstream in;
    // Nine significant digits carry a float through text unchanged; the default of six would hand
    // the oracle slightly different inputs.
    in.precision(9);
    std::vector<float> got;
    for (const SpatialCase& c : cases)
    {
        // A new device and context for each case, so that no earlier source sounds along and the
        // listener settings start afresh.
        Close();
        Open(48000, c.format);
        vxalListenerfv(
            AL_ORIENTATION,
            std::vector<float>{c.forward[0], c.forward[1], c.forward[2], c.up[0], c.up[1], c.up[2]}.data());
        // A constant signal keeps its value at whatever step it is read, so the output is the gain
        // itself. The length leaves room for the largest doppler ratio: four frames at 363.3 would
        // cover about 1453 of the 4096.
        const uint32_t s = Play(Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(4096, 1.0f)), c.nonSpatial);
        vxalSourcei(s, AL_DISTANCE_MODEL, c.model);
        vxalSourcef(s, AL_REFERENCE_DISTANCE, c.r);
        vxalSourcef(s, AL_MAX_DISTANCE, c.M);
        vxalSourcef(s, AL_ROLLOFF_FACTOR, c.k);
        vxalSource3f(s, AL_POSITION, c.pos[0], c.pos[1], c.pos[2]);
        vxalSource3f(s, AL_DIRECTION, c.dir[0], c.dir[1], c.dir[2]);
        vxalSourcef(s, AL_CONE_INNER_ANGLE, c.inner);
        vxalSourcef(s, AL_CONE_OUTER_ANGLE, c.outer);
        vxalSourcef(s, AL_CONE_OUTER_GAIN, c.outerGain);
        vxalSource3f(s, AL_VELOCITY, c.vel[0], c.vel[1], c.vel[2]);
        vxalListener3f(AL_VELOCITY, c.listenerVel[0], c.listenerVel[1], c.listenerVel[2]);
        const std::vector<float> out = PumpFloats(4);
        const int32_t n = FormatChannels(c.format);
        for (int32_t j = 0; j < n; ++j)
            got.push_back(out[(size_t)j]);
        // Read from the source's internals because a constant signal sounds the same at every
        // pitch.
        got.push_back(Internal(s)->lastDopplerRatio);
        in << n << ' ' << c.model << ' ' << c.r << ' ' << c.M << ' ' << c.k;
        for (float v : c.pos)
            in << ' ' << v;
        for (float v : c.dir)
            in << ' ' << v;
        in << ' ' << c.inner << ' ' << c.outer << ' ' << c.outerGain << ' ' << c.nonSpatial;
        for (float v : c.forward)
            in << ' ' << v;
        for (float v : c.up)
            in << ' ' << v;
        for (float v : c.vel)
            in << ' ' << v;
        for (float v : c.listenerVel)
            in << ' ' << v;
        in << '\n';
    }
    // Rebuilds the gains from the formulas, including the rounding of the direction to one of 512
    // steps, 128 to a quarter turn. Position (3, 0, -4) lies at 36.87 degrees but falls on step
    // 55, which is 37.0 degrees, more than the tolerance would forgive. Neighbouring speakers
    // share the signal as cosine and sine; channel 3 gets the plain gain without panning.
    const std::vector<double> want = pyoracle::Run(R"(
import math, struct, sys
ARR = {2: [(0, -90), (1, 90)], 4: [(4, -135), (0, -45), (1, 45), (5, 135)],
       6: [(4, -110), (0, -30), (2, 0), (1, 30), (5, 110)]}
ORDER = {2: [0, 1], 4: [0, 1, 4, 5], 6: [0, 1, 2, 3, 4, 5]}
SOUND = struct.unpack('f', struct.pack('f', 343.3))[0]
def row(n, p):
    a = [(c, math.radians(d)) for c, d in ARR[n]]
    L = len(a) - 1
    if p < 128: th = math.atan(p / (128 - p))
    elif p < 256: th = math.atan((p - 128) / (256 - p)) + math.pi / 2
    elif p < 384: th = math.atan((p - 256) / (384 - p)) - math.pi
    else: th = math.atan((p - 384) / (512 - p)) - math.pi / 2
    g = [0.0] * 9
    for s in range(L):
        if a[s][1] <= th < a[s + 1][1]:
            al = math.pi / 2 * (th - a[s][1]) / (a[s + 1][1] - a[s][1])
            g[a[s][0]], g[a[s + 1][0]] = math.cos(al), math.sin(al)
            return g
    t = th + 2 * math.pi if th < a[0][1] else th
    al = math.pi / 2 * (t - a[L][1]) / (2 * math.pi + a[0][1] - a[L][1])
    g[a[L][0]], g[a[0][0]] = math.cos(al), math.sin(al)
    return g
def norm(v):
    l = math.sqrt(sum(x * x for x in v))
    return [x / l for x in v] if l > 0 else v
def dot(a, b): return sum(x * y for x, y in zip(a, b))
def att(model, d, r, M, k):
    dc = min(M, max(d, r))
    if model == 0xD001: return r / (r + k * (d - r)) if r > 0 and r + k * (d - r) > 0 else 1
    if model == 0xD002: return r / (r + k * (dc - r)) if r > 0 and M >= r and r + k * (dc - r) > 0 else 1
    if model == 0xD003: return 1 if M == r else 1 - k * (min(M, d) - r) / (M - r)
    if model == 0xD004: return 1 if M <= r else 1 - k * (dc - r) / (M - r)
    if model == 0xD005: return (d / r) ** -k if d > 0 and r > 0 else 1
    if model == 0xD006: return (dc / r) ** -k if M >= r and dc > 0 and r > 0 else 1
    if model == 0xD007:
        return r / (r + k * (dc - r)) * ((M - dc) / (M - r)) ** (dc / M) if M > r and r > 0 and r + k * (dc - r) > 0 else 1
    if model == 0xD008: return (dc / r) ** -k * ((M - dc) / (M - r)) ** (dc / M) if r > 0 and M > r else 1
    return 1
for line in open(sys.argv[1]):
    w = [float(v) for v in line.split()]
    n, model, r, M, k = int(w[0]), int(w[1]), w[2], w[3], w[4]
    pos, dr = w[5:8], w[8:11]
    inner, outer, og, nonsp = w[11], w[12], w[13], int(w[14])
    f, u = norm(w[15:18]), norm(w[18:21])
    rt = norm([f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]])
    lp = lambda v: [dot(v, rt), dot(v, u), -dot(v, f)]
    vel, lvel = lp(w[21:24]), lp(w[24:27])
    pos, dr = lp(pos), norm(lp(dr))
    d = math.sqrt(dot(pos, pos))
    tw = [-x / d for x in pos] if d > 0 else [-x for x in pos]
    ang = math.degrees(math.acos(max(-1, min(1, dot(dr, tw)))))
    cone = 1 + (og - 1) * (ang - inner) / (outer - inner) if inner <= ang <= outer else (og if ang > outer else 1)
    G = max(0, att(model, d, r, M, k) * cone)
    if nonsp:
        print(' '.join([str(G)] * n), 1); continue
    lim = SOUND
    cl = lambda v: lim - 1 if v >= lim else (1 - lim if v <= -lim else v)
    ratio = (SOUND - cl(dot(lvel, tw))) / (SOUND - cl(dot(vel, tw)))
    s = max(d, r)
    x, z = (pos[0] / s, pos[2] / s) if s > 0 else (pos[0], pos[2])
    l1 = abs(x) + abs(z)
    idx = int(abs(x) * 128 / l1 + 0.5) if l1 > 0 else 0
    if z > 0: idx = 256 - idx
    if x < 0: idx = 512 - idx
    tab = row(n, idx % 512)
    dirl = math.sqrt(x * x + z * z)
    amb = (1 - dirl) / math.sqrt(n)
    print(' '.join(str(G if c == 3 else G * (tab[c] * dirl + amb)) for c in ORDER[n]), ratio)
)",
                                                   in.str());
    // Guards the indexing below: had the oracle printed a row too short or too long, later values
    // would be compared with those of another case.
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 2e-5 * std::fmax(1.0, std::fabs(want[i]))) << "value " << i;
}

// Front-left (channel 0) moves from -45 to 60 and back-right (channel 5) from 135 to -170, while
// front-right keeps 45 because 200 is refused. Sorted by angle that makes channels 5, 4, 1, 0. The
// text also holds an empty entry and stray spaces, which have to pass without a warning.
TEST_F(DeviceMixer, ALayoutValueMovesNamedSpeakersWarnsOfTheRestAndSortsByAngle)
{
    // Static because the hook is a plain function pointer, so its lambda cannot capture a local.
    // It outlives the test body and is therefore cleared first.
    static std::vector<std::string> logged;
    logged.clear();
    AudioLoggerHooks hooks{[](int32_t level, const char* text, const char*)
                           { logged.push_back(std::to_string(level) + ":" + text); }};
    VXAL_SetLogger(&hooks);
    const float d = 3.1415927f / 180.0f;
    float angles[4] = {-135 * d, -45 * d, 45 * d, 135 * d};
    int32_t channels[4] = {4, 0, 1, 5};
    AL_ApplySpeakerLayout(angles, channels, 4,
                          "front-left = 60,, back-right=-170, top=3,side-left=9 , front-right=200");
    // The hooks are a local of this test, so the logger is taken out before they go out of scope.
    VXAL_SetLogger(nullptr);
    EXPECT_EQ(std::vector<int32_t>(channels, channels + 4), (std::vector<int32_t>{5, 4, 1, 0}));
    EXPECT_EQ(angles[0], -170.0f * d);
    EXPECT_EQ(angles[3], 60.0f * d);
    EXPECT_EQ(logged, (std::vector<std::string>{"3:Unknown speaker for layout: \"top\"\n",
                                                "3:Invalid angle for speaker \"front-right\": 200\n"}))
        << "side-left is a speaker this arrangement lacks: nothing to move";
}

TEST_F(DeviceMixer, EachFetcherReadsItsFormat)
{
    // Non-spatial on a stereo float device: a mono frame reaches both outputs,
    // a stereo one its own side, each at gain 1. Three frames, two heard.
    const std::vector<uint8_t> bytes = {0, 64, 255, 128, 192, 32};
    const std::vector<int16_t> shorts = {-32768, 16384, 32767, -1, 8, -8};
    const std::vector<float> floats = {-0.75f, 0.5f, 0.125f, -1.0f, 0.0f, 0.0f};
    auto b8 = [](uint8_t b) { return ((float)b - 128.0f) / 128.0f; };
    auto s16 = [](int16_t v) { return (float)v / 32768.0f; };
    struct Case
    {
        int32_t format;
        uint32_t buffer;
        std::vector<float> want; // two stereo output frames
    };
    std::vector<Case> cases = {
        {AL_FORMAT_MONO8, 0, {b8(0), b8(0), b8(64), b8(64)}},
        {AL_FORMAT_STEREO8, 0, {b8(0), b8(64), b8(255), b8(128)}},
        {AL_FORMAT_MONO16, 0, {s16(-32768), s16(-32768), s16(16384), s16(16384)}},
        {AL_FORMAT_STEREO16, 0, {s16(-32768), s16(16384), s16(32767), s16(-1)}},
        {AL_FORMAT_MONO_FLOAT32, 0, {-0.75f, -0.75f, 0.5f, 0.5f}},
        {AL_FORMAT_STEREO_FLOAT32, 0, {-0.75f, 0.5f, 0.125f, -1.0f}},
    };
    for (Case& c : cases)
    {
        Close();
        Open(48000, AL_FORMAT_STEREO_FLOAT32);
        // One frame less than the buffer holds: 6 / 1 - 1 = 5 for mono, 6 / 2 - 1 = 2 for stereo.
        // Both leave at least the two output frames that are compared.
        const int32_t frames = 6 / FormatChannels(c.format) - 1;
        if (FormatBytes(c.format) == 1)
            c.buffer = Buffer(c.format, bytes);
        else if (FormatBytes(c.format) == 2)
            c.buffer = Buffer(c.format, shorts);
        else
            c.buffer = Buffer(c.format, floats);
        Play(c.buffer);
        const std::vector<float> out = PumpFloats((uint32_t)frames);
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), c.want) << "format " << c.format;
    }
}

TEST_F(DeviceMixer, PositionsAtInfinityOrNotANumberMixWithoutFault)
{
    Close();
    Open(48000, AL_FORMAT_STEREO16);
    const float inf = INFINITY, nan = NAN;
    // The last entry is finite, but its square overflows a float, so a length computed in float
    // becomes infinite on the way. The same values go in as velocity, which takes them through the
    // doppler path too.
    const float positions[][3] = {{inf, 0, 0}, {0, 0, -inf}, {nan, 0, 1}, {1e38f, 0, 1e38f}};
    for (const auto& p : positions)
    {
        const uint32_t s = Play(Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(64, 0.5f)), false);
        vxalSource3f(s, AL_POSITION, p[0], p[1], p[2]);
        vxalSource3f(s, AL_VELOCITY, p[0], p[1], p[2]);
    }
    // Two blocks, because the second one starts from the gains the first one left behind. The
    // 16-bit device adds the final conversion to integers.
    PumpShorts(32);
    PumpShorts(32);
    SUCCEED() << "the sanitizers watch the casts";
}

TEST_F(DeviceMixer, SixteenBitOutputClampsAndFloatOutputPassesThrough)
{
    std::vector<float> samples = {1.0f, -1.5f, 0.5f, -1.0f, 2.0f, 0.25f};
    Close();
    Open(48000, AL_FORMAT_MONO16);
    samples.push_back(0.0f); // the last frame is never heard
    Play(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
    // Full scale is 32768, so 1.0 is already one unit too large and clamps to 32767, while -1.0
    // fits exactly; 0.5 gives 16384 and 0.25 gives 8192.
    EXPECT_EQ(PumpShorts(6), (std::vector<int16_t>{32767, -32768, 16384, -32768, 32767, 8192}));
    Close();
    Open(48000, AL_FORMAT_MONO_FLOAT32);
    Play(Buffer(AL_FORMAT_MONO_FLOAT32, samples));
    // Drops the unheard padding frame, so the six input samples can be compared directly. On a
    // float device -1.5 and 2.0 must come out as they went in.
    samples.pop_back();
    EXPECT_EQ(PumpFloats(6), samples);
}

TEST_F(DeviceMixer, ASourceStartedByATickFiveMillisecondsAfterTheLastBlockBeginsTwoHundredFortyFramesIn)
{
    // The fake clock makes the mix time repeatable, and moving it off zero first gives the earlier
    // block a nonzero time, which is asserted below.
    HostClock_UseFake(0);
    HostClock_Advance(1000000);
    Close();
    Open(48000, AL_FORMAT_MONO_FLOAT32);
    PumpFloats(1600);
    const int64_t lastMix = g_AudioMixer->lastMixTime;
    ASSERT_GE(lastMix, 1);
    const uint32_t s = Play(Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(48000, 0.5f)));
    // Stands in for the tick that would have started the source. Times are in nanoseconds: 5000000
    // is 5 ms, and 0.005 * 48000 = 240 frames of silence at the head of the block. The remaining
    // 1600 - 240 = 1360 frames are what the position advances by.
    Internal(s)->playTime = lastMix + 5000000;
    const std::vector<float> out = PumpFloats(1600);
    for (size_t k = 0; k < 240; ++k)
        ASSERT_EQ(out[k], 0.0f) << k;
    for (size_t k = 240; k < 1600; ++k)
        ASSERT_EQ(out[k], 0.5f) << k;
    EXPECT_EQ(Internal(s)->positionFrames, 1360u) << "it moved on by the frames it played";
    // Hands the real clock back for the tests that run after this one in the same process.
    HostClock_UseReal();
}

TEST_F(DeviceMixer, AStereoSourceReachesOnlyTheSpeakersOfItsSide)
{
    // At the listener the panning gains are 1/sqrt(n) on every output.
    const std::vector<float> lr = {0.25f, -0.5f, 0.25f, -0.5f};
    struct Case
    {
        int32_t format;
        std::vector<float> weights; // per output: L share, R share
    } cases[] = {
        {AL_FORMAT_STEREO_FLOAT32, {1, 0, 0, 1}},
        {0x1206, {1, 0, 0, 1, 1, 0, 0, 1}}, // FL FR BL BR
        {AL_FORMAT_MONO_FLOAT32, {0.707f, 0.707f}},
    };
    for (const Case& c : cases)
    {
        Close();
        Open(48000, c.format);
        const uint32_t s = Play(Buffer(AL_FORMAT_STEREO_FLOAT32, lr), false);
        (void)s;
        const std::vector<float> out = PumpFloats(1);
        const int32_t n = FormatChannels(c.format);
        const float g = n == 1 ? 1.0f : 1.0f / std::sqrt((float)n);
        for (int32_t j = 0; j < n; ++j)
        {
            // On quad g is 0.5, so the outputs are 0.125, -0.25, 0.125, -0.25. On mono both sides
            // are summed at 0.707: (0.25 - 0.5) * 0.707 = -0.17675. The tolerance of 1e-6 tells
            // this factor from an exact 1/sqrt(2), which would give -0.17678.
            const float want = 0.25f * g * c.weights[2 * j] + -0.5f * g * c.weights[2 * j + 1];
            EXPECT_NEAR(out[(size_t)j], want, 1e-6) << "format " << c.format << " output " << j;
        }
    }
}

// The wrap is computed twice: while samples are fetched within a block, and once more when the
// position is moved on after it. The two have to agree, or the next block would start at the wrong
// frame; the second pump checks that it carries on with 0 and 3.
TEST_F(DeviceMixer, ALoopingSourcePastItsLoopEndResumesAtTheOvershootInTheFetcherAndTheUpdate)
{
    Close();
    Open(48000, AL_FORMAT_MONO_FLOAT32);
    // Sixteenths are exact in a float, so each output value names the frame it was read from and
    // can be compared for equality.
    std::vector<float> ramp(10);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float)i / 16.0f;
    // Three frames a step: 0 3 6 9, then 12 wraps to 2.
    const uint32_t s = Play(Buffer(AL_FORMAT_MONO_FLOAT32, ramp, 144000));
    vxalSourcei(s, AL_LOOPING, 1);
    std::vector<float> out = PumpFloats(10);
    const int32_t order[] = {0, 3, 6, 9, 2, 5, 8, 1, 4, 7};
    for (size_t k = 0; k < 10; ++k)
        EXPECT_EQ(out[k], (float)order[k] / 16.0f) << k;
    EXPECT_EQ(Internal(s)->positionFrames, 0u) << "30 frames on: 0 + (30 - 10) mod 10";
    out = PumpFloats(3);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 3.0f / 16.0f);
    EXPECT_EQ(State(s), AL_PLAYING);
}

// A streaming source that runs dry is not finished: it waits, silent, and goes on once another
// buffer is queued. Only the stream's end-of-stream bit turns running dry into a stop.
TEST_F(DeviceMixer, AStreamingSourceWaitsForItsStreamAndStopsAtItsEnd)
{
    Close();
    Open(48000, AL_FORMAT_MONO_FLOAT32);
    BufferQueue stream(nullptr);
    uint32_t s = 0;
    vxalGenSources(1, &s);
    vxalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
    vxalSourcei(s, AL_NON_SPATIAL, 1);
    vxalSourcePointer(s, AL_STREAM, &stream);
    uint32_t first = Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(100, 0.25f));
    vxalSourceQueueBuffers(s, 1, &first);
    vxalSourcePlay(s);
    std::vector<float> out = PumpFloats(160);
    EXPECT_EQ(out[98], 0.25f);
    EXPECT_EQ(out[99], 0.25f) << "the last frame is heard, though the step past it finds no buffer";
    EXPECT_EQ(out[100], 0.0f);
    EXPECT_EQ(State(s), AL_WAITING);
    uint32_t next = Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(400, 0.5f));
    vxalSourceQueueBuffers(s, 1, &next);
    out = PumpFloats(160);
    EXPECT_EQ(State(s), AL_PLAYING);
    EXPECT_EQ(out[100], 0.5f);
    stream.AddState(BufferQueue::State_EndOfStream);
    // At most 400 frames of the second buffer are left, so a block of 400 is sure to reach its end
    // with nothing queued behind it.
    PumpFloats(400);
    EXPECT_EQ(State(s), AL_STOPPED);
}

// An unmixable format costs a warning and silence, not the source's timing: after two blocks of
// 1000 frames it stands at 2000 and still plays, as if it had been heard.
TEST_F(DeviceMixer, ADoubleBufferHasNoMixingFunctionStaysSilentAndStillAdvances)
{
    static std::vector<std::string> logged;
    logged.clear();
    AudioLoggerHooks hooks{[](int32_t level, const char* text, const char*)
                           { logged.push_back(std::to_string(level) + ":" + text); }};
    VXAL_SetLogger(&hooks);
    const uint32_t s = Play(Buffer(AL_FORMAT_MONO_DOUBLE, std::vector<double>(4800, 0.5)));
    for (int block = 0; block < 2; ++block)
        for (float v : PumpFloats(1000))
            ASSERT_EQ(v, 0.0f);
    ASSERT_EQ(logged.size(), 2u) << "once per block";
    EXPECT_EQ(logged[0], "2:no mixing function for 1 source channels 8 source bytes\n");
    EXPECT_EQ(State(s), AL_PLAYING);
    EXPECT_EQ(Internal(s)->positionFrames, 2000u);
    // More than two channels is refused where the buffer is made.
    logged.clear();
    // Reads off an earlier error, so the check below can only see the one raised by
    // vxalBufferData.
    vxalGetError();
    uint32_t quad = 0;
    vxalGenBuffers(1, &quad);
    std::vector<int16_t> pcm(64);
    vxalBufferData(quad, 0x1205, pcm.data(), 128, 48000);
    EXPECT_EQ(vxalGetError(), AL_INVALID_ENUM);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "2:Buffer format 0x1205 has 4 channels: only mono and stereo buffers are mixed\n");
    VXAL_SetLogger(nullptr);
}

// Gains move linearly from the last block's value to the new one over the whole block and arrive
// at the first frame of the next: from 1 to 0.5 over 100 frames, frame 50 is at 0.75 and frame 99
// at 0.505. A stop uses the same ramp down to 0, and the source counts as stopping until that
// block has been mixed.
TEST_F(DeviceMixer, GainChangesRampAcrossOneBlockAndAStopFadesOutInOneBlock)
{
    Close();
    Open(48000, AL_FORMAT_MONO_FLOAT32);
    const uint32_t s = Play(Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(48000, 1.0f)));
    std::vector<float> out = PumpFloats(100);
    EXPECT_EQ(out[0], 1.0f) << "the first block starts at its gains";
    vxalSourcef(s, AL_GAIN, 0.5f);
    out = PumpFloats(100);
    for (size_t k = 0; k < 100; ++k)
        ASSERT_NEAR(out[k], 1.0 - 0.5 * (double)k / 100.0, 1e-5) << k;
    out = PumpFloats(100);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[99], 0.5f) << "no change: constant gain";
    vxalSourceStop(s, nullptr);
    EXPECT_EQ(State(s), AL_STOPPING);
    out = PumpFloats(100);
    for (size_t k = 0; k < 100; ++k)
        ASSERT_NEAR(out[k], 0.5 - 0.5 * (double)k / 100.0, 1e-5) << k;
    EXPECT_EQ(State(s), AL_STOPPED);
}

// Mono and stereo sources into a stereo block take the one-pass mixer; into a
// quad block the fetcher and MixSource. A non-spatial source gets the same gain
// on every output, so the first output of both is the same to the bit, across
// formats, rates, pitches, loop points and a gain ramp.
TEST_F(DeviceMixer, TheOnePassMixerSumsWhatTheFetcherAndMixSourceDo)
{
    // The cases without a loop also run off the end of their data. At 96000 Hz a step is two
    // frames, so 3000 frames last 1500 output frames and end in the second block, during the gain
    // ramp; at 44100 Hz they end in the fourth.
    const struct
    {
        int32_t format, rate;
        float pitch;
        bool loop;
    } cases[] = {
        {AL_FORMAT_MONO16, 44100, 1.0f, false}, {AL_FORMAT_MONO16, 48000, 1.0f, true},
        {AL_FORMAT_STEREO16, 22050, 1.3f, true}, {AL_FORMAT_MONO8, 44100, 0.7f, true},
        {AL_FORMAT_MONO_FLOAT32, 96000, 1.0f, false}, {AL_FORMAT_STEREO_FLOAT32, 44100, 2.5f, true},
        {AL_FORMAT_MONO16, 48000, 0.0f, false}, {AL_FORMAT_MONO16, 48000, 150.0f, true},
    };
    for (const auto& c : cases)
    {
        const int32_t ch = FormatChannels(c.format), bytes = FormatBytes(c.format);
        const size_t frames = 3000;
        std::vector<uint8_t> pcm(frames * (size_t)(ch * bytes));
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = (uint8_t)((i * 7919 + 13) % 251);
        // Any byte pattern is a valid 8-bit or 16-bit sample, but as a float it could be a NaN,
        // which never equals itself and would fail the comparison. Float data is therefore
        // rewritten as values from -1 to 1.
        if (bytes == 4)
            for (size_t i = 0; i < pcm.size() / 4; ++i)
            {
                const float v = (float)((int)(i * 37 % 2001) - 1000) / 1000.0f;
                memcpy(&pcm[i * 4], &v, 4);
            }
        std::vector<float> heard[2];
        const int32_t devices[2] = {AL_FORMAT_STEREO_FLOAT32, 0x1206};
        for (int d = 0; d < 2; ++d)
        {
            Close();
            Open(48000, devices[d]);
            const uint32_t s = Play(Buffer(c.format, pcm, c.rate));
            vxalSourcef(s, AL_PITCH, c.pitch);
            if (c.loop)
            {
                vxalSourcei(s, AL_LOOPING, 1);
                // The loop points are in seconds, so they fall on different frames at each rate:
                // 480 and 1440 at 48000 Hz, 441 and 1323 at 44100 Hz.
                vxalSourced(s, AL_LOOP_START_SECONDS, 0.01);
                vxalSourced(s, AL_LOOP_END_SECONDS, 0.03);
            }
            const int32_t C = FormatChannels(devices[d]);
            for (int block = 0; block < 4; ++block)
            {
                // The first block plays at constant gain, the second ramps from 1 to 0.3, and the
                // last two are constant again, so both kinds of block are compared.
                if (block == 1) vxalSourcef(s, AL_GAIN, 0.3f);
                const std::vector<float> out = PumpFloats(997);
                // Keeps the first output of each frame, stepping by the device's own channel
                // count; otherwise the stereo and quad blocks could not be laid side by side.
                for (size_t k = 0; k < 997; ++k)
                    heard[d].push_back(out[k * (size_t)C]);
            }
        }
        ASSERT_EQ(heard[0].size(), heard[1].size());
        for (size_t k = 0; k < heard[0].size(); ++k)
            ASSERT_EQ(heard[0][k], heard[1][k]) << "format " << c.format << " rate " << c.rate << " frame " << k;
    }
}

// With no mixer a pump still returns a block, and its 8 stereo frames, 16 floats, stay at zero
// although a source is playing.
TEST_F(DeviceMixer, WithoutTheLibrarysMixerABlockLeavesTheOutputAlone)
{
    AudioMixer_Destroy();
    const uint32_t s = Play(Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>(100, 1.0f)));
    (void)s;
    const float* p = (const float*)vxalcTestDevicePump(device, 8);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0.0f);
    // Puts the mixer back so that the destroy in TearDown has one to take down.
    AudioMixer_Create();
}
} // namespace
