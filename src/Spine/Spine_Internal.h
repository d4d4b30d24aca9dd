// What the runtime's own files share: allocation through the MemoryManager.
#pragma once
#include "Platform/MemoryManager.h"
#include "Spine/Spine.h"

#include <new>

template <typename T> T* SpNewAt(const char* file, int line)
{
    void* p = MemoryManager::Alloc(sizeof(T), file, line, true);
    return p ? new (p) T() : nullptr;
}

// Zero-filled; null for a count below 0 or past what one block can hold.
template <typename T> T* SpAllocArrayAt(long long count, const char* file, int line)
{
    if (count < 0 || (unsigned long long)count > MemoryManager::MAX_REQUEST / sizeof(T)) return nullptr;
    size_t bytes = (size_t)count * sizeof(T);
    return (T*)MemoryManager::Alloc(bytes ? bytes : 1, file, line, true);
}

inline void SpFree(void* p)
{
    if (p) MemoryManager::Free(p);
}

#define SP_NEW(T) SpNewAt<T>(__FILE__, __LINE__)
#define SP_ALLOC(T, n) SpAllocArrayAt<T>((long long)(n), __FILE__, __LINE__)

void SpTimeline_Dispose(SpTimeline* timeline);
void SpAnimation_Dispose(SpAnimation* animation);
