// Instances on layers: putting an instance on a layer and taking it off, placing
// it by its layer id or its depth, moving it when its depth changes, keeping
// deactivated instances' elements at the tail, and moving a layer to a new depth
// with the merge of dynamic layers that this can cause.
//
// An instance element whose instance sits in the room's deactivated list
// (INSTANCE_ON_DEACTIVATED_LIST) belongs at the tail of its room layer; a merge
// keeps that split for the elements of both layers.
//
// Options: none. Main thread only.
#include "Files/Code/Code_Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Data.h"
#include "Files/Layer/Layer_Internal.h"
#include "Files/Layer/Layer_Manager.h"

#include <cmath>

namespace
{
constexpr uint32_t LAYER_FLAGS = INSTANCE_ON_LAYER | INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE;

bool InDeactivatedList(const CInstance* inst)
{
    return inst && (inst->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST);
}

CLayerInstanceElement* ElementOf(CRoomLayers* rl, int32_t instanceId)
{
    if (!rl) return nullptr;
    CLayerElement** found = rl->instanceElementMap.Find(instanceId);
    return found ? static_cast<CLayerInstanceElement*>(*found) : nullptr;
}

} // namespace

int32_t Layer_InstanceElementId(CRoom* room, int32_t instanceId)
{
    CRoomLayers* rl = room ? Layer_RoomLayers(room) : nullptr;
    CLayerInstanceElement* e = ElementOf(rl, instanceId);
    return e ? e->id : -1;
}

namespace
{
// The instance's side of being on `layer` (its depth is the caller's business).
void LinkInstance(CLayerInstanceElement* e, CLayer* layer, CInstance* inst)
{
    e->instance = inst;
    inst->i_layer = layer->id;
    inst->m_Instflags &= ~(INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE);
    if (layer->drawSpace != LAYER_DRAWSPACE_ROOM) inst->m_Instflags |= INSTANCE_UI_LAYER;
    if (layer->drawSpace == LAYER_DRAWSPACE_GUI) inst->m_Instflags |= INSTANCE_GUI_SPACE;
    inst->m_Instflags |= INSTANCE_ON_LAYER;
    e->initialised = true;
}

void ClearInstanceLayer(CInstance* inst)
{
    inst->i_layer = -1;
    inst->m_Instflags &= ~LAYER_FLAGS;
}

// Takes e out of the maps and its layer and returns it to its pool; a dynamic
// layer left empty is destroyed.
void DropElement(CRoom* room, CRoomLayers* rl, CLayer* layer, CLayerInstanceElement* e)
{
    CLayerElement** inMap = rl->elementMap.Find(e->id);
    if (inMap && *inMap == e) rl->elementMap.Delete(e->id);
    CLayerElement** byInstance = rl->instanceElementMap.Find(e->instanceId);
    if (byInstance && *byInstance == e) rl->instanceElementMap.Delete(e->instanceId);
    if (rl->elementCache == e) rl->elementCache = nullptr;
    Layer_UnlinkElement(layer, e);
    Layer_FreeElementToPool(e);
    if (layer->dynamic && layer->elementCount == 0) Layer_Destroy(room, layer->id);
}

// Moves the run [first, last] (linked, count n, already unlinked) before `before`.
void LinkRunBefore(CLayer* layer, CLayerElement* first, CLayerElement* last, int32_t n, CLayerElement* before)
{
    if (!first) return;
    first->prev = before ? before->prev : layer->elementTail;
    last->next = before;
    if (first->prev)
        first->prev->next = first;
    else
        layer->elementHead = first;
    if (before)
        before->prev = last;
    else
        layer->elementTail = last;
    layer->elementCount += n;
}

bool IsInstanceElement(const CLayerElement* e)
{
    return e->kind == LAYER_ELEMENT_INSTANCE;
}

// Merges L into T: every element of L moves to T keeping the active / middle /
// deactivated split, then L is freed.
void MergeLayers(CRoom* room, CRoomLayers* rl, CLayer* L, CLayer* T)
{
    for (CLayerElement* e = L->elementHead; e; e = e->next)
    {
        e->layer = T;
        if (IsInstanceElement(e))
            if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) inst->i_layer = T->id;
    }
    // Runs of L: A the leading active instance elements, C from the first element
    // whose instance sits in the deactivated list, B between.
    CLayerElement* aEnd = nullptr; // last of A
    int32_t aCount = 0;
    CLayerElement* e = L->elementHead;
    while (e && IsInstanceElement(e) && !InDeactivatedList(static_cast<CLayerInstanceElement*>(e)->instance))
    {
        aEnd = e;
        ++aCount;
        e = e->next;
    }
    CLayerElement* cStart = nullptr;
    int32_t cCount = 0;
    for (CLayerElement* w = e; w; w = w->next)
        if (IsInstanceElement(w) && InDeactivatedList(static_cast<CLayerInstanceElement*>(w)->instance))
        {
            cStart = w;
            break;
        }
    for (CLayerElement* w = cStart; w; w = w->next)
        ++cCount;
    CLayerElement* bStart = (e && e != cStart) ? e : nullptr;
    CLayerElement* bEnd = bStart ? (cStart ? cStart->prev : L->elementTail) : nullptr;
    const int32_t bCount = L->elementCount - aCount - cCount;
    CLayerElement* aStart = aCount ? L->elementHead : nullptr;
    CLayerElement* cEnd = cStart ? L->elementTail : nullptr;
    if (aEnd) aEnd->next = nullptr;
    if (bStart) bStart->prev = nullptr;
    if (bEnd) bEnd->next = nullptr;
    if (cStart) cStart->prev = nullptr;
    L->elementHead = L->elementTail = nullptr;
    L->elementCount = 0;
    if (L->animatedElements) T->animatedElements = true;

    // Places in T's list before anything moves.
    CLayerElement* lastActive = nullptr;
    CLayerElement* firstDeactivated = nullptr;
    for (CLayerElement* w = T->elementHead; w; w = w->next)
    {
        if (!IsInstanceElement(w)) continue;
        const CInstance* inst = static_cast<CLayerInstanceElement*>(w)->instance;
        if (InDeactivatedList(inst))
        {
            if (!firstDeactivated) firstDeactivated = w;
        }
        else if (!firstDeactivated)
            lastActive = w;
    }
    CLayerElement* oldHead = T->elementHead;
    LinkRunBefore(T, aStart, aEnd, aCount, oldHead);
    if (bStart) LinkRunBefore(T, bStart, bEnd, bCount, lastActive ? lastActive->next : oldHead);
    if (cStart) LinkRunBefore(T, cStart, cEnd, cCount, firstDeactivated);

    Layer_UnlinkLayer(rl, L);
    rl->layerMap.Delete(L->id);
    Layer_FreeToPool(L);
    (void)room;
}
} // namespace

int32_t Layer_DepthFromFloat(double depth)
{
    if (std::isnan(depth)) return 0;
    if (depth >= 2147483647.0) return INT32_MAX;
    if (depth <= -2147483648.0) return INT32_MIN;
    return (int32_t)depth;
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* inst, int32_t order)
{
    if (!room || !layer || !inst || (inst->m_Instflags & INSTANCE_ON_LAYER)) return;
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl) return;
    CLayerInstanceElement* e = ElementOf(rl, inst->i_id);
    if (e && e->instance)
    {
        VM_Warning("Attempting to add instance %d multiple times to a layer\n", inst->i_id);
        return;
    }
    const bool reused = e != nullptr;
    // An element of the room data waiting for its instance stays where it lies; its
    // own layer is the one the instance joins, whatever the caller named.
    if (reused && e->layer) layer = e->layer;
    if (!reused)
    {
        e = static_cast<CLayerInstanceElement*>(Layer_AllocElement(LAYER_ELEMENT_INSTANCE));
        if (!e) return;
        e->id = Layer_NextElementId();
        e->instanceId = inst->i_id;
        e->order = order;
    }
    LinkInstance(e, layer, inst);
    inst->i_depth = (float)layer->depth;
    if (!reused)
        Layer_InsertElement(room, layer, e, InDeactivatedList(inst));
    else if (inst->m_Instflags & INSTANCE_DEACTIVATED)
        Layer_UpdateInstanceElementOrder(room, inst);
}

void Layer_RemoveInstance(CRoom* room, CInstance* inst)
{
    if (!inst || !(inst->m_Instflags & INSTANCE_ON_LAYER)) return;
    if (CLayer* layer = Layer_FindById(room, inst->i_layer))
        Layer_RemoveInstanceFromLayer(room, layer, inst);
    else
        ClearInstanceLayer(inst);
}

void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst)
{
    if (!room || !layer || !inst || !(inst->m_Instflags & INSTANCE_ON_LAYER)) return;
    CRoomLayers* rl = RoomData(room)->layers;
    CLayerInstanceElement* e = ElementOf(rl, inst->i_id);
    if (!e || !e->layer) return;
    if (e->layer != layer)
    {
        VM_Warning("Layer system integrity compromised, instance %d not on layer %d\n", inst->i_id,
                   layer->id);
        return;
    }
    ClearInstanceLayer(inst);
    DropElement(room, rl, layer, e);
}

void Layer_RemoveInstanceId(CRoom* room, CLayer* layer, int32_t instanceId)
{
    if (!room || !layer || instanceId == -1) return;
    CRoomLayers* rl = RoomData(room)->layers;
    CLayerInstanceElement* e = ElementOf(rl, instanceId);
    if (!e || !e->layer) return;
    if (e->layer != layer)
    {
        VM_Warning("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                   layer->id);
        return;
    }
    DropElement(room, rl, layer, e);
}

bool Layer_HandOverInstance(CRoom* room, CInstance* from, CInstance* to)
{
    if (!room || !from || !to || from == to || from->i_id != to->i_id) return false;
    CLayerInstanceElement* e = ElementOf(Layer_RoomLayers(room), from->i_id);
    if (!e || e->instance != from || !e->layer) return false;
    ClearInstanceLayer(from);
    LinkInstance(e, e->layer, to);
    to->i_depth = (float)e->layer->depth;
    return true;
}

void Layer_PlaceInstance(CRoom* room, CInstance* inst)
{
    if (!room || !inst || (inst->m_Instflags & INSTANCE_ON_LAYER)) return;
    if (inst->i_layer != -1)
        if (CLayer* layer = Layer_FindById(room, inst->i_layer))
        {
            Layer_AddInstance(room, layer, inst, 0);
            return;
        }
    const int32_t d = Layer_DepthFromFloat(inst->i_depth);
    CLayer* layer = Layer_FindByDepth(room, d, true);
    if (!layer) layer = Layer_CreateDynamic(room, d);
    if (layer) Layer_AddInstance(room, layer, inst, 0);
}

void Layer_ApplyInstanceDepthChange(CRoom* room, CInstance* inst)
{
    if (!room || !inst || !(inst->m_Instflags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, inst->i_layer);
    if (!layer) return;
    const int32_t d = Layer_DepthFromFloat(inst->i_depth);
    if (layer->depth == d) return;
    CLayerInstanceElement* own = ElementOf(RoomData(room)->layers, inst->i_id);
    if (std::fabs((double)inst->i_depth - (double)layer->depth) < 20.0 && layer->dynamic &&
        layer->elementCount == 1 && own && layer->elementHead == own)
    {
        Layer_SetDepth(room, layer, d, true);
        return;
    }
    Layer_RemoveInstanceFromLayer(room, layer, inst);
    inst->i_layer = -1;
    Layer_PlaceInstance(room, inst);
}

// An instance's depth change reaches the layers through this, with or without
// the runner's start-up.
static const bool s_instanceLayersFilled = []
{
    g_InstanceLayers.applyDepthChange = Layer_ApplyInstanceDepthChange;
    return true;
}();

void Layer_UpdateInstanceElementOrder(CRoom* room, CInstance* inst)
{
    if (!room || !inst || !(inst->m_Instflags & INSTANCE_ON_LAYER)) return;
    if (!Layer_FindById(room, inst->i_layer)) return;
    CLayerInstanceElement* e = ElementOf(RoomData(room)->layers, inst->i_id);
    if (!e || !e->layer) return;
    CLayer* layer = e->layer;
    if (layer->drawSpace != LAYER_DRAWSPACE_ROOM) return;
    Layer_UnlinkElement(layer, e);
    Layer_LinkElementBefore(layer, e,
                            (inst->m_Instflags & INSTANCE_DEACTIVATED) ? nullptr : layer->elementHead);
}

void Layer_InitInstanceElement(CRoom* room, CLayer* layer, CLayerElement* element)
{
    if (!room || !layer || !element || element->Kind() != LAYER_ELEMENT_INSTANCE) return;
    auto* e = static_cast<CLayerInstanceElement*>(element);
    if (e->instanceId < 0) return;
    CInstance* inst = VM_FindInstanceById(e->instanceId);
    if (!inst) return;
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl) return;
    if (inst->i_layer != -1 && (inst->m_Instflags & INSTANCE_ON_LAYER))
    {
        // Its present element, found by walking (the map may already name this one).
        for (CLayer* l = rl->head; l; l = l->next)
        {
            if (l->id != inst->i_layer) continue;
            for (CLayerElement* w = l->elementHead; w; w = w->next)
                if (w != e && IsInstanceElement(w) &&
                    static_cast<CLayerInstanceElement*>(w)->instance == inst)
                {
                    CLayerElement** inMap = rl->elementMap.Find(w->id);
                    if (inMap && *inMap == w) rl->elementMap.Delete(w->id);
                    if (rl->elementCache == w) rl->elementCache = nullptr;
                    Layer_UnlinkElement(l, w);
                    Layer_FreeElementToPool(w);
                    break;
                }
            break;
        }
    }
    LinkInstance(e, layer, inst);
    rl->instanceElementMap.Insert(e->instanceId, e);
}

void Layer_FreeInstanceElement(CLayer* layer, CLayerElement* element, bool destroyInstance)
{
    if (!element || element->Kind() != LAYER_ELEMENT_INSTANCE) return;
    auto* e = static_cast<CLayerInstanceElement*>(element);
    CInstance* victim = destroyInstance && e->instanceId != -14 ? VM_FindInstanceById(e->instanceId) : nullptr;
    // The element goes first: the Destroy event may destroy its layer, which
    // would otherwise give this element back to its pool a second time.
    CLayer* owner = e->layer ? e->layer : layer;
    if (owner) Layer_UnlinkElement(owner, e);
    Layer_FreeElementToPool(e);
    if (victim && !(victim->m_Instflags & INSTANCE_DEAD)) Instance_Destroy(victim);
}

void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeDynamic)
{
    if (!room || !layer || layer->depth == depth) return;
    CRoomLayers* rl = RoomData(room)->layers;
    if (!rl) return;
    const int32_t old = layer->depth;
    layer->depth = depth;
    const bool canMerge = layer->dynamic && mergeDynamic;
    if (depth < old)
    {
        CLayer* w = layer->prev;
        while (w && w->depth >= depth && w->drawSpace == layer->drawSpace)
        {
            if (canMerge && w->depth == depth && w->dynamic)
            {
                MergeLayers(room, rl, layer, w);
                return;
            }
            w = w->prev;
        }
        if (w == layer->prev) return;
        Layer_UnlinkLayer(rl, layer);
        Layer_LinkLayerBefore(rl, layer, w ? w->next : rl->head);
    }
    else
    {
        CLayer* w = layer->next;
        while (w && w->depth <= depth && w->drawSpace == layer->drawSpace)
        {
            if (canMerge && w->depth == depth && w->dynamic)
            {
                MergeLayers(room, rl, layer, w);
                return;
            }
            w = w->next;
        }
        if (w == layer->next) return;
        Layer_UnlinkLayer(rl, layer);
        Layer_LinkLayerBefore(rl, layer, w);
    }
}
