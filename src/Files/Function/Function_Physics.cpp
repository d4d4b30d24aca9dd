// The physics builtins of the world, fixture definitions, instance bodies, debug
// views, ray casts, joints and soft-body particles, registered by
// InitPhysicsFunctions in their fixed order.
// They convert units (pixels x the world scale = metres, degrees to radians in
// single precision), find their targets and call the physics world once; every
// misuse is reported with the runner's own text.
//
// Index of this file:
//   [SECTION] helpers
//   [SECTION] world
//   [SECTION] fixture definitions
//   [SECTION] instance bodies
//   [SECTION] ray cast
//   [SECTION] joints
//   [SECTION] soft-body particles
//   [SECTION] registration
#include "Files/Function/Function_Physics.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Function/Function_Args.h"
#include "Files/Function/Function_Array.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Physics/Physics_Fixture.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Support_Various.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// =============================================================================
// [SECTION] helpers
// =============================================================================

constexpr float kDegToRad = 3.1415927f / 180.0f;
// The messages are kept as constants because several helpers report them; they are passed as data
// to a "%s" format, so their text is never read as a format string.
const char* const kNoWorld = "The current room does not have a physics world representation";
const char* const kNoFixture = "The physics fixture does not exist";
const char* const kNoBody = "The instance does not have an associated physics representation";
const char* const kNoRoom = "No room is available to create a physics world for";
// The handle type ParticleSprite asks for when it reads a sprite argument.
constexpr uint32_t kSpriteRef = 0x1000001;
// Shared by the bind builtins and physics_remove_fixture in place of the general no-world text.
const char* const kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";

// Tests the kind tag before casting, and gives null for a null object or a non-instance. Body,
// JointInstance and the instance loops rely on that null.
CInstance* AsInstance(CScriptObject* o)
{
    return o && o->m_objectKind == OBJK_Instance ? static_cast<CInstance*>(o) : nullptr;
}

// Reads an argument as unsigned, for flag words and masks, and gives 0 when it is missing. The
// index is checked first because args holds just argc values.
uint32_t ArgU(const RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGU32(args, i) : 0;
}

// Fetches the current world and reports its absence in the same step, so a caller just returns on
// null and must not report again. Builtins with a text of their own pass it as message.
CPhysicsWorld* World(const char* message = kNoWorld)
{
    CPhysicsWorld* w = Physics_CurrentWorld();
    // The text goes through "%s" so that a percent sign in a message is printed instead of being
    // taken for a format.
    if (!w) VM_Error("%s", message);
    return w;
}

// The world's frame rate for its update speed: the game timer's, rounded.
int32_t TimerRate()
{
    // Adding 0.5 before the cast rounds a positive rate to the nearest whole number, as the cast
    // alone cuts off the fraction: 59.94 becomes 60.44 and then 60, where a bare cast would give
    // 59.
    return (int32_t)(g_GameTimer.GetFPS() + 0.5);
}

// Resolves argument 0, the fixture id, and reports an unknown one. This is the first step of the
// fixture setters and of binding, so their own values start at argument 1.
CPhysicsFixture* Fixture(const RValue* args, int32_t argc)
{
    CPhysicsFixture* f = PhysicsFixture_Get(ArgI(args, argc, 0));
    if (!f) VM_Error("%s", kNoFixture);
    return f;
}

// Gives the physics body of the calling instance. A self that is no instance and an instance
// without a body end in the same message, and callers just return on null.
CPhysicsObject* Body(CScriptObject* self)
{
    CPhysicsObject* po = Physics_ObjectOf(AsInstance(self));
    if (!po) VM_Error("%s", kNoBody);
    return po;
}

// Calls fn on every instance the target names that is in play (not dead,
// deactivated or scheduled for destruction).
template <class Fn> void ForEachLive(int32_t target, CScriptObject* self, CScriptObject* other, Fn fn)
{
    // The target is handed to the iterator together with self and other, which it needs to resolve
    // targets that are relative to the call.
    CInstanceIterator it;
    it.Init(target, self, other, false);
    for (CScriptObject* o = it.Get(); o; it.Next(), o = it.Get())
    {
        // The flags are tested right before fn runs, so an instance that an earlier fn call marked
        // dead or deactivated is skipped too.
        CInstance* inst = AsInstance(o);
        if (inst && !(inst->m_Instflags & INSTANCE_SKIP_MASK)) fn(inst);
    }
}

// =============================================================================
// [SECTION] world
// =============================================================================

void F_PhysicsWorldCreate(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The world belongs to a room, so without a current room there is nothing to attach it to and
    // the call ends with an error.
    CRoom* room = Room_Current();
    if (!room) return VM_Error("%s", kNoRoom);
    const float scale = ArgF(args, argc, 0);
    // Other builtins multiply by the scale and divide by it, for example 1.0f / w->m_scale in
    // F_PhysicsDrawDebug, so zero, a negative value, infinity or NaN must not get into a world.
    // Physics_Check takes the message and its false result ends the call.
    if (!Physics_Check(std::isfinite(scale) && scale > 0, "physics_world_create: the scale must be a positive number"))
        return;
    // A room that already has a world keeps it: a second create just changes scale and update
    // speed, so gravity, the iteration count and the rest stay. Replacing the pointer instead
    // would lose the old world. Fixture shapes converted with the former scale are not converted
    // again here.
    if (room->m_pPhysicsWorld)
    {
        room->m_pPhysicsWorld->m_scale = scale;
        room->m_pPhysicsWorld->m_updateSpeed = TimerRate();
        return;
    }
    // The room's pointer holds the new world, and the test above makes sure that pointer was
    // empty. The update speed starts at the game's rounded frame rate until
    // physics_world_update_speed changes it.
    room->m_pPhysicsWorld = new CPhysicsWorld(TimerRate(), scale);
}

// Used by the builtins that set up the world. It tests for the room first, so a missing room and a
// room without a world give different messages.
CPhysicsWorld* RoomWorld()
{
    if (!Room_Current())
    {
        VM_Error("%s", kNoRoom);
        return nullptr;
    }
    return World();
}

// The two components reach the world as given; unlike positions they are not multiplied by the
// scale.
void F_PhysicsWorldGravity(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = RoomWorld()) w->SetGravity(ArgF(args, argc, 0), ArgF(args, argc, 1));
}

// Replaces the rate taken from the game timer at creation. A later physics_world_create in the
// same room sets it back to the timer's rate.
void F_PhysicsWorldUpdateSpeed(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = RoomWorld()) w->m_updateSpeed = ArgI(args, argc, 0);
}

// Takes the count as it comes, with no range check at this point.
void F_PhysicsWorldUpdateIterations(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = RoomWorld()) w->m_iterations = ArgI(args, argc, 0);
}

// A call without arguments draws with a flag word of 0.
void F_PhysicsWorldDrawDebug(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = World()) w->DrawDebug(argc > 0 ? VXGU32(args, 0) : 0);
}

// Pauses on true and resumes on false. It goes through World with a prefixed text, so a room
// without a world is an error here as well.
void F_PhysicsPauseEnable(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = World("physics_pause_enable() The current room does not have a physics world "
                                 "representation"))
        w->m_paused = ArgB(args, argc, 0);
}

// The body is looked up with Physics_ObjectOf and not Body, so an instance without a body draws
// nothing and raises no error. The factor is the inverse scale, from metres back to pixels: with a
// scale of 0.1 it is 10.
void F_PhysicsDrawDebug(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    CPhysicsWorld* w = World();
    if (!w) return;
    if (const CPhysicsObject* po = Physics_ObjectOf(AsInstance(self))) po->DrawDebug(1.0f / w->m_scale);
}

// Needs neither a room nor a world, since the switch is set through a free function and not on a
// world object.
void F_PhysicsDebug(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Physics_SetDebug(ArgB(args, argc, 0));
}

// =============================================================================
// [SECTION] fixture definitions
// =============================================================================

void F_PhysicsFixtureCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Scripts hold the plain id, not a pointer; Fixture() turns it back into the definition on
    // each later call.
    RValue_SetReal(r, PhysicsFixture_Create()->m_id);
}

// Unlike the setters, this does not go through Fixture(), so this function raises no error of its
// own for an unknown id.
void F_PhysicsFixtureDelete(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    PhysicsFixture_Delete(ArgI(args, argc, 0));
}

// Written out by hand because it takes no value: the flag is just switched on, and none of the
// builtins here switch it off again.
void F_PhysicsFixtureSetKinematic(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsFixture* f = Fixture(args, argc)) f->m_kinematic = true;
}

// Makes a builtin that resolves the fixture in argument 0 and then runs STATEMENT, which may use
// f, args and argc. The statement hangs under an if without braces, so it has to be a single one;
// a second statement would run even for an unknown fixture, and f would not be in scope there.
#define FIXTURE_SETTER(NAME, STATEMENT)                                                                      \
    void NAME(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                           \
    {                                                                                                        \
        if (CPhysicsFixture* f = Fixture(args, argc)) STATEMENT;                                             \
    }
// These values are stored without the world scale, so they can be set before any world exists.
// Friction is the one that gets a lower bound: -0.5 is stored as 0, and so is NaN, because fmax
// gives back the operand that is a number.
FIXTURE_SETTER(F_PhysicsFixtureSetAwake, f->m_awake = ArgB(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetDensity, f->m_density = ArgF(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetRestitution, f->m_restitution = ArgF(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetFriction, f->m_friction = std::fmax(ArgF(args, argc, 1), 0.0f))
FIXTURE_SETTER(F_PhysicsFixtureSetCollisionGroup, f->m_group = ArgI(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetSensor, f->m_sensor = ArgB(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetLinearDamping, f->m_linearDamping = ArgF(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetAngularDamping, f->m_angularDamping = ArgF(args, argc, 1))
FIXTURE_SETTER(F_PhysicsFixtureSetPolygonShape, f->SetPolygonShape())
FIXTURE_SETTER(F_PhysicsFixtureSetChainShape, f->SetChainShape(ArgB(args, argc, 1)))
#undef FIXTURE_SETTER

// The shape setters scale by the world, so they need one.
#define SCALED_SHAPE(NAME, STATEMENT)                                                                        \
    void NAME(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                           \
    {                                                                                                        \
        CPhysicsFixture* f = Fixture(args, argc);                                                            \
        if (!f) return;                                                                                      \
        CPhysicsWorld* w = World();                                                                          \
        if (!w) return;                                                                                      \
        const float s = w->m_scale;                                                                          \
        STATEMENT;                                                                                           \
    }
SCALED_SHAPE(F_PhysicsFixtureSetCircleShape, f->SetCircleShape(ArgF(args, argc, 1) * s))
SCALED_SHAPE(F_PhysicsFixtureSetBoxShape, f->SetBoxShape(ArgF(args, argc, 1) * s, ArgF(args, argc, 2) * s))
SCALED_SHAPE(F_PhysicsFixtureSetEdgeShape, f->SetEdgeShape(ArgF(args, argc, 1) * s, ArgF(args, argc, 2) * s,
                                                           ArgF(args, argc, 3) * s, ArgF(args, argc, 4) * s))
SCALED_SHAPE(F_PhysicsFixtureAddPoint,
             if (!f->AddPoint(ArgF(args, argc, 1) * s, ArgF(args, argc, 2) * s))
                 VM_Error("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 "
                          "points"))
#undef SCALED_SHAPE

void BindToInstances(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args, bool ext)
{
    // The result is -1 unless something gets bound, and it is set first so that the early returns
    // need not do it.
    RValue_SetReal(r, -1);
    CPhysicsFixture* f = Fixture(args, argc);
    if (!f) return;
    CPhysicsWorld* w = World(kNoBindWorld);
    if (!w) return;
    // The offsets exist just in the extended form, as arguments 2 and 3; the plain form binds with
    // 0 and 0. They go to BindFixture as given, not multiplied by the scale at this point.
    const float ox = ext ? ArgF(args, argc, 2) : 0, oy = ext ? ArgF(args, argc, 3) : 0;
    int32_t id = -1;
    // One definition can be bound to many instances in a single call. Each binding overwrites id,
    // so the script gets the id from the last one; with no live instance it stays -1.
    ForEachLive(ArgI(args, argc, 1), self, other,
                [&](CInstance* inst) { id = w->BindFixture(f, inst, false, ox, oy); });
    RValue_SetReal(r, id);
}

void F_PhysicsFixtureBind(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    BindToInstances(r, self, other, argc, args, false);
}
// Differs from the plain form just in the last flag, which makes BindToInstances read the two
// offsets.
void F_PhysicsFixtureBindExt(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    BindToInstances(r, self, other, argc, args, true);
}

// =============================================================================
// [SECTION] instance bodies
// =============================================================================

// The body builtins that scale a point: a body, then a world.
#define SCALED_BODY(NAME, STATEMENT)                                                                         \
    void NAME(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)                      \
    {                                                                                                        \
        CPhysicsObject* po = Body(self);                                                                     \
        if (!po) return;                                                                                     \
        CPhysicsWorld* w = World();                                                                          \
        if (!w) return;                                                                                      \
        const float s = w->m_scale;                                                                          \
        STATEMENT;                                                                                           \
    }
// In the force and impulse builtins the point in arguments 0 and 1 is scaled to metres, while the
// vector in 2 and 3 is passed as given. For the mass properties it is the middle pair that is
// scaled. The angular impulse has no length to convert, so (void)s just marks the scale as used;
// that works as a second statement because STATEMENT stands in the function body and not under an
// if.
SCALED_BODY(F_PhysicsApplyForce, po->ApplyForce(ArgF(args, argc, 0) * s, ArgF(args, argc, 1) * s,
                                                ArgF(args, argc, 2), ArgF(args, argc, 3)))
SCALED_BODY(F_PhysicsApplyImpulse, po->ApplyImpulse(ArgF(args, argc, 0) * s, ArgF(args, argc, 1) * s,
                                                    ArgF(args, argc, 2), ArgF(args, argc, 3)))
SCALED_BODY(F_PhysicsApplyLocalForce, po->ApplyLocalForce(ArgF(args, argc, 0) * s, ArgF(args, argc, 1) * s,
                                                          ArgF(args, argc, 2), ArgF(args, argc, 3)))
SCALED_BODY(F_PhysicsApplyLocalImpulse, po->ApplyLocalImpulse(ArgF(args, argc, 0) * s, ArgF(args, argc, 1) * s,
                                                              ArgF(args, argc, 2), ArgF(args, argc, 3)))
SCALED_BODY(F_PhysicsApplyAngularImpulse, (void)s; po->ApplyAngularImpulse(ArgF(args, argc, 0)))
SCALED_BODY(F_PhysicsMassProperties, po->SetMassProperties(ArgF(args, argc, 0), ArgF(args, argc, 1) * s,
                                                           ArgF(args, argc, 2) * s, ArgF(args, argc, 3)))
#undef SCALED_BODY

void F_PhysicsApplyTorque(RValue&, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    // Nothing is scaled, so a body is enough and no world is asked for, which is why this one is
    // not built with SCALED_BODY.
    if (CPhysicsObject* po = Body(self)) po->ApplyTorque(ArgF(args, argc, 0));
}

void F_PhysicsTestOverlap(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // The 0 covers a missing body, a missing world and the case of no overlap alike.
    RValue_SetReal(r, 0);
    CPhysicsObject* po = Body(self);
    if (!po) return;
    CPhysicsWorld* w = World();
    if (!w) return;
    // The test position is given in pixels and compared in metres: x = 320 with a scale of 0.1 is
    // tested at 32.
    const float x = ArgF(args, argc, 0) * w->m_scale, y = ArgF(args, argc, 1) * w->m_scale;
    // Degrees to radians with the sign kept: 180 becomes about 3.14159.
    const float angle = ArgF(args, argc, 2) * kDegToRad;
    int32_t target = ArgI(args, argc, 3);
    // A target of -1 is replaced by the caller's own instance id, so the loop below runs on that
    // one instance. If self is no instance, the -1 stays.
    if (target == -1)
        if (CInstance* me = AsInstance(self)) target = me->i_id;
    bool hit = false;
    // ForEachLive cannot be stopped early, so the loop visits the remaining instances after a hit,
    // but the flag keeps TestOverlap from running again.
    ForEachLive(target, self, other,
                [&](CInstance* inst)
                {
                    if (!hit && po->TestOverlap(inst, x, y, angle)) hit = true;
                });
    if (hit) RValue_SetReal(r, 1);
}

// Argument 0 names the instances and argument 1 the fixture id, the reverse of
// physics_fixture_bind, where the fixture comes first.
void F_PhysicsRemoveFixture(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    // The world pointer is not used afterwards; the call is there to report when the room has
    // none.
    if (!World(kNoBindWorld)) return;
    const int32_t id = ArgI(args, argc, 1);
    // An instance without a body is passed over in silence. With several bodies each one is asked
    // to remove the same id, and the result is the answer of the last; it stays -1 when no body
    // was found.
    ForEachLive(ArgI(args, argc, 0), self, other,
                [&](CInstance* inst)
                {
                    if (CPhysicsObject* po = Physics_ObjectOf(inst)) RValue_SetReal(r, po->RemoveFixture(id));
                });
}

// CALL is the bare name of a CPhysicsObject method, pasted after po->. The fixture in argument 0
// is looked up on the caller's own body, not among the definitions that Fixture() serves, and the
// answer is -1 when there is no body.
#define FIXTURE_GETTER(NAME, CALL)                                                                           \
    void NAME(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)                    \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (CPhysicsObject* po = Body(self)) RValue_SetReal(r, po->CALL(ArgI(args, argc, 0)));               \
    }
FIXTURE_GETTER(F_PhysicsGetFriction, GetFriction)
FIXTURE_GETTER(F_PhysicsGetDensity, GetDensity)
FIXTURE_GETTER(F_PhysicsGetRestitution, GetRestitution)
#undef FIXTURE_GETTER

#define FIXTURE_WRITER(NAME, CALL)                                                                           \
    void NAME(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)                    \
    {                                                                                                        \
        RValue_SetReal(r, 0);                                                                                \
        if (CPhysicsObject* po = Body(self)) po->CALL(ArgI(args, argc, 0), ArgF(args, argc, 1));             \
    }
FIXTURE_WRITER(F_PhysicsSetFriction, SetFriction)
FIXTURE_WRITER(F_PhysicsSetDensity, SetDensity)
FIXTURE_WRITER(F_PhysicsSetRestitution, SetRestitution)
#undef FIXTURE_WRITER

// =============================================================================
// [SECTION] ray cast
// =============================================================================

struct RayHit
{
    // The normal at the hit, and how far along the ray it lies: 0 is the start point and 1 the end
    // point.
    float nx, ny, fraction;
    int32_t instance;
};

// Stores hit i of the result array as a struct of the hit's fields.
void AddHit(RefArray* out, const RayHit& h, double x1, double y1, double x2, double y2, int32_t i)
{
    // Starts as a plain real so that entry is an initialised value before Struct_New replaces it
    // with the new struct.
    RValue entry = RValue_Real(0);
    // When no struct can be made, slot i of the result array is simply not written by this call.
    if (!Struct_New(&entry)) return;
    // The new struct is held only here until the array takes it.
    GCTempRoot root(entry.pObj);
    // Widened to double so that the hit point is worked out in the precision of the script's own
    // coordinates.
    const double f = h.fraction;
    // The hit point is interpolated between the script's end points, so it comes out in their
    // units and needs no scale: with x1 = 100, x2 = 300 and a fraction of 0.25 it is 100 + 0.25 *
    // 200 = 150. The instance id goes in as a double like the other members, so one loop can store
    // them all.
    const std::pair<const char*, double> members[] = {{"normalX", h.nx},
                                                      {"normalY", h.ny},
                                                      {"hitpointX", x1 + f * (x2 - x1)},
                                                      {"hitpointY", y1 + f * (y2 - y1)},
                                                      {"fraction", f},
                                                      {"instance", (double)h.instance}};
    // A member that cannot be added is skipped and the others are still written.
    for (const auto& [name, value] : members)
        if (RValue* cell = entry.pObj->GetOrAddMember(name)) *cell = RValue_Real(value);
    // The array has to take the struct before the local value is freed on the next line; the other
    // way round would store a released object.
    Array_Put(out, i, &entry);
    RValue_Free(&entry);
}

// Casts one ray at the named instances and gives an array of hit structs: all the hits, or just
// the nearest. Candidates are collected in plain C++ vectors first, and script objects are made at
// the end, when it is known that there is something to report.
void F_PhysicsRaycast(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) return VM_Error("physics_raycast() The current room does not have a physics world representation");
    // Checked by hand because the reads below go straight to args[0] to args[4] without a test
    // against argc.
    if (argc < 5) return VM_Error("physics_raycast() :: must have at least 5 parameters");
    // Kept as doubles for the hit point in AddHit, although RayCast itself is given floats. No
    // scale is applied here.
    const double x1 = VXGR(args, 0), y1 = VXGR(args, 1), x2 = VXGR(args, 2), y2 = VXGR(args, 3);
    // Arguments 5 and 6 are optional, and undefined counts as left out, so a script can skip the
    // flag and still give the limit.
    const bool all = argc > 5 && RValue_Kind(args[5]) != RVK_Undefined && VXGB(args, 5);
    // Without a limit the value is 1, the fraction of the ray's end point.
    const float maxFraction = argc > 6 && RValue_Kind(args[6]) != RVK_Undefined ? VXGF(args, 6) : 1.0f;
    std::vector<int32_t> targets;
    // The target argument may be a single value or an array of them. An empty array gives no
    // targets and so no hits; an array value with a null pointer goes to the single-value branch.
    if (RValue_Kind(args[4]) == RVK_Array && args[4].pArr)
    {
        // The items are read with the same VXGI32 that serves the arguments, using the array's
        // item block as the list.
        for (int32_t i = 0; i < args[4].pArr->length; ++i)
            targets.push_back(VXGI32(args[4].pArr->items, i));
    }
    else
        targets.push_back(VXGI32(args, 4));

    std::vector<RayHit> hits;
    // The best hit is kept across the whole target list, not per target, so without the all flag
    // at most one hit is reported.
    bool haveBest = false;
    RayHit best{};
    for (int32_t target : targets)
    {
        CInstanceIterator it;
        it.Init(target, self, other, false);
        for (CScriptObject* o = it.Get(); o; it.Next(), o = it.Get())
        {
            CInstance* inst = AsInstance(o);
            // The continue is harmless to the walk because the iterator advances in the loop's
            // step expression.
            if (!inst || (inst->m_Instflags & INSTANCE_SKIP_MASK)) continue;
            const CPhysicsObject* po = Physics_ObjectOf(inst);
            // The instance id is filled in beforehand, and RayCast writes the other three fields
            // through the pointers it gets.
            RayHit h{0, 0, 0, inst->i_id};
            // An instance without a body is treated like a miss. The null test has to come first,
            // as the cast is a call on that body.
            if (!po || !po->RayCast((float)x1, (float)y1, (float)x2, (float)y2, maxFraction, &h.nx, &h.ny,
                                    &h.fraction))
                continue;
            // With all set, hits are appended as they are found. An instance reached through two
            // targets, say by its object and by its own id, is tested twice and can appear twice.
            // Otherwise the smaller fraction wins, and on a tie the hit found first stays.
            if (all)
                hits.push_back(h);
            else if (!haveBest || h.fraction < best.fraction)
            {
                best = h;
                haveBest = true;
            }
        }
    }
    // The single nearest hit joins the same vector, so both modes share the code below and the
    // script gets an array of one entry.
    if (haveBest) hits.push_back(best);
    // Without a hit no array is made and r is left as the caller set it, so a script has to expect
    // a result that is not an array.
    if (hits.empty()) return;
    RefArray* out = Array_NewResult(r);
    if (!out) return;
    // The result array is no root until this builtin returns.
    GCTempRoot keep(out->owner);
    // Entries keep the order in which the instances were met; they are not sorted by fraction.
    // AddHit creates a script object per hit, which is why the array is rooted before this loop.
    for (size_t i = 0; i < hits.size(); ++i)
        AddHit(out, hits[i], x1, y1, x2, y2, (int32_t)i);
}

// =============================================================================
// [SECTION] joints
// =============================================================================

// A joint's instance argument: -1 the calling instance, -2 the other, below
// 100000 an object (its first instance), otherwise an instance id.
CInstance* JointInstance(int32_t v, CScriptObject* self, CScriptObject* other)
{
    // Starts as null, so a value that matches no branch, such as -3, ends in the same message as a
    // failed search.
    CInstance* inst = nullptr;
    if (v == -1)
        inst = AsInstance(self);
    else if (v == -2)
        inst = AsInstance(other);
    else if (v >= 0 && v < 100000)
        inst = Instance_FindFirstOfObjectQuiet(v);
    else if (v >= 100000)
        inst = VM_FindInstanceById(v);
    // An instance that is marked to be skipped counts as not found, so a joint cannot be made with
    // it even if its id still resolves.
    if (inst && (inst->m_Instflags & INSTANCE_SKIP_MASK)) inst = nullptr;
    if (!inst)
    {
        char text[256];
        // The text is built in a bounded buffer and names the value the script passed, not what it
        // resolved to.
        snprintf(text, sizeof text, "Unable to find instance: %d", v);
        VM_Error("%s", text);
    }
    return inst;
}

// The two bodies and the world a create builtin joins them in; false after its
// message. The result is -1 until a joint is made.
struct JointTargets
{
    // Filled in by JointBodies. The struct just borrows these pointers and frees nothing.
    CPhysicsWorld* w = nullptr;
    CPhysicsObject *a = nullptr, *b = nullptr;
};
// Finds both instances, the world and the two bodies for a create builtin. True means that the
// bodies were found; w may still be null then, so a caller must run JointWorld before it uses the
// world.
bool JointBodies(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args,
                 const char* name, JointTargets* t)
{
    RValue_SetReal(r, -1);
    // The second instance is not looked up when the first fails, so the script sees one error and
    // not two.
    CInstance* ia = JointInstance(ArgI(args, argc, 0), self, other);
    if (!ia) return false;
    CInstance* ib = JointInstance(ArgI(args, argc, 1), self, other);
    if (!ib) return false;
    t->w = Physics_CurrentWorld();
    t->a = Physics_ObjectOf(ia);
    t->b = Physics_ObjectOf(ib);
    // A missing world is the likelier root of a missing body, so that message is preferred when
    // there is no world; otherwise the text is prefixed with the builtin's name.
    if (!t->a || !t->b)
    {
        if (t->w)
            VM_Error("%s: An instance does not have an associated physics representation", name);
        else
            VM_Error("%s", kNoWorld);
        return false;
    }
    return true;
}
// Kept apart from JointBodies so that the gear builtin can test its two joints between the body
// check and the world check.
bool JointWorld(const JointTargets& t)
{
    if (!t.w) VM_Error("%s", kNoWorld);
    return t.w != nullptr;
}

// Makes a create builtin. CALL is written with F(i) and B(i), which read script argument i as
// float or bool; arguments 0 and 1 are the instances, so its own values start at 2. The (void)
// lines keep a CALL that uses just one of the two from raising an unused warning. The
// short-circuit makes JointWorld run just after JointBodies has succeeded.
#define JOINT_CREATE(NAME, TEXT, CALL)                                                                       \
    void NAME(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)               \
    {                                                                                                        \
        JointTargets t;                                                                                      \
        if (!JointBodies(r, self, other, argc, args, TEXT, &t) || !JointWorld(t)) return;                    \
        auto F = [&](int32_t i) { return ArgF(args, argc, i); };                                             \
        auto B = [&](int32_t i) { return ArgB(args, argc, i); };                                             \
        (void)F;                                                                                             \
        (void)B;                                                                                             \
        RValue_SetReal(r, CALL);                                                                             \
    }
// The create functions take their flags first and their numbers afterwards, while scripts mix
// them, so the indices jump: the revolute joint takes flags 6, 9 and 10 and then numbers 2 to 5, 7
// and 8. Its two angles, arguments 4 and 5, are converted to radians here, 90 becoming about
// 1.5708. Lengths and points go through unscaled together with the world. The highest index used
// is one less than the registered count, 6 and 7 for the distance joint.
JOINT_CREATE(F_PhysicsJointDistanceCreate, "physics_joint_distance_create",
             PhysicsJoint_CreateDistance(t.w, t.a, t.b, B(6), F(2), F(3), F(4), F(5)))
JOINT_CREATE(F_PhysicsJointRopeCreate, "physics_rope_distance_create",
             PhysicsJoint_CreateRope(t.w, t.a, t.b, B(7), F(2), F(3), F(4), F(5), F(6)))
JOINT_CREATE(F_PhysicsJointRevoluteCreate, "physics_joint_revolute_create",
             PhysicsJoint_CreateRevolute(t.w, t.a, t.b, B(6), B(9), B(10), F(2), F(3), F(4) * kDegToRad,
                                         F(5) * kDegToRad, F(7), F(8)))
JOINT_CREATE(F_PhysicsJointPrismaticCreate, "physics_joint_prismatic_create",
             PhysicsJoint_CreatePrismatic(t.w, t.a, t.b, B(8), B(11), B(12), F(2), F(3), F(4), F(5), F(6), F(7),
                                          F(9), F(10)))
JOINT_CREATE(F_PhysicsJointPulleyCreate, "physics_joint_pulley_create",
             PhysicsJoint_CreatePulley(t.w, t.a, t.b, B(11), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9),
                                       F(10)))
JOINT_CREATE(F_PhysicsJointWheelCreate, "physics_joint_wheel_create",
             PhysicsJoint_CreateWheel(t.w, t.a, t.b, B(6), B(11), F(2), F(3), F(4), F(5), F(7), F(8), F(9),
                                      F(10)))
JOINT_CREATE(F_PhysicsJointWeldCreate, "physics_joint_weld_create",
             PhysicsJoint_CreateWeld(t.w, t.a, t.b, B(7), F(2), F(3), F(4), F(5), F(6)))
JOINT_CREATE(F_PhysicsJointFrictionCreate, "physics_joint_friction_create",
             PhysicsJoint_CreateFriction(t.w, t.a, t.b, B(6), F(2), F(3), F(4), F(5)))
#undef JOINT_CREATE

void F_PhysicsJointGearCreate(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    // Not made with JOINT_CREATE because arguments 2 and 3 are ids of existing joints, which have
    // to be resolved and checked first.
    JointTargets t;
    if (!JointBodies(r, self, other, argc, args, "physics_joint_gear_create", &t)) return;
    CPhysicsJoint* j1 = PhysicsJoint_Get(ArgI(args, argc, 2));
    CPhysicsJoint* j2 = PhysicsJoint_Get(ArgI(args, argc, 3));
    // One message serves for either joint, so it does not tell which of the two ids was wrong.
    if (!j1 || !j2) return VM_Error("A joint does not exist");
    // The world test comes last, just before the world is used.
    if (!JointWorld(t)) return;
    RValue_SetReal(r, PhysicsJoint_CreateGear(t.w, t.a, t.b, j1, j2, ArgF(args, argc, 4)));
}

// Resolves the joint id in argument 0 and reports an unknown one. The callers return on null
// without a message of their own.
CPhysicsJoint* Joint(const RValue* args, int32_t argc)
{
    CPhysicsJoint* j = PhysicsJoint_Get(ArgI(args, argc, 0));
    if (!j) VM_Error("A joint does not exist");
    return j;
}

void F_PhysicsJointEnableMotor(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsJoint* j = Joint(args, argc)) PhysicsJoint_EnableMotor(j, ArgB(args, argc, 1));
}

// Argument 1 selects which value is read and is passed on as a number. The result is 0 when the
// joint does not exist.
void F_PhysicsJointGetValue(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    if (CPhysicsJoint* j = Joint(args, argc)) RValue_SetReal(r, PhysicsJoint_GetValue(j, ArgI(args, argc, 1)));
}

// Same selector in argument 1 as for reading, with the new value in argument 2; no unit is
// converted on the way.
void F_PhysicsJointSetValue(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsJoint* j = Joint(args, argc)) PhysicsJoint_SetValue(j, ArgI(args, argc, 1), ArgF(args, argc, 2));
}

void F_PhysicsJointDelete(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Deleting needs the world as well as the joint, and the world is tested first, so a call with
    // neither reports the missing world.
    CPhysicsWorld* w = World();
    if (!w) return;
    // Used just as an existence test with its error message; PhysicsJoint_Delete takes the id and
    // not the pointer.
    if (!Joint(args, argc)) return;
    PhysicsJoint_Delete(w, ArgI(args, argc, 0));
}

// =============================================================================
// [SECTION] soft-body particles
// =============================================================================

constexpr float kRadToDeg = 180.0f / 3.1415927f;

// The world of a particle builtin, or null after "<name>() <no world>".
CPhysicsWorld* ParticleWorld(const char* name)
{
    // Works like World(), but puts the builtin's name in front of the message. The name is the
    // text passed in by the caller.
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) VM_Error("%s() %s", name, kNoWorld);
    return w;
}

// Colour bytes r, g, b from the colour's low three bytes, alpha from 0..1.
uint32_t ParticleColour(int32_t colour, float alpha)
{
    // Clamping keeps the later conversion to an integer in range, since converting a float that
    // does not fit is undefined in C++. NaN would pass through clamp, so non-finite values are
    // turned into 0 first. An alpha of 0.5 gives 127.5, which is cut to 127; an alpha of 2 gives
    // 255.
    const float a = std::isfinite(alpha) ? std::clamp(alpha * 255.0f, 0.0f, 255.0f) : 0.0f;
    // The mask removes what a script may have left in the top byte, so that it cannot mix with the
    // alpha. Colour 0x123456 with an alpha of 1 becomes 0xFF123456.
    return ((uint32_t)colour & 0xFFFFFFu) | (uint32_t)a << 24;
}

void F_PhysicsParticleCreate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // The result is -1 until Create answers, so a script can tell a missing world from a created
    // particle.
    RValue_SetReal(r, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_create");
    if (!w) return;
    const float s = w->m_scale;
    // Arguments 1 to 4 are lengths or lengths per time and are scaled to metres. The flag word in
    // 0 and the category in 7 pass unchanged, and colour 5 and alpha 6 are packed into one word.
    RValue_SetReal(r, w->GetParticles()->Create(ArgU(args, argc, 0), ArgF(args, argc, 1) * s, ArgF(args, argc, 2) * s,
                                                ArgF(args, argc, 3) * s, ArgF(args, argc, 4) * s,
                                                ParticleColour(ArgI(args, argc, 5), ArgF(args, argc, 6)),
                                                ArgI(args, argc, 7)));
}

void F_PhysicsParticleDelete(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_delete")) w->GetParticles()->Destroy(ArgI(args, argc, 0));
}

// Centre and radius are all lengths, so all three values are scaled; leaving the radius in pixels
// would make the region far too large or too small. The result is what DestroyInCircle gives back.
void F_PhysicsParticleDeleteRegionCircle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    CPhysicsWorld* w = ParticleWorld("physics_particle_delete_region_circle");
    if (!w) return;
    const float s = w->m_scale;
    RValue_SetReal(r, w->GetParticles()->DestroyInCircle(ArgF(args, argc, 0) * s, ArgF(args, argc, 1) * s,
                                                         ArgF(args, argc, 2) * s));
}

// All four values are scaled alike, and the result is 0 when there is no world.
void F_PhysicsParticleDeleteRegionBox(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    CPhysicsWorld* w = ParticleWorld("physics_particle_delete_region_box");
    if (!w) return;
    const float s = w->m_scale;
    RValue_SetReal(r, w->GetParticles()->DestroyInBox(ArgF(args, argc, 0) * s, ArgF(args, argc, 1) * s,
                                                      ArgF(args, argc, 2) * s, ArgF(args, argc, 3) * s));
}

// Takes its polygon from a ds_list of alternating x and y values. A missing list or one with fewer
// than two entries leaves the result at 0 and raises no error.
void F_PhysicsParticleDeleteRegionPoly(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    CPhysicsWorld* w = ParticleWorld("physics_particle_delete_region_poly");
    if (!w) return;
    const DsList* list = DsList_Get(ArgI(args, argc, 0));
    if (!list || list->Size() < 2) return;
    // Pairs of entries; an odd last entry is no point, and only the first 32 count.
    const int32_t n = std::min(list->Size() / 2, PHYSICS_PARTICLE_MAX_POLYGON);
    std::vector<PhysicsVec> points((size_t)n);
    // GetItem(2 * i) and GetItem(2 * i + 1) are one point's x and y, each read as if it were an
    // argument array with one entry, hence the index 0. A list of 7 entries gives 3 points and the
    // last entry is not read.
    for (int32_t i = 0; i < n; ++i)
        points[(size_t)i] = {VXGF(list->GetItem(2 * i), 0) * w->m_scale,
                             VXGF(list->GetItem(2 * i + 1), 0) * w->m_scale};
    RValue_SetReal(r, w->GetParticles()->DestroyInPolygon(points.data(), n));
}

// Flags are read with ArgU, so a missing value clears them to 0.
void F_PhysicsParticleSetFlags(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_set_flags"))
        w->GetParticles()->SetFlags(ArgI(args, argc, 0), ArgU(args, argc, 1));
}

void F_PhysicsParticleSetCategoryFlags(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_set_category_flags"))
        w->GetParticles()->SetCategoryFlags(ArgI(args, argc, 0), ArgU(args, argc, 1));
}

void F_PhysicsParticleSetGroupFlags(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // An unknown group is ignored without a message; just a missing world is reported.
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_set_group_flags"))
        if (PhysicsParticleGroup* g = w->GetParticles()->Group(ArgI(args, argc, 0))) g->flags = ArgU(args, argc, 1);
}

void F_PhysicsParticleGetGroupFlags(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Two failure values are in use: -1 stays when there is no world, and 0 is given when the
    // world has no such group.
    RValue_SetReal(r, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_get_group_flags"))
    {
        const PhysicsParticleGroup* g = w->GetParticles()->Group(ArgI(args, argc, 0));
        RValue_SetReal(r, g ? g->flags : 0);
    }
}

// First step of building a group. It fills the definition shared by the group builtins, a shape
// builtin then sets the outline, add_point extends it if it is a polygon, and
// physics_particle_group_end creates the group. The shape is not touched here, so one set earlier
// stays in force.
void F_PhysicsParticleGroupBegin(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_begin");
    if (!w) return;
    const float s = w->m_scale;
    // A reference into the particle system, so the assignments below last until the next call
    // changes them.
    PhysicsParticleGroupDef& d = w->GetParticles()->def;
    // Gathers the float arguments first so that all can be checked before one is stored. The
    // positions do not run in step with the arguments: values[0] to values[5] are arguments 2 to
    // 7, and values[6] is argument 10, because 8 and 9 are the colour and its alpha.
    const float values[] = {ArgF(args, argc, 2), ArgF(args, argc, 3), ArgF(args, argc, 4), ArgF(args, argc, 5),
                            ArgF(args, argc, 6), ArgF(args, argc, 7), ArgF(args, argc, 10)};
    // Returning on the first bad value leaves the definition as it was, never half updated. The
    // alpha is not in the list, since ParticleColour deals with non-finite values itself.
    for (float v : values)
        if (!Physics_Check(std::isfinite(v), "physics_particle_group_begin: the values must be finite")) return;
    d.flags = ArgU(args, argc, 0);
    d.groupFlags = ArgU(args, argc, 1);
    d.x = values[0] * s;
    d.y = values[1] * s;
    // The angle changes sign on the way in, so 90 degrees is stored as about -1.5708, whereas the
    // angular velocity below keeps its sign.
    d.angle = -values[2] * kDegToRad;
    d.vx = values[3] * s;
    d.vy = values[4] * s;
    d.angularVelocity = values[5] * kDegToRad;
    // Packs arguments 8 and 9 the same way as for a single particle.
    d.colour = ParticleColour(ArgI(args, argc, 8), ArgF(args, argc, 9));
    d.strength = values[6];
    d.category = ArgI(args, argc, 11);
}

void F_PhysicsParticleGroupCircle(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_circle");
    if (!w) return;
    // Writes into the shared definition, replacing whatever shape was set before. The points are
    // cleared so that corners of an earlier polygon or box do not stay behind.
    PhysicsParticleShape& shape = w->GetParticles()->def.shape;
    shape.kind = PhysicsParticleShape::Circle;
    shape.points.clear();
    // The absolute value makes a negative radius count as its positive size.
    shape.radius = std::fabs(ArgF(args, argc, 0) * w->m_scale);
}

void F_PhysicsParticleGroupBox(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_box");
    if (!w) return;
    // Half width and half height. Zero is replaced by 1 pixel before scaling so that the box never
    // loses its area that way, and negative sizes lose their sign: 0 with a scale of 0.1 gives
    // 0.1, and -20 gives 2.
    float hw = ArgF(args, argc, 0), hh = ArgF(args, argc, 1);
    hw = std::fabs(hw == 0 ? 1 : hw) * w->m_scale;
    hh = std::fabs(hh == 0 ? 1 : hh) * w->m_scale;
    // A box is stored as an ordinary polygon with four corners around the origin, and the
    // assignment drops earlier points. As its kind is Polygon, physics_particle_group_add_point
    // would add to these corners.
    PhysicsParticleShape& shape = w->GetParticles()->def.shape;
    shape.kind = PhysicsParticleShape::Polygon;
    shape.points = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
}

// Starts an empty outline. It has to be called before the points are added, because it clears the
// list, and because add_point ignores a shape that is not a polygon.
void F_PhysicsParticleGroupPolygon(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_polygon");
    if (!w) return;
    PhysicsParticleShape& shape = w->GetParticles()->def.shape;
    shape.kind = PhysicsParticleShape::Polygon;
    shape.points.clear();
}

void F_PhysicsParticleGroupAddPoint(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_add_point");
    if (!w) return;
    PhysicsParticleShape& shape = w->GetParticles()->def.shape;
    // A circle takes no points, and a full polygon takes no more: extra points are dropped
    // silently, and the group can still be finished with those it has.
    if (shape.kind != PhysicsParticleShape::Polygon || (int32_t)shape.points.size() >= PHYSICS_PARTICLE_MAX_POLYGON)
        return;
    shape.points.push_back({ArgF(args, argc, 0) * w->m_scale, ArgF(args, argc, 1) * w->m_scale});
}

// Takes no arguments, because the group is described by the shared definition that the earlier
// group calls filled in. The result is the value EndGroup gives, or -1 without a world.
void F_PhysicsParticleGroupEnd(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_group_end"))
        RValue_SetReal(r, w->GetParticles()->EndGroup());
}

// The two group ids are passed in script order, which matters if one group is to be merged into
// the other.
void F_PhysicsParticleGroupJoin(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_group_join"))
        w->GetParticles()->JoinGroups(ArgI(args, argc, 0), ArgI(args, argc, 1));
}

void F_PhysicsParticleGroupDelete(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_group_delete"))
        w->GetParticles()->DeleteGroup(ArgI(args, argc, 0));
}

// The sprite argument of the draw builtins; null (reported) for a missing one.
CSprite* ParticleSprite(const RValue* args, int32_t argc)
{
    // The sprite is argument 2 in both draw builtins, and a shorter call gives null before that
    // argument is read.
    if (argc <= 2) return nullptr;
    // The slot table makes a deleted sprite's handle a reported one too.
    return Sprite_Get(Arg_GetRefInRange(args, 2, kSpriteRef, Sprite_SlotCount(),
                                        reinterpret_cast<const void* const*>(Sprite_Slots()), false, false));
}

void F_PhysicsParticleDraw(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particles_draw");
    if (!w) return;
    // A null sprite ends the call without drawing. The last argument is null because this form has
    // no scale, angle, colour or alpha to apply; the extended form passes a filled struct there.
    if (CSprite* sprite = ParticleSprite(args, argc))
        PhysicsParticle_Draw(*w->GetParticles(), w->m_scale, ArgU(args, argc, 0), ArgI(args, argc, 1), sprite,
                             ArgI(args, argc, 3), nullptr);
}

void F_PhysicsParticleDrawExt(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    CPhysicsWorld* w = ParticleWorld("physics_particle_draw_ext");
    if (!w) return;
    CSprite* sprite = ParticleSprite(args, argc);
    // Tested before the extra arguments are read, as nothing can be drawn without a sprite.
    if (!sprite) return;
    PhysicsParticleDrawExt ext;
    ext.xscale = ArgF(args, argc, 4);
    ext.yscale = ArgF(args, argc, 5);
    // The drawing struct takes radians, and the sign is kept.
    ext.angle = ArgF(args, argc, 6) * kDegToRad;
    ext.colour = (uint32_t)ArgI(args, argc, 7);
    ext.alpha = ArgF(args, argc, 8);
    // A NaN or an infinity in one of the four floats skips the draw without a message. The colour
    // is an integer and needs no such test.
    if (!Physics_Finite({ext.xscale, ext.yscale, ext.angle, ext.alpha})) return;
    PhysicsParticle_Draw(*w->GetParticles(), w->m_scale, ArgU(args, argc, 0), ArgI(args, argc, 1), sprite,
                         ArgI(args, argc, 3), &ext);
}

void F_PhysicsParticleCount(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Keeps a missing world, -1, apart from a world with no particles, 0.
    RValue_SetReal(r, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_count")) RValue_SetReal(r, w->GetParticles()->Count());
}

// The buffer argument i of the data builtins (numbers accepted as handles).
IBuffer* ParticleBuffer(const RValue* args, int32_t argc, int32_t i)
{
    // A missing argument becomes index -1, so it takes the same path through Buffer_Get and the
    // null test as a bad handle.
    const int32_t index = i < argc ? Arg_GetRefIndex(args, i, BUFFER_REF_TYPE, false) : -1;
    IBuffer* b = Buffer_Get(index);
    if (!b) VM_Error("Illegal Buffer Index");
    return b;
}

// The data goes into the buffer and not into the result, which stays -1 also when the write was
// done. The range covers particle 0 up to the current count, with the count itself as the
// exclusive end.
void F_PhysicsParticleGetData(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_data");
    if (!w) return;
    IBuffer* b = ParticleBuffer(args, argc, 0);
    if (b)
        PhysicsParticle_WriteData(*w->GetParticles(), w->m_scale, b, ArgU(args, argc, 1), 0,
                                  w->GetParticles()->Count());
}

void F_PhysicsParticleGetDataParticle(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_get_data_particle");
    if (!w) return;
    // The buffer moves to argument 1 here, because argument 0 is the particle index; the flag word
    // follows at 2.
    IBuffer* b = ParticleBuffer(args, argc, 1);
    const int32_t i = ArgI(args, argc, 0);
    // The range for one particle is i to i + 1, so the largest int is refused first, as adding 1
    // to it would overflow, which is undefined for signed numbers.
    if (b && i < INT32_MAX)
        PhysicsParticle_WriteData(*w->GetParticles(), w->m_scale, b, ArgU(args, argc, 2), i, i + 1);
}

void F_PhysicsParticleGroupCount(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (CPhysicsWorld* w = ParticleWorld("physics_particle_group_count"))
    {
        // An invalid group counts 0 particles, while a missing world leaves -1.
        const PhysicsParticleGroup* g = w->GetParticles()->Group(ArgI(args, argc, 0));
        RValue_SetReal(r, g ? g->count : 0);
    }
}

void F_PhysicsParticleGroupGetData(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    CPhysicsWorld* w = ParticleWorld("physics_particle_group_get_data");
    if (!w) return;
    // A bad buffer is reported by ParticleBuffer, while a bad group is passed over in silence, and
    // either one prevents the write.
    IBuffer* b = ParticleBuffer(args, argc, 1);
    const PhysicsParticleGroup* g = w->GetParticles()->Group(ArgI(args, argc, 0));
    // A group's particles are addressed as one run: with first = 10 and count = 5 the range goes
    // from 10 to 15, the end not included.
    if (b && g)
        PhysicsParticle_WriteData(*w->GetParticles(), w->m_scale, b, ArgU(args, argc, 2), g->first,
                                  g->first + g->count);
}

// The group queries: -1, then the answer (0 for an invalid group).
#define GROUP_QUERY(NAME, TEXT, EXPR)                                                                        \
    void NAME(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                         \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        CPhysicsWorld* w = ParticleWorld(TEXT);                                                              \
        if (!w) return;                                                                                      \
        CPhysicsParticles& p = *w->GetParticles();                                                           \
        const int32_t g = ArgI(args, argc, 0);                                                               \
        const PhysicsParticleGroup* group = p.Group(g);                                                      \
        float x = 0, y = 0;                                                                                  \
        (void)x, (void)y, (void)group;                                                                       \
        RValue_SetReal(r, EXPR);                                                                             \
    }
// Mass and inertia are given as they are. For the centre and the velocity the comma expression
// first lets the call fill x and y and then takes one of them, divided by the scale to get back to
// pixels: 3.2 at a scale of 0.1 gives 32. The order inside the brackets matters, since x and y are
// 0 until the call has run. Angles and angular velocity are turned into degrees.
GROUP_QUERY(F_PhysicsParticleGroupGetMass, "physics_particle_group_get_mass", p.GroupMass(g))
GROUP_QUERY(F_PhysicsParticleGroupGetInertia, "physics_particle_group_get_inertia", p.GroupInertia(g))
GROUP_QUERY(F_PhysicsParticleGroupGetCentreX, "physics_particle_group_get_centre_x",
            (p.GroupCentre(g, &x, &y), x / w->m_scale))
GROUP_QUERY(F_PhysicsParticleGroupGetCentreY, "physics_particle_group_get_centre_y",
            (p.GroupCentre(g, &x, &y), y / w->m_scale))
GROUP_QUERY(F_PhysicsParticleGroupGetVelX, "physics_particle_group_get_vel_x",
            (p.GroupVelocity(g, &x, &y), x / w->m_scale))
GROUP_QUERY(F_PhysicsParticleGroupGetVelY, "physics_particle_group_get_vel_y",
            (p.GroupVelocity(g, &x, &y), y / w->m_scale))
GROUP_QUERY(F_PhysicsParticleGroupGetAngVel, "physics_particle_group_get_ang_vel",
            p.GroupAngularVelocity(g) * kRadToDeg)
GROUP_QUERY(F_PhysicsParticleGroupGetX, "physics_particle_group_get_x", group ? group->x / w->m_scale : 0.0f)
GROUP_QUERY(F_PhysicsParticleGroupGetY, "physics_particle_group_get_y", group ? group->y / w->m_scale : 0.0f)
GROUP_QUERY(F_PhysicsParticleGroupGetAngle, "physics_particle_group_get_angle",
            group ? group->angle * kRadToDeg : 0.0f)
#undef GROUP_QUERY

#define PARTICLE_SETTING_GET(NAME, TEXT, EXPR)                                                               \
    void NAME(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)                                   \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (CPhysicsWorld* w = ParticleWorld(TEXT)) RValue_SetReal(r, EXPR);                                 \
    }
PARTICLE_SETTING_GET(F_PhysicsParticleGetMaxCount, "physics_particle_max_count", w->GetParticles()->maxCount)
PARTICLE_SETTING_GET(F_PhysicsParticleGetRadius, "physics_particle_radius", w->GetParticles()->radius / w->m_scale)
PARTICLE_SETTING_GET(F_PhysicsParticleGetDensity, "physics_particle_density", w->GetParticles()->density)
PARTICLE_SETTING_GET(F_PhysicsParticleGetDamping, "physics_particle_damping", w->GetParticles()->damping)
PARTICLE_SETTING_GET(F_PhysicsParticleGetGravityScale, "physics_particle_gravity_scale",
                     w->GetParticles()->gravityScale)
#undef PARTICLE_SETTING_GET

// The settings a step divides by or sizes its grid with must be positive; the
// others finite.
#define PARTICLE_SETTING_SET(NAME, TEXT, CHECK, STATEMENT)                                                   \
    void NAME(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                           \
    {                                                                                                        \
        CPhysicsWorld* w = ParticleWorld(TEXT);                                                              \
        if (!w) return;                                                                                      \
        CPhysicsParticles& p = *w->GetParticles();                                                           \
        const float v = ArgF(args, argc, 0);                                                                 \
        (void)v;                                                                                             \
        if (!Physics_Check(CHECK, TEXT ": the value is out of range")) return;                               \
        STATEMENT;                                                                                           \
    }
PARTICLE_SETTING_SET(F_PhysicsParticleSetMaxCount, "physics_particle_set_max_count", ArgI(args, argc, 0) >= 0,
                     p.maxCount = ArgI(args, argc, 0))
PARTICLE_SETTING_SET(F_PhysicsParticleSetRadius, "physics_particle_set_radius",
                     std::isfinite(v * w->m_scale) && v * w->m_scale > 0, p.radius = v * w->m_scale)
PARTICLE_SETTING_SET(F_PhysicsParticleSetDensity, "physics_particle_set_density", std::isfinite(v) && v > 0,
                     p.density = v)
PARTICLE_SETTING_SET(F_PhysicsParticleSetDamping, "physics_particle_set_damping", std::isfinite(v), p.damping = v)
PARTICLE_SETTING_SET(F_PhysicsParticleSetGravityScale, "physics_particle_set_gravity_scale", std::isfinite(v),
                     p.gravityScale = v)
#undef PARTICLE_SETTING_SET

// =============================================================================
// [SECTION] registration
// =============================================================================

const BuiltinEntry kPhysicsBuiltins[] = {
    {"physics_world_create", F_PhysicsWorldCreate, 1},
    {"physics_world_gravity", F_PhysicsWorldGravity, 2},
    {"physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_PhysicsWorldDrawDebug, 1},
    {"physics_pause_enable", F_PhysicsPauseEnable, 1},
    {"physics_draw_debug", F_PhysicsDrawDebug, 0},
    {"physics_debug", F_PhysicsDebug, 1},
    {"physics_fixture_create", F_PhysicsFixtureCreate, 0},
    {"physics_fixture_delete", F_PhysicsFixtureDelete, 1},
    {"physics_fixture_set_kinematic", F_PhysicsFixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_PhysicsFixtureSetAwake, 2},
    {"physics_fixture_set_density", F_PhysicsFixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_PhysicsFixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_PhysicsFixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_PhysicsFixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_PhysicsFixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_PhysicsFixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_PhysicsFixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_PhysicsFixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_PhysicsFixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_PhysicsFixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_PhysicsFixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_PhysicsFixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_PhysicsFixtureAddPoint, 3},
    {"physics_fixture_bind", F_PhysicsFixtureBind, 2},
    {"physics_fixture_bind_ext", F_PhysicsFixtureBindExt, 4},
    {"physics_apply_force", F_PhysicsApplyForce, 4},
    {"physics_apply_impulse", F_PhysicsApplyImpulse, 4},
    {"physics_apply_local_force", F_PhysicsApplyLocalForce, 4},
    {"physics_apply_local_impulse", F_PhysicsApplyLocalImpulse, 4},
    {"physics_apply_torque", F_PhysicsApplyTorque, 1},
    {"physics_apply_angular_impulse", F_PhysicsApplyAngularImpulse, 1},
    {"physics_mass_properties", F_PhysicsMassProperties, 4},
    {"physics_test_overlap", F_PhysicsTestOverlap, 4},
    {"physics_remove_fixture", F_PhysicsRemoveFixture, 2},
    {"physics_get_friction", F_PhysicsGetFriction, 1},
    {"physics_get_density", F_PhysicsGetDensity, 1},
    {"physics_get_restitution", F_PhysicsGetRestitution, 1},
    {"physics_set_friction", F_PhysicsSetFriction, 2},
    {"physics_set_density", F_PhysicsSetDensity, 2},
    {"physics_set_restitution", F_PhysicsSetRestitution, 2},
    {"physics_raycast", F_PhysicsRaycast, 5},
    {"physics_joint_distance_create", F_PhysicsJointDistanceCreate, 7},
    {"physics_joint_rope_create", F_PhysicsJointRopeCreate, 8},
    {"physics_joint_revolute_create", F_PhysicsJointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_PhysicsJointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_PhysicsJointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_PhysicsJointWheelCreate, 12},
    {"physics_joint_weld_create", F_PhysicsJointWeldCreate, 8},
    {"physics_joint_friction_create", F_PhysicsJointFrictionCreate, 7},
    {"physics_joint_gear_create", F_PhysicsJointGearCreate, 5},
    {"physics_joint_enable_motor", F_PhysicsJointEnableMotor, 2},
    {"physics_joint_get_value", F_PhysicsJointGetValue, 2},
    {"physics_joint_set_value", F_PhysicsJointSetValue, 3},
    {"physics_joint_delete", F_PhysicsJointDelete, 1},
    {"physics_particle_create", F_PhysicsParticleCreate, 8},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 1},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 2},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 0},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 2},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9},
    {"physics_particle_count", F_PhysicsParticleCount, 0},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 3},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
};
} // namespace

// Hands over the whole table at once, so the order of its rows is the order of registration. A
// row's count includes the fixture, joint or group id where there is one. physics_raycast is
// listed with its 5 required arguments, and its two optional ones are found through argc.
void InitPhysicsFunctions()
{
    Function_AddTable(kPhysicsBuiltins);
}
