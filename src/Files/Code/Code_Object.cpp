// Script objects: the record, the value-cell pool, recycling, members, the Add
// family, marking and freeing, array owners and weak references.
//
// Index of this file
//   [SECTION] Value-cell pool
//   [SECTION] Allocation and recycling
//   [SECTION] Members
//   [SECTION] The Add family
//   [SECTION] Marking and freeing
//   [SECTION] Array owners
//   [SECTION] Weak references
#include "Files/Code/Code_Object.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Support_Various.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <typeinfo>

// [SECTION] Value-cell pool ---------------------------------------------------------------
//
// A free cell's first word links it to the next free cell. Slabs are 1 MB + 32
// bytes; their 16-byte-aligned body holds 0xFFFF cells, handed out in order once
// (freed cells go to the free list). The first 16 bytes of a slab link it to the
// previous slab.

ObjectCloning g_ObjectCloning;
ObjectInterpreter g_ObjectInterpreter;

namespace
{
constexpr size_t SLAB_BYTES = 0x100020;
constexpr int32_t SLAB_CELLS = 0xFFFF;

RWLock g_poolLock;
uint8_t* g_slabs = nullptr; // newest first
int32_t g_slabCount = 0;
RValue* g_poolFree = nullptr; // the newest slab's cells not handed out yet, up to g_poolEnd
RValue* g_poolEnd = nullptr;
int32_t g_poolFreeCount = 0;
int32_t g_poolUsed = 0;

RValue* g_cellFree = nullptr; // main thread only
int32_t g_cellFreeCount = 0;

inline RValue*& NextCell(RValue* cell)
{
    return *reinterpret_cast<RValue**>(cell);
}

RValue* AllocFromSlab(bool zero)
{
    std::lock_guard<RWLock> lock(g_poolLock);
    if (g_poolFree == g_poolEnd)
    {
        uint8_t* slab = (uint8_t*)MemMgr_AllocNoClear(SLAB_BYTES);
        if (!slab) return nullptr;
#ifndef NDEBUG
        memset(slab, 0x78, SLAB_BYTES); // cells never handed out, for a debugger's eye
#endif
        *reinterpret_cast<uint8_t**>(slab) = g_slabs;
        g_slabs = slab;
        ++g_slabCount;
        uintptr_t body = ((uintptr_t)slab + 16 + 15) & ~(uintptr_t)15;
        g_poolFree = reinterpret_cast<RValue*>(body);
        g_poolEnd = g_poolFree + SLAB_CELLS;
        g_poolFreeCount += SLAB_CELLS;
    }
    // Cells are handed out in address order as they are needed: the slab's pages
    // are touched only when used.
    RValue* cell = g_poolFree++;
    --g_poolFreeCount;
    ++g_poolUsed;
    if (zero) memset((void*)cell, 0, sizeof(RValue));
    return cell;
}

// A cell from the free list, else from a slab (a member's add takes it in line).
inline RValue* TakeCell()
{
    if (RValue* cell = g_cellFree)
    {
        g_cellFree = NextCell(cell);
        // The free list runs through memory a collection freed long ago: the next
        // cell's link is fetched now rather than at the next add.
        __builtin_prefetch(g_cellFree);
        --g_cellFreeCount;
        return cell;
    }
    return AllocFromSlab(false);
}
} // namespace

RValue* ValuePool_Alloc()
{
    return TakeCell();
}

void ValuePool_Free(RValue* cell, GCWorkerLists* local)
{
    if (!cell) return;
    if (local)
    {
        NextCell(cell) = local->cellHead;
        if (!local->cellHead) local->cellTail = cell;
        local->cellHead = cell;
        ++local->cellCount;
        return;
    }
    NextCell(cell) = g_cellFree;
    g_cellFree = cell;
    ++g_cellFreeCount;
}

void ValuePool_SpliceFree(RValue* head, RValue* tail, int32_t count)
{
    if (!head || !tail) return;
    NextCell(tail) = g_cellFree;
    g_cellFree = head;
    g_cellFreeCount += count;
}

int64_t ValuePool_GetMemoryUsed()
{
    std::lock_guard<RWLock> lock(g_poolLock);
    return ((int64_t)g_cellFreeCount + g_poolFreeCount) * (int64_t)sizeof(RValue);
}

int32_t ValuePool_SlabCount()
{
    std::lock_guard<RWLock> lock(g_poolLock);
    return g_slabCount;
}

int32_t ValuePool_GlobalFreeCount()
{
    return g_cellFreeCount;
}

// [SECTION] Allocation and recycling --------------------------------------------------------

namespace
{
CScriptObject* g_freeHead[OBJK_COUNT];
int32_t g_freeCount[OBJK_COUNT];

inline bool IsRecycledKind(int32_t k)
{
    return k == OBJK_Struct || k == OBJK_Accessor || k == OBJK_Property;
}

void PushRecycled(CScriptObject* obj)
{
    int32_t k = obj->m_objectKind;
    obj->m_nextFree = g_freeHead[k];
    obj->m_prevFree = nullptr;
    if (g_freeHead[k]) g_freeHead[k]->m_prevFree = obj;
    g_freeHead[k] = obj;
    ++g_freeCount[k];
}

// Plain blocks of kinds that are not recycled have no subclass that deletes them
// in Free; the collector deletes them itself.
inline bool IsBaseBlock(CScriptObject* obj)
{
    return typeid(*obj) == typeid(CScriptObject);
}
} // namespace

CMethodObject* ScriptObject_NativeDispose(CScriptObject* obj, int32_t id)
{
    // Dead method objects are deleted only after the main thread took the freeing
    // pass's lists back, so the function may be read during the pass.
    RValue* cell = id >= 0 ? obj->FindMemberById(id) : nullptr;
    if (!cell || RValue_Kind(*cell) != RVK_Struct || !cell->pObj || !Object_IsFunction(cell->pObj)) return nullptr;
    CMethodObject* fn = static_cast<CMethodObject*>(cell->pObj);
    return fn->m_nativeRoutine && !fn->m_scriptFunction ? fn : nullptr;
}

// Not noexcept: an out-of-memory here is a runtime error that a script may catch.
void* CScriptObject::operator new(size_t size)
{
    void* p = MemMgr_Alloc(size);
    GC_NoteBlock(p, size, true); // the stack scan may read blocks it knows
    return p;
}
void CScriptObject::operator delete(void* p)
{
    GC_NoteBlock(p, 0, false);
    MemMgr_Free(p);
}

CScriptObject::CScriptObject(int32_t slotCount, uint32_t defaultKind)
    : m_slotCount(slotCount), m_slotCountMax((uint32_t)(slotCount > 0 ? slotCount : 0)),
      m_createEpoch(GC_GetEpoch()), m_defaultKind(defaultKind)
{
}

CScriptObject::~CScriptObject()
{
    // An object deleted by its owner (an instance) must not stay behind in the
    // collector's sets or table. Blocks deleted by the collector have left them.
    if (m_flags &
        (OBJF_REMEMBERED | OBJF_ROOTED | OBJF_LOCALS | OBJF_QUEUED | OBJF_DYING))
        GC_Unlink(this);
    if (m_tableSlot >= 0 && ObjectTable_Get(m_tableSlot) == this)
    {
        ObjectTable_ReleaseSlot(m_tableSlot);
        m_tableSlot = -1;
    }
    if (m_members)
    {
        m_members->ForEach(
            [](int32_t, RValue* cell)
            {
                if (RValue_IsCounted(*cell)) RValue_Free(cell);
                cell->v64 = 0;
                cell->flags = 0;
                cell->kind = RVK_Undefined;
                ValuePool_Free(cell, nullptr);
            });
        m_members->~MemberMap();
        MemMgr_Free(m_members);
        m_members = nullptr;
    }
    MemMgr_Free(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
    m_prototype = nullptr;
    MemMgr_Free(m_pLocalCells);
    m_pLocalCells = nullptr;
}

CScriptObject* CScriptObject::Alloc(int32_t slotCount, uint32_t defaultKind, int32_t objectKind)
{
    GC_BeforeAllocation();
    if (slotCount < 0) slotCount = 0;
    CScriptObject* obj = nullptr;
    if (objectKind >= 0 && objectKind < OBJK_COUNT && g_freeHead[objectKind])
    {
        obj = g_freeHead[objectKind];
        g_freeHead[objectKind] = obj->m_nextFree;
        // A recycled block is cold (it died a collection ago): its member storage,
        // which the first stores write, and the next block's map are fetched now.
        if (obj->m_members) __builtin_prefetch(obj->m_members->Storage());
        if (CScriptObject* next = obj->m_nextFree)
        {
            next->m_prevFree = nullptr;
            if (next->m_members) __builtin_prefetch(next->m_members);
        }
        --g_freeCount[objectKind];
        if ((uint32_t)slotCount > obj->m_slotCountMax) obj->m_slotCountMax = (uint32_t)slotCount;
        obj->m_slotCount = slotCount;
        obj->m_defaultKind = defaultKind;
        obj->m_getOwnHook = obj->m_deleteHook = obj->m_defineHook = nullptr;
        obj->m_className = nullptr;
        obj->m_markEpoch = 0;
    }
    else
    {
        obj = new CScriptObject(slotCount, defaultKind);
        if (!obj) return nullptr;
    }
    obj->m_objectKind = objectKind;
    obj->m_nextFree = obj->m_prevFree = obj->m_prototype = nullptr;
    obj->m_flags = OBJF_EXTENSIBLE;
    GC_RegisterObject(obj);
    return obj;
}

void GC_FreeObject(CScriptObject* obj, int32_t mode)
{
    // A block already back on its free list (the collector freed it while native
    // code still held the pointer) is not freed twice.
    if (!obj || (obj->m_flags & OBJF_FREE)) return;
    GC_Unlink(obj);
    if (obj->m_objectKind == OBJK_Method)
    {
        if (obj->m_tableSlot >= 0) ObjectTable_ReleaseSlot(obj->m_tableSlot);
        obj->m_tableSlot = -1;
        obj->ClearWeakRefs();
        delete obj;
        return;
    }
    if (obj->m_tableSlot != -1)
    {
        ObjectTable_ReleaseSlot(obj->m_tableSlot);
        obj->m_tableSlot = -1;
        obj->m_generation = 0;
    }
    obj->m_prototype = nullptr;
    obj->m_className = nullptr;
    obj->m_flags = OBJF_EXTENSIBLE;
    if (IsRecycledKind(obj->m_objectKind))
    {
        obj->Free(mode);
        obj->m_flags = OBJF_EXTENSIBLE | OBJF_FREE;
        PushRecycled(obj);
        return;
    }
    // A plain block of another kind (an Alloc'd instance or prototype)
    // would leak with Free alone; it is deleted here.
    bool base = IsBaseBlock(obj);
    obj->Free(mode);
    if (base) delete obj;
}

void GC_FreeObjectOnWorker(CScriptObject* obj, int32_t mode, GCWorkerLists* lists)
{
    if (!obj) return;
    if (lists && lists->disposeId >= 0 && !(obj->m_flags & OBJF_DISPOSED) &&
        ScriptObject_NativeDispose(obj, lists->disposeId) &&
        GCWorker_DeferDispose(lists, obj))
        return; // freed once the main thread has called it
    int32_t k = obj->m_objectKind;
    if (IsRecycledKind(k))
    {
        obj->FreeOnWorker(mode, lists);
        obj->m_flags = OBJF_EXTENSIBLE | OBJF_FREE;
        obj->m_className = nullptr;
        obj->m_nextFree = lists->recycledHead[k];
        obj->m_prevFree = nullptr;
        if (lists->recycledHead[k])
            lists->recycledHead[k]->m_prevFree = obj;
        else
            lists->recycledTail[k] = obj;
        lists->recycledHead[k] = obj;
        ++lists->recycledCount[k];
        return;
    }
    bool base = IsBaseBlock(obj);
    obj->FreeOnWorker(mode, lists);
    if (base) GCWorker_DeleteLater(lists, obj);
}

void ScriptObject_SpliceRecycled(int32_t k, CScriptObject* head, CScriptObject* tail, int32_t n)
{
    if (k < 0 || k >= OBJK_COUNT || !head || !tail) return;
    tail->m_nextFree = g_freeHead[k];
    if (g_freeHead[k]) g_freeHead[k]->m_prevFree = tail;
    g_freeHead[k] = head;
    g_freeCount[k] += n;
}

void ScriptObject_FreeRecycled()
{
    for (int32_t k = 0; k < OBJK_COUNT; ++k)
    {
        while (CScriptObject* o = g_freeHead[k])
        {
            g_freeHead[k] = o->m_nextFree;
            delete o;
        }
        g_freeCount[k] = 0;
    }
}

int32_t ScriptObject_TrimRecycled(int64_t start, int64_t budget)
{
    int32_t destroyed = 0;
    for (int32_t k = 0; k < OBJK_COUNT; ++k)
    {
        int32_t inList = 0;
        while (CScriptObject* o = g_freeHead[k])
        {
            g_freeHead[k] = o->m_nextFree;
            --g_freeCount[k];
            delete o;
            ++destroyed;
            // Reading the clock per object would cost more than the deletes.
            if (++inList % 8 == 0 && Timing_Time() - start > budget)
            {
                if (g_freeHead[k]) g_freeHead[k]->m_prevFree = nullptr;
                return destroyed;
            }
        }
    }
    return destroyed;
}

int32_t ScriptObject_RecycledCount(int32_t k)
{
    return k >= 0 && k < OBJK_COUNT ? g_freeCount[k] : 0;
}

CScriptObject* Locals_Create(int32_t n)
{
    if (n <= 0) return nullptr;
    CScriptObject* obj = CScriptObject::Alloc(n, RVK_Unset, OBJK_Struct);
    if (!obj) return nullptr;
    obj->m_className = "Locals";
    GC_AddLocals(obj);
    return obj;
}

RValue* Locals_ResolveCell(CScriptObject* locals, const void* owner, int32_t count, int32_t slot, int32_t id, bool add)
{
    // A struct without member room is never cached: a cached cell then stands for
    // a usable locals struct.
    if (slot < 0 || slot >= count || !owner || locals->m_slotCount <= 0)
        return add ? locals->GetOrAddMemberById(id) : locals->FindMemberById(id);
    LocalCells* c = locals->m_pLocalCells;
    if (!c || c->owner != owner)
    {
        if (!c || c->capacity < count)
        {
            const size_t bytes = offsetof(LocalCells, cells) + sizeof(RValue*) * (size_t)count;
            LocalCells* grown = (LocalCells*)MemMgr_AllocNoClear(bytes);
            if (!grown) return add ? locals->GetOrAddMemberById(id) : locals->FindMemberById(id);
            MemMgr_Free(c);
            grown->capacity = count;
            locals->m_pLocalCells = c = grown;
        }
        c->owner = owner;
        memset(c->cells, 0, sizeof(RValue*) * (size_t)count);
    }
    RValue* cell = c->cells[slot];
    if (cell) return cell;
    cell = add ? locals->GetOrAddMemberById(id) : locals->FindMemberById(id);
    c->cells[slot] = cell;
    return cell;
}

// [SECTION] Members -----------------------------------------------------------------------

RValue* CScriptObject::FindMemberProbing(int32_t id)
{
    RValue** cell = m_members->Find(id);
    return cell ? *cell : nullptr;
}

RValue* CScriptObject::FindMemberByName(const char* name)
{
    if (!name) return nullptr;
    int32_t id = Variable_FindSlot(name);
    return id < 0 ? nullptr : FindMemberById(id);
}

bool CScriptObject::HasMember(const char* name)
{
    RValue* cell = FindMemberByName(name);
    return cell && RValue_Kind(*cell) != RVK_Unset;
}

namespace
{
// The map of an object's first member (a recycled struct keeps its emptied
// one): out of line, so that adding a member to a map that exists saves no
// registers for it. The constructor writes every field.
__attribute__((noinline)) MemberMap* NewMemberMap()
{
    void* mem = MemMgr_AllocNoClear(sizeof(MemberMap));
    return mem ? new (mem) MemberMap(8) : nullptr;
}
} // namespace

RValue* CScriptObject::GetOrAddMemberById(int32_t id)
{
    if (!m_members)
    {
        if (!(m_members = NewMemberMap())) return nullptr;
    }
    else if (m_members->Count() > 0) // a recycled struct's map is empty: no lookup
    {
        if (RValue** found = m_members->Find(id)) return *found;
    }
    return AddNewMemberById(id);
}

RValue* CScriptObject::AddNewMemberById(int32_t id)
{
    if (!m_members && !(m_members = NewMemberMap())) return nullptr;
    RValue* cell = TakeCell();
    if (!cell) return nullptr;
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    if (__builtin_expect(!m_members->InsertNew(id, cell), 0))
    {
        ValuePool_Free(cell, nullptr);
        return nullptr;
    }
    return cell;
}

RValue* CScriptObject::GetOrAddMember(const char* name)
{
    int32_t id = Variable_FindOrAddSlot(name);
    return id < 0 ? nullptr : GetOrAddMemberById(id);
}

RValue* CScriptObject::FindMemberInChain(int32_t id, CScriptObject** holder)
{
    // A prototype chain is short; the bound guards against a cycle.
    int guard = 0;
    for (CScriptObject* o = this; o && guard < 1024; o = o->m_prototype, ++guard)
        if (RValue* cell = o->FindMemberById(id))
        {
            if (holder) *holder = o;
            return cell;
        }
    return nullptr;
}

RValue* CScriptObject::GetMemberInChain(int32_t id)
{
    RValue* cell = FindMemberInChain(id, nullptr);
    if (!cell) return GetOrAddMemberById(id);
    // A property is read into a frame-scoped temporary (Code_Property).
    if (cell->kind == RVK_Struct && cell->pObj && cell->pObj->m_objectKind == OBJK_Property)
        if (RValue* temp = (RValue*)Nursery_Alloc((int32_t)sizeof(RValue)))
        {
            *temp = RValue_Undefined();
            RValue_IndexArray(temp, cell, this, ARRAY_INDEX_NONE, false, false);
            return temp;
        }
    return cell;
}

void CScriptObject::CopyMembers(CScriptObject* source, int32_t merge)
{
    if (!source || !source->m_members || source == this) return;
    if (merge == 0 || !m_members)
    {
        // A fresh map; freeing the old one also forgets the prototype, which the
        // copy keeps.
        CScriptObject* prototype = m_prototype;
        FreeMembers(0, nullptr);
        m_prototype = prototype;
    }
    // Arrays and structs one level down are copies, not shared with the source.
    if (g_ObjectCloning.cloneMembers) g_ObjectCloning.cloneMembers(this, source, 1);
}

void CScriptObject::AddWeakRef(CWeakRef* ref)
{
    if (!ref) return;
    CWeakRef** grown = (CWeakRef**)MemMgr_ReAlloc(m_weakRefs, sizeof(CWeakRef*) * (m_weakRefCount + 1));
    if (!grown) return;
    m_weakRefs = grown;
    m_weakRefs[m_weakRefCount++] = ref;
    GC_WriteBarrier(this, ref);
}

// [SECTION] The Add family ----------------------------------------------------------------

RValue* CScriptObject::AddCell(int32_t id)
{
    if (!IsExtensible() || id < 0) return nullptr;
    RValue* cell = GetOrAddMemberById(id);
    if (cell && RValue_IsCounted(*cell)) RValue_Free(cell);
    return cell;
}

namespace
{
inline RValue* Store(RValue* cell, uint32_t kind, uint32_t attributes)
{
    if (cell)
    {
        cell->kind = kind;
        cell->flags = attributes;
    }
    return cell;
}
inline int32_t IdOf(const char* name)
{
    return name ? Variable_FindOrAddSlot(name) : -1;
}
} // namespace

RValue* CScriptObject::AddStructById(int32_t id, CScriptObject* value, uint32_t attributes)
{
    RValue* cell = AddCell(id);
    if (!cell) return nullptr;
    cell->pObj = value;
    GC_WriteBarrier(this, value);
    return Store(cell, RVK_Struct, attributes);
}
RValue* CScriptObject::AddStruct(const char* name, CScriptObject* value, uint32_t attributes)
{
    return IsExtensible() ? AddStructById(IdOf(name), value, attributes) : nullptr;
}

RValue* CScriptObject::AddBoolById(int32_t id, bool value, uint32_t attributes)
{
    RValue* cell = AddCell(id);
    if (cell) cell->val = value ? 1.0 : 0.0;
    return Store(cell, RVK_Bool, attributes);
}
RValue* CScriptObject::AddBool(const char* name, bool value, uint32_t attributes)
{
    return IsExtensible() ? AddBoolById(IdOf(name), value, attributes) : nullptr;
}

RValue* CScriptObject::AddIntById(int32_t id, int32_t value, uint32_t attributes)
{
    RValue* cell = AddCell(id);
    if (cell) cell->val = (double)value;
    return Store(cell, RVK_Number, attributes);
}
RValue* CScriptObject::AddInt(const char* name, int32_t value, uint32_t attributes)
{
    return IsExtensible() ? AddIntById(IdOf(name), value, attributes) : nullptr;
}

RValue* CScriptObject::AddRealById(int32_t id, double value, uint32_t attributes)
{
    RValue* cell = AddCell(id);
    if (cell) cell->val = value;
    return Store(cell, RVK_Number, attributes);
}
RValue* CScriptObject::AddReal(const char* name, double value, uint32_t attributes)
{
    return IsExtensible() ? AddRealById(IdOf(name), value, attributes) : nullptr;
}

RValue* CScriptObject::AddInt64ById(int32_t id, int64_t value, uint32_t attributes)
{
    RValue* cell = AddCell(id);
    if (cell) cell->v64 = value;
    return Store(cell, RVK_Int64, attributes);
}
RValue* CScriptObject::AddInt64(const char* name, int64_t value, uint32_t attributes)
{
    return IsExtensible() ? AddInt64ById(IdOf(name), value, attributes) : nullptr;
}

RValue* CScriptObject::AddStringById(int32_t id, const char* value, uint32_t attributes)
{
    RValue* cell = AddCell(id);
    if (!cell) return nullptr;
    cell->kind = RVK_Undefined;
    RValue_MakeString(cell, value);
    cell->flags = attributes;
    return cell;
}
RValue* CScriptObject::AddString(const char* name, const char* value, uint32_t attributes)
{
    return IsExtensible() ? AddStringById(IdOf(name), value, attributes) : nullptr;
}

RValue* CScriptObject::AddPtr(const char* name, void* value, uint32_t attributes)
{
    RValue* cell = IsExtensible() ? AddCell(IdOf(name)) : nullptr;
    if (cell) cell->ptr = value;
    return Store(cell, RVK_Ptr, attributes);
}

RValue* CScriptObject::AddRefById(int32_t id, int64_t value, uint32_t attributes)
{
    RValue* cell = AddCell(id);
    if (cell) cell->v64 = value;
    return Store(cell, RVK_Ref, attributes);
}
RValue* CScriptObject::AddRef(const char* name, int64_t value, uint32_t attributes)
{
    return IsExtensible() ? AddRefById(IdOf(name), value, attributes) : nullptr;
}

RValue* CScriptObject::AddValueById(int32_t id, const RValue* value, uint32_t attributes)
{
    if (!IsExtensible() || !value || id < 0) return nullptr;
    GC_PushRoot(this);
    RValue* cell = GetOrAddMemberById(id);
    if (cell)
    {
        RValue_Copy(cell, value);
        cell->flags = value->flags;
        cell->flags = attributes;
    }
    GC_PopRoots(1);
    return cell;
}
RValue* CScriptObject::AddValue(const char* name, const RValue* value, uint32_t attributes)
{
    return IsExtensible() ? AddValueById(IdOf(name), value, attributes) : nullptr;
}

// [SECTION] Marking and freeing -------------------------------------------------------------

bool CScriptObject::MarkSelf(uint32_t* bits, int32_t bitCount)
{
    uint32_t epoch = GC_GetEpoch();
    if (m_markEpoch >= epoch) return false;
    m_markEpoch = epoch;
    if (bits && m_tableSlot >= 0 && m_tableSlot < bitCount)
        bits[m_tableSlot >> 5] |= 1u << (m_tableSlot & 31);
    return true;
}

bool CScriptObject::MarkChildren(uint32_t* bits, int32_t bitCount)
{
    if (m_prototype) m_prototype->MarkSelf(bits, bitCount);
    ForEachMember(
        [&](int32_t, RValue* cell)
        {
            uint32_t k = RValue_Kind(*cell);
            if ((k == RVK_Struct || k == RVK_Accessor) && cell->pObj) cell->pObj->MarkSelf(bits, bitCount);
        });
    return true;
}

bool CScriptObject::Mark(uint32_t* bits, int32_t bitCount)
{
    return GC_MarkObject(this, bits, bitCount);
}

void CScriptObject::FreeMembers(int32_t mode, GCWorkerLists* lists)
{
    // The cached cells go with the members; like the map, the block stays for the
    // next use when mode bit 0 asks (a pooled locals struct's next call).
    if (m_pLocalCells && (mode & 1)) m_pLocalCells->owner = nullptr;
    else if (m_pLocalCells)
    {
        MemMgr_Free(m_pLocalCells);
        m_pLocalCells = nullptr;
    }
    if (m_members)
    {
        auto release = [lists](int32_t, RValue* cell)
        {
            // Strings and arrays are counted kinds: a plain value asks one question.
            if (RValue_IsCounted(*cell))
            {
                const uint32_t k = RValue_Kind(*cell);
                if (lists && (k == RVK_String || k == RVK_Array))
                {
                    GCWorker_DeferRelease(lists, cell, 1);
                    return;
                }
                RValue_Free(cell);
            }
            cell->v64 = 0;
            cell->flags = 0;
            cell->kind = RVK_Undefined;
            ValuePool_Free(cell, lists);
        };
        if ((mode & 1) && m_members->Capacity() <= 8)
            m_members->ClearEach(release); // an empty map of 8 stays for the next use
        else
        {
            m_members->ForEach(release);
            m_members->~MemberMap();
            MemMgr_Free(m_members);
            m_members = nullptr;
        }
    }
    m_prototype = nullptr;
}

void CScriptObject::Free(int32_t mode)
{
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
}

void CScriptObject::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
}

void CScriptObject::ClearWeakRefs()
{
    if (!m_weakRefs) return; // the common case, on every sweep of every object
    for (uint32_t i = 0; i < m_weakRefCount; ++i)
        if (m_weakRefs[i]) m_weakRefs[i]->m_target = nullptr;
    MemMgr_Free(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
}

RValue* CScriptObject::GetDisposeMember()
{
    int32_t id = GC_GetDisposeId();
    if (id < 0) return nullptr;
    RValue* cell = FindMemberById(id);
    return cell && RValue_Kind(*cell) == RVK_Struct ? cell : nullptr;
}

// [SECTION] Array owners ---------------------------------------------------------------------

CArrayObject::CArrayObject() : CScriptObject(0, RVK_Unset)
{
    m_objectKind = OBJK_ArrayOwner;
    m_array = (RefArray*)MemMgr_Alloc(sizeof(RefArray));
    if (m_array) m_array->owner = this;
    GC_NoteBlock(m_array, sizeof(RefArray), true);
}

CArrayObject::~CArrayObject()
{
    if (!m_array) return;
    for (int32_t i = 0; i < m_array->length; ++i)
    {
        RValue* e = &m_array->items[i];
        if (RValue_IsCounted(*e)) RValue_Free(e);
        e->v64 = 0;
        e->kind = RVK_Undefined;
    }
    MemMgr_Free(m_array->items);
    GC_NoteBlock(m_array, 0, false);
    MemMgr_Free(m_array);
    m_array = nullptr;
}

bool CArrayObject::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!CScriptObject::Mark(bits, bitCount)) return false;
    if (m_array)
        for (int32_t i = 0; i < m_array->length; ++i)
            GC_RememberValue(&m_array->items[i]);
    return true;
}

void CArrayObject::Free(int32_t mode)
{
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
    delete this;
}

void CArrayObject::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
    if (m_array)
    {
        for (int32_t i = 0; i < m_array->length; ++i)
        {
            RValue* e = &m_array->items[i];
            uint32_t k = RValue_Kind(*e);
            if (lists && (k == RVK_String || k == RVK_Array))
            {
                GCWorker_DeferRelease(lists, e, 0);
                continue;
            }
            if (RValue_IsCounted(*e)) RValue_Free(e);
            e->v64 = 0;
            e->kind = RVK_Undefined;
        }
        // The deferred elements still live in the block: the length stays until
        // the main thread has released them, then the owner is deleted.
        if (!lists) m_array->length = 0;
    }
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

// [SECTION] Root proxies ------------------------------------------------------------------------

bool CRootProxy::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!CScriptObject::Mark(bits, bitCount)) return false;
    MarkHeld();
    return true;
}

void CRootProxy::Free(int32_t mode)
{
    FreeMembers(mode, nullptr);
    delete this;
}

void CRootProxy::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
    delete this;
}

// [SECTION] Weak references ---------------------------------------------------------------------

CWeakRef::CWeakRef() : CScriptObject(0, RVK_Unset)
{
    m_objectKind = OBJK_WeakRef;
    GC_RegisterObject(this);
    WeakRef_InitObject(this);
}

namespace
{
// The "ref" property's getter: the owner is the weak reference itself.
void WeakRef_RefGetter(CScriptObject* self, CScriptObject*, RValue* result, int32_t argc, RValue** args)
{
    int32_t index = argc > 0 && args && args[0] ? (int32_t)args[0]->v64 : ARRAY_INDEX_NONE;
    WeakRef_GetRef(self && self->m_objectKind == OBJK_WeakRef ? static_cast<CWeakRef*>(self) : nullptr, result,
                   index);
}
} // namespace

void WeakRef_InitObject(CWeakRef* ref)
{
    if (!ref) return;
    // Registered but not yet held by anyone: the allocations below may collect.
    GC_PushRoot(ref);
    RValue self = Struct_Value(ref);
    Struct_InitObject(&self);
    ref->m_className = "WeakRef";
    CScriptObject* prop = Property_CreateObject(ref, WeakRef_RefGetter, nullptr);
    if (prop && ref->IsExtensible())
    {
        if (RValue* cell = ref->GetOrAddMember("ref"))
        {
            if (RValue_IsCounted(*cell)) RValue_Free(cell);
            cell->pObj = prop;
            cell->flags = 0;
            cell->kind = RVK_Struct;
            GC_WriteBarrier(ref, prop);
        }
    }
    GC_PopRoots(1);
}

CWeakRef* CWeakRef::Create(CScriptObject* target)
{
    GC_BeforeAllocation();
    CWeakRef* ref = new CWeakRef();
    if (!ref) return nullptr;
    ref->SetTarget(target);
    if (target) target->AddWeakRef(ref);
    return ref;
}

void CWeakRef::SetTarget(CScriptObject* target)
{
    if (m_target && m_target != target)
    {
        CScriptObject* old = m_target;
        for (uint32_t i = 0; i < old->m_weakRefCount; ++i)
            if (old->m_weakRefs[i] == this)
            {
                old->m_weakRefs[i] = old->m_weakRefs[--old->m_weakRefCount];
                break;
            }
    }
    m_target = target;
}

void CWeakRef::ClearWeakRefs()
{
    if (m_target) SetTarget(nullptr);
    CScriptObject::ClearWeakRefs();
}

void CWeakRef::Free(int32_t mode)
{
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
    delete this;
}

void CWeakRef::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

void WeakRef_GetRef(CWeakRef* ref, RValue* out, int32_t index)
{
    if (index != ARRAY_INDEX_NONE)
    {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    if (RValue_IsCounted(*out)) RValue_Free(out);
    out->flags = 0;
    // A target the running collection found dead is gone already, though its
    // release may come a few frame steps later.
    if (ref && ref->m_target && !(ref->m_target->m_flags & OBJF_DYING))
    {
        out->pObj = ref->m_target;
        out->kind = RVK_Struct;
    }
    else
    {
        out->v64 = 0;
        out->kind = RVK_Undefined;
    }
}
