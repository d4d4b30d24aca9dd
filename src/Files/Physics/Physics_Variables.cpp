// What the phy_* built-in variables read and write of bodies and of the contact
// whose collision events run (handed to them by Physics_World.cpp).
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Object.h"

#include "Files/Variable/Variable_Services.h"

// Returns false and leaves *scale alone when the current room has no world.
bool Physics_WorldScale(float* scale)
{
    const CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) return false;
    *scale = w->m_scale;
    return true;
}

// Works on a local copy, so *out is written only when the instance has a body. Positions,
// velocities and angles go out in the library's own units, metres and radians, without the scaling
// that CPhysicsWorld::Update applies for the instance.
bool Physics_BodyState(CInstance* inst, CPhysicsBodyState* out)
{
    const CPhysicsObject* po = Physics_ObjectOf(inst);
    if (!po || !po->m_body) return false;
    const b2Body* b = po->m_body;
    CPhysicsBodyState s;
    s.angle = b->GetAngle();
    s.x = b->GetPosition().x;
    s.y = b->GetPosition().y;
    s.angularVelocity = b->GetAngularVelocity();
    s.vx = b->GetLinearVelocity().x;
    s.vy = b->GetLinearVelocity().y;
    s.angularDamping = b->GetAngularDamping();
    s.linearDamping = b->GetLinearDamping();
    s.bullet = b->IsBullet();
    s.fixedRotation = b->IsFixedRotation();
    s.active = b->IsEnabled();
    s.awake = b->IsAwake();
    // The library gives the inertia about the body's origin, hence the subtraction below: mass 2,
    // centre (3, 0) and I 20 leave 20 - 2 * 9 = 2.
    b2MassData md;
    b->GetMassData(&md);
    s.mass = md.mass;
    // The rows add the mass's share back: the inertia about the centre of mass.
    s.inertia = md.I - md.mass * b2Dot(md.center, md.center);
    s.localCentreX = md.center.x;
    s.localCentreY = md.center.y;
    s.worldCentreX = b->GetWorldCenter().x;
    s.worldCentreY = b->GetWorldCenter().y;
    s.type = b->GetType() == b2_dynamicBody ? 2 : b->GetType() == b2_kinematicBody ? 1 : 0;
    s.previousX = po->m_previousX;
    s.previousY = po->m_previousY;
    *out = s;
    return true;
}

// Writes go through the CPhysicsObject setters, not to the body itself. A setter that takes a pair
// gets the other half from the body's present state, so setting x keeps y.
void Physics_SetBodyField(CInstance* inst, PhysicsBodyField field, float value)
{
    CPhysicsObject* po = Physics_ObjectOf(inst);
    if (!po || !po->m_body) return;
    const b2Body* b = po->m_body;
    switch (field)
    {
    case PhysicsBodyField::Angle:
        // The value comes in radians and the setter is handed degrees: 1.5707964 becomes 90.
        po->SetRotation(value * 180.0f / 3.1415927f);
        break;
    case PhysicsBodyField::X:
        po->SetPosition(value, b->GetPosition().y);
        break;
    case PhysicsBodyField::Y:
        po->SetPosition(b->GetPosition().x, value);
        break;
    case PhysicsBodyField::AngularVelocity:
        po->SetAngularVelocity(value * 180.0f / 3.1415927f);
        break;
    case PhysicsBodyField::VX:
        po->SetLinearVelocity(value, b->GetLinearVelocity().y);
        break;
    case PhysicsBodyField::VY:
        po->SetLinearVelocity(b->GetLinearVelocity().x, value);
        break;
    case PhysicsBodyField::AngularDamping:
        po->SetAngularDamping(value);
        break;
    case PhysicsBodyField::LinearDamping:
        po->SetLinearDamping(value);
        break;
    case PhysicsBodyField::Bullet:
        po->SetBullet(value != 0);
        break;
    case PhysicsBodyField::FixedRotation:
        po->SetFixedRotation(value != 0);
        break;
    case PhysicsBodyField::Active:
        po->SetActive(value != 0);
        break;
    }
}

// Counts only while a collision event runs and inst is one of its pair; 0 otherwise.
int32_t Physics_CollisionPointCount(CInstance* inst)
{
    const CPhysicsWorld* w = Physics_CurrentWorld();
    return w ? w->GetCollisionPointCount(inst) : 0;
}

bool Physics_CollisionPoint(CInstance* inst, int32_t i, float* x, float* y)
{
    const CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w || !w->GetCollisionPoint(inst, i, x, y)) return false;
    // The rows divide by the scale themselves.
    *x *= w->m_scale;
    *y *= w->m_scale;
    return true;
}

// A normal is a direction, so there is no scale to undo.
bool Physics_CollisionNormal(CInstance* inst, int32_t i, float* x, float* y)
{
    const CPhysicsWorld* w = Physics_CurrentWorld();
    return w && w->GetCollisionNormal(inst, i, x, y);
}
