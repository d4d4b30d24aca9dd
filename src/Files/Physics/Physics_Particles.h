// The soft-body particles of a physics world: our own layer beside Box2D (the
// library has none), stepped by the world after each of its library steps.
//
// Storage is a structure of arrays (flags, position, velocity, colour, category,
// group). A destroyed particle is marked (PHYSICS_PARTICLE_ZOMBIE) and keeps its
// index until the next step compacts the arrays, order kept; a group's particles
// are one contiguous run, so a group is its first index and count.
//
// The solver follows the published particle model the flags come from (position-
// based fluids on a uniform grid, as in LiquidFun's design notes): each step
// finds the particle pairs closer than a diameter (weight 1 - d / diameter) and
// the particle-fixture contacts closer than a diameter, sums each particle's
// weight, and then, in this order, applies viscosity (viscous), powder's
// repulsion and friction, surface tension (tensile), the ejection of foreign
// particles from solid groups, colour mixing, gravity, pressure from the weight
// above a resting lattice's, damping of approach, the elastic triads and the
// spring pairs a group made at its creation, a speed limit of a diameter a
// step, rigid groups' common motion and walls. The move is then made against the
// fixtures: a particle's path is tested against every shape near it in the
// shape's own frame (so a moving body sweeps particles along and nothing passes
// a thin edge), and a particle ends at least a radius from every surface, its
// approach speed given to dynamic bodies.
//
// Units here are the library's (metres, radians); the builtins convert.
// Polygons for groups and regions are our own (up to 32 points, convex hull)
// and never reach a b2PolygonShape. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

class b2World;

class b2Body;
class b2Fixture;
struct SaveWriter;
struct SaveReader;

enum : uint32_t
{
    PHYSICS_PARTICLE_ZOMBIE = 1u << 1,
    PHYSICS_PARTICLE_WALL = 1u << 2,
    PHYSICS_PARTICLE_SPRING = 1u << 3,
    PHYSICS_PARTICLE_ELASTIC = 1u << 4,
    PHYSICS_PARTICLE_VISCOUS = 1u << 5,
    PHYSICS_PARTICLE_POWDER = 1u << 6,
    PHYSICS_PARTICLE_TENSILE = 1u << 7,
    PHYSICS_PARTICLE_COLOUR_MIXING = 1u << 8,
    // Group flags.
    PHYSICS_PARTICLE_GROUP_SOLID = 1u << 0,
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
    bool depthKnown = false; // a solid group's depths, made again after a change
};

// A spring between two particles of a group, made at the group's creation
// between lattice neighbours: its rest length and strength.
struct PhysicsParticlePair
{
    int32_t a, b;
    uint32_t flags;
    float strength, distance;
};

// An elastic triangle of a group: its three particles and their rest offsets
// from its centre.
struct PhysicsParticleTriad
{
    int32_t a, b, c;
    uint32_t flags;
    float strength;
    PhysicsVec pa, pb, pc;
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
    // The model's strengths, as dimensionless factors of the step's critical
    // speed (a diameter a step) or of 1 / dt.
    float pressureStrength = 0.05f, viscousStrength = 0.25f, springStrength = 0.25f, elasticStrength = 0.25f;
    float powderStrength = 0.5f, powderFriction = 1.0f, ejectionStrength = 0.5f;
    float surfaceTensionPressureStrength = 0.2f, surfaceTensionNormalStrength = 0.2f;
    float colourMixingStrength = 0.5f;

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

    // The saved-game form (Physics_Save.cpp): the settings, every particle,
    // group and bond and the pending definition. ReadSave fills an empty set and
    // is false for a damaged form.
    void WriteSave(SaveWriter& w) const;
    bool ReadSave(SaveReader& r);

    // Storage (read by the queries and the drawing).
    std::vector<uint32_t> flags;
    std::vector<PhysicsVec> position, velocity;
    std::vector<uint32_t> colour;
    std::vector<int32_t> category;
    std::vector<int32_t> group; // table index or -1
    std::vector<PhysicsParticlePair> pairs;
    std::vector<PhysicsParticleTriad> triads;

    // A step's contacts (kept between steps for their allocations).
    struct Contact
    {
        int32_t a, b;
        float w, nx, ny; // normal from a to b
        uint32_t flags;  // both particles' flags
    };
    struct BodyContact
    {
        int32_t i;
        b2Body* body;
        float w, nx, ny; // normal from the particle into the body
        float mass;      // the pair's reduced mass
    };
    // A fixture child near a particle's move, for the move's test.
    struct Near
    {
        int32_t i;
        b2Fixture* fixture;
        int32_t child;
    };

  private:
    int32_t Capacity() const;
    void Compact();
    void Permute(const std::vector<int32_t>& newIndex);
    void FindContacts();
    void FindBodyContacts(b2World* world);
    void ComputeDepth();
    void SolveViscous();
    void SolvePowder(float dt);
    void SolvePowderFriction();
    void SolveTensile(float dt);
    void SolveSolid(float dt);
    void SolveColourMixing();
    void SolvePressure(float dt);
    void SolveDamping(float dt);
    void SolveElastic(float dt);
    void SolveSpring(float dt);
    void LimitVelocity(float dt);
    void SolveRigid(float dt);
    void Move(float dt, float worldDt);
    void MakeGroupBonds(int32_t first, const std::vector<PhysicsVec>& lattice, const std::vector<int64_t>& cells,
                        uint32_t groupFlags, float strength);
    std::vector<PhysicsParticleGroup*> groups;
    bool m_zombies = false;
    uint32_t m_allFlags = 0, m_allGroupFlags = 0;
    std::vector<uint64_t> m_cells, m_cellScratch; // the neighbour grid's sorted keys
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<Near> m_near, m_nearSorted;
    std::vector<int32_t> m_nearStart;
    std::vector<float> m_weight, m_accumulation, m_depth, m_powderLoad;
    std::vector<PhysicsVec> m_accumulation2, m_sortedPosition;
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
