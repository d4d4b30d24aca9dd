// The memory stream and the zlib inflation of stream blocks (see the header).
#include "Files/Support/Support_Stream.h"

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <zlib.h>

CStream::CStream(int64_t size)
{
    // A size of zero or less allocates nothing; the first write then creates the block through
    // Reserve.
    if (size > 0)
    {
        m_data = (uint8_t*)MemMgr_Alloc((size_t)size);
        m_capacity = m_data ? size : 0;
    }
}

CStream::~CStream()
{
    // A view made by CopyFrom borrows its source's bytes, so only an owned block is freed here.
    if (!m_external) MemMgr_Free(m_data);
}

// Makes room for k bytes from the position, not from the end of the data. The block grows to the
// larger of the need and twice the capacity: at capacity 16 and position 14, four more bytes need
// 18, so it becomes 32. On failure data, capacity and position stay as they were.
bool CStream::Reserve(int64_t k)
{
    if (k <= 0 || m_capacity - m_position >= k) return true;
    if (m_external) return false; // a view never grows over its source's bytes
    int64_t need = m_position + k;
    int64_t grown = 2 * m_capacity;
    int64_t next = need < grown ? grown : need;
    uint8_t* p = (uint8_t*)MemMgr_ReAlloc(m_data, (size_t)next);
    if (!p) return false;
    // The manager zero-fills new blocks; a resized block's tail is cleared here
    // so that the stream's invariant does not depend on that.
    memset(p + m_capacity, 0, (size_t)(next - m_capacity));
    m_data = p;
    m_capacity = next;
    return true;
}

// All or nothing: returns n after the copy, or 0 with the position unmoved when there is no room.
int32_t CStream::WriteBuffer(const void* bytes, int64_t n)
{
    if (!bytes || n < 1) return 0;
    if (!Reserve(n)) return 0;
    memcpy(m_data + m_position, bytes, (size_t)n);
    m_position += n;
    return (int32_t)n;
}

// Near the end this reads short: the return value, not n, says how many bytes of the destination
// were filled.
int64_t CStream::ReadBuffer(void* destination, int64_t n)
{
    if (!destination || n < 1) return 0;
    int64_t left = m_capacity - m_position;
    if (left <= 0) return 0;
    int64_t k = n < left ? n : left;
    memcpy(destination, m_data + m_position, (size_t)k);
    m_position += k;
    return k;
}

int64_t CStream::Seek(int64_t offset, int32_t origin)
{
    int64_t o = (int32_t)offset;
    switch (origin)
    {
    case 0: m_position = o; break;
    case 1: m_position += o; break;
    // The end is the capacity, growth included, not the last byte written: with 18 bytes written
    // into a block of 32, Seek(0, 2) lands on 32.
    case 2: m_position = m_capacity + o; break;
    default: break;
    }
    if (m_position < 0) m_position = 0; // a negative position would read before the block
    return m_position;
}

void CStream::WriteInteger(int32_t v)
{
    // Shifting fixes the byte order whatever the machine's own: 258 is stored as 02 01 00 00.
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = (uint8_t)((uint32_t)v >> (8 * i));
    WriteBuffer(b, 4);
}

void CStream::WriteLong(int64_t v)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = (uint8_t)((uint64_t)v >> (8 * i));
    WriteBuffer(b, 8);
}

void CStream::WriteReal(double v)
{
    // The double's bits travel unchanged through the integer path, which gives reals the same byte
    // order as longs.
    int64_t bits;
    memcpy(&bits, &v, 8);
    WriteLong(bits);
}

namespace
{
// n little-endian bytes at the position; bytes beyond the data read as 0. The
// position advances by n unless it was already at or past the end.
uint64_t ReadLE(const uint8_t* data, int64_t capacity, int64_t* position, int n)
{
    // With capacity 6, position 4 and the last bytes 01 02, a four-byte read gives 513 and moves
    // the position to 8, past the end; the next read returns 0 and leaves it there.
    if (*position >= capacity) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
    {
        int64_t at = *position + i;
        if (at < capacity) v |= (uint64_t)data[at] << (8 * i);
    }
    *position += n;
    return v;
}
} // namespace

int32_t CStream::ReadInteger()
{
    return (int32_t)(uint32_t)ReadLE(m_data, m_capacity, &m_position, 4);
}

int64_t CStream::ReadLong()
{
    return (int64_t)ReadLE(m_data, m_capacity, &m_position, 8);
}

double CStream::ReadReal()
{
    int64_t bits = ReadLong();
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// The length goes first and no terminator is stored. Null and empty text both write just a zero
// length, which ReadString gives back as null.
void CStream::WriteString(const char* text)
{
    size_t n = text ? strlen(text) : 0;
    WriteInteger((int32_t)n);
    if (n > 0) WriteBuffer(text, (int64_t)n);
}

char* CStream::ReadString()
{
    // An exhausted stream yields an allocated empty string, whereas a stored length of zero or
    // less yields null, so callers must handle both. The returned block belongs to the caller.
    if (m_capacity - m_position < 1)
    {
        char* empty = (char*)MemMgr_Alloc(1);
        return empty;
    }
    int32_t length = ReadInteger();
    if (length <= 0) return nullptr;
    // The length comes from outside: the block holds what is really there.
    int64_t left = m_capacity - m_position;
    // ReadInteger can step past the end when fewer than four bytes remained, which makes the
    // difference negative.
    if (left < 0) left = 0;
    int64_t take = length < left ? length : left;
    // The extra byte stays zero from the allocation and terminates the text.
    char* text = (char*)MemMgr_Alloc((size_t)take + 1);
    if (!text) return nullptr;
    ReadBuffer(text, take);
    return text;
}

int64_t CStream::CopyFrom(CStream* source, int64_t n, bool share)
{
    // Sharing with itself would free the very block the view is to point at.
    if (!source || source == this) return 0;
    // Zero means the source's whole block from its start, wherever its position is, and leaves the
    // source at its end.
    if (n == 0)
    {
        int64_t all = source->m_capacity;
        if (all > 0) WriteBuffer(source->m_data, all);
        source->m_position = source->m_capacity;
        return all;
    }
    int64_t left = source->m_capacity - source->m_position;
    if (left < 0) left = 0;
    if (share)
    {
        // A view never reaches beyond the source's block.
        int64_t k = n < left ? n : left;
        if (k < 0) k = 0;
        // The stream's own block is given up for the borrowed one. The source must outlive the
        // view and must not reallocate its block meanwhile.
        if (!m_external) MemMgr_Free(m_data);
        m_external = true;
        m_data = source->m_data + source->m_position;
        m_capacity = k;
        // The view starts at its end, so a reader has to Seek(0, 0) first.
        m_position = k;
        source->m_position += k;
        return k;
    }
    int64_t k = n < left ? n : left;
    if (k <= 0) return 0;
    int64_t written = WriteBuffer(source->m_data + source->m_position, k);
    source->m_position += written;
    return written;
}

char* CStream::ToHexString() const
{
    if (m_position <= 0) return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    // Only bytes before the position are written out, not the spare capacity; the clamp covers a
    // position that Seek moved beyond the block.
    int64_t n = m_position < m_capacity ? m_position : m_capacity;
    char* text = (char*)MemMgr_AllocNoClear((size_t)(2 * n + 1));
    if (!text) return nullptr;
    for (int64_t i = 0; i < n; ++i)
    {
        text[2 * i] = digits[m_data[i] >> 4];
        text[2 * i + 1] = digits[m_data[i] & 15];
    }
    text[2 * n] = 0;
    return text;
}

namespace
{
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

void CStream::FromHexString(const char* text)
{
    int64_t pairs = 0;
    // The second digit is looked at only if the first is valid, so the scan cannot pass the
    // terminator. An odd last digit is dropped: "A1B" gives the single byte A1.
    if (text)
        while (HexDigit(text[2 * pairs]) >= 0 && HexDigit(text[2 * pairs + 1]) >= 0)
            ++pairs;
    if (!m_external) MemMgr_Free(m_data);
    m_external = false;
    m_data = pairs ? (uint8_t*)MemMgr_AllocNoClear((size_t)pairs) : nullptr;
    m_capacity = m_data ? pairs : 0;
    m_position = 0;
    for (int64_t i = 0; i < m_capacity; ++i)
        m_data[i] = (uint8_t)(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
}

// [SECTION] zlib -------------------------------------------------------------------------------

namespace
{
constexpr uInt ZCHUNK = 16384;

voidpf ZStream_Alloc(voidpf, uInt items, uInt size)
{
    // Widening before the multiplication keeps the product from wrapping in 32 bits.
    return MemMgr_Alloc((size_t)items * size);
}
void ZStream_Free(voidpf, voidpf p)
{
    MemMgr_Free(p);
}
} // namespace

// Feeds the input to zlib in chunks and appends what comes out at the output's position. Returns 0
// only once zlib reports the end of the stream; otherwise a zlib error code, or -1 when the output
// could not take the bytes. Output written before an error stays there.
int32_t CStream_Inflate(CStream* input, CStream* output)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = ZStream_Alloc;
    z.zfree = ZStream_Free;
    // The version text is the one this code was written against; any compatible
    // zlib accepts it.
    int rc = inflateInit_(&z, "1.2.3", (int)sizeof(z_stream));
    if (rc != Z_OK) return rc;
    uint8_t* in = (uint8_t*)MemMgr_AllocNoClear(ZCHUNK);
    uint8_t* out = (uint8_t*)MemMgr_AllocNoClear(ZCHUNK);
    int32_t result = 0;
    if (!in || !out) result = Z_MEM_ERROR;
    while (result == 0 && rc != Z_STREAM_END)
    {
        int64_t got = input->ReadBuffer(in, ZCHUNK);
        if (got <= 0)
        {
            result = Z_DATA_ERROR; // the input ended before the stream did
            break;
        }
        z.next_in = in;
        z.avail_in = (uInt)got;
        // A completely filled output buffer may mean that more is pending, so inflate runs again
        // before new input is read. If one input chunk expands to 40000 bytes, the passes give
        // 16384, 16384 and 7232, and the last leaves room, which ends the loop.
        do
        {
            z.next_out = out;
            z.avail_out = ZCHUNK;
            rc = inflate(&z, Z_NO_FLUSH);
            // No preset dictionary is ever supplied, so a stream asking for one cannot continue.
            if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
            {
                result = rc;
                break;
            }
            uInt produced = ZCHUNK - z.avail_out;
            if (produced && output->WriteBuffer(out, produced) != (int32_t)produced)
            {
                result = -1;
                break;
            }
            // Here zlib merely could make no progress, as happens when the previous pass filled
            // the buffer exactly; the outer loop fetches the next chunk.
            if (rc == Z_BUF_ERROR && z.avail_in == 0) break; // needs more input
        } while (z.avail_out == 0 && rc != Z_STREAM_END);
    }
    inflateEnd(&z);
    MemMgr_Free(in);
    MemMgr_Free(out);
    return result;
}

// Reads a four-byte length, then inflates that many bytes from the source. The caller owns the
// returned stream, which is set to its start; null means failure. Its capacity can exceed the
// inflated size because the block grows by doubling.
CStream* ZDecompressStream(CStream* source)
{
    if (!source) return nullptr;
    CStream* output = new CStream(0);
    CStream* window = new CStream(0);
    if (!output || !window)
    {
        delete output;
        delete window;
        return nullptr;
    }
    int32_t length = source->ReadInteger();
    window->CopyFrom(source, length > 0 ? length : 0, true);
    // Sharing left the window at its end, where the inflater would find no input.
    window->Seek(0, 0);
    g_ConsoleOutput.Output("ZDecompressStream %d\n", length);
    int32_t rc = length > 0 ? CStream_Inflate(window, output) : Z_DATA_ERROR;
    // The window only borrowed the source's bytes, so deleting it leaves the source intact.
    delete window;
    if (rc != 0)
    {
        delete output;
        return nullptr;
    }
    g_ConsoleOutput.Output("Done ZDecompressStream\n");
    output->Seek(0, 0);
    return output;
}
