// Source line lookup: position tables, line numbers under "#line " directives,
// line texts (code points, cut, clamp), malformed input and the line-table cache.
//
// Texts that are malformed or end mid-sequence are copied into exactly sized heap
// blocks so the sanitizer sees any read past their terminator.
#include "Files/Code/Code_Source.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A text on the heap that drops its line table when freed, as every owner of a
// text must: the next text may be given the same address.
struct ForgetAndFree
{
    void operator()(char* text) const
    {
        Source_ForgetText(text);
        delete[] text;
    }
};
using HeapTextPtr = std::unique_ptr<char[], ForgetAndFree>;

HeapTextPtr HeapText(const std::string& s)
{
    HeapTextPtr p(new char[s.size() + 1]);
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

SourcePosEntry At(uint32_t charPos)
{
    return {0, charPos};
}

// Line number and file name (empty when none) at charPos; frees the copy.
std::pair<int, std::string> LineOf(const char* text, uint32_t charPos)
{
    SourcePosEntry e = At(charPos);
    char* name = nullptr;
    int line = Source_GetLine(&e, text, &name);
    std::string n = name ? name : "";
    MemMgr_Free(name);
    return {line, n};
}

std::string TextOf(const char* text, uint32_t charPos)
{
    SourcePosEntry e = At(charPos);
    return Source_GetLineText(&e, text);
}

class CodeSource : public ::testing::Test
{
  protected:
    void TearDown() override { Source_FreeCache(); }
};

TEST(CodeSourceFindEntry, LastEntryAtOrBelowTheOffset)
{
    // Heap copies of exact size: a partial tail entry must never be read.
    const uint32_t words[] = {8, 100, 20, 200, 40, 300, 99, 400};
    struct Case
    {
        int32_t byteSize, offset, expectIndex; // -1: null
    } cases[] = {
        {32, 8, 0},   {32, 19, 0},   {32, 20, 1},   {32, 39, 1},   {32, 1000, 3}, {32, 7, -1},
        {32, -1, -1}, {20, 1000, 1}, {15, 1000, 0}, {7, 1000, -1}, {0, 1000, -1}, {-8, 1000, -1},
    };
    for (const Case& c : cases)
    {
        size_t bytes = c.byteSize > 0 ? (size_t)c.byteSize : 1;
        std::unique_ptr<uint32_t[]> table(new uint32_t[(bytes + 3) / 4]);
        memcpy(table.get(), words, bytes < sizeof words ? bytes : sizeof words);
        const SourcePosEntry* e = Source_FindEntry(table.get(), c.byteSize, c.offset);
        SCOPED_TRACE(testing::Message() << "size " << c.byteSize << " offset " << c.offset);
        if (c.expectIndex < 0)
            EXPECT_EQ(e, nullptr);
        else
            EXPECT_EQ(e, (const SourcePosEntry*)table.get() + c.expectIndex);
    }
    EXPECT_EQ(Source_FindEntry(nullptr, 32, 8), nullptr);
    alignas(8) uint8_t unaligned[40] = {};
    EXPECT_EQ(Source_FindEntry(unaligned + 1, 32, 8), nullptr);
}

TEST_F(CodeSource, LineNumbersFollowLineDirectives)
{
    // a=0..5, '\n'=6, "#line main 40"=7..19, '\n'=20, "b = 2;"=21..26, '\n'=27, c=28, '\n'=29
    const char* text = "a = 1;\n#line main 40\nb = 2;\nc\n";
    struct Case
    {
        uint32_t pos;
        int line;
        const char* file;
        const char* lineText;
    } cases[] = {
        {0, 1, "", "a = 1;"},
        {5, 1, "", "a = 1;"},
        // A newline belongs to the line after it, in number and text alike.
        {6, 40, "main", "#line main 40"},
        {19, 40, "main", "#line main 40"},
        {21, 41, "main", "b = 2;"},
        {28, 42, "main", "c"},
        {29, 43, "main", ""},
        {5000, 43, "main", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pos " << c.pos);
        EXPECT_EQ(LineOf(text, c.pos), std::make_pair(c.line, std::string(c.file)));
        EXPECT_EQ(TextOf(text, c.pos), c.lineText);
    }

    const char* two = "x\n#line a 10\ny\n#line b 5\nz";
    EXPECT_EQ(LineOf(two, 13), std::make_pair(11, std::string("a")));
    EXPECT_EQ(LineOf(two, 25), std::make_pair(6, std::string("b")));
}

TEST_F(CodeSource, FileNameLeftUntouchedOutsideDirectives)
{
    char sentinel[] = "keep";
    char* name = sentinel;
    SourcePosEntry e = At(0);
    EXPECT_EQ(Source_GetLine(&e, "a\n#line main 40\nb", &name), 1);
    EXPECT_EQ(name, sentinel);
    EXPECT_EQ(Source_GetLine(&e, "a\n#line main 40\nb", nullptr), 1);
}

TEST_F(CodeSource, MalformedDirectivesAreOrdinaryText)
{
    struct Case
    {
        std::string text; // the directive line starts at position 1
        int line;
        const char* file;
    } cases[] = {
        {"x\n#line ", 2, ""},
        {"x\n#line \ny", 2, ""},
        {"x\n#line main\ny", 2, ""},
        {"x\n#line main \ny", 2, ""},
        {"x\n#line  40\ny", 2, ""},
        {"x\n#line main x\ny", 2, ""},
        {"x\n#line main 4x\ny", 2, ""},
        {"x\n#line main -3\ny", 2, ""},
        {"x\n#line main 99999999999\ny", 2, ""},
        {"x\n#linemain 40\ny", 2, ""},
        // Well-formed variants: end of text, CRLF, tabs and extra blanks.
        {"x\n#line main 40", 40, "main"},
        {"x\n#line main 40\r\ny", 40, "main"},
        {"x\n#line \tmain \t 40 trailing\ny", 40, "main"},
        {"x\n#line main 2147483647\ny\nz", 2147483647, "main"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        auto text = HeapText(c.text);
        EXPECT_EQ(LineOf(text.get(), 1), std::make_pair(c.line, std::string(c.file)));
        TextOf(text.get(), 1);
    }
    // The line counter saturates instead of overflowing.
    auto big = HeapText("x\n#line main 2147483647\ny\nz");
    EXPECT_EQ(LineOf(big.get(), 27).first, 2147483647);

    // The first line is line 1 whatever it says.
    EXPECT_EQ(LineOf("#line main 40\nb", 0), std::make_pair(1, std::string()));
    EXPECT_EQ(LineOf("#line main 40\nb", 14), std::make_pair(2, std::string()));
}

TEST_F(CodeSource, PositionsCountCodePoints)
{
    // ä (2 bytes) € (3) 😀 (4) '\n' z...: code points 0, 1, 2, 3, 4.
    const char* text = "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\nzweite";
    EXPECT_EQ(LineOf(text, 2).first, 1);
    EXPECT_EQ(TextOf(text, 2), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(LineOf(text, 4).first, 2);
    EXPECT_EQ(TextOf(text, 4), "zweite");

    // A malformed byte is one code point of its own and shows as U+FFFD.
    auto bad = HeapText(std::string("a\xFF") + "b\nc");
    EXPECT_EQ(LineOf(bad.get(), 4).first, 2);
    EXPECT_EQ(TextOf(bad.get(), 4), "c");
    EXPECT_EQ(TextOf(bad.get(), 0), std::string("a\xEF\xBF\xBD") + "b");

    // Sequences cut short by the end of the text are never read past it.
    for (const char* tail : {"\xE2", "\xE2\x82", "\xF0\x9F\x98", "\xC3"})
    {
        auto t = HeapText(std::string("ab\n") + tail);
        EXPECT_EQ(LineOf(t.get(), 100).first, 2);
        EXPECT_EQ(TextOf(t.get(), 3).size(), 3 * strlen(tail)); // one U+FFFD per byte
        EXPECT_EQ(TextOf(t.get(), 100), TextOf(t.get(), 3));
    }
}

TEST_F(CodeSource, LineTextIsCutAndClamped)
{
    std::string longLine(300, 'x');
    auto t = HeapText("first\n" + longLine + "\nlast");
    EXPECT_EQ(TextOf(t.get(), 10), std::string(255, 'x'));

    // A multi-byte code point that would cross the limit is left out whole.
    auto u = HeapText(std::string(254, 'y') + "\xC3\xA9" + "tail");
    EXPECT_EQ(TextOf(u.get(), 0), std::string(254, 'y'));

    // Beyond the end: the last line.
    EXPECT_EQ(TextOf(t.get(), 100000), "last");
    EXPECT_EQ(LineOf(t.get(), 100000).first, 3);

    EXPECT_EQ(TextOf("one\r\ntwo", 0), "one");
}

TEST_F(CodeSource, NoEntryOrNoSourceText)
{
    SourcePosEntry e = At(0);
    char* name = nullptr;
    EXPECT_EQ(Source_GetLine(nullptr, "text", &name), -1);
    EXPECT_EQ(Source_GetLine(&e, nullptr, &name), -1);
    EXPECT_EQ(Source_GetLine(&e, "", &name), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_STREQ(Source_GetLineText(nullptr, "text"), "<unknown source line>");
    EXPECT_STREQ(Source_GetLineText(&e, nullptr), "<unknown source line>");
    EXPECT_STREQ(Source_GetLineText(&e, ""), "<unknown source line>");

    // From table to text, the way an error report asks.
    const uint32_t table[] = {16, 2};
    EXPECT_EQ(Source_GetLine(Source_FindEntry(table, 8, 12), "a\nb", nullptr), -1);
    EXPECT_STREQ(Source_GetLineText(Source_FindEntry(table, 8, 12), "a\nb"), "<unknown source line>");
    EXPECT_EQ(Source_GetLine(Source_FindEntry(table, 8, 16), "a\nb\nc", nullptr), 2);
}

TEST_F(CodeSource, CacheNeverAnswersForAFreedText)
{
    Source_FreeCache();
    int64_t before = MemoryManager::GetTotal();

    // One address, two texts: what a freed text and its successor look like.
    char buffer[32];
    strcpy(buffer, "a\n#line f 7\nb\nc");
    EXPECT_EQ(LineOf(buffer, 12), std::make_pair(8, std::string("f")));

    strcpy(buffer, "abcdefghijklmn");
    Source_ForgetText(buffer);
    EXPECT_EQ(LineOf(buffer, 12), std::make_pair(1, std::string()));

    strcpy(buffer, "a\nb\nc\nd\ne\nf\ng");
    Source_FreeCache();
    EXPECT_EQ(LineOf(buffer, 12), std::make_pair(7, std::string()));

    // Tables for many texts, then nothing left behind.
    std::vector<HeapTextPtr> texts;
    for (int i = 0; i < 40; ++i)
    {
        texts.push_back(HeapText("x\n#line n" + std::to_string(i) + " 5\ny"));
        EXPECT_EQ(LineOf(texts.back().get(), 2), std::make_pair(5, "n" + std::to_string(i)));
    }
    EXPECT_EQ(LineOf(texts[3].get(), 2).second, "n3");
    Source_FreeCache();
    EXPECT_EQ(MemoryManager::GetTotal(), before);
}

TEST(CodeSourceOperand, WidthByType)
{
    const int32_t expect[] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t t = 0; t < 16; ++t)
        EXPECT_EQ(VM_OperandSize(t), expect[t]) << t;
    EXPECT_EQ(VM_OperandSize(-1), 0);
    EXPECT_EQ(VM_OperandSize(1000), 0);
}
} // namespace
