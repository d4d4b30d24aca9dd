// The bundled demo (demo/), played headless by its recorded walk
// (demo/walk.input) as scripts/run-demo plays it: the console output and five
// chosen frames must be exactly the references in tests/Demo/references. The walk
// takes the hero along the garden's path past five gems, through the door and on
// through the cellar past five more, and ends with Escape, so the frames show the
// camera following it, the beetles, the gems going, the score carried from room
// to room and the GUI layer's text.
//
// The references were made by the runner itself from this run and checked by
// eye (demo-frame-000000.png: the garden at the start; 000200: the camera gone
// south with the hero, score 30; 000446: the hero at the door, score 50; 000560:
// the cellar, score 70; 000799: the walk's end, score 100). After a change to the
// demo, run this test with RUNNER_WRITE_REFERENCES=1 to write them anew, and
// look at them before committing.
#include "Graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DemoWalk, TheRecordedWalkPrintsAndShowsTheReferences)
{
    const fs::path demo = fs::path(RUNNER_BINARY).parent_path() / "demo" / "games" / "game.ios";
    if (!fs::exists(demo)) GTEST_SKIP() << "demo archive not built";
    const fs::path source = fs::path(RUNNER_SOURCE_DIR), refs = source / "tests" / "Demo" / "references";
    const fs::path d = fs::temp_directory_path() / ("runner-demo-walk-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    const std::string cmd = std::string(RUNNER_BINARY) + " --clock fake:16666 --frames 800 --input " +
                            (source / "demo" / "walk.input").string() + " --save-dir " + (d / "save").string() +
                            " --dump-frames " + (d / "frames").string() + " -game " + demo.string() + " >" +
                            (d / "out.txt").string() + " 2>" + (d / "err.txt").string();
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd << "\n" << ReadAll(d / "err.txt");

    const char* frames[] = {"000000", "000200", "000446", "000560", "000799"};
    if (getenv("RUNNER_WRITE_REFERENCES"))
    {
        fs::copy_file(d / "out.txt", refs / "demo-walk.txt", fs::copy_options::overwrite_existing);
        for (const char* f : frames)
            fs::copy_file(d / "frames" / ("frame-" + std::string(f) + ".png"),
                          refs / ("demo-frame-" + std::string(f) + ".png"), fs::copy_options::overwrite_existing);
        fs::remove_all(d);
        GTEST_SKIP() << "references written into " << refs << ": look at them before committing";
    }

    EXPECT_EQ(ReadAll(d / "out.txt"), ReadAll(refs / "demo-walk.txt"));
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
        for (size_t i = 0; i < got.size(); i += 4)
            if (memcmp(&got[i], &want[i], 4) != 0 && differ++ == 0) first = i / 4;
        EXPECT_EQ(differ, 0u) << "frame " << f << ": " << differ << " pixels differ, the first at ("
                              << first % (size_t)w << ", " << first / (size_t)w << "); the run's frames are kept in "
                              << d;
        keep |= differ != 0;
    }
    if (!keep && !HasFailure()) fs::remove_all(d);
}
} // namespace
