// The background and sprite element builtins: find, create and destroy the
// elements, and set and read their fields.
//
// An element is found by id in the target room and must be of exactly the kind
// (an element waiting in the pending-destroy set matches none). Setters read the
// element id first, so a bad id reports its type error even without a room. A
// getter gives -1 for a wrong count and its own failure value for a missing
// element. Destroying is LayerArg_DestroyElement, whatever the element's kind.
//
// Options: none. Main thread only.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_LayerArgs.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <strings.h>

// Gives each builtin the one signature that Function_Add takes below. The two CScriptObject
// parameters are left unnamed, so a body can work only with r, argc and args.
// LAYER_BUILTIN(layer_sprite_x), for example, defines F_layer_sprite_x.
#define LAYER_BUILTIN(name)                                                                                  \
    void F_##name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

namespace
{
// The element of that id in the target room when it is of exactly this kind.
template <typename T> T* ElementOfKind(int32_t id, int32_t kind)
{
    // The kind is compared before the cast because static_cast checks nothing at run time: the id
    // of a sprite element given to a background builtin would otherwise be read with the wrong
    // layout. An unknown id and an id of another kind both come back as null, so callers cannot
    // tell them apart.
    CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), id, nullptr);
    return e && e->kind == kind ? static_cast<T*>(e) : nullptr;
}

// The background record of the element of argument 0, or null.
LayerBackgroundRecord* Background(const RValue* args)
{
    const int32_t id = VXGI32(args, 0);
    // Null stands both for a missing element and for an element whose background pointer is null,
    // so callers need a single check before they touch the record.
    auto* e = ElementOfKind<CLayerBackgroundElement>(id, LAYER_ELEMENT_BACKGROUND);
    return e ? e->background : nullptr;
}
CLayerSpriteElement* SpriteElement(const RValue* args)
{
    // The id is converted while the call's arguments are evaluated, so this happens before
    // ElementOfKind asks for the target room, the same order as in Background.
    return ElementOfKind<CLayerSpriteElement>(VXGI32(args, 0), LAYER_ELEMENT_SPRITE);
}

// 1 when the first element of the layer with that id is of the kind.
void ExistsOnLayer(RValue& r, int32_t argc, RValue* args, const char* name, int32_t kind)
{
    // The 0 is set before any check, so a wrong count, an unknown layer and an id that is not on
    // the layer all answer 0 without further code.
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 2, name)) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer) return;
    const int32_t id = VXGI32(args, 1);
    // Only this layer's own list is walked, not the whole room, so an element that sits on another
    // layer counts as absent here. The first element with the id settles the answer: if its kind
    // differs the result is 0 and the search still ends.
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->id == id)
        {
            RValue_SetReal(r, e->kind == kind ? 1 : 0);
            return;
        }
}

// The layer a create builtin adds to (argument 0), its room in *room; null, after
// the count or the layer-not-found error (ending in `end`), with the result -1.
CLayer* CreationLayer(RValue& r, int32_t argc, RValue* args, int32_t want, const char* name, const char* end,
                      CRoom** room)
{
    // This -1 stays in r until AddToLayer replaces it with the new id. A create builtin can
    // therefore simply return on any later failure, such as a failed allocation, and the script
    // still gets -1.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, want, name)) return nullptr;
    *room = Layer_GetTargetRoom();
    // *room is written before the layer is looked up, so a caller that gets a layer back also has
    // the room it was searched in. After a wrong count *room is left untouched, which is why the
    // callers start it at null.
    CLayer* layer = LayerArg_FindLayer(*room, args, 0);
    if (!layer) VM_Error("%s() - could not find specified layer in current room%s", name, end);
    return layer;
}

// Adds a new element to the layer of argument 0; its id as the result.
void AddToLayer(RValue& r, CRoom* room, CLayer* layer, CLayerElement* e)
{
    if (!e) return;
    // The last argument is true only when the target room is also the current room; while another
    // room is the target, the element is added with false.
    RValue_SetReal(r, Layer_AddElement(room, layer, e, room == g_CurrentRoom));
}

void Destroy(RValue& r, int32_t argc, RValue* args, const char* name)
{
    // The result is -1 on success too, since nothing sets r after the destroy call. A script
    // cannot learn from it whether an element was destroyed.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, name)) return;
    LayerArg_DestroyElement(VXGI32(args, 0));
}

// [SECTION] background elements --------------------------------------------------------

LAYER_BUILTIN(layer_background_get_id)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_background_get_id")) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer) return;
    // When the layer holds no background element the -1 from above stands, the same answer as for
    // an unknown layer.
    if (CLayerElement* e = LayerArg_LayerElement(layer, LAYER_ELEMENT_BACKGROUND)) RValue_SetReal(r, e->id);
}

LAYER_BUILTIN(layer_background_exists)
{
    ExistsOnLayer(r, argc, args, "layer_background_exists", LAYER_ELEMENT_BACKGROUND);
}

LAYER_BUILTIN(layer_background_create)
{
    CRoom* room = nullptr;
    CLayer* layer = CreationLayer(r, argc, args, 2, "layer_background_create", "", &room);
    if (!layer) return;
    // The cast relies on the kind asked for here, so the constant and the type must be changed
    // together.
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_AllocElement(LAYER_ELEMENT_BACKGROUND));
    if (!e) return;
    // The record is a block of its own, separate from the element. It is allocated before the
    // element joins a layer, so a failure here has nothing to unlink.
    void* block = MemMgr_Alloc(sizeof(LayerBackgroundRecord));
    if (!block)
    {
        // The element is not on any layer yet and this function holds the only use of it, so it
        // has to be handed back here or it would be lost to the pool.
        Layer_FreeElementToPool(e);
        return;
    }
    // MemMgr_Alloc supplies raw memory, so placement new is needed to construct the record. The
    // fields not assigned below keep what that construction gives them.
    e->background = new (block) LayerBackgroundRecord();
    e->background->sprite = VXGI32(args, 1);
    // All 32 bits set. The field is signed, hence the cast; layer_background_get_blend turns it
    // back to unsigned, so a new background reports 4294967295 and not -1.
    e->background->blend = (int32_t)0xFFFFFFFF;
    // Adding comes last, so the element already has its complete record when it becomes reachable
    // through the layer.
    AddToLayer(r, room, layer, e);
}

LAYER_BUILTIN(layer_background_destroy)
{
    Destroy(r, argc, args, "layer_background_destroy");
}

// setter (element id, value) and getter (element id) of one background field.
#define BACKGROUND_FIELD(setter, getter, failure, store, give)                                               \
    LAYER_BUILTIN(setter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (!LayerArg_Count(argc, 2, #setter)) return;                                                       \
        if (LayerBackgroundRecord* b = Background(args)) store;                                              \
    }                                                                                                        \
    LAYER_BUILTIN(getter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (!LayerArg_Count(argc, 1, #getter)) return;                                                       \
        RValue_SetReal(r, failure);                                                                          \
        if (LayerBackgroundRecord* b = Background(args)) RValue_SetReal(r, give);                            \
    }
// The store and give expressions use b, the record the macro has just looked up, and args from the
// builtin's signature. A setter's result is -1 even when it stored the value. A getter has two
// failure values: layer_background_get_visible gives -1 for a wrong count but 1 for a missing
// element. The index setter wraps by the frame count of the sprite held at that moment; a later
// change of sprite does not wrap the stored index again.
BACKGROUND_FIELD(layer_background_visible, layer_background_get_visible, 1, b->visible = VXGB(args, 1),
                 b->visible ? 1 : 0)
BACKGROUND_FIELD(layer_background_htiled, layer_background_get_htiled, 0, b->htiled = VXGB(args, 1),
                 b->htiled ? 1 : 0)
BACKGROUND_FIELD(layer_background_vtiled, layer_background_get_vtiled, 0, b->vtiled = VXGB(args, 1),
                 b->vtiled ? 1 : 0)
BACKGROUND_FIELD(layer_background_stretch, layer_background_get_stretch, 0, b->stretch = VXGB(args, 1),
                 b->stretch ? 1 : 0)
BACKGROUND_FIELD(layer_background_xscale, layer_background_get_xscale, 1, b->xscale = VXGF(args, 1),
                 b->xscale)
BACKGROUND_FIELD(layer_background_yscale, layer_background_get_yscale, 1, b->yscale = VXGF(args, 1),
                 b->yscale)
BACKGROUND_FIELD(layer_background_blend, layer_background_get_blend, 0, b->blend = VXGI32(args, 1),
                 (uint32_t)b->blend)
BACKGROUND_FIELD(layer_background_alpha, layer_background_get_alpha, 0, b->alpha = VXGF(args, 1), b->alpha)
BACKGROUND_FIELD(layer_background_speed, layer_background_get_speed, 0, b->imageSpeed = VXGF(args, 1),
                 b->imageSpeed)
BACKGROUND_FIELD(layer_background_index, layer_background_get_index, -1,
                 b->imageIndex = Math_WrapFloat(VXGF(args, 1), (float)Layer_GetSpriteFrameCount(b->sprite)),
                 b->imageIndex)
#undef BACKGROUND_FIELD

// layer_background_change is registered on this routine, so it reports under
// this name.
LAYER_BUILTIN(layer_background_sprite)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_background_sprite")) return;
    // The new sprite argument is converted only once the background has been found. Only the
    // sprite field changes: imageIndex keeps its value, even if the new sprite has fewer frames.
    if (LayerBackgroundRecord* b = Background(args))
        b->sprite = Arg_GetRefIndex(args, 1, LAYER_REF_SPRITE, false);
}

LAYER_BUILTIN(layer_background_get_sprite)
{
    // Failure is a sprite reference holding -1, not a plain number, so the result has the same
    // type on every path. This covers a wrong count as well, unlike the getters made by
    // BACKGROUND_FIELD.
    LayerArg_SetRef(r, LAYER_REF_SPRITE, -1);
    if (!LayerArg_Count(argc, 1, "layer_background_get_sprite")) return;
    if (LayerBackgroundRecord* b = Background(args)) LayerArg_SetRef(r, LAYER_REF_SPRITE, b->sprite);
}

// [SECTION] sprite elements ---------------------------------------------------------------

LAYER_BUILTIN(layer_sprite_get_id)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_sprite_get_id")) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer) return;
    const char* name = VXGS(args, 1);
    // Names are compared without regard to case, and elements without a name are skipped because
    // strcasecmp must not be given null. The first match ends the search whatever its kind: if a
    // background named "Sky" comes before a sprite named "sky", asking for "sky" gives -1.
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->name && strcasecmp(e->name, name) == 0)
        {
            if (e->kind == LAYER_ELEMENT_SPRITE) RValue_SetReal(r, e->id);
            return;
        }
}

LAYER_BUILTIN(layer_sprite_exists)
{
    ExistsOnLayer(r, argc, args, "layer_sprite_exists", LAYER_ELEMENT_SPRITE);
}

LAYER_BUILTIN(layer_sprite_create)
{
    // CreationLayer fills this in; it is used only after the layer has been checked, when it is
    // known to be set.
    CRoom* room = nullptr;
    // This family's message ends in a newline.
    CLayer* layer = CreationLayer(r, argc, args, 4, "layer_sprite_create", "\n", &room);
    if (!layer) return;
    CLayerSpriteElement* e = Layer_AllocSpriteElement();
    if (!e) return;
    // The script's order is layer, x, y, sprite, so the sprite is argument 3 and the position
    // arguments 1 and 2. The sprite index is stored as given, without a check here that such a
    // sprite exists.
    e->sprite = VXGI32(args, 3);
    e->x = VXGF(args, 1);
    e->y = VXGF(args, 2);
    // The fields are filled before the element joins the layer, so it is never listed there with
    // an unset sprite or position by this function.
    AddToLayer(r, room, layer, e);
}

LAYER_BUILTIN(layer_sprite_destroy)
{
    Destroy(r, argc, args, "layer_sprite_destroy");
}

// The image index of a sprite element; for a sprite timed by its own sequence
// (with keyframes in its sprite-frames track) the index counts keyframes and the
// head moves to that place of the keyframe, the index wrapped into their count.
void SetSpriteIndex(CLayerSpriteElement* s, float index)
{
    const CSprite* sprite = Sprite_Get(s->sprite);
    // A missing sprite, or one without a sequence, leaves this null. Wherever the chain of track
    // and store below comes up empty, n ends as 0; then the index is stored exactly as given,
    // unwrapped, and headPosition is left alone.
    const Sequence* own = sprite && sprite->m_sequence ? Sequence_OfSprite(sprite->m_sequence) : nullptr;
    SequenceTrack* frames = Sequence_SpriteFramesTrack(own);
    SequenceKeyframeStore* store = frames ? SequenceTrack::GetKeyframeStore(frames) : nullptr;
    const int32_t n = store ? store->GetCount() : 0;
    // NaN and infinity have no place among the keyframes, and converting them to int32_t would be
    // undefined, so they skip the block. They are still written to imageIndex.
    if (n > 0 && std::isfinite(index))
    {
        index = Math_WrapFloat(index, (float)n);
        // Held to at most n - 1 here and at least 0 on the next line, so the keyframe lookup stays
        // in range even if the wrapped float lands exactly on n.
        const int32_t k = std::min((int32_t)std::floor(index), n - 1);
        const SequenceKeyframe* kf = store->Keyframe(k < 0 ? 0 : k);
        // The whole part of the index picks the keyframe and the fraction is how far into its
        // length the head goes. With 4 keyframes and index 2.5, keyframe 2 is used; if its m_key
        // is 10 and its m_length 5, the head moves to 10 + 0.5 * 5 = 12.5.
        s->headPosition = kf->m_key + (index - std::floor(index)) * kf->m_length;
    }
    // In the keyframe case this is the wrapped value, so layer_sprite_get_index may return a
    // different number from the one that was set.
    s->imageIndex = index;
}

// setter (element id, value) and getter (element id) of one sprite-element field;
// fail is the setter's result.
#define SPRITE_FIELD(setter, getter, fail, failure, store, give)                                             \
    LAYER_BUILTIN(setter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, fail);                                                                             \
        if (!LayerArg_Count(argc, 2, #setter)) return;                                                       \
        if (CLayerSpriteElement* s = SpriteElement(args)) store;                                             \
    }                                                                                                        \
    LAYER_BUILTIN(getter)                                                                                    \
    {                                                                                                        \
        RValue_SetReal(r, -1);                                                                               \
        if (!LayerArg_Count(argc, 1, #getter)) return;                                                       \
        RValue_SetReal(r, failure);                                                                          \
        if (CLayerSpriteElement* s = SpriteElement(args)) RValue_SetReal(r, give);                           \
    }
// Setters answer the same whether or not they stored anything: -1, or 0 for layer_sprite_index.
// For a missing element the scale getters give 1, the sprite and index getters -1 and the others
// 0, while a wrong count gives -1 throughout. layer_sprite_change replaces only the sprite,
// leaving imageIndex and headPosition as they were. Blend is stored signed but returned unsigned,
// so all bits set reads as 4294967295.
SPRITE_FIELD(layer_sprite_change, layer_sprite_get_sprite, -1, -1, s->sprite = VXGI32(args, 1), s->sprite)
SPRITE_FIELD(layer_sprite_index, layer_sprite_get_index, 0, -1, SetSpriteIndex(s, VXGF(args, 1)),
             s->imageIndex)
SPRITE_FIELD(layer_sprite_speed, layer_sprite_get_speed, -1, 0, s->imageSpeed = VXGF(args, 1), s->imageSpeed)
SPRITE_FIELD(layer_sprite_xscale, layer_sprite_get_xscale, -1, 1, s->xscale = VXGF(args, 1), s->xscale)
SPRITE_FIELD(layer_sprite_yscale, layer_sprite_get_yscale, -1, 1, s->yscale = VXGF(args, 1), s->yscale)
SPRITE_FIELD(layer_sprite_angle, layer_sprite_get_angle, -1, 0, s->angle = VXGF(args, 1), s->angle)
SPRITE_FIELD(layer_sprite_blend, layer_sprite_get_blend, -1, 0, s->blend = VXGI32(args, 1),
             (uint32_t)s->blend)
SPRITE_FIELD(layer_sprite_alpha, layer_sprite_get_alpha, -1, 0, s->alpha = VXGF(args, 1), s->alpha)
#undef SPRITE_FIELD

// layer_sprite_x and layer_sprite_y carry no count message: fewer than two
// arguments do nothing.
void SetPosition(RValue& r, int32_t argc, RValue* args, bool yAxis)
{
    // The result is 0 on every path, including a successful store.
    RValue_SetReal(r, 0);
    if (argc < 2) return;
    // The conditional yields the field itself, not a copy, so one assignment serves both axes. The
    // value argument is read only when the sprite element exists.
    if (CLayerSpriteElement* s = SpriteElement(args)) (yAxis ? s->y : s->x) = VXGF(args, 1);
}
void GetPosition(RValue& r, int32_t argc, RValue* args, const char* name, bool yAxis)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, name)) return;
    // Past the count check the failure value changes from -1 to 0, so a missing element looks the
    // same as one placed at 0.
    RValue_SetReal(r, 0);
    if (CLayerSpriteElement* s = SpriteElement(args)) RValue_SetReal(r, yAxis ? s->y : s->x);
}
LAYER_BUILTIN(layer_sprite_x)
{
    SetPosition(r, argc, args, false);
}
LAYER_BUILTIN(layer_sprite_y)
{
    SetPosition(r, argc, args, true);
}
LAYER_BUILTIN(layer_sprite_get_x)
{
    GetPosition(r, argc, args, "layer_sprite_get_x", false);
}
LAYER_BUILTIN(layer_sprite_get_y)
{
    GetPosition(r, argc, args, "layer_sprite_get_y", true);
}
} // namespace

// The builtins have internal linkage, so this table is how the rest of the program reaches them.
// The number given for each is the argument count its body also checks, for example 4 for
// layer_sprite_create; the two must be kept in step. A new field made with one of the macros needs
// a line here for its setter and another for its getter.
void LayerFunctions_AddElements()
{
    Function_Add("layer_background_get_id", F_layer_background_get_id, 1, false);
    Function_Add("layer_background_exists", F_layer_background_exists, 2, false);
    Function_Add("layer_background_create", F_layer_background_create, 2, false);
    Function_Add("layer_background_destroy", F_layer_background_destroy, 1, false);
    Function_Add("layer_background_visible", F_layer_background_visible, 2, false);
    Function_Add("layer_background_htiled", F_layer_background_htiled, 2, false);
    Function_Add("layer_background_vtiled", F_layer_background_vtiled, 2, false);
    Function_Add("layer_background_stretch", F_layer_background_stretch, 2, false);
    Function_Add("layer_background_xscale", F_layer_background_xscale, 2, false);
    Function_Add("layer_background_yscale", F_layer_background_yscale, 2, false);
    Function_Add("layer_background_blend", F_layer_background_blend, 2, false);
    Function_Add("layer_background_alpha", F_layer_background_alpha, 2, false);
    Function_Add("layer_background_speed", F_layer_background_speed, 2, false);
    Function_Add("layer_background_index", F_layer_background_index, 2, false);
    Function_Add("layer_background_sprite", F_layer_background_sprite, 2, false);
    // The only entry whose script name differs from its routine's name; both names share one body.
    Function_Add("layer_background_change", F_layer_background_sprite, 2, false);
    Function_Add("layer_background_get_visible", F_layer_background_get_visible, 1, false);
    Function_Add("layer_background_get_htiled", F_layer_background_get_htiled, 1, false);
    Function_Add("layer_background_get_vtiled", F_layer_background_get_vtiled, 1, false);
    Function_Add("layer_background_get_stretch", F_layer_background_get_stretch, 1, false);
    Function_Add("layer_background_get_xscale", F_layer_background_get_xscale, 1, false);
    Function_Add("layer_background_get_yscale", F_layer_background_get_yscale, 1, false);
    Function_Add("layer_background_get_blend", F_layer_background_get_blend, 1, false);
    Function_Add("layer_background_get_alpha", F_layer_background_get_alpha, 1, false);
    Function_Add("layer_background_get_speed", F_layer_background_get_speed, 1, false);
    Function_Add("layer_background_get_index", F_layer_background_get_index, 1, false);
    Function_Add("layer_background_get_sprite", F_layer_background_get_sprite, 1, false);

    Function_Add("layer_sprite_get_id", F_layer_sprite_get_id, 2, false);
    Function_Add("layer_sprite_exists", F_layer_sprite_exists, 2, false);
    Function_Add("layer_sprite_create", F_layer_sprite_create, 4, false);
    Function_Add("layer_sprite_destroy", F_layer_sprite_destroy, 1, false);
    // Its matching getter is layer_sprite_get_sprite, as the pair in SPRITE_FIELD shows, although
    // the names do not correspond.
    Function_Add("layer_sprite_change", F_layer_sprite_change, 2, false);
    Function_Add("layer_sprite_index", F_layer_sprite_index, 2, false);
    Function_Add("layer_sprite_speed", F_layer_sprite_speed, 2, false);
    Function_Add("layer_sprite_xscale", F_layer_sprite_xscale, 2, false);
    Function_Add("layer_sprite_yscale", F_layer_sprite_yscale, 2, false);
    Function_Add("layer_sprite_angle", F_layer_sprite_angle, 2, false);
    Function_Add("layer_sprite_blend", F_layer_sprite_blend, 2, false);
    Function_Add("layer_sprite_alpha", F_layer_sprite_alpha, 2, false);
    Function_Add("layer_sprite_x", F_layer_sprite_x, 2, false);
    Function_Add("layer_sprite_y", F_layer_sprite_y, 2, false);
    Function_Add("layer_sprite_get_sprite", F_layer_sprite_get_sprite, 1, false);
    Function_Add("layer_sprite_get_index", F_layer_sprite_get_index, 1, false);
    Function_Add("layer_sprite_get_speed", F_layer_sprite_get_speed, 1, false);
    Function_Add("layer_sprite_get_xscale", F_layer_sprite_get_xscale, 1, false);
    Function_Add("layer_sprite_get_yscale", F_layer_sprite_get_yscale, 1, false);
    Function_Add("layer_sprite_get_angle", F_layer_sprite_get_angle, 1, false);
    Function_Add("layer_sprite_get_blend", F_layer_sprite_get_blend, 1, false);
    Function_Add("layer_sprite_get_alpha", F_layer_sprite_get_alpha, 1, false);
    Function_Add("layer_sprite_get_x", F_layer_sprite_get_x, 1, false);
    Function_Add("layer_sprite_get_y", F_layer_sprite_get_y, 1, false);
}
