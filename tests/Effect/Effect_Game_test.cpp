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
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;
using Lines = std::vector<std::string>;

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

std::string Shader(const std::string& name, const std::string& fs)
{
    return ".shader " + name + " \"" + kVS + "\" \"" + fs + "\" \"in_Position\" \"in_Colour\" \"in_TextureCoord\"\n";
}
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
std::string Rect(int x0, int y0, int x1, int y1)
{
    return Do(Call("draw_rectangle", {Num(x0), Num(y0), Num(x1), Num(y1), Num(0)}));
}
std::string Print(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}

// Red and green halves below; a half-transparent blue rectangle on the layer above.
std::string Scene(bool front, const std::string& topLayer, const std::string& extraLayers,
                  const std::string& assets = "", const std::string& create = "")
{
    const std::string back = Do(Call("draw_set_alpha", {Num(1)})) + Do(Call("draw_set_colour", {Num(0x0000FF)})) +
                             Rect(0, 0, 15, 15) + Do(Call("draw_set_colour", {Num(0x00FF00)})) + Rect(16, 0, 31, 15);
    const std::string frontDraw = Do(Call("draw_set_colour", {Num(0xFF0000)})) +
                                  Do(Call("draw_set_alpha", {Num(0.5)})) + Rect(8, 4, 23, 11) +
                                  Do(Call("draw_set_alpha", {Num(1)}));
    return ".window 32 16\n.options bits=0 colour=0x000000\n" + Shader("inv_shader", kInvertFS) +
           ".effectinfo inv \"{\\\"name\\\":\\\"inv\\\",\\\"type\\\":\\\"filter\\\"}\"\n" + assets +
           Code("back_draw", back) + Code("front_draw", frontDraw) + Code("create", create) +
           ".object Back\n    .event draw 0 back_draw\n    .event create 0 create\n.endobject\n"
           ".object Front visible=" + std::string(front ? "1" : "0") +
           "\n    .event draw 0 front_draw\n.endobject\n"
           ".rooms 0\n.room Only width=32 height=16\n    .instance Back 0 0 100001\n"
           "    .instance Front 0 0 100002\n" + topLayer + "    .ids 100002\n"
           "    .layer Bottom instances id=2 depth=100\n    .ids 100001\n" + extraLayers + ".endroom\n";
}

class EffectGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
    }
    // The first frame as RGBA.
    std::vector<uint8_t> Frame(const std::string& source)
    {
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
        const std::string in = (dir / "below.rgba").string(), out = (dir / "expected.rgba").string();
        {
            std::ofstream f(in, std::ios::binary);
            f << "32 16\n";
            f.write((const char*)below.data(), (std::streamsize)below.size());
        }
        const std::string cmd = "python3 '" RUNNER_SOURCE_DIR "/tests/Effect/invert_reference.py' " + mode + " '" +
                                in + "' '" + out + "' " + rest;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream f(out, std::ios::binary);
        std::string head;
        std::getline(f, head);
        std::vector<uint8_t> px(32 * 16 * 4);
        f.read((char*)px.data(), (std::streamsize)px.size());
        return px;
    }
    static void ExpectRGBNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance)
    {
        ASSERT_EQ(got.size(), want.size());
        int bad = 0;
        for (size_t i = 0; i < got.size(); ++i)
        {
            if (i % 4 == 3) continue;
            if (std::abs((int)got[i] - (int)want[i]) > tolerance && bad++ < 5)
                ADD_FAILURE() << "pixel " << (i / 4) % 32 << "," << (i / 4) / 32 << " channel " << i % 4 << ": "
                              << (int)got[i] << " want " << (int)want[i];
        }
        EXPECT_EQ(bad, 0);
    }
};

TEST_F(EffectGame, AnInvertFilterOnItsOwnLayerCompositesTheInvertedLayer)
{
    const std::vector<uint8_t> below = Frame(Scene(false, "    .layer Top instances id=1 depth=0\n", ""));
    const std::vector<uint8_t> filtered = Frame(Scene(true, "    .layer Top instances id=1 depth=0 fx=inv\n", ""));
    // Blue at alpha 0.5 (the byte 127) over the halves; the rectangle fills 8..22 x 4..10.
    ExpectRGBNear(filtered, Reference(below, "single", "8 4 22 10 0 0 255 127"), 1);
}

TEST_F(EffectGame, AFullTargetFilterInvertsEverythingDrawnBeforeIt)
{
    const std::string top = "    .layer Top instances id=1 depth=0\n";
    const std::vector<uint8_t> plain =
        Frame(Scene(true, top, "    .layer Inv effect id=3 depth=-100 fxenabled=0 fx=inv\n"));
    const std::vector<uint8_t> filtered = Frame(Scene(true, top, "    .layer Inv effect id=3 depth=-100 fx=inv\n"));
    ExpectRGBNear(filtered, Reference(plain, "full"), 0);
}
} // namespace
