// The folder's own view of Box2D: the types that hold library values (contact
// entries, the fixture record, the listener, the filter, the debug drawer). Only
// the .cpp files of Files/Physics include this header.
#pragma once
#include "Files/Physics/Physics_World.h"

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

class CInstance;

// Our record of a fixture, in the library fixture's user data: the 32-bit
// category and mask (Box2D's own filter bits are 16 wide and not used), the
// collision group and the fixture's id on its body.
struct PhysicsFixtureData
{
    int32_t slot = -1; // category slot, -1: none (category 0, mask 0)
    uint32_t category = 0, mask = 0;
    int32_t group = 0;
    int32_t id = 0;
};

inline PhysicsFixtureData* Physics_FixtureData(const b2Fixture* f)
{
    return f ? reinterpret_cast<PhysicsFixtureData*>(const_cast<b2Fixture*>(f)->GetUserData().pointer) : nullptr;
}
inline CInstance* Physics_InstanceOf(const b2Body* b)
{
    return b ? reinterpret_cast<CInstance*>(const_cast<b2Body*>(b)->GetUserData().pointer) : nullptr;
}

inline constexpr int32_t PHYSICS_MAX_MANIFOLDS = 8;

struct PhysicsManifoldSummary
{
    float nx, ny, x0, y0, x1, y1;
};

struct PhysicsContactEntry
{
    int32_t manifoldCount = 0;
    b2Fixture* fixtureA = nullptr;
    b2Fixture* fixtureB = nullptr;
    b2Manifold manifolds[PHYSICS_MAX_MANIFOLDS];
    PhysicsManifoldSummary summaries[PHYSICS_MAX_MANIFOLDS];
};

// Fixture pair (either order) to its entry in the stack: an open-addressed table
// that lives with the stack and is emptied by moving on a stamp, so a frame's
// lookups and inserts allocate nothing once it has grown to the frame's pairs.
struct PhysicsPairIndex
{
    struct Slot
    {
        const b2Fixture* a = nullptr;
        const b2Fixture* b = nullptr;
        int32_t entry = -1;
        uint32_t stamp = 0; // the table's stamp when filled; any other: empty
    };
    std::vector<Slot> slots; // a power of two in size
    uint32_t stamp = 1;
    size_t used = 0;

    static size_t Hash(const b2Fixture* x, const b2Fixture* y)
    {
        const uintptr_t a = (uintptr_t)x, b = (uintptr_t)y;
        return (size_t)(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
    }
    // The entry of the pair, or -1; a missing pair is filed under `entry` when
    // that is not -1.
    int32_t FindOrAdd(const b2Fixture* x, const b2Fixture* y, int32_t entry)
    {
        const b2Fixture *a = x < y ? x : y, *b = x < y ? y : x;
        if ((used + 1) * 2 > slots.size()) Grow();
        const size_t mask = slots.size() - 1;
        for (size_t i = Hash(a, b) & mask;; i = (i + 1) & mask)
        {
            Slot& s = slots[i];
            if (s.stamp != stamp)
            {
                if (entry < 0) return -1;
                s = {a, b, entry, stamp};
                ++used;
                return entry;
            }
            if (s.a == a && s.b == b) return s.entry;
        }
    }
    void Clear()
    {
        used = 0;
        if (++stamp == 0)
        {
            for (Slot& s : slots)
                s.stamp = 0;
            stamp = 1;
        }
    }

  private:
    void Grow()
    {
        std::vector<Slot> old;
        old.swap(slots);
        slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        const uint32_t live = stamp;
        used = 0;
        for (const Slot& s : old)
            if (s.stamp == live) FindOrAdd(s.a, s.b, s.entry);
    }
};

class PhysicsContactListener : public b2ContactListener
{
  public:
    explicit PhysicsContactListener(CPhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override;

  private:
    CPhysicsWorld* m_world;
};

// The 32-bit category rule with the group rule before it: fixtures of one
// non-zero group always collide (positive) or never (negative).
class PhysicsContactFilter : public b2ContactFilter
{
  public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

// What the debug drawer draws on: the runner's 2-D primitives, or a recorder in tests.
struct PhysicsDrawTarget
{
    virtual ~PhysicsDrawTarget() = default;
    virtual uint32_t GetColour() = 0;
    virtual void SetColour(uint32_t colour) = 0;
    virtual void Line(float x1, float y1, float x2, float y2) = 0;
    virtual void Triangle(float x1, float y1, float x2, float y2, float x3, float y3) = 0;
    virtual void Ellipse(bool outline, float x1, float y1, float x2, float y2) = 0;
};
PhysicsDrawTarget* Physics_PrimitiveTarget();

class PhysicsDebugDraw : public b2Draw
{
  public:
    explicit PhysicsDebugDraw(CPhysicsWorld* world) : m_world(world) {}
    void DrawPolygon(const b2Vec2* v, int32 n, const b2Color& c) override;
    void DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color& c) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& c) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& c) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& c) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& c) override;

    PhysicsDrawTarget* target = nullptr; // null: the runner's primitives

  private:
    PhysicsDrawTarget* Target() const { return target ? target : Physics_PrimitiveTarget(); }
    float S(float v) const;
    CPhysicsWorld* m_world;
};

// A library colour as a colour word: trunc(component x 256) at most 255, red low.
uint32_t Physics_ColourWord(const b2Color& c);
