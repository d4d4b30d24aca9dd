// Buffer figures (MB/s through SetBytesProcessed): typed writes and reads of
// u8, u32, f64 and strings into a 1 MiB fixed buffer (alignment 1 and 4), a
// grow buffer filled from empty, buffer_copy between two 1 MiB buffers (fixed
// and across a wrap destination), and zlib compress and decompress of 1 MiB of
// mildly repetitive bytes.
#include "Files/Buffer/IBuffer.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
constexpr int32_t SIZE = 1 << 20;

// Each pass rewinds, then writes until Write returns something other than 0, which a fixed buffer
// does once the next value no longer fits. A pass of u32 at alignment 1 is 262,144 writes
// (1,048,576 / 4), and one of f64 at alignment 8 is 131,072.
void BM_TypedWrite(benchmark::State& state)
{
    int32_t type = (int32_t)state.range(0);
    int32_t alignment = (int32_t)state.range(1);
    IBuffer b;
    b.Allocate(SIZE, eBuffer_Fixed, alignment);
    RValue v = RValue_Real(123.0);
    int32_t n = Buffer_TypeSize(type);
    int64_t count = 0;
    for (auto _ : state)
    {
        // Without the rewind, the second pass would start at the full end and count nothing.
        b.Seek(eBuffer_SeekStart, 0);
        while (b.Write(type, &v) == 0)
            ++count;
    }
    // Only successful writes are counted, at the type's own size, so the refused write that ends
    // each pass adds time but no bytes.
    state.SetBytesProcessed(count * n);
}
BENCHMARK(BM_TypedWrite)
    ->Args({eBuffer_U8, 1})
    ->Args({eBuffer_U32, 1})
    ->Args({eBuffer_U32, 4})
    ->Args({eBuffer_F64, 8});

void BM_TypedRead(benchmark::State& state)
{
    int32_t type = (int32_t)state.range(0);
    IBuffer b;
    b.Allocate(SIZE, eBuffer_Fixed, 1);
    int32_t n = Buffer_TypeSize(type);
    RValue out;
    int64_t count = 0;
    for (auto _ : state)
    {
        b.Seek(eBuffer_SeekStart, 0);
        while (b.Read(type, &out) == 0)
            ++count;
    }
    state.SetBytesProcessed(count * n);
}
BENCHMARK(BM_TypedRead)->Arg(eBuffer_U8)->Arg(eBuffer_U32)->Arg(eBuffer_F64);

// The buffer never fills, so no rewind is needed. The 65,536 writes of 4 bytes make 262,144 bytes,
// about 64 trips round the buffer in each iteration.
void BM_WrapWrite(benchmark::State& state)
{
    IBuffer b;
    // 4093 is 4 * 1023 + 1, so the end of the buffer does not fall on a 4-byte boundary and the
    // wrap meets a leftover byte.
    b.Allocate(4093, eBuffer_Wrap, 4);
    RValue v = RValue_Real(7);
    for (auto _ : state)
        for (int i = 0; i < 65536; ++i)
            b.Write(eBuffer_U32, &v);
    state.SetBytesProcessed(state.iterations() * 65536 * 4);
}
BENCHMARK(BM_WrapWrite);

void BM_StringWrite(benchmark::State& state)
{
    IBuffer b;
    b.Allocate(SIZE, eBuffer_Fixed, 1);
    RValue v;
    v.flags = 0;
    RValue_MakeString(&v, "a string of thirty-two bytes....");
    int64_t count = 0;
    for (auto _ : state)
    {
        b.Seek(eBuffer_SeekStart, 0);
        while (b.Write(eBuffer_String, &v) == 0)
            ++count;
    }
    // 33 is the 32 characters of the text and its terminator.
    state.SetBytesProcessed(count * 33);
    RValue_Free(&v);
}
BENCHMARK(BM_StringWrite);

void BM_GrowFromEmpty(benchmark::State& state)
{
    RValue v = RValue_Real(1);
    for (auto _ : state)
    {
        // Constructed inside the loop, so each iteration pays for every growth step from nothing
        // and for the release at the end.
        IBuffer b;
        for (int i = 0; i < SIZE / 4; ++i)
            b.Write(eBuffer_U32, &v);
        benchmark::DoNotOptimize(b.Data());
    }
    state.SetBytesProcessed(state.iterations() * SIZE);
}
BENCHMARK(BM_GrowFromEmpty);

void BM_Copy(benchmark::State& state)
{
    IBuffer src, dst;
    src.Allocate(SIZE, eBuffer_Fixed, 1);
    // No write has filled the source, so its used size is set by hand to cover the whole block.
    src.m_UsedSize = SIZE;
    // The wrap destination holds 349,525 bytes, so a copy of 1,048,576 starting at offset 5 goes
    // round it three times and a little more.
    dst.Allocate(state.range(0) ? SIZE / 3 : SIZE, state.range(0) ? eBuffer_Wrap : eBuffer_Fixed, 1);
    for (auto _ : state)
        src.CopyTo(0, SIZE, &dst, 5, true);
    // From offset 5 the fixed destination has room for only SIZE - 5 bytes, and just those count;
    // the wrap destination takes all of them.
    state.SetBytesProcessed(state.iterations() * (state.range(0) ? SIZE : SIZE - 5));
}
BENCHMARK(BM_Copy)->Arg(0)->Arg(1);

void FillText(IBuffer& b)
{
    // The 20-character phrase repeats, with each character raised by 0, 1 or 2 depending on its
    // 4099-byte stretch. At i = 4099 the phrase gives its final space (4099 % 20 = 19) and the
    // shift is 1, so the byte is '!'.
    for (int32_t i = 0; i < SIZE; ++i)
        b.Data()[i] = (uint8_t)("the quick brown fox "[i % 20] + (i / 4099) % 3);
    b.m_UsedSize = SIZE;
}

void BM_Compress(benchmark::State& state)
{
    IBuffer b;
    b.Allocate(SIZE, eBuffer_Fixed, 1);
    FillText(b);
    for (auto _ : state)
    {
        int32_t n = 0;
        // Compress hands back a block that the caller must release with MemMgr_Free; that release
        // is part of the timed step.
        uint8_t* z = b.Compress(0, -1, &n);
        MemMgr_Free(z);
    }
    state.SetBytesProcessed(state.iterations() * SIZE);
}
BENCHMARK(BM_Compress);

void BM_Decompress(benchmark::State& state)
{
    IBuffer b;
    b.Allocate(SIZE, eBuffer_Fixed, 1);
    FillText(b);
    int32_t n = 0;
    // The input is compressed once, before the timed loop, so only the decompression is measured.
    uint8_t* z = b.Compress(0, -1, &n);
    IBuffer c;
    c.Wrap(z, n, eBuffer_Fixed, 1, true);
    c.m_UsedSize = (uint32_t)n;
    for (auto _ : state)
    {
        int32_t len = 0;
        uint8_t* out = c.Decompress(&len);
        MemMgr_Free(out);
    }
    // The rate counts the bytes that come out, not the smaller compressed input, which makes it
    // comparable with the compress figure.
    state.SetBytesProcessed(state.iterations() * SIZE);
}
BENCHMARK(BM_Decompress);
} // namespace

BENCHMARK_MAIN();
