// gameasm: assembles the text form into a game archive.
//
//   gameasm SOURCE... [--texture IMAGE]... -o OUT/games/game.ios
//
// Writes the archive and, when any code carries debug information, the .vxdebug
// file beside it; the folders of the output path are made when missing. Errors
// ("name:line: message") go to standard error with exit
// status 1. With no SOURCE, an archive with a header and empty code chunks is
// written (so a build with no demo sources still produces a loadable archive).
//
// Depends on: gameasmlib (Assembler, ArchiveWriter).
#include "Assembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
void Usage(FILE* out)
{
    fprintf(out, "usage: gameasm SOURCE... [--texture IMAGE]... -o OUT/games/game.ios\n"
                 "  Assembles the sources (in order, as one program) into a game archive and,\n"
                 "  when code carries .source/.pos information, OUT/games/game.vxdebug beside it.\n"
                 "  The text form is described in docs/gameasm.md.\n"
                 "options:\n"
                 "  -o PATH   the archive to write (required; missing folders are made)\n"
                 "  --texture IMAGE  a texture page from an image file (PNG or RAW) with one page\n"
                 "            entry covering it; these pages and entries come first (0, 1, ...)\n"
                 "  --help    this text\n");
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    std::string output;
    std::string textures; // the --texture images as source lines
    for (int i = 1; i < argc; i++)
    {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h"))
        {
            Usage(stdout);
            return 0;
        }
        if (!strcmp(a, "-o"))
        {
            if (i + 1 >= argc)
            {
                fprintf(stderr, "gameasm: -o needs a path\n");
                return 1;
            }
            if (!output.empty())
            {
                fprintf(stderr, "gameasm: -o given twice\n");
                return 1;
            }
            output = argv[++i];
            continue;
        }
        if (!strcmp(a, "--texture"))
        {
            if (i + 1 >= argc)
            {
                fprintf(stderr, "gameasm: --texture needs an image file\n");
                return 1;
            }
            std::string quoted;
            for (const char* c = argv[++i]; *c; c++)
            {
                if (*c == '"' || *c == '\\') quoted += '\\';
                quoted += *c;
            }
            const int index = (int)std::count(textures.begin(), textures.end(), '\n') / 2;
            textures += ".texture \"" + quoted + "\"\n.tpage " + std::to_string(index) + "\n";
            continue;
        }
        if (a[0] == '-' && a[1] != 0)
        {
            fprintf(stderr, "gameasm: unknown option %s (see --help)\n", a);
            return 1;
        }
        inputs.push_back(a);
    }
    if (output.empty())
    {
        fprintf(stderr, "gameasm: no output archive given (-o PATH)\n");
        Usage(stderr);
        return 1;
    }

    std::vector<gameasm::AsmSource> sources;
    if (!textures.empty()) sources.push_back({"<command line>", textures});
    for (const std::string& path : inputs)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        if (in) text << in.rdbuf();
        if (!in || in.bad())
        {
            fprintf(stderr, "gameasm: cannot read %s\n", path.c_str());
            return 1;
        }
        sources.push_back({path, text.str()});
    }
    if (sources.empty()) fprintf(stderr, "gameasm: no source files; writing an archive without code\n");

    const gameasm::AsmResult r = gameasm::Assemble(sources);
    if (!r.ok)
    {
        fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    std::error_code made;
    if (!folder.empty() && !std::filesystem::is_directory(folder, made))
    {
        made.clear();
        std::filesystem::create_directories(folder, made);
        if (made)
        {
            fprintf(stderr, "gameasm: cannot make the folder %s for %s: %s\n", folder.c_str(), output.c_str(),
                    made.message().c_str());
            return 1;
        }
    }
    std::string error;
    if (!gameasm::WriteArchive(r, output, &error))
    {
        fprintf(stderr, "gameasm: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
