// The typed constructors and the table entries of made sequences and curves (see
// the header).
#include "Files/Sequence/Sequence_Construct.h"

#include "Files/Code/Code_GC.h"
#include "Files/Sequence/AnimCurve_Main.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"

// Builds the objects of the sequence model and manages the table slots of made sequences and
// curves. A keyframe type number is first mapped to a data kind, -1 for an unknown number, and the
// by-kind constructors work from that. Most objects simply go to the caller, while CreateSequence
// also stores its sequence in the first free slot and roots it when the collector is active.
// DestroySequence clears that slot before it unroots or deletes the object, depending on the same
// g_GCActive flag.
int32_t Sequence_KeyframeTypeKind(int32_t keyframeType)
{
    switch (keyframeType)
    {
    case 1: return SKK_GRAPHIC;
    case 2: return SKK_AUDIO;
    case 3: return SKK_REAL;
    case 4: return SKK_COLOUR;
    case 5: return SKK_BOOL;
    case 6: return SKK_STRING;
    case 7: return SKK_SEQUENCE;
    case 13: return SKK_SPRITEFRAMES;
    case 14: return SKK_INSTANCE;
    case 15: return SKK_MESSAGEEVENT;
    case 16: return SKK_MOMENT;
    case 17: return SKK_TEXT;
    case 18: return SKK_PARTICLE;
    default: return -1;
    }
}

SequenceTrack* Sequence_NewTrack(int32_t trackType)
{
    return SequenceTrack_Create(trackType);
}

SequenceTrack* Sequence_NewTrackByTypeName(const char* typeName)
{
    return SequenceTrack_CreateByTypeName(typeName);
}

SequenceKeyframeStore* Sequence_NewKeyframeStore(int32_t dataKind)
{
    if (dataKind < 0 || dataKind >= SKK_COUNT) return nullptr;
    return new SequenceKeyframeStore(dataKind);
}

SequenceKeyframe* Sequence_NewKeyframeOfKind(int32_t dataKind)
{
    if (dataKind < 0 || dataKind >= SKK_COUNT) return nullptr;
    return new SequenceKeyframe(dataKind);
}

SequenceKeyframe* Sequence_NewKeyframe(int32_t keyframeType)
{
    // An unknown number arrives as -1, which the range check in Sequence_NewKeyframeOfKind turns
    // into null.
    return Sequence_NewKeyframeOfKind(Sequence_KeyframeTypeKind(keyframeType));
}

SequenceKeyframeData* Sequence_NewKeyframeDataOfKind(int32_t dataKind)
{
    return SequenceKeyframeData_Create(dataKind);
}

SequenceKeyframeData* Sequence_NewKeyframeData(int32_t keyframeType)
{
    return Sequence_NewKeyframeDataOfKind(Sequence_KeyframeTypeKind(keyframeType));
}

AnimationCurveChannel* Sequence_NewCurveChannel()
{
    return new AnimationCurveChannel();
}

CurvePoint* Sequence_NewCurvePoint()
{
    return new CurvePoint();
}

// =============================================================================
// [SECTION] made sequences and curves
// =============================================================================

Sequence* SequenceManager::CreateSequence()
{
    auto* seq = new Sequence();
    if (!seq) return nullptr;
    // Growing a full table guarantees the search below a free slot: with 4 of 4 used it becomes 8
    // and the sequence gets index 4. An empty table starts at 1.
    if (m_usedCount >= (int32_t)m_sequences.size())
        m_sequences.resize(m_sequences.empty() ? 1 : m_sequences.size() * 2, nullptr);
    for (size_t i = 0; i < m_sequences.size(); ++i)
        if (!m_sequences[i])
        {
            m_sequences[i] = seq;
            seq->m_index = (int32_t)i;
            ++m_usedCount;
            if (g_GCActive) GC_AddRoot(seq);
            return seq;
        }
    delete seq;
    return nullptr;
}

bool SequenceManager::Contains(const Sequence* sequence) const
{
    if (!sequence) return false;
    // Compares addresses without reading the sequence, so a pointer to one already deleted can be
    // asked about.
    for (const Sequence* s : m_sequences)
        if (s == sequence) return true;
    return false;
}

void SequenceManager::DestroySequence(Sequence* sequence)
{
    if (!sequence) return;
    for (size_t i = 0; i < m_sequences.size(); ++i)
        if (m_sequences[i] == sequence)
        {
            // The sequence is written to only after its slot matched, so a pointer outside the
            // table changes nothing.
            m_sequences[i] = nullptr;
            --m_usedCount;
            sequence->m_index = -1;
            // Other objects may still refer to the sequence, so with the collector active it is
            // only unrooted.
            if (g_GCActive)
                GC_RemoveRoot(sequence);
            else
                delete sequence;
            return;
        }
}

bool AnimationCurveManager::Contains(const AnimationCurve* curve) const
{
    if (!curve) return false;
    for (int32_t i = 0; i < m_slotCount; ++i)
        if (m_curves[i] == curve) return true;
    return false;
}

void AnimationCurveManager::DestroyCurve(AnimationCurve* curve)
{
    // A curve outside the table is neither forgotten nor freed.
    if (!Contains(curve)) return;
    Forget(curve);
    if (g_GCActive)
        GC_RemoveRoot(curve);
    else
        delete curve;
}
