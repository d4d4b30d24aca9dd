// The graphics tests' fixture: the process's one headless OpenGL ES context, a
// small game-view frame buffer and a started device; readback and PNG decoding
// through libpng's reader.
#pragma once
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/RenderStateManager.h"
#include "Host/Host_GLContext.h"
#include "Host/Host_Presenter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <png.h>
#include <string>
#include <vector>

namespace GraphicsTest
{
// The headless device over a frame buffer of w x h; a skip when there is no
// context. Call from SetUp, and return when the test was skipped.
inline void StartDevice(int w, int h)
{
    if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context (EGL surfaceless unavailable)";
    GR_SetPlatformHook(nullptr);
    ASSERT_TRUE(HostFrameBuffer_Create(w, h));
    GR_D3D_Init(nullptr, w, h, 0);
    ASSERT_TRUE(g_GR_DeviceReady);
}

// Pixel (x, y) from the top-left corner of a frame w pixels wide, as 0xAABBGGRR.
inline uint32_t PixelOf(const std::vector<uint8_t>& rgba, int w, int x, int y)
{
    const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// StartDevice for SetUp: returns from it when the test was skipped or failed.
#define GRAPHICS_TEST_START_DEVICE(width, height)                                                               \
    do                                                                                                          \
    {                                                                                                           \
        ::GraphicsTest::StartDevice(width, height);                                                             \
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;                         \
    } while (0)

class Device : public ::testing::Test
{
  protected:
    static constexpr int W = 16, H = 8;
    void SetUp() override { GRAPHICS_TEST_START_DEVICE(W, H); }
    void TearDown() override
    {
        g_GR_TargetFlag = 1;
        g_States.m_depth = 0;
    }
    // Pixel (x, y) from the top-left corner as 0xAABBGGRR.
    static uint32_t Pixel(const std::vector<uint8_t>& rgba, int x, int y) { return PixelOf(rgba, W, x, y); }
    // Every pixel is inside within the rectangle (x0, y0)-(x1, y1), inclusive,
    // and outside elsewhere.
    static void ExpectRect(const std::vector<uint8_t>& rgba, int x0, int y0, int x1, int y1, uint32_t inside,
                           uint32_t outside)
    {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                ASSERT_EQ(Pixel(rgba, x, y), in ? inside : outside) << x << "," << y;
            }
    }
    static std::vector<uint8_t> Frame()
    {
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(HostPresenter_ReadFrame(W, H, &rgba));
        return rgba;
    }
};

// Decodes a PNG with libpng's reader into RGBA8, top row first.
inline bool DecodePNG(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba->assign(PNG_IMAGE_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
    *w = (int)image.width;
    *h = (int)image.height;
    png_image_free(&image);
    return ok;
}
} // namespace GraphicsTest
