// The particle-system element builtins and layer_instance_get_instance.
//
// The setters change the element's own fields only: the particle system combines
// them with its own transform at each update, and the layer drawing hands the
// blend and alpha to the system's drawing. An element is found by id in the
// target room and must be of exactly the kind (one waiting in the pending-destroy
// set matches none); a missing element is silent. A getter with a wrong count
// gives -1 (the handle getters their handle -1), the table default only once the
// count is right.
//
// Options: none. Main thread only.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_LayerArgs.h"
#include "Files/Function/Function_LayerItems.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Particle/Particle_System.h"

#include <strings.h>

#define LAYER_BUILTIN(name)                                                                                  \
    void F_##name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

namespace
{
constexpr uint32_t kInstanceRef = 0x4000001, kSystemRef = 0x4000004, kSystemAssetRef = 0x100000B;
// The handle of "no instance".
constexpr int32_t kNoInstance = -4;

CLayerParticleElement* Particle(const RValue* args)
{
    CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), VXGI32(args, 0), nullptr);
    return e && e->kind == LAYER_ELEMENT_PARTICLE ? static_cast<CLayerParticleElement*>(e) : nullptr;
}

// setter (element id, value) and getter (element id) of one field; the setter
// always gives -1.
#define PARTICLE_FIELD(setter, getter, failure, store, give)                                                 \
    LAYER_BUILTIN(setter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (!LayerArg_Count(argc, 2, #setter)) return;                                                       \
        if (CLayerParticleElement* p = Particle(args)) store;                                                \
    }                                                                                                        \
    LAYER_BUILTIN(getter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (!LayerArg_Count(argc, 1, #getter)) return;                                                       \
        RValue_SetReal(r, failure);                                                                          \
        if (CLayerParticleElement* p = Particle(args)) RValue_SetReal(r, give);                              \
    }
PARTICLE_FIELD(layer_particle_x, layer_particle_get_x, 0, p->x = VXGF(args, 1), p->x)
PARTICLE_FIELD(layer_particle_y, layer_particle_get_y, 0, p->y = VXGF(args, 1), p->y)
PARTICLE_FIELD(layer_particle_xscale, layer_particle_get_xscale, 1, p->xscale = VXGF(args, 1), p->xscale)
PARTICLE_FIELD(layer_particle_yscale, layer_particle_get_yscale, 1, p->yscale = VXGF(args, 1), p->yscale)
PARTICLE_FIELD(layer_particle_angle, layer_particle_get_angle, 0, p->angle = VXGF(args, 1), p->angle)
PARTICLE_FIELD(layer_particle_blend, layer_particle_get_blend, 0, p->blend = VXGI32(args, 1),
               (uint32_t)p->blend)
PARTICLE_FIELD(layer_particle_alpha, layer_particle_get_alpha, 0, p->alpha = VXGF(args, 1), p->alpha)
#undef PARTICLE_FIELD

// The handle is given whether or not the system still exists.
LAYER_BUILTIN(layer_particle_get_instance)
{
    RValue_SetRef(r, kSystemRef, -1);
    if (!LayerArg_Count(argc, 1, "layer_particle_get_instance")) return;
    if (CLayerParticleElement* p = Particle(args)) RValue_SetRef(r, kSystemRef, p->system);
}

// The asset the element's system was made from, only while that system lives.
LAYER_BUILTIN(layer_particle_get_system)
{
    RValue_SetRef(r, kSystemAssetRef, -1);
    if (!LayerArg_Count(argc, 1, "layer_particle_get_system")) return;
    CLayerParticleElement* p = Particle(args);
    if (!p || p->system == -1) return;
    if (CParticleSystem* system = ParticleSystem_Get(p->system))
        RValue_SetRef(r, kSystemAssetRef, system->assetIndex);
}

// The first named element that matches decides, whatever its kind.
LAYER_BUILTIN(layer_particle_get_id)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_particle_get_id")) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer) return;
    const char* name = VXGS(args, 1);
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0)
        {
            if (e->kind == LAYER_ELEMENT_PARTICLE) RValue_SetReal(r, e->id);
            return;
        }
}

// The handle is given whether or not the instance still exists.
LAYER_BUILTIN(layer_instance_get_instance)
{
    RValue_SetRef(r, kInstanceRef, kNoInstance);
    if (!LayerArg_Count(argc, 1, "layer_instance_get_instance")) return;
    CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), VXGI32(args, 0), nullptr);
    if (e && e->kind == LAYER_ELEMENT_INSTANCE)
        RValue_SetRef(r, kInstanceRef, static_cast<CLayerInstanceElement*>(e)->instanceId);
}
} // namespace

void LayerFunctions_AddInstanceElement()
{
    Function_Add("layer_instance_get_instance", F_layer_instance_get_instance, 1, false);
}

void LayerFunctions_AddParticles()
{
    Function_Add("layer_particle_x", F_layer_particle_x, 2, false);
    Function_Add("layer_particle_y", F_layer_particle_y, 2, false);
    Function_Add("layer_particle_xscale", F_layer_particle_xscale, 2, false);
    Function_Add("layer_particle_yscale", F_layer_particle_yscale, 2, false);
    Function_Add("layer_particle_angle", F_layer_particle_angle, 2, false);
    Function_Add("layer_particle_blend", F_layer_particle_blend, 2, false);
    Function_Add("layer_particle_alpha", F_layer_particle_alpha, 2, false);
    Function_Add("layer_particle_get_x", F_layer_particle_get_x, 1, false);
    Function_Add("layer_particle_get_y", F_layer_particle_get_y, 1, false);
    Function_Add("layer_particle_get_xscale", F_layer_particle_get_xscale, 1, false);
    Function_Add("layer_particle_get_yscale", F_layer_particle_get_yscale, 1, false);
    Function_Add("layer_particle_get_angle", F_layer_particle_get_angle, 1, false);
    Function_Add("layer_particle_get_blend", F_layer_particle_get_blend, 1, false);
    Function_Add("layer_particle_get_alpha", F_layer_particle_get_alpha, 1, false);
    Function_Add("layer_particle_get_instance", F_layer_particle_get_instance, 1, false);
    Function_Add("layer_particle_get_system", F_layer_particle_get_system, 1, false);
    Function_Add("layer_particle_get_id", F_layer_particle_get_id, 2, false);
}
