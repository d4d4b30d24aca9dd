// Backgrounds: the tileset images that tilemaps and single tiles draw from. Each
// is one region of a texture page (its page entry, kept in place in the archive)
// with the grid that cuts it into tiles and the frames of its animated tiles.
// The BGND chunk fills an indexed table (the index is the tileset id scripts
// use) with a name per slot; a slot may be empty.
//
// Tile data of a record: tile width and height, the separators (stored, not
// used by drawing), the border around every tile on the image, tiles per row,
// frames per animated tile, the tile count, the sprite the tileset was made
// from, the frame length in microseconds, then tile count x frame count frame
// entries: the frames of tile t start at entry t x frame count, and each entry
// is the tile index to show (0: nothing). Every frame entry lies inside the
// archive; Background_FrameEntry refuses reads outside the table.
//
// Nothing adds backgrounds at run time, so the loaded table equals the table
// and archive backgrounds never carry a bitmap of their own.
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

struct TPageEntry;

class CBackground
{
  public:
    int32_t width = 0, height = 0;
    bool flagA = false, flagB = false, preload = false;
    int32_t textureId = -1;
    const TPageEntry* pageEntry = nullptr; // in the archive
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t tileSeparatorX = 0, tileSeparatorY = 0;
    int32_t tileBorderX = 0, tileBorderY = 0;
    int32_t tileColumns = 0;
    int32_t frameCount = 0;
    int32_t tileCount = 0;
    int32_t spriteIndex = -1;
    int64_t frameLength = 0; // microseconds
    const uint8_t* frames = nullptr; // tileCount x frameCount int32, in the archive

    ~CBackground();
    // False with *why set when the record or what it points at lies outside the archive.
    bool LoadFromChunk(const uint8_t* record, const uint8_t* archive, uint32_t archiveSize, const char** why);
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    // The tile index shown for tile `index` at animation frame `frame`; 0 (nothing)
    // for an index or frame outside the tileset, or a tileset without frames.
    int32_t FrameEntry(int32_t index, int32_t frame) const;
    // Frees the texture made at run time (archive backgrounds have none).
    void FreeTexture();
    // A part of the image (image pixels) through the page entry, else the texture
    // id; angle in degrees.
    bool DrawGeneral(const uint32_t (&colours)[4], float left, float top, float w, float h, float x, float y,
                     float xScale, float yScale, float angle, float alpha) const;
};

bool Background_Load(const uint8_t* chunk, uint32_t size, const uint8_t* archive, uint32_t archiveSize);
const char* Background_LoadError();
void Background_FreeAll();
void Background_Shutdown();
void Tileset_InitTextures();
int32_t Background_Count();
CBackground* Background_GetByIndex(int32_t index);
bool Background_Exists(int32_t index);
const char* Background_GetName(int32_t index); // "<undefined>" for none
int32_t Background_FindByName(const char* name);
void Background_CollectIds(std::vector<int32_t>* ids);
int32_t Background_GetLoadedCount();
void Background_Restore(int32_t index);
bool Background_Delete(int32_t index);
