// The particle subsystem driven directly: particle birth against a Python model
// of the draw order over the runner's random generator, the colour modes, the
// emission distributions, the update's edge cases, the slot and handle rules, the
// asset tables and the restart of their types.
#include "Files/Code/Code_Random.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_System.h"
#include "Platform/Support_Various.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
class Particles : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        ParticleSystem_Shutdown();
        ParticleAssets_FreeAll();
    }
    // Runs a Python program; its standard output.
    static std::string Python(const std::string& program)
    {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("runner-particles-" + std::to_string(getpid()) + ".py"))
                                     .string();
        std::ofstream(path) << program;
        std::string out;
        if (FILE* p = popen(("python3 " + path).c_str(), "r"))
        {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            EXPECT_EQ(pclose(p), 0) << out;
        }
        std::filesystem::remove(path);
        return out;
    }
    // A system without a room (no element) and one emitter.
    static int32_t System(int32_t* emitter = nullptr)
    {
        const int32_t s = ParticleSystem_Create(-1, true, -1);
        EXPECT_GE(s, 0);
        const int32_t e = ParticleEmitter_Create(s);
        if (emitter) *emitter = e;
        return s;
    }
    static CParticleEmitter* Emitter(int32_t s, int32_t e) { return ParticleSystem_Get(s)->emitters[e]; }
};

// The runner's generator and the birth draw order, written from their rules.
const char* const kModel = R"PY(
import struct
M = 0xFFFFFFFF
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
class Rng:
    def __init__(self, seed):
        x = seed & M; self.s = []
        for _ in range(16):
            x = ((x * 214013 + 2531011) & M) >> 16; self.s.append(x)
        self.i = 0
    def u32(self):
        s = self.s; i = self.i & 15
        a = s[i]; c = s[(i + 13) & 15]
        b = (a ^ c ^ (a << 16) ^ (c << 15)) & M
        c = s[(i + 9) & 15]; c ^= c >> 11
        a = s[i] = (b ^ c) & M
        d = (a ^ ((a << 5) & 0xDA442D20)) & M
        i = (i + 15) & 15; a = s[i]
        s[i] = (a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28)) & M
        self.i = i
        return s[i]
    def real(self, x): return self.u32() * (1.0 / 4294967296.0) * x
    def int(self, n): return self.u32() % n
def rng_range(r, lo, hi):
    lo, hi = f32(lo), f32(hi)
    return f32(lo + r.real(1) * (hi - lo)) if hi - lo > 0 else lo
def birth(r, t):
    speed = rng_range(r, *t['speed']); direction = rng_range(r, *t['dir']); angle = rng_range(r, *t['ang'])
    life = int(rng_range(r, *t['life']))
    w = t['rgb']
    red = int(rng_range(r, w[0], w[1])); green = int(rng_range(r, w[2], w[3])); blue = int(rng_range(r, w[4], w[5]))
    q = r.real(1)
    sx = f32(t['sx'][0] + f32(t['sx'][1] - t['sx'][0]) * q); sy = f32(t['sy'][0] + f32(t['sy'][1] - t['sy'][0]) * q)
    image = r.int(10000)
    seed = r.int(100000)
    return [speed, direction, angle, life, red + green * 256 + blue * 65536, sx, sy, image, seed]
A = dict(speed=(1, 3), dir=(0, 360), ang=(10, 10), life=(20, 40), rgb=(10, 200, 5, 5, 0, 255), sx=(0.5, 1.5), sy=(2, 4))
B = dict(A, speed=(2, 2))
r = Rng(12345)
for t in (A, A, B, B):
    print(' '.join('%.9g' % v for v in birth(r, t)))
)PY";

std::string Fields(const CParticle& p)
{
    char line[256];
    snprintf(line, sizeof line, "%.9g %.9g %.9g %d %u %.9g %.9g %d %d", p.speed, p.direction, p.angle, p.life,
             p.colour, p.sizeX, p.sizeY, p.baseImage, p.wiggleSeed);
    return line;
}
} // namespace

TEST_F(Particles, BirthFollowsTheDrawOrderAndAnEqualRangeDrawsNothing)
{
    const int32_t a = ParticleType_Create(), b = ParticleType_Create();
    for (int32_t t : {a, b})
    {
        ParticleType_SetSpeed(t, t == a ? 1 : 2, t == a ? 3 : 2, 0, 0);
        ParticleType_SetDirection(t, 0, 360, 0, 0);
        ParticleType_SetOrientation(t, 10, 10, 0, 0, false);
        ParticleType_SetLife(t, 20, 40);
        ParticleType_SetColourRGB(t, 10, 200, 5, 5, 0, 255);
        ParticleType_SetSizeX(t, 0.5f, 1.5f, 0, 0);
        ParticleType_SetSizeY(t, 2, 4, 0, 0);
        ParticleType_SetSprite(t, -1, true, false, true);
    }
    Random_SetSeedHigh(12345);
    std::string got;
    for (int32_t t : {a, a, b, b})
    {
        CParticle p{};
        Particle_Init(nullptr, t, &p, 0, 0);
        got += Fields(p) + "\n";
    }
    EXPECT_EQ(got, Python(kModel));
}

TEST_F(Particles, TypeSlotsAreReusedAndAStaleTypeIsAbsent)
{
    const int32_t t0 = ParticleType_Create(), t1 = ParticleType_Create(), t2 = ParticleType_Create();
    EXPECT_EQ((std::vector<int32_t>{t0, t1, t2}), (std::vector<int32_t>{0, 1, 2}));
    ParticleType_SetSpeed(t1, 5, 5, 0, 0);
    int32_t e;
    const int32_t s = System(&e);
    Particles_Create(s, 10, 10, t1, 1);
    ParticleType_Destroy(t1);
    EXPECT_EQ(ParticleType_Create(), 1);
    ParticleType_SetSpeed(1, 9, 9, 0, 0);
    ParticleSystem_Update(s);
    // The particle of the old type in slot 1 neither moves nor takes the new type,
    // but it ages.
    const CParticle& p = Emitter(s, e)->particles[0];
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.age, 1);
    // Clear keeps the blend flag; alpha2 puts the middle halfway.
    ParticleType_SetBlend(t0, true);
    ParticleType_SetAlpha2(t0, 1, 0);
    EXPECT_EQ(ParticleType_Get(t0)->alpha2, 0.5f);
    ParticleType_Clear(t0);
    EXPECT_EQ(ParticleType_Get(t0)->additive, 1);
    EXPECT_EQ(ParticleType_Get(t0)->alpha2, 1.0f);
}

TEST_F(Particles, HsvColoursMatchColorsys)
{
    const int hsv[][3] = {{0, 255, 255}, {40, 200, 180}, {128, 100, 255}, {200, 255, 60}, {250, 30, 220}};
    std::string program = "import colorsys\nfor h, s, v in [";
    std::string got;
    for (const auto& c : hsv)
    {
        const int32_t t = ParticleType_Create();
        ParticleType_SetColourHSV(t, c[0], c[0], c[1], c[1], c[2], c[2]);
        CParticle p{};
        Particle_Init(nullptr, t, &p, 0, 0);
        got += std::to_string(p.colour & 0xFF) + " " + std::to_string((p.colour >> 8) & 0xFF) + " " +
               std::to_string((p.colour >> 16) & 0xFF) + "\n";
        program +=
            "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "),";
    }
    program += "]:\n    print(' '.join(str(round(x * 255)) for x in colorsys.hsv_to_rgb(h / 255, s / 255, v "
               "/ 255)))\n";
    auto numbers = [](std::string text)
    {
        std::vector<int> out;
        for (char* tok = strtok(text.data(), " \n"); tok; tok = strtok(nullptr, " \n"))
            out.push_back(atoi(tok));
        return out;
    };
    const std::vector<int> want = numbers(Python(program)), mine = numbers(got);
    ASSERT_EQ(want.size(), 15u);
    ASSERT_EQ(mine.size(), 15u);
    for (size_t i = 0; i < 15; ++i)
        EXPECT_LE(std::abs(want[i] - mine[i]), 1) << "channel " << i;
}

TEST_F(Particles, GaussianEmissionFollowsTheTruncatedNormal)
{
    // Kolmogorov-Smirnov against the normal of sigma 1/6 about 0.5, cut to [0, 1].
    int32_t e;
    const int32_t s = System(&e);
    const int32_t t = ParticleType_Create();
    Random_SetSeedHigh(7);
    ParticleEmitter_SetRegion(s, e, 0, 1000, 0, 1000, 0, 1);
    ParticleSystem_EmitterBurst(s, e, t, 2000);
    const CParticleEmitter* em = Emitter(s, e);
    ASSERT_EQ(em->particleCount, 2000);
    for (int axis = 0; axis < 2; ++axis)
    {
        std::vector<double> v;
        for (int32_t i = 0; i < em->particleCount; ++i)
            v.push_back((axis ? em->particles[i].y : em->particles[i].x) / 1000.0);
        std::sort(v.begin(), v.end());
        auto phi = [](double z) { return 0.5 * (1 + std::erf(z / std::sqrt(2.0))); };
        const double lo = phi(-3), hi = phi(3);
        double d = 0;
        for (size_t i = 0; i < v.size(); ++i)
        {
            const double f = (phi((v[i] - 0.5) * 6) - lo) / (hi - lo);
            d = std::max({d, std::fabs(f - (double)i / v.size()), std::fabs(f - (double)(i + 1) / v.size())});
        }
        EXPECT_LT(d, 1.63 / std::sqrt((double)v.size())) << "axis " << axis;
    }
}

TEST_F(Particles, UpdateEdgeCases)
{
    // Gravity 0.5 toward 270 from rest: straight down, 0.5 faster each step.
    {
        int32_t e;
        const int32_t s = System(&e);
        const int32_t t = ParticleType_Create();
        ParticleType_SetGravity(t, 0.5f, 270);
        Particles_Create(s, 0, 0, t, 1);
        for (float want : {0.5f, 1.0f, 1.5f})
        {
            ParticleSystem_Update(s);
            EXPECT_FLOAT_EQ(Emitter(s, e)->particles[0].speed, want);
            EXPECT_FLOAT_EQ(Emitter(s, e)->particles[0].direction, 270);
        }
        ParticleSystem_Destroy(s);
    }
    // Death number -2: one death particle for about half of the dying ones.
    {
        int32_t e;
        const int32_t s = System(&e);
        const int32_t dying = ParticleType_Create(), spark = ParticleType_Create();
        ParticleType_SetLife(dying, 1, 1);
        ParticleType_SetDeath(dying, -2, spark);
        Random_SetSeedHigh(3);
        Particles_Create(s, 0, 0, dying, 1000);
        ParticleSystem_Update(s);
        const int32_t n = Emitter(s, e)->particleCount;
        EXPECT_GT(n, 430);
        EXPECT_LT(n, 570);
        ParticleSystem_Destroy(s);
    }
    struct Timed
    {
        const char* what;
        int32_t mode;
        double delay, interval;
        std::vector<int32_t> counts; // particles after each of the first steps
    };
    // A burst emitter delayed 30 frames bursts once; a stream at interval 2 emits
    // on every second step.
    const Timed timed[] = {{"delay 30, burst", 1, 30, 0, std::vector<int32_t>(29, 0)},
                           {"interval 2, stream", 0, 0, 2, {0, 1, 1, 2, 2, 3}}};
    for (const Timed& c : timed)
    {
        int32_t e;
        const int32_t s = System(&e);
        const int32_t t = ParticleType_Create();
        CParticleEmitter* em = Emitter(s, e);
        em->mode = c.mode;
        ParticleEmitter_Stream(s, e, t, 1);
        ParticleEmitter_SetDelay(s, e, c.delay, c.delay, 1);
        ParticleEmitter_SetInterval(s, e, c.interval, c.interval, 1);
        std::vector<int32_t> counts;
        for (size_t k = 0; k < c.counts.size(); ++k)
        {
            ParticleSystem_Update(s);
            counts.push_back(Emitter(s, e)->particleCount);
        }
        EXPECT_EQ(counts, c.counts) << c.what;
        if (c.mode == 1)
        {
            for (int k = 0; k < 40; ++k)
                ParticleSystem_Update(s);
            EXPECT_EQ(Emitter(s, e)->particleCount, 1) << c.what;
        }
        ParticleSystem_Destroy(s);
    }
    // A relative emitter with number 1000 over 100 x 100 makes 300.
    {
        int32_t e;
        const int32_t s = System(&e);
        ParticleEmitter_SetRegion(s, e, 0, 100, 0, 100, 0, 0);
        ParticleEmitter_SetRelative(s, e, true);
        ParticleSystem_EmitterBurst(s, e, ParticleType_Create(), 1000);
        EXPECT_EQ(Emitter(s, e)->particleCount, 300);
        // The line shape puts every particle on the diagonal.
        ParticleEmitter_SetRelative(s, e, false);
        ParticleSystem_ClearParticles(s);
        ParticleEmitter_SetRegion(s, e, 10, 110, 20, 70, 3, 0);
        ParticleSystem_EmitterBurst(s, e, 0, 20);
        for (int32_t i = 0; i < 20; ++i)
        {
            const CParticle& p = Emitter(s, e)->particles[i];
            EXPECT_NEAR((p.x - 10) / 100, (p.y - 20) / 50, 1e-5);
        }
        // A huge number is refused instead of exhausting memory.
        ParticleSystem_ClearParticles(s);
        ParticleSystem_EmitterBurst(s, e, 0, 1e12f);
        EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
    }
}

TEST_F(Particles, HandlesAndEmitterSlots)
{
    const int32_t a = ParticleSystem_Create(-1, true, -1), b = ParticleSystem_Create(-1, true, -1),
                  c = ParticleSystem_Create(-1, true, -1);
    EXPECT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{0, 1, 2}));
    ParticleSystem_Destroy(b);
    EXPECT_FALSE(ParticleSystem_Exists(1));
    EXPECT_EQ(ParticleSystem_Create(-1, true, -1), 1);
    // Handles a caller names above the direct range are found through the sorted list.
    EXPECT_EQ(ParticleSystem_CreateWithElement(-1, false, -1, 0x900000), 0x900000);
    EXPECT_EQ(ParticleSystem_CreateWithElement(-1, false, -1, 0x800001), 0x800001);
    EXPECT_TRUE(ParticleSystem_Exists(0x900000) && ParticleSystem_Exists(0x800001));
    ParticleSystem_Destroy(0x800001);
    EXPECT_TRUE(ParticleSystem_Exists(0x900000));
    EXPECT_FALSE(ParticleSystem_Exists(0x800001));

    // part_particles_create with no emitter makes emitter 0; the next one is 1.
    const int32_t t = ParticleType_Create();
    ParticleType_SetLife(t, 2, 2);
    Particles_Create(a, 0, 0, t, 3);
    EXPECT_EQ(ParticleSystem_Get(a)->emitterCount, 1);
    EXPECT_EQ(ParticleEmitter_Create(a), 1);
    // A destroyed emitter with live particles drains: its slot is not reused until
    // they are gone, and they keep ageing meanwhile.
    ParticleEmitter_Destroy(a, 0);
    EXPECT_FALSE(ParticleEmitter_Exists(a, 0));
    EXPECT_EQ(ParticleEmitter_Create(a), 2);
    ParticleSystem_Update(a);
    EXPECT_EQ(ParticleSystem_CountParticles(a), 3);
    ParticleSystem_Update(a);
    EXPECT_EQ(ParticleSystem_CountParticles(a), 0);
    EXPECT_EQ(ParticleEmitter_Create(a), 0);
    // part_system_clear takes the emitters and restores the settings.
    ParticleSystem_SetPosition(a, 5, 6);
    ParticleSystem_SetColour(a, 0x123456, 0.5f);
    ParticleSystem_Reset(a, false);
    const CParticleSystem* s = ParticleSystem_Get(a);
    EXPECT_EQ(s->emitterCount, 0);
    EXPECT_EQ(s->x, 0);
    EXPECT_EQ(s->colour, 0xFFFFFFu);
    EXPECT_EQ(s->depth, 0);
}

namespace
{
void U32(std::vector<uint8_t>& b, uint32_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
}
void F32(std::vector<uint8_t>& b, uint32_t at, float v)
{
    memcpy(b.data() + at, &v, 4);
}
} // namespace

TEST_F(Particles, AssetChunksAreCheckedAndTheirTypesSurviveARestart)
{
    // An archive of [PSEM payload][PSYS payload]: two emitters, one system listing
    // them as 1, 0 and an index outside the table.
    const uint32_t psem = 8, rec0 = psem + 16, rec1 = rec0 + 236, psys = rec1 + 236, srec = psys + 12;
    std::vector<uint8_t> a(srec + 24 + 3 * 4, 0);
    U32(a, psem + 4, 2);
    U32(a, psem + 8, rec0);
    U32(a, psem + 12, rec1);
    for (uint32_t r : {rec0, rec1})
    {
        U32(a, r + 0x04, 1);
        F32(a, r + 0x0C, r == rec0 ? 2 : 3);
        F32(a, r + 0x34, 100), F32(a, r + 0x38, 50), F32(a, r + 0x3C, 40), F32(a, r + 0x40, 20);
        U32(a, r + 0x48, (uint32_t)-1);
        U32(a, r + 0x4C, r == rec0 ? 4 : 9);
        U32(a, r + 0x60, 0x80FF0000);
        F32(a, r + 0x70, 30), F32(a, r + 0x74, 30);
    }
    U32(a, psys + 4, 1);
    U32(a, psys + 8, srec);
    U32(a, srec + 0x14, 3);
    U32(a, srec + 0x18, 1), U32(a, srec + 0x1C, 0), U32(a, srec + 0x20, 77);
    const uint32_t psemSize = psys - psem, psysSize = (uint32_t)a.size() - psys;
    ASSERT_TRUE(ParticleEmitterAssets_Load(a.data() + psem, psemSize, a.data(), (uint32_t)a.size()));
    ASSERT_TRUE(ParticleSystemAssets_Load(a.data() + psys, psysSize, a.data(), (uint32_t)a.size()));
    const CParticleEmitterAsset* e0 = ParticleEmitterAsset_Get(0);
    ASSERT_TRUE(e0);
    EXPECT_EQ((std::vector<float>{e0->xMin, e0->xMax, e0->yMin, e0->yMax}),
              (std::vector<float>{80, 120, 40, 60}));
    const CParticleType* type0 = ParticleType_Get(e0->particleType);
    ASSERT_TRUE(type0);
    EXPECT_EQ(type0->colour[0], 0x80FF0000u);
    EXPECT_FLOAT_EQ(type0->alpha1, 128 / 255.0f);

    auto instantiate = []
    {
        const int32_t h = ParticleSystem_Instantiate(ParticleSystemAsset_Get(0), -1, true, nullptr, -1);
        EXPECT_GE(h, 0);
        return ParticleSystem_Get(h);
    };
    // The design's first emitter (asset 1) becomes the system's last; 77 is skipped.
    const CParticleSystem* s = instantiate();
    ASSERT_EQ(s->emitterCount, 2);
    EXPECT_EQ(s->emitters[0]->number, 2);
    EXPECT_EQ(s->emitters[1]->number, 3);

    // A restart empties the type table: the emitter assets make their types again,
    // so a new system still streams the archive's shapes.
    ParticleSystem_DestroyAll();
    const int32_t stranger = ParticleType_Create();
    ParticleType_SetShape(stranger, 13);
    s = instantiate();
    for (int32_t k = 0; k < 2; ++k)
    {
        const CParticleType* t = ParticleType_Get(s->emitters[k]->particleType);
        ASSERT_TRUE(t) << k;
        EXPECT_EQ(t->shape, k == 0 ? 4 : 9);
    }

    // Counts and offsets that do not fit are refused.
    std::vector<uint8_t> bad = a;
    U32(bad, psem + 4, 1000);
    EXPECT_FALSE(ParticleEmitterAssets_Load(bad.data() + psem, psemSize, bad.data(), (uint32_t)bad.size()));
    bad = a;
    U32(bad, srec + 0x14, 0x40000000);
    EXPECT_FALSE(ParticleSystemAssets_Load(bad.data() + psys, psysSize, bad.data(), (uint32_t)bad.size()));
    bad = a;
    U32(bad, psem + 12, (uint32_t)bad.size() - 8);
    EXPECT_FALSE(ParticleEmitterAssets_Load(bad.data() + psem, psemSize, bad.data(), (uint32_t)bad.size()));
}

TEST_F(Particles, EffectTimeScale)
{
    // g from the game speed f and the frames m of the last second.
    static int32_t s_frames = 0;
    const ParticleWorld saved = g_ParticleWorld;
    g_ParticleWorld.framesLastSecond = [] { return s_frames; };
    struct Case
    {
        double fps;
        int32_t frames;
        double g;
    };
    for (const Case& c : {Case{30, 30, 1}, Case{60, 60, 0.5}, Case{60, 58, 0.5}, Case{60, 40, 0.75},
                          Case{60, 25, 1}, Case{20, 20, 1}})
    {
        g_GameTimer.SetTargetFPS(c.fps);
        s_frames = c.frames;
        EXPECT_DOUBLE_EQ(Effect_TimeScale(), c.g) << c.fps << " " << c.frames;
    }
    // At g = 0.5 a small ring lives R(20)..R(24) steps and grows 0.075 a step.
    g_GameTimer.SetTargetFPS(60);
    s_frames = 60;
    Effect_Create(-1, 1, 0, 0xFFFFFF, 0, 0);
    const int32_t below = Effect_BelowSystem();
    Effect_Create(below, 1, 0, 0xFFFFFF, 0, 0);
    const CParticle& ring = ParticleSystem_Get(below)->emitters[0]->particles[0];
    EXPECT_GE(ring.life, 20);
    EXPECT_LE(ring.life, 24);
    EXPECT_FLOAT_EQ(ParticleType_Get(ring.type)->sizeXIncr, 0.075f);
    Effect_Clear();

    // At 30: the first effect made the two shared systems; a medium explosion
    // (size 7 is medium too) makes 20 particles of 12..17 steps and one black one
    // of 17.
    g_GameTimer.SetTargetFPS(30);
    s_frames = 30;
    ASSERT_TRUE(ParticleSystem_Exists(Effect_AboveSystem()));
    Effect_Create(below, 0, 7, 0xFFFFFF, 10, 10);
    EXPECT_EQ(ParticleSystem_CountParticles(below), 21);
    const CParticleEmitter* e = ParticleSystem_Get(below)->emitters[0];
    EXPECT_EQ(e->particles[20].colour, 0u);
    EXPECT_EQ(e->particles[20].life, 17);
    for (int32_t i = 0; i < 20; ++i)
    {
        EXPECT_GE(e->particles[i].life, 12);
        EXPECT_LE(e->particles[i].life, 17);
    }
    // The preset types go with the type table and come back with the next effect.
    ParticleSystem_DestroyAll();
    Effect_Create(-1, 0, 1, 0xFFFFFF, 10, 10);
    Effect_Create(Effect_BelowSystem(), 0, 1, 0xFFFFFF, 10, 10);
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_BelowSystem()), 21);
    g_ParticleWorld = saved;
    g_GameTimer.SetTargetFPS(0);
}

namespace
{
// The motion of a particle in one step as the documented formula gives it,
// written out in full: increments, gravity turned into a vector and back, the
// wrap, the two wiggles.
void MoveByFormula(CParticle* p, const CParticleType& t)
{
    constexpr float kPi = 3.1415927f, k = kPi / 180.0f;
    p->speed = std::max(0.0f, p->speed + t.speedIncr);
    p->direction += t.dirIncr;
    if (t.gravAmount != 0)
    {
        const float g = t.gravAmount;
        const float vx = p->speed * std::cos(p->direction * k) + g * std::cos(t.gravDir * k);
        const float vy = -g * std::sin(t.gravDir * k) - p->speed * std::sin(p->direction * k);
        if (vx != 0)
        {
            const float a = std::atan2(vy, vx) * 180.0f / kPi;
            p->direction = a <= 0 ? -a : 360 - a;
        }
        else
            p->direction = vy > 0 ? 270 : 90;
        p->speed = std::sqrt(vx * vx + vy * vy);
        p->direction = p->direction - 360 * std::floor(p->direction / 360);
    }
    auto wave = [&](int32_t mul, int32_t period, float div)
    {
        const float q = (float)(((int64_t)p->age + (int64_t)mul * p->wiggleSeed) % period) / div;
        return (q > 2 ? 4 - q : q) - 1;
    };
    const float d = p->direction + wave(3, 24, 6) * t.dirWiggle;
    const float s = p->speed + wave(4, 20, 5) * t.speedWiggle;
    p->x += s * std::cos(d * k);
    p->y -= s * std::sin(d * k);
}
} // namespace

// The update moves particles to the very bits the formula gives, step after step,
// for types with and without gravity, increments and wiggles (its speed-ups skip
// only work whose result is known).
TEST_F(Particles, MotionIsTheFormulasToTheBit)
{
    struct Kind
    {
        float gravity, gravityDir, speedIncr, dirIncr, dirWiggle, speedWiggle;
    } kinds[] = {{0.5f, 270, 0, 0, 0, 0},   {0.01f, 270, 0, 0, 5, 0.1f}, {0.3f, 45, -0.01f, 2, 0, 0},
                 {0, 0, 0.02f, -3, 7, 0.5f}, {2, 180, 0, 0, 0, 0},        {0.05f, 90, 0.1f, 0.5f, 1, 1}};
    int32_t e;
    const int32_t s = System(&e);
    std::vector<int32_t> types;
    for (const Kind& k : kinds)
    {
        const int32_t t = ParticleType_Create();
        ParticleType_SetSpeed(t, 0, 3, k.speedIncr, k.speedWiggle);
        ParticleType_SetDirection(t, 0, 360, k.dirIncr, k.dirWiggle);
        ParticleType_SetGravity(t, k.gravity, k.gravityDir);
        ParticleType_SetLife(t, 100000, 100000);
        types.push_back(t);
    }
    Random_SetSeedHigh(5);
    for (int32_t t : types)
        Particles_Create(s, 100, 100, t, 200);
    for (int step = 0; step < 60; ++step)
    {
        const CParticleEmitter* em = Emitter(s, e);
        std::vector<CParticle> want(em->particles, em->particles + em->particleCount);
        for (CParticle& p : want)
        {
            ++p.age;
            MoveByFormula(&p, *ParticleType_Get(p.type));
        }
        ParticleSystem_Update(s);
        em = Emitter(s, e);
        ASSERT_EQ(em->particleCount, (int32_t)want.size());
        for (size_t i = 0; i < want.size(); ++i)
        {
            const CParticle& got = em->particles[i];
            ASSERT_EQ(std::memcmp(&got.x, &want[i].x, 4), 0) << "step " << step << " particle " << i;
            ASSERT_EQ(std::memcmp(&got.y, &want[i].y, 4), 0) << "step " << step << " particle " << i;
            ASSERT_EQ(std::memcmp(&got.speed, &want[i].speed, 4), 0) << "step " << step << " particle " << i;
            ASSERT_EQ(std::memcmp(&got.direction, &want[i].direction, 4), 0) << "step " << step << " particle " << i;
        }
    }
    ParticleSystem_Destroy(s);
}
