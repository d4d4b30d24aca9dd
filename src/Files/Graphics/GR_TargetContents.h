#pragma once
// What the render targets are known to hold since their last whole clear, so a
// clear that would write what a buffer already holds is left out. On a software
// rasterizer a full-screen depth and stencil clear costs more than the rest of an
// empty frame, and a 2-D game clears a depth buffer it never draws into every frame.
//
// The knowledge is kept per attachment: the colour buffer by its framebuffer (each
// target owns its colour buffer), the depth and stencil buffer by the depth
// attachment, which surfaces may share. Anything that may write a target by a way
// not seen here (texture uploads, made or deleted GL objects, blits, native code)
// forgets all of it; the cost of forgetting is one clear.
#include <cstdint>

// Part bits, as the clear's flags: 1 colour, 2 depth, 4 stencil.
namespace GR_TargetContents
{
// Everything known goes: the next clear of every target is made.
void Forget();
// The bound target's framebuffer changed: 0 is the window system's, never tracked.
void SetTarget(uint32_t framebuffer);
// The depth attachment now on a framebuffer (a texture name, a renderbuffer name
// with RENDERBUFFER set, or NO_DEPTH).
constexpr uint32_t RENDERBUFFER = 0x80000000u, NO_DEPTH = 0xFFFFFFFFu;
void SetDepthAttachment(uint32_t framebuffer, uint32_t attachment);
// A framebuffer name given back to GL.
void DropFramebuffer(uint32_t framebuffer);
// Extra colour attachments on the bound target: nothing about it can be kept.
void SetExtraColours(bool present);
// A draw into the bound target, with the GL states it runs under.
void NoteDraw(bool colourWrites, bool depthWrites, bool stencilWrites);
// The parts of a clear of the bound target that would change something; whole:
// the clear covers the whole target. Records the parts it clears as known.
uint32_t Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil, bool whole);
} // namespace GR_TargetContents
