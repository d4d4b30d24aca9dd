// The six script data structures (ds_list, ds_map, ds_grid, ds_stack, ds_queue,
// ds_priority), their per-kind tables, the one value comparison they share, the
// collector proxy that keeps the arrays and structs they hold alive, and the
// value codec behind their text forms.
//
// Index of this file
//   [SECTION] Kinds, handles, marks and the lock
//   [SECTION] Tables
//   [SECTION] Comparison
//   [SECTION] Collector proxy
//   [SECTION] Value codec
//   [SECTION] CHash and DsMap
//   [SECTION] DsList
//   [SECTION] DsGrid
//   [SECTION] DsStack, DsQueue, DsPriority
//   [SECTION] Services for other subsystems
//
// Tables: one per kind: capacity, slot array, used count (one past the highest
// index ever handed out; never shrinks). A new container takes the first null
// slot below the used count, else the used count itself, the array growing by
// 16 slots when full. Destroying only nulls the slot.
//
// Marks: bit 31 of a stored value's kind word says "this number is the index of
// a ds_map I own", bit 30 "of a ds_list I own" (list entries and map values
// only). Every reader masks the kind to 24 bits, so comparison, hashing and the
// text form ignore them; values handed back to scripts have bits 24-31 cleared.
// Clearing or destroying a list or map destroys what its marks name, unless
// that container is itself being cleared further up the chain (destruction
// stamps), so cycles of marks end.
//
// Proxy: the first Array, Struct or Accessor a container stores gives it a
// DsGCProxy (object kind 7), a root of the collector whose Mark remembers every
// value the container holds. Stores go through Ds_StoreValue, which brackets the
// copy with the proxy as temporary root so the write barrier sees the proxy as
// the holder.
//
// Text forms: upper-case hex of a little-endian stream: a version (kind × 100 +
// 1..3; 3 is written), then the layout of the kind (see the Write methods).
// Counts and sizes read from a text are checked against the bytes really there
// before anything is allocated.
//
// Locks: "DsMutex" (recursive) around every map operation, list creation and
// clearing, ds_exists and the whole-table teardown; async producers on other
// threads build maps under it. Lock order: "HttpMutex" before "DsMutex". The
// other kinds are main-thread only.
//
// The JSON forms of maps are Function_Json's.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"

#include <cstdint>

class CStream;

// [SECTION] Kinds, handles, marks and the lock ---------------------------------------------

enum DsType : int32_t
{
    DS_TYPE_MAP = 1,
    DS_TYPE_LIST = 2,
    DS_TYPE_STACK = 3,
    DS_TYPE_QUEUE = 4,
    DS_TYPE_GRID = 5,
    DS_TYPE_PRIORITY = 6,
};

inline constexpr uint32_t DS_REF_LIST = 0x2000001;
inline constexpr uint32_t DS_REF_MAP = 0x2000002;
inline constexpr uint32_t DS_REF_GRID = 0x2000004;
inline constexpr uint32_t DS_REF_QUEUE = 0x2000008;
inline constexpr uint32_t DS_REF_STACK = 0x2000010;
inline constexpr uint32_t DS_REF_PRIORITY = 0x2000020;

inline constexpr uint32_t DS_MARK_MAP = 0x80000000u;
inline constexpr uint32_t DS_MARK_LIST = 0x40000000u;
inline constexpr uint32_t DS_MARKS = DS_MARK_MAP | DS_MARK_LIST;

inline constexpr int32_t DS_TABLE_GROWTH = 16;

void DsMutex_Lock();
void DsMutex_Unlock();
struct DsMutexGuard
{
    DsMutexGuard() { DsMutex_Lock(); }
    ~DsMutexGuard() { DsMutex_Unlock(); }
    DsMutexGuard(const DsMutexGuard&) = delete;
    DsMutexGuard& operator=(const DsMutexGuard&) = delete;
};

// A typed handle value of a data structure.
RValue Ds_MakeHandle(uint32_t code, int32_t index);

// [SECTION] Tables -------------------------------------------------------------------------

class DsList;
class DsMap;
class DsGrid;
class DsStack;
class DsQueue;
class DsPriority;

template <typename T> struct DsTable
{
    int32_t capacity = 0;
    T** slots = nullptr;
    int32_t used = 0;

    // The slot rule above; -1 when memory ran out. The slot stays null.
    int32_t AllocIndex();
    T* Get(int32_t index) const { return index >= 0 && index < used ? slots[index] : nullptr; }
    int32_t CountLive(int32_t* highest) const;
    // Gives back the slot array (unload; every slot must be null).
    void FreeSlots();
};

extern DsTable<DsList> g_DsLists;
extern DsTable<DsMap> g_DsMaps;
extern DsTable<DsGrid> g_DsGrids;
extern DsTable<DsStack> g_DsStacks;
extern DsTable<DsQueue> g_DsQueues;
extern DsTable<DsPriority> g_DsPriorities;

// The map index async_load reads while an async event runs; -1 otherwise. The
// async list (Files/IO/Async_Event) sets it; it is kept with the tables so their
// teardown can forget a map it destroyed.
extern int32_t g_AsyncLoad;

DsStack** DsStack_GetTable(int32_t* used);
DsQueue** DsQueue_GetTable(int32_t* used);
DsPriority** DsPriority_GetTable(int32_t* used);
DsGrid** DsGrid_GetTable(int32_t* used);
int32_t DsStack_CountUsed(int32_t* highest, int32_t* used);
int32_t DsQueue_CountUsed(int32_t* highest, int32_t* used);
int32_t DsList_CountUsed(int32_t* highest, int32_t* used);
int32_t DsMap_CountUsed(int32_t* highest, int32_t* used);
int32_t DsPriority_CountUsed(int32_t* highest, int32_t* used);
int32_t DsGrid_CountUsed(int32_t* highest, int32_t* used);

// The list table's slot rule without the lock (the caller holds "DsMutex").
int32_t DsList_AllocIndex();
// The map table's, under "DsMutex".
int32_t DsMap_AllocIndex();
// The list at an index; null after "Data structure with index does not exist."
DsList* DsList_Get(int32_t index);

// [SECTION] Comparison ---------------------------------------------------------------------

// 0 equal, -1 / 1 an order, -2 for pairs that cannot be ordered (Undefined
// against a number, NaN). Unparsable text gives 1 either way round. Only Unset
// reports ("Cannot compare unset variables"). Numbers within epsilon are equal.
int32_t Ds_CompareValues(const RValue* a, const RValue* b, double epsilon);

// [SECTION] Collector proxy ----------------------------------------------------------------

// Stands for one container in the collector: a root while the container keeps
// it; its Mark remembers every value the container holds. The container lets it
// go (type -1, root removed) when cleared or destroyed; the collector frees it.
class DsGCProxy : public CRootProxy
{
  public:
    DsGCProxy(int32_t type, void* container);
    ~DsGCProxy() override;

    int32_t m_dsType;
    void* m_container;

  protected:
    void MarkHeld() override;
};

DsGCProxy* DsGCProxy_Construct(int32_t type, void* container);
// Lets the container's proxy go and nulls the pointer.
void DsGCProxy_Release(DsGCProxy** proxy);
// Live proxies (tests).
int32_t DsGCProxy_LiveCount();

// Array, Struct and Accessor values need the proxy.
inline bool Ds_NeedsProxy(const RValue* v)
{
    uint32_t k = RValue_Kind(*v);
    return k == RVK_Array || k == RVK_Struct || k == RVK_Accessor;
}

// Stores a copy of v (whole kind word, marks included) into slot, releasing the
// slot's old value; creates the container's proxy when v needs it.
void Ds_StoreValue(RValue* slot, const RValue* v, DsGCProxy** proxy, int32_t type, void* container);
// A copy for a script: marks and flags in bits 24-31 cleared.
void Ds_CopyOut(RValue* out, const RValue* stored);
// Releases a stored value; it becomes Undefined.
void Ds_FreeValue(RValue* v);

// Keeps the collected object of a value that no container holds yet (a value
// just read from a text) alive across the allocations of storing it.
struct DsTempRoot
{
    explicit DsTempRoot(const RValue* v);
    ~DsTempRoot();
    DsTempRoot(const DsTempRoot&) = delete;
    DsTempRoot& operator=(const DsTempRoot&) = delete;
    int32_t m_depth;
};

// Sorts n trivially copyable items by cmp (an int: <= 0 keeps the left item
// first). A merge sort: it stays in bounds and ends whatever the comparator
// answers (Ds_CompareValues is not antisymmetric for every pair of kinds).
// The items change only when the sort completes, so a comparison that throws
// (an unset value) leaves them as they were. False when memory ran out.
bool Ds_SortItems(void* items, int32_t n, size_t size, int32_t (*cmp)(const void*, const void*, void*),
                  void* context);

// [SECTION] Value codec --------------------------------------------------------------------

enum ReadValueMode : int32_t
{
    READVALUE_CURRENT = 0, // versions ending in 03
    READVALUE_LEGACY = 1,  // every value a tag, a double and a string
    READVALUE_FIRST = 2,   // versions ending in 01
    READVALUE_SECOND = 3,  // versions ending in 02
};

void WriteValue(CStream* stream, const RValue* value);
// Releases dst, then reads one value. Arrays nest to any depth in the current
// mode; a made array is pushed as a temporary root while its elements are read.
void ReadValue(RValue* dst, CStream* stream, int32_t mode);
// The mode of a version (x01, x02, x03), or legacy.
int32_t Ds_ReadMode(int32_t version, bool legacy);

// The text form lists and stacks share: the version, the count, then each value.
char* Ds_WriteValueRun(int32_t version, const RValue* items, int32_t count);
// Reads that form: false, with "WHAT_read: ..." on the console for a short text,
// when the version is outside [firstVersion, lastVersion] or the count claims more
// values than the text holds (the container is left as it was). Otherwise clear
// runs once and add takes each value in order, held as a temporary root.
bool Ds_ReadValueRun(const char* text, bool legacy, int32_t firstVersion, int32_t lastVersion,
                     const char* what, void* container, void (*clear)(void*),
                     void (*add)(void*, RValue*));

// [SECTION] CHash and DsMap -----------------------------------------------------------------

struct DsMapEntry
{
    RValue key;
    RValue value;
};

// Chained hash table; new nodes join the tail of their bucket's chain, and
// the chains in bucket order are the iteration order. The bucket count never
// changes, so chains grow with the count; lookups therefore go through a
// private index from the full 32-bit hash to the nodes of that hash (in chain
// order, linked by sameNext), an open-addressing table that grows at half
// load. The index never changes an order: without it (memory ran out) the
// lookups walk the chain and find the same node.
class CHash
{
  public:
    // What a node carries lives right behind it: the bytes of an inline value
    // (InsertInline), or the pointer Insert was given. A map's node and entry
    // thus fill one 64-byte block, one cache line.
    struct Node
    {
        Node* prev;
        Node* next;
        Node* sameNext; // the next node of the same hash, in chain order
        uint32_t hash;

        void* Inline() { return this + 1; }
        const void* Inline() const { return this + 1; }
        void* Pointer() const { return *(void* const*)(this + 1); }
    };
    // The hash beside the first node: a probe reads no node until the hash matches.
    struct IndexSlot
    {
        Node* first; // null: empty slot
        uint32_t hash;
    };
    struct Bucket
    {
        Node* head;
        Node* tail;
    };

    explicit CHash(int32_t bucketCount);
    ~CHash();
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    // Free-modes of Clear and Delete: what a node's value is.
    enum : int32_t
    {
        FREE_NONE = 0,
        FREE_DSMAP_ENTRY = 1, // key and value released, entry deleted
        FREE_BLOCK = 2,       // freed
        FREE_ENTRY_MEMMGR = 3,
        FREE_INLINE_ENTRY = 4, // a DsMapEntry inside the node (InsertInline): key and value released
    };

    Node* Insert(uint32_t hash, void* value); // read back by Pointer(); null when memory ran out
    // A node whose value is the bytes behind it (Inline(); one block: a lookup
    // reads no second one), not initialised; null when memory ran out.
    Node* InsertInline(uint32_t hash, size_t valueBytes);
    void Delete(Node* node, int32_t mode);
    void Clear(int32_t mode); // buckets from the last to the first
    // Buckets from the first to the last, each node's inline value handed to release
    // just before the node is freed: one walk over the nodes.
    void ClearForward(void (*release)(void* value));
    Node* First() const;
    Node* Last() const;
    Node* Next(const Node* node) const; // bucket order
    Node* Previous(const Node* node) const;
    // The first node of a hash in chain order, and the next one of the same
    // hash (null at the end).
    Node* FindHash(uint32_t hash) const;
    Node* NextSameHash(const Node* n) const;

    Bucket* m_buckets;
    int32_t m_mask;
    int32_t m_count;

  private:
    void Link(Node* n, uint32_t hash); // onto its chain's tail and into the index
    IndexSlot* IndexFind(uint32_t hash) const; // the slot of the hash, or the empty slot it would take
    bool IndexGrow();
    void IndexAdd(Node* n);
    void IndexRemove(Node* n);
    void IndexDrop();

    IndexSlot* m_index = nullptr;
    int32_t m_indexMask = -1;
    int32_t m_indexUsed = 0;
    bool m_indexDropped = false;
};

class DsMap
{
  public:
    explicit DsMap(int32_t bucketCount = 256);
    ~DsMap();
    DsMap(const DsMap&) = delete;
    DsMap& operator=(const DsMap&) = delete;

    static uint32_t HashKey(const RValue* key);
    // False when memory for the table was refused: such a map would drop every entry.
    bool Ready() const { return m_hash && m_hash->m_buckets; }

    int32_t Size() const { return m_hash->m_count; }
    bool Empty() const { return m_hash->m_count == 0; }
    DsMapEntry* Find(const RValue* key);
    bool Exists(const RValue* key) { return Find(key) != nullptr; }
    bool Add(const RValue* key, const RValue* value);
    bool AddStringOrReal(const char* key, const char* text, double number);
    void Set(const RValue* key, const RValue* value, RValue* out);
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    DsMapEntry* FindFirst();
    DsMapEntry* FindLast();
    DsMapEntry* FindNext(const RValue* key);
    DsMapEntry* FindPrevious(const RValue* key);
    void Clear();
    void Copy(DsMap* source);
    char* Write();
    bool Read(const char* text);

    // Every entry in bucket order.
    template <typename F> void ForEach(F&& f)
    {
        for (CHash::Node* n = m_hash->First(); n; n = m_hash->Next(n))
            f((DsMapEntry*)n->Inline());
    }

    CHash* m_hash;
    uint32_t m_destructionStamp = 0;
    DsGCProxy* m_proxy = nullptr;

  private:
    CHash::Node* FindNode(const RValue* key, uint32_t hash);
    bool Link(const RValue* key, const RValue* value, uint32_t hash);
    void ReadLegacy(const char* text);
};

// [SECTION] DsList --------------------------------------------------------------------------

class DsList
{
  public:
    DsList() = default;
    virtual ~DsList();
    DsList(const DsList&) = delete;
    DsList& operator=(const DsList&) = delete;

    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Add(const RValue* v);
    void Insert(int32_t index, const RValue* v);
    void Set(int32_t index, const RValue* v, RValue* out);
    void Replace(int32_t index, const RValue* v);
    void Delete(int32_t index);
    int32_t FindIndex(const RValue* v) const;
    RValue* GetItem(int32_t index) const { return index >= 0 && index < m_count ? &m_items[index] : nullptr; }
    void Sort(bool ascending);
    void Shuffle();
    void Clear();
    void Copy(const DsList* source);
    char* Write() const;
    bool Read(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    uint32_t m_destructionStamp = 0;
    DsGCProxy* m_proxy = nullptr;

  private:
    bool Grow(int32_t capacity);
    void Store(RValue* slot, const RValue* v) { Ds_StoreValue(slot, v, &m_proxy, DS_TYPE_LIST, this); }
};

// [SECTION] DsGrid --------------------------------------------------------------------------

enum DsGridOp : int32_t
{
    DSGRID_SET = 1,
    DSGRID_ADD = 2,
    DSGRID_MULTIPLY = 3,
};

class DsGrid
{
  public:
    DsGrid(int32_t width, int32_t height);
    ~DsGrid();
    DsGrid(const DsGrid&) = delete;
    DsGrid& operator=(const DsGrid&) = delete;

    // Cell count of a size as 64 bits; 0 for a side below 1.
    static int64_t CellCount(int32_t width, int32_t height);

    // False (and no cells) when the size cannot be allocated.
    bool SetSize(int32_t width, int32_t height);
    bool Resize(int32_t width, int32_t height);
    void Copy(const DsGrid* source);
    void Clear(const RValue* v);
    bool HasCells() const { return m_cells != nullptr; }
    bool InBounds(int32_t x, int32_t y) const
    {
        return m_cells && x >= 0 && y >= 0 && x < m_width && y < m_height;
    }
    RValue* Cell(int32_t x, int32_t y) const { return &m_cells[(int64_t)x + (int64_t)y * m_width]; }
    void SetCell(int32_t x, int32_t y, const RValue* v);
    void CellOp(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* v);
    void RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
    void DiskOp(int32_t op, const RValue* v, double x, double y, double r);
    void GridRegionOp(int32_t op, DsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x,
                      int32_t y);
    void GetSum(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMean(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMax(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetMin(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void GetDiskSum(RValue* out, double x, double y, double r);
    void GetDiskMean(RValue* out, double x, double y, double r);
    void GetDiskMax(RValue* out, double x, double y, double r);
    void GetDiskMin(RValue* out, double x, double y, double r);
    void ValueExists(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
    void ValueX(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
    void ValueY(RValue* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* v);
    void ValueDiskExists(RValue* out, const RValue* v, double x, double y, double r);
    void ValueDiskX(RValue* out, const RValue* v, double x, double y, double r);
    void ValueDiskY(RValue* out, const RValue* v, double x, double y, double r);
    void Shuffle();
    void Sort(int32_t column, int32_t direction);
    char* Write() const;
    bool Read(const char* text, bool legacy);

    // Visits the clipped rectangle (x outer, y inner); false from f stops.
    template <typename F> void ForRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, F&& f) const;
    template <typename F> void ForDisk(double x, double y, double r, F&& f) const;

    RValue* m_cells = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DsGCProxy* m_proxy = nullptr;

  private:
    void Store(RValue* slot, const RValue* v) { Ds_StoreValue(slot, v, &m_proxy, DS_TYPE_GRID, this); }
    void ApplyOp(int32_t op, RValue* cell, const RValue* v);
    void Extreme(RValue* out, bool max, bool disk, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double cx,
                 double cy, double r, const char* warning);
};

// Applies op (1 set, 2 add, 3 multiply) with operand onto cell.
void DsGrid_ApplyOp(int32_t op, RValue* cell, const RValue* operand, DsGCProxy** proxy, void* grid);
// The runner's debug mode: bounds-tested grid accessors and the mixed-kind
// warnings of the extremes (on at start; lfl_release_mode switches it).
extern bool g_DsGridDebugChecks;

// [SECTION] DsStack, DsQueue, DsPriority --------------------------------------------------

class DsStack
{
  public:
    DsStack() = default;
    virtual ~DsStack();
    DsStack(const DsStack&) = delete;
    DsStack& operator=(const DsStack&) = delete;

    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Clear();
    void Copy(const DsStack* source);
    void Push(const RValue* v);
    // Moves the top into out (out's old value released); false when empty.
    bool Pop(RValue* out);
    RValue* Top() const { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
    char* Write() const;
    bool Read(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DsGCProxy* m_proxy = nullptr;

  private:
    bool Grow(int32_t capacity);
};

class DsQueue
{
  public:
    DsQueue() = default;
    virtual ~DsQueue();
    DsQueue(const DsQueue&) = delete;
    DsQueue& operator=(const DsQueue&) = delete;

    int32_t Size() const { return m_end - m_head; }
    bool Empty() const { return m_head == m_end; }
    void Clear();
    void Copy(const DsQueue* source);
    void Enqueue(const RValue* v);
    // Moves the head value into out (out's old value released); false when empty.
    bool Dequeue(RValue* out);
    RValue* Head() const { return m_head < m_end ? &m_items[m_head] : nullptr; }
    RValue* Tail() const { return m_head < m_end ? &m_items[m_end - 1] : nullptr; }
    char* Write() const;
    bool Read(const char* text, bool legacy);

    int32_t m_end = 0;
    int32_t m_head = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DsGCProxy* m_proxy = nullptr;

  private:
    bool Grow(int32_t capacity);
};

class DsPriority
{
  public:
    DsPriority() = default;
    virtual ~DsPriority();
    DsPriority(const DsPriority&) = delete;
    DsPriority& operator=(const DsPriority&) = delete;

    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Clear();
    void Copy(const DsPriority* source);
    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value) const;
    void DeleteValue(const RValue* value);
    void DeleteMin(RValue* out) { DeleteSelected(out, false); }
    void DeleteMax(RValue* out) { DeleteSelected(out, true); }
    RValue* FindMin() const;
    RValue* FindMax() const;
    char* Write() const;
    bool Read(const char* text, bool legacy);

    int32_t m_count = 0;
    int32_t m_valueCapacity = 0;
    RValue* m_values = nullptr;
    int32_t m_priorityCapacity = 0;
    RValue* m_priorities = nullptr;
    DsGCProxy* m_proxy = nullptr;

  private:
    int32_t Select(bool max) const;
    bool Grow(int32_t capacity);
    int32_t FindValue(const RValue* value) const;
    void RemoveAt(int32_t i);
    void DeleteSelected(RValue* out, bool max);
};

// [SECTION] Services for other subsystems -------------------------------------------------

// A new empty map's index (the ds_map_create builtin without arguments); -1
// when memory ran out.
int32_t DsMap_Create();
// The map at an index, or null. Under "DsMutex" for the read.
DsMap* DsMap_Lookup(int32_t index);
// Under "DsMutex": adds key -> number / text with DsMap::Add (an existing key
// keeps its value); whether it added. False for a map that is not live.
bool DsMap_AddReal(int32_t index, const char* key, double value);
bool DsMap_AddString(int32_t index, const char* key, const char* value);
// 1 when the map exists (and the entry was offered to it), else 0.
int32_t DsMap_AddRealChecked(int32_t index, const char* key, double value);
// Destroys a live map as ds_map_destroy does; otherwise, unless quiet, prints
// "DestroyDsMap Attempting to destroy map that has already been destroyed %d".
void DestroyDsMap(int32_t index, bool quiet);
// Whether index names a live map.
bool DsMap_Exists(int32_t index);
// The value under a string key (valid until the map changes) or null.
const RValue* DsMap_Find(int32_t index, const char* key);
// Entries of a map, -1 for an index that names no map.
int32_t DsMap_Count(int32_t index);
// The string key of the entry at a position in iteration order, null otherwise.
const char* DsMap_KeyAt(int32_t index, int32_t position);
// Live maps.
int32_t DsMap_LiveCount();

// Destroys every container of every kind (maps, then lists, then the rest, each
// in index order) and sets async_load to -1. Used counts stay.
void DsAll_Destroy();
// DsAll_Destroy, then the tables' slot arrays go (unload; the next start begins
// with empty tables).
void DsAll_FreeTables();
// Queues the map or list a marked value names for destruction (nested
// destruction); Ds_DrainMarked, called by a clear after its entries, destroys
// what is queued unless it is busy, unless an outer clear is already draining.
void Ds_DestroyMarked(const RValue* v);
void Ds_DrainMarked();
// A non-zero stamp for a list or map that is being cleared or destroyed.
uint32_t Ds_NextDestructionStamp();
// Deletes a map and nulls its slot (what ds_map_destroy does to a live map).
void DsMap_DestroyIndex(int32_t index);
void DsList_DestroyIndex(int32_t index);
