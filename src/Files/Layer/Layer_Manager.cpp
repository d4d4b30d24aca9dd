// Layers and layer elements: pools, the layer's collector root and value setters,
// the target room, ids, order rules, lookups, removal and the pending-destroy set.
// See Layer_Manager.h for the rules this file keeps.
//
// Options: none. Main thread only.
#include "Files/Layer/Layer_Manager.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Layer/Layer_Internal.h"
#include "Files/Layer/Layer_Sequences.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Room_Data.h"
#include "Files/Instance/Room_Current.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <new>

// [SECTION] pools ------------------------------------------------------------------
namespace
{
// A free list of T (linked through T::next) filled in batches; every batch is one
// block from the memory manager, chained so the unload can free them.
template <typename T> struct LayerPool
{
    // Header at the start of each block, with the items directly behind it. It is linked into the
    // batch list so Shutdown can find every block again.
    struct Batch
    {
        Batch* next;
        int32_t count;
        T* Items() { return reinterpret_cast<T*>(this + 1); }
    };
    T* free = nullptr;
    Batch* batches = nullptr;
    // Size of the next batch Take asks for. Fill sets it to the batch it made and each successful
    // growth in Take doubles it: after Fill(32) the later batches hold 32, 64, 128 items and so
    // on.
    int32_t growth = 1;

    bool Grow(int32_t n)
    {
        // Items() starts right behind the header, so T must not need a stricter alignment than
        // that address has. A type that breaks this stops the build here.
        static_assert(alignof(T) <= alignof(Batch) || sizeof(Batch) % alignof(T) == 0);
        Batch* b = (Batch*)MemMgr_Alloc(sizeof(Batch) + sizeof(T) * (size_t)n);
        if (!b) return false;
        b->next = batches;
        b->count = n;
        batches = b;
        // Pushed in reverse so the batch's first item is taken first.
        for (int32_t i = n - 1; i >= 0; --i)
        {
            // Each item is constructed while still on the free list, so Take has nothing left to
            // construct and hands out an item with its default values.
            T* item = new (&b->Items()[i]) T();
            item->next = free;
            free = item;
        }
        return true;
    }
    // Gives null only when the free list is empty and a new batch can't be allocated. In that case
    // growth keeps its value, so the next call tries the same size again.
    T* Take()
    {
        if (!free)
        {
            if (!Grow(growth)) return nullptr;
            growth *= 2;
        }
        T* item = free;
        // T::next may be declared as a pointer to a base type, as it is for elements that share
        // one list link, hence the cast back to T.
        free = (T*)item->next;
        item->next = nullptr;
        return item;
    }
    // Destroys the item and builds it afresh in place, so no field survives into its next use.
    // Whatever the item points to must be released before the call, because the pointers are lost
    // here.
    void Give(T* item)
    {
        item->~T();
        new (item) T();
        item->next = free;
        free = item;
    }
    void Fill(int32_t n)
    {
        // On failure growth stays as it was, and the pool fills later on demand from Take,
        // starting with a batch of one.
        if (Grow(n)) growth = n;
    }
    // Frees the blocks without running the items' destructors. Every pointer to an item of this
    // pool is dead afterwards, and memory an item still owned is not released here.
    void Shutdown()
    {
        while (batches)
        {
            Batch* b = batches;
            batches = b->next;
            MemMgr_Free(b);
        }
        free = nullptr;
        growth = 1;
    }
};

LayerPool<CLayer> s_LayerPool;
LayerPool<CLayerBackgroundElement> s_BackgroundPool;
LayerPool<CLayerInstanceElement> s_InstancePool;
LayerPool<CLayerLegacyTilesElement> s_LegacyTilesPool;
LayerPool<CLayerSpriteElement> s_SpritePool;
LayerPool<CLayerTilemapElement> s_TilemapPool;
LayerPool<CLayerParticleElement> s_ParticlePool;
LayerPool<CLayerTileElement> s_TilePool;
LayerPool<CLayerSequenceElement> s_SequencePool;
LayerPool<CLayerTextElement> s_TextPool;
LayerPool<LegacyTileBlock> s_BlockPool;
bool s_PoolsFilled = false;

// Never reset: element ids stay unique for the whole process.
int32_t s_NextElementId = 0;
// Highest layer id in use by room data, as told through Layer_SetMaxRoomLayerId.
// Layer_NewRuntimeLayerId starts above it.
int32_t s_MaxRoomLayerId = 0;
int32_t s_LastRuntimeLayerId = 0;

// The pending-destroy set, in the order elements were marked.
CLayerElement** s_Pending = nullptr;
int32_t s_PendingCount = 0, s_PendingCapacity = 0;
} // namespace

// Layer_InitPools puts this start value back when it fills the pools, so a changed mask lasts
// until the pools are shut down and filled again.
uint32_t g_TilemapGlobalMask = 0x7FFFFFFF;

void Layer_InitPools()
{
    // A second call does nothing until Layer_ShutdownPools clears the flag. Filling again without
    // that would only stack more batches onto the pools.
    if (s_PoolsFilled) return;
    s_PoolsFilled = true;
    s_LayerPool.Fill(32);
    s_BackgroundPool.Fill(32);
    s_InstancePool.Fill(256);
    s_LegacyTilesPool.Fill(32);
    s_SpritePool.Fill(64);
    s_TilemapPool.Fill(32);
    s_ParticlePool.Fill(32);
    s_TilePool.Fill(1024);
    s_SequencePool.Fill(32);
    s_TextPool.Fill(32);
    s_BlockPool.Fill(32);
    g_TilemapGlobalMask = 0x7FFFFFFF;
}

bool Layer_PoolsFilled()
{
    return s_PoolsFilled;
}

void Layer_ShutdownPools()
{
    // Parked layers and their elements are pool items that own memory of their own, so they have
    // to go back while the pools still exist. After the shutdowns below, their pointers would lead
    // into freed blocks.
    Layer_FreeParkedLayers();
    s_LayerPool.Shutdown();
    s_BackgroundPool.Shutdown();
    s_InstancePool.Shutdown();
    s_LegacyTilesPool.Shutdown();
    s_SpritePool.Shutdown();
    s_TilemapPool.Shutdown();
    s_ParticlePool.Shutdown();
    s_TilePool.Shutdown();
    s_SequencePool.Shutdown();
    s_TextPool.Shutdown();
    s_BlockPool.Shutdown();
    s_PoolsFilled = false;
    g_LayerTargetRoomIndex = -1;
    g_LayerForcedDepth = LayerForcedDepth();
    // The set holds pointers into the pools just freed, so it is dropped whole, without deleting
    // its elements one by one. The id counters keep their values.
    MemMgr_Free(s_Pending);
    s_Pending = nullptr;
    s_PendingCount = s_PendingCapacity = 0;
}

CLayer* Layer_Alloc()
{
    return s_LayerPool.Take();
}

// Takes an element from the pool that matches its kind, and Layer_FreeElementToPool must give it
// back to that same pool. The result has no id and no layer until it is added. An unknown kind
// gives null, as does a pool that can't grow.
CLayerElement* Layer_AllocElement(int32_t kind)
{
    switch (kind)
    {
    case LAYER_ELEMENT_BACKGROUND: return s_BackgroundPool.Take();
    case LAYER_ELEMENT_INSTANCE: return s_InstancePool.Take();
    case LAYER_ELEMENT_LEGACY_TILES: return s_LegacyTilesPool.Take();
    case LAYER_ELEMENT_SPRITE: return s_SpritePool.Take();
    case LAYER_ELEMENT_TILEMAP: return s_TilemapPool.Take();
    case LAYER_ELEMENT_PARTICLE: return s_ParticlePool.Take();
    case LAYER_ELEMENT_TILE: return s_TilePool.Take();
    case LAYER_ELEMENT_SEQUENCE: return s_SequencePool.Take();
    case LAYER_ELEMENT_TEXT: return s_TextPool.Take();
    default: return nullptr;
    }
}

CLayerSpriteElement* Layer_AllocSpriteElement()
{
    return s_SpritePool.Take();
}
CLayerParticleElement* Layer_AllocParticleElement()
{
    return s_ParticlePool.Take();
}
CLayerSequenceElement* Layer_AllocSequenceElement()
{
    return s_SequencePool.Take();
}
CLayerTextElement* Layer_AllocTextElement()
{
    return s_TextPool.Take();
}
CLayerTileElement* Layer_AllocTileElement()
{
    return s_TilePool.Take();
}
LegacyTileBlock* Layer_AllocTileBlock()
{
    return s_BlockPool.Take();
}
void Layer_FreeTileBlock(LegacyTileBlock* block)
{
    if (block) s_BlockPool.Give(block);
}

// Reads the next link before freeing a block, since Give resets the block and reuses that link for
// the free list. The element ends with an empty list and can be filled again.
static void FreeBlocks(CLayerLegacyTilesElement* e)
{
    for (LegacyTileBlock* b = e->blockHead; b;)
    {
        LegacyTileBlock* next = b->next;
        Layer_FreeTileBlock(b);
        b = next;
    }
    e->blockHead = e->blockTail = nullptr;
    e->blockCount = 0;
}

// Releases what the element owns and then resets it through its pool. It touches neither the
// layer's list nor the room's maps, so the element must be out of both first; Layer_RemoveElement
// does that.
void Layer_FreeElementToPool(CLayerElement* e)
{
    if (!e) return;
    MemMgr_Free(e->clipRect);
    e->clipRect = nullptr;
    // A name that is not owned belongs to someone else and is only forgotten here, never freed.
    if (e->nameOwned) MemMgr_Free(const_cast<char*>(e->name));
    e->name = nullptr;
    e->nameOwned = false;
    switch (e->Kind())
    {
    case LAYER_ELEMENT_BACKGROUND:
    {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        MemMgr_Free(b->background);
        s_BackgroundPool.Give(b);
        break;
    }
    case LAYER_ELEMENT_INSTANCE: s_InstancePool.Give(static_cast<CLayerInstanceElement*>(e)); break;
    case LAYER_ELEMENT_LEGACY_TILES:
    {
        auto* t = static_cast<CLayerLegacyTilesElement*>(e);
        MemMgr_Free(t->tileSource);
        FreeBlocks(t);
        s_LegacyTilesPool.Give(t);
        break;
    }
    case LAYER_ELEMENT_SPRITE: s_SpritePool.Give(static_cast<CLayerSpriteElement*>(e)); break;
    case LAYER_ELEMENT_TILEMAP:
    {
        auto* t = static_cast<CLayerTilemapElement*>(e);
        // Tiles that lie in the archive are not a separate allocation, so freeing them would hand
        // the memory manager a pointer into the middle of other data. The same goes for the text
        // below and for a layer's name.
        if (!t->tilesInArchive) MemMgr_Free(t->tiles);
        s_TilemapPool.Give(t);
        break;
    }
    case LAYER_ELEMENT_PARTICLE: s_ParticlePool.Give(static_cast<CLayerParticleElement*>(e)); break;
    case LAYER_ELEMENT_TILE: s_TilePool.Give(static_cast<CLayerTileElement*>(e)); break;
    case LAYER_ELEMENT_SEQUENCE: s_SequencePool.Give(static_cast<CLayerSequenceElement*>(e)); break;
    case LAYER_ELEMENT_TEXT:
    {
        auto* t = static_cast<CLayerTextElement*>(e);
        if (!t->textInArchive) MemMgr_Free(t->text);
        s_TextPool.Give(t);
        break;
    }
    default: break; // not a pool item: left alone
    }
}

// [SECTION] the layer's collector root -------------------------------------------------
// While a layer holds a struct or method value the root, in the collector's root
// set, marks the layer's three values. The layer lets it go when it is freed: the
// back link is cleared first, so a mark that still reaches the root finds nothing.
class LayerGCRoot : public CRootProxy
{
  public:
    explicit LayerGCRoot(CLayer* layer) : m_layer(layer) {}

    CLayer* m_layer;

  protected:
    void MarkHeld() override
    {
        if (!m_layer) return;
        GC_RememberValue(&m_layer->beginScript);
        GC_RememberValue(&m_layer->endScript);
        GC_RememberValue(&m_layer->fx);
    }
};

// Both links are cut before the root is removed, so neither side can reach the other from then on.
// The root object is not deleted here; it was registered with the collector in Layer_StoreValue.
static void ReleaseRoot(CLayer* layer)
{
    LayerGCRoot* root = layer->gcRoot;
    if (!root) return;
    layer->gcRoot = nullptr;
    root->m_layer = nullptr;
    GC_RemoveRoot(root);
}

void Layer_StoreValue(CLayer* layer, RValue* slot, const RValue* value)
{
    // The root is made at the first struct value and then kept, even if all three slots later hold
    // plain numbers, until Layer_FreeToPool lets it go. It has to exist before the copy, so that
    // the copy below already runs with a holder.
    if (!layer->gcRoot && RValue_Kind(*value) == RVK_Struct)
        if (auto* root = new LayerGCRoot(layer))
        {
            GC_RegisterObject(root);
            GC_AddRoot(root);
            layer->gcRoot = root;
        }
    // Without a root no slot has received a struct, so a plain copy is enough.
    if (!layer->gcRoot)
    {
        RValue_Copy(slot, value);
        return;
    }
    // Holds the layer's root for the length of the copy. It must be declared before RValue_Copy
    // and stay in scope until that returns.
    GCTempRoot hold(layer->gcRoot);
    RValue_Copy(slot, value);
}

void Layer_SetBeginScript(CLayer* layer, const RValue* value)
{
    if (!layer || !value) return;
    // The reference is checked before the store, because Layer_StoreValue takes any value as it
    // comes. The function name passed along identifies the caller to the check.
    Script_CheckRef(value, "layer_script_begin");
    Layer_StoreValue(layer, &layer->beginScript, value);
}

void Layer_SetEndScript(CLayer* layer, const RValue* value)
{
    if (!layer || !value) return;
    Script_CheckRef(value, "layer_script_end");
    Layer_StoreValue(layer, &layer->endScript, value);
}

void Layer_SetFx(CLayer* layer, const RValue* value)
{
    // Unlike the two script setters, this one passes the value on without a script check.
    if (layer && value) Layer_StoreValue(layer, &layer->fx, value);
}

// Room that layer calls work on, or -1 for the current room. Layer_ShutdownPools sets it back to
// -1.
int32_t g_LayerTargetRoomIndex = -1;
LayerRooms g_LayerRooms;
LayerForcedDepth g_LayerForcedDepth;

// Resolves the target in a fixed order: the kept state of a persistent room first, then the room
// the byIndex hook returns, then the current room. An index that leads nowhere therefore falls
// back to the current room instead of giving null by itself.
CRoom* Layer_GetTargetRoom()
{
    const int32_t index = g_LayerTargetRoomIndex;
    if (index == -1) return g_CurrentRoom;
    if (CRoom* kept = Run_GetRoomState(index); kept && RoomData(kept)->persistent) return kept;
    // The hook is optional; while it is not set, the search moves on to the fallback.
    if (CRoom* data = g_LayerRooms.byIndex ? g_LayerRooms.byIndex(index) : nullptr) return data;
    return g_CurrentRoom;
}

// The layer must already be out of its room's list and map, and its elements must be gone: Give
// resets the element list along with every other field, so elements still linked would be lost.
void Layer_FreeToPool(CLayer* layer)
{
    if (!layer) return;
    // Comes before the three values are freed, so the collector can no longer reach them through
    // the root while they are being released.
    ReleaseRoot(layer);
    if (!layer->nameInArchive) MemMgr_Free(layer->name);
    Layer_FreeFxInfo(layer->fxInfo);
    RValue_Free(&layer->beginScript);
    RValue_Free(&layer->endScript);
    RValue_Free(&layer->fx);
    s_LayerPool.Give(layer);
}

// [SECTION] ids ---------------------------------------------------------------------
int32_t Layer_NextElementId()
{
    // The counter moves on with each call, so an id is used up even if the element is never
    // linked. Layer_PeekNextElementId reads the same number without taking it.
    return s_NextElementId++;
}
int32_t Layer_PeekNextElementId()
{
    return s_NextElementId;
}
void Layer_SetMaxRoomLayerId(int32_t value)
{
    s_MaxRoomLayerId = value;
}
int32_t Layer_GetMaxRoomLayerId()
{
    return s_MaxRoomLayerId;
}
// Takes the larger of the last id given out and the highest room id, plus one. With a room maximum
// of 40 and nothing handed out yet, this gives 41 and then 42; if the maximum then rises to 100,
// the next is 101. Lowering the maximum can't bring back an old id, since the last one still
// counts.
int32_t Layer_NewRuntimeLayerId()
{
    s_LastRuntimeLayerId =
        (s_LastRuntimeLayerId > s_MaxRoomLayerId ? s_LastRuntimeLayerId : s_MaxRoomLayerId) + 1;
    return s_LastRuntimeLayerId;
}

// [SECTION] layers ---------------------------------------------------------------------
CRoomLayers* Layer_RoomLayers(CRoom* room)
{
    if (!room) return nullptr;
    if (!RoomData(room)->layers)
    {
        void* p = MemMgr_Alloc(sizeof(CRoomLayers));
        if (!p) return nullptr;
        RoomData(room)->layers = new (p) CRoomLayers();
    }
    return RoomData(room)->layers;
}

// The copy includes the terminating zero and belongs to the caller. A null name, or a failed
// allocation, gives null, which leaves a layer unnamed.
static char* CopyName(const char* name)
{
    if (!name) return nullptr;
    const size_t n = strlen(name);
    char* copy = (char*)MemMgr_Alloc(n + 1);
    if (copy) memcpy(copy, name, n + 1);
    return copy;
}

// Keeps the list in two groups, all UI layers first and the room layers behind them, each by
// ascending depth. A layer goes after those of equal depth in its group. With UI 0, room 100, room
// 200 in the list, a new room layer at 100 lands between 100 and 200, and a UI layer at 5 lands
// right behind UI 0.
void Layer_InsertLayer(CRoom* room, CLayer* layer)
{
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl || !layer) return;
    CLayer* before = rl->head;
    if (layer->drawSpace == LAYER_DRAWSPACE_ROOM)
    {
        // Steps over the whole UI group whatever its depths are, then over room layers that are
        // not deeper than the new one.
        while (before && (before->drawSpace != LAYER_DRAWSPACE_ROOM || before->depth <= layer->depth))
            before = before->next;
    }
    else
    {
        // Stops at the first room layer at the latest, so a very deep UI layer still stays inside
        // the UI group.
        while (before && before->drawSpace != LAYER_DRAWSPACE_ROOM && before->depth <= layer->depth)
            before = before->next;
    }
    layer->next = before;
    layer->prev = before ? before->prev : rl->tail;
    if (layer->prev)
        layer->prev->next = layer;
    else
        rl->head = layer;
    if (before)
        before->prev = layer;
    else
        rl->tail = layer;
    ++rl->count;
    // The id must be final by now, because the map is keyed on it and ReleaseLayer later deletes
    // the entry by the same id.
    rl->layerMap.Insert(layer->id, layer);
}

void Layer_UnlinkLayer(CRoomLayers* rl, CLayer* layer)
{
    // The layer must be in this list. One whose links are both null is taken for the sole layer,
    // and head and tail are overwritten to match.
    if (layer->prev)
        layer->prev->next = layer->next;
    else
        rl->head = layer->next;
    if (layer->next)
        layer->next->prev = layer->prev;
    else
        rl->tail = layer->prev;
    layer->next = layer->prev = nullptr;
    --rl->count;
}

namespace
{
// Links node into a next/prev list before `before` (at the end when null).
template <typename N> void LinkBefore(N*& head, N*& tail, int32_t& count, N* node, N* before)
{
    node->next = before;
    node->prev = before ? before->prev : tail;
    if (node->prev)
        node->prev->next = node;
    else
        head = node;
    if (before)
        before->prev = node;
    else
        tail = node;
    ++count;
}
} // namespace

void Layer_LinkLayerBefore(CRoomLayers* rl, CLayer* layer, CLayer* before)
{
    LinkBefore(rl->head, rl->tail, rl->count, layer, before);
}

// The layer keeps its own copy of the name, so the caller's string may go away afterwards. The id
// is drawn before the insertion, which files the layer under it.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t drawSpace)
{
    if (!room) return nullptr;
    CLayer* layer = Layer_Alloc();
    if (!layer) return nullptr;
    layer->id = Layer_NewRuntimeLayerId();
    layer->depth = depth;
    layer->dynamic = false;
    layer->drawSpace = drawSpace;
    layer->name = CopyName(name);
    Layer_InsertLayer(room, layer);
    return layer;
}

CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth)
{
    CLayer* layer = Layer_Create(room, depth, nullptr, LAYER_DRAWSPACE_ROOM);
    // The flag lets Layer_DeleteElement destroy the layer once its last element is gone, and lets
    // Layer_FindByDepth pick it when only dynamic layers are wanted.
    if (layer) layer->dynamic = true;
    return layer;
}

CLayer* Layer_FindById(CRoom* room, int32_t id)
{
    if (!room || !RoomData(room)->layers) return nullptr;
    CLayer** found = RoomData(room)->layers->layerMap.Find(id);
    return found ? *found : nullptr;
}

// Folds only A to Z; other bytes must match exactly. A shorter string fails at its terminator,
// where the other still has a character, so neither pointer runs past its end.
static bool EqualsIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = (char)(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = (char)(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

CLayer* Layer_FindByName(CRoom* room, const char* name)
{
    if (!room || !RoomData(room)->layers || !name) return nullptr;
    // The first match in list order wins, so a UI layer hides a room layer of the same name, and a
    // lower depth hides a higher one. Unnamed layers are skipped.
    for (CLayer* l = RoomData(room)->layers->head; l; l = l->next)
        if (l->name && EqualsIgnoringCase(l->name, name)) return l;
    return nullptr;
}

// The list holds two groups, each by ascending depth. Stopping at the first
// greater depth of the whole list would hide every room layer behind a deeper UI
// layer at the head (and make a duplicate dynamic layer at each placement), so a
// greater depth only ends the search within its own group.
CLayer* Layer_FindByDepth(CRoom* room, int32_t depth, bool onlyDynamic)
{
    if (!room || !RoomData(room)->layers) return nullptr;
    CLayer* l = RoomData(room)->layers->head;
    while (l)
    {
        if (l->depth == depth && (!onlyDynamic || l->dynamic)) return l;
        if (l->depth > depth)
        {
            if (l->drawSpace == LAYER_DRAWSPACE_ROOM) return nullptr;
            // Jumps to the first room layer. With UI 50, room 10, room 20 and a search for 20, the
            // UI layer is too deep, the walk goes on at room 10 and then finds room 20. If there
            // is no room layer, the loop ends with null.
            while (l && l->drawSpace != LAYER_DRAWSPACE_ROOM)
                l = l->next;
            continue;
        }
        l = l->next;
    }
    return nullptr;
}

// Empties the layer from the head, then takes it out of list and map and returns it to the pool.
// The map entry must go before Layer_FreeToPool, which resets the id it is filed under.
static void ReleaseLayer(CRoom* room, CRoomLayers* rl, CLayer* layer, bool destroyInstances)
{
    while (layer->elementHead)
    {
        CLayerElement* e = layer->elementHead;
        // The count shows whether Layer_RemoveElement really took the element out; for a kind it
        // doesn't know it returns early and leaves the element linked.
        const int32_t before = layer->elementCount;
        Layer_RemoveElement(room, layer, e, destroyInstances, true);
        if (layer->elementCount == before) // unknown kind: reported; unlink it so the walk ends
        {
            layer->elementHead = e->next;
            if (e->next)
                e->next->prev = nullptr;
            else
                layer->elementTail = nullptr;
            --layer->elementCount;
            e->next = e->prev = nullptr;
            e->layer = nullptr;
        }
    }
    Layer_UnlinkLayer(rl, layer);
    rl->layerMap.Delete(layer->id);
    Layer_FreeToPool(layer);
}

void Layer_Destroy(CRoom* room, int32_t layerId)
{
    CLayer* layer = Layer_FindById(room, layerId);
    if (!layer || layer->deleting) return;
    // While the layer is being emptied it can still be found by id. The mark makes a nested call
    // for the same layer return at once instead of releasing it twice.
    layer->deleting = true;
    ReleaseLayer(room, RoomData(room)->layers, layer, true); // resets the layer, `deleting` with it
}

void Layer_ClearRoom(CRoom* room)
{
    if (!room || !RoomData(room)->layers) return;
    CRoomLayers* rl = RoomData(room)->layers;
    // UI layers outlive the room: they wait in the parked list for the next one.
    while (CLayer* l = rl->head)
    {
        if (l->drawSpace == LAYER_DRAWSPACE_ROOM)
            ReleaseLayer(room, rl, l, false);
        else
        {
            Layer_UnlinkLayer(rl, l);
            Layer_ParkLayer(l);
        }
    }
    MemMgr_Free(rl->sequenceElementIds);
    MemMgr_Free(rl->fxLayerIds);
    // The record was built with placement new in memory from the memory manager, so it is
    // destroyed by hand and then freed there. Clearing the room's pointer makes the next
    // Layer_RoomLayers call build a new one.
    rl->~CRoomLayers();
    MemMgr_Free(rl);
    RoomData(room)->layers = nullptr;
}

// [SECTION] elements ----------------------------------------------------------------------
// The list decides, not the deactivated flag: an instance deactivated during this
// step stays on the active list (and its element among the active ones) until the
// pending changes move it.
bool Layer_IsActiveInstanceElement(const CLayerElement* e)
{
    // An element whose raw kind differs from Kind() is not counted as active either.
    if (e->Kind() != LAYER_ELEMENT_INSTANCE || e->kind != e->Kind()) return false;
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
    return !(inst && (inst->m_Instflags & INSTANCE_ON_DEACTIVATED_LIST));
}

void Layer_LinkElementBefore(CLayer* layer, CLayerElement* e, CLayerElement* before)
{
    LinkBefore(layer->elementHead, layer->elementTail, layer->elementCount, e, before);
    // The flag is only ever raised here; Layer_UnlinkElement leaves it set even when the last
    // animated element goes.
    if (Layer_AnimatedKind(e->Kind())) layer->animatedElements = true;
}

// The element must be linked in this owner, as the count drops in any case. The ends are changed
// only if they really point at the element.
void Layer_UnlinkElement(CLayer* owner, CLayerElement* e)
{
    if (e->prev)
        e->prev->next = e->next;
    else if (owner->elementHead == e)
        owner->elementHead = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else if (owner->elementTail == e)
        owner->elementTail = e->prev;
    e->next = e->prev = nullptr;
    --owner->elementCount;
}

// Links the element by the layer's order rules and files it in the room's maps. Its id, and for an
// instance element its instanceId, must be set beforehand, since they are the keys.
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append)
{
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl || !layer || !element) return;
    if (append)
        Layer_LinkElementBefore(layer, element, nullptr);
    else if (layer->drawSpace == LAYER_DRAWSPACE_ROOM)
    {
        // An instance element goes to the head; one whose instance belongs at the
        // tail is appended by its caller (Layer_AddInstance).
        if (element->Kind() == LAYER_ELEMENT_INSTANCE)
            Layer_LinkElementBefore(layer, element, layer->elementHead);
        else
        {
            // After the leading run of active instances' elements.
            CLayerElement* before = layer->elementHead;
            // With active instances A and B followed by tile T, a new sprite S gives A, B, S, T.
            // So the newest element of this sort stands ahead of the older ones.
            while (before && Layer_IsActiveInstanceElement(before))
                before = before->next;
            Layer_LinkElementBefore(layer, element, before);
        }
    }
    else
    {
        CLayerElement* before = layer->elementHead;
        // UI layers are kept by descending order, with equals in the sequence they came. Adding a
        // 3 to 5, 3, 1 puts it between the old 3 and the 1.
        while (before && before->order >= element->order)
            before = before->next;
        Layer_LinkElementBefore(layer, element, before);
    }
    element->layer = layer;
    rl->elementMap.Insert(element->id, element);
    if (element->Kind() == LAYER_ELEMENT_INSTANCE)
        rl->instanceElementMap.Insert(static_cast<CLayerInstanceElement*>(element)->instanceId, element);
}

void Layer_InsertElementAfter(CRoom* room, CLayer* layer, CLayerElement* element, CLayerElement* after)
{
    // Without a neighbour on this very layer, the ordinary order rules choose the place.
    if (!after || after->layer != layer)
    {
        Layer_InsertElement(room, layer, element, false);
        return;
    }
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl || !layer || !element) return;
    Layer_LinkElementBefore(layer, element, after->next);
    element->layer = layer;
    rl->elementMap.Insert(element->id, element);
}

// Gives the element its id first, as the insertion files it by that id. With a missing argument it
// returns -1 and leaves the element untouched, still in the caller's hands.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise)
{
    if (!room || !layer || !element) return -1;
    element->id = Layer_NextElementId();
    Layer_InsertElement(room, layer, element, false);
    if (initialise) Layer_InitElement(room, layer, element);
    return element->id;
}

// With useDynamicLayer only dynamic layers match, and one is created if none has this depth;
// without it any layer at the depth will do, and -1 is returned if there is none. The element is
// neither linked nor freed when the result is -1.
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise,
                                bool useDynamicLayer)
{
    if (!room || !element) return -1;
    CLayer* layer = Layer_FindByDepth(room, depth, useDynamicLayer);
    if (!layer)
    {
        if (!useDynamicLayer) return -1;
        layer = Layer_CreateDynamic(room, depth);
        if (!layer) return -1;
    }
    return Layer_AddElement(room, layer, element, initialise);
}

void Layer_InitLegacyTilesElement(CLayerLegacyTilesElement* e)
{
    if (!e) return;
    // The source starts with one 32-bit count, and the tile records follow directly behind it. No
    // source means no tiles, but the element still ends up initialised.
    const int32_t count = e->tileSource ? e->tileSource[0] : 0;
    const LegacyTileSource* src = e->tileSource ? (const LegacyTileSource*)(e->tileSource + 1) : nullptr;
    // Drops blocks from an earlier run, so a repeated call rebuilds the tiles instead of adding
    // them a second time.
    FreeBlocks(e);
    for (int32_t i = 0; i < count; ++i)
    {
        // A new block starts at every multiple of LEGACY_TILES_PER_BLOCK, so the tail block below
        // always has room for the tile. If no block can be had, the tiles copied so far are kept.
        if (i % LEGACY_TILES_PER_BLOCK == 0)
        {
            LegacyTileBlock* b = Layer_AllocTileBlock();
            if (!b) break;
            b->prev = e->blockTail;
            if (e->blockTail)
                e->blockTail->next = b;
            else
                e->blockHead = b;
            e->blockTail = b;
            ++e->blockCount;
        }
        const LegacyTileSource& s = src[i];
        LegacyTile& t = e->blockTail->tiles[e->blockTail->count++];
        t.x = (float)s.x;
        t.y = (float)s.y;
        t.sprite = s.sprite;
        t.left = s.left;
        t.top = s.top;
        t.width = s.width;
        t.height = s.height;
        t.unreadA = (float)s.unreadA;
        t.unreadB = s.unreadB;
        t.xscale = s.xscale;
        t.yscale = s.yscale;
        // The low 24 bits are the blend colour and the top byte is the alpha. A colour of
        // 0x40FFFFFF gives blend 0xFFFFFF and alpha 64 / 255, about 0.25.
        t.blend = (int32_t)(s.colour & 0xFFFFFF);
        t.alpha = (float)(s.colour >> 24) / 255.0f;
        t.visible = true;
    }
    e->initialised = true;
}

// Runs once per element until Layer_UninitElement clears the flag. It switches on the raw kind, so
// an element marked for pending destroy matches no case and is left as it is.
void Layer_InitElement(CRoom* room, CLayer* layer, CLayerElement* element)
{
    if (!room || !layer || !element || element->initialised) return;
    switch (element->kind)
    {
    case LAYER_ELEMENT_BACKGROUND:
    case LAYER_ELEMENT_SPRITE:
    case LAYER_ELEMENT_TILEMAP:
    case LAYER_ELEMENT_TILE:
    case LAYER_ELEMENT_TEXT: element->initialised = true; break;
    case LAYER_ELEMENT_PARTICLE:
    {
        // A room's particle element makes its system from the asset it names.
        auto* p = static_cast<CLayerParticleElement*>(element);
        // A system that already exists is kept, so only an element that names an asset and has no
        // live system gets one made.
        if (p->systemAsset != -1 && !ParticleSystem_Exists(p->system))
            if (const CParticleSystemAsset* asset = ParticleSystemAsset_Get(p->systemAsset))
            {
                const ParticleElementSeat seat{p->id, p->layer ? (float)p->layer->depth : 0.0f};
                const int32_t h = ParticleSystem_Instantiate(asset, layer->id, false, &seat, p->system);
                // A negative handle leaves the old value in place. The element counts as
                // initialised either way, so a failed attempt is not repeated by the next call.
                if (h >= 0) p->system = h;
            }
        element->initialised = true;
        break;
    }
    case LAYER_ELEMENT_INSTANCE: Layer_InitInstanceElement(room, layer, element); break;
    case LAYER_ELEMENT_LEGACY_TILES:
        Layer_InitLegacyTilesElement(static_cast<CLayerLegacyTilesElement*>(element));
        break;
    case LAYER_ELEMENT_SEQUENCE:
        Layer_InitSequenceElement(room, static_cast<CLayerSequenceElement*>(element));
        break;
    default: break;
    }
}

// Undoes what initialising built but leaves the element linked and allocated. For legacy tiles the
// blocks go while tileSource stays, so they can be built again.
void Layer_UninitElement(CRoom* room, CLayerElement* element)
{
    if (!room || !element || !element->initialised) return;
    switch (element->Kind())
    {
    case LAYER_ELEMENT_SEQUENCE:
        Layer_RemoveSequenceElementId(room, element->id);
        Sequence_UninitElement(room, static_cast<CLayerSequenceElement*>(element));
        break;
    case LAYER_ELEMENT_LEGACY_TILES: FreeBlocks(static_cast<CLayerLegacyTilesElement*>(element)); break;
    case LAYER_ELEMENT_INSTANCE:
    {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        // Looks the instance up by its id instead of following the element's pointer. The instance
        // itself lives on here; it only loses its layer id and layer flags.
        if (CInstance* inst = VM_FindInstanceById(ie->instanceId))
        {
            inst->i_layer = -1;
            inst->m_Instflags &= ~(INSTANCE_ON_LAYER | INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE);
        }
        ie->instance = nullptr;
        break;
    }
    default: break;
    }
    element->initialised = false;
}

static void RemoveFromPending(CLayerElement* e)
{
    for (int32_t i = 0; i < s_PendingCount; ++i)
        if (s_Pending[i] == e)
        {
            // Closes the gap by shifting the rest down, which keeps the remaining elements in the
            // order they were marked.
            memmove(s_Pending + i, s_Pending + i + 1, sizeof(*s_Pending) * (size_t)(s_PendingCount - i - 1));
            --s_PendingCount;
            break;
        }
    e->kind &= ~LAYER_ELEMENT_PENDING_DESTROY;
}

// Takes the element out of the pending set, the room's maps and the lookup cache, undoes its
// initialisation and then frees it. The order matters: the maps need its id and the uninit step
// its contents, and both are gone once the pool has reset it.
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance,
                         bool fromPendingSet)
{
    if (!room || !layer || !element) return;
    // A marked element always leaves the set, whatever fromPendingSet says: the set
    // must never keep an element that went back to its pool, or the pending step
    // would later delete whatever element reuses it.
    (void)fromPendingSet;
    if (element->kind & LAYER_ELEMENT_PENDING_DESTROY) RemoveFromPending(element);
    CRoomLayers* rl = RoomData(room)->layers;
    if (rl)
    {
        CLayerElement** inMap = rl->elementMap.Find(element->id);
        // The entry is deleted only if it really points to this element, so another element filed
        // under the same id keeps its entry.
        if (inMap && *inMap == element) rl->elementMap.Delete(element->id);
        // Layer_FindElement trusts this cache on a matching id alone, so it must not keep an
        // element that is about to be freed.
        if (rl->elementCache == element) rl->elementCache = nullptr;
    }
    Layer_UninitElement(room, element);
    const int32_t kind = element->kind;
    // Such an element stays linked and allocated, as there is no pool to return it to.
    // ReleaseLayer notices the unchanged count and unlinks it itself.
    if (kind < LAYER_ELEMENT_BACKGROUND || kind > LAYER_ELEMENT_TEXT)
    {
        VM_Error("Trying to remove layer element of unknown type: %d\n", kind);
        return;
    }
    if (kind == LAYER_ELEMENT_INSTANCE)
    {
        if (rl)
        {
            const int32_t iid = static_cast<CLayerInstanceElement*>(element)->instanceId;
            CLayerElement** inMap = rl->instanceElementMap.Find(iid);
            if (inMap && *inMap == element) rl->instanceElementMap.Delete(iid);
        }
        Layer_FreeInstanceElement(layer, element, destroyInstance);
        return;
    }
    // The element's own layer pointer goes before the argument, so the list that really holds it
    // is the one corrected.
    Layer_UnlinkElement(element->layer ? element->layer : layer, element);
    Layer_FreeElementToPool(element);
}

void Layer_DeleteElement(CRoom* room, CLayerElement* element, bool deleteEmptyDynamicLayer,
                         bool destroyInstance, bool fromPendingSet)
{
    if (!room || !element || !element->layer) return;
    // Saved before the removal, since the element and its layer pointer are reset by then.
    CLayer* layer = element->layer;
    Layer_RemoveElement(room, layer, element, destroyInstance, fromPendingSet);
    if (deleteEmptyDynamicLayer && layer->dynamic && layer->elementCount == 0) Layer_Destroy(room, layer->id);
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** outLayer)
{
    if (outLayer) *outLayer = nullptr;
    if (!room || !RoomData(room)->layers) return nullptr;
    CRoomLayers* rl = RoomData(room)->layers;
    // Remembers the last element found, which saves the map lookup when the same id is asked for
    // repeatedly. A miss leaves the cached element in place.
    CLayerElement* e = rl->elementCache;
    if (!e || e->id != elementId)
    {
        CLayerElement** found = rl->elementMap.Find(elementId);
        e = found ? *found : nullptr;
        if (e) rl->elementCache = e;
    }
    if (e && outLayer) *outLayer = e->layer;
    return e;
}

// Moves the element and keeps its id and initialised state. An element without a layer is simply
// linked into the target; one already there is left where it stands.
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target)
{
    CRoomLayers* rl = Layer_RoomLayers(room);
    if (!rl || !element || !target || element->layer == target) return;
    if (element->layer) Layer_UnlinkElement(element->layer, element);
    CInstance* inst = nullptr;
    if (element->Kind() == LAYER_ELEMENT_INSTANCE)
        if ((inst = static_cast<CLayerInstanceElement*>(element)->instance))
        {
            inst->i_layer = target->id;
            // Both space flags are cleared first, so none is left from the old layer. A GUI layer
            // then sets both, another UI layer only INSTANCE_UI_LAYER, and a room layer neither.
            inst->m_Instflags &= ~(INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE);
            inst->m_Instflags |= INSTANCE_ON_LAYER;
            if (target->drawSpace != LAYER_DRAWSPACE_ROOM) inst->m_Instflags |= INSTANCE_UI_LAYER;
            if (target->drawSpace == LAYER_DRAWSPACE_GUI) inst->m_Instflags |= INSTANCE_GUI_SPACE;
        }
    Layer_InsertElement(room, target, element, false);
    if (inst && target->drawSpace == LAYER_DRAWSPACE_ROOM)
    {
        // Layer_InsertElement has just put the element at the head. It is taken out and linked
        // again so that a deactivated instance goes to the tail, behind the active ones; the two
        // steps leave the count unchanged.
        Layer_UnlinkElement(target, element);
        Layer_LinkElementBefore(target, element,
                                (inst->m_Instflags & INSTANCE_DEACTIVATED) ? nullptr : target->elementHead);
    }
}

void Layer_DeleteElementById(CRoom* room, int32_t elementId, bool deleteEmptyDynamicLayer,
                             bool destroyInstance, bool fromPendingSet)
{
    CLayerElement* e = Layer_FindElement(room, elementId, nullptr);
    if (e) Layer_DeleteElement(room, e, deleteEmptyDynamicLayer, destroyInstance, fromPendingSet);
}

// Answers from the instance map without searching the layers. It gives -1 if the instance has no
// element there or the element has no layer.
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId)
{
    if (!room || !RoomData(room)->layers) return -1;
    CLayerElement** found = RoomData(room)->layers->instanceElementMap.Find(instanceId);
    return found && (*found)->layer ? (*found)->layer->id : -1;
}

// [SECTION] the pending-destroy set -----------------------------------------------------------
void Layer_MarkPendingDestroy(CLayerElement* element)
{
    // An element already marked is not added again, so it stands in the set once and one removal
    // is enough.
    if (!element || (element->kind & LAYER_ELEMENT_PENDING_DESTROY)) return;
    if (s_PendingCount == s_PendingCapacity)
    {
        const int32_t cap = s_PendingCapacity ? s_PendingCapacity * 2 : 16;
        auto* grown = (CLayerElement**)MemMgr_ReAlloc(s_Pending, sizeof(*s_Pending) * (size_t)cap);
        // If the set can't grow, the element is not marked and stays on its layer. The old array
        // remains valid, because s_Pending is replaced only after success.
        if (!grown) return;
        s_Pending = grown;
        s_PendingCapacity = cap;
    }
    s_Pending[s_PendingCount++] = element;
    // Set only once the element is stored, so that the bit and the set agree.
    element->kind |= LAYER_ELEMENT_PENDING_DESTROY;
}

bool Layer_IsPendingDestroy(const CLayerElement* element)
{
    return element && (element->kind & LAYER_ELEMENT_PENDING_DESTROY);
}

int32_t Layer_PendingDestroyCount()
{
    return s_PendingCount;
}

// Works from the front until the set is empty, so elements marked during a deletion are handled in
// the same call. Dynamic layers left empty are destroyed too, while the instances of instance
// elements are not asked to be destroyed.
void Layer_ProcessPendingDestroy(CRoom* room)
{
    while (s_PendingCount > 0)
    {
        CLayerElement* e = s_Pending[0];
        // Taken out before the deletion, which may return early, for example when the element has
        // no layer. Otherwise the loop would meet the same element forever.
        RemoveFromPending(e);
        Layer_DeleteElement(room, e, true, false, false);
    }
}
