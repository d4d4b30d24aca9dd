// CSprite's frames from pixels the program holds: image files and "data:" URIs,
// encoded images in memory, bitmaps copied from surfaces and other sprites (see
// Sprite_Class.h).
//
// Such a sprite keeps one CBitmap32 per frame, one device texture per frame and
// one owned page entry per frame. Every change of pixels ends with the same four
// steps (Finish): textures, entries, the bounding box and the masks.
//
// Index of this file
//   [SECTION] Helpers
//   [SECTION] Files and memory
//   [SECTION] Bitmaps
//   [SECTION] Merging, alpha and copies
#include "Files/Sprite/Sprite_Class.h"

#include "Files/Base/Base64.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/ASTC_Main.h"
#include "Files/Graphics/DDS_Main.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/TBitmap.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/NineSlice.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>

// [SECTION] Helpers ------------------------------------------------------------------------------

namespace
{
// Clear forgets the sprite's place in the table; the loaders keep it. An archive
// sprite's own masks describe frames it no longer has: they go with them.
void ClearKeepingIdentity(CSprite* s)
{
    const char* name = s->m_name;
    const int32_t index = s->m_index;
    // A refill drops the settings object with the rest: it must leave the root
    // set too, or the collector keeps it for good.
    s->SetNineSlice(nullptr);
    s->Clear();
    s->m_archiveMaskData = nullptr;
    s->m_archiveMaskCount = 0;
    s->m_name = name;
    s->m_index = index;
}

void Finish(CSprite* s)
{
    s->CreateFrameTextures(false, false);
    s->BuildFrameEntries();
    s->ComputeBoundingBox();
    s->RebuildMasks();
}

// raw keeps the bitmap's alpha; otherwise the picture is made opaque and keyed.
CBitmap32* ConvertBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool raw)
{
    auto* b = new CBitmap32();
    b->FromTBitmapEx(bitmap, transparent, smooth, raw);
    return b;
}

// Grows the frame-bitmap array to count slots (new ones null); false when refused.
bool GrowBitmaps(CSprite* s, int32_t count)
{
    if (count <= s->m_bitmapCount) return true;
    auto** grown = (CBitmap32**)MemMgr_ReAlloc(s->m_frameBitmaps, sizeof(CBitmap32*) * (size_t)count);
    if (!grown) return false;
    for (int32_t i = s->m_bitmapCount; i < count; ++i)
        grown[i] = nullptr;
    s->m_frameBitmaps = grown;
    s->m_bitmapCount = count;
    return true;
}

// Frame k of other as a new bitmap: its own, else one read back from its page.
CBitmap32* FrameCopy(CSprite* other, int32_t k)
{
    if (k < other->m_bitmapCount && other->m_frameBitmaps[k]) return new CBitmap32(*other->m_frameBitmaps[k]);
    return GenerateBitmapDataForFrame(other, k);
}

// Drops the sprite's archive entries (they are not its own) so that its own
// bitmaps draw; false when it has neither bitmaps nor pages to read them from.
bool EnsureOwnBitmaps(CSprite* s)
{
    if (s->m_numFrames > 0 && s->m_bitmapCount == 0 && !s->GenerateFrameBitmaps()) return false;
    if (s->m_frameEntries && !s->m_ownsEntries)
    {
        MemMgr_Free((void*)s->m_frameEntries);
        s->m_frameEntries = nullptr;
        s->m_frameEntryCount = 0;
    }
    return true;
}
} // namespace

// [SECTION] Files and memory ---------------------------------------------------------------------

namespace
{
// The DDS and ASTC decodes' pixels: blocks of the memory manager.
void FreeDecoded(void* pixels)
{
    MemMgr_Free(pixels);
}
} // namespace

bool CSprite::LoadFromFile(const char* name, int32_t frames, int32_t collisionKind, bool transparent,
                           bool smooth, int32_t xOrigin, int32_t yOrigin, bool raw)
{
    if (!name) return false;
    if (Skeleton_LoadSpriteFromFile(this, name)) return true;
    uint8_t* data = nullptr;
    int32_t size = 0;
    if (strncmp(name, "data:", 5) == 0)
    {
        const char* comma = strchr(name, ',');
        if (!comma) return false;
        const int32_t n = base64_decoded_length(comma + 1);
        if (n <= 0) return false;
        // One spare byte for a final partial group.
        data = (uint8_t*)MemMgr_Alloc((size_t)n + 4);
        if (!data) return false;
        base64_decode(comma + 1, (size_t)n + 4, data, true);
        size = n;
    }
    else if (LoadSave_SaveFileExists(name))
        data = (uint8_t*)LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name))
        data = (uint8_t*)LoadSave_ReadBundleFile(name, &size);
    if (!data) return false;
    const bool ok =
        LoadFromMemory(data, size, frames, collisionKind, transparent, smooth, xOrigin, yOrigin, raw);
    MemMgr_Free(data);
    return ok;
}

bool CSprite::LoadFromMemory(const uint8_t* data, int32_t size, int32_t frames, int32_t collisionKind,
                             bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool raw)
{
    if (!data || size < 4) return false;
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    void (*release)(void*) = nullptr;
    if (memcmp(data, "GIF8", 4) == 0)
    {
        pixels = ReadGIF(data, size, &w, &h, false, false);
        release = FreeGIF;
    }
    else if (data[0] == 0x89 && memcmp(data + 1, "PNG", 3) == 0)
    {
        pixels = ReadPNGFile(data, size, &w, &h, false);
        release = FreePNGFile;
    }
    else if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    {
        pixels = JPEG_ReadPixels(data, size, &w, &h, false);
        release = FreeJPEG;
    }
    else if (memcmp(data, "DDS ", 4) == 0)
    {
        pixels = DDS_DecodePixels(data, size, &w, &h);
        release = FreeDecoded;
    }
    else if (data[0] == 0x13 && data[1] == 0xAB && data[2] == 0xA1 && data[3] == 0x5C)
    {
        pixels = ASTC_DecodeFile(data, size, &w, &h);
        release = FreeDecoded;
    }
    if (!pixels) return false;
    const bool ok =
        LoadFromPixels(pixels, w, h, frames, collisionKind, transparent, smooth, xOrigin, yOrigin, raw);
    release(pixels);
    return ok;
}

bool CSprite::LoadFromPixels(const uint8_t* pixels, int32_t width, int32_t height, int32_t frames,
                             int32_t collisionKind, bool transparent, bool smooth, int32_t xOrigin,
                             int32_t yOrigin, bool raw)
{
    ClearKeepingIdentity(this);
    m_transparent = transparent;
    m_smooth = smooth;
    TBitmapList list(pixels, width, height);
    IBitmap* image = list.GetFrame(0);
    if (!image)
    {
        g_ConsoleOutput.Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    if (frames < 1) frames = 1;
    // Frames narrower than a pixel would make a sprite of nothing.
    if (frames > width)
    {
        delete image;
        g_ConsoleOutput.Output("CSprite::LoadStrip :: %d frames do not fit an image %d pixels wide\n", frames,
                               width);
        return false;
    }
    CBitmap32* whole = ConvertBitmap(image, transparent, smooth, raw);
    delete image;
    const int32_t fw = width / frames;
    if (!whole->IsValid() || !GrowBitmaps(this, frames))
    {
        delete whole;
        ClearKeepingIdentity(this);
        return false;
    }
    for (int32_t k = 0; k < frames; ++k)
        m_frameBitmaps[k] = new CBitmap32(whole, k * fw, 0, fw, height);
    delete whole;
    m_numFrames = frames;
    m_width = fw;
    m_height = height;
    m_kind = SPRITE_KIND_BITMAP;
    m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    m_preload = 1;
    m_collisionKind = collisionKind;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
    Finish(this);
    return true;
}

// [SECTION] Bitmaps ------------------------------------------------------------------------------

void CSprite::CreateFromBitmap(IBitmap* bitmap, int32_t collisionKind, bool transparent, bool smooth,
                               bool preload, int32_t xOrigin, int32_t yOrigin, bool raw)
{
    ClearKeepingIdentity(this);
    if (!bitmap) return;
    CBitmap32* b = ConvertBitmap(bitmap, transparent, smooth, raw);
    if (!b->IsValid() || !GrowBitmaps(this, 1))
    {
        delete b;
        return;
    }
    m_frameBitmaps[0] = b;
    m_numFrames = 1;
    m_width = b->GetWidth();
    m_height = b->GetHeight();
    m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    m_transparent = transparent;
    m_smooth = smooth;
    m_preload = preload;
    m_collisionKind = collisionKind;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
    Finish(this);
}

void CSprite::AddFrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool raw)
{
    if (!bitmap) return;
    CBitmap32* b = ConvertBitmap(bitmap, transparent, smooth, raw);
    if (!b->IsValid() || !GrowBitmaps(this, m_numFrames + 1))
    {
        delete b;
        return;
    }
    if (m_numFrames == 0)
    {
        m_width = b->GetWidth();
        m_height = b->GetHeight();
    }
    b->Resize(m_width, m_height);
    m_frameBitmaps[m_numFrames] = b;
    m_numFrames += 1;
    m_bitmapCount = m_numFrames;
    CreateFrameTextures(false, false);
    BuildFrameEntries();
    if (m_bboxMode != SPRITE_BBOX_AUTOMATIC)
        ComputeBoundingBox();
    else if (m_numFrames == 1)
        b->GetOpaqueBounds(&m_bbox[0], &m_bbox[1], &m_bbox[2], &m_bbox[3]);
    else
    {
        float l, t, r, btm;
        b->GetOpaqueBounds(&l, &t, &r, &btm);
        m_bbox[0] = std::min(m_bbox[0], l);
        m_bbox[1] = std::min(m_bbox[1], t);
        m_bbox[2] = std::max(m_bbox[2], r);
        m_bbox[3] = std::max(m_bbox[3], btm);
    }
    RebuildMasks();
}

// [SECTION] Merging, alpha and copies ------------------------------------------------------------

void CSprite::Merge(CSprite* other)
{
    // Merging a sprite with itself doubles its frames: the count is taken first.
    if (!other) return;
    if (m_fromArchive)
    {
        VM_Error("sprite_merge() requires the destination sprite to have been either duplicated or loaded "
                 "dynamically");
        return;
    }
    if (m_numFrames == 0)
    {
        m_width = other->m_width;
        m_height = other->m_height;
    }
    if (!EnsureOwnBitmaps(this) || other->m_numFrames <= 0) return;
    const int32_t first = m_numFrames, count = other->m_numFrames;
    if (!GrowBitmaps(this, first + count)) return;
    for (int32_t k = 0; k < count; ++k)
    {
        CBitmap32* b = FrameCopy(other, k);
        if (!b) b = new CBitmap32(m_width, m_height, 0);
        if (b->GetWidth() != m_width || b->GetHeight() != m_height) b->Resize(m_width, m_height);
        m_frameBitmaps[first + k] = b;
    }
    m_numFrames = first + count;
    m_kind = SPRITE_KIND_BITMAP;
    Finish(this);
}

void CSprite::SetAlphaFromSprite(CSprite* other)
{
    if (!other || other->m_numFrames <= 0) return;
    if (m_frameEntries && !m_ownsEntries)
    {
        VM_Error("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (other->m_frameEntries && !other->m_ownsEntries)
    {
        VM_Error("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    for (int32_t k = 0; k < m_numFrames && k < m_bitmapCount; ++k)
    {
        const int32_t j = k % other->m_numFrames;
        if (m_frameBitmaps[k] && j < other->m_bitmapCount && other->m_frameBitmaps[j])
            m_frameBitmaps[k]->ApplyAlphaMask(other->m_frameBitmaps[j]);
    }
    CreateFrameTextures(false, false);
    BuildFrameEntries();
}

void CSprite::CopyFrom(CSprite* other)
{
    if (!other || other == this || other->m_kind != SPRITE_KIND_BITMAP) return;
    ClearKeepingIdentity(this);
    m_width = other->m_width;
    m_height = other->m_height;
    memcpy(m_bbox, other->m_bbox, sizeof m_bbox);
    m_transparent = other->m_transparent;
    m_smooth = other->m_smooth;
    m_preload = other->m_preload;
    m_bboxMode = other->m_bboxMode;
    m_collisionKind = other->m_collisionKind;
    m_xOrigin = other->m_xOrigin;
    m_yOrigin = other->m_yOrigin;
    m_numFrames = other->m_numFrames;
    m_cullRadius = other->m_cullRadius;
    // Archive frames are shared (they stay valid while the archive is loaded).
    if (other->m_frameEntries && !other->m_ownsEntries)
    {
        auto** entries =
            (const TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*) * (size_t)other->m_frameEntryCount);
        if (entries)
        {
            memcpy(entries, other->m_frameEntries, sizeof(TPageEntry*) * (size_t)other->m_frameEntryCount);
            m_frameEntries = entries;
            m_frameEntryCount = other->m_frameEntryCount;
        }
    }
    if (other->m_bitmapCount > 0 && GrowBitmaps(this, other->m_bitmapCount))
        for (int32_t i = 0; i < other->m_bitmapCount; ++i)
            m_frameBitmaps[i] = other->m_frameBitmaps[i] ? new CBitmap32(*other->m_frameBitmaps[i]) : nullptr;
    CreateFrameTextures(false, false);
    if (!m_frameEntries) BuildFrameEntries();
    RebuildMasks();
    m_archiveNineSlice = other->m_archiveNineSlice;
    if (other->m_nineSlice)
    {
        // The copy's own settings object, kept alive as the drawing's is.
        auto* ns = new NineSlice();
        GC_AddRoot(ns);
        ns->left = other->m_nineSlice->left;
        ns->top = other->m_nineSlice->top;
        ns->right = other->m_nineSlice->right;
        ns->bottom = other->m_nineSlice->bottom;
        ns->enabled = other->m_nineSlice->enabled;
        memcpy(ns->tileMode, other->m_nineSlice->tileMode, sizeof ns->tileMode);
        ns->changed = 1;
        SetNineSlice(ns);
    }
}
