// Script-defined debug views (see the header).
#include "Files/Debug/Debug_View.h"

#include "Files/Code/Code_BuiltinVariable.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

DbgViewRoot g_DbgViews;

// =============================================================================
// [SECTION] references
// =============================================================================

namespace
{
struct RefTable
{
    DbgRef** slots = nullptr;
    int32_t count = 0, capacity = 0;
};
RefTable s_refs;

// The first empty slot, else appended; the capacity grows by half of max(count, 10).
int32_t Insert(DbgRef* ref)
{
    for (int32_t i = 0; i < s_refs.count; ++i)
        if (!s_refs.slots[i])
        {
            s_refs.slots[i] = ref;
            return i;
        }
    if (s_refs.count >= s_refs.capacity)
    {
        const int32_t base = s_refs.count > 10 ? s_refs.count : 10;
        const int32_t capacity = base + base / 2;
        DbgRef** grown = (DbgRef**)MemMgr_ReAlloc(s_refs.slots, sizeof(DbgRef*) * (size_t)capacity);
        if (!grown)
        {
            delete ref;
            return -1;
        }
        s_refs.slots = grown;
        s_refs.capacity = capacity;
    }
    s_refs.slots[s_refs.count] = ref;
    return s_refs.count++;
}

std::string WithIndex(const std::string& name, int32_t index)
{
    return index >= 0 ? name + "@" + std::to_string(index) : name;
}

CWeakRef* Hold(CScriptObject* object)
{
    CWeakRef* weak = CWeakRef::Create(object);
    if (weak) GC_AddRoot(weak);
    return weak;
}

bool ReadIndex(const DbgRef* ref, int32_t* index)
{
    RValue v = RValue_Undefined();
    if (!DbgRef_Read(ref, &v)) return false;
    *index = RValue_ToInt32(&v);
    RValue_Free(&v);
    return true;
}

// Element index of an array value, false (and nothing raised or left pending for
// the interpreter) when the value is no array or the index is outside it: the
// overlay reads references in the middle of drawing, where a script error has
// nowhere to go.
bool ReadArrayElement(RValue* array, int32_t index, RValue* out)
{
    if (RValue_Kind(*array) != RVK_Array || !array->pArr || index < 0 || index >= array->pArr->length) return false;
    return RValue_IndexArray(out, array, nullptr, index, false, false);
}

// An id that names a built-in or a script variable: a number a script passed
// for one may name neither, and writing it would make a member no code can name.
bool KnownVariable(int32_t id)
{
    return (id >= 0 && id < VM_BuiltinCount()) || (id >= 100000 && id - 100000 < Variable_NameCount());
}

// No element, or one an array can hold: a negative one would be a script error
// raised from the middle of the overlay's drawing.
bool WritableIndex(int32_t index)
{
    return index == DBGREF_NO_INDEX || index >= 0;
}

// A variable of the holder, or an element of it, read as quietly.
bool ReadVariable(CScriptObject* holder, int32_t variableId, int32_t index, RValue* out)
{
    if (!KnownVariable(variableId)) return false;
    // An instance's built-in array variables take their index themselves.
    const bool builtin = holder->m_objectKind == OBJK_Instance && variableId >= 0 &&
                         variableId < VM_BuiltinInstanceCount();
    if (index == DBGREF_NO_INDEX || builtin) return Variable_GetValue(holder, variableId, index, out, false);
    RValue whole = RValue_Undefined();
    if (!Variable_GetValue(holder, variableId, DBGREF_NO_INDEX, &whole, false)) return false;
    const bool ok = ReadArrayElement(&whole, index, out);
    if (RValue_IsCounted(whole)) RValue_Free(&whole);
    return ok;
}

// The holder and element index of a reference without a parent; false when the
// holder has been collected or the index reference cannot be read. A destroyed
// instance waits for the room to remove it and the collector to free it: it is
// gone for the overlay already, so its controls do not edit it meanwhile.
bool RootTarget(const DbgRef* ref, CScriptObject** holder, int32_t* index)
{
    *holder = ref->object ? ref->object->m_target : nullptr;
    *index = ref->arrayIndex;
    if (*holder && (*holder)->m_objectKind == OBJK_Instance && !(*holder)->InstanceAlive()) return false;
    return *holder && (!ref->indexRef || ReadIndex(ref->indexRef, index));
}
} // namespace

int32_t DbgRef_Create(const char* name, CScriptObject* object, int32_t variableId, int32_t index)
{
    if (!object) return -1;
    DbgRef* r = new DbgRef;
    if (!r) return -1;
    r->object = Hold(object);
    r->variableId = variableId;
    r->arrayIndex = index;
    r->name = WithIndex(name ? name : "", index);
    return Insert(r);
}

int32_t DbgRef_CreateIndexedByRef(const char* name, CScriptObject* object, int32_t variableId, int32_t indexRef)
{
    DbgRef* by = DbgRef_Get(indexRef);
    if (!object || !by) return -1;
    DbgRef* r = new DbgRef;
    if (!r) return -1;
    r->object = Hold(object);
    r->variableId = variableId;
    r->indexRef = by;
    r->name = std::string(name ? name : "") + "@" + by->name;
    return Insert(r);
}

int32_t DbgRef_FromParent(int32_t parent, int32_t index)
{
    DbgRef* p = DbgRef_Get(parent);
    if (!p) return -1;
    DbgRef* r = new DbgRef;
    if (!r) return -1;
    r->parent = p;
    r->arrayIndex = index;
    r->name = WithIndex(p->name, index);
    return Insert(r);
}

int32_t DbgRef_FromParentMember(int32_t parent, int32_t variableId, int32_t index)
{
    const int32_t slot = DbgRef_FromParent(parent, index);
    if (DbgRef* r = DbgRef_Get(slot))
    {
        r->variableId = variableId;
        const char* member = Variable_GetName(variableId);
        r->name = WithIndex(r->parent->name + "." + (member ? member : ""), index);
    }
    return slot;
}

int32_t DbgRef_FromParentIndexedByRef(int32_t parent, int32_t indexRef)
{
    DbgRef* p = DbgRef_Get(parent);
    DbgRef* by = DbgRef_Get(indexRef);
    if (!p || !by) return -1;
    DbgRef* r = new DbgRef;
    if (!r) return -1;
    r->parent = p;
    r->indexRef = by;
    r->name = p->name + "@" + by->name;
    return Insert(r);
}

int32_t DbgRef_Copy(int32_t slot)
{
    const DbgRef* from = DbgRef_Get(slot);
    if (!from) return -1;
    DbgRef* r = new DbgRef;
    if (!r) return -1;
    *r = *from;
    if (from->object) r->object = Hold(from->object->m_target);
    return Insert(r);
}

DbgRef* DbgRef_Get(int32_t slot)
{
    return slot >= 0 && slot < s_refs.count ? s_refs.slots[slot] : nullptr;
}

int32_t DbgRef_Count()
{
    return s_refs.count;
}
int32_t DbgRef_Capacity()
{
    return s_refs.capacity;
}

bool DbgRef_Read(const DbgRef* ref, RValue* out)
{
    if (!ref) return false;
    if (ref->parent)
    {
        RValue parent = RValue_Undefined();
        if (!DbgRef_Read(ref->parent, &parent)) return false;
        bool ok = false;
        int32_t index = ref->arrayIndex;
        if (ref->indexRef && !ReadIndex(ref->indexRef, &index)) index = -1;
        if (RValue_Kind(parent) == RVK_Array && index >= 0 && ref->variableId < 0)
            ok = ReadArrayElement(&parent, index, out);
        else if (RValue_Kind(parent) == RVK_Struct && parent.pObj && ref->variableId >= 0)
            ok = ReadVariable(parent.pObj, ref->variableId, ref->arrayIndex, out);
        else if (index == DBGREF_NO_INDEX && ref->variableId < 0 && !ref->indexRef)
        {
            // No element and no member: the parent's value itself.
            *out = parent;
            return true;
        }
        RValue_Free(&parent);
        return ok;
    }
    CScriptObject* holder;
    int32_t index;
    return RootTarget(ref, &holder, &index) && ReadVariable(holder, ref->variableId, index, out);
}

bool DbgRef_Write(const DbgRef* ref, const RValue* value)
{
    if (!ref) return false;
    if (ref->parent)
    {
        RValue parent = RValue_Undefined();
        if (!DbgRef_Read(ref->parent, &parent)) return false;
        int32_t index = ref->arrayIndex;
        if (ref->indexRef && !ReadIndex(ref->indexRef, &index)) index = -1;
        bool ok = false;
        if (RValue_Kind(parent) == RVK_Struct && parent.pObj && KnownVariable(ref->variableId) &&
            WritableIndex(ref->arrayIndex))
            ok = Variable_SetValue(parent.pObj, ref->variableId, ref->arrayIndex, (RValue*)value);
        else if (RValue_Kind(parent) == RVK_Array && index >= 0 && ref->variableId < 0)
        {
            // The element of the array the parent names, written in place (arrays
            // are shared records: the parent's variable sees the change).
            Array_SetIndexed(&parent, value, nullptr, index);
            ok = true;
        }
        RValue_Free(&parent);
        return ok;
    }
    CScriptObject* holder;
    int32_t index;
    return KnownVariable(ref->variableId) && RootTarget(ref, &holder, &index) && WritableIndex(index) &&
           Variable_SetValue(holder, ref->variableId, index, (RValue*)value);
}

void DbgRef_FreeAll()
{
    for (int32_t i = 0; i < s_refs.count; ++i)
        if (DbgRef* r = s_refs.slots[i])
        {
            if (r->object) GC_RemoveRoot(r->object);
            delete r;
        }
    MemMgr_Free(s_refs.slots);
    s_refs = RefTable{};
}

// =============================================================================
// [SECTION] views, sections, controls
// =============================================================================

DbgControl::~DbgControl()
{
    for (RValue& v : itemValues)
        RValue_Free(&v);
}

namespace
{
template <typename T> void Append(T*& first, T*& last, T* item)
{
    item->prev = last;
    item->next = nullptr;
    if (last)
        last->next = item;
    else
        first = item;
    last = item;
}
template <typename T> void Unlink(T*& first, T*& last, T* item)
{
    (item->prev ? item->prev->next : first) = item->next;
    (item->next ? item->next->prev : last) = item->prev;
    item->next = item->prev = nullptr;
}

DbgView* EnsureView()
{
    if (!g_DbgViews.current) DbgView_Create("Default", true, -1, -1, 500, 400);
    return g_DbgViews.current;
}

void AddSection(DbgView* view, DbgSection* s)
{
    Append(view->first, view->last, s);
    view->current = s;
    s->view = view;
}

void FreeSection(DbgSection* s)
{
    for (DbgControl* c = s->first; c;)
    {
        DbgControl* next = c->next;
        delete c;
        c = next;
    }
    delete s;
}

void FreeView(DbgView* v)
{
    for (DbgSection* s = v->first; s;)
    {
        DbgSection* next = s->next;
        FreeSection(s);
        s = next;
    }
    delete v;
}

DbgSection* FindSection(const void* p)
{
    for (DbgView* v = g_DbgViews.first; v; v = v->next)
        for (DbgSection* s = v->first; s; s = s->next)
            if (s == p) return s;
    return nullptr;
}
} // namespace

DbgView* DbgView_Create(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height)
{
    DbgView* v = new DbgView;
    if (!v) return nullptr;
    v->id = g_DbgViews.nextId++;
    v->name = name ? name : "";
    v->visible = visible;
    v->x = x;
    v->y = y;
    v->width = width;
    v->height = height;
    Append(g_DbgViews.first, g_DbgViews.last, v);
    g_DbgViews.current = v;
    return v;
}

DbgSection* DbgSection_Create(const char* name, bool openByDefault)
{
    DbgView* view = EnsureView();
    DbgSection* s = view ? new DbgSection : nullptr;
    if (!s) return nullptr;
    s->id = g_DbgViews.nextId++;
    s->name = name ? name : "";
    s->openByDefault = openByDefault;
    AddSection(view, s);
    return s;
}

DbgControl* DbgView_AddControl(DbgControlKind kind, const char* label, DbgRef* ref)
{
    DbgView* view = EnsureView();
    if (!view) return nullptr;
    if (!view->current)
    {
        DbgSection* s = new DbgSection;
        if (!s) return nullptr;
        s->id = g_DbgViews.nextId++;
        s->name = "Default";
        AddSection(view, s);
    }
    DbgControl* c = new DbgControl;
    if (!c) return nullptr;
    c->kind = kind;
    c->id = g_DbgViews.nextId++;
    c->ref = ref;
    c->label = label ? label : ref ? ref->name : "";
    c->fullWidth = kind == DbgControlKind::SameLine || kind == DbgControlKind::Button ||
                           kind == DbgControlKind::Text || kind == DbgControlKind::TextSeparator
                       ? 1
                       : 0;
    if (kind == DbgControlKind::SameLine) c->label.clear();
    DbgSection* s = view->current;
    c->section = s;
    Append(s->first, s->last, c);
    return c;
}

bool DbgView_Exists(const void* view)
{
    for (DbgView* v = g_DbgViews.first; v; v = v->next)
        if (v == view) return true;
    return false;
}

bool DbgSection_Exists(const void* section)
{
    return FindSection(section) != nullptr;
}

bool DbgControl_Exists(const void* control)
{
    for (DbgView* v = g_DbgViews.first; v; v = v->next)
        for (DbgSection* s = v->first; s; s = s->next)
            for (DbgControl* c = s->first; c; c = c->next)
                if (c == control) return true;
    return false;
}

bool DbgView_SetCurrent(void* view)
{
    if (!DbgView_Exists(view)) return false;
    g_DbgViews.current = (DbgView*)view;
    return true;
}

bool DbgSection_SetCurrent(void* section)
{
    DbgSection* s = FindSection(section);
    if (!s) return false;
    DbgView* view = s->view ? s->view : g_DbgViews.current;
    if (!view) return false;
    g_DbgViews.current = view;
    for (DbgSection* i = view->first; i; i = i->next)
        if (i == s)
        {
            view->current = s;
            return true;
        }
    return false;
}

bool DbgView_Delete(void* view)
{
    if (!DbgView_Exists(view)) return false;
    DbgView* v = (DbgView*)view;
    if (g_DbgViews.current == v) g_DbgViews.current = v->next ? v->next : v->prev;
    Unlink(g_DbgViews.first, g_DbgViews.last, v);
    FreeView(v);
    return true;
}

bool DbgSection_Delete(void* section)
{
    DbgSection* s = FindSection(section);
    if (!s) return false;
    DbgView* v = s->view;
    if (v->current == s) v->current = s->next ? s->next : s->prev;
    Unlink(v->first, v->last, s);
    FreeSection(s);
    return true;
}

bool DbgControl_Delete(void* control)
{
    if (!DbgControl_Exists(control)) return false;
    DbgControl* c = (DbgControl*)control;
    Unlink(c->section->first, c->section->last, c);
    delete c;
    return true;
}

void DbgDropDown_ParseItems(const char* text, std::vector<std::string>* names, std::vector<int64_t>* values)
{
    names->clear();
    values->clear();
    std::string all = text ? text : "";
    int64_t next = 0;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = all.find(',', start);
        std::string part = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = part.find(':');
        int64_t value = next;
        if (colon != std::string::npos)
        {
            value = strtoll(part.c_str() + colon + 1, nullptr, 10);
            part.resize(colon);
        }
        names->push_back(part);
        values->push_back(value);
        next = value + 1;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void DbgView_FreeAll()
{
    for (DbgView* v = g_DbgViews.first; v;)
    {
        DbgView* next = v->next;
        FreeView(v);
        v = next;
    }
    g_DbgViews = DbgViewRoot{};
}
