// An extension function's class-path call: four numbers converted to a method's
// double parameters, the method found by selector and run, its double result
// converted back; beside it the same work as a builtin through the registry. And
// text_render's make of a 200-character text wrapped at 300 pixels.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Extensions/TextRender.h"
#include "Host/Host_ExtensionBridge.h"
#include "Host/Host_Paths.h"

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace
{
// Reads val from each argument without checking its type, so callers must pass numbers. It does
// the same sum as BenchClass's method, which makes the two call paths comparable.
void Add4(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i)
        sum += args[i].val;
    result = RValue_Real(sum);
}

void Setup()
{
    // Every benchmark here calls Setup, but classes and the builtin must be registered only once
    // per process.
    static bool done = false;
    if (done) return;
    done = true;
    ExtClass c;
    c.name = "BenchClass";
    c.make = [] { return std::make_unique<ExtObject>(); };
    // The selector has one colon per argument, and callers use just the part before the first one,
    // "add", with a count of 4. The five d's cover four double arguments and the double result.
    c.methods = {{"add:b:c:d:", "ddddd", [](ExtObject&, const std::vector<ExtValue>& a)
                  {
                      ExtValue v;
                      v.d = a[0].d + a[1].d + a[2].d + a[3].d;
                      return v;
                  }}};
    ExtensionClass_Register(c);
    TextRender_Register();
    // Static, so the pointer passed on the next line stays valid for the rest of the run.
    static const std::string cache = (std::filesystem::temp_directory_path() / "bench-text-render/").string();
    HostPaths_SetCacheDirectory(cache.c_str());
    SetupExtensions(
        [](const char* key, std::string* value)
        {
            // Stands in for a game's extension settings: two classes, BenchClass as number 0, and
            // text_render as the answer to any other key, including the one for class 1.
            const std::string k = key;
            *value = k == "VXNumExtensionClasses" ? "2" : k == "VXExtensionClass0" ? "BenchClass" : "text_render";
            return true;
        },
        "");
    Function_Add("bench_add4", Add4, 4, false);
}

void BM_ClassPathCall4(benchmark::State& state)
{
    Setup();
    const double numbers[4] = {1, 2, 3, 4};
    // Kind 0 marks a number, so all four arguments come from numbers and the strings pointer can
    // be null.
    const int32_t kinds[4] = {0, 0, 0, 0};
    double out = 0;
    const char* text = nullptr;
    for (auto _ : state)
    {
        ExtensionBridge_Call("BenchClass", "add", 0, 4, nullptr, numbers, kinds, &out, &text);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ClassPathCall4)->Unit(benchmark::kNanosecond);

void BM_BuiltinCall4(benchmark::State& state)
{
    Setup();
    int32_t id = -1;
    // The name is resolved outside the loop, so the timing covers only the call through the
    // function pointer.
    Function_Find("bench_add4", &id);
    BuiltinFunction* f = Function_Get(id);
    RValue args[4] = {RValue_Real(1), RValue_Real(2), RValue_Real(3), RValue_Real(4)};
    RValue result = RValue_Real(0);
    for (auto _ : state)
    {
        f->routine(result, nullptr, nullptr, 4, args);
        double v = result.val;
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_BuiltinCall4)->Unit(benchmark::kNanosecond);
void BM_TextRenderMake200(benchmark::State& state)
{
    Setup();
    // The text has no spaces, so wrapping finds no word boundary to break at.
    const std::string text(200, 'x');
    const char* strings[4] = {text.c_str(), nullptr, nullptr, nullptr};
    // Arguments are matched by position across the three arrays. Kind 1 takes argument 0 from
    // strings, which leaves numbers[0] as a filler; the last number, 300, is the wrap width.
    const double numbers[4] = {0, 24, 0, 300};
    const int32_t kinds[4] = {1, 0, 0, 0};
    double out = 0;
    const char* path = nullptr;
    // Create runs once, untimed, and hands over the text and its settings. The make call in the
    // loop has no arguments and works from what create left behind.
    ExtensionBridge_Call("text_render", "TextRender_create", 0, 4, strings, numbers, kinds, &out, &path);
    for (auto _ : state)
    {
        ExtensionBridge_Call("text_render", "TextRender_make", 0, 0, nullptr, nullptr, nullptr, &out, &path);
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_TextRenderMake200)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
