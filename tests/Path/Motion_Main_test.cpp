// The straight-line and potential-field planners over instances of an assembled
// room (16 x 16 box sprites, solid walls), the marking of grids by instances, and
// the planner builtins called with a self that is no instance.
#include "Files/Collision/CollisionTree.h"
#include "Files/Instance/Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/MotionGrid.h"
#include "Files/Path/Motion_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_State.h"
#include "harness/GameSource.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
const char* kGame = R"(
.spriteasset "box" width=16 height=16 frames=1 bbox=full collision=rect
.object Wall solid=1
.endobject
.object Ball
.endobject
.rooms 0
.room Field width=400 height=400
.endroom
)";
constexpr int32_t WALL = 0, BALL = 1, ALL = -3;

class Planners : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_savedRoom = g_CurrentRoom;
        m_savedCompat = g_Options.collisionCompatibility;
        g_Options.collisionCompatibility = false;
        m_game = new testgame::Game(kGame);
        ASSERT_TRUE(m_game->ok()) << m_game->error();
        Run_SetCurrentRoom(Room_GetByIndex(0));
        CollisionTree_ResetAll();
        g_MotionSettings = MotionSettings{};
    }
    void TearDown() override
    {
        CollisionTree_ResetAll();
        Run_SetCurrentRoom(m_savedRoom);
        MotionGrid_DestroyAll();
        delete m_game;
        g_Options.collisionCompatibility = m_savedCompat;
        g_MotionSettings = MotionSettings{};
    }
    static CInstance* Make(int32_t object, float x, float y)
    {
        CInstance* i = Instance_Create(object, -1);
        i->SetSpriteIndex(0);
        i->SetPosition(x, y);
        return i;
    }
    testgame::Game* m_game = nullptr;
    CRoom* m_savedRoom = nullptr;
    bool m_savedCompat = false;
};

TEST_F(Planners, LinearStepsMoveTowardsTheGoalOrStayWhenBlocked)
{
    CInstance* ball = Make(BALL, 100, 100);
    EXPECT_TRUE(Motion_LinearStep(ball, ALL, false, 100, 100, 5)); // already there
    EXPECT_TRUE(Motion_LinearStep(ball, ALL, false, 102, 100, 5)); // within a step: onto the goal
    EXPECT_EQ(ball->i_x, 102.0f);
    EXPECT_FALSE(Motion_LinearStep(ball, ALL, false, 102, 200, 5));
    EXPECT_EQ(ball->i_y, 105.0f);
    EXPECT_EQ(ball->i_direction, 270.0f);
    // A goal inside a solid wall within one step: reached, without moving.
    Make(WALL, 110, 120);
    EXPECT_TRUE(Motion_LinearStep(ball, ALL, false, 104, 108, 5));
    EXPECT_EQ(ball->i_x, 102.0f);
    EXPECT_EQ(ball->i_y, 105.0f);
    // What blocks: the object named; with -3 any instance (checkall) or the solid ones.
    ball->SetPosition(100, 300);
    Make(BALL, 130, 300);
    EXPECT_FALSE(Motion_LinearStep(ball, BALL, true, 200, 300, 20));
    EXPECT_FALSE(Motion_LinearStep(ball, ALL, true, 200, 300, 20));
    EXPECT_EQ(ball->i_x, 100.0f);
    EXPECT_FALSE(Motion_LinearStep(ball, ALL, false, 200, 300, 20));
    EXPECT_EQ(ball->i_x, 120.0f);
}

TEST_F(Planners, PathsLeaveTheInstanceWhereItWasAndFailIntoWalls)
{
    CInstance* ball = Make(BALL, 20, 20);
    ball->SetDirection(45);
    CPath path;
    ASSERT_TRUE(Motion_LinearPath(ball, &path, 60, 20, 7, ALL, false));
    EXPECT_EQ(path.GetCount(), 7); // 20, 27 .. 55, then the goal
    EXPECT_EQ(path.GetPoint(6).x, 60.0f);
    EXPECT_EQ(ball->i_x, 20.0f);
    EXPECT_EQ(ball->i_direction, 45.0f);
    // Into a wall: false, the instance where it was.
    Make(WALL, 100, 10);
    EXPECT_FALSE(Motion_LinearPath(ball, &path, 200, 20, 7, ALL, false));
    EXPECT_EQ(ball->i_x, 20.0f);
    EXPECT_EQ(ball->i_y, 20.0f);
    EXPECT_EQ(ball->i_direction, 45.0f);
    // A step size of 0 leaves the path untouched.
    const int32_t before = path.GetCount();
    EXPECT_FALSE(Motion_LinearPath(ball, &path, 60, 20, 0, ALL, false));
    EXPECT_EQ(path.GetCount(), before);
    // Round the wall with the potential field.
    ASSERT_TRUE(Motion_PotentialPath(ball, &path, ALL, false, 200, 20, 4, 4));
    EXPECT_EQ(path.GetPoint(path.GetCount() - 1).x, 200.0f);
    EXPECT_EQ(ball->i_x, 20.0f);
    EXPECT_EQ(ball->i_direction, 45.0f);
}

TEST_F(Planners, PotentialStepsTurnAtMostTheMaximumRotation)
{
    Motion_PotentialSettings(false, 0, 0, 0);
    EXPECT_EQ(g_MotionSettings.maxRotation, 1.0f);
    EXPECT_EQ(g_MotionSettings.rotationStep, 1.0f);
    EXPECT_EQ(g_MotionSettings.ahead, 1.0f);
    EXPECT_EQ(g_MotionSettings.onSpot, 0);
    g_MotionSettings = MotionSettings{};
    // A wall across the way: every step turns by 30 degrees at most.
    CInstance* ball = Make(BALL, 20, 100);
    for (float y = 40; y <= 160; y += 16)
        Make(WALL, 80, y);
    float direction = ball->i_direction;
    bool arrived = false;
    for (int32_t i = 0; i < 400 && !arrived; ++i)
    {
        arrived = Motion_PotentialStep(ball, ALL, false, 200, 100, 3);
        float turn = std::fabs(ball->i_direction - direction);
        if (turn > 180) turn = 360 - turn;
        ASSERT_LE(turn, 30.0f + 1e-3f) << "step " << i;
        direction = ball->i_direction;
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(ball->i_x, 200.0f);
}

TEST_F(Planners, APotentialPathThatMakesNoProgressGivesUp)
{
    CInstance* ball = Make(BALL, 100, 100);
    for (auto [x, y] :
         {std::pair{84, 84}, {100, 84}, {116, 84}, {84, 100}, {116, 100}, {84, 116}, {100, 116}, {116, 116}})
        Make(WALL, (float)x, (float)y);
    CPath path;
    EXPECT_FALSE(Motion_PotentialPath(ball, &path, ALL, false, 300, 100, 4, 2));
    EXPECT_EQ(path.GetCount(), 102); // the start, then 101 steps of no new length
    EXPECT_EQ(path.GetLength(), 0.0f);
    EXPECT_EQ(ball->i_x, 100.0f);
    EXPECT_EQ(ball->i_direction, 0.0f);
    EXPECT_FALSE(Motion_PotentialPath(ball, &path, ALL, false, 300, 100, 4, 0.5f)); // factor below 1
}

TEST_F(Planners, InstancesMarkTheCellsUnderTheirShrunkenBox)
{
    const int32_t id = MotionGrid_Create(0, 0, 4, 4, 16, 16);
    CInstance* ball = Make(BALL, 16, 16); // box 16..32: one cell, not its neighbours
    MotionGrid_AddInstances(id, ball, false);
    EXPECT_EQ(MotionGrid_GetCell(id, 1, 1), -1);
    for (auto [h, v] : {std::pair{2, 1}, {1, 2}, {0, 0}, {2, 2}})
        EXPECT_EQ(MotionGrid_GetCell(id, h, v), 0) << h << "," << v;
    // Precisely: only cells the shape meets.
    CInstance* wall = Make(WALL, 40, 40);
    MotionGrid_AddInstances(id, wall, true);
    for (auto [h, v] : {std::pair{2, 2}, {3, 2}, {2, 3}, {3, 3}})
        EXPECT_EQ(MotionGrid_GetCell(id, h, v), -1) << h << "," << v;
}

// From the game's main entry self is no instance: the planners do nothing and give 0.
TEST(PlannerBuiltins, ASelfThatIsNoInstanceGetsZero)
{
    using gamesrc::Call;
    using gamesrc::Num;
    auto show = [](const std::string& v) { return gamesrc::Do(Call("show_debug_message", {v})); };
    const std::vector<std::string> out =
        testgame::OutputOf(".path \"p\"\n.pathpoint 1 2\n.code main\n" +
                           show(Call("mp_linear_step", {Num(5), Num(5), Num(1), Num(0)})) +
                           show(Call("mp_potential_step_object", {Num(5), Num(5), Num(1), Num(-3)})) +
                           show(Call("mp_linear_path", {Num(0), Num(5), Num(5), Num(1), Num(0)})) +
                           show(Call("mp_potential_path", {Num(0), Num(5), Num(5), Num(1), Num(2), Num(0)})) +
                           show(Call("path_get_number", {Num(0)})) + "    exit.i\n.end\n");
    EXPECT_EQ(out, (std::vector<std::string>{"0", "0", "0", "0", "1"}));
}
} // namespace
