// Particle systems at 10^4, 5 x 10^4 and 10^5 live particles: one update step
// (age, motion with gravity and wiggles, colour over life, alpha) and one draw of
// the whole system through the vertex batch into a 64 x 64 headless frame
// buffer, ending with a flush and glFinish. Reports nanoseconds per particle for
// each (the update is CPU work alone; the draw's figure includes llvmpipe's
// rasterising, Google Benchmark's CPU column shows the runner's share) and draw
// calls per frame (the batch splits only when it fills: a
// single shape type changes no state between particles).
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Particle/Particle_System.h"
#include "Host/Host_GLContext.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <chrono>

namespace
{
bool OpenDevice()
{
    static bool ready = HostGL_Open() && HostFrameBuffer_Create(64, 64) &&
                        (GR_D3D_Init(nullptr, 64, 64, 0), g_GR_DeviceReady != 0) &&
                        (ParticleShapes_CreateTextures(), true);
    return ready;
}

// A system holding n particles of an immortal type (life far beyond the run).
int32_t FilledSystem(int32_t n)
{
    ParticleSystem_Shutdown();
    ParticleShapes_CreateTextures();
    Random_SetSeedHigh(1);
    const int32_t s = ParticleSystem_Create(-1, true, -1);
    const int32_t t = ParticleType_Create();
    ParticleType_SetShape(t, 1);
    ParticleType_SetSize(t, 0.05f, 0.1f, 0, 0.01f);
    ParticleType_SetSpeed(t, 0.1f, 0.5f, 0, 0.1f);
    ParticleType_SetDirection(t, 0, 360, 0, 5);
    ParticleType_SetGravity(t, 0.01f, 270);
    ParticleType_SetColour2(t, 0xFF8000, 0x0000FF);
    ParticleType_SetAlpha3(t, 1, 0.5f, 0);
    ParticleType_SetLife(t, 1000000000, 1000000000);
    const int32_t e = ParticleEmitter_Create(s);
    ParticleEmitter_SetRegion(s, e, 0, 64, 0, 64, 0, 0);
    for (int32_t made = 0; made < n; made += 10000)
        ParticleSystem_EmitterBurst(s, e, t, 10000);
    return s;
}

void ParticleUpdate(benchmark::State& state)
{
    const int32_t n = (int32_t)state.range(0);
    const int32_t s = FilledSystem(n);
    double seconds = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        ParticleSystem_Update(s);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ns_per_particle"] = seconds * 1e9 / ((double)state.iterations() * n);
    state.SetItemsProcessed((int64_t)state.iterations() * n);
}
BENCHMARK(ParticleUpdate)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ParticleDraw(benchmark::State& state)
{
    if (!OpenDevice())
    {
        state.SkipWithError("no headless OpenGL ES context");
        return;
    }
    const int32_t n = (int32_t)state.range(0);
    const int32_t s = FilledSystem(n);
    double seconds = 0;
    uint64_t calls = 0;
    for (auto _ : state)
    {
        const uint64_t before = GR_Batch_DrawCallCount();
        auto start = std::chrono::steady_clock::now();
        ParticleSystem_Draw(s, 0xFFFFFF, 1);
        GR_Batch_Flush();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        calls += GR_Batch_DrawCallCount() - before;
    }
    state.counters["ns_per_particle"] = seconds * 1e9 / ((double)state.iterations() * n);
    state.counters["draw_calls_per_frame"] = (double)calls / (double)state.iterations();
    state.SetItemsProcessed((int64_t)state.iterations() * n);
}
BENCHMARK(ParticleDraw)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
