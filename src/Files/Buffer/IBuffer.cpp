// The binary buffer (see IBuffer.h).
//
// Index of this file
//   [SECTION] Half floats, type sizes, alignment
//   [SECTION] Construction
//   [SECTION] Value bytes
//   [SECTION] Positional operations
//   [SECTION] Raw transfers and strings
//   [SECTION] Copies
//   [SECTION] Fill
//   [SECTION] Text forms and digests
//   [SECTION] Compression
//   [SECTION] Files and surfaces
//   [SECTION] CFastBuffer
#include "Files/Buffer/IBuffer.h"

#include "Files/Base/Base64.h"
#include "Files/Base/Md5.h"
#include "Files/Base/Sha1.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Text.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

// Moves typed values, raw bytes, strings and ranges in and out of one memory block that is fixed,
// growing or circular. Write and Read align the position first and then convert through ValueBytes
// or ValueFromBytes; Peek and Poke convert at a given offset and leave the position alone. m_Size
// is the room, while m_UsedSize is how far the block has been noted as used: base64, compression
// and saving see only the used part, the digests the whole size. Growth goes through Resize, which
// moves the block, so a pointer taken from m_pData before it is stale afterwards. Files and
// surfaces are reached through two function tables.
#define BUFFER_ALLOC(n) MemoryManager::Alloc((n), "Files/Buffer/IBuffer", __LINE__, true)

// Read by FreeBlock alone: when set, an owned block is overwritten with zeros over its full raw
// length, alignment slack included, before it is released.
bool IBuffer::s_ZeroOnFree = false;

// [SECTION] Half floats, type sizes, alignment ----------------------------------------------

int32_t Buffer_TypeSize(int32_t type)
{
    // Indexed by type code minus one. A 0 means that the type has no fixed size, which is also the
    // answer for a code outside the table, so Read and Peek handle the text types by themselves
    // before they treat 0 as an unusable type.
    static const int8_t kSizes[13] = {1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
    if (type < 1 || type > 12) return 0;
    return kSizes[type - 1];
}

// Rebuilds the float's bit pattern field by field. The exponent bias goes from 15 to 127, hence
// the 112 added below, and the 10 mantissa bits move up by 13. Example: 0x3C00 has e = 15 and m =
// 0, which gives 127 << 23 = 0x3F800000, the float 1.0.
uint32_t HalfToFloatBits(uint16_t h)
{
    uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
    uint32_t e = (h >> 10) & 31u;
    uint32_t m = h & 0x3FFu;
    if (e == 0)
    {
        if (m == 0) return sign;
        // Subnormal half: normalise into a float.
        int32_t shift = 0;
        // Shifts until the leading one reaches bit 10, where a normal number has its implied one;
        // the mask after the loop then drops it. Example: h = 0x0001 needs 10 shifts, so the
        // exponent field is 113 - 10 = 103, which is 2 to the power -24, the smallest half above
        // zero.
        while ((m & 0x400u) == 0)
        {
            m <<= 1;
            ++shift;
        }
        m &= 0x3FFu;
        return sign | ((uint32_t)(113 - shift) << 23) | (m << 13);
    }
    // Exponent 31 is infinity or NaN. Keeping the mantissa bits keeps the two apart: 0x7C00
    // becomes 0x7F800000 (infinity), and a nonzero mantissa stays nonzero.
    if (e == 31) return sign | 0x7F800000u | (m << 13);
    return sign | ((e + 112) << 23) | (m << 13);
}

float HalfToFloat(uint16_t h)
{
    uint32_t bits = HalfToFloatBits(h);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    uint32_t s = (bits >> 16) & 0x8000u;
    uint32_t e = (bits >> 23) & 0xFFu;
    uint32_t m = bits & 0x7FFFFFu;
    // Rounds to the nearest half by looking at bit 12, the highest bit that the shift by 13 will
    // drop; an exact tie goes up in magnitude. The addition can carry out of the 23 mantissa bits,
    // and the normal range below tests for that.
    uint32_t mr = (m & 0x1000u) ? m + 0x2000u : m;
    uint32_t h;
    // The branches go from large to small float exponents. From 143 on (65536 and more) the value
    // is out of range and becomes infinity; 113 to 142 are normal halves, where a rounding carry
    // moves to the next exponent with a zero mantissa; 103 to 112 become subnormals, with the
    // implied one made explicit before the shift; anything smaller becomes a zero that keeps its
    // sign. Example: 1.0 has e = 127, so h = 15 << 10 = 0x3C00.
    if (e == 255 && (m & 0x400000u))
        h = 0x7E00u;
    else if (e >= 143)
        h = 0x7C00u;
    else if (e >= 113)
        h = mr < 0x800000u ? (((e - 112) << 10) | (mr >> 13)) : ((e - 111) << 10);
    else if (e >= 103)
        h = (mr | 0x800000u) >> (126 - e);
    else
        h = 0;
    return (uint16_t)(h | s);
}

// Takes the low nine bits of the request and rounds them up to a power of two, so the result lies
// between 1 and 512: 3 gives 4, 300 gives 512, and both 0 and 512 give 1. Allocate and Resize
// depend on the power of two for their address mask, and AlignPosition on a result that is never
// 0.
int32_t Buffer_RoundAlignment(int32_t request)
{
    uint32_t r = (uint32_t)request & 511u;
    uint32_t a = 1;
    while (a < r)
        a <<= 1;
    return (int32_t)a;
}

// [SECTION] Construction ----------------------------------------------------------------

IBuffer::IBuffer()
{
    // Gives the scratch value a plain number, since the destructor and the string methods ask
    // whether it is counted before they release it.
    m_Scratch = RValue_Real(0);
}

IBuffer::~IBuffer()
{
    FreeBlock();
    if (RValue_IsCounted(m_Scratch)) RValue_Free(&m_Scratch);
}

// Releases the block only when this buffer owns it, then clears the pointers and lengths in both
// cases. Position, kind, alignment and phase are left as they were, so Allocate and Wrap set them
// again, and Resize has to save the used size before it calls this.
void IBuffer::FreeBlock()
{
    if (m_OwnsMemory && m_pRawBlock)
    {
        if (s_ZeroOnFree) memset(m_pRawBlock, 0, m_RawLength);
        MemMgr_Free(m_pRawBlock);
    }
    m_pRawBlock = nullptr;
    m_pData = nullptr;
    m_Size = 0;
    m_BlockSize = 0;
    m_RawLength = 0;
    m_UsedSize = 0;
}

// Drops the old block first and sets up the state for the new one. When the allocation fails, the
// buffer keeps its kind and alignment but has a null m_pData and size 0, so callers can tell
// failure by the size. A negative size counts as 0.
void IBuffer::Allocate(int32_t size, int32_t kind, int32_t alignmentRequest)
{
    FreeBlock();
    m_Alignment = Buffer_RoundAlignment(alignmentRequest);
    m_Kind = kind;
    m_Position = 0;
    m_UsedSize = 0;
    m_AlignPhase = 0;
    m_OwnsMemory = true;
    m_UserCount = 0;
    if (size < 0) size = 0;
    size_t total = (size_t)size + (size_t)m_Alignment;
    uint8_t* block = (uint8_t*)BUFFER_ALLOC(total);
    if (!block) return;
    uintptr_t a = (uintptr_t)m_Alignment;
    m_pRawBlock = block;
    m_RawLength = (uint32_t)total;
    m_BlockSize = (uint32_t)total;
    // Rounds the start up to a multiple of the alignment. This skips at most alignment - 1 bytes,
    // which the extra room in total covers. Example: size 100 with alignment 16 allocates 116
    // bytes; a block at 0x1004 puts the data at 0x1010, 12 bytes in, and 104 bytes remain.
    // m_pRawBlock keeps the original address because that one must be freed.
    m_pData = (uint8_t*)(((uintptr_t)block + a - 1) & ~(a - 1));
    m_Size = (uint32_t)size;
}

// Adopts existing memory in place, without copying it or aligning its start; the name has nothing
// to do with the circular kind. With owns set, FreeBlock later releases the block through
// MemMgr_Free, so it must come from that allocator. The used size starts at 0, so the block's
// content is invisible to used-range methods such as Save until the caller raises it.
void IBuffer::Wrap(void* block, int32_t size, int32_t kind, int32_t alignmentRequest, bool owns)
{
    FreeBlock();
    m_Alignment = Buffer_RoundAlignment(alignmentRequest);
    m_Kind = kind;
    m_pRawBlock = (uint8_t*)block;
    m_pData = (uint8_t*)block;
    m_Size = block && size > 0 ? (uint32_t)size : 0;
    m_RawLength = m_Size;
    m_BlockSize = m_Size + (uint32_t)m_Alignment;
    m_OwnsMemory = owns;
    m_Position = 0;
    m_UsedSize = 0;
    m_AlignPhase = 0;
    m_UserCount = 0;
}

// Moves the content to a fresh block, cut to the new size when shrinking. If newSize is negative
// or the allocation fails, the buffer stays exactly as it was, which is why callers compare m_Size
// with their need afterwards. The new block is owned even if the old one was borrowed.
void IBuffer::Resize(int32_t newSize)
{
    if (newSize < 0) return;
    size_t total = (size_t)newSize + (size_t)m_Alignment;
    uint8_t* block = (uint8_t*)BUFFER_ALLOC(total);
    if (!block) return;
    uintptr_t a = (uintptr_t)m_Alignment;
    uint8_t* data = (uint8_t*)(((uintptr_t)block + a - 1) & ~(a - 1));
    uint32_t keep = m_Size < (uint32_t)newSize ? m_Size : (uint32_t)newSize;
    if (keep && m_pData) memcpy(data, m_pData, keep);
    uint32_t used = m_UsedSize;
    FreeBlock();
    m_pRawBlock = block;
    m_RawLength = (uint32_t)total;
    m_BlockSize = (uint32_t)total;
    m_pData = data;
    m_Size = (uint32_t)newSize;
    m_OwnsMemory = true;
    // A position that no longer lies inside the block starts over at 0, and its alignment phase
    // with it. The used size, saved across FreeBlock, is put back next and then cut to the new
    // size by NoteUsed.
    if (m_Position >= m_Size)
    {
        m_Position = 0;
        m_AlignPhase = 0;
    }
    m_UsedSize = used;
    NoteUsed(m_Position);
}

// Raises the used size to end but never beyond m_Size, and lowers it only when the block has
// become smaller. Circular writes may therefore pass an end beyond the block, which marks the
// whole block as used.
void IBuffer::NoteUsed(uint64_t end)
{
    if (end > m_UsedSize) m_UsedSize = end > m_Size ? m_Size : (uint32_t)end;
    if (m_UsedSize > m_Size) m_UsedSize = m_Size;
}

// Doubles the size until need fits, so that many small writes cause few moves: size 10 with need
// 35 goes through 20 to 40, and an empty buffer starts from 4. The result is cut to
// BUFFER_MAX_SIZE, which still covers need because a larger need was refused above. False also
// covers a failed allocation.
bool IBuffer::GrowTo(uint64_t need)
{
    if (need <= m_Size) return true;
    if (need > BUFFER_MAX_SIZE) return false;
    uint64_t n = m_Size ? m_Size : 4;
    while (n < need)
        n *= 2;
    if (n > BUFFER_MAX_SIZE) n = BUFFER_MAX_SIZE;
    Resize((int32_t)n);
    return m_Size >= need;
}

// Rounds the position up to the alignment, counted along the stream rather than inside the block.
// For a circular buffer m_AlignPhase holds the bytes of the completed laps modulo the alignment.
// Example: size 10, alignment 4, position 9: p becomes 12, one lap is taken off, the phase becomes
// 10 % 4 = 2 and the position 2, and 2 + 2 is again a multiple of 4. Other kinds may end up past
// the end, and callers test for that.
void IBuffer::AlignPosition()
{
    uint64_t a = (uint64_t)m_Alignment;
    uint64_t p = ((uint64_t)m_Position + m_AlignPhase + a - 1) / a * a - m_AlignPhase;
    if (m_Kind == eBuffer_Wrap && m_Size > 0 && p >= m_Size)
    {
        // Each lap past the end shifts the phase by the size.
        uint64_t laps = p / m_Size;
        m_AlignPhase = (uint32_t)((m_AlignPhase + (laps % a) * (m_Size % a)) % a);
        p -= laps * m_Size;
    }
    m_Position = p > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)p;
}

// Accounts for one completed lap of a circular buffer; the caller sets the position to 0 itself.
// Without this, values after the seam would be aligned from the block's start instead of from the
// stream's.
void IBuffer::PassEnd()
{
    m_AlignPhase = (m_AlignPhase + m_Size) % (uint32_t)m_Alignment;
}

// [SECTION] Value bytes -------------------------------------------------------------------

namespace
{
// The bytes of a value of a fixed-size type (Write and Poke); false for other types.
bool ValueBytes(int32_t type, const RValue* value, uint8_t out[8], int32_t* n, bool signedGetters)
{
    // Sets n only for a type it knows, so Poke and Fill, which ignore the result, keep their n of
    // 0 for other types and store nothing. With signedGetters, which Fill passes, the unsigned 16
    // and 32 bit types are fetched through the signed getter as well.
    switch (type)
    {
    case eBuffer_U8:
    case eBuffer_S8:
    {
        int32_t v = VXGI32(value, 0);
        // Integers are cut to their low bits and not clamped: 300 stores 44 and -1 stores 255.
        out[0] = (uint8_t)v;
        *n = 1;
        return true;
    }
    case eBuffer_U16:
    case eBuffer_S16:
    {
        uint32_t v = (type == eBuffer_U16 && !signedGetters) ? VXGU32(value, 0) : (uint32_t)VXGI32(value, 0);
        uint16_t w = (uint16_t)v;
        memcpy(out, &w, 2);
        *n = 2;
        return true;
    }
    case eBuffer_U32:
    case eBuffer_S32:
    {
        uint32_t v = (type == eBuffer_U32 && !signedGetters) ? VXGU32(value, 0) : (uint32_t)VXGI32(value, 0);
        memcpy(out, &v, 4);
        *n = 4;
        return true;
    }
    case eBuffer_F16:
    {
        uint16_t h = FloatToHalf((float)VXGR(value, 0));
        memcpy(out, &h, 2);
        *n = 2;
        return true;
    }
    case eBuffer_F32:
    {
        float f = VXGF(value, 0);
        memcpy(out, &f, 4);
        *n = 4;
        return true;
    }
    case eBuffer_F64:
    {
        double d = VXGR(value, 0);
        memcpy(out, &d, 8);
        *n = 8;
        return true;
    }
    case eBuffer_Bool:
        out[0] = VXGB(value, 0) ? 1 : 0;
        *n = 1;
        return true;
    case eBuffer_U64:
    {
        int64_t v = RValue_ToInt64(value);
        memcpy(out, &v, 8);
        *n = 8;
        return true;
    }
    default: return false;
    }
}

// The value of a fixed-size type from its little-endian bytes.
void ValueFromBytes(int32_t type, const uint8_t* b, RValue* out)
{
    // Overwrites out without releasing what it held, so a caller must not pass a value that still
    // owns a string or an array.
    out->flags = 0;
    out->v64 = 0;
    switch (type)
    {
    case eBuffer_U8:
    case eBuffer_Bool:
        out->v32 = b[0];
        out->kind = RVK_Int32;
        return;
    case eBuffer_S8:
        out->v32 = (int8_t)b[0];
        out->kind = RVK_Int32;
        return;
    case eBuffer_U16:
    case eBuffer_S16:
    {
        uint16_t w;
        memcpy(&w, b, 2);
        // The inner cast extends the sign: the bytes FF FF read as 65535 when unsigned and as -1
        // when signed.
        out->v32 = type == eBuffer_U16 ? (int32_t)w : (int32_t)(int16_t)w;
        out->kind = RVK_Int32;
        return;
    }
    case eBuffer_U32:
    {
        uint32_t u;
        memcpy(&u, b, 4);
        // Returned as a 64-bit integer because the upper half of the range does not fit a signed
        // 32-bit one: FF FF FF FF must read as 4294967295.
        out->v64 = u;
        out->kind = RVK_Int64;
        return;
    }
    case eBuffer_S32:
        memcpy(&out->v32, b, 4);
        out->kind = RVK_Int32;
        return;
    case eBuffer_F16:
    {
        uint16_t h;
        memcpy(&h, b, 2);
        out->val = (double)HalfToFloat(h);
        out->kind = RVK_Number;
        return;
    }
    case eBuffer_F32:
    {
        float f;
        memcpy(&f, b, 4);
        out->val = (double)f;
        out->kind = RVK_Number;
        return;
    }
    case eBuffer_F64:
        memcpy(&out->val, b, 8);
        out->kind = RVK_Number;
        return;
    case eBuffer_U64:
        memcpy(&out->v64, b, 8);
        out->kind = RVK_Int64;
        return;
    default:
        out->val = 0;
        out->kind = RVK_Number;
        return;
    }
}

bool IsTextType(int32_t type)
{
    return type == eBuffer_String || type == eBuffer_Text;
}

// A string value of the bytes from start up to the first NUL or limit.
void StringFromBytes(const uint8_t* start, uint32_t avail, RValue* out, uint32_t* length)
{
    // Without a NUL the text takes all the bytes available. The length reported leaves the NUL
    // out, so a caller that moves on has to add 1 itself.
    const void* nul = avail ? memchr(start, 0, avail) : nullptr;
    uint32_t n = nul ? (uint32_t)((const uint8_t*)nul - start) : avail;
    out->flags = 0;
    out->kind = RVK_String;
    out->pStr = RefString_CreateLen(n ? (const char*)start : "", n);
    *length = n;
}
} // namespace

// [SECTION] Positional operations ------------------------------------------------------------

int32_t IBuffer::Write(int32_t type, const RValue* value)
{
    // Alignment comes before the checks, so even a write that is refused leaves the position
    // aligned. A circular buffer that has any size is always inside the block after this; at the
    // test below only an empty one fails.
    AlignPosition();
    if (m_Position >= m_Size && m_Kind != eBuffer_Grow) return BUFFER_NO_ROOM;
    uint8_t local[8];
    const uint8_t* bytes = local;
    int32_t n = 0;
    if (IsTextType(type))
    {
        const char* text = VXGS(value, 0);
        // The string type stores the terminating NUL and the text type does not, so a text written
        // this way is not separated from what follows it.
        n = (int32_t)strlen(text) + (type == eBuffer_String ? 1 : 0);
        bytes = (const uint8_t*)text;
    }
    else if (!ValueBytes(type, value, local, &n, false))
        return BUFFER_BAD_REQUEST;
    uint64_t start = m_Position;
    uint64_t end = start + (uint64_t)n;
    // A value is stored whole or not at all: a growing buffer makes room first, a circular one
    // splits the value at the seam, and the other kinds refuse it.
    if (end > m_Size)
    {
        if (m_Kind == eBuffer_Grow)
        {
            if (end > BUFFER_MAX_SIZE) return BUFFER_BAD_REQUEST;
            if (!GrowTo(end)) return BUFFER_NO_ROOM;
        }
        else if (m_Kind != eBuffer_Wrap)
            return BUFFER_NO_ROOM;
    }
    // Goes byte by byte because a value may cross the end several times, for example a text longer
    // than the buffer, whose later bytes then replace its earlier ones. PassEnd runs once for each
    // crossing, which keeps the phase right.
    if (m_Kind == eBuffer_Wrap && end > m_Size)
    {
        uint32_t p = m_Position;
        for (int32_t i = 0; i < n; ++i)
        {
            m_pData[p++] = bytes[i];
            if (p >= m_Size)
            {
                PassEnd();
                p = 0;
            }
        }
        m_Position = p;
    }
    else
    {
        if (n) memcpy(m_pData + m_Position, bytes, (size_t)n);
        m_Position += (uint32_t)n;
        // A write that ends exactly at the end wraps at once, so a circular buffer never rests at
        // m_Size after a write.
        if (m_Kind == eBuffer_Wrap && m_Position == m_Size)
        {
            PassEnd();
            m_Position = 0;
        }
    }
    NoteUsed(end);
    return BUFFER_OK;
}

// Copies a block at the position as it stands: no alignment, and no wrapping even for a circular
// buffer, which gets BUFFER_NO_ROOM when the bytes would cross the end. An empty or null source
// counts as success.
int32_t IBuffer::WriteBytes(int32_t type, const void* source, int32_t count)
{
    if (type != eBuffer_U8) return BUFFER_ONLY_U8;
    if (count <= 0 || !source) return BUFFER_OK;
    uint64_t end = (uint64_t)m_Position + (uint64_t)count;
    if (end > m_Size)
    {
        if (m_Kind != eBuffer_Grow || end > BUFFER_MAX_SIZE) return BUFFER_NO_ROOM;
        // Takes the larger of double the size and the exact need. Example: size 100 at position
        // 90; 20 bytes need 110 and give 200, while 200 bytes need 290 and give 290.
        uint64_t twice = (uint64_t)m_Size * 2;
        uint64_t want = twice > end ? twice : end;
        if (want > BUFFER_MAX_SIZE) want = BUFFER_MAX_SIZE;
        Resize((int32_t)want);
        if (m_Size < end) return BUFFER_NO_ROOM;
    }
    memcpy(m_pData + m_Position, source, (size_t)count);
    m_Position += (uint32_t)count;
    NoteUsed(m_Position);
    return BUFFER_OK;
}

// Returns one value and moves past it. The range is the block's size, not its used size, so bytes
// never written can be read as well. Out is replaced without being released. A read outside leaves
// BUFFER_READ_OUTSIDE in out, and an unknown type leaves 0.
int32_t IBuffer::Read(int32_t type, RValue* out)
{
    *out = RValue_Real(0);
    AlignPosition();
    if (m_Position >= m_Size)
    {
        out->val = BUFFER_READ_OUTSIDE;
        return BUFFER_BAD_REQUEST;
    }
    if (IsTextType(type))
    {
        uint32_t n;
        StringFromBytes(m_pData + m_Position, m_Size - m_Position, out, &n);
        // Steps over the NUL, and by the same 1 even when there was none. SaveReader::Str relies
        // on this to notice a text that was cut off: with size 8 and position 5, three bytes
        // without a NUL leave the position at 9, past the size, while a NUL in the last byte
        // leaves it at 8.
        m_Position += n + 1;
        return BUFFER_OK;
    }
    int32_t n = Buffer_TypeSize(type);
    if (n == 0) return BUFFER_BAD_REQUEST;
    uint8_t local[8];
    if ((uint64_t)m_Position + (uint64_t)n > m_Size)
    {
        if (m_Kind != eBuffer_Wrap)
        {
            out->val = BUFFER_READ_OUTSIDE;
            return BUFFER_BAD_REQUEST;
        }
        uint32_t p = m_Position;
        for (int32_t i = 0; i < n; ++i)
        {
            local[i] = m_pData[p++];
            if (p >= m_Size)
            {
                PassEnd();
                p = 0;
            }
        }
        m_Position = p;
    }
    else
    {
        memcpy(local, m_pData + m_Position, (size_t)n);
        // A circular read that ends exactly at the end leaves the position at m_Size. The next
        // AlignPosition folds it to the start and adds the lap to the phase, with the same result
        // as PassEnd.
        m_Position += (uint32_t)n;
    }
    ValueFromBytes(type, local, out);
    return BUFFER_OK;
}

// Returns the resulting position; an unknown base changes nothing. Positions past the end are
// allowed here and are dealt with by the next read or write. Seeking from either end starts the
// alignment afresh, while a relative seek on a circular buffer carries the phase over the laps it
// crosses.
int32_t IBuffer::Seek(int32_t base, int32_t offset)
{
    switch (base)
    {
    case eBuffer_SeekStart:
        m_Position = offset > 0 ? (uint32_t)offset : 0;
        m_AlignPhase = 0;
        break;
    case eBuffer_SeekRelative:
    {
        int64_t p = (int64_t)m_Position + offset;
        if (m_Kind == eBuffer_Wrap && m_Size > 0)
        {
            uint64_t a = (uint64_t)m_Alignment;
            if (p < 0)
            {
                // Takes just enough laps to bring p to 0 or more, and moves the phase back by the
                // size for each. Example: size 10, alignment 4, position 3, offset -5: p = -2, one
                // lap, p = 8, and the phase grows by (4 - 2) % 4 = 2. Then 8 + 2 has the same
                // remainder by 4 as the stream position -2.
                uint64_t laps = ((uint64_t)(-p) + m_Size - 1) / m_Size;
                m_AlignPhase = (uint32_t)((m_AlignPhase + (laps % a) * ((a - m_Size % a) % a)) % a);
                p += (int64_t)(laps * m_Size);
            }
            if (p >= (int64_t)m_Size)
            {
                uint64_t laps = (uint64_t)p / m_Size;
                m_AlignPhase = (uint32_t)((m_AlignPhase + (laps % a) * (m_Size % a)) % a);
                p -= (int64_t)(laps * m_Size);
            }
        }
        else if (p < 0)
            p = 0;
        m_Position = p > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)p;
        break;
    }
    case eBuffer_SeekEnd:
    {
        // The offset counts backwards from the end: 10 in a buffer of 100 gives 90. A negative
        // offset gives the end itself, and one larger than the buffer gives the start.
        uint32_t back = offset > 0 ? (uint32_t)offset : 0;
        m_Position = back > m_Size ? 0 : m_Size - back;
        m_AlignPhase = 0;
        break;
    }
    default: break;
    }
    return (int32_t)m_Position;
}

// Reads at an absolute offset without alignment and without touching the position. When the offset
// is refused, out keeps its old content, so the caller must fill it in beforehand if it is going
// to use it.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* out)
{
    if (offset < 0) return;
    uint32_t off = (uint32_t)offset;
    int32_t n = Buffer_TypeSize(type);
    if (m_Kind == eBuffer_Wrap)
    {
        if (m_Size == 0) return;
        off %= m_Size;
    }
    else if ((uint64_t)off + (uint64_t)n > m_Size)
        return;
    if (IsTextType(type))
    {
        uint32_t len;
        StringFromBytes(m_pData + off, m_Size - off, out, &len);
        return;
    }
    if (n == 0)
    {
        *out = RValue_Real(0);
        return;
    }
    uint8_t local[8];
    // The modulo matters for the circular kind only, where a number may continue at the start; for
    // the others the range check above has already ruled out a crossing. A text stops at the end
    // of the block in both cases.
    for (int32_t i = 0; i < n; ++i)
        local[i] = m_pData[(off + (uint32_t)i) % m_Size];
    ValueFromBytes(type, local, out);
}

// Stores at an absolute offset, unaligned, and leaves the position alone. It never grows the
// buffer: outside the circular kind, a value that does not fit entirely is dropped, even when the
// buffer is of the growing kind.
void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (offset < 0 || type < 1 || type > 13) return;
    uint8_t local[8];
    const uint8_t* bytes = local;
    int32_t n = 0;
    if (IsTextType(type))
    {
        const char* text = VXGS(value, 0);
        n = (int32_t)strlen(text) + (type == eBuffer_String ? 1 : 0);
        bytes = (const uint8_t*)text;
    }
    else
        ValueBytes(type, value, local, &n, false);
    uint32_t off = (uint32_t)offset;
    if (m_Kind == eBuffer_Wrap)
    {
        if (m_Size == 0) return;
        off %= m_Size;
        uint32_t p = off;
        for (int32_t i = 0; i < n; ++i)
        {
            m_pData[p] = bytes[i];
            if (++p >= m_Size) p = 0;
        }
    }
    else
    {
        if ((uint64_t)off + (uint64_t)n > m_Size) return;
        if (n) memcpy(m_pData + off, bytes, (size_t)n);
    }
    NoteUsed((uint64_t)off + (uint64_t)n);
}

// [SECTION] Raw transfers and strings ----------------------------------------------------------

int32_t IBuffer::WriteRaw(const void* source, int32_t itemSize, int32_t itemCount)
{
    if (!source) return 0;
    int64_t n64 = (int64_t)itemSize * (int64_t)itemCount;
    if (n64 <= 0)
    {
        NoteUsed(m_Position);
        return 0;
    }
    if (n64 > BUFFER_MAX_SIZE) return 0;
    uint32_t n = (uint32_t)n64;
    const uint8_t* src = (const uint8_t*)source;
    if (m_Kind == eBuffer_Grow)
    {
        uint64_t end = (uint64_t)m_Position + n;
        if (end > m_Size)
        {
            if (end > BUFFER_MAX_SIZE) return 0;
            // Grows to the exact end without doubling, so a long series of small raw writes moves
            // the block each time.
            Resize((int32_t)end);
            if (m_Size < end) return 0;
        }
    }
    else
    {
        if (m_Size == 0) return 0;
        if (m_Kind == eBuffer_Wrap)
        {
            uint32_t p = m_Position % m_Size;
            uint32_t left = n;
            while (left > 0)
            {
                // Each piece runs to the end of the block at most. Example: size 8, position 6, 5
                // bytes: a piece of 2 at offset 6, then 3 at offset 0, and the position ends at 3.
                uint32_t piece = m_Size - p < left ? m_Size - p : left;
                memcpy(m_pData + p, src, piece);
                src += piece;
                left -= piece;
                NoteUsed((uint64_t)p + piece);
                p = (p + piece) % m_Size;
            }
            m_Position = p;
            return (int32_t)n;
        }
        if (m_Position >= m_Size) return 0;
        if (n > m_Size - m_Position) n = m_Size - m_Position;
    }
    memcpy(m_pData + m_Position, src, n);
    m_Position += n;
    NoteUsed(m_Position);
    return (int32_t)n;
}

// The counterpart of WriteRaw, again counted in bytes. It can read up to the block's size, used or
// not; a circular buffer delivers the full request by going round as often as needed, while the
// others stop at the end.
int32_t IBuffer::ReadRaw(void* dest, int32_t itemSize, int32_t itemCount)
{
    int64_t n64 = (int64_t)itemSize * (int64_t)itemCount;
    if (!dest || n64 <= 0 || m_Size == 0) return 0;
    if (n64 > BUFFER_MAX_SIZE) n64 = BUFFER_MAX_SIZE;
    uint32_t n = (uint32_t)n64;
    uint8_t* out = (uint8_t*)dest;
    if (m_Kind == eBuffer_Wrap)
    {
        // Positions are unsigned here; one past 0x7FFFFFFF counts back from the end.
        int64_t sp = (int32_t)m_Position;
        sp %= (int64_t)m_Size;
        if (sp < 0) sp += m_Size;
        uint32_t p = (uint32_t)sp;
        uint32_t left = n;
        while (left > 0)
        {
            uint32_t piece = m_Size - p < left ? m_Size - p : left;
            memcpy(out, m_pData + p, piece);
            out += piece;
            left -= piece;
            p = (p + piece) % m_Size;
        }
        m_Position = p;
        return (int32_t)n;
    }
    uint32_t p = (int32_t)m_Position < 0 ? 0 : m_Position;
    if (p >= m_Size) return 0;
    if (n > m_Size - p) n = m_Size - p;
    memcpy(out, m_pData + p, n);
    m_Position = p + n;
    return (int32_t)n;
}

// Wraps the text in the scratch value so that Write does the alignment, growth and wrapping. A
// null text is stored as a single byte of value 4 and not as an empty text; SaveWriter::Str avoids
// this by passing an empty text itself. The scratch is set to undefined after its release, so the
// destructor cannot release it twice.
int32_t IBuffer::WriteString(const char* text)
{
    static const char kNullText[] = "\x04";
    if (RValue_IsCounted(m_Scratch)) RValue_Free(&m_Scratch);
    m_Scratch.flags = 0;
    RValue_MakeString(&m_Scratch, text ? text : kNullText);
    int32_t r = Write(eBuffer_String, &m_Scratch);
    RValue_Free(&m_Scratch);
    m_Scratch = RValue_Undefined();
    return r;
}

// Returns a copy that the caller releases with MemMgr_Free. It is null when the read gave no
// string, as at the end of the buffer, or when the copy could not be allocated; an empty text in
// the buffer is not null.
char* IBuffer::ReadString()
{
    if (RValue_IsCounted(m_Scratch)) RValue_Free(&m_Scratch);
    m_Scratch = RValue_Undefined();
    Read(eBuffer_String, &m_Scratch);
    char* copy = nullptr;
    if (RValue_Kind(m_Scratch) == RVK_String && m_Scratch.pStr)
    {
        const char* t = m_Scratch.pStr->Text();
        size_t n = strlen(t);
        copy = (char*)BUFFER_ALLOC(n + 1);
        if (copy) memcpy(copy, t, n);
    }
    if (RValue_IsCounted(m_Scratch)) RValue_Free(&m_Scratch);
    m_Scratch = RValue_Undefined();
    return copy;
}

// [SECTION] Copies ---------------------------------------------------------------------------------

namespace
{
// The shared piece loop of both copy helpers: count bytes from source (circular
// when sourceWrap) into dest (circular when destWrap). Returns the offset after
// the last byte written. note (optional) sees the end of each piece.
int64_t CopyPieces(uint8_t* dest, uint32_t destLength, uint32_t dOff, const uint8_t* source,
                   uint32_t sourceLength, uint32_t sOff, uint64_t count, IBuffer* noteBuffer)
{
    // Both offsets must lie inside their lengths on entry, or the subtractions below would run
    // under zero. The loop wraps either side regardless, so a caller whose side is not circular
    // has to clip count first.
    uint64_t left = count;
    uint64_t end = dOff;
    bool wrapped = false;
    while (left > 0)
    {
        // A piece ends at whichever comes first: the bytes left, the end of dest or the end of
        // source. Example: dest of 8, dOff 6, 5 bytes from a longer source: 2 bytes, then 3 at
        // offset 0, and 3 is returned.
        uint64_t piece = left;
        if (destLength - dOff < piece) piece = destLength - dOff;
        if (sourceLength - sOff < piece) piece = sourceLength - sOff;
        memmove(dest + dOff, source + sOff, (size_t)piece);
        left -= piece;
        end = (uint64_t)dOff + piece;
        if (noteBuffer && end > noteBuffer->m_UsedSize)
            noteBuffer->m_UsedSize = end > noteBuffer->m_Size ? noteBuffer->m_Size : (uint32_t)end;
        if (end == destLength && left)
        {
            wrapped = true;
            dOff = 0;
        }
        else
            dOff = (uint32_t)end;
        sOff = (uint32_t)((sOff + piece) % sourceLength);
    }
    // A copy that just reaches the end without going round returns destLength and not 0, so
    // callers can tell a full buffer from an untouched start.
    return wrapped ? (int64_t)(end % destLength) : (int64_t)end;
}
} // namespace

// Returns the offset after the last byte stored, or -1 when refused. A negative count stands for
// the source's length. The position plays no part. Source must lie outside this buffer's own
// block, since Resize releases that block before the bytes are copied.
int32_t IBuffer::CopyMemoryToBuffer(const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                                    int32_t count, int32_t destOffset, bool allowGrow, bool destWrap,
                                    bool sourceWrap)
{
    if (!source || sourceLength < 1 || sourceOffset >= sourceLength) return -1;
    uint64_t n;
    uint32_t sOff;
    if (sourceWrap)
    {
        // The remainder of a negative number is negative, so a length is added: -3 in a source of
        // 10 starts at 7. With a circular source the count is not clipped, and one longer than the
        // source repeats it.
        int64_t o = sourceOffset % sourceLength;
        if (o < 0) o += sourceLength;
        sOff = (uint32_t)o;
        n = count < 0 ? (uint64_t)sourceLength : (uint64_t)count;
    }
    else
    {
        sOff = sourceOffset < 0 ? 0 : (uint32_t)sourceOffset;
        uint64_t avail = (uint64_t)sourceLength - sOff;
        n = count < 0 ? (uint64_t)sourceLength : (uint64_t)count;
        if (n > avail) n = avail;
    }
    uint32_t dOff;
    if (allowGrow && m_Kind == eBuffer_Grow)
    {
        dOff = destOffset < 0 ? 0 : (uint32_t)destOffset;
        uint64_t end = (uint64_t)dOff + n;
        if (end > m_Size)
        {
            if (end > BUFFER_MAX_SIZE) return -1;
            Resize((int32_t)end);
            if (m_Size < end) return -1;
        }
    }
    else
    {
        if (m_Size == 0) return -1;
        if (destWrap)
        {
            int64_t o = destOffset % (int64_t)m_Size;
            if (o < 0) o += m_Size;
            dOff = (uint32_t)o;
        }
        else
        {
            dOff = destOffset < 0 ? 0 : (uint32_t)destOffset;
            if (dOff >= m_Size) return -1;
            if (n > m_Size - dOff) n = m_Size - dOff;
        }
    }
    if (n == 0) return (int32_t)dOff;
    return (int32_t)CopyPieces(m_pData, m_Size, dOff, source, (uint32_t)sourceLength, sOff, n, this);
}

// Works between two plain memory ranges and touches none of the buffer's state. It follows the
// rules of CopyMemoryToBuffer with one difference: for a source that is not circular, an offset
// past the end is moved to the last byte instead of being refused, so offset 15 in a source of 10
// copies one byte from 9.
int32_t IBuffer::CopyToMemory(uint8_t* dest, int32_t destLength, const uint8_t* source, int32_t sourceLength,
                              int32_t sourceOffset, int32_t count, int32_t destOffset, bool destWrap,
                              bool sourceWrap)
{
    if (!dest || destLength < 1 || !source || sourceLength < 1) return -1;
    uint64_t n;
    uint32_t sOff;
    if (sourceWrap)
    {
        int64_t o = sourceOffset % sourceLength;
        if (o < 0) o += sourceLength;
        sOff = (uint32_t)o;
        n = count < 0 ? (uint64_t)sourceLength : (uint64_t)count;
    }
    else
    {
        sOff = sourceOffset < 0 ? 0 : (uint32_t)sourceOffset;
        if (sOff >= (uint32_t)sourceLength) sOff = (uint32_t)sourceLength - 1;
        uint64_t avail = (uint64_t)sourceLength - sOff;
        n = count < 0 ? (uint64_t)sourceLength : (uint64_t)count;
        if (n > avail) n = avail;
    }
    uint32_t dOff;
    if (destWrap)
    {
        int64_t o = destOffset % (int64_t)destLength;
        if (o < 0) o += destLength;
        dOff = (uint32_t)o;
    }
    else
    {
        dOff = destOffset < 0 ? 0 : (uint32_t)destOffset;
        if (dOff >= (uint32_t)destLength) return -1;
        if (n > (uint64_t)destLength - dOff) n = (uint64_t)destLength - dOff;
    }
    if (n == 0) return (int32_t)dOff;
    return (int32_t)CopyPieces(dest, (uint32_t)destLength, dOff, source, (uint32_t)sourceLength, sOff, n,
                               nullptr);
}

void IBuffer::CopyTo(int32_t sourceOffset, int32_t count, IBuffer* dest, int32_t destOffset, bool checkUsed)
{
    if (!dest) return;
    // The cast makes a negative offset huge, so it fails this test together with offsets beyond
    // the used bytes.
    if (checkUsed && ((uint32_t)sourceOffset >= m_UsedSize || count == 0)) return;
    // A buffer copied onto itself would read bytes it has just overwritten; the
    // builtins refuse that, other callers copy through a snapshot.
    dest->CopyMemoryToBuffer(m_pData, (int32_t)m_Size, sourceOffset, count, destOffset,
                             dest->m_Kind == eBuffer_Grow || dest->m_Size == 0, dest->m_Kind == eBuffer_Wrap,
                             m_Kind == eBuffer_Wrap);
}

// [SECTION] Fill ---------------------------------------------------------------------------------------

void IBuffer::Fill(int32_t offset, int32_t length, int32_t type, const RValue* value, int32_t stride,
                   bool zeroGaps)
{
    if (m_Size == 0 || type < 1 || type > 13) return;
    uint8_t local[8];
    const uint8_t* bytes = local;
    int32_t v = 0;
    if (IsTextType(type))
    {
        const char* text = VXGS(value, 0);
        v = (int32_t)strlen(text) + (type == eBuffer_String ? 1 : 0);
        bytes = (const uint8_t*)text;
    }
    else
        ValueBytes(type, value, local, &v, true);
    uint64_t L = length < 0 ? (uint64_t)m_Size : (uint64_t)length;
    uint64_t off;
    bool wrap = m_Kind == eBuffer_Wrap;
    if (wrap)
    {
        int64_t o = offset % (int64_t)m_Size;
        if (o < 0) o += m_Size;
        off = (uint64_t)o;
    }
    else
    {
        if (offset < 0 || (uint32_t)offset >= m_Size) return;
        off = (uint64_t)offset;
        if (L > m_Size - off) L = m_Size - off;
    }
    // The bytes stored per element: a stride shorter than the value cuts it, so a 4-byte value
    // with stride 3 stores its first 3 bytes. The test below also refuses c = 0, as from an empty
    // text, because the main loop might then never advance.
    uint64_t c = stride < 1 ? (uint64_t)v : ((uint64_t)v < (uint64_t)stride ? (uint64_t)v : (uint64_t)stride);
    if (L < c || c == 0) return;
    uint64_t end = off + L;
    uint64_t a = (uint64_t)m_Alignment;
    // Stream positions p run from off to end without wrapping; a store lands at
    // p modulo the size. src null: zeros; touchOnly: the used size alone.
    auto store = [&](uint64_t p, const uint8_t* src, uint64_t n, bool touchOnly)
    {
        while (n > 0)
        {
            uint32_t at = (uint32_t)(p % m_Size);
            uint64_t piece = m_Size - at < n ? m_Size - at : n;
            if (!touchOnly)
            {
                if (src)
                    memcpy(m_pData + at, src, (size_t)piece);
                else
                    memset(m_pData + at, 0, (size_t)piece);
            }
            if (src) src += piece;
            NoteUsed((uint64_t)at + piece);
            p += piece;
            n -= piece;
        }
    };
    // Handles the bytes between elements: set to zero when zeroGaps is set, otherwise left as they
    // are but still counted as used.
    auto gap = [&](uint64_t from, uint64_t to)
    {
        if (to > from) store(from, nullptr, to - from, !zeroGaps);
    };
    uint64_t p = off;
    if (stride < 1 && p % a != 0)
    {
        uint64_t next = (p + a - 1) / a * a;
        if (next > end) next = end;
        gap(p, next);
        p = next;
    }
    // Elements are stored only while a whole one fits, so the range never ends in a partial value.
    // If less than c remains right after a store, those last bytes are neither zeroed nor counted
    // as used.
    while (end - p >= c)
    {
        uint64_t elementStart = p;
        store(p, bytes, c, false);
        p += c;
        if (end - p < c) break;
        uint64_t next = stride < 1 ? (p + a - 1) / a * a : elementStart + (uint64_t)stride;
        if (next > end) next = end;
        gap(p, next);
        p = next;
    }
}

// [SECTION] Text forms and digests -----------------------------------------------------------------

namespace
{
// The used-bytes range: start and length inside 0 .. n.
void UsedRange(uint32_t n, int32_t offset, int32_t length, uint32_t* start, uint32_t* count)
{
    if (n == 0)
    {
        *start = 0;
        *count = 0;
        return;
    }
    // An offset past the end is pulled back to the last byte instead of giving an empty range: n =
    // 10, offset 15, length 5 gives start 9 and count 1. A negative length means up to the end.
    uint32_t s = offset < 0 ? 0 : ((uint32_t)offset >= n ? n - 1 : (uint32_t)offset);
    uint32_t l = length < 0 ? n : (uint32_t)length;
    if (l > n - s) l = n - s;
    *start = s;
    *count = l;
}

// Calls visit(bytes, n) for each piece of the whole-size range.
template <typename F> void ForWholeRange(const IBuffer& b, int32_t offset, int32_t length, F visit)
{
    uint32_t size = b.m_Size;
    if (size == 0) return;
    if (b.m_Kind != eBuffer_Wrap)
    {
        uint32_t s, n;
        UsedRange(size, offset, length, &s, &n);
        if (n) visit(b.m_pData + s, n);
        return;
    }
    // A circular range arrives in several pieces, so visit has to carry its state from call to
    // call. Size 8, offset 6, length 4 gives bytes 6 to 7 and then 0 to 1. A length above the size
    // visits bytes again.
    int64_t o = offset % (int64_t)size;
    if (o < 0) o += size;
    uint64_t left = length < 0 ? size : (uint64_t)length;
    uint32_t p = (uint32_t)o;
    while (left > 0)
    {
        uint32_t piece = (uint64_t)(size - p) < left ? size - p : (uint32_t)left;
        visit(b.m_pData + p, piece);
        left -= piece;
        p = (p + piece) % size;
    }
}

void SetStringOrEmpty(RValue* out, const char* text)
{
    // Releases the old value first, so here, unlike in Read, out must already hold a valid value.
    if (RValue_IsCounted(*out)) RValue_Free(out);
    out->flags = 0;
    RValue_MakeString(out, text);
}

uint32_t g_CrcTable[256];
bool g_CrcBuilt = false;

// The register of CRC32_Buffer carried across pieces (a circular range).
uint32_t CrcUpdate(uint32_t c, const uint8_t* p, uint32_t n)
{
    if (!g_CrcBuilt)
    {
        // Fills the table on first use with the reflected CRC-32 polynomial, one entry per byte
        // value, so that the loop below can take a byte per step.
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t r = i;
            for (int k = 0; k < 8; ++k)
                r = (r & 1) ? 0xEDB88320u ^ (r >> 1) : r >> 1;
            g_CrcTable[i] = r;
        }
        g_CrcBuilt = true;
    }
    for (uint32_t k = 0; k < n; ++k)
        c = g_CrcTable[(c ^ p[k]) & 0xFFu] ^ (c >> 8);
    return c;
}
} // namespace

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t length)
{
    if (!out) return;
    uint32_t s, n;
    UsedRange(m_UsedSize, offset, length, &s, &n);
    // Base64 needs 4 characters for each started group of 3 bytes, plus the NUL. The formula
    // covers the tightest case exactly: 4 bytes need 8 + 1 = 9, and 16 / 3 + 4 = 9.
    size_t textSize = (size_t)n * 4 / 3 + 4;
    char* text = (char*)BUFFER_ALLOC(textSize);
    if (!text)
    {
        SetStringOrEmpty(out, "");
        return;
    }
    // base64_encode reads straight from the range: it is private to this call.
    static const uint8_t kNone = 0;
    base64_encode(n ? m_pData + s : &kNone, n, text, textSize);
    SetStringOrEmpty(out, text);
    MemMgr_Free(text);
}

// Decodes into a temporary block and then places it like any other copy, so a growing buffer is
// enlarged and a circular one wraps. Count limits the decoded bytes, not the characters. The
// result is 0 when the text is null, decodes to nothing or finds no memory.
int32_t IBuffer::Base64Decode(const char* text, int32_t destOffset, int32_t count)
{
    if (!text) return 0;
    int32_t n = base64_decoded_length(text);
    if (n <= 0) return 0;
    uint8_t* block = (uint8_t*)BUFFER_ALLOC((size_t)n);
    if (!block) return 0;
    base64_decode(text, (size_t)n, block, false);
    CopyMemoryToBuffer(block, n, 0, count, destOffset, m_Kind == eBuffer_Grow || m_Size == 0,
                       m_Kind == eBuffer_Wrap, false);
    MemMgr_Free(block);
    return 1;
}

// Hashes the block's full size, so unused bytes change the digest. For a buffer of size 0 out is
// left untouched, whereas SHA1 then gives the digest of empty input.
void IBuffer::MD5(RValue* out, int32_t offset, int32_t length)
{
    if (!out || m_Size == 0) return;
    Md5Context c;
    Md5_Init(&c);
    ForWholeRange(*this, offset, length, [&](const uint8_t* p, uint32_t n) { Md5_Update(&c, p, n); });
    Md5_Final(&c);
    char hex[33];
    Md5_HexDigest(&c, hex);
    SetStringOrEmpty(out, hex);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t length)
{
    if (!out) return;
    Sha1Context c;
    Sha1_Reset(&c);
    ForWholeRange(*this, offset, length, [&](const uint8_t* p, uint32_t n) { Sha1_Input(&c, p, n); });
    Sha1_Result(&c);
    char hex[41];
    Sha1_HexDigest(&c, hex);
    SetStringOrEmpty(out, hex);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t length)
{
    if (!out) return;
    uint32_t crc = 0xFFFFFFFFu;
    int pieces = 0;
    // The first piece starts the register through CRC32_Buffer, and the later pieces of a circular
    // range continue from it. A range without bytes leaves the starting value, so the result is
    // 4294967295.
    ForWholeRange(*this, offset, length,
                  [&](const uint8_t* p, uint32_t n)
                  { crc = pieces++ == 0 ? CRC32_Buffer(p, (int32_t)n) : CrcUpdate(crc, p, n); });
    if (RValue_IsCounted(*out)) RValue_Free(out);
    *out = RValue_Real((double)crc);
}

// [SECTION] Compression ----------------------------------------------------------------------------

namespace
{
voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    // Widened before the multiplication, so the product is not cut to 32 bits where size_t is
    // wider.
    return MemoryManager_Malloc((size_t)items * size);
}
void ZFree(voidpf, voidpf p)
{
    MemoryManager_Free(p);
}
} // namespace

// Packs a part of the used bytes into a zlib stream and returns a new block that the caller must
// release. It returns null for an empty range and for any failure; outLength is then not written,
// so only the pointer tells.
uint8_t* IBuffer::Compress(int32_t offset, int32_t length, int32_t* outLength)
{
    uint32_t s, n;
    UsedRange(m_UsedSize, offset, length, &s, &n);
    if (n == 0) return nullptr;
    uLongf capacity = (uLongf)n + n / 100 + 12;
    uLongf bound = compressBound(n);
    // Never below zlib's own worst case, so a single deflate call with Z_FINISH can complete. Any
    // other outcome than Z_STREAM_END counts as failure.
    if (capacity < bound) capacity = bound;
    uint8_t* outBlock = (uint8_t*)BUFFER_ALLOC(capacity);
    if (!outBlock) return nullptr;
    // zlib reads the range in place: nothing else runs on this buffer meanwhile.
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    int r = deflateInit(&z, Z_DEFAULT_COMPRESSION);
    if (r == Z_OK)
    {
        z.next_in = m_pData + s;
        z.avail_in = n;
        z.next_out = outBlock;
        z.avail_out = (uInt)capacity;
        r = deflate(&z, Z_FINISH);
        uLong produced = z.total_out;
        deflateEnd(&z);
        if (r == Z_STREAM_END)
        {
            uint8_t* shrunk = (uint8_t*)MemMgr_ReAlloc(outBlock, produced);
            // If shrinking fails, the larger block is still valid and is returned as it is.
            if (shrunk) outBlock = shrunk;
            if (outLength) *outLength = (int32_t)produced;
            return outBlock;
        }
    }
    MemMgr_Free(outBlock);
    return nullptr;
}

// Unpacks a zlib stream that starts at the first byte, whatever the position. The caller owns the
// block returned, which may be larger than the data: outLength gives the valid bytes, and is 0 on
// failure.
uint8_t* IBuffer::Decompress(int32_t* outLength)
{
    if (outLength) *outLength = 0;
    if (!m_pData || m_UsedSize < 1) return nullptr;
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    z.next_in = m_pData;
    z.avail_in = m_UsedSize;
    int r = inflateInit(&z);
    if (r != Z_OK)
    {
        g_ConsoleOutput.Output("inflateInit failed with error:%d\n", r);
        return nullptr;
    }
    // The first guess is twice the input, but at least 8192: 3000 used bytes start at 8192, then
    // go to 16384 and so on up to the limit.
    uint64_t capacity = (uint64_t)m_UsedSize * 2;
    if (capacity < 8192) capacity = 8192;
    if (capacity > BUFFER_DECOMPRESS_LIMIT) capacity = BUFFER_DECOMPRESS_LIMIT;
    uint8_t* out = (uint8_t*)BUFFER_ALLOC((size_t)capacity);
    if (!out)
    {
        inflateEnd(&z);
        return nullptr;
    }
    z.next_out = out;
    z.avail_out = (uInt)capacity;
    const char* failure = nullptr;
    for (;;)
    {
        r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END)
        {
            uLong total = z.total_out;
            inflateEnd(&z);
            if (outLength) *outLength = (int32_t)total;
            return out;
        }
        if (r != Z_OK) break;
        // Full output is tested before exhausted input, because zlib may have taken all the input
        // and still hold output that needs more room.
        if (z.avail_out == 0)
        {
            // Geometric growth: a fixed step makes large outputs quadratic.
            if (capacity >= BUFFER_DECOMPRESS_LIMIT)
            {
                r = Z_BUF_ERROR;
                failure = "output larger than the buffer limit";
                break;
            }
            uint64_t grown = capacity * 2;
            if (grown > BUFFER_DECOMPRESS_LIMIT) grown = BUFFER_DECOMPRESS_LIMIT;
            uint8_t* bigger = (uint8_t*)MemMgr_ReAlloc(out, (size_t)grown);
            if (!bigger)
            {
                r = Z_MEM_ERROR;
                break;
            }
            out = bigger;
            // The block may have moved, so the output pointer is rebuilt from the new address plus
            // the bytes already filled.
            z.next_out = out + capacity;
            z.avail_out = (uInt)(grown - capacity);
            capacity = grown;
        }
        else if (z.avail_in == 0)
        {
            // The input ended before the stream did.
            r = Z_BUF_ERROR;
            break;
        }
    }
    g_ConsoleOutput.Output("inflate failed with error:%d %s\n", r, failure ? failure : (z.msg ? z.msg : ""));
    inflateEnd(&z);
    MemMgr_Free(out);
    return nullptr;
}

// [SECTION] Files and surfaces -----------------------------------------------------------------------

constinit BufferFiles g_BufferFiles;

// Writes the chosen part of the used bytes and returns 1 or 0. It gives 0 when no write function
// is installed; an empty range still writes a file, of length 0, from a valid pointer.
int32_t IBuffer::Save(const char* fileName, int32_t offset, int32_t length)
{
    uint32_t s, n;
    UsedRange(m_UsedSize, offset, length, &s, &n);
    // The write is synchronous, so the range is written in place: no copy, and no
    // failed copy that would write an empty file and call it a success.
    static const uint8_t kNone = 0;
    return g_BufferFiles.write && g_BufferFiles.write(fileName, n ? m_pData + s : &kNone, (int32_t)n) ? 1 : 0;
}

// Reads the whole file, then copies the requested part to destOffset; the position is not
// involved. Names that begin with a lower-case web scheme are refused before anything is opened.
// The read function must return a block from the memory manager, because it is released here.
int32_t IBuffer::Load(const char* fileName, int32_t sourceOffset, int32_t count, int32_t destOffset)
{
    if (!fileName || strncmp(fileName, "http://", 7) == 0 || strncmp(fileName, "https://", 8) == 0) return 0;
    int32_t length = 0;
    char* bytes = g_BufferFiles.read ? g_BufferFiles.read(fileName, &length) : nullptr;
    if (!bytes) return 0;
    // An empty file is read in full with nothing to copy; a copy that was refused
    // (an offset outside the file or the buffer) is a failed load.
    int32_t r = length > 0
                    ? CopyMemoryToBuffer((const uint8_t*)bytes, length, sourceOffset, count, destOffset,
                                         m_Kind == eBuffer_Grow || m_Size == 0, m_Kind == eBuffer_Wrap, false)
                    : 0;
    MemMgr_Free(bytes);
    return r >= 0 ? 1 : 0;
}

constinit BufferSurfaces g_BufferSurfaces;

// Stores at the current position and advances it, without alignment. The pixel block belongs to
// this method once readPixels has returned it; when no read function is installed or it gives
// null, the buffer stays unchanged.
void IBuffer::GetSurface(int32_t surface)
{
    int32_t w = 0, h = 0, bpp = 0;
    uint8_t* pixels = g_BufferSurfaces.readPixels ? g_BufferSurfaces.readPixels(surface, &w, &h, &bpp) : nullptr;
    if (!pixels) return;
    // Row by row: a fixed buffer drops the rows that do not fit, a grow buffer grows.
    for (int32_t row = 0; row < h; ++row)
        WriteBytes(eBuffer_U8, pixels + (size_t)row * w * bpp, w * bpp);
    MemMgr_Free(pixels);
}

// Depth pixels cannot be read or written on this platform.
int32_t IBuffer::GetSurfaceDepth(int32_t)
{
    return 0;
}

// Passes the bytes that remain after offset along with the pointer, so that writePixels can know
// how far it may read. An offset equal to the size is accepted and passes 0 bytes.
void IBuffer::SetSurface(int32_t surface, int32_t offset)
{
    if (offset < 0 || (uint32_t)offset > m_Size || !g_BufferSurfaces.writePixels) return;
    g_BufferSurfaces.writePixels(surface, m_pData + offset, (int64_t)m_Size - offset);
}

int32_t IBuffer::SetSurfaceDepth(int32_t, int32_t)
{
    return 0;
}

// [SECTION] CFastBuffer ------------------------------------------------------------------------------

int32_t CFastBuffer::Write(int32_t type, const RValue* value)
{
    if (type != eBuffer_U8) return BUFFER_ONLY_U8;
    if (m_Position >= m_Size) return BUFFER_NO_ROOM;
    if (m_Position >= m_UsedSize) m_UsedSize = m_Position + 1;
    m_pData[m_Position++] = (uint8_t)VXGI32(value, 0);
    return BUFFER_OK;
}

// Differs from IBuffer::Read in two results: the byte comes back as a real and not as a 32-bit
// integer, and reading at the end gives BUFFER_NO_ROOM with 0 in out.
int32_t CFastBuffer::Read(int32_t type, RValue* out)
{
    *out = RValue_Real(0);
    if (type != eBuffer_U8) return BUFFER_ONLY_U8;
    if (m_Position >= m_Size) return BUFFER_NO_ROOM;
    out->val = m_pData[m_Position++];
    return BUFFER_OK;
}

// Sets out to 0 for a refused offset or type, whereas IBuffer::Peek leaves it alone when the
// offset is refused.
void CFastBuffer::Peek(int32_t offset, int32_t type, RValue* out)
{
    *out = RValue_Real(0);
    if (offset >= 0 && type == eBuffer_U8 && (uint32_t)offset < m_Size) out->val = m_pData[offset];
}

void CFastBuffer::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (offset < 0 || type != eBuffer_U8 || (uint32_t)offset >= m_Size) return;
    // The used size covers the byte itself, hence the 1 added: a store at offset 0 of an unused
    // buffer makes it 1.
    if ((uint32_t)offset >= m_UsedSize) m_UsedSize = (uint32_t)offset + 1;
    m_pData[offset] = (uint8_t)VXGI32(value, 0);
}
