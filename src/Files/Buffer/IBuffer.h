// IBuffer: the runner's binary buffer — a block of bytes with a kind that decides
// what happens at its end (refuse, grow or wrap), a position that typed writes and
// reads move and align, and a used size (the high-water mark of written bytes).
//
// Index of this file
//   [SECTION] Kinds, data types, result codes
//   [SECTION] IBuffer
//   [SECTION] CBuffer, CFastBuffer
//   [SECTION] Half floats and type sizes
//
// Options: kind (fixed, grow, wrap, fast, vertex) and alignment (a power of two,
// 1 .. 512; the request is taken modulo 512, so 512 and 1024 give 1 — stored
// files and games rely on that). A wrap buffer keeps `m_AlignPhase`, the bytes
// the stream has run past the end modulo the alignment, so values stay aligned to
// the stream written since the last absolute seek rather than to the block.
//
// Results of the positional operations: 0 done, -1 bad request, -2 no room,
// -4 a type other than buffer_u8 where only buffer_u8 is accepted.
//
// A wrap buffer of size 0 refuses every positional operation (nothing to reduce
// a position modulo). A resize that fails leaves the buffer as it was, and the
// write that needed it refuses rather than store past the end.
//
// Kind 4 (vertex) behaves as fixed.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstddef>
#include <cstdint>

// [SECTION] Kinds, data types, result codes -----------------------------------------

enum BufferKind : int32_t
{
    eBuffer_Fixed = 0,
    eBuffer_Grow = 1,
    eBuffer_Wrap = 2,
    eBuffer_Fast = 3,
    eBuffer_VBuffer = 4,
};

enum BufferDataType : int32_t
{
    eBuffer_U8 = 1,
    eBuffer_S8 = 2,
    eBuffer_U16 = 3,
    eBuffer_S16 = 4,
    eBuffer_U32 = 5,
    eBuffer_S32 = 6,
    eBuffer_F16 = 7,
    eBuffer_F32 = 8,
    eBuffer_F64 = 9,
    eBuffer_Bool = 10,
    eBuffer_String = 11,
    eBuffer_U64 = 12,
    eBuffer_Text = 13,
};

enum BufferSeekBase : int32_t
{
    eBuffer_SeekStart = 0,
    eBuffer_SeekRelative = 1,
    eBuffer_SeekEnd = 2,
};

inline constexpr int32_t BUFFER_OK = 0;
inline constexpr int32_t BUFFER_BAD_REQUEST = -1;
inline constexpr int32_t BUFFER_NO_ROOM = -2;
inline constexpr int32_t BUFFER_ONLY_U8 = -4;
// The value a failed Read leaves; buffer_read turns it into its message.
inline constexpr double BUFFER_READ_OUTSIDE = -3.0;
inline constexpr uint32_t BUFFER_MAX_SIZE = 0x7FFFFFFFu;
// Decompressed output is refused beyond this (a small stream can claim any size).
inline constexpr uint32_t BUFFER_DECOMPRESS_LIMIT = 0x40000000u;

// [SECTION] IBuffer ------------------------------------------------------------------

// The surfaces buffers copy to and from stand in the graphics above this floor,
// which fill these entries in before main (Files/Graphics/GR_Surface.cpp). An
// empty entry reads as no surface.
struct BufferSurfaces
{
    bool (*exists)(int32_t surface) = nullptr;
    // A new block (MemMgr_Free) of the surface's colour pixels, width × height ×
    // bytes per pixel row by row; null when it has no loaded colour texture.
    uint8_t* (*readPixels)(int32_t surface, int32_t* width, int32_t* height, int32_t* bpp) = nullptr;
    // Writes the surface's whole colour texture from pixels when it has a loaded
    // one and available bytes hold it all; the texture's first set then keeps them.
    void (*writePixels)(int32_t surface, const uint8_t* pixels, int64_t available) = nullptr;
};
extern constinit BufferSurfaces g_BufferSurfaces;

// The files Save and Load move bytes to and from are the file layer's above this
// floor, which fills these entries in before main (Files/IO/IO_BufferFiles.cpp).
// An empty entry writes nothing and finds no file.
struct BufferFiles
{
    // Writes length bytes as the named file of the save area; false on failure.
    bool (*write)(const char* name, const void* bytes, int32_t length) = nullptr;
    // A new block (MemMgr_Free) of the named file's bytes, from the save area when
    // the file is there, else from the bundle; null when it is in neither or
    // cannot be read.
    char* (*read)(const char* name, int32_t* length) = nullptr;
};
extern constinit BufferFiles g_BufferFiles;

class IBuffer
{
  public:
    // An empty grow buffer: no block, size 0, alignment 1.
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // A zero-filled block of size bytes; on failure the buffer has size 0.
    void Allocate(int32_t size, int32_t kind, int32_t alignmentRequest);
    // Over an existing block (no address alignment); the block is freed at
    // destruction only when owns is set.
    void Wrap(void* block, int32_t size, int32_t kind, int32_t alignmentRequest, bool owns);

    // ---- positional operations (the order of the virtual slots is fixed) ----
    virtual int32_t Write(int32_t type, const RValue* value);
    virtual int32_t WriteBytes(int32_t type, const void* source, int32_t count);
    // Sets out (which must not hold a counted value) and returns a result code.
    virtual int32_t Read(int32_t type, RValue* out);
    virtual int32_t Seek(int32_t base, int32_t offset);
    // Leaves out untouched when the offset is outside the buffer.
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);

    // ---- whole-buffer operations ----
    virtual int32_t Save(const char* fileName, int32_t offset, int32_t length);
    virtual int32_t Load(const char* fileName, int32_t sourceOffset, int32_t count, int32_t destOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t length);
    virtual int32_t Base64Decode(const char* text, int32_t destOffset, int32_t count);
    virtual void MD5(RValue* out, int32_t offset, int32_t length);
    virtual void SHA1(RValue* out, int32_t offset, int32_t length);
    virtual void CRC32(RValue* out, int32_t offset, int32_t length);
    virtual void Resize(int32_t newSize);
    virtual void CopyTo(int32_t sourceOffset, int32_t count, IBuffer* dest, int32_t destOffset,
                        bool checkUsed);
    virtual void Fill(int32_t offset, int32_t length, int32_t type, const RValue* value, int32_t stride,
                      bool zeroGaps);
    virtual void GetSurface(int32_t surface);
    virtual int32_t GetSurfaceDepth(int32_t surface);
    virtual void SetSurface(int32_t surface, int32_t offset);
    virtual int32_t SetSurfaceDepth(int32_t surface, int32_t offset);
    // A new memory-manager block owned by the caller, or null.
    virtual uint8_t* Compress(int32_t offset, int32_t length, int32_t* outLength);
    virtual uint8_t* Decompress(int32_t* outLength);

    // Copies source bytes into this buffer; the offset after the last byte
    // written (modulo the size when the copy wrapped), or -1.
    int32_t CopyMemoryToBuffer(const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                               int32_t count, int32_t destOffset, bool allowGrow, bool destWrap,
                               bool sourceWrap);
    // The same into a plain block (no growth).
    static int32_t CopyToMemory(uint8_t* dest, int32_t destLength, const uint8_t* source,
                                int32_t sourceLength, int32_t sourceOffset, int32_t count, int32_t destOffset,
                                bool destWrap, bool sourceWrap);

    // File-style byte transfers (no alignment); the bytes moved.
    int32_t WriteRaw(const void* source, int32_t itemSize, int32_t itemCount);
    int32_t ReadRaw(void* dest, int32_t itemSize, int32_t itemCount);
    // A NUL-terminated text; a null text is written as the text "\x04".
    int32_t WriteString(const char* text);
    // A copy of the text at the position (release with MemMgr_Free), or null.
    char* ReadString();

    // Position from the start (buffer_seek_start).
    void Seek(uint32_t position)
    {
        Seek(eBuffer_SeekStart, (int32_t)(position > BUFFER_MAX_SIZE ? BUFFER_MAX_SIZE : position));
    }
    uint32_t Position() const { return m_Position; }
    uint32_t UsedSize() const { return m_UsedSize; }
    uint32_t Size() const { return m_Size; }
    int32_t Kind() const { return m_Kind; }
    int32_t Alignment() const { return m_Alignment; }
    const uint8_t* Data() const { return m_pData; }
    uint8_t* Data() { return m_pData; }

    // Zero a freed block first (the wallpaper start-up switch sets it).
    static bool s_ZeroOnFree;

    uint8_t* m_pRawBlock = nullptr;
    uint32_t m_BlockSize = 0; // size plus alignment
    uint8_t* m_pData = nullptr;
    uint32_t m_Size = 0;
    int32_t m_Alignment = 1;
    int32_t m_Kind = eBuffer_Grow;
    uint32_t m_Position = 0;
    uint32_t m_UsedSize = 0;
    uint32_t m_AlignPhase = 0;
    RValue m_Scratch;
    bool m_OwnsMemory = true;
    // Pending asynchronous loads and in-place readers (buffer sounds, queued
    // blocks, texture groups); the table refuses deletion and resizing above 0.
    // Read and written only under "Buffer_Alloc", through Buffer_Manager.h.
    int32_t m_UserCount = 0;

  protected:
    void FreeBlock();
    void AlignPosition();
    // The stream ran past the end: the phase moves on by the size.
    void PassEnd();
    void NoteUsed(uint64_t end);
    // Grows a grow buffer to hold need bytes by doubling; false when it cannot.
    bool GrowTo(uint64_t need);

  private:
    // Bytes really behind m_pRawBlock (a wrapped block has no alignment slack),
    // so zeroing at destruction never writes past it.
    uint32_t m_RawLength = 0;
};

// [SECTION] CBuffer, CFastBuffer ----------------------------------------------------------

class CBuffer : public IBuffer
{
  public:
    ~CBuffer() override = default;
};

// buffer_fast: u8 values only, no alignment, no growth, no wrap; reads give reals.
class CFastBuffer : public IBuffer
{
  public:
    ~CFastBuffer() override = default;
    int32_t Write(int32_t type, const RValue* value) override;
    int32_t Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// [SECTION] Half floats and type sizes ----------------------------------------------------

// Bytes of a value of the type (0 for buffer_string, buffer_text and unknown types).
int32_t Buffer_TypeSize(int32_t type);
// Exact binary16 to binary32.
float HalfToFloat(uint16_t half);
uint32_t HalfToFloatBits(uint16_t half);
// Rounds half-up in magnitude (not to even); subnormal results truncate.
uint16_t FloatToHalf(float value);
// Alignment request to the alignment used (see the header).
int32_t Buffer_RoundAlignment(int32_t request);

// The binary value form used when instance and global variables go into buffers
// (Buffer_Value.cpp).
void RValue_WriteBinary(const RValue* v, IBuffer* buffer);
void RValue_ReadBinary(RValue* v, IBuffer* buffer);
