// Layer effects in games started the runner's own way: an invert filter on a
// layer in single-layer and full-target modes, read back against the frame a
// separate script computes from the unfiltered one; the time-modulated
// parameters and built-in uniforms a filter's program holds; the temporary
// surfaces' recycling; the fx builtins' results and messages.
#include "Files/Effect/Effect_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_GLContext.h"
#include "Platform/Console.h"
#include "harness/DeathTest.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace gamesrc;
using Lines = std::vector<std::string>;

// The backslashes are doubled, so each \n stays as two characters and the shader remains on one
// line inside the quoted string of the .shader directive. The fragment shaders used with it must
// take the texture coordinate through a varying of the same name, v_t, or the program does not
// link.
const char kVS[] =
    "attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nattribute vec2 in_TextureCoord;\\n"
    "varying vec2 v_t;\\nuniform mat4 lf_Matrices[5];\\n"
    "void main(){ v_t = in_TextureCoord; gl_Position = lf_Matrices[4] * vec4(in_Position, 1.0); }\\n";
// Inverts straight colour, or premultiplied colour when the host says so.
const char kInvertFS[] =
    "precision mediump float;\\nvarying vec2 v_t;\\nuniform sampler2D lf_BaseTexture;\\n"
    "uniform float lf_pPreMultiplyAlpha;\\n"
    "void main(){ vec4 c = texture2D(lf_BaseTexture, v_t);"
    " float top = lf_pPreMultiplyAlpha > 0.5 ? c.a : 1.0; gl_FragColor = vec4(vec3(top) - c.rgb, c.a); }\\n";

// Pairs the fragment text with kVS and lists the attributes kVS declares, in the same order. The
// texts go between plain quotes and nothing is escaped here, so a quote in fs would end the string
// early.
std::string Shader(const std::string& name, const std::string& fs)
{
    return ".shader " + name + " \"" + kVS + "\" \"" + fs +
           "\" \"in_Position\" \"in_Colour\" \"in_TextureCoord\"\n";
}
// The body must be empty or end with a newline, since the exit instruction is put straight after
// it. An empty body is allowed: Scene passes one for its create event by default and gets a block
// that just exits.
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
// The last argument, 0, asks for a filled rectangle rather than an outline. Colour and alpha come
// from the draw state, so the caller sets them first.
std::string Rect(int x0, int y0, int x1, int y1)
{
    return Do(Call("draw_rectangle", {Num(x0), Num(y0), Num(x1), Num(y1), Num(0)}));
}
// Takes the code that pushes a value, not the text to print: literal text has to come through Str,
// as in Print(Str("--")), while a Call prints its result.
std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}

// Red and green halves below; a half-transparent blue rectangle on the layer above.
std::string Scene(bool front, const std::string& topLayer, const std::string& extraLayers,
                  const std::string& assets = "", const std::string& create = "")
{
    // Colours are written with red in the low byte, so 0x0000FF is red and 0x00FF00 is green. The
    // alpha is set to 1 first because it is draw state that another object's event could have left
    // changed.
    const std::string back = Do(Call("draw_set_alpha", {Num(1)})) +
                             Do(Call("draw_set_colour", {Num(0x0000FF)})) + Rect(0, 0, 15, 15) +
                             Do(Call("draw_set_colour", {Num(0x00FF00)})) + Rect(16, 0, 31, 15);
    // 0xFF0000 is blue in this byte order. The rectangle straddles x = 16, so it lies over both
    // halves and the blend is tested on two colours. Alpha goes back to 1 so the 0.5 does not leak
    // into later drawing.
    const std::string frontDraw = Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                                  Do(Call("draw_set_alpha", {Num(0.5)})) + Rect(8, 4, 23, 11) +
                                  Do(Call("draw_set_alpha", {Num(1)}));
    // The order of the pieces matters: the .ids line after topLayer puts Front on that layer, so
    // topLayer must be a whole .layer line with its newline. With front false the instance and its
    // layer stay in the room and just the drawing goes, which gives the frame below the layer
    // without changing anything else.
    return ".window 32 16\n.options bits=0 colour=0x000000\n" + Shader("inv_shader", kInvertFS) +
           ".effectinfo inv \"{\\\"name\\\":\\\"inv\\\",\\\"type\\\":\\\"filter\\\"}\"\n" + assets +
           Code("back_draw", back) + Code("front_draw", frontDraw) + Code("create", create) +
           ".object Back\n    .event draw 0 back_draw\n    .event create 0 create\n.endobject\n"
           ".object Front visible=" +
           std::string(front ? "1" : "0") +
           "\n    .event draw 0 front_draw\n.endobject\n"
           ".rooms 0\n.room Only width=32 height=16\n    .instance Back 0 0 100001\n"
           "    .instance Front 0 0 100002\n" +
           topLayer +
           "    .ids 100002\n"
           "    .layer Bottom instances id=2 depth=100\n    .ids 100001\n" +
           extraLayers + ".endroom\n";
}

// Fixture for tests that draw: it turns a game source into pixels, has the reference script work
// out the wanted pixels, and compares the two. The sizes 32 and 16 are fixed here and must agree
// with the .window and .room lines of the sources.
class EffectGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        // The base is set up first because the helpers below use its working directory. GTEST_SKIP
        // leaves this function alone, not a derived SetUp that called it, so a derived fixture has
        // to ask IsSkipped before going on.
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
    // The first frame as RGBA.
    std::vector<uint8_t> Frame(const std::string& source)
    {
        // These are EXPECTs because a function that returns a value cannot hold an ASSERT. After a
        // failure the vector may have the wrong size, which the size check in ExpectRGBNear then
        // stops on.
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        EXPECT_TRUE(FirstFrame(source, &rgba, &w, &h));
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 16);
        return rgba;
    }
    // What the reference script computes from the frame below.
    std::vector<uint8_t> Reference(const std::vector<uint8_t>& below, const std::string& mode,
                                   const std::string& rest = "")
    {
        // Both files have the same form: a text line with width and height, then the raw RGBA
        // bytes. They lie in the test's own directory, so runs do not share them.
        const std::string in = (dir / "below.rgba").string(), out = (dir / "expected.rgba").string();
        {
            // The inner block closes the stream before the command starts. Without it the script
            // could read a file whose last bytes were still in the stream's buffer.
            std::ofstream f(in, std::ios::binary);
            f << "32 16\n";
            f.write((const char*)below.data(), (std::streamsize)below.size());
        }
        // The paths are quoted for the shell, but rest is not, so that "8 4 22 10 0 0 255 127"
        // arrives as separate arguments: the filled rectangle's corners, both inclusive, then its
        // colour and alpha.
        const std::string cmd = "python3 '" RUNNER_SOURCE_DIR "/tests/Effect/invert_reference.py' " + mode +
                                " '" + in + "' '" + out + "' " + rest;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        // The size line is read and dropped, leaving the stream at the first pixel. The buffer
        // holds 32 * 16 * 4 = 2048 bytes and starts as zeros, so a short file leaves zeros at its
        // end instead of stale data.
        std::ifstream f(out, std::ios::binary);
        std::string head;
        std::getline(f, head);
        std::vector<uint8_t> px(32 * 16 * 4);
        f.read((char*)px.data(), (std::streamsize)px.size());
        return px;
    }
    // Compares colour and leaves alpha out. It is a void function so that the size check can be an
    // ASSERT, which keeps the loop from reading past the shorter vector.
    static void ExpectRGBNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                              int tolerance)
    {
        ASSERT_EQ(got.size(), want.size());
        int bad = 0;
        // Byte i belongs to pixel i / 4. For example i = 1030 is pixel 257, so column 257 % 32 =
        // 1, row 257 / 32 = 8, channel 1030 % 4 = 2, the blue one.
        for (size_t i = 0; i < got.size(); ++i)
        {
            if (i % 4 == 3) continue;
            // The counter goes up for each bad byte, but just the first five are reported one by
            // one, so a wholly wrong picture does not flood the log. The total is checked after
            // the loop.
            if (std::abs((int)got[i] - (int)want[i]) > tolerance && bad++ < 5)
                ADD_FAILURE() << "pixel " << (i / 4) % 32 << "," << (i / 4) / 32 << " channel " << i % 4
                              << ": " << (int)got[i] << " want " << (int)want[i];
        }
        EXPECT_EQ(bad, 0);
    }
};

// Inverted blue is yellow, so at alpha 127 of 255 the rectangle should come out near (255, 127, 0)
// over the red half and near (127, 255, 0) over the green one. Outside the rectangle the layer is
// transparent, and the halves must show through uninverted.
TEST_F(EffectGame, AnInvertFilterOnItsOwnLayerCompositesTheInvertedLayer)
{
    // Front is hidden here, so this is the picture under the layer, the input the reference script
    // composites onto. The tolerance of 1 below leaves room for rounding in the blend.
    const std::vector<uint8_t> below = Frame(Scene(false, "    .layer Top instances id=1 depth=0\n", ""));
    const std::vector<uint8_t> filtered =
        Frame(Scene(true, "    .layer Top instances id=1 depth=0 fx=inv\n", ""));
    // Blue at alpha 0.5 (the byte 127) over the halves; the rectangle fills 8..22 x 4..10.
    ExpectRGBNear(filtered, Reference(below, "single", "8 4 22 10 0 0 255 127"), 1);
}

// The filter sits on a layer of its own at depth -100, in front of Top at 0, so it is reached
// after both rectangles are in the target. Here the wanted picture is the whole frame inverted.
TEST_F(EffectGame, AFullTargetFilterInvertsEverythingDrawnBeforeIt)
{
    const std::string top = "    .layer Top instances id=1 depth=0\n";
    // The unfiltered run keeps the same effect layer and turns it off with fxenabled=0, so the two
    // games differ in nothing but the filter being applied.
    const std::vector<uint8_t> plain =
        Frame(Scene(true, top, "    .layer Inv effect id=3 depth=-100 fxenabled=0 fx=inv\n"));
    const std::vector<uint8_t> filtered =
        Frame(Scene(true, top, "    .layer Inv effect id=3 depth=-100 fx=inv\n"));
    // No tolerance is needed: the inverse of a byte c is 255 - c, which is again a whole byte, and
    // nothing is blended afterwards.
    ExpectRGBNear(filtered, Reference(plain, "full"), 0);
}
// The event passes call the effect around the layer too, with their own event
// published: Draw Begin (72) and Draw End (73) around the Draw event (0).
TEST_F(EffectGame, TheDrawBeginAndEndPassesCallTheEffectWithTheirEvent)
{
    // Emits the code that binds a function to a member of the struct under construction. Arguments
    // are pushed last to first: the function goes in first as method's second argument, and the
    // result of the empty show_debug_message call follows as its first. That call is there for its
    // result.
    auto member = [](const std::string& name, const std::string& fn)
    {
        return "    push.i @" + fn +
               "\n    conv.i.v\n    call.i show_debug_message 0\n    call.i method 2\n    pop.v.v self." +
               name + "\n";
    };
    // A script that prints its text with {0} replaced by event_number, read when the script runs.
    // The number is pushed before the text because the first argument must be on top. The same
    // body serves the effect's scripts and the object's events, so their lines can be compared.
    auto say = [](const std::string& name, const std::string& text)
    {
        return ".code " + name + " args=1\n    pushbuiltin.v event_number\n" + Str(text) +
               "    call.i show_debug_message 2\n    popnull.v\n    exit.i\n.end\n";
    };
    // No fx= and no description are given: the layer's name, effect_glow, is what ties it to the
    // script _effect_glow. Probe draws in all three passes, so each pass has something for the
    // effect to surround.
    const std::string source =
        ".window 32 16\n.options bits=0 colour=0x000000\n"
        ".script _effect_glow glow constructor\n.script glow_begin glow_begin\n.script glow_end glow_end\n" +
        Code("glow", member("layer_begin", "glow_begin") + member("layer_end", "glow_end")) +
        say("glow_begin", "glow begin {0}") + say("glow_end", "glow end {0}") +
        say("probe_draw", "draw {0}") +
        ".object Probe\n    .event draw 72 probe_draw\n    .event draw 0 probe_draw\n"
        "    .event draw 73 probe_draw\n.endobject\n"
        ".rooms 0\n.room Only width=32 height=16\n    .instance Probe 0 0 100001\n"
        "    .layer effect_glow instances id=1 depth=0\n    .ids 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    Lines got;
    // rfind with position 0 is a prefix test. Other console output, such as what the empty
    // show_debug_message calls may leave, is dropped here.
    for (const std::string& l : lines)
        if (l.rfind("glow", 0) == 0 || l.rfind("draw", 0) == 0) got.push_back(l);
    // The order is checked as well as the numbers: in each pass the begin script must run before
    // the object's draw and the end script after it, all three seeing the same event.
    EXPECT_EQ(got, (Lines{"glow begin 72", "draw 72", "glow end 72", "glow begin 0", "draw 0", "glow end 0",
                          "glow begin 73", "draw 73", "glow end 73"}))
        << ::testing::PrintToString(lines);
}
// ---- uniforms and temporary surfaces, seen from inside the game ------------------------
// test_uniform(shader, uniform): prints the values the shader's program holds;
// test_pool(): prints this frame's pass, the first temporary surface's release
// stamp (-1 once it left the pool) and whether that surface still exists.
int32_t s_firstSurface = -1;
// Asks GL for what the program object holds, not the effect's own copy of the value. A program
// keeps its uniforms after it was last used, so a step event can read what an earlier frame's
// drawing set.
void F_TestUniform(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue* args)
{
    const std::string uniform = VXGS(args, 1);
    CShader* shader = Shader_Get(Shader_FindByName(VXGS(args, 0)));
    ShaderProgram* p = shader ? ShaderManager_GetProgram(shader->programIndex) : nullptr;
    if (!p) return;
    // -9 marks what GL did not write. A float uniform fills just the first element, so it prints
    // as "u_a 0.75 -9", while a vec2 fills both. A uniform the program does not have gives
    // location -1 and prints -9 -9.
    float v[4] = {-9, -9, -9, -9};
    glGetUniformfv(p->program, glGetUniformLocation(p->program, uniform.c_str()), v);
    g_ConsoleOutput.Output("%s %g %g\n", uniform.c_str(), v[0], v[1]);
}
// Follows one surface by its id through the pool's life. The id is taken from the first entry the
// first time the pool is not empty and then kept, so the later calls still ask about that surface
// after it has left the pool.
void F_TestPool(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    const EffectsManager& m = g_EffectsManager;
    if (s_firstSurface < 0 && m.poolCount > 0) s_firstSurface = m.pool[0]->surface;
    int32_t stamp = -1;
    for (int32_t i = 0; i < m.poolCount; ++i)
        if (m.pool[i]->surface == s_firstSurface) stamp = m.pool[i]->lastRelease;
    // The counter has already moved on when a step event runs, so one is taken off to name the
    // pass in progress. The last number asks the surface table rather than the pool, which tells a
    // freed surface from one merely dropped from the list.
    g_ConsoleOutput.Output("pool %d %d %d\n", (int)m.frameCounter - 1, stamp,
                           s_firstSurface >= 0 && GR_Surface_Exists(s_firstSurface) ? 1 : 0);
}

// test_restart_once(): 1 the first time, then 0; test_frame(): the manager's
// frame, the pool's size and its first entry's release stamp.
int32_t s_restarts = 0;
// The count is a C++ static, so game_restart does not reset it as it does the game's own
// variables. Without that the restarted game would ask for a restart again.
void F_TestRestartOnce(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    RValue_SetReal(r, s_restarts++ == 0 ? 1 : 0);
}
// Uses the same numbering as test_pool, one less than the counter. An empty pool gives -1 for the
// stamp, which also keeps pool[0] from being read when there is no entry.
void F_TestFrame(RValue&, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    const EffectsManager& m = g_EffectsManager;
    g_ConsoleOutput.Output("frame %d pool %d %d\n", (int)m.frameCounter - 1, (int)m.poolCount,
                           m.poolCount > 0 ? (int)m.pool[0]->lastRelease : -1);
}

// Adds builtins through which a game's own code can print the effect manager's state while it
// runs, and a run with a chosen clock. The hook that registers them is global, so it is put back
// after each test.
class EffectProbe : public EffectGame
{
  protected:
    void SetUp() override
    {
        EffectGame::SetUp();
        // A skip in the base's SetUp returns from that function and no further, so it has to be
        // looked for here.
        if (IsSkipped()) return;
        m_saved = g_RunnerEmbedderBuiltins;
        // Surface ids and the restart count live in statics that outlast a game; left over from an
        // earlier test, they would make test_pool follow a wrong surface and test_restart_once
        // answer 0 at once.
        s_firstSurface = -1;
        s_restarts = 0;
        // The lambda captures nothing, so it converts to the plain function pointer the hook
        // needs. It is set before the run, because the game's source calls these names. The
        // argument count matters for test_uniform, which reads args[0] and args[1] without a
        // check.
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_uniform", F_TestUniform, 2, false);
            Function_Add("test_pool", F_TestPool, 0, false);
            Function_Add("test_restart_once", F_TestRestartOnce, 0, false);
            Function_Add("test_frame", F_TestFrame, 0, false);
        };
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        EffectGame::TearDown();
    }
    // The number after "fake:" is microseconds per frame: 1000000 makes frame k start k seconds
    // after the first, which keeps the time arithmetic in whole numbers, and 16666 is about a
    // sixtieth of a second. The game's output is collected in lines.
    int RunWithClock(const std::string& source, long long frames, const std::string& clock)
    {
        HostOptions o;
        o.frames = frames;
        o.clock = clock;
        o.saveDir = (dir / "save").string();
        o.commandLine = "-game \"" + Write(source) + "\"";
        return HostDriver_Run(o);
    }
    void (*m_saved)() = nullptr;
};

// Cycle 2 on values 0.5, -0.5 and 0, three seconds after the first step: the
// sawtooth gives 0.75, -0.75 and 0; the built-in time and surface uniforms go
// with them, and a sampler parameter's sprite gives its size uniforms. The clock moves one second per frame;
// frame 3 draws with t = 3 and frame 4's step event reads what it left.
TEST_F(EffectProbe, TimeModulatedParametersAndBuiltInUniformsReachTheProgram)
{
    // Each uniform takes part in the output colour on purpose. A GLSL compiler may drop one that
    // has no effect, and its location would then be -1 and its value unreadable. One component in
    // use is enough to keep a whole vec2.
    const std::string fs =
        "precision mediump float;\\nvarying vec2 v_t;\\nuniform sampler2D lf_BaseTexture;\\n"
        "uniform float u_a;\\nuniform float u_b;\\nuniform float u_c;\\nuniform float lf_vTime;\\n"
        "uniform float lf_pTime;\\nuniform vec2 lf_pSurfaceDimensions;\\n"
        "uniform vec2 lf_pSurfaceTexelSize;\\nuniform float lf_pPreMultiplyAlpha;\\nuniform sampler2D "
        "u_noise;\\n"
        "uniform vec2 u_noiseDimensions;\\nuniform vec2 u_noiseTexelSize;\\n"
        "void main(){ gl_FragColor = texture2D(lf_BaseTexture, v_t) + 0.001 * vec4(u_a + u_b + u_c,"
        " lf_vTime + lf_pTime, lf_pSurfaceDimensions.x + lf_pSurfaceTexelSize.y,"
        " lf_pPreMultiplyAlpha + u_noiseDimensions.x + u_noiseTexelSize.y) + texture2D(u_noise, v_t); }\\n";
    // Builds one JSON parameter. Its quotes are escaped twice, once for C++ and once for the
    // quoted string in the game source. The 2 at the end is the cycle: 0.5 times 3 seconds is 1.5,
    // and 1.5 over 2 is the 0.75 expected below; -0.5 gives -0.75 the same way.
    auto param = [](const char* name, const char* value)
    {
        return std::string("{\\\"name\\\":\\\"") + name +
               "\\\",\\\"type\\\":\\\"float\\\",\\\"elements\\\":1,\\\"default\\\":" + value +
               ",\\\"convertValueToTimeModulated\\\":2}";
    };
    // The sampler's default is the name of a sprite, which the source below must define, and its
    // size uniforms are the parameter's name with Dimensions and TexelSize added.
    const std::string info = "{\\\"name\\\":\\\"tm\\\",\\\"type\\\":\\\"filter\\\",\\\"parameters\\\":[" +
                             param("u_a", "0.5") + "," + param("u_b", "-0.5") + "," + param("u_c", "0") +
                             ",{\\\"name\\\":\\\"u_noise\\\",\\\"type\\\":\\\"sampler\\\",\\\"elements\\\":1,"
                             "\\\"default\\\":\\\"spr_noise\\\"}]}";
    std::string probe;
    for (const char* u :
         {"u_a", "u_b", "u_c", "lf_vTime", "lf_pTime", "lf_pSurfaceDimensions", "lf_pSurfaceTexelSize",
          "lf_pPreMultiplyAlpha", "u_noiseDimensions", "u_noiseTexelSize"})
        probe += Do(Call("test_uniform", {Str("tm_shader"), Str(u)}));
    // n starts at 0 and is raised before the test, so it is 5 in the fifth step, that of frame 4.
    // The step comes before that frame's drawing, so the program still holds the values of frame
    // 3, where the time is 3. In other frames bf jumps over the probes.
    const std::string step = Set("n", Get("n") + Num(1) + "    add.v.v\n") + Get("n") + Num(5) +
                             "    set.v.v eq\n    bf Skip\n" + probe + "Skip:\n";
    // The texture is 4 by 2, eight texels, so the expected size is 4 2 and the texel size 1/4 and
    // 1/2. Width and height differ, here and in the window, so swapped axes would show.
    const std::string source =
        ".window 32 16\n.options bits=0 colour=0x000000\n.texture raw 4 2 0xFF0000FF 0xFF0000FF 0xFF0000FF "
        "0xFF0000FF"
        " 0xFF0000FF 0xFF0000FF 0xFF0000FF 0xFF0000FF\n.tpage 0\n.spriteasset \"spr_noise\" 0\n" +
        Shader("tm_shader", fs) + ".effectinfo tm \"" + info + "\"\n" + Code("create", Set("n", Num(0))) +
        Code("step", step) +
        ".object Probe\n    .event create 0 create\n    .event step 0 step\n.endobject\n"
        ".rooms 0\n.room Only width=32 height=16\n    .instance Probe 0 0 100001\n"
        "    .layer Things instances id=1 depth=0\n    .ids 100001\n"
        "    .layer T effect id=3 depth=-100 fx=tm\n.endroom\n";
    // Six frames are numbered 0 to 5, enough to pass the step of frame 4 that prints.
    ASSERT_EQ(RunWithClock(source, 6, "fake:1000000"), 0);
    Lines got;
    for (const std::string& l : lines)
        if (l.rfind("u_", 0) == 0 || l.rfind("lf_", 0) == 0) got.push_back(l);
    // The surface is the 32 by 16 window's, so its texel size is 1/32 = 0.03125 and 1/16 = 0.0625.
    // The premultiply flag is 0 here because the filter works on the full target, not on a layer
    // drawn apart.
    EXPECT_EQ(got, (Lines{"u_a 0.75 -9", "u_b -0.75 -9", "u_c 0 -9", "lf_vTime 3 -9", "lf_pTime 3 -9",
                          "lf_pSurfaceDimensions 32 16", "lf_pSurfaceTexelSize 0.03125 0.0625",
                          "lf_pPreMultiplyAlpha 0 -9", "u_noiseDimensions 4 2", "u_noiseTexelSize 0.25 0.5"}))
        << ::testing::PrintToString(lines);
}

// The single-layer filter draws until the step of frame 9 switches it off: its
// surface goes back to the pool in frame 10's pass numbering, stays for two
// passes and is freed by the pass of frame 12.
TEST_F(EffectProbe, ATemporarySurfaceReleasedInFrame10IsFreedInFrame12)
{
    // The tenth step, that of frame 9, finds n at 10 and switches the filter off. test_pool stands
    // after the Keep label, so it prints in each step, and in frame 9 after the switch.
    const std::string step =
        Set("n", Get("n") + Num(1) + "    add.v.v\n") + Get("n") + Num(10) + "    set.v.v eq\n    bf Keep\n" +
        Do(Call("layer_enable_fx", {Str("Top"), Num(0)})) + "Keep:\n" + Do(Call("test_pool"));
    const std::string source =
        ".window 32 16\n.options bits=0 colour=0x000000\n" + Shader("inv_shader", kInvertFS) +
        ".effectinfo inv \"{\\\"name\\\":\\\"inv\\\",\\\"type\\\":\\\"filter\\\"}\"\n" +
        Code("create", Set("n", Num(0))) + Code("step", step) +
        ".object Probe\n    .event create 0 create\n    .event step 0 step\n.endobject\n"
        ".rooms 0\n.room Only width=32 height=16\n    .instance Probe 0 0 100001\n"
        "    .layer Top instances id=1 depth=0 fx=inv\n    .ids 100001\n.endroom\n";
    ASSERT_EQ(RunWithClock(source, 15, "fake:16666"), 0);
    Lines got;
    // The number after "pool " starts at offset 5. The earlier passes are left out: the filter is
    // still in use there and the stamp just moves along with the pass.
    for (const std::string& l : lines)
        if (l.rfind("pool ", 0) == 0 && atoi(l.c_str() + 5) >= 9) got.push_back(l);
    // While the filter draws, the stamp keeps up with the pass, 9 at 9 and 10 at 10. After the
    // switch nothing renews it: at 11 it is still 10 and the surface exists, and at 12 the
    // difference has reached 2, so the entry is gone and the surface with it.
    EXPECT_EQ(got, (Lines{"pool 9 9 1", "pool 10 10 1", "pool 11 10 1", "pool 12 -1 0", "pool 13 -1 0",
                          "pool 14 -1 0"}))
        << ::testing::PrintToString(lines);
}
// game_restart ends the game's effects (the pool freed, the layers' structs
// dropped) and starts them again: the frames count from 0 and the filter takes a
// new temporary surface.
TEST_F(EffectProbe, ARestartedGameStartsItsEffectsAfresh)
{
    // test_frame comes first so that the step which restarts the game still prints its line.
    // test_restart_once is called after the check that n is 3; called in each step, it would spend
    // its single 1 in the first. Its result needs conv.v.b before bf, which the comparison's does
    // not.
    const std::string step = Do(Call("test_frame")) + Set("n", Get("n") + Num(1) + "    add.v.v\n") +
                             Get("n") + Num(3) + "    set.v.v eq\n    bf Keep\n" + Call("test_restart_once") +
                             "    conv.v.b\n    bf Keep\n" + Do(Call("game_restart")) + "Keep:\n";
    const std::string source =
        ".window 32 16\n.options bits=0 colour=0x000000\n" + Shader("inv_shader", kInvertFS) +
        ".effectinfo inv \"{\\\"name\\\":\\\"inv\\\",\\\"type\\\":\\\"filter\\\"}\"\n" +
        Code("create", Set("n", Num(0))) + Code("step", step) +
        ".object Probe\n    .event create 0 create\n    .event step 0 step\n.endobject\n"
        ".rooms 0\n.room Only width=32 height=16\n    .instance Probe 0 0 100001\n"
        "    .layer Top instances id=1 depth=0 fx=inv\n    .ids 100001\n.endroom\n";
    // Six frames are three before the restart and three after. In the sixth n is 3 again, but
    // test_restart_once now gives 0.
    ASSERT_EQ(RunWithClock(source, 6, "fake:16666"), 0);
    Lines got;
    for (const std::string& l : lines)
        if (l.rfind("frame ", 0) == 0) got.push_back(l);
    // The pool is empty in the first step because no drawing has happened yet. The first frame's
    // drawing then leaves one surface, and each later step finds it released with the stamp of the
    // current number. Any frame count, surface or stamp carried over the restart would make the
    // second half differ.
    const Lines once = {"frame 0 pool 0 -1", "frame 1 pool 1 1", "frame 2 pool 1 2"};
    Lines twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(got, twice) << ::testing::PrintToString(lines);
}
// ---- the fx builtins --------------------------------------------------------------------
std::string Member(const std::string& global, const std::string& member)
{
    // The struct is pushed first and the member is then read from the value on top of the stack,
    // so the member's name must be known when the source is written.
    return Get(global) + "    push.v stacktop." + member + "\n";
}

// What the builtins give and change, and every message, in one game: fx structs
// by name (a FEDS description, a layer named filter_ without room effect data,
// an unknown name), parameters read and set, and layers sharing one struct.
TEST_F(EffectGame, TheFxBuiltinsReadAndChangeTheSharedStruct)
{
    // A single value is given as "default" and a vector as an array under "defaults". Both forms
    // are here because they read back differently, as a number and as an array.
    const std::string info = "{\\\"name\\\":\\\"pp\\\",\\\"type\\\":\\\"filter\\\",\\\"parameters\\\":["
                             "{\\\"name\\\":\\\"amount\\\",\\\"type\\\":\\\"float\\\",\\\"elements\\\":1,"
                             "\\\"default\\\":0.25},{\\\"name\\\":\\\"col\\\",\\\"type\\\":\\\"float\\\","
                             "\\\"elements\\\":4,\\\"defaults\\\":[1,0,0,1]}]}";
    const std::string fx = Get("fx");
    // The "--" line marks where checking starts. Three values set on a one-element parameter are
    // kept as an array of three. Setting through layer_get_fx("Plain") after layer_set_fx shows in
    // fx, which proves the layer holds the same struct and not a copy. The parameters of a fresh
    // pp then bring amount back from 0.9 to 0.25. The last Print comes after the refused calls, to
    // show that they left the layer alone.
    const std::string create =
        Set("fx", Call("fx_create", {Str("pp")})) + Print(Str("--")) + Print(Call("fx_get_name", {fx})) +
        Print(Call("fx_get_parameter_names", {fx})) + Print(Call("fx_get_parameter", {fx, Str("amount")})) +
        Print(Call("fx_get_parameter", {fx, Str("col")})) +
        Do(Call("fx_set_parameter", {fx, Str("amount"), Num(0.5), Num(0.6), Num(0.7)})) +
        Print(Call("fx_get_parameter", {fx, Str("amount")})) +
        Do(Call("fx_set_parameter", {fx, Str("nope"), Num(1)})) +
        Print(Call("fx_get_parameter", {fx, Str("nope")})) + Print(Call("fx_get_single_layer", {fx})) +
        Do(Call("fx_set_single_layer", {fx, Num(1)})) + Print(Call("fx_get_single_layer", {fx})) +
        Print(Call("fx_create", {Str("nothing")})) +
        Print(Call("fx_get_name", {Call("layer_get_fx", {Str("filter_blur")})})) +
        Print(Call("layer_get_fx", {Str("Plain")})) + Do(Call("layer_set_fx", {Str("Plain"), fx})) +
        Do(Call("fx_set_parameter", {Call("layer_get_fx", {Str("Plain")}), Str("amount"), Num(0.9)})) +
        Print(Call("fx_get_parameter", {fx, Str("amount")})) + Set("ps", Call("fx_get_parameters", {fx})) +
        Print(Member("ps", "amount")) + Print(Call("instanceof", {Get("ps")})) +
        Do(Call("fx_set_parameters", {fx, Call("fx_get_parameters", {Call("fx_create", {Str("pp")})})})) +
        Print(Call("fx_get_parameter", {fx, Str("amount")})) +
        Print(Call("layer_fx_is_enabled", {Str("Nowhere")})) +
        Do(Call("layer_enable_fx", {Str("Plain"), Num(0)})) +
        Print(Call("layer_fx_is_enabled", {Str("Plain")})) + Do(Call("layer_clear_fx", {Str("Plain")})) +
        Print(Call("layer_get_fx", {Str("Plain")})) +
        CatchEach({Call("fx_create"), Call("fx_get_name", {Num(5)}), Call("fx_get_parameter_names", {Num(5)}),
                   Call("fx_get_parameter", {Num(5), Str("a")}), Call("fx_get_parameters", {Num(5)}),
                   Call("fx_get_single_layer", {Num(5)}), Call("fx_set_parameter", {fx, Str("a")}),
                   Call("fx_set_parameter", {Num(5), Str("a"), Num(1)}),
                   Call("fx_set_parameters", {Num(5), fx}), Call("fx_set_parameters", {fx, Num(5)}),
                   Call("fx_set_single_layer", {Num(5), Num(1)}),
                   Call("layer_set_fx", {Str("Plain"), Num(5)}), Call("layer_get_fx"), Call("layer_clear_fx"),
                   Call("layer_enable_fx", {Str("Plain")}), Call("layer_fx_is_enabled")}) +
        Print(Call("layer_get_fx", {Str("Plain")}));
    // A shader is found by the effect's name with _shader added: pp_shader for pp,
    // _filter_blur_shader for the layer filter_blur. The latter has no .effectinfo, so its effect
    // rests on the layer's name and the shader.
    const std::string source = ".window 32 16\n.options bits=0 colour=0x000000\n" +
                               Shader("pp_shader", kInvertFS) + Shader("_filter_blur_shader", kInvertFS) +
                               ".effectinfo pp \"" + info + "\"\n" + Code("create", create) +
                               ".object Probe\n    .event create 0 create\n.endobject\n"
                               ".rooms 0\n.room Only width=32 height=16\n    .instance Probe 0 0 100001\n"
                               "    .layer filter_blur instances id=1 depth=0\n    .ids 100001\n"
                               "    .layer Plain instances id=2 depth=10\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    Lines got;
    bool on = false;
    for (const std::string& l : lines)
    {
        // The marker is looked for after the line has been handled, so "--" itself is not kept.
        // Lines that begin with "t: " or contain ERROR are left out, as the error messages are
        // compared on their own below.
        if (on && l.rfind("t: ", 0) != 0 && l.find("ERROR") == std::string::npos) got.push_back(l);
        on = on || l == "--";
    }
    // The -1 entries stand for different things, in order: an unknown parameter, an unknown effect
    // name, a layer without an effect, and the same layer after layer_clear_fx and after the
    // refused layer_set_fx. The 1 after 0.25 is for a layer that does not exist: it counts as
    // enabled.
    EXPECT_EQ(got, (Lines{"pp", "[ \"amount\",\"col\" ]", "0.25", "[ 1,0,0,1 ]", "[ 0.50,0.60,0.70 ]", "-1",
                          "0", "1", "-1", "_filter_blur", "-1", "0.90", "0.90", "[[EffectParameterObject]]",
                          "0.25", "1", "0", "-1", "-1"}))
        << "the last: the layer unchanged by the refused layer_set_fx";
    // The messages come in the order of the CatchEach list, one for each call. A wrong argument
    // count is reported for fx_set_parameter(fx, "a") although its first argument is good, since a
    // name without a value is too few.
    EXPECT_EQ(
        CaughtMessages(lines),
        (Lines{"fx_create() - wrong number of arguments", "fx_get_name() - parameter should be an FX object",
               "fx_get_parameter_names() - parameter should be an FX object",
               "fx_get_parameter() - first parameter should be an FX object",
               "fx_get_parameters() - parameter should be an FX object",
               "fx_get_single_layer() - parameter should be an FX object",
               "fx_set_parameter() - wrong number of arguments",
               "fx_set_parameter() - first parameter should be an FX object",
               "fx_set_parameters() - first parameter should be an FX object",
               "fx_set_parameters() - second parameter should be a parameter struct",
               "fx_set_single_layer() - first parameter should be an FX object",
               "layer_set_fx() - second parameter should be an FX object",
               "layer_get_fx() - wrong number of arguments", "layer_clear_fx() - wrong number of arguments",
               "layer_enable_fx() - wrong number of arguments",
               "layer_fx_is_enabled() - wrong number of arguments"}));
}
// A parameter without a default (a sampler, a vector given one value) reads as
// undefined, never as an unset value that would end the script that reads it;
// the parameters' struct prints its members.
TEST_F(EffectGame, ParametersWithoutADefaultReadAsUndefined)
{
    // vec has four elements but a single "default", which does not fill a vector, so it counts as
    // having none. amount has a proper default and shows that the others do not spoil their
    // neighbours.
    const std::string info = "{\\\"name\\\":\\\"pq\\\",\\\"type\\\":\\\"filter\\\",\\\"parameters\\\":["
                             "{\\\"name\\\":\\\"tex\\\",\\\"type\\\":\\\"sampler\\\"},"
                             "{\\\"name\\\":\\\"vec\\\",\\\"type\\\":\\\"float\\\",\\\"elements\\\":4,"
                             "\\\"default\\\":0.5},{\\\"name\\\":\\\"amount\\\",\\\"type\\\":\\\"float\\\","
                             "\\\"elements\\\":1,\\\"default\\\":0.25}]}";
    const std::string fx = Get("fx");
    // typeof makes the check one of the value's type. The final "end" proves that the script got
    // past reading and printing the struct, since an error there would have stopped it before that
    // line.
    const std::string create =
        Set("fx", Call("fx_create", {Str("pq")})) + Print(Str("--")) +
        Print(Call("typeof", {Call("fx_get_parameter", {fx, Str("tex")})})) +
        Print(Call("typeof", {Call("fx_get_parameter", {fx, Str("vec")})})) +
        Print(Call("fx_get_parameters", {fx})) + Print(Str("end"));
    const std::string source = ".window 32 16\n.options bits=0 colour=0x000000\n" + Shader("pq_shader", kInvertFS) +
                               ".effectinfo pq \"" + info + "\"\n" + Code("create", create) +
                               ".object Probe\n    .event create 0 create\n.endobject\n"
                               ".rooms 0\n.room Only width=32 height=16\n    .instance Probe 0 0 100001\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 1), 0);
    Lines got;
    bool on = false;
    for (const std::string& l : lines)
    {
        // Nothing is filtered out after the marker, so an error or warning printed in between
        // makes the comparison fail.
        if (on) got.push_back(l);
        on = on || l == "--";
    }
    EXPECT_EQ(got, (Lines{"undefined", "undefined", "{ tex : undefined, vec : undefined, amount : 0.25 }", "end"}));
}
// An effect's host is the struct its script constructs: a layer named effect_X
// gets the effect _effect_X, run by the script of that name; two layers sharing
// the struct each draw through it, while its step runs once a frame.
TEST_F(EffectGame, AnEffectScriptsStructHostsTheLayersItSits)
{
    // The arguments go onto the stack last to first, so the function is pushed before the value
    // that becomes method's first argument. The name decides when the effect calls it: step,
    // layer_begin or layer_end.
    auto member = [](const std::string& name, const std::string& fn)
    {
        return "    push.i @" + fn +
               "\n    conv.i.v\n    call.i show_debug_message 0\n    call.i method 2\n"
               "    pop.v.v self." +
               name + "\n";
    };
    // argument0 is pushed under the text and fills its {0}. The effect passes the layer's id
    // there, which is how the output tells the two layers sharing one struct apart.
    auto say = [](const std::string& text)
    {
        return "    push.v argbuiltin.argument0\n" + Str(text) +
               "    call.i show_debug_message 2\n    popnull.v\n";
    };
    // glow_begin and glow_end are written out because their .code line needs args=1, which Code
    // does not add. In create, glow2_info must be set before fx_create("glow2") looks for it.
    // effect_rain has no script or description, so creating it gives -1.
    const std::string source =
        ".window 32 16\n.options bits=0 colour=0x000000\n"
        ".script _effect_glow glow constructor\n.script glow_step glow_step\n.script glow_begin glow_begin\n"
        ".script glow_end glow_end\n" +
        Code("glow", member("step", "glow_step") + member("layer_begin", "glow_begin") +
                         member("layer_end", "glow_end")) +
        Code("glow_step", Print(Str("glow step"))) + ".code glow_begin args=1\n" + say("glow begin {0}") +
        "    exit.i\n.end\n.code glow_end args=1\n" + say("glow end {0}") + "    exit.i\n.end\n" +
        Code("create",
             Print(Call("fx_create", {Str("effect_rain")})) +
                 Set("glow2_info", Str("{\\\"name\\\":\\\"glow2\\\",\\\"type\\\":\\\"effect\\\","
                                       "\\\"scriptname\\\":\\\"_effect_glow\\\"}")) +
                 Print(Call("fx_get_name", {Call("fx_create", {Str("glow2")})})) +
                 Do(Call("layer_set_fx", {Str("Second"), Call("layer_get_fx", {Str("effect_glow")})})) +
                 Print(Call("fx_get_name", {Call("layer_get_fx", {Str("Second")})}))) +
        ".object Probe\n    .event create 0 create\n.endobject\n"
        ".rooms 0\n.room Only width=32 height=16\n    .instance Probe 0 0 100001\n"
        "    .layer effect_glow instances id=1 depth=0\n    .ids 100001\n"
        "    .layer Second instances id=2 depth=10\n.endroom\n";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    Lines got;
    // An entry of lines is one message, which may itself contain a newline, as the "Info string"
    // one does. The prefix "glow" also lets through the name glow2.
    for (const std::string& l : lines)
        if (l.rfind("glow", 0) == 0 || l == "-1" || l == "_effect_glow" || l.rfind("Info string", 0) == 0)
            got.push_back(l);
    // A description in a global "<name>_info" names the script of glow2.
    EXPECT_EQ(
        got, (Lines{"-1",
                    "Info string found for filter/effect \"glow2\":\n{\"name\":\"glow2\",\"type\":\"effect\","
                    "\"scriptname\":\"_effect_glow\"}",
                    "glow2", "_effect_glow", "glow step", "glow begin 2", "glow end 2", "glow begin 1",
                    "glow end 1", "glow step", "glow begin 2", "glow end 2", "glow begin 1", "glow end 1"}))
        << ::testing::PrintToString(lines);
}
// A script error thrown while a filter has its layer drawn into the temporary
// surface (the layer's begin script) unwinds out of the frame: the unhandled
// handler then sees the target the frame had (the application surface, 0), not
// the filter's surface.
TEST_F(EffectGame, AnErrorThrownInsideAFilteredLayerLeavesTheTargetStackAsItWas)
{
    // The handler prints the target it finds and returns 7, which becomes the exit status. That
    // tells an ending through the handler from any other. For events other than 0 the thrower
    // jumps to pass and does nothing.
    const std::string assets =
        Code("thrower",
             // The begin script runs in the passes before Draw too: it throws in Draw.
             "    pushbuiltin.v event_number\n    pushi.e 0\n    set.i.v ne\n    bt pass\n" +
                 Print(Call("string_concat", {Str("begin throws in "), Call("surface_get_target", {})})) +
                 Do(Call("@@throw@@", {Str("boom")})) + "pass:\n") +
        Code("handler",
             Print(Call("string_concat", {Str("handler target "), Call("surface_get_target", {})})) +
                 "    push.d 7\n    conv.d.v\n    ret.v\n") +
        ".script thrower\n.script handler\n";
    // Script 0 is thrower, the first .script line in the source, so the order of those lines in
    // assets matters. Printing the target here gives -1: outside drawing none is set, so the 0
    // seen by the handler is the frame's own target.
    const std::string create =
        Print(Call("string_concat", {Str("create target "), Call("surface_get_target", {})})) +
        Do(Call("layer_script_begin", {Str("Top"), Num(0)})) +
        "    push.i @handler\n    conv.i.v\n    call.i exception_unhandled_handler 1\n    popnull.v\n";
    const std::string source =
        Scene(true, "    .layer Top instances id=1 depth=0 fx=inv\n", "", assets, create);
    // The game is written before the death test, so that a failure to write it stops the test here
    // instead of showing up as a wrong exit status.
    const std::string game = Write(source);
    ASSERT_FALSE(HasFailure());
    testgame::ExitWithoutLeakCheck noLeakCheck;
    // The statement runs in a child process whose stderr is matched, hence the callback that sends
    // the console there. Reaching _exit(100) means that Run returned and the handler did not end
    // the game. In the pattern, [0-9]+ refuses -1, so the throw must happen with a target set, and
    // \n+ allows for empty lines between messages.
    EXPECT_EXIT(
        {
            g_ConsoleOutput.logCallback = [](const char* t) { fprintf(stderr, "%s\n", t); };
            Run("-game \"" + game + "\"", 2);
            _exit(100);
        },
        testing::ExitedWithCode(7), "create target -1\n+begin throws in [0-9]+\n+handler target 0\n");
}
} // namespace
