// The R-tree and the three collision-space trees (see CollisionTree.h).
//
// Index of this file:
//   [SECTION] Node pool
//   [SECTION] Rectangles
//   [SECTION] Insertion and the quadratic split
//   [SECTION] Removal
//   [SECTION] Searches
//   [SECTION] Collision spaces
#include "Files/Collision/CollisionTree.h"

#include "Files/Collision/Collision_Pass.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Object_Main.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <new>

// [SECTION] Node pool ----------------------------------------------------------------------

namespace
{
// A free node's first pointer-sized word links to the next free node.
RTreeNode* NextFree(RTreeNode* node)
{
    // Copied with memcpy because the word overlays the node's own count field, and level too where
    // pointers take 8 bytes, so it cannot be read as an RTreeNode member.
    RTreeNode* next;
    memcpy(&next, node, sizeof next);
    return next;
}

// Destroys the first bytes of the node, so whatever the caller still needs from it (count, level,
// branches) must be read before this call. The last node pushed is the first one AllocNode hands
// out again.
void PushFree(RTreeNodePool* pool, RTreeNode* node)
{
    memcpy(node, &pool->freeList, sizeof pool->freeList);
    pool->freeList = node;
    ++pool->freeCount;
}

int32_t Available(const RTreeNodePool* pool)
{
    // Counts both sources AllocNode draws from, the free list and the untouched tail of the last
    // block. With 5 free nodes and 1000 of 1024 used in the last block this gives 5 + 24 = 29.
    // Older blocks have no tail, since GrowPool empties it.
    return pool->freeCount + (pool->blockCount ? pool->nodesPerBlock - pool->usedInLastBlock : 0);
}

bool GrowPool(RTreeNodePool* pool)
{
    // Nodes left in the old last block are not abandoned: they join the free list.
    void* grown = MemMgr_ReAlloc(pool->blocks, sizeof(RTreeNode*) * (size_t)(pool->blockCount + 1));
    if (!grown) return false;
    // Stored before the block allocation below can fail, as the table may have moved. The extra
    // slot is not read until blockCount includes it, so a failure there leaves the pool
    // consistent.
    pool->blocks = static_cast<RTreeNode**>(grown);
    auto* block = static_cast<RTreeNode*>(MemMgr_Alloc(sizeof(RTreeNode) * (size_t)pool->nodesPerBlock));
    if (!block) return false;
    if (pool->blockCount)
    {
        RTreeNode* last = pool->blocks[pool->blockCount - 1];
        // Only RTree_Reserve gets here with nodes left over; AllocNode grows the pool once the
        // last block is used up. With 1000 of 1024 used, 24 nodes move to the free list, and the
        // last block then counts as fully handed out, which RTree_NodesInUse relies on.
        while (pool->usedInLastBlock < pool->nodesPerBlock)
            PushFree(pool, &last[pool->usedInLastBlock++]);
    }
    pool->blocks[pool->blockCount++] = block;
    pool->usedInLastBlock = 0;
    return true;
}

// Takes a released node first, then the next unused one of the last block, and grows the pool only
// when both are exhausted. Null means that growth failed.
RTreeNode* AllocNode(RTreeNodePool* pool)
{
    RTreeNode* node;
    if (pool->freeList)
    {
        node = pool->freeList;
        pool->freeList = NextFree(node);
        --pool->freeCount;
    }
    else
    {
        if (!pool->blockCount || pool->usedInLastBlock >= pool->nodesPerBlock)
            if (!GrowPool(pool)) return nullptr;
        node = &pool->blocks[pool->blockCount - 1][pool->usedInLastBlock++];
    }
    // A reused node still holds its free-list link and old branches, so it is wiped. The level of
    // -1 marks it as unplaced; the caller must set the real level before the node joins a tree.
    memset(node, 0, sizeof *node);
    node->level = -1;
    return node;
}

void FreeNode(RTreeNodePool* pool, RTreeNode* node)
{
    PushFree(pool, node);
}
} // namespace

// Nodes live inside the blocks, so freeing the blocks releases all of them without a walk through
// the tree. The instances that the leaves point to are not touched.
RTree::~RTree()
{
    if (!pool) return;
    for (int32_t i = 0; i < pool->blockCount; ++i)
        MemMgr_Free(pool->blocks[i]);
    MemMgr_Free(pool->blocks);
    MemMgr_Free(pool);
    pool = nullptr;
    root = nullptr;
}

RTree* RTree_Create(int32_t nodesPerBlock)
{
    if (nodesPerBlock < 1) nodesPerBlock = RTREE_NODES_PER_BLOCK;
    void* mem = MemMgr_Alloc(sizeof(RTree));
    if (!mem) return nullptr;
    // Built in place because the memory comes from the memory manager while the class has a
    // virtual destructor. RTree_Destroy mirrors this with an explicit destructor call followed by
    // MemMgr_Free.
    RTree* tree = new (mem) RTree();
    tree->pool = static_cast<RTreeNodePool*>(MemMgr_Alloc(sizeof(RTreeNodePool)));
    if (tree->pool)
    {
        tree->pool->nodesPerBlock = nodesPerBlock;
        tree->root = AllocNode(tree->pool);
    }
    // One test covers both failures: root keeps its null initialiser when the pool could not be
    // allocated, and AllocNode returns null when the first block could not.
    if (!tree->root)
    {
        RTree_Destroy(tree);
        return nullptr;
    }
    // The first root is an empty leaf. It is the one node allowed to have fewer than
    // RTREE_MIN_FILL branches.
    tree->root->level = 0;
    return tree;
}

void RTree_Destroy(RTree* tree)
{
    if (!tree) return;
    tree->~RTree();
    MemMgr_Free(tree);
}

bool RTree_Reserve(RTree* tree, int32_t nodes)
{
    // Loops because one block may not be enough when nodesPerBlock is small: with 2 nodes per
    // block, a request for 5 from an empty pool takes three blocks. Blocks gained before a failure
    // stay in the pool.
    while (Available(tree->pool) < nodes)
        if (!GrowPool(tree->pool)) return false;
    return true;
}

int32_t RTree_NodesInUse(const RTree* tree)
{
    const RTreeNodePool* p = tree->pool;
    // Every block but the last counts as fully handed out, and the free list is then taken off.
    // Two blocks of 1024 with 10 used in the last and 4 free give 1024 + 10 - 4 = 1030.
    return (p->blockCount ? (p->blockCount - 1) * p->nodesPerBlock + p->usedInLastBlock : 0) - p->freeCount;
}

// [SECTION] Rectangles ---------------------------------------------------------------------

RTreeRect RTree_CombineRect(const RTreeRect& a, const RTreeRect& b)
{
    return {a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY,
            a.maxX > b.maxX ? a.maxX : b.maxX, a.maxY > b.maxY ? a.maxY : b.maxY};
}

float RTree_RectArea(const RTreeRect& r)
{
    // Sides are plain differences without a +1, so a box of zero width or height has area 0.
    // PickBranch and ChoosePartition therefore need their tie rules for such boxes.
    return (r.maxX - r.minX) * (r.maxY - r.minY);
}

RTreeRect RTree_NodeCover(const RTreeNode* node)
{
    // An empty root yields a zero rectangle at the origin. A removal that searches by this cover
    // still ends properly, because an empty leaf has nothing to compare.
    if (node->count <= 0) return {0, 0, 0, 0};
    RTreeRect cover = node->branches[0].rect;
    for (int32_t i = 1; i < node->count; ++i)
        cover = RTree_CombineRect(cover, node->branches[i].rect);
    return cover;
}

// Mirrored boxes come out ordered: (10, 5, 4, 8) becomes minX 4, minY 5, maxX 10, maxY 8. The
// overlap tests need min not above max on both axes.
RTreeRect RTree_RectFromBox(const float box[4])
{
    return {box[0] < box[2] ? box[0] : box[2], box[1] < box[3] ? box[1] : box[3],
            box[0] < box[2] ? box[2] : box[0], box[1] < box[3] ? box[3] : box[1]};
}

namespace
{
inline bool Overlap(const RTreeRect& q, const RTreeRect& r)
{
    // Rectangles that merely touch count as overlapping. As the test is a negated rejection, a NaN
    // coordinate rejects nothing, so a removal with such a box visits more branches instead of
    // missing the entry.
    return !(q.minX > r.maxX || r.minX > q.maxX || q.minY > r.maxY || r.minY > q.maxY);
}

// [SECTION] Insertion and the quadratic split ----------------------------------------------

constexpr int32_t kSplitTotal = RTREE_MAX_BRANCHES + 1;

// Working state of one split: the six branches of a full node plus the new one. partition holds -1
// for an entry not yet placed, then 0 or 1; count, cover and area describe each group and are kept
// current by Classify.
struct RTreePartition
{
    RTreeBranch buffer[kSplitTotal];
    int32_t partition[kSplitTotal];
    int32_t total, minFill;
    int32_t count[2];
    RTreeRect cover[2];
    float area[2];
    RTreeRect coverSplit;
    float coverSplitArea;
};

void Classify(RTreePartition& p, int32_t i, int32_t group)
{
    p.partition[i] = group;
    // The first member sets the cover outright. Combining it with the initial zero rectangle would
    // stretch the group to the origin.
    p.cover[group] =
        p.count[group] == 0 ? p.buffer[i].rect : RTree_CombineRect(p.buffer[i].rect, p.cover[group]);
    p.area[group] = RTree_RectArea(p.cover[group]);
    ++p.count[group];
}

// Picks the two entries that would waste the most area if they shared a node and starts one group
// with each. Unit squares at x 0 to 1 and x 9 to 10 in the same row combine to area 10, so their
// waste is 10 - 1 - 1 = 8.
void PickSeeds(RTreePartition& p)
{
    float area[kSplitTotal];
    for (int32_t i = 0; i < p.total; ++i)
        area[i] = RTree_RectArea(p.buffer[i].rect);
    // Starts below any waste that finite rectangles can produce, which may be negative when they
    // overlap. If no comparison succeeds, as with NaN areas, the preset seeds 0 and 1 still give
    // two distinct entries.
    float worst = -p.coverSplitArea - 1;
    int32_t seed0 = 0, seed1 = 1;
    for (int32_t a = 0; a < p.total - 1; ++a)
        for (int32_t b = a + 1; b < p.total; ++b)
        {
            const float waste =
                RTree_RectArea(RTree_CombineRect(p.buffer[a].rect, p.buffer[b].rect)) - area[a] - area[b];
            if (waste > worst)
            {
                worst = waste;
                seed0 = a;
                seed1 = b;
            }
        }
    Classify(p, seed0, 0);
    Classify(p, seed1, 1);
}

void ChoosePartition(RTreePartition& p)
{
    // With 7 entries and a minimum fill of 2 the cap is 5. Once a group reaches 5 the loop stops
    // and the rest goes to the other group, so that both nodes end with at least 2 branches.
    const int32_t cap = p.total - p.minFill;
    while (p.count[0] + p.count[1] < p.total && p.count[0] < cap && p.count[1] < cap)
    {
        float biggestDiff = -1;
        int32_t chosen = -1, betterGroup = 0;
        // Each round places the entry with the strongest preference, meaning the largest
        // difference between the growth of the two covers. If it would add 10 to group 0 and 2 to
        // group 1, diff is -8, so group 1 is chosen with weight 8. Equal weights favour the group
        // with fewer members.
        for (int32_t i = 0; i < p.total; ++i)
        {
            if (p.partition[i] != -1) continue;
            const RTreeRect& r = p.buffer[i].rect;
            const float growth0 = RTree_RectArea(RTree_CombineRect(r, p.cover[0])) - p.area[0];
            const float growth1 = RTree_RectArea(RTree_CombineRect(r, p.cover[1])) - p.area[1];
            float diff = growth1 - growth0;
            int32_t group = 0;
            if (!(diff >= 0))
            {
                group = 1;
                diff = -diff;
            }
            if (diff > biggestDiff)
            {
                biggestDiff = diff;
                chosen = i;
                betterGroup = group;
            }
            else if (diff == biggestDiff && p.count[group] < p.count[betterGroup])
            {
                chosen = i;
                betterGroup = group;
            }
        }
        if (chosen < 0) break; // rectangles whose areas are not numbers: the rest below
        Classify(p, chosen, betterGroup);
    }
    if (p.count[0] + p.count[1] < p.total)
    {
        // Fills the group that is not at the cap. After an early break neither is, so group 0 is
        // filled up to the cap and the remainder goes to group 1.
        const int32_t group = p.count[0] >= cap ? 1 : 0;
        for (int32_t i = 0; i < p.total; ++i)
            if (p.partition[i] == -1) Classify(p, i, p.count[group] < cap ? group : 1 - group);
    }
}

bool AddBranch(RTreeNodePool* pool, const RTreeBranch& branch, RTreeNode* node, RTreeNode** newNode);

void SplitNode(RTreeNodePool* pool, RTreeNode* node, const RTreeBranch& branch, RTreeNode** newNode)
{
    RTreePartition p;
    // The branches are copied out first because the node is emptied and refilled below with its
    // own share of them.
    for (int32_t i = 0; i < RTREE_MAX_BRANCHES; ++i)
        p.buffer[i] = node->branches[i];
    p.buffer[RTREE_MAX_BRANCHES] = branch;
    p.coverSplit = p.buffer[0].rect;
    for (int32_t i = 1; i < kSplitTotal; ++i)
        p.coverSplit = RTree_CombineRect(p.coverSplit, p.buffer[i].rect);
    p.coverSplitArea = RTree_RectArea(p.coverSplit);
    p.total = kSplitTotal;
    p.minFill = RTREE_MIN_FILL;
    p.count[0] = p.count[1] = 0;
    p.area[0] = p.area[1] = 0;
    p.cover[0] = p.cover[1] = {0, 0, 0, 0};
    for (int32_t& g : p.partition)
        g = -1;
    PickSeeds(p);
    ChoosePartition(p);

    // The caller reserved the node (RTree_Reserve), so this cannot fail.
    RTreeNode* sibling = AllocNode(pool);
    sibling->level = node->level;
    node->count = 0;
    // Each group holds 2 to 5 entries, so these calls cannot overflow a node and start another
    // split; that is why newNode may be null here.
    for (int32_t i = 0; i < p.total; ++i)
        AddBranch(pool, p.buffer[i], p.partition[i] == 0 ? node : sibling, nullptr);
    *newNode = sibling;
}

bool AddBranch(RTreeNodePool* pool, const RTreeBranch& branch, RTreeNode* node, RTreeNode** newNode)
{
    // True means that the node was split and *newNode holds the sibling, which the caller must
    // link into the parent. False means that the branch simply fitted and *newNode is untouched.
    if (node->count < RTREE_MAX_BRANCHES)
    {
        node->branches[node->count++] = branch;
        return false;
    }
    SplitNode(pool, node, branch, newNode);
    return true;
}

// Descends where the cover grows least, and on equal growth into the smaller cover. The test for i
// == 0 seeds the values, so a valid index results even if later areas are NaN.
int32_t PickBranch(const RTreeRect& rect, const RTreeNode* node)
{
    int32_t best = 0;
    float bestIncrease = 0, bestArea = 0;
    for (int32_t i = 0; i < node->count; ++i)
    {
        const RTreeRect& r = node->branches[i].rect;
        const float area = RTree_RectArea(r);
        const float increase = RTree_RectArea(RTree_CombineRect(rect, r)) - area;
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea))
        {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    return best;
}

bool InsertRec(RTreeNodePool* pool, const RTreeBranch& branch, RTreeNode* node, RTreeNode** newNode,
               int32_t level)
{
    // Walks down to the node whose level equals the requested one: 0 for data entries, higher when
    // a removal puts whole subtrees back. This keeps all leaves at the same depth.
    if (node->level > level)
    {
        const int32_t i = PickBranch(branch.rect, node);
        RTreeNode* other = nullptr;
        if (!InsertRec(pool, branch, node->branches[i].child, &other, level))
        {
            node->branches[i].rect = RTree_CombineRect(branch.rect, node->branches[i].rect);
            return false;
        }
        // After a split the child has lost branches to its sibling, so its cover is computed
        // afresh. Merely widening it, as in the case without a split, would leave it too large.
        node->branches[i].rect = RTree_NodeCover(node->branches[i].child);
        const RTreeBranch sibling{RTree_NodeCover(other), other, nullptr};
        return AddBranch(pool, sibling, node, newNode);
    }
    if (node->level == level) return AddBranch(pool, branch, node, newNode);
    return false;
}
} // namespace

bool RTree_InsertRect(RTree* tree, const RTreeBranch& branch, RTreeNode** root, int32_t level)
{
    // A split at every level and a new root at most.
    if (!RTree_Reserve(tree, (*root)->level + 2)) return false;
    // The reservation is made before the tree is touched, so no allocation fails halfway through a
    // chain of splits. For a root at level 2 it asks for 4 nodes, three siblings and a new root.
    RTreeNode* newNode = nullptr;
    if (!InsertRec(tree->pool, branch, *root, &newNode, level)) return false;
    // The old root and its sibling become the two branches of a root one level higher. This is the
    // one way the tree gains height.
    RTreeNode* newRoot = AllocNode(tree->pool);
    newRoot->level = (*root)->level + 1;
    AddBranch(tree->pool, {RTree_NodeCover(*root), *root, nullptr}, newRoot, nullptr);
    AddBranch(tree->pool, {RTree_NodeCover(newNode), newNode, nullptr}, newRoot, nullptr);
    *root = newRoot;
    return true;
}

// [SECTION] Removal ------------------------------------------------------------------------

namespace
{
// One node per level at most; with a minimum fill of 2 a tree of 2^31 entries is
// 32 levels deep.
constexpr int32_t kMaxReinsert = 64;

struct ReinsertList
{
    RTreeNode* nodes[kMaxReinsert];
    int32_t count = 0;
};

void DisconnectBranch(RTreeNode* node, int32_t i)
{
    // The last branch fills the gap, so the order within a node is not kept. RemoveRec returns
    // straight after calling this, and its loops never skip the moved branch.
    node->branches[i] = node->branches[--node->count];
}

uint64_t s_removeVisits = 0;

// False when found (and removed).
bool RemoveRec(const RTreeRect& rect, void* data, RTreeNode* node, ReinsertList& list)
{
    ++s_removeVisits;
    if (node->level > 0)
    {
        for (int32_t i = 0; i < node->count; ++i)
        {
            if (!Overlap(rect, node->branches[i].rect)) continue;
            RTreeNode* child = node->branches[i].child;
            // True means that the entry was not under this child, so the search goes on with the
            // next overlapping branch, since covers may overlap. Once it is found, the loop below
            // runs no further.
            if (RemoveRec(rect, data, child, list)) continue;
            // A child left with fewer than 2 branches is detached and queued for reinsertion;
            // otherwise its cover shrinks to what remains. If the list is full the thin child
            // stays linked, so nothing is lost.
            if (child->count >= RTREE_MIN_FILL || list.count >= kMaxReinsert)
                node->branches[i].rect = RTree_NodeCover(child);
            else
            {
                list.nodes[list.count++] = child;
                DisconnectBranch(node, i);
            }
            return false;
        }
        return true;
    }
    // Leaves compare the data pointer and not the rectangle. The search box therefore only has to
    // overlap the covers on the way down, not equal the stored box.
    for (int32_t i = 0; i < node->count; ++i)
        if (node->branches[i].data == data)
        {
            DisconnectBranch(node, i);
            return false;
        }
    return true;
}
} // namespace

uint64_t RTree_RemoveVisits()
{
    return s_removeVisits;
}

bool RTree_RemoveRect(RTree* tree, const RTreeRect& rect, void* data, RTreeNode** root)
{
    ReinsertList list;
    if (RemoveRec(rect, data, *root, list)) return true;
    // Children are queued before their ancestors, so going backwards puts the higher subtrees back
    // first. Each branch returns at its node's own level: the children of a detached level 1 node
    // are leaves and must hang from a level 1 node again.
    for (int32_t n = list.count - 1; n >= 0; --n)
    {
        RTreeNode* node = list.nodes[n];
        for (int32_t i = 0; i < node->count; ++i)
            RTree_InsertRect(tree, node->branches[i], root, node->level);
        // Released only after its branches are back in the tree, because PushFree overwrites the
        // count that the loop above reads.
        FreeNode(tree->pool, node);
    }
    // An internal root with a single branch adds a level without dividing anything, so its child
    // takes over. A leaf root stays, even when empty.
    if ((*root)->count == 1 && (*root)->level > 0)
    {
        RTreeNode* old = *root;
        *root = old->branches[0].child;
        FreeNode(tree->pool, old);
    }
    return false;
}

// [SECTION] Searches -----------------------------------------------------------------------

bool RTree_SearchRect(RTree* tree, RTreeNode* node, const RTreeRect& rect, int32_t* count,
                      RTreeCallback callback, void* context)
{
    // Internal branches are not counted; count rises only for leaf entries. A false from a
    // callback passes up through every level and ends the search at once.
    if (node->level > 0)
    {
        for (int32_t i = 0; i < node->count; ++i)
            if (Overlap(rect, node->branches[i].rect))
                if (!RTree_SearchRect(tree, node->branches[i].child, rect, count, callback, context))
                    return false;
        return true;
    }
    for (int32_t i = 0; i < node->count; ++i)
        if (Overlap(rect, node->branches[i].rect))
        {
            ++*count;
            if (callback && !callback(node->branches[i].data, context)) return false;
        }
    return true;
}

bool RTree_SearchSegment(RTree* tree, RTreeNode* node, const float segment[4], int32_t* count,
                         RTreeCallback callback, void* context)
{
    const float x0 = segment[0], y0 = segment[1];
    // The caller passes a start and an extent with dx >= 0, so x0 is the left end. The height may
    // have either sign, hence yLow and yHigh.
    const float x1 = x0 + segment[2], y1 = y0 + segment[3];
    const float yLow = y0 < y1 ? y0 : y1, yHigh = y0 < y1 ? y1 : y0;
    for (int32_t i = 0; i < node->count; ++i)
    {
        const RTreeRect& r = node->branches[i].rect;
        if (x0 >= r.maxX + 1 || x1 < r.minX) continue;
        if (yLow >= r.maxY + 1 || yHigh < r.minY) continue;
        float cy0 = y0, cy1 = y1, left = x0;
        if (x0 < r.minX)
        {
            // x1 is at least minX here and x0 is below it, so the divisor is positive. For a
            // segment from (0, 0) to (10, 10) and minX 4, cy0 becomes 4.
            cy0 = y0 + (y1 - y0) * (r.minX - x0) / (x1 - x0);
            left = r.minX;
        }
        // Clipped at the reach (maxX + 1), as the tests above and below measure it: a
        // clip at maxX would miss a segment that crosses only the last unit, which the
        // whole-number (compatibility) shape tests count as inside.
        const float reachX = r.maxX + 1;
        if (x1 > reachX) cy1 = y1 + (reachX - x1) * (y1 - cy0) / (x1 - left);
        // cy0 and cy1 are the heights where the segment enters and leaves the box's columns. If
        // both lie above or both below the box, the segment passes it by, although the ranges
        // tested earlier overlapped.
        if ((cy0 < r.minY && cy1 < r.minY) || (cy0 >= r.maxY + 1 && cy1 >= r.maxY + 1)) continue;
        if (node->level > 0)
        {
            if (!RTree_SearchSegment(tree, node->branches[i].child, segment, count, callback, context))
                return false;
        }
        else
        {
            ++*count;
            if (callback && !callback(node->branches[i].data, context)) return false;
        }
    }
    return true;
}

// [SECTION] Collision spaces ---------------------------------------------------------------

bool g_CollisionAllObjectsIndexed = false;
uint32_t g_CollisionRebuildExcludeMask =
    INSTANCE_DEAD | INSTANCE_DEACTIVATED | INSTANCE_IN_TREE | INSTANCE_MARKED;
bool g_CollisionRollbackActive = false;

namespace
{
RTree* g_trees[3] = {nullptr, nullptr, nullptr};

void DestroyTrees()
{
    for (RTree*& t : g_trees)
    {
        RTree_Destroy(t);
        t = nullptr;
    }
}

void CreateTrees()
{
    for (RTree*& t : g_trees)
        t = RTree_Create(RTREE_NODES_PER_BLOCK);
}

// False when found and removed.
bool RemoveFromTree(RTree* tree, const RTreeRect& rect, CInstance* inst)
{
    // Tries the given box first, then the cover of the whole root, which overlaps every branch and
    // so finds an entry filed under a different box at the price of a wider search.
    if (!RTree_RemoveRect(tree, rect, inst, &tree->root)) return false;
    return RTree_RemoveRect(tree, RTree_NodeCover(tree->root), inst, &tree->root);
}

// By its box in the tree of its space, else by that tree's cover; an instance
// whose space changed while indexed is still in the tree of its old space, and
// leaving it there would leave a pointer to a dead instance behind.
void RemoveIndexed(CInstance* inst, RTree* own, const RTreeRect& rect)
{
    if (own && !RemoveFromTree(own, rect, inst)) return;
    for (RTree* t : g_trees)
        if (t && t != own && !RTree_RemoveRect(t, RTree_NodeCover(t->root), inst, &t->root)) return;
}
} // namespace

RTree* CollisionTree_Get(int32_t space)
{
    if (space < 0 || space > 2) return nullptr;
    // A creation that failed leaves the slot null, so the next call tries again; callers must be
    // ready for null.
    if (!g_trees[space]) g_trees[space] = RTree_Create(RTREE_NODES_PER_BLOCK);
    return g_trees[space];
}

void CollisionTree_UpdateInstance(CInstance* inst, const float* oldBox)
{
    const uint32_t flags = inst->m_Instflags;
    // The skip flags keep an instance from entering the index, but one that is already indexed
    // passes on, since its entry may have to be replaced.
    if (!(flags & INSTANCE_IN_TREE) && (flags & INSTANCE_SKIP_MASK)) return;
    CObject* object = inst->m_pObject;
    if (!object) return;
    RTree* tree = CollisionTree_Get(inst->CollisionSpace());
    // Tested before any entry or flag changes, so a busy tree keeps the instance's present entry
    // and flag as they are.
    if (!tree || tree->busy) return;
    if (!(object->m_flags & OBJECT_DEFAULT)) return;
    bool belongs = (object->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_IN_TREE)) ||
                   g_CollisionAllObjectsIndexed || (flags & INSTANCE_SOLID);
    if ((flags & INSTANCE_MANAGED) && g_CollisionRollbackActive) belongs = false;
    if (!belongs) return;
    const RTreeRect rect = RTree_RectFromBox(inst->i_bbox);
    if (flags & INSTANCE_IN_TREE)
    {
        // RTree_RemoveRect returns true when nothing was found. The entry is thus sought under the
        // old box, then under the new box, then through the whole tree, and finally in the trees
        // of the other spaces.
        if (!oldBox || RTree_RemoveRect(tree, RTree_RectFromBox(oldBox), inst, &tree->root))
            RemoveIndexed(inst, tree, rect);
        // Cleared before the early returns below, so an instance that is not put back is not left
        // flagged as indexed.
        inst->m_Instflags &= ~INSTANCE_IN_TREE;
    }
    // A box that is not finite would spread into the covers above it and hide the
    // entries beside it from every search.
    if (!std::isfinite(rect.minX) || !std::isfinite(rect.minY) || !std::isfinite(rect.maxX) ||
        !std::isfinite(rect.maxY))
        return;
    // RTree_InsertRect returns false both when it fails and when it inserts without growing the
    // root. Reserving here first makes the insertion certain, so the flag set afterwards is true.
    if (!RTree_Reserve(tree, tree->root->level + 2)) return;
    RTree_InsertRect(tree, {rect, nullptr, inst}, &tree->root, 0);
    inst->m_Instflags |= INSTANCE_IN_TREE;
}

void CollisionTree_RemoveInstance(CInstance* inst)
{
    // Touches nothing shared unless the instance is indexed or listed: the
    // collector's worker may delete instances the room has already let go of.
    if (inst->m_Instflags & INSTANCE_IN_TREE)
    {
        // Null for a space outside 0 to 2; RemoveIndexed then goes straight to searching the trees
        // that exist.
        RTree* own = CollisionTree_Get(inst->CollisionSpace());
        RemoveIndexed(inst, own, RTree_RectFromBox(inst->i_bbox));
        inst->m_Instflags &= ~INSTANCE_IN_TREE;
    }
    Collision_ListUnlink(&g_MovedInstanceList, inst);
    Collision_ListUnlink(&g_CollisionCheckList, inst);
}

// An instance keeps itself in the index through this, with or without the
// runner's start-up.
static const bool s_instanceCollisionIndexFilled = []
{
    g_InstanceCollisionIndex.update = CollisionTree_UpdateInstance;
    g_InstanceCollisionIndex.remove = CollisionTree_RemoveInstance;
    g_InstanceCollisionIndex.keepsEveryInstance = [] { return g_CollisionAllObjectsIndexed; };
    return true;
}();

void CollisionTree_ResetAll()
{
    DestroyTrees();
    CreateTrees();
    Collision_ListClear(&g_MovedInstanceList);
    Collision_ListClear(&g_CollisionCheckList);
}

// The slots become null, and CollisionTree_Get creates a tree again on the next request for its
// space.
void CollisionTree_FreeAll()
{
    DestroyTrees();
}

void CollisionTree_Rebuild(bool clearQueryMarks)
{
    DestroyTrees();
    CreateTrees();
    if (clearQueryMarks && g_CurrentRoom)
        for (int32_t i = 0; i < Object_Count(); ++i)
            if (CObject* o = Object_Get(i)) o->m_flags &= ~OBJECT_IN_TREE;
    for (CInstance* inst = Instance_First(); inst; inst = inst->m_pNext)
    {
        // The old entries went with their trees, so the flag has to go too; otherwise the next
        // update would search for an entry that does not exist. The dirty mark makes instances
        // skipped below recompute their box when a shape test next asks for it.
        inst->m_Instflags = (inst->m_Instflags & ~INSTANCE_IN_TREE) | INSTANCE_BBOX_DIRTY;
        Instance_MarkMoved(inst);
        // INSTANCE_IN_TREE belongs to the default mask but was cleared just above, so it excludes
        // nobody here. The box computation then files the instance through
        // CollisionTree_UpdateInstance, which applies its own conditions.
        if (!(inst->m_Instflags & g_CollisionRebuildExcludeMask) && inst->m_pObject &&
            (inst->m_pObject->m_flags & OBJECT_DEFAULT))
            inst->ComputeBoundingBox(true);
    }
    for (CInstance* inst = Instance_FirstDeactivated(); inst; inst = inst->m_pNext)
        inst->m_Instflags &= ~INSTANCE_IN_TREE;
    // The marks are gone, so "every object is indexed" no longer holds: the next
    // query for all instances marks them again.
    if (clearQueryMarks && g_CurrentRoom) g_CollisionAllObjectsIndexed = false;
}

bool Collision_SkipCandidate(CInstance*)
{
    return false;
}
