/*
 * Turns .sound and .audiogroup lines into the SOND, AGRP and AUDO chunks and into separate files
 * for further audio groups. Add handles one line at a time: it reads the sound file, works out its
 * duration from the file's headers and gives it the next data index in its group. AddChunksTo and
 * GroupFiles run after the last Add and pick the embedded sounds of a group in declaration order,
 * so a sound's place in its data table equals the index Add gave it. Group 0 goes into the
 * archive, the others into their named files. A group must be declared before a sound refers to it
 * by name.
 */
#include "SoundAsset.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace gameasm
{

namespace
{
// The size test keeps a lone quote from counting as both ends, and it also keeps size() - 2 in
// Unquote from wrapping.
bool IsQuoted(const std::string& w)
{
    return w.size() >= 2 && w.front() == '"' && w.back() == '"';
}
// Needs a word that passed IsQuoted. What is between the quotes is taken as it stands, with no
// escapes, and "" gives an empty string.
std::string Unquote(const std::string& w)
{
    return w.substr(1, w.size() - 2);
}
// Joins the bytes one by one, so it works at any alignment and on any host byte order. The caller
// must make sure four bytes are there.
uint32_t U32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t U16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

// A relative name is tried beside the source file first and then from the working directory: for
// "game/s.asm" and "a.ogg" that is "game/a.ogg", then "a.ogg". The data is appended to *out, so it
// should come in empty.
bool ReadFile(const std::string& name, const std::string& sourceFile, std::vector<uint8_t>* out, std::string* error)
{
    std::string path = name;
    const size_t slash = sourceFile.find_last_of('/');
    if (!name.empty() && name[0] != '/' && slash != std::string::npos)
    {
        const std::string beside = sourceFile.substr(0, slash + 1) + name;
        if (access(beside.c_str(), R_OK) == 0) path = beside;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
    {
        *error = "cannot read the sound file '" + name + "': " + strerror(errno);
        return false;
    }
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}
} // namespace

// Walks the RIFF chunks up to "data" and divides its whole frames by the rate. Returns -1 when the
// headers are cut short, or when "data" comes before a usable "fmt ".
float WaveDuration(const std::vector<uint8_t>& image)
{
    const size_t n = image.size();
    const uint8_t* p = image.data();
    if (n < 12 || memcmp(p, "RIFF", 4) != 0 || memcmp(p + 8, "WAVE", 4) != 0) return -1.0f;
    uint32_t blockAlign = 0, rate = 0;
    for (size_t at = 12; n - at >= 8;)
    {
        const uint32_t size = U32(p + at + 4);
        // Compares with what is left instead of adding size to at, so a huge size cannot overflow.
        // n - at - 8 does not wrap because the loop condition has just checked it.
        if (size > n - at - 8) return -1.0f;
        if (memcmp(p + at, "fmt ", 4) == 0 && size >= 16)
        {
            rate = U32(p + at + 12);
            // Bytes per frame from the channel count and the bits per sample: stereo at 16 bits is
            // 2 * 2 = 4. At 44100 Hz, 176400 data bytes are then 44100 frames, or 1 second.
            blockAlign = U16(p + at + 8 + 2) * (U16(p + at + 8 + 14) / 8u);
        }
        else if (memcmp(p + at, "data", 4) == 0)
            return blockAlign && rate ? (float)((double)(size / blockAlign) / rate) : -1.0f;
        // Chunks are padded to an even length and the pad byte is not in size: a size of 5 moves
        // on by 14. The check after it keeps n - at from wrapping in the loop condition.
        at += 8 + (size_t)size + (size & 1);
        if (at > n) return -1.0f;
    }
    return -1.0f;
}

float OggVorbisDuration(const std::vector<uint8_t>& file)
{
    // The rate is in the identification header that opens the first page; the
    // last page's granule position is the stream's length in frames.
    const size_t n = file.size();
    const uint8_t* p = file.data();
    if (n < 27 || memcmp(p, "OggS", 4) != 0) return -1.0f;
    const size_t segments = p[26];
    // A page header is 27 bytes plus one byte per segment, and the first packet starts behind it.
    // The rate is 12 bytes into that packet, so asking for 16 bytes covers all of it.
    const size_t body = 27 + segments;
    if (n < body + 16 || p[body] != 1 || memcmp(p + body + 1, "vorbis", 6) != 0) return -1.0f;
    const uint32_t rate = U32(p + body + 12);
    if (rate == 0) return -1.0f;
    // Searches backwards so the first hit is the last page. The first position tried is n - 27,
    // the last one where a whole page header fits, so the granule bytes lie inside the file.
    for (size_t at = n - 27 + 1; at-- > 0;)
        if (memcmp(p + at, "OggS", 4) == 0)
        {
            uint64_t granule = 0;
            for (int i = 7; i >= 0; --i)
                granule = granule << 8 | p[at + 6 + (size_t)i];
            return (float)((double)granule / rate);
        }
    return -1.0f;
}

// The directive is taken as .sound whenever it is not .audiogroup. Lists and data indices change
// only after every check has passed, so a refused line leaves no trace in them.
bool CSoundAssets::Add(const std::string& d, const std::vector<std::string>& args, const std::string& sourceFile,
                       std::string* error)
{
    if (d == ".audiogroup")
    {
        // .audiogroup "NAME" ["FILE"] | .audiogroup empty
        Group g;
        if (args.size() == 1 && args[0] == "empty")
            g.empty = true;
        else if (!args.empty() && args.size() <= 2 && IsQuoted(args[0]) && (args.size() == 1 || IsQuoted(args[1])))
        {
            g.name = Unquote(args[0]);
            if (args.size() == 2) g.fileName = Unquote(args[1]);
            // The group's file is written beside the archive.
            if (!g.fileName.empty() && (g.fileName[0] == '/' || g.fileName.find("..") != std::string::npos))
            {
                *error = ".audiogroup: the file name must stay beside the archive (no '/' first, no '..')";
                return false;
            }
        }
        else
        {
            *error = ".audiogroup takes a quoted name and an optional quoted file name, or 'empty'";
            return false;
        }
        // The position in this list is the group number, and an empty entry takes one too.
        groups.push_back(std::move(g));
        return true;
    }
    // .sound "NAME" "FILE" [kind=N] [gain=G] [group=N] [duration=S] | .sound empty
    Sound s;
    if (args.size() == 1 && args[0] == "empty")
    {
        s.empty = true;
        sounds.push_back(std::move(s));
        return true;
    }
    if (args.size() < 2 || !IsQuoted(args[0]) || !IsQuoted(args[1]))
    {
        *error = ".sound takes a quoted name, a quoted file and key=value options, or 'empty'";
        return false;
    }
    s.name = Unquote(args[0]);
    const std::string file = Unquote(args[1]);
    // The ending is compared with case. It sets the default kind and also picks the duration
    // reader, which a later kind= does not change.
    const bool ogg = file.size() >= 4 && file.compare(file.size() - 4, 4, ".ogg") == 0;
    s.kind = ogg ? 102 : 101;
    bool haveDuration = false;
    for (size_t i = 2; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        const size_t eq = a.find('=');
        // Without '=' substr takes the whole word as key and value stays empty, which the number
        // check below refuses.
        const std::string key = a.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // A leading letter or underscore means a name; anything else, such as "2", goes on to the
        // number parser.
        if (key == "group" && !value.empty() && (isalpha((unsigned char)value[0]) || value[0] == '_'))
        {
            // A group by name: its data index is counted now, so the group is one
            // declared before (the default group has its name without a line).
            s.group = -1;
            for (size_t g = 0; g < groups.size(); ++g)
                if (!groups[g].empty && groups[g].name == value) s.group = (int32_t)g;
            // With no group declared, AddChunksTo writes this one as entry 0, so its name is
            // accepted here to match.
            if (s.group < 0 && groups.empty() && value == "audiogroup_default") s.group = 0;
            if (s.group < 0)
            {
                *error = ".sound: no audio group named " + value + " before this line";
                return false;
            }
            continue;
        }
        char* end = nullptr;
        const double v = strtod(value.c_str(), &end);
        if (eq == std::string::npos || value.empty() || *end)
        {
            *error = ".sound: '" + a + "' is not key=number";
            return false;
        }
        if (key == "kind") s.kind = (int32_t)v;
        else if (key == "gain") s.gain = (float)v;
        else if (key == "group") s.group = (int32_t)v;
        else if (key == "duration")
        {
            s.duration = (float)v;
            haveDuration = true;
        }
        else
        {
            *error = ".sound: unknown option '" + key + "' (kind, gain, group, duration)";
            return false;
        }
    }
    // A sound of kind 100 keeps just its file name: the file is not opened and no data index is
    // used up.
    if (s.kind == 100)
        s.fileName = file;
    else
    {
        if (!ReadFile(file, sourceFile, &s.bytes, error)) return false;
        s.embedded = true;
        // A given duration= wins. Otherwise the reader's result is stored as it is, including -1
        // when it cannot tell.
        if (!haveDuration) s.duration = ogg ? OggVorbisDuration(s.bytes) : WaveDuration(s.bytes);
        if (s.group < 0)
        {
            *error = ".sound: an embedded sound needs a group of 0 or more";
            return false;
        }
        // Each group counts for itself: embedded sounds in groups 0, 1 and 0 get the indices 0, 0
        // and 1. The negative check above has to come first, since the group is used as an
        // unsigned index.
        if ((size_t)s.group >= nextDataIndex.size()) nextDataIndex.resize((size_t)s.group + 1, 0);
        s.dataIndex = nextDataIndex[(size_t)s.group]++;
    }
    sounds.push_back(std::move(s));
    return true;
}

void CSoundAssets::AddChunksTo(CArchiveWriter& w) const
{
    if (sounds.empty() && groups.empty()) return;
    {
        CChunkData c;
        c.U32((uint32_t)sounds.size());
        for (size_t i = 0; i < sounds.size(); ++i)
            if (sounds[i].empty) c.U32(0);
            else c.LabelOffset("@sond." + std::to_string(i));
        for (size_t i = 0; i < sounds.size(); ++i)
        {
            const Sound& s = sounds[i];
            if (s.empty) continue;
            c.Label("@sond." + std::to_string(i));
            c.StringText(s.name);
            c.U32((uint32_t)s.kind);
            c.U32(0);
            if (s.fileName.empty()) c.U32(0);
            else c.StringText(s.fileName);
            c.U32(0);
            c.F32(s.gain);
            c.U32(0);
            c.I32(s.group);
            c.I32(s.dataIndex);
            c.F32(s.duration);
        }
        w.AddChunk("SOND", std::move(c));
    }
    {
        // Works on a copy, so the default group can be added for the output while this const
        // method leaves groups as it was.
        std::vector<Group> list = groups;
        if (list.empty()) list.push_back(Group{false, "audiogroup_default", ""});
        CChunkData c;
        c.U32((uint32_t)list.size());
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].empty) c.U32(0);
            else c.LabelOffset("@agrp." + std::to_string(i));
        for (size_t i = 0; i < list.size(); ++i)
        {
            if (list[i].empty) continue;
            c.Label("@agrp." + std::to_string(i));
            c.StringText(list[i].name);
            if (list[i].fileName.empty()) c.U32(0);
            else c.StringText(list[i].fileName);
        }
        w.AddChunk("AGRP", std::move(c));
    }
    std::vector<const Sound*> data;
    // Must select the same sounds in the same order as the counting in Add, or the data indices in
    // SOND would point at other sounds.
    for (const Sound& s : sounds)
        if (s.embedded && s.group == 0) data.push_back(&s);
    if (data.empty()) return;
    CChunkData c;
    c.U32((uint32_t)data.size());
    for (size_t i = 0; i < data.size(); ++i)
        c.LabelOffset("@audo." + std::to_string(i));
    for (size_t i = 0; i < data.size(); ++i)
    {
        // Aligning before the label makes the offset point at the length word and not at the
        // padding.
        c.Align(4);
        c.Label("@audo." + std::to_string(i));
        c.U32((uint32_t)data[i]->bytes.size());
        c.Append(data[i]->bytes);
    }
    w.AddChunk("AUDO", std::move(c));
}

void CSoundAssets::GroupFiles(std::vector<std::pair<std::string, std::vector<uint8_t>>>* out) const
{
    auto u32 = [](std::vector<uint8_t>& f, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            f.push_back((uint8_t)(v >> (8 * i)));
    };
    // Starts at 1 because group 0 is stored in the archive's own AUDO chunk.
    for (size_t g = 1; g < groups.size(); ++g)
    {
        if (groups[g].empty || groups[g].fileName.empty()) continue;
        std::vector<const Sound*> data;
        for (const Sound& s : sounds)
            if (s.embedded && s.group == (int32_t)g) data.push_back(&s);
        std::vector<uint8_t> f = {'A', 'U', 'D', 'O', 'G', 'R', 'P', 0, 'A', 'U', 'D', 'O'};
        u32(f, 0); // the chunk size, below
        u32(f, (uint32_t)data.size());
        // Kept as an index because f reallocates as it grows, which would leave a pointer
        // dangling. Entries are filled in once each sound's place, counted from the start of the
        // file, is known.
        const size_t table = f.size();
        f.resize(f.size() + 4 * data.size());
        for (size_t i = 0; i < data.size(); ++i)
        {
            while (f.size() % 4) f.push_back(0);
            const uint32_t at = (uint32_t)f.size();
            memcpy(&f[table + 4 * i], &at, 4);
            u32(f, (uint32_t)data[i]->bytes.size());
            f.insert(f.end(), data[i]->bytes.begin(), data[i]->bytes.end());
        }
        // Leaves out the 16 bytes up to and including the size field. One sound of 5 bytes gives
        // 16 + 4 + 4 + 4 + 5 = 33 bytes, so the size is 17 and its table entry is 24.
        const uint32_t size = (uint32_t)(f.size() - 16);
        memcpy(&f[12], &size, 4);
        out->push_back({groups[g].fileName, std::move(f)});
    }
}

} // namespace gameasm
