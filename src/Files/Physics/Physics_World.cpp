// CPhysicsWorld: the room's Box2D world, its frame step, its contacts and
// collision events, its categories (see the header).
//
// Index of this file:
//   [SECTION] checks and the assertion hook
//   [SECTION] construction and destruction
//   [SECTION] the frame step
//   [SECTION] contacts and collision events
//   [SECTION] collision categories and the filter
//   [SECTION] the room's world
#include "Files/Code/VM_Debug.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Fixture.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_Particles.h"

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Event_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Variable/Variable_Services.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// EV_COLLISION is both the event number dispatched for a contact and the upper half of an event
// key in CollisionPairs.
constexpr int32_t EV_COLLISION = 4;
constexpr int32_t EV_OTHER = 7, EV_END_OF_PATH = 8;
constexpr float kPi = 3.1415927f;
// Beyond this a value is as good as infinite: its square still fits a float,
// so the library's own arithmetic never overflows into its assertions.
constexpr float kLargest = 1e15f;

// Decides only whether a refused value or failed assertion is reported; the checks give the same
// answer either way.
bool g_PhysicsDebug = false;
} // namespace

// =============================================================================
// [SECTION] checks and the assertion hook
// =============================================================================

void Physics_SetDebug(bool on)
{
    g_PhysicsDebug = on;
}
bool Physics_GetDebug()
{
    return g_PhysicsDebug;
}

// Returns the condition whatever the debug setting, so the caller must still act on false itself.
bool Physics_Check(bool condition, const char* text)
{
    if (condition) return true;
    if (g_PhysicsDebug) VM_Error("%s", text);
    return false;
}

// NaN and infinity fail, and so does anything beyond 1e15 in size. The square of that limit, 1e30,
// is well under the largest float, about 3.4e38.
bool Physics_Finite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v) || std::fabs(v) > kLargest) return false;
    return true;
}

// With debugging off a failed assertion is passed over in silence and the library carries on with
// the bad value. That is why values are tested before they reach it, as SetGravity does.
extern "C" void vexa_b2relassert(bool condition, const wchar_t* message)
{
    if (condition || !g_PhysicsDebug) return;
    char text[512];
    snprintf(text, sizeof text, "%ls", message ? message : L"");
    VM_Error("%s", text);
}

// =============================================================================
// [SECTION] construction and destruction
// =============================================================================

CPhysicsWorld::CPhysicsWorld(int32_t updateSpeed, float scale)
{
    Init(updateSpeed, scale, 0, 10);
}

// Makes an empty world with the same settings. Bodies, joints, recorded contacts, categories and
// the paused flag are not taken over.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& other)
{
    float gx, gy;
    other.GetGravity(&gx, &gy);
    Init(other.m_updateSpeed, other.m_scale, gx, gy);
    m_iterations = other.m_iterations;
    // The particle settings come along; the particles and groups do not.
    const CPhysicsParticles& o = *other.m_particles;
    m_particles->maxCount = o.maxCount;
    m_particles->radius = o.radius;
    m_particles->density = o.density;
    m_particles->damping = o.damping;
    m_particles->gravityScale = o.gravityScale;
}

// Common to both constructors. The b2World keeps plain pointers to the listener, filter and debug
// draw and does not own them, so the destructor has to free each one.
void CPhysicsWorld::Init(int32_t updateSpeed, float scale, float gx, float gy)
{
    m_contacts.capacity = 10;
    m_contacts.entries = new PhysicsContactEntry[10];
    m_contacts.index = new PhysicsPairIndex;
    m_iterations = 10;
    m_updateSpeed = updateSpeed;
    m_scale = scale;
    m_world = new b2World(b2Vec2(gx, gy));
    // Forces a script applies hold for every sub-step of the frame; they are
    // cleared once the frame's steps are done.
    m_world->SetAutoClearForces(false);
    m_listener = new PhysicsContactListener(this);
    m_filter = new PhysicsContactFilter;
    m_debugDraw = new PhysicsDebugDraw(this);
    m_particles = new CPhysicsParticles;
    m_world->SetContactListener(m_listener);
    m_world->SetContactFilter(m_filter);
    m_world->SetDebugDraw(m_debugDraw);
}

// The next body is read first because releasing the instance can destroy this one. The m_body test
// leaves alone an instance whose record holds some other body.
void CPhysicsWorld::DeleteObjectsOfBodies()
{
    for (b2Body* b = m_world->GetBodyList(); b;)
    {
        b2Body* next = b->GetNext();
        CInstance* inst = Physics_InstanceOf(b);
        if (inst && Physics_ObjectOf(inst) && Physics_ObjectOf(inst)->m_body == b)
            Physics_ReleaseInstance(inst);
        b = next;
    }
}

// The order matters. The listener is unhooked before it is freed, because destroying touching
// bodies makes the library report the end of their contacts. Bodies and joints go while the
// b2World still stands, and the filter and the contact stack outlive them, since DestroyBody walks
// that stack.
CPhysicsWorld::~CPhysicsWorld()
{
    m_world->SetContactListener(nullptr);
    delete m_listener;
    DeleteObjectsOfBodies();
    PhysicsJoint_DeleteWorld(this);
    // Bodies of no instance (none are made today) take their fixture records along.
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
            delete Physics_FixtureData(f);
    delete m_world;
    delete m_debugDraw;
    delete m_particles;
    delete m_filter;
    delete[] m_contacts.entries;
    delete m_contacts.index;
}

// Takes ownership of the particles and frees the set held before; null keeps the present set.
void CPhysicsWorld::AdoptParticles(CPhysicsParticles* particles)
{
    if (!particles) return;
    delete m_particles;
    m_particles = particles;
}

void CPhysicsWorld::SetGravity(float x, float y)
{
    // A refused gravity leaves the old one in force.
    if (!Physics_Check(Physics_Finite({x, y}), "physics_world_gravity: the gravity must be finite")) return;
    m_world->SetGravity(b2Vec2(x, y));
    // The library does not move sleeping bodies, so they would hang still under a new gravity
    // unless woken. Zero gravity gives a resting body no reason to move, so none is woken.
    if (x == 0 && y == 0) return;
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
}

void CPhysicsWorld::GetGravity(float* x, float* y) const
{
    const b2Vec2 g = m_world->GetGravity();
    *x = g.x;
    *y = g.y;
}

// =============================================================================
// [SECTION] the frame step
// =============================================================================

void CPhysicsWorld::UpdatePaths()
{
    // Here the path leads and the body follows, the reverse of the copy back at the end of Update.
    CRoom* room = Room_Current();
    if (!room) return;
    for (CInstance* inst = room->activeInstances.head; inst; inst = inst->m_pNext)
    {
        if (!inst->pPath) continue;
        if (inst->AdvancePath()) Event_Dispatch(inst, inst, EV_OTHER, EV_END_OF_PATH);
        // Looked up after the event, whose code may have changed what the instance has.
        CPhysicsObject* po = Physics_ObjectOf(inst);
        // Dynamic bodies are left to the solver; static and kinematic ones are put where the path
        // is. Pixels become metres: 200 at scale 0.1 is 20.
        if (po && po->m_body->GetType() != b2_dynamicBody)
            po->SetPosition(inst->i_x * m_scale, inst->i_y * m_scale);
    }
}

// One frame runs in a fixed order: paths, release of dead instances, the library's steps, poses
// back to the instances, then collision events. Paths come before the pause test, so they advance
// in a paused world too. The test of fps also guards the division below.
void CPhysicsWorld::Update(int32_t fps, bool pathFlag)
{
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_PhysicsWorldUpdate);
    if (fps <= 0) return;
    if (pathFlag) UpdatePaths();
    if (m_paused) return;

    // Instances that died since the last frame lose their bodies before the step, so they push
    // nothing. For the others the position is kept as the previous one, once per frame and not per
    // sub-step.
    for (b2Body* b = m_world->GetBodyList(); b;)
    {
        b2Body* next = b->GetNext();
        if (CInstance* inst = Physics_InstanceOf(b))
        {
            CPhysicsObject* po = Physics_ObjectOf(inst);
            if (inst->m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED))
                Physics_ReleaseInstance(inst);
            else if (po)
            {
                po->m_previousX = b->GetPosition().x;
                po->m_previousY = b->GetPosition().y;
            }
        }
        b = next;
    }

    if (m_updateSpeed > 0)
    {
        // c is the number of steps this frame is worth, and the last may be a fraction. With speed
        // 60 at 24 fps c is 2.5: two steps of 1/60 s and one of 0.5/60 s, together 1/24 s. Time
        // beyond the cap on steps is dropped, so the world then runs slow instead of holding up
        // the frame.
        float c = (float)m_updateSpeed / (float)fps;
        const float dt = 1.0f / (float)m_updateSpeed;
        // The one setting serves as both the velocity and the position iterations of the step.
        const int32_t iterations = std::clamp(m_iterations, 0, PHYSICS_MAX_ITERATIONS);
        for (int32_t steps = 0; c > 0 && steps < PHYSICS_MAX_STEPS_PER_FRAME; ++steps)
        {
            m_world->Step(dt * std::min(c, 1.0f), iterations, iterations);
            m_particles->Step(m_world, dt * std::min(c, 1.0f));
            c -= 1;
        }
        m_world->ClearForces();
    }

    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
    {
        CInstance* inst = Physics_InstanceOf(b);
        CPhysicsObject* po = inst ? Physics_ObjectOf(inst) : nullptr;
        if (!po) continue;
        const float a = b->GetAngle();
        const b2Vec2 p = b->GetPosition();
        float x = p.x / m_scale, y = p.y / m_scale;
        // The offset is held in the body's own frame, so it turns with the body: (10, 0) at a
        // quarter turn adds (0, 10).
        if (po->m_offsetX != 0 || po->m_offsetY != 0)
        {
            const float c = cosf(a), s = sinf(a);
            x += po->m_offsetX * c - po->m_offsetY * s;
            y += po->m_offsetY * c + po->m_offsetX * s;
        }
        inst->i_x = x;
        inst->i_y = y;
        // Image angles are in degrees and turn the other way, so a body at pi / 2 gives -90.
        inst->SetImageAngle(-a * 180.0f / kPi);
        // The position was written straight into the fields, so the stale bounding box and the
        // move have to be marked by hand.
        inst->m_Instflags |= INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(inst);
    }
    // Events wait until here because the library forbids adding or destroying bodies inside its
    // step, and so that scripts find all instances at their new places.
    ProcessCollisions();
}

// =============================================================================
// [SECTION] contacts and collision events
// =============================================================================

void PhysicsContactListener::BeginContact(b2Contact* contact)
{
    // The library does not solve sensor contacts, so PostSolve never comes for them. A sensor pair
    // is therefore recorded once, when it begins to touch, and a solid pair each time it is
    // solved.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->m_contacts.Push(contact);
}

void PhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*)
{
    m_world->m_contacts.Push(contact);
}

// Keeps one entry per fixture pair. When several sub-steps solve the same pair, each adds a
// manifold to that entry, so the pair still gets one round of events per frame.
void PhysicsContactStack::Push(b2Contact* contact)
{
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    PhysicsContactEntry* e = nullptr;
    const int32_t found = index->FindOrAdd(a, b, -1);
    if (found >= 0)
    {
        e = &entries[found];
        // The arrays of an entry have a fixed size; manifolds past it are dropped and the earlier
        // ones stay.
        if (e->manifoldCount >= PHYSICS_MAX_MANIFOLDS)
        {
            g_ConsoleOutput.Output("WARNING: Too many manifolds in collision\n");
            return;
        }
    }
    else
    {
        // Capacity goes 10, 20, 30, 45, 67 and so on.
        if (count == capacity)
        {
            // By half again (at least 10): the first frames of a big pile reach
            // their thousands of pairs without copying the stack at every tenth.
            const int32_t more = std::max(10, capacity / 2);
            // Growing moves the entries, so a pointer from Pop or in m_currentContact would dangle
            // after it. This holds because contacts are pushed during the step and popped only
            // after it.
            PhysicsContactEntry* grown = new (std::nothrow) PhysicsContactEntry[(size_t)capacity + (size_t)more];
            if (!grown) return;
            std::copy(entries, entries + count, grown);
            delete[] entries;
            entries = grown;
            capacity += more;
        }
        // Only what is read of an entry is set: its manifolds up to its count.
        e = &entries[count];
        e->manifoldCount = 0;
        e->fixtureA = a;
        e->fixtureB = b;
        // Indexed only now that the slot is filled, so giving up on a failed allocation above
        // leaves no pair pointing at a missing entry.
        index->FindOrAdd(a, b, count);
        ++count;
    }
    const int32_t k = e->manifoldCount++;
    // Copied by value, since the library reuses its contact in the next step. A manifold of one
    // point leaves the second point of the summary without meaning; readers must go by pointCount.
    e->manifolds[k] = *contact->GetManifold();
    e->summaries[k] = {wm.normal.x, wm.normal.y, wm.points[0].x, wm.points[0].y, wm.points[1].x, wm.points[1].y};
}

// Last recorded, first out. The entry stays in the array, readable until a later Push takes its
// place.
PhysicsContactEntry* PhysicsContactStack::Pop()
{
    if (count <= 0) return nullptr;
    return &entries[--count];
}

// The memory is kept for the next frame.
void PhysicsContactStack::Clear()
{
    count = 0;
    if (index) index->Clear();
}

// Must run before a fixture is destroyed. Entries are blanked and not taken out, so the others
// keep the places the index has for them; ProcessCollisions passes over the blanks.
void CPhysicsWorld::RemoveFixtureContacts(b2Fixture* fixture)
{
    for (int32_t i = 0; i < m_contacts.count; ++i)
    {
        if (m_contacts.entries[i].fixtureA == fixture) m_contacts.entries[i].fixtureA = nullptr;
        if (m_contacts.entries[i].fixtureB == fixture) m_contacts.entries[i].fixtureB = nullptr;
    }
    // The entry being handled is already popped and lies past count, so the loop above does not
    // reach it. Clearing the pointer stops the second event of the pair and makes the point
    // queries answer that there is no contact.
    if (m_currentContact && (m_currentContact->fixtureA == fixture || m_currentContact->fixtureB == fixture))
        m_currentContact = nullptr;
}

void CPhysicsWorld::ProcessCollisions()
{
    // No more contacts are recorded until the next step: the index is done with.
    m_contacts.index->Clear();
    while (PhysicsContactEntry* e = m_contacts.Pop())
    {
        if (!e->fixtureA || !e->fixtureB) continue;
        b2Body* ba = e->fixtureA->GetBody();
        b2Body* bb = e->fixtureB->GetBody();
        CInstance* ia = Physics_InstanceOf(ba);
        CInstance* ib = Physics_InstanceOf(bb);
        if (!ia || !ib) continue;
        constexpr uint32_t gone = INSTANCE_DEAD | INSTANCE_MARKED | INSTANCE_DEACTIVATED;
        // Tested again for each pair, because the events of an earlier pair may have destroyed or
        // deactivated either instance.
        if ((ia->m_Instflags & gone) || (ib->m_Instflags & gone)) continue;
        // The collision queries read this pointer, so they have answers only while these two
        // events run.
        m_currentContact = e;
        Event_Dispatch(ia, ib, EV_COLLISION, ib->i_objectindex);
        // The first event may have removed a fixture of the pair.
        if (m_currentContact) Event_Dispatch(ib, ia, EV_COLLISION, ia->i_objectindex);
        m_currentContact = nullptr;
    }
    m_contacts.Clear();
}

namespace
{
bool OwnsBody(const b2Fixture* f, const CInstance* inst)
{
    return f && Physics_InstanceOf(f->GetBody()) == inst;
}
// The manifold that holds point i (numbered across the manifolds in order), or -1.
int32_t ManifoldOfPoint(const PhysicsContactEntry* e, int32_t i, int32_t* within)
{
    // With manifolds of 2 and 1 points, i = 2 is past the first (2 < 2 fails), first becomes 2,
    // and 2 < 3 gives manifold 1 with *within 0. Manifolds without points are stepped over.
    if (i < 0) return -1;
    int32_t first = 0;
    for (int32_t k = 0; k < e->manifoldCount; ++k)
    {
        const int32_t n = e->manifolds[k].pointCount;
        if (i < first + n)
        {
            *within = i - first;
            return k;
        }
        first += n;
    }
    return -1;
}
} // namespace

int32_t CPhysicsWorld::GetCollisionPointCount(CInstance* inst) const
{
    // An instance that is not in the current pair gets 0, even while another pair's event runs.
    const PhysicsContactEntry* e = m_currentContact;
    if (!e || (!OwnsBody(e->fixtureA, inst) && !OwnsBody(e->fixtureB, inst))) return 0;
    int32_t n = 0;
    for (int32_t k = 0; k < e->manifoldCount; ++k)
        n += e->manifolds[k].pointCount;
    return n;
}

bool CPhysicsWorld::GetCollisionPoint(CInstance* inst, int32_t i, float* x, float* y) const
{
    const PhysicsContactEntry* e = m_currentContact;
    if (!e || (!OwnsBody(e->fixtureA, inst) && !OwnsBody(e->fixtureB, inst))) return false;
    int32_t j = 0;
    const int32_t k = ManifoldOfPoint(e, i, &j);
    if (k < 0) return false;
    // World points are stored in metres; dividing by the scale gives room pixels.
    const PhysicsManifoldSummary& s = e->summaries[k];
    *x = (j == 0 ? s.x0 : s.x1) / m_scale;
    *y = (j == 0 ? s.y0 : s.y1) / m_scale;
    return true;
}

bool CPhysicsWorld::GetCollisionNormal(CInstance* inst, int32_t i, float* x, float* y) const
{
    const PhysicsContactEntry* e = m_currentContact;
    if (!e) return false;
    const bool isA = OwnsBody(e->fixtureA, inst), isB = OwnsBody(e->fixtureB, inst);
    if (!isA && !isB) return false;
    int32_t j = 0;
    const int32_t k = ManifoldOfPoint(e, i, &j);
    if (k < 0) return false;
    // The library's normal points from fixture A to fixture B. Turning it for B makes it point
    // from inst towards the other instance on both sides.
    const float sign = isA ? 1.0f : -1.0f;
    *x = sign * e->summaries[k].nx;
    *y = sign * e->summaries[k].ny;
    return true;
}

// The records hang on the fixtures, so they must be freed while the fixture list still exists. The
// user pointer is zeroed because the b2World is still at work on these fixtures when it destroys
// the body, and must not find a freed record.
void CPhysicsWorld::DestroyBody(CPhysicsObject* object)
{
    if (!object || !object->m_body) return;
    for (b2Fixture* f = object->m_body->GetFixtureList(); f; f = f->GetNext())
    {
        RemoveFixtureContacts(f);
        delete Physics_FixtureData(f);
        f->GetUserData().pointer = 0;
    }
    m_world->DestroyBody(object->m_body);
    object->m_body = nullptr;
}

// =============================================================================
// [SECTION] collision categories and the filter
// =============================================================================

int32_t CPhysicsWorld::GetCategory(int32_t objectIndex)
{
    // An object keeps the slot it once got; the search for a free one, marked by -1, comes second.
    // Slot i owns bit i, so slot 5 has bit 32. Its mask starts at 0 and accepts nothing until
    // AssignCategory links it to a partner. With the table full the result is -1.
    for (int32_t i = 0; i < PHYSICS_CATEGORY_COUNT; ++i)
        if (m_categories[i].objectIndex == objectIndex) return i;
    for (int32_t i = 0; i < PHYSICS_CATEGORY_COUNT; ++i)
        if (m_categories[i].objectIndex == -1)
        {
            m_categories[i] = {objectIndex, (uint64_t)1 << i, 0};
            return i;
        }
    VM_Error("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
             "overheads where possible.",
             Object_GetName(objectIndex));
    return -1;
}

namespace
{
// The game's collision-event pairs, each unordered pair once.
std::vector<std::pair<int32_t, int32_t>> CollisionPairs()
{
    std::set<std::pair<int32_t, int32_t>> pairs;
    for (int32_t i = 0; i < Object_Count(); ++i)
    {
        CObject* o = Object_Get(i);
        if (!o) continue;
        o->m_events.ForEach(
            [&](int64_t key, CEvent*)
            {
                // The upper 32 bits of a key are the event type, the lower 32 the other object's
                // index. Object 7's event with 3 and object 3's event with 7 both give (3, 7),
                // which the set keeps once.
                if ((key >> 32) != EV_COLLISION) return;
                const int32_t t = (int32_t)(uint32_t)key;
                if (Object_Get(t)) pairs.insert({std::min(i, t), std::max(i, t)});
            });
    }
    return {pairs.begin(), pairs.end()};
}
} // namespace

int32_t CPhysicsWorld::AssignCategory(int32_t objectIndex)
{
    // Walking all objects is costly, so the pairs are gathered at this world's first assignment
    // and kept.
    if (!m_pairsKnown)
    {
        m_collisionPairs = CollisionPairs();
        m_pairsKnown = true;
    }
    const std::vector<std::pair<int32_t, int32_t>>& pairs = m_collisionPairs;
    std::vector<int32_t> partners;
    for (const auto& [a, b] : pairs)
        if (a == objectIndex || b == objectIndex) partners.push_back(a == objectIndex ? b : a);
    // An object in no collision pair takes none of the scarce slots.
    if (partners.empty()) return -1;

    int32_t owner = objectIndex;
    // Climbs to the highest ancestor with as many partners as the object, so a family shares one
    // slot. If child 5 and parent 4 are each paired with 2 alone, 5 uses the slot of 4. Only the
    // number of partners is compared, not which they are. The guard ends the climb should parents
    // form a loop.
    for (int32_t guard = 0; guard < Object_Count(); ++guard)
    {
        CObject* o = Object_Get(owner);
        const int32_t parent = o ? o->m_parentIndex : -1;
        if (parent < 0 || !Object_Get(parent) || parent == owner) break;
        size_t n = 0;
        for (const auto& [a, b] : pairs)
            if (a == parent || b == parent) ++n;
        if (n != partners.size()) break;
        owner = parent;
    }
    const int32_t slot = GetCategory(owner);
    if (slot < 0) return -1;
    // Both masks are set, because ShouldCollide wants each side to accept the other: slots 0 and 3
    // get masks 8 and 1. A partner that has no slot under its own index is passed over.
    for (int32_t partner : partners)
        for (int32_t s = 0; s < PHYSICS_CATEGORY_COUNT; ++s)
        {
            if (m_categories[s].objectIndex != partner) continue;
            // Packs the two masks into one value, which works because they use 32 bits each. The
            // flag is raised only when one of them gained a bit, so repeated assignments cause no
            // needless refiltering.
            const uint64_t before = m_categories[slot].mask | (m_categories[s].mask << 32);
            m_categories[slot].mask |= m_categories[s].bit;
            m_categories[s].mask |= m_categories[slot].bit;
            if (before != (m_categories[slot].mask | (m_categories[s].mask << 32))) m_masksChanged = true;
        }
    return slot;
}

// Fixtures carry their own copy of the mask, which goes stale when a slot's mask grows. Only
// fixtures whose copy differs are refiltered, since Refilter makes the library look at their
// contacts and pairs again. A negative slot marks a fixture that takes no mask from the table.
void CPhysicsWorld::RefilterFixtures()
{
    m_masksChanged = false;
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
        {
            PhysicsFixtureData* d = Physics_FixtureData(f);
            if (!d || d->slot < 0) continue;
            const uint32_t mask = (uint32_t)m_categories[d->slot].mask;
            if (mask == d->mask) continue;
            d->mask = mask;
            f->Refilter();
        }
}

// A shared group other than 0 decides alone: positive collides, negative does not. Otherwise each
// side's mask must hold the other's category: category 1 with mask 2 meets category 2 with mask 1,
// but not category 2 with mask 0. A fixture without a record collides with nothing.
bool PhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b)
{
    const PhysicsFixtureData* da = Physics_FixtureData(a);
    const PhysicsFixtureData* db = Physics_FixtureData(b);
    if (!da || !db) return false;
    if (da->group == db->group && da->group != 0) return da->group > 0;
    return (da->category & db->mask) != 0 && (db->category & da->mask) != 0;
}

// =============================================================================
// [SECTION] the room's world
// =============================================================================

CPhysicsWorld* Physics_CurrentWorld()
{
    CRoom* room = Room_Current();
    return room ? room->m_pPhysicsWorld : nullptr;
}

void Physics_CreateRoomWorld(CRoom* room, int32_t updateSpeed)
{
    if (!room) return;
    // A room has one world at most, so the old one goes first, with its bodies and joints.
    Physics_DestroyRoomWorld(room);
    float scale = room->pixelsToMetres;
    // Written as !(scale > 0) so that NaN is caught as well as zero and negatives. Positions are
    // divided by this scale each frame.
    if (!(scale > 0) || !std::isfinite(scale))
    {
        g_ConsoleOutput.Output("Physics world of room %s has no usable pixels-to-metres scale (%g); using 0.1\n",
                               room->name ? room->name : "", (double)scale);
        scale = 0.1f;
    }
    room->m_pPhysicsWorld = new CPhysicsWorld(updateSpeed, scale);
    room->m_pPhysicsWorld->SetGravity((float)room->gravityX, (float)room->gravityY);
}

void Physics_DestroyRoomWorld(CRoom* room)
{
    if (!room || !room->m_pPhysicsWorld) return;
    CPhysicsWorld* w = room->m_pPhysicsWorld;
    // Cleared before the delete, so that Physics_CurrentWorld does not hand out a world that is
    // half torn down.
    room->m_pPhysicsWorld = nullptr;
    delete w;
}

// Filled during static initialisation, so the room code can reach these functions through the
// table alone. The comma gives the flag its value, and the entries go by position, so their order
// must match the table's members.
static const bool s_roomPhysicsFilled =
    (g_RoomPhysics = {Physics_CreateRoomWorld, Physics_DestroyRoomWorld}, true);
static const bool s_variablePhysicsFilled =
    (g_VariablePhysics = {Physics_WorldScale, Physics_BodyState, Physics_SetBodyField, Physics_CollisionPointCount,
                          Physics_CollisionPoint, Physics_CollisionNormal},
     true);
