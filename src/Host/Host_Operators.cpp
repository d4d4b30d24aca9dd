// The global allocation operators, routed to the memory manager.
//
// Every operator new of the process (the linked libraries' included) takes a
// zero-filled block from the MemoryManager; operator delete gives it back. An
// allocation never throws: on failure the manager reports the out-of-memory (as a
// shown runtime error on the main thread, printed on others) and
// the operator returns null, so the program is compiled with -fcheck-new and a
// new-expression tests the result before it constructs anything.
//
// Options: this file is compiled with RUNNER_ROUTE_OPERATORS only into the
// runner program. Everywhere else (the library as the tests and tools link it,
// the sanitizer builds) it is empty: replacing the operators there would hide
// AddressSanitizer's new/delete checks and let the test framework's own
// allocations move the manager's figures, which the tests measure directly.
#ifdef RUNNER_ROUTE_OPERATORS
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <new>

void* operator new(std::size_t size)
{
    return MemoryManager_OperatorNew(size);
}
void* operator new[](std::size_t size)
{
    return MemoryManager_OperatorNew(size);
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
    return MemoryManager_OperatorNewAligned(size, (size_t)a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return MemoryManager_OperatorNewAligned(size, (size_t)a);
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
