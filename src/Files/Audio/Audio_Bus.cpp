// Audio buses as scripts see them (see the header).
#include "Files/Audio/Audio_Bus.h"

#include "Files/Audio/Audio_EffectStruct.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "Files/Variable/Variable_Services.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace
{
// Stays null until Audio_BusGetMain makes it. It is kept out of s_registry, so lookups have to
// test it separately.
AudioBus* s_main = nullptr;
// Holds plain pointers that do not keep a bus alive. The collector owns the structs, and the
// destructor takes its entry out through Audio_BusDestroy.
std::unordered_map<int32_t, AudioBus*> s_registry;
CScriptObject* s_prototype = nullptr;

// The mutex is a local static, as is the list it guards, so both exist on first use whatever the
// order in which globals are set up. Take it for every access to Releases().
std::mutex& ReleaseLock()
{
    static std::mutex m;
    return m;
}
std::vector<CScriptObject*>& Releases()
{
    static std::vector<CScriptObject*> list;
    return list;
}

struct BusParamRow
{
    double hi;
    bool integer;
};
// The row number is the parameter id: 0 is bypass, 1 is gain. The low end is 0 for both and is
// supplied by SetParameterClamped.
constexpr BusParamRow kBusParams[2] = {{1.0, true}, {DBL_MAX, false}};

double Clamp(double v, double lo, double hi)
{
    // NaN has to be caught first. Comparisons with NaN are false, so std::min would answer hi and
    // a NaN gain would turn into the largest double.
    if (std::isnan(v)) return lo;
    return std::max(lo, std::min(hi, v));
}

int32_t IndexArg(RValue* v)
{
    // Reads the integer field as it stands, with no conversion, so the value must already hold an
    // integer index.
    return (int32_t)v->v64;
}

void SetStruct(RValue* result, CScriptObject* obj)
{
    RValue v = RValue_Undefined();
    if (obj)
    {
        v.kind = RVK_Struct;
        v.pObj = obj;
    }
    RValue_Copy(result, &v);
}

void GetBypass(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    // Reads the library's value rather than m_parameters. When the guard refuses the call the
    // answer is 0.0, so bypass reads false then.
    RValue_SetBool(*result, Audio_BusGetParameter(static_cast<AudioBus*>(self), 0) != 0.0);
}
void SetBypass(CScriptObject* self, CScriptObject*, RValue*, int32_t, RValue** args)
{
    static_cast<AudioBus*>(self)->SetParameterClamped(0, RValue_ToBool(args[0]) ? 1.0 : 0.0);
}
void GetGain(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    RValue_SetReal(*result, Audio_BusGetParameter(static_cast<AudioBus*>(self), 1));
}
void SetGain(CScriptObject* self, CScriptObject*, RValue*, int32_t, RValue** args)
{
    const RValue* v = args[0];
    static_cast<AudioBus*>(self)->SetParameterClamped(1, RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v));
}

void GetEffects(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue** args)
{
    AudioBus* bus = static_cast<AudioBus*>(self);
    const int32_t index = IndexArg(args[0]);
    // Reading the property without an index builds a new array of the eight slots, with undefined
    // for empty ones. It is a snapshot: writing to its elements does not change the bus.
    if (index == ARRAY_INDEX_NONE)
    {
        RefArray* a = Array_NewResult(*result);
        if (!a) return;
        for (int32_t i = 0; i < AudioBus::kSlots; ++i)
        {
            RValue e = RValue_Undefined();
            SetStruct(&e, bus->GetEffect(i));
            Array_Put(a, i, &e);
        }
        return;
    }
    // Just the upper end is an error. Other negative indices reach GetEffect, which answers null,
    // and the script sees undefined.
    if (index > 7)
    {
        VM_Error("Invalid index %d for array of size %d.", index, AudioBus::kSlots);
        return;
    }
    SetStruct(result, bus->GetEffect(index));
}

void SetEffects(CScriptObject* self, CScriptObject*, RValue*, int32_t, RValue** args)
{
    AudioBus* bus = static_cast<AudioBus*>(self);
    // A setter gets the new value first and the index second, while the getter above has the index
    // as its first argument.
    const int32_t index = IndexArg(args[1]);
    const RValue* v = args[0];
    if (index == ARRAY_INDEX_NONE)
    {
        VM_Error("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
        return;
    }
    if (index > 7)
    {
        VM_Error("Invalid index %d for array of size %d.", index, AudioBus::kSlots);
        return;
    }
    const uint32_t k = RValue_Kind(*v);
    if (k == RVK_Undefined)
    {
        if (index >= 0) bus->SetEffect(index, nullptr);
        return;
    }
    // The kind is tested here because SetEffect would quietly empty the slot for a foreign struct,
    // whereas a script should get the error below.
    if (k == RVK_Struct && v->pObj && v->pObj->m_objectKind == OBJK_AudioEffect)
    {
        bus->SetEffect(index, v->pObj);
        return;
    }
    VM_Error("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
}

const NativePropertyEntry kProperties[] = {
    {"bypass", GetBypass, SetBypass},
    {"gain", GetGain, SetGain},
    {"effects", GetEffects, SetEffects},
};

AudioBus* NewBus(int32_t handle)
{
    AudioBus* bus = new AudioBus(handle);
    // Nothing else refers to the new bus yet, so it is held as a temporary root while the class
    // setup may allocate and set off a collection.
    GCTempRoot held(bus);
    bus->SetupNativeClass(&s_prototype, "AudioBus", "AudioBusPrototype", kProperties, 3);
    return bus;
}
} // namespace

// =============================================================================
// [SECTION] the struct
// =============================================================================

AudioBus::AudioBus(int32_t handle) : CScriptObject(0, RVK_Unset), m_handle(handle)
{
    GC_RegisterObject(this);
    m_objectKind = OBJK_AudioBus;
    m_className = "AudioBus";
}

AudioBus::~AudioBus()
{
    // The destructor calls into the library and edits the registry, so it has to run on the main
    // thread. That is why FreeOnWorker queues the object.
    Audio_BusDestroy(this);
}

bool AudioBus::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!CScriptObject::Mark(bits, bitCount)) return false;
    // The slots are plain C++ pointers that the base class knows nothing of. Without this loop an
    // effect held by nothing but a bus could be collected while still in use.
    for (AudioEffectStruct* e : m_effects)
        if (e) GC_RememberObject(e, false);
    return true;
}

void AudioBus::Free(int32_t mode)
{
    FreeMembers(mode, nullptr);
    delete this;
}

void AudioBus::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    // The script members are released on the worker straight away; the object itself stays
    // allocated until Audio_DrainReleases deletes it.
    FreeMembers(mode, lists);
    Audio_QueueRelease(this);
}

CScriptObject* AudioBus::GetEffect(int32_t slot) const
{
    return slot >= 0 && slot < kSlots ? m_effects[slot] : nullptr;
}

void AudioBus::SetEffect(int32_t slot, CScriptObject* effect)
{
    if (slot < 0 || slot >= kSlots) return;
    AudioEffectStruct* next =
        effect && effect->m_objectKind == OBJK_AudioEffect ? static_cast<AudioEffectStruct*>(effect) : nullptr;
    if (Audio_Guard("AudioBus::SetEffect"))
    {
        // The library is asked which effect sits in the slot, and that one is detached before it
        // is freed. m_effects[slot] must still be the old struct here, since it owns the id to be
        // removed, so the assignment comes later.
        int32_t old = -1;
        Audio_CheckResult(VXAL_BusGetEffect(m_handle, slot, &old));
        if (old != -1)
        {
            Audio_CheckResult(VXAL_BusClearEffect(m_handle, slot));
            if (m_effects[slot]) m_effects[slot]->RemoveInstance(old);
        }
    }
    // The struct is stored even when audio is off, so scripts can read back what they set.
    m_effects[slot] = next;
    ++m_writes;
    if (!next) return;
    // The collector must hear of the new reference from bus to effect, or it might miss it while
    // tracking older objects.
    GC_WriteBarrier(this, next);
    if (g_NoAudio || g_AudioState != 1) return;
    // Each slot gets its own library effect. One struct may therefore sit in several slots or
    // buses, and it keeps the ids of all its instances so that a later parameter change reaches
    // each of them.
    const int32_t id = next->CreateInstance();
    Audio_CheckResult(VXAL_BusSetEffect(m_handle, slot, id));
}

void AudioBus::SetParameterClamped(int32_t id, double value)
{
    if (id < 0 || id > 1) return;
    // Clamping comes before the floor. A bypass of 5 becomes 1 and 0.7 becomes 0, while a gain of
    // -2 becomes 0 and 2.5 stays as it is.
    double v = Clamp(value, 0.0, kBusParams[id].hi);
    if (kBusParams[id].integer) v = std::floor(v);
    m_parameters[(size_t)id] = v;
    Audio_BusSetParameter(this, id, v);
}

// =============================================================================
// [SECTION] the registry and the main bus
// =============================================================================

AudioBus* Audio_BusGetMain()
{
    // Made on first use after the library is up: the collector that roots it
    // may not exist yet when the interface starts.
    if (!s_main && !g_NoAudio && g_AudioState == 1)
    {
        s_main = NewBus(0);
        GC_AddRoot(s_main);
    }
    return s_main;
}

CScriptObject* Audio_BusGetMainObject()
{
    return Audio_BusGetMain();
}

// The built-in variable audio_bus_main sits on a lower floor: it reads the main
// bus through this hook, filled in before main.
[[maybe_unused]] static const bool s_busMainHook = (g_pfnVariableAudioBusMain = Audio_BusGetMainObject, true);

AudioBus* Audio_BusCreate()
{
    if (!Audio_Guard("Audio_BusCreate")) return nullptr;
    int32_t handle = -1;
    if (Audio_CheckResult(VXAL_BusCreate(&handle)) != AudioResult_Ok) return nullptr;
    // The registry entry does not hold the bus, so the caller must store the struct somewhere the
    // collector can see.
    AudioBus* bus = NewBus(handle);
    s_registry[handle] = bus;
    return bus;
}

AudioBus* AudioBus_FindByHandle(int32_t handle)
{
    // The main bus is asked for through its maker, so a lookup can create it as a side effect. Any
    // other handle is looked for in the registry.
    if (AudioBus* main = Audio_BusGetMain(); main && main->Handle() == handle) return main;
    auto it = s_registry.find(handle);
    return it == s_registry.end() ? nullptr : it->second;
}

void Audio_BusDestroy(AudioBus* bus)
{
    // With audio switched off or in state 2 there is nothing to call and no message. State 0 is
    // reported, because a bus should not be destroyed before the library has started.
    if (!bus || g_NoAudio || g_AudioState == 2) return;
    if (g_AudioState == 0)
    {
        VM_Warning("Warning: Prevented call into an uninitialised vxal from %s\n", "Audio_BusDestroy");
        return;
    }
    // The main bus has no library bus of its own to give back, so just created buses are destroyed
    // there.
    if (bus != s_main) Audio_CheckResult(VXAL_BusDestroy(bus->Handle()));
    // The entry is erased only if it still names this struct. An entry that a different bus with
    // the same handle has taken over stays in place.
    auto it = s_registry.find(bus->Handle());
    if (it != s_registry.end() && it->second == bus) s_registry.erase(it);
}

std::vector<int32_t> Audio_BusGetEmitterIds(AudioBus* bus)
{
    std::vector<int32_t> ids;
    if (!bus || !Audio_Guard("Audio_BusGetEmitterIds")) return ids;
    int32_t count = 0;
    if (Audio_CheckResult(VXAL_BusGetEmitterCount(bus->Handle(), &count)) != AudioResult_Ok || count <= 0) return ids;
    ids.resize((size_t)count);
    // The vector was filled with zeros to serve as a buffer, so after a failed call it is emptied
    // rather than returned as a list of emitter 0.
    if (Audio_CheckResult(VXAL_BusGetEmitterIds(bus->Handle(), ids.data())) != AudioResult_Ok) ids.clear();
    return ids;
}

void Audio_BusClearEmitters(AudioBus* bus)
{
    if (bus && Audio_Guard("Audio_BusClearEmitters")) Audio_CheckResult(VXAL_BusClearEmitters(bus->Handle()));
}

double Audio_BusGetParameter(AudioBus* bus, int32_t id)
{
    if (!bus || !Audio_Guard("Audio_BusGetParameter")) return 0.0;
    double v = 0.0;
    Audio_CheckResult(VXAL_BusGetParameter(bus->Handle(), id, &v));
    return v;
}

void Audio_BusSetParameter(AudioBus* bus, int32_t id, double value)
{
    if (bus && Audio_Guard("Audio_BusSetParameter")) Audio_CheckResult(VXAL_BusSetParameter(bus->Handle(), id, value));
}

void Audio_EmitterSetBus(int32_t emitter, AudioBus* bus)
{
    if (bus && Audio_Guard("Audio_EmitterSetBus")) Audio_CheckResult(VXAL_EmitterSetBus(emitter, bus->Handle()));
}

AudioBus* Audio_EmitterGetBus(int32_t emitter)
{
    if (!Audio_Guard("Audio_EmitterGetBus")) return nullptr;
    int32_t handle = -1;
    if (Audio_CheckResult(VXAL_EmitterGetBus(emitter, &handle)) != AudioResult_Ok) return nullptr;
    return AudioBus_FindByHandle(handle);
}

AudioEffectStruct* Audio_EffectStructCreate(int32_t kind, CScriptObject* initialiser)
{
    if (!Audio_Guard("Audio_EffectStructCreate")) return nullptr;
    return AudioEffectStruct_Create(kind, initialiser);
}

// =============================================================================
// [SECTION] releases from the collector's worker
// =============================================================================

void Audio_QueueRelease(CScriptObject* obj)
{
    std::lock_guard<std::mutex> hold(ReleaseLock());
    Releases().push_back(obj);
}

void Audio_DrainReleases()
{
    std::vector<CScriptObject*> list;
    {
        // The list is swapped out under the lock and deleted after it is released, so the
        // collector's worker can go on queuing while the destructors call the library.
        std::lock_guard<std::mutex> hold(ReleaseLock());
        list.swap(Releases());
    }
    for (CScriptObject* obj : list)
        delete obj;
}

void AudioBus_ResetForRestart()
{
    // Must come first: the destructors compare against s_main and look in the registry. With
    // s_main already null, a queued main bus would be sent to the library for destruction.
    Audio_DrainReleases();
    s_main = nullptr;
    s_registry.clear();
    s_prototype = nullptr;
    AudioEffectStruct_ResetForRestart();
}
