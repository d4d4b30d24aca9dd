// The soft-body particles of a physics world: our own layer beside Box2D (the
// library has none), stepped by the world after each of its library steps.
//
// Storage is a structure of arrays (flags, position, velocity, colour, category,
// group). A destroyed particle is marked (PHYSICS_PARTICLE_ZOMBIE) and keeps its
// index until the next step compacts the arrays, order kept; a group's particles
// are one contiguous run, so a group is its first index and count.
//
// Each step: compaction, gravity, a uniform-grid neighbour search whose pairs
// give pressure, damping and (viscous particles) viscosity, then each particle's
// move is checked against the Box2D fixtures under it (QueryAABB) by our own
// distance test per shape, so particles rest on bodies and push dynamic ones.
// A rigid group's particles then share one motion: the group's mean velocity
// and its angular velocity about its centre, and its pose follows them.
//
// Units here are the library's (metres, radians); the builtins convert.
// Polygons for groups and regions are our own (up to 32 points, convex hull)
// and never reach a b2PolygonShape. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

class b2World;

enum : uint32_t
{
    PHYSICS_PARTICLE_ZOMBIE = 1u << 1,
    PHYSICS_PARTICLE_WALL = 1u << 2,
    PHYSICS_PARTICLE_VISCOUS = 1u << 5,
    // Group flags.
    PHYSICS_PARTICLE_GROUP_RIGID = 1u << 1,
};

// The most points a group or region polygon takes.
inline constexpr int32_t PHYSICS_PARTICLE_MAX_POLYGON = 32;
// The most particles a world holds whatever its maximum count says (memory).
inline constexpr int32_t PHYSICS_PARTICLE_HARD_CAP = 1 << 22;

struct PhysicsVec
{
    float x = 0, y = 0;
};

struct PhysicsParticleShape
{
    enum Kind : int32_t
    {
        None,
        Circle,
        Polygon
    } kind = None;
    float radius = 0;
    std::vector<PhysicsVec> points; // as given (polygon)
};

// The pending group definition scripts fill step by step.
struct PhysicsParticleGroupDef
{
    uint32_t flags = 0, groupFlags = 0;
    float x = 0, y = 0, angle = 0, vx = 0, vy = 0, angularVelocity = 0;
    uint32_t colour = 0; // r | g << 8 | b << 16 | a << 24
    float strength = 1;
    int32_t category = 0;
    PhysicsParticleShape shape;
};

struct PhysicsParticleGroup
{
    int32_t first = 0, count = 0;
    uint32_t flags = 0;
    float x = 0, y = 0, angle = 0; // the definition's transform
    float strength = 1;
};

class CPhysicsParticles
{
  public:
    CPhysicsParticles() = default;
    CPhysicsParticles(const CPhysicsParticles&) = delete;
    CPhysicsParticles& operator=(const CPhysicsParticles&) = delete;
    ~CPhysicsParticles();
    // Settings (library units); a maximum of 0 means no maximum but the hard cap.
    int32_t maxCount = 0;
    float radius = 1.0f, density = 1.0f, damping = 1.0f, gravityScale = 1.0f;
    float pressureStrength = 0.05f, viscousStrength = 0.25f;

    int32_t Count() const { return (int32_t)flags.size(); }
    // -1 when the cap is reached.
    int32_t Create(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, int32_t category);
    // Marks it destroyed; false for a bad index.
    bool Destroy(int32_t index);
    void SetFlags(int32_t index, uint32_t f);
    void SetCategoryFlags(int32_t category, uint32_t f);

    // Region deletes: the number of particles newly destroyed.
    int32_t DestroyInCircle(float x, float y, float r);
    int32_t DestroyInBox(float x, float y, float hw, float hh);
    int32_t DestroyInPolygon(const PhysicsVec* points, int32_t count);

    PhysicsParticleGroupDef def;
    // The group table: a group index or -1 (nothing could be made: the cap).
    int32_t EndGroup();
    PhysicsParticleGroup* Group(int32_t index);
    void JoinGroups(int32_t a, int32_t b);
    void DeleteGroup(int32_t index);
    int32_t GroupTableSize() const { return (int32_t)groups.size(); }

    float ParticleMass() const;
    // Group aggregates (library units), 0 for an invalid index.
    float GroupMass(int32_t g);
    float GroupInertia(int32_t g);
    void GroupCentre(int32_t g, float* x, float* y);
    void GroupVelocity(int32_t g, float* x, float* y);
    float GroupAngularVelocity(int32_t g);

    // One step of dt seconds in the world (its gravity and fixtures).
    void Step(b2World* world, float dt);

    // Storage (read by the queries and the drawing).
    std::vector<uint32_t> flags;
    std::vector<PhysicsVec> position, velocity;
    std::vector<uint32_t> colour;
    std::vector<int32_t> category;
    std::vector<int32_t> group; // table index or -1

  private:
    int32_t Capacity() const;
    void Compact();
    void Collide(b2World* world, float dt);
    void Pairs(float dt);
    void SolveRigid(float dt);
    std::vector<PhysicsParticleGroup*> groups;
    bool m_zombies = false;
    // The neighbour grid, kept between steps for its allocations.
    std::vector<int32_t> m_cellOf, m_order, m_cellStart;
    std::vector<float> m_weight;
};

// The convex hull of up to 32 points (counter-clockwise in y-up terms); fewer
// than 3 distinct points give an empty hull.
std::vector<PhysicsVec> PhysicsParticle_Hull(const PhysicsVec* points, int32_t count);
bool PhysicsParticle_InHull(const std::vector<PhysicsVec>& hull, float x, float y);

// ---- queries and drawing (Physics_ParticleData.cpp) ------------------------------
class IBuffer;
class CSprite;

// Data flags of the queries: 1 flags (u32), 2 position (two f32), 4 velocity (two
// f32), 8 colour (u32, a << 24 | r << 16 | g << 8 | b), 16 category (s32), in that
// order per particle, positions and velocities in pixels. Particles first <= i <
// last; nothing unless 0 <= first < last <= count. Writes stop where the buffer
// refuses one; its position is put back afterwards. The particles written.
int32_t PhysicsParticle_WriteData(const CPhysicsParticles& p, float scale, IBuffer* buffer,
                                  uint32_t dataFlags, int32_t first, int32_t last);

struct PhysicsParticleDrawExt
{
    float xscale = 1, yscale = 1, angle = 0; // radians
    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
};
// Draws the qualifying particles (flags 0 or sharing a bit with the mask; category
// 0 or equal) with the sprite's frame; ext null for the plain form. The number of
// particles drawn.
int32_t PhysicsParticle_Draw(const CPhysicsParticles& p, float scale, uint32_t typeMask, int32_t category,
                             CSprite* sprite, int32_t frame, const PhysicsParticleDrawExt* ext);
