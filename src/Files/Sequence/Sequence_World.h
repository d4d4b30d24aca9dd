// What the sequences share with the floors above them: the sequence part of a
// layer's sequence element (plain state the update reads and writes), and the two
// tables through which the update reaches the room's layers and makes the
// instances of instance tracks. Light on purpose: the layer manager's header
// includes it.
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>

struct CRoom;
class CInstance;
class CScriptObject;

// The sequence part of a sequence element (kind 8): the sequence it plays, its
// instance (an index into the instance table), its transform and speed, and the
// property kinds a script changed since the last update (changeMask). The element
// that carries it, CLayerSequenceElement, is the layers'.
struct SequenceElementFields
{
    int32_t sequence = -1, instanceId = -1;
    float imageSpeed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1, angle = 0;
    int32_t blend = (int32_t)0xFFFFFFFF;
    float alpha = 1, x = 0, y = 0, headPosition = 0;
    uint64_t changeMask = 0;
};

// Where a sequence element sits: its id, its layer's id and offset (-1 and 0 on no layer).
struct SequenceElementPlace
{
    int32_t elementId = -1, layerId = -1;
    float layerX = 0, layerY = 0;
};

// The room's sequence elements, for the sequence pass, the event delivery and the
// element_id property (Files/Layer/Layer_Sequences.cpp fills this in before main).
// Every SequenceElementFields handed out or in is a layer element's. Empty, a room
// has no sequence elements.
struct SequenceLayers
{
    // The element at position i of the room's list of sequence element ids (null
    // for an id whose element is gone or of another kind) and where it sits; false
    // past the list's end. The list may change between two calls.
    bool (*at)(CRoom* room, int32_t i, SequenceElementFields** element,
               SequenceElementPlace* place) = nullptr;
    // Where the element sits now.
    void (*place)(const SequenceElementFields* element, SequenceElementPlace* out) = nullptr;
    // The id of the room's sequence element that plays the instance of that table
    // index, the element of id `cached` tried first; -1 when none does.
    int32_t (*elementOf)(CRoom* room, int32_t instanceIndex, int32_t cached) = nullptr;
};
extern SequenceLayers g_SequenceLayers;

// Making an instance track's instance in the current room, owned by the sequence
// instance, with its Pre-Create and Create events (Files/Room/Room_Create.cpp fills
// this in before main). Null for none made; empty, a track makes no instance.
struct SequenceTrackInstances
{
    CInstance* (*createAtDepth)(int32_t object, int32_t depth, CScriptObject* owner) = nullptr;
    CInstance* (*createOnLayer)(int32_t object, int32_t layerId, CScriptObject* owner) = nullptr;
};
extern SequenceTrackInstances g_SequenceTrackInstances;
