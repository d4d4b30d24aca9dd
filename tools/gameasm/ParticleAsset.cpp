// The assembler's particle-system assets (see the header).
#include "ParticleAsset.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace gameasm
{
namespace
{
// Says how Word packs a value into its 32 bits. Named carries it as a plain int, because the
// header does not know this enum, and AddChunksTo casts it back.
enum Kind
{
    I32,
    U32,
    F32
};
struct Field
{
    const char* key;
    // Counted from the start of the record, whose first four bytes are the name, so a field sits
    // at words[(offset - 4) / 4]: enabled at 0x04 is word 0 and stepnumber at 0xE8 is word 57, the
    // last.
    uint32_t offset; // in the 236-byte record
    Kind kind;
    // A double holds each 32-bit integer exactly, so one type serves all three kinds, 0xFFFFFFFF
    // for the colours included.
    double fallback;
};
// Defaults make a visible emitter: enabled, streaming one particle of a white
// opaque pixel shape of size 1 living 100 steps.
const Field kFields[] = {
    {"enabled", 0x04, U32, 1},
    {"mode", 0x08, I32, 0},
    {"number", 0x0C, F32, 1},
    {"relative", 0x10, U32, 0},
    {"delaymin", 0x14, F32, 0},
    {"delaymax", 0x18, F32, 0},
    {"delayunit", 0x1C, I32, 1},
    {"intervalmin", 0x20, F32, 0},
    {"intervalmax", 0x24, F32, 0},
    {"intervalunit", 0x28, I32, 1},
    {"distribution", 0x2C, I32, 0},
    {"region", 0x30, I32, 0},
    {"x", 0x34, F32, 0},
    {"y", 0x38, F32, 0},
    {"width", 0x3C, F32, 0},
    {"height", 0x40, F32, 0},
    {"sprite", 0x48, I32, -1},
    {"shape", 0x4C, I32, 0},
    {"image", 0x50, F32, 0},
    {"animate", 0x54, U32, 1},
    {"stretch", 0x58, U32, 0},
    {"random", 0x5C, U32, 0},
    {"colour1", 0x60, U32, 0xFFFFFFFF},
    {"colour2", 0x64, U32, 0xFFFFFFFF},
    {"colour3", 0x68, U32, 0xFFFFFFFF},
    {"additive", 0x6C, U32, 0},
    {"lifemin", 0x70, F32, 100},
    {"lifemax", 0x74, F32, 100},
    {"xscale", 0x78, F32, 1},
    {"yscale", 0x7C, F32, 1},
    {"sizexmin", 0x80, F32, 1},
    {"sizexmax", 0x84, F32, 1},
    {"sizeymin", 0x88, F32, 1},
    {"sizeymax", 0x8C, F32, 1},
    {"sizexincr", 0x90, F32, 0},
    {"sizeyincr", 0x94, F32, 0},
    {"sizexwiggle", 0x98, F32, 0},
    {"sizeywiggle", 0x9C, F32, 0},
    {"speedmin", 0xA0, F32, 0},
    {"speedmax", 0xA4, F32, 0},
    {"speedincr", 0xA8, F32, 0},
    {"speedwiggle", 0xAC, F32, 0},
    {"gravity", 0xB0, F32, 0},
    {"gravitydir", 0xB4, F32, 270},
    {"dirmin", 0xB8, F32, 0},
    {"dirmax", 0xBC, F32, 0},
    {"dirincr", 0xC0, F32, 0},
    {"dirwiggle", 0xC4, F32, 0},
    {"angmin", 0xC8, F32, 0},
    {"angmax", 0xCC, F32, 0},
    {"angincr", 0xD0, F32, 0},
    {"angwiggle", 0xD4, F32, 0},
    {"angrelative", 0xD8, U32, 0},
    {"deathtype", 0xDC, I32, 0},
    {"deathnumber", 0xE0, I32, 0},
    {"steptype", 0xE4, I32, 0},
    {"stepnumber", 0xE8, I32, 0},
};

// Gives the bits to store for v. As F32, 1 becomes 0x3F800000; the integer kinds drop the
// fraction, so 2.7 is stored as 2, and need a v that fits int64_t.
uint32_t Word(Kind kind, double v)
{
    if (kind == F32)
    {
        const float f = (float)v;
        uint32_t w;
        // Copies the bit pattern as it is; a cast would convert the value, and reading the float
        // through an integer pointer would break the aliasing rules.
        memcpy(&w, &f, 4);
        return w;
    }
    // Goes through int64_t because converting a negative double straight to an unsigned type is
    // undefined; this way -1 becomes 0xFFFFFFFF.
    if (kind == U32) return (uint32_t)(int64_t)v;
    return (uint32_t)(int32_t)(int64_t)v;
}

// Accepts the text only if the whole of it is a number: "12px" stops at the p and fails. Empty
// text is refused first, since strtod would stop at once on the terminator and look successful.
// *out may be written even when the result is false.
bool Number(const std::string& text, double* out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    *out = hex ? (double)strtoull(text.c_str(), &end, 16) : strtod(text.c_str(), &end);
    return end && *end == 0;
}

// Strips one surrounding pair of quotes and leaves the inside untouched. The length test keeps a
// lone quote from counting as both the opening and the closing one.
std::string Unquote(const std::string& s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// Decides whether a value is left for the resolver or parsed as a number. Since the first
// character must be a letter or underscore, 0x10 and -1 are numbers, while inf and nan, which
// strtod would read, count as names.
bool IsName(const std::string& s)
{
    if (s.empty() || !(isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
    for (unsigned char c : s)
        if (!isalnum(c) && c != '_') return false;
    return true;
}
} // namespace

// Handles one line: the arguments become key and value pairs, and then .psemitter builds an
// emitter and any other directive a system, so the caller must pass only these two. The record is
// appended once the whole line is accepted; a refused line adds none to emitters or systems.
bool CParticleAssets::Add(const std::string& d, const std::vector<std::string>& args, const std::string& where,
                          std::string* error)
{
    if (args.empty())
    {
        *error = d + " takes a name (or empty)";
        return false;
    }
    const bool empty = args[0] == "empty";
    std::vector<std::pair<std::string, std::string>> kv;
    for (size_t i = 1; i < args.size(); ++i)
    {
        const size_t eq = args[i].find('=');
        // The line's tokens split at commas too, so "emitters=3,1" arrives as
        // "emitters=3" and "1": a bare word after the list continues it.
        if (eq == std::string::npos && !kv.empty() && kv.back().first == "emitters")
        {
            kv.back().second += "," + args[i];
            continue;
        }
        if (eq == std::string::npos)
        {
            *error = d + ": '" + args[i] + "' is not key=value";
            return false;
        }
        // Splits at the first equals sign. The value may be empty, which number keys refuse but
        // emitters= takes as an empty list.
        kv.push_back({args[i].substr(0, eq), args[i].substr(eq + 1)});
    }
    if (d == ".psemitter")
    {
        Emitter e;
        e.empty = empty;
        e.name = Unquote(args[0]);
        // A dash stands for no name: AddChunksTo then writes 0 in place of a string.
        e.hasName = args[0] != "-";
        // Fills in the defaults before the keys are read. Offset 0x44 (word 16) has no key and
        // keeps the 0 it was initialised with.
        for (const Field& f : kFields)
            e.words[(f.offset - 4) / 4] = Word(f.kind, f.fallback);
        for (const auto& [key, value] : kv)
        {
            double v = 0;
            const bool name = IsName(value);
            if (!name && !Number(value, &v))
            {
                *error = d + ": " + key + " takes a number or a name";
                return false;
            }
            bool known = false;
            // The loop does not stop at a match because size fills several words: of the fields
            // starting with "size", those with an m in them are the minimum and maximum ones, so
            // size=2 sets sizexmin, sizexmax, sizeymin and sizeymax.
            for (const Field& f : kFields)
                if (key == f.key || (key == "size" && !strncmp(f.key, "size", 4) && strstr(f.key, "m")))
                {
                    const size_t word = (f.offset - 4) / 4;
                    // The value is unknown until AddChunksTo, so the place is noted instead.
                    // emitters.size() is the index this emitter will get, as it is appended after
                    // the loop. Each key takes constants, but only sprite takes a sprite's name.
                    if (name)
                        named.push_back({false, emitters.size(), word, f.kind, value, where,
                                         kNameConstant | (key == "sprite" ? (uint32_t)kNameSprite : 0u)});
                    else
                        e.words[word] = Word(f.kind, v);
                    known = true;
                }
            if (!known)
            {
                *error = d + ": unknown key '" + key + "'";
                return false;
            }
        }
        emitters.push_back(std::move(e));
        return true;
    }
    System s;
    s.empty = empty;
    s.name = Unquote(args[0]);
    for (const auto& [key, value] : kv)
    {
        double v = 0;
        if (key == "emitters")
        {
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
            {
                if (IsName(item))
                    named.push_back({true, systems.size(), s.emitters.size(), I32, item, where, kNameEmitter});
                else if (!Number(item, &v))
                {
                    *error = d + ": emitters takes indices or names separated by commas";
                    return false;
                }
                // For a name, v is just a filler (0 or the number before it) that holds the
                // position noted above. In "3,spark,1" the list is 3, 3, 1 until AddChunksTo
                // replaces the second entry.
                s.emitters.push_back((int32_t)v);
            }
            continue;
        }
        if (!Number(value, &v))
        {
            *error = d + ": " + key + " takes a number";
            return false;
        }
        if (key == "xorigin")
            s.originX = (int32_t)v;
        else if (key == "yorigin")
            s.originY = (int32_t)v;
        else if (key == "oldontop")
            s.oldOnTop = (uint32_t)v;
        else if (key == "globalspace")
            s.globalSpace = (uint32_t)v;
        else
        {
            *error = d + ": unknown key '" + key + "'";
            return false;
        }
    }
    systems.push_back(std::move(s));
    return true;
}

// Names are resolved here, not in Add, so a system may name an emitter from a later line. All are
// resolved before a chunk is made, so a failure leaves the writer without either chunk.
std::string CParticleAssets::AddChunksTo(CArchiveWriter& w, const NameResolver& resolve)
{
    for (const Named& n : named)
    {
        int64_t v = 0;
        std::string why;
        if (!resolve(n.name, n.kinds, &v, &why)) return n.where + ": " + why;
        if (n.system)
            systems[n.item].emitters[n.word] = (int32_t)v;
        else
            emitters[n.item].words[n.word] = Word((Kind)n.kind, (double)v);
    }
    named.clear();
    if (!emitters.empty())
    {
        CChunkData c;
        c.U32(0);
        c.U32((uint32_t)emitters.size());
        // Positions count from the start of the chunk's data: two leading words, then one pointer
        // per emitter. With three emitters and the middle one empty the pointers are 20, 0 and
        // 256.
        uint32_t pos = 8 + 4 * (uint32_t)emitters.size();
        for (const Emitter& e : emitters)
            if (e.empty)
                c.U32(0);
            else
            {
                c.Offset(pos);
                // Must equal what the second loop writes for a record: 4 bytes for the name and 58
                // words of 4.
                pos += 236;
            }
        for (const Emitter& e : emitters)
        {
            // An empty emitter has a zero pointer and no record, yet keeps its slot, so the
            // indices of the emitters after it do not shift.
            if (e.empty) continue;
            if (e.hasName)
                c.StringText(e.name);
            else
                c.U32(0);
            for (uint32_t word : e.words)
                c.U32(word);
        }
        w.AddChunk("PSEM", std::move(c));
    }
    if (!systems.empty())
    {
        CChunkData c;
        c.U32(0);
        c.U32((uint32_t)systems.size());
        uint32_t pos = 8 + 4 * (uint32_t)systems.size();
        for (const System& s : systems)
            if (s.empty)
                c.U32(0);
            else
            {
                c.Offset(pos);
                // System records vary in length: six fixed words (name, origin x and y, two flags,
                // count) and one per emitter. With two systems, the first listing 3 emitters, they
                // start at 16 and 16 + 36 = 52.
                pos += 24 + 4 * (uint32_t)s.emitters.size();
            }
        for (const System& s : systems)
        {
            if (s.empty) continue;
            c.StringText(s.name);
            c.I32(s.originX);
            c.I32(s.originY);
            c.U32(s.oldOnTop);
            c.U32(s.globalSpace);
            c.U32((uint32_t)s.emitters.size());
            for (int32_t i : s.emitters)
                c.I32(i);
        }
        w.AddChunk("PSYS", std::move(c));
    }
    return "";
}

} // namespace gameasm
