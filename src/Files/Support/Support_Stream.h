// CStream: the growable little-endian memory stream behind the data structures'
// text forms, and ZDecompressStream, which inflates a length-prefixed zlib block
// read from a stream (the sprite loader's alpha planes).
//
// A stream has no separate length: writes advance the position and the written
// length is the position; the capacity is the block's size and also the size a
// reader sees. Growth on a write of k bytes that does not fit: 2 × capacity when
// position + k is below that, else position + k, new bytes zeroed; so a stream
// of capacity 0 grows to exactly what the first write needs. Reads past the
// capacity give zeros (and do not move the position beyond the data).
//
// A stream made by CopyFrom with the share flag views its source's bytes
// (external): it must not outlive the source and never frees them.
#pragma once
#include <cstddef>
#include <cstdint>

class CStream
{
  public:
    explicit CStream(int64_t size = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    int64_t GetSize() const { return m_capacity; }
    int64_t GetPosition() const { return m_position; }
    uint8_t* GetData() const { return m_data; }

    // n bytes at the position; 0 for null bytes, n < 1 or failed growth.
    int32_t WriteBuffer(const void* bytes, int64_t n);
    // min(n, capacity - position) bytes; 0 for a null destination.
    int64_t ReadBuffer(void* destination, int64_t n);
    // origin 0 start, 1 current, 2 end; the offset is a signed 32-bit number;
    // other origins change nothing. Returns the position.
    int64_t Seek(int64_t offset, int32_t origin);

    void WriteInteger(int32_t v);
    void WriteLong(int64_t v);
    void WriteReal(double v);
    int32_t ReadInteger();
    int64_t ReadLong();
    double ReadReal();

    // int32 length (strlen; 0 for null), then the bytes.
    void WriteString(const char* text);
    // A new zero-terminated block (MemMgr_Free) or null for length 0; an empty
    // text when not even one byte of the length remains. Bytes beyond the data
    // are not read: the text holds what remains.
    char* ReadString();

    // n = 0: appends the whole source block and moves the source to its end;
    // share: views n bytes of the source at its position (becoming external);
    // else copies up to n bytes. Returns the byte count.
    int64_t CopyFrom(CStream* source, int64_t n, bool share);

    // 2 × position upper-case hex digits (MemMgr_Free), null when empty.
    char* ToHexString() const;
    // Whole pairs of hex digits from the start up to the first stray character
    // become the data; capacity = their count, position 0.
    void FromHexString(const char* text);

    // Room for k more bytes at the position (growing by the rule above).
    bool Reserve(int64_t k);

  private:
    bool m_external = false;
    int64_t m_capacity = 0;
    int64_t m_position = 0;
    uint8_t* m_data = nullptr;
};

// Inflates input (from its position) onto the end of output in 16384-byte
// chunks; 0 on success, else zlib's code (-3 data or truncated input, -4 memory,
// -1 output growth failed).
int32_t CStream_Inflate(CStream* input, CStream* output);
// Reads an int32 length L and inflates the next L bytes of source: a new stream
// at position 0 (delete it) or null on any inflate error.
CStream* ZDecompressStream(CStream* source);
