// Texture upload throughput: a 1024 x 1024 page made, uploaded at its first
// binding and freed, per iteration, for the upload formats that differ in the
// work they make: RAW RGBA8 pixels (copied as they are), PNG (decoded on the
// main thread at the first bind) and ASTC 4 x 4 blocks (handed to the driver
// compressed). Reports megabytes of texels per second (4 bytes per texel for
// every format, so the figures compare) with glFinish inside the timing.
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Host/Host_GLContext.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <chrono>
#include <png.h>
#include <vector>

namespace
{
constexpr int kSide = 1024;

bool OpenDevice()
{
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
                        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0);
    return ready;
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
}

uint32_t Texel(int x, int y)
{
    return 0xFF000000u | (uint32_t)((x * 7) & 0xFF) | (uint32_t)((y * 3) & 0xFF) << 8 | (uint32_t)((x ^ y) & 0xFF) << 16;
}

std::vector<uint8_t> Raw()
{
    std::vector<uint8_t> b = {'R', 'A', 'W', ' '};
    Put32(b, kSide);
    Put32(b, kSide);
    Put32(b, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            Put32(b, Texel(x, y));
    return b;
}

std::vector<uint8_t> Png()
{
    std::vector<uint32_t> rgba;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            rgba.push_back(Texel(x, y));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Void-extent blocks (one colour each) of an ASTC file: what the driver is
// handed is the same size whatever the blocks hold.
std::vector<uint8_t> Astc()
{
    std::vector<uint8_t> b = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 0, kSide >> 8, 0, 0, kSide >> 8, 0, 1, 0, 0};
    for (int i = 0; i < (kSide / 4) * (kSide / 4); ++i)
    {
        const uint8_t block[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   (uint8_t)i, (uint8_t)(i >> 8), 0x80, 0x80, 0x40, 0x40, 0xFF, 0xFF};
        b.insert(b.end(), block, block + 16);
    }
    return b;
}

void Upload(benchmark::State& state, const std::vector<uint8_t>& data)
{
    if (!OpenDevice())
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    double seconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        CTexture* t = Graphics::CreateTextureFromFileData(data.data(), (uint32_t)data.size(), nullptr, 6, false);
        Graphics::SetTexture(0, t);
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!t || !t->Uploaded() || t->m_glName == 0)
        {
            state.SkipWithError("the page did not upload");
            return;
        }
        Graphics::SetTexture(0, nullptr);
        t->m_sourceData = nullptr; // the benchmark's
        Graphics::FreeTexture(t);
    }
    const double bytes = (double)kSide * kSide * 4 * (double)state.iterations();
    state.counters["MB_per_s"] = bytes / seconds / 1e6;
    state.counters["ms_per_page"] = seconds * 1e3 / (double)state.iterations();
}

void UploadRaw1024(benchmark::State& state)
{
    static const std::vector<uint8_t> data = Raw();
    Upload(state, data);
}
void UploadPng1024(benchmark::State& state)
{
    static const std::vector<uint8_t> data = Png();
    Upload(state, data);
}
void UploadAstc1024(benchmark::State& state)
{
    static const std::vector<uint8_t> data = Astc();
    Upload(state, data);
}
BENCHMARK(UploadRaw1024)->Unit(benchmark::kMillisecond);
BENCHMARK(UploadPng1024)->Unit(benchmark::kMillisecond);
BENCHMARK(UploadAstc1024)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
