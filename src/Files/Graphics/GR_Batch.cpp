// The vertex batch (see the header).
#include "Files/Graphics/GR_Batch.h"

#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_FixedFunction.h"
#include "Files/Graphics/GR_TargetContents.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Graphics/VertexFormat.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Support_Various.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <cstring>

int32_t g_GR_BatchTextureStage = 0;
int32_t g_GR_BatchesDrawn = 0;
uint8_t g_GR_CornerMarking = 0;

namespace
{
constexpr int32_t kMaxVertices = 16384;
constexpr int32_t kMaxBytes = 0x90000;

int32_t s_kind = -1;
CTexture* s_texture = nullptr;
int32_t s_layout = 0;
int32_t s_vertexSize = 0;
int32_t s_count = 0;
int32_t s_join = 0;
uint8_t* s_block = nullptr;
size_t s_blockSize = 0;
int32_t s_capacity = 0;
int32_t s_lastReserved = 0;
uint64_t s_flushes = 0;
uint64_t s_drawCalls = 0;

uint32_t s_drawColour = 0xFF000000u;
int32_t s_drawAlpha = 255;
uint32_t s_whiteColours[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
uint32_t s_otherColours[4];
double s_whiteAlpha = 1.0;

void CopyVertex(int32_t to, int32_t from)
{
    memcpy(s_block + (size_t)to * s_vertexSize, s_block + (size_t)from * s_vertexSize, (size_t)s_vertexSize);
}

void CompleteJoin()
{
    int32_t s = s_join;
    if (s < 1) return;
    // The new strip was given back before it was written: drop its join too,
    // rather than copy vertices that were never reserved.
    int32_t first = (s & 1) ? s + 3 : s + 2;
    if (first >= s_count)
    {
        s_count = s;
        s_join = 0;
        return;
    }
    CopyVertex(s, s - 1);
    if ((s & 1) == 0)
        CopyVertex(s + 1, s + 2);
    else
    {
        CopyVertex(s + 1, s + 3);
        CopyVertex(s + 2, s + 3);
    }
    s_join = 0;
}

GLenum Mode(int32_t kind)
{
    switch (kind)
    {
    case 1: return GL_POINTS;
    case 2: return GL_LINES;
    case 3: return GL_LINE_STRIP;
    case 5: return GL_TRIANGLE_STRIP;
    case 6: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// Bytes per vertex for the layout word; 0 when it names no known layout.
int32_t VertexSizeOf(int32_t layout)
{
    return VertexFormat_LayoutSize(layout);
}

void DrawWith(int32_t kind, int32_t count, int32_t first, const void* base, int32_t layout)
{
    ShaderProgram* p = GR_FF_SelectProgram(layout);
    if (!p) return;
    GR_FF_SetAttributePointers(base, VertexSizeOf(layout));
    // What the draw may write, by the states GL holds now: depth and stencil are
    // written only with their tests on (their write masks are not trusted to
    // stop it: code outside the state manager sets them).
    const uint32_t* applied = g_States.m_appliedRender;
    GR_TargetContents::NoteDraw((applied[RS_ColorWriteEnable] & 15) != 0, applied[RS_ZEnable] != 0,
                                applied[RS_StencilEnable] != 0);
    glDrawArrays(Mode(kind), first, count);
    ++s_drawCalls;
    GR_FF_DisableAttributes();
}
} // namespace

void* GR_Batch_Alloc(int32_t kind, CTexture* texture, int32_t layout, int32_t count)
{
    if (count < 0) count = 0;
    int32_t hint = 0;
    bool fast = kind == s_kind && texture == s_texture && layout == s_layout && kind != 3 && kind != 6 &&
                s_count + count <= s_capacity - 3 && !g_States.m_anyDirty &&
                !ShaderManager_ChangePending();
    if (!fast)
    {
        int32_t old = s_count;
        GR_Batch_Flush();
        int32_t size = VertexSizeOf(layout);
        if (size <= 0)
        {
            // Callers write whole vertices: a 1-byte stand-in size would let
            // them write past the block, so the reservation is refused.
            g_ConsoleOutput.Output("Invalid vertex format: 0x%x\n", (unsigned)layout);
            s_lastReserved = 0;
            return nullptr;
        }
        s_kind = kind;
        s_texture = texture;
        s_layout = layout;
        s_vertexSize = size;
        s_capacity = (int32_t)(s_blockSize / (size_t)size);
        hint = old + count > s_capacity - 3 ? old : 0;
        if (hint + count > kMaxVertices) hint = 0;
    }
    if (s_kind == 5)
    {
        if (s_join >= 1) CompleteJoin();
        if (s_count >= 1 && count >= 1)
        {
            s_join = s_count;
            s_count += (s_count & 1) ? 3 : 2;
        }
    }
    // An overflow is judged with the fast path's 3-vertex margin, and the block
    // then holds the old and new vertices plus that margin; otherwise a batch
    // that just missed the margin would flush early every frame while the
    // block never grew.
    size_t margin = hint ? 3 : 0;
    size_t needed = ((size_t)s_count + (size_t)count + (size_t)hint + margin) * (size_t)s_vertexSize;
    if (needed > s_blockSize)
    {
        size_t grown = needed <= 0x80000000u ? Support_NextPowerOfTwo((uint32_t)needed) : needed;
        void* block = MemMgr_ReAlloc(s_block, grown);
        if (!block)
        {
            s_lastReserved = 0;
            return nullptr;
        }
        s_block = (uint8_t*)block;
        s_blockSize = grown;
        s_capacity = (int32_t)(s_blockSize / (size_t)s_vertexSize);
    }
    void* out = s_block + (size_t)s_count * s_vertexSize;
    s_count += count;
    s_lastReserved = count;
    return out;
}

void GR_Batch_Unreserve(int32_t count)
{
    // Only the last reservation's unwritten tail can be given back.
    if (count <= 0) return;
    if (count > s_lastReserved) count = s_lastReserved;
    s_count -= count;
    s_lastReserved -= count;
}

void GR_DrawPrimitives(int32_t kind, int32_t count, int32_t first, const void* vertices, int32_t layout)
{
    if (!GR_DeviceReady() || count <= 0 || !vertices) return;
    // Client-side arrays: no buffer object may be bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    DrawWith(kind, count, first, vertices, layout);
}

void GR_DrawPrimitivesBound(int32_t kind, int32_t count, int32_t first, int32_t layout)
{
    if (!GR_DeviceReady() || count <= 0) return;
    DrawWith(kind, count, first, nullptr, layout);
}

void GR_Batch_Flush()
{
    ++s_flushes;
    if (s_kind >= 0)
    {
        CompleteJoin();
        if (GR_DeviceReady())
        {
            Graphics::SetTexture(g_GR_BatchTextureStage, s_texture);
            if (s_count != 0) GR_DrawPrimitives(s_kind, s_count, 0, s_block, s_layout);
        }
        s_kind = -1;
        s_count = 0;
        s_join = 0;
        s_lastReserved = 0;
        ++g_GR_BatchesDrawn;
    }
    if (!GR_DeviceReady()) return;
    g_States.ApplyDirtyStates();
    ShaderManager_ApplyPending();
}

void GR_Batch_Shutdown()
{
    GR_Batch_Reset();
    // The formats the batch drew with go with it at shutdown.
    VertexFormat_FreeAll();
    MemMgr_Free(s_block);
    s_block = nullptr;
    s_blockSize = 0;
    s_capacity = 0;
    s_texture = nullptr;
}

void GR_Batch_ForgetTexture(CTexture* texture)
{
    if (texture && s_texture == texture) s_texture = nullptr;
}

void GR_Batch_Reset()
{
    s_kind = -1;
    s_count = 0;
    s_join = 0;
    s_lastReserved = 0;
}

int32_t GR_Batch_GetMaxVertices()
{
    return kMaxVertices;
}

int32_t GR_Batch_GetMaxBytes()
{
    return kMaxBytes;
}

int32_t GR_VertexBuffersSupported()
{
    return 1;
}

uint64_t GR_Batch_FlushCount()
{
    return s_flushes;
}

uint64_t GR_Batch_DrawCallCount()
{
    return s_drawCalls;
}

int32_t GR_Batch_PendingVertices()
{
    return s_kind >= 0 ? s_count : 0;
}

const void* GR_Batch_PendingData()
{
    return s_kind >= 0 && s_count > 0 ? s_block : nullptr;
}

// =============================================================================
// [SECTION] colours
// =============================================================================

uint32_t GR_MakeColour(int32_t red, int32_t green, int32_t blue)
{
    return ((uint32_t)red & 0xFF) | ((uint32_t)green & 0xFF) << 8 | ((uint32_t)blue & 0xFF) << 16;
}

void GR_SetDrawColour(uint32_t colour)
{
    s_drawColour = (uint32_t)s_drawAlpha << 24 | (colour & 0xFFFFFF);
}

uint32_t GR_GetDrawColour()
{
    return s_drawColour;
}

uint32_t GR_AlphaToByte(double alpha)
{
    if (!(alpha > 0.0)) alpha = 0.0; // NaN counts as transparent
    if (alpha > 1.0) alpha = 1.0;
    return (uint32_t)(alpha * 255.0);
}

void GR_SetDrawAlpha(double alpha)
{
    s_drawAlpha = (int32_t)GR_AlphaToByte(alpha);
    s_drawColour = (uint32_t)s_drawAlpha << 24 | (s_drawColour & 0xFFFFFF);
}

double GR_GetDrawAlpha()
{
    return s_drawAlpha / 255.0;
}

uint32_t GR_ColourWithAlpha(uint32_t colour, uint32_t alphaByte)
{
    return alphaByte << 24 | (colour & 0xFFFFFF);
}

const uint32_t* GR_GetVertexColours(uint32_t colour, double alpha)
{
    double scaled = alpha * 255.0;
    int64_t a = std::isnan(scaled) ? 0 : scaled < -1e9 ? -1 : scaled > 1e9 ? 256 : (int64_t)scaled;
    uint32_t* out;
    if ((colour & 0xFFFFFF) == 0xFFFFFF)
    {
        out = s_whiteColours;
        if (std::fabs(alpha - s_whiteAlpha) > 0.0001 || g_GR_CornerMarking)
        {
            uint32_t packed = a < 0 ? 0x00FFFFFFu : a > 255 ? 0xFFFFFFFFu : (uint32_t)a << 24 | 0xFFFFFF;
            for (int i = 0; i < 4; ++i)
                out[i] = packed;
            s_whiteAlpha = g_GR_CornerMarking ? -1000.0 : alpha;
        }
    }
    else
    {
        out = s_otherColours;
        uint32_t packed = (uint32_t)(a < 0 ? 0 : a > 255 ? 0xFF : a) << 24 | (colour & 0xFFFFFF);
        for (int i = 0; i < 4; ++i)
            out[i] = packed;
    }
    if (g_GR_CornerMarking)
    {
        for (int i = 0; i < 4; ++i)
        {
            uint32_t c = out[i] & ~0x010001u;
            if (i & 1) c |= 0x000001u;
            if (i & 2) c |= 0x010000u;
            out[i] = c;
        }
    }
    return out;
}
