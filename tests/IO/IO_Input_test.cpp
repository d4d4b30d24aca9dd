// The input state's drain rules on their own: combined modifiers, the typed text
// and its limits, the script-set keyboard_string, the mouse button of a device,
// and the error display that clears the input.
#include "Files/Code/Code_Error.h"
#include "Files/IO/IO_Input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class InputState : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        IO_ClearAll();
        IO_KeyResetMap();
        IO_ProcessEventQueue(); // drains what an earlier test left queued
        for (int32_t& f : g_IO.deviceFlags)
            f = 0;
        IO_BeginFrame();
    }
    void TearDown() override { SetUp(); }
    // One frame: the per-frame clear, then the drain.
    void Frame() { IO_BeginFrame(); }
    void Down(int32_t key, uint32_t c = 0) { IO_QueueDeviceKeyEvent(0, key, c); }
    void Up(int32_t key) { IO_QueueDeviceKeyEvent(1, key, 0); }
};

TEST_F(InputState, TheCombinedShiftIsReleasedOnlyWhenBothShiftsAreUp)
{
    Down(160);
    Down(161);
    Frame();
    EXPECT_TRUE(IO_KeyIsDown(16));
    EXPECT_TRUE(IO_KeyWasPressed(16));
    Up(160);
    Frame();
    EXPECT_TRUE(IO_KeyIsDown(16));
    EXPECT_FALSE(IO_KeyWasReleased(16));
    Up(161);
    Frame();
    EXPECT_FALSE(IO_KeyIsDown(16));
    EXPECT_TRUE(IO_KeyWasReleased(16));
}

TEST_F(InputState, TypingIntoAFullStringCutsItToItsLastCharacterFirst)
{
    std::string text(1023, 'x');
    text.back() = 'y';
    IO_SetKeyboardString(text.c_str());
    Down(90, 'z');
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "yz");
}

TEST_F(InputState, BackspaceOnAnEmptyStringKeepsItEmptyAndSetsTheLastCharacter)
{
    IO_QueueKeyEvent(0, 300, 8, 1); // no key code, the character 8
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 8u);
    Down(65, 'a');
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    Down(8);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputState, AScriptSetStringKeepsItsFirst1024Characters)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "\xC3\xA9"; // two bytes each
    IO_SetKeyboardString(text.c_str());
    EXPECT_EQ(std::string(IO_GetKeyboardString()), text.substr(0, 2048));
    EXPECT_EQ(g_IO.keyboardStringLength, 1024);
    // The on-screen keyboard's text is capped the same way.
    std::vector<uint32_t> many(3000, 'k');
    IO_SetKeyboardText(many.data(), (int32_t)many.size());
    EXPECT_EQ(g_IO.keyboardStringLength, 1024);
    EXPECT_EQ(g_IO.workingString[1024], 0u);
    Frame();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'k'));
}

TEST_F(InputState, MouseButtonFollowsTheHeldButtonAndLastButtonKeepsIt)
{
    g_IO.deviceFlags[3] = 1 << 2; // button 3 of device 3
    Frame();
    EXPECT_EQ(IO_GetMouseButton(3), 3);
    EXPECT_TRUE(IO_MouseButtonWasPressed(3, 3));
    g_IO.deviceFlags[3] = 0;
    Frame();
    EXPECT_EQ(IO_GetMouseButton(3), 0);
    EXPECT_EQ(IO_GetMouseLastButton(3), 3);
    EXPECT_TRUE(IO_MouseButtonWasReleased(3, 3));
    // Indices out of range read nothing and write nothing.
    EXPECT_FALSE(IO_MouseButtonIsDown(6, 0));
    EXPECT_FALSE(IO_MouseButtonIsDown(1, 10));
    IO_SetMouseButton(10, 1);
    IO_KeySetMap(256, 1);
    EXPECT_EQ(IO_KeyGetMap(-1), 0);
    EXPECT_FALSE(IO_KeyIsDown(-1));
}

TEST_F(InputState, AnErrorShownClearsTheInput)
{
    IO_SetKeyboardString("typed");
    Down(65, 'a');
    Frame();
    ASSERT_TRUE(IO_KeyIsDown(65));
    const bool dialogs = g_ErrorDialogsOff;
    g_ErrorDialogsOff = true;
    Error_ShowMessage("boom", false);
    g_ErrorDialogsOff = dialogs;
    g_ErrorOccurred = false;
    EXPECT_FALSE(IO_KeyIsDown(65));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}
} // namespace
