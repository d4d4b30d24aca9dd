// The game-archive writer behind gameasm, also used directly by C++ tests.
//
// It produces the FORM container: the GEN8 header laid out for its format version,
// the string table, the code chunks CODE, VARI and FUNC in the layout the version
// selects (version 15 and later: the new layout; 14 and earlier: the old one, whose
// instructions are written with the old opcode numbers that the loader converts),
// the texture chunks TPAG, TXTR, TGIN and EMBI (CTextureSet), sprites (SPRT), raw chunks the
// writer does not model, and the ".vxdebug" companion file when
// any code entry carries a source text or a position table.
//
// Code is written with the new opcode numbers; variables and functions are named,
// and the writer assigns the VARI/FUNC entries and threads the occurrence chains the
// loader walks. Strings are stored once per distinct text.
//
// Every other chunk (the assembler's SCPT, GLOB, OBJT, ROOM, OPTN, ... and a test's
// own) goes in through AddChunk, with CChunkData's string and offset fixups.
//
// Options: the header fields (CGen8Fields), the VARI header counts (computed unless
// set), chunk padding of raw chunks.
// Depends on: Files/Code/VM_Opcodes.h only (never on the runner library).
#pragma once
#include "Files/Code/VM_Opcodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gameasm
{

// ---- instruction words --------------------------------------------------------
// Words are composed with VMWord::Make; these cover the forms Make does not.
inline constexpr uint32_t WORD_OPERAND_BIT = 0x40000000u;
// Break: the stored top byte is 0xFF (which also marks an operand of T1's size).
inline constexpr uint32_t BreakWord(int32_t imm, uint32_t t1, uint32_t t2 = 0)
{
    return 0xFF000000u | ((t2 & 0xF) << 20) | ((t1 & 0xF) << 16) | ((uint32_t)imm & 0xFFFF);
}
inline constexpr uint32_t SetWord(uint32_t t1, uint32_t t2, uint32_t kind)
{
    return VMWord::Make(OP_Set, t1, t2, (kind & 0xF) << 8, false);
}
inline constexpr uint32_t DupSwapImm(uint32_t a, uint32_t b)
{
    return 0x8000u | (a & 0x7FF) | ((b & 0xF) << 11);
}
// The access bits of a plain variable: no array index, target from the immediate.
inline constexpr uint32_t VARREF_NO_INDEX = 0x80000000u;
inline constexpr uint32_t VARREF_INSTANCE_ID = 0x40000000u;
inline constexpr uint32_t VARREF_IMM_TARGET = 0x20000000u;
inline constexpr uint32_t VARREF_BIT28 = 0x10000000u;
inline constexpr uint32_t VARREF_BIT27 = 0x08000000u;
inline constexpr uint32_t VARREF_PLAIN = VARREF_NO_INDEX | VARREF_IMM_TARGET;

// ---- chunk payloads -----------------------------------------------------------
// A payload under construction. Values are little-endian. Offsets that are only
// known once the archive is laid out (a string's text, a position in this or another
// chunk) are recorded as fixups and filled in by CArchiveWriter::Build.
class CChunkData
{
  public:
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void I8(int8_t v) { U8((uint8_t)v); }
    void I16(int16_t v) { U16((uint16_t)v); }
    void I32(int32_t v) { U32((uint32_t)v); }
    void I64(int64_t v) { U64((uint64_t)v); }
    void F32(float v);
    void F64(double v);
    void Append(const void* p, size_t n);
    void Append(const std::vector<uint8_t>& b) { Append(b.data(), b.size()); }
    void Zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    void Align(size_t n);
    // u32: absolute offset of the text of a string-table entry (its length is the
    // 4 bytes in front); the text is added to the string table. The empty text is a
    // string like any other; write U32(0) for "none".
    void StringText(const std::string& text);
    // u32: absolute offset of byte pos of this payload.
    void Offset(uint32_t pos);
    // u32: absolute offset of byte pos of the (first) chunk with this tag.
    void ChunkOffset(const std::string& tag, uint32_t pos);
    // Names the current position; names are unique over all chunks of an archive.
    void Label(const std::string& name);
    // u32: absolute offset of a label of any chunk.
    void LabelOffset(const std::string& name);
    void PatchU32(size_t pos, uint32_t v);
    // The u32 already written at payload position at becomes the absolute offset of
    // byte pos of this payload (offset lists written before what they point at).
    void OffsetAt(size_t at, uint32_t pos);

    size_t Size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Data() const { return m_bytes; }

    enum class FixKind : uint8_t
    {
        StringText,
        ChunkPos,
        Label
    };
    struct Fixup
    {
        uint32_t at; // payload position of the u32
        FixKind kind;
        uint32_t value;   // ChunkPos: payload position
        std::string name; // StringText: the text; Label: the label; ChunkPos: the
                          // tag of the chunk (its first one), empty for this payload
    };
    const std::vector<Fixup>& Fixups() const { return m_fixups; }
    const std::map<std::string, uint32_t>& Labels() const { return m_labels; }
    const std::vector<std::string>& DuplicateLabels() const { return m_duplicateLabels; }

  private:
    std::vector<uint8_t> m_bytes;
    std::vector<Fixup> m_fixups;
    std::map<std::string, uint32_t> m_labels;
    std::vector<std::string> m_duplicateLabels;
};

// ---- bytecode -----------------------------------------------------------------
// The instruction stream of one code entry, in the new opcode numbering. Each
// instruction is kept with what its operand refers to, so that the writer can lay
// it out in either layout and thread the chains. Offsets are byte offsets from the
// start of the bytecode.
class CBytecode
{
  public:
    enum class Kind : uint8_t
    {
        Plain,    // no operand
        Imm32,    // a 4-byte operand
        Imm64,    // an 8-byte operand
        Variable, // VariableRef operand of the named variable (VARI chain)
        Function, // function operand of the named function (FUNC chain)
        String,   // string-table index of a text
        Branch,   // 23-bit word offset to a label
        LabelPos, // 4-byte operand: the byte offset of a label in this bytecode
        Raw,      // one word written as given in every layout
    };
    struct Instruction
    {
        uint32_t offset = 0;
        uint32_t word = 0;
        Kind kind = Kind::Plain;
        uint64_t value = 0; // Imm32/Imm64: the operand; Variable: the access bits
        std::string name;   // variable, function or string text
        int label = -1;     // Branch
        std::string where;  // "name:line" for messages, may be empty
    };

    uint32_t Size() const { return m_size; }
    // Prefix for the build errors of the instructions emitted from now on.
    void SetLocation(const std::string& where) { m_where = where; }

    void Emit(uint32_t word);
    void Emit32(uint32_t word, uint32_t operand);
    void Emit64(uint32_t word, uint64_t operand);
    // word: T1 with a 4-byte operand, the instance target in the immediate;
    // accessBits: bits 27-31 of the reference word.
    void EmitVariable(uint32_t word, const std::string& name, uint32_t accessBits = VARREF_PLAIN);
    // Call with T1 = int32, Break -11 (pushref, the loader adds tag 5), or any
    // instruction with a 4-byte operand that should receive the function id.
    void EmitFunction(uint32_t word, const std::string& name);
    // The operand is the string-table index of text (push.s).
    void EmitString(uint32_t word, const std::string& text);
    // word's low 23 bits receive the word offset from this instruction to the label.
    void EmitBranch(uint32_t word, int label);
    // A 4-byte operand holding the label's byte offset (the catch and finally
    // targets @@try_hook@@ takes are such offsets).
    void EmitLabelOffset(uint32_t word, int label);
    void EmitRaw(uint32_t word);

    int NewLabel();
    // Binds the label to the current offset; false when it was bound before.
    bool Bind(int label);
    bool IsBound(int label) const;
    // Byte offset of a bound label, -1 when unbound.
    int64_t LabelOffset(int label) const;

    const std::vector<Instruction>& Instructions() const { return m_ins; }
    // An operand known only later (a name resolved at the end of the sources):
    // the instruction's value, or the low 16 bits of its word.
    void SetValue(size_t index, uint64_t value) { m_ins[index].value = value; }
    void SetLow16(size_t index, uint32_t low16) { m_ins[index].word = (m_ins[index].word & 0xFFFF0000u) | (low16 & 0xFFFF); }

  private:
    void Add(uint32_t word, Kind kind, uint64_t value, const std::string& name, int label, uint32_t bytes);
    std::vector<Instruction> m_ins;
    std::vector<int64_t> m_labels;
    uint32_t m_size = 0;
    std::string m_where;
};

// ---- header -------------------------------------------------------------------
// GEN8 fields. Which are written depends on the format version (see Build); text
// fields become string-table entries, an empty text is written as offset 0 except
// the project name (always written).
struct CGen8Fields
{
    std::string tag = "GEN8"; // or "GEN7"/"GENL" (accepted by the first pass only)
    uint8_t debuggerDisabled = 1;
    uint8_t version = 17; // format and bytecode version
    std::string fileName; // word 1, not read by the runner (empty: the project name)
    std::string configName = "Default";
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    uint32_t gameId = 0;
    std::array<uint8_t, 16> guid{};
    std::string name = "game";                      // project name
    uint32_t windowWidth = 640, windowHeight = 480; // version 8+
    uint32_t infoFlags = 0;                         // version 8+
    std::string displayName;                        // version 10+ (empty: the project name)
    uint64_t word104 = 0;                           // version 11+
    uint64_t featureMask = 0;                       // version 12+
    uint32_t word120 = 0;                           // version 13+
    uint32_t debuggerPort = 6502;                   // version 14+
    std::vector<uint32_t> roomOrder;
    float gameSpeed = 60.0f; // version 14+
};

struct CodeOptions
{
    int32_t locals = -1; // -1: the number of distinct local names the entry's range uses
    uint32_t args = 0;   // 0..8191
    uint32_t flags = 0;  // 0..7 (bits 13-15 of the argument word)
};

// ---- textures (TPAG, TXTR, TGIN, EMBI) -----------------------------------------
// Texture pages with their encoded data (or none: a page of a dynamic group,
// read from a file at run time), page entries on them, texture groups and
// embedded images. Indices are positions in the vectors; the writer lays out the
// four chunks with every offset filled in.
struct CTexturePageDef
{
    std::vector<uint8_t> data; // a texture file (PNG, RAW, ...); empty: not in the archive
    uint32_t width = 0, height = 0; // written for every page; used when data is empty
    uint32_t flags = 0;             // bit 0: scalable
    uint32_t mips = 0;
    uint32_t groupSlot = 0; // the number in the group's file names
};
struct CPageEntryDef
{
    int16_t x = 0, y = 0, w = 0, h = 0, xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0, frameWidth = 0,
            frameHeight = 0;
    int16_t texture = 0; // index of its page (TXTR index)
};
struct CTextureGroupDef
{
    std::string name, directory, extension;
    uint32_t loadType = 0; // 0 default, 1 dynamic as a whole, 2 page by page
    std::vector<uint32_t> pages; // TXTR indices
    std::vector<uint32_t> sprites, fonts, tilesets;
};
struct CEmbeddedImageDef
{
    std::string name;
    int entry = -1; // page entry index; -1 none
};
struct CTextureSet
{
    std::vector<CTexturePageDef> pages;
    std::vector<CPageEntryDef> entries;
    std::vector<CTextureGroupDef> groups;
    std::vector<CEmbeddedImageDef> images;
    bool Empty() const { return pages.empty() && entries.empty() && groups.empty() && images.empty(); }
};
// The size a texture file's header states (PNG, "RAW "); false for other data.
bool Texture_FileSize(const std::vector<uint8_t>& data, uint32_t* width, uint32_t* height);

// ---- sprites (SPRT) -------------------------------------------------------------
// One sprite record. The record is written in one of three header forms: 0 the
// frame word 0 followed by the frame count, 1 the frame word holding the count
// (which must not be 0 or -1), 2 the extended header (frame word -1, version,
// kind, playback speed and type; version 2 adds the sequence offset, written 0,
// version 3 the nine-slice offset). Frames are page entry indices (-1 writes an
// offset of 0). masks holds maskCount masks laid out for the box (rows of
// (right - left + 1 + 7) / 8 bytes, leftmost pixel in bit 7).
// A solid-filled mesh of a vector shape: colour 0xAABBGGRR and x, y pairs, a
// triangle per three points.
struct CVectorMeshDef
{
    uint32_t colour = 0;
    std::vector<float> points;
    float fringe = 0; // > 0: a fringe on every triangle edge, offsets of this length away from the mesh's centre
    // A gradient fill instead of the solid colour: kind 0 linear, 1 radial; its
    // word (-1: its own picture), transform and (position, colour) stops.
    int32_t gradientKind = -1, gradientWord = -1;
    int32_t bitmapItem = -1; // >= 0: a bitmap fill of that item id (word in gradientWord)
    float matrix[6] = {1, 0, 0, 0, 1, 0};
    std::vector<uint32_t> stops;
};
// An object of an SWF frame's display list: the item it shows, its depth, the
// depth up to which it clips (0: not a clip), its transform (x' = m0 x + m1 y +
// m2, y' = m3 x + m4 y + m5) and colour transform.
struct CSwfObjectDef
{
    int32_t item = 0, depth = 0, clipDepth = 0;
    float matrix[6] = {1, 0, 0, 0, 1, 0};
    int32_t mul[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0};
};
struct CSpriteDef
{
    std::string name;
    bool empty = false; // an empty slot (record offset 0)
    int32_t width = 1, height = 1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t transparent = 1, smooth = 0, preload = 1;
    int32_t bboxMode = 0, collisionKind = 1, xorigin = 0, yorigin = 0;
    int32_t form = 2;
    int32_t version = 1, kind = 0;
    float speed = 30;
    int32_t speedType = 0;
    std::vector<int32_t> frames;
    uint32_t maskCount = 0;
    std::vector<uint8_t> masks;
    bool hasNineSlice = false;
    std::string sequenceLabel; // the sequence block's label ("" writes offset 0)
    int32_t nineSlice[10] = {}; // guides left, top, right, bottom; enabled; five tile modes
    // Kind 2 (skeleton): the payload after the page entries (frames are the atlas
    // pages). Texts are stored scrambled; versions below 2 embed skeletonImage.
    int32_t skeletonVersion = 3;
    std::vector<uint8_t> skeletonJson, skeletonAtlas, skeletonImage;
    std::vector<std::pair<int32_t, int32_t>> skeletonPages; // width, height per page
    // Kind 3 (vector): the payload's version and its shapes, one frame each.
    // Kind 1 (SWF): the shapes are its items, placed by the frames' objects.
    int32_t vectorVersion = 4;
    std::vector<std::vector<CVectorMeshDef>> vectorShapes;
    std::vector<std::vector<CSwfObjectDef>> swfFrames;
    std::vector<int32_t> swfBitmapEntries; // per item: the frame entry of a bitmap item, -1 for a shape
    // Embedded bitmap items (data versions below 8): per item the index into
    // swfImages, -1 otherwise; the shared JPEG tables of the payload's header.
    struct SwfImage
    {
        uint32_t kind = 0, width = 0, height = 0;
        std::vector<uint8_t> data[3];
    };
    std::vector<SwfImage> swfImages;
    std::vector<int32_t> swfImageItems;
    std::vector<uint8_t> swfTables;
};
// The skeleton texts' scrambling: each byte raised by a key that starts at this seed
// and becomes key + key * key (mod 256) after every byte. The runner reads only this
// seed.
constexpr uint8_t kSkeletonScrambleSeed = 0x5B;
std::vector<uint8_t> Skeleton_Scramble(std::vector<uint8_t> text);
// Bytes of one mask for the box (left, top, right, bottom); 0 for an empty box.
size_t Sprite_MaskBytes(int32_t left, int32_t top, int32_t right, int32_t bottom);

// ---- fonts (FONT) ----------------------------------------------------------------
// One font record, laid out for the format version: 17 and later with the
// ascender, spread and line-height words (size as a float), 16 and earlier
// without them (size as an integer). Glyphs are written in the order given.
struct CFontGlyphDef
{
    int16_t character = 0, x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0, yoffset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerning; // (previous character, amount)
};
struct CFontDef
{
    std::string name;
    bool empty = false; // an empty slot (record offset 0)
    std::string face;
    float size = 12;
    uint32_t bold = 0, italic = 0;
    uint32_t first = 32, charset = 0, antialias = 0; // antialias is stored plus one when not 0
    uint32_t last = 127;
    int32_t entry = -1; // page entry index; -1 none
    float xScale = 1, yScale = 1;
    int32_t ascenderOffset = 0, ascender = 0, spread = 0, lineHeight = 0;
    std::vector<CFontGlyphDef> glyphs;
};

// ---- tilesets (BGND) ------------------------------------------------------------
// One background record: its name, flags, page entry (-1: none) and, from record
// version 2, the tile grid and the frame table (tileCount x frameCount entries,
// the frames of tile t from entry t x frameCount).
struct CTilesetDef
{
    std::string name;
    bool empty = false; // an empty slot (record offset 0)
    uint32_t flagA = 0, flagB = 0, preload = 0;
    int32_t entry = -1;
    uint32_t version = 2;
    int32_t tileWidth = 0, tileHeight = 0, sepX = 0, sepY = 0, borderX = 0, borderY = 0, columns = 0;
    int32_t frameCount = 1, tileCount = 0, sprite = -1;
    int64_t frameLength = 0;
    std::vector<int32_t> frames;
};

// ---- paths (PATH) -----------------------------------------------------------------
// One path record: name, kind (0 straight, 1 smooth), closed flag (written as a
// word), precision and control points (x, y, speed).
struct CPathDef
{
    std::string name;
    bool empty = false; // an empty slot (record offset 0)
    int32_t kind = 0;
    uint32_t closed = 0;
    int32_t precision = 4;
    std::vector<std::array<float, 3>> points;
};

// ---- the archive --------------------------------------------------------------
class CArchiveWriter
{
  public:
    CGen8Fields& Header() { return m_header; }

    // String-table index of a text (added when new). Indices are handed out in order
    // of first use; the strings the writer itself needs are added during Build.
    uint32_t StringIndex(const std::string& text);

    // A code entry that owns its bytecode; returns its code index. where: location
    // for messages.
    int AddCode(const std::string& name, CBytecode code, const CodeOptions& options = {},
                const std::string& where = "");
    // A code entry over the bytecode of entry owner (an AddCode entry), starting at
    // startOffset (a function declared inside a script). New layout only.
    int AddFunction(const std::string& name, int owner, uint32_t startOffset, const CodeOptions& options = {},
                    const std::string& where = "");
    // Debug information of a code entry (written to the .vxdebug companion).
    void SetSource(int entry, const std::string& text);
    // (bytecode offset, character position); offsets are those of the shared
    // bytecode, as the interpreter's pc. A second pair at the same offset replaces
    // the first.
    void AddPosition(int entry, uint32_t offset, uint32_t charPos);
    int CodeCount() const { return (int)m_entries.size(); }

    // Texture pages, entries, groups and embedded images; written as TPAG, TXTR,
    // TGIN and EMBI when any exist (a raw chunk of the same tag replaces one).
    CTextureSet& Textures() { return m_textures; }
    // Sprites, written as SPRT when any exist (a raw SPRT chunk replaces it).
    std::vector<CSpriteDef>& Sprites() { return m_sprites; }
    // Fonts, written as FONT when any exist (a raw FONT chunk replaces it).
    std::vector<CFontDef>& Fonts() { return m_fonts; }
    // Tilesets, written as BGND when any exist (a raw BGND chunk replaces it).
    std::vector<CTilesetDef>& Tilesets() { return m_tilesets; }
    // Paths, written as PATH when any exist (a raw PATH chunk replaces it).
    std::vector<CPathDef>& Paths() { return m_paths; }

    // The debug file's instance-name list (INST): the names of the placed
    // instances' creation code, room instances first, then UI-layer instances;
    // the debug file is written when any is given.
    void SetInstanceNames(std::vector<std::string> names) { m_instanceNames = std::move(names); }

    // Header counts of the new-layout VARI chunk; -1 keeps the computed value.
    void SetVariableCounts(int64_t globals, int64_t instances, int64_t maxLocals);

    // A chunk the writer does not model. The payload is padded with zeros to a
    // multiple of 4 (so later chunks stay aligned) unless pad is false. A chunk
    // with the tag of a modelled chunk (the header tag, CODE, VARI, FUNC) replaces
    // it; raw STRG chunks follow the writer's string table (which always exists);
    // several chunks with one tag are written in the order given.
    void AddChunk(const std::string& tag, const std::vector<uint8_t>& bytes, bool pad = true);
    void AddChunk(const std::string& tag, CChunkData data, bool pad = true);

    // Lays out and writes the archive; debug receives the .vxdebug file, empty when
    // no code carries debug information. On failure returns false with error set
    // ("where: message" when the failure has a location).
    bool Build(std::vector<uint8_t>* archive, std::vector<uint8_t>* debug, std::string* error);

    // The order in which chunks are written (tags not listed follow, in the order
    // added).
    static const std::vector<std::string>& ChunkOrder();

  private:
    struct Entry
    {
        std::string name;
        int owner = -1; // -1: owns m_code[bytecode]
        int bytecode = -1;
        uint32_t start = 0;
        CodeOptions options;
        std::string where;
        bool hasSource = false;
        std::string source;
        std::vector<std::pair<uint32_t, uint32_t>> positions;
    };
    struct RawChunk
    {
        std::string tag;
        CChunkData data;
    };
    friend struct BuildContext;

    CGen8Fields m_header;
    std::vector<std::string> m_strings;
    std::map<std::string, uint32_t> m_stringIndex;
    std::vector<CBytecode> m_code;
    std::vector<Entry> m_entries;
    std::vector<std::string> m_instanceNames;
    std::vector<RawChunk> m_raw;
    int64_t m_varCounts[3] = {-1, -1, -1};
    CTextureSet m_textures;
    std::vector<CSpriteDef> m_sprites;
    std::vector<CFontDef> m_fonts;
    std::vector<CTilesetDef> m_tilesets;
    std::vector<CPathDef> m_paths;
};

// Writes bytes to path; false with error set when the file cannot be written whole.
bool Archive_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
// The companion file's path as the runner derives it: the extension of the file
// name (from its last '.') replaced by ".vxdebug", or ".vxdebug" appended when the
// file name has none.
std::string Archive_DebugPath(const std::string& archivePath);

} // namespace gameasm
