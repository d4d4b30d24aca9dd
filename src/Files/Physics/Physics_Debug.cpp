// The debug views of a world and of one body, drawn with the runner's 2-D
// primitives. Library lengths are metres; everything drawn is in pixels.
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Object.h"

#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"

#include <cmath>

namespace
{
// Draws physics shapes and joints through the small PhysicsDrawTarget interface, so the same code
// can feed the runner's primitives or another target. There are two routes.
// CPhysicsWorld::DrawDebug sets flags and lets the library call back into PhysicsDebugDraw, which
// turns metres into pixels with S and puts the caller's colour back after each call.
// CPhysicsObject::DrawDebug walks one body's fixtures and joints itself, multiplies by the factor
// it is given and draws in whatever colour is current.
struct PrimitiveTarget final : PhysicsDrawTarget
{
    uint32_t GetColour() override { return GR_GetDrawColour(); }
    void SetColour(uint32_t colour) override { GR_SetDrawColour(colour); }
    void Line(float x1, float y1, float x2, float y2) override { GR_DrawLine(x1, y1, x2, y2); }
    void Triangle(float x1, float y1, float x2, float y2, float x3, float y3) override
    {
        GR_DrawTriangle(false, x1, y1, x2, y2, x3, y3);
    }
    void Ellipse(bool outline, float x1, float y1, float x2, float y2) override
    {
        GR_DrawEllipse(outline, x1, y1, x2, y2);
    }
};

// Sets the colour for one drawing and puts the caller's back afterwards.
class ColourScope
{
  public:
    // m_saved is read in the initialiser list, before the body of the constructor changes the
    // colour.
    ColourScope(PhysicsDrawTarget* t, uint32_t colour) : m_t(t), m_saved(t->GetColour()) { t->SetColour(colour); }
    ~ColourScope() { m_t->SetColour(m_saved); }

  private:
    PhysicsDrawTarget* m_t;
    uint32_t m_saved;
};

uint32_t Byte(float c)
{
    // Written as a negation so that NaN gives 0 as well as negative values. Otherwise 0.5 gives
    // 128, and 1.0 gives 256, which is cut to 255 before the cast.
    if (!(c > 0)) return 0;
    const float b = truncf(c * 256.0f);
    return b >= 255 ? 255u : (uint32_t)b;
}
} // namespace

PhysicsDrawTarget* Physics_PrimitiveTarget()
{
    // One shared target without state of its own; callers must not delete it.
    static PrimitiveTarget target;
    return &target;
}

uint32_t Physics_ColourWord(const b2Color& c)
{
    // Alpha is dropped. Red 1, green 0.5, blue 0 gives 255 + 128 * 256 = 0x0080FF.
    return Byte(c.r) | (Byte(c.g) << 8) | (Byte(c.b) << 16);
}

float PhysicsDebugDraw::S(float v) const
{
    // The scale is metres per pixel, so dividing gives pixels: at 0.1, 5 metres become 50.
    return v / m_world->m_scale;
}

void PhysicsDebugDraw::DrawPolygon(const b2Vec2* v, int32 n, const b2Color& c)
{
    PhysicsDrawTarget* t = Target();
    ColourScope scope(t, Physics_ColourWord(c));
    for (int32 i = 0; i < n; ++i)
    {
        const b2Vec2& a = v[i];
        // The modulo closes the outline: with n = 4 the last line runs from vertex 3 to vertex 0.
        const b2Vec2& b = v[(i + 1) % n];
        t->Line(S(a.x), S(a.y), S(b.x), S(b.y));
    }
}

void PhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color& c)
{
    PhysicsDrawTarget* t = Target();
    ColourScope scope(t, Physics_ColourWord(c));
    if (n <= 2) return;
    // A fan from vertex 0, which is enough because the library's polygons are convex. Four
    // vertices give the triangles 0-1-2 and 0-2-3.
    for (int32 i = 1; i + 1 < n; ++i)
        t->Triangle(S(v[0].x), S(v[0].y), S(v[i].x), S(v[i].y), S(v[i + 1].x), S(v[i + 1].y));
}

void PhysicsDebugDraw::DrawCircle(const b2Vec2& centre, float radius, const b2Color& c)
{
    PhysicsDrawTarget* t = Target();
    ColourScope scope(t, Physics_ColourWord(c));
    // The ellipse is given by two opposite corners of its box, so the radius is added in metres
    // before the conversion.
    t->Ellipse(true, S(centre.x - radius), S(centre.y - radius), S(centre.x + radius), S(centre.y + radius));
}

void PhysicsDebugDraw::DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& c)
{
    PhysicsDrawTarget* t = Target();
    ColourScope scope(t, Physics_ColourWord(c));
    // The axis is ignored, so a filled circle does not show its body's rotation.
    t->Ellipse(false, S(centre.x - radius), S(centre.y - radius), S(centre.x + radius), S(centre.y + radius));
}

void PhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& c)
{
    PhysicsDrawTarget* t = Target();
    ColourScope scope(t, Physics_ColourWord(c));
    t->Line(S(p1.x), S(p1.y), S(p2.x), S(p2.y));
}

void PhysicsDebugDraw::DrawTransform(const b2Transform& xf)
{
    PhysicsDrawTarget* t = Target();
    // Saved by hand since two colours are used in turn. Each axis is 0.4 metres long, 4 pixels at
    // a scale of 0.1; with red in the low byte, x is red and y is blue.
    const uint32_t saved = t->GetColour();
    const b2Vec2 p = xf.p;
    const b2Vec2 px = p + 0.4f * xf.q.GetXAxis(), py = p + 0.4f * xf.q.GetYAxis();
    t->SetColour(255);
    t->Line(S(p.x), S(p.y), S(px.x), S(px.y));
    t->SetColour(0xFF0000);
    t->Line(S(p.x), S(p.y), S(py.x), S(py.y));
    t->SetColour(saved);
}

void PhysicsDebugDraw::DrawPoint(const b2Vec2& p, float size, const b2Color& c)
{
    // The library's joint views mark anchors with points of a size in pixels.
    PhysicsDrawTarget* t = Target();
    ColourScope scope(t, Physics_ColourWord(c));
    // Only the centre is converted; the size is already in pixels and must not pass through S.
    const float h = size * 0.5f;
    t->Ellipse(false, S(p.x) - h, S(p.y) - h, S(p.x) + h, S(p.y) + h);
}

void CPhysicsWorld::DrawDebug(uint32_t flags)
{
    // These flag values are not the library's own bits, so each is translated: 5 asks for shapes
    // and centres of mass. Bits not listed here are ignored.
    uint32 bits = 0;
    if (flags & 1) bits |= b2Draw::e_shapeBit;
    if (flags & 2) bits |= b2Draw::e_jointBit;
    if (flags & 4) bits |= b2Draw::e_centerOfMassBit;
    if (flags & 8) bits |= b2Draw::e_aabbBit;
    if (flags & 64) bits |= b2Draw::e_pairBit;
    m_debugDraw->SetFlags(bits);
    if (bits) m_world->DebugDraw();
    m_debugDraw->SetFlags(0);
}

void CPhysicsObject::DrawDebug(float k) const
{
    PhysicsDrawTarget* t = m_world->GetDebugDraw()->target ? m_world->GetDebugDraw()->target
                                                           : Physics_PrimitiveTarget();
    const b2Transform& xf = m_body->GetTransform();
    // Only polygons and circles are drawn; edge and chain fixtures leave no mark.
    for (const b2Fixture* f = m_body->GetFixtureList(); f; f = f->GetNext())
    {
        const b2Shape* s = f->GetShape();
        if (s->GetType() == b2Shape::e_polygon)
        {
            const auto* p = static_cast<const b2PolygonShape*>(s);
            for (int32 i = 0; i < p->m_count; ++i)
            {
                const b2Vec2 a = b2Mul(xf, p->m_vertices[i]), b = b2Mul(xf, p->m_vertices[(i + 1) % p->m_count]);
                t->Line(a.x * k, a.y * k, b.x * k, b.y * k);
            }
        }
        else if (s->GetType() == b2Shape::e_circle)
        {
            const auto* c = static_cast<const b2CircleShape*>(s);
            const b2Vec2 centre = b2Mul(xf, c->m_p);
            const float r = c->m_radius;
            t->Ellipse(true, (centre.x - r) * k, (centre.y - r) * k, (centre.x + r) * k, (centre.y + r) * k);
        }
    }
    // A joint is in the lists of both its bodies, so drawing both bodies draws it twice.
    for (const b2JointEdge* e = m_body->GetJointList(); e; e = e->next)
    {
        b2Joint* j = e->joint;
        const b2Vec2 a = j->GetAnchorA(), b = j->GetAnchorB();
        const float ax = a.x * k, ay = a.y * k;
        switch (j->GetType())
        {
        case e_revoluteJoint:
            // A cross of 4 pixels at the anchor, the same size whatever k is.
            t->Line(ax - 2, ay - 2, ax + 2, ay + 2);
            t->Line(ax - 2, ay + 2, ax + 2, ay - 2);
            break;
        case e_prismaticJoint:
            t->Line(ax, ay, m_body->GetPosition().x * k, m_body->GetPosition().y * k);
            break;
        case e_distanceJoint:
            t->Line(ax, ay, b.x * k, b.y * k);
            break;
        case e_pulleyJoint:
        {
            auto* p = static_cast<b2PulleyJoint*>(j);
            // The body may be either end of the pulley. Its own anchor is joined to the ground
            // anchor of the same side, and the second line joins the two ground anchors.
            const bool isA = j->GetBodyA() == m_body;
            const b2Vec2 mine = isA ? a : b;
            const b2Vec2 ground = isA ? p->GetGroundAnchorA() : p->GetGroundAnchorB();
            t->Line(mine.x * k, mine.y * k, ground.x * k, ground.y * k);
            t->Line(p->GetGroundAnchorA().x * k, p->GetGroundAnchorA().y * k, p->GetGroundAnchorB().x * k,
                    p->GetGroundAnchorB().y * k);
            break;
        }
        default:
            break;
        }
    }
}
