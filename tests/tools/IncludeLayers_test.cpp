// The layers of src/ as the includes draw them: the platform layer (memory,
// locks, threads, the clock, the console output, the archive's word readers) at
// the bottom includes nothing outside its folder; the interpreter reaches the
// runner and the host only through the interfaces they fill (the error exits);
// the runner's own code never includes the host layer above it. Only quoted
// includes count: system headers come in angle brackets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

const fs::path kSrc = fs::path(RUNNER_SOURCE_DIR) / "src";

struct Include
{
    std::string file; // relative to src/
    int line;
    std::string target;
};

// Read once: the tree does not change while the tests run.
const std::vector<Include>& AllIncludes()
{
    static const std::vector<Include> all = []
    {
        static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
        std::vector<Include> out;
        for (const auto& entry : fs::recursive_directory_iterator(kSrc))
        {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path());
            std::string text;
            std::smatch m;
            for (int n = 1; std::getline(in, text); n++)
                if (text.find("#") != std::string::npos && std::regex_search(text, m, quoted))
                    out.push_back({fs::relative(entry.path(), kSrc).generic_string(), n, m[1]});
        }
        return out;
    }();
    return all;
}

bool Under(const std::string& path, const std::string& folder)
{
    return path.rfind(folder + "/", 0) == 0;
}

// Every include of a file under `from` that names something under one of `above`
// (or, with an empty list, anything outside `from`).
std::vector<std::string> Upward(const std::vector<Include>& all, const std::string& from,
                                const std::vector<std::string>& above)
{
    std::vector<std::string> bad;
    for (const Include& i : all)
    {
        if (!Under(i.file, from)) continue;
        bool up = above.empty() ? !Under(i.target, from) : false;
        for (const std::string& a : above)
            up = up || Under(i.target, a);
        if (up) bad.push_back(i.file + ":" + std::to_string(i.line) + " includes " + i.target);
    }
    return bad;
}

std::string Lines(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& l : v)
        s += "\n  " + l;
    return s;
}

TEST(IncludeLayers, ThePlatformLayerIncludesNothingAboveIt)
{
    const std::vector<Include>& all = AllIncludes();
    ASSERT_FALSE(all.empty());
    const std::vector<std::string> bad = Upward(all, "Platform", {});
    EXPECT_TRUE(bad.empty()) << Lines(bad);
    // The console and the word readers are part of it: every layer may print and
    // every chunk reader reads its words through them.
    for (const char* bottom : {"Platform/Console.h", "Platform/Words.h", "Platform/Support_Thread.h",
                               "Platform/Support_Various.h"})
        EXPECT_TRUE(fs::is_regular_file(kSrc / bottom)) << bottom << " has left the platform layer";
}

TEST(IncludeLayers, TheInterpreterReachesTheRunnerOnlyThroughItsExits)
{
    const std::vector<std::string> bad = Upward(AllIncludes(), "Files/Code", {"Files/Runner", "Host"});
    EXPECT_TRUE(bad.empty()) << Lines(bad);
}

TEST(IncludeLayers, OnlyTheHostIncludesTheHostLayer)
{
    const std::vector<std::string> bad = Upward(AllIncludes(), "Files", {"Host"});
    EXPECT_TRUE(bad.empty()) << Lines(bad);
}
} // namespace
