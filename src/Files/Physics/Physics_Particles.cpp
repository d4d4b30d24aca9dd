// The soft-body particles (see the header).
#include "Files/Physics/Physics_Particles.h"

#include "Files/Physics/Physics_Box2D.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// The lattice spacing of groups and the particle's area for its mass, in
// particle diameters.
constexpr float kStride = 0.75f;
// The most particles of one grid cell that take part in pairs (see Pairs).
constexpr size_t kCellLimit = 64;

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
// polygons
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
// particles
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
// groups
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
        for (float y = std::floor(lo[1] / stride) * stride; y < hi[1]; y += stride)
            for (float x = std::floor(lo[0] / stride) * stride; x < hi[0]; x += stride)
            {
                const bool in = d.shape.kind == PhysicsParticleShape::Circle
                                    ? x * x + y * y <= d.shape.radius * d.shape.radius
                                    : PhysicsParticle_InHull(hull, x, y);
                if (in) local.push_back({x, y});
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
    g->first = Count();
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
    return index;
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
    ga->count += gb->count;
    delete gb;
    groups[b] = nullptr;
    for (PhysicsParticleGroup* g : groups)
        if (g) g->first = -1;
    for (int32_t i = Count(); i-- > 0;)
        if (PhysicsParticleGroup* g = Group(group[i])) g->first = i;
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
// the step
// =============================================================================

void CPhysicsParticles::Compact()
{
    if (!m_zombies) return;
    m_zombies = false;
    std::vector<int32_t> before(groups.size(), 0);
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g]) before[g] = groups[g]->count, groups[g]->count = 0, groups[g]->first = -1;
    int32_t w = 0;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (flags[i] & PHYSICS_PARTICLE_ZOMBIE) continue;
        flags[w] = flags[i], position[w] = position[i], velocity[w] = velocity[i];
        colour[w] = colour[i], category[w] = category[i], group[w] = group[i];
        if (PhysicsParticleGroup* g = Group(group[w]))
        {
            if (g->first < 0) g->first = w;
            ++g->count;
        }
        ++w;
    }
    flags.resize(w), position.resize(w), velocity.resize(w), colour.resize(w), category.resize(w),
        group.resize(w);
    // A group whose last particle went is gone (its entry is free again).
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g])
        {
            if (groups[g]->first < 0) groups[g]->first = w;
            if (groups[g]->count == 0 && before[g] > 0)
            {
                delete groups[g];
                groups[g] = nullptr;
            }
        }
}

void CPhysicsParticles::Pairs(float dt)
{
    const int32_t n = Count();
    const float diameter = 2 * radius;
    if (n < 2 || !(diameter > 0)) return;
    const float inv = 1.0f / diameter;
    // Cells of one diameter, particles sorted by cell; each pair seen once from
    // its own cell and the four cells after it.
    auto key = [&](int32_t ix, int32_t iy) { return ((uint64_t)(uint32_t)ix << 32) | (uint32_t)iy; };
    std::vector<std::pair<uint64_t, int32_t>> cells(n);
    for (int32_t i = 0; i < n; ++i)
    {
        const float fx = std::clamp(std::floor(position[i].x * inv), -1e9f, 1e9f);
        const float fy = std::clamp(std::floor(position[i].y * inv), -1e9f, 1e9f);
        cells[i] = {key((int32_t)fx, (int32_t)fy), i};
    }
    std::sort(cells.begin(), cells.end());
    struct Pair
    {
        int32_t a, b;
        float w, nx, ny;
    };
    static thread_local std::vector<Pair> pairs;
    pairs.clear();
    m_weight.assign(n, 0);
    const int32_t offsets[4][2] = {{1, -1}, {1, 0}, {1, 1}, {0, 1}};
    auto meet = [&](int32_t a, int32_t b)
    {
        const float dx = position[b].x - position[a].x, dy = position[b].y - position[a].y;
        const float d2 = dx * dx + dy * dy;
        if (d2 >= diameter * diameter) return;
        const float d = std::sqrt(d2);
        const float w = 1 - d * inv;
        const PhysicsVec nn = d > 1e-9f ? PhysicsVec{dx / d, dy / d} : PhysicsVec{0, 1};
        pairs.push_back({a, b, w, nn.x, nn.y});
        m_weight[a] += w;
        m_weight[b] += w;
    };
    for (size_t s = 0; s < cells.size();)
    {
        size_t e = s;
        while (e < cells.size() && cells[e].first == cells[s].first)
            ++e;
        const int32_t ix = (int32_t)(cells[s].first >> 32), iy = (int32_t)(uint32_t)cells[s].first;
        // A liquid holds a few particles a cell; a script's huge radius may put
        // thousands in one, and only the first kCellLimit of a cell meet others,
        // so such a step costs a bounded number of tests per particle.
        const size_t end = std::min(e, s + kCellLimit);
        for (size_t i = s; i < end; ++i)
            for (size_t j = i + 1; j < end; ++j)
                meet(cells[i].second, cells[j].second);
        for (const auto& o : offsets)
        {
            const uint64_t k = key(ix + o[0], iy + o[1]);
            auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(k, INT32_MIN));
            for (size_t taken = 0; it != cells.end() && it->first == k && taken < kCellLimit; ++it, ++taken)
                for (size_t i = s; i < end; ++i)
                    meet(cells[i].second, it->second);
        }
        s = e;
    }
    // Pressure from the crowding beyond a resting lattice's weight, then damping
    // of approach and (viscous particles) viscosity.
    const float critical = diameter / dt;
    for (const Pair& p : pairs)
    {
        const float h = std::max(0.0f, m_weight[p.a] - 1.0f) + std::max(0.0f, m_weight[p.b] - 1.0f);
        const float push = pressureStrength * critical * h * p.w * 0.5f;
        PhysicsVec &va = velocity[p.a], &vb = velocity[p.b];
        va.x -= push * p.nx, va.y -= push * p.ny;
        vb.x += push * p.nx, vb.y += push * p.ny;
        const float vn = (vb.x - va.x) * p.nx + (vb.y - va.y) * p.ny;
        if (vn < 0)
        {
            const float f = std::clamp(damping, 0.0f, 1.0f) * p.w * vn * 0.5f;
            va.x += f * p.nx, va.y += f * p.ny;
            vb.x -= f * p.nx, vb.y -= f * p.ny;
        }
        if ((flags[p.a] | flags[p.b]) & PHYSICS_PARTICLE_VISCOUS)
        {
            const float k = viscousStrength * p.w * 0.5f;
            const float dx = (vb.x - va.x) * k, dy = (vb.y - va.y) * k;
            va.x += dx, va.y += dy;
            vb.x -= dx, vb.y -= dy;
        }
    }
}

void CPhysicsParticles::Collide(b2World* world, float dt)
{
    static thread_local std::vector<b2Fixture*> found;
    FixtureList query;
    query.out = &found;
    const float mass = ParticleMass();
    for (int32_t i = 0; i < Count(); ++i)
    {
        PhysicsVec& p = position[i];
        PhysicsVec& v = velocity[i];
        const PhysicsVec d{v.x * dt, v.y * dt};
        PhysicsVec q{p.x + d.x, p.y + d.y};
        b2AABB box;
        box.lowerBound.Set(std::min(p.x, q.x) - radius, std::min(p.y, q.y) - radius);
        box.upperBound.Set(std::max(p.x, q.x) + radius, std::max(p.y, q.y) + radius);
        found.clear();
        world->QueryAABB(&query, box);
        if (found.empty())
        {
            p = q;
            continue;
        }
        // A move longer than half a radius is tested at points half a radius
        // apart, so a fast particle meets a thin edge instead of passing it; the
        // first point that touches ends the move.
        const float length = std::sqrt(d.x * d.x + d.y * d.y);
        const int32_t samples =
            length > radius * 0.5f ? (int32_t)std::min(32.0f, std::ceil(length / (radius * 0.5f))) : 1;
        PhysicsVec previous = p;
        for (int32_t k = 1; k <= samples; ++k)
        {
            const float t = (float)k / (float)samples;
            PhysicsVec s{p.x + d.x * t, p.y + d.y * t};
            bool touched = false;
            for (b2Fixture* f : found)
            {
                b2Body* body = f->GetBody();
                const b2Transform& xf = body->GetTransform();
                const b2Shape* shape = f->GetShape();
                const bool thin = shape->GetType() == b2Shape::e_edge || shape->GetType() == b2Shape::e_chain;
                for (int32_t c = 0; c < shape->GetChildCount(); ++c)
                {
                    const b2Vec2 lp = b2MulT(xf, b2Vec2(s.x, s.y));
                    float dist;
                    PhysicsVec ln;
                    if (!ShapeDistance(shape, c, {lp.x, lp.y}, &dist, &ln) || dist >= radius) continue;
                    b2Vec2 n = b2Mul(xf.q, b2Vec2(ln.x, ln.y));
                    float push = radius - dist;
                    // An edge has no inside: a point that crossed it goes back to
                    // the side it came from.
                    if (thin && n.x * (previous.x - s.x) + n.y * (previous.y - s.y) < 0)
                    {
                        n = -n;
                        push = radius + dist;
                    }
                    s.x += push * n.x;
                    s.y += push * n.y;
                    touched = true;
                    // The surface's own velocity at the contact: the particle keeps
                    // none of its approach relative to it.
                    const b2Vec2 sv = body->GetLinearVelocityFromWorldPoint(b2Vec2(s.x, s.y));
                    const float vn = (v.x - sv.x) * n.x + (v.y - sv.y) * n.y;
                    if (vn < 0)
                    {
                        v.x -= vn * n.x, v.y -= vn * n.y;
                        if (body->GetType() == b2_dynamicBody)
                            body->ApplyLinearImpulse(b2Vec2(vn * n.x * mass, vn * n.y * mass),
                                                     b2Vec2(s.x, s.y), true);
                    }
                }
            }
            q = s;
            if (touched) break;
            previous = s;
        }
        p = q;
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

void CPhysicsParticles::Step(b2World* world, float dt)
{
    Compact();
    if (Count() == 0 || !(dt > 0)) return;
    const b2Vec2 g = world->GetGravity();
    const float gx = g.x * gravityScale * dt, gy = g.y * gravityScale * dt;
    for (int32_t i = 0; i < Count(); ++i)
        velocity[i].x += gx, velocity[i].y += gy;
    Pairs(dt);
    SolveRigid(dt);
    for (int32_t i = 0; i < Count(); ++i)
        if (flags[i] & PHYSICS_PARTICLE_WALL) velocity[i] = {0, 0};
    Collide(world, dt);
}
