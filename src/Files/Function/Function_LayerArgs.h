// What the layer builtin families share: the handle type codes they return, the
// count check, the layer argument (a name, or a number or "layer" handle, looked
// up in the target room), results that are handles or new arrays, and the
// element-destroy procedure of the background and sprite destroyers.
//
// Options: none. Main thread only.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstdint>

struct CRoom;
struct CLayer;
struct CLayerElement;
struct RefArray;

inline constexpr uint32_t LAYER_REF_SPRITE = 0x1000001, LAYER_REF_SCRIPT = 0x1000005,
                          LAYER_REF_SHADER = 0x1000008, LAYER_REF_TILEMAP = 0x100000C,
                          LAYER_REF_TILESET = 0x100000D, LAYER_REF_LAYER = 0x8000006;

// The cell released, then the handle of that type and index.
void LayerArg_SetRef(RValue& r, uint32_t typeCode, int32_t index);
RValue LayerArg_Ref(uint32_t typeCode, int32_t index);
// The cell released, then the array (whose only reference it takes).
void LayerArg_SetArray(RValue& r, RefArray* array);
// The count equals want, else "<name>() - wrong number of arguments" and false.
bool LayerArg_Count(int32_t argc, int32_t want, const char* name);
// The same with the builtin's own wording: "<name>() - <text>".
bool LayerArg_CountSays(int32_t argc, int32_t want, const char* name, const char* text);
// Argument i as a layer of the room: a string by name ignoring case, anything else
// as a "layer" handle (a wrong handle type reports and finds nothing). The type
// is checked even without a room.
CLayer* LayerArg_FindLayer(CRoom* room, const RValue* args, int32_t i);
// The layer's own element of a kind: the first element named like the layer
// (ignoring case) when it is of that kind, else the last of that kind in the
// list; null when there is none.
CLayerElement* LayerArg_LayerElement(CLayer* layer, int32_t kind);
// Removes the element of that id, whatever its kind, from the target room: at once
// in a room that is not running (with its dynamic layer when that is left empty),
// marked for the pending-changes step in the current room.
void LayerArg_DestroyElement(int32_t id);

// The families' registration, in the order InitLayerFunctions calls them: the
// layer builtins with the target room and query builtins
// (Function_LayerBuiltins), the background and sprite element builtins
// (Function_LayerElements), instance_activate_layer and instance_deactivate_layer
// (Function_LayerBuiltins).
void LayerFunctions_AddLayers();
void LayerFunctions_AddElements();
void LayerFunctions_AddActivation();
// The sequence element builtins (Function_LayerSequence), after the legacy tiles.
void LayerFunctions_AddSequences();
