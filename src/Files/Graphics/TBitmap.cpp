// TBitmap and TBitmapList (see the header).
#include "Files/Graphics/TBitmap.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Words.h"

#include <climits>
#include <cstring>
#include <new>

namespace
{
// Keeps a bitmap as one memory block, a 52-byte header followed by its rows, and checks that
// header against the block's real size before using any row. The setters only change the described
// size and format; the block is made by the first Lock, copied by Assign or adopted by
// AttachBlock. Assign and AttachBlock both go through ReadHeader, so the two ways in share the
// same bounds check. The list builds one such block from raw pixels and gives each caller a bitmap
// with its own copy. Sizes are worked out in 64 bits, and -1 stands for one that cannot be used.
int32_t BitsOf(int32_t format)
{
    switch (format)
    {
    case TBITMAP_FORMAT_1BIT: return 1;
    case TBITMAP_FORMAT_4BIT: return 4;
    case TBITMAP_FORMAT_8BIT: return 8;
    case TBITMAP_FORMAT_15BIT: return 15;
    case TBITMAP_FORMAT_16BIT: return 16;
    case TBITMAP_FORMAT_24BIT: return 24;
    default: return 32;
    }
}

// Reverses BitsOf for the seven formats. Any other depth, 0 included, becomes the 32-bit format,
// so ReadHeader then demands 4 bytes per pixel.
int32_t FormatOfBits(uint16_t bits)
{
    switch (bits)
    {
    case 1: return TBITMAP_FORMAT_1BIT;
    case 4: return TBITMAP_FORMAT_4BIT;
    case 8: return TBITMAP_FORMAT_8BIT;
    case 15: return TBITMAP_FORMAT_15BIT;
    case 16: return TBITMAP_FORMAT_16BIT;
    case 24: return TBITMAP_FORMAT_24BIT;
    default: return TBITMAP_FORMAT_32BIT;
    }
}

// memcpy makes the store valid whatever the alignment of p.
void Put32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }
void Put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

// height x pitch + 52 as a block size; -1 when negative or beyond an i32.
int32_t BlockSizeFor(int32_t height, int32_t pitch)
{
    // A pitch of -1 from PitchOf ends here, so callers need to test only the final size.
    if (height < 0 || pitch < 0) return -1;
    int64_t n = (int64_t)height * pitch + TBITMAP_HEADER_SIZE;
    return n > INT32_MAX ? -1 : (int32_t)n;
}

// Fills only the words that ReadHeader uses, plus the header size and plane count; the other
// header bytes stay as the allocation left them.
void WriteHeader(uint8_t* block, int32_t width, int32_t height, int32_t format)
{
    Put32(block + 8, TBITMAP_HEADER_SIZE);
    Put32(block + 12, 40);
    Put32(block + 16, width);
    Put32(block + 20, height);
    Put16(block + 24, 1);
    Put16(block + 26, (uint16_t)BitsOf(format));
}

struct HeaderView
{
    int32_t offset, width, height, format, pitch;
};

// The header of a block of size bytes, when the rows it announces lie inside it.
bool ReadHeader(const uint8_t* block, int32_t size, bool formatFromBits, HeaderView* out)
{
    if (!block || size < TBITMAP_HEADER_SIZE) return false;
    HeaderView h;
    // A stored word above INT32_MAX turns negative in the cast and is refused by the sign test
    // below.
    h.offset = (int32_t)Words_ReadU32(block + 8);
    h.width = (int32_t)Words_ReadU32(block + 16);
    h.height = (int32_t)Words_ReadU32(block + 20);
    h.format = formatFromBits ? FormatOfBits(Words_Read<uint16_t>(block + 26)) : TBITMAP_FORMAT_32BIT;
    h.pitch = TBitmap::PitchOf(h.format, h.width);
    if (h.offset < 0 || h.width < 0 || h.height < 0 || h.pitch < 0) return false;
    // The sum is taken in 64 bits so that it cannot wrap. A 2 x 2 image at 32 bits needs 52 + 2 x
    // 8 = 68 bytes, so a block of 67 is refused. The output is written only after this test.
    if ((int64_t)h.offset + (int64_t)h.height * h.pitch > size) return false;
    *out = h;
    return true;
}
} // namespace

// ---- TBitmap -------------------------------------------------------------------

int32_t TBitmap::PitchOf(int32_t format, int32_t width)
{
    // With 64-bit arithmetic 4 x width cannot wrap: a width of 600,000,000 in format 7 gives
    // 2,400,000,000, which is reported as -1.
    int64_t w = width, p;
    switch (format)
    {
    case TBITMAP_FORMAT_1BIT: p = w / 8; break;
    case TBITMAP_FORMAT_4BIT: p = w / 2; break;
    case TBITMAP_FORMAT_8BIT: p = w; break;
    case TBITMAP_FORMAT_15BIT:
    case TBITMAP_FORMAT_16BIT: p = 2 * w; break;
    case TBITMAP_FORMAT_24BIT: p = 3 * w; break;
    default: p = 4 * w; break;
    }
    return p > INT32_MAX || p < INT32_MIN ? -1 : (int32_t)p;
}

TBitmap::~TBitmap() { MemMgr_Free(m_block); }

// The block and its header keep the old size. Going from 4 x 4 to 8 x 4 in format 7 needs 180
// bytes where the block has 116, so Lock returns null until FreePixels lets it allocate again.
void TBitmap::SetWidth(int32_t width)
{
    m_width = width;
    RecomputePitch();
    ++m_changeCount;
}

void TBitmap::SetHeight(int32_t height)
{
    m_height = height;
    ++m_changeCount;
}

void TBitmap::SetPixelFormat(int32_t format)
{
    m_format = format;
    RecomputePitch();
    ++m_changeCount;
}

uint8_t* TBitmap::Lock(int32_t row, uint8_t** rowPointer, int32_t* pitch)
{
    // Both outputs are set before the first exit, so a failed Lock still leaves a null row pointer
    // and the current pitch.
    if (rowPointer) *rowPointer = nullptr;
    if (pitch) *pitch = m_pitch;
    int32_t need = BlockSizeFor(m_height, m_pitch);
    // The width needs its own test because integer division can hide its sign: -1 in format 1
    // gives a pitch of 0.
    if (need < 0 || m_width < 0) return nullptr;
    if (!m_block)
    {
        m_block = (uint8_t*)MemMgr_Alloc((size_t)need);
        if (!m_block) return nullptr;
        m_blockSize = need;
        WriteHeader(m_block, m_width, m_height, m_format);
        m_pixels = m_block + TBITMAP_HEADER_SIZE;
    }
    // The size may have changed since the block was made (setters keep the block).
    if ((int64_t)(m_pixels - m_block) + (int64_t)m_height * m_pitch > m_blockSize) return nullptr;
    // A row outside the bitmap clears only the row pointer; the return value is still the first
    // row.
    if (rowPointer && row >= 0 && row < m_height) *rowPointer = m_pixels + (int64_t)m_pitch * row;
    return m_pixels;
}

// Size, format and pitch are kept, so the next Lock allocates a fresh block from them.
void TBitmap::FreePixels()
{
    MemMgr_Free(m_block);
    m_block = m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changeCount;
}

void TBitmap::Assign(IBitmap* other)
{
    // Freeing first would lose the very pixels a self-assignment copies.
    if (other == this) return;
    FreePixels();
    ++m_changeCount;
    // A null pointer or another IBitmap class fails the cast, which leaves this bitmap without
    // pixels but with its earlier size and format.
    TBitmap* source = dynamic_cast<TBitmap*>(other);
    if (!source) return;
    // These sizes stand when the source has no block; the format is then not taken over.
    m_width = source->m_width;
    m_height = source->m_height;
    HeaderView h;
    if (source->m_block && ReadHeader(source->m_block, source->m_blockSize, true, &h))
    {
        m_block = (uint8_t*)MemMgr_AllocNoClear((size_t)source->m_blockSize);
        if (m_block)
        {
            memcpy(m_block, source->m_block, (size_t)source->m_blockSize);
            m_blockSize = source->m_blockSize;
            // The offset comes from the header because an adopted block may place its rows
            // elsewhere than at byte 52.
            m_pixels = m_block + h.offset;
            // The header wins over the source's members, which a setter may have changed since its
            // block was made.
            m_width = h.width;
            m_height = h.height;
            m_format = h.format;
        }
    }
    else if (source->m_block)
        m_width = m_height = 0; // a header that lies about its rows gives nothing to copy
    // Runs on every path past the cast, since each of them may have changed the width.
    RecomputePitch();
}

// Takes ownership of the block whether it succeeds or not. The header is checked before the old
// block is freed, so a refusal leaves the present pixels in place.
bool TBitmap::AttachBlock(uint8_t* block, int32_t size)
{
    HeaderView h;
    if (!ReadHeader(block, size, false, &h))
    {
        g_ConsoleOutput.Output("TBitmap::AttachBlock - the block's header does not match its size\n");
        MemMgr_Free(block);
        return false;
    }
    MemMgr_Free(m_block);
    m_block = block;
    m_blockSize = size;
    m_pixels = block + h.offset;
    m_width = h.width;
    m_height = h.height;
    m_format = TBITMAP_FORMAT_32BIT;
    m_pitch = h.pitch;
    return true;
}

// ---- TBitmapList ---------------------------------------------------------------

TBitmapList::TBitmapList(const void* pixels, int32_t width, int32_t height)
{
    int32_t pitch = TBitmap::PitchOf(TBITMAP_FORMAT_32BIT, width);
    int32_t size = BlockSizeFor(height, pitch);
    // Leaving here keeps m_block null, which makes GetFrame return null although GetFrameCount
    // still reports 1.
    if (width <= 0 || height <= 0 || size < 0 || !pixels) return;
    m_block = (uint8_t*)MemMgr_Alloc((size_t)size);
    if (!m_block) return;
    m_blockSize = size;
    WriteHeader(m_block, width, height, TBITMAP_FORMAT_32BIT);
    // Copies height x pitch bytes, so the caller's buffer must hold width x height x 4 of them: 16
    // for a 2 x 2 image.
    memcpy(m_block + TBITMAP_HEADER_SIZE, pixels, (size_t)size - TBITMAP_HEADER_SIZE);
}

TBitmapList::~TBitmapList() { MemMgr_Free(m_block); }

IBitmap* TBitmapList::GetFrame(int32_t index)
{
    if (index < 0 || index >= m_frameCount || !m_block) return nullptr;
    // The frame gets its own copy because its destructor frees its block, and so it can outlive
    // the list.
    uint8_t* copy = (uint8_t*)MemMgr_AllocNoClear((size_t)m_blockSize);
    if (!copy) return nullptr;
    memcpy(copy, m_block, (size_t)m_blockSize);
    TBitmap* frame = new (std::nothrow) TBitmap();
    if (!frame)
    {
        MemMgr_Free(copy);
        return nullptr;
    }
    // The result needs no test: the constructor wrote this header to match m_blockSize. From here
    // the frame owns the copy.
    frame->AttachBlock(copy, m_blockSize);
    return frame;
}
