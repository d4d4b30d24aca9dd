// Text to number and value text throughput, reported as items per second.
//
// Parse: String_ParseNumber and String_ParseInt64 over a spread of texts in a
// fixed order from a fixed seed: small integers, money-like fractions, exponent
// forms, 17-digit round-trip texts of raw doubles, and the "0x" and "0b" forms
// with '_' groups. The C library's strtod over the decimal texts runs beside
// them as a yardstick.
//
// Value text: RValue_AppendString into a reused text buffer, for numbers alone
// (integers and "%.2f" fractions) and for a mix of every printable kind,
// including a small array of strings and numbers.
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Text.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Both sets are built on the first call, whichever is asked for, and never change afterwards, so
// the returned references stay valid between benchmarks. The size of all doubles as the index that
// picks the next text's form: the six forms come in strict rotation, and 4096 texts leave 2732 in
// decimal.
const std::vector<std::string>& Texts(bool decimalOnly)
{
    static std::vector<std::string> all, decimal;
    if (all.empty())
    {
        std::mt19937_64 gen(20240611);
        char buf[64];
        while (all.size() < 4096)
        {
            switch (all.size() % 6)
            {
            // The remainder is cast to int before the subtraction; in unsigned 64-bit arithmetic a
            // small remainder would wrap instead of going negative. The range is -50000 to 49999.
            case 0: snprintf(buf, sizeof buf, "%d", (int)(gen() % 100000) - 50000); break;
            case 1: snprintf(buf, sizeof buf, "%.2f", (double)(gen() % 1000000) / 100.0); break;
            case 2:
                snprintf(buf, sizeof buf, "%.6e",
                         std::ldexp((double)(gen() % 1000000), (int)(gen() % 80) - 40));
                break;
            case 3:
            {
                uint64_t b = gen();
                // An exponent field of all ones means infinity or NaN, which would print as a word
                // and not as digits. Clearing bit 62 turns 0x7FF into 0x3FF, a finite value of
                // magnitude 1 up to 2.
                if (((b >> 52) & 0x7FF) == 0x7FF) b &= ~(1ull << 62);
                double d;
                memcpy(&d, &b, sizeof d);
                snprintf(buf, sizeof buf, "%.17g", d);
                break;
            }
            case 4:
                // The low group is padded to four digits, so 0x1F and 0xA0 give "0x1F_00A0".
                snprintf(buf, sizeof buf, "0x%X_%04X", (unsigned)(gen() & 0xFFFF),
                         (unsigned)(gen() & 0xFFFF));
                break;
            default:
            {
                unsigned v = (unsigned)(gen() & 0xFF);
                // snprintf returns 2 here, so p starts just after the prefix. The digits go from
                // the high bit down with the separator after bit 4: 0xA5 becomes "0b1010_0101".
                char* p = buf + snprintf(buf, sizeof buf, "0b");
                for (int i = 7; i >= 0; --i)
                {
                    *p++ = (char)('0' + ((v >> i) & 1));
                    if (i == 4) *p++ = '_';
                }
                *p = 0;
            }
            }
            all.push_back(buf);
            // The size has already grown by one here, so remainders 5 and 0 are the hexadecimal
            // and binary texts just added (cases 4 and 5).
            if (all.size() % 6 != 5 && all.size() % 6 != 0) decimal.push_back(buf);
        }
    }
    return decimalOnly ? decimal : all;
}

void BM_ParseNumber(benchmark::State& state)
{
    const std::vector<std::string>& texts = Texts(false);
    size_t i = 0;
    for (auto _ : state)
    {
        double d;
        bool ok = String_ParseNumber(texts[i].c_str(), &d);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(d);
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseNumber);

void BM_ParseInt64(benchmark::State& state)
{
    const std::vector<std::string>& texts = Texts(false);
    size_t i = 0;
    for (auto _ : state)
    {
        int64_t v;
        // Fractions and exponent forms are in this set too. The result is kept but not checked, so
        // a refused text would count as an item like any other.
        bool ok = String_ParseInt64(texts[i].c_str(), &v);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(v);
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInt64);

// Yardstick: the C library over the decimal texts only.
void BM_Strtod(benchmark::State& state)
{
    // strtod would stop at the '_' of a grouped text, so those forms are left out. Its items per
    // second therefore cover a different mix from the two parsers above.
    const std::vector<std::string>& texts = Texts(true);
    size_t i = 0;
    for (auto _ : state)
    {
        char* end;
        double d = strtod(texts[i].c_str(), &end);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(end);
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Strtod);

std::vector<RValue> NumberValues()
{
    std::vector<RValue> v;
    std::mt19937_64 gen(99);
    // Odd entries are whole numbers from -50000 to 49999. Even ones are hundredths plus 0.001,
    // which keeps them from ever being whole: 12.00 becomes 12.001.
    for (int i = 0; i < 4096; ++i)
        v.push_back(RValue_Real(i % 2 ? (double)(int64_t)(gen() % 100000) - 50000.0
                                      : (double)(gen() % 1000000) / 100.0 + 0.001));
    return v;
}

std::vector<RValue> MixedValues()
{
    std::vector<RValue> v;
    std::mt19937_64 gen(5);
    RefArray* a = RefArray_Create();
    RefArray_Reserve(a, 4);
    // The items are filled in directly, not appended, so the length is set by hand to match the
    // four reserved slots.
    a->length = 4;
    RValue_MakeString(&a->items[0], "sword");
    a->items[1] = RValue_Real(12);
    RValue_MakeString(&a->items[2], "shield");
    a->items[3] = RValue_Real(3.5);
    for (int i = 0; i < 4096; ++i)
    {
        RValue x;
        // The last three cases set only the kind and one payload member, so the rest must be
        // cleared first.
        x.flags = 0;
        x.v64 = 0;
        switch (i % 6)
        {
        case 0: x = RValue_Real((double)(gen() % 1000)); break;
        case 1: x = RValue_Real((double)(gen() % 100000) / 100.0); break;
        case 2: RValue_MakeString(&x, "player_one"); break;
        case 3:
            x.kind = RVK_Int32;
            x.v32 = (int32_t)(gen() % 2000000) - 1000000;
            break;
        case 4:
            x.kind = RVK_Ref;
            x.v64 = Ref_Make(0x2000002, (int32_t)(gen() % 100));
            break;
        // Every array value points at the same four-item array, and its whole text counts as a
        // single item in the reported rate.
        default: x.kind = RVK_Array; x.pArr = a;
        }
        v.push_back(x);
    }
    return v;
}

void RunValueText(benchmark::State& state, const std::vector<RValue>& values)
{
    TextBuffer tb;
    TextBuffer_Init(&tb, 256);
    size_t i = 0;
    for (auto _ : state)
    {
        // Rewinding to tb.block, read afresh each time, keeps the text to one value and stays
        // right should an append have replaced the block.
        tb.cursor = tb.block;
        *tb.cursor = 0;
        RValue_AppendString(&tb, &values[i]);
        benchmark::DoNotOptimize(tb.block);
        if (++i == values.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    TextBuffer_Free(&tb);
}

void BM_ValueTextNumbers(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count; the
    // static builds the values once, outside the timed loop.
    static const std::vector<RValue> values = NumberValues();
    RunValueText(state, values);
}
BENCHMARK(BM_ValueTextNumbers);

void BM_ValueTextMixed(benchmark::State& state)
{
    static const std::vector<RValue> values = MixedValues();
    RunValueText(state, values);
}
BENCHMARK(BM_ValueTextMixed);
} // namespace

BENCHMARK_MAIN();
