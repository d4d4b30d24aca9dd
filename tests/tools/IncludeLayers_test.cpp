// The floors of src/ as the includes draw them, from the ground up: the platform;
// the virtual machine core (Files/Code); the data services; the game's object
// model; the world; the frame (Run); the builtins (Function); start-up (Runner);
// the host. Where the folders of one of these lean on each other, each folder has
// a floor of its own, so the order among them is one way too. A folder includes
// only its own floor or below: where a lower floor needs something a higher one
// knows, it declares the small interface it needs and the higher floor fills it
// in. Anything that still ran up would be listed one by one below, to be taken
// off as it goes; any other upward include fails.
// Only quoted includes count: system headers come in angle brackets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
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

// Each folder of src/ on its floor (design.md, src/README.md). A folder missing
// here fails the test: a new folder is given its floor when it is made.
const std::vector<std::pair<std::string, int>> kFloors = {
    {"Platform", 10}, {"VXAL", 10}, {"Spine", 10},
    {"Files/Code", 20},
    // the data services
    {"Files/Base", 31}, {"Files/Buffer", 32}, {"Files/Support", 33}, {"Files/IO", 34},
    // the game's object model, one folder a floor where they lean on each other: the
    // objects (the classes) under their instances, which fire their events; the
    // script table and the time lines over the instances they run on; the built-in
    // variables over all of them
    {"Files/TimeSource", 40}, {"Files/Object", 41}, {"Files/Instance", 42}, {"Files/Script", 43},
    {"Files/TimeLine", 44}, {"Files/Variable", 45},
    // the world, one folder a floor where they lean on each other
    {"Files/Audio", 50}, {"Files/Extension", 50}, {"Files/Multiplayer", 50},
    {"Files/Graphics", 51}, {"Files/Shader", 52}, {"Files/Option", 53}, {"Files/Sprite", 54},
    {"Files/Font", 55}, {"Files/Background", 56}, {"Files/Collision", 57}, {"Files/Particle", 58},
    {"Files/Sequence", 59}, {"Files/Layer", 60}, {"Files/Room", 61}, {"Files/Physics", 62},
    {"Files/Path", 63}, {"Files/Effect", 64}, {"Files/FlexPanel", 65}, {"Files/UILayer", 66},
    {"Files/Network", 67}, {"Files/Asset", 68}, {"Files/Debug", 69}, {"Files/Rollback", 70},
    {"Files/Run", 80},
    {"Files/Function", 90},
    {"Files/Runner", 100},
    // the host, the runner's application classes over it, the game's glue over them
    {"Host", 110}, {"iOS", 111}, {"Extensions", 112},
};

// The includes that still run up a floor today (file, included header).
const std::vector<std::pair<std::string, std::string>> kStandingUpward = {
};

// The floor of a path under src/, or 0 when no folder of the table holds it.
int FloorOf(const std::string& path)
{
    for (const auto& [folder, floor] : kFloors)
        if (Under(path, folder)) return floor;
    return 0;
}

TEST(IncludeLayers, EveryFolderStandsOnAFloor)
{
    std::vector<std::string> bad;
    for (const Include& i : AllIncludes())
        if (FloorOf(i.file) == 0) bad.push_back(i.file);
    EXPECT_TRUE(bad.empty()) << "on no floor:" << Lines(bad);
}

TEST(IncludeLayers, NoFolderIncludesAFloorAboveItsOwn)
{
    std::vector<std::string> bad, gone;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Include& i : AllIncludes())
    {
        const int to = FloorOf(i.target);
        if (to == 0 || to <= FloorOf(i.file)) continue;
        const std::pair<std::string, std::string> key{i.file, i.target};
        seen.insert(key);
        if (std::find(kStandingUpward.begin(), kStandingUpward.end(), key) == kStandingUpward.end())
            bad.push_back(i.file + ":" + std::to_string(i.line) + " includes " + i.target + " (floor " +
                          std::to_string(FloorOf(i.file)) + " to " + std::to_string(to) + ")");
    }
    EXPECT_TRUE(bad.empty()) << "includes that run up a floor:" << Lines(bad);
    for (const auto& key : kStandingUpward)
        if (!seen.count(key)) gone.push_back(key.first + " -> " + key.second);
    EXPECT_TRUE(gone.empty()) << "no longer included: take these off the standing list" << Lines(gone);
}

TEST(IncludeLayers, TheInterpreterIncludesOnlyThePlatformBelowIt)
{
    const std::vector<std::string> bad = Upward(AllIncludes(), "Files/Code", {});
    std::vector<std::string> up;
    for (const std::string& b : bad)
        if (b.find(" includes Platform/") == std::string::npos) up.push_back(b);
    EXPECT_TRUE(up.empty()) << Lines(up);
}

TEST(IncludeLayers, OnlyTheHostIncludesTheHostLayer)
{
    const std::vector<std::string> bad = Upward(AllIncludes(), "Files", {"Host"});
    EXPECT_TRUE(bad.empty()) << Lines(bad);
}

// What the includes cannot show: a lower floor that declares a higher one's
// function or table itself and reaches it. Read from the library's object files
// (the sources still in the tree): every symbol an object uses that an object of a
// higher floor defines. Weak symbols (inline code, templates) are every user's own.
struct Symbols
{
    std::map<std::string, std::string> definedBy; // symbol -> source under src/
    std::vector<std::pair<std::string, std::string>> uses; // (source, symbol)
};

void ReadSymbols(const std::vector<std::pair<std::string, std::string>>& objects, bool defined, Symbols* out)
{
    static const std::regex row(R"re(^\s*[0-9a-fA-F]*\s+([A-Za-z])\s+(\S+)\s*$)re");
    for (size_t at = 0; at < objects.size(); at += 64)
    {
        std::string command = defined ? "nm -A --defined-only" : "nm -A -u";
        std::map<std::string, std::string> sourceOf;
        for (size_t i = at; i < objects.size() && i < at + 64; ++i)
        {
            command += " '" + objects[i].first + "'";
            sourceOf[objects[i].first] = objects[i].second;
        }
        FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[4096];
        std::smatch m;
        while (fgets(line, sizeof line, pipe))
        {
            const std::string text(line);
            const size_t colon = text.find(".o:");
            if (colon == std::string::npos) continue;
            const std::string object = text.substr(0, colon + 2), rest = text.substr(colon + 3);
            if (!std::regex_match(rest, m, row) || !sourceOf.count(object)) continue;
            const char kind = m[1].str()[0];
            if (defined && (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'R'))
                out->definedBy.emplace(m[2], sourceOf[object]);
            else if (!defined && kind == 'U')
                out->uses.emplace_back(sourceOf[object], m[2]);
        }
        pclose(pipe);
    }
}

// The sources that still reach up a floor today (user, source that defines what it
// uses), to be taken off as they go.
const std::vector<std::pair<std::string, std::string>> kStandingReaches = {
};

TEST(IncludeLayers, NoFloorReachesASymbolDefinedAboveIt)
{
    const fs::path root = RUNNER_CORE_OBJECTS;
    if (!fs::is_directory(root)) GTEST_SKIP() << "no object files at " << root.string();
    std::vector<std::pair<std::string, std::string>> objects; // (object file, source under src/)
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".o") continue;
        std::string source = fs::relative(entry.path(), root).generic_string();
        source.resize(source.size() - 2);
        if (fs::is_regular_file(kSrc / source)) objects.emplace_back(entry.path().string(), source);
    }
    ASSERT_GT(objects.size(), 100u);
    Symbols s;
    ReadSymbols(objects, true, &s);
    ReadSymbols(objects, false, &s);
    ASSERT_FALSE(s.definedBy.empty());
    std::set<std::string> bad;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& [source, symbol] : s.uses)
    {
        const auto d = s.definedBy.find(symbol);
        if (d == s.definedBy.end()) continue;
        const int from = FloorOf(source), to = FloorOf(d->second);
        if (!from || to <= from) continue;
        const std::pair<std::string, std::string> key{source, d->second};
        seen.insert(key);
        if (std::find(kStandingReaches.begin(), kStandingReaches.end(), key) == kStandingReaches.end())
            bad.insert(source + " uses " + symbol + " of " + d->second);
    }
    EXPECT_TRUE(bad.empty()) << "symbols reached up a floor:" << Lines(std::vector<std::string>(bad.begin(), bad.end()));
    std::vector<std::string> gone;
    for (const auto& key : kStandingReaches)
        if (!seen.count(key)) gone.push_back(key.first + " -> " + key.second);
    EXPECT_TRUE(gone.empty()) << "no longer reached: take these off the standing list" << Lines(gone);
}

// Inside the VM floor the object base (values, strings, arrays, structs, methods,
// properties, the collector, the builtin registry, errors) stands below the
// interpreter (the VM_ files and the exceptions' unwinding): what it needs of the
// running interpreter comes through tables the interpreter fills, never through an
// include or a symbol of the interpreter's own. The instruction set (VM_Opcodes.h)
// and the instance lookups (VM_Instances) are plain declarations both share.
bool InInterpreter(const std::string& path)
{
    if (!Under(path, "Files/Code")) return false;
    const std::string name = fs::path(path).stem().string();
    if (name == "Code_Exception") return true;
    return name.rfind("VM_", 0) == 0 && name != "VM_Instances" && name != "VM_Opcodes";
}

bool InObjectBase(const std::string& path)
{
    return Under(path, "Files/Code") && !InInterpreter(path);
}

std::vector<std::pair<std::string, std::string>> CoreObjects()
{
    std::vector<std::pair<std::string, std::string>> objects; // (object file, source under src/)
    const fs::path root = RUNNER_CORE_OBJECTS;
    if (!fs::is_directory(root)) return objects;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".o") continue;
        std::string source = fs::relative(entry.path(), root).generic_string();
        source.resize(source.size() - 2);
        if (fs::is_regular_file(kSrc / source)) objects.emplace_back(entry.path().string(), source);
    }
    return objects;
}

// Every use by a source `low` accepts of a symbol defined by a source `high` accepts.
std::vector<std::string> Reaches(bool (*low)(const std::string&), bool (*high)(const std::string&))
{
    std::vector<std::pair<std::string, std::string>> objects;
    for (const auto& o : CoreObjects())
        if (low(o.second) || high(o.second)) objects.push_back(o);
    Symbols s;
    ReadSymbols(objects, true, &s);
    ReadSymbols(objects, false, &s);
    std::set<std::string> bad;
    for (const auto& [source, symbol] : s.uses)
    {
        const auto d = s.definedBy.find(symbol);
        if (d != s.definedBy.end() && low(source) && high(d->second))
            bad.insert(source + " uses " + symbol + " of " + d->second);
    }
    return std::vector<std::string>(bad.begin(), bad.end());
}

TEST(IncludeLayers, TheObjectBaseStandsBelowTheInterpreter)
{
    std::vector<std::string> up;
    for (const Include& i : AllIncludes())
        if (InObjectBase(i.file) && InInterpreter(i.target))
            up.push_back(i.file + ":" + std::to_string(i.line) + " includes " + i.target);
    EXPECT_TRUE(up.empty()) << Lines(up);
    if (!fs::is_directory(RUNNER_CORE_OBJECTS)) GTEST_SKIP() << "no object files at " << RUNNER_CORE_OBJECTS;
    const std::vector<std::string> reached = Reaches(InObjectBase, InInterpreter);
    EXPECT_TRUE(reached.empty()) << "the object base reaches into the interpreter:" << Lines(reached);
}

// Inside the audio library the device layer (VXOpenAL: sources, buffers, the
// mixer, the devices) stands below the audio layer (the other Audio_ files) and
// calls nothing of it: what it needs of that layer it declares itself
// (VXOpenAL/ALlayer.h). Both stand on the library's base: the host hooks, the
// sample buffers and the small utilities, which use neither.
bool InAudioBase(const std::string& path)
{
    static const std::set<std::string> base = {"VXAL/src/VXAL.h", "VXAL/src/Audio_Hooks",
                                               "VXAL/src/Audio_Buffer", "VXAL/src/Audio_Utils"};
    const std::string stem = (fs::path(path).parent_path() / fs::path(path).stem()).generic_string();
    return base.count(path) || base.count(stem);
}

bool InDeviceLayer(const std::string& path)
{
    return Under(path, "VXAL/src/VXOpenAL");
}

bool InAudioLayer(const std::string& path)
{
    return Under(path, "VXAL/src") && !InDeviceLayer(path) && !InAudioBase(path);
}

bool AboveAudioBase(const std::string& path)
{
    return InDeviceLayer(path) || InAudioLayer(path);
}

TEST(IncludeLayers, TheAudioDeviceLayerStandsBelowTheAudioLayer)
{
    std::vector<std::string> up;
    for (const Include& i : AllIncludes())
        if ((InDeviceLayer(i.file) && InAudioLayer(i.target)) ||
            (InAudioBase(i.file) && AboveAudioBase(i.target)))
            up.push_back(i.file + ":" + std::to_string(i.line) + " includes " + i.target);
    EXPECT_TRUE(up.empty()) << Lines(up);
    if (!fs::is_directory(RUNNER_CORE_OBJECTS)) GTEST_SKIP() << "no object files at " << RUNNER_CORE_OBJECTS;
    const std::vector<std::string> device = Reaches(InDeviceLayer, InAudioLayer);
    EXPECT_TRUE(device.empty()) << "the device layer reaches into the audio layer:" << Lines(device);
    const std::vector<std::string> base = Reaches(InAudioBase, AboveAudioBase);
    EXPECT_TRUE(base.empty()) << "the library's base reaches above it:" << Lines(base);
}
} // namespace
