// TBitmap, a CPU-side bitmap with a pixel format, and TBitmapList, the one-frame
// image source that sprite creation from raw pixels hands to sprite loading.
//
// Both keep their pixels in one memory-manager block: a 52-byte header (a bitmap
// file header without its two magic bytes, then the 40-byte information header)
// followed by the rows, top to bottom, without row padding. Header words read:
// byte 8 pixel offset, 12 header size (40), 16 width, 20 height (i32), 24 planes
// (u16, 1), 26 bits per pixel (u16).
//
// Formats: 1 (1 bit per pixel), 2 (4), 3 (8), 4 (15), 5 (16), 6 (24: red, green,
// blue bytes), 7 (32: red, green, blue, alpha bytes). The pitch is the width in
// bytes by integer division (width / 8 for format 1, width / 2 for 2, ...).
//
// A block that comes from outside (AttachBlock, Assign's source) is believed
// only as far as its size allows: the pixel offset and height x pitch must lie
// inside it, else the bitmap stays empty. Lock never hands out rows that the
// block does not hold (after a size change without a new block it gives null).
#pragma once
#include <cstdint>

enum
{
    TBITMAP_HEADER_SIZE = 52,
    TBITMAP_FORMAT_1BIT = 1,
    TBITMAP_FORMAT_4BIT = 2,
    TBITMAP_FORMAT_8BIT = 3,
    TBITMAP_FORMAT_15BIT = 4,
    TBITMAP_FORMAT_16BIT = 5,
    TBITMAP_FORMAT_24BIT = 6,
    TBITMAP_FORMAT_32BIT = 7,
};

// The bitmap interface that image loaders and sprite loading see.
class IBitmap
{
  public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetPixelFormat(int32_t format) = 0;
    virtual int32_t GetPixelFormat() = 0;
    virtual uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch) = 0;
    virtual void Unlock() = 0;
    virtual void Assign(IBitmap* other) = 0;
    virtual void FreePixels() = 0;
    virtual uint64_t GetReserved() = 0;
    // Adopts a block that was allocated with the memory manager (freed here when refused).
    virtual bool AttachBlock(uint8_t* block, int32_t size) = 0;
};

class TBitmap : public IBitmap
{
  public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return m_height; }
    void SetPixelFormat(int32_t format) override;
    int32_t GetPixelFormat() override { return m_format; }
    // Allocates height x pitch + 52 bytes when there is no block yet (writing the
    // whole header, so that a copy keeps the size and format). The row pointer is
    // null for a row outside the bitmap. Null when the size is negative, too big
    // for an i32 or larger than the block holds.
    uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch) override;
    void Unlock() override {}
    // Frees the pixels, then copies the other's block and takes size and format
    // from its header (bits per pixel 1, 4, 8, 15, 16, 24; anything else is 32).
    // Counts two changes: the free and the copy.
    void Assign(IBitmap* other) override;
    void FreePixels() override;
    uint64_t GetReserved() override { return m_reserved; }
    // Format 7, pitch 4 x width, size from the header; the change counter is kept.
    bool AttachBlock(uint8_t* block, int32_t size) override;

    int32_t GetPitch() const { return m_pitch; }
    int32_t GetChangeCount() const { return m_changeCount; }
    const uint8_t* GetBlock() const { return m_block; }
    int32_t GetBlockSize() const { return m_blockSize; }

    // Bytes per row of a format (4 x width for an unknown one); -1 when it does not fit an i32.
    static int32_t PitchOf(int32_t format, int32_t width);

  private:
    void RecomputePitch() { m_pitch = PitchOf(m_format, m_width); }

    uint8_t* m_block = nullptr;
    uint64_t m_reserved = 0;
    uint8_t* m_pixels = nullptr;
    int32_t m_blockSize = 0;
    int32_t m_format = TBITMAP_FORMAT_32BIT;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitch = 0;
    int32_t m_changeCount = -1;
};

// The frame-source interface of sprite loading.
class IBitmapList
{
  public:
    virtual ~IBitmapList() = default;
    // 0: the loader cuts the image into frames itself.
    virtual int32_t IsPreCut() = 0;
    virtual int32_t GetFrameCount() = 0;
    // A new bitmap the caller deletes; null outside the frames.
    virtual IBitmap* GetFrame(int32_t index) = 0;
};

class TBitmapList : public IBitmapList
{
  public:
    // One 32-bit frame holding a copy of width x height pixels; no block (and no
    // frame to hand out) when the size is not positive or overflows an i32.
    TBitmapList(const void* pixels, int32_t width, int32_t height);
    ~TBitmapList() override;
    TBitmapList(const TBitmapList&) = delete;
    TBitmapList& operator=(const TBitmapList&) = delete;

    int32_t IsPreCut() override { return 0; }
    int32_t GetFrameCount() override { return m_frameCount; }
    // A TBitmap (format 7, change counter -1) owning a copy of the whole block.
    IBitmap* GetFrame(int32_t index) override;

  private:
    uint8_t* m_block = nullptr;
    int32_t m_blockSize = 0;
    int32_t m_frameCount = 1;
    int32_t m_second = 1;
};
