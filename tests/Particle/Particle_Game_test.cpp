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
            EXPECT_TRUE(
                GraphicsTest::DecodePNG((out / name).string(), &frames[i].w, &frames[i].h, &frames[i].px))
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
    const std::string code =
        Set("ps", Call("part_system_create")) +
        Type("pt", 2, 1, Do(Call("part_type_colour1", {Get("pt"), Num(255)}))) +
        Do(Call("part_particles_create", {Get("ps"), Num(32), Num(32), Get("pt"), Num(1)}));
    const std::vector<Frame> f = Frames(Room(code, kBlack), 1);
    ASSERT_EQ(f[0].w, 64);
    for (auto [x, y] : {std::pair{4, 4}, {32, 32}, {59, 59}, {4, 59}, {40, 10}})
        EXPECT_EQ(f[0].At(x, y), 0x0000FFu) << x << "," << y;
    for (auto [x, y] : {std::pair{1, 1}, {62, 62}, {32, 2}, {61, 32}})
        EXPECT_EQ(f[0].At(x, y), 0u) << x << "," << y;
}

TEST_F(ParticleGame, AnEmbeddedImageNamedAfterAShapeReplacesItsTexture)
{
    // The archive's image "pt_shape_square" is a solid green 64 x 64 page: the square
    // particle of size 1 at (32, 32) covers the whole room, margin included; the disk
    // keeps its own texture, so a disk of size 0.25 at (48, 48) leaves its corner black.
    std::string pixels;
    for (int i = 0; i < 64 * 64; ++i)
        pixels += " 0xFF00FF00";
    const std::string code = Set("ps", Call("part_system_create")) + Type("sq", 2, 1) +
                             Type("disk", 1, 0.25) +
                             Do(Call("part_particles_create_colour",
                                     {Get("ps"), Num(32), Num(32), Get("sq"), Num(0xFFFFFF), Num(1)})) +
                             Do(Call("part_particles_create_colour",
                                     {Get("ps"), Num(48), Num(48), Get("disk"), Num(255), Num(1)}));
    const std::vector<Frame> f = Frames(
        ".texture raw 64 64" + pixels + "\n.tpage 0\n.embedded \"pt_shape_square\" 0\n" + Room(code, kBlack),
        1);
    ASSERT_EQ(f[0].w, 64);
    for (auto [x, y] : {std::pair{1, 1}, {62, 62}, {32, 2}, {20, 40}})
        EXPECT_EQ(f[0].At(x, y), 0x00FF00u) << x << "," << y;
    EXPECT_EQ(f[0].At(48, 48), 0x0000FFu) << "the disk's centre";
    EXPECT_EQ(f[0].At(41, 41), 0x00FF00u) << "outside the disk's circle";
}

TEST_F(ParticleGame, AdditiveParticlesAddAndANormalOneAfterThemBlendsAgain)
{
    // Over grey: two additive particles at (16, 32), red 128 and green 64, add up;
    // a normal blue one after them at (48, 32) covers the grey as it is.
    const std::string code = Set("ps", Call("part_system_create")) +
                             Type("add", 2, 0.25, Do(Call("part_type_blend", {Get("add"), Num(1)}))) +
                             Type("plain", 2, 0.25) +
                             Do(Call("part_particles_create_colour",
                                     {Get("ps"), Num(16), Num(32), Get("add"), Num(128), Num(1)})) +
                             Do(Call("part_particles_create_colour",
                                     {Get("ps"), Num(16), Num(32), Get("add"), Num(64 * 256), Num(1)})) +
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
const char* const kAssets =
    ".psemitter \"red\" mode=1 number=1 x=32 y=32 shape=2 size=0.5 colour1=0xFF0000FF "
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
    const std::string source =
        std::string(kAssets) + create + ring +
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

namespace
{
// {name: value, ...} from name and value code.
std::string Obj(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::vector<std::string> args;
    for (const auto& [name, value] : members)
    {
        args.push_back(Str(name));
        args.push_back(value);
    }
    return Call("@@NewObject@@", args);
}
std::string Show(const std::string& value)
{
    return Do(Call("show_debug_message", {value}));
}
} // namespace

// The member `name` of the struct value.
std::string Member(const std::string& value, const std::string& name)
{
    return Call("struct_get", {value, Str(name)});
}
std::string Emitter(const std::string& info, int i)
{
    return Call("array_get", {Member(info, "emitters"), Num(i)});
}

TEST_F(ParticleGame, AssetsFromStructsAndTheirInformation)
{
    const std::string emitters =
        Call("@@NewLFLArray@@",
             {Obj({{"name", Str("A")}, {"parttype", Obj({{"shape", Num(2)}, {"life_max", Num(7)}})}}),
              Obj({{"name", Str("B")}}), Obj({{"name", Str("C")}, {"number", Num(4)}})});
    std::string code = Set("a", Call("particle_add", {Obj({{"xorigin", Num(3)}, {"emitters", emitters}})})) +
                       Show(Call("particle_exists", {Get("a")})) +
                       Set("info", Call("particle_get_info", {Get("a")}));
    // The emitters last-first; A's parttype keeps the default minimum life.
    for (int i = 0; i < 3; ++i)
        code += Show(Member(Emitter(Get("info"), i), "name"));
    code += Set("pt", Member(Emitter(Get("info"), 2), "parttype")) + Show(Member(Get("pt"), "life_min")) +
            Show(Member(Get("pt"), "life_max")) +
            // A bad mode fails the whole asset: its slot stays empty.
            CatchEach({Call("particle_add",
                            {Obj({{"emitters", Call("@@NewLFLArray@@", {Obj({{"mode", Num(2)}})})}})})}) +
            Show(Call("particle_exists", {Num(1)})) +
            // A system made from the asset has the design's last emitter first; a
            // live emitter of number 0 reports no parttype.
            Set("s", Call("part_system_create", {Get("a")})) +
            Set("sinfo", Call("part_system_get_info", {Get("s")})) +
            Show(Member(Emitter(Get("sinfo"), 0), "name")) +
            Show(Member(Emitter(Get("sinfo"), 2), "parttype")) + Do(Call("particle_delete", {Get("a")})) +
            Show(Call("particle_exists", {Get("a")}));
    Frames(Room(code, kBlack), 1);
    bool caught = false;
    std::vector<std::string> shown;
    for (const std::string& l : lines)
    {
        caught |=
            l.find(
                "particle_add emitters[0].mode invalid value (2) needs to be a valid particle emitter mode "
                "constant") != std::string::npos;
        if (l.rfind("Process Chunk", 0) != 0 && l.size() < 10) shown.push_back(l);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "C", "B", "A", "100", "7", "0", "C", "undefined", "0"}));
}

// An archive system names its emitters in the line's own order, commas and all;
// a system made from it takes them last to first.
TEST_F(ParticleGame, AnArchiveSystemListsItsEmittersInTheOrderWritten)
{
    const std::string assets = ".psemitter \"a\"\n.psemitter \"b\"\n.psemitter \"c\"\n.psemitter \"d\"\n"
                               ".psystem \"ps\" emitters=3,1\n";
    const std::string code = Set("info", Call("part_system_get_info", {Call("part_system_create", {Num(0)})})) +
                             Show(Call("array_length", {Member(Get("info"), "emitters")})) +
                             Show(Member(Emitter(Get("info"), 0), "name")) +
                             Show(Member(Emitter(Get("info"), 1), "name"));
    Frames(assets + Room(code, kBlack), 1);
    std::vector<std::string> shown;
    for (const std::string& l : lines)
        if (l.size() == 1) shown.push_back(l);
    EXPECT_EQ(shown, (std::vector<std::string>{"2", "b", "d"}));
}

TEST_F(ParticleGame, APersistentSystemFollowsItsLayerNameIntoTheNextRoom)
{
    // Room one makes a persistent system on its layer "Sparks" and a room-bound
    // one; room two has its own "Sparks" at another depth.
    const std::string one = Set("p", Call("part_system_create_layer", {Str("Sparks"), Num(1)})) +
                            Set("q", Call("part_system_create_layer", {Str("Sparks")})) +
                            Do(Call("room_goto", {Num(1)}));
    const std::string two =
        Show(Call("part_system_exists", {Get("p")})) + Show(Call("part_system_exists", {Get("q")})) +
        Show(Call("part_system_get_layer", {Get("p")})) + Show(Call("layer_get_id", {Str("Sparks")}));
    const std::string source =
        ".window 64 64\n.code one\n" + one + "    exit.i\n.end\n.code two\n" + two +
        "    exit.i\n.end\n.rooms 0 1\n"
        ".room First width=64 height=64 code=one\n    .layer Sparks assets id=7 depth=5\n"
        ".endroom\n.room Second width=64 height=64 code=two\n"
        "    .layer Other assets id=8 depth=1\n    .layer Sparks assets id=9 depth=40\n.endroom\n";
    Frames(source, 2);
    std::vector<std::string> shown;
    for (const std::string& l : lines)
        if (l.size() < 2 || l == "ref layer 9") shown.push_back(l);
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "0", "9", "ref layer 9"}));
}

TEST_F(ParticleGame, AnArchiveSystemEmitsAgainAfterARelaunch)
{
    // The game ends in its second frame and "-exit" starts the same archive once
    // more: the archive's emitter makes its particle again in the new start.
    const std::string arm = ".code arm\n    push.i 2\n    conv.i.v\n    push.i 0\n"
                            "    pop.v.v self.alarm!immtarget\n    exit.i\n.end\n";
    const std::string ring = ".code ring\n" + Do(Call("game_end")) + "    exit.i\n.end\n";
    const std::string source =
        std::string(kAssets) + arm + ring +
        ".object Ender\n    .event create 0 arm\n    .event alarm 0 ring\n.endobject\n" +
        Room(Show(Call("part_particles_count", {Num(0)})), kBlack,
             "    .instance Ender 0 0 100001\n    .order 100001\n"
             "    .layer Fx assets id=3 depth=0\n    .particles fx -1 0 0 0\n"
             "    .layer Inst instances id=4 depth=10\n    .ids 100001\n");
    const std::string path = Write(source);
    const std::filesystem::path out = dir / "frames";
    std::filesystem::create_directories(out);
    HostOptions o;
    o.frames = 10;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.dumpFrames = out.string();
    o.commandLine = "-game \"" + path + "\" -exit \"" + path + "\"";
    EXPECT_EQ(HostDriver_Run(o), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1"), 2);
    // Two frames of each start are presented (launch images aside), each with the
    // particle.
    int presented = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out))
    {
        if (entry.path().filename().string().rfind("frame-", 0) != 0) continue;
        Frame fr;
        ASSERT_TRUE(GraphicsTest::DecodePNG(entry.path().string(), &fr.w, &fr.h, &fr.px));
        EXPECT_EQ(fr.At(32, 32), 0x0000FFu) << entry.path().filename();
        ++presented;
    }
    EXPECT_EQ(presented, 4);
}

TEST_F(ParticleGame, DrawOrderPutsTheNewestOnTopOrUnderneath)
{
    // A red particle, then a blue one over it: old to new draws blue last.
    for (bool oldToNew : {true, false})
    {
        const std::string code = Set("ps", Call("part_system_create")) + Type("pt", 2, 0.25) +
                                 Do(Call("part_system_draw_order", {Get("ps"), Num(oldToNew ? 1 : 0)})) +
                                 Do(Call("part_particles_create_colour",
                                         {Get("ps"), Num(32), Num(32), Get("pt"), Num(255), Num(1)})) +
                                 Do(Call("part_particles_create_colour",
                                         {Get("ps"), Num(32), Num(32), Get("pt"), Num(255 * 65536), Num(1)}));
        const std::vector<Frame> f = Frames(Room(code, kBlack), 1);
        ASSERT_EQ(f[0].w, 64);
        EXPECT_EQ(f[0].At(32, 32), oldToNew ? 0xFF0000u : 0x0000FFu) << oldToNew;
    }
}

TEST_F(ParticleGame, DepthChangesAndEffectLayers)
{
    // part_system_depth moves the system at the pending-changes step; effects go
    // to layers at a depth and above the instances; an effect on a missing layer
    // reports it.
    const std::string first =
        Set("ps", Call("part_system_create")) + Do(Call("part_system_depth", {Get("ps"), Num(-50)})) +
        Do(Call("effect_create_depth", {Num(-7), Num(1), Num(10), Num(10), Num(1), Num(255)})) +
        Do(Call("effect_create_depth", {Num(-7), Num(1), Num(20), Num(20), Num(1), Num(255)})) +
        Do(Call("effect_create_above", {Num(6), Num(30), Num(30), Num(0), Num(255)})) +
        CatchEach(
            {Call("effect_create_layer", {Str("Nowhere"), Num(1), Num(10), Num(10), Num(1), Num(255)})});
    const std::string step = Show(Call("layer_get_depth", {Call("part_system_get_layer", {Get("ps")})}));
    const std::string source = ".code once\n" + step +
                               "    exit.i\n.end\n.object Probe\n    .event step 0 once\n"
                               ".endobject\n" +
                               Room(first, kBlack,
                                    "    .instance Probe 0 0 100001\n    .order 100001\n"
                                    "    .layer Inst instances id=4 depth=10\n    .ids 100001\n");
    Frames(source, 1);
    std::vector<std::string> shown;
    bool reported = false;
    for (const std::string& l : lines)
    {
        if (!l.empty() && l.size() < 4 && l.find_first_not_of("-0123456789") == std::string::npos)
            shown.push_back(l);
        reported |= l.find("effect_create_layer() - could not find specified layer") != std::string::npos;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"-50"}));
    EXPECT_TRUE(reported);
}

TEST_F(ParticleGame, SpriteParticlesAndTheSystemPosition)
{
    // A sprite particle draws its sprite at the particle; a system moved by
    // (10, 0) draws its particles moved, unless it is in global space.
    const std::string sprite = RawTexture(8, 8, [](int, int) { return 0xFF00FF00u; }) +
                               ".tpage 0\n.spriteasset \"spr_green\" 0 xorigin=4 yorigin=4\n";
    for (bool global : {false, true})
    {
        const std::string code =
            Set("ps", Call("part_system_create")) +
            Do(Call("part_system_position", {Get("ps"), Num(10), Num(0)})) +
            Do(Call("part_system_global_space", {Get("ps"), Num(global ? 1 : 0)})) +
            Type("sq", 2, 0.25, Do(Call("part_type_colour1", {Get("sq"), Num(255)}))) +
            Do(Call("part_particles_create", {Get("ps"), Num(20), Num(16), Get("sq"), Num(1)})) +
            Set("sp", Call("part_type_create")) +
            Do(Call("part_type_sprite", {Get("sp"), Num(0), Num(0), Num(0), Num(0)})) +
            Do(Call("part_type_life", {Get("sp"), Num(1000), Num(1000)})) +
            Do(Call("part_particles_create", {Get("ps"), Num(20), Num(48), Get("sp"), Num(1)}));
        const std::vector<Frame> f = Frames(sprite + Room(code, kBlack), 1);
        ASSERT_EQ(f[0].w, 64);
        const int dx = global ? 0 : 10;
        EXPECT_EQ(f[0].At(20 + dx, 16), 0x0000FFu) << global;
        EXPECT_EQ(f[0].At(20 + 10 - dx, 16), 0u) << global;
        EXPECT_EQ(f[0].At(20 + dx, 48), 0x00FF00u) << global;
        EXPECT_EQ(f[0].At(20 + dx - 3, 48 + 3), 0x00FF00u) << global;
        EXPECT_EQ(f[0].At(20 + dx + 6, 48), 0u) << global;
    }
}

// Every road that spawns particles keeps to one bound: step and death counts past
// what one emission may make are refused (a script's) or dropped (a damaged PSEM
// record's) with a message, and spawns that would take an emitter past what it
// holds make what fits (a death that spawns the most one emission may, then steps
// that spawn more on every particle) instead of growing each frame. A particle at
// NaN is drawn as a float, never cast to an integer.
TEST_F(ParticleGame, SpawningRoadsKeepToTheBound)
{
    const std::string nan = "    push.d nan\n    conv.d.v\n";
    const std::string code =
        Set("a", Call("part_type_create")) + Set("b", Call("part_type_create")) +
        Do(Call("part_type_life", {Get("a"), Num(1), Num(1)})) +
        Do(Call("part_type_death", {Get("a"), Num(1000000), Get("b")})) +
        Do(Call("part_type_step", {Get("b"), Num(1), Get("a")})) +
        Do(Call("part_type_death", {Get("b"), Num(20000000), Get("a")})) +
        Do(Call("part_type_step", {Get("a"), Num(20000000), Get("b")})) + Set("ps", Call("part_system_create")) +
        Do(Call("part_system_automatic_draw", {Get("ps"), Num(0)})) +
        Do(Call("part_particles_create", {Get("ps"), Num(0), Num(0), Get("a"), Num(2)})) +
        Type("dot", 2, 1) + Set("shown", Call("part_system_create")) +
        Do(Call("part_particles_create", {Get("shown"), nan, nan, Get("dot"), Num(1)}));
    const std::string count = ".code count\n" + Show(Call("part_particles_count", {Get("ps")})) + "    exit.i\n.end\n";
    const std::string source =
        ".psemitter \"flood\" number=1e9 stepnumber=2000000000 deathnumber=2000000000\n"
        ".psystem \"ps_flood\" emitters=0\n" + count +
        ".object Counter\n    .event step end count\n.endobject\n" +
        Room(code, kBlack,
             "    .instance Counter 0 0 100001\n    .order 100001\n"
             "    .layer Fx assets id=3 depth=0\n    .particles fx 0 0 0 0\n"
             "    .layer Inst instances id=4 depth=10\n    .ids 100001\n");
    Frames(source, 3);
    std::vector<std::string> counts;
    int refused = 0, dropped = 0, full = 0;
    for (const std::string& l : lines)
    {
        if (l.find("particles is more than one emission may make") != std::string::npos)
            (l.rfind("particle emitter asset", 0) == 0 ? dropped : refused)++;
        if (l.find("is the most one emitter holds") != std::string::npos) ++full;
        if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos) counts.push_back(l);
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(dropped, 3) << "the number, the step count and the death count of the record";
    // The first a's death fills the emitter but for the two a; the second's makes
    // nothing; the b's steps then make two a in the places left, which die in the
    // same pass and make nothing more.
    EXPECT_EQ(counts, (std::vector<std::string>{"2", "999998", "999998"}));
    EXPECT_EQ(full, 1);
}
