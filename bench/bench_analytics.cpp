// An analytics event of 10 parameters from the script's class-path call to its
// line in the spool: the bridge's conversion, the parameter list split, the
// record's JSON and the append to the save area's file (no collector is named, so
// nothing is sent).
#include "Extensions/Analytics.h"
#include "Extensions/LF_Firebase.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Paths.h"

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace
{
void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    static const std::string save = (std::filesystem::temp_directory_path() / "bench-analytics/").string();
    std::filesystem::create_directories(save);
    HostPaths_SetSaveDirectory(save.c_str());
    LF_Firebase_Register();
    SetupExtensions(
        [](const char* key, std::string* value)
        {
            *value = std::string(key) == "VXNumExtensionClasses" ? "1" : "LF_Firebase";
            return true;
        },
        "");
}

void BM_AnalyticsEvent10Params(benchmark::State& state)
{
    Setup();
    const char* strings[2] = {"level_complete", "level,12,mode,hard,score,48210,time,93.5,coins,17,lives,2,"
                                                "boss,dragon,weapon,bow,hint_used,0,difficulty,3"};
    const double numbers[2] = {0, 0};
    const int32_t kinds[2] = {1, 1};
    double out = 0;
    const char* text = nullptr;
    int64_t n = 0;
    for (auto _ : state)
    {
        ExtensionBridge_Call("LF_Firebase", "FireBase_AnalyticsEvent_ext", 0, 2, strings, numbers, kinds,
                             &out, &text);
        if (++n % 4096 == 0)
        {
            // The spool stays small, as the collector would keep it.
            state.PauseTiming();
            std::filesystem::remove(Analytics_SpoolPath());
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove(Analytics_SpoolPath());
}
BENCHMARK(BM_AnalyticsEvent10Params)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
