// Script values, strings, array storage, typed handles and the code table.
//
// Index of this file
//   [SECTION] Allocation wrappers
//   [SECTION] RefString
//   [SECTION] RefArray
//   [SECTION] Typed handles and kind names
//   [SECTION] Release and copy
//   [SECTION] String constructors
//   [SECTION] Binary value form
//   [SECTION] Code blocks and the code table
#include "Files/Code/Code_Main.h"

#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/VMBuffer.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <new>

int64_t VM_ArrayOwner = 0;
uint32_t g_ElementRefStamp = 0xCAFEBABE & ~RVF_OWNS_NATIVE;

void RValue_SeedElementStamp(uint32_t clockLow32)
{
    const uint32_t stamp = clockLow32 & ~RVF_OWNS_NATIVE;
    g_ElementRefStamp = stamp ? stamp : 0xCAFEBABE & ~RVF_OWNS_NATIVE;
}

bool g_ArrayCopyOnWrite = true;
int32_t g_DefaultMemberCapacity = 2;
CodeArchiveInfo g_CodeArchive;
StringTableInfo g_StringTable;

// [SECTION] Allocation wrappers -------------------------------------------------------

void* Code_Alloc(size_t size) { return MemoryManager::Alloc(size, "Files/Code/Code_Main", __LINE__, false); }
void* Code_ResizeBlock(void* p, size_t size)
{
    return MemoryManager::ReAlloc(p, size, "Files/Code/Code_Main", __LINE__, false);
}
void Code_Free(void* p) { MemoryManager::Free(p, false); }

// [SECTION] RefString -------------------------------------------------------------------

static RefString* NewRecord(const char* text, uint32_t length)
{
    void* mem = MemMgr_Alloc(sizeof(RefString));
    if (!mem) return nullptr;
    RefString* s = new (mem) RefString;
    s->text = text;
    s->refCount.store(1, std::memory_order_relaxed);
    s->length = length;
    return s;
}

// The record and its text in one block: one allocation and one free per string,
// and the text sits beside the count the copies touch.
RefString* RefString_TryCreateLen(const char* text, size_t n)
{
    if (n > REFSTRING_MAX_LENGTH || n > MemoryManager::MAX_REQUEST - sizeof(RefString) - 1) return nullptr;
    void* mem = MemMgr_AllocNoClear(sizeof(RefString) + n + 1);
    if (!mem) return nullptr;
    RefString* s = new (mem) RefString;
    char* copy = (char*)(s + 1);
    if (n) memcpy(copy, text, n);
    copy[n] = 0;
    s->text = copy;
    s->refCount.store(1, std::memory_order_relaxed);
    s->length = (uint32_t)n;
    s->textInBlock = true;
    return s;
}

RefString* RefString_CreateLen(const char* text, size_t n)
{
    if (!text) return NewRecord(nullptr, 0);
    if (n > REFSTRING_MAX_LENGTH) n = REFSTRING_MAX_LENGTH;
    if (RefString* s = RefString_TryCreateLen(text, n)) return s;
    char* copy = (char*)MemMgr_AllocNoClear(n + 1);
    if (!copy) return NewRecord(nullptr, 0);
    memcpy(copy, text, n);
    copy[n] = 0;
    RefString* s = NewRecord(copy, (uint32_t)n);
    if (!s) MemMgr_Free(copy);
    return s;
}

RefString* RefString_CreateOwning(char* text, uint32_t length)
{
    RefString* s = NewRecord(text, text ? length : 0);
    if (!s) MemMgr_Free(text);
    return s;
}

RefString* RefString_Create(const char* text) { return RefString_CreateLen(text, text ? strlen(text) : 0); }

RefString* RefString_CreateConst(const char* text)
{
    if (!text) return NewRecord(nullptr, 0);
    size_t n = strlen(text);
    return NewRecord(text, (uint32_t)(n & 0x7FFFFFFF) | REFSTRING_CONST_BIT);
}

// Eight bytes at a time: a word passes when no byte has its top bit set and none
// is zero (the borrow of w - 0x01.. sets the top bit of a zero byte).
bool RefString_MeasureShape(const RefString* s)
{
    bool plain = false;
    // Constant text belongs to its maker, who may change it: it is read as it is
    // each time, never judged once.
    if (!s->IsConst())
    {
        const auto* p = (const uint8_t*)s->Text();
        const size_t n = (size_t)s->Length();
        uint64_t bad = 0;
        size_t i = 0;
        // Blocks of 64 bytes: the scan stops at the block that shows the text is
        // not plain, without a test per word.
        for (; i + 64 <= n && !(bad & 0x8080808080808080ull); i += 64)
            for (size_t k = 0; k < 64; k += 8)
            {
                uint64_t w;
                memcpy(&w, p + i + k, 8);
                bad |= w | ((w - 0x0101010101010101ull) & ~w);
            }
        for (; i + 8 <= n && !(bad & 0x8080808080808080ull); i += 8)
        {
            uint64_t w;
            memcpy(&w, p + i, 8);
            bad |= w | ((w - 0x0101010101010101ull) & ~w);
        }
        bad &= 0x8080808080808080ull;
        for (; i < n && !bad; ++i)
            if (p[i] == 0 || p[i] >= 0x80) bad = 1;
        plain = bad == 0;
    }
    s->shape.store(plain ? REFSTRING_SHAPE_PLAIN : REFSTRING_SHAPE_MIXED, std::memory_order_relaxed);
    return plain;
}

void RefString_Release(RefString* s)
{
    if (!s) return;
    // Atomic decrement: the last holder, on whichever thread, frees the record.
    if (s->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (!s->IsConst() && !s->textInBlock) MemMgr_Free((void*)s->text);
    s->~RefString();
    MemMgr_Free(s);
}

// [SECTION] RefArray ----------------------------------------------------------------------

RefArray* RefArray_Create()
{
    GC_BeforeAllocation();
    CArrayObject* owner = new CArrayObject();
    if (!owner) return nullptr;
    if (!owner->m_array)
    {
        delete owner;
        return nullptr;
    }
    GC_RegisterObject(owner);
    RefArray* a = owner->m_array;
    // Every array grows by half: a script sees lengths, never capacities, so an
    // array filled one element at a time (a literal pushed to, a[i] = v past the
    // end, a builtin's result appended to) is copied O(log n) times, not n times.
    a->flags |= REFARRAY_GROW_BY_HALF;
    if (g_ArrayCopyOnWrite)
    {
        a->refCount = 1;
        a->ownerTag = 0;
    }
    return a;
}

bool RefArray_Reserve(RefArray* a, int32_t n)
{
    if (n <= a->capacity) return true;
    RValue* items = (RValue*)MemMgr_ReAlloc(a->items, sizeof(RValue) * (size_t)n);
    if (!items) return false;
    a->items = items; // the memory manager zero-fills the tail: Number 0, flags 0
    a->capacity = n;
    return true;
}

bool RefArray_GrowFor(RefArray* a, int32_t n)
{
    if (n <= a->capacity) return true;
    int64_t cap = n;
    if (a->flags & REFARRAY_GROW_BY_HALF)
    {
        // Past the largest block the memory manager serves only what is needed is
        // asked for, so an array near that limit can still grow to it.
        constexpr int64_t most = (int64_t)(MemoryManager::MAX_REQUEST / sizeof(RValue));
        int64_t half = (int64_t)a->capacity * 3 / 2;
        if (half > cap) cap = half < most ? half : (cap > most ? cap : most);
    }
    return RefArray_Reserve(a, (int32_t)cap);
}

void RefArray_FreeAll()
{
    int32_t n = 0;
    for (int32_t i = 0; i < ObjectTable_Size(); ++i)
        if (CScriptObject* o = ObjectTable_Get(i))
            if (o->m_objectKind == OBJK_ArrayOwner) ++n;
    if (!n) return;
    CScriptObject** owners = (CScriptObject**)MemMgr_Alloc(sizeof(CScriptObject*) * (size_t)n);
    if (!owners) return;
    int32_t k = 0;
    for (int32_t i = 0; i < ObjectTable_Size() && k < n; ++i)
        if (CScriptObject* o = ObjectTable_Get(i))
            if (o->m_objectKind == OBJK_ArrayOwner) owners[k++] = o;
    GC_FreeObjectsNow(owners, k);
    MemMgr_Free(owners);
}

int32_t RefArray_LiveCount()
{
    int32_t n = 0;
    for (int32_t i = 0; i < ObjectTable_Size(); ++i)
        if (CScriptObject* o = ObjectTable_Get(i))
            if (o->m_objectKind == OBJK_ArrayOwner) ++n;
    return n;
}

ArrayIndexError g_ArrayIndexError;
CScriptObject* g_pArrayLastWritten = nullptr;
CScriptObject* VM_IndexContainer = nullptr;

static void IndexError(int32_t index, int32_t length)
{
    g_ArrayIndexError = ArrayIndexError{1, index, 0, length, -1};
}

RefArray* RefArray_Copy(RefArray* source, int64_t ownerTag, int32_t start, int32_t count)
{
    if (!source) return nullptr;
    RefArray* a = RefArray_Create();
    if (!a) return nullptr;
    a->ownerTag = ownerTag;
    if (count == 0x7FFFFFFF) count = source->length;
    if (start < 0) start = 0;
    if (count > source->length - start) count = source->length - start;
    if (count >= 1 && RefArray_Reserve(a, count))
    {
        a->length = count;
        GC_PushRoot(a->owner);
        for (int32_t i = 0; i < count; ++i) RValue_Copy(&a->items[i], &source->items[start + i]);
        GC_PopRoots(1);
    }
    if (g_ArrayCopyOnWrite) source->refCount--;
    return a;
}

RValue* RefArray_GetEntry(RValue* value, int32_t index)
{
    uint32_t k = RValue_Kind(*value);
    if (k == RVK_Unset)
    {
        VM_Error("ARRAY argument is unset");
        return nullptr;
    }
    if (k != RVK_Array || index < 0 || !value->pArr || index >= value->pArr->length) return nullptr;
    return &value->pArr->items[index];
}

void RefArray_SetEntry(RValue* arrayValue, const RValue* source, CScriptObject* self, int32_t index)
{
    RefArray* a = arrayValue->pArr;
    if (!a) return;
    if (a->flags & REFARRAY_IMMUTABLE)
    {
        VM_Error("Unable to write to immutable array");
        return;
    }
    // The last int32 index would need a length one past what a length can hold.
    if (index < 0 || index == INT32_MAX)
    {
        IndexError(index, a->length);
        return;
    }
    if (index >= a->length)
    {
        if (index >= a->capacity)
        {
            // The source may be an element of this same array: keep its position.
            const RValue* oldItems = a->items;
            bool inside = source >= oldItems && source < oldItems + a->capacity;
            ptrdiff_t at = inside ? source - oldItems : 0;
            if (!RefArray_GrowFor(a, index + 1)) return;
            if (inside) source = a->items + at;
        }
        a->length = index + 1;
    }
    GC_PushRoot(a->owner);
    RValue_Assign(&a->items[index], source, self, index);
    GC_PopRoots(1);
}

RefArray* Array_NewResult(RValue& result)
{
    RefArray* a = RefArray_Create();
    if (RValue_IsCounted(result)) RValue_Free(&result);
    result = RValue_Undefined();
    if (!a) return nullptr;
    a->ownerTag = VM_ArrayOwner;
    result.kind = RVK_Array;
    result.pArr = a;
    return a;
}

void Array_Put(RefArray* a, int32_t i, const RValue* v)
{
    RValue holder;
    holder.pArr = a;
    holder.flags = 0;
    holder.kind = RVK_Array;
    RefArray_SetEntry(&holder, v, nullptr, i);
}

static void NewArrayInto(RValue* v)
{
    // The creation may collect, and the collector reads v through its holder: v
    // keeps its old value until the new array is there to take its place.
    RefArray* a = RefArray_Create();
    if (RValue_IsCounted(*v)) RValue_Free(v);
    v->kind = RVK_Array;
    v->pArr = a;
    // An empty root stack means the holder is unknown: the global object stands
    // for it, so a young array in an old holder is remembered all the same.
    if (v->pArr) GC_WriteBarrier(GC_HolderOrGlobal(GC_TopRoot()), v->pArr->owner);
}

void Array_SetIndexed(RValue* v, const RValue* src, CScriptObject* self, int32_t index)
{
    uint32_t k = RValue_Kind(*v);
    if (index == ARRAY_INDEX_NONE && k != RVK_Array)
    {
        RValue_Assign(v, src, self, index);
        return;
    }
    if (v->kind == RVK_Struct)
    {
        if (v->pObj && v->pObj->m_objectKind == OBJK_Property)
        {
            RValue_Assign(v, src, self, index);
            return;
        }
        v->kind = RVK_Array;
        v->pArr = nullptr;
        k = RVK_Array;
    }
    if (index == ARRAY_INDEX_NONE)
    {
        RValue_Copy(v, src);
        return;
    }
    if (k == RVK_Array && v->pArr)
    {
        RefArray* a = v->pArr;
        if (g_ArrayCopyOnWrite && a->ownerTag != VM_ArrayOwner && a->refCount != 1)
        {
            RefArray* copy = RefArray_Copy(a, VM_ArrayOwner, 0, 0x7FFFFFFF);
            if (copy)
            {
                v->pArr = copy;
                GC_WriteBarrier(GC_HolderOrGlobal(GC_TopRoot()), copy->owner);
            }
        }
    }
    else
        NewArrayInto(v);
    if (!v->pArr) return;
    if (v->pArr->ownerTag == 0) v->pArr->ownerTag = VM_ArrayOwner;
    RefArray_SetEntry(v, src, self, index);
}

namespace
{
struct IssuedElement
{
    RValue* cell;
    RefArray* array;
};
IssuedElement g_issuedElements[64];
uint32_t g_nextIssued = 0;

void NoteElementPointer(RValue* cell, RefArray* array)
{
    g_issuedElements[g_nextIssued++ % 64] = {cell, array};
}
} // namespace

RValue* RValue_ElementCell(const RValue& v, CScriptObject** holder)
{
    if (holder) *holder = nullptr;
    if (RValue_Kind(v) != RVK_Ptr || !v.ptr || v.flags != g_ElementRefStamp) return nullptr;
    // Newest first: the pointer in use is nearly always the last one handed out.
    for (uint32_t k = 1; k <= 64; ++k)
    {
        const IssuedElement& e = g_issuedElements[(g_nextIssued - k) % 64];
        if (e.cell != v.ptr) continue;
        CScriptObject* owner = GC_FindArrayOwner(e.array);
        if (!owner) continue;
        const RefArray* a = e.array;
        if (a->items && e.cell >= a->items && e.cell < a->items + a->length)
        {
            if (holder) *holder = owner;
            return e.cell;
        }
    }
    return nullptr;
}

bool RValue_IndexArray(RValue* result, RValue* v, CScriptObject* self, int32_t index, bool write, bool grow)
{
    if (index == ARRAY_INDEX_NONE)
    {
        if (v->kind == RVK_Struct && v->pObj && v->pObj->m_objectKind == OBJK_Property)
        {
            RValue_Fetch(result, v, self, index);
            return true;
        }
        if (v->kind == RVK_Array && v->pArr && g_ArrayCopyOnWrite && v->pArr->ownerTag == 0)
            v->pArr->ownerTag = VM_ArrayOwner;
        RValue_Copy(result, v);
        return true;
    }
    uint32_t k = RValue_Kind(*v);
    if (k != RVK_Array && write)
    {
        // Made before the value changes kind: the creation may collect, and the
        // collector must not read the old payload as an array.
        RefArray* made = RefArray_Create();
        if (RValue_IsCounted(*v)) RValue_Free(v);
        v->kind = (v->kind & ~RVK_MASK) | RVK_Array;
        v->pArr = made;
        if (v->pArr) GC_WriteBarrier(GC_HolderOrGlobal(VM_IndexContainer), v->pArr->owner);
        k = RVK_Array;
    }
    if (k == RVK_Array)
    {
        RefArray* a = v->pArr;
        if (a && a->ownerTag == 0) a->ownerTag = VM_ArrayOwner;
        if (index >= 0 && a)
        {
            if (write && grow && g_ArrayCopyOnWrite && a->ownerTag != VM_ArrayOwner)
            {
                RefArray* copy = RefArray_Copy(a, VM_ArrayOwner, 0, 0x7FFFFFFF);
                if (copy)
                {
                    v->pArr = a = copy;
                    GC_WriteBarrier(GC_HolderOrGlobal(VM_IndexContainer), copy->owner);
                }
            }
            if (write && grow && index >= a->length && index < INT32_MAX)
            {
                if (!RefArray_GrowFor(a, index + 1)) return false;
                a->length = index + 1;
            }
            if (index < a->length && a->items)
            {
                RValue* element = &a->items[index];
                if (!write)
                {
                    RValue_Fetch(result, element, self, index);
                    g_pArrayLastWritten = nullptr;
                }
                else
                {
                    if (RValue_Kind(*element) != RVK_Array)
                    {
                        // Made first, as above.
                        RefArray* made = RefArray_Create();
                        if (RValue_IsCounted(*element)) RValue_Free(element);
                        element->flags = 0;
                        element->kind = RVK_Array;
                        element->pArr = made;
                        if (element->pArr) GC_WriteBarrier(a->owner, element->pArr->owner);
                    }
                    if (RValue_IsCounted(*result)) RValue_Free(result);
                    result->ptr = element;
                    result->flags = g_ElementRefStamp;
                    result->kind = RVK_Ptr;
                    NoteElementPointer(element, a);
                    g_pArrayLastWritten = a->owner;
                }
                return true;
            }
        }
        IndexError(index, a ? a->length : 0);
        if (RValue_IsCounted(*result)) RValue_Free(result);
        result->kind = (result->kind & ~RVK_MASK) | RVK_Number;
        result->val = 0;
        return false;
    }
    if (v->kind == RVK_Struct && v->pObj && v->pObj->m_objectKind == OBJK_Property)
    {
        RValue_Fetch(result, v, self, index);
        return true;
    }
    VM_Error("trying to index a variable which is not an array");
    RValue_Fetch(result, v, self, index);
    return true;
}

// [SECTION] Typed handles and kind names -----------------------------------------------------

namespace
{
struct RefType
{
    const char* name;
    uint32_t code;
};
// Both lookups walk the table from the top.
constexpr RefType kRefTypes[] = {
    {"instance", 0x4000001},
    {"ds_list", 0x2000001},
    {"ds_map", 0x2000002},
    {"ds_grid", 0x2000004},
    {"ds_queue", 0x2000008},
    {"ds_stack", 0x2000010},
    {"ds_priority", 0x2000020},
    {"object", 0x1000000},
    {"sprite", 0x1000001},
    {"sound", 0x1000002},
    {"room", 0x1000003},
    {"path", 0x1000004},
    {"script", 0x1000005},
    {"font", 0x1000006},
    {"timeline", 0x1000007},
    {"shader", 0x1000008},
    {"sequence", 0x1000009},
    {"animcurve", 0x100000A},
    {"particle_system_resource", 0x100000B},
    {"dbgref", 0x4000002},
    {"particle_system_instance", 0x4000004},
    {"particle_emitter", 0x4000008},
    {"particle_type", 0x4000010},
    {"buffer", 0x8000001},
    {"vertex_buffer", 0x8000002},
    {"vertex_format", 0x8000003},
    {"surface", 0x8000004},
    {"time_source", 0x8000005},
    {"layer", 0x8000006},
    {"flexpanel", 0x8000007},
    {"tilemap", 0x100000C},
    {"tileset", 0x100000D},
};
static_assert(sizeof(kRefTypes) / sizeof(kRefTypes[0]) == 32);

constexpr const char* kKindNames[16] = {"number", "string", "array", "ptr",   "vec3",  "undefined", "struct",   "int32",
                                        "vec4",   "vec44",  "int64", "accessor", "null", "bool",      "iterator", "ref"};
} // namespace

const char* Ref_GetTypeName(int32_t code)
{
    for (const RefType& t : kRefTypes)
        if (t.code == (uint32_t)code) return t.name;
    return "unknown";
}

int32_t Ref_FindType(const char* name)
{
    if (name)
        for (const RefType& t : kRefTypes)
            if (strcmp(t.name, name) == 0) return (int32_t)t.code;
    return (int32_t)0xFFFFFFFF;
}

const char* RValue_GetKindName(const RValue* v)
{
    uint32_t k = RValue_Kind(*v);
    if (k == RVK_Struct && v->pObj && v->pObj->m_objectKind == OBJK_Method) return "method";
    return k < 16 ? kKindNames[k] : "unknown";
}

// [SECTION] Release and copy -------------------------------------------------------------------

void RValue_Free(RValue* v)
{
    switch (RValue_Kind(*v))
    {
    case RVK_String:
        RefString_Release(v->pStr);
        v->pStr = nullptr;
        break;
    case RVK_Array:
        if (g_ArrayCopyOnWrite && v->pArr)
        {
            v->pArr->refCount--;
            if (v->pArr->ownerTag == 0) v->pArr->ownerTag = VM_ArrayOwner;
        }
        break;
    case RVK_Ptr:
        if ((v->flags & RVF_OWNS_NATIVE) && v->ptr)
        {
            struct NativeReleasable
            {
                virtual ~NativeReleasable() = default;
                virtual void Release() = 0;
            };
            static_cast<NativeReleasable*>(v->ptr)->Release();
        }
        break;
    default: break;
    }
}

void RValue_CopyRefPayload(RValue* dst, const RValue* src)
{
    switch (RValue_Kind(*src))
    {
    case RVK_String:
        dst->pStr = src->pStr;
        RefString_AddRef(dst->pStr);
        break;
    case RVK_Array:
        dst->pArr = src->pArr;
        if (dst->pArr)
        {
            if (g_ArrayCopyOnWrite)
            {
                dst->pArr->refCount++;
                if (dst->pArr->ownerTag == 0) dst->pArr->ownerTag = VM_ArrayOwner;
            }
            GC_WriteBarrier(GC_TopRoot(), dst->pArr->owner);
        }
        break;
    case RVK_Struct:
        dst->pObj = src->pObj;
        if (dst->pObj) GC_WriteBarrier(GC_TopRoot(), dst->pObj);
        break;
    default: break;
    }
}

void RValue_Copy(RValue* dst, const RValue* src)
{
    if (dst == src) return;
    // Take the new reference before dropping the old one: the source may be owned
    // by what the destination releases.
    RValue tmp;
    tmp.flags = src->flags;
    tmp.kind = src->kind;
    if (RValue_IsCounted(*src))
        RValue_CopyRefPayload(&tmp, src);
    else
    {
        if (RValue_Kind(*src) == RVK_Undefined)
        {
            uint32_t dk = RValue_Kind(*dst);
            if (dk == RVK_Array && dst->pArr) GC_TouchObject(dst->pArr->owner);
            else if ((dk == RVK_Struct || dk == RVK_Accessor) && dst->pObj) GC_TouchObject(dst->pObj);
        }
        tmp.v64 = src->v64;
    }
    if (RValue_IsCounted(*dst)) RValue_Free(dst);
    *dst = tmp;
}

// [SECTION] String constructors --------------------------------------------------------------------

void RValue_MakeString(RValue* v, const char* text)
{
    v->kind = RVK_String;
    v->pStr = RefString_Create(text);
}

void RValue_SetString(RValue* v, const char* text)
{
    if (RValue_IsCounted(*v)) RValue_Free(v);
    v->flags = 0;
    RValue_MakeString(v, text);
}

void RValue_MakeConstString(RValue* v, const char* text)
{
    v->kind = RVK_String;
    v->pStr = RefString_CreateConst(text);
}

void RValue_SetStringRecord(RValue* v, RefString* record)
{
    RefString_AddRef(record);
    if (RValue_IsCounted(*v)) RValue_Free(v);
    v->flags = 0;
    v->kind = RVK_String;
    v->pStr = record;
}

// A slot holding a property object (object kind 4) runs its routines (Code_Property).
void RValue_Assign(RValue* slot, const RValue* source, CScriptObject* self, int32_t index)
{
    if (Property_IsObject(slot)) Property_Assign(slot, source, self, index);
    else RValue_Copy(slot, source);
}
void RValue_Fetch(RValue* destination, RValue* slot, CScriptObject* self, int32_t index)
{
    if (Property_IsObject(slot)) Property_Fetch(destination, slot, self, index);
    else RValue_Copy(destination, slot);
}

// [SECTION] Code blocks and the code table ----------------------------------------------------------------

CCodeBlock* g_pFirstCodeBlock = nullptr;
int32_t g_CodeBlockCount = 0;

static CCodeBlock** g_pCodeTable = nullptr;
static int32_t g_CodeTableCount = 0;
static int32_t g_CodeTableCapacity = 0;

static bool InArchive(const uint8_t* p, size_t n)
{
    const CodeArchiveInfo& a = g_CodeArchive;
    return a.base && p >= a.base && p <= a.end && n <= (size_t)(a.end - p);
}

static const char* ArchiveName(uint32_t offset)
{
    if (offset == 0 || !InArchive(g_CodeArchive.base + offset, 1)) return nullptr;
    const char* s = (const char*)g_CodeArchive.base + offset;
    // The text must end inside the archive.
    if (!memchr(s, 0, (size_t)((const char*)g_CodeArchive.end - s))) return nullptr;
    return s;
}

const CodeStringOverride* g_pCodeStringOverride = nullptr;

const char* Code_GetString(int32_t index, int32_t* length)
{
    if (const CodeStringOverride* o = g_pCodeStringOverride)
    {
        if (index < 0 || index >= o->count) return nullptr;
        if (length) *length = o->lengths[index];
        return o->texts[index];
    }
    if (index < 0 || index >= g_StringTable.count || !g_StringTable.offsets) return nullptr;
    uint32_t off = Words_ReadU32(g_StringTable.offsets + 4 * (size_t)index);
    // The reader checked every entry: a length word, the text and its NUL in range.
    if (off == 0) return nullptr;
    if (length) *length = (int32_t)Words_ReadU32(g_CodeArchive.base + off);
    return (const char*)g_CodeArchive.base + off + 4;
}

// The table's texts as shared string records, made on first use. The table holds
// one count of each, so no script's release frees one while the archive is loaded;
// strings are never changed in place, so sharing one is not visible to scripts.
namespace
{
RefString** g_stringRecords = nullptr;
int32_t g_stringRecordCount = 0;
const uint8_t* g_stringRecordsOf = nullptr; // the table they were made for
} // namespace

RefString* Code_GetStringRecord(int32_t index, bool* found)
{
    int32_t len = 0;
    const char* text = Code_GetString(index, &len);
    *found = text != nullptr;
    if (!text) return nullptr;
    if (g_pCodeStringOverride) return RefString_CreateLen(text, (size_t)len);
    if (g_stringRecordsOf != g_StringTable.offsets || g_stringRecordCount != g_StringTable.count)
    {
        Code_FreeStringRecords();
        g_stringRecords = (RefString**)MemMgr_Alloc(sizeof(RefString*) * (size_t)g_StringTable.count);
        if (g_stringRecords)
        {
            g_stringRecordCount = g_StringTable.count;
            g_stringRecordsOf = g_StringTable.offsets;
        }
    }
    // Without the table's memory each use gets a string of its own.
    if (!g_stringRecords) return RefString_CreateLen(text, (size_t)len);
    RefString*& record = g_stringRecords[index];
    if (!record)
    {
        RefString* made = RefString_CreateLen(text, (size_t)len);
        // A record left empty by a failed copy is not kept: the next use tries again.
        if (!made || made->Length() != len) return made;
        record = made;
    }
    RefString_AddRef(record);
    return record;
}

void Code_FreeStringRecords()
{
    for (int32_t i = 0; i < g_stringRecordCount; ++i) RefString_Release(g_stringRecords[i]);
    MemMgr_Free(g_stringRecords);
    g_stringRecords = nullptr;
    g_stringRecordCount = 0;
    g_stringRecordsOf = nullptr;
}

CCodeBlock::CCodeBlock(int32_t codeIndex, bool secondForm)
{
    m_kind = secondForm ? 2 : 1;
    m_codeIndex = codeIndex & 0x7FFFFFFF;
    m_flags = (uint32_t)codeIndex & 0x80000000u;
    m_value.v64 = 0;
    m_value.flags = 0;
    m_value.kind = RVK_Unset;

    const CodeArchiveInfo& a = g_CodeArchive;
    if (m_codeIndex < a.entryCount)
    {
        const uint8_t* entry = a.base + Words_ReadU32(a.entryOffsets + 4 * (size_t)m_codeIndex);
        // The archive reader checked every entry's fixed fields and bytecode range.
        m_pName = ArchiveName(Words_ReadU32(entry));
        int32_t length = (int32_t)Words_ReadU32(entry + 4);
        const uint8_t* code;
        int32_t locals = 0, argWord = 0;
        if (a.newFormat)
        {
            const uint16_t l = Words_ReadU16(entry + 8), w = Words_ReadU16(entry + 10);
            locals = l;
            argWord = w;
            code = entry + 12 + Words_ReadI32(entry + 12);
            m_localsCount = l;
            m_argCount = w & 0x1FFF;
            m_startOffset = (int32_t)Words_ReadU32(entry + 16);
            m_flags |= (uint32_t)(w >> 13) & 7;
        }
        else
            code = entry + 8;
        // Code is executed in place; only a misaligned block is copied, so that every
        // word read is an aligned one.
        const uint32_t* words = (const uint32_t*)code;
        bool owns = false;
        if (((uintptr_t)code & 3) != 0 && length > 0)
        {
            uint32_t* copy = (uint32_t*)MemMgr_AllocNoClear((size_t)length + 4);
            if (copy)
            {
                memcpy(copy, code, (size_t)length);
                words = copy;
                owns = true;
            }
            else
                length = 0;
        }
        void* mem = MemMgr_Alloc(sizeof(VMBuffer));
        if (mem) m_pVM = new (mem) VMBuffer(length & ~3, locals, argWord, words, owns);
        else if (owns) MemMgr_Free((void*)words);

        if (m_codeIndex < a.debugCount)
        {
            if (a.debugSources) m_pSource = a.debugSources[m_codeIndex];
            const uint32_t* pos = a.debugPositions ? a.debugPositions[m_codeIndex] : nullptr;
            if (pos)
            {
                void* pm = MemMgr_Alloc(sizeof(VMBuffer));
                if (pm) m_pPositions = new (pm) VMBuffer((int32_t)(pos[0] * 4), 0, 0, pos + 1, false);
            }
        }
    }
    else
        m_pSource = "";
    m_pSource2 = m_pSource;
    m_pNext = g_pFirstCodeBlock;
    g_pFirstCodeBlock = this;
    ++g_CodeBlockCount;
}

CCodeBlock::~CCodeBlock()
{
    for (CCodeBlock** pp = &g_pFirstCodeBlock; *pp; pp = &(*pp)->m_pNext)
        if (*pp == this)
        {
            *pp = m_pNext;
            --g_CodeBlockCount;
            break;
        }
    if (m_pVM)
    {
        m_pVM->~VMBuffer();
        MemMgr_Free(m_pVM);
    }
    // The position table lies in the debug file; its holder goes with the block.
    if (m_pPositions)
    {
        m_pPositions->~VMBuffer();
        MemMgr_Free(m_pPositions);
    }
    if (RValue_IsCounted(m_value)) RValue_Free(&m_value);
    GC_FreeObject(m_pStatic, 0);
}

int32_t Code_AddBlock(int32_t codeIndex, bool secondForm)
{
    if (g_CodeTableCount >= g_CodeTableCapacity)
    {
        int32_t cap = g_CodeTableCapacity == 0 ? g_CodeArchive.entryCount : (g_CodeTableCapacity * 3 + 1) / 2;
        if (cap <= g_CodeTableCount) cap = g_CodeTableCount + 1;
        CCodeBlock** t = (CCodeBlock**)MemMgr_ReAlloc(g_pCodeTable, sizeof(CCodeBlock*) * (size_t)cap);
        if (!t) return -1;
        g_pCodeTable = t;
        g_CodeTableCapacity = cap;
    }
    CCodeBlock* block = nullptr;
    if (codeIndex != -1 && g_CodeArchive.haveCode)
    {
        void* mem = MemMgr_Alloc(sizeof(CCodeBlock));
        if (mem) block = new (mem) CCodeBlock(codeIndex, secondForm);
    }
    g_pCodeTable[g_CodeTableCount] = block;
    return g_CodeTableCount++;
}

CCodeBlock* Code_GetBlock(int32_t position)
{
    if (position < 0 || position >= g_CodeTableCount) return nullptr;
    return g_pCodeTable[position];
}

int32_t Code_TableCount() { return g_CodeTableCount; }
int32_t Code_TableCapacity() { return g_CodeTableCapacity; }

void Code_FreeTable()
{
    for (int32_t i = 0; i < g_CodeTableCount; ++i)
        if (CCodeBlock* b = g_pCodeTable[i])
        {
            b->~CCodeBlock();
            MemMgr_Free(b);
        }
    MemMgr_Free(g_pCodeTable);
    g_pCodeTable = nullptr;
    g_CodeTableCount = g_CodeTableCapacity = 0;
}
