// The global allocation operators, routed to the memory manager.
//
// Every operator new of the process (the linked libraries' included) takes a
// zero-filled block from the MemoryManager; operator delete gives it back. The
// nothrow forms report a refusal (a shown runtime error on the main thread,
// printed on others) and return null, which their callers test. The throwing
// forms never hand the standard library a null (a container would write through
// it): a refusal throws std::bad_alloc, which the builtin boundary turns into the
// script error "Memory allocation failed: ..." and the top level into the fatal
// report and the game's end (status 1). One that escapes where no catch can take
// it (a worker thread, a noexcept function, a C library's callback) ends the
// process here, with the report and status 1, never a signal.
//
// Options: this file is compiled with RUNNER_ROUTE_OPERATORS only into the
// runner program. Everywhere else (the library as the tests and tools link it,
// the sanitizer builds) it is empty: replacing the operators there would hide
// AddressSanitizer's new/delete checks and let the test framework's own
// allocations move the manager's figures, which the tests measure directly.
#ifdef RUNNER_ROUTE_OPERATORS
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <unistd.h>

namespace
{
[[noreturn]] void Refused()
{
    throw std::bad_alloc();
}

// The last stop of an exception nothing caught: a refused allocation ends the
// process with the runner's report (written without allocating), anything else
// as the library would.
[[noreturn]] void OnTerminate()
{
    if (std::exception_ptr e = std::current_exception())
    {
        try
        {
            std::rethrow_exception(e);
        }
        catch (const std::bad_alloc&)
        {
            char line[128];
            const int n = snprintf(line, sizeof line, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                                   (unsigned long long)MemoryManager::RefusedOperatorSize());
            if (n > 0 && write(1, line, (size_t)n) < 0) {}
            _exit(1);
        }
        catch (...)
        {
        }
    }
    abort();
}
[[maybe_unused]] const bool s_terminateSet = (std::set_terminate(OnTerminate), true);
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = MemoryManager_OperatorNewOrNull(size)) return p;
    Refused();
}
void* operator new[](std::size_t size)
{
    if (void* p = MemoryManager_OperatorNewOrNull(size)) return p;
    Refused();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return MemoryManager_OperatorNew(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return MemoryManager_OperatorNew(size);
}
void* operator new(std::size_t size, std::align_val_t a)
{
    if (void* p = MemoryManager_OperatorNewAlignedOrNull(size, (size_t)a)) return p;
    Refused();
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    if (void* p = MemoryManager_OperatorNewAlignedOrNull(size, (size_t)a)) return p;
    Refused();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return MemoryManager_OperatorNewAligned(size, (size_t)a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return MemoryManager_OperatorNewAligned(size, (size_t)a);
}

void operator delete(void* p) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete[](void* p) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete(void* p, std::size_t) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, std::size_t) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    MemoryManager::Free(p, false);
}
#endif
