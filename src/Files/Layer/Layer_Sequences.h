// Sequences on layers: a sequence element taking its instance, and the room's
// sequence elements handed to the sequence code below (g_SequenceLayers).
//
// Options: none. Main thread only.
#pragma once
#include "Files/Layer/Layer_Manager.h"

// Makes the element's instance (its create event at once) and adds the element to
// the room's sequence elements; the message when no instance can be made.
void Layer_InitSequenceElement(CRoom* room, CLayerSequenceElement* element);
