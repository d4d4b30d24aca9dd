// The element animation pass of the frame loop: layer scroll per game frame,
// the image index of background and sprite elements with its one-step wrap, and
// the stop at a room layer's deactivated instances.
#include "Files/Instance/Instance.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Layer/Layer_Tilemap.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Platform/Support_Various.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A 4-frame sprite at 30 frames per second; a background layer scrolling by
// (2, -1); an assets layer with a sprite element.
std::string Game(const std::string& background, const std::string& sprite)
{
    return ".spriteasset \"s4\" width=4 height=4 frames=4\n"
           ".object Thing\n.endobject\n"
           ".rooms 0\n.room Only\n"
           "    .instance Thing 0 0 100001\n"
           "    .layer Inst instances id=3 depth=-10\n    .ids 100001\n"
           "    .layer Back background id=1 depth=10 hspeed=2 vspeed=-1\n    .background sprite=0 " +
           background +
           "\n"
           "    .layer Things assets id=2 depth=0\n    .sprite spr 0 0 0 " +
           sprite + "\n.endroom\n";
}

struct Started
{
    double rate = g_GameTimer.GetTargetFPS();
    bool fixed = g_GameTimer.GetFixedStep();
    explicit Started(double fps)
    {
        Run_StartGame(false);
        g_GameTimer.SetTargetFPS(fps);
        g_GameTimer.SetFixedStep(true);
    }
    ~Started()
    {
        Run_EndGame();
        g_GameTimer.SetTargetFPS(rate);
        g_GameTimer.SetFixedStep(fixed);
    }
};

template <typename T> T* Element(const char* layerName)
{
    CLayer* layer = Layer_FindByName(g_CurrentRoom, layerName);
    return layer ? static_cast<T*>(layer->elementHead) : nullptr;
}
} // namespace

TEST(LayerAnimate, BackgroundAndSpriteIndicesAdvanceAndWrapOneStep)
{
    struct Case
    {
        const char* background;
        const char* sprite;
        std::vector<float> backgroundIndex; // after each pass
        std::vector<float> spriteIndex;
    };
    const Case cases[] = {
        // Frames per game frame: 0.5 .. 3.5, then 4 wraps to 0.
        {"speed=0.5 speedtype=1", "speed=0", {0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 0, 0.5f}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Frames per second at 60: 30 gives 0.5 a frame; the sprite's own 30 per
        // second times its multiplier 2 gives 1.
        {"speed=30 speedtype=0", "speed=2", {0.5f, 1, 1.5f}, {1, 2, 3, 0, 1}},
        // Set to 10 on a 4-frame sprite with speed 0: 6, then 2, then it stays.
        {"speed=0 speedtype=1 index=10", "speed=-1 index=-9", {6, 2, 2, 2}, {-5.5f, -2, 1.5f, 1}},
    };
    for (const Case& c : cases)
    {
        testgame::Game g(Game(c.background, c.sprite));
        ASSERT_TRUE(g.ok()) << g.error();
        Started s(60);
        auto* b = Element<CLayerBackgroundElement>("Back");
        auto* sp = Element<CLayerSpriteElement>("Things");
        ASSERT_TRUE(b && b->background && sp);
        CLayer* back = Layer_FindByName(g_CurrentRoom, "Back");
        const size_t n = std::max(c.backgroundIndex.size(), c.spriteIndex.size());
        for (size_t i = 0; i < n; ++i)
        {
            Run_Update();
            if (i < c.backgroundIndex.size())
            {
                EXPECT_FLOAT_EQ(b->background->imageIndex, c.backgroundIndex[i]) << c.background << " " << i;
            }
            if (i < c.spriteIndex.size())
            {
                EXPECT_FLOAT_EQ(sp->imageIndex, c.spriteIndex[i]) << c.sprite << " " << i;
            }
            // Scroll per game frame, however fast the game runs.
            EXPECT_FLOAT_EQ(back->x, 2.0f * (float)(i + 1));
            EXPECT_FLOAT_EQ(back->y, -1.0f * (float)(i + 1));
        }
    }
}

TEST(LayerAnimate, ADeactivatedInstanceEndsTheLayersPass)
{
    testgame::Game g(Game("speed=1 speedtype=1", "speed=0"));
    ASSERT_TRUE(g.ok()) << g.error();
    Started s(60);
    CLayer* things = Layer_FindByName(g_CurrentRoom, "Things");
    CLayer* inst = Layer_FindByName(g_CurrentRoom, "Inst");
    ASSERT_TRUE(things && inst && inst->elementHead);
    auto* sp = static_cast<CLayerSpriteElement*>(things->elementHead);
    // The instance's element moved ahead of the sprite on the sprite's layer.
    CLayerElement* ie = inst->elementHead;
    CInstance* instance = static_cast<CLayerInstanceElement*>(ie)->instance;
    ASSERT_NE(instance, nullptr);
    sp->imageSpeed = 1;
    Layer_UpdateElements(g_CurrentRoom);
    EXPECT_FLOAT_EQ(sp->imageIndex, 0.5f);
    // A deactivated instance ahead of the sprite element: the rest is not animated.
    auto* fake = static_cast<CLayerInstanceElement*>(Layer_AllocElement(LAYER_ELEMENT_INSTANCE));
    fake->instance = instance;
    fake->next = things->elementHead;
    things->elementHead->prev = fake;
    things->elementHead = fake;
    instance->m_Instflags |= INSTANCE_DEACTIVATED;
    Layer_UpdateElements(g_CurrentRoom);
    EXPECT_FLOAT_EQ(sp->imageIndex, 0.5f);
    instance->m_Instflags &= ~INSTANCE_DEACTIVATED;
    Layer_UpdateElements(g_CurrentRoom);
    EXPECT_FLOAT_EQ(sp->imageIndex, 1.0f);
    things->elementHead = sp;
    sp->prev = nullptr;
    fake->next = nullptr;
    fake->instance = nullptr;
    Layer_FreeElementToPool(fake);
}

// A layer that held only instances starts animating once a sprite element joins
// it, whether the element is placed on it or comes with a dynamic layer merged
// into it.
TEST(LayerAnimate, ASpriteJoiningALayerOfInstancesAnimates)
{
    for (const bool merged : {false, true})
    {
        SCOPED_TRACE(merged ? "merged in" : "placed");
        testgame::Game g(Game("speed=1 speedtype=1", "speed=0"));
        ASSERT_TRUE(g.ok()) << g.error();
        Started s(60);
        CLayer* target = merged ? Layer_CreateDynamic(g_CurrentRoom, 500) : Layer_FindByName(g_CurrentRoom, "Inst");
        CLayer* holder = merged ? Layer_CreateDynamic(g_CurrentRoom, 600) : target;
        ASSERT_TRUE(target && holder);
        const int32_t targetId = target->id;
        Layer_UpdateElements(g_CurrentRoom); // walked once while it has no sprite
        auto* sp = static_cast<CLayerSpriteElement*>(Layer_AllocElement(LAYER_ELEMENT_SPRITE));
        ASSERT_NE(sp, nullptr);
        sp->sprite = 0;
        Layer_AddElement(g_CurrentRoom, holder, sp, false);
        if (merged) Layer_SetDepth(g_CurrentRoom, holder, 500, true);
        ASSERT_EQ(Layer_FindById(g_CurrentRoom, targetId), target);
        ASSERT_EQ(sp->layer, target);
        Layer_UpdateElements(g_CurrentRoom);
        EXPECT_FLOAT_EQ(sp->imageIndex, 0.5f);
        Layer_UpdateElements(g_CurrentRoom);
        EXPECT_FLOAT_EQ(sp->imageIndex, 1.0f);
    }
}
