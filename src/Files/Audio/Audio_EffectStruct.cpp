// Audio effects as scripts see them (see the header).
#include "Files/Audio/Audio_EffectStruct.h"

#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Text.h"
#include "VXAL/src/Audio_Effects.h"

#include <algorithm>
#include <cmath>

namespace
{
// Non-owning list of the effects made through AudioEffectStruct_Create, bands of an equaliser
// included. The destructor removes its own entry.
std::vector<AudioEffectStruct*> s_live;
CScriptObject* s_prototypes[AudioEffect_KindCount] = {};
// The prototype names, "<class name>Prototype", made once.
std::string s_prototypeNames[AudioEffect_KindCount];

bool IsFilter(int32_t kind)
{
    // For these kinds parameter 1 is a frequency whose upper limit follows the output sample rate
    // instead of the kind's table; see SetParameter.
    return kind == AudioEffect_HPF2 || kind == AudioEffect_LPF2 || kind == AudioEffect_PeakEQ ||
           kind == AudioEffect_HiShelf || kind == AudioEffect_LoShelf;
}

double ReadNumber(const RValue* v)
{
    return RValue_Kind(*v) == RVK_Number ? v->val : RValue_ToReal(v);
}

AudioEffectStruct* Self(CScriptObject* self)
{
    return static_cast<AudioEffectStruct*>(self);
}

void GetType(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    RValue_SetReal(*result, 0.0);
    result->v64 = 0;
    result->v32 = Self(self)->Kind();
    // The result is turned from a real into a 32-bit integer by hand, so scripts receive the kind
    // as an integer.
    result->kind = RVK_Int32;
}
void GetBypass(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    RValue_SetBool(*result, Self(self)->GetParameters()[0] != 0.0);
}
void SetBypass(CScriptObject* self, CScriptObject*, RValue*, int32_t, RValue** args)
{
    Self(self)->SetParameter(0, RValue_ToBool(args[0]) ? 1.0 : 0.0);
}
// A property routine is not told which property it serves, so the parameter id is compiled in and
// each id has its own instance. An id beyond the kind's parameters reads 0.
template <int32_t Id> void GetParam(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    const std::vector<double>& p = Self(self)->GetParameters();
    RValue_SetReal(*result, Id < (int32_t)p.size() ? p[Id] : 0.0);
}
template <int32_t Id> void SetParam(CScriptObject* self, CScriptObject*, RValue*, int32_t, RValue** args)
{
    // The value passes through single precision before it is stored, so a script that sets 0.1
    // reads back about 0.100000001.
    Self(self)->SetParameter(Id, (double)(float)ReadNumber(args[0]));
}
template <int32_t Band> void GetBand(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    RValue v = RValue_Undefined();
    if (AudioEffectStruct* b = static_cast<EQEffectStruct*>(self)->Band(Band))
    {
        v.kind = RVK_Struct;
        v.pObj = b;
    }
    RValue_Copy(result, &v);
}

// The position is the parameter id, with bypass at 0. The tables end at id 6, so a kind reached
// through them may have at most seven parameters.
constexpr PropertyRoutine kGetters[7] = {GetBypass,   GetParam<1>, GetParam<2>, GetParam<3>,
                                         GetParam<4>, GetParam<5>, GetParam<6>};
constexpr PropertyRoutine kSetters[7] = {SetBypass,   SetParam<1>, SetParam<2>, SetParam<3>,
                                         SetParam<4>, SetParam<5>, SetParam<6>};
// Names, kinds and getters run in parallel by band number. The same number is the sub-effect
// position in EQEffectStruct::CreateInstance, so a change of order has to be made in all of them.
constexpr const char* kBandNames[EQEffectStruct::kBands] = {"locut", "loshelf", "eq1",     "eq2",
                                                             "eq3",   "eq4",     "hishelf", "hicut"};
constexpr int32_t kBandKinds[EQEffectStruct::kBands] = {
    AudioEffect_HPF2,   AudioEffect_LoShelf, AudioEffect_PeakEQ,  AudioEffect_PeakEQ,
    AudioEffect_PeakEQ, AudioEffect_PeakEQ,  AudioEffect_HiShelf, AudioEffect_LPF2};
constexpr PropertyRoutine kBandGetters[EQEffectStruct::kBands] = {GetBand<0>, GetBand<1>, GetBand<2>, GetBand<3>,
                                                                  GetBand<4>, GetBand<5>, GetBand<6>, GetBand<7>};

void SetUpClass(AudioEffectStruct* s)
{
    const int32_t kind = s->Kind();
    const AudioEffectKindInfo* info = AudioEffect_KindInfo(kind);
    // Sized for the largest case, the equaliser: type, bypass and eight bands make ten rows.
    // Another kind fills at most eight, because its parameters start at id 1 and bypass is already
    // in.
    NativePropertyEntry table[2 + EQEffectStruct::kBands];
    int32_t n = 0;
    table[n++] = {"type", GetType, nullptr};
    table[n++] = {"bypass", GetBypass, SetBypass};
    if (kind == AudioEffect_EQ)
        for (int32_t i = 0; i < EQEffectStruct::kBands; ++i)
            table[n++] = {kBandNames[i], kBandGetters[i], nullptr};
    else
        for (int32_t id = 1; id < info->paramCount; ++id)
            table[n++] = {info->params[id].name, kGetters[id], kSetters[id]};
    // The name is kept in static storage, so the pointer handed to the setup stays valid after
    // this function returns. It also survives a restart, unlike the prototypes.
    if (s_prototypeNames[kind].empty()) s_prototypeNames[kind] = std::string(info->className) + "Prototype";
    GCTempRoot held(s);
    s->SetupNativeClass(&s_prototypes[kind], info->className, s_prototypeNames[kind].c_str(), table, n);
}

// The initialiser's member of that name, along its prototype chain; null when
// absent.
bool InitialValue(CScriptObject* init, const char* name, double* out)
{
    // When the member is missing, the output is left alone, so callers put their default there
    // beforehand.
    if (!init || !Object_HasProperty(init, name)) return false;
    RValue v = RValue_Undefined();
    Object_GetProperty(init, &v, name);
    *out = ReadNumber(&v);
    // The property read may have handed over a value that holds a reference, so it is released
    // once the number is taken.
    RValue_Free(&v);
    return true;
}

CScriptObject* StructMember(CScriptObject* init, const char* name)
{
    if (!init) return nullptr;
    const RValue* v = init->FindMemberByName(name);
    // A member that is not a struct counts as missing, so such a band gets its preset.
    return v && RValue_Kind(*v) == RVK_Struct ? v->pObj : nullptr;
}

void ApplyInitialiser(AudioEffectStruct* s, CScriptObject* init)
{
    const AudioEffectKindInfo* info = AudioEffect_KindInfo(s->Kind());
    for (int32_t id = 0; id < info->paramCount; ++id)
    {
        double v = info->params[id].defaultValue;
        // The default is overwritten just when the initialiser has the member. Both then go
        // through SetParameter, so an initial value obeys the same limits as a later write.
        InitialValue(init, info->params[id].name, &v);
        s->SetParameter(id, (double)(float)v);
    }
}

void Enter(AudioEffectStruct* s)
{
    s_live.push_back(s);
}
} // namespace

// =============================================================================
// [SECTION] the struct
// =============================================================================

AudioEffectStruct::AudioEffectStruct(int32_t kind) : CScriptObject(0, RVK_Unset), m_kind(kind)
{
    GC_RegisterObject(this);
    m_objectKind = OBJK_AudioEffect;
    const AudioEffectKindInfo* info = AudioEffect_KindInfo(kind);
    // The values are zero until the initialiser is applied. At least one element is made even for
    // an unknown kind, so reading bypass at position 0 stays within bounds.
    m_parameters.assign((size_t)(info ? info->paramCount : 1), 0.0);
}

AudioEffectStruct::~AudioEffectStruct()
{
    // After the library is down its registry is gone with it.
    if (!g_NoAudio && g_AudioState == 1)
        for (int32_t id : m_instances)
            VXAL_EffectFree(id);
    // An effect made by AudioEffectStruct_New alone was not entered in the list, so a missing
    // entry is normal.
    auto it = std::find(s_live.begin(), s_live.end(), this);
    if (it != s_live.end()) s_live.erase(it);
}

void AudioEffectStruct::Free(int32_t mode)
{
    FreeMembers(mode, nullptr);
    delete this;
}

void AudioEffectStruct::FreeOnWorker(int32_t mode, GCWorkerLists* lists)
{
    FreeMembers(mode, lists);
    Audio_QueueRelease(this);
}

int32_t AudioEffectStruct::CreateInstance()
{
    // The library effect starts from the struct's current parameters. On failure nothing is
    // recorded and the id is returned as the call left it, -1 if untouched.
    int32_t id = -1;
    if (Audio_CheckResult(VXAL_EffectCreate(m_kind, m_parameters.data(), &id)) != AudioResult_Ok) return id;
    m_instances.push_back(id);
    return id;
}

void AudioEffectStruct::RemoveInstance(int32_t id)
{
    auto it = std::find(m_instances.begin(), m_instances.end(), id);
    // An id this struct did not create is ignored, so it cannot free an effect that belongs to
    // another one.
    if (it == m_instances.end()) return;
    VXAL_EffectFree(id);
    m_instances.erase(it);
}

void AudioEffectStruct::SetParameter(int32_t id, double value)
{
    const AudioEffectKindInfo* info = AudioEffect_KindInfo(m_kind);
    if (!info || id < 0 || id >= info->paramCount || id >= (int32_t)m_parameters.size()) return;
    const AudioEffectParamInfo& row = info->params[id];
    double v = value;
    if (IsFilter(m_kind) && id == 1)
    {
        // The limit is 0.45 of the sample rate, just below half of it, above which a digital
        // filter has no meaning. At 48000 that is 21600, at 44100 it is 19845. Without running
        // audio, or if the query fails, 48000 is assumed.
        int32_t rate = 48000;
        if (!g_NoAudio && g_AudioState == 1 && Audio_CheckResult(VXAL_OutputGetSampleRate(&rate)) != AudioResult_Ok)
            rate = 48000;
        if (std::isnan(v)) v = 10.0;
        v = std::max(10.0, std::min(0.45 * (double)rate, v));
    }
    else
    {
        // NaN becomes the low end. As with the bus clamp, std::min would otherwise turn it into
        // the high end.
        v = std::isnan(v) ? row.lo : std::max(row.lo, std::min(row.hi, v));
        if (row.integer) v = std::floor(v);
    }
    // Stored before the audio test, so a value set while audio is off is used by the next
    // CreateInstance.
    m_parameters[(size_t)id] = v;
    if (g_NoAudio || g_AudioState != 1) return;
    for (int32_t instance : m_instances)
        VXAL_EffectSetParameter(instance, id, v);
}

// =============================================================================
// [SECTION] the equaliser
// =============================================================================

EQEffectStruct::EQEffectStruct() : AudioEffectStruct(AudioEffect_EQ) {}

bool EQEffectStruct::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!AudioEffectStruct::Mark(bits, bitCount)) return false;
    // The bands are plain pointers beside the script members, so the collector learns of them
    // here; otherwise they could be freed while the equaliser still uses them.
    for (AudioEffectStruct* b : m_bands)
        if (b) GC_RememberObject(b, false);
    return true;
}

int32_t EQEffectStruct::CreateInstance()
{
    // The equaliser's own library effect must exist before bands can be attached to it. Each call
    // makes fresh instances of the bands too, and each band struct records its own, so writing to
    // a band reaches every place where the equaliser plays.
    const int32_t id = AudioEffectStruct::CreateInstance();
    if (id < 0) return id;
    for (int32_t i = 0; i < kBands; ++i)
        if (m_bands[i]) VXAL_EffectSetSubEffect(id, i, m_bands[i]->CreateInstance());
    return id;
}

namespace
{
EQEffectStruct* NewEQ(CScriptObject* init)
{
    EQEffectStruct* eq = new EQEffectStruct();
    // Keeps the equaliser alive while the bands are made. Each finished band is stored in it at
    // once and so stays reachable through its Mark.
    GCTempRoot held(eq);
    SetUpClass(eq);
    double bypass = 0.0;
    InitialValue(init, "bypass", &bypass);
    // Bypass is read by itself because ApplyInitialiser is not used for this kind: its other
    // settings are the band structs.
    eq->SetParameter(0, (double)(float)bypass);
    // The presets: without any initialiser the EQ starts as a demonstration
    // curve; with one, a band whose member is missing starts flat.
    const bool bare = init == nullptr;
    const double gainDb[EQEffectStruct::kBands] = {0, bare ? 12.0 : 0.0, bare ? -24.0 : 0.0, 0, 0, 0,
                                                   bare ? 18.0 : 0.0, 0};
    const double freq[EQEffectStruct::kBands] = {10, 200, 500, 1000, 2000, 3000, 5000, 21600};
    for (int32_t i = 0; i < EQEffectStruct::kBands; ++i)
    {
        // A band given as a struct takes its values from there, with the kind's defaults for what
        // it leaves out, and skips the presets below. An initialiser with just "eq1" thus sets
        // that band and leaves the other seven flat.
        CScriptObject* member = StructMember(init, kBandNames[i]);
        AudioEffectStruct* band = AudioEffectStruct_Create(kBandKinds[i], member);
        eq->m_bands[i] = band;
        if (!band) continue;
        GC_WriteBarrier(eq, band);
        if (member) continue;
        // Parameter 1 is the frequency for every band. The two cut filters then take 1.0 for
        // parameter 2, while the others take a linear gain as parameter 3, so the preset of 0 dB
        // becomes 1 and changes nothing.
        band->SetParameter(1, freq[i]);
        if (kBandKinds[i] == AudioEffect_HPF2 || kBandKinds[i] == AudioEffect_LPF2)
            band->SetParameter(2, 1.0);
        else
            band->SetParameter(3, Audio_DbToLin(gainDb[i]));
    }
    return eq;
}
} // namespace

// =============================================================================
// [SECTION] making them
// =============================================================================

AudioEffectStruct* AudioEffectStruct_New(int32_t kind, CScriptObject* initialiser)
{
    if (!AudioEffect_KindInfo(kind)) return nullptr;
    if (kind == AudioEffect_EQ) return NewEQ(initialiser);
    // The order matters: the class is set up and the defaults are applied while the object is held
    // as a root, because reading the initialiser can run code that allocates.
    AudioEffectStruct* s = new AudioEffectStruct(kind);
    GCTempRoot held(s);
    SetUpClass(s);
    ApplyInitialiser(s, initialiser);
    return s;
}

AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, CScriptObject* initialiser)
{
    // NewEQ makes its bands through this function as well, so creating one equaliser adds nine
    // entries to the live list, the bands first.
    AudioEffectStruct* s = AudioEffectStruct_New(kind, initialiser);
    if (s) Enter(s);
    return s;
}

const std::vector<AudioEffectStruct*>& AudioEffectStruct_Live()
{
    // This is the list itself and not a copy. Creating or destroying an effect while walking
    // through it can invalidate the iterators.
    return s_live;
}

void AudioEffectStruct_ResetForRestart()
{
    // The prototypes belong to the collector, so they are forgotten and not deleted. The next
    // effect of each kind passes an empty slot to the class setup.
    for (CScriptObject*& p : s_prototypes)
        p = nullptr;
}
