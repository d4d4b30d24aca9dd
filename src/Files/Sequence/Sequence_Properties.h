// The property tables of sequences, tracks, keyframes, keyframe stores, sequence
// instances and evaluation nodes, on the table-driven binding of Sequence_Object.h.
// A class's constructor binds its table with SetupNativeClass; the rows and the
// routines they share live here so no class carries hand-written accessors.
#pragma once
#include "Files/Code/Code_Property.h"
#include "Files/Sequence/Sequence_Object.h"

#include <cstdint>

class SequenceKeyframeStore;
class SequenceTrack;

// The second line of every list row's index message.
#define SEQUENCE_APPEND_ONLY                                                                                 \
    "\nYou can only overwrite an existing entry or add a new one just following the existing entries"

struct SequenceClassTable
{
    const NativePropertyEntry* rows;
    int32_t count;
};

SequenceClassTable SequenceProperties_Sequence();
// The table of a track of the type (every class starts with the ten track rows).
SequenceClassTable SequenceProperties_Track(int32_t trackType);
SequenceClassTable SequenceProperties_Keyframe();
SequenceClassTable SequenceProperties_Instance();
SequenceClassTable SequenceProperties_EvalNode();
// The store's own "keyframes" member, bound to the store itself.
void SequenceProperties_BindStore(SequenceKeyframeStore* store);
// A sprite-frames track's own "keyframes" member: the track's store (a script's
// way to the store and its own "keyframes" member).
void SequenceProperties_BindTrackStore(SequenceTrack* track);

// A colour number as its 32-bit word: a Number keeps its low 32 bits (a colour with
// alpha 128 or more is above the int32 range, where the int32 conversion would
// saturate it); other kinds convert as int32 values do.
uint32_t SequenceProperty_ColourWord(const RValue* value);

// Shared by the colour rows of keyframe data and evaluation nodes: a new array of n
// Numbers in result; null when it cannot be made.
RefArray* SequenceProperty_NewArray(RValue* result, int32_t n);
