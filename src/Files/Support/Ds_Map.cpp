// CHash and DsMap: the script's key-value map over a chained hash table whose
// iteration order (bucket 0 upward, each chain in insertion order) scripts see
// through find_first / find_next, keys_to_array and the text form.
//
// Bucket count: 256 unless ds_map_create names one; a count below 1 takes 256
// and counts above 2^20 are held at 2^20 (a script's number must not size a
// block of gigabytes). There is no rehashing: the count is fixed for life.
//
// Keys match when their hashes are equal and Ds_CompareValues finds them equal;
// the hash of a number is the CRC-32 of its double, so an Int32 5, an Int64 5
// and a Number 5 are one key while a String "5" is another.
//
// Mends: copying a map onto itself leaves it as it was; copied values lose
// their marks (only the source owns what they name).
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <cstring>
#include <string>

// [SECTION] CHash --------------------------------------------------------------------------

namespace
{
constexpr int32_t MAX_BUCKETS = 1 << 20;

// The mode has to match how the node was made. The pointer modes follow the address that Insert
// stored, while FREE_INLINE_ENTRY takes the bytes behind the node as a DsMapEntry, as InsertInline
// leaves room for one. The node itself stays for the caller to free.
void FreeNodeValue(CHash::Node* n, int32_t mode)
{
    switch (mode)
    {
    case CHash::FREE_DSMAP_ENTRY:
    case CHash::FREE_ENTRY_MEMMGR:
    {
        DsMapEntry* e = (DsMapEntry*)n->Pointer();
        if (!e) break;
        Ds_FreeValue(&e->key);
        Ds_FreeValue(&e->value);
        MemMgr_Free(e);
        break;
    }
    case CHash::FREE_BLOCK: MemMgr_Free(n->Pointer()); break;
    case CHash::FREE_INLINE_ENTRY:
    {
        // The entry is part of the node's own block, so its two values are released but the entry
        // is not freed separately.
        DsMapEntry* e = (DsMapEntry*)n->Inline();
        Ds_FreeValue(&e->key);
        Ds_FreeValue(&e->value);
        break;
    }
    default: break;
    }
}
} // namespace

// Nothing here fills the buckets: their empty heads and tails rest on MemMgr_Alloc handing out
// zeroed memory. Without a block the mask is 0, inserts return null and the walks find nothing.
CHash::CHash(int32_t bucketCount)
{
    if (bucketCount < 1) bucketCount = 256;
    if (bucketCount > MAX_BUCKETS) bucketCount = MAX_BUCKETS;
    m_buckets = (Bucket*)MemMgr_Alloc(sizeof(Bucket) * (size_t)bucketCount);
    // hash & m_mask cannot exceed m_mask, so a bucket index stays inside the array for any count.
    // Every bucket is reachable only when the count is a power of two, as with 256 and its mask
    // 0xFF.
    m_mask = m_buckets ? bucketCount - 1 : 0;
    m_count = 0;
}

CHash::~CHash()
{
    // Frees the nodes but none of their values, so the owner has to release those first, as
    // DsMap's destructor does through DsMap::Clear.
    Clear(FREE_NONE);
    MemMgr_Free(m_buckets);
    MemMgr_Free(m_index);
}

namespace
{
// Picks the slot where probing for a hash starts. The multiplication spreads neighbouring hashes:
// with 64 slots (mask 63), hash 1 starts at slot 51 and hash 2 at slot 38.
inline uint32_t IndexHome(uint32_t hash, int32_t mask)
{
    return (hash * 0x9E3779B1u) >> 7 & (uint32_t)mask;
}
} // namespace

// Probes slot after slot, wrapping at the end, and returns either the slot of this hash or the
// empty slot where it would go; callers tell them apart by first. It needs an index and at least
// one empty slot to stop at, which IndexAdd ensures by keeping the index at most half full.
CHash::IndexSlot* CHash::IndexFind(uint32_t hash) const
{
    for (uint32_t i = IndexHome(hash, m_indexMask);; i = (i + 1) & (uint32_t)m_indexMask)
    {
        IndexSlot* s = &m_index[i];
        if (!s->first || s->hash == hash) return s;
    }
}

void CHash::IndexDrop()
{
    MemMgr_Free(m_index);
    m_index = nullptr;
    // With -1 the capacity, always taken as m_indexMask + 1, comes out as 0, so the next IndexGrow
    // has no old slots to carry over.
    m_indexMask = -1;
    m_indexUsed = 0;
}

bool CHash::IndexGrow()
{
    int32_t cap = m_index ? (m_indexMask + 1) * 2 : 64;
    IndexSlot* old = m_index;
    int32_t oldCap = m_indexMask + 1;
    IndexSlot* grown = (IndexSlot*)MemMgr_Alloc(sizeof(IndexSlot) * (size_t)cap);
    // The old index is still in place and complete here; dropping it is left to IndexAdd.
    if (!grown) return false;
    m_index = grown;
    m_indexMask = cap - 1;
    // IndexFind probes the members, so they must already name the new block. The old slots hold
    // distinct hashes, so each lands in an empty slot and takes its whole sameNext list along.
    for (int32_t i = 0; i < oldCap; ++i)
        if (old[i].first) *IndexFind(old[i].hash) = old[i];
    MemMgr_Free(old);
    return true;
}

// Enters a node under its full hash. The index has one slot per distinct hash, and nodes sharing a
// hash hang off it through sameNext in insertion order, so the oldest one is found first.
void CHash::IndexAdd(Node* n)
{
    n->sameNext = nullptr;
    if (m_indexDropped) return;
    // Room is tested before the hash is looked up. With 64 slots, 32 distinct hashes fit; the next
    // add sees 2 * 33 > 64 and grows the index to 128, even if its hash is already present.
    if ((!m_index || 2 * (m_indexUsed + 1) > m_indexMask + 1) && !IndexGrow())
    {
        // No room for the index: lookups walk the chains until the table is
        // emptied (a partial index would miss nodes).
        IndexDrop();
        m_indexDropped = true;
        return;
    }
    IndexSlot* s = IndexFind(n->hash);
    if (!s->first)
    {
        s->first = n;
        s->hash = n->hash;
        ++m_indexUsed;
        return;
    }
    // Full hashes rarely repeat: the walk to the last node of one is short.
    Node* last = s->first;
    while (last->sameNext)
        last = last->sameNext;
    last->sameNext = n;
}

// Takes a node out of its sameNext list and, if it was the last one with its hash, empties the
// slot. It reads the node's hash and sameNext, so it must run before the node is freed.
void CHash::IndexRemove(Node* n)
{
    if (!m_index) return;
    IndexSlot* s = IndexFind(n->hash);
    if (!s->first) return;
    Node* prev = nullptr;
    for (Node* p = s->first; p && p != n; p = p->sameNext)
        prev = p;
    if (prev)
        prev->sameNext = n->sameNext;
    else
        s->first = n->sameNext;
    if (s->first) return;
    // Backward-shift deletion keeps every probe sequence unbroken.
    --m_indexUsed;
    // i is the hole and j runs over the slots after it. Simply emptying the slot would end the
    // probe of a later hash that had passed over it, and IndexFind would report that hash as
    // absent.
    uint32_t i = (uint32_t)(s - m_index), j = i;
    for (;;)
    {
        j = (j + 1) & (uint32_t)m_indexMask;
        if (!m_index[j].first) break;
        uint32_t k = IndexHome(m_index[j].hash, m_indexMask);
        // An entry may fill the hole unless its home k lies after i and up to j, going round the
        // end. With the hole at 5 and j at 7, home 4 moves but home 6 stays, since a probe from 6
        // never visits 5. The second form covers the wrap: with the hole at 62 and j at 1, home 62
        // moves but 63 stays.
        bool movable = i <= j ? (k <= i || k > j) : (k <= i && k > j);
        if (movable)
        {
            m_index[i] = m_index[j];
            i = j;
        }
    }
    m_index[i].first = nullptr;
}

// Returns the oldest node with this hash; the caller still has to compare keys. No index and no
// m_indexDropped means nothing is linked, so null is the full answer. Once the index is dropped,
// the bucket's chain is walked instead.
CHash::Node* CHash::FindHash(uint32_t hash) const
{
    if (m_index) return IndexFind(hash)->first;
    if (!m_buckets || !m_indexDropped) return nullptr;
    for (Node* n = m_buckets[hash & (uint32_t)m_mask].head; n; n = n->next)
        if (n->hash == hash) return n;
    return nullptr;
}

// Continues from FindHash in the same insertion order by either route. After a drop the sameNext
// links are no longer kept up, so the chain is searched; equal hashes share a bucket, so none is
// missed.
CHash::Node* CHash::NextSameHash(const Node* n) const
{
    if (!m_indexDropped) return n->sameNext;
    for (Node* p = n->next; p; p = p->next)
        if (p->hash == n->hash) return p;
    return nullptr;
}

// The bytes behind the node are not cleared, and the node is already linked on return. The caller
// must fill them before anything reads the entry, as DsMap::Link does at once.
CHash::Node* CHash::InsertInline(uint32_t hash, size_t valueBytes)
{
    if (!m_buckets) return nullptr;
    static_assert(sizeof(Node) % alignof(DsMapEntry) == 0, "the value behind a node is aligned");
    static_assert(sizeof(Node) + sizeof(DsMapEntry) == 64, "a map's node fills one pool block");
    Node* n = (Node*)MemMgr_AllocNoClear(sizeof(Node) + valueBytes); // the node's fields are written below
    if (!n) return nullptr;
    Link(n, hash);
    return n;
}

CHash::Node* CHash::Insert(uint32_t hash, void* value)
{
    if (!m_buckets) return nullptr;
    Node* n = (Node*)MemMgr_AllocNoClear(sizeof(Node) + sizeof(void*)); // every field is written below
    if (!n) return nullptr;
    *(void**)n->Inline() = value;
    Link(n, hash);
    return n;
}

// Appends at the bucket's tail, which gives each chain its insertion order. DsMap::Copy also
// relies on this to find the node it has just added.
void CHash::Link(Node* n, uint32_t hash)
{
    Bucket& b = m_buckets[hash & (uint32_t)m_mask];
    n->hash = hash;
    n->prev = b.tail;
    n->next = nullptr;
    if (b.tail)
        b.tail->next = n;
    else
        b.head = n;
    b.tail = n;
    ++m_count;
    IndexAdd(n);
}

// Unlinks the node from the index and its chain, then releases its value by mode and frees it. A
// null node is ignored. Pointers to the node or its entry are dead afterwards, so a walk must
// fetch the next node first.
void CHash::Delete(Node* n, int32_t mode)
{
    if (!n) return;
    IndexRemove(n);
    Bucket& b = m_buckets[n->hash & (uint32_t)m_mask];
    if (n->prev)
        n->prev->next = n->next;
    else
        b.head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        b.tail = n->prev;
    FreeNodeValue(n, mode);
    MemMgr_Free(n);
    --m_count;
}

// Empties the table from the highest bucket down but keeps the buckets and the index block for
// reuse.
void CHash::Clear(int32_t mode)
{
    if (!m_buckets) return;
    for (int32_t i = m_mask; i >= 0; --i)
    {
        Node* n = m_buckets[i].head;
        while (n)
        {
            // Read before the node is freed, as the link lies inside it.
            Node* next = n->next;
            FreeNodeValue(n, mode);
            MemMgr_Free(n);
            --m_count;
            n = next;
        }
        m_buckets[i].head = m_buckets[i].tail = nullptr;
    }
    m_count = 0;
    // The slots still name freed nodes, so all of them are zeroed; the capacity stays as it has
    // grown.
    if (m_index) memset((void*)m_index, 0, sizeof(IndexSlot) * (size_t)(m_indexMask + 1));
    m_indexUsed = 0;
    m_indexDropped = false; // empty: the index can start again
}

// Empties the table in iteration order and hands each node's inline bytes to release, which must
// free whatever they hold. release must not use this table: until a bucket is finished, its head
// and the index still lead to freed nodes.
void CHash::ClearForward(void (*release)(void* value))
{
    if (!m_buckets) return;
    for (int32_t i = 0; i <= m_mask; ++i)
    {
        Node* n = m_buckets[i].head;
        while (n)
        {
            Node* next = n->next;
            release(n->Inline());
            MemMgr_Free(n);
            n = next;
        }
        m_buckets[i].head = m_buckets[i].tail = nullptr;
    }
    m_count = 0;
    if (m_index) memset((void*)m_index, 0, sizeof(IndexSlot) * (size_t)(m_indexMask + 1));
    m_indexUsed = 0;
    m_indexDropped = false;
}

CHash::Node* CHash::First() const
{
    // The count test spares an empty table the scan over all its buckets.
    if (!m_buckets || m_count == 0) return nullptr;
    for (int32_t i = 0; i <= m_mask; ++i)
        if (m_buckets[i].head) return m_buckets[i].head;
    return nullptr;
}

CHash::Node* CHash::Last() const
{
    if (!m_buckets || m_count == 0) return nullptr;
    for (int32_t i = m_mask; i >= 0; --i)
        if (m_buckets[i].tail) return m_buckets[i].tail;
    return nullptr;
}

// Goes on along the chain, then to the first filled bucket above this one. The node's hash gives
// the bucket, so no iterator state is needed, but the node must still be linked.
CHash::Node* CHash::Next(const Node* n) const
{
    if (n->next) return n->next;
    for (int64_t i = (int64_t)(n->hash & (uint32_t)m_mask) + 1; i <= m_mask; ++i)
        if (m_buckets[i].head) return m_buckets[i].head;
    return nullptr;
}

// Mirror of Next: back along the chain, then to the tail of the nearest filled bucket below.
CHash::Node* CHash::Previous(const Node* n) const
{
    if (n->prev) return n->prev;
    for (int64_t i = (int64_t)(n->hash & (uint32_t)m_mask) - 1; i >= 0; --i)
        if (m_buckets[i].tail) return m_buckets[i].tail;
    return nullptr;
}

// [SECTION] DsMap --------------------------------------------------------------------------

DsMap::DsMap(int32_t bucketCount) : m_hash(new CHash(bucketCount)) {}

DsMap::~DsMap()
{
    // Set before Clear, which then takes itself for a nested call and leaves the stamp alone, so
    // the map stays marked as being destroyed to the end.
    m_destructionStamp = Ds_NextDestructionStamp();
    if (m_hash) Clear();
    delete m_hash;
    m_hash = nullptr;
    DsGCProxy_Release(&m_proxy);
}

// Kinds held by reference hash the 8 raw bytes of v64, not what they refer to, while strings hash
// their text. The remaining kinds go through a double, so large integers that round to one double
// share a hash and Ds_CompareValues has to separate them.
uint32_t DsMap::HashKey(const RValue* key)
{
    switch (RValue_Kind(*key))
    {
    case RVK_Array:
    case RVK_Ptr:
    case RVK_Vec3:
    case RVK_Struct:
    case RVK_Vec4:
    case RVK_Vec44:
    case RVK_Accessor: return CRC32_Buffer(&key->v64, 8);
    case RVK_String: return CRC32_String(key->pStr ? key->pStr->text : nullptr);
    case RVK_Undefined:
    case RVK_Unset: return 0;
    case RVK_Number: return CRC32_Buffer(&key->val, 8);
    default:
    {
        double d = RValue_ToReal(key);
        return CRC32_Buffer(&d, 8);
    }
    }
}

CHash::Node* DsMap::FindNode(const RValue* key, uint32_t hash)
{
    // The precision counts only between keys whose hashes are already equal; two numbers that are
    // merely close normally differ in hash and never meet here.
    double eps = Ds_GetPrecision();
    // Two texts compare as Ds_CompareValues compares them, without its kind tests.
    const RefString* text = RValue_Kind(*key) == RVK_String && key->pStr && key->pStr->text ? key->pStr : nullptr;
    for (CHash::Node* n = m_hash->FindHash(hash); n; n = m_hash->NextSameHash(n))
    {
        const RValue& k = ((DsMapEntry*)n->Inline())->key;
        if (text && RValue_Kind(k) == RVK_String && k.pStr && k.pStr->text)
        {
            // Sharing one RefString settles it without reading the text. On a mismatch the loop
            // moves on, since Ds_CompareValues would find the same.
            if (k.pStr == text || strcmp(k.pStr->text, text->text) == 0) return n;
            continue;
        }
        if (Ds_CompareValues(&k, key, eps) == 0) return n;
    }
    return nullptr;
}

// The pointer leads into the node. Nodes do not move when others are added, so it holds until this
// entry is deleted or the map is cleared.
DsMapEntry* DsMap::Find(const RValue* key)
{
    CHash::Node* n = FindNode(key, HashKey(key));
    return n ? (DsMapEntry*)n->Inline() : nullptr;
}

// Adds an entry without looking for an equal key, so callers that want unique keys must run
// FindNode first. False means no node could be made, and the map is unchanged.
bool DsMap::Link(const RValue* key, const RValue* value, uint32_t hash)
{
    // The entry lives in its node; the node joins the table before the values
    // are stored (storing cannot fail), so nothing needs undoing.
    CHash::Node* n = m_hash->InsertInline(hash, sizeof(DsMapEntry));
    if (!n) return false;
    DsMapEntry* e = (DsMapEntry*)n->Inline();
    // The node's memory is not cleared, so both values need a valid state before Ds_StoreValue
    // gets them.
    e->key = e->value = RValue_Undefined();
    Ds_StoreValue(&e->key, key, &m_proxy, DS_TYPE_MAP, this);
    Ds_StoreValue(&e->value, value, &m_proxy, DS_TYPE_MAP, this);
    return true;
}

// Keeps an existing entry as it is. False means either that the key was there or that no node
// could be made.
bool DsMap::Add(const RValue* key, const RValue* value)
{
    uint32_t hash = HashKey(key);
    if (FindNode(key, hash)) return false;
    return Link(key, value, hash);
}

bool DsMap::AddStringOrReal(const char* key, const char* text, double number)
{
    RValue k, v;
    k.flags = v.flags = 0;
    // A null key becomes the empty string. The text, if given, wins over the number.
    RValue_MakeString(&k, key ? key : "");
    if (text)
        RValue_MakeString(&v, text);
    else
        v = RValue_Real(number);
    bool added = Add(&k, &v);
    // The map stored its own values, so the temporaries are released whether or not the entry was
    // added.
    RValue_Free(&k);
    if (RValue_IsCounted(v)) RValue_Free(&v);
    return added;
}

namespace
{
// Refuses the vector kinds, accessors and Unset, although HashKey could hash some of them. Set is
// the one caller; Add and Replace take a key of any kind.
bool IsLegalKey(uint32_t k)
{
    switch (k)
    {
    case RVK_Number:
    case RVK_String:
    case RVK_Array:
    case RVK_Ptr:
    case RVK_Undefined:
    case RVK_Struct:
    case RVK_Int32:
    case RVK_Int64:
    case RVK_Bool:
    case RVK_Ref: return true;
    default: return false;
    }
}
} // namespace

// Writes the value whether or not the key exists. out receives the previous value if there was
// one, otherwise the new value.
void DsMap::Set(const RValue* key, const RValue* value, RValue* out)
{
    if (!IsLegalKey(RValue_Kind(*key))) VM_Error("Illegal key type for ds_map");
    uint32_t hash = HashKey(key);
    if (CHash::Node* n = FindNode(key, hash))
    {
        DsMapEntry* e = (DsMapEntry*)n->Inline();
        // Has to come before the old value is released below.
        if (out) Ds_CopyOut(out, &e->value);
        // The caller's key replaces the equal one, so an entry made with Number 5 and set through
        // Int32 5 takes the latter. The node stays where it is, and so does its place in the
        // iteration.
        Ds_StoreValue(&e->key, key, &m_proxy, DS_TYPE_MAP, this);
        Ds_FreeValue(&e->value);
        Ds_StoreValue(&e->value, value, &m_proxy, DS_TYPE_MAP, this);
        return;
    }
    if (out) Ds_CopyOut(out, value);
    Link(key, value, hash);
}

// Unlike Set, leaves the stored key alone. True means an existing value was replaced; a key not
// found is added and gives false.
bool DsMap::Replace(const RValue* key, const RValue* value)
{
    uint32_t hash = HashKey(key);
    CHash::Node* n = FindNode(key, hash);
    if (!n)
    {
        Link(key, value, hash);
        return false;
    }
    DsMapEntry* e = (DsMapEntry*)n->Inline();
    Ds_FreeValue(&e->value);
    Ds_StoreValue(&e->value, value, &m_proxy, DS_TYPE_MAP, this);
    return true;
}

// A missing key is ignored. The key and value are released, but a marked structure is not
// destroyed here, as Clear would do.
void DsMap::Delete(const RValue* key)
{
    if (CHash::Node* n = FindNode(key, HashKey(key))) m_hash->Delete(n, CHash::FREE_INLINE_ENTRY);
}

DsMapEntry* DsMap::FindFirst()
{
    CHash::Node* n = m_hash->First();
    return n ? (DsMapEntry*)n->Inline() : nullptr;
}

DsMapEntry* DsMap::FindLast()
{
    CHash::Node* n = m_hash->Last();
    return n ? (DsMapEntry*)n->Inline() : nullptr;
}

// Null means either that the key is the last one or that it is not in the map, so a key deleted
// during a walk cannot be continued from.
DsMapEntry* DsMap::FindNext(const RValue* key)
{
    // The first match in bucket order lies in the key's own bucket (equal
    // hashes), so one chain walk finds it.
    uint32_t hash = HashKey(key);
    double eps = Ds_GetPrecision();
    for (CHash::Node* n = m_hash->FindHash(hash); n; n = m_hash->NextSameHash(n))
        if (Ds_CompareValues(key, &((DsMapEntry*)n->Inline())->key, eps) == 0)
        {
            CHash::Node* next = m_hash->Next(n);
            return next ? (DsMapEntry*)next->Inline() : nullptr;
        }
    return nullptr;
}

// Costs a walk over the whole map in the worst case. Without the hash test, a key within the
// precision of a stored one can match here though FindNext misses it.
DsMapEntry* DsMap::FindPrevious(const RValue* key)
{
    // No hash test here: every entry is compared, in bucket order.
    double eps = Ds_GetPrecision();
    CHash::Node* prev = nullptr;
    for (CHash::Node* n = m_hash->First(); n; n = m_hash->Next(n))
    {
        if (Ds_CompareValues(key, &((DsMapEntry*)n->Inline())->key, eps) == 0)
            return prev ? (DsMapEntry*)prev->Inline() : nullptr;
        prev = n;
    }
    return nullptr;
}

void DsMap::Clear()
{
    DsMutexGuard lock;
    // A nonzero stamp shows that the map is already being cleared or destroyed. Only the call that
    // set it resets it, so a nested Clear does not end the busy state early.
    bool outermost = m_destructionStamp == 0;
    if (outermost) m_destructionStamp = Ds_NextDestructionStamp();
    // Marked values queue their structures in bucket order.
    m_hash->ClearForward(
        [](void* value)
        {
            DsMapEntry* e = (DsMapEntry*)value;
            // Must see the value with its marks, so it comes before the value is released.
            Ds_DestroyMarked(&e->value);
            Ds_FreeValue(&e->key);
            Ds_FreeValue(&e->value);
        });
    DsGCProxy_Release(&m_proxy);
    // Runs once the table is empty and the proxy released, so a queued structure that leads back
    // to this map finds nothing left in it.
    Ds_DrainMarked(); // still busy meanwhile
    if (outermost) m_destructionStamp = 0;
}

void DsMap::Copy(DsMap* source)
{
    if (!source || source == this) return;
    // Releases the old entries without destroying the structures they mark, unlike DsMap::Clear.
    m_hash->Clear(CHash::FREE_INLINE_ENTRY);
    if (source->m_proxy && !m_proxy) m_proxy = DsGCProxy_Construct(DS_TYPE_MAP, this);
    for (CHash::Node* n = source->m_hash->First(); n; n = source->m_hash->Next(n))
    {
        DsMapEntry* from = (DsMapEntry*)n->Inline();
        // The source's hash is reused, as it does not depend on the bucket count. With a different
        // count the copy may iterate in another order.
        if (Link(&from->key, &from->value, n->hash))
        {
            // The node just linked is the tail of its bucket.
            DsMapEntry* e = (DsMapEntry*)m_hash->m_buckets[n->hash & (uint32_t)m_hash->m_mask].tail->Inline();
            e->value.kind &= ~DS_MARKS;
        }
    }
}

// Writes the version, the count and then key and value by turns in iteration order, the layout
// that Read expects.
char* DsMap::Write()
{
    CStream s(0);
    s.WriteInteger(403);
    s.WriteInteger(Size());
    ForEach(
        [&](DsMapEntry* e)
        {
            WriteValue(&s, &e->key);
            WriteValue(&s, &e->value);
        });
    return s.ToHexString();
}

bool DsMap::Read(const char* text)
{
    // Comes before any check, so a text that is rejected still leaves the map empty.
    Clear();
    if (!text || !text[0] || !text[1]) return false;
    // A colon in second place marks the older text form, since a hex text has a digit there.
    if (text[1] == ':')
    {
        ReadLegacy(text);
        return true;
    }
    CStream s(0);
    s.FromHexString(text);
    int32_t version = s.ReadInteger();
    if (version < 401 || version > 403) return false;
    int32_t count = s.ReadInteger();
    // A pair is taken to need at least 8 bytes, so 40 remaining bytes allow at most 5 pairs. This
    // stops a false count before the loop starts.
    if (count < 0 || count > (s.GetSize() - s.GetPosition()) / 8)
    {
        g_ConsoleOutput.Output("ds_map_read: the text holds fewer values than its count %d\n", count);
        return false;
    }
    int32_t mode = Ds_ReadMode(version, false);
    RValue k = RValue_Undefined(), v = RValue_Undefined();
    for (int32_t i = 0; i < count; ++i)
    {
        ReadValue(&k, &s, mode);
        DsTempRoot rootKey(&k);
        ReadValue(&v, &s, mode);
        DsTempRoot rootValue(&v);
        // Add keeps the first entry if the text repeats a key.
        Add(&k, &v);
    }
    Ds_FreeValue(&k);
    Ds_FreeValue(&v);
    return true;
}

namespace
{
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsTerminator(char c)
{
    return c == 0 || c == ',' || c == ':';
}

// One field up to its terminator: the bytes of its hex pairs (a lone last
// digit and other characters are skipped). *p ends on the terminator.
std::string ReadField(const char*& p)
{
    std::string bytes;
    int high = -1;
    for (; !IsTerminator(*p); ++p)
    {
        int d = HexValue(*p);
        // A skipped character does not break a pair: "4-A" still gives the byte 0x4A.
        if (d < 0) continue;
        if (high < 0)
            high = d;
        else
        {
            bytes.push_back((char)(high << 4 | d));
            high = -1;
        }
    }
    return bytes;
}

void FieldValue(RValue* v, const std::string& bytes, bool isString)
{
    v->flags = 0;
    if (isString)
    {
        v->kind = RVK_String;
        v->pStr = RefString_CreateLen(bytes.data(), bytes.size());
        return;
    }
    // The bytes are taken highest first. Missing ones count as 0 and those after the eighth are
    // ignored, so the field 3FF8 gives 0x3FF8000000000000, which is 1.5.
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i)
        bits = bits << 8 | (i < bytes.size() ? (uint8_t)bytes[i] : 0);
    double d;
    memcpy(&d, &bits, 8);
    *v = RValue_Real(d);
}
} // namespace

// Each entry is a type character, a key field and a value field with one separator after each. Bit
// 0 of the type makes the key a string, bit 1 the value. "1:6869:3FF0000000000000," gives the key
// "hi" with the number 1. A text ending before the value field's separator drops that entry.
void DsMap::ReadLegacy(const char* text)
{
    const char* p = text;
    while (*p)
    {
        int type = (unsigned char)*p++;
        if (!*p) return;
        ++p; // the separator after the type
        std::string keyBytes = ReadField(p);
        if (!*p) return;
        ++p;
        std::string valueBytes = ReadField(p);
        RValue k, v;
        FieldValue(&k, keyBytes, (type & 1) != 0);
        FieldValue(&v, valueBytes, (type & 2) != 0);
        // Linked without matching: a repeated key gives two entries.
        Link(&k, &v, HashKey(&k));
        Ds_FreeValue(&k);
        Ds_FreeValue(&v);
        if (!*p) return;
        ++p;
        if (!*p) return;
    }
}
