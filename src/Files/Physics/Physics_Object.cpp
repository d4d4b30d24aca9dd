// CPhysicsObject: what scripts do to an instance's body (see the header).
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"

#include "Files/Instance/Instance.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr float kPi = 3.1415927f;

// Box2D forbids moving, retyping or destroying bodies and fixtures while a step runs, for example
// from a contact callback. Callers return on false, so the body is left as it was.
bool Unlocked(const b2Body* body, const char* what)
{
    return Physics_Check(!body->GetWorld()->IsLocked(), what);
}
} // namespace

CPhysicsObject* Physics_ObjectOf(const CInstance* inst)
{
    return inst ? static_cast<CPhysicsObject*>(inst->m_pPhysicsObject) : nullptr;
}

void Physics_ReleaseInstance(CInstance* inst)
{
    CPhysicsObject* po = Physics_ObjectOf(inst);
    if (!po) return;
    // Cleared before the delete, so code that looks the instance up while the destructor runs gets
    // null, and a second release finds nothing to do.
    inst->m_pPhysicsObject = nullptr;
    delete po;
}

CPhysicsObject::~CPhysicsObject()
{
    if (!m_body) return;
    // The head of the list is read afresh on each pass because destroying a joint frees its edge;
    // stepping on from the old edge would read freed memory. Each pass must take a joint off the
    // list or the loop would not end.
    while (b2JointEdge* edge = m_body->GetJointList())
    {
        // Box2D destroys a body's joints along with the body, so a record left in the table would
        // keep a dangling pointer. Joints with a record therefore go through the table first.
        CPhysicsJoint* rec = PhysicsJoint_FindByJoint(edge->joint);
        if (rec)
            PhysicsJoint_Delete(rec->world, rec->id);
        else
            m_body->GetWorld()->DestroyJoint(edge->joint);
    }
    m_world->DestroyBody(this);
}

void CPhysicsObject::SetPosition(float x, float y)
{
    if (!Physics_Check(Physics_Finite({x, y}), "phy_position: the position must be finite") ||
        !Unlocked(m_body, "phy_position: the physics world is stepping"))
        return;
    m_body->SetTransform(b2Vec2(x, y), m_body->GetAngle());
    // SetTransform does not wake a sleeping body; left asleep, it would hang at the new place
    // without falling.
    m_body->SetAwake(true);
}

void CPhysicsObject::SetRotation(float degrees)
{
    // 90 degrees become about 1.5708 radians. The check below looks at the converted value, so a
    // product that overflowed to infinity is refused too.
    const float a = degrees * kPi / 180.0f;
    if (!Physics_Check(Physics_Finite({a}), "phy_rotation: the angle must be finite") ||
        !Unlocked(m_body, "phy_rotation: the physics world is stepping"))
        return;
    m_body->SetTransform(m_body->GetPosition(), a);
    m_body->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy)
{
    if (!Physics_Check(Physics_Finite({vx, vy}), "phy_linear_velocity: the velocity must be finite")) return;
    // Box2D ignores a velocity on a static body, so a velocity other than zero first turns such a
    // body kinematic. A zero velocity leaves it static.
    if (vx * vx + vy * vy > 0)
    {
        if (m_body->GetType() == b2_staticBody)
        {
            // Only the change of type needs the world unlocked; a body that already moves can be
            // given a velocity during a step.
            if (!Unlocked(m_body, "phy_linear_velocity: the physics world is stepping")) return;
            m_body->SetType(b2_kinematicBody);
        }
        if (m_body->GetType() != b2_staticBody)
        {
            m_body->SetAwake(true);
            m_body->SetLinearVelocity(b2Vec2(vx, vy));
        }
    }
    else if (m_body->GetType() != b2_staticBody)
        m_body->SetLinearVelocity(b2Vec2(vx, vy));
    m_body->SetAwake(true);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond)
{
    const float w = degreesPerSecond * kPi / 180.0f;
    if (!Physics_Check(Physics_Finite({w}), "phy_angular_velocity: the velocity must be finite")) return;
    // Unlike the linear velocity, a spin does not turn a static body kinematic: it is dropped.
    if (m_body->GetType() != b2_staticBody)
    {
        if (w * w > 0) m_body->SetAwake(true);
        m_body->SetAngularVelocity(w);
    }
    m_body->SetAwake(true);
}

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy)
{
    // The type is tested first, so a static or kinematic body ignores the call without its values
    // being checked. The same order holds in the other force, impulse and torque methods.
    if (m_body->GetType() != b2_dynamicBody ||
        !Physics_Check(Physics_Finite({px, py, fx, fy}), "physics_apply_force: the values must be finite"))
        return;
    m_body->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy)
{
    if (m_body->GetType() != b2_dynamicBody ||
        !Physics_Check(Physics_Finite({px, py, ix, iy}), "physics_apply_impulse: the values must be finite"))
        return;
    // An impulse changes the velocity at once, while a force is gathered and acts over the next
    // step.
    m_body->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}

void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy)
{
    if (m_body->GetType() != b2_dynamicBody ||
        !Physics_Check(Physics_Finite({px, py, fx, fy}), "physics_apply_local_force: the values must be finite"))
        return;
    // The force is only rotated by the body's angle; the point is rotated and then moved by the
    // body's position. For a body at (10, 0) turned 90 degrees, the local point (1, 0) becomes
    // (10, 1) and the local force (1, 0) becomes (0, 1).
    m_body->ApplyForce(m_body->GetWorldVector(b2Vec2(fx, fy)), m_body->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy)
{
    if (m_body->GetType() != b2_dynamicBody ||
        !Physics_Check(Physics_Finite({px, py, ix, iy}), "physics_apply_local_impulse: the values must be finite"))
        return;
    m_body->ApplyLinearImpulse(m_body->GetWorldVector(b2Vec2(ix, iy)), m_body->GetWorldPoint(b2Vec2(px, py)), true);
}

void CPhysicsObject::ApplyTorque(float torque)
{
    if (m_body->GetType() != b2_dynamicBody ||
        !Physics_Check(Physics_Finite({torque}), "physics_apply_torque: the torque must be finite"))
        return;
    m_body->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse)
{
    if (m_body->GetType() != b2_dynamicBody ||
        !Physics_Check(Physics_Finite({impulse}), "physics_apply_angular_impulse: the impulse must be finite"))
        return;
    m_body->ApplyAngularImpulse(impulse, true);
}

void CPhysicsObject::SetMassProperties(float mass, float cx, float cy, float inertia)
{
    // The library asserts that the inertia about the centre stays positive.
    const float centred = inertia - mass * (cx * cx + cy * cy);
    // Box2D takes the inertia about the body origin and subtracts mass times the squared distance
    // of the centre. With mass 2 and centre (1, 0), an inertia of 3 leaves 1 and passes, while 2
    // leaves 0 and is refused. An inertia of 0 or less, or a fixed rotation, skips this test
    // because the library then does not use the value.
    const bool sound = Physics_Finite({mass, cx, cy, inertia}) && (mass == 0 || mass >= PHYSICS_MIN_MASS) &&
                       (inertia <= 0 || m_body->IsFixedRotation() || centred >= PHYSICS_MIN_MASS);
    if (!Physics_Check(sound, "physics_mass_properties: the mass must be 0 or at least 0.000001 and the inertia "
                              "about the centre must be positive") ||
        !Unlocked(m_body, "physics_mass_properties: the physics world is stepping"))
        return;
    b2MassData md;
    md.mass = mass;
    md.center.Set(cx, cy);
    md.I = inertia;
    m_body->SetMassData(&md);
}

namespace
{
b2Fixture* Find(const std::map<int32_t, b2Fixture*>& m, int32_t id)
{
    // A lookup with [] would insert a null fixture under an unknown id.
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}
} // namespace

// An unknown id gives 0, which a caller cannot tell from a real friction of 0; density and
// restitution do the same.
float CPhysicsObject::GetFriction(int32_t id) const
{
    const b2Fixture* f = Find(m_fixtures, id);
    return f ? f->GetFriction() : 0;
}
float CPhysicsObject::GetDensity(int32_t id) const
{
    const b2Fixture* f = Find(m_fixtures, id);
    return f ? f->GetDensity() : 0;
}
float CPhysicsObject::GetRestitution(int32_t id) const
{
    const b2Fixture* f = Find(m_fixtures, id);
    return f ? f->GetRestitution() : 0;
}
void CPhysicsObject::SetFriction(int32_t id, float v)
{
    b2Fixture* f = Find(m_fixtures, id);
    if (f && Physics_Check(Physics_Finite({v}), "physics_set_friction: the friction must be finite"))
        f->SetFriction(v < 0 ? 0 : v);
}
void CPhysicsObject::SetDensity(int32_t id, float v)
{
    b2Fixture* f = Find(m_fixtures, id);
    if (!f ||
        !Physics_Check(Physics_Finite({v}) && (v == 0 || v >= PHYSICS_MIN_MASS),
                       "physics_set_density: the density must be 0 or at least 0.000001") ||
        !Unlocked(m_body, "physics_set_density: the physics world is stepping"))
        return;
    f->SetDensity(v);
    // SetDensity alone leaves the body's mass unchanged. This recomputes it from the fixtures and
    // so replaces values set by SetMassProperties.
    m_body->ResetMassData();
}
void CPhysicsObject::SetRestitution(int32_t id, float v)
{
    b2Fixture* f = Find(m_fixtures, id);
    if (f && Physics_Check(Physics_Finite({v}), "physics_set_restitution: the restitution must be finite"))
        f->SetRestitution(v);
}

int32_t CPhysicsObject::RemoveFixture(int32_t id)
{
    b2Fixture* f = Find(m_fixtures, id);
    if (!f || !Unlocked(m_body, "physics_remove_fixture: the physics world is stepping")) return 0;
    m_world->RemoveFixtureContacts(f);
    // The attached data is reached through the fixture, so it must be deleted before
    // DestroyFixture frees the fixture. The id is not handed out again, as the counter only goes
    // up.
    delete Physics_FixtureData(f);
    m_body->DestroyFixture(f);
    m_fixtures.erase(id);
    return 1;
}

bool CPhysicsObject::TestOverlap(CInstance* other, float x, float y, float angle) const
{
    const CPhysicsObject* o = Physics_ObjectOf(other);
    if (!o || !o->m_body || !Physics_Finite({x, y, angle})) return false;
    // The body itself is not moved: the test uses a temporary transform, and stops at the first
    // overlapping pair. Collision categories and sensor flags play no part.
    const b2Transform mine(b2Vec2(x, y), b2Rot(angle));
    const b2Transform theirs = o->m_body->GetTransform();
    for (const b2Fixture* a = m_body->GetFixtureList(); a; a = a->GetNext())
        for (const b2Fixture* b = o->m_body->GetFixtureList(); b; b = b->GetNext())
            if (b2TestOverlap(a->GetShape(), 0, b->GetShape(), 0, mine, theirs)) return true;
    return false;
}

int32_t CPhysicsObject::AddFixture(b2Fixture* fixture)
{
    const int32_t id = m_nextFixtureId++;
    m_fixtures[id] = fixture;
    return id;
}

bool CPhysicsObject::OwnsFixture(const b2Fixture* fixture) const
{
    // Asks the fixture for its body instead of searching the map, so the pointer must be null or a
    // live fixture.
    return fixture && fixture->GetBody() == m_body;
}

bool CPhysicsObject::RayCast(float x1, float y1, float x2, float y2, float maxFraction, float* nx, float* ny,
                             float* fraction) const
{
    // Only the end points are scaled: at 0.1 metres per pixel, x = 50 becomes 5. The fraction is a
    // share of the ray's length and is the same in both units; a maxFraction above 1 reaches past
    // the second point.
    const float s = m_world->m_scale;
    b2RayCastInput in;
    in.p1.Set(x1 * s, y1 * s);
    in.p2.Set(x2 * s, y2 * s);
    in.maxFraction = maxFraction;
    if (!Physics_Finite({in.p1.x, in.p1.y, in.p2.x, in.p2.y, maxFraction}) || maxFraction < 0) return false;
    // Stands for "no hit yet"; a float fraction cannot reach it. If it is still there at the end,
    // the outputs are left untouched.
    double best = DBL_MAX;
    b2RayCastOutput hit{};
    const b2Transform& xf = m_body->GetTransform();
    for (const b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext())
    {
        const b2Shape* shape = f->GetShape();
        for (int32 child = 0; child < shape->GetChildCount(); ++child)
        {
            b2RayCastOutput out;
            if (shape->RayCast(&out, in, xf, child) && out.fraction < best)
            {
                best = out.fraction;
                hit = out;
            }
        }
    }
    if (best == DBL_MAX) return false;
    *nx = hit.normal.x;
    *ny = hit.normal.y;
    *fraction = hit.fraction;
    return true;
}

void CPhysicsObject::SetAngularDamping(float v)
{
    if (Physics_Check(Physics_Finite({v}) && v >= 0, "phy_angular_damping: the damping must not be negative"))
        m_body->SetAngularDamping(v);
}
void CPhysicsObject::SetLinearDamping(float v)
{
    if (Physics_Check(Physics_Finite({v}) && v >= 0, "phy_linear_damping: the damping must not be negative"))
        m_body->SetLinearDamping(v);
}
void CPhysicsObject::SetBullet(bool v)
{
    m_body->SetBullet(v);
}
void CPhysicsObject::SetFixedRotation(bool v)
{
    // When the flag changes, Box2D stops the spin and recomputes the mass from the fixtures, so
    // mass properties set earlier by hand are lost.
    if (Unlocked(m_body, "phy_fixed_rotation: the physics world is stepping")) m_body->SetFixedRotation(v);
}
void CPhysicsObject::SetActive(bool v)
{
    // Disabling takes the fixtures out of collision and ends their contacts, but the body keeps
    // its fixtures and joints.
    if (Unlocked(m_body, "phy_active: the physics world is stepping")) m_body->SetEnabled(v);
}
