// Drawing sequence elements: the element's sequence instance, evaluated in the
// update, drawn track by track under the world transforms of its evaluation
// nodes (graphic, nested sequence, group, clip mask, instance, text and particle
// tracks).
//
// The tracks' transforms are kept on the CPU: a graphic track's sprite has its
// corners put through its node's whole transform into the batch, so a sequence's
// sprites (and those of every element after it) share one draw call; a drawer
// that reads the world matrix (text, particles, instances, nine-slices, sprites of
// other kinds) is given the transform as the world matrix first.
//
// The walk pushes what it enters on the track path (Sequence_Instance.h), so an
// instance or particle track finds the object its sequence instance made for that
// place in the sequence. The path, the world matrix, the render states and the
// stencil a clip mask changes are given back on every way out, a thrown script
// error included. A clip mask draws its mask into the stencil (increment), its
// subject where the stencil holds the mask, then its mask again (decrement), so
// the stencil ends as it began; a clip inside a subject clips within it (its
// stencil level one up); a clip inside a mask marks its own mask with a stencil
// bit from the top and adds its subject where that bit is set. One without both
// a mask and a subject child draws nothing and leaves the stencil alone.
//
// Options: none. Main thread only, inside the room draw.
#pragma once
#include "Files/Layer/Layer_Draw.h"

#include <cstdint>
#include <vector>

class Sequence;
class SequenceObjectBase;
using SequenceObjectList = std::vector<SequenceObjectBase*>;
class SequenceEvalNode;
class SequenceTrack;
struct CLayerSequenceElement;
struct CLayer;
struct CLayerElement;

void Layer_DrawSequenceElement(const LayerDrawArea& area, const CLayer* layer, CLayerElement* element);
// The sequence's tracks with the world moved by -origin unless ignoreOrigin.
void Sequence_DrawWithOrigin(const LayerDrawArea& area, const CLayer* layer, CLayerSequenceElement* element,
                             SequenceEvalNode* nodes, Sequence* sequence, bool ignoreOrigin, float head,
                             float previous);
// One sibling list of tracks against its list of nodes.
void Sequence_DrawTracks(const LayerDrawArea& area, const CLayer* layer, CLayerSequenceElement* element,
                         SequenceEvalNode* nodes, const SequenceObjectList& tracks, Sequence* sequence,
                         float head, float previous);

// The frame a graphic keyframe shows (tests): the sprite, the keyframe's index in
// its store, the node (may be null), the played sequence and the heads.
float Sequence_GraphicFrame(int32_t sprite, const SequenceTrack* track, int32_t keyframe,
                            const SequenceEvalNode* node, const Sequence* played, float head, float previous);
int32_t Sequence_ClipMaskDepth(); // 0 outside clip masks
