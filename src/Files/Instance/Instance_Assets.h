// What an instance asks of the sprite and the path it names: the sprite's frame
// count (image_number and the image index wrap), its skeleton's frame count and
// the release of its skeleton state, the path's length and a point along it. The
// sprites and paths sit on the world's floor above, so each fills in its entries
// before main
// (Files/Sprite/Sprite_Main.cpp, Files/Sprite/Sprite_SkeletonInstance.cpp,
// Files/Path/Path_Main.cpp); an empty entry reads as an asset that does not exist.
#pragma once
#include <cstdint>

class CInstance;

struct InstanceAssets
{
    // The sprite's frames; 0 when there is no such sprite or it has none.
    int32_t (*spriteFrames)(int32_t sprite) = nullptr;
    // Whether the sprite is timed by its own sequence whose sprite-frames track has
    // keyframes, and the position of the first.
    bool (*sequenceStart)(int32_t sprite, float* position) = nullptr;
    // Frees the instance's skeleton state; null is ignored. Only the skeleton
    // sprites make one, so with this empty there is none to free.
    void (*releaseSkeleton)(void* state) = nullptr;
    // The frames of the current animation of the instance's skeleton (made when its
    // sprite is a skeleton sprite and it has none yet); -1 when the sprite is none
    // (a skeleton left from one is dropped).
    float (*skeletonFrames)(CInstance* inst) = nullptr;
    // The skeleton's own last frame scaled with the image index.
    void (*scaleSkeletonFrame)(void* state, float ratio) = nullptr;
    // The path's length; negative when there is no such path.
    float (*pathLength)(int32_t path) = nullptr;
    // The point and its speed at fraction pos of the path; untouched when there is
    // no such path.
    void (*pathPoint)(int32_t path, float pos, float* x, float* y, float* speed) = nullptr;
};
extern InstanceAssets g_InstanceAssets;
