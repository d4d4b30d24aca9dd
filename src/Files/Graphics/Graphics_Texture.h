// Device textures, texture pages and page entries, texture groups and the
// archive's embedded images.
//
// A device texture (CTexture) is one OpenGL ES texture with what is needed to
// make it again at any time: the encoded image it came from (source data) or a
// CPU copy of its pixels. It is created unuploaded (GL name -1) and uploaded the
// first time it is bound or prefetched; a flush deletes the GL objects and keeps
// the data. Binding goes through the render-state manager: a stage records its
// texture there, and the sampler states it mirrors are sent only when the
// sampler-change counter moved, and then only the values that differ from those
// cached in the texture.
//
// A texture page is one slot of the page table; script texture ids are page
// indices. A page entry (TPageEntry) is a rectangle of a page, read in place
// from the archive's TPAG chunk. A script texture value not below the table's
// length names an entry; only entries of the archive's own table are accepted
// (GR_TPE_FromHandle), never an address taken on trust.
//
// Flags of CTexture (m_flags): 0x2 never shrink when decoding, 0x4 a side is not
// a power of two (addressing forced to clamp), 0x10 mip maps wanted, 0x20 mip
// levels made by the generator, 0x40 uploaded from RGBA8 pixels, 0x80 uploaded
// (counts towards a group's fetched state), 0x200 depth target, 0x400 the file
// carries its own mip levels.
//
// Surface formats: 6 RGBA8, 7 and 8 depth, 9 R16F, 10 R32F, 11 RGBA4, 12 R8,
// 13 RG8, 14 RGBA16F, 15 RGBA32F; 5 DXT5, 16 BC7 and 17 ASTC blocks read from
// DDS files.
//
// Everything here runs on the main thread (the GL context's thread).
#pragma once
#include <cstdint>

class CTexture
{
  public:
    int32_t m_format = 6;
    int32_t m_width = 0, m_height = 0;
    int32_t m_mipLevels = 0;
    int32_t m_page = -1;
    uint32_t m_flags = 0;
    uint32_t m_glName = 0xFFFFFFFFu;      // -1: not uploaded
    uint32_t m_framebuffer = 0xFFFFFFFFu; // render targets only
    uint32_t m_depthBuffer = 0xFFFFFFFFu;
    uint8_t* m_cpuCopy = nullptr; // owned
    uint8_t* m_pixels = nullptr;  // the CPU copy
    // Encoded image; owned unless it lies in the archive or the built-in images.
    const uint8_t* m_sourceData = nullptr;
    uint32_t m_sourceSize = 0;
    CTexture* m_next = nullptr; // the list of every device texture, newest first
    uint32_t m_stencilBuffer = 0xFFFFFFFFu;
    // The sampler values last sent for this texture (-1: none yet).
    int32_t m_magFilter = -1, m_minFilter = -1, m_mipFilter = -1, m_addressU = -1, m_addressV = -1;
    float m_minMip = -1.0f, m_maxMip = -1.0f, m_mipBias = -1.0f;
    int32_t m_maxAniso = -1;
    uint8_t m_samplerReset = 1;
    int32_t m_samplerStamp = -1;

    bool Uploaded() const { return m_glName != 0xFFFFFFFFu; }
};

// What the creators report about a texture: the size it will have, bits per
// pixel and the surface format.
struct TextureInfo
{
    int32_t width = 0, height = 0, bitsPerPixel = 0, reserved = 0, format = 6;
};

namespace Graphics
{
CTexture* NewTexture(int32_t width, int32_t height, int32_t mipLevels, uint32_t flags, int32_t format,
                     const void* astcData);
// Around encoded data (kept, decoded on first upload); size and format from the
// data's header. Null only when memory is refused.
CTexture* CreateTextureFromFileData(const void* data, uint32_t size, TextureInfo* info, int32_t format,
                                    bool scalable);
// From raw pixels of the format (copied into the CPU copy), or ASTC blocks with
// flag 0x80. Null when the size does not hold width x height pixels.
CTexture* CreateTextureFromPixels(const void* pixels, int32_t size, int32_t width, int32_t height,
                                  TextureInfo* info = nullptr, int32_t format = 6, uint32_t flags = 0);
void LoadTexture(CTexture* texture, bool bindWhite, int32_t mipMode, const void* pixels = nullptr,
                 int32_t width = 0, int32_t height = 0);
void FlushTexture(CTexture* texture);
// Forgotten by the state stack, the batch and every stage, then deleted.
void FreeTexture(CTexture* texture);
// Records texture on stage 0..7 (null: the white texture) and binds it (a
// texture the current surface target draws into is refused and not bound),
// uploading it first when the reload rule asks for it.
void SetTexture(int stage, CTexture* texture);
void PrefetchTexture(CTexture* texture);
void UploadPixels(CTexture* texture, const void* pixels, int32_t width, int32_t height);
bool CopySurface(CTexture* texture, int32_t unused, int32_t width, int32_t height, const void* bytes,
                 int32_t size, int32_t format);
bool UpdateTextureRegion(CTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void GenerateMipMaps(CTexture* texture, int32_t width, int32_t height, int32_t bytesPerPixel,
                     const uint8_t* pixels);
// Fills the texture's width, height and format from its source data's header.
void GetTextureInfo(CTexture* texture);
// RGBA pixels of the texture for reading back; *release says how to free them
// (0: borrowed, do not free; 1 PNG, 2 QOIF, 3 GIF, 4 JPEG, 5 DDS and ASTC). The size of what was
// decoded through width and height when given (the CPU copy: the texture's own).
uint8_t* DecodeTexture(CTexture* texture, int32_t* release, int32_t* width = nullptr, int32_t* height = nullptr);
// Frees what DecodeTexture gave with its release kind (0: nothing to free).
void ReleaseDecoded(int32_t release, uint8_t* pixels);
bool GetGLFormat(int32_t format, uint32_t* internalFormat, uint32_t* glFormat, uint32_t* type);
int32_t BytesPerPixel(int32_t format);
int32_t BitsPerPixel(int32_t format);
int32_t ClampTextureSize(int32_t size);

void CreateWhiteTexture();
void FreeWhiteTexture();
// Records the white texture on the active stage, uploads and binds it.
void BindWhiteTexture();
// The GL name of the white texture (0 before it exists).
uint32_t WhiteTexture();
CTexture* WhiteCTexture();
void SetActiveStage(int stage);
void MarkActiveStageDirty();
// Bindings that changed a stage (a statistic).
uint64_t TextureSwapCount();
// The texture debug level (texture_debug_messages).
extern int32_t g_TextureDebugLevel;
} // namespace Graphics

// Flushes every device texture (all), or those without flag 0x100.
void GR_Texture_FlushAll(bool all);

// ---- texture pages ----
struct TPageEntry
{
    int16_t x, y, w, h;                  // source rectangle on the page
    int16_t xOffset, yOffset;            // where the cropped image starts in the frame
    int16_t cropWidth, cropHeight;       // drawn size of the cropped image
    int16_t frameWidth, frameHeight;     // the full frame
    int16_t tp;                          // page index (TXTR index in the archive)
};
static_assert(sizeof(TPageEntry) == 22, "page entries are read in place");

struct CTexturePage
{
    CTexture* texture;
    uint16_t width, height;
    float texelWidth, texelHeight;
    uint16_t deviceWidth, deviceHeight;
    int32_t mipLevels;
    int32_t archiveIndex; // -1 made at run time, -2 a page of a run-time group
    int32_t groupSlot;
    int32_t group;
    int32_t failed; // -1 when loading its file failed
    uint8_t inUse;
    uint8_t borrowed;      // texture is another page's (the fallback)
    uint8_t internalGroup; // its group's name begins "__VX__"
};

int32_t GR_Texture_CreateEmpty(int32_t width, int32_t height, bool renderTarget, bool reserved, int32_t format);
int32_t GR_Texture_CreateFromFileData(const void* data, uint32_t size);
int32_t GR_Texture_Create(int32_t width, int32_t height, const void* pixels, int32_t bytes, int32_t format,
                          uint32_t flags);
int32_t GR_Texture_CreateForGroup(const void* data, uint32_t size, int32_t unused, bool scalable);
int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* coverage);
CTexturePage* GR_Texture_GetEntry(int32_t index);
bool GR_Texture_EnsureLoaded(int32_t index, bool acceptUnready, bool force, bool synchronous, bool viaGroup);
CTexturePage* GR_Texture_Get(int32_t index, bool acceptUnready, bool force, bool synchronous, bool viaGroup);
CTexture* GR_Texture_GetDeviceTexture(int32_t index);
CTexture* GR_Texture_Preload(int32_t index);
float GR_Texture_GetWidth(int64_t handle);
float GR_Texture_GetHeight(int64_t handle);
int32_t GR_Texture_TableLength();
void GR_Texture_Free(int32_t index);
// Every page's texture freed, then the table.
void GR_Texture_FreeAll();
// The table emptied without touching device textures (device start).
void GR_Texture_ClearTable();

// Pages that borrow texture (the fallback) stop borrowing it: it is going.
void GR_Texture_ForgetBorrowed(const CTexture* texture);

// A script texture value: a page index (below the table length), or a page
// entry the runner issued (the entry's page, *entry set). -1 for anything else.
int32_t GR_Texture_PageFromHandle(int64_t handle, const TPageEntry** entry = nullptr);
// The entry a handle names, when the runner issued it; null otherwise.
const TPageEntry* GR_TPE_FromHandle(int64_t handle);
int64_t GR_TPE_ToHandle(const TPageEntry* entry);

// ---- archive chunks (pass 2); each checks every size and offset ----
// archive: the whole archive block, so that offsets can be checked against it.
bool GR_Texture_LoadPageEntries(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize);
bool GR_Texture_LoadChunk(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize);
int32_t GR_Texture_PageEntryCount();
const TPageEntry* GR_Texture_PageEntry(int32_t index);

// ---- drawing (six vertices of the batch; true when something was batched) ----
bool GR_Texture_Draw(int32_t page, float x, float y);
bool GR_TPE_Draw(const TPageEntry* entry, float x, float y);
bool GR_Texture_DrawExt(int32_t page, uint32_t colour, float xOrigin, float yOrigin, float x, float y,
                        float xScale, float yScale, float angle, float alpha);
bool GR_TPE_DrawExt(const TPageEntry* entry, uint32_t colour, float xOrigin, float yOrigin, float x, float y,
                    float xScale, float yScale, float angle, float alpha);
// GR_TPE_DrawExt at scale 1 and angle 0 with the corners (at the current depth)
// put through a row-vector 4 x 4 matrix on the CPU: what the world matrix m would
// do, without changing the world matrix (and so without a flush of the batch).
bool GR_TPE_DrawTransformed(const TPageEntry* entry, uint32_t colour, float xOrigin, float yOrigin, float x,
                            float y, float alpha, const float (&m)[16]);
bool GR_Texture_DrawPart(int32_t page, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xScale, float yScale, float angle, float alpha);
// The part is in full-frame coordinates, clipped to the cropped image (a part
// wholly in the cropped-away border draws nothing and reports true).
bool GR_TPE_DrawPart(const TPageEntry* entry, uint32_t colour, float left, float top, float width, float height,
                     float x, float y, float xScale, float yScale, float angle, float alpha);
// Corner colours top-left, top-right, bottom-right, bottom-left.
bool GR_Texture_DrawGeneral(int32_t page, const uint32_t (&colours)[4], float left, float top, float width,
                            float height, float x, float y, float xScale, float yScale, float angle, float alpha);
bool GR_TPE_DrawGeneral(const TPageEntry* entry, const uint32_t (&colours)[4], float left, float top, float width,
                        float height, float x, float y, float xScale, float yScale, float angle, float alpha);
// The page repeated over the region, one triangle fan per tile.
bool GR_Texture_DrawTiled(int32_t page, bool tileX, bool tileY, uint32_t colour, float xOrigin, float yOrigin,
                          float x, float y, float xScale, float yScale, float regionLeft, float regionTop,
                          float regionWidth, float regionHeight, float alpha);
// The entry's whole source rectangle on the corners top-left, top-right,
// bottom-right, bottom-left (offsets not applied).
bool GR_TPE_DrawPos(const TPageEntry* entry, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                    float y3, float x4, float y4, float alpha);
// The cropped image repeated on the grid through (x, y), one frame times the
// scale's magnitude per step, over the area cut to the view's culling rectangle
// (when a view set one); tiles overhang the area's edges. Along a tiled axis the
// origin is not used. Neither axis tiled: GR_TPE_DrawExt at the position.
// Nothing (true) for a scale below 0.0001 in magnitude or an area the view does
// not show; false for a missing page, positions that are not finite or more
// than 2^20 tiles.
bool GR_TPE_DrawTiled(const TPageEntry* entry, bool tileX, bool tileY, uint32_t colour, float xOrigin, float yOrigin,
                      float x, float y, float xScale, float yScale, float areaLeft, float areaTop, float areaWidth,
                      float areaHeight, float alpha);
// A device texture on a quadrilateral (corners top-left, top-right,
// bottom-right, bottom-left) with the four colours as given. While corner ids
// are on, each corner's colour carries its number for shaders: bit 0 of red set
// on corners 1 and 3, bit 0 of blue on corners 2 and 3 (the colour's own low
// bits are lost).
void GR_Texture_SetCornerIds(bool enabled);
bool GR_Texture_GetCornerIds();
bool GR_Texture_DrawQuad(CTexture* texture, const uint32_t* colours, const float (&cx)[4], const float (&cy)[4],
                         float leftU, float topV, float rightU, float bottomV);

// ---- texture groups ----
struct TextureGroupInfo
{
    const char* name;
    const char* directory;
    const char* extension;
    int32_t loadType; // 0 default, 1 dynamic as a whole, 2 (other) dynamic page by page, 3 run time
    uint8_t live, loaded, fetched, failed;
    int32_t pageCount, spriteCount, fontCount, tilesetCount;
    int32_t* pages; // owned
    const uint8_t* sprites; // u32 lists in place in the archive
    const uint8_t* fonts;
    const uint8_t* tilesets;
    // Groups added at run time (load type 3) own their name, their sprite list
    // (sprites points into it), and one source per page: a file name (null for a
    // buffer) and a buffer index (-1 for a file) whose user count they hold.
    char** sourceFiles;
    int32_t* sourceBuffers;
    uint8_t* ownedSprites;
};

// False for a version this runner does not read (skipped, *malformed false) and
// for a malformed chunk (*malformed true).
bool GR_TextureGroups_Load(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize,
                           bool* malformed = nullptr);
void GR_TextureGroups_RemapPages(const int32_t* txtrToPage, int32_t txtrCount);
void GR_TextureGroups_MarkPages();
TextureGroupInfo* GR_TextureGroup_Find(const char* name, int32_t* index = nullptr);
TextureGroupInfo* GR_TextureGroup_FindByTexture(int32_t page);
TextureGroupInfo* GR_TextureGroup_Get(int32_t index); // live groups only
int32_t GR_TextureGroup_Count();
// 0 unloaded, 1 loading, 2 loaded, 3 fetched, TEXTURE_GROUP_FAILED when a page's
// file could not be read or decoded (until a load of every page succeeds); -1
// for no such group or no load manager.
inline constexpr int32_t TEXTURE_GROUP_FAILED = 4;
int32_t GR_TextureGroup_GetStatus(int32_t index);
void GR_TextureGroup_Prefetch(int32_t index);
void GR_TextureGroup_UpdateStatus(int32_t page);
TextureGroupInfo* GR_TextureGroup_Alloc(int32_t* index);
// A run-time group: its pages deleted, buffer references dropped, the slot
// given back (the sprites made on it are texturegroup_delete's to delete). False
// (nothing done) for any group not of load type 3.
bool GR_TextureGroup_DeleteDynamic(int32_t index);
void GR_TextureGroups_Free();

struct EmbeddedImage
{
    const char* name;
    const TPageEntry* entry;
};
bool GR_EmbeddedImages_Load(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize,
                            bool* malformed = nullptr);
EmbeddedImage* GR_EmbeddedImage_Find(const char* name, bool substring);
void GR_Texture_FindFallback();
const EmbeddedImage* GR_Texture_Fallback();
void GR_EmbeddedImages_Free();
