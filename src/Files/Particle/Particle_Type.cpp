// The particle-type table and the particle's birth and colour (see the header).
#include "Files/Particle/Particle_Type.h"
#include "Files/Code/Code_Random.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Support/Support_Colour.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <new>

namespace
{
// Keeps the particle types in a table indexed by their script number and gives a new particle its
// starting state and colour from one of them. A type lives in a slot that is reused after it is
// destroyed, so each creation also stamps the slot with a fresh generation number. The setters
// look up the type and return without effect when the slot is empty or out of range. At birth a
// particle copies the slot, the generation and the colour settings; later colour updates work from
// that copy alone, not from the table.
struct TypeTable
{
    CParticleType** slots = nullptr;
    uint32_t* generations = nullptr;
    int32_t count = 0;
    // Starts at 1, so generation 0 can stand for no type.
    uint32_t nextGeneration = 1;
};
TypeTable s_types;

// The one bounds check for script-supplied indices: negative, past the end and emptied slots all
// give null.
CParticleType* At(int32_t i)
{
    return i >= 0 && i < s_types.count ? s_types.slots[i] : nullptr;
}
} // namespace

// Takes the lowest empty slot, or grows both arrays by one when there is none. With slots 0 and 2
// in use, the next type gets 1. Returns -1 when memory is refused.
int32_t ParticleType_Create()
{
    int32_t slot = 0;
    while (slot < s_types.count && s_types.slots[slot])
        ++slot;
    if (slot == s_types.count)
    {
        auto** slots = (CParticleType**)MemMgr_ReAlloc(s_types.slots, sizeof(CParticleType*) * (slot + 1));
        if (!slots) return -1;
        s_types.slots = slots;
        // count rises only after both arrays have grown. If this call fails, the slot array is
        // merely one entry longer than count says, and the next attempt resizes it again.
        auto* gens = (uint32_t*)MemMgr_ReAlloc(s_types.generations, sizeof(uint32_t) * (slot + 1));
        if (!gens) return -1;
        s_types.generations = gens;
        s_types.slots[slot] = nullptr;
        s_types.generations[slot] = 0;
        s_types.count = slot + 1;
    }
    // A failure here leaves a slot that is counted but null, which a later call finds and fills.
    void* mem = MemMgr_Alloc(sizeof(CParticleType));
    if (!mem) return -1;
    s_types.slots[slot] = new (mem) CParticleType();
    s_types.generations[slot] = s_types.nextGeneration++;
    return slot;
}

// Puts the type back to its defaults in place, except for the last three colour words and the
// blend flag. The generation stays the same, so particles already born from this type still match
// it.
void ParticleType_Clear(int32_t index)
{
    CParticleType* t = At(index);
    if (!t) return;
    const uint32_t keep[3] = {t->colour[3], t->colour[4], t->colour[5]};
    const uint8_t additive = t->additive;
    *t = CParticleType();
    t->colour[3] = keep[0], t->colour[4] = keep[1], t->colour[5] = keep[2];
    t->additive = additive;
}

void ParticleType_Destroy(int32_t index)
{
    CParticleType* t = At(index);
    if (!t) return;
    t->~CParticleType();
    MemMgr_Free(t);
    // The slot is emptied but count does not shrink, so the indices of the other types hold.
    s_types.slots[index] = nullptr;
}

bool ParticleType_Exists(int32_t index)
{
    return At(index) != nullptr;
}
int32_t ParticleType_Count()
{
    return s_types.count;
}
CParticleType* ParticleType_Get(int32_t index)
{
    return At(index);
}
// Tells a particle's own type from a later one in the same slot. If slot 2 held generation 5, was
// destroyed and then refilled as generation 6, asking for (2, 5) gives null.
CParticleType* ParticleType_GetLive(int32_t index, uint32_t generation)
{
    CParticleType* t = At(index);
    return t && s_types.generations[index] == generation ? t : nullptr;
}
uint32_t ParticleType_Generation(int32_t index)
{
    return At(index) ? s_types.generations[index] : 0;
}
// The raw array, with null holes for destroyed types. Growing the table may move it and
// ParticleType_FreeAll frees it, so the pointer must not be held across either.
const void* const* ParticleType_Table()
{
    return (const void* const*)s_types.slots;
}

// Returns the number of live types; last gets the highest occupied index (-1 if none) and count
// the slots including empty ones. For slots {A, null, B, null} that is 2, 2 and 4. Either pointer
// may be null.
int32_t ParticleType_GetLastLive(int32_t* last, int32_t* count)
{
    int32_t live = 0, top = -1;
    for (int32_t i = 0; i < s_types.count; ++i)
        if (s_types.slots[i]) ++live, top = i;
    if (last) *last = top;
    if (count) *count = s_types.count;
    return live;
}

void ParticleType_FreeAll()
{
    for (int32_t i = 0; i < s_types.count; ++i)
        ParticleType_Destroy(i);
    MemMgr_Free(s_types.slots);
    MemMgr_Free(s_types.generations);
    // The counter survives the reset, so a generation remembered from before cannot match a type
    // made afterwards.
    const uint32_t next = s_types.nextGeneration;
    s_types = TypeTable{};
    s_types.nextGeneration = next;
}

// ---- setters ------------------------------------------------------------------------
#define WITH_TYPE(ind)                                                                                       \
    CParticleType* t = At(ind);                                                                              \
    if (!t) return

void ParticleType_SetShape(int32_t ind, int32_t shape)
{
    WITH_TYPE(ind);
    t->shape = shape;
    // Setting a shape drops the sprite, while ParticleType_SetSprite leaves the shape alone.
    t->sprite = -1;
}
void ParticleType_SetSprite(int32_t ind, int32_t sprite, bool animate, bool stretch, bool random)
{
    WITH_TYPE(ind);
    t->sprite = sprite;
    t->animate = animate, t->stretch = stretch, t->randomImage = random;
}
void ParticleType_SetSubimage(int32_t ind, int32_t subimage)
{
    WITH_TYPE(ind);
    t->subimage = subimage;
}
// Gives both axes the same range. Particle_Init uses one random draw for the two, so such
// particles are born with equal width and height scale.
void ParticleType_SetSize(int32_t ind, float min, float max, float incr, float wiggle)
{
    WITH_TYPE(ind);
    t->sizeXMin = t->sizeYMin = min;
    t->sizeXMax = t->sizeYMax = max;
    t->sizeXIncr = t->sizeYIncr = incr;
    t->sizeXWiggle = t->sizeYWiggle = wiggle;
}
void ParticleType_SetSizeX(int32_t ind, float min, float max, float incr, float wiggle)
{
    WITH_TYPE(ind);
    t->sizeXMin = min, t->sizeXMax = max, t->sizeXIncr = incr, t->sizeXWiggle = wiggle;
}
void ParticleType_SetSizeY(int32_t ind, float min, float max, float incr, float wiggle)
{
    WITH_TYPE(ind);
    t->sizeYMin = min, t->sizeYMax = max, t->sizeYIncr = incr, t->sizeYWiggle = wiggle;
}
void ParticleType_SetScale(int32_t ind, float xscale, float yscale)
{
    WITH_TYPE(ind);
    t->xScale = xscale, t->yScale = yscale;
}
void ParticleType_SetLife(int32_t ind, int32_t min, int32_t max)
{
    WITH_TYPE(ind);
    t->lifeMin = min, t->lifeMax = max;
}
// A refused number leaves the earlier number and type both in place. Zero and negative numbers
// skip the bound.
void ParticleType_SetStep(int32_t ind, int32_t number, int32_t type)
{
    WITH_TYPE(ind);
    // A negative number is a one-in-|number| chance of one.
    if (number > 0 && Particle_CountTooLarge(number, "part_type_step")) return;
    t->stepNumber = number, t->stepType = type;
}
void ParticleType_SetDeath(int32_t ind, int32_t number, int32_t type)
{
    WITH_TYPE(ind);
    if (number > 0 && Particle_CountTooLarge(number, "part_type_death")) return;
    t->deathNumber = number, t->deathType = type;
}
void ParticleType_SetSpeed(int32_t ind, float min, float max, float incr, float wiggle)
{
    WITH_TYPE(ind);
    t->speedMin = min, t->speedMax = max, t->speedIncr = incr, t->speedWiggle = wiggle;
}
void ParticleType_SetDirection(int32_t ind, float min, float max, float incr, float wiggle)
{
    WITH_TYPE(ind);
    t->dirMin = min, t->dirMax = max, t->dirIncr = incr, t->dirWiggle = wiggle;
}
void ParticleType_SetOrientation(int32_t ind, float min, float max, float incr, float wiggle, bool relative)
{
    WITH_TYPE(ind);
    t->angMin = min, t->angMax = max, t->angIncr = incr, t->angWiggle = wiggle, t->angRelative = relative;
}
void ParticleType_SetGravity(int32_t ind, float amount, float direction)
{
    WITH_TYPE(ind);
    t->gravAmount = amount, t->gravDir = direction;
}
// The colour setters choose a mode and fill just the words that mode reads. Particle_Init copies
// both, so a change reaches particles born later, not those already out.
void ParticleType_SetColour1(int32_t ind, uint32_t c1)
{
    WITH_TYPE(ind);
    t->colourMode = 0, t->colour[0] = c1;
}
void ParticleType_SetColour2(int32_t ind, uint32_t c1, uint32_t c2)
{
    WITH_TYPE(ind);
    t->colourMode = 1, t->colour[0] = c1, t->colour[1] = c2;
}
void ParticleType_SetColour3(int32_t ind, uint32_t c1, uint32_t c2, uint32_t c3)
{
    WITH_TYPE(ind);
    t->colourMode = 2, t->colour[0] = c1, t->colour[1] = c2, t->colour[2] = c3;
}
void ParticleType_SetColourRGB(int32_t ind, uint32_t rmin, uint32_t rmax, uint32_t gmin, uint32_t gmax,
                               uint32_t bmin, uint32_t bmax)
{
    WITH_TYPE(ind);
    t->colourMode = 3;
    // Stored as min, max pairs per channel, the order in which Particle_UpdateColour draws them.
    const uint32_t w[6] = {rmin, rmax, gmin, gmax, bmin, bmax};
    for (int k = 0; k < 6; ++k)
        t->colour[k] = w[k];
}
void ParticleType_SetColourHSV(int32_t ind, uint32_t hmin, uint32_t hmax, uint32_t smin, uint32_t smax,
                               uint32_t vmin, uint32_t vmax)
{
    WITH_TYPE(ind);
    t->colourMode = 4;
    const uint32_t w[6] = {hmin, hmax, smin, smax, vmin, vmax};
    for (int k = 0; k < 6; ++k)
        t->colour[k] = w[k];
}
void ParticleType_SetColourMix(int32_t ind, uint32_t c1, uint32_t c2)
{
    WITH_TYPE(ind);
    t->colourMode = 5, t->colour[0] = c1, t->colour[1] = c2;
}
void ParticleType_SetAlpha1(int32_t ind, float a)
{
    WITH_TYPE(ind);
    t->alpha1 = t->alpha2 = t->alpha3 = a;
}
void ParticleType_SetAlpha2(int32_t ind, float a1, float a2)
{
    WITH_TYPE(ind);
    // The middle alpha is the average, which makes the three-point fade a straight line: 1 and 0
    // give 1, 0.5, 0.
    t->alpha1 = a1, t->alpha2 = (a1 + a2) / 2, t->alpha3 = a2;
}
void ParticleType_SetAlpha3(int32_t ind, float a1, float a2, float a3)
{
    WITH_TYPE(ind);
    t->alpha1 = a1, t->alpha2 = a2, t->alpha3 = a3;
}
void ParticleType_SetBlend(int32_t ind, bool additive)
{
    WITH_TYPE(ind);
    t->additive = additive;
}
#undef WITH_TYPE

// ---- birth and colour ---------------------------------------------------------------------

float Particle_RangeDraw(float min, float max)
{
    const double span = (double)max - (double)min;
    if (span > 0) return (float)((double)min + Random_NextReal(1) * span);
    return min;
}

// Leaves the particle untouched when the type is gone. The order of the draws is part of the
// result: moving one changes what a given random sequence produces.
void Particle_Init(const CParticleSystem* system, int32_t type, CParticle* p, float x, float y)
{
    const CParticleType* t = At(type);
    if (!t || !p) return;
    p->alive = 1;
    p->type = type;
    p->typeGeneration = s_types.generations[type];
    p->x = p->xPrevious = x;
    p->y = p->yPrevious = y;
    p->speed = Particle_RangeDraw(t->speedMin, t->speedMax);
    p->direction = Particle_RangeDraw(t->dirMin, t->dirMax);
    p->angle = Particle_RangeDraw(t->angMin, t->angMax);
    const float life = Particle_RangeDraw((float)t->lifeMin, (float)t->lifeMax);
    // Converting an out-of-range or non-finite float to int is undefined, so those become life 0.
    // Otherwise the fraction is dropped: 25.5 gives 25.
    p->life = std::isfinite(life) && std::fabs(life) < 2e9f ? (int32_t)life : 0;
    p->age = 0;
    p->colourMode = t->colourMode;
    for (int k = 0; k < 6; ++k)
        p->colourWords[k] = t->colour[k];
    // Needs life, age, mode and words set first; age 0 selects the birth branch.
    Particle_UpdateColour(p);
    p->alpha = t->alpha1;
    // One draw serves both axes, so width and height sit at the same fraction of their ranges.
    const double r = Random_NextReal(1);
    p->sizeX = (float)(t->sizeXMin + (t->sizeXMax - t->sizeXMin) * r);
    p->sizeY = (float)(t->sizeYMin + (t->sizeYMax - t->sizeYMin) * r);
    p->baseImage = t->randomImage == 1 ? (int32_t)Random_NextInt(10000) : t->subimage;
    p->image = (float)p->baseImage;
    // In global space the direction is turned by the rotation held in the system's matrix,
    // converted from radians to degrees. The identity adds 0; m[0] = 0 with m[4] = 1 adds 90.
    if (system && system->globalSpace)
        p->direction += (float)(std::atan2(system->transform.m[4], system->transform.m[0]) * 57.2957764);
    p->wiggleSeed = (int32_t)Random_NextInt(100000);
}

namespace
{
int32_t Truncated(float v)
{
    return std::isfinite(v) && std::fabs(v) < 2e9f ? (int32_t)v : 0;
}
// Words pass through float, and anything from 2e9 up becomes 0: 0xFFFFFFFF in both ends gives 0.
int32_t WordDraw(uint32_t min, uint32_t max)
{
    return Truncated(Particle_RangeDraw((float)min, (float)max));
}
} // namespace

void Particle_UpdateColour(CParticle* p)
{
    const uint32_t* w = p->colourWords;
    // Birth, or a life too short to divide by in the fades below. Modes 3 to 5 draw their random
    // colour here.
    if (p->age < 1 || p->life < 1)
    {
        switch (p->colourMode)
        {
        case 3:
        {
            const int32_t r = WordDraw(w[0], w[1]);
            const int32_t g = WordDraw(w[2], w[3]);
            const int32_t b = WordDraw(w[4], w[5]);
            // Red goes in the low byte, then green, then blue: 255, 128, 0 makes 33023.
            p->colour = (uint32_t)r + (uint32_t)g * 256u + (uint32_t)b * 65536u;
            break;
        }
        case 4:
        {
            auto clamp = [](int32_t v) { return (float)(v < 0 ? 0 : v > 255 ? 255 : v); };
            const float h = clamp(WordDraw(w[0], w[1]));
            const float s = clamp(WordDraw(w[2], w[3]));
            const float v = clamp(WordDraw(w[4], w[5]));
            p->colour = Colour_HSVToRGB(h, s, v);
            break;
        }
        case 5: p->colour = Colour_Merge(w[0], w[1], (float)Random_NextReal(1)); break;
        default: p->colour = w[0]; break;
        }
        return;
    }
    switch (p->colourMode)
    {
    case 0: p->colour = w[0]; break;
    case 1:
    {
        const float t = (float)p->age / (float)p->life;
        // Age 15 of life 60 blends a quarter of the way; an age beyond the life holds the second
        // colour.
        p->colour = Colour_Merge(w[0], w[1], t < 1 ? t : 1);
        break;
    }
    case 2:
    {
        // Runs from 0 to 2 over the life, one unit per pair of colours. At age 45 of 60 it is 1.5,
        // halfway from the second colour to the third.
        float t = 2.0f * (float)p->age / (float)p->life;
        if (t > 2) t = 2;
        p->colour = t < 1 ? Colour_Merge(w[0], w[1], t) : Colour_Merge(w[1], w[2], t - 1);
        break;
    }
    // Modes 3 to 5 keep the colour drawn at birth.
    default: break;
    }
}
