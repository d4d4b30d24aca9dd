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
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <type_traits>
#include <vector>

// Builds skeletons from a JSON text and an atlas text and gives them to sprites. The texts come
// from the archive payload, from named files read at once, or from named files read for a
// texture-load request. While SpAtlas_Create runs, the runtime calls Skeleton_CreatePageTexture
// for the pages, so a loader must first say where pages come from: through Skeleton_PendingPages,
// or through the atlas's renderer object for a request. The pending count goes back to zero after
// the call, or the next atlas would take stale entries. A request's steps find it again by id
// under the manager's lock, and its textures are made last, in Skeleton_FinishPageTextures.
SkeletonPendingPages Skeleton_PendingPages = {};
void Skeleton_RecordRequestPage(void* reader, SpAtlasPage* page, const char* path);

namespace
{
// The last error text, shared by all skeletons. Skeleton_LoadPayload empties it first, so that its
// report cannot show the error of an earlier sprite.
std::string g_error;
// True only while CSkeletonSprite::Reset disposes its atlas. Skeleton_DisposePageTexture does
// nothing at other times, so page records outlive a dispose call that comes from elsewhere.
bool g_disposing = false;

// The runtime reaches the engine through these from before main.
struct InstallCallbacks
{
    InstallCallbacks()
    {
        Spine_SetCallbacks({Skeleton_CreatePageTexture, Skeleton_DisposePageTexture, vxEvent_Create, vxEvent_Dispose});
    }
} g_install;

// Makes the record a page keeps as its renderer object. With an entry the page draws from that
// entry's texture page; without one it draws from the texture given here, which the record then
// owns because borrowed starts at 0. Returns null when memory runs out, so readers of a page must
// expect a missing record.
SkeletonPageTexture* NewPageRecord(const TPageEntry* entry, int32_t texture)
{
    auto* r = (SkeletonPageTexture*)MemMgr_Alloc(sizeof(SkeletonPageTexture));
    if (!r) return nullptr;
    r->entry = entry;
    r->texture = texture;
    r->borrowed = 0;
    return r;
}

// Reads a whole file into out, replacing what it held. A file in the save area hides one of the
// same name in the bundle. An empty file that still yields a buffer counts as read and leaves out
// empty; a refused name or a missing file returns false and leaves out as it was.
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
    // The signature tests below read up to four bytes, so shorter data is turned away first.
    if (!d || n < 4) return nullptr;
    uint8_t* pixels = nullptr;
    // Each reader is paired with its own free function, and the caller must release through that
    // one. It is set even when decoding fails, so the returned pixels, not the release pointer,
    // tell success.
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
        // The header takes 16 bytes: the width at 4, the height at 8 and the pixels from 16.
        if (n < 16) return -1;
        memcpy(&w, d + 4, 4);
        memcpy(&h, d + 8, 4);
        // Compares in 64 bits, and by division, so that a huge size cannot wrap round and pass. A
        // 2 by 2 image needs 32 bytes: (32 - 16) / 4 gives 4 pixels, just enough, while 31 bytes
        // give 3 and are refused. This also keeps w * h * 4 below within 32 bits.
        if (w <= 0 || h <= 0 || (int64_t)w * h > (int64_t)(n - 16) / 4) return -1;
        *width = w, *height = h;
        return GR_Texture_Create(w, h, d + 16, w * h * 4, 6, 0);
    }
    if (n >= 4 && d[0] == 0x13 && d[1] == 0xAB && d[2] == 0xA1 && d[3] == 0x5C)
    {
        if (n < 16) return -1;
        // Width and height are three bytes each, lowest first: the bytes 0, 2, 0 give 512. They
        // are read only to report the size; the texture itself is made from the whole file data,
        // header included.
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
    // The byte count is passed as a 32-bit number, so an image that would exceed it gets no
    // texture. 23170 by 23170 still fits with 2147395600 bytes; 23171 by 23171 does not.
    if (w > 0 && h > 0 && (int64_t)w * h * 4 < INT32_MAX)
    {
        texture = GR_Texture_Create(w, h, pixels, w * h * 4, 6, 0);
        *width = w, *height = h;
    }
    // The decoded pixels are released whether or not a texture was made of them.
    release(pixels);
    return texture;
}

void ReportDataError(const char* what)
{
    g_ConsoleOutput.Output("Error: %s\n", what ? what : "");
}

// Appends a text to the list as a string value; a null text is added as an empty string, so the
// list keeps one item per name.
void AddString(DsList* list, const char* text)
{
    if (!list) return;
    RValue v{};
    RValue_SetString(&v, text ? text : "");
    list->Add(&v);
    RValue_Free(&v);
}

// Makes room for count pages in the four parallel arrays, which stay allocated between loads and
// only grow. Call it before setting the pending count. On false the caller must not fill the
// arrays.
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
    // The capacity is raised only after all four arrays have grown. If a later one fails, the
    // earlier ones are merely larger than the capacity says, and the next call tries them all
    // again.
    if (!grow(p.entries) || !grow(p.widths) || !grow(p.heights) || !grow(p.thirds)) return false;
    p.capacity = count;
    return true;
}
} // namespace

// The pointer is into the shared text and holds only until the next Skeleton_SetError; copy it to
// keep it longer.
const char* Skeleton_GetError() { return g_error.c_str(); }
void Skeleton_SetError(const char* text) { g_error = text ? text : ""; }

// Decodes in place by subtracting a running key from each byte. All arithmetic wraps at 8 bits,
// and the key depends only on the position, not on the text, so each text must start again from
// the seed and be decoded from its first byte.
void Skeleton_Unscramble(uint8_t* text, int32_t length)
{
    uint8_t key = kSkeletonScrambleSeed;
    for (int32_t i = 0; i < length; ++i)
    {
        text[i] = (uint8_t)(text[i] - key);
        // The next key is key + key * key modulo 256: a key of 3 would be followed by 12, then
        // 156, then 172.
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

// The event owns its string value, so that is freed with it; the event data it points to is left
// alone.
void vxEvent_Dispose(SpEvent* event)
{
    if (!event) return;
    MemMgr_Free(event->stringValue);
    MemMgr_Free(event);
}

// Gives a page its record and size in one of three ways. Pending entries are used when a payload
// loader has set them and the atlas has no renderer object; a renderer object means a load
// request, and the page is only noted; otherwise the image is read from its file and made into a
// texture here. A page whose file cannot be read or decoded stays without a record.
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
        // With two entries and three pages, the pages get entries 0, 1 and 1.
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
    // Only a texture the record owns is freed: -1 means there is none, a page that draws from an
    // entry has -1 here, and a borrowed texture belongs to another page's record.
    if (r->texture != -1 && !r->borrowed) GR_Texture_Free(r->texture);
    MemMgr_Free(r);
    page->rendererObject = nullptr;
}

// ---------------------------------------------------------------- CSkeletonSprite

CSkeletonSprite::~CSkeletonSprite() { Reset(); }

// Frees what the skeleton holds and leaves it empty, ready for another load; the loaders below
// call it first. The atlas goes last because the reader was created over it and the data was read
// through that reader.
void CSkeletonSprite::Reset()
{
    SpSkeletonData_Dispose(m_data);
    SpSkeletonJson_Dispose(m_reader);
    SpClipper_Dispose(m_clipper);
    // Lets Skeleton_DisposePageTexture free the page records and their textures during this one
    // call.
    g_disposing = true;
    SpAtlas_Dispose(m_atlas);
    g_disposing = false;
    m_data = nullptr;
    m_reader = nullptr;
    m_clipper = nullptr;
    m_atlas = nullptr;
    m_premultiplied = 0;
}

// Reads the skeleton from its JSON text over an atlas that must already be in m_atlas. The text
// need not outlast the load in the callers, which pass local buffers. On failure m_data stays
// null, which callers take as the sign, and the reader is kept because it holds the error text.
void CSkeletonSprite::ReadData(const char* json, int32_t length)
{
    if (!m_atlas) return;
    m_reader = SpSkeletonJson_Create(m_atlas);
    if (!m_reader) return;
    m_data = SpSkeletonJson_ReadSkeletonData(m_reader, json, length);
    if (!m_data) Skeleton_SetError(m_reader->error);
    // One premultiplied page is enough to mark the whole skeleton.
    for (SpAtlasPage* page = m_atlas->pages; page; page = page->next)
        if (page->premultiplied) m_premultiplied = 1;
}

// Loads a payload whose pages are frames of the owner sprite. The payload holds the JSON text, the
// atlas text and then one 12-byte record per page. Bounds are the caller's duty: only null and
// negative lengths are refused here, and Skeleton_LoadPayload has checked the rest against the
// archive.
void CSkeletonSprite::LoadWithPages(const uint8_t* payload, int32_t jsonLength, int32_t atlasLength,
                                    int32_t pageCount, CSprite* owner)
{
    Reset();
    if (!payload || jsonLength < 0 || atlasLength < 0 || pageCount < 0) return;
    SkeletonPendingPages& p = Skeleton_PendingPages;
    // At least one slot is asked for even without pages. The count itself then stays 0, so the
    // atlas pages would be looked up as files.
    if (!GrowPending(pageCount > 0 ? pageCount : 1)) return;
    p.count = pageCount;
    p.next = 0;
    // With 100 bytes of JSON and 40 of atlas the records start at 140, and page 1 has its width at
    // 152, its height at 156 and its third word at 160.
    const uint8_t* records = payload + jsonLength + atlasLength;
    for (int32_t i = 0; i < pageCount; ++i)
    {
        memcpy(&p.widths[i], records + i * 12, 4);
        memcpy(&p.heights[i], records + i * 12 + 4, 4);
        memcpy(&p.thirds[i], records + i * 12 + 8, 4);
        // Page i draws with the owner's frame i. Without such a frame the entry is null and the
        // page's record has neither an entry nor a texture.
        p.entries[i] = owner && i < owner->m_frameEntryCount ? owner->m_frameEntries[i] : nullptr;
    }
    // The texts are unscrambled in copies: the payload is the archive's.
    std::vector<uint8_t> json(payload, payload + jsonLength), atlas(payload + jsonLength, records);
    Skeleton_Unscramble(json.data(), jsonLength);
    Skeleton_Unscramble(atlas.data(), atlasLength);
    m_atlas = SpAtlas_Create((const char*)atlas.data(), atlasLength, "", nullptr);
    // Closes the pending entries before anything can fail, so that the next atlas does not take
    // them.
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
    // The decoded size is not used further: the pages get the width and height from the payload
    // header. A failed decode gives -1, and the skeleton still loads, only without a texture.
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
    // A null entry makes the page records fall back on their own texture, which is filled in once
    // the atlas exists.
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
    // With three pages and a valid texture the first record gets borrowed 0 and the others 1, so
    // that Reset frees the texture once.
    for (SpAtlasPage* page = m_atlas->pages; page; page = page->next)
    {
        auto* r = (SkeletonPageTexture*)page->rendererObject;
        if (!r) continue;
        r->texture = texture;
        r->borrowed = owned ? 1 : 0;
        owned = owned || texture >= 0;
    }
    // No page had a record to take the texture, so nothing else would free it.
    if (!owned && texture >= 0) GR_Texture_Free(texture);
    ReadData((const char*)json.data(), jsonLength);
}

// Loads the atlas and JSON files that share the path's name; the extension given is dropped and
// not checked. A negative request id loads at once and returns whether the skeleton was read.
// Otherwise the work goes to LoadFromFileAsync, and true means only that it has started.
bool CSkeletonSprite::LoadFromFile(const char* path, int32_t requestId)
{
    Reset();
    if (!path) return false;
    // Directory up to the last separator; name from there to the last dot.
    const char* slash = nullptr;
    const char* dot = nullptr;
    for (const char* c = path; *c; ++c)
    {
        // A separator forgets the dots before it, so a dot in a directory is not taken for an
        // extension: "a.b/hero" gives "a.b/" and "hero", and "spine/hero.v2.json" gives "spine/"
        // and "hero.v2".
        if (*c == '/' || *c == '\\') slash = c, dot = nullptr;
        else if (*c == '.') dot = c;
    }
    const char* nameStart = slash ? slash + 1 : path;
    std::string dir(path, slash ? (size_t)(slash + 1 - path) : 0);
    std::string name(nameStart, dot ? (size_t)(dot - nameStart) : strlen(nameStart));
    // With no pending entries the atlas pages are read from their image files.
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

// The texture page of atlas page n. An index below zero or past the end falls back to the first
// page; -1 means there is no atlas, no page, or no record on the page found.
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

// Adds one map per slot to the list, with the slot's name, its bone and its attachment, or
// "(none)" where the slot has no attachment. The list gets the map's number as a real, and the
// maps are not destroyed here.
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

// Collects the names of the attachments that any skin offers for the slot, sorted and without
// duplicates. The returned array is the caller's to free with MemMgr_Free, but the names in it
// still belong to the skeleton and must not be used after it. An unknown slot or one without
// attachments gives null and a count of 0.
const char** CSkeletonSprite::GetAttachmentNamesForSlot(const char* slot, int32_t* count) const
{
    *count = 0;
    int32_t index = SpSkeletonData_FindSlotIndex(m_data, slot);
    if (index < 0) return nullptr;
    std::vector<const char*> names;
    for (int32_t i = 0; i < m_data->skinsCount; ++i)
        for (const SpSkinEntry* e = SpSkin_GetEntries(m_data->skins[i]); e; e = e->next)
            if (e->slotIndex == index) names.push_back(e->name);
    // Sorting must come first, since unique drops only neighbours that are equal: "sword", "axe",
    // "sword" becomes "axe", "sword", "sword" and then "axe", "sword".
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
    // Built in a buffer of its own because Skeleton_GetError points into the text that
    // Skeleton_SetError replaces next. From then on the stored error is this whole line, cut if it
    // exceeds the buffer.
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

// Reads the skeleton payload at an offset of the archive and returns a skeleton the caller owns.
// Versions 0 and 1 carry their page image; versions 2 and 3 draw from the sprite's frames. Null
// means a header or length that does not fit, or a version from 4 up. A skeleton may also come
// back without valid data, after an error report, so the caller must ask IsValid.
CSkeletonSprite* Skeleton_LoadPayload(CSprite* sprite, const uint8_t* archive, uint32_t size, uint32_t at,
                                      const char* spriteName)
{
    // Reads the next word and moves the offset past it; at the end of the archive it returns false
    // and moves nothing.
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
            // The payload does not give the image's length, so everything up to the end of the
            // archive is passed as its upper bound.
            skeleton = new CSkeletonSprite();
            skeleton->LoadEmbedded(archive + at, (int32_t)jsonLength, (int32_t)atlasLength, (int32_t)words[0],
                                   (int32_t)words[1], (int32_t)words[2], (int32_t)(size - at - jsonLength - atlasLength));
        }
    }
    else
    {
        uint32_t pages = 0;
        // The lengths are compared by subtracting from what is left, in this order, so that no
        // unsigned sum or difference wraps. With 900 bytes left and a JSON of 700, an atlas of 300
        // is refused against the remaining 200.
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

// Turns an existing sprite into a skeleton sprite from a name ending in ".json", in any letter
// case. The skeleton is loaded completely before the sprite is touched, so on false the sprite is
// as it was. On success the sprite takes over the skeleton.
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
// sprite_add_ext of a ".json" name is an image request of the texture-load
// manager's queue whose reader is a SkeletonLoad: the atlas and JSON files are read
// (save area at once, bundle through its callback), a parse job reads them into the
// skeleton and names the atlas pages as the request's frame files (state 2); the
// manager reads and decodes the pages on workers (states 2 to 6) through the page
// steps below, and on the main thread the sprite is made from the request
// (Skeleton_FinishLoadRequest). The parse job works on the request while its state
// is 1 and writes its final state (2, 12 or 13) last; nothing frees a request in
// state 1, so the job needs no lock for its own work.

namespace
{
// The state of one load, reached through its request's reader. It is freed by
// Skeleton_ReleaseLoad.
struct SkeletonLoad
{
    int32_t id = 0;
    CSkeletonSprite* skeleton = nullptr; // owned until the sprite takes it
    std::string dir;
    // Texts still awaited, from 2 down to 0. A missing file counts as arrived too, and its empty
    // text makes the parse job fail.
    std::atomic<int32_t> pending{0};
    std::vector<uint8_t> atlasText, jsonText;
    TextureLoadRequest* request = nullptr; // while the parse job names the pages
    std::vector<SpAtlasPage*> pages;       // in frame-file order
};

// Takes the manager's lock and returns with it held, even when the request is not found, so the
// caller must unlock on each path.
TextureLoadRequest* LockedRequest(int32_t id)
{
    g_TextureLoadManager.Lock();
    return g_TextureLoadManager.FindRequest(id);
}

// Tells a finished read which request and which of the two texts it belongs to. It carries the id
// and not a pointer, so a request that is gone is noticed.
struct TextArrival
{
    int32_t id;
    bool atlas;
};

// Receives a text from either kind of read and owns both data and user, which it frees even when
// the request is gone.
void TextLoaded(void* data, int32_t length, void* user)
{
    auto* a = (TextArrival*)user;
    TextureLoadRequest* r = LockedRequest(a->id);
    if (r && r->reader)
    {
        auto* load = (SkeletonLoad*)r->reader;
        if (data && length > 0) (a->atlas ? load->atlasText : load->jsonText).assign((uint8_t*)data, (uint8_t*)data + length);
        // Lowered only after the text is stored: the parse job reads this count with acquire
        // order, so seeing 0 means that it also sees both texts.
        load->pending.fetch_sub(1, std::memory_order_acq_rel);
    }
    g_TextureLoadManager.Unlock();
    MemMgr_Free(data);
    delete a;
}

void ReadText(SkeletonLoad* load, const std::string& name, bool atlas)
{
    if (TextureLoad_IsConfinedName(name.c_str()) && LoadSave_SaveFileExists(name.c_str()))
    {
        int32_t length = 0;
        char* bytes = LoadSave_ReadSaveFile(name.c_str(), &length);
        TextLoaded(bytes, length, new TextArrival{load->id, atlas});
    }
    else if (TextureLoad_IsConfinedName(name.c_str()) && LoadSave_BundleFileExists(name.c_str()))
        LoadSave_LoadFileWithCallback(name.c_str(), TextLoaded, new TextArrival{load->id, atlas});
    else load->pending.fetch_sub(1, std::memory_order_acq_rel); // arrived without data
}

// Waits for the texts by queueing itself again while any is pending, then parses them. It ends in
// state 2 when the skeleton is read and its pages are named, 12 when the load has no skeleton, and
// 13 when a text is empty, parsing fails or the job cannot be queued again.
void ParseJob(void* argument)
{
    const int32_t id = (int32_t)(intptr_t)argument;
    TextureLoadRequest* r = LockedRequest(id);
    auto* load = r ? (SkeletonLoad*)r->reader : nullptr;
    g_TextureLoadManager.Unlock();
    if (!load) return;
    if (load->pending.load(std::memory_order_acquire) > 0)
    {
        if (!g_pJobManager || g_pJobManager->SubmitJob(ParseJob, nullptr, argument) < 0) r->state.store(13);
        return;
    }
    int32_t final = 13;
    if (!load->atlasText.empty() && !load->jsonText.empty())
    {
        if (!load->skeleton) final = 12;
        else
        {
            CSkeletonSprite* s = load->skeleton;
            // Set only around SpAtlas_Create, whose page callbacks come back through
            // Skeleton_RecordRequestPage with this load as the atlas's renderer object. No texture
            // is created on this thread.
            load->request = r;
            s->m_atlas =
                SpAtlas_Create((const char*)load->atlasText.data(), (int)load->atlasText.size(), load->dir.c_str(), load);
            load->request = nullptr;
            if (s->m_atlas) s->m_reader = SpSkeletonJson_Create(s->m_atlas);
            if (s->m_reader)
                s->m_data = SpSkeletonJson_ReadSkeletonData(s->m_reader, (const char*)load->jsonText.data(),
                                                           (int)load->jsonText.size());
            // Page i later takes the image of frame file i, so the two lists must have the same
            // length.
            if (s->m_data && r->frameFileCount == (int32_t)load->pages.size()) final = 2;
            else g_ConsoleOutput.Output("Error: %s\n", s->m_reader && s->m_reader->error ? s->m_reader->error
                                                                                        : "the atlas has no pages");
            for (SpAtlasPage* page = s->m_atlas ? s->m_atlas->pages : nullptr; page; page = page->next)
                if (page->premultiplied) s->m_premultiplied = 1;
        }
    }
    // Only the final state, and last: the main thread takes the request from here.
    r->state.store(final, std::memory_order_release);
}
} // namespace

// Adds the page's image to the request's frame files and keeps the page at the same place in the
// load's list. Outside the parse job's atlas read it does nothing, and a page whose file could not
// be added is not listed.
void Skeleton_RecordRequestPage(void* reader, SpAtlasPage* page, const char* path)
{
    auto* load = (SkeletonLoad*)reader;
    if (!load->request || !page) return;
    if (TextureLoad_AddFrameFile(load->request, path ? path : "")) load->pages.push_back(page);
}

// The page steps, called by the texture-load manager for the request id.

void Skeleton_PageFileLoaded(void* data, int32_t length, void* context)
{
    // The context is this function's to free.
    auto* c = (TextureFrameContext*)context;
    TextureLoadRequest* r = LockedRequest(c->id);
    if (r && c->frame >= 0 && c->frame < r->frameFileCount)
    {
        if (data && length > 0)
        {
            // The request takes the buffer over; data is cleared so that it is not freed below.
            r->frameData[c->frame] = (uint8_t*)data;
            r->frameSizes[c->frame] = length;
            data = nullptr;
        }
        // Lowered for a failed read as well, or the decode job would wait for ever. Such a page
        // simply has no data.
        r->pending.fetch_sub(1);
    }
    g_TextureLoadManager.Unlock();
    MemMgr_Free(data);
    MemMgr_Free(c);
}

// Queues itself again until the page files have arrived, then moves the request on: to 4 when its
// pages are to be decoded by workers, or straight to 6, where Skeleton_FinishPageTextures decodes
// the file data itself.
void Skeleton_PageDecodeJob(void* argument)
{
    TextureLoadRequest* r = LockedRequest((int32_t)(intptr_t)argument);
    g_TextureLoadManager.Unlock();
    if (!r) return;
    if (r->pending.load() > 0)
    {
        if (!g_pJobManager || g_pJobManager->SubmitJob(Skeleton_PageDecodeJob, nullptr, argument) < 0)
            r->state.store(13);
        return;
    }
    r->state.store(r->decode ? 4 : 6);
}

void Skeleton_PageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* context)
{
    auto* c = (TextureFrameContext*)context;
    TextureLoadRequest* r = LockedRequest(c->id);
    // The size limit keeps the 32-bit byte count in Skeleton_FinishPageTextures from overflowing.
    if (r && pixels && width > 0 && height > 0 && c->frame >= 0 && c->frame < r->frameFileCount &&
        (int64_t)width * height * 4 < INT32_MAX)
    {
        r->framePixels[c->frame] = pixels;
        r->frameWidths[c->frame] = width;
        r->frameHeights[c->frame] = height;
        // The kind is kept with the pixels because their release depends on it.
        r->frameKinds[c->frame] = c->kind;
        pixels = nullptr;
    }
    g_TextureLoadManager.Unlock();
    // Pixels the request did not take are released here; those it took were cleared above.
    if (pixels) Graphics::ReleaseDecoded(c->kind, pixels);
    MemMgr_Free(c);
}

void Skeleton_PagesReady(void* argument)
{
    TextureLoadRequest* r = LockedRequest((int32_t)(intptr_t)argument);
    if (r) r->state.store(6);
    g_TextureLoadManager.Unlock();
}

// Frees a request's load. Once Skeleton_FinishLoadRequest has given the skeleton to a sprite the
// pointer is null and only the load goes; otherwise the skeleton is deleted too.
void Skeleton_ReleaseLoad(void* reader)
{
    auto* load = (SkeletonLoad*)reader;
    if (!load) return;
    if (load->skeleton)
    {
        // A skeleton that never reached its sprite: its pages may hold no records,
        // and the load is no longer the atlas's renderer object.
        if (load->skeleton->m_atlas) load->skeleton->m_atlas->rendererObject = nullptr;
        delete load->skeleton;
    }
    delete load;
}

// Makes the textures of a request's pages and returns 1 when it ran, even if some pages got none.
// It must run on the main thread, after the parse job has finished. Pixels decoded by a worker are
// preferred, then the raw file data is decoded here.
int32_t Skeleton_FinishPageTextures(TextureLoadRequest* r)
{
    auto* load = r ? (SkeletonLoad*)r->reader : nullptr;
    CSkeletonSprite* s = load ? load->skeleton : nullptr;
    // The atlas still pointing to its load marks pages that have not been made. The pointer is
    // cleared at the end, so a second call returns 0 and makes no second set of textures.
    if (!s || !s->m_atlas || s->m_atlas->rendererObject != load) return 0;
    for (size_t i = 0; i < load->pages.size() && (int32_t)i < r->frameFileCount; ++i)
    {
        SpAtlasPage* page = load->pages[i];
        int32_t w = 0, h = 0, texture = -1;
        if (r->framePixels && r->framePixels[i])
        {
            w = r->frameWidths[i], h = r->frameHeights[i];
            texture = GR_Texture_Create(w, h, r->framePixels[i], w * h * 4, 6, 0);
        }
        else if (r->frameData && r->frameData[i])
            texture = DecodePageImage(r->frameData[i], r->frameSizes[i], &w, &h);
        // The page keeps no record and the size it had, and GetAtlasPageTexture gives -1 for it.
        if (texture < 0) continue;
        page->rendererObject = NewPageRecord(nullptr, texture);
        page->width = w;
        page->height = h;
    }
    s->m_atlas->rendererObject = nullptr;
    return 1;
}

// Makes the sprite from a finished request. On false the sprite is unchanged and the skeleton
// stays with the load, to be freed by Skeleton_ReleaseLoad.
bool Skeleton_FinishLoadRequest(TextureLoadRequest* r, CSprite* sprite)
{
    auto* load = (SkeletonLoad*)r->reader;
    if (!sprite || !load || !Skeleton_FinishPageTextures(r) || !load->skeleton->IsValid()) return false;
    sprite->Clear();
    sprite->m_skeleton = load->skeleton;
    // Ownership moves to the sprite; left set, the pointer would have Skeleton_ReleaseLoad delete
    // a skeleton in use.
    load->skeleton = nullptr;
    sprite->m_kind = SPRITE_KIND_SKELETON;
    sprite->m_numFrames = SPRITE_SKELETON_FRAMES;
    // The declared size is cut to whole pixels and kept at 1 or more: 63.9 gives 63 and 0.4 gives
    // 1.
    sprite->m_width = std::max(1, (int32_t)sprite->m_skeleton->m_data->width);
    sprite->m_height = std::max(1, (int32_t)sprite->m_skeleton->m_data->height);
    sprite->m_bboxMode = SPRITE_BBOX_FULL;
    sprite->m_collisionKind = SPRITE_COLLISION_RECTANGLE;
    sprite->m_xOrigin = r->xOrigin;
    sprite->m_yOrigin = r->yOrigin;
    sprite->ComputeBoundingBox();
    return true;
}

// Starts the load for a request. On true the load owns this skeleton, which must therefore come
// from new, and the caller must not delete it. On false, for an unknown request or one that
// already has a reader, it stays the caller's.
bool CSkeletonSprite::LoadFromFileAsync(const char* dir, const char* name, int32_t requestId)
{
    TextureLoadRequest* r = LockedRequest(requestId);
    if (!r || r->reader)
    {
        g_TextureLoadManager.Unlock();
        return false;
    }
    auto* load = new SkeletonLoad();
    load->id = requestId;
    load->skeleton = this;
    load->dir = dir;
    // Both reads are counted before either starts, so that a first text arriving at once cannot
    // bring the count to 0 early. The reader is set before the reads too, because TextLoaded finds
    // the load through it.
    load->pending.store(2, std::memory_order_release);
    r->reader = load;
    g_TextureLoadManager.Unlock();
    ReadText(load, load->dir + name + ".atlas", true);
    ReadText(load, load->dir + name + ".json", false);
    if (!g_pJobManager || g_pJobManager->SubmitJob(ParseJob, nullptr, (void*)(intptr_t)requestId) < 0)
        ParseJob((void*)(intptr_t)requestId); // no workers: parsed here
    return true;
}

// The request's page steps, given to the texture-load manager before main.
static const bool s_skeletonPageSteps = []
{
    g_TextureSprites.frameLoaded = Skeleton_PageFileLoaded;
    g_TextureSprites.framesRead = Skeleton_PageDecodeJob;
    g_TextureSprites.frameDecoded = Skeleton_PageDecoded;
    g_TextureSprites.framesDecoded = Skeleton_PagesReady;
    g_TextureSprites.releaseReader = Skeleton_ReleaseLoad;
    return true;
}();
