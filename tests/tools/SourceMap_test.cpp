// src/README.md against the tree: every path it names exists, and every folder
// of src/ that holds code has its own section. A section starts with a heading
// that names its folder (## `Files/Code`); a file name without an extension
// stands for its .cpp or .h, a name ending in / for a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Checks the README of the source tree in both directions. It is read line by line: headings set
// the current folder, backquoted names are cut out and looked up on disk, and each must sit
// directly in the folder of its section. Afterwards the tree is walked, and each folder holding a
// .cpp or .h file must be among the sections gathered, so the reading has to be finished before
// the walk starts.
const fs::path kSrc = fs::path(RUNNER_SOURCE_DIR) / "src";

// Returns the text between each pair of backquotes, without the quotes; an empty pair does not
// match.
std::vector<std::string> Quoted(const std::string& text)
{
    std::vector<std::string> out;
    static const std::regex quoted("`([^`]+)`");
    for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// Cuts a table row at its bars and keeps the blanks: "| a | b |" gives " a " and " b ". Text after
// the last bar is dropped.
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    size_t start = row.find('|') + 1;
    for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1)
        cells.push_back(row.substr(start, bar - start));
    return cells;
}

// A folder matches first, with or without a closing slash. A name ending in a slash is never tried
// as a file, and one without an extension needs only one of .cpp and .h.
bool Names(const std::string& path)
{
    fs::path p = kSrc / path;
    if (fs::is_directory(p)) return true;
    if (!path.empty() && path.back() == '/') return false;
    if (p.has_extension()) return fs::is_regular_file(p);
    return fs::is_regular_file(p.string() + ".cpp") || fs::is_regular_file(p.string() + ".h");
}

// The slash is required, so a plain quoted word such as a type name is not taken for a path.
bool LooksLikePath(const std::string& s)
{
    static const std::regex path("[A-Za-z0-9_]+(/[A-Za-z0-9_.]+)*/?");
    return s.find('/') != std::string::npos && std::regex_match(s, path);
}

TEST(SourceMap, NamesTheTree)
{
    std::ifstream in(kSrc / "README.md");
    ASSERT_TRUE(in) << kSrc / "README.md";
    std::set<std::string> sections;
    std::string folder, line;
    for (int n = 1; std::getline(in, line); n++)
    {
        const std::string where = "README.md:" + std::to_string(n) + ": ";
        if (line.rfind("## ", 0) == 0)
        {
            std::vector<std::string> q = Quoted(line);
            ASSERT_FALSE(q.empty()) << where << "a section heading names its folder";
            folder = q[0];
            EXPECT_TRUE(fs::is_directory(kSrc / folder)) << where << "no folder src/" << folder;
            EXPECT_TRUE(sections.insert(folder).second) << where << folder << " has two sections";
            continue;
        }
        std::vector<std::string> files;
        if (line.rfind("|", 0) == 0)
        {
            std::vector<std::string> cells = Cells(line);
            // The second cell is the file column; its quoted names are checked even when they have
            // no slash.
            if (cells.size() >= 2 && cells[1].find('`') != std::string::npos) files = Quoted(cells[1]);
        }
        for (const std::string& q : Quoted(line))
            if (LooksLikePath(q) && std::find(files.begin(), files.end(), q) == files.end())
                files.push_back(q);
        for (const std::string& f : files)
        {
            EXPECT_TRUE(Names(f)) << where << "no file or folder src/" << f;
            // The parent must equal the folder exactly, so a file in a subfolder belongs to that
            // subfolder's own section.
            if (!folder.empty() && fs::path(f).parent_path() != fs::path(folder))
                ADD_FAILURE() << where << f << " sits under the section of " << folder;
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(kSrc))
    {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string dir = fs::relative(entry.path().parent_path(), kSrc).generic_string();
        EXPECT_TRUE(sections.count(dir)) << "src/" << dir << " holds code but has no section";
        sections.insert(dir); // one report a folder
    }
}
} // namespace
