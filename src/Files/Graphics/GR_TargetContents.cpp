#include "Files/Graphics/GR_TargetContents.h"

#include "Files/Extension/Extension_Main.h"

#include <cstring>

namespace GR_TargetContents
{
namespace
{
// A buffer known to hold one value everywhere: its key, the parts known, their values.
struct Known
{
    uint32_t key;
    uint32_t parts;
    uint32_t colour;
    uint32_t depthBits;
    uint32_t stencil;
};

// A few targets are cleared each frame (the application surface, the game view, a
// game's own surfaces); past that the oldest knowledge goes.
constexpr int KNOWN = 16;
struct Table
{
    Known rows[KNOWN];
    int count = 0, next = 0;

    Known* Find(uint32_t key)
    {
        for (int i = 0; i < count; ++i)
            if (rows[i].key == key) return &rows[i];
        return nullptr;
    }
    Known* Add(uint32_t key)
    {
        Known* k = Find(key);
        if (k) return k;
        if (count < KNOWN)
            k = &rows[count++];
        else
        {
            k = &rows[next];
            next = (next + 1) % KNOWN;
        }
        *k = Known{key, 0, 0, 0, 0};
        return k;
    }
    void Drop(uint32_t key, uint32_t parts)
    {
        if (Known* k = Find(key)) k->parts &= ~parts;
    }
    void Clear() { count = next = 0; }
};

Table s_colours; // by framebuffer
Table s_depths;  // by depth attachment

// Which depth attachment each framebuffer has: a framebuffer the surfaces never
// attached one to (the game view's own) owns its depth buffer.
struct Attachment
{
    uint32_t framebuffer, depth;
};
constexpr int ATTACHMENTS = 64;
Attachment s_attachments[ATTACHMENTS];
int s_attachmentCount = 0;

uint32_t s_framebuffer = 0;
bool s_extraColours = false;
uint32_t s_nativeCalls = 0;

constexpr uint32_t OWN_DEPTH = 0x40000000u;

uint32_t DepthKey(uint32_t framebuffer)
{
    for (int i = 0; i < s_attachmentCount; ++i)
        if (s_attachments[i].framebuffer == framebuffer) return s_attachments[i].depth;
    return OWN_DEPTH | framebuffer;
}

// Native code may draw with the context current: whatever it did is unknown.
void ForgetAfterNativeCode()
{
    if (g_ExtensionNativeCalls != s_nativeCalls)
    {
        s_nativeCalls = g_ExtensionNativeCalls;
        Forget();
    }
}

bool Tracked()
{
    return s_framebuffer != 0 && !s_extraColours;
}
} // namespace

void Forget()
{
    s_colours.Clear();
    s_depths.Clear();
}

void SetTarget(uint32_t framebuffer)
{
    s_framebuffer = framebuffer;
}

void SetDepthAttachment(uint32_t framebuffer, uint32_t attachment)
{
    for (int i = 0; i < s_attachmentCount; ++i)
    {
        if (s_attachments[i].framebuffer != framebuffer) continue;
        // Another buffer under the same framebuffer: what a draw or clear through
        // the old pairing left in either is no longer followed.
        if (s_attachments[i].depth != attachment) s_depths.Clear();
        s_attachments[i].depth = attachment;
        return;
    }
    s_depths.Clear();
    if (s_attachmentCount == ATTACHMENTS)
    {
        // Full: no framebuffer's pairing is known for sure any more.
        s_attachmentCount = 0;
        Forget();
    }
    s_attachments[s_attachmentCount++] = Attachment{framebuffer, attachment};
}

void DropFramebuffer(uint32_t framebuffer)
{
    for (int i = 0; i < s_attachmentCount; ++i)
        if (s_attachments[i].framebuffer == framebuffer)
        {
            s_attachments[i] = s_attachments[--s_attachmentCount];
            break;
        }
    Forget();
}

void SetExtraColours(bool present)
{
    if (present) Forget();
    s_extraColours = present;
}

void NoteDraw(bool colourWrites, bool depthWrites, bool stencilWrites)
{
    if (!s_colours.count && !s_depths.count) return;
    if (!Tracked())
    {
        // The window system's buffers are not followed, but extra colour
        // attachments may be any target's buffers.
        if (s_extraColours) Forget();
        return;
    }
    if (colourWrites) s_colours.Drop(s_framebuffer, 1);
    if (depthWrites || stencilWrites)
    {
        const uint32_t key = DepthKey(s_framebuffer);
        // With no depth attachment a packed buffer's stencil half may still be on.
        if (key == NO_DEPTH)
            s_depths.Clear();
        else
            s_depths.Drop(key, (depthWrites ? 2u : 0u) | (stencilWrites ? 4u : 0u));
    }
}

uint32_t Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil, bool whole)
{
    ForgetAfterNativeCode();
    if (!Tracked())
    {
        NoteDraw((flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0);
        return flags;
    }
    uint32_t depthBits;
    memcpy(&depthBits, &depth, sizeof depthBits);
    const uint32_t depthKey = DepthKey(s_framebuffer);
    uint32_t needed = flags;
    if (const Known* k = s_colours.Find(s_framebuffer))
        if ((flags & 1) && (k->parts & 1) && k->colour == colour) needed &= ~1u;
    if (depthKey != NO_DEPTH)
        if (const Known* k = s_depths.Find(depthKey))
        {
            if ((flags & 2) && (k->parts & 2) && k->depthBits == depthBits) needed &= ~2u;
            if ((flags & 4) && (k->parts & 4) && k->stencil == stencil) needed &= ~4u;
        }
    if (!whole)
    {
        // Part of a buffer written: only a buffer known to hold that value already
        // stays known.
        NoteDraw((needed & 1) != 0, (needed & 2) != 0, (needed & 4) != 0);
        return needed;
    }
    if (needed & 1)
    {
        Known* k = s_colours.Add(s_framebuffer);
        k->parts |= 1;
        k->colour = colour;
    }
    if (needed & 6)
    {
        if (depthKey == NO_DEPTH)
            s_depths.Clear();
        else
        {
            Known* k = s_depths.Add(depthKey);
            if (needed & 2) k->parts |= 2, k->depthBits = depthBits;
            if (needed & 4) k->parts |= 4, k->stencil = stencil;
        }
    }
    // A packed depth and stencil buffer is cleared in one: a part already right
    // goes with the other rather than costing a masked clear of its own.
    if ((needed & 6) && (flags & 6) == 6) needed |= 6;
    return needed;
}
} // namespace GR_TargetContents
