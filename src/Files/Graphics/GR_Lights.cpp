// The light state (see the header).
#include "Files/Graphics/GR_Lights.h"

#include <cstring>

// Holds the one light state that the setters fill and the lit programs read at each selection. The
// setters write a slot's colour, vector, range and kind without turning it on; GR_EnableLight
// changes the mask and recounts the enabled slots.
GR_LightState g_GR_Lights;

namespace
{
void SetColour(float out[4], uint32_t colour)
{
    // 0xFF8000 gives red 0, green 128/255 and blue 1.
    out[0] = (float)(colour & 0xFF) / 255.0f;
    out[1] = (float)((colour >> 8) & 0xFF) / 255.0f;
    out[2] = (float)((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
}
} // namespace

void GR_SetAmbientColour(uint32_t colour)
{
    SetColour(g_GR_Lights.ambient, colour);
}

void GR_SetLightDirectional(int32_t index, uint32_t colour, float dx, float dy, float dz)
{
    int i = index & 7;
    SetColour(g_GR_Lights.colour[i], colour);
    float* p = g_GR_Lights.position[i];
    p[0] = dx, p[1] = dy, p[2] = dz, p[3] = 0.0f;
    g_GR_Lights.range[i] = 1000000.0f;
    g_GR_Lights.kind[i] = 0;
}

void GR_SetLightPoint(int32_t index, uint32_t colour, float x, float y, float z, float range)
{
    int i = index & 7;
    SetColour(g_GR_Lights.colour[i], colour);
    float* p = g_GR_Lights.position[i];
    p[0] = x, p[1] = y, p[2] = z, p[3] = 1.0f;
    // Keeps the range above zero.
    g_GR_Lights.range[i] = range > 0.0f ? range : 0.001f;
    g_GR_Lights.kind[i] = 1;
}

void GR_EnableLight(int32_t index, bool enable)
{
    GR_LightState& L = g_GR_Lights;
    int bit = 1 << (index & 7);
    L.enabledMask = enable ? (L.enabledMask | bit) : (L.enabledMask & ~bit);
    L.highestEnabled = 0;
    L.directionalCount = L.pointCount = 0;
    for (int i = 0; i < 8; ++i)
    {
        if (!(L.enabledMask & (1 << i))) continue;
        if (i > 0) L.highestEnabled = i;
        if (L.kind[i] == 0) ++L.directionalCount;
        if (L.kind[i] == 1) ++L.pointCount;
    }
    // Each kind has its own arrays in the shader, so the larger count picks the program: three
    // directional and one point light give 3.
    L.maxCount = L.directionalCount > L.pointCount ? L.directionalCount : L.pointCount;
}

void GR_ResetLights()
{
    memset(&g_GR_Lights, 0, sizeof g_GR_Lights);
}
