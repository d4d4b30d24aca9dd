// Skeleton sprite data (see Sprite_Skeleton.h).
#include "Files/Sprite/Sprite_Skeleton.h"

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics/JPEG_Main.h"
#include "Files/Graphics/PNG_Main.h"
#include "Files/Graphics/QOIF_Main.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"
#include "Spine/Spine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <type_traits>
#include <vector>

SkeletonPendingPages Skeleton_PendingPages = {};
void Skeleton_RecordRequestPage(void* request, SpAtlasPage* page, const char* path);

namespace
{
std::string g_error;
bool g_disposing = false;

// The runtime reaches the engine through these from before main.
struct InstallCallbacks
{
    InstallCallbacks()
    {
        Spine_SetCallbacks({Skeleton_CreatePageTexture, Skeleton_DisposePageTexture, vxEvent_Create, vxEvent_Dispose});
    }
} g_install;

SkeletonPageTexture* NewPageRecord(const TPageEntry* entry, int32_t texture)
{
    auto* r = (SkeletonPageTexture*)MemMgr_Alloc(sizeof(SkeletonPageTexture));
    if (!r) return nullptr;
    r->entry = entry;
    r->texture = texture;
    r->borrowed = 0;
    return r;
}

bool ReadNamedFile(const char* name, std::vector<uint8_t>* out)
{
    // Names from an atlas or a game stay inside the save area and the bundle.
    if (!name || !*name || !TextureLoad_IsConfinedName(name)) return false;
    int32_t length = 0;
    char* bytes = nullptr;
    if (LoadSave_SaveFileExists(name)) bytes = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) bytes = LoadSave_ReadBundleFile(name, &length);
    if (!bytes) return false;
    out->assign((uint8_t*)bytes, (uint8_t*)bytes + (length > 0 ? length : 0));
    MemMgr_Free(bytes);
    return true;
}

// The RGBA pixels of a GIF, PNG, QOI or JPEG page image (by its signature), freed
// with *release; null for another signature or a damaged image. Any thread.
uint8_t* DecodePagePixels(const uint8_t* d, int32_t n, int32_t* w, int32_t* h, void (**release)(void*))
{
    if (!d || n < 4) return nullptr;
    uint8_t* pixels = nullptr;
    if (memcmp(d, "GIF8", 4) == 0) pixels = ReadGIF(d, n, w, h, false, false), *release = FreeGIF;
    else if (d[0] == 0x89 && d[1] == 0x50 && d[2] == 0x4E && d[3] == 0x47)
        pixels = ReadPNGFile(d, n, w, h, false), *release = FreePNGFile;
    else if (memcmp(d, "fioq", 4) == 0 || memcmp(d, "2zoq", 4) == 0 || memcmp(d, "qoif", 4) == 0)
        pixels = ReadQOIF(d, n, w, h, false), *release = FreeQOIF;
    else if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) pixels = ReadJPEG(d, n, w, h, false), *release = FreeJPEG;
    return pixels;
}

// A page image decoded by its signature into a texture of the decoded size; -1 when
// the signature is unknown or the image is damaged.
int32_t DecodePageImage(const uint8_t* d, int32_t n, int32_t* width, int32_t* height)
{
    if (!d || n < 4) return -1;
    int32_t w = 0, h = 0;
    if (memcmp(d, "RAW ", 4) == 0)
    {
        if (n < 16) return -1;
        memcpy(&w, d + 4, 4);
        memcpy(&h, d + 8, 4);
        if (w <= 0 || h <= 0 || (int64_t)w * h > (int64_t)(n - 16) / 4) return -1;
        *width = w, *height = h;
        return GR_Texture_Create(w, h, d + 16, w * h * 4, 6, 0);
    }
    if (n >= 4 && d[0] == 0x13 && d[1] == 0xAB && d[2] == 0xA1 && d[3] == 0x5C)
    {
        if (n < 16) return -1;
        w = d[7] | d[8] << 8 | d[9] << 16;
        h = d[10] | d[11] << 8 | d[12] << 16;
        if (w <= 0 || h <= 0) return -1;
        *width = w, *height = h;
        return GR_Texture_CreateFromFileData(d, (uint32_t)n);
    }
    void (*release)(void*) = nullptr;
    uint8_t* pixels = DecodePagePixels(d, n, &w, &h, &release);
    if (!pixels) return -1;
    int32_t texture = -1;
    if (w > 0 && h > 0 && (int64_t)w * h * 4 < INT32_MAX)
    {
        texture = GR_Texture_Create(w, h, pixels, w * h * 4, 6, 0);
        *width = w, *height = h;
    }
    release(pixels);
    return texture;
}

void ReportDataError(const char* what)
{
    g_ConsoleOutput.Output("Error: %s\n", what ? what : "");
}

void AddString(DsList* list, const char* text)
{
    if (!list) return;
    RValue v{};
    RValue_SetString(&v, text ? text : "");
    list->Add(&v);
    RValue_Free(&v);
}

bool GrowPending(int32_t count)
{
    SkeletonPendingPages& p = Skeleton_PendingPages;
    if (p.capacity >= count) return true;
    auto grow = [count](auto*& array) {
        using T = std::remove_reference_t<decltype(*array)>;
        T* g = (T*)MemMgr_ReAlloc((void*)array, sizeof(T) * (size_t)count);
        if (!g) return false;
        array = g;
        return true;
    };
    if (!grow(p.entries) || !grow(p.widths) || !grow(p.heights) || !grow(p.thirds)) return false;
    p.capacity = count;
    return true;
}
} // namespace

const char* Skeleton_GetError() { return g_error.c_str(); }
void Skeleton_SetError(const char* text) { g_error = text ? text : ""; }

void Skeleton_Unscramble(uint8_t* text, int32_t length)
{
    uint8_t key = kSkeletonScrambleSeed;
    for (int32_t i = 0; i < length; ++i)
    {
        text[i] = (uint8_t)(text[i] - key);
        key = (uint8_t)(key + key * key);
    }
}

SpEvent* vxEvent_Create(SpEventData* data, float time)
{
    auto* e = (SpEvent*)MemoryManager::Alloc(sizeof(SpEvent), __FILE__, 34, true);
    if (!e) return nullptr;
    e->data = data;
    e->time = time;
    return e;
}

void vxEvent_Dispose(SpEvent* event)
{
    if (!event) return;
    MemMgr_Free(event->stringValue);
    MemMgr_Free(event);
}

void Skeleton_CreatePageTexture(SpAtlasPage* page, const char* path)
{
    if (!page) return;
    SkeletonPendingPages& p = Skeleton_PendingPages;
    if (!page->atlas->rendererObject && p.count != 0)
    {
        int32_t i = p.next;
        page->rendererObject = NewPageRecord(p.entries[i], -1);
        page->width = p.widths[i];
        page->height = p.heights[i];
        if (p.next < p.count - 1) ++p.next; // surplus pages reuse the last entry
        return;
    }
    if (page->atlas->rendererObject)
    {
        // An atlas read by a parse job for a load request: the page is recorded and
        // gets its texture on the main thread.
        Skeleton_RecordRequestPage(page->atlas->rendererObject, page, path);
        return;
    }
    std::vector<uint8_t> bytes;
    if (!ReadNamedFile(path, &bytes)) return;
    int32_t w = 0, h = 0;
    int32_t texture = DecodePageImage(bytes.data(), (int32_t)bytes.size(), &w, &h);
    if (texture < 0) return;
    page->rendererObject = NewPageRecord(nullptr, texture);
    page->width = w;
    page->height = h;
}

void Skeleton_DisposePageTexture(SpAtlasPage* page)
{
    if (!g_disposing || !page || !page->rendererObject) return;
    auto* r = (SkeletonPageTexture*)page->rendererObject;
    if (r->texture != -1 && !r->borrowed) GR_Texture_Free(r->texture);
    MemMgr_Free(r);
    page->rendererObject = nullptr;
}

// ---------------------------------------------------------------- CSkeletonSprite

CSkeletonSprite::~CSkeletonSprite() { Reset(); }

void CSkeletonSprite::Reset()
{
    SpSkeletonData_Dispose(m_data);
    SpSkeletonJson_Dispose(m_reader);
    SpClipper_Dispose(m_clipper);
    g_disposing = true;
    SpAtlas_Dispose(m_atlas);
    g_disposing = false;
    m_data = nullptr;
    m_reader = nullptr;
    m_clipper = nullptr;
    m_atlas = nullptr;
    m_premultiplied = 0;
}

void CSkeletonSprite::ReadData(const char* json, int32_t length)
{
    if (!m_atlas) return;
    m_reader = SpSkeletonJson_Create(m_atlas);
    if (!m_reader) return;
    m_data = SpSkeletonJson_ReadSkeletonData(m_reader, json, length);
    if (!m_data) Skeleton_SetError(m_reader->error);
    for (SpAtlasPage* page = m_atlas->pages; page; page = page->next)
        if (page->premultiplied) m_premultiplied = 1;
}

void CSkeletonSprite::LoadWithPages(const uint8_t* payload, int32_t jsonLength, int32_t atlasLength,
                                    int32_t pageCount, CSprite* owner)
{
    Reset();
    if (!payload || jsonLength < 0 || atlasLength < 0 || pageCount < 0) return;
    SkeletonPendingPages& p = Skeleton_PendingPages;
    if (!GrowPending(pageCount > 0 ? pageCount : 1)) return;
    p.count = pageCount;
    p.next = 0;
    const uint8_t* records = payload + jsonLength + atlasLength;
    for (int32_t i = 0; i < pageCount; ++i)
    {
        memcpy(&p.widths[i], records + i * 12, 4);
        memcpy(&p.heights[i], records + i * 12 + 4, 4);
        memcpy(&p.thirds[i], records + i * 12 + 8, 4);
        p.entries[i] = owner && i < owner->m_frameEntryCount ? owner->m_frameEntries[i] : nullptr;
    }
    // The texts are unscrambled in copies: the payload is the archive's.
    std::vector<uint8_t> json(payload, payload + jsonLength), atlas(payload + jsonLength, records);
    Skeleton_Unscramble(json.data(), jsonLength);
    Skeleton_Unscramble(atlas.data(), atlasLength);
    m_atlas = SpAtlas_Create((const char*)atlas.data(), atlasLength, "", nullptr);
    p.count = 0;
    if (!m_atlas)
    {
        Skeleton_SetError("the atlas has no pages");
        return;
    }
    ReadData((const char*)json.data(), jsonLength);
}

void CSkeletonSprite::LoadEmbedded(const uint8_t* payload, int32_t jsonLength, int32_t atlasLength, int32_t unused,
                                   int32_t pageWidth, int32_t pageHeight, int32_t imageLength)
{
    Reset();
    if (!payload || jsonLength < 0 || atlasLength < 0 || imageLength < 0) return;
    (void)unused;
    // The single page draws with the image after the texts: decoded here, it takes
    // the place of a page entry through a record of its own.
    const uint8_t* image = payload + jsonLength + atlasLength;
    int32_t w = 0, h = 0;
    int32_t texture = DecodePageImage(image, imageLength, &w, &h);
    std::vector<uint8_t> json(payload, payload + jsonLength), atlas(payload + jsonLength, image);
    Skeleton_Unscramble(json.data(), jsonLength);
    Skeleton_Unscramble(atlas.data(), atlasLength);
    SkeletonPendingPages& p = Skeleton_PendingPages;
    if (!GrowPending(1))
    {
        if (texture >= 0) GR_Texture_Free(texture);
        return;
    }
    p.count = 1;
    p.next = 0;
    p.entries[0] = nullptr;
    p.widths[0] = pageWidth;
    p.heights[0] = pageHeight;
    p.thirds[0] = 0;
    m_atlas = SpAtlas_Create((const char*)atlas.data(), atlasLength, "", nullptr);
    p.count = 0;
    if (!m_atlas)
    {
        if (texture >= 0) GR_Texture_Free(texture);
        Skeleton_SetError("the atlas has no pages");
        return;
    }
    // Every page of the atlas (one expected) draws with the image; the first owns it.
    bool owned = false;
    for (SpAtlasPage* page = m_atlas->pages; page; page = page->next)
    {
        auto* r = (SkeletonPageTexture*)page->rendererObject;
        if (!r) continue;
        r->texture = texture;
        r->borrowed = owned ? 1 : 0;
        owned = owned || texture >= 0;
    }
    if (!owned && texture >= 0) GR_Texture_Free(texture);
    ReadData((const char*)json.data(), jsonLength);
}

bool CSkeletonSprite::LoadFromFile(const char* path, int32_t requestId)
{
    Reset();
    if (!path) return false;
    // Directory up to the last separator; name from there to the last dot.
    const char* slash = nullptr;
    const char* dot = nullptr;
    for (const char* c = path; *c; ++c)
    {
        if (*c == '/' || *c == '\\') slash = c, dot = nullptr;
        else if (*c == '.') dot = c;
    }
    const char* nameStart = slash ? slash + 1 : path;
    std::string dir(path, slash ? (size_t)(slash + 1 - path) : 0);
    std::string name(nameStart, dot ? (size_t)(dot - nameStart) : strlen(nameStart));
    Skeleton_PendingPages.count = 0;
    if (requestId >= 0) return LoadFromFileAsync(dir.c_str(), name.c_str(), requestId);
    std::vector<uint8_t> atlas, json;
    bool haveAtlas = ReadNamedFile((dir + name + ".atlas").c_str(), &atlas);
    bool haveJson = ReadNamedFile((dir + name + ".json").c_str(), &json);
    if (!haveAtlas || !haveJson) return false;
    m_atlas = SpAtlas_Create((const char*)atlas.data(), (int)atlas.size(), dir.c_str(), nullptr);
    if (!m_atlas) return false;
    if (m_atlas->regions)
        g_ConsoleOutput.Output("First region name: %s, x: %d, y: %d\n", m_atlas->regions->name, m_atlas->regions->x,
                               m_atlas->regions->y);
    if (m_atlas->pages)
        g_ConsoleOutput.Output("First page name: %s, size: %d, %d\n", m_atlas->pages->name, m_atlas->pages->width,
                               m_atlas->pages->height);
    ReadData((const char*)json.data(), (int32_t)json.size());
    if (m_data)
        g_ConsoleOutput.Output("Default skin name: %s\n",
                               m_data->defaultSkin && m_data->defaultSkin->name ? m_data->defaultSkin->name : "");
    else ReportDataError(m_reader ? m_reader->error : "");
    return m_data != nullptr;
}

int32_t CSkeletonSprite::GetAtlasPageCount() const { return SpAtlas_GetPageCount(m_atlas); }

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t n) const
{
    if (!m_atlas || !m_atlas->pages) return -1;
    SpAtlasPage* page = m_atlas->pages;
    SpAtlasPage* at = page;
    for (int32_t i = 0; at && i < n; ++i) at = at->next;
    if (n < 0 || !at) at = page;
    auto* r = (const SkeletonPageTexture*)at->rendererObject;
    if (!r) return -1;
    return r->entry ? r->entry->tp : r->texture;
}

void CSkeletonSprite::AddAnimationNames(DsList* list) const
{
    for (int32_t i = 0; m_data && i < m_data->animationsCount; ++i) AddString(list, m_data->animations[i]->name);
}

void CSkeletonSprite::AddSkinNames(DsList* list) const
{
    for (int32_t i = 0; m_data && i < m_data->skinsCount; ++i) AddString(list, m_data->skins[i]->name);
}

void CSkeletonSprite::AddBoneNames(DsList* list) const
{
    for (int32_t i = 0; m_data && i < m_data->bonesCount; ++i) AddString(list, m_data->bones[i]->name);
}

void CSkeletonSprite::AddSlotNames(DsList* list) const
{
    for (int32_t i = 0; m_data && i < m_data->slotsCount; ++i) AddString(list, m_data->slots[i]->name);
}

void CSkeletonSprite::AddSlotData(DsList* list) const
{
    for (int32_t i = 0; list && m_data && i < m_data->slotsCount; ++i)
    {
        const SpSlotData* s = m_data->slots[i];
        int32_t map = AsyncMap_Create(3, "name", 0.0, s->name, "bone", 0.0, s->boneData->name, "attachment", 0.0,
                                      s->attachmentName ? s->attachmentName : "(none)");
        RValue v{};
        RValue_SetReal(v, (double)map);
        list->Add(&v);
    }
}

const char** CSkeletonSprite::GetAttachmentNamesForSlot(const char* slot, int32_t* count) const
{
    *count = 0;
    int32_t index = SpSkeletonData_FindSlotIndex(m_data, slot);
    if (index < 0) return nullptr;
    std::vector<const char*> names;
    for (int32_t i = 0; i < m_data->skinsCount; ++i)
        for (const SpSkinEntry* e = SpSkin_GetEntries(m_data->skins[i]); e; e = e->next)
            if (e->slotIndex == index) names.push_back(e->name);
    std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(), [](const char* a, const char* b) { return !strcmp(a, b); }),
                names.end());
    if (names.empty()) return nullptr;
    auto** out = (const char**)MemMgr_Alloc(sizeof(char*) * names.size());
    if (!out) return nullptr;
    memcpy(out, names.data(), sizeof(char*) * names.size());
    *count = (int32_t)names.size();
    return out;
}

// ---------------------------------------------------------------- the archive payload

namespace
{
void ReportSpineError(const char* spriteName)
{
    char text[1024];
    snprintf(text, sizeof text, "Spine Error Detected: %s - %s\n", spriteName ? spriteName : "", Skeleton_GetError());
    Skeleton_SetError(text);
    const std::string bang(77, '!');
    g_ConsoleOutput.Output("%s\n", bang.c_str());
    g_ConsoleOutput.Output("%s\n", bang.c_str());
    g_ConsoleOutput.Output("%s", text);
    g_ConsoleOutput.Output("%s\n", bang.c_str());
    g_ConsoleOutput.Output("%s\n", bang.c_str());
}
} // namespace

CSkeletonSprite* Skeleton_LoadPayload(CSprite* sprite, const uint8_t* archive, uint32_t size, uint32_t at,
                                      const char* spriteName)
{
    auto word = [&](uint32_t* out) {
        if (!Words_Fits(size, at, 4)) return false;
        *out = Words_ReadU32(archive + at);
        at += 4;
        return true;
    };
    uint32_t version = 0, unused = 0, jsonLength = 0, atlasLength = 0;
    Skeleton_SetError("");
    CSkeletonSprite* skeleton = nullptr;
    if (!word(&version) || !word(&unused) || !word(&jsonLength) || !word(&atlasLength))
        Skeleton_SetError("the skeleton header runs past the archive");
    else if (version >= 4)
    {
        g_ConsoleOutput.Output("Skeleton sprite \"%s\": payload version %u is not supported\n",
                               spriteName ? spriteName : "", version);
        return nullptr;
    }
    else if (version < 2)
    {
        uint32_t words[3];
        if (!word(&words[0]) || !word(&words[1]) || !word(&words[2]))
            Skeleton_SetError("the skeleton header runs past the archive");
        else if (jsonLength > size - at || atlasLength > size - at - jsonLength)
            Skeleton_SetError("the skeleton texts run past the archive");
        else
        {
            skeleton = new CSkeletonSprite();
            skeleton->LoadEmbedded(archive + at, (int32_t)jsonLength, (int32_t)atlasLength, (int32_t)words[0],
                                   (int32_t)words[1], (int32_t)words[2], (int32_t)(size - at - jsonLength - atlasLength));
        }
    }
    else
    {
        uint32_t pages = 0;
        if (!word(&pages)) Skeleton_SetError("the skeleton header runs past the archive");
        else if (jsonLength > size - at || atlasLength > size - at - jsonLength ||
                 pages > (size - at - jsonLength - atlasLength) / 12 || pages > 0x10000)
            Skeleton_SetError("the skeleton texts or page records run past the archive");
        else
        {
            skeleton = new CSkeletonSprite();
            skeleton->LoadWithPages(archive + at, (int32_t)jsonLength, (int32_t)atlasLength, (int32_t)pages, sprite);
        }
    }
    if (!skeleton || !skeleton->IsValid()) ReportSpineError(spriteName);
    return skeleton;
}

bool Skeleton_LoadSpriteFromFile(CSprite* sprite, const char* name)
{
    size_t n = name ? strlen(name) : 0;
    if (!sprite || n < 5 || strcasecmp(name + n - 5, ".json") != 0) return false;
    auto* skeleton = new CSkeletonSprite();
    skeleton->LoadFromFile(name, -1);
    if (!skeleton->IsValid())
    {
        delete skeleton;
        return false;
    }
    sprite->Clear();
    sprite->m_skeleton = skeleton;
    sprite->m_kind = SPRITE_KIND_SKELETON;
    sprite->m_numFrames = SPRITE_SKELETON_FRAMES;
    // The setup size the skeleton declares (at least one pixel).
    sprite->m_width = std::max(1, (int32_t)skeleton->m_data->width);
    sprite->m_height = std::max(1, (int32_t)skeleton->m_data->height);
    sprite->m_bboxMode = SPRITE_BBOX_FULL;
    sprite->m_collisionKind = SPRITE_COLLISION_RECTANGLE;
    sprite->ComputeBoundingBox();
    return true;
}

// ---------------------------------------------------------------- asynchronous loads
//
// A request lives in the request table from its start until the main thread finishes
// it. The parse job works on it while the state is below 2 and writes its final state
// (2, 12 or 13) last; the main thread touches the texts and pages only once it sees a
// final state, so nothing the job still uses is ever freed under it.

namespace
{
struct SkeletonLoadRequest
{
    int32_t id = 0;
    int32_t sprite = -1;
    std::string fileName, dir;
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> state{0};
    std::vector<uint8_t> atlasText, jsonText;
    CSkeletonSprite* skeleton = nullptr;
    std::vector<std::string> pagePaths; // recorded by the page callback on the worker
    std::vector<SpAtlasPage*> pages;
    std::vector<std::vector<uint8_t>> pageBytes;
    // Decoded by the page job (empty: left to the main thread, which makes the
    // texture from the bytes: raw and compressed pages, damaged images).
    std::vector<std::vector<uint8_t>> pagePixels;
    std::vector<int32_t> pageWidths, pageHeights;
};

std::mutex g_requestsLock;
std::vector<SkeletonLoadRequest*> g_requests;
int32_t g_nextRequest = 1;

SkeletonLoadRequest* FindRequest(int32_t id)
{
    std::lock_guard<std::mutex> guard(g_requestsLock);
    for (SkeletonLoadRequest* r : g_requests)
        if (r->id == id) return r;
    return nullptr;
}

struct FileArrival
{
    int32_t id;
    bool atlas;
};

void FileLoaded(void* data, int32_t length, void* user)
{
    auto* a = (FileArrival*)user;
    SkeletonLoadRequest* r = FindRequest(a->id);
    if (r)
    {
        if (data && length > 0)
            (a->atlas ? r->atlasText : r->jsonText).assign((uint8_t*)data, (uint8_t*)data + length);
        r->pending.fetch_sub(1, std::memory_order_acq_rel);
    }
    MemMgr_Free(data);
    delete a;
}

void ReadForRequest(SkeletonLoadRequest* r, const std::string& name, bool atlas)
{
    if (TextureLoad_IsConfinedName(name.c_str()) && LoadSave_SaveFileExists(name.c_str()))
    {
        int32_t length = 0;
        char* bytes = LoadSave_ReadSaveFile(name.c_str(), &length);
        FileLoaded(bytes, length, new FileArrival{r->id, atlas});
    }
    else if (TextureLoad_IsConfinedName(name.c_str()) && LoadSave_BundleFileExists(name.c_str()))
        LoadSave_LoadFileWithCallback(name.c_str(), FileLoaded, new FileArrival{r->id, atlas});
    else r->pending.fetch_sub(1, std::memory_order_acq_rel); // arrived without data
}

void ParseJob(void* argument)
{
    const int32_t id = (int32_t)(intptr_t)argument;
    SkeletonLoadRequest* r = FindRequest(id);
    if (!r) return;
    if (r->pending.load(std::memory_order_acquire) > 0)
    {
        if (g_pJobManager) g_pJobManager->SubmitJob(ParseJob, nullptr, argument);
        return;
    }
    int32_t final = 13;
    if (!r->atlasText.empty() && !r->jsonText.empty())
    {
        if (!r->skeleton) final = 12;
        else
        {
            CSkeletonSprite* s = r->skeleton;
            s->m_atlas = SpAtlas_Create((const char*)r->atlasText.data(), (int)r->atlasText.size(), r->dir.c_str(), r);
            if (s->m_atlas) s->m_reader = SpSkeletonJson_Create(s->m_atlas);
            if (s->m_reader)
                s->m_data = SpSkeletonJson_ReadSkeletonData(s->m_reader, (const char*)r->jsonText.data(),
                                                           (int)r->jsonText.size());
            if (s->m_data) final = 2;
            else g_ConsoleOutput.Output("Error: %s\n", s->m_reader && s->m_reader->error ? s->m_reader->error
                                                                                         : "the atlas has no pages");
        }
    }
    // Only the final state, and last: the main thread may take the request from here.
    r->state.store(final, std::memory_order_release);
}
} // namespace

void Skeleton_RecordRequestPage(void* request, SpAtlasPage* page, const char* path)
{
    auto* r = (SkeletonLoadRequest*)request;
    r->pagePaths.push_back(path ? path : "");
    r->pages.push_back(page);
}

namespace
{
// On a job worker, state 4: the page images decoded into pixels; then state 6.
void PageDecodeJob(void* argument)
{
    SkeletonLoadRequest* r = FindRequest((int32_t)(intptr_t)argument);
    if (!r) return;
    for (size_t i = 0; i < r->pageBytes.size(); ++i)
    {
        const std::vector<uint8_t>& b = r->pageBytes[i];
        int32_t w = 0, h = 0;
        void (*release)(void*) = nullptr;
        uint8_t* pixels = DecodePagePixels(b.data(), (int32_t)b.size(), &w, &h, &release);
        if (!pixels) continue;
        if (w > 0 && h > 0 && (int64_t)w * h * 4 < INT32_MAX)
        {
            r->pagePixels[i].assign(pixels, pixels + (size_t)w * h * 4);
            r->pageWidths[i] = w;
            r->pageHeights[i] = h;
        }
        release(pixels);
    }
    // Last: the main thread may take the request from here.
    r->state.store(6, std::memory_order_release);
}
} // namespace

// Main thread, state 2: every recorded page's file read (save area, then bundle),
// then decoded on a worker (state 4 until it is done).
void Skeleton_PageFilesLoad(SkeletonLoadRequest* r)
{
    const size_t n = r->pages.size();
    r->pageBytes.resize(n);
    r->pagePixels.assign(n, {});
    r->pageWidths.assign(n, 0);
    r->pageHeights.assign(n, 0);
    for (size_t i = 0; i < n; ++i) ReadNamedFile(r->pagePaths[i].c_str(), &r->pageBytes[i]);
    r->state.store(4, std::memory_order_release);
    void* argument = (void*)(intptr_t)r->id;
    if (!g_pJobManager || g_pJobManager->SubmitJob(PageDecodeJob, nullptr, argument) < 0)
        PageDecodeJob(argument); // no workers: decoded here
}

int32_t Skeleton_FinishPageTextures(int32_t id)
{
    SkeletonLoadRequest* r = FindRequest(id);
    if (!r || !r->skeleton || !r->skeleton->m_atlas || r->skeleton->m_atlas->rendererObject != r) return 0;
    for (size_t i = 0; i < r->pages.size(); ++i)
    {
        SpAtlasPage* page = r->pages[i];
        if (!page) continue;
        int32_t w = 0, h = 0, texture = -1;
        if (i < r->pagePixels.size() && !r->pagePixels[i].empty())
        {
            w = r->pageWidths[i], h = r->pageHeights[i];
            texture = GR_Texture_Create(w, h, r->pagePixels[i].data(), w * h * 4, 6, 0);
            std::vector<uint8_t>().swap(r->pagePixels[i]);
        }
        else if (i < r->pageBytes.size())
            texture = DecodePageImage(r->pageBytes[i].data(), (int32_t)r->pageBytes[i].size(), &w, &h);
        if (texture < 0) continue;
        page->rendererObject = NewPageRecord(nullptr, texture);
        page->width = w;
        page->height = h;
    }
    r->skeleton->m_atlas->rendererObject = nullptr;
    return 1;
}

void* Skeleton_StartAsyncLoad(const char* path, int32_t sprite)
{
    auto* r = new SkeletonLoadRequest();
    r->sprite = sprite;
    r->fileName = path ? path : "";
    r->skeleton = new CSkeletonSprite();
    {
        std::lock_guard<std::mutex> guard(g_requestsLock);
        r->id = g_nextRequest++;
        g_requests.push_back(r);
    }
    r->skeleton->LoadFromFile(path, r->id);
    return r;
}

bool CSkeletonSprite::LoadFromFileAsync(const char* dir, const char* name, int32_t requestId)
{
    SkeletonLoadRequest* r = FindRequest(requestId);
    if (!r) return false;
    r->dir = dir;
    r->pending.store(2, std::memory_order_release);
    ReadForRequest(r, r->dir + name + ".atlas", true);
    ReadForRequest(r, r->dir + name + ".json", false);
    if (!g_pJobManager || g_pJobManager->SubmitJob(ParseJob, nullptr, (void*)(intptr_t)requestId) < 0)
        ParseJob((void*)(intptr_t)requestId); // no workers: parsed here
    return true;
}

void Skeleton_PollAsyncLoad(HTTP_REQ_CONTEXT* c)
{
    auto* r = (SkeletonLoadRequest*)c->userData;
    int32_t s = r->state.load(std::memory_order_acquire);
    if (s == 2)
    {
        Skeleton_PageFilesLoad(r);
        s = r->state.load(std::memory_order_acquire);
    }
    if (s == 6 || s == 12 || s == 13) c->status = eHttpStatus_Done;
}

int32_t Skeleton_FinishAsyncLoad(HTTP_REQ_CONTEXT* c, void*, int32_t* map)
{
    auto* r = (SkeletonLoadRequest*)c->userData;
    CSprite* sprite = Sprite_Get(r->sprite);
    double status = -4;
    if (!sprite) status = -2;
    else if (r->state.load(std::memory_order_acquire) == 6 && Skeleton_FinishPageTextures(r->id) &&
             r->skeleton->IsValid())
    {
        sprite->Clear();
        sprite->m_skeleton = r->skeleton;
        r->skeleton = nullptr;
        sprite->m_kind = SPRITE_KIND_SKELETON;
        sprite->m_numFrames = SPRITE_SKELETON_FRAMES;
        sprite->m_width = std::max(1, (int32_t)sprite->m_skeleton->m_data->width);
        sprite->m_height = std::max(1, (int32_t)sprite->m_skeleton->m_data->height);
        sprite->m_bboxMode = SPRITE_BBOX_FULL;
        sprite->m_collisionKind = SPRITE_COLLISION_RECTANGLE;
        sprite->ComputeBoundingBox();
        status = 0;
    }
    if (sprite)
    {
        sprite->m_index = r->sprite;
        sprite->m_name = Sprite_GetName(r->sprite);
    }
    *map = AsyncMap_Create(4, "filename", 0.0, r->fileName.c_str(), "id", (double)r->sprite, nullptr, "http_status",
                           0.0, nullptr, "status", status, nullptr);
    return ASYNC_EVENT_SPRITE;
}

void Skeleton_CleanupAsyncLoad(HTTP_REQ_CONTEXT* c)
{
    auto* r = (SkeletonLoadRequest*)c->userData;
    c->userData = nullptr;
    if (!r) return;
    // A parse or a page decode still running (state below 2, or 4) keeps its request:
    // it is dropped from the table only once final, by the next finished load or at exit.
    const int32_t s = r->state.load(std::memory_order_acquire);
    if (s < 2 || s == 4)
    {
        r->sprite = -1;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_requestsLock);
        g_requests.erase(std::remove(g_requests.begin(), g_requests.end(), r), g_requests.end());
    }
    if (r->skeleton)
    {
        // A skeleton that never reached its sprite: its atlas's pages may hold no
        // records yet, and the request is no longer the atlas's renderer object.
        if (r->skeleton->m_atlas) r->skeleton->m_atlas->rendererObject = nullptr;
        delete r->skeleton;
    }
    delete r;
}
