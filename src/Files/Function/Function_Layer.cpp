// The tilemap, tile word and legacy tile builtins (see the header).
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_RoomInfo.h"
#include "Files/Function/Function_LayerArgs.h"
#include "Files/Function/Function_LayerItems.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace
{
// The most cells a map may hold: its words must stay addressable by a 32-bit
// byte count's worth of cells on every host.
constexpr int64_t kMaxCells = INT32_MAX / 4;
// Type codes for the handles given to scripts. The builtins that return a handle set it to index
// -1 before the lookup, so an early return still gives a handle of the right type.
constexpr uint32_t kSpriteRef = LAYER_REF_SPRITE, kTilemapRef = LAYER_REF_TILEMAP, kTilesetRef = LAYER_REF_TILESET;

// An element of exactly this kind (a pending-destroy mark matches none).
template <typename T> T* FindElement(const RValue* args, int32_t i, int32_t kind, CLayer** layer = nullptr)
{
    // The search runs in the target room, which need not be the room being played; without a
    // target room nothing is found.
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return nullptr;
    CLayer* owner = nullptr;
    CLayerElement* e = Layer_FindElement(room, VXGI32(args, i), &owner);
    if (!e || e->kind != kind) return nullptr;
    // The layer reported by the search is preferred and the element's own link is the fallback.
    // Both can be null, so callers that need the layer test it as well as the element.
    if (layer) *layer = owner ? owner : e->layer;
    // The kind test above is what makes this cast valid: T has to be the class that goes with
    // kind.
    return static_cast<T*>(e);
}
// Ties the tilemap class to its kind, as FindTile does for legacy tiles. Null covers a missing
// room, an unknown id and an element of another kind.
CLayerTilemapElement* FindMap(const RValue* args, int32_t i, CLayer** layer = nullptr)
{
    return FindElement<CLayerTilemapElement>(args, i, LAYER_ELEMENT_TILEMAP, layer);
}

// A block for w x h cells, zero-filled; null with the message when the count is
// out of reach or memory ran out.
uint32_t* NewWords(int64_t w, int64_t h, const char* name)
{
    // Callers pass sizes of at least 1, so the product is positive and the limit test needs no
    // lower bound.
    const int64_t cells = w * h; // both below 2^31: no overflow in 64 bits
    // kMaxCells is 536870911, so 32768 by 16384 (536870912 cells) is refused without asking the
    // allocator, while 32767 by 16384 goes on to it.
    uint32_t* words = cells <= kMaxCells ? (uint32_t*)MemMgr_Alloc(sizeof(uint32_t) * (size_t)cells) : nullptr;
    if (!words) VM_Warning("%s() - tilemap of %lld by %lld cells is too large\n", name, (long long)w, (long long)h);
    return words;
}

// A bit counts towards the index when the global mask, the map's mask and the index mask all keep
// it. With 16 tiles in the set, index 15 fits and 16 does not, as long as the masks keep those
// bits.
bool TileIndexFits(const CLayerTilemapElement* map, const CBackground* ts, int32_t data)
{
    const int32_t index = (int32_t)((uint32_t)data & g_TilemapGlobalMask & map->mask & TILE_INDEX_MASK);
    return index < ts->tileCount;
}

// The cell under a room point, or false when it lies outside the map.
bool PixelCell(const CLayerTilemapElement* map, const CLayer* layer, const CBackground* ts, float x, float y,
               int32_t* cx, int32_t* cy)
{
    const int32_t tw = ts->tileWidth, th = ts->tileHeight;
    // A tileset without a tile size would lead to a division by zero below.
    if (tw <= 0 || th <= 0) return false;
    // The map's position is relative to its layer, so both offsets come off the room point. With
    // the map at 32, the layer at 8 and tiles 16 wide, x = 75 gives px = 35 and column floor(35 /
    // 16) = 2.
    const float px = x - (map->x + layer->x), py = y - (map->y + layer->y);
    // The negated form also rejects a NaN coordinate, which fails its comparisons. The far edges
    // lie outside: ten columns of 16 accept px from 0 up to, but not including, 160. The extent is
    // multiplied in 64 bits so that a large map does not overflow.
    if (!(px >= 0 && px < (float)((int64_t)map->width * tw) && py >= 0 && py < (float)((int64_t)map->height * th)))
        return false;
    *cx = (int32_t)std::floor(px * (1.0f / (float)tw));
    *cy = (int32_t)std::floor(py * (1.0f / (float)th));
    return true;
}

// ---- tilemaps ----

void F_layer_tilemap_get_id(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    LayerArg_SetRef(r, kTilemapRef, -1);
    if (!LayerArg_Count(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer)
    {
        VM_Warning("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // A layer can hold several tilemaps; this picks the one named like the layer, or else the one
    // nearest the end of its element list.
    CLayerElement* found = LayerArg_LayerElement(layer, LAYER_ELEMENT_TILEMAP);
    if (!found) return;
    // The returned words are not used here, and a map without words still gets its handle.
    Layer_TilemapWords(static_cast<CLayerTilemapElement*>(found));
    LayerArg_SetRef(r, kTilemapRef, found->id);
}

void F_layer_tilemap_exists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    if (!LayerArg_Count(argc, 2, "layer_tilemap_exists")) return;
    CLayer* layer = LayerArg_FindLayer(Layer_GetTargetRoom(), args, 0);
    if (!layer)
    {
        VM_Warning("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    // The id is looked for on the given layer alone, so a tilemap that lives on another layer
    // gives 0.
    const int32_t id = VXGI32(args, 1);
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->id == id)
        {
            // The first element with this id settles the answer: if it is of another kind, the
            // result is 0 and the search ends.
            RValue_SetReal(r, e->kind == LAYER_ELEMENT_TILEMAP ? 1 : 0);
            return;
        }
}

// The collision-mask builtins' map: on a layer, with words.
CLayerTilemapElement* ColmaskMap(const RValue* args, int32_t argc, int32_t want)
{
    // Missing arguments are never read.
    if (argc < want) return nullptr;
    CLayer* layer = nullptr;
    CLayerTilemapElement* map = FindMap(args, 0, &layer);
    // A map without words, such as one of 0 by 0, is treated like a missing map by both
    // collision-mask builtins.
    return map && layer && Layer_TilemapWords(map) ? map : nullptr;
}

// A mask set on the map wins; a negative colmask means none was set, and the tileset's own sprite
// is given instead. The handle keeps index -1 when there is no map, or when there is neither a
// mask nor a tileset.
void F_layer_tilemap_get_colmask(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    LayerArg_SetRef(r, kSpriteRef, -1);
    CLayerTilemapElement* map = ColmaskMap(args, argc, 1);
    if (!map) return;
    if (map->colmask >= 0)
        LayerArg_SetRef(r, kSpriteRef, map->colmask);
    else if (const CBackground* ts = Background_GetByIndex(map->tileset))
        LayerArg_SetRef(r, kSpriteRef, ts->spriteIndex);
}

// Gives 0 once the mask is stored, and -1 when the map, the mask sprite or the tileset's sprite is
// missing. The new mask is measured against the tileset's sprite, the same one that
// layer_tilemap_get_colmask falls back on.
void F_layer_tilemap_set_colmask(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    CLayerTilemapElement* map = ColmaskMap(args, argc, 2);
    if (!map) return;
    const int32_t sprite = Arg_GetRefInRange(args, 1, kSpriteRef, Sprite_SlotCount(), nullptr, false, false);
    const CSprite* mask = Sprite_Get(sprite);
    const CBackground* ts = Background_GetByIndex(map->tileset);
    const CSprite* own = ts ? Sprite_Get(ts->spriteIndex) : nullptr;
    if (!mask || !own) return;
    if (mask->m_width != own->m_width || mask->m_height != own->m_height)
        VM_Error("layer_tilemap_set_colmask size mismatch, expecting %d by %d and received %d by %d\n", own->m_width,
                 own->m_height, mask->m_width, mask->m_height);
    map->colmask = sprite;
    RValue_SetReal(r, 0);
}

void F_layer_tilemap_create(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    LayerArg_SetRef(r, kTilemapRef, -1);
    if (!LayerArg_Count(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Error("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    // The index is stored as given. Builtins that need the tileset look it up again from this
    // index on each call, so it can be changed later by tilemap_tileset without touching the
    // words.
    const int32_t tileset = VXGI32(args, 3);
    const float x = VXGF(args, 1), y = VXGF(args, 2);
    const int32_t w = VXGI32(args, 4), h = VXGI32(args, 5);
    uint32_t* words = nullptr;
    // The words come before the element, so a failed allocation leaves the layer as it was. A
    // width or height of 0 or less skips this step and makes a map whose tiles stay null.
    if (w > 0 && h > 0 && !(words = NewWords(w, h, "layer_tilemap_create"))) return;
    auto* map = static_cast<CLayerTilemapElement*>(Layer_AllocElement(LAYER_ELEMENT_TILEMAP));
    if (!map)
    {
        // The block has no owner yet at this point, so it has to be given back here.
        MemMgr_Free(words);
        return;
    }
    map->tileset = tileset;
    map->x = x;
    map->y = y;
    map->width = w;
    map->height = h;
    // From here on the block belongs to the map; Resize frees it through this field when it puts a
    // larger or smaller one in its place.
    map->tiles = words;
    // The id is set before the insertion, so the element enters the layer with its final id, the
    // one the script receives below.
    map->id = Layer_NextElementId();
    Layer_InsertElement(room, layer, map, false);
    // An element added to a room other than the current one is inserted but not initialised here.
    if (room == g_CurrentRoom) Layer_InitElement(room, layer, map);
    LayerArg_SetRef(r, kTilemapRef, map->id);
}

void F_layer_tilemap_destroy(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_tilemap_destroy")) return;
    // The id alone decides: LayerArg_DestroyElement does not look at the element's kind. The
    // result stays -1 when the element is destroyed, too.
    LayerArg_DestroyElement(VXGI32(args, 0));
}

// The result is -1 whether or not the map was found, as in tilemap_x and tilemap_y, so a script
// cannot tell from it that the change was made.
void F_tilemap_tileset(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "tilemap_tileset")) return;
    if (CLayerTilemapElement* map = FindMap(args, 0)) map->tileset = VXGI32(args, 1);
}

// Moves the map relative to its layer; PixelCell adds the layer's own offset when it looks for a
// cell.
void F_tilemap_x(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "tilemap_x")) return;
    if (CLayerTilemapElement* map = FindMap(args, 0)) map->x = VXGF(args, 1);
}

void F_tilemap_y(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "tilemap_y")) return;
    if (CLayerTilemapElement* map = FindMap(args, 0)) map->y = VXGF(args, 1);
}

// The arguments are the map, the word, the column and the row. The result turns true after the
// word is stored, so each early return leaves false.
void F_tilemap_set(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(r, false);
    if (argc != 4)
    {
        VM_Error("tilemap_set() - wrong number of arguments\n");
        return;
    }
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map)
    {
        VM_Warning("tilemap_set() - couldn't find specified tilemap\n");
        return;
    }
    // A map without words gives a warning here, while the pixel builtins, tilemap_get,
    // tilemap_clear and draw_tilemap raise an error for it.
    if (!Layer_TilemapWords(map))
    {
        VM_Warning("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const int32_t cx = VXGI32(args, 2), cy = VXGI32(args, 3);
    uint32_t* cell = Layer_TilemapCell(map, cx, cy);
    // Without a cell at this position the call ends with no message, before the word argument is
    // read.
    if (!cell) return;
    const int32_t data = VXGI32(args, 1);
    const CBackground* ts = Background_GetByIndex(map->tileset);
    // Without a tileset there is no tile count to compare with, and the word is stored as given.
    // The pixel version cannot go this way, since it needs the tile size to find the cell.
    if (ts && !TileIndexFits(map, ts, data))
    {
        VM_Warning("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    *cell = (uint32_t)data;
    RValue_SetBool(r, true);
}

// The pixel builtins' map, words and tileset, with their messages (the setter's
// errors end with a newline, the getters' do not); false when the call ends.
bool PixelMap(const RValue* args, const char* name, CLayerTilemapElement** map, CLayer** layer,
              const CBackground** ts, const char* end = "")
{
    *map = FindMap(args, 0, layer);
    // The layer is as necessary as the map, because PixelCell adds the layer's offset to the
    // map's.
    if (!*map || !*layer)
    {
        VM_Warning("%s() - couldn't find specified tilemap\n", name);
        return false;
    }
    if (!Layer_TilemapWords(*map))
    {
        VM_Error("%s() - tilemap element corrupted%s", name, end);
        return false;
    }
    *ts = Background_GetByIndex((*map)->tileset);
    // The tile size comes from the tileset, so without one a room point cannot be turned into a
    // cell.
    if (!*ts)
    {
        VM_Error("%s() - could not find tileset for this map%s", name, end);
        return false;
    }
    return true;
}

// PixelCell multiplies by a rounded reciprocal, so a point just inside the far edge can come out
// as column width or row height; the clamp brings it back to the last cell. The upper bounds are
// at least 0 here, because PixelCell accepts no point in a map without columns or rows.
uint32_t* ClampedCell(CLayerTilemapElement* map, int32_t cx, int32_t cy)
{
    return Layer_TilemapCell(map, std::clamp(cx, 0, map->width - 1), std::clamp(cy, 0, map->height - 1));
}

void F_tilemap_set_at_pixel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetBool(r, false);
    if (!LayerArg_Count(argc, 4, "tilemap_set_at_pixel")) return;
    CLayerTilemapElement* map;
    CLayer* layer;
    const CBackground* ts;
    if (!PixelMap(args, "tilemap_set_at_pixel", &map, &layer, &ts, "\n")) return;
    int32_t cx, cy;
    // A point outside the map is no error: the result stays false and nothing is reported.
    if (!PixelCell(map, layer, ts, VXGF(args, 2), VXGF(args, 3), &cx, &cy)) return;
    const int32_t data = VXGI32(args, 1);
    // PixelMap has already made sure of the tileset, so the index test needs no null check, unlike
    // the one in tilemap_set.
    if (!TileIndexFits(map, ts, data))
    {
        VM_Warning("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    if (uint32_t* cell = ClampedCell(map, cx, cy))
    {
        *cell = (uint32_t)data;
        RValue_SetBool(r, true);
    }
}

void F_tilemap_get_tileset(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "tilemap_get_tileset")) return;
    // A wrong argument count leaves the real -1. Past that test the result is a tileset handle,
    // with index -1 when no map is found.
    LayerArg_SetRef(r, kTilesetRef, -1);
    if (CLayerTilemapElement* map = FindMap(args, 0)) LayerArg_SetRef(r, kTilesetRef, map->tileset);
}

void TileSize(RValue& r, int32_t argc, RValue* args, const char* name, bool width)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, name)) return;
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map) return;
    const CBackground* ts = Background_GetByIndex(map->tileset);
    // A missing map ends quietly with -1, but a map whose tileset index leads nowhere raises an
    // error.
    if (!ts)
    {
        VM_Error("%s() - could not find tileset for this map", name);
        return;
    }
    RValue_SetReal(r, width ? ts->tileWidth : ts->tileHeight);
}
void F_tilemap_get_tile_width(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    TileSize(r, argc, args, "tilemap_get_tile_width", true);
}
void F_tilemap_get_tile_height(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    TileSize(r, argc, args, "tilemap_get_tile_height", false);
}

// A getter of one map field.
template <typename Get> void MapGetter(RValue& r, int32_t argc, RValue* args, const char* name, Get get)
{
    // The -1 stays for a wrong count or a missing map. The getter runs on a map that was found, so
    // the lambdas passed in need no null test.
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, name)) return;
    if (CLayerTilemapElement* map = FindMap(args, 0)) RValue_SetReal(r, get(map));
}
void F_tilemap_get_width(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MapGetter(r, argc, args, "tilemap_get_width", [](CLayerTilemapElement* m) { return (double)m->width; });
}
void F_tilemap_get_height(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MapGetter(r, argc, args, "tilemap_get_height", [](CLayerTilemapElement* m) { return (double)m->height; });
}
void F_tilemap_get_x(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MapGetter(r, argc, args, "tilemap_get_x", [](CLayerTilemapElement* m) { return (double)m->x; });
}
void F_tilemap_get_y(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MapGetter(r, argc, args, "tilemap_get_y", [](CLayerTilemapElement* m) { return (double)m->y; });
}

// Keeps the top-left content; new cells are empty.
void Resize(RValue& r, int32_t argc, RValue* args, const char* name, bool widthAxis)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, name)) return;
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map) return;
    const int32_t n = VXGI32(args, 1);
    // Compared before the size is raised to 1, so asking for the present size allocates and copies
    // nothing.
    if (n == (widthAxis ? map->width : map->height)) return;
    // Both axes are raised to at least 1, not just the one being set: a 0 by 0 map given width 5
    // becomes 5 by 1, and a width of -3 becomes 1.
    const int32_t w = widthAxis ? std::max(n, 1) : std::max(map->width, 1);
    const int32_t h = widthAxis ? std::max(map->height, 1) : std::max(n, 1);
    uint32_t* words = NewWords(w, h, name);
    // Nothing in the map has changed so far, so a failed allocation leaves it usable at its old
    // size.
    if (!words) return;
    // The old words are fetched while width and height still describe them; they are null for a
    // map that had none, and then there is nothing to copy.
    const uint32_t* old = Layer_TilemapWords(map);
    if (old)
    {
        // The copy goes row by row because the row length differs between the blocks. Growing 4 by
        // 3 to width 6 gives rows = 3 and cols = 4: row 1 moves from old word 4 to new word 6, and
        // new words 10 and 11 are not written. Shrinking to width 2 copies two words of a row and
        // drops the rest.
        const int32_t rows = std::min(h, map->height), cols = std::min(w, map->width);
        for (int32_t row = 0; row < rows; ++row)
            memcpy(words + (int64_t)row * w, old + (int64_t)row * map->width, sizeof(uint32_t) * (size_t)cols);
        // The old block can go now that its rows are copied; freeing it earlier would leave old
        // pointing at released memory.
        MemMgr_Free(map->tiles);
    }
    map->tiles = words;
    // These fields described the old words. The new block is plain memory owned by the map, so the
    // marks must not outlive the words they were about.
    map->tilesInArchive = false;
    map->packedSize = 0;
    // The size changes together with the block: a cell's place is row * width + column, so a new
    // width with the old words would mix up the rows.
    map->width = w;
    map->height = h;
}
void F_tilemap_set_width(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Resize(r, argc, args, "tilemap_set_width", true);
}
void F_tilemap_set_height(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Resize(r, argc, args, "tilemap_set_height", false);
}

void F_tilemap_get(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map)
    {
        VM_Warning("tilemap_get() - couldn't find specified tilemap\n");
        return;
    }
    // The words are asked for before the cell, so a map without words is told apart from a
    // position outside the map.
    if (!Layer_TilemapWords(map))
    {
        VM_Error("tilemap_get() - tilemap element corrupted");
        return;
    }
    // The word is given as an unsigned number, so one with its top bit set reads as positive. A
    // position without a cell leaves -1.
    if (const uint32_t* cell = Layer_TilemapCell(map, VXGI32(args, 1), VXGI32(args, 2))) RValue_SetReal(r, *cell);
}

// 0: the word, 1: the column, 2: the row.
void AtPixel(RValue& r, int32_t argc, RValue* args, const char* name, int what)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 3, name)) return;
    CLayerTilemapElement* map;
    CLayer* layer;
    const CBackground* ts;
    if (!PixelMap(args, name, &map, &layer, &ts)) return;
    int32_t cx, cy;
    // A point outside the map leaves -1 for the word, the column and the row alike.
    if (!PixelCell(map, layer, ts, VXGF(args, 1), VXGF(args, 2), &cx, &cy)) return;
    // Column and row follow from the position alone; the cell's word is read just for the
    // remaining case.
    if (what == 1)
        RValue_SetReal(r, cx);
    else if (what == 2)
        RValue_SetReal(r, cy);
    else if (const uint32_t* cell = ClampedCell(map, cx, cy))
        RValue_SetReal(r, *cell);
}
void F_tilemap_get_at_pixel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    AtPixel(r, argc, args, "tilemap_get_at_pixel", 0);
}
void F_tilemap_get_cell_x_at_pixel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    AtPixel(r, argc, args, "tilemap_get_cell_x_at_pixel", 1);
}
void F_tilemap_get_cell_y_at_pixel(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    AtPixel(r, argc, args, "tilemap_get_cell_y_at_pixel", 2);
}

void F_tilemap_clear(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "tilemap_clear")) return;
    CLayer* layer = nullptr;
    CLayerTilemapElement* map = FindMap(args, 0, &layer);
    if (!map || !layer) return;
    uint32_t* words = Layer_TilemapWords(map);
    if (!words)
    {
        VM_Error("tilemap_clear() - tilemap element corrupted");
        return;
    }
    // The cell count is multiplied in 64 bits, as in Resize. The same word goes into each cell,
    // bits outside the index included.
    std::fill(words, words + (int64_t)map->width * map->height, (uint32_t)VXGI32(args, 1));
}

void F_draw_tilemap(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map)
    {
        VM_Warning("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    if (!Layer_TilemapWords(map))
    {
        VM_Error("draw_tilemap() - tilemap element corrupted");
        return;
    }
    // The position comes from the arguments and null is passed for the layer, so a map can be
    // drawn away from its place in the room.
    const float x = VXGF(args, 1), y = VXGF(args, 2);
    if (!GR_DeviceReady()) return;
    // The area handed to the drawing code is the current cull rectangle, taken at the time of the
    // call.
    const TilemapArea area{g_GR_CullRect.left, g_GR_CullRect.top, g_GR_CullRect.right, g_GR_CullRect.bottom};
    // A forced layer depth wins over the current drawing depth, and the one chosen is clamped
    // before use.
    const float z = g_LayerForcedDepth.forced ? g_LayerForcedDepth.depth : GR_GetDepth();
    Tilemap_Draw(area, nullptr, map, x, y, GR_ClampDepth(z));
}

void F_draw_tile(RValue& r, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 5, "draw_tile")) return;
    const CBackground* ts = Background_GetByIndex(VXGI32(args, 0));
    if (!ts)
    {
        VM_Warning("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const int32_t data = VXGI32(args, 1);
    // No map takes part here, so neither the global mask nor a map's mask is applied, unlike in
    // TileIndexFits.
    if ((int32_t)((uint32_t)data & TILE_INDEX_MASK) >= ts->tileCount)
    {
        VM_Warning("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = VXGI32(args, 2);
    const float x = VXGF(args, 3), y = VXGF(args, 4);
    // The caller may be null or a script object that is no instance; the cast to CInstance below
    // depends on this test.
    const bool instance = self && self->m_objectKind == OBJK_Instance;
    // The order of choice is the forced depth, the calling instance's depth, then the current
    // drawing depth. With a forced depth of 100 and an instance at depth 50, the tile is drawn
    // with 100, subject to the clamp.
    const float z = g_LayerForcedDepth.forced ? g_LayerForcedDepth.depth
                    : instance                ? static_cast<CInstance*>(self)->i_depth
                                              : GR_GetDepth();
    if (GR_DeviceReady()) Tilemap_DrawTile(ts, (uint32_t)data, frame, x, y, GR_ClampDepth(z));
}

void F_tilemap_set_global_mask(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "tilemap_set_global_mask")) return;
    // One mask serves all tilemaps: TileIndexFits combines it with the map's own, so a bit cleared
    // here drops out of the index test whichever map is written to.
    g_TilemapGlobalMask = VXGU32(args, 0);
}

void F_tilemap_get_global_mask(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    // Given as an unsigned number: a mask of 0xFFFFFFFF reads as 4294967295, not as -1.
    RValue_SetReal(r, g_TilemapGlobalMask);
}

void F_tilemap_set_mask(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 2, "tilemap_set_mask")) return;
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map)
    {
        VM_Warning("tilemap_set_mask() - couldn't find specified tilemap\n");
        return;
    }
    // Affects this map alone. The stored words stay as they are; TileIndexFits applies the mask
    // when a new word is tested.
    map->mask = VXGU32(args, 1);
}

void F_tilemap_get_mask(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "tilemap_get_mask")) return;
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map)
    {
        VM_Warning("tilemap_get_mask() - couldn't find specified tilemap\n");
        return;
    }
    RValue_SetReal(r, map->mask);
}

void F_tilemap_get_frame(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "tilemap_get_frame")) return;
    CLayerTilemapElement* map = FindMap(args, 0);
    if (!map)
    {
        VM_Warning("tilemap_get_frame() - couldn't find specified tilemap\n");
        return;
    }
    RValue_SetReal(r, map->frame);
}

// ---- tile words ----

constexpr uint32_t kFlagBits = 0xFFF80000u;

// Puts -1 into the result first, so a builtin that stops on a wrong count already has its return
// value. The count must match exactly.
bool WordCount(RValue& r, int32_t argc, int32_t want, const char* name)
{
    RValue_SetReal(r, -1);
    if (argc == want) return true;
    VM_Error("%s() - wrong number of arguments", name);
    return false;
}
void SetWord(RValue& r, uint32_t word)
{
    // The cast to a signed number makes a word with its top bit set negative: 0x80000001 is given
    // as -2147483647, whereas tilemap_get gives the same bits as 2147483649.
    RValue_SetReal(r, (double)(int32_t)word);
}
void FlagSetter(RValue& r, int32_t argc, RValue* args, const char* name, uint32_t bit)
{
    if (!WordCount(r, argc, 2, name)) return;
    const bool on = VXGF(args, 1) > 0.5f; // the flag is read first
    const uint32_t word = (uint32_t)VXGI32(args, 0);
    // Just the one bit changes. A flag value of exactly 0.5 clears it and 1 sets it; NaN fails the
    // comparison and clears it as well.
    SetWord(r, on ? word | bit : word & ~bit);
}
void FlagGetter(RValue& r, int32_t argc, RValue* args, const char* name, uint32_t bit)
{
    if (!WordCount(r, argc, 1, name)) return;
    // Replaces the -1 left by WordCount before the argument is converted.
    RValue_SetReal(r, 0);
    RValue_SetReal(r, ((uint32_t)VXGI32(args, 0) & bit) ? 1 : 0);
}

void F_tile_set_empty(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    // kFlagBits keeps the top 13 bits and clears the low 19, so 0x10000005 becomes 0x10000000.
    if (WordCount(r, argc, 1, "tile_set_empty")) SetWord(r, (uint32_t)VXGI32(args, 0) & kFlagBits);
}
void F_tile_set_index(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!WordCount(r, argc, 2, "tile_set_index")) return;
    const uint32_t word = (uint32_t)VXGI32(args, 0);
    // The old index is cleared before the new one is merged in; otherwise putting index 2 over
    // index 5 would give 5 | 2 = 7. With the clearing, 0x10000005 and 2 give 0x10000002.
    SetWord(r, (word & kFlagBits) | (uint32_t)VXGI32(args, 1));
}
void F_tile_set_flip(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    FlagSetter(r, argc, args, "tile_set_flip", TILE_FLIP);
}
void F_tile_set_mirror(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    FlagSetter(r, argc, args, "tile_set_mirror", TILE_MIRROR);
}
void F_tile_set_rotate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    FlagSetter(r, argc, args, "tile_set_rotate", TILE_ROTATE);
}
void F_tile_get_empty(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!WordCount(r, argc, 1, "tilemap_tile_get_empty")) return;
    RValue_SetReal(r, 0);
    // A tile is empty when its index bits are 0, whatever the bits outside the index mask say, so
    // a flipped or rotated word can still be empty.
    RValue_SetReal(r, ((uint32_t)VXGI32(args, 0) & TILE_INDEX_MASK) == 0 ? 1 : 0);
}
void F_tile_get_index(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!WordCount(r, argc, 1, "tilemap_tile_get_index")) return;
    RValue_SetReal(r, 0);
    RValue_SetReal(r, (uint32_t)VXGI32(args, 0) & TILE_INDEX_MASK);
}
void F_tile_get_flip(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    FlagGetter(r, argc, args, "tilemap_tile_get_flip", TILE_FLIP);
}
void F_tile_get_mirror(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    FlagGetter(r, argc, args, "tilemap_tile_get_mirror", TILE_MIRROR);
}
void F_tile_get_rotate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    FlagGetter(r, argc, args, "tilemap_tile_get_rotate", TILE_ROTATE);
}

// ---- legacy tiles ----

CLayerTileElement* FindTile(const RValue* args)
{
    // Null covers a missing room, an unknown id and an element of another kind, so the tile
    // builtins need a single test.
    return FindElement<CLayerTileElement>(args, 0, LAYER_ELEMENT_TILE);
}

void F_layer_tile_exists(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, 0);
    if (argc != 1 && argc != 2)
    {
        VM_Error("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // With one argument the whole target room is searched and the element's kind is not looked at.
    // With two, the element has to be on the given layer and be a tile.
    if (argc == 1)
    {
        RValue_SetReal(r, Layer_FindElement(room, VXGI32(args, 0), nullptr) ? 1 : 0);
        return;
    }
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer) return;
    const int32_t id = VXGI32(args, 1);
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        if (e->id == id)
        {
            // The first element with this id decides, so one of another kind gives 0 without
            // looking further.
            RValue_SetReal(r, e->kind == LAYER_ELEMENT_TILE ? 1 : 0);
            return;
        }
}

void F_layer_tile_create(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 8, "layer_tile_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArg_FindLayer(room, args, 0);
    if (!layer)
    {
        VM_Warning("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    CLayerTileElement* t = Layer_AllocTileElement();
    // Nothing has been inserted yet, so there is nothing to undo when no element could be had.
    if (!t) return;
    // The argument order differs from the field order: position in 1 and 2, sprite in 3, then the
    // region's left, top, width and height in 4 to 7.
    t->sprite = VXGI32(args, 3);
    t->x = VXGF(args, 1);
    t->y = VXGF(args, 2);
    t->left = VXGI32(args, 4);
    t->top = VXGI32(args, 5);
    t->width = VXGI32(args, 6);
    t->height = VXGI32(args, 7);
    t->visible = true;
    // The same sequence as in layer_tilemap_create: the id first, then the insertion, then the
    // set-up if the tile is in the current room.
    t->id = Layer_NextElementId();
    Layer_InsertElement(room, layer, t, false);
    if (room == g_CurrentRoom) Layer_InitElement(room, layer, t);
    RValue_SetReal(r, t->id);
}

void F_layer_tile_destroy(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_tile_destroy")) return;
    // In the current room the tile is marked and removed later; in another room it is deleted at
    // once.
    LayerArg_DestroyElement(VXGI32(args, 0));
}

void F_layer_tile_region(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 5, "layer_tile_region")) return;
    CLayerTileElement* t = FindTile(args);
    if (!t) return;
    // The four values replace the whole region, in the order in which layer_tile_get_region
    // returns them.
    t->left = VXGI32(args, 1);
    t->top = VXGI32(args, 2);
    t->width = VXGI32(args, 3);
    t->height = VXGI32(args, 4);
}

void F_layer_tile_get_region(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetReal(r, -1);
    if (!LayerArg_Count(argc, 1, "layer_tile_get_region")) return;
    CLayerTileElement* t = FindTile(args);
    if (!t) return;
    RefArray* a = RefArray_Create();
    if (!a || !RefArray_Reserve(a, 4)) return;
    a->length = 4;
    // The order matches arguments 1 to 4 of layer_tile_region, so a region read here can be handed
    // back item by item.
    const int32_t v[4] = {t->left, t->top, t->width, t->height};
    for (int32_t i = 0; i < 4; ++i)
        *RefArray_GetItem(a, i) = RValue_Real(v[i]);
    LayerArg_SetArray(r, a);
}

// The family's count message names the builtin in double quotes.
bool TileCount(RValue& r, int32_t argc, int32_t want, const char* name)
{
    RValue_SetReal(r, -1);
    if (argc == want) return true;
    VM_Error("\"%s\"() - wrong number of arguments", name);
    return false;
}

// Makes a setter and a getter for one field of a tile. The parameters read and give are pasted in
// as text, so they can use args and t, and they are evaluated only once the tile has been found.
// The setter's result stays -1, and so does the getter's when there is no tile. The setter and
// getter names also serve as the text of the count error.
#define TILE_FIELD(setter, getter, field, read, give)                                                          \
    void F_##setter(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                   \
    {                                                                                                          \
        if (!TileCount(r, argc, 2, #setter)) return;                                                           \
        if (CLayerTileElement* t = FindTile(args)) t->field = read;                                            \
    }                                                                                                          \
    void F_##getter(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)                   \
    {                                                                                                          \
        if (!TileCount(r, argc, 1, #getter)) return;                                                           \
        if (CLayerTileElement* t = FindTile(args)) RValue_SetReal(r, give);                                           \
    }
// The forms that need care are blend, which is given as unsigned so that a value with its top bit
// set reads as positive, and visible, which is true for a number other than 0, NaN included, and
// reads back as 1 or 0.
TILE_FIELD(layer_tile_change, layer_tile_get_sprite, sprite, VXGI32(args, 1), t->sprite)
TILE_FIELD(layer_tile_xscale, layer_tile_get_xscale, xscale, VXGF(args, 1), t->xscale)
TILE_FIELD(layer_tile_yscale, layer_tile_get_yscale, yscale, VXGF(args, 1), t->yscale)
TILE_FIELD(layer_tile_blend, layer_tile_get_blend, blend, VXGI32(args, 1), (uint32_t)t->blend)
TILE_FIELD(layer_tile_alpha, layer_tile_get_alpha, alpha, VXGF(args, 1), t->alpha)
TILE_FIELD(layer_tile_x, layer_tile_get_x, x, VXGF(args, 1), t->x)
TILE_FIELD(layer_tile_y, layer_tile_get_y, y, VXGF(args, 1), t->y)
TILE_FIELD(layer_tile_visible, layer_tile_get_visible, visible, VXGF(args, 1) != 0.0f || std::isnan(VXGF(args, 1)),
           t->visible ? 1 : 0)
#undef TILE_FIELD

} // namespace

void LayerArg_SetRef(RValue& r, uint32_t typeCode, int32_t index)
{
    // The assignment below overwrites the value without releasing it, so a counted value has to be
    // freed first or its reference would be lost.
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r = LayerArg_Ref(typeCode, index);
}

RValue LayerArg_Ref(uint32_t typeCode, int32_t index)
{
    // Starting from an undefined value gives the fields a defined content before the payload,
    // flags and kind are set. The type code and the index share the 64-bit payload.
    RValue v = RValue_Undefined();
    v.v64 = Ref_Make(typeCode, index);
    v.flags = 0;
    v.kind = RVK_Ref;
    return v;
}

// The array reference held by the caller passes to r: no count is added here, so the caller must
// not release the array afterwards.
void LayerArg_SetArray(RValue& r, RefArray* array)
{
    // Makes r a plain number first, so that kind and pointer are then written over a value that
    // holds no reference.
    RValue_SetReal(r, 0);
    r.kind = RVK_Array;
    r.pArr = array;
}

// The count must match exactly, extra arguments included. Callers return at once on false, before
// they read args.
bool LayerArg_Count(int32_t argc, int32_t want, const char* name)
{
    return LayerArg_CountSays(argc, want, name, "wrong number of arguments");
}

// The form for builtins whose message differs from the usual one; LayerArg_Count goes through it
// with the standard text.
bool LayerArg_CountSays(int32_t argc, int32_t want, const char* name, const char* text)
{
    if (argc == want) return true;
    VM_Error("%s() - %s", name, text);
    return false;
}

CLayer* LayerArg_FindLayer(CRoom* room, const RValue* args, int32_t i)
{
    // A string is taken as a layer name, and anything else as a layer handle or index. args[i] is
    // read without a count test, so the caller checks argc first.
    if (args[i].kind == RVK_String) return room ? Layer_FindByName(room, RValue_StringText(args[i])) : nullptr;
    // The argument is converted even when there is no room, so a value of the wrong type is dealt
    // with before the room is looked at.
    const int32_t id = Arg_GetRefIndex(args, i, LAYER_REF_LAYER, false);
    return room ? Layer_FindById(room, id) : nullptr;
}

CLayerElement* LayerArg_LayerElement(CLayer* layer, int32_t kind)
{
    // An element that bears the layer's own name, ignoring case, is tried first: on a layer called
    // Ground, a tilemap called ground wins over a tilemap added after it.
    if (layer->name)
        for (CLayerElement* e = layer->elementHead; e; e = e->next)
            if (e->name && strcasecmp(e->name, layer->name) == 0)
            {
                if (e->kind == kind) return e;
                // The first element with that name ends this search even when its kind is wrong;
                // the choice then falls to the scan below.
                break;
            }
    // Walks from the tail, so of several elements of this kind the last one in the list is
    // returned.
    for (CLayerElement* e = layer->elementTail; e; e = e->prev)
        if (e->kind == kind) return e;
    return nullptr;
}

void LayerArg_DestroyElement(int32_t id)
{
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // An element of another room can be deleted at once. In the current room it is just marked, so
    // it stays in its list until the marks are worked off, and code that is walking the list does
    // not lose it.
    if (room != g_CurrentRoom)
    {
        Layer_DeleteElementById(room, id, true, false, false);
        return;
    }
    // Marking twice keeps one entry in the set.
    Layer_MarkPendingDestroy(Layer_FindElement(room, id, nullptr));
}

// In the fixed order of the layer system's registration; the tileset builtins
// belong after tilemap_set_at_pixel and the sequence, particle and text element
// builtins at the end.
void InitLayerFunctions()
{
    LayerFunctions_AddLayers();
    LayerFunctions_AddElements();
    LayerFunctions_AddActivation();
    // The number after each function is its argument count; for the tilemap builtins below it
    // equals the count they test themselves, where they have such a test. Change both together.
    Function_Add("layer_tilemap_get_id", F_layer_tilemap_get_id, 1, false);
    Function_Add("layer_tilemap_exists", F_layer_tilemap_exists, 2, false);
    Function_Add("layer_tilemap_get_colmask", F_layer_tilemap_get_colmask, 1, false);
    Function_Add("layer_tilemap_set_colmask", F_layer_tilemap_set_colmask, 2, false);
    Function_Add("layer_tilemap_create", F_layer_tilemap_create, 6, false);
    Function_Add("layer_tilemap_destroy", F_layer_tilemap_destroy, 1, false);
    Function_Add("tilemap_tileset", F_tilemap_tileset, 2, false);
    Function_Add("tilemap_x", F_tilemap_x, 2, false);
    Function_Add("tilemap_y", F_tilemap_y, 2, false);
    Function_Add("tilemap_set", F_tilemap_set, 4, false);
    Function_Add("tilemap_set_at_pixel", F_tilemap_set_at_pixel, 4, false);
    // These two calls keep the tileset builtins at their place in the sequence, so they must not
    // be moved to the end with the other groups.
    InitTilesetTextureFunctions();
    InitTilesetInfoFunctions();
    Function_Add("tilemap_get_tileset", F_tilemap_get_tileset, 1, false);
    Function_Add("tilemap_get_tile_width", F_tilemap_get_tile_width, 1, false);
    Function_Add("tilemap_get_tile_height", F_tilemap_get_tile_height, 1, false);
    Function_Add("tilemap_get_width", F_tilemap_get_width, 1, false);
    Function_Add("tilemap_get_height", F_tilemap_get_height, 1, false);
    Function_Add("tilemap_set_width", F_tilemap_set_width, 2, false);
    Function_Add("tilemap_set_height", F_tilemap_set_height, 2, false);
    Function_Add("tilemap_get_x", F_tilemap_get_x, 1, false);
    Function_Add("tilemap_get_y", F_tilemap_get_y, 1, false);
    Function_Add("tilemap_get", F_tilemap_get, 3, false);
    Function_Add("tilemap_get_at_pixel", F_tilemap_get_at_pixel, 3, false);
    Function_Add("tilemap_get_cell_x_at_pixel", F_tilemap_get_cell_x_at_pixel, 3, false);
    Function_Add("tilemap_get_cell_y_at_pixel", F_tilemap_get_cell_y_at_pixel, 3, false);
    Function_Add("tilemap_clear", F_tilemap_clear, 2, false);
    Function_Add("draw_tilemap", F_draw_tilemap, 3, false);
    Function_Add("draw_tile", F_draw_tile, 5, false);
    Function_Add("tilemap_set_global_mask", F_tilemap_set_global_mask, 1, false);
    Function_Add("tilemap_get_global_mask", F_tilemap_get_global_mask, 0, false);
    Function_Add("tilemap_set_mask", F_tilemap_set_mask, 2, false);
    Function_Add("tilemap_get_mask", F_tilemap_get_mask, 1, false);
    Function_Add("tilemap_get_frame", F_tilemap_get_frame, 1, false);

    // The tile word builtins work on plain numbers and touch no map: a script reads a word with
    // tilemap_get, changes it with these, and stores it with tilemap_set.
    Function_Add("tile_set_empty", F_tile_set_empty, 1, false);
    Function_Add("tile_set_index", F_tile_set_index, 2, false);
    Function_Add("tile_set_flip", F_tile_set_flip, 2, false);
    Function_Add("tile_set_mirror", F_tile_set_mirror, 2, false);
    Function_Add("tile_set_rotate", F_tile_set_rotate, 2, false);
    Function_Add("tile_get_empty", F_tile_get_empty, 1, false);
    Function_Add("tile_get_index", F_tile_get_index, 1, false);
    Function_Add("tile_get_flip", F_tile_get_flip, 1, false);
    Function_Add("tile_get_mirror", F_tile_get_mirror, 1, false);
    Function_Add("tile_get_rotate", F_tile_get_rotate, 1, false);

    Function_Add("layer_tile_exists", F_layer_tile_exists, 2, false);
    Function_Add("layer_tile_create", F_layer_tile_create, 8, false);
    Function_Add("layer_tile_destroy", F_layer_tile_destroy, 1, false);
    Function_Add("layer_tile_region", F_layer_tile_region, 5, false);
    Function_Add("layer_tile_get_region", F_layer_tile_get_region, 1, false);
    // From here to layer_tile_get_visible the functions are those made by TILE_FIELD, named F_
    // plus its setter or getter argument. A field added there needs one line among the setters and
    // one among the getters.
    Function_Add("layer_tile_change", F_layer_tile_change, 2, false);
    Function_Add("layer_tile_xscale", F_layer_tile_xscale, 2, false);
    Function_Add("layer_tile_yscale", F_layer_tile_yscale, 2, false);
    Function_Add("layer_tile_blend", F_layer_tile_blend, 2, false);
    Function_Add("layer_tile_alpha", F_layer_tile_alpha, 2, false);
    Function_Add("layer_tile_x", F_layer_tile_x, 2, false);
    Function_Add("layer_tile_y", F_layer_tile_y, 2, false);
    Function_Add("layer_tile_visible", F_layer_tile_visible, 2, false);
    Function_Add("layer_tile_get_sprite", F_layer_tile_get_sprite, 1, false);
    Function_Add("layer_tile_get_xscale", F_layer_tile_get_xscale, 1, false);
    Function_Add("layer_tile_get_yscale", F_layer_tile_get_yscale, 1, false);
    Function_Add("layer_tile_get_blend", F_layer_tile_get_blend, 1, false);
    Function_Add("layer_tile_get_alpha", F_layer_tile_get_alpha, 1, false);
    Function_Add("layer_tile_get_x", F_layer_tile_get_x, 1, false);
    Function_Add("layer_tile_get_y", F_layer_tile_get_y, 1, false);
    Function_Add("layer_tile_get_visible", F_layer_tile_get_visible, 1, false);

    LayerFunctions_AddInstanceElement();

    LayerFunctions_AddSequences();

    LayerFunctions_AddParticles();
    LayerFunctions_AddTexts();
}
