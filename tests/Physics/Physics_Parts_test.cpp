// The physics world's parts driven directly: sub-steps, categories, fixtures and
// binding, bodies and joints, ray casts against analytic answers
// (physics_expected.py), the debug view's primitives, the builtins' order, and a
// table of hostile inputs that must give messages and never reach Box2D's
// assertions.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Fixture.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "harness/RegistryOrder.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// A game of `count` objects (O0, O1, ...); those below `withEvents` have a
// collision event with object 0 that prints "hit".
std::string Objects(int count, int withEvents)
{
    // The entry pushes the text, converts it to a variant, calls the builtin with one argument and
    // drops its result, so each run of a collision event leaves one "hit" in the game's output.
    std::string s = ".code hit\n    push.s \"hit\"\n    conv.s.v\n    call.i show_debug_message 1\n    popnull.v\n"
                    "    exit.i\n.end\n";
    for (int i = 0; i < count; ++i)
    {
        s += ".object O" + std::to_string(i) + "\n";
        // Object 0 counts as below the limit too, so with `withEvents` at 1 or more it has a
        // collision event with itself. Objects(3, 2) gives events to O0 and O1 and none to O2.
        if (i < withEvents) s += "    .event collision O0 hit\n";
        s += ".endobject\n";
    }
    return s;
}

// The text of the last script error, and a clean error state for the next.
std::string TakeError()
{
    // The text is copied before the reset, so the returned string does not depend on what the
    // reset does to the shared error buffer. With no error so far the result is empty, and a
    // search for a message in it fails.
    const std::string text = g_pLastErrorText ? g_pLastErrorText->Text() : "";
    Error_ResetForRestart();
    g_PendingRoomCode = -1; // an error shown outside an event ends the game at the next switch
    return text;
}

class PhysicsParts : public ::testing::Test
{
  protected:
    // Returns void because ASSERT_TRUE can only be used in a function that returns nothing. The
    // game must exist before the room, and the room before the world that hangs on it.
    void Load(int objects, int withEvents)
    {
        Error_ResetForRestart();
        game = std::make_unique<testgame::Game>(Objects(objects, withEvents));
        ASSERT_TRUE(game->ok()) << game->error();
        testgame::StandInRoom();
        // The arguments are the update speed in steps per second and the metres per pixel, so an
        // instance at x = 50 has its body at 5 m. The room holds the world and `world` is only a
        // shortcut to it.
        Room_Current()->m_pPhysicsWorld = new CPhysicsWorld(60, 0.1f);
        world = Room_Current()->m_pPhysicsWorld;
        // A new world starts with gravity (0, 10), which the sub-step test relies on. The other
        // tests want bodies that stay where they were put, so gravity is taken away here.
        world->SetGravity(0, 0);
    }
    void TearDown() override
    {
        // The world goes first, while the game and its instances still exist, then the fixture
        // definitions, and the game last. The room is tested because Load may have stopped before
        // there was one.
        if (Room_Current()) Physics_DestroyRoomWorld(Room_Current());
        // A test may have deleted one of these definitions itself, as the fixture point test does.
        // Ids are not reused, so a second delete of the same id cannot hit another definition.
        for (int32_t id : fixtures)
            PhysicsFixture_Delete(id);
        // The debug switch outlives a test, and the hostile input test ends with it on. Turning it
        // off here keeps messages that depend on it out of the next test.
        Physics_SetDebug(false);
        TakeError();
        game.reset();
    }
    // Makes a box definition from half sizes in metres: Box(2, 1, 0) is 40 by 20 pixels at the
    // scale used here. A density of 0 gives a static body when it is the first fixture bound, a
    // density above 0 a dynamic one. The id is recorded for TearDown, so callers must not delete
    // through the pointer.
    CPhysicsFixture* Box(float hw, float hh, float density)
    {
        CPhysicsFixture* f = PhysicsFixture_Create();
        fixtures.push_back(f->m_id);
        f->SetBoxShape(hw, hh);
        f->m_density = density;
        return f;
    }
    // The circle's counterpart of Box, with the radius in metres: Circle(2, 0) is 20 pixels in
    // radius and makes a static body.
    CPhysicsFixture* Circle(float r, float density)
    {
        CPhysicsFixture* f = PhysicsFixture_Create();
        fixtures.push_back(f->m_id);
        f->SetCircleShape(r);
        f->m_density = density;
        return f;
    }
    // The position is in pixels and must be set before a fixture is bound, because binding reads
    // it to place the body. Setting i_x or i_y later does not stand in for that.
    CInstance* Make(int32_t object, float x, float y)
    {
        CInstance* i = Instance_Create(object, -1);
        i->i_x = x;
        i->i_y = y;
        return i;
    }
    std::unique_ptr<testgame::Game> game;
    // Borrowed from the current room. A test that replaces the room's world must assign this
    // again, or it points at a destroyed one.
    CPhysicsWorld* world = nullptr;
    // Ids rather than pointers, so that an entry whose definition is already gone does no harm.
    std::vector<int32_t> fixtures;
};
} // namespace

// Sub-steps per frame follow update speed / frame rate: the body matches a Box2D
// world stepped here with the time steps the world must take.
TEST_F(PhysicsParts, SubStepsFollowTheUpdateSpeedAndFrameRate)
{
    struct Case
    {
        int32_t updateSpeed, fps;
        // The time steps, in seconds, that one frame must be cut into, in order.
        std::vector<float> steps;
    };
    // Each list adds up to one frame. An update speed of 90 at 60 frames is 1.5 steps: a whole
    // 1/90 and half of one, 1/90 + 1/180 = 1/60. A speed of 30 gives half a step, (1/30) * 0.5.
    // These are written as products, not as 1/60, because the results are compared for exact
    // equality and the rounding must match. Speed 0 takes no step at all.
    const Case cases[] = {
        {60, 60, {1.0f / 60}},
        {30, 60, {(1.0f / 30) * 0.5f}},
        {60, 30, {1.0f / 60, 1.0f / 60}},
        {90, 60, {1.0f / 90, (1.0f / 90) * 0.5f}},
        {0, 60, {}},
    };
    Load(1, 0);
    for (const Case& c : cases)
    {
        // Each case needs a new world, since the update speed is given at construction. It keeps
        // its starting gravity of (0, 10), which the direct world below copies.
        Physics_DestroyRoomWorld(Room_Current());
        world = Room_Current()->m_pPhysicsWorld = new CPhysicsWorld(c.updateSpeed, 0.1f);
        CInstance* inst = Make(0, 50, 50);
        // The radius differs from the direct circle's 0.1. That has no effect here, because a body
        // falling freely without contacts moves the same at any size. The density must be above 0,
        // or the body would be static and not fall.
        ASSERT_EQ(world->BindFixture(Circle(1, 1), inst, false, 0, 0), 0);
        b2World direct(b2Vec2(0, 10));
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        // Written as the same product of floats as the scaled instance position, so both bodies
        // start from identical bits.
        bd.position.Set(50 * 0.1f, 50 * 0.1f);
        b2Body* body = direct.CreateBody(&bd);
        b2CircleShape circle;
        circle.m_radius = 0.1f;
        body->CreateFixture(&circle, 1.0f);
        for (int frame = 0; frame < 10; ++frame)
        {
            // One call stands for one frame and may step the library several times or not at all.
            // The inner loop replays those steps by hand.
            world->Update(c.fps, false);
            for (float dt : c.steps)
                direct.Step(dt, 10, 10);
        }
        // Compared without tolerance: the same library with the same start and the same sequence
        // of steps must give the same float, so one step too many, too few or of another length
        // shows up.
        EXPECT_EQ(Physics_ObjectOf(inst)->m_body->GetPosition().y, body->GetPosition().y)
            << c.updateSpeed << " at " << c.fps;
        // After the steps the body's position is written back to the instance in pixels, that is
        // metres divided by 0.1. In the case without steps 5 m still comes back as 50.
        EXPECT_EQ(inst->i_y, body->GetPosition().y / 0.1f) << c.updateSpeed << " at " << c.fps;
        Instance_DestroyOne(inst, false, false);
        // The physics side is released while the world that owns the body still exists, because
        // the next case begins by destroying that world.
        Physics_ReleaseInstance(inst);
    }
}

TEST_F(PhysicsParts, APausedWorldNeitherStepsNorSyncsAndStillGravityWakesOnlyWhenNotZero)
{
    Load(1, 0);
    CInstance* inst = Make(0, 10, 10);
    world->BindFixture(Circle(1, 1), inst, false, 0, 0);
    b2Body* body = Physics_ObjectOf(inst)->m_body;
    // Gravity is set so that a step, had one been taken, would move the body. Without it the check
    // on the paused world would pass either way.
    world->SetGravity(0, 10);
    world->m_paused = true;
    world->Update(60, false);
    // 10 pixels at 0.1 m is 1 m, the place where the body was bound.
    EXPECT_EQ(body->GetPosition().y, 1.0f);
    world->m_paused = false;
    // Box2D leaves a sleeping body out of its simulation, so new gravity has no effect on it
    // unless it is woken. Zero gravity gives no reason to wake it, and the two checks below
    // separate these cases.
    body->SetAwake(false);
    world->SetGravity(0, 0);
    EXPECT_FALSE(body->IsAwake());
    world->SetGravity(0, 5);
    EXPECT_TRUE(body->IsAwake());
}

// A 33rd object with collision events gets no category: the error, category 0
// and mask 0, and it collides with nothing. Masks linked after a fixture exists
// are carried into it, so binding order does not matter.
TEST_F(PhysicsParts, TheThirtyThirdCategoryIsRefusedAndCollidesWithNothing)
{
    // All 33 objects have an event with O0, so each of them wants a category. A category is one
    // bit of a 32-bit word, which leaves one object without.
    Load(33, 33);
    std::vector<CInstance*> insts;
    for (int i = 0; i < 32; ++i)
    {
        // Object numbers start at 1 to keep O0 for last. The boxes are 100 pixels wide and only 50
        // apart, so neighbours overlap, but no event links them and they print nothing.
        insts.push_back(Make(i + 1, 1000 + 50.0f * i, 0));
        ASSERT_GE(world->BindFixture(Box(5, 5, 1), insts.back(), false, 0, 0), 0);
    }
    // O0 is the partner of every one of them: its own slot is the 33rd.
    Error_ResetForRestart();
    // Placed on the very spot of the first box, so that only the filter can keep the two apart.
    // The error was reset just before, so the text read below can only come from this binding.
    CInstance* zero = Make(0, 1000, 0);
    world->BindFixture(Box(5, 5, 0), zero, false, 0, 0);
    EXPECT_NE(TakeError().find("Unable to assign a collision category for object O0.\nConsider using parenting"),
              std::string::npos);
    // The filter values are read from the data attached to the library's fixture, which are the
    // ones that decide about contacts.
    const PhysicsFixtureData* d = Physics_FixtureData(Physics_ObjectOf(zero)->m_body->GetFixtureList());
    EXPECT_EQ(d->category, 0u);
    EXPECT_EQ(d->mask, 0u);
    // It overlaps the first box, yet no contact and no event.
    game->ClearOutput();
    // One step is enough: Box2D looks for new contacts within it, and with no gravity the overlap
    // lasts.
    world->Update(60, false);
    EXPECT_EQ(game->OutputText().find("hit"), std::string::npos) << game->OutputText();
    EXPECT_EQ(Physics_ObjectOf(zero)->m_body->GetContactList(), nullptr);
}

TEST_F(PhysicsParts, ObjectsWithoutCollisionEventsNeverCollideAndLateMasksAreRefiltered)
{
    // All three instances are placed at the origin, so every pair overlaps and only categories and
    // masks tell them apart.
    Load(3, 2); // O0, O1 with events against O0; O2 without any
    CInstance* a = Make(0, 0, 0);
    world->BindFixture(Box(5, 5, 1), a, false, 0, 0);
    CInstance* loner = Make(2, 0, 0);
    world->BindFixture(Box(5, 5, 1), loner, false, 0, 0);
    CInstance* b = Make(1, 0, 0); // bound after a: links a's mask later
    world->BindFixture(Box(5, 5, 1), b, false, 0, 0);
    // Both are read after the last binding. When a was bound, the fixture of b did not exist yet,
    // so the bit of b in the mask of a proves that the mask was carried into a fixture already
    // made.
    const PhysicsFixtureData* da = Physics_FixtureData(Physics_ObjectOf(a)->m_body->GetFixtureList());
    const PhysicsFixtureData* db = Physics_FixtureData(Physics_ObjectOf(b)->m_body->GetFixtureList());
    // Box2D's usual filter needs both directions: the mask of each fixture must contain the
    // category of the other. One missing bit would be enough to prevent the contact.
    EXPECT_NE(da->mask & db->category, 0u);
    EXPECT_NE(db->mask & da->category, 0u);
    game->ClearOutput();
    world->Update(60, false);
    // The object without events lies on top of two others and still gets no contact, while the
    // same step prints "hit" for the linked pair.
    EXPECT_EQ(Physics_ObjectOf(loner)->m_body->GetContactList(), nullptr);
    EXPECT_NE(game->OutputText().find("hit"), std::string::npos) << game->OutputText();
}

TEST_F(PhysicsParts, FixturePointsFollowThePolygonAndChainRules)
{
    Load(1, 0);
    CPhysicsFixture* f = PhysicsFixture_Create();
    fixtures.push_back(f->m_id);
    CPhysicsFixture* g = PhysicsFixture_Create();
    fixtures.push_back(g->m_id);
    // Ids grow with each creation. The definition deleted next has the highest id so far, which is
    // the one a scheme that reuses ids would hand out again.
    EXPECT_GT(g->m_id, f->m_id);
    const int32_t gone = g->m_id;
    EXPECT_EQ(PhysicsFixture_Delete(gone), 1);
    EXPECT_EQ(PhysicsFixture_Get(gone), nullptr);
    CPhysicsFixture* h = PhysicsFixture_Create();
    fixtures.push_back(h->m_id);
    EXPECT_GT(h->m_id, gone) << "ids are never reused";

    // Choosing a shape also empties the list of points, so one definition can be used again and
    // again below.
    f->SetPolygonShape();
    EXPECT_EQ(f->AddPoint(0, 0), 1);
    EXPECT_EQ(f->AddPoint(1, 0), 1);
    // From (0, 0) by (1, 0) to (1, 1) the cross product of the two edges is 1 * 1 - 0 * 0 = 1. A
    // positive turn is what the polygon rule accepts.
    EXPECT_EQ(f->AddPoint(1, 1), 1); // clockwise on screen (y down)
    f->SetPolygonShape();
    f->AddPoint(0, 0);
    f->AddPoint(1, 1);
    // Here the edges are (1, 1) and (0, -1), with the cross product 1 * -1 - 1 * 0 = -1, so the
    // turn goes the wrong way. It is noticed at the third point, the first at which there is a
    // turn to judge.
    EXPECT_EQ(f->AddPoint(1, 0), 0);
    EXPECT_NE(TakeError().find("ERROR: The polygon shape for fixture " + std::to_string(f->m_id) +
                               " is concave or ordered anti-clockwise"),
              std::string::npos);
    // A count of 3 also shows that the second SetPolygonShape dropped the three points added
    // before it.
    EXPECT_EQ(f->m_points.size(), 3u) << "the refused point stays";

    // An octagon takes 8 points; the 9th is refused.
    f->SetPolygonShape();
    // 0.785398 is an eighth of a full turn in radians. Increasing angles keep every turn positive,
    // so these points are accepted up to Box2D's limit of 8 vertices.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f->AddPoint(cosf(i * 0.785398f), sinf(i * 0.785398f)), 1) << i;
    EXPECT_EQ(f->AddPoint(0, 0), 0);

    // A chain has neither the limit of 8 nor the rule on turns: 40 points in one straight line are
    // fine. The argument false leaves it open.
    f->SetChainShape(false);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(f->AddPoint((float)i, 0), 1);
    CInstance* inst = Make(0, 0, 0);
    EXPECT_EQ(world->BindFixture(f, inst, false, 0, 0), 0);
    // An open chain has one child edge between each pair of neighbouring points, so 40 points give
    // 39. Closed into a loop it would have 40.
    EXPECT_EQ(Physics_ObjectOf(inst)->m_body->GetFixtureList()->GetShape()->GetChildCount(), 39);

    // Too few polygon points: the message, and nothing is bound.
    f->SetPolygonShape();
    // A polygon needs at least 3 points. Two are accepted one by one, since more could follow, and
    // only binding can tell that the shape is unfinished.
    f->AddPoint(0, 0);
    f->AddPoint(1, 0);
    EXPECT_EQ(world->BindFixture(f, inst, false, 0, 0), -1);
    EXPECT_NE(TakeError().find("Too few vertices in polygon shape fixture for O0"), std::string::npos);
}

TEST_F(PhysicsParts, BindingChoosesTheBodyTypeNumbersFixturesAndRotatesOffsets)
{
    Load(1, 0);
    CInstance* still = Make(0, 0, 0);
    CInstance* moving = Make(0, 100, 0);
    world->BindFixture(Box(1, 1, 0), still, false, 0, 0);
    // The return value is the fixture's number on this instance, counted from 0. It is the number
    // that SetFriction and SetDensity take further down, and not the id of the definition.
    EXPECT_EQ(world->BindFixture(Box(1, 1, 0.5f), moving, false, 0, 0), 0);
    EXPECT_EQ(Physics_ObjectOf(still)->m_body->GetType(), b2_staticBody);
    EXPECT_EQ(Physics_ObjectOf(moving)->m_body->GetType(), b2_dynamicBody);
    // A second fixture keeps the body's type; ids count on.
    EXPECT_EQ(world->BindFixture(Box(1, 1, 0), moving, false, 0, 0), 1);
    EXPECT_EQ(world->BindFixture(Box(1, 1, 0), moving, false, 0, 0), 2);
    EXPECT_EQ(Physics_ObjectOf(moving)->m_body->GetType(), b2_dynamicBody);

    // Offset (10, 0) at image angle 90: the shape moves by R(10, 0) = (0, -10) px.
    CInstance* turned = Make(0, 200, 200);
    // Must come before the binding, which reads the angle to turn both the body and the offset.
    turned->i_imageangle = 90;
    CPhysicsFixture* c = Circle(2, 1);
    world->BindFixture(c, turned, false, 10, 0);
    const auto* shape =
        static_cast<const b2CircleShape*>(Physics_ObjectOf(turned)->m_body->GetFixtureList()->GetShape());
    EXPECT_NEAR(shape->m_p.x, 0, 1e-5);
    // Image angles run anticlockwise on a screen whose y points down, so 90 degrees takes (10, 0)
    // to (0, -10) pixels, and the scale of 0.1 makes that -1 m.
    EXPECT_NEAR(shape->m_p.y, -1.0f, 1e-5);
    // The offset goes into the body's own shape. If it were written into the definition, a second
    // instance bound with it would inherit the shift.
    EXPECT_EQ(static_cast<const b2CircleShape*>(c->Shape())->m_p.y, 0) << "the definition stays";
    // The body's angle is the image angle turned the other way; the sync brings it back.
    EXPECT_NEAR(Physics_ObjectOf(turned)->m_body->GetAngle(), -3.1415927f / 2, 1e-6);
    world->Update(60, false);
    EXPECT_NEAR(turned->i_imageangle, 90, 1e-4);

    // Setting the density recomputes the mass; friction does not.
    CPhysicsObject* po = Physics_ObjectOf(moving);
    // The box of 2 by 2 m has an area of 4, so at density 0.5 it weighs 2, and the two fixtures of
    // density 0 add nothing. Density 2 on fixture 0 raises that to 8.
    const float mass = po->m_body->GetMass();
    po->SetFriction(0, 0.9f);
    EXPECT_EQ(po->m_body->GetMass(), mass);
    po->SetDensity(0, 2);
    EXPECT_GT(po->m_body->GetMass(), mass);
    // Velocity on a static body: non-zero makes it kinematic, zero leaves it static.
    CPhysicsObject* ps = Physics_ObjectOf(still);
    ps->SetLinearVelocity(0, 0);
    EXPECT_EQ(ps->m_body->GetType(), b2_staticBody);
    // Box2D ignores a velocity set on a static body, so the type has to change first for the call
    // to have an effect. A kinematic body moves by its velocity but is not pushed by forces or
    // gravity.
    ps->SetLinearVelocity(1, 0);
    EXPECT_EQ(ps->m_body->GetType(), b2_kinematicBody);
}

TEST_F(PhysicsParts, DestroyedInstancesLoseBodiesAndJointsBeforeTheNextStep)
{
    Load(1, 0);
    CInstance* a = Make(0, 0, 0);
    CInstance* b = Make(0, 50, 0);
    world->BindFixture(Box(1, 1, 1), a, false, 0, 0);
    world->BindFixture(Box(1, 1, 1), b, false, 0, 0);
    // The anchor at x = 25 lies halfway between the bodies at 0 and 50 pixels. Both joints connect
    // the same two bodies, so the loss of either body must remove both.
    const int32_t rev = PhysicsJoint_CreateRevolute(world, Physics_ObjectOf(a), Physics_ObjectOf(b), false, false,
                                                    false, 25, 0, 0, 0, 0, 0);
    const int32_t dist =
        PhysicsJoint_CreateDistance(world, Physics_ObjectOf(a), Physics_ObjectOf(b), false, 0, 0, 50, 0);
    ASSERT_GT(rev, 0);
    // Values: 19 written in degrees reads back; 15 is stored unscaled.
    PhysicsJoint_SetValue(PhysicsJoint_Get(rev), 20, 45);
    PhysicsJoint_SetValue(PhysicsJoint_Get(rev), 19, 30);
    EXPECT_NEAR(PhysicsJoint_GetValue(PhysicsJoint_Get(rev), 19), 30, 1e-4);
    PhysicsJoint_SetValue(PhysicsJoint_Get(dist), 15, 10);
    // Writing stores 10 as it is, while reading divides by the metres per pixel, so 10 comes back
    // as 100. Scaling the write as well would change what a game gets from this pair of calls.
    EXPECT_NEAR(PhysicsJoint_GetValue(PhysicsJoint_Get(dist), 15), 10 / 0.1f, 1e-3);
    // Box2D builds a gear only from revolute or prismatic joints and asserts on others. The
    // distance joint must therefore be turned down beforehand, with -1.
    EXPECT_EQ(PhysicsJoint_CreateGear(world, Physics_ObjectOf(a), Physics_ObjectOf(b), PhysicsJoint_Get(rev),
                                      PhysicsJoint_Get(dist), 1),
              -1);
    // Only the flag is set, without the normal way of destroying an instance, so Update itself has
    // to find the dead instance and clean up.
    a->m_Instflags |= INSTANCE_DEAD;
    world->Update(60, false);
    EXPECT_EQ(a->m_pPhysicsObject, nullptr);
    // In Box2D the joints attached to a body are destroyed with it. Their ids must stop resolving
    // at the same time, or a later lookup would reach freed memory.
    EXPECT_EQ(PhysicsJoint_Get(rev), nullptr);
    EXPECT_EQ(PhysicsJoint_Get(dist), nullptr);
    // The surviving body is the one of b, which also shows that the world keeps no body of its
    // own.
    EXPECT_EQ(world->GetB2World()->GetBodyCount(), 1);
    // The flag was raised by hand, so it is taken back before TearDown handles the instance.
    a->m_Instflags &= ~INSTANCE_DEAD;
}

// Ray casts against the analytic answers of physics_expected.py.
TEST_F(PhysicsParts, RayCastsAgreeWithAnalyticIntersections)
{
    Load(1, 0);
    CInstance* ball = Make(0, 100, 100);
    world->BindFixture(Circle(2, 0), ball, false, 0, 0); // 20 px at 0.1 m per pixel
    CInstance* box = Make(0, 200, 100);
    world->BindFixture(Box(2, 1, 0), box, false, 0, 0); // 20 x 10 px half sizes
    struct Case
    {
        // Rays run from (x1, y1) to (x2, y2) in pixels. The expected fraction is the part of the
        // ray before the hit, and nx, ny is the surface normal there.
        CInstance* target;
        float x1, y1, x2, y2, maxFraction;
        bool hit;
        float fraction, nx, ny;
    };
    // The first ray meets the ball at x = 80, and 80 / 200 = 0.4. The ray at y = 85 passes 15
    // pixels above the centre: half the chord is sqrt(400 - 225) = 13.23, so it enters at x =
    // 86.77, fraction 0.43386, with the normal (-13.23, -15) / 20. The slanted ray at the box
    // reaches its left side, x = 180, at 180 / 400 = 0.45, where y is 10 + 0.45 * 200 = 100.
    const Case cases[] = {
        {ball, 0, 100, 200, 100, 1, true, 0.4f, -1, 0},
        {ball, 0, 0, 200, 200, 1, true, 0.4292893f, -0.7071068f, -0.7071068f},
        {ball, 100, 300, 100, 0, 1, true, 0.6f, 0, 1},
        {ball, 0, 85, 200, 85, 1, true, 0.4338562f, -0.6614378f, -0.75f},
        {ball, 100, 300, 100, 0, 0.5f, false, 0, 0, 0}, // the hit lies beyond the middle
        {box, 0, 100, 400, 100, 1, true, 0.45f, -1, 0},
        {box, 200, 0, 200, 200, 1, true, 0.45f, 0, -1},
        {box, 0, 10, 400, 210, 1, true, 0.45f, -1, 0},
        {box, 0, 0, 400, 0, 1, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // 7 can be neither a fraction nor part of a unit normal, so an output that was written on
        // a miss would be noticed.
        float nx = 7, ny = 7, fraction = 7;
        const bool hit = Physics_ObjectOf(c.target)->RayCast(c.x1, c.y1, c.x2, c.y2, c.maxFraction, &nx, &ny, &fraction);
        EXPECT_EQ(hit, c.hit) << c.x1 << "," << c.y1;
        if (!c.hit)
        {
            EXPECT_EQ(fraction, 7) << "a miss leaves the outputs alone";
            continue;
        }
        EXPECT_NEAR(fraction, c.fraction, 1e-5) << c.x1 << "," << c.y1;
        EXPECT_NEAR(nx, c.nx, 1e-5);
        EXPECT_NEAR(ny, c.ny, 1e-5);
    }
}

namespace
{
// Stands in for the renderer and writes each drawing call down as text, so that a whole debug view
// can be compared as a list, order included. Colour changes are kept as state and not listed,
// which lets a test check the colour left at the end.
struct Recorder final : PhysicsDrawTarget
{
    uint32_t colour = 0x123456;
    std::vector<std::string> calls;
    uint32_t GetColour() override { return colour; }
    void SetColour(uint32_t c) override { colour = c; }
    void Line(float x1, float y1, float x2, float y2) override
    {
        // Rounded to whole pixels, so that small float errors and the library's thin skin around
        // polygons do not decide whether two lists are equal.
        calls.push_back("line " + std::to_string((int)std::lround(x1)) + " " + std::to_string((int)std::lround(y1)) +
                        " " + std::to_string((int)std::lround(x2)) + " " + std::to_string((int)std::lround(y2)));
    }
    // The corners are left out: the tests rely on the number of triangles and their place in the
    // order only.
    void Triangle(float, float, float, float, float, float) override { calls.push_back("triangle"); }
    void Ellipse(bool outline, float, float, float, float) override
    {
        calls.push_back(outline ? "ellipse" : "filled ellipse");
    }
};
} // namespace

TEST_F(PhysicsParts, DebugDrawFlagsMapToTheLibraryViews)
{
    Load(1, 0);
    CInstance* inst = Make(0, 100, 100);
    world->BindFixture(Box(1, 1, 0), inst, false, 0, 0); // 10 px half sizes
    Recorder rec;
    // The world keeps a plain pointer to this local object. It is set back to null at the end of
    // the test, because the world lives on until TearDown and the recorder does not.
    world->GetDebugDraw()->target = &rec;
    struct Case
    {
        uint32_t flags;
        std::vector<std::string> expected;
    };
    // The bounding box is fattened by Box2D's margin (0.1 m = 1 px) and the skin.
    const Case cases[] = {
        {16, {}},
        {32, {}},
        {9,
         {"triangle", "triangle", "line 89 89 111 89", "line 111 89 111 111", "line 111 111 89 111",
          "line 89 111 89 89"}},
    };
    // The box spans 90 to 110 pixels. The margin adds 1 on each side and the skin about 0.1, so
    // 88.9 and 111.1 round to the 89 and 111 expected. Flags 9 give the filled box, as two
    // triangles, and then the four sides of its bounds. Flags 16 and 32 draw nothing in this
    // world.
    for (const Case& c : cases)
    {
        rec.calls.clear();
        world->DrawDebug(c.flags);
        EXPECT_EQ(rec.calls, c.expected) << c.flags;
        EXPECT_EQ(rec.colour, 0x123456u) << "the caller's colour comes back";
        // The library's own flags are back to 0 after each call, so one view cannot leak into the
        // next.
        EXPECT_EQ(world->GetDebugDraw()->GetFlags(), 0u);
    }
    // Red sits in the lowest byte and blue above green: 1 becomes FF, 0.5 becomes 127.5 rounded up
    // to 80 hex, and blue is 0.
    EXPECT_EQ(Physics_ColourWord(b2Color(1, 0.5f, 0)), 0x0080FFu);
    rec.calls.clear();
    Physics_ObjectOf(inst)->DrawDebug(10);
    EXPECT_EQ(rec.calls.size(), 4u);
    // Must happen before the recorder goes out of scope.
    world->GetDebugDraw()->target = nullptr;
}

// Inputs Box2D would assert on: each is refused, or (the values a game may give
// a joint) kept as given while the library holds a form it accepts; the message
// comes while physics debugging is on, and the process goes on.
TEST_F(PhysicsParts, HostileInputsGiveMessagesAndNeverReachTheLibrarysAssertions)
{
    Load(1, 0);
    CInstance* a = Make(0, 0, 0);
    CInstance* b = Make(0, 50, 0);
    world->BindFixture(Box(1, 1, 1), a, false, 0, 0);
    world->BindFixture(Box(1, 1, 1), b, false, 0, 0);
    // The lambdas below share these two bodies by reference, and the whole table runs twice. A
    // case that damaged them would spoil those after it, so a refusal also has to leave the body
    // as it was.
    CPhysicsObject* pa = Physics_ObjectOf(a);
    CPhysicsObject* pb = Physics_ObjectOf(b);
    const float nan = std::nanf("");
    struct Case
    {
        // A label for failure output; the message below is a part of the expected error text.
        const char* what;
        std::function<bool()> run; // true when refused or made as said
        const char* message;
    };
    const Case cases[] = {
        {"inverted revolute limits: made, the library's pair both at the lower",
         [&]
         {
             // The lower limit is 1 and the upper -1, in radians. The library is given 1 for both,
             // which it accepts, while value 20 still reads the upper limit as asked for: -1
             // radian is -57.3 degrees, hence the test against -57.
             CPhysicsJoint* j =
                 PhysicsJoint_Get(PhysicsJoint_CreateRevolute(world, pa, pb, true, false, false, 0, 0, 1, -1, 0, 0));
             auto* rev = j ? static_cast<b2RevoluteJoint*>(j->joint) : nullptr;
             return rev && rev->GetUpperLimit() == 1.0f && PhysicsJoint_GetValue(j, 20) < -57;
         },
         "the lower angle limit is above the upper"},
        {"negative motor torque: made as given",
         [&]
         {
             CPhysicsJoint* j =
                 PhysicsJoint_Get(PhysicsJoint_CreateRevolute(world, pa, pb, false, true, false, 0, 0, 0, 0, -5, 0));
             // Value 10 reads the torque the game gave, sign included.
             return j && PhysicsJoint_GetValue(j, 10) == -5;
         },
         "the maximum motor torque is negative"},
        {"negative friction torque: kept, the library's 0",
         [&]
         {
             CPhysicsJoint* j = PhysicsJoint_Get(PhysicsJoint_CreateFriction(world, pa, pb, false, 0, 0, 1, -1));
             // The joint is created with one negative limit, and this makes the other negative as
             // well. Both are then read back as given, while the library's two limits are 0.
             PhysicsJoint_SetValue(j, 24, -2);
             return j && PhysicsJoint_GetValue(j, 23) == -1 && PhysicsJoint_GetValue(j, 24) == -2 &&
                    static_cast<b2FrictionJoint*>(j->joint)->GetMaxTorque() == 0 &&
                    static_cast<b2FrictionJoint*>(j->joint)->GetMaxForce() == 0;
         },
         "must not be negative"},
        {"the same body twice", [&] { return PhysicsJoint_CreateDistance(world, pa, pa, false, 0, 0, 1, 1) < 0; },
         "a joint needs two different bodies"},
        {"NaN anchor", [&] { return PhysicsJoint_CreateDistance(world, pa, pb, false, nan, 0, 1, 1) < 0; },
         "must be finite"},
        {"NaN position",
         [&]
         {
             pa->SetPosition(nan, 0);
             // The body must still have its last finite position. Once NaN got in, it would spread
             // to everything computed from it.
             return std::isfinite(pa->m_body->GetPosition().x);
         },
         "the position must be finite"},
        {"NaN instance position at binding",
         [&]
         {
             CInstance* c = Make(0, nan, 0);
             return world->BindFixture(Box(1, 1, 1), c, false, 0, 0) < 0;
         },
         "must be finite"},
        {"NaN gravity",
         [&]
         {
             world->SetGravity(nan, 1);
             // Load left the gravity at (0, 0), so 0 here means that the call changed nothing. The
             // finite y does not save it.
             return world->GetB2World()->GetGravity().x == 0;
         },
         "the gravity must be finite"},
        {"inertia below the mass's share",
         [&]
         {
             // Box2D subtracts the mass times the squared distance of its centre from the inertia,
             // and the rest must be positive. Mass 3 at (1, 2) needs more than 3 * (1 + 4) = 15,
             // and only 1 is given.
             pa->SetMassProperties(3, 1, 2, 1);
             return pa->m_body->GetMass() != 3;
         },
         "the inertia about the centre must be positive"},
        {"a box of no size",
         [&]
         {
             CInstance* c = Make(0, 0, 0);
             return world->BindFixture(Box(0, 1, 1), c, false, 0, 0) < 0;
         },
         "positive width and height"},
        {"a polygon of collinear points",
         [&]
         {
             // The helper is used for its side effect of recording the id for TearDown; its box
             // shape is replaced at once.
             CPhysicsFixture* f = Box(1, 1, 1);
             f->SetPolygonShape();
             f->AddPoint(0, 0);
             f->AddPoint(1, 0);
             f->AddPoint(2, 0);
             // The three points lie on one line, so every cross product is 0 and no area is left.
             // Box2D could not compute a centre or a mass from that.
             return world->BindFixture(f, Make(0, 0, 0), false, 0, 0) < 0;
         },
         "has no area"},
        {"chain points on top of each other",
         [&]
         {
             CPhysicsFixture* f = Box(1, 1, 1);
             f->SetChainShape(false);
             f->AddPoint(0, 0);
             f->AddPoint(0, 0);
             // Box2D asserts that neighbouring points of a chain are further apart than its small
             // length tolerance, and these two coincide.
             return world->BindFixture(f, Make(0, 0, 0), false, 0, 0) < 0;
         },
         "too close"},
        {"a zero gear ratio",
         [&]
         {
             // Both joints are valid revolute joints, the kind a gear accepts, so the ratio of 0
             // is the only reason left to refuse.
             const int32_t r1 = PhysicsJoint_CreateRevolute(world, pa, pb, false, false, false, 0, 0, 0, 0, 0, 0);
             const int32_t r2 = PhysicsJoint_CreateRevolute(world, pb, pa, false, false, false, 9, 0, 0, 0, 0, 0);
             return PhysicsJoint_CreateGear(world, pa, pb, PhysicsJoint_Get(r1), PhysicsJoint_Get(r2), 0) < 0;
         },
         "the ratio must not be 0"},
    };
    // The results must be the same with debugging off and on; only the message may depend on the
    // switch.
    for (bool debug : {false, true})
    {
        Physics_SetDebug(debug);
        for (const Case& c : cases)
        {
            // Drops what the previous case left, so the text below belongs to this one alone.
            Error_ResetForRestart();
            EXPECT_TRUE(c.run()) << c.what;
            const std::string error = TakeError();
            // Compares two truths: the message must be found when debugging is on and must be
            // missing when it is off.
            EXPECT_EQ(error.find(c.message) != std::string::npos, debug) << c.what << ": " << error;
        }
    }
    // The polygon builtins' limit: 9 and 40 points are refused past the 8th.
    CPhysicsFixture* f = Box(1, 1, 1);
    for (int n : {9, 40})
    {
        f->SetPolygonShape();
        int refused = 0;
        // The points run round a circle in accepted order, so no turn is wrong and only the limit
        // can refuse. Out of 9 points 1 is refused, and out of 40 there are 32.
        for (int i = 0; i < n; ++i)
            refused += f->AddPoint(10 * cosf(i * 6.2831853f / n), 10 * sinf(i * 6.2831853f / n)) ? 0 : 1;
        EXPECT_EQ(refused, n - 8) << n;
    }
    // A last step with all the bodies and joints the cases left behind. A bad value that had
    // slipped into the library would meet its assertions here.
    world->Update(60, false);
}

TEST(PhysicsBuiltins, AreRegisteredInTheirOrderUnderPhysics)
{
    // The smallest program that loads is enough, as only the table of builtins is examined.
    testgame::Game g(".code main\n    exit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Each pair is a name and its number of arguments, and the sequence counts as well. A builtin
    // added, removed or moved among these has to be changed here at the same place.
    testgame::ExpectRegisteredInOrder({
        {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
        {"physics_world_update_iterations", 1}, {"physics_world_draw_debug", 1}, {"physics_pause_enable", 1},
        {"physics_draw_debug", 0}, {"physics_debug", 1}, {"physics_fixture_create", 0},
        {"physics_fixture_delete", 1}, {"physics_fixture_set_kinematic", 1}, {"physics_fixture_set_awake", 2},
        {"physics_fixture_set_density", 2}, {"physics_fixture_set_restitution", 2},
        {"physics_fixture_set_friction", 2}, {"physics_fixture_set_collision_group", 2},
        {"physics_fixture_set_sensor", 2}, {"physics_fixture_set_linear_damping", 2},
        {"physics_fixture_set_angular_damping", 2}, {"physics_fixture_set_circle_shape", 2},
        {"physics_fixture_set_box_shape", 3}, {"physics_fixture_set_edge_shape", 5},
        {"physics_fixture_set_polygon_shape", 1}, {"physics_fixture_set_chain_shape", 2},
        {"physics_fixture_add_point", 3}, {"physics_fixture_bind", 2}, {"physics_fixture_bind_ext", 4},
        {"physics_apply_force", 4}, {"physics_apply_impulse", 4}, {"physics_apply_local_force", 4},
        {"physics_apply_local_impulse", 4}, {"physics_apply_torque", 1}, {"physics_apply_angular_impulse", 1},
        {"physics_mass_properties", 4}, {"physics_test_overlap", 4}, {"physics_remove_fixture", 2},
        {"physics_get_friction", 1}, {"physics_get_density", 1}, {"physics_get_restitution", 1},
        {"physics_set_friction", 2}, {"physics_set_density", 2}, {"physics_set_restitution", 2},
        {"physics_raycast", 5},
        // joints and soft-body particles, each with the arguments it reads
        {"physics_joint_distance_create", 7}, {"physics_joint_rope_create", 8},
        {"physics_joint_revolute_create", 11}, {"physics_joint_prismatic_create", 13},
        {"physics_joint_pulley_create", 12}, {"physics_joint_wheel_create", 12}, {"physics_joint_weld_create", 8},
        {"physics_joint_friction_create", 7}, {"physics_joint_gear_create", 5}, {"physics_joint_enable_motor", 2},
        {"physics_joint_get_value", 2}, {"physics_joint_set_value", 3}, {"physics_joint_delete", 1},
        {"physics_particle_create", 8}, {"physics_particle_delete", 1}, {"physics_particle_delete_region_circle", 3},
        {"physics_particle_delete_region_box", 4}, {"physics_particle_delete_region_poly", 1},
        {"physics_particle_set_flags", 2}, {"physics_particle_set_category_flags", 2},
        {"physics_particle_set_group_flags", 2}, {"physics_particle_get_group_flags", 1},
        {"physics_particle_group_begin", 12}, {"physics_particle_group_circle", 1},
        {"physics_particle_group_box", 2}, {"physics_particle_group_polygon", 0},
        {"physics_particle_group_add_point", 2}, {"physics_particle_group_end", 0},
        {"physics_particle_group_join", 2}, {"physics_particle_group_delete", 1}, {"physics_particle_draw", 4},
        {"physics_particle_draw_ext", 9}, {"physics_particle_count", 0}, {"physics_particle_get_data", 2},
        {"physics_particle_get_data_particle", 3}, {"physics_particle_group_count", 1},
        {"physics_particle_group_get_data", 3}, {"physics_particle_group_get_mass", 1},
        {"physics_particle_group_get_inertia", 1}, {"physics_particle_group_get_centre_x", 1},
        {"physics_particle_group_get_centre_y", 1}, {"physics_particle_group_get_vel_x", 1},
        {"physics_particle_group_get_vel_y", 1}, {"physics_particle_group_get_ang_vel", 1},
        {"physics_particle_group_get_x", 1}, {"physics_particle_group_get_y", 1},
        {"physics_particle_group_get_angle", 1}, {"physics_particle_get_max_count", 0},
        {"physics_particle_get_radius", 0}, {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0},
        {"physics_particle_get_gravity_scale", 0}, {"physics_particle_set_max_count", 1},
        {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1}, {"physics_particle_set_damping", 1},
        {"physics_particle_set_gravity_scale", 1},
    });
}

namespace
{
// One code entry that calls builtin `fn` with the numbers `args` and drops the result.
std::string Entry(const std::string& name, const std::string& fn, const std::vector<double>& args)
{
    std::string s = ".code " + name + "\n";
    // Arguments are pushed from last to first, so the first ends on top of the stack: {0, 1}
    // pushes 1, then 0. Testing before the decrement lets the unsigned index stop at 0 and makes
    // an empty list push nothing.
    for (size_t i = args.size(); i-- > 0;)
        s += "    push.d " + std::to_string(args[i]) + "\n    conv.d.v\n";
    s += "    call.i " + fn + " " + std::to_string(args.size()) + "\n    popnull.v\n    exit.i\n.end\n";
    return s;
}
} // namespace

// The builtins' own reports of misuse, with and without a room and a world.
TEST(PhysicsBuiltins, ReportMisuseWithTheRunnersMessages)
{
    struct Case
    {
        const char* fn;
        // A first argument of -1 is a placeholder in the fixture builtins only; elsewhere it is
        // passed as it is.
        std::vector<double> args;
        int room; // 0 none, 1 a room without a world, 2 with one
        const char* message;
        const char* notMessage = nullptr; // a longer text the message must not be
    };
    const Case cases[] = {
        {"physics_world_create", {0.1}, 0, "No room is available to create a physics world for"},
        {"physics_world_gravity", {0, 1}, 0, "No room is available to create a physics world for"},
        {"physics_world_gravity", {0, 1}, 1, "The current room does not have a physics world representation"},
        {"physics_world_update_speed", {30}, 1, "The current room does not have a physics world representation"},
        {"physics_pause_enable", {1}, 1,
         "physics_pause_enable() The current room does not have a physics world representation"},
        {"physics_world_draw_debug", {1}, 1, "The current room does not have a physics world representation"},
        {"physics_fixture_set_density", {99999, 1}, 2, "The physics fixture does not exist"},
        {"physics_fixture_bind", {99999, -1}, 2, "The physics fixture does not exist"},
        {"physics_fixture_set_circle_shape", {-1, 4}, 1, "The current room does not have a physics world"},
        {"physics_fixture_bind", {-1, -1}, 1, "Cannot bind a fixture if no physics world exists for the current room"},
        {"physics_fixture_add_point", {-1, 1, 1}, 2, "physics_fixture_add_point called without shape having been set"},
        {"physics_apply_torque", {1}, 2, "The instance does not have an associated physics representation"},
        {"physics_apply_force", {0, 0, 1, 1}, 2, "The instance does not have an associated physics representation"},
        {"physics_get_friction", {0}, 2, "The instance does not have an associated physics representation"},
        {"physics_remove_fixture", {-1, 0}, 1,
         "Cannot bind a fixture if no physics world exists for the current room"},
        {"physics_raycast", {0, 0, 10, 10, -3}, 1,
         "physics_raycast() The current room does not have a physics world representation"},
        {"physics_raycast", {0, 0, 10, 10}, 2, "physics_raycast() :: must have at least 5 parameters"},
        {"physics_joint_delete", {1}, 1, "The current room does not have a physics world representation"},
        {"physics_joint_distance_create", {1, 2, 0, 0, 0, 0, 0}, 1, "Unable to find instance: 1"},
        {"physics_joint_get_value", {99999, 0}, 2, "A joint does not exist"},
        {"physics_particle_delete_region_poly", {9999}, 2, "Data structure with index does not exist."},
        {"physics_particle_get_data", {9999, 2}, 2, "Illegal Buffer Index", "Illegal Buffer Index 9999"},
        {"physics_particle_group_get_data", {0, 9999, 2}, 2, "Illegal Buffer Index", "Illegal Buffer Index 9999"},
    };
    std::string source;
    // The entry's name is built from its place in the table, and the loop below finds it again by
    // the same number. All entries have to be in the source before the game is built.
    for (size_t i = 0; i < std::size(cases); ++i)
        source += Entry("case" + std::to_string(i), cases[i].fn, cases[i].args);
    testgame::Game g(source);
    ASSERT_TRUE(g.ok()) << g.error();
    // A local room, so its world must be destroyed and the current room cleared before the test
    // returns.
    CRoom room;
    // A fixture definition made here stands for "the fixture" (-1 in the table).
    CPhysicsFixture* fixture = PhysicsFixture_Create();
    const int32_t id = fixture->m_id;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        Run_SetCurrentRoom(c.room ? &room : nullptr);
        // The world is made when a case first needs it and kept for the cases that follow with the
        // same need.
        if (c.room == 2 && !room.m_pPhysicsWorld) room.m_pPhysicsWorld = new CPhysicsWorld(60, 0.1f);
        // Runs for rooms that have no world as well, as in the very first case.
        if (c.room != 2) Physics_DestroyRoomWorld(&room);
        TakeError();
        // A fixture id of -1 names the fixture made above: the builtin is called
        // directly with its id; the other cases run their code entry.
        std::vector<double> args = c.args;
        // Only the first argument is replaced, so the bind case keeps its second -1. The name must
        // begin with "physics_fixture"; physics_remove_fixture does not, and goes through its code
        // entry with -1 unchanged.
        if (!args.empty() && args[0] == -1 && std::string(c.fn).find("physics_fixture") == 0) args[0] = id;
        // A difference means that the id was put in. It is known only now, after the code entries
        // were written and loaded, so such a case cannot use its entry.
        if (args != c.args)
        {
            RValue r = RValue_Undefined();
            int32_t index = -1;
            ASSERT_TRUE(Function_Find(c.fn, &index));
            BuiltinRoutine routine = nullptr;
            Function_GetInfo(index, nullptr, &routine, nullptr);
            std::vector<RValue> values;
            for (double a : args)
                values.push_back(RValue_Real(a));
            // Called without a self or other instance, since the cases that come this way are
            // about the fixture, the room and the world.
            routine(r, nullptr, nullptr, (int32_t)values.size(), values.data());
            RValue_Free(&r);
        }
        else
        {
            RValue r = g.Run(("case" + std::to_string(i)).c_str());
            RValue_Free(&r);
        }
        const std::string text = TakeError();
        EXPECT_NE(text.find(c.message), std::string::npos) << c.fn << " case " << i;
        if (c.notMessage)
        {
            // The short message is the beginning of the longer one, so finding it does not tell
            // them apart. This shows that the index was not added.
            EXPECT_EQ(text.find(c.notMessage), std::string::npos) << text;
        }
    }
    // Without a world every particle builtin names itself (a few an older name).
    const char* const kNoWorldText = "The current room does not have a physics world representation";
    Run_SetCurrentRoom(&room);
    // The last case of the table left a world in the room.
    Physics_DestroyRoomWorld(&room);
    // The builtin called, and the name it puts into its message. They differ for
    // physics_particle_draw, for physics_particle_get_data and for the five getters of max count,
    // radius, density, damping and gravity scale.
    const std::pair<const char*, const char*> particles[] = {
        {"physics_particle_create", "physics_particle_create"},
        {"physics_particle_delete", "physics_particle_delete"},
        {"physics_particle_delete_region_circle", "physics_particle_delete_region_circle"},
        {"physics_particle_delete_region_box", "physics_particle_delete_region_box"},
        {"physics_particle_delete_region_poly", "physics_particle_delete_region_poly"},
        {"physics_particle_set_flags", "physics_particle_set_flags"},
        {"physics_particle_set_category_flags", "physics_particle_set_category_flags"},
        {"physics_particle_set_group_flags", "physics_particle_set_group_flags"},
        {"physics_particle_get_group_flags", "physics_particle_get_group_flags"},
        {"physics_particle_group_begin", "physics_particle_group_begin"},
        {"physics_particle_group_circle", "physics_particle_group_circle"},
        {"physics_particle_group_box", "physics_particle_group_box"},
        {"physics_particle_group_polygon", "physics_particle_group_polygon"},
        {"physics_particle_group_add_point", "physics_particle_group_add_point"},
        {"physics_particle_group_end", "physics_particle_group_end"},
        {"physics_particle_group_join", "physics_particle_group_join"},
        {"physics_particle_group_delete", "physics_particle_group_delete"},
        {"physics_particle_draw", "physics_particles_draw"},
        {"physics_particle_draw_ext", "physics_particle_draw_ext"},
        {"physics_particle_count", "physics_particle_count"},
        {"physics_particle_get_data", "physics_particle_data"},
        {"physics_particle_get_data_particle", "physics_particle_get_data_particle"},
        {"physics_particle_group_count", "physics_particle_group_count"},
        {"physics_particle_group_get_data", "physics_particle_group_get_data"},
        {"physics_particle_group_get_mass", "physics_particle_group_get_mass"},
        {"physics_particle_group_get_inertia", "physics_particle_group_get_inertia"},
        {"physics_particle_group_get_centre_x", "physics_particle_group_get_centre_x"},
        {"physics_particle_group_get_centre_y", "physics_particle_group_get_centre_y"},
        {"physics_particle_group_get_vel_x", "physics_particle_group_get_vel_x"},
        {"physics_particle_group_get_vel_y", "physics_particle_group_get_vel_y"},
        {"physics_particle_group_get_ang_vel", "physics_particle_group_get_ang_vel"},
        {"physics_particle_group_get_x", "physics_particle_group_get_x"},
        {"physics_particle_group_get_y", "physics_particle_group_get_y"},
        {"physics_particle_group_get_angle", "physics_particle_group_get_angle"},
        {"physics_particle_get_max_count", "physics_particle_max_count"},
        {"physics_particle_get_radius", "physics_particle_radius"},
        {"physics_particle_get_density", "physics_particle_density"},
        {"physics_particle_get_damping", "physics_particle_damping"},
        {"physics_particle_get_gravity_scale", "physics_particle_gravity_scale"},
        {"physics_particle_set_max_count", "physics_particle_set_max_count"},
        {"physics_particle_set_radius", "physics_particle_set_radius"},
        {"physics_particle_set_density", "physics_particle_set_density"},
        {"physics_particle_set_damping", "physics_particle_set_damping"},
        {"physics_particle_set_gravity_scale", "physics_particle_set_gravity_scale"},
    };
    for (const auto& [fn, shown] : particles)
    {
        TakeError();
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(fn, &index)) << fn;
        BuiltinRoutine routine = nullptr;
        Function_GetInfo(index, nullptr, &routine, nullptr);
        // 12 is the largest number of arguments a particle builtin takes, that of
        // physics_particle_group_begin. Giving 12 to each one means that none reads past the end
        // of the array.
        RValue args[12];
        for (RValue& a : args)
            a = RValue_Real(1);
        RValue r = RValue_Undefined();
        routine(r, nullptr, nullptr, 12, args);
        RValue_Free(&r);
        // The name with its brackets is part of the search, so a builtin that reports under
        // another name fails here.
        const std::string message = std::string(shown) + "() " + kNoWorldText;
        EXPECT_NE(TakeError().find(message), std::string::npos) << fn;
    }
    Physics_DestroyRoomWorld(&room);
    Run_SetCurrentRoom(nullptr);
    PhysicsFixture_Delete(id);
}
