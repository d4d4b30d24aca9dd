// Particle systems on layers: the kind-6 elements a system draws through, made,
// found and taken away for the particle code below, which knows its element only
// by id (g_ParticleLayers).
//
// Options: none. Main thread only.
#include "Files/Layer/Layer_Manager.h"
#include "Files/Particle/Particle_System.h"

namespace
{
// Resolves an id to a particle element; null when the room has no such element or the id names
// another kind. Kind() masks off the pending-destroy bit, so an element already marked for
// destruction is still found here.
CLayerParticleElement* ParticleElement(CRoom* room, int32_t elementId)
{
    CLayerElement* e = Layer_FindElement(room, elementId, nullptr);
    return e && e->Kind() == LAYER_ELEMENT_PARTICLE ? static_cast<CLayerParticleElement*>(e) : nullptr;
}

// The system is written while the element is still loose, so it is in place before adding the
// element initialises it.
CLayerParticleElement* NewElement(int32_t system)
{
    CLayerParticleElement* e = Layer_AllocParticleElement();
    if (e) e->system = system;
    return e;
}

// Takes over e: it ends on a layer or, when the add reports an id below 0, back in its pool. A
// null e gives -1, so NewElement's result can be passed straight in. A depth of -5.7 is truncated
// to layer depth -5.
int32_t AddAtDepth(CRoom* room, CLayerParticleElement* e, double depth)
{
    if (!e) return -1;
    const int32_t id = Layer_AddElementAtDepth(room, Layer_DepthFromFloat(depth), e, true, true);
    if (id < 0) Layer_FreeElementToPool(e);
    return id;
}

const bool s_particleLayersFilled = []
{
    g_ParticleLayers.addAtDepth = [](CRoom* room, double depth, int32_t system)
    { return AddAtDepth(room, NewElement(system), depth); };
    g_ParticleLayers.addToLayer = [](CRoom* room, int32_t layerId, int32_t system)
    {
        CLayer* layer = Layer_FindById(room, layerId);
        // The layer is looked up first, so an unknown layer id takes no element from the pool.
        CLayerParticleElement* e = layer ? NewElement(system) : nullptr;
        if (!e) return -1;
        const int32_t id = Layer_AddElement(room, layer, e, true);
        if (id < 0) Layer_FreeElementToPool(e);
        return id;
    };
    g_ParticleLayers.addToNamedLayer = [](CRoom* room, const char* name, double depth, int32_t system)
    {
        CLayerParticleElement* e = NewElement(system);
        if (!e) return -1;
        CLayer* layer = Layer_FindByName(room, name);
        if (!layer) layer = Layer_Create(room, Layer_DepthFromFloat(depth), name, LAYER_DRAWSPACE_ROOM);
        const int32_t id = layer ? Layer_AddElement(room, layer, e, true) : -1;
        // When the named layer could not be made or did not take the element, e is still loose and
        // gets a second chance by depth; AddAtDepth returns it to the pool if that fails too.
        return id >= 0 ? id : AddAtDepth(room, e, depth);
    };
    g_ParticleLayers.find = [](CRoom* room, int32_t elementId, ParticleElementPlace* out)
    {
        const CLayerParticleElement* e = ParticleElement(room, elementId);
        if (!e) return false;
        // An element on no layer reports id -1, depth 0, not dynamic and a null name. The name is
        // the layer's own pointer, not a copy.
        out->layerId = e->layer ? e->layer->id : -1;
        out->layerDepth = e->layer ? e->layer->depth : 0;
        out->layerDynamic = e->layer && e->layer->dynamic;
        out->layerName = e->layer ? e->layer->name : nullptr;
        out->x = e->x, out->y = e->y, out->xscale = e->xscale, out->yscale = e->yscale, out->angle = e->angle;
        return true;
    };
    g_ParticleLayers.bind = [](CRoom* room, int32_t elementId, int32_t system)
    {
        if (CLayerParticleElement* e = ParticleElement(room, elementId)) e->system = system;
    };
    g_ParticleLayers.remove = [](CRoom* room, int32_t elementId)
    {
        CLayerParticleElement* e = ParticleElement(room, elementId);
        if (!e) return;
        // Unbound before the deletion, so the removal meets an element that refers to no system.
        e->system = -1;
        Layer_DeleteElementById(room, elementId, true, false, true);
    };
    g_ParticleLayers.layerDepth = [](CRoom* room, int32_t layerId, int32_t* depth)
    {
        const CLayer* layer = Layer_FindById(room, layerId);
        if (layer && depth) *depth = layer->depth;
        // The result says whether the layer exists; *depth is written only then, and callers may
        // pass null for it.
        return layer != nullptr;
    };
    g_ParticleLayers.targetRoom = [] { return Layer_GetTargetRoom(); };
    return true;
}();
} // namespace
