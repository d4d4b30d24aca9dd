// List helpers shared by the layer manager's files (Layer_Manager, Layer_Instances,
// Layer_RoomData); not for use outside Files/Layer.
//
// Options: none. Main thread only.
#pragma once
#include "Files/Layer/Layer_Manager.h"

// Unlinks the layer from the room's list (count decreased); the map is left alone.
void Layer_UnlinkLayer(CRoomLayers* rl, CLayer* layer);
// Links the layer into the room's list just before `before` (null: at the tail),
// count increased; the map is left alone.
void Layer_LinkLayerBefore(CRoomLayers* rl, CLayer* layer, CLayer* before);
// An instance element whose instance is not in the room's deactivated list (or not
// linked yet).
bool Layer_IsActiveInstanceElement(const CLayerElement* e);
// A counted copy of value in one of the layer's three value slots (the old value
// released), unchecked; a struct or method value makes the layer's collector root,
// which is the holder the write barrier sees.
void Layer_StoreValue(CLayer* layer, RValue* slot, const RValue* value);
// Links e into the layer's list just before `before` (null: at the tail), count increased.
void Layer_LinkElementBefore(CLayer* layer, CLayerElement* e, CLayerElement* before);
// Unlinks e from its owner's list (count decreased); e keeps its layer pointer.
void Layer_UnlinkElement(CLayer* owner, CLayerElement* e);
// Appends a layer (already out of its room) to the parked list, elements and all.
void Layer_ParkLayer(CLayer* layer);
