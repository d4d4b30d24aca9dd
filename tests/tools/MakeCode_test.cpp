// demo/make-code.py, the script compiler beside gameasm: the demo's code.asm is
// what its scripts make, and a script's member writes run and its run-time
// errors name the script's own line.
#include "Assembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The command's status and what it printed on both streams.
int Shell(const std::string& cmd, std::string* out)
{
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    return pclose(p);
}

class MakeCode : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("make-code-" + std::to_string(getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "games");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Compile(const std::string& scripts, const fs::path& asmOut, int* status)
    {
        std::string out;
        *status = Shell("python3 " + (fs::path(RUNNER_SOURCE_DIR) / "demo" / "make-code.py").string() + " " + scripts +
                          " -o " + asmOut.string(),
                      &out);
        return out;
    }
    fs::path dir;
};
} // namespace

TEST_F(MakeCode, TheDemosCodeIsWhatItsScriptsMake)
{
    int status = -1;
    const fs::path made = dir / "code.asm";
    const std::string said = Compile((fs::path(RUNNER_SOURCE_DIR) / "demo" / "scripts.py").string(), made, &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_TRUE(ReadAll(made) == ReadAll(fs::path(RUNNER_SOURCE_DIR) / "demo" / "code.asm"))
        << "demo/code.asm is not what demo/scripts.py makes: run demo/make-code.py";
}

// A member written and added to; an index past an empty array: the report names
// line 11 of the script and shows it. A statement the compiler does not take is
// refused at its line.
TEST_F(MakeCode, MemberWritesRunAndErrorsNameTheScriptsLine)
{
    std::ofstream(dir / "t.py") << "\"\"\"A test.\"\"\"\n"
                                   "LIMIT = 3\n"
                                   "\n"
                                   "\n"
                                   "def main():\n"
                                   "    p = {\"x\": 1}\n"
                                   "    p.x = 5\n"
                                   "    p.x += 2\n"
                                   "    show_debug_message(p.x)\n"
                                   "    a = []\n"
                                   "    show_debug_message(a[LIMIT])\n";
    int status = -1;
    std::string said = Compile((dir / "t.py").string(), dir / "t.asm", &status);
    ASSERT_EQ(status, 0) << said;
    const gameasm::AsmResult r = gameasm::Assemble({{(dir / "t.asm").string(), ReadAll(dir / "t.asm")}});
    ASSERT_TRUE(r.ok) << r.error;
    std::string error;
    ASSERT_TRUE(gameasm::WriteArchive(r, (dir / "games" / "game.ios").string(), &error)) << error;
    std::string out;
    Shell(std::string(RUNNER_BINARY) + " --frames 1 -game " + (dir / "games" / "game.ios").string(), &out);
    EXPECT_EQ(out.rfind("7\n", 0), 0u) << out;
    EXPECT_NE(out.find(" at main (line 11) -     show_debug_message(a[LIMIT])\n"), std::string::npos) << out;

    std::ofstream(dir / "bad.py") << "def main():\n    x = 1\n    del x\n";
    said = Compile((dir / "bad.py").string(), dir / "bad.asm", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(said.find("bad.py:3: a statement this compiler does not take"), std::string::npos) << said;
}
