// The remote content downloader: 200 files of 64 KiB fetched by its eight
// workers from the content server on loopback (HTTPS, a fresh connection per
// file, each verified by SHA-256 before it is renamed into place), in files and
// bytes a second; and a group check over a manifest of 10,000 entries.
#include "Extensions/ContentServer.h"
#include "Extensions/Publisher_Net.h"
#include "Host/Host_Clock.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Glue.h"
#include "Host/Host_Http.h"
#include "Host/Host_Paths.h"
#include "Platform/Console.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace
{
namespace fs = std::filesystem;

// The digest as hex text, used both as the file's name on the server and as the "h" value of its
// manifest entry, so the two must come from the same bytes.
std::string Sha(const std::string& bytes)
{
    std::string hex;
    HostDigest_Sha256(bytes.data(), bytes.size(), &hex);
    return hex;
}

// A private bundle and save directory for one benchmark, undone by the destructor. The post tap
// holds the address of posts, so a Place must stay where it was built.
struct Place
{
    fs::path dir;
    std::vector<PublisherEntries> posts;
    explicit Place(const std::string& name)
    {
        // The process id and the name keep runs side by side apart; what an earlier run left under
        // the same path is removed first.
        dir = fs::temp_directory_path() / ("runner-bench-content-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir / "games");
        fs::create_directories(dir / "save");
        HostPaths_SetSaveDirectory((dir / "save").string().c_str());
        HostPaths_SetBundleDirectory(dir.string().c_str());
        // The reloads come after the paths are set, so that they work with the new directories.
        HostUserDefaults_Reload();
        HostAppConfig_Reload();
        PublisherNet_TapPosts(&posts);
        g_ReleaseConsoleOutput.silent = true;
    }
    ~Place()
    {
        // The bridge is reset while the directories still exist, and the tap is removed before
        // posts is destroyed.
        ExtensionBridge_Reset();
        PublisherNet_TapPosts(nullptr);
        HostPaths_Reset();
        // With an error code, remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Kept apart from the constructor so that a benchmark can write its manifests first, and so
    // that the download can register again after each bridge reset.
    void Make()
    {
        PublisherNet_Register();
        SetupExtensions(
            [](const char* key, std::string* value)
            {
                if (!strcmp(key, "VXNumExtensionClasses"))
                    *value = "1";
                else if (!strcmp(key, "VXExtensionClass0"))
                    *value = "lf_rmc";
                else
                    return false;
                return true;
            },
            "");
    }
    // Calls a method with one string, or with none when arg is null. The returned text is copied
    // into a string, and a null text becomes an empty one.
    std::string Call(const char* method, const char* arg)
    {
        const char* strings[] = {arg};
        const double numbers[] = {0};
        const int32_t kinds[] = {1};
        double number = 0;
        const char* text = nullptr;
        ExtensionBridge_Call("lf_rmc", method, 0, arg ? 1 : 0, strings, numbers, kinds, &number, &text);
        return text ? text : "";
    }
};

void BM_RemoteAssetsDownload(benchmark::State& state)
{
    publisher::ContentServer server;
    if (!server.Start())
    {
        state.SkipWithError("the content server did not start");
        return;
    }
    Place place("download");
    HostHttp_Open(server.ca);
    constexpr int kFiles = 200;
    constexpr size_t kSize = 64 << 10;
    std::string files;
    for (int i = 0; i < kFiles; ++i)
    {
        std::string bytes(kSize, (char)('a' + i % 26));
        // The fill letter repeats every 26 files, so files 0 and 26 would be identical. Writing
        // the index over the first bytes gives each its own hash and its own path on the server.
        memcpy(bytes.data(), &i, sizeof i);
        const std::string h = Sha(bytes);
        server.Put("/s/proj/content/" + h, bytes);
        files += (i ? "," : "") + ("\"f/" + std::to_string(i) + "\":{\"h\":\"" + h +
                                   "\",\"s\":" + std::to_string(kSize) + "}");
    }
    // The stream is a temporary, closed at the end of the statement, so the manifest is complete
    // on disk before the extension is set up.
    std::ofstream(place.dir / "games" / "rasc_config.json")
        << "{\"id\":\"b\",\"project\":\"proj\",\"time\":0,\"files\":{" << files << "}}";
    for (auto _ : state)
    {
        // Untimed: each iteration starts from a reset bridge and an empty save directory, then
        // registers and names the server again.
        state.PauseTiming();
        ExtensionBridge_Reset();
        fs::remove_all(place.dir / "save");
        fs::create_directories(place.dir / "save");
        // A "complete" left from the previous iteration would end the wait below at once.
        place.posts.clear();
        place.Make();
        place.Call("remote_assets_set_servers", (server.Host() + "/s").c_str());
        state.ResumeTiming();
        place.Call("remote_assets_download", "f/");
        bool ended = false;
        while (!ended)
        {
            // The download runs in the background while this loop pumps the queue and looks
            // through the posts so far for a final status. Error and cancel end the wait as well
            // as complete.
            HostQueue_Pump();
            for (const auto& p : place.posts)
                for (const auto& [k, v] : p)
                    ended = ended || (k == "status" && (v == "complete" || v == "error" || v == "cancel"));
            // Leaves the core to the workers between polls; the end is noticed up to about one
            // sleep late, which is small beside 200 transfers.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    state.counters["files/s"] =
        benchmark::Counter((double)kFiles * (double)state.iterations(), benchmark::Counter::kIsRate);
    // 200 files of 65,536 bytes are 13.1 MB an iteration, in decimal megabytes.
    state.counters["MB/s"] = benchmark::Counter((double)kFiles * kSize * (double)state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
    HostHttp_Close();
    server.Stop();
}
// Wall time is used because the transfers happen on other threads, whose work this thread's CPU
// time would miss.
BENCHMARK(BM_RemoteAssetsDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RemoteAssetsCheck(benchmark::State& state)
{
    Place place("check");
    std::string files, local;
    for (int i = 0; i < 10000; ++i)
    {
        const std::string h = Sha(std::to_string(i));
        const std::string entry = "\"group" + std::to_string(i % 10) + "/file" + std::to_string(i) +
                                  "\":{\"h\":\"" + h + "\",\"s\":" + std::to_string(1000 + i) + "}";
        files += (i ? "," : "") + entry;
        // The local manifest lists the odd entries only. The group number is i % 10, which has the
        // parity of i, so group1 and group3 are wholly listed and group2 not at all; the check
        // meets both cases.
        if (i % 2) local += (local.empty() ? "" : ",") + entry;
    }
    std::ofstream(place.dir / "games" / "rasc_config.json")
        << "{\"id\":\"b\",\"project\":\"proj\",\"time\":0,\"files\":{" << files << "}}";
    std::ofstream(place.dir / "save" / "rasc_local.json") << "{\"id\":\"b\",\"files\":{" << local << "}}";
    place.Make();
    for (auto _ : state)
        benchmark::DoNotOptimize(place.Call("remote_assets_check", "group1,group2,group3"));
    // Counts all 10,000 entries of the manifest, although the three groups asked for hold 3,000 of
    // them.
    state.counters["entries/s"] =
        benchmark::Counter(10000.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemoteAssetsCheck)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
