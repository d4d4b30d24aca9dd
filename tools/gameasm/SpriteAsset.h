// Sprite records made from frame images: the frame pixels read from their page
// entries (RAW and PNG pages), the automatic bounding box and the collision masks
// that the SPRT writer stores.
//
// A frame is its page entry's crop placed at the entry's offsets in a frame of the
// sprite's size; a pixel is solid when its alpha exceeds the tolerance.
// Depends on: ArchiveWriter, libpng.
#pragma once
#include "ArchiveWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gameasm
{

// RGBA pixels (red in the low byte, alpha in the high byte) of a page's data;
// false for data that is neither RAW nor a PNG that decodes.
bool Texture_DecodePixels(const std::vector<uint8_t>& data, std::vector<uint32_t>* pixels, uint32_t* width,
                          uint32_t* height);

enum class SpriteMaskSource
{
    Auto,   // from the frame pixels when every frame has them, else solid
    Pixels, // from the frame pixels (a frame without pixels is empty)
    Solid,  // every bit of the box set
    None    // no masks in the record
};

struct SpriteAssetOptions
{
    uint32_t tolerance = 0;
    bool separate = true; // one mask per frame; else one mask, the union of the frames
    SpriteMaskSource masks = SpriteMaskSource::Auto;
};

// Fills the box (automatic and full modes; manual keeps the one given) and the
// masks of s from its frames. False with error set when a frame's page cannot be
// read.
bool SpriteAsset_Complete(CSpriteDef& s, const CTextureSet& textures, const SpriteAssetOptions& options,
                          std::string* error);

} // namespace gameasm
