// CSprite's bounding boxes and collision masks (see Sprite_Class.h).
//
// Masks are laid out for the box they were built with (or, for archive masks, the
// box the record gave); the sprite keeps that box beside them, so a box changed
// later by a mode or a manual box reads the old layout, pixel for pixel, and never
// past the mask's bytes.
//
// Index of this file
//   [SECTION] Boxes
//   [SECTION] Mask lookup
//   [SECTION] Generated masks
//   [SECTION] The box at an instance's scale
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Wad_Archive.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Bytes per row and rows of a mask laid out for box (0 rows for an empty box).
struct MaskLayout
{
    // 64 bits hold the sizes of any 32-bit box, whose width alone can pass the 32-bit range.
    int64_t stride = 0, rows = 0;
    int64_t Bytes() const { return stride * rows; }
};
// Box edges are inclusive. Box 3, 0, 12, 4 is 10 wide and 5 high: 2 bytes per row, 10 bytes in
// all. Each row starts on a new byte.
MaskLayout LayoutOf(const int32_t (&box)[4])
{
    const int64_t w = (int64_t)box[2] - box[0] + 1, h = (int64_t)box[3] - box[1] + 1;
    if (w <= 0 || h <= 0) return {};
    return {(w + 7) / 8, h};
}

// Cuts fractions towards zero, so 3.7 gives 3 and -0.5 gives 0. Values are clamped to 2147483520,
// the largest float below 2^31, because converting a float outside the int range is undefined.
void TruncBox(const float (&b)[4], int32_t (&out)[4])
{
    for (int i = 0; i < 4; ++i)
    {
        const float v = b[i];
        out[i] = v >= 2147483520.0f ? 2147483520 : v <= -2147483520.0f ? -2147483520 : (int32_t)v;
    }
}

// count masks laid out for the sprite's current box; false when memory ran out
// (nothing allocated then).
bool AllocateMasks(CSprite* s, int32_t count)
{
    int32_t box[4];
    TruncBox(s->m_bbox, box);
    const int64_t bytes = LayoutOf(box).Bytes();
    // The record's size field has 32 bits, so a larger mask is refused rather than cut short.
    if (count <= 0 || bytes > 0x7FFFFFFF) return false;
    auto* masks = (SpriteMaskRecord*)MemMgr_Alloc(sizeof(SpriteMaskRecord) * (size_t)count);
    if (!masks) return false;
    for (int32_t i = 0; i < count; ++i)
    {
        masks[i].size = (int32_t)bytes;
        // An empty box gives a record of size 0 with null bits, which counts as success.
        masks[i].bits = bytes ? (uint8_t*)MemMgr_Alloc((size_t)bytes) : nullptr;
        if (bytes && !masks[i].bits)
        {
            for (int32_t k = 0; k < i; ++k) MemMgr_Free(masks[k].bits);
            MemMgr_Free(masks);
            return false;
        }
    }
    // The box is stored beside the masks because m_bbox may change later while the bits keep this
    // layout. The caller fills the masks and then sets m_masksBuilt; until then GetMask and
    // FreeMasks pass them over. Masks from before must already be freed, as the pointer is
    // overwritten.
    s->m_generatedMasks = masks;
    s->m_generatedMaskCount = count;
    memcpy(s->m_generatedMaskBox, box, sizeof box);
    return true;
}

// Brings any frame number into 0..n-1, negative ones counting from the end: with n = 4, 5 gives 1
// and -1 gives 3. n must be above zero.
int32_t WrapIndex(int32_t i, int32_t n)
{
    const int32_t m = i % n;
    return m < 0 ? m + n : m;
}
} // namespace

void CSprite::FreeMasks()
{
    if (!m_masksBuilt) return;
    for (int32_t i = 0; i < m_generatedMaskCount; ++i) MemMgr_Free(m_generatedMasks[i].bits);
    MemMgr_Free(m_generatedMasks);
    m_generatedMasks = nullptr;
    m_generatedMaskCount = 0;
    m_masksBuilt = 0;
    // 0, 0, -1, -1 is an empty box: its width and height come out as 0.
    m_generatedMaskBox[0] = m_generatedMaskBox[1] = 0;
    m_generatedMaskBox[2] = m_generatedMaskBox[3] = -1;
}

// [SECTION] Boxes ----------------------------------------------------------------------------------

void CSprite::SetBoundingBoxMode(int32_t mode)
{
    if (mode > SPRITE_BBOX_MANUAL || mode == m_bboxMode) return;
    m_bboxMode = mode;
    ComputeBoundingBox();
}

// The radius is the distance from the origin to the farthest corner of the image, rounded up. A 64
// x 32 sprite with its origin at 0, 0 gives sqrt(4096 + 1024) = 71.55, so 72.
void CSprite::ComputeCullingRadius()
{
    const int32_t dx0 = m_xOrigin, dy0 = m_yOrigin;
    const int32_t dx1 = m_width - m_xOrigin, dy1 = m_height - m_yOrigin;
    // Squares in 32-bit integers (wrapping as the record's words would), summed as
    // unsigned values converted to f32.
    auto sq = [](int32_t v) { return (float)(uint32_t)((uint32_t)v * (uint32_t)v); };
    const float d[4] = {std::sqrt(sq(dx0) + sq(dy0)), std::sqrt(sq(dx0) + sq(dy1)), std::sqrt(sq(dx1) + sq(dy1)),
                        std::sqrt(sq(dx1) + sq(dy0))};
    int32_t r = 0;
    for (float v : d) r = std::max(r, (int32_t)std::ceil(v));
    m_cullRadius = r;
}

void CSprite::ComputeBoundingBox()
{
    // The radius depends on the size and the origin, not on the box, so it is refreshed before a
    // manual box ends the work.
    ComputeCullingRadius();
    if (m_bboxMode == SPRITE_BBOX_MANUAL) return;
    // Skeleton sprites take the image's box here, as every other kind does.
    if (m_bboxMode == SPRITE_BBOX_FULL || !m_transparent)
    {
        // There is no return here. In automatic mode this box is a starting value that the
        // zero-frame case or the frames' opaque bounds below can still replace. Edges are
        // inclusive: a width of 32 gives a right edge of 31.
        m_bbox[0] = m_bbox[1] = 0;
        m_bbox[2] = (float)(m_width - 1);
        m_bbox[3] = (float)(m_height - 1);
    }
    if (m_numFrames == 0)
    {
        m_bbox[0] = m_bbox[1] = m_bbox[2] = m_bbox[3] = 0;
        return;
    }
    if (m_kind != SPRITE_KIND_BITMAP || m_bboxMode != SPRITE_BBOX_AUTOMATIC) return;
    // Bitmaps made here (frames that yielded none leave gaps) go again at the end.
    const bool made = m_bitmapCount == 0;
    if (made) GenerateFrameBitmaps();
    bool any = false;
    // The box starts inside out, left at the far right and right at 0, so that the first frame's
    // bounds narrow it properly. If no frame has a bitmap, the values are dropped and the earlier
    // box stays.
    float l = (float)(m_width - 1), t = (float)(m_height - 1), r = 0, b = 0;
    for (int32_t i = 0; i < m_bitmapCount; ++i)
    {
        if (!m_frameBitmaps[i]) continue;
        float fl, ft, fr, fb;
        m_frameBitmaps[i]->GetOpaqueBounds(&fl, &ft, &fr, &fb);
        l = std::min(l, fl);
        t = std::min(t, ft);
        r = std::max(r, fr);
        b = std::max(b, fb);
        any = true;
    }
    if (any)
    {
        m_bbox[0] = l;
        m_bbox[1] = t;
        m_bbox[2] = r;
        m_bbox[3] = b;
    }
    if (made)
    {
        for (int32_t i = 0; i < m_bitmapCount; ++i)
        {
            delete m_frameBitmaps[i];
            m_frameBitmaps[i] = nullptr;
        }
        // A count of 0 is how the other methods see that the sprite holds no bitmaps. The pointer
        // array itself is kept, and GenerateFrameBitmaps reallocates it.
        m_bitmapCount = 0;
    }
}

// Reads the frame's rectangle back from its texture page, scales it to the crop size and sets it
// at its offset in a clear bitmap of the whole frame. The caller owns the result. Null stands for
// any failure, among them a page that is not loaded or a frame without an entry.
CBitmap32* GenerateBitmapDataForFrame(CSprite* sprite, int32_t frame)
{
    if (!sprite || sprite->m_kind != SPRITE_KIND_BITMAP || frame < 0 || frame >= sprite->m_numFrames ||
        !sprite->m_frameEntries || frame >= sprite->m_frameEntryCount || !sprite->m_frameEntries[frame])
        return nullptr;
    const TPageEntry& e = *sprite->m_frameEntries[frame];
    // A page still loading lends the fallback's texture: its pixels are not the frame's.
    const CTexturePage* page = GR_Texture_Get(e.tp, false, true, true, false);
    if (!page || !page->texture || page->borrowed) return nullptr;
    CTexture* texture = page->texture;
    // The copy below takes the pixels as one 32-bit word each, so other formats are refused.
    if (texture->m_format != 6)
    {
        VM_Error("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                 GR_Surface_GetFormatName(texture->m_format), GR_Surface_GetFormatName(6));
        return nullptr;
    }
    const int32_t w = e.w, h = e.h, tw = e.cropWidth, th = e.cropHeight;
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return nullptr;
    uint8_t* read = GR_Texture_ReadRegion(texture, e.x, e.y, w, h);
    if (!read) return nullptr;
    // The page may hold the frame at another size than it is drawn. With w 50 and cropWidth 100
    // the scale is 2, so a frameWidth of 64 makes a bitmap 128 wide. The max keeps the bitmap at
    // least as large as the crop.
    const float sx = (float)tw / (float)w, sy = (float)th / (float)h;
    const int32_t W = std::max(tw, (int32_t)((float)e.frameWidth * sx));
    const int32_t H = std::max(th, (int32_t)((float)e.frameHeight * sy));
    auto* bitmap = new CBitmap32(W, H, 0);
    if (!bitmap->IsValid())
    {
        MemMgr_Free(read);
        delete bitmap;
        return nullptr;
    }
    const CBitmap32::Data out = bitmap->GetData();
    // Pixels outside the crop stay zero, hence fully transparent.
    memset(out.pixels, 0, (size_t)out.size);
    const float fx = (float)e.xOffset * sx, fy = (float)e.yOffset * sy;
    int32_t cx = (int32_t)fx, cy = (int32_t)fy;
    // Scaled offsets and sizes are rounded apart, which can push the crop over the far edge; it is
    // moved back to end there.
    if (cx + tw > W) cx = W - tw;
    if (cy + th > H) cy = H - th;
    // Source column of each destination column: itself unscaled, else the nearest
    // sample stepping by the inverse scale from the offset's fraction.
    auto sourceOf = [](int32_t n, int32_t size, float start, float scale, int32_t i) {
        if (n == size) return i;
        const float u = (start - std::trunc(start)) + (float)i * (scale > 0 ? 1.0f / scale : 1.0f);
        // With size 2, n 3, scale 1.5 and a starting fraction of 0.5, u runs 0.5, 1.17, 1.83 and
        // picks samples 0, 1, 1. The min catches a fraction that would carry the last step past
        // the final sample.
        return std::min((int32_t)u, size - 1);
    };
    const auto* src = (const uint32_t*)read;
    // Offsets below zero in a malformed entry clip the frame rather than write before the bitmap.
    for (int32_t r = 0; r < th; ++r)
    {
        const int32_t dy = cy + r;
        if (dy < 0 || dy >= H) continue;
        const int32_t v = sourceOf(th, h, fy, sy, r);
        for (int32_t j = 0; j < tw; ++j)
        {
            const int32_t dx = cx + j;
            if (dx < 0 || dx >= W) continue;
            out.pixels[(size_t)dy * W + dx] = src[(size_t)v * w + sourceOf(tw, w, fx, sx, j)];
        }
    }
    MemMgr_Free(read);
    return bitmap;
}

bool CSprite::GenerateFrameBitmaps()
{
    if (m_kind != SPRITE_KIND_BITMAP || m_numFrames <= 0) return false;
    auto** bitmaps = (CBitmap32**)MemMgr_ReAlloc(m_frameBitmaps, sizeof(CBitmap32*) * (size_t)m_numFrames);
    if (!bitmaps) return false;
    // The reallocation may have moved the array, so the new pointer is stored before anything else
    // can return.
    m_frameBitmaps = bitmaps;
    for (int32_t i = m_bitmapCount; i < m_numFrames; ++i) m_frameBitmaps[i] = nullptr;
    for (int32_t i = 0; i < m_bitmapCount; ++i)
    {
        delete m_frameBitmaps[i];
        m_frameBitmaps[i] = nullptr;
    }
    m_bitmapCount = 0;
    for (int32_t i = 0; i < m_numFrames; ++i)
    {
        CBitmap32* b = GenerateBitmapDataForFrame(this, i);
        // Stops at the first frame that cannot be read. The frames made so far stay and
        // m_bitmapCount counts them, so a caller may still use them after a false answer.
        if (!b) return false;
        m_frameBitmaps[i] = b;
        m_bitmapCount = i + 1;
    }
    return true;
}

// [SECTION] Mask lookup ----------------------------------------------------------------------------

SpriteMask CSprite::GetMask(int32_t frame) const
{
    SpriteMask m;
    if (m_masksBuilt && m_generatedMaskCount > 0)
    {
        // Without separate masks every frame reads the first record. Otherwise the frame number
        // wraps, so any number finds a mask.
        const SpriteMaskRecord& r =
            m_generatedMasks[m_separateMasks ? WrapIndex(frame, m_generatedMaskCount) : 0];
        m.bits = r.bits;
        m.size = r.size;
        // An empty box has no bytes: its mask is empty, not missing.
        static const uint8_t kNone = 0;
        if (!m.bits) m.bits = &kNone;
        // The box handed out is the one the bits were laid out for, not m_bbox, which may have
        // changed since.
        m.left = m_generatedMaskBox[0];
        m.top = m_generatedMaskBox[1];
        m.right = m_generatedMaskBox[2];
        m.bottom = m_generatedMaskBox[3];
        return m;
    }
    if (m_archiveMaskData && m_archiveMaskCount > 0)
    {
        const int64_t bytes = LayoutOf(m_archiveMaskBox).Bytes();
        const int32_t i = m_separateMasks ? WrapIndex(frame, m_archiveMaskCount) : 0;
        // Archive masks lie back to back, each as long as the box demands. For a box of 10 x 5
        // pixels a mask takes 10 bytes, and frame 3 starts at byte 30.
        m.bits = m_archiveMaskData + (size_t)(bytes * i);
        m.size = (int32_t)bytes;
        m.left = m_archiveMaskBox[0];
        m.top = m_archiveMaskBox[1];
        m.right = m_archiveMaskBox[2];
        m.bottom = m_archiveMaskBox[3];
    }
    return m;
}

const uint8_t* CSprite::GetMaskData(int32_t frame) const
{
    return GetMask(frame).bits;
}

// [SECTION] Generated masks --------------------------------------------------------------------------

void CSprite::RebuildMasks()
{
    FreeMasks();
    // A sprite drawing from archive entries gets no masks built here, and GetMask then falls back
    // to its archive masks if it has them.
    if (m_collisionKind != SPRITE_COLLISION_PRECISE || !m_transparent || m_numFrames <= 0 ||
        m_kind != SPRITE_KIND_BITMAP || m_bitmapCount <= 0 || (m_frameEntries && !m_ownsEntries))
        return;
    if (!AllocateMasks(this, m_numFrames)) return;
    // Tolerance 0 makes every pixel with any alpha solid. A frame without a bitmap gets a mask
    // with no bit set.
    for (int32_t i = 0; i < m_numFrames; ++i)
        BuildMaskShape(nullptr, &m_generatedMasks[i], i < m_bitmapCount ? m_frameBitmaps[i] : nullptr,
                       MASK_SHAPE_PRECISE, 0);
    m_masksBuilt = 1;
}

// Clears target, draws the shape into it, then adds the bits of merge. The layout is worked out
// again from m_bbox, so the box must be the same as when AllocateMasks sized the target.
void CSprite::BuildMaskShape(const SpriteMaskRecord* merge, SpriteMaskRecord* target, const CBitmap32* bitmap,
                             int32_t shape, uint32_t tolerance) const
{
    if (!target->bits || target->size <= 0) return;
    memset(target->bits, 0, (size_t)target->size);
    int32_t box[4];
    TruncBox(m_bbox, box);
    const MaskLayout lay = LayoutOf(box);
    auto set = [&](int64_t col, int64_t row) {
        const int64_t byte = row * lay.stride + col / 8;
        // The leftmost pixel is the highest bit of its byte. With a stride of 2, column 10 of row
        // 2 is byte 5, bit 0x20. Positions outside the mask are dropped.
        if (col >= 0 && row >= 0 && byte < target->size) target->bits[byte] |= (uint8_t)(0x80u >> (col & 7));
    };
    if (shape == MASK_SHAPE_PRECISE)
    {
        if (bitmap && bitmap->IsValid())
        {
            const CBitmap32::Data d = bitmap->GetData();
            const int64_t count = (int64_t)bitmap->GetWidth() * bitmap->GetHeight();
            // Rows step by the sprite's width: the frame bitmaps are the sprite's size.
            for (int64_t y = 0; y < lay.rows; ++y)
                for (int64_t x = 0; x < lay.stride * 8; ++x)
                {
                    const int64_t p = (int64_t)box[0] + (int64_t)m_width * (box[1] + y) + x;
                    // Alpha is compared in place in the top byte, so tolerance must be on that
                    // scale: 0x40000000 makes alpha 0x41 solid and leaves 0x40 out.
                    if (p >= 0 && p < count && (d.pixels[p] & 0xFF000000u) > tolerance) set(x, y);
                }
        }
    }
    else if (shape == MASK_SHAPE_ELLIPSE || shape == MASK_SHAPE_DIAMOND)
    {
        const float left = m_bbox[0], top = m_bbox[1], right = m_bbox[2], bottom = m_bbox[3];
        const float cx = (left + right) / 2, cy = (top + bottom) / 2;
        // The extra half pixel takes the radius to the outer edge of the border pixels. For a box
        // from 0 to 8 the centre is 4 and the radius 4.5, so the middle pixel of the left side has
        // u = -0.89 and is inside, while the corner is outside an ellipse.
        const float rx = cx - left + 0.5f, ry = cy - top + 0.5f;
        if (rx > 0 && ry > 0)
            for (int32_t j = box[1]; j <= box[3]; ++j)
                for (int32_t k = box[0]; k <= box[2]; ++k)
                {
                    const float u = ((float)k - cx) / rx, v = ((float)j - cy) / ry;
                    const bool in = shape == MASK_SHAPE_ELLIPSE ? u * u + v * v < 1 : std::fabs(v) + std::fabs(u) < 1;
                    if (in) set((int64_t)((float)k - left), (int64_t)((float)j - top));
                }
    }
    if (merge && merge->bits)
        for (int32_t i = 0; i < target->size && i < merge->size; ++i) target->bits[i] |= merge->bits[i];
}

void CSprite::SetCollisionMask(bool separate, int32_t mode, const float (&rect)[4], int32_t shape,
                               uint32_t tolerance)
{
    if (m_kind != SPRITE_KIND_BITMAP) return;
    // The generated masks go even when the next line returns. A sprite with archive entries keeps
    // its mode and box and reads its archive masks again.
    FreeMasks();
    if (m_frameEntries && !m_ownsEntries) return;
    const bool held = m_bitmapCount > 0;
    bool made = false;
    // Pixels are needed for an automatic box or for a shape other than the rectangle. A partial
    // result counts as made too, so that freeMade releases it.
    if (!held && (mode == SPRITE_BBOX_AUTOMATIC || shape != MASK_SHAPE_RECTANGLE))
        made = GenerateFrameBitmaps() || m_bitmapCount > 0;
    // The mode is written directly because SetBoundingBoxMode would call ComputeBoundingBox, which
    // knows nothing of rect or tolerance.
    m_bboxMode = mode;
    m_separateMasks = separate;
    auto frameBitmap = [&](int32_t i) { return i < m_bitmapCount ? m_frameBitmaps[i] : nullptr; };
    if (mode == SPRITE_BBOX_AUTOMATIC)
    {
        bool any = false;
        int32_t l = 0, t = 0, r = 0, b = 0;
        for (int32_t i = 0; i < m_numFrames; ++i)
        {
            const CBitmap32* bm = frameBitmap(i);
            if (!bm || !bm->IsValid()) continue;
            const CBitmap32::Data d = bm->GetData();
            const int32_t w = bm->GetWidth(), h = bm->GetHeight();
            // The bounds start inside out, and x1 still at -1 after the scan means that no pixel
            // passed the tolerance.
            int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if ((d.pixels[(size_t)y * w + x] & 0xFF000000u) > tolerance)
                    {
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x);
                        y0 = std::min(y0, y);
                        y1 = std::max(y1, y);
                    }
            // Entries are trimmed only for a sprite that held its own bitmaps beforehand and owns
            // its entries; shared archive entries are not written to.
            if (held && m_ownsEntries && i < m_frameEntryCount && m_frameEntries[i])
            {
                auto* e = const_cast<TPageEntry*>(m_frameEntries[i]);
                // Back to the frame's corner first: an entry may already hug its pixels.
                e->x = (int16_t)(e->x - e->xOffset);
                // For solid columns 5 to 20 of a frame at x 0, the entry becomes x 5, w 16,
                // xOffset 5. A second call first returns x to 5 - 5 = 0; without that step the
                // offset would be added twice.
                e->y = (int16_t)(e->y - e->yOffset);
                if (x1 < 0)
                {
                    e->xOffset = e->yOffset = 0;
                    e->cropWidth = e->cropHeight = 1;
                }
                else
                {
                    e->x = (int16_t)(e->x + x0);
                    e->y = (int16_t)(e->y + y0);
                    e->w = e->cropWidth = (int16_t)(x1 - x0 + 1);
                    e->h = e->cropHeight = (int16_t)(y1 - y0 + 1);
                    e->xOffset = (int16_t)x0;
                    e->yOffset = (int16_t)y0;
                }
            }
            // A frame with nothing solid does not stretch the box. If every frame is like that,
            // the box ends as 0, 0, 0, 0.
            if (x1 < 0) continue;
            if (!any)
            {
                l = x0, t = y0, r = x1, b = y1;
                any = true;
            }
            l = std::min(l, x0), t = std::min(t, y0), r = std::max(r, x1), b = std::max(b, y1);
        }
        m_bbox[0] = (float)l, m_bbox[1] = (float)t, m_bbox[2] = (float)r, m_bbox[3] = (float)b;
    }
    else if (mode == SPRITE_BBOX_FULL)
    {
        m_bbox[0] = m_bbox[1] = 0;
        m_bbox[2] = (float)(m_width - 1);
        m_bbox[3] = (float)(m_height - 1);
    }
    else if (mode == SPRITE_BBOX_MANUAL)
    {
        // Ellipses and diamonds are computed from the box itself, so it may reach outside the
        // image. Other shapes are held to it: on a sprite 32 wide, 40 becomes 31 and -3 becomes 0.
        if (shape == MASK_SHAPE_ELLIPSE || shape == MASK_SHAPE_DIAMOND)
            memcpy(m_bbox, rect, sizeof m_bbox);
        else
        {
            const float limit[4] = {(float)(m_width - 1), (float)(m_height - 1), (float)(m_width - 1),
                                    (float)(m_height - 1)};
            for (int i = 0; i < 4; ++i) m_bbox[i] = rect[i] < 0 ? 0 : std::min(rect[i], limit[i]);
        }
    }
    // Has to run on each way out from here, or bitmaps made just for this call would stay and the
    // sprite would count as holding its own.
    auto freeMade = [&] {
        if (!made) return;
        for (int32_t i = 0; i < m_bitmapCount; ++i)
        {
            delete m_frameBitmaps[i];
            m_frameBitmaps[i] = nullptr;
        }
        m_bitmapCount = 0;
    };
    // A rectangle needs no bits. m_masksBuilt stays 0 and the box alone is updated.
    if (shape == MASK_SHAPE_RECTANGLE || m_numFrames <= 0)
    {
        freeMade();
        return;
    }
    // Shared masks are one mask: the union of every frame's shape.
    const int32_t count = separate ? m_numFrames : 1;
    // This comes after the box is settled, since AllocateMasks sizes the masks from m_bbox.
    if (AllocateMasks(this, count))
    {
        if (separate)
            for (int32_t i = 0; i < count; ++i)
                BuildMaskShape(nullptr, &m_generatedMasks[i], frameBitmap(i), shape, tolerance);
        else
        {
            // BuildMaskShape clears its target first, so the union cannot grow in place. Each
            // frame is drawn into this scratch mask with the union so far added, then copied back:
            // 0x80 and 0x01 give 0x81. If the scratch cannot be allocated, the mask holds frame 0
            // alone.
            SpriteMaskRecord frameMask{m_generatedMasks[0].size,
                                       m_generatedMasks[0].size
                                           ? (uint8_t*)MemMgr_Alloc((size_t)m_generatedMasks[0].size)
                                           : nullptr};
            BuildMaskShape(nullptr, &m_generatedMasks[0], frameBitmap(0), shape, tolerance);
            for (int32_t i = 1; i < m_numFrames && frameMask.bits; ++i)
            {
                BuildMaskShape(&m_generatedMasks[0], &frameMask, frameBitmap(i), shape, tolerance);
                memcpy(m_generatedMasks[0].bits, frameMask.bits, (size_t)frameMask.size);
            }
            MemMgr_Free(frameMask.bits);
        }
        m_masksBuilt = 1;
    }
    freeMade();
}

// [SECTION] The box at an instance's scale ----------------------------------------------------------

void CSprite::GetScaledBoundingBox(float xs, float ys, float (&out)[4]) const
{
    const float a = std::fabs(xs), b = std::fabs(ys);
    const float c = g_Options.collisionCompatibility ? 1.0f : 0.0f;
    float nx, ny, fx, fy;
    SpriteNineSliceView ns;
    if (!GetNineSliceView(&ns) || !ns.enabled)
    {
        nx = a * (m_bbox[0] - (float)m_xOrigin);
        ny = b * (m_bbox[1] - (float)m_yOrigin);
        // The inclusive right edge gets 1 added to become the outer border of the last pixel. For
        // a box 0 to 31, origin 16 and scale 2, the edges are -32 and 32.
        fx = a * (m_bbox[2] + 1 - (float)m_xOrigin);
        fy = b * (m_bbox[3] + 1 - (float)m_yOrigin);
    }
    else
    {
        const float w = (float)m_width, h = (float)m_height;
        const float dw = a * w, dh = b * h;
        if (m_bbox[0] == 0 && m_bbox[1] == 0 && m_bbox[2] == w - 1 && m_bbox[3] == h - 1)
        {
            nx = ny = 0;
            fx = dw;
            fy = dh;
        }
        else
        {
            // Maps an image edge to the drawn size: the borders lo and hi keep their width and the
            // middle stretches. For size 32, borders of 8 and drawn size 64 the middle is 48 wide,
            // so 16 maps to 32 and 28 to 60.
            auto map = [](float e, float size, float lo, float hi, float drawn) {
                const float d = std::min(drawn, lo);
                const float mid = (drawn < lo || drawn < lo + hi) ? 0 : drawn - (lo + hi);
                if (e <= lo) return e;
                if (e >= size - hi) return e - (size - hi) + d + mid;
                const float span = size - lo - hi;
                return span > 0 ? d + mid * (e - lo) / span : d;
            };
            const float L = (float)ns.guides[0], T = (float)ns.guides[1], R = (float)ns.guides[2],
                        B = (float)ns.guides[3];
            // When the drawn size is smaller than the two borders, map can overshoot. With borders
            // of 8 and a drawn size of 12, edge 32 maps to 16 and is cut to 12.
            nx = std::min(map(m_bbox[0], w, L, R, dw), dw);
            ny = std::min(map(m_bbox[1], h, T, B, dh), dh);
            fx = std::min(map(m_bbox[2] + 1, w, L, R, dw), dw);
            fy = std::min(map(m_bbox[3] + 1, h, T, B, dh), dh);
        }
        nx -= a * (float)m_xOrigin;
        fx -= a * (float)m_xOrigin;
        ny -= b * (float)m_yOrigin;
        fy -= b * (float)m_yOrigin;
    }
    if (xs < 0)
    {
        nx = -nx;
        fx = -fx;
    }
    if (ys < 0)
    {
        ny = -ny;
        fy = -fy;
    }
    // Negating swaps near and far edges: -10 and 22 mirror to 10 and -22, and min and max put them
    // back in order. Taking c off afterwards keeps the compatibility pixel on the right and bottom
    // sides, mirrored or not.
    out[0] = std::min(nx, fx);
    out[1] = std::min(ny, fy);
    out[2] = std::max(nx, fx) - c;
    out[3] = std::max(ny, fy) - c;
}
