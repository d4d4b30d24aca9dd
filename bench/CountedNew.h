// The global operator new and delete of a benchmark program that reports the
// allocations of a step: g_news counts the calls of operator new. Include it in
// one file of the program only (it replaces the global operators).
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long> g_news{0};

// Out of line: inlined into a delete of the standard library, free would be
// taken for the wrong partner of operator new.
[[gnu::noinline]] void ReleaseBlock(void* p) noexcept
{
    std::free(p);
}
} // namespace

void* operator new(size_t size)
{
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    ReleaseBlock(p);
}
void operator delete(void* p, size_t) noexcept
{
    ReleaseBlock(p);
}
