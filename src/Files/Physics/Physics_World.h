// The room's rigid-body world over Box2D: unit conversion (metres = pixels x
// scale; a body angle a is the instance angle -a x 180 / 3.1415927), fixed-rate
// sub-steps per frame, instance sync, the contacts of a frame turned into
// collision events, and the 32 collision categories.
//
// Box2D stays behind this header: only the folder's own .cpp files include it
// (Physics_Box2D.h), so the rooms, the frame and the builtins see pointers to
// opaque library types.
//
// Box2D 2.4.1 aborts the process on a failed internal assertion, so every
// precondition a script can reach is checked here first (Physics_Check): with
// physics_debug on a failed check is a script error with its text, otherwise the
// call is refused quietly. Main thread only.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

class b2World;
class b2Body;
class b2Fixture;
class b2Contact;
class CInstance;
class CPhysicsObject;
class CPhysicsFixture;
class CPhysicsParticles;
class PhysicsContactListener;
class PhysicsContactFilter;
class PhysicsDebugDraw;
struct PhysicsContactEntry;
struct PhysicsPairIndex;
struct CRoom;
struct CPhysicsBodyState;
enum class PhysicsBodyField : int32_t;

// The contacts of one frame: one entry per fixture pair, in the order first seen.
// The pair index keeps the lookup of an entry constant-time however many
// contacts a frame has.
struct PhysicsContactStack
{
    PhysicsContactEntry* entries = nullptr; // owned
    int32_t count = 0, capacity = 0;
    PhysicsPairIndex* index = nullptr; // owned
    void Push(b2Contact* contact);
    PhysicsContactEntry* Pop();
    void Clear();
};

struct PhysicsCategory
{
    int32_t objectIndex = -1; // -1: free
    uint64_t bit = 0, mask = 0;
};
inline constexpr int32_t PHYSICS_CATEGORY_COUNT = 32;

class CPhysicsWorld
{
  public:
    CPhysicsWorld(int32_t updateSpeed, float scale);
    // Same settings and gravity, no bodies (a room's copy).
    CPhysicsWorld(const CPhysicsWorld& other);
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;
    ~CPhysicsWorld();

    void SetGravity(float x, float y);
    void GetGravity(float* x, float* y) const;
    // One frame: path steps (pathFlag), then unless paused: bodies of destroyed
    // instances removed, the sub-steps, instance sync, collision events.
    void Update(int32_t fps, bool pathFlag);
    void UpdatePaths();

    int32_t GetCategory(int32_t objectIndex);
    int32_t AssignCategory(int32_t objectIndex);

    // The collision getters, for the contact whose events run; false/0 otherwise.
    int32_t GetCollisionPointCount(CInstance* inst) const;
    bool GetCollisionPoint(CInstance* inst, int32_t i, float* x, float* y) const;
    bool GetCollisionNormal(CInstance* inst, int32_t i, float* x, float* y) const;

    void RemoveFixtureContacts(b2Fixture* fixture);
    // Removes the object's body (and its fixture records) from the world.
    void DestroyBody(CPhysicsObject* object);
    // A fixture made from the definition on the instance's body (made when it has
    // none); the fixture's id on the body, or -1.
    int32_t BindFixture(CPhysicsFixture* def, CInstance* inst, bool bodyOffset, float ox, float oy);
    // The library's debug view, script flag bits 1 shapes, 2 joints, 4 centres of
    // mass, 8 bounding boxes, 64 pairs; other bits are ignored.
    void DrawDebug(uint32_t flags);

    // Every fixture's 32-bit filter brought up to its category's current mask, so
    // collision never depends on which object bound a fixture first.
    void RefilterFixtures();

    b2World* GetB2World() const { return m_world; }
    PhysicsDebugDraw* GetDebugDraw() const { return m_debugDraw; }
    // The world's soft-body particles, stepped after each library step.
    CPhysicsParticles* GetParticles() const { return m_particles; }
    // Takes a saved game's particles in place of the world's own.
    void AdoptParticles(CPhysicsParticles* particles);

    PhysicsContactStack m_contacts;
    const PhysicsContactEntry* m_currentContact = nullptr;
    int32_t m_updateSpeed = 60;
    int32_t m_iterations = 10;
    float m_scale = 0.1f;
    bool m_paused = false;
    PhysicsCategory m_categories[PHYSICS_CATEGORY_COUNT];

  private:
    void Init(int32_t updateSpeed, float scale, float gx, float gy);
    void ProcessCollisions();
    void DeleteObjectsOfBodies();

    b2World* m_world = nullptr;
    PhysicsDebugDraw* m_debugDraw = nullptr;
    CPhysicsParticles* m_particles = nullptr;
    PhysicsContactListener* m_listener = nullptr;
    PhysicsContactFilter* m_filter = nullptr;
    bool m_masksChanged = false;
    // The game's collision-event pairs (each unordered pair once), read once:
    // objects do not gain or lose events while a game runs.
    std::vector<std::pair<int32_t, int32_t>> m_collisionPairs;
    bool m_pairsKnown = false;
};

// The longest run of library steps one frame may take: an update speed from a
// script is not allowed to stall the frame.
inline constexpr int32_t PHYSICS_MAX_STEPS_PER_FRAME = 1000;
// The iterations one step may take, for the same reason.
inline constexpr int32_t PHYSICS_MAX_ITERATIONS = 1000;
// The smallest positive mass, density or rotational inertia the world takes: below
// it a force a script may give overflows a body's velocity, which Box2D's solver
// turns into NaN and then asserts on.
inline constexpr float PHYSICS_MIN_MASS = 1e-6f;

// The current room's world (null without a room or a world).
CPhysicsWorld* Physics_CurrentWorld();

// What the phy_* built-in variables read and write (Physics_Variables.cpp), handed
// to them as g_VariablePhysics; see Files/Variable/Variable_Services.h.
bool Physics_WorldScale(float* scale);
bool Physics_BodyState(CInstance* inst, CPhysicsBodyState* out);
void Physics_SetBodyField(CInstance* inst, PhysicsBodyField field, float value);
int32_t Physics_CollisionPointCount(CInstance* inst);
bool Physics_CollisionPoint(CInstance* inst, int32_t i, float* x, float* y);
bool Physics_CollisionNormal(CInstance* inst, int32_t i, float* x, float* y);
// The world a room starts with, from its physics fields (room load and copies).
void Physics_CreateRoomWorld(CRoom* room, int32_t updateSpeed);
// Deletes the room's world (the room's end).
void Physics_DestroyRoomWorld(CRoom* room);
// A body for the instance from its object's physics settings in the room's world;
// nothing when the object has no physics, the sprite is missing or the room has
// no world (Physics_Fixture.cpp).
void Physics_CreateInstanceBody(CRoom* room, CInstance* inst);

// physics_debug: failed checks become script errors (true) or quiet refusals.
void Physics_SetDebug(bool on);
bool Physics_GetDebug();
// A precondition Box2D would assert: true when it holds; otherwise the text as a
// script error when debugging is on, and false.
bool Physics_Check(bool condition, const char* text);
// Every value finite (NaN and infinities never reach the library).
bool Physics_Finite(std::initializer_list<float> values);
// The library's assertion hook (condition, wide-character message): a script
// error while physics debugging is on.
extern "C" void vexa_b2relassert(bool condition, const wchar_t* message);
