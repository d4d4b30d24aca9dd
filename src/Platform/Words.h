// The words of the game archive and of the runner's other binary formats, read
// from and written to bytes in place.
//
// Every word is little-endian (so is every host this runner builds for) and need
// not be aligned: a read copies the bytes. The reads do not check bounds; a
// chunk reader checks an extent with Words_Fits before it reads inside it.
//
// Options: none.
#pragma once
#include <cstdint>
#include <cstring>

// One word of type T at p.
template <typename T> inline T Words_Read(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline uint8_t Words_ReadU8(const uint8_t* p) { return *p; }
inline uint16_t Words_ReadU16(const uint8_t* p) { return Words_Read<uint16_t>(p); }
inline uint32_t Words_ReadU32(const uint8_t* p) { return Words_Read<uint32_t>(p); }
inline int32_t Words_ReadI32(const uint8_t* p) { return Words_Read<int32_t>(p); }
inline uint64_t Words_ReadU64(const uint8_t* p) { return Words_Read<uint64_t>(p); }
inline float Words_ReadF32(const uint8_t* p) { return Words_Read<float>(p); }
inline double Words_ReadF64(const uint8_t* p) { return Words_Read<double>(p); }
inline void Words_WriteU32(uint8_t* p, uint32_t v)
{
    memcpy(p, &v, 4);
}

// True when bytes bytes from offset lie inside a block of size bytes (no overflow
// for any offset).
inline bool Words_Fits(uint32_t size, uint32_t offset, uint32_t bytes)
{
    return offset <= size && size - offset >= bytes;
}

// The NUL-terminated text at offset of a block of size bytes; null when it does
// not end inside the block.
inline const char* Words_Text(const uint8_t* base, uint32_t size, uint32_t offset)
{
    return offset < size && memchr(base + offset, 0, size - offset) ? (const char*)base + offset : nullptr;
}
