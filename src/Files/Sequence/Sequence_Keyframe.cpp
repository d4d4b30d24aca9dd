// Keyframe data, keyframes and keyframe stores (see the header).
//
// Index: [SECTION] data properties, [SECTION] data, [SECTION] keyframes and stores.
#include "Files/Sequence/Sequence_Keyframe.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Platform/MemoryManager.h"

// =============================================================================
// [SECTION] data properties
// =============================================================================

namespace
{
CScriptObject* s_dataPrototypes[SKK_COUNT] = {};
CScriptObject* s_keyframePrototype = nullptr;

template <class T> T* As(SequenceObjectBase* o)
{
    return static_cast<T*>(o);
}
void MarkChanged(SequenceObjectBase* o)
{
    o->MarkChanged();
}

#define DATA_ROW(var, text, kind, cls, member)                                                               \
    constexpr SequenceProperty var                                                                           \
    {                                                                                                        \
        text, SequencePropertyKind::kind, SEQK_KEYFRAME_DATA,                                                \
            [](SequenceObjectBase* o) -> void* { return &As<cls>(o)->member; }, MarkChanged                  \
    }

DATA_ROW(kChannel, "channel", Int, SequenceKeyframeData, m_channel);
DATA_ROW(kSprite, "spriteIndex", Int, SequenceGraphicKeyframeData, m_spriteIndex);
DATA_ROW(kObject, "objectIndex", Int, SequenceInstanceKeyframeData, m_objectIndex);
DATA_ROW(kParticle, "particleSystemIndex", Int, SequenceParticleKeyframeData, m_particleSystemIndex);
DATA_ROW(kSequence, "sequence", Int, SequenceSequenceKeyframeData, m_sequenceIndex);
DATA_ROW(kSound, "soundIndex", Int, SequenceAudioKeyframeData, m_soundIndex);
DATA_ROW(kEmitter, "emitterIndex", Int, SequenceAudioKeyframeData, m_emitterIndex);
DATA_ROW(kPlayback, "playbackMode", Int, SequenceAudioKeyframeData, m_playbackMode);
DATA_ROW(kText, "text", Text, SequenceTextKeyframeData, m_text);
DATA_ROW(kWrap, "wrap", Flag, SequenceTextKeyframeData, m_wrap);
DATA_ROW(kWrapMode, "wrapMode", Int, SequenceTextKeyframeData, m_wrapMode);
DATA_ROW(kOrigin, "origin", Int, SequenceTextKeyframeData, m_origin);
DATA_ROW(kFont, "fontIndex", Int, SequenceTextKeyframeData, m_fontIndex);
DATA_ROW(kBool, "value", Flag, SequenceBoolKeyframeData, m_value);
DATA_ROW(kString, "value", Text, SequenceStringKeyframeData, m_value);
DATA_ROW(kColour, "colour", Int, SequenceColourKeyframeData, m_colour);
DATA_ROW(kColor, "color", Int, SequenceColourKeyframeData, m_colour);
DATA_ROW(kReal, "value", Real, SequenceRealKeyframeData, m_value);
DATA_ROW(kEffect, "value", Real, SequenceAudioEffectKeyframeData, m_value);
DATA_ROW(kImage, "imageIndex", Int, SequenceSpriteFramesKeyframeData, m_imageIndex);
#undef DATA_ROW

// The alignment word packs both axes: horizontal in the low 8 bits.
template <bool Vertical>
void AlignmentGet(CScriptObject* self, CScriptObject*, RValue* result, int32_t, RValue**)
{
    if (!self || self->m_objectKind != SEQK_KEYFRAME_DATA) return;
    const int32_t a = static_cast<SequenceTextKeyframeData*>(self)->m_alignment;
    if (RValue_IsCounted(*result)) RValue_Free(result);
    *result = RValue_Real(Vertical ? (double)(a >> 8) : (double)(a & 0xFF));
}
template <bool Vertical>
void AlignmentSet(CScriptObject* self, CScriptObject*, RValue*, int32_t argc, RValue** args)
{
    if (!self || self->m_objectKind != SEQK_KEYFRAME_DATA || argc < 1 || !args || !args[0]) return;
    auto* d = static_cast<SequenceTextKeyframeData*>(self);
    const int32_t v = RValue_ToInt32(args[0]);
    d->m_alignment = Vertical ? (d->m_alignment & 0xFF) | (v << 8) : (d->m_alignment & ~0xFF) | (v & 0xFF);
    d->MarkChanged();
}

const NativePropertyEntry kBaseRows[] = {SEQUENCE_PROPERTY(kChannel)};
const NativePropertyEntry kGraphicRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kSprite)};
const NativePropertyEntry kInstanceRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kObject)};
const NativePropertyEntry kParticleRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kParticle)};
const NativePropertyEntry kSequenceRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kSequence)};
const NativePropertyEntry kAudioRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kSound),
                                          SEQUENCE_PROPERTY(kEmitter), SEQUENCE_PROPERTY(kPlayback)};
const NativePropertyEntry kTextRows[] = {SEQUENCE_PROPERTY(kChannel),
                                         SEQUENCE_PROPERTY(kText),
                                         SEQUENCE_PROPERTY(kWrap),
                                         SEQUENCE_PROPERTY(kWrapMode),
                                         {"alignmentV", AlignmentGet<true>, AlignmentSet<true>},
                                         {"alignmentH", AlignmentGet<false>, AlignmentSet<false>},
                                         SEQUENCE_PROPERTY(kOrigin),
                                         SEQUENCE_PROPERTY(kFont)};
const NativePropertyEntry kBoolRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kBool)};
const NativePropertyEntry kStringRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kString)};
const NativePropertyEntry kColourRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kColor),
                                           SEQUENCE_PROPERTY(kColour)};
const NativePropertyEntry kRealRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kReal)};
const NativePropertyEntry kEffectRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kEffect)};
const NativePropertyEntry kImageRows[] = {SEQUENCE_PROPERTY(kChannel), SEQUENCE_PROPERTY(kImage)};

struct DataClass
{
    const char* name;
    const char* prototype;
    const NativePropertyEntry* rows;
    int32_t rowCount;
};
#define DATA_CLASS(name, rows)                                                                               \
    {                                                                                                        \
        name, name "Prototype", rows, (int32_t)(sizeof rows / sizeof rows[0])                                \
    }
const DataClass kDataClasses[SKK_COUNT] = {
    DATA_CLASS("SequenceGraphicKeyframeData", kGraphicRows),
    DATA_CLASS("SequenceInstanceKeyframeData", kInstanceRows),
    DATA_CLASS("SequenceParticleKeyframeData", kParticleRows),
    DATA_CLASS("SequenceSequenceKeyframeData", kSequenceRows),
    DATA_CLASS("SequenceAudioKeyframeData", kAudioRows),
    DATA_CLASS("SequenceTextKeyframeData", kTextRows),
    DATA_CLASS("SequenceBoolKeyframeData", kBoolRows),
    DATA_CLASS("SequenceStringKeyframeData", kStringRows),
    DATA_CLASS("SequenceColourKeyframeData", kColourRows),
    DATA_CLASS("SequenceRealKeyframeData", kRealRows),
    DATA_CLASS("SequenceAudioEffectKeyframeData", kEffectRows),
    DATA_CLASS("SequenceSpriteFramesKeyframeData", kImageRows),
    DATA_CLASS("SequenceMessageEventKeyframeData", kBaseRows),
    // The moment data show as the base class.
    DATA_CLASS("SequenceKeyframeData", kBaseRows),
};
#undef DATA_CLASS

void Register(SequenceKeyframeData* d)
{
    const DataClass& c = kDataClasses[d->m_dataKind];
    GCTempRoot held(d);
    d->SetupNativeClass(&s_dataPrototypes[d->m_dataKind], c.name, c.prototype, c.rows, c.rowCount);
}
} // namespace

void SequenceKeyframe_ResetPrototypes()
{
    for (CScriptObject*& p : s_dataPrototypes)
        p = nullptr;
    s_keyframePrototype = nullptr;
}

// =============================================================================
// [SECTION] data
// =============================================================================

SequenceKeyframeData::SequenceKeyframeData(int32_t dataKind) : m_dataKind(dataKind)
{
    m_objectKind = SEQK_KEYFRAME_DATA;
}

#define DATA_CTOR(cls, kind)                                                                                 \
    cls::cls() : SequenceKeyframeData(kind)                                                                  \
    {                                                                                                        \
        Register(this);                                                                                      \
    }
DATA_CTOR(SequenceGraphicKeyframeData, SKK_GRAPHIC)
DATA_CTOR(SequenceInstanceKeyframeData, SKK_INSTANCE)
DATA_CTOR(SequenceParticleKeyframeData, SKK_PARTICLE)
DATA_CTOR(SequenceSequenceKeyframeData, SKK_SEQUENCE)
DATA_CTOR(SequenceAudioKeyframeData, SKK_AUDIO)
DATA_CTOR(SequenceTextKeyframeData, SKK_TEXT)
DATA_CTOR(SequenceBoolKeyframeData, SKK_BOOL)
DATA_CTOR(SequenceStringKeyframeData, SKK_STRING)
DATA_CTOR(SequenceSpriteFramesKeyframeData, SKK_SPRITEFRAMES)
DATA_CTOR(SequenceMessageEventKeyframeData, SKK_MESSAGEEVENT)
#undef DATA_CTOR
SequenceColourKeyframeData::SequenceColourKeyframeData() : SequenceCurvedKeyframeData(SKK_COLOUR)
{
    Register(this);
}
SequenceRealKeyframeData::SequenceRealKeyframeData() : SequenceCurvedKeyframeData(SKK_REAL)
{
    Register(this);
}
SequenceAudioEffectKeyframeData::SequenceAudioEffectKeyframeData()
    : SequenceCurvedKeyframeData(SKK_AUDIOEFFECT)
{
    Register(this);
}
SequenceMomentKeyframeData::SequenceMomentKeyframeData() : SequenceKeyframeData(SKK_MOMENT)
{
    Register(this);
    GCTempRoot held(this);
    AddReal("event", -1, 0);
}

SequenceTextKeyframeData::~SequenceTextKeyframeData()
{
    MemMgr_Free(m_text);
}
SequenceStringKeyframeData::~SequenceStringKeyframeData()
{
    MemMgr_Free(m_value);
}
SequenceMessageEventKeyframeData::~SequenceMessageEventKeyframeData()
{
    for (int32_t i = 0; i < m_messageCount && m_messages; ++i)
        MemMgr_Free(m_messages[i]);
    MemMgr_Free(m_messages);
}
SequenceMomentKeyframeData::~SequenceMomentKeyframeData()
{
    MemMgr_Free(m_functionName);
}

bool SequenceSequenceKeyframeData::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    if (Sequence* s = g_SequenceManager.GetSequence(m_sequenceIndex)) GC_RememberObject(s, false);
    return true;
}

SequenceCurvedKeyframeData::~SequenceCurvedKeyframeData()
{
    if (m_embeddedCurve && OwnsChildren()) delete m_embeddedCurve;
    m_embeddedCurve = nullptr;
}

bool SequenceCurvedKeyframeData::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    if (AnimationCurve* c = g_AnimCurveManager.GetCurve(m_curveIndex)) GC_RememberObject(c, false);
    if (m_embeddedCurve) GC_RememberObject(m_embeddedCurve, false);
    return true;
}

AnimationCurve* SequenceCurvedKeyframeData::Curve() const
{
    if (m_curveEmbedded) return m_embeddedCurve;
    return g_AnimCurveManager.GetCurve(m_curveIndex);
}

SequenceKeyframeData* SequenceKeyframeData_Create(int32_t dataKind)
{
    switch (dataKind)
    {
    case SKK_GRAPHIC: return new SequenceGraphicKeyframeData();
    case SKK_INSTANCE: return new SequenceInstanceKeyframeData();
    case SKK_PARTICLE: return new SequenceParticleKeyframeData();
    case SKK_SEQUENCE: return new SequenceSequenceKeyframeData();
    case SKK_AUDIO: return new SequenceAudioKeyframeData();
    case SKK_TEXT: return new SequenceTextKeyframeData();
    case SKK_BOOL: return new SequenceBoolKeyframeData();
    case SKK_STRING: return new SequenceStringKeyframeData();
    case SKK_COLOUR: return new SequenceColourKeyframeData();
    case SKK_REAL: return new SequenceRealKeyframeData();
    case SKK_AUDIOEFFECT: return new SequenceAudioEffectKeyframeData();
    case SKK_SPRITEFRAMES: return new SequenceSpriteFramesKeyframeData();
    case SKK_MESSAGEEVENT: return new SequenceMessageEventKeyframeData();
    case SKK_MOMENT: return new SequenceMomentKeyframeData();
    default: return nullptr;
    }
}

const char* SequenceKeyframeData_ClassName(int32_t dataKind)
{
    return dataKind >= 0 && dataKind < SKK_COUNT ? kDataClasses[dataKind].name : nullptr;
}

// =============================================================================
// [SECTION] keyframes and stores
// =============================================================================

SequenceKeyframeData* SequenceChannelMap::Set(int32_t channel, SequenceKeyframeData* data)
{
    for (auto& e : m_entries)
        if (e.first == channel)
        {
            SequenceKeyframeData* old = e.second;
            e.second = data;
            return old;
        }
    m_entries.emplace_back(channel, data);
    return nullptr;
}

SequenceKeyframeData* SequenceChannelMap::Find(int32_t channel) const
{
    for (const auto& e : m_entries)
        if (e.first == channel) return e.second;
    return nullptr;
}

void SequenceChannelMap::Release(bool owns)
{
    std::vector<std::pair<int32_t, SequenceKeyframeData*>> entries;
    entries.swap(m_entries);
    if (!owns) return;
    for (auto& e : entries)
        delete e.second;
}

namespace
{
const NativePropertyEntry kNoKeyframeRows[] = {{"frame", nullptr, nullptr}};
} // namespace

SequenceKeyframe::SequenceKeyframe(int32_t dataKind) : m_dataKind(dataKind)
{
    m_objectKind = SEQK_KEYFRAME;
    GCTempRoot held(this);
    // The five accessors come with the script view of keyframes; the class and its
    // prototype are set up here so that view only adds rows.
    SetupNativeClass(&s_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype", kNoKeyframeRows,
                     0);
}

SequenceKeyframe::~SequenceKeyframe()
{
    m_channels.Release(OwnsChildren());
}

bool SequenceKeyframe::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    for (auto& e : m_channels.m_entries)
        if (e.second) GC_RememberObject(e.second, false);
    return true;
}

void SequenceKeyframe::Refresh()
{
    const int32_t v = m_changeVersion;
    const bool curves = m_dataKind == SKK_REAL || m_dataKind == SKK_AUDIOEFFECT;
    for (auto& e : m_channels.m_entries)
    {
        SequenceObjectBase* seen = e.second;
        if (!seen) continue;
        if (curves)
            seen =
                g_AnimCurveManager.GetCurve(static_cast<SequenceCurvedKeyframeData*>(e.second)->m_curveIndex);
        if (seen && seen->ChangedSince(v) && seen->m_changeVersion > m_changeVersion)
            m_changeVersion = seen->m_changeVersion;
    }
}

SequenceKeyframeStore::SequenceKeyframeStore(int32_t dataKind) : m_dataKind(dataKind)
{
    m_objectKind = SEQK_KEYFRAME_STORE;
    m_className = "SequenceKeyframeStore";
}

SequenceKeyframeStore::~SequenceKeyframeStore()
{
    SequenceObjectList keys;
    keys.swap(m_keyframes);
    if (!OwnsChildren()) return;
    for (SequenceObjectBase* k : keys)
        delete k;
}

bool SequenceKeyframeStore::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!SequenceObjectBase::Mark(bits, bitCount)) return false;
    for (SequenceObjectBase* k : m_keyframes)
        GC_RememberObject(k, false);
    return true;
}

void SequenceKeyframeStore::Refresh()
{
    const int32_t v = m_changeVersion;
    for (SequenceObjectBase* k : m_keyframes)
        if (k->ChangedSince(v) && k->m_changeVersion > m_changeVersion) m_changeVersion = k->m_changeVersion;
}

bool SequenceKeyframeStore::AddKeyframe(bool stretch, bool disabled, SequenceChannelMap& channels, float key,
                                        float length)
{
    size_t at = m_keyframes.size();
    for (size_t i = 0; i < m_keyframes.size(); ++i)
    {
        const float k = Keyframe((int32_t)i)->m_key;
        if (k == key) return false;
        if (k > key && at == m_keyframes.size()) at = i;
    }
    auto* kf = new SequenceKeyframe(m_dataKind);
    if (!kf) return false;
    kf->m_key = key;
    kf->m_length = length;
    kf->m_stretch = stretch ? 1 : 0;
    kf->m_disabled = disabled ? 1 : 0;
    kf->m_channels.m_entries.swap(channels.m_entries);
    channels.m_entries.clear();
    for (auto& e : kf->m_channels.m_entries)
        if (e.second) GC_WriteBarrier(kf, e.second);
    m_keyframes.insert(m_keyframes.begin() + (ptrdiff_t)at, kf);
    GC_WriteBarrier(this, kf);
    kf->MarkChanged();
    MarkChanged();
    return true;
}
