// Controller slots and mapping strings on their own: the threshold and dead-zone
// rules, the code maps by controller kind, and the SDL mapping format both ways.
#include "Files/IO/IO_Gamepad.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(Gamepads, ThresholdAndDeadZoneRules)
{
    CGamepad g(26, 4);
    g.SetConnected(true);
    float buttons[26] = {};
    float axes[4] = {0.6f, -0.1f, -0.7f, 1.0f};
    buttons[21] = 0.5f; // a trigger at exactly the threshold
    g.Update(buttons, axes);
    EXPECT_TRUE(g.ButtonIsDown(21));
    EXPECT_TRUE(g.ButtonWasPressed(21));
    g.axisDeadZone = 0.2f;
    struct
    {
        int32_t code;
        float value;
    } const cases[] = {
        {0, 0.5f},           // (0.6 - 0.2) / 0.8
        {1, 0.0f},           // inside the dead zone
        {2, -0.625f},        // the sign kept
        {0x8000 | 0, -0.5f}, // inverted
        {0x1000 | 21, 0.5f}, // a button read as an axis
        {9, 0.0f},           // no such axis
        {-1, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(g.AxisValue(c.code), c.value) << c.code;
    // Axis halves read as buttons: positive and negative (0x2000).
    EXPECT_TRUE(g.ButtonIsDown(0x1000 | 0));
    EXPECT_FALSE(g.ButtonIsDown(0x1000 | 0x2000 | 0));
    EXPECT_TRUE(g.ButtonIsDown(0x1000 | 0x2000 | 2));
    EXPECT_FLOAT_EQ(g.ButtonValue(0x1000 | 0x2000 | 2), 0.7f);
    g.Update(nullptr, nullptr);
    EXPECT_TRUE(g.ButtonIsDown(21));
    EXPECT_FALSE(g.ButtonWasPressed(21));
    g.SetConnected(false); // disconnected: the values are reset
    EXPECT_EQ(g.ButtonCount(), 0);
    EXPECT_FLOAT_EQ(g.ButtonValue(21), 0.0f);
}

TEST(Gamepads, CodesMapByTheSlotsControllerKind)
{
    Gamepad_Init();
    Gamepad_Get(1)->kind = 2;
    Gamepad_Get(2)->kind = 1;
    struct
    {
        int32_t device, code, button, axis;
    } const cases[] = {
        {0, 0x8001, 0, -1},  {0, 0x8012, -1, 0x8001}, {0, 0x8009, -1, -1}, {1, 0x8001, 11, -1},
        {1, 0x8007, 21, -1}, {1, 0x8011, -1, 0},      {1, 0x8014, -1, 3},  {2, 0x8007, -1, -1},
        {2, 0x8011, -1, -1}, {3, 0x8001, -1, -1},     {1, 12, 12, 12},     {9, 0x8001, -1, -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Gamepad_MapButtonCode(c.device, c.code), c.button) << c.device << " " << c.code;
        EXPECT_EQ(Gamepad_MapAxisCode(c.device, c.code), c.axis) << c.device << " " << c.code;
    }
    Gamepad_Quit();
}

TEST(Gamepads, MappingStringsParseAndPrintInSdlsFormat)
{
    EXPECT_EQ(GamepadMapping_Parse("03000000abcd,No second comma"), nullptr);
    GamepadMapping* m = GamepadMapping_Parse(
        "03000000abcd,Pad,a:b0,b:b1,leftx:a0~,lefty:-a1,dpup:h0.1,platform:Mac OS X,x:q3");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->guid, "03000000abcd");
    EXPECT_STREQ(m->name, "Pad");
    EXPECT_EQ(m->elements[0].kind, 2);
    EXPECT_EQ(m->elements[1].index, 1);
    EXPECT_EQ(m->elements[16].kind, 1);
    EXPECT_EQ(m->elements[16].flags, 4);
    EXPECT_EQ(m->elements[19].flags, 2);
    EXPECT_EQ(m->elements[12].kind, 3);
    EXPECT_EQ(m->elements[12].hatMask, 1);
    EXPECT_EQ(m->elements[2].kind, 0); // "q3" is no value
    char* text = GamepadMapping_ToText(m);
    EXPECT_STREQ(text, "03000000abcd,Pad,platform:Mac OS X,a:b0,b:b1,dpup:h0.1,leftx:a0~,lefty:-a1");
    MemMgr_Free(text);
    delete m;
    // A file: comments and blank lines skipped, each good line at the list's front.
    GamepadMapping_FreeList();
    EXPECT_EQ(GamepadMapping_AddFile("# db\r\n\r\nG1,One,a:b0\nbad line\nG2,Two,b:b1\n"), 2);
    ASSERT_NE(GamepadMapping_List(), nullptr);
    EXPECT_STREQ(GamepadMapping_List()->name, "Two");
    GamepadMapping_FreeList();
}
} // namespace
