// Fixture definitions, their table, and binding them to instances (see the header).
//
// Index of this file:
//   [SECTION] the definition table
//   [SECTION] shapes and points
//   [SECTION] the library shape, checked
//   [SECTION] binding
//   [SECTION] bodies from an object's physics settings
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Fixture.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Physics/Physics_World.h"

#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace
{
// Holds fixture definitions by id and turns them into library fixtures on the bodies of instances.
// A definition is created, given a shape by one of the setters, filled by AddPoint if it is a
// polygon or chain, and then bound. BindFixture has Finalise check and build the shape, makes the
// body if the instance has none, and adds a moved copy through CreateShifted. Since the library
// keeps its own copy, a definition can be bound again or deleted afterwards.
// Physics_CreateInstanceBody runs this whole course with a temporary definition.
std::unordered_map<int32_t, CPhysicsFixture*>& Table()
{
    static std::unordered_map<int32_t, CPhysicsFixture*> table;
    return table;
}
// Raised before use, so the first id is 1. Deleting definitions, even all of them, does not set it
// back, so an old id does not come to mean a new definition.
int32_t g_LastFixtureId = 0;
constexpr float kPi = 3.1415927f;
} // namespace

// =============================================================================
// [SECTION] the definition table
// =============================================================================

CPhysicsFixture* PhysicsFixture_Create()
{
    CPhysicsFixture* f = new CPhysicsFixture(++g_LastFixtureId);
    Table()[f->m_id] = f;
    return f;
}

CPhysicsFixture* PhysicsFixture_Get(int32_t id)
{
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : it->second;
}

int32_t PhysicsFixture_Delete(int32_t id)
{
    auto it = Table().find(id);
    if (it == Table().end()) return 0;
    // Fixtures already bound are unaffected: they hold their own copy of the shape and settings.
    delete it->second;
    Table().erase(it);
    return 1;
}

void PhysicsFixture_DeleteAll()
{
    for (auto& [id, f] : Table())
        delete f;
    Table().clear();
}

// =============================================================================
// [SECTION] shapes and points
// =============================================================================

CPhysicsFixture::~CPhysicsFixture()
{
    ClearShape();
}

void CPhysicsFixture::ClearShape()
{
    // Each setter starts here, so points of an earlier shape cannot leak into the next one.
    // Density, friction and the other settings are kept.
    delete m_shape;
    m_shape = nullptr;
    m_kind = PhysicsShapeKind::None;
    m_points.clear();
    m_points.shrink_to_fit();
}

void CPhysicsFixture::SetCircleShape(float radius)
{
    ClearShape();
    auto* c = new b2CircleShape;
    // Stored unchecked; Finalise refuses a radius that is not finite and positive.
    c->m_radius = radius;
    c->m_p.SetZero();
    m_shape = c;
    m_kind = PhysicsShapeKind::Circle;
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight)
{
    ClearShape();
    auto* p = new b2PolygonShape;
    // The box is made when it is bound, after its sizes are checked.
    m_points = {{halfWidth, halfHeight}};
    m_shape = p;
    m_kind = PhysicsShapeKind::Box;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2)
{
    ClearShape();
    auto* e = new b2EdgeShape;
    e->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    // The library shape is complete already. The end points are kept as well so that Finalise can
    // test them.
    m_points = {{x1, y1}, {x2, y2}};
    m_shape = e;
    m_kind = PhysicsShapeKind::Edge;
}

void CPhysicsFixture::SetPolygonShape()
{
    ClearShape();
    m_shape = new b2PolygonShape;
    m_points.reserve(PHYSICS_POLYGON_MAX_POINTS);
    m_kind = PhysicsShapeKind::Polygon;
}

void CPhysicsFixture::SetChainShape(bool loop)
{
    ClearShape();
    m_shape = new b2ChainShape;
    m_points.reserve(32);
    // Read later by Finalise, for the least number of points, and by MakeChain, for the way the
    // chain is closed.
    m_loop = loop;
    m_kind = PhysicsShapeKind::Chain;
}

int32_t CPhysicsFixture::AddPoint(float x, float y)
{
    if (m_kind == PhysicsShapeKind::None)
    {
        VM_Error("physics_fixture_add_point called without shape having been set");
        return 0;
    }
    if (!Physics_Check(Physics_Finite({x, y}), "physics_fixture_add_point: the point must be finite")) return 0;
    // A chain takes points without a limit or a test of shape; its spacing is tested only when it
    // is bound. Circles, boxes and edges fall through to the 0 below.
    if (m_kind == PhysicsShapeKind::Chain)
    {
        m_points.push_back({x, y});
        return 1;
    }
    if (m_kind != PhysicsShapeKind::Polygon) return 0;
    if ((int32_t)m_points.size() >= PHYSICS_POLYGON_MAX_POINTS) return 0;
    m_points.push_back({x, y});
    const size_t n = m_points.size();
    if (n < 3) return 1;
    // Tests every edge against every other point, because a new point changes the closing edge and
    // can spoil edges that passed before.
    for (size_t i = 0; i < n; ++i)
    {
        const size_t j = i + 1 == n ? 0 : i + 1;
        const PhysicsPoint& pi = m_points[i];
        const PhysicsPoint& pj = m_points[j];
        for (size_t k = 0; k < n; ++k)
        {
            if (k == i || k == j) continue;
            const PhysicsPoint& pk = m_points[k];
            // Positive when pk lies on the inner side of the edge for clockwise order with y
            // pointing down. For (0,0), (10,0), (10,10) the first edge gives 10 * 10 - 0 * 10 =
            // 100; with the last two points swapped it gives -100 and is refused. The small
            // tolerance lets points in a straight line through despite rounding.
            const float cross = (pj.x - pi.x) * (pk.y - pi.y) - (pj.y - pi.y) * (pk.x - pi.x);
            if (cross <= -0.00001f)
            {
                VM_Error("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
                return 0;
            }
        }
    }
    return 1;
}

// =============================================================================
// [SECTION] the library shape, checked
// =============================================================================

namespace
{
// The convex hull the library's polygon would make of these points, after its
// own welding of near points; its area decides whether the library accepts it.
float HullArea(const std::vector<PhysicsPoint>& in, int32_t* hullCount)
{
    std::vector<b2Vec2> ps;
    for (const PhysicsPoint& p : in)
    {
        // A point closer than half the linear slop to one already kept is dropped, so several
        // points can shrink to fewer than three.
        bool unique = true;
        for (const b2Vec2& q : ps)
            if (b2DistanceSquared(b2Vec2(p.x, p.y), q) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop))
                unique = false;
        if (unique) ps.push_back(b2Vec2(p.x, p.y));
    }
    *hullCount = 0;
    if (ps.size() < 3) return 0;
    // Andrew's monotone chain, collinear points dropped.
    std::vector<b2Vec2> s = ps;
    // Insertion sort by x, then y, the order the hull passes below rely on.
    for (size_t i = 1; i < s.size(); ++i)
        for (size_t j = i; j > 0 && (s[j].x < s[j - 1].x || (s[j].x == s[j - 1].x && s[j].y < s[j - 1].y)); --j)
            std::swap(s[j], s[j - 1]);
    // Two passes together can store more than s.size() points, as the turning points appear in
    // both.
    std::vector<b2Vec2> h(2 * s.size());
    size_t k = 0;
    auto cross = [](const b2Vec2& o, const b2Vec2& a, const b2Vec2& b)
    { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    // First half of the hull, left to right. A point that makes no left turn is taken off again
    // before the next is added.
    for (size_t i = 0; i < s.size(); ++i)
    {
        while (k >= 2 && cross(h[k - 2], h[k - 1], s[i]) <= 0) --k;
        h[k++] = s[i];
    }
    // Second half, back from right to left. t keeps this pass from removing points of the first
    // half, and using s[i - 1] lets the unsigned i stop at 0.
    for (size_t i = s.size() - 1, t = k + 1; i > 0; --i)
    {
        while (k >= t && cross(h[k - 2], h[k - 1], s[i - 1]) <= 0) --k;
        h[k++] = s[i - 1];
    }
    // The last point stored is the first one again, so it is not counted. Three points in a line
    // leave m = 2, which Finalise refuses.
    const size_t m = k - 1;
    *hullCount = (int32_t)m;
    // Shoelace sum over the edges. The unit square adds 0 + 1 + 1 + 0 = 2, so its area is 1; the
    // hull's order makes the result positive.
    float area = 0;
    for (size_t i = 0; i < m; ++i)
        area += b2Cross(h[i], h[(i + 1) % m]);
    return 0.5f * area;
}

bool SpacedChain(const std::vector<PhysicsPoint>& p, bool loop)
{
    // The library asserts that neighbouring chain vertices are further apart than the linear slop,
    // so closer ones must be refused before it sees them.
    for (size_t i = 1; i < p.size(); ++i)
        if (b2DistanceSquared(b2Vec2(p[i - 1].x, p[i - 1].y), b2Vec2(p[i].x, p[i].y)) <=
            b2_linearSlop * b2_linearSlop)
            return false;
    // A loop also has an edge from the last point to the first. Repeating the first point at the
    // end is therefore refused; the library adds the closing vertex itself.
    if (loop && p.size() > 1 &&
        b2DistanceSquared(b2Vec2(p.back().x, p.back().y), b2Vec2(p[0].x, p[0].y)) <= b2_linearSlop * b2_linearSlop)
        return false;
    return true;
}

// Builds chain into `chain` from points moved by (dx, dy).
void MakeChain(b2ChainShape* chain, const std::vector<PhysicsPoint>& p, bool loop, float dx, float dy)
{
    std::vector<b2Vec2> v;
    v.reserve(p.size());
    for (const PhysicsPoint& q : p)
        v.push_back(b2Vec2(q.x + dx, q.y + dy));
    // The library asserts that a chain is empty before it is filled, so this is what allows one
    // definition to be bound more than once.
    chain->Clear();
    if (loop)
        chain->CreateLoop(v.data(), (int32)v.size());
    else
    {
        const size_t n = v.size();
        // The two extra vertices continue the end segments straight on: a chain starting (0,0),
        // (10,0) gets (-10,0) before it. At least two points are needed here, which Finalise has
        // ensured.
        chain->CreateChain(v.data(), (int32)n, v[0] + (v[0] - v[1]), v[n - 1] + (v[n - 1] - v[n - 2]));
    }
}
} // namespace

bool CPhysicsFixture::Finalise(CInstance* inst)
{
    // Runs at each bind. Circles and edges are only checked, while boxes, polygons and chains are
    // also built into m_shape from m_points.
    const char* name = inst ? Object_GetName(inst->i_objectindex) : "";
    switch (m_kind)
    {
    case PhysicsShapeKind::Circle:
        return Physics_Check(Physics_Finite({m_shape->m_radius}) && m_shape->m_radius > 0,
                             "physics_fixture_set_circle_shape: the radius must be positive");
    case PhysicsShapeKind::Box:
    {
        const float hx = m_points[0].x, hy = m_points[0].y;
        // 4 * hx * hy is the full area, as both values are halves: 0.5 and 0.25 give 0.5. Sizes
        // that are positive but tiny would still give the library a polygon with no usable area.
        if (!Physics_Check(Physics_Finite({hx, hy}) && hx > 0 && hy > 0 && 4 * hx * hy > 2 * b2_epsilon,
                           "physics_fixture_set_box_shape: the box must have a positive width and height"))
            return false;
        static_cast<b2PolygonShape*>(m_shape)->SetAsBox(hx, hy);
        return true;
    }
    case PhysicsShapeKind::Edge:
        return Physics_Check(Physics_Finite({m_points[0].x, m_points[0].y, m_points[1].x, m_points[1].y}),
                             "physics_fixture_set_edge_shape: the end points must be finite");
    case PhysicsShapeKind::Polygon:
    {
        if (m_points.size() < 3)
        {
            VM_Error("Too few vertices in polygon shape fixture for %s", name);
            return false;
        }
        int32_t hull = 0;
        const float area = HullArea(m_points, &hull);
        // Tested on the hull and not on the raw points, because near or collinear points can leave
        // fewer than three corners even when enough were added.
        if (!Physics_Check(hull >= 3 && area > 2 * b2_epsilon,
                           "physics_fixture_bind: the polygon shape has no area"))
            return false;
        std::vector<b2Vec2> v;
        for (const PhysicsPoint& p : m_points)
            v.push_back(b2Vec2(p.x, p.y));
        static_cast<b2PolygonShape*>(m_shape)->Set(v.data(), (int32)v.size());
        return true;
    }
    case PhysicsShapeKind::Chain:
    {
        // An open chain needs one segment, a loop needs a triangle.
        const size_t need = m_loop ? 3 : 2;
        if (!Physics_Check(m_points.size() >= need, "physics_fixture_bind: too few points in the chain shape") ||
            !Physics_Check(SpacedChain(m_points, m_loop),
                           "physics_fixture_bind: neighbouring points of the chain shape are too close"))
            return false;
        MakeChain(static_cast<b2ChainShape*>(m_shape), m_points, m_loop, 0, 0);
        return true;
    }
    case PhysicsShapeKind::None:
        break;
    }
    // Reached only for a definition without a shape, which BindFixture turns away before calling
    // this.
    return true;
}

// =============================================================================
// [SECTION] binding
// =============================================================================

namespace
{
// The fixture made on the body from the definition's shape moved by (dx, dy);
// the library copies the shape, so the definition stays as it was.
b2Fixture* CreateShifted(b2Body* body, b2FixtureDef* fd, const CPhysicsFixture* def, float dx, float dy)
{
    const b2Shape* shape = def->Shape();
    switch (def->m_kind)
    {
    case PhysicsShapeKind::Circle:
    {
        b2CircleShape c = *static_cast<const b2CircleShape*>(shape);
        c.m_p += b2Vec2(dx, dy);
        // fd->shape points at a local copy here and in the other cases. That is enough because
        // CreateFixture clones the shape before it returns, but fd->shape must not be read
        // afterwards.
        fd->shape = &c;
        return body->CreateFixture(fd);
    }
    case PhysicsShapeKind::Box:
    case PhysicsShapeKind::Polygon:
    {
        b2PolygonShape p = *static_cast<const b2PolygonShape*>(shape);
        // Moving a polygon leaves its normals as they are, but the centroid must move with the
        // vertices or the body's mass data would be wrong.
        for (int32 i = 0; i < p.m_count; ++i)
            p.m_vertices[i] += b2Vec2(dx, dy);
        p.m_centroid += b2Vec2(dx, dy);
        fd->shape = &p;
        return body->CreateFixture(fd);
    }
    case PhysicsShapeKind::Edge:
    {
        b2EdgeShape e = *static_cast<const b2EdgeShape*>(shape);
        e.m_vertex0 += b2Vec2(dx, dy);
        e.m_vertex1 += b2Vec2(dx, dy);
        e.m_vertex2 += b2Vec2(dx, dy);
        e.m_vertex3 += b2Vec2(dx, dy);
        fd->shape = &e;
        return body->CreateFixture(fd);
    }
    case PhysicsShapeKind::Chain:
    {
        b2ChainShape c;
        // Built afresh from the points instead of copied: a chain shape owns its vertex array, and
        // a plain copy would free the same array twice.
        MakeChain(&c, def->m_points, def->m_loop, dx, dy);
        fd->shape = &c;
        return body->CreateFixture(fd);
    }
    case PhysicsShapeKind::None:
        break;
    }
    return nullptr;
}
} // namespace

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* def, CInstance* inst, bool bodyOffset, float ox, float oy)
{
    if (!def || !inst) return -1;
    // The library does not allow bodies or fixtures to be created during a step, for instance from
    // a contact callback.
    if (!Physics_Check(!m_world->IsLocked(), "physics_fixture_bind: the physics world is stepping")) return -1;
    if (def->m_kind == PhysicsShapeKind::None || !def->Shape())
    {
        VM_Error("No fixture shape data present for %s\n", Object_GetName(inst->i_objectindex));
        return -1;
    }
    if (!def->Finalise(inst)) return -1;
    const float angleDeg = inst->i_imageangle;
    // The scaled position is tested too, since a finite position can still overflow when
    // multiplied by the scale.
    if (!Physics_Check(Physics_Finite({inst->i_x, inst->i_y, angleDeg, ox, oy, inst->i_x * m_scale,
                                       inst->i_y * m_scale}),
                       "physics_fixture_bind: the instance's position, angle and offset must be finite") ||
        !Physics_Check(Physics_Finite({def->m_density, def->m_friction, def->m_restitution}) &&
                           (def->m_density == 0 || def->m_density >= PHYSICS_MIN_MASS),
                       "physics_fixture_bind: the density must be 0 or at least 0.000001"))
        return -1;
    CPhysicsObject* po = Physics_ObjectOf(inst);
    // An instance whose body belongs to another world is refused; a body cannot take part in two.
    if (po && po->m_world != this) return -1;

    const int32_t slot = AssignCategory(inst->i_objectindex);
    // Any positive density makes the body dynamic, so the kinematic setting counts only when the
    // density is 0.
    const b2BodyType type = def->m_density > 0 ? b2_dynamicBody : def->m_kinematic ? b2_kinematicBody : b2_staticBody;
    // Image angles turn anti-clockwise on a screen with y pointing down, library angles the other
    // way, hence the minus sign.
    const float theta = -angleDeg * kPi / 180.0f;
    const float c = cosf(theta), s = sinf(theta);
    // The offset turned with the instance, still in pixels. At an image angle of 90, c is 0 and s
    // is -1, so the offset (10, 0) becomes (0, -10), straight up on the screen.
    const float rx = ox * c - oy * s, ry = oy * c + ox * s;

    // Handed to the library fixture through its user data; this method frees it only when no
    // fixture was made.
    auto* data = new PhysicsFixtureData;
    data->slot = slot;
    data->category = slot >= 0 ? (uint32_t)m_categories[slot].bit : 0;
    data->mask = slot >= 0 ? (uint32_t)m_categories[slot].mask : 0;
    data->group = def->m_group;
    b2FixtureDef fd;
    fd.friction = def->m_friction;
    fd.restitution = def->m_restitution;
    fd.density = def->m_density;
    fd.isSensor = def->m_sensor;
    fd.userData.pointer = reinterpret_cast<uintptr_t>(data);

    b2Fixture* f = nullptr;
    if (po)
    {
        // The first fixture decides the type of a body. Later ones leave it alone, unless all
        // fixtures have been removed in between.
        if (!po->m_body->GetFixtureList()) po->m_body->SetType(type);
        f = CreateShifted(po->m_body, &fd, def, rx * m_scale, ry * m_scale);
    }
    else
    {
        b2BodyDef bd;
        bd.type = type;
        // With bodyOffset the body itself is moved back by the turned offset and the shape stays
        // centred on it. At x = 100, offset 10, angle 0 and scale 0.1 the body is placed at (100 -
        // 10) * 0.1 = 9.
        const float px = bodyOffset ? rx : 0, py = bodyOffset ? ry : 0;
        bd.position.Set((inst->i_x - px) * m_scale, (inst->i_y - py) * m_scale);
        bd.angle = theta;
        // Damping the library would assert on is taken as none.
        bd.linearDamping = Physics_Finite({def->m_linearDamping}) && def->m_linearDamping > 0 ? def->m_linearDamping : 0;
        bd.angularDamping =
            Physics_Finite({def->m_angularDamping}) && def->m_angularDamping > 0 ? def->m_angularDamping : 0;
        bd.allowSleep = true;
        bd.awake = def->m_awake;
        bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
        b2Body* body = m_world->CreateBody(&bd);
        float dx = 0, dy = 0, keepX = ox, keepY = oy;
        // Without bodyOffset the body sits at the instance's position and the shape moves instead,
        // so the object must remember no offset.
        if (!bodyOffset && (ox != 0 || oy != 0))
        {
            dx = rx * m_scale;
            dy = ry * m_scale;
            keepX = keepY = 0;
        }
        f = CreateShifted(body, &fd, def, dx, dy);
        po = new CPhysicsObject(this, body);
        po->m_offsetX = keepX;
        po->m_offsetY = keepY;
        // The previous position starts as the current one, so a new body does not seem to have
        // moved before its first step.
        po->m_previousX = body->GetPosition().x;
        po->m_previousY = body->GetPosition().y;
        po->m_category = slot;
        inst->m_pPhysicsObject = po;
    }
    if (!f)
    {
        delete data;
        return -1;
    }
    data->id = po->AddFixture(f);
    // Fixtures carry copies of the category and mask bits, so a change of masks has to be passed
    // on to them. This comes last so that the new fixture is already on its body.
    if (m_masksChanged) RefilterFixtures();
    return data->id;
}

// =============================================================================
// [SECTION] bodies from an object's physics settings
// =============================================================================

void Physics_CreateInstanceBody(CRoom* room, CInstance* inst)
{
    const CObject* o = inst ? inst->m_pObject : nullptr;
    if (!o || !o->m_physicsEnabled || !Sprite_IsValid(inst->i_spriteindex) || !room || !room->m_pPhysicsWorld)
        return;
    CPhysicsWorld* w = room->m_pPhysicsWorld;
    // A missing vertex array counts as no vertices, whatever the stored count says.
    const int32_t n = o->m_physicsVertices ? o->m_physicsVertexCount : 0;
    if (n <= 0)
    {
        g_ConsoleOutput.Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    const float s = w->m_scale;
    const float xs = inst->i_imagescalex, ys = inst->i_imagescaley;
    const float* v = o->m_physicsVertices;
    float ox = 0, oy = 0;
    // A temporary definition: every way out from here on must delete it, or it stays in the table.
    CPhysicsFixture* f = PhysicsFixture_Create();
    if (o->m_physicsShape == 1 || o->m_physicsShape == 2)
    {
        f->SetPolygonShape();
        // A mirrored image keeps its winding by taking the points backwards.
        const bool mirrored = xs * ys < 0;
        for (int32_t k = 0; k < n; ++k)
        {
            // Only one negative scale reverses the winding, and AddPoint would refuse the reversed
            // order. Two negative scales amount to half a turn and keep it. With four points, a
            // mirrored image adds 3, 2, 1, 0.
            const int32_t i = mirrored ? n - 1 - k : k;
            f->AddPoint(s * v[2 * i] * xs, s * v[2 * i + 1] * ys);
        }
    }
    else if (o->m_physicsShape == 0)
    {
        // A circle is stored as two pairs: the centre, then the radius as the x of the second
        // pair, so fewer than two cannot be read. The negated comparison also catches a NaN scale.
        const char* error = n < 2 ? "Corrupt shape data for %s\n"
                            : !(std::fabs(xs - ys) < 0.0001f)
                                ? "Image scale for physics object using circle collision should not vary across "
                                  "axes: %s\n"
                                : nullptr;
        if (error)
        {
            char text[512];
            snprintf(text, sizeof text, error, Object_GetName(inst->i_objectindex));
            // The text is already complete, so it is passed as an argument; a percent sign in an
            // object's name is then not read as a format.
            VM_Error("%s", text);
            PhysicsFixture_Delete(f->m_id);
            return;
        }
        // A stored radius of 16 with image scale 2 and 0.1 metres per pixel gives 3.2 metres.
        f->SetCircleShape(xs * s * v[2]);
        // Negated because BindFixture subtracts the offset: a centre 8 pixels right of the origin
        // gives ox = -8 and puts the body 8 pixels right. The offset stays in pixels, unlike the
        // polygon points above, since BindFixture applies the world scale itself.
        ox = -v[0] * xs;
        oy = -v[1] * xs;
    }
    // An object shape other than 0, 1 or 2 arrives here with no shape set, and BindFixture then
    // reports it and makes no body.
    f->m_linearDamping = o->m_physicsLinearDamping;
    f->m_angularDamping = o->m_physicsAngularDamping;
    f->m_sensor = o->m_physicsSensor;
    f->m_group = (int16_t)o->m_physicsGroup;
    f->m_density = o->m_physicsDensity;
    f->m_restitution = o->m_physicsRestitution;
    f->m_friction = o->m_physicsFriction;
    f->m_awake = o->m_physicsAwake;
    f->m_kinematic = o->m_physicsKinematic;
    w->BindFixture(f, inst, true, ox, oy);
    PhysicsFixture_Delete(f->m_id);
}

// Filled in before main, so an instance changing object in any program that links
// the physics makes and frees its body alike.
static const bool s_instancePhysicsFilled = []
{
    g_InstancePhysics.createBody = Physics_CreateInstanceBody;
    g_InstancePhysics.release = Physics_ReleaseInstance;
    return true;
}();
