// gameasm's text form: tokenizer, directives, mnemonics and operands.
//
// Index of this file
//   [SECTION] tokens and literals
//   [SECTION] names: mnemonics, types, targets, break operations, access bits
//   [SECTION] the assembler state
//   [SECTION] header and chunk directives
//   [SECTION] code entries and debug information
//   [SECTION] instructions
//   [SECTION] entry points
//
// The mnemonics are generated from VM_OPCODES and VM_BREAK_OPS; operands are range
// checked here, encodability in the chosen layout is checked by the writer, whose
// messages carry the "name:line" of the instruction.
//
// Depends on: ArchiveWriter, Files/Code/VM_Opcodes.h.
#include "Assembler.h"
#include "ParticleAsset.h"
#include "Checks.h"
#include "Names.h"
#include "SequenceAssets.h"
#include "SoundAsset.h"
#include "SpriteAsset.h"
#include "UILayers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace gameasm
{

namespace
{

// =============================================================================
// [SECTION] tokens and literals
// =============================================================================

struct Tok
{
    // For a quoted token this is the content with its escapes already decoded, so it may hold
    // spaces, newlines or a zero byte. For an unquoted token it is the characters as written.
    std::string text;
    // Kept beside the text because the same characters can mean two things: a bare - after .layer
    // means no name while "-" in quotes is a name, and push.s takes a quoted text but refuses a
    // bare word.
    bool quoted = false;
};

// Carries a failure from inside the parsing helpers to the entry points. Helpers throw it through
// Err without a place, and Run then puts the source name and line in front. Checks that concern an
// earlier line build the full message themselves and set located, so that the prefix is not added
// twice.
struct AsmError
{
    std::string message;
    bool located = false; // message already starts with "name:line: "
};

// Throws an error without a place, so it suits code that runs under Run's per-line handler, while
// m_file and m_line still describe the culprit. The checks and table writers that run after the
// last line throw a finished AsmError themselves instead.
[[noreturn]] void Err(const std::string& message)
{
    throw AsmError{message};
}

// Splits a line into tokens: whitespace and commas separate, "..." is one token
// (with escapes), ';' outside quotes starts a comment.
std::vector<Tok> Tokenize(const std::string& line)
{
    // A quoted token counts as an operand even when it is empty, whereas a run of separators
    // yields nothing, so a,,b gives two tokens. A quote directly after bare characters starts a
    // new token: face="A b" becomes the bare token face= and the quoted token A b, which
    // FontDirective joins again.
    std::vector<Tok> out;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n)
    {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == ',' || c == '\r')
        {
            i++;
            continue;
        }
        // A comment may follow a bare token without a space, because the bare-token loop below
        // stops at ';' as well. Inside quotes the character is kept, since the quoted branch reads
        // past it.
        if (c == ';') break;
        Tok t;
        if (c == '"')
        {
            t.quoted = true;
            i++;
            bool closed = false;
            while (i < n)
            {
                char d = line[i++];
                if (d == '"')
                {
                    closed = true;
                    break;
                }
                if (d != '\\')
                {
                    t.text += d;
                    continue;
                }
                // A backslash as the last character of the line leaves closed false, so the text
                // is refused as unterminated.
                if (i >= n) break;
                d = line[i++];
                switch (d)
                {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case 'r': t.text += '\r'; break;
                case '0': t.text += '\0'; break;
                case '\\': t.text += '\\'; break;
                case '"': t.text += '"'; break;
                case '\'': t.text += '\''; break;
                case 'x':
                {
                    // Takes at most two digits, so a hex letter after them stays text: \x41B is
                    // the byte 0x41 followed by B. For 41 the value goes 4, then 4 * 16 + 1 = 65.
                    int v = 0, digits = 0;
                    while (i < n && digits < 2 && isxdigit((unsigned char)line[i]))
                    {
                        const char h = line[i++];
                        v = v * 16 + (isdigit((unsigned char)h) ? h - '0' : (tolower(h) - 'a' + 10));
                        digits++;
                    }
                    if (digits != 2) Err("\\x needs two hex digits");
                    t.text += (char)v;
                    break;
                }
                default: Err(std::string("unknown escape \\") + d);
                }
            }
            if (!closed) Err("unterminated string");
            if (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != ';' &&
                line[i] != '\r')
                Err("text after a closing quote");
        }
        else
        {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != ';' &&
                   line[i] != '\r' && line[i] != '"')
                t.text += line[i++];
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Sign and magnitude are held apart so that both INT64_MIN, whose magnitude is 2^63, and
// UINT64_MAX can be represented. Range checks are left to GetInt. hex is remembered because GetInt
// lets an unsigned hexadecimal literal go beyond the signed upper limit.
struct IntLit
{
    bool neg = false;
    bool hex = false;
    uint64_t mag = 0;
};

// Accepts an optional sign and then decimal digits, or 0x and hex digits, and demands that the
// whole text is used up. An empty text, a lone sign, a bare 0x or a magnitude above 64 bits gives
// false. A leading zero does not mean octal: 010 is ten. Callers also use the result to tell
// numbers from names.
bool ParseIntLit(const std::string& s, IntLit* v)
{
    size_t i = 0;
    *v = IntLit{};
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) v->neg = s[i++] == '-';
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
    {
        v->hex = true;
        i += 2;
    }
    if (i >= s.size()) return false;
    for (; i < s.size(); i++)
    {
        const char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (v->hex && isxdigit((unsigned char)c))
            d = tolower(c) - 'a' + 10;
        else
            return false;
        const unsigned base = v->hex ? 16 : 10;
        // Tested before multiplying, since unsigned arithmetic would wrap without a sign. The next
        // value fits exactly when mag <= (UINT64_MAX - d) / base. For 18446744073709551615 the
        // last digit 5 meets mag = 1844674407370955161, which equals that limit and passes.
        if (v->mag > (UINT64_MAX - d) / base) return false;
        v->mag = v->mag * base + d;
    }
    return true;
}

// An integer in [lo, hi]; an unsigned hexadecimal literal may instead be any bit
// pattern up to hexMax. Returns the value's two's-complement bits.
uint64_t GetInt(const Tok& t, int64_t lo, int64_t hi, uint64_t hexMax, const char* what)
{
    IntLit v;
    auto bad = [&]() -> uint64_t
    {
        Err(std::string("bad ") + what + " '" + t.text + "': expected an integer in " + std::to_string(lo) +
            ".." + std::to_string(hi));
    };
    if (t.quoted || !ParseIntLit(t.text, &v)) bad();
    // Lets a signed field be written as its bit pattern. For a signed byte (lo -128, hi 127,
    // hexMax 0xFF) the literal 0xFF has magnitude 255, beyond hi but within hexMax, and comes back
    // as 255, which the caller's cast to eight bits turns into -1. Decimal 255 and -0xFF still
    // fail there. A hexMax of 0 switches this off.
    if (v.hex && !v.neg && v.mag <= hexMax && v.mag > (uint64_t)hi) return v.mag;
    if (v.neg)
    {
        if (v.mag > (uint64_t)INT64_MAX + 1) bad();
        // The magnitude 2^63 has no positive int64_t, so INT64_MIN is produced directly instead of
        // by negation.
        const int64_t s = v.mag == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)v.mag;
        if (s < lo || s > hi) bad();
        return (uint64_t)s;
    }
    if (v.mag > (uint64_t)hi) bad();
    // The value is not negative here, so a lower limit of zero or less needs no test. The check
    // matters for ranges such as 1..255 of .version, and the cast is in range because mag <= hi
    // was established just above.
    if (lo > 0 && (int64_t)v.mag < lo) bad();
    return v.mag;
}

// Accepts 0..4294967295 in decimal or hex and refuses negative literals. Fields in which -1 means
// none therefore call GetInt with their own lower limit.
uint32_t GetU32(const Tok& t, const char* what)
{
    return (uint32_t)GetInt(t, 0, UINT32_MAX, UINT32_MAX, what);
}

// Relies on strtod, so inf, nan and hexadecimal floats are valid besides plain decimals, and the
// whole token must be used up. A value too large for a double is refused, while a written inf
// passes because errno stays clear. One too small is accepted as strtod rounds it.
double GetDouble(const Tok& t, const char* what)
{
    if (t.quoted || t.text.empty()) Err(std::string("bad ") + what + " '" + t.text + "'");
    errno = 0;
    char* end = nullptr;
    const double d = strtod(t.text.c_str(), &end);
    if (*end != 0) Err(std::string("bad ") + what + " '" + t.text + "': not a number");
    if (errno == ERANGE && std::isinf(d)) Err(std::string("bad ") + what + " '" + t.text + "': out of range");
    return d;
}

// The range is checked before narrowing, because converting a finite double beyond the float range
// is undefined. Infinities and NaN skip the test and pass through: 1e39 is refused while inf is
// kept.
float GetFloat(const Tok& t, const char* what)
{
    const double d = GetDouble(t, what);
    if (std::isfinite(d) && std::fabs(d) > (double)std::numeric_limits<float>::max())
        Err(std::string("bad ") + what + " '" + t.text + "': out of the float range");
    return (float)d;
}

// The cast to unsigned char is what tolower needs for bytes above 127. Directives, mnemonics, type
// suffixes and instance targets are matched through this function; the keys of key=value operands
// are not lowered and must be written in lower case.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// =============================================================================
// [SECTION] names: mnemonics, types, targets, break operations, access bits
// =============================================================================

// A function operand: NAME or @NAME. The hook builtins' own names begin with "@@"
// (@@try_hook@@) and are taken as written; three "@" are the older escape of one.
std::string FunctionName(const std::string& s)
{
    // Examples: draw and @draw both give draw, @@try_hook@@ stays as it is, and @@@name loses one
    // @ and gives @@name.
    if (s.rfind("@@", 0) == 0 && s.rfind("@@@", 0) != 0) return s;
    return !s.empty() && s[0] == '@' ? s.substr(1) : s;
}

// Built once, on first use, from the VM_OPCODES list, so an opcode added there becomes a mnemonic
// under its lower-cased name. Instruction needs a case for it as well: its switch has no default,
// so an opcode without one would emit nothing.
const std::map<std::string, VMOpcode>& Mnemonics()
{
    static const std::map<std::string, VMOpcode> m = []
    {
        std::map<std::string, VMOpcode> r;
#define VM_MNEMONIC(name, index, effect, meaning) r[Lower(#name)] = OP_##name;
        VM_OPCODES(VM_MNEMONIC)
#undef VM_MNEMONIC
        return r;
    }();
    return m;
}

// Maps lower-cased operation names to the signed immediate of a break instruction. The names come
// from VM_BREAK_OPS, with chkindex also mapped to BRK_CheckIndex. An operation without a name here
// can be written as a number.
const std::map<std::string, int32_t>& BreakOps()
{
    static const std::map<std::string, int32_t> m = []
    {
        std::map<std::string, int32_t> r;
#define VM_BREAK_NAME(name, imm, meaning) r[Lower(#name)] = imm;
        VM_BREAK_OPS(VM_BREAK_NAME)
#undef VM_BREAK_NAME
        r["chkindex"] = BRK_CheckIndex;
        return r;
    }();
    return m;
}

// The negative numbers that stand for special instance targets. ParseVariable consults these names
// first, so an operand such as self without a dot is a lone target and not a variable of that
// name. The numbers -11 and -12 have no name here but can be given as digits.
const std::map<std::string, int32_t>& Targets()
{
    static const std::map<std::string, int32_t> m = {
        {"self", -1},      {"other", -2},       {"all", -3},         {"noone", -4},    {"global", -5},
        {"builtin", -6},   {"local", -7},       {"localorself", -8}, {"stacktop", -9}, {"element", -10},
        {"argument", -13}, {"unreadable", -14}, {"argbuiltin", -15}, {"static", -16}};
    return m;
}

// A type suffix: a letter or a decimal 0-15; -1 when not one.
int ParseType(const std::string& s)
{
    // Letters are matched first, in either case. A number may have one or two digits: 5 and 05
    // both give 5, while 16 gives -1. Types 8 to 14 have no letter and are reached by number.
    static const std::map<std::string, int> letters = {{"d", 0}, {"f", 1}, {"i", 2}, {"l", 3}, {"b", 4},
                                                       {"v", 5}, {"s", 6}, {"x", 7}, {"e", 15}};
    auto it = letters.find(Lower(s));
    if (it != letters.end()) return it->second;
    if (!s.empty() && s.size() <= 2 && isdigit((unsigned char)s[0]) &&
        (s.size() == 1 || isdigit((unsigned char)s[1])))
    {
        const int v = atoi(s.c_str());
        if (v <= 15) return v;
    }
    return -1;
}

// Turns the text after '!' into bits 27-31 of a reference word. It is either one number or flag
// names joined with | or +: noindex|instid gives 0x80000000 | 0x40000000 = 0xC0000000.
// ParseVariable lets the result replace the default VARREF_PLAIN instead of adding to it, so none
// means that no bit is set.
uint32_t ParseAccessBits(const std::string& flagsText)
{
    if (flagsText.empty()) Err("empty access bits after '!'");
    if (isdigit((unsigned char)flagsText[0]))
    {
        const uint32_t v = (uint32_t)GetInt(Tok{flagsText}, 0, UINT32_MAX, UINT32_MAX, "access bits");
        if (v & ~VARREF_ACCESS_MASK)
            Err("access bits '" + flagsText + "' must lie in bits 27-31 (mask 0xF8000000)");
        return v;
    }
    static const std::map<std::string, uint32_t> names = {{"noindex", VARREF_NO_INDEX},
                                                          {"instid", VARREF_INSTANCE_ID},
                                                          {"immtarget", VARREF_IMM_TARGET},
                                                          {"b28", VARREF_BIT28},
                                                          {"arraybuild", VARREF_BIT28},
                                                          {"b27", VARREF_BIT27},
                                                          {"none", 0}};
    uint32_t bits = 0;
    size_t i = 0;
    // Runs while i <= size() so that a trailing separator produces one more, empty name, which the
    // lookup then rejects. Written as "noindex|" the operand is thus an error and not the same as
    // noindex.
    while (i <= flagsText.size())
    {
        size_t j = flagsText.find_first_of("|+", i);
        if (j == std::string::npos) j = flagsText.size();
        const std::string name = Lower(flagsText.substr(i, j - i));
        auto it = names.find(name);
        if (it == names.end())
            Err("unknown access flag '" + name + "' (noindex instid immtarget b28 b27 none, or a number)");
        bits |= it->second;
        i = j + 1;
    }
    return bits;
}

// A parsed variable operand. target goes into the low 16 bits of the instruction word and access
// into the reference word behind it. When targetName is set, target is a placeholder of 0 until
// FinishCode has found the object's index.
struct VarOperand
{
    bool hasRef = true; // false: a lone target, no reference word
    std::string name;
    int32_t target = -1;
    uint32_t access = VARREF_PLAIN;
    std::string targetName; // an object named as the target, resolved at the end
};

// Letters, digits and underscore, with no digit in front. A text that passes may stand for an
// asset, a script or a constant where a number is expected; an asset whose name has other
// characters has to be given by its index there.
bool IsIdentifier(const std::string& s)
{
    if (s.empty() || !(isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
    for (unsigned char c : s)
        if (!isalnum(c) && c != '_') return false;
    return true;
}

// Instance target: a name or a number; ids from 100000 go in as id - 100000 with
// the instance-id bit.
int32_t ParseTarget(const std::string& s, bool* instId, std::string* objectName = nullptr)
{
    *instId = false;
    // The order decides conflicts: a special name wins over an object of the same name, and a
    // number is tried before an object name. A caller that passes no objectName, as ParseVariable
    // does for a lone target, gets an error for an unknown word.
    auto it = Targets().find(Lower(s));
    if (it != Targets().end()) return it->second;
    IntLit v;
    if (!ParseIntLit(s, &v))
    {
        if (objectName && IsIdentifier(s))
        {
            *objectName = s;
            return 0;
        }
        Err("unknown instance target '" + s + "'");
    }
    // The magnitude is clamped to INT64_MAX so that the conversion to a signed value is defined. A
    // clamped value lies outside both ranges below and ends in the error.
    const int64_t n = v.neg ? -(int64_t)std::min<uint64_t>(v.mag, (uint64_t)INT64_MAX)
                            : (int64_t)std::min<uint64_t>(v.mag, INT64_MAX);
    if (n >= -32768 && n <= 32767) return (int32_t)n;
    // An instance id does not fit the 16-bit immediate, so its distance from 100000 is stored:
    // 100005 gives 5 with *instId true, and ParseVariable then sets bit 30 of the reference word
    // to tell it from object 5.
    if (n >= 100000 && n <= 100000 + 32767)
    {
        *instId = true;
        return (int32_t)(n - 100000);
    }
    Err("instance target " + s + " out of range (-32768..32767, or an instance id 100000..132767)");
}

// Reads [TARGET.]NAME[!BITS] or a lone target. The bits are cut off at the first '!' and the
// target at the first '.'. So global.score!none gives target -5, name score and access 0, while
// score alone takes defaultTarget and the plain access bits. A second dot in the name is refused.
VarOperand ParseVariable(const Tok& t, int32_t defaultTarget)
{
    if (t.quoted) Err("a variable operand is not quoted");
    VarOperand v;
    std::string base = t.text;
    std::string bits;
    const size_t bang = base.find('!');
    if (bang != std::string::npos)
    {
        bits = base.substr(bang + 1);
        base = base.substr(0, bang);
    }
    bool instId = false;
    const size_t dot = base.find('.');
    if (dot == std::string::npos)
    {
        IntLit lit;
        // A word without a dot is a lone target when it is a known target name or a number;
        // otherwise it is a variable name. The lone form produces no reference word, which is why
        // OP_PushLocal, OP_PushGlobal and OP_PushBuiltin refuse it through hasRef.
        if (Targets().count(Lower(base)) || ParseIntLit(base, &lit))
        {
            if (bang != std::string::npos)
                Err("a lone instance target has no reference word for access bits");
            v.hasRef = false;
            v.target = ParseTarget(base, &instId);
            if (instId) Err("a lone instance id needs a reference word (instance ids use its bit 30)");
            return v;
        }
        v.name = base;
        v.target = defaultTarget;
    }
    else
    {
        v.target = ParseTarget(base.substr(0, dot), &instId, &v.targetName);
        v.name = base.substr(dot + 1);
    }
    if (v.name.empty() || v.name.find_first_of(".\"") != std::string::npos)
        Err("bad variable name '" + v.name + "'");
    if (!bits.empty() || bang != std::string::npos) v.access = ParseAccessBits(bits);
    // Added after the explicit bits, so that a target given as an instance id keeps its mark even
    // when '!' lists other flags.
    if (instId) v.access |= VARREF_INSTANCE_ID;
    return v;
}

// =============================================================================
// [SECTION] the assembler state
// =============================================================================

struct PendingEntry
{
    // A code entry between its directive and FinishCode. start is a byte offset into the shared
    // bytecode, 0 for the .code entry that owns it. positions holds pairs of byte offset and
    // character position in the order they were given.
    std::string name;
    uint32_t start = 0;
    CodeOptions options;
    std::string where;
    bool hasSource = false;
    std::string source;
    std::vector<std::pair<uint32_t, uint32_t>> positions;
};

// id is the label's number in the CBytecode, handed out at the first mention, whether that is a
// use or the definition. defined tells the two apart: EndCode refuses a label that was used but
// not bound, and reports the place in firstUse.
struct LabelInfo
{
    int id = -1;
    bool defined = false;
    std::string firstUse; // where it was first used
};

// Reads the sources line by line. What stands on its own goes straight to the writer; what may
// refer to later declarations (code, objects, rooms, extensions, asset names) waits in members
// until the last line, when Run resolves it and writes the tables. The m_in flags say which block
// is open and route a line to its handler. One instance serves one Run, since the collected tables
// are not reset.
class CAssembler
{
  public:
    explicit CAssembler(CArchiveWriter& w) : m_w(w) {}
    void Run(const std::vector<AsmSource>& sources);
    // The runner's verifier over every code entry written while .verify was on;
    // run after the writer has accepted the encoding, whose own errors come first.
    void Verify() const;
    // Lets Assemble fetch the audio group files, which are returned beside the archive and not
    // inside it.
    const CSoundAssets& Sounds() const { return m_sounds; }

  private:
    // The current place as name:line. It is stored with whatever is checked after parsing, because
    // m_file and m_line move on and would name the last line by then.
    std::string Where() const { return m_file + ":" + std::to_string(m_line); }
    void Line(const std::vector<Tok>& toks);
    void HeaderDirective(const std::string& d, const std::vector<Tok>& args);
    void TextureDirective(const std::string& d, const std::vector<Tok>& args);
    void SpriteDirective(const std::string& d, const std::vector<Tok>& args);
    void FontDirective(const std::string& d, const std::vector<Tok>& args);
    void TilesetDirective(const std::string& d, const std::vector<Tok>& args);
    void PathDirective(const std::string& d, const std::vector<Tok>& args);
    void ExtensionDirective(const std::string& d, const std::vector<Tok>& args);
    void WriteExtensionTable();
    void WriteShaderTable();
    std::vector<uint8_t> ReadTextureFile(const std::string& name);
    void ChunkLine(const std::vector<Tok>& toks);
    void CodeDirective(const std::string& d, const std::vector<Tok>& args);
    void Instruction(const std::vector<Tok>& toks);
    void BeginCode(const std::vector<Tok>& args);
    void EndCode();
    CodeOptions Options(const std::vector<Tok>& args, size_t from);
    int Label(const std::string& name);

    // A reference, so the writer has to outlive the assembler. Textures, sprites, fonts, tilesets,
    // paths and header fields live in it from the start, and setters for deferred names reach them
    // through it.
    CArchiveWriter& m_w;
    CParticleAssets m_particles;
    CSoundAssets m_sounds;
    std::string m_file;
    int m_line = 0;
    // Each source's text and the code-point index at which each of its lines
    // starts: the line positions of code without a .source of its own.
    std::map<std::string, std::pair<std::string, std::vector<uint32_t>>> m_texts;
    void LinePositions(PendingEntry& e, const CBytecode& code, const std::string& file);
    // Function names used in code that are no builtin: each must name a code
    // entry, a script or an extension function by the end; (name, where).
    std::vector<std::pair<std::string, std::string>> m_calledNames;
    // Operands that name an asset, a script or a constant, resolved at the end
    // (assets may be declared after the code that names them).
    struct NameUse
    {
        // Says how the resolved integer is put into the operand: as an integer of 32 or 64 bits,
        // as the bit pattern of a double or float, or in the low 16 bits of the instruction word.
        // FinishCode has one case for each.
        enum Form : uint8_t
        {
            Imm32,
            Imm64,
            Double,
            Float,
            Low16,
            Target // the instance target in the low 16 bits: an object
        };
        // Index into the bytecode's instruction list, not a byte offset.
        size_t ins;
        Form form;
        std::string name, where;
    };
    std::vector<NameUse> m_nameUses; // of the code being assembled
    bool m_verify = true; // .verify: the runner's verifier and the call checks
    bool NameOperand(const Tok& t, NameUse::Form form);
    // Fields of directives that name an asset or a constant, resolved at the end
    // as the operands are: set writes the number where the field goes.
    struct FieldName
    {
        std::string name, where;
        // Mask of the kinds of names that are allowed in this field; Lookup searches no others.
        uint32_t kinds;
        // Must capture indices and not references or pointers, because the vectors it writes into
        // can grow and move while later lines are read.
        std::function<void(int64_t)> set;
    };
    std::vector<FieldName> m_fieldNames;
    // True when text is a name, not a number: it is resolved at the end through set.
    bool DeferName(const std::string& text, uint32_t kinds, std::function<void(int64_t)> set);
    // A field's number into *now, or its name resolved at the end through later
    // (an error when it is neither).
    void NumberOrName(const std::string& text, uint32_t kinds, const char* what, int32_t* now,
                      std::function<void(int64_t)> later);
    void ResolveFieldNames();
    // The number of a name of the given kinds once every source is read; false
    // with the message (unknown, or two assets at once) when there is none.
    bool Lookup(const std::string& name, uint32_t kinds, int64_t* value, std::string* error) const;
    NameResolver Resolver() const;
    // The script table's indices, as WriteScriptTable lays it out.
    std::map<std::string, int> m_scriptIndex;
    void IndexScripts();
    // Mistakes the runner meets only at run time, refused at their lines while
    // .verify is on: a room order entry that is no room, an instance id given twice.
    std::string m_roomOrderWhere;
    bool m_roomOrderVerify = true;
    void CheckRoomsAndIds() const;
    struct PendingCode
    {
        // A finished .code block waiting for its names to be resolved. file is the source it came
        // from, which LinePositions needs, and verify is the .verify state at its .end, so that a
        // later .verify line does not change how it is treated.
        CBytecode code;
        std::vector<PendingEntry> entries;
        std::vector<NameUse> names;
        std::string file;
        bool verify = true;
    };
    std::vector<PendingCode> m_pendingCode;
    // Bytecode together with the start offsets of its entries. The bytecode is a copy, since
    // FinishCode moves the original into the writer before Verify runs.
    std::vector<std::pair<CBytecode, std::vector<uint32_t>>> m_toVerify;
    void FinishCode();
    int64_t ResolveName(const NameUse& u);
    void UseFunction(const std::string& name);
    void CheckCalledNames();

    bool m_inCode = false;
    CBytecode m_code;
    std::vector<PendingEntry> m_entries; // [0] owns the bytecode
    // Covers one .code block including its nested .function entries, so a branch may cross from
    // one to the other, and the next block can use the same label names again.
    std::map<std::string, LabelInfo> m_labels;
    // Names of .code and .function entries seen so far, over the sources read. It refuses
    // duplicates at once and later tells CheckCalledNames which calls have a target.
    std::set<std::string> m_codeNames;
    // The script table: (script name, code entry name); without any .script every code
    // entry is a script of its own name. The global-initialisation list by entry name.
    std::vector<std::pair<std::string, std::string>> m_scripts;
    std::vector<bool> m_scriptIsConstructor; // one per m_scripts entry: bit 31 of its code index
    // Set by the first .script line, which switches off the automatic table with one script per
    // code entry.
    bool m_explicitScripts = false;
    std::vector<std::pair<std::string, std::string>> m_globs; // (entry name, where)
    std::vector<std::pair<std::string, std::string>> m_gameEnd; // LFEN: (entry name, where)
    // OPTN: written when any option directive appears.
    bool m_haveOptions = false;
    uint32_t m_optMarker = 0x80000000u, m_optLayout = 2, m_optColour = 0xFFFFFF;
    uint64_t m_optBits = 0;
    std::vector<std::pair<std::string, std::string>> m_constants;
    // LANG: key names, then per language its two names and its texts.
    std::vector<std::string> m_langKeys;
    std::vector<std::vector<std::string>> m_languages;
    std::vector<std::string> m_features; // FEAT
    // TAGS: asset records (reference, tag texts) in the order given; the tag list
    // is every distinct text in order of first use.
    std::vector<std::pair<uint32_t, std::vector<std::string>>> m_assetTags;
    uint32_t m_tagsVersion = 1;
    bool m_haveTags = false;
    // SHDR records (name, vertex text, fragment text, attribute names) and FEDS
    // records (name, JSON text), in the order given.
    struct ShaderDef
    {
        std::string name, vertex, fragment;
        std::vector<std::string> attributes;
    };
    std::vector<ShaderDef> m_shaders;
    std::vector<std::pair<std::string, std::string>> m_effectInfos;
    // Entry name to the code index that the writer returned. FinishCode fills it, so a table that
    // stores code indices has to be written after that.
    std::map<std::string, int> m_codeIndex;
    void WriteScriptTable();

    // Object definitions (OBJT), in declaration order = object index.
    struct PendingEvent
    {
        uint32_t type, subtype;
        // For a collision with a named object it holds @OBJECT or @OBJECT|CODE until
        // WriteObjectTable splits it.
        std::string code; // empty: no code
        std::string where;
    };
    struct PendingObject
    {
        std::string name, parent, where;
        int32_t sprite = -1, mask = -1, depth = 0;
        uint32_t visible = 1, solid = 0, persistent = 0, managed = 0;
        // Physics settings (version 6+; friction, awake, kinematic from 9).
        uint32_t physics = 0, sensor = 0, awake = 1, kinematic = 0;
        int32_t shape = 0, group = 0;
        float density = 0.5f, restitution = 0.1f, friction = 0.2f, linearDamping = 0.1f, angularDamping = 0.1f;
        std::vector<float> points; // x, y pairs
        std::vector<PendingEvent> events;
    };
    std::vector<PendingObject> m_objects;
    bool m_inObject = false;
    CSequenceAssets m_sequenceAssets; // TMLN and ACRV
    CUILayers m_uiLayers;             // UILR
    void ObjectDirective(const std::string& d, const std::vector<Tok>& args);
    void WriteObjectTable();

    // Room slots (ROOM), in declaration order = room index; an empty slot has no name.
    struct PendingInstance
    {
        bool verify = true; // .verify was on at its line
        // object is a name or a number as written, looked up by WriteRoomTable. code and preCreate
        // are names of code entries, empty for none.
        std::string object, code, preCreate, where;
        int32_t x = 0, y = 0, id = 0, imageIndex = 0;
        float scaleX = 1, scaleY = 1, imageSpeed = 1, angle = 0;
        uint32_t colour = 0xFFFFFFFFu;
    };
    // A layer of a room (.layer and its sub-lines). Asset records are kept as
    // their words in record order; NAME_WORD and TEXT_WORD mark the places of the
    // name and text offsets.
    struct PendingAsset
    {
        int list = 0; // 0 tiles, 1 sprites, 2 sequences, 3 particle systems, 4 texts
        std::string name, text;
        std::vector<std::pair<char, uint32_t>> words; // 'w' word, 'n' name, 't' text
    };
    struct PendingFxProp
    {
        int32_t type = 0;
        std::string name, value;
        bool hasValue = true;
    };
    struct PendingLayer
    {
        std::string name, fx, where;
        bool hasName = true, hasFx = false;
        int32_t id = 0, type = 2, depth = 0;
        float x = 0, y = 0, hspeed = 0, vspeed = 0;
        uint32_t visible = 1, fxEnabled = 1;
        std::vector<PendingFxProp> props;
        // The positions follow the list of keys in LayerDirective. Words 7 and 8 are the bit
        // patterns of floats.
        std::vector<uint32_t> background; // ten words when given
        std::vector<int32_t> ids;
        std::vector<PendingAsset> assets;
        int32_t tileset = -1, tilesWide = 0, tilesHigh = 0;
        bool hasTilemap = false;
        std::vector<uint32_t> tiles;    // words, packed on output
        std::vector<uint8_t> tileBytes; // or the packed form as given
    };
    void LayerDirective(const std::string& d, const std::vector<Tok>& args);
    void WriteLayers(CChunkData& c, const std::string& rec, const std::vector<PendingLayer>& layers);

    struct PendingRoom
    {
        bool empty = false;
        std::string name, caption, code, where;
        bool hasCaption = false;
        int32_t width = 640, height = 480, speed = 30, version = 4;
        uint32_t persistent = 0, flags = 0, physics = 0, backgrounds = 0, tiles = 0;
        float gravityX = 0, gravityY = 0, pixelsToMetres = 0.1f;
        std::vector<std::array<int32_t, 14>> views;
        std::vector<PendingInstance> instances;
        std::vector<int32_t> order;
        std::vector<int32_t> sequences; // the record's sequence list
        bool hasSequences = false;
        std::vector<PendingLayer> layers;
    };
    std::vector<PendingRoom> m_rooms;
    bool m_inRoom = false;
    void RoomDirective(const std::string& d, const std::vector<Tok>& args);
    void WriteRoomTable();

    // Extension packages (EXTN), in declaration order; an empty slot has empty set.
    struct PendingExtFunction
    {
        std::string name, external;
        int64_t id = -1; // -1: the next id
        uint32_t kind = 11, returns = 2;
        std::vector<uint32_t> args;
    };
    struct PendingExtFile
    {
        std::string name, init, final;
        bool hasInit = false, hasFinal = false;
        uint32_t kind = 0;
        std::vector<PendingExtFunction> functions;
    };
    struct PendingExtOption
    {
        std::string name, value; // value: the stored (base64) text
        uint32_t kind = 2;
    };
    struct PendingExtension
    {
        bool empty = false, hasClass = false, hasVersion = true;
        std::string folder, name, version = "1.0.0", cls, where;
        std::vector<PendingExtFile> files;
        std::vector<PendingExtOption> options;
    };
    std::vector<PendingExtension> m_extensions;

    bool m_inChunk = false;
    std::string m_chunkTag;
    bool m_chunkPad = true;
    CChunkData m_chunk;
    // Place of the .code or .chunk line that is open, named in the error when its closing
    // directive is missing.
    std::string m_openedAt;
};

// Reports the first refusal and stops there. It has nothing to check until FinishCode has filled
// m_toVerify, so it must be called after Run.
void CAssembler::Verify() const
{
    for (const auto& [code, starts] : m_toVerify)
        if (const std::string refused = Check_Verify(code, starts); !refused.empty()) throw AsmError{refused, true};
}

// Parses the sources in order and then finishes in a fixed sequence: index the scripts, hand the
// code to the writer, fill in the deferred fields, check, and lay out the tables. A table written
// before ResolveFieldNames would store placeholders, and one written before FinishCode would find
// no code indices. State such as the .verify switch carries over from one source to the next.
void CAssembler::Run(const std::vector<AsmSource>& sources)
{
    for (const AsmSource& src : sources)
    {
        m_file = src.name;
        m_line = 0;
        size_t pos = 0;
        const std::string& text = src.text;
        {
            auto& [kept, starts] = m_texts[m_file];
            kept = text;
            // Line k + 1 starts at the newline that ends line k (counted in code points).
            starts.assign(1, 0);
            uint32_t points = 0;
            // Counts code points by skipping UTF-8 continuation bytes, whose top bits are 10. For
            // a text of ab, a newline and cd the starts are 0 and 2, as the newline's position is
            // stored before the newline itself is counted.
            for (unsigned char c : text)
            {
                if (c == '\n') starts.push_back(points);
                if ((c & 0xC0) != 0x80) points++;
            }
        }
        // The <= gives a text without a final newline its last line, and an empty text one empty
        // line. When the text ends in a newline, one more empty line is read, which has no tokens
        // and so does nothing.
        while (pos <= text.size())
        {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            m_line++;
            const std::string line = text.substr(pos, nl - pos);
            try
            {
                Line(Tokenize(line));
            }
            catch (const AsmError& e)
            {
                // Errors that already name a place, such as the first use of an undefined label,
                // pass through unchanged.
                if (e.located) throw;
                throw AsmError{Where() + ": " + e.message, true};
            }
            pos = nl + 1;
        }
        // A .code or .chunk block has to end in the source that opened it. An .object or .room is
        // checked only after the last source and may therefore continue into the next one.
        if (m_inCode || m_inChunk)
            throw AsmError{m_openedAt + ": " + (m_inCode ? "missing .end" : "missing .endchunk") +
                               " before the end of " + m_file,
                           true};
    }
    if (m_inObject) throw AsmError{m_objects.back().where + ": missing .endobject", true};
    if (m_inRoom) throw AsmError{m_rooms.back().where + ": missing .endroom", true};
    if (const std::string open = m_sequenceAssets.OpenBlock(); !open.empty()) throw AsmError{open, true};
    if (const std::string open = m_uiLayers.OpenBlock(); !open.empty()) throw AsmError{open, true};
    // Must come before FinishCode, which looks scripts up by name and then clears the pending list
    // from which this index is made.
    IndexScripts();
    FinishCode();
    CheckCalledNames();
    // Comes before CheckRoomsAndIds so that a room order given by names is checked with its real
    // indices, and before the tables so that objects, rooms and views hold their final numbers.
    ResolveFieldNames();
    CheckRoomsAndIds();
    WriteScriptTable();
    WriteObjectTable();
    if (const std::string e = m_sequenceAssets.Write(m_w, m_codeIndex, Resolver()); !e.empty())
        throw AsmError{e, true};
    if (const std::string e = m_uiLayers.Write(m_w, m_codeIndex, Resolver()); !e.empty()) throw AsmError{e, true};
    WriteRoomTable();
    WriteExtensionTable();
    if (const std::string e = m_particles.AddChunksTo(m_w, Resolver()); !e.empty()) throw AsmError{e, true};
    m_sounds.AddChunksTo(m_w);
    WriteShaderTable();
}

void CAssembler::WriteShaderTable()
{
    if (!m_shaders.empty())
    {
        // SHDR: u32 n, n record offsets; a record is name, type word, four (vertex,
        // fragment) text pairs (pair 1 compiled, the others none), the attribute
        // count and names.
        CChunkData c;
        c.U32((uint32_t)m_shaders.size());
        // The offsets go through labels because a record's length depends on its number of
        // attributes. The label names carry a prefix and the index, as labels share one name space
        // over the chunks of the archive.
        for (size_t i = 0; i < m_shaders.size(); i++) c.LabelOffset("@shdr." + std::to_string(i));
        for (size_t i = 0; i < m_shaders.size(); i++)
        {
            const ShaderDef& s = m_shaders[i];
            c.Label("@shdr." + std::to_string(i));
            c.StringText(s.name);
            c.U32(1);
            c.StringText(s.vertex);
            c.StringText(s.fragment);
            // Three more pairs of two offsets, 3 * 2 * 4 = 24 bytes; an offset of 0 stands for no
            // text.
            c.Zeros(24);
            c.U32((uint32_t)s.attributes.size());
            for (const std::string& a : s.attributes) c.StringText(a);
        }
        m_w.AddChunk("SHDR", std::move(c));
    }
    if (!m_effectInfos.empty())
    {
        // FEDS: an unread word, u32 n, n record offsets; a record is the name and
        // the JSON description.
        CChunkData c;
        c.U32(1);
        c.U32((uint32_t)m_effectInfos.size());
        for (size_t i = 0; i < m_effectInfos.size(); i++) c.LabelOffset("@feds." + std::to_string(i));
        for (size_t i = 0; i < m_effectInfos.size(); i++)
        {
            c.Label("@feds." + std::to_string(i));
            c.StringText(m_effectInfos[i].first);
            c.StringText(m_effectInfos[i].second);
        }
        m_w.AddChunk("FEDS", std::move(c));
    }
}


// Writes the chunks that list code by index (SCPT, GLOB, LFEN) and the option, language, feature
// and tag chunks. It needs m_codeIndex and so runs after FinishCode. A chunk is left out when
// nothing was declared for it. Without .script lines the code entries themselves become the
// scripts.
void CAssembler::WriteScriptTable()
{
    std::vector<std::pair<std::string, std::string>> scripts = m_scripts;
    if (!m_explicitScripts)
        for (const auto& [name, index] : m_codeIndex) scripts.push_back({name, name});
    // m_codeIndex is ordered by name, so the list is sorted again by index. With entries zoom
    // (index 0) and add (index 1) the scripts must come out as zoom, add, because IndexScripts has
    // already numbered them that way and operands may hold those numbers.
    if (!m_explicitScripts)
        std::sort(scripts.begin(), scripts.end(),
                  [&](const auto& a, const auto& b) { return m_codeIndex[a.second] < m_codeIndex[b.second]; });
    if (!scripts.empty())
    {
        // SCPT: u32 n, n offsets of entries; an entry is (name text, code index).
        CChunkData scpt;
        const uint32_t n = (uint32_t)scripts.size();
        scpt.U32(n);
        // Entries are 8 bytes long and start after the count and the n offsets. With n = 3 entry 0
        // lies at 4 + 12 = 16 and entry 2 at 32. These are payload positions; the fixup makes them
        // absolute when the archive is built.
        for (uint32_t i = 0; i < n; ++i) scpt.Offset(4 + 4 * n + 8 * i);
        for (uint32_t i = 0; i < n; ++i)
        {
            const auto& [name, entry] = scripts[i];
            auto it = m_codeIndex.find(entry);
            if (it == m_codeIndex.end()) throw AsmError{".script " + name + ": no code entry named " + entry, true};
            // Bit 31 of the stored code index marks a constructor. Scripts of the automatic table
            // are not marked, since m_scriptIsConstructor has entries for .script lines alone and
            // runs parallel to m_scripts.
            const bool constructor = m_explicitScripts && i < m_scriptIsConstructor.size() && m_scriptIsConstructor[i];
            scpt.StringText(name);
            scpt.U32((uint32_t)it->second | (constructor ? 0x80000000u : 0u));
        }
        m_w.AddChunk("SCPT", std::move(scpt));
    }
    if (!m_globs.empty())
    {
        CChunkData glob;
        glob.U32((uint32_t)m_globs.size());
        for (const auto& [entry, where] : m_globs)
        {
            auto it = m_codeIndex.find(entry);
            if (it == m_codeIndex.end()) throw AsmError{where + ": .glob names no code entry " + entry, true};
            glob.U32((uint32_t)it->second);
        }
        m_w.AddChunk("GLOB", std::move(glob));
    }
    if (!m_gameEnd.empty())
    {
        CChunkData lfen;
        lfen.U32((uint32_t)m_gameEnd.size());
        for (const auto& [entry, where] : m_gameEnd)
        {
            auto it = m_codeIndex.find(entry);
            if (it == m_codeIndex.end()) throw AsmError{where + ": .gameend names no code entry " + entry, true};
            lfen.U32((uint32_t)it->second);
        }
        m_w.AddChunk("LFEN", std::move(lfen));
    }
    // The flag is set by .options and by .constant, so a constant alone is enough to write the
    // chunk, with the other fields at their defaults. The constants follow as a count and pairs of
    // name and value texts.
    if (m_haveOptions)
    {
        CChunkData o;
        o.U32(m_optMarker);
        o.U32(m_optLayout);
        o.U64(m_optBits);
        o.U32(0);
        o.U32(m_optColour);
        o.Zeros(36);
        o.U32((uint32_t)m_constants.size());
        for (const auto& [name, value] : m_constants)
        {
            o.StringText(name);
            o.StringText(value);
        }
        m_w.AddChunk("OPTN", std::move(o));
    }
    // A language's row has no length of its own in the chunk: two names and then one text per key,
    // row after row. The .language directive therefore has to ensure that the number of texts fits
    // the keys.
    if (!m_langKeys.empty() || !m_languages.empty())
    {
        CChunkData l;
        l.U32(1);
        l.U32((uint32_t)m_languages.size());
        l.U32((uint32_t)m_langKeys.size());
        for (const std::string& k : m_langKeys) l.StringText(k);
        for (const auto& lang : m_languages)
            for (const std::string& t : lang) l.StringText(t);
        m_w.AddChunk("LANG", std::move(l));
    }
    if (!m_features.empty())
    {
        CChunkData f;
        f.U32((uint32_t)m_features.size());
        for (const std::string& n : m_features) f.StringText(n);
        m_w.AddChunk("FEAT", std::move(f));
    }
    if (m_haveTags)
    {
        // The linear search keeps the order of first use, which a set would lose. Assets tagged
        // (a, b) and (b, c) give the list a, b, c.
        std::vector<std::string> tags;
        for (const auto& a : m_assetTags)
            for (const std::string& t : a.second)
                if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
        CChunkData c;
        c.U32(m_tagsVersion);
        c.U32((uint32_t)tags.size());
        for (const std::string& t : tags) c.StringText(t);
        c.U32((uint32_t)m_assetTags.size());
        for (size_t i = 0; i < m_assetTags.size(); i++) c.LabelOffset("@tags." + std::to_string(i));
        for (size_t i = 0; i < m_assetTags.size(); i++)
        {
            c.Label("@tags." + std::to_string(i));
            c.U32(m_assetTags[i].first);
            c.U32((uint32_t)m_assetTags[i].second.size());
            for (const std::string& t : m_assetTags[i].second) c.StringText(t);
        }
        m_w.AddChunk("TAGS", std::move(c));
    }
}

// Sends one line to its handler. An open chunk takes the line whole, since it has data directives
// and labels of its own. Otherwise a leading dot means a directive, and what remains must be code:
// a label, an instruction, or a label followed by an instruction.
void CAssembler::Line(const std::vector<Tok>& toks)
{
    if (toks.empty()) return;
    if (m_inChunk)
    {
        ChunkLine(toks);
        return;
    }
    const Tok& first = toks[0];
    if (!first.quoted && !first.text.empty() && first.text[0] == '.')
    {
        const std::string d = Lower(first.text);
        std::vector<Tok> args(toks.begin() + 1, toks.end());
        if (m_inCode)
            CodeDirective(d, args);
        else
            HeaderDirective(d, args);
        return;
    }
    if (!m_inCode) Err("instruction or label outside .code ... .end");
    size_t i = 0;
    // The size test keeps a lone ':' from becoming a label without a name; it goes on to
    // Instruction and fails there as an unknown mnemonic.
    if (!first.quoted && first.text.size() > 1 && first.text.back() == ':')
    {
        const std::string name = first.text.substr(0, first.text.size() - 1);
        LabelInfo& l = m_labels[name];
        if (l.defined) Err("label '" + name + "' defined twice");
        // A branch further up may have mentioned the label already. Its id is then reused, and
        // Bind fixes that id at the current offset, which settles the earlier branches too.
        if (l.id < 0) l.id = m_code.NewLabel();
        l.defined = true;
        m_code.Bind(l.id);
        i = 1;
    }
    if (i < toks.size())
    {
        if (!toks[i].quoted && !toks[i].text.empty() && toks[i].text[0] == '.')
            Err("a directive cannot follow a label on the same line");
        Instruction(std::vector<Tok>(toks.begin() + i, toks.end()));
    }
}

// =============================================================================
// [SECTION] header and chunk directives
// =============================================================================

void NeedArgs(const std::string& d, const std::vector<Tok>& args, size_t lo, size_t hi)
{
    if (args.size() < lo || args.size() > hi)
        Err(d + " takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi)) +
            " operand(s), got " + std::to_string(args.size()));
}

// Returns a reference into the token, valid as long as the operand list is. Demanding the quotes
// catches a text that was written bare and would otherwise have been split at its spaces.
const std::string& Quoted(const std::string& d, const Tok& t)
{
    if (!t.quoted) Err(d + " takes a quoted text");
    return t.text;
}

// key=value operands from position from on; every key must be one of keys.
std::map<std::string, Tok> KeyValues(const std::string& d, const std::vector<Tok>& args, size_t from,
                                     const std::set<std::string>& keys)
{
    // Splits at the first '=', so a value may contain further ones. A word without '=' is a key
    // with an empty value, which is how switches such as scalable and noversion work: they are
    // tested by presence. A repeated key keeps its last value. Values come back as unquoted
    // tokens, ready for GetInt and GetFloat.
    std::map<std::string, Tok> out;
    for (size_t i = from; i < args.size(); i++)
    {
        const Tok& t = args[i];
        const size_t eq = t.quoted ? std::string::npos : t.text.find('=');
        const std::string key = eq == std::string::npos ? t.text : t.text.substr(0, eq);
        if (!keys.count(key)) Err("unknown " + d + " operand '" + t.text + "'");
        out[key] = Tok{eq == std::string::npos ? "" : t.text.substr(eq + 1)};
    }
    return out;
}

// The file of a .texture: relative names are taken from the source's folder
// when the source is a file there, else from the working directory.
std::vector<uint8_t> CAssembler::ReadTextureFile(const std::string& name)
{
    std::string path = name;
    const size_t slash = m_file.find_last_of('/');
    if (!name.empty() && name[0] != '/' && slash != std::string::npos)
    {
        const std::string beside = m_file.substr(0, slash + 1) + name;
        // When no readable file lies beside the source, path stays as written and is opened
        // relative to the working directory. Error messages below use the name from the source in
        // both cases.
        if (access(beside.c_str(), R_OK) == 0) path = beside;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) Err("cannot read the texture file '" + name + "': " + strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    // Reads blocks until fread returns 0 and asks ferror afterwards, since a return of 0 alone
    // does not tell the end of the file from a read failure.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) Err("cannot read the texture file '" + name + "'");
    return bytes;
}

// Fills the writer's texture set as the lines come. Pages, entries and groups refer to each other
// by position and are checked against what exists at that moment, so a .tpage must follow its
// .texture and a .texturegroup its pages. The assets of a group may be named instead and are then
// resolved at the end.
void CAssembler::TextureDirective(const std::string& d, const std::vector<Tok>& args)
{
    CTextureSet& set = m_w.Textures();
    if (d == ".texture")
    {
        // .texture "FILE" [options] | .texture external [options] | .texture raw W H PIXEL... [options]
        if (args.empty()) Err(".texture takes a file name, external or raw");
        CTexturePageDef page;
        size_t from = 1;
        bool external = false;
        if (args[0].quoted)
            page.data = ReadTextureFile(args[0].text);
        else if (args[0].text == "external")
            external = true;
        else if (args[0].text == "raw")
        {
            if (args.size() < 3) Err(".texture raw takes a width, a height and the pixels");
            const uint32_t w = GetU32(args[1], "width"), h = GetU32(args[2], "height");
            if (w == 0 || h == 0 || w > 4096 || h > 4096) Err(".texture raw: the size must be 1..4096 each way");
            // Computed in size_t. With the limit of 4096 each way the product is at most 16777216.
            if (args.size() < 3 + (size_t)w * h) Err(".texture raw needs width x height pixels");
            CChunkData raw;
            // Builds a texture file in memory: four letters, width, height, a zero word and then a
            // 32-bit word per pixel, so 2 x 1 pixels take 16 + 8 = 24 bytes. CChunkData supplies
            // the little-endian order.
            raw.Append("RAW ", 4);
            raw.U32(w);
            raw.U32(h);
            raw.U32(0);
            for (size_t i = 0; i < (size_t)w * h; i++)
                raw.U32(GetU32(args[3 + i], "pixel"));
            page.data = raw.Data();
            // The options begin behind the pixels: for a 2 x 1 picture at operand 3 + 2 = 5.
            from = 3 + (size_t)w * h;
        }
        else
            Err(".texture takes a quoted file name, external or raw");
        auto kv = KeyValues(d, args, from, {"width", "height", "mips", "slot", "scalable"});
        // The data's own header supplies the size when Texture_FileSize knows the format, and a
        // raw picture built above takes this path too. For data it cannot read, both width= and
        // height= are required. Where given, they replace the size found here in the lines that
        // follow.
        if (!external && !Texture_FileSize(page.data, &page.width, &page.height) &&
            (!kv.count("width") || !kv.count("height")))
            Err(".texture: the file's size is not known; give width=N height=N");
        if (kv.count("width")) page.width = GetU32(kv["width"], "width");
        if (kv.count("height")) page.height = GetU32(kv["height"], "height");
        // An external page has no data in the archive, so its size can come from the operands
        // alone.
        if (external && (page.width == 0 || page.height == 0)) Err(".texture external needs width=N height=N");
        if (kv.count("mips")) page.mips = GetU32(kv["mips"], "mip count");
        if (kv.count("slot")) page.groupSlot = GetU32(kv["slot"], "group slot");
        if (kv.count("scalable")) page.flags |= 1;
        set.pages.push_back(std::move(page));
    }
    else if (d == ".tpage")
    {
        // .tpage TEXTURE [x= y= w= h= xoff= yoff= cropw= croph= framew= frameh=]: the whole page by default.
        if (args.empty()) Err(".tpage takes a texture index");
        const uint32_t tex = GetU32(args[0], "texture index");
        if (tex >= set.pages.size()) Err(".tpage: texture " + std::to_string(tex) + " is not defined (yet)");
        auto kv = KeyValues(d, args, 1, {"x", "y", "w", "h", "xoff", "yoff", "cropw", "croph", "framew", "frameh"});
        // Reads one optional 16-bit field. The hexadecimal limit of 0xFFFF lets a negative value
        // be written as its bit pattern, such as 0xFFFF for -1.
        auto get = [&](const char* key, int64_t fallback)
        { return kv.count(key) ? (int16_t)GetInt(kv[key], -32768, 32767, 0xFFFF, key) : (int16_t)fallback; };
        CPageEntryDef e;
        const CTexturePageDef& p = set.pages[tex];
        e.texture = (int16_t)tex;
        e.x = get("x", 0);
        e.y = get("y", 0);
        // Sizes default in a chain, which is why these lines must keep their order: page, then w
        // and h, then crop size, then frame size. On a 64 x 32 page w=16 alone gives a crop and
        // frame width of 16, with the three heights at 32.
        e.w = get("w", p.width);
        e.h = get("h", p.height);
        e.xOffset = get("xoff", 0);
        e.yOffset = get("yoff", 0);
        e.cropWidth = get("cropw", e.w);
        e.cropHeight = get("croph", e.h);
        e.frameWidth = get("framew", e.cropWidth);
        e.frameHeight = get("frameh", e.cropHeight);
        set.entries.push_back(e);
    }
    else if (d == ".texturegroup")
    {
        // .texturegroup "NAME" TYPE "DIRECTORY" "EXTENSION" PAGE...
        if (args.size() < 4) Err(".texturegroup takes a name, a load type, a directory, an extension and pages");
        CTextureGroupDef g;
        g.name = Quoted(d, args[0]);
        g.loadType = GetU32(args[1], "load type");
        g.directory = Quoted(d, args[2]);
        g.extension = Quoted(d, args[3]);
        for (size_t i = 4; i < args.size(); i++)
        {
            const uint32_t page = GetU32(args[i], "texture index");
            if (page >= set.pages.size()) Err(".texturegroup: texture " + std::to_string(page) + " is not defined (yet)");
            g.pages.push_back(page);
        }
        set.groups.push_back(std::move(g));
    }
    else if (d == ".groupassets")
    {
        // .groupassets sprites|fonts|tilesets INDEX...: the last group's assets of that kind.
        if (set.groups.empty()) Err(".groupassets needs a .texturegroup first");
        if (args.empty()) Err(".groupassets takes sprites, fonts or tilesets and indices");
        CTextureGroupDef& g = set.groups.back();
        std::vector<uint32_t>* list = args[0].text == "sprites"  ? &g.sprites
                                      : args[0].text == "fonts"  ? &g.fonts
                                      : args[0].text == "tilesets" ? &g.tilesets
                                                                   : nullptr;
        if (!list) Err(".groupassets takes sprites, fonts or tilesets, not " + args[0].text);
        const uint32_t kind = args[0].text == "sprites" ? kNameSprite : args[0].text == "fonts" ? kNameFont : kNameTileset;
        // The setter gets the group's index and not the reference g, because a later .texturegroup
        // can move the vector's elements before the names are resolved.
        const size_t group = set.groups.size() - 1;
        const int which = args[0].text == "sprites" ? 0 : args[0].text == "fonts" ? 1 : 2;
        for (size_t i = 1; i < args.size(); i++)
        {
            // The slot that the push_back below will fill. For a name, NumberOrName leaves index
            // at 0, so a placeholder is pushed that the setter replaces at the end; for a number,
            // index holds the value at once.
            const size_t at = list->size();
            int32_t index = 0;
            NumberOrName(args[i].text, kind, "asset index", &index, [this, group, which, at](int64_t n) {
                CTextureGroupDef& g = m_w.Textures().groups[group];
                (which == 0 ? g.sprites : which == 1 ? g.fonts : g.tilesets)[at] = (uint32_t)n;
            });
            list->push_back((uint32_t)index);
        }
    }
    else
    {
        // .embedded "NAME" ENTRY
        NeedArgs(d, args, 2, 2);
        CEmbeddedImageDef e;
        e.name = Quoted(d, args[0]);
        // -1 means no entry. The hexadecimal limit of 0 keeps 0xFFFFFFFF from being accepted in
        // its place.
        e.entry = (int)GetInt(args[1], -1, INT32_MAX, 0, "page entry index");
        if (e.entry >= (int)set.entries.size()) Err(".embedded: page entry " + args[1].text + " is not defined (yet)");
        set.images.push_back(std::move(e));
    }
}

void CAssembler::PathDirective(const std::string& d, const std::vector<Tok>& args)
{
    std::vector<CPathDef>& paths = m_w.Paths();
    if (d == ".pathpoint")
    {
        // .pathpoint X Y [SPEED]: a control point of the last path (speed 100 by default).
        if (paths.empty() || paths.back().empty) Err(".pathpoint follows a .path");
        if (args.size() < 2 || args.size() > 3) Err(".pathpoint takes X Y and an optional SPEED");
        paths.back().points.push_back({GetFloat(args[0], "x"), GetFloat(args[1], "y"),
                                       args.size() > 2 ? GetFloat(args[2], "speed") : 100.0f});
        return;
    }
    // .path "NAME" [kind=straight|smooth|N] [closed=N] [precision=N] | .path empty
    CPathDef p;
    // An empty slot uses up an index, so that the paths after it keep their numbers. The word must
    // be bare: a quoted "empty" is taken as a name. Sprites, fonts and tilesets follow the same
    // rule.
    if (args.size() == 1 && !args[0].quoted && args[0].text == "empty")
    {
        p.empty = true;
        paths.push_back(p);
        return;
    }
    if (args.empty()) Err(".path takes a quoted name (or empty)");
    p.name = Quoted(d, args[0]);
    auto kv = KeyValues(d, args, 1, {"kind", "closed", "precision"});
    if (kv.count("kind"))
    {
        const std::string k = kv["kind"].text;
        // straight and smooth are spellings of 0 and 1. Other values must be integers and are
        // stored as given.
        p.kind = k == "straight" ? 0 : k == "smooth" ? 1 : (int32_t)GetInt(kv["kind"], INT32_MIN, INT32_MAX, 0, "kind");
    }
    if (kv.count("closed")) p.closed = (uint32_t)GetInt(kv["closed"], 0, UINT32_MAX, 0, "closed");
    if (kv.count("precision"))
        p.precision = (int32_t)GetInt(kv["precision"], INT32_MIN, INT32_MAX, UINT32_MAX, "precision");
    paths.push_back(std::move(p));
}

void CAssembler::TilesetDirective(const std::string& d, const std::vector<Tok>& args)
{
    std::vector<CTilesetDef>& tilesets = m_w.Tilesets();
    if (d == ".tileframes")
    {
        // .tileframes N ...: the last tileset's frame table, as given.
        if (tilesets.empty() || tilesets.back().empty) Err(".tileframes follows a .tileset");
        CTilesetDef& t = tilesets.back();
        // Drops the default table that .tileset filled in, so the numbers on this line are the
        // whole table.
        t.frames.clear();
        for (const Tok& a : args)
            t.frames.push_back((int32_t)GetInt(a, INT32_MIN, INT32_MAX, UINT32_MAX, "frame entry"));
        return;
    }
    // .tileset "NAME" ENTRY [key=value...] | .tileset empty
    CTilesetDef t;
    if (args.size() == 1 && !args[0].quoted && args[0].text == "empty")
    {
        t.empty = true;
        tilesets.push_back(t);
        return;
    }
    if (args.size() < 2) Err(".tileset takes a quoted name and a page entry (or empty)");
    t.name = Quoted(d, args[0]);
    t.entry = (int32_t)GetInt(args[1], -1, INT32_MAX, 0, "page entry index");
    // Page entries have no names and cannot be deferred, so the entry must have been declared
    // before the tileset. -1, for none, passes the comparison because both sides are signed.
    if (t.entry >= (int32_t)m_w.Textures().entries.size())
        Err(".tileset: page entry " + args[1].text + " is not defined (yet)");
    auto kv = KeyValues(d, args, 2,
                        {"tilewidth", "tileheight", "sepx", "sepy", "borderx", "bordery", "columns", "framecount",
                         "tilecount", "sprite", "framelength", "version", "flaga", "flagb", "preload"});
    // Takes the full signed range, and a hexadecimal literal up to 32 bits as a bit pattern. This
    // is why unsigned fields such as flagA can go through it: 0x80000000 survives the trip through
    // int32_t and the cast back.
    auto i32 = [&](const char* key, int32_t fallback) {
        return kv.count(key) ? (int32_t)GetInt(kv[key], INT32_MIN, INT32_MAX, UINT32_MAX, key) : fallback;
    };
    t.tileWidth = i32("tilewidth", 0);
    t.tileHeight = i32("tileheight", 0);
    t.sepX = i32("sepx", 0);
    t.sepY = i32("sepy", 0);
    t.borderX = i32("borderx", 0);
    t.borderY = i32("bordery", 0);
    t.columns = i32("columns", 0);
    t.frameCount = i32("framecount", 1);
    t.tileCount = i32("tilecount", 0);
    t.sprite = -1;
    if (kv.count("sprite"))
    {
        // The index this tileset will have once it is pushed at the end. The setter goes through
        // the writer because t is a local that is gone by then; until it runs the field stays -1.
        const size_t at = tilesets.size();
        NumberOrName(kv["sprite"].text, kNameSprite, "sprite", &t.sprite,
                     [this, at](int64_t n) { m_w.Tilesets()[at].sprite = (int32_t)n; });
    }
    t.frameLength = kv.count("framelength") ? GetInt(kv["framelength"], INT64_MIN, INT64_MAX, 0, "frame length") : 0;
    t.version = (uint32_t)i32("version", 2);
    t.flagA = (uint32_t)i32("flaga", 0);
    t.flagB = (uint32_t)i32("flagb", 0);
    t.preload = (uint32_t)i32("preload", 0);
    // Without .tileframes every frame of tile t shows t.
    for (int32_t i = 0; i < t.tileCount; i++)
        for (int32_t f = 0; f < t.frameCount; f++)
            t.frames.push_back(i);
    tilesets.push_back(std::move(t));
}

// Handles .spriteasset and the lines that refine the sprite declared last. Those lines work on
// sprites.back() and check that its kind and header form can carry them, so they must come before
// the next .spriteasset. SWF and vector sprites in the extended form are stored at once and grow
// by such lines.
void CAssembler::SpriteDirective(const std::string& d, const std::vector<Tok>& args)
{
    std::vector<CSpriteDef>& sprites = m_w.Sprites();
    if (d == ".swfimage" || d == ".swftables")
    {
        // .swfimage KIND WIDTH HEIGHT DATA [SECOND [THIRD]]: the next item of the last kind-1 sprite is an
        // embedded bitmap (data versions below 8); the data are hex bytes, "-" for none.
        // .swftables HEX: the payload's shared JPEG tables.
        if (sprites.empty() || sprites.back().empty || sprites.back().kind != 1 || sprites.back().form != 2)
            Err(d + " follows a kind=1 .spriteasset");
        CSpriteDef& sp = sprites.back();
        // Decodes pairs of hex digits, so 00ff gives two bytes. Odd lengths and foreign characters
        // are refused first, as strtoul would just stop at them. A lone - gives no bytes.
        auto bytes = [&](const Tok& t)
        {
            std::vector<uint8_t> out;
            if (t.text == "-") return out;
            if (t.text.size() % 2 || t.text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Err(d + " takes bytes as pairs of hex digits, or - for none");
            for (size_t i = 0; i < t.text.size(); i += 2)
                out.push_back((uint8_t)strtoul(t.text.substr(i, 2).c_str(), nullptr, 16));
            return out;
        };
        if (d == ".swftables")
        {
            NeedArgs(d, args, 1, 1);
            sp.swfTables = bytes(args[0]);
            return;
        }
        NeedArgs(d, args, 4, 6);
        if (sp.vectorVersion >= 8) Err(".swfimage needs vecversion below 8 (from 8 bitmaps are frame entries)");
        CSpriteDef::SwfImage im;
        im.kind = GetU32(args[0], "image kind");
        im.width = GetU32(args[1], "width");
        im.height = GetU32(args[2], "height");
        // Operands 3 to 5 fill the three data blocks in turn; blocks that are not given stay
        // empty. NeedArgs has limited the count to six, which keeps k - 3 within the array.
        for (size_t k = 3; k < args.size(); k++)
            im.data[k - 3] = bytes(args[k]);
        // Shapes and images share one item numbering. The list is padded with -1 for the items so
        // far, then gets this image's index, and an empty shape takes the slot. After two shapes
        // the list becomes -1, -1, 0 and the image is item 2.
        sp.swfImageItems.resize(sp.vectorShapes.size(), -1);
        sp.swfImageItems.push_back((int32_t)sp.swfImages.size());
        sp.swfImages.push_back(std::move(im));
        sp.vectorShapes.emplace_back();
        return;
    }
    if (d == ".swfbitmap" || d == ".vbitmap")
    {
        // .swfbitmap ENTRY: the next item of the last kind-1 sprite is a bitmap, the sprite's frame entry ENTRY.
        // .vbitmap WORD ITEM F0..F5 X Y X Y X Y...: a mesh of the last shape filled with bitmap item ITEM.
        if (sprites.empty() || sprites.back().empty || sprites.back().kind != 1 || sprites.back().form != 2)
            Err(d + " follows a kind=1 .spriteasset");
        CSpriteDef& sp = sprites.back();
        if (d == ".swfbitmap")
        {
            NeedArgs(d, args, 1, 1);
            // The same padding as for .swfimage: the entry must land at this item's position, and
            // the empty shape added below keeps later items aligned.
            sp.swfBitmapEntries.resize(sp.vectorShapes.size(), -1);
            sp.swfBitmapEntries.push_back((int32_t)GetInt(args[0], 0, INT32_MAX, INT32_MAX, "entry"));
            sp.vectorShapes.emplace_back();
            return;
        }
        if (sp.vectorShapes.empty()) Err(".vbitmap follows a .vshape");
        // Eight leading operands, then x and y of three points, which is six numbers per triangle.
        // One triangle makes 14 operands, two make 20.
        if (args.size() < 14 || (args.size() - 8) % 6 != 0)
            Err(".vbitmap takes a word, an item, six transform values and three points per triangle");
        CVectorMeshDef m;
        m.gradientWord = (int32_t)GetInt(args[0], INT32_MIN, INT32_MAX, UINT32_MAX, "bitmap word");
        m.bitmapItem = (int32_t)GetInt(args[1], 0, INT32_MAX, INT32_MAX, "bitmap item");
        for (int i = 0; i < 6; i++)
            m.matrix[i] = GetFloat(args[(size_t)(2 + i)], "bitmap transform");
        for (size_t k = 8; k < args.size(); k++)
            m.points.push_back(GetFloat(args[k], "point"));
        sp.vectorShapes.back().push_back(std::move(m));
        return;
    }
    if (d == ".swfframe" || d == ".swfobject")
    {
        // .swfframe: a new frame of the last kind-1 sprite.
        // .swfobject ITEM DEPTH CLIPDEPTH [matrix=M0:..:M5] [mul=R:G:B:A] [add=R:G:B:A]: an object of it.
        if (sprites.empty() || sprites.back().empty || sprites.back().kind != 1 || sprites.back().form != 2)
            Err(d + " follows a kind=1 .spriteasset");
        CSpriteDef& sp = sprites.back();
        if (d == ".swfframe")
        {
            NeedArgs(d, args, 0, 0);
            sp.swfFrames.emplace_back();
            return;
        }
        if (sp.swfFrames.empty()) Err(".swfobject follows a .swfframe");
        if (args.size() < 3) Err(".swfobject takes an item, a depth and a clip depth");
        CSwfObjectDef o;
        o.item = (int32_t)GetInt(args[0], INT32_MIN, INT32_MAX, UINT32_MAX, "item");
        o.depth = (int32_t)GetInt(args[1], INT32_MIN, INT32_MAX, UINT32_MAX, "depth");
        o.clipDepth = (int32_t)GetInt(args[2], INT32_MIN, INT32_MAX, UINT32_MAX, "clip depth");
        for (size_t i = 3; i < args.size(); i++)
        {
            const std::string& t = args[i].text;
            const size_t eq = t.find('=');
            if (eq == std::string::npos) Err(".swfobject: options are matrix=, mul= and add=");
            const std::string key = t.substr(0, eq);
            std::vector<std::string> parts;
            std::stringstream ss(t.substr(eq + 1));
            // The values share one token, joined by colons, because spaces and commas separate
            // tokens. matrix=1:0:5:0:1:7 gives six parts, which moves the item by x 5 and y 7. A
            // wrong number of parts ends in the error further down.
            for (std::string part; std::getline(ss, part, ':');)
                parts.push_back(part);
            if (key == "matrix" && parts.size() == 6)
                for (size_t k = 0; k < 6; k++)
                    o.matrix[k] = GetFloat(Tok{parts[k]}, "matrix value");
            else if ((key == "mul" || key == "add") && parts.size() == 4)
                for (size_t k = 0; k < 4; k++)
                    (key == "mul" ? o.mul : o.add)[k] =
                        (int32_t)GetInt(Tok{parts[k]}, INT32_MIN, INT32_MAX, UINT32_MAX, "colour transform value");
            else
                Err(".swfobject: matrix= takes six values, mul= and add= four");
        }
        sp.swfFrames.back().push_back(o);
        return;
    }
    if (d == ".vgradient")
    {
        // .vgradient KIND WORD F0..F5 STOPS (POS COLOUR)... X Y X Y X Y...: a gradient-filled mesh.
        if (sprites.empty() || sprites.back().empty || (sprites.back().kind != 3 && sprites.back().kind != 1) ||
            sprites.back().form != 2)
            Err(d + " follows a kind=1 or kind=3 .spriteasset");
        CSpriteDef& sp = sprites.back();
        if (sp.vectorShapes.empty()) Err(".vgradient follows a .vshape");
        if (args.size() < 9) Err(".vgradient takes a kind, a word, six transform values and a stop count");
        CVectorMeshDef m;
        m.gradientKind = (int32_t)GetInt(args[0], 0, INT32_MAX, INT32_MAX, "gradient kind");
        m.gradientWord = (int32_t)GetInt(args[1], -1, INT32_MAX, INT32_MAX, "gradient word");
        for (int i = 0; i < 6; i++)
            m.matrix[i] = GetFloat(args[(size_t)(2 + i)], "gradient transform");
        // The operands are kind, word, six transform values, the stop count, two operands per stop
        // and then the points. With 2 stops the points start at 9 + 4 = 13, and a single triangle
        // makes 19 operands in total.
        const size_t stops = (size_t)GetInt(args[8], 0, 256, 256, "stop count");
        size_t at = 9;
        if (args.size() < at + 2 * stops) Err(".vgradient lists fewer stops than its count");
        for (size_t i = 0; i < 2 * stops; i++, at++)
            m.stops.push_back((uint32_t)GetInt(args[at], INT32_MIN, INT32_MAX, UINT32_MAX, "stop"));
        // The earlier test has made sure that args.size() is not below at, so this unsigned
        // subtraction cannot wrap. At least one triangle is required.
        if (args.size() - at < 6 || (args.size() - at) % 6 != 0) Err(".vgradient takes three points per triangle");
        for (; at < args.size(); at++)
            m.points.push_back(GetFloat(args[at], "point"));
        sp.vectorShapes.back().push_back(std::move(m));
        return;
    }
    if (d == ".vshape" || d == ".vfill")
    {
        // .vshape: a new shape (and frame) of the last kind-3 sprite.
        // .vfill COLOUR X Y X Y X Y...: a solid-filled mesh of that shape, a triangle per three points.
        if (sprites.empty() || sprites.back().empty || (sprites.back().kind != 3 && sprites.back().kind != 1) ||
            sprites.back().form != 2)
            Err(d + " follows a kind=1 or kind=3 .spriteasset");
        CSpriteDef& sp = sprites.back();
        if (d == ".vshape")
        {
            NeedArgs(d, args, 0, 0);
            sp.vectorShapes.emplace_back();
            return;
        }
        if (sp.vectorShapes.empty()) Err(".vfill follows a .vshape");
        CVectorMeshDef m;
        std::vector<Tok> points(args);
        // The optional fringe= stands last and is removed from a copy first, so that the count
        // check sees the colour and six numbers per triangle: 7, 13, 19 and so on.
        if (!points.empty() && points.back().text.rfind("fringe=", 0) == 0)
        {
            m.fringe = GetFloat(Tok{points.back().text.substr(7)}, "fringe");
            points.pop_back();
        }
        if (points.size() < 7 || (points.size() - 1) % 6 != 0) Err(".vfill takes a colour and three points per triangle");
        m.colour = (uint32_t)GetInt(args[0], INT32_MIN, INT32_MAX, UINT32_MAX, "fill colour");
        for (size_t k = 1; k < points.size(); k++)
            m.points.push_back(GetFloat(points[k], "point"));
        sp.vectorShapes.back().push_back(std::move(m));
        return;
    }
    if (d == ".nineslice")
    {
        // .nineslice LEFT TOP RIGHT BOTTOM ENABLED MODE0..MODE4: the last sprite's block.
        NeedArgs(d, args, 10, 10);
        if (sprites.empty() || sprites.back().empty) Err(".nineslice follows a .spriteasset");
        CSpriteDef& sp = sprites.back();
        if (sp.form != 2) Err(".nineslice needs the extended header form");
        for (int i = 0; i < 10; i++)
            sp.nineSlice[i] = (int32_t)GetInt(args[(size_t)i], INT32_MIN, INT32_MAX, UINT32_MAX, "nine-slice value");
        sp.hasNineSlice = true;
        // The nine-slice offset exists from header version 3 on, so a lower version is raised here
        // while a higher one given on the .spriteasset line is kept. As .spritesequence raises in
        // the same way, the two lines may come in either order.
        sp.version = std::max(sp.version, 3);
        return;
    }
    if (d == ".spritesequence")
    {
        // .spritesequence NAME: the last sprite's sequence block is the `.sequence NAME sprite`.
        NeedArgs(d, args, 1, 1);
        if (sprites.empty() || sprites.back().empty) Err(".spritesequence follows a .spriteasset");
        CSpriteDef& sp = sprites.back();
        if (sp.form != 2) Err(".spritesequence needs the extended header form");
        // Stores a label and not a position, as the sequence may be declared later. The offset is
        // filled in when the archive is built, provided that the sequence's block carries this
        // very label.
        sp.sequenceLabel = "seqblk_" + args[0].text;
        sp.version = std::max(sp.version, 2);
        return;
    }
    // .spriteasset "NAME" [FRAME...] [key=value...] | .spriteasset empty
    CSpriteDef sp;
    if (args.size() == 1 && !args[0].quoted && args[0].text == "empty")
    {
        sp.empty = true;
        sprites.push_back(sp);
        return;
    }
    if (args.empty()) Err(".spriteasset takes a quoted name or empty");
    sp.name = Quoted(d, args[0]);
    CTextureSet& set = m_w.Textures();
    size_t i = 1;
    // The leading operands are the frames: quoted ones are image files, bare ones are page entry
    // indices. The first bare operand with an '=' ends the list and starts the options, while a
    // quoted file name may contain one.
    for (; i < args.size() && (args[i].quoted || args[i].text.find('=') == std::string::npos); i++)
    {
        if (args[i].quoted)
        {
            // A frame image of its own: a texture and an entry covering it.
            CTexturePageDef page;
            page.data = ReadTextureFile(args[i].text);
            if (!Texture_FileSize(page.data, &page.width, &page.height))
                Err(".spriteasset: the size of '" + args[i].text + "' is not known (RAW and PNG frames)");
            CPageEntryDef e;
            // The page is appended just below, so the present size is its index. Page, entry and
            // frame are added together to keep the three in step.
            e.texture = (int16_t)set.pages.size();
            e.w = e.cropWidth = e.frameWidth = (int16_t)page.width;
            e.h = e.cropHeight = e.frameHeight = (int16_t)page.height;
            set.pages.push_back(std::move(page));
            set.entries.push_back(e);
            sp.frames.push_back((int32_t)set.entries.size() - 1);
            continue;
        }
        const int32_t e = (int32_t)GetInt(args[i], -1, INT32_MAX, 0, "page entry index");
        if (e >= (int32_t)set.entries.size()) Err(".spriteasset: page entry " + args[i].text + " is not defined (yet)");
        sp.frames.push_back(e);
    }
    auto kv = KeyValues(d, args, i,
                        {"width", "height", "frames", "xorigin", "yorigin", "bbox", "left", "top", "right", "bottom",
                         "collision", "masks", "separate", "tolerance", "form", "version", "kind", "speed",
                         "speedtype", "transparent", "smooth", "preload", "skeleton", "atlas", "skelversion",
                         "vecversion"});
    auto i32 = [&](const char* key, int32_t fallback) {
        return kv.count(key) ? (int32_t)GetInt(kv[key], INT32_MIN, INT32_MAX, UINT32_MAX, key) : fallback;
    };
    // A word counts by its place in the list: for bbox auto is 0, full is 1 and manual is 2. Other
    // text must be an integer and is passed on as it is, so callers that need a limit, such as
    // form and masks, test it themselves.
    auto word = [&](const char* key, std::initializer_list<const char*> names, int32_t fallback) {
        if (!kv.count(key)) return fallback;
        int32_t n = 0;
        for (const char* name : names)
        {
            if (kv[key].text == name) return n;
            n++;
        }
        return (int32_t)GetInt(kv[key], INT32_MIN, INT32_MAX, UINT32_MAX, key);
    };
    if (kv.count("frames"))
    {
        // Without listed frames this makes N frames that have no image (-1). With listed frames it
        // can do no more than confirm their number.
        const uint32_t n = GetU32(kv["frames"], "frame count");
        if (!sp.frames.empty() && n != sp.frames.size()) Err(".spriteasset: frames= differs from the frames listed");
        sp.frames.resize(n, -1);
    }
    // The first frame's page entry supplies the default size. The pointer stays valid because no
    // entry is added between here and its last use; code that adds one in between would have to
    // look it up again.
    const CPageEntryDef* first = !sp.frames.empty() && sp.frames[0] >= 0 ? &set.entries[(size_t)sp.frames[0]] : nullptr;
    if (!first && (!kv.count("width") || !kv.count("height")))
        Err(".spriteasset: give width=N height=N when the first frame has no image");
    sp.width = i32("width", first ? first->frameWidth : 1);
    sp.height = i32("height", first ? first->frameHeight : 1);
    sp.xorigin = i32("xorigin", 0);
    sp.yorigin = i32("yorigin", 0);
    sp.bboxMode = word("bbox", {"auto", "full", "manual"}, 0);
    sp.left = i32("left", 0);
    sp.top = i32("top", 0);
    // The box edges are inclusive, so a sprite 16 pixels wide gets 15 as its default right edge.
    sp.right = i32("right", sp.width - 1);
    sp.bottom = i32("bottom", sp.height - 1);
    sp.collisionKind = word("collision", {"rect", "precise", "rotated"}, 1);
    sp.form = word("form", {"count", "short", "ext"}, 2);
    if (sp.form < 0 || sp.form > 2) Err(".spriteasset: form is count, short or ext");
    sp.version = i32("version", 1);
    sp.kind = i32("kind", 0);
    if (kv.count("speed")) sp.speed = GetFloat(kv["speed"], "speed");
    sp.speedType = i32("speedtype", 0);
    sp.transparent = (uint32_t)i32("transparent", 1);
    sp.smooth = (uint32_t)i32("smooth", 0);
    sp.preload = (uint32_t)i32("preload", 1);
    SpriteAssetOptions o;
    o.tolerance = (uint32_t)i32("tolerance", 0);
    o.separate = i32("separate", 1) != 0;
    const int32_t masks = word("masks", {"auto", "pixels", "solid", "none"}, 0);
    if (masks < 0 || masks > 3) Err(".spriteasset: masks is auto, pixels, solid or none");
    o.masks = (SpriteMaskSource)masks;
    // Only precise sprites carry masks unless asked for.
    if (sp.collisionKind != 1 && !kv.count("masks")) o.masks = SpriteMaskSource::None;
    if (sp.kind == 1 && sp.form == 2)
    {
        // SWF items follow as .vshape (with .vfill / .vgradient) lines, frames as .swfframe and .swfobject.
        sp.vectorVersion = i32("vecversion", 8);
        sprites.push_back(std::move(sp));
        return;
    }
    if (sp.kind == 3 && sp.form == 2)
    {
        // Vector shapes follow as .vshape and .vfill lines; the payload stores their masks (none).
        sp.vectorVersion = i32("vecversion", 4);
        sprites.push_back(std::move(sp));
        return;
    }
    if (sp.kind == 2)
    {
        // A skeleton: its frames are the atlas pages, drawn by their entries.
        // Without its files the payload carries empty texts (a sprite that has no skeleton).
        if (kv.count("skeleton")) sp.skeletonJson = ReadTextureFile(kv["skeleton"].text);
        if (kv.count("atlas")) sp.skeletonAtlas = ReadTextureFile(kv["atlas"].text);
        sp.skeletonVersion = i32("skelversion", 3);
        // One size per atlas page, taken from its page entry, and (0, 0) for a frame without one.
        // The list therefore always has as many elements as there are frames.
        for (int32_t e : sp.frames)
            sp.skeletonPages.push_back(e >= 0 ? std::make_pair((int32_t)set.entries[(size_t)e].w, (int32_t)set.entries[(size_t)e].h)
                                              : std::make_pair(0, 0));
        if (sp.skeletonVersion < 2)
        {
            if (sp.frames.empty() || sp.frames[0] < 0) Err(".spriteasset: skelversion 0 and 1 embed the first page's image");
            // Reached in three steps: the first frame gives the page entry, the entry gives the
            // texture page, and the page holds the file's bytes.
            sp.skeletonImage = set.pages[(size_t)set.entries[(size_t)sp.frames[0]].texture].data;
        }
        sprites.push_back(std::move(sp));
        return;
    }
    std::string error;
    // Takes the sprite as read, the texture set and the mask options. The sprite joins the list
    // only when this succeeds, since Err leaves the function.
    if (!SpriteAsset_Complete(sp, set, o, &error)) Err(error);
    sprites.push_back(std::move(sp));
}

void CAssembler::FontDirective(const std::string& d, const std::vector<Tok>& args)
{
    std::vector<CFontDef>& fonts = m_w.Fonts();
    auto i16 = [](const Tok& t, const char* what) { return (int16_t)GetInt(t, -32768, 32767, 0xFFFF, what); };
    if (d == ".glyph")
    {
        // .glyph CHAR X Y W H SHIFT OFFSET [YOFFSET] [kern=PREV:AMOUNT...]: a glyph of the last font.
        if (fonts.empty() || fonts.back().empty) Err(".glyph follows a .fontasset");
        if (args.size() < 7) Err(".glyph takes a character, x, y, width, height, shift and offset");
        CFontGlyphDef g;
        // A quoted character has to be a single byte, and the step through uint8_t keeps it from
        // being sign-extended. Other characters are given by number up to 65535, of which the 16
        // bits are stored: 65535 is kept as -1.
        if (args[0].quoted)
        {
            if (args[0].text.size() != 1) Err(".glyph: a quoted character is one ASCII letter");
            g.character = (int16_t)(uint8_t)args[0].text[0];
        }
        else
            g.character = (int16_t)GetInt(args[0], 0, 65535, 0xFFFF, "character");
        // The order of the pointers is the order of the operands after the character.
        int16_t* fields[] = {&g.x, &g.y, &g.w, &g.h, &g.shift, &g.offset};
        for (size_t i = 0; i < 6; i++)
            *fields[i] = i16(args[i + 1], "glyph value");
        size_t i = 7;
        // The eighth operand is the y offset unless it already starts a kerning pair, so the
        // offset can be left out before kern=.
        if (i < args.size() && args[i].text.rfind("kern=", 0) != 0) g.yoffset = i16(args[i++], "y offset");
        for (; i < args.size(); i++)
        {
            const std::string& t = args[i].text;
            const size_t colon = t.find(':');
            if (args[i].quoted || t.rfind("kern=", 0) != 0 || colon == std::string::npos)
                Err(".glyph: kerning is kern=PREVIOUS:AMOUNT, got '" + t + "'");
            // For kern=65:-2 the five characters of "kern=" are skipped and the rest is cut at the
            // colon: previous character 65, amount -2.
            g.kerning.emplace_back(i16(Tok{t.substr(5, colon - 5)}, "previous character"),
                                   i16(Tok{t.substr(colon + 1)}, "kerning amount"));
        }
        // Puts the pairs in ascending order of the previous character, and then of the amount,
        // however they were written.
        std::sort(g.kerning.begin(), g.kerning.end());
        fonts.back().glyphs.push_back(std::move(g));
        return;
    }
    // .fontasset "NAME" ENTRY [key=value...] | .fontasset empty
    CFontDef f;
    if (args.size() == 1 && !args[0].quoted && args[0].text == "empty")
    {
        f.empty = true;
        fonts.push_back(f);
        return;
    }
    if (args.size() < 2) Err(".fontasset takes a quoted name and a page entry, or empty");
    f.name = Quoted(d, args[0]);
    f.entry = (int32_t)GetInt(args[1], -1, INT32_MAX, 0, "page entry index");
    // Checked at once, because page entries are known by position alone and must be declared
    // before the font that uses them.
    if (f.entry >= (int32_t)m_w.Textures().entries.size())
        Err(".fontasset: page entry " + args[1].text + " is not defined (yet)");
    // face="A name" comes as the key and a quoted text: joined into one operand.
    std::vector<Tok> ops;
    for (size_t i = 0; i < args.size(); i++)
        if (i + 1 < args.size() && !args[i].quoted && args[i].text == "face=" && args[i + 1].quoted)
            ops.push_back(Tok{"face=" + args[++i].text});
        else
            ops.push_back(args[i]);
    auto kv = KeyValues(d, ops, 2,
                        {"face", "size", "bold", "italic", "first", "last", "charset", "antialias", "xscale",
                         "yscale", "ascenderoffset", "ascender", "spread", "lineheight"});
    auto i32 = [&](const char* key, int32_t fallback) {
        return kv.count(key) ? (int32_t)GetInt(kv[key], INT32_MIN, INT32_MAX, UINT32_MAX, key) : fallback;
    };
    f.face = kv.count("face") ? kv["face"].text : f.name;
    if (kv.count("size")) f.size = GetFloat(kv["size"], "size");
    f.bold = (uint32_t)i32("bold", 0);
    f.italic = (uint32_t)i32("italic", 0);
    f.first = (uint32_t)i32("first", 32);
    f.last = (uint32_t)i32("last", 127);
    f.charset = (uint32_t)i32("charset", 0);
    f.antialias = (uint32_t)i32("antialias", 0);
    if (kv.count("xscale")) f.xScale = GetFloat(kv["xscale"], "x scale");
    if (kv.count("yscale")) f.yScale = GetFloat(kv["yscale"], "y scale");
    f.ascenderOffset = i32("ascenderoffset", 0);
    f.ascender = i32("ascender", 0);
    f.spread = i32("spread", 0);
    f.lineHeight = i32("lineheight", 0);
    fonts.push_back(std::move(f));
}

// Takes the directives outside .code and .chunk. The order of the tests settles who owns a word:
// the UI layers are asked first, then the sequence assets unless a room or an object is open, then
// the open object or room, and last come the file-level directives below.
void CAssembler::HeaderDirective(const std::string& d, const std::vector<Tok>& args)
{
    CGen8Fields& h = m_w.Header();
    if (m_uiLayers.Takes(d))
    {
        std::vector<std::string> texts;
        for (const Tok& t : args)
            texts.push_back(t.text);
        // An empty text means success. For a mistake, Err hands the text to Run, which puts the
        // current place in front.
        const std::string error = m_uiLayers.Directive(d, texts, Where());
        if (!error.empty()) Err(error);
        return;
    }
    // Inside a room, .sequence is a layer's sequence element, not a sequence asset.
    if (!m_inRoom && !m_inObject && m_sequenceAssets.Takes(d))
    {
        std::vector<std::string> texts;
        for (const Tok& t : args)
            texts.push_back(t.text);
        const std::string error = m_sequenceAssets.Directive(d, texts, Where());
        if (!error.empty()) Err(error);
        return;
    }
    if (m_inObject)
    {
        ObjectDirective(d, args);
        return;
    }
    if (m_inRoom)
    {
        RoomDirective(d, args);
        return;
    }
    if (d == ".verify")
    {
        // Code meant to be refused (tests of the verifier, the fuzzers) opts out.
        NeedArgs(d, args, 1, 1);
        const std::string v = Lower(args[0].text);
        if (v != "on" && v != "off") Err(".verify takes on or off");
        // Holds from here on, in later sources too, until the next .verify. Code blocks, room
        // instances and .rooms take a copy of the value, so one source can mix checked and
        // unchecked parts.
        m_verify = v == "on";
        return;
    }
    if (d == ".emptyroom")
    {
        NeedArgs(d, args, 0, 0);
        PendingRoom r;
        // Uses up a room index without a record; WriteRoomTable gives the slot an offset of 0 and
        // Lookup finds no name in it.
        r.empty = true;
        r.where = Where();
        m_rooms.push_back(r);
        return;
    }
    if (d == ".room")
    {
        if (args.empty()) Err(".room needs a name");
        PendingRoom r;
        r.name = args[0].text;
        r.where = Where();
        for (size_t i = 1; i < args.size(); ++i)
        {
            const std::string& t = args[i].text;
            const size_t eq = t.find('=');
            if (eq == std::string::npos) Err("expected key=value in .room, got '" + t + "'");
            const std::string key = t.substr(0, eq), val = t.substr(eq + 1);
            char* end = nullptr;
            const double v = strtod(val.c_str(), &end);
            const bool number = !val.empty() && !*end;
            // caption and code are tested before the number check because their values are texts.
            // Further down, views, showcolour and noclear set or clear bits 0, 1 and 2 of flags,
            // so views=1 noclear=1 gives 5.
            if (key == "caption") r.caption = val, r.hasCaption = true;
            else if (key == "code") r.code = val;
            else if (!number) Err("'" + key + "' takes a number");
            else if (key == "width") r.width = (int32_t)v;
            else if (key == "height") r.height = (int32_t)v;
            else if (key == "speed") r.speed = (int32_t)v;
            else if (key == "persistent") r.persistent = (uint32_t)v;
            else if (key == "views") r.flags = (r.flags & ~1u) | (v != 0 ? 1u : 0u);
            else if (key == "showcolour") r.flags = (r.flags & ~2u) | (v != 0 ? 2u : 0u);
            else if (key == "noclear") r.flags = (r.flags & ~4u) | (v != 0 ? 4u : 0u);
            else if (key == "version") r.version = (int32_t)v;
            else if (key == "physics") r.physics = (uint32_t)v;
            else if (key == "gravityx") r.gravityX = (float)v;
            else if (key == "gravityy") r.gravityY = (float)v;
            else if (key == "ptm") r.pixelsToMetres = (float)v;
            else if (key == "backgrounds") r.backgrounds = (uint32_t)v;
            else if (key == "tiles") r.tiles = (uint32_t)v;
            else Err("unknown .room field '" + key + "'");
        }
        m_rooms.push_back(r);
        m_inRoom = true;
        return;
    }
    if (d == ".object")
    {
        if (args.empty()) Err(".object needs a name");
        PendingObject o;
        o.name = args[0].text;
        o.where = Where();
        for (size_t i = 1; i < args.size(); ++i)
        {
            const std::string& t = args[i].text;
            const size_t eq = t.find('=');
            if (eq == std::string::npos) Err("expected key=value in .object, got '" + t + "'");
            const std::string key = t.substr(0, eq), val = t.substr(eq + 1);
            char* end = nullptr;
            // Base 0 accepts decimal, 0x hex and octal with a leading zero. The value is read both
            // as an integer and as a float here, and the key then decides which of the two
            // readings must have succeeded.
            long v = strtol(val.c_str(), &end, 0);
            bool number = !val.empty() && !*end;
            char* fend = nullptr;
            const float f = strtof(val.c_str(), &fend);
            const bool real = !val.empty() && !*fend;
            if (key == "points")
            {
                // x:y:x:y...: the physics shape's vertices in pixels.
                for (size_t at = 0; at < val.size();)
                {
                    // The separator is a colon; min() turns a missing one into the end of the
                    // text, so the last number needs none behind it. 0:0:32:0 gives four values,
                    // that is two points.
                    const size_t comma = std::min(val.find(':', at), val.size());
                    const std::string item = val.substr(at, comma - at);
                    char* pend = nullptr;
                    const float p = strtof(item.c_str(), &pend);
                    if (item.empty() || *pend) Err("points= takes numbers separated by colons");
                    o.points.push_back(p);
                    at = comma + 1;
                }
                if (o.points.size() % 2) Err("points= takes x:y pairs");
                continue;
            }
            // Picks the float field that belongs to the key, so that the physics factors share one
            // check. A null pointer means that the key is something else and is handled below.
            float* physicsReal = key == "density"          ? &o.density
                                 : key == "restitution"    ? &o.restitution
                                 : key == "friction"       ? &o.friction
                                 : key == "lineardamping"  ? &o.linearDamping
                                 : key == "angulardamping" ? &o.angularDamping
                                                           : nullptr;
            if (physicsReal)
            {
                if (!real) Err("'" + key + "' takes a number");
                *physicsReal = f;
                continue;
            }
            if (key == "parent") o.parent = val;
            else if (key == "sprite" || key == "mask")
            {
                // The index this object will have once it is pushed after the loop. The setter
                // writes there and not into the local o.
                const size_t at = m_objects.size();
                const bool sprite = key == "sprite";
                NumberOrName(val, kNameSprite, sprite ? "sprite" : "mask", sprite ? &o.sprite : &o.mask,
                             [this, at, sprite](int64_t n)
                             { (sprite ? m_objects[at].sprite : m_objects[at].mask) = (int32_t)n; });
            }
            else if (!number) Err("'" + key + "' takes a number");
            else if (key == "depth") o.depth = (int32_t)v;
            else if (key == "visible") o.visible = (uint32_t)v;
            else if (key == "solid") o.solid = (uint32_t)v;
            else if (key == "persistent") o.persistent = (uint32_t)v;
            else if (key == "managed") o.managed = (uint32_t)v;
            else if (key == "physics") o.physics = (uint32_t)v;
            else if (key == "shape") o.shape = (int32_t)v;
            else if (key == "group") o.group = (int32_t)v;
            else if (key == "sensor") o.sensor = (uint32_t)v;
            else if (key == "awake") o.awake = (uint32_t)v;
            else if (key == "kinematic") o.kinematic = (uint32_t)v;
            else Err("unknown .object field '" + key + "'");
        }
        m_objects.push_back(o);
        m_inObject = true;
        return;
    }
    if (d == ".code")
        BeginCode(args);
    else if (d == ".chunk")
    {
        NeedArgs(d, args, 1, 2);
        if (args[0].text.size() != 4) Err("a chunk tag has four letters");
        m_chunkTag = args[0].text;
        m_chunkPad = true;
        if (args.size() == 2)
        {
            if (Lower(args[1].text) != "nopad") Err(".chunk TAG takes only the option nopad");
            m_chunkPad = false;
        }
        m_inChunk = true;
        m_chunk = CChunkData{};
        m_openedAt = Where();
    }
    else if (d == ".version")
    {
        NeedArgs(d, args, 1, 1);
        h.version = (uint8_t)GetInt(args[0], 1, 255, 0xFF, "version");
    }
    else if (d == ".game")
    {
        NeedArgs(d, args, 1, 1);
        h.name = Quoted(d, args[0]);
    }
    else if (d == ".display")
    {
        NeedArgs(d, args, 1, 1);
        h.displayName = Quoted(d, args[0]);
    }
    else if (d == ".config")
    {
        NeedArgs(d, args, 1, 1);
        h.configName = Quoted(d, args[0]);
    }
    else if (d == ".filename")
    {
        NeedArgs(d, args, 1, 1);
        h.fileName = Quoted(d, args[0]);
    }
    else if (d == ".debugger")
    {
        NeedArgs(d, args, 1, 1);
        const std::string v = Lower(args[0].text);
        if (v != "on" && v != "off") Err(".debugger takes on or off");
        // The header stores the opposite sense: on gives debuggerDisabled 0.
        h.debuggerDisabled = v == "on" ? 0 : 1;
    }
    else if (d == ".instancenames")
    {
        std::vector<std::string> names;
        for (const Tok& t : args) names.push_back(t.text);
        m_w.SetInstanceNames(std::move(names));
    }
    else if (d == ".debugport")
    {
        NeedArgs(d, args, 1, 1);
        h.debuggerPort = (uint32_t)GetInt(args[0], 0, 65535, 0xFFFF, "port");
    }
    else if (d == ".gameid")
    {
        NeedArgs(d, args, 1, 1);
        h.gameId = GetU32(args[0], "game id");
    }
    else if (d == ".guid")
    {
        NeedArgs(d, args, 1, 1);
        // Dashes are dropped wherever they stand. The 32 digits then fill the bytes in the order
        // written, so the first pair becomes guid[0].
        std::string hex;
        for (char c : args[0].text)
            if (c != '-') hex += c;
        if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            Err(".guid takes 32 hex digits (dashes allowed)");
        for (int i = 0; i < 16; i++)
            h.guid[i] = (uint8_t)strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16);
    }
    else if (d == ".speed")
    {
        NeedArgs(d, args, 1, 1);
        const float f = GetFloat(args[0], "speed");
        if (!std::isfinite(f)) Err(".speed must be finite");
        h.gameSpeed = f;
    }
    else if (d == ".window")
    {
        NeedArgs(d, args, 2, 2);
        h.windowWidth = GetU32(args[0], "width");
        h.windowHeight = GetU32(args[1], "height");
    }
    else if (d == ".infoflags")
    {
        NeedArgs(d, args, 1, 1);
        h.infoFlags = GetU32(args[0], "info flags");
    }
    else if (d == ".lastid")
    {
        NeedArgs(d, args, 1, 1);
        h.lastInstanceId = GetU32(args[0], "instance id");
    }
    else if (d == ".lasttile")
    {
        NeedArgs(d, args, 1, 1);
        h.lastTileId = GetU32(args[0], "tile id");
    }
    else if (d == ".featuremask")
    {
        NeedArgs(d, args, 1, 1);
        // A decimal number can go up to INT64_MAX; a mask that uses bit 63 has to be written in
        // hexadecimal.
        h.featureMask = GetInt(args[0], 0, INT64_MAX, UINT64_MAX, "feature mask");
    }
    else if (d == ".word104")
    {
        NeedArgs(d, args, 1, 1);
        h.word104 = GetInt(args[0], 0, INT64_MAX, UINT64_MAX, "value");
    }
    else if (d == ".word120")
    {
        NeedArgs(d, args, 1, 1);
        h.word120 = GetU32(args[0], "value");
    }
    else if (d == ".rooms")
    {
        h.roomOrder.clear();
        for (const Tok& t : args)
        {
            const size_t at = h.roomOrder.size();
            // A placeholder that gives the deferred setter a slot to fill. When the operand is no
            // name, the number replaces it at once.
            h.roomOrder.push_back(0);
            if (!DeferName(t.text, kNameRoom, [this, at](int64_t n) { m_w.Header().roomOrder[at] = (uint32_t)n; }))
                h.roomOrder[at] = GetU32(t, "room index");
        }
        m_roomOrderWhere = Where();
        m_roomOrderVerify = m_verify;
    }
    else if (d == ".headertag")
    {
        NeedArgs(d, args, 1, 1);
        if (args[0].text != "GEN8" && args[0].text != "GEN7" && args[0].text != "GENL")
            Err(".headertag takes GEN8, GEN7 or GENL");
        h.tag = args[0].text;
    }
    else if (d == ".script")
    {
        NeedArgs(d, args, 1, 3);
        // A trailing "constructor" marks the script as one (only `new` may call it).
        bool constructor = args.size() > 1 && args.back().text == "constructor";
        // The operands without the trailing mark. One means that the script and its code entry
        // share a name, two that the entry is named separately. With a single operand constructor
        // is not a mark, so a script may bear that name.
        const size_t named = args.size() - (constructor ? 1 : 0);
        if (named > 2) Err(".script takes NAME [CODE] [constructor]");
        m_explicitScripts = true;
        m_scripts.push_back({args[0].text, named > 1 ? args[1].text : args[0].text});
        // Has to be pushed together with the m_scripts entry, because WriteScriptTable pairs the
        // two vectors by index.
        m_scriptIsConstructor.push_back(constructor);
    }
    else if (d == ".glob")
    {
        NeedArgs(d, args, 1, 1);
        m_globs.push_back({args[0].text, Where()});
    }
    else if (d == ".gameend")
    {
        NeedArgs(d, args, 1, 1);
        m_gameEnd.push_back({args[0].text, Where()});
    }
    else if (d == ".options")
    {
        // .options [bits=N] [colour=N] [layout=N] [marker=N]
        m_haveOptions = true;
        for (const Tok& t : args)
        {
            const size_t eq = t.text.find('=');
            const std::string key = eq == std::string::npos ? "" : t.text.substr(0, eq);
            const Tok v{eq == std::string::npos ? "" : t.text.substr(eq + 1)};
            if (key == "bits") m_optBits = GetInt(v, 0, INT64_MAX, UINT64_MAX, "option bits");
            else if (key == "colour")
            {
                int64_t c = 0;
                // The name of a constant is tried first, then a number.
                m_optColour = Names_Constant(v.text, &c) ? (uint32_t)c : GetU32(v, "colour");
            }
            else if (key == "layout") m_optLayout = GetU32(v, "layout");
            else if (key == "marker") m_optMarker = GetU32(v, "marker");
            else Err(".options takes bits=N colour=N layout=N marker=N");
        }
    }
    else if (d == ".constant")
    {
        NeedArgs(d, args, 2, 2);
        m_haveOptions = true;
        m_constants.push_back({Quoted(d, args[0]), Quoted(d, args[1])});
    }
    else if (d == ".langkeys")
    {
        for (const Tok& t : args) m_langKeys.push_back(Quoted(d, t));
    }
    else if (d == ".language")
    {
        if (args.size() < 2) Err(".language takes a name, a second name and one text per key");
        std::vector<std::string> lang;
        for (const Tok& t : args) lang.push_back(Quoted(d, t));
        // The expected length is two names plus a text for each key known so far: with 3 keys a
        // row has 5 texts. The keys must therefore be complete before the first .language.
        if (lang.size() != m_langKeys.size() + 2)
            Err(".language needs a name, a second name and one text per key of .langkeys (given before it)");
        m_languages.push_back(std::move(lang));
    }
    else if (d == ".feature")
    {
        for (const Tok& t : args) m_features.push_back(Quoted(d, t));
    }
    else if (d == ".assettags")
    {
        // .assettags KIND INDEX "TAG"... : the tags one asset carries from the start
        if (args.size() < 2) Err(".assettags takes an asset kind, an asset index and tag texts");
        // The kind by number or as its asset_* constant; the asset by index or by name.
        int64_t named = 0;
        // The constant's value is accepted only within 0..255, since the kind is stored in the top
        // byte of the reference. Other operands go to GetInt, which reports what it cannot read.
        const uint32_t kind = !args[0].quoted && Names_Constant(args[0].text, &named) && named >= 0 && named <= 255
                                  ? (uint32_t)named
                                  : (uint32_t)GetInt(args[0], 0, 255, 255, "asset kind");
        std::vector<std::string> tags;
        for (size_t i = 2; i < args.size(); i++) tags.push_back(Quoted(d, args[i]));
        // The record is stored first with the kind in its top byte. The index is then or-ed into
        // the low 24 bits, now for a number or at the end for a name: kind 1 with index 5 gives
        // 0x01000005.
        const size_t at = m_assetTags.size();
        m_assetTags.push_back({kind << 24, std::move(tags)});
        const uint32_t kinds = Names_KindOfAsset(kind);
        if (!kinds || !DeferName(args[1].text, kinds, [this, at](int64_t n)
                                 { m_assetTags[at].first |= (uint32_t)n & 0xFFFFFF; }))
            m_assetTags[at].first |= (uint32_t)GetInt(args[1], 0, 0xFFFFFF, 0xFFFFFF, "asset index");
        m_haveTags = true;
    }
    else if (d == ".tagsversion")
    {
        NeedArgs(d, args, 1, 1);
        m_tagsVersion = GetU32(args[0], "tags version");
        // The version line alone also causes a TAGS chunk to be written, with empty lists.
        m_haveTags = true;
    }
    else if (d == ".vari")
    {
        // A key that is not given stays -1, for which the writer keeps its computed count.
        int64_t c[3] = {-1, -1, -1};
        static const char* keys[3] = {"globals", "instances", "locals"};
        for (const Tok& t : args)
        {
            const size_t eq = t.text.find('=');
            int k = -1;
            for (int i = 0; i < 3; i++)
                if (eq != std::string::npos && t.text.substr(0, eq) == keys[i]) k = i;
            if (k < 0) Err(".vari takes globals=N instances=N locals=N");
            c[k] = GetU32(Tok{t.text.substr(eq + 1)}, keys[k]);
        }
        m_w.SetVariableCounts(c[0], c[1], c[2]);
    }
    else if (d == ".texture" || d == ".tpage" || d == ".texturegroup" || d == ".groupassets" || d == ".embedded")
        TextureDirective(d, args);
    else if (d == ".spriteasset" || d == ".nineslice" || d == ".spritesequence" || d == ".vshape" || d == ".vfill" ||
             d == ".vgradient" || d == ".swfframe" || d == ".swfobject" || d == ".swfbitmap" || d == ".vbitmap" ||
             d == ".swfimage" || d == ".swftables")
        SpriteDirective(d, args);
    else if (d == ".fontasset" || d == ".glyph")
        FontDirective(d, args);
    else if (d == ".tileset" || d == ".tileframes")
        TilesetDirective(d, args);
    else if (d == ".path" || d == ".pathpoint")
        PathDirective(d, args);
    else if (d == ".psemitter" || d == ".psystem")
    {
        // Quoted operands get their quotes back, so that the difference between a quoted text and
        // a bare word survives in a list of plain strings.
        std::vector<std::string> words;
        for (const Tok& a : args) words.push_back(a.quoted ? "\"" + a.text + "\"" : a.text);
        std::string error;
        if (!m_particles.Add(d, words, Where(), &error)) Err(error);
    }
    else if (d == ".shader")
    {
        if (args.size() < 3) Err(".shader takes a name, a vertex text, a fragment text and attribute names");
        ShaderDef s{args[0].text, Quoted(d, args[1]), Quoted(d, args[2]), {}};
        for (size_t i = 3; i < args.size(); i++) s.attributes.push_back(Quoted(d, args[i]));
        m_shaders.push_back(std::move(s));
    }
    else if (d == ".effectinfo")
    {
        NeedArgs(d, args, 2, 2);
        m_effectInfos.push_back({args[0].text, Quoted(d, args[1])});
    }
    else if (d == ".sound" || d == ".audiogroup")
    {
        std::vector<std::string> words;
        for (const Tok& a : args) words.push_back(a.quoted ? "\"" + a.text + "\"" : a.text);
        std::string error;
        if (!m_sounds.Add(d, words, m_file, &error)) Err(error);
    }
    else if (d == ".extension" || d == ".emptyextension" || d == ".extfile" || d == ".extfunction" ||
             d == ".extoption")
        ExtensionDirective(d, args);
    else if (d == ".end" || d == ".function" || d == ".source" || d == ".pos" || d == ".word")
        Err(d + " outside .code ... .end");
    else if (d == ".endchunk")
        Err(".endchunk without .chunk");
    else
        Err("unknown directive '" + d + "'");
}

// Appends data to the open chunk until .endchunk. A label names the present position in the
// payload; a .ptr in this or another chunk may refer to it, earlier or later in the sources,
// because the offset is filled in when the archive is built.
void CAssembler::ChunkLine(const std::vector<Tok>& toks)
{
    const Tok& first = toks[0];
    if (!first.quoted && first.text.size() > 1 && first.text.back() == ':')
    {
        if (toks.size() > 1) Err("a chunk label stands on its own line");
        m_chunk.Label(first.text.substr(0, first.text.size() - 1));
        return;
    }
    const std::string d = Lower(first.text);
    std::vector<Tok> args(toks.begin() + 1, toks.end());
    if (first.quoted || d.empty() || d[0] != '.')
        Err("data directive expected inside .chunk (.u8 .u16 .u32 .u64 .i8 .i16 .i32 .i64 .f32 .f64 .str "
            ".strindex .bytes .ptr .align .zeros .endchunk)");
    if (d == ".endchunk")
    {
        NeedArgs(d, args, 0, 0);
        m_w.AddChunk(m_chunkTag, std::move(m_chunk), m_chunkPad);
        // The move above leaves m_chunk without a specified content, so it is replaced before a
        // later .chunk can append to it.
        m_chunk = CChunkData{};
        m_inChunk = false;
        return;
    }
    // Refused because such a line would write nothing at all. A bare .bytes is allowed and stands
    // for an empty run of bytes.
    if (args.empty() && d != ".bytes") Err(d + " needs at least one value");
    // One directive may carry several values, which are converted by the same branch in turn: .u16
    // 1 2 3 writes six bytes. The signed forms share the unsigned writers, since GetInt returns
    // two's-complement bits.
    for (const Tok& t : args)
    {
        if (d == ".u8")
            m_chunk.U8((uint8_t)GetInt(t, 0, 255, 0xFF, "u8"));
        else if (d == ".i8")
            m_chunk.U8((uint8_t)GetInt(t, -128, 127, 0xFF, "i8"));
        else if (d == ".u16")
            m_chunk.U16((uint16_t)GetInt(t, 0, 65535, 0xFFFF, "u16"));
        else if (d == ".i16")
            m_chunk.U16((uint16_t)GetInt(t, -32768, 32767, 0xFFFF, "i16"));
        else if (d == ".u32")
            m_chunk.U32((uint32_t)GetInt(t, 0, UINT32_MAX, UINT32_MAX, "u32"));
        else if (d == ".i32")
            m_chunk.U32((uint32_t)GetInt(t, INT32_MIN, INT32_MAX, UINT32_MAX, "i32"));
        else if (d == ".u64")
            m_chunk.U64(GetInt(t, 0, INT64_MAX, UINT64_MAX, "u64"));
        else if (d == ".i64")
            m_chunk.U64(GetInt(t, INT64_MIN, INT64_MAX, UINT64_MAX, "i64"));
        else if (d == ".f32")
            m_chunk.F32(GetFloat(t, "f32"));
        else if (d == ".f64")
            m_chunk.F64(GetDouble(t, "f64"));
        else if (d == ".str")
            m_chunk.StringText(Quoted(d, t));
        else if (d == ".strindex")
            m_chunk.U32(m_w.StringIndex(Quoted(d, t)));
        else if (d == ".ptr")
        {
            if (t.quoted) Err(".ptr takes a label name");
            m_chunk.LabelOffset(t.text);
        }
        else if (d == ".align")
        {
            const uint64_t a = GetInt(t, 1, 4096, 0, "alignment");
            m_chunk.Align((size_t)a);
        }
        else if (d == ".zeros")
            m_chunk.Zeros((size_t)GetInt(t, 0, 1 << 24, 0, "count"));
        else if (d == ".bytes")
        {
            std::string hex = t.text;
            if (t.quoted || hex.size() % 2 ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Err(".bytes takes hex digit pairs, e.g. .bytes 00ff 1A");
            for (size_t i = 0; i < hex.size(); i += 2)
                m_chunk.U8((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
        }
        else
            Err("unknown data directive '" + d + "'");
    }
}

// =============================================================================
// [SECTION] code entries and debug information
// =============================================================================

CodeOptions CAssembler::Options(const std::vector<Tok>& args, size_t from)
{
    // Without locals= the count stays -1 and the writer derives it from the local names in use;
    // args and flags default to 0. The upper limits match the width of the fields: 13 bits for
    // args (8191) and three for flags (7).
    CodeOptions o;
    for (size_t i = from; i < args.size(); i++)
    {
        const std::string& s = args[i].text;
        const size_t eq = s.find('=');
        const std::string key = eq == std::string::npos ? s : s.substr(0, eq);
        if (args[i].quoted || eq == std::string::npos)
            Err("unexpected '" + s + "' (options are locals=N args=N flags=N)");
        const Tok value{s.substr(eq + 1)};
        if (key == "locals")
            o.locals = (int32_t)GetInt(value, 0, 65535, 0xFFFF, "locals");
        else if (key == "args")
            o.args = (uint32_t)GetInt(value, 0, 8191, 0x1FFF, "args");
        else if (key == "flags")
            o.flags = (uint32_t)GetInt(value, 0, 7, 7, "flags");
        else
            Err("unknown option '" + key + "' (locals=N args=N flags=N)");
    }
    return o;
}

std::string EntryName(const std::vector<Tok>& args, const char* d)
{
    // An '=' in the first operand means that the name was forgotten and an option stands in its
    // place, as in .code locals=2.
    if (args.empty() || args[0].text.empty() || args[0].text.find('=') != std::string::npos)
        Err(std::string(d) + " needs a name");
    return args[0].text;
}

// Opens a block with fresh bytecode and labels. The entry made here becomes m_entries[0], the
// owner of the bytecode; .function lines add further entries that share it.
void CAssembler::BeginCode(const std::vector<Tok>& args)
{
    PendingEntry e;
    e.name = EntryName(args, ".code");
    e.options = Options(args, 1);
    e.where = Where();
    // insert() tests and records the name in one step. Names of .function entries go into the same
    // set, so the two kinds cannot share a name either.
    if (!m_codeNames.insert(e.name).second) Err("code entry '" + e.name + "' defined twice");
    m_inCode = true;
    m_openedAt = e.where;
    m_code = CBytecode{};
    m_entries.clear();
    m_labels.clear();
    m_entries.push_back(std::move(e));
}

// An entry without a .source or .pos of its own gets its source file as its
// source text and a position per instruction at the start of its line, so that
// errors and the debugger name the .asm line.
void CAssembler::LinePositions(PendingEntry& e, const CBytecode& code, const std::string& file)
{
    // Debug information of its own wins: one .source or one .pos is enough to keep an entry from
    // getting the automatic one.
    if (e.hasSource || !e.positions.empty()) return;
    auto it = m_texts.find(file);
    if (it == m_texts.end()) return;
    const std::vector<uint32_t>& lineStarts = it->second.second;
    for (const CBytecode::Instruction& ins : code.Instructions())
    {
        // The place has the form file:line. A file name may contain colons itself, so the split is
        // made at the last one.
        const size_t colon = ins.where.rfind(':');
        if (colon == std::string::npos || ins.where.compare(0, colon, file) != 0) continue;
        const long line = strtol(ins.where.c_str() + colon + 1, nullptr, 10);
        // Source lines count from 1 and lineStarts from 0. Offsets are those of the shared
        // bytecode, so an entry made by .function gets positions for the instructions of the whole
        // block.
        if (line < 1 || (size_t)line > lineStarts.size()) continue;
        e.positions.push_back({ins.offset, lineStarts[(size_t)line - 1]});
    }
    if (e.positions.empty()) return;
    e.hasSource = true;
    e.source = it->second.first;
}

// A name that is no builtin must name a code entry, a script or an extension
// function by the end of the sources.
void CAssembler::UseFunction(const std::string& name)
{
    // With .verify off nothing is recorded, so a call to an unknown name is then not reported by
    // CheckCalledNames. Builtins are settled at once and need no later check.
    if (!m_verify || Check_FindBuiltin(name, nullptr, nullptr)) return;
    m_calledNames.push_back({name, Where()});
}

void CAssembler::CheckCalledNames()
{
    // Gathers what a call may name besides a builtin: code entries with their nested functions,
    // scripts under their script names, and extension functions. These can be declared after the
    // call or in a later source, which is why the check waits for the end.
    std::set<std::string> known(m_codeNames.begin(), m_codeNames.end());
    for (const auto& sc : m_scripts)
        known.insert(sc.first);
    for (const PendingExtension& x : m_extensions)
        for (const PendingExtFile& f : x.files)
            for (const PendingExtFunction& fn : f.functions)
                known.insert(fn.name);
    for (const auto& [name, where] : m_calledNames)
        if (!known.count(name))
            throw AsmError{where + ": unknown function '" + name +
                               "' (no builtin of the runner, code entry, script or extension function has that name)",
                           true};
}

// Closes the block after making sure that its labels were bound. The bytecode is parked in
// m_pendingCode and not given to the writer yet, because its operands may name assets that later
// lines declare. The working members are then reset, as they have been moved from.
void CAssembler::EndCode()
{
    for (const auto& [name, l] : m_labels)
        if (!l.defined) throw AsmError{l.firstUse + ": undefined label '" + name + "'", true};
    m_pendingCode.push_back({std::move(m_code), std::move(m_entries), std::move(m_nameUses), m_file, m_verify});
    m_code = CBytecode{};
    m_entries.clear();
    m_nameUses.clear();
    m_labels.clear();
    m_inCode = false;
}

// Records that the operand of the instruction emitted last is a name to be resolved. It must be
// called right after the emit, because it takes the last index in the instruction list. The
// operand was emitted as 0 and is replaced by FinishCode.
bool CAssembler::NameOperand(const Tok& t, NameUse::Form form)
{
    if (t.quoted || !IsIdentifier(t.text)) return false;
    IntLit lit;
    if (ParseIntLit(t.text, &lit)) return false;
    m_nameUses.push_back({m_code.Instructions().size() - 1, form, t.text, Where()});
    return true;
}

// Searches the kinds in the mask and gathers the matches, so that an ambiguous name becomes an
// error and not a silent choice. An index is the position in declaration order; empty slots count
// but do not match. The lists must be complete, so it must not run before the last source has been
// read.
bool CAssembler::Lookup(const std::string& name, uint32_t kinds, int64_t* value, std::string* error) const
{
    std::vector<std::pair<uint32_t, int64_t>> found;
    // Adds a match for each index whose name equals the wanted one. nameAt returns null for a slot
    // without a name, which is passed over but keeps its index.
    auto among = [&](uint32_t kind, size_t n, auto nameAt)
    {
        if (!(kinds & kind)) return;
        for (size_t i = 0; i < n; i++)
            if (const std::string* at = nameAt(i); at && *at == name) found.push_back({kind, (int64_t)i});
    };
    among(kNameObject, m_objects.size(), [&](size_t i) { return &m_objects[i].name; });
    among(kNameRoom, m_rooms.size(), [&](size_t i) { return m_rooms[i].empty ? nullptr : &m_rooms[i].name; });
    const auto& sprites = m_w.Sprites();
    among(kNameSprite, sprites.size(), [&](size_t i) { return sprites[i].empty ? nullptr : &sprites[i].name; });
    const auto& fonts = m_w.Fonts();
    among(kNameFont, fonts.size(), [&](size_t i) { return fonts[i].empty ? nullptr : &fonts[i].name; });
    const auto& tilesets = m_w.Tilesets();
    among(kNameTileset, tilesets.size(), [&](size_t i) { return tilesets[i].empty ? nullptr : &tilesets[i].name; });
    const auto& paths = m_w.Paths();
    among(kNamePath, paths.size(), [&](size_t i) { return paths[i].empty ? nullptr : &paths[i].name; });
    // Scripts come from the map that IndexScripts made and not from m_scripts, so that the
    // automatic table is covered as well.
    if (kinds & kNameScript)
        if (auto it = m_scriptIndex.find(name); it != m_scriptIndex.end()) found.push_back({kNameScript, it->second});
    const auto& sounds = m_sounds.sounds;
    among(kNameSound, sounds.size(), [&](size_t i) { return sounds[i].empty ? nullptr : &sounds[i].name; });
    const auto& groups = m_sounds.groups;
    among(kNameAudioGroup, groups.size(), [&](size_t i) { return groups[i].empty ? nullptr : &groups[i].name; });
    // Without an .audiogroup line the writer's one group has its default name.
    if ((kinds & kNameAudioGroup) && groups.empty() && name == "audiogroup_default") found.push_back({kNameAudioGroup, 0});
    among(kNameShader, m_shaders.size(), [&](size_t i) { return &m_shaders[i].name; });
    const auto& systems = m_particles.systems;
    among(kNameParticleSystem, systems.size(), [&](size_t i) { return systems[i].empty ? nullptr : &systems[i].name; });
    const auto& emitters = m_particles.emitters;
    among(kNameEmitter, emitters.size(),
          [&](size_t i) { return emitters[i].empty || !emitters[i].hasName ? nullptr : &emitters[i].name; });
    // Timelines, sequences and curves are kept by CSequenceAssets, which is asked by kind word and
    // name; a negative answer means that there is none.
    for (const auto& [kind, what] : {std::pair<uint32_t, const char*>{kNameTimeline, "timeline"},
                                     {kNameSequence, "sequence"}, {kNameAnimCurve, "animcurve"}})
        if (kinds & kind)
            if (const int32_t i = m_sequenceAssets.IndexOf(what, name); i >= 0) found.push_back({kind, i});
    int64_t constant = 0;
    if ((kinds & kNameConstant) && Names_Constant(name, &constant)) found.push_back({kNameConstant, constant});
    if (found.empty())
    {
        *error = "unknown name '" + name + "' (" +
                 (kinds == kNameObject ? std::string("an instance target names an object")
                                       : "no " + Names_KindsText(kinds) + " has that name") +
                 ")";
        return false;
    }
    // Two matches of the same kind count too, such as two sprites with one name. The message names
    // the first two matches.
    if (found.size() > 1)
    {
        *error = "the name '" + name + "' is both a " + Names_KindText(found[0].first) + " and a " +
                 Names_KindText(found[1].first) + ": give the number";
        return false;
    }
    *value = found[0].second;
    return true;
}

// Hands Lookup to the helper classes that write their own chunks. The function captures this and
// must not outlive the assembler.
NameResolver CAssembler::Resolver() const
{
    return [this](const std::string& name, uint32_t kinds, int64_t* value, std::string* error)
    { return Lookup(name, kinds, value, error); };
}

// An instance target may name nothing but an object; other operands may use the kinds in
// kNameInCode. A failure is reported at the place of use, since the current place is past the last
// line.
int64_t CAssembler::ResolveName(const NameUse& u)
{
    int64_t value = 0;
    std::string error;
    if (!Lookup(u.name, u.form == NameUse::Target ? (uint32_t)kNameObject : (uint32_t)kNameInCode, &value, &error))
        throw AsmError{u.where + ": " + error, true};
    return value;
}

// inf, nan and infinity look like identifiers but are numbers to strtod, so they are left to the
// caller. A real name is stored with its place and its setter, and the caller has to provide the
// slot that the setter will write to.
bool CAssembler::DeferName(const std::string& text, uint32_t kinds, std::function<void(int64_t)> set)
{
    IntLit lit;
    if (!IsIdentifier(text) || ParseIntLit(text, &lit)) return false;
    const std::string low = Lower(text);
    if (low == "inf" || low == "nan" || low == "infinity") return false;
    m_fieldNames.push_back({text, Where(), kinds, std::move(set)});
    return true;
}

// Leaves *now untouched when the text is a name, so the caller's initial value stands as a
// placeholder until the setter runs. The index captured by later must be the place where the
// caller then stores *now.
void CAssembler::NumberOrName(const std::string& text, uint32_t kinds, const char* what, int32_t* now,
                              std::function<void(int64_t)> later)
{
    if (DeferName(text, kinds, std::move(later))) return;
    IntLit lit;
    if (!ParseIntLit(text, &lit))
        Err(std::string(what) + " takes a number or the name of a " + Names_KindsText(kinds) + ", got '" + text + "'");
    *now = (int32_t)GetInt(Tok{text}, INT32_MIN, INT32_MAX, UINT32_MAX, what);
}

void CAssembler::ResolveFieldNames()
{
    // The setters address elements by index, so between parsing and this point elements may be
    // appended but not removed or reordered.
    for (const FieldName& f : m_fieldNames)
    {
        int64_t value = 0;
        std::string error;
        if (!Lookup(f.name, f.kinds, &value, &error)) throw AsmError{f.where + ": " + error, true};
        f.set(value);
    }
    m_fieldNames.clear();
}

void CAssembler::CheckRoomsAndIds() const
{
    if (m_roomOrderVerify)
        for (uint32_t room : m_w.Header().roomOrder)
        {
            // Tested before the check for an empty slot, which uses room as an index into m_rooms.
            if (room >= m_rooms.size())
                throw AsmError{m_roomOrderWhere + ": .rooms names room " + std::to_string(room) + ", but the game has " +
                                   std::to_string(m_rooms.size()) + " room" + (m_rooms.size() == 1 ? "" : "s") +
                                   " (0.." + std::to_string((int64_t)m_rooms.size() - 1) + ")",
                               true};
            if (m_rooms[room].empty)
                throw AsmError{m_roomOrderWhere + ": .rooms names room " + std::to_string(room) +
                                   ", an empty slot (.emptyroom)",
                               true};
        }
    // Instance ids are one space over every room and UI layer: of two instances
    // with one id the runner creates only one.
    std::map<int64_t, std::string> seen;
    auto take = [&](int64_t id, const std::string& where, bool verify)
    {
        if (id < 0) return; // a UI-layer instance without one gets a new id
        // On a duplicate emplace keeps the first place, which the message then names. An instance
        // under .verify off is recorded all the same, so a later checked instance with its id is
        // refused.
        auto [it, fresh] = seen.emplace(id, where);
        if (!fresh && verify)
            throw AsmError{where + ": instance id " + std::to_string(id) + " is given twice (first at " + it->second +
                               "): each instance needs an id of its own",
                           true};
    };
    for (const PendingRoom& r : m_rooms)
        for (const PendingInstance& in : r.instances)
            take(in.id, in.where, in.verify);
    for (const auto& [id, where] : m_uiLayers.InstanceIds()) take(id, where, true);
}

void CAssembler::IndexScripts()
{
    // Gives a script name the number it will have in SCPT: its position among the .script lines
    // or, without any, the running number of the code entries in source order. The second case has
    // to agree with the sort by code index in WriteScriptTable; it does because FinishCode adds
    // the entries in this same order.
    m_scriptIndex.clear();
    if (m_explicitScripts)
        for (size_t i = 0; i < m_scripts.size(); i++)
            m_scriptIndex.emplace(m_scripts[i].first, (int)i);
    else
    {
        int n = 0;
        for (const PendingCode& p : m_pendingCode)
            for (const PendingEntry& e : p.entries)
                m_scriptIndex.emplace(e.name, n++);
    }
}

// Code entries go to the writer once every name is known, in the order written.
void CAssembler::FinishCode()
{
    for (PendingCode& p : m_pendingCode)
    {
        // Names are patched into the bytecode before it is copied for the verifier and moved to
        // the writer, so both see the final operands.
        for (const NameUse& u : p.names)
        {
            const int64_t v = ResolveName(u);
            // The value has to fit the operand it replaces. A constant can be larger than 16 or 32
            // bits and is then refused here instead of being cut.
            auto range = [&](int64_t lo, int64_t hi, const char* what)
            {
                if (v < lo || v > hi)
                    throw AsmError{u.where + ": '" + u.name + "' is " + std::to_string(v) + ", beyond " + what, true};
            };
            switch (u.form)
            {
            case NameUse::Imm32:
                range(INT32_MIN, INT32_MAX, "a 32-bit operand");
                p.code.SetValue(u.ins, (uint32_t)v);
                break;
            case NameUse::Imm64: p.code.SetValue(u.ins, (uint64_t)v); break;
            case NameUse::Double:
            {
                // The operand holds raw bits, so the integer is converted first and its
                // representation is copied: an index of 3 becomes 3.0, whose bits are
                // 0x4008000000000000.
                const double d = (double)v;
                uint64_t bits;
                memcpy(&bits, &d, 8);
                p.code.SetValue(u.ins, bits);
                break;
            }
            case NameUse::Float:
            {
                const float f = (float)v;
                uint32_t bits;
                memcpy(&bits, &f, 4);
                p.code.SetValue(u.ins, bits);
                break;
            }
            case NameUse::Low16:
            case NameUse::Target:
                range(-32768, 32767, "a 16-bit operand");
                p.code.SetLow16(u.ins, (uint32_t)v);
                break;
            }
        }
        // The runner's verifier sees the code before it runs, so that what it would
        // refuse at run time is an error at its line instead.
        std::vector<uint32_t> starts;
        // Tells the verifier where each entry begins in the shared bytecode. For the first entry
        // this is 0.
        for (const PendingEntry& e : p.entries)
            starts.push_back(e.start);
        // A copy is taken because AddCode below moves the bytecode away. LinePositions reads it as
        // well and must therefore stay above that call.
        if (p.verify) m_toVerify.push_back({p.code, starts});
        for (PendingEntry& e : p.entries)
            LinePositions(e, p.code, p.file);
        // The owner must be added first, because AddFunction refers to it by the index returned
        // here.
        const int owner = m_w.AddCode(p.entries[0].name, std::move(p.code), p.entries[0].options, p.entries[0].where);
        for (size_t i = 0; i < p.entries.size(); i++)
        {
            const PendingEntry& e = p.entries[i];
            const int idx = i == 0 ? owner : m_w.AddFunction(e.name, owner, e.start, e.options, e.where);
            m_codeIndex[e.name] = idx;
            if (e.hasSource) m_w.SetSource(idx, e.source);
            for (const auto& pos : e.positions)
                m_w.AddPosition(idx, pos.first, pos.second);
        }
    }
    m_pendingCode.clear();
}

// Handles the directives inside .code. .source and .pos work on m_entries.back(), so they describe
// the .function opened last or, before the first one, the .code entry itself.
void CAssembler::CodeDirective(const std::string& d, const std::vector<Tok>& args)
{
    if (d == ".end")
    {
        NeedArgs(d, args, 0, 0);
        EndCode();
    }
    else if (d == ".function")
    {
        PendingEntry e;
        e.name = EntryName(args, ".function");
        e.options = Options(args, 1);
        e.where = Where();
        // The function starts at the next instruction emitted. Nothing is added to jump over its
        // body, so the surrounding code has to branch past it, and there is no directive for its
        // end.
        e.start = m_code.Size();
        if (!m_codeNames.insert(e.name).second) Err("code entry '" + e.name + "' defined twice");
        m_entries.push_back(std::move(e));
    }
    else if (d == ".source")
    {
        NeedArgs(d, args, 1, 1);
        PendingEntry& e = m_entries.back();
        if (e.hasSource) Err("the source text of '" + e.name + "' is given twice");
        e.hasSource = true;
        e.source = Quoted(d, args[0]);
    }
    else if (d == ".pos")
    {
        NeedArgs(d, args, 1, 1);
        // Takes the offset of the next instruction, so a .pos stands before the code it describes.
        m_entries.back().positions.push_back({m_code.Size(), GetU32(args[0], "character position")});
    }
    else if (d == ".word")
    {
        if (args.empty()) Err(".word needs at least one value");
        // Instruction does this for ordinary lines. A .word does not pass through there and has to
        // set the place itself, or errors would name an earlier line.
        m_code.SetLocation(Where());
        for (const Tok& t : args)
            m_code.EmitRaw((uint32_t)GetInt(t, INT32_MIN, UINT32_MAX, UINT32_MAX, "word"));
    }
    else if (d == ".code")
        Err(".code inside .code (missing .end)");
    else if (d == ".chunk")
        Err(".chunk inside .code (missing .end)");
    else
        Err("unknown directive in code '" + d + "'");
}

// Returns the id of a label that an operand mentions and creates it when its definition is still
// to come, which is what makes forward branches possible. The first mention is kept as the place
// for EndCode's message.
int CAssembler::Label(const std::string& name)
{
    LabelInfo& l = m_labels[name];
    if (l.id < 0) l.id = m_code.NewLabel();
    if (l.firstUse.empty()) l.firstUse = Where();
    return l.id;
}

// =============================================================================
// [SECTION] instructions
// =============================================================================

const std::map<std::string, uint32_t>& CompareKinds()
{
    // Names for the comparison kinds of OP_Set. SetWord puts the kind into bits 8 to 11 of the
    // word, so a kind of 3 appears there as 0x300.
    static const std::map<std::string, uint32_t> m = {{"lt", CMP_LT}, {"le", CMP_LE}, {"eq", CMP_EQ},
                                                      {"ne", CMP_NE}, {"ge", CMP_GE}, {"gt", CMP_GT}};
    return m;
}

// Assembles one line. The mnemonic is split at its dots into a name and up to two type suffixes,
// so conv.v.i gives types 5 and 2; the opcode's case then checks the operands and emits. The
// lambdas below hold the rules that the cases share, and a new opcode should be built from them so
// that its messages match.
void CAssembler::Instruction(const std::vector<Tok>& toks)
{
    const Tok& m = toks[0];
    if (m.quoted) Err("mnemonic expected, got a quoted text");
    std::vector<std::string> parts;
    {
        // A trailing dot yields an empty last part, which ParseType refuses; push. is thus an
        // error and not push without a type.
        size_t i = 0;
        while (true)
        {
            const size_t j = m.text.find('.', i);
            parts.push_back(m.text.substr(i, j == std::string::npos ? std::string::npos : j - i));
            if (j == std::string::npos) break;
            i = j + 1;
        }
    }
    const std::string base = Lower(parts[0]);
    auto it = Mnemonics().find(base);
    if (it == Mnemonics().end()) Err("unknown mnemonic '" + m.text + "'");
    const VMOpcode op = it->second;
    if (parts.size() > 3) Err("too many type suffixes in '" + m.text + "'");
    // -1 marks a suffix that was not written, which must stay distinct from type 0, the letter d.
    int types[2] = {-1, -1};
    for (size_t i = 1; i < parts.size(); i++)
    {
        types[i - 1] = ParseType(parts[i]);
        if (types[i - 1] < 0) Err("unknown type suffix '." + parts[i] + "' (d f i l b v s x e, or 0-15)");
    }
    const std::vector<Tok> args(toks.begin() + 1, toks.end());
    const std::string name = base;
    auto needT1 = [&]()
    {
        if (types[0] < 0) Err(name + " needs a type suffix, e.g. " + name + ".i");
    };
    auto needT2 = [&]()
    {
        if (types[1] < 0) Err(name + " needs two type suffixes, e.g. " + name + ".i.i");
    };
    auto defaultT1 = [&](int t)
    {
        if (types[0] < 0) types[0] = t;
    };
    auto noArgs = [&]()
    {
        if (!args.empty()) Err(name + " takes no operand");
    };
    auto nArgs = [&](size_t lo, size_t hi)
    {
        if (args.size() < lo || args.size() > hi)
            Err(name + " takes " +
                (lo == hi ? std::to_string(lo) : std::to_string(lo) + ".." + std::to_string(hi)) +
                " operand(s), got " + std::to_string(args.size()));
    };
    // A missing type becomes 0 in the word, which would read as d. A case for which the types
    // matter must therefore call needT1, needT2 or defaultT1 beforehand.
    auto word = [&](uint32_t low16)
    { return VMWord::Make(op, types[0] < 0 ? 0 : types[0], types[1] < 0 ? 0 : types[1], low16, false); };
    // Gives the 16-bit pattern of the value: -1 becomes 0xFFFF, and 0xFFFF itself is accepted too.
    auto imm16 = [&](const Tok& t)
    { return (uint32_t)GetInt(t, -32768, 32767, 0xFFFF, "16-bit immediate") & 0xFFFF; };
    auto emitVar = [&](const VarOperand& v, uint32_t w0)
    {
        // The target replaces the low 16 bits of the word: local, -7, appears as 0xFFF9.
        const uint32_t w = (w0 & 0xFFFF0000u) | ((uint32_t)v.target & 0xFFFF);
        if (!v.hasRef)
        {
            m_code.Emit(w);
            return;
        }
        // The reference word takes four bytes, so a type whose operand has another size, or none,
        // cannot carry a variable. The test comes before the emit, which would otherwise produce a
        // word that disagrees with its operand.
        if (OperandSizeByType[VMWord::T1(w)] != 4)
            Err(name + " with type " + std::to_string(VMWord::T1(w)) +
                " has no 4-byte operand for a variable");
        m_code.EmitVariable(w, v.name, v.access);
        // The object's index is not known yet. The target went into the word as 0, and FinishCode
        // writes the index into its low 16 bits.
        if (!v.targetName.empty()) m_nameUses.push_back({m_code.Instructions().size() - 1, NameUse::Target, v.targetName, Where()});
    };
    // Set before anything is emitted, because the instructions keep this place. The writer's
    // errors use it, and LinePositions reads the line number back from it.
    m_code.SetLocation(Where());

    switch (op)
    {
    case OP_Push:
    {
        needT1();
        const int t1 = types[0];
        // These types hold their value in the word's low 16 bits and have no operand behind it.
        // Types 8 to 14 may omit the value and then store 0.
        if (t1 == VT_Int16 || (t1 >= 8 && t1 <= 14))
        {
            nArgs(t1 == VT_Int16 ? 1 : 0, 1);
            if (!args.empty() && IsIdentifier(args[0].text) && !args[0].quoted)
            {
                // The emit has to come first, as NameOperand refers to the last instruction in the
                // list.
                m_code.Emit(word(0));
                NameOperand(args[0], NameUse::Low16);
                break;
            }
            m_code.Emit(word(args.empty() ? 0 : imm16(args[0])));
            break;
        }
        nArgs(1, 1);
        const Tok& a = args[0];
        const uint32_t w = word(0);
        // A name in place of a number: an asset's index, a script's or a constant.
        if (!a.quoted && IsIdentifier(a.text) && (t1 == VT_Double || t1 == VT_Float || t1 == VT_Int32 || t1 == VT_Int64))
        {
            const std::string low = Lower(a.text); // inf and nan are numbers
            const bool number = low == "inf" || low == "nan" || low == "infinity";
            if (!number)
            {
                // The placeholder must already have its final size, eight bytes for a double or an
                // int64 and four for the others. Labels, function starts and positions are taken
                // from the running size while later lines are read and would otherwise be off.
                if (t1 == VT_Double || t1 == VT_Int64)
                    m_code.Emit64(w, 0);
                else
                    m_code.Emit32(w, 0);
                NameOperand(a, t1 == VT_Double  ? NameUse::Double
                               : t1 == VT_Float ? NameUse::Float
                               : t1 == VT_Int32 ? NameUse::Imm32
                                                : NameUse::Imm64);
                break;
            }
        }
        switch (t1)
        {
        case VT_Double:
        {
            const double d = GetDouble(a, "double");
            uint64_t bits;
            memcpy(&bits, &d, 8);
            m_code.Emit64(w, bits);
            break;
        }
        case VT_Float:
        {
            const float f = GetFloat(a, "float");
            uint32_t bits;
            memcpy(&bits, &f, 4);
            m_code.Emit32(w, bits);
            break;
        }
        case VT_Int32:
            // @NAME asks for the function's id, which the writer supplies, and &LABEL for a
            // label's byte offset. The size tests leave a lone @ or & to GetInt, which refuses it.
            if (!a.quoted && a.text.size() > 1 && a.text[0] == '@')
            {
                UseFunction(FunctionName(a.text));
                m_code.EmitFunction(w, FunctionName(a.text));
            }
            else if (!a.quoted && a.text.size() > 1 && a.text[0] == '&')
                m_code.EmitLabelOffset(w, Label(a.text.substr(1)));
            else
                m_code.Emit32(w, (uint32_t)GetInt(a, INT32_MIN, INT32_MAX, UINT32_MAX, "int32"));
            break;
        case VT_Int64: m_code.Emit64(w, GetInt(a, INT64_MIN, INT64_MAX, UINT64_MAX, "int64")); break;
        case VT_Bool:
        {
            const std::string s = Lower(a.text);
            if (a.quoted || (s != "0" && s != "1" && s != "true" && s != "false"))
                Err("bad bool '" + a.text + "': expected 0, 1, true or false");
            m_code.Emit32(w, (s == "1" || s == "true") ? 1 : 0);
            break;
        }
        case VT_Variable: emitVar(ParseVariable(a, -1), w); break;
        case VT_String:
            // A quoted text is added to the string table and its index becomes the operand. #N
            // gives an index directly and adds nothing.
            if (a.quoted)
                m_code.EmitString(w, a.text);
            else if (a.text.size() > 1 && a.text[0] == '#')
                m_code.Emit32(w, GetU32(Tok{a.text.substr(1)}, "string index"));
            else
                Err("push.s takes a quoted text or #index");
            break;
        case VT_DebugString: m_code.Emit32(w, GetU32(a, "debugger string index")); break;
        }
        break;
    }
    case OP_PushLocal:
    case OP_PushGlobal:
    case OP_PushBuiltin:
    {
        defaultT1(VT_Variable);
        nArgs(1, 1);
        // The opcode implies the target of a name without a prefix: local (-7), global (-5) or
        // builtin (-6). A prefix that is written out still wins, since this is just
        // ParseVariable's default.
        const int32_t target = op == OP_PushLocal ? -7 : op == OP_PushGlobal ? -5 : -6;
        const VarOperand v = ParseVariable(args[0], target);
        if (!v.hasRef) Err(name + " needs a variable name");
        emitVar(v, word(0));
        break;
    }
    case OP_PushI:
        defaultT1(VT_Int16);
        nArgs(1, 1);
        if (!args[0].quoted && IsIdentifier(args[0].text))
        {
            m_code.Emit(word(0));
            NameOperand(args[0], NameUse::Low16);
            break;
        }
        m_code.Emit(word(imm16(args[0])));
        break;
    case OP_Pop:
    {
        needT1();
        needT2();
        if (types[0] == VT_Int16)
        {
            // A stack move: one raw immediate, or the two signed byte fields.
            nArgs(1, 2);
            // With two operands the first goes into the low byte and the second into the high one:
            // 1 and -1 give 0xFF01.
            uint32_t imm;
            if (args.size() == 1)
                imm = imm16(args[0]);
            else
                imm = ((uint32_t)GetInt(args[0], -128, 127, 0xFF, "byte field") & 0xFF) |
                      (((uint32_t)GetInt(args[1], -128, 127, 0xFF, "byte field") & 0xFF) << 8);
            m_code.Emit(word(imm));
            break;
        }
        nArgs(1, 1);
        emitVar(ParseVariable(args[0], -1), word(0));
        break;
    }
    case OP_Dup:
        needT1();
        // swap A B sets bit 15 and packs A into bits 0-10 and B into bits 11-14: 2 and 3 give
        // 0x8000 + 0x1800 + 2 = 0x9802. The plain form stores its number unchanged, so the same
        // word can be had by writing 0x9802.
        if (!args.empty() && !args[0].quoted && Lower(args[0].text) == "swap")
        {
            nArgs(3, 3);
            const uint32_t a = (uint32_t)GetInt(args[1], 0, 0x7FF, 0x7FF, "swap size A");
            const uint32_t b = (uint32_t)GetInt(args[2], 0, 15, 0xF, "swap size B");
            m_code.Emit(word(DupSwapImm(a, b)));
        }
        else
        {
            nArgs(1, 1);
            m_code.Emit(word((uint32_t)GetInt(args[0], 0, 65535, 0xFFFF, "dup immediate")));
        }
        break;
    case OP_Shr:
        // Bit 15: the shifted value's sign bit is cleared afterwards.
        needT1();
        needT2();
        nArgs(0, 1);
        if (!args.empty() && (args[0].quoted || Lower(args[0].text) != "clearsign"))
            Err("shr takes no operand or clearsign, got '" + args[0].text + "'");
        m_code.Emit(word(args.empty() ? 0 : 0x8000));
        break;
    case OP_Conv:
    case OP_Mul:
    case OP_Div:
    case OP_Rem:
    case OP_Mod:
    case OP_Add:
    case OP_Sub:
    case OP_And:
    case OP_Or:
    case OP_Xor:
    case OP_Shl:
        needT1();
        needT2();
        noArgs();
        m_code.Emit(word(0));
        break;
    case OP_Neg:
    case OP_Not:
    case OP_Ret:
    case OP_PopNull:
        needT1();
        noArgs();
        m_code.Emit(word(0));
        break;
    case OP_Exit:
        // exit may be written bare and then gets type i; a suffix that is given is kept.
        defaultT1(VT_Int32);
        noArgs();
        m_code.Emit(word(0));
        break;
    case OP_Set:
    {
        needT1();
        needT2();
        nArgs(1, 1);
        uint32_t kind;
        // A quoted operand is not looked up as a kind and fails in GetInt. Numbers 0 to 15 are
        // accepted beyond the six names, as the field has four bits.
        auto k = CompareKinds().find(Lower(args[0].text));
        if (!args[0].quoted && k != CompareKinds().end())
            kind = k->second;
        else
            kind = (uint32_t)GetInt(args[0], 0, 15, 0xF, "comparison kind (lt le eq ne ge gt or 0-15)");
        m_code.Emit(SetWord(types[0], types[1], kind));
        break;
    }
    case OP_B:
    case OP_BT:
    case OP_BF:
    case OP_PushEnv:
    case OP_PopEnv:
    {
        if (types[0] >= 0) Err(name + " takes no type suffix (its offset uses those bits)");
        // This form has no label; the word carries 0xF as its second type instead of an offset. A
        // label that is itself called break cannot be reached from this instruction.
        if (op == OP_PopEnv && args.size() == 1 && !args[0].quoted && Lower(args[0].text) == "break")
        {
            m_code.Emit(VMWord::Make(OP_PopEnv, 0, 0xF, 0, false));
            break;
        }
        size_t li = 0;
        uint32_t extra = 0;
        if (op == OP_PushEnv && !args.empty() && !args[0].quoted && Lower(args[0].text) == "struct")
        {
            // Bit 23 lies just above the 23-bit offset, so the mark and the distance do not
            // disturb each other. The label then follows as the second operand.
            extra = 0x00800000u;
            li = 1;
        }
        if (args.size() != li + 1 || args[li].quoted || args[li].text.empty())
            Err(name + " takes a label" +
                (op == OP_PopEnv    ? " or break"
                 : op == OP_PushEnv ? " (or struct LABEL)"
                                    : ""));
        // The label may still be undefined. The instruction keeps its id, and the distance is
        // worked out by the writer once the code is laid out.
        m_code.EmitBranch(VMWord::Make(op, 0, 0, 0, false) | extra, Label(args[li].text));
        break;
    }
    case OP_Call:
    {
        needT1();
        // The callee is on the stack here, so the word carries the argument count and no operand
        // follows.
        if (types[0] == VT_Variable)
        {
            nArgs(1, 1);
            m_code.Emit(word((uint32_t)GetInt(args[0], 0, 65535, 0xFFFF, "argument count")));
            break;
        }
        if (types[0] != VT_Int32) Err("call takes .i (a function operand) or .v (the callee on the stack)");
        nArgs(2, 2);
        const uint32_t w = word((uint32_t)GetInt(args[1], 0, 65535, 0xFFFF, "argument count"));
        const Tok& f = args[0];
        IntLit lit;
        if (f.quoted) Err("call.i takes a function name or id, not a quoted text");
        // A number is a function id as it stands and skips both the name check and the argument
        // count check, which work by name.
        if (ParseIntLit(f.text, &lit))
            m_code.Emit32(w, (uint32_t)GetInt(f, INT32_MIN, INT32_MAX, UINT32_MAX, "function id"));
        else
        {
            const std::string callee = FunctionName(f.text);
            UseFunction(callee);
            // A builtin called with a count it does not take reads undefined for
            // what is missing (or drops what is extra) at run time.
            std::string takes;
            const int argc = (int)GetInt(args[1], 0, 65535, 0xFFFF, "argument count");
            if (m_verify && !Check_BuiltinArgumentCount(callee, argc, &takes))
                Err("call.i " + callee + " " + std::to_string(argc) + ": " + callee + " takes " + takes +
                    " (.verify off takes the call as written)");
            m_code.EmitFunction(w, callee);
        }
        break;
    }
    case OP_Break:
    {
        needT1();
        if (args.empty()) Err("break needs an operation (a name such as checkindex, or a number)");
        int32_t brk;
        auto b = BreakOps().find(Lower(args[0].text));
        if (!args[0].quoted && b != BreakOps().end())
            brk = b->second;
        else
            brk = (int16_t)GetInt(args[0], -32768, 32767, 0xFFFF, "break operation");
        const uint32_t w = BreakWord(brk, types[0], types[1] < 0 ? 0 : types[1]);
        // The type decides how long the instruction is: no operand, eight bytes or four. The
        // branches below must emit exactly that, because a reader finds the next instruction by
        // the same table.
        const uint32_t size = OperandSizeByType[types[0]];
        if (size == 0)
        {
            if (args.size() > 1) Err("break." + parts[1] + " carries no operand (its type has none)");
            m_code.Emit(w);
        }
        else if (size == 8)
        {
            // An operand that is left out is written as 0, so that the instruction keeps the
            // length its type implies. The four-byte case at the end does the same.
            nArgs(1, 2);
            m_code.Emit64(w,
                          args.size() > 1 ? GetInt(args[1], INT64_MIN, INT64_MAX, UINT64_MAX, "operand") : 0);
        }
        else if (brk == BRK_PushRef && args.size() == 2 && !args[1].quoted && args[1].text.size() > 1 &&
                 args[1].text[0] == '@')
        {
            UseFunction(FunctionName(args[1].text));
            m_code.EmitFunction(w, FunctionName(args[1].text));
        }
        else if (brk == BRK_PushRef && args.size() == 3)
        {
            // A reference given as type and index is packed into one word with the type in the top
            // byte: 1 and 5 give 0x01000005.
            const uint32_t type = (uint32_t)GetInt(args[1], 0, 255, 0xFF, "reference type");
            const uint32_t index = (uint32_t)GetInt(args[2], 0, 0xFFFFFF, 0xFFFFFF, "reference index");
            m_code.Emit32(w, (type << 24) | index);
        }
        else
        {
            nArgs(1, 2);
            m_code.Emit32(w, args.size() > 1
                                 ? (uint32_t)GetInt(args[1], INT32_MIN, UINT32_MAX, UINT32_MAX, "operand")
                                 : 0);
        }
        break;
    }
    }
}

} // namespace

// =============================================================================
// [SECTION] entry points
// =============================================================================

static uint32_t EventTypeNumber(const std::string& t)
{
    // Names are tried first, then a number from 0 to 14. The limit follows from the 15 type lists
    // that WriteObjectTable writes: an event of a higher type would appear in none of them.
    uint32_t type = 0;
    if (Names_EventType(t, &type)) return type;
    char* end = nullptr;
    unsigned long v = strtoul(t.c_str(), &end, 0);
    if (t.empty() || *end || v > 14) Err("unknown event type '" + t + "'");
    return (uint32_t)v;
}

// Handles the lines between .object and .endobject. Events are kept in the order given, and their
// code entries and collision partners stay names, since both may be declared later.
void CAssembler::ObjectDirective(const std::string& d, const std::vector<Tok>& args)
{
    PendingObject& o = m_objects.back();
    if (d == ".endobject")
    {
        NeedArgs(d, args, 0, 0);
        m_inObject = false;
    }
    else if (d == ".event")
    {
        NeedArgs(d, args, 2, 3);
        PendingEvent e;
        e.type = EventTypeNumber(Lower(args[0].text));
        // A subtype is a number or its name; a collision subtype names an object.
        e.subtype = 0;
        const std::string sub = args[1].text;
        char* end = nullptr;
        unsigned long v = strtoul(sub.c_str(), &end, 0);
        // A number is tried before a name. For a collision, type 4, a word that is neither is
        // taken for an object's name and checked once the objects are known.
        if (!sub.empty() && !*end) e.subtype = (uint32_t)v;
        else if (Names_EventSubtype(e.type, Lower(sub), &e.subtype))
        {
        }
        else if (e.type == 4)
        {
            e.subtype = 0xFFFFFFFFu;
            e.code = "@" + sub; // resolved against the object names at the end
        }
        else
        {
            std::string known;
            for (const auto& [n, value] : Names_EventSubtypes(e.type))
                known += (known.empty() ? "" : " ") + n;
            Err("unknown subtype '" + sub + "' of event " + args[0].text +
                (known.empty() ? " (it takes a number)" : " (a number or one of: " + known + ")"));
        }
        // A collision with a named object becomes @oWall|hit when code entry hit runs for it, and
        // @oWall without code. Other events store plain hit. WriteObjectTable splits the form at
        // the bar.
        if (args.size() > 2) e.code = (e.code.empty() ? "" : e.code + "|") + args[2].text;
        e.where = Where();
        o.events.push_back(e);
    }
    else
        Err("unknown directive in .object '" + d + "'");
}

// Fills the room opened last. Code entries and instance objects stay names for WriteRoomTable,
// while asset names are deferred with the room's index. Layer lines are passed on to
// LayerDirective.
void CAssembler::RoomDirective(const std::string& d, const std::vector<Tok>& args)
{
    PendingRoom& r = m_rooms.back();
    auto num = [&](const Tok& t, const char* what) {
        char* end = nullptr;
        const double v = strtod(t.text.c_str(), &end);
        if (t.text.empty() || *end) Err(std::string(what) + " takes a number, got '" + t.text + "'");
        return v;
    };
    if (d == ".endroom")
    {
        NeedArgs(d, args, 0, 0);
        m_inRoom = false;
    }
    else if (d == ".view")
    {
        // visible, view x y w h, port x y w h, border x y, speed x y, follow
        NeedArgs(d, args, 14, 14);
        std::array<int32_t, 14> v{};
        // Thirteen plain numbers. The fourteenth operand, the object to follow, is left out here
        // because it may be a name.
        for (size_t i = 0; i < 13; ++i) v[i] = (int32_t)num(args[i], ".view");
        // The object the view follows: by index or by name.
        const size_t room = m_rooms.size() - 1, view = r.views.size();
        NumberOrName(args[13].text, kNameObject, ".view's object to follow", &v[13],
                     [this, room, view](int64_t n) { m_rooms[room].views[view][13] = (int32_t)n; });
        r.views.push_back(v);
    }
    else if (d == ".instance")
    {
        if (args.size() < 4) Err(".instance needs OBJECT X Y ID");
        PendingInstance in;
        in.where = Where();
        // Copied per instance, because the id check runs after the last line, when m_verify has
        // its final value.
        in.verify = m_verify;
        in.object = args[0].text;
        in.x = (int32_t)num(args[1], "x");
        in.y = (int32_t)num(args[2], "y");
        in.id = (int32_t)num(args[3], "id");
        for (size_t i = 4; i < args.size(); ++i)
        {
            const std::string& t = args[i].text;
            const size_t eq = t.find('=');
            if (eq == std::string::npos) Err("expected key=value in .instance, got '" + t + "'");
            const std::string key = t.substr(0, eq);
            const Tok val{t.substr(eq + 1), false};
            if (key == "code") in.code = val.text;
            else if (key == "precreate") in.preCreate = val.text;
            else if (key == "xscale") in.scaleX = (float)num(val, key.c_str());
            else if (key == "yscale") in.scaleY = (float)num(val, key.c_str());
            else if (key == "imagespeed") in.imageSpeed = (float)num(val, key.c_str());
            else if (key == "index") in.imageIndex = (int32_t)num(val, key.c_str());
            else if (key == "colour") in.colour = (uint32_t)strtoul(val.text.c_str(), nullptr, 0);
            else if (key == "angle") in.angle = (float)num(val, key.c_str());
            else Err("unknown .instance field '" + key + "'");
        }
        r.instances.push_back(in);
    }
    else if (d == ".order")
    {
        for (const Tok& t : args) r.order.push_back((int32_t)num(t, ".order"));
    }
    else if (d == ".seqlist")
    {
        // Set even when the line lists nothing, so that a bare .seqlist writes a list with count 0
        // and not the offset 0 that stands for no list.
        r.hasSequences = true;
        for (const Tok& t : args)
        {
            const size_t room = m_rooms.size() - 1, at = r.sequences.size();
            int32_t index = -1;
            NumberOrName(t.text, kNameSequence, ".seqlist", &index,
                         [this, room, at](int64_t n) { m_rooms[room].sequences[at] = (int32_t)n; });
            r.sequences.push_back(index);
        }
    }
    else if (d == ".layer" || d == ".fxprop" || d == ".background" || d == ".ids" || d == ".tile" ||
             d == ".sprite" || d == ".sequence" || d == ".particles" || d == ".text" || d == ".tilemap" ||
             d == ".tiles" || d == ".tilebytes")
        LayerDirective(d, args);
    else
        Err("unknown directive in .room '" + d + "'");
}

// Handles .layer and the lines that add to the room's last layer. A line is not matched against
// the layer's type here; WriteLayers picks the data that the type calls for and leaves the rest
// out.
void CAssembler::LayerDirective(const std::string& d, const std::vector<Tok>& args)
{
    PendingRoom& r = m_rooms.back();
    auto num = [&](const std::string& t, const std::string& what) {
        char* end = nullptr;
        const double v = strtod(t.c_str(), &end);
        if (t.empty() || *end) Err(what + " takes a number, got '" + t + "'");
        return v;
    };
    // An integer word: decimal, hex (0x) or negative.
    auto word = [&](const std::string& t, const std::string& what) -> uint32_t {
        // strtoll covers negative numbers and the unsigned 32-bit range alike, and the cast keeps
        // the low 32 bits, so -1 and 4294967295 give the same word. A leading zero means octal
        // here, unlike in GetInt.
        char* end = nullptr;
        errno = 0;
        const long long v = strtoll(t.c_str(), &end, 0);
        if (t.empty() || *end || errno) Err(what + " takes an integer, got '" + t + "'");
        return (uint32_t)v;
    };
    // Asset records and backgrounds are kept as plain words, so a float is stored as its bit
    // pattern: 1.0 becomes 0x3F800000.
    auto fword = [](float f) {
        uint32_t w;
        memcpy(&w, &f, 4);
        return w;
    };
    if (d == ".layer")
    {
        if (args.size() < 2) Err(".layer needs NAME TYPE");
        PendingLayer l;
        l.where = Where();
        l.name = args[0].text;
        // A bare - means that the layer has no name, which is written as offset 0. In quotes it is
        // a name like any other.
        l.hasName = !(args[0].text == "-" && !args[0].quoted);
        static const std::map<std::string, int32_t> types = {
            {"background", 1}, {"instances", 2}, {"assets", 3}, {"tilemap", 4}, {"effect", 6}};
        auto t = types.find(args[1].text);
        l.type = t != types.end() ? t->second : (int32_t)word(args[1].text, "layer type");
        for (size_t i = 2; i < args.size(); ++i)
        {
            const std::string& a = args[i].text;
            const size_t eq = a.find('=');
            if (eq == std::string::npos) Err("expected key=value in .layer, got '" + a + "'");
            const std::string key = a.substr(0, eq), val = a.substr(eq + 1);
            if (key == "fx") l.fx = val, l.hasFx = true;
            else if (key == "id") l.id = (int32_t)word(val, key);
            else if (key == "depth") l.depth = (int32_t)word(val, key);
            else if (key == "x") l.x = (float)num(val, key);
            else if (key == "y") l.y = (float)num(val, key);
            else if (key == "hspeed") l.hspeed = (float)num(val, key);
            else if (key == "vspeed") l.vspeed = (float)num(val, key);
            else if (key == "visible") l.visible = word(val, key);
            else if (key == "fxenabled") l.fxEnabled = word(val, key);
            else Err("unknown .layer field '" + key + "'");
        }
        r.layers.push_back(l);
        return;
    }
    if (r.layers.empty()) Err(d + " needs a .layer before it");
    PendingLayer& l = r.layers.back();
    if (d == ".fxprop")
    {
        // TYPE NAME VALUE (TYPE float, colour, string or a number; VALUE - for none)
        NeedArgs(d, args, 3, 3);
        PendingFxProp p;
        static const std::map<std::string, int32_t> kinds = {{"float", 0}, {"colour", 1}, {"string", 2}};
        auto k = kinds.find(args[0].text);
        p.type = k != kinds.end() ? k->second : (int32_t)word(args[0].text, "property type");
        p.name = args[1].text;
        p.value = args[2].text;
        // The same rule as for layer names: a bare - leaves the value out, a quoted one is the
        // value.
        p.hasValue = !(args[2].text == "-" && !args[2].quoted);
        l.props.push_back(p);
    }
    else if (d == ".background")
    {
        // key=value: visible foreground sprite htiled vtiled stretch colour index speed speedtype
        static const char* keys[] = {"visible", "foreground", "sprite", "htiled", "vtiled",
                                     "stretch", "colour", "index", "speed", "speedtype"};
        // The defaults stand in the order of the keys above. The two floats, index and speed, are
        // stored as bit patterns like those that are read below.
        l.background = {1, 0, (uint32_t)-1, 0, 0, 0, 0xFFFFFFFFu, fword(0), fword(1), 0};
        for (const Tok& t : args)
        {
            const size_t eq = t.text.find('=');
            if (eq == std::string::npos) Err("expected key=value in .background, got '" + t.text + "'");
            const std::string key = t.text.substr(0, eq), val = t.text.substr(eq + 1);
            size_t k = 0;
            while (k < 10 && key != keys[k]) ++k;
            if (k == 10) Err("unknown .background field '" + key + "'");
            const size_t room = m_rooms.size() - 1, layer = r.layers.size() - 1;
            // For a sprite's name the word keeps its default of -1 until the setter runs. A number
            // is not deferred and falls through to the conversion below.
            if (k == 2 && DeferName(val, kNameSprite, [this, room, layer](int64_t n)
                                    { m_rooms[room].layers[layer].background[2] = (uint32_t)n; }))
                continue;
            l.background[k] = (k == 7 || k == 8) ? fword((float)num(val, key)) : word(val, key);
        }
    }
    else if (d == ".ids")
    {
        for (const Tok& t : args) l.ids.push_back((int32_t)word(t.text, ".ids"));
    }
    else if (d == ".tilemap")
    {
        NeedArgs(d, args, 3, 3);
        l.hasTilemap = true;
        const size_t room = m_rooms.size() - 1, layer = r.layers.size() - 1;
        if (!DeferName(args[0].text, kNameTileset,
                       [this, room, layer](int64_t n) { m_rooms[room].layers[layer].tileset = (int32_t)n; }))
            l.tileset = (int32_t)word(args[0].text, "tileset");
        l.tilesWide = (int32_t)word(args[1].text, "width");
        l.tilesHigh = (int32_t)word(args[2].text, "height");
    }
    else if (d == ".tiles")
    {
        // Several .tiles lines add up, so a map can be spread over one source line per row.
        for (const Tok& t : args) l.tiles.push_back(word(t.text, ".tiles"));
    }
    else if (d == ".tilebytes")
    {
        for (const Tok& t : args) l.tileBytes.push_back((uint8_t)word(t.text, ".tilebytes"));
    }
    else
    {
        // The asset records: fields in record order ('i' integer, 'f' float,
        // 'u' unsigned, 'n' name, 't' text), the positional ones first on the line.
        struct Field
        {
            const char* key;
            char type;
            double def;
        };
        struct Spec
        {
            int list;
            std::vector<Field> fields;
            std::vector<std::string> positional;
        };
        // One table describes the five kinds of record. fields gives the order and defaults in the
        // archive, positional the operands that come first on the line. The two orders may differ:
        // in .text the text is the fifth operand but the eleventh field.
        static const std::map<std::string, Spec> specs = {
            {".tile",
             {0,
              {{"x", 'i', 0}, {"y", 'i', 0}, {"sprite", 'i', -1}, {"left", 'i', 0}, {"top", 'i', 0},
               {"width", 'i', 0}, {"height", 'i', 0}, {"unreada", 'i', 0}, {"unreadb", 'i', 0},
               {"xscale", 'f', 1}, {"yscale", 'f', 1}, {"colour", 'u', 4294967295.0}},
              {"x", "y", "sprite", "left", "top", "width", "height"}}},
            {".sprite",
             {1,
              {{"name", 'n', 0}, {"sprite", 'i', -1}, {"x", 'i', 0}, {"y", 'i', 0}, {"xscale", 'f', 1},
               {"yscale", 'f', 1}, {"colour", 'u', 4294967295.0}, {"speed", 'f', 1}, {"speedtype", 'i', 0},
               {"index", 'f', 0}, {"angle", 'f', 0}},
              {"name", "sprite", "x", "y"}}},
            {".sequence",
             {2,
              {{"name", 'n', 0}, {"sequence", 'i', -1}, {"x", 'i', 0}, {"y", 'i', 0}, {"xscale", 'f', 1},
               {"yscale", 'f', 1}, {"colour", 'u', 4294967295.0}, {"speed", 'f', 1}, {"speedtype", 'i', 0},
               {"head", 'f', 0}, {"angle", 'f', 0}},
              {"name", "sequence", "x", "y"}}},
            {".particles",
             {3,
              {{"name", 'n', 0}, {"system", 'i', -1}, {"asset", 'i', -1}, {"x", 'i', 0}, {"y", 'i', 0},
               {"xscale", 'f', 1}, {"yscale", 'f', 1}, {"colour", 'u', 4294967295.0}, {"angle", 'f', 0}},
              {"name", "system", "asset", "x", "y"}}},
            {".text",
             {4,
              {{"name", 'n', 0},       {"x", 'i', 0},        {"y", 'i', 0},         {"font", 'i', -1},
               {"xscale", 'f', 1},     {"yscale", 'f', 1},   {"angle", 'f', 0},     {"colour", 'u', 4294967295.0},
               {"xorigin", 'f', 0},    {"yorigin", 'f', 0},  {"text", 't', 0},      {"align", 'u', 0},
               {"charspacing", 'f', 0}, {"linespacing", 'f', 0}, {"paragraphspacing", 'f', 0},
               {"framewidth", 'f', -1}, {"frameheight", 'f', -1}, {"wrap", 'u', 0},  {"wrapmode", 'i', 0},
               {"anchor", 'i', 0}},
              {"name", "x", "y", "font", "text"}}},
        };
        auto sp = specs.find(d);
        if (sp == specs.end()) Err("unknown directive in .room '" + d + "'");
        const Spec& spec = sp->second;
        if (args.size() < spec.positional.size())
        {
            std::string need;
            for (const std::string& k : spec.positional) need += " " + k;
            Err(d + " needs" + need);
        }
        std::map<std::string, std::string> given;
        // The first operands fill the positional keys as they stand, with no search for '='. The
        // rest must be key=value, and one of them may also replace a positional value, since it is
        // stored under the same key.
        for (size_t i = 0; i < args.size(); ++i)
        {
            if (i < spec.positional.size())
            {
                given[spec.positional[i]] = args[i].text;
                continue;
            }
            const size_t eq = args[i].text.find('=');
            if (eq == std::string::npos) Err("expected key=value in " + d + ", got '" + args[i].text + "'");
            given[args[i].text.substr(0, eq)] = args[i].text.substr(eq + 1);
        }
        PendingAsset a;
        a.list = spec.list;
        // The fields that name an asset: by index or by name.
        const std::map<std::string, uint32_t> assets = {
            {"sprite", kNameSprite}, {"sequence", kNameSequence}, {"asset", kNameParticleSystem}, {"font", kNameFont}};
        // Indices for the deferred setters. The record is pushed at the end, so the present size
        // of the list is the index it will get.
        const size_t room = m_rooms.size() - 1, layer = r.layers.size() - 1, record = l.assets.size();
        for (const Field& f : spec.fields)
        {
            auto g = given.find(f.key);
            const bool has = g != given.end();
            const std::string v = has ? g->second : std::string();
            // Keys that are used are removed, so whatever is left after the loop is unknown to
            // this kind of record.
            if (has) given.erase(g);
            if (auto k = assets.find(f.key); has && k != assets.end())
            {
                // The place of the word that is pushed next. The 0 stored there is replaced by the
                // setter when the name is resolved.
                const size_t at = a.words.size();
                if (DeferName(v, k->second, [this, room, layer, record, at](int64_t n)
                              { m_rooms[room].layers[layer].assets[record].words[at].second = (uint32_t)n; }))
                {
                    a.words.push_back({'w', 0});
                    continue;
                }
            }
            // The words of names and texts are placeholders: WriteLayers writes a string offset
            // where it meets 'n' or 't'. The loop follows the field order, so the words are in
            // record order whatever the order on the line.
            switch (f.type)
            {
            case 'n': a.name = v; a.words.push_back({'n', 0}); break;
            case 't': a.text = v; a.words.push_back({'t', 0}); break;
            case 'f': a.words.push_back({'w', fword(has ? (float)num(v, f.key) : (float)f.def)}); break;
            // The default is kept as a double, which holds 4294967295 exactly. It goes through
            // uint64_t, where it fits.
            case 'u': a.words.push_back({'w', has ? word(v, f.key) : (uint32_t)(uint64_t)f.def}); break;
            default: a.words.push_back({'w', has ? word(v, f.key) : (uint32_t)(int32_t)f.def}); break;
            }
        }
        if (!given.empty()) Err("unknown " + d + " field '" + given.begin()->first + "'");
        l.assets.push_back(a);
    }
}

// Run-length form of tile words: a control byte c < 128 before c literal words,
// c >= 128 before one word standing for c - 127 equal words.
static void PackTiles(CChunkData& c, const std::vector<uint32_t>& w)
{
    // Traced: 5 5 5 7 8 8 becomes 130 5, then 1 7, then 129 8, which is 15 bytes instead of 24. An
    // empty list writes nothing.
    size_t i = 0;
    while (i < w.size())
    {
        size_t same = 1;
        while (i + same < w.size() && same < 128 && w[i + same] == w[i]) ++same;
        // Two equal words already pay off: a control byte and one word, against two words in a
        // literal run.
        if (same >= 2)
        {
            c.U8((uint8_t)(128 + same - 1));
            c.U32(w[i]);
            i += same;
            continue;
        }
        // Starts at 1 because the current word is known to differ from the next one. The run stops
        // before two equal words, which the next round packs as a repeat, and at 127, since a
        // control byte of 128 or more would mean a repeat.
        size_t n = 1;
        while (i + n < w.size() && n < 127 && !(i + n + 1 < w.size() && w[i + n + 1] == w[i + n])) ++n;
        c.U8((uint8_t)n);
        for (size_t k = 0; k < n; ++k) c.U32(w[i + k]);
        i += n;
    }
}

// Writes the layer list of one room: count, offsets and then the records. Labels are made from the
// room's prefix and the layer's number, which keeps them apart from those of other rooms and lets
// the offsets be written before the records exist.
void CAssembler::WriteLayers(CChunkData& c, const std::string& rec, const std::vector<PendingLayer>& layers)
{
    c.Label(rec + "_layers");
    c.U32((uint32_t)layers.size());
    for (size_t k = 0; k < layers.size(); ++k) c.LabelOffset(rec + "_l" + std::to_string(k));
    for (size_t k = 0; k < layers.size(); ++k)
    {
        const PendingLayer& l = layers[k];
        const std::string lab = rec + "_l" + std::to_string(k);
        c.Label(lab);
        if (l.hasName) c.StringText(l.name);
        else c.U32(0);
        c.I32(l.id);
        c.I32(l.type);
        c.I32(l.depth);
        c.F32(l.x);
        c.F32(l.y);
        c.F32(l.hspeed);
        c.F32(l.vspeed);
        c.U32(l.visible);
        c.U32(l.fxEnabled);
        if (l.hasFx) c.StringText(l.fx);
        else c.U32(0);
        // The properties follow the common fields for layers of every type, and the data that
        // depends on the type comes after them.
        c.I32((int32_t)l.props.size());
        for (const PendingFxProp& p : l.props)
        {
            c.I32(p.type);
            c.StringText(p.name);
            if (p.hasValue) c.StringText(p.value);
            else c.U32(0);
        }
        switch (l.type)
        {
        case 1:
        {
            std::vector<uint32_t> b = l.background;
            // The same defaults as a .background line starts from, for a layer of this type that
            // has none; 0x3F800000 is 1.0 as a float.
            if (b.empty()) b = {1, 0, (uint32_t)-1, 0, 0, 0, 0xFFFFFFFFu, 0, 0x3F800000u, 0};
            for (uint32_t w : b) c.U32(w);
            break;
        }
        case 2:
            c.U32((uint32_t)l.ids.size());
            for (int32_t id : l.ids) c.I32(id);
            break;
        case 3:
        {
            // The five offsets and lists are written even for kinds that have no record; such a
            // list holds just the count 0.
            for (int list = 0; list < 5; ++list) c.LabelOffset(lab + "_a" + std::to_string(list));
            for (int list = 0; list < 5; ++list)
            {
                std::vector<size_t> in;
                // Sorts the layer's mixed records into their lists and keeps their order. Record
                // labels use the index in l.assets, which is unique over the five lists.
                for (size_t i = 0; i < l.assets.size(); ++i)
                    if (l.assets[i].list == list) in.push_back(i);
                c.Label(lab + "_a" + std::to_string(list));
                c.U32((uint32_t)in.size());
                for (size_t i : in) c.LabelOffset(lab + "_r" + std::to_string(i));
                for (size_t i : in)
                {
                    const PendingAsset& a = l.assets[i];
                    c.Label(lab + "_r" + std::to_string(i));
                    for (const auto& [kind, w] : a.words)
                    {
                        // Fills the placeholders: 'n' takes the record's name and 't' its text. A
                        // text of - is written as offset 0, for none.
                        const std::string& t = kind == 'n' ? a.name : a.text;
                        if (kind == 'w') c.U32(w);
                        else if (t == "-") c.U32(0);
                        else c.StringText(t);
                    }
                }
            }
            break;
        }
        case 4:
            // Without a .tilemap line the tileset is -1 and the size 0 by 0.
            c.I32(l.hasTilemap ? l.tileset : -1);
            c.I32(l.tilesWide);
            c.I32(l.tilesHigh);
            // Bytes from .tilebytes are taken as the finished packed form and win over .tiles,
            // whose words are packed here.
            if (!l.tileBytes.empty()) c.Append(l.tileBytes);
            else PackTiles(c, l.tiles);
            break;
        // Other types, such as effect layers, have nothing beyond the fields already written.
        default: break;
        }
    }
}

// Writes ROOM: the count, an offset per slot, then for each room a fixed record followed by its
// lists. Objects are looked up by name in declaration order and code through m_codeIndex, so it
// must run after FinishCode.
void CAssembler::WriteRoomTable()
{
    if (m_rooms.empty()) return;
    std::map<std::string, int32_t> objectIndex;
    for (size_t i = 0; i < m_objects.size(); ++i) objectIndex[m_objects[i].name] = (int32_t)i;
    auto codeOf = [&](const std::string& name, const std::string& where) -> int32_t {
        // No name means no code and gives -1. A name that is not found is refused at the place of
        // the room or instance that uses it.
        if (name.empty()) return -1;
        auto it = m_codeIndex.find(name);
        if (it == m_codeIndex.end()) throw AsmError{where + ": no code entry named " + name, true};
        return it->second;
    };
    const uint32_t version = m_w.Header().version;
    CChunkData c;
    const uint32_t n = (uint32_t)m_rooms.size();
    c.U32(n);
    for (uint32_t i = 0; i < n; ++i)
        if (m_rooms[i].empty) c.U32(0);
        else c.LabelOffset("__room_" + std::to_string(i));
    for (uint32_t i = 0; i < n; ++i)
    {
        const PendingRoom& r = m_rooms[i];
        if (r.empty) continue;
        const std::string rec = "__room_" + std::to_string(i);
        c.Label(rec);
        c.StringText(r.name);
        if (r.hasCaption) c.StringText(r.caption);
        else c.U32(0);
        c.I32(r.width);
        c.I32(r.height);
        c.I32(r.speed);
        c.U32(r.persistent);
        c.U32(0);
        c.U32(0);
        c.I32(codeOf(r.code, r.where));
        // The flags take the low half and the room's own version the high half: flags 1 with
        // version 4 give 0x00040001.
        c.U32((r.flags & 0xFFFF) | ((uint32_t)r.version << 16));
        // The lists are written further down in another order than these five offsets. Labels make
        // that harmless, but each label named here must be placed below.
        c.LabelOffset(rec + "_bg");
        c.LabelOffset(rec + "_views");
        c.LabelOffset(rec + "_inst");
        c.LabelOffset(rec + "_tiles");
        c.LabelOffset(rec + "_order");
        // Both branches write eight words, 32 bytes, so the layer and sequence offsets behind them
        // stay at the same place for every format version.
        if (version >= 6)
        {
            c.U32(r.physics);
            for (int k = 0; k < 4; ++k) c.U32(0);
            c.F32(r.gravityX);
            c.F32(r.gravityY);
            c.F32(r.pixelsToMetres);
        }
        else
            c.Zeros(32);
        if (r.layers.empty()) c.U32(0); // layer list: none
        else c.LabelOffset(rec + "_layers");
        if (r.hasSequences) c.LabelOffset(rec + "_seqs");
        else c.U32(0); // sequence list: none
        // The old-style lists carry only their count (their entries are never read).
        c.Label(rec + "_bg");
        c.U32(r.backgrounds);
        c.Label(rec + "_tiles");
        c.U32(r.tiles);
        c.Label(rec + "_views");
        c.U32((uint32_t)r.views.size());
        for (size_t k = 0; k < r.views.size(); ++k) c.LabelOffset(rec + "_v" + std::to_string(k));
        for (size_t k = 0; k < r.views.size(); ++k)
        {
            c.Label(rec + "_v" + std::to_string(k));
            for (int32_t w : r.views[k]) c.I32(w);
        }
        c.Label(rec + "_inst");
        c.U32((uint32_t)r.instances.size());
        for (size_t k = 0; k < r.instances.size(); ++k) c.LabelOffset(rec + "_i" + std::to_string(k));
        for (size_t k = 0; k < r.instances.size(); ++k)
        {
            const PendingInstance& in = r.instances[k];
            int32_t object;
            // An object's name is tried first. Otherwise the text must be a number, which is taken
            // as given.
            auto it = objectIndex.find(in.object);
            if (it != objectIndex.end()) object = it->second;
            else
            {
                char* end = nullptr;
                const long v = strtol(in.object.c_str(), &end, 0);
                if (in.object.empty() || *end) throw AsmError{in.where + ": no object named " + in.object, true};
                object = (int32_t)v;
            }
            c.Label(rec + "_i" + std::to_string(k));
            c.I32(in.x);
            c.I32(in.y);
            c.I32(object);
            c.I32(in.id);
            c.I32(codeOf(in.code, in.where));
            c.F32(in.scaleX);
            c.F32(in.scaleY);
            c.F32(in.imageSpeed);
            c.I32(in.imageIndex);
            c.U32(in.colour);
            c.F32(in.angle);
            c.I32(codeOf(in.preCreate, in.where));
        }
        c.Label(rec + "_order");
        c.U32((uint32_t)r.order.size());
        for (int32_t id : r.order) c.I32(id);
        // Placed under the same condition as the offset above; a label without its list, or the
        // reverse, would leave an offset with nothing to point at.
        if (r.hasSequences)
        {
            c.Label(rec + "_seqs");
            c.U32((uint32_t)r.sequences.size());
            for (int32_t s : r.sequences) c.I32(s);
        }
        if (!r.layers.empty()) WriteLayers(c, rec, r.layers);
    }
    m_w.AddChunk("ROOM", std::move(c));
}

// Writes OBJT with one record per object in declaration order, which is the object index that
// instances and collisions use. Parents, collision partners and code entries are resolved here, as
// they may be declared after their use.
void CAssembler::WriteObjectTable()
{
    if (m_objects.empty()) return;
    std::map<std::string, int32_t> indexOf;
    for (size_t i = 0; i < m_objects.size(); ++i) indexOf[m_objects[i].name] = (int32_t)i;
    const uint32_t version = m_w.Header().version;
    CChunkData c;
    const uint32_t n = (uint32_t)m_objects.size();
    c.U32(n);
    for (uint32_t i = 0; i < n; ++i) c.LabelOffset("__objt_" + std::to_string(i));
    for (uint32_t i = 0; i < n; ++i)
    {
        const PendingObject& o = m_objects[i];
        int32_t parent = -1;
        // Without parent= the index stays -1. Otherwise an object's name is tried first and then a
        // number in decimal, hex or octal.
        if (!o.parent.empty())
        {
            auto it = indexOf.find(o.parent);
            if (it != indexOf.end()) parent = it->second;
            else
            {
                char* end = nullptr;
                long v = strtol(o.parent.c_str(), &end, 0);
                if (*end) throw AsmError{o.where + ": no object named " + o.parent, true};
                parent = (int32_t)v;
            }
        }
        const std::string rec = "__objt_" + std::to_string(i);
        c.Label(rec);
        c.StringText(o.name);
        c.I32(o.sprite);
        c.U32(o.visible);
        c.U32(o.managed);
        c.U32(o.solid);
        c.I32(o.depth);
        c.U32(o.persistent);
        c.I32(parent);
        c.I32(o.mask);
        // Format versions below 6 have no physics block at all, so the event lists follow the mask
        // directly there.
        if (version >= 6)
        {
            c.U32(o.physics);
            c.U32(o.sensor);
            c.I32(o.shape);
            c.F32(o.density);
            c.F32(o.restitution);
            c.I32(o.group);
            c.F32(o.linearDamping);
            c.F32(o.angularDamping);
            // points holds x and y in turn, so the number of vertices is half its size; .object
            // has made sure that the size is even.
            c.I32((int32_t)(o.points.size() / 2));
            // These three words lie between the vertex count and the vertices, so they have to be
            // written before the loop over the points.
            if (version >= 9)
            {
                c.F32(o.friction);
                c.U32(o.awake);
                c.U32(o.kinematic);
            }
            for (float p : o.points) c.F32(p);
        }
        // Event block: 15 type lists.
        c.U32(15);
        // A type without events gets the offset 0. The next loop writes a list for exactly the
        // types that were given a label here.
        for (uint32_t t = 0; t < 15; ++t)
        {
            bool any = false;
            for (const PendingEvent& e : o.events) any = any || e.type == t;
            if (any) c.LabelOffset(rec + "_t" + std::to_string(t));
            else c.U32(0);
        }
        for (uint32_t t = 0; t < 15; ++t)
        {
            std::vector<size_t> list;
            for (size_t k = 0; k < o.events.size(); ++k)
                if (o.events[k].type == t) list.push_back(k);
            if (list.empty()) continue;
            c.Label(rec + "_t" + std::to_string(t));
            c.U32((uint32_t)list.size());
            for (size_t k : list) c.LabelOffset(rec + "_e" + std::to_string(k));
        }
        for (size_t k = 0; k < o.events.size(); ++k)
        {
            const PendingEvent& e = o.events[k];
            uint32_t subtype = e.subtype;
            std::string code = e.code;
            // For @oWall|hit the bar is at 6, the target is the 5 characters from position 1, and
            // the code is hit. The object's index then takes the place of the subtype. Without a
            // bar the event has no code.
            if (!code.empty() && code[0] == '@')
            {
                size_t bar = code.find('|');
                std::string target = code.substr(1, bar == std::string::npos ? std::string::npos : bar - 1);
                auto it = indexOf.find(target);
                if (it == indexOf.end()) throw AsmError{e.where + ": no object named " + target, true};
                subtype = (uint32_t)it->second;
                code = bar == std::string::npos ? "" : code.substr(bar + 1);
            }
            int32_t codeIndex = -1;
            if (!code.empty())
            {
                auto it = m_codeIndex.find(code);
                if (it == m_codeIndex.end()) throw AsmError{e.where + ": no code entry named " + code, true};
                codeIndex = it->second;
            }
            c.Label(rec + "_e" + std::to_string(k));
            c.U32(subtype);
            c.U32(1); // one action
            // The event points at a single action: 32 zero bytes and then the code index, which is
            // -1 when the event has no code.
            c.LabelOffset(rec + "_a" + std::to_string(k));
            c.Label(rec + "_a" + std::to_string(k));
            c.Zeros(0x20);
            c.I32(codeIndex);
        }
    }
    m_w.AddChunk("OBJT", std::move(c));
}

// Assembles into a writer that the caller goes on using and builds itself. The verifier thus runs
// before the writer has tested the encoding. After a failure the writer may already hold part of
// the declarations and should not be built from.
bool AssembleInto(CArchiveWriter& writer, const std::vector<AsmSource>& sources, std::string* error)
{
    try
    {
        CAssembler a(writer);
        a.Run(sources);
        a.Verify();
        return true;
    }
    catch (const AsmError& e)
    {
        if (error) *error = e.message;
        return false;
    }
}

// Assembles and builds in one step. The archive is built before the verifier runs, so encoding
// errors found by the writer are reported first. ok is set last, when the archive, the debug file
// and the group files are complete.
AsmResult Assemble(const std::vector<AsmSource>& sources)
{
    AsmResult r;
    CArchiveWriter w;
    try
    {
        CAssembler a(w);
        a.Run(sources);
        if (w.Build(&r.archive, &r.debugInfo, &r.error))
        {
            a.Verify();
            a.Sounds().GroupFiles(&r.groupFiles);
            r.ok = true;
        }
    }
    catch (const AsmError& e)
    {
        r.error = e.message;
    }
    if (!r.ok)
    {
        // Build may have filled the outputs before the verifier refused the code. They are emptied
        // so that a failed result carries its message and nothing else.
        r.archive.clear();
        r.debugInfo.clear();
        r.groupFiles.clear();
    }
    return r;
}

AsmResult AssembleText(const std::string& text)
{
    // <text> serves as the source name and appears in messages as <text>:LINE. As it has no slash,
    // relative texture names are taken from the working directory.
    return Assemble({AsmSource{"<text>", text}});
}

// Writes the archive, the audio group files and then the debug file, and stops at the first
// failure. Files written before that point stay on disk.
bool WriteArchive(const AsmResult& r, const std::string& path, std::string* error)
{
    if (!r.ok)
    {
        if (error) *error = "nothing to write: the assembly failed";
        return false;
    }
    const std::string debugPath = Archive_DebugPath(path);
    // Tested before anything is written: with equal names the debug file would overwrite the
    // archive, or the removal of an old debug file would delete it.
    if (debugPath == path)
    {
        if (error) *error = path + ": the archive cannot have the debug file's name";
        return false;
    }
    if (!Archive_WriteFile(path, r.archive, error)) return false;
    // Audio group files go beside the archive, where the runner reads them.
    const size_t slash = path.find_last_of('/');
    // Keeps the trailing slash so that folder + name is a complete path. For a path without a
    // slash it is empty, which means the working directory.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (const auto& [name, bytes] : r.groupFiles)
        if (!Archive_WriteFile(folder + name, bytes, error)) return false;
    if (!r.debugInfo.empty()) return Archive_WriteFile(debugPath, r.debugInfo, error);
    // A debug file of an earlier run would describe other code.
    if (unlink(debugPath.c_str()) != 0 && errno != ENOENT)
    {
        if (error) *error = debugPath + ": cannot remove the stale debug file: " + strerror(errno);
        return false;
    }
    return true;
}


// =============================================================================
// [SECTION] extension packages (EXTN)
// =============================================================================

namespace
{
// Standard Base64 with padding. Three bytes make 24 bits, which are read from the top as four
// groups of 6: Man becomes TWFu. An empty text gives an empty result.
std::string Base64(const std::string& text)
{
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3)
    {
        const uint32_t v = (uint8_t)text[i] << 16 | (uint8_t)text[i + 1] << 8 | (uint8_t)text[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
    }
    if (i < text.size())
    {
        // One or two bytes are left over: Ma gives TWE= and M gives TQ==. The casts to uint8_t
        // keep bytes above 127 from being sign-extended into the other groups.
        const bool two = i + 1 < text.size();
        const uint32_t v = (uint8_t)text[i] << 16 | (two ? (uint8_t)text[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
} // namespace

void CAssembler::ExtensionDirective(const std::string& d, const std::vector<Tok>& args)
{
    auto number = [](const Tok& t, const char* what) { return (uint32_t)GetInt(t, INT32_MIN, INT32_MAX, UINT32_MAX, what); };
    if (d == ".emptyextension")
    {
        NeedArgs(d, args, 0, 0);
        PendingExtension e;
        // Uses up a package index without a record. Files and options cannot be added to it, so
        // the next of them needs a new .extension first.
        e.empty = true;
        e.where = Where();
        m_extensions.push_back(e);
        return;
    }
    if (d == ".extension")
    {
        if (args.empty()) Err(".extension needs a package name");
        PendingExtension e;
        e.name = args[0].text;
        // Folder and name start out equal; folder= changes the first alone.
        e.folder = e.name;
        e.where = Where();
        auto kv = KeyValues(d, args, 1, {"version", "class", "folder", "noversion"});
        if (kv.count("version")) e.version = kv["version"].text;
        if (kv.count("noversion")) e.hasVersion = false;
        if (kv.count("class")) e.cls = kv["class"].text, e.hasClass = true;
        if (kv.count("folder")) e.folder = kv["folder"].text;
        m_extensions.push_back(e);
        return;
    }
    if (m_extensions.empty() || m_extensions.back().empty) Err(d + " needs an .extension before it");
    PendingExtension& e = m_extensions.back();
    if (d == ".extfile")
    {
        if (args.empty()) Err(".extfile needs a file name");
        PendingExtFile f;
        f.name = args[0].text;
        auto kv = KeyValues(d, args, 1, {"init", "final", "kind"});
        if (kv.count("init")) f.init = kv["init"].text, f.hasInit = true;
        if (kv.count("final")) f.final = kv["final"].text, f.hasFinal = true;
        if (kv.count("kind")) f.kind = number(kv["kind"], "file kind");
        e.files.push_back(f);
        return;
    }
    if (d == ".extfunction")
    {
        if (e.files.empty()) Err(".extfunction needs an .extfile before it");
        if (args.empty()) Err(".extfunction needs a function name");
        PendingExtFunction f;
        f.name = args[0].text;
        f.external = f.name;
        auto kv = KeyValues(d, args, 1, {"external", "id", "kind", "returns", "args"});
        if (kv.count("external")) f.external = kv["external"].text;
        // An explicit id cannot be negative, because -1 marks a function whose id is assigned
        // later.
        if (kv.count("id")) f.id = (int64_t)GetInt(kv["id"], 0, INT32_MAX, 0, "function id");
        if (kv.count("kind")) f.kind = number(kv["kind"], "function kind");
        if (kv.count("returns"))
        {
            const std::string& r = kv["returns"].text;
            if (r == "string") f.returns = 1;
            else if (r == "number") f.returns = 2;
            else Err(".extfunction: returns is number or string");
        }
        // The letters become the argument types in order: args=nns gives 2, 2, 1. Without args=
        // the loop runs over an empty text and the function has no arguments.
        for (char c : kv.count("args") ? kv["args"].text : std::string())
        {
            if (c == 's') f.args.push_back(1);
            else if (c == 'n') f.args.push_back(2);
            else Err(".extfunction: args is a word of n (number) and s (string), one letter per argument");
        }
        e.files.back().functions.push_back(f);
        return;
    }
    // .extoption NAME bool|number|string|N "VALUE" [raw]
    if (args.size() < 3 || args.size() > 4) Err(".extoption takes a name, a kind, a quoted value and raw");
    PendingExtOption o;
    o.name = args[0].text;
    const std::string& kind = args[1].text;
    if (kind == "bool") o.kind = 0;
    else if (kind == "number") o.kind = 1;
    else if (kind == "string") o.kind = 2;
    else o.kind = number(args[1], "option kind");
    const std::string& value = Quoted(d, args[2]);
    if (args.size() == 4 && args[3].text != "raw") Err(".extoption: only raw may follow the value");
    // The archive holds the value as Base64. raw says that the text is already in that stored form
    // and must not be encoded again.
    o.value = args.size() == 4 ? value : Base64(value);
    e.options.push_back(o);
}

// Writes EXTN as nested lists: packages, their files with the functions in them, and their
// options. Labels extend the package's prefix, as in @extn.0.file.1.fn.2, so that equal positions
// in two packages do not clash.
void CAssembler::WriteExtensionTable()
{
    if (m_extensions.empty()) return;
    CChunkData c;
    // An offset of 0 says that the text is absent, which is different from a text that is present
    // but empty.
    auto text = [&c](const std::string& s, bool present)
    {
        if (present) c.StringText(s);
        else c.U32(0);
    };
    const size_t n = m_extensions.size();
    c.U32((uint32_t)n);
    for (size_t i = 0; i < n; ++i)
    {
        if (m_extensions[i].empty) c.U32(0);
        else c.LabelOffset("@extn." + std::to_string(i));
    }
    // Ids start at 1: the interpreter takes the callable number 500000 (id 0) for
    // a script call.
    int64_t nextId = 1;
    for (size_t i = 0; i < n; ++i)
    {
        const PendingExtension& e = m_extensions[i];
        if (e.empty) continue;
        const std::string p = "@extn." + std::to_string(i);
        c.Label(p);
        text(e.folder, true);
        text(e.name, true);
        text(e.version, e.hasVersion);
        text(e.cls, e.hasClass);
        c.LabelOffset(p + ".files");
        c.LabelOffset(p + ".options");
        c.Label(p + ".files");
        c.U32((uint32_t)e.files.size());
        for (size_t j = 0; j < e.files.size(); ++j) c.LabelOffset(p + ".file." + std::to_string(j));
        for (size_t j = 0; j < e.files.size(); ++j)
        {
            const PendingExtFile& f = e.files[j];
            const std::string fp = p + ".file." + std::to_string(j);
            c.Label(fp);
            text(f.name, true);
            text(f.final, f.hasFinal);
            text(f.init, f.hasInit);
            c.U32(f.kind);
            c.U32((uint32_t)f.functions.size());
            for (size_t k = 0; k < f.functions.size(); ++k) c.LabelOffset(fp + ".fn." + std::to_string(k));
            for (size_t k = 0; k < f.functions.size(); ++k)
            {
                const PendingExtFunction& fn = f.functions[k];
                c.Label(fp + ".fn." + std::to_string(k));
                // A function without id= takes nextId, which the line below keeps above the ids
                // used so far: unset, 10, unset give 1, 10, 11. The counter runs on over files and
                // packages, so the numbers depend on the order of declaration.
                const int64_t id = fn.id >= 0 ? fn.id : nextId;
                nextId = std::max(nextId, id + 1);
                text(fn.name, true);
                c.U32((uint32_t)id);
                c.U32(fn.kind);
                c.U32(fn.returns);
                text(fn.external, true);
                c.U32((uint32_t)fn.args.size());
                for (uint32_t a : fn.args) c.U32(a);
            }
        }
        c.Label(p + ".options");
        c.U32((uint32_t)e.options.size());
        for (size_t j = 0; j < e.options.size(); ++j) c.LabelOffset(p + ".option." + std::to_string(j));
        for (size_t j = 0; j < e.options.size(); ++j)
        {
            c.Label(p + ".option." + std::to_string(j));
            text(e.options[j].name, true);
            text(e.options[j].value, true);
            c.U32(e.options[j].kind);
        }
    }
    m_w.AddChunk("EXTN", std::move(c));
}

} // namespace gameasm
