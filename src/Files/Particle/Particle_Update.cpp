// The particle systems' per-step update and their drawing, and the shape
// textures (see Particle_System.h).
//
// Index: [SECTION] update, [SECTION] drawing, [SECTION] shape textures.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Sequence.h"
#include "Files/Support/Support_Colour.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <cstring>

// Advances each particle system by one step, draws it, and holds the textures behind the built-in
// shapes. A step rebuilds the system's matrix, then takes each active emitter through ageing and
// spawning, movement, then size, colour and image, and lastly its delay or interval countdown.
// Both movement and animation look the type up by its generation, so particles without a type stay
// as they are until their life ends. Drawing reads the stored state and adds the wiggles on the
// way, so it changes no particle. Shape textures are requested in advance but made when drawing
// first asks for one, and overrides must be loaded after that request, because the request clears
// them.
double ParticleEmitter_DrawInterval(CParticleEmitter* e);

// =============================================================================
// [SECTION] update
// =============================================================================

namespace
{
// Kept as float so that the angle conversions below stay in single precision.
constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = kPi / 180.0f;

// Multiplies from left to right: remove the system's position, remove its origin, scale by the
// element, rotate, then put the position back together with the element's. With x 100, originX 10,
// no angle and scale 2, a point at 110 becomes 0 and lands on 100, while 115 becomes 5, then 10,
// and lands on 110.
void BuildTransform(CParticleSystem* s)
{
    CRoom* room = Particle_CurrentRoom();
    // The element's own transform; identity without one.
    ParticleElementPlace e;
    // Without a room, an element or a lookup function the place keeps its default values, so the
    // matrix depends on the system alone.
    if (room && s->elementId >= 0 && g_ParticleLayers.find) g_ParticleLayers.find(room, s->elementId, &e);
    Matrix4 t1, t2, sc, r, a, b, m;
    Matrix4::Identity(&t1);
    t1.m[12] = -s->x, t1.m[13] = -s->y;
    Matrix4::Identity(&t2);
    t2.m[12] = -s->originX, t2.m[13] = -s->originY;
    Matrix4::Identity(&sc);
    sc.m[0] = e.xscale, sc.m[5] = e.yscale;
    Matrix4::RotationZ(&r, e.angle + s->angle);
    Matrix4::MultiplySIMD(&a, &t1, &t2);
    Matrix4::MultiplySIMD(&b, &a, &sc);
    Matrix4::MultiplySIMD(&m, &b, &r);
    // The translation is added after the rotation, so the system turns and scales about its origin
    // and not about the room's corner.
    m.m[12] += s->x + e.x;
    m.m[13] += s->y + e.y;
    s->transform = m;
}

// 1 in |n| chance of one particle for negative n.
int32_t SpawnCount(int32_t n)
{
    // A count of zero or more uses no random number; a negative one draws once. For -4 the draw is
    // scaled to the range from 0 to 4, and the one part in four below 1 truncates to 0 and gives a
    // particle.
    if (n >= 0) return n;
    const double k = Random_NextReal(1) * -(double)n;
    return (int32_t)k == 0 ? 1 : 0;
}

// May move the emitter's particle array when it reserves room, so a particle pointer taken before
// the call must not be used after it.
void Spawn(CParticleSystem* s, CParticleEmitter* e, int32_t type, int32_t n, float x, float y)
{
    // The reserve comes last, so a zero count or a missing type leaves the array alone; its result
    // replaces n, and the loop fills just the number granted.
    if (n <= 0 || !ParticleType_Exists(type) || (n = Particle_Reserve(e, n)) <= 0) return;
    for (int32_t k = 0; k < n; ++k)
        Particle_Init(s, type, &e->particles[e->particleCount++], x, y);
}

// Works in two passes: the first ages, marks the dead and appends what they or the living spawn,
// the second closes the gaps. Removing during the first pass would shift the entries still to be
// visited.
void AgeEmitter(CParticleSystem* s, CParticleEmitter* e)
{
    // The bound is read again on each turn, so particles appended by a spawn are aged in this same
    // pass.
    for (int32_t i = 0; i < e->particleCount; ++i)
    {
        // Fetched anew on each turn because a spawn in the turn before may have moved the array.
        CParticle* p = &e->particles[i];
        const CParticleType* t = ParticleType_GetLive(p->type, p->typeGeneration);
        const int32_t ownType = p->type;
        ++p->age;
        if (p->age >= p->life)
        {
            // The dead particle keeps its place until the second pass, and it is marked even when
            // its type is gone, so orphaned particles still leave the emitter.
            p->alive = 0;
            if (t)
            {
                const int32_t n = SpawnCount(t->deathNumber);
                // The position is copied out first, since the spawn may move the array p points
                // into.
                const float x = p->x, y = p->y;
                Spawn(s, e, t->deathType, n, x, y);
            }
            continue;
        }
        if (!t || t->stepNumber == 0) continue;
        // The count is drawn before the type is compared, so a negative step count uses its random
        // number even when the spawn is then refused. Swapping the two would shift later draws.
        const int32_t n = SpawnCount(t->stepNumber);
        // A type that spawned itself on each step would multiply without end, so the spawn is
        // refused with a script error.
        if (t->stepType == ownType)
        {
            VM_Error("Error: a particle cannot spawn another of the same type");
            continue;
        }
        const float x = p->x, y = p->y;
        Spawn(s, e, t->stepType, n, x, y);
    }
    // Survivors slide down in their old order. Drawing takes the array order as age order, so
    // filling a gap with the last particle would change what lies on top.
    int32_t live = 0;
    for (int32_t i = 0; i < e->particleCount; ++i)
        if (e->particles[i].alive)
        {
            if (live != i) e->particles[live] = e->particles[i];
            ++live;
        }
    e->particleCount = live;
}

// With a period of four times div, the phase p runs from 0 to 4 and the wave from -1 up to 1 and
// back. For period 24 and div 6, a remainder of 0 gives -1, 6 gives 0, 12 gives 1 and 18 gives 0
// again.
float Triangle(int32_t age, int32_t seed, int32_t mul, int32_t period, float div)
{
    // The seed is multiplied in 64 bits so that a large one cannot overflow; it shifts the phase,
    // so particles of equal age do not swing together.
    const int64_t v = ((int64_t)age + (int64_t)mul * seed) % period;
    const float p = (float)v / div;
    return (p > 2 ? 4 - p : p) - 1;
}

// The same wave read from a table of its values for each phase, made at compile
// time with the same float operations (the division is the wave's cost).
template <int32_t Period, int32_t Div> struct TriangleTable
{
    // One value for each remainder from 0 to Period - 1.
    float value[Period];
    constexpr TriangleTable() : value()
    {
        for (int32_t v = 0; v < Period; ++v)
        {
            const float p = (float)v / (float)Div;
            value[v] = (p > 2 ? 4 - p : p) - 1;
        }
    }
};
template <int32_t Period, int32_t Div> float TriangleOf(int32_t age, int32_t seed, int32_t mul)
{
    // One table for each pair of template arguments, shared by all calls with that pair.
    static constexpr TriangleTable<Period, Div> table;
    const int64_t v = ((int64_t)age + (int64_t)mul * seed) % Period;
    // A remainder takes the sign of its dividend, so a negative sum has no table entry and is
    // computed instead.
    return v >= 0 ? table.value[v] : Triangle(age, seed, mul, Period, (float)Div);
}

// What a type gives every particle of it in a step, looked up once for a run of
// particles of one type (an emitter's are mostly of one).
struct MoveType
{
    int32_t type = -1;
    uint32_t generation = 0;
    // Stays null when the particle's type is gone; that answer is cached too, so a run of orphans
    // costs one lookup.
    const CParticleType* t = nullptr;
    float gravityX = 0, gravityY = 0; // g cos(gravity direction), g sin(gravity direction)
};

// Compares the generation as well as the index, because a reused slot has the same index but holds
// another type. The pointer is held for one pass over an emitter, during which no type is made or
// destroyed.
const CParticleType* MoveTypeOf(MoveType* m, const CParticle* p)
{
    if (p->type != m->type || p->typeGeneration != m->generation)
    {
        m->type = p->type;
        m->generation = p->typeGeneration;
        m->t = ParticleType_GetLive(p->type, p->typeGeneration);
        // A type without gravity leaves the vector of the type before it in place, so callers must
        // test gravAmount before they read gravityX or gravityY.
        if (m->t && m->t->gravAmount != 0)
        {
            const float g = m->t->gravAmount;
            m->gravityX = g * std::cos(m->t->gravDir * kDegToRad);
            m->gravityY = g * std::sin(m->t->gravDir * kDegToRad);
        }
    }
    return m->t;
}

// Each particle's speed and direction are what a game reads back, so they are
// computed as they always were (gravity turns them into a vector and back); the
// type's own gravity vector is made once, not per particle.
void MoveEmitter(CParticleEmitter* e)
{
    MoveType cache;
    CParticle* const particles = e->particles;
    const int32_t n = e->particleCount;
    for (int32_t i = 0; i < n; ++i)
    {
        CParticle* p = &particles[i];
        const CParticleType* t = MoveTypeOf(&cache, p);
        if (!t) continue;
        // The previous position is saved before anything moves; a particle without a type keeps
        // its old one.
        p->xPrevious = p->x, p->yPrevious = p->y;
        p->speed += t->speedIncr;
        // A negative increment brings the particle to rest instead of sending it backwards.
        if (p->speed < 0) p->speed = 0;
        p->direction += t->dirIncr;
        p->angle += t->angIncr;
        // Speed and direction become a vector, gravity is added, and the sum is turned back. Speed
        // 3 at direction 0 with gravity 4 at 270 gives vx 3 and vy 4, so the speed becomes 5 and
        // the direction about 306.87. Without gravity the direction is not wrapped and may leave
        // the range from 0 to 360.
        if (t->gravAmount != 0)
        {
            const float rad = p->direction * kDegToRad;
            const float vx = p->speed * std::cos(rad) + cache.gravityX;
            // Directions count anticlockwise while y grows downwards, so both sines are
            // subtracted: gravity at 270 has a sine of -1 and pulls towards larger y.
            const float vy = -cache.gravityY - p->speed * std::sin(rad);
            if (vx != 0)
            {
                const float a = std::atan2(vy, vx) * 180.0f / kPi;
                // The angle is measured with y downwards, so its sign is turned: -90 becomes 90,
                // and 90 becomes 270.
                p->direction = a <= 0 ? -a : 360 - a;
            }
            else
                p->direction = vy > 0 ? 270 : 90;
            p->speed = std::sqrt(vx * vx + vy * vy);
            // Inside (0, 360) the wrap leaves a direction as it is (-0 and 360
            // take it: they become 0).
            if (!(p->direction > 0 && p->direction < 360))
                p->direction = p->direction - 360 * std::floor(p->direction / 360);
        }
        // The wiggle goes into a local value and not into the particle, otherwise each step would
        // add to the last and the direction would drift. At a wave of 0.5 a dirWiggle of 20 turns
        // this step by 10 degrees.
        const float d = t->dirWiggle != 0 ? p->direction + TriangleOf<24, 6>(p->age, p->wiggleSeed, 3) * t->dirWiggle
                                          : p->direction;
        const float sp = t->speedWiggle != 0 ? p->speed + TriangleOf<20, 5>(p->age, p->wiggleSeed, 4) * t->speedWiggle
                                             : p->speed;
        // Uses the wiggled values for the step; direction 90 lowers y and so moves up the screen.
        p->x += sp * std::cos(d * kDegToRad);
        p->y -= sp * std::sin(d * kDegToRad);
    }
}

// A sprite timed by its own sequence: a particle's image is its position on that
// sequence, which runs one unit a second and whose length a stretched particle
// spans; the frame drawn is the one the sequence shows there (the one mapping of
// Sprite_Sequence.h). Another sprite's image is its frame, one a step.
float ImageSpan(const CSprite* s)
{
    // The span is in the unit the image counts in: frames for a plain sprite, the sequence's
    // length for one with its own timing.
    if (!s->m_sequence || !g_SpriteSequences.timing) return (float)s->m_numFrames;
    SpriteSequenceTiming t;
    g_SpriteSequences.timing(s->m_sequence, &t);
    return t.length;
}
float ImageStep(const CSprite* s)
{
    if (!s->m_sequence) return 1;
    const double fps = g_GameTimer.GetFPS();
    // At 60 steps a second a particle advances by a sixtieth of a unit; a rate of zero holds the
    // image still instead of dividing by zero.
    return fps > 0 ? (float)(1.0 / fps) : 0.0f;
}
float SpriteImage(const CSprite* s, float image)
{
    return s->m_sequence && g_SpriteSequences.frameAt ? g_SpriteSequences.frameAt(s->m_sequence, image)
                                                      : image;
}

// Runs after AgeEmitter has removed the dead, so for a particle seen here age is below life and
// both the alpha phase and the stretched image stay short of their end.
void AnimateEmitter(CParticleEmitter* e)
{
    MoveType cache;
    for (int32_t i = 0; i < e->particleCount; ++i)
    {
        CParticle* p = &e->particles[i];
        const CParticleType* t = MoveTypeOf(&cache, p);
        if (!t) continue;
        p->sizeX += t->sizeXIncr;
        // Stops at zero so that a shrinking particle does not turn inside out and grow again
        // mirrored; the size wiggle is added later, when drawing.
        if (p->sizeX < 0) p->sizeX = 0;
        p->sizeY += t->sizeYIncr;
        if (p->sizeY < 0) p->sizeY = 0;
        Particle_UpdateColour(p);
        if (p->life >= 1)
        {
            // The phase runs from 0 to 2 over the life, with alpha2 at the middle. For a life of
            // 100, age 25 gives 0.5, half alpha1 and half alpha2, and age 75 gives 1.5, half
            // alpha2 and half alpha3.
            const float f = 2.0f * (float)p->age / (float)p->life;
            p->alpha =
                f < 1 ? t->alpha1 * (1 - f) + t->alpha2 * f : t->alpha2 * (2 - f) + t->alpha3 * (f - 1);
        }
        else
            p->alpha = t->alpha2;
        // A particle drawn as a shape has no frames, so its image is left alone.
        if (!Sprite_IsValid(t->sprite)) continue;
        CSprite* spr = Sprite_Get(t->sprite);
        if (!spr || spr->m_numFrames < 1) continue;
        if (!t->animate)
            p->image = (float)p->baseImage;
        else if (t->stretch)
            p->image = p->life > 0 ? (float)p->baseImage + ImageSpan(spr) * (float)p->age / (float)p->life
                                   : (float)p->baseImage;
        else
            p->image += ImageStep(spr);
    }
}

// Gives what one step takes off a countdown: 1 when the unit is steps, otherwise the elapsed
// seconds, such as 0.02 for 20000 microseconds. Without a clock function a countdown in seconds
// stands still.
float TimerCount(int32_t unit)
{
    if (unit == 1) return 1;
    const int64_t us = g_ParticleWorld.deltaMicros ? g_ParticleWorld.deltaMicros() : 0;
    return (float)((double)us * 1e-6);
}
} // namespace

// The emitters' countdowns come after the movement, so a burst's particles are first aged and
// moved in the next step.
void ParticleSystem_Update(int32_t handle)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    BuildTransform(s);
    for (int32_t i = 0; i < s->emitterCount; ++i)
    {
        CParticleEmitter* e = s->emitters[i];
        // An emitter that no longer exists is still updated while it drains, so its last particles
        // live out their time.
        if (!e || e->enabled != 1 || !(e->exists || e->draining)) continue;
        AgeEmitter(s, e);
        MoveEmitter(e);
        AnimateEmitter(e);
        // The handles stay valid: a burst may grow the particle array, never the emitters.
        if (e->delayRemaining > 0)
        {
            // While a delay runs the interval does not count, and the step that ends the delay
            // makes one burst.
            e->delayRemaining -= TimerCount(e->delayUnit);
            if (e->delayRemaining <= 0) ParticleSystem_EmitterBurst(handle, i, e->particleType, e->number);
        }
        else if (e->mode != 1)
        {
            e->intervalRemaining -= TimerCount(e->intervalUnit);
            if (e->intervalRemaining <= 0)
            {
                ParticleSystem_EmitterBurst(handle, i, e->particleType, e->number);
                // A fresh interval is drawn after each burst, and the time by which the old one
                // was overrun is dropped, so a step makes at most one interval burst for each
                // emitter.
                e->intervalRemaining = ParticleEmitter_DrawInterval(e);
            }
        }
        // Checked after the bursts, when the count is final; an emitter that does not exist is
        // skipped from the next step on.
        if (e->particleCount == 0) e->draining = 0;
    }
}

void ParticleSystem_UpdateAll()
{
    for (int32_t i = 0; i < ParticleSystem_IterCount(); ++i)
        if (CParticleSystem* s = ParticleSystem_IterAt(i))
            if (s->automaticUpdate == 1) ParticleSystem_Update(s->handle);
}

// =============================================================================
// [SECTION] drawing
// =============================================================================

namespace
{
// One slot for each shape and a last one for the plain white texture. Null means not made yet, or
// that making it failed.
CTexture* s_shapeTextures[PARTICLE_SHAPE_COUNT + 1] = {};
CTexture* s_extraTexture = nullptr;
// Borrowed pointers, cleared but not freed by ParticleShapes_FreeTextures.
const EmbeddedImage* s_overrides[PARTICLE_SHAPE_COUNT] = {};
// Indexed by a type's shape number, so the order must match the numbers and not be rearranged.
const char* const kShapeNames[PARTICLE_SHAPE_COUNT] = {
    "pt_shape_pixel",     "pt_shape_disk",  "pt_shape_square", "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle",    "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

struct ShapeVertex
{
    // Six fields of four bytes make 24, the vertex size asked of the batch in DrawEmitter;
    // changing the layout means changing that number too.
    float x, y, z;
    uint32_t colour;
    float u, v;
};
// The render states saved before an emitter is drawn and put back when an additive run ends.
constexpr int kBlendStates[4] = {6, 7, 34, 35};

// Draws the particles one by one as a sprite, an override image or a textured quad, and switches
// the blend mode just where additive and normal particles meet.
void DrawEmitter(const CParticleSystem* s, const CParticleEmitter* e, uint32_t colour, float alpha)
{
    // Particles in global space hold room positions already; the others are relative to the system
    // and need its position added.
    const float offX = s->globalSpace ? 0 : s->x, offY = s->globalSpace ? 0 : s->y;
    uint32_t saved[4];
    for (int k = 0; k < 4; ++k)
        saved[k] = g_States.GetRenderState(kBlendStates[k]);
    bool additiveOn = false;
    const int32_t n = e->particleCount;
    for (int32_t j = 0; j < n; ++j)
    {
        const CParticle* p = &e->particles[s->oldToNew ? j : n - 1 - j];
        if (p->life < 1) continue;
        const CParticleType* t = ParticleType_GetLive(p->type, p->typeGeneration);
        if (!t) continue;
        CSprite* sprite = Sprite_IsValid(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
        // The skips stand before the blend switch, so a particle that is not drawn causes no
        // change of state.
        if (sprite && sprite->m_numFrames < 1) continue;
        CTexture* texture = nullptr;
        const EmbeddedImage* over = nullptr;
        if (!sprite)
        {
            if (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT) continue;
            over = s_overrides[t->shape];
            // The built-in texture is asked for when no override has an image, as asking may
            // create the whole set.
            if (!over || !over->entry) over = nullptr, texture = ParticleShapes_Texture(t->shape);
        }
        float angle = p->angle + (t->angRelative ? p->direction : 0) +
                      Triangle(p->age, p->wiggleSeed, 2, 16, 4) * t->angWiggle;
        const float sw = Triangle(p->age, p->wiggleSeed, 1, 16, 4);
        const float scaleX = (p->sizeX + sw * t->sizeXWiggle) * t->xScale;
        const float scaleY = (p->sizeY + sw * t->sizeYWiggle) * t->yScale;
        const uint32_t c = Colour_Multiply(s->colour, Colour_Multiply(p->colour, colour));
        const float a = s->alpha * p->alpha * alpha;
        if (t->additive && !additiveOn)
        {
            g_States.SetBlendMode(1);
            additiveOn = true;
        }
        else if (!t->additive && additiveOn)
        {
            for (int k = 0; k < 4; ++k)
                g_States.SetRenderState(kBlendStates[k], saved[k]);
            additiveOn = false;
        }
        const float px = offX + p->x, py = offY + p->y;
        if (sprite)
        {
            sprite->Draw(c, SpriteImage(sprite, p->image), px, py, scaleX, scaleY, angle, a);
            continue;
        }
        if (over)
        {
            // This call takes its angle in radians, unlike the sprite's draw above.
            GR_TPE_DrawExt(over->entry, c, 32, 32, px, py, scaleX, scaleY, angle * 0.0174532924f, a);
            continue;
        }
        // Room for six vertices, two triangles, is taken straight from the batch; when none is
        // given, this particle is left out and the loop goes on.
        auto* v = static_cast<ShapeVertex*>(GR_Batch_Alloc(4, texture, 24, 6));
        if (!v) continue;
        // Truncated without an integer: a position of NaN or past 2^31 stays a float.
        const float cx = std::trunc(px), cy = std::trunc(py);
        // Half of a 64 pixel shape, scaled from its centre: a size of 0.5 reaches 16 each way and
        // draws 32 wide.
        const float hx = 32 * scaleX, hy = 32 * scaleY;
        float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
        if (std::fabs(angle) >= 0.0001f)
        {
            const float rad = angle * kDegToRad, co = std::cos(rad), si = std::sin(rad);
            for (int k = 0; k < 4; ++k)
            {
                const float ox = dx[k], oy = dy[k];
                // Turns anticlockwise on screen: at 90 degrees the offset (32, 0) becomes (0,
                // -32), straight up. Both old offsets are read first, since each new one needs
                // both.
                dx[k] = ox * co + oy * si;
                dy[k] = -ox * si + oy * co;
            }
        }
        const float z = GR_GetDepth();
        const uint32_t* corners = GR_GetVertexColours(c, a);
        // Two triangles share the diagonal from corner 0 to corner 2; corners run clockwise from
        // the top left.
        static const int order[6] = {0, 1, 2, 2, 3, 0};
        static const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
        for (int k = 0; k < 6; ++k)
        {
            const int q = order[k];
            v[k] = ShapeVertex{cx + dx[q], cy + dy[q], z, corners[q], us[q], vs[q]};
        }
    }
    // The loop may end inside an additive run, and whatever is drawn next must find the blend
    // states as they were.
    if (additiveOn)
        for (int k = 0; k < 4; ++k)
            g_States.SetRenderState(kBlendStates[k], saved[k]);
}
} // namespace

// Sets no transform of its own for a system in local space, so the caller's world matrix applies.
// For one in global space it swaps in the identity and afterwards puts back the matrix it found.
void ParticleSystem_Draw(int32_t handle, uint32_t colour, float alpha)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    Matrix4 saved;
    if (s->globalSpace)
    {
        GR_GetMatrix(MATRIX_WORLD, &saved);
        Matrix4 id;
        Matrix4::Identity(&id);
        GR_SetMatrix(MATRIX_WORLD, &id);
    }
    // An emitter's existence is not tested here, so one that is draining still shows its remaining
    // particles.
    for (int32_t i = 0; i < s->emitterCount; ++i)
        if (const CParticleEmitter* e = s->emitters[i])
            if (e->enabled == 1 && e->particleCount > 0) DrawEmitter(s, e, colour, alpha);
    if (s->globalSpace) GR_SetMatrix(MATRIX_WORLD, &saved);
}

void ParticleSystem_DrawIt(int32_t handle)
{
    CParticleSystem* s = ParticleSystem_Get(handle);
    if (!s) return;
    Matrix4 saved, m;
    GR_GetMatrix(MATRIX_WORLD, &saved);
    // The system's transform is put in front of the current world matrix, so what the caller has
    // set still applies. The transform dates from the last update; a change to the system since
    // then shows after the next one.
    Matrix4::MultiplySIMD(&m, &s->transform, &saved);
    GR_SetMatrix(MATRIX_WORLD, &m);
    ParticleSystem_Draw(handle, 0xFFFFFF, 1);
    GR_SetMatrix(MATRIX_WORLD, &saved);
}

void ParticleSystem_DrawElement(int32_t system, int32_t blend, float alpha)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    // A system that is not drawn automatically is skipped here, while ParticleSystem_DrawIt draws
    // it regardless.
    if (!s || s->automaticDraw != 1) return;
    Matrix4 saved;
    GR_GetMatrix(MATRIX_WORLD, &saved);
    // Replaces the world matrix instead of combining with it, because BuildTransform has already
    // worked in the element's place.
    GR_SetMatrix(MATRIX_WORLD, &s->transform);
    ParticleSystem_Draw(s->handle, (uint32_t)blend & 0xFFFFFF, alpha);
    GR_SetMatrix(MATRIX_WORLD, &saved);
}

// =============================================================================
// [SECTION] shape textures
// =============================================================================

namespace
{
// Set while textures have been asked for but not yet made.
bool s_shapesDue = false;

void MakeShapeTextures()
{
    // The built-in images count from 1 and the shapes from 0.
    for (int32_t k = 0; k < PARTICLE_SHAPE_COUNT; ++k)
        s_shapeTextures[k] = BuiltinImage_CreateTexture(k + 1);
    // An opaque white 64 x 64 raw image, kept for other users; the texture owns
    // the data and frees it with itself.
    const uint32_t size = 16 + 64 * 64 * 4;
    if (auto* raw = (uint8_t*)MemMgr_Alloc(size))
    {
        memcpy(raw, "RAW ", 4);
        const uint32_t header[3] = {64, 64, 0};
        memcpy(raw + 4, header, 12);
        memset(raw + 16, 0xFF, size - 16);
        TextureInfo info;
        s_shapeTextures[PARTICLE_SHAPE_COUNT] =
            Graphics::CreateTextureFromFileData(raw, size, &info, 6, false);
        // Without a texture there is no owner for the block, so it is freed here.
        if (!s_shapeTextures[PARTICLE_SHAPE_COUNT]) MemMgr_Free(raw);
    }
    s_extraTexture = BuiltinImage_CreateTexture(16);
}

// The textures are made at their first use: making one makes the graphics device,
// which a game that never draws does not load.
void EnsureShapeTextures()
{
    if (!s_shapesDue) return;
    // Cleared before the work, so a failed creation is not tried again on each draw.
    s_shapesDue = false;
    MakeShapeTextures();
}
} // namespace

void ParticleShapes_CreateTextures()
{
    // Frees any older set first, which also drops the overrides.
    ParticleShapes_FreeTextures();
    s_shapesDue = true;
}

void ParticleShapes_FreeTextures()
{
    // Cancels a pending request as well, so after this call no texture is made until the next
    // ParticleShapes_CreateTextures.
    s_shapesDue = false;
    for (CTexture*& t : s_shapeTextures)
        if (t)
        {
            Graphics::FreeTexture(t);
            t = nullptr;
        }
    if (s_extraTexture) Graphics::FreeTexture(s_extraTexture);
    s_extraTexture = nullptr;
    // The overrides point into the archive's embedded images, which go with it.
    for (const EmbeddedImage*& o : s_overrides)
        o = nullptr;
}

void ParticleShapes_LoadOverrides()
{
    for (int32_t k = 0; k < PARTICLE_SHAPE_COUNT; ++k)
        s_overrides[k] = GR_EmbeddedImage_Find(kShapeNames[k], true);
}

CTexture* ParticleShapes_Texture(int32_t slot)
{
    EnsureShapeTextures();
    // The upper bound is included: the slot after the last shape is the white texture.
    return slot >= 0 && slot <= PARTICLE_SHAPE_COUNT ? s_shapeTextures[slot] : nullptr;
}
