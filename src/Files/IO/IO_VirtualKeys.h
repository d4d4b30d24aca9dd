// Virtual keys: screen rectangles (in GUI units) that act as a keyboard key, or
// as a mouse button of device 0 when their key is 0, while a held touch lies
// inside them. 128 slots; a handle is the slot index plus 1. The live input step
// tests the frame's touch-event list against them (VirtualKeys_Apply) before the
// key event queue is drained; its hit mask has 32 bits, so only the first 32
// slots respond, and virtual_key_add hands out only those (-1 once they are
// taken). The visible keys are drawn as white rectangles over each frame
// (VirtualKeys_Draw, Files/Graphics/GR_VirtualKeys).
// Saved games carry the table: the s32 854, the slot count, then per slot the
// flags and index as s16 and the ten int32 fields from left to mouse button.
#pragma once
#include <cstdint>

inline constexpr int32_t VIRTUAL_KEY_SLOTS = 128;
inline constexpr int32_t VIRTUAL_KEY_RESPONDING = 32; // slots 0..31

struct VirtualKey
{
    uint16_t flags = 0; // bit 0 in use, bit 1 visible
    int16_t index = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
    int32_t spare[2] = {};
    int32_t key = 0;
    int32_t mouseButton = 0; // drives this button of device 0 when key is 0
};

void VirtualKeys_Create();
void VirtualKeys_Free();
// The slot table (null outside IO_Init .. IO_Shutdown).
VirtualKey* VirtualKeys_Table();
// Handle of a new key, -1 when the responding slots are taken (or no table).
int32_t VirtualKeys_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key);
int32_t VirtualKeys_FindFree();
void VirtualKeys_Delete(int32_t slot);
void VirtualKeys_Reset();
void VirtualKeys_Apply();
void InitVirtualKeyFunctions();
class IBuffer;
void VirtualKeys_WriteState(IBuffer* buffer);
// Reads a saved table into out (VIRTUAL_KEY_SLOTS entries) without touching the
// live one; false when the marker is wrong, the count is above our slots or the
// stream ends early.
bool VirtualKeys_ReadState(IBuffer* buffer, VirtualKey* out, int32_t* count);
// The live table becomes the first count keys (the rest free).
void VirtualKeys_Adopt(const VirtualKey* keys, int32_t count);
