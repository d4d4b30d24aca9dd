// Skeleton sprite data: the skeleton data, its reader and its texture atlas, made
// from a kind-2 sprite's archive payload or from a ".json"/".atlas" file pair.
//
// Payload (little-endian words, texts raw), after the sprite's page entries and the
// skeleton version word, one word not read, the JSON length and the atlas length:
//   versions 2 and 3: page count; the JSON text; the atlas text; one 12-byte record per
//     page (width, height, one word not read). Page i draws with the sprite's i-th
//     page entry.
//   versions 0 and 1: three words (not read, page width, page height); the JSON
//     text; the atlas text; the page image file (PNG, GIF, JPEG, QOI or "RAW "),
//     decoded by its signature into the single page's texture.
//   versions 4 and above: not read; the sprite has no skeleton and says so.
// Both texts are scrambled by the authoring tool (gameasm): each byte was raised by a
// key that starts at kSkeletonScrambleSeed and becomes key + key * key (mod 256)
// after every byte, for each text on its own. A payload scrambled with another seed
// reads as damaged JSON.
//
// Page textures: an atlas read from a payload takes its pages' entries from the
// pending-page table (surplus pages reuse the last entry); an atlas read from files
// decodes each page's image file (save area first, then the bundle; names that leave
// either are refused) and the page takes the decoded image's size.
#pragma once
#include <cstdint>

struct SpAtlas;
struct SpAtlasPage;
struct SpClipper;
struct SpEvent;
struct SpEventData;
struct SpSkeletonData;
struct SpSkeletonJson;
struct TPageEntry;
class CInstance;
class CSkeletonInstance;
class CSprite;
class DsList;
struct SpSkeleton;
struct SpSkeletonBounds;

constexpr uint8_t kSkeletonScrambleSeed = 0x5B;

// Hung on an atlas page's renderer-object slot.
struct SkeletonPageTexture
{
    const TPageEntry* entry; // draws with the entry's page when set
    int32_t texture;         // else this texture page, -1 for none
    uint8_t borrowed;        // the texture is someone else's: never freed here
};

class CSkeletonSprite
{
  public:
    SpSkeletonJson* m_reader = nullptr;
    SpSkeletonData* m_data = nullptr;
    SpAtlas* m_atlas = nullptr;
    SpClipper* m_clipper = nullptr;
    uint8_t m_premultiplied = 0;

    CSkeletonSprite() = default;
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // payload: the JSON text, then the atlas text, then the page records.
    void LoadWithPages(const uint8_t* payload, int32_t jsonLength, int32_t atlasLength, int32_t pageCount,
                       CSprite* owner);
    // payload: the JSON text, the atlas text, then imageLength bytes of the page image.
    void LoadEmbedded(const uint8_t* payload, int32_t jsonLength, int32_t atlasLength, int32_t unused,
                      int32_t pageWidth, int32_t pageHeight, int32_t imageLength);
    // requestId below 0: at once; otherwise into that skeleton load request.
    bool LoadFromFile(const char* path, int32_t requestId);

    bool IsValid() const { return m_reader && m_data && m_atlas; }
    bool IsPremultiplied() const { return m_premultiplied != 0; }
    int32_t GetAtlasPageCount() const;
    int32_t GetAtlasPageTexture(int32_t n) const;

    void AddAnimationNames(DsList* list) const;
    void AddSkinNames(DsList* list) const;
    void AddBoneNames(DsList* list) const;
    void AddSlotNames(DsList* list) const;
    void AddSlotData(DsList* list) const;
    // Ascending byte order, duplicates removed; count 0 for a missing slot. The
    // caller frees the array (MemMgr_Free); the names are the data's.
    const char** GetAttachmentNamesForSlot(const char* slot, int32_t* count) const;

    // Drawing (Sprite_SkeletonDraw.cpp): all into the shared vertex batch, y-down.
    void Draw(SpSkeleton* skeleton, uint32_t colour, float x, float y, float alpha, float angle);
    void DrawBounds(const SpSkeletonBounds* bounds, float x, float y);
    void DrawForInstance(uint32_t colour, CSprite* sprite, float imageIndex, float x, float y, float xscale,
                         float yscale, float angle, float alpha);
    void DrawSkeleton(const char* animation, const char* skin, uint32_t colour, CInstance* inst, CSprite* sprite,
                      float imageIndex, float x, float y, float xscale, float yscale, float angle, float alpha);
    void DrawAtTime(const char* animation, const char* skin, uint32_t colour, float time, float x, float y,
                    float xscale, float yscale, float angle, float alpha);
    void DrawInstance(const CSkeletonInstance* source, const char* animation, const char* skin, uint32_t colour,
                      float imageIndex, float x, float y, float xscale, float yscale, float angle, float alpha);
    void DrawCollision(const char* animation, CSprite* sprite, float imageIndex, float x, float y, float xscale,
                       float yscale, float angle);

  private:
    bool LoadFromFileAsync(const char* dir, const char* name, int32_t requestId);
    void Reset();
    void ReadData(const char* json, int32_t length);
};

// The skeleton of a kind-2 record whose payload starts at archive offset at (the
// version word): checked against the archive's size; a version of 4 or above gives
// none and a console line; a damaged or unreadable one is reported with the Spine
// error banner and kept (invalid) so the sprite still has its kind.
CSkeletonSprite* Skeleton_LoadPayload(CSprite* sprite, const uint8_t* archive, uint32_t size, uint32_t at,
                                      const char* spriteName);

// A ".json" name (case aside) loaded at once as the sprite's skeleton: true when the
// skeleton is valid and the sprite became kind 2; otherwise the sprite is untouched
// and the name is for the image loaders.
bool Skeleton_LoadSpriteFromFile(CSprite* sprite, const char* name);

// sprite_add_ext of a ".json" name: an image request of the texture-load manager's
// queue whose reader reads the atlas and JSON files (save area at once, bundle
// through its callback) and parses them on a job worker, naming the atlas pages as
// the request's frame files; the manager reads and decodes the pages through the
// page steps and has the sprite made from the request on the main thread (status 0;
// -4 when a file is missing or the skeleton does not read, -2 when the sprite went
// meanwhile).
struct TextureLoadRequest;
void Skeleton_PageFileLoaded(void* data, int32_t length, void* context);
void Skeleton_PageDecodeJob(void* requestId);
void Skeleton_PageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* context);
void Skeleton_PagesReady(void* requestId);
void Skeleton_ReleaseLoad(void* reader);
// The pages' textures made from what was read and decoded; 1 when made.
int32_t Skeleton_FinishPageTextures(TextureLoadRequest* request);
// The sprite becomes the request's skeleton sprite; false when it does not read.
bool Skeleton_FinishLoadRequest(TextureLoadRequest* request, CSprite* sprite);

// The runtime's current error text (the last failed skeleton read).
const char* Skeleton_GetError();
void Skeleton_SetError(const char* text);

// The page callbacks and the engine's event records, given to the runtime before
// main (Spine_SetCallbacks).
void Skeleton_CreatePageTexture(SpAtlasPage* page, const char* path);
void Skeleton_DisposePageTexture(SpAtlasPage* page);
SpEvent* vxEvent_Create(SpEventData* data, float time);
void vxEvent_Dispose(SpEvent* event);

// The pending-page table (process-wide, main thread, payload loads only).
struct SkeletonPendingPages
{
    int32_t capacity;
    int32_t count;
    int32_t next;
    const TPageEntry** entries;
    int32_t* widths;
    int32_t* heights;
    int32_t* thirds;
};
extern SkeletonPendingPages Skeleton_PendingPages;

// The two drawing switches (slot blend modes off, blend override on at start).
extern uint8_t Skeleton_BlendModesEnabled;
extern uint8_t Skeleton_BlendOverrideEnabled;
// What "lf_SpineTintBlackColour" last received: the program it was looked up in
// (-2 before the first draw), its location (-1: the program lacks it), the values
// and how many times they were sent.
struct SkeletonTintCache
{
    int32_t program;
    int32_t location;
    float values[4];
    uint32_t sends;
};
extern SkeletonTintCache Skeleton_TintCache;
void Skeleton_FreeDrawScratch();

// Unscrambles a text in place (the seed above).
void Skeleton_Unscramble(uint8_t* text, int32_t length);
