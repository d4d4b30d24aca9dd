// A sprite timed by a sequence of its own. The sprite keeps the sequence as a plain
// script object (roots it for the collector, deletes it without one); reading it and
// asking it for a frame is the sequences' business, on the world's floor above, so
// Files/Sequence/Sequence_Main.cpp fills this in before main. Left empty a sprite
// keeps no sequence and shows its image index.
//
// The drawers take a frame (the image index is one: the animation of instances,
// sprite elements, particles and sequence tracks turns the sprite's own position
// into it through frameAt), so a frame is never looked up twice.
#pragma once
#include <cstdint>

class CScriptObject;

// What the drivers of a sequence-timed sprite read of its sequence.
struct SpriteSequenceTiming
{
    float speed = 0;       // the playback speed
    int32_t speedType = 0; // 0 frames per second, else frames per game frame
    float length = 0;
    int32_t frameKeys = 0; // keyframes of its sprite-frames track (0: none)
    float firstKey = 0;    // the position of the first of them
};

struct SpriteSequences
{
    // The sequence whose record starts at offset, and its origin; null when the
    // record does not fit the archive.
    CScriptObject* (*load)(uint32_t offset, const uint8_t* archive, uint32_t size, float* xOrigin,
                           float* yOrigin) = nullptr;
    // The frame position (its integer part the frame) the sequence shows at a
    // position of its own timeline, brought into its range by its playback mode;
    // -1 when it has no sprite-frames track or no keyframe there.
    float (*frameAt)(const CScriptObject* sequence, float position) = nullptr;
    void (*timing)(const CScriptObject* sequence, SpriteSequenceTiming* out) = nullptr;
};
extern SpriteSequences g_SpriteSequences;
