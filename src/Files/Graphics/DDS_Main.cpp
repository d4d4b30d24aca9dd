// DDS header checks and payload copy.
#include "Files/Graphics/DDS_Main.h"

#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{
constexpr uint32_t kFourCC_DX10 = 0x30315844; // "DX10"
constexpr uint32_t kFourCC_DXT5 = 0x35545844; // "DXT5"
constexpr uint32_t kFourCC_ASTC = 0xFFFFFFFF;
constexpr uint32_t kDXGI_BC7 = 98;
constexpr int32_t kMaxMipLevels = 16; // a 16384-texel side has 15 halvings

uint32_t DDS_U32(const uint8_t* p, int offset)
{
    const uint8_t* q = p + offset;
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
}

// Bytes of levels mip levels of 16-byte blocks, each level half the one before
// (rounded up).
int64_t DDS_BlockBytes(int64_t width, int64_t height, int32_t levels, int32_t blockWidth, int32_t blockHeight)
{
    int64_t total = 0;
    for (int32_t i = 0; i < levels; ++i)
    {
        total += ((width + blockWidth - 1) / blockWidth) * ((height + blockHeight - 1) / blockHeight) * 16;
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    return total;
}

bool DDS_HasDX10Header(const uint8_t* data, int32_t length)
{
    return length >= DDS_HeaderSize && DDS_U32(data, 84) == kFourCC_DX10;
}
} // namespace

bool DDS_ParseHeader(const void* header, int32_t length, int32_t* width, int32_t* height, int32_t* mipCount,
                     int32_t* format, int32_t* blockWidth, int32_t* blockHeight)
{
    const uint8_t* h = static_cast<const uint8_t*>(header);
    if (!h || length < DDS_HeaderSize) return false;
    if (DDS_U32(h, 4) != 124 || DDS_U32(h, 76) != 32 || DDS_U32(h, 80) != 4) return false;
    const uint32_t h32 = DDS_U32(h, 12), w32 = DDS_U32(h, 16), mips = DDS_U32(h, 28);
    if (!Image_SizeAcceptable(w32, h32) || mips > uint32_t(kMaxMipLevels)) return false;
    const uint32_t code = DDS_U32(h, 84);
    int32_t newFormat = *format, bw = 4, bh = 4;
    int32_t headerSize = DDS_HeaderSize;
    if (code == kFourCC_ASTC)
    {
        newFormat = 17;
        const uint32_t rw = DDS_U32(h, 32), rh = DDS_U32(h, 36);
        // Block sides of 0 would divide by zero in the level sizes; ASTC's largest is 12.
        if (rw < 1 || rh < 1 || rw > 12 || rh > 12) return false;
        bw = int32_t(rw);
        bh = int32_t(rh);
    }
    else if (code == kFourCC_DX10)
    {
        headerSize = DDS_DX10HeaderSize;
        if (length < DDS_DX10HeaderSize) return false;
        if (DDS_U32(h, 128) == kDXGI_BC7) newFormat = 16;
        else bw = bh = 0; // a format this runner has no block size for
    }
    else if (code == kFourCC_DXT5)
        newFormat = 5;
    else
        return false;
    const int32_t levels = mips < 1 ? 1 : int32_t(mips);
    if (bw && DDS_BlockBytes(w32, h32, levels, bw, bh) > int64_t(length) - headerSize) return false;
    *width = int32_t(w32);
    *height = int32_t(h32);
    *mipCount = int32_t(mips);
    *format = newFormat;
    *blockWidth = bw;
    *blockHeight = bh;
    return true;
}

uint8_t* DDS_CopyPayload(const void* data, int32_t length, int32_t* payloadLength)
{
    *payloadLength = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || length <= DDS_HeaderSize) return nullptr;
    const int32_t offset = DDS_HasDX10Header(bytes, length) ? DDS_DX10HeaderSize : DDS_HeaderSize;
    if (length <= offset) return nullptr;
    const int32_t size = length - offset;
    uint8_t* payload = static_cast<uint8_t*>(MemMgr_AllocNoClear(size_t(size)));
    if (!payload) return nullptr;
    memcpy(payload, bytes + offset, size_t(size));
    *payloadLength = size;
    return payload;
}

void DDS_FreePayload(void* payload) { MemMgr_Free(payload); }
