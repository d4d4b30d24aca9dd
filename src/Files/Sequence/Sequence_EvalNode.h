// Evaluation nodes: the values a producing track's parameter tracks give at the
// head (transform, colours, audio values, image values, text values), evaluated by
// SequenceTrack_EvaluateParameters.
//
// Masks, one bit per parameter kind (1 << kind): the override mask holds the kinds
// this evaluation (or a script) set; the inherited mask the kinds a creation-only
// track has already given this node, so such a track gives its value once and is
// then left alone until the parent node sets that kind through a track that is not
// creation-only. The origin (kind 16) is recomputed on every evaluation. The
// override mask, the component flags and the origin are reset at the start of each
// evaluation; every other value persists until a track writes it.
#pragma once
#include "Files/Sequence/Sequence_Object.h"

#include <cstdint>

class Sequence;
class SequenceKeyframeStore;
class SequenceTrack;

struct SequenceTextEffects
{
    uint8_t enabled = 0;
    float thickness = 0;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1;
    uint8_t glowEnabled = 0;
    float glowStart = 0, glowEnd = 32;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1;
    uint8_t outlineEnabled = 0;
    float outlineDist = 1;
    uint32_t outlineColour = 0xFF000000u;
    float outlineAlpha = 1;
    uint8_t dropShadowEnabled = 0;
    float shadowSoftness = 0, shadowOffsetX = 0, shadowOffsetY = 0;
    uint32_t shadowColour = 0xFF000000u;
    float shadowAlpha = 1;
};

enum SequenceNodeComponent : uint8_t
{
    SEQNODE_XORIGIN = 1,
    SEQNODE_YORIGIN = 2,
    SEQNODE_IMAGESPEED = 4,
    SEQNODE_IMAGEINDEX = 8,
};

class SequenceEvalNode : public SequenceObjectBase
{
  public:
    SequenceEvalNode();
    ~SequenceEvalNode() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;

    SequenceTrack* m_track = nullptr;
    float m_matrix[16] = {};
    float m_lastHead = -1;
    uint8_t m_components = 0;
    uint64_t m_inheritedMask = 0, m_overrideMask = 0;
    float m_posx = 0, m_posy = 0, m_rotation = 0, m_scalex = 1, m_scaley = 1;
    float m_colourMultiply[4] = {1, 1, 1, 1}; // red, green, blue, alpha
    float m_colourAdd[4] = {0, 0, 0, 0};
    float m_xorigin = 0, m_yorigin = 0;
    float m_gain = 1, m_pitch = 1, m_falloffRef = 100, m_falloffMax = 10000, m_falloffFactor = 1;
    float m_imageIndex = 0, m_imageSpeed = 1;
    float m_imageTime = 0;                        // -1 when no animated image speed gives one
    SequenceTextEffects* m_textEffects = nullptr; // owned
    // Kind values: the sprite, emitter, instance or particle system of the track's
    // kind; the audio track's sound; the nested sequence.
    int32_t m_kindIndex = 0, m_soundIndex = 0, m_sequenceIndex = 0;
    Sequence* m_sequence = nullptr;
    float m_frameSize[2] = {0, 0};
    float m_characterSpacing = 0, m_lineSpacing = 0, m_paragraphSpacing = 0;
    SequenceEvalNode* m_next = nullptr;
    SequenceEvalNode* m_parent = nullptr;
    SequenceEvalNode* m_firstChild = nullptr;
};

// The mask for a node: its parent's inherited mask OR NOT the parent's override
// mask, or all ones without a parent.
uint64_t SequenceEvalNode_MaskFor(const SequenceEvalNode* node);
// Evaluates the parameter children of track into node at head.
void SequenceTrack_EvaluateParameters(SequenceTrack* track, SequenceEvalNode* node, uint64_t mask, float head,
                                      float length);
// The keyframe under position, or -1.
int32_t SequenceKeyframeStore_FindKeyframe(SequenceKeyframeStore* store, float position, float length);
// The frame position of a sprite-frames track at position, or -1.
float SequenceTrack_GetSpriteFrameAt(SequenceTrack* track, float position);
// The keyframes of the store at the end of the track's link chain (0 for none).
int32_t SequenceTrack_GetKeyframeCount(SequenceTrack* track);
void SequenceEvalNode_ResetPrototype();
// The local matrix from the node's transform values: T(-origin) S R T(position),
// points as row vectors.
void SequenceEvalNode_RebuildMatrix(SequenceEvalNode* node);
