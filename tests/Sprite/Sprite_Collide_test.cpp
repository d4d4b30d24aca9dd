// The precise collision tests against a brute-force pixel check written here from
// the sampling rule (pixel centres, or integer grids in the compatibility form),
// reading the masks the test itself made.
#include "Files/Code/VM_Handlers.h"
#include "Files/Sprite/Sprite_Class.h"
#include "SpriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace spritetest;

namespace
{
struct Placement
{
    float x, y, sx, sy, angle;
    int32_t frame;
};

// The instance's world box: the local box's corners turned and scaled, widened by a
// pixel so that the grid covers everything the shapes can reach.
void WorldBox(const MaskGrid& g, const Placement& p, float (&box)[4])
{
    const double t = p.angle * 3.14159265358979 / 180.0, c = std::cos(t), s = std::sin(t);
    box[0] = box[1] = 1e30f;
    box[2] = box[3] = -1e30f;
    for (int32_t u : {g.left, g.right + 1})
        for (int32_t v : {g.top, g.bottom + 1})
        {
            const double du = (u - g.xorigin) * (double)p.sx, dv = (v - g.yorigin) * (double)p.sy;
            const float wx = (float)(p.x + c * du + s * dv), wy = (float)(p.y - s * du + c * dv);
            box[0] = std::min(box[0], wx - 1);
            box[1] = std::min(box[1], wy - 1);
            box[2] = std::max(box[2], wx + 1);
            box[3] = std::max(box[3], wy + 1);
        }
}

int32_t Wrap(int32_t i, int32_t n)
{
    return ((i % n) + n) % n;
}

// World point to local pixel: dx, dy turned by -angle (when it turns), over the
// scale, plus the origin; pi as the f32 3.1415927.
void ToLocal(const MaskGrid& g, float x, float y, float sx, float sy, float angle, bool turn, float px, float py,
             float* lx, float* ly)
{
    const float dx = px - x, dy = py - y;
    if (turn)
    {
        const float c = std::cos(angle * -3.1415927f / 180.0f), s = std::sin(angle * -3.1415927f / 180.0f);
        *lx = (c * dx + s * dy) / sx + (float)g.xorigin;
        *ly = (c * dy - s * dx) / sy + (float)g.yorigin;
    }
    else
    {
        *lx = dx / sx + (float)g.xorigin;
        *ly = dy / sy + (float)g.yorigin;
    }
}

bool RefNormal(const MaskGrid& a, const Placement& pa, const float (&ba)[4], const MaskGrid& b, const Placement& pb,
               const float (&bb)[4])
{
    const float L = std::max(ba[0], bb[0]), T = std::max(ba[1], bb[1]);
    const float R = std::min(ba[2], bb[2]), B = std::min(ba[3], bb[3]);
    auto hit = [](const MaskGrid& g, const Placement& p, float px, float py) {
        float lx, ly;
        ToLocal(g, p.x, p.y, p.sx, p.sy, p.angle, std::fabs(p.angle) > 0.00001, px, py, &lx, &ly);
        if (!(lx >= g.left && lx < g.right + 1 && ly >= g.top && ly < g.bottom + 1)) return false;
        return g.Solid(Wrap(p.frame, (int32_t)g.frames.size()), (int32_t)lx, (int32_t)ly);
    };
    for (float i = std::floor(L); i + 0.5f < std::ceil(R); i += 1)
        for (float j = std::floor(T); j + 0.5f < std::ceil(B); j += 1)
            if (hit(a, pa, i + 0.5f, j + 0.5f) && hit(b, pb, i + 0.5f, j + 0.5f)) return true;
    return false;
}

bool RefCompat(const MaskGrid& a, const Placement& pa, const float (&ba)[4], const MaskGrid& b, const Placement& pb,
               const float (&bb)[4])
{
    const float L = std::max(ba[0], bb[0]), T = std::max(ba[1], bb[1]);
    const float R = std::min(ba[2], bb[2]), B = std::min(ba[3], bb[3]);
    auto one = [](float v) { return v >= (float)(1 - 0.00001) && v <= (float)(1 + 0.00001); };
    const bool turned = std::fabs(pa.angle) > 0.00001 || std::fabs(pb.angle) > 0.00001;
    const bool unit = !turned && one(pa.sx) && one(pa.sy) && one(pb.sx) && one(pb.sy);
    auto hit = [&](const MaskGrid& g, const Placement& p, int32_t i, int32_t j) {
        float lx, ly;
        if (unit)
        {
            lx = (float)i + (float)g.xorigin - std::nearbyint(p.x);
            ly = (float)j + (float)g.yorigin - std::nearbyint(p.y);
        }
        else
        {
            const float x = p.sx < 0 ? p.x - 1 : p.x, y = p.sy < 0 ? p.y - 1 : p.y;
            ToLocal(g, x, y, p.sx, p.sy, p.angle, turned, (float)i, (float)j, &lx, &ly);
            if (turned && !(lx >= 0 && lx < g.width && ly >= 0 && ly < g.height)) return false;
        }
        return g.Solid(Wrap(p.frame, (int32_t)g.frames.size()), (int32_t)lx, (int32_t)ly);
    };
    for (int32_t i = (int32_t)L; i <= (int32_t)R; ++i)
        for (int32_t j = (int32_t)T; j <= (int32_t)B; ++j)
            if (hit(a, pa, i, j) && hit(b, pb, i, j)) return true;
    return false;
}

Placement RandomPlacement(std::mt19937& rng, float cx, float cy, bool unit)
{
    std::uniform_real_distribution<float> off(-14, 14), scale(0.4f, 2.6f), angle(0, 360);
    std::uniform_int_distribution<int32_t> kind(0, 5), frame(-3, 5);
    Placement p{cx + off(rng), cy + off(rng), 1, 1, 0, frame(rng)};
    if (unit)
    {
        // The unit form: whole or half-way positions, scale 1, no angle.
        p.x = std::round(p.x * 2) / 2;
        p.y = std::round(p.y * 2) / 2;
        return p;
    }
    p.sx = scale(rng) * (kind(rng) == 0 ? -1.0f : 1.0f);
    p.sy = scale(rng) * (kind(rng) == 0 ? -1.0f : 1.0f);
    switch (kind(rng))
    {
    case 0: p.angle = 0; break;
    // Either side of the epsilon: none, and a turn too small to move a pixel.
    case 1: p.angle = std::bernoulli_distribution(0.5)(rng) ? 0.000005f : 0.00005f; break;
    case 2: p.angle = 90.0f * (float)std::uniform_int_distribution<int>(1, 3)(rng); break;
    default: p.angle = angle(rng);
    }
    return p;
}
} // namespace

// Random masks at random positions, scales and angles (a fifth of them in the
// unit form): the sprite tests say exactly what the pixel check says.
TEST(SpriteCollide, SpriteAgainstSpriteAgreesWithThePixelCheck)
{
    ASSERT_EQ(Math_Epsilon, 0.00001);
    std::mt19937 rng(1234);
    const MaskGrid ga = RandomGrid(rng, 13, 11, 3, 0.35);
    const MaskGrid gb = RandomGrid(rng, 9, 16, 2, 0.25);
    LoadedSprite a = LoadGrid(ga), b = LoadGrid(gb);
    ASSERT_EQ(a.sprite->m_numFrames, 3);
    ASSERT_EQ(a.sprite->m_separateMasks, 1);
    int hits[2] = {0, 0}, cases = 0;
    for (int n = 0; n < 600; ++n)
    {
        const bool unit = n % 5 == 0;
        const Placement pa = RandomPlacement(rng, 40, 40, unit), pb = RandomPlacement(rng, 40, 40, unit);
        float ba[4], bb[4];
        WorldBox(ga, pa, ba);
        WorldBox(gb, pb, bb);
        for (int compat = 0; compat < 2; ++compat)
        {
            const bool want = compat ? RefCompat(ga, pa, ba, gb, pb, bb) : RefNormal(ga, pa, ba, gb, pb, bb);
            const bool got =
                compat ? a.sprite->CollideSpriteCompat(pa.frame, ba, b.sprite.get(), pb.frame, bb, pa.x, pa.y, pa.sx,
                                                       pa.sy, pa.angle, pb.x, pb.y, pb.sx, pb.sy, pb.angle)
                       : a.sprite->CollideSprite(pa.frame, ba, b.sprite.get(), pb.frame, bb, pa.x, pa.y, pa.sx, pa.sy,
                                                 pa.angle, pb.x, pb.y, pb.sx, pb.sy, pb.angle);
            ASSERT_EQ(got, want) << "case " << n << (compat ? " compat" : " normal") << " A at " << pa.x << ","
                                 << pa.y << " scale " << pa.sx << "," << pa.sy << " angle " << pa.angle << " B at "
                                 << pb.x << "," << pb.y << " scale " << pb.sx << "," << pb.sy << " angle "
                                 << pb.angle;
            hits[compat] += got;
        }
        ++cases;
    }
    // Both answers occur often: the table is not one-sided.
    for (int compat = 0; compat < 2; ++compat)
    {
        EXPECT_GT(hits[compat], cases / 5) << compat;
        EXPECT_LT(hits[compat], cases * 4 / 5) << compat;
    }
}

// The sampling edges named by the rule.
TEST(SpriteCollide, SamplesPixelCentresAndFloorsPoints)
{
    MaskGrid g;
    g.width = g.height = 8;
    g.right = g.bottom = 7;
    g.frames.assign(1, std::vector<uint8_t>(64, 0));
    g.frames[0][0] = 1;          // (0, 0)
    g.frames[0][5 * 8 + 5] = 1;  // (5, 5)
    LoadedSprite s = LoadGrid(g);
    const float box[4] = {10, 5, 18, 13};
    // The floor: (10.9, 5.2) reads (0, 0); (11.0, 5.2) reads (1, 0).
    EXPECT_TRUE(s.sprite->CollidePoint(0, box, 10, 5, 1, 1, 0, 10.9f, 5.2f));
    EXPECT_FALSE(s.sprite->CollidePoint(0, box, 10, 5, 1, 1, 0, 11.0f, 5.2f));
    // Pixel (5, 5) at world (15, 10): its centre is 15.5, 10.5.
    struct
    {
        float l, r;
        bool hit;
    } cols[] = {{15.2f, 16.0f, true}, {14.0f, 15.4f, false}, {15.0f, 15.6f, true}, {16.0f, 17.0f, false}};
    for (auto c : cols)
    {
        const float rect[4] = {c.l, 10.0f, c.r, 11.0f};
        EXPECT_EQ(s.sprite->CollideRectangle(0, box, rect, 10, 5, 1, 1, 0), c.hit) << c.l << ".." << c.r;
    }
    // An angle of 0.00005 rotates the rectangle test but not the point test.
    const float tiny = 0.00005f;
    EXPECT_TRUE(s.sprite->CollidePoint(0, box, 10, 5, 1, 1, tiny, 15.0f, 10.0f));
    // A line crossing (5, 5) hits; one beside it does not.
    EXPECT_TRUE(s.sprite->CollideLine(0, box, 10, 5, 1, 1, 0, 12.5f, 10.5f, 17.5f, 10.5f));
    EXPECT_FALSE(s.sprite->CollideLine(0, box, 10, 5, 1, 1, 0, 12.5f, 11.5f, 17.5f, 11.5f));
    // A vertical segment in the compatibility form is a one-pixel-wide rectangle.
    EXPECT_TRUE(s.sprite->CollideLineCompat(0, box, 10, 5, 15, 7, 15, 12, 1, 1, 0));
    EXPECT_FALSE(s.sprite->CollideLineCompat(0, box, 10, 5, 16, 7, 16, 12, 1, 1, 0));
    // A mirrored compatibility point: x shifts by -1 before mapping... the point test
    // uses the instance minus 0.5 on both axes.
    EXPECT_TRUE(s.sprite->CollidePointCompat(0, box, 10, 5, 15, 10, 1, 1, 0));
    EXPECT_FALSE(s.sprite->CollidePointCompat(0, box, 10, 5, 16, 10, 1, 1, 0));
}

TEST(SpriteCollide, AMissingMaskIsSolid)
{
    MaskGrid g;
    g.width = g.height = 4;
    g.left = g.top = 1;
    g.right = g.bottom = 2;
    g.frames.assign(2, std::vector<uint8_t>(4, 0));
    LoadedSprite s = LoadGrid(g, SPRITE_COLLISION_PRECISE, false);
    const CSprite& sp = *s.sprite;
    ASSERT_EQ(sp.m_numFrames, 2);
    EXPECT_EQ(sp.GetMaskData(0), nullptr);
    // Every sample inside the local box collides; none outside it.
    const float box[4] = {0, 0, 4, 4};
    const float inside[4] = {1.2f, 1.2f, 1.8f, 1.8f}, outside[4] = {3.1f, 0.1f, 3.9f, 3.9f};
    EXPECT_TRUE(sp.CollideRectangle(1, box, inside, 0, 0, 1, 1, 0));
    EXPECT_FALSE(sp.CollideRectangle(1, box, outside, 0, 0, 1, 1, 0));
    // With the same masks present but clear, nothing collides.
    LoadedSprite clear = LoadGrid(g);
    EXPECT_FALSE(clear.sprite->CollideRectangle(1, box, inside, 0, 0, 1, 1, 0));
}
