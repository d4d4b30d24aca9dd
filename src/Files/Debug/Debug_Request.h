// A debugger request's fields, read little-endian, each checked against the bytes
// left: a read past the end gives 0 (or null) and marks the request short, and
// every later read fails too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct DebugRequest
{
    const uint8_t* bytes;
    size_t size;
    size_t pos = 0;
    bool shortRead = false;

    bool Has(size_t n) const { return !shortRead && n <= size - pos; }
    uint32_t U32()
    {
        if (!Has(4))
        {
            shortRead = true;
            return 0;
        }
        uint32_t v = (uint32_t)bytes[pos] | (uint32_t)bytes[pos + 1] << 8 | (uint32_t)bytes[pos + 2] << 16 |
                     (uint32_t)bytes[pos + 3] << 24;
        pos += 4;
        return v;
    }
    int32_t S32() { return (int32_t)U32(); }
    uint64_t U64()
    {
        const uint64_t lo = U32();
        const uint64_t hi = U32();
        return shortRead ? 0 : lo | hi << 32;
    }
    const uint8_t* Take(uint64_t n)
    {
        if (!Has(n))
        {
            shortRead = true;
            return nullptr;
        }
        const uint8_t* p = bytes + pos;
        pos += n;
        return p;
    }
    // A request string: u32 n, then n bytes (the tool counts the NUL); the text
    // up to its first NUL.
    std::string String()
    {
        const uint32_t n = U32();
        const uint8_t* p = Take(n);
        return p ? std::string((const char*)p, strnlen((const char*)p, n)) : std::string();
    }
};

