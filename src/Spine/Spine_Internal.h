// What the runtime's own files share: allocation through the MemoryManager.
#pragma once
#include "Platform/MemoryManager.h"
#include "Spine/Spine.h"

#include <new>
#include <utility>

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
// Sorts what the animation's timelines pose into its property index.
bool SpAnimation_IndexProperties(SpAnimation* animation);

constexpr float kSpPi = 3.14159265358979323846f;
constexpr float kSpDegRad = kSpPi / 180.0f;
constexpr float kSpRadDeg = 180.0f / kSpPi;

// The skeleton's y scale as the world transform uses it: negated y-down.
inline float SpSkeleton_ScaleY(const SpSkeleton* s) { return Spine_GetYDown() ? -s->scaleY : s->scaleY; }

// A noScale bone's axes: its parent's direction at the rotation, of length 1, and the
// y axis at right angles (mirrored as the mode says).
void SpBone_NoScaleAxes(const SpBone* bone, float rotation, float* za, float* zb, float* zc, float* zd);
// Floats of a slot's deform for the attachment: x, y per vertex, or per bone
// influence of a weighted one.
int SpVertexAttachment_DeformLength(const SpVertexAttachment* attachment);
bool SpSlot_ReserveDeform(SpSlot* slot, int count);

void SpIkConstraint_Update(SpIkConstraint* constraint);
void SpTransformConstraint_Update(SpTransformConstraint* constraint);
void SpPathConstraint_Update(SpPathConstraint* constraint);
void SpPhysicsConstraint_Update(SpPhysicsConstraint* constraint, int physics); // SpPhysics
