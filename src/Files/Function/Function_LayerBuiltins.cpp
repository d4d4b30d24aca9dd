// The builtins that find, create, destroy and change whole layers, move
// instances onto layers and ask about them, choose the room every layer builtin
// acts on (the target room), list a room's layers and a layer's elements, move
// elements between layers and force one drawing depth; and layer activation
// (instance_activate_layer, instance_deactivate_layer).
//
// Index: [SECTION] layers, [SECTION] instances on layers, [SECTION] target room
// and queries, [SECTION] activation, [SECTION] registration.
//
// Each sets its failure value before it checks its count. A UI layer (draw space
// 2 or 4) has no UI layout object in this runner, so its offsets read 0, setting
// them stores nothing and showing it lays nothing out.
//
// Options: none. Main thread only.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_LayerArgs.h"
#include "Files/Graphics/Display_Gui.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/UILayer/UILayer.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>

// The macro fixes the signature each handler needs to be passed to Function_Add: the result goes
// out through r, and the two script objects stay unnamed because no handler here uses them.
// LAYER_BUILTIN(layer_x) defines F_layer_x.
#define LAYER_BUILTIN(name)                                                                                  \
    void F_##name(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)

namespace
{
// The layer of argument i in the target room.
CLayer* TargetLayer(const RValue* args, int32_t i)
{
    // A null room is passed on rather than tested here, since the lookup checks the handle type
    // first and then finds nothing. Callers therefore need only one null test for both "no room"
    // and "no layer".
    return LayerArg_FindLayer(Layer_GetTargetRoom(), args, i);
}

// The instance an instance element stands for (null for other kinds, elements
// pending removal and elements whose instance is not in the room).
CInstance* InstanceOf(CLayerElement* e)
{
    // The kind must be tested before the downcast, because the instance field exists only in
    // CLayerInstanceElement.
    return e->kind == LAYER_ELEMENT_INSTANCE ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
}

// A new array of count entries, each left for the caller to fill; null when
// memory ran out.
RefArray* NewArray(int32_t count)
{
    RefArray* a = RefArray_Create();
    // The length grows only once the reservation has succeeded. After a failed reservation the
    // array is still returned but lacks the requested length, which is why the filling loops stop
    // at a->length as well as at the end of their list.
    if (a && count > 0 && RefArray_Reserve(a, count)) a->length = count;
    return a;
}

// [SECTION] layers --------------------------------------------------------------------

LAYER_BUILTIN(layer_get_id)
{
    // The -1 handle is stored before the room test, and the room test comes before the count
    // check, so without a room the call returns -1 with no message whatever its argument count.
    LayerArg_SetRef(r, LAYER_REF_LAYER, -1);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    if (!LayerArg_CountSays(argc, 1, "layer_get_id", "takes a single argument")) return;
    // The argument is read as a string only. A handle or number does not go through
    // LayerArg_FindLayer here, unlike in the builtins that take a layer argument.
    if (CLayer* layer = Layer_FindByName(room, VXGS(args, 0))) LayerArg_SetRef(r, LAYER_REF_LAYER, layer->id);
}

LAYER_BUILTIN(layer_get_id_at_depth)
{
    if (!LayerArg_CountSays(argc, 1, "layer_get_id_at_depth", "takes a single argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    // Without a room the argument is not read and the count stays 0, so the call still answers
    // with the one-entry array described below.
    const int32_t depth = room ? VXGI32(args, 0) : 0;
    int32_t count = 0;
    if (room && room->layers)
        for (CLayer* l = room->layers->head; l; l = l->next)
            count += l->depth == depth && !l->dynamic;
    // The first pass has counted the matches so that the array can be sized once. Two non-dynamic
    // layers at depth 100 give length 2; no match gives length 1, holding a -1 handle, so a script
    // that reads entry 0 gets a handle it can test.
    RefArray* a = NewArray(count ? count : 1);
    if (!a) return;
    if (count == 0)
        *RefArray_GetItem(a, 0) = LayerArg_Ref(LAYER_REF_LAYER, -1);
    else
    {
        int32_t i = 0;
        // room->layers needs no test here, because a count above 0 can only come from walking that
        // list. The filter must stay the same as in the counting pass, or the array would be cut
        // short or left partly filled.
        for (CLayer* l = room->layers->head; l && i < a->length; l = l->next)
            if (l->depth == depth && !l->dynamic)
                *RefArray_GetItem(a, i++) = LayerArg_Ref(LAYER_REF_LAYER, l->id);
        // The length is set to the entries really written, so no unfilled cell is handed to the
        // script.
        a->length = i;
    }
    LayerArg_SetArray(r, a);
}

LAYER_BUILTIN(layer_get_depth)
{
    // -1 is also a possible depth, so the number alone does not tell a missing layer from one at
    // depth -1; the warning does.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_get_depth")) return;
    if (CLayer* layer = TargetLayer(args, 0))
        RValue_SetReal(r, layer->depth);
    else
        VM_Warning("layer_get_depth() - layer not found in current room\n");
}

LAYER_BUILTIN(layer_create)
{
    // Every early exit but the one without a room leaves this -1 handle as the answer.
    LayerArg_SetRef(r, LAYER_REF_LAYER, -1);
    if (argc < 1)
    {
        VM_Error("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = VXGI32(args, 0);
    // A null name marks the one-argument call and selects the generated name below. An empty
    // string is not null, so it counts as a given name.
    const char* name = argc >= 2 ? VXGS(args, 1) : nullptr;
    CRoom* room = Layer_GetTargetRoom();
    if (!room)
    {
        // A layer of no room could never be found or freed: only its id is taken.
        LayerArg_SetRef(r, LAYER_REF_LAYER, Layer_NewRuntimeLayerId());
        return;
    }
    CLayer* layer = Layer_Create(room, depth, name, LAYER_DRAWSPACE_ROOM);
    if (!layer) return;
    // The longer text must be tested first, because "gui_gui_layer" itself contains "gui_layer"
    // from its fifth character. "gui_gui_layer_1" becomes a GUI layer and "my_gui_layer" a view
    // layer; in the opposite order both would become view layers. The match is case-sensitive and
    // may lie anywhere in the name.
    if (name)
    {
        // After the insertion: such a layer keeps a room layer's place for its depth.
        if (strstr(name, "gui_gui_layer"))
            layer->drawSpace = LAYER_DRAWSPACE_GUI;
        else if (strstr(name, "gui_layer"))
            layer->drawSpace = LAYER_DRAWSPACE_VIEW;
    }
    else
    {
        // Sixteen bytes are exactly enough: "_layer" takes 6, the underscore 1, a 32-bit id at
        // most 8 hex digits and the terminator 1. Id 255 gives "_layer_ff". A longer prefix needs
        // a larger buffer, or snprintf would cut the id and names could collide.
        char text[16];
        snprintf(text, sizeof text, "%s_%x", "_layer", (unsigned)layer->id);
        const size_t n = strlen(text) + 1;
        // The text lives on the stack, so the layer needs a heap copy of its own. If the
        // allocation fails, the layer is still returned, with its name as Layer_Create left it.
        if (char* copy = (char*)MemMgr_Alloc(n))
        {
            memcpy(copy, text, n);
            layer->name = copy;
            // Cleared together with the pointer change, because this name is a separate heap block
            // and not archive data.
            layer->nameInArchive = false;
        }
    }
    LayerArg_SetRef(r, LAYER_REF_LAYER, layer->id);
}

LAYER_BUILTIN(layer_destroy)
{
    // The result is -1 on success as well, so a script cannot read the outcome from it; only the
    // warning marks a missing layer.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_destroy")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (CLayer* layer = LayerArg_FindLayer(room, args, 0))
        Layer_Destroy(room, layer->id);
    else
        VM_Warning("layer_destroy() - layer not found in current room\n");
}

LAYER_BUILTIN(layer_set_visible)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_set_visible")) return;
    CLayer* layer = TargetLayer(args, 0);
    if (!layer)
    {
        VM_Warning("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    const bool visible = VXGB(args, 1);
    // Asking for the state the layer already has ends here, so a repeated call neither lays the UI
    // out again nor activates or deactivates its instances a second time.
    if (visible == layer->visible) return;
    // The flag changes before the layout and the instance calls below, so whatever they run
    // already sees the new state.
    layer->visible = visible;
    // For a room layer the flag is the whole effect: hiding it leaves its instances active. Only
    // UI layers go on to the layout and the instance walk.
    if (layer->drawSpace == LAYER_DRAWSPACE_ROOM) return;
    // Shown again, a UI layer is laid out at once (a hidden one kept its places).
    if (visible)
        if (UILayer* ui = UILayer_FindByName(layer->name))
        {
            // The area depends on the draw space: the visible GUI rectangle for a GUI layer, the
            // view area for the other UI layers.
            float area[4];
            if (layer->drawSpace == LAYER_DRAWSPACE_GUI)
                Display_GetGuiVisibleRect(nullptr, nullptr, area);
            else
                UILayer_GetViewArea(area);
            UILayer_Layout(ui, area, layer->drawSpace == LAYER_DRAWSPACE_GUI ? LAYER_DRAWSPACE_GUI
                                                                             : LAYER_DRAWSPACE_VIEW);
        }
    // A UI layer's instances live and sleep with it.
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->Kind() == LAYER_ELEMENT_INSTANCE)
            if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance)
            {
                if (visible)
                    inst->Activate();
                else
                    inst->Deactivate();
            }
}

LAYER_BUILTIN(layer_get_visible)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, "layer_get_visible")) return;
    if (CLayer* layer = TargetLayer(args, 0))
        RValue_SetReal(r, layer->visible ? 1 : 0);
    else
        VM_Warning("layer_get_visible() - could not find specified layer in current room\n");
}

LAYER_BUILTIN(layer_exists)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, "layer_exists")) return;
    // A layer that is not found gives no warning, since absence is an ordinary answer to this
    // question.
    if (TargetLayer(args, 0)) RValue_SetReal(r, 1);
}

// The offsets of a room layer; a UI layer's belong to its layout object, applied
// at its next layout.
void SetOffset(RValue& r, int32_t argc, RValue* args, const char* name, bool yAxis)
{
    // Shared body of layer_x and layer_y: yAxis picks the field, and name serves only the count
    // message. The -1 stays as the result even when the offset is stored, and a missing layer is
    // passed over silently.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, name)) return;
    CLayer* layer = TargetLayer(args, 0);
    if (!layer) return;
    if (layer->drawSpace == LAYER_DRAWSPACE_ROOM)
        (yAxis ? layer->y : layer->x) = VXGF(args, 1);
    else if (UILayer* ui = UILayer_FindByLayer(layer))
        // The next layout applies it.
        (yAxis ? ui->offsetY : ui->offsetX) = VXGF(args, 1);
}
// Reads back the same fields SetOffset writes, choosing between layer and layout object by draw
// space in the same way. The two must stay in step, or a script would read a different offset from
// the one it set. A result of 0 can also mean that no layer was found.
void GetOffset(RValue& r, int32_t argc, RValue* args, const char* name, bool yAxis)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, name)) return;
    CLayer* layer = TargetLayer(args, 0);
    if (layer && layer->drawSpace == LAYER_DRAWSPACE_ROOM) RValue_SetReal(r, yAxis ? layer->y : layer->x);
    else if (UILayer* ui = UILayer_FindByLayer(layer)) RValue_SetReal(r, yAxis ? ui->offsetY : ui->offsetX);
}
LAYER_BUILTIN(layer_x)
{
    SetOffset(r, argc, args, "layer_x", false);
}
LAYER_BUILTIN(layer_y)
{
    SetOffset(r, argc, args, "layer_y", true);
}
LAYER_BUILTIN(layer_get_x)
{
    GetOffset(r, argc, args, "layer_get_x", false);
}
LAYER_BUILTIN(layer_get_y)
{
    GetOffset(r, argc, args, "layer_get_y", true);
}

// Unlike the offsets, a speed goes into the layer itself whatever its draw space. The result stays
// -1 after a successful store.
void SetSpeed(RValue& r, int32_t argc, RValue* args, const char* name, bool vertical)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, name)) return;
    if (CLayer* layer = TargetLayer(args, 0)) (vertical ? layer->vspeed : layer->hspeed) = VXGF(args, 1);
}
// 0 stands both for a layer at rest and for one that was not found, and no warning separates them.
void GetSpeed(RValue& r, int32_t argc, RValue* args, const char* name, bool vertical)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, name)) return;
    if (CLayer* layer = TargetLayer(args, 0)) RValue_SetReal(r, vertical ? layer->vspeed : layer->hspeed);
}
LAYER_BUILTIN(layer_hspeed)
{
    SetSpeed(r, argc, args, "layer_hspeed", false);
}
LAYER_BUILTIN(layer_vspeed)
{
    SetSpeed(r, argc, args, "layer_vspeed", true);
}
LAYER_BUILTIN(layer_get_hspeed)
{
    GetSpeed(r, argc, args, "layer_get_hspeed", false);
}
LAYER_BUILTIN(layer_get_vspeed)
{
    GetSpeed(r, argc, args, "layer_get_vspeed", true);
}

// (UI-layer name): the root node of the UI layer of that exact name (the room's
// layers are not consulted), or undefined.
LAYER_BUILTIN(layer_get_flexpanel_node)
{
    if (!LayerArg_Count(argc, 1, "layer_get_flexpanel_node")) return;
    // The lookup takes a name alone, so the target room has no influence on the result.
    UILayer* ui = UILayer_FindByName(VXGS(args, 0));
    if (ui && ui->node) r = FlexPanel_Handle(ui->node);
    else r = RValue_Undefined();
}

// The layer-script instance is made as soon as a usable script is stored, so the
// first draw of the layer does not make it mid-pass.
void SetScript(RValue& r, int32_t argc, RValue* args, const char* name, bool end)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, name)) return;
    CLayer* layer = TargetLayer(args, 0);
    if (!layer) return;
    // The whole value is stored, not an index taken from it, so a struct is kept as such and
    // GetScript can copy it back unchanged. Storing comes first and happens for unusable values
    // too.
    if (end)
        Layer_SetEndScript(layer, &args[1]);
    else
        Layer_SetBeginScript(layer, &args[1]);
    // The kind is tested before the value is read as a number, so VXGI32 is reached only for
    // numeric and handle kinds.
    const uint32_t kind = RValue_Kind(args[1]);
    const bool number =
        kind == RVK_Number || kind == RVK_Int32 || kind == RVK_Int64 || kind == RVK_Bool || kind == RVK_Ref;
    // A struct or an index of 0 or more counts as usable: 12 makes the instance now, while -1 is
    // stored without making one. The return value is dropped because only the creation matters
    // here.
    if (kind == RVK_Struct || (number && VXGI32(args, 1) >= 0)) Layer_ScriptInstance();
}
LAYER_BUILTIN(layer_script_begin)
{
    SetScript(r, argc, args, "layer_script_begin", false);
}
LAYER_BUILTIN(layer_script_end)
{
    SetScript(r, argc, args, "layer_script_end", true);
}

LAYER_BUILTIN(layer_shader)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_shader")) return;
    // The index is stored as given, without a check that such a shader exists; layer_get_shader
    // later wraps the same number in a shader handle.
    if (CLayer* layer = TargetLayer(args, 0)) layer->shader = VXGI32(args, 1);
}

void GetScript(RValue& r, int32_t argc, RValue* args, const char* name, bool end)
{
    LayerArg_SetRef(r, LAYER_REF_SCRIPT, -1);
    if (!LayerArg_Count(argc, 1, name)) return;
    // The stored value is copied whole instead of being rebuilt as a script handle, because it may
    // be a struct.
    if (CLayer* layer = TargetLayer(args, 0)) RValue_Copy(&r, end ? &layer->endScript : &layer->beginScript);
}
LAYER_BUILTIN(layer_get_script_begin)
{
    GetScript(r, argc, args, "layer_get_script_begin", false);
}
LAYER_BUILTIN(layer_get_script_end)
{
    GetScript(r, argc, args, "layer_get_script_end", true);
}

LAYER_BUILTIN(layer_get_shader)
{
    LayerArg_SetRef(r, LAYER_REF_SHADER, -1);
    if (!LayerArg_Count(argc, 1, "layer_get_shader")) return;
    if (CLayer* layer = TargetLayer(args, 0)) LayerArg_SetRef(r, LAYER_REF_SHADER, layer->shader);
}

// [SECTION] instances on layers ---------------------------------------------------------

// Takes the instance's element off `from` without letting that layer go when it
// is the layer the instance joins next (a dynamic layer left empty would
// otherwise be destroyed under the caller).
template <typename Remove> void KeepWhileRemoving(CLayer* from, CLayer* target, Remove remove)
{
    // When the two layers differ, `from` must not be touched after remove(), since that call may
    // have destroyed it as an empty dynamic layer. That is why the restore sits behind the same
    // comparison. When they are the same, the cleared flag keeps the layer alive and its old value
    // is then put back.
    const bool dynamic = from->dynamic;
    if (from == target) from->dynamic = false;
    remove();
    if (from == target) from->dynamic = dynamic;
}

LAYER_BUILTIN(layer_add_instance)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "layer_add_instance")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Error("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = VXGI32(args, 1);
    // Only the current room is handled through live instance objects. For another target room the
    // code below works with the instance id alone.
    if (room == g_CurrentRoom)
    {
        // A negative id is rejected without a lookup and gets the same error as an unknown one.
        CInstance* inst = id >= 0 ? VM_FindInstanceById(id) : nullptr;
        if (!inst)
        {
            VM_Error("layer_add_instance() - could not find specified instance");
            return;
        }
        // An instance may sit on one layer at a time, so the old membership is dissolved before
        // the new one is made.
        if (inst->m_Instflags & INSTANCE_ON_LAYER)
        {
            if (CLayer* from = Layer_FindById(room, inst->i_layer))
                KeepWhileRemoving(from, layer, [&] { Layer_RemoveInstanceFromLayer(room, from, inst); });
            else
            {
                // The layer that i_layer names is no longer in the room, so there is no element to
                // take off. The index and the three flags are cleared by hand so that
                // Layer_AddInstance does not meet stale membership.
                inst->i_layer = -1;
                inst->m_Instflags &= ~(INSTANCE_ON_LAYER | INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE);
            }
        }
        Layer_AddInstance(room, layer, inst, 0);
        return;
    }
    // Another room: only its record of the instance changes.
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl) return;
    // The map leads from the instance id to its element and so to its old layer. That layer is
    // looked up again by id, so the removal runs only on one the room really holds. An id without
    // an entry goes straight on to the insertion.
    if (CLayerElement** held = rl->instanceElementMap.Find(id); held && (*held)->layer)
        if (CLayer* from = Layer_FindById(room, (*held)->layer->id))
            KeepWhileRemoving(from, layer, [&] { Layer_RemoveInstanceId(room, from, id); });
    auto* e = static_cast<CLayerInstanceElement*>(Layer_AllocElement(LAYER_ELEMENT_INSTANCE));
    if (!e) return;
    // The new element carries only the id; no instance pointer is set here.
    e->instanceId = id;
    Layer_AddElement(room, layer, e, false);
}

LAYER_BUILTIN(layer_has_instance)
{
    RValue_SetBool(r, false);
    if (!LayerArg_Count(argc, 2, "layer_has_instance")) return;
    CLayer* layer = TargetLayer(args, 0);
    if (!layer)
    {
        VM_Warning("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int32_t value = VXGI32(args, 1);
    // One argument serves two meanings, split by size: 100000 and above is an instance id, 99999
    // and below an object index. Changing this limit changes which of the two searches a number
    // gets.
    if (value > 99999)
    {
        CInstance* inst = VM_FindInstanceById(value);
        if (!inst)
        {
            VM_Warning("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The instance's own record answers without a walk of the list. The flag is tested as well
        // as the index, because i_layer alone does not prove that the instance is on a layer.
        RValue_SetBool(r, (inst->m_Instflags & INSTANCE_ON_LAYER) && inst->i_layer == layer->id);
        return;
    }
    // An object index matches instances of that object and of its descendants. With value 7, an
    // instance of object 9 counts if 7 is among the ancestors of object 9. The first match ends
    // the search.
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (CInstance* inst = InstanceOf(e))
        {
            CObject* object = Object_Get(inst->i_objectindex);
            if (inst->i_objectindex == value || (object && object->HasAncestor(value)))
            {
                RValue_SetBool(r, true);
                return;
            }
        }
}

LAYER_BUILTIN(layer_destroy_instances)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_CountSays(argc, 1, "layer_destroy_instances", "takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Warning("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // The id is kept outside the layer because the layer may be gone after a removal; reading
    // layer->id then would touch freed memory.
    const int32_t layerId = layer->id;
    CLayerElement* e = layer->elementHead;
    while (e)
    {
        if (e->kind != LAYER_ELEMENT_INSTANCE)
        {
            e = e->next;
            continue;
        }
        // The element is confirmed by id before its removal; one the room no longer finds is
        // stepped over and left alone.
        CLayerElement* found = Layer_FindElement(room, e->id, nullptr);
        if (!found)
        {
            e = e->next;
            continue;
        }
        // The neighbour is remembered by id, not by pointer, since the Destroy event may free it
        // too. -1 means the element was the head of the list.
        const int32_t prevId = e->prev ? e->prev->id : -1;
        Layer_RemoveElement(room, layer, found, true, false);
        // The Destroy event may have destroyed the layer or the element before.
        if (Layer_FindById(room, layerId) != layer) return;
        CLayerElement* prev = prevId >= 0 ? Layer_FindElement(room, prevId, nullptr) : nullptr;
        // The walk resumes behind the remembered neighbour. With A, B, C and B removed, it goes on
        // at A's next, which is C. If A was the one removed, or A has vanished or moved to another
        // layer, it restarts at the head; going over non-instance elements again does no harm, as
        // they are skipped.
        e = prev && prev->layer == layer ? prev->next : layer->elementHead;
    }
}

// [SECTION] target room and queries -----------------------------------------------------

LAYER_BUILTIN(layer_set_target_room)
{
    (void)r;
    // The index is global and stays in force for later layer builtins until it is changed, so a
    // script that forgets to reset it keeps working on the other room. It is not checked against
    // the existing rooms here, and a call without arguments leaves it as it was.
    if (argc >= 1) g_LayerTargetRoomIndex = VXGI32(args, 0);
}

LAYER_BUILTIN(layer_get_target_room)
{
    (void)argc, (void)args;
    // This is the stored index, not the room it resolves to, so after layer_reset_target_room it
    // reads -1.
    RValue_SetReal(r, g_LayerTargetRoomIndex);
}

LAYER_BUILTIN(layer_reset_target_room)
{
    (void)r, (void)argc, (void)args;
    g_LayerTargetRoomIndex = -1;
}

LAYER_BUILTIN(layer_get_all)
{
    (void)args;
    RValue_SetReal(r, -1);
    if (!LayerArg_CountSays(argc, 0, "layer_get_all", "doesn't take any arguments")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    int32_t count = 0;
    if (room->layers)
        for (CLayer* l = room->layers->head; l; l = l->next)
            count += !l->dynamic;
    // Dynamic layers are left out of the count, as they are from the fill below. A room with none
    // but dynamic layers, or with no layer list, gives an empty array, whereas a missing room
    // gives -1.
    RefArray* a = NewArray(count);
    if (!a) return;
    int32_t i = 0;
    if (room->layers)
        for (CLayer* l = room->layers->head; l && i < a->length; l = l->next)
            if (!l->dynamic) *RefArray_GetItem(a, i++) = LayerArg_Ref(LAYER_REF_LAYER, l->id);
    a->length = i;
    LayerArg_SetArray(r, a);
}

LAYER_BUILTIN(layer_get_all_elements)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_CountSays(argc, 1, "layer_get_all_elements", "takes one argument")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Warning("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    // elementCount is an upper bound, because the loop may skip some instances.
    RefArray* a = NewArray(layer->elementCount);
    if (!a) return;
    int32_t n = 0;
    for (CLayerElement* e = layer->elementHead; e && n < a->length; e = e->next)
    {
        // Instances that are dead or marked still have an element on the list but are not
        // reported. Elements with no instance pointer are listed, since there is no state to judge
        // them by.
        if (e->Kind() == LAYER_ELEMENT_INSTANCE)
            if (const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance)
                if (inst->m_Instflags & (INSTANCE_DEAD | INSTANCE_MARKED)) continue;
        // Called for its effect on the tilemap alone; the returned words are not used.
        if (e->Kind() == LAYER_ELEMENT_TILEMAP) Layer_TilemapWords(static_cast<CLayerTilemapElement*>(e));
        *RefArray_GetItem(a, n++) = RValue_Real(e->id);
    }
    // Cuts the array to what was written: five elements with one dead instance among them give
    // length 4.
    a->length = n;
    LayerArg_SetArray(r, a);
}

LAYER_BUILTIN(layer_get_name)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_CountSays(argc, 1, "layer_get_name", "takes a layer name or ID")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Warning("layer_get_name() - can't find specified layer\n");
        return;
    }
    // The cell is released before the string is built in it. A layer without a name yields an
    // empty string, not the -1 that marks failure.
    RValue_Free(&r);
    RValue_MakeString(&r, layer->name ? layer->name : "");
}

LAYER_BUILTIN(layer_depth)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_CountSays(argc, 2, "layer_depth", "wrong number of parameters")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Warning("layer_depth() - can't find specified layer\n");
        return;
    }
    const int32_t depth = VXGI32(args, 1);
    if (layer->drawSpace != LAYER_DRAWSPACE_ROOM)
    {
        VM_Error("Can't set depth on a UI layer");
        return;
    }
    // An unchanged depth ends the call, so neither the layer's place nor its instances are worked
    // over for nothing.
    if (depth == layer->depth) return;
    Layer_SetDepth(room, layer, depth, false);
    // Each instance is queued once for the pending changes to re-place.
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->Kind() == LAYER_ELEMENT_INSTANCE)
            if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance)
                inst->SetDepth((float)depth);
}

// The element of argument 0 in the target room, any kind; null after the
// builtin's count error or warning.
CLayerElement* QueriedElement(int32_t argc, const RValue* args, int32_t want, const char* name,
                              const char* countText)
{
    if (!LayerArg_CountSays(argc, want, name, countText)) return nullptr;
    CRoom* room = Layer_GetTargetRoom();
    if (!room)
    {
        VM_Warning("%s() - room is invalid\n", name);
        return nullptr;
    }
    // The search covers the whole room, so the caller needs no layer, only the element id.
    CLayerElement* e = Layer_FindElement(room, VXGI32(args, 0), nullptr);
    if (!e) VM_Warning("%s() - can't find specified element\n", name);
    return e;
}

LAYER_BUILTIN(layer_get_element_layer)
{
    RValue_SetReal(r, -1);
    CLayerElement* e = QueriedElement(argc, args, 1, "layer_get_element_layer", "takes a single parameter");
    if (!e) return;
    // An element can be found without belonging to a layer; that case keeps -1 and warns. The id
    // is returned as a plain number, not as the layer handle that layer_get_id gives.
    if (e->layer)
        RValue_SetReal(r, e->layer->id);
    else
        VM_Warning("layer_get_element_layer() - element is not on a valid layer\n");
}

LAYER_BUILTIN(layer_get_element_type)
{
    // On success the kind number is handed out unchanged, so scripts see the LAYER_ELEMENT_ values
    // directly and renumbering them would change what they read.
    RValue_SetReal(r, -1);
    if (CLayerElement* e =
            QueriedElement(argc, args, 1, "layer_get_element_type", "takes a single parameter"))
        RValue_SetReal(r, e->kind);
}

LAYER_BUILTIN(layer_element_move)
{
    RValue_SetReal(r, -1);
    CLayerElement* e = QueriedElement(argc, args, 2, "layer_element_move", "takes two parameters");
    if (!e) return;
    // The room cannot be null at this point: QueriedElement has just found an element in it.
    CRoom* room = Layer_GetTargetRoom();
    CLayer* target = LayerArg_FindLayer(room, args, 1);
    if (!target)
    {
        VM_Warning("layer_element_move() - can't find target layer\n");
        return;
    }
    Layer_MoveElement(room, e, target);
}

LAYER_BUILTIN(layer_force_draw_depth)
{
    (void)r;
    if (!LayerArg_CountSays(argc, 2, "layer_force_draw_depth", "takes two parameters")) return;
    g_LayerForcedDepth.forced = VXGB(args, 0);
    // The depth passes through a 32-bit integer and is then clamped, so layer_get_forced_depth may
    // return another number than the script gave. It is stored even when forcing is being switched
    // off.
    g_LayerForcedDepth.depth = GR_ClampDepth((float)VXGI32(args, 1));
}

LAYER_BUILTIN(layer_is_draw_depth_forced)
{
    (void)argc, (void)args;
    RValue_SetReal(r, g_LayerForcedDepth.forced ? 1 : 0);
}

LAYER_BUILTIN(layer_get_forced_depth)
{
    (void)argc, (void)args;
    // The last stored depth is returned whether or not forcing is on; layer_is_draw_depth_forced
    // tells whether it applies.
    RValue_SetReal(r, g_LayerForcedDepth.depth);
}

LAYER_BUILTIN(layer_get_type)
{
    RValue_SetReal(r, -1);
    if (argc < 1) return;
    // The answer is the draw space number itself, which separates room layers from the UI kinds.
    if (CLayer* layer = TargetLayer(args, 0)) RValue_SetReal(r, layer->drawSpace);
}

// [SECTION] activation ------------------------------------------------------------------
// A room layer keeps active instances' elements at its head and deactivated ones
// at its tail, so each walk stops at the first instance already in the wanted
// state.

LAYER_BUILTIN(instance_activate_layer)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, "instance_activate_layer")) return;
    CLayer* layer = TargetLayer(args, 0);
    if (!layer) return;
    // The walk runs from the tail because that is where the deactivated instances are kept.
    // Elements without an instance are passed over and do not end it.
    for (CLayerElement* e = layer->elementTail; e; e = e->prev)
        if (CInstance* inst = InstanceOf(e))
        {
            // Returning instead of skipping is right only while the order of the list holds. An
            // active instance among the deactivated ones would hide those nearer the head.
            if (!(inst->m_Instflags & INSTANCE_DEACTIVATED)) return;
            inst->Activate();
        }
}

LAYER_BUILTIN(instance_deactivate_layer)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 1, "instance_deactivate_layer")) return;
    CLayer* layer = TargetLayer(args, 0);
    if (!layer) return;
    // The mirror image of activation: from the head, where the active instances are, up to the
    // first deactivated one.
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (CInstance* inst = InstanceOf(e))
        {
            if (inst->m_Instflags & INSTANCE_DEACTIVATED) return;
            inst->Deactivate();
        }
}
} // namespace

// [SECTION] registration ------------------------------------------------------------------

void LayerFunctions_AddLayers()
{
    // The number agrees with the argument count the handler works with; layer_create is registered
    // with 2, though its handler also accepts the depth alone. The text must match the name
    // scripts call, and each handler repeats it in its own messages.
    Function_Add("layer_get_id", F_layer_get_id, 1, false);
    Function_Add("layer_get_id_at_depth", F_layer_get_id_at_depth, 1, false);
    Function_Add("layer_get_depth", F_layer_get_depth, 1, false);
    Function_Add("layer_create", F_layer_create, 2, false);
    Function_Add("layer_destroy", F_layer_destroy, 1, false);
    Function_Add("layer_add_instance", F_layer_add_instance, 2, false);
    Function_Add("layer_has_instance", F_layer_has_instance, 2, false);
    Function_Add("layer_destroy_instances", F_layer_destroy_instances, 1, false);
    Function_Add("layer_set_visible", F_layer_set_visible, 2, false);
    Function_Add("layer_get_visible", F_layer_get_visible, 1, false);
    Function_Add("layer_exists", F_layer_exists, 1, false);
    Function_Add("layer_x", F_layer_x, 2, false);
    Function_Add("layer_y", F_layer_y, 2, false);
    Function_Add("layer_get_x", F_layer_get_x, 1, false);
    Function_Add("layer_get_y", F_layer_get_y, 1, false);
    Function_Add("layer_hspeed", F_layer_hspeed, 2, false);
    Function_Add("layer_vspeed", F_layer_vspeed, 2, false);
    Function_Add("layer_get_hspeed", F_layer_get_hspeed, 1, false);
    Function_Add("layer_get_vspeed", F_layer_get_vspeed, 1, false);
    Function_Add("layer_get_flexpanel_node", F_layer_get_flexpanel_node, 1, false);
    Function_Add("layer_script_begin", F_layer_script_begin, 2, false);
    Function_Add("layer_script_end", F_layer_script_end, 2, false);
    Function_Add("layer_shader", F_layer_shader, 2, false);
    Function_Add("layer_get_script_begin", F_layer_get_script_begin, 1, false);
    Function_Add("layer_get_script_end", F_layer_get_script_end, 1, false);
    Function_Add("layer_get_shader", F_layer_get_shader, 1, false);

    Function_Add("layer_set_target_room", F_layer_set_target_room, 1, false);
    Function_Add("layer_get_target_room", F_layer_get_target_room, 0, false);
    Function_Add("layer_reset_target_room", F_layer_reset_target_room, 0, false);
    Function_Add("layer_get_all", F_layer_get_all, 0, false);
    Function_Add("layer_get_all_elements", F_layer_get_all_elements, 1, false);
    Function_Add("layer_get_name", F_layer_get_name, 1, false);
    Function_Add("layer_depth", F_layer_depth, 2, false);
    Function_Add("layer_get_element_layer", F_layer_get_element_layer, 1, false);
    Function_Add("layer_get_element_type", F_layer_get_element_type, 1, false);
    Function_Add("layer_element_move", F_layer_element_move, 2, false);
    Function_Add("layer_force_draw_depth", F_layer_force_draw_depth, 2, false);
    Function_Add("layer_is_draw_depth_forced", F_layer_is_draw_depth_forced, 0, false);
    Function_Add("layer_get_forced_depth", F_layer_get_forced_depth, 0, false);
    Function_Add("layer_get_type", F_layer_get_type, 1, false);
}

void LayerFunctions_AddActivation()
{
    // These two stand apart from LayerFunctions_AddLayers because the background and sprite
    // element builtins are registered between the two groups. Merging them would change the
    // registration order.
    Function_Add("instance_activate_layer", F_instance_activate_layer, 1, false);
    Function_Add("instance_deactivate_layer", F_instance_deactivate_layer, 1, false);
}
