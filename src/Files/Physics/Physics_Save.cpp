// Physics worlds in saved games (see the header).
//
// Index of this file:
//   [SECTION] values
//   [SECTION] particles
//   [SECTION] writing
//   [SECTION] staging
//   [SECTION] making the worlds
#include "Files/Physics/Physics_Save.h"

#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Room/Room_Main.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{
// Leads the physics section. Physics_StageSave compares the next value with this one and takes any
// other as a save without physics, so changing the number makes existing saves load with no worlds
// instead of being refused.
constexpr int32_t PHYSICS_SAVE_MARKER = 856;
// The most values a joint kind's definition holds.
constexpr int32_t kJointValues = 18;
// The smallest saved body (its fixed values) and fixture, for the counts.
constexpr int64_t kMinBody = 23 * 4, kMinFixture = 13 * 4, kMinJoint = 14 * 4;

// [SECTION] values ----------------------------------------------------------------

bool Finite(std::initializer_list<float> values)
{
    return Physics_Finite(values);
}

void Vec(SaveWriter& w, b2Vec2 v)
{
    w.F32(v.x);
    w.F32(v.y);
}
b2Vec2 Vec(SaveReader& r)
{
    // x is read into a local first because the order in which C++ evaluates function arguments is
    // unspecified: with two reads inside the call, y could be taken from the stream before x.
    const float x = r.F32();
    return b2Vec2(x, r.F32());
}

// A shape read back, checked as the library's own checks would have it.
struct ShapeRecord
{
    // Only the member that matches type is filled in. -1 matches no shape type of the library. A
    // chain is kept as plain vertices and ghosts, and MakeFixture builds the library's chain shape
    // from them.
    int32_t type = -1;
    b2CircleShape circle;
    b2PolygonShape polygon;
    b2EdgeShape edge;
    std::vector<b2Vec2> chain;
    b2Vec2 prev{0, 0}, next{0, 0};
    bool loop = false;
};

// Type and radius come first for each shape, then the data of its kind. ReadShape must take the
// values in exactly this order, as nothing in the stream marks where a field begins.
void WriteShape(SaveWriter& w, const b2Shape* s)
{
    w.S32((int32_t)s->GetType());
    w.F32(s->m_radius);
    switch (s->GetType())
    {
    case b2Shape::e_circle: Vec(w, static_cast<const b2CircleShape*>(s)->m_p); break;
    case b2Shape::e_polygon:
    {
        auto* p = static_cast<const b2PolygonShape*>(s);
        Vec(w, p->m_centroid);
        w.S32(p->m_count);
        for (int32_t i = 0; i < p->m_count; ++i)
            Vec(w, p->m_vertices[i]), Vec(w, p->m_normals[i]);
        break;
    }
    case b2Shape::e_edge:
    {
        auto* e = static_cast<const b2EdgeShape*>(s);
        // Vertices 1 and 2 are the edge itself; 0 and 3 are the ghost neighbours a one-sided edge
        // uses for smooth collision. All four are written whether or not the edge is one-sided, so
        // the record has one fixed length.
        Vec(w, e->m_vertex0), Vec(w, e->m_vertex1), Vec(w, e->m_vertex2), Vec(w, e->m_vertex3);
        w.Bool(e->m_oneSided);
        break;
    }
    case b2Shape::e_chain:
    {
        auto* c = static_cast<const b2ChainShape*>(s);
        w.S32(c->m_count);
        for (int32_t i = 0; i < c->m_count; ++i)
            Vec(w, c->m_vertices[i]);
        Vec(w, c->m_prevVertex), Vec(w, c->m_nextVertex);
        break;
    }
    default: break;
    }
}

// The polygon as the library keeps it: 3 to 8 vertices turning left, each
// normal the unit outward normal of its edge, an area the library can divide by.
bool PolygonSound(const b2PolygonShape& p)
{
    // Tested before the loop, since the vertex arrays have room for b2_maxPolygonVertices entries
    // and the modulo below needs a count above zero.
    if (p.m_count < 3 || p.m_count > b2_maxPolygonVertices) return false;
    float area = 0;
    for (int32_t i = 0; i < p.m_count; ++i)
    {
        // Three vertices in a row, wrapping at the end: with 4 vertices, i = 3 takes vertices 3, 0
        // and 1, so the closing edge and its corner are tested too.
        const b2Vec2 a = p.m_vertices[i], b = p.m_vertices[(i + 1) % p.m_count], c = p.m_vertices[(i + 2) % p.m_count];
        const b2Vec2 e = b - a;
        // An edge of almost no length has no direction to take a normal from. A cross product of
        // zero or less means the corner is straight or turns right, so the outline is not strictly
        // convex and counter-clockwise.
        if (e.LengthSquared() <= b2_epsilon * b2_epsilon || b2Cross(e, c - b) <= 0) return false;
        b2Vec2 n(e.y, -e.x);
        n.Normalize();
        // The stored normal may differ from the computed one by a distance of 0.001, as the
        // squared length is held against 1e-6. For the edge (1, 0) the normal is (0, -1), which
        // points out of a polygon that turns left.
        if ((n - p.m_normals[i]).LengthSquared() > 1e-6f) return false;
        // Sums twice the signed areas of the triangles fanned out from vertex 0. The square (0,0),
        // (1,0), (1,1), (0,1) adds 0, 1, 1 and 0, which makes 2, and half of that is its area of
        // 1.
        area += b2Cross(a - p.m_vertices[0], b - p.m_vertices[0]);
    }
    return 0.5f * area > b2_epsilon;
}

// Fills the record and returns false for a stream that ran out, an unknown type or values the
// shape can't have. The record may be half filled after a false, so the caller has to drop it.
bool ReadShape(SaveReader& r, ShapeRecord* s)
{
    s->type = r.S32();
    const float radius = r.F32();
    if (!r.ok || !Finite({radius}) || radius < 0) return false;
    switch (s->type)
    {
    case b2Shape::e_circle:
        s->circle.m_radius = radius;
        s->circle.m_p = Vec(r);
        // A circle needs a radius above zero, while the shared test above lets the other kinds
        // through with a radius of exactly 0.
        return r.ok && radius > 0 && Finite({s->circle.m_p.x, s->circle.m_p.y});
    case b2Shape::e_polygon:
    {
        // The fields are filled directly and not through the library's Set, which would build the
        // hull anew and could reorder the vertices. PolygonSound therefore has to vouch for what
        // Set would have ensured.
        b2PolygonShape& p = s->polygon;
        p.m_radius = radius;
        p.m_centroid = Vec(r);
        p.m_count = r.S32();
        // The count is checked before it drives the loop, because the polygon holds its vertices
        // and normals in arrays of fixed size.
        if (!r.ok || p.m_count < 3 || p.m_count > b2_maxPolygonVertices) return false;
        for (int32_t i = 0; i < p.m_count; ++i)
            p.m_vertices[i] = Vec(r), p.m_normals[i] = Vec(r);
        if (!r.ok || !Finite({p.m_centroid.x, p.m_centroid.y})) return false;
        for (int32_t i = 0; i < p.m_count; ++i)
            if (!Finite({p.m_vertices[i].x, p.m_vertices[i].y, p.m_normals[i].x, p.m_normals[i].y})) return false;
        return PolygonSound(p);
    }
    case b2Shape::e_edge:
    {
        b2EdgeShape& e = s->edge;
        e.m_radius = radius;
        e.m_vertex0 = Vec(r), e.m_vertex1 = Vec(r), e.m_vertex2 = Vec(r), e.m_vertex3 = Vec(r);
        e.m_oneSided = r.Bool();
        return r.ok && Finite({e.m_vertex0.x, e.m_vertex0.y, e.m_vertex1.x, e.m_vertex1.y, e.m_vertex2.x,
                               e.m_vertex2.y, e.m_vertex3.x, e.m_vertex3.y});
    }
    case b2Shape::e_chain:
    {
        // 8 is the size in bytes of one vertex, two floats. A chain needs at least two vertices to
        // have a segment.
        const int32_t n = r.ReadCount(8);
        if (!r.ok || n < 2) return false;
        s->chain.resize((size_t)n);
        for (b2Vec2& v : s->chain)
            v = Vec(r);
        s->prev = Vec(r), s->next = Vec(r);
        if (!r.ok || !Finite({s->prev.x, s->prev.y, s->next.x, s->next.y})) return false;
        // Neighbouring vertices must lie further apart than b2_linearSlop, which the library
        // asserts when it creates a chain. The finite test stands first in the condition, so the
        // distance is taken between finite points.
        for (int32_t i = 0; i < n; ++i)
            if (!Finite({s->chain[i].x, s->chain[i].y}) ||
                (i > 0 && b2DistanceSquared(s->chain[i - 1], s->chain[i]) <= b2_linearSlop * b2_linearSlop))
                return false;
        // A loop keeps its first vertex again at its end and its neighbours as
        // the ghosts beyond its ends.
        auto same = [](b2Vec2 a, b2Vec2 b) { return a.x == b.x && a.y == b.y; };
        // A triangle loop A, B, C is kept as A, B, C, A with C as the ghost before and B as the
        // ghost after, hence the least count of 4. The comparison is exact, as the library copies
        // these points and doesn't compute them.
        s->loop = n >= 4 && same(s->chain[n - 1], s->chain[0]) && same(s->prev, s->chain[n - 2]) &&
                  same(s->next, s->chain[1]);
        return true;
    }
    default: return false;
    }
}

struct FixtureRecord
{
    // The values needed to make one fixture again. data is copied to the heap by MakeFixture, and
    // the rest goes into the library's fixture definition.
    ShapeRecord shape;
    float density = 0, friction = 0, restitution = 0, threshold = 0;
    bool sensor = false;
    PhysicsFixtureData data;
};

struct BodyRecord
{
    // The instance's id is what the save holds. It also names the body for the joints, whose two
    // ends are instance ids and not positions in the body list.
    int32_t instance = 0;
    int32_t type = 0;
    b2Vec2 position{0, 0}, velocity{0, 0};
    float angle = 0, spin = 0, linearDamping = 0, angularDamping = 0, gravityScale = 1;
    bool awake = true, sleepAllowed = true, bullet = false, fixedRotation = false, enabled = true;
    // The mass, its centre and the inertia about the body's origin, in the form the library's
    // GetMassData gives and SetMassData takes.
    b2MassData mass{};
    float offsetX = 0, offsetY = 0, previousX = 0, previousY = 0;
    int32_t category = -1, nextFixtureId = 0;
    std::vector<FixtureRecord> fixtures;
    CInstance* owner = nullptr; // found in its staged room
};

struct JointRecord
{
    // a and b are the instance ids of the two bodies. v holds count values whose meaning depends
    // on kind: WriteJoint sets the positions and MakeJoint reads them by index, so the two must be
    // changed together.
    int32_t id = 0, kind = 0, a = 0, b = 0;
    bool collide = false;
    int32_t count = 0;
    float v[kJointValues] = {};
    // These come from the program's own joint record and not from the library's joint, and
    // Physics_CommitSave copies them back after the joint is made.
    float frequency = 0, dampingRatio = 0, ropeLength = 0, length = 0, lower = 0, upper = 0, maxForce = 0,
          maxTorque = 0;
};

// The number of values in v for each kind. ReadJoint refuses a joint whose stored count differs,
// and fills v up to this number, so none may exceed kJointValues. A revolute joint has 11: two
// anchors make 4 floats, and 7 settings follow.
int32_t JointValueCount(int32_t kind)
{
    switch (kind)
    {
    case PHYSICS_JOINT_REVOLUTE: return 11;
    case PHYSICS_JOINT_PRISMATIC: return 13;
    case PHYSICS_JOINT_DISTANCE:
    case PHYSICS_JOINT_ROPE: return 9;
    case PHYSICS_JOINT_PULLEY: return 11;
    case PHYSICS_JOINT_GEAR: return 3;
    case PHYSICS_JOINT_WHEEL: return 15;
    case PHYSICS_JOINT_WELD: return 7;
    case PHYSICS_JOINT_FRICTION: return 6;
    default: return -1;
    }
}
} // namespace

// Holds a whole physics section after it was read and checked, but before a room is changed.
// Physics_StageSave makes it, and either Physics_CommitSave or Physics_DiscardSave frees it. Its
// bodies point at instances without owning them, so those instances must live until the commit.
struct PhysicsSaveStage
{
    struct World
    {
        // The index of the world's room in the states array, which must mean the same room in
        // staging and in the commit.
        int32_t slot = 0;
        bool physicsEnabled = false;
        int32_t gravityX = 0, gravityY = 0;
        float pixelsToMetres = 0;
        float scale = 0.1f, gx = 0, gy = 0;
        int32_t updateSpeed = 60, iterations = 10;
        bool paused = false;
        PhysicsCategory categories[PHYSICS_CATEGORY_COUNT];
        std::vector<BodyRecord> bodies;
        std::vector<JointRecord> joints;
        // Owned here until Physics_CommitSave releases it to the new world. A stage that is
        // discarded frees the particles with it.
        std::unique_ptr<CPhysicsParticles> particles;
    };
    int32_t lastJointId = 0;
    std::vector<World> worlds;
};

// =============================================================================
// [SECTION] particles
// =============================================================================

void CPhysicsParticles::WriteSave(SaveWriter& w) const
{
    // ReadSave takes the values back in this same order, and each size it hands to ReadCount rests
    // on the fields of one item here. A field added to a particle, pair or triad changes both.
    w.S32(maxCount);
    for (float f : {radius, density, damping, gravityScale, pressureStrength, viscousStrength, springStrength,
                    elasticStrength, powderStrength, powderFriction, ejectionStrength,
                    surfaceTensionPressureStrength, surfaceTensionNormalStrength, colourMixingStrength})
        w.F32(f);
    w.S32(Count());
    for (int32_t i = 0; i < Count(); ++i)
    {
        w.U32(flags[i]);
        w.F32(position[i].x), w.F32(position[i].y), w.F32(velocity[i].x), w.F32(velocity[i].y);
        w.U32(colour[i]);
        w.S32(category[i]);
        w.S32(group[i]);
    }
    w.S32((int32_t)groups.size());
    // Empty places in the table are written as a single false. Particles name their group by its
    // index, so leaving the gaps out would shift later groups: in a table of group, gap, group,
    // the last must stay number 2.
    for (const PhysicsParticleGroup* g : groups)
    {
        w.Bool(g != nullptr);
        if (!g) continue;
        w.S32(g->first), w.S32(g->count);
        w.U32(g->flags);
        w.F32(g->x), w.F32(g->y), w.F32(g->angle), w.F32(g->strength);
    }
    w.S32((int32_t)pairs.size());
    for (const PhysicsParticlePair& p : pairs)
        w.S32(p.a), w.S32(p.b), w.U32(p.flags), w.F32(p.strength), w.F32(p.distance);
    w.S32((int32_t)triads.size());
    for (const PhysicsParticleTriad& t : triads)
    {
        w.S32(t.a), w.S32(t.b), w.S32(t.c), w.U32(t.flags), w.F32(t.strength);
        for (PhysicsVec v : {t.pa, t.pb, t.pc})
            w.F32(v.x), w.F32(v.y);
    }
    const PhysicsParticleGroupDef& d = def;
    w.U32(d.flags), w.U32(d.groupFlags);
    for (float f : {d.x, d.y, d.angle, d.vx, d.vy, d.angularVelocity})
        w.F32(f);
    w.U32(d.colour);
    w.F32(d.strength);
    w.S32(d.category);
    w.S32((int32_t)d.shape.kind);
    w.F32(d.shape.radius);
    w.S32((int32_t)d.shape.points.size());
    for (PhysicsVec v : d.shape.points)
        w.F32(v.x), w.F32(v.y);
}

// Expects a newly made object, since pairs, triads and shape points are appended to what is there.
// After a false the object is partly filled and is only fit to be destroyed, which
// Physics_StageSave does through its unique_ptr.
bool CPhysicsParticles::ReadSave(SaveReader& r)
{
    maxCount = r.S32();
    for (float* f : {&radius, &density, &damping, &gravityScale, &pressureStrength, &viscousStrength,
                     &springStrength, &elasticStrength, &powderStrength, &powderFriction, &ejectionStrength,
                     &surfaceTensionPressureStrength, &surfaceTensionNormalStrength, &colourMixingStrength})
        if (!Finite({*f = r.F32()})) return false;
    if (!r.ok || maxCount < 0 || !(radius > 0) || !(density > 0)) return false;
    // One particle takes 32 bytes: flags, two floats each for position and velocity, colour,
    // category and group, which is eight values of 4 bytes.
    const int32_t n = r.ReadCount(32);
    if (!r.ok || n > PHYSICS_PARTICLE_HARD_CAP) return false;
    flags.resize(n), position.resize(n), velocity.resize(n), colour.resize(n), category.resize(n), group.resize(n);
    // The depths are not part of the save. The array still gets one entry for each particle, so it
    // keeps the same length as the others.
    m_depth.assign(n, 0);
    for (int32_t i = 0; i < n && r.ok; ++i)
    {
        flags[i] = r.U32();
        position[i].x = r.F32(), position[i].y = r.F32(), velocity[i].x = r.F32(), velocity[i].y = r.F32();
        colour[i] = r.U32();
        category[i] = r.S32();
        group[i] = r.S32();
        if (!Finite({position[i].x, position[i].y, velocity[i].x, velocity[i].y})) return false;
        // m_zombies isn't saved but found again from the flags: one particle with the zombie flag
        // is enough to set it.
        if (flags[i] & PHYSICS_PARTICLE_ZOMBIE) m_zombies = true;
    }
    const int32_t tableSize = r.ReadCount(4);
    if (!r.ok) return false;
    groups.assign((size_t)tableSize, nullptr);
    for (int32_t k = 0; k < tableSize && r.ok; ++k)
    {
        if (!r.Bool()) continue;
        auto* g = new PhysicsParticleGroup;
        // The group goes into the table before its fields are read, so a return of false further
        // down leaves no group that the table doesn't hold.
        groups[(size_t)k] = g;
        g->first = r.S32(), g->count = r.S32();
        g->flags = r.U32();
        g->x = r.F32(), g->y = r.F32(), g->angle = r.F32(), g->strength = r.F32();
        // The sum is taken in 64 bits. With first at 2147483647 and count at 1, a 32-bit sum would
        // overflow and could slip past the test against n.
        if (!r.ok || g->first < 0 || g->count < 0 || (int64_t)g->first + g->count > n) return false;
        // Each particle in the range must name this group in return. As a particle holds one group
        // number, two groups can't claim the same particle. A group of count 0 passes.
        for (int32_t i = g->first; i < g->first + g->count; ++i)
            if (group[i] != k) return false;
    }
    // -1 stands for no group. Any other number has to lead to a group that was read, which can
    // only be tested once the whole table is in.
    for (int32_t i = 0; i < n; ++i)
        if (group[i] != -1 && !Group(group[i])) return false;
    const int32_t pairCount = r.ReadCount(20);
    for (int32_t k = 0; k < pairCount && r.ok; ++k)
    {
        PhysicsParticlePair p;
        p.a = r.S32(), p.b = r.S32(), p.flags = r.U32(), p.strength = r.F32(), p.distance = r.F32();
        // Pairs, like the triads below, name particles by index, so each end must lie from 0 to n
        // - 1 before the entry is kept.
        if (p.a < 0 || p.a >= n || p.b < 0 || p.b >= n || !Finite({p.strength, p.distance})) return false;
        pairs.push_back(p);
    }
    const int32_t triadCount = r.ReadCount(44);
    for (int32_t k = 0; k < triadCount && r.ok; ++k)
    {
        PhysicsParticleTriad t;
        t.a = r.S32(), t.b = r.S32(), t.c = r.S32(), t.flags = r.U32(), t.strength = r.F32();
        for (PhysicsVec* v : {&t.pa, &t.pb, &t.pc})
            v->x = r.F32(), v->y = r.F32();
        if (t.a < 0 || t.a >= n || t.b < 0 || t.b >= n || t.c < 0 || t.c >= n ||
            !Finite({t.strength, t.pa.x, t.pa.y, t.pb.x, t.pb.y, t.pc.x, t.pc.y}))
            return false;
        triads.push_back(t);
    }
    PhysicsParticleGroupDef& d = def;
    d.flags = r.U32(), d.groupFlags = r.U32();
    for (float* f : {&d.x, &d.y, &d.angle, &d.vx, &d.vy, &d.angularVelocity})
        *f = r.F32();
    d.colour = r.U32();
    d.strength = r.F32();
    d.category = r.S32();
    // Read as a plain number and cast to the enum only after the range test, so shape.kind never
    // holds a value outside None to Polygon.
    const int32_t kind = r.S32();
    d.shape.radius = r.F32();
    const int32_t points = r.ReadCount(8);
    if (!r.ok || kind < PhysicsParticleShape::None || kind > PhysicsParticleShape::Polygon ||
        points > PHYSICS_PARTICLE_MAX_POLYGON)
        return false;
    d.shape.kind = (PhysicsParticleShape::Kind)kind;
    for (int32_t k = 0; k < points; ++k)
    {
        const float x = r.F32();
        d.shape.points.push_back({x, r.F32()});
    }
    return r.ok && Finite({d.x, d.y, d.angle, d.vx, d.vy, d.angularVelocity, d.strength, d.shape.radius});
}

// =============================================================================
// [SECTION] writing
// =============================================================================

namespace
{
// Writes a joint as the ids of its two instances, a counted list of values for its kind and eight
// fields of the program's own record. Pointers mean nothing in a later session, so bodies and
// geared joints go by id.
void WriteJoint(SaveWriter& w, const CPhysicsJoint* rec)
{
    b2Joint* j = rec->joint;
    const CInstance* a = Physics_InstanceOf(j->GetBodyA());
    const CInstance* b = Physics_InstanceOf(j->GetBodyB());
    w.S32(rec->id);
    w.S32(rec->kind);
    w.S32(a ? a->i_id : -1);
    w.S32(b ? b->i_id : -1);
    w.Bool(j->GetCollideConnected());
    // The values are collected first because their number is written ahead of them.
    std::vector<float> v;
    auto vec = [&](b2Vec2 p) { v.push_back(p.x), v.push_back(p.y); };
    switch (rec->kind)
    {
    case PHYSICS_JOINT_REVOLUTE:
    {
        auto* k = static_cast<b2RevoluteJoint*>(j);
        vec(k->GetLocalAnchorA()), vec(k->GetLocalAnchorB());
        // Switches travel as 1.0 or 0.0, so that a kind's values form one list of floats;
        // MakeJoint tests them against 0.
        v.insert(v.end(), {k->GetReferenceAngle(), k->IsLimitEnabled() ? 1.0f : 0.0f, k->GetLowerLimit(),
                           k->GetUpperLimit(), k->IsMotorEnabled() ? 1.0f : 0.0f, k->GetMotorSpeed(),
                           k->GetMaxMotorTorque()});
        break;
    }
    case PHYSICS_JOINT_PRISMATIC:
    {
        auto* k = static_cast<b2PrismaticJoint*>(j);
        vec(k->GetLocalAnchorA()), vec(k->GetLocalAnchorB()), vec(k->GetLocalAxisA());
        v.insert(v.end(), {k->GetReferenceAngle(), k->IsLimitEnabled() ? 1.0f : 0.0f, k->GetLowerLimit(),
                           k->GetUpperLimit(), k->IsMotorEnabled() ? 1.0f : 0.0f, k->GetMotorSpeed(),
                           k->GetMaxMotorForce()});
        break;
    }
    case PHYSICS_JOINT_DISTANCE:
    case PHYSICS_JOINT_ROPE:
    {
        // Both kinds are the library's distance joint, so they share one layout. The kind written
        // above is what tells a rope from a distance joint after loading.
        auto* k = static_cast<b2DistanceJoint*>(j);
        vec(k->GetLocalAnchorA()), vec(k->GetLocalAnchorB());
        v.insert(v.end(), {k->GetLength(), k->GetMinLength(), k->GetMaxLength(), k->GetStiffness(), k->GetDamping()});
        break;
    }
    case PHYSICS_JOINT_PULLEY:
    {
        auto* k = static_cast<b2PulleyJoint*>(j);
        vec(k->GetGroundAnchorA()), vec(k->GetGroundAnchorB());
        // The pulley joint gives its body anchors in world coordinates, while its definition takes
        // local ones, so each is turned into its own body's frame. The ground anchors are world
        // points and go out unchanged.
        vec(j->GetBodyA()->GetLocalPoint(k->GetAnchorA())), vec(j->GetBodyB()->GetLocalPoint(k->GetAnchorB()));
        v.insert(v.end(), {k->GetLengthA(), k->GetLengthB(), k->GetRatio()});
        break;
    }
    case PHYSICS_JOINT_GEAR:
    {
        auto* k = static_cast<b2GearJoint*>(j);
        // A gear joins two other joints, which are saved by id as floats, with -1 for one that has
        // no record. MakeJoint looks the ids up again.
        const CPhysicsJoint* j1 = PhysicsJoint_FindByJoint(k->GetJoint1());
        const CPhysicsJoint* j2 = PhysicsJoint_FindByJoint(k->GetJoint2());
        v.insert(v.end(), {(float)(j1 ? j1->id : -1), (float)(j2 ? j2->id : -1), k->GetRatio()});
        break;
    }
    case PHYSICS_JOINT_WHEEL:
    {
        auto* k = static_cast<b2WheelJoint*>(j);
        vec(k->GetLocalAnchorA()), vec(k->GetLocalAnchorB()), vec(k->GetLocalAxisA());
        v.insert(v.end(), {k->IsLimitEnabled() ? 1.0f : 0.0f, k->GetLowerLimit(), k->GetUpperLimit(),
                           k->IsMotorEnabled() ? 1.0f : 0.0f, k->GetMaxMotorTorque(), k->GetMotorSpeed(),
                           k->GetStiffness(), k->GetDamping()});
        break;
    }
    case PHYSICS_JOINT_WELD:
    {
        auto* k = static_cast<b2WeldJoint*>(j);
        vec(k->GetLocalAnchorA()), vec(k->GetLocalAnchorB());
        v.insert(v.end(), {k->GetReferenceAngle(), k->GetStiffness(), k->GetDamping()});
        break;
    }
    case PHYSICS_JOINT_FRICTION:
    {
        auto* k = static_cast<b2FrictionJoint*>(j);
        vec(k->GetLocalAnchorA()), vec(k->GetLocalAnchorB());
        v.insert(v.end(), {k->GetMaxForce(), k->GetMaxTorque()});
        break;
    }
    default: break;
    }
    w.S32((int32_t)v.size());
    for (float f : v)
        w.F32(f);
    for (float f : {rec->frequency, rec->dampingRatio, rec->ropeLength, rec->length, rec->lower, rec->upper,
                    rec->maxForce, rec->maxTorque})
        w.F32(f);
}
} // namespace

// Writes one section for the rooms that have a world: the marker, the last joint id and the number
// of worlds, then each world with its categories, bodies, joints and particles. Joints follow the
// bodies because the reader checks their ends against the bodies it has already read.
void Physics_WriteSave(CRoom* const* states, int32_t count, IBuffer* buffer)
{
    int32_t worlds = 0;
    for (int32_t s = 0; s < count; ++s)
        if (states[s] && states[s]->m_pPhysicsWorld) ++worlds;
    // Without a world not even the marker is written, and Physics_StageSave takes its absence as a
    // save without physics.
    if (worlds == 0) return;
    SaveWriter w{buffer};
    w.S32(PHYSICS_SAVE_MARKER);
    w.S32(PhysicsJoint_LastId());
    w.S32(worlds);
    for (int32_t slot = 0; slot < count; ++slot)
    {
        const CRoom* room = states[slot];
        const CPhysicsWorld* world = room ? room->m_pPhysicsWorld : nullptr;
        if (!world) continue;
        w.S32(slot);
        w.Bool(room->physicsEnabled);
        w.S32(room->gravityX);
        w.S32(room->gravityY);
        w.F32(room->pixelsToMetres);
        w.F32(world->m_scale);
        float gx, gy;
        world->GetGravity(&gx, &gy);
        w.F32(gx);
        w.F32(gy);
        w.S32(world->m_updateSpeed);
        w.S32(world->m_iterations);
        w.Bool(world->m_paused);
        for (const PhysicsCategory& c : world->m_categories)
        {
            w.S32(c.objectIndex);
            w.U32((uint32_t)c.mask);
        }
        b2World* b2 = world->GetB2World();
        int32_t bodies = 0;
        // The same test decides below whether a body is written. The two must agree, or the count
        // would not match the records after it and the reader would lose its place.
        for (b2Body* b = b2->GetBodyList(); b; b = b->GetNext())
            if (Physics_InstanceOf(b) && Physics_ObjectOf(Physics_InstanceOf(b))) ++bodies;
        w.S32(bodies);
        for (b2Body* b = b2->GetBodyList(); b; b = b->GetNext())
        {
            const CInstance* inst = Physics_InstanceOf(b);
            const CPhysicsObject* po = inst ? Physics_ObjectOf(inst) : nullptr;
            if (!po) continue;
            w.S32(inst->i_id);
            w.S32((int32_t)b->GetType());
            Vec(w, b->GetPosition());
            w.F32(b->GetAngle());
            Vec(w, b->GetLinearVelocity());
            w.F32(b->GetAngularVelocity());
            w.F32(b->GetLinearDamping());
            w.F32(b->GetAngularDamping());
            w.F32(b->GetGravityScale());
            // Five switches in one number, which ReadBody takes apart by the same bits. An awake,
            // enabled body that may sleep, with neither bullet nor fixed rotation, gives 1 + 2 +
            // 16 = 19.
            w.U32((b->IsAwake() ? 1u : 0u) | (b->IsSleepingAllowed() ? 2u : 0u) | (b->IsBullet() ? 4u : 0u) |
                  (b->IsFixedRotation() ? 8u : 0u) | (b->IsEnabled() ? 16u : 0u));
            b2MassData mass;
            // The mass is saved as it stands and not left to be worked out from the fixtures, as
            // it may have been set separately.
            b->GetMassData(&mass);
            w.F32(mass.mass);
            Vec(w, mass.center);
            w.F32(mass.I);
            w.F32(po->m_offsetX), w.F32(po->m_offsetY), w.F32(po->m_previousX), w.F32(po->m_previousY);
            w.S32(po->m_category);
            w.S32(po->m_nextFixtureId);
            int32_t fixtures = 0;
            // Fixtures without data are left out, here and in the loop below alike, so the count
            // fits what follows.
            for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
                if (Physics_FixtureData(f)) ++fixtures;
            w.S32(fixtures);
            for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
            {
                const PhysicsFixtureData* d = Physics_FixtureData(f);
                if (!d) continue;
                w.S32(d->id);
                w.S32(d->slot);
                w.U32(d->category);
                w.U32(d->mask);
                w.S32(d->group);
                w.F32(f->GetDensity());
                w.F32(f->GetFriction());
                w.F32(f->GetRestitution());
                w.F32(f->GetRestitutionThreshold());
                w.Bool(f->IsSensor());
                WriteShape(w, f->GetShape());
            }
        }
        std::vector<const CPhysicsJoint*> joints;
        PhysicsJoint_ForEach(
            [&](const CPhysicsJoint* rec)
            {
                // The joint records are not kept by world, so those of this one are picked out.
                // Both bodies must belong to an instance, because the save names them by instance
                // id.
                if (rec->world == world && Physics_InstanceOf(rec->joint->GetBodyA()) &&
                    Physics_InstanceOf(rec->joint->GetBodyB()))
                    joints.push_back(rec);
            });
        w.S32((int32_t)joints.size());
        for (const CPhysicsJoint* rec : joints)
            WriteJoint(w, rec);
        // Written for each world, even one with no particles, since the reader calls ReadSave once
        // for each world without a flag to ask first.
        world->GetParticles()->WriteSave(w);
    }
}

// =============================================================================
// [SECTION] staging
// =============================================================================

namespace
{
// Looks through the active instances and then the deactivated ones, since a deactivated instance
// can own a saved body too. Returns null when the id is in neither list.
CInstance* FindInstance(const CRoom* room, int32_t id)
{
    for (const CRoomInstanceList* list : {&room->activeInstances, &room->deactivatedInstances})
        for (CInstance* i = list->head; i; i = i->m_pNext)
            if (i->i_id == id) return i;
    return nullptr;
}

// Reads a body and its fixtures and checks the numbers on their own. Whether the instance exists
// is left to Physics_StageSave, which knows the room.
bool ReadBody(SaveReader& r, BodyRecord* b)
{
    b->instance = r.S32();
    b->type = r.S32();
    b->position = Vec(r);
    b->angle = r.F32();
    b->velocity = Vec(r);
    b->spin = r.F32();
    b->linearDamping = r.F32();
    b->angularDamping = r.F32();
    b->gravityScale = r.F32();
    const uint32_t flags = r.U32();
    b->awake = flags & 1, b->sleepAllowed = flags & 2, b->bullet = flags & 4, b->fixedRotation = flags & 8,
    b->enabled = flags & 16;
    b->mass.mass = r.F32();
    b->mass.center = Vec(r);
    b->mass.I = r.F32();
    b->offsetX = r.F32(), b->offsetY = r.F32(), b->previousX = r.F32(), b->previousY = r.F32();
    b->category = r.S32();
    b->nextFixtureId = r.S32();
    // The type must lie in the library's range from static to dynamic before it is cast to the
    // enum in the commit. A category of -1 is accepted beside the table's indices.
    if (!r.ok || b->type < b2_staticBody || b->type > b2_dynamicBody ||
        !Finite({b->position.x, b->position.y, b->angle, b->velocity.x, b->velocity.y, b->spin, b->linearDamping,
                 b->angularDamping, b->gravityScale, b->mass.mass, b->mass.center.x, b->mass.center.y, b->mass.I,
                 b->offsetX, b->offsetY, b->previousX, b->previousY}) ||
        b->linearDamping < 0 || b->angularDamping < 0 || b->mass.mass < 0 || b->mass.I < 0 ||
        b->category < -1 || b->category >= PHYSICS_CATEGORY_COUNT || b->nextFixtureId < 0)
        return false;
    // The inertia about the centre, which the library asserts is positive when
    // it sets a mass (taking a mass of 0 as 1).
    const float mass = b->mass.mass > 0 ? b->mass.mass : 1.0f;
    // The saved inertia is about the body's origin, and mass times the squared distance to the
    // centre takes it to the centre. With mass 2 and centre (1, 0), an inertia of 3 leaves 1 and
    // passes, while 2 leaves 0 and is refused. Bodies for which the library skips this step are
    // let through.
    if (b->type == b2_dynamicBody && b->mass.I > 0 && !b->fixedRotation &&
        !(b->mass.I - mass * b2Dot(b->mass.center, b->mass.center) > 0))
        return false;
    const int32_t n = r.ReadCount(kMinFixture);
    for (int32_t k = 0; k < n && r.ok; ++k)
    {
        FixtureRecord f;
        f.data.id = r.S32();
        f.data.slot = r.S32();
        f.data.category = r.U32();
        f.data.mask = r.U32();
        f.data.group = r.S32();
        f.density = r.F32();
        f.friction = r.F32();
        f.restitution = r.F32();
        f.threshold = r.F32();
        f.sensor = r.Bool();
        // Each fixture id must lie below the body's next id: with nextFixtureId at 3, the ids 0, 1
        // and 2 are accepted. The shape is read last in the condition, after the values before it
        // have passed.
        if (!r.ok || f.data.id < 0 || f.data.id >= b->nextFixtureId || f.data.slot < -1 ||
            f.data.slot >= PHYSICS_CATEGORY_COUNT || !Finite({f.density, f.friction, f.restitution, f.threshold}) ||
            f.density < 0 || !ReadShape(r, &f.shape))
            return false;
        b->fixtures.push_back(std::move(f));
    }
    return r.ok;
}

bool ReadJoint(SaveReader& r, JointRecord* j)
{
    j->id = r.S32();
    j->kind = r.S32();
    j->a = r.S32();
    j->b = r.S32();
    j->collide = r.Bool();
    j->count = r.S32();
    // The count is settled before the loop, because it decides how many entries of the fixed array
    // v are filled.
    if (!r.ok || j->id <= 0 || j->count != JointValueCount(j->kind)) return false;
    for (int32_t k = 0; k < j->count; ++k)
        j->v[k] = r.F32();
    for (float* f : {&j->frequency, &j->dampingRatio, &j->ropeLength, &j->length, &j->lower, &j->upper, &j->maxForce,
                     &j->maxTorque})
        *f = r.F32();
    if (!r.ok) return false;
    for (int32_t k = 0; k < j->count; ++k)
        if (!Finite({j->v[k]})) return false;
    return Finite({j->frequency, j->dampingRatio, j->ropeLength, j->length, j->lower, j->upper, j->maxForce,
                   j->maxTorque});
}
} // namespace

// Reads and checks the section without changing a room, so a refused save leaves the running game
// as it was. True with a null stage means there is no physics section; true with a stage means it
// is ready to commit. On false, refused points to the reason and what was read so far is freed.
bool Physics_StageSave(IBuffer* buffer, CRoom* const* states, int32_t count, PhysicsSaveStage** stage,
                       const char** refused)
{
    *stage = nullptr;
    SaveReader r{buffer};
    if (r.Left() < 4) return true;
    const uint32_t at = buffer->Position();
    if (r.S32() != PHYSICS_SAVE_MARKER)
    {
        // The value belongs to something else, so the position goes back to where it was and the
        // next reader finds it untouched.
        buffer->Seek(at);
        return true;
    }
    auto s = std::make_unique<PhysicsSaveStage>();
    *refused = "it is damaged";
    s->lastJointId = r.S32();
    const int32_t worlds = r.ReadCount(64);
    if (!r.ok || s->lastJointId < 0) return false;
    // Marks the slots already used, so that two saved worlds can't claim the same room.
    std::vector<bool> taken((size_t)count, false);
    // Kept outside the loop over the worlds, because joint ids must be unique across all of them,
    // while the owners map below starts anew for each world.
    std::map<int32_t, bool> jointIds;
    for (int32_t k = 0; k < worlds; ++k)
    {
        PhysicsSaveStage::World w;
        w.slot = r.S32();
        w.physicsEnabled = r.Bool();
        w.gravityX = r.S32();
        w.gravityY = r.S32();
        w.pixelsToMetres = r.F32();
        w.scale = r.F32();
        w.gx = r.F32();
        w.gy = r.F32();
        w.updateSpeed = r.S32();
        w.iterations = r.S32();
        w.paused = r.Bool();
        if (!r.ok || w.slot < 0 || w.slot >= count || !states[w.slot] || taken[(size_t)w.slot] ||
            !Finite({w.pixelsToMetres, w.scale, w.gx, w.gy}) || !(w.scale > 0) || w.updateSpeed < 0 ||
            w.iterations < 0)
            return false;
        taken[(size_t)w.slot] = true;
        for (int32_t c = 0; c < PHYSICS_CATEGORY_COUNT; ++c)
        {
            w.categories[c].objectIndex = r.S32();
            w.categories[c].mask = r.U32();
            // The bit isn't saved but follows from the place in the table: place 3 gives 8, and a
            // place with a negative object index gives 0. The 1 is widened before the shift, so
            // the shift is done in 64 bits.
            w.categories[c].bit = w.categories[c].objectIndex >= 0 ? (uint64_t)1 << c : 0;
        }
        const int32_t bodies = r.ReadCount(kMinBody);
        std::map<int32_t, CInstance*> owners;
        for (int32_t b = 0; b < bodies && r.ok; ++b)
        {
            BodyRecord body;
            if (!ReadBody(r, &body)) return false;
            body.owner = FindInstance(states[w.slot], body.instance);
            // One body an instance, each on an instance of its room.
            if (!body.owner || owners.count(body.instance)) return false;
            owners[body.instance] = body.owner;
            w.bodies.push_back(std::move(body));
        }
        const int32_t joints = r.ReadCount(kMinJoint);
        for (int32_t j = 0; j < joints && r.ok; ++j)
        {
            JointRecord joint;
            // A joint needs a new id no greater than the saved last one, and two different bodies
            // of this same world. The library asserts that a joint's bodies differ, and the commit
            // looks both up without testing again.
            if (!ReadJoint(r, &joint) || jointIds.count(joint.id) || joint.id > s->lastJointId ||
                !owners.count(joint.a) || !owners.count(joint.b) || joint.a == joint.b)
                return false;
            jointIds[joint.id] = true;
            w.joints.push_back(joint);
        }
        w.particles = std::make_unique<CPhysicsParticles>();
        if (!r.ok || !w.particles->ReadSave(r)) return false;
        s->worlds.push_back(std::move(w));
    }
    *stage = s.release();
    *refused = nullptr;
    return true;
}

// For a stage that won't be committed. Null is fine, since deleting a null pointer does nothing.
void Physics_DiscardSave(PhysicsSaveStage* stage)
{
    delete stage;
}

// =============================================================================
// [SECTION] making the worlds
// =============================================================================

namespace
{
// Makes a fixture from its record. The filter in the definition stays at the library's default;
// category, mask and group travel in the fixture data, and Physics_CommitSave calls
// RefilterFixtures at the end.
b2Fixture* MakeFixture(b2Body* body, const FixtureRecord& f)
{
    b2FixtureDef fd;
    fd.density = f.density;
    fd.friction = f.friction;
    fd.restitution = f.restitution;
    fd.restitutionThreshold = f.threshold;
    fd.isSensor = f.sensor;
    // A heap copy, because the fixture keeps only the pointer to it and outlives the stage's
    // record.
    auto* data = new PhysicsFixtureData(f.data);
    fd.userData.pointer = reinterpret_cast<uintptr_t>(data);
    const ShapeRecord& s = f.shape;
    // A local shape is enough, and so are the record's own shapes, since CreateFixture clones the
    // shape it is given.
    b2ChainShape chain;
    switch (s.type)
    {
    case b2Shape::e_circle: fd.shape = &s.circle; break;
    case b2Shape::e_polygon: fd.shape = &s.polygon; break;
    case b2Shape::e_edge: fd.shape = &s.edge; break;
    case b2Shape::e_chain:
        // CreateLoop adds the closing vertex and sets the ghosts itself, so it gets the list
        // without its last point: the saved A, B, C, A is passed as 3 vertices.
        if (s.loop)
            chain.CreateLoop(s.chain.data(), (int32)s.chain.size() - 1);
        else
            chain.CreateChain(s.chain.data(), (int32)s.chain.size(), s.prev, s.next);
        fd.shape = &chain;
        break;
    default: delete data; return nullptr;
    }
    return body->CreateFixture(&fd);
}

// Limits the library takes (a reversed pair held at its lower one).
float Upper(float lower, float upper)
{
    // Limits of 2 and 1 become 2 and 2, which satisfies the library's assertion that lower is not
    // above upper.
    return lower <= upper ? upper : lower;
}

// Turns a record back into a library joint in the given world. Null means the values can't make a
// joint of that kind; the commit then leaves this joint out and goes on with the rest.
b2Joint* MakeJoint(CPhysicsWorld* world, const JointRecord& j, b2Body* a, b2Body* b)
{
    const float* v = j.v;
    b2World* w = world->GetB2World();
    // Sets what the definitions share. It must run on each one before CreateJoint, which picks the
    // joint's class from the type the definition's constructor has set.
    auto fill = [&](b2JointDef& d)
    {
        d.bodyA = a;
        d.bodyB = b;
        d.collideConnected = j.collide;
    };
    switch (j.kind)
    {
    case PHYSICS_JOINT_REVOLUTE:
    {
        b2RevoluteJointDef d;
        fill(d);
        d.localAnchorA.Set(v[0], v[1]), d.localAnchorB.Set(v[2], v[3]);
        d.referenceAngle = v[4], d.enableLimit = v[5] != 0, d.lowerAngle = v[6], d.upperAngle = Upper(v[6], v[7]);
        d.enableMotor = v[8] != 0, d.motorSpeed = v[9], d.maxMotorTorque = v[10];
        return w->CreateJoint(&d);
    }
    case PHYSICS_JOINT_PRISMATIC:
    {
        b2PrismaticJointDef d;
        fill(d);
        d.localAnchorA.Set(v[0], v[1]), d.localAnchorB.Set(v[2], v[3]), d.localAxisA.Set(v[4], v[5]);
        // The writer saves a unit axis, so a length of 0.5 or less means the value isn't one: (0,
        // 0.4) gives no joint. What passes is normalised again to take out small errors.
        if (!(d.localAxisA.Length() > 0.5f)) return nullptr;
        d.localAxisA.Normalize();
        d.referenceAngle = v[6], d.enableLimit = v[7] != 0, d.lowerTranslation = v[8];
        d.upperTranslation = Upper(v[8], v[9]), d.enableMotor = v[10] != 0, d.motorSpeed = v[11];
        d.maxMotorForce = v[12];
        return w->CreateJoint(&d);
    }
    case PHYSICS_JOINT_DISTANCE:
    case PHYSICS_JOINT_ROPE:
    {
        b2DistanceJointDef d;
        fill(d);
        d.localAnchorA.Set(v[0], v[1]), d.localAnchorB.Set(v[2], v[3]);
        // The greatest length is raised to the least one if it lies below it, so 5 and 3 become 5
        // and 5.
        d.length = v[4], d.minLength = v[5], d.maxLength = std::max(v[5], v[6]), d.stiffness = v[7];
        d.damping = v[8];
        return w->CreateJoint(&d);
    }
    case PHYSICS_JOINT_PULLEY:
    {
        b2PulleyJointDef d;
        fill(d);
        d.groundAnchorA.Set(v[0], v[1]), d.groundAnchorB.Set(v[2], v[3]);
        d.localAnchorA.Set(v[4], v[5]), d.localAnchorB.Set(v[6], v[7]);
        d.lengthA = v[8], d.lengthB = v[9], d.ratio = v[10];
        if (!(d.ratio > b2_epsilon)) return nullptr;
        return w->CreateJoint(&d);
    }
    case PHYSICS_JOINT_GEAR:
    {
        // Finds the geared joints by id, so they must have been made and adopted in earlier rounds
        // of the commit's loop. A gear whose joints aren't there yet is left out.
        const CPhysicsJoint* j1 = PhysicsJoint_Get((int32_t)v[0]);
        const CPhysicsJoint* j2 = PhysicsJoint_Get((int32_t)v[1]);
        auto gearable = [&](const CPhysicsJoint* k)
        { return k && k->world == world && (k->kind == PHYSICS_JOINT_REVOLUTE || k->kind == PHYSICS_JOINT_PRISMATIC); };
        // The library gears only revolute and prismatic joints. Both must be of this world, be two
        // different joints and have a ratio other than 0.
        if (!gearable(j1) || !gearable(j2) || j1 == j2 || !(v[2] != 0)) return nullptr;
        b2GearJointDef d;
        fill(d);
        d.joint1 = j1->joint, d.joint2 = j2->joint, d.ratio = v[2];
        return w->CreateJoint(&d);
    }
    case PHYSICS_JOINT_WHEEL:
    {
        b2WheelJointDef d;
        fill(d);
        d.localAnchorA.Set(v[0], v[1]), d.localAnchorB.Set(v[2], v[3]), d.localAxisA.Set(v[4], v[5]);
        if (!(d.localAxisA.Length() > 0.5f)) return nullptr;
        d.localAxisA.Normalize();
        d.enableLimit = v[6] != 0, d.lowerTranslation = v[7], d.upperTranslation = Upper(v[7], v[8]);
        d.enableMotor = v[9] != 0, d.maxMotorTorque = v[10], d.motorSpeed = v[11], d.stiffness = v[12];
        d.damping = v[13];
        return w->CreateJoint(&d);
    }
    case PHYSICS_JOINT_WELD:
    {
        b2WeldJointDef d;
        fill(d);
        d.localAnchorA.Set(v[0], v[1]), d.localAnchorB.Set(v[2], v[3]);
        d.referenceAngle = v[4], d.stiffness = v[5], d.damping = v[6];
        return w->CreateJoint(&d);
    }
    case PHYSICS_JOINT_FRICTION:
    {
        b2FrictionJointDef d;
        fill(d);
        d.localAnchorA.Set(v[0], v[1]), d.localAnchorB.Set(v[2], v[3]);
        // A negative limit becomes 0, because the library expects force and torque limits of zero
        // or more.
        d.maxForce = std::max(v[4], 0.0f), d.maxTorque = std::max(v[5], 0.0f);
        return w->CreateJoint(&d);
    }
    default: return nullptr;
    }
}
} // namespace

// Puts the staged worlds into their rooms and frees the stage, so the caller must not use or
// discard it afterwards. Nothing is refused at this point: each check that can turn a save down
// has been done in staging. A null stage does nothing, and rooms without a saved world are left
// alone.
void Physics_CommitSave(PhysicsSaveStage* stage, CRoom* const* states, int32_t count)
{
    if (!stage) return;
    for (PhysicsSaveStage::World& w : stage->worlds)
    {
        CRoom* room = w.slot < count ? states[w.slot] : nullptr;
        if (!room) continue;
        room->physicsEnabled = w.physicsEnabled;
        room->gravityX = w.gravityX;
        room->gravityY = w.gravityY;
        room->pixelsToMetres = w.pixelsToMetres;
        // The old world goes before the new one is stored, as the room has a single pointer for
        // it.
        Physics_DestroyRoomWorld(room);
        auto* world = new CPhysicsWorld(w.updateSpeed, w.scale);
        room->m_pPhysicsWorld = world;
        world->GetB2World()->SetGravity(b2Vec2(w.gx, w.gy));
        world->m_iterations = w.iterations;
        world->m_paused = w.paused;
        for (int32_t c = 0; c < PHYSICS_CATEGORY_COUNT; ++c)
            world->m_categories[c] = w.categories[c];
        // The library puts each new body and fixture first in its list: made
        // from the last to the first, they stand in their saved order.
        std::map<int32_t, b2Body*> bodies;
        // Saved as A, B, C, the bodies are made as C, B, A. Each goes to the head of the list,
        // which then reads A, B, C again. The fixtures below follow the same rule.
        for (auto it = w.bodies.rbegin(); it != w.bodies.rend(); ++it)
        {
            const BodyRecord& b = *it;
            CInstance* inst = b.owner;
            // The instance may still hold a physics object, and its pointer is replaced further
            // down, so the old object is released first.
            if (Physics_ObjectOf(inst)) Physics_ReleaseInstance(inst);
            b2BodyDef bd;
            bd.type = (b2BodyType)b.type;
            bd.position = b.position;
            bd.angle = b.angle;
            bd.linearDamping = b.linearDamping;
            bd.angularDamping = b.angularDamping;
            bd.gravityScale = b.gravityScale;
            bd.allowSleep = b.sleepAllowed;
            bd.awake = b.awake;
            bd.bullet = b.bullet;
            bd.fixedRotation = b.fixedRotation;
            bd.enabled = b.enabled;
            // The way back from a body to its instance, set before the body is made because the
            // definition carries it.
            bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
            b2Body* body = world->GetB2World()->CreateBody(&bd);
            auto* po = new CPhysicsObject(world, body);
            po->m_offsetX = b.offsetX, po->m_offsetY = b.offsetY;
            po->m_previousX = b.previousX, po->m_previousY = b.previousY;
            po->m_category = b.category;
            po->m_nextFixtureId = b.nextFixtureId;
            // The map from id to fixture is filled with the saved ids, so an id a script kept
            // still finds its fixture after loading.
            for (auto f = b.fixtures.rbegin(); f != b.fixtures.rend(); ++f)
                if (b2Fixture* made = MakeFixture(body, *f)) po->m_fixtures[f->data.id] = made;
            // A mass a script set differs from the fixtures' own.
            b2MassData now;
            // Adding fixtures with a density has made the library work out a mass. The saved one
            // is set only when a value differs, and only for a dynamic body, since SetMassData
            // ignores the other types.
            body->GetMassData(&now);
            if (body->GetType() == b2_dynamicBody &&
                (now.mass != b.mass.mass || now.I != b.mass.I || now.center.x != b.mass.center.x ||
                 now.center.y != b.mass.center.y))
                body->SetMassData(&b.mass);
            // After the mass, which moves the velocity with the centre.
            body->SetLinearVelocity(b.velocity);
            body->SetAngularVelocity(b.spin);
            // Comes after the velocities, because setting one that isn't zero wakes the body. For
            // a body saved asleep this puts it back to sleep.
            body->SetAwake(b.awake);
            inst->m_pPhysicsObject = po;
            // Kept by instance id for the joints, which can only be made once all bodies of the
            // world exist.
            bodies[b.instance] = body;
        }
        for (const JointRecord& j : w.joints)
        {
            // Both ids are in the map, as staging refused joints whose ends are not bodies of this
            // world.
            b2Joint* made = MakeJoint(world, j, bodies[j.a], bodies[j.b]);
            if (!made) continue;
            // Gives the joint its saved id and not a new one, so that ids held by scripts, and by
            // gears later in this loop, still lead to it.
            CPhysicsJoint* rec = PhysicsJoint_Adopt(world, made, j.id, j.kind);
            rec->frequency = j.frequency, rec->dampingRatio = j.dampingRatio, rec->ropeLength = j.ropeLength;
            rec->length = j.length, rec->lower = j.lower, rec->upper = j.upper;
            rec->maxForce = j.maxForce, rec->maxTorque = j.maxTorque;
        }
        // Ownership passes to the world here. After the release the stage holds null, so deleting
        // it leaves the particles alone.
        world->AdoptParticles(w.particles.release());
        // Comes last for the world, when its categories and fixtures are all in place; until now
        // the fixtures carry the library's default filter.
        world->RefilterFixtures();
    }
    // Set once, after the joints of all worlds are adopted, since the worlds share one joint
    // counter. No adopted id lies above this value, which staging has checked.
    PhysicsJoint_SetLastId(stage->lastJointId);
    delete stage;
}
