// The vertex batch and the first primitives: pixel-exact rectangles and lines
// against images built pixel by pixel here, draw-call sharing and splitting,
// strip joins, refused layouts, the shapes built from them and the colour
// helpers.
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Support/Support_Colour.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Platform/PlatformTestSupport.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Runner/Runner_Main.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using GraphicsTest::Device;

class Batch : public Device
{
  protected:
    void SetUp() override
    {
        Device::SetUp();
        if (IsSkipped()) return;
        g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 1.0f;
        g_GR_TargetNudge = 1.0f;
        GR_SetDrawAlpha(1.0);
        GR_ClearScreen(0xFF000000);
        // The block only grows, by powers of two, and the first overflows of a
        // run flush early: start from a block that holds every batch here.
        GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 36, 4096);
        GR_Batch_Reset();
    }
    void TearDown() override
    {
        GR_Batch_Flush();
        g_GR_CornerMarking = 0;
        Device::TearDown();
    }
};

TEST_F(Batch, FilledRectanglesCoverExactlyTheirPixels)
{
    struct Case
    {
        float offset, x1, y1, x2, y2;
        int left, top, right, bottom; // inclusive pixel bounds
    } cases[] = {
        {1.0f, 3, 2, 9, 5, 3, 2, 9, 5},   // offsets 1: both end pixels
        {0.0f, 3, 2, 9, 5, 3, 2, 8, 4},   // offsets 0: the far edge is left out
        {1.0f, 9, 5, 3, 2, 4, 3, 8, 4},   // the offsets go to the second corner only
        {1.0f, 0, 0, 15, 7, 0, 0, 15, 7}, // the whole frame
    };
    const uint32_t colour = GR_MakeColour(200, 100, 50);
    for (const Case& c : cases)
    {
        GR_ClearScreen(0xFF000000);
        g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = c.offset;
        GR_SetDrawColour(colour);
        GR_DrawRectangle(false, c.x1, c.y1, c.x2, c.y2);
        GR_Batch_Flush();
        std::vector<uint8_t> frame = Frame();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
                ASSERT_EQ(Pixel(frame, x, y), inside ? 0xFF3264C8u : 0xFF000000u)
                    << "rect " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2 << " offset " << c.offset
                    << " pixel " << x << "," << y;
            }
    }
}

TEST_F(Batch, CornerColoursAndTrianglesReachTheirPixels)
{
    GR_DrawRectangleColour(0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF, false, 0, 0, 0, 0);
    GR_SetDrawColour(0x00FF00);
    GR_DrawTriangle(false, 4, 0, 12, 0, 4, 7);
    GR_Batch_Flush();
    std::vector<uint8_t> frame = Frame();
    // A one-pixel rectangle takes its top-left corner's colour at the pixel centre
    // blended towards the others: it is lit, and nothing around it is.
    EXPECT_NE(Pixel(frame, 0, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(frame, 1, 0), 0xFF000000u);
    EXPECT_EQ(Pixel(frame, 0, 1), 0xFF000000u);
    // The triangle: its right-angle corner is filled, the far side is not.
    EXPECT_EQ(Pixel(frame, 5, 1), 0xFF00FF00u);
    EXPECT_EQ(Pixel(frame, 12, 6), 0xFF000000u);
}

TEST_F(Batch, PointsAndLinesLightTheirPixels)
{
    g_GR_PrimitiveOffsetX = g_GR_PrimitiveOffsetY = 0.0f;
    g_GR_TargetNudge = 0.0f;
    GR_SetDrawColour(0xFFFFFF);
    GR_DrawLine(2.0f, 3.5f, 10.0f, 3.5f);
    GR_Batch_Flush();
    std::vector<uint8_t> frame = Frame();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            bool lit = y == 3 && x >= 2 && x < 10; // the end point is left out
            ASSERT_EQ(Pixel(frame, x, y), lit ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
    // A point at a pixel centre lights exactly that pixel, in its colour with the draw alpha.
    GR_ClearScreen(0xFF000000);
    GR_DrawPointColour(0x00FF00, 13.5f, 6.5f);
    GR_Batch_Flush();
    frame = Frame();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(Pixel(frame, x, y), x == 13 && y == 6 ? 0xFF00FF00u : 0xFF000000u)
                << "point " << x << "," << y;
    // A wide line is a quad of the width across the line; a zero-length one draws nothing.
    GR_ClearScreen(0xFF000000);
    GR_DrawLineWidth(2.0f, 4.0f, 10.0f, 4.0f, 2.0f);
    GR_DrawLineWidth(12.0f, 1.0f, 12.0f, 1.0f, 4.0f);
    EXPECT_EQ(GR_Batch_PendingVertices(), 6);
    GR_Batch_Flush();
    frame = Frame();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            bool lit = (y == 3 || y == 4) && x >= 2 && x < 10;
            ASSERT_EQ(Pixel(frame, x, y), lit ? 0xFFFFFFFFu : 0xFF000000u) << "wide " << x << "," << y;
        }
}

TEST_F(Batch, SameTextureQuadsShareOneDrawCallUntilAStateChanges)
{
    GR_SetDrawColour(0xFFFFFF);
    GR_SetDrawAlpha(0.5);
    g_States.SetRenderState(RS_AlphaBlendEnable, 0);
    GR_Batch_Flush();
    uint64_t before = GR_Batch_DrawCallCount();
    for (int i = 0; i < 10; ++i)
        GR_DrawRectangle(false, (float)i, 0, (float)i, 0);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCallCount() - before, 1u);

    // Blending on between the 5th and the 6th: two calls, the first five
    // unblended (alpha written as is), the last five blended over black.
    before = GR_Batch_DrawCallCount();
    for (int i = 0; i < 10; ++i)
    {
        if (i == 5) g_States.SetBlendMode(0);
        if (i == 5) g_States.SetRenderState(RS_AlphaBlendEnable, 1);
        GR_DrawRectangle(false, (float)i, 2, (float)i, 2);
    }
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCallCount() - before, 2u);
    std::vector<uint8_t> frame = Frame();
    for (int i = 0; i < 10; ++i)
    {
        uint32_t red = Pixel(frame, i, 2) & 0xFF;
        if (i < 5)
            EXPECT_EQ(red, 255u) << i;
        else
            EXPECT_NEAR((int)red, 127, 1) << i;
    }
    g_States.SetRenderState(RS_AlphaBlendEnable, 0);
}

TEST_F(Batch, KindsThatCannotBeMergedStartTheirOwnCall)
{
    struct Case
    {
        int kind, perReservation;
        uint64_t calls;
    } cases[] = {{3, 3, 3}, {6, 3, 3}, {4, 3, 1}, {2, 2, 1}, {5, 4, 1}};
    for (const Case& c : cases)
    {
        GR_Batch_Flush();
        uint64_t before = GR_Batch_DrawCallCount();
        for (int i = 0; i < 3; ++i)
        {
            void* v = GR_Batch_Alloc(c.kind, Graphics::WhiteCTexture(), 16, c.perReservation);
            ASSERT_NE(v, nullptr);
            memset(v, 0, (size_t)c.perReservation * 16);
        }
        GR_Batch_Flush();
        EXPECT_EQ(GR_Batch_DrawCallCount() - before, c.calls) << "kind " << c.kind;
    }
}

TEST_F(Batch, TriangleStripsAreJoinedWithDegenerateVertices)
{
    struct V
    {
        float x, y, z;
        uint32_t c;
    };
    auto strip = [](int n, float base)
    {
        V* v = (V*)GR_Batch_Alloc(5, Graphics::WhiteCTexture(), 16, n);
        for (int i = 0; i < n; ++i)
            v[i] = V{base + (float)i, 0, 0, 0xFF000000u | (uint32_t)(base + (float)i)};
        return v;
    };
    // 4 + 2 join vertices + 4; the join completes when the next strip arrives.
    GR_Batch_Flush();
    strip(4, 0);
    strip(4, 10);
    EXPECT_EQ(GR_Batch_PendingVertices(), 10);
    V* third = strip(4, 20);
    V* block = third - 12; // 10 + 2 more join vertices before the third strip
    EXPECT_EQ(GR_Batch_PendingVertices(), 16);
    EXPECT_EQ(block[4].x, block[3].x); // the last vertex of the first strip
    EXPECT_EQ(block[5].x, block[6].x); // the first vertex of the second
    EXPECT_EQ(block[6].x, 10.0f);
    GR_Batch_Flush();
    // After an odd strip of 3, the next starts after 3 join vertices.
    strip(3, 0);
    strip(4, 10);
    EXPECT_EQ(GR_Batch_PendingVertices(), 10);
    V* last = strip(1, 30);
    block = last - 12;
    EXPECT_EQ(GR_Batch_PendingVertices(), 13);
    EXPECT_EQ(block[3].x, block[2].x);
    EXPECT_EQ(block[4].x, 10.0f);
    EXPECT_EQ(block[5].x, 10.0f);
    EXPECT_EQ(block[6].x, 10.0f);
    GR_Batch_Flush();
    // A strip given back before it was written takes its join vertices with it.
    strip(4, 0);
    GR_Batch_Alloc(5, Graphics::WhiteCTexture(), 16, 4);
    GR_Batch_Unreserve(4);
    strip(4, 10);
    EXPECT_EQ(GR_Batch_PendingVertices(), 10); // 4, a fresh join of 2, 4
    GR_Batch_Flush();
    strip(4, 0);
    GR_Batch_Alloc(5, Graphics::WhiteCTexture(), 16, 0);
    EXPECT_EQ(GR_Batch_PendingVertices(), 4);
}

TEST_F(Batch, AfterAnOverflowTheSameBatchFitsTheNextFrame)
{
    // From an empty block: each overflow grows it to hold the whole batch,
    // so a repeated frame soon needs a single draw call.
    GR_Batch_Shutdown();
    GR_SetDrawColour(0xFFFFFF);
    uint64_t calls = 0;
    for (int frame = 0; frame < 12 && calls != 1; ++frame)
    {
        uint64_t before = GR_Batch_DrawCallCount();
        for (int i = 0; i < 40; ++i)
            GR_DrawRectangle(false, (float)(i % 16), 0, (float)(i % 16), 0);
        GR_Batch_Flush();
        calls = GR_Batch_DrawCallCount() - before;
    }
    EXPECT_EQ(calls, 1u);
}

TEST_F(Batch, UnknownVertexFormatIsRefusedAndDrawsNothing)
{
    PlatformTest::ConsoleCapture console;
    GR_DrawRectangle(false, 0, 0, 3, 3); // pending: flushed by the refused reservation
    uint64_t before = GR_Batch_DrawCallCount();
    EXPECT_EQ(GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 0x1000005, 3), nullptr);
    EXPECT_TRUE(console.Contains("Invalid vertex format: 0x1000005\n"));
    EXPECT_EQ(GR_Batch_PendingVertices(), 0);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCallCount() - before, 1u); // only the rectangle
    EXPECT_EQ(GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 0, 3), nullptr);
}

TEST_F(Batch, UnreserveGivesBackOnlyTheLastReservation)
{
    GR_Batch_Flush();
    ASSERT_NE(GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 24, 6), nullptr);
    ASSERT_NE(GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 24, 6), nullptr);
    GR_Batch_Unreserve(4);
    EXPECT_EQ(GR_Batch_PendingVertices(), 8);
    GR_Batch_Unreserve(100);
    EXPECT_EQ(GR_Batch_PendingVertices(), 6);
    GR_Batch_Reset();
    EXPECT_EQ(GR_Batch_PendingVertices(), 0);
}

TEST_F(Batch, LargeReservationsGrowTheBlock)
{
    GR_Batch_Flush();
    void* v = GR_Batch_Alloc(4, Graphics::WhiteCTexture(), 36, GR_Batch_GetMaxVertices());
    ASSERT_NE(v, nullptr);
    memset(v, 0, (size_t)GR_Batch_GetMaxVertices() * 36); // the whole room is writable
    GR_Batch_Reset();
    EXPECT_EQ(GR_Batch_GetMaxBytes(), 0x90000);
}

TEST_F(Batch, CirclesFollowThePrecisionAndFillTheirMiddle)
{
    struct Case
    {
        int asked, segments;
    } cases[] = {{6, 4}, {70, 64}, {30, 28}, {2, 4}, {24, 24}};
    for (const Case& c : cases)
    {
        GR_SetCirclePrecision(c.asked);
        EXPECT_EQ(GR_GetCirclePrecision(), c.segments) << c.asked;
        GR_Batch_Flush();
        GR_DrawCircle(false, 8, 4, 3);
        EXPECT_EQ(GR_Batch_PendingVertices(), 3 * c.segments) << c.asked;
        GR_Batch_Flush();
        uint64_t before = GR_Batch_DrawCallCount();
        GR_DrawCircle(true, 8, 4, 3); // a line strip: its own call
        EXPECT_EQ(GR_Batch_PendingVertices(), c.segments + 1) << c.asked;
        GR_DrawCircle(true, 8, 4, 2);
        GR_Batch_Flush();
        EXPECT_EQ(GR_Batch_DrawCallCount() - before, 2u);
    }
    GR_ClearScreen(0xFF000000);
    GR_SetDrawColour(0xFFFFFF);
    GR_DrawCircle(false, 7, 3, 3); // centre (8, 4) with the offsets
    GR_Batch_Flush();
    std::vector<uint8_t> frame = Frame();
    EXPECT_EQ(Pixel(frame, 7, 3), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(frame, 8, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(frame, 5, 1), 0xFF000000u); // outside, at the bounding box's corner
    EXPECT_EQ(Pixel(frame, 12, 4), 0xFF000000u);
}

TEST_F(Batch, HealthbarFillsItsShareInTheBlendedColour)
{
    const uint32_t red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000;
    const uint32_t mid = Colour_Merge(red, green, 0.5f);
    struct Case
    {
        double amount;
        int lastFilled; // -1: only the background
        uint32_t colour;
    } cases[] = {
        {50, 7, mid},                             // x2 = 7.5, + offset 1 -> pixels 0..7
        {75, 11, Colour_Merge(mid, green, 0.5f)}, // x2 = 11.25
        {0, -1, 0},
        {150, 15, green},
    };
    for (const Case& c : cases)
    {
        GR_ClearScreen(0xFF000000);
        GR_DrawHealthbar(blue, red, mid, green, 0, true, false, 0, 0, 15, 7, c.amount);
        GR_Batch_Flush();
        std::vector<uint8_t> frame = Frame();
        for (int x = 0; x < W; ++x)
        {
            uint32_t expected = 0xFF000000u | (x <= c.lastFilled ? c.colour : blue);
            ASSERT_EQ(Pixel(frame, x, 3), expected) << c.amount << " at " << x;
        }
    }
}

TEST_F(Batch, RoundRectsArrowsAndButtonsReserveTheirShapes)
{
    GR_SetCirclePrecision(24);
    GR_Batch_Flush();
    GR_DrawRoundRect(false, 1, 1, 12, 6, 4, 4);
    EXPECT_EQ(GR_Batch_PendingVertices(), 3 * (24 + 4));
    GR_Batch_Flush();
    GR_DrawRoundRect(true, 1, 1, 12, 6, 4, 4);
    EXPECT_EQ(GR_Batch_PendingVertices(), 24 + 5);
    GR_Batch_Flush();
    GR_DrawArrow(3, 3, 3, 3, 5); // zero length: nothing
    EXPECT_EQ(GR_Batch_PendingVertices(), 0);
    GR_DrawArrow(0, 3, 10, 3, 4);
    EXPECT_EQ(GR_Batch_PendingVertices(), 3); // the line went to its own batch
    GR_Batch_Flush();
    GR_DrawButton(0, 0, 15, 7, true);
    EXPECT_EQ(GR_Batch_PendingVertices(), 12); // two triangles and the face, one batch
    GR_Batch_Flush();
    std::vector<uint8_t> frame = Frame();
    EXPECT_EQ(Pixel(frame, 1, 1), 0xFFFFFFFFu);  // the light half (the offsets move it by one)
    EXPECT_EQ(Pixel(frame, 14, 6), 0xFF808080u); // the dark half
    EXPECT_EQ(Pixel(frame, 7, 4), GR_GetDrawColour() | 0xFF000000u); // the face
}

TEST(GRColours, HelpersPackRedLowAlphaHigh)
{
    EXPECT_EQ(GR_MakeColour(0x1FF, 0x22, 0x333), 0x3322FFu);
    GR_SetDrawAlpha(2.0);
    GR_SetDrawColour(0xAB123456);
    EXPECT_EQ(GR_GetDrawColour(), 0xFF123456u);
    GR_SetDrawAlpha(0.5);
    EXPECT_EQ(GR_GetDrawColour(), 0x7F123456u);
    GR_SetDrawAlpha(-1.0);
    EXPECT_EQ(GR_GetDrawColour() >> 24, 0u);
    GR_SetDrawAlpha(1.0);
    EXPECT_EQ(Colour_Merge(0x0000FF, 0x00FF00, 0.5f), 0x008080u);
    EXPECT_EQ(Colour_Merge(0xFF0000FF, 0xFF0000FF, 0.0f), 0x0000FFu); // alpha byte 0

    const uint32_t* w = GR_GetVertexColours(0xFFFFFF, 0.5);
    EXPECT_EQ(w[0], 0x7FFFFFFFu);
    EXPECT_EQ(GR_GetVertexColours(0x123456, 2.0)[3], 0xFF123456u);
    g_GR_CornerMarking = 1;
    w = GR_GetVertexColours(0xFFFFFF, 1.0);
    EXPECT_EQ(w[0], 0xFFFEFFFEu);
    EXPECT_EQ(w[1], 0xFFFEFFFFu);
    EXPECT_EQ(w[2], 0xFFFFFFFEu);
    EXPECT_EQ(w[3], 0xFFFFFFFFu);
    g_GR_CornerMarking = 0;
    EXPECT_EQ(GR_GetVertexColours(0xFFFFFF, 1.0)[0], 0xFFFFFFFFu);
}
TEST_F(Batch, UserPrimitivesDrawTheirVerticesWithTheirPage)
{
    // A page of two texels, red then green, stretched over the frame.
    const uint32_t texels[2] = {0xFF0000FFu, 0xFF00FF00u};
    int32_t page = GR_Texture_Create(2, 1, texels, 8, 6, 0);
    ASSERT_GE(page, 0);
    GR_SetDrawColour(0xFFFFFF);
    GR_PrimitiveBegin(5, page);
    GR_PrimitiveVertexTexture(0, 0, 0, 0);
    GR_PrimitiveVertexTexture(W, 0, 1, 0);
    GR_PrimitiveVertexTexture(0, H, 0, 1);
    GR_PrimitiveVertexTextureColour(W, H, 1, 1, 0xFFFFFF, 1.0);
    GR_PrimitiveEnd();
    GR_Batch_Flush();
    auto frame = Frame();
    EXPECT_EQ(Pixel(frame, 2, 4), 0xFF0000FFu);
    EXPECT_EQ(Pixel(frame, 13, 4), 0xFF00FF00u);
    GR_Texture_Free(page);

    // Untextured, in the vertex colours; stored without the primitive offsets.
    GR_ClearScreen(0xFF000000);
    GR_PrimitiveBegin(4, -1);
    GR_PrimitiveVertexColour(0, 0, 0xFF0000, 1.0);
    GR_PrimitiveVertexColour(8, 0, 0xFF0000, 1.0);
    GR_PrimitiveVertexColour(0, 8, 0xFF0000, 1.0);
    GR_PrimitiveEnd();
    GR_Batch_Flush();
    frame = Frame();
    EXPECT_EQ(Pixel(frame, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(frame, 12, 6), 0xFF000000u);

    // Only whole primitives are drawn (a list's incomplete last one is dropped),
    // and vertices past 1001 are ignored.
    struct Case
    {
        int32_t kind, vertices, pending;
    } cases[] = {{4, 2, 0}, {2, 1, 0}, {3, 1, 0}, {6, 2, 0}, {7, 9, 0},       {4, 3, 3},
                 {3, 2, 2}, {4, 5, 3}, {2, 5, 4}, {5, 5, 5}, {1, 1500, 1001}};
    for (const Case& c : cases)
    {
        GR_Batch_Flush();
        GR_PrimitiveBegin(c.kind, -1);
        for (int i = 0; i < c.vertices; ++i)
            GR_PrimitiveVertex(0.5f, 0.5f);
        GR_PrimitiveEnd();
        EXPECT_EQ(GR_Batch_PendingVertices(), c.pending) << "kind " << c.kind << " vertices " << c.vertices;
    }
}

void F_PrimitiveBegin(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    GR_PrimitiveBegin(4, argc > 0 ? (int64_t)RValue_ToReal(&args[0]) : -1);
    r = RValue_Undefined();
}

TEST_F(Batch, AScriptTextureThatNamesNoPageIsRefused)
{
    void (*saved)() = g_RunnerEmbedderBuiltins;
    g_RunnerEmbedderBuiltins = [] { Function_Add("test_primitive_begin", F_PrimitiveBegin, 1, false); };
    const uint32_t texel = 0xFFFFFFFFu;
    int32_t freed = GR_Texture_Create(1, 1, &texel, 4, 6, 0);
    GR_Texture_Free(freed);
    // Only -1 or a live page (or an issued entry) is taken: a page index with no
    // page behind it, a freed one included, is refused like any other number.
    struct Case
    {
        double texture;
        bool refused;
    } cases[] = {{-1, false},   {(double)freed, true}, {5000, true}, {16384, true},
                 {-5, true},    {16385, true},         {1e12, true}};
    for (const Case& c : cases)
    {
        std::string main = ".code main\n    push.d " + std::to_string(c.texture) +
                           "\n    conv.d.v\n    call.i test_primitive_begin 1\n    popnull.v\n    exit.i\n.end\n";
        std::string error = testgame::ErrorOf(main);
        EXPECT_EQ(error.find("Illegal texture supplied.") != std::string::npos, c.refused) << c.texture << ": " << error;
    }
    g_RunnerEmbedderBuiltins = saved;
}
} // namespace
