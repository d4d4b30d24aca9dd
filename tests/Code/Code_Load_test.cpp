// Loading the code chunks: patch chains in both layouts, old-bytecode conversion,
// and malformed archives failing with a message.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Load.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Source.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Opcodes.h"
#include "Files/Script/Script_Main.h"
#include "harness/DeathTest.h"
#include "harness/TestGame.h"
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testgame::Game;

namespace
{
// Three reads of one variable and three calls of one function, mixed so that the gaps between
// occurrences differ. A patch chain therefore has two uneven links to follow after its first
// occurrence. The text has no version line, so a test can put one in front.
const char* kThreeRefs = R"(
.code main
    push.v self.score
    popnull.v
    push.v self.score
    popnull.v
    call.i helper 0
    popnull.v
    push.v self.score
    popnull.v
    call.i helper 0
    popnull.v
    call.i helper 0
    ret.v
.end
.code helper
    exit.i
.end
)";

// Copies through memcpy because a chunk word may sit at an unaligned offset. Nothing checks the
// range: the caller must keep at + 4 within the bytes.
uint32_t Rd(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
void Wr(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// Payload offset of the first chunk with this tag, or 0.
size_t FindChunk(const std::vector<uint8_t>& b, const char* tag)
{
    // Starts at 8, past the archive's own tag and size word. Each chunk is a 4-byte tag, a 4-byte
    // length and the payload, so a chunk at 8 with length 20 puts the next one at 36.
    for (size_t o = 8; o + 8 <= b.size(); o += 8 + Rd(b, o + 4))
        if (memcmp(b.data() + o, tag, 4) == 0) return o + 8;
    // Zero can't be mistaken for a hit, as the smallest payload offset is 16.
    return 0;
}
} // namespace

TEST(CodeLoad, VariableAndFunctionReferencesArePatchedInBothLayouts)
{
    for (const char* version : {".version 17\n", ".version 14\n"})
    {
        SCOPED_TRACE(version);
        Game g(std::string(version) + kThreeRefs);
        ASSERT_TRUE(g.ok()) << g.error();
        VMBuffer* b = g.Code("main")->m_pVM;
        const int32_t helper = Script_Find("helper");
        ASSERT_GE(helper, 0);
        int vars = 0, calls = 0;
        // o counts bytes while m_pCode holds 32-bit words, hence o / 4. Stepping by the
        // instruction's length keeps operand words from being taken for opcodes.
        for (int32_t o = 0; o < b->m_size;)
        {
            uint32_t w = b->m_pCode[o / 4];
            if (VMWord::Opcode(w) == OP_Push && VMWord::T1(w) == VT_Variable)
            {
                uint32_t ref = b->m_pCode[o / 4 + 1];
                // The patched operand carries the variable index in its low bits, so the mask must
                // come off before the name lookup.
                EXPECT_STREQ(Variable_GetName((int32_t)(ref & VARREF_INDEX_MASK)), "score");
                EXPECT_EQ(ref & VARREF_ACCESS_MASK, 0xA0000000u); // access bits kept
                ++vars;
            }
            if (VMWord::Opcode(w) == OP_Call)
            {
                // Script operands are the script index plus 100000: script 1 is called as 100001.
                EXPECT_EQ(b->m_pCode[o / 4 + 1], (uint32_t)(helper + 100000));
                ++calls;
            }
            o += (int32_t)VMWord::Length(w);
        }
        // The exact counts matter: without them the loop would also pass if it met no reference at
        // all, or if a chain had stopped early and left a word the checks skip.
        EXPECT_EQ(vars, 3);
        EXPECT_EQ(calls, 3);
    }
}

TEST(CodeLoad, OldLayoutConvertsOpcodesAndComparisonKinds)
{
    Game g(".version 14\n.code main\npush.i 1\npush.i 2\nset.i.i le\nret.b\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    VMBuffer* b = g.Code("main")->m_pVM;
    // push.i, operand, push.i, operand, set, ret
    uint32_t set = b->m_pCode[4];
    EXPECT_EQ(VMWord::Opcode(set), (uint32_t)OP_Set);
    // The comparison kind has its own field in the converted word, and bits 12 to 15 must end up
    // clear.
    EXPECT_EQ(VMWord::CmpKind(set), (uint32_t)CMP_LE);
    EXPECT_EQ((set >> 12) & 0xF, 0u);
    EXPECT_EQ(VMWord::Opcode(b->m_pCode[5]), (uint32_t)OP_Ret);
    // Running the code checks the meaning as well as the bits: 1 <= 2 holds, so the result is a
    // bool, kept as 1.0 in val. With the operands swapped it would be 0.
    RValue r = g.Run("main");
    EXPECT_EQ(RValue_Kind(r), RVK_Bool);
    EXPECT_EQ(r.val, 1.0);
}

TEST(CodeLoad, MalformedArchivesFailWithAMessage)
{
    std::string error;
    std::vector<uint8_t> good = testgame::Assemble(kThreeRefs, &error);
    ASSERT_FALSE(good.empty()) << error;

    // Each case pairs one corruption with a fragment of the message it must cause. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Case
    {
        const char* what;
        void (*corrupt)(std::vector<uint8_t>&);
        const char* message;
    } cases[] = {
        {"size word off by one", [](std::vector<uint8_t>& b) { Wr(b, 4, Rd(b, 4) + 1); }, "unexpected size"},
        {"chunk runs past the end",
         [](std::vector<uint8_t>& b) {
             size_t code = FindChunk(b, "CODE");
             // FindChunk returns the payload offset, so the chunk's length word lies four bytes
             // before it.
             Wr(b, code - 4, 0x7FFFFFF0u);
         },
         "runs past the end"},
        {"function chain leaves the code",
         [](std::vector<uint8_t>& b) {
             size_t func = FindChunk(b, "FUNC");
             // Skips the chunk's leading word (4 bytes) and two words of the first entry (8
             // bytes).
             Wr(b, func + 4 + 8, 0xFFFFFF00u); // first occurrence of the first entry
         },
         "outside the code"},
        {"variable count larger than the code",
         [](std::vector<uint8_t>& b) {
             size_t vari = FindChunk(b, "VARI");
             // Here three leading words come before the entries, and the count is the fourth word
             // of its entry: 12 + 12. The new value asks for 268435456 occurrences.
             Wr(b, vari + 12 + 12, 0x10000000u); // occurrence count of the first entry
         },
         "occurrences"},
        {"code entry outside the chunk",
         [](std::vector<uint8_t>& b) {
             size_t code = FindChunk(b, "CODE");
             // The second word of the payload locates the first code entry from the start of the
             // archive. Position 4 falls in the archive's own header, before every chunk.
             Wr(b, code + 4, 4);
         },
         "outside the code"},
        {"string outside the archive",
         [](std::vector<uint8_t>& b) {
             size_t strg = FindChunk(b, "STRG");
             // A position this close to the 32-bit limit also tests the bounds arithmetic:
             // 0xFFFFFFF0 + 16 wraps to 0, so a check that adds first could let it through.
             Wr(b, strg + 4, 0xFFFFFFF0u);
         },
         "outside the archive"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the corruptions from adding up, so the message can come
        // only from this one.
        std::vector<uint8_t> bad = good;
        c.corrupt(bad);
        EXPECT_FALSE(testgame::LoadBytes(bad, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Unloads after a refused load too, so that nothing it set up reaches the next case.
        testgame::Unload();
    }
    // The untouched archive still loads.
    EXPECT_TRUE(testgame::LoadBytes(good, &error)) << error;
    testgame::Unload();
}

// The statement runs in a child process, since a successful test means that process ends with code
// 1. EXPECT_EXIT matches only standard error, which is why the child points standard output there.
TEST(CodeLoadDeath, UnresolvedFunctionEndsTheProcess)
{
    testgame::ExitWithoutLeakCheck noLeakCheck;
    // The console shows the report on standard output, which the child passes on.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            Game g(".verify off\n.code main\ncall.i no_such_function 0\nret.v\n.end\n");
        },
        testing::ExitedWithCode(1), "Error on load\nUnable to find function no_such_function");
}

TEST(CodeTable, GrowsFromTheEntryCountByHalf)
{
    Game g(".code a\nexit.i\n.end\n.code b\nexit.i\n.end\n.code c\nexit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // The loader added the three entries: the first add sized the table to 3.
    EXPECT_EQ(Code_TableCount(), 3);
    EXPECT_EQ(Code_TableCapacity(), 3);
    // Adding without a block still takes a slot: position 3 exists but holds null. The full table
    // of 3 grows by half to 4.5, taken up to 5.
    int32_t pos = Code_AddBlock(-1, false);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(Code_GetBlock(pos), nullptr);
    EXPECT_EQ(Code_TableCapacity(), 5);
    EXPECT_EQ(Code_GetBlock(-1), nullptr);
    EXPECT_EQ(Code_GetBlock(99), nullptr);
    // An index beyond the entries: no name, no bytecode, the empty text.
    CCodeBlock* beyond = Code_GetBlock(Code_AddBlock(50, true));
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(beyond->m_kind, 2);
    EXPECT_EQ(beyond->m_pVM, nullptr);
    EXPECT_STREQ(beyond->m_pSource, "");
    RValue r = RValue_Real(1);
    // With no bytecode to run, the call reports 1 and the result keeps the value it had before.
    EXPECT_EQ(Code_Execute(nullptr, nullptr, beyond, &r, 0), 1);
    EXPECT_EQ(r.val, 1);
    // A constant block copies its value (a string gains a reference).
    beyond->m_kind = 3;
    RValue_SetString(&beyond->m_value, "const");
    RValue out = RValue_Undefined();
    Code_Execute(nullptr, nullptr, beyond, &out, 0);
    EXPECT_EQ(out.pStr, beyond->m_value.pStr);
    // One reference belongs to the block and one to out. Freeing out gives back only its own, so
    // the block's string stays valid.
    EXPECT_EQ(out.pStr->refCount.load(), 2);
    RValue_Free(&out);
}

TEST(CodeLoad, OldLayoutWithOneVariableIsPatched)
{
    // One variable: a 12-byte old-layout chunk (the writer may pad it; the reader
    // must not need the padding).
    Game g(".version 14\n.code main\npush.v self.only\npopnull.v\nexit.i\n.end\n");
    ASSERT_TRUE(g.ok()) << g.error();
    // Word 0 is the push itself and word 1 its variable reference.
    uint32_t ref = g.Code("main")->m_pVM->m_pCode[1];
    EXPECT_STREQ(Variable_GetName((int32_t)(ref & VARREF_INDEX_MASK)), "only");
}

// Source texts and position tables come from the debug companion and answer line
// questions for the running code.
TEST(CodeLoad, DebugCompanionGivesSourceAndLines)
{
    // Positions are character offsets into the source text. The first line and its newline fill 0
    // to 10, the directive 11 to 23 and its newline is 24; \"third\" starts at 32, so 33 falls
    // inside it.
    const char* src = R"(
.code main
    .source "first line\n#line util 40\nsecond\nthird"
    .pos 0
    push.i 1
    .pos 24
    push.i 2
    .pos 33
    add.i.i
    ret.i
.end
)";
    Game g(src);
    ASSERT_TRUE(g.ok()) << g.error();
    CCodeBlock* b = g.Code("main");
    ASSERT_NE(b->m_pSource, nullptr);
    EXPECT_STREQ(b->m_pSource, "first line\n#line util 40\nsecond\nthird");
    // Both fields point to the same text, not to two copies.
    EXPECT_EQ(b->m_pSource2, b->m_pSource);
    ASSERT_NE(b->m_pPositions, nullptr);
    const VMBuffer* pos = b->m_pPositions;
    struct Case
    {
        // Byte offsets of the three instructions: each push takes 8 bytes, which puts the add at
        // 16.
        int32_t offset;
        int line;
        const char* file;
        const char* text;
    } cases[] = {
        {0, 1, nullptr, "first line"},
        {8, 41, "util", "second"}, // position 24: the newline that ends the directive
        {16, 42, "util", "third"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        const SourcePosEntry* e = Source_FindEntry(pos->m_pCode, pos->m_size, c.offset);
        ASSERT_NE(e, nullptr);
        char* file = nullptr;
        // Lines count on from the directive's 40: one newline later is 41, two are 42. The file
        // name comes back through the pointer and is the caller's to free; it stays null where no
        // directive came before.
        EXPECT_EQ(Source_GetLine(e, b->m_pSource, &file), c.line);
        if (c.file) EXPECT_STREQ(file, c.file);
        else EXPECT_EQ(file, nullptr);
        MemMgr_Free(file);
        EXPECT_STREQ(Source_GetLineText(e, b->m_pSource), c.text);
    }
    RValue r = g.Run("main");
    EXPECT_EQ(r.v32, 3);
}
