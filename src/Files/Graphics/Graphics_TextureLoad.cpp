// The texture-load manager (see the header).
//
// Index: [SECTION] requests and queues, [SECTION] page requests,
// [SECTION] group requests, [SECTION] loading and unloading groups.
#include "Files/Graphics/Graphics_TextureLoad.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/QOIF_Main.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Platform/JobManager.h"
#include "Platform/Words.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// Loads texture pages, whole texture groups and sprite images through three linked queues of
// requests, each request a small state machine that Process moves on by one step per call. An
// asynchronous request links itself into its queue in its first step (state 0); a synchronous one
// stays out of the queue and is stepped in a loop. Page reads and decodes answer through callbacks
// that carry a request id instead of a pointer, find the request again under the manager's lock
// and set the state that the next step picks up. A group request creates page requests and then
// watches the group's flags, which each page request refreshes as it ends.
TextureLoadManager g_TextureLoadManager;
// Hooks into the sprite code. exists, frameLoaded and releaseReader are tested for null before
// use, so an image request can still fail or be freed while those are not filled in.
TextureSprites g_TextureSprites;

namespace
{
// The user word of a callback: the request id, and (for decodes) the decoder
// kind in the low 3 bits, so that pixels arriving for a request that is gone
// are released by the codec that made them.
void* UserWord(int32_t id, int32_t kind)
{
    // Id 5 with kind 3 gives 5 * 8 + 3 = 43; IdOf takes 43 >> 3 = 5 and KindOfUser 43 & 7 = 3.
    // File reads pass kind 0, since they bring bytes and no pixels.
    return (void*)(uintptr_t)(((uint64_t)(uint32_t)id << 3) | (uint32_t)(kind & 7));
}
int32_t IdOf(void* user)
{
    return (int32_t)(uint32_t)((uintptr_t)user >> 3);
}
int32_t KindOfUser(void* user)
{
    return (int32_t)((uintptr_t)user & 7);
}

// Kinds 1..4 are the decoders' own (as DecodeTexture's); anything else is a block.
void FreePixels(int32_t kind, uint8_t* pixels)
{
    // The kind must be the one the pixels were decoded with: a codec's own memory goes back to
    // that codec, and a wrong kind would hand it to another allocator.
    if (kind >= 1 && kind <= 4)
        Graphics::ReleaseDecoded(kind, pixels);
    else
        MemMgr_Free(pixels);
}

int32_t NextId(uint32_t* counter)
{
    // Ids run from 0 to 0x7FFFFFFF and then start again at 0, so an id is never negative as an
    // int32_t.
    const int32_t id = (int32_t)*counter;
    *counter = *counter >= 0x7FFFFFFFu ? 0 : *counter + 1;
    return id;
}

// Holds the manager's lock for a scope. Methods that hold it call others that take it again
// (ProcessPageRequests calls StepPage, for one), which works because the mutex is recursive.
struct Guard
{
    TextureLoadManager& m;
    explicit Guard(TextureLoadManager& manager) : m(manager) { m.Lock(); }
    ~Guard() { m.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// A borrowed texture does not count as the page's own, the same rule the group flags follow, so a
// page showing a borrowed one is still read and gets its own.
bool OwnTexture(const CTexturePage* p)
{
    return p && p->texture && !p->borrowed;
}

void FreeData(TexturePageRequest* r)
{
    // The exchange leaves null behind, so a second call, such as the one in FreePageRequest after
    // a cancelled step, has nothing left to free twice.
    MemMgr_Free(r->data.exchange(nullptr));
    r->dataSize = 0;
}

void FreeDecoded(TexturePageRequest* r)
{
    // Relies on decoderKind, which StepPage sets in state 3 before the decoder starts, so it
    // matches the pixels that arrive later.
    FreePixels(r->decoderKind, r->pixels.exchange(nullptr));
}

// The request is done with its page: the group's flags follow what happened.
void Finish(TexturePageRequest* r)
{
    // The flags are refreshed before state 10, because a request in that state is removed and
    // freed by ProcessPageRequests or by the synchronous caller.
    GR_TextureGroup_UpdateStatus(r->page);
    r->state = 10;
}
} // namespace

// Tells whether a relative name stays below its folder. Null, empty, absolute names and names with
// a backslash are refused, and then each part between slashes is compared with "..": "a/../b" is
// refused, while "a..b/c" passes because its first part is four characters long.
bool TextureLoad_IsConfinedName(const char* name)
{
    if (!name || !name[0] || name[0] == '/' || strchr(name, '\\')) return false;
    for (const char* p = name; *p;)
    {
        const char* end = strchr(p, '/');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

// =============================================================================
// [SECTION] requests and queues
// =============================================================================

void TextureLoadManager::Init()
{
    // May be called again. While there is no mutex the manager stays uninitialised, Lock and
    // Unlock do nothing, and a later call can still succeed.
    if (m_initialised) return;
    m_mutex = g_pTextureLoadMutex;
    m_initialised = m_mutex != nullptr;
}

void TextureLoadManager::Lock()
{
    if (m_mutex) m_mutex->Lock();
}

void TextureLoadManager::Unlock()
{
    if (m_mutex) m_mutex->Unlock();
}

void TextureLoadManager::Shutdown()
{
    {
        // The lock covers the emptying of the three queues, so a callback that takes it sees
        // either the full lists or none. Each next pointer is read before its request is freed.
        Guard g(*this);
        for (TexturePageRequest* r = m_pageFirst; r;)
        {
            TexturePageRequest* next = r->next;
            FreePageRequest(r);
            r = next;
        }
        for (TextureGroupRequest* r = m_groupFirst; r;)
        {
            TextureGroupRequest* next = r->next;
            MemMgr_Free(r);
            r = next;
        }
        for (TextureLoadRequest* r = m_imageFirst; r;)
        {
            TextureLoadRequest* next = r->next;
            FreeImageRequest(r);
            r = next;
        }
        m_pageFirst = m_pageLast = nullptr;
        m_groupFirst = m_groupLast = nullptr;
        m_imageFirst = m_imageLast = nullptr;
        m_pageCount = m_groupCount = m_imageCount = 0;
    }
    // The settings start again with the next run; the mutex is the process's.
    m_automaticLoading = 1;
    m_debug = 0;
    m_async = 1;
    m_defaultSprite = -1;
    m_nextPageId = m_nextGroupId = m_nextImageId = 0;
}

// Makes a request that is in no queue yet; the caller passes it to ProcessPageRequest, whose first
// asynchronous step links it. The lock is needed for the shared id counter. Returns null when
// memory runs out.
TexturePageRequest* TextureLoadManager::NewPageRequest(int32_t page, bool prefetch)
{
    void* block = MemMgr_Alloc(sizeof(TexturePageRequest));
    if (!block) return nullptr;
    auto* r = new (block) TexturePageRequest();
    Guard g(*this);
    r->id = NextId(&m_nextPageId);
    r->page = page;
    r->prefetch = prefetch ? 1 : 0;
    return r;
}

TextureGroupRequest* TextureLoadManager::NewGroupRequest(int32_t group, bool prefetch)
{
    void* block = MemMgr_Alloc(sizeof(TextureGroupRequest));
    if (!block) return nullptr;
    auto* r = new (block) TextureGroupRequest();
    Guard g(*this);
    r->id = NextId(&m_nextGroupId);
    r->group = group;
    r->prefetch = prefetch ? 1 : 0;
    return r;
}

// Frees what the request still owns. The object was built with placement new in a MemMgr block, so
// its destructor is run by hand before the block goes back. The request must already be out of the
// queue, as nothing is unlinked here.
void TextureLoadManager::FreePageRequest(TexturePageRequest* r)
{
    if (!r) return;
    MemMgr_Free(r->fileName);
    FreeData(r);
    FreeDecoded(r);
    r->~TexturePageRequest();
    MemMgr_Free(r);
}

// Takes no lock itself: the caller must hold it, and keep it for as long as the result is used.
// Synchronous requests are not found, as they are not in the list.
TexturePageRequest* TextureLoadManager::FindPage(int32_t id)
{
    for (TexturePageRequest* r = m_pageFirst; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// True while an unfinished request for the page is queued. With prefetchOnly a plain load does not
// count, because it would end without the upload that the caller wants.
bool TextureLoadManager::HasPageRequest(int32_t page, bool prefetchOnly)
{
    Guard g(*this);
    for (TexturePageRequest* r = m_pageFirst; r; r = r->next)
        if (r->page == page && r->state != 10 && (r->prefetch || !prefetchOnly)) return true;
    return false;
}

bool TextureLoadManager::HasGroupRequest(int32_t group, bool prefetchOnly)
{
    Guard g(*this);
    for (TextureGroupRequest* r = m_groupFirst; r; r = r->next)
        if (r->group == group && r->state != 4 && (r->prefetch || !prefetchOnly)) return true;
    return false;
}

// Only marks the requests. Each one ends at a later step that looks at the mark, so memory that a
// read or decode may still be using is not freed here.
void TextureLoadManager::CancelPageRequests(int32_t page, bool alsoGroups)
{
    Guard g(*this);
    for (TexturePageRequest* r = m_pageFirst; r; r = r->next)
        if (r->page == page) r->cancelled = 1;
    if (!alsoGroups) return;
    const CTexturePage* p = GR_Texture_GetEntry(page);
    if (!p) return;
    for (TextureGroupRequest* r = m_groupFirst; r; r = r->next)
        if (r->group == p->group) r->cancelled = 1;
}

void TextureLoadManager::CancelGroupRequests(int32_t group, bool alsoPages)
{
    Guard g(*this);
    for (TextureGroupRequest* r = m_groupFirst; r; r = r->next)
        if (r->group == group) r->cancelled = 1;
    TextureGroupInfo* info = GR_TextureGroup_Get(group);
    if (!alsoPages || !info) return;
    for (int32_t i = 0; i < info->pageCount; ++i)
        for (TexturePageRequest* r = m_pageFirst; r; r = r->next)
            if (r->page == info->pages[i]) r->cancelled = 1;
}

// Pages go before groups, so a group request sees in the same call the flags changed by a page
// that has just ended.
void TextureLoadManager::Process()
{
    ProcessPageRequests();
    ProcessImageRequests();
    ProcessGroupRequests();
}

void TextureLoadManager::ProcessPageRequests()
{
    Guard g(*this);
    for (TexturePageRequest* r = m_pageFirst; r;)
    {
        // Read before the step, because r may be freed below. The two assignments that unlink it
        // also move the head or the tail when r is the first or last request.
        TexturePageRequest* next = r->next;
        if (r->state != 10) StepPage(r, true);
        if (r->state == 10)
        {
            (r->previous ? r->previous->next : m_pageFirst) = r->next;
            (r->next ? r->next->previous : m_pageLast) = r->previous;
            --m_pageCount;
            FreePageRequest(r);
        }
        r = next;
    }
}

void TextureLoadManager::ProcessGroupRequests()
{
    Guard g(*this);
    for (TextureGroupRequest* r = m_groupFirst; r;)
    {
        TextureGroupRequest* next = r->next;
        bool ended = false;
        if (r->state != 4) StepGroup(r, true, &ended);
        if (r->state == 4)
        {
            (r->previous ? r->previous->next : m_groupFirst) = r->next;
            (r->next ? r->next->previous : m_groupLast) = r->previous;
            --m_groupCount;
            MemMgr_Free(r);
        }
        r = next;
    }
}

// =============================================================================
// [SECTION] page requests
// =============================================================================

void TextureLoadManager::OnFileLoaded(void* data, int32_t size, void* user)
{
    // Takes over the loaded block. Bytes for a request that is gone or no longer waiting in state
    // 2 are freed here, as nobody else would do it.
    TextureLoadManager& m = g_TextureLoadManager;
    Guard g(m);
    TexturePageRequest* r = m.FindPage(IdOf(user));
    if (!r || r->state != 2)
    {
        MemMgr_Free(data);
        return;
    }
    if (data && size > 0)
    {
        r->data = (uint8_t*)data;
        r->dataSize = size;
        // A prefetch goes to state 3, where the image is decoded ahead of its upload; a plain load
        // goes straight to state 5, where the texture is made from the file's bytes.
        r->state = r->prefetch ? 3 : 5;
        return;
    }
    MemMgr_Free(data);
    r->state = 12;
}

void TextureLoadManager::OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* user)
{
    TextureLoadManager& m = g_TextureLoadManager;
    Guard g(m);
    TexturePageRequest* r = m.FindPage(IdOf(user));
    // A request that is gone cannot tell which codec made the pixels, so the kind comes from the
    // user word. The request's data stays in place: state 6 needs the file's bytes as well as the
    // pixels.
    if (!r || r->state != 4)
    {
        FreePixels(KindOfUser(user), pixels);
        return;
    }
    if (pixels && width > 0 && height > 0)
    {
        r->pixels = pixels;
        r->width = width;
        r->height = height;
        r->state = 6;
        return;
    }
    FreePixels(KindOfUser(user), pixels);
    r->state = 13;
}

// Gets the bytes of a page from a buffer, the save area or the bundle, in that order of choice,
// and leaves the request in state 3 or 5 with data, in 2 when waiting, or in 12 when nothing could
// be had. A synchronous run goes to 5 even for a prefetch, since it cannot wait for a decoder.
void TextureLoadManager::ReadPageFile(TexturePageRequest* r, bool async)
{
    CTexturePage* p = r->pageRecord;
    char name[260];
    int n;
    TextureGroupInfo* g = GR_TextureGroup_Get(p->group);
    if (g && g->loadType == 3)
    {
        // Groups added at run time name their own sources: a buffer's bytes are
        // copied (only as far as the buffer reaches), a file is read below.
        const int32_t k = p->groupSlot;
        // The slot is checked against the page count before either source list is read. A slot out
        // of range, or a group without that list, gives -1 and null and so ends in state 12.
        const int32_t buffer = k >= 0 && k < g->pageCount && g->sourceBuffers ? g->sourceBuffers[k] : -1;
        const char* file = k >= 0 && k < g->pageCount && g->sourceFiles ? g->sourceFiles[k] : nullptr;
        if (buffer >= 0)
        {
            IBuffer* b = Buffer_Get(buffer);
            const uint32_t bytes = b ? std::min(b->UsedSize(), b->Size()) : 0;
            r->data = bytes ? (uint8_t*)MemMgr_AllocNoClear(bytes) : nullptr;
            if (!r->data)
            {
                r->state = 12;
                return;
            }
            memcpy(r->data, b->Data(), bytes);
            r->dataSize = (int32_t)bytes;
            r->state = async && r->prefetch ? 3 : 5;
            return;
        }
        if (!file)
        {
            r->state = 12;
            return;
        }
        n = snprintf(name, sizeof name, "%s", file);
    }
    else if (g && g->directory && g->directory[0])
        n = snprintf(name, sizeof name, "%s/%s_%d%s", g->directory, g->name, p->groupSlot, g->extension);
    else if (g)
        n = snprintf(name, sizeof name, "%s_%d%s", g->name, p->groupSlot, g->extension);
    else
        n = snprintf(name, sizeof name, "texture_%d.vxtex", p->archiveIndex);
    // snprintf returns the length it wanted, so 260 or more means the name was cut and might match
    // another file. A group with directory "tex", name "boss" and extension ".png" gives
    // "tex/boss_2.png" for slot 2; a page without a group uses its archive index.
    if (n < 0 || (size_t)n >= sizeof name || !TextureLoad_IsConfinedName(name))
    {
        g_ConsoleOutput.Output("Texture page %d: the file name \"%s\" leaves the game's folders; not read\n",
                               r->page, name);
        r->state = 12;
        return;
    }
    const size_t len = strlen(name);
    // The copy serves the messages printed later, which print an empty name without it, so failing
    // to allocate it does not stop the load.
    r->fileName = (char*)MemMgr_Alloc(len + 1);
    if (r->fileName) memcpy(r->fileName, name, len + 1);
    int32_t size = 0;
    char* data = nullptr;
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &size);
    else if (async)
    {
        // Set before the call: OnFileLoaded drops bytes for a request that is not in state 2, and
        // setting it afterwards would overwrite the state the callback chose.
        r->state = 2;
        // The bundle read calls back before it returns (under this mutex, which
        // is recursive); a refusal leaves the request waiting for nothing.
        if (!LoadSave_LoadFileWithCallback(name, &TextureLoadManager::OnFileLoaded, UserWord(r->id, 0)))
            r->state = 12;
        return;
    }
    else
        data = LoadSave_ReadBundleFile(name, &size);
    if (!data || size <= 0)
    {
        MemMgr_Free(data);
        r->state = 12;
        return;
    }
    r->data = (uint8_t*)data;
    r->dataSize = size;
    r->state = async && r->prefetch ? 3 : 5;
}

// Turns the file's bytes into the page's texture and fills in the page's sizes. On success the
// texture owns the bytes. When no texture was created they stay with the request and are freed
// along with it.
bool TextureLoadManager::MakePageTexture(TexturePageRequest* r)
{
    CTexturePage* p = r->pageRecord;
    uint8_t* data = r->data;
    const int32_t size = r->dataSize;
    if (Graphics::g_TextureDebugLevel >= 1)
        g_ConsoleOutput.Output("Loaded texture - %s - %d(%08x)\n", r->fileName ? r->fileName : "", size, size);
    TextureInfo info;
    CTexture* t = Graphics::CreateTextureFromFileData(data, (uint32_t)size, &info, 6, false);
    if (!t) return false;
    if (info.width <= 0 || info.height <= 0)
    {
        // No format reads a size from the data: such a page would upload nothing
        // and still count as loaded, so it fails instead.
        r->data = nullptr; // freed with the texture
        r->dataSize = 0;
        Graphics::FreeTexture(t);
        g_ConsoleOutput.Output("Texture page %d: \"%s\" is no image that can be read\n", r->page,
                               r->fileName ? r->fileName : "");
        return false;
    }
    // Cleared because the texture owns the block from here on; FreePageRequest would otherwise
    // free it a second time.
    r->data = nullptr; // the texture's source data now
    r->dataSize = 0;
    t->m_page = r->page;
    const int32_t w = info.width > 0 ? info.width : p->width, h = info.height > 0 ? info.height : p->height;
    p->width = (uint16_t)w;
    p->height = (uint16_t)h;
    // The device size can differ from the image size, so it is taken from the texture when that
    // has one. The texel size follows from it: a device width of 1024 gives 1/1024, and a width of
    // 0 gives 1 instead of a division by zero.
    p->deviceWidth = (uint16_t)(t->m_width > 0 ? t->m_width : w);
    p->deviceHeight = (uint16_t)(t->m_height > 0 ? t->m_height : h);
    p->texelWidth = p->deviceWidth ? 1.0f / p->deviceWidth : 1.0f;
    p->texelHeight = p->deviceHeight ? 1.0f / p->deviceHeight : 1.0f;
    p->texture = t;
    p->borrowed = 0;
    p->failed = 0;
    if (p->mipLevels)
    {
        t->m_flags |= 0x10;
        t->m_mipLevels = p->mipLevels;
    }
    return true;
}

// One step; the result is that of the step that ends the request.
bool TextureLoadManager::StepPage(TexturePageRequest* r, bool async)
{
    Guard g(*this);
    // Read before the switch, so it is null during state 0, which looks the record up; the later
    // states use it.
    CTexturePage* p = r->pageRecord;
    const int32_t state = r->state;
    auto done = [&](int32_t next)
    {
        r->state = next;
        return false;
    };
    auto loadedOrPrefetch = [&] { return r->prefetch ? 7 : 8; };
    switch (state)
    {
    case 0:
        r->pageRecord = GR_Texture_GetEntry(r->page);
        r->state = r->pageRecord ? 1 : 11;
        if (async)
        {
            // Only an asynchronous request joins the queue, even one already in state 11, so that
            // ProcessPageRequests can end and free it. A synchronous one is freed by its caller.
            r->previous = m_pageLast;
            (m_pageLast ? m_pageLast->next : m_pageFirst) = r;
            m_pageLast = r;
            ++m_pageCount;
        }
        return false;
    case 1:
        if (r->cancelled) return done(9);
        if (!p) return done(11);
        if (OwnTexture(p)) return done(loadedOrPrefetch());
        // A new try clears the mark of an earlier failure, which would otherwise still fail the
        // group when its flags are next worked out.
        p->failed = 0;
        ReadPageFile(r, async);
        return false;
    case 2:
    case 4:
        // Waiting for a callback; a synchronous run never waits.
        if (!async) return done(state == 2 ? 12 : 13);
        // A cancelled request stays here until its callback has come; the mark is looked at in the
        // state that follows, where the bytes and pixels can be freed.
        return false;
    case 3:
    {
        if (r->cancelled)
        {
            FreeData(r);
            return done(9);
        }
        if (!p) return done(11);
        if (OwnTexture(p))
        {
            FreeData(r);
            return done(loadedOrPrefetch());
        }
        const uint8_t* d = r->data;
        const int32_t n = r->dataSize;
        if (!d || n <= 0) return done(12);
        // The first four bytes as a little-endian word pick the decoder: a PNG's 89 50 4E 47 reads
        // as 0x474E5089. For JPEG only the low three bytes (FF D8 FF) are compared, as the fourth
        // varies between files. Fewer than four bytes give 0, which matches none.
        const uint32_t w = n >= 4 ? Words_ReadU32(d) : 0;
        using Start = bool (*)(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t);
        Start start = nullptr;
        int32_t kind = -1;
        if (w == 0x38464947u)
            kind = 3, start = ReadGIF_Async;
        else if (w == 0x474E5089u)
            kind = 1, start = ReadPNG_Async;
        else if (w == 0x716F6966u || w == 0x716F7A32u)
            kind = 2, start = ReadQOIF_Async;
        else if ((w & 0xFFFFFFu) == 0xFFD8FFu)
            kind = 4, start = ReadJPEG_Async;
        else if (w == 0x5CA1AB13u)
            kind = 5;
        r->decoderKind = kind;
        // Data without a decoder here goes on to state 5, where the texture is made from the bytes
        // alone.
        if (!start) return done(5);
        // The state is 4 before the job exists: its callback may come at once.
        r->state = 4;
        // If the decoder does not start, no callback will come, so the request falls back to
        // making the texture from the bytes instead of waiting in state 4.
        if (!start(d, n, &TextureLoadManager::OnImageDecoded, UserWord(r->id, kind), -1, 1)) r->state = 5;
        return false;
    }
    case 5:
    case 6:
    {
        if (r->cancelled)
        {
            FreeData(r);
            FreeDecoded(r);
            return done(9);
        }
        if (!p) return done(11);
        // Another request for the same page, such as a plain load beside a prefetch, may have
        // given it a texture in the meantime. Making a second one would overwrite the pointer to
        // the first.
        if (OwnTexture(p))
        {
            FreeData(r);
            FreeDecoded(r);
            return done(state == 5 ? loadedOrPrefetch() : 8);
        }
        if (!r->data || r->dataSize <= 0) return done(12);
        if (!MakePageTexture(r)) return done(12);
        if (state == 5) return done(loadedOrPrefetch());
        // The texture has to exist before the decoded pixels can be put into it. The request then
        // skips state 7, since the upload is already done.
        Graphics::UploadPixels(p->texture, r->pixels, r->width, r->height);
        FreeDecoded(r);
        return done(8);
    }
    case 7:
        if (r->cancelled) return done(9);
        if (OwnTexture(p)) Graphics::PrefetchTexture(p->texture);
        return done(8);
    case 8:
    case 9: Finish(r); return true;
    case 11:
    case 12:
    case 13:
        // A page whose file or image could not be had is failed, so that a group
        // waiting for it ends instead of waiting for ever.
        if (state != 11 && p) p->failed = -1;
        Finish(r);
        return false;
    default: return false;
    }
}

bool TextureLoadManager::ProcessPageRequest(TexturePageRequest* r, bool async)
{
    if (!r) return false;
    if (async) return StepPage(r, true);
    bool result = false;
    // A synchronous prefetch takes five steps: 0, 1, 5, 7, 8 and then 10. The limit of 64 only
    // stops a request that makes no progress. The result is that of the last step, so a failed
    // page gives false.
    for (int guard = 0; r->state != 10 && guard < 64; ++guard)
        result = StepPage(r, false);
    return result;
}

// =============================================================================
// [SECTION] group requests
// =============================================================================

bool TextureLoadManager::StepGroup(TextureGroupRequest* r, bool async, bool* ended)
{
    Guard lock(*this);
    TextureGroupInfo* g = GR_TextureGroup_Get(r->group);
    *ended = false;
    switch (r->state)
    {
    case 0:
    {
        r->state = 1;
        if (!g)
            r->state = 5;
        else
            for (int32_t i = 0; i < g->pageCount; ++i)
            {
                const int32_t page = g->pages[i];
                if (!GR_Texture_GetEntry(page))
                {
                    // Such a group could never become loaded.
                    g_ConsoleOutput.Output("Texture group \"%s\" lists texture page %d, which does not exist; "
                                           "the group is not loaded\n",
                                           g->name, page);
                    g->failed = 1;
                    r->state = 6;
                    continue;
                }
                TexturePageRequest* pr = NewPageRequest(page, r->prefetch != 0);
                // With async the page request only joins its queue here and ProcessPageRequests
                // finishes it later; without it the page has run to its end when the call returns,
                // and its request is freed on the spot.
                if (!pr) continue;
                ProcessPageRequest(pr, async);
                if (!async) FreePageRequest(pr);
            }
        // Works out the flags at once, so a group whose pages all have textures, or one with no
        // pages, counts as loaded without waiting for a page to end. Skipped in state 6: the
        // recomputation would clear the failed flag set above for a missing page.
        if (g && r->state == 1) GR_TextureGroup_Prefetch(r->group);
        if (async)
        {
            r->previous = m_groupLast;
            (m_groupLast ? m_groupLast->next : m_groupFirst) = r;
            m_groupLast = r;
            ++m_groupCount;
        }
        return true;
    }
    case 1:
        if (r->cancelled)
            r->state = 3;
        else if (!g)
            r->state = 5;
        else if (g->failed)
            r->state = 6;
        else if (g->loaded && (!r->prefetch || g->fetched))
            r->state = 2;
        return true;
    case 2:
    case 3:
        r->state = 4;
        *ended = true;
        return true;
    case 5:
    case 6:
        r->state = 4;
        *ended = true;
        return false;
    default: return true;
    }
}

bool TextureLoadManager::ProcessGroupRequest(TextureGroupRequest* r, bool async)
{
    if (!r) return false;
    bool ended = false;
    if (async) return StepGroup(r, true, &ended);
    // Goes through states 0 and 1 and then an end state. The result is worked out from the group's
    // flags below, not from the last step.
    for (int guard = 0; r->state != 4 && guard < 64; ++guard)
    {
        const int32_t before = r->state;
        StepGroup(r, false, &ended);
        // Every page ran to its end already: a group still waiting would wait
        // for ever, so it ends as failed.
        if (before == 1 && r->state == 1) r->state = 6;
    }
    TextureGroupInfo* g = GR_TextureGroup_Get(r->group);
    return r->cancelled || (g && g->loaded && (!r->prefetch || g->fetched));
}

// =============================================================================
// [SECTION] loading and unloading groups
// =============================================================================

bool TextureLoadManager::LoadGroup(int32_t group, bool prefetch, bool async)
{
    TextureGroupInfo* g = GR_TextureGroup_Get(group);
    if (!g)
    {
        g_ConsoleOutput.Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == 0)
    {
        g_ConsoleOutput.Output("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with "
                               "texturegroup_load() - \"%s\" is of type Default\n",
                               g->name);
        // Such a group comes with the game and is marked loaded from the start, so the call prints
        // a message and still reports success.
        return true;
    }
    if (g->loaded && (!prefetch || g->fetched)) return true;
    // A queued prefetch also covers a plain load, but a queued plain load does not cover a
    // prefetch, which then gets its own request. False here means that the group is not ready yet,
    // not that it failed.
    if (HasGroupRequest(group, prefetch)) return false;
    TextureGroupRequest* r = NewGroupRequest(group, prefetch);
    if (!r) return false;
    // The request now belongs to the queue and ProcessGroupRequests frees it. The synchronous one
    // below was never linked, so it is freed here.
    if (async) return ProcessGroupRequest(r, true);
    ProcessGroupRequest(r, false);
    // Looked up again instead of keeping the earlier pointer, because GR_TextureGroup_Alloc can
    // move the array of groups.
    g = GR_TextureGroup_Get(group);
    const bool result = g && g->loaded && (!prefetch || g->fetched);
    MemMgr_Free(r);
    return result;
}

bool TextureLoadManager::UnloadGroup(int32_t group)
{
    TextureGroupInfo* g = GR_TextureGroup_Get(group);
    if (!g)
    {
        g_ConsoleOutput.Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n",
                               group);
        return false;
    }
    if (g->loadType == 0)
    {
        g_ConsoleOutput.Output(
            "TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n", g->name);
        return false;
    }
    // Comes first, so that a read or decode still under way ends as cancelled instead of giving a
    // page a texture again after the loop below has freed it.
    CancelGroupRequests(group, true);
    // Draws already batched go out while their textures still exist.
    GR_Batch_Flush();
    for (int32_t i = 0; i < g->pageCount; ++i)
        if (CTexturePage* p = GR_Texture_GetEntry(g->pages[i]))
        {
            if (p->texture && !p->borrowed) Graphics::FreeTexture(p->texture);
            // A borrowed texture is let go without being freed, as it belongs to someone else.
            p->texture = nullptr;
            p->borrowed = 0;
            g->loaded = 0;
            if (p->archiveIndex == -1) p->inUse = 0;
        }
    // With the textures gone, this sets the group's loaded and fetched flags back to 0 if it has
    // pages.
    GR_TextureGroup_Prefetch(group);
    return true;
}

// =============================================================================
// [SECTION] image requests
// =============================================================================

TextureLoadRequest* TextureLoadManager::NewImageRequest(const char* fileName, int32_t sprite, int32_t frames,
                                                        int32_t xOrigin, int32_t yOrigin, bool prefetch)
{
    void* block = MemMgr_Alloc(sizeof(TextureLoadRequest));
    if (!block) return nullptr;
    auto* r = new (block) TextureLoadRequest();
    const size_t n = fileName ? strlen(fileName) : 0;
    // A null name is stored as an empty string, so the event posted at the end has text to carry.
    r->fileName = (char*)MemMgr_Alloc(n + 1);
    if (!r->fileName)
    {
        FreeImageRequest(r);
        return nullptr;
    }
    if (n) memcpy(r->fileName, fileName, n);
    r->fileName[n] = 0;
    Guard g(*this);
    r->id = NextId(&m_nextImageId);
    r->sprite = sprite;
    r->frames = frames < 0 ? 0 : frames;
    r->xOrigin = xOrigin;
    r->yOrigin = yOrigin;
    r->prefetch = prefetch ? 1 : 0;
    return r;
}

// Copes with a request at any stage, including one whose per-frame arrays were only partly
// allocated, which is why each array is tested before it is indexed. frameKinds is read just for a
// frame that has pixels, to return them to the right codec.
void TextureLoadManager::FreeImageRequest(TextureLoadRequest* r)
{
    if (!r) return;
    MemMgr_Free(r->fileName);
    MemMgr_Free(r->data.exchange(nullptr));
    if (uint8_t* pixels = r->pixels.exchange(nullptr)) FreePixels(r->decoderKind, pixels);
    for (int32_t i = 0; i < r->frameFileCount; ++i)
    {
        MemMgr_Free(r->frameFiles[i]);
        if (r->frameData) MemMgr_Free(r->frameData[i]);
        if (r->framePixels && r->framePixels[i]) FreePixels(r->frameKinds[i], r->framePixels[i]);
    }
    MemMgr_Free(r->frameFiles);
    MemMgr_Free(r->frameData);
    MemMgr_Free(r->frameSizes);
    MemMgr_Free(r->framePixels);
    MemMgr_Free(r->frameWidths);
    MemMgr_Free(r->frameHeights);
    MemMgr_Free(r->frameKinds);
    if (r->reader && g_TextureSprites.releaseReader) g_TextureSprites.releaseReader(r->reader);
    r->~TextureLoadRequest();
    MemMgr_Free(r);
}

bool TextureLoad_AddFrameFile(TextureLoadRequest* r, const char* name)
{
    if (!r || !name) return false;
    auto** grown = (char**)MemMgr_ReAlloc(r->frameFiles, sizeof(char*) * (size_t)(r->frameFileCount + 1));
    if (!grown) return false;
    // Stored at once, as the old array may have moved. If the copy of the name then fails, the
    // count has not grown: with 2 files the array has room for 3, and the third slot is never
    // read.
    r->frameFiles = grown;
    const size_t n = strlen(name);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (!copy) return false;
    memcpy(copy, name, n + 1);
    r->frameFiles[r->frameFileCount++] = copy;
    return true;
}

namespace
{
// State 2: the per-frame arrays, then every frame file read (save area now, the
// bundle through its callback, each arriving at the sprite subsystem's frame-read
// callback); a job waits for them. False when nothing could be allocated.
bool ReadFrameFiles(TextureLoadRequest* r)
{
    const int32_t n = r->frameFileCount;
    r->frameData = (uint8_t**)MemMgr_Alloc(sizeof(uint8_t*) * (size_t)n);
    r->frameSizes = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    r->framePixels = (uint8_t**)MemMgr_Alloc(sizeof(uint8_t*) * (size_t)n);
    r->frameWidths = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    r->frameHeights = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    r->frameKinds = (int32_t*)MemMgr_Alloc(sizeof(int32_t) * (size_t)n);
    if (!r->frameData || !r->frameSizes || !r->framePixels || !r->frameWidths || !r->frameHeights || !r->frameKinds)
        return false;
    // Set to the full count before the first read, since a callback can come inside the loop.
    // Every frame that gets no callback is taken off here: of 3 files with one refused name, 2 are
    // left pending. Its context is freed here too, as no callback will receive it.
    r->pending.store(n);
    for (int32_t i = 0; i < n; ++i)
    {
        const char* name = r->frameFiles[i];
        auto* context = (TextureFrameContext*)MemMgr_Alloc(sizeof(TextureFrameContext));
        // A name from the file stays inside the save area and the bundle.
        const bool confined = TextureLoad_IsConfinedName(name);
        if (!context || !confined)
        {
            MemMgr_Free(context);
            r->pending.fetch_sub(1);
            continue;
        }
        *context = {r->id, i, -1};
        if (LoadSave_SaveFileExists(name))
        {
            int32_t length = 0;
            char* bytes = LoadSave_ReadSaveFile(name, &length);
            if (bytes && length > 0)
                g_TextureSprites.frameLoaded(bytes, length, context);
            else
            {
                MemMgr_Free(bytes);
                MemMgr_Free(context);
                r->pending.fetch_sub(1);
            }
        }
        else if (!LoadSave_BundleFileExists(name) ||
                 !LoadSave_LoadFileWithCallback(name, g_TextureSprites.frameLoaded, context))
        {
            MemMgr_Free(context);
            r->pending.fetch_sub(1);
        }
    }
    return true;
}

// State 4: a decode per frame that holds bytes, under one task token that the
// job making the request ready waits for; false when that job could not be queued.
bool DecodeFrames(TextureLoadRequest* r)
{
    using Start = bool (*)(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t);
    r->taskToken = g_pJobManager ? g_pJobManager->CreateTaskToken() : -1;
    for (int32_t i = 0; i < r->frameFileCount; ++i)
    {
        const uint8_t* d = r->frameData[i];
        const int32_t n = r->frameSizes[i];
        // Four bytes are needed to tell the formats apart. A frame whose read failed has no data
        // and is passed over, without stopping the others.
        if (!d || n < 4) continue;
        Start start = nullptr;
        int32_t kind = -1;
        if (memcmp(d, "GIF8", 4) == 0) start = ReadGIF_Async, kind = 3;
        else if (d[0] == 0x89 && memcmp(d + 1, "PNG", 3) == 0) start = ReadPNG_Async, kind = 1;
        else if (memcmp(d, "fioq", 4) == 0 || memcmp(d, "2zoq", 4) == 0) start = ReadQOIF_Async, kind = 2;
        else if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) start = ReadJPEG_Async, kind = 4;
        if (!start) continue; // made from its bytes when the sprite is made (raw, ASTC)
        auto* context = (TextureFrameContext*)MemMgr_Alloc(sizeof(TextureFrameContext));
        if (!context) continue;
        *context = {r->id, i, kind};
        // A decoder that did not start will not call back, so the context is still owned here and
        // must be freed.
        if (!start(d, n, g_TextureSprites.frameDecoded, context, r->taskToken, 0)) MemMgr_Free(context);
    }
    // The final job is queued with the token as its dependency, so it runs after the frame
    // decodes. The token is released only after that. With no job manager both values are -1 and
    // the function returns false.
    const int32_t token = r->taskToken;
    // The job gets the id and not the pointer, because the request may be freed while the job is
    // queued; FindRequest then gives null.
    void* argument = (void*)(intptr_t)r->id;
    const int64_t job = g_pJobManager ? g_pJobManager->SubmitJob(g_TextureSprites.framesDecoded, nullptr, argument,
                                                                 -1, token >= 0 ? &token : nullptr, token >= 0 ? 1 : 0)
                                      : -1;
    if (token >= 0) g_pJobManager->ReleaseTaskToken(token);
    return job >= 0;
}
} // namespace

// The lock is released on return, so a caller that goes on using the request must hold the
// manager's lock itself; otherwise ProcessImageRequests could free it.
TextureLoadRequest* TextureLoadManager::FindRequest(int32_t id)
{
    Guard g(*this);
    for (TextureLoadRequest* r = m_imageFirst; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Only sets the mark. StepImage turns it into state 8, which posts the aborted status, once the
// request is in a state that no callback or job is working on.
void TextureLoadManager::AbortImageRequest(int32_t sprite)
{
    Guard g(*this);
    for (TextureLoadRequest* r = m_imageFirst; r; r = r->next)
        if (r->sprite == sprite) r->aborted = 1;
}

void TextureLoadManager::ProcessImageRequests()
{
    Guard g(*this);
    for (TextureLoadRequest* r = m_imageFirst; r;)
    {
        TextureLoadRequest* next = r->next;
        if (r->state != 11) StepImage(r, true);
        if (r->state == 11)
        {
            (r->previous ? r->previous->next : m_imageFirst) = r->next;
            (r->next ? r->next->previous : m_imageLast) = r->previous;
            --m_imageCount;
            FreeImageRequest(r);
        }
        r = next;
    }
}

// States 2 and 4 start the frame reads and decodes, 6 hands the result to the sprite, 7 is
// success, 8 aborted, 9 cancelled, 10 and 11 the end, and 12 to 15 are failures. States 7 and 8
// return true. A cancelled request ends without posting an event.
bool TextureLoadManager::StepImage(TextureLoadRequest* r, bool async)
{
    const auto post = [&](double status)
    {
        AsyncEvent_Post(AsyncMap_Create(4, "filename", 0.0, r->fileName, "id", (double)r->sprite,
                                        (const char*)nullptr, "http_status", (double)r->httpStatus,
                                        (const char*)nullptr, "status", status, (const char*)nullptr),
                        ASYNC_EVENT_SPRITE);
    };
    const int32_t s = r->state;
    // A sprite deleted while its data was on the way ends aborted, whatever came.
    if ((s == 6 || s == 12 || s == 13 || s == 14) && r->aborted) r->state = 8;
    // The state is read again because the line above may have changed it: a request in 13 whose
    // sprite was deleted runs case 8 and posts -2 instead of -4.
    switch ((int32_t)r->state)
    {
    case 0:
        r->state = 1;
        if (async)
        {
            r->previous = m_imageLast;
            (m_imageLast ? m_imageLast->next : m_imageFirst) = r;
            m_imageLast = r;
            ++m_imageCount;
        }
        return false;
    case 2:
        if (r->cancelled) r->state = 9;
        else if (r->aborted) r->state = 8;
        else if (!r->reader || r->frameFileCount <= 0 || !g_TextureSprites.frameLoaded)
            r->state = 12;
        else if (!ReadFrameFiles(r))
            r->state = 13;
        else
        {
            // Set before the job is queued, since the job could run at once and this assignment
            // would then overwrite the state it had set. State 5 below is set early for the same
            // reason.
            r->state = 3;
            if (!g_pJobManager || g_pJobManager->SubmitJob(g_TextureSprites.framesRead, nullptr,
                                                           (void*)(intptr_t)r->id) < 0)
                r->state = 13;
        }
        return false;
    case 4:
        if (r->cancelled) r->state = 9;
        else if (r->aborted) r->state = 8;
        else if (!r->reader || r->frameFileCount <= 0)
            r->state = 12;
        else
        {
            r->state = 5;
            if (!DecodeFrames(r)) r->state = 14;
        }
        return false;
    case 6:
        if (r->cancelled)
            r->state = 9;
        else if (!g_TextureSprites.exists || !g_TextureSprites.exists(r->sprite))
            r->state = 12;
        else
            r->state = g_TextureSprites.finishLoad(r) ? 7 : 15;
        return false;
    case 7:
        post(0);
        r->succeeded = 1;
        r->state = 11;
        return true;
    case 8:
        post(-2);
        r->state = 11;
        return true;
    case 9: r->state = 11; return false;
    case 12:
    case 13:
    case 14:
    case 15:
        // States 12, 13, 14 and 15 give the statuses -3, -4, -5 and -6. Success posts 0 and an
        // aborted request -2.
        post(-3 - (r->state - 12));
        r->state = 10;
        return false;
    case 10: r->state = 11; return false;
    default: // 1, 3, 5: a read, a download, a decode or a job has it
        return false;
    }
}

bool TextureLoadManager::ProcessRequest(TextureLoadRequest* r, bool async)
{
    if (!r) return false;
    Guard g(*this);
    if (async) return StepImage(r, true);
    // Synchronously only as far as the request can go without its callbacks.
    bool result = false;
    // Stops when a step leaves the state as it was, which means that the request waits for a
    // callback or a job. A new request goes from 0 to 1 and stops there. An earlier true is kept
    // by the or, so the last step cannot hide it.
    for (int32_t last = -1; r->state != 11 && r->state != last;)
    {
        last = r->state;
        result = StepImage(r, false) || result;
    }
    return result;
}
