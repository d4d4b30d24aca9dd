// Room layer data: an assembled archive with layers of every type loads into its
// template room and copies into a running room; the run-length tile words and
// their size-mismatch line; malformed layer data; UI layers parked across rooms;
// room start and end of instance elements; the room id lists.
#include "Files/Buffer/IBuffer.h"
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Wad.h"
#include "Platform/MemoryManager.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Takes a pointer, since these tests look at template rooms and the current room as well as local
// ones. A room without layer data gives an empty vector.
std::vector<CLayer*> Layers(CRoom* room)
{
    std::vector<CLayer*> out;
    for (CLayer* l = room->layers ? room->layers->head : nullptr; l; l = l->next)
        out.push_back(l);
    return out;
}

// Every helper below goes through this walk, so each of them also checks the layer's stored
// element count.
std::vector<CLayerElement*> Elements(CLayer* layer)
{
    std::vector<CLayerElement*> out;
    for (CLayerElement* e = layer->elementHead; e; e = e->next)
        out.push_back(e);
    EXPECT_EQ((int32_t)out.size(), layer->elementCount);
    return out;
}

// Reads the ids from the elements and not from their instances, so it also works on a template
// room and before room start, when no instance is tied to an element yet.
std::vector<int32_t> InstanceIds(CLayer* layer)
{
    std::vector<int32_t> out;
    for (CLayerElement* e : Elements(layer))
        if (e->Kind() == LAYER_ELEMENT_INSTANCE)
            out.push_back(static_cast<CLayerInstanceElement*>(e)->instanceId);
    return out;
}

// Gives the first element of the kind, or null when the layer has none. The cast is unchecked: the
// caller must name the type that belongs to the kind.
template <typename T> T* First(CLayer* layer, int32_t kind)
{
    for (CLayerElement* e : Elements(layer))
        if (e->Kind() == kind) return static_cast<T*>(e);
    return nullptr;
}

// Room source that the harness assembles into an archive. Index 1 is left empty on purpose,
// instance id 424242 belongs to no instance, and the layers are not written in depth order, so
// sorting, gaps and unresolved ids all get exercised.
const char* kRooms = R"(
.room First
    .instance Object0 10 10 100001
    .instance Object0 20 20 100002
    .instance Object0 30 30 100003
    .layer Back background id=10 depth=500
    .background sprite=3 htiled=1 colour=0x80FF0000 index=2 speed=0.5 speedtype=1
    .layer Inst instances id=11 depth=0
    .ids 100001 100002 100003 424242
    .layer Assets assets id=12 depth=-10 x=4 y=5 visible=0
    .tile 1 2 7 3 4 16 8 colour=0xFF00FF00
    .sprite spr 4 10 20 index=3 angle=90
    .sequence seq 2 30 40 head=1.5
    .particles ps 5 6 50 60
    .text txt 1 2 0 "Hello there" align=0x0102 wrap=1
    .layer Map tilemap id=13 depth=100
    .tilemap 2 4 3
    .tiles 1 1 1 1 2 3 4 5 0x10000005 0 0 0
    .layer Fx effect id=14 depth=-100 fx=_filter_tint
    .fxprop float g_Intensity 0.5
    .fxprop colour g_Colour #FF0000FF
    .fxprop colour g_Colour #00FF0080
    .fxprop string g_Tex "sprite.png"
    .fxprop float g_Skip -
    .fxprop string g_Name hello
    .layer Tinted background id=15 depth=600 fx=_filter_grey
    .layer NoMap tilemap id=16 depth=700
.endroom
.emptyroom
.room Third version=1
    .layer Ignored background id=99
.endroom
)";

// The game is built anew for each test. A failure to assemble or load shows up only in ok(), which
// is why every test asserts it before touching a room.
struct LayerRoomData : ::testing::Test
{
    testgame::Game game{testgame::Objects(1) + kRooms};
};
} // namespace

TEST_F(LayerRoomData, TemplateRoomHoldsEveryLayerTypeWithItsDataInTheArchive)
{
    ASSERT_TRUE(game.ok()) << game.error();
    EXPECT_TRUE(Room_Exists(0));
    EXPECT_FALSE(Room_Exists(1));
    ASSERT_TRUE(Room_Exists(2));
    EXPECT_EQ(Room_GetByIndex(2)->layers, nullptr); // record version 1 has no layers
    // A lower bound only: 16 is the greatest layer id in the first room, and the stored maximum
    // may already be higher from elsewhere.
    EXPECT_GE(Layer_GetMaxRoomLayerId(), 16);

    CRoom* t = Room_GetByIndex(0);
    std::vector<std::string> names;
    for (CLayer* l : Layers(t))
    {
        names.push_back(l->name);
        // The name points into the archive and is not a copy. The flag records this, so that
        // nobody frees it along with the layer.
        EXPECT_TRUE(l->nameInArchive && Wad_Contains(l->name));
        EXPECT_EQ(Layer_FindById(t, l->id), l);
    }
    // Sorted by depth: -100, -10, 0, 100, 500, 600, 700. The source lists them differently,
    // beginning with Back at 500.
    EXPECT_EQ(names, (std::vector<std::string>{"Fx", "Assets", "Inst", "Map", "Back", "Tinted", "NoMap"}));

    CLayer* back = Layer_FindByName(t, "Back");
    auto* bg = First<CLayerBackgroundElement>(back, LAYER_ELEMENT_BACKGROUND);
    ASSERT_TRUE(bg && bg->background);
    // A background record has no name of its own in the source; the element takes that of its
    // layer.
    EXPECT_STREQ(bg->name, "Back");
    EXPECT_EQ(bg->background->sprite, 3);
    EXPECT_TRUE(bg->background->htiled);
    EXPECT_FALSE(bg->background->vtiled);
    // The colour 0x80FF0000 is split on loading: the low 24 bits become the blend and the top byte
    // the alpha, 128 of 255.
    EXPECT_EQ(bg->background->blend, 0xFF0000);
    EXPECT_FLOAT_EQ(bg->background->alpha, 128.0f / 255.0f);
    EXPECT_EQ(bg->background->imageIndex, 2.0f);
    EXPECT_EQ(bg->background->imageSpeed, 0.5f);
    EXPECT_EQ(bg->background->speedType, 1);
    // A template only holds data. Its elements are not initialised; that is left to the running
    // copy.
    EXPECT_FALSE(bg->initialised);

    // Each instance element goes to the head: the template lists them reversed.
    EXPECT_EQ(InstanceIds(Layer_FindByName(t, "Inst")),
              (std::vector<int32_t>{424242, 100003, 100002, 100001}));

    CLayer* assets = Layer_FindByName(t, "Assets");
    EXPECT_FALSE(assets->visible);
    EXPECT_EQ(assets->x, 4.0f);
    auto* tile = First<CLayerTileElement>(assets, LAYER_ELEMENT_TILE);
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->visible);
    EXPECT_EQ(tile->x, 1.0f);
    EXPECT_EQ(tile->sprite, 7);
    EXPECT_EQ(tile->left, 3);
    EXPECT_EQ(tile->height, 8);
    EXPECT_EQ(tile->blend, 0x00FF00);
    EXPECT_EQ(tile->alpha, 1.0f);
    EXPECT_EQ(tile->name, nullptr);
    auto* spr = First<CLayerSpriteElement>(assets, LAYER_ELEMENT_SPRITE);
    ASSERT_NE(spr, nullptr);
    EXPECT_STREQ(spr->name, "spr");
    EXPECT_EQ(spr->sprite, 4);
    EXPECT_EQ(spr->imageIndex, 3.0f);
    // The single index=3 of the record sets both the image index and the head position.
    EXPECT_EQ(spr->headPosition, 3.0f);
    EXPECT_EQ(spr->angle, 90.0f);
    auto* seq = First<CLayerSequenceElement>(assets, LAYER_ELEMENT_SEQUENCE);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->sequence, 2);
    EXPECT_EQ(seq->headPosition, 1.5f);
    auto* ps = First<CLayerParticleElement>(assets, LAYER_ELEMENT_PARTICLE);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->system, 5);
    EXPECT_EQ(ps->systemAsset, 6);
    EXPECT_EQ(ps->y, 60.0f);
    auto* txt = First<CLayerTextElement>(assets, LAYER_ELEMENT_TEXT);
    ASSERT_NE(txt, nullptr);
    EXPECT_STREQ(txt->text, "Hello there");
    EXPECT_TRUE(txt->textInArchive && Wad_Contains(txt->text));
    // The alignment word 0x0102 carries the horizontal value in its low byte, 2, and the vertical
    // one in the next byte, 1.
    EXPECT_EQ(txt->halign, 2);
    EXPECT_EQ(txt->valign, 1);
    EXPECT_TRUE(txt->wrap);
    EXPECT_EQ(txt->frameWidth, -1.0f);
    // Inserted one by one by the order rule, so the last record comes first.
    EXPECT_EQ(Elements(assets).front(), txt);

    auto* map = First<CLayerTilemapElement>(Layer_FindByName(t, "Map"), LAYER_ELEMENT_TILEMAP);
    ASSERT_NE(map, nullptr);
    // The pointer leads to the run-length bytes inside the archive, not to 12 plain words. Width
    // and height describe the map after expansion, so the pointer must not be indexed by cell in
    // this state.
    EXPECT_TRUE(map->tilesInArchive && Wad_Contains(map->tiles));
    EXPECT_EQ(map->tileset, 2);
    EXPECT_EQ(map->width, 4);
    EXPECT_EQ(map->height, 3);
    EXPECT_EQ(Layer_FindByName(t, "NoMap")->elementCount, 0); // negative tileset: no element

    CLayer* fx = Layer_FindByName(t, "Fx");
    ASSERT_NE(fx->fxInfo, nullptr);
    EXPECT_STREQ(fx->fxInfo->typeName, "_filter_tint");
    EXPECT_FALSE(fx->fxInfo->appliesToLayer); // an effect layer
    // Six property lines leave three parameters: the two g_Colour lines join into one, and g_Tex
    // and g_Skip give none.
    ASSERT_EQ(fx->fxInfo->paramCount, 3);
    const LayerFxParam* p = fx->fxInfo->params;
    EXPECT_STREQ(p[0].name, "g_Intensity");
    EXPECT_EQ(p[0].kind, LAYER_FX_FLOAT);
    ASSERT_EQ(p[0].count, 1);
    EXPECT_EQ(((float*)p[0].values)[0], 0.5f);
    // Two consecutive properties of one name make one parameter; red is the low byte.
    EXPECT_STREQ(p[1].name, "g_Colour");
    ASSERT_EQ(p[1].count, 8);
    const float* c = (const float*)p[1].values;
    // The first colour, 0xFF0000FF, read from the low byte up is 255, 0, 0, 255. The second,
    // 0x00FF0080, is 128, 0, 255, 0. Each byte is divided by 255, in the order red, green, blue,
    // alpha.
    const float expected[8] = {1, 0, 0, 1, 128.0f / 255.0f, 0, 1, 0};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(c[k], expected[k]) << k;
    EXPECT_STREQ(p[2].name, "g_Name");
    EXPECT_EQ(p[2].kind, LAYER_FX_STRING);
    ASSERT_EQ(p[2].count, 1);
    EXPECT_STREQ(((char**)p[2].values)[0], "hello");
    // A background layer that carries an effect applies it to itself, in contrast to the effect
    // layer above.
    EXPECT_TRUE(Layer_FindByName(t, "Tinted")->fxInfo->appliesToLayer);
}

// Follows one room through its life: copied from the template, tied to its instances at room
// start, and released at room end.
TEST_F(LayerRoomData, CopyKeepsIdsExpandsTilesAndListsInstanceElementsInDataOrder)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CRoom* t = Room_GetByIndex(0);
    CRoom running;
    running.CopyFrom(t, false, false);

    ASSERT_EQ(Layers(&running).size(), Layers(t).size());
    // Both lists are walked in step, which is only valid because the copy keeps the layer order
    // and the sizes were asserted equal just before.
    for (CLayer *s = t->layers->head, *d = running.layers->head; s && d; s = s->next, d = d->next)
    {
        EXPECT_EQ(d->id, s->id);
        // This compares pointers, not text.
        EXPECT_EQ(d->name, s->name); // shared: it lies in the archive
        std::vector<int32_t> sid, did;
        for (CLayerElement* e : Elements(s))
            sid.push_back(e->id);
        for (CLayerElement* e : Elements(d))
        {
            did.push_back(e->id);
            // The copy needs its own id map: the ids are the template's, but they have to lead to
            // the copied elements.
            EXPECT_EQ(Layer_FindElement(&running, e->id, nullptr), e);
        }
        // Instance elements come out reversed; every other element in its place.
        std::sort(sid.begin(), sid.end());
        std::sort(did.begin(), did.end());
        EXPECT_EQ(did, sid) << s->name;
    }
    // The instances are made after the copy and before room start, with the ids the layer data
    // names. Room start ties elements to instances by these ids, so they have to exist by then;
    // 424242 is left out.
    for (int32_t i = 0; i < 3; ++i)
        Instance_Create(0, 100001 + i);
    Layer_RoomStart(&running);

    // The element whose instance never appeared is dropped at room start.
    CLayer* inst = Layer_FindByName(&running, "Inst");
    // The template holds the ids reversed because each element went to the head. Copying adds each
    // to the head once more, which turns them back into data order.
    EXPECT_EQ(InstanceIds(inst), (std::vector<int32_t>{100001, 100002, 100003}));
    for (CLayerElement* e : Elements(inst))
    {
        CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
        ASSERT_NE(i, nullptr);
        // The link goes both ways: the element points at the instance, and the instance carries
        // the layer's id and a flag.
        EXPECT_EQ(i->i_layer, inst->id);
        EXPECT_TRUE(i->m_Instflags & INSTANCE_ON_LAYER);
        EXPECT_EQ(Layer_GetInstanceLayerId(&running, i->i_id), inst->id);
    }

    auto* map = First<CLayerTilemapElement>(Layer_FindByName(&running, "Map"), LAYER_ELEMENT_TILEMAP);
    ASSERT_NE(map, nullptr);
    // The copy has its own expanded words, so a game can change cells without writing to the
    // archive.
    EXPECT_FALSE(map->tilesInArchive);
    EXPECT_FALSE(Wad_Contains(map->tiles));
    const uint32_t words[12] = {1, 1, 1, 1, 2, 3, 4, 5, 0x10000005, 0, 0, 0};
    // The 12 words of the 4 x 3 map come back exactly as listed in the source, including
    // 0x10000005 with its high bit.
    EXPECT_EQ(std::vector<uint32_t>(map->tiles, map->tiles + 12), std::vector<uint32_t>(words, words + 12));
    EXPECT_TRUE(map->initialised);

    auto* txt = First<CLayerTextElement>(Layer_FindByName(&running, "Assets"), LAYER_ELEMENT_TEXT);
    ASSERT_NE(txt, nullptr);
    // Text stays shared with the archive even in the running copy, while the tile words do not.
    EXPECT_TRUE(txt->textInArchive);
    EXPECT_STREQ(txt->text, "Hello there");
    EXPECT_EQ(Layer_FindByName(&running, "Fx")->fxInfo->paramCount, 3); // a deep copy
    EXPECT_NE(Layer_FindByName(&running, "Fx")->fxInfo, Layer_FindByName(t, "Fx")->fxInfo);

    // Room end lets go of the instances; the layer ids are cleared with the flags.
    Layer_RoomEnd(&running);
    CInstance* first = VM_FindInstanceById(100001);
    EXPECT_EQ(first->i_layer, -1);
    EXPECT_FALSE(first->m_Instflags & INSTANCE_ON_LAYER);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(Elements(inst).front())->instance, nullptr);
}

TEST_F(LayerRoomData, RoomStartPutsDeactivatedInstancesLastAndPlacesTheRestByDepth)
{
    ASSERT_TRUE(game.ok()) << game.error();
    CRoom running;
    running.CopyFrom(Room_GetByIndex(0), false, false);
    CInstance* a = Instance_Create(0, 100001);
    CInstance* b = Instance_Create(0, 100002);
    Instance_Create(0, 100003);
    // Set directly on the flags before room start, so it is room start that has to notice the
    // state and move the element.
    b->m_Instflags |= INSTANCE_DEACTIVATED;
    Layer_RoomStart(&running);
    // Data order would be 100001, 100002, 100003. The deactivated one goes behind the others,
    // which keep their order.
    EXPECT_EQ(InstanceIds(Layer_FindByName(&running, "Inst")),
              (std::vector<int32_t>{100001, 100003, 100002}));
    // Cleared again so that the game ends with the instance in its normal state.
    b->m_Instflags &= ~INSTANCE_DEACTIVATED;
    (void)a;
}

// A byte with the top bit set repeats the next word, its low seven bits plus one times; a byte
// without it is followed by that many literal words. So 0x85 gives six equal words and 0x02 two
// separate ones. The words are little-endian.
TEST(LayerTiles, RunsExpandCutAndReportAMismatch)
{
    testgame::Game game(testgame::Objects(1));
    ASSERT_TRUE(game.ok()) << game.error();
    struct Case
    {
        std::vector<uint8_t> bytes;
        int32_t count;
        std::vector<uint32_t> words;
        // Empty when the data fits exactly. Otherwise sz is the expected count less the count got,
        // so 17 words for 16 cells give -1 and 2 words for 4 cells give 2.
        std::string line;
    } cases[] = {
        {{0x85, 7, 0, 0, 0}, 6, {7, 7, 7, 7, 7, 7}, ""},
        {{0x02, 1, 0, 0, 0, 2, 0, 0, 0}, 2, {1, 2}, ""},
        // 17 words described for a 4 x 4 map: 16 written.
        {{0x90, 9, 0, 0, 0}, 16, std::vector<uint32_t>(16, 9), "size mismatch got 17 expected 16 - sz=-1"},
        // A literal run cut by the end of the data: the rest stays 0.
        {{0x03, 4, 0, 0, 0, 5, 0}, 3, {4, 0, 0}, "size mismatch got 1 expected 3 - sz=2"},
        {{0x81, 3, 0, 0, 0}, 4, {3, 3, 0, 0}, "size mismatch got 2 expected 4 - sz=2"},
        // Unaligned words after a literal byte count.
        {{0x01, 0xAA, 0xBB, 0xCC, 0xDD, 0x80, 0x78, 0x56, 0x34, 0x12}, 2, {0xDDCCBBAA, 0x12345678}, ""},
    };
    for (const Case& c : cases)
    {
        // Earlier output is dropped, so a line found below can only come from this case.
        game.ClearOutput();
        // The buffer starts full of a marker value. The zeros expected after short data must
        // therefore be written by the expansion itself.
        std::vector<uint32_t> out(c.count, 0xEEEEEEEE);
        Layer_ExpandTiles(c.bytes.data(), (uint32_t)c.bytes.size(), out.data(), c.count);
        EXPECT_EQ(out, c.words) << c.line;
        if (c.line.empty())
            EXPECT_EQ(game.OutputText(), "");
        else
            EXPECT_NE(game.OutputText().find(c.line), std::string::npos) << game.OutputText();
    }
}

// The same 17 words for 16 cells, this time by way of a real archive. Loading accepts the room,
// since a template's tiles are not expanded; the line appears once the room is copied.
TEST(LayerTiles, AMismatchedTilemapInTheArchiveIsCutOnCopy)
{
    testgame::Game game(testgame::Objects(1) + R"(
.room R
    .layer Map tilemap id=1
    .tilemap 0 4 4
    .tilebytes 0x90 9 0 0 0
.endroom
)");
    ASSERT_TRUE(game.ok()) << game.error();
    // Cleared after loading, so the line found at the end was written during the copy.
    game.ClearOutput();
    CRoom running;
    running.CopyFrom(Room_GetByIndex(0), false, false);
    auto* map = First<CLayerTilemapElement>(Layer_FindById(&running, 1), LAYER_ELEMENT_TILEMAP);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(map->tiles, map->tiles + 16), std::vector<uint32_t>(16, 9));
    EXPECT_NE(game.OutputText().find("size mismatch got 17 expected 16 - sz=-1"), std::string::npos);
}

// Each case is a zeroed block with only the fields set that lead the reader to one bad value. The
// build has to return false and name the piece that failed.
TEST(LayerRoomDataErrors, RecordsThatDoNotFitFailWithALine)
{
    testgame::Game game(testgame::Objects(1));
    ASSERT_TRUE(game.ok()) << game.error();
    // Writes a 32-bit value at any byte position; memcpy does not need the position to be aligned.
    auto put = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[5];
    // A list that claims more offsets than there are bytes.
    cases[0] = {"the layer list", std::vector<uint8_t>(16)};
    // The list starts at byte 4 with its count, and the offsets follow from byte 8. In 16 bytes
    // there is space for two offsets, not 1000.
    put(cases[0].bytes, 4, 1000);
    // A record past the end.
    cases[1] = {"a layer record", std::vector<uint8_t>(16)};
    put(cases[1].bytes, 4, 1);
    // The offset itself lies inside the block, but only 4 bytes remain from 12 on, too few for a
    // record.
    put(cases[1].bytes, 8, 12);
    // Effect properties past the end.
    cases[2] = {"a layer's effect properties", std::vector<uint8_t>(80)};
    put(cases[2].bytes, 4, 1);
    put(cases[2].bytes, 8, 16);
    // The record starts at 16, and the number of effect properties stands 44 bytes into it.
    put(cases[2].bytes, 16 + 44, 0x10000000);
    // An instance list longer than the archive.
    cases[3] = {"a layer's instance list", std::vector<uint8_t>(80)};
    put(cases[3].bytes, 4, 1);
    put(cases[3].bytes, 8, 16);
    // The layer type at offset 8 decides how the rest of the record is read; 2 selects the
    // instance list.
    put(cases[3].bytes, 16 + 8, 2);
    // At four bytes an id, this count needs more bytes than a 32-bit size can express, so a check
    // that multiplied in 32 bits would wrap.
    put(cases[3].bytes, 16 + 48, 0x7FFFFFFF);
    // A tilemap far bigger than its data could ever describe.
    cases[4] = {"a tilemap's size", std::vector<uint8_t>(80)};
    put(cases[4].bytes, 4, 1);
    put(cases[4].bytes, 8, 16);
    // Type 4 selects the tilemap. The tileset field stays 0, which is not negative, so the reader
    // goes on to the size.
    put(cases[4].bytes, 16 + 8, 4);
    // The product of the two sides is 10,000,000,000 cells, again beyond 32 bits, so the size has
    // to be refused before anything is allocated for it.
    put(cases[4].bytes, 16 + 52, 100000);
    put(cases[4].bytes, 16 + 56, 100000);
    for (Case& c : cases)
    {
        game.ClearOutput();
        CRoom room;
        // The second argument is where the layer list starts in the block.
        EXPECT_FALSE(Layer_BuildFromRoomData(&room, 4, c.bytes.data(), (uint32_t)c.bytes.size())) << c.what;
        EXPECT_NE(game.OutputText().find(std::string(c.what) + " does not fit the archive"),
                  std::string::npos)
            << game.OutputText();
    }
}

TEST(LayerParking, UiLayersWaitBetweenRoomsAndComeBackReversed)
{
    // The parked layers are shared by all rooms, so any left by an earlier test are dropped first;
    // otherwise the exact counts below would not hold.
    Layer_FreeParkedLayers();
    // Made with new so that it can be deleted halfway through, while its UI layers have to live
    // on.
    CRoom* left = new CRoom;
    CLayer* a = Layer_Create(left, 5, "A", 2);
    CLayer* b = Layer_Create(left, 5, "B", 2);
    CLayer* room = Layer_Create(left, 0, "R", 1);
    CLayerElement* text = Layer_AllocTextElement();
    const int32_t textId = Layer_AddElement(left, b, text, true);
    EXPECT_EQ(Layers(left), (std::vector<CLayer*>{a, b, room}));
    // Parking comes before the room's end, the same order in which a room is left. Only draw space
    // 2 is taken; the room layer stays behind.
    Layer_ParkPersistentLayers(left);
    Layer_RoomEnd(left);
    EXPECT_EQ(Layers(left), (std::vector<CLayer*>{room}));
    EXPECT_EQ(Layer_ParkedCount(), 2);
    delete left;

    CRoom entered;
    CLayer* own = Layer_Create(&entered, 10, "own", 2);
    Layer_RestorePersistentLayers(&entered);
    // A and B share depth 5 and come back as B, A. Both still stand before the layer at depth 10
    // that the entered room already had.
    EXPECT_EQ(Layers(&entered), (std::vector<CLayer*>{b, a, own}));
    EXPECT_EQ(Layer_ParkedCount(), 0);
    // The very same element is found in the new room under its old id, so restoring also enters
    // the parked elements in that room's map.
    EXPECT_EQ(Layer_FindElement(&entered, textId, nullptr), text);
    EXPECT_EQ(Layer_FindById(&entered, a->id), a);

    // Clearing a room parks its UI layers instead of freeing them.
    Layer_ClearRoom(&entered);
    // A, B and the entered room's own UI layer make three; a UI layer is parked whichever room it
    // was made in.
    EXPECT_EQ(Layer_ParkedCount(), 3);
    Layer_FreeParkedLayers();
    EXPECT_EQ(Layer_ParkedCount(), 0);
}

TEST(LayerIdLists, FxIdsOnceSequenceIdsRepeatRemovalMovesTheLast)
{
    CRoom room;
    Layer_AddFxLayerId(&room, 4);
    Layer_AddFxLayerId(&room, 4);
    // An effect layer is listed once however often it is added. The sequence list below keeps both
    // entries for the same id.
    EXPECT_EQ(room.layers->fxLayerCount, 1);
    Layer_AddSequenceElementId(&room, 9);
    Layer_AddSequenceElementId(&room, 9);
    EXPECT_EQ(room.layers->sequenceElementCount, 2);
    EXPECT_EQ(room.layers->sequenceElementCapacity, 2);

    // Removal fills the gap with the last id instead of shifting: taking 1 from 1, 2, 3 leaves 3,
    // 2. An id that is not in the list changes nothing, so callers must not rely on the order.
    struct Case
    {
        int32_t removed;
        std::vector<int32_t> left;
    } cases[] = {{2, {1, 3}}, {1, {3, 2}}, {7, {1, 2, 3}}};
    for (const Case& c : cases)
    {
        // The same room serves all cases, so the list is emptied first; this also drops the 4
        // added above.
        Layer_ClearFxLayerIds(&room);
        for (int32_t id : {1, 2, 3})
            Layer_AddFxLayerId(&room, id);
        Layer_RemoveFxLayerId(&room, c.removed);
        EXPECT_EQ(std::vector<int32_t>(room.layers->fxLayerIds,
                                       room.layers->fxLayerIds + room.layers->fxLayerCount),
                  c.left)
            << c.removed;
    }
}

// A tile word packs an index, transform bits and some other bits. Before use it goes through the
// global mask and the map's own mask, and a bit survives only if both have it.
TEST(LayerTiles, WordsDecodeUnderTheMasksAndCellsGoByRows)
{
    CLayerTilemapElement map;
    struct Case
    {
        uint32_t word, globalMask, mapMask;
        int32_t index;
        uint32_t transform;
    } cases[] = {
        {5 | TILE_MIRROR | TILE_FLIP, 0x7FFFFFFF & ~TILE_MIRROR, 0x7FFFFFFF, 5, TILE_FLIP},
        {TILE_MIRROR | TILE_ROTATE, 0x7FFFFFFF, 0x7FFFFFFF, 0, TILE_MIRROR | TILE_ROTATE}, // still empty
        {0x80000003u, 0x7FFFFFFF, 0x7FFFFFFF, 3, 0},                                       // bit 31 masked
        {5 | 0x00300000, 0x7FFFFFFF, 0x7FFFFFFE, 4, 0}, // the map's mask, passed-through bits kept
    };
    for (const Case& c : cases)
    {
        g_TilemapGlobalMask = c.globalMask;
        map.mask = c.mapMask;
        const uint32_t w = Layer_TileWordForUse(&map, c.word);
        EXPECT_EQ(Layer_TileIndex(w), c.index) << std::hex << c.word;
        EXPECT_EQ(w & TILE_TRANSFORM_MASK, c.transform) << std::hex << c.word;
    }
    // The mask is global state, so its usual value is put back for the checks below and for later
    // tests.
    g_TilemapGlobalMask = 0x7FFFFFFF;
    // These two bits belong neither to the index nor to the transform, and the masks let them
    // through unchanged.
    EXPECT_EQ(Layer_TileWordForUse(&map, 5 | 0x00300000) & 0x0FF80000, 0x00300000u);

    map.width = 10;
    map.height = 2;
    uint32_t* words = Layer_TilemapWords(&map); // a map without words gets a zeroed block
    ASSERT_NE(words, nullptr);
    // Cells are stored row by row: column 2 of row 1 in a map 10 wide is word 1 * 10 + 2 = 12.
    EXPECT_EQ(Layer_TilemapCell(&map, 2, 1), words + 12);
    // Column 10 is one past the row. Without the range check it would land on word 10, which is
    // column 0 of the next row.
    EXPECT_EQ(Layer_TilemapCell(&map, 10, 0), nullptr);
    EXPECT_EQ(Layer_TilemapCell(&map, 0, -1), nullptr);
    // The map is a local object outside the pool, so its word block has to be freed by hand.
    MemMgr_Free(map.tiles);
}

TEST(LayerTiles, TouchingATemplateMapExpandsItAndLeavesTheArchiveAlone)
{
    testgame::Game game(testgame::Objects(1) + R"(
.room R
    .layer Map tilemap id=1
    .tilemap 0 3 2
    .tiles 1 1 1 7 8 9
.endroom
)");
    ASSERT_TRUE(game.ok()) << game.error();
    // A full copy of the archive block, taken before anything touches the map, so that a stray
    // write anywhere in it would show.
    const std::vector<uint8_t> before(Wad_Block(), Wad_Block() + Wad_Size());
    auto* map = First<CLayerTilemapElement>(Layer_FindById(Room_GetByIndex(0), 1), LAYER_ELEMENT_TILEMAP);
    ASSERT_TRUE(map && map->tilesInArchive);
    // Asking for a cell is enough to expand the map into memory of its own. The word is number 1 *
    // 3 + 1 = 4 of the list, which is 8, and the write further down goes to that memory.
    uint32_t* cell = Layer_TilemapCell(map, 1, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*cell, 8u);
    EXPECT_FALSE(map->tilesInArchive);
    *cell = 42;
    EXPECT_EQ(std::vector<uint8_t>(Wad_Block(), Wad_Block() + Wad_Size()), before);
    // A layer whose name lies in the archive is destroyed without touching it.
    Layer_Destroy(Room_GetByIndex(0), 1);
    EXPECT_EQ(std::vector<uint8_t>(Wad_Block(), Wad_Block() + Wad_Size()), before);
}

// Runs the real room change from start to finish. Room index 1 is empty and left out of the room
// order, so the game goes from 0 to 2.
TEST(LayerRoomEntry, EnteringRoomsCopiesTheirLayersAndCarriesUiLayersAcross)
{
    testgame::Game game(testgame::Objects(1) + R"(
.rooms 0 2
.room First
    .instance Object0 10 10 100001
    .instance Object0 20 20 100002
    .layer Inst instances id=11 depth=0
    .ids 100001 100002
    .layer Map tilemap id=13 depth=100
    .tilemap 0 2 2
    .tiles 5 5 5 5
.endroom
.emptyroom
.room Third
    .layer Other instances id=21 depth=10
.endroom
)");
    ASSERT_TRUE(game.ok()) << game.error();
    Run_StartGame(false);
    CRoom* room = g_CurrentRoom;
    ASSERT_NE(room, nullptr);
    // The game plays a copy; the template must stay untouched so that the room can be entered
    // again.
    ASSERT_NE(room, Room_GetByIndex(0));
    CLayer* inst = Layer_FindById(room, 11);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(InstanceIds(inst), (std::vector<int32_t>{100001, 100002}));
    for (CLayerElement* e : Elements(inst))
        EXPECT_EQ(static_cast<CLayerInstanceElement*>(e)->instance,
                  VM_FindInstanceById(static_cast<CLayerInstanceElement*>(e)->instanceId));
    CLayer* tmplInst = Layer_FindById(Room_GetByIndex(0), 11);
    // The copy keeps the element ids but reverses the instance elements, so its first element has
    // the id of the template's last.
    EXPECT_EQ(Elements(inst).front()->id, Elements(tmplInst).back()->id);
    auto* map = First<CLayerTilemapElement>(Layer_FindById(room, 13), LAYER_ELEMENT_TILEMAP);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(map->tiles, map->tiles + 4), std::vector<uint32_t>(4, 5));

    // A depth change applied by the pending-changes step moves the instance off its
    // named layer onto a dynamic one; alone there, a small change moves the layer.
    CInstance* first = VM_FindInstanceById(100001);
    // Setting the depth only records the wish. The instance changes layer when the pending changes
    // are applied.
    first->SetDepth(130);
    Instance_ApplyDepthChanges();
    CLayer* dyn = Layer_FindById(room, first->i_layer);
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->dynamic);
    EXPECT_EQ(dyn->depth, 130);
    EXPECT_EQ(InstanceIds(inst), (std::vector<int32_t>{100002}));
    first->SetDepth(135);
    Instance_ApplyDepthChanges();
    // The same layer is kept and takes the new depth, so the id the instance holds remains valid.
    EXPECT_EQ(first->i_layer, dyn->id);
    EXPECT_EQ(dyn->depth, 135);

    CLayer* ui = Layer_Create(room, 50, "ui", LAYER_DRAWSPACE_GUI);
    Run_ChangeRoom(2);
    ASSERT_NE(g_CurrentRoom, nullptr);
    // The first room's copy is gone (its address may serve the new copy): the
    // current room is a copy of the third, holding none of the first's layers.
    EXPECT_NE(g_CurrentRoom, Room_GetByIndex(2));
    EXPECT_EQ(Layer_FindById(g_CurrentRoom, 11), nullptr);
    // The carried layer is the same object as before. It comes first although its depth 50 is
    // greater than 10, because UI layers precede room layers.
    EXPECT_EQ(Layers(g_CurrentRoom), (std::vector<CLayer*>{ui, Layer_FindById(g_CurrentRoom, 21)}));
    EXPECT_EQ(VM_FindInstanceById(100001), nullptr);
    // Room states and parked layers outlive the current room, so both are dropped for the tests
    // that follow.
    Run_DiscardRoomStates();
    Layer_FreeParkedLayers();
}

namespace
{
// A saved layer record: one background, a 2 x 2 tilemap, a sprite and a single tile.
void WriteSavedLayer(IBuffer& b, int32_t cutAfter = -1)
{
    // Counts the values written, and only when a cut is asked for. With cutAfter at 20 the first
    // 20 values go in and later calls do nothing, so the record ends on a whole value.
    int32_t written = 0;
    auto n = [&](int32_t type, double v)
    {
        if (cutAfter >= 0 && written++ >= cutAfter) return;
        RValue r = RValue_Real(v);
        b.Write(type, &r);
    };
    auto s = [&](const char* t)
    {
        if (cutAfter >= 0 && written++ >= cutAfter) return;
        b.WriteString(t);
    };
    // The record has no field tags: the order of these calls is the format, and it has to match
    // what Layer_ReadFromSave reads, value by value.
    n(eBuffer_S32, 7);
    s("saved");
    n(eBuffer_S32, 3);
    for (double v : {1.5, 2.5, 0.0, -1.0})
        n(eBuffer_F32, v);
    n(eBuffer_S32, 1); // visible
    n(eBuffer_S32, 1); // dynamic
    n(eBuffer_S32, 4); // begin script
    n(eBuffer_S32, -1);
    // The effect is saved as a plain int32, not as a struct, and comes back as that number.
    n(eBuffer_S32, 12345); // the effect
    n(eBuffer_S32, -1);
    // Each group of elements starts with its count. No element id is written, so the reader has to
    // hand out new ones.
    n(eBuffer_S32, 1); // backgrounds
    for (double v : {1.0, 0.0, 9.0, 1.0, 0.0})
        n(eBuffer_S32, v);
    n(eBuffer_F32, 2);
    n(eBuffer_F32, 3);
    n(eBuffer_S32, 0);
    n(eBuffer_S32, 0x00FF00);
    for (double v : {0.5, 1.0, 1.0})
        n(eBuffer_F32, v);
    n(eBuffer_S32, 0);
    n(eBuffer_S32, 1); // tilemaps
    n(eBuffer_S32, 2);
    s("ground");
    n(eBuffer_F32, 0);
    n(eBuffer_F32, 0);
    // Width and height, 2 and 2, also fix how many tile words follow; the record holds no separate
    // count for them.
    n(eBuffer_S32, 2);
    n(eBuffer_S32, 2);
    n(eBuffer_F32, 0);
    for (double v : {1.0, 2.0, 3.0, 4.0})
        n(eBuffer_U32, v);
    n(eBuffer_U32, 0x7FFFFFFE);
    n(eBuffer_S32, 1); // sprites
    n(eBuffer_S32, 6);
    for (double v : {1.0})
        n(eBuffer_F32, v);
    n(eBuffer_S32, 0);
    for (double v : {1.0, 1.0, 45.0})
        n(eBuffer_F32, v);
    n(eBuffer_S32, 0xFFFFFF);
    for (double v : {1.0, 10.0, 20.0})
        n(eBuffer_F32, v);
    n(eBuffer_S32, 1); // single tiles
    n(eBuffer_S32, 1);
    n(eBuffer_S32, 8);
    n(eBuffer_F32, 5);
    n(eBuffer_F32, 6);
    n(eBuffer_S32, 16);
    n(eBuffer_S32, 16);
    for (double v : {1.0, 1.0, 0.0})
        n(eBuffer_F32, v);
    n(eBuffer_U32, 0xFFFFFF);
    n(eBuffer_F32, 1);
    n(eBuffer_S32, 32);
    n(eBuffer_S32, 48);
}
} // namespace

TEST(LayerSaved, ASavedLayerComesBackWithNewElementIdsAndAnInt32Effect)
{
    testgame::Game game(testgame::Objects(1));
    ASSERT_TRUE(game.ok()) << game.error();
    CRoom room;
    IBuffer b;
    WriteSavedLayer(b);
    // Writing leaves the position at the end, so the reader needs it set back to the start.
    b.Seek(0u);
    // Looks at the next id without using it up, so every restored element must have this id or a
    // greater one.
    const int32_t firstId = Layer_PeekNextElementId();
    CLayer* l = Layer_ReadFromSave(&room, &b);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Layer_FindById(&room, 7), l);
    EXPECT_STREQ(l->name, "saved");
    EXPECT_EQ(l->depth, 3);
    EXPECT_EQ(l->y, 2.5f);
    EXPECT_TRUE(l->dynamic);
    EXPECT_EQ(RValue_Kind(l->beginScript), RVK_Number);
    EXPECT_EQ(l->beginScript.val, 4.0);
    EXPECT_EQ(RValue_Kind(l->fx), RVK_Number); // not an effect struct
    EXPECT_EQ(l->fx.val, 12345.0);
    std::vector<CLayerElement*> es = Elements(l);
    // One element of each group written: background, tilemap, sprite and single tile.
    ASSERT_EQ(es.size(), 4u);
    for (CLayerElement* e : es)
    {
        EXPECT_GE(e->id, firstId);
        EXPECT_FALSE(e->initialised); // not the current room
    }
    auto* bg = First<CLayerBackgroundElement>(l, LAYER_ELEMENT_BACKGROUND);
    EXPECT_EQ(bg->background->sprite, 9);
    EXPECT_EQ(bg->background->blend, 0x00FF00);
    auto* map = First<CLayerTilemapElement>(l, LAYER_ELEMENT_TILEMAP);
    EXPECT_STREQ(map->name, "ground");
    EXPECT_EQ(std::vector<uint32_t>(map->tiles, map->tiles + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(map->mask, 0x7FFFFFFEu);
    // The record carries one mask only; the collision mask stays at -1.
    EXPECT_EQ(map->colmask, -1);
    auto* spr = First<CLayerSpriteElement>(l, LAYER_ELEMENT_SPRITE);
    EXPECT_EQ(spr->angle, 45.0f);
    EXPECT_EQ(spr->imageIndex, 0.0f);
    auto* tile = First<CLayerTileElement>(l, LAYER_ELEMENT_TILE);
    EXPECT_EQ(tile->sprite, 8);
    EXPECT_EQ(tile->top, 48);
}

TEST(LayerSaved, ACutOrImpossibleRecordRestoresNothing)
{
    testgame::Game game(testgame::Objects(1));
    ASSERT_TRUE(game.ok()) << game.error();
    // The full record has 65 values. The cuts fall right after the layer id, inside the
    // background, just before the sprite count and inside the single tile. Even the shortest holds
    // the id, which is why the message can name layer 7.
    for (int32_t cut : {1, 20, 40, 60})
    {
        game.ClearOutput();
        CRoom room;
        IBuffer b;
        WriteSavedLayer(b, cut);
        // Without this the buffer could be larger than what was written, and the reader would take
        // the unused bytes for values.
        b.Resize((int32_t)b.Position()); // the record ends where the writing stopped
        b.Seek(0u);
        EXPECT_EQ(Layer_ReadFromSave(&room, &b), nullptr) << cut;
        // The later cuts come after the layer's own fields and whole elements have been read, so a
        // half-built layer must not stay in the room.
        EXPECT_EQ(Layer_FindById(&room, 7), nullptr) << cut;
        EXPECT_NE(game.OutputText().find("Saved layer 7 is cut short"), std::string::npos) << cut;
    }
}
