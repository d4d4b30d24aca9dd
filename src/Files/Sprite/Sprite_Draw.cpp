// CSprite's draw back-ends: every picture of a sprite reaches the batch through
// one of these. Each picks the frame, skips sprites the view cannot show (a
// sphere around the origin against the frustum), and hands the frame to the
// page-entry drawers (or, for sprites without entries, the whole-page drawers)
// or to the nine-slice drawer.
//
// Frame choice: floor of the image index modulo the frame count, made
// non-negative (-0.5 on 4 frames is frame 3).
//
// A sprite timed by its own sequence is drawn at its image index as any other:
// whoever animates it has already turned its sequence's position into that frame
// (Sprite_Sequence.h); a negative index (no frame there) draws nothing.
//
// Vector sprites (kind 3 shapes and kind 1 SWF display lists) draw their frames
// through the plain, extended, stretched, tiled and instance draws; the part and
// general draws draw nothing for them, and the corner draw shows the entry at
// the frame index, as for every kind. Skeleton sprites draw
// their posed skeleton (the current instance's own state when
// Skeleton_CurrentInstance is set); the stretched, tiled and corner draws of
// skeleton sprites still draw their atlas pages, as the entry list holds them.
//
// Main thread only.
#include "Files/Code/VM_Debug.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Vector.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/NineSlice.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr float kDegToRad = 3.1415927f / 180.0f;

int32_t WrapFrame(int64_t i, int32_t count)
{
    if (i >= INT32_MIN && i <= INT32_MAX)
    {
        int32_t f = (int32_t)i % count;
        return f < 0 ? f + count : f;
    }
    int64_t f = i % count;
    if (f < 0) f += count;
    return (int32_t)f;
}

// floor(index) modulo count; a non-finite index is frame 0.
int32_t FrameOf(float imageIndex, int32_t count)
{
    // Most indices already lie in the range: no division.
    if (imageIndex >= 0 && imageIndex < (float)count) return (int32_t)imageIndex;
    if (!std::isfinite(imageIndex)) return 0;
    const double f = std::floor((double)imageIndex);
    if (f > 9.0e18 || f < -9.0e18) return 0;
    return WrapFrame((int64_t)f, count);
}

// Toward zero, then modulo count.
int32_t TruncatedFrameOf(float imageIndex, int32_t count)
{
    if (imageIndex >= 0 && imageIndex < (float)count) return (int32_t)imageIndex;
    if (!std::isfinite(imageIndex)) return 0;
    const double f = std::trunc((double)imageIndex);
    if (f > 9.0e18 || f < -9.0e18) return 0;
    return WrapFrame((int64_t)f, count);
}

// The sprites already refused in this game (each is reported once).
std::vector<const CSprite*> s_refused;

bool IsVector(const CSprite* s)
{
    return s->m_kind == SPRITE_KIND_VECTOR || s->m_kind == SPRITE_KIND_SWF;
}

// A vector frame of either kind.
void VectorFrame(const CSprite* s, int32_t frame, uint32_t colour, float xorigin, float yorigin, float x, float y,
                 float xscale, float yscale, float angle, float alpha)
{
    (s->m_kind == SPRITE_KIND_SWF ? Vector_DrawSWFFrame : Vector_DrawShapeFrame)(
        s, frame, colour, xorigin, yorigin, x, y, xscale, yscale, angle, alpha);
}

// Kinds that cannot reach the back-end in question.
bool Refused(const CSprite* s, bool skeletonDraws)
{
    const char* what = nullptr;
    if (IsVector(s))
        what = "vector";
    else if (s->m_kind == SPRITE_KIND_SKELETON && !skeletonDraws)
        what = "skeleton";
    if (!what) return false;
    if (std::find(s_refused.begin(), s_refused.end(), s) == s_refused.end())
    {
        s_refused.push_back(s);
        g_ConsoleOutput.Output("Error: %s sprites cannot be drawn yet (sprite %s)\n", what, s->m_name ? s->m_name : "");
    }
    return true;
}

NineSlice* EnabledNineSlice(CSprite* s)
{
    NineSlice* ns = s->GetNineSlice();
    return ns && ns->enabled ? ns : nullptr;
}

// The back-ends that cannot draw nine-slices raise the refusal for them.
bool RefusesNineSlice(CSprite* s)
{
    if (!EnabledNineSlice(s)) return false;
    VM_Error("This function can't be used to draw sprites that have nine-slice drawing enabled");
    return true;
}

// The largest distance from the origin to a corner of the image.
float CullRadius(const CSprite* s)
{
    if (s->m_cullRadius > 0) return (float)s->m_cullRadius;
    const float dx = (float)std::max(s->m_xOrigin, s->m_width - s->m_xOrigin);
    const float dy = (float)std::max(s->m_yOrigin, s->m_height - s->m_yOrigin);
    return std::floor(std::sqrt(dx * dx + dy * dy));
}

// Whether a sphere of radius (in room units) around (x, y) at the drawing depth
// meets the view, through the world matrix.
bool SphereVisible(float x, float y, float radius)
{
    Matrix4 w;
    GR_GetMatrix(MATRIX_WORLD, &w);
    const float* m = w.m;
    const float d = GR_GetDepth();
    const float c[3] = {x * m[0] + y * m[4] + d * m[8] + m[12], x * m[1] + y * m[5] + d * m[9] + m[13],
                        x * m[2] + y * m[6] + d * m[10] + m[14]};
    const float s = std::max({std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]),
                              std::sqrt(m[1] * m[1] + m[5] * m[5] + m[9] * m[9]),
                              std::sqrt(m[2] * m[2] + m[6] * m[6] + m[10] * m[10])});
    return Frustum_SphereVisible(GR_GetFrustum(), c, radius * s);
}

bool Culled(const CSprite* s, float x, float y, float scale)
{
    if (GR_SpriteCullDisabled || s->m_kind == SPRITE_KIND_SKELETON) return false;
    return !SphereVisible(x, y, CullRadius(s) * scale);
}

// The same, under the matrix the corners end under (the world matrix's place).
bool CulledUnder(const CSprite* s, float x, float y, const Matrix4& placed)
{
    if (GR_SpriteCullDisabled) return false;
    const float* b = placed.m;
    const float d = GR_GetDepth();
    const float c[3] = {x * b[0] + y * b[4] + d * b[8] + b[12], x * b[1] + y * b[5] + d * b[9] + b[13],
                        x * b[2] + y * b[6] + d * b[10] + b[14]};
    const float scale = std::max({std::sqrt(b[0] * b[0] + b[4] * b[4] + b[8] * b[8]),
                                  std::sqrt(b[1] * b[1] + b[5] * b[5] + b[9] * b[9]),
                                  std::sqrt(b[2] * b[2] + b[6] * b[6] + b[10] * b[10])});
    return !Frustum_SphereVisible(GR_GetFrustum(), c, CullRadius(s) * scale);
}

// The frame's page entry, when the sprite draws through entries: null with the
// page message when the entry is missing. *viaEntries false: draw texture id.
const TPageEntry* FrameEntry(const CSprite* s, int32_t frame, bool* viaEntries)
{
    *viaEntries = s->m_frameEntries != nullptr;
    if (!*viaEntries) return nullptr;
    const TPageEntry* e = frame < s->m_frameEntryCount ? s->m_frameEntries[frame] : nullptr;
    if (!e) g_ConsoleOutput.Output("Error: Texture page for %s is not loaded\n", s->m_name ? s->m_name : "");
    return e;
}

int32_t FrameTextureId(const CSprite* s, int32_t frame)
{
    return s->m_frameTextureIds && frame < s->m_textureIdCount ? s->m_frameTextureIds[frame] : -1;
}

void Failed(const CSprite* s, int number)
{
    if (number)
        g_ConsoleOutput.Output("Error attempting to draw sprite (%d) %s\n", number, s->m_name ? s->m_name : "");
    else
        g_ConsoleOutput.Output("Error attempting to draw sprite %s\n", s->m_name ? s->m_name : "");
}

// Whether the entry's page is on its way to the device: its file loads on a job
// worker over the next frames, and until then the default sprite stands in, or
// nothing does. That is no failure to report.
bool PageLoading(const TPageEntry* e)
{
    const CTexturePage* page = GR_Texture_GetEntry(e->tp);
    return page && (!page->texture || page->borrowed) && page->failed != -1;
}

// The bitmap step shared by the back-ends: the entry form through drawEntry,
// the texture form through drawTexture; a refused call prints its number.
template <typename E, typename T>
void DrawBitmap(const CSprite* s, int32_t frame, int entryNumber, int textureNumber, E drawEntry, T drawTexture)
{
    bool viaEntries;
    const TPageEntry* e = FrameEntry(s, frame, &viaEntries);
    if (viaEntries)
    {
        if (e && !drawEntry(e) && !PageLoading(e)) Failed(s, entryNumber);
        return;
    }
    if (!drawTexture(FrameTextureId(s, frame))) Failed(s, textureNumber);
}

// The common opening: frames to draw, and the sequence rule for negative indices
// (a sequence-timed sprite's driver gives -1 where its sequence shows no frame).
bool Drawable(const CSprite* s, float imageIndex)
{
    if (s->m_numFrames < 1) return false;
    return !s->m_sequence || imageIndex >= 0;
}
} // namespace

void CSprite::Draw(uint32_t colour, float imageIndex, float x, float y, float xscale, float yscale, float angle,
                   float alpha)
{
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_SpriteDraw);
    if (m_kind == SPRITE_KIND_SKELETON)
    {
        if (m_skeleton && m_skeleton->IsValid())
            m_skeleton->DrawForInstance(colour, this, imageIndex, x, y, xscale, yscale, angle, alpha);
        return;
    }
    if (IsVector(this))
    {
        if (m_numFrames < 1 || Culled(this, x, y, std::max(std::fabs(xscale), std::fabs(yscale)))) return;
        VectorFrame(this, FrameOf(imageIndex, m_numFrames), colour, (float)m_xOrigin, (float)m_yOrigin, x, y, xscale,
                    yscale, angle, alpha);
        return;
    }
    if (Refused(this, false) || !Drawable(this, imageIndex)) return;
    if (Culled(this, x, y, std::max(std::fabs(xscale), std::fabs(yscale)))) return;
    const int32_t frame = FrameOf(imageIndex, m_numFrames);
    if (NineSlice* ns = EnabledNineSlice(this))
    {
        DrawNineSlice(ns, colour, frame, false, x, y, m_width * xscale, m_height * yscale, angle, alpha);
        return;
    }
    const float radians = angle * kDegToRad;
    DrawBitmap(
        this, frame, 0, 0,
        [&](const TPageEntry* e)
        { return GR_TPE_DrawExt(e, colour, m_xOrigin, m_yOrigin, x, y, xscale, yscale, radians, alpha); },
        [&](int32_t id)
        { return GR_Texture_DrawExt(id, colour, m_xOrigin, m_yOrigin, x, y, xscale, yscale, radians, alpha); });
}

bool CSprite::DrawTransformed(uint32_t colour, float imageIndex, float x, float y, float alpha,
                              const Matrix4& m, const Matrix4& placed)
{
    if (m_kind != SPRITE_KIND_BITMAP || !m_frameEntries || EnabledNineSlice(this)) return false;
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_SpriteDraw);
    if (!Drawable(this, imageIndex) || CulledUnder(this, x, y, placed)) return true;
    bool viaEntries;
    const TPageEntry* e = FrameEntry(this, FrameOf(imageIndex, m_numFrames), &viaEntries);
    if (e && !GR_TPE_DrawTransformed(e, colour, (float)m_xOrigin, (float)m_yOrigin, x, y, alpha, m.m))
        Failed(this, 0);
    return true;
}

void CSprite::DrawSimple(float imageIndex, float x, float y)
{
    VMProfilerScope mark(VM_PROFILE_ENGINE, PROF_SpriteDrawSimple);
    if (m_kind == SPRITE_KIND_SKELETON)
    {
        if (m_skeleton && m_skeleton->IsValid())
            m_skeleton->DrawForInstance(0xFFFFFF, this, imageIndex, x, y, 1, 1, 0, 1);
        return;
    }
    if (IsVector(this))
    {
        Draw(0xFFFFFF, imageIndex, x, y, 1, 1, 0, 1);
        return;
    }
    if (Refused(this, false) || !Drawable(this, imageIndex)) return;
    if (Culled(this, x, y, 1.0f)) return;
    const int32_t frame = FrameOf(imageIndex, m_numFrames);
    if (NineSlice* ns = EnabledNineSlice(this))
    {
        DrawNineSlice(ns, 0xFFFFFF, frame, false, x, y, (float)m_width, (float)m_height, 0, 1.0f);
        return;
    }
    const float left = x - m_xOrigin, top = y - m_yOrigin;
    DrawBitmap(
        this, frame, 7, 6, [&](const TPageEntry* e) { return GR_TPE_Draw(e, left, top); },
        [&](int32_t id) { return GR_Texture_Draw(id, left, top); });
}

void CSprite::DrawSkeletonForInstance(CInstance* inst, uint32_t colour, float xs, float ys, float angle,
                                      float alpha)
{
    // The frames this step's animation wrapped by count once, in this draw.
    const float f = inst->GetImageIndex() + inst->i_pendingImageAdvance;
    inst->i_pendingImageAdvance = 0;
    if (!m_skeleton || !m_skeleton->IsValid()) return;
    CInstance* saved = Skeleton_CurrentInstance;
    Skeleton_CurrentInstance = inst;
    m_skeleton->DrawForInstance(colour, this, f, inst->i_x, inst->i_y, xs, ys, angle, alpha);
    Skeleton_CurrentInstance = saved;
}

void CSprite::DrawForInstance(CInstance* inst)
{
    if (inst && m_kind == SPRITE_KIND_SKELETON)
    {
        DrawSkeletonForInstance(inst, inst->i_imageblend, inst->i_imagescalex, inst->i_imagescaley,
                                inst->i_imageangle, inst->i_imagealpha);
        return;
    }
    if (inst && IsVector(this))
    {
        Draw(inst->i_imageblend, inst->GetImageIndex(), inst->i_x, inst->i_y, inst->i_imagescalex,
             inst->i_imagescaley, inst->i_imageangle, inst->i_imagealpha);
        return;
    }
    if (!inst || Refused(this, false) || m_numFrames < 1) return;
    const float xs = inst->i_imagescalex, ys = inst->i_imagescaley;
    if (Culled(this, inst->i_x, inst->i_y, std::max(std::fabs(xs), std::fabs(ys)))) return;
    const int32_t frame = FrameOf(inst->GetImageIndex(), m_numFrames);
    const uint32_t colour = inst->i_imageblend;
    const float x = inst->i_x, y = inst->i_y, alpha = inst->i_imagealpha, angle = inst->i_imageangle;
    if (NineSlice* ns = EnabledNineSlice(this))
    {
        DrawNineSlice(ns, colour, frame, false, x, y, m_width * xs, m_height * ys, angle, alpha);
        return;
    }
    const float radians = angle * kDegToRad;
    DrawBitmap(
        this, frame, 3, 4,
        [&](const TPageEntry* e) { return GR_TPE_DrawExt(e, colour, m_xOrigin, m_yOrigin, x, y, xs, ys, radians, alpha); },
        [&](int32_t id) { return GR_Texture_DrawExt(id, colour, m_xOrigin, m_yOrigin, x, y, xs, ys, radians, alpha); });
}

void CSprite::DrawForInstanceSimple(CInstance* inst)
{
    if (inst && m_kind == SPRITE_KIND_SKELETON)
    {
        DrawSkeletonForInstance(inst, 0xFFFFFF, 1, 1, 0, 1);
        return;
    }
    if (inst && IsVector(this))
    {
        Draw(0xFFFFFF, inst->GetImageIndex(), inst->i_x, inst->i_y, 1, 1, 0, 1);
        return;
    }
    if (!inst || Refused(this, false) || m_numFrames < 1) return;
    const float x = inst->i_x, y = inst->i_y;
    if (Culled(this, x, y, 1.0f)) return;
    const float index = inst->GetImageIndex();
    if (NineSlice* ns = EnabledNineSlice(this))
    {
        // Wrapped into the frame range as a float first, then truncated.
        const float n = (float)m_numFrames;
        float v = index;
        if (!(v >= 0 && v < n)) v = std::fmod(std::fmod(v, n) + n, n);
        DrawNineSlice(ns, 0xFFFFFF, TruncatedFrameOf(v, m_numFrames), false, x, y, (float)m_width,
                      (float)m_height, 0, 1.0f);
        return;
    }
    const int32_t frame = TruncatedFrameOf(index, m_numFrames);
    const float left = x - m_xOrigin, top = y - m_yOrigin;
    DrawBitmap(
        this, frame, 9, 8, [&](const TPageEntry* e) { return GR_TPE_Draw(e, left, top); },
        [&](int32_t id) { return GR_Texture_Draw(id, left, top); });
}

void CSprite::DrawPos(uint32_t colour, float imageIndex, float x1, float y1, float x2, float y2, float x3, float y3,
                      float x4, float y4, float alpha)
{
    // Every kind draws the entry at the frame index: vector sprites list their
    // fill textures there, skeleton sprites their atlas pages.
    if (!Drawable(this, imageIndex) || RefusesNineSlice(this)) return;
    if (!m_frameEntries) return;
    const int32_t frame = FrameOf(imageIndex, m_numFrames);
    if (m_kind != SPRITE_KIND_BITMAP && frame >= m_frameEntryCount) return;
    bool viaEntries;
    const TPageEntry* e = FrameEntry(this, frame, &viaEntries);
    if (e && !GR_TPE_DrawPos(e, colour, x1, y1, x2, y2, x3, y3, x4, y4, alpha) && !PageLoading(e)) Failed(this, 5);
}

void CSprite::DrawStretched(uint32_t colour, float imageIndex, float x, float y, float w, float h, float alpha)
{
    if (!(w > 0) || !(h > 0) || m_width < 1 || m_height < 1) return;
    if (IsVector(this))
    {
        // The frame's own box, origin ignored, scaled onto w x h; SWF frames by
        // the index truncated toward zero.
        if (m_numFrames >= 1)
            VectorFrame(this,
                        m_kind == SPRITE_KIND_SWF ? TruncatedFrameOf(imageIndex, m_numFrames)
                                                  : FrameOf(imageIndex, m_numFrames),
                        colour, 0, 0, x, y, w / (float)m_width, h / (float)m_height, 0, alpha);
        return;
    }
    if (Refused(this, true) || !Drawable(this, imageIndex)) return;
    const int32_t frame = FrameOf(imageIndex, m_numFrames);
    if (NineSlice* ns = EnabledNineSlice(this))
    {
        DrawNineSlice(ns, colour, frame, true, x, y, w, h, 0, alpha);
        return;
    }
    if (m_kind == SPRITE_KIND_SKELETON && frame >= m_frameEntryCount) return;
    const float xs = w / m_width, ys = h / m_height;
    DrawBitmap(
        this, frame, 10, 11, [&](const TPageEntry* e) { return GR_TPE_DrawExt(e, colour, 0, 0, x, y, xs, ys, 0, alpha); },
        [&](int32_t id) { return GR_Texture_DrawExt(id, colour, 0, 0, x, y, xs, ys, 0, alpha); });
}

void CSprite::DrawPart(uint32_t colour, float imageIndex, float left, float top, float width, float height, float x,
                       float y, float xscale, float yscale, float alpha)
{
    if (!Drawable(this, imageIndex) || m_kind != SPRITE_KIND_BITMAP) return;
    if (Refused(this, false) || RefusesNineSlice(this)) return;
    const int32_t frame = FrameOf(imageIndex, m_numFrames);
    DrawBitmap(
        this, frame, 12, 13,
        [&](const TPageEntry* e)
        { return GR_TPE_DrawPart(e, colour, left, top, width, height, x, y, xscale, yscale, 0, alpha); },
        [&](int32_t id) { return GR_Texture_DrawPart(id, colour, left, top, width, height, x, y, xscale, yscale, 0, alpha); });
}

void CSprite::DrawGeneral(const uint32_t (&colours)[4], float imageIndex, float left, float top, float width,
                          float height, float x, float y, float xscale, float yscale, float angle, float alpha)
{
    if (!Drawable(this, imageIndex) || m_kind != SPRITE_KIND_BITMAP) return;
    const float radians = angle * kDegToRad;
    if (!GR_SpriteCullDisabled)
    {
        // The sphere around the drawn rectangle's centre.
        const float w = width * xscale, h = height * yscale, c = std::cos(radians), s = std::sin(radians);
        const float cx = x + 0.5f * (w * c + h * s), cy = y + 0.5f * (h * c - w * s);
        if (!SphereVisible(cx, cy, 0.5f * std::sqrt(w * w + h * h))) return;
    }
    if (Refused(this, false) || RefusesNineSlice(this)) return;
    const int32_t frame = FrameOf(imageIndex, m_numFrames);
    DrawBitmap(
        this, frame, 14, 15,
        [&](const TPageEntry* e)
        { return GR_TPE_DrawGeneral(e, colours, left, top, width, height, x, y, xscale, yscale, radians, alpha); },
        [&](int32_t id)
        { return GR_Texture_DrawGeneral(id, colours, left, top, width, height, x, y, xscale, yscale, radians, alpha); });
}

void CSprite::DrawTiled(bool tileX, bool tileY, uint32_t colour, float imageIndex, float x, float y, float xscale,
                        float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha)
{
    if (IsVector(this))
    {
        if (m_numFrames >= 1)
            Vector_DrawShapeTiled(this,
                                  m_kind == SPRITE_KIND_SWF ? TruncatedFrameOf(imageIndex, m_numFrames)
                                                            : FrameOf(imageIndex, m_numFrames),
                                  tileX, tileY, colour, x, y, xscale, yscale,
                                  areaLeft, areaTop, areaWidth, areaHeight, alpha);
        return;
    }
    if (Refused(this, true) || !Drawable(this, imageIndex) || RefusesNineSlice(this)) return;
    const int32_t frame = FrameOf(imageIndex, m_numFrames);
    if (m_kind == SPRITE_KIND_SKELETON && frame >= m_frameEntryCount) return;
    DrawBitmap(
        this, frame, 16, 17,
        [&](const TPageEntry* e)
        {
            return GR_TPE_DrawTiled(e, tileX, tileY, colour, m_xOrigin, m_yOrigin, x, y, xscale, yscale, areaLeft,
                                    areaTop, areaWidth, areaHeight, alpha);
        },
        [&](int32_t id)
        {
            return GR_Texture_DrawTiled(id, tileX, tileY, colour, m_xOrigin, m_yOrigin, x, y, xscale, yscale,
                                        areaLeft, areaTop, areaWidth, areaHeight, alpha);
        });
}

void CSprite::DrawNineSlice(NineSlice* ns, uint32_t colour, int32_t frame, bool ignoreOrigin, float x, float y,
                            float dw, float dh, float angle, float alpha)
{
    if (!ns || m_kind != SPRITE_KIND_BITMAP || m_numFrames < 1) return;
    frame = WrapFrame(frame, m_numFrames);
    NineSliceFrame f{};
    f.width = (float)m_width;
    f.height = (float)m_height;
    f.originX = (float)m_xOrigin;
    f.originY = (float)m_yOrigin;
    if (m_frameEntries)
    {
        const TPageEntry* e = frame < m_frameEntryCount ? m_frameEntries[frame] : nullptr;
        if (!e) return;
        f.page = GR_Texture_Get(e->tp, false, false, false, true);
        f.sx = e->x, f.sy = e->y, f.sw = e->w, f.sh = e->h;
        f.tx = e->xOffset, f.ty = e->yOffset, f.tw = e->cropWidth, f.th = e->cropHeight;
    }
    else
    {
        const int32_t id = FrameTextureId(this, frame);
        if (id < 0 || !GR_Texture_EnsureLoaded(id, false, false, false, true)) return;
        f.page = GR_Texture_Get(id, false, false, false, true);
        f.sw = f.tw = f.width;
        f.sh = f.th = f.height;
    }
    if (!f.page || !f.page->texture) return;
    NineSlice_Draw(ns, f, m_index, frame, colour, ignoreOrigin, x, y, dw, dh, angle, alpha);
}

void Sprite_ResetDrawState()
{
    s_refused.clear();
    s_refused.shrink_to_fit();
    VectorCache_Reset();
}
