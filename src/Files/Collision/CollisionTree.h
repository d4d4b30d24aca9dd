// The collision index: an R-tree (Guttman's, quadratic split) over instance
// bounding boxes, one tree per collision space (0, 1, 2), and the rules that
// decide which instances are indexed and when.
//
// Trees answer "which entries overlap this rectangle" and "which entries does this
// segment cross"; the exact shape tests belong to the instance collision tests.
// Nodes hold at most RTREE_MAX_BRANCHES branches and, except the root, at least
// RTREE_MIN_FILL. They come from a per-tree pool of blocks of nodesPerBlock nodes
// with a free list, so that insert/remove cycles allocate nothing once warm.
//
// Indexing is lazy: the bounding-box computation calls CollisionTree_UpdateInstance
// when it refreshes a box; only instances that can take part in collisions (object
// flags 0x8 or 0x20, solid, or everything once a query asked for all) are indexed.
//
// Options: g_CollisionAllObjectsIndexed (set by the all-instances queries, cleared by
// the room's full clear), g_CollisionRebuildExcludeMask (the rollback hooks add the
// managed flag), g_CollisionRollbackActive (rollback games: managed instances stay
// out of the index; no rollback game exists, so it stays false).
// Main thread only: the busy flag guards a tree against re-indexing from inside
// its own search callbacks; it is not a lock.
#pragma once
#include <cstdint>

class CInstance;

inline constexpr int32_t RTREE_MAX_BRANCHES = 6;
inline constexpr int32_t RTREE_MIN_FILL = 2;
inline constexpr int32_t RTREE_NODES_PER_BLOCK = 1024;

struct RTreeNode;

struct RTreeRect
{
    float minX, minY, maxX, maxY;
};

struct RTreeBranch
{
    RTreeRect rect;
    RTreeNode* child; // internal nodes only
    void* data;       // leaves only: the CInstance
};

struct RTreeNode
{
    int32_t count; // branches in use
    int32_t level; // 0 leaf; -1 while freshly allocated
    RTreeBranch branches[RTREE_MAX_BRANCHES];
};

struct RTreeNodePool
{
    int32_t nodesPerBlock;
    RTreeNode** blocks;
    int32_t blockCount;
    int32_t usedInLastBlock;
    RTreeNode* freeList;
    int32_t freeCount; // nodes on freeList (lets an insert reserve what a split needs)
};

class RTree
{
  public:
    virtual ~RTree();
    bool busy = false;
    RTreeNodePool* pool = nullptr;
    RTreeNode* root = nullptr; // never null once created
};

// A search callback: false stops the search.
using RTreeCallback = bool (*)(void* data, void* context);

RTree* RTree_Create(int32_t nodesPerBlock);
void RTree_Destroy(RTree* tree);
// Inserts branch at level (0: a data entry). True when the root split and grew.
// Nothing is inserted when the nodes a split could need cannot be had.
bool RTree_InsertRect(RTree* tree, const RTreeBranch& branch, RTreeNode** root, int32_t level);
// Removes the leaf entry holding data, looking under branches overlapping rect.
// False when found and removed; true when not found.
bool RTree_RemoveRect(RTree* tree, const RTreeRect& rect, void* data, RTreeNode** root);
// Every leaf entry overlapping rect (closed intervals): ++*count, then callback.
// False when a callback stopped the search.
bool RTree_SearchRect(RTree* tree, RTreeNode* node, const RTreeRect& rect, int32_t* count,
                      RTreeCallback callback, void* context);
// The same for the segment (x, y, dx, dy), dx >= 0; a box reaches to max + 1.
bool RTree_SearchSegment(RTree* tree, RTreeNode* node, const float segment[4], int32_t* count,
                         RTreeCallback callback, void* context);
RTreeRect RTree_CombineRect(const RTreeRect& a, const RTreeRect& b);
float RTree_RectArea(const RTreeRect& r);
// The combination of a node's branch rectangles (all zero for an empty node).
RTreeRect RTree_NodeCover(const RTreeNode* node);
// Makes sure the pool can hand out `nodes` nodes without failing; false when the
// memory manager could not supply a block.
bool RTree_Reserve(RTree* tree, int32_t nodes);
// Nodes handed out and not released (the pool's figure; tests and figures).
int32_t RTree_NodesInUse(const RTree* tree);

// A normalised rectangle from an instance box (left, top, right, bottom).
RTreeRect RTree_RectFromBox(const float box[4]);
// Nodes visited by removals since start (what a move costs the index).
uint64_t RTree_RemoveVisits();

// ---- collision spaces ---------------------------------------------------------------------
extern bool g_CollisionAllObjectsIndexed;
extern uint32_t g_CollisionRebuildExcludeMask;
extern bool g_CollisionRollbackActive;

// The tree of space 0, 1 or 2, created on first use; null for another space.
RTree* CollisionTree_Get(int32_t space);
// oldBox (left, top, right, bottom), when given, is the box the instance had when it
// was last indexed: its entry is looked for there first, so that a move does not
// send the removal through the whole tree.
void CollisionTree_UpdateInstance(CInstance* inst, const float* oldBox = nullptr);
// Out of its tree (by its box, else by the root's cover) and off both collision lists.
void CollisionTree_RemoveInstance(CInstance* inst);
// Room end and game end: three empty trees, both lists emptied.
void CollisionTree_ResetAll();
// The three trees deleted, slots left empty (before a mass free of dead instances).
void CollisionTree_FreeAll();
// New trees, then the current room's instances re-indexed. With clearQueryMarks
// (and a current room) the query marks (object flag 0x20) and the all-objects-
// indexed flag are cleared as well.
void CollisionTree_Rebuild(bool clearQueryMarks);
// Asked by the query callbacks for every candidate; no candidate is skipped.
bool Collision_SkipCandidate(CInstance* candidate = nullptr);
