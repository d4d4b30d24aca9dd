// Joints and their table (see the header).
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
// Converts between the degrees scripts use and the radians the library uses: 90 * kPi / 180 is
// about 1.5708.
constexpr float kPi = 3.1415927f;

// Owns the joint records by id, ordered by id. A record, its library joint and the pointer in that
// joint's user data are made together and must go together, so removal belongs in
// PhysicsJoint_Delete or PhysicsJoint_DeleteWorld. The static sits inside a function so that it is
// built on first use, whatever the order of global initialisation.
std::map<int32_t, CPhysicsJoint*>& Table()
{
    static std::map<int32_t, CPhysicsJoint*> table;
    return table;
}
// The last id handed out; Create adds one before using it, so with a counter of 0 the first joint
// gets 1. It must never be below an id still in the table, or Create would overwrite that record.
int32_t g_LastJointId = 0;

// The gate each creator passes before it touches a body or the world. The null tests come first,
// fail without a message and make the later dereferences possible; the remaining tests report what
// is wrong. A locked world is refused because the library cannot make joints in the middle of a
// step.
bool Usable(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b)
{
    return w && a && b && a->m_body && b->m_body &&
           Physics_Check(a->m_body != b->m_body, "physics_joint: a joint needs two different bodies") &&
           Physics_Check(!w->GetB2World()->IsLocked(), "physics_joint: the physics world is stepping") &&
           Physics_Check(a->m_world == w && b->m_world == w, "physics_joint: both bodies must be in the room's world");
}

// Shared last step of the creators: makes the library joint from a filled definition, records it
// and returns the new id. Callers must have passed Usable, since nothing is tested here. The
// definition is only read during the call, so a local one will do.
int32_t Create(CPhysicsWorld* w, b2JointDef* def, int32_t kind, float frequency = 0, float damping = 0,
               float rope = 0)
{
    // The library does not wake bodies when a joint is made, so two sleeping bodies would ignore
    // the new joint until something else woke them.
    def->bodyA->SetAwake(true);
    def->bodyB->SetAwake(true);
    auto* rec = new CPhysicsJoint;
    rec->world = w;
    rec->joint = w->GetB2World()->CreateJoint(def);
    rec->id = ++g_LastJointId;
    rec->kind = kind;
    rec->frequency = frequency;
    rec->dampingRatio = damping;
    rec->ropeLength = rope;
    // The way back from a library joint to its record, read by PhysicsJoint_FindByJoint. The
    // record's address must therefore stay fixed, which is why the table holds pointers.
    rec->joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(rec);
    Table()[rec->id] = rec;
    return rec->id;
}

// Stiffness and damping from a frequency and damping ratio, where the library
// can make them (two bodies of which at least one has mass).
void Soft(const CPhysicsJoint* rec, float* stiffness, float* damping)
{
    *stiffness = *damping = 0;
    b2Joint* j = rec->joint;
    // A frequency of 0 or less means no spring: both results stay 0 and the joint is rigid, or
    // undamped in the case of a wheel.
    if (rec->frequency <= 0) return;
    // A weld's spring resists turning, so it is worked out from the bodies' rotational inertia;
    // the others use mass. For two bodies of mass 1 at 1 Hz and ratio 0.5 the shared mass is 0.5,
    // giving a stiffness of 0.5 * (2 * pi)^2, about 19.7, and a damping of about 3.14.
    if (rec->kind == PHYSICS_JOINT_WELD)
        b2AngularStiffness(*stiffness, *damping, rec->frequency, rec->dampingRatio, j->GetBodyA(), j->GetBodyB());
    else
        b2LinearStiffness(*stiffness, *damping, rec->frequency, rec->dampingRatio, j->GetBodyA(), j->GetBodyB());
    // The frequency is squared on the way, so a huge but finite one can overflow a float: 1e20 Hz
    // on a mass of 1 does. Falling back to no spring keeps infinities out of the solver.
    if (!std::isfinite(*stiffness) || !std::isfinite(*damping)) *stiffness = *damping = 0;
}

// A distance joint's length and spring as the library keeps them: with a spring
// (a stiffness the bodies allow) it is free between the library's shortest and
// longest and pulls towards its length; without one both limits sit at the
// length, which holds it rigid. The longest goes out of the way first, as each
// limit setter clamps against the other.
void ApplyDistance(CPhysicsJoint* rec, float stiffness, float damping)
{
    auto* j = static_cast<b2DistanceJoint*>(rec->joint);
    j->SetStiffness(stiffness);
    j->SetDamping(damping);
    j->SetLength(rec->length);
    // Going from a rigid 2 to a rigid 5 shows the need: with the longest still at 2, the shortest
    // would be clamped to 2. Raised first, it lets the shortest reach 5, and the longest then
    // comes down to 5.
    j->SetMaxLength(b2_maxFloat);
    j->SetMinLength(stiffness > 0 ? 0.0f : rec->length);
    if (stiffness <= 0) j->SetMaxLength(rec->length);
    j->GetBodyA()->SetAwake(true);
    j->GetBodyB()->SetAwake(true);
}

// Pushes the record's frequency, damping ratio and, for a distance joint, length into the library
// joint. Call it after changing any of them, as the library keeps only the derived stiffness and
// damping. Kinds without a spring are left alone.
void ApplySoft(CPhysicsJoint* rec)
{
    float k, d;
    Soft(rec, &k, &d);
    switch (rec->kind)
    {
    case PHYSICS_JOINT_DISTANCE: ApplyDistance(rec, k, d); break;
    case PHYSICS_JOINT_WHEEL:
        static_cast<b2WheelJoint*>(rec->joint)->SetStiffness(k);
        static_cast<b2WheelJoint*>(rec->joint)->SetDamping(d);
        break;
    case PHYSICS_JOINT_WELD:
        static_cast<b2WeldJoint*>(rec->joint)->SetStiffness(k);
        static_cast<b2WeldJoint*>(rec->joint)->SetDamping(d);
        break;
    }
}

// Room coordinates to world metres: at a scale of 0.1 the point (320, 200) becomes (32, 20).
b2Vec2 Scaled(CPhysicsWorld* w, float x, float y)
{
    return b2Vec2(x * w->m_scale, y * w->m_scale);
}

// Limits the library takes: a reversed pair holds the joint at its lower limit.
float AcceptedUpper(float lower, float upper)
{
    return lower <= upper ? upper : lower;
}

// Sends the record's limits, in radians, to the library, which asserts that lower is not above
// upper. The record keeps the pair as given: with lower 1 and upper 0.5 the joint is held at 1,
// and a later lower of 0 brings the range 0 to 0.5 into force.
void ApplyRevoluteLimits(CPhysicsJoint* rec)
{
    auto* j = static_cast<b2RevoluteJoint*>(rec->joint);
    j->SetLimits(rec->lower, AcceptedUpper(rec->lower, rec->upper));
}
} // namespace

// Visits the records in rising id order. The callback must not delete joints, as erasing the
// current entry would break the loop's iterator.
void PhysicsJoint_ForEach(const std::function<void(const CPhysicsJoint*)>& each)
{
    for (const auto& [id, rec] : Table())
        each(rec);
}

// Records a library joint that already exists under an id chosen by the caller. It takes over the
// joint in either case: when the id is in use the joint is destroyed and null returned, so the
// caller must not touch it afterwards. The id counter is not moved; PhysicsJoint_SetLastId does
// that.
CPhysicsJoint* PhysicsJoint_Adopt(CPhysicsWorld* w, b2Joint* joint, int32_t id, int32_t kind)
{
    if (PhysicsJoint_Get(id))
    {
        w->GetB2World()->DestroyJoint(joint);
        return nullptr;
    }
    auto* rec = new CPhysicsJoint;
    rec->world = w;
    rec->joint = joint;
    rec->id = id;
    rec->kind = kind;
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(rec);
    Table()[id] = rec;
    return rec;
}

int32_t PhysicsJoint_LastId()
{
    return g_LastJointId;
}

// Sets the counter as it is given, without looking at the table. After joints are adopted it has
// to be at least their highest id: with 7 adopted and a counter of 6, the next Create would
// replace record 7.
void PhysicsJoint_SetLastId(int32_t id)
{
    g_LastJointId = id;
}

CPhysicsJoint* PhysicsJoint_Get(int32_t id)
{
    // Uses find because indexing the map would insert a null record for an unknown id.
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : it->second;
}

// The record behind a library joint, or null when the joint is null or carries no record. The
// pointer counts only if the table holds that same record under its id.
CPhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint)
{
    if (!joint) return nullptr;
    auto* rec = reinterpret_cast<CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
    return rec && PhysicsJoint_Get(rec->id) == rec ? rec : nullptr;
}

// Returns 1 when the joint is gone and 0 when nothing was done: an unknown id, a joint of another
// world, a null world or a world in the middle of a step.
int32_t PhysicsJoint_Delete(CPhysicsWorld* world, int32_t id)
{
    CPhysicsJoint* rec = PhysicsJoint_Get(id);
    if (!rec || rec->world != world || !world) return 0;
    if (!Physics_Check(!world->GetB2World()->IsLocked(), "physics_joint_delete: the physics world is stepping"))
        return 0;
    // A gear over this joint goes first: the library would leave it pointing at a freed joint.
    for (auto it = Table().begin(); it != Table().end();)
    {
        CPhysicsJoint* g = it->second;
        // Steps on before the possible deletion below, which erases g's entry. Erasing from a map
        // leaves iterators to other entries valid, and PhysicsJoint_CreateGear takes no gear as a
        // source, so the inner call removes g alone.
        ++it;
        if (g->kind == PHYSICS_JOINT_GEAR && g != rec)
        {
            auto* gear = static_cast<b2GearJoint*>(g->joint);
            if (gear->GetJoint1() == rec->joint || gear->GetJoint2() == rec->joint) PhysicsJoint_Delete(world, g->id);
        }
    }
    // The library joint goes while the record still holds its pointer; after this rec->joint must
    // not be used.
    world->GetB2World()->DestroyJoint(rec->joint);
    Table().erase(id);
    delete rec;
    return 1;
}

// Removes the joints of one world and leaves those of others. It must run while the library world
// still exists, as each joint is destroyed through it.
void PhysicsJoint_DeleteWorld(CPhysicsWorld* world)
{
    for (auto it = Table().begin(); it != Table().end();)
    {
        if (it->second->world != world)
        {
            ++it;
            continue;
        }
        world->GetB2World()->DestroyJoint(it->second->joint);
        delete it->second;
        it = Table().erase(it);
    }
}

// Switches the motor on the three kinds that have one and wakes both bodies, since a sleeping body
// would not feel it. Null and other kinds are ignored.
void PhysicsJoint_EnableMotor(CPhysicsJoint* rec, bool on)
{
    if (!rec) return;
    b2Joint* j = rec->joint;
    switch (rec->kind)
    {
    case PHYSICS_JOINT_REVOLUTE:
    case PHYSICS_JOINT_PRISMATIC:
    case PHYSICS_JOINT_WHEEL:
        j->GetBodyA()->SetAwake(true);
        j->GetBodyB()->SetAwake(true);
        if (rec->kind == PHYSICS_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(j)->EnableMotor(on);
        if (rec->kind == PHYSICS_JOINT_PRISMATIC) static_cast<b2PrismaticJoint*>(j)->EnableMotor(on);
        if (rec->kind == PHYSICS_JOINT_WHEEL) static_cast<b2WheelJoint*>(j)->EnableMotor(on);
        break;
    }
}

// ---- creators ---------------------------------------------------------------------------

int32_t PhysicsJoint_CreateDistance(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax,
                                    float ay, float bx, float by)
{
    if (!Usable(w, a, b) ||
        !Physics_Check(Physics_Finite({ax, ay, bx, by}), "physics_joint_distance_create: the anchors must be finite"))
        return -1;
    b2DistanceJointDef d;
    // Initialize takes the present distance between the two anchors as the length and sets both
    // limits to it, so the joint starts rigid. It becomes a spring once PhysicsJoint_SetValue
    // gives it a frequency.
    d.Initialize(a->m_body, b->m_body, Scaled(w, ax, ay), Scaled(w, bx, by));
    d.collideConnected = collide;
    d.stiffness = d.damping = 0;
    const int32_t id = Create(w, &d, PHYSICS_JOINT_DISTANCE);
    // ApplyDistance works from the record's length, so it must hold the real one before a later
    // frequency change calls it.
    PhysicsJoint_Get(id)->length = d.length;
    return id;
}

// A rope is a distance joint without a spring, free from 0 up to its longest: it pulls only when
// the anchors reach that distance. At a scale of 0.1 a length of 200 becomes 20 metres. The finite
// test looks at the scaled length, so an overflow in the product is refused as well.
int32_t PhysicsJoint_CreateRope(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float ax,
                                float ay, float bx, float by, float maxLength)
{
    if (!Usable(w, a, b) || !Physics_Check(Physics_Finite({ax, ay, bx, by, maxLength * w->m_scale}) && maxLength >= 0,
                                           "physics_joint_rope_create: the anchors and the length must be finite, "
                                           "the length not negative"))
        return -1;
    b2DistanceJointDef d;
    d.bodyA = a->m_body;
    d.bodyB = b->m_body;
    // The definition is filled by hand because Initialize would tie the length to the anchors'
    // present distance. The anchors must then be turned into each body's own coordinates here.
    d.localAnchorA = a->m_body->GetLocalPoint(Scaled(w, ax, ay));
    d.localAnchorB = b->m_body->GetLocalPoint(Scaled(w, bx, by));
    const float len = maxLength * w->m_scale;
    d.length = len;
    d.minLength = 0;
    d.maxLength = len;
    d.stiffness = d.damping = 0;
    d.collideConnected = collide;
    return Create(w, &d, PHYSICS_JOINT_ROPE, 0, 0, len);
}

int32_t PhysicsJoint_CreateRevolute(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor,
                                    bool collide, float x, float y, float lower, float upper, float maxTorque,
                                    float speed)
{
    if (!Usable(w, a, b) || !Physics_Check(Physics_Finite({x, y, lower, upper, maxTorque, speed}),
                                           "physics_joint_revolute_create: the values must be finite"))
        return -1;
    // This check and the next only report; the joint is still made, with a reversed pair held at
    // the lower limit.
    Physics_Check(lower <= upper, "physics_joint_revolute_create: the lower angle limit is above the upper");
    Physics_Check(maxTorque >= 0, "physics_joint_revolute_create: the maximum motor torque is negative");
    b2RevoluteJointDef d;
    d.Initialize(a->m_body, b->m_body, Scaled(w, x, y));
    d.enableLimit = limit;
    d.enableMotor = motor;
    d.collideConnected = collide;
    d.lowerAngle = lower;
    d.upperAngle = AcceptedUpper(lower, upper);
    d.maxMotorTorque = maxTorque;
    d.motorSpeed = speed;
    const int32_t id = Create(w, &d, PHYSICS_JOINT_REVOLUTE);
    CPhysicsJoint* rec = PhysicsJoint_Get(id);
    // Kept as given, in radians and unclamped, so that ApplyRevoluteLimits can work from the
    // caller's pair when one limit changes later.
    rec->lower = lower;
    rec->upper = upper;
    return id;
}

int32_t PhysicsJoint_CreatePrismatic(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor,
                                     bool collide, float x, float y, float axisX, float axisY, float lower,
                                     float upper, float maxForce, float speed)
{
    if (!Usable(w, a, b) ||
        !Physics_Check(Physics_Finite({x, y, axisX, axisY, lower * w->m_scale, upper * w->m_scale, maxForce, speed}),
                       "physics_joint_prismatic_create: the values must be finite") ||
        !Physics_Check(axisX * axisX + axisY * axisY > 0, "physics_joint_prismatic_create: the axis has no length"))
        return -1;
    Physics_Check(lower <= upper, "physics_joint_prismatic_create: the lower limit is above the upper");
    Physics_Check(maxForce >= 0, "physics_joint_prismatic_create: the maximum motor force is negative");
    b2Vec2 axis(axisX, axisY);
    // Only the direction of the axis counts: (3, 4) becomes (0.6, 0.8), so that travel along it is
    // measured in metres.
    axis.Normalize();
    b2PrismaticJointDef d;
    d.Initialize(a->m_body, b->m_body, Scaled(w, x, y), axis);
    d.enableLimit = limit;
    d.enableMotor = motor;
    d.collideConnected = collide;
    d.lowerTranslation = lower * w->m_scale;
    // The pair is put in order before scaling: limits of 50 and 20 at a scale of 0.1 become 5 and
    // 5, which holds the joint at its lower limit.
    d.upperTranslation = AcceptedUpper(lower, upper) * w->m_scale;
    d.maxMotorForce = maxForce;
    d.motorSpeed = speed;
    return Create(w, &d, PHYSICS_JOINT_PRISMATIC);
}

int32_t PhysicsJoint_CreatePulley(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float gax,
                                  float gay, float gbx, float gby, float lax, float lay, float lbx, float lby,
                                  float ratio)
{
    if (!Usable(w, a, b) || !Physics_Check(Physics_Finite({gax, gay, gbx, gby, lax, lay, lbx, lby, ratio}),
                                           "physics_joint_pulley_create: the values must be finite") ||
        !Physics_Check(ratio > b2_epsilon, "physics_joint_pulley_create: the ratio must be positive"))
        return -1;
    const b2Vec2 ga = Scaled(w, gax, gay), gb = Scaled(w, gbx, gby);
    // The body anchors arrive in each body's own frame, while Initialize wants world points, so
    // they pass through the body's position and rotation first.
    const b2Vec2 wa = b2Mul(a->m_body->GetTransform(), b2Vec2(lax, lay));
    const b2Vec2 wb = b2Mul(b->m_body->GetTransform(), b2Vec2(lbx, lby));
    // The library divides by both rope lengths.
    if (!Physics_Check((wa - ga).LengthSquared() > b2_epsilon && (wb - gb).LengthSquared() > b2_epsilon,
                       "physics_joint_pulley_create: an anchor lies on its ground anchor"))
        return -1;
    b2PulleyJointDef d;
    d.Initialize(a->m_body, b->m_body, ga, gb, wa, wb, ratio);
    d.collideConnected = collide;
    return Create(w, &d, PHYSICS_JOINT_PULLEY);
}

int32_t PhysicsJoint_CreateWheel(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool motor, bool collide,
                                 float x, float y, float axisX, float axisY, float maxTorque, float speed,
                                 float frequency, float damping)
{
    if (!Usable(w, a, b) || !Physics_Check(Physics_Finite({x, y, axisX, axisY, maxTorque, speed, frequency, damping}),
                                           "physics_joint_wheel_create: the values must be finite") ||
        !Physics_Check(axisX * axisX + axisY * axisY > 0, "physics_joint_wheel_create: the axis has no length"))
        return -1;
    Physics_Check(maxTorque >= 0, "physics_joint_wheel_create: the maximum motor torque is negative");
    b2Vec2 axis(axisX, axisY);
    axis.Normalize();
    b2WheelJointDef d;
    d.Initialize(a->m_body, b->m_body, Scaled(w, x, y), axis);
    d.enableMotor = motor;
    d.collideConnected = collide;
    d.maxMotorTorque = maxTorque;
    d.motorSpeed = speed;
    const int32_t id = Create(w, &d, PHYSICS_JOINT_WHEEL, frequency, damping);
    // The spring can be worked out only now, as Soft reads the kind, the settings and the two
    // bodies from the finished record.
    ApplySoft(PhysicsJoint_Get(id));
    return id;
}

int32_t PhysicsJoint_CreateWeld(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float x,
                                float y, float refAngleDegrees, float frequency, float damping)
{
    if (!Usable(w, a, b) || !Physics_Check(Physics_Finite({x, y, refAngleDegrees, frequency, damping}),
                                           "physics_joint_weld_create: the values must be finite"))
        return -1;
    b2WeldJointDef d;
    d.Initialize(a->m_body, b->m_body, Scaled(w, x, y));
    // Replaces the reference angle Initialize took from the bodies' present rotations, so it has
    // to follow that call. The sign is turned as well as the unit: 90 degrees becomes about
    // -1.5708.
    d.referenceAngle = -refAngleDegrees * kPi / 180.0f;
    d.collideConnected = collide;
    const int32_t id = Create(w, &d, PHYSICS_JOINT_WELD, frequency, damping);
    ApplySoft(PhysicsJoint_Get(id));
    return id;
}

int32_t PhysicsJoint_CreateFriction(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, bool collide, float x,
                                    float y, float maxForce, float maxTorque)
{
    if (!Usable(w, a, b) || !Physics_Check(Physics_Finite({x, y, maxForce, maxTorque}),
                                           "physics_joint_friction_create: the values must be finite"))
        return -1;
    Physics_Check(maxForce >= 0 && maxTorque >= 0,
                  "physics_joint_friction_create: the maximum force and torque must not be negative");
    b2FrictionJointDef d;
    d.Initialize(a->m_body, b->m_body, Scaled(w, x, y));
    // The library asserts that these are not negative, so it gets at least 0, while the record
    // keeps the caller's number: a force of -5 acts as 0 and reads back as -5.
    d.maxForce = std::max(maxForce, 0.0f);
    d.maxTorque = std::max(maxTorque, 0.0f);
    d.collideConnected = collide;
    const int32_t id = Create(w, &d, PHYSICS_JOINT_FRICTION);
    CPhysicsJoint* rec = PhysicsJoint_Get(id);
    rec->maxForce = maxForce;
    rec->maxTorque = maxTorque;
    return id;
}

int32_t PhysicsJoint_CreateGear(CPhysicsWorld* w, CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1,
                                CPhysicsJoint* j2, float ratio)
{
    // A gear can link only revolute and prismatic joints, two different ones of this world. The
    // null test inside comes before j1 and j2 are dereferenced, and a failure here returns -1
    // without a message.
    auto gearable = [](const CPhysicsJoint* j)
    { return j && (j->kind == PHYSICS_JOINT_REVOLUTE || j->kind == PHYSICS_JOINT_PRISMATIC); };
    if (!gearable(j1) || !gearable(j2) || j1 == j2 || j1->world != w || j2->world != w) return -1;
    if (!Usable(w, a, b) ||
        !Physics_Check(Physics_Finite({ratio}) && ratio != 0, "physics_joint_gear_create: the ratio must not be 0"))
        return -1;
    b2GearJointDef d;
    d.bodyA = a->m_body;
    d.bodyB = b->m_body;
    // The gear keeps pointers to both joints for its whole life, which is why PhysicsJoint_Delete
    // removes it before either of them.
    d.joint1 = j1->joint;
    d.joint2 = j2->joint;
    d.ratio = ratio;
    d.collideConnected = false;
    return Create(w, &d, PHYSICS_JOINT_GEAR);
}

// ---- values -----------------------------------------------------------------------------

float PhysicsJoint_GetValue(CPhysicsJoint* rec, int32_t code)
{
    if (!rec) return 0;
    b2Joint* j = rec->joint;
    const float s = rec->world->m_scale;
    // The library stores impulses, and impulse times steps per second is force: 0.5 at 60 steps
    // reads as 30. A speed of 0 or less makes these readings 0.
    const float invDt = rec->world->m_updateSpeed > 0 ? (float)rec->world->m_updateSpeed : 0;
    // Each pointer is set only when the kind matches, so the casts hold and at most one is
    // non-null. A rope is a distance joint to the library but leaves dis null, so codes 15, 17 and
    // 18 give 0 for it.
    auto* rev = rec->kind == PHYSICS_JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(j) : nullptr;
    auto* pri = rec->kind == PHYSICS_JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(j) : nullptr;
    auto* whe = rec->kind == PHYSICS_JOINT_WHEEL ? static_cast<b2WheelJoint*>(j) : nullptr;
    auto* dis = rec->kind == PHYSICS_JOINT_DISTANCE ? static_cast<b2DistanceJoint*>(j) : nullptr;
    auto* pul = rec->kind == PHYSICS_JOINT_PULLEY ? static_cast<b2PulleyJoint*>(j) : nullptr;
    auto* wel = rec->kind == PHYSICS_JOINT_WELD ? static_cast<b2WeldJoint*>(j) : nullptr;
    auto* fri = rec->kind == PHYSICS_JOINT_FRICTION ? static_cast<b2FrictionJoint*>(j) : nullptr;
    const bool soft = dis || whe || wel;
    switch (code)
    {
    case 0: return j->GetAnchorA().x / s;
    case 1: return j->GetAnchorA().y / s;
    case 2: return j->GetAnchorB().x / s;
    case 3: return j->GetAnchorB().y / s;
    case 4: return j->GetReactionForce(invDt).x;
    case 5: return j->GetReactionForce(invDt).y;
    case 6: return j->GetReactionTorque(invDt);
    case 7: return rev ? rev->GetMotorSpeed() : pri ? pri->GetMotorSpeed() : whe ? whe->GetMotorSpeed() : 0;
    case 8: return rev ? rev->GetJointAngle() : wel ? wel->GetReferenceAngle() : 0;
    case 9: return rev ? rev->GetMotorTorque(invDt) : whe ? whe->GetMotorTorque(invDt) : 0;
    case 10: return rev ? rev->GetMaxMotorTorque() : whe ? whe->GetMaxMotorTorque() : 0;
    case 11: return pri ? pri->GetJointTranslation() / s : whe ? whe->GetJointTranslation() / s : 0;
    case 12: return pri ? pri->GetJointSpeed() : whe ? whe->GetJointLinearSpeed() : 0;
    case 13: return pri ? pri->GetMotorForce(invDt) : 0;
    case 14: return pri ? pri->GetMaxMotorForce() : 0;
    case 15: return dis ? dis->GetLength() / s : pul ? pul->GetCurrentLengthA() / s : 0;
    case 16: return pul ? pul->GetCurrentLengthB() / s : 0;
    case 17: return soft ? rec->dampingRatio : 0;
    case 18: return soft ? rec->frequency : 0;
    // Code 15 serves two kinds: a distance joint's set length, or the present length of a pulley's
    // first side, whose other side is code 16.
    case 19: return rev ? rec->lower * 180.0f / kPi : 0;
    case 20: return rev ? rec->upper * 180.0f / kPi : 0;
    // Read from the record, because the library joint knows only the stiffness and damping made
    // from them.
    case 21: return rev ? (rev->IsLimitEnabled() ? 1.0f : 0.0f) : 0;
    case 22: return rec->kind == PHYSICS_JOINT_ROPE ? rec->ropeLength / s : 0;
    // The limits come from the record, in degrees, so a reversed pair reads back as it was set and
    // not as the joint applies it.
    case 23: return fri ? rec->maxTorque : 0;
    case 24: return fri ? rec->maxForce : 0;
    }
    return 0;
}

// Writes one value by its code, with the same numbers as PhysicsJoint_GetValue. Codes not handled
// here, such as the anchors and reaction forces, are ignored, as are null, a value that is not
// finite and a code that does not fit the kind.
void PhysicsJoint_SetValue(CPhysicsJoint* rec, int32_t code, float v)
{
    if (!rec || !Physics_Check(Physics_Finite({v}), "physics_joint_set_value: the value must be finite")) return;
    b2Joint* j = rec->joint;
    auto* rev = rec->kind == PHYSICS_JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(j) : nullptr;
    auto* pri = rec->kind == PHYSICS_JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(j) : nullptr;
    auto* whe = rec->kind == PHYSICS_JOINT_WHEEL ? static_cast<b2WheelJoint*>(j) : nullptr;
    auto* dis = rec->kind == PHYSICS_JOINT_DISTANCE ? static_cast<b2DistanceJoint*>(j) : nullptr;
    auto* fri = rec->kind == PHYSICS_JOINT_FRICTION ? static_cast<b2FrictionJoint*>(j) : nullptr;
    const bool soft = dis || whe || rec->kind == PHYSICS_JOINT_WELD;
    switch (code)
    {
    case 7:
        if (!rev && !pri && !whe) return;
        // A sleeping pair is not simulated, so the new speed would show no effect without this.
        j->GetBodyA()->SetAwake(true);
        j->GetBodyB()->SetAwake(true);
        if (rev) rev->SetMotorSpeed(v);
        if (pri) pri->SetMotorSpeed(v);
        if (whe) whe->SetMotorSpeed(v);
        return;
    case 10:
        if (!rev && !whe) return;
        Physics_Check(v >= 0, "physics_joint_set_value: the maximum motor torque is negative");
        if (rev) rev->SetMaxMotorTorque(v);
        if (whe) whe->SetMaxMotorTorque(v);
        return;
    case 14:
        if (!pri) return;
        Physics_Check(v >= 0, "physics_joint_set_value: the maximum motor force is negative");
        pri->SetMaxMotorForce(v);
        return;
    case 15:
        if (!dis) return;
        // The length goes through the record because ApplySoft sets the spring and both limits
        // from it: a rigid joint gets its limits moved to v, a sprung one only a new rest length.
        rec->length = v;
        ApplySoft(rec);
        return;
    case 17:
    case 18:
        if (!soft) return;
        (code == 17 ? rec->dampingRatio : rec->frequency) = v;
        // Both numbers enter the damping, so a change of either means working the pair out again.
        // A frequency set to 0 turns a distance joint rigid again at its recorded length.
        ApplySoft(rec);
        return;
    case 19:
    case 20:
    {
        if (!rev) return;
        (code == 19 ? rec->lower : rec->upper) = v * kPi / 180.0f;
        // Reported only. Setting the two limits one after the other can leave them reversed for a
        // moment, and ApplyRevoluteLimits gives the library an acceptable pair meanwhile.
        Physics_Check(rec->lower <= rec->upper, "physics_joint_set_value: the lower angle limit is above the upper");
        ApplyRevoluteLimits(rec);
        return;
    }
    case 21:
        // The flag arrives as a float, so anything above 0.5 counts as on.
        if (rev) rev->EnableLimit(v > 0.5f);
        return;
    case 22:
        if (rec->kind != PHYSICS_JOINT_ROPE ||
            !Physics_Check(v >= 0, "physics_joint_set_value: the rope length is negative"))
            return;
        rec->ropeLength = v;
        // The shortest length is left alone, so the rope can still go slack.
        static_cast<b2DistanceJoint*>(j)->SetMaxLength(v);
        static_cast<b2DistanceJoint*>(j)->SetLength(v);
        return;
    case 23:
    case 24:
        if (!fri) return;
        Physics_Check(v >= 0, "physics_joint_set_value: the maximum force and torque must not be negative");
        (code == 23 ? rec->maxTorque : rec->maxForce) = v;
        // As at creation, the library gets no less than 0 while the record keeps the number given.
        if (code == 23) fri->SetMaxTorque(std::max(v, 0.0f));
        if (code == 24) fri->SetMaxForce(std::max(v, 0.0f));
        return;
    }
}
