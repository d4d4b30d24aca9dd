// IBuffer: the binary buffer behind the buffer builtins.
//
// Not yet: this is the least buffer the binary value form needs — a growing,
// little-endian byte block with typed writes and reads and NUL-terminated
// strings. The buffer kinds (fixed, grow, wrap, fast, vertex), alignment, peek and
// poke, save, load and the rest come with the buffer work, which replaces this
// file's body and keeps these operations.
//
// Depends on: Files/Code/Code_Main (RValue), Platform/MemoryManager.
#pragma once
#include "Files/Code/Code_Main.h"

#include <cstddef>
#include <cstdint>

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

class IBuffer
{
  public:
    IBuffer() = default;
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Writes the value converted to the type; returns 0 on success.
    virtual int32_t Write(int32_t type, const RValue* value);
    // Reads a value of the type into out (out must not hold a counted kind).
    virtual int32_t Read(int32_t type, RValue* out);
    // NUL-terminated text; a null text is written as the one-character text "\x04".
    void WriteString(const char* text);
    // The text at the read position (valid until the buffer changes); null past the end.
    const char* ReadString();

    void Seek(size_t position) { m_position = position <= m_used ? position : m_used; }
    size_t Position() const { return m_position; }
    size_t UsedSize() const { return m_used; }
    const uint8_t* Data() const { return m_data; }

  private:
    bool Ensure(size_t extra);
    void Put(const void* bytes, size_t n);
    bool Get(void* bytes, size_t n);

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_used = 0;
    size_t m_position = 0;
};
