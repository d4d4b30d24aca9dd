// The soft-body particles (see the header).
//
// Index of this file:
//   [SECTION] shapes
//   [SECTION] polygons
//   [SECTION] particles
//   [SECTION] groups and their bonds
//   [SECTION] the step: contacts
//   [SECTION] the step: the model's forces
//   [SECTION] the step: the move against the fixtures
#include "Files/Physics/Physics_Particles.h"

#include "Files/Physics/Physics_Box2D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
// The lattice spacing of groups and the particle's area for its mass, in
// particle diameters.
constexpr float kStride = 0.75f;
// The most particles of one grid cell that take part in pairs (see FindContacts).
constexpr size_t kCellLimit = 64;
// A particle of a resting lattice has weight 1 (four neighbours at the stride);
// pressure pushes only beyond it, and at most a quarter of the critical pressure.
constexpr float kMinWeight = 1.0f;
constexpr float kMaxPressure = 0.25f;
// Surface tension changes a speed by at most half the critical speed a step.
constexpr float kMaxTension = 0.5f;
// How far in front of a surface a particle stopped by it is put (metres).
constexpr float kSlop = b2_linearSlop;

float Cross(PhysicsVec a, PhysicsVec b)
{
    return a.x * b.y - a.y * b.x;
}

// The closest point to p on segment a-b.
PhysicsVec ClosestOnSegment(PhysicsVec p, PhysicsVec a, PhysicsVec b)
{
    const float ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
    float t = len2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.x + t * ex, a.y + t * ey};
}

// =============================================================================
// [SECTION] shapes
// =============================================================================

// Signed distance from p (the shape's local frame) to a Box2D shape's child and
// the outward normal there. False for shapes particles do not meet.
bool ShapeDistance(const b2Shape* shape, int32_t child, PhysicsVec p, float* dist, PhysicsVec* n)
{
    auto fromPoint = [&](PhysicsVec c, float skin, PhysicsVec fallback)
    {
        const float dx = p.x - c.x, dy = p.y - c.y, len = std::sqrt(dx * dx + dy * dy);
        *dist = len - skin;
        *n = len > 1e-6f ? PhysicsVec{dx / len, dy / len} : fallback;
    };
    switch (shape->GetType())
    {
    case b2Shape::e_circle:
    {
        auto* c = static_cast<const b2CircleShape*>(shape);
        fromPoint({c->m_p.x, c->m_p.y}, c->m_radius, {0, -1});
        return true;
    }
    case b2Shape::e_polygon:
    {
        auto* poly = static_cast<const b2PolygonShape*>(shape);
        const int32_t count = poly->m_count;
        float best = -FLT_MAX;
        int32_t edge = 0;
        for (int32_t i = 0; i < count; ++i)
        {
            const b2Vec2 v = poly->m_vertices[i], nn = poly->m_normals[i];
            const float s = nn.x * (p.x - v.x) + nn.y * (p.y - v.y);
            if (s > best) best = s, edge = i;
        }
        if (best <= 0)
        {
            *dist = best - poly->m_radius;
            *n = {poly->m_normals[edge].x, poly->m_normals[edge].y};
            return true;
        }
        float bestD2 = FLT_MAX;
        PhysicsVec closest{};
        for (int32_t i = 0; i < count; ++i)
        {
            const b2Vec2 a = poly->m_vertices[i], b = poly->m_vertices[(i + 1) % count];
            const PhysicsVec c = ClosestOnSegment(p, {a.x, a.y}, {b.x, b.y});
            const float d2 = (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
            if (d2 < bestD2) bestD2 = d2, closest = c;
        }
        fromPoint(closest, poly->m_radius, {poly->m_normals[edge].x, poly->m_normals[edge].y});
        return true;
    }
    case b2Shape::e_edge:
    case b2Shape::e_chain:
    {
        b2EdgeShape e;
        if (shape->GetType() == b2Shape::e_chain)
            static_cast<const b2ChainShape*>(shape)->GetChildEdge(&e, child);
        else
            e = *static_cast<const b2EdgeShape*>(shape);
        const PhysicsVec a{e.m_vertex1.x, e.m_vertex1.y}, b{e.m_vertex2.x, e.m_vertex2.y};
        const float ex = b.x - a.x, ey = b.y - a.y, len = std::sqrt(ex * ex + ey * ey);
        const PhysicsVec perp = len > 0 ? PhysicsVec{ey / len, -ex / len} : PhysicsVec{0, -1};
        fromPoint(ClosestOnSegment(p, a, b), e.m_radius, perp);
        return true;
    }
    default: return false;
    }
}

struct FixtureList final : b2QueryCallback
{
    std::vector<b2Fixture*>* out;
    bool ReportFixture(b2Fixture* f) override
    {
        if (!f->IsSensor()) out->push_back(f);
        return true;
    }
};
} // namespace

// =============================================================================
// [SECTION] polygons
// =============================================================================

std::vector<PhysicsVec> PhysicsParticle_Hull(const PhysicsVec* points, int32_t count)
{
    std::vector<PhysicsVec> pts(points, points + std::clamp(count, 0, PHYSICS_PARTICLE_MAX_POLYGON));
    pts.erase(std::remove_if(pts.begin(), pts.end(),
                             [](PhysicsVec v) { return !std::isfinite(v.x) || !std::isfinite(v.y); }),
              pts.end());
    std::sort(pts.begin(), pts.end(),
              [](PhysicsVec a, PhysicsVec b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (pts.size() < 3) return {};
    std::vector<PhysicsVec> hull(2 * pts.size());
    size_t k = 0;
    auto turn = [](PhysicsVec o, PhysicsVec a, PhysicsVec b) {
        return Cross({a.x - o.x, a.y - o.y}, {b.x - o.x, b.y - o.y});
    };
    for (size_t i = 0; i < pts.size(); ++i)
    {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            --k;
        hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;)
    {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            --k;
        hull[k++] = pts[i];
    }
    hull.resize(k - 1);
    if (hull.size() < 3) hull.clear();
    return hull;
}

bool PhysicsParticle_InHull(const std::vector<PhysicsVec>& hull, float x, float y)
{
    if (hull.size() < 3) return false;
    for (size_t i = 0; i < hull.size(); ++i)
    {
        const PhysicsVec a = hull[i], b = hull[(i + 1) % hull.size()];
        if (Cross({b.x - a.x, b.y - a.y}, {x - a.x, y - a.y}) < 0) return false;
    }
    return true;
}

// =============================================================================
// [SECTION] particles
// =============================================================================

int32_t CPhysicsParticles::Capacity() const
{
    return maxCount > 0 ? std::min(maxCount, PHYSICS_PARTICLE_HARD_CAP) : PHYSICS_PARTICLE_HARD_CAP;
}

int32_t CPhysicsParticles::Create(uint32_t f, float x, float y, float vx, float vy, uint32_t c, int32_t cat)
{
    if (Count() >= Capacity() || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(vx) ||
        !std::isfinite(vy))
        return -1;
    flags.push_back(f);
    position.push_back({x, y});
    velocity.push_back({vx, vy});
    colour.push_back(c);
    category.push_back(cat);
    group.push_back(-1);
    m_depth.push_back(0);
    if (f & PHYSICS_PARTICLE_ZOMBIE) m_zombies = true;
    return Count() - 1;
}

bool CPhysicsParticles::Destroy(int32_t i)
{
    if (i < 0 || i >= Count()) return false;
    flags[i] |= PHYSICS_PARTICLE_ZOMBIE;
    m_zombies = true;
    return true;
}

void CPhysicsParticles::SetFlags(int32_t i, uint32_t f)
{
    if (i < 0 || i >= Count()) return;
    // A destroyed particle stays destroyed until the compaction.
    flags[i] = f | (flags[i] & PHYSICS_PARTICLE_ZOMBIE);
    if (f & PHYSICS_PARTICLE_ZOMBIE) m_zombies = true;
}

void CPhysicsParticles::SetCategoryFlags(int32_t cat, uint32_t f)
{
    for (int32_t i = 0; i < Count(); ++i)
        if (cat == 0 || category[i] == cat) SetFlags(i, f);
}

template <class Inside> static int32_t DestroyWhere(CPhysicsParticles& p, Inside inside)
{
    int32_t n = 0;
    for (int32_t i = 0; i < p.Count(); ++i)
        if (!(p.flags[i] & PHYSICS_PARTICLE_ZOMBIE) && inside(p.position[i]))
        {
            p.Destroy(i);
            ++n;
        }
    return n;
}

int32_t CPhysicsParticles::DestroyInCircle(float x, float y, float r)
{
    return DestroyWhere(*this,
                        [&](PhysicsVec v) { return (v.x - x) * (v.x - x) + (v.y - y) * (v.y - y) <= r * r; });
}

int32_t CPhysicsParticles::DestroyInBox(float x, float y, float hw, float hh)
{
    hw = std::fabs(hw), hh = std::fabs(hh);
    return DestroyWhere(*this,
                        [&](PhysicsVec v) { return std::fabs(v.x - x) <= hw && std::fabs(v.y - y) <= hh; });
}

int32_t CPhysicsParticles::DestroyInPolygon(const PhysicsVec* points, int32_t count)
{
    const std::vector<PhysicsVec> hull = PhysicsParticle_Hull(points, count);
    if (hull.empty()) return 0;
    return DestroyWhere(*this, [&](PhysicsVec v) { return PhysicsParticle_InHull(hull, v.x, v.y); });
}

// =============================================================================
// [SECTION] groups and their bonds
// =============================================================================

PhysicsParticleGroup* CPhysicsParticles::Group(int32_t g)
{
    return g >= 0 && g < (int32_t)groups.size() ? groups[g] : nullptr;
}

int32_t CPhysicsParticles::EndGroup()
{
    const PhysicsParticleGroupDef& d = def;
    // The lattice in the group's own frame, then placed by its pose.
    std::vector<PhysicsVec> local;
    std::vector<int64_t> spots; // each lattice point's column << 32 | row
    const float stride = kStride * 2 * radius;
    std::vector<PhysicsVec> hull;
    float lo[2] = {0, 0}, hi[2] = {-1, -1};
    if (d.shape.kind == PhysicsParticleShape::Circle)
    {
        lo[0] = lo[1] = -d.shape.radius;
        hi[0] = hi[1] = d.shape.radius;
    }
    else if (d.shape.kind == PhysicsParticleShape::Polygon)
    {
        hull = PhysicsParticle_Hull(d.shape.points.data(), (int32_t)d.shape.points.size());
        if (!hull.empty())
        {
            lo[0] = hi[0] = hull[0].x;
            lo[1] = hi[1] = hull[0].y;
            for (PhysicsVec v : hull)
                lo[0] = std::min(lo[0], v.x), hi[0] = std::max(hi[0], v.x), lo[1] = std::min(lo[1], v.y),
                hi[1] = std::max(hi[1], v.y);
        }
    }
    if (stride > 0 && std::isfinite(stride) && hi[0] >= lo[0] && hi[1] >= lo[1])
    {
        // A lattice larger than the room for particles is refused before any is made.
        const double cells = (std::floor((double)(hi[0] - lo[0]) / stride) + 2) *
                             (std::floor((double)(hi[1] - lo[1]) / stride) + 2);
        if (!(cells < 4.0 * PHYSICS_PARTICLE_HARD_CAP)) return -1;
        int64_t row = 0;
        for (float y = std::floor(lo[1] / stride) * stride; y < hi[1]; y += stride, ++row)
        {
            int64_t column = 0;
            for (float x = std::floor(lo[0] / stride) * stride; x < hi[0]; x += stride, ++column)
            {
                const bool in = d.shape.kind == PhysicsParticleShape::Circle
                                    ? x * x + y * y <= d.shape.radius * d.shape.radius
                                    : PhysicsParticle_InHull(hull, x, y);
                if (!in) continue;
                local.push_back({x, y});
                spots.push_back(column << 32 | row);
            }
        }
    }
    if (Count() + (int64_t)local.size() > Capacity()) return -1;

    int32_t index = -1;
    for (size_t i = 0; i < groups.size() && index < 0; ++i)
        if (!groups[i]) index = (int32_t)i;
    if (index < 0)
    {
        const size_t n = groups.size();
        groups.resize((n * 3 + 3) / 2, nullptr);
        index = (int32_t)n;
    }
    auto* g = new PhysicsParticleGroup;
    const int32_t first = Count();
    g->first = first;
    g->count = (int32_t)local.size();
    g->flags = d.groupFlags;
    g->x = d.x, g->y = d.y, g->angle = d.angle, g->strength = d.strength;
    groups[index] = g;
    const float c = std::cos(d.angle), s = std::sin(d.angle);
    for (PhysicsVec v : local)
    {
        const float rx = c * v.x - s * v.y, ry = s * v.x + c * v.y;
        const int32_t i = Create(d.flags, d.x + rx, d.y + ry, d.vx - d.angularVelocity * ry,
                                 d.vy + d.angularVelocity * rx, d.colour, d.category);
        group[i] = index;
    }
    MakeGroupBonds(first, local, spots, d.flags, d.strength);
    return index;
}

// Springs join each lattice neighbour along the rows, the columns and the
// diagonals (the truss of a square lattice, so a spring body resists shear as
// well as stretch); elastic triangles split each lattice square along one
// diagonal.
void CPhysicsParticles::MakeGroupBonds(int32_t first, const std::vector<PhysicsVec>& lattice,
                                       const std::vector<int64_t>& cells, uint32_t f, float strength)
{
    if (!(f & (PHYSICS_PARTICLE_SPRING | PHYSICS_PARTICLE_ELASTIC)) || lattice.empty()) return;
    std::unordered_map<int64_t, int32_t> at;
    at.reserve(cells.size() * 2);
    for (size_t k = 0; k < cells.size(); ++k)
        at.emplace(cells[k], first + (int32_t)k);
    auto find = [&](int64_t cell) -> int32_t
    {
        auto it = at.find(cell);
        return it == at.end() ? -1 : it->second;
    };
    const int64_t right = (int64_t)1 << 32, down = 1;
    for (size_t k = 0; k < cells.size(); ++k)
    {
        const int32_t a = first + (int32_t)k;
        const int32_t b = find(cells[k] + right), c = find(cells[k] + down), d = find(cells[k] + right + down);
        if (f & PHYSICS_PARTICLE_SPRING)
            for (int32_t j : {b, c, d, find(cells[k] + right - down)})
                if (j >= 0)
                {
                    const float dx = position[j].x - position[a].x, dy = position[j].y - position[a].y;
                    pairs.push_back({a, j, f, strength, std::sqrt(dx * dx + dy * dy)});
                }
        if (!(f & PHYSICS_PARTICLE_ELASTIC)) continue;
        auto triad = [&](int32_t x, int32_t y, int32_t z)
        {
            if (x < 0 || y < 0 || z < 0) return;
            const PhysicsVec px = position[x], py = position[y], pz = position[z];
            const float mx = (px.x + py.x + pz.x) / 3, my = (px.y + py.y + pz.y) / 3;
            triads.push_back({x, y, z, f, strength, {px.x - mx, px.y - my}, {py.x - mx, py.y - my},
                              {pz.x - mx, pz.y - my}});
        };
        if (b >= 0 && c >= 0)
        {
            triad(a, b, c);
            triad(b, d, c);
        }
        else if (d >= 0)
            triad(a, b >= 0 ? b : c, d);
    }
}

CPhysicsParticles::~CPhysicsParticles()
{
    for (PhysicsParticleGroup* g : groups)
        delete g;
}

void CPhysicsParticles::JoinGroups(int32_t a, int32_t b)
{
    PhysicsParticleGroup *ga = Group(a), *gb = Group(b);
    if (!ga || !gb || a == b) return;
    // B's run goes straight after A's so the joined group stays one run.
    auto rotate = [&](int32_t from, int32_t middle, int32_t to)
    {
        // The bonds follow their particles.
        std::vector<int32_t> moved(Count());
        for (int32_t i = 0; i < Count(); ++i)
            moved[i] = i < from || i >= to ? i : i < middle ? i + (to - middle) : i - (middle - from);
        Permute(moved);
        std::rotate(m_depth.begin() + from, m_depth.begin() + middle, m_depth.begin() + to);
        std::rotate(flags.begin() + from, flags.begin() + middle, flags.begin() + to);
        std::rotate(position.begin() + from, position.begin() + middle, position.begin() + to);
        std::rotate(velocity.begin() + from, velocity.begin() + middle, velocity.begin() + to);
        std::rotate(colour.begin() + from, colour.begin() + middle, colour.begin() + to);
        std::rotate(category.begin() + from, category.begin() + middle, category.begin() + to);
        std::rotate(group.begin() + from, group.begin() + middle, group.begin() + to);
    };
    const int32_t aEnd = ga->first + ga->count;
    if (gb->first >= aEnd)
        rotate(aEnd, gb->first, gb->first + gb->count);
    else
        rotate(gb->first, gb->first + gb->count, aEnd);
    for (int32_t& g : group)
        if (g == b) g = a;
    const int32_t aCount = ga->count;
    ga->count += gb->count;
    ga->depthKnown = false;
    delete gb;
    groups[b] = nullptr;
    for (PhysicsParticleGroup* g : groups)
        if (g) g->first = -1;
    for (int32_t i = Count(); i-- > 0;)
        if (PhysicsParticleGroup* g = Group(group[i])) g->first = i;
    // Springs across the seam, between particles closer than a diameter of
    // which one has the spring flag (a joined body holds together as one).
    const int32_t from = ga->first, seam = ga->first + aCount, to = ga->first + ga->count;
    const float d2 = 4 * radius * radius;
    if ((int64_t)aCount * (to - seam) > 4000000) return;
    for (int32_t i = from; i < seam; ++i)
        for (int32_t j = seam; j < to; ++j)
        {
            const uint32_t f = flags[i] | flags[j];
            if (!(f & PHYSICS_PARTICLE_SPRING)) continue;
            const float dx = position[j].x - position[i].x, dy = position[j].y - position[i].y;
            if (dx * dx + dy * dy < d2) pairs.push_back({i, j, f, ga->strength, std::sqrt(dx * dx + dy * dy)});
        }
}

void CPhysicsParticles::Permute(const std::vector<int32_t>& to)
{
    size_t w = 0;
    for (const PhysicsParticlePair& p : pairs)
        if (to[p.a] >= 0 && to[p.b] >= 0) pairs[w++] = {to[p.a], to[p.b], p.flags, p.strength, p.distance};
    pairs.resize(w);
    w = 0;
    for (const PhysicsParticleTriad& t : triads)
        if (to[t.a] >= 0 && to[t.b] >= 0 && to[t.c] >= 0)
        {
            PhysicsParticleTriad m = t;
            m.a = to[t.a], m.b = to[t.b], m.c = to[t.c];
            triads[w++] = m;
        }
    triads.resize(w);
}

void CPhysicsParticles::DeleteGroup(int32_t index)
{
    PhysicsParticleGroup* g = Group(index);
    if (!g) return;
    for (int32_t i = g->first; i < g->first + g->count; ++i)
    {
        Destroy(i);
        group[i] = -1;
    }
    delete g;
    groups[index] = nullptr;
}

float CPhysicsParticles::ParticleMass() const
{
    const float stride = kStride * 2 * radius;
    return density * stride * stride;
}

float CPhysicsParticles::GroupMass(int32_t index)
{
    const PhysicsParticleGroup* g = Group(index);
    return g ? ParticleMass() * (float)g->count : 0;
}

void CPhysicsParticles::GroupCentre(int32_t index, float* x, float* y)
{
    *x = *y = 0;
    const PhysicsParticleGroup* g = Group(index);
    if (!g || g->count <= 0) return;
    double sx = 0, sy = 0;
    for (int32_t i = g->first; i < g->first + g->count; ++i)
        sx += position[i].x, sy += position[i].y;
    *x = (float)(sx / g->count);
    *y = (float)(sy / g->count);
}

void CPhysicsParticles::GroupVelocity(int32_t index, float* x, float* y)
{
    *x = *y = 0;
    const PhysicsParticleGroup* g = Group(index);
    if (!g || g->count <= 0) return;
    double sx = 0, sy = 0;
    for (int32_t i = g->first; i < g->first + g->count; ++i)
        sx += velocity[i].x, sy += velocity[i].y;
    *x = (float)(sx / g->count);
    *y = (float)(sy / g->count);
}

float CPhysicsParticles::GroupInertia(int32_t index)
{
    const PhysicsParticleGroup* g = Group(index);
    if (!g) return 0;
    float cx, cy;
    GroupCentre(index, &cx, &cy);
    double sum = 0;
    for (int32_t i = g->first; i < g->first + g->count; ++i)
        sum += (position[i].x - cx) * (position[i].x - cx) + (position[i].y - cy) * (position[i].y - cy);
    return (float)(sum * ParticleMass());
}

float CPhysicsParticles::GroupAngularVelocity(int32_t index)
{
    const PhysicsParticleGroup* g = Group(index);
    if (!g) return 0;
    float cx, cy, vx, vy;
    GroupCentre(index, &cx, &cy);
    GroupVelocity(index, &vx, &vy);
    double l = 0, r2 = 0;
    for (int32_t i = g->first; i < g->first + g->count; ++i)
    {
        const float dx = position[i].x - cx, dy = position[i].y - cy;
        l += dx * (velocity[i].y - vy) - dy * (velocity[i].x - vx);
        r2 += dx * dx + dy * dy;
    }
    return r2 > 0 ? (float)(l / r2) : 0;
}

// =============================================================================
// [SECTION] the step: contacts
// =============================================================================

void CPhysicsParticles::Compact()
{
    if (!m_zombies) return;
    m_zombies = false;
    std::vector<int32_t> before(groups.size(), 0);
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g]) before[g] = groups[g]->count, groups[g]->count = 0, groups[g]->first = -1;
    std::vector<int32_t> to(Count(), -1);
    int32_t w = 0;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (flags[i] & PHYSICS_PARTICLE_ZOMBIE) continue;
        to[i] = w;
        flags[w] = flags[i], position[w] = position[i], velocity[w] = velocity[i];
        colour[w] = colour[i], category[w] = category[i], group[w] = group[i], m_depth[w] = m_depth[i];
        if (PhysicsParticleGroup* g = Group(group[w]))
        {
            if (g->first < 0) g->first = w;
            ++g->count;
        }
        ++w;
    }
    Permute(to);
    flags.resize(w), position.resize(w), velocity.resize(w), colour.resize(w), category.resize(w),
        group.resize(w), m_depth.resize(w);
    // A group whose last particle went is gone (its entry is free again); one
    // that lost some has its depths made again.
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g])
        {
            if (groups[g]->first < 0) groups[g]->first = w;
            if (groups[g]->count != before[g]) groups[g]->depthKnown = false;
            if (groups[g]->count == 0 && before[g] > 0)
            {
                delete groups[g];
                groups[g] = nullptr;
            }
        }
}

namespace
{
// A particle's sort key in the neighbour grid: its cell's column and row (21 bits
// each, offset to be unsigned, so the keys sort as the cells lie: a cell's right
// and lower neighbours come after it), then its index (22 bits: the hard cap).
// Cells beyond a million diameters from the origin share the border cells,
// which only costs those far particles some extra distance tests.
constexpr int32_t kCellBits = 21, kIndexBits = 22;
constexpr int32_t kCellMax = (1 << (kCellBits - 1)) - 1;
static_assert(PHYSICS_PARTICLE_HARD_CAP <= (1 << kIndexBits), "an index fits its key");

int32_t CellOf(float v, float inv)
{
    // Written so that NaN lands in the border cell too, never in the cast.
    const float c = std::floor(v * inv);
    return c >= (float)-kCellMax ? (c <= (float)kCellMax ? (int32_t)c : kCellMax) : -kCellMax;
}
uint64_t CellKey(int32_t ix, int32_t iy)
{
    return ((uint64_t)(uint32_t)(ix + kCellMax + 1) << (kCellBits + kIndexBits)) |
           ((uint64_t)(uint32_t)(iy + kCellMax + 1) << kIndexBits);
}
inline uint64_t CellPart(uint64_t key)
{
    return key >> kIndexBits;
}
inline int32_t IndexPart(uint64_t key)
{
    return (int32_t)(key & ((1u << kIndexBits) - 1));
}

// Sorts the keys: a stable radix sort of their cell parts in four passes of 11
// bits; the keys come in index order, so equal cells keep it.
void SortKeys(std::vector<uint64_t>& keys, std::vector<uint64_t>& scratch)
{
    const size_t n = keys.size();
    scratch.resize(n);
    uint64_t* from = keys.data();
    uint64_t* to = scratch.data();
    static thread_local uint32_t counts[1 << 11];
    for (int32_t pass = 0; pass < 4; ++pass)
    {
        const int32_t shift = kIndexBits + 11 * pass;
        std::memset(counts, 0, sizeof counts);
        for (size_t i = 0; i < n; ++i)
            ++counts[(from[i] >> shift) & 2047];
        uint32_t sum = 0;
        for (uint32_t& c : counts)
        {
            const uint32_t k = c;
            c = sum;
            sum += k;
        }
        for (size_t i = 0; i < n; ++i)
            to[counts[(from[i] >> shift) & 2047]++] = from[i];
        std::swap(from, to);
    }
    // Four passes end back in `keys`.
}
} // namespace

// The pairs closer than a diameter: particles sorted by their cell of one
// diameter, each pair seen once from its own cell and the four cells after it.
void CPhysicsParticles::FindContacts()
{
    const int32_t n = Count();
    const float diameter = 2 * radius;
    const float inv = 1.0f / diameter;
    m_cells.resize(n);
    const PhysicsVec* pos = position.data();
    uint64_t* keys = m_cells.data();
    for (int32_t i = 0; i < n; ++i)
        keys[i] = CellKey(CellOf(pos[i].x, inv), CellOf(pos[i].y, inv)) | (uint32_t)i;
    SortKeys(m_cells, m_cellScratch);
    keys = m_cells.data();
    m_contacts.clear();
    if (n < 2) return;
    // The positions in cell order, so the tests read them one after another.
    m_sortedPosition.resize(n);
    PhysicsVec* sp = m_sortedPosition.data();
    for (int32_t k = 0; k < n; ++k)
        sp[k] = pos[IndexPart(keys[k])];
    const float d2max = diameter * diameter;
    const uint32_t* f = flags.data();
    auto meet = [&](size_t i, size_t j)
    {
        const float dx = sp[j].x - sp[i].x, dy = sp[j].y - sp[i].y;
        const float d2 = dx * dx + dy * dy;
        if (d2 >= d2max) return;
        const int32_t a = IndexPart(keys[i]), b = IndexPart(keys[j]);
        const float d = std::sqrt(d2);
        const float nx = d > 1e-9f ? dx / d : 0, ny = d > 1e-9f ? dy / d : 1;
        m_contacts.push_back({a, b, 1 - d * inv, nx, ny, f[a] | f[b]});
    };
    const size_t count = (size_t)n;
    // The cells looked at all sort after this one: the next row of its column
    // (straight after its run) and rows -1, 0 and +1 of the next column, one run
    // of keys found by a cursor that only moves forward as the cells do.
    size_t next = 0;
    for (size_t s = 0; s < count;)
    {
        const uint64_t here = CellPart(keys[s]);
        size_t e = s;
        while (e < count && CellPart(keys[e]) == here)
            ++e;
        const int32_t ix = (int32_t)(here >> kCellBits) - kCellMax - 1;
        const int32_t iy = (int32_t)(here & ((1u << kCellBits) - 1)) - kCellMax - 1;
        // A liquid holds a few particles a cell; a script's huge radius may put
        // thousands in one, and only the first kCellLimit of a cell meet others,
        // so such a step costs a bounded number of tests per particle.
        const size_t end = std::min(e, s + kCellLimit);
        for (size_t i = s; i < end; ++i)
            for (size_t j = i + 1; j < end; ++j)
                meet(i, j);
        auto run = [&](size_t at, uint64_t upto, size_t limit)
        {
            for (size_t taken = 0; at < count && CellPart(keys[at]) <= upto && taken < limit; ++at, ++taken)
                for (size_t i = s; i < end; ++i)
                    meet(i, at);
        };
        if (iy < kCellMax) run(e, CellPart(CellKey(ix, iy + 1)), kCellLimit);
        if (ix < kCellMax)
        {
            const uint64_t from = CellPart(CellKey(ix + 1, iy > -kCellMax ? iy - 1 : iy));
            if (next < e) next = e;
            while (next < count && CellPart(keys[next]) < from)
                ++next;
            run(next, CellPart(CellKey(ix + 1, iy < kCellMax ? iy + 1 : iy)), 3 * kCellLimit);
        }
        s = e;
    }
}

// The fixture children near the particles: each child's box, widened by two
// diameters (the longest move a step allows and a radius more), gives the
// particles whose move is tested against it; those closer than a diameter to
// its surface are the step's body contacts.
void CPhysicsParticles::FindBodyContacts(b2World* world)
{
    m_bodyContacts.clear();
    m_near.clear();
    const int32_t n = Count();
    const float diameter = 2 * radius, range = 2 * diameter;
    float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
    for (int32_t i = 0; i < n; ++i)
    {
        lo[0] = std::min(lo[0], position[i].x), hi[0] = std::max(hi[0], position[i].x);
        lo[1] = std::min(lo[1], position[i].y), hi[1] = std::max(hi[1], position[i].y);
    }
    if (!(lo[0] <= hi[0]) || !std::isfinite(lo[0] - range) || !std::isfinite(hi[0] + range) ||
        !std::isfinite(lo[1] - range) || !std::isfinite(hi[1] + range))
        return;
    static thread_local std::vector<b2Fixture*> fixtures;
    fixtures.clear();
    FixtureList query;
    query.out = &fixtures;
    b2AABB all;
    all.lowerBound.Set(lo[0] - range, lo[1] - range);
    all.upperBound.Set(hi[0] + range, hi[1] + range);
    world->QueryAABB(&query, all);
    if (fixtures.empty()) return;

    const float inv = 1.0f / diameter, invMass = 1.0f / std::max(ParticleMass(), FLT_MIN);
    auto visit = [&](b2Fixture* f, int32_t child, int32_t i)
    {
        m_near.push_back({i, f, child});
        b2Body* body = f->GetBody();
        const b2Transform& xf = body->GetTransform();
        const b2Vec2 lp = b2MulT(xf, b2Vec2(position[i].x, position[i].y));
        float dist;
        PhysicsVec ln;
        if (!ShapeDistance(f->GetShape(), child, {lp.x, lp.y}, &dist, &ln) || !(dist < diameter)) return;
        const b2Vec2 nw = b2Mul(xf.q, b2Vec2(ln.x, ln.y));
        const float bm = body->GetMass();
        const float bi = body->GetInertia() - bm * body->GetLocalCenter().LengthSquared();
        const b2Vec2 rp = b2Vec2(position[i].x, position[i].y) - body->GetWorldCenter();
        const float rpn = b2Cross(rp, -nw);
        const float im = invMass + (bm > 0 ? 1 / bm : 0) + (bi > 0 ? rpn * rpn / bi : 0);
        m_bodyContacts.push_back({i, body, 1 - dist * inv, -nw.x, -nw.y, im > 0 ? 1 / im : 0});
    };
    for (b2Fixture* f : fixtures)
        for (int32_t child = 0; child < f->GetShape()->GetChildCount(); ++child)
        {
            const b2AABB& box = f->GetAABB(child);
            const float x0 = box.lowerBound.x - range, y0 = box.lowerBound.y - range;
            const float x1 = box.upperBound.x + range, y1 = box.upperBound.y + range;
            auto inside = [&](int32_t i)
            {
                const PhysicsVec p = position[i];
                return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
            };
            // Through the sorted cells, column by column, unless the box spans
            // more columns than there are particles.
            const float cx0 = std::floor(x0 * inv), cx1 = std::floor(x1 * inv);
            const float cy0 = std::floor(y0 * inv), cy1 = std::floor(y1 * inv);
            if (!(cx1 - cx0 < (float)n) || !(cx0 > (float)-kCellMax) || !(cx1 < (float)kCellMax) ||
                !(cy0 > (float)-kCellMax) || !(cy1 < (float)kCellMax))
            {
                for (int32_t i = 0; i < n; ++i)
                    if (inside(i)) visit(f, child, i);
                continue;
            }
            const uint64_t* keys = m_cells.data();
            for (int32_t cx = (int32_t)cx0; cx <= (int32_t)cx1; ++cx)
            {
                const uint64_t last = CellPart(CellKey(cx, (int32_t)cy1));
                const uint64_t* at = std::lower_bound(keys, keys + n, CellKey(cx, (int32_t)cy0));
                for (; at != keys + n && CellPart(*at) <= last; ++at)
                    if (inside(IndexPart(*at))) visit(f, child, IndexPart(*at));
            }
        }
    // The moves are made particle by particle: the shapes in particle order (a
    // counting sort, in the order they were found, into storage kept for the
    // next step).
    m_nearStart.assign((size_t)n + 1, 0);
    for (const Near& k : m_near)
        ++m_nearStart[(size_t)k.i + 1];
    for (int32_t i = 0; i < n; ++i)
        m_nearStart[(size_t)i + 1] += m_nearStart[(size_t)i];
    m_nearSorted.resize(m_near.size());
    for (const Near& k : m_near)
        m_nearSorted[(size_t)m_nearStart[(size_t)k.i]++] = k;
    m_near.swap(m_nearSorted);
}

// The depth of each particle of a solid group below the group's surface (in
// metres): surface particles (less weight than 0.8 within the group) are at 0,
// and each contact passes on the depth plus its distance in diameters.
void CPhysicsParticles::ComputeDepth()
{
    bool any = false;
    for (PhysicsParticleGroup* g : groups)
        if (g && (g->flags & PHYSICS_PARTICLE_GROUP_SOLID) && !g->depthKnown) any = true;
    if (!any) return;
    auto dirty = [&](int32_t i)
    {
        const PhysicsParticleGroup* g = Group(group[i]);
        return g && (g->flags & PHYSICS_PARTICLE_GROUP_SOLID) && !g->depthKnown;
    };
    std::vector<float>& inner = m_accumulation;
    inner.assign(Count(), 0);
    static thread_local std::vector<const Contact*> within;
    within.clear();
    for (const Contact& c : m_contacts)
        if (group[c.a] == group[c.b] && dirty(c.a))
        {
            within.push_back(&c);
            inner[c.a] += c.w;
            inner[c.b] += c.w;
        }
    for (int32_t i = 0; i < Count(); ++i)
        if (dirty(i)) m_depth[i] = inner[i] < 0.8f ? 0 : FLT_MAX;
    const int32_t rounds = (int32_t)std::sqrt((float)Count());
    for (int32_t t = 0; t < rounds; ++t)
    {
        bool changed = false;
        for (const Contact* c : within)
        {
            const float r = 1 - c->w;
            float &a = m_depth[c->a], &b = m_depth[c->b];
            if (a > b + r) a = b + r, changed = true;
            if (b > a + r) b = a + r, changed = true;
        }
        if (!changed) break;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (dirty(i)) m_depth[i] = m_depth[i] < FLT_MAX ? m_depth[i] * 2 * radius : 0;
    for (PhysicsParticleGroup* g : groups)
        if (g && (g->flags & PHYSICS_PARTICLE_GROUP_SOLID)) g->depthKnown = true;
}

// =============================================================================
// [SECTION] the step: the model's forces
// =============================================================================

namespace
{
void Impulse(b2Body* body, float x, float y, PhysicsVec at)
{
    body->ApplyLinearImpulse(b2Vec2(x, y), b2Vec2(at.x, at.y), true);
}
} // namespace

void CPhysicsParticles::SolveViscous()
{
    const float k = viscousStrength, invMass = 1 / ParticleMass();
    for (const BodyContact& c : m_bodyContacts)
    {
        if (!(flags[c.i] & PHYSICS_PARTICLE_VISCOUS)) continue;
        const PhysicsVec p = position[c.i];
        const b2Vec2 vb = c.body->GetLinearVelocityFromWorldPoint(b2Vec2(p.x, p.y));
        PhysicsVec& v = velocity[c.i];
        const float fx = k * c.mass * c.w * (vb.x - v.x), fy = k * c.mass * c.w * (vb.y - v.y);
        v.x += invMass * fx, v.y += invMass * fy;
        Impulse(c.body, -fx, -fy, p);
    }
    for (const Contact& c : m_contacts)
    {
        if (!(c.flags & PHYSICS_PARTICLE_VISCOUS)) continue;
        PhysicsVec &va = velocity[c.a], &vb = velocity[c.b];
        const float fx = k * c.w * (vb.x - va.x), fy = k * c.w * (vb.y - va.y);
        va.x += fx, va.y += fy;
        vb.x -= fx, vb.y -= fy;
    }
}

// Powder: no pressure, a push apart once two grains are closer than the lattice
// stride. Each contact's push is kept for the grains' friction (our addition),
// which comes after gravity: up to a share of its push, as Coulomb friction
// does, the tangential slip of a contact is taken away, in a few rounds so the
// grains of a pile hold each other; grains so rest on a slope up to
// atan(powderFriction) and a pile keeps its flanks.
void CPhysicsParticles::SolvePowder(float dt)
{
    const float strength = powderStrength * 2 * radius / dt, minWeight = 1 - kStride, invMass = 1 / ParticleMass();
    m_powderLoad.assign(m_bodyContacts.size() + m_contacts.size(), 0);
    for (size_t k = 0; k < m_bodyContacts.size(); ++k)
    {
        const BodyContact& c = m_bodyContacts[k];
        if (!(flags[c.i] & PHYSICS_PARTICLE_POWDER) || !(c.w > minWeight)) continue;
        PhysicsVec& v = velocity[c.i];
        // Momenta, shared with the body by the pair's reduced mass.
        const float f = strength * (c.w - minWeight) * c.mass;
        v.x -= invMass * f * c.nx, v.y -= invMass * f * c.ny;
        Impulse(c.body, f * c.nx, f * c.ny, position[c.i]);
        m_powderLoad[k] = f;
    }
    for (size_t k = 0; k < m_contacts.size(); ++k)
    {
        const Contact& c = m_contacts[k];
        if (!(c.flags & PHYSICS_PARTICLE_POWDER) || !(c.w > minWeight)) continue;
        PhysicsVec &va = velocity[c.a], &vb = velocity[c.b];
        const float push = strength * (c.w - minWeight);
        va.x -= push * c.nx, va.y -= push * c.ny;
        vb.x += push * c.nx, vb.y += push * c.ny;
        m_powderLoad[m_bodyContacts.size() + k] = push;
    }
}

void CPhysicsParticles::SolvePowderFriction()
{
    const float mu = std::max(0.0f, powderFriction), invMass = 1 / ParticleMass();
    auto slip = [](PhysicsVec rel, float nx, float ny, float* tx, float* ty)
    {
        const float vn = rel.x * nx + rel.y * ny;
        *tx = rel.x - vn * nx, *ty = rel.y - vn * ny;
        return std::sqrt(*tx * *tx + *ty * *ty);
    };
    // What each contact may still take this step.
    for (float& load : m_powderLoad)
        load *= mu;
    const size_t bodies = m_bodyContacts.size();
    for (int round = 0; round < 4; ++round)
    {
        for (size_t k = 0; k < bodies; ++k)
        {
            if (!(m_powderLoad[k] > 0)) continue;
            const BodyContact& c = m_bodyContacts[k];
            const PhysicsVec p = position[c.i];
            PhysicsVec& v = velocity[c.i];
            const b2Vec2 vb = c.body->GetLinearVelocityFromWorldPoint(b2Vec2(p.x, p.y));
            float tx, ty;
            const float s = slip({v.x - vb.x, v.y - vb.y}, c.nx, c.ny, &tx, &ty);
            if (s <= 0) continue;
            const float j = std::min(c.mass * s, m_powderLoad[k]);
            m_powderLoad[k] -= j;
            v.x -= invMass * j / s * tx, v.y -= invMass * j / s * ty;
            Impulse(c.body, j / s * tx, j / s * ty, p);
        }
        for (size_t k = 0; k < m_contacts.size(); ++k)
        {
            float& budget = m_powderLoad[bodies + k];
            if (!(budget > 0)) continue;
            const Contact& c = m_contacts[k];
            PhysicsVec &va = velocity[c.a], &vb = velocity[c.b];
            float tx, ty;
            const float s = slip({vb.x - va.x, vb.y - va.y}, c.nx, c.ny, &tx, &ty);
            if (s <= 0) continue;
            // Each grain takes half, so the pair ends with no slip at most.
            const float take = std::min(0.5f * s, budget);
            budget -= take;
            va.x += take / s * tx, va.y += take / s * ty;
            vb.x -= take / s * tx, vb.y -= take / s * ty;
        }
    }
}

// Surface tension: each tensile particle's pull towards the side where its
// neighbours are (the sum of its contacts' normals), and a pressure that
// attracts when a pair has less weight than two resting particles.
void CPhysicsParticles::SolveTensile(float dt)
{
    m_accumulation2.assign(Count(), PhysicsVec{});
    for (const Contact& c : m_contacts)
    {
        if (!(c.flags & PHYSICS_PARTICLE_TENSILE)) continue;
        m_accumulation2[c.a].x -= c.w * c.nx, m_accumulation2[c.a].y -= c.w * c.ny;
        m_accumulation2[c.b].x += c.w * c.nx, m_accumulation2[c.b].y += c.w * c.ny;
    }
    const float critical = 2 * radius / dt;
    const float pressure = surfaceTensionPressureStrength * critical;
    const float normal = surfaceTensionNormalStrength * critical;
    const float most = kMaxTension * critical;
    for (const Contact& c : m_contacts)
    {
        if (!(c.flags & PHYSICS_PARTICLE_TENSILE)) continue;
        const float h = m_weight[c.a] + m_weight[c.b];
        const float sx = m_accumulation2[c.b].x - m_accumulation2[c.a].x;
        const float sy = m_accumulation2[c.b].y - m_accumulation2[c.a].y;
        const float fn = std::min(pressure * (h - 2) + normal * (sx * c.nx + sy * c.ny), most) * c.w;
        velocity[c.a].x -= fn * c.nx, velocity[c.a].y -= fn * c.ny;
        velocity[c.b].x += fn * c.nx, velocity[c.b].y += fn * c.ny;
    }
}

// A particle of another group inside a solid group is pushed out in proportion
// to how deep it is.
void CPhysicsParticles::SolveSolid(float dt)
{
    const float k = ejectionStrength / dt;
    for (const Contact& c : m_contacts)
    {
        if (group[c.a] == group[c.b]) continue;
        const float h = m_depth[c.a] + m_depth[c.b];
        if (h <= 0) continue;
        const float f = k * h * c.w;
        velocity[c.a].x -= f * c.nx, velocity[c.a].y -= f * c.ny;
        velocity[c.b].x += f * c.nx, velocity[c.b].y += f * c.ny;
    }
}

// Touching particles that both mix move each colour byte a share of the way to
// the other's, in whole steps, so what one gains the other loses.
void CPhysicsParticles::SolveColourMixing()
{
    const int32_t strength = (int32_t)(128 * colourMixingStrength);
    if (strength == 0) return;
    for (const Contact& c : m_contacts)
    {
        if (!(flags[c.a] & flags[c.b] & PHYSICS_PARTICLE_COLOUR_MIXING)) continue;
        uint32_t a = colour[c.a], b = colour[c.b];
        for (int32_t shift = 0; shift < 32; shift += 8)
        {
            const int32_t ca = (int32_t)((a >> shift) & 255), cb = (int32_t)((b >> shift) & 255);
            const uint8_t d = (uint8_t)((strength * (cb - ca)) >> 8);
            const uint32_t na = (uint8_t)(ca + d), nb = (uint8_t)(cb - d);
            a = (a & ~(255u << shift)) | na << shift;
            b = (b & ~(255u << shift)) | nb << shift;
        }
        colour[c.a] = a, colour[c.b] = b;
    }
}

// Pressure from crowding: a particle's weight beyond a resting lattice's gives
// it a pressure (powder and tensile particles have their own forces instead),
// and each contact pushes its two apart by both pressures; a fixture pushes back
// with the particle's own.
void CPhysicsParticles::SolvePressure(float dt)
{
    const float critical = 2 * radius / dt;
    const float criticalPressure = density * critical * critical;
    const float perWeight = pressureStrength * criticalPressure, most = kMaxPressure * criticalPressure;
    const int32_t n = Count();
    m_accumulation.resize(n);
    float* h = m_accumulation.data();
    const float* weight = m_weight.data();
    const uint32_t* f = flags.data();
    constexpr uint32_t kOwnForces = PHYSICS_PARTICLE_POWDER | PHYSICS_PARTICLE_TENSILE;
    for (int32_t i = 0; i < n; ++i)
        h[i] = (f[i] & kOwnForces) ? 0 : std::min(perWeight * std::max(0.0f, weight[i] - kMinWeight), most);
    const float perPressure = dt / (density * 2 * radius), invMass = 1 / ParticleMass();
    PhysicsVec* v = velocity.data();
    for (const BodyContact& c : m_bodyContacts)
    {
        if (h[c.i] <= 0) continue;
        const float push = perPressure * c.w * c.mass * h[c.i];
        v[c.i].x -= invMass * push * c.nx, v[c.i].y -= invMass * push * c.ny;
        Impulse(c.body, push * c.nx, push * c.ny, position[c.i]);
    }
    for (const Contact *c = m_contacts.data(), *end = c + m_contacts.size(); c != end; ++c)
    {
        const float sum = h[c->a] + h[c->b];
        if (sum <= 0) continue;
        const float push = perPressure * c->w * sum;
        v[c->a].x -= push * c->nx, v[c->a].y -= push * c->ny;
        v[c->b].x += push * c->nx, v[c->b].y += push * c->ny;
    }
}

// Damping of approach: linear in the contact's weight, more for fast approach.
void CPhysicsParticles::SolveDamping(float dt)
{
    const float linear = damping, quadratic = dt / (2 * radius), invMass = 1 / ParticleMass();
    for (const BodyContact& c : m_bodyContacts)
    {
        const PhysicsVec p = position[c.i];
        const b2Vec2 vb = c.body->GetLinearVelocityFromWorldPoint(b2Vec2(p.x, p.y));
        PhysicsVec& v = velocity[c.i];
        const float vn = (vb.x - v.x) * c.nx + (vb.y - v.y) * c.ny;
        if (vn >= 0) continue;
        const float d = std::max(linear * c.w, std::min(-quadratic * vn, 0.5f));
        const float f = d * c.mass * vn;
        v.x += invMass * f * c.nx, v.y += invMass * f * c.ny;
        Impulse(c.body, -f * c.nx, -f * c.ny, p);
    }
    PhysicsVec* v = velocity.data();
    for (const Contact *c = m_contacts.data(), *end = c + m_contacts.size(); c != end; ++c)
    {
        PhysicsVec &va = v[c->a], &vb = v[c->b];
        const float vn = (vb.x - va.x) * c->nx + (vb.y - va.y) * c->ny;
        if (vn >= 0) continue;
        const float d = std::max(linear * c->w, std::min(-quadratic * vn, 0.5f));
        const float f = d * vn;
        va.x += f * c->nx, va.y += f * c->ny;
        vb.x -= f * c->nx, vb.y -= f * c->ny;
    }
}

// Each elastic triangle is turned back towards its rest shape: the rotation that
// best fits its predicted corners to the rest offsets, and a speed towards the
// rest shape so rotated.
void CPhysicsParticles::SolveElastic(float dt)
{
    const float k = elasticStrength / dt;
    for (const PhysicsParticleTriad& t : triads)
    {
        if (!(t.flags & PHYSICS_PARTICLE_ELASTIC)) continue;
        PhysicsVec &va = velocity[t.a], &vb = velocity[t.b], &vc = velocity[t.c];
        PhysicsVec pa{position[t.a].x + dt * va.x, position[t.a].y + dt * va.y};
        PhysicsVec pb{position[t.b].x + dt * vb.x, position[t.b].y + dt * vb.y};
        PhysicsVec pc{position[t.c].x + dt * vc.x, position[t.c].y + dt * vc.y};
        const float mx = (pa.x + pb.x + pc.x) / 3, my = (pa.y + pb.y + pc.y) / 3;
        pa.x -= mx, pa.y -= my, pb.x -= mx, pb.y -= my, pc.x -= mx, pc.y -= my;
        float rs = Cross(t.pa, pa) + Cross(t.pb, pb) + Cross(t.pc, pc);
        float rc = t.pa.x * pa.x + t.pa.y * pa.y + t.pb.x * pb.x + t.pb.y * pb.y + t.pc.x * pc.x + t.pc.y * pc.y;
        const float r2 = rs * rs + rc * rc;
        if (!(r2 > 0)) continue;
        const float invR = 1 / std::sqrt(r2);
        rs *= invR, rc *= invR;
        const float s = k * t.strength;
        auto pull = [&](PhysicsVec& v, PhysicsVec rest, PhysicsVec now)
        {
            v.x += s * (rc * rest.x - rs * rest.y - now.x);
            v.y += s * (rs * rest.x + rc * rest.y - now.y);
        };
        pull(va, t.pa, pa);
        pull(vb, t.pb, pb);
        pull(vc, t.pc, pc);
    }
}

// Each spring pulls or pushes its pair towards its rest length.
void CPhysicsParticles::SolveSpring(float dt)
{
    const float k = springStrength / dt;
    for (const PhysicsParticlePair& p : pairs)
    {
        if (!(p.flags & PHYSICS_PARTICLE_SPRING)) continue;
        PhysicsVec &va = velocity[p.a], &vb = velocity[p.b];
        const float dx = (position[p.b].x + dt * vb.x) - (position[p.a].x + dt * va.x);
        const float dy = (position[p.b].y + dt * vb.y) - (position[p.a].y + dt * va.y);
        const float r1 = std::sqrt(dx * dx + dy * dy);
        if (!(r1 > 0)) continue;
        const float f = k * p.strength * (p.distance - r1) / r1;
        va.x -= f * dx, va.y -= f * dy;
        vb.x += f * dx, vb.y += f * dy;
    }
}

// No particle moves more than a diameter a step.
void CPhysicsParticles::LimitVelocity(float dt)
{
    const float critical = 2 * radius / dt, c2 = critical * critical;
    for (PhysicsVec& v : velocity)
    {
        const float v2 = v.x * v.x + v.y * v.y;
        if (v2 > c2)
        {
            const float k = std::sqrt(c2 / v2);
            v.x *= k, v.y *= k;
        }
    }
}

void CPhysicsParticles::SolveRigid(float dt)
{
    for (size_t index = 0; index < groups.size(); ++index)
    {
        PhysicsParticleGroup* g = groups[index];
        if (!g || !(g->flags & PHYSICS_PARTICLE_GROUP_RIGID) || g->count <= 0) continue;
        float cx, cy, vx, vy;
        GroupCentre((int32_t)index, &cx, &cy);
        GroupVelocity((int32_t)index, &vx, &vy);
        // Each particle's velocity takes it to its place on the turned body in
        // one step (a chord, not the tangent, so the body does not swell); the
        // angular velocity read back from such velocities is sin(a) / dt, which
        // the arcsine turns back into the angle of a step.
        const float a = std::asin(std::clamp(GroupAngularVelocity((int32_t)index) * dt, -1.0f, 1.0f));
        const float c = std::cos(a), s = std::sin(a);
        for (int32_t i = g->first; i < g->first + g->count; ++i)
        {
            const float rx = position[i].x - cx, ry = position[i].y - cy;
            velocity[i] = {vx + (c * rx - s * ry - rx) / dt, vy + (s * rx + c * ry - ry) / dt};
        }
        // The pose turns about the centre and moves with it.
        const float rx = g->x - cx, ry = g->y - cy;
        g->x = cx + c * rx - s * ry + vx * dt;
        g->y = cy + s * rx + c * ry + vy * dt;
        g->angle += a;
    }
}

// =============================================================================
// [SECTION] the step: the move against the fixtures
// =============================================================================

// Each particle moves by its velocity. Against the shapes near it, the move is
// first traced in each shape's own frame, from where the particle was on the
// body before the body's own step to where it would go: a move into a shape
// stops in front of its surface, so a particle never passes an edge or enters a
// body, and a moving body carries particles on. The end point is then put a
// radius from every surface (out of a shape by its nearest face, each push again
// traced against the other shapes), and what was left of the particle's speed
// into a surface is taken away and given to the body.
void CPhysicsParticles::Move(float dt, float worldDt)
{
    const float mass = ParticleMass();
    size_t k = 0;
    for (int32_t i = 0; i < Count(); ++i)
    {
        PhysicsVec& p = position[i];
        PhysicsVec& v = velocity[i];
        PhysicsVec q{p.x + v.x * dt, p.y + v.y * dt};
        while (k < m_near.size() && m_near[k].i < i)
            ++k;
        const size_t from = k;
        size_t to = k;
        while (to < m_near.size() && m_near[to].i == i)
            ++to;
        if (from == to)
        {
            p = q;
            continue;
        }
        auto stopAtSurface = [&](b2Body* body, b2Vec2 n)
        {
            const b2Vec2 sv = body->GetLinearVelocityFromWorldPoint(b2Vec2(q.x, q.y));
            const float vn = (v.x - sv.x) * n.x + (v.y - sv.y) * n.y;
            if (vn >= 0) return;
            v.x -= vn * n.x, v.y -= vn * n.y;
            if (body->GetType() == b2_dynamicBody)
                body->ApplyLinearImpulse(b2Vec2(vn * n.x * mass, vn * n.y * mass), b2Vec2(q.x, q.y), true);
        };
        // Traces the segment a -> b against the near shapes: the first surface
        // crossed (fraction and normal), or none. `carried` starts each trace
        // where the particle was on its body before the body moved.
        auto trace = [&](PhysicsVec a, PhysicsVec b, bool carried, const Near* skip, float* t, b2Vec2* n,
                         PhysicsVec* start, b2Body** hitBody)
        {
            bool hit = false;
            *t = 1;
            for (size_t j = from; j < to; ++j)
            {
                const Near& nr = m_near[j];
                if (&nr == skip) continue;
                b2Body* body = nr.fixture->GetBody();
                b2RayCastInput in;
                in.p1.Set(a.x, a.y);
                if (carried && body->GetType() != b2_staticBody)
                {
                    // The body's pose a world step ago, from its velocities.
                    const b2Transform& xf = body->GetTransform();
                    const float w = body->GetAngularVelocity();
                    const b2Vec2 c = body->GetWorldCenter(), vc = body->GetLinearVelocity();
                    b2Transform before;
                    before.q.Set(body->GetAngle() - w * worldDt);
                    const b2Vec2 c0 = c - worldDt * vc;
                    before.p = c0 - b2Mul(before.q, body->GetLocalCenter());
                    in.p1 = b2Mul(xf, b2MulT(before, in.p1));
                }
                in.p2.Set(b.x, b.y);
                in.maxFraction = 1;
                b2RayCastOutput out;
                if ((in.p1 - in.p2).LengthSquared() <= 0 || !nr.fixture->RayCast(&out, in, nr.child) ||
                    !(out.fraction < *t))
                    continue;
                hit = true;
                *t = out.fraction;
                *n = out.normal;
                *start = {in.p1.x, in.p1.y};
                *hitBody = body;
            }
            return hit;
        };
        float t;
        b2Vec2 n;
        PhysicsVec start;
        b2Body* body = nullptr;
        if (trace(p, q, true, nullptr, &t, &n, &start, &body))
        {
            q = {start.x + t * (q.x - start.x) + kSlop * n.x, start.y + t * (q.y - start.y) + kSlop * n.y};
            stopAtSurface(body, n);
        }
        for (size_t j = from; j < to; ++j)
        {
            const Near& nr = m_near[j];
            b2Body* nb = nr.fixture->GetBody();
            const b2Transform& xf = nb->GetTransform();
            const b2Vec2 lp = b2MulT(xf, b2Vec2(q.x, q.y));
            float dist;
            PhysicsVec ln;
            if (!ShapeDistance(nr.fixture->GetShape(), nr.child, {lp.x, lp.y}, &dist, &ln) || !(dist < radius))
                continue;
            const b2Vec2 nw = b2Mul(xf.q, b2Vec2(ln.x, ln.y));
            // An edge has no inside: the normal points to the side the particle
            // is on, which the trace kept it on.
            const float push = radius - dist;
            PhysicsVec to2{q.x + push * nw.x, q.y + push * nw.y};
            b2Body* other = nullptr;
            b2Vec2 n2;
            if (trace(q, to2, false, &nr, &t, &n2, &start, &other))
                to2 = {q.x + t * (to2.x - q.x) + kSlop * n2.x, q.y + t * (to2.y - q.y) + kSlop * n2.y};
            q = to2;
            stopAtSurface(nb, nw);
        }
        p = q;
    }
}

void CPhysicsParticles::Step(b2World* world, float dt)
{
    Compact();
    if (Count() == 0 || !(dt > 0) || !(radius > 0) || !(density > 0)) return;
    m_allFlags = 0;
    for (uint32_t f : flags)
        m_allFlags |= f;
    m_allGroupFlags = 0;
    for (const PhysicsParticleGroup* g : groups)
        if (g) m_allGroupFlags |= g->flags;

    FindContacts();
    FindBodyContacts(world);
    m_weight.assign(Count(), 0);
    float* weight = m_weight.data();
    for (const BodyContact& c : m_bodyContacts)
        weight[c.i] += c.w;
    for (const Contact *c = m_contacts.data(), *end = c + m_contacts.size(); c != end; ++c)
        weight[c->a] += c->w, weight[c->b] += c->w;
    if (m_allGroupFlags & PHYSICS_PARTICLE_GROUP_SOLID) ComputeDepth();

    if (m_allFlags & PHYSICS_PARTICLE_VISCOUS) SolveViscous();
    if (m_allFlags & PHYSICS_PARTICLE_POWDER) SolvePowder(dt);
    if (m_allFlags & PHYSICS_PARTICLE_TENSILE) SolveTensile(dt);
    if (m_allGroupFlags & PHYSICS_PARTICLE_GROUP_SOLID) SolveSolid(dt);
    if (m_allFlags & PHYSICS_PARTICLE_COLOUR_MIXING) SolveColourMixing();
    const b2Vec2 g = world->GetGravity();
    const float gx = g.x * gravityScale * dt, gy = g.y * gravityScale * dt;
    for (PhysicsVec& v : velocity)
        v.x += gx, v.y += gy;
    if (m_allFlags & PHYSICS_PARTICLE_POWDER) SolvePowderFriction();
    SolvePressure(dt);
    SolveDamping(dt);
    // The bonds read the velocities the forces above gave, as late as they can.
    if (m_allFlags & PHYSICS_PARTICLE_ELASTIC) SolveElastic(dt);
    if (m_allFlags & PHYSICS_PARTICLE_SPRING) SolveSpring(dt);
    LimitVelocity(dt);
    if (m_allGroupFlags & PHYSICS_PARTICLE_GROUP_RIGID) SolveRigid(dt);
    if (m_allFlags & PHYSICS_PARTICLE_WALL)
        for (int32_t i = 0; i < Count(); ++i)
            if (flags[i] & PHYSICS_PARTICLE_WALL) velocity[i] = {0, 0};
    Move(dt, dt);
}
