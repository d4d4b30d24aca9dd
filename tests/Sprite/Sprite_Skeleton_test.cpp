// Skeleton sprite data: payloads (pages, scrambling, damage), the name lists, and
// games that carry a skeleton sprite in their archive or add one from files.
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Async_Event.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Spine/Spine.h"
#include "harness/ConsoleLines.h"
#include "harness/HostGame.h"
#include "../../tools/gameasm/ArchiveWriter.h"
#include "harness/GameSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Spine/fixtures/";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void PutI32(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

// A sprite whose page entries are the given texture pages (the entries outlive it).
struct PagedSprite
{
    std::vector<TPageEntry> entries;
    CSprite sprite;
    explicit PagedSprite(std::initializer_list<int16_t> pages)
    {
        for (int16_t tp : pages)
        {
            TPageEntry e{};
            e.tp = tp;
            entries.push_back(e);
        }
        sprite.m_frameEntries = (const TPageEntry**)MemMgr_Alloc(sizeof(void*) * entries.size());
        for (size_t i = 0; i < entries.size(); ++i) sprite.m_frameEntries[i] = &entries[i];
        sprite.m_frameEntryCount = (int32_t)entries.size();
    }
};

// JSON text, atlas text and one record per page, scrambled as gameasm writes them.
std::vector<uint8_t> PagesPayload(const std::string& json, const std::string& atlas, int pages)
{
    std::vector<uint8_t> p = gameasm::Skeleton_Scramble(Bytes(json));
    std::vector<uint8_t> a = gameasm::Skeleton_Scramble(Bytes(atlas));
    p.insert(p.end(), a.begin(), a.end());
    for (int i = 0; i < pages; ++i)
    {
        PutI32(p, 100 + i);
        PutI32(p, 50 + i);
        PutI32(p, 0);
    }
    return p;
}

const char* kThreePageAtlas = "one.png\nsize: 8,8\nbody\n  xy: 0, 0\n  size: 40, 60\n\n"
                              "two.png\nsize: 8,8\narm\n  xy: 0, 0\n  size: 20, 30\n\n"
                              "three.png\nsize: 8,8\nhat\n  xy: 0, 0\n  size: 10, 10\n";
} // namespace

TEST(SkeletonSprite, PagesTakeTheSpritesEntriesAndSurplusPagesReuseTheLast)
{
    PagedSprite owner({7, 9});
    const std::string json = ReadText(kFixtures + "hero.json");
    std::vector<uint8_t> payload = PagesPayload(json, kThreePageAtlas, 2);
    CSkeletonSprite s;
    s.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)strlen(kThreePageAtlas), 2, &owner.sprite);
    ASSERT_TRUE(s.IsValid()) << Skeleton_GetError();
    EXPECT_EQ(s.GetAtlasPageCount(), 3);
    struct
    {
        int32_t n, texture;
    } const cases[] = {{0, 7}, {1, 9}, {2, 9}, {-5, 7}, {3, 7}, {99, 7}};
    for (auto c : cases) EXPECT_EQ(s.GetAtlasPageTexture(c.n), c.texture) << c.n;
    // The pages take the records' sizes; the third the last record's.
    EXPECT_EQ(s.m_atlas->pages->width, 100);
    EXPECT_EQ(s.m_atlas->pages->next->height, 51);
    EXPECT_EQ(s.m_atlas->pages->next->next->width, 101);
    EXPECT_EQ(Skeleton_PendingPages.count, 0); // only meaningful during the load
    // The archive's bytes stay scrambled: unscrambling works on copies.
    EXPECT_NE(payload[0], (uint8_t)json[0]);
}

TEST(SkeletonSprite, NameListsAppendInDataOrder)
{
    PagedSprite owner({1});
    const std::string json = ReadText(kFixtures + "hero.json");
    const std::string atlas = ReadText(kFixtures + "hero.atlas");
    std::vector<uint8_t> payload = PagesPayload(json, atlas, 1);
    CSkeletonSprite s;
    s.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(), 1, &owner.sprite);
    ASSERT_TRUE(s.IsValid()) << Skeleton_GetError();
    auto texts = [](const DsList& l) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < l.Size(); ++i) out.push_back(RValue_StringText(*l.GetItem(i)));
        return out;
    };
    DsList list;
    RValue keep{};
    RValue_SetString(&keep, "kept");
    list.Add(&keep);
    RValue_Free(&keep);
    s.AddAnimationNames(&list);
    s.AddSkinNames(&list);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"kept", "walk", "jump", "still", "default", "fancy"}));
    DsList bones, slots;
    s.AddBoneNames(&bones);
    s.AddSlotNames(&slots);
    EXPECT_EQ(texts(bones), (std::vector<std::string>{"root", "hip", "arm", "hand"}));
    EXPECT_EQ(texts(slots), (std::vector<std::string>{"body", "arm", "hitbox", "clip", "hat"}));

    DsList data;
    s.AddSlotData(&data);
    ASSERT_EQ(data.Size(), 5);
    const int32_t hat = (int32_t)data.GetItem(4)->val;
    EXPECT_STREQ(RValue_StringText(*DsMap_Find(hat, "name")), "hat");
    EXPECT_STREQ(RValue_StringText(*DsMap_Find(hat, "bone")), "hand");
    EXPECT_STREQ(RValue_StringText(*DsMap_Find(hat, "attachment")), "(none)");
    EXPECT_STREQ(RValue_StringText(*DsMap_Find((int32_t)data.GetItem(0)->val, "attachment")), "body");

    int32_t count = -1;
    const char** names = s.GetAttachmentNamesForSlot("hat", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names[0], "hat");
    MemMgr_Free(names);
    EXPECT_EQ(s.GetAttachmentNamesForSlot("nowhere", &count), nullptr);
    EXPECT_EQ(count, 0);
}

// Damaged payloads: a message, no skeleton (or an invalid one), never a fault.
TEST(SkeletonSprite, DamagedPayloadsAreReported)
{
    PagedSprite owner({1});
    const std::string json = ReadText(kFixtures + "hero.json");
    const std::string atlas = ReadText(kFixtures + "hero.atlas");
    auto payload = [&](int32_t version, int32_t jsonLength, int32_t atlasLength, int32_t pages, bool scramble) {
        std::vector<uint8_t> out;
        PutI32(out, version);
        PutI32(out, 0);
        PutI32(out, jsonLength);
        PutI32(out, atlasLength);
        PutI32(out, pages);
        std::vector<uint8_t> body = scramble ? PagesPayload(json, atlas, 1) : Bytes(json + atlas);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const int32_t j = (int32_t)json.size(), a = (int32_t)atlas.size();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* line; // a console line that says so
    } cases[] = {
        {"version 4", payload(4, j, a, 1, true), "payload version 4 is not supported"},
        {"texts past the end", payload(3, j + 100000, a, 1, true), "run past the archive"},
        {"negative length", payload(3, -1, a, 1, true), "run past the archive"},
        {"page records past the end", payload(2, j, a, 50, true), "run past the archive"},
        {"header cut short", std::vector<uint8_t>(10, 0), "runs past the archive"},
        {"another seed", payload(3, j, a, 1, false), "Spine Error Detected: spr_x - "},
        {"atlas without pages", payload(3, j, 0, 1, true), "the atlas has no pages"},
    };
    for (Case& c : cases)
    {
        testgame::ConsoleLines console;
        CSkeletonSprite* s = Skeleton_LoadPayload(&owner.sprite, c.bytes.data(), (uint32_t)c.bytes.size(), 0, "spr_x");
        EXPECT_TRUE(!s || !s->IsValid()) << c.what;
        delete s;
        const bool said = std::any_of(console.lines.begin(), console.lines.end(),
                                      [&](const std::string& l) { return l.find(c.line) != std::string::npos; });
        EXPECT_TRUE(said) << c.what;
        if (strcmp(c.what, "version 4") != 0)
        {
            EXPECT_NE(std::find(console.lines.begin(), console.lines.end(), std::string(77, '!')), console.lines.end())
                << c.what;
        }
    }
    // The payload as gameasm writes it reads whole.
    std::vector<uint8_t> good = payload(3, j, a, 1, true);
    CSkeletonSprite* s = Skeleton_LoadPayload(&owner.sprite, good.data(), (uint32_t)good.size(), 0, "spr_x");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsValid());
    delete s;
}

class SkeletonSpriteGame : public testgame::HostGame
{
  protected:
    // The fixture's skeleton beside the game, its pages as small PNGs.
    void WriteFiles(const std::filesystem::path& to)
    {
        std::filesystem::create_directories(to);
        std::filesystem::copy_file(kFixtures + "hero.json", to / "hero.json",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(kFixtures + "hero.atlas", to / "hero.atlas",
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

const char* kPrint = "    conv.s.v\n    call.i show_debug_message 2\n    popnull.v\n";

TEST_F(SkeletonSpriteGame, SpriteAddOfAJsonPathLoadsTheSkeletonBesideIt)
{
    WriteFiles(dir / "games" / "skel");
    WriteFiles(dir / "games");
    auto add = [](const std::string& path, const std::string& label) {
        return "    push.i 0\n    conv.i.v\n    push.i 0\n    conv.i.v\n    push.i 0\n    conv.i.v\n"
               "    push.i 0\n    conv.i.v\n    push.i 1\n    conv.i.v\n    push.s \"" +
               path + "\"\n    conv.s.v\n    call.i sprite_add 6\n    push.s \"" + label + " {0}\"\n" + kPrint;
    };
    const std::string src = ".code start\n" + add("skel/hero.json", "in a folder") + add("hero.JSON", "by name") +
                            add("skel/missing.json", "missing") +
                            "    exit.i\n.end\n.object Starter\n    .event create 0 start\n.endobject\n"
                            ".rooms 0\n.room R width=32 height=32\n    .instance Starter 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("in a folder ref sprite 0"));
    EXPECT_TRUE(has("by name ref sprite 1"));
    EXPECT_TRUE(has("missing ref sprite -1"));
    EXPECT_TRUE(has("Default skin name: default"));
    EXPECT_TRUE(has("First region name: body, x: 0, y: 0"));
    // No page image exists: the pages keep the atlas's size and draw nothing.
    EXPECT_TRUE(has("First page name: hero.png, size: 128, 64"));
}

// Skeleton files that do not read say what is wrong and where, and the sprite is
// not made: a text cut short (the parser's position), a setup width no sprite can
// take (never cast), constraint and mesh counts past what the text holds.
TEST_F(SkeletonSpriteGame, SkeletonFilesThatDoNotReadSayWhy)
{
    const std::filesystem::path games = dir / "games";
    WriteFiles(games);
    const std::string hero = ReadText(kFixtures + "hero.json");
    struct Case
    {
        const char* name;
        std::string json;
        std::string line;
    } const cases[] = {
        {"cut", hero.substr(0, 120), ""},
        {"wide", "{\"skeleton\": {\"spine\": \"4.1.00\", \"width\": 4294967296}, \"bones\": [{\"name\": \"root\"}]}",
         "Error: The skeleton's width 4294967296 is out of range"},
        {"weights", "{\"bones\": [{\"name\": \"root\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"root\"}], "
                    "\"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": {\"b\": {\"type\": \"boundingbox\", "
                    "\"vertexCount\": 1, \"vertices\": [1e30, 0, 0, 0, 1]}}}}]}",
         "Error: Invalid vertices: b"},
        {"ik", "{\"bones\": [{\"name\": \"root\"}, {\"name\": \"a\", \"parent\": \"root\"}, {\"name\": \"b\", "
               "\"parent\": \"root\"}], \"ik\": [{\"name\": \"k\", \"bones\": [\"a\", \"b\"], \"target\": \"root\"}]}",
         "Error: IK constraint bones must be one bone or a parent and its child: k"},
    };
    std::string src = ".code start\n";
    for (const Case& c : cases)
    {
        std::ofstream(games / (std::string(c.name) + ".json"), std::ios::binary) << c.json;
        std::filesystem::copy_file(kFixtures + "hero.atlas", games / (std::string(c.name) + ".atlas"),
                                   std::filesystem::copy_options::overwrite_existing);
        src += gamesrc::Call("show_debug_message",
                             {gamesrc::Str(std::string(c.name) + " {0}"),
                              gamesrc::Call("sprite_add", {gamesrc::Str(std::string(c.name) + ".json"), gamesrc::Num(1),
                                                           gamesrc::Num(0), gamesrc::Num(0), gamesrc::Num(0),
                                                           gamesrc::Num(0)})}) +
               "    popnull.v\n";
    }
    src += "    exit.i\n.end\n.object Starter\n    .event create 0 start\n.endobject\n"
           ".rooms 0\n.room R width=32 height=32\n    .instance Starter 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    // The cut falls in the third line; the parser stops at the end of the text.
    int line = 1, column = 1;
    for (char ch : hero.substr(0, 120)) ch == '\n' ? (++line, column = 1) : ++column;
    char where[128];
    snprintf(where, sizeof where, " at line %d, column %d (byte 120 of 120)", line, column);
    EXPECT_TRUE(has(std::string("Error: Invalid skeleton JSON: the text ends before the skeleton does") + where))
        << where;
    for (const Case& c : cases)
    {
        EXPECT_TRUE(has(std::string(c.name) + " ref sprite -1")) << c.name; // then tried as an image: not one
        if (!c.line.empty())
        {
            EXPECT_TRUE(has(c.line)) << c.line;
        }
    }
}

// ---------------------------------------------------------------- instances in a game

#include "Files/Code/Code_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_SkeletonInstance.h"
#include "Platform/Support_Various.h"

#include <cmath>
#include <png.h>

namespace
{
std::vector<double> g_indices;
size_t g_next = 0;

// test_next_index(): the next image_index of the scripted list.
void F_NextIndex(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    r = RValue_Real(g_next < g_indices.size() ? g_indices[g_next++] : g_indices.back());
}

// test_skeleton_clock(): self's track-0 time in frames of 30 per second, unwrapped.
void F_SkeletonClock(RValue& r, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    auto* inst = (CInstance*)self;
    auto* s = inst ? (CSkeletonInstance*)inst->m_pSkeleton : nullptr;
    const SpTrackEntry* e = s ? s->Entry(0) : nullptr;
    r = RValue_Real(e ? std::round(e->trackTime * 30 * 1000) / 1000 : -1);
}

void WriteBlankPng(const std::string& path, int w, int h)
{
    std::vector<uint8_t> rgba((size_t)w * h * 4, 255);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << path;
}

class SkeletonInstanceGame : public SkeletonSpriteGame
{
  protected:
    void SetUp() override
    {
        SkeletonSpriteGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] {
            Function_Add("test_next_index", F_NextIndex, 0, false);
            Function_Add("test_skeleton_clock", F_SkeletonClock, 0, false);
        };
        g_next = 0;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        SkeletonSpriteGame::TearDown();
    }
    // A game whose hero takes image_index from the list each begin step and prints
    // its Other 58 and 59 events; the lines those events printed.
    std::vector<std::string> Play(const std::vector<double>& indices, const std::string& spriteKeys)
    {
        g_indices = indices;
        const std::filesystem::path art = dir / "art";
        WriteFiles(art);
        WriteBlankPng((art / "hero.png").string(), 128, 64);
        WriteBlankPng((art / "hero2.png").string(), 32, 32);
        using gamesrc::Call;
        using gamesrc::Str;
        auto say = [](const std::string& format, const std::vector<std::string>& args) {
            std::vector<std::string> all{Str(format)};
            all.insert(all.end(), args.begin(), args.end());
            return Call("show_debug_message", all) + "    popnull.v\n";
        };
        auto field = [](const char* key) {
            return Call("ds_map_find_value", {"    pushbuiltin.v event_data\n", Str(key)});
        };
        const std::string src =
            ".spriteasset \"spr_hero\" \"" + (art / "hero.png").string() + "\" \"" + (art / "hero2.png").string() +
            "\" kind=2 skeleton=" + (art / "hero.json").string() + " atlas=" + (art / "hero.atlas").string() +
            " " + spriteKeys + "\n" +
            ".code hero_create\n    push.i 0\n    conv.i.v\n    pop.v.v self.image_speed\n    exit.i\n.end\n"
            ".code hero_begin\n" +
            Call("test_next_index") + "    pop.v.v self.image_index\n    exit.i\n.end\n" + ".code hero_58\n" +
            say("58 {0} {1}", {"    push.v self.image_index\n", Call("test_skeleton_clock")}) +
            "    exit.i\n.end\n.code hero_59\n" +
            say("59 {0} {1} {2} {3} {4}",
                {field("name"), field("track"), field("integer"), field("float"), field("string")}) +
            "    exit.i\n.end\n"
            ".object Hero sprite=0\n    .event create 0 hero_create\n    .event step 1 hero_begin\n"
            "    .event other 58 hero_58\n    .event other 59 hero_59\n.endobject\n"
            ".rooms 0\n.room R width=64 height=64 speed=30\n    .instance Hero 32 32 100001\n.endroom\n";
        EXPECT_EQ(Run("-game \"" + Write(src) + "\"", (long long)indices.size()), 0);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("58 ", 0) == 0 || l.rfind("59 ", 0) == 0) out.push_back(l);
        return out;
    }
    void (*m_saved)() = nullptr;
};
} // namespace

// A 30-frame looping walk (events "step" at frames 7.5 and 22.5): the clock follows
// image_index across the wrap both ways and across jumps of half the animation.
TEST_F(SkeletonInstanceGame, ImageIndexDrivesTheClockAndTheEvents)
{
    const std::vector<std::string> got =
        Play({0, 5, 10, 20, 25, 25, 28, 29, 0, 1, 16, 10, 5, 1, 0, 29, 28, 10, 25}, "speed=30");
    const std::vector<std::string> expect = {
        "58 0 0",
        "58 5 5",
        "59 step 0 3 0.50 left", // crossing frame 7.5 (the key's int, the data's float and string)
        "58 10 10",
        "58 20 20",
        "59 step 0 1 0.50 right",
        "58 25 25",
        "58 25 25", // unchanged: no step, no event again
        "58 28 28",
        "58 29 29",
        "58 0 30", // forward over the wrap (direction 1): one frame on, not 29 back
        "58 1 31",
        "59 step 0 3 0.50 left", // a jump of 15 from direction 1 forward: the plain difference
        "58 16 46",
        "58 10 40", // back from a jump: direction -1
        "58 5 35",
        "58 1 31",
        "58 0 30",
        "58 29 29", // back over the wrap (direction -1): one frame back
        "58 28 28",
        "58 10 10", // 18 back: half the animation or more, the plain difference
        "59 step 0 1 0.50 right",
        "58 25 25", // 15 on from a jump (direction 0): the plain difference again
    };
    EXPECT_EQ(got, expect);
}

// A sprite speed of 0 gives no step (never inf or NaN in the state).
TEST_F(SkeletonInstanceGame, ASpeedOfZeroGivesNoStep)
{
    const std::vector<std::string> got = Play({0, 10, 20}, "speed=0");
    EXPECT_EQ(got, (std::vector<std::string>{"58 0 0", "58 10 0", "58 20 0"}));
}

// ---------------------------------------------------------------- instance queries

namespace
{
struct HeroData
{
    PagedSprite owner{1};
    CSkeletonSprite sprite;
    explicit HeroData(const char* file = "hero.json")
    {
        const std::string json = ReadText(kFixtures + file);
        const std::string atlas = ReadText(kFixtures + "hero.atlas");
        std::vector<uint8_t> payload = PagesPayload(json, atlas, 1);
        sprite.LoadWithPages(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(), 1, &owner.sprite);
    }
};

struct GameRate
{
    explicit GameRate(double fps)
    {
        saved = g_GameTimer.GetTargetFPS();
        g_GameTimer.SetTargetFPS(fps);
    }
    ~GameRate() { g_GameTimer.SetTargetFPS(saved); }
    double saved;
};
} // namespace

TEST(SkeletonInstance, TracksAndFrameQueries)
{
    HeroData hero;
    ASSERT_TRUE(hero.sprite.IsValid());
    GameRate rate(60);
    CSprite fifteen; // a sprite of its own rate: 15 frames a second
    fifteen.m_playbackSpeed = 15;
    fifteen.m_playbackSpeedType = 0;
    testgame::ConsoleLines console;
    CSkeletonInstance s(&hero.sprite);
    EXPECT_STREQ(s.GetAnimationName(0), "walk"); // the first animation plays, looping
    EXPECT_TRUE(s.IsLooping(0));
    EXPECT_FLOAT_EQ(s.GetFrameCount(&fifteen, 0), 15);
    EXPECT_FLOAT_EQ(s.GetFrameCount(nullptr, 0), 60);
    EXPECT_EQ(s.GetAnimationFrames("walk"), 60);
    // Frames of the game's integer speed, whatever the sprite's rate.
    s.SetAnimationFrame(0, 75);
    EXPECT_NEAR(s.Entry(0)->trackTime, 0.25f, 1e-6);
    EXPECT_NEAR(s.GetTrackFrame(0), 15, 1e-4);
    s.SetAnimationFrame(0, -6);
    EXPECT_NEAR(s.GetTrackFrame(0), 54, 1e-3);
    EXPECT_TRUE(s.m_dirty);
    // Bad and empty tracks give the neutral values.
    for (int32_t track : {-1, 1, 7})
    {
        EXPECT_STREQ(s.GetAnimationName(track), "");
        EXPECT_EQ(s.GetFrameCount(nullptr, track), 0);
        EXPECT_EQ(s.GetTrackFrame(track), 0);
        EXPECT_FALSE(s.IsLooping(track));
        EXPECT_FALSE(s.IsFinished(track));
        s.SetAnimationFrame(track, 3);
        s.ClearTrack(track, true, 0.5f);
    }
    // A name the data lacks changes nothing.
    EXPECT_EQ(s.SetAnimationOnTrack("nothing", 0, true, nullptr), 0);
    EXPECT_STREQ(s.GetAnimationName(0), "walk");
    // With a mix set the change reports it, and the new entry mixes from the old.
    s.SetMix("walk", "jump", 0.25f);
    EXPECT_EQ(s.SetAnimationOnTrack("jump", 0, false, nullptr), 1);
    ASSERT_NE(s.Entry(0)->mixingFrom, nullptr);
    EXPECT_FLOAT_EQ(s.Entry(0)->mixDuration, 0.25f);
    EXPECT_EQ(s.SetAnimationOnTrack("jump", 1, true, nullptr), 0);
    s.Entry(0)->trackTime = 1;
    EXPECT_TRUE(s.IsFinished(0));
    s.ClearTrack(1, false, 0);
    EXPECT_EQ(s.Entry(1), nullptr);

    int32_t count = -1;
    float* frames = s.GetEventFrames("walk", "step", &count);
    ASSERT_EQ(count, 2);
    EXPECT_FLOAT_EQ(frames[0], 15);
    EXPECT_FLOAT_EQ(frames[1], 45);
    MemMgr_Free(frames);
    struct
    {
        const char *animation, *event, *warning;
    } const misses[] = {
        {"nothing", "step", "WARNING: Could not find animation \"nothing\""},
        {"still", "step", "WARNING: Animation \"still\" has no timelines"},
        {"jump", "step", "WARNING: Could not find event with name \"step\" in animation \"jump\""},
    };
    for (auto m : misses)
    {
        EXPECT_EQ(s.GetEventFrames(m.animation, m.event, &count), nullptr) << m.animation;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(console.lines.back(), m.warning);
    }
    EXPECT_EQ(s.GetAnimationDuration("nothing"), 0);
    EXPECT_EQ(console.lines.back(), "WARNING: Could not find animation \"nothing\"");
}

TEST(SkeletonInstance, RewindsStopNonLoopingTracksAtZeroAndEmptyAnimationsStepASecond)
{
    HeroData hero;
    GameRate rate(30);
    CSprite thirty;
    thirty.m_playbackSpeed = 30;
    CSkeletonInstance s(&hero.sprite);
    ASSERT_TRUE(s.Update(nullptr, &thirty, 0, 1, 1, 0)); // the first update is dirty
    EXPECT_FALSE(s.Update(nullptr, &thirty, 0, 1, 1, 0)); // nothing changed
    EXPECT_TRUE(s.Update(nullptr, &thirty, 0, 1, 1, 45)); // the angle did
    s.Update(nullptr, &thirty, 27, 1, 1, 45); // a jump of half or more: direction 0, plain difference
    EXPECT_NEAR(s.Entry(0)->trackTime, 0.9f, 1e-5);
    EXPECT_EQ(s.SetAnimationOnTrack("jump", 1, false, nullptr), 0);
    s.Update(nullptr, &thirty, 26, 1, 1, 45); // one back: the non-looping jump stops at 0
    EXPECT_NEAR(s.Entry(0)->trackTime, 26 / 30.0f, 1e-5);
    EXPECT_EQ(s.Entry(1)->trackTime, 0);
    s.SetAnimationFrame(0, 0);
    s.Update(nullptr, &thirty, 25, 1, 1, 45); // one more back: the looping walk wraps to its end
    EXPECT_NEAR(s.Entry(0)->trackTime, 29 / 30.0f, 1e-5);
    EXPECT_EQ(s.Entry(1)->trackTime, 0);

    // A zero-length animation on track 0: every dirty update is a whole second.
    s.SetAnimationOnTrack("still", 0, true, nullptr);
    const float before = s.Entry(1)->trackTime;
    ASSERT_TRUE(s.m_dirty);
    s.Update(nullptr, &thirty, 25, 1, 1, 45);
    EXPECT_NEAR(s.Entry(1)->trackTime, before + 1, 1e-5);

    // The rotated bounds are the bounds turned by -angle.
    ASSERT_EQ(s.m_bounds->count, 1);
    ASSERT_EQ(s.m_rotatedBounds->count, 1);
    const float x = s.m_bounds->polygons[0]->vertices[0], y = s.m_bounds->polygons[0]->vertices[1];
    const float c = std::cos(-45 * 3.14159265f / 180), n = std::sin(-45 * 3.14159265f / 180);
    EXPECT_NEAR(s.m_rotatedBounds->polygons[0]->vertices[0], x * c - y * n, 1e-3);
    EXPECT_NEAR(s.m_rotatedBounds->polygons[0]->vertices[1], x * n + y * c, 1e-3);

    CSkeletonInstance copy(&hero.sprite);
    copy.CopyFrom(s);
    EXPECT_STREQ(copy.GetAnimationName(0), "still");
    EXPECT_STREQ(copy.GetAnimationName(1), "jump");
    EXPECT_EQ(copy.m_angle, 45);
}

// A copy of a skeleton (what draw_skeleton_instance draws) stands as its source does
// mid-swing, and swings no further on its own.
TEST(SkeletonInstance, ACopyKeepsItsSourcesSwing)
{
    HeroData swing("swing.json");
    ASSERT_TRUE(swing.sprite.IsValid());
    CSkeletonInstance s(&swing.sprite);
    s.Update(nullptr, nullptr, 0, 1, 1, 0);
    SpSkeleton_PhysicsTranslate(s.m_skeleton, 30, 0);
    SpSkeleton_Update(s.m_skeleton, 1 / 60.0f);
    s.m_dirty = 1;
    s.Update(nullptr, nullptr, 0, 1, 1, 0);
    const SpBone* tail = SpSkeleton_FindBone(s.m_skeleton, "tail");
    ASSERT_LT(tail->worldX, -40); // trailing the move
    CSkeletonInstance copy(&swing.sprite);
    copy.CopyFrom(s);
    const SpBone* copied = SpSkeleton_FindBone(copy.m_skeleton, "tail");
    EXPECT_FLOAT_EQ(copied->worldX, tail->worldX);
    EXPECT_FLOAT_EQ(copied->worldY, tail->worldY);
    copy.m_dirty = 1;
    copy.Update(nullptr, nullptr, 0, 1, 1, 0);
    EXPECT_FLOAT_EQ(copied->worldX, tail->worldX);
}

// Versions 0 and 1: the single page draws with the image after the texts, decoded
// by its signature ("RAW " here, its size checked against the bytes there are).
TEST(SkeletonSprite, EmbeddedPageImagesAreDecodedAndChecked)
{
    const std::string json = ReadText(kFixtures + "hero.json");
    const std::string atlas = "hero.png\nsize: 2,2\nbody\n  xy: 0, 0\n  size: 2, 2\narm\n  xy: 0, 0\n  size: 1, 1\n"
                              "hat\n  xy: 0, 0\n  size: 1, 1\n";
    std::vector<uint8_t> payload = gameasm::Skeleton_Scramble(Bytes(json));
    std::vector<uint8_t> a = gameasm::Skeleton_Scramble(Bytes(atlas));
    payload.insert(payload.end(), a.begin(), a.end());
    const size_t texts = payload.size();
    for (const char* c = "RAW "; *c; ++c) payload.push_back((uint8_t)*c);
    PutI32(payload, 2);
    PutI32(payload, 2);
    PutI32(payload, 0);
    for (int i = 0; i < 16; ++i) payload.push_back(0xFF);
    struct
    {
        int32_t imageLength;
        bool texture;
    } const cases[] = {{(int32_t)(payload.size() - texts), true}, {(int32_t)(payload.size() - texts - 1), false}};
    for (auto c : cases)
    {
        CSkeletonSprite s;
        s.LoadEmbedded(payload.data(), (int32_t)json.size(), (int32_t)atlas.size(), 0, 64, 32, c.imageLength);
        ASSERT_TRUE(s.IsValid()) << Skeleton_GetError();
        EXPECT_EQ(s.m_atlas->pages->width, 64); // the header's page size
        EXPECT_EQ(s.GetAtlasPageTexture(0) >= 0, c.texture) << c.imageLength;
    }
}

// sprite_add_ext of a ".json" name: read and parsed off the frame; the game keeps
// stepping and hears of the result as an image_loaded event. A missing atlas ends
// the load (status -4) instead of waiting.
TEST_F(SkeletonSpriteGame, SpriteAddExtOfAJsonLoadsInTheBackground)
{
    WriteFiles(dir / "games" / "skel");
    WriteBlankPng((dir / "games" / "skel" / "hero.png").string(), 16, 8);
    std::filesystem::create_directories(dir / "games" / "lone");
    std::filesystem::copy_file(kFixtures + "hero.json", dir / "games" / "lone" / "hero.json");
    using gamesrc::Call;
    using gamesrc::Num;
    using gamesrc::Str;
    auto say = [](const std::string& format, const std::vector<std::string>& args) {
        std::vector<std::string> all{Str(format)};
        all.insert(all.end(), args.begin(), args.end());
        return Call("show_debug_message", all) + "    popnull.v\n";
    };
    auto field = [](const char* key) {
        return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
    };
    auto add = [&](const char* path) {
        return say("asked {0}", {Call("sprite_add_ext", {Str(path), Num(1), Num(0), Num(0), Num(0)})});
    };
    const std::string src =
        ".code start\n" + gamesrc::Set("heard", Num(0)) + add("skel/hero.json") + add("lone/hero.json") +
        "    exit.i\n.end\n.code step\n" + say("step", {}) +
        // The loads' workers take their own time: the game ends once both are heard.
        gamesrc::Get("heard") + Num(2) + "    set.v.v lt\n    bt more\n    call.i game_end 0\n    popnull.v\nmore:\n" +
        "    exit.i\n.end\n.code loaded\n" +
        say("loaded {0} {1} {2} {3}", {field("filename"), field("id"), field("status"),
                                        Call("sprite_get_number", {field("id")})}) +
        gamesrc::Set("heard", gamesrc::Get("heard") + Num(1) + "    add.v.v\n") + "    exit.i\n.end\n.object Starter\n    .event create 0 start\n    .event step 0 step\n"
        "    .event async image_loaded loaded\n.endobject\n"
        ".rooms 0\n.room R width=32 height=32\n    .instance Starter 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 600), 0);
    std::vector<std::string> seen;
    for (const std::string& l : lines)
        if (l.rfind("asked", 0) == 0 || l == "step" || l.rfind("loaded", 0) == 0) seen.push_back(l);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "asked ref sprite 0");
    EXPECT_EQ(seen[1], "asked ref sprite 1");
    EXPECT_EQ(seen[2], "step"); // the game runs on before any result
    EXPECT_NE(std::find(seen.begin(), seen.end(), "loaded skel/hero.json 0 0 2147483647"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "loaded lone/hero.json 1 -4 0"), seen.end());
}

// ---------------------------------------------------------------- loads through the queue

#include "Files/Graphics/Graphics_TextureLoad.h"

namespace
{
// test_image_requests(): the image requests in the texture-load manager's queue.
void F_ImageRequests(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    r = RValue_Real(g_TextureLoadManager.m_imageCount);
}

class SkeletonQueueGame : public SkeletonSpriteGame
{
  protected:
    void SetUp() override
    {
        SkeletonSpriteGame::SetUp();
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_image_requests", F_ImageRequests, 0, false); };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        SkeletonSpriteGame::TearDown();
    }
    void (*m_saved)() = nullptr;
};
} // namespace

// sprite_add_ext of a skeleton is an image request of the manager's queue whose
// frames are the atlas pages: the first page's PNG is read and decoded into its
// texture, the second (missing) page has none and the skeleton still loads; a
// sprite deleted while its request runs ends it with status -2.
TEST_F(SkeletonQueueGame, SpriteAddExtOfASkeletonReadsItsPagesThroughTheQueue)
{
    const std::filesystem::path skel = dir / "games" / "skel";
    WriteFiles(skel);
    WriteBlankPng((skel / "hero.png").string(), 16, 8);
    using gamesrc::Call;
    using gamesrc::Num;
    using gamesrc::Str;
    auto say = [](const std::string& format, const std::vector<std::string>& args) {
        std::vector<std::string> all{Str(format)};
        all.insert(all.end(), args.begin(), args.end());
        return Call("show_debug_message", all) + "    popnull.v\n";
    };
    auto field = [](const char* key) {
        return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
    };
    auto add = [](const char* global) {
        return gamesrc::Set(global, Call("sprite_add_ext", {Str("skel/hero.json"), Num(1), Num(3), Num(4), Num(0)}));
    };
    const std::string info = Call("sprite_get_info", {field("id")});
    const std::string src =
        ".code start\n" + gamesrc::Set("heard", Num(0)) + add("kept") + add("gone") +
        say("queued {0}", {Call("test_image_requests")}) +
        gamesrc::Do(Call("sprite_delete", {gamesrc::Get("gone")})) + "    exit.i\n.end\n.code step\n" +
        gamesrc::Get("heard") + Num(2) + "    set.v.v lt\n    bt more\n    call.i game_end 0\n    popnull.v\nmore:\n" +
        "    exit.i\n.end\n.code loaded\n" + say("loaded {0} {1} {2}", {field("filename"), field("id"), field("status")}) +
        field("status") + Num(0) + "    set.v.v eq\n    bf skip\n" +
        say("pages {0} {1}", {Call("json_stringify", {Call("struct_get", {info, Str("atlas_textures")})}),
                              Call("sprite_get_xoffset", {field("id")})}) +
        "skip:\n" + gamesrc::Set("heard", gamesrc::Get("heard") + Num(1) + "    add.v.v\n") +
        "    exit.i\n.end\n.object Starter\n    .event create 0 start\n    .event step 0 step\n"
        "    .event async image_loaded loaded\n.endobject\n"
        ".rooms 0\n.room R width=32 height=32\n    .instance Starter 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 600), 0);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("queued 2"));
    EXPECT_TRUE(has("loaded skel/hero.json 0 0"));
    EXPECT_TRUE(has("loaded skel/hero.json 1 -2"));
    // A texture for the page that was there, none for the missing one.
    const auto pages = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("pages ", 0) == 0; });
    ASSERT_NE(pages, lines.end());
    EXPECT_NE(pages->find(",-1.0] 3"), std::string::npos) << *pages;
    EXPECT_EQ(pages->find("[-1.0"), std::string::npos) << *pages;
}
