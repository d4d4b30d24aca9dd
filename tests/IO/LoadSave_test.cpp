// Save-area and bundle files against a temporary bundle and save area.
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Support_Directory.h"
#include "Platform/MemoryManager.h"
#include "Host/Host_DeviceId.h"
#include "IO/IOTestSupport.h"

#include <cstring>
#include <string>

namespace
{
// Bundle and Save return the path a name resolves to, or "" when the name is refused; they drop
// the status, so tests that care about the -1 call the path functions directly. ReadAll drains an
// open handle from its current position and leaves closing it to the caller.
class LoadSaveTest : public iotest::Roots
{
  protected:
    std::string Bundle(const char* name)
    {
        // Left uninitialised, so the helper relies on the call writing a terminated string even
        // when it refuses the name.
        char out[LOADSAVE_PATH_MAX];
        LoadSave_GetBundlePath(out, name);
        return out;
    }
    std::string Save(const char* name)
    {
        char out[LOADSAVE_PATH_MAX];
        LoadSave_GetSavePath(out, name);
        return out;
    }
    std::string ReadAll(LoadSaveFile* f)
    {
        std::string s;
        // c has to be an int to tell the end mark -1 from data. High bytes also arrive negative,
        // and the cast to char restores them; a 0xFF byte would equal the end mark, so the texts
        // read here contain none.
        for (int c; (c = LoadSave_FGetC(f)) != -1;)
            s += (char)c;
        return s;
    }
};
} // namespace

TEST_F(LoadSaveTest, PlatformPathsEndWithASlash)
{
    EXPECT_EQ(std::string(iOS_GetBundlePath()), bundle);
    EXPECT_EQ(std::string(iOS_GetSavePath()), save);
    EXPECT_EQ(std::string(iOS_GetTempPath()), temp);
    EXPECT_EQ(std::string(iOS_GetCachePath()), root + "/cache/");
    // The runner's command line: the bundle holds games/, --save-dir names the save area.
    std::string game = games + "game.ios", other = root + "/other";
    char* argv[] = {(char*)"runner", (char*)"-game", game.data(), (char*)"--save-dir", other.data()};
    // With the fixture's bundle directory cleared, the bundle path checked below can come only
    // from the -game argument: the directory above games/. The save directory is passed without a
    // final slash and comes back with one.
    HostPaths_SetBundleDirectory(nullptr);
    ASSERT_TRUE(HostPaths_ParseCommandLine(5, argv));
    EXPECT_EQ(std::string(iOS_GetBundlePath()), bundle);
    EXPECT_EQ(std::string(iOS_GetSavePath()), other + "/");
    EXPECT_EQ(std::string(LoadSave_GetWorkingDirectory()), games);
}

TEST_F(LoadSaveTest, BundlePathsAreLowerCaseAndStayInside)
{
    // Empty and "." segments vanish, ".." removes the segment before it, and a space becomes an
    // underscore. Thus "x/../Y.txt" loses x and ends as y.txt, while a name that climbs above the
    // bundle gives "".
    const std::pair<const char*, std::string> cases[] = {
        {"Data/My File.txt", games + "data/my_file.txt"},
        {"a/./b//C.TXT", games + "a/b/c.txt"},
        {"x/../Y.txt", games + "y.txt"},
        {"../../../../etc/passwd", ""},
        {"/etc/passwd", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(Bundle(c.first), c.second) << c.first;
    // Inside the bundle but above the working directory: mapped below the working
    // directory, the part after the bundle lower-cased.
    EXPECT_EQ(Bundle("../Readme.TXT"), games + "readme.txt");
    EXPECT_EQ(Bundle((bundle + "Some Dir/F.png").c_str()), games + "some_dir/f.png");
    // The working directory's own part keeps its case.
    EXPECT_EQ(Bundle((games + "UP").c_str()), games + "up");
    // Filled with "x" first, so the empty string afterwards proves that the failing call cleared
    // the buffer.
    char out[LOADSAVE_PATH_MAX] = "x";
    EXPECT_EQ(LoadSave_GetBundlePath(out, nullptr), -1);
    EXPECT_STREQ(out, "");
}

TEST_F(LoadSaveTest, SavePathsStayInTheSaveArea)
{
    // Climbing is judged on the whole name, not its start: "a/../../escape.txt" enters a, returns,
    // then goes one level too high and is refused, while "a/../b" never leaves and becomes b.
    const std::pair<std::string, std::string> cases[] = {
        {"score.dat", save + "score.dat"},
        {"Dir\\Sub\\F.txt", save + "Dir/Sub/F.txt"}, // case kept, separators turned
        {"a/../b", save + "b"},
        {"../escape.txt", ""},
        {"a/../../escape.txt", ""},
        {"/etc/passwd", ""},
        {games + "Save.dat", save + "Save.dat"}, // the working directory maps to the save area
        {games + "../../x", ""},
        {save + "abs.txt", save + "abs.txt"},
        {bundle + "readonly.txt", ""}, // the bundle is never written
        {temp + "t.txt", ""},          // the temporary directory only once it was made
    };
    for (auto& c : cases)
        EXPECT_EQ(Save(c.first.c_str()), c.second) << c.first;
    // This has to come after the table, whose last row expects the temporary directory to be
    // refused. Once the directory exists, a path inside it is accepted as it stands, without being
    // mapped to the save area.
    ASSERT_TRUE(Support_CreateTempDirectory());
    std::string made = Support_GetTempDirectory();
    EXPECT_EQ(made.compare(0, temp.size(), temp), 0);
    EXPECT_EQ(Save((made + "t.txt").c_str()), made + "t.txt");
    char out[LOADSAVE_PATH_MAX];
    EXPECT_EQ(LoadSave_GetSavePath(out, nullptr), -1);
}

TEST_F(LoadSaveTest, WholeFiles)
{
    // The explicit length keeps the zero byte in the middle; built from the literal alone, the
    // string would stop after "one". All 7 bytes must survive the round trip, and the missing
    // parents deep/er are created by the write.
    std::string bytes("one\0two", 7);
    ASSERT_EQ(LoadSave_WriteFile("deep/er/f.bin", bytes.data(), (int32_t)bytes.size()), 1);
    EXPECT_EQ(Get(save + "deep/er/f.bin"), bytes);
    EXPECT_TRUE(LoadSave_SaveFileExists("deep/er/f.bin"));
    int32_t length = -1;
    char* data = LoadSave_ReadSaveFile("deep/er/f.bin", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, (size_t)length), bytes);
    // One zero byte follows the counted data, outside length, so a text file can be used as a C
    // string. The comparison of "bundled" further down depends on it. The caller owns the buffer
    // and frees it with MemMgr_Free.
    EXPECT_EQ(data[length], 0);
    MemMgr_Free(data);

    // Escaping names write nothing, anywhere.
    EXPECT_EQ(LoadSave_WriteFile("../out.txt", "x", 1), 0);
    EXPECT_FALSE(Exists(root + "/out.txt"));
    EXPECT_EQ(LoadSave_WriteFile((bundle + "b.txt").c_str(), "x", 1), 0);
    EXPECT_FALSE(Exists(bundle + "b.txt"));
    // A write that cannot happen (a directory is in the way) is a failure.
    std::filesystem::create_directories(save + "isdir");
    EXPECT_EQ(LoadSave_WriteFile("isdir", "x", 1), 0);
    // Zero bytes is a valid write: it reports success and leaves an empty file, which the deletes
    // below then use.
    EXPECT_EQ(LoadSave_WriteFile("empty", "", 0), 1);
    EXPECT_TRUE(Exists(save + "empty"));

    EXPECT_EQ(LoadSave_ReadSaveFile("missing", &length), nullptr);
    EXPECT_EQ(LoadSave_ReadSaveFile("isdir", &length), nullptr); // not a regular file
    EXPECT_FALSE(LoadSave_SaveFileExists("isdir"));

    // Stored under the mapped name, lower case with an underscore, because lookups convert the
    // requested name before they touch the disk.
    Put(games + "data/my_file.txt", "bundled");
    EXPECT_TRUE(LoadSave_BundleFileExists("Data/My File.txt"));
    data = LoadSave_ReadBundleFile("Data/My File.txt", &length);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "bundled");
    MemMgr_Free(data);

    // The second delete fails because the file is already gone. The last name climbs out of the
    // save area, and the directory itself must still stand afterwards.
    EXPECT_TRUE(LoadSave_DeleteSaveFile("empty"));
    EXPECT_FALSE(LoadSave_DeleteSaveFile("empty"));
    EXPECT_FALSE(LoadSave_DeleteSaveFile("../save"));
    EXPECT_TRUE(Exists(save));
}

TEST_F(LoadSaveTest, LoadFileWithCallbackHandsOverTheData)
{
    Put(games + "cb.txt", "abc");
    std::string got;
    // The callback takes ownership of data and has to free it. It copies by length rather than up
    // to a zero byte, and the target string travels through the user pointer because the lambda
    // captures nothing.
    auto cb = [](void* data, int32_t length, void* user)
    {
        if (data) static_cast<std::string*>(user)->assign((char*)data, (size_t)length);
        MemMgr_Free(data);
    };
    EXPECT_EQ(LoadSave_LoadFileWithCallback("cb.txt", cb, &got), 1);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(LoadSave_LoadFileWithCallback("cb.txt", nullptr, &got), 0);
    EXPECT_EQ(LoadSave_LoadFileWithCallback(nullptr, cb, &got), 0);
}

TEST_F(LoadSaveTest, CreateDirectoriesMakesTheMissingParents)
{
    // Only a exists beforehand, so b and c have to be made. Asking again for a directory that is
    // already there counts as success, but a regular file in the parent's place is a failure.
    std::filesystem::create_directories(save + "a");
    EXPECT_TRUE(Support_CreateDirectories((save + "a/b/c").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(save + "a/b/c"));
    EXPECT_TRUE(Support_CreateDirectories((save + "a/b/c").c_str()));
    EXPECT_FALSE(Support_CreateDirectories(""));
    EXPECT_FALSE(Support_CreateDirectories(nullptr));
    Put(save + "file", "x");
    EXPECT_FALSE(Support_CreateDirectories((save + "file/sub").c_str()));
}

TEST_F(LoadSaveTest, FileNameHelpers)
{
    // Both kinds of slash separate the file name, and the extension keeps its dot. A name without
    // one yields an allocated empty string rather than null, so all three results are freed alike.
    char* n = Support_GetFileName("a/b\\c.txt");
    char* e = Support_GetFileExtension("a.b/c.txt");
    char* none = Support_GetFileExtension("noext");
    EXPECT_STREQ(n, "c.txt");
    EXPECT_STREQ(e, ".txt");
    EXPECT_STREQ(none, "");
    MemMgr_Free(n);
    MemMgr_Free(e);
    MemMgr_Free(none);
}

TEST_F(LoadSaveTest, OpenTriesTheBundleFirst)
{
    // At first the file is only in the save area, so the open falls back to it; adding a bundled
    // file of the same name then hides the saved one. IniFile::Open searches in the opposite order
    // when it is not limited to the bundle.
    ASSERT_EQ(LoadSave_WriteFile("both.txt", "saved", 5), 1);
    LoadSaveFile* f = LoadSave_FOpen("both.txt", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "saved");
    EXPECT_FALSE(LoadSave_FClose(f)); // read-only: nothing to save
    Put(games + "both.txt", "bundled");
    f = LoadSave_FOpen("both.txt", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "bundled");
    LoadSave_FClose(f);
}

TEST_F(LoadSaveTest, ByteOrderMarkOnlyInTextMode)
{
    Put(games + "bom.txt", "\xEF\xBB\xBFhi");
    // Two of the mark's three bytes are not a mark, so even text mode has to hand them back as
    // data.
    Put(games + "bo.txt", "\xEF\xBB");
    LoadSaveFile* t = LoadSave_FOpen("bom.txt", "rt");
    LoadSaveFile* b = LoadSave_FOpen("bom.txt", "rb");
    LoadSaveFile* s = LoadSave_FOpen("bo.txt", "rt");
    ASSERT_TRUE(t && b && s);
    EXPECT_EQ(ReadAll(t), "hi");
    EXPECT_EQ(ReadAll(b), "\xEF\xBB\xBFhi");
    EXPECT_EQ(ReadAll(s), "\xEF\xBB");
    LoadSave_FClose(t);
    LoadSave_FClose(b);
    LoadSave_FClose(s);
}

TEST_F(LoadSaveTest, WritableHandlesSaveAtClose)
{
    EXPECT_EQ(LoadSave_FOpen("nothing", "r"), nullptr);
    LoadSaveFile* f = LoadSave_FOpen("out.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(LoadSave_FEOF(f));
    // A lone line feed is written as two bytes and an existing CR LF is not doubled: a, CR LF, b,
    // CR LF, c makes 7, the count returned and the position the append below starts from.
    EXPECT_EQ(LoadSave_FWriteText(f, "a\nb\r\nc"), 7);
    EXPECT_FALSE(Exists(save + "out.txt")); // nothing before the close
    EXPECT_TRUE(LoadSave_FClose(f));
    EXPECT_EQ(Get(save + "out.txt"), "a\r\nb\r\nc");

    f = LoadSave_FOpen("out.txt", "a+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_FTell(f), 7);
    EXPECT_EQ(LoadSave_FWriteText(f, "\nd"), 3); // a line feed at the very start too
    EXPECT_TRUE(LoadSave_FClose(f));
    EXPECT_EQ(Get(save + "out.txt"), "a\r\nb\r\nc\r\nd");

    // A handle whose name leaves the save area cannot be written back.
    f = LoadSave_FOpen("../out.txt", "wb");
    // Opening succeeds even for an escaping name; the refusal shows only at the close. False from
    // LoadSave_FClose therefore means that nothing was saved, which is also the normal result for
    // a read-only handle.
    ASSERT_NE(f, nullptr);
    LoadSave_FWrite("x", 1, 1, f);
    EXPECT_FALSE(LoadSave_FClose(f));
    EXPECT_FALSE(Exists(root + "/out.txt"));
}

TEST_F(LoadSaveTest, ReadingPrimitives)
{
    Put(games + "n.txt", "  12.5e1\r\n-3x\n\xE9");
    LoadSaveFile* f = LoadSave_FOpen("n.txt", "rb");
    ASSERT_NE(f, nullptr);
    double d = 1;
    // Leading blanks and line ends are skipped but not counted: the first read returns 6 for
    // "12.5e1" and stops at offset 8, on the CR, hence the end of line. The next passes CR LF and
    // returns 2 for "-3".
    EXPECT_EQ(LoadSave_FReadReal(f, &d), 6);
    EXPECT_EQ(d, 125.0);
    EXPECT_TRUE(LoadSave_FEOLN(f));
    EXPECT_EQ(LoadSave_FReadReal(f, &d), 2);
    EXPECT_EQ(d, -3.0);
    // A failed read overwrites the old -3 with 0 and consumes nothing, so the x is still there for
    // LoadSave_FGetC.
    EXPECT_EQ(LoadSave_FReadReal(f, &d), 0); // "x" is no number
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(LoadSave_FGetC(f), 'x');
    EXPECT_EQ(LoadSave_FGetC(f), '\n');
    EXPECT_EQ(LoadSave_FGetC(f), (int)(signed char)0xE9); // high bytes come back negative
    // The data is 15 bytes long, so end is 15. Each read past it still moves the position, giving
    // 17, whereas the seeks below stay within the data: 100 further on stops at 15.
    int64_t end = LoadSave_FTell(f);
    EXPECT_EQ(LoadSave_FGetC(f), -1);
    EXPECT_EQ(LoadSave_FGetC(f), -1);
    EXPECT_EQ(LoadSave_FTell(f), end + 2);
    EXPECT_EQ(LoadSave_FSeek(f, 2, 0), 2);
    EXPECT_EQ(LoadSave_FSeek(f, -1, 2), end - 1);
    EXPECT_EQ(LoadSave_FSeek(f, 100, 1), end);
    EXPECT_EQ(LoadSave_FSeek(f, 1, 7), end);
    char raw[4] = {};
    LoadSave_FSeek(f, 2, 0);
    // The result counts items, not bytes: two items of two bytes, from offset 2, are "12.5".
    // Nothing terminates raw, so the string is built with its length.
    EXPECT_EQ(LoadSave_FRead(raw, 2, 2, f), 2u);
    EXPECT_EQ(std::string(raw, 4), "12.5");
    LoadSave_FClose(f);

    // A number at the very end of the data is parsed without reading beyond it.
    Put(games + "end.txt", "7");
    f = LoadSave_FOpen("end.txt", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_FReadReal(f, &d), 1);
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(LoadSave_FReadReal(f, &d), 0);
    LoadSave_FClose(f);
}

TEST_F(LoadSaveTest, DeviceIdIsMadeOnceAndKeptInTheSaveArea)
{
    // Forgets the id held in memory, so the next DeviceId_Copy has to go to the save area. Without
    // the resets between the copies, the comparisons would not show that the file is used.
    DeviceId_Reset();
    char* first = DeviceId_Copy();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(strlen(first), 32u);
    EXPECT_EQ(Get(save + "device_id"), first);
    DeviceId_Reset(); // a new run reads the stored one
    char* again = DeviceId_Copy();
    EXPECT_STREQ(again, first);
    // Another installation (another save area) gets its own.
    DeviceId_Reset();
    HostPaths_SetSaveDirectory((root + "/save2/").c_str());
    char* other = DeviceId_Copy();
    EXPECT_STRNE(other, first);
    MemMgr_Free(first);
    MemMgr_Free(again);
    MemMgr_Free(other);
    // The id in memory now belongs to save2, so it is dropped before another test can pick it up.
    DeviceId_Reset();
}

TEST_F(LoadSaveTest, OverlongNamesAreRefusedNotCut)
{
    // Cut short, the name would be a different file inside the save area.
    std::string longName(LOADSAVE_PATH_MAX, 'a');
    EXPECT_EQ(Save(longName.c_str()), "");
    EXPECT_EQ(Bundle(longName.c_str()), "");
    EXPECT_EQ(LoadSave_WriteFile(longName.c_str(), "x", 1), 0);
    // The save path and the b's take 2 * LOADSAVE_PATH_MAX - 3 bytes, and the first "/.." fills it
    // up to exactly twice the limit. Text cut there would resolve to the save area and lose the
    // two further climbs that lead out of it.
    std::string climbing = std::string(LOADSAVE_PATH_MAX * 2 - save.size() - 3, 'b') + "/../../../x";
    EXPECT_EQ(Save(climbing.c_str()), "");
}
