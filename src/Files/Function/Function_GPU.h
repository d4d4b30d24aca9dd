// The GPU state builtins: the render and sampler states of the render-state
// manager (setters only change the requested states, which reach the device at
// the next flush), the 2-D drawing depth, sprite culling, the GPU state stack,
// the whole state as a ds_map and back, and the scissor rectangle.
//
// The state map has one entry per named render state (26) and one per sampler
// state and stage ("magfilter0" .. "mipenable7", 80); float states appear as
// their float value. Reading a map back matches render-state names exactly and
// sampler names as a prefix followed by the stage.
#pragma once

// Registered by Init3DFunctions, between the matrix stack and the lights.
void InitGPUFunctions();
