// Texture pages and groups reached from games through the runner's own start-up:
// archive pages drawn and read back, a dynamic group loaded asynchronously while
// frames keep running (status 0 -> 1 -> 3), the embedded fallback drawn while its
// pages load, group files only through confined names, and damaged chunks.
#include "Assembler.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/GR_Batch.h"
#include "Files/Graphics/GR_Device.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Runner/Wad.h"
#include "Host/Host_GLContext.h"
#include "harness/HostGame.h"

#include <GLES2/gl2.h>
#include <cstdio>
#include <fstream>
#include <png.h>

namespace
{
// Draws a page entry of the archive over the whole 640 x 480 view and prints
// the colours read back at its left and right edges ("none" when nothing drew).
void F_TestDrawEntry(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    r = RValue_Undefined();
    const TPageEntry* e = GR_Texture_PageEntry(argc > 0 ? VXGI32(args, 0) : -1);
    GR_ClearScreen(0xFF000000);
    if (!e || !GR_TPE_DrawExt(e, 0xFFFFFF, 0, 0, 0, 0, 640.0f / e->cropWidth, 480.0f / e->cropHeight, 0, 1.0))
    {
        g_ConsoleOutput.Output("drawn: none\n");
        return;
    }
    GR_Batch_Flush();
    uint32_t left = 0, right = 0;
    glReadPixels(2, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &left);
    glReadPixels(637, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &right);
    g_ConsoleOutput.Output("drawn: %08x %08x\n", left, right);
}

// Prints the status of the group "Level" when it changed; true (the game ends)
// from the step after the group is fetched or failed, so that a frame has been
// drawn since. The reads and decodes run on job workers, which a loaded machine
// may keep waiting for any number of frames: the game runs until the load ends
// rather than for a count of frames (that count stays only as a bound).
int32_t s_lastStatus = -99;
void F_TestStatus(RValue& r, CScriptObject*, CScriptObject*, int32_t, RValue*)
{
    int32_t index = -1;
    const int32_t status = GR_TextureGroup_Find("Level", &index) ? GR_TextureGroup_GetStatus(index) : -1;
    const bool ended = status == 3 || status == TEXTURE_GROUP_FAILED; // fetched or failed
    RValue_SetReal(r, ended && status == s_lastStatus ? 1 : 0);
    if (status != s_lastStatus) g_ConsoleOutput.Output("status %d\n", status);
    s_lastStatus = status;
}

std::vector<uint8_t> Png(uint32_t left, uint32_t right)
{
    const uint32_t rgba[2] = {left, right};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr);
    out.resize(size);
    return out;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// Page 0 (blue, the "fallbacktexture" image) is in the archive; pages 1 and 2
// are the dynamic group "Level" (files DIR/Level_0.png and DIR/Level_1.png).
std::string Game(const std::string& directory, const std::string& create, const std::string& step)
{
    return R"(
.texture raw 2 1 0xFFFF0000 0xFFFF0000
.texture external width=2 height=1 slot=0
.texture external width=2 height=1 slot=1
.tpage 0
.tpage 1
.tpage 2
.texturegroup "Default" 0 "" "" 0
.texturegroup "Level" 1 ")" + directory + R"(" ".png" 1 2
.embedded "fallbacktexture" 0
.code status
    call.i test_status 0
    push.i 1
    set.i.v eq
    bf going
    call.i game_end 0
    popnull.v
going:
    exit.i
.end
.code load
    push.s "Level"
    conv.s.v
    call.i texturegroup_load 1
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
.code draw
    push.d 1
    conv.d.v
    call.i test_draw_entry 1
    popnull.v
    exit.i
.end
.code nothing
    exit.i
.end
.code explicit
    push.e 1
    conv.i.v
    call.i texturegroup_set_mode 1
    popnull.v
    exit.i
.end
.object Loader
    .event create 0 )" + create + R"(
    .event step 0 )" + step + R"(
.endobject
.rooms 0
.room Start
    .instance Loader 0 0 100001
.endroom
)";
}

class TextureGames : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        testgame::HostGame::SetUp();
        if (!HostGL_Open()) GTEST_SKIP() << "no headless OpenGL ES context";
        saved = g_RunnerEmbedderBuiltins;
        g_RunnerEmbedderBuiltins = []
        {
            Function_Add("test_draw_entry", F_TestDrawEntry, 1, false);
            Function_Add("test_status", F_TestStatus, 0, false);
        };
        s_lastStatus = -99;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = saved;
        testgame::HostGame::TearDown();
    }
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The statuses printed, in order (each differs from the one before).
    std::vector<std::string> Statuses() const
    {
        std::vector<std::string> out;
        for (const std::string& l : Starting("status ")) out.push_back(l.substr(7));
        return out;
    }
    // Far past any load: the games end themselves once it ends.
    static constexpr long long kFrames = 3000;
    void (*saved)() = nullptr;
};

TEST_F(TextureGames, ADynamicGroupLoadsWhileFramesRunAndItsPagesDraw)
{
    // Bundle files are looked up in its games folder, in lower case.
    WriteFile(dir / "games" / "tex" / "level_0.png", Png(0xFF0000FFu, 0xFF00FF00u));
    WriteFile(dir / "games" / "tex" / "level_1.png", Png(0xFF00FF00u, 0xFF0000FFu));
    // The Draw event draws entry 1 (page 1 of the group) each frame.
    std::string source = Game("tex", "load", "status");
    source.replace(source.find(".event step 0 status"), 20, ".event step 0 status\n    .event draw 0 draw");
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", kFrames), 0);
    // texturegroup_load started the load (0); the status was 1 while frames ran, then 3.
    EXPECT_EQ(Starting("0"), std::vector<std::string>{"0"});
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"1", "3"}));
    // While loading, the entry drew the embedded fallback (blue); then its own texels.
    const std::vector<std::string> drawn = Starting("drawn: ");
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), "drawn: ffff0000 ffff0000");
    EXPECT_EQ(drawn.back(), "drawn: ff0000ff ff00ff00");
}

TEST_F(TextureGames, InExplicitModeDrawingLoadsNothing)
{
    WriteFile(dir / "games" / "tex" / "level_0.png", Png(0xFF0000FFu, 0xFF00FF00u));
    WriteFile(dir / "games" / "tex" / "level_1.png", Png(0xFF00FF00u, 0xFF0000FFu));
    std::string source = Game("tex", "explicit", "status");
    source.replace(source.find(".event step 0 status"), 20, ".event step 0 status\n    .event draw 0 draw");
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 60), 0);
    // The page is never asked for: the fallback is drawn every frame.
    EXPECT_EQ(Statuses(), std::vector<std::string>{"0"});
    const std::vector<std::string> drawn = Starting("drawn: ");
    ASSERT_FALSE(drawn.empty());
    for (const std::string& d : drawn)
        EXPECT_EQ(d, "drawn: ffff0000 ffff0000");
}

TEST_F(TextureGames, GroupFilesAreReadOnlyThroughConfinedNames)
{
    // A directory that names the save area absolutely, and one that climbs out of
    // the bundle: both hold the files, and neither is read.
    const std::filesystem::path save = dir / "save" / "tex";
    WriteFile(save / "Level_0.png", Png(0xFF0000FFu, 0xFF00FF00u));
    WriteFile(save / "Level_1.png", Png(0xFF0000FFu, 0xFF00FF00u));
    WriteFile(dir / "games" / "tex" / "level_0.png", Png(0xFF0000FFu, 0xFF00FF00u));
    WriteFile(dir / "games" / "tex" / "level_1.png", Png(0xFF0000FFu, 0xFF00FF00u));
    const std::string climbing = "../games/tex";
    for (const std::string& directory : {save.string(), climbing})
    {
        lines.clear();
        s_lastStatus = -99;
        ASSERT_EQ(Run("-game \"" + Write(Game(directory, "load", "status")) + "\"", kFrames), 0);
        EXPECT_FALSE(Starting("Texture page 1: the file name \"" + directory + "/Level_0.png\" leaves the game's "
                              "folders; not read")
                         .empty())
            << directory;
        EXPECT_EQ(Statuses(), (std::vector<std::string>{"1", std::to_string(TEXTURE_GROUP_FAILED)})) << directory;
    }
}

TEST_F(TextureGames, AGroupWhosePageCannotBeDecodedEndsItsLoad)
{
    WriteFile(dir / "games" / "tex" / "level_0.png", Png(0xFF0000FFu, 0xFF00FF00u));
    // A GIF that giflib cannot open: its decode fails without a message.
    WriteFile(dir / "games" / "tex" / "level_1.png", {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3});
    ASSERT_EQ(Run("-game \"" + Write(Game("tex", "load", "status")) + "\"", kFrames), 0);
    // The load ends (the group failed), rather than loading for ever.
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"1", std::to_string(TEXTURE_GROUP_FAILED)}));
}

// A page of a page-by-page group whose file is missing fails once: drawing does not
// ask for it again (the fallback stands in), and the group reports failed.
TEST_F(TextureGames, AMissingPageOfAPageByPageGroupFailsOnce)
{
    std::string source = Game("tex", "nothing", "status");
    source.replace(source.find(".texturegroup \"Level\" 1 "), 24, ".texturegroup \"Level\" 2 ");
    source.replace(source.find(".event step 0 status"), 20, ".event step 0 status\n    .event draw 0 draw");
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", kFrames), 0);
    size_t unopened = 0;
    for (const std::string& l : lines)
        if (l.rfind("Unable to open file", 0) == 0) ++unopened;
    EXPECT_EQ(unopened, 1u);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"0", std::to_string(TEXTURE_GROUP_FAILED)}));
    for (const std::string& d : Starting("drawn: "))
        EXPECT_EQ(d, "drawn: ffff0000 ffff0000");
}

TEST_F(TextureGames, ScriptTextureBuiltinsAnswerForArchivePages)
{
    const char* source = R"(
.texture raw 2 1 0xFF0000FF 0xFF00FF00
.tpage 0
.texturegroup "Default" 0 "" "" 0
.code main
    push.s "Default"
    conv.s.v
    call.i texturegroup_get_status 1
    call.i show_debug_message 1
    popnull.v
    push.s "Default"
    conv.s.v
    call.i texture_prefetch 1
    popnull.v
    push.s "default"
    conv.s.v
    call.i texturegroup_get_status 1
    call.i show_debug_message 1
    popnull.v
    push.s "Default"
    conv.s.v
    call.i texturegroup_load 1
    call.i show_debug_message 1
    popnull.v
    push.s "Nowhere"
    conv.s.v
    call.i texturegroup_load 1
    call.i show_debug_message 1
    popnull.v
    push.s "Default"
    conv.s.v
    call.i texturegroup_exists 1
    call.i show_debug_message 1
    popnull.v
    push.d 123456789
    conv.d.v
    call.i texture_get_width 1
    call.i show_debug_message 1
    popnull.v
    exit.i
.end
)";
    ASSERT_EQ(Run("-game \"" + Write(source) + "\"", 2), 0);
    const std::vector<std::string> want = {
        "2", "3",
        "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"Default\" "
        "is of type Default",
        "0", "texturegroup_load(): Texture group \"Nowhere\" not found", "-1", "1", "1"};
    std::vector<std::string> got;
    for (const std::string& l : lines)
        for (const std::string& w : want)
            if (l == w)
            {
                got.push_back(l);
                break;
            }
    EXPECT_EQ(got, want);
}

TEST_F(TextureGames, DamagedTextureChunksFailTheLoadWithAMessage)
{
    // Each chunk payload is replaced by a damaged one: counts past the chunk,
    // offsets past the archive, odd entry addresses, lists that do not fit.
    struct Case
    {
        const char* tag;
        std::vector<uint8_t> payload;
        const char* message;
    } cases[] = {
        {"TPAG", {9, 0, 0, 0}, "Malformed archive: the texture page entries chunk"},
        {"TPAG", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, "Malformed archive: the texture page entries chunk"},
        {"TXTR", {1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F}, "Malformed archive: the textures chunk"},
        {"TGIN", {1, 0, 0, 0, 5, 0, 0, 0}, "Malformed archive: the texture groups chunk"},
        {"TGIN", {1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0}, "Malformed archive: the texture groups chunk"},
        {"EMBI", {1, 0, 0, 0, 3, 0, 0, 0}, "Malformed archive: the embedded images chunk"},
        // Layouts of other versions are skipped: the game runs.
        {"TGIN", {2, 0, 0, 0, 5, 0, 0, 0}, "main returned undefined"},
        {"EMBI", {2, 0, 0, 0, 3, 0, 0, 0}, "main returned undefined"},
    };
    for (const Case& c : cases)
    {
        lines.clear();
        gameasm::CArchiveWriter w;
        std::string error;
        ASSERT_TRUE(gameasm::AssembleInto(
            w, {{"<text>", ".texture raw 1 1 0xFFFFFFFF\n.tpage 0\n.code main\n    exit.i\n.end\n"}}, &error));
        w.AddChunk(c.tag, c.payload);
        std::vector<uint8_t> archive, debug;
        ASSERT_TRUE(w.Build(&archive, &debug, &error)) << error;
        const std::string path = (dir / "games" / "game.ios").string();
        ASSERT_TRUE(gameasm::Archive_WriteFile(path, archive, &error));
        Run("-game \"" + path + "\"", 2);
        bool found = false;
        for (const std::string& l : lines)
            found = found || l.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << c.tag;
    }
}
} // namespace

#include "tools/ArchiveTestReader.h"

namespace
{
// Bytes of the four texture chunks changed at random (a fixed seed): every
// archive loads or is refused with a message, and a game that loads draws its
// entries; the sanitizers watch every read.
TEST_F(TextureGames, MutatedTextureChunksNeverCrashTheLoadOrTheDraw)
{
    WriteFile(dir / "games" / "tex" / "level_0.png", Png(0xFF0000FFu, 0xFF00FF00u));
    std::string source = Game("tex", "load", "status");
    source.replace(source.find(".event step 0 status"), 20, ".event step 0 status\n    .event draw 0 draw");
    const gameasm::AsmResult built = gameasm::AssembleText(source);
    ASSERT_TRUE(built.ok) << built.error;
    const archtest::Archive base(built.archive);
    ASSERT_TRUE(base.ok);
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const char* tag : {"TPAG", "TXTR", "TGIN", "EMBI"})
        if (const archtest::Chunk* c = base.Find(tag)) spans.push_back({c->payload, c->size});
    ASSERT_EQ(spans.size(), 4u);
    uint32_t seed = 0x2545F491u;
    auto next = [&seed]
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const std::string path = (dir / "games" / "game.ios").string();
    for (int round = 0; round < 60; ++round)
    {
        std::vector<uint8_t> archive = built.archive;
        const auto& span = spans[next() % spans.size()];
        for (int k = 0; k < 4; ++k)
        {
            const uint32_t at = span.first + next() % span.second;
            archive[at] = (next() & 1) ? (uint8_t)next() : (uint8_t)(archive[at] ^ (1u << (next() % 8)));
        }
        std::string error;
        ASSERT_TRUE(gameasm::Archive_WriteFile(path, archive, &error)) << error;
        const int status = Run("-game \"" + path + "\"", 3);
        EXPECT_TRUE(status == 0 || status == 1) << round;
    }
}
} // namespace
