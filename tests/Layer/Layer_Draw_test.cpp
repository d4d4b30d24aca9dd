// The layer pass end to end: an assembled room holds a tiled and an untiled
// background sprite, an assets layer with a single tile and a sprite element, a tilemap
// and an instance layer; the frame read back matches a raster the test builds
// from the drawing rules, and the layers' begin and end scripts (set by the
// room's creation code) run around each layer's elements in depth order.
#include "Files/Graphics/GR_Device.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Graphics/GameDeviceTest.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;
constexpr int W = 32, H = 24, S = 4; // the window and the 4 x 4 sprite

// Sprite pixel (x, y): a colour of its own for each.
uint32_t Img(int x, int y)
{
    return 0xFF800000u | (uint32_t)(x * 60 + 30) | (uint32_t)(y * 60 + 30) << 8;
}

std::string Script(const std::string& name, const std::string& text)
{
    return ".code " + name + "\n" + Do(Call("show_debug_message", {Str(text)})) + "    exit.i\n.end\n";
}

// The sprite's image as page 0's whole entry.
std::string Texture()
{
    return RawTexture(S, S, Img) + ".tpage 0\n";
}

std::string Archive()
{
    std::ostringstream s;
    s << Texture();
    // The origin is not the corner: backgrounds ignore it, sprite elements and
    // instances use it.
    s << ".spriteasset \"spr\" 0 xorigin=2 yorigin=2\n";
    s << ".tileset \"ts\" 0 tilewidth=2 tileheight=2 columns=2 tilecount=4\n";
    s << ".object Shown sprite=0\n.endobject\n";
    s << ".object Drawer\n    .event draw 0 drawer_draw\n.endobject\n";
    s << Script("drawer_draw", "draw event");
    const char* names[] = {"Back", "Assets", "Ground", "Things"};
    for (const char* n : names)
        s << Script(std::string("begin_") + n, std::string("begin ") + n)
          << Script(std::string("end_") + n, std::string("end ") + n);
    s << ".code room_code\n";
    for (int i = 0; i < 4; ++i)
    {
        s << Do(Call("layer_script_begin", {Str(names[i]), Num(2 * i)}));
        s << Do(Call("layer_script_end", {Str(names[i]), Num(2 * i + 1)}));
    }
    s << "    exit.i\n.end\n";
    for (const char* n : names)
        s << ".script begin_" << n << "\n.script end_" << n << "\n";
    s << ".rooms 0\n.room Only width=" << W << " height=" << H << " code=room_code\n";
    s << "    .instance Shown 10 10 100001\n    .instance Drawer 0 0 100002\n";
    s << "    .layer Things instances id=1 depth=0\n    .ids 100002 100001\n";
    s << "    .layer Ground tilemap id=2 depth=100 x=24 y=16\n    .tilemap 0 1 1\n    .tiles 1\n";
    s << "    .layer Assets assets id=3 depth=200\n";
    s << "    .tile 20 2 0 1 1 2 2\n    .sprite Spr 0 8 8\n";
    s << "    .layer Back background id=4 depth=300 x=1 y=1\n";
    s << "    .background sprite=0 htiled=1 vtiled=1\n";
    s << "    .layer Picture background id=5 depth=250 x=13 y=1\n    .background sprite=0\n";
    s << ".endroom\n";
    return s.str();
}

// What the rules say each pixel shows, deepest layer first.
std::vector<uint32_t> Reference()
{
    std::vector<uint32_t> out((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            // The background tiles from the layer offset (1, 1), origin ignored.
            uint32_t c = Img((x - 1 + S) % S, (y - 1 + S) % S);
            // The untiled background at its layer offset (13, 1), origin ignored.
            if (x >= 13 && x < 17 && y >= 1 && y < 5) c = Img(x - 13, y - 1);
            // The tile: the sprite's 2 x 2 part at (1, 1), at (20, 2).
            if (x >= 20 && x < 22 && y >= 2 && y < 4) c = Img(x - 20 + 1, y - 2 + 1);
            // The sprite element at (8, 8) less its origin.
            if (x >= 6 && x < 10 && y >= 6 && y < 10) c = Img(x - 6, y - 6);
            // Tile 1 of the tileset (image columns 2..3, rows 0..1) at the layer offset.
            if (x >= 24 && x < 26 && y >= 16 && y < 18) c = Img(x - 24 + 2, y - 16);
            // The instance without a Draw event, by its sprite at (10, 10), over the element.
            if (x >= 8 && x < 12 && y >= 8 && y < 12) c = Img(x - 8, y - 8);
            out[(size_t)y * W + x] = c;
        }
    return out;
}

using LayerDraw = GraphicsTest::GameDevice<W, H>;

TEST_F(LayerDraw, RoomOfEveryElementKindReadsBackWithScriptsAroundEachLayer)
{
    testgame::Game g(Archive());
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    g.ClearOutput();
    const std::vector<uint8_t> rgba = DrawAndRead();
    const std::vector<uint32_t> want = Reference();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(GraphicsTest::PixelOf(rgba, W, x, y), want[(size_t)y * W + x]) << x << "," << y;
    // The layer scripts run around every layer in each pass of the frame over
    // room layers: pre-draw, draw begin, the elements (with the Draw event),
    // draw end, post-draw, GUI begin, GUI draw and GUI end.
    std::vector<std::string> trace;
    for (int pass = 0; pass < 8; ++pass)
    {
        for (const char* name : {"Back", "Assets", "Ground", "Things"})
        {
            trace.push_back(std::string("begin ") + name);
            if (pass == 2 && std::string(name) == "Things") trace.push_back("draw event");
            trace.push_back(std::string("end ") + name);
        }
    }
    EXPECT_EQ(g.Output(), trace);
    // The background left the sprite's origin as it was.
    EXPECT_EQ(Sprite_Get(0)->m_xOrigin, 2);
    EXPECT_EQ(Sprite_Get(0)->m_yOrigin, 2);
}
} // namespace

// Wrapped text that overflows its frame is cut to the frame through the
// stencil: inside the frame it shows exactly what the unclipped text shows,
// outside nothing, the scissor is never touched and the stencil states come back.
TEST_F(LayerDraw, WrappedTextOverflowingItsFrameIsClippedByTheStencil)
{
    const std::string src = ".rooms 0\n.room Only width=32 height=24\n"
                            "    .layer Words assets id=1 depth=0\n"
                            "    .text Msg 3 2 -1 \"WW WW WW WW\" framewidth=10 frameheight=5 wrap=1\n"
                            ".endroom\n";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    CLayer* layer = Layer_FindByName(g_CurrentRoom, "Words");
    ASSERT_NE(layer, nullptr);
    auto* text = (CLayerTextElement*)layer->elementHead;
    ASSERT_TRUE(text && text->kind == LAYER_ELEMENT_TEXT);
    GR_Window_SetColour(0x000000);
    auto frame = [] { return DrawAndRead(); };
    int32_t before[4], after[4];
    GR_GetScissor(&before[0], &before[1], &before[2], &before[3]);
    const auto clipped = frame();
    GR_GetScissor(&after[0], &after[1], &after[2], &after[3]);
    EXPECT_TRUE(std::equal(before, before + 4, after));
    EXPECT_EQ(g_States.GetRenderState(RS_StencilEnable), 0u);
    EXPECT_EQ(Layer_TextClipCount(), 0);
    text->frameHeight = 100; // fits: no clip
    const auto whole = frame();
    GR_Window_SetColour(0xFFFFFF);
    int inside = 0, beyond = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const uint32_t c = GraphicsTest::PixelOf(clipped, W, x, y), u = GraphicsTest::PixelOf(whole, W, x, y);
            // The frame rectangle covers (x, y) to (x + width, y + height).
            const bool in = x >= 3 && x <= 13 && y >= 2 && y <= 7;
            if (in)
            {
                ASSERT_EQ(c, u) << x << "," << y;
                inside += u != 0xFF000000u;
            }
            else
            {
                ASSERT_EQ(c, 0xFF000000u) << x << "," << y;
                beyond += u != 0xFF000000u;
            }
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(beyond, 0); // the clip had something to cut
}

// A stretched background covers the room whatever its own scale: a 4 x 4
// sprite in a 32 x 24 room draws at 8 x 6.
TEST_F(LayerDraw, StretchedBackgroundScalesItsSpriteToTheRoom)
{
    std::ostringstream s;
    s << Texture() << ".spriteasset \"spr\" 0 xorigin=1 yorigin=3\n";
    s << ".rooms 0\n.room Only width=" << W << " height=" << H << "\n";
    s << "    .layer Back background id=1 depth=0\n    .background sprite=0 stretch=1\n.endroom\n";
    testgame::Game g(s.str());
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    ASSERT_NE(g_CurrentRoom, nullptr);
    const auto rgba = DrawAndRead();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(GraphicsTest::PixelOf(rgba, W, x, y), Img(x / 8, y / 6)) << x << "," << y;
}
