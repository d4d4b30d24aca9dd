// Instance bounding boxes in both collision modes and the shape tests against a
// point, a rectangle, an ellipse, a line and another instance, with their oriented
// (rotated rectangle) refinements and the precise masks, over instances of an
// assembled game whose sprites it declares.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Sprites: 0 a 16 x 16 box, origin 0; 1 a 32 x 16 box (0..31 x 0..15), origin 0;
// 2 a 16 x 16 rotated-rectangle mask with its origin at the centre; 3 as 0 but
// precise with a solid mask; 4 as 0 without frames; 5 a nine-slice sprite of 22 x 13
// with origin (2, 3), whose stretched extents are (-2, -3, 20, 10) times the scales;
// 6 a precise 4 x 4 sprite whose only solid pixels are its diagonal.
const char* kGame = R"(
.texture raw 4 4 0xFFFFFFFF 0 0 0  0 0xFFFFFFFF 0 0  0 0 0xFFFFFFFF 0  0 0 0 0xFFFFFFFF
.tpage 0
.spriteasset "box" width=16 height=16 frames=1 bbox=full collision=rect
.spriteasset "wide" width=32 height=16 frames=1 bbox=full collision=rect
.spriteasset "turned" width=16 height=16 frames=1 bbox=full collision=rotated xorigin=8 yorigin=8
.spriteasset "solid" width=16 height=16 frames=1 bbox=full collision=precise masks=solid
.spriteasset "empty" width=16 height=16 frames=0 bbox=full collision=rect
.spriteasset "nine" width=22 height=13 frames=1 bbox=full collision=rect xorigin=2 yorigin=3
.nineslice 4 4 4 4 1 0 0 0 0 0
.spriteasset "diagonal" 0 bbox=full collision=precise
.object Thing
.endobject
.rooms 0
.room Field width=200 height=200
.endroom
)";

class InstanceCollision : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_savedRoom = g_CurrentRoom;
        m_savedCompat = g_Options.collisionCompatibility;
        m_game = new testgame::Game(kGame);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        Run_SetCurrentRoom(Room_GetByIndex(0));
    }
    void TearDown() override
    {
        Run_SetCurrentRoom(m_savedRoom);
        delete m_game;
        g_Options.collisionCompatibility = m_savedCompat;
    }
    static CInstance* Make(int32_t sprite, float x, float y)
    {
        CInstance* i = Instance_Create(0, -1);
        i->SetSpriteIndex(sprite);
        i->SetPosition(x, y);
        return i;
    }
    static void Box(CInstance* i, float* out)
    {
        i->ComputeBoundingBox(false);
        for (int k = 0; k < 4; ++k)
            out[k] = i->i_bbox[k];
    }
    testgame::Game* m_game = nullptr;
    CRoom* m_savedRoom = nullptr;
    bool m_savedCompat = false;
};

TEST_F(InstanceCollision, BoxesInBothModes)
{
    struct Case
    {
        const char* what;
        int32_t sprite;
        float x, y, xscale, angle;
        float normal[4], compat[4];
        float tolerance;
    };
    const Case cases[] = {
        {"16 x 16 at (10, 10)", 0, 10, 10, 1, 0, {10, 10, 26, 26}, {10, 10, 25, 25}, 0},
        {"negative xscale swaps", 0, 10, 10, -1, 0, {-6, 10, 10, 26}, {-6, 10, 9, 25}, 0},
        {"90 degrees: above the position", 1, 0, 0, 1, 90, {0, -32, 16, 0}, {0, -32, 15, -1}, 1e-4f},
        {"no sprite: the point", -1, 5, 7, 1, 0, {5, 7, 5, 7}, {5, 7, 5, 7}, 0},
        {"fractional edges round in the mode",
         0,
         10.4f,
         10,
         1,
         0,
         {10.4f, 10, 26.4f, 26},
         {10, 10, 25, 25},
         1e-5f},
        {"halves round to even", 0, 10.5f, 11.5f, 1, 0, {10.5f, 11.5f, 26.5f, 27.5f}, {10, 12, 25, 27}, 0},
        // The stretched box is never rounded; compatibility mode takes the sprite's
        // own unit off its right and bottom.
        {"nine-slice: extents, never rounded", 5, 10, 10, 2, 0, {6, 7, 50, 20}, {6, 7, 49, 19}, 0},
    };
    for (const Case& c : cases)
        for (int mode = 0; mode < 2; ++mode)
        {
            g_Options.collisionCompatibility = mode == 1;
            CInstance* i = Make(c.sprite, c.x, c.y);
            i->SetImageXScale(c.xscale);
            i->SetImageAngle(c.angle);
            float b[4];
            Box(i, b);
            const float* want = mode ? c.compat : c.normal;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(b[k], want[k], c.tolerance) << c.what << " mode " << mode << " edge " << k;
            EXPECT_LE(b[0], b[2]) << c.what;
            EXPECT_EQ(i->m_Instflags & INSTANCE_BBOX_DIRTY, 0u);
        }
}

TEST_F(InstanceCollision, PreciseFlagFollowsTheMaskAndTheMaskWins)
{
    CInstance* i = Make(0, 0, 0);
    i->ComputeBoundingBox(false);
    EXPECT_EQ(i->m_Instflags & INSTANCE_PRECISE, 0u);
    i->SetMaskIndex(3); // the mask, not the sprite, shapes the box
    i->ComputeBoundingBox(false);
    EXPECT_NE(i->m_Instflags & INSTANCE_PRECISE, 0u);
    i->SetSpriteIndex(1);
    i->ComputeBoundingBox(false);
    EXPECT_EQ(i->i_bbox[2], 16); // still the 16-wide mask
}

TEST_F(InstanceCollision, InvalidBoundIsReported)
{
    CInstance* i = Make(0, 0, 0);
    i->SetPosition(NAN, 0);
    i->ComputeBoundingBox(true);
    const std::string last = g_pLastErrorText ? g_pLastErrorText->Text() : "";
    EXPECT_NE(last.find("Attempting to set Instance id " + std::to_string(i->i_id) +
                        " with Object Index 0 (Thing)"),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("with invalid bound top"), std::string::npos) << last;
}

// Point, rectangle and line tests at the box's edges: the right and bottom edges
// are exclusive normally and one unit further out in compatibility mode.
TEST_F(InstanceCollision, EdgesOfTheBox)
{
    struct Case
    {
        const char* what;
        char shape; // p point, r rectangle, l line
        float x1, y1, x2, y2;
        bool normal, compat;
    };
    const Case cases[] = {
        {"point inside", 'p', 10, 10, 0, 0, true, true},
        {"point at 25", 'p', 25, 10, 0, 0, true, true},
        {"point at 25.5", 'p', 25.5f, 10, 0, 0, true, true},
        {"point at 26", 'p', 26, 10, 0, 0, false, false},
        {"point left of the box", 'p', 9.99f, 10, 0, 0, false, false},
        {"rectangle from 25", 'r', 25, 12, 30, 20, true, true},
        {"rectangle from 26", 'r', 26, 12, 30, 20, false, false},
        {"rectangle covering no pixel centre", 'r', 25.6f, 12, 30, 20, false, true},
        {"rectangle reversed corners", 'r', 30, 20, 20, 12, true, true},
        {"line through the box", 'l', 0, 0, 40, 40, true, true},
        {"line below the box", 'l', 0, 30, 40, 30, false, false},
        {"vertical line at 25", 'l', 25, 0, 25, 40, true, true},
        {"vertical line at 26", 'l', 26, 0, 26, 40, false, false},
        {"line ending left of the box", 'l', 0, 12, 9, 12, false, false},
    };
    for (int mode = 0; mode < 2; ++mode)
    {
        g_Options.collisionCompatibility = mode == 1;
        CInstance* i = Make(0, 10, 10);
        for (const Case& c : cases)
        {
            bool got = false;
            switch (c.shape)
            {
            case 'p': got = i->CollisionPoint(false, c.x1, c.y1); break;
            case 'r': got = i->CollisionRectangle(false, c.x1, c.y1, c.x2, c.y2); break;
            default: got = i->CollisionLine(false, c.x1, c.y1, c.x2, c.y2); break;
            }
            EXPECT_EQ(got, mode ? c.compat : c.normal) << c.what << " mode " << mode;
        }
    }
}

TEST_F(InstanceCollision, EllipseNeedsACornerInsideWhenItsCentreIsOff)
{
    CInstance* i = Make(0, 10, 10); // box (10, 10, 26, 26)
    EXPECT_TRUE(i->CollisionEllipse(false, 12, 12, 20, 20));
    EXPECT_TRUE(i->CollisionEllipse(false, 24, 24, 34, 34));  // corner (26, 26) is inside
    EXPECT_FALSE(i->CollisionEllipse(false, 25, 25, 37, 37)); // boxes meet, the curve passes the corner
    EXPECT_TRUE(i->CollisionEllipse(false, 0, 12, 40, 20));   // centre inside in y
    EXPECT_FALSE(i->CollisionEllipse(false, 30, 30, 40, 40));
    // Flat in one direction (both y round alike): the rectangle test, with its
    // pixel-centre rule.
    EXPECT_FALSE(i->CollisionEllipse(false, 12, 15, 20, 15.2f));
    EXPECT_TRUE(i->CollisionEllipse(false, 12, 15.5f, 20, 16.5f));

    const float rect[4] = {0, 0, 10, 20};
    EXPECT_TRUE(Ellipse_ContainsPoint(rect, 5, 0));
    EXPECT_TRUE(Ellipse_ContainsPoint(rect, 10, 10));
    EXPECT_FALSE(Ellipse_ContainsPoint(rect, 9, 2));
}

TEST_F(InstanceCollision, InstancesMeetOnOverlapOnly)
{
    for (int mode = 0; mode < 2; ++mode)
    {
        g_Options.collisionCompatibility = mode == 1;
        CInstance* a = Make(0, 10, 10);
        CInstance* touching = Make(0, 26, 10);
        CInstance* overlapping = Make(0, 25, 10);
        CInstance* bare = Make(-1, 15, 15); // no mask: inside a's box yet never met
        EXPECT_FALSE(a->CollisionInstance(touching, true)) << mode;
        EXPECT_FALSE(touching->CollisionInstance(a, true)) << mode;
        EXPECT_TRUE(a->CollisionInstance(overlapping, true)) << mode;
        EXPECT_FALSE(a->CollisionInstance(a, true));
        EXPECT_FALSE(a->CollisionInstance(bare, true));
        EXPECT_FALSE(a->CollisionPoint(false, 40, 40));
        EXPECT_FALSE(bare->CollisionPoint(false, 15, 15));
        overlapping->m_Instflags |= INSTANCE_DEAD;
        EXPECT_FALSE(a->CollisionInstance(overlapping, true));
        EXPECT_FALSE(overlapping->CollisionPoint(false, 30, 12));
        CInstance* frameless = Make(4, 10, 10);
        EXPECT_FALSE(frameless->CollisionPoint(false, 12, 12));
        EXPECT_FALSE(a->CollisionInstance(frameless, true));
    }
}

// A 16 x 16 rotated-rectangle mask turned 45 degrees about its centre at (50, 50): a
// diamond reaching 11.3 from the centre. The box's corners lie outside it.
TEST_F(InstanceCollision, RotatedMasksUseTheOrientedBox)
{
    CInstance* d = Make(2, 50, 50);
    d->SetImageAngle(45);
    d->ComputeBoundingBox(false);
    EXPECT_NEAR(d->i_bbox[0], 50 - 8 * std::sqrt(2.0f), 1e-3);
    OrientedBox ob;
    d->GetOrientedBox(&ob);
    EXPECT_NEAR(ob.x[0], 50 - 8 * std::sqrt(2.0f), 1e-3); // (left, top) turned to the far left
    EXPECT_NEAR(ob.y[0], 50, 1e-3);

    EXPECT_FALSE(d->CollisionPoint(false, 40, 40));
    EXPECT_TRUE(d->CollisionPoint(false, 50, 40));
    EXPECT_FALSE(d->CollisionRectangle(false, 38, 38, 42, 42));
    EXPECT_TRUE(d->CollisionRectangle(false, 38, 48, 42, 52));
    EXPECT_FALSE(d->CollisionLine(false, 38, 44, 44, 38));
    EXPECT_TRUE(d->CollisionLine(false, 38, 50, 62, 50));
    EXPECT_FALSE(d->CollisionEllipse(false, 38, 38, 42, 42));
    EXPECT_TRUE(d->CollisionEllipse(false, 46, 46, 54, 54));

    CInstance* corner = Make(0, 24, 24); // box (24, 24, 40, 40) covers d's box corner only
    EXPECT_FALSE(d->CollisionInstance(corner, true));
    EXPECT_FALSE(corner->CollisionInstance(d, true));
    corner->SetPosition(30, 42);
    EXPECT_TRUE(corner->CollisionInstance(d, true));

    // A precise mask, turned, is also held to its oriented box: turned about its
    // top-left origin it spans (50..72.6, 38.7..61.3), and (36, 26)'s box meets only
    // the empty corner of that box.
    CInstance* p = Make(3, 50, 50);
    p->SetImageAngle(45);
    corner->SetPosition(36, 26);
    EXPECT_FALSE(corner->CollisionInstance(p, true));
    corner->SetPosition(40, 36);
    EXPECT_TRUE(corner->CollisionInstance(p, true));
}

// A precise sprite collides by its pixels, not its box: the diagonal sprite at
// (10, 10) has the box (10, 10, 14, 14) but only the pixels (k, k) are solid.
TEST_F(InstanceCollision, PreciseMasksAnswerByTheirPixels)
{
    for (int mode = 0; mode < 2; ++mode)
    {
        g_Options.collisionCompatibility = mode == 1;
        CInstance* p = Make(6, 10, 10);
        EXPECT_TRUE(p->CollisionPoint(true, 10.5f, 10.5f)) << mode;
        EXPECT_TRUE(p->CollisionPoint(true, 13.4f, 13.4f)) << mode;
        EXPECT_FALSE(p->CollisionPoint(true, 11.5f, 10.5f)) << mode;
        EXPECT_TRUE(p->CollisionPoint(false, 11.5f, 10.5f)) << mode; // not precise: the box
        EXPECT_TRUE(p->CollisionLine(true, 10, 10.5f, 14, 10.5f)) << mode;
        EXPECT_FALSE(p->CollisionLine(true, 11, 10.5f, 14, 10.5f)) << mode;
        EXPECT_TRUE(p->CollisionEllipse(true, 9, 9, 12, 12)) << mode;
        EXPECT_FALSE(p->CollisionEllipse(true, 12, 9, 15, 11)) << mode;
        // Instances: the same sprite one pixel to the right meets no solid pixel.
        CInstance* q = Make(6, 11, 10);
        EXPECT_FALSE(p->CollisionInstance(q, true)) << mode;
        q->SetPosition(10, 10);
        EXPECT_TRUE(p->CollisionInstance(q, true)) << mode;
        // Against a plain box the precise side still decides.
        CInstance* b = Make(0, 12, -5); // meets only the clear pixels (2, 0) and (3, 0)
        EXPECT_FALSE(b->CollisionInstance(p, true)) << mode;
        b->SetPosition(12, -3);
        EXPECT_TRUE(b->CollisionInstance(p, true)) << mode;
    }
    g_Options.collisionCompatibility = false;
    EXPECT_FALSE(Make(6, 10, 10)->CollisionRectangle(true, 12.2f, 10.2f, 13.8f, 11.8f));
    EXPECT_TRUE(Make(6, 10, 10)->CollisionRectangle(true, 11.2f, 11.2f, 11.8f, 11.8f));
}

TEST_F(InstanceCollision, OrientedBoxHelpers)
{
    const OrientedBox square{{0, 10, 10, 0}, {0, 0, 10, 10}};
    const OrientedBox diamond{{20, 25, 20, 15}, {0, 5, 10, 5}};
    EXPECT_FALSE(OBB_Overlap(square, diamond));
    const OrientedBox near{{12, 17, 12, 7}, {0, 5, 10, 5}};
    EXPECT_TRUE(OBB_Overlap(square, near));
    EXPECT_TRUE(OBB_ContainsPoint(diamond, 20, 5));
    EXPECT_FALSE(OBB_ContainsPoint(diamond, 16, 1));
    EXPECT_TRUE(OBB_OverlapSegment(diamond, 10, 5, 30, 5));
    EXPECT_FALSE(OBB_OverlapSegment(diamond, 14, 0, 16, 2));
    // An ellipse of half sizes 10 x 2 centred left of the diamond reaches it only
    // because it is wide.
    EXPECT_TRUE(OBB_OverlapEllipse(diamond, 6, 5, 10, 2));
    EXPECT_FALSE(OBB_OverlapEllipse(diamond, 6, 5, 2, 2));
    // A degenerate box (zero scale) does not poison the test with NaN.
    const OrientedBox dot{{5, 5, 5, 5}, {5, 5, 5, 5}};
    EXPECT_TRUE(OBB_Overlap(square, dot));
    EXPECT_FALSE(OBB_Overlap(diamond, dot));
}
} // namespace
