// Variable-access instructions: push and pop of variables by target, the local,
// global and built-in pushes, the array break operations and the static marker.
//
// Reference word (the operand of a variable instruction):
//   bits 0-26 variable id; 28 push: array-building read / pop: clear flags bit 1;
//   29 target in the immediate (else popped); 30 target is an instance id (+100000);
//   31 no array index (else popped). Stack order: index on top, target beneath.
//
// Values are used as objects or arrays only by their kind: a pointer value is an
// object only when the collector knows it as a live one, and an array element
// only when it carries the element-reference stamp that RValue_IndexArray gave it.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Instances.h"
#include "Files/Code/Code_BuiltinVariable.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace vm;

bool g_VMIgnoreBadRefs = false;

namespace
{

RValue* g_pRememberedArray = nullptr; // the array of the last element container push
RValue* g_pSavedArray = nullptr;

struct Ref
{
    int32_t id;
    int32_t index;
    int32_t target;
    uint32_t bits;
};

// Pops the index and target the reference word asks for.
uint8_t* TakeRef(uint32_t w, uint32_t ref, uint8_t* sp, Ref* r)
{
    r->bits = ref;
    r->id = (int32_t)(ref & VARREF_INDEX_MASK);
    r->index = ARRAY_INDEX_NONE;
    if (!(ref & REF_NO_INDEX))
    {
        r->index = Peek<int32_t>(sp);
        sp += 4;
    }
    if (ref & REF_IMM_TARGET) r->target = VMWord::Imm16(w);
    else
    {
        r->target = Peek<int32_t>(sp);
        sp += 4;
    }
    if (ref & REF_INSTANCE_ID) r->target += 100000;
    return sp;
}

CScriptObject* StaticStruct(VMExecState* st)
{
    return Struct_GetStatic(st->pCode);
}

bool LocalsUsable(VMExecState* st) { return st->pLocals && st->pLocals->m_slotCount > 0; }

// The member cell of the whole local that the running instruction names, through
// the slot the decoder gave it (add: made when absent). The threaded loop reads
// the cached case inline.
inline RValue* LocalCell(VMExecState* st, int32_t id, bool add)
{
    CScriptObject* const locals = st->pLocals;
    const VMBuffer* const b = st->pBuffer;
    const int32_t slot = VMBuffer_SlotAt(b, st->currentOffset);
    if (const LocalCells* c = locals->m_pLocalCells)
        if (c->owner == b->m_pKinds && (uint32_t)slot < (uint32_t)c->capacity && c->cells[slot]) return c->cells[slot];
    return Locals_ResolveCell(locals, b->m_pKinds, b->m_numSlots, slot, id, add);
}

const char* ObjectName(VMExecState* st, int32_t target, int32_t id)
{
    return Variable_GetScopeName(st->pSelf, st->pOther, target, id);
}

bool NamesInstance(uint32_t kind)
{
    return kind == RVK_Number || kind == RVK_Int32 || kind == RVK_Int64 || kind == RVK_Bool || kind == RVK_Ref;
}

// The first live instance of an object index, or the instance with an id.
CScriptObject* InstanceNamed(int32_t n)
{
    CScriptObject* inst = n >= 100000 ? VM_InstanceById(n) : VM_FirstInstanceOf(n);
    return inst && inst->InstanceAlive() ? inst : nullptr;
}

// A pointer value is read as an object only when it is one of the collector's
// live objects: any other address (pointer_invalid, a buffer's data, a number
// read back from a file) is never dereferenced.
CScriptObject* ObjectOfPointer(const RValue& v)
{
    return v.ptr ? GC_FindCollected(v.ptr) : nullptr;
}

// "cannot be resolved" for a holder that names nothing: a ReferenceError for an
// unset one, a runtime error otherwise; nothing at all while bad references are
// ignored (then res, when given, reads as undefined).
void CannotResolve(VMExecState* st, uint32_t kind, bool throwUnset, int32_t target, int32_t id, RValue* res)
{
    if (g_VMIgnoreBadRefs)
    {
        if (res) *res = RValue_Undefined();
        return;
    }
    char text[512];
    snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", ObjectName(st, target, id),
             Variable_GetName(id), target, id);
    if (kind == RVK_Unset && throwUnset) JS_ThrowReferenceError(text);
    else VM_Error("%s", text);
}

// The struct or instance a value on the stack names (target -9 read); null when
// none. *quiet: nothing more is to be said about the read (a ReferenceError is
// on its way, or the report is made and the result stays as it is).
CScriptObject* ReadHolder(const RValue& v, VMExecState* st, int32_t id, RValue* res, bool* quiet)
{
    *quiet = false;
    const uint32_t kind = RValue_Kind(v);
    if (kind == RVK_Struct) return v.pObj;
    if (NamesInstance(kind))
    {
        int32_t n = RValue_ToInt32(&v);
        if (CScriptObject* inst = InstanceNamed(n)) return inst;
        VM_Error("Unable to find instance for object index %d", n);
        return nullptr;
    }
    if (kind == RVK_String)
    {
        VM_Error("Unable to use string \"%s\" as struct", RValue_StringText(v));
        return nullptr;
    }
    if (kind == RVK_Ptr)
        if (CScriptObject* obj = ObjectOfPointer(v)) return obj;
    if (kind == RVK_Ptr || kind == RVK_Undefined || kind == RVK_Unset)
    {
        *quiet = true;
        CannotResolve(st, kind, true, -9, id, res);
        return nullptr;
    }
    // Arrays, vectors, null, accessors: no object index to look up.
    VM_Error("Unable to get object for index %d\n", -1);
    return nullptr;
}

int32_t FirstGlobalBuiltIn() { return VM_BuiltinInstanceCount(); }

// Reads through the -15 target (argument built-ins): false when the id is not one.
bool ReadArgumentBuiltIn(int32_t id, int32_t index, RValue* out)
{
    const int32_t first = FirstGlobalBuiltIn();
    if (id <= first) return false;
    int32_t slot = id == first + 1 ? index : id - (first + 2);
    if (slot < 0 || slot >= VM_ArgCount || !VM_Args)
    {
        RValue_Free(out);
        *out = RValue_Undefined();
        return true;
    }
    RValue_Copy(out, &VM_Args[slot]);
    return true;
}

// The argument slot of target -13: depth 0 the current call's, else through the
// enclosing locals structs.
RValue* ArgumentScopeSlot(VMExecState* st, int32_t id)
{
    int32_t slot = id & 0xFF, depth = (id >> 8) & 0xFF;
    if (depth == 0) return (slot < VM_ArgCount && VM_Args) ? &VM_Args[slot] : nullptr;
    CScriptObject* scope = st->pLocals;
    for (int32_t d = 0; d < depth && scope; ++d) scope = scope->m_prevFree;
    if (!scope) return nullptr;
    RValue* holder = scope->FindMemberById(0);
    if (!holder || RValue_Kind(*holder) != RVK_Struct || !holder->pObj) return nullptr;
    RValue* args = holder->pObj->FindMemberById(1);
    if (!args || RValue_Kind(*args) != RVK_Array || !args->pArr || slot >= args->pArr->length) return nullptr;
    return &args->pArr->items[slot];
}
} // namespace

// [SECTION] Reading --------------------------------------------------------------------------

// *quiet: the read reported all there is to say (or threw), so no message follows.
static bool ReadTarget(VMExecState* st, const Ref& r, RValue* res, uint8_t** sp, bool* indexFailed, bool* quiet)
{
    CScriptObject* self = st->pSelf;
    const bool build = (r.bits & REF_BIT28) != 0;
    g_ArrayIndexError.flag = 0;
    bool ok = false;
    switch (r.target)
    {
    case -1: ok = Variable_GetValue(self, r.id, r.index, res, build); break;
    case -2: ok = Variable_GetValue(st->pOther, r.id, r.index, res, build); break;
    case -5: ok = Variable_Global_GetValue(r.id, r.index, res, build); break;
    case -6:
        if (r.id < 10000 && r.id >= FirstGlobalBuiltIn())
        {
            BuiltinVariable* e = VM_BuiltinRow(r.id);
            ok = e && e->getter(self && self->m_objectKind == OBJK_Instance ? self : nullptr, r.index, res);
        }
        else if (Variable_Global_IsDeclared(r.id)) ok = Variable_Global_GetValue(r.id, r.index, res, build);
        else ok = Variable_GetValue(self, r.id, r.index, res, build);
        break;
    case -7:
        if (LocalsUsable(st))
        {
            RValue* cell = st->pLocals->GetOrAddMemberById(r.id);
            if (!cell) break;
            if (build && RValue_Kind(*cell) != RVK_Array)
            {
                RValue_Free(cell);
                cell->kind = RVK_Array;
                cell->pArr = RefArray_Create();
                if (cell->pArr) GC_WriteBarrier(st->pLocals, cell->pArr->owner);
            }
            ok = RValue_IndexArray(res, cell, self, r.index, false, false);
        }
        break;
    case -8:
        if (r.id >= 100000 && LocalsUsable(st))
            if (RValue* cell = st->pLocals->FindMemberById(r.id))
                ok = RValue_IndexArray(res, cell, self, r.index, false, false) && RValue_Kind(*res) != RVK_Unset;
        if (!ok) ok = Variable_GetValue(self, r.id, r.index, res, build);
        break;
    case -9:
    {
        RValue holder = *Val(*sp);
        *sp += 16;
        CScriptObject* obj = ReadHolder(holder, st, r.id, res, quiet);
        if (obj) ok = Variable_GetValue(obj, r.id, r.index, res, build);
        RValue_Free(&holder);
        if (!obj) return true; // reported: the result stays as it is
        break;
    }
    case -13:
        if (RValue* slot = ArgumentScopeSlot(st, r.id))
        {
            RValue_Copy(res, slot);
            ok = true;
        }
        break;
    case -3: ok = Variable_GetValueByScope(-3, r.id, r.index, res, build); break;
    case -4: g_VariableLookupFailed = true; break;
    case -14: break;
    case -15: ok = ReadArgumentBuiltIn(r.id, r.index, res); break;
    case -16: ok = Variable_GetValue(StaticStruct(st), r.id, r.index, res, build); break;
    default:
        if (r.target >= 0) ok = Variable_GetValueByScope(r.target, r.id, r.index, res, build);
        break;
    }
    *indexFailed = g_ArrayIndexError.flag != 0;
    return ok;
}

static uint8_t* PushVariable(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (!VMWord::HasOperand(w))
    {
        VM_ErrorAbort(st, "Push :: Execution Error - Instruction malformed");
        return sp;
    }
    Ref r;
    sp = TakeRef(w, Peek<uint32_t>(op), sp, &r);
    RValue res;
    res.v64 = 0;
    res.flags = 0;
    res.kind = RVK_Unset;
    bool indexFailed = false, quiet = false;
    bool ok = ReadTarget(st, r, &res, &sp, &indexFailed, &quiet);
    if (quiet)
    {
        g_ArrayIndexError.flag = 0;
        return PushValue(sp, res);
    }
    if (RValue_Kind(res) == RVK_Unset && g_VMUnsetReadsUndefined) return PushValue(sp, RValue_Undefined());
    if (RValue_Kind(res) == RVK_Unset)
        VM_Error("Variable %s.%s(%d, %d) not set before reading it.", ObjectName(st, r.target, r.id),
                 Variable_GetName(r.id), r.target, r.id);
    if (!ok)
    {
        if (indexFailed)
            VM_Error("Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                     g_ArrayIndexError.index, g_ArrayIndexError.length, r.target, Variable_GetName(r.id), r.id, r.index);
        else if (r.target >= 0 || r.target == -4 || g_VariableLookupFailed)
            VM_Error("Unable to find any instance for object index '%d' name '%s'", r.target, VM_ObjectName(r.target));
        else
        {
            CScriptObject* self = st->pSelf;
            const int32_t where = r.target == -1 && self && self->m_objectKind == OBJK_Instance
                                      ? self->InstanceObjectIndex()
                                      : r.target;
            VM_Error("Push :: Execution Error - Variable Get %d.%s(%d, %d)", where, Variable_GetName(r.id), r.id,
                     r.index);
        }
    }
    g_ArrayIndexError.flag = 0;
    return PushValue(sp, res);
}

// [SECTION] Container access (target -10) ----------------------------------------------------

namespace
{
// An array container's key: a real truncated toward zero (out of the int32
// range: no element).
int32_t ArrayKey(const RValue& key)
{
    double d = RValue_Kind(key) == RVK_Number ? key.val : RValue_ToReal(&key);
    return std::isfinite(d) && std::fabs(d) < 2147483648.0 ? (int32_t)d : -1;
}

// The key as the messages show it; only texts and numbers are read.
std::string KeyText(const RValue& key)
{
    const uint32_t kind = RValue_Kind(key);
    if (kind == RVK_String) return RValue_StringText(key);
    if (!NamesInstance(kind)) return "<unknown>";
    TextBuffer tb;
    if (!TextBuffer_Init(&tb, 64)) return "<unknown>";
    RValue_AppendString(&tb, &key);
    std::string text = TextBuffer_Text(&tb);
    TextBuffer_Free(&tb);
    return text;
}

// The object a container names for reading: a struct, a live object behind a
// pointer, the first instance of an object index or instance id. Null when none
// (after the report, for a pointer or a number that names nothing).
CScriptObject* ContainerObject(const RValue& container, const RValue& key)
{
    const uint32_t kind = RValue_Kind(container);
    if (kind == RVK_Struct) return container.pObj;
    if (kind == RVK_Ptr)
    {
        if (CScriptObject* obj = ObjectOfPointer(container)) return obj;
        if (!g_VMIgnoreBadRefs)
            VM_Error("Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>", KeyText(key).c_str(), -10, 0);
        return nullptr;
    }
    if (NamesInstance(kind))
    {
        int32_t n = RValue_ToInt32(&container);
        if (CScriptObject* inst = InstanceNamed(n)) return inst;
        VM_Error("Unable to get object for index %d\n", n);
    }
    return nullptr;
}
} // namespace

// The container on top, the key beneath; the element or property takes their place.
static uint8_t* PushContainerElement(uint8_t* sp, VMExecState*)
{
    RValue container = *Val(sp);
    RValue key = *Val(sp + 16);
    sp += 32;
    RValue res = RValue_Undefined();
    const uint32_t kind = RValue_Kind(container);
    if (kind == RVK_Array)
    {
        if (RValue* e = RefArray_GetEntry(&container, ArrayKey(key))) RValue_Copy(&res, e);
    }
    else if (kind == RVK_Undefined || kind == RVK_Unset)
    {
        // Whatever the bad-references setting: a container that is not there.
        char text[512];
        snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", "<unknown_object>",
                 KeyText(key).c_str(), -10, 0);
        if (kind == RVK_Unset) JS_ThrowReferenceError(text);
        else VM_Error("%s", text);
    }
    else if (CScriptObject* obj = ContainerObject(container, key))
    {
        RValue holder;
        holder.pObj = obj;
        holder.flags = 0;
        holder.kind = RVK_Struct;
        JS_GetIndexed(&holder, &key, &res);
        if (RValue_Kind(res) == RVK_Unset) res = RValue_Undefined();
    }
    RValue_Free(&container);
    RValue_Free(&key);
    return PushValue(sp, res);
}

uint8_t* DoPushVariable(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (!VMWord::HasOperand(w) && VMWord::Imm16(w) == -10) return PushContainerElement(sp, st);
    return PushVariable(w, sp, op, st);
}

uint8_t* DoPushLocalFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    // The commonest read: a whole local with the target in the immediate. Anything
    // unusual (no locals struct, an unset member) takes the general path and its
    // messages.
    if (LocalsUsable(st))
    {
        const RValue* cell = LocalCell(st, (int32_t)(Peek<uint32_t>(op) & VARREF_INDEX_MASK), false);
        if (cell && RValue_Kind(*cell) != RVK_Unset)
        {
            sp -= 16;
            RValue* slot = Val(sp);
            slot->flags = cell->flags;
            slot->kind = cell->kind;
            if (RValue_IsCounted(*cell))
            {
                if (RValue_Kind(*cell) == RVK_Array && cell->pArr && g_ArrayCopyOnWrite && cell->pArr->ownerTag == 0)
                    cell->pArr->ownerTag = VM_ArrayOwner;
                RValue_CopyRefPayload(slot, cell);
            }
            else
                slot->v64 = cell->v64;
            return sp;
        }
    }
    return PushVariable(w, sp, op, st);
}

uint8_t* DoPushLocalElem(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    // A plain element of a local array: the copy the general read makes, with the
    // same leftovers (no element written last, no index error).
    if (LocalsUsable(st))
        if (const RValue* cell = LocalCell(st, (int32_t)(Peek<uint32_t>(op) & VARREF_INDEX_MASK), false))
            if (const RValue* e = VM_PlainElement(*cell, Peek<int32_t>(sp)))
            {
                g_pArrayLastWritten = nullptr;
                g_ArrayIndexError.flag = 0;
                sp -= 12;
                *Val(sp) = *e;
                return sp;
            }
    return PushVariable(w, sp, op, st);
}

uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    int32_t id = (int32_t)(Peek<uint32_t>(op) & VARREF_INDEX_MASK);
    RValue res = RValue_Undefined();
    RValue* cell = st->pLocals ? LocalCell(st, id, false) : nullptr;
    if (!cell || RValue_Kind(*cell) == RVK_Unset)
    {
        if (!g_VMUnsetReadsUndefined)
            VM_Error("local variable %s(%d) not set before reading it.", Variable_GetName(id), id);
    }
    else RValue_Copy(&res, cell);
    return PushValue(sp, res);
}

uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint8_t* op, VMExecState*)
{
    int32_t id = (int32_t)(Peek<uint32_t>(op) & VARREF_INDEX_MASK);
    RValue res = RValue_Undefined();
    RValue* cell = g_pGlobal ? g_pGlobal->FindMemberById(id) : nullptr;
    if (!cell || RValue_Kind(*cell) == RVK_Unset)
    {
        if (!g_VMUnsetReadsUndefined)
            VM_Error("global variable name '%s' index (%d) not set before reading it.", Variable_GetName(id), id);
    }
    else RValue_Copy(&res, cell);
    return PushValue(sp, res);
}

uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    int32_t id = (int32_t)(Peek<uint32_t>(op) & VARREF_INDEX_MASK);
    sp = PushValue(sp, RValue_Real(0));
    BuiltinVariable* e = VM_BuiltinRow(id);
    if (!e)
    {
        VM_Error("DoPushBuiltin :: variable index is out of range %d max is %d", id, VM_BuiltinCount());
        return sp;
    }
    CScriptObject* self = st->pSelf && st->pSelf->m_objectKind == OBJK_Instance ? st->pSelf : nullptr;
    // An instance's own built-in (x, speed, ...) read with no instance keeps the
    // pushed 0: its getter reads the instance. The shared ones (event_data in a
    // sequence's event method, say) read the world's value.
    if (!self && id < FirstGlobalBuiltIn() && !e->shared) return sp;
    e->getter(self, ARRAY_INDEX_NONE, Val(sp));
    return sp;
}

// [SECTION] Writing --------------------------------------------------------------------------

static void StoreFailed(const Ref& r, const char* detail)
{
    if (g_ArrayIndexError.flag)
        VM_Error("Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_ArrayIndexError.index,
                 g_ArrayIndexError.length, r.target, Variable_GetName(r.id), r.id, r.index);
    else if (detail)
        VM_Error("Pop :: Execution Error - Variable set failed %s. %s", Variable_GetName(r.id), detail);
    else
        VM_Error("Pop :: Execution Error - Variable set failed %s - read only variable?", Variable_GetName(r.id));
    g_ArrayIndexError.flag = 0;
}

// Stores value through target; returns false when the store failed. Delete mode
// (type 8) pushes a bool instead for target -7.
static bool StoreTarget(VMExecState* st, const Ref& r, RValue* value, uint8_t* holderAt)
{
    CScriptObject* self = st->pSelf;
    g_ArrayIndexError.flag = 0;
    switch (r.target)
    {
    case -1: return Variable_SetValue(self, r.id, r.index, value);
    case -2: return Variable_SetValue(st->pOther, r.id, r.index, value);
    case -5: Variable_Global_SetValue(r.id, r.index, value); return g_pGlobal && !g_ArrayIndexError.flag;
    case -8:
        if (Variable_Global_IsDeclared(r.id))
        {
            Variable_Global_SetValue(r.id, r.index, value);
            return true;
        }
        return Variable_SetValue(self, r.id, r.index, value);
    case -6:
        if (Variable_Global_IsDeclared(r.id))
        {
            Variable_Global_SetValue(r.id, r.index, value);
            return true;
        }
        if (r.id < 10000 && r.id >= FirstGlobalBuiltIn())
        {
            BuiltinVariable* e = VM_BuiltinRow(r.id);
            if (!e || !e->settable)
            {
                VM_Error("unable to set built in variable %s\n", VM_BuiltinName(r.id));
                return false;
            }
            return e->setter(self && self->m_objectKind == OBJK_Instance ? self : nullptr, r.index, value);
        }
        return Variable_SetValue(self, r.id, r.index, value);
    case -7:
    {
        if (!LocalsUsable(st)) return false;
        GC_PushRoot(st->pLocals);
        RValue* cell = st->pLocals->GetOrAddMemberById(r.id);
        if (cell) Array_SetIndexed(cell, value, self, r.index);
        GC_PopRoots(1);
        return cell && !g_ArrayIndexError.flag;
    }
    case -16:
    {
        CScriptObject* s = StaticStruct(st);
        if (!s) return false;
        if (RValue* cell = s->FindMemberById(r.id))
        {
            GC_PushRoot(s);
            Array_SetIndexed(cell, value, s, r.index);
            GC_PopRoots(1);
            return true;
        }
        return Variable_SetValue(s, r.id, r.index, value);
    }
    case -15:
    {
        const int32_t first = FirstGlobalBuiltIn();
        int32_t slot = r.id == first + 1 ? r.index : r.id - (first + 2);
        if (r.id <= first || slot < 0 || slot >= VM_ArgCount || !VM_Args) return false;
        // The call owns its argument values and releases them at return, so the
        // store releases what it replaces, like any other.
        RValue* cell = &VM_Args[slot];
        Array_SetIndexed(cell, value, self, r.id == first + 1 ? ARRAY_INDEX_NONE : r.index);
        return true;
    }
    case -13:
    {
        RValue* slot = ArgumentScopeSlot(st, r.id);
        if (!slot)
        {
            VM_Error("Unable to find any instance for argument scope '%d / %d'", r.id & 0xFF, (r.id >> 8) & 0xFF);
            return true;
        }
        RValue_Copy(slot, value);
        return true;
    }
    case -9:
    {
        RValue holder = *Val(holderAt);
        const uint32_t k = RValue_Kind(holder);
        bool ok = true;
        CScriptObject* obj = k == RVK_Struct ? holder.pObj : k == RVK_Ptr ? ObjectOfPointer(holder) : nullptr;
        if (obj) ok = Variable_SetValue(obj, r.id, r.index, value);
        else if ((k == RVK_Struct || k == RVK_Ptr) && !holder.ptr) {} // no object: the value is dropped
        else if (NamesInstance(k))
            ok = Variable_SetValueByScope(RValue_ToInt32(&holder), r.id, r.index, value);
        else
            CannotResolve(st, k, false, -9, r.id, nullptr);
        RValue_Free(&holder);
        return ok;
    }
    default:
        if (r.target >= 0) return Variable_SetValueByScope(r.target, r.id, r.index, value);
        // "all" (-3) is rejected here like every other target that names no place.
        VM_Error("Pop :: Execution Error - Variable references invalid object (%d).%s", r.target, Variable_GetName(r.id));
        return true;
    }
}

// Delete mode: the object's delete hook removes the property; one that is not
// there throws a ReferenceError.
static bool DeleteProperty(CScriptObject* obj, const char* name)
{
    RValue own;
    Object_GetOwnProperty(obj, &own, name); // a descriptor: no reference taken
    if (RValue_Kind(own) == RVK_Unset)
    {
        JS_ThrowReferenceError("Cannot find variable to delete");
        return false;
    }
    PropertyDeleteHook hook = obj->m_deleteHook ? (PropertyDeleteHook)obj->m_deleteHook : Struct_DeleteProperty;
    RValue out = RValue_Undefined();
    hook(obj, &out, name, false);
    const bool deleted = RValue_Kind(out) != RVK_Unset && RValue_ToBool(&out);
    RValue_Free(&out);
    return deleted;
}

// Container store (target -10, no reference word): container on top, key beneath,
// then the value. Without a value it deletes (structs only) and *deleted answers.
static void StoreContainerElement(uint8_t* sp, const RValue* value, bool* deleted)
{
    RValue container = *Val(sp);
    RValue key = *Val(sp + 16);
    const uint32_t kind = RValue_Kind(container);
    if (kind == RVK_Array && value) Array_SetIndexed(&container, value, nullptr, ArrayKey(key));
    else if (kind == RVK_Struct && container.pObj)
    {
        // Off the stack now, and a key's toString may run a script.
        CScriptObject* obj = container.pObj;
        GC_PushRoot(obj);
        RValue name = RValue_Undefined();
        int32_t r = F_JS_ToString(&name, &key);
        if (r == 1) VM_Error("could not convert array-style access key to a string");
        else if (r == 0 && value) JS_Put(obj, value, RValue_StringText(name), false);
        else if (r == 0) *deleted = DeleteProperty(obj, RValue_StringText(name));
        RValue_Free(&name);
        GC_PopRoots(1);
    }
    else if (!g_VMIgnoreBadRefs)
        VM_Error("Variable %s[%s](%d, %d) cannot be resolved.", "<unknown_object>", KeyText(key).c_str(), -10, 0);
    RValue_Free(&container);
    RValue_Free(&key);
}

// The value to store, by its type; moves what the stack item owned.
static bool TakeValue(uint32_t t, const uint8_t* p, bool beneathRef, RValue* v)
{
    v->flags = 0;
    v->v64 = 0;
    switch (t)
    {
    case VT_Double: v->val = Peek<double>(p); v->kind = RVK_Number; return true;
    case VT_Int32: v->val = Peek<int32_t>(p); v->kind = RVK_Number; return true;
    case VT_Int64:
        if (beneathRef)
        {
            v->v64 = Peek<int64_t>(p);
            v->kind = RVK_Int64;
        }
        else
        {
            v->val = (double)Peek<int64_t>(p);
            v->kind = RVK_Number;
        }
        return true;
    case VT_Bool: v->val = Peek<int32_t>(p) ? 1.0 : 0.0; v->kind = RVK_Bool; return true;
    case VT_Variable: *v = *reinterpret_cast<const RValue*>(p); return true;
    case VT_String: v->pStr = Peek<RefString*>(p); v->kind = RVK_String; return true;
    case 9: v->kind = RVK_Unset; return true;
    case VT_Float: v->val = Peek<float>(p); v->kind = RVK_Number; return true; // not listed: kept numeric
    default: return false;
    }
}

static uint8_t* StackMove(uint32_t w, uint8_t* sp)
{
    // The top entry goes N bytes down; the N bytes beneath it move up to the top.
    const uint32_t width = OperandWidthByType[VMWord::T2(w)];
    const int32_t n = 4 * (int32_t)(int8_t)(w & 0xFF);
    if (n > 0 && width)
    {
        uint8_t saved[16];
        memcpy(saved, sp, width);
        memmove(sp, sp + width, (size_t)n);
        memcpy(sp + n, saved, width);
    }
    return sp + 4 * (int32_t)(int8_t)((w >> 8) & 0xFF);
}

uint8_t* DoPop(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    const uint32_t dest = VMWord::T1(w), src = VMWord::T2(w);
    if (dest == VT_Int16) return StackMove(w, sp);
    if (dest != VT_Variable && dest != VT_Int32)
    {
        VM_ErrorAbort(st, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const bool deleteMode = src == 8 && dest == VT_Variable;
    RValue value;
    if (!VMWord::HasOperand(w))
    {
        // Container store: the value lies beneath the container and the key; a
        // delete has none and leaves a bool in their place.
        if (VMWord::Imm16(w) == -10 && deleteMode)
        {
            bool deleted = false;
            StoreContainerElement(sp, nullptr, &deleted);
            sp += 32 - 4;
            Poke(sp, (int32_t)deleted);
            return sp;
        }
        if (VMWord::Imm16(w) != -10 || !TakeValue(src, sp + 32, true, &value))
        {
            VM_ErrorAbort(st, "Pop :: Execution Error - Instruction malformed");
            return sp;
        }
        StoreContainerElement(sp, &value, nullptr);
        RValue_Free(&value);
        return sp + 32 + StackSizeByType[src];
    }
    const uint32_t refWord = Peek<uint32_t>(op);
    Ref r;
    uint8_t *valueAt, *holderAt, *after;
    if (dest == VT_Variable)
    {
        // [value][holder for -9][target][index] with the index on top.
        sp = TakeRef(w, refWord, sp, &r);
        holderAt = sp;
        valueAt = r.target == -9 ? sp + 16 : sp;
        after = valueAt + StackSizeByType[src];
    }
    else
    {
        // [holder for -9][target][index][value] with the value on top.
        valueAt = sp;
        sp = TakeRef(w, refWord, sp + StackSizeByType[src], &r);
        holderAt = sp;
        after = r.target == -9 ? sp + 16 : sp;
    }
    if (deleteMode)
    {
        if (r.target != -7)
        {
            VM_ErrorAbort(st, "Pop :: Execution Error - Instruction malformed");
            return after;
        }
        int32_t undefined = 0;
        if (st->pLocals)
        {
            RValue* cell = st->pLocals->FindMemberById(r.id);
            undefined = !cell || RValue_Kind(*cell) == RVK_Undefined;
        }
        after -= 4;
        Poke(after, undefined);
        return after;
    }
    if (!TakeValue(src, valueAt, dest == VT_Variable, &value))
    {
        VM_ErrorAbort(st, "Pop :: Execution Engine");
        return after;
    }
    if (r.bits & REF_BIT28) value.flags &= ~2u;
    if (!StoreTarget(st, r, &value, holderAt)) StoreFailed(r, nullptr);
    RValue_Free(&value);
    return after;
}

// The pop-to-local fast path: value beneath the reference, target -7.
uint8_t* DoPopLocalFast(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    const uint32_t refWord = Peek<uint32_t>(op);
    if (!(refWord & REF_NO_INDEX)) sp += 4;
    int32_t index = (refWord & REF_NO_INDEX) ? ARRAY_INDEX_NONE : Peek<int32_t>(sp - 4);
    if (!(refWord & REF_IMM_TARGET)) sp += 4;
    RValue* value = Val(sp);
    if (refWord & REF_BIT28) value->flags &= ~2u; // as the general store clears it
    const int32_t id = (int32_t)(refWord & VARREF_INDEX_MASK);
    RValue* cell = LocalsUsable(st) ? LocalCell(st, id, true) : nullptr;
    if (cell)
    {
        if (index == ARRAY_INDEX_NONE && VM_PlainStore(*value, *cell))
        {
            *cell = *value;
            return sp + 16;
        }
        // The copy the general store makes, without its root.
        if (index == ARRAY_INDEX_NONE && VM_StructMove(*value, *cell))
        {
            if (value->pObj) GC_WriteBarrier(st->pLocals, value->pObj);
            *cell = *value;
            return sp + 16;
        }
        if (index != ARRAY_INDEX_NONE)
            if (RValue* e = VM_InPlaceElement(*cell, index, *value))
            {
                *e = *value;
                return sp + 16;
            }
        g_ArrayIndexError.flag = 0;
        GC_PushRoot(st->pLocals);
        Array_SetIndexed(cell, value, st->pSelf, index);
        GC_PopRoots(1);
    }
    // Reported as the general store reports it: a bad index or no locals to hold
    // the value is an error, never a silent drop.
    if (!cell || g_ArrayIndexError.flag) StoreFailed(Ref{id, index, -7, refWord}, nullptr);
    (void)w;
    RValue_Free(value);
    return sp + 16;
}

// A typed value (real, int32, int64, bool or string) stored into a whole local
// named in the reference, as `var x = 1` compiles. The same steps as DoPop takes
// for that form (its value, the local store and the failure report) without the
// general decoding, which costs more than the store itself. Without a usable
// locals struct it hands over to the general path, which reports.
uint8_t* DoPopLocalTyped(uint32_t w, uint8_t* sp, const uint8_t* op, VMExecState* st)
{
    if (!LocalsUsable(st)) return DoPop(w, sp, op, st);
    const uint32_t refWord = Peek<uint32_t>(op);
    const uint32_t src = VMWord::T2(w);
    RValue value;
    TakeValue(src, sp, true, &value);
    const Ref r{(int32_t)(refWord & VARREF_INDEX_MASK), ARRAY_INDEX_NONE, -7, refWord};
    RValue* cell = LocalCell(st, r.id, true);
    if (cell && VM_PlainStore(value, *cell))
    {
        *cell = value;
        return sp + StackSizeByType[src];
    }
    GC_PushRoot(st->pLocals);
    if (cell) Array_SetIndexed(cell, &value, st->pSelf, ARRAY_INDEX_NONE);
    GC_PopRoots(1);
    if (!cell || g_ArrayIndexError.flag) StoreFailed(r, nullptr);
    if (RValue_IsCounted(value)) RValue_Free(&value);
    return sp + StackSizeByType[src];
}

// [SECTION] Array break operations ------------------------------------------------------------

uint8_t* VM_BreakArrayOp(int32_t op, uint8_t* sp, VMExecState* st)
{
    switch (op)
    {
    case BRK_ArrayGet:
    {
        int32_t index = Peek<int32_t>(sp);
        sp += 4;
        RValue* holder = Val(sp);
        RValue* cell = RValue_ElementCell(*holder);
        RValue* container = cell ? cell : holder;
        RValue res = RValue_Undefined();
        if (!RValue_IndexArray(&res, container, st->pSelf, index, false, false) && g_ArrayIndexError.flag)
            VM_Error("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
        g_ArrayIndexError.flag = 0;
        // An element pointer holds nothing (its flags are the stamp, not ownership).
        if (holder == container) RValue_Free(holder);
        *holder = res;
        return sp;
    }
    case BRK_ArraySet:
    {
        int32_t index = Peek<int32_t>(sp);
        RValue* ptr = Val(sp + 4);
        RValue* value = Val(sp + 20);
        CScriptObject* cellHolder = nullptr;
        RValue* cell = RValue_ElementCell(*ptr, &cellHolder);
        if (!cell) VM_Error("Array setup incorrect");
        else
        {
            // The array holding the cell is the referrer of what the store copies.
            {
                GCTempRoot holderRoot(GC_HolderOrGlobal(cellHolder));
                Array_SetIndexed(cell, value, st->pSelf, index);
            }
            if (g_ArrayIndexError.flag)
                VM_Error("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
            g_ArrayIndexError.flag = 0;
        }
        RValue_Free(value);
        return sp + 36;
    }
    case BRK_ArrayRef:
    {
        int32_t index = Peek<int32_t>(sp);
        sp += 4;
        RValue* holder = Val(sp);
        CScriptObject* cellHolder = nullptr;
        RValue* cell = RValue_ElementCell(*holder, &cellHolder);
        RValue* container = cell ? cell : holder;
        if (RValue_Kind(*container) != RVK_Array)
        {
            VM_Error("variable is not an array");
            return sp;
        }
        if (index < 0)
        {
            VM_Error("Variable Index [%d] out of range [%d]", index, container->pArr ? container->pArr->length : 0);
            return sp;
        }
        RValue res = RValue_Undefined();
        {
            // Restored however the indexing ends (an error may throw through it).
            struct IndexContainerScope
            {
                CScriptObject* saved = VM_IndexContainer;
                ~IndexContainerScope() { VM_IndexContainer = saved; }
            } scope;
            VM_IndexContainer = cellHolder;
            RValue_IndexArray(&res, container, st->pSelf, index, true, true);
        }
        g_pRememberedArray = container;
        // An element pointer holds nothing (its flags are the stamp, not ownership).
        if (holder == container) RValue_Free(holder);
        *holder = res;
        return sp;
    }
    case BRK_StaticInited:
    {
        CScriptObject* s = st->pCode ? StaticStruct(st) : nullptr;
        RValue* marker = s ? s->FindMemberById(g_VMStaticMarkerId) : nullptr;
        sp -= 4;
        Poke(sp, (int32_t)(marker && RValue_Kind(*marker) != RVK_Unset));
        return sp;
    }
    case BRK_StaticDone:
        if (CScriptObject* s = StaticStruct(st))
            if (RValue* marker = s->GetOrAddMemberById(g_VMStaticMarkerId)) *marker = RValue_Real(1.0);
        return sp;
    case BRK_RestoreAref: g_pRememberedArray = g_pSavedArray; return sp;
    case BRK_SaveAref:
        g_pSavedArray = g_pRememberedArray;
        g_pRememberedArray = nullptr;
        return sp;
    default: return sp;
    }
}
