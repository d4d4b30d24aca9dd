// Number to text throughput: Number_ToText over a spread of doubles, reported as
// numbers per second.
//
// The spread mixes what scripts print (small integers, money-like fractions),
// plain-notation magnitudes from 1e-6 to 1e21 and raw bit patterns across the
// whole exponent range (exponent notation, subnormals), in a fixed order from a
// fixed seed so runs compare. Shortest digits are what the JS-style to-string
// asks for; a fixed precision is measured beside it.
//
// Text to number joins this file as a parse benchmark when the conversion from
// text lands.
#include "Files/Code/Code_Number.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
const std::vector<double>& Spread()
{
    static const std::vector<double> values = []
    {
        std::vector<double> v;
        std::mt19937_64 gen(20240611);
        std::uniform_real_distribution<double> exp10(-6.0, 21.0);
        while (v.size() < 4096)
        {
            switch (v.size() % 4)
            {
            case 0: v.push_back((double)(int64_t)(gen() % 100000) - 50000.0); break;
            case 1: v.push_back((double)(gen() % 1000000) / 100.0); break;
            case 2: v.push_back(std::pow(10.0, exp10(gen)) * ((gen() & 1) ? 1.0 : -1.0)); break;
            default:
            {
                uint64_t b = gen();
                if (((b >> 52) & 0x7FF) == 0x7FF) b &= ~(1ull << 62); // keep it finite
                double d;
                memcpy(&d, &b, sizeof d);
                v.push_back(d);
            }
            }
        }
        return v;
    }();
    return values;
}

void RunToText(benchmark::State& state, int32_t precision)
{
    const std::vector<double>& values = Spread();
    char buffer[256];
    size_t i = 0;
    for (auto _ : state)
    {
        char* end = Number_ToText(buffer, &values[i], precision, sizeof buffer);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
        i = (i + 1) & (values.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NumberToText_Shortest(benchmark::State& state)
{
    RunToText(state, 0);
}
BENCHMARK(BM_NumberToText_Shortest);

void BM_NumberToText_Precision6(benchmark::State& state)
{
    RunToText(state, 6);
}
BENCHMARK(BM_NumberToText_Precision6);

void BM_NumberToText_Precision17(benchmark::State& state)
{
    RunToText(state, 17);
}
BENCHMARK(BM_NumberToText_Precision17);
} // namespace

BENCHMARK_MAIN();
