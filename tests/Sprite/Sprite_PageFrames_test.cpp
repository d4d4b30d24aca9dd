// Frame pixels of archive sprites come from their texture pages: a frame's page
// entry is read back, placed at its offsets (scaled when the page holds it at
// another size) in a bitmap of the frame's size, and the automatic box and the
// precise masks are made from those pixels. Checked against the page PNG's own
// pixels, computed here.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr int kPageW = 24, kPageH = 20;

// Opaque pixels only in two islands, alpha varying; colour channels tell pixels apart.
uint32_t PagePixel(int x, int y)
{
    int a = 0;
    if (x >= 6 && x <= 11 && y >= 5 && y <= 10 && (x + y) % 3 != 0) a = 40 + x * 8 + y;
    if ((x == 15 && y == 3) || (x == 17 && y == 4)) a = 200;
    return (uint32_t)(x * 10) | (uint32_t)(y * 12) << 8 | 77u << 16 | (uint32_t)a << 24;
}

// A frame entry and the frame the runner should make of it (nearest sampling
// when the crop size differs from the page rectangle).
struct Entry
{
    int x, y, w, h, xoff, yoff, cropw, croph, framew, frameh;
};
const Entry kEntries[] = {
    {4, 3, 10, 10, 3, 4, 10, 10, 16, 16}, // unscaled, placed inside a 16 x 16 frame
    {14, 2, 5, 4, 1, 5, 10, 8, 8, 8},     // held at half size on the page
};

struct Frame
{
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[(size_t)y * w + x]; }
};

Frame Expected(const Entry& e)
{
    const int sx = e.cropw / e.w, sy = e.croph / e.h; // whole factors in this table
    Frame f;
    f.w = std::max(e.cropw, e.framew * sx);
    f.h = std::max(e.croph, e.frameh * sy);
    f.px.assign((size_t)f.w * f.h, 0);
    const int cx = std::min(e.xoff * sx, f.w - e.cropw), cy = std::min(e.yoff * sy, f.h - e.croph);
    for (int r = 0; r < e.croph; ++r)
        for (int j = 0; j < e.cropw; ++j)
            f.px[(size_t)(cy + r) * f.w + cx + j] = PagePixel(e.x + j * e.w / e.cropw, e.y + r * e.h / e.croph);
    return f;
}

// What the game saw, recorded by test_page_frames for checking after the run.
struct Seen
{
    bool called = false;
    Frame frames[2];
    float box[4] = {};
    std::vector<uint8_t> mask;
};
Seen g_seen;

Frame Copy(const CBitmap32* b)
{
    Frame f;
    if (!b || !b->IsValid()) return f;
    f.w = b->GetWidth();
    f.h = b->GetHeight();
    const CBitmap32::Data d = b->GetData();
    f.px.assign(d.pixels, d.pixels + (size_t)f.w * f.h);
    return f;
}

// test_page_frames(sprite): the frames' bitmaps, the automatic box, frame 0's
// precise mask over that box.
void F_PageFrames(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Real(0);
    CSprite* s = argc >= 1 ? Sprite_Get(VXGI32(args, 0)) : nullptr;
    if (!s) return;
    g_seen.called = true;
    for (int i = 0; i < 2; ++i)
    {
        CBitmap32* b = GenerateBitmapDataForFrame(s, i);
        g_seen.frames[i] = Copy(b);
        delete b;
    }
    s->SetBoundingBoxMode(SPRITE_BBOX_AUTOMATIC);
    std::copy(s->m_bbox, s->m_bbox + 4, g_seen.box);
    CBitmap32* b = GenerateBitmapDataForFrame(s, 0);
    const int stride = ((int)s->m_bbox[2] - (int)s->m_bbox[0] + 1 + 7) / 8;
    g_seen.mask.assign((size_t)stride * ((int)s->m_bbox[3] - (int)s->m_bbox[1] + 1), 0);
    SpriteMaskRecord m{(int32_t)g_seen.mask.size(), g_seen.mask.data()};
    s->BuildMaskShape(nullptr, &m, b, MASK_SHAPE_PRECISE, 0);
    delete b;
}

class SpritePageFrames : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        g_seen = Seen{};
        m_saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = [] { Function_Add("test_page_frames", F_PageFrames, 1, false); };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        HostGame::TearDown();
    }
    void (*m_saved)() = nullptr;
};
} // namespace

TEST_F(SpritePageFrames, FramesOnAPageGiveTheirPixelsBoxAndMask)
{
    std::vector<uint32_t> page((size_t)kPageW * kPageH);
    for (int y = 0; y < kPageH; ++y)
        for (int x = 0; x < kPageW; ++x) page[(size_t)y * kPageW + x] = PagePixel(x, y);
    const std::string png = (dir / "page.png").string();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kPageW;
    image.height = kPageH;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, page.data(), 0, nullptr));

    std::string src = ".texture \"" + png + "\"\n";
    for (const Entry& e : kEntries)
        src += ".tpage 0 x=" + std::to_string(e.x) + " y=" + std::to_string(e.y) + " w=" + std::to_string(e.w) +
               " h=" + std::to_string(e.h) + " xoff=" + std::to_string(e.xoff) + " yoff=" +
               std::to_string(e.yoff) + " cropw=" + std::to_string(e.cropw) + " croph=" +
               std::to_string(e.croph) + " framew=" + std::to_string(e.framew) + " frameh=" +
               std::to_string(e.frameh) + "\n";
    // Stored as a full box without masks, so what follows comes from the pages alone.
    src += R"(.spriteasset "spr" 0 1 width=16 height=16 bbox=full masks=none
.code main
    push.i 0
    conv.i.v
    call.i test_page_frames 1
    popnull.v
    exit.i
.end
.object Probe
    .event create 0 main
.endobject
.rooms 0
.room R
    .instance Probe 0 0 100001
    .order 100001
.endroom
)";
    ASSERT_EQ(Run("-game \"" + Write(src) + "\"", 1), 0);
    ASSERT_TRUE(g_seen.called);

    float box[4] = {15, 15, 0, 0};
    for (int i = 0; i < 2; ++i)
    {
        const Frame want = Expected(kEntries[i]);
        const Frame& got = g_seen.frames[i];
        ASSERT_EQ(got.w, want.w) << "frame " << i;
        ASSERT_EQ(got.h, want.h) << "frame " << i;
        for (int y = 0; y < want.h; ++y)
            for (int x = 0; x < want.w; ++x)
            {
                ASSERT_EQ(got.At(x, y), want.At(x, y)) << "frame " << i << " pixel " << x << "," << y;
                if (want.At(x, y) >> 24)
                {
                    box[0] = std::min(box[0], (float)x);
                    box[1] = std::min(box[1], (float)y);
                    box[2] = std::max(box[2], (float)x);
                    box[3] = std::max(box[3], (float)y);
                }
            }
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g_seen.box[k], box[k]) << "box edge " << k;

    const Frame f0 = Expected(kEntries[0]);
    const int left = (int)box[0], top = (int)box[1], w = (int)box[2] - left + 1, h = (int)box[3] - top + 1;
    const int stride = (w + 7) / 8;
    ASSERT_EQ(g_seen.mask.size(), (size_t)stride * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ((g_seen.mask[(size_t)y * stride + x / 8] >> (7 - x % 8)) & 1,
                      (f0.At(left + x, top + y) >> 24) != 0 ? 1 : 0)
                << "mask bit " << x << "," << y;
}

// Frames that cannot be read give no bitmap (and so no pixels to the box), and a
// frame placed partly before its frame's corner is clipped instead of written
// before the bitmap; a page in another format is refused with the runner's message.
TEST(SpritePageFrameErrors, UnreadableFramesGiveNoneAndOffsetsBeforeTheFrameClip)
{
    // A 4 x 2 page of opaque pixels 1..8 (red channel).
    std::string src = ".texture raw 4 2";
    for (int i = 1; i <= 8; ++i) src += " 0xFF0000" + std::string(i < 16 ? "0" : "") + std::to_string(i);
    src += R"(
.tpage 0 x=0 y=0 w=4 h=2 xoff=-2 yoff=-1 framew=4 frameh=2
.tpage 0 x=2 y=0 w=4 h=2
.tpage 0 x=0 y=0 w=4 h=2
.spriteasset "spr" 0 1 2 width=4 height=2 bbox=full masks=none
.code main
    exit.i
.end
)";
    testgame::Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);

    // Offset (-2, -1): the page's pixels (2..3, 1) land at (0..1, 0).
    CBitmap32* b = GenerateBitmapDataForFrame(s, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetWidth(), 4);
    ASSERT_EQ(b->GetHeight(), 2);
    const uint32_t* px = b->GetData().pixels;
    EXPECT_EQ(px[0], 0xFF000007u);
    EXPECT_EQ(px[1], 0xFF000008u);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(px[i], 0u) << "pixel " << i;
    delete b;

    // A rectangle running off the page, and frames out of range.
    EXPECT_EQ(GenerateBitmapDataForFrame(s, 1), nullptr);
    EXPECT_EQ(GenerateBitmapDataForFrame(s, 3), nullptr);
    EXPECT_EQ(GenerateBitmapDataForFrame(s, -1), nullptr);

    // The automatic box takes the frames up to the first that gives no bitmap.
    s->SetBoundingBoxMode(SPRITE_BBOX_AUTOMATIC);
    EXPECT_EQ(s->m_bbox[0], 0);
    EXPECT_EQ(s->m_bbox[1], 0);
    EXPECT_EQ(s->m_bbox[2], 1);
    EXPECT_EQ(s->m_bbox[3], 0);

    CTexture* t = GR_Texture_GetEntry(s->m_frameEntries[2]->tp)->texture;
    t->m_format = 12;
    EXPECT_EQ(GenerateBitmapDataForFrame(s, 2), nullptr);
    t->m_format = 6;
    ASSERT_NE(g_pLastErrorText, nullptr);
    EXPECT_NE(std::string(g_pLastErrorText->Text())
                  .find("GenerateBitmapDataForFrame() - can't use texture with format surface_r8unorm, must be "
                        "surface_rgba8unorm"),
              std::string::npos)
        << g_pLastErrorText->Text();
}
