// Instances on layers: placement by depth, depth changes that move, remake or
// merge dynamic layers, layer depth changes, the two warnings and the place of
// deactivated instances' elements.
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Returns the room's layers in list order, head to tail, so a test can compare order and
// membership in one go. A room that has no layer manager yet gives an empty vector.
std::vector<CLayer*> Layers(CRoom& room)
{
    std::vector<CLayer*> out;
    for (CLayer* l = room.layers ? room.layers->head : nullptr; l; l = l->next)
        out.push_back(l);
    return out;
}

// Reads one layer's elements and checks the list itself on each call: the prev chain must mirror
// the next chain, the stored count must match, and every element must point back to this layer.
// The checks are EXPECTs, so a broken list is reported and the test carries on. The layer must not
// be null.
std::vector<CLayerElement*> Elements(CLayer* layer)
{
    std::vector<CLayerElement*> out, back;
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        out.push_back(e);
    // Inserting at the front turns the tail-to-head walk into head-to-tail order, so the two
    // vectors can be compared directly.
    for (CLayerElement* e = layer->elementTail; e; e = e->prev)
        back.insert(back.begin(), e);
    EXPECT_EQ(out, back);
    EXPECT_EQ((int32_t)out.size(), layer->elementCount);
    for (CLayerElement* e : out)
        EXPECT_EQ(e->layer, layer);
    return out;
}

// Finds an instance's element through the room's id map, not by walking layers, so it also shows
// whether the map was kept up to date. Unlike Layers, it needs room.layers to exist.
CLayerElement* ElementOf(CRoom& room, CInstance* inst)
{
    CLayerElement** e = room.layers->instanceElementMap.Find(inst->i_id);
    return e ? *e : nullptr;
}

struct Fixture : ::testing::Test
{
    // Declared before room, so it is destroyed after it: members go in reverse order.
    testgame::Game game{testgame::Objects(1)};
    CRoom room;
    std::vector<CInstance*> made;

    // Sets the depth on the bare instance and puts it on no layer. Each test chooses the placing
    // call, and made remembers the instance for TearDown.
    CInstance* Make(float depth)
    {
        CInstance* inst = Instance_Create(0, -1);
        inst->i_depth = depth;
        made.push_back(inst);
        return inst;
    }
    void TearDown() override
    {
        // Tests set these two flags by hand to imitate deactivation, so they are taken off again
        // before the room is cleared.
        for (CInstance* i : made)
            i->m_Instflags &= ~(INSTANCE_ON_DEACTIVATED_LIST | INSTANCE_DEACTIVATED);
        Layer_ClearRoom(&room); // before the instances go with the game
    }
};
using LayerInstances = Fixture;
} // namespace

// Both depths truncate toward zero to 0, so the two instances share one layer. Rounding would give
// -1 and 1, flooring -1 and 0, and either would split them.
TEST_F(LayerInstances, PlacedByTruncatedDepthOnADynamicLayerMadeOnce)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CLayer* named = Layer_Create(&room, 0, "named", 1);
    CInstance* a = Make(-0.7f);
    CInstance* b = Make(0.9f);
    Layer_PlaceInstance(&room, a);
    Layer_PlaceInstance(&room, b);
    CLayer* dyn = Layer_FindById(&room, a->i_layer);
    ASSERT_NE(dyn, nullptr);
    EXPECT_NE(dyn, named); // depth placement only considers dynamic layers
    EXPECT_TRUE(dyn->dynamic);
    EXPECT_EQ(dyn->depth, 0);
    EXPECT_EQ(b->i_layer, dyn->id);
    // Placement writes the layer's whole depth back to the instance: -0.7 has become 0.
    EXPECT_EQ(a->i_depth, 0.0f);
    EXPECT_TRUE(a->m_Instflags & INSTANCE_ON_LAYER);
    // An active instance goes in at the head, so b, placed second, comes first.
    EXPECT_EQ(Elements(dyn), (std::vector<CLayerElement*>{ElementOf(room, b), ElementOf(room, a)}));

    // A layer id that names a layer wins over the depth; one that names none does not.
    CInstance* c = Make(0);
    c->i_layer = named->id;
    Layer_PlaceInstance(&room, c);
    EXPECT_EQ(ElementOf(room, c)->layer, named);
    CInstance* d = Make(7);
    d->i_layer = 12345;
    Layer_PlaceInstance(&room, d);
    EXPECT_EQ(Layer_FindById(&room, d->i_layer)->depth, 7);

    // Off again: flags and id cleared, the emptied dynamic layer goes.
    const int32_t dynId = dyn->id;
    Layer_RemoveInstance(&room, a);
    // Removing the last instance destroys the layer and leaves dyn dangling, which is why only the
    // copied id is used below.
    Layer_RemoveInstance(&room, b);
    EXPECT_EQ(a->i_layer, -1);
    EXPECT_FALSE(a->m_Instflags & INSTANCE_ON_LAYER);
    EXPECT_EQ(ElementOf(room, a), nullptr);
    EXPECT_EQ(Layer_FindById(&room, dynId), nullptr);
}

TEST_F(LayerInstances, DepthChangesMoveTheLayerRemakeOneOrMerge)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CInstance* a = Make(100);
    Layer_PlaceInstance(&room, a);
    CLayer* own = Layer_FindById(&room, a->i_layer);
    const int32_t ownId = own->id;

    // Alone on its dynamic layer and less than 20 away: the layer moves.
    a->i_depth = 110;
    // The distance is 110 - 100 = 10, so the same layer object is given the new depth and own
    // stays valid.
    Layer_ApplyInstanceDepthChange(&room, a);
    EXPECT_EQ(a->i_layer, ownId);
    EXPECT_EQ(own->depth, 110);

    // 20 or more away: another layer, the emptied one destroyed.
    a->i_depth = 130;
    // The distance counts from the layer's present depth, 110, not from the first 100: 130 - 110 =
    // 20 is just too far to move. From here own is dangling and only ownId may be used.
    Layer_ApplyInstanceDepthChange(&room, a);
    EXPECT_EQ(Layer_FindById(&room, ownId), nullptr);
    CLayer* at130 = Layer_FindById(&room, a->i_layer);
    ASSERT_NE(at130, nullptr);
    EXPECT_EQ(at130->depth, 130);
    EXPECT_EQ(a->i_depth, 130.0f);

    // Moving into the depth of another dynamic layer merges into it.
    CInstance* other = Make(115);
    Layer_PlaceInstance(&room, other);
    CLayer* at115 = Layer_FindById(&room, other->i_layer);
    const int32_t id130 = at130->id;
    a->i_depth = 115;
    // 130 to 115 is only 15, so a layer with one instance would normally move. Depth 115 already
    // has a dynamic layer, so that layer survives and at130 is gone.
    Layer_ApplyInstanceDepthChange(&room, a);
    EXPECT_EQ(Layer_FindById(&room, id130), nullptr);
    EXPECT_EQ(a->i_layer, at115->id);
    EXPECT_EQ(Elements(at115), (std::vector<CLayerElement*>{ElementOf(room, a), ElementOf(room, other)}));
    EXPECT_EQ(Layers(room), (std::vector<CLayer*>{at115}));

    // Two on a layer: the instance leaves it even for a small change.
    a->i_depth = 116;
    // The change is only 1, but moving the layer would take other along to 116, so a gets a layer
    // of its own.
    Layer_ApplyInstanceDepthChange(&room, a);
    EXPECT_EQ(at115->depth, 115);
    EXPECT_EQ(Layer_FindById(&room, a->i_layer)->depth, 116);
}

TEST_F(LayerInstances, LayerDepthGoesBeforeEqualsWhenLoweredAfterWhenRaised)
{
    CLayer* l10 = Layer_Create(&room, 10, "a", 1);
    CLayer* l20 = Layer_Create(&room, 20, "b", 1);
    CLayer* l30 = Layer_Create(&room, 30, "c", 1);
    // Depth 5 lies above the -100 used below, so depth order alone would let l10 pass this layer.
    CLayer* ui = Layer_Create(&room, 5, "ui", 2);
    Layer_SetDepth(&room, l30, 10, true); // not dynamic: no merge
    EXPECT_EQ(Layers(room), (std::vector<CLayer*>{ui, l30, l10, l20}));
    Layer_SetDepth(&room, l30, 20, true);
    EXPECT_EQ(Layers(room), (std::vector<CLayer*>{ui, l10, l20, l30}));
    // The walk stops at another draw space: a room layer never passes a UI layer.
    Layer_SetDepth(&room, l10, -100, true);
    EXPECT_EQ(Layers(room), (std::vector<CLayer*>{ui, l10, l20, l30}));
    // Layers follows only the next links, so the head, tail, back link and count are checked
    // separately.
    EXPECT_EQ(room.layers->head, ui);
    EXPECT_EQ(room.layers->tail, l30);
    EXPECT_EQ(l30->prev, l20);
    EXPECT_EQ(room.layers->count, 4);
}

// The instances' own depth of 0 plays no part here, because they are added straight to a chosen
// layer.
TEST_F(LayerInstances, MergeKeepsActiveFirstOthersBetweenDeactivatedLast)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CLayer* L = Layer_CreateDynamic(&room, 50);
    CLayer* T = Layer_CreateDynamic(&room, 60);
    CInstance* a1 = Make(0);
    CInstance* d1 = Make(0);
    CInstance* t1 = Make(0);
    CInstance* td = Make(0);
    for (CInstance* i : {d1, td})
        i->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST | INSTANCE_DEACTIVATED;
    Layer_AddInstance(&room, L, a1, 0);
    Layer_AddInstance(&room, L, d1, 0);
    CLayerElement* sprite = Layer_AllocSpriteElement();
    Layer_AddElement(&room, L, sprite, false);
    Layer_AddInstance(&room, T, t1, 0);
    Layer_AddInstance(&room, T, td, 0);
    CLayerElement* bg = Layer_AllocElement(LAYER_ELEMENT_BACKGROUND);
    Layer_AddElement(&room, T, bg, false);
    CLayerElement *ea1 = ElementOf(room, a1), *ed1 = ElementOf(room, d1), *et1 = ElementOf(room, t1),
                  *etd = ElementOf(room, td);
    // The sprite was added after d1 yet stands before it: a deactivated instance's element stays
    // at the tail when others arrive.
    ASSERT_EQ(Elements(L), (std::vector<CLayerElement*>{ea1, sprite, ed1}));
    ASSERT_EQ(Elements(T), (std::vector<CLayerElement*>{et1, bg, etd}));

    // Depth 60 belongs to the dynamic layer T, so L is merged into it and destroyed. Within each
    // of the three groups L's elements come before T's: a1 then t1, sprite then bg, d1 then td.
    Layer_SetDepth(&room, L, 60, true);
    EXPECT_EQ(Layers(room), (std::vector<CLayer*>{T}));
    EXPECT_EQ(Elements(T), (std::vector<CLayerElement*>{ea1, et1, sprite, bg, ed1, etd}));
    EXPECT_EQ(a1->i_layer, T->id);
    EXPECT_EQ(d1->i_layer, T->id);
    // The same pointer comes back, so the merge moves elements rather than copying them, and their
    // ids still find them.
    EXPECT_EQ(Layer_FindElement(&room, sprite->id, nullptr), sprite);

    // Merging into an empty dynamic layer keeps L's own order.
    CLayer* empty = Layer_CreateDynamic(&room, 70);
    CLayer* L2 = Layer_CreateDynamic(&room, 80);
    CInstance* x = Make(0);
    Layer_AddInstance(&room, L2, x, 0);
    CLayerElement* tile = Layer_AllocTileElement();
    Layer_AddElement(&room, L2, tile, false);
    Layer_SetDepth(&room, L2, 70, true);
    EXPECT_EQ(Elements(empty), (std::vector<CLayerElement*>{ElementOf(room, x), tile}));
}

TEST_F(LayerInstances, WarningsForAddingTwiceAndRemovingThroughAnotherLayer)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CLayer* a = Layer_Create(&room, 0, "a", 1);
    CLayer* b = Layer_Create(&room, 1, "b", 1);
    CInstance* inst = Make(0);
    Layer_AddInstance(&room, a, inst, 0);
    game.ClearOutput();
    // Nothing happens while the on-layer flag is set; without it the map still knows.
    Layer_AddInstance(&room, b, inst, 0);
    EXPECT_EQ(game.OutputText(), "");
    // Clearing the flag by hand gets past the silent early exit, so the second check, on the map,
    // is reached. The flag is set again afterwards because inst is still on a.
    inst->m_Instflags &= ~INSTANCE_ON_LAYER;
    Layer_AddInstance(&room, b, inst, 0);
    inst->m_Instflags |= INSTANCE_ON_LAYER;
    EXPECT_NE(game.OutputText().find("Attempting to add instance " + std::to_string(inst->i_id) +
                                     " multiple times to a layer"),
              std::string::npos)
        << game.OutputText();
    EXPECT_EQ(b->elementCount, 0);

    game.ClearOutput();
    Layer_RemoveInstanceFromLayer(&room, b, inst);
    EXPECT_NE(game.OutputText().find("Layer system integrity compromised, instance " +
                                     std::to_string(inst->i_id) + " not on layer " + std::to_string(b->id)),
              std::string::npos)
        << game.OutputText();
    // The refused removal changes nothing: inst keeps its id for layer a, and its element stays
    // there.
    EXPECT_EQ(inst->i_layer, a->id);
    EXPECT_EQ(a->elementCount, 1);

    // By id: the element goes, the instance is left as it is.
    Layer_RemoveInstanceId(&room, a, inst->i_id);
    EXPECT_EQ(a->elementCount, 0);
    EXPECT_EQ(inst->i_layer, a->id);
    // Removal by id left the flag set with no element behind it, so it is cleared by hand to
    // match.
    inst->m_Instflags &= ~INSTANCE_ON_LAYER;
}

TEST_F(LayerInstances, DeactivatedInstancesGoToTheTailOfRoomLayersAndUiFlagsFollowTheLayer)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CLayer* layer = Layer_Create(&room, 0, "a", 1);
    CInstance* a = Make(0);
    CInstance* d = Make(0);
    CInstance* b = Make(0);
    d->m_Instflags |= INSTANCE_ON_DEACTIVATED_LIST | INSTANCE_DEACTIVATED;
    Layer_AddInstance(&room, layer, a, 0);
    Layer_AddInstance(&room, layer, d, 0);
    Layer_AddInstance(&room, layer, b, 0);
    // Step by step: a; then a, d, with d at the tail; then b, a, d, with b at the head.
    EXPECT_EQ(Elements(layer),
              (std::vector<CLayerElement*>{ElementOf(room, b), ElementOf(room, a), ElementOf(room, d)}));

    // Reactivated: back to the head.
    d->m_Instflags &= ~(INSTANCE_ON_DEACTIVATED_LIST | INSTANCE_DEACTIVATED);
    // Clearing the flags moves nothing by itself; this call reads them and puts the element in its
    // new place.
    Layer_UpdateInstanceElementOrder(&room, d);
    EXPECT_EQ(Elements(layer).front(), ElementOf(room, d));

    CLayer* gui = Layer_Create(&room, 0, "gui", 4);
    CLayer* view = Layer_Create(&room, 0, "view", 2);
    CInstance* g = Make(0);
    CInstance* v = Make(0);
    Layer_AddInstance(&room, gui, g, 0);
    Layer_AddInstance(&room, view, v, 0);
    // The mask leaves out unrelated flags. Kind 4 sets both bits, kind 2 only the UI one, and kind
    // 1 neither.
    EXPECT_EQ(g->m_Instflags & (INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE),
              INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE);
    EXPECT_EQ(v->m_Instflags & (INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE), INSTANCE_UI_LAYER);
    EXPECT_EQ(a->m_Instflags & (INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE), 0u);
    Layer_RemoveInstance(&room, g);
    EXPECT_EQ(g->m_Instflags & (INSTANCE_UI_LAYER | INSTANCE_GUI_SPACE | INSTANCE_ON_LAYER), 0u);
}

TEST_F(LayerInstances, DestroyingALayerDestroysItsInstancesClearingTheRoomDoesNot)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CLayer* layer = Layer_Create(&room, 0, "a", 1);
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    Layer_AddInstance(&room, layer, a, 0);
    Layer_Destroy(&room, layer->id);
    // The instance is marked dead but its memory is still there, so its flags can be read.
    EXPECT_TRUE(a->m_Instflags & INSTANCE_DEAD);
    EXPECT_EQ(a->i_layer, -1);
    CLayer* other = Layer_Create(&room, 0, "b", 1);
    Layer_AddInstance(&room, other, b, 0);
    // TearDown clears the room once more, so clearing has to work on a room that is already empty.
    Layer_ClearRoom(&room);
    EXPECT_FALSE(b->m_Instflags & INSTANCE_DEAD);
    EXPECT_FALSE(b->m_Instflags & INSTANCE_ON_LAYER);
}
