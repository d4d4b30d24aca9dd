// gameasm's sound directives: the SOND, AGRP and AUDO layout the runner reads,
// the lengths taken from WAVE and Ogg Vorbis headers, and the refused lines.
#include "ArchiveTestReader.h"
#include "Assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
// Assembles short sources holding sound directives and checks the outcome in memory. The first
// test follows the offset lists of SOND, AGRP and AUDO to their records and compares the fields,
// taking real audio from the fixture folder. The second assembles one bad line at a time and looks
// for the reason in the error text.
const std::string kFixtures = RUNNER_SOURCE_DIR "/tests/Audio/fixtures/";

// Fetches the word as an integer and copies its bits, so the value is exactly what the archive
// holds, with no numeric conversion.
float F32(const archtest::Archive& a, uint32_t at)
{
    const uint32_t v = a.U32(at);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

TEST(GameasmSounds, RecordsGroupsAndEmbeddedFilesLieWhereTheRunnerLooks)
{
    const gameasm::AsmResult r = gameasm::AssembleText(".sound \"beep\" \"" + kFixtures + "mono8.wav\" gain=0.5\n"
                                                       ".sound empty\n"
                                                       ".sound \"tune\" \"" + kFixtures + "tone.ogg\"\n"
                                                       ".sound \"far\" \"music/far.ogg\" kind=100 duration=3\n"
                                                       ".audiogroup \"audiogroup_default\"\n.audiogroup empty\n");
    ASSERT_TRUE(r.ok) << r.error;
    const archtest::Archive a(r.archive);
    ASSERT_TRUE(a.ok);
    const archtest::Chunk* sond = a.Find("SOND");
    const archtest::Chunk* agrp = a.Find("AGRP");
    const archtest::Chunk* audo = a.Find("AUDO");
    ASSERT_TRUE(sond && agrp && audo);
    // Empty slots count too: three named sounds and one empty line make 4, so later sounds keep
    // their numbers.
    ASSERT_EQ(a.U32(sond->payload), 4u);
    EXPECT_EQ(a.U32(sond->payload + 8), 0u) << "the empty slot";
    struct Row
    {
        uint32_t slot;
        const char* name;
        uint32_t kind;
        float gain;
        // Counts embedded files only. The empty slot takes no number, so tune has 1, and far,
        // whose file is not embedded, has -1.
        int32_t dataIndex;
        // For the wave file this is 101 samples at 11025 a second, about 0.0092 s; the far sound
        // takes its 3 s from the source line.
        float duration;
    } rows[] = {
        {0, "beep", 101, 0.5f, 0, 101.0f / 11025.0f},
        {2, "tune", 102, 1.0f, 1, 0.25f},
        {3, "far", 100, 1.0f, -1, 3.0f},
    };
    for (const Row& row : rows)
    {
        // The count fills the first word, so slot i has its offset at 4 + 4 * i; slot 3 is at 16.
        const uint32_t rec = a.U32(sond->payload + 4 + 4 * row.slot);
        EXPECT_EQ(a.TextAt(a.U32(rec)), row.name);
        EXPECT_EQ(a.U32(rec + 4), row.kind) << row.name;
        EXPECT_EQ(F32(a, rec + 20), row.gain) << row.name;
        EXPECT_EQ(a.I32(rec + 28), 0) << row.name;
        EXPECT_EQ(a.I32(rec + 32), row.dataIndex) << row.name;
        EXPECT_NEAR(F32(a, rec + 36), row.duration, 1e-4) << row.name;
    }
    EXPECT_EQ(a.TextAt(a.U32(a.U32(sond->payload + 16) + 12)), "music/far.ogg");
    EXPECT_EQ(a.U32(agrp->payload), 2u);
    EXPECT_EQ(a.TextAt(a.U32(a.U32(agrp->payload + 4))), "audiogroup_default");
    EXPECT_EQ(a.U32(agrp->payload + 8), 0u);
    // AUDO: the two embedded files of group 0, each its length then its bytes.
    std::ifstream f(kFixtures + "mono8.wav", std::ios::binary);
    const std::vector<uint8_t> wav(std::istreambuf_iterator<char>(f), {});
    ASSERT_EQ(a.U32(audo->payload), 2u);
    const uint32_t entry = a.U32(audo->payload + 4);
    ASSERT_EQ(a.U32(entry), wav.size());
    // The bytes begin right after the entry's 4-byte length.
    EXPECT_EQ(memcmp(&a.b[entry + 4], wav.data(), wav.size()), 0);
    EXPECT_EQ(a.U32(audo->payload + 8) % 4, 0u) << "entries are 4-aligned";
}

TEST(GameasmSounds, BadLinesAreRefusedWithTheirReason)
{
    const struct
    {
        const char* line;
        const char* reason;
    } cases[] = {
        {".sound beep", ".sound takes a quoted name"},
        {".sound \"a\" \"/no/such.wav\"", "cannot read the sound file"},
        {".sound \"a\" \"x.wav\" kind=100 loud=3", "unknown option 'loud'"},
        {".sound \"a\" \"x.wav\" gain=", "is not key=number"},
        {".audiogroup one two", ".audiogroup takes a quoted name"},
    };
    for (const auto& c : cases)
    {
        // Each line is assembled alone, so the error can only come from that line.
        const gameasm::AsmResult r = gameasm::AssembleText(std::string(c.line) + "\n");
        EXPECT_FALSE(r.ok) << c.line;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    }
}
} // namespace
