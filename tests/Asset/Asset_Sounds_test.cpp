// Sounds among the assets a game finds by name and lists by kind, through the
// runner's own start-up with the audio library on its null device.
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

class AssetSounds : public testgame::HostGame
{
};

TEST_F(AssetSounds, SoundsAreFoundByNameAndListedByKind)
{
    auto say = [](const std::string& value) {
        return Do(Call("show_debug_message", {Str("t: {0}"), value}));
    };
    const std::string body = say(Call("asset_get_index", {Str("beep")})) +
                             say(Call("asset_get_type", {Str("boop")})) +
                             say(Call("asset_get_ids", {Num(2)})) +
                             say(Call("audio_get_name", {Call("asset_get_index", {Str("boop")})}));
    const std::string wave = RUNNER_SOURCE_DIR "/tests/Audio/fixtures/mono16.wav";
    const std::string source = ".audiogroup \"audiogroup_default\"\n.sound \"beep\" \"" + wave +
                               "\"\n.sound \"boop\" \"" + wave + "\"\n.code main\n" + body +
                               "    exit.i\n.end\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("t: ", 0) == 0) got.push_back(l.substr(3));
    EXPECT_EQ(got, (std::vector<std::string>{"ref sound 0", "2", "[ ref sound 0,ref sound 1 ]", "boop"}));
}
} // namespace
