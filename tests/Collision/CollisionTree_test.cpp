// The R-tree: its structural invariants after random insert/remove sequences, its
// searches against a brute-force scan of the same boxes, the split and condense
// cases, and the node pool's reuse.
#include "Files/Collision/CollisionTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace
{
bool Contains(const RTreeRect& outer, const RTreeRect& inner)
{
    return outer.minX <= inner.minX && outer.minY <= inner.minY && outer.maxX >= inner.maxX &&
           outer.maxY >= inner.maxY;
}

// Walks the tree checking fill, levels and covers; collects the leaf data and the
// node count.
void CheckNode(const RTreeNode* node, bool isRoot, std::multiset<void*>& data, int32_t& nodes)
{
    ++nodes;
    ASSERT_LE(node->count, RTREE_MAX_BRANCHES);
    if (!isRoot)
    {
        ASSERT_GE(node->count, RTREE_MIN_FILL);
    }
    else if (node->level > 0)
    {
        ASSERT_GE(node->count, 2) << "a root with one child is replaced by the child";
    }
    for (int32_t i = 0; i < node->count; ++i)
    {
        const RTreeBranch& b = node->branches[i];
        if (node->level == 0)
        {
            data.insert(b.data);
            continue;
        }
        ASSERT_NE(b.child, nullptr);
        ASSERT_EQ(b.child->level, node->level - 1);
        ASSERT_TRUE(Contains(b.rect, RTree_NodeCover(b.child)));
        CheckNode(b.child, false, data, nodes);
    }
}

void CheckTree(const RTree* tree, const std::map<void*, RTreeRect>& expected)
{
    std::multiset<void*> data;
    int32_t nodes = 0;
    CheckNode(tree->root, true, data, nodes);
    ASSERT_EQ(data.size(), expected.size());
    for (const auto& [d, r] : expected)
        ASSERT_EQ(data.count(d), 1u);
    ASSERT_EQ(nodes, RTree_NodesInUse(tree)) << "every released node goes back to the pool";
}

bool Collect(void* data, void* context)
{
    static_cast<std::vector<void*>*>(context)->push_back(data);
    return true;
}

bool Overlaps(const RTreeRect& q, const RTreeRect& r)
{
    return !(q.minX > r.maxX || r.minX > q.maxX || q.minY > r.maxY || r.minY > q.maxY);
}

// The segment rule on one box: the segment, clipped to the box's x extent, meets its
// y extent, both extents reaching one unit past the maximum.
bool SegmentHits(const float s[4], const RTreeRect& r)
{
    const float x0 = s[0], y0 = s[1], x1 = s[0] + s[2], y1 = s[1] + s[3];
    if (x0 >= r.maxX + 1 || x1 < r.minX) return false;
    if (std::min(y0, y1) >= r.maxY + 1 || std::max(y0, y1) < r.minY) return false;
    float cy0 = y0, cy1 = y1, left = x0;
    if (x0 < r.minX)
    {
        cy0 = y0 + (y1 - y0) * (r.minX - x0) / (x1 - x0);
        left = r.minX;
    }
    if (x1 > r.maxX + 1) cy1 = y1 + (r.maxX + 1 - x1) * (y1 - cy0) / (x1 - left);
    return !((cy0 < r.minY && cy1 < r.minY) || (cy0 >= r.maxY + 1 && cy1 >= r.maxY + 1));
}

void* Id(intptr_t i)
{
    return reinterpret_cast<void*>(i);
}

struct TreeFixture : ::testing::Test
{
    RTree* tree = nullptr;
    std::map<void*, RTreeRect> boxes;
    void SetUp() override { tree = RTree_Create(RTREE_NODES_PER_BLOCK); }
    void TearDown() override { RTree_Destroy(tree); }
    void Insert(intptr_t id, RTreeRect r)
    {
        RTree_InsertRect(tree, {r, nullptr, Id(id)}, &tree->root, 0);
        boxes[Id(id)] = r;
    }
    bool Remove(intptr_t id)
    {
        const bool missing = RTree_RemoveRect(tree, boxes[Id(id)], Id(id), &tree->root);
        boxes.erase(Id(id));
        return missing;
    }
    std::set<void*> SearchRect(const RTreeRect& q)
    {
        std::vector<void*> hits;
        int32_t count = 0;
        EXPECT_TRUE(RTree_SearchRect(tree, tree->root, q, &count, Collect, &hits));
        EXPECT_EQ(count, (int32_t)hits.size());
        std::set<void*> unique(hits.begin(), hits.end());
        EXPECT_EQ(unique.size(), hits.size()) << "an entry is reported once";
        return unique;
    }
    std::set<void*> SearchSegment(const float s[4])
    {
        std::vector<void*> hits;
        int32_t count = 0;
        EXPECT_TRUE(RTree_SearchSegment(tree, tree->root, s, &count, Collect, &hits));
        EXPECT_EQ(count, (int32_t)hits.size());
        return {hits.begin(), hits.end()};
    }
};

using RTreeTest = TreeFixture;

TEST_F(RTreeTest, EmptyTreeSearchesFindNothing)
{
    int32_t count = 0, calls = 0;
    auto cb = [](void*, void* c)
    {
        ++*static_cast<int32_t*>(c);
        return true;
    };
    const float seg[4] = {-100, -100, 200, 200};
    EXPECT_TRUE(RTree_SearchRect(tree, tree->root, {-1e9f, -1e9f, 1e9f, 1e9f}, &count, cb, &calls));
    EXPECT_TRUE(RTree_SearchSegment(tree, tree->root, seg, &count, cb, &calls));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(tree->root->level, 0);
    EXPECT_EQ(tree->root->count, 0);
}

TEST_F(RTreeTest, SeventhInsertSplitsTheLeafAndGrowsTheRoot)
{
    for (int i = 0; i < 6; ++i)
        Insert(i + 1, {i * 10.0f, 0, i * 10.0f + 5, 5});
    EXPECT_EQ(tree->root->level, 0);
    EXPECT_TRUE(RTree_InsertRect(tree, {{0, 20, 1, 21}, nullptr, Id(100)}, &tree->root, 0));
    boxes[Id(100)] = {0, 20, 1, 21};
    ASSERT_EQ(tree->root->level, 1);
    ASSERT_EQ(tree->root->count, 2);
    for (int b = 0; b < 2; ++b)
    {
        const int32_t n = tree->root->branches[b].child->count;
        EXPECT_GE(n, 2);
        EXPECT_LE(n, 5);
    }
    CheckTree(tree, boxes);
}

TEST_F(RTreeTest, RemovingBelowMinimumFillReinsertsAndCollapsesTheRoot)
{
    // Two clusters far apart: the split puts each in its own leaf.
    for (int i = 0; i < 4; ++i)
        Insert(i + 1, {(float)i, 0, (float)i + 1, 1});
    for (int i = 0; i < 3; ++i)
        Insert(i + 10, {1000.0f + i, 0, 1001.0f + i, 1});
    ASSERT_EQ(tree->root->level, 1);
    const int32_t inUse = RTree_NodesInUse(tree);
    // The far leaf drops to one entry: it is dissolved, its entry reinserted, and
    // the root left with one child gives way to it.
    EXPECT_FALSE(Remove(10));
    EXPECT_FALSE(Remove(11));
    EXPECT_EQ(tree->root->level, 0);
    EXPECT_EQ(tree->root->count, 5);
    EXPECT_EQ(RTree_NodesInUse(tree), inUse - 2);
    CheckTree(tree, boxes);
    EXPECT_EQ(SearchRect({1000, 0, 1010, 1}), (std::set<void*>{Id(12)}));
}

TEST_F(RTreeTest, RemovalLooksOnlyUnderTheGivenRectangle)
{
    for (int i = 0; i < 30; ++i)
        Insert(i + 1, {i * 10.0f, 0, i * 10.0f + 5, 5});
    // Under a rectangle far from the entry it is not found and stays.
    EXPECT_TRUE(RTree_RemoveRect(tree, {5000, 5000, 5001, 5001}, Id(3), &tree->root));
    CheckTree(tree, boxes);
    // Under the root's cover it is.
    EXPECT_FALSE(RTree_RemoveRect(tree, RTree_NodeCover(tree->root), Id(3), &tree->root));
    boxes.erase(Id(3));
    CheckTree(tree, boxes);
    EXPECT_TRUE(RTree_RemoveRect(tree, RTree_NodeCover(tree->root), Id(3), &tree->root)) << "already gone";
}

TEST_F(RTreeTest, SearchEdgeCases)
{
    Insert(1, {0, 0, 10, 10});
    Insert(2, {20, 0, 30, 10});
    Insert(3, {0, 40, 10, 50});
    // Touching edges overlap (closed intervals).
    EXPECT_EQ(SearchRect({10, 10, 20, 12}), (std::set<void*>{Id(1), Id(2)}));
    EXPECT_EQ(SearchRect({11, 11, 19, 39}), (std::set<void*>{}));
    // Segments: dy < 0 finds boxes crossed on the way up; the reach of max + 1.
    struct Case
    {
        float seg[4];
        std::set<void*> hits;
    } cases[] = {
        {{-5, 60, 10, -25}, {Id(3)}},        // up into the low-left box
        {{-5, 15, 40, -20}, {Id(1), Id(2)}}, // shallow diagonal upwards through two
        {{10.5f, -5, 0, 20}, {Id(1)}},       // vertical line inside the +1 reach
        {{11, -5, 0, 20}, {}},               // just beyond it
        {{10, 13, 4, -12}, {Id(1)}},         // crosses the box only in that last unit
        {{15, 0, 2, 0}, {}},                 // between the boxes
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchSegment(c.seg), c.hits) << c.seg[0] << "," << c.seg[1];
    // A false callback stops the whole search.
    int32_t count = 0;
    EXPECT_FALSE(RTree_SearchRect(
        tree, tree->root, {-100, -100, 100, 100}, &count, [](void*, void*) { return false; }, nullptr));
    EXPECT_EQ(count, 1);
    // Without a callback it only counts.
    count = 0;
    EXPECT_TRUE(RTree_SearchRect(tree, tree->root, {-100, -100, 100, 100}, &count, nullptr, nullptr));
    EXPECT_EQ(count, 3);
}

TEST_F(RTreeTest, RandomSequencesKeepInvariantsAndMatchBruteForce)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(0, 1000), size(0, 40);
    std::uniform_int_distribution<int> coin(0, 99);
    intptr_t next = 1;
    std::vector<intptr_t> live;
    for (int step = 0; step < 6000; ++step)
    {
        if (live.empty() || coin(rng) < 60)
        {
            const float x = pos(rng), y = pos(rng);
            // Some boxes given flipped, as an instance box may be: normalised first.
            const float box[4] = {x, y, x + (coin(rng) < 10 ? -size(rng) : size(rng)), y + size(rng)};
            Insert(next, RTree_RectFromBox(box));
            live.push_back(next++);
        }
        else
        {
            const size_t k = (size_t)coin(rng) % live.size();
            ASSERT_FALSE(Remove(live[k]));
            live.erase(live.begin() + (ptrdiff_t)k);
        }
        if (step % 97 == 0)
        {
            ASSERT_NO_FATAL_FAILURE(CheckTree(tree, boxes));
            for (int q = 0; q < 8; ++q)
            {
                const float x = pos(rng), y = pos(rng);
                const RTreeRect rect{x, y, x + size(rng) * 3, y + size(rng) * 3};
                std::set<void*> expect;
                for (const auto& [d, r] : boxes)
                    if (Overlaps(rect, r)) expect.insert(d);
                ASSERT_EQ(SearchRect(rect), expect);
                float seg[4] = {pos(rng), pos(rng), pos(rng) / 4, pos(rng) / 2 - 250};
                expect.clear();
                for (const auto& [d, r] : boxes)
                    if (SegmentHits(seg, r)) expect.insert(d);
                ASSERT_EQ(SearchSegment(seg), expect);
            }
        }
    }
    // Empty it: the root ends as an empty leaf.
    for (intptr_t id : live)
        ASSERT_FALSE(Remove(id));
    CheckTree(tree, boxes);
    EXPECT_EQ(tree->root->level, 0);
    EXPECT_EQ(RTree_NodesInUse(tree), 1);
}

TEST_F(RTreeTest, InsertRemoveCyclesAllocateNothingOnceWarm)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> pos(0, 500);
    int32_t peak = 0;
    auto cycle = [&](int rounds)
    {
        for (int round = 0; round < rounds; ++round)
            for (intptr_t i = 1; i <= 1500; ++i)
            {
                if (boxes.count(Id(i))) Remove(i);
                const float x = pos(rng), y = pos(rng);
                Insert(i, {x, y, x + 8, y + 8});
                peak = std::max(peak, RTree_NodesInUse(tree));
            }
    };
    cycle(3);
    const RTreeNodePool before = *tree->pool;
    cycle(20);
    CheckTree(tree, boxes);
    EXPECT_EQ(tree->pool->blockCount, before.blockCount);
    EXPECT_EQ(tree->pool->blocks, before.blocks) << "the block array never moved";
    // Fresh nodes are taken only when the free list is empty: the high-water mark
    // stays at the peak in use (plus what one operation holds in passing).
    EXPECT_LE(tree->pool->usedInLastBlock, peak + tree->root->level + 2);
}
} // namespace
