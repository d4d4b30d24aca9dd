// gameasm's texture chunks, read back with the test-side archive reader: images
// from the command line and from the source, external pages, page entries, groups
// and embedded images, with every offset followed by hand; and the mistakes the
// directives refuse.
#include "ArchiveTestReader.h"
#include "Assembler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{
using archtest::Archive;

// The start of a PNG file: the signature and the IHDR chunk's size words.
std::vector<uint8_t> PngHead(uint32_t w, uint32_t h)
{
    // After the 8 signature bytes come the chunk length 13, stored high byte first, and the
    // chunk's name, 16 bytes in all.
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG numbers are big-endian, so the shifts run from 24 down to 0: a width of 40 becomes 00 00
    // 00 28 in hex.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((uint8_t)(v >> s));
    // Nine zero bytes stand for the rest of the header chunk: 13 less the 8 size bytes leaves 5,
    // plus 4 for the checksum.
    b.resize(b.size() + 9, 0);
    return b;
}

// A file that cannot be opened gives an empty vector, which the callers notice by their own checks
// on the archive.
std::vector<uint8_t> Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is closed and complete when the statement ends.
void Spit(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

TEST(GameasmTextures, ImagesFromTheCommandLineAndTheSourceBecomeTheFourChunks)
{
    std::string dir = testing::TempDir() + "gameasm_tex_XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why dir is a writable string and
    // not const.
    ASSERT_TRUE(mkdtemp(dir.data()));
    const std::vector<uint8_t> hero = PngHead(40, 30), side = PngHead(8, 4);
    Spit(dir + "/hero.png", hero);
    Spit(dir + "/side.png", side);
    std::ofstream(dir + "/game.asm") << ".texture \"side.png\" mips=2 slot=7 scalable\n"
                                        ".texture external width=64 height=32 slot=3\n"
                                        ".tpage 1 x=2 y=4 w=10 h=12 xoff=1 cropw=8\n"
                                        ".texturegroup \"Level\" 1 \"tex\" \".png\" 1 2\n"
                                        ".embedded \"fallbacktexture\" 0\n";
    const std::string out = dir + "/games/game.ios";
    // Runs the real tool rather than the library, because the --texture option exists only on the
    // command line. The games folder is not made here.
    const std::string cmd = std::string(GAMEASM_BINARY) + " " + dir + "/game.asm --texture " + dir +
                            "/hero.png -o " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Archive a(Slurp(out));
    ASSERT_TRUE(a.ok);
    const archtest::Chunk *tpag = a.Find("TPAG"), *txtr = a.Find("TXTR"), *tgin = a.Find("TGIN"),
                          *embi = a.Find("EMBI");
    ASSERT_TRUE(tpag && txtr && tgin && embi);

    // TXTR: hero (the command line's) first, then side, then the external page.
    ASSERT_EQ(a.U32(txtr->payload), 3u);
    struct Want
    {
        uint32_t flags, mips, size, width, height, slot;
        // Null marks the external page, which has no bytes in the archive.
        const std::vector<uint8_t>* data;
    } want[] = {{0, 0, (uint32_t)hero.size(), 40, 30, 0, &hero},
                {1, 2, (uint32_t)side.size(), 8, 4, 7, &side},
                {0, 0, 0, 64, 32, 3, nullptr}};
    for (uint32_t i = 0; i < 3; ++i)
    {
        const uint32_t r = a.U32(txtr->payload + 4 + 4 * i);
        const Want& w = want[i];
        EXPECT_EQ(a.U32(r), w.flags) << i;
        EXPECT_EQ(a.U32(r + 4), w.mips) << i;
        EXPECT_EQ(a.U32(r + 8), w.size) << i;
        EXPECT_EQ(a.U32(r + 12), w.width) << i;
        EXPECT_EQ(a.U32(r + 16), w.height) << i;
        EXPECT_EQ(a.U32(r + 20), w.slot) << i;
        // Absolute offset of the page's bytes, or 0 when the archive does not hold them.
        const uint32_t data = a.U32(r + 24);
        if (!w.data)
            EXPECT_EQ(data, 0u);
        else
            EXPECT_TRUE(std::equal(w.data->begin(), w.data->end(), a.b.begin() + data)) << i;
    }

    // TPAG: hero's whole-page entry, then the one of the source; 2-byte aligned.
    ASSERT_EQ(a.U32(tpag->payload), 2u);
    const uint32_t e0 = a.U32(tpag->payload + 4), e1 = a.U32(tpag->payload + 8);
    EXPECT_EQ(e0 % 2, 0u);
    // The entry made for the command line's image spans the whole 40 by 30 page, with no offsets
    // and texture 0 in the last field.
    const uint16_t whole[11] = {0, 0, 40, 30, 0, 0, 40, 30, 40, 30, 0};
    // Comes from the .tpage line. The crop height is not given and follows h, 12; the frame size
    // follows the crop, 8 by 12; the last field is the texture number, 1.
    const uint16_t part[11] = {2, 4, 10, 12, 1, 0, 8, 12, 8, 12, 1};
    for (int k = 0; k < 11; ++k)
    {
        EXPECT_EQ(a.U16(e0 + 2 * k), whole[k]) << k;
        EXPECT_EQ(a.U16(e1 + 2 * k), part[k]) << k;
    }

    // TGIN: version 1, one group with its texts and four lists.
    EXPECT_EQ(a.U32(tgin->payload), 1u);
    ASSERT_EQ(a.U32(tgin->payload + 4), 1u);
    const uint32_t g = a.U32(tgin->payload + 8);
    // The offset leads straight to the first character, and the text ends with a NUL, so it can be
    // compared as a C string.
    EXPECT_STREQ((const char*)&a.b[a.U32(g)], "Level");
    EXPECT_STREQ((const char*)&a.b[a.U32(g + 4)], "tex");
    EXPECT_STREQ((const char*)&a.b[a.U32(g + 8)], ".png");
    EXPECT_EQ(a.U32(g + 12), 1u);
    // A list is its count followed by its members, here 2, then 1 and 2.
    const uint32_t pages = a.U32(g + 16);
    ASSERT_EQ(a.U32(pages), 2u);
    EXPECT_EQ(a.U32(pages + 4), 1u);
    EXPECT_EQ(a.U32(pages + 8), 2u);
    // The sprite, font and tileset lists are at 20, 24 and 28 in the record. Each has a real
    // offset leading to a count of 0.
    for (int list = 1; list < 4; ++list)
        EXPECT_EQ(a.U32(a.U32(g + 16 + 4 * list)), 0u);

    // EMBI: version 1, the name and the entry's own offset.
    EXPECT_EQ(a.U32(embi->payload), 1u);
    ASSERT_EQ(a.U32(embi->payload + 4), 1u);
    EXPECT_STREQ((const char*)&a.b[a.U32(embi->payload + 8)], "fallbacktexture");
    // Entry 0 is the whole-page entry of the command line's image, not the one from .tpage.
    EXPECT_EQ(a.U32(embi->payload + 12), e0);
    std::filesystem::remove_all(dir);
}

TEST(GameasmTextures, MistakesAreRefused)
{
    // Each source stops at one mistake. The last one shows that a texture defined in the source
    // brings no page entry of its own, so entry 0 is still undefined.
    struct Case
    {
        const char* source;
        const char* error;
    } cases[] = {
        {".tpage 0\n", ".tpage: texture 0 is not defined (yet)"},
        {".texture external\n", ".texture external needs width=N height=N"},
        {".texture raw 2 1 0xFF\n", ".texture raw needs width x height pixels"},
        {".texture raw 1 1 0xFF colour=1\n", "unknown .texture operand 'colour=1'"},
        {".texture \"/no/such/file.png\"\n", "cannot read the texture file '/no/such/file.png'"},
        {".texturegroup \"G\" 1 \"\" \"\" 0\n", ".texturegroup: texture 0 is not defined (yet)"},
        {".texture raw 1 1 0xFF\n.embedded \"x\" 0\n", ".embedded: page entry 0 is not defined (yet)"},
    };
    for (const Case& c : cases)
    {
        const gameasm::AsmResult r = gameasm::AssembleText(c.source);
        EXPECT_FALSE(r.ok) << c.source;
        // Searches for a part of the message, so a place written in front of it does not matter.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.source << " gave " << r.error;
    }
}
} // namespace
