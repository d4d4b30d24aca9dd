// A game reaches the text builtins through the runner's own start-up: its
// Create event selects its archive font of boxes and prints measures and
// alignments, its Draw event draws text, and the first frame read back holds
// the glyph boxes.
#include "Assembler.h"
#include "Graphics/GraphicsTestSupport.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Pushes the arguments (given first to last) and calls name, leaving its result.
std::string Call(const char* name, const std::vector<std::string>& args)
{
    std::string out;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        out += it->front() == '"' ? "    push.s " + *it + "\n    conv.s.v\n"
                                  : "    push.d " + *it + "\n    conv.d.v\n";
    return out + "    call.i " + name + " " + std::to_string(args.size()) + "\n";
}
std::string Show(const char* name, const std::vector<std::string>& args)
{
    return Call(name, args) + "    call.i show_debug_message 1\n    popnull.v\n";
}
std::string Do(const char* name, const std::vector<std::string>& args)
{
    return Call(name, args) + "    popnull.v\n";
}

// An archive font like the runner's fixed-advance one: characters 32 to 126
// advance by 8 and draw as a 6 x 10 box one pixel in (the space draws nothing).
std::string BoxFont()
{
    std::string s = ".texture raw 8 12";
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x)
            s += x >= 1 && x < 7 && y >= 1 && y < 11 ? " 0xFFFFFFFF" : " 0";
    s += "\n.tpage 0\n.fontasset \"fnt_box\" 0 lineheight=12\n";
    for (int c = 32; c < 127; ++c)
        s += ".glyph " + std::to_string(c) + (c == 32 ? " 1 1 0 0 8 1 1\n" : " 1 1 6 10 8 1 1\n");
    return s;
}

class TextGame : public testgame::HostGame
{
  protected:
    void TearDown() override
    {
        HostPresenter_Init("");
        testgame::ResetOptionSettings();
        testgame::HostGame::TearDown();
    }
    bool Printed(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
};

TEST_F(TextGame, MeasuresAlignmentsAndDrawnTextReachTheGame)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    const std::string create =
        // Straight onto the back buffer, cleared to the window colour.
        Do("application_surface_enable", {"0"}) + Do("draw_set_font", {"0"}) + Show("string_width", {"\"ab\\ncde\""}) + Show("string_height", {"\"ab\\ncde\""}) +
        Show("string_height", {"\"\""}) + Show("string_height_ext", {"\"a\\r\\nb\\nc\"", "20", "-1"}) +
        // A width beyond 32 bits is the largest: it wraps, so trailing spaces go.
        Show("string_width_ext", {"\"ab  \"", "-1", "1e12"}) + Show("string_width", {"\"ab  \""}) +
        Do("draw_set_halign", {"5"}) + Show("draw_get_halign", {}) + Do("draw_set_valign", {"2"}) +
        Show("draw_get_valign", {}) + Do("draw_set_valign", {"0"});
    const std::string draw =
        Do("draw_text", {"4", "6", "\"ab\\ncd\""}) +
        Do("draw_text_ext_transformed", {"30", "2", "\"xy\"", "-1", "-1", "1", "2", "0"});
    const std::string source =
        ".window 48 32\n.options bits=0 colour=0x000000\n"
        ".constant \"@@DrawColour\" \"0xFFFFFF\"\n" +
        BoxFont() + ".code create\n" +
        create + "    exit.i\n.end\n.code draw\n" + draw +
        "    exit.i\n.end\n"
        ".object Writer\n    .event create 0 create\n    .event draw 0 draw\n.endobject\n"
        ".rooms 0\n.room Only width=48 height=32\n    .instance Writer 0 0 100001\n.endroom\n";
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    for (const char* want : {"24", "0", "52", "16", "32", "2"})
        EXPECT_TRUE(Printed(want)) << want;
    std::vector<std::string> numbers;
    for (const std::string& l : lines)
        if (!l.empty() && (isdigit((unsigned char)l[0]))) numbers.push_back(l);
    EXPECT_EQ(numbers, (std::vector<std::string>{"24", "24", "0", "52", "16", "32", "0", "2"}));

    ASSERT_EQ(w, 48);
    ASSERT_EQ(h, 32);
    // draw_text: two lines of two boxes from (4, 6); the transformed text at
    // (30, 2) twice as tall: boxes 6 wide and 20 high, two pixels down.
    struct Box
    {
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes = {{5, 7, 11, 17},   {13, 7, 19, 17}, {5, 19, 11, 29},
                              {13, 19, 19, 29}, {31, 4, 37, 24}, {39, 4, 45, 24}};
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            bool inside = false;
            for (const Box& b : boxes)
                inside = inside || (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1);
            const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            const uint32_t got = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
            if (got != (inside ? 0xFFFFFFFFu : 0xFF000000u) && wrong++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
        }
}
} // namespace
