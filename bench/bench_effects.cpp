// Shader and effect figures: the cost of one shader_set_uniform_f call (the
// builtin as a game calls it: batch flush check, table lookup, one glUniform),
// and the CPU time of a frame (update and draw, with a glFinish) of a 128 x 64
// room whose eight effect layers each filter the whole target through an
// invert shader, over a layer of 100 drawn rectangles.
//
// Needs an EGL surfaceless OpenGL ES context (Mesa llvmpipe); skips without one.
#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Run/GR_RoomDraw.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_State.h"
#include "Files/Run/Run_Update.h"
#include "Files/Shader/Shader_Main.h"
#include "Host/Host_GLContext.h"
#include "Platform/Console.h"

#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <string>

namespace
{
// The doubled backslashes leave a backslash and an n in the string instead of a line break, so the
// whole shader fits inside one quoted argument of the .shader line that Source builds.
const char kVS[] =
    "attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 in_TextureCoord;\\n"
    "varying vec2 v_t;\\nuniform mat4 lf_Matrices[5];\\n"
    "void main(){ v_t = in_TextureCoord; gl_Position = lf_Matrices[4] * vec4(in_Position, 1.0); }\\n";
// With u_amount at 1 this inverts the colour: a channel of 0.3 becomes 0.7. Alpha passes through
// unchanged.
const char kFS[] = "precision mediump float;\\nvarying vec2 v_t;\\nuniform sampler2D lf_BaseTexture;\\n"
                   "uniform float u_amount;\\n"
                   "void main(){ vec4 c = texture2D(lf_BaseTexture, v_t); "
                   "gl_FragColor = vec4(vec3(u_amount) - c.rgb, c.a); }\\n";

std::string Source()
{
    std::string s =
        ".shader inv_shader \"" + std::string(kVS) + "\" \"" + kFS +
        "\" \"in_Position\" \"in_Colour\" \"in_TextureCoord\"\n"
        ".effectinfo inv \"{\\\"name\\\":\\\"inv\\\",\\\"type\\\":\\\"filter\\\",\\\"parameters\\\":"
        "[{\\\"name\\\":\\\"u_amount\\\",\\\"type\\\":\\\"float\\\",\\\"elements\\\":1,\\\"default\\\":1}]}"
        "\"\n";
    // Arguments are pushed last first: the outline flag, y2, x2, y1, x1. For i = 40 the call is
    // draw_rectangle(40, 8, 48, 16, 0). The largest corner is (71, 39), so every rectangle lies
    // inside the 128 x 64 room.
    std::string draw;
    for (int i = 0; i < 100; ++i)
        draw += "    push.d 0\n    conv.d.v\n    push.d " + std::to_string(i % 32 + 8) +
                "\n    conv.d.v\n    push.d " + std::to_string(i % 64 + 8) + "\n    conv.d.v\n    push.d " +
                std::to_string(i % 32) + "\n    conv.d.v\n    push.d " + std::to_string(i % 64) +
                "\n    conv.d.v\n    call.i draw_rectangle 5\n    popnull.v\n";
    s += ".code draw\n" + draw + "    exit.i\n.end\n";
    s += ".object Painter\n    .event draw 0 draw\n.endobject\n";
    s += ".rooms 0\n.room Arena width=128 height=64\n    .instance Painter 0 0 100001\n";
    s += "    .layer Things instances id=1 depth=0\n    .ids 100001\n";
    // Ids run from 2 to 9 because the Things layer already has id 1. Depths run from -10 to -17,
    // all below the instance layer's 0, so the filters are drawn after the rectangles and each
    // takes in the result of the one before.
    for (int i = 0; i < 8; ++i)
        s += "    .layer F" + std::to_string(i) + " effect id=" + std::to_string(i + 2) +
             " depth=" + std::to_string(-10 - i) + " fx=inv\n";
    s += ".endroom\n";
    return s;
}

bool Start()
{
    // Both benchmarks share one started game, and the library may enter a benchmark function
    // several times. Keeping tried apart from started means a failed start is remembered and not
    // attempted again.
    static bool started = false, tried = false;
    if (tried) return started;
    tried = true;
    MemoryManager::Init();
    g_ConsoleOutput.silent = true;
    g_ReleaseConsoleOutput.silent = true;
    // The order matters: the context must exist before a frame buffer can be made in it, and the
    // device is set up on top of both.
    if (!HostGL_Open() || !HostFrameBuffer_Create(128, 64)) return false;
    GR_D3D_Init(nullptr, 128, 64, 0);
    if (!g_GR_DeviceReady || !BenchGame_Load(Source())) return false;
    Game_Prepare();
    g_PendingRoomCode = -1;
    Run_StartGame(false);
    started = g_CurrentRoom != nullptr;
    return started;
}

void BM_ShaderSetUniformF(benchmark::State& state)
{
    int32_t id = -1;
    // Start comes first in the condition, so the builtin is looked up only once the game is
    // running.
    if (!Start() || !Function_Find("shader_set_uniform_f", &id))
    {
        state.SkipWithError("no headless OpenGL ES context or the game did not start");
        return;
    }
    const BuiltinFunction* f = Function_Get(id);
    Shader_Set(0);
    // The uniform's index is resolved once here, which keeps the name lookup out of the timed
    // loop. Shader 0 is the only one the source defines.
    RValue args[2] = {RValue_Real(Shader_GetUniformIndex(Shader_Get(0), "u_amount")), RValue_Real(0.5)};
    RValue result = RValue_Undefined();
    for (auto _ : state)
    {
        f->routine(result, nullptr, nullptr, 2, args);
        // Each call passes a new value. Between 0.5 and 1 neighbouring floats are about 6e-8
        // apart, so a step of 1e-7 still changes the number after conversion to float.
        args[1].val += 1e-7;
    }
    // The game outlives this function, so the shader is deselected and the queued GL work finished
    // before another benchmark draws with it.
    Shader_Set(-1);
    glFinish();
}
BENCHMARK(BM_ShaderSetUniformF)->Unit(benchmark::kNanosecond);

void BM_FrameEightFilterLayers(benchmark::State& state)
{
    if (!Start())
    {
        state.SkipWithError("no headless OpenGL ES context or the game did not start");
        return;
    }
    for (auto _ : state)
    {
        Run_Update();
        GR_D3D_StartFrame();
        Room_DrawFrame();
        // Waiting inside the timed loop charges each frame with its own rendering instead of
        // letting commands pile up into later iterations.
        glFinish();
        GR_D3D_EndFrame(false);
    }
}
BENCHMARK(BM_FrameEightFilterLayers)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
