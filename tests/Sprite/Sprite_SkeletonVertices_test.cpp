// The vertices a skeleton draw puts in the batch against a Python script that places
// the hero skeleton's region and weighted mesh from its files on its own.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Spine/Spine.h"
#include "../../tools/gameasm/ArchiveWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using SkeletonVertices = GraphicsTest::Device;

const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Spine/fixtures/";

// Binary mode keeps the byte count exact, since the sizes of these strings are later passed to the
// load as text lengths. A file that can't be opened gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The layout in which the test reads the batch's raw bytes: 12 for the position, 4 for the colour
// and 8 for u and v. That makes 24, the vertex size passed to GR_Batch_Alloc below, so the two
// must change together.
struct Vertex
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};

struct Pose
{
    float x, y, sx, sy, angle;
};
} // namespace

// At angles 0 and 90 and under a skeleton scale: every batched vertex of the body
// region and the arm mesh is one of the reference's points within 1e-3, and every
// reference point is used.
TEST_F(SkeletonVertices, BatchedVerticesMatchTheReferencePlacement)
{
    if (system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string json = ReadText(kFixtures + "hero.json"), atlas = ReadText(kFixtures + "hero.atlas");
    std::vector<uint8_t> payload = gameasm::Skeleton_Scramble(std::vector<uint8_t>(json.begin(), json.end()));
    const std::vector<uint8_t> a =
        gameasm::Skeleton_Scramble(std::vector<uint8_t>(atlas.begin(), atlas.end()));
    payload.insert(payload.end(), a.begin(), a.end());
    // One record per page, each three 32-bit words with the low byte first: 128, 64, 0 and then
    // 32, 32, 0. The word 128 goes in as the bytes 80 00 00 00 in hex.
    for (int32_t word : {128, 64, 0, 32, 32, 0})
        for (int i = 0; i < 4; ++i)
            payload.push_back((uint8_t)(word >> (8 * i)));
    std::vector<uint32_t> white(128 * 64, 0xFFFFFFFFu);
    TPageEntry pages[2]{};
    pages[0].w = pages[0].frameWidth = pages[0].cropWidth = 128;
    pages[0].h = pages[0].frameHeight = pages[0].cropHeight = 64;
    pages[0].tp = (int16_t)GR_Texture_Create(128, 64, white.data(), 128 * 64 * 4, 6, 0);
    pages[1] = pages[0];
    pages[1].w = pages[1].h = pages[1].frameWidth = pages[1].frameHeight = 32;
    pages[1].tp = (int16_t)GR_Texture_Create(32, 32, white.data(), 32 * 32 * 4, 6, 0);
    const TPageEntry* entries[2] = {&pages[0], &pages[1]};
    CSprite owner;
    owner.m_frameEntries = entries;
    owner.m_frameEntryCount = 2;
    CSkeletonSprite sprite;
    sprite.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(), 2, &owner);
    // The entries array is on this function's stack, so the owner lets go of it before the
    // assertion below, which can end the test early and destroy the owner.
    owner.m_frameEntries = nullptr;
    owner.m_frameEntryCount = 0;
    ASSERT_TRUE(sprite.IsValid()) << Skeleton_GetError();

    // The last pose scales x and y by different factors, so swapping them would move the points;
    // the first two poses could not show that.
    const Pose poses[] = {{100, 200, 1, 1, 0}, {100, 200, 1, 1, 90}, {-30, 40, 1.5f, 0.75f, -135}};
    std::ostringstream script;
    for (const Pose& p : poses)
        script << p.x << " " << p.y << " " << p.sx << " " << p.sy << " " << p.angle << "\n";
    const std::string path = testing::TempDir() + "skeleton_vertex_poses.txt";
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the script opens it.
    std::ofstream(path) << script.str();
    const std::string command = "python3 '" RUNNER_SOURCE_DIR
                                "/tests/Sprite/skeleton_vertex_reference.py' '" +
                                kFixtures + "hero.json' '" + kFixtures + "hero.atlas' < '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    size_t got;
    // Reads to the end of the output before pclose, so the script can't stall on a full pipe.
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, got);
    ASSERT_EQ(pclose(pipe), 0) << text;

    // Per pose, the slots in order with their points.
    std::vector<std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>>> reference;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
    {
        if (word == "slot")
        {
            std::string name;
            in >> name;
            // The output has no mark between poses, so a slot line starts a new pose once the last
            // one holds two slots. Six slot lines thus become three poses of two.
            if (reference.empty() || reference.back().size() == 2) reference.emplace_back();
            reference.back().push_back({name, {}});
        }
        else
        {
            // The word that opens a point line is dropped and the two numbers after it are kept.
            // They go to the latest slot, so a slot line has to come first.
            double x, y;
            in >> x >> y;
            reference.back().back().second.emplace_back(x, y);
        }
    }
    ASSERT_EQ(reference.size(), std::size(poses));

    for (size_t n = 0; n < std::size(poses); ++n)
    {
        const Pose& p = poses[n];
        CSkeletonInstance s(&sprite);
        // Marks the instance as changed, so that Update does not take the pose as already current.
        s.m_dirty = 1;
        s.Update(nullptr, nullptr, 0, p.sx, p.sy, p.angle);
        // A block with room for the whole skeleton, so that its slots share one batch.
        GR_Batch_Alloc(4, nullptr, 24, 256);
        GR_Batch_Reset();
        // Used just for the failure message: a difference above 0 tells that vertices left the
        // batch before they could be counted.
        const uint64_t flushes = GR_Batch_FlushCount();
        sprite.Draw(s.m_skeleton, 0xFFFFFF, p.x, p.y, 1, p.angle);
        // The body's quad (two triangles) then the arm mesh's two triangles, in one batch.
        ASSERT_EQ(GR_Batch_PendingVertices(), 12)
            << "pose " << n << " flushes " << GR_Batch_FlushCount() - flushes;
        // Points into the batch's pending data, so the comparison has to finish before the reset
        // at the end of the loop.
        const auto* v = (const Vertex*)GR_Batch_PendingData();
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(reference[n].size(), 2u);
        for (int part = 0; part < 2; ++part)
        {
            const auto& [slot, points] = reference[n][part];
            // Nearness alone would accept six vertices all lying on one corner; the flags then
            // leave the other corners unused and the test fails.
            std::vector<bool> used(points.size(), false);
            // Part 0 covers vertices 0 to 5 and part 1 covers 6 to 11. Two triangles forming a
            // quad repeat two of its four corners, so each vertex is matched to its nearest point,
            // not by index.
            for (int k = part * 6; k < part * 6 + 6; ++k)
            {
                size_t best = 0;
                double distance = 1e9;
                for (size_t q = 0; q < points.size(); ++q)
                {
                    const double d = std::hypot(v[k].x - points[q].first, v[k].y - points[q].second);
                    if (d < distance) distance = d, best = q;
                }
                EXPECT_LT(distance, 1e-3) << "pose " << n << " slot " << slot << " vertex " << k << " at "
                                          << v[k].x << "," << v[k].y;
                used[best] = true;
            }
            for (size_t q = 0; q < points.size(); ++q)
                EXPECT_TRUE(used[q]) << "pose " << n << " slot " << slot << " point " << q;
        }
        GR_Batch_Reset();
    }
    GR_Texture_Free(pages[0].tp);
    GR_Texture_Free(pages[1].tp);
}
