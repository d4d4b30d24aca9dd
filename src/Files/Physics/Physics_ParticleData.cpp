// The particle queries into buffers and the particle drawing (see
// Physics_Particles.h).
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>

int32_t PhysicsParticle_WriteData(const CPhysicsParticles& p, float scale, IBuffer* buffer,
                                  uint32_t dataFlags, int32_t first, int32_t last)
{
    // The range runs from first up to but not including last; an empty one writes nothing.
    if (!buffer || !(scale > 0) || first < 0 || first >= last || last > p.Count()) return 0;
    const uint32_t start = buffer->Position();
    int32_t written = 0;
    auto put = [&](int32_t type, double v)
    {
        const RValue value = RValue_Real(v);
        return buffer->Write(type, &value) == BUFFER_OK;
    };
    // The first failed write stops everything after it. Only complete records are counted, though
    // part of the last may already be in the buffer. With all five bits set, a record holds 28
    // bytes of values.
    bool room = true;
    for (int32_t i = first; i < last && room; ++i)
    {
        if (dataFlags & 1) room = room && put(eBuffer_U32, p.flags[i]);
        if (dataFlags & 2)
            room = room && put(eBuffer_F32, p.position[i].x / scale) &&
                   put(eBuffer_F32, p.position[i].y / scale);
        if (dataFlags & 4)
            room = room && put(eBuffer_F32, p.velocity[i].x / scale) &&
                   put(eBuffer_F32, p.velocity[i].y / scale);
        if (dataFlags & 8)
        {
            const uint32_t c = p.colour[i];
            // Swaps the lowest and third bytes and keeps the other two: 0xFF112233 becomes
            // 0xFF332211.
            const uint32_t argb = (c & 0xFF000000u) | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
            room = room && put(eBuffer_U32, argb);
        }
        if (dataFlags & 16) room = room && put(eBuffer_S32, p.category[i]);
        if (room) ++written;
    }
    // Back to where writing began, also after a failure, so the caller can read the records
    // straight away.
    buffer->Seek(start);
    return written;
}

namespace
{
// Its 24 bytes must match the vertex size passed to GR_Batch_Alloc.
struct Vertex
{
    float x, y, z;
    uint32_t colour;
    float u, v;
};
} // namespace

int32_t PhysicsParticle_Draw(const CPhysicsParticles& p, float scale, uint32_t typeMask, int32_t category,
                             CSprite* sprite, int32_t frame, const PhysicsParticleDrawExt* ext)
{
    if (!sprite || sprite->m_numFrames <= 0 || !(scale > 0)) return 0;
    // Wraps in both directions: with 5 frames, 7 becomes 2 and -1 becomes 4.
    frame %= sprite->m_numFrames;
    if (frame < 0) frame += sprite->m_numFrames;
    const TPageEntry* e = sprite->GetFrameTexture(frame).entry;
    const CTexturePage* page = e ? GR_Texture_Get(e->tp, false, false, false, true) : nullptr;
    if (!e || !page || !page->texture || page->deviceWidth <= 0 || page->deviceHeight <= 0) return 0;

    auto qualifies = [&](int32_t i)
    {
        const uint32_t f = p.flags[i];
        if (f & PHYSICS_PARTICLE_ZOMBIE) return false;
        // Particles without flags are drawn whatever the mask, and category 0 accepts every
        // category.
        return (f == 0 || (f & typeMask)) && (category == 0 || p.category[i] == category);
    };
    int32_t total = 0;
    for (int32_t i = 0; i < p.Count(); ++i)
        total += qualifies(i) ? 1 : 0;
    if (total == 0) return 0;

    const float U = 1.0f / (float)page->deviceWidth, V = 1.0f / (float)page->deviceHeight;
    // For a page 1024 wide, an entry at x = 256 with width 64 runs from 0.25 to 0.3125.
    const float u0 = e->x * U, v0 = e->y * V, u1 = (float)(e->x + e->w) * U, v1 = (float)(e->y + e->h) * V;
    const float tw = e->cropWidth ? (float)e->cropWidth : 1.0f,
                th = e->cropHeight ? (float)e->cropHeight : 1.0f;
    const float z = GR_GetDepth();
    // The origin measured from the trimmed image: an origin of 16 with 4 trimmed columns gives 12.
    const float ox = (float)(sprite->m_xOrigin - e->xOffset), oy = (float)(sprite->m_yOrigin - e->yOffset);
    const uint32_t* extColours = ext ? GR_GetVertexColours(ext->colour, ext->alpha) : nullptr;
    const bool rotate = ext && std::fabs(ext->angle) >= 0.001f;
    const float ca = ext ? std::cos(ext->angle) : 1, sa = ext ? std::sin(ext->angle) : 0;

    // A multiple of 6, so no quad is split between batches: a limit of 1000 gives 996.
    const int32_t perBatch = std::max(6, GR_Batch_GetMaxVertices() / 6 * 6);
    int32_t left = total * 6, i = 0;
    while (left > 0)
    {
        const int32_t n = std::min(left, perBatch);
        auto* out = static_cast<Vertex*>(GR_Batch_Alloc(4, page->texture, 24, n));
        // Reports the particles already written: of 10, with 24 vertices left, 6.
        if (!out) return total - left / 6;
        for (int32_t k = 0; k < n; k += 6, ++i)
        {
            // Needs no bound, because the count above used the same test. The index carries on
            // from batch to batch.
            while (!qualifies(i))
                ++i;
            const float px = p.position[i].x / scale, py = p.position[i].y / scale;
            float cx[4], cy[4]; // top-left, top-right, bottom-right, bottom-left
            if (ext)
            {
                const float kx0 = -ext->xscale * ox, ky0 = -ext->yscale * oy;
                const float kx1 = kx0 + ext->xscale * tw, ky1 = ky0 + ext->yscale * th;
                const float kx[4] = {kx0, kx1, kx1, kx0}, ky[4] = {ky0, ky0, ky1, ky1};
                for (int c = 0; c < 4; ++c)
                {
                    // At a quarter turn the corner offset (10, 0) becomes (0, -10), which is
                    // counter-clockwise when y points down.
                    cx[c] = rotate ? px + kx[c] * ca + ky[c] * sa : px + kx[c];
                    cy[c] = rotate ? py - kx[c] * sa + ky[c] * ca : py + ky[c];
                }
            }
            else
            {
                const float l = px - ox, t = py - oy, r = l + tw, b = t + th;
                cx[0] = l, cy[0] = t, cx[1] = r, cy[1] = t, cx[2] = r, cy[2] = b, cx[3] = l, cy[3] = b;
            }
            uint32_t col[4];
            for (int c = 0; c < 4; ++c)
            {
                col[c] = ext ? extColours[c] : p.colour[i];
                // The corner number goes into the lowest bits of two colour bytes, changing each
                // by at most 1; corner 3 sets both.
                if (!ext && g_GR_CornerMarking)
                    col[c] = (col[c] & ~0x010001u) | (c & 1 ? 1u : 0u) | (c & 2 ? 0x10000u : 0u);
            }
            const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
            // Two triangles that share the diagonal from top-left to bottom-right.
            const int order[6] = {0, 1, 2, 2, 3, 0};
            for (int c = 0; c < 6; ++c)
                out[k + c] = {cx[order[c]], cy[order[c]], z, col[order[c]], us[order[c]], vs[order[c]]};
        }
        left -= n;
    }
    return total;
}
