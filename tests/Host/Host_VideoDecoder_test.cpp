// The FFmpeg decoder behind the video player, on files encoded losslessly here:
// the RGBA bytes it writes, the frame it shows for a time, seeking, and the files
// and buffers it refuses.
#include "Host/Host_VideoDecoder.h"
#include "Host/VideoFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

class VideoDecoder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("runner-video-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        if (decoder) g_VideoDecoderOps.close(decoder);
        fs::remove_all(dir);
    }
    void* Open(const fs::path& path)
    {
        char error[256] = "";
        decoder = g_VideoDecoderOps.open(path.c_str(), error, sizeof error, nullptr);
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
    return 0xFF000000u | (uint32_t)f;
}
} // namespace

TEST_F(VideoDecoder, WritesArgbPixelsAsRgbaRows)
{
    const fs::path path = dir / "two.mkv";
    ASSERT_TRUE(videofixture::Write(path, 2, 1, 10, 1,
                                    [](int, int x, int) { return x == 0 ? 0xFF0A141Eu : 0x80010203u; }));
    ASSERT_NE(Open(path), nullptr) << last_error;
    int32_t w = 0, h = 0;
    g_VideoDecoderOps.size(decoder, &w, &h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    uint8_t out[8] = {};
    bool ended = false;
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
    struct
    {
        double at;
        int frame;
    } steps[] = {{0, 0}, {0.49, 0}, {0.5, 1}, {1.9, 3}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.at);
        const int32_t r = g_VideoDecoderOps.frameAt(decoder, s.at, px, 1, 1, &ended);
        EXPECT_TRUE(r == 1 || r == 2);
        EXPECT_EQ(px[2], s.frame); // blue carries the frame number
    }
    ASSERT_TRUE(g_VideoDecoderOps.seek(decoder, 1.5));
    ASSERT_EQ(g_VideoDecoderOps.frameAt(decoder, 1.5, px, 1, 1, &ended), 1);
    EXPECT_EQ(px[2], 3);
    ASSERT_TRUE(g_VideoDecoderOps.seek(decoder, 0));
    ASSERT_EQ(g_VideoDecoderOps.frameAt(decoder, 0, px, 1, 1, &ended), 1);
    EXPECT_EQ(px[2], 0);
    EXPECT_FALSE(ended);
    ASSERT_EQ(g_VideoDecoderOps.frameAt(decoder, 10, px, 1, 1, &ended), 1);
    EXPECT_EQ(px[2], 4);
    EXPECT_TRUE(ended);
}

TEST_F(VideoDecoder, RefusesADestinationOfAnotherSize)
{
    const fs::path path = dir / "four.mkv";
    ASSERT_TRUE(videofixture::Write(path, 4, 2, 10, 1, Numbered));
    ASSERT_NE(Open(path), nullptr) << last_error;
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
        std::ofstream(cut, std::ios::binary).write(bytes.data(), 24);
    }
    std::ofstream(text) << "not a video at all";
    ASSERT_TRUE(videofixture::Write(wide, 8193, 1, 10, 1, Numbered));
    for (const fs::path& p : {cut, text, wide, dir / "missing.mkv"})
    {
        SCOPED_TRACE(p.filename().string());
        EXPECT_EQ(Open(p), nullptr);
        EXPECT_FALSE(last_error.empty());
    }
}
