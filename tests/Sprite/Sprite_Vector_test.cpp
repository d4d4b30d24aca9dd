// Vector (kind 3) sprites: the payload reader against damaged payloads, the
// collision-mask run decoder, and frames drawn by a game from an assembled
// archive, read back and compared with a raster of the same triangles
// (pixel-centre coverage).
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/GR_ViewArea.h"
#include "Files/IO/LoadSave.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Graphics/ImageCodecFiles.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace
{
struct Words
{
    std::vector<uint8_t> b;
    Words& U(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    Words& F(float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        return U(v);
    }
};

// Two frames over one shape: a subshape with a solid fill (a triangle) and an
// unknown fill kind, a mesh with a line triangle, then one 3 x 2 mask.
std::vector<uint8_t> Payload(int16_t badIndex = 2)
{
    Words w;
    w.U(2).U(0).U(0).U(1);           // frames, frame-to-shape list, shape count
    w.U(0).F(0).F(8).F(0).F(6).U(1); // shape: word, bounds, one subshape
    w.U(2).U(1).U(1);                // two fills, one line colour, one mesh
    w.U(1).U(0xFF0000FF).U(9);       // solid red; a kind kept as empty
    w.U(0xFFFFFFFF);                 // line colour
    w.U(0).U(0).U(0);                // mesh: w, fill 0, line 0
    const uint32_t counts[10] = {3, 0, 0, 1, 3, 1, 0, 0, 0, 0};
    for (uint32_t c : counts)
        w.U(c);
    w.F(0).F(0).F(8).F(0).F(0).F(6);   // a0
    w.U(0).U(1).U((uint16_t)badIndex); // a3
    w.F(0).F(0).F(1).F(0).F(0).F(1);   // a4
    w.U(0).U(1).U(2);                  // a5
    w.U(1).U(3).U(2).U(2);             // masks: one, 3 x 2, two run bytes
    w.b.push_back(0x83);
    w.b.push_back(0x00);
    w.b.push_back(0);
    w.b.push_back(0);
    return w.b;
}

// An SWF payload of data version 8: a shape item (the fixture's subshape with a
// gradient fill added), a bitmap item naming entry 0, one frame of a clip and a
// shape object, and one 3 x 2 mask.
std::vector<uint8_t> SwfPayload()
{
    Words w;
    w.U(0x80000004u).U(8).U(0x01020304u); // 4 bytes of tables, version 8
    w.U(2);                               // items
    w.U(1).U(7).F(0).F(8).F(0).F(6).U(1); // shape item 7: bounds, one subshape
    w.U(2).U(1).U(1);                     // two fills, one line colour, one mesh
    w.U(1).U(0xFF0000FF);
    w.U(2).U(0).U(0xFFFFFFFF).F(512).F(0).F(-16384).F(0).F(512).F(0).U(0).U(0).U(0).U(2);
    w.U(0).U(0xFF000000).U(255).U(0xFFFFFFFF);
    w.U(0xFFFFFFFF);
    w.U(0).U(1).U(0); // mesh: w, fill 1 (the gradient), line 0
    const uint32_t counts[10] = {3, 0, 0, 1, 3, 1, 1, 3, 0, 0};
    for (uint32_t c : counts)
        w.U(c);
    w.F(0).F(0).F(160).F(0).F(0).F(120);                // a0
    w.U(0).U(1).U(2);                                   // a3
    w.F(0).F(0).F(20).F(0).F(0).F(20);                  // a4
    w.U(0).U(1).U(2);                                   // a5
    w.U(0).U(1);                                        // a6
    w.F(-1).F(-1).F(1).F(-1).F(-1).F(1);                // a7
    w.U(2).U(9).U(0).U(0).U(0).U(0);                    // bitmap item 9: entry 0
    w.U(0).U(1).F(0).F(160).F(0).F(120).U(1).U(3).U(2); // frame table: one frame, one 3 x 2 mask
    w.U(2).F(0).F(160).F(0).F(120);
    for (int o = 0; o < 2; ++o)
    {
        w.U(1).U(0).U(o + 1).U(o == 0 ? 2 : 0);
        for (int i = 0; i < 4; ++i)
            w.U(256);
        for (int i = 0; i < 4; ++i)
            w.U(0);
        w.F(0).F(0).F(0).F(0).F(1).F(0).F(0).F(0).F(1).F(0).U(0).U(0).U(0);
    }
    w.U(2);
    w.b.push_back(0x83);
    w.b.push_back(0x00);
    w.b.push_back(0);
    w.b.push_back(0);
    return w.b;
}

// A data-version 7 SWF payload with embedded bitmaps (a 2 x 1 palette image and
// an 8 x 8 JPEG with a deflated alpha plane) and a shape filled with each.
std::vector<uint8_t> SwfBitmapPayload()
{
    Words w;
    auto bytes = [&](const std::vector<uint8_t>& data)
    {
        w.b.insert(w.b.end(), data.begin(), data.end());
        while (w.b.size() % 4)
            w.b.push_back(0);
    };
    w.U(0x80000000u).U(7).U(3);
    w.U(2).U(0).U(5).U(2).U(1).U(4).U(0).U(8); // palette image: indices, no second data, two colours
    bytes({1, 0, 0, 0});
    w.U(0xFFFFFF00u).U(0xFFFF00FFu);
    const std::vector<uint8_t> jpeg =
        CodecTest::EncodeJPEG(8, 8, 3, JCS_RGB, CodecTest::Pattern(8 * 8 * 3, 5), 90);
    std::vector<uint8_t> alpha(compressBound(64));
    uLongf n = alpha.size();
    compress(alpha.data(), &n, std::vector<uint8_t>(64, 200).data(), 64);
    alpha.resize(n);
    w.U(2).U(1).U(2).U(8).U(8).U((uint32_t)jpeg.size()).U((uint32_t)alpha.size()).U(0);
    std::vector<uint8_t> both = jpeg;
    both.insert(both.end(), alpha.begin(), alpha.end());
    bytes(both);
    w.U(1).U(2).F(0).F(160).F(0).F(120).U(1); // shape item 2: bounds, one subshape
    w.U(2).U(0).U(2);                         // two bitmap fills, no line colours, two meshes
    for (uint32_t id = 0; id < 2; ++id)
        w.U(3).U(1).U(id).F(0.05f).F(0).F(0).F(0).F(0.05f).F(0).U(0).U(0).U(0);
    for (int32_t fill = 0; fill < 2; ++fill)
    {
        w.U(0).U((uint32_t)fill).U(0xFFFFFFFFu);
        const uint32_t counts[10] = {3, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        for (uint32_t c : counts)
            w.U(c);
        w.F(0).F(0).F(160).F(0).F(0).F(120).U(0).U(1).U(2);
    }
    w.U(0).U(1).F(0).F(160).F(0).F(120).U(0).U(0).U(0); // frame table: one frame, no masks
    w.U(1).F(0).F(160).F(0).F(120);
    w.U(1).U(2).U(1).U(0);
    for (int i = 0; i < 4; ++i)
        w.U(256);
    for (int i = 0; i < 4; ++i)
        w.U(0);
    w.F(0).F(0).F(0).F(0).F(1).F(0).F(0).F(0).F(1).F(0).U(0).U(0).U(0);
    return w.b;
}
} // namespace

TEST(SpriteVector, ReadsSwfItemsFramesAndMasks)
{
    const std::vector<uint8_t> p = SwfPayload();
    std::string error;
    VectorShapeSet* set = Vector_ReadSWF(p.data(), (uint32_t)p.size(), &error);
    ASSERT_NE(set, nullptr) << error;
    EXPECT_EQ(set->version, 8u);
    ASSERT_EQ(set->items.size(), 2u);
    EXPECT_TRUE(set->items[0].shape.needsTexture) << "a gradient without vertex colours";
    EXPECT_EQ(set->items[0].shape.subshapes[0].fills[1].word, -1);
    EXPECT_EQ(set->items[1].entryIndex, 0);
    ASSERT_EQ(set->swfFrames.size(), 1u);
    const SwfFrame& f = set->swfFrames[0];
    ASSERT_EQ(f.objects.size(), 2u);
    EXPECT_EQ(f.bounds[1], 8.0f) << "frame bounds are read in twentieths";
    EXPECT_EQ(f.objects[0].clipDepth, 2);
    EXPECT_EQ(f.objects[1].depth, 2);
    EXPECT_EQ(set->masks[0], (std::vector<uint8_t>{0xF0, 0x00}));
    Vector_FreeShapes(set);
    // Every cut short of the whole payload is refused with a reason.
    for (size_t n = 0; n + 4 <= p.size(); n += 4)
    {
        set = Vector_ReadSWF(p.data(), (uint32_t)n, &error);
        EXPECT_EQ(set, nullptr) << n;
        Vector_FreeShapes(set);
    }
}

TEST(SpriteVector, ReadsShapesFillsAndFrames)
{
    const std::vector<uint8_t> p = Payload();
    std::string error;
    VectorShapeSet* set = Vector_ReadShapes(p.data(), (uint32_t)p.size(), 4, &error);
    ASSERT_NE(set, nullptr) << error;
    EXPECT_EQ(set->frameShapes, (std::vector<int32_t>{0, 0}));
    ASSERT_EQ(set->shapes.size(), 1u);
    const VectorShape& s = set->shapes[0];
    EXPECT_EQ(s.bounds[1], 8.0f);
    ASSERT_EQ(s.subshapes.size(), 1u);
    EXPECT_EQ(s.subshapes[0].fills[0].colour, 0xFF0000FFu);
    EXPECT_EQ(s.subshapes[0].fills[1].type, 0); // an unknown kind stays empty
    EXPECT_TRUE(s.subshapes[0].meshes[0].drawable);
    EXPECT_EQ(s.plainVertexCount, 6u); // one fill triangle and one line triangle
    EXPECT_FALSE(s.needsTexture);
    // 0x83: four 1 bits (past the width of 3 in a one-byte row); 0x00: one 0 bit.
    ASSERT_EQ(set->masks.size(), 1u);
    EXPECT_EQ(set->masks[0], (std::vector<uint8_t>{0xF0, 0x00}));
    Vector_FreeShapes(set);
    // Versions below 4: one shape at once, without the frame list.
    const std::vector<uint8_t> single(p.begin() + 16, p.end());
    set = Vector_ReadShapes(single.data(), (uint32_t)single.size(), 3, &error);
    ASSERT_NE(set, nullptr) << error;
    EXPECT_EQ(set->frameShapes, std::vector<int32_t>{0});
    EXPECT_EQ(set->shapes.size(), 1u);
    Vector_FreeShapes(set);
}

TEST(SpriteVector, PayloadMasksCollideFromTheBoxCorner)
{
    const std::vector<uint8_t> p = Payload();
    CSprite s;
    s.m_collisionKind = SPRITE_COLLISION_PRECISE;
    s.m_bbox[0] = 2;
    s.m_bbox[1] = 1;
    ASSERT_TRUE(s.LoadVectorShapes(p.data(), (uint32_t)p.size(), 4));
    EXPECT_EQ(s.m_numFrames, 2);
    const SpriteMask m = s.GetMask(1); // one mask for both frames
    ASSERT_EQ(m.size, 2);
    EXPECT_EQ(m.bits[0], 0xF0);
    EXPECT_EQ(m.bits[1], 0x00);
    EXPECT_EQ(m.left * 1000 + m.top * 100 + m.right * 10 + m.bottom, 2000 + 100 + 40 + 2);
    // A damaged payload leaves the sprite without shapes or masks.
    ASSERT_FALSE(s.LoadVectorShapes(p.data(), (uint32_t)p.size() - 8, 4));
    EXPECT_EQ(s.m_vectorShapes, nullptr);
    EXPECT_EQ(s.GetMask(0).bits, nullptr);
}

TEST(SpriteVector, DamagedPayloadsAreRefusedWithAMessage)
{
    const std::vector<uint8_t> p = Payload();
    // Every cut short of the whole payload is refused (ASan watches the reads).
    for (size_t n = 0; n + 4 <= p.size(); ++n)
    {
        std::vector<uint8_t> cut(p.begin(), p.begin() + (long)n);
        std::string error;
        VectorShapeSet* set = Vector_ReadShapes(cut.data(), (uint32_t)cut.size(), 4, &error);
        EXPECT_EQ(set, nullptr) << n;
        EXPECT_FALSE(error.empty()) << n;
        Vector_FreeShapes(set);
    }
    // Counts far past the payload, and a frame that names a missing shape.
    struct Case
    {
        size_t word;
        uint32_t value;
    };
    // Word offsets: 0 frames, 1 a frame's shape, 3 shapes, 9 subshapes, 11 line colours,
    // 20 vertices, 48 masks, 49 mask width, 51 a mask's length.
    const Case cases[] = {{0, 0x40000000},  {1, 5},           {3, 0x7FFFFFFF},
                          {9, 0xFFFFFFFF},  {11, 0x10000000}, {20, 0x20000000},
                          {48, 0xFFFFFFFF}, {49, 0},          {51, 0xFFFFFFFE}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bad = p;
        for (int i = 0; i < 4; ++i)
            bad[c.word * 4 + (size_t)i] = (uint8_t)(c.value >> (8 * i));
        std::string error;
        VectorShapeSet* set = Vector_ReadShapes(bad.data(), (uint32_t)bad.size(), 4, &error);
        EXPECT_EQ(set, nullptr) << c.word;
        EXPECT_FALSE(error.empty()) << c.word;
        Vector_FreeShapes(set);
    }
    // A triangle naming a vertex the mesh does not have keeps the mesh out of drawing.
    const std::vector<uint8_t> q = Payload(3);
    std::string error;
    VectorShapeSet* set = Vector_ReadShapes(q.data(), (uint32_t)q.size(), 4, &error);
    ASSERT_NE(set, nullptr) << error;
    EXPECT_FALSE(set->shapes[0].subshapes[0].meshes[0].drawable);
    Vector_FreeShapes(set);
}

TEST(SpriteVector, MaskRunsStopAtTheMask)
{
    // 0xFF runs 128 set bits into a 1 x 1 mask (one byte of row): only that byte is written.
    const uint8_t runs[] = {0xFF, 0xFF};
    EXPECT_EQ(Vector_DecodeMask(runs, 2, 1, 1), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(Vector_DecodeMask(runs, 2, 9, 2), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(Vector_DecodeMask(runs, 2, 0, 4).empty());
}

namespace
{
constexpr int W = 32, H = 24;
constexpr uint32_t kBlack = 0xFF000000u;

struct Tri
{
    float p[6];
    uint32_t colour; // 0xAABBGGRR
};
// Frame 0: an 8 x 6 box of a red and a green triangle; frame 1: a blue triangle.
// No edge passes through a pixel centre at integer positions and scales.
const std::vector<std::vector<Tri>> kFrames = {
    {{{0, 0, 8, 0, 0, 6}, 0xFF0000FF}, {{8, 0, 8, 6, 0, 6}, 0xFF00FF00}},
    {{{0, 0, 5, 0, 0, 4}, 0xFFFF0000}},
};

std::string Archive(const std::string& drawCode, const std::string& extra = "")
{
    std::ostringstream s;
    s << ".spriteasset \"spr_vec\" kind=3 width=8 height=6 xorigin=1 yorigin=2 collision=rect\n";
    for (const auto& frame : kFrames)
    {
        s << ".vshape\n";
        for (const Tri& t : frame)
        {
            s << ".vfill 0x" << std::hex << t.colour << std::dec;
            for (float v : t.p)
                s << " " << v;
            s << "\n";
        }
    }
    s << extra << ".code draw\n" << drawCode << "    exit.i\n.end\n";
    s << ".object Drawer sprite=0\n";
    if (!drawCode.empty()) s << "    .event draw 0 draw\n";
    s << ".endobject\n.rooms 0\n.room Only width=32 height=24\n    .instance Drawer 12 9 100001\n.endroom\n";
    return s.str();
}

std::string Call(const std::string& builtin, const std::vector<double>& args)
{
    std::ostringstream s;
    s.precision(17);
    for (size_t i = args.size(); i-- > 0;)
        s << "    push.d " << args[i] << "\n    conv.d.v\n";
    s << "    call.i " << builtin << " " << args.size() << "\n    popnull.v\n";
    return s.str();
}

// Pixel-centre coverage of the frame's triangles under the draw's transform;
// centres within 1/1000 of an edge are skipped.
std::vector<uint32_t> Reference(int frame, float x, float y, float xs, float ys, float degrees,
                                uint32_t blend, std::vector<bool>* skip)
{
    std::vector<uint32_t> out((size_t)W * H, kBlack);
    skip->assign(out.size(), false);
    const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px)
        {
            // Back through the position, rotation and scale to shape space (origin 1, 2).
            const double dx = px + 0.5 - x, dy = py + 0.5 - y;
            const double lx = dx * c - dy * s, ly = dx * s + dy * c;
            const double u = lx / xs + 1, v = ly / ys + 2;
            for (const Tri& t : kFrames[(size_t)frame])
            {
                double e[3];
                const double area =
                    (t.p[2] - t.p[0]) * (t.p[5] - t.p[1]) - (t.p[3] - t.p[1]) * (t.p[4] - t.p[0]);
                for (int k = 0; k < 3; ++k)
                {
                    const float* p0 = &t.p[2 * k];
                    const float* p1 = &t.p[2 * ((k + 1) % 3)];
                    const double len = std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
                    e[k] = ((p1[0] - p0[0]) * (v - p0[1]) - (p1[1] - p0[1]) * (u - p0[0])) / len *
                           (area > 0 ? 1 : -1);
                }
                const double nearest = std::min({std::fabs(e[0]), std::fabs(e[1]), std::fabs(e[2])});
                const bool inside = e[0] > 0 && e[1] > 0 && e[2] > 0;
                if (nearest < 1e-3 && (inside || (e[0] > -1e-3 && e[1] > -1e-3 && e[2] > -1e-3)))
                    (*skip)[(size_t)py * W + px] = true;
                if (!inside) continue;
                uint32_t col = 0xFF000000u;
                for (int ch = 0; ch < 3; ++ch)
                {
                    const uint32_t m = (blend >> (8 * ch) & 0xFF) + 1;
                    col |= (m * (t.colour >> (8 * ch) & 0xFF) / 256) << (8 * ch);
                }
                out[(size_t)py * W + px] = col;
            }
        }
    return out;
}

class SpriteVectorDraw : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GraphicsTest::StartDevice(W, H);
        if (IsSkipped() || HasFatalFailure()) return;
        g_PendingRoomCode = -1;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Run_EndGame();
        g_PendingRoomCode = -1;
        GR_Window_SetColour(0xFFFFFF);
    }
    std::vector<uint8_t> RunFrame(testgame::Game& g)
    {
        EXPECT_TRUE(g.ok()) << g.error();
        Run_StartGame(false);
        EXPECT_NE(g_CurrentRoom, nullptr);
        GR_Window_SetColour(0x000000);
        g_FrameDraw.surfaceEnable = false;
        Room_DrawFrame();
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        return rgba;
    }
    static int Mismatches(const std::vector<uint8_t>& got, const std::vector<uint32_t>& want,
                          const std::vector<bool>& skip, const std::string& what)
    {
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint32_t p = GraphicsTest::PixelOf(got, W, x, y);
                if (skip[(size_t)y * W + x] || p == want[(size_t)y * W + x]) continue;
                if (++wrong <= 3)
                    ADD_FAILURE() << what << " at " << x << "," << y << std::hex << ": " << p << " want "
                                  << want[(size_t)y * W + x];
            }
        return wrong;
    }
};
} // namespace

TEST_F(SpriteVectorDraw, FramesMatchTheTrianglesRaster)
{
    struct Case
    {
        double frame;
        float x, y, xs, ys, angle;
        uint32_t blend;
    };
    const Case cases[] = {
        {0, 4, 5, 1, 1, 0, 0xFFFFFF},    {1, 10, 8, 2, 3, 0, 0xFFFFFF},
        {3, 10, 8, 2, 3, 0, 0xFFFFFF}, // 3 wraps to 1
        {0, 16, 12, 2, 2, 90, 0x00FFFF}, {0, 16, 12, -2, 1.5f, 30, 0xFFFFFF},
        {1.5, 12, 9, 1, 1, 0, 0xFFFFFF},
    };
    for (const Case& c : cases)
    {
        testgame::Game g(Archive(
            Call("draw_sprite_ext", {0, c.frame, c.x, c.y, c.xs, c.ys, c.angle, (double)c.blend, 1})));
        const std::vector<uint8_t> got = RunFrame(g);
        std::vector<bool> skip;
        const int frame = ((int)std::floor(c.frame) % 2 + 2) % 2;
        const auto want = Reference(frame, c.x, c.y, c.xs, c.ys, c.angle, c.blend, &skip);
        EXPECT_EQ(Mismatches(got, want, skip, "frame " + std::to_string(c.frame)), 0) << g.OutputText();
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
    // Without a Draw event the instance draws its own vector sprite at (12, 9).
    testgame::Game g(Archive(""));
    const std::vector<uint8_t> got = RunFrame(g);
    std::vector<bool> skip;
    EXPECT_EQ(Mismatches(got, Reference(0, 12, 9, 1, 1, 0, 0xFFFFFF, &skip), skip, "instance"), 0);
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_numFrames, 2);
}

namespace
{
std::string Print(const std::string& builtin)
{
    return "    call.i " + builtin + " 0\n    call.i show_debug_message 1\n    popnull.v\n";
}
} // namespace

// The cache from a game: frame 0 (6 vertices) and frame 1 (3) each get one vertex
// buffer of 24-byte vertices plus 72 bytes; drawing them again reuses them, a
// second colour makes another; the settings builtins read back what was set.
TEST_F(SpriteVectorDraw, TheCacheKeepsOneBufferPerShapeAndColourUnderItsLimit)
{
    const std::string draw =
        Print("vector_sprite_cache_get_oldest_entry_age") +
        Call("draw_sprite_ext", {0, 0, 4, 5, 1, 1, 0, 0xFFFFFF, 1}) +
        Call("draw_sprite_ext", {0, 0, 20, 5, 2, 2, 0, 0xFFFFFF, 1}) +
        Call("draw_sprite_ext", {0, 1, 4, 16, 1, 1, 0, 0xFFFFFF, 1}) + Print("vector_sprite_cache_get_used") +
        Call("draw_sprite_ext", {0, 1, 20, 16, 1, 1, 0, 0x00FFFF, 1}) +
        Print("vector_sprite_cache_get_max_used") + Print("vector_sprite_cache_get_limit") +
        Call("vector_sprite_cache_prune_fraction", {0.25}) + Print("vector_sprite_cache_get_prune_fraction") +
        Call("vector_sprite_cache_prune_age", {60}) + Print("vector_sprite_cache_get_prune_age") +
        Call("draw_set_svg_aa_level", {0.5}) + Print("draw_get_svg_aa_level") +
        Call("draw_set_swf_aa_level", {7}) + Print("draw_get_swf_aa_level");
    testgame::Game g(Archive(draw));
    const std::vector<uint8_t> got = RunFrame(g);
    EXPECT_NE(g.OutputText().find("-1\n360\n504\n33554432\n0.25\n60\n0.50\n1\n"), std::string::npos)
        << g.OutputText();
    // The same picture as through the batch: frame 0 at (4, 5) at scale 1.
    std::vector<bool> skip;
    const auto want = Reference(0, 4, 5, 1, 1, 0, 0xFFFFFF, &skip);
    int wrong = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            if (!skip[(size_t)y * W + x] && GraphicsTest::PixelOf(got, W, x, y) != want[(size_t)y * W + x])
                ++wrong;
    EXPECT_EQ(wrong, 0);

    // A lower limit evicts the oldest at once; an entry used in the last three
    // frames is only detached from its shape, and goes once it is older.
    const int64_t now = 1000;
    VectorCache_FrameStep(now);
    Sprite_Get(0)->Draw(0xFFFFFF, 0, 4, 5, 1, 1, 0, 1); // frame 0 used now
    VectorCache_SetLimit(300);
    EXPECT_EQ(VectorCache_Stats().used, 216) << "both frame-1 buffers freed";
    VectorCache_SetLimit(100);
    EXPECT_EQ(VectorCache_Stats().used, 216);
    VectorCache_FrameStep(now + 1);
    EXPECT_EQ(VectorCache_Stats().used, 216) << "used within the last 3 frames";
    VectorCache_FrameStep(now + 4);
    EXPECT_EQ(VectorCache_Stats().used, 0);
    EXPECT_EQ(VectorCache_GetOldestAge(), -1);
    // A shape drawn again after its entry was detached builds a new one.
    Sprite_Get(0)->Draw(0xFFFFFF, 0, 4, 5, 1, 1, 0, 1);
    EXPECT_EQ(VectorCache_Stats().used, 0) << "216 bytes do not fit a limit of 100: drawn through the batch";
    VectorCache_SetLimit(1000);
    Sprite_Get(0)->Draw(0xFFFFFF, 0, 4, 5, 1, 1, 0, 1);
    EXPECT_EQ(VectorCache_Stats().used, 216);
}

// The fringe: with draw_enable_svg_aa on, pixels just outside the edges fade and
// nothing farther out is touched; off, the shape's edge is hard. Its cached
// buffers are reused for fringe scales within 0.8 to 1.25 of theirs (drawn at
// 1 / 1.2 of the size: reused; at 1 / 1.3: a second one, 21 vertices each).
TEST_F(SpriteVectorDraw, TheFringeFadesOutsideTheEdgesAndFollowsTheScale)
{
    const std::string aa = ".spriteasset \"spr_aa\" kind=3 width=8 height=6 collision=rect\n.vshape\n"
                           ".vfill 0xFFFFFFFF 0 0 8 0 0 6 fringe=1\n";
    for (int on = 0; on < 2; ++on)
    {
        const std::string code = Call("draw_enable_svg_aa", {(double)on}) +
                                 Call("draw_sprite_ext", {1, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1}) +
                                 Print("vector_sprite_cache_get_used") +
                                 Call("draw_sprite_ext", {1, 0, 20, 2, 1 / 1.2, 1 / 1.2, 0, 0xFFFFFF, 1}) +
                                 Print("vector_sprite_cache_get_used") +
                                 Call("draw_sprite_ext", {1, 0, 20, 14, 1 / 1.3, 1 / 1.3, 0, 0xFFFFFF, 1}) +
                                 Print("vector_sprite_cache_get_used");
        testgame::Game g(Archive(code, aa));
        const std::vector<uint8_t> got = RunFrame(g);
        EXPECT_NE(g.OutputText().find(on ? "576\n576\n1152\n" : "144\n144\n144\n"), std::string::npos)
            << g.OutputText();
        int faded = 0;
        for (int y = 8; y < 19; ++y)
            for (int x = 8; x < 19; ++x) // the other two draws start at x 19
            {
                // Signed distance of the pixel centre outside the triangle (0, 0), (8, 0), (0, 6) at (10,
                // 10).
                const double u = x + 0.5 - 10, v = y + 0.5 - 10;
                const double out = std::max({-u, -v, (6 * u + 8 * v - 48) / 10.0});
                const uint32_t p = GraphicsTest::PixelOf(got, W, x, y);
                if (out < 0)
                {
                    EXPECT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
                }
                if (out > (on ? 1.5 : 0.0))
                {
                    EXPECT_EQ(p, kBlack) << x << "," << y << " on " << on;
                }
                if (p != kBlack && p != 0xFFFFFFFFu) ++faded;
            }
        if (on)
            EXPECT_GT(faded, 4);
        else
            EXPECT_EQ(faded, 0);
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
}

// draw_sprite_tiled of a vector sprite: whole tiles over the room from the one
// at (3, 4), placed by the sprite's size and origin (1, 2).
TEST_F(SpriteVectorDraw, TiledFramesCoverTheRoom)
{
    testgame::Game g(Archive(Call("draw_sprite_tiled", {0, 0, 3, 4})));
    const std::vector<uint8_t> got = RunFrame(g);
    std::vector<uint32_t> want((size_t)W * H, kBlack);
    std::vector<bool> skip((size_t)W * H, false);
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 5; ++column)
        {
            std::vector<bool> s;
            const auto tile = Reference(0, -5.0f + 8 * column, -2.0f + 6 * row, 1, 1, 0, 0xFFFFFF, &s);
            for (size_t i = 0; i < want.size(); ++i)
            {
                if (tile[i] != kBlack) want[i] = tile[i];
                if (s[i]) skip[i] = true;
            }
        }
    EXPECT_EQ(Mismatches(got, want, skip, "tiled"), 0) << g.OutputText();
}

// Deterministic mutations of the fixture payload (bit flips, lying words, cuts)
// through the reader and a draw of what it read: nothing may trip the sanitizer,
// and a refusal always says why.
TEST_F(SpriteVectorDraw, MutatedPayloadsNeverCrashTheReaderOrTheDraw)
{
    for (int form = 0; form < 3; ++form)
    {
        const bool swf = form > 0;
        const std::vector<uint8_t> seed = form == 2 ? SwfBitmapPayload() : swf ? SwfPayload() : Payload();
        uint32_t state = 0x9E3779B9u;
        auto next = [&]()
        {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            return state;
        };
        const uint32_t lies[] = {0,      1,       3,          0x7FFF,      0x8000,
                                 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
        for (int round = 0; round < 3000; ++round)
        {
            std::vector<uint8_t> p = seed;
            const uint32_t kind = next() % 3;
            if (kind == 0)
                p[next() % p.size()] ^= (uint8_t)(1u << (next() % 8));
            else if (kind == 1)
            {
                const size_t w = (next() % (p.size() / 4)) * 4;
                const uint32_t v = lies[next() % 10];
                memcpy(&p[w], &v, 4);
            }
            else
                p.resize(next() % p.size());
            std::string error;
            const uint32_t version = 4 + next() % 3;
            VectorShapeSet* read = swf ? Vector_ReadSWF(p.data(), (uint32_t)p.size(), &error)
                                       : Vector_ReadShapes(p.data(), (uint32_t)p.size(), version, &error);
            if (!read)
            {
                EXPECT_FALSE(error.empty());
                continue;
            }
            Vector_FreeShapes(read);
            CSprite s;
            s.m_kind = swf ? SPRITE_KIND_SWF : SPRITE_KIND_VECTOR;
            s.m_collisionKind = SPRITE_COLLISION_PRECISE;
            ASSERT_TRUE(swf ? s.LoadSWFData(p.data(), (uint32_t)p.size())
                            : s.LoadVectorShapes(p.data(), (uint32_t)p.size(), version));
            for (int32_t f = 0; f < s.m_numFrames && f < 3; ++f)
                s.Draw(0xFFFFFF, (float)f, 16, 12, 1, 1, 0, 1);
            (void)s.GetMask(0);
        }
    }
}

// draw_sprite_stretched(_ext) of a vector sprite: the frame's 8 x 6 box onto
// w x h from (x, y), the origin ignored (the same as drawing with the origin at
// (x + xs, y + 2 ys)); a width of 0 draws nothing.
TEST_F(SpriteVectorDraw, StretchedFramesFillTheirRectangle)
{
    struct Case
    {
        const char* builtin;
        double frame;
        float x, y, w, h;
        uint32_t blend;
    };
    const Case cases[] = {
        {"draw_sprite_stretched", 0, 3, 4, 16, 12, 0xFFFFFF},
        {"draw_sprite_stretched_ext", 1, 5, 2, 24, 18, 0x00FFFF},
        {"draw_sprite_stretched_ext", 2.5, 1, 1, 12, 21, 0xFF00FF}, // frame 2 wraps to 0
        {"draw_sprite_stretched", 0, 3, 4, 0, 12, 0xFFFFFF},
    };
    for (const Case& c : cases)
    {
        std::vector<double> args = {0, c.frame, c.x, c.y, c.w, c.h};
        if (std::string(c.builtin).find("_ext") != std::string::npos)
            args.insert(args.end(), {(double)c.blend, 1});
        testgame::Game g(Archive(Call(c.builtin, args)));
        const std::vector<uint8_t> got = RunFrame(g);
        std::vector<bool> skip;
        const float xs = c.w / 8, ys = c.h / 6;
        std::vector<uint32_t> want =
            Reference(((int)c.frame) % 2, c.x + xs, c.y + 2 * ys, xs, ys, 0, c.blend, &skip);
        if (c.w == 0) want.assign(want.size(), kBlack);
        EXPECT_EQ(Mismatches(got, want, skip, std::string(c.builtin) + " " + std::to_string(c.w)), 0)
            << g.OutputText();
        EXPECT_EQ(g.OutputText().find("cannot be drawn"), std::string::npos) << g.OutputText();
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
}

// Gradient colours between stops, and the pictures made of them.
TEST(SpriteVector, GradientStopsBlendAndMakeTheirPicture)
{
    VectorFill g;
    g.type = 2;
    g.stops = {64, 0x80000010u, 192, 0xFF2000F0u};
    struct Case
    {
        int32_t p;
        uint32_t want;
    };
    // Below the first stop: the first colour; half-way: t = 128 of 256 per channel;
    // past the end (clamped to 255): the last.
    const Case cases[] = {
        {0, 0x80000010u}, {64, 0x80000010u}, {128, 0xBF100080u}, {192, 0xFF2000F0u}, {300, 0xFF2000F0u}};
    for (const Case& c : cases)
        EXPECT_EQ(VectorGradient_Lookup(g, c.p), c.want) << c.p;
    EXPECT_EQ(VectorGradient_Lookup(VectorFill{}, 10), 0u) << "no stops";
    int32_t w, h;
    std::vector<uint32_t> t = VectorGradient_Texels(g, &w, &h);
    ASSERT_EQ(w * 1000 + h, 256001);
    EXPECT_EQ(t[128], 0xBF100080u);
    g.gradientKind = 1;
    t = VectorGradient_Texels(g, &w, &h);
    ASSERT_EQ(w * 1000 + h, 64064);
    EXPECT_EQ(t[31 * 64 + 31], 0x80000010u) << "the centre is position 0";
    EXPECT_EQ(t[0], 0xFF2000F0u) << "a corner is past 255";
    EXPECT_EQ(t[31 * 64 + 47], 0xC2100084u) << "16 / 31 of the radius: position 131";
    g.gradientKind = 2;
    EXPECT_TRUE(VectorGradient_Texels(g, &w, &h).empty());
}

// The pixels gradient_raster.py computes for the 16 x 8 gradient box of the test
// below drawn at (x, y) with the scales and blend: (x, y) -> red, green, blue.
std::map<std::pair<int, int>, std::array<int, 3>> GradientRaster(float x, float y, float xs, float ys,
                                                                 uint32_t blend, const std::string& stops)
{
    char args[256];
    snprintf(args, sizeof args, " %d %d 16 8 %.9g %.9g %.9g %.9g 0x%06X 2048 0 -16384 ", W, H, x, y, xs, ys,
             blend);
    const std::string command =
        "python3 '" RUNNER_SOURCE_DIR "/tests/Sprite/gradient_raster.py'" + std::string(args) + stops;
    std::map<std::pair<int, int>, std::array<int, 3>> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    int px, py, r, g, b;
    while (fscanf(pipe, "%d %d %d %d %d", &px, &py, &r, &g, &b) == 5)
        out[{px, py}] = {r, g, b};
    pclose(pipe);
    return out;
}

// A linear gradient without vertex colours drawn from a game: a 16 x 8 box whose
// transform takes x 0..16 across the gradient square, red to green to blue across
// three stops, tinted by the draw colour. Compared with gradient_raster.py's
// raster within the texel step (the sampling may blend neighbours); a solid fill
// of the same shape still draws, and nothing else.
TEST_F(SpriteVectorDraw, GradientFillsDrawTheirPictureAcrossTheShape)
{
    if (system("python3 -c 'pass' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string stops = "0 0xFF0000FF 96 0xFF20E040 255 0xFFFF0000";
    const std::string grad = ".spriteasset \"spr_grad\" kind=3 width=16 height=8 collision=rect\n.vshape\n"
                             ".vgradient 0 -1 2048 0 -16384 0 0 0 3 " +
                             stops +
                             " 0 0 16 0 0 8 16 0 16 8 0 8\n"
                             ".vfill 0xFF00FF00 0 9 4 9 0 11\n";
    struct Case
    {
        float x, y, xs, ys;
        uint32_t blend;
    };
    const Case cases[] = {{8, 4, 1, 1, 0xFFFFFF}, {2, 3, 1.75f, 2, 0x7FFFFF}};
    for (const Case& c : cases)
    {
        const auto want = GradientRaster(c.x, c.y, c.xs, c.ys, c.blend, stops);
        EXPECT_GT(want.size(), 100u);
        testgame::Game g2(
            Archive(Call("draw_sprite_ext", {1, 0, c.x, c.y, c.xs, c.ys, 0, (double)c.blend, 1}), grad));
        const std::vector<uint8_t> got = RunFrame(g2);
        int wrong = 0;
        for (int py = 0; py < H; ++py)
            for (int px = 0; px < W; ++px)
            {
                const double sx = (px + 0.5 - c.x) / c.xs, sy = (py + 0.5 - c.y) / c.ys;
                const uint32_t p = GraphicsTest::PixelOf(got, W, px, py);
                const auto w = want.find({px, py});
                if (w == want.end())
                {
                    const bool box = sx > -1e-3 && sx < 16 + 1e-3 && sy > -1e-3 && sy < 8 + 1e-3;
                    const bool green = sx > 0 && sy > 9 && sx + 2 * (sy - 9) < 4; // the solid triangle
                    if (!box && !green && p != kBlack) ++wrong;
                    continue;
                }
                for (int ch = 0; ch < 3; ++ch)
                {
                    const int have = (int)((p >> (8 * ch)) & 0xFF);
                    if (std::abs(w->second[(size_t)ch] - have) > 3)
                    {
                        if (++wrong <= 3)
                            ADD_FAILURE() << px << "," << py << " channel " << ch << ": " << have << " want "
                                          << w->second[(size_t)ch];
                        break;
                    }
                }
            }
        EXPECT_EQ(wrong, 0) << g2.OutputText();
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
}

namespace
{
// An SWF sprite (sprite 1) of five rectangle items in twentieths of a pixel:
// red, green and blue 20 x 20 squares, clip A (x 5..15) and clip B (y 5..10).
// Frame 0: clip A over depths 2-3 (red, then green moved by (10, 10)), then an
// unclipped blue narrowed to x 24..32 with a colour transform. Frame 1: clips A
// and B nested over red, closed by a green at half size from x 20. Frame 2: clip
// B never closed, over blue.
const char* kSwf = R"(.spriteasset "spr_swf" kind=1 width=32 height=24 collision=rect
.vshape
.vfill 0xFF0000FF 0 0 400 0 0 400 400 0 400 400 0 400
.vshape
.vfill 0xFF00FF00 0 0 400 0 0 400 400 0 400 400 0 400
.vshape
.vfill 0xFFFFFFFF 100 0 300 0 100 400 300 0 300 400 100 400
.vshape
.vfill 0xFFFFFFFF 0 100 400 100 0 200 400 100 400 200 0 200
.vshape
.vfill 0xFFFF0000 0 0 400 0 0 400 400 0 400 400 0 400
.swfframe
.swfobject 2 1 3
.swfobject 0 2 0
.swfobject 1 3 0 matrix=1:0:200:0:1:200
.swfobject 4 4 0 matrix=0.4:0:480:0:1:0 mul=256:256:128:256 add=0:64:0:0
.swfframe
.swfobject 2 1 5
.swfobject 3 2 5
.swfobject 0 3 0
.swfobject 1 6 0 matrix=0.5:0:400:0:0.5:0
.swfframe
.swfobject 3 1 10
.swfobject 4 2 0
)";

// Paints the pixels whose centres lie in (l, t)..(r, b).
void Paint(std::vector<uint32_t>& img, float l, float t, float r, float b, uint32_t colour)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x + 0.5f > l && x + 0.5f < r && y + 0.5f > t && y + 0.5f < b) img[(size_t)y * W + x] = colour;
}
} // namespace

// SWF frames from a game: display lists in depth order at one twentieth of
// their stored size, object transforms and colour transforms, and clip layers
// through the stencil (one clip over two depths, two nested clips, a clip never
// closed that must not leak into the next draw).
TEST_F(SpriteVectorDraw, SwfFramesDrawTheirDisplayListsThroughTheirClips)
{
    struct Case
    {
        std::string code;
        std::vector<std::pair<std::array<float, 4>, uint32_t>> rects; // painted in order
    };
    const uint32_t red = 0xFF0000FF, green = 0xFF00FF00, blue = 0xFFFF0000;
    const std::vector<Case> cases = {
        {Call("draw_sprite", {1, 0, 0, 0}),
         {{{5, 0, 15, 20}, red}, {{10, 10, 15, 20}, green}, {{24, 0, 32, 20}, 0xFF7F4000}}},
        {Call("draw_sprite", {1, 1, 0, 0}), {{{5, 5, 15, 10}, red}, {{20, 0, 30, 10}, green}}},
        // Frame 5 of three is frame 2; the same frame again, tinted, over the first.
        {Call("draw_sprite", {1, 5, 0, 0}) + Call("draw_sprite_ext", {1, 2, 4, 2, 1, 1, 0, 0x7F0000, 1}),
         {{{0, 5, 20, 10}, blue}, {{4, 7, 24, 12}, 0xFF7F0000}}},
        // Stretched: the index truncated (2.9 is frame 2), the 32 x 24 box onto 32 x 24.
        {Call("draw_sprite_stretched", {1, 2.9, 0, 0, 32, 24}), {{{0, 5, 20, 10}, blue}}},
        // At twice the size from (2, 1).
        {Call("draw_sprite_ext", {1, 1, 2, 1, 2, 2, 0, 0xFFFFFF, 1}), {{{12, 11, 32, 21}, red}}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        testgame::Game g(Archive(cases[i].code, kSwf));
        const std::vector<uint8_t> got = RunFrame(g);
        std::vector<uint32_t> want((size_t)W * H, kBlack);
        for (const auto& r : cases[i].rects)
            Paint(want, r.first[0], r.first[1], r.first[2], r.first[3], r.second);
        const std::vector<bool> skip(want.size(), false);
        EXPECT_EQ(Mismatches(got, want, skip, "case " + std::to_string(i)), 0) << g.OutputText();
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
    testgame::Game g(Archive("", kSwf));
    ASSERT_TRUE(g.ok()) << g.error();
    Run_StartGame(false);
    CSprite* s = Sprite_Get(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_numFrames * 1000 + s->m_width * 10 + s->m_height / 24, 3321);
}

// Fills drawn from the sprite's frame entries: a kind-3 gradient whose word names
// entry 0 (a plain yellow page: every sample is yellow), and an SWF bitmap fill of
// a bitmap item on entry 1, a 2 x 1 page of cyan and magenta stretched over an 8 x 4
// box (clamped at its edges, fill word 1): cyan on the left, magenta on the right.
TEST_F(SpriteVectorDraw, FillsDrawFromTheSpritesFrameEntries)
{
    const std::string pages = ".texture raw 2 2 0xFF00FFFF 0xFF00FFFF 0xFF00FFFF 0xFF00FFFF\n.tpage 0\n"
                              ".texture raw 2 1 0xFFFFFF00 0xFFFF00FF\n.tpage 1\n";
    const std::string kinds =
        ".spriteasset \"spr_entry\" 0 kind=3 width=8 height=4 collision=rect\n.vshape\n"
        ".vgradient 0 0 2048 0 -16384 0 0 0 2 0 0xFF0000FF 255 0xFFFF0000 0 0 8 0 0 4 8 0 8 4 0 4\n"
        ".spriteasset \"spr_bitmap\" 0 1 kind=1 width=8 height=4 collision=rect\n"
        ".swfbitmap 1\n.vshape\n"
        ".vbitmap 1 0 0.0125 0 0 0 0.0125 0 0 0 160 0 0 80 160 0 160 80 0 80\n"
        ".swfframe\n.swfobject 1 1 0\n";
    const std::string code = Call("draw_sprite", {1, 0, 2, 2}) + Call("draw_sprite", {2, 0, 20, 10});
    testgame::Game g(Archive(code, pages + kinds));
    const std::vector<uint8_t> got = RunFrame(g);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            uint32_t want = kBlack;
            if (x >= 2 && x < 10 && y >= 2 && y < 6) want = 0xFF00FFFF;
            if (y >= 10 && y < 14 && x >= 20 && x < 22) want = 0xFFFFFF00;
            if (y >= 10 && y < 14 && x >= 26 && x < 28) want = 0xFFFF00FF;
            if (y >= 10 && y < 14 && x >= 22 && x < 26) continue; // where the two texels blend
            const uint32_t p = GraphicsTest::PixelOf(got, W, x, y);
            if (p != want && ++wrong <= 4)
                ADD_FAILURE() << x << "," << y << std::hex << ": " << p << " want " << want;
        }
    EXPECT_EQ(wrong, 0) << g.OutputText();
}

// sprite_add of ".vxs" files (an SWF payload from the first byte): a run-time
// kind-1 sprite with the frame table's box, the origin given and the payload's
// masks; a damaged file adds nothing and says why.
TEST_F(SpriteVectorDraw, VectorFilesAddSwfSprites)
{
    const std::vector<uint8_t> p = SwfPayload();
    const std::string add = [&]
    {
        std::ostringstream s;
        // sprite_add(name, frames, removeback, smooth, xorig, yorig), arguments pushed last first.
        for (double v : {2.0, 3.0, 0.0, 0.0, 1.0})
            s << "    push.d " << v << "\n    conv.d.v\n";
        s << "    push.s \"%s\"\n    conv.s.v\n    call.i sprite_add 6\n    call.i show_debug_message 1\n    "
             "popnull.v\n";
        return s.str();
    }();
    auto with = [&](const char* name)
    {
        std::string c = add;
        c.replace(c.find("%s"), 2, name);
        return c;
    };
    testgame::Game g(Archive(with("shape.vxs") + with("broken.VXS") + Call("draw_sprite", {1, 0, 4, 4}), ""));
    ASSERT_TRUE(g.ok()) << g.error();
    ASSERT_EQ(LoadSave_WriteFile("shape.vxs", p.data(), (int32_t)p.size()), 1);
    ASSERT_EQ(LoadSave_WriteFile("broken.VXS", p.data(), (int32_t)p.size() / 2), 1);
    const std::vector<uint8_t> got = RunFrame(g);
    EXPECT_NE(g.OutputText().find("sprite 1\n"), std::string::npos) << g.OutputText();
    EXPECT_NE(g.OutputText().find("Error: SWF sprite"), std::string::npos) << g.OutputText();
    EXPECT_NE(g.OutputText().find("sprite -1\n"), std::string::npos) << g.OutputText();
    CSprite* s = Sprite_Get(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_kind, SPRITE_KIND_SWF);
    EXPECT_EQ(s->m_numFrames, 1);
    EXPECT_EQ(s->m_xOrigin * 10 + s->m_yOrigin, 32);
    EXPECT_EQ(s->m_collisionKind, SPRITE_COLLISION_PRECISE);
    EXPECT_EQ(s->m_bbox[2] * 10 + s->m_bbox[3], 86.0f) << "the frame table's right and bottom";
    EXPECT_EQ(s->m_width * 10 + s->m_height, 32) << "the mask's size";
    // Its frame draws: the shape's gradient-filled triangle at one twentieth, from (4, 4) less the origin.
    int lit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            lit += GraphicsTest::PixelOf(got, W, x, y) != kBlack;
    EXPECT_GT(lit, 10);
    LoadSave_DeleteSaveFile("shape.vxs");
    LoadSave_DeleteSaveFile("broken.VXS");
}

// The fringe of SWF shapes follows draw_enable_swf_aa (not the svg switch): its
// offsets, in twentieths, widen to screen pixels like those of kind 3.
TEST_F(SpriteVectorDraw, SwfFringeFollowsItsOwnSwitch)
{
    const std::string aa = ".spriteasset \"spr_aa\" kind=1 width=16 height=16 collision=rect\n.vshape\n"
                           ".vfill 0xFFFFFFFF 0 0 200 0 0 200 200 0 200 200 0 200 fringe=1\n"
                           ".swfframe\n.swfobject 0 1 0\n";
    struct Case
    {
        const char* builtin;
        bool faded;
    };
    const Case cases[] = {{"draw_enable_swf_aa", true}, {"draw_enable_svg_aa", false}};
    for (const Case& c : cases)
    {
        testgame::Game g(Archive(Call(c.builtin, {1}) + Call("draw_sprite", {1, 0, 10, 10}), aa));
        const std::vector<uint8_t> got = RunFrame(g);
        int faded = 0, outside = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint32_t p = GraphicsTest::PixelOf(got, W, x, y);
                const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
                if (inside)
                {
                    EXPECT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
                }
                const bool near = x >= 8 && x < 22 && y >= 8 && y < 22;
                if (!inside && p != kBlack) ++(near ? faded : outside);
            }
        EXPECT_EQ(outside, 0) << c.builtin;
        if (c.faded)
            EXPECT_GT(faded, 4) << c.builtin;
        else
            EXPECT_EQ(faded, 0) << c.builtin;
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
}

// Bitmaps embedded in SWF payloads before data version 8, one sprite per image
// kind, each an 8 x 4 box filled (clamped) with its item's image. The lossless
// kinds are 2 x 1 images of cyan and magenta; the JPEG kinds a plain colour (kind 0
// split into shared tables and an image without them; kind 2 with a deflated alpha
// plane of 128 over black). Damaged images draw nothing and say why; the rest of
// their sprite still loads.
TEST_F(SpriteVectorDraw, EmbeddedBitmapsOfEveryKindDraw)
{
    using CodecTest::Bytes;
    const uint32_t cyan = 0xFFFFFF00, magenta = 0xFFFF00FF;
    auto hex = [](const Bytes& b)
    {
        if (b.empty()) return std::string("-");
        std::string s;
        char t[3];
        for (uint8_t v : b)
            snprintf(t, sizeof t, "%02x", v), s += t;
        return s;
    };
    auto words = [](std::initializer_list<uint32_t> w)
    {
        Bytes b;
        for (uint32_t v : w)
            for (int k = 0; k < 4; ++k)
                b.push_back(uint8_t(v >> (8 * k)));
        return b;
    };
    auto deflate = [](const Bytes& plain)
    {
        uLongf n = compressBound(plain.size());
        Bytes out(n);
        compress(out.data(), &n, plain.data(), plain.size());
        out.resize(n);
        return out;
    };
    auto solid = [](int w, int h, std::array<uint8_t, 3> c)
    {
        Bytes s;
        for (int i = 0; i < w * h; ++i)
            s.insert(s.end(), c.begin(), c.end());
        return s;
    };
    // A JPEG split the way kind 0 stores it: a tables-only stream and an image without them.
    auto splitJPEG = [](const Bytes& samples, Bytes* tables)
    {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        cinfo.image_width = cinfo.image_height = 16;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_mem_dest(&cinfo, &buffer, &size);
        jpeg_write_tables(&cinfo);
        tables->assign(buffer, buffer + size);
        free(buffer), buffer = nullptr, size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        jpeg_suppress_tables(&cinfo, TRUE);
        jpeg_start_compress(&cinfo, FALSE);
        while (cinfo.next_scanline < cinfo.image_height)
        {
            JSAMPROW row = const_cast<uint8_t*>(&samples[size_t(cinfo.next_scanline) * 16 * 3]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        Bytes out(buffer, buffer + size);
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return out;
    };
    Bytes tables;
    const Bytes yellowImage = splitJPEG(solid(16, 16, {255, 255, 0}), &tables);
    const Bytes blue = CodecTest::EncodeJPEG(16, 16, 3, JCS_RGB, solid(16, 16, {0, 0, 255}), 95);
    const Bytes white = CodecTest::EncodeJPEG(16, 16, 3, JCS_RGB, solid(16, 16, {255, 255, 255}), 95);
    const Bytes png = CodecTest::WritePNGRows(2, 1, {PNG_COLOR_TYPE_RGB, 8}, {0, 255, 255, 255, 0, 255}, {}, {});
    const Bytes gif = CodecTest::BuildGIF(2, 1, {{0, 255, 255}, {255, 0, 255}}, {{0, 0, 2, 1, {}, {0, 1}}});
    const Bytes palette = words({magenta, cyan});

    struct Case
    {
        const char* name;
        int kind, width, height;
        Bytes data, second, third;
        uint32_t left, right; // 0: draws nothing
        int tolerance;
        const char* refusal; // the console line's reason, for a damaged image
    };
    const Case cases[] = {
        {"k0", 0, 16, 16, yellowImage, {}, {}, 0xFF00FFFF, 0xFF00FFFF, 6, nullptr},
        {"k1", 1, 16, 16, blue, {}, {}, 0xFFFF0000, 0xFFFF0000, 6, nullptr},
        {"k2", 2, 16, 16, white, deflate(Bytes(256, 128)), {}, 0xFF808080, 0xFF808080, 6, nullptr},
        {"k3", 3, 2, 1, png, {}, {}, cyan, magenta, 0, nullptr},
        {"k4", 4, 2, 1, gif, {}, {}, cyan, magenta, 0, nullptr},
        {"k5", 5, 2, 1, {1, 0, 9, 9}, {}, palette, cyan, magenta, 0, nullptr},
        {"k8", 8, 2, 1, {1, 0, 9, 9}, {}, palette, cyan, magenta, 0, nullptr},
        {"k6", 6, 2, 1, words({cyan, magenta}), {}, {}, cyan, magenta, 0, nullptr},
        {"k9", 9, 2, 1, words({cyan, magenta}), {}, {}, cyan, magenta, 0, nullptr},
        {"badjpeg", 1, 16, 16, Bytes(blue.begin(), blue.begin() + 40), {}, {}, 0, 0, 0, "JPEG image"},
        {"badalpha", 2, 16, 16, white, deflate(Bytes(100, 128)), {}, 0, 0, 0, "alpha plane"},
        {"badindex", 5, 2, 1, {2, 0, 0, 0}, {}, palette, 0, 0, 0, "past the palette"},
        {"shortraw", 6, 2, 2, words({cyan, magenta}), {}, {}, 0, 0, 0, "texels shorter"},
        {"hugeraw", 7, 70000, 1, words({cyan}), {}, {}, 0, 0, 0, "bad image size"},
        {"unknown", 11, 2, 1, words({cyan, magenta}), {}, {}, 0, 0, 0, "image kind 11"},
    };
    std::string assets, code;
    int index = 1;
    for (const Case& c : cases)
    {
        // The fill maps the 8 x 4 box (160 x 80 twentieths) onto the image's pixels.
        const double sx = c.width / 160.0, sy = c.height / 80.0;
        std::ostringstream s;
        s.precision(9);
        s << ".spriteasset \"spr_" << c.name << "\" kind=1 width=8 height=4 collision=rect vecversion=7\n";
        if (c.kind == 0) s << ".swftables " << hex(tables) << "\n";
        s << ".swfimage " << c.kind << " " << c.width << " " << c.height << " " << hex(c.data) << " "
          << hex(c.second) << " " << hex(c.third) << "\n.vshape\n.vbitmap 1 0 " << sx << " 0 0 0 " << sy
          << " 0 0 0 160 0 0 80 160 0 160 80 0 80\n.swfframe\n.swfobject 1 1 0\n";
        assets += s.str();
        const int at = index - 1;
        code += Call("draw_sprite", {(double)index++, 0, (double)(at % 4 * 8), (double)(at / 4 * 4)});
    }
    testgame::Game g(Archive(code, assets));
    const std::vector<uint8_t> got = RunFrame(g);
    const std::string out = g.OutputText();
    auto near = [](uint32_t a, uint32_t b, int tolerance)
    {
        for (int k = 0; k < 24; k += 8) // colour only: the blend's alpha over black is not the point
            if (std::abs((int)((a >> k) & 0xFF) - (int)((b >> k) & 0xFF)) > tolerance) return false;
        return true;
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        const int x0 = (int)i % 4 * 8, y0 = (int)i / 4 * 4;
        for (int y = y0; y < y0 + 4; ++y)
            for (int x : {x0, x0 + 1, x0 + 6, x0 + 7})
            {
                const uint32_t want = !c.left ? kBlack : x < x0 + 4 ? c.left : c.right;
                const uint32_t p = GraphicsTest::PixelOf(got, W, x, y);
                EXPECT_TRUE(near(p, want, c.tolerance))
                    << c.name << " at " << x << "," << y << std::hex << ": " << p << " want " << want;
            }
        const std::string line = std::string("Error: SWF sprite spr_") + c.name + ": bitmap item 0: ";
        const size_t said = out.find(line);
        EXPECT_EQ(said != std::string::npos, c.refusal != nullptr) << c.name << "\n" << out;
        if (c.refusal && said != std::string::npos)
        {
            EXPECT_NE(out.find(c.refusal, said), std::string::npos) << c.name << "\n" << out;
        }
    }
}

// While a shader is current, solid fills sample the page of the sprite's first
// frame entry at the entry's corner (a plain green page here; the shader shows
// only the sample): through the cache and, with the cache off, through the batch.
// A sprite without frame entries gives the white texture; with the shader reset
// the fill's own colour (red) shows again.
TEST_F(SpriteVectorDraw, ShadersSampleTheFirstFrameEntrysPage)
{
    const std::string vs = "attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 "
                           "in_TextureCoord;\\nvarying vec2 v_t;\\nuniform mat4 lf_Matrices[5];\\nvoid main(){ v_t = "
                           "in_TextureCoord; gl_Position = lf_Matrices[4] * vec4(in_Position, 1.0); }\\n";
    const std::string fs = "precision mediump float;\\nvarying vec2 v_t;\\nuniform sampler2D lf_BaseTexture;\\n"
                           "void main(){ gl_FragColor = texture2D(lf_BaseTexture, v_t); }\\n";
    const std::string assets =
        ".shader sh_sample \"" + vs + "\" \"" + fs + "\" \"in_Position\" \"in_Colour\" \"in_TextureCoord\"\n" +
        ".texture raw 2 2 0xFF00FF00 0xFF00FF00 0xFF00FF00 0xFF00FF00\n.tpage 0\n"
        ".spriteasset \"spr_entry\" 0 kind=3 width=8 height=4 collision=rect\n.vshape\n"
        ".vfill 0xFF0000FF 0 0 8 0 0 4 8 0 8 4 0 4\n";
    const std::string code = Call("shader_set", {0}) + Call("draw_sprite", {1, 0, 2, 2}) +
                             Call("draw_sprite", {0, 0, 21, 4}) + Call("vector_sprite_cache_limit", {0}) +
                             Call("draw_sprite", {1, 0, 2, 12}) + Call("shader_reset", {}) +
                             Call("draw_sprite", {1, 0, 12, 12});
    testgame::Game g(Archive(code, assets));
    const std::vector<uint8_t> got = RunFrame(g);
    const uint32_t green = 0xFF00FF00, red = 0xFF0000FF, white = 0xFFFFFFFF;
    struct Box
    {
        int x, y;
        uint32_t want;
        const char* what;
    };
    for (const Box& b : {Box{2, 2, green, "cached"}, Box{2, 12, green, "immediate"}, Box{12, 12, red, "reset"}})
        for (int y = b.y; y < b.y + 4; ++y)
            for (int x = b.x; x < b.x + 8; ++x)
                EXPECT_EQ(GraphicsTest::PixelOf(got, W, x, y), b.want) << b.what << " at " << x << "," << y;
    int lit = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 18; x < W; ++x)
        {
            const uint32_t p = GraphicsTest::PixelOf(got, W, x, y);
            EXPECT_TRUE(p == white || p == kBlack) << x << "," << y << std::hex << ": " << p;
            lit += p == white;
        }
    EXPECT_GT(lit, 0) << "the sprite without frame entries draws white" << g.OutputText();
}
