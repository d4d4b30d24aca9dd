// The vertex batch: everything drawn in 2-D is reserved here (kind, texture,
// vertex layout, count), written in place by the caller and drawn with one
// glDrawArrays when something forces a flush. Consecutive reservations of the
// same kind, texture and layout with no state change share one draw call;
// triangle strips are joined with degenerate vertices. Also the draw colour
// and alpha and the vertex colour cache.
//
// Kinds: 1 points, 2 lines, 3 line strip, 4 triangles, 5 triangle strip,
// 6 triangle fan (others draw as triangles). Layout word: a vertex size of 16
// (xyz, colour), 24 (xyz, colour, uv) or 36 (xyz, normal, colour, uv), or a
// vertex format id (bit 24 set). Colours: red in the low byte, alpha on top.
//
// An unknown vertex format refuses the reservation (null) and draws nothing:
// callers write whole vertices, so a stand-in size would let them overrun.
// Each flush ends by applying the pending program (ShaderManager).
#pragma once
#include <cstdint>

class CTexture;

// Null when the layout is an unknown vertex format: nothing may be written.
void* GR_Batch_Alloc(int32_t kind, CTexture* texture, int32_t layout, int32_t count);
void GR_Batch_Unreserve(int32_t count);
void GR_Batch_Flush();
void GR_Batch_Reset();
// A freed texture that the pending batch uses: the batch draws with the white texture.
void GR_Batch_ForgetTexture(CTexture* texture);
// Empties the batch and frees the vertex block (runner shutdown).
void GR_Batch_Shutdown();
int32_t GR_Batch_GetMaxVertices();
int32_t GR_Batch_GetMaxBytes();
int32_t GR_VertexBuffersSupported();
void GR_DrawPrimitives(int32_t kind, int32_t count, int32_t first, const void* vertices, int32_t layout);
// The same from the bound array buffer object (vertex pointers are offsets into it).
void GR_DrawPrimitivesBound(int32_t kind, int32_t count, int32_t first, int32_t layout);

// Flushes since start (for tests and the frame statistics).
uint64_t GR_Batch_FlushCount();
// glDrawArrays calls made by the batch since start.
uint64_t GR_Batch_DrawCallCount();
// Vertices now pending (join vertices included).
int32_t GR_Batch_PendingVertices();
// The pending vertices themselves (GR_Batch_PendingVertices of the reserved
// layout), null when none; valid until the next reservation or flush. For tests.
const void* GR_Batch_PendingData();
// The texture stage each batch's texture is bound on (-1: none).
extern int32_t g_GR_BatchTextureStage;
extern int32_t g_GR_BatchesDrawn;

// ---- colours ----
uint32_t GR_MakeColour(int32_t red, int32_t green, int32_t blue);
void GR_SetDrawColour(uint32_t colour);
uint32_t GR_GetDrawColour();
void GR_SetDrawAlpha(double alpha);
double GR_GetDrawAlpha();
uint32_t GR_AlphaToByte(double alpha);
uint32_t GR_ColourWithAlpha(uint32_t colour, uint32_t alphaByte);
// Four vertex colours (top-left, top-right, bottom-right, bottom-left).
const uint32_t* GR_GetVertexColours(uint32_t colour, double alpha);
// Corner marking: the corner number in the lowest bits of red and blue.
extern uint8_t g_GR_CornerMarking;
