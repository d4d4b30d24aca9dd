// The rollback game-state format: the state block saved every frame (frame, room,
// every managed instance with its built-in fields, path and timeline state and
// members with everything reachable from them, the frame's combined input, the
// random generator), the instance id list beside it, and the value record that is
// also used alone (player preferences).
//
// Layout, little-endian, packed:
//   u64 frame, s32 room, s32 N, N instance records, the combined input block of
//   the frame, 72 bytes of generator state (16 u32 words, u32 index, u32 seed).
//   Id list: s32 N, then N s32 instance ids in record order.
//   Instance record: the 194-byte fixed part (246 with path state), then s32 V and
//   V variable entries (name text, value record), by ascending variable id.
//   Value record: u32 kind word, then by kind (see Rollback_State.cpp).
//   Objects shared between values are written once under a RefID (0, 1, 2 ... in
//   the order first written, one numbering per block) and referenced afterwards.
//
// Safety: the reader checks every count, length, text terminator and RefID
// against the bytes left and the object kind expected; a damaged block gives its
// message and undefined values, never a read past its end. Messages (the writer's
// too) are collected while the work runs and raised afterwards with
// Rollback_RaiseMessages, so a save or a load always completes.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Random.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class AnimationCurveChannel;
class CInstance;
class CScriptObject;

inline constexpr int32_t ROLLBACK_RECORD_FIXED = 194;
inline constexpr int32_t ROLLBACK_RECORD_FIXED_PATH = 246;
inline constexpr int32_t ROLLBACK_RANDOM_BYTES = 72;
inline constexpr int32_t ROLLBACK_STATE_HEADER = 16;
inline constexpr int32_t ROLLBACK_MAX_DEPTH = 1000;

enum RollbackReferenceKind : uint8_t
{
    ROLLBACK_REF_NEW = 0,
    ROLLBACK_REF_EXISTING = 1,
    ROLLBACK_REF_SELF = 2,
    ROLLBACK_REF_MISSING_ARRAY = 3,
};

// A map from a key (an object's address, an instance id) to an int that a
// state read or written every frame keeps: emptied by a new stamp in O(1), its
// slots kept for the next block (open addressing, grown at half load).
template <typename K> class RollbackStampedMap
{
  public:
    RollbackStampedMap() = default;
    ~RollbackStampedMap();
    RollbackStampedMap(const RollbackStampedMap&) = delete;
    RollbackStampedMap& operator=(const RollbackStampedMap&) = delete;
    void Reset();
    int32_t Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t* Find(K key) const;
    // Inserts or overwrites; false when memory refused the growth.
    bool Set(K key, int32_t value);

  private:
    struct Slot
    {
        K key;
        int32_t value;
        uint32_t stamp;
    };
    bool Grow();
    Slot* m_slots = nullptr;
    uint32_t m_mask = 0, m_stamp = 1;
    int32_t m_count = 0;
};

// The writer's growable block (MemMgr, doubled as it fills). A state written
// every frame takes a block that an earlier state gave back (Rollback_FreeBlock):
// written in place, it neither grows a byte at a time nor faults in fresh pages.
// A growth that memory refuses drops the rest (failed; the block is then null).
struct RollbackWriter
{
    RollbackWriter() = default;
    ~RollbackWriter();
    RollbackWriter(const RollbackWriter&) = delete;
    RollbackWriter& operator=(const RollbackWriter&) = delete;
    const uint8_t* Data() const { return data; }
    size_t Size() const { return size; }
    void Raw(const void* p, size_t n)
    {
        if (size + n > capacity && !Grow(n)) return;
        memcpy(data + size, p, n);
        size += n;
    }
    template <typename T> void Put(T v)
    {
        if (size + sizeof v > capacity && !Grow(sizeof v)) return;
        memcpy(data + size, &v, sizeof v);
        size += sizeof v;
    }
    void U8(uint8_t v) { Put(v); }
    void S16(int16_t v) { Put(v); }
    void S32(int32_t v) { Put(v); }
    void U32(uint32_t v) { Put(v); }
    void U64(uint64_t v) { Put(v); }
    void F32(float v) { Put(v); }
    void F64(double v) { Put(v); }
    void Text(const char* s);
    // Room for n more bytes (false after a refused growth).
    bool Reserve(size_t n) { return size + n <= capacity || Grow(n); }
    // Writes into block (capacity bytes, MemMgr) from its start; the writer's own goes.
    void Adopt(uint8_t* block, size_t blockCapacity);
    // The bytes written, as a MemMgr block the caller frees (null, length 0, after
    // a refused growth); the writer starts empty again.
    uint8_t* Release(int32_t* length, size_t* blockCapacity = nullptr);
    bool Grow(size_t n);

    uint8_t* data = nullptr;
    size_t size = 0, capacity = 0;
    bool failed = false;
};

struct RollbackSerializeContext
{
    int32_t nextRefId = 0;
    RollbackStampedMap<const void*> refs;  // object (an array's storage) to RefID
    RollbackStampedMap<int32_t> instanceIndex; // instance id to list index
    // The saved instances whose ids instanceIndex has yet to take (a state
    // without references never indexes them).
    const std::vector<CInstance*>* unindexed = nullptr;
    std::vector<std::string> messages;
    int32_t depth = 0;
    bool depthReported = false;
    // The members of the objects being written, each object's run sorted in
    // place (nested objects push theirs after it).
    std::vector<std::pair<int32_t, RValue*>> members;
    size_t membersTop = 0; // where the next object's run starts
    // The names of script variables (ids from 100000) as this block found them,
    // with their lengths: a name is looked up once a block, not once an entry.
    struct Name
    {
        char head[16] = {}; // a name shorter than this, NUL-padded
        const char* text = nullptr;
        uint32_t length = 0, stamp = 0;
    };
    std::vector<Name> names;
    uint32_t nameStamp = 1;
    // For the next block: the maps emptied, the vectors kept at their size.
    void Reset();
};

// Reads a block without ever passing its end: the first read that does not fit
// clears ok, and every later read gives 0.
struct RollbackReader
{
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    bool ok = true;
    size_t Left() const { return pos < size ? size - pos : 0; }
    bool Take(void* out, size_t n);
    // In line: a state's records are thousands of these.
    template <typename T> T Get()
    {
        T v;
        if (ok && sizeof v <= Left())
        {
            memcpy(&v, data + pos, sizeof v);
            pos += sizeof v;
            return v;
        }
        ok = false;
        memset(&v, 0, sizeof v);
        return v;
    }
    uint8_t U8() { return Get<uint8_t>(); }
    int16_t S16() { return Get<int16_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    // The text up to its NUL (the NUL must lie in the block); false when it does not.
    bool Text(std::string* out);
    // The same in place: the text and its length (the NUL follows it in the block).
    bool TextView(const char** text, size_t* length);
    // A count that the bytes left can hold at minBytes each.
    bool Count(int32_t n, size_t minBytes) const { return n >= 0 && (size_t)n * minBytes <= Left(); }
};

struct RollbackDeserializeContext
{
    std::vector<int32_t> ids; // empty: instance mapping off
    bool mapping = false;
    struct Known
    {
        int32_t kind;
        CScriptObject* object;
        RefArray* array;
    };
    RollbackStampedMap<int32_t> objectIndex; // RefID to its place in objects
    std::vector<Known> objects;
    // The objects a value of this block was read into (a struct that held the
    // same kind of value before is read into again, once).
    RollbackStampedMap<const void*> reused;
    struct PendingReference
    {
        CScriptObject* holder;
        int32_t memberId; // -1: element `element` of array `array`
        RefArray* array;
        int32_t element;
        int32_t id, objectIndex;
    };
    std::vector<PendingReference> pending;
    std::vector<std::string> messages;
    bool truncatedReported = false;
    bool inspecting = false; // curves made outside the game's curve table
    int32_t depth = 0;
    // The variable id of each member entry by its place in an object's list
    // (objects of one kind list the same names): a name matched there is not
    // looked up again. And the ids an object's list gave, for the exact read.
    struct Name
    {
        std::string text;
        int32_t id = -1;
        uint32_t load = 0; // the load that last checked it against the variable table
    };
    std::vector<Name> names;
    uint32_t load = 0;
    std::vector<int32_t> kept;
    size_t keptTop = 0; // where the next object's run of kept starts
    // What the cell being read held before (its value moved here while the read
    // runs): a string of the same text, or a plain struct, is taken again.
    RValue* previous = nullptr;
    const Known* Object(int32_t refId) const;
    bool Record(int32_t refId, const Known& known);
    // For the next block: what the last one made and found is forgotten.
    void Reset();
};

// ---- writing -------------------------------------------------------------------------------
void Rollback_WriteInstance(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* inst);
void Rollback_WriteVariables(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner,
                             CScriptObject* obj, int32_t* outCount);
void Rollback_WriteValue(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner, const RValue* v);
void Rollback_WriteObject(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner,
                          const RValue* v);
// A channel's body inside a curve's (no header, no members).
void Rollback_WriteCurveChannel(RollbackWriter* w, const AnimationCurveChannel* channel);
bool Rollback_WriteObjectHeader(RollbackSerializeContext* ctx, RollbackWriter* w, CInstance* owner,
                                const void* object);

// The instances a state holds: managed, neither dead nor scheduled for
// destruction, in the order of the walk over all active instances.
void Rollback_CollectInstances(std::vector<CInstance*>* out);
// The state of the running game into new blocks (MemMgr; release with
// Rollback_FreeBlock): the state and its id list. The input block is
// RollbackInput_PreviousCombined. Messages go to *messages.
void Rollback_SaveState(uint64_t frame, uint8_t** block, int32_t* length, uint8_t** ids, int32_t* idsLength,
                        std::vector<std::string>* messages);
void Rollback_FreeBlock(uint8_t* block);

// ---- reading -------------------------------------------------------------------------------
bool Rollback_ReadValue(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner,
                        CScriptObject* ownerObject, RValue* out);
void Rollback_ReadVariables(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* owner,
                            CScriptObject* obj, bool exact);
void Rollback_ReadInstance(RollbackDeserializeContext* ctx, RollbackReader* r, CInstance* inst, bool isNew);
void Rollback_ResolvePendingInstances(RollbackDeserializeContext* ctx);
// A new object of the kind for *out (plain struct, array, curve, channel, point),
// announced to the collector as held by owner; null (with a message) for others.
CScriptObject* Rollback_CreateObjectOfKind(RollbackDeserializeContext* ctx, RValue* out, int32_t kind,
                                           CScriptObject* owner);

// Loads a state into the running game. With an id list the listed instances are
// matched by id (others managed destroyed, missing ones recreated); without one
// every record becomes a new instance. The input block and the generator are
// restored. *frame and *room (when given) take the block's. False, with the
// game untouched, when the block's header or the id list is damaged.
bool Rollback_LoadState(const uint8_t* block, int32_t length, const uint8_t* ids, int32_t idsLength,
                        uint64_t* frame, int32_t* room, std::vector<std::string>* messages);

// A block read for inspection: detached instances (in no room, id 0) holding the
// records, the input bytes and the generator state. The instances are deleted
// with it.
struct RollbackInspectedState
{
    uint64_t frame = 0;
    int32_t room = 0;
    int32_t length = 0;
    std::vector<CInstance*> instances;
    std::vector<uint8_t> input;
    CRandomState random{};
    bool headerOk = false;
    std::vector<std::string> messages;
    RollbackInspectedState() = default;
    RollbackInspectedState(const RollbackInspectedState&) = delete;
    RollbackInspectedState& operator=(const RollbackInspectedState&) = delete;
    ~RollbackInspectedState();
};
void Rollback_InspectState(const uint8_t* block, int32_t length, RollbackInspectedState* out);
// A detached instance a read made is let go: left to the collector while it
// runs, else deleted.
void Rollback_ReleaseDetached(CInstance* inst);

// ---- standalone value records ------------------------------------------------------------
void Rollback_WriteStandaloneValue(const RValue* v, std::vector<uint8_t>* out,
                                   std::vector<std::string>* messages);
// *out takes the value (undefined when damaged); false when the bytes were damaged.
bool Rollback_ReadStandaloneValue(const uint8_t* bytes, int32_t length, RValue* out,
                                  std::vector<std::string>* messages);

// Raises the messages through VM_Error (joined by line ends into one report) and
// empties the list. VM_Error may throw: call it where nothing is left to finish.
void Rollback_RaiseMessages(std::vector<std::string>* messages);
