// The game-archive writer: layout of the container, the header, the string table,
// the code chunks in both layouts with their occurrence chains, and the debug file.
//
// Index of this file
//   [SECTION] chunk payloads and bytecode streams
//   [SECTION] layout of a FORM container and its fixups
//   [SECTION] GEN8
//   [SECTION] old opcode numbers
//   [SECTION] occurrence chains
//   [SECTION] CODE, VARI, FUNC
//   [SECTION] the debug companion file
//   [SECTION] Build and file output
//
// Depends on: Files/Code/VM_Opcodes.h. Errors are thrown as BuildError inside this
// file and turn into Build's false result; nothing escapes.
#include "ArchiveWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

namespace gameasm
{

namespace
{
// Turns the code, assets and raw chunks gathered by a CArchiveWriter into the bytes of one FORM
// container and, when there is something to record, a debug companion. Payloads are built with
// zero words and fixups wherever an offset is needed; Build writes and orders the chunks, fills
// the string table last, and LayoutForm then replaces the fixups with absolute positions. CODE has
// to be written before VARI and FUNC, since these thread their occurrence chains through its
// operands.
struct BuildError
{
    std::string message;
};

// An empty where leaves the message bare; otherwise the place goes in front, as in "place:
// message". It never returns, so the code after a failed check may rely on the condition.
[[noreturn]] void Fail(const std::string& where, const std::string& message)
{
    throw BuildError{where.empty() ? message : where + ": " + message};
}

std::string Hex(uint32_t v)
{
    // The text is 0x and eight digits, 10 characters and a NUL, so it fits.
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Stores the low byte first: 0x01020304 becomes 04 03 02 01. There is no range check here, so at +
// 4 must not exceed the size of b.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
    b[at + 2] = (uint8_t)(v >> 16);
    b[at + 3] = (uint8_t)(v >> 24);
}

bool ValidTag(const std::string& tag)
{
    if (tag.size() != 4) return false;
    // The range runs from the blank to the tilde, so a tag may contain blanks but no control or
    // non-ASCII bytes.
    for (char c : tag)
        if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7E) return false;
    return true;
}
} // namespace

// =============================================================================
// [SECTION] chunk payloads and bytecode streams
// =============================================================================

void CChunkData::U16(uint16_t v)
{
    U8((uint8_t)v);
    U8((uint8_t)(v >> 8));
}

// Low byte first, the order in which Put32 later overwrites such a word.
void CChunkData::U32(uint32_t v)
{
    for (int i = 0; i < 4; i++)
        U8((uint8_t)(v >> (8 * i)));
}

// The low half goes first, so the eight bytes together are little-endian as well.
void CChunkData::U64(uint64_t v)
{
    U32((uint32_t)v);
    U32((uint32_t)(v >> 32));
}

// The bit pattern is written, not a rounded number; memcpy is the defined way to get at it.
void CChunkData::F32(float v)
{
    uint32_t u;
    memcpy(&u, &v, 4);
    U32(u);
}

void CChunkData::F64(double v)
{
    uint64_t u;
    memcpy(&u, &v, 8);
    U64(u);
}

void CChunkData::Append(const void* p, size_t n)
{
    const uint8_t* b = (const uint8_t*)p;
    m_bytes.insert(m_bytes.end(), b, b + n);
}

// Pads with zeros to a multiple of n, counted from the start of this payload and not of the file.
// Size 5 with n = 4 grows to 8. The test on n also keeps 0 away from the modulo.
void CChunkData::Align(size_t n)
{
    if (n > 1)
        while (m_bytes.size() % n)
            m_bytes.push_back(0);
}

// Reserves a zero word and notes the text. LayoutForm later writes the position of its first
// character, so the text need not be in the string table yet.
void CChunkData::StringText(const std::string& text)
{
    m_fixups.push_back({(uint32_t)m_bytes.size(), FixKind::StringText, 0, text});
    U32(0);
}

// pos counts from the start of this chunk's payload. The empty name in the fixup is what tells
// LayoutForm to use the chunk the word stands in.
void CChunkData::Offset(uint32_t pos)
{
    m_fixups.push_back({(uint32_t)m_bytes.size(), FixKind::ChunkPos, pos, ""});
    U32(0);
}

// The same for a position in another chunk. The tag is looked up during layout, so that chunk may
// be built later, but it has to be in the archive by then.
void CChunkData::ChunkOffset(const std::string& tag, uint32_t pos)
{
    m_fixups.push_back({(uint32_t)m_bytes.size(), FixKind::ChunkPos, pos, tag});
    U32(0);
}

// Marks the current end of the payload. The first definition stays; a second one is only noted
// here, and LayoutForm turns it into an error.
void CChunkData::Label(const std::string& name)
{
    if (!m_labels.emplace(name, (uint32_t)m_bytes.size()).second) m_duplicateLabels.push_back(name);
}

// The label may be defined later on or in a different chunk, because layout puts the labels of all
// chunks into one table.
void CChunkData::LabelOffset(const std::string& name)
{
    m_fixups.push_back({(uint32_t)m_bytes.size(), FixKind::Label, 0, name});
    U32(0);
}

// Fills a word that was reserved earlier, whereas Offset appends a new one. Lists of offsets use
// it: zeros first, then one call for each record as its position becomes known.
void CChunkData::OffsetAt(size_t at, uint32_t pos)
{
    m_fixups.push_back({(uint32_t)at, FixKind::ChunkPos, pos, ""});
}

// A position whose four bytes do not all lie in the payload is ignored.
void CChunkData::PatchU32(size_t pos, uint32_t v)
{
    if (pos + 4 <= m_bytes.size()) Put32(m_bytes, pos, v);
}

// Places the instruction at the current end and moves on by its final encoded size, so label
// offsets are exact before anything is encoded. bytes must match what Encode writes for the kind:
// 4 for a lone word, 8 with a 32-bit operand, 12 with a 64-bit one.
void CBytecode::Add(uint32_t word, Kind kind, uint64_t value, const std::string& name, int label,
                    uint32_t bytes)
{
    Instruction ins;
    ins.offset = m_size;
    ins.word = word;
    ins.kind = kind;
    ins.value = value;
    ins.name = name;
    ins.label = label;
    // Copied for each instruction, because most mistakes are found only in Encode, long after the
    // emitting call.
    ins.where = m_where;
    m_ins.push_back(std::move(ins));
    m_size += bytes;
}

void CBytecode::Emit(uint32_t word)
{
    Add(word, Kind::Plain, 0, "", -1, 4);
}
void CBytecode::Emit32(uint32_t word, uint32_t operand)
{
    Add(word, Kind::Imm32, operand, "", -1, 8);
}
void CBytecode::Emit64(uint32_t word, uint64_t operand)
{
    Add(word, Kind::Imm64, operand, "", -1, 12);
}
void CBytecode::EmitRaw(uint32_t word)
{
    Add(word, Kind::Raw, 0, "", -1, 4);
}
// The access bits travel in value. The rest of the operand, the link to the next use of the name,
// is filled in by WriteVari.
void CBytecode::EmitVariable(uint32_t word, const std::string& name, uint32_t accessBits)
{
    Add(word, Kind::Variable, accessBits, name, -1, 8);
}
void CBytecode::EmitFunction(uint32_t word, const std::string& name)
{
    Add(word, Kind::Function, 0, name, -1, 8);
}
void CBytecode::EmitString(uint32_t word, const std::string& text)
{
    Add(word, Kind::String, 0, text, -1, 8);
}
// Only 4 bytes, because the distance is stored in the branch word itself.
void CBytecode::EmitBranch(uint32_t word, int label)
{
    Add(word, Kind::Branch, 0, "", label, 4);
}
// Unlike a branch, this takes an operand word, which receives the label's byte offset from the
// start of the bytecode.
void CBytecode::EmitLabelOffset(uint32_t word, int label)
{
    Add(word, Kind::LabelPos, 0, "", label, 8);
}

// The result is an index into m_labels. The -1 stands for a label not yet bound, so a branch can
// be emitted ahead of its target.
int CBytecode::NewLabel()
{
    m_labels.push_back(-1);
    return (int)m_labels.size() - 1;
}

// Binds to the place of the next instruction. An unknown label or one already bound gives false,
// and the first binding stays.
bool CBytecode::Bind(int label)
{
    if (label < 0 || label >= (int)m_labels.size() || m_labels[label] >= 0) return false;
    m_labels[label] = m_size;
    return true;
}

bool CBytecode::IsBound(int label) const
{
    return LabelOffset(label) >= 0;
}

// Unknown and unbound labels both give -1; IsBound and the checks in Encode depend on that.
int64_t CBytecode::LabelOffset(int label) const
{
    return (label >= 0 && label < (int)m_labels.size()) ? m_labels[label] : -1;
}

// =============================================================================
// [SECTION] layout of a FORM container and its fixups
// =============================================================================

namespace
{
// Its place in the list is its place in the file.
struct OutChunk
{
    std::string tag;
    CChunkData data;
};

// Where the string texts of an archive live (absent for the debug file).
struct StringPlacement
{
    int chunk = -1;            // index of STRG in the chunk list
    std::vector<uint32_t> pos; // payload position of each length word
    // Maps a text to its number, which is also the index into pos. It points to the writer's own
    // map, so that map must outlive the layout.
    const std::map<std::string, uint32_t>* index = nullptr;
};

// Works in two passes. The first fixes where each payload starts, so that an offset may lead to a
// later chunk; the second patches and appends the payloads. After the 8-byte FORM header each
// chunk has 8 bytes of tag and size: payloads of 12 and 20 bytes start at 16 and 36, and the file
// is 56 bytes long.
std::vector<uint8_t> LayoutForm(std::vector<OutChunk>& chunks, const StringPlacement* strings)
{
    std::vector<uint64_t> start(chunks.size());
    uint64_t pos = 8;
    for (size_t i = 0; i < chunks.size(); i++)
    {
        start[i] = pos + 8;
        pos += 8 + chunks[i].data.Size();
    }
    // Offsets and sizes are 32-bit words. The sums are kept in 64 bits so that passing the limit
    // shows here instead of wrapping round.
    if (pos > 0xFFFFFFFFull) Fail("", "the archive would be larger than 4 GiB");

    // One table for the whole archive, holding absolute positions. That is how a sprite in SPRT
    // can point to an entry in TPAG.
    std::map<std::string, uint64_t> labels;
    for (size_t i = 0; i < chunks.size(); i++)
    {
        const CChunkData& d = chunks[i].data;
        if (!d.DuplicateLabels().empty())
            Fail("", "chunk label '" + d.DuplicateLabels()[0] + "' defined twice");
        // A chunk notices repeats only among its own labels; the same name in two chunks shows up
        // in this emplace.
        for (const auto& [name, at] : d.Labels())
            if (!labels.emplace(name, start[i] + at).second)
                Fail("", "chunk label '" + name + "' defined twice");
    }

    std::vector<uint8_t> out;
    out.reserve(pos);
    out.insert(out.end(), {'F', 'O', 'R', 'M', 0, 0, 0, 0});
    // The size word does not count the FORM tag or itself: a file of 56 bytes stores 48.
    Put32(out, 4, (uint32_t)(pos - 8));
    for (size_t i = 0; i < chunks.size(); i++)
    {
        // The patches go into a copy, so the chunk itself keeps its zero words.
        std::vector<uint8_t> payload = chunks[i].data.Data();
        for (const CChunkData::Fixup& f : chunks[i].data.Fixups())
        {
            uint64_t v = 0;
            switch (f.kind)
            {
            case CChunkData::FixKind::StringText:
            {
                if (!strings || strings->chunk < 0)
                    Fail("", "a string reference in chunk " + chunks[i].tag + " has no string table");
                auto it = strings->index->find(f.name);
                if (it == strings->index->end()) Fail("", "internal: string not in the table");
                // pos leads to the text's length word; adding 4 skips it and lands on the first
                // character.
                v = start[strings->chunk] + strings->pos[it->second] + 4;
                break;
            }
            case CChunkData::FixKind::ChunkPos:
            {
                // Without a tag the offset is into the chunk being written.
                size_t c = i;
                if (!f.name.empty())
                {
                    c = chunks.size();
                    // If several chunks share the tag, the first one in file order is meant.
                    for (size_t k = 0; k < chunks.size(); k++)
                        if (chunks[k].tag == f.name)
                        {
                            c = k;
                            break;
                        }
                    if (c == chunks.size())
                        Fail("", "an offset into chunk " + f.name + ", which the archive does not have");
                }
                v = start[c] + f.value;
                break;
            }
            case CChunkData::FixKind::Label:
            {
                auto it = labels.find(f.name);
                if (it == labels.end()) Fail("", "undefined chunk label '" + f.name + "'");
                v = it->second;
                break;
            }
            }
            Put32(payload, f.at, (uint32_t)v);
        }
        const std::string& t = chunks[i].tag;
        out.insert(out.end(), t.begin(), t.end());
        size_t at = out.size();
        out.insert(out.end(), 4, 0);
        // Counts the payload only, without the tag and the size word.
        Put32(out, at, (uint32_t)payload.size());
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

// =============================================================================
// [SECTION] GEN8
// =============================================================================

// The room-order list's byte offset by format version.
uint32_t RoomListOffset(uint32_t version)
{
    // Each step is the size of the fields that version adds. Version 12, for example, has 100
    // bytes, a 4-byte text reference and two 64-bit words, which makes 120. WriteGen8 checks
    // itself against these numbers.
    if (version < 8) return 44;
    if (version < 10) return 100;
    if (version == 10) return 104;
    if (version == 11) return 112;
    if (version == 12) return 120;
    if (version == 13) return 124;
    return 128;
}

// Writes the fields in the order of their offsets, with later versions adding blocks before the
// room list. The numbers beside the lines are payload positions and hold only as long as nothing
// ahead of them changes size.
CChunkData WriteGen8(const CGen8Fields& h)
{
    CChunkData d;
    const uint32_t v = h.version;
    // An empty text becomes a zero word, with no entry in the string table.
    auto text = [&](const std::string& s)
    {
        if (s.empty())
            d.U32(0);
        else
            d.StringText(s);
    };
    d.U8(h.debuggerDisabled);
    d.U8(h.version);
    d.U16(0);
    // Falls back to the game's name, so the word is 0 only when both are empty.
    text(h.fileName.empty() ? h.name : h.fileName); // 4
    text(h.configName);                             // 8
    d.U32(h.lastInstanceId);                        // 12
    d.U32(h.lastTileId);                            // 16
    d.U32(h.gameId);                                // 20
    d.Append(h.guid.data(), 16);                    // 24
    d.StringText(h.name);                           // 40
    const uint32_t rooms = RoomListOffset(v);
    if (v >= 8)
    {
        d.Zeros(16);           // 44..59: version words, not read
        d.U32(h.windowWidth);  // 60
        d.U32(h.windowHeight); // 64
        d.U32(h.infoFlags);    // 68
        d.Zeros(28);           // 72..99
    }
    if (v >= 10) text(h.displayName.empty() ? h.name : h.displayName); // 100
    if (v >= 11) d.U64(h.word104);                                     // 104
    if (v >= 12) d.U64(h.featureMask);                                 // 112
    if (v >= 13) d.U32(h.word120);                                     // 120
    if (v >= 14) d.U32(h.debuggerPort);                                // 124
    // Stops the build if the fields written here and RoomListOffset ever disagree, for example
    // after a field was added to only one of them.
    if (d.Size() != rooms) Fail("", "internal: header room list at " + std::to_string(d.Size()));
    d.U32((uint32_t)h.roomOrder.size());
    for (uint32_t r : h.roomOrder)
        d.U32(r);
    // These lie behind the room list, so their position moves with its length. With 3 rooms the
    // list ends at 128 + 4 + 12 = 144, and after 40 zero bytes the speed is at 184.
    if (v >= 14)
    {
        d.Zeros(40);
        d.F32(h.gameSpeed);
    }
    return d;
}

// =============================================================================
// [SECTION] old opcode numbers
// =============================================================================

// Old opcode -> new, as the loader converts them (old 17-22 are the comparisons).
constexpr uint8_t kOldToNew[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
// The loader's operand sizes while it converts: a debugger string (type 7) has none.
constexpr uint8_t kOldWalkOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const char* OpName(uint32_t op)
{
    static const char* names[32] = {
#define VM_OPCODE_NAME(name, index, effect, meaning) #name,
        VM_OPCODES(VM_OPCODE_NAME)
#undef VM_OPCODE_NAME
    };
    // The mask keeps the index inside the 32 names.
    return names[op & 31];
}

// The word of an instruction in the old numbering; target is the matching target
// of PushLocal/PushGlobal/PushBuiltin, which become Push with that target.
uint32_t ToOldWord(uint32_t w, const std::string& where)
{
    // Only the five opcode bits, 24 to 28, are renumbered. The three bits above them and the low
    // 24 bits pass through, apart from the type that PushI gets.
    const uint32_t op = VMWord::Opcode(w);
    const uint32_t top3 = w & 0xE0000000u;
    uint32_t low = w & 0x00FFFFFFu;
    uint32_t oldOp = 0;
    switch (op)
    {
    case OP_PushLocal:
    case OP_PushGlobal:
    case OP_PushBuiltin: oldOp = 0; break; // checked by the caller
    case OP_PushI:
        oldOp = 0;
        // Old opcode 0 stands for several pushes, so bits 16-19 must say Int16 for the word to be
        // read as one with an immediate.
        low = (low & ~0x000F0000u) | (VT_Int16 << 16);
        break;
    case OP_Set:
    {
        const uint32_t kind = VMWord::CmpKind(w);
        if (kind < CMP_LT || kind > CMP_GT)
            Fail(where, "comparison kind " + std::to_string(kind) + " has no old opcode (kinds 1-6 only)");
        if (w & 0xF000) Fail(where, "bits 12-15 of a Set word are lost by the old-layout conversion");
        // Each comparison has its own old opcode: kind 1 becomes 17 and kind 6 becomes 22.
        oldOp = 16 + kind;
        break;
    }
    case OP_PopNull:
        oldOp = 31;
        // Break and PopNull share old opcode 31. A top byte of 0xFF, bits 29-31 set over opcode
        // 31, is what marks a Break.
        if ((top3 | (oldOp << 24)) == 0xFF000000u)
            Fail(where, "PopNull with bits 29-31 set would read as Break in the old layout");
        break;
    case OP_Break: oldOp = 31; break;
    default:
    {
        // Searches the loader's table backwards: new opcode 5 is found at index 1 and becomes old
        // 1. Entries 17-22 all lead to the comparison handled above and are passed over. A new
        // opcode that is not in the table, such as 30, has no old form.
        bool found = false;
        for (uint32_t i = 0; i < 32; i++)
            if (kOldToNew[i] == op && !(i >= 17 && i <= 22))
            {
                oldOp = i;
                found = true;
                break;
            }
        if (!found) Fail(where, std::string("instruction ") + OpName(op) + " has no old opcode");
    }
    }
    // The loader steps over operands by its own size table. If the two tables differed for this
    // type, it would take operand bytes for the next instruction or skip too much.
    if (VMWord::HasOperand(w) && kOldWalkOperandSize[VMWord::T1(w)] != OperandSizeByType[VMWord::T1(w)])
        Fail(where, "an operand of type " + std::to_string(VMWord::T1(w)) +
                        " cannot be used in the old layout (the loader's conversion would not skip it)");
    return top3 | (oldOp << 24) | low;
}

// =============================================================================
// [SECTION] occurrence chains
// =============================================================================

// Each occurrence but the last holds the distance to the next one. In the VARI
// chains the distance shares bits with the access bits the patch keeps: the sign of
// the distance is bit 27 (new layout: low 28 bits signed) or bits 27-28 must both
// equal the sign (old layout: low 29 bits signed). So an occurrence whose kept bit 27
// is set must link backwards, one whose bit is clear forwards; the writer picks the
// order of the chain to satisfy that.
enum class Dir : uint8_t
{
    Forward,
    Backward,
    // Bits 27 and 28 differ here, so no signed distance can agree with both. Only the end of a
    // chain holds no distance.
    LastOnly
};

struct ChainNode
{
    uint32_t pos; // position in the CODE payload (unique per name)
    Dir dir;
    std::string where;
};

// The order of the chain over nodes; throws when no order exists.
std::vector<size_t> OrderChain(const std::vector<ChainNode>& nodes, const std::string& what)
{
    // These hold indices into nodes. Sorting each group by position lets front() and back() give
    // its lowest and highest occurrence.
    std::vector<size_t> fwd, back, lastOnly;
    for (size_t i = 0; i < nodes.size(); i++)
        (nodes[i].dir == Dir::Forward ? fwd : nodes[i].dir == Dir::Backward ? back : lastOnly).push_back(i);
    auto byPos = [&](size_t a, size_t b) { return nodes[a].pos < nodes[b].pos; };
    std::sort(fwd.begin(), fwd.end(), byPos);
    std::sort(back.begin(), back.end(), byPos);
    if (lastOnly.size() > 1)
        Fail(nodes[lastOnly[1]].where,
             what + ": only one occurrence can have access bits 27 and 28 different (it must end the chain)");
    const bool haveX = !lastOnly.empty();
    const uint32_t x = haveX ? nodes[lastOnly[0]].pos : 0;

    // A: backward nodes descending, then forward ascending (the lowest node must be
    // forward, or there are no forward nodes). Ends at the highest forward node.
    // B: forward ascending, then backward descending (the highest node must be
    // backward). Ends at the lowest backward node.
    std::vector<size_t> order;
    // Forward uses at 10 and 30 and a backward one at 20 give 20, 10, 30: the first link goes
    // down, the second up, and the last node has none.
    auto tryA = [&]()
    {
        // The step from the lowest backward node to the lowest forward node has to go down as
        // well.
        if (!fwd.empty() && !back.empty() && nodes[fwd.front()].pos > nodes[back.front()].pos) return false;
        // The highest forward node is followed by x, so x must lie above it.
        if (haveX && !fwd.empty() && nodes[fwd.back()].pos > x) return false;
        // Without forward nodes the lowest backward node links to x, which must then lie below it.
        if (haveX && fwd.empty() && !back.empty() && nodes[back.front()].pos < x) return false;
        order.assign(back.rbegin(), back.rend());
        order.insert(order.end(), fwd.begin(), fwd.end());
        return true;
    };
    // Forward at 20 with backward at 10 and 30 defeats the first order, as the lowest node is a
    // backward one. This order gives 20, 30, 10: up, then down.
    auto tryB = [&]()
    {
        // The step from the highest forward node to the highest backward node has to go up.
        if (!fwd.empty() && !back.empty() && nodes[back.back()].pos < nodes[fwd.back()].pos) return false;
        if (haveX && !back.empty() && nodes[back.front()].pos < x) return false;
        if (haveX && back.empty() && !fwd.empty() && nodes[fwd.back()].pos > x) return false;
        order.assign(fwd.begin(), fwd.end());
        order.insert(order.end(), back.rbegin(), back.rend());
        return true;
    };
    // Nodes that all go the same way, or a single node, always succeed with the first order when
    // there is no x.
    if (!tryA() && !tryB())
    {
        // Forward nodes alone never fail, so when there is no backward node the last-only list has
        // an element to name.
        const std::string& where = !back.empty() ? nodes[back.front()].where : nodes[lastOnly[0]].where;
        Fail(where, what + ": the occurrences' access bits allow no chain order (an occurrence with bit 27 "
                           "set must have another occurrence before it, one with bit 27 clear one after it)");
    }
    if (haveX) order.push_back(lastOnly[0]);
    return order;
}

// =============================================================================
// [SECTION] CODE, VARI, FUNC
// =============================================================================

struct VarOcc
{
    uint32_t pos; // CODE payload position of the instruction
    // Bits 27-31, which the finished operand keeps.
    uint32_t access;
    // The word's 16-bit immediate as a signed number; negative values name scopes such as -5 for
    // globals.
    int32_t target;
    // In the new numbering, even when the old layout is being written.
    uint32_t op;
    int entryRange; // code entry whose range holds it
    std::string where;
};

struct FuncOcc
{
    uint32_t pos; // CODE payload position of the instruction
    std::string where;
};

// Groups the occurrences by name. The map alone would sort the names, so order keeps them as first
// seen, and that becomes the sequence of the VARI and FUNC records.
template <class Occ> struct NamedList
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<Occ>> occ;
    void Add(const std::string& name, Occ o)
    {
        auto it = occ.find(name);
        if (it == occ.end())
        {
            order.push_back(name);
            it = occ.emplace(name, std::vector<Occ>{}).first;
        }
        it->second.push_back(std::move(o));
    }
};

// The three special pushes decide by their opcode, whatever target the word holds; for other
// instructions target -7 means a local. The next two tests follow the same pattern for -5 and -6.
bool IsLocalRef(const VarOcc& o)
{
    return o.op == OP_PushLocal || (o.op != OP_PushGlobal && o.op != OP_PushBuiltin && o.target == -7);
}
bool IsGlobalRef(const VarOcc& o)
{
    return o.op == OP_PushGlobal || (o.op != OP_PushLocal && o.op != OP_PushBuiltin && o.target == -5);
}
bool IsBuiltinRef(const VarOcc& o)
{
    return o.op == OP_PushBuiltin || (o.op != OP_PushLocal && o.op != OP_PushGlobal && o.target == -6);
}
// The number stored as the variable's kind: the scope a special push implies, or else the word's
// own target.
int32_t KindOf(const VarOcc& o)
{
    if (o.op == OP_PushLocal) return -7;
    if (o.op == OP_PushGlobal) return -5;
    if (o.op == OP_PushBuiltin) return -6;
    return o.target;
}
} // namespace

// Everything Build works on.
struct BuildContext
{
    CArchiveWriter& w;
    // True from format version 15 on. It decides the order inside CODE, the record forms and the
    // number of bits in a chain distance.
    bool newLayout;
    NamedList<VarOcc> vars;
    NamedList<FuncOcc> funcs;
    std::vector<uint32_t> blobPos; // CODE payload position of each bytecode
    std::vector<int32_t> locals;   // resolved locals count per entry

    void CheckEntries();
    std::vector<uint32_t> Encode(int bc, uint32_t base);
    // Fills vars, funcs and blobPos through Encode, which the next two read while they patch the
    // payload they are given. It must therefore come first, and only once on a context, as a
    // second run would record each occurrence again.
    CChunkData WriteCode();
    CChunkData WriteVari(CChunkData& code);
    CChunkData WriteFunc(CChunkData& code);
    std::vector<uint8_t> WriteDebug();
};

// Indexes m_code by each entry's bytecode, so Build has to turn away entries without one before
// calling this.
void BuildContext::CheckEntries()
{
    std::set<std::string> names;
    if (!newLayout)
        for (const CArchiveWriter::Entry& e : w.m_entries)
            if (e.owner >= 0) Fail(e.where, "functions that share bytecode need format version 15 or later");
    for (const CArchiveWriter::Entry& e : w.m_entries)
    {
        if (!names.insert(e.name).second) Fail(e.where, "code entry '" + e.name + "' defined twice");
        // A negative count passes, because it asks Build to count the names itself.
        if (e.options.locals > 65535) Fail(e.where, "locals must be 0..65535");
        if (e.options.args > 8191) Fail(e.where, "args must be 0..8191 (13 bits)");
        if (e.options.flags > 7) Fail(e.where, "flags must be 0..7 (3 bits)");
        if (!newLayout && (e.options.locals > 0 || e.options.args || e.options.flags))
            Fail(e.where,
                 "the old layout (format version 14 and earlier) has no locals, args or flags fields");
        // A start equal to the size is allowed: the entry then begins at the very end.
        if (e.start > w.m_code[e.bytecode].Size())
            Fail(e.where, "start offset beyond the end of the bytecode");
    }
}

// The words of bytecode bc laid out at CODE payload position base; records the
// occurrences (their operands still 0).
std::vector<uint32_t> BuildContext::Encode(int bc, uint32_t base)
{
    const CBytecode& code = w.m_code[bc];
    std::vector<uint32_t> out;
    out.reserve(code.Size() / 4);

    // Entry ranges over this bytecode, for the locals counts: each entry's range runs
    // to the next start.
    std::vector<std::pair<uint32_t, int>> starts;
    // Several entries can share one bytecode, a script and the functions inside it. Each pair is a
    // start offset and the entry's index.
    for (size_t i = 0; i < w.m_entries.size(); i++)
        if (w.m_entries[i].bytecode == bc) starts.push_back({w.m_entries[i].start, (int)i});
    // Entries with the same start keep the order in which they were added, and rangeOf then
    // settles on the last of them.
    std::stable_sort(starts.begin(), starts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Picks the last entry that starts at or before off. With starts 0 and 40, offset 36 belongs
    // to the first and 40 to the second. Code ahead of the first start goes to the first entry,
    // and -1 means that no entry uses this bytecode.
    auto rangeOf = [&](uint32_t off)
    {
        int r = starts.empty() ? -1 : starts.front().second;
        for (const auto& s : starts)
            if (s.first <= off) r = s.second;
        return r;
    };

    for (const CBytecode::Instruction& ins : code.Instructions())
    {
        uint32_t word = ins.word;
        const std::string& where = ins.where;
        const uint32_t t1 = VMWord::T1(word);
        // Sets the bit that announces an operand and makes sure the word's type calls for exactly
        // the size that was emitted. A mismatch would make a reader of the code lose step at the
        // next instruction.
        auto needOperand = [&](uint32_t size)
        {
            word |= WORD_OPERAND_BIT;
            if (OperandSizeByType[t1] != size)
                Fail(where, "type " + std::to_string(t1) + " takes " + std::to_string(OperandSizeByType[t1]) +
                                " operand bytes, the instruction has " + std::to_string(size));
        };
        uint64_t operand = 0;
        uint32_t operandSize = 0;
        switch (ins.kind)
        {
        // Written untouched: no operand check, and no renumbering for the old layout either.
        case CBytecode::Kind::Raw: out.push_back(word); continue;
        case CBytecode::Kind::Plain:
            // Such a word would make a reader swallow the next instruction as its operand.
            if (VMWord::HasOperand(word) && OperandSizeByType[t1] != 0)
                Fail(where, "the word " + Hex(word) + " announces an operand of " +
                                std::to_string(OperandSizeByType[t1]) + " bytes but has none");
            break;
        case CBytecode::Kind::Imm32:
            needOperand(4);
            operand = (uint32_t)ins.value;
            operandSize = 4;
            break;
        case CBytecode::Kind::Imm64:
            needOperand(8);
            operand = ins.value;
            operandSize = 8;
            break;
        case CBytecode::Kind::String:
            needOperand(4);
            // The operand is the string's number, not an offset. An unseen text joins the table
            // here; the probe pass in Build assigns the numbers first, and WriteCode meets the
            // same ones again.
            operand = w.StringIndex(ins.name);
            operandSize = 4;
            break;
        case CBytecode::Kind::Variable:
        {
            needOperand(4);
            // The lower 27 bits belong to the chain distance and must be clear.
            if (ins.value & ~(uint64_t)VARREF_ACCESS_MASK) Fail(where, "access bits must lie in bits 27-31");
            operandSize = 4;
            // Recorded before the renumbering further down, so that the scope tests see the new
            // opcode. The operand stays 0 until WriteVari patches it.
            VarOcc o{base + ins.offset,    (uint32_t)ins.value, VMWord::Imm16(word),
                     VMWord::Opcode(word), rangeOf(ins.offset), where};
            vars.Add(ins.name, o);
            break;
        }
        case CBytecode::Kind::Function:
        {
            needOperand(4);
            operandSize = 4;
            const bool pushRef = (word >> 24) == 0xFF && VMWord::Imm16(word) == BRK_PushRef;
            if (newLayout && (word & 0xFFFF) == 0xFFF5 && !pushRef)
                Fail(where,
                     "an immediate of 0xFFF5 (65525) before a function operand would be read as a pushref "
                     "reference by the loader");
            if (!newLayout && pushRef)
                Fail(where,
                     "a function reference in pushref needs format version 15 or later (the old loader "
                     "writes the bare id)");
            // Only the place is kept; WriteFunc writes the operand once all calls of this name are
            // known.
            funcs.Add(ins.name, FuncOcc{base + ins.offset, where});
            break;
        }
        case CBytecode::Kind::LabelPos:
        {
            needOperand(4);
            const int64_t target = code.LabelOffset(ins.label);
            if (target < 0) Fail(where, "offset of an undefined label");
            operand = (uint32_t)target;
            operandSize = 4;
            break;
        }
        case CBytecode::Kind::Branch:
        {
            const int64_t target = code.LabelOffset(ins.label);
            if (target < 0) Fail(where, "branch to an undefined label");
            // Counted in words from the branch itself, not from the instruction after it. A branch
            // at 8 to a label at 20 stores 3; one back to 0 stores -2, which is 0x7FFFFE in the
            // low 23 bits.
            const int64_t delta = (target - (int64_t)ins.offset) / 4;
            if (delta < -(1 << 22) || delta >= (1 << 22))
                Fail(where, "branch offset out of range (23-bit signed word count)");
            if (VMWord::HasOperand(word)) Fail(where, "a branch word cannot carry an operand");
            word = (word & ~0x007FFFFFu) | ((uint32_t)delta & 0x007FFFFFu);
            break;
        }
        }

        // Comes after the switch because ToOldWord looks at the operand bit, which is set there.
        if (!newLayout)
        {
            const uint32_t op = VMWord::Opcode(word);
            if (op == OP_PushLocal || op == OP_PushGlobal || op == OP_PushBuiltin)
            {
                // In the old layout these become a plain Push, so the scope survives only in the
                // word's target. It must already hold the number that the opcode implied.
                const int32_t match = op == OP_PushLocal ? -7 : op == OP_PushGlobal ? -5 : -6;
                if (ins.kind != CBytecode::Kind::Variable || t1 != VT_Variable)
                    Fail(where,
                         std::string(OpName(op)) + " has no old opcode except as push.v of a variable");
                if (VMWord::Imm16(word) != match)
                    Fail(where,
                         std::string(OpName(op)) + " with target " + std::to_string(VMWord::Imm16(word)) +
                             " has no old equivalent (push.v needs target " + std::to_string(match) + ")");
                if ((ins.value & 0xF0000000u) != VARREF_PLAIN)
                    Fail(where,
                         std::string(OpName(op)) +
                             " has an old equivalent only with the plain access bits (noindex|immtarget)");
            }
            word = ToOldWord(word, where);
        }
        out.push_back(word);
        if (operandSize >= 4) out.push_back((uint32_t)operand);
        // The low half is already out, which keeps a 64-bit operand little-endian.
        if (operandSize == 8) out.push_back((uint32_t)(operand >> 32));
    }
    return out;
}

// The list of record offsets is reserved as zeros right after the count, and each entry fills its
// own word through OffsetAt once its position is known.
CChunkData BuildContext::WriteCode()
{
    CChunkData d;
    const auto& entries = w.m_entries;
    const size_t n = entries.size();
    d.U32((uint32_t)n);
    const uint32_t listPos = (uint32_t)d.Size();
    d.Zeros(4 * n);
    blobPos.assign(w.m_code.size(), 0);

    if (newLayout)
    {
        // The bytecode first, then the entries: their bytecode offsets are negative.
        for (size_t bc = 0; bc < w.m_code.size(); bc++)
        {
            // Set before encoding, because Encode adds it to each offset to get the payload
            // positions that the chains use.
            blobPos[bc] = (uint32_t)d.Size();
            for (uint32_t word : Encode((int)bc, blobPos[bc]))
                d.U32(word);
        }
        for (size_t i = 0; i < n; i++)
        {
            const CArchiveWriter::Entry& e = entries[i];
            const uint32_t at = (uint32_t)d.Size();
            d.OffsetAt(listPos + 4 * i, at);
            d.StringText(e.name);
            // The size of the whole bytecode, also for a function that starts in the middle of it.
            d.U32(w.m_code[e.bytecode].Size());
            d.U16((uint16_t)locals[i]);
            // args has the low 13 bits and flags the top 3: args 2 with flags 1 gives 0x2002. The
            // limits in CheckEntries keep the two apart.
            d.U16((uint16_t)(e.options.args | (e.options.flags << 13)));
            // Measured from this field itself, 12 bytes into the record after the name, size,
            // locals and args words. A record at 100 whose bytecode is at 20 stores 20 - 112 =
            // -92.
            d.I32((int32_t)((int64_t)blobPos[e.bytecode] - (int64_t)(at + 12)));
            d.U32(e.start);
        }
    }
    else
    {
        // Each record is followed at once by its own bytecode. That works because CheckEntries
        // refuses shared bytecode in this layout, so none is written twice.
        for (size_t i = 0; i < n; i++)
        {
            const CArchiveWriter::Entry& e = entries[i];
            const uint32_t at = (uint32_t)d.Size();
            d.OffsetAt(listPos + 4 * i, at);
            d.StringText(e.name);
            d.U32(w.m_code[e.bytecode].Size());
            blobPos[e.bytecode] = (uint32_t)d.Size();
            for (uint32_t word : Encode(e.bytecode, blobPos[e.bytecode]))
                d.U32(word);
        }
    }
    return d;
}

// Writes one record for each name and threads the name's uses through their operands in code,
// which is changed in place. The record leads to the first use, and each use holds the distance to
// the next.
CChunkData BuildContext::WriteVari(CChunkData& code)
{
    CChunkData d;
    const size_t n = vars.order.size();
    if (newLayout)
    {
        // Header sizes: globals named through target -5, instance names through the
        // instance targets, the largest locals count of a code entry.
        uint32_t globals = 0, instances = 0, maxLocals = 0;
        for (const std::string& name : vars.order)
        {
            // Flags for a name, not for a use: ten global uses of one name add 1, and a name used
            // in both ways adds to both counts.
            bool g = false, inst = false;
            for (const VarOcc& o : vars.occ[name])
            {
                g |= IsGlobalRef(o);
                const int32_t k = KindOf(o);
                // Targets from -4 upwards and also -8 and -9 count as instance variables; -5, -6
                // and -7 are the scopes left out by the tests before.
                inst |=
                    !IsLocalRef(o) && !IsGlobalRef(o) && !IsBuiltinRef(o) && (k >= -4 || k == -8 || k == -9);
            }
            globals += g;
            instances += inst;
        }
        for (int32_t l : locals)
            maxLocals = std::max(maxLocals, (uint32_t)l);
        // A negative value means that none was set and the computed count stands.
        const int64_t* over = w.m_varCounts;
        d.U32(over[0] >= 0 ? (uint32_t)over[0] : globals);
        d.U32(over[1] >= 0 ? (uint32_t)over[1] : instances);
        d.U32(over[2] >= 0 ? (uint32_t)over[2] : maxLocals);
    }

    // The next index within each kind, so numbering restarts for each: the second global gets 1
    // even if several instance names came between.
    std::map<int32_t, int32_t> perKind;
    for (const std::string& name : vars.order)
    {
        const std::vector<VarOcc>& occ = vars.occ[name];
        std::vector<ChainNode> nodes;
        for (const VarOcc& o : occ)
        {
            Dir dir;
            // In this layout only bit 27 is shared with the distance's sign.
            if (newLayout)
                dir = (o.access & VARREF_BIT27) ? Dir::Backward : Dir::Forward;
            else
            {
                // Both bits are shared here. 0 suits a positive distance and 3 a negative one; 1
                // and 2 suit neither.
                const uint32_t b = (o.access >> 27) & 3;
                dir = b == 0 ? Dir::Forward : b == 3 ? Dir::Backward : Dir::LastOnly;
            }
            nodes.push_back({o.pos, dir, o.where});
        }
        const std::vector<size_t> order = OrderChain(nodes, "variable '" + name + "'");
        for (size_t k = 0; k < order.size(); k++)
        {
            const VarOcc& o = occ[order[k]];
            // The last use in the chain keeps just its access bits, with a zero distance.
            uint32_t operand = o.access;
            if (k + 1 < order.size())
            {
                const int64_t dist = (int64_t)occ[order[k + 1]].pos - (int64_t)o.pos;
                const int64_t limit = 1 << 27; // beyond it the sign bits would not match the access bits
                if (dist < -limit || dist >= limit)
                    Fail(o.where, "variable '" + name + "': occurrences too far apart for the chain");
                // The sign the loader reads (bit 27, or bits 27-28) equals the kept access
                // bits by the chain order; checked once more here.
                operand = (o.access & 0xF8000000u) | ((uint32_t)dist & 0x07FFFFFFu);
                // Reads the operand as the loader would, sign-extending its low 28 or 29 bits.
                // With access bits 0x08000000 and a distance of -8 the operand is 0x0FFFFFF8, and
                // its low 28 bits give -8 again.
                const int64_t back = newLayout ? (int64_t)((int32_t)(operand << 4) >> 4)
                                               : (int64_t)((int32_t)(operand << 3) >> 3);
                if (back != dist) Fail(o.where, "variable '" + name + "': internal chain encoding error");
            }
            // The operand word follows the instruction word, hence the 4.
            code.PatchU32(o.pos + 4, operand);
        }

        // The head of the chain, which need not be the lowest position: the chain may start by
        // going backwards.
        const VarOcc& first = occ[order[0]];
        d.StringText(name);
        if (newLayout)
        {
            // Taken from the first use in encoding order, not from the head of the chain, so the
            // choice of chain order does not change the kind.
            const int32_t kind = KindOf(occ[0]);
            d.I32(kind);
            d.I32(perKind[kind]++);
        }
        d.U32((uint32_t)occ.size());
        d.ChunkOffset("CODE", first.pos);
    }
    // A record here is 12 bytes: name, count and offset. One name gets a second record and 8 zero
    // bytes, two names only the 8 zero bytes; three names reach 36 and need nothing. With no names
    // the chunk stays empty.
    if (!newLayout && n > 0 && d.Size() < 32)
    {
        // The loader ignores a VARI chunk under 32 bytes. A repeated name with no
        // occurrences and a tail too short for a record fill it up harmlessly.
        if (n == 1)
        {
            d.StringText(vars.order[0]);
            d.U32(0);
            d.U32(0);
        }
        d.Zeros(32 - d.Size());
    }
    return d;
}

// Works like WriteVari but more simply: a function operand has no access bits to keep, so the
// chain runs straight upwards through the code. Only the new layout starts with a count.
CChunkData BuildContext::WriteFunc(CChunkData& code)
{
    CChunkData d;
    if (newLayout) d.U32((uint32_t)funcs.order.size());
    for (const std::string& name : funcs.order)
    {
        std::vector<FuncOcc>& occ = funcs.occ[name];
        // Ascending positions make each distance positive.
        std::stable_sort(occ.begin(), occ.end(),
                         [](const FuncOcc& a, const FuncOcc& b) { return a.pos < b.pos; });
        // New layout: occurrences address the operand word; old: the instruction.
        const uint32_t bias = newLayout ? 4 : 0;
        for (size_t k = 0; k < occ.size(); k++)
        {
            // Calls at 40, 52 and 100 store 12, 48 and 0, the 0 being the end of the chain.
            const uint32_t next = k + 1 < occ.size() ? occ[k + 1].pos - occ[k].pos : 0;
            code.PatchU32(occ[k].pos + 4, next);
        }
        d.StringText(name);
        d.U32((uint32_t)occ.size());
        d.ChunkOffset("CODE", occ[0].pos + bias);
    }
    return d;
}

// =============================================================================
// [SECTION] the debug companion file
// =============================================================================

// DBGI: u32 N, N record numbers (0xFFFFFFFF: none), u32 M, M absolute offsets of
// records; a record is u32 W and W words, pairs (bytecode offset, character
// position) sorted by offset. SCPT: u32 0, u32 N, N absolute offsets of texts (0:
// none), the texts stored once each. INST: u32 count, count absolute offsets of
// the instance names (NUL-ended).
std::vector<uint8_t> BuildContext::WriteDebug()
{
    const auto& entries = w.m_entries;
    bool any = false;
    for (const auto& e : entries)
        any |= e.hasSource || !e.positions.empty();
    // With no source, no position and no instance name the result is an empty vector rather than a
    // container with empty chunks.
    if (!any && w.m_instanceNames.empty()) return {};

    const size_t n = entries.size();
    CChunkData dbgi;
    dbgi.U32((uint32_t)n);
    std::vector<uint32_t> recordOf(n, 0xFFFFFFFFu);
    uint32_t m = 0;
    // Only entries with positions get a number, without gaps: if entries 0 and 2 of three have
    // them, the list is 0, none, 1.
    for (size_t i = 0; i < n; i++)
        if (!entries[i].positions.empty()) recordOf[i] = m++;
    for (uint32_t r : recordOf)
        dbgi.U32(r);
    dbgi.U32(m);
    const uint32_t offsetsPos = (uint32_t)dbgi.Size();
    dbgi.Zeros(4 * m);
    for (size_t i = 0; i < n; i++)
    {
        if (recordOf[i] == 0xFFFFFFFFu) continue;
        // Sorted by offset; of several pairs at one offset the last given wins.
        std::vector<std::pair<uint32_t, uint32_t>> pairs = entries[i].positions;
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<uint32_t, uint32_t>> unique;
        for (const auto& p : pairs)
        {
            if (!unique.empty() && unique.back().first == p.first)
                unique.back() = p;
            else
                unique.push_back(p);
        }
        // Fills the slot of this record's number, not of the entry's index.
        dbgi.OffsetAt(offsetsPos + 4 * recordOf[i], (uint32_t)dbgi.Size());
        // Counts words, not pairs: three pairs store 6.
        dbgi.U32((uint32_t)(2 * unique.size()));
        for (const auto& p : unique)
        {
            dbgi.U32(p.first);
            dbgi.U32(p.second);
        }
    }

    CChunkData scpt;
    scpt.U32(0);
    scpt.U32((uint32_t)n);
    const uint32_t textList = (uint32_t)scpt.Size();
    scpt.Zeros(4 * n);
    // Keyed by the full text, so entries that share a source share one copy.
    std::map<std::string, uint32_t> textPos;
    for (size_t i = 0; i < n; i++)
    {
        if (!entries[i].hasSource) continue;
        const std::string& s = entries[i].source;
        auto it = textPos.find(s);
        if (it == textPos.end())
        {
            // Aligns the length word; the text before it ended at any position.
            scpt.Align(4);
            scpt.U32((uint32_t)s.size());
            // Size() is read after the length word was written, so the stored position is that of
            // the first character.
            it = textPos.emplace(s, (uint32_t)scpt.Size()).first;
            scpt.Append(s.data(), s.size());
            scpt.U8(0);
        }
        scpt.OffsetAt(textList + 4 * i, it->second);
    }
    scpt.Align(4);

    CChunkData inst;
    inst.U32((uint32_t)w.m_instanceNames.size());
    const uint32_t nameList = (uint32_t)inst.Size();
    inst.Zeros(4 * w.m_instanceNames.size());
    // The names are packed one after the other with a NUL each and no padding; only the end of the
    // chunk is aligned.
    for (size_t i = 0; i < w.m_instanceNames.size(); i++)
    {
        inst.OffsetAt(nameList + 4 * (uint32_t)i, (uint32_t)inst.Size());
        inst.Append(w.m_instanceNames[i].data(), w.m_instanceNames[i].size());
        inst.U8(0);
    }
    inst.Align(4);

    std::vector<OutChunk> chunks;
    chunks.push_back({"DBGI", std::move(dbgi)});
    chunks.push_back({"INST", std::move(inst)});
    chunks.push_back({"SCPT", std::move(scpt)});
    // There is no string table: these chunks carry their own texts, and a StringText fixup in them
    // would be an error.
    return LayoutForm(chunks, nullptr);
}

// =============================================================================
// [SECTION] Build and file output
// =============================================================================

uint32_t CArchiveWriter::StringIndex(const std::string& text)
{
    // Numbers are given in order of first request and never change, because encoded instructions
    // already hold them.
    auto it = m_stringIndex.find(text);
    if (it != m_stringIndex.end()) return it->second;
    m_strings.push_back(text);
    m_stringIndex.emplace(text, (uint32_t)m_strings.size() - 1);
    return (uint32_t)m_strings.size() - 1;
}

// Each call brings a bytecode of its own. The returned index is what AddFunction takes as owner
// and what SetSource and AddPosition expect.
int CArchiveWriter::AddCode(const std::string& name, CBytecode code, const CodeOptions& options,
                            const std::string& where)
{
    m_code.push_back(std::move(code));
    Entry e;
    e.name = name;
    e.owner = -1;
    e.bytecode = (int)m_code.size() - 1;
    e.start = 0;
    e.options = options;
    e.where = where;
    m_entries.push_back(std::move(e));
    return (int)m_entries.size() - 1;
}

// Adds a second way into the owner's bytecode, beginning at startOffset, instead of new code. The
// owner must have been added before and must itself own its bytecode: Build refuses a function
// inside a function.
int CArchiveWriter::AddFunction(const std::string& name, int owner, uint32_t startOffset,
                                const CodeOptions& options, const std::string& where)
{
    int bc = -1;
    if (owner >= 0 && owner < (int)m_entries.size()) bc = m_entries[owner].bytecode;
    // An invalid owner is reported by Build; keep the entry so indices stay stable.
    Entry e;
    e.name = name;
    e.owner = owner;
    e.bytecode = bc;
    e.start = startOffset;
    e.options = options;
    e.where = where;
    m_entries.push_back(std::move(e));
    return (int)m_entries.size() - 1;
}

// hasSource is kept apart from the text, so an empty source still counts as given. An unknown
// entry is ignored.
void CArchiveWriter::SetSource(int entry, const std::string& text)
{
    if (entry >= 0 && entry < (int)m_entries.size())
    {
        m_entries[entry].hasSource = true;
        m_entries[entry].source = text;
    }
}

// Pairs may come in any sequence and repeat an offset, as WriteDebug sorts and thins them.
void CArchiveWriter::AddPosition(int entry, uint32_t offset, uint32_t charPos)
{
    if (entry >= 0 && entry < (int)m_entries.size()) m_entries[entry].positions.push_back({offset, charPos});
}

// These replace the numbers WriteVari would compute, each on its own; a negative argument keeps
// the computed one. They matter only in the new layout.
void CArchiveWriter::SetVariableCounts(int64_t globals, int64_t instances, int64_t maxLocals)
{
    m_varCounts[0] = globals;
    m_varCounts[1] = instances;
    m_varCounts[2] = maxLocals;
}

void CArchiveWriter::AddChunk(const std::string& tag, const std::vector<uint8_t>& bytes, bool pad)
{
    CChunkData d;
    d.Append(bytes);
    AddChunk(tag, std::move(d), pad);
}

// A tag that Build also writes itself replaces that chunk. Adding the same tag twice keeps both,
// in the order they were added.
void CArchiveWriter::AddChunk(const std::string& tag, CChunkData data, bool pad)
{
    if (pad) data.Align(4);
    m_raw.push_back({tag, std::move(data)});
}

// =============================================================================
// textures
// =============================================================================

bool Texture_FileSize(const std::vector<uint8_t>& d, uint32_t* width, uint32_t* height)
{
    // The top byte is cast first: uint8_t would be promoted to a signed int, and a shift by 24
    // could reach its sign bit.
    auto be = [&](size_t at) { return (uint32_t)d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]; };
    auto le = [&](size_t at) { return (uint32_t)d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24; };
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 24 bytes cover the signature, the length and name of the first chunk, and the width and
    // height at 16 and 20. Nothing behind them is looked at, so a cut-off image still gives its
    // size.
    if (d.size() >= 24 && std::equal(png, png + 8, d.begin()) && !memcmp(&d[12], "IHDR", 4))
    {
        *width = be(16);
        *height = be(20);
        return true;
    }
    // This format is little-endian, with the width at 4 and the height at 8; a file shorter than
    // 16 bytes is not accepted.
    if (d.size() >= 16 && !memcmp(d.data(), "RAW ", 4))
    {
        *width = le(4);
        *height = le(8);
        return true;
    }
    // For an unknown format the two outputs are left as they were.
    return false;
}

namespace
{
// A count followed by the values, the form of the four lists of a texture group.
void U32List(CChunkData& c, const std::vector<uint32_t>& values)
{
    c.U32((uint32_t)values.size());
    for (uint32_t v : values)
        c.U32(v);
}

// A count, then the offsets of the records labelled prefix0, prefix1, ...
void OffsetTable(CChunkData& c, const std::string& prefix, size_t n)
{
    c.U32((uint32_t)n);
    for (size_t i = 0; i < n; i++)
        c.LabelOffset(prefix + std::to_string(i));
}

// TPAG: count, offsets, then the 22-byte entries (2-byte aligned in place).
CChunkData WriteTpag(const CTextureSet& t)
{
    CChunkData c;
    OffsetTable(c, "@tex.entry.", t.entries.size());
    for (size_t i = 0; i < t.entries.size(); i++)
    {
        const CPageEntryDef& e = t.entries[i];
        // Sprites, fonts, tilesets and embedded images refer to an entry by this very name, so its
        // form must match the one built in their writers.
        c.Label("@tex.entry." + std::to_string(i));
        // Eleven 16-bit fields in file order, 22 bytes in all. The texture number is stored as a
        // plain number, so layout cannot notice a wrong one; Build checks it.
        for (int16_t v : {e.x, e.y, e.w, e.h, e.xOffset, e.yOffset, e.cropWidth, e.cropHeight, e.frameWidth,
                          e.frameHeight, e.texture})
            c.I16(v);
    }
    c.Align(4); // the chunks after it stay aligned
    return c;
}

// TXTR: count, offsets, the 28-byte records, then each page's data.
CChunkData WriteTxtr(const CTextureSet& t)
{
    CChunkData c;
    OffsetTable(c, "@tex.page.", t.pages.size());
    for (size_t i = 0; i < t.pages.size(); i++)
    {
        const CTexturePageDef& p = t.pages[i];
        c.Label("@tex.page." + std::to_string(i));
        c.U32(p.flags);
        c.U32(p.mips);
        c.U32((uint32_t)p.data.size());
        c.U32(p.width);
        c.U32(p.height);
        c.U32(p.groupSlot);
        // A page without bytes is external: its size and data offset are both 0.
        if (p.data.empty())
            c.U32(0);
        else
            c.LabelOffset("@tex.data." + std::to_string(i));
    }
    for (size_t i = 0; i < t.pages.size(); i++)
        if (!t.pages[i].data.empty())
        {
            // Aligned before the label is set, so that the label names the start of the data and
            // not of the padding.
            c.Align(4);
            c.Label("@tex.data." + std::to_string(i));
            c.Append(t.pages[i].data);
        }
    c.Align(4); // the chunks after it stay aligned
    return c;
}

// TGIN (version 1): count, offsets, the 32-byte records, then their four lists.
CChunkData WriteTgin(const CTextureSet& t)
{
    CChunkData c;
    c.U32(1);
    OffsetTable(c, "@tex.group.", t.groups.size());
    for (size_t i = 0; i < t.groups.size(); i++)
    {
        const CTextureGroupDef& g = t.groups[i];
        const std::string n = std::to_string(i);
        c.Label("@tex.group." + n);
        c.StringText(g.name);
        c.StringText(g.directory);
        c.StringText(g.extension);
        c.U32(g.loadType);
        // These four names are used again as label endings in the loop below. They must stay the
        // same there, or layout ends with an undefined label.
        for (const char* list : {"pages", "sprites", "fonts", "tilesets"})
            c.LabelOffset("@tex.group." + n + "." + list);
    }
    for (size_t i = 0; i < t.groups.size(); i++)
    {
        const CTextureGroupDef& g = t.groups[i];
        const std::string n = std::to_string(i);
        c.Label("@tex.group." + n + ".pages");
        U32List(c, g.pages);
        c.Label("@tex.group." + n + ".sprites");
        U32List(c, g.sprites);
        c.Label("@tex.group." + n + ".fonts");
        U32List(c, g.fonts);
        c.Label("@tex.group." + n + ".tilesets");
        U32List(c, g.tilesets);
    }
    c.Align(4); // the chunks after it stay aligned
    return c;
}

// EMBI (version 1): count, then name and entry offset per image.
CChunkData WriteEmbi(const CTextureSet& t)
{
    CChunkData c;
    c.U32(1);
    c.U32((uint32_t)t.images.size());
    for (const CEmbeddedImageDef& e : t.images)
    {
        c.StringText(e.name);
        // A negative entry means no image and is written as a zero offset.
        if (e.entry < 0)
            c.U32(0);
        else
            c.LabelOffset("@tex.entry." + std::to_string(e.entry));
    }
    c.Align(4); // the chunks after it stay aligned
    return c;
}
// SPRT: count, offsets, then each record with its frame list and masks, and its
// nine-slice block after it.
// Kind 3: the vector version, the (empty) entry list, then the shapes, each one
// subshape whose fill styles are the meshes' solid colours, and no masks.
// One subshape of a shape: its meshes' fill styles (solid or gradient), no line
// colours, and the meshes with countWords counts (six, eight or ten).
static void WriteSubshape(CChunkData& c, const std::vector<CVectorMeshDef>& meshes, uint32_t countWords,
                          bool gradientWord)
{
    // One fill style is written for each mesh, so the two counts are equal.
    c.U32((uint32_t)meshes.size());    // fill styles
    c.U32(0);                          // line colours
    c.U32((uint32_t)meshes.size());    // meshes
    for (const auto& m : meshes)
    {
        // A bitmap takes precedence, then a negative gradient kind means a solid colour, and what
        // remains is a gradient. They are written as fill kinds 3, 1 and 2.
        if (m.bitmapItem >= 0)
        {
            c.U32(3);
            c.I32(m.gradientWord);
            c.I32(m.bitmapItem);
            for (float v : m.matrix)
                c.F32(v);
            c.U32(0), c.U32(0), c.U32(0);
            continue;
        }
        if (m.gradientKind < 0)
        {
            c.U32(1);
            c.U32(m.colour);
            continue;
        }
        c.U32(2);
        c.I32(m.gradientKind);
        // This word exists only in the later payload forms, and the caller says which applies.
        if (gradientWord) c.I32(m.gradientWord);
        for (float v : m.matrix)
            c.F32(v);
        c.U32(0), c.U32(0), c.U32(0);
        // The stops are stored flat, two words each, so the count is half the size.
        c.U32((uint32_t)(m.stops.size() / 2));
        for (uint32_t v : m.stops)
            c.U32(v);
    }
    for (size_t j = 0; j < meshes.size(); j++)
    {
        const uint32_t points = (uint32_t)(meshes[j].points.size() / 2);
        c.U32(0);
        // Mesh j uses the fill style that was written j-th above, which is why the styles keep the
        // order of the meshes.
        c.I32((int32_t)j);
        c.I32(-1);
        // The edge counts are the seventh and eighth words, so a form with only six cannot
        // announce a fringe and gets none.
        const bool fringe = meshes[j].fringe > 0 && countWords >= 8;
        // Seven points, for example, make 2 triangles, 6 indices, 6 fringe edges and 7 fringe
        // vectors; the odd point is stored but not drawn by any triangle.
        const uint32_t counts[10] = {points, 0, 0, points / 3, 0, 0, fringe ? points / 3 * 3 : 0, fringe ? points : 0,
                                     0, 0};
        for (uint32_t k = 0; k < countWords; k++)
            c.U32(counts[k]);
        for (float v : meshes[j].points)
            c.F32(v);
        // Corners are not shared between triangles, so the indices simply count up.
        for (uint32_t k = 0; k < points / 3 * 3; k++)
            c.U32(k);
        if (!fringe) continue;
        for (uint32_t k = 0; k < points / 3 * 3; k++) // edges k -> next corner of its triangle
        {
            c.U32(k);
            // The remainder wraps within the triangle: corners 3, 4 and 5 lead to 4, 5 and 3.
            c.U32(k / 3 * 3 + (k + 1) % 3);
        }
        // The centre is the average of the points. The fringe vectors point away from it.
        float cx = 0, cy = 0;
        for (uint32_t k = 0; k < points; k++)
        {
            cx += meshes[j].points[2 * k] / (float)points;
            cy += meshes[j].points[2 * k + 1] / (float)points;
        }
        for (uint32_t k = 0; k < points; k++)
        {
            const float dx = meshes[j].points[2 * k] - cx, dy = meshes[j].points[2 * k + 1] - cy;
            const float len = std::sqrt(dx * dx + dy * dy);
            // Scales the direction to the fringe width. From a centre at 0,0 the point 3,4 with
            // fringe 2 gives 1.2,1.6. A point on the centre itself has no direction and gets 0,
            // which also avoids a division by zero.
            c.F32(len > 0 ? dx / len * meshes[j].fringe : 0);
            c.F32(len > 0 ? dy / len * meshes[j].fringe : 0);
        }
    }
}

// The entry list of a vector sprite: its frame entries (fill textures and bitmaps).
static void WriteVectorEntries(CChunkData& c, const CSpriteDef& s)
{
    c.U32((uint32_t)s.frames.size());
    // A negative entry keeps its place as a zero offset, so the indices that fills use do not
    // shift.
    for (int32_t e : s.frames)
        if (e < 0)
            c.U32(0);
        else
            c.LabelOffset("@tex.entry." + std::to_string(e));
}

static void WriteVectorPayload(CChunkData& c, const CSpriteDef& s)
{
    c.I32(s.vectorVersion);
    if (s.vectorVersion >= 1) WriteVectorEntries(c, s);
    // Before version 4 the payload has room for one shape, and further ones are left out.
    const size_t shapes = s.vectorVersion < 4 ? std::min<size_t>(1, s.vectorShapes.size()) : s.vectorShapes.size();
    // From version 4 on a list of shape numbers comes first, simply 0, 1, 2 and so on, and then
    // the number of shapes.
    if (s.vectorVersion >= 4)
    {
        c.U32((uint32_t)shapes);
        for (size_t i = 0; i < shapes; i++)
            c.U32((uint32_t)i);
        c.U32((uint32_t)shapes);
    }
    const std::vector<CVectorMeshDef> none;
    // Before version 4 a reader expects exactly one shape with no count in front of it. If none
    // was given, an empty one with a zero box and no meshes is written.
    for (size_t i = 0; i < std::max<size_t>(shapes, s.vectorVersion < 4 ? 1 : 0); i++)
    {
        const std::vector<CVectorMeshDef>& meshes = i < s.vectorShapes.size() ? s.vectorShapes[i] : none;
        float b[4] = {0, 0, 0, 0}; // left, right, top, bottom
        // The first point sets all four edges. Starting from the zeros instead would pull the box
        // to the origin: a shape from x 5 to 9 would get 0 as its left edge.
        bool first = true;
        for (const auto& m : meshes)
            for (size_t k = 0; k + 1 < m.points.size(); k += 2)
            {
                const float x = m.points[k], y = m.points[k + 1];
                b[0] = first ? x : std::min(b[0], x);
                b[1] = first ? x : std::max(b[1], x);
                b[2] = first ? y : std::min(b[2], y);
                b[3] = first ? y : std::max(b[3], y);
                first = false;
            }
        c.U32(0);
        for (float v : b)
            c.F32(v);
        c.U32(1); // one subshape
        WriteSubshape(c, meshes, 10, true);
    }
    c.U32(0); // masks
}

// Kind 1: the vector version (with an empty entry list from version 8), then the
// SWF payload: its header with the data version, no JPEG tables, the shapes as
// items 0, 1, ..., the frame table with its frames' objects and no masks.
static void WriteSwfPayload(CChunkData& c, const CSpriteDef& s)
{
    const int32_t v = s.vectorVersion;
    c.I32(v);
    if (v >= 8) WriteVectorEntries(c, s);
    // The top bit says that a version word follows, and the rest is the table's length: 10 bytes
    // give 0x8000000A.
    c.U32(0x80000000u | (uint32_t)s.swfTables.size()); // the table length, a version follows
    c.I32(v);
    c.Append(s.swfTables);
    // 10 bytes get 2 of padding. The outer remainder turns a padding of 4 into 0 when the length
    // already fits.
    c.Zeros((4 - s.swfTables.size() % 4) % 4);
    c.U32((uint32_t)s.vectorShapes.size());
    for (size_t i = 0; i < s.vectorShapes.size(); i++)
    {
        const std::vector<CVectorMeshDef>& meshes = s.vectorShapes[i];
        // Both lists may be shorter than the shapes; a missing place counts as -1, meaning an
        // ordinary shape.
        const int32_t bitmap = i < s.swfBitmapEntries.size() ? s.swfBitmapEntries[i] : -1;
        const int32_t image = i < s.swfImageItems.size() ? s.swfImageItems[i] : -1;
        // An embedded image is tried first, then a bitmap held in a page entry, and then a shape.
        // Each takes one item number i, so the numbers that objects use stay the same whatever the
        // kind.
        if (image >= 0)
        {
            // An embedded bitmap item: kind, size, the three lengths, the bytes padded together.
            const CSpriteDef::SwfImage& im = s.swfImages[(size_t)image];
            c.U32(2);
            c.U32((uint32_t)i);
            c.U32(im.kind), c.U32(im.width), c.U32(im.height);
            for (const auto& d : im.data)
                c.U32((uint32_t)d.size());
            size_t bytes = 0;
            for (const auto& d : im.data)
                c.Append(d), bytes += d.size();
            c.Zeros((4 - bytes % 4) % 4);
            continue;
        }
        if (bitmap >= 0)
        {
            // A bitmap item: three words, then the frame entry holding its image.
            c.U32(2);
            c.U32((uint32_t)i);
            c.U32(0), c.U32(0), c.U32(0);
            c.I32(bitmap);
            continue;
        }
        c.U32(1);
        c.U32((uint32_t)i);
        float b[4] = {0, 0, 0, 0};
        bool first = true;
        for (const auto& m : meshes)
            for (size_t k = 0; k + 1 < m.points.size(); k += 2)
            {
                const float x = m.points[k], y = m.points[k + 1];
                b[0] = first ? x : std::min(b[0], x);
                b[1] = first ? x : std::max(b[1], x);
                b[2] = first ? y : std::min(b[2], y);
                b[3] = first ? y : std::max(b[3], y);
                first = false;
            }
        for (float f : b)
            c.F32(f);
        c.U32(1);
        // Mesh records have ten count words from version 6 on, eight in version 5 and six before.
        // Fringes are therefore dropped below version 5, and the extra gradient word appears from
        // version 8.
        WriteSubshape(c, meshes, v >= 6 ? 10 : v == 5 ? 8 : 6, v >= 8);
    }
    c.U32(0);
    c.U32((uint32_t)s.swfFrames.size());
    // In SWF units, twenty to a pixel: a sprite 64 wide has a right edge of 1280. The order is
    // left, right, top, bottom.
    const float bounds[4] = {0, (float)s.width * 20, 0, (float)s.height * 20};
    for (float f : bounds)
        c.F32(f);
    c.U32(0), c.U32(0), c.U32(0); // masks: none, no size
    for (const auto& frame : s.swfFrames)
    {
        c.U32((uint32_t)frame.size());
        for (float f : bounds)
            c.F32(f);
        for (const CSwfObjectDef& o : frame)
        {
            c.U32(1);
            c.I32(o.item);
            c.I32(o.depth);
            c.I32(o.clipDepth);
            for (int32_t m : o.mul)
                c.I32(m);
            for (int32_t a : o.add)
                c.I32(a);
            // Each object gets the box of the whole sprite, as its frame does, and not a box
            // fitted to its shape.
            for (float f : bounds)
                c.F32(f);
            for (float m : o.matrix)
                c.F32(m);
            c.U32(0), c.U32(0), c.U32(0);
        }
    }
}

// Writes the offset table and then the records it leads to by label. form chooses the header after
// the common fields: 0 puts a zero word before the frame count, 1 has the frame count alone, and
// anything else starts with -1, followed by version, kind and speed fields.
CChunkData WriteSprt(const std::vector<CSpriteDef>& sprites)
{
    CChunkData c;
    c.U32((uint32_t)sprites.size());
    // An empty slot keeps its place as a zero offset, so sprite numbers do not shift. The second
    // loop writes no record for it.
    for (size_t i = 0; i < sprites.size(); i++)
        if (sprites[i].empty)
            c.U32(0);
        else
            c.LabelOffset("@spr." + std::to_string(i));
    for (size_t i = 0; i < sprites.size(); i++)
    {
        const CSpriteDef& s = sprites[i];
        if (s.empty) continue;
        const std::string n = "@spr." + std::to_string(i);
        c.Label(n);
        c.StringText(s.name);
        for (int32_t v : {s.width, s.height, s.left, s.right, s.bottom, s.top})
            c.I32(v);
        c.U32(s.transparent);
        c.U32(s.smooth);
        c.U32(s.preload);
        for (int32_t v : {s.bboxMode, s.collisionKind, s.xorigin, s.yorigin})
            c.I32(v);
        const uint32_t frames = (uint32_t)s.frames.size();
        // The short form begins with its frame count. If that were 0, the word would look like the
        // start of form 0, and Build refuses such a sprite.
        if (s.form == 0)
        {
            c.U32(0);
            c.U32(frames);
        }
        else if (s.form == 1)
            c.U32(frames);
        else
        {
            c.I32(-1);
            c.I32(s.version);
            c.I32(s.kind);
            c.F32(s.speed);
            c.I32(s.speedType);
            // The two offsets were added one after the other, so a reader finds the sequence only
            // from version 2 and the nine-slice block only from version 3.
            if (s.version >= 2)
            {
                // The label has to be defined by some chunk of the archive, or layout fails.
                if (s.sequenceLabel.empty()) c.U32(0);
                else c.LabelOffset(s.sequenceLabel);
            }
            if (s.version >= 3)
            {
                if (s.hasNineSlice)
                    c.LabelOffset(n + ".nine");
                else
                    c.U32(0);
            }
            // Kinds 3 and 1 bring their own payload in place of the frame list and the masks, so
            // the rest of the loop body is skipped.
            if (s.kind == 3)
            {
                WriteVectorPayload(c, s);
                continue;
            }
            if (s.kind == 1)
            {
                WriteSwfPayload(c, s);
                continue;
            }
            c.U32(frames);
        }
        for (int32_t e : s.frames)
            if (e < 0)
                c.U32(0);
            else
                c.LabelOffset("@tex.entry." + std::to_string(e));
        // A skeleton follows the ordinary frame list and replaces the masks.
        if (s.form == 2 && s.kind == 2)
        {
            c.I32(s.skeletonVersion);
            c.U32(0);
            c.U32((uint32_t)s.skeletonJson.size());
            c.U32((uint32_t)s.skeletonAtlas.size());
            // Before version 2 one image is embedded, with a pair of numbers taken from the first
            // page. Later versions list a pair for each page behind the two texts, and versions 2
            // and 3 also state the number of pages ahead of them.
            const bool embedded = s.skeletonVersion < 2;
            const std::pair<int32_t, int32_t> first = s.skeletonPages.empty() ? std::make_pair(0, 0) : s.skeletonPages[0];
            if (embedded)
            {
                c.U32(0);
                c.I32(first.first);
                c.I32(first.second);
            }
            else if (s.skeletonVersion < 4)
                c.U32((uint32_t)s.skeletonPages.size());
            // The lengths written above are still right, since scrambling changes the bytes but
            // not their number.
            c.Append(Skeleton_Scramble(s.skeletonJson));
            c.Append(Skeleton_Scramble(s.skeletonAtlas));
            if (embedded)
                c.Append(s.skeletonImage);
            else
                for (const auto& page : s.skeletonPages)
                {
                    c.I32(page.first);
                    c.I32(page.second);
                    c.U32(0);
                }
            c.Align(4);
            continue;
        }
        // Only the number of masks is stored; their size follows from the box, and Build has
        // already compared the two.
        c.U32(s.maskCount);
        c.Append(s.masks);
        c.Align(4);
        if (s.hasNineSlice && s.form == 2 && s.version >= 3)
        {
            // Set after the alignment, so the block the header leads to starts on a word boundary.
            c.Label(n + ".nine");
            for (int32_t v : s.nineSlice)
                c.I32(v);
        }
    }
    return c;
}
// FONT: count, offsets, then each record with its glyph list and glyphs.
CChunkData WriteFont(const std::vector<CFontDef>& fonts, uint8_t version)
{
    CChunkData c;
    c.U32((uint32_t)fonts.size());
    // Empty fonts keep their number through a zero offset, as sprites do.
    for (size_t i = 0; i < fonts.size(); i++)
        if (fonts[i].empty)
            c.U32(0);
        else
            c.LabelOffset("@font." + std::to_string(i));
    for (size_t i = 0; i < fonts.size(); i++)
    {
        const CFontDef& f = fonts[i];
        if (f.empty) continue;
        const std::string n = "@font." + std::to_string(i);
        c.Label(n);
        c.StringText(f.name);
        c.StringText(f.face);
        // Older versions store a whole number, so a size of 12.5 becomes 12 there.
        if (version >= 17)
            c.F32(f.size);
        else
            c.I32((int32_t)f.size);
        c.U32(f.bold);
        c.U32(f.italic);
        // One word holds three fields: the first character in the low 16 bits, the charset in the
        // next 8 and the antialias level in the top 8. The level is stored plus one unless it is
        // 0, so first 32, charset 1 and level 1 give 0x02010020.
        c.U32((f.first & 0xFFFF) | (f.charset & 0xFF) << 16 | (f.antialias ? ((f.antialias + 1) & 0xFF) << 24 : 0));
        c.U32(f.last);
        if (f.entry < 0)
            c.U32(0);
        else
            c.LabelOffset("@tex.entry." + std::to_string(f.entry));
        c.F32(f.xScale);
        c.F32(f.yScale);
        if (version >= 17)
            for (int32_t v : {f.ascenderOffset, f.ascender, f.spread, f.lineHeight})
                c.I32(v);
        c.U32((uint32_t)f.glyphs.size());
        // The glyph offsets are absolute as well, through labels such as @font.0.g3, so glyphs of
        // different length can be found directly.
        for (size_t g = 0; g < f.glyphs.size(); g++)
            c.LabelOffset(n + ".g" + std::to_string(g));
        for (size_t g = 0; g < f.glyphs.size(); g++)
        {
            const CFontGlyphDef& d = f.glyphs[g];
            c.Label(n + ".g" + std::to_string(g));
            for (int16_t v : {d.character, d.x, d.y, d.w, d.h, d.shift, d.offset, d.yoffset})
                c.I16(v);
            // A glyph is eight 16-bit fields and this count, 18 bytes, plus 4 for each kerning
            // pair. The alignment after the glyphs is therefore needed to put the next font on a
            // word boundary.
            c.I16((int16_t)d.kerning.size());
            for (const auto& k : d.kerning)
            {
                c.I16(k.first);
                c.I16(k.second);
            }
        }
        c.Align(4);
    }
    return c;
}
// BGND: count, offsets, then each record with its frame table.
CChunkData WriteBgnd(const std::vector<CTilesetDef>& tilesets)
{
    CChunkData c;
    c.U32((uint32_t)tilesets.size());
    for (size_t i = 0; i < tilesets.size(); i++)
        if (tilesets[i].empty)
            c.U32(0);
        else
            c.LabelOffset("@bgnd." + std::to_string(i));
    for (size_t i = 0; i < tilesets.size(); i++)
    {
        const CTilesetDef& t = tilesets[i];
        if (t.empty) continue;
        c.Label("@bgnd." + std::to_string(i));
        c.StringText(t.name);
        c.U32(t.flagA);
        c.U32(t.flagB);
        c.U32(t.preload);
        if (t.entry < 0)
            c.U32(0);
        else
            c.LabelOffset("@tex.entry." + std::to_string(t.entry));
        c.U32(t.version);
        // Records before version 2 end with the version word and have no tile table.
        if (t.version < 2) continue;
        for (int32_t v : {t.tileWidth, t.tileHeight, t.sepX, t.sepY, t.borderX, t.borderY, t.columns, t.frameCount,
                          t.tileCount, t.sprite})
            c.I32(v);
        // One 64-bit number, written as its low and then its high half.
        c.U32((uint32_t)t.frameLength);
        c.U32((uint32_t)((uint64_t)t.frameLength >> 32));
        for (int32_t f : t.frames)
            c.I32(f);
    }
    return c;
}
// PATH: count, offsets, then each record with its points.
CChunkData WritePath(const std::vector<CPathDef>& paths)
{
    CChunkData c;
    c.U32((uint32_t)paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        if (paths[i].empty)
            c.U32(0);
        else
            c.LabelOffset("@path." + std::to_string(i));
    for (size_t i = 0; i < paths.size(); i++)
    {
        const CPathDef& p = paths[i];
        if (p.empty) continue;
        c.Label("@path." + std::to_string(i));
        c.StringText(p.name);
        c.I32(p.kind);
        c.U32(p.closed);
        c.I32(p.precision);
        // The record consists of 4-byte words throughout, so unlike sprites and fonts it needs no
        // alignment at the end.
        c.I32((int32_t)p.points.size());
        for (const auto& pt : p.points)
            for (float v : pt)
                c.F32(v);
    }
    return c;
}
} // namespace

size_t Sprite_MaskBytes(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // One bit for each pixel, with rows rounded up to whole bytes. Both edges belong to the box: 0
    // to 9 across and 0 to 4 down is 10 by 5 pixels, 2 bytes a row and 10 in all. A reversed box
    // gives 0. The casts keep extreme edges from overflowing 32 bits.
    const int64_t w = (int64_t)right - left + 1, h = (int64_t)bottom - top + 1;
    return w > 0 && h > 0 ? (size_t)((w + 7) / 8 * h) : 0;
}

const std::vector<std::string>& CArchiveWriter::ChunkOrder()
{
    // The header first (pass 1 needs the version before VARI, and registers the
    // builtins there); scripts before FUNC (it resolves script names); CODE before
    // FUNC as the second pass lists them; TPAG and TGIN before TXTR.
    static const std::vector<std::string> order = {
        "GEN8", "GEN7", "GENL", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH",
        "SCPT", "GLOB", "LFEN", "SHDR", "FONT", "TMLN", "OBJT", "FEDS", "ACRV", "SEQN", "TAGS",
        "ROOM", "UILR", "DAFL", "HELP", "RASP", "PSPS", "STAT", "EMBI", "PSEM", "PSYS", "TPAG",
        "TGIN", "CODE", "VARI", "FUNC", "FEAT", "NINE", "STRG", "TXTR", "AUDO"};
    return order;
}

// Checks the input, encodes the code, writes the chunks, puts them in order, fills the string
// table and lays out both files. The two results are assigned only after everything has succeeded,
// so a failure leaves them untouched. Each of the three pointers may be null. Texts added to the
// string table on the way stay in the writer.
bool CArchiveWriter::Build(std::vector<uint8_t>* archive, std::vector<uint8_t>* debug, std::string* error)
{
    try
    {
        const CGen8Fields& h = m_header;
        if (h.tag != "GEN8" && h.tag != "GEN7" && h.tag != "GENL")
            Fail("", "the header tag must be GEN8, GEN7 or GENL");
        for (const RawChunk& r : m_raw)
            if (!ValidTag(r.tag)) Fail("", "chunk tag '" + r.tag + "' must be four printable letters");
        // A negative bytecode comes from AddFunction with an unknown owner. The test must stay
        // ahead of CheckEntries, which indexes m_code with that number, and its first half keeps
        // an unknown owner from being looked up in the second.
        for (const Entry& e : m_entries)
            if (e.bytecode < 0 || (e.owner >= 0 && m_entries[e.owner].owner >= 0))
                Fail(e.where, "function '" + e.name + "' needs a code entry that owns its bytecode");

        BuildContext ctx{*this, h.version >= 15, {}, {}, {}, {}};
        ctx.CheckEntries();

        // Locals counts: explicit, or the distinct local names of the entry's range.
        // The range of each entry is only known per bytecode, so count after encoding.
        std::map<std::string, CChunkData> modelled;
        modelled[h.tag] = WriteGen8(h);
        ctx.locals.assign(m_entries.size(), 0);
        {
            // A first encoding pass gathers the occurrences for the counts; the CODE
            // chunk is then written with the resolved counts.
            BuildContext probe{*this, ctx.newLayout, {}, {}, {}, {}};
            probe.locals.assign(m_entries.size(), 0);
            // The base is 0 for each bytecode, so the recorded positions overlap and mean nothing.
            // Only the names, opcodes and entry ranges are used.
            for (size_t bc = 0; bc < m_code.size(); bc++)
                probe.Encode((int)bc, 0);
            // Sets, so that a local used many times in one entry counts once. The same name in two
            // entries counts in both.
            std::vector<std::set<std::string>> names(m_entries.size());
            for (const std::string& name : probe.vars.order)
                for (const VarOcc& o : probe.vars.occ[name])
                    if (IsLocalRef(o) && o.entryRange >= 0) names[o.entryRange].insert(name);
            for (size_t i = 0; i < m_entries.size(); i++)
                ctx.locals[i] = m_entries[i].options.locals >= 0
                                    ? m_entries[i].options.locals
                                    : (int32_t)std::min<size_t>(names[i].size(), 65535);
            // The old records have no field for the count.
            if (!ctx.newLayout) std::fill(ctx.locals.begin(), ctx.locals.end(), 0);
        }
        CChunkData code = ctx.WriteCode();
        CChunkData vari = ctx.WriteVari(code);
        CChunkData func = ctx.WriteFunc(code);
        // Moved only now, because WriteVari and WriteFunc were still patching operands in it.
        modelled["CODE"] = std::move(code);
        modelled["VARI"] = std::move(vari);
        modelled["FUNC"] = std::move(func);
        // The four texture chunks are written together, even if some of their lists are empty.
        if (!m_textures.Empty())
        {
            for (const CPageEntryDef& e : m_textures.entries)
                if (e.texture < 0 || (size_t)e.texture >= m_textures.pages.size())
                    Fail("", "a page entry names texture " + std::to_string(e.texture) + ", which does not exist");
            // A negative entry is allowed here and means none; only numbers past the end are
            // refused.
            for (const CEmbeddedImageDef& e : m_textures.images)
                if (e.entry >= (int)m_textures.entries.size())
                    Fail("", "embedded image '" + e.name + "' names page entry " + std::to_string(e.entry) +
                                 ", which does not exist");
            modelled["TPAG"] = WriteTpag(m_textures);
            modelled["TXTR"] = WriteTxtr(m_textures);
            modelled["TGIN"] = WriteTgin(m_textures);
            modelled["EMBI"] = WriteEmbi(m_textures);
        }

        if (!m_sprites.empty())
        {
            for (const CSpriteDef& sp : m_sprites)
            {
                // Layout would find the missing label too, but could not say which sprite asked
                // for it.
                for (int32_t e : sp.frames)
                    if (e >= (int32_t)m_textures.entries.size())
                        Fail("", "sprite '" + sp.name + "' names page entry " + std::to_string(e) +
                                     ", which does not exist");
                if (sp.form == 1 && (sp.frames.empty()))
                    Fail("", "sprite '" + sp.name + "': the short header form needs at least one frame");
                // WriteSprt stores no length for the mask bytes, so a wrong amount would shift
                // whatever is read after them.
                if (sp.masks.size() !=
                    sp.maskCount * Sprite_MaskBytes(sp.left, sp.top, sp.right, sp.bottom))
                    Fail("", "sprite '" + sp.name + "': the masks do not match the mask count and box");
            }
            modelled["SPRT"] = WriteSprt(m_sprites);
        }
        if (!m_fonts.empty())
        {
            for (const CFontDef& f : m_fonts)
                if (f.entry >= (int32_t)m_textures.entries.size())
                    Fail("", "font '" + f.name + "' names page entry " + std::to_string(f.entry) +
                                 ", which does not exist");
            modelled["FONT"] = WriteFont(m_fonts, h.version);
        }
        for (const CTilesetDef& t : m_tilesets)
            if (!t.empty && t.entry >= (int32_t)m_textures.entries.size())
                Fail("", "tileset '" + t.name + "' names page entry " + std::to_string(t.entry) +
                             ", which does not exist");
        if (!m_tilesets.empty()) modelled["BGND"] = WriteBgnd(m_tilesets);
        if (!m_paths.empty()) modelled["PATH"] = WritePath(m_paths);

        // The order of the chunks.
        std::set<std::string> replaced;
        // A raw chunk takes the place of the one written above. The replaced chunk was still
        // built, so its checks have been applied.
        for (const RawChunk& r : m_raw)
            if (modelled.count(r.tag)) replaced.insert(r.tag);
        std::vector<OutChunk> chunks;
        std::set<std::string> known(ChunkOrder().begin(), ChunkOrder().end());
        known.insert(h.tag);
        // Adds the written chunk for the tag, if it was not replaced, and then the raw ones in the
        // order they came. STRG goes in empty, which fixes its place before the texts are known.
        auto emitTag = [&](const std::string& tag)
        {
            auto m = modelled.find(tag);
            if (m != modelled.end() && !replaced.count(tag)) chunks.push_back({tag, m->second});
            if (tag == "STRG") chunks.push_back({"STRG", CChunkData{}}); // filled below
            for (const RawChunk& r : m_raw)
                if (r.tag == tag) chunks.push_back({r.tag, r.data});
        };
        // The header leads the file whichever of its three tags is used, and the loop then passes
        // that tag over.
        emitTag(h.tag);
        for (const std::string& tag : ChunkOrder())
            if (tag != h.tag) emitTag(tag);
        // Tags that are not in the order list go to the end, in the order they were added.
        for (const RawChunk& r : m_raw)
            if (!known.count(r.tag)) chunks.push_back({r.tag, r.data});

        // The string table: every text referenced anywhere, once.
        for (const OutChunk& c : chunks)
            for (const CChunkData::Fixup& f : c.data.Fixups())
                if (f.kind == CChunkData::FixKind::StringText) StringIndex(f.name);
        StringPlacement strings;
        strings.index = &m_stringIndex;
        for (size_t i = 0; i < chunks.size(); i++)
            if (chunks[i].tag == "STRG")
            {
                // The first one is the empty chunk from emitTag, as it goes in ahead of any raw
                // chunk with this tag.
                strings.chunk = (int)i;
                break;
            }
        CChunkData& strg = chunks[strings.chunk].data;
        strg.U32((uint32_t)m_strings.size());
        const uint32_t list = (uint32_t)strg.Size();
        // Strings may no longer be added from here on: the list is sized for the present number.
        strg.Zeros(4 * m_strings.size());
        for (size_t i = 0; i < m_strings.size(); i++)
        {
            // A string is its length, its bytes, a NUL and padding: "hello" takes 4 + 5 + 1 = 10
            // bytes, padded to 12. The list leads to the length word, while references from other
            // chunks lead to the first character.
            const uint32_t at = (uint32_t)strg.Size();
            strg.OffsetAt(list + 4 * i, at);
            strings.pos.push_back(at);
            strg.U32((uint32_t)m_strings[i].size());
            strg.Append(m_strings[i].data(), m_strings[i].size());
            strg.U8(0);
            strg.Align(4);
        }

        std::vector<uint8_t> out = LayoutForm(chunks, &strings);
        // Still before the results are handed over, because this can fail as well.
        std::vector<uint8_t> dbg = ctx.WriteDebug();
        if (archive) *archive = std::move(out);
        if (debug) *debug = std::move(dbg);
        return true;
    }
    catch (const BuildError& e)
    {
        if (error) *error = e.message;
        return false;
    }
}

bool Archive_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
    {
        if (error) *error = path + ": " + strerror(errno);
        return false;
    }
    // data() of an empty vector may be null, so fwrite is not called for it.
    const size_t n = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
    // Flushed separately so that a full disk shows here, where errno can still be saved; fclose
    // may overwrite it.
    const int flushErr = fflush(f);
    const int savedErrno = errno;
    // Closed whatever happened before, and its own result counts as well, since a delayed write
    // error may only appear here.
    const int closeErr = fclose(f);
    if (n != bytes.size() || flushErr != 0 || closeErr != 0)
    {
        if (error) *error = path + ": write failed: " + strerror(savedErrno ? savedErrno : errno);
        return false;
    }
    return true;
}

std::string Archive_DebugPath(const std::string& archivePath)
{
    // Only a dot in the last path component starts an extension: "games/game.ios" becomes
    // "games/game.vxdebug", while "a.b/game" has its dot in the folder name and becomes
    // "a.b/game.vxdebug".
    const size_t slash = archivePath.find_last_of('/');
    const size_t dot = archivePath.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return archivePath + ".vxdebug";
    return archivePath.substr(0, dot) + ".vxdebug";
}

// Adds a running key to each byte and returns the changed copy, which has the same length as the
// input.
std::vector<uint8_t> Skeleton_Scramble(std::vector<uint8_t> text)
{
    uint8_t key = kSkeletonScrambleSeed;
    for (uint8_t& b : text)
    {
        b = (uint8_t)(b + key);
        // The next key depends only on the one before, modulo 256, and not on the text: 3 is
        // followed by 3 + 9 = 12. A reader can therefore produce the same sequence and subtract
        // it.
        key = (uint8_t)(key + key * key);
    }
    return text;
}

} // namespace gameasm
