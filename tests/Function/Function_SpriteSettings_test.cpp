// A sprite's nine-slice settings, its texture residency and the sprite and font
// descriptions, end to end: games read and change a sprite's live NineSlice
// object and draw it (the frame read back against the slicing rule), move the
// texture states the texture builtins report with sprite_prefetch and
// sprite_flush, and get sprite_get_info and font_get_info structs that are
// compared member by member with the source that made the assets.
#include "Files/Code/Code_Main.h"
#include "Files/Sprite/NineSlice.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_GLContext.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"
#include "harness/ValuePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;
using Lines = std::vector<std::string>;

std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
// show_debug_message with no argument prints nothing and gives undefined.
std::string Undef()
{
    return "    call.i show_debug_message 0\n";
}
std::string Arr(const std::vector<std::string>& items)
{
    return Call("@@@NewLFLArray@@", items);
}
// object.member = value, and object.member, for a struct held in a global.
std::string SetMember(const std::string& global, const std::string& member, const std::string& value)
{
    return value + Get(global) + "    pop.v.v stacktop." + member + "\n";
}
std::string Member(const std::string& global, const std::string& member)
{
    return Get(global) + "    push.v stacktop." + member + "\n";
}

// A window and room of w x h whose one instance runs create and draw.
std::string Room(int w, int h, const std::string& assets, const std::string& create, const std::string& draw)
{
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    return ".window " + size + "\n.options bits=0 colour=0x000000\n" + assets + Code("create", create) +
           Code("draw", draw) + ".object Painter\n    .event create 0 create\n    .event draw 0 draw\n.endobject\n" +
           ".rooms 0\n.room Only width=" + std::to_string(w) + " height=" + std::to_string(h) +
           "\n    .instance Painter 0 0 100001\n.endroom\n";
}

// The lines a game printed after its "--".
Lines After(const Lines& lines)
{
    Lines out;
    bool on = false;
    for (const std::string& l : lines)
    {
        if (on) out.push_back(l);
        on = on || l == "--";
    }
    return out;
}

// ---- the panel: a 6 x 6 frame of nine 2 x 2 blocks ------------------------------------
// Corners, edges and the left and right edge blocks are flat; the centre block
// shows C1 in its left column and C2 in its right one, so a stretched centre is
// two halves and a repeated one stripes.
constexpr uint32_t K1 = 0xFF0000FF, T = 0xFF00FF00, K2 = 0xFFFF0000, L = 0xFF00FFFF, C1 = 0xFFFFFFFF,
                   C2 = 0xFF808080, R = 0xFFFF00FF, K3 = 0xFFFFFF00, B = 0xFF004080, K4 = 0xFF804000;
uint32_t PanelTexel(int x, int y)
{
    const uint32_t blocks[3][3] = {{K1, T, K2}, {L, C1, R}, {K3, B, K4}};
    if (x / 2 == 1 && y / 2 == 1) return x == 2 ? C1 : C2;
    return blocks[y / 2][x / 2];
}
const std::string kPanel = RawTexture(6, 6, PanelTexel) + ".tpage 0\n.spriteasset \"spr_panel\" 0\n" +
                           ".nineslice 2 2 2 2 0 0 0 0 0 0\n";

// What a 30 x 18 drawing of the panel shows at (px, py) from its top-left: as
// nine slices with guides of 2 (the centre stretched or repeated), or as the
// plain stretched image.
uint32_t Sliced(int px, int py, bool repeatCentre)
{
    const int col = px < 2 ? 0 : px < 28 ? 1 : 2, row = py < 2 ? 0 : py < 16 ? 1 : 2;
    if (col == 1 && row == 1)
        return (repeatCentre ? (px - 2) % 2 == 0 : px < 15) ? C1 : C2;
    const int sx = col == 0 ? 0 : col == 1 ? 2 : 4, sy = row == 0 ? 0 : row == 1 ? 2 : 4;
    return PanelTexel(sx, sy);
}
uint32_t Plain(int px, int py)
{
    return PanelTexel((int)std::floor((px + 0.5) * 6 / 30), (int)std::floor((py + 0.5) * 6 / 18));
}

class SpriteSettingsGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
};
} // namespace

// The game turns the record's disabled settings on through the live object,
// stripes the centre through a second handle on the same object, removes the
// settings and attaches the object again; each state is drawn in its quarter.
TEST_F(SpriteSettingsGame, TheLiveNineSliceObjectChangesHowTheSpriteDraws)
{
    constexpr int W = 64, H = 40;
    const std::string panel = Num(0);
    const std::string create =
        Set("ns", Call("sprite_get_nineslice", {panel})) + Print(Str("--")) + Print(Member("ns", "left")) +
        Print(Member("ns", "enabled")) + SetMember("ns", "enabled", Num(1));
    const std::string draw =
        Do(Call("draw_sprite_stretched", {panel, Num(0), Num(0), Num(0), Num(30), Num(18)})) +
        Set("same", Call("sprite_get_nineslice", {panel})) +
        SetMember("same", "tilemode", Arr({Num(0), Num(0), Num(0), Num(0), Num(1)})) +
        Do(Call("draw_sprite_stretched", {panel, Num(0), Num(0), Num(20), Num(30), Num(18)})) +
        Print(Member("ns", "tilemode")) + Print(Call("sprite_set_nineslice", {panel, Num(-1)})) +
        Do(Call("draw_sprite_stretched", {panel, Num(0), Num(32), Num(0), Num(30), Num(18)})) +
        Do(Call("sprite_set_nineslice", {panel, Get("ns")})) +
        Do(Call("draw_sprite_stretched", {panel, Num(0), Num(32), Num(20), Num(30), Num(18)}));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(Room(W, H, kPanel, create, draw), &rgba, &w, &h));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    EXPECT_EQ(After(lines), (Lines{"2", "0", "[ 0,0,0,0,1 ]", "-1"}));
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const int qx = x < 32 ? x : x - 32, qy = y < 20 ? y : y - 20;
            const bool drawn = qx < 30 && qy < 18;
            // The window's black shows between the drawings (its alpha is not judged).
            const uint32_t want = !drawn ? 0 : x >= 32 && y < 20 ? Plain(qx, qy) : Sliced(qx, qy, y >= 20);
            const uint32_t got = GraphicsTest::PixelOf(rgba, W, x, y) & (drawn ? 0xFFFFFFFFu : 0x00FFFFFFu);
            if (got != want && ++wrong <= 8)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", wanted " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// Prefetching uploads the sprite's page (the group becomes fetched), flushing
// lets it go; sprites whose pages cannot be had leave -1.
TEST_F(SpriteSettingsGame, PrefetchAndFlushMoveThePagesTheTextureBuiltinsReport)
{
    const std::string assets = kPanel + ".texturegroup \"G\" 0 \"\" \"\" 0\n" +
                               ".spriteasset \"spr_vector\" width=4 height=4 frames=1 kind=1\n" +
                               ".spriteasset \"spr_skeleton\" width=4 height=4 frames=1 kind=2\n";
    const std::string ready = Print(Call("texture_is_ready", {Num(0)}));
    const std::string create =
        Print(Str("--")) + ready + Print(Call("sprite_prefetch", {Num(0)})) + ready +
        Print(Call("texturegroup_get_status", {Str("G")})) + Print(Call("sprite_flush", {Num(0)})) + ready +
        Print(Call("sprite_prefetch_multi", {Arr({Num(0)})})) + ready +
        Print(Call("sprite_flush_multi", {Arr({Num(0)})})) + ready + Print(Call("sprite_prefetch", {Num(1)})) +
        Print(Call("sprite_flush", {Num(2)})) + Print(Call("sprite_prefetch_multi", {Arr({Num(0), Num(2)})}));
    ASSERT_EQ(Run("-game \"" + Write(Room(16, 16, assets, create, "")) + "\"", 1), 0);
    EXPECT_EQ(After(lines), (Lines{"0", "0", "1", "3", "0", "0", "0", "1", "0", "0",
                                   "sprite_prefetch: not supported for vector sprites (sprite id 1)", "-1",
                                   "sprite_flush: spine sprite does not have skeleton (sprite id 2)", "-1",
                                   "sprite_prefetch_multi: spine sprite does not have skeleton (sprite id 2)",
                                   "-1"}));
}

// With texture debug messages on, the page of a group is reported when it is
// unpacked and when sprite_flush lets it go, and not again as the game ends.
TEST_F(SpriteSettingsGame, TextureDebugMessagesReportUnpackingAndFlushing)
{
    const std::string assets = kPanel + ".texturegroup \"G\" 0 \"\" \"\" 0\n";
    const std::string create = Print(Str("--")) + Do(Call("texture_debug_messages", {Num(1)})) +
                               Print(Call("sprite_prefetch", {Num(0)})) + Print(Call("sprite_flush", {Num(0)})) +
                               Print(Str("end"));
    ASSERT_EQ(Run("-game \"" + Write(Room(16, 16, assets, create, "")) + "\"", 1), 0);
    Lines after = After(lines);
    const auto end = std::find(after.begin(), after.end(), "end");
    ASSERT_NE(end, after.end());
    for (auto it = end + 1; it != after.end(); ++it)
        EXPECT_EQ(it->rfind("Texture ", 0), std::string::npos) << *it;
    EXPECT_EQ(Lines(after.begin(), end + 1),
              (Lines{"Texture unpacked - Group: \"G\", Texture ID: 0, Width: 6, Height 6", "0",
                     "Texture flushed - Group: \"G\", Texture ID: 0, Width: 6, Height 6", "0", "end"}));
}

namespace
{
const std::string kResidencyAssets = kPanel + ".spriteasset \"spr_vector\" width=4 height=4 frames=1 kind=1\n" +
                                     ".spriteasset \"spr_skeleton\" width=4 height=4 frames=1 kind=2\n" +
                                     ".spriteasset empty\n";

std::string MainOf(const std::string& body)
{
    return kResidencyAssets + Code("main", body);
}
} // namespace

// The walks of the _multi forms: a missing sprite is reported and skipped, a
// vector or skeleton sprite ends the walk with -1; arguments that are no array.
TEST(SpriteResidency, TheMultiFormsWalkTheirArrayInOrder)
{
    struct Case
    {
        const char* what;
        std::string call;
        Lines printed;
    } cases[] = {
        {"missing, then a bitmap sprite", Call("sprite_prefetch_multi", {Arr({Num(3), Num(0)})}),
         {"sprite_prefetch_multi argument 1 invalid reference to (sprite) - requested 3 max is 4",
          "sprite_prefetch_multi: Sprite id 3 not found", "0"}},
        {"a vector sprite ends the walk", Call("sprite_flush_multi", {Arr({Num(1), Num(3)})}),
         {"sprite_flush_multi: not supported for vector sprites (sprite id 1)", "-1"}},
        {"a skeleton sprite ends the walk", Call("sprite_prefetch_multi", {Arr({Num(2), Num(3)})}),
         {"sprite_prefetch_multi: spine sprite does not have skeleton (sprite id 2)", "-1"}},
        {"not an array", Call("sprite_flush_multi", {Num(0)}),
         {"sprite_flush_multi: parameter should be array of sprite indices", "-1"}},
        {"a missing sprite alone", Call("sprite_flush", {Num(3)}),
         {"sprite_flush argument 1 invalid reference to (sprite) - requested 3 max is 4",
          "sprite_flush: Sprite id 3 not found", "0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Lines out = testgame::OutputOf(MainOf(Print(c.call)));
        // The reference report carries the error box's framing: keep its message.
        for (std::string& l : out)
            if (l.find("invalid reference") != std::string::npos)
                l = l.substr(l.find("sprite_"), l.find('\n', l.find("sprite_")) - l.find("sprite_"));
        EXPECT_EQ(out, c.printed);
    }
}

// The nine-slice builtins' own checks and console lines.
TEST(NineSliceBuiltins, ArgumentsOfTheWrongCountOrKindAreRefused)
{
    struct Refused
    {
        std::string call;
        const char* message;
    } refused[] = {
        {Call("sprite_get_nineslice", {}), "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument"},
        {Call("sprite_set_nineslice", {Num(0)}),
         "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments"},
        {Call("sprite_get_nineslice", {Num(3)}), "sprite_get_nineslice argument 1 invalid reference to (sprite)"},
    };
    for (const Refused& c : refused)
    {
        SCOPED_TRACE(c.message);
        EXPECT_NE(testgame::ErrorOf(MainOf(Print(c.call))).find(c.message), std::string::npos);
    }
    const char* invalid = "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object";
    const Lines out = testgame::OutputOf(
        MainOf(Print(Call("sprite_set_nineslice", {Num(0), Num(5)})) +
               Print(Call("sprite_set_nineslice", {Num(0), Call("@@NewObject@@", {})})) +
               // A free-standing object attaches; the sprite then hands out that one.
               Set("free", Call("sprite_nineslice_create", {})) + SetMember("free", "left", Num(3)) +
               Print(Call("sprite_set_nineslice", {Num(0), Get("free")})) +
               Print(Member("free", "enabled")) +
               Print(Call("variable_struct_get", {Call("sprite_get_nineslice", {Num(0)}), Str("left")}))));
    EXPECT_EQ(out, (Lines{invalid, "-1", invalid, "-1", "-1", "0", "3"}));
}

namespace
{
// A two-frame sprite on entries of texture 1 with every setting of its own, a
// vector sprite, and fonts: one on an entry at (2, 2) of texture 0 with a
// kerned glyph and a glyph for character 0, one made from the sprite.
const std::string kInfoAssets = kPanel + R"(
.texture raw 4 2 0xFF0000FF 0xFF0000FF 0xFF00FF00 0xFF00FF00 0xFF0000FF 0xFF0000FF 0xFF00FF00 0xFF00FF00
.tpage 1 x=0 y=0 w=2 h=2 xoff=1 yoff=0 framew=3 frameh=2
.tpage 1 x=2 y=0 w=2 h=2 framew=3 frameh=2
.tpage 0 x=2 y=2 w=2 h=2
.spriteasset "spr_two" 1 2 width=3 height=2 xorigin=1 yorigin=2 bbox=manual left=0 top=0 right=2 bottom=1 speed=12 speedtype=1 collision=rotated smooth=1 transparent=0 preload=0
.nineslice 1 0 1 0 1 1 2 3 4 0
.spriteasset "spr_vector" width=4 height=4 frames=1 kind=1
.fontasset "fnt_a" 3 face="Face A" size=9 bold=1 ascenderoffset=1 ascender=7
.glyph "a" 1 0 2 1 4 1 1 kern=98:-1
.glyph 0 0 1 1 1 3 0
)";

// Runs entry main, which returns the value handed to check.
template <typename F> void WithResult(const std::string& body, F check)
{
    testgame::Game g(kInfoAssets + ".code main\n" + body + "    ret.v\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    RValue r = g.Run("main");
    check(r);
    RValue_Free(&r);
}

struct Expected
{
    const char* path;
    const char* value;
};
} // namespace

TEST(SpriteInfo, ABitmapSpriteReadsBackAsItsSourceMadeIt)
{
    const Expected cases[] = {
        {"width", "3"}, {"height", "2"}, {"xoffset", "1"}, {"yoffset", "2"}, {"transparent", "0"},
        {"smooth", "1"}, {"preload", "0"}, {"type", "0"}, {"bbox_left", "0"}, {"bbox_top", "0"},
        {"bbox_right", "2"}, {"bbox_bottom", "1"}, {"name", "spr_two"}, {"num_subimages", "2"},
        {"frame_speed", "12"}, {"frame_type", "1"}, {"use_mask", "0"}, {"rotated_bounds", "1"},
        {"num_masks", "0"},
        // Each frame's place on its page, from its entry.
        {"frames/0/x", "0"}, {"frames/0/y", "0"}, {"frames/0/w", "2"}, {"frames/0/h", "2"},
        {"frames/0/x_offset", "1"}, {"frames/0/y_offset", "0"}, {"frames/0/crop_width", "2"},
        {"frames/0/crop_height", "2"}, {"frames/0/original_width", "3"}, {"frames/0/original_height", "2"},
        {"frames/0/texture", "1"}, {"frames/1/x", "2"}, {"frames/1/x_offset", "0"}, {"frames/2", "<missing>"},
        // No sequence times the sprite.
        {"messages", "undefined"}, {"frame_info", "undefined"},
    };
    WithResult(Arr({Call("sprite_get_info", {Num(1)}), Call("sprite_get_nineslice", {Num(1)})}),
               [&](const RValue& both) {
                   ASSERT_EQ(RValue_Kind(both), (uint32_t)RVK_Array);
                   const RValue& info = both.pArr->items[0];
                   for (const Expected& c : cases)
                       EXPECT_EQ(testgame::ValueAt(info, c.path), c.value) << c.path;
                   // Integers, bools and reals as the members' kinds say.
                   EXPECT_EQ(RValue_Kind(*testgame::ValuePtrAt(info, "width")), (uint32_t)RVK_Int32);
                   EXPECT_EQ(RValue_Kind(*testgame::ValuePtrAt(info, "smooth")), (uint32_t)RVK_Bool);
                   EXPECT_EQ(RValue_Kind(*testgame::ValuePtrAt(info, "bbox_right")), (uint32_t)RVK_Number);
                   EXPECT_EQ(RValue_Kind(*testgame::ValuePtrAt(info, "frames/1/texture")), (uint32_t)RVK_Int32);
                   // The member is the sprite's own object, not a copy, made from its record.
                   const RValue* member = testgame::ValuePtrAt(info, "nineslice");
                   ASSERT_EQ(RValue_Kind(*member), (uint32_t)RVK_Struct);
                   ASSERT_EQ(member->pObj, both.pArr->items[1].pObj);
                   ASSERT_EQ(member->pObj->m_objectKind, OBJK_NineSlice);
                   const auto* ns = static_cast<const NineSlice*>(member->pObj);
                   EXPECT_EQ((std::vector<int32_t>{ns->left, ns->top, ns->right, ns->bottom, ns->enabled}),
                             (std::vector<int32_t>{1, 0, 1, 0, 1}));
                   EXPECT_EQ(std::vector<int32_t>(ns->tileMode, ns->tileMode + 5),
                             (std::vector<int32_t>{1, 2, 3, 4, 0}));
               });
}

TEST(SpriteInfo, OtherKindsAndMissingSprites)
{
    WithResult(Call("sprite_get_info", {Num(2)}), [](const RValue& info) {
        EXPECT_EQ(testgame::ValueAt(info, "type"), "1");
        EXPECT_EQ(testgame::ValueAt(info, "frames"), "<missing>");
        EXPECT_EQ(testgame::ValueAt(info, "nineslice"), "undefined");
    });
    WithResult(Call("sprite_get_info", {Num(9)}),
               [](const RValue& info) { EXPECT_EQ(RValue_Kind(info), (uint32_t)RVK_Undefined); });
    EXPECT_NE(testgame::ErrorOf(kInfoAssets + Code("main", Print(Call("sprite_get_info", {Call(
                                                                "asset_get_index", {Str("fnt_a")})}))))
                  .find("sprite_get_info argument 1 incorrect type (font) expecting a sprite"),
              std::string::npos);
}

TEST(FontInfo, AnArchiveFontReadsBackAsItsSourceMadeIt)
{
    const Expected cases[] = {
        {"ascenderOffset", "1"}, {"ascender", "7"}, {"size", "9"}, {"spriteIndex", "ref sprite -1"},
        {"texture", "0"}, {"name", "Face A"}, {"bold", "1"}, {"italic", "0"}, {"freetype", "0"},
        {"sdfSpread", "0"}, {"sdfEnabled", "0"}, {"effectsEnabled", "0"},
        {"effectParams/thickness", "0"}, {"effectParams/glowEnable", "0"}, {"effectParams/outlineDistance", "1"},
        {"effectParams/dropShadowAlpha", "1"},
        // Glyph positions are the entry's (2, 2) plus the glyph's own.
        {"glyphs/a/char", "97"}, {"glyphs/a/x", "3"}, {"glyphs/a/y", "2"}, {"glyphs/a/w", "2"},
        {"glyphs/a/h", "1"}, {"glyphs/a/shift", "4"}, {"glyphs/a/offset", "1"}, {"glyphs/a/yoffset", "1"},
        {"glyphs/a/kerning", "[ 98,-1 ]"},
        // Character 0 has no UTF-8 text: it is named by its place in the sorted table.
        {"glyphs/NP0/char", "0"}, {"glyphs/NP0/x", "2"}, {"glyphs/NP0/kerning", "<missing>"},
    };
    WithResult(Call("font_get_info", {Num(0)}), [&](const RValue& info) {
        for (const Expected& c : cases)
            EXPECT_EQ(testgame::ValueAt(info, c.path), c.value) << c.path;
        EXPECT_EQ(RValue_Kind(*testgame::ValuePtrAt(info, "glyphs/a/x")), (uint32_t)RVK_Number);
        EXPECT_EQ(RValue_Kind(*testgame::ValuePtrAt(info, "glyphs/a/w")), (uint32_t)RVK_Int32);
        EXPECT_EQ(testgame::MemberCount(*testgame::ValuePtrAt(info, "effectParams")), 18);
    });
}

// font_enable_effects keeps what its struct gives for an archive font too.
TEST(FontInfo, EffectsGivenToAnArchiveFontAreKept)
{
    const std::string body = Set("p", Call("@@@NewObject@@", {})) + SetMember("p", "thickness", Num(5)) +
                             SetMember("p", "outlineEnable", Num(1)) + SetMember("p", "glowColor", Num(255)) +
                             Do(Call("font_enable_effects", {Num(0), Num(1), Get("p")})) +
                             Call("font_get_info", {Num(0)});
    WithResult(body, [](const RValue& info) {
        const Expected cases[] = {{"effectsEnabled", "1"},
                                  {"effectParams/thickness", "5"},
                                  {"effectParams/outlineEnable", "1"},
                                  {"effectParams/glowColour", "255"},
                                  {"effectParams/outlineDistance", "1"}};
        for (const Expected& c : cases)
            EXPECT_EQ(testgame::ValueAt(info, c.path), c.value) << c.path;
    });
}

// font_get_effects gives back the parameters font_enable_effects took, clamped,
// British spellings only, in the order font_get_info holds them.
TEST(FontInfo, FontGetEffectsGivesTheParametersBack)
{
    const std::string body = Set("p", Call("@@@NewObject@@", {})) + SetMember("p", "thickness", Num(50)) +
                             SetMember("p", "glowColor", Num(255)) + SetMember("p", "outlineAlpha", Num(2)) +
                             SetMember("p", "dropShadowEnable", Num(1)) +
                             Do(Call("font_enable_effects", {Num(0), Num(1), Get("p")})) +
                             Call("font_get_effects", {Num(0)});
    WithResult(body, [](const RValue& fx) {
        const Expected cases[] = {{"thickness", "32"},       {"glowColour", "255"},    {"glowColor", "<missing>"},
                                  {"outlineAlpha", "1"},     {"dropShadowEnable", "1"}, {"outlineDistance", "1"},
                                  {"dropShadowAlpha", "1"}};
        for (const Expected& c : cases)
            EXPECT_EQ(testgame::ValueAt(fx, c.path), c.value) << c.path;
        EXPECT_EQ(RValue_Kind(*testgame::ValuePtrAt(fx, "dropShadowEnable")), (uint32_t)RVK_Bool);
        EXPECT_EQ(testgame::MemberCount(fx), 18);
    });
    const std::pair<std::string, const char*> refused[] = {
        {Call("font_get_effects", {Num(7)}), "font_get_effects() - font not found"},
        {Call("font_get_effects", {}), "font_get_effects() - wrong number of arguments"}};
    for (const auto& [code, message] : refused)
    {
        const std::string err = testgame::ErrorOf(kInfoAssets + Code("main", Print(code)));
        EXPECT_NE(err.find(message), std::string::npos) << message << ": " << err;
    }
}

TEST(FontInfo, ASpriteFontListsTheFramesOfItsGlyphs)
{
    WithResult(Call("font_get_info", {Call("font_add_sprite", {Num(1), Num(65), Num(0), Num(0)})}),
               [](const RValue& info) {
                   EXPECT_EQ(testgame::ValueAt(info, "spriteIndex"), "ref sprite 1");
                   EXPECT_EQ(testgame::ValueAt(info, "glyphs/A/char"), "0");
                   EXPECT_EQ(testgame::ValueAt(info, "glyphs/B/char"), "1");
                   EXPECT_EQ(testgame::MemberCount(*testgame::ValuePtrAt(info, "glyphs/B")), 1);
               });
    WithResult(Call("font_get_info", {Num(7)}),
               [](const RValue& info) { EXPECT_EQ(RValue_Kind(info), (uint32_t)RVK_Undefined); });
}

// An attached object lives while a sprite holds it, however the scripts let go
// of it; removing the settings from one sprite leaves them with the other, and
// the removed sprite's record block does not come back.
TEST(NineSliceBuiltins, SpritesKeepTheObjectsTheyHold)
{
    auto* saved = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = testgame::AddCollectBuiltin;
    const std::string left0 = Call("variable_struct_get", {Call("sprite_get_nineslice", {Num(0)}), Str("left")});
    const std::string left1 = Call("variable_struct_get", {Call("sprite_get_nineslice", {Num(1)}), Str("left")});
    const Lines out = testgame::OutputOf(MainOf(
        Set("free", Call("sprite_nineslice_create", {})) + SetMember("free", "left", Num(3)) +
        Do(Call("sprite_set_nineslice", {Num(0), Get("free")})) +
        Do(Call("sprite_set_nineslice", {Num(1), Get("free")})) + Set("free", Undef()) +
        Do(Call("test_collect")) + Print(left0) + Do(Call("sprite_set_nineslice", {Num(0), Num(-1)})) +
        Do(Call("test_collect")) + Print(left1) + Print(left0)));
    g_RunnerEmbedderBuiltins = saved;
    EXPECT_EQ(out, (Lines{"3", "3", "0"}));
}

// A sprite refilled by sprite_assign lets go of the object it held: nothing else
// holds it, so the collector frees it.
TEST(NineSliceBuiltins, ARefilledSpriteLetsGoOfItsObject)
{
    auto* saved = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = testgame::AddCollectBuiltin;
    const Lines out = testgame::OutputOf(MainOf(
        Set("d", Call("sprite_duplicate", {Num(0)})) + Set("ns", Call("sprite_nineslice_create", {})) +
        Do(Call("sprite_set_nineslice", {Get("d"), Get("ns")})) + Set("w", Call("weak_ref_create", {Get("ns")})) +
        Set("ns", Undef()) + Do(Call("test_collect")) + Print(Call("weak_ref_alive", {Get("w")})) +
        Do(Call("sprite_assign", {Get("d"), Num(0)})) + Do(Call("test_collect")) +
        Print(Call("weak_ref_alive", {Get("w")}))));
    g_RunnerEmbedderBuiltins = saved;
    EXPECT_EQ(out, (Lines{"1", "0"}));
}
