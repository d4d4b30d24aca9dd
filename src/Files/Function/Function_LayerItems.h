// Registration of the particle-system, instance and text element builtins, each
// family in its place in InitLayerFunctions' order: layer_instance_get_instance
// after the legacy tile builtins, the particle-system element builtins and the
// text item builtins after the sequence element builtins.
//
// Options: none. Main thread only.
#pragma once

void LayerFunctions_AddInstanceElement();
void LayerFunctions_AddParticles();
void LayerFunctions_AddTexts();
