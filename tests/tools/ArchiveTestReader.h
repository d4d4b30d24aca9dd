// Test-side reader of written archives: the FORM chunk walk, field access, and the
// loader's patch walks (VARI, FUNC, old-bytecode conversion) written step by step
// from the loader's description, so that the writer's chains are checked by an
// independent decoder rather than by the writer's own arithmetic.
//
// Depends on: nothing but the standard library; header-only, for tests/tools.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace archtest
{

struct Chunk
{
    std::string tag;
    uint32_t payload; // absolute offset of the payload
    uint32_t size;
};

struct Archive
{
    std::vector<uint8_t> b;
    std::vector<Chunk> chunks;
    bool ok = false;

    explicit Archive(std::vector<uint8_t> bytes) : b(std::move(bytes))
    {
        if (b.size() < 8 || U32(4) != b.size() - 8) return;
        uint32_t off = 8;
        while (off + 8 <= b.size())
        {
            Chunk c{std::string((const char*)&b[off], 4), off + 8, U32(off + 4)};
            if ((uint64_t)c.payload + c.size > b.size()) return;
            chunks.push_back(c);
            off = c.payload + c.size;
        }
        ok = off == b.size();
    }

    uint32_t U32(uint32_t at) const
    {
        uint32_t v = 0;
        if ((uint64_t)at + 4 <= b.size()) memcpy(&v, &b[at], 4);
        return v;
    }
    int32_t I32(uint32_t at) const { return (int32_t)U32(at); }
    uint16_t U16(uint32_t at) const { return (uint16_t)(U32(at) & 0xFFFF); }
    void Put(uint32_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

    const Chunk* Find(const std::string& tag) const
    {
        for (const Chunk& c : chunks)
            if (c.tag == tag) return &c;
        return nullptr;
    }
    // The text at a name offset: the 4 bytes in front hold its length, a NUL follows.
    std::string TextAt(uint32_t off) const
    {
        if (off < 4 || off > b.size()) return "<bad offset>";
        const uint32_t len = U32(off - 4);
        if ((uint64_t)off + len + 1 > b.size() || b[off + len] != 0) return "<bad string>";
        return std::string((const char*)&b[off], len);
    }
    std::vector<std::string> Tags() const
    {
        std::vector<std::string> t;
        for (const Chunk& c : chunks)
            t.push_back(c.tag);
        return t;
    }
};

inline int32_t SignExtend(uint32_t v, int bits)
{
    return (int32_t)(v << (32 - bits)) >> (32 - bits);
}

// VARI patch walk. ids[name] is the id to write (the test chooses them). Returns
// false when the chunk is ignored (under 32 bytes). visits counts writes per
// operand offset, so a chain that visits an occurrence twice or misses one shows.
inline bool PatchVari(Archive& a, bool newLayout, const std::map<std::string, uint32_t>& ids,
                      std::map<uint32_t, int>* visits)
{
    const Chunk* c = a.Find("VARI");
    if (!c || c->size < 32) return false;
    auto walk = [&](uint32_t name, uint32_t count, uint32_t first)
    {
        const uint32_t id = ids.at(a.TextAt(name));
        uint32_t off = first;
        for (uint32_t k = 0; k < count; k++)
        {
            const uint32_t w = a.U32(off + 4);
            a.Put(off + 4, (id & 0x07FFFFFF) | (w & 0xF8000000));
            (*visits)[off + 4]++;
            off += newLayout ? SignExtend(w & 0x0FFFFFFF, 28) : SignExtend(w & 0x1FFFFFFF, 29);
        }
    };
    if (newLayout)
    {
        for (uint32_t p = c->payload + 12; p + 20 <= c->payload + c->size; p += 20)
        {
            if (a.U32(p) == 0) break;
            walk(a.U32(p), a.U32(p + 12), a.U32(p + 16));
        }
    }
    else
    {
        for (uint32_t p = c->payload; p + 12 <= c->payload + c->size; p += 12)
            walk(a.U32(p), a.U32(p + 4), a.U32(p + 8));
    }
    return true;
}

// FUNC patch walk; ids as for PatchVari.
inline void PatchFunc(Archive& a, bool newLayout, const std::map<std::string, uint32_t>& ids,
                      std::map<uint32_t, int>* visits)
{
    const Chunk* c = a.Find("FUNC");
    if (!c) return;
    if (newLayout)
    {
        const uint32_t n = a.U32(c->payload);
        for (uint32_t i = 0; i < n; i++)
        {
            const uint32_t p = c->payload + 4 + 12 * i;
            const uint32_t id = ids.at(a.TextAt(a.U32(p)));
            uint32_t off = a.U32(p + 8);
            for (uint32_t k = 0; k < a.U32(p + 4); k++)
            {
                const uint32_t w = a.U32(off);
                const bool pushRef = (a.U32(off - 4) & 0xFFFF) == 0xFFF5;
                a.Put(off, pushRef ? (id | 0x05000000) : id);
                (*visits)[off]++;
                off += (int32_t)w;
            }
        }
    }
    else
    {
        for (uint32_t p = c->payload; p + 12 <= c->payload + c->size; p += 12)
        {
            const uint32_t id = ids.at(a.TextAt(a.U32(p)));
            uint32_t off = a.U32(p + 8);
            for (uint32_t k = 0; k < a.U32(p + 4); k++)
            {
                const uint32_t w = a.U32(off + 4);
                a.Put(off + 4, id);
                (*visits)[off + 4]++;
                off += (int32_t)w;
            }
        }
    }
}

// Code_ConvertOldBytecode over every old-layout code entry.
inline void ConvertOldBytecode(Archive& a)
{
    static const uint8_t table[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                      20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    static const uint8_t size[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Chunk* c = a.Find("CODE");
    if (!c) return;
    const uint32_t n = a.U32(c->payload);
    for (uint32_t i = 0; i < n; i++)
    {
        const uint32_t e = a.U32(c->payload + 4 + 4 * i);
        const uint32_t len = a.U32(e + 4);
        for (uint32_t off = e + 8; off < e + 8 + len;)
        {
            const uint32_t w = a.U32(off);
            const uint32_t t = table[(w >> 24) & 0x1F];
            uint32_t nw = (w & 0xE0FFFFFF) | (t << 24);
            if (t == 21)
                nw = (nw & ~0x0000FF00u & ~(1u << 25) & ~(1u << 27)) | ((((w >> 24) & 0xFF) - 16) << 8);
            a.Put(off, nw);
            off += 4 + ((w & 0x40000000) ? size[(w >> 16) & 0xF] : 0);
        }
    }
}

// The bytecode of code entry i: absolute offset and length (either layout).
inline std::pair<uint32_t, uint32_t> CodeBytes(const Archive& a, uint32_t i, bool newLayout)
{
    const Chunk* c = a.Find("CODE");
    const uint32_t e = a.U32(c->payload + 4 + 4 * i);
    if (!newLayout) return {e + 8, a.U32(e + 4)};
    return {(uint32_t)(e + 12 + a.I32(e + 12)), a.U32(e + 4)};
}

inline std::vector<uint32_t> CodeWords(const Archive& a, uint32_t i, bool newLayout)
{
    auto [off, len] = CodeBytes(a, i, newLayout);
    std::vector<uint32_t> w;
    for (uint32_t k = 0; k < len; k += 4)
        w.push_back(a.U32(off + k));
    return w;
}

} // namespace archtest
