// Runs a Python 3 script over an input text and reads back the numbers it
// prints (whitespace separated): the audio tests' independent oracle.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace pyoracle
{
inline std::vector<double> Run(const std::string& script, const std::string& input)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pyoracle-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "oracle.py") << script;
        std::ofstream(dir / "input.txt") << input;
    }
    const std::string cmd =
        "python3 -W ignore " + (dir / "oracle.py").string() + " " + (dir / "input.txt").string();
    std::vector<double> out;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        char word[128];
        while (fscanf(p, "%127s", word) == 1)
            out.push_back(strtod(word, nullptr));
        pclose(p);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}
} // namespace pyoracle
