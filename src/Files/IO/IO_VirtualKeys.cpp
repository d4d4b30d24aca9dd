// Virtual keys (see the header).
#include "Files/IO/IO_VirtualKeys.h"

#include "Files/Buffer/Buffer_SaveStream.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/IO_Input.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>

namespace
{
// Turns held touches into key and mouse button state through a fixed table of screen rectangles.
// Script functions add, show, hide and delete entries by handle, while VirtualKeys_Apply maps each
// pending touch into GUI units, gathers the hit slots in a bit mask and writes the result into
// g_IO. The mask of the last call is kept in s_previousMask, because presses and releases come
// from the difference between two calls. VirtualKeys_Create has to run first; without a table the
// other functions do nothing or report none. Loading is split in two, so a bad save leaves the
// live table alone.
VirtualKey* s_keys = nullptr;
// One bit per responding slot (slot i is bit i).
uint32_t s_previousMask = 0;
static_assert(VIRTUAL_KEY_RESPONDING <= 32, "the hit mask has a bit per responding slot");

// The slot of a script's handle; -1 (with the error) outside 1..128.
int32_t SlotOfHandle(const RValue* args, int32_t argc)
{
    // A missing argument becomes 0, which is below the lowest handle and so ends in the error too.
    const int32_t handle = argc > 0 ? VXGI32(args, 0) : 0;
    if (handle < 1 || handle > VIRTUAL_KEY_SLOTS)
    {
        VM_Error("Illegal virtual key handle");
        return -1;
    }
    return handle - 1;
}

void F_VirtualKeyAdd(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // Arguments the script leaves out stay 0, so a key without a width covers no point.
    int32_t v[5] = {};
    for (int32_t i = 0; i < 5 && i < argc; ++i)
        v[i] = VXGI32(args, i);
    RValue_SetReal(result, VirtualKeys_Add(v[0], v[1], v[2], v[3], v[4]));
}
void F_VirtualKeyDelete(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t slot = SlotOfHandle(args, argc);
    if (slot >= 0) VirtualKeys_Delete(slot);
}
void F_VirtualKeyShow(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t slot = SlotOfHandle(args, argc);
    if (slot >= 0 && s_keys) s_keys[slot].flags |= 2;
}
void F_VirtualKeyHide(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t slot = SlotOfHandle(args, argc);
    // Clears only the visible bit; a hidden key still responds, as VirtualKeys_Apply tests bit 0
    // alone.
    if (slot >= 0 && s_keys) s_keys[slot].flags &= (uint16_t)~2u;
}
} // namespace

// A second call keeps the allocated block and only puts its slots back to their defaults.
void VirtualKeys_Create()
{
    if (!s_keys)
    {
        void* block = MemMgr_Alloc(sizeof(VirtualKey) * VIRTUAL_KEY_SLOTS);
        if (!block) return;
        s_keys = new (block) VirtualKey[VIRTUAL_KEY_SLOTS];
    }
    for (int32_t i = 0; i < VIRTUAL_KEY_SLOTS; ++i)
    {
        s_keys[i] = VirtualKey{};
        s_keys[i].index = (int16_t)i;
    }
    s_previousMask = 0;
}

void VirtualKeys_Free()
{
    MemMgr_Free(s_keys);
    s_keys = nullptr;
    s_previousMask = 0;
}

VirtualKey* VirtualKeys_Table()
{
    return s_keys;
}

// Lowest free slot first, so the handle of a deleted key is given out again to a later one.
int32_t VirtualKeys_FindFree()
{
    if (!s_keys) return -1;
    // A slot that could never respond is not handed out.
    for (int32_t i = 0; i < VIRTUAL_KEY_RESPONDING; ++i)
        if (s_keys[i].flags == 0) return i;
    return -1;
}

int32_t VirtualKeys_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key)
{
    const int32_t slot = VirtualKeys_FindFree();
    if (slot < 0) return -1;
    VirtualKey& k = s_keys[slot];
    // In use but not visible: the key responds at once and is drawn only after virtual_key_show.
    k.flags = 1;
    k.left = x;
    k.top = y;
    k.width = width;
    k.height = height;
    // The hit test reads these derived edges, not the width and height: x 10 and width 100 give
    // right 110, so 10 to 109 hit.
    k.right = x + width;
    k.bottom = y + height;
    k.spare[0] = k.spare[1] = 0;
    k.key = key;
    k.mouseButton = 0;
    return slot + 1;
}

// Clearing the flags is enough to free the slot; the other fields stay until VirtualKeys_Add
// overwrites them.
void VirtualKeys_Delete(int32_t slot)
{
    if (s_keys && slot >= 0 && slot < VIRTUAL_KEY_SLOTS) s_keys[slot].flags = 0;
}

void VirtualKeys_Reset()
{
    if (!s_keys) return;
    for (int32_t i = 0; i < VIRTUAL_KEY_SLOTS; ++i)
        s_keys[i].flags = 0;
}

void VirtualKeys_Apply()
{
    if (!s_keys) return;
    uint32_t mask = 0;
    for (IOTouchEvent& e : g_IO.touchEvents)
    {
        // Only events with the top bit set are tested; clearing the flags below marks the event as
        // used.
        if (!(e.flags & (int32_t)0x80000000)) continue;
        const float* m = g_GuiInverse;
        // The translation is in elements 12 and 13. With a scale of 0.5 and no offset, a touch at
        // x 200 lands on GUI x 100. The cast cuts toward zero.
        const int32_t gx = (int32_t)(m[12] + (float)e.x * m[0] + (float)e.y * m[4]);
        const int32_t gy = (int32_t)(m[13] + (float)e.x * m[1] + (float)e.y * m[5]);
        for (int32_t i = 0; i < VIRTUAL_KEY_RESPONDING; ++i)
        {
            const VirtualKey& k = s_keys[i];
            // Right and bottom are exclusive, so keys that adjoin never share a point; keys that
            // overlap are all hit.
            if ((k.flags & 1) && gx >= k.left && gx < k.right && gy >= k.top && gy < k.bottom) mask |= 1u << i;
        }
        e.flags = 0;
    }
    // With slots 0 and 1 hit before (binary 011) and 1 and 2 now (110), the difference is 101:
    // slot 0 is released, slot 2 pressed, slot 1 still held.
    const uint32_t changed = mask ^ s_previousMask;
    for (int32_t i = 0; i < VIRTUAL_KEY_RESPONDING; ++i)
    {
        const VirtualKey& k = s_keys[i];
        if (!(k.flags & 1)) continue;
        const bool hit = (mask >> i) & 1u, change = (changed >> i) & 1u;
        if (k.key != 0)
        {
            // The key number comes unchecked from a script or a save, and it indexes the g_IO
            // arrays below.
            if (k.key < 0 || k.key >= IO_KEYS) continue;
            if (hit)
            {
                g_IO.keyDown[k.key] = 1;
                if (change) g_IO.keyPressed[k.key] = 1;
            }
            else if (change)
            {
                g_IO.keyDown[k.key] = 0;
                g_IO.keyReleased[k.key] = 1;
            }
        }
        else if (k.mouseButton >= 1 && k.mouseButton <= IO_BUTTONS)
        {
            // Buttons are numbered from 1 in the table and from 0 in g_IO.
            const int32_t b = k.mouseButton - 1;
            if (change && hit) g_IO.buttonPressed[b] = 1;
            if (!change && hit) g_IO.buttonDown[b] = 1;
            if (change && !hit) g_IO.buttonReleased[b] = 1;
        }
    }
    s_previousMask = mask;
}

void InitVirtualKeyFunctions()
{
    Function_Add("virtual_key_add", F_VirtualKeyAdd, 5, false);
    Function_Add("virtual_key_delete", F_VirtualKeyDelete, 1, false);
    Function_Add("virtual_key_show", F_VirtualKeyShow, 1, false);
    Function_Add("virtual_key_hide", F_VirtualKeyHide, 1, false);
}

// [SECTION] saved games -----------------------------------------------------------------

void VirtualKeys_WriteState(IBuffer* buffer)
{
    if (!buffer) return;
    SaveWriter w{buffer};
    w.S32(854);
    w.S32(VIRTUAL_KEY_SLOTS);
    for (int32_t i = 0; i < VIRTUAL_KEY_SLOTS; ++i)
    {
        // Without a table default slots are written, so the layout stays the same.
        const VirtualKey k = s_keys ? s_keys[i] : VirtualKey{};
        w.S16((int16_t)k.flags);
        w.S16(k.index);
        // This field order is the stream format; VirtualKeys_ReadState must list the same fields
        // in the same order.
        for (int32_t v : {k.left, k.top, k.right, k.bottom, k.width, k.height, k.spare[0], k.spare[1], k.key,
                          k.mouseButton})
            w.S32(v);
    }
}

bool VirtualKeys_ReadState(IBuffer* buffer, VirtualKey* out, int32_t* count)
{
    if (!buffer || !out || !count) return false;
    SaveReader r{buffer};
    if (r.S32() != 854) return false;
    // A table of more slots than ours cannot be taken whole: refused.
    const int32_t n = r.ReadCount(44);
    if (!r.ok || n > VIRTUAL_KEY_SLOTS) return false;
    for (int32_t i = 0; i < n && r.ok; ++i)
    {
        VirtualKey& k = out[i];
        k.flags = (uint16_t)r.S16();
        k.index = r.S16();
        for (int32_t* v : {&k.left, &k.top, &k.right, &k.bottom, &k.width, &k.height, &k.spare[0], &k.spare[1],
                           &k.key, &k.mouseButton})
            *v = r.S32();
    }
    *count = n;
    return r.ok;
}

void VirtualKeys_Adopt(const VirtualKey* keys, int32_t count)
{
    if (!s_keys) return;
    for (int32_t i = 0; i < VIRTUAL_KEY_SLOTS; ++i)
        s_keys[i] = i < count ? keys[i] : VirtualKey{};
    // With no earlier hits, a touch already held at the load counts as a new press.
    s_previousMask = 0;
}
