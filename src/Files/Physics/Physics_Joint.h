// Joints between two bodies, in a table by id (ids from 1, never reused). Nine
// kinds: revolute, prismatic, distance, pulley, gear, wheel, weld, friction and
// rope; Box2D 2.4.1 has no rope joint, so a rope is a distance joint from 0 to
// its maximum length. The frequency and damping ratio of distance, wheel and weld
// joints are kept here and turned into the library's stiffness and damping: a
// distance joint with a spring is free between the library's limits and pulls
// towards its length, one without is held at its length (its limits both there).
// Values read and written by code (0..24) are those of physics_joint_get_value.
//
// Every value from a script is checked before it reaches the library. A value the
// library would assert on but a game may give (a lower limit above the upper, a
// negative maximum force or torque) still makes or changes the joint: the value
// is kept here as given and the library is handed one it accepts (limits of a
// reversed pair both at the lower one, which is where such a pair holds a joint;
// a friction joint's negative maximum as 0); with physics_debug on the check's
// text is a script error.
#pragma once
#include <cstdint>
#include <functional>

class b2Joint;
class CPhysicsWorld;
class CPhysicsObject;

enum PhysicsJointKind : int32_t
{
    PHYSICS_JOINT_REVOLUTE = 1,
    PHYSICS_JOINT_PRISMATIC = 2,
    PHYSICS_JOINT_DISTANCE = 3,
    PHYSICS_JOINT_PULLEY = 4,
    PHYSICS_JOINT_GEAR = 6,
    PHYSICS_JOINT_WHEEL = 7,
    PHYSICS_JOINT_WELD = 8,
    PHYSICS_JOINT_FRICTION = 9,
    PHYSICS_JOINT_ROPE = 10,
};

struct CPhysicsJoint
{
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    int32_t id = 0;
    int32_t kind = 0;
    float frequency = 0, dampingRatio = 0; // distance, wheel, weld
    float ropeLength = 0;                  // metres
    float length = 0;                      // distance: metres
    float lower = 0, upper = 0;            // revolute limits as given (radians)
    float maxForce = 0, maxTorque = 0;     // friction, as given
};

CPhysicsJoint* PhysicsJoint_Get(int32_t id);
int32_t PhysicsJoint_Delete(CPhysicsWorld* world, int32_t id);
CPhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint);
// Every joint record of the world (its end).
void PhysicsJoint_DeleteWorld(CPhysicsWorld* world);
void PhysicsJoint_EnableMotor(CPhysicsJoint* joint, bool on);
// Every joint record, in id order.
void PhysicsJoint_ForEach(const std::function<void(const CPhysicsJoint*)>& each);
// A saved game's joint, made again, under its saved id; null (the library joint
// destroyed) when the id is taken.
CPhysicsJoint* PhysicsJoint_Adopt(CPhysicsWorld* world, b2Joint* joint, int32_t id, int32_t kind);
// The last id given; a saved game's own is taken back with it.
int32_t PhysicsJoint_LastId();
void PhysicsJoint_SetLastId(int32_t id);
float PhysicsJoint_GetValue(CPhysicsJoint* joint, int32_t code);
void PhysicsJoint_SetValue(CPhysicsJoint* joint, int32_t code, float value);

// The creators: positions in pixels, angles in radians; the new id or -1.
int32_t PhysicsJoint_CreateDistance(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax,
                                    float ay, float bx, float by);
int32_t PhysicsJoint_CreateRope(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax,
                                float ay, float bx, float by, float maxLength);
int32_t PhysicsJoint_CreateRevolute(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor,
                                    bool collide, float x, float y, float lower, float upper, float maxTorque,
                                    float speed);
int32_t PhysicsJoint_CreatePrismatic(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor,
                                     bool collide, float x, float y, float axisX, float axisY, float lower,
                                     float upper, float maxForce, float speed);
int32_t PhysicsJoint_CreatePulley(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float gax,
                                  float gay, float gbx, float gby, float lax, float lay, float lbx, float lby,
                                  float ratio);
int32_t PhysicsJoint_CreateWheel(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool motor, bool collide,
                                 float x, float y, float axisX, float axisY, float maxTorque, float speed,
                                 float frequency, float damping);
int32_t PhysicsJoint_CreateWeld(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float x,
                                float y, float refAngleDegrees, float frequency, float damping);
int32_t PhysicsJoint_CreateFriction(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float x,
                                    float y, float maxForce, float maxTorque);
int32_t PhysicsJoint_CreateGear(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1,
                                CPhysicsJoint* j2, float ratio);
