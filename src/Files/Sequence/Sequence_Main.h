// The sequence module's tables: the sequence table of SequenceManager with the
// track-id map, and the curve table of AnimationCurveManager.
//
// Both tables are arrays whose index is the asset index; empty slots are null and
// lookups are bounded by the slot count. CreateCurve takes the lowest empty slot,
// doubling the table first when every slot is used (1 when it had none). Track ids
// come from a counter that only grows; every track is in the id map from its
// construction to its destruction.
#pragma once
#include "Files/Sequence/Sequence_Object.h"

#include <cstdint>
#include <vector>

class AnimationCurve;

// A sequence asset as the table holds it: its asset index and name.
class Sequence : public SequenceObjectBase
{
  public:
    Sequence() { m_objectKind = SEQK_SEQUENCE; }
    ~Sequence() override;
    int32_t m_index = -1;
    char* m_name = nullptr; // owned
};

class SequenceManager
{
  public:
    Sequence* GetSequence(int32_t index) const;
    Sequence* FindSequence(const char* name) const;

    std::vector<Sequence*> m_sequences;
    int32_t m_usedCount = 0;
};
extern SequenceManager g_SequenceManager;

bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index); // null when there is none
int32_t Sequence_Find(const char* name);
void Sequence_GetAllIndices(std::vector<int32_t>* out);

// ---- the track-id map ---------------------------------------------------------------------
int32_t Sequence_NewTrackId();
void Sequence_TrackMapInsert(int32_t id, SequenceObjectBase* track);
void Sequence_TrackMapDelete(int32_t id);
SequenceObjectBase* Sequence_TrackMapFind(int32_t id);

// ---- the curve table ----------------------------------------------------------------------
class AnimationCurveManager
{
  public:
    // A new empty curve in the lowest empty slot (rooted while the collector is
    // active); null when memory ran out.
    AnimationCurve* CreateCurve();
    AnimationCurve* GetCurve(int32_t index) const;
    // Clears the slot that holds curve (a curve being destroyed).
    void Forget(AnimationCurve* curve);

    int32_t m_usedCount = 0;
    int32_t m_slotCount = 0;
    AnimationCurve** m_curves = nullptr;
};
extern AnimationCurveManager g_AnimCurveManager;
extern int32_t g_AnimCurveArchiveCount;

bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index); // null when there is none
int32_t AnimCurve_Find(const char* name);
void AnimCurve_GetAllIndices(std::vector<int32_t>* out);
// Empties the curve table: its curves leave the root set (the collector frees
// them) or, without the collector, are deleted.
void AnimCurve_FreeAll();
