// The effects manager and fx structs (see the header).
//
// Index: [SECTION] helpers, [SECTION] the registry, [SECTION] fx structs,
// [SECTION] hosts and layers, [SECTION] life cycle, [SECTION] the pass.
#include "Files/Effect/Effect_Manager.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Effect/Effect_Info.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <cstring>
#include <new>

// Keeps effect descriptions by name, builds fx structs from them and runs the ones attached to
// room layers. GetInfo answers from the registry, then from a global, then with a made-up
// description; FxStruct_Create uses it to make a host object and write the defaults there.
// Parameter values live on the host, and the FxStruct forwards to it. Init creates the hidden
// instance before it sets up the rooms, because effect scripts are constructed with it as self.
// Step uses frameCounter both to run an fx struct once per frame and to age the pool of temporary
// surfaces.
EffectsManager g_EffectsManager;

uint32_t EffectNameHash::Hash(const char* name)
{
    return Hash_CString(name);
}

namespace
{
// =============================================================================
// [SECTION] helpers
// =============================================================================

int32_t s_serial = 0;

// Null gives an owned empty string here, not null, because Effect_Concat treats null as empty
// text.
char* Copy(const char* text)
{
    return Effect_Concat(text, nullptr);
}

// Null text matches nothing, so layers without a name can be passed in directly.
bool StartsWith(const char* text, const char* prefix)
{
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

// The member cell of a host holding a function object, or null.
RValue* FunctionMember(CScriptObject* host, const char* name)
{
    RValue* cell = host ? host->FindMemberByName(name) : nullptr;
    // Besides being a struct value, the member must be a method object, so a script that stores
    // something else under "step" or "cleanup" is passed over without an error.
    if (!cell || RValue_Kind(*cell) != RVK_Struct || !cell->pObj || cell->pObj->m_objectKind != OBJK_Method)
        return nullptr;
    return cell;
}

// A member of the host set to value (a copy, references taken through the barrier).
void SetMember(CScriptObject* host, const char* name, const RValue* value)
{
    RValue* cell = host->GetOrAddMember(name);
    if (!cell) return;
    RValue_Copy(cell, value);
    GC_WriteBarrierValue(host, cell);
}

void SetIntMember(CScriptObject* host, const char* name, int32_t value)
{
    RValue v;
    v.v64 = 0;
    v.v32 = value;
    v.flags = 0;
    v.kind = RVK_Int32;
    SetMember(host, name, &v);
}

// Only names declared by the description count. Parameters without a name are skipped, so they
// cannot be matched.
bool IsParameter(const EffectInfo* info, const char* name)
{
    if (!info || !name) return false;
    for (int32_t i = 0; i < info->paramCount; ++i)
        if (info->params[i].name && strcmp(info->params[i].name, name) == 0) return true;
    return false;
}

// One raw value as a script value (sprite names become sprite indices).
RValue FromData(int32_t type, const void* values, int32_t i)
{
    RValue v = RValue_Undefined();
    auto int32 = [&](int32_t n)
    {
        v.v64 = 0;
        v.v32 = n;
        v.flags = 0;
        v.kind = RVK_Int32;
    };
    // The type selects how the raw block is read, so it must be the type the block was written
    // with. Booleans become the integers 0 and 1, and an unlisted type gives undefined.
    switch (type)
    {
    case EFFECT_VALUE_FLOAT: v = RValue_Real(((const float*)values)[i]); break;
    case EFFECT_VALUE_INT: int32(((const int32_t*)values)[i]); break;
    case EFFECT_VALUE_BOOL: int32(((const uint8_t*)values)[i] ? 1 : 0); break;
    case EFFECT_VALUE_SAMPLER:
    {
        const char* name = ((const char* const*)values)[i];
        // The sprite is looked up when the value is converted, so sprites must be loaded by then.
        // A null name gives -1.
        int32(name ? Sprite_Find(name) : -1);
        break;
    }
    default: break;
    }
    return v;
}

// RefArray_SetEntry works on a value that holds an array, so the bare array is wrapped in a
// temporary one. The wrapper is not released, as it took no reference.
void ArrayPut(RefArray* a, int32_t i, const RValue* v)
{
    RValue holder;
    holder.pArr = a;
    holder.flags = 0;
    holder.kind = RVK_Array;
    RefArray_SetEntry(&holder, v, nullptr, i);
}
} // namespace

// =============================================================================
// [SECTION] the registry
// =============================================================================

bool EffectsManager::LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive,
                               uint32_t archiveSize)
{
    // An empty chunk is valid and means no effects; 1 to 7 bytes cannot hold the two leading words
    // and are refused.
    if (size < 8) return size == 0;
    const uint32_t n = Words_ReadU32(chunk + 4);
    // Dividing the room that is left, instead of multiplying n, keeps a huge count from wrapping
    // past the test. A chunk of 20 bytes leaves room for (20 - 8) / 4 = 3 offsets.
    if (n > (size - 8) / 4) return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = Words_ReadU32(chunk + 8 + 4 * i);
        // As in the shader table, an offset of 0 is an empty slot.
        if (at == 0) continue;
        // The offset counts from the start of the archive, not of the chunk. Eight bytes are
        // needed there: the offsets of the name and of the JSON text.
        if (!Words_Fits(archiveSize, at, 8)) return false;
        const char* name = Words_Text(archive, archiveSize, Words_ReadU32(archive + at));
        const char* text = Words_Text(archive, archiveSize, Words_ReadU32(archive + at + 4));
        // Returning false here does not undo the entries registered so far.
        if (!name || !text) return false;
        EffectInfo* info = EffectInfo_New();
        if (!info) return false;
        // A refused description costs only its own entry; the loop goes on with the next one.
        if (!EffectInfo_Parse(info, text))
        {
            EffectInfo_Free(info);
            continue;
        }
        AddInfo(name, info);
    }
    return true;
}

// Takes ownership of info when both arguments are given, including on failure, where info is
// freed. The caller must therefore not use its pointer afterwards without looking it up again. The
// name is copied.
void EffectsManager::AddInfo(const char* name, EffectInfo* info)
{
    if (!name || !info) return;
    if (!registry)
    {
        void* block = MemMgr_Alloc(sizeof(Registry));
        if (!block)
        {
            EffectInfo_Free(info);
            return;
        }
        registry = new (block) Registry(8);
    }
    if (EffectInfo** existing = registry->Find(name))
    {
        // The old description is freed and the existing key stays in use, so no second key is
        // allocated for a repeated name.
        EffectInfo_Free(*existing);
        *existing = info;
        return;
    }
    char* key = Copy(name);
    if (!key || !registry->InsertNew(key, info))
    {
        MemMgr_Free(key);
        EffectInfo_Free(info);
    }
}

// Returns a description owned by the registry; callers must not free it. Whatever is found or made
// up is registered, so later calls with the same name get the same object and do not look at the
// global again.
EffectInfo* EffectsManager::GetInfo(const char* name)
{
    if (!name) return nullptr;
    if (registry)
        if (EffectInfo** found = registry->Find(name)) return *found;
    EffectInfo* info = EffectInfo_New();
    if (!info) return nullptr;
    bool parsed = false;
    // For the name "_filter_blur" the global searched is "_filter_blur_info".
    char* global = Effect_Concat(name, "_info");
    const int32_t id = global ? Variable_FindSlot(global) : -1;
    RValue* cell = id >= 0 && g_pGlobal ? g_pGlobal->FindMemberById(id) : nullptr;
    MemMgr_Free(global);
    if (cell && RValue_Kind(*cell) == RVK_String)
    {
        const char* text = VXGS(cell, 0);
        g_ConsoleOutput.Output("Info string found for filter/effect \"%s\":\n%s\n", name, text);
        parsed = EffectInfo_Parse(info, text);
    }
    if (!parsed)
    {
        // The info is thrown away and made afresh, so the fallback starts from an empty one
        // whether the global was absent or its text was refused.
        EffectInfo_Free(info);
        info = EffectInfo_New();
        if (!info) return nullptr;
        info->name = Copy(name);
        info->displayName = Copy(name);
        // The fallback guesses from the name alone and has no parameters. "_effect_rain" becomes
        // an effect whose script is "_effect_rain"; "_filter_blur" becomes a filter whose shader
        // is "_filter_blur_shader".
        if (StartsWith(name, "effect_") || StartsWith(name, "_effect_"))
        {
            info->kind = EFFECT_KIND_EFFECT;
            info->shaderOrScript = Copy(name);
        }
        else
        {
            info->kind = EFFECT_KIND_FILTER;
            info->shaderOrScript = Effect_Concat(name, "_shader");
        }
    }
    AddInfo(name, info);
    // AddInfo frees the info when it cannot store it, so the local pointer may be stale. Asking
    // the registry again gives null in that case.
    return registry && registry->Find(name) ? *registry->Find(name) : nullptr;
}

// Keys are copies made by AddInfo and are freed with their descriptions, before the table itself
// goes. Shutdown does not call this. FxStructs keep plain pointers to these descriptions, so none
// may be used afterwards.
void EffectsManager::FreeRegistry()
{
    if (!registry) return;
    registry->ForEach(
        [](const char* key, EffectInfo* info)
        {
            MemMgr_Free((void*)key);
            EffectInfo_Free(info);
        });
    registry->~Registry();
    MemMgr_Free(registry);
    registry = nullptr;
}

// =============================================================================
// [SECTION] fx structs
// =============================================================================

FxStruct::FxStruct(CScriptObject* h, EffectInfo* i) : CScriptObject(0, RVK_Unset), host(h), info(i)
{
    GC_RegisterObject(this);
    m_objectKind = OBJK_FxStruct;
    m_className = "FxStruct";
    serial = s_serial;
    // Wraps to 0 at the largest int32_t, because adding 1 there would overflow a signed integer.
    s_serial = s_serial == 2147483647 ? 0 : s_serial + 1;
    // The host was stored in the initialiser list without a barrier, so the collector is told
    // about the reference here, once the object is registered.
    if (host) GC_WriteBarrier(this, host);
}

bool FxStruct::Mark(uint32_t* bits, int32_t bitCount)
{
    // The host is passed on only when the base class reports true; otherwise the call ends here.
    if (!CScriptObject::Mark(bits, bitCount)) return false;
    if (host) GC_RememberObject(host, false);
    return true;
}

void FxStruct::ClearWeakRefs()
{
    host = nullptr;
    CScriptObject::ClearWeakRefs();
}

void FxStruct::Free(int32_t mode)
{
    // References go first, so host is already null while the members are freed.
    ClearWeakRefs();
    FreeMembers(mode, nullptr);
    delete this;
}

void FxStruct::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    // With worker lists the delete is handed over to them; without lists the object is deleted at
    // once.
    host = nullptr;
    FreeMembers(mode, lists);
    if (lists)
        GCWorker_DeleteLater(lists, this);
    else
        delete this;
}

namespace
{
// A parameter's member of the host; one that is absent is made undefined, never
// left unset (an unset value handed to a script ends it at its first use).
RValue* ParameterCell(CScriptObject* host, const char* name)
{
    RValue* cell = host->GetOrAddMember(name);
    if (cell && RValue_Kind(*cell) == RVK_Unset) *cell = RValue_Undefined();
    return cell;
}
} // namespace

// Returns the live cell on the host, not a copy. Null means there is no host or the description
// does not declare the name.
RValue* FxStruct::GetParameter(const char* name)
{
    if (!host || !info || !IsParameter(info, name)) return nullptr;
    return ParameterCell(host, name);
}

// Builds a new struct filled from the host's parameter cells. Setting members on it does not
// change the effect; SetParameters carries values back. Without parameters the result is null, not
// an empty struct.
CScriptObject* FxStruct::GetParameters()
{
    if (!host || !info || info->paramCount == 0) return nullptr;
    RValue v = RValue_Undefined();
    CScriptObject* out = Struct_New(&v);
    if (!out) return nullptr;
    // The new struct is held by nothing else yet, and the allocations below could otherwise let
    // the collector take it.
    GCTempRoot hold(out);
    out->m_className = "EffectParameterObject";
    if (CScriptObject* proto = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Prototype))
    {
        proto->m_className = "[[EffectParameterObject]]";
        proto->m_flags |= OBJF_EXTENSIBLE;
        proto->m_getOwnHook = (void*)Struct_GetOwnProperty;
        // The struct's text is its members', as any struct's: the prototype that
        // stands in for the plain one carries its toString.
        GCTempRoot holdProto(proto);
        if (CMethodObject* fn = Function_CreateObject(Struct_ToString, 0, 0)) proto->AddStruct("toString", fn, 6);
        out->m_prototype = proto;
        GC_WriteBarrier(out, proto);
    }
    for (int32_t i = 0; i < info->paramCount; ++i)
    {
        const char* name = info->params[i].name;
        if (!name) continue;
        RValue* cell = ParameterCell(host, name);
        if (cell) out->AddValue(name, cell, 0);
    }
    return out;
}

// Leaves result untouched when there is nothing to list, so the caller should set it beforehand.
void FxStruct::GetParameterNames(RValue* result)
{
    if (!host || !info || info->paramCount == 0) return;
    RefArray* a = RefArray_Create();
    if (!a) return;
    if (RValue_IsCounted(*result)) RValue_Free(result);
    a->ownerTag = VM_ArrayOwner;
    result->pArr = a;
    result->flags = 0;
    result->kind = RVK_Array;
    for (int32_t i = 0; i < info->paramCount; ++i)
    {
        RValue s = RValue_Undefined();
        // An unnamed parameter still takes a slot, as an empty string, so array positions match
        // the positions in the description.
        RValue_MakeString(&s, info->params[i].name ? info->params[i].name : "");
        ArrayPut(a, i, &s);
        RValue_Free(&s);
    }
}

bool FxStruct::SetParameter(const char* name, const RValue* value)
{
    if (!host || !info || !IsParameter(info, name)) return false;
    SetMember(host, name, value);
    return true;
}

// Only members that match a declared parameter are copied; others in values are ignored. True
// means the values were looked through, even if none matched.
bool FxStruct::SetParameters(CScriptObject* values)
{
    if (!host || !info || info->paramCount == 0 || !values) return false;
    for (int32_t i = 0; i < info->paramCount; ++i)
    {
        const char* name = info->params[i].name;
        if (!name) continue;
        if (RValue* cell = values->FindMemberByName(name); cell && RValue_Kind(*cell) != RVK_Unset)
            SetMember(host, name, cell);
    }
    return true;
}

// Unlike GetParameter, this finds any member of the host, declared or not, and does not create one
// that is absent.
RValue* FxStruct::GetMember(const char* name)
{
    return host ? host->FindMemberByName(name) : nullptr;
}

// Writes raw typed values into a host member: one value as itself, two or more as an array. The
// name is not checked against the description, and the member is created if needed. The block must
// hold count values of the given type, and at least one when count is below 2.
void FxStruct::SetParameterFromData(const char* name, int32_t type, int32_t count, const void* values)
{
    if (!name || !host) return;
    RValue* cell = host->GetOrAddMember(name);
    if (!cell) return;
    RValue_Free(cell);
    // No default (a sampler, a vector given one value): undefined.
    *cell = RValue_Undefined();
    if (!values) return;
    if (count < 2)
    {
        RValue v = FromData(type, values, 0);
        *cell = v;
        return;
    }
    RefArray* a = RefArray_Create();
    if (!a) return;
    // The array is attached to the host before it is filled, so it is reachable from there while
    // entries are added. If it could not be created, the member stays undefined.
    a->ownerTag = VM_ArrayOwner;
    cell->pArr = a;
    cell->flags = 0;
    cell->kind = RVK_Array;
    GC_WriteBarrierValue(host, cell);
    for (int32_t i = 0; i < count; ++i)
    {
        RValue v = FromData(type, values, i);
        ArrayPut(a, i, &v);
    }
}

// Null is returned when the shader or script is missing or the kind is unknown. On success only
// the returned pointer leads to the new object, so callers must root it before doing anything that
// may collect.
FxStruct* FxStruct_Create(const char* name)
{
    EffectInfo* info = g_EffectsManager.GetInfo(name);
    if (!info) return nullptr;
    CScriptObject* host = nullptr;
    if (info->kind == EFFECT_KIND_FILTER)
    {
        CShader* shader = Shader_Get(Shader_FindByName(info->shaderOrScript));
        if (!shader) return nullptr;
        host = new FilterHost(shader, info);
    }
    else if (info->kind == EFFECT_KIND_EFFECT)
    {
        const int32_t script = info->shaderOrScript ? Script_FindIdByName(info->shaderOrScript) : -1;
        int32_t builtin = -1;
        // Effects are built by the runtime's own constructor builtin, which is given the script
        // index as its only argument.
        if (script < 0 || !Function_Find("@@NewLFLObject@@", &builtin)) return nullptr;
        const BuiltinFunction* f = Function_Get(builtin);
        if (!f || !f->routine) return nullptr;
        RValue made = RValue_Undefined();
        RValue arg = RValue_Real(script);
        // Self and other are both the hidden instance, which Init creates; effects built before
        // that would run with a null self.
        CScriptObject* self = g_EffectsManager.hiddenInstance;
        f->routine(made, self, self, 1, &arg);
        if (RValue_Kind(made) != RVK_Struct || !made.pObj)
        {
            RValue_Free(&made);
            return nullptr;
        }
        host = made.pObj;
        // The host needs its own root here, because creating the dispose method allocates and the
        // value in made is released below.
        GCTempRoot holdHost(host);
        if (CMethodObject* dispose = Function_CreateObject(EffectStruct_Dispose, 0, 0))
            host->AddStruct("@@Dispose@@", dispose, 0);
        RValue_Free(&made);
    }
    if (!host) return nullptr;
    GCTempRoot holdHost(host);
    auto* fx = new FxStruct(host, info);
    GCTempRoot holdFx(fx);
    // This runs after the effect's constructor script, so defaults replace what the script stored
    // under the same names. A parameter without defaults is set to undefined, and one without a
    // name is skipped.
    for (int32_t i = 0; i < info->paramCount; ++i)
    {
        const EffectParameter& p = info->params[i];
        fx->SetParameterFromData(p.name, p.type, EffectParameter_ValueCount(&p), p.defaults);
    }
    // New effects start with 0; SetupLayerFx writes 1 when the room data ties the effect to its
    // own layer.
    SetIntMember(host, "lfAffectsSingleLayerOnly", 0);
    return fx;
}

// Installed on effect hosts as "@@Dispose@@". It runs the script's own "cleanup" method if there
// is one and discards the result.
void EffectStruct_Dispose(RValue&, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    if (RValue* cleanup = FunctionMember(self, "cleanup"))
    {
        RValue result = RValue_Undefined();
        Method_CallOnSelf(self, &result, cleanup, 0, nullptr);
        RValue_Free(&result);
    }
}

// =============================================================================
// [SECTION] hosts and layers
// =============================================================================

bool EffectsManager::IsFxStruct(const RValue* v)
{
    return v && RValue_Kind(*v) == RVK_Struct && v->pObj && v->pObj->m_objectKind == OBJK_FxStruct;
}

// The object kind is tested before the cast, so the result is null for any other value, including
// undefined.
FxStruct* EffectsManager::AsFxStruct(const RValue* v)
{
    return IsFxStruct(v) ? static_cast<FxStruct*>(v->pObj) : nullptr;
}

CScriptObject* EffectsManager::GetFilterHost(const RValue* v)
{
    FxStruct* fx = AsFxStruct(v);
    return fx ? fx->host : nullptr;
}

// A host without the method is skipped silently, so effects need to define only the ones they use.
void EffectsManager::CallFilterHostMethod(CScriptObject* host, const char* method, int32_t argc, RValue* args)
{
    RValue* fn = FunctionMember(host, method);
    if (!fn) return;
    // The cell may go while the method runs (it can reassign its own member).
    RValue callable = *fn;
    GCTempRoot holdHost(host);
    GCTempRoot holdFn(callable.pObj);
    RValue result = RValue_Undefined();
    Method_CallOnSelf(host, &result, &callable, argc, args);
    RValue_Free(&result);
}

void EffectsManager::CallLayerFilterMethods(const char* method, CRoom* r, bool onlyVisible)
{
    CRoomLayers* rl = r ? r->layers : nullptr;
    if (!rl) return;
    // A method may change the list: walk a copy of the ids.
    const int32_t n = rl->fxLayerCount;
    if (n <= 0) return;
    int32_t* ids = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    if (!ids) return;
    memcpy(ids, rl->fxLayerIds, sizeof(int32_t) * (size_t)n);
    // The destructor frees the id copy on every way out of the function.
    struct Free
    {
        int32_t* p;
        ~Free() { MemMgr_Free(p); }
    } freeIds{ids};
    for (int32_t i = 0; i < n; ++i)
    {
        // Each id is looked up again because an earlier method may have destroyed the layer or
        // replaced its fx.
        CLayer* layer = Layer_FindById(r, ids[i]);
        if (!layer || (onlyVisible && !layer->visible)) continue;
        if (CScriptObject* host = GetFilterHost(&layer->fx)) CallFilterHostMethod(host, method, 0, nullptr);
    }
}

// Attaches an effect in one of two ways: from the layer's room data, or from a layer name that
// starts with "effect_" or "filter_". Room data comes first, and if its effect cannot be created
// the name is not tried.
void EffectsManager::SetupLayerFx(CRoom* r, CLayer* layer)
{
    if (!r || !layer) return;
    if (const LayerFxInfo* data = layer->fxInfo)
    {
        FxStruct* fx = FxStruct_Create(data->typeName);
        if (!fx) return;
        GCTempRoot hold(fx);
        RValue v = Struct_Value(fx);
        Layer_SetFx(layer, &v);
        Layer_AddFxLayerId(r, layer->id);
        for (int32_t i = 0; i < data->paramCount; ++i)
        {
            const LayerFxParam& p = data->params[i];
            // A room parameter without values keeps the effect's default.
            if (p.values) fx->SetParameterFromData(p.name, p.kind, p.count, p.values);
        }
        if (fx->host) SetIntMember(fx->host, "lfAffectsSingleLayerOnly", data->appliesToLayer ? 1 : 0);
        return;
    }
    if (!(StartsWith(layer->name, "effect_") || StartsWith(layer->name, "filter_"))) return;
    // A layer that already has an fx value keeps it, which also makes a second pass over named
    // layers harmless.
    if (RValue_Kind(layer->fx) != RVK_Undefined) return;
    // The underscore selects the built-in style of name: the layer "effect_rain" asks for
    // "_effect_rain".
    char* name = Effect_Concat("_", layer->name);
    FxStruct* fx = name ? FxStruct_Create(name) : nullptr;
    MemMgr_Free(name);
    if (!fx) return;
    GCTempRoot hold(fx);
    RValue v = Struct_Value(fx);
    Layer_SetFx(layer, &v);
    Layer_AddFxLayerId(r, layer->id);
    if (fx->host) SetIntMember(fx->host, "lfAffectsSingleLayerOnly", 0);
}

// =============================================================================
// [SECTION] life cycle
// =============================================================================

void EffectsManager::SetupRooms()
{
    for (int32_t i = 0; i < Room_GetCount(); ++i)
    {
        CRoom* r = Room_GetByIndex(i);
        if (!r || !r->layers) continue;
        for (CLayer* layer = r->layers->head; layer; layer = layer->next)
        {
            if (!layer->fxInfo && (StartsWith(layer->name, "effect_") || StartsWith(layer->name, "filter_")))
            {
                char* name = Effect_Concat("_", layer->name);
                // Registers the description even for a layer whose fx is already set, where
                // SetupLayerFx would return before asking for it.
                if (name) GetInfo(name);
                MemMgr_Free(name);
            }
            SetupLayerFx(r, layer);
        }
    }
}

// Repeated calls do nothing until Shutdown clears the flag.
void EffectsManager::Init()
{
    if (initialised) return;
    if (hiddenInstance) GC_RemoveRoot(hiddenInstance);
    // Must exist and be rooted before SetupRooms, which may construct effects that run scripts on
    // it.
    hiddenInstance = new CInstance(0, Object_InternalIndex(), false, 0, 0);
    if (hiddenInstance) GC_AddRoot(hiddenInstance);
    SetupRooms();
    initialised = 1;
}

// Undefined is written back because SetupLayerFx attaches effects by name only to layers in that
// state. The id list is emptied after the walk, since the walk reads it.
void EffectsManager::ClearLayerFx()
{
    for (int32_t i = 0; i < Room_GetCount(); ++i)
    {
        CRoom* r = Room_GetByIndex(i);
        CRoomLayers* rl = r ? r->layers : nullptr;
        if (!rl) continue;
        for (int32_t k = 0; k < rl->fxLayerCount; ++k)
            if (CLayer* layer = Layer_FindById(r, rl->fxLayerIds[k]))
            {
                if (IsFxStruct(&layer->fx)) GC_TouchObject(layer->fx.pObj);
                RValue none = RValue_Undefined();
                Layer_SetFx(layer, &none);
            }
        Layer_ClearFxLayerIds(r);
    }
}

// Layers let go of their effects before the hidden instance loses its root. The registry is left
// as it is, so descriptions survive into a later Init.
void EffectsManager::Shutdown()
{
    ClearLayerFx();
    if (hiddenInstance) GC_RemoveRoot(hiddenInstance);
    hiddenInstance = nullptr;
    for (int32_t i = 0; i < poolCount; ++i)
    {
        if (pool[i]) GR_Surface_Free(pool[i]->surface, false);
        MemMgr_Free(pool[i]);
    }
    MemMgr_Free(pool);
    pool = nullptr;
    // Both counts go to zero along with the pointer, so the next TempSurface_Acquire starts a new
    // array.
    poolCount = poolCapacity = 0;
    room = nullptr;
    // A relaunch counts its frames from 0 again, as the first start did.
    frameCounter = 0;
    initialised = 0;
}

// =============================================================================
// [SECTION] the pass
// =============================================================================

void EffectsManager::Step(CRoom* r)
{
    room = r;
    if (CRoomLayers* rl = r ? r->layers : nullptr)
        for (int32_t i = 0; i < rl->fxLayerCount; ++i)
        {
            CLayer* layer = Layer_FindById(r, rl->fxLayerIds[i]);
            if (!layer) continue;
            // A requested change of the enabled state takes effect only here, also for layers that
            // are hidden.
            layer->fxEnabled = layer->fxEnabledRequest;
            FxStruct* fx = AsFxStruct(&layer->fx);
            // An fx struct shared by two layers is stepped for the first one only, because
            // lastStepped then equals the current frame.
            if (!layer->visible || !layer->fxEnabled || !fx || fx->lastStepped == (int32_t)frameCounter)
                continue;
            GCTempRoot hold(fx);
            if (fx->host) CallFilterHostMethod(fx->host, "step", 0, nullptr);
            fx->lastStepped = (int32_t)frameCounter;
            // The step may have changed the list.
            rl = r->layers;
            if (!rl) break;
        }
    for (int32_t i = 0; i < poolCount;)
    {
        TempSurfaceEntry* e = pool[i];
        // A released surface survives its own frame and the next: released at frame 10, it is kept
        // by the passes at 10 and 11 and freed at 12. An entry whose surface no longer exists is
        // dropped even if marked in use.
        const bool keep =
            e && (e->inUse || (int64_t)frameCounter - e->lastRelease <= 1) && GR_Surface_Exists(e->surface);
        if (keep)
        {
            ++i;
            continue;
        }
        if (e)
        {
            GR_Surface_Free(e->surface, false);
            MemMgr_Free(e);
        }
        // The last entry moves into the gap and i is not advanced, so the moved entry is examined
        // next. The order of the pool is not kept.
        pool[i] = pool[--poolCount];
    }
    ++frameCounter;
}

// Reuses a free surface of exactly the same size before creating one. Nothing here clears a reused
// surface, so it may still show its last contents. Returns -1 on failure; a surface obtained here
// should go back through TempSurface_Release.
int32_t TempSurface_Acquire(int32_t width, int32_t height)
{
    EffectsManager& m = g_EffectsManager;
    for (int32_t i = 0; i < m.poolCount; ++i)
    {
        TempSurfaceEntry* e = m.pool[i];
        if (e && !e->inUse && e->width == width && e->height == height && GR_Surface_Exists(e->surface))
        {
            e->inUse = 1;
            return e->surface;
        }
    }
    // Room for the entry is made before the surface is created, so a failure here leaves nothing
    // to undo. Capacity grows 1, 2, 4, 8.
    if (m.poolCount == m.poolCapacity)
    {
        const int32_t capacity = m.poolCapacity ? m.poolCapacity * 2 : 1;
        auto** grown =
            (TempSurfaceEntry**)MemMgr_ReAlloc(m.pool, sizeof(TempSurfaceEntry*) * (size_t)capacity);
        if (!grown) return -1;
        // Stored at once, because the reallocation may have moved the array and the old pointer
        // would be stale even if a later step fails.
        m.pool = grown;
        m.poolCapacity = capacity;
    }
    const int32_t surface = GR_Surface_Create(width, height, -1, 6);
    if (surface < 0) return -1;
    auto* e = (TempSurfaceEntry*)MemMgr_Alloc(sizeof(TempSurfaceEntry));
    if (!e)
    {
        GR_Surface_Free(surface, false);
        return -1;
    }
    *e = TempSurfaceEntry{width, height, surface, -1, 1};
    m.pool[m.poolCount++] = e;
    return surface;
}

// Does not free the surface; it marks the entry as reusable and stamps the frame, from which Step
// decides when to free it.
void TempSurface_Release(int32_t surface)
{
    EffectsManager& m = g_EffectsManager;
    bool released = false;
    for (int32_t i = 0; i < m.poolCount; ++i)
        if (TempSurfaceEntry* e = m.pool[i]; e && e->surface == surface && e->inUse)
        {
            e->inUse = 0;
            e->lastRelease = (int32_t)m.frameCounter;
            released = true;
        }
    // Reached for an id that is not in the pool and for a second release of the same surface; the
    // pool stays unchanged in both cases.
    if (!released) g_ConsoleOutput.Output("Releasing temporary surface %d that is not in use\n", surface);
}
