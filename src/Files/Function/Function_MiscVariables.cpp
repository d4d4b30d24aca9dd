// Variables by name or hash (globals, struct members, instance variables), the
// static link of structs and functions, and the collector's control builtins.
//
// A target is a struct value itself (whatever its object kind), or the first
// instance an id designates (self, other, all, the global holder, an instance id,
// an object index). Absent targets and names never raise: they give undefined,
// false, -1 or an empty array.
#include "Files/Function/Function_MiscBuiltins.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Args.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Array.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Iterator.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"

#include <cstring>

namespace
{
// The function statics' initialised marker: a member without a name.
constexpr int32_t kStaticsMarker = 99999;

// Resolves the first argument to one object: a struct value hands back its own pointer, anything
// else is read as an id and the iterator's first hit is taken. The result may be null, so callers
// test it or pass it to a helper that does.
CScriptObject* Target(CScriptObject* self, CScriptObject* other, const RValue* args)
{
    if (RValue_Kind(args[0]) == RVK_Struct) return args[0].pObj;
    CInstanceIterator it;
    it.Init(VXGI32(args, 0), self, other, false);
    return it.Get();
}

// The slot a name reads or writes: a built-in variable's index, else its user slot.
int32_t SlotOf(const char* name, bool create)
{
    // Built-ins are looked up first, so a built-in's name never gets a user slot, even with create
    // set.
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    return create ? Variable_FindOrAddSlot(name) : Variable_FindSlot(name);
}

// Instances are asked through the variable layer, other objects by walking their member maps. A
// null object or a negative slot, which is how a failed name lookup arrives here, counts as
// absent.
bool HasSlot(CScriptObject* obj, int32_t slot)
{
    if (!obj || slot < 0) return false;
    if (obj->m_objectKind == OBJK_Instance)
    {
        RValue v = RValue_Undefined();
        // A successful read is not enough: a value that comes back unset still counts as absent.
        const bool ok = Variable_GetValue(obj, slot, ARRAY_INDEX_NONE, &v, false) && RValue_Kind(v) != RVK_Unset;
        // Only the kind was wanted, so a counted value is released here; ok is worked out first
        // because it reads v.
        if (RValue_IsCounted(v)) RValue_Free(&v);
        return ok;
    }
    // The nearest cell decides. If a struct holds slot 7 as unset and its prototype holds it as 1,
    // the walk stops at the struct's cell and answers false.
    for (CScriptObject* o = obj; o; o = o->m_prototype)
        if (RValue* cell = o->FindMemberById(slot)) return RValue_Kind(*cell) != RVK_Unset;
    return false;
}

// True when any live instance (or the struct) the first argument designates has the slot.
bool AnyHasSlot(CScriptObject* self, CScriptObject* other, const RValue* args, int32_t slot)
{
    if (RValue_Kind(args[0]) == RVK_Struct) return HasSlot(args[0].pObj, slot);
    CInstanceIterator it;
    it.Init(VXGI32(args, 0), self, other, false);
    // The scan ends at the first object that has the slot: with three instances and the member on
    // the second, the third is not visited.
    for (CScriptObject* o; (o = it.Get()); it.Next())
    {
        // The kind is tested before the cast, since only an OBJK_Instance object may be read as a
        // CInstance. Instances with a flag in the skip mask do not count.
        if (o->m_objectKind == OBJK_Instance && (static_cast<CInstance*>(o)->m_Instflags & INSTANCE_SKIP_MASK))
            continue;
        if (HasSlot(o, slot)) return true;
    }
    return false;
}

// Reads a slot into result and turns each kind of failure into undefined: no target, a negative
// slot, a failed read or an unset value.
void GetSlot(RValue& result, CScriptObject* target, int32_t slot)
{
    Misc_SetUndefined(result);
    if (!target || slot < 0) return;
    // Unset marks the result as not yet written, so a read that reports success without storing a
    // value is still caught by the test below.
    result.kind = RVK_Unset;
    if (!Variable_GetValue(target, slot, ARRAY_INDEX_NONE, &result, false) || RValue_Kind(result) == RVK_Unset)
        Misc_SetUndefined(result);
}

// The set builtins' name rule; false (with the message raised) for a refused name.
bool NameAllowed(const char* name, const char* emptyMessage)
{
    if (!name || !*name)
    {
        VM_Error(emptyMessage);
        return false;
    }
    // The name has at least one character here, so reading name[1] reaches at worst the
    // terminator. "@" and "@x" pass, "@@x" is refused.
    if (name[0] == '@' && name[1] == '@')
    {
        VM_Error("illegal to use internal names (names that start with @@)");
        return false;
    }
    return true;
}

// A null target or a negative slot makes the write a silent no-op, which lets callers pass on
// unchecked results of Target and of the hash argument.
void SetSlot(CScriptObject* target, int32_t slot, RValue* value)
{
    if (target && slot >= 0) Variable_SetValue(target, slot, ARRAY_INDEX_NONE, value);
}

// Deletes the member cell of slot; false when there is none.
bool RemoveSlot(CScriptObject* target, int32_t slot)
{
    if (!target || slot < 0 || !target->m_members) return false;
    // Looks only in the object's own map and not along m_prototype, so a member of the same slot
    // on the prototype stays and becomes visible to lookups again.
    RValue** cell = target->m_members->Find(slot);
    if (!cell) return false;
    // The cell pointer is copied out before Delete, because cell points into the map's own
    // storage, which Delete changes.
    RValue* c = *cell;
    target->m_members->Delete(slot);
    // The value is released and the cell reset before the cell goes back to the pool, so that no
    // counted reference is left behind in a pooled cell.
    if (RValue_IsCounted(*c)) RValue_Free(c);
    *c = RValue_Undefined();
    ValuePool_Free(c, nullptr);
    return true;
}

// Variable_GetName can answer with a null or with a placeholder text for a slot it has no name
// for; both are taken as unnamed.
bool Named(int32_t slot)
{
    const char* name = Variable_GetName(slot);
    return name && strcmp(name, "<unknown variable>") != 0;
}

// ---- globals --------------------------------------------------------------------------

void F_VariableGlobalExists(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    // Looks up without creating, so asking about an unknown name leaves the slot table as it was.
    const int32_t slot = SlotOf(VXGS(args, 0), false);
    RValue_SetBool(result, slot >= 0 && g_pGlobal && HasSlot(g_pGlobal, slot));
}

void F_VariableGlobalGet(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const char* name = VXGS(args, 0);
    // A built-in's name gives undefined here and is not read from the global holder;
    // F_VariableGlobalSet ignores the same names.
    if (Variable_BuiltIn_Find(name) >= 0)
    {
        Misc_SetUndefined(result);
        return;
    }
    GetSlot(result, g_pGlobal, Variable_FindSlot(name));
}

void F_VariableGlobalSet(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    const char* name = VXGS(args, 0);
    // This test comes before Variable_FindOrAddSlot, so a null or built-in name returns without
    // adding a slot.
    if (!name || Variable_BuiltIn_Find(name) >= 0) return;
    SetSlot(g_pGlobal, Variable_FindOrAddSlot(name), &args[1]);
}

// ---- members by name and by hash ------------------------------------------------------

void F_StructExists(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    RValue_SetBool(result, AnyHasSlot(self, other, args, SlotOf(VXGS(args, 1), false)));
}

void F_StructExistsFromHash(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    // The hash is the slot number itself, as F_VariableGetHash hands it out, so no name lookup
    // takes place. A negative one is rejected in HasSlot.
    RValue_SetBool(result, AnyHasSlot(self, other, args, VXGI32(args, 1)));
}

void F_StructGet(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    CScriptObject* target = Target(self, other, args);
    // Reads from the first designated object only, whereas the exists builtins scan them all. If
    // only the second of two instances has the member, exists can answer true while this gives
    // undefined.
    GetSlot(result, target, SlotOf(VXGS(args, 1), false));
}

void F_StructGetFromHash(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    GetSlot(result, Target(self, other, args), VXGI32(args, 1));
}

void F_StructSet(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    CScriptObject* target = Target(self, other, args);
    const char* name = VXGS(args, 1);
    // The name is checked before the target, so a refused name raises its error even when there is
    // no target.
    if (!NameAllowed(name, "variable_struct_set: illegal to use empty names") || !target) return;
    // The slot is created only now, after both checks, so a refused call adds no name to the
    // table.
    SetSlot(target, SlotOf(name, true), &args[2]);
}

void F_StructSetFromHash(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // No name rule applies on the hash path; a negative hash or an absent target is dropped by
    // SetSlot.
    SetSlot(Target(self, other, args), VXGI32(args, 1), &args[2]);
}

// The pre form gives the new value, the post form the one the member held before.
void StructSetPrePost(RValue& result, CScriptObject* self, CScriptObject* other, RValue* args, bool post)
{
    Misc_SetUndefined(result);
    CScriptObject* target = Target(self, other, args);
    const char* name = VXGS(args, 1);
    if (!NameAllowed(name, post ? "variable_struct_set: illegal to use empty names" : "illegal to use empty names") ||
        !target)
        return;
    const int32_t slot = SlotOf(name, true);
    if (slot < 0) return;
    // Globals and built-in names are written through Variable_SetValue; for all other members the
    // code below works on the member cell directly.
    if (target == g_pGlobal || Variable_BuiltIn_Find(name) >= 0)
    {
        // The old value has to be read before the write below replaces it.
        if (post)
        {
            result.kind = RVK_Unset;
            Variable_GetValue(target, slot, ARRAY_INDEX_NONE, &result, false);
        }
        Variable_SetValue(target, slot, ARRAY_INDEX_NONE, &args[2]);
    }
    else
    {
        // Keeps the target rooted while its cell is added and written, since both steps may
        // allocate.
        GCTempRoot hold(target);
        RValue* cell = target->GetOrAddMemberById(slot);
        if (!cell) return;
        // Copied before Array_SetIndexed overwrites the cell; afterwards the old value could no
        // longer be returned.
        if (post) RValue_Copy(&result, cell);
        Array_SetIndexed(cell, &args[2], target, ARRAY_INDEX_NONE);
        // The target may now refer to a new object, so the collector is told. This must follow the
        // store, because the barrier looks at what the cell holds.
        GC_WriteBarrierValue(target, cell);
    }
    if (!post) RValue_Copy(&result, &args[2]);
}

void F_StructSetPre(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    StructSetPrePost(result, self, other, args, false);
}

void F_StructSetPost(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    StructSetPrePost(result, self, other, args, true);
}

void F_StructRemove(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    CScriptObject* target = Target(self, other, args);
    const char* name = VXGS(args, 1);
    if (!target || !name) return;
    // For an ordinary name the built-in lookup is negative, RemoveSlot refuses it and the user
    // slot is tried. Variable_FindSlot does not create, so removing an unknown name adds nothing.
    if (!RemoveSlot(target, Variable_BuiltIn_Find(name))) RemoveSlot(target, Variable_FindSlot(name));
}

void F_StructRemoveFromHash(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    RemoveSlot(Target(self, other, args), VXGI32(args, 1));
}

void F_StructNamesCount(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    CScriptObject* target = Target(self, other, args);
    // Starts at 0 for a target and -1 without one, so a script can tell an empty struct from a
    // missing one.
    int32_t count = target ? 0 : -1;
    if (target)
        target->ForEachMember(
            [&](int32_t slot, RValue* cell)
            {
                // Cells that are unset or whose slot has no name are left out of the count.
                if (RValue_Kind(*cell) != RVK_Unset && Named(slot)) ++count;
            });
    RValue_SetReal(result, count);
}

void F_StructGetNames(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    CScriptObject* target = Target(self, other, args);
    // The array is made before the target is tested, which is why an absent target yields an empty
    // array and not undefined.
    RefArray* names = Array_NewResult(result);
    if (!names || !target || !target->m_members) return;
    // Counts the names stored, not the cells visited, so the array has no gaps: of three cells
    // with the second unset, the names land at 0 and 1.
    int32_t n = 0;
    target->ForEachMember(
        [&](int32_t slot, RValue* cell)
        {
            if (RValue_Kind(*cell) == RVK_Unset || slot == kStaticsMarker || !Named(slot)) return;
            RValue text = RValue_Undefined();
            RValue_MakeString(&text, Variable_GetName(slot));
            Array_Put(names, n++, &text);
            RValue_Free(&text);
        });
}

void F_VariableGetHash(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const char* name = VXGS(args, 0);
    // The one reserved name gives -1, which the hash builtins treat as absent. Any other name gets
    // a slot at once, so its hash can be used before a member of that name exists.
    RValue_SetReal(result, name && strcmp(name, "@@Dispose@@") == 0 ? -1 : Variable_FindOrAddSlot(name));
}

void F_StructForeach(RValue& result, CScriptObject* self, CScriptObject* other, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // Only a struct value is accepted here; instance ids are not resolved as they are in the other
    // struct builtins.
    if (RValue_Kind(args[0]) != RVK_Struct || !args[0].pObj)
    {
        VM_Error("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    CScriptObject* target = args[0].pObj;
    RValue* callable = Arg_GetCallable(args, 1, self, other);
    if (!callable) return;
    // The callback runs script code that may drop other references to the struct, so it stays
    // rooted for the whole walk.
    GCTempRoot hold(target);
    // The map is fetched again after every call: the callback may add or remove
    // members, and the walk sees what it left.
    for (int32_t i = 0; target->m_members && i < target->m_members->Capacity(); ++i)
    {
        int32_t slot = 0;
        RValue* cell = nullptr;
        // The index runs over table positions up to the capacity, not over members, so empty
        // positions have to be skipped.
        if (!target->m_members->EntryAt(i, &slot, &cell)) continue;
        RValue pair[2];
        pair[0] = RValue_Undefined();
        RValue_MakeString(&pair[0], Variable_GetName(slot));
        // The callback gets its own copy of the value, so it can overwrite or remove the member
        // without touching its argument.
        RValue_CopyInit(&pair[1], cell);
        RValue out = RValue_Undefined();
        const int32_t status = Method_Call(self, other, &out, callable, 2, pair);
        // The arguments and the return value are released before the status is tested, so leaving
        // on an exception frees them too.
        for (RValue& v : pair)
            if (RValue_IsCounted(v)) RValue_Free(&v);
        if (RValue_IsCounted(out)) RValue_Free(&out);
        if (status == 2) return; // a script exception passes to the caller
    }
}

// ---- statics ----------------------------------------------------------------------------

void F_StaticGet(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    CScriptObject* statics = nullptr;
    const RValue& v = args[0];
    if (RValue_Kind(v) == RVK_Struct && v.pObj && v.pObj->m_objectKind != OBJK_Instance)
    {
        // A method value carries its statics on its function, while other structs have them as
        // their prototype. Instances and plain numbers take the numeric path below.
        if (v.pObj->m_objectKind == OBJK_Method)
        {
            const CMethodObject* m = static_cast<const CMethodObject*>(v.pObj);
            statics = m->m_staticObject;
            // The method's own static object wins; only when it is null is the one belonging to
            // its script code asked for.
            if (!statics && m->m_scriptFunction && m->m_scriptFunction->code)
                statics = Struct_GetStatic(m->m_scriptFunction->code);
        }
        else
            statics = v.pObj->m_prototype;
    }
    else
        statics = VM_GetStaticStruct(VXGI32(args, 0));
    Misc_SetUndefined(result);
    if (statics) result = Struct_Value(statics);
}

void F_StaticSet(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    CScriptObject* target = Arg_GetStruct(args, 0);
    CScriptObject* statics = Arg_GetStruct(args, 1);
    if (!target) return;
    // Walks up from the new statics looking for the target. If B's prototype is A, static_set(A,
    // B) visits B, then A, and is refused; static_set(A, A) is refused on the first step. Without
    // this, prototype walks such as the one in HasSlot would not end.
    for (CScriptObject* o = statics; o; o = o->m_prototype)
        if (o == target)
        {
            VM_Error("static_set :: infinite loop detected, unable to set");
            return;
        }
    // A null statics argument skips the loop above and clears the link here.
    target->m_prototype = statics;
    if (statics) GC_WriteBarrier(target, statics);
}

// ---- the collector ------------------------------------------------------------------------

void F_GcCollect(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Misc_SetUndefined(result);
    GC_Collect(3);
}

void F_GcEnable(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    // Sets the flag that gc_is_enabled reports. F_GcCollect calls the collector without testing
    // it.
    g_GCAutomatic = VXGB(args, 0);
}

void F_GcIsEnabled(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, g_GCAutomatic ? 1.0 : 0.0);
}

void F_GcGetStats(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    GCStats stats{};
    // The figures are taken before the result struct is allocated, so building the answer does not
    // alter them.
    GC_GetStats(&stats);
    Misc_SetUndefined(result);
    CScriptObject* s = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!s) return;
    result = Struct_Value(s);
    Struct_InitObject(&result);
    // The struct is rooted because each member added below may allocate.
    GCTempRoot hold(s);
    s->AddReal("objects_touched", stats.objectsTouched, 0);
    s->AddReal("objects_collected", stats.objectsCollected, 0);
    s->AddReal("traversal_time", (double)stats.traversalTime, 0);
    s->AddReal("collection_time", (double)stats.collectionTime, 0);
    s->AddReal("gc_frame", stats.gcFrame, 0);
    s->AddReal("generation_collected", stats.generationCollected, 0);
    s->AddReal("num_generations", GC_GENERATIONS, 0);
    RValue counts = RValue_Undefined();
    RefArray* a = Array_NewResult(counts);
    // If the array cannot be made, the struct is still returned, only without its per-generation
    // member.
    if (!a) return;
    for (int32_t g = 0; g < GC_GENERATIONS; ++g)
    {
        RValue n = RValue_Real(stats.objectsInGeneration[g]);
        Array_Put(a, g, &n);
    }
    if (RValue* cell = s->GetOrAddMember("num_objects_in_generation"))
    {
        // Whatever the cell held is released first. The assignment then moves the array's
        // reference into the cell, so counts is freed only on the other branch.
        if (RValue_IsCounted(*cell)) RValue_Free(cell);
        *cell = counts;
        // The struct now refers to the array, so the barrier is given the array's owner object.
        GC_WriteBarrier(s, a->owner);
    }
    else
        RValue_Free(&counts);
}

void F_GcTargetFrameTime(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    Misc_SetUndefined(result);
    g_GCFrameBudget = VXGI64(args, 0);
}

void F_GcGetTargetFrameTime(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    Misc_SetUndefined(result);
    // The kind is set by hand to return a full 64-bit integer; a real would lose precision above
    // 2^53.
    result.kind = RVK_Int64;
    result.v64 = g_GCFrameBudget;
}
} // namespace

void Misc_AddVariableFunctions()
{
    // Several names share one function, so a change to F_StructSet, for instance, alters
    // variable_instance_set, variable_struct_set and struct_set together. The handlers index args
    // without checking a count, so the number here must cover the highest index read: F_StructSet
    // reads args[2] and needs 3.
    static const BuiltinEntry kVariables[] = {
        {"variable_global_exists", F_VariableGlobalExists, 1},
        {"variable_global_get", F_VariableGlobalGet, 1},
        {"variable_global_set", F_VariableGlobalSet, 2},
        {"variable_instance_exists", F_StructExists, 2},
        {"variable_instance_get", F_StructGet, 2},
        {"variable_instance_set", F_StructSet, 3},
        {"variable_instance_get_names", F_StructGetNames, 1},
        {"variable_instance_names_count", F_StructNamesCount, 1},
        {"variable_struct_exists", F_StructExists, 2},
        {"variable_struct_get", F_StructGet, 2},
        {"variable_struct_set", F_StructSet, 3},
        {"variable_struct_set_pre", F_StructSetPre, 3},
        {"variable_struct_set_post", F_StructSetPost, 3},
        {"variable_struct_get_names", F_StructGetNames, 1},
        {"variable_struct_names_count", F_StructNamesCount, 1},
        {"variable_struct_remove", F_StructRemove, 2},
        {"variable_clone", F_VariableClone, -1},
        {"variable_get_hash", F_VariableGetHash, 1},
        {"struct_exists", F_StructExists, 2},
        {"struct_exists_from_hash", F_StructExistsFromHash, 2},
        {"struct_get", F_StructGet, 2},
        {"struct_get_from_hash", F_StructGetFromHash, 2},
        {"struct_set", F_StructSet, 3},
        {"struct_set_from_hash", F_StructSetFromHash, 3},
        {"struct_get_names", F_StructGetNames, 1},
        {"struct_names_count", F_StructNamesCount, 1},
        {"struct_remove", F_StructRemove, 2},
        {"struct_remove_from_hash", F_StructRemoveFromHash, 2},
        {"struct_foreach", F_StructForeach, 2},
        {"static_get", F_StaticGet, 1},
        {"static_set", F_StaticSet, 2},
        {"gc_collect", F_GcCollect, 0},
        {"gc_enable", F_GcEnable, 1},
        {"gc_is_enabled", F_GcIsEnabled, 0},
        {"gc_get_stats", F_GcGetStats, 0},
        {"gc_target_frame_time", F_GcTargetFrameTime, 1},
        {"gc_get_target_frame_time", F_GcGetTargetFrameTime, 1},
    };
    Function_AddTable(kVariables);
}
