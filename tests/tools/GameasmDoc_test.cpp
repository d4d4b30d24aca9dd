// The examples of docs/gameasm.md, taken from the file at test time: every block
// marked `gameasm` is assembled and run by the runner, and must print its
// "; prints:" lines in order and return its "; returns:" text. Every fenced block
// carries a kind, so that an example cannot slip past unchecked.
#include "Assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace
{
// The line number does three jobs in the first test: it labels the failure trace, names the source
// given to the assembler, and names the block's own output folder. It differs for every block of a
// file.
struct DocBlock
{
    int line = 0; // of the opening fence
    std::string kind, text;
};

// One flag tells an opening fence from a closing one. A block still open at the end of the file is
// returned with the text read so far, and a file that cannot be opened gives an empty list.
std::vector<DocBlock> FencedBlocks(const std::string& path)
{
    std::ifstream in(path);
    std::vector<DocBlock> blocks;
    std::string line;
    bool inside = false;
    for (int n = 1; std::getline(in, line); n++)
    {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. An indented fence therefore counts as ordinary text.
        if (line.rfind("```", 0) != 0)
        {
            if (inside) blocks.back().text += line + "\n";
            continue;
        }
        if (inside)
            inside = false;
        else
        {
            // Everything after the three backticks is the kind, untrimmed: a trailing space would
            // stay in it and fail the test's comparison.
            blocks.push_back({n, line.substr(3), ""});
            inside = true;
        }
    }
    return blocks;
}

// The lines after "; KEY:" in order ("; prints: 0" gives "0").
std::vector<std::string> Marked(const std::string& text, const std::string& key)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    const std::string mark = "; " + key + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(mark, 0) == 0)
            out.push_back(line.size() > mark.size() ? line.substr(mark.size() + 1) : "");
    return out;
}

struct RunOutput
{
    // Stays -1 when the command could not be started, and is -1 again when it did not exit
    // normally, so a check for 0 fails in both cases.
    int status = -1;
    std::vector<std::string> lines; // standard output
};

RunOutput RunGame(const std::filesystem::path& archive)
{
    const std::string cmd = std::string(RUNNER_BINARY) + " --frames 2 -game " + archive.string() + " 2>/dev/null";
    RunOutput r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string out;
    char buf[4096];
    // The pipe is read to its end before pclose waits for the child.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int st = pclose(p);
    // pclose gives a wait status, not the exit code, so the code has to be unpacked.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        r.lines.push_back(line);
    return r;
}
} // namespace

TEST(GameasmDoc, EveryExampleRunsAndPrintsWhatItSays)
{
    const std::string doc = std::string(RUNNER_SOURCE_DIR) + "/docs/gameasm.md";
    const std::vector<DocBlock> blocks = FencedBlocks(doc);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("gameasm-doc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    int examples = 0;
    for (const DocBlock& b : blocks)
    {
        SCOPED_TRACE("docs/gameasm.md:" + std::to_string(b.line));
        EXPECT_TRUE(b.kind == "gameasm" || b.kind == "text" || b.kind == "sh" || b.kind == "cpp")
            << "a fenced block needs its kind (gameasm, text, sh or cpp), got '" << b.kind << "'";
        if (b.kind != "gameasm") continue;
        examples++;
        // Printed lines come first and return lines last, wherever they stand in the block: ";
        // returns: 3" and "; prints: 0" give "0", then "main returned 3".
        std::vector<std::string> expected = Marked(b.text, "prints");
        for (const std::string& r : Marked(b.text, "returns"))
            expected.push_back("main returned " + r);
        EXPECT_FALSE(expected.empty()) << "an example says what it prints or returns";

        const gameasm::AsmResult a = gameasm::Assemble({{"docs/gameasm.md:" + std::to_string(b.line), b.text}});
        ASSERT_TRUE(a.ok) << a.error;
        const auto archive = dir / std::to_string(b.line) / "games" / "game.ios";
        std::filesystem::create_directories(archive.parent_path());
        std::string error;
        ASSERT_TRUE(gameasm::WriteArchive(a, archive.string(), &error)) << error;
        const RunOutput run = RunGame(archive);
        EXPECT_EQ(run.status, 0);
        // The expected lines need only appear in order, with others between them. With output a,
        // x, b, expecting a then b moves this to 1, past x to 2, then to 3; expecting b then a
        // fails.
        size_t at = 0;
        for (const std::string& want : expected)
        {
            while (at < run.lines.size() && run.lines[at] != want)
                at++;
            EXPECT_LT(at, run.lines.size()) << "missing, or out of order: '" << want << "'";
            // Stepping past the match makes a line expected twice appear twice.
            if (at < run.lines.size()) at++;
        }
        // This looks at the whole test so far, so a wrong kind on an earlier block also stops the
        // loop here.
        if (HasFailure())
        {
            std::string all;
            for (const std::string& l : run.lines)
                all += l + "\n";
            ADD_FAILURE() << "the runner printed:\n" << all;
            break;
        }
    }
    // Without this, a missing document or one with no examples would pass.
    EXPECT_GE(examples, 1) << "no gameasm examples found in " << doc;
    std::filesystem::remove_all(dir);
}

// scripts/fuzz runs the fuzzers of tools/; they drive gameasm and the runner of
// this build, so a few programs of the bytecode fuzzer run here to keep them
// working with both.
TEST(GameasmDoc, TheFuzzersRunAgainstThisBuild)
{
    const std::string root = RUNNER_SOURCE_DIR;
    std::ifstream readme(root + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    EXPECT_NE(text.str().find("`scripts/fuzz`"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(root + "/scripts/fuzz"));

    const std::string build = std::filesystem::path(RUNNER_BINARY).parent_path().string();
    const auto out = std::filesystem::temp_directory_path() /
                     ("fuzz-bytecode-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Error output is merged in, so a Python traceback shows up in the failure message.
    const std::string cmd = "python3 " + root + "/tools/fuzz_bytecode.py --build " + build +
                            " --count 3 --seed 7 --out " + out.string() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string printed;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        printed.append(buf, n);
    const int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << printed;
    // The seed and count here must match those in the command above.
    EXPECT_NE(printed.find("seed 7: 3 programs, 3 ran"), std::string::npos) << printed;
    std::filesystem::remove_all(out);
}
