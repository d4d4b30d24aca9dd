// CPU bitmaps: CBitmap32's constructors, resize, alpha mask, opaque bounds,
// background removal with bleed and smoothing, the conversions to and from
// TBitmap; TBitmap's pitch, Lock, Assign, AttachBlock and change counter;
// TBitmapList's frame. Refused sizes and lying headers give empty results.
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/TBitmap.h"

#include "Platform/MemoryManager.h"
#include "harness/ConsoleLines.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Pixels are 0xAABBGGRR: red is the lowest byte and alpha the highest.
constexpr uint32_t RED = 0xFF0000FFu, GREEN = 0xFF00FF00u, BLUE = 0xFFFF0000u, MAGENTA = 0xFFFF00FFu;

// Rows lie one after another without padding. Nothing is checked here, so the bitmap must be valid
// and (x, y) inside it.
uint32_t At(const CBitmap32& b, int x, int y) { return b.GetData().pixels[y * b.GetWidth() + x]; }
void Set(CBitmap32& b, int x, int y, uint32_t v) { b.GetData().pixels[y * b.GetWidth() + x] = v; }

// A width x height bitmap whose pixel (x, y) is f(x, y).
template <typename F> CBitmap32 Make(int width, int height, F f)
{
    // The fill colour does not matter, as the loop overwrites it all. Writing through Set also
    // keeps the alpha that f gives, which the constructor would force to 255.
    CBitmap32 b(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Set(b, x, y, f(x, y));
    return b;
}

// The value is different for each position while x stays below 16, so a misplaced pixel is
// noticed: (7, 5) gives 5 x 16 + 7 = 0xFF000057.
uint32_t Numbered(int x, int y) { return 0xFF000000u | (uint32_t)(y * 16 + x); }

class Bitmap : public ::testing::Test
{
  protected:
    // Runs before each test, because Block below takes its memory from this manager.
    void SetUp() override { MemoryManager::Init(); }
};

TEST_F(Bitmap, SolidAndRegionConstructorsCheckTheirSizes)
{
    // The colour is given with alpha 0 and is stored with alpha 255. The size is in bytes: 3 x 2 x
    // 4 = 24.
    CBitmap32 solid(3, 2, 0x00123456);
    ASSERT_TRUE(solid.IsValid());
    EXPECT_EQ(solid.GetData().size, 24);
    EXPECT_EQ(At(solid, 2, 1), 0xFF123456u);
    struct
    {
        // ew and eh are the sizes expected afterwards. Zero and negative sides are raised to 1,
        // while a size too large for 32 bits gives an invalid 0 x 0 bitmap: 50000 x 50000 alone is
        // 2.5 billion, above INT_MAX.
        int w, h, ew, eh;
        bool valid;
    } solids[] = {{0, 4, 1, 4, true}, {-5, 0, 1, 1, true}, {INT_MAX, 2, 0, 0, false}, {50000, 50000, 0, 0, false}};
    for (const auto& c : solids)
    {
        CBitmap32 b(c.w, c.h, RED);
        EXPECT_EQ(b.IsValid(), c.valid) << c.w << "x" << c.h;
        EXPECT_EQ(b.GetWidth(), c.ew);
        EXPECT_EQ(b.GetHeight(), c.eh);
    }

    CBitmap32 source = Make(8, 6, Numbered);
    struct
    {
        // A region must lie wholly inside the 8 x 6 source and is not clipped: 6 + 3 = 9 passes
        // the right edge and 5 + 2 = 7 the bottom. In the last case x + w overflows an int, so a
        // plain sum could look small enough.
        int x, y, w, h;
        bool valid;
    } regions[] = {
        {2, 1, 3, 4, true},  {0, 0, 8, 6, true},   {6, 0, 3, 1, false},       {0, 5, 1, 2, false},
        {-1, 0, 2, 2, false}, {0, -1, 2, 2, false}, {1, 1, 0, 2, false},       {1, 1, -3, 2, false},
        {1, 1, 2, -2, false}, {7, 0, INT_MAX, 1, false},
    };
    for (const auto& c : regions)
    {
        CBitmap32 r(&source, c.x, c.y, c.w, c.h);
        ASSERT_EQ(r.IsValid(), c.valid) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (!c.valid) continue;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(At(r, x, y), Numbered(c.x + x, c.y + y));
    }
    CBitmap32 invalid;
    EXPECT_FALSE(CBitmap32(&invalid, 0, 0, 1, 1).IsValid());
    // Copied into an existing bitmap, from itself too; a refused region empties it.
    CBitmap32 self = Make(8, 6, Numbered);
    // Source and target are the same object, so the old pixels must last until the region has been
    // copied. The new (2, 3) is the old (5 + 2, 2 + 3).
    ASSERT_TRUE(self.CopyRegion(&self, 5, 2, 3, 4));
    EXPECT_EQ(self.GetWidth(), 3);
    EXPECT_EQ(At(self, 2, 3), Numbered(7, 5));
    EXPECT_FALSE(self.CopyRegion(&source, 7, 0, 2, 1));
    EXPECT_FALSE(self.IsValid());
    EXPECT_EQ(self.GetData().pixels, nullptr);
    CBitmap32 copy(source);
    EXPECT_EQ(At(copy, 7, 5), Numbered(7, 5));
    // The copy owns its own pixels, so changing or destroying one bitmap leaves the other as it
    // was.
    EXPECT_NE(copy.GetData().pixels, source.GetData().pixels);
}

TEST_F(Bitmap, ResizeIsNearestNeighbourAndRefusesEmptySizes)
{
    CBitmap32 b = Make(2, 2, Numbered);
    b.Resize(4, 4);
    ASSERT_EQ(b.GetWidth(), 4);
    EXPECT_EQ(b.GetData().size, 64);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(At(b, x, y), Numbered(x / 2, y / 2)) << x << "," << y;

    CBitmap32 c = Make(5, 3, Numbered);
    c.Resize(2, 2); // source (5x/2, 3y/2)
    // The divisions round down: x = 1 reads column 5 / 2 = 2, and y = 1 reads row 3 / 2 = 1.
    EXPECT_EQ(At(c, 0, 0), Numbered(0, 0));
    EXPECT_EQ(At(c, 1, 0), Numbered(2, 0));
    EXPECT_EQ(At(c, 1, 1), Numbered(2, 1));

    // A refused resize leaves size and pixels as they were, unlike CopyRegion, which empties its
    // bitmap on a refused region.
    for (auto size : {std::pair{0, 3}, {3, -1}, {INT_MAX, INT_MAX}})
    {
        CBitmap32 d = Make(3, 3, Numbered);
        d.Resize(size.first, size.second);
        EXPECT_TRUE(d.IsValid());
        EXPECT_EQ(d.GetWidth(), 3);
        EXPECT_EQ(At(d, 2, 2), Numbered(2, 2));
    }
}

TEST_F(Bitmap, AlphaMaskAndOpaqueBounds)
{
    CBitmap32 b(4, 3, RED);
    // The mask is narrower and taller: only the common 2 x 3 changes.
    CBitmap32 mask = Make(2, 5, [](int x, int y) { return 0xFF000000u | (uint32_t)(x * 30 + y * 10) * 0x010101u; });
    // The three channels differ here to show that the mask value is their mean, rounded down, and
    // not one of them.
    Set(mask, 1, 2, 0xFF000000u | 10 | 20 << 8 | 31 << 16); // (10 + 20 + 31) / 3 = 20
    // The mask value replaces the alpha and leaves the colour alone. At (1, 1) it is 30 + 10 = 40.
    b.ApplyAlphaMask(&mask);
    EXPECT_EQ(At(b, 0, 0), 0x000000FFu);
    EXPECT_EQ(At(b, 1, 1), (uint32_t)(40 << 24) | 0xFF);
    EXPECT_EQ(At(b, 1, 2), (uint32_t)(20 << 24) | 0xFF);
    EXPECT_EQ(At(b, 2, 0), RED);
    // An invalid mask and a null one are both ignored, so the alpha of 20 set above must survive.
    CBitmap32 none;
    b.ApplyAlphaMask(&none);
    b.ApplyAlphaMask(nullptr);
    EXPECT_EQ(At(b, 1, 2), (uint32_t)(20 << 24) | 0xFF);

    struct
    {
        std::vector<std::pair<int, int>> opaque;
        // The bounds are inclusive pixel positions, so a single pixel has equal left and right.
        // With no opaque pixel all four are 0, which is also what a lone pixel at (0, 0) would
        // give.
        float l, t, r, bt;
    } cases[] = {{{}, 0, 0, 0, 0}, {{{3, 5}}, 3, 5, 3, 5}, {{{1, 6}, {6, 2}, {4, 4}}, 1, 2, 6, 6}};
    for (const auto& c : cases)
    {
        CBitmap32 s(8, 8, 0);
        // The constructor has made the pixels opaque in spite of the colour 0, so the alpha is
        // cleared by hand.
        for (int i = 0; i < 64; ++i)
            s.GetData().pixels[i] &= 0x00FFFFFFu;
        // Alpha 1 is already enough for a pixel to count towards the bounds.
        for (auto [x, y] : c.opaque)
            Set(s, x, y, 0x01000000u);
        float l, t, r, bt;
        s.GetOpaqueBounds(&l, &t, &r, &bt);
        EXPECT_EQ(l, c.l);
        EXPECT_EQ(t, c.t);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(bt, c.bt);
    }
    // Starting from 1 shows that the call itself writes the zeros for an invalid bitmap.
    float l = 1, t = 1, r = 1, bt = 1;
    CBitmap32().GetOpaqueBounds(&l, &t, &r, &bt);
    EXPECT_EQ(l + t + r + bt, 0.0f);
}

// A 4 x 3 image with a magenta background (bottom-left) around a red and a green pixel.
TBitmap* MagentaImage(int format)
{
    // The caller owns the result. Size and format are set before Lock, which allocates the pixel
    // block from them.
    TBitmap* t = new TBitmap();
    t->SetWidth(4);
    t->SetHeight(3);
    t->SetPixelFormat(format);
    uint8_t* row;
    int32_t pitch;
    // Lock returns the start of the pixels whichever row is asked for; the row's own address comes
    // back through the second argument.
    uint8_t* p = t->Lock(0, &row, &pitch);
    const int step = format == TBITMAP_FORMAT_24BIT ? 3 : 4;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
        {
            uint8_t* q = p + y * pitch + x * step;
            uint32_t c = x == 1 && y == 1 ? RED : x == 2 && y == 1 ? GREEN : MAGENTA;
            // Only the 32-bit image can hold this alpha.
            if (x == 2 && y == 1) c = (c & 0x00FFFFFFu) | 0x80000000u; // half alpha
            // Copies the low 3 or 4 bytes of the colour; on a little-endian machine the 24-bit
            // image thus loses just the alpha.
            memcpy(q, &c, (size_t)step);
        }
    t->Unlock();
    return t;
}

TEST_F(Bitmap, FromTBitmapConvertsAndRemovesTheBackground)
{
    std::unique_ptr<TBitmap> rgba(MagentaImage(TBITMAP_FORMAT_32BIT)), rgb(MagentaImage(TBITMAP_FORMAT_24BIT));

    CBitmap32 keep;
    // The first flag removes the background and the second smooths the edges; both are off here,
    // so this is a plain copy.
    keep.FromTBitmap32(rgba.get(), false, false);
    ASSERT_TRUE(keep.IsValid());
    EXPECT_EQ(At(keep, 2, 1), 0x8000FF00u) << "alpha kept";
    CBitmap32 notFrom24;
    // FromTBitmap32 takes no 24-bit source and leaves the bitmap invalid; FromTBitmap below
    // accepts both.
    notFrom24.FromTBitmap32(rgb.get(), false, false);
    EXPECT_FALSE(notFrom24.IsValid());

    // Both sources must give the same pixels, since FromTBitmap drops the alpha that tells them
    // apart.
    for (TBitmap* t : {rgba.get(), rgb.get()})
    {
        CBitmap32 opaque;
        opaque.FromTBitmap(t, false, false);
        ASSERT_TRUE(opaque.IsValid());
        EXPECT_EQ(At(opaque, 2, 1), GREEN) << "alpha dropped";
        EXPECT_EQ(At(opaque, 0, 0), MAGENTA);

        // Magenta turns transparent and takes the colour of its first visible
        // neighbour (left, right, above, below); (0, 0) has none and stays magenta.
        CBitmap32 removed;
        // Colour spreads by one pixel only: (1, 0) takes red but stays transparent, so it does not
        // pass red on to (0, 0).
        removed.FromTBitmap(t, true, false);
        EXPECT_EQ(At(removed, 1, 1), RED);
        EXPECT_EQ(At(removed, 0, 1), 0x000000FFu) << "right neighbour red";
        EXPECT_EQ(At(removed, 3, 1), 0x0000FF00u) << "left neighbour green";
        EXPECT_EQ(At(removed, 1, 0), 0x000000FFu) << "below";
        EXPECT_EQ(At(removed, 2, 2), 0x0000FF00u) << "above";
        EXPECT_EQ(At(removed, 0, 0), MAGENTA & 0x00FFFFFFu) << "no visible neighbour";
    }

    // Smoothing: every transparent pixel takes 32 of alpha from each opaque pixel
    // around it. Red (1, 1) has 7 transparent neighbours: 255 - 7 x 32 = 31.
    CBitmap32 smooth;
    // Green's 128 falls to 0 here, yet green must not count against red as an eighth transparent
    // neighbour: 255 - 8 x 32 would leave red at 0 instead of 31.
    smooth.FromTBitmap32(rgba.get(), true, true);
    EXPECT_EQ(At(smooth, 1, 1) >> 24, 31u);
    EXPECT_EQ(At(smooth, 2, 1) >> 24, 0u) << "128 - 4 x 32 reaches 0";
    EXPECT_EQ(At(smooth, 1, 1) & 0x00FFFFFFu, 0xFFu);
    CBitmap32 smoothOpaque;
    // The last flag says whether the source's alpha is kept. Without it green starts at 255 like
    // red, and its 7 transparent neighbours also bring it to 31.
    smoothOpaque.FromTBitmapEx(rgb.get(), true, true, false);
    EXPECT_EQ(At(smoothOpaque, 1, 1) >> 24, 31u);
    EXPECT_EQ(At(smoothOpaque, 2, 1) >> 24, 31u);

    CBitmap32 ex;
    ex.FromTBitmapEx(rgba.get(), false, false, true);
    EXPECT_EQ(At(ex, 2, 1), 0x8000FF00u);
}

TEST_F(Bitmap, SmoothingCountsPixelsBroughtToZeroAsTransparent)
{
    // The transparent pixel (0, 0) brings (1, 0) from 32 to 0, which then counts
    // as transparent and thins (2, 0) from 40 to 8; (3, 0) is left alone.
    CBitmap32 b = Make(4, 1, [](int x, int) { return x == 0 ? 0u : (x == 1 ? 32u : 40u) << 24; });
    // The result depends on working in place from left to right. Judged by the alphas before the
    // call, (1, 0) would not be transparent and (2, 0) would stay at 40.
    b.SmoothEdges();
    EXPECT_EQ(At(b, 1, 0) >> 24, 0u);
    EXPECT_EQ(At(b, 2, 0) >> 24, 8u);
    EXPECT_EQ(At(b, 3, 0) >> 24, 40u);
}

TEST_F(Bitmap, OtherFormatsGoThroughACopyAndGiveNothing)
{
    TBitmap t;
    t.SetWidth(8);
    t.SetHeight(2);
    t.SetPixelFormat(TBITMAP_FORMAT_8BIT);
    uint8_t* row;
    int32_t pitch;
    // Locking gives the bitmap real pixels, so the conversion below fails because of the format
    // and not because there is nothing to read.
    ASSERT_NE(t.Lock(0, &row, &pitch), nullptr);
    CBitmap32 b;
    b.FromTBitmap(&t, true, true);
    EXPECT_FALSE(b.IsValid());
    b.FromTBitmap(nullptr, false, false);
    EXPECT_FALSE(b.IsValid());
}

TEST_F(Bitmap, ToTBitmapRoundTripsTheBytes)
{
    // The alpha runs from 0 to 6 across the image, so a conversion that forced it to 255 would
    // show.
    CBitmap32 b = Make(5, 3, [](int x, int y) { return (uint32_t)(x * 0x11 + y * 0x1000 + (x + y) * 0x01000000); });
    std::unique_ptr<TBitmap> t(b.ToTBitmap());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetPixelFormat(), TBITMAP_FORMAT_32BIT);
    EXPECT_EQ(t->GetWidth(), 5);
    // 5 x 4 bytes with no padding, which is why the 3 rows can be compared below as one run of 60
    // bytes.
    EXPECT_EQ(t->GetPitch(), 20);
    uint8_t* row;
    int32_t pitch;
    uint8_t* p = t->Lock(2, &row, &pitch);
    EXPECT_EQ(row, p + 40);
    EXPECT_EQ(memcmp(p, b.GetData().pixels, 60), 0);
    CBitmap32 back;
    back.FromTBitmap32(t.get(), false, false);
    ASSERT_TRUE(back.IsValid());
    EXPECT_EQ(memcmp(back.GetData().pixels, b.GetData().pixels, 60), 0);
    EXPECT_EQ(CBitmap32().ToTBitmap(), nullptr);
}

// ---- TBitmap ------------------------------------------------------------------

TEST_F(Bitmap, TBitmapPitchFollowsTheFormat)
{
    struct
    {
        // Pitches round down to whole bytes and are not padded: 17 pixels of 1 bit give 2, and 5
        // pixels of 4 bits give 2. The unknown formats 0 and 99 count as 4 bytes a pixel.
        int format, width, pitch;
    } cases[] = {{1, 17, 2}, {2, 5, 2}, {3, 5, 5}, {4, 5, 10}, {5, 5, 10}, {6, 5, 15}, {7, 5, 20}, {0, 5, 20}, {99, 3, 12}};
    for (const auto& c : cases)
    {
        TBitmap t;
        t.SetPixelFormat(c.format);
        t.SetWidth(c.width);
        EXPECT_EQ(t.GetPitch(), c.pitch) << "format " << c.format;
    }
    TBitmap fresh;
    EXPECT_EQ(fresh.GetPixelFormat(), 7);
    // The counter starts at -1. The three setters below add one each, giving 2, and FreePixels
    // makes it 3.
    EXPECT_EQ(fresh.GetChangeCount(), -1);
    EXPECT_EQ(fresh.GetReserved(), 0u);
    fresh.SetWidth(2);
    fresh.SetHeight(2);
    fresh.SetPixelFormat(6);
    EXPECT_EQ(fresh.GetChangeCount(), 2);
    fresh.FreePixels();
    EXPECT_EQ(fresh.GetChangeCount(), 3);
}

TEST_F(Bitmap, TBitmapLockAllocatesOnceAndNeverPastItsBlock)
{
    TBitmap t;
    t.SetWidth(3);
    t.SetHeight(4);
    t.SetPixelFormat(TBITMAP_FORMAT_24BIT);
    uint8_t* row;
    int32_t pitch;
    uint8_t* p = t.Lock(1, &row, &pitch);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pitch, 9);
    EXPECT_EQ(row, p + 9);
    // 4 rows of 9 bytes follow a 52-byte header, whose bytes 8 to 11 hold the offset of the
    // pixels.
    EXPECT_EQ(t.GetBlockSize(), 4 * 9 + 52);
    EXPECT_EQ(p, t.GetBlock() + 52);
    int32_t offset;
    memcpy(&offset, t.GetBlock() + 8, 4);
    EXPECT_EQ(offset, 52);
    EXPECT_EQ(t.Lock(0, &row, &pitch), p) << "the block is kept";
    // Valid rows are 0 to 3; the row equal to the height already gives null.
    t.Lock(4, &row, &pitch);
    EXPECT_EQ(row, nullptr) << "row past the end";

    // Growing without a new block: the rows are not there to hand out.
    t.SetHeight(5);
    // 5 rows need 45 bytes and the block holds 36. Lock refuses and does not reallocate, so the
    // old block is still there when the height shrinks again.
    EXPECT_EQ(t.Lock(0, &row, &pitch), nullptr);
    t.SetHeight(2);
    EXPECT_EQ(t.Lock(0, &row, &pitch), p);
    TBitmap grown;
    grown.SetWidth(4);
    grown.SetHeight(2);
    ASSERT_NE(grown.Lock(0, &row, &pitch), nullptr);
    // 64 rows of 16 bytes would need 1024, but the block was made for 32.
    grown.SetHeight(64);
    CBitmap32 read;
    read.FromTBitmap(&grown, false, false);
    EXPECT_FALSE(read.IsValid()) << "the rows past the block are not read";

    // Negative sides, and sizes whose byte count does not fit in 32 bits, are refused before a
    // block is allocated: 40000 x 40000 x 4 is 6.4 billion.
    for (auto [w, h] : {std::pair{-1, 2}, {2, -1}, {INT_MAX, 2}, {40000, 40000}})
    {
        TBitmap big;
        big.SetWidth(w);
        big.SetHeight(h);
        EXPECT_EQ(big.Lock(0, &row, &pitch), nullptr) << w << "x" << h;
        EXPECT_EQ(big.GetBlock(), nullptr);
    }
}

TEST_F(Bitmap, TBitmapAssignTakesTheFormatFromTheBitsPerPixel)
{
    struct
    {
        // The widths for formats 1 and 2 fill whole bytes, so rounding plays no part. Formats 4
        // and 5 share a pitch of 10, so the pitch alone could not tell them apart.
        int format, width, pitch;
    } cases[] = {{1, 16, 2}, {2, 6, 3}, {3, 5, 5}, {4, 5, 10}, {5, 5, 10}, {6, 5, 15}, {7, 5, 20}};
    for (const auto& c : cases)
    {
        TBitmap source;
        source.SetPixelFormat(c.format);
        source.SetWidth(c.width);
        source.SetHeight(3);
        uint8_t* row;
        int32_t pitch;
        uint8_t* p = source.Lock(0, &row, &pitch);
        ASSERT_NE(p, nullptr);
        // Marks the last pixel byte, which arrives only if the whole block is copied.
        p[c.pitch * 3 - 1] = 0x5A;
        TBitmap copy;
        copy.Assign(&source);
        EXPECT_EQ(copy.GetPixelFormat(), c.format);
        EXPECT_EQ(copy.GetWidth(), c.width);
        EXPECT_EQ(copy.GetHeight(), 3);
        EXPECT_EQ(copy.GetPitch(), c.pitch);
        // From -1, one step for each of the two changes gives 1.
        EXPECT_EQ(copy.GetChangeCount(), 1) << "the free and the copy";
        ASSERT_NE(copy.GetBlock(), source.GetBlock());
        EXPECT_EQ(copy.GetBlock()[52 + c.pitch * 3 - 1], 0x5A);
        // Freeing the target first would destroy the source here, so the marker must still be
        // found afterwards.
        copy.Assign(&copy);
        ASSERT_NE(copy.GetBlock(), nullptr) << "a self-assignment keeps the pixels";
        EXPECT_EQ(copy.GetBlock()[52 + c.pitch * 3 - 1], 0x5A);
    }
    // An empty source leaves an empty copy with the source's size.
    TBitmap empty, target;
    empty.SetWidth(4);
    empty.SetHeight(2);
    target.Assign(&empty);
    EXPECT_EQ(target.GetBlock(), nullptr);
    EXPECT_EQ(target.GetWidth(), 4);
    target.Assign(nullptr);
    EXPECT_EQ(target.GetBlock(), nullptr);
}

// Builds a block with the header fields these tests need: pixel offset at byte 8, width at 16,
// height at 20 and bits per pixel at 26. Other bytes stay as allocated, and size must be at least
// 28. AttachBlock takes the block over, even when it refuses it.
uint8_t* Block(int32_t size, int32_t offset, int32_t width, int32_t height, uint16_t bits = 32)
{
    uint8_t* b = (uint8_t*)MemMgr_Alloc((size_t)size);
    memcpy(b + 8, &offset, 4);
    memcpy(b + 16, &width, 4);
    memcpy(b + 20, &height, 4);
    memcpy(b + 26, &bits, 2);
    return b;
}

TEST_F(Bitmap, AttachBlockBelievesTheHeaderOnlyWithinTheBlock)
{
    testgame::ConsoleLines console;
    TBitmap t;
    // This one setter moves the change counter from -1 to 0, so the 0 expected below means that
    // attaching does not count.
    t.SetWidth(1);
    // 3 x 2 pixels of 4 bytes fill the 24 bytes exactly. The header's 8 bits per pixel are
    // ignored.
    ASSERT_TRUE(t.AttachBlock(Block(52 + 24, 52, 3, 2, 8), 52 + 24));
    EXPECT_EQ(t.GetPixelFormat(), 7) << "attached blocks are 32-bit";
    EXPECT_EQ(t.GetWidth(), 3);
    EXPECT_EQ(t.GetHeight(), 2);
    EXPECT_EQ(t.GetPitch(), 12);
    EXPECT_EQ(t.GetChangeCount(), 0) << "untouched";
    uint8_t* row;
    int32_t pitch;
    EXPECT_EQ(t.Lock(1, &row, &pitch), t.GetBlock() + 52);

    // Headers that lie: each block is refused (and freed), the bitmap keeps what it had.
    struct
    {
        // In turn: 3 rows need 36 bytes of 24; an offset of 56 leaves 4 bytes too few; a negative
        // offset, width and height; a block shorter than the 52-byte header; and a width and an
        // offset so large that adding or multiplying them overflows an int.
        int32_t size, offset, width, height;
    } lies[] = {{52 + 24, 52, 3, 3}, {52 + 24, 56, 3, 2}, {52 + 24, -4, 3, 2}, {52 + 24, 52, -3, 2},
                {52 + 24, 52, 3, -2}, {40, 0, 0, 0},     {52, 52, INT_MAX, 2}, {52 + 24, INT_MAX, 3, 2}};
    const uint8_t* kept = t.GetBlock();
    for (const auto& c : lies)
    {
        EXPECT_FALSE(t.AttachBlock(Block(c.size, c.offset, c.width, c.height), c.size)) << c.size << " " << c.offset;
        EXPECT_EQ(t.GetBlock(), kept);
        EXPECT_EQ(t.GetWidth(), 3);
    }
    EXPECT_FALSE(t.AttachBlock(nullptr, 100));
    // Reading the lie's pixels would run past the block.
    TBitmap fresh;
    // 40 rows of 12 bytes claim 480 where 24 exist. The refusal leaves no block behind, so the
    // conversion that follows has nothing to read.
    EXPECT_FALSE(fresh.AttachBlock(Block(52 + 24, 52, 3, 40), 52 + 24));
    CBitmap32 read;
    read.FromTBitmap32(&fresh, true, true);
    EXPECT_FALSE(read.IsValid());
    ASSERT_FALSE(console.lines.empty());
    EXPECT_EQ(console.lines[0], "TBitmap::AttachBlock - the block's header does not match its size");

    // Assign reads the header of its source the same way: the lie gives an empty copy.
    TBitmap liar;
    // The block is honest when attached, and its height is changed in place afterwards. Assign
    // must therefore check the header again: 100 rows would need 1200 bytes. Unlike the copy of an
    // empty source, this one does not take over the size.
    ASSERT_TRUE(liar.AttachBlock(Block(52 + 24, 52, 3, 2), 52 + 24));
    uint8_t* header = const_cast<uint8_t*>(liar.GetBlock());
    int32_t tall = 100;
    memcpy(header + 20, &tall, 4);
    TBitmap copy;
    copy.Assign(&liar);
    EXPECT_EQ(copy.GetBlock(), nullptr);
    EXPECT_EQ(copy.GetWidth(), 0);
    EXPECT_EQ(copy.GetHeight(), 0);
}

TEST_F(Bitmap, TBitmapListHandsOutOneFrameCopy)
{
    uint32_t pixels[6] = {1, 2, 3, 4, 5, 6};
    TBitmapList list(pixels, 3, 2);
    EXPECT_EQ(list.IsPreCut(), 0);
    EXPECT_EQ(list.GetFrameCount(), 1);
    // With one frame, 0 is the only valid index; others give null.
    EXPECT_EQ(list.GetFrame(1), nullptr);
    EXPECT_EQ(list.GetFrame(-1), nullptr);
    // The caller owns the returned frame, which holds its own copy of the pixels behind a new
    // 52-byte header.
    std::unique_ptr<IBitmap> frame(list.GetFrame(0));
    ASSERT_TRUE(frame);
    TBitmap* t = static_cast<TBitmap*>(frame.get());
    EXPECT_EQ(t->GetWidth(), 3);
    EXPECT_EQ(t->GetHeight(), 2);
    EXPECT_EQ(t->GetPixelFormat(), 7);
    // Same count as a newly made bitmap, although the frame already has a size and pixels.
    EXPECT_EQ(t->GetChangeCount(), -1);
    EXPECT_EQ(t->GetBlockSize(), 52 + 24);
    uint16_t bits;
    memcpy(&bits, t->GetBlock() + 26, 2);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(memcmp(t->GetBlock() + 52, pixels, 24), 0);

    // The constructor accepts bad sizes and null pixels; it is GetFrame that answers them with
    // null.
    for (auto [w, h] : {std::pair{0, 2}, {3, -1}, {INT_MAX, 4}})
        EXPECT_EQ(TBitmapList(pixels, w, h).GetFrame(0), nullptr) << w << "x" << h;
    EXPECT_EQ(TBitmapList(nullptr, 3, 2).GetFrame(0), nullptr);
}
} // namespace
