// Fixture definitions: reusable templates of a shape and its material, made by
// scripts and bound to instances (CPhysicsWorld::BindFixture). They live in a
// table by id outside any world; ids start at 1 and are never reused. Lengths
// are in metres (the builtins scale pixels). Polygons hold at most 8 points, the
// library's limit; chains any number.
#pragma once
#include <cstdint>
#include <vector>

class b2Shape;
class CInstance;

enum class PhysicsShapeKind : int32_t
{
    None,
    Circle,
    Box,
    Edge,
    Polygon,
    Chain
};

inline constexpr int32_t PHYSICS_POLYGON_MAX_POINTS = 8;

struct PhysicsPoint
{
    float x, y;
};

class CPhysicsFixture
{
  public:
    explicit CPhysicsFixture(int32_t id) : m_id(id) {}
    ~CPhysicsFixture();
    CPhysicsFixture(const CPhysicsFixture&) = delete;
    CPhysicsFixture& operator=(const CPhysicsFixture&) = delete;

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // 1 when accepted; a concave or anti-clockwise polygon is reported (the point
    // stays), a full polygon or a bad value refused.
    int32_t AddPoint(float x, float y);
    // The collected points into the library shape; false (with the message) when
    // the shape cannot be made: a polygon of fewer than 3 points, no area, chain
    // points too close.
    bool Finalise(CInstance* inst);
    // The library shape (null before a shape is set).
    b2Shape* Shape() const { return m_shape; }

    float m_linearDamping = 0, m_angularDamping = 0;
    bool m_awake = true;
    std::vector<PhysicsPoint> m_points;
    bool m_kinematic = false;
    bool m_loop = false;
    int32_t m_id = 0;
    PhysicsShapeKind m_kind = PhysicsShapeKind::None;
    // The material a fixture takes.
    float m_friction = 0.2f, m_restitution = 0, m_density = 0;
    bool m_sensor = false;
    int32_t m_group = 0;

  private:
    void ClearShape();
    b2Shape* m_shape = nullptr; // owned
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Get(int32_t id);
int32_t PhysicsFixture_Delete(int32_t id);
// Program end (and a relaunch): every definition goes; the ids stay used.
void PhysicsFixture_DeleteAll();
