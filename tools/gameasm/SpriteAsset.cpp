// Sprite boxes and masks from frame pixels (see SpriteAsset.h).
#include "SpriteAsset.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace gameasm
{

// Turns a sprite's frames into sprite-sized pixel images, then derives from them the bounding box
// and the packed collision masks of its record. SpriteAsset_Complete runs ReadFrame on each frame,
// which decodes the page through Texture_DecodePixels and copies the entry's crop into place. The
// box has to be settled before the masks, because their size and bit positions are measured from
// it. A frame without pixels is left empty and is no error, while a page that fails to decode
// stops the work.
bool Texture_DecodePixels(const std::vector<uint8_t>& data, std::vector<uint32_t>* pixels, uint32_t* width,
                          uint32_t* height)
{
    if (data.size() >= 16 && !memcmp(data.data(), "RAW ", 4))
    {
        uint32_t w, h;
        memcpy(&w, &data[4], 4);
        memcpy(&h, &data[8], 4);
        // The product is taken in 64 bits so that large sizes cannot wrap past the check. A 2 x 3
        // image has 6 pixels, so it needs at least 16 + 24 = 40 bytes.
        if (w == 0 || h == 0 || (uint64_t)w * h > (data.size() - 16) / 4) return false;
        pixels->resize((size_t)w * h);
        memcpy(pixels->data(), &data[16], pixels->size() * 4);
        *width = w;
        *height = h;
        return true;
    }
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    // The size is known once the header is read, so the cap of 2^26 pixels (8192 x 8192 just fits)
    // is applied before the buffer is allocated.
    if (image.width == 0 || image.height == 0 || (uint64_t)image.width * image.height > (1u << 26))
    {
        png_image_free(&image);
        return false;
    }
    pixels->resize((size_t)image.width * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr))
    {
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}

namespace
{
// One frame's pixels in sprite coordinates; empty when the frame has none.
struct FramePixels
{
    std::vector<uint32_t> rgba; // width x height of the sprite, or empty
};

bool ReadFrame(const CSpriteDef& s, int32_t entry, const CTextureSet& t, FramePixels* out, std::string* error)
{
    if (entry < 0 || (size_t)entry >= t.entries.size()) return true;
    const CPageEntryDef& e = t.entries[(size_t)entry];
    if (e.texture < 0 || (size_t)e.texture >= t.pages.size() || t.pages[(size_t)e.texture].data.empty()) return true;
    std::vector<uint32_t> page;
    uint32_t pw = 0, ph = 0;
    if (!Texture_DecodePixels(t.pages[(size_t)e.texture].data, &page, &pw, &ph))
    {
        *error = "sprite '" + s.name + "': the pixels of texture " + std::to_string(e.texture) +
                 " cannot be read (RAW and PNG only)";
        return false;
    }
    // Starts fully transparent, so what the crop does not cover is not solid at any tolerance.
    out->rgba.assign((size_t)s.width * s.height, 0);
    const int32_t w = std::min<int32_t>(e.w, e.cropWidth), h = std::min<int32_t>(e.h, e.cropHeight);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const int64_t sx = (int64_t)e.x + x, sy = (int64_t)e.y + y;
            const int64_t dx = (int64_t)e.xOffset + x, dy = (int64_t)e.yOffset + y;
            // Clips against both the page and the sprite, since offsets may push a crop over
            // either edge; skipped pixels stay transparent.
            if (sx < 0 || sy < 0 || sx >= pw || sy >= ph || dx < 0 || dy < 0 || dx >= s.width || dy >= s.height)
                continue;
            out->rgba[(size_t)(dy * s.width + dx)] = page[(size_t)(sy * pw + sx)];
        }
    return true;
}
} // namespace

bool SpriteAsset_Complete(CSpriteDef& s, const CTextureSet& textures, const SpriteAssetOptions& o,
                          std::string* error)
{
    std::vector<FramePixels> frames(s.frames.size());
    bool allPixels = !frames.empty();
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (!ReadFrame(s, s.frames[i], textures, &frames[i], error)) return false;
        allPixels = allPixels && !frames[i].rgba.empty();
    }
    auto solid = [&](const FramePixels& f, int32_t x, int32_t y) {
        return !f.rgba.empty() && (f.rgba[(size_t)(y * s.width + x)] >> 24) > o.tolerance;
    };
    // One frame without pixels is enough to give an automatic box the full size. Modes other than
    // 0 and 1 keep the box they came with.
    if (s.bboxMode == 1 || (s.bboxMode == 0 && !allPixels))
    {
        s.left = s.top = 0;
        s.right = s.width - 1;
        s.bottom = s.height - 1;
    }
    else if (s.bboxMode == 0)
    {
        // The first solid pixel sets all four edges, so old box values never leak in; later ones,
        // from whichever frame, only widen it.
        bool any = false;
        for (const FramePixels& f : frames)
            for (int32_t y = 0; y < s.height; ++y)
                for (int32_t x = 0; x < s.width; ++x)
                    if (solid(f, x, y))
                    {
                        s.left = any ? std::min(s.left, x) : x;
                        s.right = any ? std::max(s.right, x) : x;
                        s.top = any ? std::min(s.top, y) : y;
                        s.bottom = any ? std::max(s.bottom, y) : y;
                        any = true;
                    }
        if (!any) s.left = s.top = s.right = s.bottom = 0;
    }
    SpriteMaskSource source = o.masks;
    if (source == SpriteMaskSource::Auto) source = allPixels ? SpriteMaskSource::Pixels : SpriteMaskSource::Solid;
    s.masks.clear();
    s.maskCount = 0;
    if (source == SpriteMaskSource::None || frames.empty()) return true;
    const size_t bytes = Sprite_MaskBytes(s.left, s.top, s.right, s.bottom);
    // Rows are padded to whole bytes: a box from 3 to 12 is 10 pixels wide and takes (10 + 7) / 8
    // = 2 bytes.
    const size_t stride = bytes ? (size_t)(s.right - s.left + 1 + 7) / 8 : 0;
    s.maskCount = o.separate ? (uint32_t)frames.size() : 1;
    s.masks.assign(bytes * s.maskCount, 0);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        // Without separate masks every frame sets its bits in the first mask, which makes the
        // union.
        uint8_t* m = s.masks.data() + (o.separate ? i : 0) * bytes;
        for (int32_t y = s.top; bytes && y <= s.bottom; ++y)
            for (int32_t x = s.left; x <= s.right; ++x)
            {
                // A given box may reach outside the sprite, where there are no pixels to read;
                // those bits stay clear unless the mask is solid.
                const bool in = x >= 0 && y >= 0 && x < s.width && y < s.height;
                // The leftmost pixel is the highest bit: 10 pixels right of the box edge is byte
                // 1, bit 0x80 >> 2 = 0x20.
                if (source == SpriteMaskSource::Solid || (in && solid(frames[i], x, y)))
                    m[(size_t)(y - s.top) * stride + (size_t)(x - s.left) / 8] |= (uint8_t)(0x80 >> ((x - s.left) & 7));
            }
    }
    return true;
}

} // namespace gameasm
