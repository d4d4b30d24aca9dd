// The FFmpeg decoder behind the video player, on files encoded losslessly here:
// the RGBA bytes it writes, the frame it shows for a time, seeking, and the files
// and buffers it refuses; and the runner where FFmpeg's libraries cannot be used.
#include "Assembler.h"
#include "Host/Host_VideoDecoder.h"
#include "Host/VideoFixture.h"
#include "harness/GameSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Each test works on files in a directory of its own and reaches the decoder only through the
// g_VideoDecoderOps table. The fixture keeps just the latest handle, so a test opens at most one
// file successfully; a second success would drop the first handle before TearDown could close it.
class VideoDecoder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("runner-video-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // Tests of refused files end with a null handle, hence the check. The decoder is closed
        // while its file still exists.
        if (decoder) g_VideoDecoderOps.close(decoder);
        fs::remove_all(dir);
    }
    void* Open(const fs::path& path)
    {
        // Starting from an empty string means last_error stays empty unless open writes a reason,
        // which the refusal test relies on.
        char error[256] = "";
        decoder = g_VideoDecoderOps.open(path.c_str(), error, sizeof error);
        last_error = error;
        return decoder;
    }
    fs::path dir;
    void* decoder = nullptr;
    std::string last_error;
};

// One colour per frame: frame f is 0xFF000000 | f.
uint32_t Numbered(int f, int, int)
{
    // The number lands in the low byte, blue, so frames 0 to 255 can be told apart by px[2] alone.
    return 0xFF000000u | (uint32_t)f;
}
} // namespace

TEST_F(VideoDecoder, WritesArgbPixelsAsRgbaRows)
{
    const fs::path path = dir / "two.mkv";
    // 0xFF0A141E must come out as 10, 20, 30, 255 and 0x80010203 as 1, 2, 3, 128: alpha moves from
    // first to last, and the half-transparent pixel's colour is not multiplied by it.
    ASSERT_TRUE(videofixture::Write(path, 2, 1, 10, 1,
                                    [](int, int x, int) { return x == 0 ? 0xFF0A141Eu : 0x80010203u; }));
    ASSERT_NE(Open(path), nullptr) << last_error;
    int32_t w = 0, h = 0;
    g_VideoDecoderOps.size(decoder, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    uint8_t out[8] = {};
    bool ended = false;
    // A result of 1 means a new frame was written, 2 that the frame is still the one given before.
    // At 10 fps the only frame lasts until 0.1 s, so the request for 0.05 s below falls inside it.
    ASSERT_EQ(g_VideoDecoderOps.frameAt(decoder, 0, out, 2, 1, &ended), 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{10, 20, 30, 255, 1, 2, 3, 128}));
    // The same frame again is no new frame.
    EXPECT_EQ(g_VideoDecoderOps.frameAt(decoder, 0.05, out, 2, 1, &ended), 2);
}

TEST_F(VideoDecoder, ShowsTheFrameOfTheTimeAndSeeks)
{
    const fs::path path = dir / "count.mkv";
    ASSERT_TRUE(videofixture::Write(path, 1, 1, 2, 5, Numbered)); // 2.5 s, a frame every 0.5 s
    ASSERT_NE(Open(path), nullptr) << last_error;
    EXPECT_NEAR(g_VideoDecoderOps.duration(decoder), 2.5, 1e-3);
    uint8_t px[4];
    bool ended = false;
    // Frame f covers the times from f * 0.5 s up to the next frame's start: 0.49 is still frame 0,
    // 0.5 is already frame 1, and 1.9 lies in frame 3, passing over frame 2. The times only go
    // forward, as no seek is made between them.
    struct
    {
        double at;
        int frame;
    } steps[] = {{0, 0}, {0.49, 0}, {0.5, 1}, {1.9, 3}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.at);
        const int32_t r = g_VideoDecoderOps.frameAt(decoder, s.at, px, 1, 1, &ended);
        // Both results are right here, since 0.49 asks for frame 0 again. px outlives the loop's
        // passes, so the colour check holds whether or not a repeat writes the bytes anew.
        EXPECT_TRUE(r == 1 || r == 2);
        EXPECT_EQ(px[2], s.frame); // blue carries the frame number
    }
    // 1.5 s belongs to frame 3, which was already shown for 1.9 s, yet the result must be 1: after
    // a seek the frame counts as new.
    ASSERT_TRUE(g_VideoDecoderOps.seek(decoder, 1.5));
    ASSERT_EQ(g_VideoDecoderOps.frameAt(decoder, 1.5, px, 1, 1, &ended), 1);
    EXPECT_EQ(px[2], 3);
    ASSERT_TRUE(g_VideoDecoderOps.seek(decoder, 0));
    ASSERT_EQ(g_VideoDecoderOps.frameAt(decoder, 0, px, 1, 1, &ended), 1);
    EXPECT_EQ(px[2], 0);
    EXPECT_FALSE(ended);
    // Ten seconds is far past the 2.5 s end: the last frame is given and ended becomes true, which
    // it was not after the seek to 0.
    ASSERT_EQ(g_VideoDecoderOps.frameAt(decoder, 10, px, 1, 1, &ended), 1);
    EXPECT_EQ(px[2], 4);
    EXPECT_TRUE(ended);
}

TEST_F(VideoDecoder, RefusesADestinationOfAnotherSize)
{
    const fs::path path = dir / "four.mkv";
    ASSERT_TRUE(videofixture::Write(path, 4, 2, 10, 1, Numbered));
    ASSERT_NE(Open(path), nullptr) << last_error;
    // The 4x2 picture needs 32 bytes and this buffer has 16. The 0xEE filling shows that the
    // refusal, result 0, comes before a single byte is written.
    std::vector<uint8_t> small(2 * 2 * 4, 0xEE);
    bool ended = false;
    EXPECT_EQ(g_VideoDecoderOps.frameAt(decoder, 0, small.data(), 2, 2, &ended), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(VideoDecoder, RefusesDamagedAndOversizedFiles)
{
    const fs::path good = dir / "good.mkv", cut = dir / "cut.mkv", wide = dir / "wide.mkv", text = dir / "text.mkv";
    ASSERT_TRUE(videofixture::Write(good, 2, 2, 10, 3, Numbered));
    {
        std::ifstream in(good, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The temporary stream closes at the end of the statement, so the 24 bytes are in the file
        // before the decoder opens it.
        std::ofstream(cut, std::ios::binary).write(bytes.data(), 24);
    }
    std::ofstream(text) << "not a video at all";
    // Writing this file has to succeed, so that the refusal below is the decoder's answer to the
    // width and not to a broken file.
    ASSERT_TRUE(videofixture::Write(wide, 8193, 1, 10, 1, Numbered));
    for (const fs::path& p : {cut, text, wide, dir / "missing.mkv"})
    {
        SCOPED_TRACE(p.filename().string());
        EXPECT_EQ(Open(p), nullptr);
        EXPECT_FALSE(last_error.empty());
    }
}

// A libavformat that holds none of its functions stands first on the library
// path: the runner starts all the same (it does not load FFmpeg before a video
// opens), the open says why once, and the builtins give their neutral results.
TEST_F(VideoDecoder, WithoutUsableFFmpegTheRunnerSaysSoAndGoesOn)
{
    using namespace gamesrc;
    const fs::path libs = dir / "libs", save = dir / "save";
    fs::create_directories(libs);
    fs::create_directories(save);
    // The major version comes from the headers this test is built with, so the copy bears the file
    // name of that version's library.
    fs::copy_file(EXTPROBE_LIBRARY, libs / ("libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)));
    ASSERT_TRUE(videofixture::Write((save / "clip.mkv").string(), 2, 2, 10, 3, Numbered));
    // Arguments are pushed last to first: {0} is the first element of video_draw's array, {1} the
    // status and {2} the duration, which gives "d -2 1 0" when no video plays.
    const std::string step =
        Set("r", Call("video_draw")) + Call("video_get_duration") + Call("video_get_status") +
        Call("array_get", {Get("r"), Num(0)}) + Str("d {0} {1} {2}") + "    call.i show_debug_message 4\n    popnull.v\n";
    const std::string source = ".code c_create\n" + Do(Call("video_open", {Str("clip.mkv")})) +
                               "    exit.i\n.end\n.code c_step\n" + step + "    exit.i\n.end\n" +
                               ".object Control\n    .event create 0 c_create\n    .event step 0 c_step\n.endobject\n"
                               ".rooms 0\n.room Start\n    .instance Control 0 0 100001\n.endroom\n";
    gameasm::AsmResult r = gameasm::AssembleText(source);
    ASSERT_TRUE(r.ok) << r.error;
    std::string error;
    fs::create_directories(dir / "games");
    ASSERT_TRUE(gameasm::WriteArchive(r, (dir / "games" / "game.ios").string(), &error)) << error;
    // Standard error is joined to standard output because the messages are all looked for in one
    // text.
    const std::string cmd = "env LD_LIBRARY_PATH=" + libs.string() + " " + RUNNER_BINARY +
                            " --frames 3 --clock fake:16666 --save-dir " + save.string() + " -game " +
                            (dir / "games" / "game.ios").string() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[4096];
    size_t n;
    // The output is read to its end before pclose, so the runner cannot stall on a full pipe while
    // the test waits for its exit status.
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    EXPECT_EQ(pclose(p), 0) << out;
    const std::string why = "FFmpeg cannot be loaded (avformat_open_input is missing from the FFmpeg libraries)";
    auto count = [&](const std::string& text)
    {
        size_t k = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++k;
        return k;
    };
    // The reason appears once under each of its two prefixes although three frames run, while the
    // step's own line appears in each of the three.
    EXPECT_EQ(count("Video: " + why + ": no video plays"), 1u) << out;
    EXPECT_EQ(count("error:" + why), 1u) << out;
    EXPECT_EQ(count("d -2 1 0"), 3u) << out;
}
