// Sequences on layers (see the header).
//
// Options: none. Main thread only.
#include "Files/Layer/Layer_Sequences.h"

#include "Files/Sequence/Sequence_Instance.h"

// Gives a sequence element its instance and registers it with the room, then answers the sequence
// code's questions about layers through g_SequenceLayers, whose callbacks the static initialiser
// s_sequenceLayersFilled installs. Layer_InitSequenceElement stores the instance's table index in
// instanceId, which is the value elementOf later matches. That index is stored before the instance
// event is called, and when no instance can be made the element stays unregistered and not
// initialised.
void Layer_InitSequenceElement(CRoom* room, CLayerSequenceElement* e)
{
    if (!room || !e) return;
    SequenceInstance* inst = Sequence_CreateElementInstance(e);
    if (!inst) return;
    Layer_AddSequenceElementId(room, e->id);
    e->instanceId = inst->m_tableIndex;
    SequenceManager_CallInstanceEvent(inst, 0, 0);
    e->initialised = true;
}

namespace
{
// Every SequenceElementFields the sequence code holds is a layer element's.
const CLayerSequenceElement* ElementOf(const SequenceElementFields* fields)
{
    return static_cast<const CLayerSequenceElement*>(fields);
}

void PlaceOf(const CLayerSequenceElement* e, SequenceElementPlace* out)
{
    out->elementId = e->id;
    // An element without a layer still gets a full place: layer id -1 and a zero offset.
    out->layerId = e->layer ? e->layer->id : -1;
    out->layerX = e->layer ? e->layer->x : 0;
    out->layerY = e->layer ? e->layer->y : 0;
}

const bool s_sequenceLayersFilled = []
{
    g_SequenceLayers.at =
        [](CRoom* room, int32_t i, SequenceElementFields** element, SequenceElementPlace* place)
    {
        const CRoomLayers* rl = Layer_RoomLayers(room);
        // False means that i is past the end or that the room has no layers.
        if (!rl || i >= rl->sequenceElementCount) return false;
        CLayerElement* e = Layer_FindElement(room, rl->sequenceElementIds[i], nullptr);
        *element = nullptr;
        if (e && e->Kind() == LAYER_ELEMENT_SEQUENCE)
        {
            auto* q = static_cast<CLayerSequenceElement*>(e);
            *element = q;
            PlaceOf(q, place);
        }
        // True with a null element marks an id that names no sequence element, so a walk by index
        // can skip it and go on.
        return true;
    };
    g_SequenceLayers.place = [](const SequenceElementFields* element, SequenceElementPlace* out)
    { PlaceOf(ElementOf(element), out); };
    g_SequenceLayers.elementOf = [](CRoom* room, int32_t instanceIndex, int32_t cached)
    {
        // A marked element (pending destroy) plays no more.
        auto plays = [&](const CLayerElement* e)
        {
            return e && e->kind == LAYER_ELEMENT_SEQUENCE &&
                   static_cast<const CLayerSequenceElement*>(e)->instanceId == instanceIndex;
        };
        // The cached id is tested again before use; a stale one falls through to the walk over the
        // layers.
        if (cached != -1 && plays(Layer_FindElement(room, cached, nullptr))) return cached;
        const CRoomLayers* rl = Layer_RoomLayers(room);
        for (const CLayer* l = rl ? rl->head : nullptr; l; l = l->next)
            for (const CLayerElement* e = l->elementHead; e; e = e->next)
                if (plays(e)) return e->id;
        return -1;
    };
    return true;
}();
} // namespace
