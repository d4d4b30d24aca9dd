// Layers and layer elements: the layer and element records with their defaults,
// their pools, layer and element ids, the room's lookup maps and one-entry element
// cache, the order of layers in a room and of elements in a layer, and the
// operations that create, find, insert, initialise, remove and destroy them.
//
// Layer order in a room: UI layers (drawSpace != 1) first, then room layers, each
// group by ascending depth; a layer joins its group before the first layer of
// strictly greater depth, so equal depths keep their arrival order. Drawing walks
// from the tail. Element order on a room layer: active instances' elements, then
// every other element, then deactivated instances' elements; on a UI layer by
// descending `order`, equal orders in arrival order.
//
// Layers and elements come from free-list pools and are never given back to the
// memory manager during the run (Layer_ShutdownPools frees the pools at unload).
// Taking from a pool returns the most recently returned item. Element ids come
// from one counter that is never reset, not even by a game restart, so an id never
// names two elements in one run.
//
// The operations live in three files: Layer_Manager.cpp (pools, ids, order rules,
// lookups, removal, the pending-destroy set), Layer_Instances.cpp (instances on
// layers, depth changes, layer depth and merges) and Layer_RoomData.cpp (the room
// data, room copies, tile words, parking and room start and end, id lists).
//
// Options: none. Main thread only.
#pragma once
#include "Files/Code/Code_Main.h"
#include "Files/Sequence/Sequence_World.h"
#include "Platform/Hash.h"

#include <cstdint>

struct CRoom;
class CInstance;
struct CLayer;

// ---- element kinds -------------------------------------------------------------
inline constexpr int32_t LAYER_ELEMENT_BACKGROUND = 1, LAYER_ELEMENT_INSTANCE = 2,
                         LAYER_ELEMENT_LEGACY_TILES = 3, LAYER_ELEMENT_SPRITE = 4, LAYER_ELEMENT_TILEMAP = 5,
                         LAYER_ELEMENT_PARTICLE = 6, LAYER_ELEMENT_TILE = 7, LAYER_ELEMENT_SEQUENCE = 8,
                         LAYER_ELEMENT_TEXT = 9;
// Set in `kind` while the element waits in the pending-destroy set; a switch on the
// kind then passes the element over.
inline constexpr int32_t LAYER_ELEMENT_PENDING_DESTROY = 0x10000;
inline constexpr int32_t LAYER_DRAWSPACE_ROOM = 1, LAYER_DRAWSPACE_VIEW = 2, LAYER_DRAWSPACE_GUI = 4;

struct LayerBackgroundRecord
{
    bool visible = true, foreground = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1, yscale = 1;
    bool stretch = false;
    int32_t blend = 0xFFFFFF;
    float alpha = 1, imageIndex = 0, imageSpeed = 1;
    int32_t speedType = 0; // 1: frames per game frame, otherwise frames per second
};

struct CLayerElement
{
    int32_t kind;
    int32_t id = -1;
    // The flags side by side, with no padding between the pointers: an instance
    // element is 80 bytes, and the layer walks read every element of a layer of
    // thousands in a row.
    bool enabled = true;
    bool initialised = false;
    bool nameOwned = false;
    int32_t order = 0;          // UI layers: descending
    const char* name = nullptr; // not owned (archive or caller) unless nameOwned
    CLayer* layer = nullptr;
    void* uiElement = nullptr;
    float* clipRect = nullptr; // owned: left, top, right, bottom
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;

    explicit CLayerElement(int32_t k) : kind(k) {}
    int32_t Kind() const { return kind & 0xFFFF; }
};

// The kinds that the update animates (a pending-destroy mark makes a kind none of them).
inline bool Layer_AnimatedKind(int32_t kind)
{
    return kind == LAYER_ELEMENT_BACKGROUND || kind == LAYER_ELEMENT_SPRITE || kind == LAYER_ELEMENT_TILEMAP;
}

struct CLayerBackgroundElement : CLayerElement
{
    CLayerBackgroundElement() : CLayerElement(LAYER_ELEMENT_BACKGROUND) {}
    LayerBackgroundRecord* background = nullptr; // owned
};

struct CLayerInstanceElement : CLayerElement
{
    CLayerInstanceElement() : CLayerElement(LAYER_ELEMENT_INSTANCE) {}
    int32_t instanceId = -1;
    CInstance* instance = nullptr;
};

// A stored legacy tile: x, y and the unread float as int32; colour low 24 bits the
// blend, high 8 the alpha × 255.
struct LegacyTileSource
{
    int32_t x, y, sprite, left, top, width, height, unreadA, unreadB;
    float xscale, yscale;
    uint32_t colour;
};
struct LegacyTile
{
    float x = 0, y = 0;
    int32_t sprite = -1, left = 0, top = 0, width = 0, height = 0;
    float unreadA = 0;
    int32_t unreadB = 0;
    float xscale = 1, yscale = 1;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
    bool visible = false;
};
inline constexpr int32_t LEGACY_TILES_PER_BLOCK = 32;
struct LegacyTileBlock
{
    LegacyTile tiles[LEGACY_TILES_PER_BLOCK];
    int32_t count = 0;
    LegacyTileBlock* next = nullptr;
    LegacyTileBlock* prev = nullptr;
};

struct CLayerLegacyTilesElement : CLayerElement
{
    CLayerLegacyTilesElement() : CLayerElement(LAYER_ELEMENT_LEGACY_TILES) {}
    // Owned: int32 count then that many LegacyTileSource records.
    int32_t* tileSource = nullptr;
    int32_t tileCount = 0;
    LegacyTileBlock* blockHead = nullptr;
    LegacyTileBlock* blockTail = nullptr;
    int32_t blockCount = 0;
};

struct CLayerSpriteElement : CLayerElement
{
    CLayerSpriteElement() : CLayerElement(LAYER_ELEMENT_SPRITE) {}
    int32_t sprite = -1;
    float headPosition = 0, headDirection = 1, imageIndex = 0, imageSpeed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1, angle = 0;
    int32_t blend = (int32_t)0xFFFFFFFF;
    float alpha = 1, x = 0, y = 0;
    bool htiled = false, vtiled = false;
    float tilingRect[4] = {}; // left, top, width, height
};

struct CLayerTilemapElement : CLayerElement
{
    CLayerTilemapElement() : CLayerElement(LAYER_ELEMENT_TILEMAP) {}
    int32_t tileset = -1;
    int32_t colmask = -1; // -1: the tileset's
    float x = 0, y = 0;
    int32_t width = 0, height = 0; // cells
    float frame = 0;
    uint32_t* tiles = nullptr; // owned unless tilesInArchive
    uint32_t mask = 0x7FFFFFFF;
    // In the archive the words are still in their run-length form, packedSize
    // bytes at most (to the archive's end).
    bool tilesInArchive = false;
    uint32_t packedSize = 0;
};

struct CLayerParticleElement : CLayerElement
{
    CLayerParticleElement() : CLayerElement(LAYER_ELEMENT_PARTICLE) {}
    int32_t system = -1, systemAsset = -1;
    float xscale = 1, yscale = 1, angle = 0;
    int32_t blend = 0xFFFFFF;
    float alpha = 1, x = 0, y = 0;
};

struct CLayerTileElement : CLayerElement
{
    CLayerTileElement() : CLayerElement(LAYER_ELEMENT_TILE) {}
    bool visible = false;
    int32_t sprite = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float xscale = 1, yscale = 1;
    float unread = 0;
    int32_t blend = (int32_t)0xFFFFFFFF;
    float alpha = 1;
    int32_t left = 0, top = 0;
};

// Its fields are the sequence code's (Files/Sequence/Sequence_World.h).
struct CLayerSequenceElement : CLayerElement, SequenceElementFields
{
    CLayerSequenceElement() : CLayerElement(LAYER_ELEMENT_SEQUENCE) {}
};

struct CLayerTextElement : CLayerElement
{
    CLayerTextElement() : CLayerElement(LAYER_ELEMENT_TEXT) {}
    float x = 0, y = 0;
    int32_t font = -1;
    float xscale = 1, yscale = 1, angle = 0;
    int32_t blend = 0xFFFFFF;
    float alpha = 1, xorigin = 0, yorigin = 0;
    int32_t originAnchor = 0;
    char* text = nullptr; // owned unless textInArchive
    uint8_t halign = 0, valign = 0;
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    float frameWidth = -1, frameHeight = -1;
    bool wrap = false;
    int32_t wrapMode = 0;
    bool textInArchive = false;
};

// An effect description read from the room data: the effect type and its
// parameters. Value kinds: 1 float (room data's float and colour properties),
// 2 another 4-byte value, 3 one byte per value, 4 string (owned copies).
inline constexpr int32_t LAYER_FX_FLOAT = 1, LAYER_FX_STRING = 4;
struct LayerFxParam
{
    char* name = nullptr; // owned
    int32_t kind = LAYER_FX_FLOAT;
    int32_t count = 0, capacity = 0;
    void* values = nullptr; // owned: float[] or char*[]
};
struct LayerFxInfo
{
    char* typeName = nullptr; // owned
    int32_t paramCount = 0;
    LayerFxParam* params = nullptr; // owned
    bool appliesToLayer = true;     // false: an effect layer, filtering all drawn before it
};
// Frees the description and everything it owns (null: nothing).
void Layer_FreeFxInfo(LayerFxInfo* info);
LayerFxInfo* Layer_CopyFxInfo(const LayerFxInfo* info);

struct CLayer
{
    int32_t id = -1;
    int32_t depth = 0; // greater depths are drawn first
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    bool deleting = false; // Layer_Destroy is running on this layer
    int32_t savedViewport[4] = {};
    float savedView[4] = {};
    bool dynamic = false; // made at run time for a depth
    int32_t drawSpace = LAYER_DRAWSPACE_ROOM;
    char* name = nullptr; // owned unless nameInArchive
    bool nameInArchive = false;
    RValue beginScript = RValue_Real(-1);
    RValue endScript = RValue_Real(-1);
    bool fxEnabled = true, fxEnabledRequest = true;
    RValue fx = RValue_Undefined();
    struct LayerFxInfo* fxInfo = nullptr; // owned
    int32_t shader = -1;
    CLayerElement* elementHead = nullptr;
    CLayerElement* elementTail = nullptr;
    int32_t elementCount = 0;
    // Raised when a background, sprite or tilemap element joins the layer, and
    // down again only when the layer goes back to its pool: the update's element
    // walk, which only those kinds need, passes over a layer that never had one
    // (a layer of instances alone is not walked).
    bool animatedElements = false;
    CLayer* next = nullptr; // toward greater depth
    CLayer* prev = nullptr;
    class LayerGCRoot* gcRoot = nullptr; // made when a struct or method value is stored
};

// The layer fields of a room: list, maps, cache, sequence element ids. Made on
// first use, released by Layer_ClearRoom.
struct CRoomLayers
{
    CLayer* head = nullptr;
    CLayer* tail = nullptr;
    int32_t count = 0;
    CHashMap<int32_t, CLayer*, HashKey::Int> layerMap;
    CHashMap<int32_t, CLayerElement*, HashKey::Int> elementMap;
    CLayerElement* elementCache = nullptr;
    CHashMap<int32_t, CLayerElement*, HashKey::Int> instanceElementMap;
    int32_t* sequenceElementIds = nullptr;
    int32_t sequenceElementCount = 0, sequenceElementCapacity = 0;
    // The ids of the room's layers that carry an effect, each once.
    int32_t* fxLayerIds = nullptr;
    int32_t fxLayerCount = 0, fxLayerCapacity = 0;
};

// ---- pools ----------------------------------------------------------------------
void Layer_InitPools();
bool Layer_PoolsFilled();
void Layer_ShutdownPools(); // unload only: every pool item goes back to the memory manager
CLayer* Layer_Alloc();
CLayerElement* Layer_AllocElement(int32_t kind); // reset, id -1; null for an unknown kind
CLayerSpriteElement* Layer_AllocSpriteElement();
CLayerParticleElement* Layer_AllocParticleElement();
CLayerSequenceElement* Layer_AllocSequenceElement();
CLayerTextElement* Layer_AllocTextElement();
CLayerTileElement* Layer_AllocTileElement();
// Returns an element reset to its kind's defaults (owned sub-records freed).
void Layer_FreeElementToPool(CLayerElement* e);
void Layer_FreeToPool(CLayer* layer);
LegacyTileBlock* Layer_AllocTileBlock();
void Layer_FreeTileBlock(LegacyTileBlock* block);
extern uint32_t g_TilemapGlobalMask;

// ---- ids --------------------------------------------------------------------------
int32_t Layer_NextElementId(); // takes the next id
int32_t Layer_PeekNextElementId();
void Layer_SetMaxRoomLayerId(int32_t value);
int32_t Layer_GetMaxRoomLayerId();
int32_t Layer_NewRuntimeLayerId();

// ---- the room's layers -----------------------------------------------------------------
CRoomLayers* Layer_RoomLayers(CRoom* room); // made on first use; null for a null room
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t drawSpace);
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth);
void Layer_InsertLayer(CRoom* room, CLayer* layer);
void Layer_Destroy(CRoom* room, int32_t layerId);
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);
CLayer* Layer_FindByDepth(CRoom* room, int32_t depth, bool onlyDynamic);
// The layer's begin and end scripts and its effect. A script value is checked
// (Script_CheckRef under "layer_script_begin" / "layer_script_end") and stored
// whatever the check said. Storing a struct or method value gives the layer its
// collector root (a collected object, kind 7, in the root set) that keeps the
// three values alive until the layer is freed.
void Layer_SetBeginScript(CLayer* layer, const RValue* value);
void Layer_SetEndScript(CLayer* layer, const RValue* value);
void Layer_SetFx(CLayer* layer, const RValue* value);
// The room the layer builtins act on: the current room while the target room
// index is -1; else that room's kept running copy when it is persistent, else
// its template, else the current room.
extern int32_t g_LayerTargetRoomIndex;
CRoom* Layer_GetTargetRoom();
// The room table as the target room reads it: the template room of an index
// (null when there is none). The rooms sit on the floor above, so
// Files/Room/Room_Main.cpp fills this in before main; left empty, a target room
// that is not kept running falls back to the current room.
struct LayerRooms
{
    CRoom* (*byIndex)(int32_t index) = nullptr;
};
extern LayerRooms g_LayerRooms;
// One drawing depth for every layer and for the script drawing of tilemaps and
// tiles (layer_force_draw_depth); the depth is kept clamped to -16000..16000 and
// stays stored while forcing is off. Like the target room index it survives room
// changes and restarts; the pools' shutdown resets both.
struct LayerForcedDepth
{
    bool forced = false;
    float depth = 0;
};
extern LayerForcedDepth g_LayerForcedDepth;
// Removes every layer of the room (elements back to their pools) and releases
// the room's maps.
void Layer_ClearRoom(CRoom* room);

// ---- elements ------------------------------------------------------------------------------
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append);
// Right after `after` (an element of the layer that is not an instance's);
// without one, as Layer_InsertElement places a new element. Not for instance
// elements.
void Layer_InsertElementAfter(CRoom* room, CLayer* layer, CLayerElement* element, CLayerElement* after);
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise,
                                bool useDynamicLayer);
void Layer_InitElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_InitLegacyTilesElement(CLayerLegacyTilesElement* element);
void Layer_UninitElement(CRoom* room, CLayerElement* element);
// The one removal path. A marked element leaves the pending-destroy set whatever
// fromPendingSet says (kept for the callers' signature).
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance,
                         bool fromPendingSet);
void Layer_DeleteElementById(CRoom* room, int32_t elementId, bool deleteEmptyDynamicLayer,
                             bool destroyInstance, bool fromPendingSet);
void Layer_DeleteElement(CRoom* room, CLayerElement* element, bool deleteEmptyDynamicLayer,
                         bool destroyInstance, bool fromPendingSet);
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** outLayer);
// Moves an element of the room onto another layer of it, placed in the target's
// order. An instance element's instance takes the layer's id and draw-space flags
// (not its depth); on a room layer the element then leads the list when its
// instance is active and ends it when deactivated. A dynamic layer left empty stays.
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);

// ---- the pending-destroy set -----------------------------------------------------------------
// Marks the element (bit 16 of its kind) and adds it to the process-wide set; it
// stays findable by id until Layer_ProcessPendingDestroy removes it.
void Layer_MarkPendingDestroy(CLayerElement* element);
bool Layer_IsPendingDestroy(const CLayerElement* element);
int32_t Layer_PendingDestroyCount();
// The frame loop's pending-changes step: every marked element leaves the set and
// is deleted, a dynamic layer left empty with it.
void Layer_ProcessPendingDestroy(CRoom* room);

// ---- instances on layers (Layer_Instances.cpp) ----------------------------------------------
// An instance on a layer has INSTANCE_ON_LAYER, i_layer the layer's id and its
// element in instanceElementMap; INSTANCE_UI_LAYER / INSTANCE_GUI_SPACE give the
// layer's draw space. Taking it off clears the three flags and sets i_layer -1.
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* inst, int32_t order);
void Layer_RemoveInstance(CRoom* room, CInstance* inst);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst);
// The same for an instance known only by its id; the instance is not touched.
void Layer_RemoveInstanceId(CRoom* room, CLayer* layer, int32_t instanceId);
// The id of the layer element that holds the instance in the room; -1 for none.
int32_t Layer_InstanceElementId(CRoom* room, int32_t instanceId);
// The element holding `from` holds `to` (an instance of the same id) instead, on
// the same layer: a loaded room's own copy of a carried UI-layer instance takes
// its place. False when no element holds `from`.
bool Layer_HandOverInstance(CRoom* room, CInstance* from, CInstance* to);
// Onto the layer of i_layer, or else onto a dynamic layer of the truncated depth.
void Layer_PlaceInstance(CRoom* room, CInstance* inst);
// The pending-changes step for an instance whose depth changed.
void Layer_ApplyInstanceDepthChange(CRoom* room, CInstance* inst);
// Head of its room layer when active, tail when deactivated.
void Layer_UpdateInstanceElementOrder(CRoom* room, CInstance* inst);
void Layer_InitInstanceElement(CRoom* room, CLayer* layer, CLayerElement* element);
// The kind-2 part of Layer_RemoveElement: unlinks the element and returns it to
// its pool, then destroys the instance when asked (its Destroy event may change
// the layer, the element no longer being on it).
void Layer_FreeInstanceElement(CLayer* layer, CLayerElement* element, bool destroyInstance);
// Moves the layer to its place for the new depth; with mergeDynamic a dynamic
// layer that meets a dynamic layer of exactly that depth merges into it (and is
// freed).
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeDynamic);
// An instance depth as a layer depth: truncated toward zero, NaN 0, clamped to int32.
int32_t Layer_DepthFromFloat(double depth);

// ---- room layer data (Layer_RoomData.cpp) ------------------------------------------------------
// Builds the template room's layers from the archive's layer list at listOffset
// (0: none). Names, texts and packed tile words stay in the archive. False with
// a console line when a record does not fit the archive.
bool Layer_BuildFromRoomData(CRoom* room, uint32_t listOffset, const uint8_t* base, uint32_t archiveSize);
// Replaces the room's layers with copies of the source's: element ids kept,
// tilemaps expanded, instance elements in the order the data lists them.
void Layer_CopyRoomLayers(CRoom* room, const CRoom* source);
// Reads one saved layer with its backgrounds, tilemaps, sprites and single tiles
// into the room (new element ids); null, with the layer not added, when the
// record is cut short or holds impossible counts.
CLayer* Layer_ReadFromSave(CRoom* room, class IBuffer* buffer);
// Expands run-length tile words into out (count words). A run past the end is cut;
// when the runs describe another number of words than count the size-mismatch
// line is written. Words the data does not reach are 0. Returns the words described.
int32_t Layer_ExpandTiles(const uint8_t* packed, uint32_t packedSize, uint32_t* out, int32_t count);
// Room end, in this order: UI layers out of the room (parked), then the room
// layers' elements uninitialised.
void Layer_ParkPersistentLayers(CRoom* room);
void Layer_RoomEnd(CRoom* room);
// Room start, in this order: parked layers back in (the last parked first), then
// the elements initialised and every instance placed on a layer.
void Layer_RestorePersistentLayers(CRoom* room);
void Layer_RoomStart(CRoom* room);
int32_t Layer_ParkedCount();
// Unload: the parked layers and their elements back to the pools.
void Layer_FreeParkedLayers();

// ---- tile words -------------------------------------------------------------------------------------
// A tile word: bits 0-18 the tile index (0 the empty tile), 19-27 passed through,
// 28 mirror, 29 flip, 30 rotate (after mirror and flip), 31 cleared by the default
// masks. Words are stored unchanged; the global mask and the map's mask apply
// only when a word is read for drawing, collision or index checks.
inline constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF, TILE_MIRROR = 0x10000000, TILE_FLIP = 0x20000000,
                          TILE_ROTATE = 0x40000000, TILE_TRANSFORM_MASK = 0x70000000;
inline uint32_t Layer_TileWordForUse(const CLayerTilemapElement* map, uint32_t word)
{
    return word & g_TilemapGlobalMask & map->mask;
}
inline int32_t Layer_TileIndex(uint32_t word)
{
    return (int32_t)(word & TILE_INDEX_MASK);
}
// The map's words in an owned block of width x height (cell (cx, cy) at
// cx + cy * width); words still in the archive are expanded first, the archive
// left untouched. Null for a map without cells or when memory ran out.
uint32_t* Layer_TilemapWords(CLayerTilemapElement* map);
// The word of cell (cx, cy); null outside the map.
uint32_t* Layer_TilemapCell(CLayerTilemapElement* map, int32_t cx, int32_t cy);

// ---- room id lists -------------------------------------------------------------------------------
void Layer_AddSequenceElementId(CRoom* room, int32_t id);    // duplicates allowed
void Layer_RemoveSequenceElementId(CRoom* room, int32_t id); // last entry moves into its place
void Layer_AddFxLayerId(CRoom* room, int32_t id);            // unless present
void Layer_RemoveFxLayerId(CRoom* room, int32_t id);
void Layer_ClearFxLayerIds(CRoom* room); // count 0, storage kept
