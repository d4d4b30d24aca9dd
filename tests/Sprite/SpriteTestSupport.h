// Sprites for the mask and precise-test tests: a bit grid over a bounding box,
// written as a SPRT record (archive masks) and read back through the loader, so
// the tests hold the masks on their own side.
#pragma once
#include "Files/Sprite/Sprite_Class.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace spritetest
{
struct MaskGrid
{
    int32_t width = 1, height = 1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t xorigin = 0, yorigin = 0;
    std::vector<std::vector<uint8_t>> frames; // per frame: (right-left+1) x (bottom-top+1), row-major

    int32_t BoxW() const { return right - left + 1; }
    int32_t BoxH() const { return bottom - top + 1; }
    // The solid rule: sprite pixel (x, y) inside the box with its bit set.
    bool Solid(int32_t frame, int32_t x, int32_t y) const
    {
        if (x < left || x > right || y < top || y > bottom) return false;
        return frames[(size_t)frame][(size_t)((y - top) * BoxW() + (x - left))] != 0;
    }
};

inline MaskGrid RandomGrid(std::mt19937& rng, int32_t w, int32_t h, int32_t frames, double density)
{
    MaskGrid g;
    g.width = w;
    g.height = h;
    std::uniform_int_distribution<int32_t> ex(0, 2), ey(0, 2);
    g.left = ex(rng);
    g.top = ey(rng);
    g.right = w - 1 - ex(rng);
    g.bottom = h - 1 - ey(rng);
    g.xorigin = std::uniform_int_distribution<int32_t>(0, w - 1)(rng);
    g.yorigin = std::uniform_int_distribution<int32_t>(0, h - 1)(rng);
    std::bernoulli_distribution bit(density);
    for (int32_t f = 0; f < frames; ++f)
    {
        std::vector<uint8_t> bits((size_t)g.BoxW() * g.BoxH());
        for (auto& b : bits) b = bit(rng);
        g.frames.push_back(bits);
    }
    return g;
}

// An archive holding one SPRT record of g (frame word 0 form, null frame entries,
// one mask per frame, precise, manual box) and the sprite read from it.
struct LoadedSprite
{
    std::vector<uint8_t> archive;
    std::unique_ptr<CSprite> sprite;
};

inline void PutU32(std::vector<uint8_t>& a, size_t at, uint32_t v)
{
    memcpy(&a[at], &v, 4);
}

inline LoadedSprite LoadGrid(const MaskGrid& g, int32_t collisionKind = SPRITE_COLLISION_PRECISE, bool masks = true)
{
    LoadedSprite out;
    std::vector<uint8_t>& a = out.archive;
    const size_t frames = g.frames.size();
    const size_t stride = ((size_t)g.BoxW() + 7) / 8;
    a.assign(8 + 60 + 4 + 4 * frames + 4 + frames * stride * g.BoxH() + 4, 0);
    memcpy(&a[0], "s\0\0\0", 4);
    const size_t rec = 8;
    const uint32_t words[] = {0,
                              (uint32_t)g.width,
                              (uint32_t)g.height,
                              (uint32_t)g.left,
                              (uint32_t)g.right,
                              (uint32_t)g.bottom,
                              (uint32_t)g.top,
                              1,
                              0,
                              1,
                              SPRITE_BBOX_MANUAL,
                              (uint32_t)collisionKind,
                              (uint32_t)g.xorigin,
                              (uint32_t)g.yorigin,
                              0};
    for (size_t i = 0; i < 15; ++i) PutU32(a, rec + 4 * i, words[i]);
    size_t at = rec + 60;
    PutU32(a, at, (uint32_t)frames);
    at += 4 + 4 * frames; // null entries
    PutU32(a, at, masks ? (uint32_t)frames : 0);
    at += 4;
    for (const auto& f : g.frames)
        if (masks)
        {
            for (int32_t y = 0; y < g.BoxH(); ++y)
                for (int32_t x = 0; x < g.BoxW(); ++x)
                    if (f[(size_t)(y * g.BoxW() + x)])
                        a[at + (size_t)y * stride + (size_t)x / 8] |= (uint8_t)(0x80 >> (x & 7));
            at += stride * g.BoxH();
        }
    out.sprite = std::make_unique<CSprite>();
    out.sprite->LoadFromChunk(&a[rec], a.data(), (uint32_t)a.size());
    return out;
}
} // namespace spritetest
