// Sprites added at run time: the slot, the loading road, and for downloads and
// sprite_add_ext the async event 60 that reports the outcome (see Sprite_Main.h).
//
// sprite_add and sprite_replace download through the HTTP layer; the completion
// decodes the body on the main thread. sprite_add_ext makes an image request of
// the texture-load manager's queue: the file's bytes (read at once) or the
// download's body feed it, a job worker decodes them, and the manager, once per
// frame, has the frames made here on the main thread (one page, an entry per
// frame) and posts the event. A sprite deleted meanwhile aborts its request.
//
// Index of this file
//   [SECTION] Helpers
//   [SECTION] sprite_add and sprite_replace downloads
//   [SECTION] sprite_add_ext requests
//   [SECTION] Adding, replacing, copying
#include "Files/Sprite/Sprite_Main.h"

#include "Files/Graphics/ASTC_Main.h"
#include "Files/Graphics/DDS_Main.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/TBitmap.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/QOIF_Main.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_RoomList.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Files/IO/HTTPRequestHandler.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>
#include <string>

// [SECTION] Helpers ------------------------------------------------------------------------------

namespace
{
bool IsDownload(const char* name)
{
    return strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0;
}

// Vector files by their extension, in any case.
bool IsVectorFile(const char* name)
{
    const size_t length = strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".vxs") == 0;
}

bool FileExists(const char* name)
{
    return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
}

// The sprite gets its slot's index and name back after a load cleared them.
void Rebind(CSprite* sprite, int32_t index)
{
    sprite->m_index = index;
    sprite->m_name = Sprite_GetName(index);
}

const char* const NoText = nullptr;

// [SECTION] sprite_add and sprite_replace downloads ----------------------------------------------

struct SpriteHttpRequest
{
    int32_t slot;
    int32_t frames;
    int32_t xOrigin, yOrigin;
    int32_t flags; // bit 0 collision kind, bit 1 transparent, bit 2 smooth
};

int32_t OnHttpImage(HTTP_REQ_CONTEXT* c, void* user, int32_t* map)
{
    const auto* r = (const SpriteHttpRequest*)user;
    const bool body = c->data && c->dataLength > 0;
    // A transfer that failed delivers its error text as the body: that is no image.
    const bool arrived = body && c->success;
    CSprite* sprite = Sprite_Get(r->slot);
    // Success only for an image that came with 200 and decoded: an error page or
    // a body that is no image is a failure, and a sprite deleted meanwhile -2.
    double status = -1;
    if (arrived && c->responseCode == 200 && !sprite)
        status = -2;
    else if (arrived && c->responseCode == 200)
    {
        const bool transparent = (r->flags & 2) != 0;
        if (sprite->LoadFromMemory(c->data, std::min(c->dataLength, c->dataCapacity), r->frames, r->flags & 1,
                                   transparent, (r->flags & 4) != 0, r->xOrigin, r->yOrigin, !transparent))
            status = 0;
        else
            g_ConsoleOutput.Output("Failed to decode data in Sprite_Add %s\n", c->url ? c->url : "");
        Rebind(sprite, r->slot);
        Sprite_MarkInstancesForBBoxUpdate(r->slot);
    }
    *map = AsyncMap_Create(4, "filename", 0.0, (const char*)(c->url ? c->url : ""), "id", (double)r->slot,
                           NoText, "http_status", (double)c->responseCode, NoText, "status", status, NoText);
    return ASYNC_EVENT_SPRITE;
}

void FreeHttpUserData(HTTP_REQ_CONTEXT* c)
{
    MemMgr_Free(c->userData);
    c->userData = nullptr;
}

// False when the request could not be made (nothing will arrive for it).
bool StartDownload(const char* url, int32_t slot, int32_t frames, int32_t collisionKind, bool transparent,
                   bool smooth, int32_t xOrigin, int32_t yOrigin)
{
    auto* r = (SpriteHttpRequest*)MemMgr_Alloc(sizeof(SpriteHttpRequest));
    if (!r) return false;
    *r = {slot, frames, xOrigin, yOrigin, (collisionKind & 1) | (transparent ? 2 : 0) | (smooth ? 4 : 0)};
    if (HTTP_Get(url, OnHttpImage, FreeHttpUserData, r, g_HttpConnectTimeout) >= 0) return true;
    MemMgr_Free(r);
    return false;
}

// [SECTION] sprite_add_ext requests --------------------------------------------------------------

// The request is the texture-load manager's (an image request of its queue):
// this side fills it with the file's or the download's bytes and the decode's
// pixels, always finding it by id under "TextureLoadMutex", so a request the
// manager has dropped is never touched; what a callback was handed for it is
// then freed. The state is written last.

// The decode's user word: the request id, and the decoder's kind in the low
// bits so that pixels arriving for a request that is gone go back to it.
void* DecodeWord(int32_t id, int32_t kind)
{
    return (void*)(uintptr_t)(((uint64_t)(uint32_t)id << 3) | (uint32_t)(kind & 7));
}

void OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user)
{
    const int32_t id = (int32_t)(uint32_t)((uintptr_t)user >> 3), kind = (int32_t)((uintptr_t)user & 7);
    TextureLoadManager& m = g_TextureLoadManager;
    m.Lock();
    TextureLoadRequest* r = m.FindRequest(id);
    if (r && r->state == 1 && pixels && width > 0 && height > 0)
    {
        r->pixels = pixels;
        r->width = width;
        r->height = height;
        r->state = 6;
    }
    else
    {
        if (pixels) Graphics::ReleaseDecoded(kind, pixels);
        if (r && r->state == 1) r->state = 14;
    }
    m.Unlock();
}

// Starts the decode that the data's signature names (the manager's lock held);
// state 14 when none does or its decoder cannot start.
void DecodeLoadRequest(TextureLoadRequest* r)
{
    using AsyncDecoder = bool (*)(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t);
    const uint8_t* d = r->data;
    const int32_t n = r->dataSize;
    AsyncDecoder start = nullptr;
    int32_t kind = -1;
    const char* what = "";
    if (n >= 4 && (memcmp(d, "fioq", 4) == 0 || memcmp(d, "2zoq", 4) == 0))
        start = ReadQOIF_Async, kind = 2, what = "QIOF";
    else if (n >= 4 && memcmp(d, "GIF8", 4) == 0)
        start = ReadGIF_Async, kind = 3, what = "GIF";
    else if (n >= 4 && d[0] == 0x89 && memcmp(d + 1, "PNG", 3) == 0)
        start = ReadPNG_Async, kind = 1, what = "PNG";
    else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        start = ReadJPEG_Async, kind = 4, what = "JPEG";
    else if (n >= 4 && memcmp(d, "DDS ", 4) == 0)
        start = ReadDDS_Async, kind = 5, what = "DDS";
    else if (n >= 4 && d[0] == 0x13 && d[1] == 0xAB && d[2] == 0xA1 && d[3] == 0x5C)
        start = ReadASTC_Async, kind = 5, what = "ASTC";
    if (!start)
    {
        r->state = 14;
        return;
    }
    r->decoderKind = kind;
    if (start(d, n, OnImageDecoded, DecodeWord(r->id, kind), -1, 1)) return;
    g_ConsoleOutput.Output("sprite_add_ext() - couldn't decompress %s\n", what);
    r->state = 14;
}

// The request takes the bytes (memory manager); state 13 without any.
void FeedLoadRequest(uint8_t* data, int32_t size, int32_t id)
{
    TextureLoadManager& m = g_TextureLoadManager;
    m.Lock();
    TextureLoadRequest* r = m.FindRequest(id);
    if (!r || r->state != 1)
        MemMgr_Free(data);
    else if (data && size > 0)
    {
        r->data = data;
        r->dataSize = size;
        DecodeLoadRequest(r);
    }
    else
    {
        MemMgr_Free(data);
        r->state = 13;
    }
    m.Unlock();
}

int32_t OnHttpImageExt(HTTP_REQ_CONTEXT* c, void* user, int32_t* map)
{
    const int32_t id = *(const int32_t*)user;
    TextureLoadManager& m = g_TextureLoadManager;
    m.Lock();
    if (TextureLoadRequest* r = m.FindRequest(id))
    {
        r->httpStatus = c->responseCode;
        const int32_t n = std::min(c->dataLength, c->dataCapacity);
        // A transfer that failed delivers its error text as the body: that is no image.
        uint8_t* copy = nullptr;
        if (c->success && c->responseCode == 200 && c->data && n > 0 && Sprite_IsValid(r->sprite) &&
            (copy = (uint8_t*)MemMgr_AllocNoClear((size_t)n)) != nullptr)
            memcpy(copy, c->data, (size_t)n);
        FeedLoadRequest(copy, copy ? n : 0, id);
    }
    m.Unlock();
    *map = -1;
    return -1;
}

// The frames of a sprite_add_ext land on one page: the strip as a single
// texture, each frame an entry on it that hugs the frame's opaque pixels.
// The frame bitmaps stay, for masks, copies and saving. False when the page
// cannot be made (or is too large for an entry's 16-bit fields).
bool PutFramesOnOnePage(CSprite* sprite)
{
    const int32_t frames = sprite->m_numFrames, fw = sprite->m_width, h = sprite->m_height;
    if (frames < 1 || sprite->m_bitmapCount < frames || fw < 1 || h < 1) return false;
    const int64_t pageWidth = (int64_t)fw * frames;
    if (pageWidth > 0x7FFF || h > 0x7FFF) return false;
    auto* page = (uint32_t*)MemMgr_Alloc(sizeof(uint32_t) * (size_t)pageWidth * (size_t)h);
    if (!page) return false;
    for (int32_t k = 0; k < frames; ++k)
    {
        const CBitmap32* b = sprite->m_frameBitmaps[k];
        if (!b || !b->IsValid() || b->GetWidth() != fw || b->GetHeight() != h) continue;
        const uint32_t* from = b->GetData().pixels;
        for (int32_t y = 0; y < h; ++y)
            memcpy(page + (size_t)y * pageWidth + (size_t)k * fw, from + (size_t)y * fw,
                   sizeof(uint32_t) * fw);
    }
    const int32_t bytes = (int32_t)(sizeof(uint32_t) * pageWidth * h);
    const int32_t texture = GR_Texture_Create((int32_t)pageWidth, h, page, bytes, 6, 0);
    auto** entries = (const TPageEntry**)MemMgr_Alloc(sizeof(TPageEntry*) * (size_t)frames);
    bool made = texture >= 0 && entries;
    for (int32_t k = 0; made && k < frames; ++k)
    {
        auto* e = (TPageEntry*)MemMgr_Alloc(sizeof(TPageEntry));
        entries[k] = e;
        if (!e)
        {
            made = false;
            break;
        }
        int32_t x0 = fw, y0 = h, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < fw; ++x)
                if (page[(size_t)y * pageWidth + (size_t)k * fw + x] & 0xFF000000u)
                {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        // A frame with nothing opaque keeps one clear texel at its corner.
        if (x1 < 0) x0 = y0 = x1 = y1 = 0;
        e->x = (int16_t)(k * fw + x0);
        e->y = (int16_t)y0;
        e->w = e->cropWidth = (int16_t)(x1 - x0 + 1);
        e->h = e->cropHeight = (int16_t)(y1 - y0 + 1);
        e->xOffset = (int16_t)x0;
        e->yOffset = (int16_t)y0;
        e->frameWidth = (int16_t)fw;
        e->frameHeight = (int16_t)h;
        e->tp = (int16_t)texture;
    }
    MemMgr_Free(page);
    if (!made)
    {
        if (entries)
            for (int32_t k = 0; k < frames; ++k)
                MemMgr_Free((void*)entries[k]);
        MemMgr_Free((void*)entries);
        if (texture >= 0) GR_Texture_Free(texture);
        return false;
    }
    // The per-frame textures and entries the load made give way to the page.
    sprite->FreeFrameTextures();
    for (int32_t i = 0; i < sprite->m_ownedEntryCount; ++i)
        MemMgr_Free((void*)sprite->m_frameEntries[i]);
    MemMgr_Free((void*)sprite->m_frameEntries);
    auto* ids = (int32_t*)MemMgr_ReAlloc(sprite->m_frameTextureIds, sizeof(int32_t));
    if (ids)
    {
        ids[0] = texture;
        sprite->m_frameTextureIds = ids;
        sprite->m_textureIdCount = 1;
    }
    sprite->m_frameEntries = entries;
    sprite->m_frameEntryCount = sprite->m_ownedEntryCount = frames;
    sprite->m_ownsEntries = 1;
    return true;
}

void PostExtFailure(const char* name, double status)
{
    AsyncEvent_Post(AsyncMap_Create(4, "filename", 0.0, name, "id", -1.0, NoText, "http_status", 0.0, NoText,
                                    "status", status, NoText),
                    ASYNC_EVENT_SPRITE);
}
} // namespace

bool Sprite_FinishLoadRequest(TextureLoadRequest* r)
{
    CSprite* sprite = Sprite_Get(r->sprite);
    if (!sprite) return false;
    if (r->reader)
    {
        const bool made = Skeleton_FinishLoadRequest(r, sprite);
        Rebind(sprite, r->sprite);
        Sprite_MarkInstancesForBBoxUpdate(r->sprite);
        return made;
    }
    const uint8_t* pixels = r->pixels;
    bool made = pixels && sprite->LoadFromPixels(pixels, r->width, r->height, r->frames < 1 ? 1 : r->frames,
                                                 SPRITE_COLLISION_RECTANGLE, false, false, r->xOrigin,
                                                 r->yOrigin, true);
    if (made)
    {
        // The box hugs the opaque pixels, though the image is not keyed.
        sprite->m_transparent = 1;
        sprite->ComputeBoundingBox();
        sprite->m_transparent = 0;
        made = PutFramesOnOnePage(sprite);
        if (!made)
            sprite->Clear();
        else if (r->prefetch)
            GR_Texture_Preload(sprite->m_frameTextureIds[0]);
    }
    Rebind(sprite, r->sprite);
    Sprite_MarkInstancesForBBoxUpdate(r->sprite);
    return made;
}

// [SECTION] Adding, replacing, copying -----------------------------------------------------------

int32_t Sprite_Add(const char* name, int32_t frames, int32_t collisionKind, bool transparent, bool smooth,
                   int32_t xOrigin, int32_t yOrigin)
{
    if (!name) return -1;
    if (!IsDownload(name) && strncmp(name, "data:", 5) != 0 && !FileExists(name)) return -1;
    const int32_t index = Sprite_AddEmpty(nullptr);
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) return -1;
    if (IsDownload(name))
    {
        if (StartDownload(name, index, frames, collisionKind, transparent, smooth, xOrigin, yOrigin)) return index;
        Sprite_DropLast(index);
        return -1;
    }
    const bool loaded = IsVectorFile(name) ? sprite->LoadVectorFile(name, xOrigin, yOrigin)
                                           : sprite->LoadFromFile(name, frames, collisionKind, transparent, smooth,
                                                                  xOrigin, yOrigin, !transparent);
    if (!loaded)
    {
        Sprite_DropLast(index);
        return -1;
    }
    Rebind(sprite, index);
    return index;
}

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch)
{
    if (!name) return -1;
    const bool download = IsDownload(name);
    if (!download && !FileExists(name))
    {
        PostExtFailure(name, -3);
        return -1;
    }
    if (!download && IsVectorFile(name))
    {
        // Read at once: only a failure is reported through the event.
        const int32_t index = Sprite_AddEmpty(nullptr);
        CSprite* sprite = Sprite_Get(index);
        if (!sprite || !sprite->LoadVectorFile(name, xOrigin, yOrigin))
        {
            if (sprite) Sprite_DropLast(index);
            PostExtFailure(name, -4);
            return -1;
        }
        Rebind(sprite, index);
        return index;
    }
    const size_t length = strlen(name);
    if (!download && length >= 5 && strcasecmp(name + length - 5, ".json") == 0)
    {
        // A skeleton: a request of the manager's queue whose files are read and
        // parsed off the frame, its atlas pages read and decoded as its frames.
        const int32_t index = Sprite_AddEmpty(nullptr);
        TextureLoadManager& m = g_TextureLoadManager;
        TextureLoadRequest* r = index >= 0 ? m.NewImageRequest(name, index, 1, xOrigin, yOrigin, prefetch) : nullptr;
        if (!r)
        {
            if (index >= 0) Sprite_DropLast(index);
            return -1;
        }
        r->decode = 1; // the pages are decoded on workers whatever prefetch says
        const int32_t id = r->id;
        m.ProcessRequest(r, true); // queued; the manager owns it from here
        auto* skeleton = new CSkeletonSprite();
        if (!skeleton->LoadFromFile(name, id))
        {
            delete skeleton;
            m.Lock();
            if (TextureLoadRequest* q = m.FindRequest(id)) q->state = 13;
            m.Unlock();
        }
        return index;
    }
    uint8_t* data = nullptr;
    int32_t size = 0;
    if (!download)
    {
        // Read now, so that a file that cannot be read fails at once.
        data = (uint8_t*)(LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size)
                                                        : LoadSave_ReadBundleFile(name, &size));
        if (!data || size <= 0)
        {
            MemMgr_Free(data);
            PostExtFailure(name, -4);
            return -1;
        }
    }
    const int32_t index = Sprite_AddEmpty(nullptr);
    TextureLoadManager& m = g_TextureLoadManager;
    TextureLoadRequest* r =
        index >= 0 ? m.NewImageRequest(name, index, frames < 1 ? 1 : frames, xOrigin, yOrigin, prefetch)
                   : nullptr;
    if (!r)
    {
        MemMgr_Free(data);
        if (index >= 0) Sprite_DropLast(index);
        return -1;
    }
    const int32_t id = r->id;
    m.ProcessRequest(r, true); // queued; the manager owns it from here
    if (!download)
    {
        FeedLoadRequest(data, size, id);
        return index;
    }
    auto* user = (int32_t*)MemMgr_Alloc(sizeof(int32_t));
    if (user) *user = id;
    if (!user || HTTP_Get(name, OnHttpImageExt, FreeHttpUserData, user, g_HttpConnectTimeout) < 0)
    {
        MemMgr_Free(user);
        FeedLoadRequest(nullptr, 0, id);
    }
    return index;
}

bool Sprite_Replace(int32_t index, const char* name, int32_t frames, int32_t collisionKind, bool transparent,
                    bool smooth, int32_t xOrigin, int32_t yOrigin)
{
    if (!name || index < 0 || index >= Sprite_SlotCount()) return false;
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) return false;
    if (IsDownload(name))
        return StartDownload(name, index, frames, collisionKind, transparent, smooth, xOrigin, yOrigin);
    if (strncmp(name, "data:", 5) != 0 && !FileExists(name)) return false;
    const bool ok = sprite->LoadFromFile(name, frames, collisionKind, transparent, smooth, xOrigin, yOrigin,
                                         !transparent);
    Rebind(sprite, index);
    Sprite_MarkInstancesForBBoxUpdate(index);
    return ok;
}

int32_t Sprite_Duplicate(int32_t index)
{
    CSprite* source = Sprite_Get(index);
    if (!source) return -1;
    const int32_t copy = Sprite_AddEmpty(nullptr);
    CSprite* sprite = Sprite_Get(copy);
    if (!sprite) return -1;
    sprite->CopyFrom(source);
    // A copy of archive frames gets pixels of its own, so that it can be changed.
    if (sprite->m_bitmapCount == 0 && sprite->m_numFrames > 0 && sprite->GenerateFrameBitmaps())
    {
        if (sprite->m_frameEntries && !sprite->m_ownsEntries)
        {
            MemMgr_Free((void*)sprite->m_frameEntries);
            sprite->m_frameEntries = nullptr;
            sprite->m_frameEntryCount = 0;
        }
        sprite->CreateFrameTextures(false, false);
        sprite->BuildFrameEntries();
        sprite->RebuildMasks();
    }
    Rebind(sprite, copy);
    return copy;
}

bool Sprite_Assign(int32_t destination, int32_t source)
{
    CSprite* from = Sprite_Get(source);
    CSprite* to = Sprite_Get(destination);
    if (!from || !to) return false;
    to->CopyFrom(from);
    Rebind(to, destination);
    return true;
}

void Sprite_MarkInstancesForBBoxUpdate(int32_t index)
{
    if (!g_CurrentRoom || !g_InstanceRooms.list) return;
    for (const bool deactivated : {false, true})
        for (CInstance* inst = g_InstanceRooms.list(g_CurrentRoom, deactivated)->head; inst; inst = inst->m_pNext)
        {
            const bool uses =
                inst->i_maskindex >= 0 ? inst->i_maskindex == index : inst->i_spriteindex == index;
            if (!uses) continue;
            inst->m_Instflags |= INSTANCE_BBOX_DIRTY;
            Instance_MarkMoved(inst);
        }
}

int32_t Sprite_MakePlaceholder(int32_t index)
{
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) return -1;
    const int32_t surface = GR_Surface_Create(64, 64, -1, 6);
    if (surface < 0) return -1;
    if (!GR_Surface_SetTarget(0, surface, -1))
    {
        GR_Surface_Free(surface, true);
        return -1;
    }
    GR_DrawCircle(false, 32, 32, 32);
    TBitmap* bitmap = GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64);
    if (bitmap)
    {
        sprite->CreateFromBitmap(bitmap, SPRITE_COLLISION_PRECISE, true, true, false, 0, 0, false);
        Rebind(sprite, index);
        delete bitmap;
    }
    GR_Surface_ResetTarget();
    GR_Surface_Free(surface, true);
    return bitmap ? index : -1;
}
