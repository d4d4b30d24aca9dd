// Tilemaps drawn by the room draw pass: an assembled archive holds a tileset
// image (2 x 2 tiles of 4 x 4 with a 1-pixel border) as a whole page entry and,
// a second time, trimmed on its page; a tilemap layer of every transform bit is
// drawn headless and read back against a raster the test builds from the
// image and the tile words. Also culling to the view, animated tiles, element
// animation and the guards against words and tilesets outside their tables.
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Graphics/GameDeviceTest.h"
#include "Platform/Support_Various.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int W = 32, H = 24;
constexpr int TW = 4, TB = 1, COLS = 2, IMG = COLS * (TW + 2 * TB); // 12 x 12
constexpr uint32_t kBlack = 0xFF000000u, kBorder = 0xFFFF00FFu;
constexpr int OX = 3, OY = 2; // the layer's offset
constexpr int MW = 6, MH = 4;

// Image pixel (x, y): a colour of its own inside each tile, magenta borders.
uint32_t ImagePixel(int x, int y)
{
    const int cx = x / (TW + 2 * TB), cy = y / (TW + 2 * TB);
    const int u = x % (TW + 2 * TB) - TB, v = y % (TW + 2 * TB) - TB;
    if (u < 0 || v < 0 || u >= TW || v >= TW) return kBorder;
    const uint32_t tile = (uint32_t)(cy * COLS + cx);
    return 0xFF000000u | (tile * 60 + 20) | (uint32_t)(u * 60 + 10) << 8 | (uint32_t)(v * 60 + 10) << 16;
}

// Words of the map: tiles 1..3 under every transform, empties, an index past
// the tile count and bit 31 (cleared by the default masks).
std::vector<uint32_t> Words()
{
    std::vector<uint32_t> w;
    for (int i = 0; i < MW * MH; ++i)
    {
        const uint32_t tile = (uint32_t)(i % 3) + 1, bits = (uint32_t)(i % 8) << 28;
        w.push_back(tile | bits);
    }
    w[5] = 0;                    // empty
    w[11] = 7;                   // past the tile count: nothing
    w[17] = 2 | 0x80000000u;     // bit 31 masked off
    w[23] = 0x10000000u;         // flags only: empty
    return w;
}

std::string Archive(int tileset, const std::string& extra = "", const std::string& layerOptions = "",
                    const std::string& roomLines = "")
{
    std::ostringstream s;
    s << ".texture raw " << IMG << " " << IMG << std::hex;
    for (int y = 0; y < IMG; ++y)
        for (int x = 0; x < IMG; ++x)
            s << " 0x" << ImagePixel(x, y);
    // The same image without its first column and row, which only hold border.
    s << "\n.texture raw " << std::dec << IMG - 1 << " " << IMG - 1 << std::hex;
    for (int y = 1; y < IMG; ++y)
        for (int x = 1; x < IMG; ++x)
            s << " 0x" << ImagePixel(x, y);
    s << std::dec << "\n.tpage 0\n.tpage 1 xoff=1 yoff=1 framew=" << IMG << " frameh=" << IMG << "\n";
    const char* grid = " tilewidth=4 tileheight=4 borderx=1 bordery=1 columns=2 tilecount=4";
    s << ".tileset \"ts_whole\" 0" << grid << "\n";
    s << ".tileset \"ts_trimmed\" 1" << grid << "\n";
    s << extra;
    s << ".rooms 0\n.room Only width=" << W << " height=" << H << "\n";
    s << "    .layer Ground tilemap id=1 depth=0 x=" << OX << " y=" << OY << " " << layerOptions << "\n";
    s << "    .tilemap " << tileset << " " << MW << " " << MH << "\n    .tiles";
    for (uint32_t w : Words())
        s << " " << w;
    s << "\n" << roomLines << ".endroom\n";
    return s.str();
}

// The raster: each pixel centre back through the word's transform into the image.
std::vector<uint32_t> Reference(const std::vector<uint32_t>& words, int mw, int mh, int ox, int oy,
                                uint32_t mask = 0x7FFFFFFF)
{
    std::vector<uint32_t> out((size_t)W * H, kBlack);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px)
        {
            const int lx = px - ox, ly = py - oy;
            if (lx < 0 || ly < 0 || lx >= mw * TW || ly >= mh * TW) continue;
            const uint32_t word = words[(size_t)(lx / TW + ly / TW * mw)] & mask;
            const int tile = (int)(word & 0x7FFFF);
            if (tile == 0 || tile >= 4) continue;
            // Fractions of the tile at the pixel centre, then the word's transform.
            double fx = (lx % TW + 0.5) / TW, fy = (ly % TW + 0.5) / TW, s = fx, t = fy;
            if (word & 0x40000000u) s = fy, t = 1 - fx;
            if (word & 0x10000000u) s = 1 - s;
            if (word & 0x20000000u) t = 1 - t;
            const int ix = tile % COLS * (TW + 2 * TB) + TB + (int)(s * TW);
            const int iy = tile / COLS * (TW + 2 * TB) + TB + (int)(t * TW);
            out[(size_t)py * W + px] = ImagePixel(ix, iy);
        }
    return out;
}

class TilemapDraw : public GraphicsTest::GameDevice<W, H>
{
  protected:
    void TearDown() override
    {
        if (IsSkipped()) return;
        GameDevice::TearDown();
        GR_SpriteCullDisabled = 0;
        g_TilemapGlobalMask = 0x7FFFFFFF;
        GR_Window_SetColour(0xFFFFFF);
    }
    std::vector<uint8_t> DrawFrame()
    {
        GR_Window_SetColour(0x000000);
        return DrawAndRead();
    }
    std::vector<uint8_t> RunFrame(testgame::Game& g)
    {
        EXPECT_TRUE(g.ok()) << g.error();
        Run_StartGame(false);
        EXPECT_NE(g_CurrentRoom, nullptr);
        return DrawFrame();
    }
    static int Mismatches(const std::vector<uint8_t>& got, const std::vector<uint32_t>& want, const std::string& what)
    {
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint32_t p = GraphicsTest::PixelOf(got, W, x, y);
                if (p == want[(size_t)y * W + x]) continue;
                if (++wrong <= 3)
                    ADD_FAILURE() << what << " at " << x << "," << y << std::hex << ": " << p << " want "
                                  << want[(size_t)y * W + x];
            }
        return wrong;
    }
    static CLayerTilemapElement* Map()
    {
        CLayer* layer = g_CurrentRoom && g_CurrentRoom->layers ? g_CurrentRoom->layers->head : nullptr;
        return layer ? (CLayerTilemapElement*)layer->elementHead : nullptr;
    }
};
} // namespace

TEST_F(TilemapDraw, EveryTransformBitOnTheDirectAndTrimmedPathsMatchesTheRaster)
{
    const auto want = Reference(Words(), MW, MH, OX, OY);
    std::vector<uint8_t> frames[2];
    for (int tileset : {0, 1})
    {
        testgame::Game g(Archive(tileset));
        frames[tileset] = RunFrame(g);
        ASSERT_NE(Map(), nullptr);
        EXPECT_EQ(Tileset_GetDrawInfo(Background_GetByIndex(tileset)).direct, tileset == 0);
        EXPECT_EQ(Mismatches(frames[tileset], want, tileset ? "trimmed" : "direct"), 0);
        // Culling off draws every cell: the same frame.
        GR_SpriteCullDisabled = 1;
        EXPECT_EQ(Mismatches(DrawFrame(), want, "culling off"), 0);
        GR_SpriteCullDisabled = 0;
        // The global mask without bit 28 suppresses every mirror.
        g_TilemapGlobalMask = 0x6FFFFFFF;
        EXPECT_EQ(Mismatches(DrawFrame(), Reference(Words(), MW, MH, OX, OY, 0x6FFFFFFF), "no mirror"), 0);
        g_TilemapGlobalMask = 0x7FFFFFFF;
        Run_EndGame();
    }
    EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(TilemapDraw, OnlyCellsUnderTheVisibleAreaAreVisited)
{
    testgame::Game g(Archive(0));
    RunFrame(g);
    CLayerTilemapElement* map = Map();
    ASSERT_NE(map, nullptr);
    // The 6 x 4 map of 4 x 4 tiles drawn at (10, 0) covers x 10..34, y 0..16.
    uint32_t* tiles = Layer_TilemapWords(map);
    ASSERT_NE(tiles, nullptr);
    std::fill(tiles, tiles + MW * MH, 1u);
    struct Case
    {
        TilemapArea area;
        int32_t cells;
    };
    const Case cases[] = {
        {{0, 0, 32, 24}, 6 * 4},   // all of it
        {{18, 0, 32, 24}, 4 * 4},  // columns 0 and 1 (x 10..18) left of the area
        {{0, 0, 13, 5}, 1 * 2},    // column 0, rows 0 and 1
        {{40, 0, 60, 24}, 0},      // right of the map
        {{-50, -50, 5, 24}, 0},    // left of it
        {{0, 20, 32, 40}, 0},      // below it
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Tilemap_Draw(c.area, nullptr, map, 10, 0, 0), c.cells * 6) << c.area.left << "," << c.area.top;
        GR_Batch_Flush();
    }
    // A 3 x 1 map at x 10 with the area from 16: columns 1 and 2, not column 0.
    map->width = 3;
    map->height = 1;
    EXPECT_EQ(Tilemap_Draw({16, 0, 100, 100}, nullptr, map, 10, 0, 0), 2 * 6);
    GR_Batch_Flush();
}

TEST_F(TilemapDraw, IndicesFramesAndTilesetsOutsideTheirTablesDrawNothing)
{
    // A tileset of zero tile size and one with frames none (version 1).
    testgame::Game g(Archive(2, ".tileset \"ts_zero\" 0 tilecount=4\n.tileset \"ts_old\" 0 version=1\n"));
    RunFrame(g);
    CLayerTilemapElement* map = Map();
    ASSERT_NE(map, nullptr);
    for (int32_t tileset : {2, 3, 9, -1})
    {
        map->tileset = tileset;
        EXPECT_EQ(Tilemap_Draw({0, 0, 32, 24}, nullptr, map, 0, 0, 0), 0) << tileset;
    }
    const CBackground* old = Background_GetByIndex(3);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->tileCount, 0);
    EXPECT_EQ(old->frames, nullptr);
    EXPECT_EQ(old->spriteIndex, -1);
    EXPECT_EQ(old->GetWidth(), IMG);
    // Indices past the tile count and frames past the frame count read nothing.
    const CBackground* whole = Background_GetByIndex(0);
    EXPECT_EQ(whole->FrameEntry(3, 0), 3);
    EXPECT_EQ(whole->FrameEntry(4, 0), 0);
    EXPECT_EQ(whole->FrameEntry(0x7FFFF, 0), 0);
    EXPECT_EQ(whole->FrameEntry(1, 1), 0);
    EXPECT_EQ(whole->FrameEntry(1, -1), 0);
    map->tileset = 0;
    map->frame = 7; // past the tileset's one frame
    EXPECT_EQ(Tilemap_Draw({0, 0, 32, 24}, nullptr, map, 0, 0, 0), 0);
    GR_Batch_Flush();
}

TEST_F(TilemapDraw, AnimatedTilesChangeOnTheFramesTheFrameLengthGives)
{
    // Four frames of 80000 us at 50 frames per second: a quarter frame per game
    // frame. Tile 1 shows image tiles 1, 2, 3, 1 in turn; tile 2 stays 2.
    const std::string animated = ".tileset \"ts_anim\" 0 tilewidth=4 tileheight=4 borderx=1 bordery=1 columns=2 "
                                 "tilecount=4 framecount=4 framelength=80000\n"
                                 ".tileframes 0 0 0 0  1 2 3 1  2 2 2 2  3 3 3 3\n"
                                 ".tileset \"ts_still\" 0 tilewidth=4 tileheight=4 tilecount=4 framecount=4\n";
    testgame::Game g(Archive(2, animated));
    ASSERT_TRUE(g.ok()) << g.error();
    const double savedRate = g_GameTimer.GetTargetFPS();
    const bool savedFixed = g_GameTimer.GetFixedStep();
    Run_StartGame(false);
    g_GameTimer.SetTargetFPS(50);
    g_GameTimer.SetFixedStep(true);
    CLayerTilemapElement* map = Map();
    ASSERT_NE(map, nullptr);
    std::vector<uint32_t> words(MW * MH, 0);
    words[0] = 1;
    words[1] = 2;
    std::copy(words.begin(), words.end(), Layer_TilemapWords(map));
    const uint32_t shown[] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 1, 1, 1, 1, 1};
    for (int frame = 0; frame < 17; ++frame)
    {
        EXPECT_FLOAT_EQ(map->frame, (float)(frame % 16) * 0.25f) << frame;
        std::vector<uint32_t> now = words;
        now[0] = shown[frame];
        EXPECT_EQ(Mismatches(DrawFrame(), Reference(now, MW, MH, OX, OY), "frame " + std::to_string(frame)), 0);
        Run_Update();
    }
    // A frame length of 0 stands still.
    map->tileset = 3;
    map->frame = 0;
    Run_Update();
    EXPECT_EQ(map->frame, 0.0f);
    g_GameTimer.SetTargetFPS(savedRate);
    g_GameTimer.SetFixedStep(savedFixed);
}

// Through the runner's own start-up and first frame (its frame dump read back):
// the layer drawn by the room draw pass, and the same map drawn by draw_tilemap
// from a Draw event while its layer is hidden.
class TilemapRun : public testgame::HostGame
{
};

TEST_F(TilemapRun, TheFirstFrameShowsTheMapFromItsLayerAndFromDrawTilemap)
{
    const std::string drawer = ".code draw\n    push.d 2\n    conv.d.v\n    push.d 3\n    conv.d.v\n"
                               "    push.s \"Ground\"\n    conv.s.v\n    call.i layer_tilemap_get_id 1\n"
                               "    call.i draw_tilemap 3\n    popnull.v\n    exit.i\n.end\n"
                               ".object Drawer\n    .event draw 0 draw\n.endobject\n";
    const std::string inst = "    .instance Drawer 0 0 100001\n    .layer Inst instances id=2 depth=-10\n    .ids 100001\n";
    // Black where the map leaves the application surface (a new surface is transparent).
    const std::string back = "    .layer Back background id=9 depth=1000\n    .background colour=0xFF000000\n";
    for (bool byBuiltin : {false, true})
    {
        const std::string source = ".window 32 24\n.options bits=0 colour=0x000000\n" +
                                   Archive(0, byBuiltin ? drawer : "", byBuiltin ? "visible=0" : "",
                                           back + (byBuiltin ? inst : ""));
        const std::filesystem::path frames = dir / (byBuiltin ? "b" : "a");
        std::filesystem::create_directories(frames);
        HostOptions o;
        o.frames = 1;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = frames.string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        ASSERT_EQ(HostDriver_Run(o), 0);
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(GraphicsTest::DecodePNG((frames / "frame-000000.png").string(), &w, &h, &rgba));
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        const auto want = Reference(Words(), MW, MH, OX, OY);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (GraphicsTest::PixelOf(rgba, W, x, y) != want[(size_t)y * W + x] && ++wrong <= 3)
                    ADD_FAILURE() << (byBuiltin ? "draw_tilemap" : "layer") << " at " << x << "," << y;
        EXPECT_EQ(wrong, 0);
    }
}
