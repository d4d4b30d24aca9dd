// The layer system's builtins: InitLayerFunctions registers every family in its
// fixed order (layers, target room and queries, background and sprite elements,
// layer activation: Function_LayerBuiltins and Function_LayerElements), then this
// file's own: the tilemap builtins (find, create, destroy, edit, query and draw
// tilemap elements; the two tile masks), the tile word builtins and the legacy
// single-tile builtins; after them layer_instance_get_instance, the particle-system
// element and the text item builtins (Function_LayerParticle, Function_LayerText).
//
// They act on the target room (Layer_GetTargetRoom). Each sets its failure
// value first, checks its own argument count, and reports a missing room, layer
// or element with a warning, an error or silently as its row says. A tilemap or
// tile is found by element id with Layer_FindElement and must be of its kind; an
// element waiting for destruction matches no kind. Tile words are read and
// written in their expanded form (Layer_TilemapWords). A map's cell count is
// computed in 64 bits: a size whose words memory cannot hold is refused with
// "<builtin>() - tilemap of W by H cells is too large\n".
//
// Options: none. Main thread only.
#pragma once

void InitLayerFunctions();
