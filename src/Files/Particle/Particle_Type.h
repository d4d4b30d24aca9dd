// Particle types (the recipes particles are made from), the particle record, and
// how a particle is initialised from its type and coloured.
//
// Types live in one table addressed by index (the script-visible ids); a
// destroyed slot is reused lowest first. Each slot carries a generation that
// grows with every type made in it, and a particle remembers the generation of
// its type: a particle whose type was destroyed (and perhaps replaced) finds no
// type, so it stops moving, colouring and drawing but still ages.
//
// Particle_Init draws its random numbers in a fixed order (speed, direction,
// angle, life, colour, size, image, wiggle seed); a range whose max is not above
// its min draws nothing, which shifts every later draw.
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>

inline constexpr int32_t PARTICLE_SHAPE_COUNT = 14;

struct CParticleType
{
    int32_t sprite = -1;
    int32_t subimage = 0;
    uint8_t animate = 1, stretch = 0, randomImage = 0;
    int32_t shape = 0;
    float sizeXMin = 1, sizeXMax = 1, sizeYMin = 1, sizeYMax = 1;
    float sizeXIncr = 0, sizeYIncr = 0, sizeXWiggle = 0, sizeYWiggle = 0;
    float xScale = 1, yScale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float gravAmount = 0, gravDir = 270;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    uint8_t angRelative = 0;
    int32_t colourMode = 0;
    uint32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    uint8_t additive = 0;
};

struct CParticle
{
    uint8_t alive;
    int32_t type;
    uint32_t typeGeneration;
    int32_t age, life;
    float x, y, xPrevious, yPrevious;
    float speed, direction, angle;
    int32_t colourMode;
    uint32_t colourWords[6];
    uint32_t colour;
    float alpha;
    float sizeX, sizeY;
    int32_t baseImage;
    float image;
    int32_t wiggleSeed;
};

struct CParticleSystem;

int32_t ParticleType_Create();
void ParticleType_Clear(int32_t index);
void ParticleType_Destroy(int32_t index);
bool ParticleType_Exists(int32_t index);
int32_t ParticleType_Count();
int32_t ParticleType_GetLastLive(int32_t* last, int32_t* count);
// The live type of the slot, null otherwise; with a generation, only when the
// slot still holds the type of that generation.
CParticleType* ParticleType_Get(int32_t index);
CParticleType* ParticleType_GetLive(int32_t index, uint32_t generation);
uint32_t ParticleType_Generation(int32_t index);
// Frees every type and empties the table (generations keep counting).
void ParticleType_FreeAll();
// Live type records as the type table's slots (for the handle checks).
const void* const* ParticleType_Table();

void ParticleType_SetShape(int32_t ind, int32_t shape);
void ParticleType_SetSprite(int32_t ind, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_SetSubimage(int32_t ind, int32_t subimage);
void ParticleType_SetSize(int32_t ind, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeX(int32_t ind, float min, float max, float incr, float wiggle);
void ParticleType_SetSizeY(int32_t ind, float min, float max, float incr, float wiggle);
void ParticleType_SetScale(int32_t ind, float xscale, float yscale);
void ParticleType_SetLife(int32_t ind, int32_t min, int32_t max);
void ParticleType_SetStep(int32_t ind, int32_t number, int32_t type);
void ParticleType_SetDeath(int32_t ind, int32_t number, int32_t type);
void ParticleType_SetSpeed(int32_t ind, float min, float max, float incr, float wiggle);
void ParticleType_SetDirection(int32_t ind, float min, float max, float incr, float wiggle);
void ParticleType_SetOrientation(int32_t ind, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_SetGravity(int32_t ind, float amount, float direction);
void ParticleType_SetColour1(int32_t ind, uint32_t c1);
void ParticleType_SetColour2(int32_t ind, uint32_t c1, uint32_t c2);
void ParticleType_SetColour3(int32_t ind, uint32_t c1, uint32_t c2, uint32_t c3);
void ParticleType_SetColourRGB(int32_t ind, uint32_t rmin, uint32_t rmax, uint32_t gmin, uint32_t gmax,
                               uint32_t bmin, uint32_t bmax);
void ParticleType_SetColourHSV(int32_t ind, uint32_t hmin, uint32_t hmax, uint32_t smin, uint32_t smax,
                               uint32_t vmin, uint32_t vmax);
void ParticleType_SetColourMix(int32_t ind, uint32_t c1, uint32_t c2);
void ParticleType_SetAlpha1(int32_t ind, float a);
void ParticleType_SetAlpha2(int32_t ind, float a1, float a2);
void ParticleType_SetAlpha3(int32_t ind, float a1, float a2, float a3);
void ParticleType_SetBlend(int32_t ind, bool additive);

// Fills the record from the type (nothing when the type does not exist); the
// system's global-space rotation turns the direction.
void Particle_Init(const CParticleSystem* system, int32_t type, CParticle* particle, float x, float y);
void Particle_UpdateColour(CParticle* particle);
// min + r (max - min) in double when max - min > 0, else min without a draw.
float Particle_RangeDraw(float min, float max);
