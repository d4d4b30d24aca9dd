// Skeleton collision against an independent reckoning: random points and segments
// around a turned skeleton whose one bounding box is a 16 x 24 rectangle off its
// origin, judged by turning them back into the rectangle's own frame.
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Spine/Spine.h"
#include "../../tools/gameasm/ArchiveWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

namespace
{
// Skeleton space is y-up: the box spans x 2..18 and y 4..28 there, so y -28..-4 on screen.
const char* kJson =
    "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"hb\", \"bone\": \"root\", "
    "\"attachment\": \"hb\"}], \"skins\": [{\"name\": \"default\", \"attachments\": {\"hb\": {\"hb\": "
    "{\"type\": \"boundingbox\", \"vertexCount\": 4, \"vertices\": [2, 4, 18, 4, 18, 28, 2, 28]}}}}]}";

struct Fixture
{
    TPageEntry entry{};
    CSprite owner;
    CSkeletonSprite sprite;
    Fixture(const std::string& json = kJson,
            const std::string& atlas = "p.png\nsize: 4,4\nq\n  xy: 0, 0\n  size: 4, 4\n",
            const std::vector<int32_t>& pages = {4, 4, 0})
    {
        std::vector<uint8_t> payload =
            gameasm::Skeleton_Scramble(std::vector<uint8_t>(json.begin(), json.end()));
        const std::vector<uint8_t> a =
            gameasm::Skeleton_Scramble(std::vector<uint8_t>(atlas.begin(), atlas.end()));
        payload.insert(payload.end(), a.begin(), a.end());
        for (int32_t word : pages)
            for (int i = 0; i < 4; ++i)
                payload.push_back((uint8_t)(word >> (8 * i)));
        const TPageEntry* entries[1] = {&entry};
        owner.m_frameEntries = entries;
        owner.m_frameEntryCount = 1;
        sprite.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(),
                             (int32_t)pages.size() / 3, &owner);
        owner.m_frameEntries = nullptr;
        owner.m_frameEntryCount = 0;
    }
};

// The point (room) turned back by the instance angle into screen-aligned skeleton space.
void Unturn(float px, float py, float x0, float y0, float angle, double* ux, double* uy)
{
    const double r = angle * M_PI / 180.0, dx = px - x0, dy = py - y0;
    // Drawn rotated counter-clockwise on screen (y down) by angle: undo it.
    *ux = dx * std::cos(r) - dy * std::sin(r);
    *uy = dx * std::sin(r) + dy * std::cos(r);
}

bool InBox(double x, double y)
{
    return x > 2 && x < 18 && y > -28 && y < -4;
}

// Whether the segment meets the box's outline (Liang-Barsky on the closed box,
// then excluding segments wholly inside: only edges count).
bool MeetsOutline(double x1, double y1, double x2, double y2)
{
    if (InBox(x1, y1) && InBox(x2, y2)) return false;
    double t0 = 0, t1 = 1;
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x1 - 2, 18 - x1, y1 + 28, -4 - y1};
    for (int i = 0; i < 4; ++i)
    {
        if (p[i] == 0)
        {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}
} // namespace

TEST(SkeletonBounds, PointsAndSegmentsAgreeWithTheTurnedBox)
{
    Fixture f;
    ASSERT_TRUE(f.sprite.IsValid()) << Skeleton_GetError();
    CSkeletonInstance s(&f.sprite);
    std::mt19937 rng(80);
    std::uniform_real_distribution<float> around(-40, 40);
    for (float angle : {0.0f, 30.0f, 90.0f, -135.0f})
    {
        const SkeletonPose pose{0, 100, 200, 1, 1, angle};
        int hits = 0;
        for (int n = 0; n < 400; ++n)
        {
            const float px = 100 + around(rng), py = 200 + around(rng);
            double ux, uy;
            Unturn(px, py, 100, 200, angle, &ux, &uy);
            // Points within a hair of an edge are left out: float rounding decides them.
            if (std::fabs(ux - 2) < 1e-3 || std::fabs(ux - 18) < 1e-3 || std::fabs(uy + 28) < 1e-3 ||
                std::fabs(uy + 4) < 1e-3)
                continue;
            const bool want = InBox(ux, uy);
            hits += want;
            EXPECT_EQ(s.CollidePoint(pose, px, py), want) << angle << " " << px << "," << py;

            const float qx = 100 + around(rng), qy = 200 + around(rng);
            double vx, vy;
            Unturn(qx, qy, 100, 200, angle, &vx, &vy);
            EXPECT_EQ(s.CollideLine(pose, px, py, qx, qy), MeetsOutline(ux, uy, vx, vy))
                << angle << " " << px << "," << py << " " << qx << "," << qy;
        }
        EXPECT_GT(hits, 10) << "the sample reaches the box";
        // The instance box: the turned corners' extremes.
        float box[4] = {0, 0, 0, 0};
        ASSERT_TRUE(s.GetBoundingBox(box, pose));
        double lo = 1e9, hi = -1e9;
        const double r = -angle * M_PI / 180.0;
        for (auto [x, y] : {std::pair{2.0, -28.0}, {18.0, -28.0}, {18.0, -4.0}, {2.0, -4.0}})
        {
            const double tx = x * std::cos(r) - y * std::sin(r);
            lo = std::min(lo, tx);
            hi = std::max(hi, tx);
        }
        EXPECT_NEAR(box[0], 100 + lo, 1e-3) << angle;
        EXPECT_NEAR(box[2], 100 + hi, 1e-3) << angle;
    }
    // On an edge exactly: outside, on the bottom edge (which the crossing count alone
    // would take in) as on the top one, and at a corner. The upright box's side edges
    // come out a float's hair off x = 2 and 18 (the bone's cos 90 is not 0 in float),
    // so only its top and bottom are exact.
    const SkeletonPose upright{0, 100, 200, 1, 1, 0};
    for (auto [x, y] : {std::pair{110.0f, 172.0f}, {110.0f, 196.0f}, {102.0f, 172.0f}, {118.0f, 196.0f}})
        EXPECT_FALSE(s.CollidePoint(upright, x, y)) << x << "," << y;
    EXPECT_TRUE(s.CollidePoint(upright, 102.01f, 190));
}

namespace
{
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
} // namespace

// The hero skeleton's hitbox (on a scaled, sheared, turned bone) posed at several
// angles and scales, against the brute-force answers of a Python script that places
// the box from the skeleton file on its own: random points, segments, rectangles
// and ellipses around it.
TEST(SkeletonBounds, CollisionsAgreeWithTheReferenceScript)
{
    if (system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string fixtures = RUNNER_SOURCE_DIR "/tests/Spine/fixtures/";
    Fixture f(ReadText(fixtures + "hero.json"), ReadText(fixtures + "hero.atlas"), {128, 64, 0, 32, 32, 0});
    ASSERT_TRUE(f.sprite.IsValid()) << Skeleton_GetError();
    CSkeletonInstance s(&f.sprite);
    std::mt19937 rng(126);
    std::uniform_real_distribution<float> around(-70, 70), size(1, 40);
    struct Query
    {
        int kind; // 0 point, 1 line, 2 rectangle, 3 ellipse
        SkeletonPose pose;
        float v[4];
    };
    std::vector<Query> queries;
    std::ostringstream script;
    const SkeletonPose poses[] = {{0, 100, 200, 1, 1, 0},
                                  {0, 100, 200, 1, 1, 30},
                                  {0, 100, 200, 1, 1, 90},
                                  {0, -50, 20, 1.5f, 0.75f, -135},
                                  {0, 100, 200, 1, 1, 0.00005f}};
    for (const SkeletonPose& p : poses)
    {
        script << "pose " << p.x << " " << p.y << " " << p.xscale << " " << p.yscale << " " << p.angle
               << "\n";
        for (int n = 0; n < 120; ++n)
        {
            Query q{n % 4, p, {p.x + around(rng), p.y + around(rng), 0, 0}};
            if (q.kind == 1)
                q.v[2] = p.x + around(rng), q.v[3] = p.y + around(rng);
            else if (q.kind >= 2)
                q.v[2] = q.v[0] + size(rng), q.v[3] = q.v[1] + size(rng);
            static const char* const kNames[] = {"point", "line", "rect", "ellipse"};
            char line[160];
            // Nine significant digits: the script reads back the very floats tested.
            std::snprintf(line, sizeof line, "%s %.9g %.9g %.9g %.9g\n", kNames[q.kind], q.v[0], q.v[1],
                          q.v[2], q.v[3]);
            script << line;
            queries.push_back(q);
        }
    }
    const std::string path = testing::TempDir() + "skeleton_collision_queries.txt";
    std::ofstream(path) << script.str();
    const std::string command = "python3 '" RUNNER_SOURCE_DIR
                                "/tests/Sprite/skeleton_collision_reference.py' '" +
                                fixtures + "hero.json' < '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, got);
    ASSERT_EQ(pclose(pipe), 0) << text;
    std::istringstream answers(text);
    int hits[4] = {}, misses[4] = {};
    for (const Query& q : queries)
    {
        std::string want;
        ASSERT_TRUE(answers >> want) << "the script answered fewer queries";
        if (want == "?") continue;
        SkeletonPose p = q.pose;
        bool hit = false;
        switch (q.kind)
        {
        case 0: hit = s.CollidePoint(p, q.v[0], q.v[1]); break;
        case 1: hit = s.CollideLine(p, q.v[0], q.v[1], q.v[2], q.v[3]); break;
        case 2: hit = s.CollideRectangle(p, q.v[0], q.v[1], q.v[2], q.v[3]); break;
        default: hit = s.CollideEllipse(p, q.v[0], q.v[1], q.v[2], q.v[3]); break;
        }
        EXPECT_EQ(hit, want == "1") << "kind " << q.kind << " angle " << p.angle << " scale " << p.xscale
                                    << ": " << q.v[0] << "," << q.v[1] << " " << q.v[2] << "," << q.v[3];
        (hit ? hits : misses)[q.kind]++;
    }
    // The sample reaches both answers of every test.
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_GT(hits[k], 3) << "kind " << k;
        EXPECT_GT(misses[k], 3) << "kind " << k;
    }
}
