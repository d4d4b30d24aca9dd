// Bounding boxes, culling radii, generated masks and the nine-slice mapping.
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Option/Option_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace
{
// A bitmap sprite holding its own frames of w x h, transparent except the listed
// pixels (alpha as given).
struct Frame
{
    std::initializer_list<std::pair<int, int>> opaque;
    uint32_t alpha = 255;
};
void GiveFrames(CSprite& s, int32_t w, int32_t h, std::initializer_list<Frame> frames)
{
    s.m_width = w;
    s.m_height = h;
    s.m_numFrames = s.m_bitmapCount = (int32_t)frames.size();
    s.m_frameBitmaps = (CBitmap32**)MemMgr_Alloc(sizeof(CBitmap32*) * frames.size());
    int i = 0;
    for (const Frame& f : frames)
    {
        auto* b = new CBitmap32(w, h, 0);
        uint32_t* px = b->GetData().pixels;
        for (int k = 0; k < w * h; ++k) px[k] = 0x00FFFFFFu;
        for (auto [x, y] : f.opaque) px[y * w + x] = (f.alpha << 24) | 0xFFFFFFu;
        s.m_frameBitmaps[i++] = b;
    }
}
bool Bit(const CSprite& s, int frame, int x, int y)
{
    return s.MaskPixel(s.GetMask(frame), false, (float)x + 0.5f, (float)y + 0.5f, 1, 1);
}
void ExpectBox(const CSprite& s, float l, float t, float r, float b)
{
    EXPECT_FLOAT_EQ(s.m_bbox[0], l);
    EXPECT_FLOAT_EQ(s.m_bbox[1], t);
    EXPECT_FLOAT_EQ(s.m_bbox[2], r);
    EXPECT_FLOAT_EQ(s.m_bbox[3], b);
}
const float kNoRect[4] = {0, 0, 0, 0};
} // namespace

TEST(SpriteMask, CullingRadiusAndBoxModes)
{
    CSprite s;
    s.m_width = 4;
    s.m_height = 3;
    s.ComputeCullingRadius();
    EXPECT_EQ(s.m_cullRadius, 5);
    s.m_xOrigin = 2;
    s.m_yOrigin = 1;
    s.ComputeCullingRadius();
    EXPECT_EQ(s.m_cullRadius, 3);

    CSprite f;
    f.m_width = 20;
    f.m_height = 10;
    f.m_numFrames = 1;
    f.SetBoundingBoxMode(3);
    EXPECT_EQ(f.m_bboxMode, SPRITE_BBOX_AUTOMATIC);
    f.SetBoundingBoxMode(SPRITE_BBOX_FULL);
    ExpectBox(f, 0, 0, 19, 9);

    // Automatic: the opaque pixels of the frames.
    CSprite a;
    GiveFrames(a, 16, 16, {{{{5, 7}}}});
    a.m_bboxMode = SPRITE_BBOX_MANUAL;
    a.SetBoundingBoxMode(SPRITE_BBOX_AUTOMATIC);
    ExpectBox(a, 5, 7, 5, 7);
}

TEST(SpriteMask, ScaledBoundingBox)
{
    CSprite s;
    s.m_width = s.m_height = 10;
    s.m_bbox[2] = s.m_bbox[3] = 9;
    s.m_xOrigin = s.m_yOrigin = 5;
    float out[4];
    s.GetScaledBoundingBox(-2, 1, out);
    EXPECT_FLOAT_EQ(out[0], -10);
    EXPECT_FLOAT_EQ(out[1], -5);
    EXPECT_FLOAT_EQ(out[2], 10);
    EXPECT_FLOAT_EQ(out[3], 5);
    g_Options.collisionCompatibility = true;
    s.GetScaledBoundingBox(-2, 1, out);
    g_Options.collisionCompatibility = false;
    EXPECT_FLOAT_EQ(out[2], 9);
    EXPECT_FLOAT_EQ(out[3], 4);
}

TEST(SpriteMask, PreciseMasksFromPixelsWithTheirLayoutAndTolerance)
{
    // A box 10 wide: rows of 2 bytes; pixel (left + 9, top) is bit 6 of the second.
    CSprite s;
    GiveFrames(s, 16, 4, {{{{3, 1}, {12, 1}}}});
    s.SetCollisionMask(true, SPRITE_BBOX_AUTOMATIC, kNoRect, MASK_SHAPE_PRECISE, 0);
    ExpectBox(s, 3, 1, 12, 1);
    ASSERT_TRUE(s.m_masksBuilt);
    ASSERT_EQ(s.m_generatedMasks[0].size, 2);
    EXPECT_EQ(s.GetMaskData(0)[0], 0x80);
    EXPECT_EQ(s.GetMaskData(0)[1], 0x40);
    EXPECT_TRUE(Bit(s, 0, 12, 1));
    EXPECT_FALSE(Bit(s, 0, 11, 1));

    // Tolerance: alpha 1 is solid above tolerance 0, nothing is above 255.
    for (auto [tolerance, solid] : {std::pair{0u, true}, std::pair{255u, false}})
    {
        CSprite t;
        GiveFrames(t, 4, 4, {{{{1, 1}}, 1}});
        t.SetCollisionMask(true, SPRITE_BBOX_FULL, kNoRect, MASK_SHAPE_PRECISE, tolerance << 24);
        EXPECT_EQ(Bit(t, 0, 1, 1), solid) << tolerance;
    }
}

TEST(SpriteMask, ShapesManualBoxesAndSharedMasks)
{
    CSprite e;
    GiveFrames(e, 10, 10, {{{}}});
    const float box[4] = {0, 0, 9, 9};
    e.SetCollisionMask(true, SPRITE_BBOX_MANUAL, box, MASK_SHAPE_ELLIPSE, 0);
    EXPECT_FALSE(Bit(e, 0, 0, 0));
    EXPECT_TRUE(Bit(e, 0, 4, 0));
    EXPECT_TRUE(Bit(e, 0, 4, 4));

    // A manual box is clamped to the image, except for the ellipse and diamond.
    const float wide[4] = {-5, -5, 100, 100};
    CSprite p;
    GiveFrames(p, 32, 32, {{{}}});
    p.SetCollisionMask(true, SPRITE_BBOX_MANUAL, wide, MASK_SHAPE_PRECISE, 0);
    ExpectBox(p, 0, 0, 31, 31);
    p.SetCollisionMask(true, SPRITE_BBOX_MANUAL, wide, MASK_SHAPE_ELLIPSE, 0);
    ExpectBox(p, -5, -5, 100, 100);

    // Shared masks: every frame collides with the union of the frames.
    CSprite u;
    GiveFrames(u, 8, 8, {{{{1, 1}}}, {{{6, 6}}}, {{{3, 4}}}});
    u.SetCollisionMask(false, SPRITE_BBOX_FULL, kNoRect, MASK_SHAPE_PRECISE, 0);
    for (int f = 0; f < 3; ++f)
    {
        EXPECT_TRUE(Bit(u, f, 1, 1)) << f;
        EXPECT_TRUE(Bit(u, f, 6, 6)) << f;
        EXPECT_TRUE(Bit(u, f, 3, 4)) << f;
        EXPECT_FALSE(Bit(u, f, 2, 2)) << f;
    }
    // Separate masks keep each frame's own.
    u.SetCollisionMask(true, SPRITE_BBOX_FULL, kNoRect, MASK_SHAPE_PRECISE, 0);
    EXPECT_TRUE(Bit(u, 1, 6, 6));
    EXPECT_FALSE(Bit(u, 1, 1, 1));
    EXPECT_TRUE(Bit(u, -1, 3, 4)); // -1 is the last frame
}

// A mask keeps the layout it was built for: a box widened later reads the old
// rows, and nothing outside them (ASan sees any read past the bytes).
TEST(SpriteMask, ABoxChangedAfterTheBuildReadsOnlyTheMasksBytes)
{
    CSprite s;
    GiveFrames(s, 32, 32, {{{{1, 1}, {30, 30}}}});
    const float small[4] = {0, 0, 2, 2};
    s.SetCollisionMask(true, SPRITE_BBOX_MANUAL, small, MASK_SHAPE_PRECISE, 0);
    ASSERT_EQ(s.m_generatedMasks[0].size, 3);
    s.SetBoundingBoxMode(SPRITE_BBOX_FULL);
    ExpectBox(s, 0, 0, 31, 31);
    EXPECT_TRUE(Bit(s, 0, 1, 1));
    for (int y = 3; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_FALSE(Bit(s, 0, x, y)) << x << "," << y;
}

TEST(SpriteMask, NineSliceMapping)
{
    CSprite s;
    s.m_width = s.m_height = 32;
    SpriteNineSliceView ns;
    ns.enabled = true;
    for (int32_t& g : ns.guides) g = 8;
    // Left column at xscale 4: local 1.0 maps to source 4 (xL = 2).
    float lx = 1.0f, ly = 1.0f;
    ASSERT_TRUE(s.MapNineSlice(ns, &lx, &ly, 4, 4));
    EXPECT_FLOAT_EQ(lx, 4);
    EXPECT_FLOAT_EQ(ly, 4);
    // A blank centre never collides past its first tile, a hidden one never.
    ns.tileModes[4] = 3;
    lx = 20, ly = 16;
    EXPECT_FALSE(s.MapNineSlice(ns, &lx, &ly, 4, 4));
    lx = 3, ly = 3;
    EXPECT_TRUE(s.MapNineSlice(ns, &lx, &ly, 4, 4));
    ns.tileModes[4] = 4;
    lx = 3, ly = 3;
    EXPECT_FALSE(s.MapNineSlice(ns, &lx, &ly, 4, 4));
    // Repeat tiles the 16-pixel middle: local 10 is 32 into it, source 8 + 0.
    ns.tileModes[4] = 1;
    lx = 10, ly = 10;
    ASSERT_TRUE(s.MapNineSlice(ns, &lx, &ly, 4, 4));
    EXPECT_FLOAT_EQ(lx, 8);
    // Guides that cover the whole width leave no middle to tile: no collision there,
    // and no division by the zero cell size.
    ns.guides[0] = ns.guides[2] = 16;
    lx = 10, ly = 10;
    EXPECT_FALSE(s.MapNineSlice(ns, &lx, &ly, 4, 4));
    // A zero scale maps nothing.
    lx = 1, ly = 1;
    EXPECT_FALSE(s.MapNineSlice(ns, &lx, &ly, 0, 4));
}
