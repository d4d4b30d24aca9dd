// Games that use particles, run through the runner's own start-up headless with
// the fake clock: the frames they present (read back as PNG) and what they print.
#include "Graphics/GraphicsTestSupport.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace gamesrc;

struct Frame
{
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint32_t At(int x, int y) const
    {
        const size_t i = ((size_t)y * w + x) * 4;
        return px[i] | (px[i + 1] << 8) | (px[i + 2] << 16);
    }
};

class ParticleGame : public testgame::HostGame
{
  protected:
    // Runs the game for the frames and reads each presented frame back.
    std::vector<Frame> Frames(const std::string& source, int count, const std::string& extra = "")
    {
        const std::filesystem::path out = dir / "frames";
        std::filesystem::create_directories(out);
        HostOptions o;
        o.frames = count;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.dumpFrames = out.string();
        o.commandLine = "-game \"" + Write(source) + "\"" + extra;
        EXPECT_EQ(HostDriver_Run(o), 0);
        std::vector<Frame> frames(count);
        for (int i = 0; i < count; ++i)
        {
            char name[32];
            snprintf(name, sizeof name, "frame-%06d.png", i);
            EXPECT_TRUE(GraphicsTest::DecodePNG((out / name).string(), &frames[i].w, &frames[i].h, &frames[i].px))
                << name;
        }
        return frames;
    }
};

// A 64 x 64 room over a plain background whose creation code is `code`.
std::string Room(const std::string& code, uint32_t background, const std::string& layers = "")
{
    char bg[16];
    snprintf(bg, sizeof bg, "0x%08X", background);
    return ".window 64 64\n.code room_code\n" + code + "    exit.i\n.end\n" +
           ".rooms 0\n.room Box width=64 height=64 code=room_code\n" + layers +
           "    .layer Back background id=2 depth=100\n    .background colour=" + bg + "\n.endroom\n";
}

std::string Type(const std::string& var, int shape, double size, const std::string& more = "")
{
    return Set(var, Call("part_type_create")) + Do(Call("part_type_shape", {Get(var), Num(shape)})) +
           Do(Call("part_type_size", {Get(var), Num(size), Num(size), Num(0), Num(0)})) +
           Do(Call("part_type_life", {Get(var), Num(1000), Num(1000)})) + more;
}

constexpr uint32_t kBlack = 0xFF000000u, kGrey = 0xFF404040u;

uint8_t Channel(uint32_t c, int k)
{
    return (uint8_t)(c >> (8 * k));
}
void ExpectNear(uint32_t got, uint32_t want, const char* what)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_LE(std::abs((int)Channel(got, k) - (int)Channel(want, k)), 1)
            << what << ": got 0x" << std::hex << got << " want 0x" << want;
}
} // namespace

TEST_F(ParticleGame, AShapeParticleIsOneQuadOfItsShapeTexture)
{
    // A red square particle at (32, 32) of size 1: a 64 x 64 quad whose texture is
    // opaque over texels 4..59, so those pixels are red and the margin is the room's.
    const std::string code = Set("ps", Call("part_system_create")) +
                             Type("pt", 2, 1, Do(Call("part_type_colour1", {Get("pt"), Num(255)}))) +
                             Do(Call("part_particles_create", {Get("ps"), Num(32), Num(32), Get("pt"), Num(1)}));
    const std::vector<Frame> f = Frames(Room(code, kBlack), 1);
    ASSERT_EQ(f[0].w, 64);
    for (auto [x, y] : {std::pair{4, 4}, {32, 32}, {59, 59}, {4, 59}, {40, 10}})
        EXPECT_EQ(f[0].At(x, y), 0x0000FFu) << x << "," << y;
    for (auto [x, y] : {std::pair{1, 1}, {62, 62}, {32, 2}, {61, 32}})
        EXPECT_EQ(f[0].At(x, y), 0u) << x << "," << y;
}

TEST_F(ParticleGame, AdditiveParticlesAddAndANormalOneAfterThemBlendsAgain)
{
    // Over grey: two additive particles at (16, 32), red 128 and green 64, add up;
    // a normal blue one after them at (48, 32) covers the grey as it is.
    const std::string code =
        Set("ps", Call("part_system_create")) +
        Type("add", 2, 0.25, Do(Call("part_type_blend", {Get("add"), Num(1)}))) + Type("plain", 2, 0.25) +
        Do(Call("part_particles_create_colour", {Get("ps"), Num(16), Num(32), Get("add"), Num(128), Num(1)})) +
        Do(Call("part_particles_create_colour", {Get("ps"), Num(16), Num(32), Get("add"), Num(64 * 256), Num(1)})) +
        Do(Call("part_particles_create_colour",
                {Get("ps"), Num(48), Num(32), Get("plain"), Num(255 * 65536), Num(1)}));
    const std::vector<Frame> f = Frames(Room(code, kGrey), 1);
    ASSERT_EQ(f[0].w, 64);
    ExpectNear(f[0].At(16, 32), 0x4080C0u, "the additive pair");
    ExpectNear(f[0].At(48, 32), 0xFF0000u, "the normal particle");
    ExpectNear(f[0].At(32, 32), 0x404040u, "between them");
}

namespace
{
// One archive emitter bursting a red square at (32, 32) at once, in one system.
const char* const kAssets = ".psemitter \"red\" mode=1 number=1 x=32 y=32 shape=2 size=0.5 colour1=0xFF0000FF "
                            "colour2=0xFF0000FF colour3=0xFF0000FF lifemin=1000 lifemax=1000\n"
                            ".psystem \"ps_red\" emitters=0\n";
} // namespace

TEST_F(ParticleGame, AnArchiveSystemOnARoomLayerDrawsAtOnceAndAgainAfterARestart)
{
    // The room's particle element makes its system from the asset at room start;
    // an alarm restarts the game in the second frame (which is then not drawn), so
    // the third frame is drawn from a new start.
    const std::string create = ".code arm\n    push.i 2\n    conv.i.v\n    push.i 0\n"
                               "    pop.v.v self.alarm!immtarget\n    exit.i\n.end\n";
    const std::string ring = ".code ring\n" + Do(Call("game_restart")) + "    exit.i\n.end\n";
    const std::string source = std::string(kAssets) + create + ring +
                               ".object Restarter\n    .event create 0 arm\n    .event alarm 0 ring\n.endobject\n" +
                               Room(Do(Call("show_debug_message", {Str("room start")})), kBlack,
                                    "    .instance Restarter 0 0 100001\n    .order 100001\n"
                                    "    .layer Fx assets id=3 depth=0\n    .particles fx -1 0 0 0\n"
                                    "    .layer Inst instances id=4 depth=10\n    .ids 100001\n");
    const std::vector<Frame> f = Frames(source, 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "room start"), 2);
    for (int i : {0, 2})
    {
        ASSERT_EQ(f[i].w, 64);
        EXPECT_EQ(f[i].At(32, 32), 0x0000FFu) << "frame " << i;
        EXPECT_EQ(f[i].At(20, 20), 0x0000FFu) << "frame " << i;
        EXPECT_EQ(f[i].At(8, 8), 0u) << "frame " << i;
    }
}
