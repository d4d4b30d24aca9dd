// The typed constructors of the sequence model that scripts and the archive reader
// share: tracks by type number or archive type name, keyframe stores, keyframes
// and keyframe data by the keyframe type numbers scripts use, and the creation and
// removal of sequences and curves in their tables.
//
// A constructor that cannot complete (a report thrown while it allocates) lets go
// of whatever it had made (the track's store and id, a sequence's stores) before
// the report leaves it, so no table or map keeps a half-made object.
//
// Keyframe type numbers: 1 graphic, 2 audio, 3 real, 4 colour, 5 bool, 6 string,
// 7 sequence, 13 sprite frames, 14 instance, 15 message event, 16 moment, 17 text,
// 18 particle. Audio-effect data have no number: only their tracks make them.
#pragma once
#include <cstdint>

class AnimationCurve;
class AnimationCurveChannel;
class CurvePoint;
class Sequence;
class SequenceKeyframe;
class SequenceKeyframeData;
class SequenceKeyframeStore;
class SequenceTrack;

// The data kind (SequenceKeyframeKind) of a keyframe type number; -1 for none.
int32_t Sequence_KeyframeTypeKind(int32_t keyframeType);

// Null for the types that make no track (12, 15, 16 and any unknown number).
SequenceTrack* Sequence_NewTrack(int32_t trackType);
// The archive's names, compared from their third character; null for none.
SequenceTrack* Sequence_NewTrackByTypeName(const char* typeName);
SequenceKeyframeStore* Sequence_NewKeyframeStore(int32_t dataKind);
// Keyframes and keyframe data by data kind (the reader) or keyframe type number
// (scripts); null for a kind or number without a class.
SequenceKeyframe* Sequence_NewKeyframeOfKind(int32_t dataKind);
SequenceKeyframe* Sequence_NewKeyframe(int32_t keyframeType);
SequenceKeyframeData* Sequence_NewKeyframeDataOfKind(int32_t dataKind);
SequenceKeyframeData* Sequence_NewKeyframeData(int32_t keyframeType);
AnimationCurveChannel* Sequence_NewCurveChannel();
CurvePoint* Sequence_NewCurvePoint();
