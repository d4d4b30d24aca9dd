// The light state that the lighting builtins change and the lit programs read:
// an ambient colour and 8 light slots (directional or point), an enabled mask
// and counts derived from it at every enable change. Slot indices wrap (& 7);
// the builtins check the 0..7 range themselves before calling.
//
// Colours are 32-bit with red in the low byte; stored as floats / 255 with an
// alpha of 1. The lighting switch itself is render state 21.
#pragma once
#include <cstdint>

struct GR_LightState
{
    float ambient[4];
    float colour[8][4];
    float position[8][4]; // direction (w 0) or position (w 1)
    float range[8];
    int32_t kind[8]; // 0 directional, 1 point
    int32_t enabledMask;
    int32_t highestEnabled; // the highest enabled slot above 0, else 0
    int32_t directionalCount, pointCount, maxCount;
};
extern GR_LightState g_GR_Lights;

void GR_SetAmbientColour(uint32_t colour);
void GR_SetLightDirectional(int32_t index, uint32_t colour, float dx, float dy, float dz);
void GR_SetLightPoint(int32_t index, uint32_t colour, float x, float y, float z, float range);
void GR_EnableLight(int32_t index, bool enable);
// Back to the start state: all lights directional, black and off; ambient black.
void GR_ResetLights();
