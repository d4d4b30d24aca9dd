// The bundled demo (demo/), played headless from tests/Demo/play.input on the
// fake clock: the title (its sequence, the menu on the UI layer), START, the
// physics yard (a gem taken, crates pushed), the garden (a save, a few steps, the
// mole's touch, the load), then the menu opened in the garden, the volume changed by the keyboard
// and QUIT clicked with the mouse. Checked: the console, chosen frames against
// the references (each channel within 1), the mixed audio (silent until the
// title's moment starts the music, sounding after it), the save file, and the
// exit status of the game's end.
//
// The references were made by the runner itself from this run and checked by
// eye (demo-frame-000060.png: the title, its gem falling, the menu; 000104: the
// yard, the burst of stars where the first gem was; 000150: the crates pushed
// and turned; 000212: the garden, the hero flashing red through its shader
// just after the mole reached it; 000218: just after the load, the hero back
// where it was saved, the scarecrow's skeleton; 000226: the menu open over the
// garden). After a change to the demo,
// run this test with RUNNER_WRITE_REFERENCES=1 to write them anew, and look at
// them before committing.
#include "Graphics/GraphicsTestSupport.h"
#include "harness/AudioDump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
constexpr int64_t kFrameMicros = 16666;

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DemoPlay, TheRecordedPlayPrintsShowsSoundsSavesAndQuits)
{
    const fs::path demo = fs::path(RUNNER_BINARY).parent_path() / "demo" / "games" / "game.ios";
    if (!fs::exists(demo)) GTEST_SKIP() << "demo archive not built";
    const fs::path source = fs::path(RUNNER_SOURCE_DIR), refs = source / "tests" / "Demo" / "references";
    const fs::path d = fs::temp_directory_path() / ("runner-demo-play-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    // More frames than the play needs: QUIT ends it first, with status 0.
    const std::string cmd = std::string(RUNNER_BINARY) + " --clock fake:" + std::to_string(kFrameMicros) +
                            " --frames 400 --input " + (source / "tests" / "Demo" / "play.input").string() +
                            " --save-dir " + (d / "save").string() + " --dump-frames " + (d / "frames").string() +
                            " --dump-audio " + (d / "audio.wav").string() + " -game " + demo.string() + " >" +
                            (d / "out.txt").string() + " 2>" + (d / "err.txt").string();
    const int status = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << cmd;
    ASSERT_EQ(WEXITSTATUS(status), 0) << cmd << "\n" << ReadAll(d / "err.txt");
    EXPECT_FALSE(fs::exists(d / "frames" / "frame-000300.png")) << "the game ended at QUIT, before the last frame";

    const char* frames[] = {"000060", "000104", "000150", "000212", "000218", "000226"};
    if (getenv("RUNNER_WRITE_REFERENCES"))
    {
        fs::copy_file(d / "out.txt", refs / "demo-play.txt", fs::copy_options::overwrite_existing);
        for (const char* f : frames)
            fs::copy_file(d / "frames" / ("frame-" + std::string(f) + ".png"),
                          refs / ("demo-frame-" + std::string(f) + ".png"), fs::copy_options::overwrite_existing);
        fs::remove_all(d);
        GTEST_SKIP() << "references written into " << refs << ": look at them before committing";
    }

    // Standard output is the game's own: its first line is the game's, and no
    // line is the runner's but the end's.
    EXPECT_EQ(ReadAll(d / "out.txt"), ReadAll(refs / "demo-play.txt"));
    bool keep = false;
    for (const char* f : frames)
    {
        int w = 0, h = 0, rw = 0, rh = 0;
        std::vector<uint8_t> got, want;
        const fs::path made = d / "frames" / ("frame-" + std::string(f) + ".png");
        ASSERT_TRUE(GraphicsTest::DecodePNG(made.string(), &w, &h, &got)) << made;
        ASSERT_TRUE(GraphicsTest::DecodePNG((refs / ("demo-frame-" + std::string(f) + ".png")).string(), &rw, &rh,
                                            &want))
            << "reference of frame " << f;
        ASSERT_EQ(w, rw) << "frame " << f;
        ASSERT_EQ(h, rh) << "frame " << f;
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::abs((int)got[i] - (int)want[i]) > 1 && differ++ == 0) first = i / 4;
        EXPECT_EQ(differ, 0u) << "frame " << f << ": " << differ << " channels differ by more than 1, the first at ("
                              << first % (size_t)w << ", " << first / (size_t)w << "); the run's frames are kept in "
                              << d;
        keep |= differ != 0;
    }

    // The music starts at the title sequence's moment (frame 70): every block
    // the device mixed before it is silent, those a few frames after it sound.
    // The dump is a WAVE file; a block is mixed once the clock has passed its end.
    audiodump::Wave wave;
    std::string why;
    ASSERT_TRUE(audiodump::Read((d / "audio.wav").string(), &wave, &why)) << why;
    const std::vector<audiodump::Block> blocks = audiodump::Peaks(wave, wave.frequency / 30);
    ASSERT_FALSE(blocks.empty()) << "no audio was dumped";
    int before = 0, after = 0;
    for (const audiodump::Block& b : blocks)
    {
        const int64_t frame = b.endMicros / kFrameMicros;
        if (frame < 68)
        {
            ++before;
            EXPECT_EQ(b.peak, 0.0) << "a block mixed at frame " << frame << " sounds";
        }
        else if (frame >= 80 && frame <= 90)
        {
            ++after;
            EXPECT_GT(b.peak, 0.01) << "a block mixed at frame " << frame << " is silent";
        }
    }
    EXPECT_GT(before, 20);
    EXPECT_GT(after, 2);

    // The save the garden wrote and the play loaded (the console says so).
    EXPECT_GT(fs::file_size(d / "save" / "demo.sav"), 0u);
    if (!keep && !HasFailure()) fs::remove_all(d);
}
} // namespace
