// The built-in effects (see the header).
#include "Files/Particle/Particle_Effect.h"
#include "Files/Code/Code_Random.h"
#include "Files/Particle/Particle_System.h"
#include "Platform/Support_Various.h"

#include <cmath>

namespace
{
// Handles and type indexes kept between effect calls. The two system handles are looked up again
// before each effect, because a system can be destroyed in between; the type indexes count only
// while typesMade is true.
struct EffectState
{
    int32_t below = -1, above = -1;
    bool typesMade = false;
    // Per size (0 small, 1 medium, 2 large).
    int32_t explosionA[3] = {}, explosionB[3] = {}, ring[3] = {}, ellipse[3] = {}, smoke[3] = {},
            smokeRise[3] = {}, star[3] = {}, spark[3] = {}, flare[3] = {}, cloud[3] = {};
    int32_t firework = -1, rain = -1, snow = -1;
};
EffectState s_fx;

// Explosion to cloud get one type per size, so setting up a large ring leaves the small ring's
// type as it was. Firework, rain and snow share one type across the sizes, which Effect_Create
// sets up again on each call.
void InitTypes()
{
    for (int k = 0; k < 3; ++k)
    {
        s_fx.explosionA[k] = ParticleType_Create();
        s_fx.explosionB[k] = ParticleType_Create();
        s_fx.ring[k] = ParticleType_Create();
        s_fx.ellipse[k] = ParticleType_Create();
        s_fx.smoke[k] = ParticleType_Create();
        s_fx.smokeRise[k] = ParticleType_Create();
        s_fx.star[k] = ParticleType_Create();
        s_fx.spark[k] = ParticleType_Create();
        s_fx.flare[k] = ParticleType_Create();
        s_fx.cloud[k] = ParticleType_Create();
    }
    s_fx.firework = ParticleType_Create();
    s_fx.rain = ParticleType_Create();
    s_fx.snow = ParticleType_Create();
    s_fx.typesMade = true;
}

// Sizes other than 0 and 2 count as medium, so -1 or 7 gives 1 and the result is always an index
// into the three-entry arrays.
int32_t SizeIndex(int32_t size)
{
    return size == 0 ? 0 : size == 2 ? 2 : 1;
}
} // namespace

// The result is above 0 and at most 1, so it can be divided by. At 60 for both rates it is 30 / 60
// = 0.5: half the movement per step over twice the steps.
double Effect_TimeScale()
{
    const double fps = g_GameTimer.GetFPS();
    // A rate that is not finite or does not fit an int32_t becomes 0 before the cast, which then
    // leads to the scale of 1 below.
    const int32_t f = std::isfinite(fps) && std::fabs(fps) < 2e9 ? (int32_t)fps : 0;
    const int32_t m = g_ParticleWorld.framesLastSecond ? g_ParticleWorld.framesLastSecond() : 0;
    if (!(f > 30 && m > 30)) return 1;
    // The game speed is used while the measured rate keeps near it; once it is 1.2 times the
    // measured rate or more, the measured rate decides. Speed 120 with 60 frames gives 120 / 60 =
    // 2, so 30 / 60 = 0.5 and not 30 / 120.
    return (double)f / (double)m < 1.2 ? 30.0 / f : 30.0 / m;
}

int32_t Effect_BelowSystem()
{
    return s_fx.below;
}
int32_t Effect_AboveSystem()
{
    return s_fx.above;
}

// Makes whatever is absent: either shared system and the types. A handle of -1 or of a destroyed
// system fails the existence test, so this can be called before each effect.
void Effect_CreateInLayerSystem()
{
    if (!ParticleSystem_Exists(s_fx.below))
    {
        s_fx.below = ParticleSystem_Create(-1, true, -1);
        // Creation places the system's element at depth 0; this call stores the new depth and
        // queues the move, which ParticleSystem_ApplyDepthChanges carries out.
        ParticleSystem_SetDepth(s_fx.below, 50);
    }
    if (!ParticleSystem_Exists(s_fx.above))
    {
        s_fx.above = ParticleSystem_Create(-1, true, -1);
        ParticleSystem_SetDepth(s_fx.above, -15000);
    }
    if (!s_fx.typesMade) InitTypes();
}

void Effect_ForgetTypes()
{
    s_fx.typesMade = false;
}

// Before the first effect both handles are -1, which the lookup refuses, so nothing happens then.
void Effect_Clear()
{
    ParticleSystem_ClearParticles(s_fx.below);
    ParticleSystem_ClearParticles(s_fx.above);
}

// Sets up the preset's type anew on each call, since size and time scale can differ from the last
// one, and then adds the particles. The shared systems are made even when kind turns out to be out
// of range.
void Effect_Create(int32_t system, int32_t kind, int32_t size, uint32_t colour, float x, float y)
{
    Effect_CreateInLayerSystem();
    if (kind < 0 || kind >= EFFECT_KIND_COUNT) return;
    const double g = Effect_TimeScale();
    const float gf = (float)g;
    // Lives are divided by the scale where speeds are multiplied by it: at g = 0.5 a life of 15
    // steps becomes 30.
    auto R = [g](double n) { return (int32_t)std::lround(n / g); };
    const int k = SizeIndex(size);
    auto pick = [k](float a, float b, float c) { return k == 0 ? a : k == 1 ? b : c; };
    auto pickI = [k](int32_t a, int32_t b, int32_t c) { return k == 0 ? a : k == 1 ? b : c; };
    switch (kind)
    {
    case 0:
    {
        const int32_t a = s_fx.explosionA[k], b = s_fx.explosionB[k];
        ParticleType_SetShape(a, 10);
        const float sz = pick(0.1f, 0.3f, 0.4f);
        ParticleType_SetSize(a, sz, sz, pick(0.05f, 0.1f, 0.2f) * gf, 0);
        ParticleType_SetOrientation(a, 0, 360, 0, 0, false);
        ParticleType_SetDirection(a, 0, 360, 0, 0);
        const float sp = pick(2, 4, 7) * gf;
        ParticleType_SetSpeed(a, sp, sp, pick(-0.1f, -0.18f, -0.2f) * gf, 0);
        ParticleType_SetAlpha2(a, 0.6f, 0);
        // The longest life of the flying particles is also the life of the single central one, so
        // the centre lasts as long as the last of them.
        const int32_t lifeMax = pickI(R(15), R(17), R(20));
        ParticleType_SetLife(a, pickI(R(10), R(12), R(15)), lifeMax);
        ParticleType_SetShape(b, 10);
        ParticleType_SetSize(b, sz, sz, pick(0.1f, 0.2f, 0.4f) * gf, 0);
        ParticleType_SetOrientation(b, 0, 360, 0, 0, false);
        ParticleType_SetAlpha2(b, 0.8f, 0);
        ParticleType_SetLife(b, lifeMax, lifeMax);
        // Twenty particles of the caller's colour fly out in all directions, then one of colour 0
        // is added at the centre.
        Particles_CreateColour(system, x, y, a, colour, 20);
        Particles_CreateColour(system, x, y, b, 0, 1);
        break;
    }
    case 1:
    case 2:
    {
        const int32_t t = kind == 1 ? s_fx.ring[k] : s_fx.ellipse[k];
        ParticleType_SetShape(t, 6);
        ParticleType_SetAlpha2(t, 1, 0);
        // The shape starts at size 0 and grows by this much a step. A small ring gains 0.15 over
        // 10 to 12 steps and ends at 1.5 to 1.8; at g = 0.5 it gains 0.075 over 20 to 24 steps and
        // ends the same.
        const float incr = kind == 1 ? pick(0.15f, 0.25f, 0.4f) : pick(0.2f, 0.35f, 0.6f);
        ParticleType_SetSize(t, 0, 0, incr * gf, 0);
        if (kind == 2) ParticleType_SetScale(t, 1, 0.5f);
        ParticleType_SetLife(t, pickI(R(10), R(13), R(18)), pickI(R(12), R(15), R(20)));
        Particles_CreateColour(system, x, y, t, colour, 1);
        break;
    }
    case 3:
    {
        const int32_t t = s_fx.firework;
        ParticleType_SetShape(t, 8);
        ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
        ParticleType_SetSpeed(t, 0.5f * gf, pick(3, 6, 8) * gf, 0, 0);
        ParticleType_SetDirection(t, 0, 360, 0, 0);
        ParticleType_SetAlpha2(t, 1, 0.4f);
        ParticleType_SetLife(t, pickI(R(15), R(20), R(30)), pickI(R(25), R(30), R(40)));
        ParticleType_SetGravity(t, pick(0.1f, 0.15f, 0.17f) * gf, 270);
        Particles_CreateColour(system, x, y, t, colour, pickI(75, 150, 250));
        break;
    }
    case 4:
    case 5:
    {
        const int32_t t = kind == 4 ? s_fx.smoke[k] : s_fx.smokeRise[k];
        ParticleType_SetShape(t, 10);
        ParticleType_SetSize(t, pick(0.2f, 0.4f, 0.4f), pick(0.4f, 0.7f, 1.0f), -0.01f * gf, 0);
        ParticleType_SetAlpha2(t, 0.4f, 0);
        const int32_t life = pickI(R(25), R(30), R(50));
        ParticleType_SetLife(t, life, life);
        if (kind == 5)
        {
            ParticleType_SetSpeed(t, pick(3, 5, 6) * gf, pick(4, 6, 7) * gf, 0, 0);
            ParticleType_SetDirection(t, 90, 90, 0, 0);
        }
        // The puffs are scattered over a square of side 2 * h around the point, 10 by 10 for the
        // small size, so each is created by its own call.
        const int32_t h = pickI(5, 15, 30), count = pickI(6, 11, 16);
        for (int32_t i = 0; i < count; ++i)
        {
            const float px = x - h + (float)Random_NextInt(2 * h);
            const float py = y - h + (float)Random_NextInt(2 * h);
            Particles_CreateColour(system, px, py, t, colour, 1);
        }
        break;
    }
    case 6:
    case 7:
    case 8:
    {
        const int32_t t = kind == 6 ? s_fx.star[k] : kind == 7 ? s_fx.spark[k] : s_fx.flare[k];
        ParticleType_SetShape(t, kind == 6 ? 4 : kind == 7 ? 9 : 8);
        // Size and life are matched so that the shape shrinks to nothing as it ends: small 0.4 -
        // 0.02 * 20, medium 0.75 - 0.03 * 25 and large 1.2 - 0.04 * 30 all come to 0.
        const float incr = pick(-0.02f, -0.03f, -0.04f) * gf;
        if (kind == 6)
            ParticleType_SetSize(t, pick(0.4f, 0.75f, 1.2f), pick(0.3f, 0.75f, 1.2f), incr, 0);
        else
        {
            const float sz = pick(0.4f, 0.75f, 1.2f);
            ParticleType_SetSize(t, sz, sz, incr, 0);
        }
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        const int32_t life = pickI(R(20), R(25), R(30));
        ParticleType_SetLife(t, life, life);
        Particles_CreateColour(system, x, y, t, colour, 1);
        break;
    }
    case 9:
    {
        const int32_t t = s_fx.cloud[k];
        ParticleType_SetShape(t, 10);
        const float sz = pick(2, 4, 8);
        ParticleType_SetSize(t, sz, sz, 0, 0);
        ParticleType_SetScale(t, 1, 0.5f);
        ParticleType_SetAlpha3(t, 0, 0.3f, 0);
        ParticleType_SetLife(t, R(100), R(100));
        Particles_CreateColour(system, x, y, t, colour, 1);
        break;
    }
    case 10:
    case 11:
    {
        // Rain and snow fill the width of the room and ignore x and y, so without a current room
        // and its size nothing is made.
        CRoom* room = Particle_CurrentRoom();
        int32_t width = 0, height = 0;
        if (!room || !g_ParticleWorld.roomSize || !g_ParticleWorld.roomSize(room, &width, &height)) return;
        const bool rain = kind == 10;
        const int32_t t = rain ? s_fx.rain : s_fx.snow;
        if (rain)
        {
            ParticleType_SetShape(t, 3);
            ParticleType_SetSize(t, 0.2f, 0.3f, 0, 0);
            ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
            ParticleType_SetSpeed(t, 7 * gf, 7 * gf, 0, 0);
            ParticleType_SetDirection(t, 260, 260, 0, 0);
            ParticleType_SetAlpha1(t, 0.4f);
        }
        else
        {
            ParticleType_SetShape(t, 13);
            ParticleType_SetSize(t, 0.1f, 0.25f, 0, 0);
            ParticleType_SetAlpha1(t, 0.6f);
            ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
            ParticleType_SetSpeed(t, 2.5f * gf, 3 * gf, 0, 0);
            ParticleType_SetDirection(t, 240, 300, 0, 20);
        }
        // The life covers the fall through the whole room. In a room 1000 high at g = 1, rain
        // lives 200 steps at speed 7, a path of 1400; snow lives 500 steps at 2.5 to 3, a path of
        // 1250 to 1500.
        const int32_t life = (int32_t)std::lround(height * (rain ? 0.2 : 0.5) / g);
        ParticleType_SetLife(t, life, life);
        const int32_t count = rain ? pickI(2, 5, 9) : pickI(1, 3, 7);
        for (int32_t i = 0; i < count; ++i)
        {
            // Drops start 10 to 30 above the top edge. In a room 1000 wide rain starts between 0
            // and 1200, as its direction of 260 drifts left, and snow between -60 and 1140, as it
            // drifts both ways.
            const float px = (float)(Random_NextReal(1) * 1.2 * width - (rain ? 0 : 60));
            const float py = (float)(Random_NextReal(20) - 30);
            Particles_CreateColour(system, px, py, t, colour, 1);
        }
        break;
    }
    default: break;
    }
}
