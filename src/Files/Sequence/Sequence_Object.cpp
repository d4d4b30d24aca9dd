// The sequence object base, the version counter and the property binding (see the
// header).
#include "Files/Sequence/Sequence_Object.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

namespace
{
// Versions are handed out from here through Sequence_NewVersion. With the first value at 1, a
// caller that passes 0 to ChangedSince is told that every object has changed.
int32_t g_SequenceVersion = 1;

// The index a property routine was handed (after `at` arguments); ARRAY_INDEX_NONE
// when none.
int32_t IndexArg(RValue** args, int32_t at)
{
    // Only an Int64 argument counts as an index; a value of another kind, a Real included, is
    // treated as no index at all. The argument count is not consulted, so args needs a readable
    // slot at this position, null when nothing was passed.
    if (!args || !args[at] || RValue_Kind(*args[at]) != RVK_Int64) return ARRAY_INDEX_NONE;
    return (int32_t)args[at]->v64;
}

void SetReal(RValue* r, double d)
{
    // A counted value holds a reference, which has to be dropped before the slot is overwritten.
    if (RValue_IsCounted(*r)) RValue_Free(r);
    *r = RValue_Real(d);
}

SequenceObjectBase* Owner(const SequenceProperty& row, CScriptObject* self)
{
    // The kind must match the row exactly, and the cast below rests on that check. On null the
    // callers return without touching the result or the object.
    if (!self || self->m_objectKind != row.ownerKind) return nullptr;
    return static_cast<SequenceObjectBase*>(self);
}

void Changed(const SequenceProperty& row, SequenceObjectBase* obj)
{
    if (row.changed) row.changed(obj);
}

void ReadList(const SequenceProperty& row, SequenceObjectBase* obj, RValue* r, int32_t index)
{
    SequenceProperty_ReadList(row, (const SequenceObjectList*)row.field(obj), r, index);
}

void StoreReal(const SequenceProperty& row, float* field, double v)
{
    // The negated comparison is also true for NaN, which a plain v < 0 would let through into the
    // field.
    if (row.clamp == SequenceClamp::AtLeastZero && !(v >= 0)) v = 0;
    *field = (float)v;
}
} // namespace

void SequenceProperty_SetReal(RValue* r, double d)
{
    SetReal(r, d);
}

void SequenceProperty_ReadList(const SequenceProperty& row, const SequenceObjectList* list, RValue* r,
                               int32_t index)
{
    // A missing list reads as -1, while a list that exists but is empty reads as an empty array.
    if (!list)
    {
        SetReal(r, -1);
        return;
    }
    const int32_t n = (int32_t)list->size();
    if (index != ARRAY_INDEX_NONE)
    {
        // With three entries, 0 to 2 are accepted; -2 or 3 raises the error and leaves r as it
        // was.
        if (index < 0 || index >= n)
        {
            VM_Error(row.list->readIndexMessage, index, n);
            return;
        }
        SequenceValue_Set(r, (*list)[(size_t)index]);
        return;
    }
    RefArray* a = RefArray_Create();
    if (!a) return;
    a->ownerTag = VM_ArrayOwner;
    if (n > 0 && !RefArray_Reserve(a, n)) return;
    a->length = n;
    // SequenceValue_Set looks at the old value of each slot before overwriting it, so the slots
    // must already hold valid values here.
    for (int32_t i = 0; i < n; ++i)
        SequenceValue_Set(RefArray_GetItem(a, i), (*list)[(size_t)i]);
    // The old result is released only once the array is complete, so a failed allocation above
    // leaves it untouched.
    if (RValue_IsCounted(*r)) RValue_Free(r);
    r->flags = 0;
    r->kind = RVK_Array;
    r->pArr = a;
}

namespace
{
void WriteList(const SequenceProperty& row, SequenceObjectBase* obj, const RValue* value, int32_t index)
{
    SequenceObjectList* list = (SequenceObjectList*)row.field(obj);
    if (!list) return;
    const SequenceListSpec& spec = *row.list;
    if (index != ARRAY_INDEX_NONE)
    {
        // The element's kind is checked before the index, so a wrong object at a wrong index
        // reports the parameter message.
        SequenceObjectBase* item = SequenceValue_Object(value, spec.elementKind);
        if (!item)
        {
            VM_Error("%s", spec.parameterMessage);
            return;
        }
        const int32_t n = (int32_t)list->size();
        // With n = 3, indexes 0 to 2 replace an entry, 3 appends and 4 is refused. The list
        // therefore never gets gaps.
        if (index < 0 || index > n)
        {
            VM_Error(spec.indexMessage, index);
            return;
        }
        if (index == n)
            list->push_back(item);
        else
        {
            SequenceObjectBase* old = (*list)[(size_t)index];
            (*list)[(size_t)index] = item;
            // The same object may sit in the list more than once, so the replaced one is released
            // only when no other entry still holds it. Writing an object over itself releases
            // nothing.
            if (old != item && std::find(list->begin(), list->end(), old) == list->end()) SequenceObject_Release(old);
        }
        // The list is plain C++ memory, so the collector has to be told that obj now refers to
        // item.
        GC_WriteBarrier(obj, item);
        Changed(row, obj);
        return;
    }
    // A whole-list write of anything but an array is ignored, without a message and without
    // running the row's change routine.
    if (RValue_Kind(*value) != RVK_Array) return;
    RefArray* a = value->pArr;
    const int32_t n = RefArray_GetLength(a);
    if (n > 0 && !a->items)
    {
        VM_Error("%s", spec.invalidArrayMessage);
        return;
    }
    // Every entry first: a bad one leaves the list as it was.
    SequenceObjectList next;
    next.reserve((size_t)n);
    for (int32_t i = 0; i < n; ++i)
    {
        SequenceObjectBase* item = SequenceValue_Object(RefArray_GetItem(a, i), spec.elementKind);
        if (!item)
        {
            VM_Error(spec.entryMessage, i);
            return;
        }
        next.push_back(item);
    }
    SequenceObjectList old;
    // The previous entries are set aside so that they can be compared with the new list. An object
    // found in both, as after a reorder, is kept.
    old.swap(*list);
    *list = std::move(next);
    for (SequenceObjectBase* item : *list)
        GC_WriteBarrier(obj, item);
    for (SequenceObjectBase* gone : old)
        if (std::find(list->begin(), list->end(), gone) == list->end()) SequenceObject_Release(gone);
    Changed(row, obj);
}
} // namespace

int32_t Sequence_GetVersion()
{
    return g_SequenceVersion;
}

int32_t Sequence_NewVersion()
{
    // The caller gets the value from before the increment: at 7 it receives 7 and the counter
    // stands at 8.
    return g_SequenceVersion++;
}

SequenceObjectBase::SequenceObjectBase() : CScriptObject(0, RVK_Unset)
{
    GC_RegisterObject(this);
    // Both stamps take the value from before the increment, so a new object is already behind the
    // counter and its first ChangedSince call runs Refresh.
    m_changeVersion = m_refreshStamp = Sequence_NewVersion();
    // Owner and SequenceValue_Object decide by this kind, so a derived class has to set its own in
    // its constructor, which runs after this one.
    m_objectKind = SEQK_BASE;
}

// Whoever deletes the object (its owner or the collector), a weak reference to it
// reads as gone afterwards instead of pointing at freed memory.
SequenceObjectBase::~SequenceObjectBase()
{
    CScriptObject::ClearWeakRefs();
}

void SequenceObjectBase::Free(int32_t mode)
{
    // Set before the delete, so that OwnsChildren answers false while the destructors run and
    // children the collector also frees are not deleted twice.
    m_freedByCollector = true;
    FreeMembers(mode, nullptr);
    delete this;
}

void SequenceObjectBase::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    m_freedByCollector = true;
    FreeMembers(mode, lists);
    delete this;
}

bool SequenceObjectBase::ChangedSince(int32_t version)
{
    if (m_refreshStamp < Sequence_GetVersion())
    {
        Refresh();
        // The counter is read again after Refresh, so versions handed out during the refresh do
        // not trigger another one on the next call.
        m_refreshStamp = Sequence_GetVersion();
    }
    // The comparison is strict: an object changed at 5 answers true for 4 and false for 5.
    return m_changeVersion > version;
}

void SequenceValue_Set(RValue* r, CScriptObject* obj)
{
    if (RValue_IsCounted(*r)) RValue_Free(r);
    *r = RValue_Undefined();
    // A null obj still makes a struct value, which SequenceValue_Object later turns down.
    r->kind = RVK_Struct;
    r->pObj = obj;
}

SequenceObjectBase* SequenceValue_Object(const RValue* v, int32_t kind)
{
    if (!v || RValue_Kind(*v) != RVK_Struct || !v->pObj || v->pObj->m_objectKind != kind) return nullptr;
    return static_cast<SequenceObjectBase*>(v->pObj);
}

void SequenceObject_Release(SequenceObjectBase* obj)
{
    // Null is accepted, so callers can pass an empty entry straight on.
    if (obj && !g_GCActive) delete obj;
}

void SequenceProperty_Read(const SequenceProperty& row, CScriptObject* self, RValue* r, int32_t, RValue** args)
{
    SequenceObjectBase* obj = Owner(row, self);
    if (!obj) return;
    const int32_t index = IndexArg(args, 0);
    // List and custom rows interpret the index themselves; the scalar kinds below refuse one.
    if (row.kind == SequencePropertyKind::List)
    {
        ReadList(row, obj, r, index);
        return;
    }
    if (row.kind == SequencePropertyKind::Custom)
    {
        if (row.read) row.read(row, obj, r, index);
        return;
    }
    if (index != ARRAY_INDEX_NONE)
    {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    void* field = row.field(obj);
    if (!field)
    {
        SetReal(r, -1);
        return;
    }
    switch (row.kind)
    {
    case SequencePropertyKind::Real: SetReal(r, *(float*)field); break;
    case SequencePropertyKind::Int:
        if (row.int32Result)
        {
            // This branch writes the value by hand instead of going through SetReal, so it has to
            // release the old result itself.
            if (RValue_IsCounted(*r)) RValue_Free(r);
            *r = RValue_Undefined();
            r->kind = RVK_Int32;
            r->v32 = *(int32_t*)field;
        }
        else
            SetReal(r, *(int32_t*)field);
        break;
    case SequencePropertyKind::Flag: SetReal(r, *(uint8_t*)field ? 1.0 : 0.0); break;
    case SequencePropertyKind::Object:
        if (SequenceObjectBase* o = *(SequenceObjectBase**)field)
            SequenceValue_Set(r, o);
        else
            SetReal(r, -1);
        break;
    case SequencePropertyKind::Text:
    {
        // A text field that was never set is null and reads as an empty string.
        const char* text = *(char**)field;
        if (RValue_IsCounted(*r)) RValue_Free(r);
        *r = RValue_Undefined();
        RValue_SetString(r, text ? text : "");
        break;
    }
    case SequencePropertyKind::List:
    case SequencePropertyKind::Custom: break;
    }
}

void SequenceProperty_Write(const SequenceProperty& row, CScriptObject* self, int32_t argc, RValue** args)
{
    SequenceObjectBase* obj = Owner(row, self);
    // args[0] is the new value and args[1] the optional index. A wrong owner or a missing value
    // makes the write do nothing.
    if (!obj || argc < 1 || !args[0]) return;
    const int32_t index = IndexArg(args, 1);
    const RValue* value = args[0];
    if (row.kind == SequencePropertyKind::List)
    {
        WriteList(row, obj, value, index);
        return;
    }
    if (row.kind == SequencePropertyKind::Custom)
    {
        if (row.write) row.write(row, obj, value, index);
        return;
    }
    if (index != ARRAY_INDEX_NONE)
    {
        VM_Error("trying to index a property which is not an array");
        return;
    }
    void* field = row.field(obj);
    if (!field) return;
    switch (row.kind)
    {
    case SequencePropertyKind::Real: StoreReal(row, (float*)field, RValue_ToReal(value)); break;
    case SequencePropertyKind::Int:
    {
        const int32_t v = RValue_ToInt32(value);
        // The unsigned comparison covers both ends at once. With highest = 2, 0 to 2 are stored
        // and 3 is refused, as is -1, which becomes 4294967295. A refused value skips the change
        // routine.
        if (row.ranged && (uint32_t)v > row.highest)
        {
            g_ConsoleOutput.Output(row.rangeMessage, RValue_ToReal(value));
            return;
        }
        *(int32_t*)field = v;
        break;
    }
    case SequencePropertyKind::Flag: *(uint8_t*)field = RValue_ToBool(value) ? 1 : 0; break;
    case SequencePropertyKind::Text:
    {
        const char* text = VXGS(value, 0);
        const size_t n = strlen(text) + 1;
        // The copy is made before the old text is freed: the new text may come from that same
        // field, and a failed allocation must leave the old text in place.
        char* copy = (char*)MemMgr_Alloc(n);
        if (!copy) return;
        memcpy(copy, text, n);
        MemMgr_Free(*(char**)field);
        *(char**)field = copy;
        break;
    }
    case SequencePropertyKind::List:
    case SequencePropertyKind::Object:
    // Object rows are read-only here: a write returns without storing or reporting a change.
    case SequencePropertyKind::Custom: return;
    }
    // Reached only after a store, even when the stored value equals the old one.
    Changed(row, obj);
}
