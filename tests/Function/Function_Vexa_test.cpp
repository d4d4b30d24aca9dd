// The platform builtin file's registration: no name is registered twice (so no
// stub stands in for a real builtin), every stub name is registered, and one name
// of each stub family answers from a game with its value and log line.
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Vexa.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace gamesrc;

// Loads a one-room game, tallies the names in the function table, then looks up each stub name in
// that same table.
TEST(VexaRegistration, NoBuiltinNameIsRegisteredTwice)
{
    testgame::Game g(".rooms 0\n.room Only\n.endroom\n");
    ASSERT_TRUE(g.ok()) << g.error();
    std::map<std::string, int> seen;
    for (int32_t i = 0; i < Function_Count(); ++i)
    {
        // Reset on each pass, so an entry that yields no name stays null and is skipped; building
        // a map key from a null pointer would be undefined.
        const char* name = nullptr;
        Function_GetInfo(i, &name, nullptr, nullptr);
        if (name) ++seen[name];
    }
    // Comparing a list of names instead of a count makes a failure print the duplicates
    // themselves.
    std::vector<std::string> twice;
    for (const auto& [name, n] : seen)
        if (n > 1) twice.push_back(name);
    EXPECT_EQ(twice, std::vector<std::string>{});
    // Every stub name is there, bound to one of the stubs.
    EXPECT_EQ(Vexa_StubNameCount(), 53 + 1 + 405 + 33 + 21);
    for (int32_t i = 0; i < Vexa_StubNameCount(); ++i)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(Vexa_StubName(i), &id)) << Vexa_StubName(i);
    }
}

namespace
{
class VexaGame : public testgame::HostGame
{
  protected:
    // Runs the body as the create event of an instance placed in the only room and returns the log
    // lines of interest in order. The exit is appended here, so a body should fall through to its
    // end and leave the stack balanced.
    std::vector<std::string> Traced(const std::string& body)
    {
        const std::string source = ".code control_create\n" + body + "    exit.i\n.end\n" +
                                   ".object Control\n    .event create 0 control_create\n.endobject\n"
                                   ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
        EXPECT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
        // Other output is dropped: a line must begin with "t: " or contain the unsupported notice
        // anywhere.
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("t: ", 0) == 0 || l.find("functionality not supported") != std::string::npos)
                out.push_back(l);
        return out;
    }
};

// The call's result stays on the stack as the second argument, and the format string pushed after
// it becomes the first. For psn_tick this logs "t: psn_tick [-1]". The final pop discards what
// show_debug_message returns.
std::string Show(const std::string& name, const std::vector<std::string>& args = {})
{
    return Call(name, args) + Str("t: " + name + " [{0}]") + "    call.i show_debug_message 2\n    popnull.v\n";
}
} // namespace

TEST_F(VexaGame, EachStubFamilyAnswersWithItsValue)
{
    // Values are the text expected between the brackets, so the empty string expects "[]".
    const struct
    {
        const char* name;
        const char* value;
    } cases[] = {
        {"push_local_notification", "0"},   {"achievement_available", "0"},  {"clickable_add", "0"},
        {"analytics_event", "0"},           {"winphone_tile_title", "0"},    {"extension_stubfunc_real", "0"},
        {"extension_stubfunc_string", ""},  {"ps4_share_video_enable", "-1"}, {"xboxone_get_user_count", "-1"},
        {"xboxseriesxs_get_high_frame_rate", "-1"}, {"xboxlive_get_user", "-1"}, {"uwp_was_terminated", "-1"},
        {"psn_tick", "-1"},                 {"matchmaking_start", "-1"},     {"ps5_set_high_frame_rate", "-1"},
        {"switch_get_operation_mode", "-1"},
    };
    std::string body;
    // Since Traced also keeps unsupported notices, an exact match proves that none of these names
    // logs one.
    std::vector<std::string> expected;
    for (const auto& c : cases)
    {
        // The arguments are ignored, however many.
        body += Show(c.name, {Num(1), Str("x")});
        expected.push_back(std::string("t: ") + c.name + " [" + c.value + "]");
    }
    EXPECT_EQ(Traced(body), expected);
}

// The repeated win8_share_url call tells a notice logged per call from one logged only once. Each
// notice precedes its "t: " line because the stub runs before its result is shown.
TEST_F(VexaGame, WindowsTileStubsLogAtEveryCall)
{
    EXPECT_EQ(Traced(Show("win8_share_url") + Show("win8_share_url") + Show("uwp_livetile_badge_clear")),
              (std::vector<std::string>{"Windows8 functionality not supported", "t: win8_share_url [0]",
                                        "Windows8 functionality not supported", "t: win8_share_url [0]",
                                        "Windows UWP functionality not supported", "t: uwp_livetile_badge_clear [0]"}));
}
