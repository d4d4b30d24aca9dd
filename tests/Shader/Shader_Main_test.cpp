// The game's shaders: the SHDR table read from assembled archives (empty slots,
// malformed records), uniform uploads read back from the program with
// glGetUniform*, the builtins' messages, and frames drawn through a game's shader
// and through a broken one (the fixed-function program draws instead).
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/ShaderManager.h"
#include "Files/Shader/Shader_Main.h"
#include "Graphics/GraphicsTestSupport.h"
#include "Host/Host_GLContext.h"
#include "Platform/Words.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/TestGame.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

const char kVS[] =
    "attribute vec3 in_Position;\\nattribute vec4 in_Colour;\\nvarying vec4 v_c;\\n"
    "uniform mat4 lf_Matrices[5];\\n"
    "void main(){ v_c = in_Colour; gl_Position = lf_Matrices[4] * vec4(in_Position, 1.0); }\\n";
// Every uniform takes part in the colour, so none is optimised away.
const char kProbeFS[] =
    "precision mediump float;\\nvarying vec4 v_c;\\nuniform vec4 u_v;\\nuniform vec4 u_arr[2];\\n"
    "uniform mat4 u_m[2];\\nuniform ivec2 u_i;\\nuniform float u_s;\\nuniform mat4 u_w;\\nuniform ivec3 "
    "u_iv[2];\\n"
    "void main(){ gl_FragColor = v_c * 0.0 + u_v + u_arr[0] + u_arr[1] + u_m[0][0] + u_m[1][1]"
    " + u_w[1] + vec4(float(u_i.x), float(u_i.y), u_s, float(u_iv[0].x + u_iv[1].y)); }\\n";

std::string Shader(const std::string& name, const std::string& vs, const std::string& fs)
{
    return ".shader " + name + " \"" + vs + "\" \"" + fs + "\" \"in_Position\" \"in_Colour\"\n";
}
std::string Main(const std::string& body)
{
    return ".code main\n" + body + "    exit.i\n.end\n";
}
std::string Arr(const std::vector<double>& values)
{
    std::vector<std::string> items;
    for (double v : values)
        items.push_back(Num(v));
    return Call("@@@NewLFLArray@@", items);
}
std::string Uniform(const std::string& name)
{
    return Call("shader_get_uniform", {Num(0), Str(name)});
}

class ShaderGame : public GraphicsTest::Device
{
  protected:
    void TearDown() override
    {
        testgame::Unload();
        Device::TearDown();
    }
    // The values GL holds for a uniform of the current shader's program.
    static std::vector<float> Floats(const char* name, int n)
    {
        std::vector<float> out(16, -99.0f);
        CShader* s = Shader_Get(0);
        ShaderProgram* p = s ? ShaderManager_GetProgram(s->programIndex) : nullptr;
        if (!p) return {};
        glGetUniformfv(p->program, glGetUniformLocation(p->program, name), out.data());
        out.resize(n);
        return out;
    }
};

// The table keeps empty slots and gives names and ids by them; a good shader
// compiles on this device, a broken one keeps its slot with its log and no
// program, and shader_is_compiled tells them apart.
TEST_F(ShaderGame, TheTableKeepsEmptySlotsAndBrokenShaders)
{
    const std::string broken = "precision mediump float;\\nvoid main(){ gl_FragColor = nope; }\\n";
    testgame::Game g(Shader("sh_probe", kVS, kProbeFS) + Shader("sh_broken", kVS, broken) +
                     Main(Do(Call("show_debug_message", {Call("shader_is_compiled", {Num(0)})})) +
                          Do(Call("show_debug_message", {Call("shader_is_compiled", {Num(1)})})) +
                          Do(Call("show_debug_message", {Call("shader_get_name", {Num(1)})})) +
                          Do(Call("show_debug_message", {Call("shaders_are_supported")}))));
    ASSERT_TRUE(g.ok()) << g.error();
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_EQ(g.Output(), (std::vector<std::string>{"1", "0", "sh_broken", "1"}));
    ASSERT_NE(Shader_Get(1), nullptr);
    EXPECT_EQ(Shader_Get(1)->programIndex, -1);
    EXPECT_EQ(Shader_Get(1)->fragmentFailed, 1);
    EXPECT_NE(Shader_Get(1)->errorText, nullptr);
    EXPECT_GE(Shader_Get(0)->programIndex, 0);
    EXPECT_EQ(Shader_FindByName("sh_broken"), 1);
    EXPECT_EQ(Shader_FindByName("sh_none"), -1);
    EXPECT_STREQ(Shader_GetName(7), "<undefined>");

    // A raw table: slot 0 empty, slot 1 a record whose pair-1 texts are missing.
    std::vector<uint8_t> a(64, 0);
    auto put = [&](uint32_t at, uint32_t v) { Words_WriteU32(a.data() + at, v); };
    put(0, 2), put(4, 0), put(8, 12);
    put(12, 60); // name: the text "x" at 60, its length word at 56
    put(56, 1), a[60] = 'x';
    ASSERT_TRUE(Shader_LoadChunk(a.data(), 56, a.data(), (uint32_t)a.size()));
    EXPECT_EQ(Shader_Get(0), nullptr);
    EXPECT_STREQ(Shader_GetName(0), "<undefined>");
    ASSERT_NE(Shader_Get(1), nullptr);
    EXPECT_STREQ(Shader_Get(1)->errorText, "Invalid shader");
    int32_t ids[4] = {};
    EXPECT_EQ(Shader_GetIds(ids, 4), 1);
    EXPECT_EQ(ids[0], 1);
    // An attribute count past the archive, and a record offset past it: refused, table empty.
    put(52, 1000);
    EXPECT_FALSE(Shader_LoadChunk(a.data(), 56, a.data(), (uint32_t)a.size()));
    EXPECT_EQ(g_Shaders.count, 0);
    put(52, 0), put(8, 0xFFFFFFF0u);
    EXPECT_FALSE(Shader_LoadChunk(a.data(), 56, a.data(), (uint32_t)a.size()));
}

// The uniform setters through the builtins, read back from the program: partial
// vector uploads, the trailing partial array element, the matrix-array count
// rule, integer vectors and floats taken from a buffer.
TEST_F(ShaderGame, UniformSettersUploadWhatGLReadsBack)
{
    const std::string m20 = Arr(std::vector<double>(20, 3.0));
    const std::string body =
        Do(Call("shader_set", {Num(0)})) +
        Do(Call("shader_set_uniform_f", {Uniform("u_v"), Num(1), Num(2)})) +
        Do(Call("shader_set_uniform_f", {Uniform("u_s")})) +
        Do(Call("shader_set_uniform_f_array", {Uniform("u_arr"), Arr({1, 2, 3, 4, 5})})) +
        Do(Call("shader_set_uniform_i", {Uniform("u_i"), Num(7), Num(-3)})) +
        Do(Call("shader_set_uniform_matrix_array", {Uniform("u_m"), m20})) +
        Do(Call("shader_set_uniform_matrix", {Uniform("u_w")})) +
        Do(Call("shader_set_uniform_i_array", {Uniform("u_iv"), Arr({1, 2, 3, 4})})) +
        Set("b", Call("buffer_create", {Num(16), Num(0), Num(4)})) +
        Do(Call("buffer_write", {Get("b"), Num(8), Num(0.5)})) +
        Do(Call("buffer_write", {Get("b"), Num(8), Num(0.25)})) +
        Do(Call("shader_set_uniform_f_buffer", {Uniform("u_arr"), Get("b"), Num(0), Num(2)})) +
        Do(Call("show_debug_message", {Call("shader_current")}));
    testgame::Game g(Shader("sh_probe", kVS, kProbeFS) + Main(body));
    ASSERT_TRUE(g.ok()) << g.error();
    g.ClearOutput();
    RValue r = g.Run("main");
    RValue_Free(&r);
    EXPECT_EQ(Floats("u_v", 4), (std::vector<float>{1, 2, 0, 0}));
    // Two floats from the buffer: one element, its missing values 0.
    EXPECT_EQ(Floats("u_arr[0]", 4), (std::vector<float>{0.5f, 0.25f, 0, 0}));
    EXPECT_EQ(Floats("u_arr[1]", 4), (std::vector<float>{5, 0, 0, 0}));
    EXPECT_EQ(Floats("u_m[0]", 16), std::vector<float>(16, 3.0f));
    EXPECT_EQ(Floats("u_m[1]", 16), std::vector<float>(16, 0.0f));
    EXPECT_EQ(Floats("u_s", 1), (std::vector<float>{0}));
    CShader* s = Shader_Get(0);
    ShaderProgram* p = ShaderManager_GetProgram(s->programIndex);
    GLint ints[2] = {};
    glGetUniformiv(p->program, glGetUniformLocation(p->program, "u_i"), ints);
    EXPECT_EQ(ints[0], 7);
    EXPECT_EQ(ints[1], -3);
    // Four integers on an ivec3[2]: the second element is (4, 0, 0).
    GLint iv[3] = {-9, -9, -9};
    glGetUniformiv(p->program, glGetUniformLocation(p->program, "u_iv[0]"), iv);
    EXPECT_EQ(std::vector<int>(iv, iv + 3), (std::vector<int>{1, 2, 3}));
    glGetUniformiv(p->program, glGetUniformLocation(p->program, "u_iv[1]"), iv);
    EXPECT_EQ(std::vector<int>(iv, iv + 3), (std::vector<int>{4, 0, 0}));
    // The current world matrix (the identity here).
    std::vector<float> identity(16, 0.0f);
    identity[0] = identity[5] = identity[10] = identity[15] = 1;
    EXPECT_EQ(Floats("u_w", 16), identity);
    // shader_current names the pending shader as its handle.
    ASSERT_FALSE(g.Output().empty());
    EXPECT_EQ(g.Output().back(), "ref shader 0");
    // The handle is a table index: the same index means the same table entry.
    EXPECT_EQ(Shader_GetUniformIndex(s, "u_v"), Shader_GetUniformIndex(s, "u_v"));
    EXPECT_EQ(Shader_GetUniformIndex(s, "u_none"), -1);
}

// ---- through the runner's start-up --------------------------------------------------
class ShaderFrame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
    static std::string OneRoom(const std::string& assets, const std::string& create, const std::string& draw)
    {
        return ".window 32 16\n.options bits=0 colour=0x000000\n" + assets + ".code create\n" + create +
               "    exit.i\n.end\n.code draw\n" + draw + "    exit.i\n.end\n" +
               ".object Painter\n    .event create 0 create\n    .event draw 0 draw\n.endobject\n.rooms 0\n"
               ".room Only width=32 height=16\n    .instance Painter 0 0 100001\n.endroom\n";
    }
};

// The builtins' misuse, each caught as the game's exception, in a game started
// the runner's own way.
TEST_F(ShaderFrame, TheBuiltinsReportMisuseWithTheirMessages)
{
    const std::string body =
        Do(Call("shader_set", {Num(0)})) + Set("b", Call("buffer_create", {Num(16), Num(0), Num(4)})) +
        CatchEach(
            {Call("shader_set_uniform_matrix_array", {Uniform("u_m"), Arr(std::vector<double>(15, 4.0))}),
             Call("shader_set_uniform_f_buffer", {Uniform("u_v"), Get("b"), Num(0), Num(4)}),
             Call("shader_set_uniform_f_buffer", {Uniform("u_v"), Get("b"), Num(0), Num(5)}),
             Call("shader_set_uniform_f_buffer", {Uniform("u_v"), Get("b"), Num(-4), Num(1)}),
             Call("shader_set_uniform_f_buffer", {Uniform("u_v"), Num(99), Num(0), Num(1)}),
             Call("shader_set_uniform_f_buffer",
                  {Uniform("u_v"), Get("b"), Num(2147483644), Num(1073741824)}),
             Call("shader_set_uniform_f_array", {Uniform("u_v"), Num(3)}),
             Call("shader_set_uniform_i_array", {Uniform("u_v"), Arr({})}), Call("shader_set", {Num(9)}),
             Call("shader_get_name", {Num(9)}), Call("texture_set_stage", {Num(1), Call("shader_current")}),
             Call("texture_set_stage", {Num(1), Num(123456789)})}) +
        Do(Call("show_debug_message", {Call("texture_get_texel_width", {Num(-1)})})) +
        Do(Call("show_debug_message", {Call("texture_get_texel_height", {Num(123456789)})}));
    const std::string path = Write(OneRoom(Shader("sh_probe", kVS, kProbeFS), body, ""));
    ASSERT_EQ(Run("-game \"" + path + "\"", 1), 0);
    const std::vector<std::string> caught = CaughtMessages(lines);
    ASSERT_EQ(caught.size(), 11u) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(caught.begin(), caught.begin() + 9),
              (std::vector<std::string>{
                  "Illegal array count", "Illegal Buffer Count 5. Trying to read outside of the buffer.",
                  "Illegal Buffer Offset -4", "Illegal Buffer Index 99",
                  "Illegal Buffer Count 1073741824. Trying to read outside of the buffer.",
                  "Illegal argument type", "Illegal array count", "Illegal shader handle",
                  "shader_get_name argument 1 invalid reference to (shader) - requested 9 max is 1"}));
    EXPECT_NE(caught[9].find("texture_set_stage argument 2 incorrect type (ref)"), std::string::npos)
        << caught[9];
    EXPECT_EQ(caught[10], "texture_set_stage argument 2 is not a texture");
}

// ---- frames ---------------------------------------------------------------------
// A 32 x 16 room whose instance draws three red rectangles: through the swap
// shader (red and green exchanged, blue from a uniform), through the broken
// shader, and after shader_reset.
TEST_F(ShaderFrame, AGameShaderChangesThePixelsAndABrokenOneDrawsFixedFunction)
{
    constexpr int W = 32, H = 16;
    const std::string swap = "precision mediump float;\\nvarying vec4 v_c;\\nuniform float u_blue;\\n"
                             "void main(){ gl_FragColor = vec4(v_c.g, v_c.r, u_blue, 1.0); }\\n";
    const std::string broken = "precision mediump float;\\nvoid main(){ gl_FragColor = nope; }\\n";
    auto rect = [](int x) {
        return Do(Call("draw_rectangle", {Num(x), Num(0), Num(x + 7), Num(7), Num(0)}));
    };
    const std::string draw =
        Do(Call("draw_set_colour", {Num(255)})) + Do(Call("shader_set", {Num(0)})) +
        Do(Call("shader_set_uniform_f", {Call("shader_get_uniform", {Num(0), Str("u_blue")}), Num(1)})) +
        rect(0) + Do(Call("shader_set", {Num(1)})) + rect(8) + Do(Call("shader_reset", {Num(0)})) + rect(16);
    const std::string source =
        OneRoom(Shader("sh_swap", kVS, swap) + Shader("sh_broken", kVS, broken), "", draw);
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(source, &rgba, &w, &h));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 3, 3), 0xFFFFFF00u) << "swapped, blue 1";
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 11, 3), 0xFF0000FFu) << "the broken shader draws fixed-function";
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 19, 3), 0xFF0000FFu) << "after shader_reset";
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 27, 3) & 0xFFFFFFu, 0u);
}
// A sprite's page bound to a second stage with texture_set_stage is what the
// shader's other sampler reads; the texel getters give the page's 1 / size.
TEST_F(ShaderFrame, TextureSetStageBindsAPageToTheShadersSampler)
{
    constexpr int W = 32;
    const std::string fs = "precision mediump float;\\nvarying vec4 v_c;\\nuniform sampler2D u_tex;\\n"
                           "void main(){ gl_FragColor = texture2D(u_tex, vec2(0.25, 0.5)); }\\n";
    const std::string page =
        ".texture raw 4 2 0xFF00FF00 0xFF00FF00 0xFFFF0000 0xFFFF0000 0xFF00FF00 0xFF00FF00"
        " 0xFFFF0000 0xFFFF0000\n.tpage 0\n.spriteasset \"spr\" 0\n";
    const std::string tex = Call("sprite_get_texture", {Num(0), Num(0)});
    const std::string draw =
        Do(Call("shader_set", {Num(0)})) +
        Do(Call("texture_set_stage", {Call("shader_get_sampler_index", {Num(0), Str("u_tex")}), tex})) +
        Do(Call("draw_rectangle", {Num(0), Num(0), Num(7), Num(7), Num(0)})) +
        Do(Call("shader_reset", {Num(0)}));
    const std::string create = Do(Call("show_debug_message", {Call("texture_get_texel_width", {tex})})) +
                               Do(Call("show_debug_message", {Call("texture_get_texel_height", {tex})}));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(FirstFrame(OneRoom(page + Shader("sh_tex", kVS, fs), create, draw), &rgba, &w, &h));
    EXPECT_EQ(GraphicsTest::PixelOf(rgba, W, 3, 3), 0xFF00FF00u) << "the page's left half (green)";
    std::vector<std::string> printed;
    for (const std::string& l : lines)
        if (l.rfind("0.", 0) == 0) printed.push_back(l);
    EXPECT_EQ(printed, (std::vector<std::string>{"0.25", "0.50"})) << ::testing::PrintToString(lines);
}
} // namespace
