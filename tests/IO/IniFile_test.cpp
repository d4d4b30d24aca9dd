// IniFile: the parser's quirks, creation order, write-back and the two roots.
#include "Files/IO/IniFile.h"
#include "Platform/MemoryManager.h"
#include "IO/IOTestSupport.h"
#include "harness/ConsoleLines.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
struct Deleter
{
    void operator()(IniFile* f) const { delete f; }
};
using IniPtr = std::unique_ptr<IniFile, Deleter>;

IniPtr FromString(const char* text)
{
    IniPtr f(new IniFile());
    f->LoadFromString(text);
    return f;
}

std::string Text(IniFile* f)
{
    char* t = f->ToString();
    std::string s = t ? t : "";
    MemMgr_Free(t);
    return s;
}

const char* Value(IniFile* f, const char* section, const char* key)
{
    IniKey* k = f->FindKey(section, key);
    return k ? k->value : nullptr;
}

class IniFileTest : public iotest::Roots
{
};
} // namespace

TEST(IniFile, ParserRules)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* key;
        const char* value; // null: the key does not exist
    } cases[] = {
        {"a=1\n[s]\nk = v ; note\n", "s", "k", "v"},
        {"a=1\n[s]\nk = v ; note\n", "s", "a", nullptr}, // keys before the first section are ignored
        {"[s]\nk=\"  padded  \" trailing\n", "s", "k", "  padded  "},
        {"[s]\nk='single' x\nj=2", "s", "k", "single"},
        {"[s]\nk='single' x\nj=2", "s", "j", "2"},
        {"[s]\nk=plain   \t\n", "s", "k", "plain"},
        {"[s]\nk=\nj=2\n", "s", "k", nullptr}, // the value must be on the key's line
        {"[s]\nk=\nj=2\n", "s", "j", "2"},
        {"[s]\nk=1\nk=2\n", "s", "k", "1"},         // the first of two keys wins
        {"[s]\n=v\n", "s", "", "v"},                // an empty key exists
        {"[s]\nk=\"open\nj=2\n", "s", "k", "open"}, // an open quote ends at the line end
        {"[s]\nk=\"open\nj=2\n", "s", "j", "2"},
        {"[s]\r\nk=v\r\n", "s", "k", "v"},
        {"\xEF\xBB\xBF[s]\nk=v", "s", "k", "v"},
        {"[ a b ]\nk=v", " a b ", "k", "v"},              // names are kept unchanged
        {"[s]\n[t\nk=v", "s", "k", nullptr},              // an open header drops what follows
        {"[s]\nk=1\n[s]\nk=2\nj=3\n", "s", "j", nullptr}, // keys after a repeated header are lost
        {"[s]\nk=1\n[s]\nk=2\nj=3\n", "s", "k", "1"},
        {"[s]\n# k=1\n; j=2\nx=3 # c", "s", "x", "3"},
        {"[s]\n# k=1\n; j=2\nx=3 # c", "s", "k", nullptr},
        {"[s]\nk=v#c", "s", "k", "v"},
        {"[S]\nk=v", "s", "k", nullptr}, // case-sensitive
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        IniPtr f = FromString(c.text);
        const char* v = Value(f.get(), c.section, c.key);
        if (c.value)
            EXPECT_STREQ(v, c.value);
        else
            EXPECT_EQ(v, nullptr);
    }
}

TEST(IniFile, EmptyAndMalformedTextsGiveEmptyFiles)
{
    for (const char* text : {"", "no sections", "[", "[open", "k=v", "\xEF\xBB", "]]]["})
    {
        IniPtr f = FromString(text);
        EXPECT_EQ(f->SectionCount(), 0) << text;
        EXPECT_EQ(Text(f.get()), "");
    }
}

TEST(IniFile, WritesInCreationOrderWithCrLf)
{
    IniPtr f = FromString("[b]\nz=1\ny=2\n[a]\nx=3\n");
    f->WriteKey("new", "k", "v v");
    f->WriteKey("b", "z", "changed");
    f->WriteKey("b", "w", nullptr);
    EXPECT_EQ(Text(f.get()),
              "[b]\r\nz=\"changed\"\r\ny=\"2\"\r\nw=\"\"\r\n[a]\r\nx=\"3\"\r\n[new]\r\nk=\"v v\"\r\n");
    EXPECT_EQ(f->TextLength(), (int32_t)Text(f.get()).size());
    f->DeleteKey("b", "y");
    EXPECT_TRUE(f->DeleteSection("a"));
    EXPECT_FALSE(f->DeleteSection("a"));
    EXPECT_EQ(Text(f.get()), "[b]\r\nz=\"changed\"\r\nw=\"\"\r\n[new]\r\nk=\"v v\"\r\n");
    EXPECT_EQ(f->ReadInt("b", "z", 7), 0); // atoi of the text
    EXPECT_EQ(f->ReadInt("b", "none", 7), 7);
    f->WriteKey(nullptr, "k", "v");
    f->WriteKey("b", nullptr, "v");
    EXPECT_EQ(f->SectionCount(), 2);
}

TEST_F(IniFileTest, SaveAreaFirstThenBundle)
{
    Put(games + "opts.ini", "[s]\nk=bundle\n");
    IniPtr f(IniFile::Open("opts.ini", false, false));
    f->Parse();
    EXPECT_STREQ(Value(f.get(), "s", "k"), "bundle");
    Put(save + "opts.ini", "[s]\nk=saved\n");
    IniPtr g(IniFile::Open("opts.ini", false, false));
    g->Parse();
    EXPECT_STREQ(Value(g.get(), "s", "k"), "saved");
    IniPtr b(IniFile::Open("opts.ini", true, true)); // the options reader: bundle only
    EXPECT_STREQ(Value(b.get(), "s", "k"), "bundle");
}

// A game's first run opens an INI it has not written yet: it reads as empty
// without a word on the console (the file is in neither place, which is no
// failure), and the first write-back puts it in the save area.
TEST_F(IniFileTest, AFileNotWrittenYetOpensEmptyAndSilently)
{
    testgame::ConsoleLines console;
    IniPtr f(IniFile::Open("toss.ini", true, false));
    EXPECT_EQ(f->SectionCount(), 0);
    f->Parse();
    EXPECT_TRUE(console.lines.empty()) << console.lines.front();
    f->WriteKey("best", "score", "3");
    MemMgr_Free(f->ToString());
    EXPECT_EQ(Get(save + "toss.ini"), "[best]\r\nscore=\"3\"\r\n");
}

TEST_F(IniFileTest, WriteBackOnlyWhenChanged)
{
    Put(games + "g.ini", "[s]\nk=1\n");
    IniPtr f(IniFile::Open("g.ini", true, false));
    MemMgr_Free(f->ToString()); // unchanged: nothing is written
    EXPECT_FALSE(Exists(save + "g.ini"));
    f->WriteKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"); // flushes even so
    EXPECT_EQ(Get(save + "g.ini"), "[s]\r\nk=\"1\"\r\n");
    EXPECT_FALSE(f->Changed());
    f->WriteKey("SYSTEM_COMMAND", "OTHER", "x");
    EXPECT_EQ(f->FindSection("SYSTEM_COMMAND"), nullptr);
    f->WriteKey("t", "n", "2");
    EXPECT_EQ(Get(save + "g.ini"), "[s]\r\nk=\"1\"\r\n"); // not before the close
    MemMgr_Free(f->ToString());
    EXPECT_EQ(Get(save + "g.ini"), "[s]\r\nk=\"1\"\r\n[t]\r\nn=\"2\"\r\n");

    // A name outside the save area is never written; the failure is kept.
    IniPtr out(IniFile::Open("../escape.ini", false, false));
    out->Parse();
    out->WriteKey("s", "k", "v");
    MemMgr_Free(out->ToString());
    EXPECT_TRUE(out->WriteFailed());
    EXPECT_TRUE(out->Changed());
    EXPECT_FALSE(Exists(root + "/escape.ini"));

    // A file made from a string never writes.
    IniPtr str = FromString("[s]\nk=v");
    str->WriteKey("s", "k", "w");
    MemMgr_Free(str->ToString());
    EXPECT_FALSE(str->WriteFailed());
}
