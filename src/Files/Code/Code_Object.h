// CScriptObject: the collected object behind structs, methods, instances, array
// owners, weak references and the locals of a call frame; CArrayObject and
// CWeakRef, the two small subclasses the value code needs.
//
// Members live in the member map (Robin Hood CHashMap keyed by variable id, 8
// entries at creation, grows at a load of 0.6, shrinks at 0.4). Each member's
// value is a 16-byte cell of its own, from the value-cell pool, so a pointer to a
// member stays valid while the member exists (the map can grow without moving
// values).
//
// Object record invariants (the collector relies on them):
//   - tableSlot >= 0 exactly while the object is entered in the collector's slot
//     table; objects made without Alloc or a registering constructor (instances
//     today) have -1 and are never swept, only marked through the roots.
//   - markEpoch == the collector's epoch means "marked in this collection";
//     createEpoch == epoch means "made during this collection" (spared).
//   - flags: bit 0 extensible, bit 1 dispose called, 0x10 queued on the grey
//     list, 0x10000 << k in generation k's remembered set (a referrer of an
//     object of generation k), 0x100 in the root set, 0x200 a live locals struct (a root while it lives),
//     0x800 on a free list (freeing it again is ignored), 0x1000 dying (swept,
//     not yet released: a weak reference to it reads as cleared), 0x4000 a long
//     array whose elements are being marked a slice at a time.
//   - plain structs, accessor pairs and property objects (kinds 0, 2, 4) are
//     recycled on per-kind free lists instead of deleted; those the collector
//     frees keep their emptied map of 8 (allocating a struct then costs no map).
//   - every block of an object (and every array record) is reported to
//     GC_NoteBlock, so the conservative stack scan knows what it may read.
//
// A locals struct also keeps the interpreter's cache of its member cells by slot
// (LocalCells): valid while the members live, emptied with them.
//
// Options: g_GCStress (Code_GC.h) collects before every allocation made here.
//
// GetMemberInChain reads a property into a nursery temporary; AddProperty and
// SetupNativeClass are defined with the property protocol (Code_Property).
#pragma once
#include "Files/Code/Code_Main.h"
#include "Platform/Hash.h"

enum ScriptObjectKind : int32_t
{
    OBJK_Struct = 0,
    OBJK_Instance = 1,
    OBJK_Accessor = 2,
    OBJK_Method = 3,
    OBJK_Property = 4,
    OBJK_ArrayOwner = 5,
    OBJK_WeakRef = 6,
    OBJK_Proxy = 7,
    OBJK_Prototype = 29,
};
inline constexpr int32_t OBJK_COUNT = 30;

inline constexpr uint32_t OBJF_EXTENSIBLE = 0x1;
inline constexpr uint32_t OBJF_DISPOSED = 0x2;
inline constexpr uint32_t OBJF_QUEUED = 0x10;
// In generation k's remembered set: OBJF_REMEMBERED_GEN0 << k (k < 5); in any: OBJF_REMEMBERED.
inline constexpr uint32_t OBJF_REMEMBERED_GEN0 = 0x10000;
inline constexpr uint32_t OBJF_REMEMBERED = 0x1F0000;
inline constexpr uint32_t OBJF_ROOTED = 0x100;
inline constexpr uint32_t OBJF_LOCALS = 0x200;
inline constexpr uint32_t OBJF_FREE = 0x800;   // waiting on a free list: a second free is ignored
inline constexpr uint32_t OBJF_DYING = 0x1000; // found dead by a sweep whose release has not reached it
inline constexpr uint32_t OBJF_STATICS = 0x2000; // a function's static struct: shared, never cloned
inline constexpr uint32_t OBJF_SLICED = 0x4000;  // an array owner whose elements the collector marks a slice at a time

using MemberMap = CHashMap<int32_t, RValue*, HashKey::Id>;

class CWeakRef;
class CMethodObject;
struct LocalCells; // a live locals struct's cells by slot (below)
struct GCWorkerLists; // the collector thread's deferred lists (Code_GC.h)
struct NativePropertyEntry; // Code_Property.h
// A native property routine: (self, other, result, argument count, argument pointers).
typedef void (*PropertyRoutine)(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                                RValue** args);

class CScriptObject
{
  public:
    // Base state for subclasses: no members, flags 1, tableSlot -1, generation 0.
    // Subclasses that are collected call GC_RegisterObject afterwards.
    explicit CScriptObject(int32_t slotCount = 0, uint32_t defaultKind = RVK_Unset);
    virtual ~CScriptObject();

    // Blocks come from the memory manager; placement forms stay usable.
    static void* operator new(size_t size);
    static void* operator new(size_t, void* at) { return at; }
    static void operator delete(void* p);
    static void operator delete(void*, void*) {}

    // A new object allocated for `slotCount` members whose new cells get
    // `defaultKind`; a recycled block of the kind when one waits. Entered in the
    // collector's table.
    static CScriptObject* Alloc(int32_t slotCount, uint32_t defaultKind, int32_t objectKind);

    // ---- virtual operations, in the runner's slot order --------------------------
    virtual RValue* GetMemberInChain(int32_t id);
    virtual RValue* GetOrAddOwnMember(int32_t id) { return GetOrAddMemberById(id); }
    // Full mark for the current epoch; true when marked now (not recursive: what
    // it refers to is queued on the collector's grey list).
    virtual bool Mark(uint32_t* bits, int32_t bitCount);
    virtual bool MarkSelf(uint32_t* bits, int32_t bitCount);
    virtual bool MarkChildren(uint32_t* bits, int32_t bitCount);
    // Releases members (and for subclasses, deletes the block).
    virtual void Free(int32_t mode);
    virtual void FreeOnWorker(int32_t mode, GCWorkerLists* lists);
    virtual void ClearWeakRefs();
    virtual RValue* GetDisposeMember();
    // What a kind of object holds outside its members, queued for marking after its
    // record is marked (an instance's creator and sequence instance); none here.
    virtual void QueueOwnReferences() {}
    // What an instance of the game answers about itself (CInstance overrides these;
    // any other object is no instance): the interpreter asks through the base.
    virtual int32_t InstanceId() const { return -1; }
    virtual int32_t InstanceObjectIndex() const { return -1; }
    virtual bool InstanceManaged() const { return false; }
    // Created, and not dead, deactivated or scheduled: what `with` and variable
    // access take.
    virtual bool InstanceActive() const { return false; }
    // Not dead, deactivated or scheduled (what the walks skip otherwise).
    virtual bool InstanceInPlay() const { return false; }
    // Neither dead nor scheduled: a deactivated instance is still read by id.
    virtual bool InstanceAlive() const { return false; }

    // ---- members -------------------------------------------------------------------
    // A member in its own slot of the map is found without the probe loop, and so
    // is the absence of one whose own slot is empty (a new struct's first
    // stores): member reads are the commonest thing a script does.
    RValue* FindMemberById(int32_t id)
    {
        if (!m_members) return nullptr;
        bool absent;
        if (RValue** home = m_members->FindAtHome(id, &absent)) return *home;
        return absent ? nullptr : FindMemberProbing(id);
    }
    RValue* FindMemberByName(const char* name);
    bool HasMember(const char* name);
    // Creates the member (kind = the default member kind, payload 0) when absent;
    // null only when memory ran out.
    RValue* GetOrAddMemberById(int32_t id);
    // The same for a member known to be absent (no lookup).
    RValue* AddNewMemberById(int32_t id);
    RValue* GetOrAddMember(const char* name);
    // Looks along the prototype chain; *holder receives the object that has it.
    RValue* FindMemberInChain(int32_t id, CScriptObject** holder);
    // Every member of source as a clone of depth 1 (g_ObjectCloning);
    // merge 0 (or no map yet) replaces the members, never the prototype.
    void CopyMembers(CScriptObject* source, int32_t merge);
    // mode bit 0: keep an emptied map of capacity 8 for reuse; lists: on the
    // collector thread (strings and arrays deferred to the main thread).
    void FreeMembers(int32_t mode, GCWorkerLists* lists);
    bool IsExtensible() const { return (m_flags & OBJF_EXTENSIBLE) != 0; }
    void AddWeakRef(CWeakRef* ref);
    int32_t MemberCount() const { return m_members ? m_members->Count() : 0; }
    template <typename F> void ForEachMember(F&& f)
    {
        if (m_members) m_members->ForEach([&](int32_t id, RValue* cell) { f(id, cell); });
    }

    // ---- the Add family: null (and nothing changed) when not extensible -------------
    RValue* AddStruct(const char* name, CScriptObject* value, uint32_t attributes);
    RValue* AddStructById(int32_t id, CScriptObject* value, uint32_t attributes);
    RValue* AddBool(const char* name, bool value, uint32_t attributes);
    RValue* AddBoolById(int32_t id, bool value, uint32_t attributes);
    RValue* AddInt(const char* name, int32_t value, uint32_t attributes);
    RValue* AddIntById(int32_t id, int32_t value, uint32_t attributes);
    RValue* AddReal(const char* name, double value, uint32_t attributes);
    RValue* AddRealById(int32_t id, double value, uint32_t attributes);
    RValue* AddInt64(const char* name, int64_t value, uint32_t attributes);
    RValue* AddInt64ById(int32_t id, int64_t value, uint32_t attributes);
    RValue* AddString(const char* name, const char* value, uint32_t attributes);
    RValue* AddStringById(int32_t id, const char* value, uint32_t attributes);
    RValue* AddPtr(const char* name, void* value, uint32_t attributes);
    RValue* AddRef(const char* name, int64_t value, uint32_t attributes);
    RValue* AddRefById(int32_t id, int64_t value, uint32_t attributes);
    RValue* AddValue(const char* name, const RValue* value, uint32_t attributes);
    RValue* AddValueById(int32_t id, const RValue* value, uint32_t attributes);
    // A member holding a property object over the native routines (owner null when
    // unbound, else this object); null when refused. Code_Property.
    RValue* AddProperty(const char* name, int32_t unbound, PropertyRoutine getter, PropertyRoutine setter,
                        uint32_t attributes);
    // Makes this engine object a script-visible instance of a native class whose
    // shared prototype *holder keeps (made by the first object). Code_Property.
    void SetupNativeClass(CScriptObject** holder, const char* className, const char* prototypeClassName,
                          const NativePropertyEntry* table, int32_t count);

    // ---- the record, in the runner's field order ------------------------------------
    MemberMap* m_members = nullptr;
    CScriptObject* m_nextFree = nullptr;
    CScriptObject* m_prevFree = nullptr; // also: a live locals struct's enclosing scope
    CScriptObject* m_prototype = nullptr;
    const char* m_className = nullptr;
    void* m_getOwnHook = nullptr;
    void* m_deleteHook = nullptr;
    void* m_defineHook = nullptr;
    CWeakRef** m_weakRefs = nullptr;
    uint32_t m_weakRefCount = 0;
    int32_t m_slotCount = 0;
    uint32_t m_flags = OBJF_EXTENSIBLE;
    uint32_t m_slotCountMax = 0;
    uint32_t m_markEpoch = 0;
    int32_t m_generation = 0;
    uint32_t m_createEpoch = 0;
    int32_t m_tableSlot = -1;
    int32_t m_objectKind = OBJK_Struct;
    uint32_t m_defaultKind = RVK_Unset;
    // Added to the record: the interpreter's cells of a locals struct by slot.
    // Member cells do not move while the member exists, and members go only all
    // at once (FreeMembers), which invalidates this.
    LocalCells* m_pLocalCells = nullptr;

  private:
    RValue* AddCell(int32_t id); // the cell, old counted value released; null when refused
    RValue* FindMemberProbing(int32_t id); // a member of a map that has one, past its own slot
};

// Array owner (kind 5): the collected object that owns one RefArray.
class CArrayObject : public CScriptObject
{
  public:
    CArrayObject();
    ~CArrayObject() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;

    RefArray* m_array = nullptr;
};

// Weak reference (kind 6): points at a target without keeping it alive; the
// target's death clears it.
class CWeakRef : public CScriptObject
{
  public:
    CWeakRef();
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;
    void ClearWeakRefs() override;
    // Leaves the old target's list; does not join the new one (AddWeakRef does).
    void SetTarget(CScriptObject* target);
    // A new weak reference to target, registered with it.
    static CWeakRef* Create(CScriptObject* target);

    CScriptObject* m_target = nullptr;
};

// A proxy in the collector's root set for values that something outside the
// script world holds (a camera's scripts, a layer's, a container's items): it
// marks them while it lives. The holder clears its back link before letting the
// proxy go, so a mark that still reaches the proxy marks nothing.
class CRootProxy : public CScriptObject
{
  public:
    CRootProxy() : CScriptObject(0, RVK_Unset) { m_objectKind = OBJK_Proxy; }
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;

  protected:
    // Remembers each held value with the collector.
    virtual void MarkHeld() = 0;
};

// Frees an object on the main thread (mode 0; mode 1 keeps an empty map of
// capacity 8 for reuse). Kinds 0, 2, 4 go to their free list, others are deleted.
// Safe for objects the collector knows about: it leaves the root, remembered and
// grey lists first.
void GC_FreeObject(CScriptObject* obj, int32_t mode);
// The same on the collector thread, into its deferred lists.
void GC_FreeObjectOnWorker(CScriptObject* obj, int32_t mode, GCWorkerLists* lists);
// The native function held in obj's own member `id` (the "dispose" member), or
// null when it holds no native function.
CMethodObject* ScriptObject_NativeDispose(CScriptObject* obj, int32_t id);
// Deletes every block waiting on the per-kind free lists.
void ScriptObject_FreeRecycled();
// The frame's wait: deletes waiting blocks kind by kind, reading the clock after
// every 8th of a kind, until budget microseconds passed since start (the first
// block left then has no back link). How many it deleted. Main thread.
int32_t ScriptObject_TrimRecycled(int64_t start, int64_t budget);
int32_t ScriptObject_RecycledCount(int32_t objectKind);
// Puts a worker's per-kind list in front of the main list (collector's processing).
void ScriptObject_SpliceRecycled(int32_t objectKind, CScriptObject* head, CScriptObject* tail, int32_t count);

// The member cells of a locals struct by the slot numbers the decoder gave the
// local variables of one code (owner: that code's kind array). A slot holds null
// until the first access finds or makes its member. Only the interpreter fills
// it; every other reader goes through the members, which stay the truth.
struct LocalCells
{
    const void* owner; // null: nothing cached
    int32_t capacity;
    RValue* cells[1]; // capacity entries
};
// The cell of slot for code owner (count slots) in locals: found or made by id
// (add) and cached; null when absent (not add) or memory ran out. The cached
// case is inline at the callers (VM_Variables, the threaded loop).
RValue* Locals_ResolveCell(CScriptObject* locals, const void* owner, int32_t count, int32_t slot, int32_t id, bool add);

// The locals of a call frame: null for n <= 0. A root of the collector while it
// lives (GC_FreeObject ends that).
CScriptObject* Locals_Create(int32_t n);

// ---- value cells ------------------------------------------------------------------
// 16-byte cells from the global free list (main thread, no lock), else from slabs
// of 0xFFFF cells under the pool's read-write lock.
RValue* ValuePool_Alloc();
// To the worker's local list when given, else the global free list.
void ValuePool_Free(RValue* cell, GCWorkerLists* localPool);
int64_t ValuePool_GetMemoryUsed();
int32_t ValuePool_SlabCount();
int32_t ValuePool_GlobalFreeCount();
void ValuePool_SpliceFree(RValue* head, RValue* tail, int32_t count);

// The weak reference's "ref" read: the target as a struct, undefined once cleared.
void WeakRef_GetRef(CWeakRef* ref, RValue* out, int32_t index);
// What the constructor makes of a new weak reference: a plain information object
// (Struct_InitObject) of class "WeakRef" whose member "ref" (flags 0) holds a
// property object over WeakRef_GetRef.
void WeakRef_InitObject(CWeakRef* ref);

// The deep copy of members (structs and arrays cloned, references among them kept)
// lives with the builtins that clone values, above the interpreter; CopyMembers
// reaches it through this table, which they fill in when the program starts
// (Function_Misc). Left null, nothing is copied.
struct ObjectCloning
{
    void (*cloneMembers)(CScriptObject* target, CScriptObject* source, int32_t depth) = nullptr;
};
extern ObjectCloning g_ObjectCloning;

// What the object base asks of the interpreter above it: running a function's code
// for a method call or an accessor, the locals struct of such a call, whether a
// script exception is left pending, and the innermost running code block (whose
// static struct a plain struct falls back to). VM_Frames.cpp fills it in before
// main; left empty no code runs, no locals are made, nothing is pending and no
// code block runs.
struct ObjectInterpreter
{
    void (*exec)(CCodeBlock* block, CScriptObject* self, CScriptObject* other, RValue* result,
                 CScriptObject* locals, int32_t argc, RValue* args) = nullptr;
    CScriptObject* (*acquireLocals)(int32_t count) = nullptr;
    void (*releaseLocals)(CScriptObject* locals) = nullptr;
    bool (*exceptionPending)() = nullptr;
    CCodeBlock* (*runningCode)() = nullptr;
};
extern ObjectInterpreter g_ObjectInterpreter;
inline CCodeBlock* Object_RunningCode()
{
    return g_ObjectInterpreter.runningCode ? g_ObjectInterpreter.runningCode() : nullptr;
}
