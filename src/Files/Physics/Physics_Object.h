// An instance's body: the library body, the offset between body origin and
// instance position (pixels), the body position at the start of the frame, the
// collision category and the fixtures bound to it under ids local to the body
// (0, 1, 2, ... in binding order). Values are in library units (metres,
// radians) unless named otherwise; every value from a script is checked before
// it reaches the library (Physics_Check).
//
// The instance's pointer (CInstance::m_pPhysicsObject) owns it; the body's user
// data points back at the instance. Physics_ReleaseInstance deletes it when the
// instance leaves the room.
#pragma once
#include <cstdint>
#include <map>

class b2Body;
class b2Fixture;
class CInstance;
class CPhysicsWorld;

// The variable-facing view of a body (the phy_* built-in variables).
struct CPhysicsBodyState;

class CPhysicsObject
{
  public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body) : m_world(world), m_body(body) {}
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degreesPerSecond);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float px, float py, float fx, float fy);
    void ApplyLocalImpulse(float px, float py, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    void SetMassProperties(float mass, float cx, float cy, float inertia);
    float GetFriction(int32_t id) const;
    float GetDensity(int32_t id) const;
    float GetRestitution(int32_t id) const;
    void SetFriction(int32_t id, float v);
    void SetDensity(int32_t id, float v);
    void SetRestitution(int32_t id, float v);
    int32_t RemoveFixture(int32_t id);
    // This body placed at (x, y, angle radians) against the other's body where it is.
    bool TestOverlap(CInstance* other, float x, float y, float angle) const;
    int32_t AddFixture(b2Fixture* fixture);
    bool OwnsFixture(const b2Fixture* fixture) const;
    // Debug view of the body in the current draw colour, k pixels per metre.
    void DrawDebug(float k) const;
    // The ray (pixels) against every fixture; the nearest hit's normal and fraction.
    bool RayCast(float x1, float y1, float x2, float y2, float maxFraction, float* nx, float* ny,
                 float* fraction) const;

    // The body's damping, flags and type the phy_* variables write.
    void SetAngularDamping(float v);
    void SetLinearDamping(float v);
    void SetBullet(bool v);
    void SetFixedRotation(bool v);
    void SetActive(bool v);

    CPhysicsWorld* m_world;
    b2Body* m_body;
    float m_offsetX = 0, m_offsetY = 0;     // pixels
    float m_previousX = 0, m_previousY = 0; // metres
    int32_t m_category = -1;
    int32_t m_nextFixtureId = 0;
    std::map<int32_t, b2Fixture*> m_fixtures;
};

// The instance's physics object (null when it has none).
CPhysicsObject* Physics_ObjectOf(const CInstance* inst);
// Deletes the instance's physics object with its joints and body.
void Physics_ReleaseInstance(CInstance* inst);
