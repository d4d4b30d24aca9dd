// QOIF and bzip2-packed QOIF decoding.
#include "Files/Graphics/QOIF_Main.h"

#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

#include <bzlib.h>

#include <cstring>

namespace
{
// Turns a QOIF block, plain or bzip2-packed, into a new four-bytes-per-pixel image. The magic in
// the first four bytes picks the path: a plain image goes straight to the stream decoder, while a
// packed one is first expanded into a temporary block that must itself be a plain image of the
// same size. Sizes claimed by a header are checked before the blocks they call for are allocated.
// Decoding state lives on the stack, so calls share nothing here.
constexpr int32_t kHeaderSize = 12;
// The longest chunk is a literal of five bytes: no plain image needs more.
constexpr int64_t kMaxChunkBytes = 5;
// The most pixels a stream byte can stand for (a long run: 8224 in two bytes).
constexpr int64_t kMaxPixelsPerByte = 4112;

// Built byte by byte, lowest first, so neither the host's byte order nor the pointer's alignment
// matters.
uint32_t QOIF_U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t QOIF_U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Two's-complement field of `bits` bits.
int32_t QOIF_Signed(uint32_t value, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    value &= (1u << bits) - 1;
    // Flipping the sign bit and subtracting it extends the sign: with 2 bits, 3 becomes 1 - 2 = -1
    // and 1 becomes 3 - 2 = 1.
    return int32_t(value ^ sign) - int32_t(sign);
}

void QOIF_Fail() { g_ConsoleOutput.Output("ReadQOIF :: a QOIF error occured\n"); }

// Decodes count pixels from the stream into out; false when the stream ends
// first. A run is cut at the last pixel.
bool QOIF_DecodeStream(const uint8_t* in, int64_t size, uint8_t* out, int64_t count)
{
    uint8_t p[4] = {0, 0, 0, 255};
    // Slots start as 0,0,0,0, so an index to one not yet written gives transparent black, not the
    // opaque black that decoding starts from.
    uint8_t table[64][4] = {};
    int64_t at = 0, written = 0;
    while (written < count)
    {
        if (at >= size) return false;
        const uint8_t b = in[at++];
        int64_t repeat = 1;
        bool store = true;
        if ((b & 0xC0) == 0x00)
        {
            memcpy(p, table[b & 63], 4);
            store = false;
        }
        else if ((b & 0xE0) == 0x40)
        {
            repeat = (b & 31) + 1;
            store = false;
        }
        else if ((b & 0xE0) == 0x60)
        {
            if (at >= size) return false;
            // Carries on where the short run's 1 to 32 ends: 0x60 0x00 gives 33, 0x7F 0xFF gives
            // 7936 + 255 + 33 = 8224.
            repeat = (b & 31) * 256 + in[at++] + 33;
            store = false;
        }
        else if ((b & 0xC0) == 0x80)
        {
            // Deltas wrap modulo 256, so 0 with -1 becomes 255. QOIF_Signed masks off the tag
            // bits; alpha keeps its value.
            p[0] = uint8_t(p[0] + QOIF_Signed(b >> 4, 2));
            p[1] = uint8_t(p[1] + QOIF_Signed(b >> 2, 2));
            p[2] = uint8_t(p[2] + QOIF_Signed(b, 2));
        }
        else if ((b & 0xE0) == 0xC0)
        {
            if (at >= size) return false;
            const uint8_t n = in[at++];
            p[0] = uint8_t(p[0] + QOIF_Signed(b, 5));
            p[1] = uint8_t(p[1] + QOIF_Signed(n >> 4, 4));
            p[2] = uint8_t(p[2] + QOIF_Signed(n, 4));
        }
        else if ((b & 0xF0) == 0xE0)
        {
            if (size - at < 2) return false;
            // Twenty bits, four 5-bit deltas with red on top; the first byte holds the upper four.
            const uint32_t v = uint32_t(b & 15) << 16 | uint32_t(in[at]) << 8 | in[at + 1];
            at += 2;
            p[0] = uint8_t(p[0] + QOIF_Signed(v >> 15, 5));
            p[1] = uint8_t(p[1] + QOIF_Signed(v >> 10, 5));
            p[2] = uint8_t(p[2] + QOIF_Signed(v >> 5, 5));
            p[3] = uint8_t(p[3] + QOIF_Signed(v, 5));
        }
        else
        {
            // Bits 8, 4, 2 and 1 say which of red, green, blue and alpha follow; the others keep
            // the previous pixel's value. 0xF9 is followed by red and alpha.
            for (int c = 0; c < 4; ++c)
                if (b & (8 >> c))
                {
                    if (at >= size) return false;
                    p[c] = in[at++];
                }
        }
        // The slot comes from the finished pixel, so this must follow the channel updates. Runs
        // and index hits add nothing to the table.
        if (store) memcpy(table[(p[0] ^ p[1] ^ p[2] ^ p[3]) & 63], p, 4);
        if (repeat > count - written) repeat = count - written;
        for (int64_t i = 0; i < repeat; ++i, ++written) memcpy(out + written * 4, p, 4);
    }
    return true;
}

uint8_t* QOIF_DecodePlain(const uint8_t* data, int64_t length, int32_t* width, int32_t* height)
{
    if (length < kHeaderSize || QOIF_U32(data) != QOIF_Magic) return nullptr;
    // The header's last four bytes are not read here; in the packed form they state the unpacked
    // size.
    const int32_t w = QOIF_U16(data + 4), h = QOIF_U16(data + 6);
    if (!Image_SizeAcceptable(w, h)) return nullptr;
    // Refuses a size the stream cannot fill before memory is spent on it: 4 stream bytes back at
    // most 16448 pixels, so 128 x 128 passes and 129 x 128 fails.
    if (int64_t(w) * h > (length - kHeaderSize) * kMaxPixelsPerByte)
    {
        QOIF_Fail();
        return nullptr;
    }
    uint8_t* pixels = static_cast<uint8_t*>(MemMgr_Alloc(size_t(w) * h * 4));
    if (!pixels) return nullptr;
    if (!QOIF_DecodeStream(data + kHeaderSize, length - kHeaderSize, pixels, int64_t(w) * h))
    {
        MemMgr_Free(pixels);
        QOIF_Fail();
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

// The unpacked block of a "2zoq" image, checked to be a "fioq" of the same
// size; null when the stated size is beyond what such an image can need or
// bzip2 does not produce exactly that many bytes.
uint8_t* QOIF_Unpack(const uint8_t* data, int32_t length, uint32_t* unpackedSize)
{
    const int32_t w = QOIF_U16(data + 4), h = QOIF_U16(data + 6);
    const uint32_t stated = QOIF_U32(data + 8);
    // A 2 x 2 image may state 12 to 32 bytes. The lower bound also keeps the header reads below
    // inside the block.
    if (!Image_SizeAcceptable(w, h) || stated < uint32_t(kHeaderSize) ||
        int64_t(stated) > kHeaderSize + int64_t(w) * h * kMaxChunkBytes)
        return nullptr;
    char* block = static_cast<char*>(MemMgr_AllocNoClear(stated));
    if (!block) return nullptr;
    // Holds the block's capacity going in and the bytes written coming out.
    unsigned int produced = stated;
    // The 1 selects bzip2's slower, low-memory decompressor; the 0 keeps it silent.
    const int result = BZ2_bzBuffToBuffDecompress(block, &produced,
                                                  const_cast<char*>(reinterpret_cast<const char*>(data + kHeaderSize)),
                                                  unsigned(length - kHeaderSize), 1, 0);
    const uint8_t* image = reinterpret_cast<const uint8_t*>(block);
    // The order matters: the block's header is read only once bzip2 has filled it. Requiring the
    // plain magic also rules out a packed image inside another.
    if (result != BZ_OK || produced != stated || QOIF_U32(image) != QOIF_Magic || QOIF_U16(image + 4) != w ||
        QOIF_U16(image + 6) != h)
    {
        MemMgr_Free(block);
        return nullptr;
    }
    *unpackedSize = stated;
    return reinterpret_cast<uint8_t*>(block);
}

uint8_t* QOIF_ReadJob(const uint8_t* data, int32_t length, int32_t, int32_t* width, int32_t* height)
{
    return ReadQOIF(data, length, width, height, false);
}
} // namespace

// Both sizes stay -1 on every failure, since QOIF_DecodePlain writes them only after the whole
// stream has decoded.
uint8_t* ReadQOIF(const void* data, int32_t length, int32_t* width, int32_t* height, bool)
{
    *width = *height = -1;
    if (!data || length < kHeaderSize) return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t magic = QOIF_U32(bytes);
    if (magic == QOIF_Magic) return QOIF_DecodePlain(bytes, length, width, height);
    if (magic != QOIF_PackedMagic) return nullptr;
    uint32_t unpackedSize = 0;
    uint8_t* unpacked = QOIF_Unpack(bytes, length, &unpackedSize);
    if (!unpacked)
    {
        QOIF_Fail();
        return nullptr;
    }
    // The pixels are a block of their own, so the unpacked one is freed whether or not this
    // succeeds.
    uint8_t* pixels = QOIF_DecodePlain(unpacked, unpackedSize, width, height);
    MemMgr_Free(unpacked);
    return pixels;
}

// Both forms keep the size at the same offsets, so nothing is unpacked. The magic is not examined:
// true means only that eight bytes were there. On false the outputs are left untouched.
bool QOIF_GetSize(const void* data, int32_t length, int32_t* width, int32_t* height)
{
    if (!data || length < 8) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    *width = QOIF_U16(bytes + 4);
    *height = QOIF_U16(bytes + 6);
    return true;
}

bool ReadQOIF_Async(const void* data, int32_t length, ImageDecodeCallback callback, void* userData,
                    int32_t jobArgument, int32_t flag)
{
    return Image_SubmitDecode(QOIF_ReadJob, static_cast<const uint8_t*>(data), length, callback, userData, jobArgument,
                              flag);
}

// Takes the block ReadQOIF returned, which the caller owns.
void FreeQOIF(void* pixels) { MemMgr_Free(pixels); }
