// Tilemap drawing: tile words turned into textured quads, and the per-frame
// animation of the room's layers and their elements.
//
// A tileset whose image lies untrimmed on its page (or on a plain texture)
// draws directly: two triangles per tile written straight into the batch, in
// reservations sized by what is left to visit, only the cells under the visible
// area (every cell while sprite culling is off). A trimmed image falls back to
// the general part drawer one tile at a time, which clips each tile to the
// stored part of the image; both paths give the same pixels.
//
// A word is ANDed with the global tile mask and the map's mask; index 0 is the
// empty tile; the tileset's frame table maps (index, frame) to the tile shown,
// and indices, frames or tilesets outside the table draw nothing. Mirror swaps
// the texture's left and right, flip its top and bottom, rotate then turns the
// image 90 degrees clockwise.
//
// Options: none. Main thread only.
#pragma once
#include <cstdint>

class CBackground;
struct CLayer;
struct CLayerTilemapElement;
struct CRoom;
class CTexture;

struct TilesetDrawInfo
{
    CTexture* texture = nullptr; // null: nothing can be drawn
    float uSize = 0, vSize = 0, uBorder = 0, vBorder = 0, uStride = 0, vStride = 0, uOffset = 0, vOffset = 0;
    float xTexelFactor = 1, yTexelFactor = 1; // page pixels per image pixel
    bool direct = false;
};
TilesetDrawInfo Tileset_GetDrawInfo(const CBackground* tileset);

// The area is the visible room area (left, top, right, bottom). With a layer the
// map sits at the layer's offset plus its own position at the current depth;
// without one at (x, y) and depth z. Returns the vertices written.
struct TilemapArea
{
    float left, top, right, bottom;
};
int32_t Tilemap_Draw(const TilemapArea& area, const CLayer* layer, CLayerTilemapElement* map, float x, float y,
                     float z);
// One tile word in the current draw colour and alpha.
void Tilemap_DrawTile(const CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float z);

// The frame loop's element animation pass over the room's layers (after the
// instances' animation, before Begin Step): layer scroll, background and sprite
// element image animation, tilemap animation frames.
void Layer_UpdateElements(CRoom* room);
// Frames of a sprite for element animation: 0 for no sprite.
int32_t Layer_GetSpriteFrameCount(int32_t sprite);
