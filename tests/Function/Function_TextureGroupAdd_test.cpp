// Texture groups added at run time, end to end: games add a group over a PNG in
// their bundle with a JSON or struct definition, draw its sprites (read back
// against the page), feed sprite_get_info back in as a definition, get the
// definition's error lines, the masks its "bbox_kind" makes, and delete the group.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/NineSlice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Graphics/ImageCodecFiles.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
using gamesrc::Call;
using gamesrc::CatchEach;
using gamesrc::Do;
using gamesrc::Get;
using gamesrc::Num;
using gamesrc::Set;
using gamesrc::Str;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// JSON written with single quotes, as a game's string constant.
std::string Json(std::string text)
{
    std::string out;
    for (char c : text)
        out += c == '\'' ? std::string("\\\"") : std::string(1, c);
    return Str(out);
}
std::string Say(const std::string& label, const std::string& value)
{
    return Do(Call("show_debug_message", {Call("string", {Str("= " + label + " {0}"), value})}));
}
Lines Said(const Lines& lines)
{
    Lines out;
    for (const std::string& l : lines)
        if (l.rfind("= ", 0) == 0) out.push_back(l.substr(2));
    return out;
}
bool Has(const Lines& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// A game whose main runs body; no pages are needed for definitions read alone.
struct Defined
{
    testgame::Game g;
    explicit Defined(const std::string& body) : g(".code main\n" + body + "    exit.i\n.end\n")
    {
        EXPECT_TRUE(g.ok()) << g.error();
        RValue r = g.Run("main");
        RValue_Free(&r);
    }
    CSprite* Sprite(const char* name) { return Sprite_Get(Sprite_Find(name)); }
};

std::string Add(const std::string& group, const std::string& json)
{
    return Do(Call("texturegroup_add", {Str(group), Call("@@@NewLFLArray@@", {}), Json(json)}));
}

// The bits of a sprite's mask 0, row by row as '#' and '.'.
std::string MaskPicture(const CSprite& s)
{
    const SpriteMask m = s.GetMask(0);
    std::string out;
    const int w = m.right - m.left + 1, rowBytes = (w + 7) / 8;
    for (int y = 0; y <= m.bottom - m.top; ++y)
    {
        for (int x = 0; x < w; ++x)
            out += (m.bits[rowBytes * y + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
        out += '/';
    }
    return out;
}
} // namespace

// Boxes complete and order themselves; masks follow the kind; the nine-slice
// and timing members are taken.
TEST(TextureGroupAdd, SpritesGetTheirBoxesMasksAndNineSlicesFromTheDefinition)
{
    Defined d(Add("tg",
                  "{'sprites':{"
                  "'plain':{'width':4,'height':3,'frame_speed':12,'frame_type':1,'xoffset':1},"
                  "'swapped':{'width':16,'height':16,'bbox_left':10,'bbox_right':2,'bbox_top':5},"
                  "'disc':{'width':4,'height':4,'bbox_kind':2},"
                  "'diamond':{'width':5,'height':5,'bbox_kind':3},"
                  "'rect':{'width':4,'height':4,'bbox_kind':1,'rotated_bounds':false},"
                  "'given':{'width':9,'height':2,'collision_mask':[255,128,128,0]},"
                  "'sliced':{'width':6,'height':6,'nineslice':{'left':2,'top':1,'tilemode_centre':1}}}}"));
    ASSERT_TRUE(d.Sprite("plain"));
    struct Box
    {
        const char* name;
        float l, t, r, b;
    } boxes[] = {{"plain", 0, 0, 3, 2}, {"swapped", 2, 5, 10, 15}, {"disc", 0, 0, 3, 3}};
    for (const Box& b : boxes)
    {
        const CSprite* s = d.Sprite(b.name);
        ASSERT_TRUE(s) << b.name;
        EXPECT_EQ(std::vector<float>(s->m_bbox, s->m_bbox + 4), (std::vector<float>{b.l, b.t, b.r, b.b}))
            << b.name;
    }
    const CSprite* plain = d.Sprite("plain");
    EXPECT_EQ(plain->m_playbackSpeed, 12);
    EXPECT_EQ(plain->m_playbackSpeedType, 1);
    EXPECT_EQ(plain->m_xOrigin, 1);
    EXPECT_FALSE(plain->m_masksBuilt); // no kind and no data: no mask
    EXPECT_EQ(plain->m_collisionKind, SPRITE_COLLISION_RECTANGLE);
    EXPECT_EQ(plain->m_sequence, nullptr);

    struct Mask
    {
        const char* name;
        const char* picture;
        int32_t kind;
    } masks[] = {
        {"disc", ".##./####/####/.##./", SPRITE_COLLISION_PRECISE},
        {"diamond", "..#../.###./#####/.###./..#../", SPRITE_COLLISION_PRECISE},
        {"rect", "..../..../..../..../", SPRITE_COLLISION_RECTANGLE},
        // Rows of two bytes, the leftmost pixel in the high bit.
        {"given", "#########/#......../", SPRITE_COLLISION_PRECISE},
    };
    for (const Mask& m : masks)
    {
        const CSprite* s = d.Sprite(m.name);
        ASSERT_TRUE(s && s->m_masksBuilt) << m.name;
        EXPECT_EQ(MaskPicture(*s), m.picture) << m.name;
        EXPECT_EQ(s->m_collisionKind, m.kind) << m.name;
    }
    // The given mask had 4 of its 4 bytes: no complaint.
    EXPECT_FALSE(Has(d.g.Output(), "error unexpected size of mask 0 for sprite \"given\" expected 4 got 4"));

    CSprite* sliced = d.Sprite("sliced");
    ASSERT_TRUE(sliced);
    const NineSlice* ns = sliced->GetNineSlice();
    ASSERT_TRUE(ns);
    EXPECT_EQ((std::vector<int32_t>{ns->enabled, ns->left, ns->top, ns->right, ns->bottom, ns->tileMode[4]}),
              (std::vector<int32_t>{1, 2, 1, -1, -1, 1}));
    EXPECT_EQ(d.Sprite("plain")->GetNineSlice(), nullptr);
}

// Messages and frame timing give the sprite a looping sequence: consecutive
// messages at one frame share a keyframe, the frames track follows "frame_info"
// (or shows frame i at i without it), and a second key at a taken position is
// dropped.
TEST(TextureGroupAdd, MessagesAndFrameTimingMakeTheSpritesOwnSequence)
{
    Defined d(Add("tg", "{'sprites':{"
                        "'timed':{'width':2,'height':2,'frame_speed':8,'xoffset':1,'frames':[{},{},{}],"
                        "'messages':[{'frame':0,'message':'a'},{'message':'b'},{'frame':2,'message':'c'},"
                        "{'frame':0,'message':'late'}],"
                        "'frame_info':[{'frame':1,'duration':2,'image_index':2},"
                        "{'frame':0,'duration':1,'image_index':1},{'frame':1,'image_index':0}]},"
                        "'told':{'width':2,'height':2,'frames':[{},{}],'messages':[{'frame':1,'message':'x'}]}}}"));
    auto keys = [](const SequenceKeyframeStore* store)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; store && i < store->GetCount(); ++i)
        {
            const SequenceKeyframe* k = store->Keyframe(i);
            std::string text = std::to_string((int)k->m_key) + "/" + std::to_string((int)k->m_length) + ":";
            const SequenceKeyframeData* data = k->m_channels.Find(0);
            if (store->m_dataKind == SKK_SPRITEFRAMES)
                text += std::to_string(static_cast<const SequenceSpriteFramesKeyframeData*>(data)->m_imageIndex);
            else
                for (int32_t m = 0; m < static_cast<const SequenceMessageEventKeyframeData*>(data)->m_messageCount;
                     ++m)
                    text += static_cast<const SequenceMessageEventKeyframeData*>(data)->m_messages[m];
            out.push_back(text);
        }
        return out;
    };
    struct Case
    {
        const char* sprite;
        std::vector<std::string> messages, frames;
    } cases[] = {
        {"timed", {"0/0:ab", "2/0:c"}, {"0/1:1", "1/2:2"}},
        {"told", {"1/0:x"}, {"0/1:0", "1/1:1"}},
    };
    for (const Case& c : cases)
    {
        const CSprite* s = d.Sprite(c.sprite);
        ASSERT_TRUE(s && s->m_sequence) << c.sprite;
        const Sequence* seq = Sequence_OfSprite(s->m_sequence);
        EXPECT_EQ(seq->m_playbackMode, 1) << c.sprite;
        EXPECT_EQ(seq->m_length, (float)s->m_numFrames) << c.sprite;
        EXPECT_EQ(seq->m_playbackSpeed, s->m_playbackSpeed) << c.sprite;
        ASSERT_EQ(seq->m_tracks.size(), 1u) << c.sprite;
        EXPECT_EQ(seq->Track(0)->m_trackType, SEQTRACK_SPRITEFRAMES);
        EXPECT_EQ(keys(seq->m_messageEvents), c.messages) << c.sprite;
        EXPECT_EQ(keys(SequenceTrack::GetKeyframeStore(seq->Track(0))), c.frames) << c.sprite;
    }
    EXPECT_EQ(Sequence_OfSprite(d.Sprite("timed")->m_sequence)->m_xOrigin, 1);
}

namespace
{
// A 4 x 4 page of four 2 x 2 blocks: red, green / blue, white.
uint32_t PageTexel(int x, int y)
{
    const uint32_t blocks[2][2] = {{0xFF0000FF, 0xFF00FF00}, {0xFFFF0000, 0xFFFFFFFF}};
    return blocks[y / 2][x / 2];
}

// The groups a game waits for, each with the status it is to reach
// (texturegroup_get_status), and how many steps have seen them all there.
using Until = std::vector<std::pair<std::string, int>>;
Until s_until;
int s_stepsReached = 0;
constexpr const char* kReached = "the groups reached their status";

// True (the game ends) at the second step that sees every group of s_until at
// its status, so that a whole frame has been drawn since. A native builtin
// keeps the count: a variable of the game's own would add a name, and names
// decide the order in which a struct's members print.
void F_TestGroupsReached(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    bool all = true;
    for (const auto& [group, status] : s_until)
    {
        int32_t index = -1;
        all =
            all && GR_TextureGroup_Find(group.c_str(), &index) && GR_TextureGroup_GetStatus(index) == status;
    }
    s_stepsReached = all ? s_stepsReached + 1 : 0;
    if (s_stepsReached == 1) g_ConsoleOutput.Output("%s\n", kReached);
    RValue_SetReal(r, s_stepsReached >= 2 ? 1 : 0);
}

class TextureGroupGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
        saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_groups_reached", F_TestGroupsReached, 0, false); };
        std::vector<uint8_t> rows;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                for (int i = 0; i < 4; ++i)
                    rows.push_back((uint8_t)(PageTexel(x, y) >> (8 * i)));
        const std::vector<uint8_t> png =
            CodecTest::WritePNGRows(4, 4, {PNG_COLOR_TYPE_RGBA, 8}, rows, {}, {});
        std::ofstream(dir / "games" / "page.png", std::ios::binary)
            .write((const char*)png.data(), (std::streamsize)png.size());
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = saved;
        HostGame::TearDown();
    }
    // One room whose instance runs create once and draw every frame; the frames
    // are dumped into frames/. With no groups to wait for, one frame. Otherwise
    // the pages load on job workers, which a busy machine may keep waiting for
    // any number of frames: the game runs until every group of until has its
    // status, draws a frame more and ends; the bound is only for a load that
    // never gets there.
    void RunGame(const std::string& create, const std::string& draw, const Until& until = {},
                 const std::string& step = "")
    {
        s_until = until;
        s_stepsReached = 0;
        const std::string wait =
            until.empty() ? ""
                          : Call("test_groups_reached") + "    push.i 1\n    set.i.v eq\n    bf waiting\n" +
                                Do(Call("game_end")) + "waiting:\n";
        const std::string game =
            ".window 16 8\n.options bits=0 colour=0x000000\n.code create\n" + create +
            "    exit.i\n.end\n.code draw\n" + draw + "    exit.i\n.end\n.code step\n" + wait + step +
            "    exit.i\n.end\n.object Painter\n    .event create 0 create\n"
            "    .event step 0 step\n    .event draw 0 draw\n.endobject\n.rooms 0\n"
            ".room Only width=16 height=8\n"
            "    .instance Painter 0 0 100001\n.endroom\n";
        fs::create_directories(dir / "frames");
        HostOptions o;
        o.frames = until.empty() ? 1 : 3000;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = (dir / "frames").string();
        o.commandLine = "-game \"" + Write(game) + "\"";
        lines.clear();
        EXPECT_EQ(HostDriver_Run(o), 0);
        if (!until.empty())
        {
            EXPECT_TRUE(Has(lines, kReached)) << "the groups never reached their status";
        }
    }
    // The last frame dumped (empty when there is none).
    std::string LastFrame()
    {
        std::vector<fs::path> dumps;
        for (const auto& d : fs::directory_iterator(dir / "frames"))
            dumps.push_back(d.path());
        std::sort(dumps.begin(), dumps.end());
        return dumps.empty() ? std::string() : dumps.back().string();
    }
    void (*saved)() = nullptr;
};
} // namespace

// The group's sprites draw from the bundle's page; sprite_get_info of one, given
// back as a definition, builds an equal sprite; deleting the group takes its
// sprites with it and works once.
TEST_F(TextureGroupGame, RunTimeSpritesDrawFromTheirPageAndSurviveARoundTrip)
{
    const std::string def =
        "{'sprites':{'spr_green':{'width':2,'height':2,'xoffset':1,'frames':[{'tp':0,'x':2,'y':0}]},"
        "'spr_two':{'width':2,'height':2,'frame_speed':5,'bbox_left':1,"
        "'frames':[{'tp':0,'x':0,'y':2},{'tp':0,'x':2,'y':2}]}}}";
    const std::string info = Call("sprite_get_info", {Call("asset_get_index", {Str("spr_two")})});
    const std::string create =
        Do(Call("texturegroup_add", {Str("tg_run"), Str("page.png"), Json(def)})) +
        Set("sprites", Call("@@@NewObject@@", {})) + info + Get("sprites") +
        "    pop.v.v stacktop.spr_copy\n" + Set("def", Call("@@@NewObject@@", {})) + Get("sprites") +
        Get("def") + "    pop.v.v stacktop.sprites\n" +
        Do(Call("texturegroup_add",
                {Str("tg_copy"), Call("@@@NewLFLArray@@", {Str("page.png")}), Get("def")})) +
        Say("a", Call("json_stringify", {info})) +
        Say("b",
            Call("json_stringify", {Call("sprite_get_info", {Call("asset_get_index", {Str("spr_copy")})})})) +
        Do(Call("texturegroup_add",
                {Str("tg_buf"), Call("buffer_load", {Str("page.png")}),
                 Json("{'sprites':{'spr_buf':{'width':2,'height':2,'frames':[{'x':2,'y':2}]}}}")}));
    const std::string green = Call("asset_get_index", {Str("spr_green")});
    const std::string two = Call("asset_get_index", {Str("spr_copy")});
    const std::string draw =
        Do(Call("draw_sprite", {green, Num(0), Num(3), Num(2)})) +
        Do(Call("draw_sprite", {two, Num(0), Num(6), Num(0)})) +
        Do(Call("draw_sprite", {two, Num(1), Num(8), Num(0)})) +
        Do(Call("draw_sprite", {Call("asset_get_index", {Str("spr_buf")}), Num(0), Num(12), Num(4)}));
    // Until the pages are on the device (fetched; the copy's frames are on the
    // first group's page); the last frame read back.
    RunGame(create, draw, {{"tg_run", 3}, {"tg_buf", 3}});
    // The frames before the pages arrive draw nothing (no default sprite), quietly.
    for (const std::string& l : lines)
        EXPECT_EQ(l.rfind("Error attempting to draw sprite", 0), std::string::npos) << l;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(GraphicsTest::DecodePNG(LastFrame(), &w, &h, &rgba));
    ASSERT_EQ(w, 16);
    auto at = [&](int x, int y)
    {
        const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | 0xFF000000u;
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
        {
            EXPECT_EQ(at(2 + x, 2 + y), PageTexel(2 + x, y)) << x << "," << y;
            EXPECT_EQ(at(6 + x, y), PageTexel(x, 2 + y)) << x << "," << y;
            EXPECT_EQ(at(8 + x, y), PageTexel(2 + x, 2 + y)) << x << "," << y;
            EXPECT_EQ(at(12 + x, 4 + y), PageTexel(2 + x, 2 + y)) << x << "," << y; // from the buffer
        }
    EXPECT_EQ(at(4, 2), 0xFF000000u);
    const Lines said = Said(lines);
    ASSERT_EQ(said.size(), 2u);
    // Equal field by field but for the name.
    std::string a = said[0].substr(2), b = said[1].substr(2);
    const size_t an = a.find("\"spr_two\""), bn = b.find("\"spr_copy\"");
    ASSERT_NE(an, std::string::npos);
    ASSERT_NE(bn, std::string::npos);
    a.replace(an, 9, "N");
    b.replace(bn, 10, "N");
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find("\"bbox_left\":1"), std::string::npos) << a;
}

// A run-time group's status follows its load: unloaded when added, loading
// while a draw (or texturegroup_load) has its page on the way, loaded once the
// page has its texture, fetched once that texture is uploaded by a draw; a page
// that does not decode fails its group.
TEST_F(TextureGroupGame, RunTimeGroupStatusFollowsItsPagesThroughTheirLoad)
{
    std::ofstream(dir / "games" / "bad.png", std::ios::binary) << "not an image at all";
    const std::string sprite = "{'sprites':{'spr_%':{'width':2,'height':2,'frames':[{}]}}}";
    auto add = [&](const std::string& group, const std::string& file)
    {
        std::string def = sprite;
        def.replace(def.find('%'), 1, group);
        return Do(Call("texturegroup_add", {Str(group), Str(file), Json(def)}));
    };
    auto status = [&](const std::string& group)
    { return Say(group, Call("texturegroup_get_status", {Str(group)})); };
    const std::string create = add("drawn", "page.png") + add("loaded", "page.png") + add("bad", "bad.png") +
                               status("drawn") + status("loaded") + status("bad") +
                               Do(Call("texturegroup_load", {Str("loaded"), Num(0)})) + status("loaded");
    const std::string draw =
        Do(Call("draw_sprite", {Call("asset_get_index", {Str("spr_drawn")}), Num(0), Num(0), Num(0)})) +
        Do(Call("draw_sprite", {Call("asset_get_index", {Str("spr_bad")}), Num(0), Num(4), Num(0)})) +
        status("drawn") + status("bad");
    RunGame(create, draw, {{"drawn", 3}, {"loaded", 2}, {"bad", 4}}, status("loaded"));
    // Each group's statuses in order, a repeat of the last one left out.
    std::map<std::string, std::vector<std::string>> seen;
    for (const std::string& line : Said(lines))
    {
        const size_t space = line.find(' ');
        std::vector<std::string>& list = seen[line.substr(0, space)];
        if (list.empty() || list.back() != line.substr(space + 1)) list.push_back(line.substr(space + 1));
    }
    EXPECT_EQ(seen["drawn"], (std::vector<std::string>{"0", "1", "3"}));
    EXPECT_EQ(seen["loaded"], (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(seen["bad"], (std::vector<std::string>{"0", "1", "4"}));
}

// A sprite timed by its "frame_info" shows the frame its sequence shows: an
// instance of it standing at the sequence's start shows image 1 (the red and
// green frames swapped), which a drawer then draws as it is given. sprite_get_info
// reports the timing and messages, and fed back as a definition makes a sprite
// that draws the same.
TEST_F(TextureGroupGame, ASpriteTimedByFrameInfoDrawsTheFrameItsSequenceShows)
{
    const std::string def = "{'sprites':{'spr_swap':{'width':2,'height':2,"
                            "'frames':[{'tp':0,'x':0,'y':0},{'tp':0,'x':2,'y':0}],"
                            "'messages':[{'frame':1,'message':'hi'}],"
                            "'frame_info':[{'frame':0,'duration':1,'image_index':1},"
                            "{'frame':1,'duration':1,'image_index':0}]}}}";
    const std::string info = Call("sprite_get_info", {Call("asset_get_index", {Str("spr_swap")})});
    const std::string create =
        Do(Call("texturegroup_add", {Str("tg"), Str("page.png"), Json(def)})) +
        Say("info", Call("json_stringify", {info})) + Set("sprites", Call("@@@NewObject@@", {})) + info +
        Get("sprites") + "    pop.v.v stacktop.spr_copy\n" + Set("def", Call("@@@NewObject@@", {})) +
        Get("sprites") + Get("def") + "    pop.v.v stacktop.sprites\n" +
        Do(Call("texturegroup_add", {Str("tg_copy"), Str("page.png"), Get("def")}));
    const std::string swap = Call("asset_get_index", {Str("spr_swap")});
    const std::string copy = Call("asset_get_index", {Str("spr_copy")});
    const std::string timed =
        swap + "    pop.v.v self.sprite_index\n" + Num(0) + "    pop.v.v self.image_speed\n";
    RunGame(create + timed,
            Do(Call("draw_self")) + Do(Call("draw_sprite", {swap, Num(0), Num(4), Num(0)})) +
                Do(Call("draw_sprite", {copy, "    push.v self.image_index\n", Num(8), Num(0)})) +
                Do(Call("draw_sprite", {copy, Num(0), Num(12), Num(0)})),
            {{"tg", 3}}); // the copy's frames are on the first group's page
    const Lines said = Said(lines);
    ASSERT_EQ(said.size(), 1u);
    // (A struct's members print in its table's order.)
    EXPECT_NE(said[0].find("\"messages\":[{\"message\":\"hi\",\"frame\":1.0}]"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("\"frame_info\":[{\"duration\":1.0,\"image_index\":1,\"frame\":0.0},"
                           "{\"duration\":1.0,\"image_index\":0,\"frame\":1.0}]"),
              std::string::npos)
        << said[0];
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(GraphicsTest::DecodePNG(LastFrame(), &w, &h, &rgba));
    auto at = [&](int x, int y)
    {
        const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | 0xFF000000u;
    };
    for (int x : {0, 8})
    {
        EXPECT_EQ(at(x, 0), PageTexel(2, 0)) << x;     // the start shows frame 1, green
        EXPECT_EQ(at(x + 4, 0), PageTexel(0, 0)) << x; // drawn as frame 0, red
    }
}

// While a run-time page loads, the page of the default sprite's first frame
// stands in (a solid blue image here); once loaded the page's own texels show.
TEST_F(TextureGroupGame, TheDefaultSpriteStandsInWhileAPageLoads)
{
    std::vector<uint8_t> blue;
    for (int i = 0; i < 16; ++i)
        blue.insert(blue.end(), {0, 0, 255, 255});
    const std::vector<uint8_t> png = CodecTest::WritePNGRows(4, 4, {PNG_COLOR_TYPE_RGBA, 8}, blue, {}, {});
    std::ofstream(dir / "games" / "blue.png", std::ios::binary)
        .write((const char*)png.data(), (std::streamsize)png.size());
    const std::string create =
        Set("standin", Call("sprite_add", {Str("blue.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
        Do(Call("texturegroup_set_mode", {Num(0), Num(0), Get("standin")})) +
        Do(Call("texturegroup_add",
                {Str("tg"), Str("page.png"),
                 Json("{'sprites':{'spr_green':{'width':2,'height':2,'frames':[{'x':2,'y':0}]}}}")}));
    RunGame(create,
            Do(Call("draw_sprite", {Call("asset_get_index", {Str("spr_green")}), Num(0), Num(0), Num(0)})),
            {{"tg", 3}});
    // The first frame cannot have the page: its request advances a step a frame.
    const std::pair<std::string, uint32_t> frames[] = {{(dir / "frames" / "frame-000000.png").string(), 0xFFFF0000u},
                                                       {LastFrame(), PageTexel(2, 0)}};
    for (const auto& [frame, expected] : frames)
    {
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(GraphicsTest::DecodePNG(frame, &w, &h, &rgba));
        const uint32_t seen = (uint32_t)rgba[0] | (uint32_t)rgba[1] << 8 | (uint32_t)rgba[2] << 16 | 0xFF000000u;
        EXPECT_EQ(seen, expected) << frame;
    }
}

TEST_F(TextureGroupGame, DeletingARunTimeGroupTakesItsSpritesAndWorksOnce)
{
    const std::string create =
        Do(Call("texturegroup_add", {Str("tg_run"), Str("page.png"),
                                     Json("{'sprites':{'spr_a':{'width':2,'height':2,'frames':[{}]}}}")})) +
        Say("before", Call("sprite_exists", {Call("asset_get_index", {Str("spr_a")})})) +
        // Drawing asks for the page: its load is on its way when the group goes.
        Do(Call("draw_sprite", {Call("asset_get_index", {Str("spr_a")}), Num(0), Num(0), Num(0)})) +
        Say("first", Call("texturegroup_delete", {Str("TG_RUN")})) +
        Say("second", Call("texturegroup_delete", {Str("tg_run")})) +
        Say("after", Call("asset_get_index", {Str("spr_a")})) +
        Say("exists", Call("texturegroup_exists", {Str("tg_run")})) +
        // The slot is taken again.
        Do(Call("texturegroup_add", {Str("tg_run"), Str("page.png"), Str("{}")})) +
        Say("again", Call("texturegroup_exists", {Str("tg_run")})) +
        Say("archive", Call("texturegroup_delete", {Str("Default")}));
    const std::string game =
        ".texture raw 1 1 0xFFFFFFFF\n.texturegroup \"Default\" 0 \"\" \"\" 0\n.code create\n" + create +
        "    exit.i\n.end\n.object Painter\n    .event create 0 create\n.endobject\n"
        ".rooms 0\n.room Only\n    .instance Painter 0 0 100001\n.endroom\n";
    lines.clear();
    ASSERT_EQ(Run("-game \"" + Write(game) + "\"", 3), 0);
    EXPECT_EQ(Said(lines),
              (Lines{"before 1", "first 1", "second 0", "after -1", "exists 0", "again 1", "archive 0"}));
}

// Every problem is one line; only the unknown top-level key raises, after the
// valid sprite was made; the sprite list of the group holds what was made.
TEST_F(TextureGroupGame, DefinitionErrorsPrintTheirLinesAndAnUnknownTopKeyRaisesLast)
{
    const std::string create =
        (CatchEach({Call("texturegroup_add",
                         {Str("tg"), Call("@@@NewLFLArray@@", {}),
                          Json("{'sprites':{'ok':{'width':2,'height':2,'frames':[{'x':1,'zz':2},3]},"
                               "'bad':7,"
                               "'odd':{'frames':1,'nineslice':[],'messages':{},'collision_mask':2,"
                               "'frame_info':4,'colour':5,"
                               "'bbox_kind':0,'collision_masks':[[1],[2,3],5],'width':8,'height':1}},"
                               "'style':1}")}),
                    Call("texturegroup_add", {Str("TG"), Call("@@@NewLFLArray@@", {}), Str("{}")}),
                    Call("texturegroup_add", {Str("tg2"), Str("missing.png"), Str("{}")}),
                    Call("texturegroup_add", {Str("tg3"), Call("@@@NewLFLArray@@", {}), Str("{oops")})}) +
         Say("sprites", Call("texturegroup_get_sprites", {Str("tg")})) +
         Say("exists", Call("texturegroup_exists", {Str("tg2")})) +
         Say("ok", Call("sprite_get_number", {Call("asset_get_index", {Str("ok")})})) +
         Say("x",
             Call("struct_get",
                  {Call("array_get",
                        {Call("struct_get", {Call("sprite_get_info", {Call("asset_get_index", {Str("ok")})}),
                                             Str("frames")}),
                         Num(0)}),
                   Str("x")})));
    RunGame(create, "");
    const Lines& out = lines;
    for (const char* line : {
             "unknown frame definition key \"zz\" for sprite \"ok\"",
             "sprite definition for \"bad\" must be a struct",
             "sprite \"odd\" frames entry should be an array",
             "sprite \"odd\" nineslice entry should be a struct",
             "sprite \"odd\" messages entry should be an array",
             "sprite \"odd\" collision_mask entry should be an array",
             "sprite \"odd\" frame_info entry should be an array",
             "unknown sprite definition key \"colour\" for sprite \"odd\"",
             // Two array elements of the three, against one frame.
             "error unexpected number of masks for sprite \"odd\" expected 1 got 2",
             "unknown texture group style key style",
         })
        EXPECT_TRUE(Has(out, line)) << line;
    // The messages of the caught errors (two of them end in a newline of their own).
    Lines caught;
    for (const std::string& l : out)
        if (l.rfind("t: {", 0) == 0) caught.push_back(l);
    ASSERT_EQ(caught.size(), 4u);
    EXPECT_NE(caught[0].find("message : \"unknown texture group style key style\""), std::string::npos)
        << caught[0];
    EXPECT_NE(caught[1].find("texture group with name \"TG\" already exists"), std::string::npos)
        << caught[1];
    EXPECT_NE(caught[2].find("message : \"unable to find texture missing.png"), std::string::npos)
        << caught[2];
    EXPECT_NE(caught[3].find("message : \"json parsing error - "), std::string::npos) << caught[3];
    // The valid sprites were made before the raise; the failed add left no group.
    EXPECT_EQ(Said(out), (Lines{"sprites [ ref sprite 0,ref sprite 1 ]", "exists 0", "ok 1", "x 1"}));
}

// An instance showing a run-time sprite collides by the mask its kind made: the
// disc's corner is clear, the rectangle's is not.
TEST_F(TextureGroupGame, InstancesCollideByTheGeneratedMasks)
{
    const std::string def = "{'sprites':{'spr_disc':{'width':4,'height':4,'bbox_kind':2,'frames':[{}]},"
                            "'spr_box':{'width':4,'height':4,'bbox_kind':1,'frames':[{}]}}}";
    const auto probe = [](const char* label, double x, double y) {
        return Say(label, Call("collision_point", {Num(x), Num(y), Num(0), Num(1), Num(0)}));
    };
    const std::string create = Do(Call("texturegroup_add", {Str("tg_masks"), Str("page.png"), Json(def)})) +
                               Call("asset_get_index", {Str("spr_disc")}) +
                               "    pop.v.v self.sprite_index\n" + probe("disc corner", 0, 0) +
                               probe("disc edge", 1, 0) + probe("disc centre", 2, 2) +
                               Call("asset_get_index", {Str("spr_box")}) + "    pop.v.v self.sprite_index\n" +
                               probe("box corner", 0, 0) + probe("box outside", 4, 0);
    RunGame(create, "");
    EXPECT_EQ(Said(lines), (Lines{"disc corner ref instance -4", "disc edge ref instance 100001",
                                  "disc centre ref instance 100001", "box corner ref instance 100001",
                                  "box outside ref instance -4"}));
}
