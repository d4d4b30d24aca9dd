// Layers and layer elements: order rules, pool reuse, ids and maps, removal of
// empty dynamic layers and the pending-destroy set.
#include "Files/Layer/Layer_Manager.h"

#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Follows the next links from the head, so a test can compare the whole layer order with one
// vector. A room that has had no layer made in it has a null layers pointer and gives an empty
// vector.
std::vector<CLayer*> LayerList(CRoom& room)
{
    std::vector<CLayer*> out;
    for (CLayer* l = room.layers ? room.layers->head : nullptr; l; l = l->next)
        out.push_back(l);
    return out;
}

// Gives the elements head first, and on the way checks the list itself: the prev links and the
// stored count must agree with the forward walk. The checks are EXPECTs, so a broken list is
// reported and still returned for the caller's own comparison.
std::vector<CLayerElement*> ElementList(CLayer* layer)
{
    std::vector<CLayerElement*> out;
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        out.push_back(e);
    // The backward links must tell the same story.
    std::vector<CLayerElement*> back;
    // The walk from the tail meets the elements in reverse, so each one is put at the front; the
    // result is head first again and can be compared with out directly.
    for (CLayerElement* e = layer->elementTail; e; e = e->prev)
        back.insert(back.begin(), e);
    EXPECT_EQ(out, back);
    EXPECT_EQ((int32_t)out.size(), layer->elementCount);
    return out;
}

// Takes an element from the pool and ties it to the instance by both id and pointer. It is on no
// layer yet: the caller passes it to Layer_AddElement, which gives it its place and its own id.
CLayerInstanceElement* InstanceElement(CInstance* inst)
{
    auto* e = static_cast<CLayerInstanceElement*>(Layer_AllocElement(LAYER_ELEMENT_INSTANCE));
    e->instanceId = inst->i_id;
    e->instance = inst;
    return e;
}
} // namespace

// The layers are made in a mixed order, so the list can only come out right if Layer_Create finds
// the place for each one as it arrives.
TEST(LayerOrder, UiLayersFirstThenRoomLayersByAscendingDepthArrivalOrderKept)
{
    CRoom room;
    // The draw space stands first here, while Layer_Create takes the depth first. Draw space 1 is
    // the room's own; 2 and 4 are UI spaces.
    struct Case
    {
        int32_t drawSpace, depth;
    } cases[] = {{1, 100}, {1, -1000}, {2, 1000}, {1, 100}, {4, -5}, {2, 1000}, {1, 0}};
    std::vector<CLayer*> made;
    for (const Case& c : cases)
        made.push_back(Layer_Create(&room, c.depth, nullptr, c.drawSpace));
    // UI: -5, 1000 (first), 1000 (second); room: -1000, 0, 100 (first), 100 (second).
    std::vector<CLayer*> expected = {made[4], made[2], made[5], made[1], made[6], made[0], made[3]};
    EXPECT_EQ(LayerList(room), expected);
    EXPECT_EQ(room.layers->count, 7);
    EXPECT_EQ(room.layers->tail, made[3]);
    for (CLayer* l : made)
        EXPECT_EQ(Layer_FindById(&room, l->id), l);
}

TEST(LayerOrder, RuntimeIdsFollowTheGreatestRoomLayerId)
{
    CRoom room;
    // The first id is read and not assumed, because the id counter outlives a single room. All
    // later expectations are offsets from it.
    const int32_t base = Layer_Create(&room, 0, nullptr, 1)->id;
    // This stands for a room whose stored layers reach base + 500. Named and dynamic layers then
    // draw from one counter, 501 and 502, so no run-time id can meet a stored one.
    Layer_SetMaxRoomLayerId(base + 500);
    EXPECT_EQ(Layer_Create(&room, 0, "a", 1)->id, base + 501);
    EXPECT_EQ(Layer_CreateDynamic(&room, 3)->id, base + 502);
    // A smaller stored id later does not bring run-time ids back down.
    Layer_SetMaxRoomLayerId(7);
    EXPECT_EQ(Layer_Create(&room, 0, nullptr, 1)->id, base + 503);
}

TEST(LayerLookup, ByNameIgnoresCaseAndByDepthLooksPastDeeperUiLayers)
{
    CRoom room;
    // The UI layer at depth 10 stands in the list before the room layer at depth 5. A search for 5
    // that stopped at the first greater depth would therefore miss the named layer.
    CLayer* ui = Layer_Create(&room, 10, nullptr, 2);
    CLayer* named = Layer_Create(&room, 5, "background", 1);
    EXPECT_EQ(Layer_FindByName(&room, "Background"), named);
    // The whole name has to match; a prefix is not enough.
    EXPECT_EQ(Layer_FindByName(&room, "Backgroun"), nullptr);
    EXPECT_EQ(Layer_FindByDepth(&room, 10, false), ui);
    EXPECT_EQ(Layer_FindByDepth(&room, 5, false), named);
    // With the last argument true only dynamic layers count, so the named layer at this very depth
    // is passed over until a dynamic one joins it.
    EXPECT_EQ(Layer_FindByDepth(&room, 5, true), nullptr);
    CLayer* dyn = Layer_CreateDynamic(&room, 5);
    EXPECT_EQ(Layer_FindByDepth(&room, 5, true), dyn);
    EXPECT_EQ(Layer_FindByDepth(&room, 4, false), nullptr);
    EXPECT_EQ(Layer_FindByName(nullptr, "x"), nullptr);
    EXPECT_EQ(Layer_FindByDepth(nullptr, 0, false), nullptr);
}

TEST(LayerElementOrder, RoomLayerKeepsActiveInstancesFirstAndDeactivatedLast)
{
    // The game supplies object 0 for Instance_Create. The room under test is a separate, local
    // one, so the test alone decides what its layer holds.
    testgame::Game g(testgame::Objects(1));
    ASSERT_TRUE(g.ok()) << g.error();
    CInstance* a = Instance_Create(0, -1);
    CInstance* b = Instance_Create(0, -1);
    CInstance* c = Instance_Create(0, -1);
    ASSERT_TRUE(a && b && c);
    CRoom room;
    CLayer* layer = Layer_Create(&room, 0, nullptr, 1);

    auto* ea = InstanceElement(a);
    auto* eb = InstanceElement(b);
    Layer_AddElement(&room, layer, eb, false);
    // A is added after B and still comes first, which shows that each new instance element goes in
    // front of the earlier ones.
    Layer_AddElement(&room, layer, ea, false); // instance elements go to the head
    CLayerElement* bg = Layer_AllocElement(LAYER_ELEMENT_BACKGROUND);
    Layer_AddElement(&room, layer, bg, false);
    // The background is not put at the head: it goes behind the leading run of instance elements,
    // here A and B.
    EXPECT_EQ(ElementList(layer), (std::vector<CLayerElement*>{ea, eb, bg}));

    CLayerElement* s1 = Layer_AllocSpriteElement();
    Layer_AddElement(&room, layer, s1, false);
    // The sprite is placed right after the run as well, so among the other elements the newest
    // comes first.
    EXPECT_EQ(ElementList(layer), (std::vector<CLayerElement*>{ea, eb, s1, bg}));

    // B deactivated but still on the active list: the run goes on past it.
    b->SetDeactivated(true);
    CLayerElement* s2 = Layer_AllocSpriteElement();
    Layer_AddElement(&room, layer, s2, false);
    EXPECT_EQ(ElementList(layer), (std::vector<CLayerElement*>{ea, eb, s2, s1, bg}));
    // On the deactivated list it ends the run of active instances at A.
    b->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST;
    CLayerElement* s3 = Layer_AllocSpriteElement();
    Layer_AddElement(&room, layer, s3, false);
    // B still stands second in the list, but the run now stops before it, so the new sprite goes
    // between A and B.
    EXPECT_EQ(ElementList(layer), (std::vector<CLayerElement*>{ea, s3, eb, s2, s1, bg}));

    // An instance element goes to the head whatever its instance's state: the tail
    // is its caller's choice (Layer_AddInstance appends).
    c->SetDeactivated(true);
    c->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST;
    auto* ec = InstanceElement(c);
    Layer_AddElement(&room, layer, ec, false);
    EXPECT_EQ(ElementList(layer).front(), ec);
    // Adding the element also records which layer the instance is on, so the lookup by instance id
    // works at once.
    EXPECT_EQ(Layer_GetInstanceLayerId(&room, c->i_id), layer->id);

    // A list that starts with something else takes new elements at the head.
    CLayer* other = Layer_Create(&room, 1, nullptr, 1);
    CLayerElement* t1 = Layer_AllocTileElement();
    CLayerElement* t2 = Layer_AllocTileElement();
    Layer_AddElement(&room, other, t1, false);
    Layer_AddElement(&room, other, t2, false);
    EXPECT_EQ(ElementList(other), (std::vector<CLayerElement*>{t2, t1}));
    // The list flag was set by hand without moving the instances to another list. It is taken back
    // here so that the flags agree with the lists again before the game ends.
    for (CInstance* i : {b, c})
    {
        i->SetDeactivated(false);
        i->m_Instflags &= ~INSTANCE_ON_DEACTIVATED_LIST;
    }
    Layer_ClearRoom(&room); // before the instances go with the game
}

TEST(LayerElementOrder, UiLayerByDescendingOrderEqualOnesInArrivalOrder)
{
    CRoom room;
    CLayer* ui = Layer_Create(&room, 0, nullptr, 4);
    // Two pairs of equal orders, 5 at indexes 1 and 4 and 1 at indexes 0 and 2, show what happens
    // on a tie.
    const int32_t orders[] = {1, 5, 1, 3, 5};
    std::vector<CLayerElement*> made;
    for (int32_t o : orders)
    {
        CLayerElement* e = Layer_AllocTextElement();
        // The order has to be set before the element is added, since the place in the list is
        // chosen at that moment.
        e->order = o;
        Layer_AddElement(&room, ui, e, false);
        made.push_back(e);
    }
    // Read as orders this is 5, 5, 3, 1, 1. Unlike on a room layer, a later element with an equal
    // order goes behind the earlier one.
    EXPECT_EQ(ElementList(ui), (std::vector<CLayerElement*>{made[1], made[4], made[3], made[0], made[2]}));
}

// The pool works as a stack: A is returned first and B second, so B is taken first and A after it.
// The fields are dirtied beforehand to show that the reset happens somewhere between return and
// reuse.
TEST(LayerPools, TakeReturnsTheMostRecentlyReturnedItemResetToDefaults)
{
    CLayerSpriteElement* a = Layer_AllocSpriteElement();
    CLayerSpriteElement* b = Layer_AllocSpriteElement();
    a->sprite = 4;
    a->xscale = 3;
    a->kind |= LAYER_ELEMENT_PENDING_DESTROY; // a stale mark must not survive the pool
    // The element holds this block when it goes back to the pool, and the test does not free it.
    // The pointer has to be null on reuse, or the next user would inherit the old clip rectangle.
    a->clipRect = (float*)MemMgr_Alloc(4 * sizeof(float));
    b->id = 99;
    Layer_FreeElementToPool(a);
    Layer_FreeElementToPool(b);
    EXPECT_EQ(Layer_AllocSpriteElement(), b);
    CLayerSpriteElement* again = Layer_AllocSpriteElement();
    ASSERT_EQ(again, a);
    EXPECT_EQ(again->kind, LAYER_ELEMENT_SPRITE);
    EXPECT_EQ(again->id, -1);
    EXPECT_EQ(again->sprite, -1);
    EXPECT_EQ(again->xscale, 1.0f);
    EXPECT_EQ(again->blend, (int32_t)0xFFFFFFFF);
    EXPECT_EQ(again->clipRect, nullptr);
    Layer_FreeElementToPool(again);
    Layer_FreeElementToPool(b);

    CLayer* l = Layer_Alloc();
    l->depth = 8;
    l->drawSpace = 2;
    Layer_FreeToPool(l);
    CLayer* l2 = Layer_Alloc();
    EXPECT_EQ(l2, l);
    EXPECT_EQ(l2->id, -1);
    EXPECT_EQ(l2->depth, 0);
    EXPECT_EQ(l2->drawSpace, 1);
    // The two empty values differ: a script slot without a script is the number -1, while a layer
    // without an effect holds undefined.
    EXPECT_EQ(RValue_Kind(l2->beginScript), RVK_Number);
    EXPECT_EQ(l2->beginScript.val, -1.0);
    EXPECT_EQ(RValue_Kind(l2->fx), RVK_Undefined);
    Layer_FreeToPool(l2);

    // Kinds 1 to 9 each give an element already marked with that kind. The values just outside the
    // range, 0 and 10, give null.
    for (int32_t kind = 1; kind <= 9; ++kind)
    {
        CLayerElement* e = Layer_AllocElement(kind);
        ASSERT_NE(e, nullptr) << kind;
        EXPECT_EQ(e->kind, kind);
        Layer_FreeElementToPool(e);
    }
    EXPECT_EQ(Layer_AllocElement(0), nullptr);
    EXPECT_EQ(Layer_AllocElement(10), nullptr);
}

TEST(LayerIds, ElementIdsNeverRepeatAndMapsFollowRemoval)
{
    // Kept outside the loop, so that the ids of the second room must also be greater than those of
    // the first. Ids that started again in each room would fail here.
    int32_t lastId = -1;
    for (int round = 0; round < 2; ++round) // two rooms in turn, as a room change
    {
        CRoom room;
        CLayer* layer = Layer_Create(&room, 0, "L", 1);
        CLayer* found = nullptr;
        std::vector<int32_t> ids;
        for (int i = 0; i < 3; ++i)
        {
            const int32_t id = Layer_AddElement(&room, layer, Layer_AllocParticleElement(), false);
            EXPECT_GT(id, lastId);
            lastId = id;
            ids.push_back(id);
        }
        CLayerElement* e = Layer_FindElement(&room, ids[1], &found);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->id, ids[1]);
        EXPECT_EQ(found, layer);
        // A successful lookup leaves its element in a one-entry cache. Removal has to clear that
        // entry, or the next lookup of the same id could return an element that is already back in
        // the pool.
        EXPECT_EQ(room.layers->elementCache, e);
        Layer_DeleteElementById(&room, ids[1], true, false, false);
        EXPECT_EQ(room.layers->elementCache, nullptr);
        EXPECT_EQ(Layer_FindElement(&room, ids[1], &found), nullptr);
        // A failed lookup also resets the out parameter, which still held the layer of the earlier
        // hit.
        EXPECT_EQ(found, nullptr);
        EXPECT_NE(Layer_FindElement(&room, ids[2], nullptr), nullptr);
        EXPECT_EQ(layer->elementCount, 2);
        Layer_DeleteElementById(&room, 123456789, true, false, false); // unknown: nothing
        EXPECT_EQ(Layer_AddElement(&room, nullptr, Layer_AllocTextElement(), false), -1);
    }
}

TEST(LayerIds, NullArgumentsDoNothing)
{
    CRoom room;
    EXPECT_EQ(Layer_Create(nullptr, 0, nullptr, 1), nullptr);
    EXPECT_EQ(Layer_AddElement(&room, nullptr, nullptr, false), -1);
    EXPECT_EQ(Layer_AddElementAtDepth(&room, 0, nullptr, false, true), -1);
    EXPECT_EQ(Layer_FindElement(&room, 0, nullptr), nullptr);
    EXPECT_EQ(Layer_GetInstanceLayerId(&room, 1), -1);
    Layer_Destroy(&room, 42);
    Layer_RemoveElement(&room, nullptr, nullptr, false, false);
    Layer_MarkPendingDestroy(nullptr);
    // None of these calls creates the room's layer data as a side effect; only a real layer does
    // that.
    EXPECT_EQ(room.layers, nullptr);
}

TEST(LayerDynamic, EmptiedDynamicLayerGoesNamedLayerStays)
{
    CRoom room;
    CLayer* named = Layer_Create(&room, 7, "keep", 1);
    const int32_t inNamed = Layer_AddElement(&room, named, Layer_AllocSpriteElement(), false);
    // No dynamic layer at depth 7 yet: one is made beside the named one.
    const int32_t inDynamic = Layer_AddElementAtDepth(&room, 7, Layer_AllocSpriteElement(), true, true);
    ASSERT_NE(inDynamic, -1);
    CLayer* dyn = nullptr;
    ASSERT_NE(Layer_FindElement(&room, inDynamic, &dyn), nullptr);
    ASSERT_NE(dyn, named);
    EXPECT_TRUE(dyn->dynamic);
    EXPECT_TRUE(Layer_FindElement(&room, inDynamic, nullptr)->initialised);
    // No layer has depth 99 and none may be made, so the element is not placed and the result is
    // -1.
    EXPECT_EQ(Layer_AddElementAtDepth(&room, 99, Layer_AllocTileElement(), false, false), -1);
    // The id is copied now, because the layer object goes away together with its last element.
    const int32_t dynId = dyn->id;

    Layer_DeleteElementById(&room, inDynamic, true, false, false);
    EXPECT_EQ(Layer_FindById(&room, dynId), nullptr);
    Layer_DeleteElementById(&room, inNamed, true, false, false);
    EXPECT_EQ(Layer_FindById(&room, named->id), named);
    EXPECT_EQ(named->elementCount, 0);
    EXPECT_EQ(room.layers->count, 1);
}

TEST(LayerPending, MarkedElementStaysFindableUntilTheStepRemovesIt)
{
    CRoom room;
    CLayer* dyn = Layer_CreateDynamic(&room, 3);
    const int32_t dynId = dyn->id;
    const int32_t id1 = Layer_AddElement(&room, dyn, Layer_AllocSequenceElement(), false);
    const int32_t id2 = Layer_AddElement(&room, dyn, Layer_AllocSpriteElement(), false);
    CLayerElement* e1 = Layer_FindElement(&room, id1, nullptr);
    CLayerElement* e2 = Layer_FindElement(&room, id2, nullptr);
    // The set is shared by all rooms, so the counts below are taken relative to what it already
    // holds.
    const int32_t before = Layer_PendingDestroyCount();
    Layer_MarkPendingDestroy(e1);
    Layer_MarkPendingDestroy(e1); // once only
    Layer_MarkPendingDestroy(e2);
    EXPECT_EQ(Layer_PendingDestroyCount(), before + 2);
    EXPECT_TRUE(Layer_IsPendingDestroy(e1));
    // The mark is a bit inside kind itself. The raw field therefore no longer equals the plain
    // constant, and code that needs the real kind has to use Kind(), which leaves the mark out.
    EXPECT_NE(e1->kind, LAYER_ELEMENT_SEQUENCE); // passed over by switches on the kind
    EXPECT_EQ(e1->Kind(), LAYER_ELEMENT_SEQUENCE);
    EXPECT_EQ(Layer_FindElement(&room, id1, nullptr), e1);

    // A direct removal from the set takes it out of the set as well.
    Layer_DeleteElement(&room, e2, false, false, true);
    EXPECT_EQ(Layer_PendingDestroyCount(), before + 1);
    // So does one removed without asking: the set never holds a pooled element.
    const int32_t id3 = Layer_AddElement(&room, dyn, Layer_AllocTextElement(), false);
    Layer_MarkPendingDestroy(Layer_FindElement(&room, id3, nullptr));
    Layer_DeleteElementById(&room, id3, false, false, false);
    EXPECT_EQ(Layer_PendingDestroyCount(), before + 1);

    // Only the sequence element is still waiting here. Removing it empties the layer, so the layer
    // goes in the same step.
    Layer_ProcessPendingDestroy(&room);
    EXPECT_EQ(Layer_PendingDestroyCount(), 0);
    EXPECT_EQ(Layer_FindElement(&room, id1, nullptr), nullptr);
    EXPECT_EQ(Layer_FindById(&room, dynId), nullptr); // left empty, and dynamic
}

TEST(LayerPending, ClearingTheRoomEmptiesTheSetOfItsElements)
{
    {
        // The inner scope ends the room's life while an element is still marked, so its teardown
        // has to take the entry out of the shared set.
        CRoom room;
        CLayer* l = Layer_Create(&room, 0, nullptr, 1);
        Layer_AddElement(&room, l, Layer_AllocTileElement(), false);
        Layer_MarkPendingDestroy(l->elementHead);
        EXPECT_EQ(Layer_PendingDestroyCount(), 1);
    } // the room's end must not leave a dangling entry
    EXPECT_EQ(Layer_PendingDestroyCount(), 0);
}

TEST(LayerLegacyTiles, SourceRecordsBecomeBlocksOfThirtyTwo)
{
    CRoom room;
    CLayer* l = Layer_Create(&room, 0, nullptr, 1);
    auto* e = static_cast<CLayerLegacyTilesElement*>(Layer_AllocElement(LAYER_ELEMENT_LEGACY_TILES));
    // One record more than a block holds, so the conversion has to start a second block: 32 tiles
    // in the first and 1 in the second.
    const int32_t n = 33;
    // The source is one allocation: an int32 count, followed directly by that many records.
    e->tileSource = (int32_t*)MemMgr_Alloc(sizeof(int32_t) + n * sizeof(LegacyTileSource));
    e->tileSource[0] = n;
    auto* src = (LegacyTileSource*)(e->tileSource + 1);
    // The top byte of the colour, 0x80, is the alpha, and the low 24 bits are the blend. Adding i,
    // at most 32, changes only the lowest byte, so each tile can be told apart.
    for (int32_t i = 0; i < n; ++i)
        src[i] = {i, -i, 2, 0, 0, 16, 16, 0, 0, 1, 1, 0x80FF0000u + (uint32_t)i};
    // The conversion to blocks is part of initialising the element, which the last argument asks
    // for.
    Layer_AddElement(&room, l, e, true);
    ASSERT_TRUE(e->initialised);
    ASSERT_EQ(e->blockCount, 2);
    EXPECT_EQ(e->blockHead->count, 32);
    EXPECT_EQ(e->blockTail->count, 1);
    // This is source record 32, hence x 32, y -32 and blend 0xFF0000 + 32; the alpha is 128 of
    // 255.
    const LegacyTile& last = e->blockTail->tiles[0];
    EXPECT_EQ(last.x, 32.0f);
    EXPECT_EQ(last.y, -32.0f);
    EXPECT_EQ(last.blend, 0xFF0000 + 32);
    EXPECT_FLOAT_EQ(last.alpha, 128.0f / 255.0f);
    EXPECT_TRUE(last.visible);
    // Giving up the blocks does not take the element off its layer. It only returns to the
    // uninitialised state.
    Layer_UninitElement(&room, e);
    EXPECT_EQ(e->blockCount, 0);
    EXPECT_FALSE(e->initialised);
}
