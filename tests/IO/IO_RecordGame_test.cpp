// Input recording and playback through a game: a run driven by an input script
// records its input (debug_input_record, debug_input_save); a second run without
// any input plays the file back (debug_input_playback) and shows the same frames
// and prints the same lines, from the same random state. Damaged files are refused.
#include "Files/Code/Code_Random.h"
#include "IO/InputGame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <zlib.h>

namespace
{
using inputgame::Call;
using inputgame::Num;
using inputgame::Str;
using inputgame::V;
using Texts = std::vector<std::string>;

// test_seed(n) seeds the generator; test_random() is its next draw.
void F_TestSeed(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Random_SetSeedHigh(argc > 0 ? VXGI32(args, 0) : 0);
}
void F_TestRandom(RValue& result, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(result, Random_NextU32());
}

class InputRecording : public inputgame::InputGame
{
  protected:
    void SetUp() override
    {
        s_moreBuiltins = []
        {
            Function_Add("test_seed", F_TestSeed, 1, false);
            Function_Add("test_random", F_TestRandom, 0, false);
        };
        InputGame::SetUp();
    }
    void TearDown() override
    {
        InputGame::TearDown();
        s_moreBuiltins = nullptr;
    }
    // The game: in frame 0 it seeds, runs first and prints a random draw; in frame
    // `at` it runs then; every frame prints the probes and draws keyboard_string.
    std::string Game(const std::string& first, const std::string& then = "", int at = -1)
    {
        const std::string before =
            inputgame::InFrame(
                0, first + gamesrc::Do(Call("show_debug_message", {Str("rnd {0}"), Call("test_random")})),
                "first") +
            (at >= 0 ? inputgame::InFrame(at, then, "then") : "") + inputgame::NextFrame();
        std::string game = Source({Call("keyboard_check", {Num(65)}), V("keyboard_string"),
                                   Call("mouse_check_button", {Num(1)}), V("mouse_x"), V("mouse_y")},
                                  before,
                                  inputgame::FrameCounter() + ".code probe_draw\n" +
                                      gamesrc::Do(Call("draw_text", {Num(2), Num(2), V("keyboard_string")})) +
                                      "    exit.i\n.end\n");
        game.replace(game.find("    .event step 0 probe_step\n"), 0, "    .event draw 0 probe_draw\n");
        return game;
    }
    std::string Line(const std::string& prefix) const
    {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    static std::string Bytes(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The recording's stream, decompressed.
    std::string Stream()
    {
        const std::string packed = Bytes(dir / "save" / "rec.bin");
        std::string out(1 << 20, '\0');
        uLongf n = out.size();
        EXPECT_EQ(uncompress((Bytef*)out.data(), &n, (const Bytef*)packed.data(), packed.size()), Z_OK);
        out.resize(n);
        return out;
    }
    void WriteStream(const std::string& stream)
    {
        std::string packed(compressBound(stream.size()), '\0');
        uLongf n = packed.size();
        ASSERT_EQ(compress((Bytef*)packed.data(), &n, (const Bytef*)stream.data(), stream.size()), Z_OK);
        packed.resize(n);
        std::ofstream(dir / "save" / "rec.bin", std::ios::binary) << packed;
    }
    // Records a run of the script; the probe lines.
    Texts Record()
    {
        const std::string script = "1 key down 4 65\n2 key up 4 65\n2 press 10 20\n3 move 30 40\n"
                                   "4 release\n4 key down 5 98\n5 key up 5 98\n";
        EXPECT_EQ(RunInput(Game(gamesrc::Do(Call("test_seed", {Num(77)})) +
                                    gamesrc::Do(Call("debug_input_record", {Num(7)})),
                                gamesrc::Do(Call("debug_input_save", {Str("rec.bin")})), 6),
                           script, 8, "", (dir / "recorded").string()),
                  0);
        return Probes();
    }
};

TEST_F(InputRecording, APlaybackShowsTheRecordedRunsFramesAndLines)
{
    std::filesystem::create_directories(dir / "recorded");
    std::filesystem::create_directories(dir / "played");
    const Texts recorded = Record();
    const std::string recordedRandom = Line("rnd ");
    ASSERT_EQ(recorded.size(), 8u);
    EXPECT_EQ(recorded[3], "0 A 1 30 40");
    const std::string stream = Stream();
    // 22 header words, the empty text, 6 frames of 10 devices and the keyboard.
    ASSERT_GE(stream.size(), 4u * 22 + 1);
    int32_t words[22];
    memcpy(words, stream.data(), sizeof words);
    EXPECT_EQ(words[0], 20833);
    EXPECT_EQ(words[20], 6);                                                           // frames
    EXPECT_EQ(words[21], 7);                                                           // flags
    EXPECT_EQ(stream.size(), 4u * 22 + 1 + 6 * 4u * (10 * 21 + 4 + 768 + 3) + 4u * 2); // "A" and "b"

    lines.clear();
    ASSERT_EQ(RunInput(Game(gamesrc::Do(Call("test_seed", {Num(5)})) +
                            gamesrc::Do(Call("debug_input_playback", {Str("rec.bin")}))),
                       "", 9, "", (dir / "played").string()),
              0);
    EXPECT_EQ(Line("rnd "), recordedRandom); // the generator's state came with the file
    EXPECT_EQ(Line("Found input playback"), "Found input playback of 6 frames ");
    const Texts played = Probes();
    ASSERT_EQ(played.size(), 9u);
    // Frame 0 runs before either file is touched (the pointer may rest where an
    // earlier run left it).
    for (int f = 1; f <= 6; ++f)
    {
        EXPECT_EQ(played[f], recorded[f]) << "frame " << f;
        char name[32];
        snprintf(name, sizeof name, "frame-%06d.png", f);
        EXPECT_EQ(Bytes(dir / "played" / name), Bytes(dir / "recorded" / name)) << name;
    }
    EXPECT_NE(Line("Ending playback"), "");
}

// Each damaged file is refused with its line and changes nothing: the generator
// goes on from the game's own seed.
TEST_F(InputRecording, ADamagedRecordingIsRefused)
{
    Record();
    const std::string good = Stream();
    struct Case
    {
        const char* what;
        std::string file; // compressed unless raw
        bool raw;
        const char* line;
    };
    std::string version = good, index = good, cut = good.substr(0, 40);
    version[0] = 1;
    index[8] = 16; // the random index
    const Case cases[] = {
        {"not compressed", "garbage bytes", true, "Damaged input playback rec.bin, not played"},
        {"cut header", cut, false, "Damaged input playback rec.bin, not played"},
        {"version", version, false, "Version mismatch in input playback 20737 to 20833 "},
        {"random index", index, false, "Damaged input playback rec.bin: random index 16, not played"},
    };
    for (const Case& c : cases)
    {
        if (c.raw)
            std::ofstream(dir / "save" / "rec.bin", std::ios::binary) << c.file;
        else
            WriteStream(c.file);
        lines.clear();
        ASSERT_EQ(RunInput(Game(gamesrc::Do(Call("test_seed", {Num(5)})) +
                                gamesrc::Do(Call("debug_input_playback", {Str("rec.bin")}))),
                           "", 2),
                  0);
        std::string refusal;
        for (const std::string& l : lines)
            if (l == c.line) refusal = l;
        EXPECT_EQ(refusal, c.line) << c.what;
        EXPECT_EQ(Line("Found input playback"), "") << c.what;
        const std::string own = Line("rnd ");
        Random_SetSeedHigh(5);
        EXPECT_EQ(own, "rnd " + std::to_string(Random_NextU32())) << c.what;
    }
}
} // namespace

namespace
{
// A frame that claims more typed characters than the text holds fills the text to
// its 1,024 characters and no further.
TEST_F(InputRecording, ARecordedTextChangeNeverRunsPastTheText)
{
    std::vector<int32_t> w(22, 0);
    w[0] = 20833;
    w[20] = 1; // frames
    w[21] = 4; // the keyboard only
    std::vector<int32_t> frame = {0, 0, 'q', 5000};
    frame.insert(frame.end(), 5000, 'q');
    frame.insert(frame.end(), 768 + 3, 0);
    std::string stream((const char*)w.data(), w.size() * 4);
    stream += '\0'; // the text
    stream.append((const char*)frame.data(), frame.size() * 4);
    stream.append(16, '\0');
    std::filesystem::create_directories(dir / "save");
    WriteStream(stream);
    ASSERT_EQ(RunInput(Game(gamesrc::Do(Call("debug_input_playback", {Str("rec.bin")}))), "", 3), 0);
    EXPECT_EQ(g_IO.keyboardStringLength, 1024);
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'q'));
}
} // namespace

namespace
{
// The -record switch writes the whole input state of every frame (5,138 bytes
// each, no header); -playback replays it in place of the live input, and with
// both switches the file is played, not written.
TEST_F(InputRecording, TheRecordAndPlaybackSwitchesReplayTheStateFile)
{
    const std::string file = (dir / "state.bin").string();
    const std::string game =
        Source({Call("keyboard_check", {Num(65)}), V("keyboard_string"), Call("mouse_check_button", {Num(1)}),
                V("mouse_x"), V("keyboard_lastkey")});
    ASSERT_EQ(RunInput(game, "1 key down 4 65\n2 key up 4 65\n2 press 10 20\n3 release\n", 5,
                       "-record \"" + file + "\""),
              0);
    const Texts recorded = Probes();
    EXPECT_EQ(std::filesystem::file_size(file), 5u * 5138);
    lines.clear();
    ASSERT_EQ(RunInput(game, "", 5, "-record \"" + file + "\" -playback \"" + file + "\""), 0);
    EXPECT_EQ(Probes(), recorded);
    EXPECT_EQ(std::filesystem::file_size(file), 5u * 5138); // read, not written
    lines.clear();
    ASSERT_EQ(RunInput(game, "", 6, "-playback \"" + file + "\""), 0);
    Texts played = Probes();
    ASSERT_EQ(played.size(), 6u);
    EXPECT_EQ(played.back(), recorded.back()); // past the end the last frame stays
    played.pop_back();
    EXPECT_EQ(played, recorded);
}
} // namespace
