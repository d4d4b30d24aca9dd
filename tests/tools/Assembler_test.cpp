// The gameasm text form: instruction words per mnemonic and operand form, the old
// layout's opcode numbers (checked through the loader's conversion), branches,
// chains across code entries, header and chunk directives, debug information,
// errors with their line numbers, and the gameasm program itself.
#include "ArchiveTestReader.h"
#include "Assembler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace gameasm;
using archtest::Archive;

namespace
{
// The words of code entry 0 of a program with one code entry holding lines.
std::vector<uint32_t> Words(const std::string& lines, int version = 17, std::string* error = nullptr)
{
    // The checks are off because a lone instruction often leaves the stack unbalanced and would be
    // refused. A failed assembly gives an empty vector, and a caller can pass error to learn why.
    // CodeWords is told which layout to read: versions from 15 on have the new one, lower versions
    // the old one.
    const AsmResult r =
        AssembleText(".version " + std::to_string(version) + "\n.verify off\n.code c\n" + lines + "\n.end\n");
    if (error) *error = r.error;
    if (!r.ok) return {};
    return archtest::CodeWords(Archive(r.archive), 0, version >= 15);
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string TempDir()
{
    // mkdtemp replaces the six X in place and makes the folder, so t must be writable and holds
    // the final path afterwards. On failure the result is empty, which callers have to test before
    // they build paths from it. The caller also removes the folder.
    std::string t = testing::TempDir() + "gameasm_XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
}
} // namespace

TEST(Assembler, InstructionWords)
{
    // The first word has the opcode in its top byte, the types in the next byte and a 16-bit value
    // in the low half. The first type suffix is the lower digit of the types: conv.i.v is
    // 0x07520000, with opcode 07 and v = 5 above i = 2. For set, the comparison kind is in the
    // second lowest byte, so lt = 1 gives 0x15220100.
    struct Case
    {
        const char* line;
        // Operand words follow the first, low half before high half for the 64-bit types:
        // 1234567890123 is 0x11F71FB04CB and is written as 0x71FB04CB, 0x11F. A 16-bit immediate
        // needs no extra word: push.e -3 ends in 0xFFFD.
        std::vector<uint32_t> words;
    };
    // A variable's target is in the low half of the first word, its access bits at the top of the
    // second. Without a "!" they are 0xA0000000, noindex (0x80000000) plus immtarget (0x20000000).
    // Target 100004 does not fit in 16 bits: it is written as 4, its distance from 100000, and
    // instid (0x40000000) is added, which gives 0xE0000000. dup swap sets bit 15, puts the second
    // size at bit 11 and the first below: swap 3 2 is 0x8000 + 0x1000 + 3 = 0x9003.
    const Case cases[] = {
        {"push.i 42", {0x40020000, 42}},
        {"push.i -1", {0x40020000, 0xFFFFFFFF}},
        {"push.i 0xFFFFFFFF", {0x40020000, 0xFFFFFFFF}},
        {"push.d 1.5", {0x40000000, 0, 0x3FF80000}},
        {"push.f 1.5", {0x40010000, 0x3FC00000}},
        {"push.l 1234567890123", {0x40030000, 0x71FB04CB, 0x11F}},
        {"push.b true", {0x40040000, 1}},
        {"push.s \"hi\"", {0x40060000, 0}},
        {"push.s #7", {0x40060000, 7}},
        {"push.x 3", {0x40070000, 3}},
        {"push.e -3", {0x000FFFFD}},
        {"pushi.e 5", {0x040F0005}},
        {"push.v self.x", {0x4005FFFF, 0xA0000000}},
        {"push.v x", {0x4005FFFF, 0xA0000000}},
        {"push.v global.x", {0x4005FFFB, 0xA0000000}},
        {"push.v 3.x", {0x40050003, 0xA0000000}},
        {"push.v 100004.x", {0x40050004, 0xE0000000}},
        {"push.v -16.x", {0x4005FFF0, 0xA0000000}},
        {"push.v localorself.x", {0x4005FFF8, 0xA0000000}},
        {"push.v argument.x", {0x4005FFF3, 0xA0000000}},
        {"push.v self.x!noindex", {0x4005FFFF, 0x80000000}},
        {"push.v other.x!0", {0x4005FFFE, 0}},
        {"push.v other.x!none", {0x4005FFFE, 0}},
        {"push.v self.x!noindex|instid|immtarget|b28|b27", {0x4005FFFF, 0xF8000000}},
        {"push.v self.x!0x18000000", {0x4005FFFF, 0x18000000}},
        {"push.v stacktop", {0x0005FFF7}},
        {"push.v element", {0x0005FFF6}},
        {"pushlocal.v i", {0x4105FFF9, 0xA0000000}},
        {"pushlocal i", {0x4105FFF9, 0xA0000000}},
        {"pushglobal.v g", {0x4205FFFB, 0xA0000000}},
        {"pushbuiltin.v room", {0x4305FFFA, 0xA0000000}},
        {"pop.v.v local.x", {0x4555FFF9, 0xA0000000}},
        {"pop.i.v self.x!0", {0x4552FFFF, 0}},
        {"pop.e.v 4 -1", {0x055FFF04}},
        {"pop.e.v 0x0404", {0x055F0404}},
        {"dup.i 0", {0x06020000}},
        {"dup.v 0x8000", {0x06058000}},
        {"dup.v swap 3 2", {0x06059003}},
        {"dup.e swap 0x7FF 15", {0x060FFFFF}},
        {"conv.i.v", {0x07520000}},
        {"mul.i.i", {0x08220000}},
        {"add.d.d", {0x0C000000}},
        {"shr.l.i", {0x14230000}},
        {"shr.i.i clearsign", {0x14228000}},
        {"set.i.i lt", {0x15220100}},
        {"set.d.v ge", {0x15500500}},
        {"set.s.s ne", {0x15660400}},
        {"set.i.i 15", {0x15220F00}},
        {"neg.i", {0x11020000}},
        {"not.b", {0x12040000}},
        {"call.i f 2", {0x59020002, 0}},
        {"call.i @f 0", {0x59020000, 0}},
        {"call.i 100005 1", {0x59020001, 100005}},
        {"call.v 3", {0x19050003}},
        {"ret.v", {0x1C050000}},
        {"exit.i", {0x1D020000}},
        {"exit", {0x1D020000}},
        {"popnull.v", {0x1E050000}},
        {"break.e chkindex", {0xFF0FFFFF}},
        {"break.e checkindex", {0xFF0FFFFF}},
        {"break.e isnullish", {0xFF0FFFF6}},
        {"break.e -10", {0xFF0FFFF6}},
        {"break.e breakpoint", {0xFF0F0000}},
        {"break.i pushref 14 5", {0xFF02FFF5, 0x0E000005}},
        {"break.i pushref 0x12345678", {0xFF02FFF5, 0x12345678}},
        {"break.i setowner", {0xFF02FFFB, 0}},
        {"break.e 7", {0xFF0F0007}},
        {"popenv break", {0x1BF00000}},
        {".word 0xDEADBEEF -1", {0xDEADBEEF, 0xFFFFFFFF}},
    };
    for (const Case& c : cases)
    {
        std::string error;
        // Words has run by the time the message is streamed, so error already tells why an empty
        // vector came back.
        EXPECT_EQ(Words(c.line, 17, &error), c.words) << c.line << " " << error;
    }
}

TEST(Assembler, BranchOffsetsCountWordsFromTheInstruction)
{
    // A branch stores the target minus its own address, in words, in the low 23 bits: b fwd is (12
    // - 0) / 4 = 3, and -1 becomes 0x7FFFFF. Bit 23 is left out of the offset, which lets it mark
    // pushenv struct as 0x1A800001. Each instruction here is one word long; a longer one would
    // shift the addresses noted beside the lines and the offsets across it.
    const char* program = "top:\n"
                          "  b fwd\n"               // 0  -> 12: +3
                          "  bt top\n"              // 4  -> 0: -1
                          "  bf top\n"              // 8  -> 0: -2
                          "fwd: pushenv end\n"      // 12 -> 20: +2
                          "body: push.e 1\n"        // 16
                          "end: popenv body\n"      // 20 -> 16: -1
                          "  pushenv struct end2\n" // 24 -> 28: +1, bit 23
                          "end2: popenv break\n";   // 28
    std::string error;
    EXPECT_EQ(Words(program, 17, &error),
              (std::vector<uint32_t>{0x16000003, 0x177FFFFF, 0x187FFFFE, 0x1A000002, 0x000F0001, 0x1B7FFFFF,
                                     0x1A800001, 0x1BF00000}))
        << error;
    // The old numbering shifts the opcodes by one; the loader's conversion restores them.
    const AsmResult r = AssembleText(std::string(".verify off\n.version 14\n.code c\n") + program + ".end\n");
    ASSERT_TRUE(r.ok) << r.error;
    Archive a(r.archive);
    // In the old layout b is 0x17, one above its new number, while the offset 3 is the same. The
    // conversion may thus change the top byte only, which the comparison of all eight words below
    // confirms for negative offsets and popenv break too.
    EXPECT_EQ(archtest::CodeWords(a, 0, false)[0], 0x17000003u);
    archtest::ConvertOldBytecode(a);
    EXPECT_EQ(archtest::CodeWords(a, 0, false),
              (std::vector<uint32_t>{0x16000003, 0x177FFFFF, 0x187FFFFE, 0x1A000002, 0x000F0001, 0x1B7FFFFF,
                                     0x1A800001, 0x1BF00000}));
}

// Old layout: the word as written, and the word the loader's conversion makes of it.
TEST(Assembler, OldLayoutOpcodeNumbers)
{
    struct Case
    {
        const char* line;
        uint32_t oldWord, converted;
    };
    // In the old numbering the arithmetic opcodes are four lower, as add with 0x08 for 0x0C, and
    // call, ret, exit and popenv are one higher. The comparisons shown have an opcode each, 0x10
    // plus the kind: lt (1) is 0x11 and gt (6) is 0x16. The conversion folds them into 0x15, and
    // no information is lost because the kind is in the second lowest byte as well.
    const Case cases[] = {
        {"push.i 1", 0x40020000, 0x40020000},
        {"pop.v.v self.x", 0x4155FFFF, 0x4555FFFF},
        {"dup.i 0", 0x02020000, 0x06020000},
        {"conv.i.d", 0x03020000, 0x07020000},
        {"add.i.v", 0x08520000, 0x0C520000},
        {"neg.d", 0x0D000000, 0x11000000},
        {"shr.i.i", 0x10220000, 0x14220000},
        {"set.i.i lt", 0x11220100, 0x15220100},
        {"set.i.i gt", 0x16220600, 0x15220600},
        {"call.i f 1", 0x5A020001, 0x59020001},
        {"ret.v", 0x1D050000, 0x1C050000},
        {"exit.i", 0x1E020000, 0x1D020000},
        {"break.e chkindex", 0xFF0FFFFF, 0xFF0FFFFF},
        {"popenv break", 0x1CF00000, 0x1BF00000},
        // No old opcode: exact equivalents.
        {"pushi.e 5", 0x000F0005, 0x000F0005},       // push.e 5
        {"pushlocal.v x", 0x4005FFF9, 0x4005FFF9},   // push.v local.x
        {"pushglobal.v x", 0x4005FFFB, 0x4005FFFB},  // push.v global.x
        {"pushbuiltin.v x", 0x4005FFFA, 0x4005FFFA}, // push.v builtin.x
        {"popnull.v", 0x1F050000, 0x1F050000},       // index 31 without the 0xFF top byte
    };
    for (const Case& c : cases)
    {
        const AsmResult r = AssembleText(std::string(".verify off\n.version 14\n.code c\n") + c.line + "\n.end\n");
        ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
        Archive a(r.archive);
        // This has to be read before ConvertOldBytecode, which rewrites the archive in place. Only
        // the first word is compared, so operand words play no part in this test.
        EXPECT_EQ(archtest::CodeWords(a, 0, false)[0], c.oldWord) << c.line;
        archtest::ConvertOldBytecode(a);
        EXPECT_EQ(archtest::CodeWords(a, 0, false)[0], c.converted) << c.line;
    }
}

// Variables and functions used across code entries and inside shared bytecode:
// every occurrence is patched exactly once by the loader's walks.
TEST(Assembler, ChainsAcrossCodeEntries)
{
    for (int version : {17, 14})
    {
        const bool newLayout = version >= 15;
        // x occurs once in a and twice in b; y is written in a as global.y and read in b through
        // pushglobal; f is called in both entries and g in one. The uses of a name therefore run
        // on from one code entry into the next, with uses of other names between them.
        const std::string program = ".version " + std::to_string(version) +
                                    "\n.code a\n"
                                    "  push.v self.x\n"
                                    "  call.i f 0\n"
                                    "  pop.v.v global.y\n"
                                    "  exit.i\n"
                                    ".end\n"
                                    ".code b\n"
                                    "  pushglobal.v y\n"
                                    "  push.v self.x\n"
                                    "  call.i f 1\n"
                                    "  call.i g 1\n"
                                    "  push.v self.x\n"
                                    "  exit.i\n"
                                    ".end\n";
        const AsmResult r = AssembleText(std::string(".verify off\n") + program);
        ASSERT_TRUE(r.ok) << r.error;
        Archive a(r.archive);
        // Counts the patches by position. An occurrence that a walk misses lowers the number of
        // keys, and one that it reaches twice shows a count of 2, so the size and the counts must
        // be checked together.
        std::map<uint32_t, int> visits;
        ASSERT_TRUE(archtest::PatchVari(a, newLayout, {{"x", 100001}, {"y", 100002}}, &visits));
        archtest::PatchFunc(a, newLayout, {{"f", 7}, {"g", 100000}}, &visits);
        // PatchVari and PatchFunc were told the layout by newLayout, so they must see the words as
        // assembled. The conversion follows, after which both versions can be held against nearly
        // the same expected words.
        if (!newLayout) archtest::ConvertOldBytecode(a);
        // Three uses of x, two of y, two of f and one of g.
        EXPECT_EQ(visits.size(), 8u);
        for (const auto& [off, n] : visits)
            EXPECT_EQ(n, 1);
        const uint32_t pushGlobal = newLayout ? 0x4205FFFB : 0x4005FFFB; // old: push.v global
        // A variable's id goes in beneath its access bits, which have to survive the patching:
        // 0xA0000000 | 100001 for x. The operand word of a call has no such bits and becomes the
        // bare number, 7 for f.
        EXPECT_EQ(archtest::CodeWords(a, 0, newLayout),
                  (std::vector<uint32_t>{0x4005FFFF, 0xA0000000 | 100001, 0x59020000, 7, 0x4555FFFB,
                                         0xA0000000 | 100002, 0x1D020000}))
            << version;
        EXPECT_EQ(archtest::CodeWords(a, 1, newLayout),
                  (std::vector<uint32_t>{pushGlobal, 0xA0000000 | 100002, 0x4005FFFF, 0xA0000000 | 100001,
                                         0x59020001, 7, 0x59020001, 100000, 0x4005FFFF, 0xA0000000 | 100001,
                                         0x1D020000}))
            << version;
    }
}

// Names of the hook builtins begin with "@@" and are written as they are; the older
// escape with a third "@" names the same function, and one "@" is still only a prefix.
TEST(Assembler, FunctionNamesThatBeginWithTwoAts)
{
    const AsmResult r = AssembleText(".verify off\n.code c\n  call.i @@typeof@@ 1\n  call.i @@@typeof@@ 1\n"
                                     "  push.i @@try_hook@@\n  call.i @f 0\n  call.i f 0\n.end\n");
    ASSERT_TRUE(r.ok) << r.error;
    Archive a(r.archive);
    std::map<uint32_t, int> visits;
    archtest::PatchFunc(a, true, {{"@@typeof@@", 7}, {"@@try_hook@@", 8}, {"f", 9}}, &visits);
    // Five operands but three functions: the two spellings of typeof must end up with the same
    // number, as @f and f do. push.i with a function's name counts as a use like any call and
    // receives the number 8.
    EXPECT_EQ(visits.size(), 5u);
    EXPECT_EQ(archtest::CodeWords(a, 0, true),
              (std::vector<uint32_t>{0x59020001, 7, 0x59020001, 7, 0x40020000, 8, 0x59020000, 9, 0x59020000, 9}));
}

// push.i &L: the byte offset of a label in the block's bytecode (the try-hook
// targets), forward and backward, and inside a .function's shared bytecode.
TEST(Assembler, LabelOffsetOperands)
{
    for (int version : {17, 14})
    {
        const std::string program = ".version " + std::to_string(version) +
                                    "\n.code c\n"
                                    "back: push.i &ahead\n" // 0
                                    "  push.d 1\n"          // 8
                                    "ahead: push.i &back\n" // 20
                                    "  exit.i\n"            // 28
                                    ".end\n";
        const AsmResult r = AssembleText(std::string(".verify off\n") + program);
        ASSERT_TRUE(r.ok) << r.error;
        Archive a(r.archive);
        if (version < 15) archtest::ConvertOldBytecode(a);
        // These offsets count bytes from the start of the block, where branches count words from
        // the instruction. push.i takes 8 bytes and push.d 12, so ahead is 8 + 12 = 20 and back is
        // 0. They are plain int operands, and the conversion of version 14 must leave them as they
        // are.
        EXPECT_EQ(archtest::CodeWords(a, 0, version >= 15),
                  (std::vector<uint32_t>{0x40020000, 20, 0x40000000, 0, 0x3FF00000, 0x40020000, 0, 0x1D020000}))
            << version;
    }
    // in lies 8 bytes after the start of f, but the exit.i of c takes the first 4 bytes, so the
    // operand is 12. An offset counted from the function's own start would give 8.
    EXPECT_EQ(Words("  exit.i\n.function f\n  push.i &in\nin: exit.i"),
              (std::vector<uint32_t>{0x1D020000, 0x40020000, 12, 0x1D020000}));
}

TEST(Assembler, PushRefOfAScriptFunctionGetsTheTag)
{
    const AsmResult r = AssembleText(".verify off\n.code c\n  break.i pushref @s\n  call.i s 0\n  push.i @s\n.end\n");
    ASSERT_TRUE(r.ok) << r.error;
    Archive a(r.archive);
    std::map<uint32_t, int> visits;
    archtest::PatchFunc(a, true, {{"s", 100004}}, &visits);
    // The three operands name the same s, but the one of pushref alone carries 5 in its top byte.
    // The id 100004 fits in the 24 bits below, so the tag and the id do not overlap; the call and
    // the plain push.i keep the bare id.
    EXPECT_EQ(
        archtest::CodeWords(a, 0, true),
        (std::vector<uint32_t>{0xFF02FFF5, 0x05000000 | 100004, 0x59020000, 100004, 0x40020000, 100004}));
}

TEST(Assembler, FunctionsDebugInformationAndHeader)
{
    // With .verify off the room order 2 0 1 may stand although the text declares no rooms.
    // .function opens a second code entry inside the bytecode of script, and the one .end closes
    // both.
    const AsmResult r = AssembleText(".version 17\n.verify off\n"
                                     ".game \"My Game\"\n"
                                     ".display \"Shown\"\n"
                                     ".debugger on\n"
                                     ".gameid 99\n"
                                     ".speed 30\n"
                                     ".window 320 200\n"
                                     ".rooms 2 0 1\n"
                                     ".code script locals=1 args=2 flags=1\n"
                                     "  .source \"a = 1\\nb\"\n"
                                     "  .pos 0\n"
                                     "  pushi.e 1\n"
                                     "  pop.v.i local.a\n"
                                     "  exit.i\n"
                                     ".function inner args=1\n"
                                     "  .pos 6\n"
                                     "  pushlocal.v b\n"
                                     "  pushlocal.v c\n"
                                     "  ret.v\n"
                                     ".end\n");
    ASSERT_TRUE(r.ok) << r.error;
    Archive a(r.archive);
    const uint32_t g = a.Find("GEN8")->payload;
    // .debugger on is written as 0 in the first byte, so the stored flag has the opposite sense of
    // the directive.
    EXPECT_EQ(a.b[g], 0);
    EXPECT_EQ(a.TextAt(a.U32(g + 40)), "My Game");
    EXPECT_EQ(a.TextAt(a.U32(g + 100)), "Shown");
    EXPECT_EQ(a.U32(g + 20), 99u);
    EXPECT_EQ(a.U32(g + 60), 320u);
    EXPECT_EQ(a.U32(g + 128), 3u);
    // The order is kept as written and not sorted: after the count 3 comes room 2.
    EXPECT_EQ(a.U32(g + 132), 2u);
    float speed;
    // The three room numbers, 4 bytes each, end at 132 + 12 = 144, and the speed is 40 bytes
    // further on. Its place therefore moves when .rooms lists more or fewer rooms. memcpy turns
    // the raw bytes into a float without a cast between pointer types.
    memcpy(&speed, &a.b[g + 144 + 40], 4);
    EXPECT_EQ(speed, 30.0f);

    const uint32_t code = a.Find("CODE")->payload;
    const uint32_t e0 = a.U32(code + 4), e1 = a.U32(code + 8);
    EXPECT_EQ(a.U16(e0 + 8), 1u);
    // The argument count fills the low 13 bits and the flags start at bit 13, so 2 and 1 give
    // 0x2002. An args of 8192 would already reach into the flags; ErrorsNameTheLine expects it to
    // be refused.
    EXPECT_EQ(a.U16(e0 + 10), 2u | (1u << 13));
    EXPECT_EQ(a.U16(e1 + 8), 2u); // computed: b and c
    EXPECT_EQ(a.U16(e1 + 10), 1u);
    // pushi.e takes 4 bytes, pop.v.i 8 with its operand word and exit.i 4, so inner begins at byte
    // 16 of the shared bytecode.
    EXPECT_EQ(a.U32(e1 + 16), 16u);

    Archive d(r.debugInfo);
    ASSERT_TRUE(d.ok);
    const uint32_t dbgi = d.Find("DBGI")->payload;
    EXPECT_EQ(d.U32(dbgi), 2u);
    EXPECT_EQ(d.U32(dbgi + 12), 2u); // two records
    // The word at offset 8 is the index of the second entry's record in the pointer list that
    // begins at 16. Going through the index makes the test independent of the order in which the
    // records are stored.
    const uint32_t rec1 = d.U32(dbgi + 16 + 4 * d.U32(dbgi + 8));
    EXPECT_EQ(d.U32(rec1), 2u);
    EXPECT_EQ(d.U32(rec1 + 4), 16u); // offsets are those of the shared bytecode
    // The position counts characters of the source after its escapes are resolved: the newline is
    // one character, which puts the b at 6.
    EXPECT_EQ(d.U32(rec1 + 8), 6u);
    const uint32_t scpt = d.Find("SCPT")->payload;
    EXPECT_EQ(d.TextAt(d.U32(scpt + 8)), "a = 1\nb");
    // inner has no .source, and its slot holds 0 instead of a pointer to a text.
    EXPECT_EQ(d.U32(scpt + 12), 0u);
}

TEST(Assembler, RawChunks)
{
    // Offsets in the chunk: .u32 at 0, .ptr at 4, .str at 8, .strindex at 12, .i16 at 16, the two
    // .u8 at 18 and 19, the label second at 20 with the float, and the three loose bytes from 24.
    // The .ptr comes before its label, so it can be filled in only once the label's place is
    // known.
    const AsmResult r = AssembleText(".chunk TEST\n"
                                     "  .u32 2\n"
                                     "  .ptr second\n"
                                     "  .str \"name\"\n"
                                     "  .strindex \"name\"\n"
                                     "  .i16 -2\n"
                                     "  .u8 1 0xFF\n"
                                     "second:\n"
                                     "  .f32 0.5\n"
                                     "  .bytes 0102 03\n"
                                     ".endchunk\n"
                                     ".chunk RAWX nopad\n"
                                     "  .u8 7\n"
                                     ".endchunk\n");
    ASSERT_TRUE(r.ok) << r.error;
    Archive a(r.archive);
    const archtest::Chunk* t = a.Find("TEST");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 28u); // 27 bytes, padded
    EXPECT_EQ(a.U32(t->payload), 2u);
    // .ptr holds an offset from the start of the archive and not from the start of the chunk,
    // hence the payload added to 20.
    EXPECT_EQ(a.U32(t->payload + 4), t->payload + 20);
    EXPECT_EQ(a.TextAt(a.U32(t->payload + 8)), "name");
    const uint32_t strg = a.Find("STRG")->payload;
    // .strindex gives a place in the pointer table of STRG, and .str points at the text directly.
    // A table entry points 4 bytes before the text, so adding 4 must lead to the same address.
    EXPECT_EQ(a.U32(strg + 4 + 4 * a.U32(t->payload + 12)) + 4, a.U32(t->payload + 8));
    // Read as one little-endian word: -2 is the bytes FE FF, followed by 01 and FF.
    EXPECT_EQ(a.U32(t->payload + 16), 0xFF01FFFEu);
    EXPECT_EQ(a.U32(t->payload + 20), 0x3F000000u);
    // The top byte is the single byte of padding, which must be zero. With nopad the chunk below
    // keeps its size of 1.
    EXPECT_EQ(a.U32(t->payload + 24), 0x00030201u);
    EXPECT_EQ(a.Find("RAWX")->size, 1u);
}

TEST(Assembler, ErrorsNameTheLine)
{
    struct Case
    {
        const char* text;
        const char* error; // expected prefix of the message
    };
    // Some cases lie one past a value that InstructionWords accepts: comparison kind 16 after 15,
    // swap size 2048 after 0x7FF. For an int32, hexadecimal may use all 32 bits, so 0xFFFFFFFF
    // passes there, while decimal 2147483648 and 0x100000000 are refused here. A missing .end is
    // reported at the line of the .code that is still open. The undefined chunk label is the one
    // message here without a file and line.
    const Case cases[] = {
        {".code c\n  push.i 1\n  frob.i 2\n.end", "<text>:3: unknown mnemonic 'frob.i'"},
        {".code c\n  b nowhere\n  exit.i\n.end", "<text>:2: undefined label 'nowhere'"},
        {".code c\n  exit.i\n  push.i &nowhere\n.end", "<text>:3: undefined label 'nowhere'"},
        {".code c\n  shr.i.i frob\n.end", "<text>:2: shr takes no operand or clearsign"},
        {".code c\nl:\nl:\n.end", "<text>:3: label 'l' defined twice"},
        {".code c\n  push.e 40000\n.end", "<text>:2: bad 16-bit immediate '40000'"},
        {".code c\n\n  push.i 2147483648\n.end", "<text>:3: bad int32 '2147483648'"},
        {".code c\n  push.i 0x100000000\n.end", "<text>:2: bad int32"},
        {".code c\n  push.b 2\n.end", "<text>:2: bad bool '2'"},
        {".code c\n  push.d 1e999\n.end", "<text>:2: bad double"},
        {".code c\n  push.f 1e39\n.end", "<text>:2: bad float"},
        {".code c\n  push.i\n.end", "<text>:2: push takes 1 operand(s)"},
        {".code c\n  set.i.i zz\n.end", "<text>:2: bad comparison kind"},
        {".code c\n  set.i.i 16\n.end", "<text>:2: bad comparison kind"},
        {".code c\n  push.v nosuch.x\n.end", "<text>:2: unknown name 'nosuch' (an instance target names an object)"},
        {".code c\n  push.v 40000.x\n.end", "<text>:2: instance target 40000 out of range"},
        {".code c\n  push.v self.x!bogus\n.end", "<text>:2: unknown access flag 'bogus'"},
        {".code c\n  push.v self.x!0x1\n.end", "<text>:2: access bits '0x1' must lie in bits 27-31"},
        {".code c\n  push.d self.x\n.end", "<text>:2: bad double"},
        {".code c\n  pop.d.v self.x\n.end", "<text>:2: pop with type 0 has no 4-byte operand"},
        {".code c\n  add.i 1\n.end", "<text>:2: add needs two type suffixes"},
        {".code c\n  push.q 1\n.end", "<text>:2: unknown type suffix '.q'"},
        {".code c\n  b.i x\nx:\n.end", "<text>:2: b takes no type suffix"},
        {".code c\n  dup.i swap 2048 1\n.end", "<text>:2: bad swap size A"},
        {".code c\n  call.d f 1\n.end", "<text>:2: call takes .i"},
        {".code c\n  call.i f 65536\n.end", "<text>:2: bad argument count"},
        {".code f\n  call.i f 65525\n.end", "<text>:2: an immediate of 0xFFF5"},
        {".code c\n  break.e pushref 1 2\n.end", "<text>:2: break.e carries no operand"},
        {".code c\n  break.e frob\n.end", "<text>:2: bad break operation 'frob'"},
        {".code c\n  push.s \"abc\n.end", "<text>:2: unterminated string"},
        {".code c\n  push.s \"a\\qb\"\n.end", "<text>:2: unknown escape \\q"},
        {".code c\n  push.i 1\n", "<text>:1: missing .end"},
        {"push.i 1", "<text>:1: instruction or label outside .code"},
        {".code a\n.end\n.code a\n.end", "<text>:3: code entry 'a' defined twice"},
        {".code a locals=70000\n.end", "<text>:1: bad locals"},
        {".code a args=8192\n.end", "<text>:1: bad args"},
        {".bogus 1", "<text>:1: unknown directive '.bogus'"},
        {".version 300", "<text>:1: bad version"},
        {".chunk ABCDE\n.endchunk", "<text>:1: a chunk tag has four letters"},
        {".chunk TEST\n.u8 256\n.endchunk", "<text>:2: bad u8 '256'"},
        {".chunk TEST\n.ptr nowhere\n.endchunk", "undefined chunk label 'nowhere'"},
        {".version 14\n.code c\n  push.x 1\n.end",
         "<text>:3: an operand of type 7 cannot be used in the old layout"},
        {".version 14\n.code c\n.function f\n.end",
         "<text>:3: functions that share bytecode need format version 15"},
        {".version 14\n.code c\n  break.i pushref @c\n.end", "<text>:3: a function reference in pushref"},
        {".version 14\n.code c\n  pushlocal.v self.x\n.end", "<text>:3: PushLocal with target -1 has no old"},
        {".version 14\n.code c\n  pushlocal.v x!noindex\n.end",
         "<text>:3: PushLocal has an old equivalent only"},
        {".version 14\n.code c\n  set.i.i 0\n.end", "<text>:3: comparison kind 0 has no old opcode"},
        {".version 14\n.code c args=1\n.end", "<text>:2: the old layout"},
        {".code c\n  push.v self.x!b27\n  push.v self.x\n.end",
         "<text>:2: variable 'x': the occurrences' access bits"},
        {".uilayer L\n.uiinstance object=Hero\n.enduilayer", "<text>:2: object=Hero: unknown name 'Hero'"},
    };
    for (const Case& c : cases)
    {
        const AsmResult r = AssembleText(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        // A failure must not leave a partly built archive in the result.
        EXPECT_TRUE(r.archive.empty());
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << "source: " << c.text << "\n got: " << r.error;
    }

    const AsmResult multi = Assemble({{"a.asm", ".code c\n.end\n"}, {"b.asm", "; fine\n\n  frob"}});
    EXPECT_EQ(multi.error, "b.asm:3: instruction or label outside .code ... .end");
}

TEST(Assembler, WriteArchiveAndTheStaleDebugFile)
{
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/game.ios";
    const AsmResult withDebug = AssembleText(".code c\n.source \"x\"\n  exit.i\n.end\n");
    ASSERT_TRUE(withDebug.ok) << withDebug.error;
    std::string error;
    ASSERT_TRUE(WriteArchive(withDebug, path, &error)) << error;
    EXPECT_EQ(ReadFile(path), withDebug.archive);
    // The debug file takes the archive's name with the extension replaced, in the same folder.
    EXPECT_EQ(ReadFile(dir + "/game.vxdebug"), withDebug.debugInfo);

    // Code without a .source carries line positions: no code, no debug file.
    const AsmResult plain = AssembleText(".game \"g\"\n");
    // Written over the same path on purpose: the .vxdebug of the first archive is still there and
    // would describe code that the new one does not have. WriteArchive has to delete it, not
    // merely skip writing one.
    ASSERT_TRUE(WriteArchive(plain, path, &error)) << error;
    EXPECT_FALSE(Exists(dir + "/game.vxdebug"));

    // A missing folder is an error for WriteArchive and is not created. The failed assembly two
    // lines below is refused as well, although its path is a good one.
    EXPECT_FALSE(WriteArchive(plain, dir + "/missing/game.ios", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(WriteArchive(AssembleText("frob"), path, &error));
    // rmdir removes only an empty folder, so the archive has to go first.
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST(Assembler, GameasmProgram)
{
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    {
        // Each stream is a temporary that is destroyed at the end of its statement, which flushes
        // and closes the file before the program is started on it.
        std::ofstream(dir + "/ok.asm") << ".code main\n  .pos 0\n  exit.i\n.end\n";
        std::ofstream(dir + "/bad.asm") << ".code main\n  pushi.e 99999\n.end\n";
    }
    const std::string bin = GAMEASM_BINARY;
    const std::string out = dir + "/game.ios";
    EXPECT_EQ(std::system((bin + " " + dir + "/ok.asm -o " + out).c_str()), 0);
    EXPECT_TRUE(Archive(ReadFile(out)).ok);
    // The source has no .source, so this file is there for the line positions of its code.
    EXPECT_TRUE(Exists(dir + "/game.vxdebug"));

    const int status =
        std::system((bin + " " + dir + "/bad.asm -o " + out + " 2>" + dir + "/err.txt").c_str());
    // std::system returns a wait status and not the exit code. WIFEXITED tells a normal exit from
    // death by a signal, and an error in the source must end in exit code 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    std::stringstream err;
    err << std::ifstream(dir + "/err.txt").rdbuf();
    // The message names the source by the path given on the command line, so the folder is part of
    // the expected beginning.
    EXPECT_EQ(err.str().rfind(dir + "/bad.asm:2: bad 16-bit immediate", 0), 0u) << err.str();

    // No sources: an archive with a header and empty code chunks.
    EXPECT_EQ(std::system((bin + " -o " + out + " 2>/dev/null").c_str()), 0);
    Archive empty(ReadFile(out));
    ASSERT_TRUE(empty.ok);
    // The first word of CODE is the number of code entries.
    EXPECT_EQ(empty.U32(empty.Find("CODE")->payload), 0u);
    EXPECT_NE(std::system((bin + " " + dir + "/ok.asm 2>/dev/null").c_str()), 0); // no -o

    // The folders of -o are made; one that cannot be (a file in the way) is named.
    const std::string nested = dir + "/made/games/game.ios";
    // made and made/games do not exist yet. The program makes them itself, which WriteArchive
    // alone would not do.
    EXPECT_EQ(std::system((bin + " " + dir + "/ok.asm -o " + nested).c_str()), 0);
    EXPECT_TRUE(Archive(ReadFile(nested)).ok);
    EXPECT_TRUE(Exists(dir + "/made/games/game.vxdebug"));
    // ok.asm is a file, so no folder games can be made beneath it, whatever the permissions. The
    // source itself is good, which leaves the output path as the only cause of exit code 1.
    const int blocked = std::system(
        (bin + " " + dir + "/ok.asm -o " + dir + "/ok.asm/games/game.ios 2>" + dir + "/err.txt").c_str());
    EXPECT_TRUE(WIFEXITED(blocked) && WEXITSTATUS(blocked) == 1);
    std::stringstream blockedErr;
    blockedErr << std::ifstream(dir + "/err.txt").rdbuf();
    EXPECT_EQ(blockedErr.str().rfind("gameasm: cannot make the folder " + dir + "/ok.asm/games for ", 0), 0u)
        << blockedErr.str();
    // This tree has to go before the rmdir at the end, which fails on a folder that is not empty.
    // A new file written by this test needs an entry in the list below for the same reason.
    std::filesystem::remove_all(dir + "/made");

    for (const char* f : {"ok.asm", "bad.asm", "err.txt", "game.ios", "game.vxdebug"})
        unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
}
