// The JPEG decoder's memory source: a whole baseline image decodes from memory
// to the pixels libjpeg's own file reader gives, without one refill; skips stay
// inside the block.
#include "Files/Graphics/JPEG_Main.h"
#include "Graphics/ImageCodecFiles.h"
#include "Graphics/ImageCodecTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

namespace
{
using namespace CodecTest;

constexpr int S = 16;

Bytes Picture()
{
    // Gradients plus a step of 90 on every other 4 x 4 square: x = 4, y = 0 gives 52 + 90 = 142.
    // Larger sums wrap modulo 256, which adds further hard edges.
    Bytes out(size_t(S) * S * 3);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            for (int c = 0; c < 3; ++c)
                out[(size_t(y) * S + x) * 3 + c] =
                    uint8_t(x * 13 + y * 7 * (c + 1) + (x / 4 + y / 4) % 2 * 90);
    return out;
}

// A global, since the refill callback gets nothing but the decompressor. It has to be zeroed
// before each decode that is counted.
int g_fills = 0;
// Counts and then passes the call on, so the decode runs as it would with the source's own refill.
boolean CountingFill(j_decompress_ptr cinfo)
{
    ++g_fills;
    return JpegMemSource_Fill(cinfo);
}

class JPEGMemSource : public Quiet
{
};

TEST_F(JPEGMemSource, AWholeImageDecodesAsFromItsFileWithoutARefill)
{
    const Bytes jpeg = EncodeJPEG(S, S, 3, JCS_RGB, Picture(), 85);
    const auto dir = ScratchDir();
    WriteBytes(dir / "pic.jpg", jpeg);
    const Bytes fromFile = DecodeJPEGFile((dir / "pic.jpg").c_str());
    std::filesystem::remove_all(dir);
    ASSERT_EQ(fromFile.size(), size_t(S) * S * 3);

    // The source itself, its refill counted.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager must be in place before the decompressor is created, because creation
    // itself can report errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    JpegMemSource_Install(&cinfo, jpeg.data(), int32_t(jpeg.size()));
    // Has to come after the install, which sets up src, and before the header is read, which is
    // the first step to take input.
    cinfo.src->fill_input_buffer = CountingFill;
    g_fills = 0;
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Bytes rgb(fromFile.size());
    // Each read advances output_scanline, so the row pointer is worked out anew every time round;
    // the stride is 16 x 3 = 48 bytes.
    while (cinfo.output_scanline < cinfo.output_height)
    {
        JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * S * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    EXPECT_EQ(g_fills, 0);
    EXPECT_EQ(rgb, fromFile);

    // And the decoder that installs it.
    int32_t w = 0, h = 0;
    uint8_t* rgba = ReadJPEG(jpeg.data(), int32_t(jpeg.size()), &w, &h, false);
    ASSERT_NE(rgba, nullptr);
    ASSERT_EQ(w, S);
    for (size_t i = 0; i < size_t(S) * S; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(rgba[i * 4 + c], fromFile[i * 3 + c]) << i;
    FreeJPEG(rgba);
    // An empty block ends the decode.
    g_ErrorsTrapped = true;
    // The length is 0 although the pointer is valid. Errors are trapped just for this call, which
    // is expected to raise one.
    EXPECT_EQ(ReadJPEG(jpeg.data(), 0, &w, &h, false), nullptr);
    g_ErrorsTrapped = false;
}

TEST_F(JPEGMemSource, SkipsStayInsideTheBlock)
{
    const Bytes block(40, 0x11);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    JpegMemSource_Install(&cinfo, block.data(), int32_t(block.size()));
    JpegMemSource_Skip(&cinfo, 15);
    EXPECT_EQ(cinfo.src->next_input_byte, block.data() + 15);
    EXPECT_EQ(cinfo.src->bytes_in_buffer, 25u);
    // Skips exactly what is left, 40 - 15 = 25 bytes. Landing on the end is still an ordinary
    // skip: the pointer stays in the block and no marker is supplied yet.
    JpegMemSource_Skip(&cinfo, 25);
    EXPECT_EQ(cinfo.src->next_input_byte, block.data() + 40);
    EXPECT_EQ(cinfo.src->bytes_in_buffer, 0u);
    // Past the end: the end-of-image marker, never the bytes after the block.
    JpegMemSource_Install(&cinfo, block.data(), int32_t(block.size()));
    JpegMemSource_Skip(&cinfo, 100);
    // Exactly the marker's two bytes are on offer, so the two reads below stay within the buffer
    // the source now points at.
    ASSERT_EQ(cinfo.src->bytes_in_buffer, 2u);
    EXPECT_EQ(cinfo.src->next_input_byte[0], 0xFF);
    EXPECT_EQ(cinfo.src->next_input_byte[1], 0xD9);
    jpeg_destroy_decompress(&cinfo);
}

} // namespace
