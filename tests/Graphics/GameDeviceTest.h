// A fixture for tests that run an assembled game on the headless device and
// read back what the room draw shows: the device of w x h before the test, the
// game ended after it, and one drawn frame read back as RGBA.
#pragma once
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Update.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <vector>

namespace GraphicsTest
{
template <int Width, int Height> class GameDevice : public ::testing::Test
{
  protected:
    static constexpr int W = Width, H = Height;
    void SetUp() override
    {
        StartDevice(W, H);
        if (IsSkipped() || HasFatalFailure()) return;
        g_PendingRoomCode = -1;
    }
    void TearDown() override
    {
        if (IsSkipped()) return;
        Run_EndGame();
        g_PendingRoomCode = -1;
    }
    // Drawn straight onto the back buffer (no application surface): the rooms
    // of these tests leave parts of the frame to the window colour.
    static std::vector<uint8_t> DrawAndRead()
    {
        g_FrameDraw.surfaceEnable = false;
        Room_DrawFrame();
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        return rgba;
    }
};
} // namespace GraphicsTest
