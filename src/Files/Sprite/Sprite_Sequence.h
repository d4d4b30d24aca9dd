// A sprite timed by a sequence of its own. The sprite keeps the sequence as a plain
// script object (roots it for the collector, deletes it without one); reading it and
// asking it for a frame is the sequences' business, on the world's floor above, so
// Files/Sequence/Sequence_Main.cpp fills this in before main. Left empty a sprite
// keeps no sequence and shows its image index.
#pragma once
#include <cstdint>

class CScriptObject;

struct SpriteSequences
{
    // The sequence whose record starts at offset, and its origin; null when the
    // record does not fit the archive.
    CScriptObject* (*load)(uint32_t offset, const uint8_t* archive, uint32_t size, float* xOrigin,
                           float* yOrigin) = nullptr;
    // The frame position the sequence shows at an image index (-1 for none).
    float (*frameAt)(const CScriptObject* sequence, float imageIndex) = nullptr;
};
extern SpriteSequences g_SpriteSequences;
